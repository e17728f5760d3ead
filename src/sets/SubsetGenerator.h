// Enumeration of every subset of a base set whose size lies in [min_size, max_size]: by size,
// smallest first, and within a size in colexicographic order of the base positions ({0,1}, {0,2},
// {1,2}, {0,3}, ...). The iterator owns one current subset and changes it in place with a few
// inserts and removes per step. The generator must outlive its iterators. SetType is RealBitSet
// (the partial enumeration's choice) or UnorderedHashSet; both enumerate identically.
#ifndef TARNELLA_SETS_SUBSETGENERATOR_H
#define TARNELLA_SETS_SUBSETGENERATOR_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace tarnella {

class Set;

template <class SetType>
class SubsetGenerator;

template <class SetType>
class SubsetIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = SetType;
  using difference_type = std::ptrdiff_t;
  using pointer = const SetType*;
  using reference = const SetType&;

  SubsetIterator(const SubsetIterator& other);
  SubsetIterator(SubsetIterator&& other) noexcept = default;
  SubsetIterator& operator=(const SubsetIterator& other);
  SubsetIterator& operator=(SubsetIterator&& other) noexcept = default;
  ~SubsetIterator();

  const SetType& operator*() const { return *current_; }
  const SetType* operator->() const { return current_.get(); }
  // Incrementing the end throws std::overflow_error.
  SubsetIterator& operator++();
  SubsetIterator operator++(int);
  bool operator==(const SubsetIterator& other) const;
  bool operator!=(const SubsetIterator& other) const { return !(*this == other); }

  // True on the first subset of each size (and after the increment that reaches the end).
  bool IsFirstOfSize() const { return first_of_size_; }

 private:
  friend class SubsetGenerator<SetType>;
  SubsetIterator(const SubsetGenerator<SetType>* generator, std::unique_ptr<SetType> current, bool at_end,
                 bool first_of_size, int size);
  bool StepWithinSize();

  const SubsetGenerator<SetType>* generator_;
  std::unique_ptr<SetType> current_;  // none for an iterator made as the end
  bool at_end_;
  bool first_of_size_;
  int size_;
};

template <class SetType>
class SubsetGenerator {
 public:
  using iterator = SubsetIterator<SetType>;
  using const_iterator = SubsetIterator<SetType>;

  // Subsets of {0, ..., n-1}; n < 0 throws std::overflow_error. A negative min_size counts as 0
  // and a max_size above n as n.
  explicit SubsetGenerator(int n);
  SubsetGenerator(int n, int min_size, int max_size);
  // Subsets of S's elements (taken in S's iteration order), over S's ground set.
  explicit SubsetGenerator(const Set& S);
  SubsetGenerator(const Set& S, int min_size, int max_size);

  iterator begin() const;
  iterator end() const;
  // The sum of C(|base|, k) for k in [min_size, max_size]; 0 when there is nothing to enumerate.
  uint64_t NumberOfSubsets() const;

 private:
  friend class SubsetIterator<SetType>;

  int n_;
  int min_size_;
  int max_size_;
  std::vector<int> base_;
  bool empty_;
};

}  // namespace tarnella

#endif  // TARNELLA_SETS_SUBSETGENERATOR_H
