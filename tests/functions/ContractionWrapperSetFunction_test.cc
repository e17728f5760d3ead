#include "functions/ContractionWrapperSetFunction.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/ModularFunction.h"
#include "functions/combinator_test_support.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::BaseKind;
using testing::ContractionFormula;
using testing::CoverageOf;
using testing::Direct;
using testing::EvaluationCountingFunction;
using testing::ExpectMatchesFormula;
using testing::MakeBase;
using testing::MakeSet;
using testing::MaskOf;
using testing::ModularOf;
using testing::PathCut;

template <class T>
using Contraction = ContractionWrapperSetFunction<T>;

template <class T>
void CheckContractionAgainstTheClosedFormula() {
  constexpr int n = 6;
  const std::vector<int> contraction = {1, 4};
  for (const BaseKind kind : testing::kBaseKinds) {
    for (const bool check_membership : {true, false}) {
      for (const bool unnormalized : {false, true}) {
        SCOPED_TRACE(std::string(testing::InstanceName<T>()) + ", " + testing::NameOf(kind) +
                     (check_membership ? ", switch on" : ", switch off") +
                     (unnormalized ? ", unnormalised" : ", normalised"));
        const std::unique_ptr<T> reference = MakeBase<T>(kind, n);
        const Contraction<T> g(MakeBase<T>(kind, n), MakeSet(n, contraction), check_membership, unnormalized);
        const uint32_t C = MaskOf(contraction);
        ExpectMatchesFormula(g, ContractionFormula(Direct(*reference), n, C, unnormalized),
                             check_membership ? 0u : C,
                             /*seed=*/static_cast<unsigned>(kind) * 4 + unnormalized);
      }
    }
  }
}

TEST(ContractionWrapperSetFunction, MatchesTheClosedFormulaDirectlyAndThroughEveryContext) {
  CheckContractionAgainstTheClosedFormula<SetFunction>();
  CheckContractionAgainstTheClosedFormula<SubmodularFunction>();
  CheckContractionAgainstTheClosedFormula<SupermodularFunction>();
}

TEST(ContractionWrapperSetFunction, ScalesByTheGainOfTheRestOfTheGroundSet) {
  constexpr int n = 4;
  // f = modular (1, 2, 3, 4) + 0.5; C = {0, 1}: f(C) = 3.5, f(V) = 10.5, scale = 1/7.
  auto f = [] { return ModularOf(n, {1, 2, 3, 4}, 0.5); };
  const Contraction<SubmodularFunction> g(f(), MakeSet(n, {0, 1}), true, false);
  EXPECT_DOUBLE_EQ(g.Evaluate(MakeSet(n, {2})), 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(g.EvaluateGroundSet(), 1.0);
  EXPECT_EQ(g.Evaluate(FixedEmptySet(n)), 0.0);
  // Unnormalised: f(S u C) - f(C) itself.
  const Contraction<SubmodularFunction> raw(f(), MakeSet(n, {0, 1}), true, true);
  EXPECT_EQ(raw.Evaluate(MakeSet(n, {2, 3})), 7.0);
  // C = V gives f(V) - f(C) = 0 and so scale 0: every value, gain and loss is 0.
  const Contraction<SubmodularFunction> saturated(f(), FixedGroundSet(n), true, false);
  EXPECT_EQ(saturated.Evaluate(MakeSet(n, {2})), 0.0);
  EXPECT_EQ(saturated.Gain(3, MakeSet(n, {2})), 0.0);
  EXPECT_EQ(saturated.MakeShrinkingContextExternal()->CurrentValue(), 0.0);
  // An empty C, unnormalised, reproduces f(S) - f(empty).
  const Contraction<SubmodularFunction> plain(f(), FixedEmptySet(n), true, true);
  EXPECT_EQ(plain.Evaluate(MakeSet(n, {1, 3})), 6.0);
  // A non-monotone f with f(V) < f(C) gives a negative scale: f = (-1, -2, -3, -4), C = {0}: 1 / -9.
  const Contraction<SubmodularFunction> negative(ModularOf(n, {-1, -2, -3, -4}, 0), MakeSet(n, {0}), true,
                                                 false);
  EXPECT_DOUBLE_EQ(negative.Evaluate(MakeSet(n, {1})), 2.0 / 9.0);
  EXPECT_DOUBLE_EQ(negative.EvaluateGroundSet(), 1.0);
}

TEST(ContractionWrapperSetFunction, ElementsOfTheContractionSetChangeNothing) {
  constexpr int n = 5;
  const Contraction<SetFunction> g(CoverageOf(n), MakeSet(n, {0, 2}), true, false);
  const UnorderedHashSet S = MakeSet(n, {3});
  EXPECT_EQ(g.Evaluate(0), 0.0);
  EXPECT_EQ(g.EvaluateUnion(2, S), g.Evaluate(S));
  EXPECT_EQ(g.EvaluateAfterSubtraction(MakeSet(n, {0, 3}), 0), g.Evaluate(S));
  EXPECT_EQ(g.Loss(0, MakeSet(n, {0, 3})), 0.0);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {0, 2, 3})), g.Evaluate(S));
}

TEST(ContractionWrapperSetFunction, AcceptsSmallerSetsAndSubtractsAnAbsentElementAsANoOp) {
  constexpr int n = 6;
  // f = modular (1..6); C = {5}.
  const Contraction<SubmodularFunction> g(ModularOf(n, {1, 2, 3, 4, 5, 6}, 0), MakeSet(n, {5}), true, true);
  const UnorderedHashSet small = MakeSet(3, {0, 2});
  EXPECT_EQ(g.Evaluate(small), 4.0);
  // v = 4 lies outside the smaller set's own ground set but inside the function's: it is not in S,
  // so nothing is taken away (the working copy is over the function's n).
  EXPECT_EQ(g.EvaluateAfterSubtraction(small, 4), 4.0);
  EXPECT_EQ(g.EvaluateAfterSubtraction(small, MakeSet(n, {2, 4, 5})), 1.0);
  // A holds as many elements as B: B's elements are removed from the copy one by one, 4 included.
  EXPECT_EQ(g.EvaluateAfterSubtraction(MakeSet(2, {0, 1}), MakeSet(n, {4})), 3.0);
}

TEST(ContractionWrapperSetFunction, RefusesBadArgumentsWithTheirTexts) {
  constexpr int n = 5;
  const Contraction<SetFunction> g(CoverageOf(n), MakeSet(n, {1}), true, false);
  testing::ExpectWrapperRefusesBadArguments(g);
}

TEST(ContractionWrapperSetFunction, RefusesAMissingFunctionAndAMismatchedSetAndLeavesTheCallerItsFunction) {
  constexpr int n = 5;
  std::unique_ptr<SubmodularFunction> missing;
  EXPECT_THROW_SOURCE_MESSAGE(
      Contraction<SubmodularFunction>(std::move(missing), MakeSet(n, {}), true, false), std::invalid_argument,
      "ContractionWrapperSetFunction", "Invalid argument, wrapped function must be present.");
  for (const int size : {n - 1, n + 1}) {
    SCOPED_TRACE(size);
    std::unique_ptr<SubmodularFunction> f = CoverageOf(n);
    const SubmodularFunction* before = f.get();
    EXPECT_THROW_SOURCE_MESSAGE(
        Contraction<SubmodularFunction>(std::move(f), MakeSet(size, {0}), true, false), std::invalid_argument,
        "ContractionWrapperSetFunction",
        "Invalid argument, set ground set size " + std::to_string(size) +
            " must equal the wrapped function's 5.");
    ASSERT_EQ(f.get(), before);
    EXPECT_EQ(f->Evaluate(MakeSet(n, {0})), 3.0);
  }
}

TEST(ContractionWrapperSetFunction, ContextsRefuseSetsOfAnotherGroundSetSize) {
  constexpr int n = 5;
  const Contraction<SetFunction> g(CoverageOf(n), MakeSet(n, {1}), true, false);
  for (const int size : {n - 1, n + 1}) {
    SCOPED_TRACE(size);
    testing::ExpectContextsRefuseGroundSetSize(g, size);
    const UnorderedHashSet wrong(size, false);
    // A refused assignment leaves the context where it stood.
    auto context = g.MakeGrowingContextExternal(MakeSet(n, {0, 3}));
    const double value = context->CurrentValue();
    EXPECT_THROW(context->AssignContext(wrong), std::invalid_argument);
    EXPECT_EQ(context->CurrentValue(), value);
  }
}

