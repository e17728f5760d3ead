#include "command-line-utils/common-command-line-routines.h"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/MakeAsymmetricFacilityLocationFunction.h"
#include "functions/ModularFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "io/DenseMatrixIO.h"
#include "io/MappedNpyFile.h"
#include "io/SparseMatrixIO.h"
#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/sparse_cosine_neighbors.h"
#include "utils/ProgressLine.h"
#include "utils/TARNELLAException.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

// What a loader reads of its specification: a specification with no commands counts as none.
struct TransformationFlags {
  bool has_transformation = false;
  bool generates = false;
  bool input_independent = false;
};

TransformationFlags FlagsOf(const MatrixTransformationSpec* spec) {
  TransformationFlags flags;
  flags.has_transformation = spec != nullptr && !spec->Commands().empty();
  flags.generates = flags.has_transformation && spec->GeneratesItsOwnMatrix();
  flags.input_independent = flags.has_transformation && spec->HasInputIndependentTransform();
  return flags;
}

// The words the completion message puts before the component name.
std::string CompletionPhrase(const TransformationFlags& flags) {
  if (!flags.has_transformation) return "loading ";
  return flags.input_independent ? "transforming " : "loading and transforming ";
}

// For a mapped file whose function refused it: a NaN or an infinity, which the function found, is the
// copying reader's to refuse, with that reader's message, as for a file that is not mapped. Returns
// when every value is finite, so that the caller passes the function's own error on.
void RefuseAsTheCopyingReaderDoes(const matrixio::MappedNpyFile& mapped, const std::string& name) {
  if (mapped.AllValuesFinite<float>()) return;
  try {
    matrixio::LoadDenseMatrixFromMappedNpyFile<float>(mapped);
  } catch (...) {
    // Located as the loader's own refusal.
    std::throw_with_nested(std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, "LoadAndTransformMatrix", __LINE__, "Problems loading %s matrix.", name.c_str())));
  }
}

double Density(const RowMajorSparseMatrix<float>& m) {
  const double density = static_cast<double>(m.nonZeros()) * 100.0 /
                         (static_cast<double>(m.rows()) * static_cast<double>(m.cols()));
  // For a matrix without cells this is 0/0; the hardware's NaN carries a sign that the log would
  // show as "-nan", so the quotient is reported as the plain NaN.
  return std::isnan(density) ? std::numeric_limits<double>::quiet_NaN() : density;
}

// The k nearest neighbours of a cosine as a dense facility location hold n x n floats, of which k n
// are not 0; the sparse facility location forms the same graph a band at a time and holds only those.
// For such a transformation whose dense matrix needs at least kMemoryCheckedFromBytes this says so
// before the matrix is formed: a warning when it fits, the refusal with the sparse road when it does not.
void SayTheSparseRoadOfNeighbors(const MatrixTransformationSpec& spec, const RowMajorMatrix<float>& X,
                                 spdlog::logger& logger) {
  const std::optional<CosineNeighborsForm> form = MatchCosineNeighbors(spec);
  if (!form) return;
  const long long n = form->items_are_rows ? X.rows() : X.cols();
  const std::uint64_t dense = MatrixBytes(n, n, sizeof(float));
  if (dense < kMemoryCheckedFromBytes) return;
  const long long kept = std::min<long long>(form->k, n);
  // Each kept entry is a float and a 32-bit column index; one offset a row.
  const std::uint64_t sparse = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(kept) * 8u +
                               (static_cast<std::uint64_t>(n) + 1u) * 4u;
  const std::string road = fmt::format(
      "-spflfilename with -spfltransformation '{{{}}}' keeps the same k-nearest-neighbour graph in about {} "
      "as a sparse facility location, formed a band at a time without the n x n cosine.",
      spec.Text(), ByteCountText(sparse));
  const UsableMemory usable = MemoryTheProcessMayUse();
  if (dense > usable.bytes) {
    throw InsufficientMemoryError("COSSIM", MatrixText(n, n, sizeof(float)), dense, usable, false, road);
  }
  logger.warn("NOTE: The dense FL matrix of '{{{}}}' takes {} ({}); {}", spec.Text(), ByteCountText(dense),
              MatrixText(n, n, sizeof(float)), road);
}

