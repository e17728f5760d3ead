// Property test: over random sets and random orders, every context of every function agrees with
// direct evaluation. The weights are small integers, so every sum is exact whatever its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "functions/ModularFunction.h"
#include "functions/SetFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::EvaluationCountingFunction;
using testing::SquaredCardinalityFunction;
using testing::WeightedCoverageFunction;

// Builds a small set of random functions over nine elements and drives their incremental contexts
// against values computed from scratch. Each trial draws fresh functions from one shared
// generator, shuffles the elements, and walks a set S up or down that order. At each step the
// gains or losses are compared first, then the element is moved and the values and sets are
// compared. S is the common reference: the external contexts are handed it on each call, while the
// owning ones must arrive at the same set by themselves. A last test checks the functions'
// declared kinds by enumeration.
struct Kit {
  std::string name;
  std::unique_ptr<SetFunction> f;
};

// Advances the caller's generator, so successive trials get different functions while the fixed
// seed keeps a run repeatable.
std::vector<Kit> Functions(std::mt19937& rng) {
  constexpr int n = 9;
  std::uniform_int_distribution<int> weight(-4, 9);
  std::vector<double> weights(n);
  for (double& w : weights) w = weight(rng);
  // Integers from -4 to 9 are exact in float, so the narrowing loses nothing and exact comparison
  // still holds.
  std::vector<float> float_weights(weights.begin(), weights.end());

  constexpr int concepts = 12;
  std::uniform_int_distribution<int> concept_of(0, concepts - 1);
  std::vector<std::vector<int>> covers(n);
  for (std::vector<int>& c : covers) {
    for (int k = 0; k < 3; ++k) {
      const int x = concept_of(rng);
      // A repeated draw is dropped: 4, 4, 7 gives {4, 7}, so an element covers one to three
      // distinct concepts.
      if (std::find(c.begin(), c.end(), x) == c.end()) c.push_back(x);
    }
  }
  std::vector<double> concept_weights(concepts);
  // The shift keeps the weights positive; a negative one could break coverage's diminishing gains,
  // which the last test relies on.
  for (double& w : concept_weights) w = weight(rng) + 5;  // 1 to 14

  std::vector<Kit> kits;
  kits.push_back({"modular double", std::make_unique<ModularFunction<double>>(weights, 2.0, true)});
  kits.push_back({"modular float", std::make_unique<ModularFunction<float>>(float_weights, -1.0f, true)});
  kits.push_back({"coverage", std::make_unique<WeightedCoverageFunction>(covers, concept_weights)});
  kits.push_back({"squared", std::make_unique<SquaredCardinalityFunction>(n)});
  kits.push_back(
      {"counting coverage", std::make_unique<EvaluationCountingFunction<SubmodularFunction>>(
                                std::make_unique<WeightedCoverageFunction>(covers, concept_weights))});
  kits.push_back({"counting squared", std::make_unique<EvaluationCountingFunction<SupermodularFunction>>(
                                          std::make_unique<SquaredCardinalityFunction>(n))});
  return kits;
}

std::vector<int> Shuffled(int n, std::mt19937& rng) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

TEST(EvaluationContexts, GrowingContextsAgreeWithDirectEvaluation) {
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 20; ++trial) {
    for (const Kit& kit : Functions(rng)) {
      SCOPED_TRACE(kit.name + " trial " + std::to_string(trial));
      const SetFunction& f = *kit.f;
      const int n = f.GroundSetSize();
      // Both bounds are inclusive: at 0 the walk starts from the empty set, and at n the loop
      // below is skipped and only the assigned values are checked.
      const std::vector<int> order = Shuffled(n, rng);
      // Start from a random prefix of the order, assigned at once.
      const int start = std::uniform_int_distribution<int>(0, n)(rng);
      UnorderedHashSet S(n, false);
      for (int i = 0; i < start; ++i) S.insert(order[i]);
      auto external = f.MakeGrowingContextExternal(S);
      auto owning = f.MakeGrowingContext(S);
      ASSERT_EQ(external->CurrentValue(), f.Evaluate(S));
      ASSERT_EQ(owning->CurrentValue(), f.Evaluate(S));
      for (int i = start; i < n; ++i) {
        const int v = order[i];
        for (int u = 0; u < n; ++u) {
          // Taken before S changes. For a u already in S the union is S itself, so the expected
          // gain is 0.
          const double want = f.EvaluateUnion(u, S) - f.Evaluate(S);
          EXPECT_EQ(external->Gain(u, S), want) << "u=" << u;
          EXPECT_EQ(owning->Gain(u), want) << "u=" << u;
          // DisjointGain is asked only about elements outside S.
          if (!S.contains(u)) {
            EXPECT_EQ(external->DisjointGain(u, S), want);
          }
        }
        // This call is the only thing that adds v to S here; the comparisons below need S already
        // updated.
        external->AddNewElementToContext(v, S, true);
        owning->AddElementToContext(v, true);
        ASSERT_EQ(external->CurrentValue(), f.Evaluate(S));
        ASSERT_EQ(owning->CurrentValue(), f.Evaluate(S));
        ASSERT_EQ(owning->CurrentSet(), S);
      }
    }
  }
}

