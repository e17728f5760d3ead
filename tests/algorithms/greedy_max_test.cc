/*
 * These tests run the greedy set maximiser on small coverage and modular functions and compare its
 * choices, gains, value, return flag, log lines and error texts with hand-worked or independently
 * computed answers. Most go through RunPlain, which gathers a run's outputs into an Outputs
 * record. ExpectStepwiseBest then replays such a record against full evaluations of the function.
 * Two sets matter throughout: gains are measured over inclusion plus base, while the budget, the
 * constraint and the returned set concern inclusion plus the chosen elements, without base. A run
 * that gets past the early returns looks up a logger named "optm", so tests create an
 * OptmLogCapture before the run even when they ignore its lines.
 */
#include "algorithms/greedy_max.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/ModularFunction.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"
#include "utils/UsableMemory.h"

namespace tarnella {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::HandTraceCoverage;
using testing::MakeSet;
using testing::Modular;
using testing::OptmLogCapture;
using testing::Sorted;
using testing::WeightedCoverageFunction;
using PartitionMatroid = PartitionMatroidSetConstraint<std::vector<int>>;

// What one run hands back. The result set starts default-constructed, with no ground set size
// given here, so the run itself has to give it its size and contents.
struct Outputs {
  UnorderedHashSet result;
  // Elements in the order they were chosen, without the inclusion elements; gains runs parallel to
  // it, entry by entry.
  std::vector<int> order;
  std::vector<float> gains;
  // The function's value over inclusion, base and the chosen elements, less its value on base
  // alone.
  double value = 0.0;
  // This does not simply mean that something was chosen. The tests below expect true when the
  // inclusion set already fills the budget, and false for an early return or when a negative first
  // gain stops the run.
  bool returned = false;
};

using PlainGreedy = decltype(&GreedyConstrainedMaximization);

// Takes the algorithm as a pointer, so the same call can drive both the plain and the direct form.
// Every output is requested, which keeps the run clear of the early return for a call that asks
// for the value alone.
Outputs RunGreedy(PlainGreedy greedy, const SetFunction& f, const DownClosedSetConstraint& constraint,
                  int budget, const Set& candidates, const Set& inclusion, const Set& base,
                  GainPermit permit = NeverStopOnGain,
                  greedy_max::GreedyAncillaryResults* ancillary = nullptr) {
  Outputs out;
  out.returned = greedy(f, constraint, budget, candidates, inclusion, base, 0.0, permit, &out.result,
                        &out.order, &out.gains, &out.value, ancillary);
  return out;
}

// RunGreedy bound to the plain form, the one most tests examine.
Outputs RunPlain(const SetFunction& f, const DownClosedSetConstraint& constraint, int budget,
                 const Set& candidates, const Set& inclusion, const Set& base,
                 GainPermit permit = NeverStopOnGain,
                 greedy_max::GreedyAncillaryResults* ancillary = nullptr) {
  return RunGreedy(&GreedyConstrainedMaximization, f, constraint, budget, candidates, inclusion, base, permit,
                   ancillary);
}

TEST(GreedyConstrainedMaximization, FollowsTheHandTrace) {
  // With the level off no lines are wanted, but the object still has to exist before the run,
  // because the run throws when it finds no "optm" logger.
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  // Step 1: gains 7, 6, 4.5, 3, 2 -> 0. Covered {c0, c1}: gains 2, 1.5, 3, 2 -> 3.
  // Covered {c0, c1, c2, c4}: gains 0, 1.5, 2 -> 4. Value 7 + 3 + 2.
  const Outputs out = RunPlain(f, CardinalitySetConstraint(5, 3), INT_MAX, all, none, none);
  EXPECT_TRUE(out.returned);
  EXPECT_THAT(out.order, ElementsAre(0, 3, 4));
  EXPECT_THAT(out.gains, ElementsAre(7.0f, 3.0f, 2.0f));
  EXPECT_DOUBLE_EQ(out.value, 12.0);
  EXPECT_THAT(Sorted(out.result), ElementsAre(0, 3, 4));
}

TEST(GreedyConstrainedMaximization, CountsInclusionInTheBudgetAndValuesRelativeToBase) {
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true);
  // W = {1, 2} covers c0..c3 (10.5); f(base) = f({2}) = 4.5. Remaining 0, 3, 4 gain 0, 1 (c4), 0.5 (c5):
  // take 3, then 4 (0.5 over 0). The budget 3 holds the inclusion element and two more.
  const Outputs out = RunPlain(f, CardinalitySetConstraint(5, 5), 3, all, MakeSet(5, {1}), MakeSet(5, {2}));
  EXPECT_TRUE(out.returned);
  EXPECT_THAT(out.order, ElementsAre(3, 4));
  EXPECT_THAT(out.gains, ElementsAre(1.0f, 0.5f));
  EXPECT_DOUBLE_EQ(out.value, 12.0 - 4.5);
  // Element 2 counts towards the gains through base but is not in the result; element 1 is there
  // because the inclusion set is part of what is returned.
  EXPECT_THAT(Sorted(out.result), ElementsAre(1, 3, 4));
}

