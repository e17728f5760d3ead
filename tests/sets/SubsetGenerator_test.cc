#include "sets/SubsetGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <vector>

#include "sets/RealBitSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;

template <class SetType>
std::vector<std::vector<int>> Enumerate(const SubsetGenerator<SetType>& generator) {
  std::vector<std::vector<int>> subsets;
  for (auto it = generator.begin(); it != generator.end(); ++it) {
    subsets.push_back(Elements(*it));
    if (subsets.size() > 100000) break;  // a runaway enumeration fails below instead of hanging
  }
  return subsets;
}

// The expected order, worked out independently: subsets of base positions as bit masks, by size,
// then by the mask's value (comparing masks by value is comparing highest positions first, which
// is colexicographic order).
std::vector<std::vector<int>> BruteForceOrder(const std::vector<int>& base, int min_size, int max_size) {
  const int m = static_cast<int>(base.size());
  std::vector<unsigned> masks;
  for (unsigned mask = 0; mask < (1u << m); ++mask) {
    const int size = static_cast<int>(std::bitset<32>(mask).count());
    if (size >= min_size && size <= max_size) masks.push_back(mask);
  }
  std::stable_sort(masks.begin(), masks.end(), [](unsigned a, unsigned b) {
    return std::bitset<32>(a).count() < std::bitset<32>(b).count();
  });
  std::vector<std::vector<int>> subsets;
  for (unsigned mask : masks) {
    std::vector<int> subset;
    for (int p = 0; p < m; ++p)
      if (mask & (1u << p)) subset.push_back(base[p]);
    std::sort(subset.begin(), subset.end());
    subsets.push_back(subset);
  }
  return subsets;
}

template <class SetType>
class SubsetGeneratorTest : public ::testing::Test {};
using SetTypes = ::testing::Types<RealBitSet, UnorderedHashSet>;
TYPED_TEST_SUITE(SubsetGeneratorTest, SetTypes);

TYPED_TEST(SubsetGeneratorTest, PairsOfFourComeInColexicographicOrder) {
  const SubsetGenerator<TypeParam> generator(4, 2, 2);
  const std::vector<std::vector<int>> want = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  auto it = generator.begin();
  for (const std::vector<int>& subset : want) {
    ASSERT_TRUE(it != generator.end());
    EXPECT_EQ(Elements(*it), subset);
    EXPECT_EQ(it->GroundSetSize(), 4);
    ++it;
  }
  EXPECT_TRUE(it == generator.end());
  EXPECT_EQ(generator.NumberOfSubsets(), 6u);
}

TYPED_TEST(SubsetGeneratorTest, MatchesBruteForceForEverySizeRange) {
  // A base of scattered elements, visited in the order the set walks them.
  TypeParam S(20, false);
  for (int e : {3, 17, 4, 11, 0, 19, 8}) S.insert(e);
  std::vector<int> base;
  for (auto it = S.begin(); it != S.end(); ++it) base.push_back(*it);
  for (int m = 0; m <= 7; ++m) {
    const std::vector<int> prefix(base.begin(), base.begin() + m);
    TypeParam subset_base(20, false);
    for (int e : prefix) subset_base.insert(e);
    // The generator walks its set's order; rebuild the brute force from that order.
    std::vector<int> walk;
    for (auto it = subset_base.begin(); it != subset_base.end(); ++it) walk.push_back(*it);
    for (int lo = -1; lo <= m + 1; ++lo) {
      for (int hi = lo - 1; hi <= m + 2; ++hi) {
        SCOPED_TRACE("m=" + std::to_string(m) + " sizes [" + std::to_string(lo) + "," + std::to_string(hi) +
                     "]");
        const SubsetGenerator<TypeParam> generator(subset_base, lo, hi);
        const std::vector<std::vector<int>> want = BruteForceOrder(walk, std::max(lo, 0), std::min(hi, m));
        EXPECT_EQ(Enumerate(generator), want);
        EXPECT_EQ(generator.NumberOfSubsets(), want.size());
      }
    }
  }
  // The whole power set of {0..5} through the size constructor: 64 subsets.
  const SubsetGenerator<TypeParam> all(6);
  EXPECT_EQ(Enumerate(all), BruteForceOrder({0, 1, 2, 3, 4, 5}, 0, 6));
  EXPECT_EQ(all.NumberOfSubsets(), 64u);
}

