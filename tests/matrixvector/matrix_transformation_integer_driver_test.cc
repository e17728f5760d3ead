// The integer driver and the column-vector driver that reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "matrix_test_helpers.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella {
namespace {

using testing::MxfmLog;
using testing::Transformed;
using IntMatrix = RowMajorMatrix<int>;

// Here upper_limit is a modulus and not a bound, unlike in the dense driver: limits 5 and 10 give
// values from 5 to 14, and limits -4 and 3 give -4 to -2. An empty matrix becomes 10 x 10, and any
// other keeps its shape unless the spec sets one.
TEST(IntegerTransformationDriver, RandomValuesFollowTheModulusFormula) {
  struct Case {
    const char* spec;
    IntMatrix in;
    int rows, cols, lower, upper;
  };
  for (const Case& c :
       {Case{"{IRANDMAT()}", IntMatrix::Zero(4, 5), 4, 5, 0, 10},
        Case{"{IRANDMAT()}", IntMatrix(0, 0), 10, 10, 0, 10},
        Case{"{RANDMAT(lower_limit=5,upper_limit=10)}", IntMatrix(0, 0), 10, 10, 5, 10},
        Case{"{IRANDMAT(rows=3,cols=2,lower_limit=-4,upper_limit=3)}", IntMatrix(0, 0), 3, 2, -4, 3}}) {
    SCOPED_TRACE(c.spec);
    std::srand(11);
    // The expected values are drawn first, in storage order. With limits -4 and 3, a rand() of
    // 1073741817 gives r = -7, then 7 % 3 = 1 and the entry -3.
    IntMatrix want(c.rows, c.cols);
    // lower + |r| mod upper with r = rand() - 2^30: values in [lower, lower + upper - 1].
    for (int k = 0; k < want.size(); ++k)
      want.data()[k] = c.lower + std::abs(std::rand() - 1073741824) % c.upper;
    // The same seed makes the driver see the same sequence, so the whole matrix can be compared
    // exactly.
    std::srand(11);
    EXPECT_EQ(Transformed(c.spec, c.in), want);
  }
}

TEST(IntegerTransformationDriver, SparsityUsesTheEngineOnlyWhenPositive) {
  std::mt19937 engine(3);
  // Comparing engines compares their full state, so a copy taken beforehand reveals even a single
  // draw.
  const std::mt19937 untouched = engine;
  std::srand(5);
  Transformed("{IRANDMAT(rows=2,cols=2)}", IntMatrix(), &engine);
  EXPECT_EQ(engine, untouched);
  std::srand(5);
  EXPECT_EQ(Transformed("{IRANDMAT(rows=2,cols=3,sparsity=1)}", IntMatrix(), &engine), IntMatrix::Zero(2, 3));
  // rand() was still called once per entry.
  std::srand(5);
  for (int k = 0; k < 6; ++k) std::rand();
  // The 2 x 3 matrix uses six numbers, so the next one must be the seventh. If entries that end up
  // zero skipped their draw, the driver would leave the sequence at an earlier number.
  const int seventh = std::rand();
  std::srand(5);
  Transformed("{IRANDMAT(rows=2,cols=3,sparsity=1)}", IntMatrix(), &engine);
  EXPECT_EQ(std::rand(), seventh);
}

// Eigen's resize of a non-empty matrix frees its storage before allocating the new one and, when that
// fails, keeps the freed pointer for the destructor to free again. Under an address-space limit 64 MB
// above what the child holds, a 6000 x 6000 IRANDMAT (144 MB) of a 100 x 100 matrix fails its
// allocation: the matrix keeps its shape and values and is freed once, so the child ends normally
// where the double free used to abort it.
TEST(IntegerTransformationDriver, AFailedAllocationLeavesTheMatrixAsItWas) {
#if defined(TARNELLA_ADDRESS_SANITIZER) || defined(TARNELLA_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows, and their "
                  "allocators end the process on a failed allocation";
#else
  // The limit and a possible abort stay inside the child, so the test process and its later tests
  // are not affected.
  const testing::ChildOutcome outcome = testing::RunInForkedChild([] {
    MxfmLog::Install();
    // The matrix must be non-empty and allocated before the limit, since the case concerns storage
    // that already exists when the resize fails.
    IntMatrix m = IntMatrix::Constant(100, 100, 7);
    // The status 77 tells the parent that the limit could not be set, which it turns into a skip
    // rather than a failure.
    if (!testing::LimitAddressSpaceToCurrentPlus(64ull << 20)) return 77;
    try {
      TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{IRANDMAT(rows=6000,cols=6000)}"), &m,
                                            nullptr);
      // Reaching this point means the large allocation succeeded, so the run proved nothing and
      // must not count as a pass.
      return 2;
    } catch (const std::bad_alloc&) {
    }
    // The matrix is destroyed only after this line, when the lambda returns. A second free would
    // therefore show in how the child ends, not in the printed text.
    std::printf("%ld %ld %d\n", static_cast<long>(m.rows()), static_cast<long>(m.cols()),
                m == IntMatrix::Constant(100, 100, 7) ? 1 : 0);
    return 0;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  // A child killed by a signal has not exited, so this check comes before its status is read.
  ASSERT_TRUE(outcome.exited) << outcome;
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.out, "100 100 1\n") << outcome;
#endif
}

// The shape changes from 2 x 3 to 3 x 2 and the values move with it; a second TRANSPOSE must
// restore both.
TEST(IntegerTransformationDriver, TransposeIsImmediate) {
  IntMatrix m(2, 3);
  m << 1, 2, 3, 4, 5, 6;
  EXPECT_EQ(Transformed("{TRANSPOSE()}", m), IntMatrix(m.transpose()));
  EXPECT_EQ(Transformed("{TRANSPOSE(TRANSPOSE())}", m), m);
}

TEST(IntegerTransformationDriver, Errors) {
  const char* driver = "TransformMatrixAccordingToSpecInPlace";
  // TRANSPOSE is refused for the missing values, whereas LOAD on the same empty matrix gets as far
  // as the error for an unsupported command.
  IntMatrix empty;
  EXPECT_THROW_SOURCE_MESSAGE(Transformed("{TRANSPOSE()}", empty), std::invalid_argument, driver,
                              "Unable to process empty matrix with current transformation spec.");
  // The commands before a refused one have already run.
  IntMatrix m;
  EXPECT_THROW_SOURCE_MESSAGE(
      TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{SQ(IRANDMAT(rows=2,cols=2))}"), &m,
                                            nullptr),
      std::runtime_error, driver,
      "Invalid integer matrix transformation specification 'SQ' detected, code = 12.");
  // The inner IRANDMAT ran before SQ was refused, so its two rows remain: a failed chain is not
  // rolled back.
  EXPECT_EQ(m.rows(), 2);
  EXPECT_THROW_SOURCE_MESSAGE(
      Transformed("{LOAD(filename='a.csv')}", empty), std::runtime_error, driver,
      "Invalid integer matrix transformation specification 'LOAD' detected, code = 56.");
  // One matrix serves all the refused commands below, so the final comparison shows that none of
  // them changed it.
  IntMatrix kept = IntMatrix::Constant(2, 2, 7);
  EXPECT_THROW_SOURCE_MESSAGE(TransformMatrixAccordingToSpecInPlace(
                                  MatrixTransformationSpec("{IRANDMAT(sparsity=1.5)}"), &kept, nullptr),
                              std::runtime_error, driver, "Sparsity value for random integer matrix.");
  // Mended: a modulus below 1 raised SIGFPE; negative counts and int overflow were undefined.
  struct Case {
    const char* spec;
    const char* text;
  };
  // The largest possible value is lower_limit + upper_limit - 1. With 2147483647 and 2 that is
  // 2147483648, one beyond the largest int, although each limit fits by itself.
  for (const Case& c :
       {Case{"{IRANDMAT(upper_limit=0)}", "IRANDMAT operator parameter upper_limit = 0 must be at least 1."},
        Case{"{RANDMAT(upper_limit=-3)}", "RANDMAT operator parameter upper_limit = -3 must be at least 1."},
        Case{"{IRANDMAT(rows=-1)}", "IRANDMAT operator parameter rows = -1 must not be negative."},
        Case{"{IRANDMAT(lower_limit=2147483647,upper_limit=2)}",
             "IRANDMAT operator parameters lower_limit = 2147483647 and upper_limit = 2 give values "
             "beyond the int range."}}) {
    SCOPED_TRACE(c.spec);
    EXPECT_THROW_SOURCE_MESSAGE(
        TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(c.spec), &kept, nullptr),
        std::invalid_argument, driver, c.text);
  }
  EXPECT_EQ(kept, IntMatrix::Constant(2, 2, 7));
}

