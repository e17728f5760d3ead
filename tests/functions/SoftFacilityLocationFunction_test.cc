#include "functions/SoftFacilityLocationFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "functions/facility_location_test_support.h"
#include "io/DenseMatrixIO.h"
#include "io/io_test_util.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::ErrorCase;
using testing::ExpectClose;
using testing::ExpectLossClose;
using testing::MakeSet;
using testing::SetOfMask;
using testing::SmallRandomMatrix;
using testing::SoftValue;

template <class T>
class SoftFacilityLocationFunctionTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SoftFacilityLocationFunctionTest, ElementTypes);

// The matrix forms take (matrix, skip_normalization, softness); the swapped order does not compile.
using FloatMatrix = RowMajorMatrix<float>;
static_assert(std::is_constructible_v<SoftFacilityLocationFunction<float>, const FloatMatrix&, bool, double>);
static_assert(
    !std::is_constructible_v<SoftFacilityLocationFunction<float>, const FloatMatrix&, double, bool>);
static_assert(!std::is_constructible_v<SoftFacilityLocationFunction<float>, FloatMatrix&&, double, bool>);
static_assert(!std::is_constructible_v<SoftFacilityLocationFunction<float>, const Eigen::Map<FloatMatrix>&,
                                       double, bool>);
static_assert(!std::is_constructible_v<SoftFacilityLocationFunction<float>,
                                       const Eigen::Map<const FloatMatrix>&, double, bool>);
static_assert(
    !std::is_constructible_v<SoftFacilityLocationFunction<float>, const float*, int, int, double, bool>);

// Differences of entries are formed in T before they reach exp in double.
template <class T>
double Tolerance() {
  return sizeof(T) == 4 ? 5e-6 : 1e-10;
}

TYPED_TEST(SoftFacilityLocationFunctionTest, EveryEvaluationMatchesTheDefinitionOnEverySubset) {
  using T = TypeParam;
  const int n = 5;
  const unsigned all = (1u << n) - 1;
  for (const int m : {1, 4, 7}) {
    for (const double s : {0.5, 2.0}) {
      for (const bool skip : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "m=" << m << " s=" << s << " skip=" << skip);
        const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, m, 40u + m, 1);
        const SoftFacilityLocationFunction<T> f(matrix, skip, s);
        const long double c = skip ? 1.0L : 1.0L / SoftValue(matrix, s, all);
        const double tol = Tolerance<T>();
        for (unsigned mask = 0; mask < (1u << n); ++mask) {
          const UnorderedHashSet S = SetOfMask(n, mask);
          const long double fs = c * SoftValue(matrix, s, mask);
          ExpectClose(f.Evaluate(S), fs, tol);
          for (int v = 0; v < n; ++v) {
            const long double with = c * SoftValue(matrix, s, mask | (1u << v));
            const long double without = c * SoftValue(matrix, s, mask & ~(1u << v));
            ExpectClose(f.EvaluateUnion(v, S), with, tol);
            ExpectClose(f.EvaluateAfterSubtraction(S, v), without, tol);
            const auto pair = f.EvaluateUnionAndSecondArg(v, S);
            ExpectClose(pair.first, with, tol);
            ExpectClose(pair.second, fs, tol);
            if ((mask >> v) & 1u) {
              EXPECT_EQ(f.Gain(v, S), 0.0);
              ExpectClose(f.Loss(v, S), fs - without, tol);
            } else {
              EXPECT_EQ(f.Loss(v, S), 0.0);
              ExpectClose(f.Gain(v, S), with - fs, tol);
            }
          }
          const unsigned other = (mask * 11u + 5u) & all;
          const UnorderedHashSet B = SetOfMask(n, other);
          ExpectClose(f.EvaluateUnion(S, B), c * SoftValue(matrix, s, mask | other), tol);
          ExpectClose(f.EvaluateAfterSubtraction(S, B), c * SoftValue(matrix, s, mask & ~other), tol);
        }
        for (int v = 0; v < n; ++v) ExpectClose(f.Evaluate(v), c * SoftValue(matrix, s, 1u << v), tol);
        // Row 1 is zero: s * m * ln 2.
        ExpectClose(f.Evaluate(1), c * s * m * std::log(2.0L), tol);
        EXPECT_EQ(f.Evaluate(FixedEmptySet(n)), 0.0);
        ExpectClose(f.EvaluateGroundSet(), c * SoftValue(matrix, s, all), sizeof(T) == 4 ? 1e-5 : 1e-12);
      }
    }
  }
}

