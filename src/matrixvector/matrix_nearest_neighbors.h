// Nearest-neighbour sparsification of similarity matrices: every row keeps its k largest entries
// (KNN) or its largest entries until they carry a proportion of the row's sum (PNN), and the rest
// become zero. The dense forms may then resymmetrise a square matrix; the sparse KNN drops the zeroed
// entries from its storage. All parameter checks, and the refusal of NaN, come before any entry
// changes; the rows are shared among threads that are joined before the call returns.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_NEAREST_NEIGHBORS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_NEAREST_NEIGHBORS_H

#include <cstddef>
#include <functional>
#include <vector>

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

// The selection of MatrixKNNInPlace (RESYMMETRIZE_NONE) on some rows of a larger matrix whose entries
// come a run of columns at a time, in column order, so that a matrix formed block by block is selected
// while each block is in cache; each row is read once. Start names the rows; Read gives the next
// columns of all of them; Finish hands on each row's kept entries that are not exactly 0 (its
// compressed sparse row) or refuses a NaN as the whole matrix's check would. One object serves one
// thread and keeps its working sets from one Start to the next. 1 <= k <= cols is the caller's duty;
// with k = cols every row is kept as it is, unchecked.
template <typename T>
class KNNOfRowsByColumns {
 public:
  // The state of one row: the entries that may be among its kept ones, and its first NaN.
  struct Row;
  using EachRow =
      std::function<void(Eigen::Index row, const int* columns, const T* values, std::size_t count)>;

  KNNOfRowsByColumns(Eigen::Index cols, int k);
  ~KNNOfRowsByColumns();
  KNNOfRowsByColumns(KNNOfRowsByColumns&&) noexcept;
  KNNOfRowsByColumns& operator=(KNNOfRowsByColumns&&) noexcept;

  // Rows [first_row, first_row + rows) of the larger matrix, none of their columns read yet.
  void Start(Eigen::Index first_row, Eigen::Index rows);
  // Columns [first_col, first_col + width) of the started rows: the rows x width entries at `block`,
  // rows `stride` apart; first_col is where the previous Read ended (0 after Start).
  void Read(const T* block, Eigen::Index stride, Eigen::Index first_col, Eigen::Index width);
  // After the rows' last column: each row's kept entries go to each_row(row among the started ones,
  // ...) in row order, or, when a started row holds NaN, the first NaN in row order is refused (its
  // row counted from the larger matrix's first) and no row is handed on.
  void Finish(const EachRow& each_row);

 private:
  Eigen::Index cols_;
  std::size_t k_;
  Eigen::Index first_row_ = 0;
  Eigen::Index rows_ = 0;
  std::vector<Row> state_;
};

// The selection of MatrixKNNInPlace (RESYMMETRIZE_NONE) on the rows x cols entries at `band`, rows
// [first_row, first_row + rows) of a larger matrix, without writing them: each row's kept entries
// that are not exactly 0 (its compressed sparse row) go to each_row(row in the band, their columns,
// their values, their count), on the calling thread, a row at a time, so that a matrix formed band
// by band gets the whole matrix's sparse rows. A NaN is refused as the whole matrix's check would
// refuse it (its row counted from the larger matrix's first), once the rows before it are handed on.
// 1 <= k <= cols is the caller's duty; with k = cols every row is kept as it is, unchecked.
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