// Replays a plain greedy's order and checks by full evaluations that every step took a candidate of
// largest gain among those outside W whose addition keeps I feasible, recorded that gain, and that
// the run ended only when it had to.
void ExpectStepwiseBest(const SetFunction& f, const DownClosedSetConstraint& constraint, int budget,
                        const Set& candidates, const Set& inclusion, const Set& base, GainPermit permit,
                        const Outputs& out) {
  const int n = f.GroundSetSize();
  UnorderedHashSet W = SetUnion(inclusion, base);
  UnorderedHashSet I(n);
  I.assign(inclusion);
  const auto best_feasible = [&](double* best_gain) {
    bool any = false;
    for (int v = 0; v < n; ++v) {
      // The budget is compared with I, which includes the inclusion elements but not base. With
      // budget 3 and one inclusion element, two more can be added whatever the size of base.
      if (!candidates.contains(v) || W.contains(v) || I.size() >= budget) continue;
      UnorderedHashSet grown = SetUnion(I, v);
      if (!constraint.IsFeasible(grown)) continue;
      const double gain = f.Evaluate(SetUnion(W, v)) - f.Evaluate(W);
      // The any flag lets the first feasible gain in whatever its sign, so the caller's initial
      // 0.0 cannot hide a best gain that is negative.
      if (!any || gain > *best_gain) *best_gain = gain;
      any = true;
    }
    return any;
  };
  // The loop indexes gains by the positions of order, so unequal lengths must end the check here.
  ASSERT_EQ(out.order.size(), out.gains.size());
  for (size_t step = 0; step < out.order.size(); ++step) {
    SCOPED_TRACE(step);
    const int v = out.order[step];
    double best = 0.0;
    ASSERT_TRUE(best_feasible(&best));
    ASSERT_TRUE(candidates.contains(v) && !W.contains(v) && constraint.IsFeasible(SetUnion(I, v)));
    // The test compares gains, not elements, so any of several tied candidates is accepted. Which
    // of them the run must prefer is checked separately, by the test on equal gains.
    EXPECT_NEAR(f.Evaluate(SetUnion(W, v)) - f.Evaluate(W), best, 1e-9);
    // Gains are recorded as floats, so the double computed here is narrowed before the comparison.
    EXPECT_FLOAT_EQ(out.gains[step], static_cast<float>(best));
    W.insert(v);
    I.insert(v);
  }
  double best = 0.0;
  // A leftover feasible candidate is legitimate only if the permit stops at its gain. With
  // NeverStopOnGain the run must have exhausted the feasible candidates.
  if (best_feasible(&best)) {
    EXPECT_TRUE(GainStopsRun(permit, best)) << "stopped with a feasible candidate left";
  }
  EXPECT_THAT(Sorted(out.result), ElementsAreArray(Sorted(I)));
  EXPECT_NEAR(out.value, f.Evaluate(W) - f.Evaluate(base), 1e-9);
}

