/*
 * Turns ascending integers into compact range texts, and parses such texts back into subranges
 * that can be iterated, searched and turned into a set. Writing is one greedy pass over sorted
 * distinct values. For reading, the constructor stores the text, parse_range splits it into items
 * with a RangeTextReader, and the resulting list is then checked for limits and order. Iteration,
 * largest() and contains() rest on that list being ascending, disjoint and non-empty, so an empty
 * range is kept as one placeholder subrange.
 */
#include "sets/StringIntRange.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// Differences are taken in 64 bits, so values near the ends of int never overflow.
std::string RangeStringOfAscendingDistinct(const std::vector<int>& v) {
  const size_t m = v.size();
  if (m == 0) return "";
  if (m == 1) return std::to_string(v[0]);
  if (m == 2) return std::to_string(v[0]) + "," + std::to_string(v[1]);

  std::string text;
  const auto write = [&text](int64_t x) { text += std::to_string(x); };
  // "first:last", or "first:spacing:last" when the spacing is not 1.
  const auto write_run = [&text, &write](int64_t first, int64_t spacing, int64_t last) {
    write(first);
    text += ':';
    if (spacing != 1) {
      write(spacing);
      text += ':';
    }
    write(last);
  };
  // v[start] is the first value not yet written, d the current spacing and c the number of equal
  // spacings met in a row.
  size_t start = 0;
  // At least three values are present here. For 0,1,2,5,8,11 the loop meets the spacing 1 twice,
  // writes "0:2" at the gap of 3, and the code after the loop writes "5:3:11".
  int64_t d = int64_t{v[1]} - v[0];
  int c = 1;
  for (size_t i = 1; i + 1 < m; ++i) {
    const int64_t e = int64_t{v[i + 1]} - v[i];
    if (e == d) {
      ++c;
    } else if (c == 1) {
      // A spacing that does not repeat makes no run, so v[start] goes out alone and v[i] may open
      // the next run. Right after a written run start already equals i, and only the spacing
      // changes.
      d = e;
      if (start != i) {
        write(v[start]);
        text += ',';
        start = i;
      }
    } else {
      // Two equal spacings can cover just two unwritten values, because d may be the gap in front
      // of v[start]: in 0,1,2,5,8,20 the gap from 2 to 5 is counted along with 5 to 8, and "5,8"
      // is written.
      if (int64_t{v[i]} == v[start] + d) {
        // A run of two values reads better as a list.
        write(v[start]);
        text += ',';
        write(v[i]);
      } else {
        write_run(v[start], d, v[i]);
      }
      text += ',';
      start = i + 1;
      d = e;
      c = 1;
    }
  }
  const size_t last = m - 1;
  // No run is open, so one or two values are left: v[start] is v[last] itself or the value before
  // it.
  if (c == 1) {
    if (start < last) {
      write(v[start]);
      text += ',';
    }
    write(v[last]);
  } else if (v[start] + d == int64_t{v[last]}) {
    write(v[start]);
    text += ',';
    write(v[last]);
  } else {
    write_run(v[start], d, v[last]);
  }
  return text;
}

std::string SortUniqueAndWrite(std::vector<int>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return RangeStringOfAscendingDistinct(values);
}

}  // namespace

std::string ToRangeString(const std::vector<int>& values) {
  std::vector<int> copy(values);
  return SortUniqueAndWrite(copy);
}

std::string ToRangeString(std::vector<int>&& values) {
  std::vector<int> owned(std::move(values));
  return SortUniqueAndWrite(owned);
}

std::string ToRangeString(const Set& set) {
  if (set.size() == 0) return "";
  std::vector<int> elements;
  elements.reserve(static_cast<size_t>(set.size()));
  for (Set::const_iterator it = set.begin(); it != set.end(); ++it) elements.push_back(*it);
  // Set elements are distinct, so sorting alone meets the writer's precondition.
  std::sort(elements.begin(), elements.end());
  return RangeStringOfAscendingDistinct(elements);
}

