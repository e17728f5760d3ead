/*
 * Converts sparse matrices to and from a text grid of comma-separated cells. On the way out, the
 * matrix forms collect their non-zero entries as sorted triplets, and file and stream forms alike
 * end in one triplet-to-stream writer, which fills the gaps between entries with commas and blank
 * rows. On the way in, the public forms end in ReadSparseCSV, which turns non-empty cells into
 * triplets, holds the lines to one width and hands the list to MapBinaryToSparseMatrixTriplet. The
 * writer depends on strictly increasing positions, so it checks them before its first line.
 */
#include "io/SparseCSVFileIOSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "io/CSVLineReader.h"
#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseIOCommon.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// The text of one value: int in decimal, float (widened to double) with 9 and double with 17
// fixed decimals in the classic locale. One formatter serves a whole write.
template <typename T>
class ValueText {
 public:
  // The classic locale keeps the decimal mark a point; a decimal comma would split one value into
  // two cells. The format is set once and holds for later calls, because replacing the buffer's
  // text leaves the stream's flags alone.
  ValueText() {
    stream_.imbue(std::locale::classic());
    stream_ << std::fixed << std::setprecision(std::is_same_v<T, float> ? 9 : 17);
  }
  // For 0.1f the text is 0.100000001: the float widens to double exactly and is then cut to nine
  // decimals by rounding.
  std::string operator()(T value) {
    if constexpr (std::is_same_v<T, int>) {
      return std::to_string(value);
    } else {
      // Without this reset a result would also carry the text of the values formatted before it.
      stream_.str(std::string());
      stream_ << static_cast<double>(value);
      return stream_.str();
    }
  }

 private:
  std::ostringstream stream_;
};

// The flush makes a failing device set the stream's error state before the caller looks at it.
// That state sticks and later writes then do nothing, so the writer needs one check at its end and
// not one per line.
void WriteLine(std::ostream& out, const std::string& line) {
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.put('\n');
  out.flush();
}

// The grid is only defined for entries inside the shape, sorted by row and column without
// repeats; anything else would silently give a grid that reads back as another matrix.
template <typename T>
void CheckTripletContract(int rows, int cols, const std::vector<Triplet<T>>& triplets) {
  if (rows < 0 || cols < 0) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "WriteSparseMatrixToCSVFile", __LINE__,
                          "Sparse matrix size (rows,cols)=(%d,%d) must not be negative.", rows, cols));
  }
  // With zero rows or zero columns no position is legal, so only an empty list passes there.
  for (std::size_t i = 0; i < triplets.size(); ++i) {
    const int r = triplets[i].row(), c = triplets[i].col();
    if (r < 0 || r >= rows || c < 0 || c >= cols) {
      throw std::invalid_argument(MakeSourceMessage(
          __FILE_NAME__, "WriteSparseMatrixToCSVFile", __LINE__,
          "Entry %zu at (row,col)=(%d,%d) lies outside the sparse matrix of size (rows,cols)=(%d,%d).", i, r,
          c, rows, cols));
    }
    if (i > 0) {
      const int pr = triplets[i - 1].row(), pc = triplets[i - 1].col();
      // Each entry must come strictly after the one before: (0,2) may be followed by (0,3) or
      // (1,0), but not by (0,1) or a second (0,2). Comparing neighbours is enough to order the
      // whole list.
      if (r < pr || (r == pr && c <= pc)) {
        throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, "WriteSparseMatrixToCSVFile", __LINE__,
                                                      "Entry %zu at (row,col)=(%d,%d) does not follow entry "
                                                      "(%d,%d): entries must be sorted by row, then by "
                                                      "column, without repeats.",
                                                      i, r, c, pr, pc));
      }
    }
  }
}

template <typename T>
bool IsRetained(T value) {
  return value != T(0);  // NaN is kept, +0 and -0 are dropped
}

}  // namespace

