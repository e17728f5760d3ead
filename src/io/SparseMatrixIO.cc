/*
 * Builds row-major sparse matrices from coordinate lists and routes sparse matrix files to the
 * reader or writer of their format. The builders check sizes and positions before they allocate,
 * because Eigen would take bad indices unchecked, and they add up values given for the same
 * position. The file functions choose the format by extension or by which argument was given. The
 * CSV reader in turn builds its result with MapBinaryToSparseMatrixTriplet, so a change to that
 * builder also changes what is read from files.
 */
#include "io/SparseMatrixIO.h"

#include <Eigen/Core>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "io/FileWaysOn.h"
#include "io/SparseCSVFileIOSupport.h"
#include "io/SparseNumpyFileIOSupport.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// Only the last suffix counts, with its dot: "m.csv.gz" gives ".gz", and a name without a suffix
// gives an empty string.
std::string FileExtension(const char* filename) {
  return std::filesystem::path(filename).extension().string();
}

// The builders' callers are library users: a bad size or index would otherwise corrupt memory
// inside the numerical library, so it is refused with the position that was wrong.
void CheckShape(const char* function, int rows, int cols) {
  if (rows < 0 || cols < 0) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Sparse matrix size (rows,cols)=(%d,%d) must not be negative.", rows, cols));
  }
}

// Indices are zero-based, so with 3 rows the legal ones are 0 to 2. The number i is the entry's
// position in the list that the calling function checks.
void CheckEntry(const char* function, std::size_t i, int row, int col, int rows, int cols) {
  if (row < 0 || row >= rows || col < 0 || col >= cols) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Entry %zu at (row,col)=(%d,%d) lies outside the sparse matrix of size (rows,cols)=(%d,%d).", i, row,
        col, rows, cols));
  }
}

// Must run before any loop that indexes all three lists by the length of values, or a shorter list
// would be read past its end.
void CheckSameLengths(const char* function, std::size_t row_indices, std::size_t col_indices,
                      std::size_t values) {
  if (row_indices != col_indices || row_indices != values) {
    throw std::runtime_error(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Triplets to construct the sparse matrix are of different sizes."));
  }
}

// A rows x cols matrix without entries; a failed allocation is reported as `function`'s.
template <typename T>
RowMajorSparseMatrix<T> EmptySparseMatrix(const char* function, int rows, int cols) {
  // Even a matrix without entries needs an array of row starts that grows with rows, so the resize
  // can fail. The original exception stays nested inside the new one.
  RowMajorSparseMatrix<T> m;
  try {
    m.resize(rows, cols);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Unable to allocate sparse matrix of size (rows,cols)=(%d,%d).", rows, cols)));
  }
  return m;
}

template <typename T>
bool IsZero(T value) {
  return value == T(0);  // +0 and -0 are zero, NaN is not
}

}  // namespace

// Zeros in the list become stored entries, unlike in the two builders below; the CSV reader relies
// on this to keep a cell holding 0. Values 2 and 3 at the same position give one entry of 5.
template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrixTriplet(int rows, int cols,
                                                       const std::vector<Triplet<T>>& triplets) {
  CheckShape(__func__, rows, cols);
  for (std::size_t i = 0; i < triplets.size(); ++i) {
    CheckEntry(__func__, i, triplets[i].row(), triplets[i].col(), rows, cols);
  }
  RowMajorSparseMatrix<T> m = EmptySparseMatrix<T>(__func__, rows, cols);
  // The default duplicate rule adds repeated positions in list order.
  m.setFromTriplets(triplets.begin(), triplets.end());
  return m;
}

template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrix(int rows, int cols, const std::vector<int>& row_indices,
                                                const std::vector<int>& col_indices,
                                                const std::vector<T>& values) {
  CheckSameLengths(__func__, row_indices.size(), col_indices.size(), values.size());
  CheckShape(__func__, rows, cols);
  // The triplet builder checks again, but this pass reports the caller's own positions. Dropping
  // zeros shifts them: for values {0, 4} a bad second index is entry 1 here and would be entry 0
  // there.
  for (std::size_t i = 0; i < values.size(); ++i)
    CheckEntry(__func__, i, row_indices[i], col_indices[i], rows, cols);
  std::vector<Triplet<T>> triplets;
  triplets.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Only zeros in the input are left out. Values 2 and -2 at one position still leave a stored
    // entry of 0.
    if (!IsZero(values[i])) triplets.emplace_back(row_indices[i], col_indices[i], values[i]);
  }
  return MapBinaryToSparseMatrixTriplet(rows, cols, triplets);
}

