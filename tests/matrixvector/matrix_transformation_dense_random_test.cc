// The dense driver's random matrices and sketches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "matrix_test_helpers.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "support/source_message.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella {
namespace {

using testing::MatrixOf;
using testing::MxfmLog;
using testing::Near;
using testing::SameBits;
using testing::Transformed;

// An empty input gets the default 10 x 10 shape, while a matrix that already exists lends its own,
// so the 4 x 3 input stays 4 x 3 unless rows or cols say otherwise. The generator is not seeded
// here, so the bounds must hold for whatever is drawn.
TEST(DenseRandomCommands, RandmatShapesAndRanges) {
  // low and high are inclusive; when they are equal they pin every entry to that one value.
  struct Case {
    const char* spec;
    RowMajorMatrix<double> in;
    Eigen::Index rows, cols;
    double low, high;
  };
  // Limits in reverse order still span the same interval: 3 and -1 give values in [-1, 3]. A
  // sparsity of 1 zeroes every entry. For NRANDMAT the bounds 90 and 110 lie ten standard
  // deviations from the mean of 100.
  for (const Case& c :
       {Case{"{RANDMAT()}", RowMajorMatrix<double>(), 10, 10, 0, 10},
        Case{"{RANDMAT()}", RowMajorMatrix<double>::Constant(4, 3, -7), 4, 3, 0, 10},
        Case{"{RANDMAT(rows=2,cols=5,lower_limit=3,upper_limit=-1)}", RowMajorMatrix<double>(), 2, 5, -1, 3},
        Case{"{IRANDMAT(lower_limit=3,upper_limit=3)}", RowMajorMatrix<double>(), 10, 10, 3, 3},
        Case{"{RANDMAT(sparsity=1)}", RowMajorMatrix<double>(), 10, 10, 0, 0},
        Case{"{IRANDMAT(sparsity=1)}", RowMajorMatrix<double>(), 10, 10, 0, 0},
        Case{"{NRANDMAT(mean=100,stdev=1,NRANDMAT())}", RowMajorMatrix<double>(), 10, 10, 90, 110}}) {
    SCOPED_TRACE(c.spec);
    const RowMajorMatrix<double> m = Transformed(c.spec, c.in);
    // minCoeff and maxCoeff need a non-empty matrix, so a wrong shape ends the test before they
    // run.
    ASSERT_EQ(m.rows(), c.rows);
    ASSERT_EQ(m.cols(), c.cols);
    EXPECT_GE(m.minCoeff(), c.low);
    EXPECT_LE(m.maxCoeff(), c.high);
  }
}

TEST(DenseRandomCommands, RandmatDrawsFromTheCLibraryGenerator) {
  // Each value is (x + 1) * h + l with x = -1 + 2 r / RAND_MAX; here h = 1 and l = 2.
  std::srand(4);
  // Two separate statements fix the order of the draws: r0 belongs to column 0 and r1 to column 1.
  const double r0 = std::rand();
  const double r1 = std::rand();
  std::srand(4);
  // Seeding again replays the same two numbers, so any other rand() call between the seed and the
  // fill would shift both entries.
  const RowMajorMatrix<double> m =
      Transformed("{RANDMAT(rows=1,cols=2,lower_limit=2,upper_limit=4)}", RowMajorMatrix<double>());
  // A draw of 0 gives the lower limit 2 and a draw of RAND_MAX gives 2 + 2 = 4, the upper limit.
  // The tolerance allows for the simplified formula rounding differently.
  EXPECT_NEAR(m(0, 0), 2 + 2 * r0 / RAND_MAX, 1e-12);
  EXPECT_NEAR(m(0, 1), 2 + 2 * r1 / RAND_MAX, 1e-12);
}

TEST(DenseRandomCommands, SwitchedFormsKeepTheRestOfTheMatrixAndTheFlags) {
  // All entries are negative, so a fresh value that is zero or more cannot be mistaken for an old
  // one.
  const RowMajorMatrix<double> x = MatrixOf<double>({{-1, -2, -3}, {-4, -5, -6}, {-7, -8, -9}});
  for (const char* spec : {"{RANDMAT(diagonly)}", "{IRANDMAT(diagonly)}", "{NRANDMAT(diagonly,mean=50)}"}) {
    SCOPED_TRACE(spec);
    RowMajorMatrix<double> m = Transformed(spec, x);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(m(i, i), x(i, i));
      // Putting the old diagonal back lets one bitwise comparison show that no entry off the
      // diagonal changed.
      m(i, i) = x(i, i);
    }
    EXPECT_TRUE(SameBits(m, x));
  }
  // The diagonal form keeps a pending transposition pending.
  RowMajorMatrix<double> lazy = Transformed("{RANDMAT(diagonly,TRANSPOSE())}", x);
  for (int i = 0; i < 3; ++i) lazy(i, i) = x(i, i);
  // Entry (0, 1) must read -4, which is x(1, 0), and not -2: the transposition still reaches the
  // entries that RANDMAT left alone.
  EXPECT_TRUE(SameBits(lazy, RowMajorMatrix<double>(x.transpose())));