TEST(EvaluationContexts, ShrinkingContextsAgreeWithDirectEvaluation) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    for (const Kit& kit : Functions(rng)) {
      SCOPED_TRACE(kit.name + " trial " + std::to_string(trial));
      const SetFunction& f = *kit.f;
      const int n = f.GroundSetSize();
      const std::vector<int> order = Shuffled(n, rng);
      // Half the trials start at V, the others at a random set.
      UnorderedHashSet S(n, true);
      std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> external;
      std::unique_ptr<SetFunction::SetFunctionShrinkingContext> owning;
      if (trial % 2 == 0) {
        external = f.MakeShrinkingContextExternal();
        owning = f.MakeShrinkingContext();
      } else {
        // With n = 9 this removes the first three of the order and leaves six.
        for (int i = 0; i < n / 3; ++i) S.remove(order[i]);
        external = f.MakeShrinkingContextExternal(S);
        owning = f.MakeShrinkingContext(S);
      }
      ASSERT_EQ(external->CurrentValue(), f.Evaluate(S));
      ASSERT_EQ(owning->CurrentValue(), f.Evaluate(S));
      for (const int v : order) {
        // Skips the elements removed above, since the removal call below expects a member.
        if (!S.contains(v)) continue;
        for (int u = 0; u < n; ++u) {
          // For a u outside S the subtraction changes nothing, so the expected loss is 0.
          const double want = f.Evaluate(S) - f.EvaluateAfterSubtraction(S, u);
          EXPECT_EQ(external->Loss(u, S), want) << "u=" << u;
          EXPECT_EQ(owning->Loss(u), want) << "u=" << u;
          if (S.contains(u)) {
            EXPECT_EQ(external->SubsetLoss(u, S), want);
          }
        }
        external->RemoveExistingElementFromContext(v, S, true);
        owning->RemoveElementFromContext(v, true);
        ASSERT_EQ(external->CurrentValue(), f.Evaluate(S));
        ASSERT_EQ(owning->CurrentValue(), f.Evaluate(S));
        ASSERT_EQ(owning->CurrentSet(), S);
      }
      // The walk has removed every element by now; the value is compared with f at the empty set
      // rather than with 0.
      EXPECT_EQ(external->CurrentValue(), f.Evaluate(FixedEmptySet(n)));
    }
  }
}

TEST(EvaluationContexts, TheKitsKindsPassOrFailTheExhaustiveCheck) {
  std::mt19937 rng(3);
  for (const Kit& kit : Functions(rng)) {
    SCOPED_TRACE(kit.name);
    // Equality tests both directions: a function that does not claim submodularity must also fail
    // the enumeration.
    EXPECT_EQ(CheckSubmodularityByExhaustiveEnumeration(*kit.f, nullptr), kit.f->IsSubmodular());
  }
  // Coverage is submodular but not modular: some pair is strict.
  const WeightedCoverageFunction coverage({{0, 1}, {1}}, {1, 1});
  UnorderedHashSet a(2, false), b(2, false);
  a.insert(0);
  b.insert(1);
  EXPECT_GT(coverage.SubmodularityGap(a, b), 0.0);
  EXPECT_FALSE(coverage.IsSupermodular());
  // The squares 0, 1, 4, 9 rise by 1, 3, 5: gains grow with the set, the reverse of submodularity.
  EXPECT_FALSE(SquaredCardinalityFunction(3).IsSubmodular());
}

}  // namespace
}  // namespace tarnella
