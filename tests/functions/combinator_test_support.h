// Helpers of the combinator tests: the closed formulas of the combinators written over subset masks
// of a tiny ground set and computed from the combined functions by brute force, an oracle that holds
// a combinator to its formula on every subset and along a few seeded orders (direct evaluation, the
// External growing and shrinking contexts, and the self-contained contexts beside them), and the base
// functions of each interface kind.
#ifndef TARNELLA_TESTS_FUNCTIONS_COMBINATOR_TEST_SUPPORT_H
#define TARNELLA_TESTS_FUNCTIONS_COMBINATOR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/ModularFunction.h"
#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella::testing {

// A set function of subset masks: bit e stands for element e.
using Formula = std::function<double(uint32_t)>;

inline UnorderedHashSet SetOfMask(int n, uint32_t mask) {
  UnorderedHashSet set(n, false);
  for (int e = 0; e < n; ++e) {
    if (mask & (uint32_t{1} << e)) set.insert(e);
  }
  return set;
}

inline uint32_t MaskOf(const std::vector<int>& elements) {
  uint32_t mask = 0;
  for (const int e : elements) mask |= uint32_t{1} << e;
  return mask;
}

inline uint32_t FullMask(int n) { return (uint32_t{1} << n) - 1; }

// f itself, evaluated on the set of each mask.
inline Formula Direct(const SetFunction& f) {
  const int n = f.GroundSetSize();
  return [&f, n](uint32_t mask) { return f.Evaluate(SetOfMask(n, mask)); };
}

// The normaliser rule of both wrappers: 1 unnormalised, else 1/d, or 0 when d is 0.
inline double ScaleFor(double d, bool unnormalized) {
  if (unnormalized) return 1.0;
  return d == 0.0 ? 0.0 : 1.0 / d;
}

// g(S) = scale (f(S u C) - f(C)), scale = 1 / (f(V) - f(C)) when normalised.
inline Formula ContractionFormula(Formula f, int n, uint32_t C, bool unnormalized) {
  const double fC = f(C);
  const double scale = ScaleFor(f(FullMask(n)) - fC, unnormalized);
  return [f, C, fC, scale](uint32_t S) { return (f(S | C) - fC) * scale; };
}

// g(S) = scale (f(S u C) + f(A u C) - f(C) - f(S u C u A)), scale = 1 / (f(A u C) - f(C)) when normalised.
inline Formula ConditionalMutualInformationFormula(Formula f, uint32_t A, uint32_t C, bool unnormalized) {
  const double K = f(A | C) - f(C);
  const double scale = ScaleFor(K, unnormalized);
  return [f, A, C, K, scale](uint32_t S) { return (f(S | C) + K - f(S | C | A)) * scale; };
}

inline Formula MixtureFormula(std::vector<double> weights, std::vector<Formula> parts) {
  return [weights, parts](uint32_t S) {
    double sum = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) sum += weights[i] * parts[i](S);
    return sum;
  };
}

