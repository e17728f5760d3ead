#include "functions/calibrated_rlog1p_function.h"

#include <cmath>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

namespace {

// L_m(y): log1p applied m times.
double RepeatedLog1p(uint32_t m, double y) {
  for (uint32_t j = 0; j < m; ++j) y = std::log1p(y);
  return y;
}

// D_m(y), the derivative of L_m at y: the product over j < m of 1 / (L_j(y) + 1), taken in the order
// of the recursion D_1 = 1 / (y + 1), D_j = D_(j-1) / (L_(j-1)(y) + 1). The loop keeps the cost at
// m log1p calls where the recursion spends about m^2 / 2.
double RepeatedLog1pDerivative(uint32_t m, double y) {
  double derivative = 1.0;
  double value = y;
  for (uint32_t j = 0; j < m; ++j) {
    derivative = derivative / (value + 1);
    if (j + 1 < m) value = std::log1p(value);
  }
  return derivative;
}

}  // namespace

CalibratedRLOG1PFunction::CalibratedRLOG1PFunction(double alpha, double gamma, double epsilon)
    : alpha_(alpha), gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("RLOG1P", gamma_, epsilon_);
  double whole = 0;
  const double fraction = std::modf(alpha_, &whole);
  if (alpha_ < 0 || fraction != 0 || std::isnan(fraction)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Must have non-negative integral valued alpha shape parameter, but got %g.", alpha_));
  }
  // Also keeps the conversion below defined: an infinite alpha is "integral" for modf.
  if (alpha_ > kLargestAlpha) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Alpha shape parameter %g is above the largest supported value %g.", alpha_, kLargestAlpha));
  }
  m_ = static_cast<uint32_t>(alpha_);
  const double x_epsilon = FindXepsilonUsingBinarySearch(m_, epsilon_);
  if (m_ == 0) {
    b_ = gamma_;
    c_ = 1.0 / gamma_;
  } else {
    b_ = x_epsilon * gamma_;
    c_ = 1.0 / RepeatedLog1p(m_, b_);
  }
}

double CalibratedRLOG1PFunction::FindXepsilonUsingBinarySearch(uint32_t m, double epsilon) {
  constexpr double kStart = 1e-25;
  constexpr double kWidthTolerance = 1e-20;
  if (epsilon >= RepeatedLog1pDerivative(m, kStart)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Unable to find x_epsilon, epsilon = %g is too large, try decreasing it.", epsilon));
  }
  if (m == 0) return 0;

  // The slope falls from 1 towards 0, so some power of ten brackets the point.
  double low = kStart;
  double x = kStart;
  while (RepeatedLog1pDerivative(m, x) > epsilon) {
    low = x;
    x = x * 10;
  }
  double high = x;
  if (high - low <= kWidthTolerance) return (low + high) / 2;

  double previous_mid = 0;
  for (;;) {
    const double mid = (low + high) * 0.5;
    if (mid == previous_mid) return mid;
    previous_mid = mid;
    const double d = RepeatedLog1pDerivative(m, mid);
    if (d > epsilon) {
      low = mid;
    } else if (d < epsilon) {
      high = mid;
    } else {
      return mid;  // met exactly, or a NaN slope
    }
    if (high - low <= kWidthTolerance) return (low + high) / 2;
  }
}

double CalibratedRLOG1PFunction::operator()(double x) const {
  if (m_ == 0) return (x * b_) * c_;
  return RepeatedLog1p(m_, x * b_) * c_;
}
float CalibratedRLOG1PFunction::operator()(float x) const {
  return static_cast<float>(CalibratedRLOG1PFunction::operator()(static_cast<double>(x)));
}
void CalibratedRLOG1PFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedRLOG1PFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

}  // namespace tarnella
