/*
 * Checks two ways of building calibrated concave functions: CreateCCFFromStringSpec, which parses
 * text such as "LOG1P(gamma=2)", and ProcessCCFSpecification, which reads a JSON object and
 * records the result in three containers shared between calls. Built functions are compared with
 * directly constructed ones by class and by sampled values. Failures are compared by the function
 * named in the message, by the message text and, for string specs, by the whole chain of nested
 * exceptions. For JSON, a snapshot of the containers taken before a failing call must equal one
 * taken after it. The first tests fix the type names, their codes and the JSON key names on which
 * both builders rest.
 */
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "functions/calibrated_concave_function.h"
#include "functions/calibrated_p2lin_function.h"
#include "functions/calibrated_rlog1p_function.h"
#include "support/exception_chain.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

// A name's position in the vector is its enumerator's number, so a name added in the middle shifts
// the later codes. Adding one means changing the enum and the name list together, and this test
// with them.
TEST(CCFTypeNames, HoldsTheSixteenNamesInCodeOrder) {
  const std::vector<std::string> want = {"POW",   "SQRT",   "LOG1P", "RLOG1P", "ASINH", "ARCSINH",
                                         "MIN",   "EMIN",   "ATAN",  "ARCTAN", "TANH",  "BMIN",
                                         "P2LIN", "LINEAR", "IND",   "INVALID"};
  EXPECT_EQ(CCFTypeNames, want);
  // Comparing the vectors says nothing about the enumerators, so the first, an inner and the last
  // one are tied to fixed numbers. LINEAR is the fourteenth name and therefore code 13.
  EXPECT_EQ(static_cast<int>(CCFType::POW), 0);
  EXPECT_EQ(static_cast<int>(CCFType::LINEAR), 13);
  EXPECT_EQ(static_cast<int>(CCFType::INVALID), 15);
  // Each code names its own entry and each entry finds its code.
  for (int code = 0; code < static_cast<int>(want.size()); ++code) {
    SCOPED_TRACE(want[code]);
    EXPECT_EQ(CCFTypeName(static_cast<CCFType>(code)), want[code]);
    // INVALID takes part in the round trip too: looking up "INVALID" gives code 15, the same
    // answer an unknown name gets, so the lookup result alone cannot tell the two apart.
    EXPECT_EQ(static_cast<int>(CCFTypeFromName(want[code])), code);
  }
}

TEST(CCFTypeNames, LookupComparesWholeNamesOnly) {
  // The inputs are wrong case, a blank on either side, a shortened name, a lengthened name, an
  // empty string and a name with parentheses. The string-spec parser differs: it matches a keyword
  // at the start of the text, so "POWER(alpha=2)" gets as far as POW there.
  for (const char* name : {"pow", "LOG1P ", " LOG1P", "LOG", "POWER", "", "SQRT()"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CCFTypeFromName(name), CCFType::INVALID);
  }
}

// The level below the concrete functions: a submodular function whose copies are made by clone.
static_assert(std::is_abstract_v<CalibratedFeatureBasedFunctionAbstract>);
// Code that holds a SubmodularFunction reference can therefore be given one of these functions.
static_assert(std::is_base_of_v<SubmodularFunction, CalibratedFeatureBasedFunctionAbstract>);
// The return type must be exactly this class, not the base, so that a caller cloning at this level
// needs no cast. std::declval only forms the expression for decltype; no object is created and
// nothing runs.
static_assert(std::is_same_v<decltype(std::declval<const CalibratedFeatureBasedFunctionAbstract&>().clone()),
                             CalibratedFeatureBasedFunctionAbstract*>);

// These strings are what users write in their JSON, so changing one breaks existing
// specifications. The two lists are matched element by element and must stay in the same order.
TEST(CFBKeys, AreTheSpecificationsKeyNames) {
  const std::vector<std::string> keys = {CFBKeyCalibratedFeatureBasedFunction,
                                         CFBKeyCalibratedConcaveFunctions,
                                         CFBKeyComponentGroups,
                                         CFBKeyFeatureIndexRange,
                                         CFBKeyPreexisting,
                                         CFBKeyName,
                                         CFBKeyType,
                                         CFBKeyWeight,
                                         CFBKeyComment,
                                         CFBKeyShape,
                                         CFBKeyMaxSaturationRatio,
                                         CFBKeySaturationSlope,
                                         CFBKeyRedundancy,
                                         CFBKeyLeftovers,
                                         CFBKeySmoothness};
  const std::vector<std::string> want = {"calibrated-feature-based-function",
                                         "calibrated-concave-functions",
                                         "component-groups",
                                         "feature-index-range",
                                         "preexisting",
                                         "name",
                                         "type",
                                         "weight",
                                         "comment",
                                         "shape",
                                         "max-saturation-ratio",
                                         "saturation-slope",
                                         "redundancy",
                                         "leftovers",
                                         "smoothness"};
  EXPECT_EQ(keys, want);
}

using testing::ExceptionChain;
using testing::Level;
using testing::ThrownBy;

// Function names expected in the error messages. Errors raised inside a lambda are expected under
// operator(), the name __func__ has in a lambda's body; this applies to the parameter checks and
// to the duplicate-name check.
constexpr const char* kCreate = "CreateCCFFromStringSpec";
constexpr const char* kProcess = "ProcessCCFSpecification";
constexpr const char* kClosure = "operator()";

using Factory = std::function<std::unique_ptr<CalibratedConcaveFunction>()>;

// Shape must be named by the caller, while the argument types are deduced. The tables hold
// factories rather than finished objects because std::function needs a copyable target, which a
// lambda owning a unique_ptr would not be.
template <class Shape, class... Args>
Factory MakeFactory(Args... args) {
  // The arguments are captured by copy, so the factory can be called after MakeFactory has
  // returned. Each call constructs a new object owned by the returned pointer.
  return [=] { return std::unique_ptr<CalibratedConcaveFunction>(new Shape(args...)); };
}
// MakeFactory would pass three separate doubles, but this constructor takes them as one struct.
// The struct's type also selects the constructor, since P2LINBreakpoint is accepted as well.
Factory MakeP2LIN(double redundancy, double leftovers, double smoothness) {
  return [=] {
    return std::unique_ptr<CalibratedConcaveFunction>(
        new CalibratedP2LINFunction(P2LINRedundancyLeftoversSmoothness{redundancy, leftovers, smoothness}));
  };
}

