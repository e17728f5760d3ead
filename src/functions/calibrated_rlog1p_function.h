// The repeated-log1p calibrated concave function g(x) = L_m(b x) / L_m(b), where L_m is log1p applied
// m = alpha times. The inner scale b = x_epsilon gamma comes from a search for the point x_epsilon at
// which the slope of L_m has fallen to epsilon times its slope at 0, so that, as for the other
// gamma/epsilon shapes, gamma = 1 makes the slope at 1 epsilon times the slope at 0. Immutable after
// construction.
#ifndef TARNELLA_FUNCTIONS_CALIBRATED_RLOG1P_FUNCTION_H
#define TARNELLA_FUNCTIONS_CALIBRATED_RLOG1P_FUNCTION_H

#include <cstdint>
#include <vector>

#include "functions/calibrated_concave_function.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class CalibratedRLOG1PFunction final
    : public clone_inherit<CalibratedRLOG1PFunction, CalibratedConcaveFunction> {
 public:
  // Each evaluation costs m log1p calls and construction about 130 m, so m is bounded.
  static constexpr double kLargestAlpha = 1000;

  // Refuses, in this order: gamma <= 0 or epsilon <= 0; an alpha that is negative or not a whole
  // number; an alpha above kLargestAlpha; epsilon >= 1, for which the slope never falls that far.
  CalibratedRLOG1PFunction(double alpha, double gamma, double epsilon);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  // Computed in double, rounded to float.
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  // The y >= 1e-25 where D_m(y) = epsilon, D_m being the derivative of L_m, found by bracketing with
  // powers of ten and bisecting. L_0 is the identity, whose slope never falls: for m = 0 only the
  // refusal of epsilon >= 1 applies, and the result is 0.
  static double FindXepsilonUsingBinarySearch(uint32_t m, double epsilon);

  double alpha_;
  double gamma_;
  double epsilon_;
  uint32_t m_;  // alpha as a count of log1p applications
  double b_;    // inner scale, x_epsilon gamma (gamma when m = 0)
  double c_;    // output scale, 1 / L_m(b) (1 / gamma when m = 0)
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATED_RLOG1P_FUNCTION_H
