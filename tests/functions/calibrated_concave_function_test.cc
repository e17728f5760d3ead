/*
 * Tests a family of concave shapes through their common base class. Factories build a fresh object
 * on each call, and EveryShape lists every kind, so tests of general properties loop over that
 * list while tests with known numbers keep their own tables. A new shape has to be added to
 * EveryShape to be reached by those loops. If its float call works in single precision, it also
 * needs its own case in the float test and a place in the name filter there.
 */
#include "functions/calibrated_concave_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "functions/calibrated_p2lin_function.h"
#include "functions/calibrated_rlog1p_function.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using Factory = std::function<std::unique_ptr<CalibratedConcaveFunction>()>;

template <class Shape, class... Args>
Factory Make(Args... args) {
  // The arguments are copied into the lambda, so the factory can outlive this call. Nothing is
  // constructed until the factory runs, and each run gives a new object. A refused parameter
  // therefore throws when the factory is called and not while a table is being filled.
  return [=] { return std::unique_ptr<CalibratedConcaveFunction>(new Shape(args...)); };
}

struct Shape {
  // Points to a string literal, so it stays valid when the name is copied into another table.
  const char* name;
  Factory make;
};

// One object of every shape, with parameters away from the defaults.
std::vector<Shape> EveryShape() {
  // MIN appears twice because its corner lies at 1/gamma: at 0.5 for gamma 2, before the
  // calibration point 1, and at 2 for gamma 0.5, after it. BMIN takes alpha first, then gamma and
  // epsilon.
  return {
      {"POW(0.3)", Make<CalibratedPOWFunction>(0.3)},
      {"SQRT", Make<CalibratedSQRTFunction>()},
      {"IND", Make<CalibratedINDFunction>()},
      {"MIN(2)", Make<CalibratedMINFunction>(2.0)},
      {"MIN(0.5)", Make<CalibratedMINFunction>(0.5)},
      {"LOG1P(2,0.01)", Make<CalibratedLOG1PFunction>(2.0, 0.01)},
      {"EMIN(2,0.1)", Make<CalibratedEMINFunction>(2.0, 0.1)},
      {"ARCSINH(1.5,0.05)", Make<CalibratedARCSINHFunction>(1.5, 0.05)},
      {"ARCTAN(0.7,0.2)", Make<CalibratedARCTANFunction>(0.7, 0.2)},
      {"TANH(1.2,0.3)", Make<CalibratedTANHFunction>(1.2, 0.3)},
      {"BMIN(3,2,0.01)", Make<CalibratedBMINFunction>(3.0, 2.0, 0.01)},
      {"RLOG1P(3,2,0.01)", Make<CalibratedRLOG1PFunction>(3.0, 2.0, 0.01)},
      {"P2LIN(0.5,0.5,0.2)",
       Make<CalibratedP2LINFunction>(P2LINRedundancyLeftoversSmoothness{0.5, 0.5, 0.2})},
  };
}

const std::vector<double> kArguments = {0.0, 1e-3, 0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 10.0};

