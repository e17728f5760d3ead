// The summary valuation report: its log lines on a capturing logger and its bound and curvature
// lines on standard output, each run in a child so that standard output is captured whole.
#include "command-line-utils/run-reports.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "command-line-utils/control_log_capture.h"
#include "sets/RangeSet.h"
#include "support/forked_child.h"
#include "support/set_helpers.h"
#include "support/test_set_functions.h"
#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

using testing::ControlLogCapture;
using testing::MakeSet;
using testing::RunInForkedChild;
using testing::WeightedCoverageFunction;

struct Report {
  std::string log;  // the logged records, one per line
  std::string out;  // standard output
};

// Runs the report in a child; its log records come back on standard error.
Report RunReport(const WeightedCoverageFunction& f, const std::vector<int>& S, const std::vector<int>& C,
                 bool logValue, bool reportBounds, bool logSets) {
  const int n = f.GroundSetSize();
  const auto outcome = RunInForkedChild([&] {
    ControlLogCapture capture;
    ReportSummaryValuation(spdlog::get("ctrl"), f, MakeSet(n, S), FixedGroundSet(n), FixedEmptySet(n),
                           MakeSet(n, C), logValue, reportBounds, logSets);
    std::fputs(capture.Text().c_str(), stderr);
    return 0;
  });
  EXPECT_EQ(outcome.status, 0) << outcome;
  return {outcome.err, outcome.out};
}

// Element 0 covers concepts {0, 1}, 1 covers {1}, 2 covers {2}, each of weight 1.
WeightedCoverageFunction Overlapping() { return WeightedCoverageFunction({{0, 1}, {1}, {2}}, {1, 1, 1}); }

TEST(ReportSummaryValuation, ValueBoundAndCurvatureLines) {
  // f({0}) = 2; the bound of one element is the largest singleton, 2, so the efficiency is 1.
  // Curvature over V: 1 - min(1/2, 0/1, 1/1) = 1; const-approx = 1 - e^-1 = 0.632121, times 2 is
  // 1.26424, and 2 / 1.26424 = 1.58198 (six significant digits).
  const Report r = RunReport(Overlapping(), {0}, {}, true, true, true);
  EXPECT_EQ(r.log,
            "Computing summary valuation.\n"
            "Summary valuation: f([|S|=1,|V|=3,{0}]) = 2.0000000000e+00\n"
            "Modular Upper Bound on solution = 2, 0 <= Approximate Efficiency = f(Sol)/UBound = 1 <= 1.0\n");
  EXPECT_EQ(r.out,
            "Function's curvature = 1, const-approx = 0.632121, const-approx*UBound = 1.26424, "
            "f(Sol)/(const-approx*UBound) = 1.58198\n");
}

TEST(ReportSummaryValuation, LinesWithAndWithoutTheContractionSet) {
  struct Case {
    std::vector<int> C;
    bool logValue, logSets;
    const char* want;
  };
  // With C = {2}: f({0} ∪ {2}) - f({2}) = 3 - 1 = 2.
  for (const Case& c :
       {Case{{}, true, false, "Summary valuation: f(Solution) = 2.0000000000e+00\n"},
        Case{{}, false, true, "Solution Set: [|S|=1,|V|=3,{0}]\n"}, Case{{}, false, false, ""},
        Case{{2},
             true,
             true,
             "Summary valuation: f([|S|=1,|V|=3,{0}]|[|S|=1,|V|=3,{2}]) = 2.0000000000e+00\n"},
        Case{{2}, true, false, "Summary valuation: f(Solution+Inclusion|Contraction) = 2.0000000000e+00\n"},
        Case{{2}, false, true, "Solution \\ Contraction Set: [|S|=1,|V|=3,{0}]\n"}}) {
    SCOPED_TRACE(c.want);
    const Report r = RunReport(Overlapping(), {0}, c.C, c.logValue, false, c.logSets);
    EXPECT_EQ(r.log, std::string("Computing summary valuation.\n") + c.want);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ReportSummaryValuation, ZeroCurvatureZeroSingletonAndZeroBound) {
  // Disjoint covers: modular, curvature 0, so no approximation figures.
  EXPECT_EQ(RunReport(WeightedCoverageFunction({{0}, {1}}, {1, 1}), {0}, {}, false, true, false).out,
            "Function's curvature = 0\n");
  // Element 1 covers nothing: f({1}) = 0 and the curvature cannot be computed.
  EXPECT_EQ(RunReport(WeightedCoverageFunction({{0}, {}}, {1}), {0}, {}, false, true, false).out,
            "Unable to compute curvature and approximation ratio since exists v with f(v) = 0.\n");
  // Every weight 0: the bound is 0.
  EXPECT_EQ(RunReport(WeightedCoverageFunction({{0}, {0}}, {0}), {0}, {}, false, true, false).out,
            "Modular upper bound on solution is zero so can't compute efficiency.\n");
}

TEST(ReportSummaryValuation, ANonFiniteValueIsAnError) {
  ControlLogCapture capture;
  const WeightedCoverageFunction f({{0}, {1}}, {std::nan(""), 1});
  try {
    ReportSummaryValuation(spdlog::get("ctrl"), f, MakeSet(2, {0}), FixedGroundSet(2), FixedEmptySet(2),
                           FixedEmptySet(2), false, true, false);
    FAIL() << "no error";
  } catch (const exception::InputAndOrParameterDataError& e) {
    EXPECT_STREQ(
        e.what(),
        "Solution has non-finite or NaN value (nan) when using current parameters and input. Exiting "
        "since results are likely invalid.");
  }
  EXPECT_EQ(capture.Text(), "Computing summary valuation.\n");
}

}  // namespace
}  // namespace tarnella