// The dense loader over a memory block of `Source` values: float for the plain path, int for the
// one-hot path, where the codes are expanded into 0/1 columns right after reading and a given
// specification runs even without commands. Named like the public loader so that its located
// messages name that loader.
template <class Source>
RowMajorMatrix<float> LoadAndTransformMatrix(const char* file_name, int rows, int cols, const Source* ram,
                                             const char* transformation, const std::string& name,
                                             std::mt19937* rng, RowMajorMatrix<float>* copy,
                                             bool one_hot_expand,
                                             std::shared_ptr<const matrixio::MappedNpyFile>* mapped = nullptr,
                                             FacilityLocationMatrixSummary<float>* summary = nullptr,
                                             bool dense_facility_location = false) {
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
  std::unique_ptr<MatrixTransformationSpec> spec;
  if (transformation != nullptr) {
    try {
      spec = MakeTransformationSpecFromString(transformation);
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError(SOURCE_MESSAGE(
          "Problems with matrix transformation string '%s' for %s function.", transformation, name.c_str())));
    }
  }
  const TransformationFlags flags = FlagsOf(spec.get());
  const int sources = (file_name != nullptr ? 1 : 0) + (ram != nullptr ? 1 : 0);
  if (sources > 1) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Can not specify more than one source of input to load to produce %s matrix.", name.c_str()));
  }
  RowMajorMatrix<float> result;
  if (sources == 0 && !flags.generates) return result;

  RowMajorMatrix<float> matrix;
  if (flags.input_independent || sources == 0) {
    // A source given beside an input-independent transformation is not read.
    if (flags.input_independent) {
      logger->info("Transforming {} function's self generated matrix.", name);
    } else {
      logger->info("Transforming {}'s functions loaded {}x{} matrix.", name, 0, 0);
    }
  } else {
    logger->info("Loading {} matrix.", name);
    const ProgressPhase reading("reading", file_name);
    long loaded_rows = 0;
    long loaded_cols = 0;
    try {
      bool may_map = false;
      if constexpr (std::is_same_v<Source, float>) {
        may_map = mapped != nullptr && file_name != nullptr && ram == nullptr && !flags.has_transformation &&
                  copy == nullptr;
      }
      if (may_map) {
        // A float .npy file that the function can read in place is mapped; any other file goes to the
        // copying reader, from the same opening of the file. The function looks at every value as it
        // is built, so the mapping does not look for NaN and infinities first: see
        // RefuseAsTheCopyingReaderDoes.
        matrix = matrixio::LoadDenseMatrixFromFileOrMapIt<float>(file_name, rows, cols, true, mapped);
        loaded_rows = *mapped ? static_cast<long>((*mapped)->rows()) : static_cast<long>(matrix.rows());
        loaded_cols = *mapped ? static_cast<long>((*mapped)->cols()) : static_cast<long>(matrix.cols());
      } else {
        RowMajorMatrix<Source> loaded =
            matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<Source>(file_name, ram, false, rows, cols);
        loaded_rows = loaded.rows();
        loaded_cols = loaded.cols();
        if constexpr (std::is_same_v<Source, int>) {
          matrix = OneHotEncodeIntegerMatrixColumns<float>(loaded);
        } else {
          matrix = std::move(loaded);
        }
      }
    } catch (...) {
      std::throw_with_nested(
          std::invalid_argument(SOURCE_MESSAGE("Problems loading %s matrix.", name.c_str())));
    }
    if (flags.has_transformation) {
      logger->info("Transforming {}'s functions loaded {}x{} matrix.", name, loaded_rows, loaded_cols);
    } else {
      logger->info("Loaded {} {}x{} matrix.", name, loaded_rows, loaded_cols);
    }
  }
  if (copy != nullptr) *copy = matrix;
  if (flags.has_transformation || (one_hot_expand && spec != nullptr)) {
    if (dense_facility_location) SayTheSparseRoadOfNeighbors(*spec, matrix, *logger);
    TransformMatrixAccordingToSpecInPlace(*spec, &matrix, rng, summary);
  }
  const std::string phrase = CompletionPhrase(flags);
  result = std::move(matrix);
  // A mapped file is the matrix itself; the returned one is then empty.
  const bool in_place = mapped != nullptr && *mapped;
  logger->info("Finished {:.{}}{} {}x{} matrix.", phrase, phrase.size(), name,
               in_place ? static_cast<long>((*mapped)->rows()) : static_cast<long>(result.rows()),
               in_place ? static_cast<long>((*mapped)->cols()) : static_cast<long>(result.cols()));
  return result;
}