TEST(GreedyConstrainedMaximization, TakesTheBestFeasibleGainAtEveryStepOnRandomTinyInstances) {
  OptmLogCapture log(spdlog::level::off);
  const int n = 8;
  // The seed fixes the whole instance, so the trace of a failure is enough to reproduce it. Seeds
  // 1 to 12 also meet each pairing of empty or non-empty inclusion and base; seed 6, for instance,
  // uses both {0} and {7}.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> concept_of(0, 5), cover_count(1, 3), coin(0, 3);
    std::uniform_real_distribution<double> weight(0.5, 5.0);
    std::vector<std::vector<int>> covers(n);
    for (auto& cover : covers) {
      for (int c = cover_count(rng); c > 0; --c) {
        const int concept_index = concept_of(rng);
        // A concept drawn twice is listed once, so an element may cover fewer concepts than the
        // count drawn for it.
        if (std::find(cover.begin(), cover.end(), concept_index) == cover.end())
          cover.push_back(concept_index);
      }
    }
    std::vector<double> weights(6);
    for (double& w : weights) w = weight(rng);
    const WeightedCoverageFunction f(covers, weights);
    // Every element is a candidate three times in four; inclusion {0} or nothing; base {7} or nothing.
    UnorderedHashSet candidates(n);
    // Candidates are drawn without regard to inclusion and base, so the run must skip those
    // already in W and must also cope with inclusion elements that are not candidates.
    for (int v = 0; v < n; ++v) {
      if (coin(rng) != 0) candidates.insert(v);
    }
    const UnorderedHashSet inclusion = seed % 2 == 0 ? MakeSet(n, {0}) : MakeSet(n, {});
    const UnorderedHashSet base = seed % 3 == 0 ? MakeSet(n, {7}) : MakeSet(n, {});
    const CardinalitySetConstraint cardinality(n, 4);
    // Blocks {0, 1}, {2, 3, 4} and {5, 6, 7} have limits 1, 2 and 1. With inclusion {0} the first
    // block is full from the start, so element 1 can never be added. A base of {7} uses up nothing
    // in the last block.
    const PartitionMatroid partition(std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2}, std::vector<int>{1, 2, 1});
    const DownClosedSetConstraint* constraints[] = {&cardinality, &partition};
    for (const DownClosedSetConstraint* constraint : constraints) {
      SCOPED_TRACE(constraint->Description());
      // Budget 3 can bind before the cardinality limit of 4; INT_MAX leaves the constraint as the
      // only limit on size.
      for (const int budget : {3, INT_MAX}) {
        SCOPED_TRACE(budget);
        const Outputs out = RunPlain(f, *constraint, budget, candidates, inclusion, base);
        ExpectStepwiseBest(f, *constraint, budget, candidates, inclusion, base, NeverStopOnGain, out);
        // The direct form makes the same choices with full evaluations.
        const Outputs direct = RunGreedy(&GreedyConstrainedMaximizationDirect, f, *constraint, budget,
                                         candidates, inclusion, base);
        // Order and gains are compared exactly, so the two forms must also break ties alike; only
        // the value is allowed rounding error.
        EXPECT_EQ(direct.order, out.order);
        EXPECT_EQ(direct.gains, out.gains);
        EXPECT_NEAR(direct.value, out.value, 1e-9);
        EXPECT_EQ(direct.returned, out.returned);
      }
    }
  }
}

TEST(GreedyConstrainedMaximization, ReachesTheBruteForceOptimumOfAModularFunctionOverAMatroid) {
  // For a modular function the greedy is optimal over a matroid; the optimum here is found by
  // enumerating all 2^8 subsets.
  OptmLogCapture log(spdlog::level::off);
  const ModularFunction<double> f = Modular({2.5, 0.25, 4.0, 3.5, 1.0, 6.0, 0.5, 5.5});
  const PartitionMatroid partition(std::vector<int>{0, 1, 0, 1, 2, 2, 2, 1}, std::vector<int>{1, 2, 2});
  const UnorderedHashSet all(8, true), none(8);
  // Starting at the lowest double lets the first feasible subset replace it, even one with a value
  // of zero or less.
  double best = -DBL_MAX;
  // Bit v of the mask stands for element v. Mask 164 is 128 + 32 + 4, the set {2, 5, 7}; it takes
  // one element from each block, is feasible, and has value 4 + 6 + 5.5 = 15.5.
  for (int mask = 0; mask < 256; ++mask) {
    UnorderedHashSet S(8);
    for (int v = 0; v < 8; ++v) {
      if (mask & (1 << v)) S.insert(v);
    }
    if (partition.IsFeasible(S)) best = std::max(best, f.Evaluate(S));
  }
  const Outputs out = RunPlain(f, partition, INT_MAX, all, none, none);
  // Blocks {0, 2} (limit 1), {1, 3, 7} (limit 2), {4, 5, 6} (limit 2): 4 + (5.5 + 3.5) + (6 + 1).
  EXPECT_DOUBLE_EQ(best, 20.0);
  EXPECT_DOUBLE_EQ(out.value, best);
  // The weights fall 6, 5.5, 4, 3.5, 1 along this order. Element 0, at 2.5, outweighs element 4
  // but is passed over because element 2 has already filled its block.
  EXPECT_THAT(out.order, ElementsAre(5, 7, 2, 3, 4));
}

