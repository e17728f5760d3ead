// Integer range texts such as "0:9,20:2:30,^0", both ways. StringIntRange parses one over the
// half-open interval [lower_limit, upper_limit) into an ascending list of disjoint arithmetic
// subranges: members never repeat and iterate in ascending order, and membership is a binary
// search over the subranges. ToRangeString writes ascending integers compactly in the same
// grammar, joining runs of equally spaced values ("0:2,5:3:11"); StringIntRange reads it back.
#ifndef TARNELLA_SETS_STRINGINTRANGE_H
#define TARNELLA_SETS_STRINGINTRANGE_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tarnella {

class UnorderedHashSet;
class Set;

// The values are sorted ascending and repeats dropped first.
std::string ToRangeString(const std::vector<int>& values);
std::string ToRangeString(std::vector<int>&& values);
// The elements of a set, whatever its iteration order; the empty set gives the empty text.
std::string ToRangeString(const Set& set);

class StringIntRange {
 public:
  // One subrange: first, first + step, ... up to the largest value not above last.
  struct Subrange {
    int first;
    int last;
    int step;
  };

  // Parses and validates `spec`. Keywords (whole text, case-sensitive): "nil", "none", "empty",
  // "null" (and the empty or all-whitespace text) are the empty range; "all", "full", "V" and ":"
  // are the whole interval. Otherwise comma-separated items a, a:b, a:, a:s:b, a:s:, where a value
  // may be written ^n for upper_limit - 1 - n. Throws std::invalid_argument on any bad text.
  StringIntRange(const std::string& spec, int upper_limit, int lower_limit = 0);

  StringIntRange(StringIntRange&& other) noexcept;
  // Refuses (std::invalid_argument) unless this range's own lower_limit is 0.
  StringIntRange& operator=(StringIntRange&& other);

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = int;

    int operator*() const { return value_; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // Only the values are compared; the end marker is INT_MAX, never a member.
    bool operator==(const const_iterator& other) const { return value_ == other.value_; }
    bool operator!=(const const_iterator& other) const { return value_ != other.value_; }

   private:
    friend class StringIntRange;
    const StringIntRange* range_ = nullptr;
    int value_ = INT_MAX;
    int last_ = 0;
    int first_ = 0;
    size_t index_ = 0;
  };

  const_iterator begin() const;
  const_iterator end() const;

  // The largest member, or INT_MIN for the empty range.
  int largest() const;
  bool contains(int x) const;
  // The members as a set over the ground set [0, upper_limit); a negative member is refused by
  // the set's insert.
  UnorderedHashSet ToUnorderedHashSet() const;

 private:
  void parse_range();
  void MakeEmptyRange();

  std::string spec_;
  std::vector<Subrange> subranges_;
  int lower_limit_;
  int upper_limit_;
  // 64 bits: a range over a negative lower limit may hold more members than an int counts.
  int64_t count_ = 0;
  int first_ = 1;
  mutable int largest_ = INT_MIN;
};

}  // namespace tarnella

#endif  // TARNELLA_SETS_STRINGINTRANGE_H