// The memory error of `error` or of a cause nested in it.
std::optional<InsufficientMemoryError> InsufficientMemoryIn(const std::exception& error) {
  if (const auto* memory = dynamic_cast<const InsufficientMemoryError*>(&error)) return *memory;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return InsufficientMemoryIn(cause);
  } catch (...) {
  }
  return std::nullopt;
}

// What a facility location whose matrix does not fit can do instead: an n x n similarity has a sparse
// form and a distributed one; a matrix read as it stands, only the distributed one; other steps (a
// generated matrix, a step on the n x n matrix) none that this can tell. The sparse road of a KNN of a
// cosine is said where it is recognised.
std::string WaysOnForFacilityLocationMemory(const InsufficientMemoryError& memory) {
  const std::string text = memory.what();
  if (text.find("-spflfilename") != std::string::npos) {
    return "Or quellmix-mpi spreads the items over processes, each holding the similarities of its own part.";
  }
  if (memory.Step().rfind("Reading ", 0) == 0 || memory.Step().empty()) {
    return "quellmix-mpi spreads the rows over processes, each reading and holding only its own.";
  }
  static const char* const kSimilarities[] = {"GRAM",           "CORRCOEFF",    "COSSIM",       "RBFKERNEL",
                                              "STUDENTTKERNEL", "EUCLIDEAN",    "SIMEUCLIDEAN", "MAHALANOBIS",
                                              "SIMMAHALANOBIS", "PNORMDISTANCE"};
  if (std::find(std::begin(kSimilarities), std::end(kSimilarities), memory.Step()) == std::end(kSimilarities))
    return std::string();
  return "A sparse facility location of each item's nearest neighbours holds k entries an item instead of n: "
         "-spflfilename with -spfltransformation '{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}' forms it "
         "without the n x n cosine. Or quellmix-mpi spreads the items over processes, each holding the "
         "similarities of its own part.";
}

// The last step of an FL load: the optional rebuild as an asymmetric facility location.
FacilityLocationLoad FinishFacilityLocationLoad(FacilityLocationLoad&& result, int asymmetric_iterations,
                                                spdlog::logger& logger) {
  if (asymmetric_iterations > 0) {
    logger.info("Running {} iterations of asymmetric FL matrix creation.", asymmetric_iterations);
    std::unique_ptr<FacilityLocationFunctionAbstract> asymmetric =
        MakeAsymmetricFacilityLocationFunction<float>(*result.function, asymmetric_iterations, 0.0);
    result.function = std::move(asymmetric);
    logger.info("Done running {} iterations of asymmetric FL matrix creation.", asymmetric_iterations);
  }
  return std::move(result);
}

}  // namespace

// Whether `error` or a cause nested in it is the value check's refusal of a negative entry.
bool RefusesANegativeEntry(const std::exception& error) {
  if (dynamic_cast<const matrixio::NegativeValueError*>(&error) != nullptr) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return RefusesANegativeEntry(cause);
  } catch (...) {
  }
  return false;
}

// Facility location refuses negative entries, which a transformation gives whenever it compares
// centred data (a cosine or a correlation lies in [-1, 1]) or turns distances into similarities by
// hand. The refusal in flight is nested under the two cures, a clip and an offset, written out
// around the user's own transformation.
[[noreturn]] void RethrowWithTheCuresOfNegativeEntries(const char* transformation) {
  std::string inner = "...";
  try {
    inner = MakeTransformationSpecFromString(transformation)->Text();
  } catch (...) {
    // A JSON file that changed since it was read: the cures are shown around "...".
  }
  std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
      "The transformation '{}' gives negative entries, which facility location refuses: clip them to 0 "
      "with '{{RELU({})}}', or add an offset no smaller than the most negative entry's size, as "
      "'{{LINEAR(offset=1,{})}}' does for a cosine or a correlation, which lie in [-1, 1].",
      transformation, inner, inner))));
}

std::unique_ptr<MatrixTransformationSpec> MakeTransformationSpecFromString(const char* spec) {
  return std::make_unique<MatrixTransformationSpec>(std::string(spec));
}

RowMajorMatrix<float> LoadAndTransformMatrix(const char* file_name, int rows, int cols, const float* ram,
                                             const char* transformation, const std::string& name,
                                             std::mt19937* rng, RowMajorMatrix<float>* copy) {
  return LoadAndTransformMatrix<float>(file_name, rows, cols, ram, transformation, name, rng, copy, false);
}

