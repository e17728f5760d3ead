#include "sets/UnorderedHashSet.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "utils/error_messages.h"

namespace tarnella {
namespace {

constexpr uint32_t kInitialTableSize = 8;
// 2^30 slots is the largest table: the next doubling would not fit the 32-bit slot arithmetic.
constexpr uint64_t kLargestTableSize = uint64_t{1} << 30;

// The integer part of (load factor x table size, widened to double, + 0.5).
int ThresholdOf(float load_factor, uint64_t table_size) {
  return static_cast<int>(static_cast<double>(load_factor * static_cast<float>(table_size)) + 0.5);
}

}  // namespace

UnorderedHashSet::UnorderedHashSet() : UnorderedHashSet(0, false) {}

UnorderedHashSet::UnorderedHashSet(int ground_set_size, bool full) : Set(ground_set_size) {
  assign(ground_set_size, full);
}

UnorderedHashSet::UnorderedHashSet(const UnorderedHashSet& other)
    : Set(other),
      table_(other.table_),
      mask_(other.mask_),
      grow_load_factor_(other.grow_load_factor_),
      shrink_load_factor_(other.shrink_load_factor_) {
  RecomputeThresholds();
}

UnorderedHashSet::UnorderedHashSet(UnorderedHashSet&& other) noexcept
    : Set(other),
      table_(std::move(other.table_)),
      mask_(other.mask_),
      grow_load_factor_(other.grow_load_factor_),
      grow_threshold_(other.grow_threshold_),
      shrink_load_factor_(other.shrink_load_factor_),
      shrink_threshold_(other.shrink_threshold_) {
  other.LeaveEmptyOverNothing();
}

UnorderedHashSet& UnorderedHashSet::operator=(const UnorderedHashSet& other) {
  if (&other == this) return *this;
  std::vector<uint32_t>().swap(table_);
  ground_set_size_ = other.ground_set_size_;
  count_ = other.count_;
  table_ = other.table_;
  mask_ = other.mask_;
  grow_load_factor_ = other.grow_load_factor_;
  shrink_load_factor_ = other.shrink_load_factor_;
  RecomputeThresholds();
  return *this;
}

UnorderedHashSet& UnorderedHashSet::operator=(UnorderedHashSet&& other) noexcept {
  if (&other == this) return *this;
  ground_set_size_ = other.ground_set_size_;
  count_ = other.count_;
  table_ = std::move(other.table_);
  mask_ = other.mask_;
  grow_load_factor_ = other.grow_load_factor_;
  grow_threshold_ = other.grow_threshold_;
  shrink_load_factor_ = other.shrink_load_factor_;
  shrink_threshold_ = other.shrink_threshold_;
  other.LeaveEmptyOverNothing();
  return *this;
}

std::unique_ptr<Set> UnorderedHashSet::clone() const { return std::make_unique<UnorderedHashSet>(*this); }

void UnorderedHashSet::ThrowInvalidElement(const char* function, int e) const {
  throw std::invalid_argument(MakeSourceMessage(
      __FILE_NAME__, function, __LINE__, "Element %d invalid for set with |V|=%d.", e, ground_set_size_));
}

void UnorderedHashSet::RecomputeThresholds() {
  const uint64_t table_size = table_.size();
  grow_threshold_ = ThresholdOf(grow_load_factor_, table_size);
  if (static_cast<uint64_t>(grow_threshold_) == table_size) --grow_threshold_;
  shrink_threshold_ = ThresholdOf(shrink_load_factor_, table_size);
  if (static_cast<uint64_t>(shrink_threshold_) == table_size) --shrink_threshold_;
}

void UnorderedHashSet::LeaveEmptyOverNothing() noexcept {
  ground_set_size_ = 0;
  // Every read probes the table, so a moved-from set needs one. Eight slots are 32 bytes: a
  // failure to allocate them ends the process, as any failure inside a noexcept move would.
  Reset();
}

void UnorderedHashSet::Reset() {
  std::vector<uint32_t>(kInitialTableSize, 0).swap(table_);
  mask_ = kInitialTableSize - 1;
  grow_load_factor_ = 0.5f;
  shrink_load_factor_ = 0.125f;
  RecomputeThresholds();
  count_ = 0;
}

void UnorderedHashSet::Rehash(uint64_t table_size) {
  if (table_size <= kInitialTableSize || table_size == table_.size()) return;
  std::vector<uint32_t> old_table(table_size, 0);
  old_table.swap(table_);
  count_ = 0;
  mask_ = static_cast<uint32_t>(table_size - 1);
  RecomputeThresholds();
  // Every stored element passed insert's range check (or insertSet's) on its way in, so it is placed
  // again directly; the ascending slot order fixes the new layout.
  for (uint32_t value : old_table) {
    if (value != 0) PlaceNew(value);
  }
}

void UnorderedHashSet::PrepareToInsertTheFollowingNumberOfItems(int count) {
  const int64_t target = static_cast<int64_t>(count_) + count;
  uint64_t table_size = table_.size();
  while (target >= ThresholdOf(grow_load_factor_, table_size)) {
    if (table_size & kLargestTableSize) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Unable to create hash table with current %ld-bit data type.", 32L));
    }
    table_size *= 2;
  }
  Rehash(table_size);
}

