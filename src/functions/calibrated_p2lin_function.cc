/*
 * Turns any of three parameter sets into one stored form, two lines plus an optional parabola, and
 * evaluates it. The breakpoint constructors go through DeriveFromBreakpoint, while the slope
 * constructor fills in slopes and breakpoint itself. Either path then runs DeriveWindow, unless a
 * degenerate corner has already fixed every field. Evaluation only compares x with the two window
 * bounds and reads coefficients, so each path must set them all.
 */
#include "functions/calibrated_p2lin_function.h"

#include <algorithm>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

namespace {

// A breakpoint closer than this to 0 or 1 puts the corner at the end of the unit interval.
constexpr double kBreakpointAtOrigin = 1e-15;
constexpr double kBreakpointAtEnd = 0.999999999999999;
// Narrower windows keep the corner sharp.
constexpr double kNarrowestWindow = 1e-10;

bool WithinUnitInterval(double value) { return value >= 0 && value <= 1; }  // false for NaN

}  // namespace

CalibratedP2LINFunction::CalibratedP2LINFunction(P2LINRedundancyLeftoversSmoothness parameters) {
  const double redundancy = parameters.redundancy;
  const double leftovers = parameters.leftovers;
  const double smoothness = parameters.smoothness;
  if (!WithinUnitInterval(redundancy) || !WithinUnitInterval(leftovers) || !WithinUnitInterval(smoothness)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Problematic P2LIN argument(s), redundancy = %f, leftovers = %f, smoothness = %f.",
                       redundancy, leftovers, smoothness));
  }
  smoothness_ = smoothness;
  x_breakpoint_ = 1 - redundancy;
  // Chosen so that the second line's slope comes out as leftovers: redundancy 0.4 and leftovers
  // 0.5 give the breakpoint (0.6, 0.8), and (1 - 0.8) / (1 - 0.6) = 0.5.
  y_breakpoint_ = (1 - x_breakpoint_) * (1 - leftovers) + x_breakpoint_;
  DeriveFromBreakpoint();
}

CalibratedP2LINFunction::CalibratedP2LINFunction(P2LINBreakpoint parameters)
    : x_breakpoint_(parameters.x_breakpoint),
      y_breakpoint_(parameters.y_breakpoint),
      smoothness_(parameters.smoothness) {
  if (smoothness_ < 0 || x_breakpoint_ < 0 || x_breakpoint_ > y_breakpoint_ || y_breakpoint_ > 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, smoothness = %f, x_breakpoint = %f, y_breakpoint = %f.",
                       smoothness_, x_breakpoint_, y_breakpoint_));
  }
  DeriveFromBreakpoint();
}

CalibratedP2LINFunction::CalibratedP2LINFunction(P2LINSlopes parameters) {
  const double slope1 = parameters.slope1;
  const double slope2 = parameters.slope2;
  const double smoothness = parameters.smoothness;
  if (slope2 < 0 || slope2 > 1 || slope2 > slope1 || smoothness < 0) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, slope1 = %f, slope2 = %f, smoothness = %f.",
                                               slope1, slope2, smoothness));
  }
  smoothness_ = smoothness;
  slope1_ = slope1;
  slope2_ = slope2;
  intercept2_ = 1 - slope2_;
  // Handled before the division below, which would be 0 / 0 when both slopes are 1.
  if (slope1_ == 1) {
    // The first line already passes through (1, 1): the corner is there and stays sharp.
    x_breakpoint_ = 1;
    y_breakpoint_ = 1;
    smoothness_ = 0;
    q_ = r_ = k_ = 0;
    window_start_ = window_end_ = 1;
    return;
  }
  // Where slope1 x = slope2 x + 1 - slope2. Slopes 1.5 and 0.5 meet at x = 0.5, y = 0.75.
  x_breakpoint_ = (1 - slope2_) / (slope1_ - slope2_);
  y_breakpoint_ = x_breakpoint_ * slope1_;
  DeriveWindow();
}

void CalibratedP2LINFunction::DeriveFromBreakpoint() {
  const double xb = x_breakpoint_;
  const double yb = y_breakpoint_;
  // Both ends are split off because the slopes below divide by xb and by 1 - xb.
  if (xb < kBreakpointAtOrigin || xb >= kBreakpointAtEnd) {
    if (xb < kBreakpointAtOrigin) {
      // The second line alone, so the value at 0 is its intercept.
      slope1_ = 0;
      slope2_ = std::max(1 - yb, 0.0);
      intercept2_ = yb > 1 ? 1 : yb;
    } else {
      // The identity above -1e-15, whatever y_breakpoint is.
      slope1_ = 0;
      slope2_ = 1;
      intercept2_ = 0;
    }
    smoothness_ = 0;
    // A window below 0 sends every x in [0, 1] to the second line, x = 0 included.
    window_start_ = window_end_ = -kBreakpointAtOrigin;
    q_ = r_ = k_ = 0;
    return;
  }
  slope1_ = yb / xb;
  slope2_ = (1 - yb) / (1 - xb);
  intercept2_ = 1 - slope2_;
  DeriveWindow();
}

// Needs the breakpoint, both slopes and the requested smoothness already set.
void CalibratedP2LINFunction::DeriveWindow() {
  const double xb = x_breakpoint_;
  // The window never reaches past 0 or 1.
  const double w = std::min(2 * std::min(1 - xb, xb), smoothness_);
  smoothness_ = w;
  // Written as a negation so that a NaN width also gets the sharp corner instead of reaching the
  // divisions by w.
  if (!(w >= kNarrowestWindow)) {
    smoothness_ = 0;
    q_ = r_ = k_ = 0;
    window_start_ = window_end_ = xb;
    return;
  }
  // The parabola meets the first line at the window start with its slope, and leaves with slope2.
  const double d = slope2_ - slope1_;
  window_start_ = xb - 0.5 * w;
  window_end_ = xb + 0.5 * w;
  const double ws = window_start_;
  // The slope 2 q x + r changes by d across the width w. With slopes 1.5 and 0.5, breakpoint 0.5
  // and w = 0.2, q = -2.5, r = 3.5 and k = -0.4, so the value at 0.5 is 0.725 instead of the
  // corner's 0.75.
  q_ = d / (2 * w);
  r_ = slope1_ - d * ws / w;
  k_ = slope1_ * ws - q_ * ws * ws - ws * r_;
}

double CalibratedP2LINFunction::operator()(double x) const {
  // With a sharp corner both bounds are equal, so the parabola branch is never taken.
  if (x <= window_start_) return slope1_ * x;
  if (x < window_end_) return x * r_ + q_ * x * x + k_;
  return slope2_ * x + intercept2_;
}
float CalibratedP2LINFunction::operator()(float x) const {
  // The cast selects the double overload; without it this function would call itself.
  return static_cast<float>(CalibratedP2LINFunction::operator()(static_cast<double>(x)));
}
void CalibratedP2LINFunction::operator()(const std::vector<double>& xs, std::vector<double>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}
void CalibratedP2LINFunction::operator()(const std::vector<float>& xs, std::vector<float>& ys) const {
  EvaluateElementwise(*this, xs, ys);
}

}  // namespace tarnella
