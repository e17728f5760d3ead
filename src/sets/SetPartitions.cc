/*
 * Splits a ground set or a given set into blocks and returns them as owned Set pointers. Each
 * partition validates its counts before any division or allocation. The ground-set form computes
 * interval bounds directly, two others pass an ordered sequence to a shared cutter, and the last
 * draws a block for each element. Balanced cuts rest on the quotient and remainder of the element
 * count, so block sizes differ by at most one.
 */
#include "sets/SetPartitions.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// The checks shared by the partitions of a set, reported under the partition's own name.
void CheckNumberOfBlocks(const char* function, int number_of_blocks, int number_of_elements) {
  // This test comes first because callers go on to divide by the number of blocks or draw an index
  // below it.
  if (number_of_blocks < 1)
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Must have positive number of blocks, got = %d.",
                                                  number_of_blocks));
  // This guarantees a quotient of at least 1, so a balanced cut has no empty block. An empty set
  // is rejected for every positive block count.
  if (number_of_blocks > number_of_elements)
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__, "Must have: number of blocks(=%d) <= number of set elements(=%d).",
        number_of_blocks, number_of_elements));
}

// Cuts `elements`, in their order, into b runs: the first (count mod b) runs one element longer.
template <class BlockSet, class ElementRange>
std::vector<std::unique_ptr<Set>> CutIntoRuns(const ElementRange& elements, int count, int n,
                                              int number_of_blocks) {
  // With 11 elements and 3 blocks, q = 3 and r = 2, so the runs have lengths 4, 4 and 3.
  const int q = count / number_of_blocks;
  const int r = count % number_of_blocks;
  std::vector<std::unique_ptr<Set>> blocks;
  blocks.reserve(number_of_blocks);
  // One iterator serves all the blocks and is not reset between them. The lengths add up to q * b
  // + r = count, so it stops exactly at the end; count must therefore equal the number of elements
  // in the range.
  auto it = elements.begin();
  for (int i = 0; i < number_of_blocks; ++i) {
    auto block = std::make_unique<BlockSet>(n, false);
    block->PrepareToInsertTheFollowingNumberOfItems(q);
    const int length = q + (i < r ? 1 : 0);
    for (int j = 0; j < length; ++j, ++it) block->insert(*it);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

template <class BlockSet>
std::vector<std::unique_ptr<Set>> PartitionOfGroundSet(int n, int number_of_blocks) {
  if (n < 1 || number_of_blocks < 1)
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must have positive number of blocks and ground set size, got |V|=%d and number_of_blocks = %d.", n,
        number_of_blocks));
  if (n < number_of_blocks)
    throw std::invalid_argument(
        SOURCE_MESSAGE("Must have: number of blocks(=%d) <= ground set size(=%d).", number_of_blocks, n));
  // For n = 10 and 4 blocks, q = 2 and r = 2, which gives [0,3), [3,6), [6,8) and [8,10).
  const int q = n / number_of_blocks;
  const int r = n % number_of_blocks;
  std::vector<std::unique_ptr<Set>> blocks;
  blocks.reserve(number_of_blocks);
  int start = 0;
  for (int i = 0; i < number_of_blocks; ++i) {
    const int end = start + q + (i < r ? 1 : 0);
    // A RangeSet block is described by its bounds alone, with end exclusive, so no element is
    // inserted. The choice is made at compile time, and the inserting branch is not instantiated
    // for RangeSet.
    if constexpr (std::is_same_v<BlockSet, RangeSet>) {
      blocks.push_back(std::make_unique<RangeSet>(n, start, end));
    } else {
      auto block = std::make_unique<BlockSet>(n, false);
      block->PrepareToInsertTheFollowingNumberOfItems(end - start + 1);
      for (int e = start; e < end; ++e) block->insert(e);
      blocks.push_back(std::move(block));
    }
    // Starting each block where the previous one ended leaves no gap or overlap, and the last end
    // is q * b + r = n.
    start = end;
  }
  return blocks;
}

template <class BlockSet>
std::vector<std::unique_ptr<Set>> ArbitraryPartitionOfSet(const Set& S, int number_of_blocks) {
  CheckNumberOfBlocks(__func__, number_of_blocks, S.size());
  return CutIntoRuns<BlockSet>(S, S.size(), S.GroundSetSize(), number_of_blocks);
}

template <class BlockSet>
std::vector<std::unique_ptr<Set>> RandomBalancedPartitionOfSet(const Set& S, int number_of_blocks,
                                                               std::mt19937& rng) {
  CheckNumberOfBlocks(__func__, number_of_blocks, S.size());
  // Shuffling needs a mutable random-access sequence, so the elements are copied out and S stays
  // unchanged. The outcome depends on S's iteration order as well as on the state of rng, which
  // the shuffle advances.
  std::vector<int> elements = SetToVector(S);
  std::shuffle(elements.begin(), elements.end(), rng);
  return CutIntoRuns<BlockSet>(elements, S.size(), S.GroundSetSize(), number_of_blocks);
}

template <class BlockSet>
std::vector<std::unique_ptr<Set>> RandomPartitionOfSet(const Set& S, int number_of_blocks,
                                                       std::mt19937& rng) {
  CheckNumberOfBlocks(__func__, number_of_blocks, S.size());
  std::vector<std::unique_ptr<Set>> blocks;
  blocks.reserve(number_of_blocks);
  // All blocks must exist before the first draw, since any index may come up first. The prepared
  // size is only the average; a block can receive more or fewer elements.
  for (int i = 0; i < number_of_blocks; ++i) {
    blocks.push_back(std::make_unique<BlockSet>(S.GroundSetSize(), false));
    blocks.back()->PrepareToInsertTheFollowingNumberOfItems(S.size() / number_of_blocks);
  }
  // Both bounds are inclusive, so 3 blocks give the indices 0, 1 and 2.
  std::uniform_int_distribution<int> block_of(0, number_of_blocks - 1);
  for (auto it = S.begin(); it != S.end(); ++it) blocks[block_of(rng)]->insert(*it);
  return blocks;
}

// The template bodies are visible only here, so other source files can link only against the
// combinations listed below; a new block type needs its own lines. RangeSet appears for the ground
// set alone, because blocks cut from an arbitrary set need not be contiguous.
template std::vector<std::unique_ptr<Set>> PartitionOfGroundSet<RangeSet>(int, int);
template std::vector<std::unique_ptr<Set>> PartitionOfGroundSet<UnorderedHashSet>(int, int);
template std::vector<std::unique_ptr<Set>> PartitionOfGroundSet<RealBitSet>(int, int);
template std::vector<std::unique_ptr<Set>> ArbitraryPartitionOfSet<UnorderedHashSet>(const Set&, int);
template std::vector<std::unique_ptr<Set>> ArbitraryPartitionOfSet<RealBitSet>(const Set&, int);
template std::vector<std::unique_ptr<Set>> RandomBalancedPartitionOfSet<UnorderedHashSet>(const Set&, int,
                                                                                          std::mt19937&);
template std::vector<std::unique_ptr<Set>> RandomBalancedPartitionOfSet<RealBitSet>(const Set&, int,
                                                                                    std::mt19937&);
template std::vector<std::unique_ptr<Set>> RandomPartitionOfSet<UnorderedHashSet>(const Set&, int,
                                                                                  std::mt19937&);
template std::vector<std::unique_ptr<Set>> RandomPartitionOfSet<RealBitSet>(const Set&, int, std::mt19937&);

}  // namespace tarnella
