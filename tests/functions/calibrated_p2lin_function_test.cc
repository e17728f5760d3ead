/*
 * Tests a function made of two straight lines whose corner can be rounded off by a parabola. It
 * can be built from redundancy, leftovers and smoothness, from a breakpoint, or from two slopes,
 * and the type of the parameter struct selects the constructor. One table holds values worked out
 * by hand on the lines and inside the smoothed window, and a second test probes both ends of that
 * window. The last two tests settle which arguments are refused and that the limits of the range
 * are accepted.
 */
#include "functions/calibrated_p2lin_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/source_message.h"

namespace tarnella {
namespace {

using RLS = P2LINRedundancyLeftoversSmoothness;

TEST(CalibratedP2LINFunction, WorkedValues) {
  struct Case {
    const char* name;
    // Returning the finished object lets one table mix all three kinds of parameters.
    std::function<CalibratedP2LINFunction()> make;
    double x;
    double want;
  };
  // Redundancy r and leftovers l put the breakpoint at (1 - r, 1 - l * r), and the second line has
  // slope l and passes through (1, 1). For 0.95 and 0.01 that is (0.05, 0.9905), with first slope
  // 0.9905 / 0.05 = 19.81.
  const Case cases[] = {
      // breakpoint (0.05, 0.9905), slopes 19.81 and 0.01, window [0, 0.1]:
      // q = (0.01 - 19.81) / 0.2 = -99, so f(0.02) = 19.81 * 0.02 - 99 * 0.0004
      {"RLS(0.95,0.01,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       0.02, 0.3566},
      {"RLS(0.95,0.01,0.1)",
       [] {
         // At the breakpoint the parabola lies below the corner by (slope1 - slope2) * width / 8 =
         // 19.8 * 0.1 / 8 = 0.2475, so 0.9905 becomes 0.743.
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       0.05, 0.743},
      {"RLS(0.95,0.01,0.1)",
       [] {
         // The end of the window, where the parabola meets the second line: 1.981 - 0.99 = 0.991 =
         // 0.99 + 0.01 * 0.1.
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       0.1, 0.991},
      {"RLS(0.95,0.01,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       0.5, 0.995},
      {"RLS(0.95,0.01,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       1.0, 1.0},
      {"RLS(0.95,0.01,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{0.95, 0.01, 0.1});
       },
       2.0, 1.01},
      // breakpoint (0.5, 0.75), window [0.4, 0.6], q = -2.5, r = 3.5, k = -0.4
      {"RLS(0.5,0.5,0.2)",
       [] {
         // Before the window, on the first line of slope 0.75 / 0.5 = 1.5.
         return CalibratedP2LINFunction(RLS{0.5, 0.5, 0.2});
       },
       0.25, 0.375},
      {"RLS(0.5,0.5,0.2)",
       [] {
         return CalibratedP2LINFunction(RLS{0.5, 0.5, 0.2});
       },
       0.4, 0.6},
      {"RLS(0.5,0.5,0.2)",
       [] {
         // Inside the window: -2.5 * 0.2025 + 3.5 * 0.45 - 0.4 = 0.66875.
         return CalibratedP2LINFunction(RLS{0.5, 0.5, 0.2});
       },
       0.45, 0.66875},
      {"RLS(0.5,0.5,0.2)",
       [] {
         return CalibratedP2LINFunction(RLS{0.5, 0.5, 0.2});
       },
       0.5, 0.725},
      {"RLS(0.5,0.5,0.2)",
       [] {
         return CalibratedP2LINFunction(RLS{0.5, 0.5, 0.2});
       },
       0.6, 0.8},
      // breakpoint at the origin: 0.8 + 0.2 x everywhere, so f(0) = 0.8
      {"RLS(1,0.2,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{1, 0.2, 0.1});
       },
       0.0, 0.8},
      {"RLS(1,0.2,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{1, 0.2, 0.1});
       },
       0.5, 0.9},
      // breakpoint at (1, 1): the identity
      {"RLS(0,0.3,0.1)",
       [] {
         return CalibratedP2LINFunction(RLS{0, 0.3, 0.1});
       },
       0.3, 0.3},
      {"RLS(0,0.3,0.1)",
       [] {
         // Past the breakpoint the identity goes on: leftovers 0.3 would give 1.3 here, but has no
         // effect when redundancy is 0.
         return CalibratedP2LINFunction(RLS{0, 0.3, 0.1});
       },
       2.0, 2.0},
      {"BP(1,1,0)",
       [] {
         return CalibratedP2LINFunction(P2LINBreakpoint{1, 1, 0});
       },
       0.5, 0.5},
      {"BP(1,1,0)",
       [] {
         return CalibratedP2LINFunction(P2LINBreakpoint{1, 1, 0});
       },
       2.0, 2.0},
      {"BP(1,1,0)",
       [] {
         // A negative argument gives 0 here and does not follow the line down to -1.
         return CalibratedP2LINFunction(P2LINBreakpoint{1, 1, 0});
       },
       -1.0, 0.0},
      // slopes 3 and 1/3
      {"BP(0.25,0.75,0)",
       [] {
         return CalibratedP2LINFunction(P2LINBreakpoint{0.25, 0.75, 0});
       },
       0.25, 0.75},
      {"BP(0.25,0.75,0)",
       [] {
         return CalibratedP2LINFunction(P2LINBreakpoint{0.25, 0.75, 0});
       },
       0.5, 0.8333333333},
      {"BP(0.25,0.75,0.2)",
       [] {
         // The window is [0.15, 0.35] and the corner is lowered by (3 - 1/3) * 0.2 / 8 = 0.0667.
         return CalibratedP2LINFunction(P2LINBreakpoint{0.25, 0.75, 0.2});
       },
       0.25, 0.6833333333},
      // breakpoint (1/3, 2/3)
      {"S(2,0.5,0)",
       [] {
         return CalibratedP2LINFunction(P2LINSlopes{2, 0.5, 0});
       },
       0.25, 0.5},
      {"S(2,0.5,0)",
       [] {
         return CalibratedP2LINFunction(P2LINSlopes{2, 0.5, 0});
       },
       0.5, 0.75},
      {"S(2,0.5,0.2)",
       [] {
         // The window starts at 0.2333, so 0.25 is just inside: 0.5 - 3.75 * 0.016667^2 = 0.49896.
         return CalibratedP2LINFunction(P2LINSlopes{2, 0.5, 0.2});
       },
       0.25, 0.4989583333},
      {"S(1,0.3,0.5)",
       [] {
         return CalibratedP2LINFunction(P2LINSlopes{1, 0.3, 0.5});
       },
       0.5, 0.5},
      {"S(1,0.3,0.5)",
       [] {
         // Unlike redundancy 0 above, the second slope does apply past (1, 1): 1 + 0.3 * 1.
         return CalibratedP2LINFunction(P2LINSlopes{1, 0.3, 0.5});
       },
       2.0, 1.3},
      // parallel lines never meet: the first line alone
      {"S(0.5,0.5,0.1)",
       [] {
         // The formula for the meeting point would divide by 0.5 - 0.5 = 0. The first line alone
         // gives f(1) = 0.5, so this case is not calibrated at 1.
         return CalibratedP2LINFunction(P2LINSlopes{0.5, 0.5, 0.1});
       },
       10.0, 5.0},
      {"S(0.5,0.5,0.1)",
       [] {
         return CalibratedP2LINFunction(P2LINSlopes{0.5, 0.5, 0.1});
       },
       1e6, 5e5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x));
    const CalibratedP2LINFunction f = c.make();
    if (c.want == 0) {
      EXPECT_EQ(f(c.x), 0.0);
    } else {
      EXPECT_NEAR(f(c.x), c.want, 1e-9 * c.want);
    }
  }
}

// The parabola touches both lines: no jump at either end of the window, for any smoothness.
TEST(CalibratedP2LINFunction, SmoothedCornerJoinsBothLines) {
  // The smoothness 1.0 exceeds the limit: a window that wide around 0.3 would begin at -0.2, so it
  // is cut to [0, 0.6].
  for (double smoothness : {0.01, 0.1, 0.3, 1.0}) {
    SCOPED_TRACE(smoothness);
    const CalibratedP2LINFunction f(RLS{0.7, 0.1, smoothness});
    // breakpoint (0.3, 0.93); the window is at most 0.6 wide
    const double w = std::min(smoothness, 0.6);
    // The slopes are 3.1 and 0.1. The second line goes through (1, 1), hence its intercept 1 -
    // slope2.
    const double slope1 = 0.93 / 0.3, slope2 = 0.07 / 0.7;
    for (double x : {0.3 - w / 2, 0.3 + w / 2}) {
      const double line = x <= 0.3 ? slope1 * x : slope2 * x + 1 - slope2;
      // So close to the joint the parabola and the line differ far less than the tolerance, so a
      // larger jump would show. When the window starts at 0 this reads f just below 0, where the
      // line's value is only -3.1e-9 and the tolerance covers a result of 0 too.
      EXPECT_NEAR(f(x - 1e-9), line - (x <= 0.3 ? slope1 : slope2) * 1e-9, 1e-8);
      EXPECT_NEAR(f(x + 1e-9), line + (x <= 0.3 ? slope1 : slope2) * 1e-9, 1e-8);
    }
  }
}

TEST(CalibratedP2LINFunction, RefusesArgumentsOutOfRange) {
  struct Case {
    std::function<void()> make;
    const char* text;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {[] {
         CalibratedP2LINFunction(RLS{1.5, 0.01, 0.1});
       },
       "Problematic P2LIN argument(s), redundancy = 1.500000, leftovers = 0.010000, smoothness = 0.100000."},
      {[] {
         CalibratedP2LINFunction(RLS{0.5, -0.25, 0.1});
       },
       "Problematic P2LIN argument(s), redundancy = 0.500000, leftovers = -0.250000, smoothness = 0.100000."},
      {[] {
         // The smallest excess over 1 that six decimals can show.
         CalibratedP2LINFunction(RLS{0.5, 0.5, 1.000001});
       },
       "Problematic P2LIN argument(s), redundancy = 0.500000, leftovers = 0.500000, smoothness = 1.000001."},
      {[=] {
         // NaN is refused here, unlike a NaN gamma or epsilon in the other calibrated shapes, so
         // the range check has to be one that NaN fails.
         CalibratedP2LINFunction(RLS{nan, 0.5, 0.1});
       },
       "Problematic P2LIN argument(s), redundancy = nan, leftovers = 0.500000, smoothness = 0.100000."},
      {[] {
         // A breakpoint below the diagonal would make the first slope, 0.67, smaller than the
         // second, 1.5, and the function convex.
         CalibratedP2LINFunction(P2LINBreakpoint{0.6, 0.4, 0.1});
       },
       "Invalid argument, smoothness = 0.100000, x_breakpoint = 0.600000, y_breakpoint = 0.400000."},
      {[] {
         CalibratedP2LINFunction(P2LINBreakpoint{-0.1, 0.5, 0});
       },
       "Invalid argument, smoothness = 0.000000, x_breakpoint = -0.100000, y_breakpoint = 0.500000."},
      {[] {
         CalibratedP2LINFunction(P2LINBreakpoint{0.5, 1.25, 0});
       },
       "Invalid argument, smoothness = 0.000000, x_breakpoint = 0.500000, y_breakpoint = 1.250000."},
      {[] {
         CalibratedP2LINFunction(P2LINBreakpoint{0.5, 0.75, -1});
       },
       "Invalid argument, smoothness = -1.000000, x_breakpoint = 0.500000, y_breakpoint = 0.750000."},
      {[] {
         CalibratedP2LINFunction(P2LINSlopes{0.5, 0.6, 0});
       },
       "Invalid argument, slope1 = 0.500000, slope2 = 0.600000, smoothness = 0.000000."},
      {[] {
         CalibratedP2LINFunction(P2LINSlopes{2, -0.1, 0});
       },
       "Invalid argument, slope1 = 2.000000, slope2 = -0.100000, smoothness = 0.000000."},
      {[] {
         CalibratedP2LINFunction(P2LINSlopes{2, 1.5, 0});
       },
       "Invalid argument, slope1 = 2.000000, slope2 = 1.500000, smoothness = 0.000000."},
      {[] {
         CalibratedP2LINFunction(P2LINSlopes{2, 0.5, -0.1});
       },
       "Invalid argument, slope1 = 2.000000, slope2 = 0.500000, smoothness = -0.100000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(c.make(), std::invalid_argument, "CalibratedP2LINFunction", c.text);
  }
}

// The range test is inclusive at both ends, so a caller that checks [0, 1] first never sees it fail.
TEST(CalibratedP2LINFunction, AcceptsTheEndsOfTheUnitInterval) {
  // The last entry has redundancy -0.0, which compares equal to 0 and so lies in range.
  for (const RLS& p : {RLS{0, 0, 0}, RLS{1, 1, 1}, RLS{0, 1, 0}, RLS{1, 0, 1}, RLS{-0.0, 0.5, 0.5}}) {
    SCOPED_TRACE(std::to_string(p.redundancy) + " " + std::to_string(p.leftovers));
    // The braces matter: with parentheses the statement would declare a new variable named p and
    // never use the parameters.
    EXPECT_NO_THROW(CalibratedP2LINFunction{p});
  }
}

}  // namespace
}  // namespace tarnella
