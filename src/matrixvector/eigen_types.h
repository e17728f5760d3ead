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

// Gives the dense matrix or vector `m` the shape rows x cols for values about to be written into it,
// as Eigen's resize does, without its hazard: Eigen's resize frees the old storage before it allocates
// the new one and keeps the freed pointer when that allocation fails, which the destructor then frees
// again. The new storage is allocated first here, so a failed allocation (std::bad_alloc) leaves `m`
// as it was; a resize that keeps the number of entries allocates nothing and keeps the storage.
template <typename Derived>
void ResizeForNewValues(Eigen::PlainObjectBase<Derived>& m, Eigen::Index rows, Eigen::Index cols) {
  if (m.rows() * m.cols() == rows * cols) {
    m.resize(rows, cols);
    return;
  }
  Derived fresh(rows, cols);
  m.derived().swap(fresh);
}

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_EIGEN_TYPES_H