TYPED_TEST(SoftFacilityLocationFunctionTest, GroundSetValueIsWithinAFewUlpsOfTheDefinition) {
  using T = TypeParam;
  const int n = 7;
  const double s = 0.75;
  for (const int m : {0, 1, 3, 4, 5, 9, 17}) {
    SCOPED_TRACE(m);
    const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, m, 70u + m, 3);
    const SoftFacilityLocationFunction<T> f(matrix, true, s);
    // Per concept the value is max + s * log(...); the error bound scales with the sum of their sizes.
    long double scale = 0;
    for (int j = 0; j < m; ++j) scale += matrix.col(j).maxCoeff() + s * std::log(1.0L + n);
    const long double want = SoftValue(matrix, s, (1u << n) - 1);
    EXPECT_NEAR(f.EvaluateGroundSet(), static_cast<double>(want),
                static_cast<double>(8 * std::numeric_limits<T>::epsilon() * scale));
  }
  // No rows, no columns: 0.
  EXPECT_EQ(SoftFacilityLocationFunction<T>(RowMajorMatrix<T>(0, 3), true, 1.0).EvaluateGroundSet(), 0.0);
  EXPECT_EQ(SoftFacilityLocationFunction<T>(RowMajorMatrix<T>(4, 0), true, 1.0).EvaluateGroundSet(), 0.0);
  // A zero matrix normalises to c = 1 / (m s log(n + 1)).
  const SoftFacilityLocationFunction<T> zero(RowMajorMatrix<T>::Zero(3, 2), false, 0.5);
  EXPECT_NEAR(zero.NormalizationConstant(), 1.0 / (2 * 0.5 * std::log(4.0)), 1e-6);
  EXPECT_NEAR(zero.Evaluate(FixedGroundSet(3)), 1.0, 1e-6);
}

TYPED_TEST(SoftFacilityLocationFunctionTest, ContextsFollowRandomWalks) {
  using T = TypeParam;
  const int n = 9;
  std::mt19937 engine(13);
  // Small softness values push the shrinking context through both the rescale and the rebuild.
  const double softness[] = {1.0, 0.3, 0.1, 0.05, 0.02, 2.0};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, 2 + round, 200u + round, round);
    const SoftFacilityLocationFunction<T> f(matrix, round % 2 == 1, softness[round]);
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-9;
    const double loss_tol = sizeof(T) == 4 ? 1e-5 : 1e-8;
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), engine);

    UnorderedHashSet S(n, false);
    auto growing = f.MakeGrowingContextExternal();
    auto own = f.MakeGrowingContext();
    EXPECT_EQ(growing->CurrentValue(), 0.0);
    for (const int v : order) {
      const double before = f.Evaluate(S);
      const double gain = growing->DisjointGain(v, S);
      EXPECT_EQ(own->DisjointGain(v), gain);
      growing->AddNewElementToContext(v, S, true);
      own->AddElementToContext(v, true);
      EXPECT_NEAR(growing->CurrentValue(), f.Evaluate(S), tol);
      EXPECT_NEAR(gain, f.Evaluate(S) - before, tol);
      EXPECT_EQ(growing->Gain(v, S), 0.0);
      EXPECT_EQ(own->CurrentValue(), growing->CurrentValue());
    }
    EXPECT_EQ(testing::Elements(own->CurrentSet()), testing::Iota(0, n));

    auto shrinking = f.MakeShrinkingContextExternal();
    auto own_shrinking = f.MakeShrinkingContext();
    EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(S), tol);
    std::shuffle(order.begin(), order.end(), engine);
    for (const int v : order) {
      const double before = f.Evaluate(S);
      const double loss = shrinking->SubsetLoss(v, S);
      EXPECT_EQ(own_shrinking->SubsetLoss(v), loss);
      EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(v, S, true));
      own_shrinking->RemoveElementFromContext(v, true);
      EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(S), tol);
      // Below a softness of 0.1 a sum can be worn down to 1 + a few ulps; the loss of its sole
      // maximum is then summed from the other members, not taken from Z - 1.
      EXPECT_NEAR(loss, before - f.Evaluate(S), loss_tol);
      EXPECT_EQ(shrinking->Loss(v, S), 0.0);
      EXPECT_EQ(own_shrinking->CurrentValue(), shrinking->CurrentValue());
    }
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(own_shrinking->CurrentSet().size(), 0);
  }
}