namespace {

bool IsAllWhitespace(const std::string& text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Members of {first, first + step, ...} not above last; computed in 64 bits so that ranges near
// the limits of int neither overflow nor lose members.
int64_t LargestMemberOf(const StringIntRange::Subrange& r) {
  // Needs first <= last and step >= 1. For 0:2:5 this is 0 + (5 / 2) * 2 = 4, the last value
  // reached, not the written bound 5.
  const int64_t first = r.first, last = r.last, step = r.step;
  return first + ((last - first) / step) * step;
}

// Reads the items of one range text. Every number must fit in an int: a longer one is refused
// rather than cut down to its low 32 bits, which would silently name a different element.
class RangeTextReader {
 public:
  RangeTextReader(const std::string& text, int upper_limit) : text_(text), upper_limit_(upper_limit) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  size_t Position() const { return pos_; }
  void Skip() { ++pos_; }
  void SkipWhitespace() {
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  [[noreturn]] void FailAt(size_t at) const {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, "parse_range", __LINE__,
                                                  "Invalid range spec string '%s' starting at '%s'.",
                                                  text_.c_str(), text_.c_str() + at));
  }

  // A plain number (strtol, base 0) at the current position.
  int ReadNumber() {
    const char* start = text_.c_str() + pos_;
    char* stop = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(start, &stop, 0);
    // Base 0 also reads 0x10 as 16 and 010 as 8. Where long is wider than int, a number too big
    // for int raises no ERANGE, hence the extra comparisons; stop == start means no digits.
    if (stop == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) FailAt(pos_);
    pos_ += static_cast<size_t>(stop - start);
    return static_cast<int>(value);
  }

  // A number or a ^n form (upper_limit - 1 - n) at the current position.
  int ReadValue() {
    if (Peek() != '^') return ReadNumber();
    const size_t caret = pos_;
    ++pos_;
    const size_t digits = pos_;
    const int n = ReadNumber();
    if (n < 0)
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, "parse_range", __LINE__,
                            "Invalid range spec string '%s' starting at '%s', negative ^n.", text_.c_str(),
                            text_.c_str() + digits));
    // With upper_limit 10, ^0 is 9 and ^2 is 7. A low upper_limit with a large n can fall below
    // INT_MIN, which takes 64 bits to detect; the range's own limits are checked later in
    // parse_range.
    const int64_t value = static_cast<int64_t>(upper_limit_) - 1 - n;
    if (value < INT_MIN) FailAt(caret);
    return static_cast<int>(value);
  }

 private:
  const std::string& text_;
  const int upper_limit_;
  size_t pos_ = 0;
};

}  // namespace

StringIntRange::StringIntRange(const std::string& spec, int upper_limit, int lower_limit)
    : lower_limit_(lower_limit), upper_limit_(upper_limit) {
  if (lower_limit > upper_limit)
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid upper_limit=%d < lower_limit=%d.", upper_limit, lower_limit));
  spec_ = spec.empty() ? std::string("null") : spec;
  parse_range();
  // parse_range leaves at least one subrange or throws, so front() is valid; the empty range gets
  // first_ = 1 from its placeholder.
  first_ = subranges_.front().first;
  largest_ = INT_MIN;
}

StringIntRange::StringIntRange(StringIntRange&& other) noexcept
    : spec_(std::move(other.spec_)),
      subranges_(std::move(other.subranges_)),
      lower_limit_(other.lower_limit_),
      upper_limit_(other.upper_limit_),
      count_(other.count_),
      first_(other.first_),
      largest_(other.largest_) {}

StringIntRange& StringIntRange::operator=(StringIntRange&& other) {
  // This tests the target's own limit, even for self-assignment. The limits then come from other,
  // so a target that took a non-zero lower limit refuses the next assignment.
  if (lower_limit_ != 0)
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid, must be 0 when converting to set, but lower_limit=%d.", lower_limit_));
  if (this == &other) return *this;
  spec_ = std::move(other.spec_);
  subranges_ = std::move(other.subranges_);
  other.spec_.clear();
  other.subranges_.clear();
  lower_limit_ = other.lower_limit_;
  upper_limit_ = other.upper_limit_;
  count_ = other.count_;
  first_ = other.first_;
  largest_ = other.largest_;
  return *this;
}