// Walks the triplets once, with the last cell written in current_row and current_col and the
// unfinished row in line. A 3x4 int matrix with 5 at (1,1) and 7 at (1,3) gives the lines ",,,",
// then ",5,,7", then ",,,".
template <typename T>
void WriteSparseMatrixToCSVFile(std::ostream& out, int rows, int cols,
                                const std::vector<Triplet<T>>& triplets,
                                const std::vector<std::string>& field_names) {
  // No names means no header line. Otherwise the count must match, since the reader takes the
  // width of the grid from the header.
  if (!field_names.empty() && field_names.size() != static_cast<std::size_t>(cols)) {
    throw std::runtime_error(SOURCE_MESSAGE("Trying to produce matrix with %d columns but %ld field names.",
                                            cols, static_cast<long>(field_names.size())));
  }
  CheckTripletContract(rows, cols, triplets);
  if (!field_names.empty()) {
    std::string header;
    for (const std::string& name : field_names) header += name + ",";
    // The list of names is not empty here, so there is a last comma to remove.
    header.pop_back();
    WriteLine(out, header);
  }
  // A row of cols cells has cols - 1 commas. The test keeps zero columns from giving a length of
  // -1, which would convert to a huge size.
  const std::string empty_row(cols > 1 ? cols - 1 : 0, ',');
  auto append_separators = [](std::string& line, long count) {
    if (count > 0) line.append(static_cast<std::size_t>(count), ',');
  };
  ValueText<T> text;
  // Starts as if row -1 had just been filled to its end. For the first entry the padding count is
  // then cols - cols - 1 = -1, which adds nothing, and the blank rows ahead of it number t.row() -
  // (-1) - 1 = t.row().
  int current_row = -1;
  int current_col = cols;
  std::string line;
  for (const Triplet<T>& t : triplets) {
    long separators;
    if (t.row() != current_row) {
      // A new row begins, so the finished one is padded to full width first. With 4 columns and
      // the last value in column 1, 4 - 1 - 1 = 2 commas follow it.
      append_separators(line, static_cast<long>(cols) - current_col - 1);
      // The line is empty only before the first entry; afterwards it holds at least one value's
      // text.
      if (!line.empty()) WriteLine(out, line);
      for (long k = static_cast<long>(t.row()) - current_row - 1; k > 0; --k) WriteLine(out, empty_row);
      line.clear();
      separators = t.col();
    } else {
      // One comma for each column moved, so going from column 1 to column 3 takes two. A repeated
      // position would give 0 and run 5 and 7 together as 57, which the contract check rules out.
      separators = static_cast<long>(t.col()) - current_col;
    }
    append_separators(line, separators);
    line += text(t.value());
    current_row = t.row();
    current_col = t.col();
  }
  // Closes the last row as the loop closes the earlier ones. Without triplets the line stays empty
  // and the loop below writes rows - (-1) - 1 = rows blank lines.
  append_separators(line, static_cast<long>(cols) - current_col - 1);
  if (!line.empty()) WriteLine(out, line);
  for (long k = static_cast<long>(rows) - current_row - 1; k > 0; --k) WriteLine(out, empty_row);
  if (out.fail()) {
    throw std::runtime_error(SOURCE_MESSAGE("Error writing matrix to csv file: %s.", std::strerror(errno)));
  }
}

// Closes the file explicitly after the stream form returns, because a close left to the destructor
// could not report its failure.
template <typename T>
void WriteSparseMatrixToCSVFile(const std::string& filename, int rows, int cols,
                                const std::vector<Triplet<T>>& triplets,
                                const std::vector<std::string>& field_names) {
  std::ofstream out(filename, std::ios::out);
  if (out.fail()) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error writing matrix to csv file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  WriteSparseMatrixToCSVFile(static_cast<std::ostream&>(out), rows, cols, triplets, field_names);
  // The last buffered bytes reach the file only now: a failure here is a lost write.
  out.close();
  if (out.fail()) {
    throw std::runtime_error(SOURCE_MESSAGE("Error writing matrix to csv file: %s.", std::strerror(errno)));
  }
}

