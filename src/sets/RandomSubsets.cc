/*
 * Builds each subset in a fresh hash set and reads the base only through its size, membership test
 * and iteration. The range form draws a size and hands it to one of the two fixed-size samplers,
 * which agree that a size at or above the base's own means a full copy. Arguments are checked
 * before the first draw, so a rejected call leaves the random engine where it was.
 */
#include "sets/RandomSubsets.h"

#include <stdexcept>
#include <vector>

#include "sets/Set.h"
#include "utils/error_messages.h"

namespace tarnella {

UnorderedHashSet RandomSubset(const Set& base, const std::function<double()>& draw, double p) {
  if (p < 0.0 || p > 1.0)
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid probability argument = %f.", p));
  UnorderedHashSet result(base.GroundSetSize(), false);
  // Written as !(p > 0) so that a probability that is not a number keeps nothing.
  if (!(p > 0.0)) return result;
  if (p == 1.0) {
    result.assign(base);
    return result;
  }
  // Only a capacity hint: the expected number of kept elements, rounded down, so 10 elements at p
  // = 0.25 announce 2. The real number kept may be larger or smaller.
  result.PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(base.size() * p));
  for (auto it = base.begin(); it != base.end(); ++it) {
    const double u = draw();
    if (p > u) result.insert(*it);
  }
  return result;
}

UnorderedHashSet RandomSubsetOfSizeSubsetSize(const Set& base, int k, std::mt19937& rng) {
  if (k < 0) throw std::invalid_argument(SOURCE_MESSAGE("Invalid subset size = %d.", k));
  const int n = base.GroundSetSize();
  UnorderedHashSet result(n, false);
  if (k < base.size()) {
    result.PrepareToInsertTheFollowingNumberOfItems(k);
    std::uniform_int_distribution<int> element(0, n - 1);
    // Repeated hits do not grow the result, so the loop counts distinct elements. It can finish
    // because k < base.size() leaves at least one base element still to find; the same condition
    // makes n at least 1, as the distribution's bounds need.
    while (result.size() < k) {
      const int x = element(rng);
      if (base.contains(x)) result.insert(x);
    }
  } else {
    result.assign(base);
  }
  return result;
}

UnorderedHashSet RandomSubsetOfSize(const Set& base, int k, std::mt19937& rng) {
  if (k < 0) throw std::invalid_argument(SOURCE_MESSAGE("Invalid subset size = %d.", k));
  UnorderedHashSet result(base.GroundSetSize(), false);
  if (k == 0) return result;
  if (k >= base.size()) {
    result.assign(base);
    return result;
  }
  std::vector<int> reservoir;
  reservoir.reserve(k);
  int i = 0;
  for (auto it = base.begin(); it != base.end(); ++it, ++i) {
    if (static_cast<int>(reservoir.size()) < k) {
      reservoir.push_back(*it);
    } else {
      // The element at index i enters with probability k/(i+1) and evicts a uniformly chosen slot:
      // with k = 2 and i = 4, j is one of 0 to 4 and only 0 or 1 replaces something.
      const int j = std::uniform_int_distribution<int>(0, i)(rng);
      if (j < k) reservoir[j] = *it;
    }
  }
  result.PrepareToInsertTheFollowingNumberOfItems(static_cast<int>(reservoir.size()));
  for (int e : reservoir) result.insert(e);
  return result;
}

UnorderedHashSet RandomSubsetOfSizeRange(const Set& base, int min_size, int max_size, std::mt19937& rng) {
  const int n = base.GroundSetSize();
  if (min_size < 0 || min_size > max_size || max_size > n)
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Invalid subset size range, must have 0 <= min_size <= max_size <= |V|, or 0 <= %d <= %d <= %d.",
        min_size, max_size, n));
  // The limit is n, not the base's size, so k may exceed the base: 3 elements with the range [5,
  // 5] give back all 3.
  const int k = std::uniform_int_distribution<int>(min_size, max_size)(rng);
  // Rejection sampling only below half of the base, so that it never needs many misses.
  if (k < base.size() / 2) return RandomSubsetOfSizeSubsetSize(base, k, rng);
  return RandomSubsetOfSize(base, k, rng);
}

}  // namespace tarnella
