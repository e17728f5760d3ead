#include "functions/calibrated_rlog1p_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "functions/calibrated_concave_function.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

// Values worked out by running the bracketing and bisection by hand in Python (x_epsilon, then
// L_m(x b) / L_m(b)); the first row is log1p(9 x) / log(10).
TEST(CalibratedRLOG1PFunction, WorkedValues) {
  struct Case {
    double alpha, gamma, epsilon, x, want, tolerance;
  };
  const Case cases[] = {
      {1, 1, 0.1, 0.5, 0.7403626895, 1e-9},
      {2, 1, 0.001, 0.5, 0.9339087687, 1e-9},  // b = 162.9467451, c = 0.5530320002
      {2, 1, 0.001, 2.0, 1.0592758872, 1e-9},
      {3, 1, 0.5, 0.5, 0.5856054740, 1e-9},   // b = 0.2938075722
      {2, 2, 0.01, 0.5, 0.9054655069, 1e-9},  // b = 45.89441978
      {2, 2, 0.01, 0.0, 0.0, 0.0},
      // epsilon so close to 1 that the bracket narrows below 1e-20 first: x_epsilon = 8.5714326e-8,
      // almost the straight line
      {7, 1, 0.9999994, 0.5, 0.50000008, 1e-7},
      // m = 0: the line itself, whatever gamma
      {0, 3, 0.5, 0.7, 0.7, 1e-15},
      {0, 0.25, 0.999, 2.5, 2.5, 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " gamma " + std::to_string(c.gamma) + " epsilon " +
                 std::to_string(c.epsilon) + " at " + std::to_string(c.x));
    const CalibratedRLOG1PFunction f(c.alpha, c.gamma, c.epsilon);
    EXPECT_NEAR(f(c.x), c.want, c.tolerance * c.want);
  }
  // One application of log1p is the LOG1P shape.
  EXPECT_NEAR(CalibratedRLOG1PFunction(1, 1, 0.1)(0.5), CalibratedLOG1PFunction(1, 0.1)(0.5), 1e-12);
}

TEST(CalibratedRLOG1PFunction, MapsOneToOneForEveryCount) {
  for (double alpha : {0.0, 1.0, 2.0, 5.0, 17.0, 100.0, 1000.0}) {
    for (double epsilon : {0.5, 0.01, 1e-6}) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + " epsilon " + std::to_string(epsilon));
      const CalibratedRLOG1PFunction f(alpha, 1.5, epsilon);
      EXPECT_NEAR(f(1.0), 1.0, 1e-12);
      EXPECT_EQ(f(0.0), 0.0);
    }
  }
}

// Errors come in the order of the checks: gamma and epsilon, the integral alpha, its bound, then the
// search for x_epsilon.
TEST(CalibratedRLOG1PFunction, RefusesParametersInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double alpha, gamma, epsilon;
    const char* function;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 0, 0.5, "EnsurePositiveGammaEpsilonValues", "Invalid parameters in RLOG1P(gamma=0,epsilon=0.5)"},
      {2, 1, -1, "EnsurePositiveGammaEpsilonValues", "Invalid parameters in RLOG1P(gamma=1,epsilon=-1)"},
      {2.5, 1, 2, "CalibratedRLOG1PFunction",
       "Must have non-negative integral valued alpha shape parameter, but got 2.5."},
      {-1, 1, 0.5, "CalibratedRLOG1PFunction",
       "Must have non-negative integral valued alpha shape parameter, but got -1."},
      {std::nan(""), 1, 0.5, "CalibratedRLOG1PFunction",
       "Must have non-negative integral valued alpha shape parameter, but got nan."},
      {1000.5, 1, 0.5, "CalibratedRLOG1PFunction",
       "Must have non-negative integral valued alpha shape parameter, but got 1000.5."},
      {1001, 1, 1, "CalibratedRLOG1PFunction",
       "Alpha shape parameter 1001 is above the largest supported value 1000."},
      {4294967296.0, 1, 0.5, "CalibratedRLOG1PFunction",
       "Alpha shape parameter 4.29497e+09 is above the largest supported value 1000."},
      {inf, 1, 0.5, "CalibratedRLOG1PFunction",
       "Alpha shape parameter inf is above the largest supported value 1000."},
      {0, 1, 1, "FindXepsilonUsingBinarySearch",
       "Unable to find x_epsilon, epsilon = 1 is too large, try decreasing it."},
      {3, 1, 1, "FindXepsilonUsingBinarySearch",
       "Unable to find x_epsilon, epsilon = 1 is too large, try decreasing it."},
      {1000, 2, 1.5, "FindXepsilonUsingBinarySearch",
       "Unable to find x_epsilon, epsilon = 1.5 is too large, try decreasing it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(CalibratedRLOG1PFunction(c.alpha, c.gamma, c.epsilon), std::invalid_argument,
                                c.function, c.text);
  }
}

TEST(CalibratedRLOG1PFunction, AcceptsMinusZeroAndTheLargestCount) {
  const CalibratedRLOG1PFunction zero(-0.0, 2, 0.5);
  EXPECT_EQ(zero(0.25), 0.25);
  const CalibratedRLOG1PFunction largest(1000, 1, 0.001);
  EXPECT_NEAR(largest(1.0), 1.0, 1e-12);
  // Concave and increasing along the way.
  EXPECT_GT(largest(0.5), 0.5);
  EXPECT_LT(largest(0.5), largest(0.6));
}

}  // namespace
}  // namespace tarnella