inline void ExpectClose(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

// Holds g to `formula` over its whole (tiny) ground set:
// - every direct evaluation on every subset S and element v;
// - External growing contexts from the empty set along `orders` seeded orders, with every remaining
//   candidate's gain checked at every step, and External shrinking contexts from V along the same
//   orders; the self-contained contexts walk beside them and must agree with them;
// - contexts made at a set agree with the formula there.
// Elements of `withheld` are never presented to the contexts (the promise of the callers of a wrapper
// whose check_membership is off); with it 0 every element is.
inline void ExpectMatchesFormula(const SetFunction& g, const Formula& formula, uint32_t withheld,
                                 unsigned seed, int orders = 2) {
  const int n = g.GroundSetSize();
  const uint32_t full = FullMask(n);
  std::vector<double> table(size_t{1} << n);
  for (uint32_t S = 0; S <= full; ++S) table[S] = formula(S);

  for (uint32_t mask = 0; mask <= full; ++mask) {
    const UnorderedHashSet S = SetOfMask(n, mask);
    ExpectClose(g.Evaluate(S), table[mask], "Evaluate(S)");
    for (int v = 0; v < n; ++v) {
      const uint32_t bit = uint32_t{1} << v;
      if (mask == 0) ExpectClose(g.Evaluate(v), table[bit], "Evaluate(v)");
      ExpectClose(g.EvaluateUnion(v, S), table[mask | bit], "EvaluateUnion(v, S)");
      ExpectClose(g.EvaluateAfterSubtraction(S, v), table[mask & ~bit], "EvaluateAfterSubtraction(S, v)");
      ExpectClose(g.Gain(v, S), table[mask | bit] - table[mask], "Gain");
      ExpectClose(g.Loss(v, S), table[mask] - table[mask & ~bit], "Loss");
      const std::pair<double, double> both = g.EvaluateUnionAndSecondArg(v, S);
      ExpectClose(both.first, table[mask | bit], "EvaluateUnionAndSecondArg first");
      ExpectClose(both.second, table[mask], "EvaluateUnionAndSecondArg second");
    }
    // The set pairs against a second set of the same table, rotated so that they overlap partly.
    const uint32_t other = ((mask << 1) | (mask >> (n - 1))) & full;
    const UnorderedHashSet B = SetOfMask(n, other);
    ExpectClose(g.EvaluateUnion(S, B), table[mask | other], "EvaluateUnion(A, B)");
    ExpectClose(g.EvaluateAfterSubtraction(S, B), table[mask & ~other], "EvaluateAfterSubtraction(A, B)");
  }

  std::vector<int> presented;
  for (int v = 0; v < n; ++v) {
    if (!(withheld & (uint32_t{1} << v))) presented.push_back(v);
  }
  std::mt19937 engine(seed);
  for (int round = 0; round < orders; ++round) {
    std::vector<int> order = presented;
    std::shuffle(order.begin(), order.end(), engine);

    // Growing from the empty set: External and self-contained side by side.
    auto external = g.MakeGrowingContextExternal();
    auto owned = g.MakeGrowingContext();
    UnorderedHashSet S(n, false);
    uint32_t mask = 0;
    ExpectClose(external->CurrentValue(), table[0], "new growing context");
    for (size_t step = 0; step < order.size(); ++step) {
      for (size_t later = step; later < order.size(); ++later) {
        const int v = order[later];
        const double want = table[mask | (uint32_t{1} << v)] - table[mask];
        ExpectClose(external->DisjointGain(v, S), want, "DisjointGain");
        ExpectClose(owned->DisjointGain(v), external->DisjointGain(v, S), "self-contained DisjointGain");
      }
      const int v = order[step];
      external->AddNewElementToContext(v, S, true);
      owned->AddNewElementToContext(v, true);
      mask |= uint32_t{1} << v;
      ExpectClose(external->CurrentValue(), table[mask], "growing CurrentValue");
      ExpectClose(owned->CurrentValue(), external->CurrentValue(), "self-contained growing CurrentValue");
      // A context made at the reached set agrees too.
      ExpectClose(g.MakeGrowingContextExternal(S)->CurrentValue(), table[mask], "growing context made at S");
    }

    // Shrinking from the whole ground set.
    auto shrinking = g.MakeShrinkingContextExternal();
    auto owned_shrinking = g.MakeShrinkingContext();
    UnorderedHashSet R(n, true);
    mask = full;
    ExpectClose(shrinking->CurrentValue(), table[full], "new shrinking context");
    ExpectClose(owned_shrinking->CurrentValue(), table[full], "new self-contained shrinking context");
    for (size_t step = 0; step < order.size(); ++step) {
      for (size_t later = step; later < order.size(); ++later) {
        const int v = order[later];
        const double want = table[mask] - table[mask & ~(uint32_t{1} << v)];
        ExpectClose(shrinking->SubsetLoss(v, R), want, "SubsetLoss");
        ExpectClose(owned_shrinking->SubsetLoss(v), shrinking->SubsetLoss(v, R), "self-contained SubsetLoss");
      }
      const int v = order[step];
      shrinking->RemoveExistingElementFromContext(v, R, true);
      owned_shrinking->RemoveExistingElementFromContext(v, true);
      mask &= ~(uint32_t{1} << v);
      ExpectClose(shrinking->CurrentValue(), table[mask], "shrinking CurrentValue");
      ExpectClose(owned_shrinking->CurrentValue(), shrinking->CurrentValue(),
                  "self-contained shrinking CurrentValue");
      ExpectClose(g.MakeShrinkingContext(R)->CurrentValue(), table[mask], "shrinking context made at S");
    }
  }
}

// The argument checks of a wrapper (contraction or conditional mutual information) with their texts:
// a set is tested before an element, the first set before the second, and the short-cuts of Loss
// (an element of the wrapper's own sets) come after the checks. g is over n = 5 elements.
inline void ExpectWrapperRefusesBadArguments(const SetFunction& g) {
  const int n = g.GroundSetSize();
  ASSERT_EQ(n, 5);
  const UnorderedHashSet fine = SetOfMask(n, MaskOf({0}));
  const UnorderedHashSet large(n + 1, false);
  const std::string large_set = "Too large ground set size = 6.";
  struct Case {
    const char* label;
    std::function<void()> call;
    const char* function;
    std::string text;
  };
  const Case cases[] = {
      {"Evaluate(-1)", [&] { g.Evaluate(-1); }, "Evaluate", "Invalid element = -1."},
      {"Evaluate(n)", [&] { g.Evaluate(n); }, "Evaluate", "Invalid element = 5."},
      {"Evaluate(S)", [&] { g.Evaluate(large); }, "Evaluate", large_set},
      {"EvaluateUnion(v, S)", [&] { g.EvaluateUnion(-1, large); }, "EvaluateUnion", large_set},
      {"EvaluateUnion(v, S) element", [&] { g.EvaluateUnion(n, fine); }, "EvaluateUnion",
       "Invalid element = 5."},
      {"EvaluateUnion(A, B)", [&] { g.EvaluateUnion(large, UnorderedHashSet(n + 2)); }, "EvaluateUnion",
       large_set},
      {"EvaluateUnion(A, B) second", [&] { g.EvaluateUnion(fine, large); }, "EvaluateUnion", large_set},
      {"EvaluateUnionAndSecondArg", [&] { g.EvaluateUnionAndSecondArg(-1, large); },
       "EvaluateUnionAndSecondArg", large_set},
      {"EvaluateAfterSubtraction(S, v)", [&] { g.EvaluateAfterSubtraction(fine, 7); },
       "EvaluateAfterSubtraction", "Invalid element = 7."},
      {"EvaluateAfterSubtraction(A, B)", [&] { g.EvaluateAfterSubtraction(fine, large); },
       "EvaluateAfterSubtraction", large_set},
      {"Gain", [&] { g.Gain(-2, large); }, "Gain", large_set},
      {"Gain element", [&] { g.Gain(-2, fine); }, "Gain", "Invalid element = -2."},
      {"Loss", [&] { g.Loss(1, large); }, "Loss", large_set},
      {"Loss element", [&] { g.Loss(n, fine); }, "Loss", "Invalid element = 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(c.call(), std::invalid_argument, c.function, c.text);
  }
}

// Every way of making a context refuses a set over `size` elements, not g's own ground set size.
inline void ExpectContextsRefuseGroundSetSize(const SetFunction& g, int size) {
  const UnorderedHashSet wrong(size, false);
  const std::string sizes = std::to_string(size) + " != " + std::to_string(g.GroundSetSize()) + ".";
  EXPECT_THROW_SOURCE_MESSAGE(g.MakeGrowingContextExternal(wrong), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, " + sizes);
  EXPECT_THROW_SOURCE_MESSAGE(g.MakeShrinkingContextExternal(wrong), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, " + sizes);
  EXPECT_THROW_SOURCE_MESSAGE(g.MakeGrowingContext(wrong), std::invalid_argument, "AssignContext",
                              "Invalid element, mismatched ground set size, " + sizes);
  EXPECT_THROW_SOURCE_MESSAGE(g.MakeShrinkingContext(wrong), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, " + sizes);
}

// What a wrapper answers about submodularity and supermodularity must hold on every pair of subsets:
// the answers are `want_submodular` and `want_supermodular`, a true answer is confirmed by the
// exhaustive check (supermodularity by the same test reversed), and `truly_submodular` is what the
// exhaustive check finds. The plain greedy's lazy path trusts IsSubmodular(), so for every budget
// it must choose from `candidates` what the reference greedy of full evaluations chooses.
inline void ExpectModularityAnswersHold(const SetFunction& g, bool want_submodular, bool want_supermodular,
                                        bool truly_submodular, const UnorderedHashSet& candidates) {
  const int n = g.GroundSetSize();
  EXPECT_EQ(g.IsSubmodular(), want_submodular);
  EXPECT_EQ(g.IsSupermodular(), want_supermodular);
  EXPECT_EQ(CheckSubmodularityByExhaustiveEnumeration(g, nullptr), truly_submodular);
  if (want_submodular) {
    EXPECT_TRUE(truly_submodular);
  }
  if (want_supermodular) {
    std::vector<double> table(size_t{1} << n);
    for (uint32_t S = 0; S <= FullMask(n); ++S) table[S] = g.Evaluate(SetOfMask(n, S));
    for (uint32_t a = 0; a <= FullMask(n); ++a) {
      for (uint32_t b = 0; b <= FullMask(n); ++b) {
        EXPECT_LE(table[a] + table[b], table[a | b] + table[a & b] + 1e-12) << a << " " << b;
      }
    }
  }
  const UnorderedHashSet none(n, false);
  for (int k = 1; k <= candidates.size(); ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    std::vector<int> order, want_order;
    std::vector<float> gains, want_gains;
    GreedyConstrainedMaximization(g, CardinalitySetConstraint(n, k), k, candidates, none, none, 0.0,
                                  NeverStopOnGain, nullptr, &order, &gains, nullptr);
    GreedyConstrainedMaximizationDirect(g, CardinalitySetConstraint(n, k), k, candidates, none, none, 0.0,
                                        NeverStopOnGain, nullptr, &want_order, &want_gains, nullptr);
    EXPECT_EQ(order, want_order);
    EXPECT_EQ(gains, want_gains);
  }
}

// The base functions of the oracle tests, each of the kind that the interface T accepts.
enum class BaseKind {
  kModularWithOffset,  // 0.5 + w(S), monotone, f(empty) != 0
  kCurved,             // weighted coverage (submodular) or |S|^2 (supermodular): not modular
  kNonMonotone,        // mostly negative weights: the normalised wrappers get a negative scale
};

inline const char* NameOf(BaseKind kind) {
  switch (kind) {
    case BaseKind::kModularWithOffset:
      return "modular with offset";
    case BaseKind::kCurved:
      return "curved";
    case BaseKind::kNonMonotone:
      return "non-monotone";
  }
  return "";
}

constexpr BaseKind kBaseKinds[] = {BaseKind::kModularWithOffset, BaseKind::kCurved, BaseKind::kNonMonotone};

// Weights for n <= 8 elements.
inline std::unique_ptr<ModularFunction<double>> ModularOf(int n, const std::vector<double>& weights,
                                                          double offset) {
  return std::make_unique<ModularFunction<double>>(std::vector<double>(weights.begin(), weights.begin() + n),
                                                   offset, true);
}

// A coverage over n <= 8 elements with overlapping covers; `sign` -1 makes it non-monotone.
inline std::unique_ptr<WeightedCoverageFunction> CoverageOf(int n, double sign = 1.0) {
  const std::vector<std::vector<int>> covers = {{0, 1}, {1, 2},    {2, 3, 4}, {0, 4},
                                                {5},    {1, 5, 6}, {6},       {3, 7}};
  return std::make_unique<WeightedCoverageFunction>(
      std::vector<std::vector<int>>(covers.begin(), covers.begin() + n),
      std::vector<double>{1.0, 2.0 * sign, 0.5, 3.0, 1.5 * sign, 0.25, 2.5, 0.75});
}

// The cut function of the path 0 - 1 - 2 - 3 with unit weights, cut(S) = the number of edges with one
// end in S, as a coverage: each edge is a concept of weight 2 covered by both its ends, and each
// element covers a concept of its own weighing minus its degree. Submodular, not monotone, cut(V) = 0.
inline std::unique_ptr<WeightedCoverageFunction> PathCut() {
  return std::make_unique<WeightedCoverageFunction>(
      std::vector<std::vector<int>>{{0, 3}, {0, 1, 4}, {1, 2, 5}, {2, 6}},
      std::vector<double>{2, 2, 2, -1, -2, -2, -1});
}

template <class T>
std::unique_ptr<T> MakeBase(BaseKind kind, int n) {
  switch (kind) {
    case BaseKind::kModularWithOffset:
      return ModularOf(n, {1.0, 0.25, 2.0, 0.5, 1.5, 0.75, 3.0, 1.25}, 0.5);
    case BaseKind::kCurved:
      if constexpr (std::is_same_v<T, SupermodularFunction>) {
        return std::make_unique<SquaredCardinalityFunction>(n);
      } else {
        return CoverageOf(n);
      }
    case BaseKind::kNonMonotone:
      return ModularOf(n, {-1.0, -2.0, 0.5, -1.5, -0.25, -3.0, 0.75, -0.5}, 0.25);
  }
  return nullptr;
}

template <class T>
const char* InstanceName() {
  if constexpr (std::is_same_v<T, SubmodularFunction>) {
    return "SubmodularFunction";
  } else if constexpr (std::is_same_v<T, SupermodularFunction>) {
    return "SupermodularFunction";
  } else {
    return "SetFunction";
  }
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_FUNCTIONS_COMBINATOR_TEST_SUPPORT_H
