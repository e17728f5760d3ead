/*
 * Checks a greedy that walks a caller-given order of elements and takes those that are new and
 * feasible, until a stop rule, a full constraint or the budget ends it. Small coverage and modular
 * functions keep the expected gains computable by hand. The cases cover skipping, the stop rules,
 * late checking of elements, and which outputs are written on early returns and errors.
 */
#include "algorithms/FixedOrderGreedyConstrained.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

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
using testing::Sorted;
using testing::WeightedCoverageFunction;

// Concept weights 4, 3, 2, 1.5, 1, 0.5; element v covers the concepts listed at v.
WeightedCoverageFunction Coverage() {
  // Alone, elements 0 to 4 are worth 7, 6, 4.5, 3 and 2. Overlaps make later gains smaller: 0 and
  // 1 share concept 0, so 1 adds just 2 after 0.
  return WeightedCoverageFunction({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}}, {4, 3, 2, 1.5, 1, 0.5});
}

TEST(FixedOrderGreedyConstrained, WalksTheOrderSkippingTakenRepeatedAndInfeasibleElements) {
  const WeightedCoverageFunction f = Coverage();
  // Blocks {0, 1, 2} (limit 2) and {3, 4} (limit 1); inclusion {1}, base {2}: W covers c0..c3.
  const PartitionMatroidSetConstraint<std::vector<int>> partition(std::vector<int>{0, 0, 0, 1, 1},
                                                                  std::vector<int>{2, 1});
  const UnorderedHashSet all(5, true), inclusion = MakeSet(5, {1}), base = MakeSet(5, {2});
  // 2 is in base, 1 in inclusion: skipped. 3 gains c4 (1). 4 would overfill block 1: skipped for
  // good. 3 again: already taken. 0 covers nothing new: gain 0, still taken.
  const std::vector<int> walk{2, 1, 3, 4, 3, 0, 4};
  UnorderedHashSet result;
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
  EXPECT_TRUE(FixedOrderGreedyConstrained(walk, f, partition, INT_MAX, all, inclusion, base, 0.0,
                                          NeverStopOnGain, &result, &order, &gains, &value));
  EXPECT_THAT(order, ElementsAre(3, 0));
  EXPECT_THAT(gains, ElementsAre(1.0f, 0.0f));
  // The result holds the inclusion element 1 beside the walk's additions but not the base element
  // 2, while order and gains list the additions alone.
  EXPECT_THAT(Sorted(result), ElementsAre(0, 1, 3));
  EXPECT_DOUBLE_EQ(value, 11.5 - 4.5);  // f({0, 1, 2, 3}) covers c0..c4; f({2}) = 4.5

  // A zero gain stops the walk under StopAtZeroGain, before 0 is added.
  EXPECT_TRUE(FixedOrderGreedyConstrained(walk, f, partition, INT_MAX, all, inclusion, base, 0.0,
                                          StopAtZeroGain, &result, &order, &gains, &value));
  // After 3, the walk passes 4 (infeasible) and the second 3 (taken) without asking the stop rule
  // to end it; the zero gain of 0 is what ends it.
  EXPECT_THAT(order, ElementsAre(3));
  EXPECT_THAT(Sorted(result), ElementsAre(1, 3));
}

TEST(FixedOrderGreedyConstrained, StopsAtTheFirstReachableNegativeGainUnderStopAtNegativeGain) {
  const ModularFunction<double> f(std::vector<double>{1, -1, 5}, /*skip_normalization=*/true);
  const UnorderedHashSet all(3, true), none(3);
  std::vector<int> order;
  std::vector<float> gains;
  FixedOrderGreedyConstrained({0, 1, 2}, f, CardinalitySetConstraint(3, 3), INT_MAX, all, none, none, 0.0,
                              StopAtNegativeGain, nullptr, &order, &gains, nullptr);
  // Element 1 has gain -1 and ends the walk. Skipping it instead would have gone on to element 2
  // and its gain of 5.
  EXPECT_THAT(order, ElementsAre(0));
  EXPECT_THAT(gains, ElementsAre(1.0f));
}

