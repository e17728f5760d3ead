// Nearest-neighbour sparsification of similarity matrices: every row keeps its k largest entries
// (KNN) or its largest entries until they carry a proportion of the row's sum (PNN), and the rest
// become zero. The dense forms may then resymmetrise a square matrix; the sparse KNN drops the zeroed
// entries from its storage. All parameter checks, and the refusal of NaN, come before any entry
// changes; the rows are shared among threads that are joined before the call returns.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_NEAREST_NEIGHBORS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_NEAREST_NEIGHBORS_H

#include <cstddef>
#include <functional>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_enums.h"

namespace tarnella::matrixinplacetransformations {

// Keeps the k largest entries of every row (ties at the k-th value go to the highest columns) and
// zeroes the others, then resymmetrises a square matrix by `form`. A non-square matrix needs
// RESYMMETRIZE_NONE; 1 <= k <= cols. With k = cols no row changes.
template <typename T>
void MatrixKNNInPlace(RowMajorMatrix<T>& M, int k, ReSymmetrizationForm form);

// The same selection over the stored entries of each row (unstored entries take no part), followed
// by the removal of every stored zero; S comes back compressed. Only RESYMMETRIZE_NONE is accepted.
// With k = cols, S is left exactly as it was.
template <typename T>
void MatrixKNNInPlace(RowMajorSparseMatrix<T>& S, int k, ReSymmetrizationForm form);

// Sparsifies rows [begin, end) in blocks of `block` rows, each block on its own thread (the first on
// the caller's). Checks nothing: 1 <= k < cols, no NaN, and a compressed S are the caller's duty.
template <typename T>
void KNNRowRangeWorker(RowMajorMatrix<T>* M, int k, std::size_t begin, std::size_t end, std::size_t block);
template <typename T>
void KNNRowRangeWorker(RowMajorSparseMatrix<T>* S, int k, std::size_t begin, std::size_t end,
                       std::size_t block);

// The selection of MatrixKNNInPlace (RESYMMETRIZE_NONE) on the rows x cols entries at `band`, rows
// [first_row, first_row + rows) of a larger matrix, without writing them: each row's kept entries
// that are not exactly 0 (its compressed sparse row) go to each_row(row in the band, their columns,
// their values, their count), on the calling thread, while the row is in cache, so that a matrix
// formed band by band gets the whole matrix's sparse rows. A NaN is refused as the whole matrix's
// check would refuse it (its row counted from the larger matrix's first). 1 <= k <= cols is the
// caller's duty; with k = cols every row is kept as it is, unchecked.
template <typename T>
void KNNOfRowBand(const T* band, Eigen::Index rows, Eigen::Index cols, Eigen::Index first_row, int k,
                  const std::function<void(Eigen::Index row, const int* columns, const T* values,
                                           std::size_t count)>& each_row);

// Keeps, in every row, the largest entries (of equal values, the lowest column first) until their
// running sum exceeds p times the row sum; zeroes the others; then resymmetrises a square matrix.
// p = 1 changes nothing; p = 0 is KNN with k = 1.
template <typename T>
void MatrixPNNInPlace(RowMajorMatrix<T>& M, double p, ReSymmetrizationForm form);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_NEAREST_NEIGHBORS_H
