// Read-only interval sets [begin, end) of the ground set: two integers, no allocation, membership in
// two comparisons. Code builds them on the stack to pass the empty set, the whole ground set or a
// single element through the Set interface. Elements can never be inserted or removed; only
// MakeEmpty, MakeFull, MakeSingleton, SetRange and assign(n, full) change one.
// Invariants: 0 <= begin <= end <= n, count = end - begin, and the empty interval is stored as [0, 0).
#ifndef TARNELLA_SETS_RANGESET_H
#define TARNELLA_SETS_RANGESET_H

#include <cstdint>
#include <memory>

#include "sets/Set.h"

namespace tarnella {

class RangeSet : public Set {
 public:
  // The whole ground set [0, n) when `full`, else the empty set.
  RangeSet(int ground_set_size, bool full);
  // The interval [begin, end), checked as SetRange checks it.
  RangeSet(int ground_set_size, int begin, int end);
  // The singleton {e}, checked as MakeSingleton checks it.
  RangeSet(int ground_set_size, int e);
  RangeSet(const RangeSet& other) = default;
  RangeSet& operator=(const RangeSet& other);
  using Set::operator=;
  ~RangeSet() override = default;

  std::unique_ptr<Set> clone() const final;

  void SetRange(int begin, int end);

  bool insert(int e) final;
  bool remove(int e) final;
  // Negative elements wrap to large unsigned values and so are never contained.
  bool contains(int e) const final {
    return static_cast<uint32_t>(begin_) <= static_cast<uint32_t>(e) &&
           static_cast<uint32_t>(e) < static_cast<uint32_t>(end_);
  }
  void insertSet(const Set& other) final;
  // Does nothing when `other` is exactly {e}; throws in every other case.
  void insertSetIgnoreSingleton(const Set& other, int e) final;
  void removeSet(const Set& other) final;
  void PrepareToInsertTheFollowingNumberOfItems(int /*count*/) final {}

  void MakeEmpty() final {
    begin_ = 0;
    end_ = 0;
    count_ = 0;
  }
  void MakeFull() final {
    begin_ = 0;
    end_ = ground_set_size_;
    count_ = ground_set_size_;
  }
  void MakeSingleton(int e) final;

  void AdvanceIterator(const_iterator& it) const final {
    if (static_cast<uint32_t>(it.position()) < static_cast<uint32_t>(end_))
      it.set_position(it.position() + 1);
  }
  int DereferenceIterator(const const_iterator& it) const final { return it.position(); }
  void SetIteratorToBegin(const_iterator& it) const final { it.set_position(begin_); }
  void SetIteratorToEnd(const_iterator& it) const final { it.set_position(end_); }

 protected:
  void ReleaseStorage() final {}

 private:
  int begin_ = 0;
  int end_ = 0;
};

// The empty set over n elements.
class FixedEmptySet final : public RangeSet {
 public:
  explicit FixedEmptySet(int ground_set_size) : RangeSet(ground_set_size, false) {}
  ~FixedEmptySet() override = default;
};

// The whole ground set {0, ..., n-1}.
class FixedGroundSet final : public RangeSet {
 public:
  explicit FixedGroundSet(int ground_set_size) : RangeSet(ground_set_size, true) {}
  ~FixedGroundSet() override = default;
};

// The singleton {e} over n elements.
class FixedSingletonSet final : public RangeSet {
 public:
  FixedSingletonSet(int ground_set_size, int e) : RangeSet(ground_set_size, e) {}
  ~FixedSingletonSet() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_SETS_RANGESET_H
