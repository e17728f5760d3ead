// Sparse matrix files chosen by extension (sparse CSV grids and SciPy .npz archives), and the
// builders that turn (row, column, value) entries held in memory into a compressed sparse matrix.
#ifndef TARNELLA_IO_SPARSEMATRIXIO_H
#define TARNELLA_IO_SPARSEMATRIXIO_H

#include <Eigen/SparseCore>

#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// One stored entry (row, column, value) with signed 32-bit indices.
template <typename T>
using Triplet = Eigen::Triplet<T, int>;

// A compressed rows x cols matrix holding every triplet; entries at one position are summed in
// list order, and every triplet yields a stored entry, zeros included. Throws
// std::invalid_argument for a negative size or a triplet outside the shape.
template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrixTriplet(int rows, int cols,
                                                       const std::vector<Triplet<T>>& triplets);

// The same from three parallel arrays; zero values are dropped (NaN is kept).
template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrix(int rows, int cols, const std::vector<int>& row_indices,
                                                const std::vector<int>& col_indices,
                                                const std::vector<T>& values);

// The same without a triplet list: room for entries_per_row entries is reserved in every row and
// the non-zero entries are inserted in place; entries at one position are summed in array order.
template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrixMemoryEfficient(int rows, int cols,
                                                               const std::vector<int>& row_indices,
                                                               const std::vector<int>& col_indices,
                                                               const std::vector<T>& values,
                                                               int entries_per_row);

// Writes `m` as a sparse CSV grid; ".csv" and ".CSV" are the only accepted extensions.
template <typename T>
void WriteSparseMatrixToFile(const std::string& filename, const RowMajorSparseMatrix<T>& m,
                             const std::vector<std::string>& field_names);

// Reads a sparse CSV grid (".csv", ".CSV", first line is data) or a SciPy archive (".npz", ".NPZ").
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromFile(const char* filename);

// Reads the one name given, whatever its extension; a reader's error is nested in
// "Problems opening file '%s'.".
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromFile(const char* csv_name, const char* npz_name);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_SPARSEMATRIXIO_H
