/*
 * Walks through the subsets of a base list, one size after another, by editing a single set in
 * place. A generator fixes the ground set, the base and the clamped size limits; begin() builds
 * the subset of the lowest positions and hands it to the iterator. operator++ first asks
 * StepWithinSize for the next subset of the same size, and when that wraps back to the first one
 * it adds one element to reach the next size, or ends.
 */
#include "sets/SubsetGenerator.h"

#include <algorithm>
#include <stdexcept>

#include "sets/RealBitSet.h"
#include "sets/Set.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"
#include "utils/mathFunctions.h"

namespace tarnella {

namespace {

std::vector<int> Iota(int n) {
  std::vector<int> base(n);
  for (int i = 0; i < n; ++i) base[i] = i;
  return base;
}

}  // namespace

template <class SetType>
SubsetGenerator<SetType>::SubsetGenerator(int n) : SubsetGenerator(n, 0, n) {}

template <class SetType>
SubsetGenerator<SetType>::SubsetGenerator(int n, int min_size, int max_size) : n_(n) {
  // Tested before Iota, which would turn a negative n into a huge vector size.
  if (n < 0) throw std::overflow_error(SOURCE_MESSAGE("Ground set %d less than 0.", n));
  base_ = Iota(n);
  min_size_ = std::max(min_size, 0);
  // Clamping to the base size keeps the base_ indexes used by begin() and operator++ in range;
  // limits such as 3 to 2 leave nothing to enumerate.
  max_size_ = std::min(max_size, n);
  empty_ = max_size_ < min_size_;
}

template <class SetType>
SubsetGenerator<SetType>::SubsetGenerator(const Set& S) : SubsetGenerator(S, 0, S.size()) {}

template <class SetType>
SubsetGenerator<SetType>::SubsetGenerator(const Set& S, int min_size, int max_size)
    : n_(S.GroundSetSize()), base_(SetToVector(S)) {
  min_size_ = std::max(min_size, 0);
  max_size_ = std::min(max_size, S.size());
  empty_ = max_size_ < min_size_;
}

template <class SetType>
SubsetIterator<SetType> SubsetGenerator<SetType>::begin() const {
  if (empty_) return end();
  auto first = std::make_unique<SetType>(n_, false);
  for (int i = 0; i < min_size_; ++i) first->insert(base_[i]);
  return SubsetIterator<SetType>(this, std::move(first), false, true, min_size_);
}

template <class SetType>
SubsetIterator<SetType> SubsetGenerator<SetType>::end() const {
  return SubsetIterator<SetType>(this, nullptr, true, false, max_size_ + 1);
}

template <class SetType>
uint64_t SubsetGenerator<SetType>::NumberOfSubsets() const {
  if (min_size_ > max_size_) return 0;
  // Saturates at UINT64_MAX instead of wrapping for base sets too large to count.
  return SumOfBinomialCoefficients(static_cast<int>(base_.size()), min_size_, max_size_);
}

template <class SetType>
SubsetIterator<SetType>::SubsetIterator(const SubsetGenerator<SetType>* generator,
                                        std::unique_ptr<SetType> current, bool at_end, bool first_of_size,
                                        int size)
    : generator_(generator),
      current_(std::move(current)),
      at_end_(at_end),
      first_of_size_(first_of_size),
      size_(size) {}

template <class SetType>
SubsetIterator<SetType>::SubsetIterator(const SubsetIterator& other)
    : generator_(other.generator_),
      current_(other.current_ ? std::make_unique<SetType>(*other.current_) : nullptr),
      at_end_(other.at_end_),
      first_of_size_(other.first_of_size_),
      size_(other.size_) {}

template <class SetType>
SubsetIterator<SetType>& SubsetIterator<SetType>::operator=(const SubsetIterator& other) {
  if (this == &other) return *this;
  generator_ = other.generator_;
  // The set itself is copied, so stepping one iterator leaves its copies in place.
  current_ = other.current_ ? std::make_unique<SetType>(*other.current_) : nullptr;
  at_end_ = other.at_end_;
  first_of_size_ = other.first_of_size_;
  size_ = other.size_;
  return *this;
}

template <class SetType>
SubsetIterator<SetType>::~SubsetIterator() = default;

// The colexicographic successor among subsets of the current size, made in place. Returns false,
// with the subset back at the first one of its size, when the size is exhausted.
template <class SetType>
bool SubsetIterator<SetType>::StepWithinSize() {
  const std::vector<int>& base = generator_->base_;
  const int m = static_cast<int>(base.size());
  SetType& S = *current_;
  const int k = S.size();
  if (k == m || k == 0) return false;

  if (S.contains(base[0])) {
    // Shift the top of the leading run {base[0..t]} up by one position.
    int t = 0;
    while (S.contains(base[t + 1])) ++t;
    S.remove(base[t]);
    S.insert(base[t + 1]);
    return true;
  }
  // Clear the run above position 0 until its top can move up by one; the removed rest drops
  // back to the lowest positions. Reaching the last position wraps around to the first subset.
  int c = 0;
  bool moved = false;
  // For base 0..3 and {1,2}, 1 and 2 are removed, 3 is inserted and the one element still owed
  // returns as 0, giving {0,3}. For {2,3} both are removed and {0,1} comes back with moved false.
  for (int p = 1;; ++p) {
    if (p == m - 1) {
      // base[m - 1] is present here: had it been free, an earlier removal would have ended the
      // loop, and with no removal the non-empty set holds nothing else.
      S.remove(base[m - 1]);
      ++c;
      break;
    }
    if (S.remove(base[p])) ++c;
    if (c > 0 && !S.contains(base[p + 1])) {
      S.insert(base[p + 1]);
      --c;
      moved = true;
      break;
    }
  }
  for (int i = 0; i < c; ++i) S.insert(base[i]);
  return moved;
}

template <class SetType>
SubsetIterator<SetType>& SubsetIterator<SetType>::operator++() {
  if (at_end_) throw std::overflow_error(SOURCE_MESSAGE("Can not increase end()."));
  if (StepWithinSize()) {
    first_of_size_ = false;
    return *this;
  }
  if (size_ != generator_->max_size_) {
    // StepWithinSize left the first size_ base elements in the set, so adding base_[size_] gives
    // the first subset of the next size, as from {0,1} to {0,1,2}.
    current_->insert(generator_->base_[size_]);
    ++size_;
  } else {
    at_end_ = true;
  }
  first_of_size_ = true;
  return *this;
}

template <class SetType>
SubsetIterator<SetType> SubsetIterator<SetType>::operator++(int) {
  SubsetIterator before(*this);
  ++*this;
  return before;
}

template <class SetType>
bool SubsetIterator<SetType>::operator==(const SubsetIterator& other) const {
  const SubsetGenerator<SetType>& a = *generator_;
  const SubsetGenerator<SetType>& b = *other.generator_;
  if (a.n_ != b.n_ || a.min_size_ != b.min_size_ || a.max_size_ != b.max_size_) return false;
  // An iterator made by end() has no set, so the flags decide before current_ is read. size_ is
  // left out, since it differs between a walked end and end().
  if (at_end_ || other.at_end_) return at_end_ && other.at_end_;
  return *current_ == *other.current_;
}

// The member templates are defined in this source file, so another SetType needs its own
// instantiations here to link.
template class SubsetIterator<RealBitSet>;
template class SubsetIterator<UnorderedHashSet>;
template class SubsetGenerator<RealBitSet>;
template class SubsetGenerator<UnorderedHashSet>;

}  // namespace tarnella
