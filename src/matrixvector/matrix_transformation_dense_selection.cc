// The dense driver's selection, block, file and print commands.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;

const char* Name(P parameter) { return TransformationParameterName(parameter); }

constexpr const char* kAll = "{all}";

// The elements of the set that `spec` names over [0, n), ascending.
std::vector<int> SortedElements(const std::string& spec, int n, std::mt19937& engine) {
  std::vector<int> elements = SetToVector(*CreateSetFromStringOrLoadFromJSONFile(spec, n, &engine, 0));
  std::sort(elements.begin(), elements.end());
  return elements;
}

// The region SAVE and PRINT write: a top-left block, or the rows and columns of two sets.
struct Region {
  int rows = 0;
  int cols = 0;
  std::string rset;
  std::string cset;
  bool Whole() const { return rset == kAll && cset == kAll; }
};

// Reads rows, cols (limited to the matrix), rset and cset.
template <typename T>
Region ReadRegion(Type type, const Slots& slots, const RowMajorMatrix<T>& M) {
  Region region;
  region.rows = ReturnAssignedParameter<int>(P::rows, slots, static_cast<int>(M.rows()));
  region.cols = ReturnAssignedParameter<int>(P::cols, slots, static_cast<int>(M.cols()));
  EnsureNonNegativeCount(type, P::rows, region.rows);
  EnsureNonNegativeCount(type, P::cols, region.cols);
  region.rows = std::min(region.rows, static_cast<int>(M.rows()));
  region.cols = std::min(region.cols, static_cast<int>(M.cols()));
  region.rset = ReturnAssignedParameter<std::string>(P::rset, slots, kAll);
  region.cset = ReturnAssignedParameter<std::string>(P::cset, slots, kAll);
  return region;
}

template <typename T>
RowMajorMatrix<T> Select(const RowMajorMatrix<T>& M, const std::vector<int>& rows,
                         const std::vector<int>& cols) {
  RowMajorMatrix<T> selected(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols.size()));
  for (size_t a = 0; a < rows.size(); ++a) {
    for (size_t b = 0; b < cols.size(); ++b) selected(a, b) = M(rows[a], cols[b]);
  }
  return selected;
}

template <typename T>
void RunSave(const Slots& slots, DenseFrame<T>& frame) {
  frame.Complete();
  frame.lazy_transpose = false;
  frame.lazy_mirror = false;
  const std::string filename = ReturnAssignedParameter<std::string>(P::filename, slots, "");
  if (filename.empty()) return;
  const RowMajorMatrix<T>& M = frame.Current();
  const Region region = ReadRegion(Type::SAVE, slots, M);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={},{}={}.",
                       MatrixTransformationTypeName(Type::SAVE), Name(P::filename), filename, Name(P::rows),
                       region.rows, Name(P::cols), region.cols, Name(P::rset), region.rset, Name(P::cset),
                       region.cset);
  if (region.Whole()) {
    matrixio::WriteMatrixToFile(M.topLeftCorner(region.rows, region.cols), filename, false);
  } else {
    const std::vector<int> rows = SortedElements(region.rset, region.rows, frame.Engine());
    const std::vector<int> cols = SortedElements(region.cset, region.cols, frame.Engine());
    matrixio::WriteMatrixToFile(Select(M, rows, cols), filename, false);
  }
}

template <typename T>
void RunPrint(const Slots& slots, DenseFrame<T>& frame) {
  frame.Complete();
  const RowMajorMatrix<T>& M = frame.Current();
  const Region region = ReadRegion(Type::PRINT, slots, M);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={}.",
                       MatrixTransformationTypeName(Type::PRINT), Name(P::rows), region.rows, Name(P::cols),
                       region.cols, Name(P::rset), region.rset, Name(P::cset), region.cset);
  if (region.Whole()) {
    static const Eigen::IOFormat kLayout(12, 0, ", ", "\n", "[", "],", "[", "]");
    std::cout << "Printing " << region.rows << " x " << region.cols << " matrix " << std::endl;
    std::cout << M.topLeftCorner(region.rows, region.cols).format(kLayout) << std::endl;
    return;
  }
  const std::vector<int> rows = SortedElements(region.rset, region.rows, frame.Engine());
  const std::vector<int> cols = SortedElements(region.cset, region.cols, frame.Engine());
  std::cout << "Printing " << rows.size() << " x " << cols.size() << " matrix " << std::endl;
  if (rows.empty()) {
    std::printf("[]");
    std::putchar('\n');
    return;
  }
  std::putchar('[');
  for (size_t a = 0; a < rows.size(); ++a) {
    std::putchar('[');
    for (size_t b = 0; b < cols.size(); ++b) {
      if (b > 0) std::printf(", ");
      std::printf("%g", static_cast<double>(M(rows[a], cols[b])));
    }
    std::putchar(']');
    std::putchar(a + 1 < rows.size() ? ',' : ']');
    std::putchar('\n');
  }
  std::fflush(stdout);
}

template <typename T>
void RunLoad(const Slots& slots, DenseFrame<T>& frame) {
  const std::string filename = ReturnAssignedParameter<std::string>(P::filename, slots, "");
  const int rows = ReturnAssignedParameter<int>(P::rows, slots, 10);
  const int cols = ReturnAssignedParameter<int>(P::cols, slots, 10);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={}.", MatrixTransformationTypeName(Type::LOAD),
                       Name(P::filename), filename, Name(P::rows), rows, Name(P::cols), cols);
  if (filename.empty()) return;
  frame.Current() =
      matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(filename.c_str(), nullptr, false, rows, cols);
}

}  // namespace

template <typename T>
void RunDenseFileCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  switch (type) {
    case Type::SAVE:
      RunSave(slots, frame);
      return;
    case Type::PRINT:
      RunPrint(slots, frame);
      return;
    case Type::LOAD:
      RunLoad(slots, frame);
      return;
    default:
      throw std::logic_error(
          DRIVER_MESSAGE("%s is not a file or print command.", MatrixTransformationTypeName(type)));
  }
}

template void RunDenseFileCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseFileCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