TEST(ColumnVectorTransformation, TransformsAndChecksTheShape) {
  using Vector = Eigen::VectorXd;
  testing::MxfmLog::Install();
  Vector v(3);
  v << 0, 1, 3;
  Vector w = v;
  // The slope is applied before the offset: 3 becomes 2 * 3 + 1 = 7.
  TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{LINEAR(slope=2,offset=1)}"), &w,
                                              true, nullptr);
  EXPECT_EQ(w, Vector(Eigen::Vector3d(1, 3, 7)));
  w = v;
  TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{LOG1P()}"), &w, true, nullptr);
  EXPECT_DOUBLE_EQ(w(2), std::log(4.0));

  struct Case {
    const char* spec;
    bool check;
    const char* text;
  };
  // With the check on, both dimensions must match, so 1 x 3 is refused although it still holds
  // three values. The last case has the check off and must throw all the same.
  for (const Case& c :
       {Case{"{TRANSPOSE()}", true,
             "Transformed centrality has shape (1,3) not mathing original centrality (3,1)."},
        Case{"{RANDMAT(rows=3,cols=2)}", true,
             "Transformed centrality has shape (3,2) not mathing original centrality (3,1)."},
        // Mended: without the check, a result with no column has no first column to take.
        Case{"{RANDMAT(rows=3,cols=0)}", false,
             "Transformed centrality has shape (3,0) not mathing original centrality (3,1)."}}) {
    SCOPED_TRACE(c.spec);
    // Each case starts from the original values, so the comparison after the handler shows that a
    // refused transformation leaves the caller's vector as it was.
    w = v;
    try {
      TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec(c.spec), &w, c.check, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      // The comparison is exact, so what() must hold the bare text with no source position around
      // it.
      EXPECT_STREQ(e.what(), c.text);
      // The last line of the chain says what a centrality transformation may do.
      EXPECT_EQ(
          testing::ExceptionChain(std::current_exception()),
          (std::vector<std::string>{
              c.text,
              "A centrality transformation must keep the n x 1 vector, one value for each item: use steps "
              "that change each value or scale them all, as '{LOG1P()}' or "
              "'{SCALARNORMALIZE(divide_by=Max)}', not TRANSPOSE, a similarity, a distance or a "
              "selection."}));
    }
    EXPECT_EQ(w, v);
  }
  // A 1 x 1 matrix keeps its shape when transposed, so the check judges the resulting shape and
  // not the command used.
  Vector one(1);
  one << 5;
  TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{TRANSPOSE()}"), &one, true, nullptr);
  EXPECT_EQ(one(0), 5);
  // Without the check any single column is accepted, and the vector grows from 3 entries to 6.
  w = v;
  TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{RANDMAT(rows=6,cols=1)}"), &w, false,
                                              nullptr);
  EXPECT_EQ(w.size(), 6);
  Vector empty;
  EXPECT_THROW(
      TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{ABS()}"), &empty, true, nullptr),
      std::invalid_argument);
  // A null vector is a silent no-op: the call returns before any line is logged.
  MxfmLog log;
  TransformColumnVectorAccordingToSpecInPlace(MatrixTransformationSpec("{ABS()}"),
                                              static_cast<Vector*>(nullptr), true, nullptr);
  EXPECT_EQ(log.Text(), "");
  // The entries need no initial values because IRANDMAT replaces them. An upper_limit of 1 makes
  // the remainder always 0, so every entry is exactly lower_limit = 4 without seeding.
  Eigen::VectorXi ints(2);
  TransformColumnVectorAccordingToSpecInPlace(
      MatrixTransformationSpec("{IRANDMAT(rows=2,cols=1,lower_limit=4,upper_limit=1)}"), &ints, true,
      nullptr);
  EXPECT_EQ(ints, Eigen::VectorXi::Constant(2, 4));
  // The column-vector line says real valued even for these integers; the line after it shows that
  // the integer driver did the work.
  EXPECT_TRUE(log.Has("Real valued dense column vector transformation started."));
  EXPECT_TRUE(log.Has("Integral dense matrix transformation started."));
  EXPECT_TRUE(log.Has("End dense column vector transform."));
}

}  // namespace
}  // namespace tarnella
