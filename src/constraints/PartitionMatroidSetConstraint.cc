/*
 * Decides whether a set takes at most a given number of elements from each block of a partition of
 * the ground set {0, ..., n-1}. The constructors here bring their input to one form, a block
 * number per element and a limit per block, and then clip the limits and sum them into the rank,
 * which the queries rely on. Queries on the constraint count the whole set afresh. The external
 * growing context keeps the counts between calls instead, so a question about one more element
 * takes one lookup. It reads the mapping and limits through a pointer, so the constraint must
 * outlive it, and its answers fit only the set assigned to it and grown through it.
 */
#include "constraints/PartitionMatroidSetConstraint.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// Element numbers of a matroid file must be integers in [0, kLargestFileNumber]: the ground set
// {0, ..., largest element} must keep its size within int, and nothing is ever narrowed.
constexpr int64_t kLargestFileNumber = INT_MAX - 1;

// The value of a JSON integer within [0, kLargestFileNumber], or -1 for anything else.
int64_t FileNumber(const nlohmann::json& value) {
  // The unsigned case comes first because is_number_integer() holds for unsigned values too, and
  // reading one beyond the int64_t range as signed would turn it negative.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // The comparison is made in 64 bits before the cast, so a number such as 4294967296 is refused
    // instead of wrapping to element 0.
    return number <= static_cast<uint64_t>(kLargestFileNumber) ? static_cast<int64_t>(number) : -1;
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    return number >= 0 && number <= kLargestFileNumber ? number : -1;
  }
  // Floating-point numbers end here, even whole ones: 2.0 is no element number.
  return -1;
}

// A limit of a matroid file, already known to be a non-negative JSON integer of any size. A block holds
// fewer than INT_MAX elements, so a larger limit becomes INT_MAX, which the clipping then lowers to its
// block's size like any other limit above it.
int FileLimit(const nlohmann::json& limit) {
  // A limit of 5000000000 becomes 2147483647 here. The minimum is taken as uint64_t so that the
  // cast to int sees a value that fits.
  return static_cast<int>(std::min<uint64_t>(limit.get<uint64_t>(), INT_MAX));
}

}  // namespace

// The comma expression runs the check before anything is copied from limits, so an invalid
// argument throws before limits_ is built.
template <class Vec>
PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraint(const Vec& element_to_block_mapping,
                                                                  const Vec& limits)
    : limits_((CheckMapping(element_to_block_mapping, limits, __func__), limits)),
      element_to_block_mapping_(element_to_block_mapping) {
  ClipLimitsAndComputeRank();
}

// The check has to come before either vector is moved from, since it reads both. It sits in the
// initializer of limits_, and members are initialized in declaration order, so limits_ must stay
// declared ahead of element_to_block_mapping_.
template <class Vec>
PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraint(Vec&& element_to_block_mapping,
                                                                  Vec&& limits)
    : limits_((CheckMapping(element_to_block_mapping, limits, __func__), std::move(limits))),
      element_to_block_mapping_(std::move(element_to_block_mapping)) {
  ClipLimitsAndComputeRank();
}

// Guarantees that each block number indexes limits, which the counting code later relies on
// without testing. A block without elements passes, and negative limits are left for the clipping
// to turn into 0.
template <class Vec>
void PartitionMatroidSetConstraint<Vec>::CheckMapping(const Vec& element_to_block_mapping, const Vec& limits,
                                                      const char* constructor) {
  // Reported as errors of the constructor that was given the vectors.
  const int n = static_cast<int>(element_to_block_mapping.size());
  const int blocks = static_cast<int>(limits.size());
  if (n < 1) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, constructor, __LINE__, "Invalid argument, ground_set_size=%d.", n));
  }
  if (blocks < 1) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, constructor, __LINE__,
                                                  "Invalid argument, number_of_blocks=%d.", blocks));
  }
  for (int i = 0; i < n; ++i) {
    const int b = element_to_block_mapping[i];
    if (b < 0 || b >= blocks) {
      throw std::invalid_argument(MakeSourceMessage(
          __FILE_NAME__, constructor, __LINE__,
          "Invalid argument, element_to_block_mapping[%d]=%d invalid for |V|=%d and %d blocks.", i, b, n,
          blocks));
    }
  }
}

