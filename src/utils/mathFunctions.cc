#include "utils/mathFunctions.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

uint64_t BinomialCoefficient(uint32_t n, uint32_t k) {
  constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
  if (k > n) return 0;
  if (n < 2 * static_cast<uint64_t>(k)) k = n - k;
  if (k == 0) return 1;
  if (k == 1) return n;
  // After step i, r is n choose i; it grows with i up to k <= n/2, so once it passes 2^64 - 1
  // the result cannot fit. Below that bound r * (n + 1 - i) < 2^96 is exact in 128 bits.
  unsigned __int128 r = n;
  for (uint32_t i = 2; i <= k; ++i) {
    r = r * (static_cast<uint64_t>(n) + 1 - i) / i;
    if (r > kSaturated) return kSaturated;
  }
  return static_cast<uint64_t>(r);
}

uint64_t SumOfBinomialCoefficients(int n, int lower_k, int upper_k) {
  constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
  const int a = lower_k > 0 ? lower_k : 0;
  const int b = n < upper_k ? n : upper_k;
  if (b < a) return 0;
  uint64_t sum = 0;
  for (int k = a; k <= b; ++k) {
    const uint64_t term = BinomialCoefficient(static_cast<uint32_t>(n), static_cast<uint32_t>(k));
    // A saturated term already means the true sum does not fit.
    if (term == kSaturated || sum > kSaturated - term) return kSaturated;
    sum += term;
  }
  return sum;
}

double ComputeTwoVectorDifferenceRMSE(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, vector lengths (%ld and %ld) msut be the same.",
                       static_cast<long>(a.size()), static_cast<long>(b.size())));
  }
  if (a.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(a.size()));
}

}  // namespace tarnella