TEST(ContractionWrapperSetFunction, ShortCutsAskNothingOfTheWrappedFunction) {
  constexpr int n = 6;
  using Counting = EvaluationCountingFunction<SubmodularFunction>;
  auto counting = std::make_unique<Counting>(CoverageOf(n));
  const Counting* f = counting.get();
  const Contraction<SubmodularFunction> g(std::move(counting), MakeSet(n, {1, 4}), true, false);
  // f(C) and f(V), once each, at construction; a copy evaluates nothing.
  EXPECT_EQ(f->Evaluations(), 2);
  const Contraction<SubmodularFunction> copy(g);
  std::unique_ptr<SetFunction> clone(g.clone());
  EXPECT_EQ(f->Evaluations(), 2);

  // Loss of an element of C calls nothing.
  f->ResetCounts();
  EXPECT_EQ(g.Loss(1, MakeSet(n, {1, 2})), 0.0);
  EXPECT_EQ(f->Evaluations(), 0);

  // With the switch on, an element of C reaches no sub-context.
  for (const bool growing : {true, false}) {
    SCOPED_TRACE(growing ? "growing" : "shrinking");
    UnorderedHashSet S = growing ? MakeSet(n, {2}) : UnorderedHashSet(n, true);
    auto grow = g.MakeGrowingContextExternal(S);
    auto shrink = g.MakeShrinkingContextExternal(S);
    const double value = growing ? grow->CurrentValue() : shrink->CurrentValue();
    f->ResetCounts();
    if (growing) {
      EXPECT_EQ(grow->DisjointGain(4, S), 0.0);
      EXPECT_TRUE(grow->AddNewElementToContext(4, S, true));
      EXPECT_EQ(grow->CurrentValue(), value);
    } else {
      EXPECT_EQ(shrink->SubsetLoss(4, S), 0.0);
      EXPECT_TRUE(shrink->RemoveExistingElementFromContext(4, S, true));
      EXPECT_EQ(shrink->CurrentValue(), value);
    }
    EXPECT_EQ(S.contains(4), growing);
    EXPECT_EQ(f->Gains(), 0);
    EXPECT_EQ(f->Updates(), 0);
    EXPECT_EQ(f->Evaluations(), 0);
    // Any other element goes to the sub-context once.
    if (growing) {
      grow->DisjointGain(3, S);
      grow->AddNewElementToContext(3, S, false);
    } else {
      shrink->SubsetLoss(3, S);
      shrink->RemoveExistingElementFromContext(3, S, false);
    }
    EXPECT_EQ(f->Gains(), 1);
    EXPECT_EQ(f->Updates(), 1);
  }
}

TEST(ContractionWrapperSetFunction, WithTheSwitchOffElementsOfTheContractionSetReachTheSubContext) {
  constexpr int n = 6;
  using Counting = EvaluationCountingFunction<SetFunction>;
  auto counting = std::make_unique<Counting>(CoverageOf(n));
  const Counting* f = counting.get();
  const Contraction<SetFunction> g(std::move(counting), MakeSet(n, {1, 4}), false, false);
  UnorderedHashSet S(n, false);
  auto context = g.MakeGrowingContextExternal(S);
  f->ResetCounts();
  context->DisjointGain(4, S);
  EXPECT_EQ(f->Gains(), 1);
}

TEST(ContractionWrapperSetFunction, AnExternalAddWithoutInsertLeavesTheCallersSetAlone) {
  constexpr int n = 5;
  const Contraction<SetFunction> g(ModularOf(n, {1, 2, 3, 4, 5}, 0), MakeSet(n, {0}), true, true);
  UnorderedHashSet S(n, false);
  auto context = g.MakeGrowingContextExternal(S);
  EXPECT_TRUE(context->AddNewElementToContext(2, S, false));
  EXPECT_FALSE(S.contains(2));
  EXPECT_EQ(context->CurrentValue(), 3.0);
  // DisjointGain reads nothing of S: any set gives the same answer.
  EXPECT_EQ(context->DisjointGain(3, S), context->DisjointGain(3, MakeSet(n, {1, 2, 3})));
  // The framework's Gain answers 0 for an element of S, and with the switch on for one of C.
  EXPECT_EQ(context->Gain(0, S), 0.0);
  S.insert(2);
  EXPECT_EQ(context->Gain(2, S), 0.0);
  EXPECT_FALSE(context->AddElementToContext(2, S, true));
}

TEST(ContractionWrapperSetFunction, DescribesItselfAndAnswersPropertiesFromTheWrappedFunction) {
  constexpr int n = 4;
  // A submodular function that says it is not: every instance takes its word (a SubmodularFunction
  // need not be submodular, a contraction with a negative scale is not).
  class Unsure : public testing::WeightedCoverageFunction {
   public:
    Unsure() : WeightedCoverageFunction({{0}, {1}, {2}, {3}}, {1, 1, 1, 1}) {}
    bool IsSubmodular() const override { return false; }
  };
  const Contraction<SubmodularFunction> submodular(std::make_unique<Unsure>(), MakeSet(n, {0}), true, false);
  EXPECT_FALSE(submodular.IsSubmodular());
  const Contraction<SetFunction> plain(std::make_unique<Unsure>(), MakeSet(n, {0}), true, false);
  EXPECT_FALSE(plain.IsSubmodular());
  EXPECT_FALSE(plain.IsSupermodular());
  EXPECT_TRUE(plain.IsMonotoneNonDecreasing());
  // g(empty) = 0, yet IsNormalized repeats f's answer.
  const Contraction<SupermodularFunction> offset(ModularOf(n, {1, 1, 1, 1}, 2), MakeSet(n, {0}), true, false);
  EXPECT_FALSE(offset.IsNormalized());
  EXPECT_TRUE(offset.IsSupermodular());
  // The negative scale of a non-monotone modular f keeps it modular.
  const Contraction<SubmodularFunction> negative(ModularOf(n, {-1, -2, -3, -4}, 0), MakeSet(n, {0}), true,
                                                 false);
  EXPECT_TRUE(negative.IsSubmodular());
  EXPECT_TRUE(negative.IsSupermodular());
  EXPECT_FALSE(negative.IsMonotoneNonDecreasing());

  auto inner = std::make_unique<Contraction<SubmodularFunction>>(ModularOf(n, {1, 2, 3, 4}, 0),
                                                                 MakeSet(n, {0}), true, false);
  const Contraction<SubmodularFunction> twice(std::move(inner), MakeSet(n, {1}), true, false);
  EXPECT_EQ(twice.Description(), "contraction wrapped contraction wrapped modular set function");
}

// Contracted by C = {0} and normalised, the cut gets the scale 1 / (cut(V) - cut(C)) = -1: by hand,
// g({1}) = 0, g({2}) = -2, g({3}) = -1, g({1, 2}) = 0 and g({1, 3}) = -1, so g({1}) + g({2}) <
// g({1, 2}) + g({}), and the gain of 2 rises from -2 to 0 once 1 is taken. A lazy greedy that trusted
// a submodular answer would take 3 after 1 (2's stale bound -2 lies below 3's fresh gain -1) where the
// full scan takes 2. Unnormalised (scale 1) it stays submodular; with C = V the scale is 0 and g is 0.
TEST(ContractionWrapperSetFunction, SaysSubmodularOnlyWhereEverySubsetAgrees) {
  testing::OptmLogCapture log(spdlog::level::off);
  constexpr int n = 4;
  struct Case {
    const char* label;
    std::vector<int> contraction;
    bool unnormalized;
    bool submodular;
    bool supermodular;
  };
  const Case cases[] = {
      {"scale -1", {0}, false, false, true},
      {"scale 1", {0}, true, true, false},
      {"scale 0", {0, 1, 2, 3}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Contraction<SubmodularFunction> g(PathCut(), MakeSet(n, c.contraction), true, c.unnormalized);
    testing::ExpectModularityAnswersHold(g, c.submodular, c.supermodular, c.submodular,
                                         MakeSet(n, {1, 2, 3}));
  }
  // The worked numbers of the first case.
  const Contraction<SetFunction> g(PathCut(), MakeSet(n, {0}), true, false);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {2})), -2.0);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {1, 2})), 0.0);
  std::vector<int> order;
  GreedyConstrainedMaximization(g, CardinalitySetConstraint(n, 2), 2, MakeSet(n, {1, 2, 3}), MakeSet(n, {}),
                                MakeSet(n, {}), 0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr);
  EXPECT_EQ(order, std::vector<int>({1, 2}));
}