TYPED_TEST(SubsetGeneratorTest, EmptyRangesAndEmptyBases) {
  const SubsetGenerator<TypeParam> none(5, 3, 2);
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_EQ(none.NumberOfSubsets(), 0u);
  // A maximum above n is cut to n, leaving nothing when the minimum is larger still.
  const SubsetGenerator<TypeParam> above(3, 4, 9);
  EXPECT_TRUE(above.begin() == above.end());

  const SubsetGenerator<TypeParam> empty_base(0, 0, 0);
  EXPECT_EQ(Enumerate(empty_base), (std::vector<std::vector<int>>{{}}));
  EXPECT_EQ(empty_base.NumberOfSubsets(), 1u);

  // Sizes [0, 1] over three base elements.
  TypeParam S(9, false);
  for (int e : {2, 5, 7}) S.insert(e);
  const SubsetGenerator<TypeParam> small(S, 0, 1);
  std::vector<std::vector<int>> want = {{}};
  for (auto it = S.begin(); it != S.end(); ++it) want.push_back({*it});
  EXPECT_EQ(Enumerate(small), want);
}

TYPED_TEST(SubsetGeneratorTest, FirstOfSizeMarksTheFirstSubsetOfEachSize) {
  const SubsetGenerator<TypeParam> generator(3, 1, 2);
  std::vector<bool> flags;
  auto it = generator.begin();
  for (; it != generator.end(); ++it) flags.push_back(it.IsFirstOfSize());
  // {0} {1} {2} | {0,1} {0,2} {1,2}
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true, false, false}));
  EXPECT_TRUE(it.IsFirstOfSize());  // the increment that reaches the end
}

TYPED_TEST(SubsetGeneratorTest, IteratorsAreIndependentCopies) {
  const SubsetGenerator<TypeParam> generator(4, 2, 2);
  auto it = generator.begin();
  auto copy = it;
  ++it;
  EXPECT_EQ(Elements(*copy), (std::vector<int>{0, 1}));
  EXPECT_EQ(Elements(*it), (std::vector<int>{0, 2}));
  EXPECT_TRUE(copy != it);
  const auto before = it++;
  EXPECT_EQ(Elements(*before), (std::vector<int>{0, 2}));
  EXPECT_EQ(Elements(*it), (std::vector<int>{1, 2}));
  copy = it;
  EXPECT_TRUE(copy == it);
  // Iterators of generators with different size ranges never compare equal.
  const SubsetGenerator<TypeParam> other(4, 2, 3);
  EXPECT_TRUE(other.end() != generator.end());
}

TYPED_TEST(SubsetGeneratorTest, Failures) {
  EXPECT_THROW_SOURCE_MESSAGE(SubsetGenerator<TypeParam>(-1), std::overflow_error, "SubsetGenerator",
                              "Ground set -1 less than 0.");
  EXPECT_THROW_SOURCE_MESSAGE(SubsetGenerator<TypeParam>(-2, 0, 1), std::overflow_error, "SubsetGenerator",
                              "Ground set -2 less than 0.");
  const SubsetGenerator<TypeParam> generator(2, 1, 1);
  auto it = generator.begin();
  ++it;
  ++it;
  ASSERT_TRUE(it == generator.end());
  EXPECT_THROW_SOURCE_MESSAGE(++it, std::overflow_error, "operator++", "Can not increase end().");
  auto end = generator.end();
  EXPECT_THROW_SOURCE_MESSAGE(end++, std::overflow_error, "operator++", "Can not increase end().");
}

TEST(SubsetGenerator, CountsSubsetsBySize) {
  EXPECT_EQ(SubsetGenerator<RealBitSet>(5, 1, 2).NumberOfSubsets(), 15u);  // 5 + 10
  EXPECT_EQ(SubsetGenerator<RealBitSet>(40, 20, 20).NumberOfSubsets(), 137846528820u);
  // Too many to count in 64 bits: saturates rather than wrapping.
  EXPECT_EQ(SubsetGenerator<UnorderedHashSet>(100).NumberOfSubsets(), UINT64_MAX);
}

}  // namespace
}  // namespace tarnella