TEST(CalibratedConcaveFunction, WorkedValues) {
  struct Case {
    const char* name;
    Factory make;
    double x;
    double want;
  };
  // The smallest positive double. IND has to give 1 for it, so a threshold with any tolerance
  // would fail.
  const double tiny = std::numeric_limits<double>::denorm_min();
  // How the less obvious values arise at x = 0.5: ARCTAN has inner scale sqrt(1/0.5 - 1) = 1,
  // giving atan(0.5) / atan(1) = 0.5903. ARCSINH has sqrt(1/0.25 - 1) = 1.732, giving asinh(0.866)
  // / asinh(1.732) = 0.5949. EMIN is (1 - 0.5^0.5) / (1 - 0.5) = 0.5858. MIN(0.5) is min(0.5 x, 1)
  // times c = 2, which makes f(1) = 1 and the plateau 2.
  const Case cases[] = {
      // gamma 1, epsilon 0.5 gives a = 1 for LOG1P: log2(1 + x)
      {"LOG1P(1,0.5)", Make<CalibratedLOG1PFunction>(1.0, 0.5), 0.0, 0.0},
      {"LOG1P(1,0.5)", Make<CalibratedLOG1PFunction>(1.0, 0.5), 0.5, 0.5849625007},
      {"LOG1P(1,0.5)", Make<CalibratedLOG1PFunction>(1.0, 0.5), 1.0, 1.0},
      {"ARCTAN(1,0.5)", Make<CalibratedARCTANFunction>(1.0, 0.5), 0.5, 0.5903344706},
      {"ARCSINH(1,0.5)", Make<CalibratedARCSINHFunction>(1.0, 0.5), 0.5, 0.5948554774},
      // EMIN, TANH and BMIN with alpha 1 all come to 2 - sqrt(2) at 0.5
      {"EMIN(1,0.5)", Make<CalibratedEMINFunction>(1.0, 0.5), 0.5, 0.5857864376},
      {"TANH(1,0.5)", Make<CalibratedTANHFunction>(1.0, 0.5), 0.5, 0.5857864376},
      {"BMIN(1,1,0.5)", Make<CalibratedBMINFunction>(1.0, 1.0, 0.5), 0.5, 0.5857864376},
      {"MIN(2)", Make<CalibratedMINFunction>(2.0), 0.25, 0.5},
      {"MIN(2)", Make<CalibratedMINFunction>(2.0), 0.5, 1.0},
      {"MIN(2)", Make<CalibratedMINFunction>(2.0), 3.0, 1.0},
      {"MIN(0.5)", Make<CalibratedMINFunction>(0.5), 1.0, 1.0},
      {"MIN(0.5)", Make<CalibratedMINFunction>(0.5), 2.0, 2.0},
      {"MIN(0.5)", Make<CalibratedMINFunction>(0.5), 3.0, 2.0},
      // a NaN argument is not below the corner, so it gives the plateau c
      {"MIN(2)", Make<CalibratedMINFunction>(2.0), std::nan(""), 1.0},
      {"MIN(0.5)", Make<CalibratedMINFunction>(0.5), std::nan(""), 2.0},
      {"IND", Make<CalibratedINDFunction>(), 0.0, 0.0},
      {"IND", Make<CalibratedINDFunction>(), tiny, 1.0},
      {"IND", Make<CalibratedINDFunction>(), -1.0, 0.0},
      {"IND", Make<CalibratedINDFunction>(), std::nan(""), 0.0},
      {"POW(2)", Make<CalibratedPOWFunction>(2.0), 0.5, 0.25},
      {"POW(0.5)", Make<CalibratedPOWFunction>(0.5), 0.25, 0.5},
      {"SQRT", Make<CalibratedSQRTFunction>(), 0.25, 0.5},
  };
  for (const Case& c : cases) {
    // std::to_string prints six decimals, so the trace for the smallest argument reads 0.000000.
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x));
    const double got = (*c.make())(c.x);
    // The tolerance is relative and would vanish at 0, so those cases ask for an exact 0.
    // Elsewhere 1e-9 leaves room for the ten decimals to which the table is rounded.
    if (c.want == 0) {
      EXPECT_EQ(got, 0.0);
    } else {
      EXPECT_NEAR(got, c.want, 1e-9 * c.want);
    }
  }
}

// Calibration: f(0) = 0 and f(1) = 1 for every shape but POW with alpha <= 0 and P2LIN with its
// breakpoint at the origin.
TEST(CalibratedConcaveFunction, MapsZeroToZeroAndOneToOne) {
  for (const Shape& s : EveryShape()) {
    SCOPED_TRACE(s.name);
    const std::unique_ptr<CalibratedConcaveFunction> f = s.make();
    EXPECT_NEAR((*f)(0.0), 0.0, 1e-15);
    // Looser than the check at 0, since several shapes multiply a rounded function value by the
    // rounded reciprocal of that value.
    EXPECT_NEAR((*f)(1.0), 1.0, 1e-12);
  }
}

