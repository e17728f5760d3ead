/*
 * Pins down how a gain threshold is derived from a candidate set. Each candidate's loss is taken
 * at the union of the candidates and the inclusion set, and the k-th largest loss is the
 * threshold, or -FLT_MAX when a size test fails or no k-th loss exists. A modular function
 * supplies losses that can be read off a weight list, while a coverage function makes them depend
 * on the union and its wrapper counts the calls.
 */
#include "algorithms/smallestWorthwhileGainForGreedy.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::EvaluationCountingFunction;
using testing::MakeSet;
using testing::WeightedCoverageFunction;

TEST(SmallestWorthwhileGainForGreedy, IsTheKthLargestLossOrDropsNothing) {
  // A modular function's loss is the element's weight.
  const ModularFunction<double> f(std::vector<double>{5, 5, 3, 1, -1, -2, -3}, /*skip_normalization=*/true);
  const UnorderedHashSet none(7);
  struct Case {
    const char* label;
    double tuning;
    int k;
    UnorderedHashSet candidates;
    double threshold;
  };
  // The rows fit a size test of tuning * candidates > k: with tuning 1, three candidates pass for
  // k = 2 (3 > 2) but not for k = 3. NaN compares false with everything, so an early exit written
  // as product <= k would let that row through to a loss of 5.
  const Case cases[] = {
      {"equal losses counted separately", 1.0, 2, MakeSet(7, {0, 1, 2}), 5},
      {"k = 1 is the largest loss", 1.0, 1, MakeSet(7, {0, 2, 3}), 5},
      {"one more candidate than k: the second smallest", 1.0, 2, MakeSet(7, {0, 2, 3}), 3},
      {"as many candidates as k", 1.0, 3, MakeSet(7, {0, 2, 3}), -FLT_MAX},
      {"no candidates", 1.0, 1, MakeSet(7, {}), -FLT_MAX},
      {"zero tuning", 0.0, 1, MakeSet(7, {0, 2, 3}), -FLT_MAX},
      {"negative tuning", -2.0, 1, MakeSet(7, {0, 2, 3}), -FLT_MAX},
      {"NaN tuning", std::nan(""), 1, MakeSet(7, {0, 2, 3}), -FLT_MAX},
      {"negative losses give a negative threshold", 1.0, 2, MakeSet(7, {4, 5, 6}), -2},
      // Tuning 3 lets 2 candidates pass the size test with k = 4: there is no 4th largest loss.
      {"k above the number of candidates", 3.0, 4, MakeSet(7, {0, 2}), -FLT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SmallestWorthwhileGainForGreedy(c.tuning, f, c.k, c.candidates, none), c.threshold);
  }
}

TEST(SmallestWorthwhileGainForGreedy, TakesLossesAtTheUnionWithTheInclusionSetAndOnlyWhenWorthIt) {
  // Concept weights 4, 3, 2, 1.5, 1, 0.5. U = {0, 1, 3} covers c0, c1, c2, c4 (10): losing 0 loses c1
  // (3); losing 1 loses nothing (0).
  EvaluationCountingFunction<SubmodularFunction> f(std::make_unique<WeightedCoverageFunction>(
      std::vector<std::vector<int>>{{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}},
      std::vector<double>{4, 3, 2, 1.5, 1, 0.5}));
  EXPECT_EQ(SmallestWorthwhileGainForGreedy(2.0, f, 1, MakeSet(5, {0, 1}), MakeSet(5, {1, 3})), 3.0);
  EXPECT_EQ(SmallestWorthwhileGainForGreedy(2.0, f, 2, MakeSet(5, {0, 1}), MakeSet(5, {1, 3})), 0.0);
  EXPECT_EQ(f.Gains(), 4);  // one loss per candidate per call
  f.ResetCounts();
  // Tuning 1 with two candidates gives 2, which is not above k = 2, so the result must come back
  // without touching the function.
  EXPECT_EQ(SmallestWorthwhileGainForGreedy(1.0, f, 2, MakeSet(5, {0, 1}), MakeSet(5, {1, 3})), -FLT_MAX);
  EXPECT_EQ(f.Gains() + f.Evaluations(), 0);
}

TEST(SmallestWorthwhileGainForGreedy, RefusesSetsOverDifferentGroundSetsFirst) {
  const ModularFunction<double> f(std::vector<double>(12, 1.0), /*skip_normalization=*/true);
  // Tuning 0 would otherwise yield -FLT_MAX, so the throw shows that the sizes are compared before
  // the early return.
  EXPECT_THROW_SOURCE_MESSAGE(
      SmallestWorthwhileGainForGreedy(0.0, f, 1, UnorderedHashSet(10), UnorderedHashSet(12)),
      std::invalid_argument, "SmallestWorthwhileGainForGreedy",
      "Ground set sizes 10 != 12, must be the same.");
}

}  // namespace
}  // namespace tarnella
