// The dense driver's file and print commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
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

// Runs the spec and returns what it wrote to stdout; the resulting matrix is dropped. GoogleTest
// allows one stdout capture at a time, so the spec must not throw, or the capture would stay open
// for the next call.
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
  // Whole matrices and leading blocks pad each entry to a common width, here the 3 characters of
  // 2.5, and put a comma after every row. Selections by rset or cset print without padding or a
  // last comma. Counts beyond the matrix are cut to its size, indices start at 0, and an empty set
  // selects no rows rather than all of them.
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
  // The fractions are exact in binary and short in decimal, so even the text format can return the
  // same bits.
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2.5, -3}, {4, 0.125, 6}, {7, 8, 9}, {-10, 11, 12}});
  for (const std::string ext : {".csv", ".npy", ".bin"}) {
    SCOPED_TRACE(ext);
    const std::string path = ::testing::TempDir() + "mxfm_round_trip" + ext;
    // SAVE must also pass its matrix on unchanged to the next command.
    EXPECT_TRUE(SameBits(Transformed("{SAVE(filename='" + path + "')}", m), m));
    // Loading starts from an empty matrix, so the values can only come from the file.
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
  // A row count of 9 is cut to the 4 rows present. Sets are applied in ascending order, not as
  // listed: rows [3,0] and columns [2,1] save {2, 3} from row 0 and then {11, 12} from row 3.
  for (const Case& c : {Case{"rows=2", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}})}, Case{"rows=9", m},
                        Case{"cols=1,rows=3", MatrixOf<double>({{1}, {4}, {7}})},
                        Case{"rset='[3,0]',cset='[2,1]'", MatrixOf<double>({{2, 3}, {11, 12}})}}) {
    SCOPED_TRACE(c.params);
    Transformed("{SAVE(filename='" + path + "'," + c.params + ")}", m);
    // The file is read with the library loader instead of LOAD, which checks SAVE by itself. All
    // cases share one path, so each save must replace the previous contents.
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
  // A SAVE without a file name does not even log its line.
  EXPECT_EQ(log.Text().find("SAVE transformation"), std::string::npos);
  EXPECT_TRUE(SameBits(Transformed("{LOAD()}", m), m));
  EXPECT_THROW(Transformed("{SAVE(filename='" + ::testing::TempDir() + "mxfm.txt')}", m), std::exception);
  EXPECT_THROW(Transformed("{LOAD(filename='" + ::testing::TempDir() + "mxfm.bin',rows=0)}", m),
               std::exception);
  // Mended: negative counts are refused before anything is written.
  EXPECT_THROW(Transformed("{SAVE(filename='" + ::testing::TempDir() + "mxfm_never.csv',rows=-1)}", m),
               std::invalid_argument);
  EXPECT_THROW(Transformed("{PRINT(cols=-1)}", m), std::invalid_argument);
  // Opening for reading never creates a file, so a null result shows that the refused SAVE left
  // nothing behind.
  EXPECT_EQ(std::fopen((::testing::TempDir() + "mxfm_never.csv").c_str(), "r"), nullptr);
}

TEST(DenseSelectionCommands, ANonZeroSeedDrawsTheSameRandomSetWhateverTheDriversEngine) {
  RowMajorMatrix<double> m(20, 2);
  // Row i holds (i, -i), so column 0 of a result tells which rows were picked.
  for (int i = 0; i < 20; ++i) m.row(i) << i, -i;
  const std::string seeded = "{ROWSUBSET(set='{RAND(5)}',seed=5)}";
  // The two engines start in different states, so equal results mean that neither influenced the
  // draw.
  std::mt19937 a(1);
  std::mt19937 b(2);
  const RowMajorMatrix<double> first = Transformed(seeded, m, &a);
  EXPECT_EQ(first.rows(), 5);
  EXPECT_TRUE(SameBits(Transformed(seeded, m, &b), first));
  EXPECT_TRUE(SameBits(Transformed(seeded, m), first));
  // With seed 0 the driver's engine draws: the same engine state gives the same rows.
  const std::string unseeded = "{ROWSUBSET(set='{RAND(5)}')}";
  // Two engines with equal seeds are needed because the first call advances the one it is given.
  std::mt19937 c(9);
  std::mt19937 d(9);
  EXPECT_TRUE(SameBits(Transformed(unseeded, m, &c), Transformed(unseeded, m, &d)));
  // Rows stay in ascending order.
  for (Eigen::Index i = 1; i < first.rows(); ++i) EXPECT_LT(first(i - 1, 0), first(i, 0));
}

TEST(DenseSelectionCommands, RowDuplicationNoiseFollowsTheSeed) {
  const RowMajorMatrix<double> m = MatrixOf<double>({{1, 2}, {3, 4}});
  const std::string spec = "{ROWDUPATEND(set='[1]',mean=10,stdev=1,seed=7)}";
  const RowMajorMatrix<double> noisy = Transformed(spec, m);
  ASSERT_EQ(noisy.rows(), 3);
  EXPECT_TRUE(SameBits(RowMajorMatrix<double>(noisy.topRows(2)), m));
  // The copy of row 1 is (3, 4) and the noise has mean 10, so 13 and 14 are expected, with a
  // margin of six standard deviations.
  EXPECT_NEAR(noisy(2, 0), 13, 6);
  EXPECT_NEAR(noisy(2, 1), 14, 6);
  std::mt19937 other(99);
  // An engine passed by the caller must not change the noise once the spec has a seed.
  EXPECT_TRUE(SameBits(Transformed(spec, m, &other), noisy));
}

}  // namespace
}  // namespace tarnella
