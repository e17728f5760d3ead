#include "command-line-utils/matrix-free-facility-location.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <any>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "command-line-utils/common-command-line-routines.h"
#include "functions/MatrixFreeFacilityLocation.h"
#include "io/NpyRowReader.h"
#include "matrixvector/matrix_free_similarity.h"
#include "matrixvector/matrix_transformation_language.h"
#include "utils/TARNELLAException.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using FreeRoadType = MatrixTransformationType;
using FreeRoadParameter = TransformationParameter;

enum class FreeRoad { kAuto, kAlways, kNever };

FreeRoad FreeRoadOf(const char* mode) {
  const std::string text = mode != nullptr ? mode : "auto";
  if (text == "auto") return FreeRoad::kAuto;
  if (text == "always") return FreeRoad::kAlways;
  if (text == "never") return FreeRoad::kNever;
  throw exception::CommandLineError(
      MakeCommandMessage("Invalid -flmatrixfree '%s': give auto, always or never.", text.c_str()));
}

bool FreeRoadGiven(const TransformationCommand& command, FreeRoadParameter parameter) {
  return command.parameters[static_cast<size_t>(parameter)].has_value();
}

double FreeRoadNumberOr(const TransformationCommand& command, FreeRoadParameter parameter, double otherwise) {
  return FreeRoadGiven(command, parameter)
             ? std::any_cast<double>(command.parameters[static_cast<size_t>(parameter)])
             : otherwise;
}

// The steps on the similarity after the cosine, or a refusal.
std::string EntryStepsOf(const std::string& text, std::vector<SimilarityEntryStep>* steps) {
  const std::string way_on = " Give -flmatrixfree never (or auto) for the dense road.";
  const std::string form =
      "The matrix-free road forms {COSSIM(TRANSPOSE())} of a features file (items as rows), optionally under "
      "RELU or LINEAR; the transformation '" +
      text + "' of -fltransformation ";
  std::unique_ptr<MatrixTransformationSpec> spec;
  try {
    spec = MakeTransformationSpecFromString(text.c_str());
  } catch (...) {
    return form + "can not be read." + way_on;
  }
  const std::vector<TransformationCommand>& commands = spec->Commands();
  if (commands.size() < 2 || static_cast<FreeRoadType>(commands[0].type) != FreeRoadType::TRANSPOSE ||
      static_cast<FreeRoadType>(commands[1].type) != FreeRoadType::COSSIM) {
    return form + "is not of that form." + way_on;
  }
  for (size_t i = 2; i < commands.size(); ++i) {
    const auto type = static_cast<FreeRoadType>(commands[i].type);
    if (type != FreeRoadType::RELU && type != FreeRoadType::LINEAR) {
      return form + "runs " + MatrixTransformationTypeName(type) + " on the similarity." + way_on;
    }
    if (FreeRoadGiven(commands[i], FreeRoadParameter::diagonly) ||
        FreeRoadGiven(commands[i], FreeRoadParameter::offdiagonly)) {
      return form + "runs " + MatrixTransformationTypeName(type) + " with diagonly or offdiagonly." + way_on;
    }
    SimilarityEntryStep step;
    step.relu = type == FreeRoadType::RELU;
    if (!step.relu) {
      step.slope = FreeRoadNumberOr(commands[i], FreeRoadParameter::slope, 1.0);
      step.offset = FreeRoadNumberOr(commands[i], FreeRoadParameter::offset, 0.0);
    }
    steps->push_back(step);
  }
  return "";
}

bool IsFreeRoadNpyFileName(const std::string& name) {
  return name.size() >= 4 &&
         (name.compare(name.size() - 4, 4, ".npy") == 0 || name.compare(name.size() - 4, 4, ".NPY") == 0);
}

}  // namespace

