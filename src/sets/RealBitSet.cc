/*
 * Keeps the word vector, the element count and the ground set size in step. Bulk operations walk
 * the other set through its iterator and use insert and remove, which check the range and adjust
 * the count only when a bit really changes. MakeEmpty and MakeFull rebuild the vector from the
 * current ground set size, so that size must be set before they run.
 */
#include "sets/RealBitSet.h"

#include <stdexcept>
#include <utility>

#include "utils/error_messages.h"

namespace tarnella {

RealBitSet::RealBitSet(int ground_set_size, bool full)
    : Set(ground_set_size), words_(WordsFor(ground_set_size), 0) {
  assign(ground_set_size, full);
}

RealBitSet::RealBitSet(const std::vector<uint64_t>& words)
    : Set(static_cast<int>(64 * words.size())), words_(words) {
  // With n = 64 times the number of words there are no spare bits above n, so each set bit counts
  // as an element.
  for (uint64_t word : words_) count_ += __builtin_popcountll(word);
}

RealBitSet::RealBitSet(const RealBitSet& other) : Set(other), words_(other.words_) {}

RealBitSet::RealBitSet(RealBitSet&& other) noexcept : Set(other), words_(std::move(other.words_)) {
  other.words_.clear();
  other.ground_set_size_ = 0;
  other.count_ = 0;
}

RealBitSet& RealBitSet::operator=(const RealBitSet& other) {
  if (&other == this) return *this;
  ReleaseStorage();
  ground_set_size_ = other.ground_set_size_;
  count_ = other.count_;
  words_ = other.words_;
  return *this;
}

RealBitSet& RealBitSet::operator=(RealBitSet&& other) noexcept {
  if (&other == this) return *this;
  ReleaseStorage();
  ground_set_size_ = other.ground_set_size_;
  count_ = other.count_;
  words_ = std::move(other.words_);
  // A vector that was moved from by assignment has unspecified contents; clearing it makes zero
  // words match n = 0.
  other.words_.clear();
  other.ground_set_size_ = 0;
  other.count_ = 0;
  return *this;
}

std::unique_ptr<Set> RealBitSet::clone() const { return std::make_unique<RealBitSet>(*this); }

void RealBitSet::ThrowInvalidElement(const char* function, int e) const {
  throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                "Element %d invalid for this set with |V|=%d.", e,
                                                ground_set_size_));
}

void RealBitSet::insertSet(const Set& other) {
  for (const_iterator it = other.begin(); it != other.end(); ++it) insert(*it);
}

void RealBitSet::insertSetIgnoreSingleton(const Set& other, int e) {
  for (const_iterator it = other.begin(); it != other.end(); ++it) {
    // Only the insertion of e is skipped; if this set already holds e, it stays.
    if (*it != e) insert(*it);
  }
}

// Walking this very set while removing from it is safe: the walk is ascending by element and a
// removal clears only the bit already visited.
void RealBitSet::removeSet(const Set& other) {
  for (const_iterator it = other.begin(); it != other.end(); ++it) remove(*it);
}

void RealBitSet::MakeEmpty() {
  words_.assign(WordsFor(ground_set_size_), 0);
  count_ = 0;
}

void RealBitSet::MakeFull() {
  words_.assign(WordsFor(ground_set_size_), ~uint64_t{0});
  // Unused high bits of the last word. For n = 70 there are 2 words and 128 - 70 = 58 spare bits,
  // so the shift leaves the low 6 bits, elements 64 to 69. When n is 0 or a multiple of 64 the
  // tail is 0 and the last word is not touched.
  const size_t tail = 64 * words_.size() - static_cast<size_t>(ground_set_size_ > 0 ? ground_set_size_ : 0);
  if (tail >= 1) words_.back() = ~uint64_t{0} >> tail;
  count_ = ground_set_size_ > 0 ? ground_set_size_ : 0;
}

void RealBitSet::MakeSingleton(int e) {
  // Clearing comes before insert checks e, so an invalid e throws and leaves the set empty.
  for (uint64_t& word : words_) word = 0;
  count_ = 0;
  insert(e);
}

void RealBitSet::MakeEmptyAndChangeGroundSetSize(int ground_set_size) {
  // The base version rejects a negative size, then empties under the old size and stores the new
  // one. The second MakeEmpty is what fits the words to the new size.
  Set::MakeEmptyAndChangeGroundSetSize(ground_set_size);
  MakeEmpty();
}

void RealBitSet::ReleaseStorage() {
  Set::ReleaseStorage();
  words_.clear();
}

}  // namespace tarnella