// Equal up to rounding in the last bits; infinities equal themselves, NaN equals NaN.
bool SameValue(double got, double want) {
  // The tolerance is relative: for a wanted value of 2 it is 2e-12, and for 0 it is 0, so a zero
  // must be matched exactly.
  return got == want || (std::isnan(got) && std::isnan(want)) ||
         std::fabs(got - want) <= 1e-12 * std::fabs(want);
}

// Same class, and the same values over [0, 2] in double and in float.
void ExpectSameFunction(const CalibratedConcaveFunction& got, const CalibratedConcaveFunction& want) {
  // typeid on a reference to a polymorphic object gives its dynamic class. Values alone might not
  // settle which class was chosen: the string spec POW() wants CalibratedPOWFunction at 0.5, while
  // the JSON form of the same default wants CalibratedSQRTFunction.
  EXPECT_EQ(typeid(got), typeid(want)) << typeid(got).name() << " instead of " << typeid(want).name();
  // Takes 41 points in steps of 0.05. i = 0 gives 0, i = 20 gives 1 and i = 40 gives 2, so both
  // ends of the range and the point 1 are sampled.
  for (int i = 0; i <= 40; ++i) {
    const double x = 0.05 * i;
    EXPECT_TRUE(SameValue(got(x), want(x))) << "x = " << x << ": " << got(x) << " instead of " << want(x);
    // The rounded xf goes to both functions, so rounding of the input cannot cause a difference
    // between them.
    const float xf = static_cast<float>(x);
    EXPECT_TRUE(SameValue(got(xf), want(xf)))
        << "x = " << xf << ": " << got(xf) << " instead of " << want(xf);
  }
}

// Each spec is parsed and the result compared with a function built straight from its constructor.
// The wanted arguments spell out the defaults, so a changed default shows up here even if parser
// and constructor still agree with each other.
TEST(CreateCCFFromStringSpec, AcceptedForms) {
  struct Case {
    // n is the ground set size and k the summary size. They matter only when a value is given as a
    // computed key such as S_K_OVER_N, which is why specs with plain numbers can use n = 0.
    int n, k;
    std::string spec;
    Factory want;
  };
  // An omitted parameter keeps its own type's default: gamma is 1 for LOG1P but 10 for MIN and
  // BMIN. Parsing ends at the first closing parenthesis, so "LOG1P()(gamma=5" still has gamma 1.
  // Computed keys divide by n or 2n: with n = 100 and k = 10, R_ONE_MINUS_K_OVER_2N is 1 - 10/200
  // = 0.95 and S_2K_OVER_N is 20/100 = 0.2. With k = -200 the count stops at 0, giving 1 - 0/100 =
  // 1 and 0/100 = 0.
  const Case cases[] = {
      // defaults
      {0, 0, "LOG1P()", MakeFactory<CalibratedLOG1PFunction>(1.0, 0.001)},
      {0, 0, "POW()", MakeFactory<CalibratedPOWFunction>(0.5)},
      {0, 0, "SQRT()", MakeFactory<CalibratedSQRTFunction>()},
      {0, 0, "RLOG1P()", MakeFactory<CalibratedRLOG1PFunction>(2.0, 1.0, 0.001)},
      {0, 0, "ASINH()", MakeFactory<CalibratedARCSINHFunction>(1.0, 0.001)},
      {0, 0, "ARCSINH()", MakeFactory<CalibratedARCSINHFunction>(1.0, 0.001)},
      {0, 0, "MIN()", MakeFactory<CalibratedMINFunction>(10.0)},
      {0, 0, "EMIN()", MakeFactory<CalibratedEMINFunction>(1.0, 0.001)},
      {0, 0, "ATAN()", MakeFactory<CalibratedARCTANFunction>(1.0, 0.001)},
      {0, 0, "ARCTAN()", MakeFactory<CalibratedARCTANFunction>(1.0, 0.001)},
      {0, 0, "TANH()", MakeFactory<CalibratedTANHFunction>(1.0, 0.001)},
      {0, 0, "BMIN()", MakeFactory<CalibratedBMINFunction>(1.0, 10.0, 0.001)},
      {0, 0, "P2LIN()", MakeP2LIN(0.95, 0.01, 0.1)},
      {0, 0, "IND()", MakeFactory<CalibratedINDFunction>()},
      // the identity
      {0, 0, "LINEAR()",
       [] {
         // The class comparison requires LINEAR to yield a CalibratedP2LINFunction, built here
         // from a breakpoint instead of the redundancy, leftovers and smoothness triple.
         return std::make_unique<CalibratedP2LINFunction>(P2LINBreakpoint{1, 1, 0});
       }},
      // blanks and tabs around every token, optional commas, a comma before ")", trailing text
      {0, 0, "  LOG1P ( gamma = 2 , epsilon = 0.01 )  ", MakeFactory<CalibratedLOG1PFunction>(2.0, 0.01)},
      {0, 0, "\tLOG1P\t(\tgamma\t=\t2\t,\tepsilon\t=\t0.01\t)\t",
       MakeFactory<CalibratedLOG1PFunction>(2.0, 0.01)},
      {0, 0, "LOG1P(gamma=2 epsilon=0.01)", MakeFactory<CalibratedLOG1PFunction>(2.0, 0.01)},
      {0, 0, "LOG1P(gamma=2,)", MakeFactory<CalibratedLOG1PFunction>(2.0, 0.001)},
      {0, 0, "LOG1P(gamma=2)xyz", MakeFactory<CalibratedLOG1PFunction>(2.0, 0.001)},
      {0, 0, "LOG1P()(gamma=5", MakeFactory<CalibratedLOG1PFunction>(1.0, 0.001)},
      // the later of two values
      {0, 0, "LOG1P(gamma=1,gamma=3)", MakeFactory<CalibratedLOG1PFunction>(3.0, 0.001)},
      // the keyword that begins at the position, whatever the table order
      {0, 0, "EMIN(gamma=2)", MakeFactory<CalibratedEMINFunction>(2.0, 0.001)},
      {0, 0, "RLOG1P(alpha=3)", MakeFactory<CalibratedRLOG1PFunction>(3.0, 1.0, 0.001)},
      {0, 0, "BMIN(alpha=2, gamma=3, epsilon=0.1)", MakeFactory<CalibratedBMINFunction>(2.0, 3.0, 0.1)},
      // numbers as std::stod reads them; minus zero is not negative
      {0, 0, "MIN(gamma=0x10)", MakeFactory<CalibratedMINFunction>(16.0)},
      {0, 0, "MIN(gamma=2.5e-1)", MakeFactory<CalibratedMINFunction>(0.25)},
      {0, 0, "MIN(gamma=inf)", MakeFactory<CalibratedMINFunction>(std::numeric_limits<double>::infinity())},
      {0, 0, "MIN(gamma=nan)", MakeFactory<CalibratedMINFunction>(std::nan(""))},
      {0, 0, "POW(alpha=-0)", MakeFactory<CalibratedPOWFunction>(-0.0)},
      {0, 0, "POW(alpha=2)", MakeFactory<CalibratedPOWFunction>(2.0)},
      // computed values: 1 - 10/100 and 2/100
      {100, 10, "P2LIN(redundancy=R_ONE_MINUS_K_OVER_N, smoothness=S_2_OVER_N)", MakeP2LIN(0.9, 0.01, 0.02)},
      {100, 10, "P2LIN(redundancy=R_ONE_MINUS_ONE_OVER_N,smoothness=S_K_OVER_N)", MakeP2LIN(0.99, 0.01, 0.1)},
      {100, 10, "P2LIN(redundancy=R_ONE_MINUS_K_OVER_2N,smoothness=S_2K_OVER_N)", MakeP2LIN(0.95, 0.01, 0.2)},
      // k = -1 counts back to 100: 1 - 100/200 and 100/100
      {100, -1, "P2LIN(redundancy=R_ONE_MINUS_K_OVER_2N, smoothness=S_K_OVER_N)", MakeP2LIN(0.5, 0.01, 1.0)},
      // k = -200 counts back below 0 and stops there
      {100, -200, "P2LIN(redundancy=R_ONE_MINUS_K_OVER_N, smoothness=S_2K_OVER_N)",
       MakeP2LIN(1.0, 0.01, 0.0)},
      // k = n is allowed
      {4, 4, "P2LIN(redundancy=R_ONE_MINUS_K_OVER_N)", MakeP2LIN(0.0, 0.01, 0.1)},
      // numbers still work for P2LIN, and n and k are not read for them
      {0, 7, "P2LIN(redundancy=0.5, leftovers=0.5, smoothness=0.2)", MakeP2LIN(0.5, 0.5, 0.2)},
  };
  for (const Case& c : cases) {
    // The trace shows n and k as well as the text because the same key gives different values for
    // different sizes.
    SCOPED_TRACE(c.spec + " n=" + std::to_string(c.n) + " k=" + std::to_string(c.k));
    const std::unique_ptr<CalibratedConcaveFunction> got = CreateCCFFromStringSpec({c.n, c.k, c.spec});
    // ASSERT_NE ends the test here, since the next line dereferences the pointer.
    ASSERT_NE(got, nullptr);
    // The object made by c.want() lives until the end of this full expression, which is long
    // enough for the reference passed to the comparison.
    ExpectSameFunction(*got, *c.want());
  }
}