// Inverts the list of blocks into a block number per element: the blocks {0, 2} and {1} give the
// mapping [0, 1, 0].
template <class Vec>
PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraint(
    const std::vector<std::unique_ptr<Set>>& blocks, const Vec& limits) {
  // Equal sizes and non-empty limits together mean that there is a first block, which
  // blocks.front() needs below.
  if (limits.empty() || limits.size() != blocks.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, invalid or limits size mismatch %ld != %ld.",
                       static_cast<long>(blocks.size()), static_cast<long>(limits.size())));
  }
  if (!IsPartition(blocks)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Invalid argument, partition matroid must be involked with a partition of the ground set."));
  }
  limits_ = limits;
  // The 0 is only a filler: in a partition each element lies in exactly one block, so the loop
  // overwrites every slot once.
  element_to_block_mapping_.assign(blocks.front()->GroundSetSize(), 0);
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const int e : *blocks[b]) element_to_block_mapping_[e] = static_cast<int>(b);
  }
  ClipLimitsAndComputeRank();
}

// Reads an entry such as {"partition-matroid": {"blocks": [{"block": [0, 2], "limit": 1},
// {"block": [1], "limit": 1}]}}. The ground set size is not written in the entry but follows from
// the largest element, here 2, so n is 3 and each of 0, 1 and 2 must appear exactly once.
template <class Vec>
PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraint(const nlohmann::json& matroid_entry) {
  if (!matroid_entry.is_object())
    throw std::runtime_error(SOURCE_MESSAGE("Invalid partition matroid JSON object"));
  const auto matroid = matroid_entry.find("partition-matroid");
  if (matroid == matroid_entry.end()) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Can't find object of name '%s' in partition-matroid JSON object.", "partition-matroid"));
  }
  if (!matroid->is_object() || !matroid->contains("blocks")) {
    throw std::runtime_error(SOURCE_MESSAGE("Can't find '%s' in partition-matroid JSON object.", "blocks"));
  }
  const nlohmann::json& blocks = matroid->at("blocks");
  if (!blocks.is_array()) {
    throw std::runtime_error(SOURCE_MESSAGE("Partition matroid blocks must be an array in JSON object."));
  }

  // First pass: validate every block and find the largest element number.
  int64_t largest = -1;
  int64_t number_of_blocks = 0;
  int64_t number_of_entries = 0;
  for (const nlohmann::json& block : blocks) {
    if (!block.is_object())
      throw std::runtime_error(SOURCE_MESSAGE("Partition matroid block must be a JSON object."));
    const auto elements = block.find("block");
    if (elements == block.end()) {
      throw std::runtime_error(
          SOURCE_MESSAGE("Can't find block array name '%s' in partition-matroid JSON block.", "block"));
    }
    if (!elements->is_array()) {
      throw std::runtime_error(SOURCE_MESSAGE("Partition matroid block array must be JSON array object."));
    }
    ++number_of_blocks;
    for (const nlohmann::json& element : *elements) {
      const int64_t e = FileNumber(element);
      if (e < 0)
        throw std::runtime_error(
            SOURCE_MESSAGE("Partition matroid block element must be non-negative integer."));
      largest = std::max(largest, e);
      ++number_of_entries;
    }
    const auto limit = block.find("limit");
    if (limit == block.end())
      throw std::runtime_error(SOURCE_MESSAGE("Partition matroid block is missing a limit value."));
    // Integers of either sign pass this test; a missing sign check would let a negative limit
    // through to FileLimit, whose unsigned read would make it huge.
    if (!limit->is_number_integer()) {
      throw std::runtime_error(
          SOURCE_MESSAGE("Partition matroid block limit must be a non-negative integer."));
    }
    // Only signed values are read as int64_t: an unsigned limit beyond that range would look
    // negative and be refused, although FileLimit can lower it.
    if (!limit->is_number_unsigned() && limit->get<int64_t>() < 0) {
      throw std::runtime_error(SOURCE_MESSAGE("Partition matroid block limit must not be negative."));
    }
  }
  // Single blocks may be empty, but at least one element must have been seen, or there would be no
  // ground set to size.
  if (largest == -1 || number_of_blocks == 0) {
    throw std::runtime_error(SOURCE_MESSAGE("Partition matroid must have blocks with elements."));
  }
  // FileNumber kept the largest element at INT_MAX - 1 or below, so adding one still fits an int.
  const int n = static_cast<int>(largest + 1);

  // Fewer entries than elements can never cover the ground set. Decide which error applies from the
  // entries alone, so that one huge element number cannot make us allocate a mapping of its size.
  if (number_of_entries < n) {
    // Sorting puts duplicates side by side, at a cost that depends on the entries and not on n.
    // The elements 0, 0, 5 are reported as intersecting blocks, while 0, 5 are reported as not
    // covering the ground set.
    std::vector<int> entries;
    entries.reserve(static_cast<size_t>(number_of_entries));
    for (const nlohmann::json& block : blocks) {
      for (const nlohmann::json& element : block.at("block")) entries.push_back(element.get<int>());
    }
    std::sort(entries.begin(), entries.end());
    if (std::adjacent_find(entries.begin(), entries.end()) != entries.end()) {
      throw std::runtime_error(SOURCE_MESSAGE("Partition matroid blocks must be non-intersecting."));
    }
    throw std::runtime_error(SOURCE_MESSAGE("Partition matroid blocks must cover the ground set."));
  }

  // Second pass: n is now bounded by the number of entries in the document.
  element_to_block_mapping_.assign(n, -1);
  limits_.assign(static_cast<size_t>(number_of_blocks), 0);
  // Blocks are numbered in document order, so b selects the same block in the mapping and in
  // limits_.
  int assigned = 0;
  int b = 0;
  for (const nlohmann::json& block : blocks) {
    for (const nlohmann::json& element : block.at("block")) {
      const int e = element.get<int>();
      // A slot other than -1 was filled earlier, by another block or by a repeat within this one;
      // both count as an intersection.
      if (element_to_block_mapping_[e] != -1) {
        throw std::runtime_error(SOURCE_MESSAGE("Partition matroid blocks must be non-intersecting."));
      }
      element_to_block_mapping_[e] = b;
      ++assigned;
    }
    limits_[b] = FileLimit(block.at("limit"));
    ++b;
  }
  // Each assignment filled a slot that was still -1, so n assignments mean that the mapping has no
  // gap.
  if (assigned != n)
    throw std::runtime_error(SOURCE_MESSAGE("Partition matroid blocks must cover the ground set."));
  ClipLimitsAndComputeRank();
}

