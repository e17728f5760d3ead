// The column-vector driver: a vector runs through the dense (or integer) driver as an n x 1 copy, so
// that a failure leaves the vector as it was.
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "matrixvector/matrix_transformation_drivers.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

// Runs the commands on an n x 1 copy and assigns the first column back only after the shape test.
// An exception from the driver or from that test therefore leaves *vector untouched, though values
// already drawn from rng stay drawn.
template <typename T>
void TransformColumnVectorAccordingToSpecInPlace(const MatrixTransformationSpec& spec,
                                                 Eigen::Matrix<T, Eigen::Dynamic, 1>* vector,
                                                 bool check_shape, std::mt19937* rng) {
  if (vector == nullptr) return;
  std::shared_ptr<spdlog::logger> logger = FetchLogger("mxfm");
  logger->debug("Real valued dense column vector transformation started.");
  // The length is kept before the commands run, because the shape test compares the result with
  // the original.
  const Eigen::Index n = vector->size();
  RowMajorMatrix<T> M = *vector;
  TransformMatrixAccordingToSpecInPlace(spec, &M, rng);
  // Without the check, a result without columns has no first column to hand back either.
  if ((check_shape && (M.rows() != n || M.cols() != 1)) || M.cols() == 0) {
    // With check_shape, n = 5 and a TRANSPOSE, the result is 1 x 5 and ends here; with n = 1 it is
    // 1 x 1 and passes, since only shapes are compared. Without check_shape a 5 x 5 result goes
    // on, and its first column becomes the vector.
    ThrowWithWayOn(
        std::invalid_argument(MakeCommandMessage(
            "Transformed centrality has shape (%ld,%ld) not mathing original centrality (%ld,%ld).",
            static_cast<long>(M.rows()), static_cast<long>(M.cols()), static_cast<long>(n), 1L)),
        "A centrality transformation must keep the n x 1 vector, one value for each item: use steps "
        "that change each value or scale them all, as '{LOG1P()}' or '{SCALARNORMALIZE(divide_by=Max)}', "
        "not TRANSPOSE, a similarity, a distance or a selection.");
  }
  *vector = M.col(0);
  logger->debug("End dense column vector transform.");
}

// The template's body is in this source file, so an element type needs an instantiation here
// before other sources can link against it.
template void TransformColumnVectorAccordingToSpecInPlace<float>(const MatrixTransformationSpec&,
                                                                 Eigen::Matrix<float, Eigen::Dynamic, 1>*,
                                                                 bool, std::mt19937*);
template void TransformColumnVectorAccordingToSpecInPlace<double>(const MatrixTransformationSpec&,
                                                                  Eigen::Matrix<double, Eigen::Dynamic, 1>*,
                                                                  bool, std::mt19937*);
template void TransformColumnVectorAccordingToSpecInPlace<int>(const MatrixTransformationSpec&,
                                                               Eigen::Matrix<int, Eigen::Dynamic, 1>*, bool,
                                                               std::mt19937*);

}  // namespace tarnella