TEST(FixedOrderGreedyConstrained, ChecksOnlyTheElementsThatTheWalkReaches) {
  const WeightedCoverageFunction f = Coverage();
  const UnorderedHashSet all(5, true), none(5);
  std::vector<int> order;
  // The constraint is full after 0, so 7 is never reached.
  EXPECT_TRUE(FixedOrderGreedyConstrained({0, 7}, f, CardinalitySetConstraint(5, 1), INT_MAX, all, none, none,
                                          0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr));
  EXPECT_THAT(order, ElementsAre(0));
  // These are a value well past the end, one below zero and the first index past the end. The
  // limit of 2 leaves room after element 0, so the walk does reach the bad element and must reject
  // it.
  for (const int bad : {7, -1, 5}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW_SOURCE_MESSAGE(
        FixedOrderGreedyConstrained({0, bad}, f, CardinalitySetConstraint(5, 2), INT_MAX, all, none, none,
                                    0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr),
        std::invalid_argument, "FixedOrderGreedyConstrained",
        "Invalid element " + std::to_string(bad) + " for ground set size 5.");
  }
}

TEST(FixedOrderGreedyConstrained, ReturnsEarlyOnAnEmptyWalkAndAddsNothingAtTheBudget) {
  const WeightedCoverageFunction f = Coverage();
  const UnorderedHashSet all(5, true), inclusion = MakeSet(5, {1, 2}), none(5);
  // The outputs start with recognisable contents, so the checks below can tell an output that was
  // written from one left alone.
  UnorderedHashSet result = MakeSet(5, {4});
  std::vector<int> order{99};
  std::vector<float> gains{9.5f};
  double value = 42.0;
  EXPECT_FALSE(FixedOrderGreedyConstrained({}, f, CardinalitySetConstraint(5, 3), 3, all, inclusion, none,
                                           0.0, NeverStopOnGain, &result, &order, &gains, &value));
  // An empty walk still replaces the old {4} with the inclusion set, though the call returns false
  // and leaves order, gains and value as they were.
  EXPECT_THAT(Sorted(result), ElementsAre(1, 2));
  EXPECT_THAT(order, ElementsAre(99));
  EXPECT_THAT(gains, ElementsAre(9.5f));
  EXPECT_EQ(value, 42.0);

  // |inclusion| = budget: nothing is added, yet the solution is not empty.
  EXPECT_TRUE(FixedOrderGreedyConstrained({0, 3}, f, CardinalitySetConstraint(5, 3), 2, all, inclusion, none,
                                          0.0, NeverStopOnGain, &result, &order, &gains, &value));
  // Unlike the empty walk, a walk that adds nothing clears the old 99 and 9.5.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(gains.empty());
  EXPECT_DOUBLE_EQ(value, 10.5);  // c0, c1, c2, c3

  // The budget of 3 would admit the two inclusion elements; the cardinality constraint of 1 is
  // what refuses them.
  EXPECT_THROW_SOURCE_MESSAGE(
      FixedOrderGreedyConstrained({0}, f, CardinalitySetConstraint(5, 1), 3, all, inclusion, none, 0.0,
                                  NeverStopOnGain, &result, nullptr, nullptr, nullptr),
      std::invalid_argument, "FixedOrderGreedyConstrained",
      "Inclusion set of size 2 must itself be feasible, but constraint feasibility returns false and extra "
      "cardinality limit is 3.");
  // The inclusion set is built for a ground set of 4 while the function and the other sets use 5.
  // Its own size of zero would be feasible, so the mismatch is what gets reported.
  EXPECT_THROW_SOURCE_MESSAGE(
      FixedOrderGreedyConstrained({0}, f, CardinalitySetConstraint(5, 1), 3, all, UnorderedHashSet(4), none,
                                  0.0, NeverStopOnGain, &result, nullptr, nullptr, nullptr),
      std::invalid_argument, "FixedOrderGreedyConstrained",
      "Invalid argument, all ground set sizes must match.");
}

}  // namespace
}  // namespace tarnella
