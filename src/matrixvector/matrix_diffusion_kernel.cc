#include "matrixvector/matrix_diffusion_kernel.h"

#include <Eigen/LU>

#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {

template <typename T>
void ApplyDiffusionKernelInPlace(RowMajorMatrix<T>& A, double decay) {
  if (A.rows() != A.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid parameters, %ldx%ld matrix but it must be square.",
                                               static_cast<long>(A.rows()), static_cast<long>(A.cols())));
  }
  if (A.rows() == 0) return;
  // The shifted Laplacian is built in its own matrix, so that A is untouched until the inverse is
  // known to be usable. Diagonal entry i is ((-A_ii) + decay) + r_i, each sum rounded to T.
  const Eigen::Matrix<T, Eigen::Dynamic, 1> row_sums = A.rowwise().sum();
  RowMajorMatrix<T> laplacian = -A;
  laplacian.diagonal().array() += static_cast<T>(decay);
  laplacian.diagonal() += row_sums;
  RowMajorMatrix<T> kernel = Eigen::PartialPivLU<RowMajorMatrix<T>>(laplacian).inverse();
  if (!kernel.allFinite()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Diffusion kernel matrix is singular for decay = %g.", decay));
  }
  A.swap(kernel);
}

template void ApplyDiffusionKernelInPlace<float>(RowMajorMatrix<float>&, double);
template void ApplyDiffusionKernelInPlace<double>(RowMajorMatrix<double>&, double);

}  // namespace tarnella::matrixinplacetransformations
