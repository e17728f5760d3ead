/*
 * Checks random subsets drawn with a probability per element, with a fixed size, and with a size
 * drawn from a range. Scripted draw functions make the first kind exact. The samplers that take an
 * engine are run many times from a fixed seed, and their outcome counts must lie within five
 * standard deviations of the uniform expectation. Most tests use a base of five elements in a
 * ground set of twelve, so a mix-up of the two sizes shows.
 */
#include "sets/RandomSubsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;
using testing::Iota;

// {1, 3, 5, 7, 9} over 12 elements: a base that is neither the ground set nor contiguous.
UnorderedHashSet OddBase() {
  UnorderedHashSet base(12, false);
  for (int e : {1, 3, 5, 7, 9}) base.insert(e);
  return base;
}

TEST(RandomSubset, KeepsAnElementWhenPIsAboveItsDraw) {
  // One draw per base element; at() throws if the code asks for a sixth.
  const std::vector<double> draws = {0.1, 0.6, 0.3, 0.9, 0.5};
  size_t next = 0;
  const std::function<double()> draw = [&] { return draws.at(next++); };
  // Base {0..4} walks in ascending order, so element i meets draw i; 0.5 > 0.5 is false.
  const UnorderedHashSet subset = RandomSubset(FixedGroundSet(5), draw, 0.5);
  // Only the draws 0.1 (element 0) and 0.3 (element 2) lie below 0.5.
  EXPECT_EQ(Elements(subset), (std::vector<int>{0, 2}));
  EXPECT_EQ(subset.GroundSetSize(), 5);
  EXPECT_EQ(next, 5u);
}

TEST(RandomSubset, ZeroOneAndNaNDrawNothing) {
  int calls = 0;
  // Counts its calls through the comma operator and returns 0.0, which would keep an element at
  // any positive probability.
  const std::function<double()> draw = [&] { return ++calls, 0.0; };
  const UnorderedHashSet base = OddBase();
  EXPECT_TRUE(Elements(RandomSubset(base, draw, 0.0)).empty());
  EXPECT_EQ(Elements(RandomSubset(base, draw, 1.0)), Elements(base));
  EXPECT_EQ(RandomSubset(base, draw, 1.0).GroundSetSize(), 12);
  // NaN is not refused as out of range; it gives the empty set, as 0 does.
  EXPECT_TRUE(Elements(RandomSubset(base, draw, std::numeric_limits<double>::quiet_NaN())).empty());
  EXPECT_EQ(calls, 0);
  // At 0.5 a draw is needed, so calling the empty function throws; the probabilities above never
  // reach that call.
  EXPECT_THROW(RandomSubset(base, std::function<double()>(), 0.5), std::bad_function_call);
}

TEST(RandomSubset, RefusesProbabilitiesOutsideZeroOne) {
  const std::function<double()> draw = [] { return 0.0; };
  EXPECT_THROW_SOURCE_MESSAGE(RandomSubset(OddBase(), draw, 1.5), std::invalid_argument, "RandomSubset",
                              "Invalid probability argument = 1.500000.");
  EXPECT_THROW_SOURCE_MESSAGE(RandomSubset(OddBase(), draw, -0.1), std::invalid_argument, "RandomSubset",
                              "Invalid probability argument = -0.100000.");
}

using Sampler = UnorderedHashSet (*)(const Set&, int, std::mt19937&);

// The name serves both as the trace and as the function expected in the error message.
struct NamedSampler {
  const char* name;
  Sampler sample;
};

const NamedSampler kSamplers[] = {{"RandomSubsetOfSizeSubsetSize", RandomSubsetOfSizeSubsetSize},
                                  {"RandomSubsetOfSize", RandomSubsetOfSize}};

TEST(RandomSubsetOfSize, BothSamplersEdgeCases) {
  const UnorderedHashSet base = OddBase();
  for (const NamedSampler& s : kSamplers) {
    SCOPED_TRACE(s.name);
    std::mt19937 rng(1);
    // A copy of the engine's state. Comparing engines compares states, so even one number drawn
    // would show.
    const std::mt19937 start = rng;
    EXPECT_TRUE(Elements(s.sample(base, 0, rng)).empty());
    // Size 5 is the whole base, and 9 is more than it has: both give the base back and are not
    // refused.
    EXPECT_EQ(Elements(s.sample(base, 5, rng)), Elements(base));
    EXPECT_EQ(Elements(s.sample(base, 9, rng)), Elements(base));
    EXPECT_EQ(s.sample(base, 9, rng).GroundSetSize(), 12);
    EXPECT_EQ(rng, start);  // none of these draws
    EXPECT_THROW_SOURCE_MESSAGE(s.sample(base, -1, rng), std::invalid_argument, s.name,
                                "Invalid subset size = -1.");
    // An empty base over an empty ground set.
    EXPECT_TRUE(Elements(s.sample(FixedGroundSet(0), 3, rng)).empty());
  }
}

