// The working set of the library: open addressing over 32-bit slots with linear probing. A slot holds
// 0 when empty and e+1 when it holds the element e, so an all-zero table is empty. The table size is a
// power of two of at least 8 slots, and at most half of it is ever occupied, so every probe ends.
// Iteration follows the table (slot) order, which depends on the hash and on the table's history;
// the greedy's choice among equal gains inherits that order, so the layout rules below are exact.
#ifndef TARNELLA_SETS_UNORDEREDHASHSET_H
#define TARNELLA_SETS_UNORDEREDHASHSET_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "sets/Set.h"

namespace tarnella {

class UnorderedHashSet final : public Set {
 public:
  // The empty set over the empty ground set.
  UnorderedHashSet();
  // The empty set over n elements, or the whole ground set when `full`.
  explicit UnorderedHashSet(int ground_set_size, bool full = false);
  UnorderedHashSet(const UnorderedHashSet& other);
  // The source is left the empty set over the empty ground set.
  UnorderedHashSet(UnorderedHashSet&& other) noexcept;
  UnorderedHashSet& operator=(const UnorderedHashSet& other);
  UnorderedHashSet& operator=(UnorderedHashSet&& other) noexcept;
  using Set::operator=;
  ~UnorderedHashSet() override = default;

  std::unique_ptr<Set> clone() const override;

  bool insert(int e) override {
    if (e < 0 || e >= ground_set_size_) ThrowInvalidElement("insert", e);
    uint32_t slot = FindSlot(e);
    if (table_[slot] != 0) return false;
    if (count_ >= grow_threshold_) {
      Rehash(2 * static_cast<uint64_t>(table_.size()));
      slot = FindSlot(e);
    }
    table_[slot] = static_cast<uint32_t>(e) + 1;
    ++count_;
    return true;
  }

  bool remove(int e) override {
    if (e < 0 || e >= ground_set_size_) ThrowInvalidElement("remove", e);
    uint32_t hole = FindSlot(e);
    if (table_[hole] == 0) return false;
    // Backward-shift deletion: walk the rest of the probe run and move back every entry whose home
    // slot does not lie cyclically in (hole, j], so that it stays reachable without passing a gap.
    for (uint32_t j = (hole + 1) & mask_; table_[j] != 0; j = (j + 1) & mask_) {
      const uint32_t home = Hash(table_[j] - 1) & mask_;
      const bool move = hole < j ? (home <= hole || home > j) : (j < home && home <= hole);
      if (move) {
        table_[hole] = table_[j];
        hole = j;
      }
    }
    table_[hole] = 0;
    --count_;
    if (count_ < shrink_threshold_) Rehash(table_.size() / 2);
    return true;
  }

  // Any int is accepted; one outside [0, n) is never held.
  bool contains(int e) const override { return table_[FindSlot(e)] != 0; }

  // Adds every element of `other` after one capacity hint. When `other` lives on a larger ground set
  // each element is checked against this set's, as insert would.
  void insertSet(const Set& other) override;
  void insertSetIgnoreSingleton(const Set& other, int e) override;
  void removeSet(const Set& other) override;
  void PrepareToInsertTheFollowingNumberOfItems(int count) override;

  void MakeEmpty() override;
  void MakeFull() override;
  void MakeSingleton(int e) override;

  void AdvanceIterator(const_iterator& it) const override {
    it.set_position(NextOccupiedSlot(static_cast<uint32_t>(it.position()) + 1));
  }
  int DereferenceIterator(const const_iterator& it) const override {
    const uint32_t slot = static_cast<uint32_t>(it.position());
    return slot < table_.size() ? static_cast<int>(table_[slot] - 1) : 0;
  }
  void SetIteratorToBegin(const_iterator& it) const override { it.set_position(NextOccupiedSlot(0)); }
  void SetIteratorToEnd(const_iterator& it) const override {
    it.set_position(static_cast<int>(table_.size()));
  }

  // Diagnostics: every slot as "(index,empty,value-1,value)", then a line end.
  void PrintHashTable(std::ostream& out) const;
  // Diagnostics: table size, count, load, load factors and thresholds, three lines.
  void PrintStatistics(std::ostream& out) const;

  // Robert Jenkins' 32-bit integer hash; an element's home slot is its hash masked to the table.
  static uint32_t Hash(uint32_t e) {
    uint32_t h = (e + 0x7ed55d16u) + (e << 12);
    h = (h ^ 0xc761c23cu) ^ (h >> 19);
    h = (h + 0x165667b1u) + (h << 5);
    h = (h + 0xd3a2646cu) ^ (h << 9);
    h = (h + 0xfd7046c5u) + (h << 3);
    h = (h ^ 0xb55a4f09u) ^ (h >> 16);
    return h;
  }

 protected:
  void ReleaseStorage() override;

 private:
  // The slot holding e, or the empty slot that ends e's probe run. The empty test comes first, so
  // that e = -1 (whose stored value would be 0) is never found.
  uint32_t FindSlot(int e) const {
    const uint32_t value = static_cast<uint32_t>(e) + 1;
    uint32_t slot = Hash(static_cast<uint32_t>(e)) & mask_;
    while (table_[slot] != 0 && table_[slot] != value) slot = (slot + 1) & mask_;
    return slot;
  }

  int NextOccupiedSlot(uint32_t slot) const {
    const uint32_t table_size = static_cast<uint32_t>(table_.size());
    for (; slot < table_size; ++slot) {
      if (table_[slot] != 0) return static_cast<int>(slot);
    }
    return static_cast<int>(table_size);
  }

  // Stores e in its empty slot without range or growth checks: the caller made room and vouches for e.
  void PlaceNew(uint32_t value) {
    uint32_t slot = Hash(value - 1) & mask_;
    while (table_[slot] != 0) {
      if (table_[slot] == value) return;
      slot = (slot + 1) & mask_;
    }
    table_[slot] = value;
    ++count_;
  }

  // A fresh table of 8 empty slots; the ground-set size is kept.
  void Reset();
  // What a move leaves behind: the empty set over n = 0, with a table every read can probe.
  void LeaveEmptyOverNothing() noexcept;
  // Moves every element, in ascending slot order, into a new table of `table_size` slots. Sizes of 8
  // or less are ignored, so removals never shrink a table below 16 slots.
  void Rehash(uint64_t table_size);
  void RecomputeThresholds();
  template <typename Skip>
  void InsertSetSkipping(const Set& other, Skip skip);
  [[noreturn]] void ThrowInvalidElement(const char* function, int e) const;

  std::vector<uint32_t> table_;
  uint32_t mask_ = 0;
  float grow_load_factor_ = 0.5f;
  int grow_threshold_ = 0;
  float shrink_load_factor_ = 0.125f;
  int shrink_threshold_ = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_SETS_UNORDEREDHASHSET_H
