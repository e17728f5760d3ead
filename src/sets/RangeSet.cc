/*
 * Keeps an interval by its two ends and its count, which the setters here always change together.
 * The constructors go through those same setters, so a bad interval or element throws from there
 * too. The operations that would add or remove single elements throw, since the result need not be
 * an interval.
 */
#include "sets/RangeSet.h"

#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

RangeSet::RangeSet(int ground_set_size, bool full) : Set(ground_set_size) {
  if (full) {
    MakeFull();
  } else {
    MakeEmpty();
  }
}

RangeSet::RangeSet(int ground_set_size, int begin, int end) : Set(ground_set_size) { SetRange(begin, end); }

RangeSet::RangeSet(int ground_set_size, int e) : Set(ground_set_size) { MakeSingleton(e); }

// Copies the fields directly. The general assignment in Set would end in insertSet, which throws
// here.
RangeSet& RangeSet::operator=(const RangeSet& other) {
  if (&other == this) return *this;
  ground_set_size_ = other.ground_set_size_;
  count_ = other.count_;
  begin_ = other.begin_;
  end_ = other.end_;
  return *this;
}

std::unique_ptr<Set> RangeSet::clone() const { return std::make_unique<RangeSet>(*this); }

void RangeSet::SetRange(int begin, int end) {
  if (begin < 0 || begin > end || end > ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Can not assign such a range [%d,%d) to a RangeSet.", begin, end));
  }
  // Any empty interval is stored as [0, 0), so SetRange(5, 5) leaves the same state as MakeEmpty.
  if (begin == end) {
    MakeEmpty();
    return;
  }
  begin_ = begin;
  end_ = end;
  count_ = end - begin;
}

bool RangeSet::insert(int /*e*/) {
  throw std::invalid_argument(SOURCE_MESSAGE("Can not insert to this set."));
}

bool RangeSet::remove(int /*e*/) {
  throw std::invalid_argument(SOURCE_MESSAGE("Can not remove from this set."));
}

void RangeSet::insertSet(const Set& /*other*/) {
  throw std::invalid_argument(SOURCE_MESSAGE("Can not insert to this set."));
}

void RangeSet::insertSetIgnoreSingleton(const Set& other, int e) {
  // An empty `other` does not pass this test and throws as well.
  if (other.size() == 1 && other.contains(e)) return;
  throw std::invalid_argument(SOURCE_MESSAGE("Can not insert to this set."));
}

void RangeSet::removeSet(const Set& /*other*/) {
  throw std::invalid_argument(SOURCE_MESSAGE("Can not remove from this set."));
}

void RangeSet::MakeSingleton(int e) {
  if (e < 0 || e >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Element invalid %d for this set.", e));
  }
  begin_ = e;
  end_ = e + 1;
  count_ = 1;
}

}  // namespace tarnella
