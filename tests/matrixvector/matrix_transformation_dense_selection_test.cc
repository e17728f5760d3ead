// The dense driver's file and print commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "io/DenseMatrixIO.h"
#include "matrix_test_helpers.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella {
namespace {

using testing::MatrixOf;
using testing::MxfmLog;
using testing::SameBits;
using testing::Transformed;

template <typename T>
std::string Printed(const std::string& spec, const RowMajorMatrix<T>& m) {
  ::testing::internal::CaptureStdout();
  Transformed(spec, m);
  return ::testing::internal::GetCapturedStdout();
}

TEST(DensePrintCommand, Goldens) {
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2.5}, {3, 4}});
  struct Case {
    const char* spec;
    const char* out;
  };
  for (const Case& c : {
           Case{"{PRINT()}", "Printing 2 x 2 matrix \n[[  1, 2.5],\n [  3,   4],]\n"},
           Case{"{PRINT(rows=1)}", "Printing 1 x 2 matrix \n[[  1, 2.5],]\n"},
           Case{"{PRINT(rows=0)}", "Printing 0 x 2 matrix \n[]\n"},
           Case{"{PRINT(rows=9,cols=9)}", "Printing 2 x 2 matrix \n[[  1, 2.5],\n [  3,   4],]\n"},
           Case{"{PRINT(rset='{1}',cset='{0,1}')}", "Printing 1 x 2 matrix \n[[3, 4]]\n"},
           Case{"{PRINT(cset='{1}')}", "Printing 2 x 1 matrix \n[[2.5],\n[4]]\n"},
           Case{"{PRINT(rset='{}')}", "Printing 0 x 2 matrix \n[]\n"},
           Case{"{PRINT(TRANSPOSE())}", "Printing 2 x 2 matrix \n[[  1,   3],\n [2.5,   4],]\n"},
       }) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(Printed(c.spec, m), c.out);
  }
  // A float entry prints from its exact value, with 12 significant digits.
  EXPECT_EQ(Printed("{PRINT()}", MatrixOf<float>({{0.1}})), "Printing 1 x 1 matrix \n[[0.10000000149],]\n");
}

TEST(DenseSaveAndLoadCommands, RoundTripsThroughEveryFormat) {
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2.5, -3}, {4, 0.125, 6}, {7, 8, 9}, {-10, 11, 12}});
  for (const std::string ext : {".csv", ".npy", ".bin"}) {
    SCOPED_TRACE(ext);
    const std::string path = ::testing::TempDir() + "mxfm_round_trip" + ext;
    EXPECT_TRUE(SameBits(Transformed("{SAVE(filename='" + path + "')}", m), m));
    const std::string load = "{LOAD(filename='" + path + "',rows=4,cols=3)}";
    EXPECT_TRUE(SameBits(Transformed(load, RowMajorMatrix<double>()), m));
    // LOAD replaces whatever came before it, since the commands before it never run.
    EXPECT_TRUE(SameBits(
        Transformed("{ABS(LOAD(filename='" + path + "',rows=4,cols=3,SQ()))}", MatrixOf<double>({{5}})),
        RowMajorMatrix<double>(m.cwiseAbs())));
    std::remove(path.c_str());
  }
}

TEST(DenseSaveAndLoadCommands, SaveWritesABlockOrASelection) {
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  const std::string path = ::testing::TempDir() + "mxfm_block.csv";
  struct Case {
    std::string params;
    RowMajorMatrix<double> want;
  };
  for (const Case& c : {Case{"rows=2", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}})}, Case{"rows=9", m},
                        Case{"cols=1,rows=3", MatrixOf<double>({{1}, {4}, {7}})},
                        Case{"rset='[3,0]',cset='[2,1]'", MatrixOf<double>({{2, 3}, {11, 12}})}}) {
    SCOPED_TRACE(c.params);
    Transformed("{SAVE(filename='" + path + "'," + c.params + ")}", m);
    EXPECT_TRUE(SameBits(
        matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<double>(path.c_str(), nullptr, false, 0, 0),
        c.want));
  }
  std::remove(path.c_str());
}

TEST(DenseSaveAndLoadCommands, EmptyNamesDoNothingAndBadNamesThrow) {
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2}, {3, 4}});
  MxfmLog log;
  EXPECT_TRUE(SameBits(Transformed("{SAVE()}", m), m));
  EXPECT_EQ(log.Text().find("SAVE transformation"), std::string::npos);
  EXPECT_TRUE(SameBits(Transformed("{LOAD()}", m), m));
  EXPECT_THROW(Transformed("{SAVE(filename='" + ::testing::TempDir() + "mxfm.txt')}", m), std::exception);
  EXPECT_THROW(Transformed("{LOAD(filename='" + ::testing::TempDir() + "mxfm.bin',rows=0)}", m),
               std::exception);
  // Mended: negative counts are refused before anything is written.
  EXPECT_THROW(Transformed("{SAVE(filename='" + ::testing::TempDir() + "mxfm_never.csv',rows=-1)}", m),
               std::invalid_argument);
  EXPECT_THROW(Transformed("{PRINT(cols=-1)}", m), std::invalid_argument);
  EXPECT_EQ(std::fopen((::testing::TempDir() + "mxfm_never.csv").c_str(), "r"), nullptr);
}

}  // namespace
}  // namespace tarnella
