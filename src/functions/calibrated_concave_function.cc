/*
 * Evaluates scalar curves scaled to pass through 1 at x = 1, for single values and for vectors, in
 * both precisions. The constructors that take a gamma check the parameters first, then derive an
 * inner scale from them, and last an output scale, which for the smooth curves is the reciprocal
 * of the unscaled curve at 1. Evaluation only reads these constants, so its cost is one pass
 * through the formula. The vector operators hand the object to a shared loop that calls its scalar
 * operator for each element.
 */
#include "functions/calibrated_concave_function.h"

#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/error_messages.h"

namespace tarnella {

namespace {

// u when u < 1, else 1 (NaN gives 1). The compiler turns the plain comparison into a branch on the
// data, which random feature sums mispredict; the processor's minimum has exactly these semantics.
inline double ClipAtOne(double u) {
#if defined(__SSE2__)
  // The operand order matters: this minimum returns its second operand when either is NaN, so the
  // constant 1 has to come second. Swapped, a NaN would come through.
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(u), _mm_set_sd(1.0)));
#else
  return u < 1 ? u : 1.0;
#endif
}

}  // namespace

void EnsurePositiveGammaEpsilonValues(const char* name, double gamma, double epsilon, EpsilonDomain domain) {
  // Comparisons rather than their negations, so that a NaN passes.
  bool refused = gamma <= 0 || epsilon <= 0;
  // An epsilon of 2 passes under kPositive and kPositiveExceptOne and is refused under
  // kPositiveBelowOne.
  if (domain == EpsilonDomain::kPositiveExceptOne) refused = refused || epsilon == 1;
  if (domain == EpsilonDomain::kPositiveBelowOne) refused = refused || epsilon >= 1;
  if (refused) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid parameters in %s(gamma=%g,epsilon=%g)", name, gamma, epsilon));
  }
}

void EnsurePositiveGammaValues(const char* name, double gamma) {
  if (gamma <= 0)
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid parameters in %s(gamma=%g)", name, gamma));
}

// ---- POW

CalibratedPOWFunction::CalibratedPOWFunction(double alpha) : alpha_(alpha) {}

double CalibratedPOWFunction::operator()(double x) const { return std::pow(x, alpha_); }
float CalibratedPOWFunction::operator()(float x) const {
  // The power is taken in double and rounded to float once, at the end.
  return static_cast<float>(std::pow(static_cast<double>(x), alpha_));
}
void CalibratedPOWFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  // ys may be the same vector as xs: the resize then changes nothing, and each element is read
  // before it is overwritten.
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedPOWFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- SQRT

double CalibratedSQRTFunction::operator()(double x) const { return std::sqrt(x); }
float CalibratedSQRTFunction::operator()(float x) const { return std::sqrt(x); }
void CalibratedSQRTFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedSQRTFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- IND

double CalibratedINDFunction::operator()(double x) const { return x > 0 ? 1.0 : 0.0; }
// Zero of either sign gives 0, since -0.0 > 0 is false.
float CalibratedINDFunction::operator()(float x) const { return x > 0 ? 1.0f : 0.0f; }
void CalibratedINDFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedINDFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- MIN

CalibratedMINFunction::CalibratedMINFunction(double gamma) : gamma_(gamma) {
  EnsurePositiveGammaValues("MIN", gamma_);
  s_ = gamma_;
  // With gamma = 0.5 the scale is 2: x = 1 gives 2 * 0.5 = 1, and from x = 2 on the value stays at
  // 2. With gamma = 4 the scale is 1 and the curve is flat from x = 0.25.
  c_ = gamma_ < 1 ? 1.0 / gamma_ : 1.0;
}

double CalibratedMINFunction::operator()(double x) const {
  // c u below 1 and c from there on (c times 1 is c exactly), NaN included.
  return c_ * ClipAtOne(x * s_);
}
float CalibratedMINFunction::operator()(float x) const {
  // The qualified name picks this class's double form without a virtual call, so both precisions
  // share one formula.
  return static_cast<float>(CalibratedMINFunction::operator()(static_cast<double>(x)));
}
void CalibratedMINFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedMINFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- LOG1P

CalibratedLOG1PFunction::CalibratedLOG1PFunction(double gamma, double epsilon)
    : gamma_(gamma), epsilon_(epsilon) {
  // The check has to precede the derived constants, which divide by epsilon and by a term that is
  // 0 at epsilon = 1. A throw here leaves no object behind.
  EnsurePositiveGammaEpsilonValues("LOG1P", gamma_, epsilon_, EpsilonDomain::kPositiveExceptOne);
  // The slope is proportional to 1 / (1 + a x). Epsilon = 0.25 with gamma = 1 gives a = 3, so the
  // slope at 1 is 1/4 of the slope at 0.
  a_ = (1.0 / epsilon_ - 1.0) * gamma_;
  c_ = 1.0 / std::log1p(a_);
}

double CalibratedLOG1PFunction::operator()(double x) const { return std::log1p(x * a_) * c_; }
float CalibratedLOG1PFunction::operator()(float x) const {
  // The product is formed in double, then narrowed so that the single-precision log1p is chosen.
  // The result can therefore differ slightly from the double form rounded to float.
  return static_cast<float>(std::log1p(static_cast<float>(x * a_)) * c_);
}
void CalibratedLOG1PFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedLOG1PFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- EMIN

