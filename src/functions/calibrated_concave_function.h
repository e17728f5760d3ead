// Calibrated concave functions: scalar shapes g with g(0) = 0 and g(1) = 1 that a feature-based
// function applies to the feature sums of a set. Every shape derives its constants once in its
// constructor and is immutable afterwards, so one object may be evaluated from any number of threads.
//
// The shapes with a gamma and an epsilon are calibrated so that, with gamma = 1, the slope at 1 is
// epsilon times the slope at 0; gamma scales the argument before the curve is rescaled to g(1) = 1.
// The repeated-log1p and two-piece linear shapes have units of their own.
#ifndef TARNELLA_FUNCTIONS_CALIBRATED_CONCAVE_FUNCTION_H
#define TARNELLA_FUNCTIONS_CALIBRATED_CONCAVE_FUNCTION_H

#include <vector>

#include "utils/clone_inherit.h"

namespace tarnella {

// A real function of one real value, in double and in single precision. The vector forms resize
// the output to the input's length and evaluate element by element.
class RealValuedFunction : public clone_inherit<abstract_method<RealValuedFunction>> {
 public:
  ~RealValuedFunction() override = default;

  virtual double operator()(double x) const = 0;
  virtual void operator()(const std::vector<double>& xs, std::vector<double>& ys) const = 0;
  virtual float operator()(float x) const = 0;
  virtual void operator()(const std::vector<float>& xs, std::vector<float>& ys) const = 0;
};

class CalibratedConcaveFunction
    : public clone_inherit<abstract_method<CalibratedConcaveFunction>, RealValuedFunction> {
 public:
  ~CalibratedConcaveFunction() override = default;

  // What every shape of the family promises; constant, whatever the parameters.
  virtual bool IsConcave() const { return true; }
  virtual bool IsConvex() const { return false; }
  virtual bool IsMonotoneNonDecreasing() const { return true; }
  // g(0) = 0 and g(1) = 1.
  virtual bool IsCalibrated() const { return true; }
};

// Which epsilons leave a gamma/epsilon shape with finite values. At epsilon = 1 the curve degenerates
// into a division by zero; above 1 the shapes built on square roots or on a power of 1/epsilon - 1
// take roots of negative numbers, while LOG1P and EMIN turn convex but stay finite.
enum class EpsilonDomain {
  kPositive,           // any epsilon > 0 (RLOG1P refuses epsilon >= 1 itself)
  kPositiveExceptOne,  // LOG1P, EMIN
  kPositiveBelowOne,   // ARCSINH, ARCTAN, TANH, BMIN
};

// std::invalid_argument "Invalid parameters in <name>(gamma=%g,epsilon=%g)" when gamma <= 0,
// epsilon <= 0 or epsilon outside `domain`. The tests are false for NaN, so NaN passes.
void EnsurePositiveGammaEpsilonValues(const char* name, double gamma, double epsilon,
                                      EpsilonDomain domain = EpsilonDomain::kPositive);
// std::invalid_argument "Invalid parameters in <name>(gamma=%g)" when gamma <= 0; NaN passes.
void EnsurePositiveGammaValues(const char* name, double gamma);

// x^alpha, any alpha (alpha <= 0 is neither calibrated nor concave, and is not refused).
class CalibratedPOWFunction final : public clone_inherit<CalibratedPOWFunction, CalibratedConcaveFunction> {
 public:
  explicit CalibratedPOWFunction(double alpha);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double alpha_;
};

// sqrt(x); the float form is the single-precision square root.
class CalibratedSQRTFunction final : public clone_inherit<CalibratedSQRTFunction, CalibratedConcaveFunction> {
 public:
  CalibratedSQRTFunction() = default;

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;
};

// The indicator of x > 0 (NaN gives 0).
class CalibratedINDFunction final : public clone_inherit<CalibratedINDFunction, CalibratedConcaveFunction> {
 public:
  CalibratedINDFunction() = default;

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;
};

// min(gamma x, 1) / min(gamma, 1): reaches 1 at x = 1/gamma for gamma >= 1; min(x, 1/gamma) otherwise.
class CalibratedMINFunction final : public clone_inherit<CalibratedMINFunction, CalibratedConcaveFunction> {
 public:
  explicit CalibratedMINFunction(double gamma);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double s_;  // slope, gamma
  double c_;  // output scale
};

// log1p(a x) / log1p(a), a = (1/epsilon - 1) gamma.
class CalibratedLOG1PFunction final
    : public clone_inherit<CalibratedLOG1PFunction, CalibratedConcaveFunction> {
 public:
  CalibratedLOG1PFunction(double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double epsilon_;
  double a_;  // inner scale
  double c_;  // output scale
};

// (1 - exp(-a x)) / (1 - exp(-a)), a = log(1/epsilon) gamma.
class CalibratedEMINFunction final : public clone_inherit<CalibratedEMINFunction, CalibratedConcaveFunction> {
 public:
  CalibratedEMINFunction(double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double epsilon_;
  double a_;
  double c_;
};

// asinh(a x) / asinh(a), a = sqrt(1/epsilon^2 - 1) gamma.
class CalibratedARCSINHFunction final
    : public clone_inherit<CalibratedARCSINHFunction, CalibratedConcaveFunction> {
 public:
  CalibratedARCSINHFunction(double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double epsilon_;
  double a_;
  double c_;
};

// atan(a x) / atan(a), a = sqrt(1/epsilon - 1) gamma.
class CalibratedARCTANFunction final
    : public clone_inherit<CalibratedARCTANFunction, CalibratedConcaveFunction> {
 public:
  CalibratedARCTANFunction(double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double epsilon_;
  double a_;
  double c_;
};

// tanh(a x) / tanh(a), a = -log(sqrt(1/epsilon) - sqrt(1/epsilon - 1)) gamma.
class CalibratedTANHFunction final : public clone_inherit<CalibratedTANHFunction, CalibratedConcaveFunction> {
 public:
  CalibratedTANHFunction(double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double gamma_;
  double epsilon_;
  double a_;
  double c_;
};

// c ((b x)^-alpha + 1)^(-1/alpha): a smooth minimum of b x and 1 whose corner sharpens as alpha grows.
class CalibratedBMINFunction final : public clone_inherit<CalibratedBMINFunction, CalibratedConcaveFunction> {
 public:
  CalibratedBMINFunction(double alpha, double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  double alpha_;
  double gamma_;
  double epsilon_;
  double b_;  // inner scale
  double c_;  // output scale
  double e_;  // -1/alpha
};

// The vector forms of every shape: resize, then the shape's own scalar form element by element. The
// qualified call is not virtual, so the loop inlines the shape's formula.
template <class Shape, class T>
void EvaluateElementwise(const Shape& shape, const std::vector<T>& xs, std::vector<T>& ys) {
  ys.resize(xs.size());
  const T* in = xs.data();
  T* out = ys.data();
  const size_t size = xs.size();
  for (size_t i = 0; i < size; ++i) out[i] = shape.Shape::operator()(in[i]);
}

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATED_CONCAVE_FUNCTION_H