// With gamma 1 the slope at 1 is epsilon times the slope at 0 (EMIN with gamma 2: epsilon^2).
// Slopes by central differences, away from the kink-free shapes' ends.
TEST(CalibratedConcaveFunction, SlopeAtOneIsEpsilonTimesSlopeAtZero) {
  struct Case {
    const char* name;
    Factory make;
    double ratio;
  };
  // The outer scale cancels in the ratio, so only the inner one counts. For epsilon 0.1, LOG1P has
  // a = 9 and slope proportional to 1/(1 + 9x), which is 1/10 at x = 1. ARCTAN has a squared = 9
  // and again 1/(1 + 9). ARCSINH has a squared = 99 and 1/sqrt(1 + 99).
  const Case cases[] = {
      {"LOG1P(1,0.5)", Make<CalibratedLOG1PFunction>(1.0, 0.5), 0.5},
      {"LOG1P(1,0.1)", Make<CalibratedLOG1PFunction>(1.0, 0.1), 0.1},
      {"EMIN(1,0.1)", Make<CalibratedEMINFunction>(1.0, 0.1), 0.1},
      {"EMIN(2,0.1)", Make<CalibratedEMINFunction>(2.0, 0.1), 0.01},
      {"ARCSINH(1,0.1)", Make<CalibratedARCSINHFunction>(1.0, 0.1), 0.1},
      {"ARCTAN(1,0.1)", Make<CalibratedARCTANFunction>(1.0, 0.1), 0.1},
      {"TANH(1,0.1)", Make<CalibratedTANHFunction>(1.0, 0.1), 0.1},
      {"BMIN(1,1,0.1)", Make<CalibratedBMINFunction>(1.0, 1.0, 0.1), 0.1},
      {"BMIN(3,1,0.1)", Make<CalibratedBMINFunction>(3.0, 1.0, 0.1), 0.1},
      {"RLOG1P(3,1,0.1)", Make<CalibratedRLOG1PFunction>(3.0, 1.0, 0.1), 0.1},
  };
  // A compromise: the error of a central difference grows with h squared, the rounding error with
  // 1/h. At 1e-6 both stay well below the tolerance used here.
  const double h = 1e-6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<CalibratedConcaveFunction> f = c.make();
    // Reads f just below 0, so only shapes that continue smoothly through 0 fit this table. SQRT
    // would give NaN there.
    const double at_zero = ((*f)(h) - (*f)(-h)) / (2 * h);
    const double at_one = ((*f)(1 + h) - (*f)(1 - h)) / (2 * h);
    EXPECT_NEAR(at_one / at_zero, c.ratio, 1e-6);
  }
}