// Every failure but an empty spec is nested in the outer error naming the keyword found so far; a
// value error is nested twice.
TEST(CreateCCFFromStringSpec, FailuresWithTheirWholeChains) {
  struct Case {
    int n, k;
    std::string spec;
    // Lists only the levels that carry a function name and message. The error from std::stod has
    // neither, so it is kept apart in conversion.
    std::vector<Level> levels;  // from the outside in
    const char* conversion;     // the number conversion's unlocated error, innermost, or null
  };
  // Builds the outermost level. The keyword is the one matched before the failure: INVALID when
  // none was found, and POW for "POWER(alpha=2)", whose error comes only afterwards at the missing
  // parenthesis. The spec is quoted whole, blanks included.
  const auto outer = [](const char* keyword, const std::string& spec) {
    return Level{kCreate, std::string(keyword) + " CCF, problem creating CCF with spec '" + spec + "'."};
  };
  // Builds the middle level of a value error. rest runs from the value to the end of the spec, not
  // just over the value: for "MIN(gamma=-2)" it is "-2)".
  const auto value = [](const std::string& rest) {
    return Level{kCreate,
                 "problem getting numeric or key value of string '" + rest + "' at current position."};
  };
  // Rows roughly follow the parser from keyword to constructor. Forbidden parameters are looked
  // for in a fixed order, not as written: "P2LIN(gamma=2, alpha=1)" reports alpha. They also come
  // before refused keys, so "MIN(gamma=S_K_OVER_N,alpha=1)" reports alpha too. A value of -0
  // passes the parser, because it does not compare less than 0, and is then refused by the MIN
  // constructor, which needs a positive gamma.
  const Case cases[] = {
      {0,
       0,
       "log1p()",
       {outer("INVALID", "log1p()"), {kCreate, "Can't find valid CCF type in prefix of string 'log1p()'."}},
       nullptr},
      {0,
       0,
       "INVALID()",
       {outer("INVALID", "INVALID()"),
        {kCreate, "Can't find valid CCF type in prefix of string 'INVALID()'."}},
       nullptr},
      {0,
       0,
       " \t xyz",
       {outer("INVALID", " \t xyz"), {kCreate, "Can't find valid CCF type in prefix of string 'xyz'."}},
       nullptr},
      {0,
       0,
       "EMIN",
       {outer("EMIN", "EMIN"), {kCreate, "Nothing found past CCF name 'EMIN' in specification"}},
       nullptr},
      {0,
       0,
       "EMIN \t",
       {outer("EMIN", "EMIN \t"), {kCreate, "Nothing found past CCF name 'EMIN' in specification"}},
       nullptr},
      // the spec from its second character, not from the position
      {0,
       0,
       "POWER(alpha=2)",
       {outer("POW", "POWER(alpha=2)"),
        {kCreate, "Expecting open paren '(' character at start of string 'OWER(alpha=2)'."}},
       nullptr},
      {0,
       0,
       "  SQRT x",
       {outer("SQRT", "  SQRT x"),
        {kCreate, "Expecting open paren '(' character at start of string ' SQRT x'."}},
       nullptr},
      {0,
       0,
       "SQRT( ",
       {outer("SQRT", "SQRT( "), {kCreate, "Premature end of CCF spec 'SQRT( ' after '('."}},
       nullptr},
      {0,
       0,
       "LOG1P(gama=2)",
       {outer("LOG1P", "LOG1P(gama=2)"),
        {kCreate, "Invalid parameter name in CCF spec at current position 'gama=2)'."}},
       nullptr},
      {0,
       0,
       "LOG1P(gamma=2;)",
       {outer("LOG1P", "LOG1P(gamma=2;)"),
        {kCreate, "Invalid parameter name in CCF spec at current position ';)'."}},
       nullptr},
      {0,
       0,
       "LOG1P(,gamma=2)",
       {outer("LOG1P", "LOG1P(,gamma=2)"),
        {kCreate, "Invalid parameter name in CCF spec at current position ',gamma=2)'."}},
       nullptr},
      {0,
       0,
       "LOG1P(gamma ",
       {outer("LOG1P", "LOG1P(gamma "),
        {kCreate, "Nothing found past CCF parameter name 'gamma' in specification"}},
       nullptr},
      {0,
       0,
       "LOG1P(gamma:2)",
       {outer("LOG1P", "LOG1P(gamma:2)"),
        {kCreate, "Expecting equals '=' character in CCF spec at current position ':2)'."}},
       nullptr},
      {0,
       0,
       "LOG1P(gamma=\t",
       {outer("LOG1P", "LOG1P(gamma=\t"), {kCreate, "Premature end of CCF spec 'LOG1P(gamma=\t' after '='."}},
       nullptr},
      {0,
       0,
       "MIN(gamma=-2)",
       {outer("MIN", "MIN(gamma=-2)"),
        value("-2)"),
        {kCreate, "Invalid negative value -2 in CCF spec 'MIN(gamma=-2)' given for parameter 'gamma'."}},
       nullptr},
      {0,
       0,
       "MIN(gamma=-inf)",
       {outer("MIN", "MIN(gamma=-inf)"),
        value("-inf)"),
        {kCreate, "Invalid negative value -inf in CCF spec 'MIN(gamma=-inf)' given for parameter 'gamma'."}},
       nullptr},
      {0, 0, "MIN(gamma=abc)", {outer("MIN", "MIN(gamma=abc)"), value("abc)")}, "stod"},
      {0, 0, "MIN(gamma=1e999)", {outer("MIN", "MIN(gamma=1e999)"), value("1e999)")}, "stod"},
      {0,
       0,
       "LOG1P(gamma=2",
       {outer("LOG1P", "LOG1P(gamma=2"),
        {kCreate, "Premature end of CCF spec 'LOG1P(gamma=2' after final value."}},
       nullptr},
      {0,
       0,
       "LOG1P(gamma=2 , ",
       {outer("LOG1P", "LOG1P(gamma=2 , "),
        {kCreate, "Premature end of CCF spec 'LOG1P(gamma=2 , ' after final comma."}},
       nullptr},
      {0,
       0,
       "SQRT(alpha=1)",
       {outer("SQRT", "SQRT(alpha=1)"),
        {kClosure, "The SQRT ccf spec 'SQRT(alpha=1)' must not specify an 'alpha' parameter."}},
       nullptr},
      // NaN counts as given
      {0,
       0,
       "MIN(epsilon=nan)",
       {outer("MIN", "MIN(epsilon=nan)"),
        {kClosure, "The MIN ccf spec 'MIN(epsilon=nan)' must not specify an 'epsilon' parameter."}},
       nullptr},
      {0,
       0,
       "LINEAR(smoothness=0)",
       {outer("LINEAR", "LINEAR(smoothness=0)"),
        {kClosure, "The LINEAR ccf spec 'LINEAR(smoothness=0)' must not specify an 'smoothness' parameter."}},
       nullptr},
      // forbidden parameters in table order, before any key refusal
      {0,
       0,
       "P2LIN(gamma=2, alpha=1)",
       {outer("P2LIN", "P2LIN(gamma=2, alpha=1)"),
        {kClosure, "The P2LIN ccf spec 'P2LIN(gamma=2, alpha=1)' must not specify an 'alpha' parameter."}},
       nullptr},
      {0,
       0,
       "MIN(gamma=S_K_OVER_N,alpha=1)",
       {outer("MIN", "MIN(gamma=S_K_OVER_N,alpha=1)"),
        {kClosure,
         "The MIN ccf spec 'MIN(gamma=S_K_OVER_N,alpha=1)' must not specify an 'alpha' parameter."}},
       nullptr},
      {10,
       1,
       "LOG1P(gamma=S_K_OVER_N)",
       {outer("LOG1P", "LOG1P(gamma=S_K_OVER_N)"),
        {kClosure,
         "The LOG1P ccf spec 'LOG1P(gamma=S_K_OVER_N)' must not specify a 'S_K_OVER_N' value for an 'gamma' "
         "parameter."}},
       nullptr},
      {10,
       1,
       "ASINH(epsilon=R_ONE_MINUS_ONE_OVER_N)",
       {outer("ASINH", "ASINH(epsilon=R_ONE_MINUS_ONE_OVER_N)"),
        {kClosure,
         "The ASINH ccf spec 'ASINH(epsilon=R_ONE_MINUS_ONE_OVER_N)' must not specify a "
         "'R_ONE_MINUS_ONE_OVER_N' value for an 'epsilon' parameter."}},
       nullptr},
      {10,
       1,
       "P2LIN(smoothness=R_ONE_MINUS_ONE_OVER_N)",
       {outer("P2LIN", "P2LIN(smoothness=R_ONE_MINUS_ONE_OVER_N)"),
        {kClosure,
         "The P2LIN ccf spec 'P2LIN(smoothness=R_ONE_MINUS_ONE_OVER_N)', trying set an invalid computed "
         "value 'R_ONE_MINUS_ONE_OVER_N' for parameter 'smoothness'."}},
       nullptr},
      {10,
       1,
       "P2LIN(redundancy=S_2_OVER_N)",
       {outer("P2LIN", "P2LIN(redundancy=S_2_OVER_N)"),
        {kClosure,
         "The P2LIN ccf spec 'P2LIN(redundancy=S_2_OVER_N)', trying set an invalid computed value "
         "'S_2_OVER_N' for parameter 'redundancy'."}},
       nullptr},
      // n < 1, or k > n, even for a key that does not use k
      {0,
       0,
       "P2LIN(redundancy=R_ONE_MINUS_ONE_OVER_N)",
       {outer("P2LIN", "P2LIN(redundancy=R_ONE_MINUS_ONE_OVER_N)"),
        {kClosure,
         "The P2LIN ccf spec 'P2LIN(redundancy=R_ONE_MINUS_ONE_OVER_N)', trying set computed value "
         "'R_ONE_MINUS_ONE_OVER_N' for parameter 'redundancy' with invalid ground set size n=0 and/or "
         "summary size k=0."}},
       nullptr},
      {100,
       150,
       "P2LIN(smoothness=S_2_OVER_N)",
       {outer("P2LIN", "P2LIN(smoothness=S_2_OVER_N)"),
        {kClosure,
         "The P2LIN ccf spec 'P2LIN(smoothness=S_2_OVER_N)', trying set computed value 'S_2_OVER_N' for "
         "parameter 'smoothness' with invalid ground set size n=100 and/or summary size k=150."}},
       nullptr},
      // a key for leftovers reaches the constructor as its marker
      {100,
       10,
       "P2LIN(leftovers=S_K_OVER_N)",
       {outer("P2LIN", "P2LIN(leftovers=S_K_OVER_N)"),
        {"CalibratedP2LINFunction",
         "Problematic P2LIN argument(s), redundancy = 0.950000, leftovers = -1234607.000000, smoothness = "
         "0.100000."}},
       nullptr},
      // a constructor's errors, under the keyword as written
      {0,
       0,
       "ASINH(gamma=0)",
       {outer("ASINH", "ASINH(gamma=0)"),
        {"EnsurePositiveGammaEpsilonValues", "Invalid parameters in ARCSINH(gamma=0,epsilon=0.001)"}},
       nullptr},
      {0,
       0,
       "LOG1P(epsilon=1)",
       {outer("LOG1P", "LOG1P(epsilon=1)"),
        {"EnsurePositiveGammaEpsilonValues", "Invalid parameters in LOG1P(gamma=1,epsilon=1)"}},
       nullptr},
      {0,
       0,
       "MIN(gamma=-0)",
       {outer("MIN", "MIN(gamma=-0)"), {"EnsurePositiveGammaValues", "Invalid parameters in MIN(gamma=-0)"}},
       nullptr},
      {0,
       0,
       "RLOG1P(alpha=2.5)",
       {outer("RLOG1P", "RLOG1P(alpha=2.5)"),
        {"CalibratedRLOG1PFunction",
         "Must have non-negative integral valued alpha shape parameter, but got 2.5."}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    // Every row expects a runtime_error on the outside, whatever type lies within. The returned
    // exception_ptr keeps the nested errors alive for the checks below.
    const std::exception_ptr error = ThrownBy<std::runtime_error>([&] {
      CreateCCFFromStringSpec({c.n, c.k, c.spec});
    });
    const std::vector<std::string> chain = ExceptionChain(error);
    // The later check compares only the beginning of the chain, so the exact length is needed to
    // notice an extra level underneath. "MIN(gamma=abc)" must give 3: the outer error, the value
    // error and the conversion error.
    ASSERT_EQ(chain.size(), c.levels.size() + (c.conversion ? 1 : 0));
    testing::ExpectChainStartsWith(error, c.levels);
    if (c.conversion) {
      // This is the what() text that libstdc++ gives when std::stod fails; another standard
      // library may word it differently.
      EXPECT_EQ(chain.back(), c.conversion);
    }
  }
}

// The outer errors are runtime_errors, but the original conversion error stays reachable through
// nesting with its own type, so a caller can still tell malformed text from a number out of range.
TEST(CreateCCFFromStringSpec, NumberConversionErrorsKeepTheirTypes) {
  // Returns the exception two levels below the outer one, which for a failed conversion is the
  // error thrown by std::stod.
  const auto innermost = [](const std::string& spec) {
    std::exception_ptr error = ThrownBy<std::runtime_error>([&] { CreateCCFFromStringSpec({0, 0, spec}); });
    // Two steps are needed, one past the outer error and one past the value error. If a level has
    // nothing nested, rethrow_if_nested returns and error stays as it was, so the type checks
    // below would then see the wrong type.
    for (int depth = 0; depth < 2; ++depth) {
      try {
        // An exception_ptr cannot be inspected directly, so it is thrown again to get at the
        // object and its nested part.
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        try {
          std::rethrow_if_nested(e);
        } catch (...) {
          // Inside this inner handler the current exception is the nested one, not e, so the
          // assignment moves one level inwards.
          error = std::current_exception();
        }
      }
    }
    return error;
  };
  // "abc" contains no number, which std::stod reports as invalid_argument; 1e999 is a number but
  // exceeds the largest double, about 1.8e308, and is reported as out_of_range.
  EXPECT_THROW(std::rethrow_exception(innermost("MIN(gamma=abc)")), std::invalid_argument);
  EXPECT_THROW(std::rethrow_exception(innermost("MIN(gamma=1e999)")), std::out_of_range);
}

// A spec of nothing but blanks and tabs counts as empty. Its error is an invalid_argument, which
// is not a runtime_error, so a caller that catches only the latter does not catch this case.
TEST(CreateCCFFromStringSpec, EmptySpecIsTheOnlyErrorLeftUnwrapped) {
  // Declaring spec as std::string converts the literals, which the concatenations below depend on.
  for (const std::string spec : {"", "   ", " \t\t "}) {
    SCOPED_TRACE("'" + spec + "'");
    const std::exception_ptr error = ThrownBy<std::invalid_argument>([&] {
      CreateCCFFromStringSpec({5, 2, spec});
    });
    // A chain of one means that no error is nested and no outer error was added.
    EXPECT_EQ(ExceptionChain(error).size(), 1u);
    // The message quotes the spec as given, with its blanks and tabs, not a trimmed copy.
    testing::ExpectChainStartsWith(error, {{kCreate, "Nothing found in CCF spec name '" + spec + "'"}});
  }
}

// ---- CCF objects

// The three containers of one specification, as a reader passes them to every call.
struct Registry {
  // Maps a name to a position in ccfs. Several names may share one position, and a name can later
  // move to another.
  std::unordered_map<std::string, int> name_to_index;
  // Maps a description, made of the type name followed by its parameter values, to a position in
  // ccfs. This is how an equal function is found again instead of being built twice.
  std::unordered_map<std::string, int> description_to_index;
  // Owns the functions. The indices in both maps and the values Process returns are positions in
  // this vector, so removing or reordering entries would make them point to the wrong function.
  std::vector<std::unique_ptr<CalibratedConcaveFunction>> ccfs;

  // position is the object's place in the JSON list and appears in error messages; it is not the
  // index returned. Weights are refused unless the caller allows them.
  int Process(const nlohmann::json& ccf, const std::string& name, bool weight_allowed = false,
              int position = 0) {
    return CalibratedFeatureBasedFunctionAbstract::ProcessCCFSpecification(
        position, ccf, name, weight_allowed, name_to_index, description_to_index, ccfs);
  }
};

// What a failed call must leave exactly as it was.
struct Snapshot {
  // The maps are copied, so later calls on the registry do not alter the snapshot.
  std::unordered_map<std::string, int> name_to_index;
  std::unordered_map<std::string, int> description_to_index;
  // Addresses only, without ownership, so that replacing a function by an equal one still counts
  // as a change. The registry must keep its functions alive while snapshots are compared.
  std::vector<const CalibratedConcaveFunction*> ccfs;

  explicit Snapshot(const Registry& r)
      : name_to_index(r.name_to_index), description_to_index(r.description_to_index) {
    for (const auto& f : r.ccfs) ccfs.push_back(f.get());
  }
  // Compares contents of the maps and, for the functions, order and identity. The values a
  // function returns are not compared.
  bool operator==(const Snapshot& other) const {
    return name_to_index == other.name_to_index && description_to_index == other.description_to_index &&
           ccfs == other.ccfs;
  }
};

TEST(ProcessCCFSpecification, CreatesOnceAndBindsNamesToTheEntry) {
  Registry r;
  const nlohmann::json log1p = {{"type", "LOG1P"}};
  EXPECT_EQ(r.Process(log1p, "first"), 0);
  ASSERT_EQ(r.ccfs.size(), 1u);
  ExpectSameFunction(*r.ccfs[0], CalibratedLOG1PFunction(1.0, 0.001));
  // The key joins the type and its values without a separator: "LOG1P", then 1 for the first
  // value, then 0.001 for the slope. Omitted parameters appear with their defaults.
  EXPECT_EQ(r.description_to_index, (std::unordered_map<std::string, int>{{"LOG1P10.001", 0}}));

  // The same description under another name reuses the entry.
  EXPECT_EQ(r.Process(log1p, "second"), 0);
  EXPECT_EQ(r.ccfs.size(), 1u);
  // Both names point to entry 0, so reuse still records the new name.
  EXPECT_EQ(r.name_to_index, (std::unordered_map<std::string, int>{{"first", 0}, {"second", 0}}));

  // Other values under a bound name: a new entry, and the name moves to it.
  EXPECT_EQ(r.Process({{"type", "LOG1P"}, {"saturation-slope", 0.01}}, "second"), 1);
  EXPECT_EQ(r.ccfs.size(), 2u);
  // Only "second" moves. The function it named before stays at index 0, so indices handed out
  // earlier remain valid.
  EXPECT_EQ(r.name_to_index.at("second"), 1);
  EXPECT_EQ(r.description_to_index.at("LOG1P10.01"), 1);

  // An integer is read as a double: shape 2 and 2.0 describe one function.
  EXPECT_EQ(r.Process({{"type", "RLOG1P"}, {"shape", 2}}, "r1"), 2);
  EXPECT_EQ(r.Process({{"type", "RLOG1P"}, {"shape", 2.0}}, "r2"), 2);
  // Reads as "RLOG1P", 2, 1 and 0.001. Both 2 and 2.0 are written as "2", which is why the second
  // call found the existing entry.
  EXPECT_EQ(r.description_to_index.at("RLOG1P210.001"), 2);
  ExpectSameFunction(*r.ccfs[2], CalibratedRLOG1PFunction(2.0, 1.0, 0.001));
}

TEST(ProcessCCFSpecification, DescriptionKeysAndClasses) {
  struct Case {
    nlohmann::json ccf;
    // The expected key in description_to_index, which keeps the type name as written even where
    // two names build the same class.
    std::string key;
    Factory want;
  };
  // In each row the outer braces open the Case, the next pair the JSON object and the innermost a
  // key with its value. BMIN's key reads as 1, 10 and 0.001, giving "BMIN1100.001". A name or
  // comment is accepted but stays out of the key. A negative shape works for POW here, whereas the
  // string parser refuses negative values.
  const Case cases[] = {
      {{{"type", "POW"}}, "POW0.5", MakeFactory<CalibratedSQRTFunction>()},
      {{{"type", "POW"}, {"shape", 0.25}}, "POW0.25", MakeFactory<CalibratedPOWFunction>(0.25)},
      {{{"type", "POW"}, {"shape", -1}}, "POW-1", MakeFactory<CalibratedPOWFunction>(-1.0)},
      {{{"type", "SQRT"}}, "SQRT", MakeFactory<CalibratedSQRTFunction>()},
      {{{"type", "IND"}, {"comment", "any"}}, "IND", MakeFactory<CalibratedINDFunction>()},
      {{{"type", "MIN"}, {"max-saturation-ratio", 4}}, "MIN4", MakeFactory<CalibratedMINFunction>(4.0)},
      {{{"type", "MIN"}}, "MIN10", MakeFactory<CalibratedMINFunction>(10.0)},
      {{{"type", "LOG1P"}, {"max-saturation-ratio", 1.0 / 3}},
       "LOG1P0.33333333333333330.001",
       MakeFactory<CalibratedLOG1PFunction>(1.0 / 3, 0.001)},
      {{{"type", "ASINH"}}, "ASINH10.001", MakeFactory<CalibratedARCSINHFunction>(1.0, 0.001)},
      {{{"type", "ARCSINH"}}, "ARCSINH10.001", MakeFactory<CalibratedARCSINHFunction>(1.0, 0.001)},
      // %.16g shows the double nearest 1e-20
      {{{"type", "EMIN"}, {"saturation-slope", 1e-20}},
       "EMIN19.999999999999999e-21",
       MakeFactory<CalibratedEMINFunction>(1.0, 1e-20)},
      {{{"type", "ATAN"}, {"name", "x"}}, "ATAN10.001", MakeFactory<CalibratedARCTANFunction>(1.0, 0.001)},
      {{{"type", "ARCTAN"}}, "ARCTAN10.001", MakeFactory<CalibratedARCTANFunction>(1.0, 0.001)},
      {{{"type", "TANH"}, {"max-saturation-ratio", 3}, {"saturation-slope", 0.5}},
       "TANH30.5",
       MakeFactory<CalibratedTANHFunction>(3.0, 0.5)},
      {{{"type", "BMIN"}}, "BMIN1100.001", MakeFactory<CalibratedBMINFunction>(1.0, 10.0, 0.001)},
      {{{"type", "RLOG1P"}, {"shape", 0u}},
       "RLOG1P010.001",
       MakeFactory<CalibratedRLOG1PFunction>(0.0, 1.0, 0.001)},
      {{{"type", "P2LIN"}}, "P2LIN0.950.010.1", MakeP2LIN(0.95, 0.01, 0.1)},
      {{{"type", "P2LIN"}, {"redundancy", 0.5}, {"leftovers", 0.5}, {"smoothness", 0.2}},
       "P2LIN0.50.50.2",
       MakeP2LIN(0.5, 0.5, 0.2)},
  };
  // One registry serves all rows on purpose: the size check after the loop then shows that no two
  // rows were merged into one entry.
  Registry r;
  int position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccf.dump());
    // The position makes each name new ("f0", "f1" and so on), so no row can run into the error
    // for a name specified twice.
    const int index = r.Process(c.ccf, "f" + std::to_string(position), false, position);
    ++position;
    // ASSERT_EQ stops here with a clear failure, because the at() in the next line would throw on
    // a missing key.
    ASSERT_EQ(r.description_to_index.count(c.key), 1u);
    EXPECT_EQ(r.description_to_index.at(c.key), index);
    ExpectSameFunction(*r.ccfs.at(index), *c.want());
  }
  // POW at 0.5 and SQRT are two entries; so are ASINH and ARCSINH, ATAN and ARCTAN.
  EXPECT_NE(r.description_to_index.at("POW0.5"), r.description_to_index.at("SQRT"));
  // These pairs build the same class with the same values, yet the name is part of the
  // description, so aliases are not merged.
  EXPECT_NE(r.description_to_index.at("ASINH10.001"), r.description_to_index.at("ARCSINH10.001"));
  // One entry per row, so no description was reused and none was added twice.
  EXPECT_EQ(r.ccfs.size(), std::size(cases));
  // An explicit shape of 0.5 is the default's description.
  EXPECT_EQ(r.Process({{"type", "POW"}, {"shape", 0.5}}, "half"), r.description_to_index.at("POW0.5"));
}

