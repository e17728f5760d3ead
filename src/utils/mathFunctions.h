// Counting and vector arithmetic: binomial coefficients for subset counts, and the RMSE of two
// vectors.
#ifndef TARNELLA_UTILS_MATHFUNCTIONS_H
#define TARNELLA_UTILS_MATHFUNCTIONS_H

#include <cstdint>
#include <vector>

namespace tarnella {

// n choose k, exact whenever it fits in 64 bits; UINT64_MAX when it does not.
uint64_t BinomialCoefficient(uint32_t n, uint32_t k);

// The sum of n choose k for k from max(lower, 0) to min(n, upper), 0 for an empty range;
// UINT64_MAX when the true sum does not fit in 64 bits.
uint64_t SumOfBinomialCoefficients(int n, int lower_k, int upper_k);

// sqrt(sum of (a[i] - b[i])^2 / length), 0 for empty vectors; different lengths throw
// std::invalid_argument.
double ComputeTwoVectorDifferenceRMSE(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_MATHFUNCTIONS_H