namespace {

// Puts the entries in the order CheckTripletContract demands. A stored 0 is dropped here, so it
// prints as an empty cell and reads back as an absent entry. The sort serves rows whose inner
// indices are not in column order; a position stored twice is not merged, and the writer refuses
// it.
template <typename T>
std::vector<Triplet<T>> RetainedEntriesInOrder(const RowMajorSparseMatrix<T>& m) {
  std::vector<Triplet<T>> triplets;
  for (int r = 0; r < m.outerSize(); ++r) {
    // InnerIterator walks the counted entries of a row in both compressed and uncompressed mode.
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(m, r); it; ++it) {
      if (IsRetained(it.value())) triplets.emplace_back(r, it.col(), it.value());
    }
  }
  if (!triplets.empty()) {
    std::sort(triplets.begin(), triplets.end(), [](const Triplet<T>& a, const Triplet<T>& b) {
      return a.row() < b.row() || (a.row() == b.row() && a.col() < b.col());
    });
  }
  return triplets;
}

}  // namespace

// The shape travels with the triplets because trailing empty rows and columns cannot be told from
// the entries.
template <typename T>
void WriteSparseMatrixToCSVFile(std::ostream& out, const RowMajorSparseMatrix<T>& m,
                                const std::vector<std::string>& field_names) {
  const std::vector<Triplet<T>> triplets = RetainedEntriesInOrder(m);
  WriteSparseMatrixToCSVFile(out, static_cast<int>(m.rows()), static_cast<int>(m.cols()), triplets,
                             field_names);
}

// The entries are gathered before the file is opened, so an allocation that fails there leaves an
// existing file as it was.
template <typename T>
void WriteSparseMatrixToCSVFile(const std::string& filename, const RowMajorSparseMatrix<T>& m,
                                const std::vector<std::string>& field_names) {
  const std::vector<Triplet<T>> triplets = RetainedEntriesInOrder(m);
  WriteSparseMatrixToCSVFile(filename, static_cast<int>(m.rows()), static_cast<int>(m.cols()), triplets,
                             field_names);
}

namespace {

// The stream form and the file form in one: `filename` is null for a bare stream, and named in the
// messages of the line reader otherwise.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseCSV(std::istream& in, std::vector<std::string>& field_names,
                                      bool has_header, const std::string* filename) {
  // Errors carry the public function's name, which __func__ would not give inside this helper.
  const char* const function = "ReadSparseMatrixFromCSVFile";
  std::vector<Triplet<T>> triplets;
  const std::string type_name = CSVCellTypeName<T>();
  const auto convert = internal::GenerateCellParseFunction<T>(!has_header);
  // Counts data lines only: the row index while a line is parsed, the matrix's row count at the
  // end.
  int row = 0;
  // 0 means that the width is still open; the first line with a cell sets it.
  int expected_cells = 0;
  bool header_line = has_header;
  internal::CSVLineReader lines(in, function, internal::CSVSourceName(filename));
  const char* b;
  const char* e;
  std::string cell;
  // The file form of a float matrix notes what narrowing the text's values to float does to each
  // column, an empty cell counting as the zero it stands for, as the dense reader does.
  const bool note_loss = std::is_same_v<T, float> && filename != nullptr;
  internal::NarrowingLoss loss;
  std::vector<int> stored_in_column;
  while (lines.Next(&b, &e)) {
    int index;
    if (header_line) {
      index = internal::ForEachCell(
          b, e, [&](const char* cb, const char* ce, int) { field_names.emplace_back(cb, ce); });
    } else {
      index = internal::ForEachCell(b, e, [&](const char* cb, const char* ce, int col) {
        if (cb == ce) return;
        // strtod needs terminated text, while cb and ce only mark a range within the line.
        cell.assign(cb, ce);
        triplets.emplace_back(row, col, convert(cell, row, col, type_name));
        if constexpr (std::is_same_v<T, float>) {
          if (note_loss) {
            // The loss record and the counts widen together when a value turns up further right
            // than before: column 3 extends both to 4, the new counts starting at 0.
            if (col >= loss.cols()) {
              loss.Extend(col + 1);
              stored_in_column.resize(static_cast<size_t>(col) + 1);
            }
            // Parses the text a second time, as double, to compare the number in the file with the
            // float that was kept.
            loss.Add(col, std::strtod(cell.c_str(), nullptr), triplets.back().value());
            ++stored_in_column[static_cast<size_t>(col)];
          }
        }
      });
      ++row;
    }
    header_line = false;
    // A final comma opens one more empty cell that index leaves out: "5,," has index 2 and three
    // cells.
    int count = index + (b != e && e[-1] == ',' ? 1 : 0);
    // A one-column grid writes a row without an entry as an empty line: that is one empty cell.
    if (count == 0 && expected_cells == 1) count = 1;
    if (expected_cells == 0) {
      expected_cells = count;
    } else if (count != expected_cells) {
      throw std::runtime_error(MakeSourceMessage(
          __FILE_NAME__, function, __LINE__,
          "Stream has incorrect format at line %d. Expected %d columns, but got %d columns instead.", row,
          expected_cells, count));
    }
  }
  // The loop also ends when reading fails; without this test the rows read so far would pass for
  // the whole matrix.
  if (in.bad()) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                               "Error reading sparse matrix from csv stream: %s.",
                                               std::strerror(errno)));
  }
  // Every column index is below expected_cells, as each line was held to that width. Empty input
  // gives a 0x0 matrix, and a header alone gives zero rows with one column per name.
  RowMajorSparseMatrix<T> m = MapBinaryToSparseMatrixTriplet(row, expected_cells, triplets);
  if (note_loss) {
    // Columns on the right that never held a value have no place in the record yet.
    loss.Extend(expected_cells);
    if (static_cast<size_t>(expected_cells) > stored_in_column.size())
      stored_in_column.resize(expected_cells);
    for (size_t j = 0; j < stored_in_column.size(); ++j) {
      // Fewer stored cells than rows means that some cell was empty. One exact zero stands for
      // them all: 2 stored cells in 3 rows add a single 0.
      if (stored_in_column[j] < row) loss.AddExact(static_cast<long long>(j), 0);
    }
    // note_loss implies a file name, so the pointer is not null here.
    loss.Warn("CSV file '" + *filename + "'");
  }
  return m;
}

}  // namespace

