#include "functions/SoftSparseFacilityLocationFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "functions/SoftFacilityLocationFunction.h"
#include "functions/facility_location_test_support.h"
#include "io/SparseCSVFileIOSupport.h"
#include "io/io_test_util.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::ExpectLossClose;
using testing::MakeSet;
using testing::RandomSparsePattern;
using testing::SetOfMask;
using testing::SoftValue;
using testing::SparseOf;
using testing::SparseStorage;

template <class T>
class SoftSparseFacilityLocationFunctionTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SoftSparseFacilityLocationFunctionTest, ElementTypes);

// The constructors take (matrix, skip_normalization, softness); the swapped order does not compile.
using FloatSparse = RowMajorSparseMatrix<float>;
static_assert(
    std::is_constructible_v<SoftSparseFacilityLocationFunction<float>, const FloatSparse&, bool, double>);
static_assert(
    std::is_constructible_v<SoftSparseFacilityLocationFunction<float>, FloatSparse&&, bool, double>);
static_assert(
    !std::is_constructible_v<SoftSparseFacilityLocationFunction<float>, const FloatSparse&, double, bool>);
static_assert(
    !std::is_constructible_v<SoftSparseFacilityLocationFunction<float>, FloatSparse&&, double, bool>);

const SparseStorage kSoftStorages[] = {SparseStorage::kCompressed, SparseStorage::kWithFreeRoom,
                                       SparseStorage::kStoredZeros};

// Relative agreement: 1e-12 in double, 1e-5 in float (differences of entries are formed in T).
template <class T>
void ExpectRelativelyClose(double got, double want) {
  const double tolerance = sizeof(T) == 4 ? 1e-5 : 1e-12;
  EXPECT_NEAR(got, want, tolerance * std::max(1.0, std::fabs(want)));
}

// M(0,0) = 2, M(1,0) = 1, M(1,1) = 3; row 2 has no stored entry.
template <class T>
RowMajorSparseMatrix<T> SoftWorkedExample() {
  RowMajorMatrix<T> dense(3, 2);
  dense << 2, 0,  //
      1, 3,       //
      0, 0;
  return SparseOf(dense, SparseStorage::kCompressed);
}

// With s = 1 the closed form f(A) = N sum_j log(1 + sum_{i in A} exp(M(i,j))) gives
// f(V) = log(1 + e^2 + e + 1) + log(1 + 1 + e^3 + 1) = 5.633018023292.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, WorkedExampleAtSoftnessOne) {
  using T = TypeParam;
  const double tol = sizeof(T) == 4 ? 1e-6 : 1e-12;
  const SoftSparseFacilityLocationFunction<T> unscaled(SoftWorkedExample<T>(), true, 1.0);
  EXPECT_NEAR(unscaled.Evaluate(FixedGroundSet(3)), 5.633018023292, tol);
  const SoftSparseFacilityLocationFunction<T> f(SoftWorkedExample<T>(), false, 1.0);
  EXPECT_NEAR(f.NormalizationConstant(), 0.177524729348, tol);
  EXPECT_NEAR(f.Evaluate(MakeSet(3, {0})), 0.500633085132, tol);
  EXPECT_NEAR(f.Evaluate(MakeSet(3, {2})), 0.246101531255, tol);  // 2 log 2, scaled
  EXPECT_NEAR(f.Evaluate(MakeSet(3, {0, 1})), 0.976834957409, tol);
  EXPECT_NEAR(f.Gain(1, MakeSet(3, {0})), 0.476201872277, tol);
  EXPECT_NEAR(f.Loss(0, MakeSet(3, {0, 1})), 0.202498887285, tol);
  EXPECT_NEAR(f.EvaluateGroundSet(), 1.0, tol);
  EXPECT_EQ(f.Description(), "Soft Sparse FL, |V|=3, #landmarks=2 submodular set function");
}

