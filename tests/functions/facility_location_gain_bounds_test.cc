// The cheap tier of the facility-location gains: at every vector version this machine runs, the
// bounds a growing context gives must hold the exact gain DisjointGain returns, on rows built to make
// the two sums round apart, and only contexts that offer bounds give any.
#include "functions/facility_location_gain_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/FacilityLocationMatrixSummary.h"
#include "functions/ModularFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "support/vector_levels.h"
#include "utils/vector_dispatch.h"

namespace tarnella {
namespace {

using facility_location_internal::BoundExactRiseSum;
using facility_location_internal::FastRiseSum;

using tarnella::testing::LevelsOfThisMachine;
using tarnella::testing::VectorLevelCap;

enum class Rows { kUniform, kAbsorbing, kWideRange, kFewDistinct };

// Absorbing rows start each of the exact sum's four lanes with a value 2^24 times the rest, so that
// its lanes lose the small rises that a sum with other accumulators keeps: the largest distance the
// bound must cover.
RowMajorMatrix<float> RandomMatrixOf(std::mt19937& rng, Rows rows, int n, int m) {
  RowMajorMatrix<float> matrix(n, m);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30), few(0, 3);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      float x = uniform(rng);
      if (rows == Rows::kAbsorbing) x = j < 4 ? 0x1p24f : 1.0f + 0x1p-10f * uniform(rng);
      if (rows == Rows::kWideRange) x = std::ldexp(1.0f + x, exponent(rng));
      if (rows == Rows::kFewDistinct) x = 0.25f * static_cast<float>(few(rng));
      matrix(i, j) = x;
    }
  }
  return matrix;
}

TEST(FacilityLocationGainBounds, HoldTheExactGainAtEveryVectorLevel) {
  std::mt19937 rng(38);
  const char* const kNames[] = {"uniform", "absorbing", "wide range", "few distinct"};
  const int kWidths[] = {1, 3, 5, 15, 16, 17, 33, 64, 65, 127, 200, 1000, 4099};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (int trial = 0; trial < 4 * 13; ++trial) {
      const Rows rows = static_cast<Rows>(trial % 4);
      const int m = kWidths[trial % 13];
      const int n = 12;
      SCOPED_TRACE(std::string(kNames[trial % 4]) + ", m " + std::to_string(m) + ", vector level " +
                   std::to_string(static_cast<int>(level)));
      const FacilityLocationFunction<float> f(RandomMatrixOf(rng, rows, n, m), trial % 2 == 0);
      // Contexts at the empty set and at growing sets, so that ever more rises are zero.
      UnorderedHashSet set(n);
      auto context = f.MakeGrowingContextExternal(set);
      ASSERT_TRUE(context->OffersDisjointGainBounds());
      for (int added = 0; added < n / 2; ++added) {
        for (int v = added; v < n; ++v) {
          double lower = 0, upper = 0;
          ASSERT_TRUE(context->DisjointGainBounds(v, set, &lower, &upper));
          const double gain = context->DisjointGain(v, set);
          EXPECT_LE(lower, gain) << "element " << v;
          EXPECT_LE(gain, upper) << "element " << v;
        }
        context->AddNewElementToContext(added, set, true);
      }
    }
  }
}

// A function given the summary of the pass that wrote its matrix takes its first round of bounds, at
// maxima of zero, from the rises that pass summed, and reads the rows again once a maximum rises; the
// bounds hold the exact gain throughout. A zero row leaves every maximum zero.
TEST(FacilityLocationGainBounds, HoldTheExactGainWithTheFirstRisesOfTheMatrixsPass) {
  std::mt19937 rng(39);
  const char* const kNames[] = {"uniform", "absorbing", "wide range", "few distinct"};
  const int kWidths[] = {1, 17, 65, 1000};
  const int n = 12;
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (int trial = 0; trial < 4 * 4; ++trial) {
      const int m = kWidths[trial % 4];
      SCOPED_TRACE(std::string(kNames[trial / 4]) + ", m " + std::to_string(m) + ", vector level " +
                   std::to_string(static_cast<int>(level)));
      RowMajorMatrix<float> matrix = RandomMatrixOf(rng, static_cast<Rows>(trial / 4), n, m);
      matrix.row(5).setZero();
      // Two row tiles, each in two column blocks in column order, as a product's pass folds them.
      FacilityLocationMatrixSummary<float> summary;
      summary.Start(n, m);
      for (const auto& [r0, r1] : {std::pair<int, int>{0, 7}, std::pair<int, int>{7, n}}) {
        summary.FoldBlock(matrix.data(), m, r0, r1, 0, m / 3);
        summary.FoldBlock(matrix.data(), m, r0, r1, m / 3, m);
      }
      ASSERT_TRUE(summary.Describes(n, m));
      const FacilityLocationFunction<float> f(std::move(matrix), trial % 2 == 0, summary);
      UnorderedHashSet set(n);
      auto context = f.MakeGrowingContextExternal(set);
      const auto expect_bounds_hold = [&](bool from_summary) {
        for (int v = 0; v < n; ++v) {
          if (set.contains(v)) continue;
          SCOPED_TRACE("element " + std::to_string(v) + ", |S| " + std::to_string(set.size()));
          double lower = 0, upper = 0;
          ASSERT_TRUE(context->DisjointGainBounds(v, set, &lower, &upper));
          const double gain = context->DisjointGain(v, set);
          EXPECT_LE(lower, gain);
          EXPECT_LE(gain, upper);
          if (from_summary) {
            double low = 0, high = 0;
            ASSERT_TRUE(BoundExactRiseSum(summary.RisesAboveZero(v), 8, &low, &high));
            EXPECT_EQ(lower, low * f.NormalizationConstant());
            EXPECT_EQ(upper, high * f.NormalizationConstant());
          }
        }
      };
      expect_bounds_hold(true);
      context->AddNewElementToContext(5, set, true);
      expect_bounds_hold(true);
      for (const int added : {0, 9, 3}) {
        context->AddNewElementToContext(added, set, true);
        expect_bounds_hold(false);
      }
    }
  }
}