// Removing the only holder of a concept's maximum when the sum has worn down to that holder's own
// term (Z = exp(-50) + 1 + 2 exp(-50) rounds to 1.0) must rebuild the sum over the other members.
TYPED_TEST(SoftFacilityLocationFunctionTest, RemovingASoleMaximumRebuildsAWornDownSum) {
  using T = TypeParam;
  RowMajorMatrix<T> column(3, 1);
  column << 1, 0, 0;
  const double s = 0.02;
  const SoftFacilityLocationFunction<T> f(column, true, s);
  UnorderedHashSet S(3, true);
  auto context = f.MakeShrinkingContextExternal(S);
  EXPECT_TRUE(context->RemoveExistingElementFromContext(0, S, true));
  EXPECT_NEAR(context->CurrentValue(), s * std::log(3.0), 1e-15);
  EXPECT_NEAR(context->CurrentValue(), f.Evaluate(S), 1e-15);
}

// At exactly e = 3.549 the rescale test fails and the sum is rebuilt; a rescaled sum would round
// differently.
TYPED_TEST(SoftFacilityLocationFunctionTest, AShiftOfExactly3549RebuildsTheSum) {
  using T = TypeParam;
  // A softness whose inverse is exactly 3.549, so that a fall of the maximum from 2 to 1 gives e = 3.549.
  double s = 1.0 / 3.549;
  for (int step = 0; step < 8 && 1.0 / s != 3.549; ++step) s = std::nextafter(s, 1.0 / s < 3.549 ? 0.0 : 1.0);
  ASSERT_EQ(1.0 / s, 3.549);
  const double r = 1.0 / s;
  // Among a few columns, one where a rescaled sum would round differently from a rebuilt one.
  for (int k = 0; k < 64; ++k) {
    RowMajorMatrix<T> column(6, 1);
    column << 2, 1, 1, 1, T(0.875), static_cast<T>(k) / 64;
    UnorderedHashSet S(6, true);
    // The state before the removal, as the context builds it, and the two candidates after it.
    double z = 0;
    for (const int u : S) z += std::exp(static_cast<double>(column(u, 0) - T(2)) * r);
    z += std::exp(-r * 2.0);
    ASSERT_GT(z, 1.1);
    double rebuilt = std::exp(-r * 1.0);
    for (const int u : S) {
      if (u != 0) rebuilt += std::exp(static_cast<double>(column(u, 0) - T(1)) * r);
    }
    const double rescaled = (z - 1.0) * std::exp(3.549);
    const double want = std::log(rebuilt) * s + 1.0;
    if (want == std::log(rescaled) * s + 1.0) continue;
    SCOPED_TRACE(k);
    const SoftFacilityLocationFunction<T> f(column, true, s);
    auto context = f.MakeShrinkingContextExternal(S);
    context->RemoveExistingElementFromContext(0, S, true);
    EXPECT_EQ(context->CurrentValue(), want);
    return;
  }
  FAIL() << "no column tells a rescaled sum from a rebuilt one";
}

// Element 3 alone holds the maxima of concepts 0, 1 and 3, 16 to 30 softnesses above element 0's
// entries, so there the sum over {0, 3} shifted to the maximum is 1 + about e^-30 and Z - 1 keeps
// only a few of the digits of the rest. Concept by concept the loss is s log1p(e^(M(3,j)/s) /
// (1 + e^(M(0,j)/s))), by hand 8 - s ln(1 + e^2) = 7.468268 for concept 0, 7.5 - s ln(1 + e^4) =
// 6.495463, 0.214574, 6 - s ln(1 + e^8) = 3.999916, 0.059546 and 0.075106: 18.312873 in all.
TYPED_TEST(SoftFacilityLocationFunctionTest, LossOfAMaximumFarAboveTheRestKeepsItsDigits) {
  using T = TypeParam;
  RowMajorMatrix<T> matrix(5, 6);
  matrix << 0.5, 1, 0, 2, 0.25, 0.75,  //
      1, 0, 3, 0.5, 2, 0,              //
      0, 2, 1, 0, 0.5, 4,              //
      8, 7.5, 0.25, 6, 0, 0.5,         //
      0.25, 0.5, 8, 1, 3, 2;
  const double s = 0.25;
  const SoftFacilityLocationFunction<T> f(matrix, true, s);
  const UnorderedHashSet S = MakeSet(5, {0, 3});
  const long double want = testing::SoftLoss(matrix, s, 0b01001u, 3);
  EXPECT_NEAR(static_cast<double>(want), 18.312873048056, 1e-11);
  ExpectLossClose(f.Loss(3, S), want, 1e-12);
  ExpectLossClose(f.MakeShrinkingContextExternal(S)->SubsetLoss(3, S), want, 1e-12);
  ExpectLossClose(f.MakeShrinkingContext(S)->Loss(3), want, 1e-12);
}