// Lowers each limit to its block's size and raises negative ones to 0. Block sizes [3, 1, 2] with
// limits [2, 5, -1] give limits [2, 1, 0] and rank 3. Feasibility is unchanged by the lowering, as
// no set holds more of a block than there is, but without it the sum would exceed the rank and
// IsMaximal would miss full sets.
template <class Vec>
void PartitionMatroidSetConstraint<Vec>::ClipLimitsAndComputeRank() {
  Vec block_sizes(limits_.size(), 0);
  for (const int b : element_to_block_mapping_) ++block_sizes[b];
  rank_ = 0;
  for (size_t b = 0; b < limits_.size(); ++b) {
    const int c = std::min(block_sizes[b], limits_[b]);
    if (c > 0) {
      limits_[b] = c;
      rank_ += c;
    } else {
      limits_[b] = 0;
    }
  }
}

// Counts e in its block, or returns false and leaves counts alone when the block is already at its
// limit. Testing for equality is enough because counts start at 0, grow by one, and limits are
// never negative after the clipping.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::Count(int e, Vec& counts) const {
  const int b = element_to_block_mapping_[e];
  if (counts[b] == limits_[b]) return false;
  ++counts[b];
  return true;
}

// Stops at the first element that does not fit, so after a false result counts covers only part of
// S.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::CountAll(const Set& S, Vec& counts) const {
  for (const int e : S) {
    if (!Count(e, counts)) return false;
  }
  return true;
}