RowMajorSparseMatrix<float> LoadAndTransformSparseMatrix(const char* file_name, const char* transformation,
                                                         const std::string& name, std::mt19937* rng) {
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
  std::unique_ptr<MatrixTransformationSpec> spec;
  if (transformation != nullptr) {
    try {
      spec = MakeTransformationSpecFromString(transformation);
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError(SOURCE_MESSAGE(
          "Problems with matrix transformation string '%s' for %s function.", transformation, name.c_str())));
    }
  }
  const TransformationFlags flags = FlagsOf(spec.get());
  RowMajorSparseMatrix<float> result;
  if (file_name == nullptr && !flags.generates) return result;

  RowMajorSparseMatrix<float> matrix;
  if (flags.input_independent || file_name == nullptr) {
    if (flags.input_independent) {
      logger->info("Creating and transforming {} function's self generated matrix.", name);
    } else {
      logger->info("Transforming {}'s functions loaded raw {}x{} matrix with nnzs = {}, density = {:.7g}%.\n",
                   name, matrix.rows(), matrix.cols(), matrix.nonZeros(), Density(matrix));
    }
  } else {
    logger->info("Loading {} matrix.", name);
    try {
      const ProgressPhase reading("reading", file_name);
      matrix = matrixio::ReadSparseMatrixFromFile<float>(file_name);
    } catch (...) {
      std::throw_with_nested(
          std::invalid_argument(SOURCE_MESSAGE("Problems loading %s matrix.", name.c_str())));
    }
    if (flags.has_transformation) {
      logger->info("Transforming {}'s functions loaded raw {}x{} matrix with nnzs = {}, density = {:.7g}%.\n",
                   name, matrix.rows(), matrix.cols(), matrix.nonZeros(), Density(matrix));
    } else {
      logger->info("Loaded raw {} {}x{} matrix with nnzs = {}, density = {:.7g}%.\n", name, matrix.rows(),
                   matrix.cols(), matrix.nonZeros(), Density(matrix));
    }
  }
  if (flags.has_transformation) TransformMatrixAccordingToSpecInPlace(*spec, &matrix, rng);
  result = std::move(matrix);
  const std::string phrase = CompletionPhrase(flags);
  logger->info("Finished {:.{}} {} {}x{} sparse matrix, nnzs = {}, density = {:.7g}%.", phrase, phrase.size(),
               name, result.rows(), result.cols(), result.nonZeros(), Density(result));
  return result;
}

std::unique_ptr<SubmodularFunction> MakeCentralityFeatureBasedFunction(
    const Eigen::Matrix<float, Eigen::Dynamic, 1>& centrality,
    std::unique_ptr<CalibratedConcaveFunction>&& ccf) {
  RowMajorMatrix<float> features = centrality;
  return std::make_unique<CalibratedDenseFeatureBasedFunction<float, double>>(
      std::move(features), std::move(ccf), FeatureNormalizationOptions{true, true, false});
}