  // The strict comparison with 0 below is why IRANDMAT takes lower_limit=1 and NRANDMAT a mean of
  // 50.
  for (const char* spec : {"{RANDMAT(offdiagonly)}", "{NRANDMAT(offdiagonly,mean=50)}",
                           "{IRANDMAT(offdiagonly,lower_limit=1)}"}) {
    SCOPED_TRACE(spec);
    const RowMajorMatrix<double> m = Transformed(spec, x);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (i == j) {
          EXPECT_EQ(m(i, j), x(i, j));
        } else {
          EXPECT_GT(m(i, j), 0);
        }
      }
    }
  }
}

// Both sketches keep one row for each row of the input and have kvalue columns, so the 4 x 3
// matrix becomes 4 x 2.
TEST(DenseRandomCommands, SketchesShapesAndValues) {
  const RowMajorMatrix<double> a = MatrixOf<double>({{1, 2, 3}, {4, 5, 6}, {0, 1, 0}, {2, 0, 1}});
  EXPECT_EQ(Transformed("{RANDPROJ(kvalue=2)}", a).cols(), 2);
  EXPECT_EQ(Transformed("{LANDMARKSKETCH(kvalue=2)}", a).rows(), 4);
  // TRANSPOSE runs first and hands over a 3 x 4 matrix, so the projection has 3 rows.
  const RowMajorMatrix<double> t = Transformed("{RANDPROJ(kvalue=2,TRANSPOSE())}", a);
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t.cols(), 2);

  // R is filled row by row from rand(): A * R for RANDPROJ, (A A^T) * R for LANDMARKSKETCH.
  auto draws = [](Eigen::Index rows, Eigen::Index cols) {
    RowMajorMatrix<double> r(rows, cols);
    // The loop order is part of the expectation: entry (i, j) takes draw number i * cols + j,
    // counted from 0. The factor 2.0 also moves the product to floating point before it could
    // overflow an int.
    for (Eigen::Index i = 0; i < rows; ++i)
      for (Eigen::Index j = 0; j < cols; ++j) r(i, j) = -1.0 + 2.0 * std::rand() / RAND_MAX;
    return r;
  };
  std::srand(21);
  // R needs one row for each column of A, here 3, since it multiplies A itself.
  const RowMajorMatrix<double> r3 = draws(3, 2);
  std::srand(21);
  EXPECT_TRUE(Near(Transformed("{RANDPROJ(kvalue=2)}", a), RowMajorMatrix<double>(a * r3), 1e-12));
  std::srand(21);
  // A * A^T is 4 x 4, so this R needs 4 rows and uses 8 draws where the projection used 6.
  const RowMajorMatrix<double> r4 = draws(4, 2);
  std::srand(21);
  EXPECT_TRUE(Near(Transformed("{LANDMARKSKETCH(kvalue=2)}", a),
                   RowMajorMatrix<double>((a * a.transpose()) * r4), 1e-12));
}

