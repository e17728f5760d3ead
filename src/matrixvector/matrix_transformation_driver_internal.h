// Pieces shared by the units of the transformation drivers: the dense driver's working state (the
// frame that every dense command runs in), the command families' entry points, the checks that several
// commands share and the C library draw of the random matrices. Only the drivers include it.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVER_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVER_INTERNAL_H

#include <spdlog/logger.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_language.h"
#include "utils/error_messages.h"

// Every driver error names the public entry point, whichever handler raises it.
#define DRIVER_MESSAGE(...) \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "TransformMatrixAccordingToSpecInPlace", __LINE__, __VA_ARGS__)
#define DRIVER_MESSAGE_FROM_STRING(message)                                                                 \
  ::tarnella::MakeSourceMessageFromString(__FILE_NAME__, "TransformMatrixAccordingToSpecInPlace", __LINE__, \
                                          (message))

namespace tarnella {
template <class T>
class FacilityLocationMatrixSummary;
}  // namespace tarnella

namespace tarnella::transformation_drivers_internal {

using Slots = std::vector<std::any>;

// The parameter's name in the drivers' messages.
inline const char* Name(TransformationParameter parameter) { return TransformationParameterName(parameter); }

// Sets the entries of M, as a column of entries `a`, to the array expression `expression(a)`, in the
// library's element tiles on its threads: the bits of `M.array() = expression(M.array())` (see
// RunPassInElementTiles).
template <typename T, typename Expression>
void MapEntriesInTiles(RowMajorMatrix<T>& M, const Expression& expression) {
  RunPassInElementTiles(M.data(), static_cast<std::size_t>(M.size()),
                        [&expression](T* first, std::ptrdiff_t n) {
                          Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>> entries(first, n);
                          entries = expression(entries);
                        });
}

// The working state of one dense driver call. The current matrix starts as the caller's; a command
// that builds a new matrix installs it, and the current and spare matrices trade places, so no
// result is ever copied. While `lazy_transpose` is set the logical matrix is the transpose of what is
// stored; while `lazy_mirror` is set only the diagonal and the strict lower triangle hold the
// (symmetric) logical value. The hand-back completes both before the caller sees the matrix.
template <typename T>
class DenseFrame {
 public:
  DenseFrame(RowMajorMatrix<T>* caller, std::mt19937& engine, std::shared_ptr<spdlog::logger> logger)
      : caller_(caller), current_(caller), spare_(&owned_), engine_(engine), logger_(std::move(logger)) {}

  RowMajorMatrix<T>& Current() { return *current_; }
  std::mt19937& Engine() { return engine_; }
  spdlog::logger& Logger() { return *logger_; }
  const std::shared_ptr<spdlog::logger>& LoggerHandle() const { return logger_; }

  // The logical row and column counts.
  Eigen::Index LogicalRows() const { return lazy_transpose ? current_->cols() : current_->rows(); }
  Eigen::Index LogicalCols() const { return lazy_transpose ? current_->rows() : current_->cols(); }

  // Fills the strict upper triangle from the lower one when a mirroring is pending.
  void Mirror();
  // Transposes the stored matrix when a transposition is pending.
  void MakeTranspositionPhysical();
  // Both, in that order: the stored matrix is then the full logical matrix.
  void Complete() {
    Mirror();
    MakeTranspositionPhysical();
  }
  // `result` becomes the current matrix; the former current matrix becomes the spare.
  void Install(RowMajorMatrix<T>&& result) {
    *spare_ = std::move(result);
    std::swap(current_, spare_);
  }
  // Completes the deferred states and leaves the result in the caller's matrix, exchanging storage
  // rather than copying; then releases the spare.
  void HandBack();

  bool lazy_transpose = false;
  bool lazy_mirror = false;
  // Set while the last command runs when the caller asked for a summary of the result (see
  // TransformMatrixAccordingToSpecInPlace): a command that writes the result whole fills it.
  FacilityLocationMatrixSummary<T>* summary = nullptr;

 private:
  RowMajorMatrix<T>* caller_;
  RowMajorMatrix<T>* current_;
  RowMajorMatrix<T>* spare_;
  RowMajorMatrix<T> owned_;
  std::mt19937& engine_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The dense command families. Each runs one command of its family inside the frame, including its
// log line and its exit; `type` is one of the family's commands.
template <typename T>
void RunDenseElementwiseCommand(MatrixTransformationType type, const Slots& slots, DenseFrame<T>& frame);
template <typename T>
void RunDenseRowwiseCommand(MatrixTransformationType type, const Slots& slots, DenseFrame<T>& frame);
template <typename T>
void RunDenseRandomCommand(MatrixTransformationType type, const Slots& slots, DenseFrame<T>& frame);
template <typename T>
void RunDenseFileCommand(MatrixTransformationType type, const Slots& slots, DenseFrame<T>& frame);
template <typename T>
void RunDenseSimilarityCommand(MatrixTransformationType type, const Slots& slots, DenseFrame<T>& frame);

// An int parameter that must not be negative: a negative count would reach a resize or a
// distribution with an empty range. Throws std::invalid_argument naming the command and the parameter.
void EnsureNonNegativeCount(MatrixTransformationType type, TransformationParameter parameter, int value);

// One draw of the C library's generator mapped to [-1, 1] in T: -1 + 2 * r / RAND_MAX.
template <typename T>
T RandSigned() {
  return T(-1) + T(2) * static_cast<T>(std::rand()) / static_cast<T>(RAND_MAX);
}

// The engine a set-driven command uses: the driver's for a seed of 0, else `own` seeded with the
// seed's integer part modulo 2^32 (every finite seed names one engine). A non-finite seed throws
// std::invalid_argument.
std::mt19937* EngineForSeed(MatrixTransformationType type, double seed, std::mt19937& driver_engine,
                            std::mt19937& own);

}  // namespace tarnella::transformation_drivers_internal

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVER_INTERNAL_H
