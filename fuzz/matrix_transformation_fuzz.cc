// libFuzzer target of the matrix transformation specification language: any bytes must yield a
// validated specification or a std::exception, never a crash, a hang or a stack overflow. The first
// byte chooses the form: 'J' writes the rest to a JSON file in a temporary folder and names that file;
// any other byte puts the rest in braces as an inline text. A specification that is built is also
// printed, and its parameters are read through the typed getters the drivers use.
#include <unistd.h>

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_elementwise_transformations.h"
#include "matrixvector/matrix_transformation_language.h"
#include "matrixvector/matrix_transformation_parameters.h"

namespace {

using tarnella::MatrixTransformationSpec;
using tarnella::TransformationParameter;

char json_folder[] = "/tmp/matrix_transformation_fuzz.XXXXXX";

void RemoveJsonFolder() {
  std::remove((std::string(json_folder) + "/spec.json").c_str());
  rmdir(json_folder);
}

// One folder for the run, so that the file name stays the same from input to input; removed at exit.
const std::string& JsonFileName() {
  static const std::string name = [] {
    if (mkdtemp(json_folder) == nullptr) std::abort();
    std::atexit(RemoveJsonFolder);
    return std::string(json_folder) + "/spec.json";
  }();
  return name;
}

template <typename Read>
void Try(Read read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

void ReadParameters(const MatrixTransformationSpec& spec) {
  for (int k = 0; k < static_cast<int>(spec.Commands().size()); ++k) {
    const tarnella::TransformationCommand& command = spec.Commands()[k];
    const std::vector<std::any>& slots = command.parameters;
    Try([&] { spec.UnaffectedByInputTransformType(k); });
    Try([&] { tarnella::ReturnAssignedParameter<int>(TransformationParameter::kvalue, slots, 0); });
    Try([&] { tarnella::ReturnAssignedParameter<int>(TransformationParameter::rows, slots, 0); });
    Try([&] {
      tarnella::ReturnAssignedParameter<std::string>(TransformationParameter::filename, slots, "");
    });
    Try([&] {
      tarnella::ReturnAssignedParameter<tarnella::matrixinplacetransformations::ReSymmetrizationForm>(
          TransformationParameter::resymmetrize, slots,
          tarnella::matrixinplacetransformations::RESYMMETRIZE_NONE);
    });
    Try([&] {
      tarnella::ReturnAssignedParameter<
          tarnella::matrixinplacetransformations::MatrixScalarNormalizationForm>(
          TransformationParameter::divide_by, slots,
          tarnella::matrixinplacetransformations::NO_NORMALIZATION);
    });
    Try([&] {
      tarnella::ParameterValueTypeToSwarpMatrixNormalizationForm(
          tarnella::ReturnAssignedParameter<MatrixTransformationSpec::ParameterValueType>(
              TransformationParameter::swarpclip_normalization, slots,
              MatrixTransformationSpec::ParameterValueType::RowNorm));
    });
    Try([&] { tarnella::ReadSwarpClipParametersLambda(command.type, slots); });
    Try([&] {
      tarnella::EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(
          tarnella::ReturnAssignedParameter<double>(TransformationParameter::sparsity, slots, 0.0), 0.0, 1.0);
    });
    Try([&] {
      const bool diagonal =
          tarnella::ReturnAssignedParameter<bool>(TransformationParameter::diagonly, slots, false);
      const bool off =
          tarnella::ReturnAssignedParameter<bool>(TransformationParameter::offdiagonly, slots, false);
      tarnella::RowMajorMatrix<float> M = tarnella::RowMajorMatrix<float>::Constant(3, 3, 0.5f);
      tarnella::matrixinplacetransformations::ApplyGammaCorrectionInPlace(
          M, tarnella::ReturnAssignedParameter<double>(TransformationParameter::gamma, slots, 1.0), diagonal,
          off);
      tarnella::matrixinplacetransformations::ApplyLinearTransformElementwiseInPlace(
          M, tarnella::ReturnAssignedParameter<double>(TransformationParameter::slope, slots, 1.0),
          tarnella::ReturnAssignedParameter<double>(TransformationParameter::offset, slots, 0.0), diagonal,
          off);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string option;
  if (data[0] == 'J') {
    std::FILE* file = std::fopen(JsonFileName().c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(rest.data(), 1, rest.size(), file);
    std::fclose(file);
    option = JsonFileName();
  } else {
    option = "{" + rest + "}";
  }
  try {
    const MatrixTransformationSpec spec(option);
    std::ostringstream printed;
    printed << spec;
    ReadParameters(spec);
  } catch (const std::exception&) {
  }
  return 0;
}