// The soft dense function on the densified matrix is the reference: absent entries read as 0.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, MatchesTheSoftDenseFunctionOnTheDensifiedMatrix) {
  using T = TypeParam;
  const int n = 6;
  const unsigned all = (1u << n) - 1;
  for (const SparseStorage storage : kSoftStorages) {
    for (const double s : {0.3, 2.0}) {
      for (const bool skip : {true, false}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(storage) << " s=" << s << " skip=" << skip);
        const RowMajorMatrix<T> dense =
            RandomSparsePattern<T>(n, 7, 11u + static_cast<unsigned>(storage), 0.35, {2});
        const SoftFacilityLocationFunction<T> d(dense, skip, s);
        const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, storage), skip, s);
        auto growing = f.MakeGrowingContextExternal();
        auto shrinking = f.MakeShrinkingContextExternal();
        for (unsigned mask = 0; mask <= all; ++mask) {
          const UnorderedHashSet S = SetOfMask(n, mask);
          ExpectRelativelyClose<T>(f.Evaluate(S), d.Evaluate(S));
          growing->AssignContext(S);
          shrinking->AssignContext(S);
          ExpectRelativelyClose<T>(growing->CurrentValue(), d.Evaluate(S));
          ExpectRelativelyClose<T>(shrinking->CurrentValue(), d.Evaluate(S));
          for (int v = 0; v < n; ++v) {
            ExpectRelativelyClose<T>(f.EvaluateUnion(v, S), d.EvaluateUnion(v, S));
            ExpectRelativelyClose<T>(f.EvaluateAfterSubtraction(S, v), d.EvaluateAfterSubtraction(S, v));
            ExpectRelativelyClose<T>(f.Gain(v, S), d.Gain(v, S));
            ExpectRelativelyClose<T>(f.Loss(v, S), d.Loss(v, S));
            if ((mask >> v) & 1u) {
              ExpectRelativelyClose<T>(shrinking->SubsetLoss(v, S), d.Loss(v, S));
            } else {
              ExpectRelativelyClose<T>(growing->DisjointGain(v, S), d.Gain(v, S));
            }
          }
          const UnorderedHashSet B = SetOfMask(n, (mask * 5u + 3u) & all);
          ExpectRelativelyClose<T>(f.EvaluateUnion(S, B), d.EvaluateUnion(S, B));
          ExpectRelativelyClose<T>(f.EvaluateAfterSubtraction(S, B), d.EvaluateAfterSubtraction(S, B));
        }
        for (int v = 0; v < n; ++v) ExpectRelativelyClose<T>(f.Evaluate(v), d.Evaluate(v));
      }
    }
  }
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, ContextsFollowRandomWalks) {
  using T = TypeParam;
  const int n = 12;
  std::mt19937 engine(4);
  for (int round = 0; round < 6; ++round) {
    const SparseStorage storage = kSoftStorages[round % 3];
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Ties at 0.5, 1 and 2 give shared maxima; row round % n is empty.
    const RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, 3 + 4 * round, 70u + round, 0.3, {round % n});
    const double s = round % 2 == 0 ? 0.25 : 1.5;
    const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, storage), round % 3 == 0, s);
    std::vector<int> order = testing::Iota(0, n);
    std::shuffle(order.begin(), order.end(), engine);
    // Incremental updates round differently from a fresh evaluation, and float entries enter through
    // differences formed in T.
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-11;
    auto near = [&](double got, double want) {
      EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want)));
    };

    UnorderedHashSet S(n, false);
    auto growing = f.MakeGrowingContextExternal();
    auto own = f.MakeGrowingContext();
    for (const int v : order) {
      const double gain = growing->DisjointGain(v, S);
      EXPECT_EQ(own->Gain(v), gain);
      near(gain, f.Gain(v, S));
      const double before = growing->CurrentValue();
      growing->AddNewElementToContext(v, S, true);
      own->AddElementToContext(v, true);
      near(growing->CurrentValue() - before, gain);
      near(growing->CurrentValue(), f.Evaluate(S));
      EXPECT_EQ(own->CurrentValue(), growing->CurrentValue());
      EXPECT_EQ(growing->Gain(v, S), 0.0);
    }
    EXPECT_EQ(testing::Elements(own->CurrentSet()), testing::Iota(0, n));

    auto shrinking = f.MakeShrinkingContextExternal();
    auto own_shrinking = f.MakeShrinkingContext();
    near(shrinking->CurrentValue(), f.Evaluate(S));
    std::shuffle(order.begin(), order.end(), engine);
    for (const int v : order) {
      const double loss = shrinking->SubsetLoss(v, S);
      EXPECT_EQ(own_shrinking->Loss(v), loss);
      near(loss, f.Loss(v, S));
      const double before = shrinking->CurrentValue();
      EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(v, S, true));
      own_shrinking->RemoveElementFromContext(v, true);
      near(before - shrinking->CurrentValue(), loss);
      near(shrinking->CurrentValue(), f.Evaluate(S));
      EXPECT_EQ(own_shrinking->CurrentValue(), shrinking->CurrentValue());
      EXPECT_EQ(shrinking->Loss(v, S), 0.0);
    }
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(own_shrinking->CurrentSet().size(), 0);
  }
}

