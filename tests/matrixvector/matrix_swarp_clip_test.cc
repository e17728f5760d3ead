/*
 * Checks the swarp-and-clip transform on dense and sparse row-major matrices, in float and in
 * double, mostly against results worked out by hand. A case describes its call in a Params, and
 * SwarpClipDense or SwarpClipSparse applies it in place to a copy of the input, which is then
 * compared with the expected entries. The error tests also require that a refused call leaves its
 * matrix bit for bit as it was. The last two tests need no hand-made results: they compare loose
 * with compressed storage, and the sparse kernel with the dense one on random matrices.
 */
#include "matrixvector/matrix_swarp_clip.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::SparseOf;
using ::tarnella::testing::Stored;
using ::tarnella::testing::Tolerance;

template <typename T>
class SwarpClip : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SwarpClip, FloatingTypes);

// The function name expected in the error text. The dense and sparse overloads share it, so one
// constant serves both.
constexpr const char* kTransform = "MatrixSwarpClipTransformInPlace";

// The parameters of one transform.
struct Params {
  // These defaults change nothing: alpha = 1 with beta = 0.5 maps x to 1 / (1 + (1 - x) / x) = x,
  // and the limits 0 and 1 cut nothing off under a scaling form. A case therefore sets just the
  // fields it is about, and an untouched Params must give the input back.
  double alpha = 1;
  double beta = 0.5;
  double lower = 0;
  double upper = 1;
  SwarpMatrixNormalizationForm form = ROWNORM;
  bool clip_then_swarp = false;
  bool first_subtract_min = false;
};

// Unpacks the fields into positional arguments. Four doubles and two bools stand side by side, so
// a swapped pair would still compile; keep the order in step with the sparse wrapper.
template <typename T>
void SwarpClipDense(RowMajorMatrix<T>& m, const Params& p) {
  MatrixSwarpClipTransformInPlace<T>(m, p.alpha, p.beta, p.lower, p.upper, p.form, p.clip_then_swarp,
                                     p.first_subtract_min);
}

template <typename T>
void SwarpClipSparse(RowMajorSparseMatrix<T>& s, const Params& p) {
  // The map borrows the matrix's own arrays, so the transform writes straight into s and no copy
  // back is needed. innerNonZeroPtr() is null for compressed storage and otherwise gives the
  // number of used slots per row, which lets the same wrapper serve both layouts.
  Eigen::Map<RowMajorSparseMatrix<T>> view(s.rows(), s.cols(), static_cast<Eigen::Index>(s.nonZeros()),
                                           s.outerIndexPtr(), s.innerIndexPtr(), s.valuePtr(),
                                           s.innerNonZeroPtr());
  MatrixSwarpClipTransformInPlace<T>(view, p.alpha, p.beta, p.lower, p.upper, p.form, p.clip_then_swarp,
                                     p.first_subtract_min);
}

// ---- Dense ----