template <typename Skip>
void UnorderedHashSet::InsertSetSkipping(const Set& other, Skip skip) {
  PrepareToInsertTheFollowingNumberOfItems(other.size());
  // Elements of a set over a ground set no larger than this one's already lie in [0, n); only a
  // larger ground set can bring elements that this set must refuse.
  const bool check = other.GroundSetSize() > ground_set_size_;
  const auto place = [&](int x) {
    if (skip(x)) return;
    if (check && (x < 0 || x >= ground_set_size_)) ThrowInvalidElement("insert", x);
    PlaceNew(static_cast<uint32_t>(x) + 1);
  };
  if (const auto* hashed = dynamic_cast<const UnorderedHashSet*>(&other)) {
    // Walks the other table directly, in its slot order (the iteration order). When other is this
    // set, the preparation above already happened and nothing below is new.
    const std::vector<uint32_t>& slots = hashed->table_;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] != 0) place(static_cast<int>(slots[i] - 1));
    }
  } else {
    for (const_iterator it = other.begin(); it != other.end(); ++it) place(*it);
  }
}

void UnorderedHashSet::insertSet(const Set& other) {
  InsertSetSkipping(other, [](int) { return false; });
}

void UnorderedHashSet::insertSetIgnoreSingleton(const Set& other, int e) {
  InsertSetSkipping(other, [e](int x) { return x == e; });
}

void UnorderedHashSet::removeSet(const Set& other) {
  if (&other == this) {
    // Removing while walking the same table would skip entries that the backward shift moves behind
    // the walk. Removing a snapshot of the elements gives what removing an equal set would give.
    const std::vector<int> elements(begin(), end());
    for (int e : elements) remove(e);
    return;
  }
  for (const_iterator it = other.begin(); it != other.end(); ++it) remove(*it);
}

void UnorderedHashSet::MakeEmpty() { Reset(); }

void UnorderedHashSet::MakeFull() {
  Reset();
  PrepareToInsertTheFollowingNumberOfItems(ground_set_size_);
  for (int e = 0; e < ground_set_size_; ++e) PlaceNew(static_cast<uint32_t>(e) + 1);
}

void UnorderedHashSet::MakeSingleton(int e) {
  if (e < 0 || e >= ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Element %d invalid for this set with |V|=%d.", e, ground_set_size_));
  }
  Reset();
  insert(e);
}

void UnorderedHashSet::ReleaseStorage() {
  Set::ReleaseStorage();
  table_.shrink_to_fit();
}

void UnorderedHashSet::PrintHashTable(std::ostream& out) const {
  for (size_t i = 0; i < table_.size(); ++i) {
    const int value = static_cast<int>(table_[i]);
    out << '(' << i << ',' << (value == 0 ? 1 : 0) << ',' << value - 1 << ',' << value << ')';
  }
  out << '\n';
}

void UnorderedHashSet::PrintStatistics(std::ostream& out) const {
  char line[256];
  std::snprintf(line, sizeof line, "Hash table size = %lu, num_elements = %d, load = %f\n",
                static_cast<unsigned long>(table_.size()), count_,
                table_.empty() ? 0.0 : static_cast<double>(count_) / static_cast<double>(table_.size()));
  out << line;
  std::snprintf(line, sizeof line, "current growth (shrink) load factor = %f (%f)\n",
                static_cast<double>(grow_load_factor_), static_cast<double>(shrink_load_factor_));
  out << line;
  std::snprintf(line, sizeof line, "current growth (shrink) trigger threshold = %d (%d)\n", grow_threshold_,
                shrink_threshold_);
  out << line;
}

}  // namespace tarnella