// Unnormalised with s = 1, a gain to the empty set of a row without entries is the absent sum itself.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, EmptyStatesRowsWithoutEntriesAndNoConcepts) {
  using T = TypeParam;
  for (const int m : {0, 1, 7, 1000}) {
    SCOPED_TRACE(m);
    RowMajorSparseMatrix<T> matrix(3, m);
    if (m > 0) matrix.insert(0, m - 1) = T(1);
    const SoftSparseFacilityLocationFunction<T> f(matrix, true, 1.0);
    auto near = [](double got, double want) {
      EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
    };
    auto growing = f.MakeGrowingContext();
    EXPECT_EQ(growing->CurrentValue(), 0.0);
    EXPECT_EQ(growing->DisjointGain(2), static_cast<double>(m) * 0.6931471805599453);
    EXPECT_EQ(growing->AddNewElementToContext(2, true), false);
    near(growing->CurrentValue(), f.Evaluate(2));
    EXPECT_EQ(growing->AddNewElementToContext(0, true), m > 0);
    near(growing->CurrentValue(), f.Evaluate(MakeSet(3, {0, 2})));
    auto shrinking = f.MakeShrinkingContext(MakeSet(3, {0, 2}));
    near(shrinking->Loss(2), f.Loss(2, MakeSet(3, {0, 2})));
    EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(2, true));
    near(shrinking->CurrentValue(), f.Evaluate(0));
    EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(0, true));
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(shrinking->CurrentSet().size(), 0);
    if (m == 0) {
      EXPECT_EQ(f.Evaluate(FixedGroundSet(3)), 0.0);
      EXPECT_EQ(f.MakeShrinkingContext()->Loss(1), 0.0);
    }
  }
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, SharedMaximaLowerTheSumByOne) {
  using T = TypeParam;
  RowMajorMatrix<T> dense(3, 2);
  dense << 1, 0,  //
      1, 0,       //
      0, 0;
  const double s = 0.5;
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), true, s);
  UnorderedHashSet S = MakeSet(3, {0});
  auto growing = f.MakeGrowingContextExternal(S);
  // Element 1 ties the maximum of concept 0: nothing rises, yet the gain is positive.
  EXPECT_GT(growing->DisjointGain(1, S), 0.0);
  EXPECT_FALSE(growing->AddNewElementToContext(1, S, true));
  EXPECT_NEAR(growing->CurrentValue(), f.Evaluate(S), 1e-12);
  auto shrinking = f.MakeShrinkingContextExternal(S);
  // Concept 0: E = 2 + exp(-2); concept 1: E = 1 + 2 (three terms exp(0)).
  const double e0 = 2.0 + std::exp(-2.0);
  EXPECT_NEAR(shrinking->SubsetLoss(0, S), s * (std::log(e0 / (e0 - 1)) + std::log(3.0 / 2.0)), 1e-12);
  EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(0, S, true));
  EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(MakeSet(3, {1})), 1e-12);
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, SimilaritiesFarAboveTheSoftnessStayFinite) {
  using T = TypeParam;
  const double s = 0.01;
  RowMajorMatrix<T> dense = RandomSparsePattern<T>(6, 5, 2u, 0.5, {4});
  dense *= T(10);  // entries up to 20 = 2000 s
  dense(0, 0) = T(10);
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), false, s);
  UnorderedHashSet S(6, false);
  auto growing = f.MakeGrowingContextExternal();
  for (int v = 0; v < 6; ++v) {
    EXPECT_TRUE(std::isfinite(growing->DisjointGain(v, S)));
    EXPECT_TRUE(std::isfinite(f.Gain(v, S)));
    growing->AddNewElementToContext(v, S, true);
    EXPECT_TRUE(std::isfinite(growing->CurrentValue()));
    EXPECT_TRUE(std::isfinite(f.Evaluate(S)));
  }
  auto shrinking = f.MakeShrinkingContextExternal();
  for (int v = 0; v < 6; ++v) {
    EXPECT_TRUE(std::isfinite(shrinking->SubsetLoss(v, S)));
    EXPECT_TRUE(std::isfinite(f.Loss(v, S)));
    shrinking->RemoveExistingElementFromContext(v, S, true);
    EXPECT_TRUE(std::isfinite(shrinking->CurrentValue()));
    EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(S), 1e-9);
  }
}

// Softness 0.02 and a column that stores only 1.0 for its holder: E = 3 exp(-50) + 1 rounds to 1.0,
// so the rescale test fails; left as it was, the sum would give a null term of 1 against a sum of 1
// and an infinite absent loss for every later loss.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, RemovingTheSoleHolderOfAWornDownSumRebuildsIt) {
  using T = TypeParam;
  RowMajorMatrix<T> dense(3, 2);
  dense << 1, 0,  //
      0, T(0.5),  //
      0, 0;
  const double s = 0.02;
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), true, s);
  UnorderedHashSet S(3, true);
  auto context = f.MakeShrinkingContextExternal(S);
  EXPECT_TRUE(context->RemoveExistingElementFromContext(0, S, true));
  EXPECT_NEAR(context->CurrentValue(), f.Evaluate(S), 1e-12);
  for (const int v : {1, 2}) {
    SCOPED_TRACE(v);
    const double loss = context->SubsetLoss(v, S);
    EXPECT_TRUE(std::isfinite(loss));
    EXPECT_NEAR(loss, f.Loss(v, S), 1e-12);
  }
}

// Element 3 alone holds the maxima of concepts 0, 1 and 3, 16 to 30 softnesses above element 0's
// entries; by hand (see the dense test of this matrix) the loss is 18.312873.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, LossOfAMaximumFarAboveTheRestKeepsItsDigits) {
  using T = TypeParam;
  RowMajorMatrix<T> dense(5, 6);
  dense << 0.5, 1, 0, 2, 0.25, 0.75,  //
      1, 0, 3, 0.5, 2, 0,             //
      0, 2, 1, 0, 0.5, 4,             //
      8, 7.5, 0.25, 6, 0, 0.5,        //
      0.25, 0.5, 8, 1, 3, 2;
  const double s = 0.25;
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), true, s);
  const UnorderedHashSet S = MakeSet(5, {0, 3});
  const long double want = testing::SoftLoss(dense, s, 0b01001u, 3);
  EXPECT_NEAR(static_cast<double>(want), 18.312873048056, 1e-11);
  ExpectLossClose(f.Loss(3, S), want, 1e-12);
  ExpectLossClose(f.MakeShrinkingContextExternal(S)->SubsetLoss(3, S), want, 1e-12);
  ExpectLossClose(f.MakeShrinkingContext(S)->Loss(3), want, 1e-12);
}

