// Helpers of the tests that build small sets and compare their elements with expected lists.
#ifndef TARNELLA_TESTS_SUPPORT_SET_HELPERS_H
#define TARNELLA_TESTS_SUPPORT_SET_HELPERS_H

#include <algorithm>
#include <set>
#include <vector>

#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella::testing {

// A hash set over n holding `elements`, inserted in the order given.
inline UnorderedHashSet MakeSet(int n, const std::vector<int>& elements) {
  UnorderedHashSet s(n, false);
  for (const int e : elements) s.insert(e);
  return s;
}

// The elements of a set in the order its iterator walks them, for checking that order.
inline std::vector<int> InIterationOrder(const Set& set) {
  std::vector<int> elements;
  for (Set::const_iterator it = set.begin(); it != set.end(); ++it) elements.push_back(*it);
  return elements;
}

// The elements of a set, ascending, whatever its iteration order.
inline std::vector<int> Elements(const Set& set) {
  std::vector<int> elements = InIterationOrder(set);
  std::sort(elements.begin(), elements.end());
  return elements;
}

inline std::set<int> Members(const Set& set) {
  const std::vector<int> elements = InIterationOrder(set);
  return std::set<int>(elements.begin(), elements.end());
}

// begin, begin + 1, ..., end - 1.
inline std::vector<int> Iota(int begin, int end) {
  std::vector<int> values;
  for (int v = begin; v < end; ++v) values.push_back(v);
  return values;
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_SET_HELPERS_H
