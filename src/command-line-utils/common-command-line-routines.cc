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
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/MakeAsymmetricFacilityLocationFunction.h"
#include "functions/ModularFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "io/DenseIOCommon.h"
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
// A sparse source as a matrix: a sparse .csv or .npz file, or compressed sparse rows in memory, copied
// after the checks a file's reader makes (indices in range and increasing along a row, finite values).
RowMajorSparseMatrix<float> ReadSparseSource(const MatrixSource& source) {
  if (source.kind() == MatrixSource::Kind::kFile) return matrixio::ReadSparseMatrixFromFile<float>(source.file_name());
  if (source.kind() != MatrixSource::Kind::kSparse) {
    throw std::invalid_argument(SOURCE_MESSAGE("%s is not a sparse matrix.", source.name()));
  }
  const int64_t rows = source.rows();
  const int64_t cols = source.cols();
  if (rows < 0 || cols < 0 || rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(SOURCE_MESSAGE("%s has %lld x %lld entries, more rows or columns than %d.",
                                               source.name(), static_cast<long long>(rows),
                                               static_cast<long long>(cols), std::numeric_limits<int>::max()));
  }
  const int* outer = source.outer();
  const int* inner = source.inner();
  if (outer[0] != 0) {
    throw std::invalid_argument(SOURCE_MESSAGE("%s: the row pointer must begin with 0.", source.name()));
  }
  for (int64_t i = 0; i < rows; ++i) {
    if (outer[i + 1] < outer[i]) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("%s: the row pointer decreases at row %lld.", source.name(), static_cast<long long>(i)));
    }
    for (int k = outer[i]; k < outer[i + 1]; ++k) {
      if (inner[k] < 0 || inner[k] >= cols || (k > outer[i] && inner[k] <= inner[k - 1])) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "%s: the column indices of row %lld must be increasing and in [0, %lld).", source.name(),
            static_cast<long long>(i), static_cast<long long>(cols)));
      }
      try {
        matrixio::internal::RejectInfThenNaNOnRead(source.values()[k], i, inner[k]);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Problems reading %s.", source.name())));
      }
    }
  }
  const Eigen::Map<const RowMajorSparseMatrix<float>> view(rows, cols, outer[rows], outer, inner,
                                                           source.values());
  RowMajorSparseMatrix<float> m(view);
  m.makeCompressed();
  return m;
}

// Whether an FL component may read a dense source where it lies: memory whose values are all finite
// (the copying road gives the reader's refusal of any other), under a transformation with no commands.
bool IsUsableInPlace(const MatrixSource& source, const char* transformation) {
  if (source.kind() != MatrixSource::Kind::kDense) return false;
  if (source.rows() > std::numeric_limits<int>::max() || source.cols() > std::numeric_limits<int>::max())
    return false;
  if (source.rows() * source.cols() <= 0) return false;
  if (transformation != nullptr) {
    try {
      if (!MakeTransformationSpecFromString(transformation)->Commands().empty()) return false;
    } catch (...) {
      return false;  // the copying road reports the transformation's parse error
    }
  }
  return matrixio::internal::AllFinite(source.values(), source.rows() * source.cols());
}

// The values of a dense source as a newly allocated matrix: a file read by its extension, or a block of
// memory copied after the check the file readers make of every value (no infinity, no NaN).
template <class Source>
RowMajorMatrix<Source> ReadDenseSource(const MatrixSource& source, const Source* ram, int rows, int cols) {
  if (source.kind() == MatrixSource::Kind::kSparse || source.kind() == MatrixSource::Kind::kJson) {
    throw std::invalid_argument(SOURCE_MESSAGE("%s is not a dense matrix.", source.name()));
  }
  if (source.kind() != MatrixSource::Kind::kDense) {
    return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<Source>(source.file_name(), ram, false, rows, cols);
  }
  if constexpr (std::is_same_v<Source, int>) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("%s holds floating point values, but one-hot expansion reads integer codes.", source.name()));
  } else {
    const long long count = source.rows() * source.cols();
    if (source.rows() > std::numeric_limits<int>::max() || source.cols() > std::numeric_limits<int>::max()) {
      throw std::invalid_argument(SOURCE_MESSAGE("%s has %lld x %lld values, more rows or columns than %d.",
                                                 source.name(), static_cast<long long>(source.rows()),
                                                 static_cast<long long>(source.cols()),
                                                 std::numeric_limits<int>::max()));
    }
    // A matrix without cells is refused by the component, as from an empty file.
    if (count == 0) return RowMajorMatrix<Source>(source.rows(), source.cols());
    try {
      if (!matrixio::internal::AllFinite(source.values(), count)) {
        for (long long k = 0; k < count; ++k)
          matrixio::internal::RejectInfThenNaNOnRead(source.values()[k], k / source.cols(), k % source.cols());
      }
      return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<Source>(
          nullptr, source.values(), false, static_cast<int>(source.rows()), static_cast<int>(source.cols()));
    } catch (...) {
      std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Problems reading %s.", source.name())));
    }
  }
}