// Every loss of every member of every subset, from the function and from shrinking contexts
// assigned to the subset, against the long-double loss, in the three storages. The matrices are
// those of the dense test with every third entry cleared: sole maxima far above the rest, ties,
// rows with few or no stored entries. Steps of 1/16 and 1/256 keep differences exact in float; at
// random, float rounds each difference of entries to 24 bits before it is scaled by 1/s, which
// bounds float by 2^-24 x (largest entry) / s more.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, LossesMatchTheLongDoubleLossOnEverySubset) {
  using T = TypeParam;
  const int n = 6;
  const int m = 5;
  auto thinned = [](RowMajorMatrix<T> matrix) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < m; ++j) {
        if ((i * m + j) % 3 == 0) matrix(i, j) = T(0);
      }
    }
    return matrix;
  };
  struct Case {
    const char* name;
    RowMajorMatrix<T> dense;
    double largest;
    bool random;
  };
  using testing::FarMaximaMatrix;
  const Case cases[] = {
      {"up to 8, steps of 1/16", thinned(FarMaximaMatrix<T>(n, m, 35u, 8.0, 16)), 8.0, false},
      {"up to 1, steps of 1/256", thinned(FarMaximaMatrix<T>(n, m, 36u, 1.0, 256)), 1.0, false},
      {"up to 8 at random", thinned(FarMaximaMatrix<T>(n, m, 37u, 8.0, 0)), 8.0, true}};
  for (const Case& c : cases) {
    for (const SparseStorage storage : kSoftStorages) {
      for (const double s : {0.01, 0.03, 0.05, 0.1, 0.25, 1.0, 3.0, 10.0}) {
        for (const bool skip : {true, false}) {
          SCOPED_TRACE(::testing::Message() << c.name << " storage " << static_cast<int>(storage)
                                            << " s=" << s << " skip=" << skip);
          const SoftSparseFacilityLocationFunction<T> f(SparseOf(c.dense, storage), skip, s);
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
              const long double want = scale * testing::SoftLoss(c.dense, s, mask, v);
              ExpectLossClose(f.Loss(v, S), want, relative);
              ExpectLossClose(external->SubsetLoss(v, S), want, relative);
              ExpectLossClose(own->SubsetLoss(v), want, relative);
            }
          }
        }
      }
    }
  }
}

// The sum of a single concept as AssignContext builds it for the members of S, in S's order.
double AssignedSum(const std::vector<double>& column, const Set& S, double maximum, double c) {
  const double null_term = std::exp(-c * maximum);
  double e = null_term * static_cast<double>(S.size());
  for (const int u : S) {
    if (column[u] != 0) e += std::exp((column[u] - maximum) * c) - null_term;
  }
  return e + null_term;
}

// The sum rebuilt over S \ {v} for the new maximum.
double RebuiltSum(const std::vector<double>& column, const Set& S, int v, double maximum, double c) {
  double e = std::exp(-c * maximum);
  for (const int u : S) {
    if (u != v) e = std::exp((column[u] - maximum) * c) + e;
  }
  return e;
}

// At exactly E = 1.1, or a shift of exactly 3.549, the rescale test fails and the sum is rebuilt;
// the cases are picked where a rescaled sum would give another value.
TEST(SoftSparseFacilityLocationFunction, BoundariesOfTheRescaleRebuild) {
  // Shift 3.549: the inverse softness is exactly 3.549 and the maximum falls from 2 to 1.
  double s = 1.0 / 3.549;
  for (int step = 0; step < 8 && 1.0 / s != 3.549; ++step) s = std::nextafter(s, 1.0 / s < 3.549 ? 0.0 : 1.0);
  ASSERT_EQ(1.0 / s, 3.549);
  bool shift_seen = false;
  for (int k = 1; k < 64 && !shift_seen; ++k) {
    const std::vector<double> column = {2, 1, 1, 1, 0.875, k / 64.0};
    RowMajorMatrix<double> dense(6, 1);
    for (int u = 0; u < 6; ++u) dense(u, 0) = column[u];
    const SoftSparseFacilityLocationFunction<double> f(SparseOf(dense, SparseStorage::kCompressed), true, s);
    UnorderedHashSet S(6, true);
    const double e = AssignedSum(column, S, 2.0, 1.0 / s);
    ASSERT_GT(e, 1.1);
    const double rebuilt = std::log(RebuiltSum(column, S, 0, 1.0, 1.0 / s)) * s + 1.0;
    if (rebuilt == std::log((e - 1.0) * std::exp(3.549)) * s + 1.0) continue;
    SCOPED_TRACE(k);
    auto context = f.MakeShrinkingContextExternal(S);
    context->RemoveExistingElementFromContext(0, S, true);
    EXPECT_EQ(context->CurrentValue(), rebuilt);
    shift_seen = true;
  }
  EXPECT_TRUE(shift_seen) << "no column tells a rescaled sum from a rebuilt one at a shift of 3.549";

  // E = 1.1: the holder stores a, two other members store nothing, so E = 1 + 3 exp(-a/s) before
  // rounding; softnesses a few ulps apart around a / log 30 are tried until the sum is 1.1 exactly.
  // The shift a/s is about 3.4.
  const double a = 1.5;
  const std::vector<double> column = {a, 0, 0};
  UnorderedHashSet S(3, true);
  bool sum_seen = false;
  double t = a / std::log(30.0);
  for (int step = 0; step < 200 && !sum_seen; ++step) t = std::nextafter(t, 0.0);
  for (int step = 0; step < 400 && !sum_seen; ++step, t = std::nextafter(t, 1.0)) {
    if (AssignedSum(column, S, a, 1.0 / t) != 1.1) continue;
    sum_seen = true;
    const double rebuilt = std::log(RebuiltSum(column, S, 0, 0.0, 1.0 / t)) * t;
    const double rescaled = std::log((1.1 - 1.0) * std::exp(a * (1.0 / t))) * t;
    RowMajorMatrix<double> dense(3, 1);
    dense << a, 0, 0;
    const SoftSparseFacilityLocationFunction<double> f(SparseOf(dense, SparseStorage::kCompressed), true, t);
    auto context = f.MakeShrinkingContextExternal(S);
    context->RemoveExistingElementFromContext(0, S, true);
    EXPECT_EQ(context->CurrentValue(), rebuilt);
    EXPECT_EQ(rebuilt, std::log(3.0) * t);  // the null term and the two remaining zeros
    EXPECT_NE(rescaled, rebuilt) << "a rescaled sum gives the same value here";
  }
  EXPECT_TRUE(sum_seen) << "no softness gives a sum of exactly 1.1";
}