TYPED_TEST(SwarpClip, DenseCases) {
  using T = TypeParam;
  Params steep;
  steep.alpha = 2;  // with beta = 0.5: 0.25 -> 0.1, 0.75 -> 0.9, 0.5 -> 0.5
  struct Case {
    const char* label;
    RowMajorMatrix<T> matrix;
    Params params;
    RowMajorMatrix<T> want;
  };
  // Takes the base parameters by value, so changing them for one case leaves steep as it was for
  // the next.
  const auto with = [](Params p, auto change) {
    change(p);
    return p;
  };
  // Under a scaling form the values are divided by the maximum, mapped and multiplied back: the
  // row [1, 3, 4] becomes 0.25, 0.75, 1, then 0.1, 0.9, 1, then 0.4, 3.6, 4. A maximum of 0 is
  // treated differently by form: ROWNORM turns the row into zeros, while ALLNORM leaves the values
  // as they are. Under NONORM the result is cut to [0, 1] once the swarp is not the identity, even
  // with the limits 0 and 1; with identity maps -2 and 7 stay.
  const std::vector<Case> cases = {
      {"identity maps under NONORM leave values outside [0, 1]", MatrixOf<T>({{-2, 0.3, 7}}),
       with(Params{}, [](Params& p) { p.form = NONORM; }), MatrixOf<T>({{-2, 0.3, 7}})},
      {"identity maps under ROWNORM", MatrixOf<T>({{-2, 0.3, 7}}), Params{}, MatrixOf<T>({{-2, 0.3, 7}})},
      {"subtract the minimum alone", MatrixOf<T>({{1, 2}, {3, 5}}),
       with(Params{}, [](Params& p) { p.form = ALLNORM, p.first_subtract_min = true; }),
       MatrixOf<T>({{0, 1}, {2, 4}})},
      // Swarp first: 0.25 -> 0.1, 0.75 -> 0.9, then the clip sends 1.5 to 1 and -0.5 to 0.
      {"NONORM swarp then clip", MatrixOf<T>({{0.25, 0.75, 1.5, -0.5}}),
       with(steep, [](Params& p) { p.form = NONORM; }), MatrixOf<T>({{0.1, 0.9, 1, 0}})},
      {"NONORM clip then swarp", MatrixOf<T>({{0.25, 0.75, 1.5, -0.5}}),
       with(steep, [](Params& p) { p.form = NONORM, p.clip_then_swarp = true; }),
       MatrixOf<T>({{0.1, 0.9, 1, 0}})},
      // Limits [0.2, 0.6]: swarp first gives 0.1, clipped to 0; clip first gives 0.125, swarped to
      // 1 / (1 + 7^2) = 0.02.
      {"the order matters", MatrixOf<T>({{0.25}}),
       with(steep, [](Params& p) { p.form = NONORM, p.lower = 0.2, p.upper = 0.6; }), MatrixOf<T>({{0}})},
      {"the order matters, clip first", MatrixOf<T>({{0.25}}),
       with(steep,
            [](Params& p) { p.form = NONORM, p.lower = 0.2, p.upper = 0.6, p.clip_then_swarp = true; }),
       MatrixOf<T>({{0.02}})},
      // g = 4: 0, 0.25, 0.5, 1 clip to 0, 0.125, 0.75, 1 and scale back.
      {"ALLNORM clip", MatrixOf<T>({{0, 1}, {2, 4}}),
       with(Params{}, [](Params& p) { p.form = ALLNORM, p.lower = 0.2, p.upper = 0.6; }),
       MatrixOf<T>({{0, 0.5}, {3, 4}})},
      // Column maxima 2 and 8: 0.5 and 1 in each column, clipped to 0.75 and 1.
      {"COLNORM clip", MatrixOf<T>({{1, 4}, {2, 8}}),
       with(Params{}, [](Params& p) { p.form = COLNORM, p.lower = 0.2, p.upper = 0.6; }),
       MatrixOf<T>({{1.5, 6}, {2, 8}})},
      {"ROWNORM swarp", MatrixOf<T>({{1, 3, 4}, {0.5, 1, 2}}), steep,
       MatrixOf<T>({{0.4, 3.6, 4}, {0.2, 1, 2}})},
      {"ROWNORM row of maximum 0 becomes zeros", MatrixOf<T>({{-3, 0}, {0.5, 2}}), steep,
       MatrixOf<T>({{0, 0}, {0.2, 2}})},
      {"a negative value under a scaling form comes back", MatrixOf<T>({{-1, 2}}), steep,
       MatrixOf<T>({{-1, 2}})},
      {"ALLNORM with maximum 0 scales nothing", MatrixOf<T>({{-0.5, 0}, {-0.25, 0}}),
       with(steep, [](Params& p) { p.form = ALLNORM; }), MatrixOf<T>({{-0.5, 0}, {-0.25, 0}})},
      // [1, 2, 5] - 1 = [0, 1, 4], scaled [0, 0.25, 1], swarped [0, 0.1, 1], scaled back.
      {"ROWNORM subtract the minimum, then swarp", MatrixOf<T>({{1, 2, 5}}),
       with(steep, [](Params& p) { p.first_subtract_min = true; }), MatrixOf<T>({{0, 0.4, 4}})},
      // Columns [1, 2, 5] and [2, 6, 4] shift to [0, 1, 4] and [0, 4, 2], then as above.
      {"COLNORM subtract the minimum, then swarp", MatrixOf<T>({{1, 2}, {2, 6}, {5, 4}}),
       with(steep, [](Params& p) { p.form = COLNORM, p.first_subtract_min = true; }),
       MatrixOf<T>({{0, 0}, {0.4, 4}, {4, 2}})},
      {"no entries", RowMajorMatrix<T>(3, 0), steep, RowMajorMatrix<T>(3, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = c.matrix;
    SwarpClipDense(m, c.params);
    // The widened tolerance leaves room for the rounding of scaling, swarping and scaling back, on
    // entries as large as 8.
    EXPECT_TRUE(Near(m, c.want, 8 * Tolerance<T>()));
  }
}

TYPED_TEST(SwarpClip, ASubnormalGlobalMaximumScalesNothing) {
  using T = TypeParam;
  const T tiny = std::numeric_limits<T>::denorm_min();  // 1 / tiny is +inf
  Params p;
  p.alpha = 2;
  p.form = ALLNORM;
  RowMajorMatrix<T> m(1, 3);
  // The zero matters: multiplied by an infinite factor it would become NaN, and the other two
  // entries would become infinite.
  m << tiny, T(0), -tiny;
  const RowMajorMatrix<T> before = m;
  SwarpClipDense(m, p);
  EXPECT_TRUE(SameBits(m, before));

  // A stored zero plays the same part here. Passing tiny through double loses nothing, since
  // double holds float's smallest subnormal exactly.
  RowMajorSparseMatrix<T> s = SparseOf<T>(1, 3, {{0, 0, 0}, {0, 1, static_cast<double>(tiny)}});
  SwarpClipSparse(s, p);
  EXPECT_EQ(Stored(s),
            (std::vector<std::tuple<int, int, double>>{{0, 0, 0}, {0, 1, static_cast<double>(tiny)}}));
}

TYPED_TEST(SwarpClip, PureClipping) {
  using T = TypeParam;
  // Values at the limits become 0 and 1.
  RowMajorMatrix<T> m = MatrixOf<T>({{0.25, 0.5, 0.75}, {0, 0.375, 1}});
  // No scaling takes place: x becomes (x - 0.25) / 0.5, cut to [0, 1]. So 0.375 gives 0.25, while
  // 0 and 1 lie outside the limits and end at 0 and 1.
  PureClippingMultiThreaded<T>(m, 0.25, 0.75);
  EXPECT_TRUE(Near(m, MatrixOf<T>({{0, 0.5, 1}, {0, 0.25, 1}}), Tolerance<T>()));
}

TYPED_TEST(SwarpClip, DenseErrorsComeInOrderAndChangeNothing) {
  using T = TypeParam;
  struct Case {
    const char* label;
    Params params;
    std::string text;
  };
  const auto with = [](auto change) {
    Params p;
    change(p);
    return p;
  };
  // The first case breaks two rules at once and must report alpha and beta, which fixes the order
  // of the checks. The NaN cases matter because every ordered comparison with NaN is false: a test
  // written as alpha <= 0 would let NaN through, so the checks have to ask for what is valid.
  const std::vector<Case> cases = {
      {"alpha = 0 before the limits", with([](Params& p) { p.alpha = 0, p.lower = 2; }),
       "Invalid parameters alpha,beta = 0, 0.5."},
      {"beta = 0", with([](Params& p) { p.beta = 0; }), "Invalid parameters alpha,beta = 1, 0."},
      {"beta = 1", with([](Params& p) { p.beta = 1; }), "Invalid parameters alpha,beta = 1, 1."},
      {"NaN alpha", with([](Params& p) { p.alpha = kNaN; }), "Invalid parameters alpha,beta = nan, 0.5."},
      {"NaN beta", with([](Params& p) { p.beta = kNaN; }), "Invalid parameters alpha,beta = 1, nan."},
      {"equal limits", with([](Params& p) { p.lower = 0.5, p.upper = 0.5; }),
       "Invalid parameters lower_clip,upper_clip = 0.5, 0.5."},
      {"lower below 0", with([](Params& p) { p.lower = -0.1; }),
       "Invalid parameters lower_clip,upper_clip = -0.1, 1."},
      {"upper above 1", with([](Params& p) { p.upper = 1.1; }),
       "Invalid parameters lower_clip,upper_clip = 0, 1.1."},
      {"NaN lower", with([](Params& p) { p.lower = kNaN; }),
       "Invalid parameters lower_clip,upper_clip = nan, 1."},
      {"NaN upper", with([](Params& p) { p.upper = kNaN; }),
       "Invalid parameters lower_clip,upper_clip = 0, nan."},
      {"subtract the minimum without a form, even with identity maps",
       with([](Params& p) { p.form = NONORM, p.first_subtract_min = true; }),
       "Invalid parameters first_subtract_min == true but no normalization style specified."},
      {"a form outside the table",
       with([](Params& p) { p.alpha = 2, p.form = static_cast<SwarpMatrixNormalizationForm>(7); }),
       "Invalid normalization parameter given."},
  };
  const RowMajorMatrix<T> original = MatrixOf<T>({{0.25, 0.5}, {0.75, 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = original;
    EXPECT_THROW_SOURCE_MESSAGE(SwarpClipDense(m, c.params), std::invalid_argument, kTransform, c.text);
    // The parameters have to be checked before the first write, or a caller who catches the
    // exception would be left with a half-transformed matrix.
    EXPECT_TRUE(SameBits(m, original));
  }
  // The limits' own check in the clip alone.
  RowMajorMatrix<T> m = original;
  // Here both limits lie within [0, 1] and just their order is wrong.
  EXPECT_THROW_SOURCE_MESSAGE(PureClippingMultiThreaded<T>(m, 0.6, 0.2), std::invalid_argument,
                              "PureClippingMultiThreaded",
                              "Invalid parameters lower_clip,upper_clip = 0.6, 0.2.");
  EXPECT_THROW_SOURCE_MESSAGE(PureClippingMultiThreaded<T>(m, kNaN, 1), std::invalid_argument,
                              "PureClippingMultiThreaded",
                              "Invalid parameters lower_clip,upper_clip = nan, 1.");
  EXPECT_TRUE(SameBits(m, original));
  // Edges that pass.
  Params p;
  // beta = 1 is refused above, and so are equal limits; these values sit just inside both rules.
  // The calls pass if nothing is thrown, and their results are not compared.
  p.beta = 0.999;
  SwarpClipDense(m, p);
  p = Params{};
  p.lower = 0.999;
  SwarpClipDense(m, p);
}

TYPED_TEST(SwarpClip, AViewWithGapsBetweenItsRowsIsRefused) {
  using T = TypeParam;
  // The column of nines lies between the rows of the view taken below. Code that ran over the
  // view's entries as one unbroken block would hit the 9 after the first row.
  RowMajorMatrix<T> whole = MatrixOf<T>({{0.25, 0.5, 9}, {0.75, 0.5, 9}});
  const RowMajorMatrix<T> original = whole;
  Params steep;
  steep.alpha = 2;
  steep.form = NONORM;
  // The first two columns: rows 3 apart in memory.
  auto left = whole.leftCols(2);
  EXPECT_THROW_SOURCE_MESSAGE(
      MatrixSwarpClipTransformInPlace<T>(left, 2, 0.5, 0, 1, NONORM, false, false), std::invalid_argument,
      kTransform, "Matrix view must have contiguous rows, but its row stride is 3 for 2 columns.");
  // The clip has to make the same check under its own name, since it can be called without the
  // transform.
  EXPECT_THROW_SOURCE_MESSAGE(
      PureClippingMultiThreaded<T>(left, 0.2, 0.6), std::invalid_argument, "PureClippingMultiThreaded",
      "Matrix view must have contiguous rows, but its row stride is 3 for 2 columns.");
  EXPECT_TRUE(SameBits(whole, original));
  // A single row of such a view is contiguous, and only it changes.
  auto first_row = whole.block(0, 0, 1, 2);
  // With one row there is no next row to reach, so the stride does not matter. 0.25 becomes 0.1
  // and 0.5 stays, written through the view into whole; the 9 beside them and the second row must
  // survive.
  MatrixSwarpClipTransformInPlace<T>(first_row, 2, 0.5, 0, 1, NONORM, false, false);
  EXPECT_TRUE(Near(whole, MatrixOf<T>({{0.1, 0.5, 9}, {0.75, 0.5, 9}}), 8 * Tolerance<T>()));
}

// ---- Sparse ----

TYPED_TEST(SwarpClip, SparseCases) {
  using T = TypeParam;
  using E = std::vector<std::tuple<int, int, double>>;
  // Entries are (row, column, value). The entries in want must follow the order in which Stored
  // lists them, because the two lists are compared index by index.
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    E stored;
    Params params;
    E want;
  };
  const auto with = [](auto change) {
    Params p;
    change(p);
    return p;
  };
  const Params steep = with([](Params& p) { p.alpha = 2; });
  // Unstored entries count as zeros when a maximum or minimum is taken, but they are not created.
  // So -1 beside an unstored entry has a row maximum of 0 and becomes 0, while -1 filling its row
  // comes back as -1. Likewise the entries 2 and 3 in a 2 x 2 matrix have the minimum 0 and stay,
  // but filling a 1 x 2 matrix they have the minimum 2 and become 0 and 1.
  const std::vector<Case> cases = {
      // r = 4: 0.25 and 1 clip to 0.125 and 1.
      {"ROWNORM clip",
       1,
       3,
       {{0, 0, 1}, {0, 2, 4}},
       with([](Params& p) { p.lower = 0.2, p.upper = 0.6; }),
       {{0, 0, 0.5}, {0, 2, 4}}},
      // Row 1 has an unstored entry and only negatives: maximum 0, factor 0.
      {"ROWNORM negative row with an unstored entry",
       2,
       2,
       {{0, 0, 5}, {1, 0, -1}},
       steep,
       {{0, 0, 5}, {1, 0, 0}}},
      {"ROWNORM negative row without unstored entries", 1, 1, {{0, 0, -1}}, steep, {{0, 0, -1}}},
      // The minimum is -2 (below the unstored zero): 0 and 5; the unstored entry stays unstored.
      {"ROWNORM subtract the minimum",
       1,
       3,
       {{0, 0, -2}, {0, 1, 3}},
       with([](Params& p) { p.first_subtract_min = true; }),
       {{0, 0, 0}, {0, 1, 5}}},
      {"ALLNORM subtract the unstored zero",
       2,
       2,
       {{0, 0, 2}, {1, 1, 3}},
       with([](Params& p) { p.form = ALLNORM, p.first_subtract_min = true; }),
       {{0, 0, 2}, {1, 1, 3}}},
      {"ALLNORM subtract a stored minimum",
       1,
       2,
       {{0, 0, 2}, {0, 1, 3}},
       with([](Params& p) { p.form = ALLNORM, p.first_subtract_min = true; }),
       {{0, 0, 0}, {0, 1, 1}}},
      // k = 2, factor 0.5: 0.25 and 1 clip to 0.125 and 1, scaled back to 0.25 and 2; the all-negative
      // column 1 gets k = 0.
      {"COLNORM",
       3,
       2,
       {{0, 0, 0.5}, {0, 1, -1}, {2, 0, 2}},
       with([](Params& p) { p.form = COLNORM, p.lower = 0.2, p.upper = 0.6; }),
       {{0, 0, 0.25}, {0, 1, 0}, {2, 0, 2}}},
      // Column minima over stored and unstored entries: column 0 has -1, column 1 only the unstored 0.
      {"COLNORM subtract the minimum",
       3,
       2,
       {{0, 0, -1}, {1, 0, 3}, {1, 1, 2}},
       with([](Params& p) { p.form = COLNORM, p.first_subtract_min = true; }),
       {{0, 0, 0}, {1, 0, 4}, {1, 1, 2}}},
      {"ALLNORM all negative with unstored entries",
       2,
       2,
       {{0, 0, -0.5}, {1, 0, -0.25}},
       with([](Params& p) { p.alpha = 2, p.form = ALLNORM; }),
       {{0, 0, -0.5}, {1, 0, -0.25}}},
      {"NONORM with identity maps", 1, 2, {{0, 0, 7}}, with([](Params& p) { p.form = NONORM; }), {{0, 0, 7}}},
      {"no stored entries", 2, 2, {}, steep, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorSparseMatrix<T> s = SparseOf<T>(c.rows, c.cols, c.stored);
    SwarpClipSparse(s, c.params);
    const E got = Stored(s);
    // Entries that become 0 must stay stored, so the counts agree. A mismatch stops the test here,
    // before the loop could index past the end of the shorter list.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::get<0>(got[i]), std::get<0>(c.want[i]));
      EXPECT_EQ(std::get<1>(got[i]), std::get<1>(c.want[i]));
      EXPECT_NEAR(std::get<2>(got[i]), std::get<2>(c.want[i]), 8 * Tolerance<T>());
    }
  }
}

TYPED_TEST(SwarpClip, SparseErrors) {
  using T = TypeParam;
  const RowMajorSparseMatrix<T> original = SparseOf<T>(2, 2, {{0, 0, 0.25}, {1, 1, 0.75}});
  RowMajorSparseMatrix<T> s = original;
  Params p;
  // alpha = 2 is needed for the error: with identity maps the sparse transform accepts NONORM, as
  // the cases above show. The refusal is a runtime_error, where the dense table expects
  // invalid_argument for its bad form.
  p.alpha = 2;
  p.form = NONORM;
  EXPECT_THROW_SOURCE_MESSAGE(SwarpClipSparse(s, p), std::runtime_error, kTransform,
                              "Invalid normalization parameter given.");
  // The form is still NONORM, so both complaints apply, and the one about the minimum has to come
  // first.
  p.first_subtract_min = true;
  EXPECT_THROW_SOURCE_MESSAGE(
      SwarpClipSparse(s, p), std::invalid_argument, kTransform,
      "Invalid parameters first_subtract_min == true but no normalization style specified.");
  p = Params{};
  p.beta = kNaN;
  EXPECT_THROW_SOURCE_MESSAGE(SwarpClipSparse(s, p), std::invalid_argument, kTransform,
                              "Invalid parameters alpha,beta = 1, nan.");
  p = Params{};
  p.upper = kNaN;
  EXPECT_THROW_SOURCE_MESSAGE(SwarpClipSparse(s, p), std::invalid_argument, kTransform,
                              "Invalid parameters lower_clip,upper_clip = 0, nan.");
  // One matrix went through all four refused calls, so a write by one of them would show here.
  EXPECT_EQ(Stored(s), Stored(original));
}

// The storage with free slots after each row gives what the compressed storage gives.
TYPED_TEST(SwarpClip, SparseViewWithRowCounts) {
  using T = TypeParam;
  RowMajorSparseMatrix<T> loose(3, 4);
  // Room for three entries per row, of which two at most are used, keeps the matrix uncompressed;
  // row 1 stays empty.
  loose.reserve(Eigen::VectorXi::Constant(3, 3));
  loose.insert(0, 1) = T(0.5);
  loose.insert(0, 3) = T(2);
  loose.insert(2, 0) = T(0.25);
  loose.insert(2, 2) = T(1);
  ASSERT_FALSE(loose.isCompressed());
  RowMajorSparseMatrix<T> compressed = loose;
  compressed.makeCompressed();
  Params p;
  p.alpha = 3;
  p.beta = 0.3;
  p.lower = 0.1;
  p.form = COLNORM;
  // Without the row counts in the view, the free slots between the rows would be read as entries.
  SwarpClipSparse(loose, p);
  SwarpClipSparse(compressed, p);
  EXPECT_EQ(Stored(loose), Stored(compressed));
  EXPECT_FALSE(loose.isCompressed());
}

// Every stage maps 0 to 0, so on non-negative matrices the sparse transform gives the dense values
// at the stored positions, bit for bit.
TYPED_TEST(SwarpClip, SparseEqualsDenseAtTheStoredPositionsOfNonNegativeMatrices) {
  using T = TypeParam;
  // The fixed seed gives the same matrices on each run with a given standard library.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(0.0, 3.0);
  std::bernoulli_distribution keep(0.5);
  for (int trial = 0; trial < 2; ++trial) {
    RowMajorSparseMatrix<T> s(7, 9);
    for (int i = 0; i < 7; ++i) {
      for (int j = 0; j < 9; ++j) {
        // Trial 0 stores the whole diagonal, so each row and the first seven columns have an
        // entry. Trial 1 leaves everything to chance, so a row or column may be empty.
        if (keep(rng) || (trial % 2 == 0 && i == j)) s.insert(i, j) = static_cast<T>(value(rng));
      }
    }
    s.makeCompressed();
    for (SwarpMatrixNormalizationForm form : {ROWNORM, COLNORM, ALLNORM}) {
      // Counts through the four settings of two switches: bit 0 is clip_then_swarp and bit 1 is
      // first_subtract_min, so 2 means subtracting the minimum and swarping first.
      for (int bits = 0; bits < 4; ++bits) {
        Params p;
        p.alpha = 1.7;
        p.beta = 0.35;
        p.lower = 0.05;
        p.upper = 0.8;
        p.form = form;
        p.clip_then_swarp = bits & 1;
        p.first_subtract_min = bits & 2;
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", form " << form << ", switches " << bits);
        // The conversion writes zeros at the unstored positions, so both kernels see the same
        // maxima and minima.
        RowMajorMatrix<T> dense = RowMajorMatrix<T>(s);
        RowMajorSparseMatrix<T> sparse = s;
        SwarpClipDense(dense, p);
        SwarpClipSparse(sparse, p);
        for (Eigen::Index i = 0; i < sparse.outerSize(); ++i) {
          for (typename RowMajorSparseMatrix<T>::InnerIterator it(sparse, i); it; ++it) {
            // Exact equality holds just as long as both kernels do the same operations in the same
            // order; rearranging the arithmetic in one of them can break it through rounding
            // alone.
            EXPECT_EQ(it.value(), dense(it.row(), it.col())) << it.row() << ", " << it.col();
          }
        }
        // The pattern has to survive even where subtracting the minimum or clipping turns a stored
        // value into 0.
        EXPECT_EQ(sparse.nonZeros(), s.nonZeros());
      }
    }
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
