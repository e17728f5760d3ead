/*
 * Checks the binomial helpers, both exact and saturated, and the RMSE helper. Expected binomials
 * come from a 128-bit table built by addition and clipped to 64 bits, and literal values then pin
 * the cases around the 64-bit limit. In the binomial tests a result of 2^64 - 1 stands for a value
 * too big to represent, while choosing more than n or summing an empty range gives 0.
 */
#include "utils/mathFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/source_message.h"

namespace tarnella {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr int kRows = 120;  // C(120, 60) ~ 9.7e34 still fits in 128 bits

// Pascal's triangle in 128-bit integers: only additions, so independent of the multiplicative
// formula under test.
std::vector<std::vector<unsigned __int128>> PascalTriangle() {
  std::vector<std::vector<unsigned __int128>> rows(kRows + 1);
  for (int n = 0; n <= kRows; ++n) {
    // Filling the row with ones sets both edges, so the inner loop covers only 0 < k < n and never
    // reads past the shorter row above. Row 3, 1 3 3 1, gives row 4 as 1 4 6 4 1.
    rows[n].assign(n + 1, 1);
    for (int k = 1; k < n; ++k) rows[n][k] = rows[n - 1][k - 1] + rows[n - 1][k];
  }
  return rows;
}

// The comparison happens in 128 bits, before the cast. Casting first would drop the high bits, and
// 2^64 + 5 would come out as 5.
uint64_t Saturated(unsigned __int128 v) { return v > kMax ? kMax : static_cast<uint64_t>(v); }

TEST(BinomialCoefficient, SmallCases) {
  struct Case {
    uint32_t n, k;
    uint64_t want;
  };
  for (const Case& c : {Case{5, 7, 0}, Case{5, 0, 1}, Case{5, 5, 1}, Case{5, 4, 5}, Case{10, 3, 120},
                        Case{52, 5, 2598960}, Case{0, 0, 1}, Case{0, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.n) + " choose " + std::to_string(c.k));
    EXPECT_EQ(BinomialCoefficient(c.n, c.k), c.want);
  }
}

TEST(BinomialCoefficient, MatchesPascalsTriangleAndSaturates) {
  const auto rows = PascalTriangle();
  int saturated = 0;
  for (uint32_t n = 0; n <= kRows; ++n) {
    // Going to n + 1 adds one choice larger than the set in each row; the table has no entry
    // there, so the expected value is set to 0 without a lookup.
    for (uint32_t k = 0; k <= n + 1; ++k) {
      const uint64_t want = k > n ? 0 : Saturated(rows[n][k]);
      if (want == kMax) ++saturated;
      ASSERT_EQ(BinomialCoefficient(n, k), want) << n << " choose " << k;
    }
  }
  // Proves that the table reaches the saturating region; with too few rows the loop would pass on
  // exact values alone.
  EXPECT_GT(saturated, 0);
  // The cases a 64-bit product wraps on: (63, 31) and (66, 33) fit and are exact now.
  EXPECT_EQ(BinomialCoefficient(62, 31), 465428353255261088ull);
  EXPECT_EQ(BinomialCoefficient(63, 31), 916312070471295267ull);
  EXPECT_EQ(BinomialCoefficient(66, 33), 7219428434016265740ull);
  EXPECT_EQ(BinomialCoefficient(67, 33), 14226520737620288370ull);  // the last row-67 value that fits
  EXPECT_EQ(BinomialCoefficient(68, 34), kMax);                     // 28453041475240576740 > 2^64 - 1
}

TEST(BinomialCoefficient, LargestGroundSets) {
  const uint32_t n = std::numeric_limits<uint32_t>::max();
  // Widened before multiplying, since n * (n - 1) would wrap in 32 bits. In 64 bits the product is
  // 2^64 - 3 * 2^32 + 2, which just fits.
  const uint64_t n64 = n;
  EXPECT_EQ(BinomialCoefficient(n, 1), n64);
  EXPECT_EQ(BinomialCoefficient(n, n - 1), n64);
  EXPECT_EQ(BinomialCoefficient(n, n), 1u);
  EXPECT_EQ(BinomialCoefficient(n, 2), n64 * (n64 - 1) / 2);
  // n(n-1)(n-2)/6 ~ 1.3e28 does not fit.
  EXPECT_EQ(BinomialCoefficient(n, 3), kMax);
  EXPECT_EQ(BinomialCoefficient(n, n / 2), kMax);
}

TEST(SumOfBinomialCoefficients, ClipsTheRangeToZeroAndN) {
  struct Case {
    int n, lower, upper;
    uint64_t want;
  };
  // For n = 4, [-3, 2] clips to 1 + 4 + 6 = 11 and [3, 9] to 4 + 1 = 5. A range above n, a
  // reversed range and a negative n all sum to 0.
  for (const Case& c : {Case{4, -3, 2, 11}, Case{4, 3, 9, 5}, Case{4, 5, 9, 0}, Case{4, 0, 4, 16},
                        Case{-1, 0, 3, 0}, Case{4, 2, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.n) + " [" + std::to_string(c.lower) + ", " + std::to_string(c.upper) + "]");
    EXPECT_EQ(SumOfBinomialCoefficients(c.n, c.lower, c.upper), c.want);
  }
}

TEST(SumOfBinomialCoefficients, SaturatesWhenTheSumDoesNotFit) {
  // The whole row n sums to 2^n.
  EXPECT_EQ(SumOfBinomialCoefficients(63, 0, 63), uint64_t{1} << 63);
  EXPECT_EQ(SumOfBinomialCoefficients(64, 0, 64), kMax);
  // Row 64 without its two ends sums to 2^64 - 2, which fits exactly.
  EXPECT_EQ(SumOfBinomialCoefficients(64, 1, 63), kMax - 1);
  // Each term fits but the sum does not: C(67, 33) + C(67, 34) = C(68, 34) > 2^64 - 1.
  EXPECT_EQ(SumOfBinomialCoefficients(67, 33, 34), kMax);
  EXPECT_EQ(SumOfBinomialCoefficients(100, 0, 100), kMax);
}

TEST(ComputeTwoVectorDifferenceRMSE, RootOfTheMeanSquaredDifference) {
  EXPECT_DOUBLE_EQ(ComputeTwoVectorDifferenceRMSE({1, 2, 3}, {1, 2, 5}), std::sqrt(4.0 / 3.0));
  EXPECT_DOUBLE_EQ(ComputeTwoVectorDifferenceRMSE({3, -1}, {0, 3}), std::sqrt((9.0 + 16.0) / 2.0));
  // Two empty vectors have equal lengths and give 0, not the NaN of 0 / 0.
  EXPECT_EQ(ComputeTwoVectorDifferenceRMSE({}, {}), 0.0);
  EXPECT_THROW_SOURCE_MESSAGE(ComputeTwoVectorDifferenceRMSE({1, 2, 3}, {1, 2, 3, 4}), std::invalid_argument,
                              "ComputeTwoVectorDifferenceRMSE",
                              "Invalid argument, vector lengths (3 and 4) msut be the same.");
}

}  // namespace
}  // namespace tarnella
