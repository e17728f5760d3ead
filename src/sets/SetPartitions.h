// Partitions of the ground set or of a set into blocks: contiguous runs of {0, ..., n-1}, runs of
// a set's iteration order, a shuffled balanced cut, and a uniform random block per element. The
// multi-threaded greedy hands one block to each worker. Blocks are returned in block order, each
// over the ground set of what was partitioned; the block type (`RangeSet` for the ground set,
// `UnorderedHashSet` or `RealBitSet`) never changes which elements go to which block.
#ifndef TARNELLA_SETS_SETPARTITIONS_H
#define TARNELLA_SETS_SETPARTITIONS_H

#include <memory>
#include <random>
#include <vector>

#include "sets/Set.h"

namespace tarnella {

// Blocks [0, q+1), [q+1, 2q+2), ... of {0, ..., n-1}: the first n mod b blocks one element longer.
// BlockSet is RangeSet, UnorderedHashSet or RealBitSet.
template <class BlockSet>
std::vector<std::unique_ptr<Set>> PartitionOfGroundSet(int n, int number_of_blocks);

// Consecutive runs of S's iteration order, the first |S| mod b runs one element longer.
// BlockSet is UnorderedHashSet or RealBitSet.
template <class BlockSet>
std::vector<std::unique_ptr<Set>> ArbitraryPartitionOfSet(const Set& S, int number_of_blocks);

// S's elements in a random order (std::shuffle with rng), cut as ArbitraryPartitionOfSet cuts.
template <class BlockSet>
std::vector<std::unique_ptr<Set>> RandomBalancedPartitionOfSet(const Set& S, int number_of_blocks,
                                                               std::mt19937& rng);

// Every element of S into a block drawn uniformly; blocks may come out empty or unbalanced.
template <class BlockSet>
std::vector<std::unique_ptr<Set>> RandomPartitionOfSet(const Set& S, int number_of_blocks, std::mt19937& rng);

}  // namespace tarnella

#endif  // TARNELLA_SETS_SETPARTITIONS_H