// Every 2-subset of the five base elements comes with probability 1/10, for either sampler,
// and one seed always gives the same subset in the same table order.
TEST(RandomSubsetOfSize, BothSamplersAreUniformOverSubsetsAndReproducible) {
  const UnorderedHashSet base = OddBase();
  for (const NamedSampler& s : kSamplers) {
    SCOPED_TRACE(s.name);
    std::mt19937 rng(777);
    std::map<std::vector<int>, int> counts;
    constexpr int kDraws = 20000;
    for (int draw = 0; draw < kDraws; ++draw) {
      const UnorderedHashSet subset = s.sample(base, 2, rng);
      ASSERT_EQ(subset.size(), 2);
      ASSERT_TRUE(IsSubset(subset, base));
      ++counts[Elements(subset)];
    }
    // Five elements have 5 * 4 / 2 = 10 pairs. A pair that never came up would be absent from the
    // map, and the loop over the counts would not notice it.
    ASSERT_EQ(counts.size(), 10u);
    // Expected 2000 each; the standard deviation is sqrt(20000 * 0.1 * 0.9) = 42.4, so +-5 sigma.
    for (const auto& [subset, count] : counts) EXPECT_NEAR(count, 2000, 212);

    std::mt19937 a(31), b(31);
    // SetToVector is used here instead of Elements because the table order itself must repeat, not
    // only the contents.
    EXPECT_EQ(SetToVector(s.sample(base, 3, a)), SetToVector(s.sample(base, 3, b)));
  }
}

TEST(RandomSubsetOfSizeRange, DrawsSizesUniformlyFromTheRange) {
  const UnorderedHashSet base = OddBase();
  std::mt19937 rng(5);
  std::map<int, int> sizes;
  for (int draw = 0; draw < 6000; ++draw) {
    const UnorderedHashSet subset = RandomSubsetOfSizeRange(base, 1, 3, rng);
    ASSERT_TRUE(IsSubset(subset, base));
    ++sizes[subset.size()];
  }
  // Sizes 1, 2 and 3 must all have occurred, and no other; the tolerance check sees only sizes
  // that did.
  ASSERT_EQ(sizes.size(), 3u);
  // Expected 2000 each; standard deviation sqrt(6000 * (1/3) * (2/3)) = 36.5, so +-5 sigma.
  for (const auto& [size, count] : sizes) EXPECT_NEAR(count, 2000, 183) << size;

  // Equal bounds leave a single possible size.
  for (int draw = 0; draw < 50; ++draw) EXPECT_EQ(RandomSubsetOfSizeRange(base, 2, 2, rng).size(), 2);
  // A maximum between |base| and n is accepted; the sizes from |base| up give base itself.
  for (int draw = 0; draw < 50; ++draw)
    EXPECT_EQ(Elements(RandomSubsetOfSizeRange(base, 5, 12, rng)), Elements(base));
}

TEST(RandomSubsetOfSizeRange, RefusesABadRange) {
  std::mt19937 rng(5);
  const char* const kFunction = "RandomSubsetOfSizeRange";
  // Each case breaks just one link of the chain: 3 <= 2, then 0 <= -1, then 13 <= 12. The last
  // shows that the upper bound is the ground set size 12 and not the base size 5.
  const struct {
    int min_size, max_size;
    const char* text;
  } cases[] = {
      {3, 2, "Invalid subset size range, must have 0 <= min_size <= max_size <= |V|, or 0 <= 3 <= 2 <= 12."},
      {-1, 2,
       "Invalid subset size range, must have 0 <= min_size <= max_size <= |V|, or 0 <= -1 <= 2 <= 12."},
      {0, 13,
       "Invalid subset size range, must have 0 <= min_size <= max_size <= |V|, or 0 <= 0 <= 13 <= 12."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(RandomSubsetOfSizeRange(OddBase(), c.min_size, c.max_size, rng),
                                std::invalid_argument, kFunction, c.text);
  }
}

}  // namespace
}  // namespace tarnella