// The null name marks a bare stream, for which no narrowing loss is noted.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(std::istream& in, std::vector<std::string>& field_names,
                                                    bool has_header) {
  return ReadSparseCSV<T>(in, field_names, has_header, nullptr);
}

// With has_header the first line is still consumed as names, which are then dropped.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(std::istream& in, bool has_header) {
  std::vector<std::string> field_names;
  return ReadSparseMatrixFromCSVFile<T>(in, field_names, has_header);
}

template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(const std::string& filename,
                                                    std::vector<std::string>& field_names, bool has_header) {
  std::ifstream in(filename);
  if (in.fail()) {
    throw std::runtime_error(SOURCE_MESSAGE("Error reading matrix from csv file '%s': %s.", filename.c_str(),
                                            std::strerror(errno)));
  }
  return ReadSparseCSV<T>(in, field_names, has_header, &filename);
}

template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile(const std::string& filename, bool has_header) {
  std::vector<std::string> field_names;
  return ReadSparseMatrixFromCSVFile<T>(filename, field_names, has_header);
}

// The template bodies exist only in this source file, so other sources can link just the element
// types instantiated below. A new element type needs its own line there.
#define TARNELLA_INSTANTIATE_SPARSE_CSV(T)                                                                  \
  template void WriteSparseMatrixToCSVFile<T>(std::ostream&, int, int, const std::vector<Triplet<T>>&,      \
                                              const std::vector<std::string>&);                             \
  template void WriteSparseMatrixToCSVFile<T>(const std::string&, int, int, const std::vector<Triplet<T>>&, \
                                              const std::vector<std::string>&);                             \
  template void WriteSparseMatrixToCSVFile<T>(std::ostream&, const RowMajorSparseMatrix<T>&,                \
                                              const std::vector<std::string>&);                             \
  template void WriteSparseMatrixToCSVFile<T>(const std::string&, const RowMajorSparseMatrix<T>&,           \
                                              const std::vector<std::string>&);                             \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile<T>(std::istream&, std::vector<std::string>&, \
                                                                  bool);                                    \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile<T>(std::istream&, bool);                     \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile<T>(const std::string&,                       \
                                                                  std::vector<std::string>&, bool);         \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromCSVFile<T>(const std::string&, bool);

TARNELLA_INSTANTIATE_SPARSE_CSV(int)
TARNELLA_INSTANTIATE_SPARSE_CSV(float)
TARNELLA_INSTANTIATE_SPARSE_CSV(double)

#undef TARNELLA_INSTANTIATE_SPARSE_CSV

}  // namespace tarnella::matrixio
