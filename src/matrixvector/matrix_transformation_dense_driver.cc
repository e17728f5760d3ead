// The dense driver's frame: entry checks and log lines, the loop over the commands, the dispatch to
// the command families, TRANSPOSE, the deferred states and the hand-back.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "functions/FacilityLocationMatrixSummary.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/ProgressLine.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace transformation_drivers_internal {

namespace {

// Calls pair(row[j], data[j * n + i]) for every entry (i, j) of the strict upper triangle of the
// square n x n `data` and its mirror, in bands of `band` rows on the library's threads. The band
// holding i visits its rows' upper entries block by block, so that the rows written and the rows read
// stay in cache. No pair belongs to two bands, and a band touches only its own rows' upper entries and
// the mirrors below the diagonal: a copy from the lower triangle or a swap is the same however the
// rows are split.
template <typename T, typename Pair>
void ForEachMirroredPairInBands(T* data, Eigen::Index n, Eigen::Index band, const Pair& pair) {
  // A pair costs a few operations: its read below the diagonal misses the cache.
  ForEachRowTile(static_cast<std::size_t>(n), static_cast<std::size_t>(band), 4.0 * static_cast<double>(n),
                 [data, n, band, &pair](std::size_t, std::size_t begin, std::size_t end) {
                   const auto i0 = static_cast<Eigen::Index>(begin);
                   const auto i1 = static_cast<Eigen::Index>(end);
                   for (Eigen::Index j0 = i0; j0 < n; j0 += band) {
                     const Eigen::Index j1 = std::min(n, j0 + band);
                     for (Eigen::Index i = i0; i < i1; ++i) {
                       T* row = data + i * n;
                       for (Eigen::Index j = std::max(j0, i + 1); j < j1; ++j) pair(row[j], data[j * n + i]);
                     }
                   }
                 });
}

// Transposes a square matrix in place, swapping each pair in bands of 64 rows. On one thread Eigen's
// own transposition is faster, and gives the same matrix.
template <typename T>
void TransposeSquareInPlace(RowMajorMatrix<T>& M) {
  const Eigen::Index n = M.rows();
  if (LibraryThreadCount() == 1 ||
      4.0 * static_cast<double>(n) * static_cast<double>(n) < kSmallestThreadedPassWork) {
    M.transposeInPlace();
    return;
  }
  ForEachMirroredPairInBands(M.data(), n, 64, [](T& upper, T& lower) { std::swap(upper, lower); });
}

}  // namespace

template <typename T>
void DenseFrame<T>::Mirror() {
  if (!lazy_mirror) return;
  // Square tiles of 256 rows: the upper triangle takes the lower one's values.
  ForEachMirroredPairInBands(current_->data(), current_->rows(), 256,
                             [](T& upper, const T& lower) { upper = lower; });
  lazy_mirror = false;
}

template <typename T>
void DenseFrame<T>::MakeTranspositionPhysical() {
  if (!lazy_transpose) return;
  if (current_->rows() == current_->cols()) {
    TransposeSquareInPlace(*current_);
  } else {
    current_->transposeInPlace();
  }
  lazy_transpose = false;
}

template <typename T>
void DenseFrame<T>::HandBack() {
  Complete();
  if (current_ != caller_) caller_->swap(*current_);
  owned_.resize(0, 0);
}

void EnsureNonNegativeCount(MatrixTransformationType type, TransformationParameter parameter, int value) {
  if (value < 0) {
    throw std::invalid_argument(DRIVER_MESSAGE("%s operator parameter %s = %d must not be negative.",
                                               MatrixTransformationTypeName(type),
                                               TransformationParameterName(parameter), value));
  }
}

std::mt19937* EngineForSeed(MatrixTransformationType type, double seed, std::mt19937& driver_engine,
                            std::mt19937& own) {
  if (!std::isfinite(seed)) {
    throw std::invalid_argument(DRIVER_MESSAGE("%s operator parameter seed = %g must be finite.",
                                               MatrixTransformationTypeName(type), seed));
  }
  if (seed == 0.0) return &driver_engine;
  constexpr double kTwoTo32 = 4294967296.0;
  double reduced = std::fmod(std::trunc(seed), kTwoTo32);
  if (reduced < 0.0) reduced += kTwoTo32;
  own.seed(static_cast<std::mt19937::result_type>(reduced));
  return &own;
}

}  // namespace transformation_drivers_internal

using namespace transformation_drivers_internal;

template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec, RowMajorMatrix<T>* matrix,
                                           std::mt19937* rng) {
  TransformMatrixAccordingToSpecInPlace<T>(spec, matrix, rng, nullptr);
}

template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec, RowMajorMatrix<T>* matrix,
                                           std::mt19937* rng, FacilityLocationMatrixSummary<T>* summary) {
  using Type = MatrixTransformationType;
  if (summary != nullptr) summary->Reset();
  std::shared_ptr<spdlog::logger> logger = FetchLogger("mxfm");
  logger->debug("Dense matrix transform spec being used is:\n{}END TRANSFORM", spec);
  if (matrix == nullptr) return;
  if (!spec.GeneratesItsOwnMatrix() && matrix->size() == 0) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("Unable to process empty matrix with current transformation spec."));
  }
  std::mt19937 default_engine(12345);
  std::mt19937& engine = rng != nullptr ? *rng : default_engine;
  logger->debug("Real valued dense matrix transformation started.");

  const std::vector<TransformationCommand>& commands = spec.Commands();
  const int count = static_cast<int>(commands.size());
  if (spec.StartTransformIndex() < count) {
    DenseFrame<T> frame(matrix, engine, logger);
    for (int i = spec.StartTransformIndex(); i < count; ++i) {
      const TransformationCommand& command = commands[i];
      const Type type = static_cast<Type>(command.type);
      const ProgressPhase progress("transform", MatrixTransformationTypeName(type));
      frame.summary = i + 1 == count ? summary : nullptr;
      const Eigen::Index rows_before = frame.LogicalRows();
      const Eigen::Index cols_before = frame.LogicalCols();
      try {
        switch (type) {
          case Type::TRANSPOSE:
            MatrixTransformationSpec::LogTransformationName(logger, MatrixTransformationTypeName(type));
            frame.lazy_transpose = !frame.lazy_transpose;
            break;
          case Type::ABS:
          case Type::SQ:
          case Type::RELU:
          case Type::EXPONENTIAL:
          case Type::LOGISTICLOSS:
          case Type::SOFTPLUS:
          case Type::SOFTRELU:
          case Type::LOGISTICFUNCTION:
          case Type::GAMMA:
          case Type::MIDVALUES:
          case Type::LINEAR:
          case Type::INVERT:
          case Type::LOGODDS:
          case Type::LOG:
          case Type::LOG1P:
          case Type::CEIL:
          case Type::FLOOR:
          case Type::ROUND:
            RunDenseElementwiseCommand(type, command.parameters, frame);
            break;
          case Type::SOFTMAX:
          case Type::COMPLEMENT:
          case Type::ROWMEANSUBTRACT:
          case Type::ROWVARIANCENORMALIZEMEANSUBTRACT:
          case Type::PNORMROWNORMALIZE:
          case Type::SCALARNORMALIZE:
          case Type::SIMPLEXROWPROJ:
          case Type::SWARPCLIP:
          case Type::GRAVITY:
            RunDenseRowwiseCommand(type, command.parameters, frame);
            break;
          case Type::RANDMAT:
          case Type::IRANDMAT:
          case Type::NRANDMAT:
          case Type::RANDPROJ:
          case Type::LANDMARKSKETCH:
            RunDenseRandomCommand(type, command.parameters, frame);
            break;
          case Type::ROWSUBSET:
          case Type::SUBMATRIXSET:
          case Type::ROWDUPATEND:
          case Type::ZBLOCK:
          case Type::ZCBLOCK:
          case Type::ZABLOCK:
          case Type::SAVE:
          case Type::PRINT:
          case Type::LOAD:
            RunDenseFileCommand(type, command.parameters, frame);
            break;
          case Type::GRAM:
          case Type::CORRCOEFF:
          case Type::COSSIM:
          case Type::RBFKERNEL:
          case Type::STUDENTTKERNEL:
          case Type::EUCLIDEAN:
          case Type::SIMEUCLIDEAN:
          case Type::MAHALANOBIS:
          case Type::SIMMAHALANOBIS:
          case Type::PNORMDISTANCE:
          case Type::SYMMETRIZE:
          case Type::DIFFUSION:
          case Type::KNN:
          case Type::PNN:
          case Type::SPARSIFY:
            RunDenseSimilarityCommand(type, command.parameters, frame);
            break;
          default:
            throw std::runtime_error(DRIVER_MESSAGE(
                "Invalid floating point matrix transformation specification '%s' detected, code = %d.",
                "INVALID", command.type));
        }
      } catch (const InsufficientMemoryError& e) {
        // A large allocation of the command's, refused or failed, named by the command.
        throw e.NamingStep(MatrixTransformationTypeName(type));
      } catch (const std::bad_alloc&) {
        // Any other allocation of the command: its size is not known here, the command's input is.
        throw InsufficientMemoryError(MatrixTransformationTypeName(type),
                                      MatrixText(rows_before, cols_before, sizeof(T)), 0,
                                      MemoryTheProcessMayUse(), true);
      } catch (const std::overflow_error&) {
        // A kernel whose true result lies outside T at the data's scale says what overflowed; the
        // command that asked for it is named here.
        std::throw_with_nested(std::overflow_error(
            DRIVER_MESSAGE("%s transformation result overflows %s at this scale.",
                           MatrixTransformationTypeName(type), power_of_two_scaling::TypeName<T>())));
      } catch (const std::underflow_error&) {
        std::throw_with_nested(std::underflow_error(
            DRIVER_MESSAGE("%s transformation result underflows %s at this scale.",
                           MatrixTransformationTypeName(type), power_of_two_scaling::TypeName<T>())));
      }
    }
    // A deferred state completed now rewrites the matrix after the last command.
    if (summary != nullptr && (frame.lazy_transpose || frame.lazy_mirror)) summary->Reset();
    frame.HandBack();
  }
  logger->debug("End dense matrix transform.");
}

template void TransformMatrixAccordingToSpecInPlace<float>(const MatrixTransformationSpec&,
                                                           RowMajorMatrix<float>*, std::mt19937*);
template void TransformMatrixAccordingToSpecInPlace<double>(const MatrixTransformationSpec&,
                                                            RowMajorMatrix<double>*, std::mt19937*);
template void TransformMatrixAccordingToSpecInPlace<float>(const MatrixTransformationSpec&,
                                                           RowMajorMatrix<float>*, std::mt19937*,
                                                           FacilityLocationMatrixSummary<float>*);
template void TransformMatrixAccordingToSpecInPlace<double>(const MatrixTransformationSpec&,
                                                            RowMajorMatrix<double>*, std::mt19937*,
                                                            FacilityLocationMatrixSummary<double>*);
template class transformation_drivers_internal::DenseFrame<float>;
template class transformation_drivers_internal::DenseFrame<double>;

}  // namespace tarnella