TEST(ProcessCCFSpecification, WeightOnlyWhereAllowed) {
  Registry r;
  // The weight is deliberately not a number. The last call still succeeds, which shows that this
  // function checks only whether the key is allowed and does not convert its value.
  const nlohmann::json tanh = {{"type", "TANH"}, {"weight", "not read"}};
  EXPECT_THROW_SOURCE_MESSAGE(r.Process(tanh, "t"), std::runtime_error, kProcess,
                              "CCF of type 'TANH' named 't' has invalid parameter named 'weight'.");
  // Index 0 also shows that the refused call before it left no entry behind.
  EXPECT_EQ(r.Process(tanh, "t", true), 0);
}

// Each failure leaves the three containers as they were, including a failing constructor and a
// name bound twice to one description.
TEST(ProcessCCFSpecification, FailuresChangeNothing) {
  struct Case {
    nlohmann::json ccf;
    std::string name;
    // The function the message must name. It varies because errors from the value reader and from
    // the constructors come through unchanged, without an outer error as in the string parser.
    const char* function;
    std::string text;
  };
  // The 3 must match the position passed to Process in the loop below.
  const std::string list =
      "CFB JSON specification calibrated-concave-functions object list, object in position 3";
  // "LINEAR" is a known type name, so it passes the name check and fails later with a different
  // message than "pow". nlohmann::json keeps object keys sorted, so alpha is met before zeta
  // whatever the order written. The last row repeats both name and description, which is an error,
  // whereas a bound name with other values simply moves to a new entry.
  const Case cases[] = {
      {{{"type", "pow"}}, "a", kProcess, list + ", type 'pow' is not valid CCF type."},
      {{{"type", "INVALID"}}, "a", kProcess, list + ", type 'INVALID' is not valid CCF type."},
      {{{"type", ""}}, "a", kProcess, list + ", type '' is not valid CCF type."},
      {{{"type", "LOG1P "}}, "a", kProcess, list + ", type 'LOG1P ' is not valid CCF type."},
      {{{"type", "LINEAR"}}, "a", kProcess, "Invalid and unknown CCF type found."},
      {{{"type", 7}}, "a", kProcess, list + " must have a string CCF type."},
      {{{"name", "a"}}, "a", kProcess, list + " must have a string CCF type."},
      {nlohmann::json::array({"type", "LOG1P"}), "a", kProcess, list + " must have a string CCF type."},
      {"LOG1P", "a", kProcess, list + " must have a string CCF type."},
      {{{"type", "MIN"}, {"saturation-slope", 0.1}},
       "m",
       kProcess,
       "CCF of type 'MIN' named 'm' has invalid parameter named 'saturation-slope'."},
      // of two refused keys, the one that sorts first
      {{{"type", "MIN"}, {"zeta", 1}, {"alpha", 2}},
       "m",
       kProcess,
       "CCF of type 'MIN' named 'm' has invalid parameter named 'alpha'."},
      // keys are all checked before a value is read
      {{{"type", "MIN"}, {"max-saturation-ratio", "x"}, {"zz", 1}},
       "m",
       kProcess,
       "CCF of type 'MIN' named 'm' has invalid parameter named 'zz'."},
      {{{"type", "EMIN"}, {"max-saturation-ratio", "R_ONE_MINUS_K_OVER_N"}},
       "e",
       "ExtractRealValuedParameterFromCCF",
       "CCF of type 'EMIN' named 'e' for parameter 'max-saturation-ratio' has invalid value "
       "'R_ONE_MINUS_K_OVER_N'."},
      // the constructor's own errors pass through
      {{{"type", "LOG1P"}, {"max-saturation-ratio", 0}},
       "l",
       "EnsurePositiveGammaEpsilonValues",
       "Invalid parameters in LOG1P(gamma=0,epsilon=0.001)"},
      {{{"type", "RLOG1P"}, {"shape", 1.5}},
       "r",
       "CalibratedRLOG1PFunction",
       "Must have non-negative integral valued alpha shape parameter, but got 1.5."},
      {{{"type", "P2LIN"}, {"leftovers", 2}},
       "p",
       "CalibratedP2LINFunction",
       "Problematic P2LIN argument(s), redundancy = 0.950000, leftovers = 2.000000, smoothness = 0.100000."},
      // bound already, and the description known
      {{{"type", "LOG1P"}},
       "taken",
       kClosure,
       "CCF of type 'LOG1P' named 'taken', must be unique, but is specified more than once."},
  };
  Registry r;
  // These two entries give the snapshots something to lose; with empty containers, an accidental
  // clearing would go unnoticed. "taken" is also needed by the last row.
  r.Process({{"type", "LOG1P"}}, "taken");
  r.Process({{"type", "SQRT"}}, "root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccf.dump());
    const Snapshot before(r);
    try {
      r.Process(c.ccf, c.name, false, 3);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // Two handlers are needed because invalid_argument and runtime_error have no common base
      // below std::exception. Either type is accepted, and only the function and text are
      // compared.
      EXPECT_TRUE(testing::IsSourceMessage(e.what(), c.function, c.text));
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(testing::IsSourceMessage(e.what(), c.function, c.text));
    }
    // Compared after each row, so a failure is traced to the specification that caused it and not
    // only to the end of the loop.
    EXPECT_TRUE(Snapshot(r) == before);
  }
  // A failing constructor under a new name, and under a bound one, binds neither.
  EXPECT_EQ(r.name_to_index.count("l"), 0u);
  // The repeated "taken" was refused without disturbing its earlier binding.
  EXPECT_EQ(r.name_to_index.at("taken"), 0);
}

