/*
 * Exercises a greedy maximizer that draws random samples from a shrinking pool of candidates, with
 * sample sizes set by a schedule of epsilons and sizes. The tests share a bundle of schedule
 * options and a helper that collects the outputs, and use small coverage or modular functions
 * whose gains can be worked out by hand or recomputed. They compare the result with the plain
 * accelerated greedy, repeat a run with an equal seed, and check termination when no element is
 * accepted, the log text, the order of the option checks and the early returns.
 */
#include "algorithms/stochasticAcceleratedGreedyMax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using ::testing::ElementsAre;
using testing::MakeSet;
using testing::OptmLogCapture;
using testing::Sorted;
using testing::WeightedCoverageFunction;

// Options of the schedule, in the order the call takes them.
struct Schedule {
  // The epsilons must satisfy 0 <= starting_epsilon <= ending_epsilon, or the call throws. Equal
  // values, as in these defaults, are accepted.
  double starting_epsilon = 0.0;
  // The sizes run the opposite way to the epsilons: starting_size >= ending_size >= 1, so samples
  // may shrink but not grow over the schedule.
  int starting_size = 1;
  double ending_epsilon = 0.0;
  int ending_size = 1;
  // Must be positive; 0 is rejected.
  double gamma = 1.0;
  double max_fraction = 0.5;
  // This and the next count must each be at least 1. The range checks on the epsilons, gamma and
  // the sizes do not cover them; they have messages of their own.
  int accelerated_elements = 1;
  int per_inner_iteration = 1;
};

struct StochasticOutputs {
  UnorderedHashSet result;
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
  bool returned = false;
};

// Starts from fresh outputs and requests all four. Tests that need pre-filled or null outputs, or
// the trailing ancillary results argument, call the maximizer directly.
StochasticOutputs RunStochastic(const SubmodularFunction& f, const DownClosedSetConstraint& constraint,
                                int budget, const Schedule& s, const Set& candidates, const Set& inclusion,
                                const Set& base, double tuning, GainPermit permit, int seed) {
  StochasticOutputs out;
  out.returned = StochasticAcceleratedGreedyConstrainedMaximization(
      f, constraint, budget, s.starting_epsilon, s.starting_size, s.ending_epsilon, s.ending_size, s.gamma,
      s.max_fraction, s.accelerated_elements, s.per_inner_iteration, candidates, inclusion, base, tuning,
      permit, seed, &out.result, &out.order, &out.gains, &out.value);
  return out;
}

