// Dense matrices as comma-separated text: the conversion of one cell, the readers (counting and
// given-size) with their row/column counters, and the writer. A file holds one matrix row per line,
// cells separated by commas; the writer separates cells by ", " and the readers accept both.
#ifndef TARNELLA_IO_DENSECSVFILEIOSUPPORT_H
#define TARNELLA_IO_DENSECSVFILEIOSUPPORT_H

#include <Eigen/Core>

#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/DenseIOCommon.h"
#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// The layout of the writer's matrix body: cells joined by ", ", rows ended by a line feed, 6 (float)
// or 15 (double) significant digits.
const Eigen::IOFormat CSVFormat(Eigen::FullPrecision, Eigen::DontAlignCols, ", ", "\n", "", "", "", "\n",
                                ' ');

// ---- cell conversion ----

// The element type as the conversion messages name it, e.g. "an integer number (32 bits)".
template <typename T>
std::string CSVCellTypeName();
template <>
std::string CSVCellTypeName<int>();
template <>
std::string CSVCellTypeName<float>();
template <>
std::string CSVCellTypeName<double>();

// Converts a whole cell text to T (strtol base 10, strtof or strtod): leading and trailing white space
// is accepted, anything else after the number is refused. Raises std::invalid_argument ("stoi",
// "stof", "stod", each followed by what failed) when nothing converts, std::out_of_range (the same)
// on a range error, and std::runtime_error when more than the number is in the cell.
template <typename T>
T ConvertCSVCell(const std::string& cell);

// The checked conversion the readers call: (cell text, row, col, type name) -> value. It nests the
// plain conversion's error inside one that names the cell, type and position, and refuses
// infinities and NaN for float and double.
template <typename T>
using CSVCellParseFunction = std::function<T(const std::string&, int, int, const std::string&)>;

template <typename T>
CSVCellParseFunction<T> GenerateCellParseFunction();

namespace internal {
// The readers' conversion: as GenerateCellParseFunction(), and when `first_line_is_data` (no header
// line is read) a cell of row 0 that is not a number adds that a header line is not read.
template <typename T>
CSVCellParseFunction<T> GenerateCellParseFunction(bool first_line_is_data);

// The counting reader of a file: a regular file of `check_first_from_bytes` bytes or more is first
// scanned for its lines (a search for line feeds, a small part of the read), and the matrix they can
// make at most is refused before any value is kept when the process cannot hold it; then the file is
// read as any other, with the same values and texts. ReadMatrixFromCSVFile(filename, ...) scans first
// from kMemoryCheckedFromBytes.
template <typename T>
RowMajorMatrix<T> ReadCountedCSVFile(const std::string& filename, std::vector<std::string>* field_names,
                                     bool has_header, unsigned long long check_first_from_bytes);
}  // namespace internal

// ---- readers ----

// A view of rows x cols elements over a plain buffer with element (i, j) at
// data[i * outer + j * inner]: rows ld apart, or with column_major set, columns ld apart.
template <typename T>
class StridedMatrixView
    : public Eigen::Map<RowMajorMatrix<T>, Eigen::Unaligned, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>> {
 public:
  using Base = Eigen::Map<RowMajorMatrix<T>, Eigen::Unaligned, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
  StridedMatrixView(int rows, int cols, int ld, bool column_major, T* data)
      : Base(data, rows, cols,
             column_major ? Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(1, ld)
                          : Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(ld, 1)) {}
};

// Counting reader: the column count comes from the first line with cells (the field-name line when
// has_header is set), the row count from the number of data lines; every data line must hold that
// many cells. Any failure while reading is nested inside "Unable to correctly read in CSV file.".
// Field names are appended to *field_names.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, std::vector<std::string>* field_names,
                                        bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, std::vector<std::string>* field_names,
                                        bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, bool has_header);

// Given-size reader: the stream must hold exactly rows data lines of exactly cols cells each.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, int rows, int cols,
                                        std::vector<std::string>* field_names, bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, int rows, int cols, bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, int rows, int cols,
                                        std::vector<std::string>* field_names, bool has_header);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, int rows, int cols, bool has_header);

// Counts lines (less the field-name line) and the cells of the first line with cells, without
// converting anything; the first form also requires every later line to hold that many cells.
std::pair<int, int> ReadRowsColsFromCSVFile(std::istream& in, bool has_header);
std::pair<int, int> ReadRowsColsFromCSVFile(const std::string& filename, bool has_header);
std::pair<int, int> ReadRowsColsFromCSVFileNoColumnConsistencyCheck(std::istream& in, bool has_header);
std::pair<int, int> ReadRowsColsFromCSVFileNoColumnConsistencyCheck(const std::string& filename,
                                                                    bool has_header);

// ---- rows of one process ----

// What one process of a run across processes holds of a float CSV file: the rows it keeps, read in
// one pass over the file as the counting reader reads it (no field-name line), so that no process
// ever holds the whole text or matrix. Every line's cells are counted, but only the kept rows' cells
// are converted. A fault does not raise at once: it is kept with the line where it was met, so that
// the processes can agree on the first fault in the file (see ReadCSVMatrixRows).
struct CSVRowsOfProcess {
  RowMajorMatrix<float> matrix;  // the kept rows in file order, then the spare rows, zero
  std::vector<int> rows;         // the number of each kept row in the file
  int total_rows = 0;            // data lines of the file (valid without a fault)
  int cols = 0;
  internal::NarrowingLoss loss;  // of the kept rows' values, for the counting reader's warning
  // The fault, nested as the counting reader nests it, and the line (from 0) it was met at.
  std::exception_ptr fault;
  int fault_line = -1;
};

// Reads the rows r of `filename` for which keep(r) holds, with `spare_rows` rows of zeros after
// them. A fault at a line the process does not keep is one of the text (a line without the column
// count, a NUL byte, an unreadable file), met at that line by every process; a fault at a kept line
// may be a cell that converts to no float, met by that process alone. So the first fault of the
// file, as the counting reader reports it, is the one of the process that keeps the smallest
// fault_line met by any process. A file that cannot be opened raises at once, with the counting
// reader's message: that is a fault of one host, not of the text.
CSVRowsOfProcess ReadCSVMatrixRows(const std::string& filename, const std::function<bool(int)>& keep,
                                   Eigen::Index spare_rows = 0);

// ---- writer ----

// Writes an optional line of field names (joined by ",", one per column) and then the matrix, one
// line per row. The stream form sets only the precision and puts it back.
template <typename T>
void WriteMatrixToCSVFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                          const std::vector<std::string>& field_names);
template <typename T>
void WriteMatrixToCSVFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                          const std::vector<std::string>& field_names);

// The same with the element type taken from the argument, for any dense matrix expression.
template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToCSVFile(std::ostream& out, const Eigen::MatrixBase<Derived>& m,
                          const std::vector<std::string>& field_names) {
  WriteMatrixToCSVFile<typename Derived::Scalar>(out, m, field_names);
}
template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToCSVFile(const std::string& filename, const Eigen::MatrixBase<Derived>& m,
                          const std::vector<std::string>& field_names) {
  WriteMatrixToCSVFile<typename Derived::Scalar>(filename, m, field_names);
}

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSECSVFILEIOSUPPORT_H
