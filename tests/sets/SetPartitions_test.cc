/*
 * Checks four ways of cutting a set into blocks: contiguous cuts of the ground set, cuts of a
 * given set's iteration order, a shuffled cut with balanced sizes, and independent random
 * placement. Each is a template on the block type, so blocks come back as owned Set pointers whose
 * real type and ground set size are verified separately from their elements. Deterministic forms
 * are compared with exact lists, random ones with properties that hold for each draw and with
 * counts over many draws from a seeded engine. Bad block counts must be reported under the called
 * function's own name.
 */
#include "sets/SetPartitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;
using testing::Iota;

std::vector<std::vector<int>> BlockElements(const std::vector<std::unique_ptr<Set>>& blocks) {
  std::vector<std::vector<int>> elements;
  for (const auto& block : blocks) elements.push_back(Elements(*block));
  return elements;
}

template <class BlockSet>
void ExpectBlocksOfType(const std::vector<std::unique_ptr<Set>>& blocks, int n) {
  // The dynamic_cast looks behind the Set pointers for the requested type. n is the size of the
  // ground set, which a block keeps even when it holds only a few of its elements.
  for (const auto& block : blocks) {
    EXPECT_NE(dynamic_cast<const BlockSet*>(block.get()), nullptr);
    EXPECT_EQ(block->GroundSetSize(), n);
  }
}

// {1, 2, 4, 5, 7, 8, 9} over 12 elements, as a bit set (ascending walk) and as a hash set.
RealBitSet SevenElements() {
  RealBitSet set(12, false);
  for (int e : {1, 2, 4, 5, 7, 8, 9}) set.insert(e);
  return set;
}

TEST(PartitionOfGroundSet, CutsContiguousBlocksTheFirstOnesLonger) {
  // 10 = 3 * 3 + 1, so each block gets 3 elements and the one left over lengthens the first block
  // to 4.
  const std::vector<std::vector<int>> want = {{0, 1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const auto ranges = PartitionOfGroundSet<RangeSet>(10, 3);
  EXPECT_EQ(BlockElements(ranges), want);
  ExpectBlocksOfType<RangeSet>(ranges, 10);
  const auto hashed = PartitionOfGroundSet<UnorderedHashSet>(10, 3);
  EXPECT_EQ(BlockElements(hashed), want);
  ExpectBlocksOfType<UnorderedHashSet>(hashed, 10);
  const auto bits = PartitionOfGroundSet<RealBitSet>(10, 3);
  EXPECT_EQ(BlockElements(bits), want);
  ExpectBlocksOfType<RealBitSet>(bits, 10);

  // With as many blocks as elements each block is a singleton; a single block takes everything.
  EXPECT_EQ(BlockElements(PartitionOfGroundSet<RangeSet>(3, 3)),
            (std::vector<std::vector<int>>{{0}, {1}, {2}}));
  EXPECT_EQ(BlockElements(PartitionOfGroundSet<RealBitSet>(5, 1)),
            (std::vector<std::vector<int>>{Iota(0, 5)}));
}

TEST(PartitionOfGroundSet, RefusesBadSizes) {
  // The size and the count must both be positive, and the count may not exceed the size: 3 blocks
  // for 2 elements break the second rule, 0 blocks the first.
  const char* const kFunction = "PartitionOfGroundSet";
  EXPECT_THROW_SOURCE_MESSAGE(PartitionOfGroundSet<RangeSet>(2, 3), std::invalid_argument, kFunction,
                              "Must have: number of blocks(=3) <= ground set size(=2).");
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionOfGroundSet<UnorderedHashSet>(0, 1), std::invalid_argument, kFunction,
      "Must have positive number of blocks and ground set size, got |V|=0 and number_of_blocks = 1.");
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionOfGroundSet<RealBitSet>(5, 0), std::invalid_argument, kFunction,
      "Must have positive number of blocks and ground set size, got |V|=5 and number_of_blocks = 0.");
}

TEST(ArbitraryPartitionOfSet, CutsTheIterationOrderIntoRuns) {
  const RealBitSet S = SevenElements();
  // 7 elements in 3 blocks give 2 each with 1 over, hence runs of 3, 2 and 2. The ground set stays
  // 12, though only 7 of its elements are used.
  const std::vector<std::vector<int>> want = {{1, 2, 4}, {5, 7}, {8, 9}};
  EXPECT_EQ(BlockElements(ArbitraryPartitionOfSet<RealBitSet>(S, 3)), want);
  ExpectBlocksOfType<RealBitSet>(ArbitraryPartitionOfSet<RealBitSet>(S, 3), 12);

  // A hash set walks in table order: the runs follow that order, whatever it is.
  UnorderedHashSet hashed(12, false);
  hashed.insertSet(S);
  const std::vector<int> order = SetToVector(hashed);
  const auto blocks = ArbitraryPartitionOfSet<UnorderedHashSet>(hashed, 3);
  ExpectBlocksOfType<UnorderedHashSet>(blocks, 12);
  std::vector<std::vector<int>> want_runs;
  for (auto [from, to] : {std::pair{0, 3}, std::pair{3, 5}, std::pair{5, 7}}) {
    std::vector<int> run(order.begin() + from, order.begin() + to);
    // Sorted to match the ascending lists from BlockElements: which elements share a run matters,
    // not their order inside a block.
    std::sort(run.begin(), run.end());
    want_runs.push_back(run);
  }
  EXPECT_EQ(BlockElements(blocks), want_runs);
}

TEST(RandomBalancedPartitionOfSet, ShufflesAndCutsIntoNearEqualBlocks) {
  const RealBitSet S = SevenElements();
  std::mt19937 rng(11);
  std::vector<std::vector<int>> seen;
  for (int trial = 0; trial < 200; ++trial) {
    const auto blocks = RandomBalancedPartitionOfSet<UnorderedHashSet>(S, 3, rng);
    ExpectBlocksOfType<UnorderedHashSet>(blocks, 12);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->size(), 3);
    EXPECT_EQ(blocks[1]->size(), 2);
    EXPECT_EQ(blocks[2]->size(), 2);
    EXPECT_TRUE(ArePairwiseDisjoint(blocks));
    UnorderedHashSet all(12, false);
    for (const auto& block : blocks) all.insertSet(*block);
    EXPECT_EQ(Elements(all), Elements(S));
    seen.push_back(Elements(*blocks[0]));
  }
  // The blocks really are random: the first block is not always the same three elements.
  std::sort(seen.begin(), seen.end());
  // std::unique drops only adjacent repeats, hence the sort before it. There are 35 ways to choose
  // 3 of 7 elements, so 200 draws should show far more than 10 of them.
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 10);
  // The block type does not change which elements go where.
  std::mt19937 a(4), b(4);
  // Both engines start from the same seed, so a difference could only come from the block type.
  EXPECT_EQ(BlockElements(RandomBalancedPartitionOfSet<UnorderedHashSet>(S, 2, a)),
            BlockElements(RandomBalancedPartitionOfSet<RealBitSet>(S, 2, b)));
}

// Each element goes to each of b blocks with probability 1/b, independently of the others.
TEST(RandomPartitionOfSet, PutsEveryElementInAUniformBlock) {
  RealBitSet S(8, false);
  for (int e : {0, 2, 3, 5, 6, 7}) S.insert(e);
  std::mt19937 rng(2024);
  constexpr int kTrials = 6000;
  // Indexed by element, then block; the rows for 1 and 4, which are not in S, stay at zero.
  std::vector<std::vector<int>> counts(8, std::vector<int>(3, 0));
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto blocks = RandomPartitionOfSet<RealBitSet>(S, 3, rng);
    ASSERT_EQ(blocks.size(), 3u);
    // A total of 6 with disjoint blocks shows that no element was lost or placed twice, so each
    // trial adds one count per element of S.
    ASSERT_EQ(TotalNumberOfElements(blocks), 6);
    ASSERT_TRUE(ArePairwiseDisjoint(blocks));
    for (int i = 0; i < 3; ++i)
      for (int e : Elements(*blocks[i])) ++counts[e][i];
  }
  // Expected 2000; standard deviation sqrt(6000 * (1/3) * (2/3)) = 36.5, so +-5 sigma.
  for (int e : {0, 2, 3, 5, 6, 7})
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(counts[e][i], 2000, 183) << e << " in block " << i;

  // As many blocks as elements is allowed, and blocks may stay empty.
  const auto five = RandomPartitionOfSet<UnorderedHashSet>(FixedGroundSet(5), 5, rng);
  EXPECT_EQ(five.size(), 5u);
  EXPECT_EQ(TotalNumberOfElements(five), 5);
  ExpectBlocksOfType<UnorderedHashSet>(five, 5);
}

TEST(SetPartitions, RefuseBadBlockCountsUnderTheirOwnNames) {
  std::mt19937 rng(1);
  const FixedGroundSet five(5);
  // Five elements allow at most five blocks, so 6 is refused, while 0 breaks the positive-count
  // rule. The calls mix block types, and the messages do not depend on them.
  const char* kTooMany = "Must have: number of blocks(=6) <= number of set elements(=5).";
  const char* kNone = "Must have positive number of blocks, got = 0.";
  EXPECT_THROW_SOURCE_MESSAGE(ArbitraryPartitionOfSet<RealBitSet>(five, 6), std::invalid_argument,
                              "ArbitraryPartitionOfSet", kTooMany);
  EXPECT_THROW_SOURCE_MESSAGE(ArbitraryPartitionOfSet<UnorderedHashSet>(five, 0), std::invalid_argument,
                              "ArbitraryPartitionOfSet", kNone);
  EXPECT_THROW_SOURCE_MESSAGE(RandomBalancedPartitionOfSet<RealBitSet>(five, 6, rng), std::invalid_argument,
                              "RandomBalancedPartitionOfSet", kTooMany);
  EXPECT_THROW_SOURCE_MESSAGE(RandomBalancedPartitionOfSet<UnorderedHashSet>(five, 0, rng),
                              std::invalid_argument, "RandomBalancedPartitionOfSet", kNone);
  EXPECT_THROW_SOURCE_MESSAGE(RandomPartitionOfSet<UnorderedHashSet>(five, 6, rng), std::invalid_argument,
                              "RandomPartitionOfSet", kTooMany);
  EXPECT_THROW_SOURCE_MESSAGE(RandomPartitionOfSet<RealBitSet>(five, 0, rng), std::invalid_argument,
                              "RandomPartitionOfSet", kNone);
}

}  // namespace
}  // namespace tarnella
