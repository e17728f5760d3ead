/*
 * Checks the calibrated dense feature-based function against values worked out independently: by
 * hand, from the exact quotients, or by a direct sum over its own data. Small matrices are passed
 * through the constructors, which validate and normalise them, and the results are read back
 * through the accessors. The evaluation methods are compared with the direct sum, and the growing
 * and shrinking contexts in turn with Evaluate, along random sequences that must mirror each
 * change in the set. Error cases pin the message, the function it names, the order of the checks
 * and the fact that a refused call leaves its arguments alone. The later tests rely on the earlier
 * facts and close with submodularity and a greedy run.
 */
#include "functions/CalibratedDenseFeatureBasedFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/calibrated_concave_function.h"
#include "functions/calibrated_p2lin_function.h"
#include "io/DenseMatrixIO.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::IsSourceMessage;
using testing::ParseSourceMessage;

template <class F>
using Function = CalibratedDenseFeatureBasedFunction<F, double>;
template <class F>
using Matrix = RowMajorMatrix<F>;
using CCF = std::unique_ptr<CalibratedConcaveFunction>;

// The switches are, in order: scale the weights to sum 1, scale the features, and do the latter
// globally instead of per column. The third has an effect only together with the second, as the
// test of global normalisation shows.
constexpr FeatureNormalizationOptions kRaw{false, false, false};
constexpr FeatureNormalizationOptions kTool{true, true, false};
constexpr FeatureNormalizationOptions kGlobal{true, true, true};

// Returns a new object on each call, because the moving constructors take ownership of what they
// are given.
CCF Sqrt() { return std::make_unique<CalibratedSQRTFunction>(); }
CCF Log1p() { return std::make_unique<CalibratedLOG1PFunction>(2.0, 0.1); }

// Takes the number of columns from the first row, so all rows must have the same length: a shorter
// one would leave entries unset and a longer one would write past the row. Values are written as
// double and rounded to F on storing.
template <class F>
Matrix<F> FeaturesFromRows(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix<F> m(static_cast<Eigen::Index>(rows.size()),
              rows.size() ? static_cast<Eigen::Index>(rows.begin()->size()) : 0);
  Eigen::Index r = 0;
  for (const auto& row : rows) {
    Eigen::Index c = 0;
    for (const double x : row) m(r, c++) = static_cast<F>(x);
    ++r;
  }
  return m;
}

// The first argument is the size of the ground set, which evaluation checks separately from the
// elements themselves. A repeated element counts once.
UnorderedHashSet SetOf(int n, const std::vector<int>& elements) {
  UnorderedHashSet s(n);
  for (const int e : elements) s.insert(e);
  return s;
}

// The iteration order of a hash set is unspecified, so the elements are sorted before two sets are
// compared as vectors.
std::vector<int> ElementsOf(const Set& s) {
  std::vector<int> elements(s.begin(), s.end());
  std::sort(elements.begin(), elements.end());
  return elements;
}

// The definition: lambda sum_k w_k g_{c_k}(sum over `elements` of X[e, j_k]), from the function's
// data as read through its accessors, summed element by element in long double.
template <class F>
double BruteForce(const Function<F>& f, const std::vector<int>& elements) {
  // The matrix is read after construction, so this sum already contains any normalisation. It
  // checks evaluation only; whether the normalisation itself is right is tested separately.
  const auto X = f.Features();
  long double total = 0.0L;
  for (size_t k = 0; k < f.Components().size(); ++k) {
    const auto [j, c] = f.Components()[k];
    long double sum = 0.0L;
    for (const int e : elements) sum += static_cast<long double>(X(e, j));
    // The sum is narrowed to double only for the call of the concave function; the weighted total
    // goes on in long double.
    total += static_cast<long double>(f.ComponentWeights()[k]) *
             static_cast<long double>(f.ConcaveFunction(c)(static_cast<double>(sum)));
  }
  return static_cast<double>(static_cast<long double>(f.Normalizer()) * total);
}

// The tolerance is relative above 1 and absolute below it. A wanted value of 50 allows 5e-11,
// while 0.001 allows 1e-12, so values near zero do not demand impossible precision.
void ExpectRelativelyClose(double got, double want, double relative = 1e-12) {
  EXPECT_NEAR(got, want, relative * std::max(1.0, std::abs(want)));
}

template <class F>
Matrix<F> RandomFeatures(int n, int m, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(0.0, 1.0);
  Matrix<F> X(n, m);
  for (Eigen::Index i = 0; i < X.size(); ++i) {
    const double x = value(rng);
    // Draws below 0.2, about one in five, become exact zeros, so random matrices also contain
    // elements that add nothing to a column.
    X.data()[i] = static_cast<F>(x < 0.2 ? 0.0 : x);  // some exact zeros
  }
  return X;
}

// Three shapes of function over random features: break points, P2LIN and one LOG1P with random
// weights; the options cycle with `round`.
template <class F>
Function<F> RandomFunction(int round, int n, int m, std::mt19937& rng) {
  static const FeatureNormalizationOptions options[] = {kRaw, kTool, kGlobal, {true, false, false}};
  // The options repeat every 4 rounds and the shapes every 3. As these have no common factor,
  // rounds 0 to 11 meet each of the 12 combinations once; round 5, for example, is LOG1P with
  // kTool.
  const FeatureNormalizationOptions o = options[round % 4];
  Matrix<F> X = RandomFeatures<F>(n, m, rng);
  switch (round % 3) {
    case 0:
      // Gives two break points in even rounds and three in odd ones, so each column has two or
      // three components.
      return Function<F>(std::move(X), 2 + round % 2, o);
    case 1:
      return Function<F>(std::move(X), 0.3, 0.2, 0.1, o);
    default: {
      std::uniform_real_distribution<double> weight(0.0, 2.0);
      std::vector<F> w(static_cast<size_t>(m));
      // The weights lie between 0 and 2 and need not sum to 1. Under kRaw, as in round 8, they
      // stay that way, so evaluation is also tested with weights that are not normalised.
      for (F& x : w) x = static_cast<F>(weight(rng));
      return Function<F>(std::move(X), std::move(w), Log1p(), o);
    }
  }
}

template <class F>
class CalibratedDenseFeatureBasedFunctionTest : public ::testing::Test {
 protected:
  // The seed is fixed and googletest creates a new fixture for each test, so each test starts the
  // same sequence whatever ran before it. The tests write this->rng because the base class depends
  // on the template parameter.
  std::mt19937 rng{2412};
};
using FeatureTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CalibratedDenseFeatureBasedFunctionTest, FeatureTypes);