template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsFeasible(const Set& S) const {
  // Elements of a set over a larger ground set could index past the end of the mapping. A smaller
  // ground set is accepted, since its elements all have a block here.
  if (GroundSetSize() < S.GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, the_set.GroundSetSize()=%d != constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), GroundSetSize()));
  }
  Vec counts(limits_.size(), 0);
  return CountAll(S, counts);
}

// Counts v before S unless S already holds it, in which case CountAll counts it once with the
// rest.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsUnionFeasible(int v, const Set& S) const {
  if (GroundSetSize() < S.GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, the_set.GroundSetSize()=%d != constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  Vec counts(limits_.size(), 0);
  if (!S.contains(v) && !Count(v, counts)) return false;
  return CountAll(S, counts);
}

// Requires that v is not in S, which is not tested: v would be counted twice, and with a limit of
// 1 in its block the answer for S = {v} would be false.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsDisjointUnionFeasible(int v, const Set& S) const {
  if (GroundSetSize() < S.GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, the_set.GroundSetSize()=%d !=constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  Vec counts(limits_.size(), 0);
  if (!Count(v, counts)) return false;
  return CountAll(S, counts);
}

// In a matroid all maximal independent sets have the size of the rank, so being full and being
// maximal are the same question.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsFull(const Set& S) const {
  return IsMaximal(S);
}

template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsMaximal(const Set& S) const {
  // The size is compared first, which spares the count for most sets; a set of another size gets
  // false without the ground set check in IsFeasible.
  return S.size() == rank_ && IsFeasible(S);
}

template <class Vec>
std::string PartitionMatroidSetConstraint<Vec>::Description() const {
  return fmt::format("partition matroid, |V|={}, #blocks={}, {}", GroundSetSize(), NumberOfBlocks(),
                     SetConstraint::Description());
}

// Sums over the blocks the smaller of the count in S and the limit, so S need not be feasible.
// Counts [3, 0, 1] with limits [2, 1, 1] give 2 + 0 + 1 = 3.
template <class Vec>
int PartitionMatroidSetConstraint<Vec>::RankOfSet(const Set& S) const {
  if (GroundSetSize() < S.GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, the_set.GroundSetSize()=%d != constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), GroundSetSize()));
  }
  // Only a set holding the whole of this matroid's ground set has the full rank without counting; a set
  // holding all of a smaller ground set of its own is counted like any other.
  if (S.size() == GroundSetSize()) return rank_;
  Vec counts(limits_.size(), 0);
  for (const int e : S) ++counts[element_to_block_mapping_[e]];
  int rank = 0;
  for (size_t b = 0; b < limits_.size(); ++b) rank += std::min(counts[b], limits_[b]);
  return rank;
}

// A circuit here is exactly limit + 1 elements of a single block: removing any one of them brings
// the block back to its limit. With a limit of 2, three elements of that block form one, and with
// a limit of 0 a single element does.
template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::IsACycle(const Set& S) const {
  if (GroundSetSize() < S.GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, the_set.GroundSetSize()=%d != constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), GroundSetSize()));
  }
  // No circuit is larger than the rank plus one, so bigger sets are refused before counting. The
  // sum is made in 64 bits because the rank may be as large as an int allows.
  if (static_cast<int64_t>(S.size()) > static_cast<int64_t>(rank_) + 1) return false;
  Vec counts(limits_.size(), 0);
  for (const int e : S) ++counts[element_to_block_mapping_[e]];
  int occupied = 0;
  int over_by_one = 0;
  for (size_t b = 0; b < limits_.size(); ++b) {
    if (counts[b] > 0) ++occupied;
    if (counts[b] == limits_[b] + 1) ++over_by_one;
  }
  // A block that is over by one is also occupied, so the two ones must mean the same block, and no
  // element lies outside it.
  return occupied == 1 && over_by_one == 1;
}

template <class Vec>
std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
PartitionMatroidSetConstraint<Vec>::MakeGrowingContextExternal() const {
  return std::make_unique<PartitionMatroidSetConstraintGrowingContextExternal>(this);
}

