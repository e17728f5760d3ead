/*
 * Exercises the behaviour shared by set functions through their base interface, then the
 * exhaustive submodularity check. Small functions with values that are easy to work out by hand
 * stand behind it: a coverage function whose elements overlap, a squared cardinality that breaks
 * submodularity, and a modular one. A counting wrapper owns another function and records calls,
 * which shows where work is skipped or done just once. The check evaluates the subsets of the
 * ground set, compares the values and, if given a string, writes its verdict there.
 */
#include "functions/SetFunction.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "functions/ModularFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::EvaluationCountingFunction;
using testing::MakeSet;
using testing::SquaredCardinalityFunction;
using testing::WeightedCoverageFunction;

// Elements 0..3 cover concepts {0,1}, {1,2}, {3}, {0,3,4} of weights 1, 2, 4, 8, 16.
std::unique_ptr<SubmodularFunction> OwnedCoverage() {
  // Alone the elements are worth 3, 6, 8 and 25. Overlaps make gains shrink: concept 1 is shared
  // by elements 0 and 1, so {0, 1} is worth 7 rather than 9. The ground set is worth 31.
  return std::make_unique<WeightedCoverageFunction>(
      std::vector<std::vector<int>>{{0, 1}, {1, 2}, {3}, {0, 3, 4}}, std::vector<double>{1, 2, 4, 8, 16});
}

TEST(SetFunction, DefaultGainsAndLossesComeFromEvaluations) {
  const auto owned = OwnedCoverage();
  const SetFunction& g = *owned;
  const UnorderedHashSet S = MakeSet(4, {0, 1});  // 7
  EXPECT_EQ(g.Gain(2, S), 8.0);                   // 15 - 7
  EXPECT_EQ(g.Gain(3, S), 24.0);                  // 31 - 7
  EXPECT_EQ(g.Gain(0, S), 0.0);                   // already in S
  EXPECT_EQ(g.Loss(1, S), 4.0);                   // 7 - 3
  EXPECT_EQ(g.Loss(2, S), 0.0);                   // not in S
  EXPECT_EQ(g.GainOrLoss(1, S), 4.0);             // the loss, not its negative
  EXPECT_EQ(g.GainOrLoss(2, S), 8.0);
  EXPECT_EQ(g.SetGain(MakeSet(4, {1}), S), 0.0);
  EXPECT_EQ(g.SetGain(MakeSet(4, {2, 3}), S), 24.0);
  EXPECT_EQ(g.SetLoss(S, MakeSet(4, {2})), 0.0);     // disjoint
  EXPECT_EQ(g.SetLoss(S, FixedGroundSet(4)), 7.0);   // f(S) - f(empty)
  EXPECT_EQ(g.SetLoss(S, MakeSet(9, {1, 8})), 4.0);  // B over a larger ground set still works
  EXPECT_EQ(g.EvaluateGroundSet(), 31.0);
  // The pair holds the value of the union first, then that of S alone.
  EXPECT_EQ(g.EvaluateUnionAndSecondArg(2, S), std::make_pair(15.0, 7.0));
}