// ---------------------------------------------------------------------------------------------------
// Validation

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, FeatureValueErrorsReportTheFirstOffenderInRowMajorOrder) {
  using F = TypeParam;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    Matrix<F> X;
    // Minus zero compares equal to zero, so it is no negative value and passes.
    const char* text;  // null: accepted
  };
  // The second case fixes the scan order: NaN at (0,1) precedes the negative value at (1,0) by
  // rows, while a scan by columns would meet the negative one first. Minus infinity is reported as
  // negative and not as infinite, so the sign is tested before finiteness.
  const Case cases[] = {
      {"minus zero", FeaturesFromRows<F>({{0.0, -0.0}, {1.0, 2.0}}), nullptr},
      {"negative after NaN in row order", FeaturesFromRows<F>({{1.0, nan}, {-1.0, 2.0}}),
       "Feature matrix contains IEEE FP NaN value. Found NaN at position (row,col) = (0,1)."},
      {"negative", FeaturesFromRows<F>({{1.0, 1.0}, {1.0, -2.0}}),
       "Feature matrix must have non-negative values. Found negative value at position (row,col) = (1,1)."},
      {"minus infinity is negative", FeaturesFromRows<F>({{1.0, 1.0}, {-inf, 2.0}}),
       "Feature matrix must have non-negative values. Found negative value at position (row,col) = (1,0)."},
      {"infinity", FeaturesFromRows<F>({{1.0, 1.0}, {2.0, inf}}),
       "Feature matrix contains IEEE FP Inf value. Found Inf at position (row,col) = (1,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases are const, so a copy is made for the constructor to take over.
    Matrix<F> X = c.X;
    if (c.text == nullptr) {
      EXPECT_NO_THROW(Function<F>(std::move(X), Sqrt(), kRaw));
    } else {
      EXPECT_THROW_SOURCE_MESSAGE(
          Function<F>(std::move(X), Sqrt(), kRaw), std::invalid_argument,
          "ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights",
          c.text);
    }
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, WeightErrorsComeBeforeFeatureErrors) {
  using F = TypeParam;
  const F inf = std::numeric_limits<F>::infinity();
  struct Case {
    const char* label;
    std::vector<F> weights;
    const char* text;
  };
  // Both negative cases print the weight itself. As with the features, minus infinity counts as
  // negative, and the message for infinity is left to the positive one.
  const Case cases[] = {
      {"negative", {F(1), F(-0.5)}, "Component weights must be non-negative, found weight = -5.000000e-01."},
      {"minus infinity", {-inf, F(1)}, "Component weights must be non-negative, found weight = -inf."},
      {"NaN",
       {F(1), std::numeric_limits<F>::quiet_NaN()},
       "Component weights must be finite, but found an IEEE FP NaN weight."},
      {"infinity", {inf, F(1)}, "Component weights must be finite, but found an  IEEE FP Inf weight."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The features hold a negative value too; the weight is reported.
    Matrix<F> X = FeaturesFromRows<F>({{1.0, -1.0}, {1.0, 1.0}});
    // Copied for the same reason as the features: the moving constructor needs a non-const vector.
    std::vector<F> w = c.weights;
    EXPECT_THROW_SOURCE_MESSAGE(Function<F>(std::move(X), std::move(w), Sqrt(), kRaw), std::invalid_argument,
                                "CheckComponentWeightsAreValid", c.text);
  }
}

// A column without any positive entry cannot contribute, so its share of the weight is passed on
// to the other columns in proportion.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest,
           WeightsOverAllZeroColumnsAreDeactivatedAndTheRestRescaled) {
  using F = TypeParam;
  // Column 1 is all zero: its weight goes, and 0.2, 0.5 become 2/7, 5/7.
  Function<F> f(FeaturesFromRows<F>({{1.0, 0.0, 2.0}, {3.0, 0.0, 0.0}}), {F(0.2), F(0.3), F(0.5)}, Sqrt(),
                {true, false, false});
  // Deactivating a component sets its weight to 0 but keeps it in the list, so component indices
  // do not shift.
  ASSERT_EQ(f.NumberOfComponents(), 3);
  EXPECT_NEAR(f.ComponentWeights()[0], 2.0 / 7.0, 1e-6);
  EXPECT_EQ(f.ComponentWeights()[1], F(0));
  // 0.5 / (0.2 + 0.5) is about 0.714; dividing by the full total of 1 would have left it at 0.5.
  EXPECT_NEAR(f.ComponentWeights()[2], 5.0 / 7.0, 1e-6);
  EXPECT_EQ(f.Normalizer(), 1.0);
  EXPECT_EQ(f.Features()(1, 0), F(3));  // features untouched

  // Every column all zero: all weights 0, nothing rescaled, no feature normalisation, lambda 1.
  Function<F> zero(Matrix<F>::Zero(3, 2), {F(0.5), F(0.25)}, Sqrt(), kGlobal);
  // With no weight left there is no total to divide by, so the zeros must stay zeros and not turn
  // into NaN.
  EXPECT_EQ(zero.ComponentWeights(), (std::vector<F>{0, 0}));
  EXPECT_EQ(zero.Normalizer(), 1.0);
  EXPECT_EQ(zero.Evaluate(FixedGroundSet(3)), 0.0);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, PerColumnNormalisationMakesEachColumnSumOne) {
  using F = TypeParam;
  // The column sums are 8, 0 and 10. Entry (1,0) becomes 3/8, and the zero column has to be
  // skipped, as dividing by its sum would give NaN.
  Function<F> f(FeaturesFromRows<F>({{1.0, 0.0, 4.0}, {3.0, 0.0, 1.0}, {4.0, 0.0, 5.0}}), Sqrt(), kTool);
  const auto X = f.Features();
  EXPECT_NEAR(X.col(0).sum(), 1.0, 1e-6);
  EXPECT_NEAR(X(1, 0), 3.0 / 8.0, 1e-7);
  EXPECT_EQ(X.col(1).sum(), F(0));
  EXPECT_NEAR(X.col(2).sum(), 1.0, 1e-6);
  // Per-column scaling alone leaves lambda at 1; only the global mode computes one.
  EXPECT_EQ(f.Normalizer(), 1.0);
  // The zero column's weight went to the others: 1/3, 0, 1/3 rescaled to 1/2, 0, 1/2.
  EXPECT_NEAR(f.ComponentWeights()[0], 0.5, 1e-7);
  EXPECT_EQ(f.ComponentWeights()[1], F(0));

  // The tool's centrality term: one column, one weight of 1.
  Function<F> term(FeaturesFromRows<F>({{0.25}, {0.5}, {1.0}}), Sqrt(), kTool);
  // A single positive column gets the whole weight, so dividing by the total of 1 changes nothing
  // and the comparison can be exact.
  EXPECT_EQ(term.ComponentWeights(), std::vector<F>{F(1)});
  EXPECT_NEAR(term.Features().sum(), 1.0, 1e-6);
  EXPECT_EQ(term.Normalizer(), 1.0);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, GlobalNormalisationGivesTheGroundSetTheValueOne) {
  using F = TypeParam;
  // The weights 1 and 3 become 1/4 and 3/4. The column sums are 8 and 3, and both columns are
  // divided by the larger one, 8.
  Function<F> f(FeaturesFromRows<F>({{1.0, 2.0}, {3.0, 0.5}, {4.0, 0.5}}), {F(1), F(3)}, Sqrt(), kGlobal);
  const auto X = f.Features();
  // The largest column sum (8) becomes 1, the other (3) keeps its ratio to it.
  EXPECT_NEAR(X.col(0).sum(), 1.0, 1e-6);
  EXPECT_NEAR(X.col(1).sum(), 3.0 / 8.0, 1e-6);
  // lambda = 1 / (1/4 sqrt(1) + 3/4 sqrt(3/8)).
  EXPECT_NEAR(f.Normalizer(), 1.0 / (0.25 + 0.75 * std::sqrt(3.0 / 8.0)), 1e-6);
  // Lambda is chosen so that the whole ground set has the value 1. It is checked through both
  // routes, the dedicated method and the general Evaluate.
  EXPECT_NEAR(f.EvaluateGroundSet(), 1.0, 1e-6);
  EXPECT_NEAR(f.Evaluate(FixedGroundSet(3)), 1.0, 1e-6);

  // All weights 0 make f(V) = 0: lambda stays 1.
  Function<F> zero(FeaturesFromRows<F>({{1.0}, {2.0}}), {F(0)}, Sqrt(), {false, true, true});
  // Taking 1 / f(V) would divide by zero here. The features are still scaled, as the next check
  // shows, because that step depends on the column sum of 3 and not on the weights.
  EXPECT_EQ(zero.Normalizer(), 1.0);
  EXPECT_NEAR(zero.Features().sum(), 1.0, 1e-6);  // scaled by 1 / 3

  // The global switch alone does nothing.
  Function<F> alone(FeaturesFromRows<F>({{1.0, 2.0}, {3.0, 0.5}}), Sqrt(), {false, false, true});
  EXPECT_EQ(alone.Features()(1, 0), F(3));
  EXPECT_EQ(alone.Normalizer(), 1.0);
}

TEST(CalibratedDenseFeatureBasedFunction, GlobalNormalisationOfTinyFloatFeaturesStaysFinite) {
  // Column sums of a few float denormals: 1 / M is about 1.8e44, beyond float, so the scale is applied
  // in double; a float scale would be infinite and so would every feature.
  const float tiny = std::numeric_limits<float>::denorm_min();
  Matrix<float> X(2, 2);
  // Multiples of the smallest denormal are exact in float, so the column sums are exactly 4 and 3
  // times `tiny`. Dividing by the larger gives 1/4, 2/4, 3/4 and 1/4.
  X << tiny, 2 * tiny, 3 * tiny, tiny;
  Function<float> f(std::move(X), Sqrt(), kGlobal);
  const auto Y = f.Features();
  EXPECT_FLOAT_EQ(Y(0, 0), 0.25f);
  EXPECT_FLOAT_EQ(Y(0, 1), 0.5f);
  EXPECT_FLOAT_EQ(Y(1, 0), 0.75f);
  EXPECT_FLOAT_EQ(Y(1, 1), 0.25f);
  EXPECT_NEAR(f.EvaluateGroundSet(), 1.0, 1e-6);
}

// The normalised features are quotients x / sum. A double column whose sum is subnormal (reciprocal
// +inf), past the largest double (reciprocal 0) or near it (a subnormal reciprocal, short of bits) is
// divided by its sum, formed again over the entries scaled by 2^-64 where it overflowed; an ordinary
// column beside it keeps x * (1 / sum) to the bit. Each want is the double nearest the exact
// quotient. Global normalisation of the case's column alone divides by the largest sum the same way.
TEST(CalibratedDenseFeatureBasedFunction, NormalisationDividesByColumnSumsWithoutAUsableReciprocal) {
  // The smallest normal double is 2^-1022. The entries `sub` and 3 * `sub` are exact, and their
  // sum 2^-1048 has a reciprocal of 2^1048, which is beyond double.
  const double sub = std::ldexp(1.0, -1050);  // subnormal
  // Each entry, 2^1023 and 1.5 * 2^1023, is finite, but their sum 2.5 * 2^1023 is not. The
  // quotients are 1/2.5 = 0.4 and 1.5/2.5 = 0.6.
  const double huge = std::ldexp(1.0, 1023);  // two of them overflow
  // The reciprocal of 3 * 2^1021 is two thirds of 2^-1022, just below the normal range.
  const double big = std::ldexp(1.0, 1021);   // 3 big: its reciprocal is subnormal
  struct Case {
    const char* name;
    double top, bottom;
    double want_top, want_bottom;
  };
  const Case cases[] = {
      {"subnormal sum", sub, 3 * sub, 0.25, 0.75},
      {"sum past the largest double", huge, 1.5 * huge, 0.4, 0.6},
      {"sum with a subnormal reciprocal", big, 2 * big, 1.0 / 3.0, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<double> X(2, 2);
    // The second column holds 1.0 and 0.1 in each case. It shows that the special treatment of the
    // first column does not spread to its neighbour.
    X << c.top, 1.0, c.bottom, 0.1;
    Function<double> f(std::move(X), Sqrt(), kTool);
    const auto Y = f.Features();
    EXPECT_EQ(Y(0, 0), c.want_top);
    EXPECT_EQ(Y(1, 0), c.want_bottom);
    // The product with the rounded reciprocal can differ in the last bit from a direct division,
    // so the expected value is formed in the same two steps.
    const double r = 1.0 / (1.0 + 0.1);
    EXPECT_EQ(Y(0, 1), 1.0 * r);
    EXPECT_EQ(Y(1, 1), 0.1 * r);
    EXPECT_EQ(f.Normalizer(), 1.0);

    // With a single column the largest column sum is the sum of that column, so global scaling
    // must give the same quotients as per-column scaling.
    Matrix<double> one(2, 1);
    one << c.top, c.bottom;
    Function<double> global(std::move(one), Sqrt(), kGlobal);
    EXPECT_EQ(global.Features()(0, 0), c.want_top);
    EXPECT_EQ(global.Features()(1, 0), c.want_bottom);
    EXPECT_EQ(global.Normalizer(), 1.0);  // sqrt(1) with weight 1
    EXPECT_NEAR(global.EvaluateGroundSet(), 1.0, 1e-15);
  }
  // lambda = 1 / f(V) of a positive subnormal f(V) (a subnormal weight) would be +inf: refused.
  EXPECT_THROW_SOURCE_MESSAGE(
      Function<double>(FeaturesFromRows<double>({{1.0}, {3.0}}),
                       std::vector<double>{std::numeric_limits<double>::denorm_min()}, Sqrt(),
                       FeatureNormalizationOptions{false, true, true}),
      std::runtime_error,
      "ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights",
      "Unable to compute global FE normalizer.");
}

// The component weights are scaled to sum 1 like the columns: by the reciprocal of their total where
// it is a normal number (0.3 + 0.6 = 0.8999999999999999, whose reciprocal gives 0.3333333333333333
// and 0.6666666666666666, one ulp below the quotients 0.33333333333333337 and 0.6666666666666667,
// as Python's float arithmetic finds), else by the total itself: a total past the largest double
// (reciprocal 0, which made every weight 0) formed again over the weights scaled by 2^-64, a
// subnormal total (reciprocal +inf, which made the weights and f(V) infinite), and a total near the
// largest double (a subnormal reciprocal, short of bits). Each want is the double nearest the exact
// quotient; the column of 1, 3 makes f(V) = sqrt(4) times the weights' sum.
TEST(CalibratedDenseFeatureBasedFunction, WeightsAreScaledByTotalsWithoutAUsableReciprocal) {
  // Two weights of this size overflow when added, although each is valid by itself; the result
  // must still be one half each.
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double big = std::ldexp(1.0, 1021);  // 3 big: its reciprocal is subnormal
  struct Case {
    const char* name;
    double first, second;
    double want_first, want_second;
  };
  const Case cases[] = {
      {"normal reciprocal", 0.3, 0.6, 0.3333333333333333, 0.6666666666666666},
      {"total past the largest double", max, max, 0.5, 0.5},
      {"subnormal total", tiny, tiny, 0.5, 0.5},
      {"total with a subnormal reciprocal", big, 2 * big, 1.0 / 3.0, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> want{c.want_first, c.want_second};
    // The weights must come out the same with and without feature scaling, so both option sets are
    // run.
    for (const FeatureNormalizationOptions options :
         {FeatureNormalizationOptions{true, false, false}, kTool}) {
      SCOPED_TRACE(options.normalize_features ? "features too" : "weights only");
      Function<double> f(FeaturesFromRows<double>({{1.0, 1.0}, {3.0, 3.0}}),
                         std::vector<double>{c.first, c.second}, Sqrt(), options);
      EXPECT_EQ(f.ComponentWeights(), want);
      // Each column holds 1 and 3: the sum is 4 if left alone and 1 once normalised. Its square
      // root times the sum of the weights is the value of the ground set.
      const double column_sum = options.normalize_features ? 1.0 : 4.0;
      EXPECT_EQ(f.EvaluateGroundSet(), std::sqrt(column_sum) * (c.want_first + c.want_second));
    }
    // SetWeights scales the same way.
    Function<double> f(FeaturesFromRows<double>({{1.0, 1.0}, {3.0, 3.0}}), std::vector<double>{1.0, 1.0},
                       Sqrt(), kRaw);
    // SetWeights scales its input to sum 1 even though this function was built with kRaw, where
    // the constructor leaves weights alone.
    Eigen::VectorXd weights(2);
    weights << c.first, c.second;
    f.SetWeights(weights);
    EXPECT_EQ(f.ComponentWeights(), want);
  }
}

// P2LIN with redundancy 1 is 0.8 + 0.2 x from x = 0 on (leftovers 0.2), so f(empty) = 0.8 here (two
// components of weight 1/2, lambda 1): the function is not normalised, and its contexts agree with
// Evaluate at the empty set, so that a first gain is f({v}) - f(empty). By hand, with rows (1, 0),
// (0.5, 2), (0, 1): f({0}) = 0.5 (0.8 + 0.2) + 0.5 0.8 = 0.9 and f({1}) = 0.5 0.9 + 0.5 1.2 = 1.05.
// A P2LIN that is 0 at 0 (redundancy 0.5) stays normalised with contexts at exactly 0.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ContextsAndIsNormalizedAgreeWithTheValueOfTheEmptySet) {
  using F = TypeParam;
  // A gain of -1 marks a value that is not worked out by hand; real gains are never negative here,
  // because the function does not decrease.
  struct Case {
    double redundancy;
    bool normalized;
    double empty, gain0, gain1;
  };
  // The gains by hand for redundancy 1 are 0.9 - 0.8 = 0.1 for element 0 and 1.05 - 0.8 = 0.25 for
  // element 1.
  for (const Case& c : {Case{1.0, false, 0.8, 0.1, 0.25}, Case{0.5, true, 0.0, -1, -1}}) {
    SCOPED_TRACE(c.redundancy);
    const Function<F> f(FeaturesFromRows<F>({{1.0, 0.0}, {0.5, 2.0}, {0.0, 1.0}}), c.redundancy, 0.2, 0.1,
                        kRaw);
    const double empty = f.Evaluate(FixedEmptySet(3));
    EXPECT_EQ(f.IsNormalized(), c.normalized);
    EXPECT_NEAR(empty, c.empty, 1e-6);
    if (c.normalized) {
      // For a normalised function the empty set must give exactly 0, not merely something within
      // the tolerance above.
      EXPECT_EQ(empty, 0.0);
    }
    auto growing = f.MakeGrowingContext();
    // All four ways of starting from the empty set must agree with Evaluate to the bit: growing
    // with and without an external set, growing from a given empty set, and shrinking from one.
    EXPECT_EQ(growing->CurrentValue(), empty);
    EXPECT_EQ(f.MakeGrowingContextExternal()->CurrentValue(), empty);
    EXPECT_EQ(f.MakeGrowingContext(FixedEmptySet(3))->CurrentValue(), empty);
    EXPECT_EQ(f.MakeShrinkingContext(UnorderedHashSet(3))->CurrentValue(), empty);
    for (const int v : {0, 1}) {
      SCOPED_TRACE(v);
      const double gain = growing->DisjointGain(v);
      EXPECT_NEAR(gain, f.Evaluate(SetOf(3, {v})) - empty, 1e-12);
      // The hand-computed gains exist only for the first case; for the second, the comparison with
      // Evaluate above is the whole check.
      if (c.gain0 >= 0) {
        EXPECT_NEAR(gain, v == 0 ? c.gain0 : c.gain1, 1e-6);
      }
      // Removing the last element returns to the empty set's value.
      auto shrinking = f.MakeShrinkingContext(SetOf(3, {v}));
      // Taking the only element away loses exactly what adding it to the empty set gains, so the
      // same difference is expected here.
      EXPECT_NEAR(shrinking->Loss(v), f.Evaluate(SetOf(3, {v})) - empty, 1e-12);
      EXPECT_TRUE(shrinking->RemoveElementFromContext(v, true));
      // After the last removal the value equals that of the empty set to the bit, so rounding left
      // over from adding and subtracting the row must not show. For redundancy 1 that value is
      // 0.8, not 0.
      EXPECT_EQ(shrinking->CurrentValue(), empty);
    }
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ViewFormNormalisesTheCallersStorage) {
  using F = TypeParam;
  // The storage is row by row, so the columns are (1, 3) and (2, 6). Dividing by 4 and 8 gives
  // 1/4, 3/4 and 2/8, 6/8, which are exact in binary.
  std::vector<F> storage = {F(1), F(2), F(3), F(6)};  // 2 x 2, column sums 4 and 8
  Function<F> f(storage.data(), 2, 2, Sqrt(), kTool);
  EXPECT_FALSE(f.ViewsOwnFeatureMatrix());
  // Normalisation writes into the caller's own array. Whoever passes storage to this form must
  // expect its values to change and must keep it alive as long as the function.
  EXPECT_EQ(storage, (std::vector<F>{F(0.25), F(0.25), F(0.75), F(0.75)}));
  EXPECT_EQ(f.Features().data(), storage.data());
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, SetWeightsRescalesOrRefusesWithoutChangingAnything) {
  using F = TypeParam;
  Function<F> f(FeaturesFromRows<F>({{1.0, 2.0}, {3.0, 0.5}, {4.0, 0.5}}), {F(1), F(3)}, Sqrt(), kGlobal);
  const std::vector<F> weights = f.ComponentWeights();
  const double lambda = f.Normalizer();
  const Matrix<F> features = f.Features();
  // The function is built with global normalisation so that lambda starts away from 1. Otherwise
  // neither the unchanged value nor the later reset to 1 could be told apart.
  ASSERT_NE(lambda, 1.0);

  // The length is checked before the values. The message gives the function's own number of
  // weights first, then the length received.
  EXPECT_THROW_SOURCE_MESSAGE(f.SetWeights(Eigen::VectorXd::Ones(3)), std::invalid_argument, "SetWeights",
                              "Must have same vector length, 2 != 3.");
  Eigen::VectorXd bad(2);
  // The first weight is valid and the second is not, so weights written one by one while checking
  // would leave a half-updated function. The three checks after the call would catch that.
  bad << 0.5, -1.0;
  EXPECT_THROW_SOURCE_MESSAGE(f.SetWeights(bad), std::invalid_argument, "CheckComponentWeightsAreValid",
                              "Component weights must be non-negative, found weight = -1.000000e+00.");
  EXPECT_EQ(f.ComponentWeights(), weights);
  EXPECT_EQ(f.Normalizer(), lambda);
  EXPECT_TRUE(f.Features() == features);

  // Accepted weights are scaled to sum 1, and lambda goes back to 1 (the features keep their scale).
  Eigen::VectorXd good(2);
  good << 1.0, 1.0;
  f.SetWeights(good);
  EXPECT_EQ(f.ComponentWeights(), (std::vector<F>{F(0.5), F(0.5)}));
  EXPECT_EQ(f.Normalizer(), 1.0);
  EXPECT_TRUE(f.Features() == features);
}

// ---------------------------------------------------------------------------------------------------
// Constructors

template <class F>
std::vector<F> Repeat(int count, double value) {
  return std::vector<F>(static_cast<size_t>(count), static_cast<F>(value));
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, EachFormFillsItsMembers) {
  using F = TypeParam;
  using Pairs = std::vector<std::pair<int, int>>;
  const Pairs per_column = {{0, 0}, {1, 0}, {2, 0}};
  // Declared outside the cases because the viewing forms keep a pointer to it; the function made
  // by a case is only valid while this matrix and `raw` exist.
  Matrix<F> view_storage = Matrix<F>::Constant(4, 3, F(1));
  std::vector<F> raw(8, F(1));
  struct Case {
    const char* label;
    // Each case stores a recipe and not a function, so the construction happens inside the loop
    // under its own trace label.
    std::function<Function<F>()> make;
    int n, m, concave_functions;
    Pairs components;
    std::vector<F> weights;
    bool owns;
  };
  // Under kRaw the given weights 0.5, 2, 0 are stored as they are, neither scaled nor dropped. An
  // empty weight vector in the first form means equal weights, not an error.
  const Case cases[] = {
      {"1: given weights",
       [] {
         return Function<F>(Matrix<F>::Ones(4, 3), {F(0.5), F(2), F(0)}, Sqrt(), kRaw);
       },
       4,
       3,
       1,
       per_column,
       {F(0.5), F(2), F(0)},
       true},
      {"1: empty weights", [] { return Function<F>(Matrix<F>::Ones(4, 3), std::vector<F>(), Sqrt(), kRaw); },
       4, 3, 1, per_column, Repeat<F>(3, 1.0 / 3), true},
      {"2", [] { return Function<F>(Matrix<F>::Ones(4, 3), Sqrt(), kRaw); }, 4, 3, 1, per_column,
       Repeat<F>(3, 1.0 / 3), true},
      {"3: three break points", [] { return Function<F>(Matrix<F>::Ones(4, 2), 3, kRaw); }, 4, 2, 3,
       Pairs{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, Repeat<F>(6, 1.0 / 6), true},
      {"4", [] { return Function<F>(Matrix<F>::Ones(4, 3), 0.0, 1.0, 1.0, kRaw); }, 4, 3, 1, per_column,
       Repeat<F>(3, 1.0 / 3), true},
      {"5",
       [] {
         return Function<F>(Matrix<F>::Ones(4, 3), {F(1), F(2), F(3)}, 0.5, 0.5, 0.0, kRaw);
       },
       4,
       3,
       1,
       per_column,
       {F(1), F(2), F(3)},
       true},
      {"6",
       [] {
         // Four values and a concave function make a matrix of four rows and one column, with a
         // single component of weight 1.
         return Function<F>(std::vector<F>{F(1), F(2), F(3), F(4)}, CalibratedSQRTFunction(), kRaw);
       },
       4,
       1,
       1,
       Pairs{{0, 0}},
       {F(1)},
       true},
      {"6: one element",
       [] { return Function<F>(std::vector<F>{F(2)}, CalibratedSQRTFunction(), kRaw); },
       1,
       1,
       1,
       Pairs{{0, 0}},
       {F(1)},
       true},
      {"7",
       [&view_storage] {
         return Function<F>(typename Function<F>::MatrixMap(view_storage.data(), 4, 3), Sqrt(), kRaw);
       },
       4, 3, 1, per_column, Repeat<F>(3, 1.0 / 3), false},
      {"8", [&view_storage] { return Function<F>(view_storage, Sqrt(), kRaw); }, 4, 3, 1, per_column,
       Repeat<F>(3, 1.0 / 3), false},
      {"9: rows 4, columns 2", [&raw] { return Function<F>(raw.data(), 4, 2, Sqrt(), kRaw); }, 4, 2, 1,
       Pairs{{0, 0}, {1, 0}}, Repeat<F>(2, 0.5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Function<F> f = c.make();
    EXPECT_EQ(f.GroundSetSize(), c.n);
    EXPECT_EQ(f.NumberOfFeatures(), c.m);
    EXPECT_EQ(f.NumberOfConcaveFunctions(), c.concave_functions);
    EXPECT_EQ(f.Components(), c.components);
    EXPECT_EQ(f.ComponentWeights(), c.weights);
    EXPECT_EQ(f.NumberOfComponents(), static_cast<int>(c.weights.size()));
    EXPECT_EQ(f.ViewsOwnFeatureMatrix(), c.owns);
    EXPECT_EQ(f.Normalizer(), 1.0);
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, BreakPointsDivideTheUnitIntervalEqually) {
  using F = TypeParam;
  // Three points cut the unit interval into four parts, at 1/4, 2/4 and 3/4. Each function bends
  // at its own point b and has gamma 1/b.
  const Function<F> f(Matrix<F>::Ones(2, 2), 3, kRaw);
  // MIN functions of gamma 4, 2 and 4/3: slope gamma up to 1/gamma, 1 beyond.
  const double gammas[] = {4.0, 2.0, 4.0 / 3.0};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // An input of 0.1 lies before the first break point, so each function is still on its rising
    // part and returns 0.1 times gamma, for example 0.4 for gamma 4.
    EXPECT_DOUBLE_EQ(f.ConcaveFunction(c)(0.1), 0.1 * gammas[c]);
    // At its own break point (c + 1) / 4 each function just reaches 1.
    EXPECT_DOUBLE_EQ(f.ConcaveFunction(c)((c + 1) / 4.0), 1.0);
    EXPECT_DOUBLE_EQ(f.ConcaveFunction(c)(0.9), 1.0);
  }
  // One point falls in the middle, at 1/2, so gamma is 2 and an input of 0.25 gives 0.5.
  const Function<F> one(Matrix<F>::Ones(2, 1), 1, kRaw);
  EXPECT_DOUBLE_EQ(one.ConcaveFunction(0)(0.25), 0.5);
  EXPECT_DOUBLE_EQ(one.ConcaveFunction(0)(0.5), 1.0);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, RefusedCallsLeaveTheCallersArgumentsWithTheCaller) {
  using F = TypeParam;
  const char* const ctor = "CalibratedDenseFeatureBasedFunction";
  const char* const rls = "InitializeFromRedundancyLeftoverSmoothness";
  // The same matrix goes through each refused call below as an rvalue and is finally used for a
  // successful one. If an earlier refusal took it over, the later expectations would fail.
  Matrix<F> X = Matrix<F>::Ones(3, 3);
  std::vector<F> w = {F(1), F(2)};
  CCF g = Sqrt();
  // All three arguments are moved at once, and the mismatch of two weights against three columns
  // must be found before any of them is taken.
  EXPECT_THROW_SOURCE_MESSAGE(Function<F>(std::move(X), std::move(w), std::move(g), kRaw),
                              std::invalid_argument, ctor,
                              "Invalid argument, number of weights 2 must match number of matrix columns 3.");
  EXPECT_EQ(X.rows(), 3);
  EXPECT_EQ(X.cols(), 3);
  EXPECT_EQ(w.size(), 2u);
  EXPECT_NE(g, nullptr);

  // Zero is the largest refused number of break points; the negative one also shows that the
  // number is compared as signed.
  for (const int b : {0, -1}) {
    SCOPED_TRACE(b);
    EXPECT_THROW_SOURCE_MESSAGE(
        Function<F>(std::move(X), b, kRaw), std::invalid_argument, ctor,
        "Invalid argument, number of break points " + std::to_string(b) + " must be > 0.");
    EXPECT_EQ(X.size(), 9);
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Values {
    double r, l, s;
    const char* text;
  };
  // One bad value per case: redundancy above 1, leftovers below 0 and smoothness NaN. NaN fails
  // each ordered comparison, so a check written as `s < 0 || s > 1` would let it through.
  for (const Values& v :
       {Values{1.5, 0, 0, "redundancy = 1.500000, leftovers = 0.000000, smoothness = 0.000000."},
        Values{0, -0.1, 0, "redundancy = 0.000000, leftovers = -0.100000, smoothness = 0.000000."},
        Values{0, 0, nan, "redundancy = 0.000000, leftovers = 0.000000, smoothness = nan."}}) {
    SCOPED_TRACE(v.text);
    const std::string text = std::string("Invalid argument, ") + v.text;
    EXPECT_THROW_SOURCE_MESSAGE(Function<F>(std::move(X), v.r, v.l, v.s, kRaw), std::invalid_argument, rls,
                                text);
    EXPECT_EQ(X.size(), 9);
    // The form with weights is given a matching number of them, so the bad P2LIN value is the only
    // thing left to refuse.
    std::vector<F> three = {F(1), F(1), F(1)};
    EXPECT_THROW_SOURCE_MESSAGE(Function<F>(std::move(X), std::move(three), v.r, v.l, v.s, kRaw),
                                std::invalid_argument, rls, text);
    EXPECT_EQ(X.size(), 9);
    EXPECT_EQ(three.size(), 3u);
  }
  // In contrast to the form with one concave function, an empty weight vector does not stand for
  // equal weights here; it is a mismatch with three columns.
  std::vector<F> none;
  EXPECT_THROW_SOURCE_MESSAGE(Function<F>(std::move(X), std::move(none), 0.5, 0.5, 0.5, kRaw),
                              std::invalid_argument, ctor,
                              "Invalid argument, number of weights 0 must match number of matrix columns 3.");
  EXPECT_EQ(X.size(), 9);

  // Taken over once the checks pass.
  Function<F> f(std::move(X), std::move(g), kRaw);
  EXPECT_EQ(X.size(), 0);
  EXPECT_EQ(g, nullptr);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest,
           ZeroColumnsAreRefusedOnlyByTheFormsWithOneConcaveFunction) {
  using F = TypeParam;
  const std::string zero_column = "Trying to create a function with an empty (zero column) matrix.";
  Matrix<F> empty(3, 0);
  // Gives the pointer forms a valid address, so the only thing wrong with them is the missing
  // columns.
  F value = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"1", [] { Function<F>(Matrix<F>(3, 0), {F(1)}, Sqrt(), kRaw); }},
      {"2", [] { Function<F>(Matrix<F>(3, 0), Sqrt(), kRaw); }},
      {"7", [&] { Function<F>(typename Function<F>::MatrixMap(&value, 3, 0), Sqrt(), kRaw); }},
      {"8", [&] { (void)Function<F>(empty, Sqrt(), kRaw); }},
      {"9", [&] { Function<F>(&value, 3, 0, Sqrt(), kRaw); }},
  };
  for (const auto& [label, make] : refused) {
    SCOPED_TRACE(label);
    // A plain try block is used because the whole text is compared and this message has no source
    // location in front.
    try {
      make();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), zero_column);
    }
  }

  // The break point and P2LIN forms accept a matrix without columns, even with all switches on.
  // There is no component to sum, so the value is 0 and lambda has to stay at 1 instead of
  // becoming 1 / 0.
  const Function<F> accepted[] = {Function<F>(Matrix<F>(3, 0), 2, kGlobal),
                                  Function<F>(Matrix<F>(3, 0), 0.5, 0.5, 0.5, kGlobal),
                                  Function<F>(Matrix<F>(3, 0), std::vector<F>(), 0.5, 0.5, 0.5, kGlobal)};
  for (const Function<F>& f : accepted) {
    SCOPED_TRACE(f.NumberOfConcaveFunctions());
    EXPECT_EQ(f.GroundSetSize(), 3);
    EXPECT_EQ(f.NumberOfComponents(), 0);
    EXPECT_EQ(f.Normalizer(), 1.0);
    EXPECT_EQ(f.Evaluate(FixedGroundSet(3)), 0.0);
    EXPECT_EQ(f.EvaluateComponents(FixedGroundSet(3)).size(), 0);
  }

  try {
    // The vector form has no rows instead of no columns in this case, and words its message
    // accordingly.
    Function<F>(std::vector<F>(), CalibratedSQRTFunction(), kRaw);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Trying to create a concave over modular function with an empty ground set.");
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ViewFormsRefuseNegativeShapesAndNullStorage) {
  using F = TypeParam;
  struct Case {
    F* data;
    int rows, cols;
    const char* text;
  };
  F value = 1;
  // The two negative shapes come with a valid pointer and the null pointer with a valid shape, so
  // each case has a single reason for being refused.
  for (const Case& c :
       {Case{&value, -1, 2, "Trying to create a function with a negative size (-1 rows, 2 columns) matrix."},
        Case{&value, 1, -2, "Trying to create a function with a negative size (1 rows, -2 columns) matrix."},
        Case{nullptr, 2, 3, "Trying to create a function with a null data pointer for a (2 x 3) matrix."}}) {
    SCOPED_TRACE(c.text);
    try {
      Function<F>(c.data, c.rows, c.cols, Sqrt(), kRaw);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // No rows need no storage.
  const Function<F> f(nullptr, 0, 2, Sqrt(), kTool);
  EXPECT_EQ(f.GroundSetSize(), 0);
  EXPECT_EQ(f.EvaluateGroundSet(), 0.0);
}

// ---------------------------------------------------------------------------------------------------
// Copies, moves and files

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, CopiesAndClonesOutliveTheirSource) {
  using F = TypeParam;
  const UnorderedHashSet S = SetOf(3, {0, 2});
  // The features are normalised per column: the sums are 9 and 12, so entry (2,1) becomes 6/12 =
  // 0.5.
  auto source = std::make_unique<Function<F>>(FeaturesFromRows<F>({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}}),
                                              Log1p(), kTool);
  const double want = source->Evaluate(S);
  Function<F> copy(*source);
  std::unique_ptr<Function<F>> clone(source->clone());
  // The call through the base class must give a full copy of the derived object, just like the
  // copy constructor and the clone of the class itself.
  std::unique_ptr<SetFunction> base_clone(static_cast<const SetFunction&>(*source).clone());
  EXPECT_TRUE(copy.ViewsOwnFeatureMatrix());
  EXPECT_NE(copy.Features().data(), source->Features().data());

  Matrix<F> other = Matrix<F>::Zero(3, 2);
  // The swap puts zeros into the source and hands its own matrix to the caller. The copies were
  // made before, so they must still give the old value.
  source->SwapFeatureMatrix(other);
  EXPECT_NEAR(other(2, 1), 0.5, 1e-7);  // the caller got the normalised matrix back
  EXPECT_EQ(source->Evaluate(S), 0.0);
  // The source is destroyed before the copies are evaluated, so a pointer into its matrix or its
  // concave functions would now dangle.
  source.reset();
  EXPECT_EQ(copy.Evaluate(S), want);
  EXPECT_EQ(clone->Evaluate(S), want);
  EXPECT_EQ(base_clone->Evaluate(S), want);

  // Over caller storage: the copy views the same storage.
  std::vector<F> storage = {F(1), F(2), F(3), F(4)};
  auto viewing = std::make_unique<Function<F>>(storage.data(), 2, 2, Sqrt(), kRaw);
  const Function<F> view_copy(*viewing);
  viewing.reset();
  EXPECT_FALSE(view_copy.ViewsOwnFeatureMatrix());
  EXPECT_EQ(view_copy.Features().data(), storage.data());
  // The columns sum to 4 and 6 and carry a weight of one half each, which gives 0.5 * 2 + 0.5 *
  // sqrt(6).
  EXPECT_DOUBLE_EQ(view_copy.Evaluate(FixedGroundSet(2)), 0.5 * std::sqrt(4.0) + 0.5 * std::sqrt(6.0));
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, AMovedFromFunctionIsEmpty) {
  using F = TypeParam;
  const UnorderedHashSet S = SetOf(3, {1, 2});
  Function<F> source(FeaturesFromRows<F>({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}}), {F(1), F(3)}, Sqrt(),
                     kGlobal);
  const double want = source.Evaluate(S);
  // The buffer address is kept to show that a move hands over the matrix without copying. The view
  // inside the function must follow it.
  const F* data = source.Features().data();

  Function<F> moved(std::move(source));
  EXPECT_EQ(moved.Evaluate(S), want);
  EXPECT_EQ(moved.Features().data(), data);
  EXPECT_TRUE(moved.ViewsOwnFeatureMatrix());
  // The source stays usable as an empty function: zero elements, features and components, lambda 1
  // and value 0. Sizes left over from before would make it read a matrix it no longer has.
  EXPECT_EQ(source.GroundSetSize(), 0);
  EXPECT_EQ(source.NumberOfFeatures(), 0);
  EXPECT_EQ(source.NumberOfComponents(), 0);
  EXPECT_EQ(source.NumberOfConcaveFunctions(), 0);
  EXPECT_EQ(source.Normalizer(), 1.0);
  EXPECT_EQ(source.EvaluateGroundSet(), 0.0);

  // Assignment: the target takes everything; the source keeps the target's previous matrix, unviewed.
  Function<F> target(Matrix<F>::Ones(5, 4), Sqrt(), kRaw);
  target = std::move(moved);
  // The target had five elements and four features; it must now behave like the 3 x 2 function and
  // use that function's buffer.
  EXPECT_EQ(target.Evaluate(S), want);
  EXPECT_EQ(target.Features().data(), data);
  EXPECT_EQ(moved.GroundSetSize(), 0);
  EXPECT_EQ(moved.NumberOfFeatures(), 0);
  EXPECT_EQ(moved.NumberOfComponents(), 0);
  EXPECT_EQ(moved.NumberOfConcaveFunctions(), 0);
  EXPECT_EQ(moved.Normalizer(), 1.0);
  // A moved-from function can be assigned again.
  moved = Function<F>(Matrix<F>::Ones(2, 1), Sqrt(), kRaw);
  // One column of two ones with weight 1 gives sqrt(2).
  EXPECT_EQ(moved.Evaluate(FixedGroundSet(2)), std::sqrt(2.0));
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, DescribesItselfAndWritesItsFeatures) {
  using F = TypeParam;
  Function<F> f(Matrix<F>::Ones(5, 2), 0.5, 0.5, 0.5, kRaw);
  EXPECT_EQ(f.Description(), "Dense FE, |V|=5, #feats=2, #comps=2 submodular set function");
  Function<F> breaks(Matrix<F>::Ones(5, 1), 3, kRaw);
  // Three break points on one feature make three components, so the two numbers in the text differ
  // here.
  EXPECT_EQ(breaks.Description(), "Dense FE, |V|=5, #feats=1, #comps=3 submodular set function");
  // The tool's centrality term over n elements.
  Function<F> term(Matrix<F>::Ones(7, 1), Sqrt(), kTool);
  EXPECT_EQ(term.Description(), "Dense FE, |V|=7, #feats=1, #comps=1 submodular set function");
  // Becomes part of the file name, so the float and the double run of this test do not write to
  // the same file.
  const char* const kTypeName = std::is_same_v<F, float> ? "float" : "double";

  // These entries are short binary fractions, so writing them as text and reading them back can
  // give exactly the same numbers.
  Function<F> writer(FeaturesFromRows<F>({{0.5, 1.0}, {2.0, 0.25}, {1.0, 1.0}}), Sqrt(), kRaw);
  const std::string csv =
      ::testing::TempDir() + "calibrated_dense_features_" + std::string(kTypeName) + ".csv";
  writer.WriteFeatureMatrixToFile(csv);
  const Matrix<F> back =
      matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<F>(csv.c_str(), nullptr, false, 0, 0);
  // The file is removed before the comparison, so it does not stay behind whatever the result is.
  std::remove(csv.c_str());
  EXPECT_TRUE(back == writer.Features());

  const std::string txt = ::testing::TempDir() + "calibrated_dense_features.txt";
  try {
    writer.WriteFeatureMatrixToFile(txt);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    // The text is matched letter for letter, so a change of wording in the message has to be made
    // here as well.
    EXPECT_EQ(ParseSourceMessage(e.what()).text,
              "Unable to write to file, unknown file type from unknonw extension in filename '" + txt + "'.");
  }
}

// ---------------------------------------------------------------------------------------------------
// Evaluation

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, EvaluationFollowsTheDefinition) {
  using F = TypeParam;
  // Two routes are compared more loosely for float, the value of the ground set and that of a
  // single element, as these may compute in F. The others work in double and keep the strict
  // tolerance.
  const double tol_f = std::is_same_v<F, float> ? 1e-5 : 1e-12;
  // Twelve rounds run through each pairing of the three shapes and the four option sets once.
  for (int round = 0; round < 12; ++round) {
    // At least three elements are needed, so that v and its successor modulo n below are two
    // different elements.
    std::uniform_int_distribution<int> size(3, 8), width(1, 4);
    const int n = size(this->rng), m = width(this->rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", n = " + std::to_string(n) +
                 ", m = " + std::to_string(m));
    const Function<F> f = RandomFunction<F>(round, n, m, this->rng);
    std::vector<int> all(n);
    for (int e = 0; e < n; ++e) all[e] = e;
    ExpectRelativelyClose(f.Evaluate(FixedGroundSet(n)), BruteForce(f, all));
    ExpectRelativelyClose(f.EvaluateGroundSet(), f.Evaluate(FixedGroundSet(n)), tol_f);
    ExpectRelativelyClose(f.Evaluate(FixedEmptySet(n)), BruteForce(f, {}));
    for (int trial = 0; trial < 8; ++trial) {
      // Each element joins with probability one half, so empty and full sets can turn up as well.
      std::vector<int> in_s;
      for (int e = 0; e < n; ++e) {
        if (this->rng() % 2) in_s.push_back(e);
      }
      const UnorderedHashSet S = SetOf(n, in_s);
      const double fs = BruteForce(f, in_s);
      ExpectRelativelyClose(f.Evaluate(S), fs);
      const int v = static_cast<int>(this->rng() % static_cast<unsigned>(n));
      const bool member = S.contains(v);
      // `with` equals S when v is already in it, and `without` equals S when it is not. Union and
      // subtraction must therefore also be right when they have nothing to do.
      std::vector<int> with = in_s, without;
      if (!member) with.push_back(v);
      for (const int e : in_s) {
        if (e != v) without.push_back(e);
      }
      ExpectRelativelyClose(f.Evaluate(v), BruteForce(f, {v}), tol_f);
      ExpectRelativelyClose(f.EvaluateUnion(v, S), BruteForce(f, with));
      ExpectRelativelyClose(f.EvaluateAfterSubtraction(S, v), BruteForce(f, without));
      const auto [first, second] = f.EvaluateUnionAndSecondArg(v, S);
      ExpectRelativelyClose(first, BruteForce(f, with));
      ExpectRelativelyClose(second, fs);
      // A member has no gain and a non-member no loss, and both must be exactly 0. In the other
      // branch the expected value is a difference of two sums, so it gets a wider tolerance of
      // 1e-10.
      if (member) {
        EXPECT_EQ(f.Gain(v, S), 0.0);
        ExpectRelativelyClose(f.Loss(v, S), fs - BruteForce(f, without), 1e-10);
      } else {
        EXPECT_EQ(f.Loss(v, S), 0.0);
        ExpectRelativelyClose(f.Gain(v, S), BruteForce(f, with) - fs, 1e-10);
      }
      // Two sets: overlapping union and a difference that ignores B's outsiders.
      const UnorderedHashSet B = SetOf(n, {v, (v + 1) % n});
      std::vector<int> union_ab = in_s, difference;
      for (const int e : {v, (v + 1) % n}) {
        // An element in both sets may be counted only once, so it is added only if it is not there
        // yet.
        if (!S.contains(e) && std::find(union_ab.begin(), union_ab.end(), e) == union_ab.end())
          union_ab.push_back(e);
      }
      for (const int e : in_s) {
        if (!B.contains(e)) difference.push_back(e);
      }
      ExpectRelativelyClose(f.EvaluateUnion(S, B), BruteForce(f, union_ab));
      ExpectRelativelyClose(f.EvaluateAfterSubtraction(S, B), BruteForce(f, difference));
    }
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, EvaluationChecksTheSetThenTheElement) {
  using F = TypeParam;
  const Function<F> f(FeaturesFromRows<F>({{1.0}, {2.0}, {3.0}}), Sqrt(), kRaw);
  // The function has three elements. `small` is over two and is allowed, `large` is over four and
  // is not; the two differ in ground set size, which is what the check looks at.
  const UnorderedHashSet small = SetOf(2, {0, 1}), large(4), right = SetOf(3, {2});
  // A smaller ground set is evaluated as it is.
  EXPECT_DOUBLE_EQ(f.Evaluate(small), std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(f.EvaluateUnion(2, small), std::sqrt(6.0));
  EXPECT_NEAR(f.Evaluate(2), std::sqrt(3.0), 1e-6);  // in F

  const std::string too_large = "Too large ground set size = 4.";
  EXPECT_THROW_SOURCE_MESSAGE(f.Evaluate(large), std::invalid_argument, "Evaluate", too_large);
  // Element 9 is out of range too, but the set is complained about, which fixes the order of the
  // checks. The -1 and the 3 passed along with `large` below serve the same purpose.
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(9, large), std::invalid_argument, "EvaluateUnion", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(right, large), std::invalid_argument, "EvaluateUnion",
                              too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnionAndSecondArg(-1, large), std::invalid_argument,
                              "EvaluateUnionAndSecondArg", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateAfterSubtraction(large, 9), std::invalid_argument,
                              "EvaluateAfterSubtraction", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateAfterSubtraction(large, right), std::invalid_argument,
                              "EvaluateAfterSubtraction", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.Gain(3, large), std::invalid_argument, "Gain", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.Loss(3, large), std::invalid_argument, "Loss", too_large);
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateComponents(large), std::invalid_argument, "EvaluateComponents",
                              too_large);
  // The two values just outside the valid range 0 to 2. The sets used here are valid, so that the
  // element is what gets refused.
  for (const int v : {-1, 3}) {
    SCOPED_TRACE(v);
    const std::string invalid = "Invalid element = " + std::to_string(v) + ".";
    EXPECT_THROW_SOURCE_MESSAGE(f.Evaluate(v), std::invalid_argument, "Evaluate", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(v, right), std::invalid_argument, "EvaluateUnion", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnionAndSecondArg(v, right), std::invalid_argument,
                                "EvaluateUnionAndSecondArg", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateAfterSubtraction(right, v), std::invalid_argument,
                                "EvaluateAfterSubtraction", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.Gain(v, right), std::invalid_argument, "Gain", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.Loss(v, right), std::invalid_argument, "Loss", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateComponents(v), std::invalid_argument, "EvaluateComponents",
                                invalid);
  }
}

// ---------------------------------------------------------------------------------------------------
// Contexts

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ContextsFollowEvaluateAlongRandomSequences) {
  using F = TypeParam;
  for (int round = 0; round < 9; ++round) {
    std::uniform_int_distribution<int> size(2, 9), width(1, 3);
    const int n = size(this->rng), m = width(this->rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", n = " + std::to_string(n));
    const Function<F> f = RandomFunction<F>(round, n, m, this->rng);

    // The whole ground set, bit for bit: both sum rows 0..n-1 in double and add components in order.
    EXPECT_EQ(f.MakeShrinkingContextExternal()->CurrentValue(), f.Evaluate(FixedGroundSet(n)));
    EXPECT_EQ(f.MakeShrinkingContext()->CurrentValue(), f.Evaluate(FixedGroundSet(n)));
    // Exact zeros are right for these three shapes, which are 0 at 0. A P2LIN with redundancy 1
    // would start at 0.8 instead.
    EXPECT_EQ(f.MakeGrowingContextExternal()->CurrentValue(), 0.0);
    EXPECT_EQ(f.MakeGrowingContext()->CurrentValue(), 0.0);

    std::vector<int> order(n);
    for (int e = 0; e < n; ++e) order[e] = e;
    std::shuffle(order.begin(), order.end(), this->rng);

    UnorderedHashSet grown(n);
    // Two kinds of context run side by side. The external one is given the set on each call, and
    // the owning one keeps its own; both must return the same bits at each step.
    auto external = f.MakeGrowingContextExternal();
    auto owning = f.MakeGrowingContext();
    for (const int v : order) {
      const double before = f.Evaluate(grown);
      // The gain is asked for before the element is added, since it is defined for an element
      // outside the set. SetUnion builds a new set and leaves `grown` as it is for the next call.
      const double gain = external->DisjointGain(v, grown);
      ExpectRelativelyClose(gain, f.Evaluate(SetUnion(grown, v)) - before, 1e-10);
      EXPECT_EQ(owning->DisjointGain(v), gain);
      // With `true` the context also inserts v into `grown`, so the caller must not insert it
      // again. That is why Evaluate(grown) already includes v on the next lines.
      external->AddNewElementToContext(v, grown, true);
      owning->AddElementToContext(v, true);
      ExpectRelativelyClose(external->CurrentValue(), f.Evaluate(grown));
      EXPECT_EQ(owning->CurrentValue(), external->CurrentValue());
      // Gain tests for membership, unlike DisjointGain, so an element that has just been added
      // gives exactly 0.
      EXPECT_EQ(external->Gain(v, grown), 0.0);
    }
    EXPECT_EQ(ElementsOf(owning->CurrentSet()), ElementsOf(grown));

    std::shuffle(order.begin(), order.end(), this->rng);
    // The second argument starts the set full, which matches a shrinking context that begins with
    // the whole ground set.
    UnorderedHashSet shrunk(n, true);
    auto shrinking = f.MakeShrinkingContextExternal();
    auto owning_shrinking = f.MakeShrinkingContext();
    for (const int v : order) {
      const double loss = shrinking->SubsetLoss(v, shrunk);
      ExpectRelativelyClose(loss, f.Evaluate(shrunk) - f.Evaluate(SetDifference(shrunk, v)), 1e-10);
      EXPECT_EQ(owning_shrinking->SubsetLoss(v), loss);
      // As in the growing case, `true` makes the call update the set too, so `shrunk` and the
      // context lose v together.
      shrinking->RemoveExistingElementFromContext(v, shrunk, true);
      owning_shrinking->RemoveElementFromContext(v, true);
      ExpectRelativelyClose(shrinking->CurrentValue(), f.Evaluate(shrunk));
      EXPECT_EQ(owning_shrinking->CurrentValue(), shrinking->CurrentValue());
      EXPECT_EQ(shrinking->Loss(v, shrunk), 0.0);
    }
    // Repeated subtraction may leave tiny remainders in the column sums. An emptied context must
    // nevertheless give exactly 0.
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(owning_shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(owning_shrinking->CurrentSet().size(), 0);

    // Assigned to a random set: the value of that set.
    std::vector<int> in_s;
    for (int e = 0; e < n; ++e) {
      if (this->rng() % 2) in_s.push_back(e);
    }
    const UnorderedHashSet S = SetOf(n, in_s);
    // Both kinds of context can start from any given set and must first take over its sums;
    // growing is not limited to the empty set, nor shrinking to the full one.
    ExpectRelativelyClose(f.MakeGrowingContext(S)->CurrentValue(), f.Evaluate(S));
    ExpectRelativelyClose(f.MakeShrinkingContextExternal(S)->CurrentValue(), f.Evaluate(S));
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ContextFlagsAndErrors) {
  using F = TypeParam;
  const Function<F> f(FeaturesFromRows<F>({{1.0, 0.5}, {2.0, 0.0}, {3.0, 1.0}}), Sqrt(), kRaw);
  UnorderedHashSet S = SetOf(3, {0});
  auto growing = f.MakeGrowingContextExternal(S);
  // With `false` the context counts the element but leaves the set alone, so S still holds only 0
  // while the value is that of {0, 2}. The caller then has to bring the set up to date.
  growing->AddNewElementToContext(2, S, false);
  EXPECT_EQ(ElementsOf(S), std::vector<int>{0});
  ExpectRelativelyClose(growing->CurrentValue(), f.Evaluate(SetOf(3, {0, 2})));
  // Membership is not tested: an element already counted counts twice.
  ExpectRelativelyClose(growing->DisjointGain(0, S),
                        0.5 * (std::sqrt(5.0) - 2.0) + 0.5 * (std::sqrt(2.0) - std::sqrt(1.5)));

  UnorderedHashSet T(3, true);
  auto shrinking = f.MakeShrinkingContextExternal();
  // The same flag when removing: T keeps its three elements while the context has already dropped
  // element 1.
  shrinking->RemoveExistingElementFromContext(1, T, false);
  EXPECT_EQ(T.size(), 3);
  ExpectRelativelyClose(shrinking->CurrentValue(), f.Evaluate(SetOf(3, {0, 2})));

  for (const int v : {-1, 3}) {
    SCOPED_TRACE(v);
    const std::string invalid = "Invalid element = " + std::to_string(v) + ".";
    EXPECT_THROW_SOURCE_MESSAGE(growing->DisjointGain(v, S), std::invalid_argument, "DisjointGain", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(growing->AddNewElementToContext(v, S, true), std::invalid_argument,
                                "AddNewElementToContext", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(shrinking->SubsetLoss(v, T), std::invalid_argument, "SubsetLoss", invalid);
    EXPECT_THROW_SOURCE_MESSAGE(shrinking->RemoveExistingElementFromContext(v, T, true),
                                std::invalid_argument, "RemoveExistingElementFromContext", invalid);
  }

  // Contexts need a set over exactly n elements; the self-contained kinds word it differently.
  const UnorderedHashSet smaller(2), larger(4);
  // Evaluate accepts a set over a smaller ground set, but a context does not: the sizes 2 and 4
  // are both refused for a function over 3.
  EXPECT_THROW_SOURCE_MESSAGE(growing->AssignContext(smaller), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, 2 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContextExternal(larger), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, 4 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeGrowingContext()->AssignContext(smaller), std::invalid_argument,
                              "AssignContext", "Invalid element, mismatched ground set size, 2 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContext()->AssignContext(smaller), std::invalid_argument,
                              "AssignContext", "Invalid ground set size, 2 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeGrowingContext(larger), std::invalid_argument, "AssignContext",
                              "Invalid element, mismatched ground set size, 4 != 3.");
}

TEST(CalibratedDenseFeatureBasedFunction, ShrinkingContextsClampSumsThatRoundingMadeNegative) {
  // Column 0 sums to 0.1 + 0.7 = 0.7999999999999999 in double; taking 0.7 and then 0.1 away leaves
  // -1.4e-17 while element 2 (a zero in that column) is still in the set. sqrt of that is NaN.
  Function<double> f(FeaturesFromRows<double>({{0.1, 1.0}, {0.7, 1.0}, {0.0, 1.0}}), Sqrt(), kRaw);
  UnorderedHashSet S(3, true);
  auto context = f.MakeShrinkingContextExternal();
  // Removes 0.7 from the first column sum, which leaves slightly less than the 0.1 of element 0.
  // The next query subtracts 0.1 in its turn and would pass a negative number to the square root.
  context->RemoveExistingElementFromContext(1, S, true);
  const double loss = context->SubsetLoss(0, S);
  EXPECT_FALSE(std::isnan(loss));
  ExpectRelativelyClose(loss, f.Evaluate(S) - f.Evaluate(SetOf(3, {2})), 1e-7);
  context->RemoveExistingElementFromContext(0, S, true);
  EXPECT_FALSE(std::isnan(context->CurrentValue()));
  // Column 0 now counts as 0 and column 1 has 1 left from element 2, so the value is one half of
  // sqrt(1).
  EXPECT_DOUBLE_EQ(context->CurrentValue(), 0.5 * std::sqrt(1.0));
  // Removing the last element must give exactly 0, whatever is left in the sums from rounding.
  context->RemoveExistingElementFromContext(2, S, true);
  EXPECT_EQ(context->CurrentValue(), 0.0);
}

// ---------------------------------------------------------------------------------------------------
// Per-component values

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, ComponentValuesWeightedGiveTheValue) {
  using F = TypeParam;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int n = 6, m = 3;
    const Function<F> f = RandomFunction<F>(round, n, m, this->rng);
    const UnorderedHashSet S = SetOf(n, {0, 2, 3});
    const Eigen::VectorXd r = f.EvaluateComponents(S);
    ASSERT_EQ(r.size(), f.NumberOfComponents());
    double weighted = 0.0;
    // The component values already contain lambda but not the weights, so multiplying by the
    // weights and adding must give f(S) without any further factor.
    for (int k = 0; k < r.size(); ++k) weighted += r[k] * static_cast<double>(f.ComponentWeights()[k]);
    ExpectRelativelyClose(weighted, f.Evaluate(S));
    // The empty set gives lambda g(0) for every component.
    const Eigen::VectorXd empty = f.EvaluateComponents(FixedEmptySet(n));
    for (int k = 0; k < empty.size(); ++k) {
      EXPECT_EQ(empty[k], f.Normalizer() * f.ConcaveFunction(f.Components()[k].second)(0.0));
    }
    // The element form applies the concave function in F.
    const Eigen::VectorXd one = f.EvaluateComponents(4);
    for (int k = 0; k < one.size(); ++k) {
      const auto [j, c] = f.Components()[k];
      // The feature value is passed on as an F and only the result is widened to double, so the
      // comparison can be exact for float too.
      EXPECT_EQ(one[k], f.Normalizer() * static_cast<double>(f.ConcaveFunction(c)(f.Features()(4, j))));
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Submodularity and the greedy

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, IsSubmodularByExhaustiveCheck) {
  using F = TypeParam;
  // Features in 1/32 steps and shapes of dyadic slopes (gammas 3 and 3/2; P2LIN slopes 3/2 and 1/2) keep
  // every value exact, so that the check's exact comparisons test the shape, not the rounding.
  std::uniform_int_distribution<int> step(0, 8);
  // One run for each shape, with two break points and then a P2LIN; both are piecewise linear,
  // which the exact arithmetic described above needs.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "break points" : "P2LIN");
    // Ten elements give 1024 subsets, few enough for a complete enumeration.
    const int n = 10;
    Matrix<F> X(n, 2);
    // The steps 0 to 8 give entries from 0 to 1/4, so ten rows sum to at most 2.5 and the sums can
    // fall on either side of the bends.
    for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = static_cast<F>(step(this->rng) / 32.0);
    const Function<F> f =
        kind == 0 ? Function<F>(std::move(X), 2, kRaw) : Function<F>(std::move(X), 0.5, 0.5, 0.0, kRaw);
    // Receives the details from the check, which are printed only if it fails.
    std::string report;
    EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, &report)) << report;
    EXPECT_TRUE(f.IsSubmodular());
    EXPECT_TRUE(f.IsMonotoneNonDecreasing());
    // Together with the check above this separates the function from a modular one, which would be
    // both submodular and supermodular.
    EXPECT_FALSE(f.IsSupermodular());
    EXPECT_TRUE(f.IsNormalized());
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionTest, TheGreedyChoosesWhatABruteForceGreedyChooses) {
  using F = TypeParam;
  // Keeps the log of the greedy quiet for as long as this object exists.
  testing::OptmLogCapture quiet(spdlog::level::off);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int n = 9, k = 4;
    Matrix<F> X = RandomFeatures<F>(n, 3, this->rng);
    const Function<F> f(std::move(X), Log1p(), kTool);
    std::vector<int> want;
    for (int step = 0; step < k; ++step) {
      // The reference greedy computes each gain from scratch as a difference of two direct sums.
      // It shares neither the contexts nor the evaluation methods with the code it checks.
      int best = -1;
      // A monotone function has no gain near -1, so the first candidate is accepted even if it
      // adds nothing.
      double best_gain = -1.0;
      for (int v = 0; v < n; ++v) {
        if (std::find(want.begin(), want.end(), v) != want.end()) continue;
        std::vector<int> with = want;
        with.push_back(v);
        const double gain = BruteForce(f, with) - BruteForce(f, want);
        // The strict comparison keeps the element with the lowest index when gains are equal.
        if (gain > best_gain) {
          best = v;
          best_gain = gain;
        }
      }
      want.push_back(best);
    }
    const CardinalitySetConstraint constraint(n, k);
    // The whole ground set is offered as candidates, and the empty set `none` is passed for both
    // of the other set arguments.
    const UnorderedHashSet candidates(n, true), none(n);
    UnorderedHashSet result(n);
    std::vector<int> order;
    std::vector<float> gains;
    double value = 0.0;
    GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  &result, &order, &gains, &value);
    // The order is compared and not just the set, so each single step must have chosen the same
    // element. Being equal to `want` also means that exactly k = 4 elements were chosen.
    EXPECT_EQ(order, want);
    ExpectRelativelyClose(value, BruteForce(f, want), 1e-10);
  }
}

}  // namespace
}  // namespace tarnella
