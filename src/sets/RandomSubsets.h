// Random subsets of a base set: by independent coin flips, of a fixed size (rejection sampling or
// a reservoir) and of a size drawn from a range. All randomness comes from the caller's engine (or
// draw function), so a run is reproducible from its seed. Each result is a new set over the base
// set's ground set.
#ifndef TARNELLA_SETS_RANDOMSUBSETS_H
#define TARNELLA_SETS_RANDOMSUBSETS_H

#include <functional>
#include <random>

#include "sets/UnorderedHashSet.h"

namespace tarnella {

class Set;

// Each element of `base`, in its iteration order, is kept when p > draw(). p = 0 and p = 1 draw
// nothing; p outside [0, 1] throws std::invalid_argument.
UnorderedHashSet RandomSubset(const Set& base, const std::function<double()>& draw, double p);

// k distinct elements of `base` by rejection sampling over [0, n); a copy of base when k >= |base|.
// Cheap while k is small against |base|.
UnorderedHashSet RandomSubsetOfSizeSubsetSize(const Set& base, int k, std::mt19937& rng);

// k distinct elements of `base` by reservoir sampling; a copy of base when k >= |base|.
UnorderedHashSet RandomSubsetOfSize(const Set& base, int k, std::mt19937& rng);

// A size drawn uniformly from [min_size, max_size] (0 <= min_size <= max_size <= n), then a subset
// of that size by whichever of the two samplers is cheaper for it.
UnorderedHashSet RandomSubsetOfSizeRange(const Set& base, int min_size, int max_size, std::mt19937& rng);

}  // namespace tarnella

#endif  // TARNELLA_SETS_RANDOMSUBSETS_H
