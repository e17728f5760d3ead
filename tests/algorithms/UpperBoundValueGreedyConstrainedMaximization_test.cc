/*
 * Checks an upper bound on what can be reached under a cardinality constraint, built from
 * single-element gains over a base set. The first test runs a table of hand-worked cases over a
 * small weighted coverage function and compares each sum with the returned bound. The second
 * passes input the bound does not cover and expects std::invalid_argument with a given source and
 * message. Both use the same coverage function, so its weights and the sums in the table must
 * change together.
 */
#include "algorithms/UpperBoundValueGreedyConstrainedMaximization.h"

#include <gtest/gtest.h>

#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::MakeSet;
using testing::WeightedCoverageFunction;

// Concept weights 4, 3, 2, 1.5, 1, 0.5; element v covers the concepts listed at v.
WeightedCoverageFunction UpperBoundCoverage() {
  // Alone, elements 0 to 4 are worth 7, 6, 4.5, 3 and 2; shared concepts make these gains shrink
  // once a base covers them.
  return WeightedCoverageFunction({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}}, {4, 3, 2, 1.5, 1, 0.5});
}

TEST(UpperBoundValueGreedyConstrainedMaximization, SumsTheInclusionGainsAndTheLargestOtherGainsOverTheBase) {
  const WeightedCoverageFunction f = UpperBoundCoverage();
  // Single gains over base {0} (c0, c1 covered): 1 -> 2, 2 -> 1.5, 3 -> 3, 4 -> 2.
  struct Case {
    const char* label;
    // Includes the inclusion set: at 3 with one included element, two places stay free for other
    // gains.
    int cardinality;
    UnorderedHashSet candidates, inclusion, base;
    // Overlaps are not deducted: 7 + 6 = 13 for elements 0 and 1 counts c0 twice, while the best
    // pair, 1 and 2, is worth 10.5.
    double bound;
  };
  // In the fourth case element 3 is both candidate and included; using it again for the free place
  // would give 3 + 3 instead of 3 + 2.
  const Case cases[] = {
      {"inclusion plus the two largest", 3, UnorderedHashSet(5, true), MakeSet(5, {2}), MakeSet(5, {0}),
       1.5 + 3 + 2},
      {"cardinality equal to the inclusion set", 1, UnorderedHashSet(5, true), MakeSet(5, {2}),
       MakeSet(5, {0}), 1.5},
      {"no inclusion, no base", 2, UnorderedHashSet(5, true), MakeSet(5, {}), MakeSet(5, {}), 7 + 6},
      {"an inclusion candidate counted once", 2, MakeSet(5, {1, 3}), MakeSet(5, {3}), MakeSet(5, {0}), 3 + 2},
      // Only one other candidate for three free places: only its gain exists to be summed.
      {"fewer others than free places", 4, MakeSet(5, {3}), MakeSet(5, {}), MakeSet(5, {0}), 3},
      {"no other candidate at all", 3, MakeSet(5, {0}), MakeSet(5, {2}), MakeSet(5, {0}), 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DOUBLE_EQ(
        UpperBoundValueGreedyConstrainedMaximization(f, c.cardinality, c.candidates, c.inclusion, c.base),
        c.bound);
  }
}

TEST(UpperBoundValueGreedyConstrainedMaximization, RefusesWhatTheBoundDoesNotCover) {
  const WeightedCoverageFunction f = UpperBoundCoverage();
  // Modular, hence submodular, but the -1 at element 1 breaks monotonicity, the one condition this
  // call violates.
  const ModularFunction<double> decreasing(std::vector<double>{1, -1, 2, 0, 0}, /*skip_normalization=*/true);
  const UnorderedHashSet all(5, true), none(5);
  EXPECT_THROW_SOURCE_MESSAGE(
      UpperBoundValueGreedyConstrainedMaximization(f, 2, all, none, UnorderedHashSet(6)),
      std::invalid_argument, "UpperBoundValueGreedyConstrainedMaximization",
      "Invalid argument, all ground set sizes must match.");
  EXPECT_THROW_SOURCE_MESSAGE(UpperBoundValueGreedyConstrainedMaximization(decreasing, 2, all, none, none),
                              std::invalid_argument, "UpperBoundValueGreedyConstrainedMaximization",
                              "Bound only applies to a monotone non-decreasing submodular function.");
  EXPECT_THROW_SOURCE_MESSAGE(UpperBoundValueGreedyConstrainedMaximization(f, 0, all, none, none),
                              std::invalid_argument, "UpperBoundValueGreedyConstrainedMaximization",
                              "Must have positive cardinality constraint, got 0.");
  EXPECT_THROW_SOURCE_MESSAGE(
      UpperBoundValueGreedyConstrainedMaximization(f, 1, all, MakeSet(5, {0, 1}), none),
      std::invalid_argument, "UpperBoundValueGreedyConstrainedMaximization",
      "Inclusion set must itself be feasible, <=1.");
}

}  // namespace
}  // namespace tarnella