TEST(ProcessCCFSpecification, ValuesOfOtherKindsFailInTheJsonConversion) {
  Registry r;
  // None of these is a number or a string. A string gets the reader's own "has invalid value"
  // message, while these kinds fail when the value is converted to a string.
  for (const nlohmann::json& bad : {nlohmann::json(true), nlohmann::json(nullptr), nlohmann::json::array({1}),
                                    nlohmann::json::object({{"a", 1}})}) {
    SCOPED_TRACE(bad.dump());
    const Snapshot before(r);
    try {
      r.Process({{"type", "LOG1P"}, {"saturation-slope", bad}}, "l");
      ADD_FAILURE() << "no exception";
    } catch (const nlohmann::json::type_error& e) {
      // Only part of the text is searched for, because the library puts its own prefix in front.
      // For true the part ends in "boolean".
      EXPECT_NE(std::string(e.what()).find("type must be string, but is " + std::string(bad.type_name())),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(Snapshot(r) == before);
  }
}

TEST(ExtractRealValuedParameterFromCCF, ReadsNumbersOrTheDefault) {
  struct Case {
    nlohmann::json ccf;
    double want;
  };
  // The large integer is the greatest 64-bit unsigned value. It has no exact double, but both it
  // and the literal beside it round to 2 to the power 64, so they compare equal. An array or a
  // bare number has no "shape" key and yields the default instead of an error.
  const Case cases[] = {
      {{{"shape", 3}}, 3.0},
      {{{"shape", 18446744073709551615u}}, 18446744073709551615.0},
      {{{"shape", -2.5}}, -2.5},
      {{{"other", 3}}, 7.0},
      {nlohmann::json::array({1, 2}), 7.0},
      {nlohmann::json(4.0), 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccf.dump());
    // The type and the name serve the error messages, and 7.0 is the default. No row wants 7 from
    // a value that is present, so a default returned by mistake would be noticed.
    EXPECT_EQ(ExtractRealValuedParameterFromCCF(c.ccf, "POW", "p", "shape", 7.0), c.want);
  }
}

}  // namespace
}  // namespace tarnella
