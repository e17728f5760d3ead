/*
 * Checks the reader that takes chosen rows out of a .npy matrix against the reader that loads the
 * whole file. A read has two steps: the layout is read from the header, which already refuses
 * malformed files and unsupported types, and is then passed with the path and the row numbers to
 * the row reader. The values, and the error texts for bad files, must equal those of the
 * whole-file reader. The rule that joins neighbouring rows into one read is tested by itself on
 * plain numbers, then through files large enough to need several reads.
 */
#include "io/NpyRowReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/io_test_util.h"
#include "support/exception_chain.h"

namespace tarnella::matrixio {
namespace {

using testing::NpyFixture;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// Returns the error text of reading the layout and then row 0, or "" when neither step throws. An
// error of either step ends up here, so a caller has to compare the full text to know which one it
// was.
std::string ErrorOfRowRead(const std::string& file) {
  try {
    ReadNpyMatrixRows(file, ReadNpyMatrixLayout(file), {0});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(NpyRowReader, ReadsTheChosenRowsAsTheWholeFileReaderReadsThem) {
  ScratchDir dir;
  RowMajorMatrix<float> big(300, 70);
  // The values repeat after 997, a prime, and a row has 70 of them, so no two of the 300 rows are
  // alike and a row taken from the wrong place shows. Row 5 starts at 350 * 0.125 = 43.75, row 150
  // at (10500 % 997) * 0.125 = 66.25. Multiples of 0.125 this small are exact as floats.
  for (Eigen::Index k = 0; k < big.size(); ++k) big.data()[k] = static_cast<float>(k % 997) * 0.125f;
  WriteMatrixToNumpyFile<float>(dir.File("big.npy"), big, false);
  WriteMatrixToNumpyFile<float>(dir.File("big_fortran.npy"), big, true);
  // The first row, a run of neighbours, a row far from the others and the last row.
  const std::vector<int64_t> rows_of_big = {0, 5, 6, 7, 150, 299};
  struct Case {
    std::string file;
    std::vector<int64_t> rows;
  };
  // Either byte order and either order of the data, as the whole-file reader reads them.
  for (const Case& c :
       {Case{NpyFixture("m23_f4_C_le.npy"), {1}}, Case{NpyFixture("m23_f8_C_le.npy"), {0, 1}},
        Case{NpyFixture("m23_f8_C_le_v2.npy"), {1}}, Case{NpyFixture("m23_f4_C_be.npy"), {0, 1}},
        Case{NpyFixture("m23_f8_C_be.npy"), {1}}, Case{NpyFixture("m23_f4_F_le.npy"), {0, 1}},
        Case{NpyFixture("m23_f8_F_be.npy"), {1}}, Case{NpyFixture("m23_f4_F_be.npy"), {0}},
        Case{NpyFixture("vec5_f4.npy"), {0}}, Case{dir.File("big.npy"), rows_of_big},
        Case{dir.File("big_fortran.npy"), rows_of_big}}) {
    SCOPED_TRACE(c.file);
    const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(c.file);
    const NpyMatrixLayout layout = ReadNpyMatrixLayout(c.file);
    EXPECT_EQ(layout.rows, whole.rows());
    EXPECT_EQ(layout.cols, whole.cols());
    // Row i of the result is row `c.rows[i]` of the file: the result is packed, without the rows
    // skipped.
    const RowMajorMatrix<float> part = ReadNpyMatrixRows(c.file, layout, c.rows);
    ASSERT_EQ(part.rows(), static_cast<Eigen::Index>(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Bit for bit: the narrowing of float64 is that of the whole-file reader.
      for (Eigen::Index j = 0; j < whole.cols(); ++j) {
        EXPECT_EQ(part(static_cast<Eigen::Index>(i), j), whole(c.rows[i], j))
            << "row " << c.rows[i] << " col " << j;
      }
    }
  }
}

// EndOfRowRead gives the index in `rows` one past the last row that a read begun at index `begin`
// takes in. A row joins while the gap before it and the span from the first row to its own end
// stay within their bounds, and a value equal to the bound still fits. The next read would begin
// at the returned index.
TEST(NpyRowReader, JoinsRowsIntoOneReadWhileTheGapsAndTheSpanStaySmall) {
  // Rows of 10 bytes; a gap of g rows is 10 g bytes, a span from row a to row b is 10 (b - a + 1).
  struct Case {
    const char* what;
    std::vector<int64_t> rows;
    size_t begin;
    int64_t row_bytes, gap_bytes, span_bytes;
    // An index into `rows`, not a row number: 6 means that rows[begin] to rows[5] are read
    // together.
    size_t want;
  };
  const std::vector<int64_t> rows = {0, 1, 2, 5, 6, 9, 30};
  // The first row is taken even when it is longer than the span bound, so the result is at least
  // begin + 1 and a loop over the reads moves on. In the last case 2^40 rows of 2^30 bytes would
  // be 2^70 bytes, more than an int64_t holds, so the distance cannot simply be multiplied out
  // before it is compared.
  for (const Case& c : {
           // 5 and 9 follow gaps of 2 rows (20 bytes); 30 a gap of 20 rows (200 bytes).
           Case{"gaps up to 20 bytes, span up to 100", rows, 0, 10, 20, 100, 6},
           Case{"gaps up to 19 bytes: 5 starts a new read", rows, 0, 10, 19, 100, 3},
           Case{"span up to 99 bytes: 0..9 is 100", rows, 0, 10, 20, 99, 5},
           Case{"a read begun later", rows, 3, 10, 20, 100, 6},
           Case{"the last row alone", rows, 6, 10, 1000, 1000, 7},
           Case{"consecutive rows only", rows, 0, 10, 0, 1000, 3},
           Case{"a row longer than the span is read alone", rows, 0, 200, 1000, 100, 1},
           Case{"a repeated row starts a new read", {4, 4, 5}, 0, 10, 100, 100, 1},
           Case{"a lower row starts a new read", {4, 3}, 0, 10, 100, 100, 1},
           Case{"huge row numbers do not overflow", {0, int64_t{1} << 40}, 0, int64_t{1} << 30, 100, 100, 1},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EndOfRowRead(c.rows, c.begin, c.row_bytes, c.gap_bytes, c.span_bytes), c.want);
  }
}

TEST(NpyRowReader, ReadsScatteredRowsThroughGapsAndSpansAsTheWholeFileReader) {
  // 40,000 rows of 30 values, 4.8 MB as float32 and 9.6 MB as float64: the rows below fill reads up
  // to the span bound, skip gaps within the gap bound and leave a gap beyond it (1,000 rows of 120
  // bytes is 120 kB), so every path of the reader is taken.
  ScratchDir dir;
  RowMajorMatrix<double> big(40000, 30);
  // Sevenths have no exact binary form in general, so most values are rounded when the float64
  // file is narrowed, and the comparison below also covers that rounding.
  for (Eigen::Index k = 0; k < big.size(); ++k) big.data()[k] = static_cast<double>(k % 1009) / 7.0 - 60.0;
  WriteMatrixToNumpyFile<double>(dir.File("big_f8.npy"), big, false);
  WriteMatrixToNumpyFile<float>(dir.File("big_f4.npy"), RowMajorMatrix<float>(big.cast<float>()), false);
  std::vector<int64_t> rows;
  // Each seventh row leaves gaps of 6 rows: 720 bytes as float32, 1440 as float64. These 5571 rows
  // end at 38993, so the run from 39000 on follows after one more gap of the same size.
  for (int64_t r = 3; r < 39000; r += 7) rows.push_back(r);
  for (int64_t r = 39000; r < 39010; ++r) rows.push_back(r);
  // 989 rows lie between 39009 and 39999: 118,680 bytes as float32 and twice that as float64.
  rows.push_back(39999);
  for (const std::string name : {"big_f4.npy", "big_f8.npy"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(name);
    const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(file);
    const RowMajorMatrix<float> part = ReadNpyMatrixRows(file, ReadNpyMatrixLayout(file), rows, 1);
    ASSERT_EQ(part.rows(), static_cast<Eigen::Index>(rows.size()) + 1);
    // Counted rather than expected one by one: with 5582 rows of 30 values, a shifted read would
    // otherwise print a failure for nearly each of 167,460 values.
    int mismatches = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (Eigen::Index j = 0; j < whole.cols(); ++j) {
        if (part(static_cast<Eigen::Index>(i), j) != whole(rows[i], j)) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(part.bottomRows(1).isZero(0.0f));
  }
}

TEST(NpyRowReader, RefusesOnlyTheRowsItKeepsForInfinitiesAndNaNs) {
  // Row 1 holds a NaN: reading rows 0 and 2 reads it in the same call and drops it.
  ScratchDir dir;
  RowMajorMatrix<float> m = RowMajorMatrix<float>::Constant(4, 3, 0.5f);
  m(1, 2) = std::numeric_limits<float>::quiet_NaN();
  m(3, 0) = -std::numeric_limits<float>::infinity();
  const std::string file = dir.File("nan.npy");
  WriteMatrixToNumpyFile<float>(file, m, false);
  const NpyMatrixLayout layout = ReadNpyMatrixLayout(file);
  // The check for infinities and NaNs has to come after the unwanted rows are dropped, or the NaN
  // of row 1 would fail this read.
  EXPECT_EQ(ReadNpyMatrixRows(file, layout, {0, 2}), RowMajorMatrix<float>::Constant(2, 3, 0.5f));
  struct Case {
    std::vector<int64_t> rows;
    std::string want;
  };
  // The row named is the file's, not its place in the list: in {2, 3} the infinity is in the
  // second row read, but the text says row 3.
  for (const Case& c :
       {Case{{0, 1, 2}, "row 1, column 2 holds nan"}, Case{{2, 3}, "row 3, column 0 holds -inf"}}) {
    SCOPED_TRACE(c.want);
    try {
      ReadNpyMatrixRows(file, layout, c.rows);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), "Numpy file '" + file + "': " + c.want + ", which cannot be read into the matrix.");
    }
  }
}

TEST(NpyRowReader, RefusesRowsOutsideTheMatrix) {
  const std::string file = NpyFixture("m23_f4_C_le.npy");
  const NpyMatrixLayout layout = ReadNpyMatrixLayout(file);
  // The matrix has rows 0 and 1, so 2 is the first number past the end and -1 the last one before
  // the start. The valid row beside each must not hide it.
  for (const std::vector<int64_t>& rows : {std::vector<int64_t>{0, 2}, std::vector<int64_t>{-1, 0}}) {
    // The negative number stands first in its list and the one past the end second, which is what
    // this picks out.
    const std::string bad = std::to_string(rows[0] < 0 ? rows[0] : rows[1]);
    SCOPED_TRACE(bad);
    try {
      ReadNpyMatrixRows(file, layout, rows);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), "Numpy file '" + file + "': row " + bad + " is outside its 2 rows.");
    }
  }
}

TEST(NpyRowReader, LeavesSpareRowsOfZerosBelow) {
  const std::string file = NpyFixture("m23_f4_C_le.npy");
  const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(file);
  // One chosen row and two spare ones make the 3 rows expected below.
  const RowMajorMatrix<float> part = ReadNpyMatrixRows(file, ReadNpyMatrixLayout(file), {1}, 2);
  ASSERT_EQ(part.rows(), 3);
  EXPECT_EQ(RowMajorMatrix<float>(part.topRows(1)), RowMajorMatrix<float>(whole.bottomRows(1)));
  // A tolerance of zero accepts exact zeros only; the default one would let small leftover values
  // pass.
  EXPECT_TRUE(part.bottomRows(2).isZero(0.0f));
}

// A .npy image of a header text (version major.0) and data bytes.
std::string NpyImage(const std::string& header, const std::string& data, int major = 1) {
  // Byte 6 is the major version and byte 7 the minor one, which the version 1.2 case below
  // overwrites.
  std::string bytes = std::string("\x93NUMPY", 6) + static_cast<char>(major) + '\0';
  const size_t n = header.size();
  // The header's length goes in low byte first, in 2 bytes for version 1 and 4 bytes otherwise. A
  // header of 59 characters gives the bytes 59 and 0. Nothing is padded here, so the tests control
  // the header text to the last character.
  for (int k = 0; k < (major == 1 ? 2 : 4); ++k) bytes += static_cast<char>((n >> (8 * k)) & 0xff);
  return bytes + header + data;
}

// Each file is refused while its layout is read, before any row is asked for, and with the same
// chain of messages as the whole-file reader gives.
TEST(NpyRowReader, RefusesWhatTheWholeFileReaderRefusesInItsWords) {
  ScratchDir dir;
  const std::string floats(24, '\0');  // 2 x 3 float32 zeros, or 3 float64
  const auto header = [](const std::string& descr, const std::string& shape,
                         const std::string& order = "False") {
    return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
  };
  const std::string good = header("<f4", "(2, 3)");
  struct Case {
    const char* what;
    std::string bytes;
    std::string first;  // the outermost text the whole-file reader gives
  };
  // The numbers in the texts follow from the image: the preamble is 8 + 2 = 10 bytes and the good
  // header 59, hence 69 bytes for a cut header. The junk stands after those 59 characters and 3
  // blanks, at position 62 counted from 0.
  for (const Case& c : {
           Case{"empty", "",
                "Error reading matrix from numpy stream: unexpected end of file after 0 of 8 bytes."},
           Case{"not .npy", "hello, world",
                "Not a numpy file: the stream does not start with the npy magic string."},
           Case{"cut in the preamble", NpyImage(good, floats).substr(0, 9),
                "Error reading matrix from numpy stream: unexpected end of file after 9 of 10 bytes."},
           Case{"cut in the header", NpyImage(good, floats).substr(0, 30),
                "Error reading matrix from numpy stream: unexpected end of file after 30 of 69 bytes."},
           Case{"version 1.2", NpyImage(good, floats).replace(7, 1, "\x02"),
                "Unsupported npy file format version 1.2. Supported versions are 1.0, 2.0 and 3.0."},
           Case{"version 4.0", NpyImage(good, floats, 4),
                "Unsupported npy file format version 4.0. Supported versions are 1.0, 2.0 and 3.0."},
           Case{"junk in the padding", NpyImage(good + "   x\n", floats),
                "Problem parsing the npy file header '" + good +
                    "   x\n': unexpected text after the dictionary at position 62."},
           Case{"an unknown key",
                NpyImage("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), 'x': 1}", floats),
                "Problem parsing the npy file header '{'descr': '<f4', 'fortran_order': False, 'shape': (2, "
                "3), "
                "'x': 1}': unexpected or repeated key 'x'."},
           Case{"three dimensions", NpyImage(header("<f4", "(2, 3, 1)"), floats),
                "Problem reading matrix shape from the header '" + header("<f4", "(2, 3, 1)") +
                    "'. Only 1 dimentional vectors and 2 dimensional matrices are supported."},
           Case{"a zero dimension", NpyImage(header("<f4", "(0, 3)"), ""),
                "Problem with matrix shape from numpy stream, got zero(s), (rows,cols) = (0, 3)."},
           Case{"a bad fortran_order", NpyImage(header("<f4", "(2, 3)", "0"), floats),
                "Problem reading fortran order from the header '" + header("<f4", "(2, 3)", "0") + "'."},
           Case{"an unsupported type", NpyImage(header("<u2", "(2, 3)"), floats),
                "Unsupported data type from numpy stream, got 'u2'. Supported types are i4, i8, f4 and f8."},
           Case{"data short of the shape", NpyImage(good, floats.substr(0, 21)),
                "Numpy data too short: shape (2,3) of 4-byte elements, but only 21 bytes of data are "
                "present."},
           Case{"int32 values", NpyImage(header("<i4", "(2, 3)"), floats),
                "Unable to read and convert data type 32-bit int (i4) from npy matrix at row,col 0,0"},
           Case{"int64 values, big-endian", NpyImage(header(">i8", "(1, 3)"), floats),
                "Unable to read and convert data type 64-bit int (i8) from npy matrix at row,col 0,0"},
           Case{"a byte string", NpyImage(header("|S3", "()"), "abc"),
                "Unable to read and convert data type Numpy string from npy matrix at row,col 0,0"},
       }) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.File("bad.npy");
    WriteWholeFile(file, c.bytes);
    const std::string whole = tarnella::testing::ChainTextOf([&] { ReadMatrixFromNumpyFile<float>(file); });
    // Ties the shared text to a fixed one: two readers that failed alike for some other reason
    // would pass the comparison below but not this.
    EXPECT_NE(whole.find(c.first), std::string::npos) << whole;
    EXPECT_EQ(tarnella::testing::ChainTextOf([&] { ReadNpyMatrixLayout(file); }), whole);
  }
  const std::string absent = dir.File("absent.npy");
  const std::string whole = tarnella::testing::ChainTextOf([&] { ReadMatrixFromNumpyFile<float>(absent); });
  EXPECT_NE(whole.find("Error reading matrix from numpy file '" + absent + "': No such file or directory."),
            std::string::npos);
  EXPECT_EQ(tarnella::testing::ChainTextOf([&] { ReadNpyMatrixLayout(absent); }), whole);
}

TEST(NpyRowReader, TakesTheLastShapeOfAHeaderThatGivesTwo) {
  // NumPy reads this file as 5 x 6: a key given twice keeps its last value. Reading it as 10 x 3
  // would make items of rows that do not exist.
  ScratchDir dir;
  std::string data;
  for (int k = 0; k < 30; ++k) {
    const float v = static_cast<float>(k) * 0.5f;
    // The bytes are copied as the machine holds them, which matches the header's '<f4' on a
    // little-endian host.
    data.append(reinterpret_cast<const char*>(&v), 4);
  }
  const std::string file = dir.File("twice.npy");
  // 10 x 3 and 5 x 6 both need 30 values, so the length of the data cannot show which shape was
  // taken.
  WriteWholeFile(
      file,
      NpyImage("{'descr': '<f4', 'fortran_order': False, 'shape': (10, 3), 'shape': (5, 6), }\n", data));
  const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(file);
  // The shape is asserted, not just expected, because whole(4, 5) below is outside a matrix of 10
  // x 3.
  ASSERT_EQ(whole.rows(), 5);
  ASSERT_EQ(whole.cols(), 6);
  const NpyMatrixLayout layout = ReadNpyMatrixLayout(file);
  EXPECT_EQ(layout.rows, 5);
  EXPECT_EQ(layout.cols, 6);
  EXPECT_EQ(ReadNpyMatrixRows(file, layout, {0, 1, 2, 3, 4}), whole);
  EXPECT_EQ(whole(4, 5), 14.5f);  // the 30th value, 29 * 0.5
}

TEST(NpyRowReader, NamesTheFileAndTheRowOfAValueItCannotRead) {
  struct Case {
    std::string file;
    std::string want;
  };
  // The layout of these files reads without error; the infinity is found only when row 0 itself is
  // read.
  for (const Case& c : {
           Case{NpyFixture("inf_then_nan_f4_C.npy"),
                "Numpy file '" + NpyFixture("inf_then_nan_f4_C.npy") +
                    "': row 0, column 1 holds inf, which cannot be read into the matrix."},
           Case{NpyFixture("inf_then_nan_f4_F.npy"),
                "Numpy file '" + NpyFixture("inf_then_nan_f4_F.npy") +
                    "': row 0, column 1 holds inf, which cannot be read into the matrix."},
       }) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ErrorOfRowRead(c.file), c.want);
  }
}

}  // namespace
}  // namespace tarnella::matrixio
