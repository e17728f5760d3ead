/*
 * Exercises a lazy greedy maximizer that keeps candidates in a heap under their last known gain
 * and asks again for the gain of the top one. This rests on submodularity: a gain cannot rise as
 * the set grows, so a top whose fresh gain still leads can be taken without asking the rest. One
 * test compares the choices with those of a plain full scan. The others trace small functions by
 * hand to pin down the order, gains, log lines, evaluation counts, threshold, stopping rules,
 * supplied first gains and refused arguments.
 */
#include "algorithms/acceleratedGreedyMax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "algorithms/plain_greedy_internal.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using ::testing::ElementsAre;
using testing::EvaluationCountingFunction;
using testing::HandTraceCoverage;
using testing::MakeSet;
using testing::OptmLogCapture;
using testing::Sorted;
using testing::WeightedCoverageFunction;

// n elements each covering 3 to 6 of 2n/3 shared concepts and one concept of its own, all of random
// weights: the private concept keeps the gains of any two elements apart.
std::unique_ptr<WeightedCoverageFunction> RandomCoverage(int n, unsigned seed) {
  // With gains kept apart, two algorithms can be compared by their exact order without depending
  // on how each breaks ties. The testing:: prefix reaches the shared helper instead of this
  // function of the same name.
  return std::make_unique<WeightedCoverageFunction>(testing::RandomCoverage(n, 2 * n / 3, 3, 6, seed));
}

TEST(AcceleratedGreedyConstrainedMaximization, ChoosesWhatThePlainGreedyChoosesWithFewerEvaluations) {
  OptmLogCapture log(spdlog::level::off);
  const int n = 90;
  EvaluationCountingFunction<SubmodularFunction> f(RandomCoverage(n, 2024));
  const CardinalitySetConstraint cardinality(n, 12);
  std::vector<int> block_of(n);
  for (int v = 0; v < n; ++v) block_of[v] = v % 4;
  // The limits add up to 10, below the cardinality limit of 12, so this constraint makes
  // candidates infeasible block by block as the run goes on. Included element 6 lies in block 2 (6
  // % 4) and uses one of its 4 places.
  const PartitionMatroidSetConstraint<std::vector<int>> partition(block_of, std::vector<int>{3, 1, 4, 2});
  const UnorderedHashSet candidates(n, true), inclusion = MakeSet(n, {6}), base = MakeSet(n, {11, 40});
  const DownClosedSetConstraint* constraints[] = {&cardinality, &partition};
  for (const DownClosedSetConstraint* constraint : constraints) {
    SCOPED_TRACE(constraint->Description());
    UnorderedHashSet plain_result, lazy_result;
    std::vector<int> plain_order, lazy_order;
    std::vector<float> plain_gains, lazy_gains;
    double plain_value = 0, lazy_value = 0;
    // Both runs share f and its counters, so the counts are reset before each run and read before
    // the next reset.
    f.ResetCounts();
    // The plain greedy's full scan, which asks every remaining candidate at every step.
    plain_greedy::ScanSettings full_scan;
    // Keeps the reference independent of the lazy technique under test, and makes its count the
    // full cost of scanning.
    full_scan.lazy = false;
    full_scan.threads = 1;
    plain_greedy::GreedyConstrainedMaximization(full_scan, f, *constraint, INT_MAX, candidates, inclusion,
                                                base, NeverStopOnGain, &plain_result, &plain_order,
                                                &plain_gains, &plain_value, nullptr);
    const long long plain_gain_count = f.Gains();
    f.ResetCounts();
    // Tuning 0 makes the smallest worthwhile gain -FLT_MAX: nothing is dropped for its gain.
    EXPECT_TRUE(AcceleratedGreedyConstrainedMaximization(f, *constraint, INT_MAX, candidates, inclusion, base,
                                                         0.0, NeverStopOnGain, &lazy_result, &lazy_order,
                                                         &lazy_gains, &lazy_value));
    const long long lazy_gain_count = f.Gains();
    EXPECT_EQ(lazy_order, plain_order);
    // Vector equality compares the floats exactly, while EXPECT_DOUBLE_EQ below leaves the total a
    // tolerance of a few units in the last place.
    EXPECT_EQ(lazy_gains, plain_gains);
    EXPECT_DOUBLE_EQ(lazy_value, plain_value);
    EXPECT_EQ(Sorted(lazy_result), Sorted(plain_result));
    // The heap needs one first gain for each of the 87 candidates outside inclusion and base, then
    // re-asks the tops; the scan pays for all remaining candidates again at each step.
    EXPECT_LT(lazy_gain_count, plain_gain_count / 2);
  }
}

