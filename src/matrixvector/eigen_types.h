// Matrix types shared across the library. Dense matrices are row-major throughout, so that a row
// is contiguous: files store rows one after another and most kernels walk one row at a time.
#ifndef TARNELLA_MATRIXVECTOR_EIGEN_TYPES_H
#define TARNELLA_MATRIXVECTOR_EIGEN_TYPES_H

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace tarnella {

template <typename T>
using RowMajorMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <typename T>
using RowMajorSparseMatrix = Eigen::SparseMatrix<T, Eigen::RowMajor, int>;  // compressed rows, 32-bit indices

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_EIGEN_TYPES_H
