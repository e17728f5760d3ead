#include "algorithms/thresholdGreedyMaximization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithms/FixedOrderGreedyConstrained.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using ::testing::ElementsAre;
using testing::MakeSet;
using testing::Modular;
using testing::OptmLogCapture;
using testing::Sorted;
using testing::WeightedCoverageFunction;

struct ThresholdOutputs {
  UnorderedHashSet result;
  std::vector<int> order;
  double value = 0.0;
  bool returned = false;
};

ThresholdOutputs RunThreshold(const SubmodularFunction& f, const DownClosedSetConstraint& constraint,
                              int budget, const Set& candidates, const Set& inclusion, const Set& base,
                              double tuning, GainPermit permit,
                              greedy_max::GreedyAncillaryResults* ancillary = nullptr) {
  ThresholdOutputs out;
  out.returned =
      ThresholdGreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base, tuning,
                                             permit, &out.result, &out.order, &out.value, ancillary);
  return out;
}

ThresholdOutputs RunOnAll(const SubmodularFunction& f, double tuning, GainPermit permit) {
  const int n = f.GroundSetSize();
  return RunThreshold(f, CardinalitySetConstraint(n, n), INT_MAX, UnorderedHashSet(n, true),
                      UnorderedHashSet(n), UnorderedHashSet(n), tuning, permit);
}

TEST(ThresholdGreedyConstrainedMaximization, LowersTheThresholdPassByPassAndStopsAsThePermitSays) {
  OptmLogCapture log(spdlog::level::info);
  // Tuning 0.5, largest gain 8 over 4 candidates: the stop value is 1. Passes at 8 (takes 0), 4
  // (nothing), 2 (takes 1 and 2) and 1 (nothing: 0.75 < 1); then tau = 0.5 is below the stop value.
  const ModularFunction<double> f = Modular({8, 3, 2, 0.75});
  struct Case {
    GainPermit permit;
    std::vector<int> order;
  };
  // StopAtZeroGain ends there. The others go on: the pass ended at 0.75, neither zero nor negative,
  // and the pass at 0.5 takes 3.
  for (const Case& c : {Case{StopAtZeroGain, {0, 1, 2}}, Case{StopAtNegativeGain, {0, 1, 2, 3}},
                        Case{NeverStopOnGain, {0, 1, 2, 3}}}) {
    SCOPED_TRACE(c.permit);
    const ThresholdOutputs out = RunOnAll(f, 0.5, c.permit);
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(out.order, c.order);
    EXPECT_EQ(Sorted(out.result), c.order);
    double sum = 0.0;
    for (const int v : c.order) sum += f.Evaluate(MakeSet(4, {v}));
    EXPECT_DOUBLE_EQ(out.value, sum);
  }
  EXPECT_THAT(log.Lines(), ElementsAre("Starting threshold greedy max.", "Starting threshold greedy max.",
                                       "Starting threshold greedy max."));
}

TEST(ThresholdGreedyConstrainedMaximization, GetsItsGainsByAFixedOrderReplay) {
  OptmLogCapture log(spdlog::level::off);
  // Concept weights 4, 3, 2, 1.5, 1, 0.5; single values 7, 6, 4.5, 3, 2.
  const WeightedCoverageFunction f({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}}, {4, 3, 2, 1.5, 1, 0.5});
  const UnorderedHashSet all(5, true), none(5);
  const CardinalitySetConstraint constraint(5, 3);
  // Tuning 0.5, stop value 7 * 0.5 / 5 = 0.7. The pass at 7 takes 0 and ends at 1's stored 6. The pass
  // at 3.5 re-stores 1 at 2 (c2) and 2 at 1.5 (c3), and ends at 3's stored 3. The pass at 1.75 takes 3
  // (c2 + c4: 3), re-stores 1 at 0 if it comes first of the two stored at 2, and takes 4 (c3 + c5: 2),
  // which fills the constraint.
  const ThresholdOutputs out = RunThreshold(f, constraint, INT_MAX, all, none, none, 0.5, StopAtNegativeGain);
  EXPECT_THAT(out.order, ElementsAre(0, 3, 4));
  EXPECT_DOUBLE_EQ(out.value, 12.0);
  std::vector<float> gains;
  double replay_value = 0.0;
  EXPECT_TRUE(FixedOrderGreedyConstrained(out.order, f, constraint, INT_MAX, all, none, none, 0.0,
                                          StopAtNegativeGain, nullptr, nullptr, &gains, &replay_value));
  EXPECT_THAT(gains, ElementsAre(7.0f, 3.0f, 2.0f));
  EXPECT_DOUBLE_EQ(replay_value, out.value);
}