CalibratedEMINFunction::CalibratedEMINFunction(double gamma, double epsilon)
    : gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("EMIN", gamma_, epsilon_, EpsilonDomain::kPositiveExceptOne);
  // The slope falls as exp(-a x), and with gamma = 1 exp(-a) is epsilon itself: epsilon = 0.25
  // gives a = log 4 and an output scale of 1 / 0.75.
  a_ = std::log(1.0 / epsilon_) * gamma_;
  c_ = 1.0 / (1.0 - std::exp(-a_));
}

// For epsilon above 1, a is negative and both factors are negative for x > 0, so the value stays
// positive.
double CalibratedEMINFunction::operator()(double x) const { return (1.0 - std::exp(-a_ * x)) * c_; }
float CalibratedEMINFunction::operator()(float x) const {
  return static_cast<float>(CalibratedEMINFunction::operator()(static_cast<double>(x)));
}
void CalibratedEMINFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedEMINFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- ARCSINH

CalibratedARCSINHFunction::CalibratedARCSINHFunction(double gamma, double epsilon)
    : gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("ARCSINH", gamma_, epsilon_, EpsilonDomain::kPositiveBelowOne);
  // The slope is proportional to 1 / sqrt(1 + (a x)^2). Epsilon = 0.5 with gamma = 1 gives a =
  // sqrt(3), and the slope ratio at 1 is 1 / sqrt(4) = 0.5.
  a_ = std::sqrt(1.0 / (epsilon_ * epsilon_) - 1.0) * gamma_;
  c_ = 1.0 / std::asinh(a_);
}

double CalibratedARCSINHFunction::operator()(double x) const { return std::asinh(x * a_) * c_; }
float CalibratedARCSINHFunction::operator()(float x) const {
  return static_cast<float>(std::asinh(static_cast<float>(x * a_)) * c_);
}
void CalibratedARCSINHFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedARCSINHFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- ARCTAN

CalibratedARCTANFunction::CalibratedARCTANFunction(double gamma, double epsilon)
    : gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("ARCTAN", gamma_, epsilon_, EpsilonDomain::kPositiveBelowOne);
  // The slope is proportional to 1 / (1 + (a x)^2). Epsilon = 0.2 with gamma = 1 gives a = 2 and a
  // ratio of 1/5.
  a_ = std::sqrt(1.0 / epsilon_ - 1.0) * gamma_;
  c_ = 1.0 / std::atan(a_);
}

double CalibratedARCTANFunction::operator()(double x) const { return std::atan(x * a_) * c_; }
float CalibratedARCTANFunction::operator()(float x) const {
  return static_cast<float>(std::atan(static_cast<float>(x * a_)) * c_);
}
void CalibratedARCTANFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedARCTANFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- TANH

CalibratedTANHFunction::CalibratedTANHFunction(double gamma, double epsilon)
    : gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("TANH", gamma_, epsilon_, EpsilonDomain::kPositiveBelowOne);
  // This is acosh(sqrt(1/epsilon)) written with a logarithm, because the slope of tanh falls as 1
  // / cosh^2. Epsilon = 0.25 with gamma = 1 gives a = acosh(2), about 1.317, and a ratio of 1/4.
  a_ = -std::log(std::sqrt(1.0 / epsilon_) - std::sqrt(1.0 / epsilon_ - 1.0)) * gamma_;
  c_ = 1.0 / std::tanh(a_);
}

double CalibratedTANHFunction::operator()(double x) const { return std::tanh(x * a_) * c_; }
float CalibratedTANHFunction::operator()(float x) const {
  return static_cast<float>(std::tanh(static_cast<float>(x * a_)) * c_);
}
void CalibratedTANHFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedTANHFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

// ---- BMIN

CalibratedBMINFunction::CalibratedBMINFunction(double alpha, double gamma, double epsilon)
    : alpha_(alpha), gamma_(gamma), epsilon_(epsilon) {
  EnsurePositiveGammaEpsilonValues("BMIN", gamma_, epsilon_, EpsilonDomain::kPositiveBelowOne);
  // Solves (1 + b^alpha)^(-(1 + alpha) / alpha) = epsilon for b, then scales by gamma. With alpha
  // = 1, epsilon = 0.25 and gamma = 1, the inner power is 4^0.5 = 2, so b = 1.
  b_ = gamma_ * std::pow(std::pow(1.0 / epsilon_, alpha_ / (1.0 + alpha_)) - 1.0, 1.0 / alpha_);
  e_ = -1.0 / alpha_;
  // Needs b_ and e_ already set. Continuing the example, c = 1 / (1 * 2^-1) = 2, so the curve is
  // 2x / (x + 1), with slope 2 at 0 and 0.5 at 1.
  c_ = 1.0 / (b_ * std::pow(std::pow(b_, alpha_) + 1.0, e_));
}

double CalibratedBMINFunction::operator()(double x) const {
  const double u = b_ * x;
  // With u factored out, no negative power of u is taken when alpha > 0, and x = 0 gives 0 * 1 = 0
  // directly.
  return c_ * (u * std::pow(std::pow(u, alpha_) + 1.0, e_));
}
float CalibratedBMINFunction::operator()(float x) const {
  return static_cast<float>(CalibratedBMINFunction::operator()(static_cast<double>(x)));
}
void CalibratedBMINFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedBMINFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

}  // namespace tarnella