TEST(DenseRandomCommands, Errors) {
  const char* driver = "TransformMatrixAccordingToSpecInPlace";
  const RowMajorMatrix<double> square = RowMajorMatrix<double>::Constant(3, 3, 1);
  const RowMajorMatrix<double> wide = RowMajorMatrix<double>::Constant(2, 3, 1);
  struct Case {
    const char* spec;
    RowMajorMatrix<double> in;
    const char* text;
  };
  // A count missing from the spec comes from the matrix, so rows=2 on a 3 x 3 input is reported as
  // 2 x 3. When the requested shape is square but of another order, the message gives the existing
  // shape instead: rows=4,cols=4 is reported as 3 x 3.
  for (const Case& c : {
           Case{"{RANDMAT(diagonly,offdiagonly)}", square,
                "RANDMAT operator cannot specify both diagonly and offdiagonly."},
           Case{"{RANDMAT(diagonly,TRANSPOSE(RANDMAT(rows=0,cols=0)))}", square,
                "RANDMAT operator cannot specify diagonly/offdiagonly when no matrix already exists."},
           Case{"{RANDMAT(diagonly)}", wide,
                "RANDMAT operator, diagonly/offdiagonly, must have square matrix but received 2 x 3."},
           Case{"{NRANDMAT(offdiagonly,rows=2)}", square,
                "NRANDMAT operator, diagonly/offdiagonly, must have square matrix but received 2 x 3."},
           // Mended: the switched forms need rows = cols = the existing matrix's order.
           Case{"{RANDMAT(diagonly,rows=4,cols=4)}", square,
                "RANDMAT operator, diagonly/offdiagonly, must have square matrix but received 3 x 3."},
           Case{"{IRANDMAT(offdiagonly,rows=2,cols=2)}", square,
                "IRANDMAT operator, diagonly/offdiagonly, must have square matrix but received 3 x 3."},
           Case{"{NRANDMAT(offdiagonly,rows=5,cols=5)}", square,
                "NRANDMAT operator, diagonly/offdiagonly, must have square matrix but received 3 x 3."},
           // Mended: counts, limits and spreads that reached undefined behaviour.
           Case{"{RANDMAT(rows=-1)}", square, "RANDMAT operator parameter rows = -1 must not be negative."},
           Case{"{IRANDMAT(cols=-2)}", square, "IRANDMAT operator parameter cols = -2 must not be negative."},
           Case{"{NRANDMAT(rows=-3)}", square, "NRANDMAT operator parameter rows = -3 must not be negative."},
           Case{"{RANDPROJ(kvalue=-1)}", square,
                "RANDPROJ operator parameter kvalue = -1 must not be negative."},
           Case{"{LANDMARKSKETCH(kvalue=-1)}", square,
                "LANDMARKSKETCH operator parameter kvalue = -1 must not be negative."},
           Case{"{IRANDMAT(lower_limit=5,upper_limit=2)}", square,
                "IRANDMAT operator needs lower_limit = 5 <= upper_limit = 2."},
           Case{"{NRANDMAT(stdev=-1)}", square,
                "NRANDMAT operator needs a finite non-negative stdev but got -1."},
           Case{"{NRANDMAT(stdev=inf)}", square,
                "NRANDMAT operator needs a finite non-negative stdev but got inf."},
       }) {
    SCOPED_TRACE(c.spec);
    MxfmLog log;
    RowMajorMatrix<double> m = c.in;
    // The driver is called directly on m so that the matrix can be examined after the throw.
    EXPECT_THROW_SOURCE_MESSAGE(
        TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(c.spec), &m, nullptr),
        std::invalid_argument, driver, c.text);
    // The spec with TRANSPOSE is left out because its inner commands have already run and emptied
    // the matrix by the time the outer RANDMAT is refused.
    if (std::string(c.spec).find("TRANSPOSE") == std::string::npos) {
      // Every check comes before the matrix changes and before the command's line.
      EXPECT_TRUE(SameBits(m, c.in));
      // The text searched for is also the tail of the IRANDMAT and NRANDMAT names, so one search
      // covers all three.
      EXPECT_EQ(log.Text().find("RANDMAT transformation"), std::string::npos);
    }
  }
}

TEST(DenseRandomCommands, SparsityOutsideTheUnitIntervalIsNestedAndChangesNothing) {
  RowMajorMatrix<double> m = MatrixOf<double>({{1, 2}});
  try {
    TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{RANDMAT(sparsity=1.5)}"), &m, nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The outer error is a runtime_error and the range error inside it an invalid_argument, which
    // is not derived from runtime_error. A range error thrown without its wrapper would therefore
    // miss this handler and fail the test.
    EXPECT_TRUE(testing::IsSourceMessage(e.what(), "TransformMatrixAccordingToSpecInPlace",
                                         "sparsity value for matrix"));
    try {
      // This returns normally when nothing is nested, which is why a failure follows it.
      std::rethrow_if_nested(e);
      FAIL() << "nothing nested";
    } catch (const std::invalid_argument& inner) {
      EXPECT_TRUE(testing::IsSourceMessage(inner.what(),
                                           "EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive",
                                           "Value 1.5 must be in the range [0,1]."));
    }
  }
  EXPECT_TRUE(SameBits(m, MatrixOf<double>({{1, 2}})));
}

}  // namespace
}  // namespace tarnella