// The float forms of SQRT, LOG1P, ARCSINH, ARCTAN and TANH work in single precision: the libm call
// of float, on the product rounded to float, then times c in double. The other shapes round the
// double value.
TEST(CalibratedConcaveFunction, FloatFormsWorkInSinglePrecisionWhereTheShapeSaysSo) {
  struct Case {
    const char* name;
    Factory make;
    std::function<float(float)> want;
    bool single_precision;
  };
  // The inner and outer scales, worked out as the shapes define them.
  const double log1p_a = (1 / 0.01 - 1) * 2.0, log1p_c = 1 / std::log1p(log1p_a);
  // 1/0.0025 - 1 = 399, whose root 19.975 times 1.5 is about 29.96. The results are compared
  // exactly, so a scale computed in a different order could round differently and cost the last
  // bit of a float.
  const double asinh_a = std::sqrt(1 / (0.05 * 0.05) - 1) * 1.5, asinh_c = 1 / std::asinh(asinh_a);
  // 1/0.2 - 1 = 4, so the inner scale is 2 * 0.7 = 1.4.
  const double atan_a = std::sqrt(1 / 0.2 - 1) * 0.7, atan_c = 1 / std::atan(atan_a);
  // The difference of the roots is 1.826 - 1.528 = 0.298, below 1, so its logarithm is negative
  // and the minus sign makes the scale positive: 1.21 * 1.2, about 1.45.
  const double tanh_a = -std::log(std::sqrt(1 / 0.3) - std::sqrt(1 / 0.3 - 1)) * 1.2;
  const double tanh_c = 1 / std::tanh(tanh_a);
  const std::vector<Shape> shapes = EveryShape();
  std::vector<Case> cases = {
      {"SQRT", Make<CalibratedSQRTFunction>(), [](float x) { return ::sqrtf(x); }, true},
      {"LOG1P(2,0.01)", Make<CalibratedLOG1PFunction>(2.0, 0.01),
       [=](float x) { return static_cast<float>(::log1pf(static_cast<float>(x * log1p_a)) * log1p_c); },
       true},
      {"ARCSINH(1.5,0.05)", Make<CalibratedARCSINHFunction>(1.5, 0.05),
       [=](float x) { return static_cast<float>(::asinhf(static_cast<float>(x * asinh_a)) * asinh_c); },
       true},
      {"ARCTAN(0.7,0.2)", Make<CalibratedARCTANFunction>(0.7, 0.2),
       [=](float x) { return static_cast<float>(::atanf(static_cast<float>(x * atan_a)) * atan_c); }, true},
      {"TANH(1.2,0.3)", Make<CalibratedTANHFunction>(1.2, 0.3),
       [=](float x) { return static_cast<float>(::tanhf(static_cast<float>(x * tanh_a)) * tanh_c); }, true},
  };
  // Adds the shapes without a hand-written case above, with the rounded double value as their
  // reference.
  for (const Shape& s : shapes) {
    const std::string name = s.name;
    // rfind with position 0 matches only at the start of the name. RLOG1P is therefore not taken
    // for LOG1P and gets its case below.
    if (name == "SQRT" || name.rfind("LOG1P", 0) == 0 || name.rfind("ARCSINH", 0) == 0 ||
        name.rfind("ARCTAN", 0) == 0 || name.rfind("TANH", 0) == 0) {
      continue;
    }
    // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is
    // not, so ownership goes to a shared_ptr.
    std::shared_ptr<CalibratedConcaveFunction> f = s.make();
    cases.push_back(
        {s.name, s.make, [f](float x) { return static_cast<float>((*f)(static_cast<double>(x))); }, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<CalibratedConcaveFunction> f = c.make();
    int differs_from_double = 0;
    for (int i = 0; i <= 200; ++i) {
      // 201 points from 0.0001 to about 2.0001. The small offset keeps them off 0 and off the
      // corners at 0.5 and 2.
      const float x = 0.01f * static_cast<float>(i) + 1e-4f;
      // The argument type selects the overload: a float calls the float form, and the cast to
      // double below calls the other.
      const float got = (*f)(x);
      EXPECT_EQ(got, c.want(x)) << "x = " << x;
      differs_from_double += got != static_cast<float>((*f)(static_cast<double>(x)));
    }
    // Guards the check above: the single-precision path really differs somewhere from the rounded
    // double value (sqrt is correctly rounded either way, so it cannot).
    if (c.single_precision && std::string(c.name) != "SQRT") {
      EXPECT_GT(differs_from_double, 0);
    }
  }
}

TEST(CalibratedConcaveFunction, VectorFormsResizeTheOutputAndEvaluateEachElement) {
  const std::vector<double> xs(kArguments);
  std::vector<float> xs_float;
  for (double x : xs) xs_float.push_back(static_cast<float>(x));
  for (const Shape& s : EveryShape()) {
    SCOPED_TRACE(s.name);
    const std::unique_ptr<CalibratedConcaveFunction> f = s.make();
    // A longer output is shrunk, a shorter one grown.
    std::vector<double> ys(25, -7.0);
    (*f)(xs, ys);
    // ASSERT stops the test here, because the loop below indexes the output by the input's size
    // and would read past the end of a shorter one.
    ASSERT_EQ(ys.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(ys[i], (*f)(xs[i]));
    std::vector<float> ys_float(2, -7.0f);
    (*f)(xs_float, ys_float);
    ASSERT_EQ(ys_float.size(), xs_float.size());
    // The reference is the scalar float form on the same float, so both forms must agree to the
    // last bit.
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(ys_float[i], (*f)(xs_float[i]));
    // An empty input empties the output.
    std::vector<double> none(3, 1.0);
    (*f)(std::vector<double>(), none);
    EXPECT_TRUE(none.empty());
    std::vector<float> none_float(3, 1.0f);
    (*f)(std::vector<float>(), none_float);
    EXPECT_TRUE(none_float.empty());
  }
}

TEST(CalibratedConcaveFunction, CloneEvaluatesLikeItsOriginal) {
  for (const Shape& s : EveryShape()) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<CalibratedConcaveFunction> original = s.make();
    // The values are recorded first because the original is destroyed before the copy is
    // evaluated.
    std::vector<double> want;
    for (double x : kArguments) want.push_back((*original)(x));
    std::unique_ptr<CalibratedConcaveFunction> copy = original->Clone();
    original.reset();  // the copy owns everything it reads
    for (size_t i = 0; i < kArguments.size(); ++i) {
      EXPECT_EQ((*copy)(kArguments[i]), want[i]);
      const float x = static_cast<float>(kArguments[i]);
      // With the original gone, the float reference comes from a new object with the same
      // parameters.
      EXPECT_EQ((*copy)(x), (*s.make())(x));
    }
    EXPECT_EQ(copy->Description(), "");
    EXPECT_TRUE(copy->IsConcave());
    EXPECT_FALSE(copy->IsConvex());
    EXPECT_TRUE(copy->IsMonotoneNonDecreasing());
    EXPECT_TRUE(copy->IsCalibrated());
  }
}

TEST(EnsurePositiveGammaEpsilonValues, RefusesNonPositiveGammaOrEpsilon) {
  EXPECT_THROW_SOURCE_MESSAGE(CalibratedLOG1PFunction(0, 0.5), std::invalid_argument,
                              "EnsurePositiveGammaEpsilonValues",
                              "Invalid parameters in LOG1P(gamma=0,epsilon=0.5)");
  EXPECT_THROW_SOURCE_MESSAGE(CalibratedEMINFunction(1, -0.25), std::invalid_argument,
                              "EnsurePositiveGammaEpsilonValues",
                              "Invalid parameters in EMIN(gamma=1,epsilon=-0.25)");
  // The text carries the second and third arguments; the first, 2, does not appear in it.
  EXPECT_THROW_SOURCE_MESSAGE(CalibratedBMINFunction(2, -1, 0), std::invalid_argument,
                              "EnsurePositiveGammaEpsilonValues",
                              "Invalid parameters in BMIN(gamma=-1,epsilon=0)");
}

TEST(EnsurePositiveGammaValues, RefusesNonPositiveGamma) {
  EXPECT_THROW_SOURCE_MESSAGE(CalibratedMINFunction(-1), std::invalid_argument, "EnsurePositiveGammaValues",
                              "Invalid parameters in MIN(gamma=-1)");
  // With gamma 0 the shape would be min(0, 1) = 0 everywhere, and no scale could bring f(1) to 1.
  EXPECT_THROW_SOURCE_MESSAGE(CalibratedMINFunction(0), std::invalid_argument, "EnsurePositiveGammaValues",
                              "Invalid parameters in MIN(gamma=0)");
}

// epsilon = 1 divides by zero in every gamma/epsilon shape, and above 1 the shapes built on roots of
// 1/epsilon - 1 have none; LOG1P and EMIN stay finite (and convex) above 1.
TEST(EnsurePositiveGammaEpsilonValues, RefusesEpsilonsWithoutFiniteValues) {
  struct Case {
    const char* name;
    Factory make;
    const char* text;
  };
  // At epsilon 1 the inner scale of LOG1P is (1/1 - 1) * 1 = 0, so its outer scale would be
  // 1/log1p(0). ARCTAN with epsilon 2 would need the root of 1/2 - 1 = -0.5.
  const Case refused[] = {
      {"LOG1P", Make<CalibratedLOG1PFunction>(1.0, 1.0), "Invalid parameters in LOG1P(gamma=1,epsilon=1)"},
      {"EMIN", Make<CalibratedEMINFunction>(2.0, 1.0), "Invalid parameters in EMIN(gamma=2,epsilon=1)"},
      {"ARCSINH", Make<CalibratedARCSINHFunction>(1.0, 1.0),
       "Invalid parameters in ARCSINH(gamma=1,epsilon=1)"},
      {"ARCSINH", Make<CalibratedARCSINHFunction>(1.0, 1.5),
       "Invalid parameters in ARCSINH(gamma=1,epsilon=1.5)"},
      {"ARCTAN", Make<CalibratedARCTANFunction>(1.0, 1.0), "Invalid parameters in ARCTAN(gamma=1,epsilon=1)"},
      {"ARCTAN", Make<CalibratedARCTANFunction>(1.0, 2.0), "Invalid parameters in ARCTAN(gamma=1,epsilon=2)"},
      {"TANH", Make<CalibratedTANHFunction>(1.0, 1.0), "Invalid parameters in TANH(gamma=1,epsilon=1)"},
      {"TANH", Make<CalibratedTANHFunction>(1.0, 3.0), "Invalid parameters in TANH(gamma=1,epsilon=3)"},
      {"BMIN", Make<CalibratedBMINFunction>(1.0, 1.0, 1.0), "Invalid parameters in BMIN(gamma=1,epsilon=1)"},
      {"BMIN", Make<CalibratedBMINFunction>(2.0, 1.0, 1.25),
       "Invalid parameters in BMIN(gamma=1,epsilon=1.25)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    // The constructor runs inside the macro, since the table holds only factories.
    EXPECT_THROW_SOURCE_MESSAGE(c.make(), std::invalid_argument, "EnsurePositiveGammaEpsilonValues", c.text);
  }
  // Epsilon above 1: LOG1P is log1p(-x/2) / log1p(-1/2), EMIN is (2^x - 1) / (2 - 1) at gamma 1, epsilon 2.
  const std::unique_ptr<CalibratedConcaveFunction> log1p = Make<CalibratedLOG1PFunction>(1.0, 2.0)();
  // The inner scale is (1/2 - 1) * 1 = -0.5, so this is log1p(-0.25) / log1p(-0.5), about 0.415.
  // That is below 0.5, as a convex curve through (0, 0) and (1, 1) must be.
  EXPECT_NEAR((*log1p)(0.5), std::log(0.75) / std::log(0.5), 1e-15);
  const std::unique_ptr<CalibratedConcaveFunction> emin = Make<CalibratedEMINFunction>(1.0, 2.0)();
  EXPECT_NEAR((*emin)(0.5), std::sqrt(2.0) - 1, 1e-15);
}

// The checks compare, so a NaN gamma or epsilon is not refused.
TEST(EnsurePositiveGammaEpsilonValues, LetsNaNPass) {
  const double nan = std::nan("");
  // The braced list lives until the loop ends, so binding its elements by reference is valid.
  for (const Factory& make :
       {Make<CalibratedLOG1PFunction>(nan, 0.5), Make<CalibratedLOG1PFunction>(1.0, nan),
        Make<CalibratedEMINFunction>(nan, nan), Make<CalibratedARCSINHFunction>(1.0, nan),
        Make<CalibratedARCTANFunction>(nan, 0.5), Make<CalibratedTANHFunction>(1.0, nan),
        Make<CalibratedBMINFunction>(1.0, nan, nan), Make<CalibratedMINFunction>(nan),
        Make<CalibratedRLOG1PFunction>(1.0, nan, 0.5)}) {
    // Only construction is covered; no value is evaluated.
    EXPECT_NO_THROW(make());
  }
}

}  // namespace
}  // namespace tarnella