template <class Vec>
std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
PartitionMatroidSetConstraint<Vec>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<PartitionMatroidSetConstraintGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class Vec>
std::unique_ptr<SetConstraint::ConstraintGrowingContext>
PartitionMatroidSetConstraint<Vec>::MakeGrowingContext() const {
  return std::make_unique<PartitionMatroidSetConstraintGrowingContext>(this);
}

template <class Vec>
std::unique_ptr<SetConstraint::ConstraintGrowingContext>
PartitionMatroidSetConstraint<Vec>::MakeGrowingContext(const Set& S) const {
  auto context = std::make_unique<PartitionMatroidSetConstraintGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

// Context.

template <class Vec>
PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContextExternal::
    PartitionMatroidSetConstraintGrowingContextExternal(const PartitionMatroidSetConstraint<Vec>* constraint)
    : constraint_(constraint), block_counts_(constraint->limits_.size(), 0) {}

// Replaces whatever the context held before. The ground set sizes must be equal here, while the
// constraint's own queries also take a smaller one.
template <class Vec>
void PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContextExternal::AssignContext(
    const Set& S) {
  if (S.GroundSetSize() != constraint_->GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid element, mismatched ground set size = %d.", S.GroundSetSize()));
  }
  std::fill(block_counts_.begin(), block_counts_.end(), 0);
  feasible_ = true;
  for (const int e : S) {
    const int b = constraint_->element_to_block_mapping_[e];
    // The loop goes on after a limit is passed, so that the counts describe all of S even when it
    // is infeasible.
    if (++block_counts_[b] > constraint_->limits_[b]) feasible_ = false;
  }
  size_ = S.size();
}

// Takes the state of the set from the counts, not from the argument, so the context must already
// describe that set and v must not be in it.
template <class Vec>
bool PartitionMatroidSetConstraint<
    Vec>::PartitionMatroidSetConstraintGrowingContextExternal::IsDisjointUnionFeasible(int v,
                                                                                       const Set&) const {
  if (v < 0 || v >= constraint_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  // This must come before the comparison below: in an infeasible set a block may hold 2 with a
  // limit of 1, and 2 != 1 would wrongly accept v.
  if (!feasible_) return false;
  const int b = constraint_->element_to_block_mapping_[v];
  return block_counts_[b] != constraint_->limits_[b];
}

// Adds v whether or not it fits; once a limit is passed, the context stays infeasible until the
// next AssignContext. The caller must make sure that v is new, since a repeat would be counted
// again.
template <class Vec>
void PartitionMatroidSetConstraint<
    Vec>::PartitionMatroidSetConstraintGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                      bool also_insert) {
  if (v < 0 || v >= constraint_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  const int b = constraint_->element_to_block_mapping_[v];
  ++size_;
  if (++block_counts_[b] > constraint_->limits_[b]) feasible_ = false;
  // With also_insert false, S is left to the caller. The intersection's context uses this to
  // update each of its members first and insert v once at the end.
  if (also_insert) S.insert(v);
}

template <class Vec>
bool PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContextExternal::IsUnionFeasible(
    int v, const Set& S) const {
  if (v < 0 || v >= constraint_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  // The union with an element already in S is S itself, whose feasibility is known.
  if (S.contains(v)) return feasible_;
  return IsDisjointUnionFeasible(v, S);
}

// Returns whether v was new. Only S tells this, so a caller passing also_insert as false must
// insert v itself before offering it again, or it is counted twice.
template <class Vec>
bool PartitionMatroidSetConstraint<
    Vec>::PartitionMatroidSetConstraintGrowingContextExternal::AddElementToContext(int v, Set& S,
                                                                                   bool also_insert) {
  if (v < 0 || v >= constraint_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  if (S.contains(v)) return false;
  AddNewElementToContext(v, S, also_insert);
  return true;
}

// The member definitions live in this source file, so other files can link only against the
// instantiation named here; another vector type needs its own line.
template class PartitionMatroidSetConstraint<std::vector<int>>;

}  // namespace tarnella