TEST(FacilityLocationGainBounds, SumTheRisesOfEveryVersionWithinTheBound) {
  // Rises 1, 2, ..., m (exact in float and in any order up to 2^24), against zero maxima; one NaN
  // entry rises by 0 in every version.
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (const int m : {0, 1, 7, 16, 63, 64, 100, 1000}) {
      SCOPED_TRACE("m " + std::to_string(m) + ", vector level " + std::to_string(static_cast<int>(level)));
      std::vector<float> row(m), maxima(m, 0.0f);
      for (int j = 0; j < m; ++j) row[j] = static_cast<float>(j + 1);
      if (m > 2) row[2] = std::numeric_limits<float>::quiet_NaN();
      const FastRiseSum fast = facility_location_internal::SumRisesFast(row.data(), maxima.data(), m);
      const double want = 0.5 * m * (m + 1) - (m > 2 ? 3 : 0);
      EXPECT_EQ(static_cast<double>(fast.sum), want);
      EXPECT_EQ(fast.nonzero, m > 2 ? m - 1 : m);
    }
  }
}

TEST(FacilityLocationGainBounds, WidenByTheCountOfNonZeroRises) {
  // c = 1: the error allowance is c (N + extra + 1) 2^-22.
  struct Case {
    float sum;
    int64_t nonzero, extra;
    bool bounded;
    double lower, upper;
  };
  for (const Case& c :
       {Case{1.0f, 0, 8, true, 1 - 9 * 0x1p-22, 1 + 9 * 0x1p-22}, Case{0.0f, 0, 8, true, 0.0, 0.0},
        Case{1024.0f, 100, 3, true, 1024 - 104 * 0x1p-12, 1024 + 104 * 0x1p-12},
        Case{1.0f, 65536 - 8, 8, true, 1 - 65537 * 0x1p-22, 1 + 65537 * 0x1p-22},
        Case{1.0f, 65536 - 7, 8, false, 0, 0}, Case{0x1p101f, 10, 8, false, 0, 0},
        Case{std::numeric_limits<float>::infinity(), 10, 8, false, 0, 0},
        Case{std::numeric_limits<float>::quiet_NaN(), 10, 8, false, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.sum) + ", " + std::to_string(c.nonzero));
    FastRiseSum fast;
    fast.sum = c.sum;
    fast.nonzero = c.nonzero;
    double lower = -1, upper = -1;
    EXPECT_EQ(BoundExactRiseSum(fast, c.extra, &lower, &upper), c.bounded);
    if (c.bounded) {
      EXPECT_EQ(lower, c.lower);
      EXPECT_EQ(upper, c.upper);
    }
  }
}

TEST(FacilityLocationGainBounds, AreOfferedForFloatMatricesOnly) {
  RowMajorMatrix<double> matrix(2, 2);
  matrix << 1, 2, 3, 4;
  const FacilityLocationFunction<double> dense(matrix, false);
  const ModularFunction<double> modular(std::vector<double>{1, 2}, true);
  const UnorderedHashSet none(2);
  for (const SetFunction* f :
       {static_cast<const SetFunction*>(&dense), static_cast<const SetFunction*>(&modular)}) {
    SCOPED_TRACE(f->Description());
    auto context = f->MakeGrowingContextExternal(none);
    EXPECT_FALSE(context->OffersDisjointGainBounds());
    double lower = -1, upper = -1;
    EXPECT_FALSE(context->DisjointGainBounds(0, none, &lower, &upper));
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, -1);
  }
}

// A float sum of rises in concept order, the longest chain, lies within the spread of their real sum
// (worked out in long double, exact to far below the spread), the spread taken from either sum; rows
// whose first rise absorbs the rest round the most. Sums past 2^100 and chains past 2^16 give none.
TEST(FacilityLocationGainBounds, RiseSumSpreadHoldsTheRealSumEitherWay) {
  using facility_location_internal::RiseSumSpread;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (const int m : {1, 7, 100, 5000}) {
    for (const float first : {0.0f, 1.0f, 0x1p24f}) {
      SCOPED_TRACE(std::to_string(m) + " rises after " + std::to_string(first));
      float sum = first;
      long double real = first;
      for (int j = 0; j < m; ++j) {
        const float rise = uniform(rng);
        sum += rise;
        real += rise;
      }
      const int64_t depth = m + 1;
      double from_float = 0.0;
      double from_real = 0.0;
      ASSERT_TRUE(RiseSumSpread(static_cast<double>(sum), depth, &from_float));
      ASSERT_TRUE(RiseSumSpread(static_cast<double>(real) * (1.0 + 0x1p-40), depth, &from_real));
      const long double apart = std::fabs(static_cast<long double>(sum) - real);
      EXPECT_LE(apart, from_float);
      EXPECT_LE(apart, from_real);
    }
  }
  double spread = -1.0;
  EXPECT_FALSE(RiseSumSpread(0x1p101, 3, &spread));
  EXPECT_FALSE(RiseSumSpread(1.0, (int64_t{1} << 16) + 1, &spread));
  EXPECT_FALSE(RiseSumSpread(std::numeric_limits<double>::quiet_NaN(), 3, &spread));
  EXPECT_EQ(spread, -1.0);
  EXPECT_TRUE(RiseSumSpread(0.0, 0, &spread));
  EXPECT_EQ(spread, 0.0);
}

}  // namespace
}  // namespace tarnella