TEST(AcceleratedGreedyConstrainedMaximization, KeepsOnlyCandidatesAtOrAboveTheSmallestWorthwhileGain) {
  // Element 5 covers every concept and sits in the base, so every first-step gain is 0, while the
  // losses at the candidates' union are 0, 0, 0, 1 (c4 by 3 alone) and 0.5 (c5 by 4 alone): with k = 1
  // and tuning 10 the threshold is 1 and every candidate is dropped.
  OptmLogCapture log(spdlog::level::info);
  const WeightedCoverageFunction f({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {0, 1, 2, 3, 4, 5}},
                                   {4, 3, 2, 1.5, 1, 0.5});
  const UnorderedHashSet candidates = MakeSet(6, {0, 1, 2, 3, 4});
  // The outputs start with stale contents, so the checks below show that they are overwritten even
  // when nothing is chosen.
  UnorderedHashSet result = MakeSet(6, {2});
  std::vector<int> order{99};
  std::vector<float> gains{9.5f};
  double value = 42.0;
  EXPECT_TRUE(AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(6, 1), INT_MAX, candidates,
                                                       MakeSet(6, {}), MakeSet(6, {5}), 10.0, NeverStopOnGain,
                                                       &result, &order, &gains, &value));
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(gains.empty());
  EXPECT_TRUE(Sorted(result).empty());
  // The base alone is worth 12, the sum of all weights, yet the value is 0: with nothing chosen,
  // the base's own worth is not reported.
  EXPECT_DOUBLE_EQ(value, 0.0);
  // The threshold drops candidates after their gains are known, so 5 singletons are still reported
  // next to 0 elements found.
  EXPECT_THAT(log.Lines(), ElementsAre("Computing 5 singleton values.", "Done computing 5 singleton values.",
                                       "Finished running accelerated greedy, found 0 elements."));
}

TEST(AcceleratedGreedyConstrainedMaximization, LogsEveryPeriodthElementTakenWithTheHeapSize) {
  // Step 1 takes 0 (7). Step 2 re-keys 1 (6 -> 2) and 2 (4.5 -> 1.5), then takes 3 at its stored 3.
  // Step 3 takes 4 (2); the heap keeps 1 and 2.
  OptmLogCapture log(spdlog::level::debug, 1);
  const WeightedCoverageFunction f = HandTraceCoverage();
  std::vector<int> order;
  std::vector<float> gains;
  AcceleratedGreedyConstrainedMaximization(
      f, CardinalitySetConstraint(5, 3), INT_MAX, UnorderedHashSet(5, true), UnorderedHashSet(5),
      UnorderedHashSet(5), 0.0, NeverStopOnGain, nullptr, &order, &gains, nullptr);
  // After step 2, elements 1 and 4 are both stored at 2. Once 3 is in, c0 and c2 are covered and 1
  // adds nothing, while 4 still adds 2, so 4 comes next whichever of the two is asked first.
  EXPECT_THAT(order, ElementsAre(0, 3, 4));
  EXPECT_THAT(gains, ElementsAre(7.0f, 3.0f, 2.0f));
  EXPECT_THAT(log.Lines(),
              ElementsAre("Computing 5 singleton values.", "Done computing 5 singleton values.",
                          "Found element 0 in the order, element = 0, gain value = 7, heap size = 4.",
                          "Found element 1 in the order, element = 3, gain value = 3, heap size = 3.",
                          "Found element 2 in the order, element = 4, gain value = 2, heap size = 2.",
                          "Finished running accelerated greedy, found 3 elements."));
}