// n elements each covering 2 to 5 of n/2 shared concepts and one of its own, all of random weights.
WeightedCoverageFunction RandomCoverageValue(int n, unsigned seed) {
  return testing::RandomCoverage(n, n / 2, 2, 5, seed);
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization, WithZeroEpsilonsIsOneLazySelectionOverThePool) {
  // Both sizes are N0 + 1, so every sample is the whole pool and one whole-pool iteration of limit N
  // makes the accelerated greedy's choices.
  OptmLogCapture log(spdlog::level::off);
  const int n = 120;
  const WeightedCoverageFunction f = RandomCoverageValue(n, 7);
  const CardinalitySetConstraint constraint(n, 15);
  // Elements 3 and 8 are candidates too, so both algorithms must treat a candidate that is already
  // in the inclusion or base set in the same way for the orders to agree.
  const UnorderedHashSet candidates(n, true), inclusion = MakeSet(n, {3}), base = MakeSet(n, {8});
  const StochasticOutputs out = RunStochastic(f, constraint, INT_MAX, Schedule{}, candidates, inclusion, base,
                                              0.0, NeverStopOnGain, 99);
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
  // This call takes no seed. The orders and gains can match exactly only because a sample that is
  // the whole pool leaves nothing to chance, whatever seed the stochastic run gets.
  AcceleratedGreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, inclusion, base, 0.0,
                                           NeverStopOnGain, nullptr, &order, &gains, &value);
  EXPECT_TRUE(out.returned);
  EXPECT_EQ(out.order, order);
  EXPECT_EQ(out.gains, gains);
  EXPECT_DOUBLE_EQ(out.value, value);
  EXPECT_EQ(out.result.size(), 15);
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization, RepeatsItsSamplesForAnEqualSeed) {
  OptmLogCapture log(spdlog::level::off);
  const int n = 300;
  const WeightedCoverageFunction f = RandomCoverageValue(n, 11);
  const CardinalitySetConstraint constraint(n, 20);
  const UnorderedHashSet candidates(n, true), none(n);
  // The epsilons rise from 0.05 to 0.5 while the sizes fall from 8 to 2, which meets both ordering
  // rules. Unlike the default schedule, this one makes the choices depend on the seed.
  Schedule sampled;
  sampled.starting_epsilon = 0.05;
  sampled.starting_size = 8;
  sampled.ending_epsilon = 0.5;
  sampled.ending_size = 2;
  sampled.gamma = 2.0;
  sampled.max_fraction = 1.0;
  sampled.per_inner_iteration = 2;
  const StochasticOutputs first =
      RunStochastic(f, constraint, INT_MAX, sampled, candidates, none, none, 1.5, StopAtNegativeGain, 5);
  const StochasticOutputs second =
      RunStochastic(f, constraint, INT_MAX, sampled, candidates, none, none, 1.5, StopAtNegativeGain, 5);
  // Reaching the limit of 20 shows that the stop rule did not end the run early, so the
  // comparisons below cover a full selection.
  EXPECT_EQ(first.order.size(), 20u);
  EXPECT_EQ(second.order, first.order);
  EXPECT_EQ(second.gains, first.gains);
  EXPECT_EQ(second.value, first.value);
  // Sorted because the iteration order of a hash set is not part of what is being compared.
  EXPECT_EQ(Sorted(second.result), Sorted(first.result));
  // Every recorded gain is the element's gain at its turn.
  UnorderedHashSet W(n);
  // Summed in double from fresh gains, not from the recorded floats, whose rounding could exceed
  // the 1e-9 tolerance below.
  double total = 0.0;
  for (size_t i = 0; i < first.order.size(); ++i) {
    EXPECT_FLOAT_EQ(first.gains[i], static_cast<float>(f.Gain(first.order[i], W)));
    total += f.Gain(first.order[i], W);
    // Insert only after both gain calls: a gain is measured against the elements chosen before
    // this one. W can start empty because the inclusion and base sets are empty in this test.
    W.insert(first.order[i]);
  }
  EXPECT_NEAR(first.value, total, 1e-9);
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization,
     EndsWhenStoppedElementsCarryTheScheduleBeyondItsEnd) {
  // Every gain is negative, so StopAtNegativeGain stops each iteration's best element: t grows past
  // k = 2 while nothing is added. Sizes run from 3 down to 1 (both epsilons >= 1); past t = k the
  // unclamped schedule gives a sample size of 0, which never empties the pool.
  OptmLogCapture log(spdlog::level::off);
  const int n = 20;
  std::vector<double> weights(n);
  // Weights run from -1 for element 0 to -20 for element 19, so no candidate can pass the stop
  // rule, whichever ones are sampled.
  for (int v = 0; v < n; ++v) weights[v] = -1.0 - v;
  const ModularFunction<double> f(weights, /*skip_normalization=*/true);
  Schedule s;
  s.starting_epsilon = 1.0;
  s.starting_size = 3;
  s.ending_epsilon = 2.0;
  s.ending_size = 1;
  s.max_fraction = 1.0;
  // Both outputs start with contents so that their treatment can be told apart: the stale 99 must
  // be cleared from the order, while the result must keep its 4.
  UnorderedHashSet result = MakeSet(n, {4});
  std::vector<int> order{99};
  // Returns false because nothing was chosen. The null gains and value pointers show that those
  // outputs are optional.
  EXPECT_FALSE(StochasticAcceleratedGreedyConstrainedMaximization(
      f, CardinalitySetConstraint(n, 2), 2, s.starting_epsilon, s.starting_size, s.ending_epsilon,
      s.ending_size, s.gamma, s.max_fraction, s.accelerated_elements, s.per_inner_iteration,
      UnorderedHashSet(n, true), UnorderedHashSet(n), UnorderedHashSet(n), 0.0, StopAtNegativeGain, 1,
      &result, &order, nullptr, nullptr));
  EXPECT_TRUE(order.empty());
  EXPECT_THAT(Sorted(result), ElementsAre(4));  // nothing chosen: result left as it was
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization, LogsEveryPeriodthElementWithPoolAndSampleSizes) {
  OptmLogCapture log(spdlog::level::info, 1);
  // Concept weights 4, 3, 2, 1.5, 1, 0.5; single values 7, 6, 4.5, 3, 2.
  const WeightedCoverageFunction f({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}}, {4, 3, 2, 1.5, 1, 0.5});
  const StochasticOutputs out =
      RunStochastic(f, CardinalitySetConstraint(5, 3), INT_MAX, Schedule{}, UnorderedHashSet(5, true),
                    UnorderedHashSet(5), UnorderedHashSet(5), 0.0, NeverStopOnGain, 1);
  // After 0 covers c0 and c1, the gains of 1, 2, 3 and 4 are 2, 1.5, 3 and 2, so 3 is next. With
  // c2 and c4 also covered they are 0 for 1, 1.5 for 2 and 2 for 4, so 4 follows. No step has a
  // tie for the best, which keeps the expected lines independent of tie-breaking.
  EXPECT_THAT(out.order, ElementsAre(0, 3, 4));
  // The remaining count still includes the element just found, 5 of 5 on the first element line,
  // whereas the heap and sample sizes are one lower.
  EXPECT_THAT(
      log.Lines(),
      ElementsAre("Computing 5 singleton values.", "Done computing 5 singleton values.",
                  "Found element #0, el = 0, gain = 7, heap sz = 4, rand subset sz = 4, remain el sz = 5.",
                  "Found element #1, el = 3, gain = 3, heap sz = 3, rand subset sz = 3, remain el sz = 4.",
                  "Found element #2, el = 4, gain = 2, heap sz = 2, rand subset sz = 2, remain el sz = 3.",
                  "Finished running stochastic accelerated greedy, found 3 elements.",
                  "Returning from stochastic accelerated greedy."));
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization, ChecksItsOptionsInOrder) {
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f({{0}, {1}, {0, 1}}, {1, 2});
  const UnorderedHashSet all(3, true), none(3);
  struct Case {
    const char* label;
    Schedule s;
    int ground_set_size;
    std::string text;
  };
  // Builds a default schedule with one change applied, so a case shows just the options it breaks.
  const auto with = [](auto change) {
    Schedule s;
    change(s);
    return s;
  };
  // Some rows break two rules at once to fix which message wins. The first has a bad epsilon and a
  // bad gamma and must report the epsilon. A starting size of 0 is also below the ending size of
  // 1, yet the minimum of 1 must be reported, not the ordering. In the ground set row the
  // candidates are the third size listed, hence 3,3,4,3,3.
  const Case cases[] = {
      {"starting epsilon before gamma", with([](Schedule& s) { s.starting_epsilon = -1, s.gamma = 0; }), 3,
       "Value of starting_epsilon = -1, must be >= 0."},
      {"epsilons out of order", with([](Schedule& s) { s.starting_epsilon = 0.5, s.ending_epsilon = 0.25; }),
       3, "Value of starting_epsilon = 0.5, must be <= ending_epsilon = 0.25."},
      {"gamma", with([](Schedule& s) { s.gamma = 0; }), 3, "Value of epsilon_gamma = 0, must be positive."},
      {"starting size", with([](Schedule& s) { s.starting_size = 0; }), 3,
       "Value of starting_size_of_random_subset = 0, must be >= 1."},
      {"ending size", with([](Schedule& s) { s.ending_size = 0; }), 3,
       "Value of ending_size_of_random_subset = 0, must be >= 1."},
      {"sizes out of order", with([](Schedule& s) { s.ending_size = 4; }), 3,
       "Value of starting_size_of_random_subset = 1 must be >= ending_size_of_random_subset = 4."},
      {"ground sets", Schedule{}, 4, "All arguments must have same ground set size, got sizes 3,3,4,3,3."},
      {"per inner iteration", with([](Schedule& s) { s.per_inner_iteration = 0; }), 3,
       "Must choose at least one element per inner iteration, asked for 0."},
      {"accelerated elements", with([](Schedule& s) { s.accelerated_elements = 0; }), 3,
       "number of elements for accelerated greedy = 0 must be >= 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(
        RunStochastic(f, CardinalitySetConstraint(3, 2), 2, c.s, UnorderedHashSet(c.ground_set_size, true),
                      none, none, 0.0, NeverStopOnGain, 1),
        std::invalid_argument, "StochasticAcceleratedGreedyConstrainedMaximization", c.text);
  }
  // Prepares room for two singleton gains where three are expected, so the call must refuse the
  // mismatch. The literals after the budget of 2 spell out the default schedule, leaving the
  // ancillary results as the only thing wrong.
  greedy_max::GreedyAncillaryResults short_gains;
  short_gains.SetToRegenerateGains(2);
  std::vector<int> order;
  EXPECT_THROW_SOURCE_MESSAGE(
      StochasticAcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(3, 2), 2, 0, 1, 0, 1, 1,
                                                         0.5, 1, 1, all, none, none, 0.0, NeverStopOnGain, 1,
                                                         nullptr, &order, nullptr, nullptr, &short_gains),
      std::invalid_argument, "StochasticAcceleratedGreedyConstrainedMaximization",
      "mismatch between expected (3) and computed (2) number of singleton gains.");
}

