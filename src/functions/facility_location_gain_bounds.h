// The cheap tier of the facility-location gains: a fast float evaluation of a sum of rises
// max(row[j] - maxima[j], 0) with a proven bound on how far the exact, order-pinned sum of the same
// rises can lie from it. The lazy greedy uses the bounds to skip the exact sum of candidates that
// cannot win; it never reads these bits as a result, so the versions below need not agree bit for bit.
#ifndef TARNELLA_FUNCTIONS_FACILITY_LOCATION_GAIN_BOUNDS_H
#define TARNELLA_FUNCTIONS_FACILITY_LOCATION_GAIN_BOUNDS_H

#include <cstdint>

namespace tarnella::facility_location_internal {

// A float sum of rises, in any order, with the number of rises that are not zero.
struct FastRiseSum {
  float sum = 0.0f;
  int64_t nonzero = 0;
};

// The rises max(row[j] - maxima[j], 0) (a NaN difference rising by 0, as the exact sum reads it)
// summed over j < m by the widest version the CPU runs (see utils/vector_dispatch.h).
FastRiseSum SumRisesFast(const float* row, const float* maxima, int64_t m);

// Bounds on an exact float sum of the same rises from a fast one: true and [*lower, *upper] holding
// every float sum of those rises whose summation tree has at most `extra_depth` additions on any
// path beyond one per non-zero rise; false when the sums are too large or too long to bound.
bool BoundExactRiseSum(const FastRiseSum& fast, int64_t extra_depth, double* lower, double* upper);

// How far a float sum of non-negative rises, formed by any summation tree with at most `depth`
// additions that can round on any path (one per non-zero rise, and the joins), can lie from the real
// sum of the same rises: true and *spread = 2^-23 (depth + 1) at_most, where `at_most` bounds either
// of the two sums from above; false when the sums are too large or too long to bound.
bool RiseSumSpread(double at_most, int64_t depth, double* spread);

}  // namespace tarnella::facility_location_internal

#endif  // TARNELLA_FUNCTIONS_FACILITY_LOCATION_GAIN_BOUNDS_H
