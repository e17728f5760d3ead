/*
 * Builds compressed rows from a row-major dense matrix in two tiled sweeps with a serial prefix
 * sum between them. The first sweep leaves each row's count in the outer index array, the prefix
 * sum turns the counts into row boundaries and sizes the storage, and the second sweep copies the
 * entries between those boundaries. Both sweeps must apply the same test against zero, because the
 * second writes without checking where its row ends.
 */
#include "matrixvector/dense_to_sparse.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "matrixvector/chained_range_tasks.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"

namespace tarnella {

template <typename T>
RowMajorSparseMatrix<T> SparseFormOfDense(const RowMajorMatrix<T>& dense) {
  const Eigen::Index rows = dense.rows();
  const Eigen::Index cols = dense.cols();
  RowMajorSparseMatrix<T> sparse(rows, cols);  // compressed, every row empty
  // Returning here for zero columns also keeps the tile height below from dividing by zero.
  if (rows == 0 || cols == 0) return sparse;
  // Tiles of about kElementTile entries; a row costs a comparison an entry, twice.
  const std::size_t tile_rows = std::max<std::size_t>(1, kElementTile / static_cast<std::size_t>(cols));
  const double work_per_row = 2.0 * static_cast<double>(cols);
  const T* data = dense.data();
  int* starts = sparse.outerIndexPtr();  // rows + 1 entries
  // Each row's count goes where its end will be; the prefix sum then turns counts into ends.
  ForEachRowTile(static_cast<std::size_t>(rows), tile_rows, work_per_row,
                 [data, cols, starts](std::size_t, std::size_t begin, std::size_t end) {
                   for (std::size_t i = begin; i < end; ++i) {
                     const T* row = data + static_cast<Eigen::Index>(i) * cols;
                     int count = 0;
                     // Negative zero compares equal to zero, so it is dropped like any other zero.
                     for (Eigen::Index j = 0; j < cols; ++j) count += row[j] != T(0) ? 1 : 0;
                     // Row i writes only slot i + 1, so no two tiles touch the same slot, and slot
                     // 0 keeps the 0 of the empty matrix.
                     starts[i + 1] = count;
                   }
                 });
  std::int64_t total = 0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    total += starts[i + 1];
    // Checked before the narrowing below, so no boundary can wrap. Counts 2, 0, 3 give the
    // boundaries 0, 2, 2, 5: row 1 is empty and row 2 owns slots 2 to 4.
    if (total > std::numeric_limits<int>::max()) {
      throw std::length_error(SOURCE_MESSAGE(
          "The sparse form of a %ld x %ld matrix holds more than %d non-zero entries, the most "
          "its 32-bit indices reach.",
          static_cast<long>(rows), static_cast<long>(cols), std::numeric_limits<int>::max()));
    }
    starts[i + 1] = static_cast<int>(total);
  }
  // Must come before the pointers are taken, since resizing may move the arrays.
  sparse.resizeNonZeros(static_cast<Eigen::Index>(total));
  int* columns = sparse.innerIndexPtr();
  T* values = sparse.valuePtr();
  ForEachRowTile(static_cast<std::size_t>(rows), tile_rows, work_per_row,
                 [data, cols, starts, columns, values](std::size_t, std::size_t begin, std::size_t end) {
                   for (std::size_t i = begin; i < end; ++i) {
                     const T* row = data + static_cast<Eigen::Index>(i) * cols;
                     int k = starts[i];
                     for (Eigen::Index j = 0; j < cols; ++j) {
                       if (row[j] != T(0)) {
                         columns[k] = static_cast<int>(j);
                         values[k] = row[j];
                         ++k;
                       }
                     }
                   }
                 });
  return sparse;
}

template RowMajorSparseMatrix<float> SparseFormOfDense<float>(const RowMajorMatrix<float>&);
template RowMajorSparseMatrix<double> SparseFormOfDense<double>(const RowMajorMatrix<double>&);

}  // namespace tarnella