TEST(GreedyConstrainedMaximization, StopsOnTheBestGainAsThePermitSays) {
  OptmLogCapture log(spdlog::level::off);
  // One permit with the choices it should allow. The functions are modular, so an element's gain
  // is its own weight at every step and the expected order follows directly from the weights.
  struct Case {
    const char* label;
    std::vector<double> weights;
    GainPermit permit;
    std::vector<int> order;
    bool returned;
  };
  const Case cases[] = {
      {"never stops", {3, 0, -1}, NeverStopOnGain, {0, 1, 2}, true},
      {"any other value never stops", {3, 0, -1}, static_cast<GainPermit>(7), {0, 1, 2}, true},
      {"a zero gain is added before a negative one stops", {3, 0, -1}, StopAtNegativeGain, {0, 1}, true},
      {"a zero gain stops", {3, 0, -1}, StopAtZeroGain, {0}, true},
      {"a negative gain does not stop at zero", {-1, -2}, StopAtZeroGain, {0, 1}, true},
      {"a negative first gain stops with nothing added", {-1, -2}, StopAtNegativeGain, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int n = static_cast<int>(c.weights.size());
    const ModularFunction<double> f = Modular(c.weights);
    // The size bound equals the ground set and the budget is INT_MAX, so nothing but the permit
    // can end a run before the candidates are used up.
    const Outputs out = RunPlain(f, CardinalitySetConstraint(n, n), INT_MAX, UnorderedHashSet(n, true),
                                 UnorderedHashSet(n), UnorderedHashSet(n), c.permit);
    EXPECT_EQ(out.order, c.order);
    EXPECT_EQ(out.returned, c.returned);
  }
}

TEST(GreedyConstrainedMaximization, TakesTheFirstOfEqualGainsInTheRemainingCandidatesOrder) {
  OptmLogCapture log(spdlog::level::off);
  // Weights 2 on multiples of 3, else 1: every step ties. The expected order replays the remaining
  // candidates' hash set, built and shrunk exactly as the run's own.
  const int n = 90;
  std::vector<double> weights(n);
  for (int v = 0; v < n; ++v) weights[v] = v % 3 == 0 ? 2.0 : 1.0;
  const ModularFunction<double> f = Modular(weights);
  const UnorderedHashSet candidates(n, true), inclusion = MakeSet(n, {3, 4}), base = MakeSet(n, {6, 7});
  // Iteration order in a hash set depends on how it was built and what was removed. This set is
  // therefore formed by the same operations as the run's, instead of the test assuming ascending
  // order.
  UnorderedHashSet remaining = SetDifference(candidates, SetUnion(inclusion, base));
  std::vector<int> expected;
  // The size bound of 42 less the two inclusion elements leaves 40 steps.
  for (int step = 0; step < 40; ++step) {
    int first = -1;
    for (const int v : remaining) {
      // The strict comparison keeps the first element met among equals; using >= would select the
      // last one instead.
      if (first < 0 || weights[v] > weights[first]) first = v;
    }
    expected.push_back(first);
    // Removing from the same set, not rebuilding it, keeps later iteration in line with the run.
    remaining.remove(first);
  }
  const Outputs out = RunPlain(f, CardinalitySetConstraint(n, 42), INT_MAX, candidates, inclusion, base);
  EXPECT_EQ(out.order, expected);
  // The 28 heavier elements are used up first, so the remaining 12 of the 40 steps take elements
  // of weight 1.
  EXPECT_EQ(std::count(out.gains.begin(), out.gains.end(), 2.0f), 28);  // 30 multiples of 3 less 3 and 6
}

TEST(GreedyConstrainedMaximization, EndsWithoutAStepWhenEveryCandidateIsAlreadyTaken) {
  const WeightedCoverageFunction f = HandTraceCoverage();
  struct Case {
    const char* label;
    UnorderedHashSet inclusion, base;
    bool returned;
  };
  // In both cases the size bound of 5 is not yet reached by the inclusion set, so the run does
  // enter its loop and learns only from the scan that nothing is left.
  const Case cases[] = {
      {"inclusion and base", MakeSet(5, {0, 1}), MakeSet(5, {2, 3, 4}), true},
      {"base only", MakeSet(5, {}), MakeSet(5, {0, 1, 2, 3, 4}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OptmLogCapture log;
    const Outputs out =
        RunPlain(f, CardinalitySetConstraint(5, 5), INT_MAX, UnorderedHashSet(5, true), c.inclusion, c.base);
    EXPECT_EQ(out.returned, c.returned);
    EXPECT_TRUE(out.order.empty());
    EXPECT_TRUE(out.gains.empty());
    EXPECT_EQ(Sorted(out.result), Sorted(c.inclusion));
    // In the first case the total is 12 and base {2, 3, 4} is worth 8, so the value is 4, the
    // weight of c0. In the second, inclusion is empty and the value is 0.
    EXPECT_DOUBLE_EQ(out.value, f.Evaluate(SetUnion(c.inclusion, c.base)) - f.Evaluate(c.base));
    // The scan finds no element: best stays n and the gain -DBL_MAX.
    EXPECT_THAT(log.Lines(),
                ElementsAre("Starting greedy max. current_function_eval_context.NumberOfElements() = 5",
                            "Top of loop: current_function_eval_context.NumberOfElements() = 5",
                            "Found element_having_max_gain = 5, max_gain = -1.7976931348623157e+308",
                            "Done since reached ground set size"));
  }
}

TEST(GreedyConstrainedMaximization, RunsNoStepWhenTheInclusionSetUsesTheBudget) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = HandTraceCoverage();
  const Outputs out = RunPlain(f, CardinalitySetConstraint(5, 5), 2, UnorderedHashSet(5, true),
                               MakeSet(5, {0, 1}), MakeSet(5, {}));
  // Two inclusion elements against a budget of 2 leave no room, so the loop is not entered and the
  // log holds only the starting line. The call still reports true and fills in the value.
  EXPECT_TRUE(out.returned);
  EXPECT_TRUE(out.order.empty());
  EXPECT_THAT(Sorted(out.result), ElementsAre(0, 1));
  EXPECT_DOUBLE_EQ(out.value, 9.0);  // c0, c1, c2
  EXPECT_THAT(log.Lines(),
              ElementsAre("Starting greedy max. current_function_eval_context.NumberOfElements() = 2"));
}

TEST(GreedyConstrainedMaximization, ReturnsEarlyWithoutTouchingOrderGainsOrValue) {
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5), inclusion = MakeSet(5, {1});
  // The sets are held by pointer, so the locals declared above have to outlive the table of cases.
  struct Case {
    const char* label;
    int budget;
    int size_limit;
    const UnorderedHashSet* candidates;
    const UnorderedHashSet* inclusion;
  };
  const Case cases[] = {
      {"budget 0", 0, 3, &all, &none},
      {"no candidates", 3, 3, &none, &inclusion},
      {"size bound 0", 3, 0, &all, &none},
  };
  // No "optm" logger at all: an early return must not look for it.
  spdlog::drop("optm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The outputs start with marker contents so that an untouched one can be told from one that
    // was cleared. The result set is the exception: even an early return replaces {4} with the
    // inclusion set, as the second case shows with {1}.
    UnorderedHashSet result = MakeSet(5, {4});
    std::vector<int> order{99};
    std::vector<float> gains{9.5f};
    double value = 42.0;
    EXPECT_FALSE(GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, c.size_limit), c.budget,
                                               *c.candidates, *c.inclusion, none, 0.0, NeverStopOnGain,
                                               &result, &order, &gains, &value));
    EXPECT_EQ(Sorted(result), Sorted(*c.inclusion));
    EXPECT_THAT(order, ElementsAre(99));
    EXPECT_THAT(gains, ElementsAre(9.5f));
    EXPECT_EQ(value, 42.0);
  }
  // Only the value asked for: nothing to do.
  double value = 42.0;
  EXPECT_FALSE(GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 3), 3, all, none, none, 0.0,
                                             NeverStopOnGain, nullptr, nullptr, nullptr, &value));
  EXPECT_EQ(value, 42.0);
  // A run that gets past the early returns needs the logger.
  std::vector<int> order;
  // This is the same instance as the value-only call above, but with order requested. That one
  // request is enough to make the run go ahead and look for the logger dropped earlier.
  try {
    GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 3), 3, all, none, none, 0.0, NeverStopOnGain,
                                  nullptr, &order, nullptr, nullptr);
    ADD_FAILURE() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(testing::IsSourceMessage(e.what(), "operator()", "Unable to find optm logger."));
  }
}

TEST(GreedyConstrainedMaximization, RefusesMismatchedSizesAndAnInfeasibleInclusionSet) {
  // Exists so that a call which wrongly passed validation would not fail for want of a logger
  // instead.
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  std::vector<int> order;
  EXPECT_THROW_SOURCE_MESSAGE(
      GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 3), 3, UnorderedHashSet(6, true), none,
                                    none, 0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr),
      std::invalid_argument, "GreedyConstrainedMaximization",
      "Invalid argument, all ground set sizes must match.");
  EXPECT_THROW_SOURCE_MESSAGE(
      GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 1), 3, all, MakeSet(5, {0, 1}), none, 0.0,
                                    NeverStopOnGain, nullptr, &order, nullptr, nullptr),
      std::invalid_argument, "GreedyConstrainedMaximization",
      "Inclusion set of size 2 must itself be feasible, but constraint feasibility returns false and extra "
      "cardinality limit is 3.");
  EXPECT_THROW_SOURCE_MESSAGE(
      GreedyConstrainedMaximizationDirect(f, CardinalitySetConstraint(5, 3), 1, all, MakeSet(5, {0, 1}), none,
                                          0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr),
      std::invalid_argument, "GreedyConstrainedMaximization",
      "Inclusion set of size 2 must itself be feasible, but constraint feasibility returns true and extra "
      "cardinality limit is 1.");
}

TEST(GreedyConstrainedMaximization, FillsTheFirstStepGainsOfFeasibleCandidatesAndReadsThemBack) {
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet none(5);
  // Block 1 (elements 3, 4) has limit 0, so its candidates are infeasible and never evaluated.
  const PartitionMatroid partition(std::vector<int>{0, 0, 0, 1, 1}, std::vector<int>{2, 0});
  greedy_max::GreedyAncillaryResults ancillary;
  ancillary.SetToRegenerateGains(5);
  // Minus one marks entries the scan leaves alone. Element 2 keeps it because it is already in W,
  // elements 3 and 4 because their block admits nothing.
  ancillary.singleton_gains = {-1, -1, -1, -1, -1};
  Outputs out = RunPlain(f, partition, INT_MAX, UnorderedHashSet(5, true), MakeSet(5, {2}), none,
                         NeverStopOnGain, &ancillary);
  // Over W = {2} (c1, c3 covered): 0 gains 4, 1 gains 6; the second step does not write.
  EXPECT_THAT(ancillary.singleton_gains, ElementsAre(4.0f, 6.0f, -1.0f, -1.0f, -1.0f));
  EXPECT_THAT(out.order, ElementsAre(1));
  // A run does not switch the mode itself. The caller has to call SetToUseComputedGains before the
  // stored gains are read back.
  EXPECT_TRUE(ancillary.regenerate);

  // Read back, the cached gains decide the first step even against the function.
  ancillary.singleton_gains = {8.0f, 6.0f, 0.0f, 0.0f, 0.0f};
  ancillary.SetToUseComputedGains(5);
  out = RunPlain(f, partition, INT_MAX, UnorderedHashSet(5, true), MakeSet(5, {2}), none, NeverStopOnGain,
                 &ancillary);
  EXPECT_THAT(out.order, ElementsAre(0));
  EXPECT_THAT(out.gains, ElementsAre(8.0f));
  EXPECT_FALSE(ancillary.regenerate);
}

TEST(GreedyConstrainedMaximization, RefusesAncillaryGainsThatDoNotCoverTheGroundSet) {
  // Indexed by element without this check, a short vector is read (or written) past its end.
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  for (const bool regenerate : {false, true}) {
    SCOPED_TRACE(regenerate);
    greedy_max::GreedyAncillaryResults ancillary;
    // The fields are set directly because the setters would get in the way: SetToRegenerateGains
    // would enlarge the vector to 5 entries and SetToUseComputedGains would throw.
    ancillary.singleton_gains.assign(2, 0.0f);
    ancillary.regenerate = regenerate;
    std::vector<int> order;
    for (PlainGreedy greedy : {&GreedyConstrainedMaximization, &GreedyConstrainedMaximizationDirect}) {
      EXPECT_THROW_SOURCE_MESSAGE(
          greedy(f, CardinalitySetConstraint(5, 3), 3, all, none, none, 0.0, NeverStopOnGain, nullptr, &order,
                 nullptr, nullptr, &ancillary),
          std::invalid_argument, "GreedyConstrainedMaximization",
          "mismatch between expected (5) and computed (2) number of singleton gains.");
    }
    // The refusal must come before anything is written, in the regenerating mode as well.
    EXPECT_THAT(ancillary.singleton_gains, ElementsAre(0.0f, 0.0f));
  }
}

TEST(GreedyConstrainedMaximization, ReservesNoMoreThanTheCandidatesCanFill) {
  // With a budget of INT_MAX and a size bound near INT_MAX, reserving min(budget, bound) entries
  // asks for gigabytes; a run can never choose more than its candidates.
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet none(5);
  std::vector<int> order;
  std::vector<float> gains;
  GreedyConstrainedMaximization(f, CardinalitySetConstraint(5, INT_MAX - 1), INT_MAX, MakeSet(5, {1, 3}),
                                none, none, 0.0, NeverStopOnGain, nullptr, &order, &gains, nullptr);
  // Element 1 gains 6 first. Element 3 then adds only c4, since c2 is already covered, and the two
  // candidates are used up.
  EXPECT_THAT(order, ElementsAre(1, 3));
  EXPECT_LE(order.capacity(), 2u);
  EXPECT_LE(gains.capacity(), 2u);
}

TEST(GreedyConstrainedMaximization, LogsItsStepsAndEveryPeriodthChoice) {
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  {
    SCOPED_TRACE("period 2, full constraint");
    // With period 2, choices at positions 0 and 2 get a "Found element ... in the order" line and
    // position 1 does not. The lines are compared whole, so any change of wording has to be made
    // here too.
    OptmLogCapture log(spdlog::level::debug, 2);
    RunPlain(f, CardinalitySetConstraint(5, 3), INT_MAX, all, none, none);
    EXPECT_THAT(log.Lines(),
                ElementsAre("Starting greedy max. current_function_eval_context.NumberOfElements() = 0",
                            "Top of loop: current_function_eval_context.NumberOfElements() = 0",
                            "Found element_having_max_gain = 0, max_gain = 7",
                            "Found element 0 in the order, element = 0, gain value = 7.",
                            "Top of loop: current_function_eval_context.NumberOfElements() = 1",
                            "Found element_having_max_gain = 3, max_gain = 3",
                            "Top of loop: current_function_eval_context.NumberOfElements() = 2",
                            "Found element_having_max_gain = 4, max_gain = 2",
                            "Found element 2 in the order, element = 4, gain value = 2."));
  }
  {
    SCOPED_TRACE("no period, stopped by a zero gain");
    OptmLogCapture log(spdlog::level::debug, 0);
    RunPlain(f, CardinalitySetConstraint(5, 5), INT_MAX, MakeSet(5, {0, 2, 4}), none, none, StopAtZeroGain);
    // 0 (7); then 4 (c3, c5: 2) over 2 (c3: 1.5); then 2 gains 0.
    EXPECT_THAT(
        log.Lines(),
        ElementsAre("Starting greedy max. current_function_eval_context.NumberOfElements() = 0",
                    "Top of loop: current_function_eval_context.NumberOfElements() = 0",
                    "Found element_having_max_gain = 0, max_gain = 7",
                    "Top of loop: current_function_eval_context.NumberOfElements() = 1",
                    "Found element_having_max_gain = 4, max_gain = 2",
                    "Top of loop: current_function_eval_context.NumberOfElements() = 2",
                    "Found element_having_max_gain = 2, max_gain = 0", "Done since found negaive gain."));
  }
  {
    SCOPED_TRACE("info level, period 1, stopped by a zero gain");
    OptmLogCapture log(spdlog::level::info, 1);
    // Element 1 is taken with gain 3, and the next best gain of 0 stops the run. At info level the
    // loop and stop messages disappear, leaving only the periodic line.
    const ModularFunction<double> m = Modular({0, 3, 0});
    RunPlain(m, CardinalitySetConstraint(3, 3), INT_MAX, UnorderedHashSet(3, true), UnorderedHashSet(3),
             UnorderedHashSet(3), StopAtZeroGain);
    EXPECT_THAT(log.Lines(), ElementsAre("Found element 0 in the order, element = 1, gain value = 3."));
  }
}

TEST(GreedyAlgorithmFunction, HoldsThePlainAndTheAcceleratedGreedy) {
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  for (const GreedyAlgorithmFunction& greedy :
       {GreedyAlgorithmFunction(&GreedyConstrainedMaximization),
        GreedyAlgorithmFunction(&AcceleratedGreedyConstrainedMaximization)}) {
    // Declared inside the loop so that the second algorithm must compute its own first-step gains
    // and cannot pass on those left by the first.
    greedy_max::GreedyAncillaryResults ancillary;
    ancillary.SetToRegenerateGains(5);
    std::vector<int> order;
    std::vector<float> gains;
    EXPECT_TRUE(greedy(f, CardinalitySetConstraint(5, 3), INT_MAX, all, none, none, 0.0, NeverStopOnGain,
                       nullptr, &order, &gains, nullptr, &ancillary));
    EXPECT_THAT(order, ElementsAre(0, 3, 4));
    EXPECT_THAT(gains, ElementsAre(7.0f, 3.0f, 2.0f));
    EXPECT_THAT(ancillary.singleton_gains, ElementsAre(7.0f, 6.0f, 4.5f, 3.0f, 2.0f));
  }
}

TEST(GreedyAncillaryResults, SizesAndChecksTheGainsVector) {
  greedy_max::GreedyAncillaryResults ancillary;
  EXPECT_FALSE(ancillary.regenerate);
  EXPECT_TRUE(ancillary.singleton_gains.empty());
  ancillary.singleton_gains = {1.5f};
  ancillary.SetToRegenerateGains(3);
  EXPECT_TRUE(ancillary.regenerate);
  // Growing the vector keeps the entry already there and fills the new ones with zero.
  EXPECT_THAT(ancillary.singleton_gains, ElementsAre(1.5f, 0.0f, 0.0f));
  EXPECT_THROW_SOURCE_MESSAGE(ancillary.SetToRegenerateGains(-1), std::invalid_argument,
                              "SetToRegenerateGains", "must have non-negative ground_set_size but got -1.");
  EXPECT_THROW_SOURCE_MESSAGE(ancillary.SetToUseComputedGains(4), std::invalid_argument,
                              "SetToUseComputedGains",
                              "mismatch between expected (4) and computed (3) number of singleton gains.");
  // A refused switch leaves the mode as it was; the matching size of 3 below then succeeds.
  EXPECT_TRUE(ancillary.regenerate);
  ancillary.SetToUseComputedGains(3);
  EXPECT_FALSE(ancillary.regenerate);
}

// The child reports through its exit status: 0 is success, and 2 to 6 each name the step that
// failed.
TEST(GreedyScanThreads, CountsTheCPUsTheProcessMayRunOnCappedByTheLimit) {
  // As under taskset -c with one CPU, in a child so that the test process keeps its mask and limit.
  const testing::ChildOutcome run = testing::RunInForkedChild([] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 2;
    const int all = CPU_COUNT(&allowed);
    // A limit of 0 means no cap, so the count must equal the number of CPUs in the affinity mask.
    GreedyThreadLimit = 0;
    if (GreedyScanThreads() != all) return 3;
    GreedyThreadLimit = 1;
    if (GreedyScanThreads() != 1) return 4;
    // The cap is lifted again before the mask is narrowed; otherwise the final count of 1 could
    // come from the limit and would prove nothing about the mask.
    GreedyThreadLimit = 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the lowest CPU in the current mask, not CPU 0 outright, which may not be one this
    // process is allowed to use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof(one), &one) != 0) return 5;
    return GreedyScanThreads() == 1 ? 0 : 6;
  });
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 0) << run;
}

// The greedy's arrays, a few for each item, that the process cannot hold are told with the step and
// the size of the ground set, not as a bare std::bad_alloc: 20 million items under an address-space
// limit 64 MB above what the child holds.
TEST(GreedyConstrainedMaximization, AFailedAllocationNamesTheStepAndTheGroundSet) {
  const testing::MemoryShortfall run =
      testing::RunOutOfMemoryInForkedChild([](const auto& limit_address_space) {
        const OptmLogCapture log;
        // At this size even a single array of four bytes an item needs 80 million bytes, more than
        // the 64 MB of headroom.
        const int n = 20000000;
        const ModularFunction<float> f(ModularFunction<float>::Vector::Ones(n), false);
        const CardinalitySetConstraint constraint(n, 3);
        const FixedGroundSet all(n);
        const FixedEmptySet none(n);
        UnorderedHashSet result(n);
        // Called only after the function, the constraint and the sets are built, so that the
        // allocation that fails belongs to the greedy run and not to its inputs.
        limit_address_space();
        GreedyConstrainedMaximization(f, constraint, 3, all, none, none, 0.0, StopAtNegativeGain, &result,
                                      nullptr, nullptr, nullptr);
      });
  // Checked first, because a skipped run has no refusal to show and would fail the assertion
  // below.
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.refused) << run.outcome;
  EXPECT_EQ(
      run.text,
      "The greedy ran out of memory, its input a ground set of 20000000 items; this process may use N (its "
      "address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
      "unlimited), or run on fewer items.");
}

}  // namespace
}  // namespace tarnella