// Inserts straight into the matrix and so avoids the triplet list that MapBinaryToSparseMatrix
// fills as a second copy. The value of entries_per_row affects memory and speed, not the result: a
// row that outgrows its reserve is given more room by Eigen.
template <typename T>
RowMajorSparseMatrix<T> MapBinaryToSparseMatrixMemoryEfficient(int rows, int cols,
                                                               const std::vector<int>& row_indices,
                                                               const std::vector<int>& col_indices,
                                                               const std::vector<T>& values,
                                                               int entries_per_row) {
  CheckSameLengths(__func__, row_indices.size(), col_indices.size(), values.size());
  CheckShape(__func__, rows, cols);
  if (entries_per_row < 0) {
    throw std::invalid_argument(SOURCE_MESSAGE("Entries per row %d must not be negative.", entries_per_row));
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    CheckEntry(__func__, i, row_indices[i], col_indices[i], rows, cols);
  RowMajorSparseMatrix<T> m = EmptySparseMatrix<T>(__func__, rows, cols);
  // Gives each row its own free slots, which leaves the matrix uncompressed: 3 rows with 2 entries
  // each reserve 6 slots. Insertions then need not move the other rows while their row has room.
  m.reserve(Eigen::VectorXi::Constant(rows, entries_per_row));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // coeffRef inserts a missing position (keeping the row ordered by column) and adds into an
    // existing one, so repeated positions are summed as the triplet builders sum them.
    if (!IsZero(values[i])) m.coeffRef(row_indices[i], col_indices[i]) += values[i];
  }
  // Removes the slots that were reserved but not used and returns the matrix to compressed form.
  m.makeCompressed();
  return m;
}

// The extension is tested before any file is opened, so a refused name touches nothing on disk.
// Only all-lower and all-upper case match; ".Csv" is refused.
template <typename T>
void WriteSparseMatrixToFile(const std::string& filename, const RowMajorSparseMatrix<T>& m,
                             const std::vector<std::string>& field_names) {
  const std::string extension = FileExtension(filename.c_str());
  if (extension == ".csv" || extension == ".CSV") {
    WriteSparseMatrixToCSVFile(filename, m, field_names);
    return;
  }
  throw std::runtime_error(SOURCE_MESSAGE(
      "Current version can not write sparse matrices to anything but .csv files, but given file name '%s'.",
      filename.c_str()));
}

template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromFile(const char* filename) {
  // Must come first, as a path cannot be built from a null pointer.
  if (filename == nullptr) throw std::invalid_argument(SOURCE_MESSAGE("Must specify a file to read from."));
  const std::string extension = FileExtension(filename);
  // The readers' errors pass as they are, with what to do about the file as their last cause.
  try {
    // CSV files are read here as having no header, so their first line is already row 0.
    if (extension == ".csv" || extension == ".CSV")
      return ReadSparseMatrixFromCSVFile<T>(std::string(filename), false);
    if (extension == ".npz" || extension == ".NPZ")
      return ReadSparseMatrixFromScipyNPZFile<T>(std::string(filename));
  } catch (...) {
    RethrowWithTheWayOnOfAMatrixFile(filename, true);
  }
  // Reached only when neither extension matched. It stands outside the try block, so this error is
  // thrown without the added advice.
  throw std::invalid_argument(SOURCE_MESSAGE(
      "Sparse matrix files must be either a .npz or .csv file type but was given '%s'.", filename));
}

// The argument used decides the format and the extension is not looked at: a file "m.txt" passed
// as csv_name is read as CSV.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromFile(const char* csv_name, const char* npz_name) {
  // The two tests are equal when both names are given or both are missing, and either case is
  // refused.
  if ((csv_name == nullptr) == (npz_name == nullptr)) {
    // Null names are replaced by empty text, because %s must not be given a null pointer.
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must specify one and only one type of matrix to produce with arguments given: (%s) and (%s).",
        csv_name ? csv_name : "", npz_name ? npz_name : ""));
  }
  const char* name = csv_name ? csv_name : npz_name;
  try {
    if (csv_name) return ReadSparseMatrixFromCSVFile<T>(std::string(csv_name), false);
    return ReadSparseMatrixFromScipyNPZFile<T>(std::string(npz_name));
  } catch (...) {
    // The handler returns no value, so this call must always leave by throwing.
    RethrowWithTheWayOnOfAMatrixFile(name, true, SOURCE_MESSAGE("Problems opening file '%s'.", name));
  }
}

#define TARNELLA_INSTANTIATE_SPARSE_MATRIX_IO(T)                                                      \
  template RowMajorSparseMatrix<T> MapBinaryToSparseMatrixTriplet<T>(int, int,                        \
                                                                     const std::vector<Triplet<T>>&); \
  template RowMajorSparseMatrix<T> MapBinaryToSparseMatrix<T>(                                        \
      int, int, const std::vector<int>&, const std::vector<int>&, const std::vector<T>&);             \
  template RowMajorSparseMatrix<T> MapBinaryToSparseMatrixMemoryEfficient<T>(                         \
      int, int, const std::vector<int>&, const std::vector<int>&, const std::vector<T>&, int);        \
  template void WriteSparseMatrixToFile<T>(const std::string&, const RowMajorSparseMatrix<T>&,        \
                                           const std::vector<std::string>&);                          \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromFile<T>(const char*);                          \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromFile<T>(const char*, const char*);

// ReadSparseMatrixFromFile cannot deduce its element type from its arguments, so callers name it,
// and it must be one of these three.
TARNELLA_INSTANTIATE_SPARSE_MATRIX_IO(int)
TARNELLA_INSTANTIATE_SPARSE_MATRIX_IO(float)
TARNELLA_INSTANTIATE_SPARSE_MATRIX_IO(double)

#undef TARNELLA_INSTANTIATE_SPARSE_MATRIX_IO

}  // namespace tarnella::matrixio
