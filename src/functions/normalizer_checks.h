// The test that the set functions normalised by a reciprocal 1/x make of x before they take it: the
// ground-set value f(V) of facility location and sum-sum dispersion, a softness, the ground-set value
// of a globally normalised feature-based function. Each caller raises its own text.
#ifndef TARNELLA_FUNCTIONS_NORMALIZER_CHECKS_H
#define TARNELLA_FUNCTIONS_NORMALIZER_CHECKS_H

#include <cmath>

namespace tarnella::normalizer_checks {

// x > 0, x finite and 1/x finite. A NaN, zero, negative or infinite x would make every normalised
// value NaN or 0, and so would a positive subnormal x, whose reciprocal overflows to infinity.
inline bool HasFiniteReciprocal(double x) { return x > 0.0 && !std::isinf(x) && !std::isinf(1.0 / x); }

}  // namespace tarnella::normalizer_checks

#endif  // TARNELLA_FUNCTIONS_NORMALIZER_CHECKS_H
