// The k nearest neighbours of every item by cosine similarity, as a compressed sparse matrix formed
// straight from the cosine's product pass: the cosines come in bands of whole product row tiles, each
// formed and selected by one of the library's threads, each product block selected while it is in
// cache, each row keeping its k largest entries and then its non-zero ones, so memory holds a block
// and its rows' candidates a thread and the result, never the n x n cosine. The matrix is bit for bit
// what the dense driver's KNN(COSSIM(...)) followed by SparseFormOfDense gives, at every thread count.
#ifndef TARNELLA_MATRIXVECTOR_SPARSE_COSINE_NEIGHBORS_H
#define TARNELLA_MATRIXVECTOR_SPARSE_COSINE_NEIGHBORS_H

#include <optional>

#include "matrixvector/eigen_types.h"

namespace tarnella {

class MatrixTransformationSpec;

// A transformation that is a KNN without resymmetrization of a COSSIM of the input, with or without
// a TRANSPOSE inside the cosine and one outside the KNN.
struct CosineNeighborsForm {
  bool items_are_rows = false;  // a TRANSPOSE inside: the cosine pairs the input's rows
  int k = 1;
  bool transposed = false;  // a TRANSPOSE outside: the result is the transpose of the selection
};

// The form of `spec` when its commands are exactly [TRANSPOSE] COSSIM KNN [TRANSPOSE] (as the text
// TRANSPOSE(KNN(kvalue=k,COSSIM(TRANSPOSE()))) gives them) with resymmetrize none; nothing otherwise,
// also when the KNN's parameters would be refused.
std::optional<CosineNeighborsForm> MatchCosineNeighbors(const MatrixTransformationSpec& spec);

// Whether SparseCosineNeighbors takes X: not empty, every entry finite, 1 <= k <= the item count,
// and no more entries than 32-bit indices reach. For any other X the dense road gives the errors.
template <typename T>
bool CosineNeighborsTake(const RowMajorMatrix<T>& X, const CosineNeighborsForm& form);

// The sparse form of the k nearest neighbours of X's items (CosineNeighborsTake must hold). Bands
// are `band_rows` high rounded up to whole product row tiles; 0 picks at most about 4M entries a band
// and at least as many bands as the library's threads. The matrix is the same whatever the band's height and the threads.
template <typename T>
RowMajorSparseMatrix<T> SparseCosineNeighbors(const RowMajorMatrix<T>& X, const CosineNeighborsForm& form,
                                              Eigen::Index band_rows = 0);

// SparseCosineNeighbors with the dense driver's log lines and progress phases for `spec`, whose form
// `form` is.
template <typename T>
RowMajorSparseMatrix<T> TransformToSparseCosineNeighbors(const MatrixTransformationSpec& spec,
                                                         const CosineNeighborsForm& form,
                                                         const RowMajorMatrix<T>& X);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_SPARSE_COSINE_NEIGHBORS_H