TEST(ThresholdGreedyConstrainedMaximization, RefusesATuningOutsideTheOpenUnitInterval) {
  // Outside (0, 1) tau does not fall geometrically and passes would repeat without end.
  OptmLogCapture log(spdlog::level::off);
  const ModularFunction<double> f = Modular({2, 1});
  for (const double tuning : {0.0, 1.0, -0.5, 1.5, std::nan("")}) {
    SCOPED_TRACE(tuning);
    char text[64];
    std::snprintf(text, sizeof text, "Value of tuning = %g, must be > 0 and < 1.", tuning);
    EXPECT_THROW_SOURCE_MESSAGE(RunOnAll(f, tuning, StopAtZeroGain), std::invalid_argument,
                                "ThresholdGreedyConstrainedMaximization", text);
  }
}

TEST(ThresholdGreedyConstrainedMaximization, EndsTheRunsThatOnceRepeatedPassesWithoutEnd) {
  // Each of these repeated passes without end before: a permit that never stops on a gain lowers tau
  // to the best entry left, so every pass below the stop value brings it closer to an empty list, and
  // a pass after which tau cannot fall (tau <= 0) ends a run of a stopping permit.
  OptmLogCapture log(spdlog::level::off);
  struct Case {
    const char* label;
    std::vector<double> weights;
    double tuning;
    GainPermit permit;
    std::vector<int> order;
  };
  const Case cases[] = {
      // Stop value 2: passes at 8 (takes 0, ends at -1), 4 and 2; then tau = 1 is below the stop
      // value and goes down to -1, and that pass takes 1.
      {"a negative gain that never stops", {8, -1}, 0.5, NeverStopOnGain, {0, 1}},
      // Largest gain 0: tau stays 0 and the negative entry never reaches it.
      {"a zero largest gain", {0, -1}, 0.5, StopAtNegativeGain, {0}},
      // Largest gain -1, stop value -0.45: tau rises towards 0 and never falls below the stop value.
      {"a negative largest gain", {-1, -2}, 0.9, StopAtNegativeGain, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ThresholdOutputs out = RunOnAll(Modular(c.weights), c.tuning, c.permit);
    EXPECT_EQ(out.order, c.order);
  }
}

TEST(ThresholdGreedyConstrainedMaximization, StoppingPermitsGoOnLoweringTheThresholdBelowTheStopValue) {
  OptmLogCapture log(spdlog::level::off);
  struct Case {
    const char* label;
    std::vector<double> weights;
    std::vector<int> order;
  };
  const Case cases[] = {
      // Tuning 0.5, largest gain 8 over 2 candidates: stop value 2. Passes at 8 (takes 0), 4, 2 and
      // then 1, 0.5, 0.25, 0.125 below it consume nothing; the pass at 0.0625 takes 1, and the list is
      // empty.
      {"a small positive gain", {8, 0.1}, {0, 1}},
      // Stop value 8 * 0.5 / 3: after the pass at 2, tau = 1 is below it. The pass at 1 ends at 0.5
      // and consumes nothing; the pass at 0.5 takes 1 and ends at 0, so tau becomes 0 and the next
      // pass takes the zero gain of 2.
      {"a zero gain after a pass that took nothing", {8, 0.5, 0}, {0, 1, 2}},
      // The pass at 1 ends at the negative gain: StopAtNegativeGain ends the run there.
      {"a negative gain", {8, 3, -1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ThresholdOutputs out = RunOnAll(Modular(c.weights), 0.5, StopAtNegativeGain);
    EXPECT_EQ(out.order, c.order);
  }
}

TEST(ThresholdGreedyConstrainedMaximization, ANeverStoppingPermitTakesEveryCandidateBelowTheStopValue) {
  OptmLogCapture log(spdlog::level::off);
  // Tuning 0.5, largest gain 8 over 3 candidates: stop value 4/3. Passes at 8 (takes 0, ends at 0.5),
  // 4 and 2; tau = 1 and then 0.5 are below the stop value, and x = 0.5 is positive, so tau falls as
  // before. The pass at 0.5 takes 1 and ends at x: 0 sets tau to 0, -1 sets tau to -1, and the next
  // pass takes 2. The stopping permits keep their own ends.
  struct Case {
    std::vector<double> weights;
    GainPermit permit;
    std::vector<int> order;
  };
  for (const Case& c :
       {Case{{8, 0.5, 0}, NeverStopOnGain, {0, 1, 2}}, Case{{8, 0.5, -1}, NeverStopOnGain, {0, 1, 2}},
        Case{{8, 0.5, 0}, StopAtNegativeGain, {0, 1, 2}}, Case{{8, 0.5, -1}, StopAtNegativeGain, {0, 1}},
        Case{{8, 0.5, 0}, StopAtZeroGain, {0}}}) {
    SCOPED_TRACE(::testing::PrintToString(c.weights) + " permit " + std::to_string(c.permit));
    EXPECT_EQ(RunOnAll(Modular(c.weights), 0.5, c.permit).order, c.order);
  }
}

TEST(ThresholdGreedyConstrainedMaximization, TakesTheLargestLiveGainWhenAPassRunsOffTheEndOfItsList) {
  // Elements 0 and 1 both cover the one concept (8). Tuning 0.9: stop value 8 * 0.9 / 2 = 3.6. The
  // pass at 8 takes one of them and re-stores the other at 0, running off the end of the list; tau
  // becomes 0.8, below the stop value, and the largest live stored gain, 0, lowers tau to 0, so the
  // next pass takes the second element too.
  OptmLogCapture log(spdlog::level::off);
  const WeightedCoverageFunction f({{0}, {0}}, {8});
  const ThresholdOutputs out = RunOnAll(f, 0.9, StopAtNegativeGain);
  ASSERT_EQ(out.order.size(), 2u);
  EXPECT_THAT(Sorted(out.result), ElementsAre(0, 1));
  EXPECT_DOUBLE_EQ(out.value, 8.0);
}

TEST(ThresholdGreedyConstrainedMaximization, DropsInfeasibleCandidatesAndStopsWhenFull) {
  OptmLogCapture log(spdlog::level::off);
  // Blocks {0, 1} (limit 1) and {2, 3, 4} (limit 1): after 0, 1 reaches tau but is dropped.
  const ModularFunction<double> f = Modular({5, 4, 1, 3, 0.5});
  const PartitionMatroidSetConstraint<std::vector<int>> partition(std::vector<int>{0, 0, 1, 1, 1},
                                                                  std::vector<int>{1, 1});
  const ThresholdOutputs out =
      RunThreshold(f, partition, INT_MAX, UnorderedHashSet(5, true), UnorderedHashSet(5), UnorderedHashSet(5),
                   0.5, StopAtNegativeGain);
  EXPECT_THAT(out.order, ElementsAre(0, 3));
  EXPECT_DOUBLE_EQ(out.value, 8.0);
}

TEST(ThresholdGreedyConstrainedMaximization, UsesTheAncillaryGainsForItsFirstPass) {
  OptmLogCapture log(spdlog::level::off);
  const ModularFunction<double> f = Modular({1, 2, 3});
  const UnorderedHashSet all(3, true), none(3);
  greedy_max::GreedyAncillaryResults ancillary;
  ancillary.SetToRegenerateGains(3);
  RunThreshold(f, CardinalitySetConstraint(3, 1), INT_MAX, all, MakeSet(3, {0}), none, 0.5, NeverStopOnGain,
               &ancillary);
  EXPECT_THAT(ancillary.singleton_gains, ElementsAre(0.0f, 2.0f, 3.0f));
  ancillary.singleton_gains.pop_back();
  EXPECT_THROW_SOURCE_MESSAGE(RunThreshold(f, CardinalitySetConstraint(3, 1), INT_MAX, all, none, none, 0.5,
                                           NeverStopOnGain, &ancillary),
                              std::invalid_argument, "ThresholdGreedyConstrainedMaximization",
                              "mismatch between expected (3) and computed (2) number of singleton gains.");
}

TEST(ThresholdGreedyConstrainedMaximization, ChecksItsArgumentsAndReturnsEarly) {
  const ModularFunction<double> f = Modular({1, 2, 3});
  const UnorderedHashSet all(3, true), none(3);
  double value = 42.0;
  EXPECT_THROW_SOURCE_MESSAGE(ThresholdGreedyConstrainedMaximization(
                                  f, CardinalitySetConstraint(3, 1), 3, all, none, UnorderedHashSet(2), 0.5,
                                  StopAtZeroGain, nullptr, nullptr, &value),
                              std::invalid_argument, "ThresholdGreedyConstrainedMaximization",
                              "Invalid argument, ground set sizes must match.");
  spdlog::drop("optm");
  EXPECT_FALSE(ThresholdGreedyConstrainedMaximization(f, CardinalitySetConstraint(3, 1), 3, all, none, none,
                                                      0.5, StopAtZeroGain, nullptr, nullptr, &value));
  EXPECT_EQ(value, 42.0);
  // Every candidate already in inclusion ∪ base: no pass, but the solution is not empty.
  OptmLogCapture log(spdlog::level::off);
  const ThresholdOutputs out = RunThreshold(f, CardinalitySetConstraint(3, 3), 3, MakeSet(3, {0, 2}),
                                            MakeSet(3, {0}), MakeSet(3, {2}), 0.5, StopAtZeroGain);
  EXPECT_TRUE(out.returned);
  EXPECT_TRUE(out.order.empty());
  EXPECT_THAT(Sorted(out.result), ElementsAre(0));
  EXPECT_DOUBLE_EQ(out.value, 1.0);
}

}  // namespace
}  // namespace tarnella