TEST(StochasticAcceleratedGreedyConstrainedMaximization, ReturnsEarlyOnNoRoomOrNoCandidates) {
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f({{0}, {1}, {0, 1}}, {1, 2});
  const UnorderedHashSet none(3), inclusion = MakeSet(3, {1});
  // k = 0: nothing is written, not even the result.
  StochasticOutputs out;
  // A recognizable value, so that an untouched result can be told from one that was emptied or
  // overwritten.
  out.result = MakeSet(3, {2});
  out.returned = StochasticAcceleratedGreedyConstrainedMaximization(
      f, CardinalitySetConstraint(3, 0), 2, 0, 1, 0, 1, 1, 0.5, 1, 1, UnorderedHashSet(3, true), none, none,
      0.0, NeverStopOnGain, 1, &out.result, &out.order, nullptr, nullptr);
  EXPECT_FALSE(out.returned);
  EXPECT_THAT(Sorted(out.result), ElementsAre(2));
  // No candidates: the result is the inclusion set.
  out.returned = StochasticAcceleratedGreedyConstrainedMaximization(
      f, CardinalitySetConstraint(3, 2), 2, 0, 1, 0, 1, 1, 0.5, 1, 1, none, inclusion, none, 0.0,
      NeverStopOnGain, 1, &out.result, &out.order, nullptr, nullptr);
  // The result still held {2} from the first call, so finding {1} below proves that this path
  // writes it. That differs from the run where every element is stopped, which leaves the result
  // alone; both return false, so the return value does not tell a caller whether the result was
  // written.
  EXPECT_FALSE(out.returned);
  EXPECT_THAT(Sorted(out.result), ElementsAre(1));
}

}  // namespace
}  // namespace tarnella
