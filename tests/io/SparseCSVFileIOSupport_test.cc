/*
 * Checks the sparse CSV writer and reader by exact text, stored entries and error messages. The
 * writer takes sorted triplets or a sparse matrix, the reader builds a sparse matrix, and both
 * work on a stream or on a file named by its path. They share one convention: an absent entry is
 * an empty cell, and a row without entries still has its line. The round-trip test joins the two
 * halves, and the small helpers Grid and ReadGrid turn the stream forms into functions of strings.
 */
#include "io/SparseCSVFileIOSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "io/io_test_util.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using tarnella::testing::IsSourceMessage;
using tarnella::testing::ParseSourceMessage;
using testing::Entries;
using testing::ReadWholeFile;
using testing::StoredEntries;

// Gives the text that the stream form writes for the triplets. With names left empty no header
// line is written.
template <typename T>
std::string Grid(int rows, int cols, const std::vector<Triplet<T>>& triplets,
                 const std::vector<std::string>& names = {}) {
  std::ostringstream out;
  WriteSparseMatrixToCSVFile(out, rows, cols, triplets, names);
  return out.str();
}

// The files share one directory and are not removed here, so each test needs a file name of its
// own.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "sparse_csv_" + name; }

// Rows 1 and 3 have no entry and still give a line of two commas, one fewer than the columns.
// Floats have nine digits after the point.
TEST(WriteSparseMatrixToCSVFile, WritesTheGridByteForByte) {
  EXPECT_EQ(Grid<float>(4, 3, {{0, 1, 0.5f}, {0, 2, 2.0f}, {2, 0, -1.25f}}, {"a", "b", "c"}),
            "a,b,c\n"
            ",0.500000000,2.000000000\n"
            ",,\n"
            "-1.250000000,,\n"
            ",,\n");
}