void StringIntRange::MakeEmptyRange() {
  // first > last marks the range as empty: begin() then yields the end value, while front() and
  // back() stay usable.
  subranges_.assign(1, Subrange{1, 0, 1});
  count_ = 0;
}

void StringIntRange::parse_range() {
  count_ = 0;
  subranges_.clear();
  const std::string& s = spec_;
  if (s == "nil" || s == "none" || s == "empty" || s == "null" || IsAllWhitespace(s)) {
    MakeEmptyRange();
    return;
  }
  if (s == "all" || s == "full" || s == "V" || s == ":") {
    // Over an empty interval the whole range is the empty one, whereas an explicit item is refused
    // below.
    if (upper_limit_ == lower_limit_) {
      MakeEmptyRange();
    } else {
      subranges_.push_back(Subrange{lower_limit_, upper_limit_ - 1, 1});
      count_ = static_cast<int64_t>(upper_limit_) - lower_limit_;
    }
    return;
  }
  if (upper_limit_ == lower_limit_)
    throw std::invalid_argument(SOURCE_MESSAGE("Non-empty range specification given for a nul range."));

  RangeTextReader reader(s, upper_limit_);
  const int open_last = upper_limit_ - 1;
  for (;;) {
    reader.SkipWhitespace();
    if (reader.AtEnd()) break;

    int a;
    if (reader.Peek() == ':') {
      // ":b", ":s:b" and ":s:" start at the lower limit, but only at the very start of the text.
      if (reader.Position() != 0) reader.FailAt(reader.Position());
      a = lower_limit_;
    } else {
      a = reader.ReadValue();
      reader.SkipWhitespace();
      if (reader.Peek() != ':') {
        subranges_.push_back(Subrange{a, a, 1});
        count_ += 1;
        if (reader.Peek() == ',') reader.Skip();
        continue;
      }
    }
    reader.Skip();  // the ':' after the first value

    if (reader.AtEnd()) {  // "a:" runs to the upper limit and ends the text
      subranges_.push_back(Subrange{a, open_last, 1});
      count_ += static_cast<int64_t>(upper_limit_) - a;
      break;
    }
    const size_t second_at = reader.Position();
    const bool second_is_caret = reader.Peek() == '^';
    const int second = reader.ReadValue();
    if (reader.Peek() != ':') {  // "a:b"
      subranges_.push_back(Subrange{a, second, 1});
      count_ += static_cast<int64_t>(second) - a + 1;
    } else {  // the second value was a step: "a:s:b" or "a:s:"
      // ^n names a position, not a distance, so it cannot be a step. A step of at least 1 keeps
      // the divisions here and in LargestMemberOf defined and lets iteration advance.
      if (second_is_caret || second < 1)
        throw std::invalid_argument(SOURCE_MESSAGE("Invalid negative range step size '%s' starting at '%s'.",
                                                   s.c_str(), s.c_str() + second_at));
      const int step = second;
      reader.Skip();
      const bool open = reader.AtEnd() || reader.Peek() == ',';
      const int last = open ? open_last : reader.ReadValue();
      subranges_.push_back(Subrange{a, last, step});
      // The division drops a partial step: 0:2:5 gives (5 - 0 + 2) / 2 = 3 members, namely 0, 2
      // and 4.
      count_ += (static_cast<int64_t>(last) - a + step) / step;
    }
    if (reader.Peek() == ',') reader.Skip();
  }

  if (subranges_.empty()) {
    MakeEmptyRange();
    return;
  }
  for (size_t i = 0; i < subranges_.size(); ++i) {
    const Subrange& r = subranges_[i];
    const int index = static_cast<int>(i);
    if (r.first > r.last)
      throw std::invalid_argument(
          SOURCE_MESSAGE("Subrange %d, lower %d > upper %d in range string.", index, r.first, r.last));
    if (r.first < lower_limit_)
      throw std::invalid_argument(
          SOURCE_MESSAGE("Subrange %d, lower %d < limit %d in range string.", index, r.first, lower_limit_));
    // The written bound is tested, not the largest member: with upper limit 10, 0:3:10 is refused
    // although its members end at 9.
    if (r.last >= upper_limit_)
      throw std::invalid_argument(
          SOURCE_MESSAGE("Subrange %d, upper %d >= limit %d in range string.", index, r.last, open_last));
    if (i > 0) {
      const Subrange& prev = subranges_[i - 1];
      // Comparing with the previous largest member permits "0:4:,9" under upper limit 10, as its
      // first item ends at 8, but refuses interleaved items such as "0:2:8,1:2:9". Ascending
      // iteration and the search in contains() depend on this order.
      if (r.first <= LargestMemberOf(prev))
        throw std::invalid_argument(
            SOURCE_MESSAGE("Subrange %d upper %d >= subrange %d lower %d in range string.", index - 1,
                           prev.last, index, r.first));
    }
  }
}