TEST(AcceleratedGreedyConstrainedMaximization, StopsOnTheGainAsThePermitSaysAndCountsTheStoppedElement) {
  struct Case {
    const char* label;
    std::vector<double> weights;
    // Decides on the fresh gain whether the run ends before adding the element: StopAtZeroGain
    // ends it at 0, StopAtNegativeGain adds a 0 but ends below it, and NeverStopOnGain adds even
    // -1.
    GainPermit permit;
    std::vector<int> order;
    // Says 2 in all four cases, also where the order holds one element: the element whose gain
    // ended the run is counted as found. Do not read this number as the size of the solution.
    const char* final_line;
  };
  const Case cases[] = {
      {"a zero gain stops",
       {3, 0},
       StopAtZeroGain,
       {0},
       "Finished running accelerated greedy, found 2 elements."},
      {"a zero gain is added",
       {3, 0},
       StopAtNegativeGain,
       {0, 1},
       "Finished running accelerated greedy, found 2 elements."},
      {"a negative gain stops",
       {3, -1},
       StopAtNegativeGain,
       {0},
       "Finished running accelerated greedy, found 2 elements."},
      {"negative gains are added",
       {3, -1},
       NeverStopOnGain,
       {0, 1},
       "Finished running accelerated greedy, found 2 elements."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OptmLogCapture log(spdlog::level::info);
    const ModularFunction<double> f(c.weights, /*skip_normalization=*/true);
    std::vector<int> order;
    // The function is modular, so the second gain is simply the second weight whatever was taken
    // first. The tuning of 0.0 keeps even the candidate at -1 in the heap, which leaves the
    // decision to the permit.
    AcceleratedGreedyConstrainedMaximization(
        f, CardinalitySetConstraint(2, 2), INT_MAX, UnorderedHashSet(2, true), UnorderedHashSet(2),
        UnorderedHashSet(2), 0.0, c.permit, nullptr, &order, nullptr, nullptr);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(log.Lines().back(), c.final_line);
  }
}

TEST(AcceleratedGreedyConstrainedMaximization, DropsAnInfeasibleTopForGood) {
  OptmLogCapture log(spdlog::level::off);
  // Blocks {1, 2} (limit 1) and {0, 3, 4} (limit 2); inclusion {2} (c1, c3) fills block 0.
  const WeightedCoverageFunction f = HandTraceCoverage();
  // The constraint is down-closed: a candidate that does not fit the current set cannot fit a
  // larger one, which is why an infeasible top may be discarded instead of put back.
  const PartitionMatroidSetConstraint<std::vector<int>> partition(std::vector<int>{1, 0, 0, 1, 1},
                                                                  std::vector<int>{1, 2});
  // The counter owns a copy of the function, so f itself is not counted.
  EvaluationCountingFunction<SubmodularFunction> counted(std::make_unique<WeightedCoverageFunction>(f));
  std::vector<int> order;
  std::vector<float> gains;
  AcceleratedGreedyConstrainedMaximization(counted, partition, INT_MAX, UnorderedHashSet(5, true),
                                           MakeSet(5, {2}), UnorderedHashSet(5), 0.0, NeverStopOnGain,
                                           nullptr, &order, &gains, nullptr);
  // Singletons over {2}: 0 -> 4, 1 -> 6, 3 -> 3, 4 -> 0.5. 1 tops the heap, is infeasible and dropped;
  // 0 (4) is taken, then 3 (c2 + c4: 3) fills block 1.
  EXPECT_THAT(order, ElementsAre(0, 3));
  EXPECT_THAT(gains, ElementsAre(4.0f, 3.0f));
  // 4 singletons, then 1, 0 and 3 once each: 1 is never evaluated again.
  EXPECT_EQ(counted.Gains(), 4 + 3);
}

TEST(AcceleratedGreedyConstrainedMaximization, FillsAndReadsTheSingletonGainsAndRefusesAShortVector) {
  OptmLogCapture log(spdlog::level::debug);
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  greedy_max::GreedyAncillaryResults ancillary;
  ancillary.SetToRegenerateGains(5);
  // Coverage gains are never negative, so a -1 left after the run marks an entry that was not
  // written. Element 0 is in the inclusion set and keeps its -1; the others get their gains over
  // {0}.
  ancillary.singleton_gains = {-1, -1, -1, -1, -1};
  std::vector<int> order;
  // Every scanned candidate outside inclusion ∪ base gets its gain, feasible or not.
  AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 2), INT_MAX, all, MakeSet(5, {0}),
                                           none, 0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr,
                                           &ancillary);
  EXPECT_THAT(ancillary.singleton_gains, ElementsAre(-1.0f, 2.0f, 1.5f, 3.0f, 2.0f));
  EXPECT_THAT(log.Lines(), ::testing::Contains("Computing ancillary singleton gains."));

  // These gains are wrong on purpose, to show that they are read and not recomputed. Element 0
  // would really gain 7, but stored at 0 it stays below the fresh 2 of element 4 and is not
  // chosen. Supplied gains must therefore be upper bounds of the true ones for the greedy choice
  // to hold.
  ancillary.singleton_gains = {0.0f, 0.0f, 0.0f, 0.0f, 9.0f};
  ancillary.SetToUseComputedGains(5);
  std::vector<float> gains;
  AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 1), INT_MAX, all, none, none, 0.0,
                                           NeverStopOnGain, nullptr, &order, &gains, nullptr, &ancillary);
  // 4 tops the heap at 9; its fresh gain 2 re-keys it below nothing else that is higher: taken at 2.
  EXPECT_THAT(order, ElementsAre(4));
  EXPECT_THAT(gains, ElementsAre(2.0f));
  EXPECT_THAT(log.Lines(), ::testing::Contains("Using pre-computed ancillary singleton gains."));

  // A vector shorter than the ground set would be indexed past its end.
  ancillary.singleton_gains.resize(3);
  EXPECT_THROW_SOURCE_MESSAGE(AcceleratedGreedyConstrainedMaximization(
                                  f, CardinalitySetConstraint(5, 1), INT_MAX, all, none, none, 0.0,
                                  NeverStopOnGain, nullptr, &order, &gains, nullptr, &ancillary),
                              std::invalid_argument, "AcceleratedGreedyConstrainedMaximization",
                              "mismatch between expected (5) and computed (3) number of singleton gains.");
}

