/*
 * Checks a routine that draws random feasible subsets and reports the lowest and highest value,
 * the sets that gave them, and the mean. The main test repeats the draws with its own engine of
 * the same seed and compares the figures. The others use inputs where the draws must coincide, and
 * check the order of argument checks and the early returns. Values are gains over a base set, with
 * the inclusion set added to each draw.
 */
#include "algorithms/RandomMaximizationMinimization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "sets/RandomSubsets.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using ::testing::ElementsAre;
using testing::MakeSet;
using testing::Sorted;
using testing::WeightedCoverageFunction;

WeightedCoverageFunction SizedCoverage(int n) {
  // Element v covers concepts v % 7 and (3v) % 11 + 7 of weights 1 + c/4.
  std::vector<std::vector<int>> covers(n);
  // The first concept lies in 0..6 and the second in 7..17, so an element covers two different
  // ones of the 18. Element 4 covers 4 and 12 % 11 + 7 = 8, of weights 2 and 3, and is worth 5
  // alone.
  for (int v = 0; v < n; ++v) covers[v] = {v % 7, (3 * v) % 11 + 7};
  std::vector<double> weights(18);
  for (int c = 0; c < 18; ++c) weights[c] = 1.0 + c / 4.0;
  return WeightedCoverageFunction(covers, weights);
}

struct Report {
  UnorderedHashSet min_set, max_set;
  double min_value = 0, max_value = 0, average_value = 0;
  bool returned = false;
};

// Asks for the five outputs at once and keeps the return value beside them, so a test can compare
// whole reports.
Report Draw(int attempts, int seed, const SetFunction& f, const DownClosedSetConstraint& constraint,
            const Set& candidates, const Set& inclusion, const Set& base) {
  Report r;
  r.returned =
      RandomMaximizationMinimization(attempts, seed, f, constraint, candidates, inclusion, base, &r.min_set,
                                     &r.max_set, &r.min_value, &r.max_value, &r.average_value);
  return r;
}

TEST(RandomMaximizationMinimization, ReportsTheExtremesAndTheMeanOfItsSeededDraws) {
  const int n = 30;
  const WeightedCoverageFunction f = SizedCoverage(n);
  const CardinalitySetConstraint constraint(n, 6);
  // The candidates include the inclusion element 4 and the base elements 5 and 9, so the routine
  // has to deal with the overlap itself.
  const UnorderedHashSet candidates(n, true), inclusion = MakeSet(n, {4}), base = MakeSet(n, {5, 9});
  const Report r = Draw(25, 77, f, constraint, candidates, inclusion, base);
  ASSERT_TRUE(r.returned);
  EXPECT_LE(r.min_value, r.average_value);
  EXPECT_LE(r.average_value, r.max_value);
  // Strict, so that the comparisons below work on draws that really differ.
  EXPECT_LT(r.min_value, r.max_value);

  // The same draws made independently with an engine of the same seed.
  std::mt19937 engine(77);
  // Only the inclusion element leaves the pool, which keeps 29 elements. The base elements 5 and 9
  // stay in it and may be drawn; they then add nothing to the value, as fixed holds them already.
  const UnorderedHashSet pool = SetDifference(candidates, inclusion);
  const UnorderedHashSet fixed = SetUnion(inclusion, base);
  double smallest = DBL_MAX, largest = -DBL_MAX, sum = 0.0;
  for (int i = 0; i < 25; ++i) {
    // One engine runs through the 25 draws. Another use of it, or a pool with other contents,
    // would shift the later draws away from the routine's.
    const UnorderedHashSet draw = RandomSubsetOfSizeSubsetSize(pool, 6, engine);
    const double value = f.Evaluate(SetUnion(draw, fixed)) - f.Evaluate(base);
    sum += value;
    smallest = std::min(smallest, value);
    largest = std::max(largest, value);
  }
  // The extremes are single evaluations and must match exactly; the mean is a rounded sum, so it
  // is compared within a few units in the last place.
  EXPECT_EQ(r.min_value, smallest);
  EXPECT_EQ(r.max_value, largest);
  EXPECT_DOUBLE_EQ(r.average_value, sum / 25);

  // The reported draws carry their values and no base element; draws never hold inclusion elements.
  for (const UnorderedHashSet* set : {&r.min_set, &r.max_set}) {
    // At most 6, not exactly 6: a draw that held 5 or 9 is reported without them and is smaller.
    EXPECT_LE(set->size(), 6);
    EXPECT_FALSE(set->contains(4));
    EXPECT_FALSE(set->contains(5));
    EXPECT_FALSE(set->contains(9));
  }
  // The reported sets lack the inclusion and base elements, so the union with fixed restores the
  // set that was evaluated.
  EXPECT_DOUBLE_EQ(f.Evaluate(SetUnion(r.min_set, fixed)) - f.Evaluate(base), r.min_value);
  EXPECT_DOUBLE_EQ(f.Evaluate(SetUnion(r.max_set, fixed)) - f.Evaluate(base), r.max_value);

  // Equal seeds, equal reports.
  const Report again = Draw(25, 77, f, constraint, candidates, inclusion, base);
  EXPECT_EQ(Sorted(again.min_set), Sorted(r.min_set));
  EXPECT_EQ(Sorted(again.max_set), Sorted(r.max_set));
  EXPECT_EQ(again.min_value, r.min_value);
  EXPECT_EQ(again.max_value, r.max_value);
  EXPECT_EQ(again.average_value, r.average_value);
}

TEST(RandomMaximizationMinimization, GivesOneValueWhenEveryDrawIsTheSame) {
  const int n = 12;
  const WeightedCoverageFunction f = SizedCoverage(n);
  struct Case {
    const char* label;
    int attempts;
    int size_bound;
    UnorderedHashSet candidates;
  };
  // A single draw is both extremes at once. In the second case the pool has 3 elements for a bound
  // of 4, so each of the 5 draws is the whole pool.
  const Case cases[] = {
      {"one draw", 1, 4, UnorderedHashSet(n, true)},
      {"a pool smaller than the size bound", 5, 4, MakeSet(n, {1, 2, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Report r = Draw(c.attempts, 3, f, CardinalitySetConstraint(n, c.size_bound), c.candidates,
                          MakeSet(n, {}), MakeSet(n, {}));
    EXPECT_EQ(r.min_value, r.max_value);
    // Adding five equal values and dividing by 5 may round, so the mean is not compared exactly.
    EXPECT_DOUBLE_EQ(r.average_value, r.min_value);
    EXPECT_EQ(Sorted(r.min_set), Sorted(r.max_set));
  }
  const Report whole =
      Draw(5, 3, f, CardinalitySetConstraint(n, 4), MakeSet(n, {1, 2, 8}), MakeSet(n, {}), MakeSet(n, {}));
  EXPECT_THAT(Sorted(whole.max_set), ElementsAre(1, 2, 8));
}

TEST(RandomMaximizationMinimization, ChecksItsArgumentsInOrderAndReturnsEarly) {
  const int n = 12;
  const WeightedCoverageFunction f = SizedCoverage(n);
  // The set big has 3 elements, one more than the bound of 2 used below.
  const UnorderedHashSet all(n, true), none(n), big = MakeSet(n, {0, 1, 2});
  double value = 42.0;
  // The 13 stands fourth in the message, at the place of the inclusion set, which is built one
  // larger than the rest.
  EXPECT_THROW_SOURCE_MESSAGE(
      RandomMaximizationMinimization(3, 1, f, CardinalitySetConstraint(n, 2), all, UnorderedHashSet(n + 1),
                                     none, nullptr, nullptr, &value, nullptr, nullptr),
      std::invalid_argument, "RandomMaximizationMinimization",
      "Invalid argument, ground set sizes 12,12,12,13,12 must all match.");
  // Zero attempts are wrong here too, but the infeasible inclusion set must be reported first; the
  // next call makes that set empty and gets the complaint about attempts.
  EXPECT_THROW_SOURCE_MESSAGE(
      RandomMaximizationMinimization(0, 1, f, CardinalitySetConstraint(n, 2), all, big, none, nullptr,
                                     nullptr, &value, nullptr, nullptr),
      std::invalid_argument, "RandomMaximizationMinimization", "Warm start set must itself be feasible.");
  EXPECT_THROW_SOURCE_MESSAGE(
      RandomMaximizationMinimization(0, 1, f, CardinalitySetConstraint(n, 2), all, none, none, nullptr,
                                     nullptr, &value, nullptr, nullptr),
      std::invalid_argument, "RandomMaximizationMinimization", "Number of attempts = 0 must be > 0.");
  // With no output wanted, the call returns false.
  EXPECT_FALSE(RandomMaximizationMinimization(3, 1, f, CardinalitySetConstraint(n, 2), all, none, none,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
  // A bound of 0 leaves nothing to draw: the call returns false and value keeps its 42.
  EXPECT_FALSE(RandomMaximizationMinimization(3, 1, f, CardinalitySetConstraint(n, 0), all, none, none,
                                              nullptr, nullptr, &value, nullptr, nullptr));
  EXPECT_EQ(value, 42.0);
  // Only the mean asked for: the draws still run.
  EXPECT_TRUE(RandomMaximizationMinimization(1, 1, f, CardinalitySetConstraint(n, 12), all, none, none,
                                             nullptr, nullptr, nullptr, nullptr, &value));
  // A bound of 12 over 12 elements makes the one draw the whole ground set, and the base is empty,
  // so the mean is the value of the full set.
  EXPECT_DOUBLE_EQ(value, f.Evaluate(all));
}

}  // namespace
}  // namespace tarnella