TEST(SetFunction, DescriptionsAndComponentReports) {
  const auto f = OwnedCoverage();
  EXPECT_EQ(f->Description(), "weighted coverage submodular set function");
  std::ostringstream out;
  f->PrintComponentNames(out);
  EXPECT_EQ(out.str(), "weighted coverage submodular set function\n");

  // Distinct starting values show that the call writes to none of the outputs. It returns 0, and
  // null outputs are accepted as well.
  double mean = 1, max = 2, min = 3;
  Eigen::VectorXf entropies(2);
  entropies << 4, 5;
  EXPECT_EQ(f->ComponentGainEntropyAlongOrder({0, 1}, &mean, &max, &min, &entropies, nullptr), 0);
  EXPECT_EQ(mean, 1);
  EXPECT_EQ(max, 2);
  EXPECT_EQ(min, 3);
  EXPECT_EQ(entropies[1], 5);
  EXPECT_EQ(f->ComponentGainEntropyAlongOrder({}, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SetFunction, LogsItsDescriptionAtTheGivenLevel) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // Prints just level and message, which keeps time and logger name out of the compared text.
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("set-function-test", sink);
  logger->set_level(spdlog::level::info);
  const ModularFunction<double> f(std::vector<double>{1}, false);
  f.LogComponentNames(logger, spdlog::level::warn);
  f.LogComponentNames(logger, spdlog::level::debug);  // below the logger's level
  logger->flush();
  // The first newline belongs to the logged description, the second is added by spdlog after each
  // message. The debug call leaves no trace, as it lies below info.
  EXPECT_EQ(out.str(), "warning modular set function\n\n");
  // The null test comes regardless of the level, so even a call at level off throws.
  EXPECT_THROW_SOURCE_MESSAGE(f.LogComponentNames(nullptr, spdlog::level::off), std::invalid_argument,
                              "LogComponentNames", "Invalid nullptr logger object.");
}

TEST(SetFunctionContext, DefaultGainSkipsTheGainOfAMember) {
  EvaluationCountingFunction<SubmodularFunction> f(OwnedCoverage());
  UnorderedHashSet S = MakeSet(4, {1});
  auto growing = f.MakeGrowingContextExternal(S);
  // Membership is tested first, so a member gets 0 without any gain being computed. The counter
  // proves it, since the value alone would be 0 either way.
  EXPECT_EQ(growing->Gain(1, S), 0.0);
  EXPECT_EQ(f.Gains(), 0);  // no DisjointGain was asked
  EXPECT_EQ(growing->Gain(0, S), 1.0);
  EXPECT_EQ(f.Gains(), 1);
  // A member is refused, leaving both S and the value of 6 unchanged. Element 3 then brings
  // concepts 0, 3 and 4, worth 25, for a total of 31.
  EXPECT_FALSE(growing->AddElementToContext(1, S, true));
  EXPECT_EQ(growing->CurrentValue(), 6.0);
  EXPECT_TRUE(growing->AddElementToContext(3, S, true));
  EXPECT_EQ(growing->CurrentValue(), 31.0);
  EXPECT_EQ(S, MakeSet(4, {1, 3}));

  auto shrinking = f.MakeShrinkingContextExternal(S);
  // Clears the gain counted in the growing part, so the zero below speaks for the shrinking
  // context alone.
  f.ResetCounts();
  EXPECT_EQ(shrinking->Loss(0, S), 0.0);
  EXPECT_EQ(f.Gains(), 0);
  EXPECT_EQ(shrinking->Loss(3, S), 25.0);
  EXPECT_FALSE(shrinking->RemoveElementFromContext(0, S, true));
  EXPECT_TRUE(shrinking->RemoveElementFromContext(3, S, true));
  EXPECT_EQ(shrinking->CurrentValue(), 6.0);
  EXPECT_EQ(S, MakeSet(4, {1}));
}

TEST(SetFunctionContext, SelfContainedShrinkingAssignmentHasOnlyItsMembersTest) {
  const SquaredCardinalityFunction f(3);
  auto shrinking = f.MakeShrinkingContext();
  EXPECT_EQ(shrinking->CurrentValue(), 9.0);
  // Both self-contained contexts refuse a ground set of another size, but with different texts;
  // the growing one below words it as an invalid element.
  EXPECT_THROW_SOURCE_MESSAGE(shrinking->AssignContext(MakeSet(4, {})), std::invalid_argument,
                              "AssignContext", "Invalid ground set size, 4 != 3.");
  auto growing = f.MakeGrowingContext();
  EXPECT_THROW_SOURCE_MESSAGE(growing->AssignContext(MakeSet(4, {})), std::invalid_argument, "AssignContext",
                              "Invalid element, mismatched ground set size, 4 != 3.");
}

TEST(CheckSubmodularityByExhaustiveEnumeration, PassesSubmodularFunctions) {
  struct Case {
    const char* name;
    std::unique_ptr<SetFunction> f;
  };
  // The unique_ptr member makes Case move-only, so the loop has to take it by reference. A modular
  // function meets the submodular inequality with equality, so the check must not demand strict
  // inequality. With one element or none there are no two distinct elements to form a violation.
  Case cases[] = {
      {"coverage", OwnedCoverage()},
      {"modular", std::make_unique<ModularFunction<double>>(std::vector<double>{1, -2, 3, 5, 0}, 1.0, true)},
      {"empty ground set", std::make_unique<ModularFunction<float>>(std::vector<float>{}, 0.0f, true)},
      {"one element", std::make_unique<SquaredCardinalityFunction>(1)},
      // Every value NaN: no pair counts as a violation.
      {"NaN", std::make_unique<ModularFunction<double>>(std::vector<double>{1, 2}, std::nan(""), true)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text must be replaced, not appended to.
    std::string report = "old text";
    EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(*c.f, &report));
    EXPECT_EQ(report, "The function is submodular.\n");
    EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(*c.f, nullptr));
  }
}