TEST(AcceleratedGreedyConstrainedMaximization, ChecksItsArgumentsAndReturnsEarly) {
  const WeightedCoverageFunction f = HandTraceCoverage();
  const UnorderedHashSet all(5, true), none(5);
  // A marker value: finding 42 again later shows that a call left the output alone.
  double value = 42.0;
  EXPECT_THROW_SOURCE_MESSAGE(AcceleratedGreedyConstrainedMaximization(
                                  f, CardinalitySetConstraint(5, 1), 3, UnorderedHashSet(6), none, none, 0.0,
                                  NeverStopOnGain, nullptr, nullptr, nullptr, &value),
                              std::invalid_argument, "AcceleratedGreedyConstrainedMaximization",
                              "All arguments must have same ground set size, got sizes 5,5,6,5,5.");
  // The set of two fits the extra limit of 3 but not the constraint's limit of 1, so it is the
  // constraint that refuses it; the message gives both.
  EXPECT_THROW_SOURCE_MESSAGE(
      AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 1), 3, all, MakeSet(5, {1, 2}),
                                               none, 0.0, NeverStopOnGain, nullptr, nullptr, nullptr, &value),
      std::invalid_argument, "AcceleratedGreedyConstrainedMaximization",
      "Inclusion set of size 2 must itself be feasible, but constraint feasibility returns false and extra "
      "cardinality limit is 3.");
  // Removes the logger from spdlog's global registry, so the calls below run without one
  // registered under this name. The first also asks for no set, order or gains, and must return
  // false without touching the value.
  spdlog::drop("optm");
  EXPECT_FALSE(AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 1), 3, all, none, none,
                                                        0.0, NeverStopOnGain, nullptr, nullptr, nullptr,
                                                        &value));
  EXPECT_EQ(value, 42.0);
  UnorderedHashSet result = MakeSet(5, {4});
  // With a limit of 0 nothing can be added. The call returns false and empties the stale result,
  // but leaves the value at 42, unlike a run that drops all its candidates, which returns true and
  // sets the value to 0.
  EXPECT_FALSE(AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(5, 0), 3, all, none, none,
                                                        0.0, NeverStopOnGain, &result, nullptr, nullptr,
                                                        &value));
  EXPECT_TRUE(Sorted(result).empty());
  EXPECT_EQ(value, 42.0);
}

}  // namespace
}  // namespace tarnella