FacilityLocationLoad LoadFacilityLocationFunction(
    const char* file_name, int rows, int cols, const float* ram, const int* int_ram, bool one_hot_expand,
    const char* transformation, bool no_normalize, const char* centrality_spec, const char* ccf_spec,
    const char* centrality_transformation, int k, int asymmetric_iterations, double softness,
    double centrality_responsibility, const std::string& name, std::mt19937* rng) {
  try {
    const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
    std::mt19937 local_rng(12345);
    if (rng == nullptr) rng = &local_rng;

    RowMajorMatrix<float> matrix;
    // The hard function without a centrality term reads the matrix only through its view, so a file
    // it reads as it stands is mapped instead of copied.
    std::shared_ptr<const matrixio::MappedNpyFile> mapped;
    const bool may_map = softness == 0.0 && !(centrality_responsibility > 0);
    // For the same function, the transformation's last pass can learn what its constructor checks.
    FacilityLocationMatrixSummary<float> summary;
    if (one_hot_expand) {
      matrix = LoadAndTransformMatrix<int>(file_name, rows, cols, int_ram, transformation,
                                           name + ", FL with OH expanded input", rng, nullptr, true, nullptr,
                                           nullptr, true);
    } else {
      matrix =
          LoadAndTransformMatrix<float>(file_name, rows, cols, ram, transformation, name, rng, nullptr, false,
                                        may_map ? &mapped : nullptr, may_map ? &summary : nullptr, true);
    }
    FacilityLocationLoad result;
    if (mapped) {
      const int n = static_cast<int>(mapped->rows());
      const int m = static_cast<int>(mapped->cols());
      logger->info("Creating a Facility Location Function with a {}x{} matrix.", n, m);
      // Aliasing: the pointer is the data, the owner the mapping.
      std::shared_ptr<const float> data(mapped, mapped->data<float>());
      try {
        result.function =
            std::make_unique<FacilityLocationFunction<float>>(std::move(data), n, m, no_normalize);
      } catch (...) {
        RefuseAsTheCopyingReaderDoes(*mapped, name);
        throw;
      }
      logger->info("Finished creating a Facility Location Function.");
      return FinishFacilityLocationLoad(std::move(result), asymmetric_iterations, *logger);
    }
    if (matrix.rows() * matrix.cols() <= 0) return result;
    const long n = matrix.rows();
    const long m = matrix.cols();

    if (centrality_responsibility > 0) {
      static constexpr char kDefaultCCF[] = "LINEAR()";
      const bool modular =
          ccf_spec == nullptr || std::strncmp(ccf_spec, kDefaultCCF, sizeof(kDefaultCCF) - 1) == 0;
      const std::string kind = modular ? "modular" : ccf_spec;
      const std::string centrality_text = centrality_spec != nullptr ? centrality_spec : "";
      logger->info("Computing {} {} centrality on {}x{} {}{} matrix.", centrality_text, kind, n, m,
                   softness > 0 ? "S" : "", name);
      Eigen::Matrix<float, Eigen::Dynamic, 1> centrality =
          ComputeCentralityVectorFromMatrixAndSpec<float>(matrix, centrality_text);
      if (centrality_transformation != nullptr) {
        std::unique_ptr<MatrixTransformationSpec> spec;
        try {
          spec = MakeTransformationSpecFromString(centrality_transformation);
        } catch (...) {
          std::throw_with_nested(exception::CommandLineError(SOURCE_MESSAGE(
              "Problems with centrality transformation string '%s' for FL function's centrality.",
              centrality_transformation)));
        }
        logger->info("Transforming {} function's centrality vector.", name);
        TransformColumnVectorAccordingToSpecInPlace(*spec, &centrality, true, rng);
      }
      if (modular) {
        result.centrality = std::make_unique<ModularFunction<float>>(std::move(centrality), false);
      } else {
        std::unique_ptr<CalibratedConcaveFunction> ccf =
            CreateCCFFromStringSpec(CCFStringSpecArguments{static_cast<int>(centrality.rows()), k, ccf_spec});
        result.centrality = MakeCentralityFeatureBasedFunction(centrality, std::move(ccf));
      }
    }

    std::string prefix;
    try {
      if (softness == 0.0) {
        logger->info("Creating a Facility Location Function with a {}x{} matrix.", n, m);
        result.function =
            std::make_unique<FacilityLocationFunction<float>>(std::move(matrix), no_normalize, summary);
      } else {
        // A negative or NaN softness goes to the soft constructor, which refuses it.
        logger->info("Creating a Soft Facility Location Function with a {}x{} matrix.", n, m);
        result.function =
            std::make_unique<SoftFacilityLocationFunction<float>>(std::move(matrix), no_normalize, softness);
        prefix = "Soft ";
      }
    } catch (const std::exception& error) {
      if (transformation != nullptr && RefusesANegativeEntry(error))
        RethrowWithTheCuresOfNegativeEntries(transformation);
      throw;
    }
    logger->info("Finished creating a {}Facility Location Function.", prefix);
    return FinishFacilityLocationLoad(std::move(result), asymmetric_iterations, *logger);
  } catch (const std::exception& error) {
    // A step the memory cannot hold is told in one line, the last, with the ways on.
    if (std::optional<InsufficientMemoryError> memory = InsufficientMemoryIn(error)) {
      if (memory->Step().empty() && file_name != nullptr)
        memory = memory->NamingStep(fmt::format("Reading '{}'", file_name));
      const std::string ways_on = WaysOnForFacilityLocationMemory(*memory);
      if (!ways_on.empty()) memory = memory->AddingWaysOn(ways_on);
      try {
        throw *memory;
      } catch (...) {
        std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
      }
    }
    std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
  } catch (...) {
    std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
  }
}

}  // namespace tarnella