TEST(WriteSparseMatrixToCSVFile, WritesEveryRowAndEveryCell) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // The writer runs while this list is built, so an exception from it ends the test before a trace
  // can name the case.
  for (const Case& c : {
           // A row has one comma fewer than it has columns, so in a one-column grid a row without
           // an entry is an empty line. A triplet whose value is 0 is written as 0, not left
           // empty. Names are written without quotes, so {"a,b", "c"} looks like three names.
           // Numbers are in fixed notation with 9 decimals for float and 17 for double: 4e-10f
           // rounds to zero but keeps its sign.
           Case{"no entries", Grid<int>(2, 3, {}), ",,\n,,\n"},
           Case{"no rows", Grid<int>(0, 3, {}), ""},
           Case{"no rows, a header", Grid<int>(0, 2, {}, {"x", "y"}), "x,y\n"},
           Case{"one column", Grid<int>(3, 1, {{1, 0, 7}}), "\n7\n\n"},
           Case{"entry in column 1 of 5", Grid<int>(1, 5, {{0, 1, -7}}), ",-7,,,\n"},
           Case{"rows after the last entry", Grid<int>(3, 2, {{0, 0, 1}}), "1,\n,\n,\n"},
           Case{"a comma in a name", Grid<int>(1, 2, {{0, 1, 0}}, {"a,b", "c"}), "a,b,c\n,0\n"},
           Case{"float 0.1", Grid<float>(1, 1, {{0, 0, 0.1f}}), "0.100000001\n"},
           Case{"float below 5e-10", Grid<float>(1, 2, {{0, 0, 4e-10f}, {0, 1, -4e-10f}}),
                "0.000000000,-0.000000000\n"},
           Case{"double 0.1 and 1", Grid<double>(1, 2, {{0, 0, 0.1}, {0, 1, 1.0}}),
                "0.10000000000000001,1.00000000000000000\n"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(WriteSparseMatrixToCSVFile, RefusesAFieldNameCountOtherThanTheColumnCountBeforeWriting) {
  std::ostringstream out;
  EXPECT_THROW_SOURCE_MESSAGE(WriteSparseMatrixToCSVFile<float>(out, 1, 3, {}, {"a", "b"}),
                              std::runtime_error, "WriteSparseMatrixToCSVFile",
                              "Trying to produce matrix with 3 columns but 2 field names.");
  // The count is checked before the first output, so a refused call leaves no partial header
  // behind.
  EXPECT_EQ(out.str(), "");
}

TEST(WriteSparseMatrixToCSVFile, RefusesEntriesThatNoGridCanHold) {
  struct Case {
    const char* what;
    int rows, cols;
    std::vector<Triplet<int>> triplets;
    std::string text;
  };
  // Entries are numbered from 0 in the message. Column 2 is outside a width of 2, whose columns
  // are 0 and 1, and the order must be strictly ascending, so a repeated position is refused just
  // as a backward step is.
  for (const Case& c : {
           Case{"negative size", -1, 2, {}, "Sparse matrix size (rows,cols)=(-1,2) must not be negative."},
           Case{"column outside",
                2,
                2,
                {{0, 2, 1}},
                "Entry 0 at (row,col)=(0,2) lies outside the sparse matrix of size (rows,cols)=(2,2)."},
           Case{"unsorted",
                2,
                2,
                {{1, 0, 1}, {0, 1, 1}},
                "Entry 1 at (row,col)=(0,1) does not follow entry (1,0): entries must be sorted by row, then "
                "by column, "
                "without repeats."},
           Case{"repeated",
                2,
                2,
                {{1, 1, 1}, {1, 1, 2}},
                "Entry 1 at (row,col)=(1,1) does not follow entry (1,1): entries must be sorted by row, then "
                "by column, "
                "without repeats."},
       }) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    EXPECT_THROW_SOURCE_MESSAGE(WriteSparseMatrixToCSVFile(out, c.rows, c.cols, c.triplets, {}),
                                std::invalid_argument, "WriteSparseMatrixToCSVFile", c.text);
    // In the unsorted and repeated cases entry 0 is valid, yet nothing of it is written: the whole
    // list is checked before any output.
    EXPECT_EQ(out.str(), "");
  }
}

TEST(WriteSparseMatrixToCSVFile, ReportsAFailedWrite) {
  std::ostringstream out;
  // With badbit already set, each insertion fails without reaching the buffer, so the error can
  // come only from the writer looking at the stream's state.
  out.setstate(std::ios::badbit);
  try {
    WriteSparseMatrixToCSVFile<int>(out, 1, 1, {{0, 0, 1}}, {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const tarnella::testing::SourceMessage m = ParseSourceMessage(e.what());
    EXPECT_EQ(m.function, "WriteSparseMatrixToCSVFile");
    // Only the beginning is compared, because here no system call fails that would settle the
    // reason given after the colon.
    EXPECT_EQ(m.text.rfind("Error writing matrix to csv file: ", 0), 0u) << e.what();
  }
  // A device that takes nothing: the lines are flushed as they are written, so the failure shows.
  try {
    // On Linux /dev/full opens normally and refuses each write with "No space left on device". The
    // failure is thus one of writing, and its message has no path, unlike that of a file that
    // cannot be opened.
    WriteSparseMatrixToCSVFile<int>(std::string("/dev/full"), 2, 2, {{0, 0, 1}}, {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(ParseSourceMessage(e.what()).text,
              "Error writing matrix to csv file: No space left on device.");
  }
}

TEST(WriteSparseMatrixToCSVFile, FileFormTruncatesAndNamesAFileItCannotOpen) {
  const std::string path = TempPath("truncate.csv");
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the writer opens the file. Being longer than ",3\n", it would leave a tail if the file were
  // not truncated.
  std::ofstream(path) << "old content that is longer than the grid\n";
  WriteSparseMatrixToCSVFile<int>(path, 1, 2, {{0, 1, 3}}, {});
  EXPECT_EQ(ReadWholeFile(path), ",3\n");
  const std::string bad = "/no/such/dir/m.csv";
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteSparseMatrixToCSVFile<int>(bad, 1, 1, {}, {}), std::runtime_error, "WriteSparseMatrixToCSVFile",
      "Error writing matrix to csv file /no/such/dir/m.csv: No such file or directory.");
}

// The matrix form differs from the triplet form in its treatment of zeros: a triplet of value 0 is
// written as 0, while a zero stored in a matrix is left out. NaN compares unequal to 0 and so
// passes as a non-zero value.
TEST(WriteSparseMatrixToCSVFile, WritesTheNonZeroStoredEntriesOfAMatrixInColumnOrder) {
  // An explicitly stored 0 becomes an empty cell; a stored NaN is kept.
  RowMajorSparseMatrix<float> m(2, 4);
  // Column 3 goes in before column 1, so the order of insertion is not the order of the columns.
  m.insert(0, 3) = 2.0f;
  m.insert(0, 1) = 0.0f;
  m.insert(1, 2) = std::numeric_limits<float>::quiet_NaN();
  m.makeCompressed();
  std::ostringstream out;
  WriteSparseMatrixToCSVFile(out, m, {});
  EXPECT_EQ(out.str(), ",,,2.000000000\n,,nan,\n");
}

// In uncompressed mode the outer index gives where a row's room starts, not how many entries it
// holds; that count is kept separately. Each row here has room for at least 4 entries while rows
// 0, 1 and 2 hold 1, 0 and 1, so taking the distance between row starts as the count would pick up
// unused slots.
TEST(WriteSparseMatrixToCSVFile, WritesOnlyTheCountedEntriesOfAnUncompressedMatrix) {
  RowMajorSparseMatrix<double> m(3, 2);
  m.reserve(Eigen::VectorXi::Constant(3, 4));  // spare room behind every row
  m.insert(2, 1) = 1.0;
  m.insert(0, 0) = -3.0;
  // Guards the setup: on a compressed matrix the test would pass without touching the case it is
  // about.
  ASSERT_FALSE(m.isCompressed());
  std::ostringstream out;
  WriteSparseMatrixToCSVFile(out, m, {"p", "q"});
  EXPECT_EQ(out.str(), "p,q\n-3.00000000000000000,\n,\n,1.00000000000000000\n");
}

TEST(WriteSparseMatrixToCSVFile, WritesAllRowsOfAMatrixWithoutEntries) {
  RowMajorSparseMatrix<int> m(2, 3);
  m.insert(1, 1) = 0;  // only a stored zero
  std::ostringstream out;
  WriteSparseMatrixToCSVFile(out, m, {});
  // The matrix counts one stored entry, yet the grid looks the same as that of an empty one, with
  // the two rows still present.
  EXPECT_EQ(out.str(), ",,\n,,\n");
}

// Reads the text through the stream form. T cannot be deduced from the arguments and must be given
// by the caller.
template <typename T>
RowMajorSparseMatrix<T> ReadGrid(const std::string& text, bool has_header = false) {
  std::istringstream in(text);
  return ReadSparseMatrixFromCSVFile<T>(in, has_header);
}

TEST(ReadSparseMatrixFromCSVFile, AnEmptyCellIsAbsentAndAnyOtherCellIsStored) {
  struct Case {
    const char* text;
    int rows, cols;
    Entries<float> want;
  };
  // A newline ends a row and does not begin another, so "1\n\n3\n\n" has 4 rows, while a last line
  // without a newline still counts. The width comes from the first line that is not empty: in
  // "\n1,2\n" row 0 is an empty line before the width of 2 is known, and it becomes a row without
  // entries. A blank and a carriage return after a number are accepted.
  for (const Case& c : {
           Case{"1,,2\n,3,", 2, 3, {{0, 0, 1}, {0, 2, 2}, {1, 1, 3}}},
           Case{"0,5\n", 1, 2, {{0, 0, 0}, {0, 1, 5}}},
           Case{"1,\n", 1, 2, {{0, 0, 1}}},
           Case{"1\n", 1, 1, {{0, 0, 1}}},
           Case{"\n1,2\n", 2, 2, {{1, 0, 1}, {1, 1, 2}}},
           Case{"2.5 \r\n", 1, 1, {{0, 0, 2.5}}},
           Case{"", 0, 0, {}},
           Case{"\n\n", 2, 0, {}},
           // A one-column grid writes a row without an entry as an empty line.
           Case{"1\n\n3\n\n", 4, 1, {{0, 0, 1}, {2, 0, 3}}},
       }) {
    SCOPED_TRACE(c.text);
    const RowMajorSparseMatrix<float> m = ReadGrid<float>(c.text);
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
    // Compares what is stored, not values by position, since a stored 0 and an absent entry both
    // read as 0 by position.
    EXPECT_EQ(StoredEntries(m), c.want);
  }
}

TEST(ReadSparseMatrixFromCSVFile, ReadsTheFieldNamesOfAHeaderLine) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    int rows, cols;
  };
  // The header sets the width even when no data follows: "a,b,c\n" gives 0 rows and 3 columns.
  // After "a,b,\n" only two names are added although the matrix has 3 columns, so the number of
  // names must not be used as the column count. An empty text adds no name.
  for (const Case& c :
       {Case{"a,b,c\n1,,\n", {"old", "a", "b", "c"}, 1, 3}, Case{"a,b,\n1,2,3\n", {"old", "a", "b"}, 1, 3},
        Case{"a,b,c\n", {"old", "a", "b", "c"}, 0, 3}, Case{"", {"old"}, 0, 0}}) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<std::string> names{"old"};  // appended to, not cleared
    const RowMajorSparseMatrix<double> m = ReadSparseMatrixFromCSVFile<double>(in, names, true);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
  }
}

TEST(ReadSparseMatrixFromCSVFile, RefusesALineWithAnotherCellCount) {
  struct Case {
    const char* text;
    bool header;
    std::string message;
  };
  for (const Case& c : {
           Case{"1,2\n3\n", false,
                "Stream has incorrect format at line 2. Expected 2 columns, but got 1 columns instead."},
           Case{"1,2\n\n", false,
                "Stream has incorrect format at line 2. Expected 2 columns, but got 0 columns instead."},
           Case{"1,2\n\n4,5\n", false,
                "Stream has incorrect format at line 2. Expected 2 columns, but got 0 columns instead."},
           Case{"a,b\n1,2,3\n", true,
                "Stream has incorrect format at line 1. Expected 2 columns, but got 3 columns instead."},
           Case{"1\n,\n", false,
                "Stream has incorrect format at line 2. Expected 1 columns, but got 2 columns instead."},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(ReadGrid<float>(c.text, c.header), std::runtime_error,
                                "ReadSparseMatrixFromCSVFile", c.message);
  }
}

TEST(ReadSparseMatrixFromCSVFile, PassesTheCellConversionErrorsOn) {
  try {
    ReadGrid<float>("1,nan\n");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The position is counted from 0, and this message is the bare text, with no function name to
    // parse off as in the cases below.
    EXPECT_STREQ(e.what(), "Encountered IEEE NaN during read at (row,col)=(0,1).");
  }
  // The converter is told the data row and the cell index; a lone carriage return is a cell too. In
  // row 0 the message adds that a header line is not read.
  struct Case {
    const char* text;
    std::string want;
  };
  // The first case fails in row 1 and so lacks the sentence about the header line, which the
  // second case, failing in row 0, must have.
  for (const Case& c :
       {Case{"7,8\n1,2.5\n",
             "Error converting cell '2.5' to 'an integer number (32 bits)' at row 1, col 1: text follows the "
             "number."},
        Case{"1,\r\n",
             "Error converting cell '\r' to 'an integer number (32 bits)' at row 0, col 1: it is not a "
             "number. "
             "The first line is read as data: a header line is not read."}}) {
    SCOPED_TRACE(c.text);
    try {
      ReadGrid<int>(c.text);
      // Unlike FAIL, this does not leave the test, so the remaining case still runs.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(IsSourceMessage(e.what(), "operator()", c.want));
    }
  }
}

TEST(ReadSparseMatrixFromCSVFile, ReadsBackWhatTheWriterWrote) {
  // One column with rows that have no entry, and a wider grid with a header.
  const std::vector<Triplet<double>> one_column{{1, 0, -0.5}, {3, 0, 2}};
  // Rows 0, 2 and 4 become empty lines, so the reader has to count one before the first number and
  // one at the very end to get back 5 rows. The values -0.5 and 2 are exact in binary and in
  // decimal, which allows comparison by equality.
  const RowMajorSparseMatrix<double> a = ReadGrid<double>(Grid<double>(5, 1, one_column));
  EXPECT_EQ(a.rows(), 5);
  EXPECT_EQ(a.cols(), 1);
  EXPECT_EQ(StoredEntries(a), (Entries<double>{{1, 0, -0.5}, {3, 0, 2}}));

  const std::string path = TempPath("round_trip.csv");
  WriteSparseMatrixToCSVFile<int>(path, 3, 4, {{0, 3, -7}, {2, 0, 12}}, {"a", "b", "c", "d"});
  std::vector<std::string> names;
  const RowMajorSparseMatrix<int> b = ReadSparseMatrixFromCSVFile<int>(path, names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(b.rows(), 3);
  EXPECT_EQ(b.cols(), 4);
  EXPECT_EQ(StoredEntries(b), (Entries<int>{{0, 3, -7}, {2, 0, 12}}));
}

// The file form of a float matrix says what the dense reader says of the same text when its
// float64 values lose their spread to rounding, an empty cell counting as the zero it stands for:
// the Unix-times column with one cell left empty spreads from 0 and is kept. The values read are
// those of the stream form, which says nothing.
TEST(ReadSparseMatrixFromCSVFile, SaysWhichFloat64ColumnsFloatCannotHold) {
  for (const testing::NarrowingCase& c : testing::NarrowingCases()) {
    const std::string csv = testing::NpyFixture(c.name + std::string("_f8.csv"));
    SCOPED_TRACE(csv);
    ::testing::internal::CaptureStderr();
    const RowMajorSparseMatrix<float> got = ReadSparseMatrixFromCSVFile<float>(csv, false);
    std::istringstream stream(ReadWholeFile(csv));
    const RowMajorSparseMatrix<float> streamed = ReadSparseMatrixFromCSVFile<float>(stream, false);
    // Read while stderr is still captured, so that a warning for double, which loses nothing to
    // narrowing, would show in the comparison below.
    ReadSparseMatrixFromCSVFile<double>(csv, false);
    // The captured text covers the three reads together. A second warning, from the stream form or
    // the double read, would make it longer than the single line allowed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.said.empty() ? std::string() : "Warning: CSV file '" + csv + "'" + c.said);
    EXPECT_EQ(StoredEntries(got), StoredEntries(streamed));
  }
  testing::ScratchDir dir;
  const std::string name = dir.File("times.csv");
  std::string text = ReadWholeFile(testing::NpyFixture("unix_times_f8.csv"));
  // Erases up to the first comma but keeps the comma itself, so the first cell of the first row
  // becomes empty and the number of columns stays the same: "5,6" would become ",6".
  text.erase(0, text.find(','));
  std::ofstream(name) << text;
  ::testing::internal::CaptureStderr();
  // The grid has 600 cells and the emptied one is not stored, which leaves 599.
  EXPECT_EQ(ReadSparseMatrixFromCSVFile<float>(name, false).nonZeros(), 599);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// An empty stream is valid input and gives a 0 by 0 matrix, so a file that fails to open must
// raise an error or it would pass for an empty grid.
TEST(ReadSparseMatrixFromCSVFile, NamesAFileItCannotOpen) {
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadSparseMatrixFromCSVFile<float>(std::string("/no/such/file.csv"), false), std::runtime_error,
      "ReadSparseMatrixFromCSVFile",
      "Error reading matrix from csv file '/no/such/file.csv': No such file or directory.");
}

}  // namespace
}  // namespace tarnella::matrixio