std::string MatrixFreeRoadRefusal(const FacilityLocationOptions& options) {
  const std::string way_on = " Give -flmatrixfree never (or auto) for the dense road.";
  const auto takes_not = [&way_on](const std::string& what) {
    return "The matrix-free road takes the hard facility location of a features file alone; " + what + "." +
           way_on;
  };
  if (options.softness != 0.0)
    return takes_not(fmt::format("-flsoftness {} asks for the soft one", options.softness));
  if (options.centrality_responsibility > 0)
    return takes_not("-flcentralityresponsibility adds a centrality term");
  if (options.one_hot_expand) return takes_not("-flohexpand expands integer codes");
  if (options.asymmetric_iterations != 0) return takes_not("-flasymiterations rebuilds it asymmetric");
  if (options.save_final_matrix != nullptr)
    return takes_not("-flsavefinaltransformedmatrix writes the whole matrix");
  if (!options.source.is_file()) return takes_not("its features come from a file (-flfilename)");
  if (options.transformation == nullptr || options.transformation[0] == '\0') {
    return takes_not("-fltransformation must form the similarity, as {COSSIM(TRANSPOSE())} does");
  }
  std::vector<SimilarityEntryStep> steps;
  return EntryStepsOf(options.transformation, &steps);
}

std::unique_ptr<FacilityLocationFunctionAbstract> LoadMatrixFreeFacilityLocationIfChosen(
    const FacilityLocationOptions& options, std::mt19937* rng) {
  const FreeRoad road = FreeRoadOf(options.matrix_free);
  if (road == FreeRoad::kNever) return nullptr;
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
  if (options.transformation != nullptr && options.transformation[0] != '\0') {
    try {
      MakeTransformationSpecFromString(options.transformation);
    } catch (...) {
      return nullptr;  // the dense road tells what is wrong with the transformation, as it always has
    }
  }
  const std::string refusal = MatrixFreeRoadRefusal(options);
  if (!refusal.empty()) {
    if (road == FreeRoad::kAlways)
      throw exception::CommandLineError(MakeCommandMessage("%s", refusal.c_str()));
    return nullptr;
  }
  const std::string file = options.source.file_name();
  const UsableMemory usable = MemoryTheProcessMayUse();
  if (road == FreeRoad::kAuto) {
    // Only a .npy file tells its item count before it is read; any other file keeps the dense road,
    // which refuses a matrix too large for memory with the ways on.
    if (!IsFreeRoadNpyFileName(file)) return nullptr;
    long long n = 0;
    try {
      n = matrixio::ReadNpyMatrixLayout(file).rows;
    } catch (...) {
      return nullptr;  // the dense road reads the file and tells what is wrong with it, as it always has
    }
    const std::uint64_t bytes = MatrixBytes(n, n, sizeof(float));
    if (bytes < kMemoryCheckedFromBytes || bytes <= usable.bytes) {
      logger->debug("{}: the dense road, whose {} x {} float matrix ({}) fits in memory.", options.name, n, n,
                    ByteCountText(bytes));
      return nullptr;
    }
  }
  RowMajorMatrix<float> features;
  try {
    features = LoadAndTransformMatrix(options.source, options.rows, options.cols, nullptr, nullptr,
                                      options.name, rng, nullptr);
  } catch (...) {
    std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
  }
  const long long n = features.rows();
  const std::uint64_t bytes = MatrixBytes(n, n, sizeof(float));
  if (road == FreeRoad::kAlways) {
    logger->info(
        "{}: the matrix-free road, as -flmatrixfree always asks: the {} x {} similarity ({}) is formed "
        "block by block and never held.",
        options.name, n, n, ByteCountText(bytes));
  } else {
    logger->info(
        "{}: the matrix-free road: the dense {} x {} float matrix ({}) would not fit in {} ({}); the "
        "similarity is formed block by block and never held.",
        options.name, n, n, ByteCountText(bytes), ByteCountText(usable.bytes),
        MemoryLimitSourceText(usable.source));
  }
  std::vector<SimilarityEntryStep> steps;
  EntryStepsOf(options.transformation, &steps);
  logger->info("Creating a Matrix-Free Facility Location Function over {} items of {} features.", n,
               features.cols());
  std::unique_ptr<FacilityLocationFunctionAbstract> function;
  try {
    function = std::make_unique<MatrixFreeFacilityLocationFunction<float>>(
        std::make_shared<CosineSimilarityRowSource<float>>(std::move(features), std::move(steps)),
        options.no_normalize);
  } catch (const std::exception& error) {
    // As the dense road tells it: the refusal, with the cures of a negative entry, under one line.
    try {
      if (RefusesANegativeEntry(error)) RethrowWithTheCuresOfNegativeEntries(options.transformation);
      throw;
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
    }
  }
  logger->info("Finished creating a Matrix-Free Facility Location Function.");
  return function;
}

}  // namespace tarnella