// Every loss of every member of every subset, from the function and from shrinking contexts
// assigned to the subset, against the long-double loss. The matrices hold sole maxima far above
// the rest, ties, zeros and a zero row; their entries are multiples of 1/16 or 1/256, so that
// their differences are exact in float as well and both types meet the same bound. The last one
// is drawn at random: there float rounds each difference of entries to 24 bits before it is
// scaled by 1/s, an error of up to 2^-24 x (largest entry) / s in an exponent, which bounds float.
TYPED_TEST(SoftFacilityLocationFunctionTest, LossesMatchTheLongDoubleLossOnEverySubset) {
  using T = TypeParam;
  const int n = 6;
  const int m = 5;
  struct Case {
    const char* name;
    RowMajorMatrix<T> matrix;
    double largest;
    bool random;
  };
  using testing::FarMaximaMatrix;
  const Case cases[] = {{"up to 8, steps of 1/16", FarMaximaMatrix<T>(n, m, 35u, 8.0, 16), 8.0, false},
                        {"up to 1, steps of 1/256", FarMaximaMatrix<T>(n, m, 36u, 1.0, 256), 1.0, false},
                        {"up to 8 at random", FarMaximaMatrix<T>(n, m, 37u, 8.0, 0), 8.0, true}};
  for (const Case& c : cases) {
    for (const double s : {0.01, 0.03, 0.05, 0.1, 0.25, 1.0, 3.0, 10.0}) {
      for (const bool skip : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.name << " s=" << s << " skip=" << skip);
        const SoftFacilityLocationFunction<T> f(c.matrix, skip, s);
        const long double scale = f.NormalizationConstant();
        const double relative = 1e-12 + (sizeof(T) == 4 && c.random ? std::ldexp(c.largest / s, -24) : 0.0);
        auto external = f.MakeShrinkingContextExternal();
        for (unsigned mask = 1; mask < (1u << n); ++mask) {
          const UnorderedHashSet S = SetOfMask(n, mask);
          external->AssignContext(S);
          auto own = f.MakeShrinkingContext(S);
          for (int v = 0; v < n; ++v) {
            if (!((mask >> v) & 1u)) {
              EXPECT_EQ(f.Loss(v, S), 0.0);
              continue;
            }
            SCOPED_TRACE(::testing::Message() << "mask=" << mask << " v=" << v);
            const long double want = scale * testing::SoftLoss(c.matrix, s, mask, v);
            ExpectLossClose(f.Loss(v, S), want, relative);
            ExpectLossClose(external->SubsetLoss(v, S), want, relative);
            ExpectLossClose(own->SubsetLoss(v), want, relative);
          }
        }
      }
    }
  }
}

TYPED_TEST(SoftFacilityLocationFunctionTest, ContextsWithoutConcepts) {
  using T = TypeParam;
  const SoftFacilityLocationFunction<T> f(RowMajorMatrix<T>(3, 0), true, 1.0);
  UnorderedHashSet S(3, false);
  auto growing = f.MakeGrowingContextExternal();
  EXPECT_EQ(growing->DisjointGain(1, S), 0.0);
  EXPECT_FALSE(growing->AddNewElementToContext(1, S, true));
  EXPECT_TRUE(S.contains(1));
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  auto shrinking = f.MakeShrinkingContextExternal();
  UnorderedHashSet all(3, true);
  EXPECT_EQ(shrinking->SubsetLoss(0, all), 0.0);
  EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(0, all, true));
  EXPECT_EQ(shrinking->CurrentValue(), 0.0);
}

TYPED_TEST(SoftFacilityLocationFunctionTest, TiesAndSharedMaxima) {
  using T = TypeParam;
  RowMajorMatrix<T> matrix(3, 2);
  matrix << 1, 0,  //
      1, 0,        //
      0, 0;
  const double s = 0.5;
  const SoftFacilityLocationFunction<T> f(matrix, true, s);
  UnorderedHashSet S = MakeSet(3, {0});
  auto growing = f.MakeGrowingContextExternal(S);
  // Element 1 ties the maximum of concept 0 (its sum grows by exactly 1) and adds a 0 to concept 1.
  EXPECT_FALSE(growing->AddNewElementToContext(1, S, true));
  EXPECT_NEAR(growing->CurrentValue(), f.Evaluate(S), 1e-12);
  auto shrinking = f.MakeShrinkingContextExternal(S);
  // Concept 0: Z = 2 + exp(-2); removing one sharer gives s log(Z / (Z - 1)).
  const double z = 2.0 + std::exp(-2.0);
  const double z1 = 1.0 + 2.0;  // concept 1: exp(0) for each member plus exp(0) for the shift
  EXPECT_NEAR(shrinking->SubsetLoss(0, S), s * (std::log(z / (z - 1)) + std::log(z1 / (z1 - 1))), 1e-12);
  EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(0, S, true));
  EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(MakeSet(3, {1})), 1e-12);
}

