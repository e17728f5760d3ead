/*
 * Implements the parts of a set that do not depend on its storage, on top of the virtual
 * operations each implementation supplies. Every assign follows one path: release the storage, set
 * the ground set size, then empty or fill, and, where elements are given, insert them. The
 * assignment operators forward to the assigns. If an insertion throws, the old contents are
 * already gone and the elements inserted so far remain.
 */
#include "sets/Set.h"

#include <ostream>
#include <stdexcept>

#include "sets/StringIntRange.h"
#include "utils/error_messages.h"

namespace tarnella {

void Set::StartAssign(int ground_set_size) {
  ReleaseStorage();
  // Must stand between its neighbours: ReleaseStorage resets the size to 0, and an
  // implementation's MakeEmpty may size its storage from this value, as RealBitSet does.
  ground_set_size_ = ground_set_size;
  MakeEmpty();
}

void Set::assign(int ground_set_size, bool full) {
  ReleaseStorage();
  ground_set_size_ = ground_set_size;
  if (full) {
    MakeFull();
  } else {
    MakeEmpty();
  }
}

void Set::assign(const Set& other) {
  StartAssign(other.GroundSetSize());
  insertSet(other);
}

// Without an explicit size, the number of elements becomes n. {0, 2, 1} fits, as n is 3, but {5}
// gives n = 1, and an implementation that checks the range rejects element 5.
void Set::assign(const std::vector<int>& elements) { assign(elements, static_cast<int>(elements.size())); }

void Set::assign(const std::vector<bool>& indicator) {
  assign(indicator, static_cast<int>(indicator.size()));
}

void Set::assign(const Eigen::VectorXi& elements) { assign(elements, static_cast<int>(elements.size())); }

void Set::assign(const std::set<int>& elements) { assign(elements, static_cast<int>(elements.size())); }

void Set::assign(const std::unordered_set<int>& elements) {
  assign(elements, static_cast<int>(elements.size()));
}

void Set::assign(const std::vector<int>& elements, int ground_set_size) {
  StartAssign(ground_set_size);
  // The length is an upper bound on the new elements, since duplicates add nothing: {3, 3, 1}
  // announces 3 and ends with a count of 2.
  PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(elements.size()));
  for (int e : elements) insert(e);
}

void Set::assign(const std::vector<bool>& indicator, int ground_set_size) {
  StartAssign(ground_set_size);
  const int length = static_cast<int>(indicator.size());
  for (int i = 0; i < length; ++i) {
    // Positions are the elements, so true, false, true gives {0, 2}. An indicator shorter than n
    // leaves the remaining elements out.
    if (indicator[i]) insert(i);
  }
}

void Set::assign(const Eigen::VectorXi& elements, int ground_set_size) {
  StartAssign(ground_set_size);
  const int length = static_cast<int>(elements.size());
  PrepareToInsertTheFollowingNumberOfItems(length);
  for (int i = 0; i < length; ++i) insert(elements[i]);
}

void Set::assign(const std::set<int>& elements, int ground_set_size) {
  StartAssign(ground_set_size);
  PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(elements.size()));
  for (int e : elements) insert(e);
}

void Set::assign(const std::unordered_set<int>& elements, int ground_set_size) {
  StartAssign(ground_set_size);
  PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(elements.size()));
  for (int e : elements) insert(e);
}

Set& Set::operator=(const Set& other) {
  // The guard is needed because assign empties the target before it reads the source; assigning a
  // set to itself would lose its elements.
  if (&other != this) assign(other);
  return *this;
}

Set& Set::operator=(const std::vector<int>& elements) {
  assign(elements, static_cast<int>(elements.size()));
  return *this;
}

Set& Set::operator=(const std::vector<bool>& indicator) {
  assign(indicator, static_cast<int>(indicator.size()));
  return *this;
}

Set& Set::operator=(const Eigen::VectorXi& elements) {
  assign(elements, static_cast<int>(elements.size()));
  return *this;
}

Set& Set::operator=(const std::set<int>& elements) {
  assign(elements, static_cast<int>(elements.size()));
  return *this;
}

Set& Set::operator=(const std::unordered_set<int>& elements) {
  assign(elements, static_cast<int>(elements.size()));
  return *this;
}

bool Set::operator==(const Set& other) const {
  // With equal counts, finding each element of this set in the other is enough, and no second walk
  // the other way is needed.
  if (size() != other.size()) return false;
  for (const_iterator it = begin(); it != end(); ++it) {
    if (!other.contains(*it)) return false;
  }
  return true;
}

// The base versions of these three adjust the count alone; an implementation has to bring its own
// storage into line.
void Set::MakeEmpty() { count_ = 0; }

void Set::MakeFull() { count_ = ground_set_size_; }

void Set::MakeSingleton(int /*e*/) { count_ = 1; }

void Set::MakeEmptyAndChangeGroundSetSize(int ground_set_size) {
  if (ground_set_size < 0) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid ground set size %d.", ground_set_size));
  }
  // Emptying happens while the old size is still in place, so an implementation whose storage
  // depends on n must refit it afterwards.
  MakeEmpty();
  ground_set_size_ = ground_set_size;
}

void Set::ReleaseStorage() {
  ground_set_size_ = 0;
  count_ = 0;
}

std::ostream& operator<<(std::ostream& out, const Set& set) {
  return out << "[|S|=" << set.size() << ",|V|=" << set.GroundSetSize() << ",{" << ToRangeString(set) << "}]";
}

std::ostream& operator<<(std::ostream& out, SetInBraces braces) {
  // SetInBraces holds a reference, so the set must outlive the wrapper until it has been written.
  return out << '{' << ToRangeString(braces.set) << '}';
}

}  // namespace tarnella
