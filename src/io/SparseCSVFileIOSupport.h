// Sparse CSV grids: one line per matrix row, one comma-separated cell per column, the value's text
// in a cell for a stored entry and an empty cell for an absent one.
#ifndef TARNELLA_IO_SPARSECSVFILEIOSUPPORT_H
#define TARNELLA_IO_SPARSECSVFILEIOSUPPORT_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "io/SparseMatrixIO.h"

namespace tarnella::matrixio {

// Writes rows lines of cols cells (after a header line when field_names is not empty; it must
// then hold cols names). The triplets must lie in the shape, sorted by row and then by column
// without repeats; others are refused with std::invalid_argument before anything is written.
// Values print as int decimals, float with 9 and double with 17 fixed decimals.
template <typename T>
void WriteSparseMatrixToCSVFile(std::ostream& out, int rows, int cols,
                                const std::vector<Triplet<T>>& triplets,
                                const std::vector<std::string>& field_names);
template <typename T>
void WriteSparseMatrixToCSVFile(const std::string& filename, int rows, int cols,
                                const std::vector<Triplet<T>>& triplets,
                                const std::vector<std::string>& field_names);

// Writes the non-zero stored entries of `m` (NaN included) in row and column order.
template <typename T>
void WriteSparseMatrixToCSVFile(std::ostream& out, const RowMajorSparseMatrix<T>& m,
                                const std::vector<std::string>& field_names);
template <typename T>
void WriteSparseMatrixToCSVFile(const std::string& filename, const RowMajorSparseMatrix<T>& m,
                                const std::vector<std::string>& field_names);

// Reads a grid: an empty cell is an absent entry, any other cell a stored entry (a 0 included).
// With has_header the first line's cells are appended to field_names.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(std::istream& in, std::vector<std::string>& field_names,
                                                    bool has_header);
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(std::istream& in, bool has_header);
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(const std::string& filename,
                                                    std::vector<std::string>& field_names, bool has_header);
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(const std::string& filename, bool has_header);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_SPARSECSVFILEIOSUPPORT_H
