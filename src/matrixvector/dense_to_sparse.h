// The compressed sparse form of a dense matrix, for the components that take a dense file and work
// on its non-zero entries.
#ifndef TARNELLA_MATRIXVECTOR_DENSE_TO_SPARSE_H
#define TARNELLA_MATRIXVECTOR_DENSE_TO_SPARSE_H

#include "matrixvector/eigen_types.h"

namespace tarnella {

// The entries of `dense` that are not exactly zero (NaN is not equal to 0, so it is stored), in
// compressed rows with ascending columns and no spare room. Counted, then written, in row tiles on the
// library's threads: the storage is written once, and is the same whatever the threads. A matrix with
// more stored entries than 32-bit indices reach is refused (std::length_error).
template <typename T>
RowMajorSparseMatrix<T> SparseFormOfDense(const RowMajorMatrix<T>& dense);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_DENSE_TO_SPARSE_H
