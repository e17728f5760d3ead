#include "io/NpyRowReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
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