// Skipping the recomputation of a concept where the removed element has no positive entry and
// fewer than two members have one leaves every record as the recomputation would.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, TheSafeSkipGivesTheSameStateAsTheRecomputation) {
  using T = TypeParam;
  using Context = typename SoftSparseFacilityLocationFunction<
      T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal;
  const int n = 30;
  // Few entries a row over many concepts, as in nearest-neighbour graphs; some rows empty.
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, 40, 6u, 0.08, {3, 17});
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kWithFreeRoom), false, 0.3);
  Context skipping(&f, true);
  Context recomputing(&f, false);
  UnorderedHashSet S(n, true);
  UnorderedHashSet same(n, true);
  skipping.AssignContext(S);
  recomputing.AssignContext(same);
  std::vector<int> order = testing::Iota(0, n);
  std::shuffle(order.begin(), order.end(), std::mt19937(8));
  for (const int v : order) {
    SCOPED_TRACE(v);
    skipping.RemoveExistingElementFromContext(v, S, true);
    recomputing.RemoveExistingElementFromContext(v, same, true);
    ASSERT_EQ(skipping.CurrentValue(), recomputing.CurrentValue());
    for (int u = 0; u < n; ++u) {
      if (S.contains(u)) {
        ASSERT_EQ(skipping.SubsetLoss(u, S), recomputing.SubsetLoss(u, S));
      }
    }
  }
}