TYPED_TEST(SoftFacilityLocationFunctionTest, IsSubmodularAndItsCurvatureMatchesBruteForce) {
  using T = TypeParam;
  const int n = 6;
  const double s = 0.4;
  const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, 4, 8u, 2);
  const SoftFacilityLocationFunction<T> f(matrix, false, s);
  std::string report;
  EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, &report)) << report;
  for (unsigned mask = 1; mask < (1u << n); mask += 7) {
    SCOPED_TRACE(mask);
    long double smallest = std::numeric_limits<long double>::max();
    for (int j = 0; j < n; ++j) {
      if (!((mask >> j) & 1u)) continue;
      const long double ratio = (SoftValue(matrix, s, mask) - SoftValue(matrix, s, mask & ~(1u << j))) /
                                SoftValue(matrix, s, 1u << j);
      smallest = std::min(smallest, ratio);
    }
    EXPECT_NEAR(f.Curvature(SetOfMask(n, mask), nullptr), static_cast<double>(1.0L - smallest), 1e-5);
  }
}

TYPED_TEST(SoftFacilityLocationFunctionTest, RefusesBadArgumentsInOrder) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T inf = std::numeric_limits<T>::infinity();
  const Matrix matrix = SmallRandomMatrix<T>(5, 3, 2u, -1);
  const SoftFacilityLocationFunction<T> f(matrix, false, 0.5);
  const UnorderedHashSet ok = MakeSet(5, {0, 1});
  const UnorderedHashSet empty(5, false);
  const UnorderedHashSet small = MakeSet(4, {0});
  const UnorderedHashSet large = MakeSet(6, {5, 0});
  auto growing = f.MakeGrowingContextExternal();
  auto shrinking = f.MakeShrinkingContextExternal();
  auto own_growing = f.MakeGrowingContext();
  auto own_shrinking = f.MakeShrinkingContext();
  UnorderedHashSet ok_mutable = ok;
  UnorderedHashSet large_mutable = large;
  Matrix negative = matrix;
  negative(3, 1) = -0.5;
  Matrix plus_inf = matrix;
  plus_inf(2, 2) = inf;
  const T big = std::numeric_limits<T>::max() / 2;
  const Matrix overflowing = Matrix::Constant(2, 3, big);
  Matrix not_a_number = matrix;
  not_a_number(1, 0) = std::numeric_limits<T>::quiet_NaN();
  const std::string contract = "ComputeNormalizationConstant";
  const std::string softness = "CheckAndAssignSoftnessValue";
  const std::string softness_text = "Invalid argument, must have softness_value (=%) > 0.";
  const std::string overflow_text =
      std::string("Invalid soft facility location matrix, the sum of its column maxima overflows ") +
      (std::is_same_v<T, float> ? "float." : "double.");
  auto softness_message = [&](const std::string& value) {
    std::string text = softness_text;
    return text.replace(text.find('%'), 1, value);
  };
  const double nan = std::nan("");
  const double dinf = std::numeric_limits<double>::infinity();
  testing::ExpectInvalidArgumentTable({
      {"Evaluate(n)", [&] { f.Evaluate(5); }, {{"Evaluate", "Invalid element = 5."}}},
      {"Evaluate({n}) of a larger ground set",
       [&] { f.Evaluate(MakeSet(6, {5})); },
       {{"Evaluate", "Invalid element = 5."}}},
      {"Evaluate(large)", [&] { f.Evaluate(large); }, {{"Evaluate", "Too large ground set size = 6."}}},
      {"EvaluateUnion(bad v, empty)",
       [&] { f.EvaluateUnion(-1, empty); },
       {{"Evaluate", "Invalid element = -1."}}},
      {"EvaluateUnion(bad v, large)",
       [&] { f.EvaluateUnion(9, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateUnion(bad v, ok)",
       [&] { f.EvaluateUnion(9, ok); },
       {{"EvaluateUnion", "Invalid element = 9."}}},
      {"EvaluateUnion(v in large)",
       [&] { f.EvaluateUnion(0, large); },
       {{"Evaluate", "Too large ground set size = 6."}}},
      {"EvaluateUnion(ok, large)",
       [&] { f.EvaluateUnion(ok, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(large, 0)",
       [&] { f.EvaluateAfterSubtraction(large, 0); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(ok, 5)",
       [&] { f.EvaluateAfterSubtraction(ok, 5); },
       {{"EvaluateAfterSubtraction", "Invalid element = 5."}}},
      {"EvaluateAfterSubtraction(large, ok)",
       [&] { f.EvaluateAfterSubtraction(large, ok); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"Gain", [&] { f.Gain(0, large); }, {{"Gain", "Too large ground set size = 6."}}},
      {"Gain(bad v)", [&] { f.Gain(-3, ok); }, {{"Gain", "Invalid element = -3."}}},
      {"Loss", [&] { f.Loss(5, ok); }, {{"Loss", "Invalid element = 5."}}},
      {"growing AssignContext(large)",
       [&] { growing->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"DisjointGain", [&] { growing->DisjointGain(5, ok); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"AddNewElementToContext",
       [&] { growing->AddNewElementToContext(-1, ok_mutable, true); },
       {{"AddNewElementToContext", "Invalid element = -1."}}},
      {"self-contained Gain(-1)",
       [&] { own_growing->Gain(-1); },
       {{"DisjointGain", "Invalid element = -1."}}},
      {"self-contained growing AssignContext",
       [&] { own_growing->AssignContext(small); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 4 != 5."}}},
      {"MakeGrowingContext(large)",
       [&] { f.MakeGrowingContext(large); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 6 != 5."}}},
      {"shrinking AssignContext(small)",
       [&] { shrinking->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"self-contained shrinking AssignContext",
       [&] { own_shrinking->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"MakeShrinkingContext(small)",
       [&] { f.MakeShrinkingContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"SubsetLoss", [&] { shrinking->SubsetLoss(5, ok); }, {{"SubsetLoss", "Invalid element = 5."}}},
      {"RemoveExistingElementFromContext(bad v)",
       [&] { shrinking->RemoveExistingElementFromContext(5, large_mutable, true); },
       {{"RemoveExistingElementFromContext", "Invalid element = 5."}}},
      {"RemoveExistingElementFromContext(large set)",
       [&] { shrinking->RemoveExistingElementFromContext(0, large_mutable, true); },
       {{"RemoveExistingElementFromContext", "Invalid ground set size, 6 != 5."}}},
      {"size constructor (0, 0, 0)",
       [] { SoftFacilityLocationFunction<T>(0, 0, 0.0); },
       {{"SoftFacilityLocationFunction", "Invalid argument, ground_set_size=0."}}},
      {"size constructor (5, 0, 0)",
       [] { SoftFacilityLocationFunction<T>(5, 0, 0.0); },
       {{"SoftFacilityLocationFunction", "Invalid argument, number_of_concepts=0."}}},
      {"softness 0",
       [] { SoftFacilityLocationFunction<T>(5, 3, 0.0); },
       {{softness, softness_message("0.000000e+00")}}},
      {"softness -0",
       [&] { SoftFacilityLocationFunction<T>(matrix, true, -0.0); },
       {{softness, softness_message("-0.000000e+00")}}},
      {"softness -1",
       [&] { SoftFacilityLocationFunction<T>(matrix, false, -1.0); },
       {{softness, softness_message("-1.000000e+00")}}},
      {"softness -inf",
       [&] { SoftFacilityLocationFunction<T>(matrix, false, -dinf); },
       {{softness, softness_message("-inf")}}},
      {"softness +inf",
       [&] { SoftFacilityLocationFunction<T>(matrix, false, dinf); },
       {{softness, softness_message("inf")}}},
      {"softness NaN",
       [&] { SoftFacilityLocationFunction<T>(matrix.data(), 5, 3, false, nan); },
       {{softness, softness_message("nan")}}},
      {"negative entry",
       [&] { SoftFacilityLocationFunction<T>(negative, true, 1.0); },
       {{contract, "Invalid soft facility location matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains negative value -0.5 at (row,col)=(3,1)."}}},
      {"+inf entry",
       [&] { SoftFacilityLocationFunction<T>(plus_inf, false, 1.0); },
       {{contract, "Invalid soft facility location matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,2)."}}},
      {"no rows",
       [&] { SoftFacilityLocationFunction<T>(Matrix(0, 3), false, 1.0); },
       {{contract, "Invalid matrix, f(V) = 0 <= 0."}}},
      {"no columns",
       [&] { SoftFacilityLocationFunction<T>(Matrix(3, 0), false, 1.0); },
       {{contract, "Invalid matrix, f(V) = 0 <= 0."}}},
      {"overflowing f(V)",
       [&] { SoftFacilityLocationFunction<T>(overflowing, false, 1.0); },
       {{contract, overflow_text}}},
      {"overflowing f(V), normalisation skipped",
       [&] { SoftFacilityLocationFunction<T>(overflowing, true, 1.0); },
       {{contract, overflow_text}}},
      // A NaN entry is refused by the value check wherever it stands, read as infinite, with or
      // without normalisation.
      {"NaN entry",
       [&] { SoftFacilityLocationFunction<T>(not_a_number, false, 1.0); },
       {{contract, "Invalid soft facility location matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(1,0)."}}},
      {"NaN entry, normalisation skipped",
       [&] { SoftFacilityLocationFunction<T>(not_a_number, true, 1.0); },
       {{contract, "Invalid soft facility location matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(1,0)."}}},
      // A subnormal softness has the reciprocal +inf.
      {"softness subnormal",
       [&] { SoftFacilityLocationFunction<T>(matrix, false, std::numeric_limits<double>::denorm_min()); },
       {{softness, softness_message("4.940656e-324")}}},
      {"null view with entries",
       [] { SoftFacilityLocationFunction<T>(Eigen::Map<const Matrix>(nullptr, 2, 3), false, 1.0); },
       {{"SoftFacilityLocationFunction",
         "Invalid matrix view, (rows,cols)=(2,3) must be non-negative with non-null data."}}},
      {"pointer with negative rows",
       [&] { SoftFacilityLocationFunction<T>(matrix.data(), -2, 3, true, 1.0); },
       {{"SoftFacilityLocationFunction",
         "Invalid matrix view, (rows,cols)=(-2,3) must be non-negative with non-null data."}}},
  });
  EXPECT_EQ(ok_mutable.size(), 2);
  EXPECT_EQ(large_mutable.size(), 2);
  // A one-element set over a larger ground set is evaluated through its element.
  EXPECT_EQ(f.Evaluate(MakeSet(6, {2})), f.Evaluate(2));
  EXPECT_EQ(f.Evaluate(UnorderedHashSet(9, false)), 0.0);
  // So does a subnormal f(V): one zero entry gives s log 2, which with the softness 6e-309 (whose own
  // reciprocal is finite) is 4.15888e-309, whose reciprocal is not. A float function takes the softness
  // in double too, so the case is the double function's.
  if constexpr (std::is_same_v<T, double>) {
    EXPECT_THROW_SOURCE_MESSAGE(SoftFacilityLocationFunction<T>(Matrix::Zero(1, 1), false, 6e-309),
                                std::invalid_argument, contract, "Invalid matrix, f(V) = 4.15888e-309 <= 0.");
  }
}

// f(V) sums the column maxima in T, and every other value, gain and loss adds per concept at most
// the concept's column maximum in double: column maxima that sum past the largest T are refused,
// normalised or not, since f(V) (and for double entries the gains) would be infinite. Maxima that sum
// to the largest T are kept.
TYPED_TEST(SoftFacilityLocationFunctionTest, RefusesColumnMaximaWhoseSumOverflows) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T largest = std::numeric_limits<T>::max();
  // 60 x 40 entries up to a ninth of the largest T: the 40 column maxima, each above 0.97 of that,
  // sum to more than four times the largest T.
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix wide(60, 40);
  for (Eigen::Index i = 0; i < wide.size(); ++i) {
    wide.data()[i] = static_cast<T>(unit(engine) * (largest / 9));
  }
  const std::string text =
      std::string("Invalid soft facility location matrix, the sum of its column maxima overflows ") +
      (std::is_same_v<T, float> ? "float." : "double.");
  std::vector<ErrorCase> cases;
  for (const bool skip : {false, true}) {
    const std::string how = skip ? ", normalisation skipped" : ", normalised";
    cases.push_back({"60 x 40 entries up to a ninth of the largest" + how,
                     [&, skip] { SoftFacilityLocationFunction<T>(wide, skip, 1.0); },
                     {{"ComputeNormalizationConstant", text}}});
    cases.push_back({"a view of the same" + how,
                     [&, skip] { SoftFacilityLocationFunction<T>(wide.data(), 60, 40, skip, 1.0); },
                     {{"ComputeNormalizationConstant", text}}});
  }
  testing::ExpectInvalidArgumentTable(cases);
  Matrix handed = wide;
  const T* storage = handed.data();
  EXPECT_THROW(SoftFacilityLocationFunction<T>(std::move(handed), true, 1.0), std::invalid_argument);
  EXPECT_EQ(handed.data(), storage);
  ASSERT_EQ(handed.rows(), 60);
  ASSERT_EQ(handed.cols(), 40);
  EXPECT_EQ(handed, wide);
  // 2^e + (2^e - 2u), with 2^e the largest power of two of T and u the spacing of T below it, is the
  // largest T exactly. One row: every exp(-m r) is 0 and every shifted sum 1, so f(V) is the sum of
  // the maxima alone.
  const T a = std::ldexp(T(1), std::numeric_limits<T>::max_exponent - 1);
  const T u = std::ldexp(T(1), std::numeric_limits<T>::max_exponent - 1 - std::numeric_limits<T>::digits);
  Matrix exact(1, 2);
  exact << a, a - 2 * u;
  EXPECT_EQ(SoftFacilityLocationFunction<T>(exact, true, 1.0).EvaluateGroundSet(),
            static_cast<double>(largest));
  EXPECT_EQ(SoftFacilityLocationFunction<T>(exact, false, 1.0).NormalizationConstant(),
            1.0 / static_cast<double>(largest));
}

TYPED_TEST(SoftFacilityLocationFunctionTest, TakeOverConstructorGivesTheMatrixBackOnEveryFailure) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  Matrix negative = Matrix::Constant(3, 2, T(1));
  negative(1, 1) = -1;
  struct Case {
    const char* name;
    Matrix matrix;
    bool skip;
    double softness;
  };
  for (const Case& c : {Case{"softness", Matrix::Constant(2, 2, T(1)), false, 0.0},
                        Case{"negative", negative, true, 1.0}, Case{"no rows", Matrix(0, 4), false, 1.0}}) {
    SCOPED_TRACE(c.name);
    Matrix handed = c.matrix;
    const T* storage = handed.data();
    EXPECT_THROW(SoftFacilityLocationFunction<T>(std::move(handed), c.skip, c.softness),
                 std::invalid_argument);
    EXPECT_EQ(handed.data(), storage);
    EXPECT_EQ(handed.rows(), c.matrix.rows());
    EXPECT_EQ(handed.cols(), c.matrix.cols());
    EXPECT_EQ(handed, c.matrix);
  }
  Matrix taken = Matrix::Constant(2, 2, T(1));
  const SoftFacilityLocationFunction<T> f(std::move(taken), false, 1.0);
  EXPECT_EQ(taken.size(), 0);
  EXPECT_TRUE(f.OwnsData());
}

TYPED_TEST(SoftFacilityLocationFunctionTest, CopiesDescriptionsAndFiles) {
  using T = TypeParam;
  std::vector<T> memory = {1, 2, 0, 4, 5, 0.5};  // 2 x 3
  const SoftFacilityLocationFunction<T> view(memory.data(), 2, 3, true, 0.5);
  EXPECT_FALSE(view.OwnsData());
  const std::unique_ptr<SoftFacilityLocationFunctionAbstract> clone(
      static_cast<const SoftFacilityLocationFunctionAbstract&>(view).clone());
  EXPECT_EQ(clone->Evaluate(1), view.Evaluate(1));
  memory[3] = 0;
  EXPECT_EQ(clone->Evaluate(1), view.Evaluate(1));
  EXPECT_EQ(dynamic_cast<SoftFacilityLocationFunction<T>&>(*clone).MatrixView().data(), memory.data());
  SoftFacilityLocationFunction<T> copy(RowMajorMatrix<T>::Constant(1, 1, T(1)), true, 2.0);
  EXPECT_TRUE(copy.OwnsData());
  copy = view;
  EXPECT_FALSE(copy.OwnsData());
  EXPECT_EQ(copy.SoftnessValue(), 0.5);

  const SoftFacilityLocationFunction<T> sized(4, 3, 0.25);
  EXPECT_EQ(sized.Description(), "Soft Dense FL, |V|=4, #landmarks=3 submodular set function");
  EXPECT_TRUE(sized.IsMonotoneNonDecreasing());
  EXPECT_FALSE(sized.IsSupermodular());
  EXPECT_TRUE(sized.IsNormalized());
  // A zero matrix: f(A) = s m log(1 + |A|).
  EXPECT_NEAR(sized.Evaluate(MakeSet(4, {0, 2})), 0.25 * 3 * std::log(3.0), 1e-12);

  matrixio::testing::ScratchDir dir;
  for (const char* name : {"soft.npy", "soft.csv"}) {
    SCOPED_TRACE(name);
    view.WriteDataMatrixToFile(dir.File(name));
    const RowMajorMatrix<T> back =
        matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(dir.File(name).c_str(), nullptr, false, 2, 3);
    EXPECT_EQ(back, view.MatrixView());
  }
}

}  // namespace
}  // namespace tarnella