template <class Source>
RowMajorMatrix<float> LoadAndTransformMatrix(const MatrixSource& source, int rows, int cols, const Source* ram,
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
  const int sources = (source.given() ? 1 : 0) + (ram != nullptr ? 1 : 0);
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
    const ProgressPhase reading("reading", source.name());
    long loaded_rows = 0;
    long loaded_cols = 0;
    try {
      bool may_map = false;
      if constexpr (std::is_same_v<Source, float>) {
        may_map = mapped != nullptr && source.is_file() && ram == nullptr && !flags.has_transformation &&
                  copy == nullptr;
      }
      if (may_map) {
        // A float .npy file that the function can read in place is mapped; any other file goes to the
        // copying reader, from the same opening of the file. The function looks at every value as it
        // is built, so the mapping does not look for NaN and infinities first: see
        // RefuseAsTheCopyingReaderDoes.
        matrix = matrixio::LoadDenseMatrixFromFileOrMapIt<float>(source.file_name(), rows, cols, true, mapped);
        loaded_rows = *mapped ? static_cast<long>((*mapped)->rows()) : static_cast<long>(matrix.rows());
        loaded_cols = *mapped ? static_cast<long>((*mapped)->cols()) : static_cast<long>(matrix.cols());
      } else {
        RowMajorMatrix<Source> loaded = ReadDenseSource<Source>(source, ram, rows, cols);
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
  return FirstInChain<matrixio::NegativeValueError>(error).has_value();
}

void NestNegativeValueErrorLike(const std::exception& level) {
  if (dynamic_cast<const matrixio::NegativeValueError*>(&level))
    std::throw_with_nested(matrixio::NegativeValueError(level.what()));
}

// Facility location refuses negative entries, which a transformation gives whenever it compares
// centred data (a cosine or a correlation lies in [-1, 1]) or turns distances into similarities by
// hand. The two cures, a clip and an offset, written out around the user's own transformation, are
// the last cause of the refusal in flight: the refusal and its value first, then what to do.
[[noreturn]] void RethrowWithTheCuresOfNegativeEntries(const char* transformation) {
  std::string inner = "...";
  try {
    inner = MakeTransformationSpecFromString(transformation)->Text();
  } catch (...) {
    // A JSON file that changed since it was read: the cures are shown around "...".
  }
  RethrowWithLastCause(std::make_exception_ptr(std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
                           "The transformation '{}' gives negative entries, which facility location refuses: "
                           "clip them to 0 with '{{RELU({})}}', or add an offset no smaller than the most "
                           "negative entry's size, as '{{LINEAR(offset=1,{})}}' does for a cosine or a "
                           "correlation, which lie in [-1, 1].",
                           transformation, inner, inner)))),
                       NestNegativeValueErrorLike);
}

std::unique_ptr<MatrixTransformationSpec> MakeTransformationSpecFromString(const char* spec) {
  return std::make_unique<MatrixTransformationSpec>(std::string(spec));
}

RowMajorMatrix<float> LoadAndTransformMatrix(const MatrixSource& source, int rows, int cols, const float* ram,
                                             const char* transformation, const std::string& name,
                                             std::mt19937* rng, RowMajorMatrix<float>* copy) {
  return LoadAndTransformMatrix<float>(source, rows, cols, ram, transformation, name, rng, copy, false);
}

RowMajorSparseMatrix<float> LoadAndTransformSparseMatrix(const MatrixSource& source, const char* transformation,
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
  if (!source.given() && !flags.generates) return result;

  RowMajorSparseMatrix<float> matrix;
  if (flags.input_independent || !source.given()) {
    if (flags.input_independent) {
      logger->info("Creating and transforming {} function's self generated matrix.", name);
    } else {
      logger->info("Transforming {}'s functions loaded raw {}x{} matrix with nnzs = {}, density = {:.7g}%.\n",
                   name, matrix.rows(), matrix.cols(), matrix.nonZeros(), Density(matrix));
    }
  } else {
    logger->info("Loading {} matrix.", name);
    try {
      const ProgressPhase reading("reading", source.name());
      matrix = ReadSparseSource(source);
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
    const MatrixSource& source, int rows, int cols, const float* ram, const int* int_ram, bool one_hot_expand,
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
    if (!one_hot_expand && may_map && ram == nullptr && IsUsableInPlace(source, transformation)) {
      // Memory the caller owns is what a mapped file is to the program: the function reads it where it
      // lies, without a copy.
      const int n = static_cast<int>(source.rows());
      const int m = static_cast<int>(source.cols());
      logger->info("Loading {} matrix.", name);
      logger->info("Loaded {} {}x{} matrix.", name, n, m);
      logger->info("Finished loading {} {}x{} matrix.", name, n, m);
      logger->info("Creating a Facility Location Function with a {}x{} matrix.", n, m);
      FacilityLocationLoad result;
      result.function = std::make_unique<FacilityLocationFunction<float>>(
          std::shared_ptr<const float>(source.values(), [](const float*) {}), n, m, no_normalize);
      logger->info("Finished creating a Facility Location Function.");
      return FinishFacilityLocationLoad(std::move(result), asymmetric_iterations, *logger);
    }
    if (one_hot_expand) {
      matrix = LoadAndTransformMatrix<int>(source, rows, cols, int_ram, transformation,
                                           name + ", FL with OH expanded input", rng, nullptr, true, nullptr,
                                           nullptr, true);
    } else {
      matrix =
          LoadAndTransformMatrix<float>(source, rows, cols, ram, transformation, name, rng, nullptr, false,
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
      result.centrality_vector = centrality;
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
    if (std::optional<InsufficientMemoryError> memory = FirstInChain<InsufficientMemoryError>(error)) {
      if (memory->Step().empty() && source.kind() == MatrixSource::Kind::kFile)
        memory = memory->NamingStep(fmt::format("Reading '{}'", source.file_name()));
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