TEST(ContractionWrapperSetFunction, CopiesOutliveTheirOriginal) {
  constexpr int n = 5;
  auto original =
      std::make_unique<Contraction<SubmodularFunction>>(CoverageOf(n), MakeSet(n, {1}), true, false);
  const double want = original->Evaluate(MakeSet(n, {0, 3}));
  std::unique_ptr<SubmodularFunction> clone(original->clone());
  Contraction<SubmodularFunction> copy(*original);
  Contraction<SubmodularFunction> assigned(ModularOf(n, {1, 1, 1, 1, 1}, 0), MakeSet(n, {}), true, false);
  assigned = *original;
  original.reset();
  EXPECT_EQ(clone->Evaluate(MakeSet(n, {0, 3})), want);
  EXPECT_EQ(copy.Evaluate(MakeSet(n, {0, 3})), want);
  EXPECT_EQ(assigned.Evaluate(MakeSet(n, {0, 3})), want);
  // Self-assignment keeps the wrapper whole.
  Contraction<SubmodularFunction>& same = copy;
  copy = same;
  EXPECT_EQ(copy.Evaluate(MakeSet(n, {0, 3})), want);
  // Moving out the contents hands over f and C.
  ContractionWrapperSetFunctionContents<SubmodularFunction> contents(std::move(copy));
  EXPECT_EQ(testing::Elements(contents.contraction_set), std::vector<int>({1}));
  EXPECT_EQ(contents.wrapped_function->Evaluate(MakeSet(n, {0})), 3.0);
}

TEST(ContractionWrapperSetFunction, TheGreedyContinuesARunFromItsFirstPicks) {
  testing::OptmLogCapture log(spdlog::level::off);
  constexpr int n = 12;
  constexpr int k = 6;
  const testing::WeightedCoverageFunction f = testing::RandomCoverage(n, 5, 1, 3, 17);
  const UnorderedHashSet all(n, true), none(n, false);
  std::vector<int> order;
  std::vector<float> gains;
  GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, all, none, none, 0.0, NeverStopOnGain,
                                nullptr, &order, &gains, nullptr);
  ASSERT_EQ(order.size(), static_cast<size_t>(k));
  for (const int j : {1, 2, 4}) {
    SCOPED_TRACE(j);
    const UnorderedHashSet C = MakeSet(n, std::vector<int>(order.begin(), order.begin() + j));
    const Contraction<SubmodularFunction> g(std::make_unique<testing::WeightedCoverageFunction>(f), C, true,
                                            false);
    const double scale = 1.0 / (f.EvaluateGroundSet() - f.Evaluate(C));
    std::vector<int> rest_order;
    std::vector<float> rest_gains;
    // Every element is a candidate: those of C gain nothing through the wrapper and are never picked.
    GreedyConstrainedMaximization(g, CardinalitySetConstraint(n, k - j), k - j, all, none, none, 0.0,
                                  NeverStopOnGain, nullptr, &rest_order, &rest_gains, nullptr);
    EXPECT_EQ(rest_order, std::vector<int>(order.begin() + j, order.end()));
    ASSERT_EQ(rest_gains.size(), static_cast<size_t>(k - j));
    for (int t = 0; t < k - j; ++t) EXPECT_FLOAT_EQ(rest_gains[t], static_cast<float>(gains[j + t] * scale));
  }
}

}  // namespace
}  // namespace tarnella