TEST(CheckSubmodularityByExhaustiveEnumeration, ReportsTheFirstViolation) {
  // |S|^2 on two elements: {0} (index 2) and {1} (index 1) give 1 + 1 < f(V) + f(empty) = 4 + 0.
  const SquaredCardinalityFunction f(2);
  std::string report;
  EXPECT_FALSE(CheckSubmodularityByExhaustiveEnumeration(f, &report));
  // The first line gives f(A), f(B), f of the intersection and f of the union. The second holds
  // the indices of A and B, the third those of intersection and union: 2 & 1 = 0 and 2 | 1 = 3.
  EXPECT_EQ(report, "The function is not submodular. A violation is: 1 1 0 4\n2 1\n0 3\n");
  EXPECT_FALSE(CheckSubmodularityByExhaustiveEnumeration(SquaredCardinalityFunction(5), nullptr));
}

TEST(CheckSubmodularityByExhaustiveEnumeration, EvaluatesEverySubsetOnce) {
  EvaluationCountingFunction<SubmodularFunction> f(OwnedCoverage());
  EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, nullptr));
  // Four elements have 2^4 = 16 subsets, each evaluated once however many pairs it takes part in.
  EXPECT_EQ(f.Evaluations(), 16);
  EvaluationCountingFunction<SupermodularFunction> g(std::make_unique<SquaredCardinalityFunction>(3));
  EXPECT_FALSE(CheckSubmodularityByExhaustiveEnumeration(g, nullptr));
  // The count is the full 2^3 = 8 although this function fails, so finding a violation does not
  // cut the evaluations short.
  EXPECT_EQ(g.Evaluations(), 8);
}

TEST(CheckSubmodularityByExhaustiveEnumeration, RefusesGroundSetsAboveThirtyElements) {
  // 31 is the first size above the limit, and from 64 on the number of subsets no longer fits in
  // 64 bits. At 1000 the test could only finish if the size is refused before enumeration.
  for (const int n : {31, 64, 65, 1000}) {
    SCOPED_TRACE(n);
    EXPECT_THROW_SOURCE_MESSAGE(
        CheckSubmodularityByExhaustiveEnumeration(SquaredCardinalityFunction(n), nullptr),
        std::invalid_argument, "CheckSubmodularityByExhaustiveEnumeration",
        ("Too large ground set size = " + std::to_string(n) + ", must be <= 30.").c_str());
  }
}

TEST(CheckSubmodularityByExhaustiveEnumeration, PassesOnTheErrorsOfTheFunction) {
  // A function over three elements that cannot evaluate a pair.
  class Throwing : public clone_inherit<Throwing, SupermodularFunction> {
   public:
    double Evaluate(int) const override { return 0; }
    double Evaluate(const Set& S) const override {
      // Of the eight subsets of three elements, just the three pairs throw, so the failure comes
      // from within the enumeration.
      if (S.size() == 2) throw std::runtime_error("no pairs");
      return 0;
    }
    double EvaluateUnion(int, const Set&) const override { return 0; }
    double EvaluateUnion(const Set&, const Set&) const override { return 0; }
    double EvaluateAfterSubtraction(const Set&, int) const override { return 0; }
    double EvaluateAfterSubtraction(const Set&, const Set&) const override { return 0; }
    int GroundSetSize() const override { return 3; }
    bool IsMonotoneNonDecreasing() const override { return true; }
    // Claiming submodularity does not spare the function from being evaluated; the exception
    // expected below would not appear if the check relied on this answer.
    bool IsSubmodular() const override { return true; }
    bool IsNormalized() const override { return true; }
    std::string Description() const override { return "throwing"; }
    // Null is enough for the context factories, since this test needs the values of sets and uses
    // no context.
    std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override {
      return nullptr;
    }
    std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(const Set&) const override {
      return nullptr;
    }
    std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const override { return nullptr; }
    std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set&) const override {
      return nullptr;
    }
    std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const override {
      return nullptr;
    }
    std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
        const Set&) const override {
      return nullptr;
    }
    std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const override { return nullptr; }
    std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set&) const override {
      return nullptr;
    }
  };
  std::string report = "untouched";
  EXPECT_THROW(CheckSubmodularityByExhaustiveEnumeration(Throwing(), &report), std::runtime_error);
  // The report is left alone when evaluation fails, so a caller that catches the exception still
  // finds its earlier text there.
  EXPECT_EQ(report, "untouched");
}

}  // namespace
}  // namespace tarnella
