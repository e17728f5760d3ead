// The dense driver's element-wise, row-wise and normalisation commands: worked values, error texts
// with their place relative to the command's log line, and the default log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "matrix_test_helpers.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::MatrixOf;
using testing::MxfmLog;
using testing::Near;
using testing::SameBits;
using testing::Transformed;

// Runs transformation commands, written as spec strings, through the dense driver and compares
// what comes back with independent references. Small matrices go through tables of hand-worked
// results, expected exceptions and expected log lines; large random ones are compared bit for bit
// with a reference computed in the test, at every tiled pass setting. Value tests call
// Transformed, which returns the result and leaves the input reusable, while the error tests call
// the in-place driver on a matrix of their own. Where commands are nested, the inner one is
// applied first. The tests share no state, and the random inputs come from fixed seeds, so a
// failure can be reproduced.
struct Worked {
  const char* spec;
  RowMajorMatrix<double> in;
  // The shape is compared as well as the values and may differ from the input's: ROWDUPATEND turns
  // 2 rows into 4, and GRAM on an m x n matrix gives n x n.
  RowMajorMatrix<double> want;
};

// Values worked out by hand; each is exact in double except where a tolerance is noted below.
TEST(DenseTransformationCommands, WorkedValues) {
  // LOGODDS with epsilon 0.5 caps 0.9 at 0.5 and gives -ln(1 - 0.5) = ln 2; SOFTPLUS and
  // LOGISTICLOSS at 0 give ln(1 + e^0), the same number.
  const double ln2 = std::log(2.0);
  // Several rows pin an edge rather than a formula. SPARSIFY drops an entry whose magnitude equals
  // epsilon (0.5 and -0.5 become 0) and turns NaN into 0. COMPLEMENT(maxmultiplier=2) gives 2 * 3
  // - 1 = 5, but with rowwise the multiplier has no effect: 3 - 1 = 2. KNN(kvalue=1,GRAM()) sees
  // the row {2, 2} and keeps the later of the tied entries. SUBMATRIXSET and ROWSUBSET return the
  // set [2,0] in ascending order, and the constant column under ROWVARIANCENORMALIZEMEANSUBTRACT
  // gives 0 rather than a division by its zero spread.
  const Worked cases[] = {
      {"{SPARSIFY(epsilon=0.5)}", MatrixOf<double>({{0.5, -0.5, 0.5000001, -0.6, kNaN, -0.0}}),
       MatrixOf<double>({{0, 0, 0.5000001, -0.6, 0, 0}})},
      {"{SPARSIFY()}", MatrixOf<double>({{1e-30, -1e-31, 2e-30}}), MatrixOf<double>({{0, 0, 2e-30}})},
      {"{ROUND()}", MatrixOf<double>({{2.5, -2.5, 0.4, kInf}}), MatrixOf<double>({{3, -3, 0, kInf}})},
      {"{FLOOR()}", MatrixOf<double>({{-0.5, 1.5}}), MatrixOf<double>({{-1, 1}})},
      {"{CEIL(diagonly,offdiagonly)}", MatrixOf<double>({{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}),
       MatrixOf<double>({{1, 0.5, 0.5}, {0.5, 1, 0.5}})},
      {"{CEIL(offdiagonly)}", MatrixOf<double>({{0.5, 0.5}, {0.5, 0.5}}),
       MatrixOf<double>({{0.5, 1}, {1, 0.5}})},
      {"{INVERT()}", MatrixOf<double>({{0, 4}}), MatrixOf<double>({{1e20, 1 / (4 + 1e-20)}})},
      {"{INVERT(epsilon=0)}", MatrixOf<double>({{0, -0.0, 4}}), MatrixOf<double>({{kInf, -kInf, 0.25}})},
      {"{INVERT(epsilon=0.5)}", MatrixOf<double>({{0.5, 1.5}, {-0.25, 3.5}}),
       MatrixOf<double>({{1, 0.5}, {4, 0.25}})},
      {"{INVERT(epsilon=1,diagonly)}", MatrixOf<double>({{1, 1}, {1, 3}}),
       MatrixOf<double>({{0.5, 1}, {1, 0.25}})},
      {"{INVERT(epsilon=1,offdiagonly)}", MatrixOf<double>({{1, 1}, {3, 3}}),
       MatrixOf<double>({{1, 0.5}, {0.25, 3}})},
      {"{LOGODDS(epsilon=0.5)}", MatrixOf<double>({{0.9, 0.5, kNaN}}), MatrixOf<double>({{ln2, ln2, kNaN}})},
      {"{LINEAR(slope=2,offset=1)}", MatrixOf<double>({{3, -1}}), MatrixOf<double>({{7, -1}})},
      {"{LINEAR(slope=2,offset=1,diagonly)}", MatrixOf<double>({{3, 3}, {3, 3}}),
       MatrixOf<double>({{7, 3}, {3, 7}})},
      {"{SOFTPLUS()}", MatrixOf<double>({{0}}), MatrixOf<double>({{ln2}})},
      {"{LOGISTICLOSS()}", MatrixOf<double>({{0}}), MatrixOf<double>({{ln2}})},
      {"{LOGISTICFUNCTION()}", MatrixOf<double>({{0}}), MatrixOf<double>({{0.5}})},
      {"{MIDVALUES()}", MatrixOf<double>({{0.3, 2}}), MatrixOf<double>({{0.3, 2}})},
      {"{GAMMA(gamma=2)}", MatrixOf<double>({{-3, 0.5}}), MatrixOf<double>({{9, 0.25}})},
      {"{ABS(offdiagonly)}", MatrixOf<double>({{-1, -2}, {-3, -4}}), MatrixOf<double>({{-1, 2}, {3, -4}})},
      {"{SQ(diagonly)}", MatrixOf<double>({{-1, -2}, {-3, -4}}), MatrixOf<double>({{1, -2}, {-3, 16}})},
      {"{RELU()}", MatrixOf<double>({{-1, 2}}), MatrixOf<double>({{0, 2}})},
      {"{SOFTRELU(epsilon=0)}", MatrixOf<double>({{-1, 2}}), MatrixOf<double>({{0, 2}})},
      {"{COMPLEMENT(maxmultiplier=2)}", MatrixOf<double>({{1, 3}}), MatrixOf<double>({{5, 3}})},
      {"{COMPLEMENT(maxmultiplier=2,rowwise)}", MatrixOf<double>({{1, 3}}), MatrixOf<double>({{2, 0}})},
      {"{COMPLEMENT(rowwise,TRANSPOSE())}", MatrixOf<double>({{1, 5}, {3, 2}}),
       MatrixOf<double>({{2, 0}, {0, 3}})},
      {"{PNORMROWNORMALIZE()}", MatrixOf<double>({{3, 4}, {0, 0}}), MatrixOf<double>({{0.6, 0.8}, {0, 0}})},
      {"{SCALARNORMALIZE()}", MatrixOf<double>({{3, 4}}), MatrixOf<double>({{3, 4}})},
      {"{SCALARNORMALIZE(divide_by=Sum,rowwise)}", MatrixOf<double>({{1, 3}, {2, 2}}),
       MatrixOf<double>({{0.25, 0.75}, {0.5, 0.5}})},
      {"{SCALARNORMALIZE(divide_by=Sum,rowwise,TRANSPOSE())}", MatrixOf<double>({{1, 2}, {3, 2}}),
       MatrixOf<double>({{0.25, 0.75}, {0.5, 0.5}})},
      {"{ROWMEANSUBTRACT()}", MatrixOf<double>({{1, 5, 9}}), MatrixOf<double>({{0, 0, 0}})},
      {"{ROWMEANSUBTRACT()}", MatrixOf<double>({{1, 5}, {3, 9}}), MatrixOf<double>({{-1, -2}, {1, 2}})},
      {"{ROWVARIANCENORMALIZEMEANSUBTRACT()}", MatrixOf<double>({{1, 4}, {3, 4}}),
       MatrixOf<double>({{-1, 0}, {1, 0}})},
      {"{SIMPLEXROWPROJ()}", MatrixOf<double>({{2, 0}, {0.5, 0.5}}), MatrixOf<double>({{1, 0}, {0.5, 0.5}})},
      {"{SOFTMAX()}", MatrixOf<double>({{0, 0, 0, 0}}), MatrixOf<double>({{0.25, 0.25, 0.25, 0.25}})},
      {"{SYMMETRIZE()}", MatrixOf<double>({{1, 2}, {5, 3}}), MatrixOf<double>({{1, 5}, {5, 3}})},
      // The two columns are at distance 2: the largest distance minus each distance.
      {"{SIMEUCLIDEAN()}", MatrixOf<double>({{0, 2}, {0, 0}}), MatrixOf<double>({{2, 0}, {0, 2}})},
      {"{SIMEUCLIDEAN(maxmultiplier=2)}", MatrixOf<double>({{0, 2}, {0, 0}}),
       MatrixOf<double>({{4, 2}, {2, 4}})},
      {"{GRAM()}", MatrixOf<double>({{1, 2}, {3, 4}}), MatrixOf<double>({{10, 14}, {14, 20}})},
      {"{EUCLIDEAN(TRANSPOSE())}", MatrixOf<double>({{0, 0}, {3, 4}}), MatrixOf<double>({{0, 5}, {5, 0}})},
      {"{PNORMDISTANCE(pvalue=1)}", MatrixOf<double>({{0, 3}, {0, -4}}), MatrixOf<double>({{0, 7}, {7, 0}})},
      {"{ZCBLOCK(set='[0]')}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       MatrixOf<double>({{1, 0, 0}, {0, 5, 6}, {0, 8, 9}})},
      {"{ZBLOCK(set='[1,2]',offdiagonly)}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       MatrixOf<double>({{1, 2, 3}, {4, 5, 0}, {7, 0, 9}})},
      {"{ZABLOCK()}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}}), MatrixOf<double>({{1, 2, 3}, {4, 5, 6}})},
      {"{ZABLOCK(rset='[0]',cset='[2]')}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}}),
       MatrixOf<double>({{0, 0, 0}, {4, 5, 0}})},
      {"{SUBMATRIXSET()}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}}),
       MatrixOf<double>({{1, 2, 3}, {4, 5, 6}})},
      {"{SUBMATRIXSET(set='[2,0]')}", MatrixOf<double>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       MatrixOf<double>({{1, 3}, {7, 9}})},
      {"{ROWDUPATEND()}", MatrixOf<double>({{1, 2}, {3, 4}}),
       MatrixOf<double>({{1, 2}, {3, 4}, {1, 2}, {3, 4}})},
      {"{ROWSUBSET(set='[2,0]')}", MatrixOf<double>({{1, 2}, {3, 4}, {5, 6}}),
       MatrixOf<double>({{1, 2}, {5, 6}})},
      {"{ROWSUBSET(set='[1]',TRANSPOSE())}", MatrixOf<double>({{1, 2}, {3, 4}, {5, 6}}),
       MatrixOf<double>({{2, 4, 6}})},
      {"{KNN(kvalue=3)}", MatrixOf<double>({{1, 3, 2}, {0, 1, 5}}), MatrixOf<double>({{1, 3, 2}, {0, 1, 5}})},
      {"{KNN(kvalue=1,GRAM())}", MatrixOf<double>({{1, 0}, {1, 2}}), MatrixOf<double>({{0, 2}, {0, 4}})},
      {"{PNN(pvalue=1,resymmetrize=Max)}", MatrixOf<double>({{1, 3}, {2, 4}}),
       MatrixOf<double>({{1, 3}, {2, 4}})},
  };
  for (const Worked& c : cases) {
    SCOPED_TRACE(c.spec);
    // Near scales the tolerance by the wanted entry, so 1e20 may be off by about 1e5 while a
    // wanted 0 has to come out as 0. It treats -0 and +0 as equal; a test that cares about the
    // sign of a zero needs a check of its own.
    EXPECT_TRUE(Near(Transformed(c.spec, c.in), c.want, 1e-15));
  }
}

// The float and double defaults behave differently at the cap. In double, 1 - (1 - 1e-10) is off
// from 1e-10 by at most about 6e-17, which moves the logarithm by less than 1e-6, so the tolerance
// of 1e-5 leaves room for that rounding; in float the cap is exactly 1 and the result is infinite.
TEST(DenseTransformationCommands, FloatLogOddsAndInvertRoundTheirParametersToFloat) {
  // Computed in float, so that widening it to double for MatrixOf and rounding it back to float
  // returns the same value.
  const float ln2 = std::log(2.0f);
  const float inf = std::numeric_limits<float>::infinity();
  // 1 - 1e-10 rounds to 1 in float, so 1 and above reach ln(0).
  EXPECT_TRUE(Near(Transformed("{LOGODDS()}", MatrixOf<float>({{0, 0.5, 1, 2}})),
                   MatrixOf<float>({{-0.0, ln2, inf, inf}}), 1e-7));
  // An entry of 0 gives -ln(1 - 0) = -(+0) = -0. The comparison with Near accepts either zero, so
  // the sign is checked here separately.
  EXPECT_TRUE(std::signbit(Transformed("{LOGODDS()}", MatrixOf<float>({{0}}))(0, 0)));
  // In double the default cap keeps every result near -ln 1e-10.
  EXPECT_NEAR(Transformed("{LOGODDS()}", MatrixOf<double>({{2}}))(0, 0), -std::log(1e-10), 1e-5);
  // The sum 0 + 1e-20 is formed in float, so the expected value divides by 1e-20f; the double
  // quotient 1e20 need not have the same value as this float one.
  EXPECT_EQ(Transformed("{INVERT()}", MatrixOf<float>({{0}}))(0, 0), 1.0f / 1e-20f);
}

// One spec that must fail, with the identity of its error and its position relative to the log
// line. The exception type is not a field, because ExpectError takes it as a template argument;
// cases that throw different types therefore go in separate lists.
struct ErrorCase {
  const char* spec;
  RowMajorMatrix<double> in;
  // The function name the error has to carry: the driver's own when it rejects the arguments
  // itself, or that of the inner routine when the check sits there.
  const char* function;
  const char* text;
  const char* line;  // the start of the command's log line
  bool logged;       // whether that line precedes the error
};

// Runs the spec on a copy of the case's matrix and checks two things: the exception, and whether
// the command's log line was written before it. E appears in no parameter, so callers must name it
// explicitly.
template <typename E>
void ExpectError(const ErrorCase& c) {
  SCOPED_TRACE(c.spec);
  // Declared before the driver runs so that the lines logged on the way to the error can be read
  // back after the exception has been handled.
  MxfmLog log;
  RowMajorMatrix<double> m = c.in;
  EXPECT_THROW_SOURCE_MESSAGE(
      TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(c.spec), &m, nullptr), E, c.function,
      c.text);
  bool logged = false;
  // rfind with position 0 can match only at the start of the line, which makes this a prefix test.
  // Comparing a prefix keeps the case independent of the parameter values that follow on the log
  // line.
  for (const std::string& l : log.Lines()) logged = logged || l.rfind(c.line, 0) == 0;
  // Checked in both directions: a command expected to reject its arguments before logging fails
  // the case if the line does appear. Moving a check across the logging statement in the driver
  // therefore shows up here.
  EXPECT_EQ(logged, c.logged);
}

// The order of checking and logging differs between commands and is pinned per case. ABS logs
// first and then rejects diagonly with offdiagonly, whereas SOFTRELU rejects the same pair without
// logging.
TEST(DenseTransformationCommands, ErrorsAndTheirPlaceBeforeOrAfterTheLogLine) {
  const RowMajorMatrix<double> square = MatrixOf<double>({{1, 2}, {3, 4}});
  // A 2 x 3 matrix for the commands that need a square one. It also shows that the upper limit of
  // kvalue is the number of columns: 4 is refused with the range 1 to 3.
  const RowMajorMatrix<double> wide = MatrixOf<double>({{1, 2, 3}, {4, 5, 6}});
  const char* driver = "TransformMatrixAccordingToSpecInPlace";
  for (const ErrorCase& c : {
           // These two conflicts are reported as std::runtime_error, unlike the similar ones of
           // LINEAR and INVERT below, which are std::invalid_argument.
           ErrorCase{"{ABS(diagonly,offdiagonly)}", square, driver,
                     "ABS option can't specify both diag and off-diag only.", "ABS transformation", true},
           ErrorCase{"{SOFTRELU(diagonly,offdiagonly)}", square, driver,
                     "SOFTRELU option can't specify both diag and off-diag only.", "SOFTRELU transformation",
                     false},
       }) {
    ExpectError<std::runtime_error>(c);
  }
  for (const ErrorCase& c : {
           // Where a command has more than one check, the other parameters are kept valid so that
           // the intended one fires: KNN with resymmetrize uses kvalue=2, which is in range for 3
           // columns, so the shape is what gets refused. Some messages use the inner routine's
           // terms, as GRAVITY(fulcrum=0) does when it reports beta as 0.
           ErrorCase{"{LINEAR(diagonly,offdiagonly)}", square, "ApplyLinearTransformElementwiseInPlace",
                     "Can't have diagonal_only == off_diagonal_only == True", "LINEAR transformation", true},
           ErrorCase{"{INVERT(diagonly,offdiagonly)}", square, driver,
                     "INVERT operator cannot specify both diagonly and offdiagonly.", "INVERT transformation",
                     false},
           ErrorCase{"{INVERT(diagonly)}", wide, driver,
                     "INVERT operator, diagonly/offdiagonly, must have square matrix but received 2 x 3.",
                     "INVERT transformation", false},
           ErrorCase{"{MIDVALUES(boost=150)}", square, "operator()", "Invalid midvalues boost value of 150.",
                     "MIDVALUES transformation", false},
           ErrorCase{"{SCALARNORMALIZE(divide_by=Max,subtract_by=Min)}", square, driver,
                     "SCALARNORMALIZE operator can't have both a divide_by and subtract_by parameter, use a "
                     "two nested "
                     "operators instead.",
                     "SCALARNORMALIZE transformation", false},
           ErrorCase{"{SCALARNORMALIZE(rowwise,colwise)}", square, driver,
                     "SCALARNORMALIZE operator can't have both a rowwise and colwise parameter.",
                     "SCALARNORMALIZE transformation", false},
           ErrorCase{"{SOFTMAX(temperature=0)}", square, "ApplySoftMaxOverEveryRowInPlace",
                     "Magnitude of temperature parameter = 0 too small.", "SOFTMAX transformation", true},
           ErrorCase{"{KNN(kvalue=2,resymmetrize=Max)}", wide, "MatrixKNNInPlace",
                     "KNN resymmetrization can only be applied to a square matrix, but got one with "
                     "(rows,cols)=(2,3).",
                     "KNN transformation", true},
           ErrorCase{"{KNN(kvalue=4)}", wide, "MatrixKNNInPlace",
                     "KNN k=4 but must have 1 <= k <= 3 for a (rows,cols)=(2,3) matrix.",
                     "KNN transformation", true},
           ErrorCase{"{DIFFUSION()}", wide, "ApplyDiffusionKernelInPlace",
                     "Invalid parameters, 2x3 matrix but it must be square.", "DIFFUSION transformation",
                     true},
           ErrorCase{"{SUBMATRIXSET(set='[0]',rset='[1]')}", square, driver,
                     "A transform type 'SUBMATRIXSET' can't have both an 'set' argument with one of 'rset' "
                     "or 'cset' "
                     "arguments",
                     "SUBMATRIXSET transformation", false},
           ErrorCase{"{ZBLOCK(set='[0]')}", wide, "DenseSquareMatrixZeroBlockInPlace",
                     "Matrix must be square but instead it is (rows,cols) = (2,3).", "ZBLOCK transformation",
                     true},
           ErrorCase{"{STUDENTTKERNEL(nu=0.5)}", wide,
                     "DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation",
                     "Invalid nu parameter = 0.5 for Student's t-Distribution.",
                     "STUDENTTKERNEL transformation", true},
           ErrorCase{"{GRAVITY(fulcrum=0)}", square, "MatrixSwarpClipTransformInPlace",
                     "Invalid parameters alpha,beta = 1, 0.", "GRAVITY transformation", true},
           ErrorCase{"{SYMMETRIZE()}", wide, "MatrixSymmetrizeSquareMatrixInPlace",
                     "Symmetrization can only be applied to a square matrix, but got (rows,cols)=(2,3).",
                     "SYMMETRIZE transformation", true},
       }) {
    ExpectError<std::invalid_argument>(c);
  }
}

// A boost of 150 produces two errors, one wrapped in the other. The outer one is covered by the
// table of errors; this test unwraps it by hand, because it needs the exception object itself.
TEST(DenseTransformationCommands, MidvaluesNestsTheConversionsRangeError) {
  RowMajorMatrix<double> m = MatrixOf<double>({{1}});
  try {
    TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{MIDVALUES(boost=150)}"), &m, nullptr);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    // The outer exception is caught by reference, which keeps its dynamic type; a copy made as
    // std::invalid_argument would lose the nested part, and rethrow_if_nested would then find
    // nothing to throw.
    try {
      std::rethrow_if_nested(e);
      // Reached when rethrow_if_nested returns, which it does if the exception carries nothing
      // nested. A nested exception of another type passes the handler below and fails the test as
      // an uncaught exception.
      FAIL() << "nothing nested";
    } catch (const std::invalid_argument& inner) {
      EXPECT_TRUE(
          testing::IsSourceMessage(inner.what(), "FriendlyToInternalParameterInvertedConversion",
                                   "Invalid parameter value of 150, must be in the range [-100,100]."));
    }
  }
}

// Pins the text of the log lines, including how defaults and enumerations are printed. Sizes can
// depend on the input: on this 2 x 2 matrix RANDMAT reports rows=2,cols=2 and IRANDMAT(rows=1)
// reports rows=1,cols=2, while LOAD reports 10 and 10. An absent set prints as {all} for ROWSUBSET
// but as {nil} for ZBLOCK.
TEST(DenseTransformationCommands, DefaultLogLines) {
  const RowMajorMatrix<double> square = MatrixOf<double>({{1, 2}, {3, 4}});
  struct Case {
    const char* spec;
    const char* line;
  };
  for (const Case& c : {
           Case{"{TRANSPOSE()}", "TRANSPOSE transformation."},
           Case{"{ABS()}", "ABS transformation, diagonly=false,offdiagonly=false."},
           Case{"{SOFTPLUS()}", "SOFTPLUS transformation, temperature=1,diagonly=false,offdiagonly=false."},
           Case{"{SOFTRELU()}", "SOFTRELU transformation, epsilon=0.001,diagonly=false,offdiagonly=false."},
           Case{"{MIDVALUES()}", "MIDVALUES transformation, gamma=1,diagonly=false,offdiagonly=false."},
           Case{"{GAMMA(gamma=0.5)}", "GAMMA transformation, gamma=0.5,diagonly=false,offdiagonly=false."},
           Case{"{INVERT(epsilon=0.5)}",
                "INVERT transformation, rows=2,cols=2,diagonly=false,offdiagonly=false"},
           Case{"{LOGODDS()}", "LOGODDS transformation, epsilon=1e-10."},
           Case{"{ROUND(diagonly)}", "ROUND transformation, diagonly=true,offdiagonly=false."},
           Case{"{SOFTMAX()}", "SOFTMAX transformation, temperature=1."},
           Case{"{COMPLEMENT()}",
                "COMPLEMENT transformation, maxmultiplier=1,rowwise=false,colwise=false,diagonly=false,"
                "offdiagonly=false."},
           Case{"{ROWMEANSUBTRACT()}", "ROWMEANSUBTRACT transformation."},
           Case{"{PNORMROWNORMALIZE()}", "PNORMROWNORMALIZE transformation pvalue=2."},
           Case{"{SCALARNORMALIZE()}",
                "SCALARNORMALIZE transformation, pvalue=2,rowwise=false,colwise=false"},
           Case{"{SIMPLEXROWPROJ()}", "SIMPLEXROWPROJ transformation."},
           Case{"{SYMMETRIZE()}", "SYMMETRIZE transformation, resymmetrize=1."},
           Case{"{RBFKERNEL()}",
                "RBFKERNEL transformation, kernel_width=1,exponent=0.5,mahalanobis=false,divide_by=9."},
           Case{"{KNN()}", "KNN transformation, kvalue=1,resymmetrize=5."},
           Case{"{PNN()}", "PNN transformation, pvalue=0.25,resymmetrize=5."},
           Case{"{GRAM()}", "GRAM transformation."},
           Case{"{SWARPCLIP()}",
                "SWARPCLIP transformation, alpha=1,beta=0.5,swarpclip_normalization=6,clip_then_swarp=false,"
                "lower_limit=0,upper_limit=1,first_subtract_min=false."},
           Case{"{SWARPCLIP(TRANSPOSE(SUBMATRIXSET(cset='[0]')))}",
                "SWARPCLIP transformation, alpha=1,beta=0.5,swarpclip_normalization=7,clip_then_swarp=false,"
                "lower_limit=0,upper_limit=1,first_subtract_min=false."},
           Case{"{GRAVITY()}",
                "GRAVITY transformation, alpha=1,beta=0.5,swarpclip_normalization=6,clip_then_swarp=false,"
                "lower_limit=0,upper_limit=1,first_subtract_min=false."},
           Case{"{ROWSUBSET()}", "ROWSUBSET transformation, set={all},seed=0."},
           Case{"{ROWDUPATEND(seed=3)}", "ROWDUPATEND transformation, set={all},mean=0,stdev=0,seed=3."},
           Case{"{ZABLOCK()}", "ZABLOCK transformation, rset={nil},cset={nil},seed=0."},
           Case{"{SUBMATRIXSET(set='[1]')}", "SUBMATRIXSET transformation, set=[1],seed=0."},
           Case{"{ZBLOCK()}", "ZBLOCK transformation, set={nil},diagonly=false,offdiagonly=false."},
           Case{"{ZCBLOCK()}", "ZCBLOCK transformation, set={nil}."},
           Case{"{SPARSIFY()}", "SPARSIFY transformation, epsilon=1e-30."},
           Case{"{RANDPROJ()}", "RANDPROJ transformation, kvalue=10."},
           Case{"{LOAD()}", "LOAD transformation, filename=,rows=10,cols=10."},
           Case{"{PRINT(rows=1)}", "PRINT transformation, rows=1,cols=2,rset={all},cset={all}."},
           Case{"{RANDMAT(TRANSPOSE())}",
                "RANDMAT transformation, rows=2,cols=2,lower_limit=0,upper_limit=10,diagonly=false,"
                "offdiagonly=false,sparsity=0,preexisting=true."},
           Case{"{IRANDMAT(rows=1)}",
                "IRANDMAT transformation, rows=1,cols=2,lower_limit=0,upper_limit=10,diagonly=false,"
                "offdiagonly=false,sparsity=0,preexisting=true."},
           Case{"{NRANDMAT(sparsity=0.5)}",
                "NRANDMAT transformation, rows=2,cols=2,mean=0,stdev=1,diagonly=false,offdiagonly=false,"
                "sparsity=0.5,preexisting=true."},
       }) {
    SCOPED_TRACE(c.spec);
    // A fresh log for each case, so that a line left by an earlier command cannot satisfy a later
    // one. Standard output is captured around the call and discarded; gtest allows one such
    // capture at a time, so it has to be ended before the next case begins.
    MxfmLog log;
    ::testing::internal::CaptureStdout();
    // The result is dropped on purpose: this test is about the log, and some of the commands
    // produce random matrices.
    Transformed(c.spec, square);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
}

// The element maps run in element tiles on the library's threads. Over a matrix long enough for them
// (613 x 541 entries, ragged against the tiles and the packets, with halves, signed zeros, NaN and
// infinities), each gives the bits of one Eigen pass over the whole matrix, at every thread limit and
// with huge pages on or off; the roundings also equal the C library's, entry by entry.
template <typename T>
void ExpectElementMapsKeepTheOnePassBits() {
  using M = RowMajorMatrix<T>;
  // 331,633 entries, with both dimensions odd, so neither rows nor the whole buffer end on a
  // packet boundary.
  M in(613, 541);
  std::mt19937 random(66);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  // Drawn in double and then rounded to T, so the float and double runs start from the same
  // sequence of values.
  for (Eigen::Index k = 0; k < in.size(); ++k) in.data()[k] = static_cast<T>(uniform(random));
  // Every 97th entry becomes a half. Since 97 % 7 is 6, k % 7 runs through 0, 6, 5, 4, 3, 2, 1 and
  // the values through -3.5, 2.5, 1.5, 0.5, -0.5, -1.5, -2.5. Halves tell rounding away from zero
  // (2.5 to 3) from rounding to even (2.5 to 2), and 0.5 and -0.5 sit exactly on the SPARSIFY
  // threshold.
  for (Eigen::Index k = 0; k < in.size(); k += 97) in.data()[k] = static_cast<T>(k % 7) - T(3.5);
  // The special values are written after both fills, which would otherwise overwrite them; entry
  // (0, 0) is also one of the halves' positions. The last one sits in the final entry of the
  // buffer, where a tile or packet remainder ends.
  in(0, 0) = std::numeric_limits<T>::quiet_NaN();
  // The minus is applied to a floating-point zero; negating the integer 0 would give +0. Under
  // INVERT(epsilon=0) this entry must become -inf.
  in(5, 9) = -T(0);
  in(100, 7) = std::numeric_limits<T>::infinity();
  in(612, 540) = -std::numeric_limits<T>::infinity();
  // Reference for the offdiagonly variants: map everything, then put the old diagonal back. For
  // 613 x 541 the diagonal has 541 entries.
  const auto keeping_diagonal = [](M& A, const std::function<void(M&)>& map) {
    // An owning vector, not auto: the expression A.diagonal() is a view into A and would show the
    // mapped values by the time it is written back.
    const Eigen::Matrix<T, Eigen::Dynamic, 1> diagonal = A.diagonal();
    map(A);
    A.diagonal() = diagonal;
  };
  // Subtracted in double and rounded once to T. Computing T(1) - T(0.01) rounds twice and may land
  // on a neighbouring float, which would break the comparison of bits.
  const T upper = static_cast<T>(1.0 - 0.01);
  struct Case {
    const char* spec;
    std::function<void(M&)> one_pass;  // today's formula over the whole matrix
    // A plain function pointer, so just lambdas without captures fit here; one_pass is a
    // std::function because some formulas capture upper or keeping_diagonal.
    T (*entry)(T);                     // the C library's value of an entry, when there is one
  };
  // The select conditions decide what happens to NaN, since a comparison with NaN is false:
  // LOGODDS then keeps the entry, so NaN stays NaN, while SPARSIFY falls to its other branch and
  // writes 0. Swapping a condition and its branches would change that.
  for (const Case& c : {
           Case{"{CEIL()}", [](M& A) { A.array() = A.array().ceil(); }, [](T x) { return std::ceil(x); }},
           Case{"{FLOOR()}", [](M& A) { A.array() = A.array().floor(); }, [](T x) { return std::floor(x); }},
           Case{"{ROUND()}", [](M& A) { A.array() = A.array().round(); }, [](T x) { return std::round(x); }},
           Case{"{ROUND(offdiagonly)}",
                [&](M& A) { keeping_diagonal(A, [](M& B) { B.array() = B.array().round(); }); }, nullptr},
           Case{"{INVERT(epsilon=0)}", [](M& A) { A.array() = A.array().inverse(); },
                [](T x) { return T(1) / x; }},
           Case{"{LOGODDS(epsilon=0.01)}",
                [&](M& A) { A.array() = -(T(1) - (A.array() > upper).select(upper, A.array())).log(); },
                nullptr},
           Case{"{SPARSIFY(epsilon=0.5)}",
                [](M& A) { A.array() = (A.array().abs() > T(0.5)).select(A.array(), T(0)); }, nullptr},
           Case{"{COMPLEMENT(maxmultiplier=2)}",
                [](M& A) {
                  // The largest entry is +inf here, so every finite entry becomes +inf.
                  const T m = static_cast<T>(static_cast<double>(A.maxCoeff()) * 2.0);
                  // With m at +inf, the entry that is +inf itself becomes inf - inf = NaN, and the
                  // -inf entry becomes +inf.
                  A.array() = m - A.array();
                },
                nullptr},
       }) {
    SCOPED_TRACE(c.spec);
    M want = in;
    c.one_pass(want);
    // Checks the reference itself against the C library before the driver is compared with it, so
    // that a fault in the vectorised formula cannot pass as the expected value.
    if (c.entry != nullptr) {
      Eigen::Index differing = 0;
      for (Eigen::Index k = 0; k < in.size(); ++k) {
        const T w = want.data()[k];
        const T e = c.entry(in.data()[k]);
        // The conditional operator binds loosest, so the whole || expression chooses between 0 and
        // 1. Unlike the comparison of bits below, == takes -0 and +0 as equal. Mismatches are
        // counted so that a broken map reports one failure instead of hundreds of thousands.
        differing += (std::isnan(w) && std::isnan(e)) || w == e ? 0 : 1;
      }
      EXPECT_EQ(differing, 0);
    }
    // Inside this namespace testing means tarnella::testing, which hides gtest's namespace;
    // gtest's own names need the leading :: as in ::testing::internal.
    testing::ForEachTiledPassSetting(
        [&] { EXPECT_TRUE(testing::SameBitsOfMany(Transformed(c.spec, in), want)); });
  }
}

// A vector register holds half as many doubles as floats, so the two types meet the ends of rows
// and tiles at different places.
TEST(DenseTransformationCommands, ElementMapsOnThreadsGiveTheOnePassBits) {
  ExpectElementMapsKeepTheOnePassBits<float>();
  ExpectElementMapsKeepTheOnePassBits<double>();
}

// The complement's largest entry is read in tiles on the threads; with finite entries, a NaN, or only
// zeros of both signs, it is still the one pass's (here, 1,024 x 1,024 entries in 32 tiles).
TEST(DenseTransformationCommands, ComplementReadsTheLargestEntryOfTheOnePass) {
  RowMajorMatrix<float> finite(1024, 1024);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-5.0f, 5.0f);
  for (Eigen::Index k = 0; k < finite.size(); ++k) finite.data()[k] = uniform(random);
  // The uniform draws stay within -5 and 5, so 6.5 is the unique maximum. A scan that missed the
  // last tile would use a smaller value and shift the whole result.
  finite(1023, 1022) = 6.5f;  // the largest, in the last tile
  RowMajorMatrix<float> with_nan = finite;
  // No value is assumed for a maximum taken over a NaN: the reference uses whatever maxCoeff
  // returns for the whole matrix, and the tiled scan has to agree with it.
  with_nan(300, 1) = std::numeric_limits<float>::quiet_NaN();
  RowMajorMatrix<float> zeros = RowMajorMatrix<float>::Zero(1024, 1024);
  // The sign of the maximum shows in the result even when every entry is a zero: +0 - (+0) is +0,
  // but -0 - (+0) is -0. The tiled scan must therefore pick the same zero as the single pass, not
  // merely an equal one.
  for (Eigen::Index k = 0; k < zeros.size(); k += 3) zeros.data()[k] = -0.0f;
  struct Case {
    const char* label;
    // A reference, so the cases do not copy a million entries; the three matrices are declared
    // outside the loop and outlive it.
    const RowMajorMatrix<float>& in;
  };
  // Confirms that the planted entry really is the maximum before the cases rely on it.
  EXPECT_EQ(finite.maxCoeff(), 6.5f);
  for (const Case& c : {Case{"finite", finite}, Case{"a NaN", with_nan}, Case{"signed zeros", zeros}}) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<float> want = c.in;
    // Stored as a value before the next line overwrites the matrix it is read from. COMPLEMENT()
    // has a default multiplier of 1, so it is used unscaled.
    const float m = want.maxCoeff();
    want.array() = m - want.array();
    testing::ForEachTiledPassSetting(
        [&] { EXPECT_TRUE(testing::SameBitsOfMany(Transformed("{COMPLEMENT()}", c.in), want)); });
  }
}

// The distances to similarities map and the mirroring of the lower triangle run on the threads too:
// over 1,024 items (four bands of 256 rows for the mirroring), the results are those of the whole
// kernels with the formulas applied afterwards.
TEST(DenseTransformationCommands, SimilaritiesFromDistancesAndMirroredDistancesOnThreads) {
  // One item per row. The commands below compare columns, hence their inner TRANSPOSE(), while the
  // kernel called directly here takes the items as rows.
  RowMajorMatrix<double> items(1024, 2);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (Eigen::Index k = 0; k < items.size(); ++k) items.data()[k] = uniform(random);
  const RowMajorMatrix<double> lower =
      matrixinplacetransformations::DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
          items, 1.0, 1.0);
  RowMajorMatrix<double> mirrored = lower;
  for (Eigen::Index i = 0; i < mirrored.rows(); ++i) {
    // Fills the part above the diagonal from the part below it: entry (2, 5) takes lower(5, 2).
    // The diagonal and the lower triangle stay as the kernel left them.
    for (Eigen::Index j = i + 1; j < mirrored.cols(); ++j) mirrored(i, j) = lower(j, i);
  }
  // The distances themselves are the Euclidean kernel's, whose own bits are tested with it.
  const RowMajorMatrix<double> distances = Transformed("{EUCLIDEAN(TRANSPOSE())}", items);
  RowMajorMatrix<double> similarities = distances;
  // The largest distance times the multiplier, so an item's similarity to itself, at distance 0,
  // is c. The product is formed once and then subtracted from, in the same order as the command,
  // because the comparison is of bits.
  const double c = distances.maxCoeff() * 1.5;
  similarities.array() = c - similarities.array();
  testing::ForEachTiledPassSetting([&] {
    EXPECT_TRUE(
        testing::SameBitsOfMany(Transformed("{PNORMDISTANCE(pvalue=1,TRANSPOSE())}", items), mirrored));
    EXPECT_TRUE(testing::SameBitsOfMany(Transformed("{SIMEUCLIDEAN(maxmultiplier=1.5,TRANSPOSE())}", items),
                                        similarities));
  });
}

// A square matrix's pending transposition is made on the threads, in bands that swap each pair
// once; over 1,100 x 1,100 entries (ragged against the bands) it is the transpose, at every setting.
TEST(DenseTransformationCommands, SquareTranspositionOnThreads) {
  RowMajorMatrix<float> in(1100, 1100);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (Eigen::Index k = 0; k < in.size(); ++k) in.data()[k] = uniform(random);
  // Declared as a matrix so that the transpose is evaluated into its own storage; with auto it
  // would remain a view of the input.
  const RowMajorMatrix<float> want = in.transpose();
  testing::ForEachTiledPassSetting(
      [&] { EXPECT_TRUE(testing::SameBitsOfMany(Transformed("{TRANSPOSE()}", in), want)); });
}

}  // namespace
}  // namespace tarnella
