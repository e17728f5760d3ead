// The two-piece linear calibrated concave function: a line through the origin and a line through
// (1, 1) that meet at a breakpoint, whose corner may be replaced by a parabola touching both lines
// over a window of width `smoothness` centred on the breakpoint. Three constructors describe the
// same curve three ways; their aggregates tell them apart. Immutable after construction.
#ifndef TARNELLA_FUNCTIONS_CALIBRATED_P2LIN_FUNCTION_H
#define TARNELLA_FUNCTIONS_CALIBRATED_P2LIN_FUNCTION_H

#include <vector>

#include "functions/calibrated_concave_function.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// The breakpoint sits at x = 1 - redundancy, and the second line has slope `leftovers`: what a
// fully redundant set still adds.
struct P2LINRedundancyLeftoversSmoothness {
  double redundancy;
  double leftovers;
  double smoothness;
};

struct P2LINBreakpoint {
  double x_breakpoint;
  double y_breakpoint;
  double smoothness;
};

struct P2LINSlopes {
  double slope1;
  double slope2;
  double smoothness;
};

class CalibratedP2LINFunction final
    : public clone_inherit<CalibratedP2LINFunction, CalibratedConcaveFunction> {
 public:
  // Each value in [0, 1] (NaN refused).
  explicit CalibratedP2LINFunction(P2LINRedundancyLeftoversSmoothness parameters);
  // Refuses smoothness < 0, x_breakpoint < 0, x_breakpoint > y_breakpoint and y_breakpoint > 1.
  explicit CalibratedP2LINFunction(P2LINBreakpoint parameters);
  // Refuses slope2 outside [0, 1], slope2 > slope1 and smoothness < 0.
  explicit CalibratedP2LINFunction(P2LINSlopes parameters);

  double operator()(double x) const override;
  void operator()(const std::vector<double>& xs, std::vector<double>& ys) const override;
  // Computed in double, rounded to float.
  float operator()(float x) const override;
  void operator()(const std::vector<float>& xs, std::vector<float>& ys) const override;

 private:
  // Slopes, intercept and window from the breakpoint and the requested smoothness.
  void DeriveFromBreakpoint();
  // The window of the parabola around x_breakpoint_, from the slopes and the requested smoothness.
  void DeriveWindow();

  double x_breakpoint_;
  double y_breakpoint_;
  double smoothness_;  // requested width; after construction the width used (0 for a sharp corner)
  double window_start_;
  double window_end_;
  double q_;  // the parabola q x^2 + r x + k inside the window
  double r_;
  double k_;
  double slope1_;  // first line, through the origin
  double slope2_;  // second line, slope2 x + intercept2
  double intercept2_;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATED_P2LIN_FUNCTION_H