StringIntRange::const_iterator StringIntRange::begin() const {
  const_iterator it;
  it.range_ = this;
  it.index_ = 0;
  const Subrange& r = subranges_.front();
  it.first_ = r.first;
  it.last_ = r.last;
  it.value_ = r.first > r.last ? INT_MAX : r.first;
  return it;
}

StringIntRange::const_iterator StringIntRange::end() const {
  const_iterator it;
  it.range_ = this;
  it.index_ = subranges_.empty() ? 0 : subranges_.size() - 1;
  it.value_ = INT_MAX;
  return it;
}

StringIntRange::const_iterator& StringIntRange::const_iterator::operator++() {
  const std::vector<Subrange>& subranges = range_->subranges_;
  // value_ + step can pass INT_MAX near the top of int, so the sum is 64-bit. Incrementing an
  // iterator at the end leaves it there.
  const int64_t next = static_cast<int64_t>(value_) + subranges[index_].step;
  if (next <= last_) {
    value_ = static_cast<int>(next);
    return *this;
  }
  if (index_ + 1 < subranges.size()) {
    ++index_;
    first_ = subranges[index_].first;
    last_ = subranges[index_].last;
    value_ = first_;
  } else {
    value_ = INT_MAX;
  }
  return *this;
}

int StringIntRange::largest() const {
  // The subranges ascend, so the largest member closes the last subrange.
  if (largest_ == INT_MIN && count_ > 0) largest_ = static_cast<int>(LargestMemberOf(subranges_.back()));
  return largest_;
}

bool StringIntRange::contains(int x) const {
  const int top = largest();
  // A single member needs no search. The empty range has top INT_MIN and first_ 1, so it falls
  // through and the next line turns every x down.
  if (top == first_) return x == first_;
  if (x < first_ || x > top || count_ == 0) return false;
  size_t lo = 0, hi = subranges_.size() - 1;
  while (hi > lo) {
    // Looks for the last subrange with first <= x; subranges_[lo] keeps that property because x >=
    // first_. Rounding mid up matters: with lo 0 and hi 1, rounding down could set lo to 0 again
    // forever.
    const size_t mid = (lo + hi + 1) / 2;
    if (subranges_[mid].first == x) {
      lo = mid;
      break;
    }
    if (subranges_[mid].first > x)
      hi = mid - 1;
    else
      lo = mid;
  }
  const Subrange& r = subranges_[lo];
  if (x > r.last) return false;
  if (r.step == 1) return true;
  // x is within the bounds but may fall between steps: in 0:2:8, 5 leaves remainder 1 and is no
  // member.
  return (static_cast<int64_t>(x) - r.first) % r.step == 0;
}

UnorderedHashSet StringIntRange::ToUnorderedHashSet() const {
  UnorderedHashSet set(upper_limit_, false);
  // count_ is capped before the cast, since it may exceed INT_MAX.
  set.PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(std::min<int64_t>(count_, INT_MAX)));
  for (int member : *this) set.insert(member);
  return set;
}

}  // namespace tarnella
