#include "sets/StringIntRange.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "sets/Set.h"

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
  // v[start] is the first value not yet written, d the current spacing and c the number of equal
  // spacings met in a row.
  size_t start = 0;
  int64_t d = int64_t{v[1]} - v[0];
  int c = 1;
  for (size_t i = 1; i + 1 < m; ++i) {
    const int64_t e = int64_t{v[i + 1]} - v[i];
    if (e == d) {
      ++c;
    } else if (c == 1) {
      d = e;
      if (start != i) {
        write(v[start]);
        text += ',';
        start = i;
      }
    } else {
      if (int64_t{v[i]} == v[start] + d) {
        // A run of two values reads better as a list.
        write(v[start]);
        text += ',';
      } else {
        write(v[start]);
        text += ':';
        if (d != 1) {
          write(d);
          text += ':';
        }
      }
      write(v[i]);
      text += ',';
      start = i + 1;
      d = e;
      c = 1;
    }
  }
  const size_t last = m - 1;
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
    write(v[start]);
    text += ':';
    if (d != 1) {
      write(d);
      text += ':';
    }
    write(v[last]);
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
  std::sort(elements.begin(), elements.end());
  return RangeStringOfAscendingDistinct(elements);
}

}  // namespace tarnella
