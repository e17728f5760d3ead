#include "io/NpyRowReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/io_test_util.h"

namespace tarnella::matrixio {
namespace {

using testing::NpyFixture;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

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
  for (Eigen::Index k = 0; k < big.size(); ++k) big.data()[k] = static_cast<float>(k % 997) * 0.125f;
  WriteMatrixToNumpyFile<float>(dir.File("big.npy"), big, false);
  const std::vector<int64_t> rows_of_big = {0, 5, 6, 7, 150, 299};
  struct Case {
    std::string file;
    std::vector<int64_t> rows;
  };
  for (const Case& c : {Case{NpyFixture("m23_f4_C_le.npy"), {1}}, Case{NpyFixture("m23_f8_C_le.npy"), {0, 1}},
                        Case{NpyFixture("m23_f8_C_le_v2.npy"), {1}},

                        Case{dir.File("big.npy"), rows_of_big}}) {
    SCOPED_TRACE(c.file);
    const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(c.file);
    const NpyMatrixLayout layout = ReadNpyMatrixLayout(c.file);
    EXPECT_EQ(layout.rows, whole.rows());
    EXPECT_EQ(layout.cols, whole.cols());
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

TEST(NpyRowReader, JoinsRowsIntoOneReadWhileTheGapsAndTheSpanStaySmall) {
  // Rows of 10 bytes; a gap of g rows is 10 g bytes, a span from row a to row b is 10 (b - a + 1).
  struct Case {
    const char* what;
    std::vector<int64_t> rows;
    size_t begin;
    int64_t row_bytes, gap_bytes, span_bytes;
    size_t want;
  };
  const std::vector<int64_t> rows = {0, 1, 2, 5, 6, 9, 30};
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
  for (Eigen::Index k = 0; k < big.size(); ++k) big.data()[k] = static_cast<double>(k % 1009) / 7.0 - 60.0;
  WriteMatrixToNumpyFile<double>(dir.File("big_f8.npy"), big, false);
  WriteMatrixToNumpyFile<float>(dir.File("big_f4.npy"), RowMajorMatrix<float>(big.cast<float>()), false);
  std::vector<int64_t> rows;
  for (int64_t r = 3; r < 39000; r += 7) rows.push_back(r);
  for (int64_t r = 39000; r < 39010; ++r) rows.push_back(r);
  rows.push_back(39999);
  for (const std::string name : {"big_f4.npy", "big_f8.npy"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(name);
    const RowMajorMatrix<float> whole = ReadMatrixFromNumpyFile<float>(file);
    const RowMajorMatrix<float> part = ReadNpyMatrixRows(file, ReadNpyMatrixLayout(file), rows, 1);
    ASSERT_EQ(part.rows(), static_cast<Eigen::Index>(rows.size()) + 1);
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
  EXPECT_EQ(ReadNpyMatrixRows(file, layout, {0, 2}), RowMajorMatrix<float>::Constant(2, 3, 0.5f));
  struct Case {
    std::vector<int64_t> rows;
    std::string want;
  };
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
  for (const std::vector<int64_t>& rows : {std::vector<int64_t>{0, 2}, std::vector<int64_t>{-1, 0}}) {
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
  const RowMajorMatrix<float> part = ReadNpyMatrixRows(file, ReadNpyMatrixLayout(file), {1}, 2);
  ASSERT_EQ(part.rows(), 3);
  EXPECT_EQ(RowMajorMatrix<float>(part.topRows(1)), RowMajorMatrix<float>(whole.bottomRows(1)));
  EXPECT_TRUE(part.bottomRows(2).isZero(0.0f));
}

TEST(NpyRowReader, NamesTheFileAndWhatIsWrong) {
  ScratchDir dir;
  const std::string image = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  WriteWholeFile(dir.File("short.npy"), image.substr(0, image.size() - 3));
  WriteWholeFile(dir.File("text.npy"), "hello, world");
  struct Case {
    std::string file;
    std::string want;
  };
  for (const Case& c : {
           Case{dir.File("absent.npy"),
                "Numpy file '" + dir.File("absent.npy") + "': unable to open it: No such file or directory."},
           Case{dir.File("short.npy"), "Numpy file '" + dir.File("short.npy") +
                                           "': it holds 21 bytes of data, but its shape (2, 3) needs 24."},
           Case{dir.File("text.npy"),
                "Numpy file '" + dir.File("text.npy") + "': it does not begin with the .npy magic string."},
           Case{NpyFixture("m23_f4_F_le.npy"),
                "Numpy file '" + NpyFixture("m23_f4_F_le.npy") +
                    "': it is stored in Fortran order; only C order is read row by row."},
           Case{NpyFixture("m23_f4_C_be.npy"),
                "Numpy file '" + NpyFixture("m23_f4_C_be.npy") +
                    "': its element type '>f4' is not one it reads (little-endian f4 or f8)."},
           Case{NpyFixture("m23_i4_C_le.npy"),
                "Numpy file '" + NpyFixture("m23_i4_C_le.npy") +
                    "': its element type '<i4' is not one it reads (little-endian f4 or f8)."},
           Case{NpyFixture("inf_then_nan_f4_C.npy"),
                "Numpy file '" + NpyFixture("inf_then_nan_f4_C.npy") +
                    "': row 0, column 1 holds inf, which cannot be read into the matrix."},
           Case{NpyFixture("cube_f4.npy"), "Numpy file '" + NpyFixture("cube_f4.npy") +
                                               "': its shape (2, 2, 2) is not that of a 2-D matrix."},
       }) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ErrorOfRowRead(c.file), c.want);
  }
}

}  // namespace
}  // namespace tarnella::matrixio