// The removal looks entries up in the rows of the members of the set it is given: a set over
// another ground set is refused before any of them is read.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, RemovalRefusesASetOverAnotherGroundSet) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(5, 3, 9u, 0.6, {});
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), true, 0.5);
  auto context = f.MakeShrinkingContextExternal();
  const double before = context->CurrentValue();
  for (const int size : {4, 9}) {
    SCOPED_TRACE(size);
    UnorderedHashSet other(size, true);
    EXPECT_THROW_SOURCE_MESSAGE(context->RemoveExistingElementFromContext(0, other, true),
                                std::invalid_argument, "RemoveExistingElementFromContext",
                                "Invalid ground set size, " + std::to_string(size) + " != 5.");
    EXPECT_EQ(other.size(), size);
    EXPECT_EQ(context->CurrentValue(), before);
  }
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, RefusesBadArgumentsInOrder) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(5, 3, 1u, 0.6, {});
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), false, 0.5);
  const UnorderedHashSet ok = MakeSet(5, {0, 1});
  const UnorderedHashSet small = MakeSet(4, {0});
  const UnorderedHashSet large = MakeSet(6, {5});
  const UnorderedHashSet large_single = MakeSet(6, {1});
  auto growing = f.MakeGrowingContextExternal();
  auto shrinking = f.MakeShrinkingContextExternal();
  auto own_growing = f.MakeGrowingContext();
  auto own_shrinking = f.MakeShrinkingContext();
  UnorderedHashSet ok_mutable = ok;
  testing::ExpectInvalidArgumentTable({
      {"Evaluate(n)", [&] { f.Evaluate(5); }, {{"Evaluate", "Invalid element = 5."}}},
      {"Evaluate(large)",
       [&] {
         f.Evaluate(MakeSet(6, {0, 5}));
       },
       {{"Evaluate", "Too large ground set size = 6."}}},
      {"Evaluate({5}) over a larger ground set",
       [&] { f.Evaluate(large); },
       {{"Evaluate", "Invalid element = 5."}}},
      {"EvaluateUnion(bad v, empty)",
       [&] { f.EvaluateUnion(9, FixedEmptySet(5)); },
       {{"Evaluate", "Invalid element = 9."}}},
      {"EvaluateUnion(bad v, large)",
       [&] { f.EvaluateUnion(7, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateUnion(bad v)",
       [&] { f.EvaluateUnion(-1, ok); },
       {{"EvaluateUnion", "Invalid element = -1."}}},
      {"EvaluateUnion(ok, large)",
       [&] { f.EvaluateUnion(ok, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(large, 0)",
       [&] { f.EvaluateAfterSubtraction(large, 0); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(ok, 5)",
       [&] { f.EvaluateAfterSubtraction(ok, 5); },
       {{"EvaluateAfterSubtraction", "Invalid element = 5."}}},
      {"Gain(large)", [&] { f.Gain(9, large); }, {{"Gain", "Too large ground set size = 6."}}},
      {"Loss(bad v)", [&] { f.Loss(5, ok); }, {{"Loss", "Invalid element = 5."}}},
      {"growing AssignContext(small)",
       [&] { growing->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"shrinking AssignContext(large)",
       [&] { shrinking->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"DisjointGain", [&] { growing->DisjointGain(-1, ok); }, {{"DisjointGain", "Invalid element = -1."}}},
      {"AddNewElementToContext",
       [&] { growing->AddNewElementToContext(5, ok_mutable, true); },
       {{"AddNewElementToContext", "Invalid element = 5."}}},
      {"SubsetLoss", [&] { shrinking->SubsetLoss(5, ok); }, {{"SubsetLoss", "Invalid element = 5."}}},
      {"RemoveExistingElementFromContext",
       [&] { shrinking->RemoveExistingElementFromContext(-1, ok_mutable, true); },
       {{"RemoveExistingElementFromContext", "Invalid element = -1."}}},
      {"self-contained Gain(n)", [&] { own_growing->Gain(5); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"self-contained growing AssignContext",
       [&] { own_growing->AssignContext(small); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 4 != 5."}}},
      {"MakeShrinkingContext(large)",
       [&] { f.MakeShrinkingContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
  });
  EXPECT_EQ(ok_mutable.size(), 2);
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  EXPECT_EQ(own_shrinking->Loss(9), 0.0);
  // One element over a larger ground set is valued as that element; a set holding v as v's union.
  EXPECT_EQ(f.Evaluate(large_single), f.Evaluate(1));
  EXPECT_EQ(f.EvaluateUnion(1, large_single), f.Evaluate(1));
  EXPECT_EQ(f.Gain(0, ok), 0.0);
  EXPECT_EQ(f.Loss(4, ok), 0.0);
  EXPECT_EQ(f.EvaluateAfterSubtraction(MakeSet(5, {3}), 3), 0.0);
}

// Softness first, then the entries, then f(V); the caller's matrix is never changed.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, ConstructorsRefuseBadArgumentsAndKeepTheCallersMatrix) {
  using T = TypeParam;
  using Matrix = RowMajorSparseMatrix<T>;
  const double inf = std::numeric_limits<double>::infinity();
  const std::string bad_matrix = "Invalid sparse facility location matrix.";
  const std::string softness = "CheckAndAssignSoftnessValue";
  const std::string contract = "ComputeNormalizationConstant";
  auto with_entry = [](int i, int j, T x) {
    RowMajorMatrix<T> dense = RowMajorMatrix<T>::Constant(3, 4, T(1));
    dense(i, j) = x;
    return SparseOf(dense, SparseStorage::kWithFreeRoom);
  };
  const Matrix good = with_entry(0, 0, T(2));
  const Matrix negative = with_entry(2, 3, T(-2));
  auto softness_text = [](const char* shown) {
    return std::string("Invalid argument, must have softness_value (=") + shown + ") > 0.";
  };
  struct Case {
    const char* name;
    Matrix matrix;
    bool skip;
    double s;
    std::vector<testing::Level> chain;
  };
  const std::vector<Case> cases = {
      {"softness 0 before a bad matrix", negative, true, 0.0, {{softness, softness_text("0.000000e+00")}}},
      {"negative softness", good, false, -1.0, {{softness, softness_text("-1.000000e+00")}}},
      {"-inf softness", good, false, -inf, {{softness, softness_text("-inf")}}},
      {"+inf softness", good, false, inf, {{softness, softness_text("inf")}}},
      {"NaN softness", good, false, std::nan(""), {{softness, softness_text("nan")}}},
      {"negative entry",
       negative,
       true,
       1.0,
       {{contract, bad_matrix},
        {"CheckValueThrowWithInfo", "Matrix contains negative value -2 at (row,col)=(2,3)."}}},
      {"+inf entry",
       with_entry(1, 2, std::numeric_limits<T>::infinity()),
       false,
       1.0,
       {{contract, bad_matrix},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(1,2)."}}},
      {"subnormal softness",
       good,
       false,
       std::numeric_limits<double>::denorm_min(),
       {{softness, softness_text("4.940656e-324")}}},
      // A stored NaN is refused by the value check wherever it stands, read as infinite, with or
      // without normalisation.
      {"stored NaN",
       with_entry(0, 1, std::numeric_limits<T>::quiet_NaN()),
       false,
       1.0,
       {{contract, bad_matrix},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(0,1)."}}},
      {"stored NaN, normalisation skipped",
       with_entry(2, 3, std::numeric_limits<T>::quiet_NaN()),
       true,
       1.0,
       {{contract, bad_matrix},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,3)."}}},
      {"no columns", Matrix(3, 0), false, 1.0, {{contract, "Invalid matrix, f(V) = 0 <= 0."}}},
      {"no rows", Matrix(0, 2), false, 1.0, {{contract, "Invalid matrix, f(V) = 0 <= 0."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix handed = c.matrix;
    const T* values = handed.valuePtr();
    const int* counts = handed.innerNonZeroPtr();
    testing::ExpectInvalidArgumentTable(
        {{"by const reference", [&] { SoftSparseFacilityLocationFunction<T>(handed, c.skip, c.s); }, c.chain},
         {"by rvalue", [&] { SoftSparseFacilityLocationFunction<T>(std::move(handed), c.skip, c.s); },
          c.chain}});
    EXPECT_EQ(handed.valuePtr(), values);
    EXPECT_EQ(handed.innerNonZeroPtr(), counts);
    const auto stored = matrixio::testing::StoredEntries(handed);
    const auto want = matrixio::testing::StoredEntries(c.matrix);
    ASSERT_EQ(stored.size(), want.size());
    for (size_t k = 0; k < stored.size(); ++k) {
      // A stored NaN is the same entry as a wanted NaN at the same position.
      const bool same_value = std::get<2>(stored[k]) == std::get<2>(want[k]) ||
                              (std::isnan(std::get<2>(stored[k])) && std::isnan(std::get<2>(want[k])));
      EXPECT_TRUE(std::get<0>(stored[k]) == std::get<0>(want[k]) &&
                  std::get<1>(stored[k]) == std::get<1>(want[k]) && same_value);
    }
  }
  // A subnormal f(V) has the reciprocal +inf: one concept gives s log 2, which with the softness
  // 6e-309 (whose own reciprocal is finite) is 4.15888e-309 (the double function's case).
  if constexpr (std::is_same_v<T, double>) {
    Matrix tiny(1, 1);
    tiny.insert(0, 0) = T(0);
    EXPECT_THROW_SOURCE_MESSAGE(SoftSparseFacilityLocationFunction<T>(tiny, false, 6e-309),
                                std::invalid_argument, contract, "Invalid matrix, f(V) = 4.15888e-309 <= 0.");
  }
  // Without normalisation the empty shapes are accepted.
  EXPECT_EQ(SoftSparseFacilityLocationFunction<T>(Matrix(3, 0), true, 1.0).Evaluate(FixedGroundSet(3)), 0.0);
  // A successful construction from an rvalue copies: the caller keeps its matrix.
  Matrix kept = good;
  const SoftSparseFacilityLocationFunction<T> f(std::move(kept), false, 0.5);
  EXPECT_EQ(matrixio::testing::StoredEntries(kept), matrixio::testing::StoredEntries(good));
  EXPECT_NE(f.SparseMatrix().valuePtr(), kept.valuePtr());
  EXPECT_EQ(f.SoftnessValue(), 0.5);
}

// Every value, gain and loss sums per concept at most the concept's column maximum, in double: double
// column maxima that sum past the largest double are refused, with or without normalisation, since
// f(V) and the gains would be infinite. Float entries cannot make a double sum overflow.
TEST(SoftSparseFacilityLocationFunction, RefusesDoubleColumnMaximaWhoseSumOverflows) {
  RowMajorSparseMatrix<double> huge(2, 3);
  huge.insert(0, 0) = 1e308;
  huge.insert(0, 2) = 1e308;
  huge.insert(1, 1) = 1.0;
  huge.makeCompressed();
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "normalisation skipped" : "normalised");
    RowMajorSparseMatrix<double> handed = huge;
    EXPECT_THROW_SOURCE_MESSAGE(
        SoftSparseFacilityLocationFunction<double>(std::move(handed), skip, 1.0), std::invalid_argument,
        "ComputeNormalizationConstant",
        "Invalid soft sparse facility location matrix, the sum of its column maxima overflows double.");
    EXPECT_EQ(matrixio::testing::StoredEntries(handed), matrixio::testing::StoredEntries(huge));
  }
  // 2^1023 + (2^1023 - 2^971) is the largest double exactly. At softness 1 every exp(-m) is 0 and
  // the one row's shifted sums are 1, so f(V) is the sum of the maxima alone.
  const double a = std::ldexp(1.0, 1023);
  RowMajorSparseMatrix<double> exact(1, 2);
  exact.insert(0, 0) = a;
  exact.insert(0, 1) = a - std::ldexp(1.0, 971);
  exact.makeCompressed();
  EXPECT_EQ(SoftSparseFacilityLocationFunction<double>(exact, true, 1.0).Evaluate(FixedGroundSet(1)),
            std::numeric_limits<double>::max());
  // Two float entries of the largest float: f(V) = 2 FLT_MAX in double.
  const double twice = 2.0 * static_cast<double>(std::numeric_limits<float>::max());
  FloatSparse floats(1, 2);
  floats.insert(0, 0) = std::numeric_limits<float>::max();
  floats.insert(0, 1) = std::numeric_limits<float>::max();
  floats.makeCompressed();
  EXPECT_EQ(SoftSparseFacilityLocationFunction<float>(floats, true, 1.0).Evaluate(FixedGroundSet(1)), twice);
  EXPECT_EQ(SoftSparseFacilityLocationFunction<float>(floats, false, 1.0).NormalizationConstant(),
            1.0 / twice);
}

// The softness scales every concept's log-sum-exp term: f(V) = sum over j of (m_j + s log Z_j), with
// Z_j = exp(-m_j/s) + sum over i of exp((M(i,j) - m_j)/s) between 1 and n + 1. A softness that makes
// f(V) overflow, though the matrix is fine, is refused naming the softness, by the dense and the
// sparse form alike; one whose f(V) stays finite is kept.
TYPED_TEST(SoftSparseFacilityLocationFunctionTest, RefusesASoftnessWhoseGroundSetValueOverflows) {
  using T = TypeParam;
  using Dense = RowMajorMatrix<T>;
  const std::string contract = "ComputeNormalizationConstant";
  struct Case {
    const char* name;
    Dense matrix;
    double s;
    const char* shown;
  };
  // Ones, 3 x 2: every Z_j is 3 + exp(-1/s), so f(V) is about 2 s log 4 = 2.77e308 at s = 1e308.
  // Zeros, 1 x 1000: every Z_j is 2, so f(V) = 1000 s log 2 = 6.9e308 at s = 1e306.
  const std::vector<Case> cases = {
      {"ones, softness 1e308", Dense::Constant(3, 2, T(1)), 1e308, "1.000000e+308"},
      {"ones, the largest softness", Dense::Constant(3, 2, T(1)), std::numeric_limits<double>::max(),
       "1.797693e+308"},
      {"zeros over 1000 concepts, softness 1e306", Dense::Zero(1, 1000), 1e306, "1.000000e+306"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<testing::Level> chain = {
        {contract, std::string("Invalid softness_value (=") + c.shown + "), f(V) overflows double."}};
    testing::ExpectInvalidArgumentTable(
        {{"dense", [&] { SoftFacilityLocationFunction<T>(c.matrix, false, c.s); }, chain},
         {"sparse",
          [&] {
            SoftSparseFacilityLocationFunction<T>(SparseOf(c.matrix, SparseStorage::kCompressed), false, c.s);
          },
          chain}});
  }
  // One zero: f(V) = s log 2 = 6.93e307 at s = 1e308, finite, and its reciprocal is the constant.
  const double want = 1.0 / (1e308 * std::log(2.0));
  const Dense zero = Dense::Zero(1, 1);
  ExpectRelativelyClose<T>(SoftFacilityLocationFunction<T>(zero, false, 1e308).NormalizationConstant() / want,
                           1.0);
  ExpectRelativelyClose<T>(
      SoftSparseFacilityLocationFunction<T>(SparseOf(zero, SparseStorage::kCompressed), false, 1e308)
              .NormalizationConstant() /
          want,
      1.0);
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, CopiesClonesAndFiles) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(4, 3, 5u, 0.5, {2});
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kWithFreeRoom), false, 0.7);
  const std::unique_ptr<SoftFacilityLocationFunctionAbstract> clone(
      static_cast<const SoftFacilityLocationFunctionAbstract&>(f).clone());
  SoftSparseFacilityLocationFunction<T> assigned(SparseOf(dense, SparseStorage::kCompressed), true, 3.0);
  assigned = f;
  for (unsigned mask = 0; mask < 16; ++mask) {
    EXPECT_EQ(clone->Evaluate(SetOfMask(4, mask)), f.Evaluate(SetOfMask(4, mask)));
    EXPECT_EQ(assigned.Evaluate(SetOfMask(4, mask)), f.Evaluate(SetOfMask(4, mask)));
  }
  EXPECT_EQ(clone->Description(), "Soft Sparse FL, |V|=4, #landmarks=3 submodular set function");
  EXPECT_EQ(clone->NumberOfConcepts(), 3);
  EXPECT_TRUE(clone->IsMonotoneNonDecreasing());
  EXPECT_TRUE(clone->IsNormalized());

  matrixio::testing::ScratchDir dir;
  f.WriteDataMatrixToFile(dir.File("m.csv"));
  EXPECT_EQ(
      matrixio::testing::StoredEntries(matrixio::ReadSparseMatrixFromCSVFile<T>(dir.File("m.csv"), false)),
      matrixio::testing::StoredEntries(SparseOf(dense, SparseStorage::kCompressed)));
  const std::string npy = dir.File("m.npy");
  EXPECT_THROW_SOURCE_MESSAGE(
      f.WriteDataMatrixToFile(npy), std::runtime_error, "WriteSparseMatrixToFile",
      "Current version can not write sparse matrices to anything but .csv files, but given file name '" +
          npy + "'.");
}

TYPED_TEST(SoftSparseFacilityLocationFunctionTest, IsSubmodularAndItsCurvatureMatchesBruteForce) {
  using T = TypeParam;
  const int n = 6;
  const double s = 0.4;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, 4, 8u, 0.5, {2});
  const SoftSparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kStoredZeros), false, s);
  std::string report;
  EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, &report)) << report;
  for (unsigned mask = 1; mask < (1u << n); mask += 5) {
    SCOPED_TRACE(mask);
    long double smallest = std::numeric_limits<long double>::max();
    for (int j = 0; j < n; ++j) {
      if (!((mask >> j) & 1u)) continue;
      const long double ratio =
          (SoftValue(dense, s, mask) - SoftValue(dense, s, mask & ~(1u << j))) / SoftValue(dense, s, 1u << j);
      smallest = std::min(smallest, ratio);
    }
    EXPECT_NEAR(f.Curvature(SetOfMask(n, mask), nullptr), static_cast<double>(1.0L - smallest), 1e-5);
  }
}

}  // namespace
}  // namespace tarnella
