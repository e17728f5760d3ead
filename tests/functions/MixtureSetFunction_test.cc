/*
 * Checks a weighted sum of set functions against independently built formulas, hand-computed
 * values and exact error texts, using the GoogleTest framework. The small helpers build lists of
 * owned components and read back the stored weights; the tests then evaluate a mixture directly,
 * through incremental growing and shrinking contexts, and inside the greedy maximiser. Ownership
 * is the recurring theme: a mixture takes its components by move, a refused call must leave them
 * with the caller, copies must be deep, and a mixture moved from is left with no components. Many
 * tests run a table of cases in a loop, with SCOPED_TRACE naming the failing row.
 */
#include "functions/MixtureSetFunction.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/ModularFunction.h"
#include "functions/combinator_test_support.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::BaseKind;
using testing::CoverageOf;
using testing::Direct;
using testing::EvaluationCountingFunction;
using testing::ExpectMatchesFormula;
using testing::Formula;
using testing::MakeBase;
using testing::MakeSet;
using testing::MaskOf;
using testing::MixtureFormula;
using testing::ModularOf;

// Shortens the class name, so that a test only has to name the base type T, which fixes the type
// of the components held.
template <class T>
using Mixture = MixtureSetFunction<T>;

// A component vector from the given pointers, in order.
template <class T, class... F>
std::vector<std::unique_ptr<T>> Components(F&&... parts) {
  // The vector is filled by push_back because unique_ptr cannot be copied out of an initializer
  // list. The fold over the comma operator runs left to right, so component i is argument i and
  // lines up with weight i.
  std::vector<std::unique_ptr<T>> components;
  (components.push_back(std::forward<F>(parts)), ...);
  return components;
}

// The stored weights, read by moving the contents out of a copy.
template <class T>
std::vector<double> WeightsOf(const Mixture<T>& mixture) {
  // The contents type takes over what it is given and empties the source. Working on a copy keeps
  // the mixture under test usable, so a test can call this repeatedly on one object.
  Mixture<T> copy(mixture);
  return MixtureSetFunctionContents<T>(std::move(copy)).weights;
}

// Builds one function per entry of kBaseKinds, in that order. Callers pass three weights along
// with the result, so adding a kind there means extending those weight lists too, as the
// constructor refuses unequal counts.
template <class T>
std::vector<std::unique_ptr<T>> OneOfEachKind(int n) {
  std::vector<std::unique_ptr<T>> parts;
  for (const BaseKind kind : testing::kBaseKinds) parts.push_back(MakeBase<T>(kind, n));
  return parts;
}

// Compares a mixture of T with the same weighted sum put together from separately built
// components, first with the weights kept as given and then with the weights projected onto the
// simplex.
template <class T>
void CheckAgainstTheClosedFormula() {
  constexpr int n = 6;
  std::vector<Formula> parts;
  // These instances are separate from the ones the mixtures use, since each mixture takes
  // ownership of its own list. The formulas read these, so the expected values do not come from
  // the mixture's components.
  std::vector<std::unique_ptr<T>> references = OneOfEachKind<T>(n);
  for (const auto& f : references) parts.push_back(Direct(*f));
  // Without projection the weights stay as given, a weight of 0 included.
  {
    SCOPED_TRACE(std::string(testing::InstanceName<T>()) + ", as given");
    // The weights sum to 2.5, so a constructor that normalised them regardless of the false flag
    // would give values off by that factor.
    const Mixture<T> g({2.0, 0.0, 0.5}, OneOfEachKind<T>(n), false);
    ExpectMatchesFormula(g, MixtureFormula({2.0, 0.0, 0.5}, parts), 0, 11);
  }
  // Projected: (0.6, -0.2, 0.8) sorted is 0.8, 0.6, -0.2; the two largest stay positive with
  // theta = (0.8 + 0.6 - 1) / 2 = 0.2, so the weights become (0.4, 0, 0.6).
  {
    SCOPED_TRACE(std::string(testing::InstanceName<T>()) + ", projected");
    const Mixture<T> g({0.6, -0.2, 0.8}, OneOfEachKind<T>(n), true);
    const std::vector<double> weights = WeightsOf(g);
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run if it
    // is shorter.
    ASSERT_EQ(weights.size(), 3u);
    // The first and last weights are results of subtracting theta, 0.6 - 0.2 and 0.8 - 0.2, and
    // carry rounding error. The middle one is cut off at zero instead of computed, so it is
    // compared exactly.
    EXPECT_NEAR(weights[0], 0.4, 1e-15);
    EXPECT_EQ(weights[1], 0.0);
    EXPECT_NEAR(weights[2], 0.6, 1e-15);
    ExpectMatchesFormula(g, MixtureFormula({0.4, 0.0, 0.6}, parts), 0, 12);
  }
}

// The three base types are separate instantiations of the template, so each one is run on its own.
TEST(MixtureSetFunction, MatchesTheClosedFormulaDirectlyAndThroughEveryContext) {
  CheckAgainstTheClosedFormula<SetFunction>();
  CheckAgainstTheClosedFormula<SubmodularFunction>();
  CheckAgainstTheClosedFormula<SupermodularFunction>();
}

// Nests mixtures and wrappers: the outer mixture is 2 times an inner mixture plus 3 times a
// conditional mutual information of a contraction of a coverage. The expected formula is composed
// level by level in the same shape.
TEST(MixtureSetFunction, MixesAMixtureAndTheWrappers) {
  constexpr int n = 7;
  const std::vector<int> contraction = {2}, attraction = {0, 5}, conditioning = {3};
  std::vector<std::unique_ptr<SubmodularFunction>> inner_parts;
  inner_parts.push_back(ModularOf(n, {1, 0.5, 2, 0.25, 1.5, 3, 0.75}, 0.5));
  inner_parts.push_back(CoverageOf(n));
  auto inner = std::make_unique<Mixture<SubmodularFunction>>(std::vector<double>{1.5, 0.5},
                                                             std::move(inner_parts), false);
  auto contracted = std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(
      CoverageOf(n), MakeSet(n, contraction), true, false);
  auto conditioned =
      std::make_unique<CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>>(
          std::move(contracted), MakeSet(n, attraction), MakeSet(n, conditioning), true, false);
  const Mixture<SubmodularFunction> g(std::move(inner), 2.0, std::move(conditioned), 3.0, false);

  // The first modular and coverage functions were moved into the mixture, so equal ones are built
  // again for the formula side.
  const auto modular = ModularOf(n, {1, 0.5, 2, 0.25, 1.5, 3, 0.75}, 0.5);
  const auto coverage = CoverageOf(n);
  const Formula inner_formula = MixtureFormula({1.5, 0.5}, {Direct(*modular), Direct(*coverage)});
  const Formula wrapped = testing::ConditionalMutualInformationFormula(
      testing::ContractionFormula(Direct(*coverage), n, MaskOf(contraction), false), MaskOf(attraction),
      MaskOf(conditioning), false);
  ExpectMatchesFormula(g, MixtureFormula({2.0, 3.0}, {inner_formula, wrapped}), 0, 13);

  // A clone is deep, level by level: destroying it leaves the original whole.
  const double want = g.Evaluate(MakeSet(n, {1, 4}));
  // The clone is evaluated, destroyed, and the original evaluated again. If any level shared a
  // component with the clone, the last call would read a destroyed object.
  std::unique_ptr<SubmodularFunction> clone(g.clone());
  EXPECT_EQ(clone->Evaluate(MakeSet(n, {1, 4})), want);
  clone.reset();
  EXPECT_EQ(g.Evaluate(MakeSet(n, {1, 4})), want);
}

// Runs each weight vector through the constructor and through setComponentWeights, and expects the
// same stored weights from both.
TEST(MixtureSetFunction, KeepsOrProjectsTheGivenWeights) {
  constexpr int n = 3;
  struct Case {
    std::vector<double> given;
    bool project;
    std::vector<double> want;
  };
  // Projected rows by hand: (2, 0) keeps only its largest entry, theta = (2 - 1) / 1 = 1, giving
  // (1, 0). For (-1, -1), theta = (-2 - 1) / 2 = -1.5, giving (0.5, 0.5), so a negative weight is
  // acceptable when projecting. (0.5, 0.5) already sums to 1 and has to come back unchanged.
  const Case cases[] = {
      {{2.0, 3.0}, false, {2.0, 3.0}},    // not normalised
      {{0.0, -0.0}, false, {0.0, -0.0}},  // zero of either sign is accepted
      {{2.0, 0.0}, true, {1.0, 0.0}},    {{-1.0, -1.0}, true, {0.5, 0.5}}, {{0.5, 0.5}, true, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given) + (c.project ? " projected" : ""));
    const Mixture<SetFunction> g(std::vector<double>(c.given),
                                 Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), CoverageOf(n)),
                                 c.project);
    EXPECT_EQ(WeightsOf(g), c.want);
    // Starts from weights (1, 1), which no row expects, so the check after the setter cannot pass
    // on the old values.
    Mixture<SetFunction> h(std::vector<double>{1.0, 1.0},
                           Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), CoverageOf(n)), false);
    h.setComponentWeights(c.given, c.project);
    EXPECT_EQ(WeightsOf(h), c.want);
    // Puts (1, 1) back before the second call. Without it, a setter that ignored a temporary
    // vector would still show the result of the earlier call with a named one.
    h.setComponentWeights(std::vector<double>{1.0, 1.0}, false);
    h.setComponentWeights(std::vector<double>(c.given), c.project);
    EXPECT_EQ(WeightsOf(h), c.want);
  }
  // 2 f1 + 3 f2 at {0, 2}: 2 (1 + 4) + 3 (1 + 2 + 0.5 + 3 + 1.5) = 10 + 24.
  const Mixture<SetFunction> g({2.0, 3.0}, Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), CoverageOf(n)),
                               false);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {0, 2})), 34.0);
  EXPECT_EQ(g.NumberOfComponents(), 2);
}

// Each row breaks at least one constructor rule, and the exact text shows which rule is checked
// first. After the throw, the weight vector must keep its size and the component vector must hold
// the same pointers as before.
TEST(MixtureSetFunction, RefusesBadConstructionsAndLeavesTheCallerItsArguments) {
  constexpr int n = 4;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<double> weights;
    std::vector<int> sizes;  // 0: a missing component
    bool project;
    std::string text;
  };
  // When several entries are bad, the first one is named: in the row with weights (1, -0.5, -1)
  // the message quotes -0.5. NaN is refused even with projection on, where a negative weight would
  // be allowed.
  const Case cases[] = {
      {"count",
       {1, 1},
       {n, n, n},
       false,
       "Invalid argument, number of weights 2 must match number of components 3."},
      {"none", {}, {}, false, "Invalid argument, must have at least one component."},
      {"first missing",
       {1, 1},
       {0, n},
       false,
       "Invalid argument, all components must be present, component 0 missing."},
      // The first offending position decides: a size at 1 before a missing component at 2 ...
      {"size then missing",
       {1, 1, 1},
       {n, n + 1, 0},
       false,
       "Invalid argument, all components must have same ground set size n=|V|, found sizes 4 and 5."},
      // ... and a missing component at 1 before a size at 2.
      {"missing then size",
       {1, 1, 1},
       {n, 0, n + 1},
       false,
       "Invalid argument, all components must be present, missing component at position 1."},
      // The components are checked before the weights.
      {"size and weight",
       {-1, 1},
       {n, n - 1},
       false,
       "Invalid argument, all components must have same ground set size n=|V|, found sizes 4 and 3."},
      {"negative",
       {1, -0.5, -1},
       {n, n, n},
       false,
       "Invalid argument, found weight -5.000000e-01, weights must be all non-negative."},
      {"NaN",
       {1, nan},
       {n, n},
       false,
       "Invalid argument, found weight nan, weights must be all non-negative."},
      {"NaN projected",
       {nan, 1},
       {n, n},
       true,
       "Invalid argument, found weight nan, weights must be all non-negative."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> weights = c.weights;
    std::vector<std::unique_ptr<SetFunction>> components;
    for (const int size : c.sizes) {
      // Size 0 in the table stands for a null component. Five values are listed because the
      // largest size used is n + 1 = 5.
      components.push_back(size == 0 ? nullptr : ModularOf(size, {1, 2, 3, 4, 5}, 0));
    }
    // Raw pointers are recorded before the call so that identity can be compared afterwards: the
    // same objects must still sit at the same positions, not merely the same number of them.
    std::vector<const SetFunction*> before;
    for (const auto& f : components) before.push_back(f.get());
    // std::move is only a cast, so the vectors lose their contents only if the constructor
    // actually takes them. It has to finish its checks before it does.
    EXPECT_THROW_SOURCE_MESSAGE(Mixture<SetFunction>(std::move(weights), std::move(components), c.project),
                                std::invalid_argument, "MixtureSetFunction", c.text);
    // A vector that had been moved from would normally be empty here, so an unchanged size shows
    // that the weights were not taken before the throw.
    EXPECT_EQ(weights.size(), c.weights.size());
    ASSERT_EQ(components.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(components[i].get(), before[i]);
  }
}

// The counterpart of the constructor test for setComponentWeights: after each refusal the mixture
// must still hold (1, 2). The steps after the loop depend on their order, as the same infinite
// vector is passed twice and the mixture is emptied at the end.
TEST(MixtureSetFunction, RefusesBadWeightsAndKeepsTheStoredOnes) {
  constexpr int n = 3;
  Mixture<SetFunction> g({1.0, 2.0}, Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), CoverageOf(n)),
                         false);
  struct Case {
    const char* label;
    std::vector<double> weights;
    bool project;
    std::string text;
  };
  const Case cases[] = {
      {"count", {1, 2, 3}, false, "Invalid argument, number of weights 3 must match number of components 2."},
      {"negative",
       {1, -2},
       false,
       "Invalid argument, found weight -2.000000e+00, weights must be all non-negative."},
      {"NaN",
       {std::nan(""), 1},
       true,
       "Invalid argument, found weight nan, weights must be all non-negative."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(g.setComponentWeights(c.weights, c.project), std::invalid_argument,
                                "setComponentWeights", c.text);
    // The rvalue call gets its own copy, as the row is const. The stored weights are checked after
    // both forms of the call.
    std::vector<double> taken = c.weights;
    EXPECT_THROW_SOURCE_MESSAGE(g.setComponentWeights(std::move(taken), c.project), std::invalid_argument,
                                "setComponentWeights", c.text);
    EXPECT_EQ(WeightsOf(g), std::vector<double>({1.0, 2.0}));
  }
  // An infinite weight reaches the projection, whose refusal passes through; nothing is taken.
  const std::string non_finite = "Invalid argument, vector has a non-finite value at position 1.";
  std::vector<double> infinite = {1.0, std::numeric_limits<double>::infinity()};
  // Infinity is neither negative nor NaN, so it gets past the weight check, and the error names
  // the projection function as its source. The projection must therefore run before the new
  // weights replace the stored ones.
  EXPECT_THROW_SOURCE_MESSAGE(g.setComponentWeights(std::move(infinite), true), std::invalid_argument,
                              "SimplexProjectionOfRealPtrInPlace", non_finite);
  EXPECT_EQ(infinite.size(), 2u);
  EXPECT_EQ(WeightsOf(g), std::vector<double>({1.0, 2.0}));
  auto components = Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), CoverageOf(n));
  // Reuses the vector that the setter just refused, which works only because that call left it
  // intact. The constructor must likewise leave both weights and components in place when the
  // projection throws.
  EXPECT_THROW_SOURCE_MESSAGE(Mixture<SetFunction>(std::move(infinite), std::move(components), true),
                              std::invalid_argument, "SimplexProjectionOfRealPtrInPlace", non_finite);
  EXPECT_EQ(infinite.size(), 2u);
  EXPECT_EQ(components.size(), 2u);
  // An emptied mixture refuses every weight vector.
  MixtureSetFunctionContents<SetFunction> contents(std::move(g));
  // Zero weights match zero components, so the count check passes and the missing components are
  // reported. With one weight, as in the call below, the count mismatch is reported instead.
  EXPECT_THROW_SOURCE_MESSAGE(g.setComponentWeights(std::vector<double>{}, false), std::invalid_argument,
                              "setComponentWeights", "Invalid argument, must have at least one component.");
  EXPECT_THROW_SOURCE_MESSAGE(g.setComponentWeights(std::vector<double>{1.0}, true), std::invalid_argument,
                              "setComponentWeights",
                              "Invalid argument, number of weights 1 must match number of components 0.");
}

// Covers the constructors that take two to five components, each followed by its weight, with the
// projection flag last. The first half checks which weight lands where; the second half checks the
// order of the refusals and that no component is lost by them.
TEST(MixtureSetFunction, ListedComponentsFollowTheirWeights) {
  constexpr int n = 3;
  // Makes a new component at each call, since every one passed to a constructor is given away.
  auto f = []() -> std::unique_ptr<SetFunction> { return ModularOf(n, {1, 2, 4}, 0); };
  EXPECT_EQ(WeightsOf(Mixture<SetFunction>(f(), 1, f(), 2, false)), std::vector<double>({1, 2}));
  EXPECT_EQ(WeightsOf(Mixture<SetFunction>(f(), 1, f(), 2, f(), 3, false)), std::vector<double>({1, 2, 3}));
  EXPECT_EQ(WeightsOf(Mixture<SetFunction>(f(), 1, f(), 2, f(), 3, f(), 4, false)),
            std::vector<double>({1, 2, 3, 4}));
  EXPECT_EQ(WeightsOf(Mixture<SetFunction>(f(), 1, f(), 2, f(), 3, f(), 4, f(), 5, false)),
            std::vector<double>({1, 2, 3, 4, 5}));
  // Each weight belongs to the component it follows: 1 m + 2 (2 m) at {1} is 2 + 8.
  const Mixture<SetFunction> paired(f(), 1, std::unique_ptr<SetFunction>(ModularOf(n, {2, 4, 8}, 0)), 2,
                                    false);
  EXPECT_EQ(paired.Evaluate(1), 10.0);
  // Sorted, the weights are 2, -1, -1. Only the largest stays positive, with theta = (2 - 1) / 1 =
  // 1, so the result is (0, 0, 1), and the surviving weight must return to the third position.
  const Mixture<SetFunction> projected(f(), -1, f(), -1, f(), 2, true);
  EXPECT_EQ(WeightsOf(projected), std::vector<double>({0.0, 0.0, 1.0}));

  // Refused calls leave every component with the caller.
  std::unique_ptr<SetFunction> f1 = f(), f2 = f(), f3, f4 = f();
  std::unique_ptr<SetFunction> f5 =
      std::make_unique<ModularFunction<double>>(std::vector<double>(12, 1.0), 0.0, true);
  const std::vector<const SetFunction*> before = {f1.get(), f2.get(), nullptr, f4.get(), f5.get()};
  // Captures by reference, so each call compares the pointers as they are at that moment with the
  // snapshot. It stops being valid once f3 is assigned, which is why the last part checks f3 and
  // f5 separately.
  auto unchanged = [&] {
    return std::vector<const SetFunction*>({f1.get(), f2.get(), f3.get(), f4.get(), f5.get()}) == before;
  };
  EXPECT_THROW_SOURCE_MESSAGE(
      Mixture<SetFunction>(std::move(f1), 1, std::move(f2), 1, std::move(f3), 1, false),
      std::invalid_argument, "MixtureSetFunction",
      "Invalid argument, components (f1, f2, and f3) must be present.");
  EXPECT_TRUE(unchanged());
  // The weights come first, even with a component missing.
  EXPECT_THROW_SOURCE_MESSAGE(
      Mixture<SetFunction>(std::move(f1), 1, std::move(f2), -1, std::move(f3), 1, false),
      std::invalid_argument, "MixtureSetFunction",
      "Invalid argument, found weight -1.000000e+00, weights must be all non-negative.");
  EXPECT_THROW_SOURCE_MESSAGE(Mixture<SetFunction>(std::move(f1), std::nan(""), std::move(f2), 1, false),
                              std::invalid_argument, "MixtureSetFunction",
                              "Invalid argument, found weight nan, weights must be all non-negative.");
  // The constructor for two components has its own wording for a missing one. The null f3 is
  // passed first here, so the check has to cover the first position as well.
  EXPECT_THROW_SOURCE_MESSAGE(Mixture<SetFunction>(std::move(f3), 1, std::move(f2), 1, false),
                              std::invalid_argument, "MixtureSetFunction",
                              "Invalid argument, both components (f1 and f2) must be present.");
  EXPECT_THROW_SOURCE_MESSAGE(
      Mixture<SetFunction>(std::move(f1), 1, std::move(f2), 1, std::move(f4), 1, std::move(f3), 1, false),
      std::invalid_argument, "MixtureSetFunction",
      "Invalid argument, components (f1, f2, f3, and f4) must be present.");
  EXPECT_THROW_SOURCE_MESSAGE(Mixture<SetFunction>(std::move(f1), 1, std::move(f2), 1, std::move(f3), 1,
                                                   std::move(f4), 1, std::move(f5), 1, false),
                              std::invalid_argument, "MixtureSetFunction",
                              "Invalid argument, components (f1, f2, f3, f4, and f5) must be present.");
  // One check covers the calls since the previous one: a component taken by any of them would have
  // left a null behind.
  EXPECT_TRUE(unchanged());
  // A size mismatch at the last component is found before the components are taken.
  f3 = f();
  // Remembered as a raw pointer, because the snapshot above still has null in the place of f3.
  const SetFunction* third = f3.get();
  EXPECT_THROW_SOURCE_MESSAGE(
      Mixture<SetFunction>(std::move(f1), 1, std::move(f2), 1, std::move(f3), 1, std::move(f4), 1,
                           std::move(f5), 1, false),
      std::invalid_argument, "MixtureSetFunction",
      "Invalid argument, all components must have same ground set size n=|V|, found sizes 3 "
      "and 12.");
  EXPECT_EQ(f3.get(), third);
  EXPECT_EQ(f5.get(), before[4]);
  // Shows that the component is still usable and not only still pointed to: twelve weights of 1
  // over the full set give 12.
  EXPECT_EQ(f5->Evaluate(FixedGroundSet(12)), 12.0);
}

// Fixes the order of the argument checks: a set over too large a ground set is reported before a
// bad element. Sets over a smaller ground set than the mixture's are accepted.
TEST(MixtureSetFunction, ChecksSetsBeforeElementsAndAcceptsSmallerSets) {
  constexpr int n = 5;
  const Mixture<SetFunction> g(
      {1.0, 1.0}, Components<SetFunction>(ModularOf(n, {1, 2, 4, 8, 16}, 0), CoverageOf(n)), false);
  const UnorderedHashSet fine = MakeSet(n, {0});
  // The set is empty, so it is refused for the size of its ground set, 6 against 5, and not for an
  // element it contains.
  const UnorderedHashSet large(n + 1, false);
  const std::string large_set = "Too large ground set size = 6.";
  struct Case {
    const char* label;
    // The call is stored as a closure and run only inside the throwing assertion, so building the
    // table does not throw.
    std::function<void()> call;
    const char* function;
    std::string text;
  };
  // Rows that pair -1 or n with the large set are wrong in both arguments, and the set is the one
  // reported. In the Loss row, 1 is not in the empty set, so the short-cut would answer 0 if it
  // came before the size check.
  const Case cases[] = {
      {"Evaluate(v)", [&] { g.Evaluate(n); }, "Evaluate", "Invalid element = 5."},
      {"Evaluate(S)", [&] { g.Evaluate(large); }, "Evaluate", large_set},
      {"EvaluateUnion(v, S)", [&] { g.EvaluateUnion(-1, large); }, "EvaluateUnion", large_set},
      {"EvaluateUnion(v, S) element", [&] { g.EvaluateUnion(-1, fine); }, "EvaluateUnion",
       "Invalid element = -1."},
      {"EvaluateUnion(A, B)", [&] { g.EvaluateUnion(fine, large); }, "EvaluateUnion", large_set},
      {"EvaluateUnionAndSecondArg", [&] { g.EvaluateUnionAndSecondArg(n, large); },
       "EvaluateUnionAndSecondArg", large_set},
      {"EvaluateAfterSubtraction(S, v)", [&] { g.EvaluateAfterSubtraction(fine, n); },
       "EvaluateAfterSubtraction", "Invalid element = 5."},
      {"EvaluateAfterSubtraction(A, B)", [&] { g.EvaluateAfterSubtraction(large, fine); },
       "EvaluateAfterSubtraction", large_set},
      // The membership short-cuts come after the checks.
      {"Gain", [&] { g.Gain(0, large); }, "Gain", large_set},
      {"Gain element", [&] { g.Gain(n, fine); }, "Gain", "Invalid element = 5."},
      {"Loss", [&] { g.Loss(1, large); }, "Loss", large_set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(c.call(), std::invalid_argument, c.function, c.text);
  }
  // A smaller set passes to the components unchanged; a pair of sets meets over the larger one.
  EXPECT_EQ(g.Evaluate(MakeSet(3, {2})), 4.0 + 5.0);
  EXPECT_EQ(g.EvaluateUnion(MakeSet(5, {4}), MakeSet(3, {2})), g.Evaluate(MakeSet(n, {2, 4})));
}

// A weight of 0 is multiplied in rather than skipped: the component is still evaluated and its
// context still updated.
TEST(MixtureSetFunction, AZeroWeightStillAsksItsComponent) {
  constexpr int n = 3;
  const double inf = std::numeric_limits<double>::infinity();
  const Mixture<SetFunction> g(
      {1.0, 0.0}, Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), ModularOf(n, {1, 2, 4}, inf)), false);
  // The second component has an infinite offset, and 0 times infinity is NaN in floating point.
  // Skipping the component at weight 0 would give 2 instead.
  EXPECT_TRUE(std::isnan(g.Evaluate(MakeSet(n, {1}))));

  using Counting = EvaluationCountingFunction<SetFunction>;
  auto counting = std::make_unique<Counting>(CoverageOf(n));
  // The raw pointer is taken before the component is moved into the mixture. Moving a unique_ptr
  // does not move the object, so the pointer stays valid for as long as h lives, and the counts
  // can be read through it.
  const Counting* f = counting.get();
  Mixture<SetFunction> h({1.0, 0.0}, Components<SetFunction>(ModularOf(n, {1, 2, 4}, 0), std::move(counting)),
                         false);
  h.Evaluate(MakeSet(n, {1}));
  EXPECT_EQ(f->Evaluations(), 1);
  // Gain of a member and Loss of a non-member ask no component.
  f->ResetCounts();
  // Adding a member or removing a non-member changes nothing, so the answer is 0 without asking
  // the components. Both calls share one set, {1}.
  EXPECT_EQ(h.Gain(1, MakeSet(n, {1})), 0.0);
  EXPECT_EQ(h.Loss(0, MakeSet(n, {1})), 0.0);
  EXPECT_EQ(f->Evaluations(), 0);
  // Its context is still moved at every step.
  UnorderedHashSet S(n, false);
  auto context = h.MakeGrowingContextExternal(S);
  context->DisjointGain(2, S);
  context->AddNewElementToContext(2, S, true);
  // One gain query and one addition must count as one of each, so the addition may not ask the
  // component for another gain.
  EXPECT_EQ(f->Gains(), 1);
  EXPECT_EQ(f->Updates(), 1);
}

// Follows the value of contexts step by step with hand-computed numbers. The context is made once
// and then used across a change of weights, so the steps build on each other.
TEST(MixtureSetFunction, ContextsStartAtTheMixturesValue) {
  constexpr int n = 4;
  // 2 (0.5 + w1(S)) + 3 w2(S), w1 = (1, 2, 3, 4), w2 = (4, 3, 2, 1): 1 at the empty set.
  auto make = [] {
    return Mixture<SetFunction>(
        {2.0, 3.0}, Components<SetFunction>(ModularOf(n, {1, 2, 3, 4}, 0.5), ModularOf(n, {4, 3, 2, 1}, 0)),
        false);
  };
  // Not const, because the weights are changed later while a context on this mixture is in use.
  // The full set gives 2 (0.5 + 10) + 3 * 10 = 51, where the shrinking contexts start.
  Mixture<SetFunction> g = make();
  EXPECT_EQ(g.MakeGrowingContextExternal()->CurrentValue(), 1.0);
  EXPECT_EQ(g.MakeGrowingContext()->CurrentValue(), 1.0);
  EXPECT_EQ(g.MakeShrinkingContextExternal()->CurrentValue(), 51.0);
  EXPECT_EQ(g.MakeShrinkingContext()->CurrentValue(), 51.0);

  UnorderedHashSet S(n, false);
  auto context = g.MakeGrowingContextExternal();
  // The gain of 0 is 2 * 1 + 3 * 4 = 14. Asking for it must not move the context, which stays at 1
  // until the element is added and the value becomes 15.
  EXPECT_EQ(context->DisjointGain(0, S), 14.0);
  EXPECT_EQ(context->CurrentValue(), 1.0);
  // Without insertion the value moves, the caller's set does not.
  EXPECT_TRUE(context->AddNewElementToContext(0, S, false));
  EXPECT_FALSE(S.contains(0));
  EXPECT_EQ(context->CurrentValue(), 15.0);
  // The context already counts 0 but the caller's set does not yet. Inserting it by hand brings
  // the two back in step before the set is passed again.
  S.insert(0);
  EXPECT_EQ(context->Gain(0, S), 0.0);
  // Adding a member is answered with false and leaves the value alone, unlike the first addition
  // of 0, which returned true.
  EXPECT_FALSE(context->AddElementToContext(0, S, true));
  EXPECT_EQ(context->CurrentValue(), 15.0);
  // New weights reach the next gains at once and the value at the next update.
  g.setComponentWeights(std::vector<double>{1.0, 1.0}, false);
  // With weights (1, 1) the gain of 1 is 2 + 3 = 5; the old weights would give 2 * 2 + 3 * 3 = 13.
  EXPECT_EQ(context->DisjointGain(1, S), 5.0);
  EXPECT_EQ(context->CurrentValue(), 15.0);
  context->AddNewElementToContext(1, S, true);
  // The value is formed anew from the components, 0.5 + (1 + 2) + (4 + 3) = 10.5. Adding the gain
  // to the old value would give 15 + 5 = 20, mixing two sets of weights.
  EXPECT_EQ(context->CurrentValue(), 0.5 + 3 + 7);
}

// An update through a mixture context returns true if at least one component's context moved, and
// false only if none did.
TEST(MixtureSetFunction, ContextsAnswerTheOrOfTheirSubContexts) {
  constexpr int n = 4;
  using CMI = CombinatorialConditionalMutualInformationWrapperSetFunction<SetFunction>;
  // With the switch on, an element of C moves neither context of a wrapper, which answers false.
  auto wrapper = [](std::vector<int> C) {
    return std::make_unique<CMI>(ModularOf(n, {1, 2, 3, 4}, 0), MakeSet(n, {0, 1}), MakeSet(n, C), true,
                                 false);
  };
  // The two wrappers condition on {2} and {2, 3}. Element 2 is in both, so neither moves and the
  // answer is false. Element 3 is only in the second, so the first one moves and the answer is
  // true, when growing and when shrinking alike.
  const Mixture<SetFunction> g(wrapper({2}), 1.0, wrapper({2, 3}), 1.0, false);
  UnorderedHashSet S(n, false);
  auto growing = g.MakeGrowingContextExternal(S);
  EXPECT_FALSE(growing->AddNewElementToContext(2, S, true));
  EXPECT_TRUE(growing->AddNewElementToContext(3, S, true));
  auto shrinking = g.MakeShrinkingContextExternal();
  UnorderedHashSet R(n, true);
  EXPECT_FALSE(shrinking->RemoveExistingElementFromContext(2, R, true));
  EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(3, R, true));
  EXPECT_FALSE(R.contains(3));
}

// Contexts need sets over exactly the mixture's ground set, so one element fewer is refused as
// well as one more. This is stricter than Evaluate, which accepts smaller sets.
TEST(MixtureSetFunction, ContextsRefuseSetsOfAnotherGroundSetSize) {
  constexpr int n = 4;
  const Mixture<SetFunction> g(ModularOf(n, {1, 2, 3, 4}, 0), 1.0, CoverageOf(n), 1.0, false);
  for (const int size : {n - 1, n + 1}) {
    SCOPED_TRACE(size);
    testing::ExpectContextsRefuseGroundSetSize(g, size);
    const UnorderedHashSet wrong(size, false);
    auto context = g.MakeShrinkingContextExternal(MakeSet(n, {1}));
    EXPECT_THROW(context->AssignContext(wrong), std::invalid_argument);
    // A refused assignment must leave the context at the set {1} it was made for, not half
    // changed.
    EXPECT_EQ(context->CurrentValue(), g.Evaluate(MakeSet(n, {1})));
  }
}

TEST(MixtureSetFunction, CopiesAreDeepAndSelfAssignmentKeepsTheComponents) {
  constexpr int n = 4;
  // Held by pointer so that it can be destroyed before the copies are used.
  auto original = std::make_unique<Mixture<SubmodularFunction>>(ModularOf(n, {1, 2, 3, 4}, 0), 2.0,
                                                                CoverageOf(n), 1.0, false);
  const UnorderedHashSet S = MakeSet(n, {1, 3});
  const double want = original->Evaluate(S);
  Mixture<SubmodularFunction> copy(*original);
  // Starts with other components and weights, giving 4 at {1, 3}, so the later comparison shows
  // that the assignment replaced them.
  Mixture<SubmodularFunction> assigned(ModularOf(n, {1, 1, 1, 1}, 0), 1.0, ModularOf(n, {1, 1, 1, 1}, 0), 1.0,
                                       false);
  assigned = *original;
  std::unique_ptr<SubmodularFunction> clone(original->clone());
  // The copy, the assigned mixture and the clone are evaluated only after this. Any component
  // shared with the original would by then be gone.
  original.reset();
  EXPECT_EQ(copy.Evaluate(S), want);
  EXPECT_EQ(assigned.Evaluate(S), want);
  EXPECT_EQ(clone->Evaluate(S), want);

  // Self-assignment goes through a reference to the same object. An assignment that dropped its
  // old components before cloning the source would lose them here, so the count, the value and a
  // new context are all checked.
  Mixture<SubmodularFunction>& same = copy;
  copy = same;
  EXPECT_EQ(copy.NumberOfComponents(), 2);
  EXPECT_EQ(copy.Evaluate(S), want);
  EXPECT_EQ(copy.MakeGrowingContextExternal(S)->CurrentValue(), want);
}

// Moving from a mixture leaves it with no components and a ground set of size 0. Queries then
// answer as an empty sum does, and assigning to it makes it usable again.
TEST(MixtureSetFunction, AnEmptiedMixtureCanOnlyBeDestroyedOrAssigned) {
  constexpr int n = 4;
  Mixture<SetFunction> g(ModularOf(n, {1, 2, 3, 4}, 0), 2.0, CoverageOf(n), 1.0, false);
  const double want = g.Evaluate(MakeSet(n, {0}));
  Mixture<SetFunction> moved(std::move(g));
  EXPECT_EQ(moved.Evaluate(MakeSet(n, {0})), want);
  EXPECT_EQ(g.NumberOfComponents(), 0);
  EXPECT_EQ(g.GroundSetSize(), 0);
  EXPECT_EQ(g.Evaluate(FixedEmptySet(0)), 0.0);
  // A ground set of size 0 has no elements, so even element 0 is invalid.
  EXPECT_THROW_SOURCE_MESSAGE(g.Evaluate(0), std::invalid_argument, "Evaluate", "Invalid element = 0.");
  // With no component to object, the property questions are answered true.
  EXPECT_TRUE(g.IsSubmodular());
  EXPECT_TRUE(g.IsMonotoneNonDecreasing());
  auto context = g.MakeGrowingContextExternal(FixedEmptySet(0));
  EXPECT_EQ(context->CurrentValue(), 0.0);
  EXPECT_EQ(context->GroundSetSize(), 0);
  // This copies, so moved keeps its components and can still be taken apart below.
  g = moved;
  EXPECT_EQ(g.Evaluate(MakeSet(n, {0})), want);

  MixtureSetFunctionContents<SetFunction> contents(std::make_unique<Mixture<SetFunction>>(std::move(moved)));
  EXPECT_EQ(contents.weights, std::vector<double>({2.0, 1.0}));
  ASSERT_EQ(contents.components.size(), 2u);
  // The components come out unscaled: the modular function gives its own 4 at {3}, not 2 * 4 = 8,
  // as the weight is handed over separately.
  EXPECT_EQ(contents.components[0]->Evaluate(MakeSet(n, {3})), 4.0);
  // Assigning to contents that are already filled replaces them, and g ends up empty as after any
  // other move.
  contents = std::move(g);
  EXPECT_EQ(g.NumberOfComponents(), 0);
  EXPECT_EQ(contents.components.size(), 2u);
}

TEST(MixtureSetFunction, AnswersPropertiesAndDescribesItself) {
  constexpr int n = 3;
  // The squared cardinality is not submodular: a SetFunction mixture says so even at weight 0.
  const Mixture<SetFunction> plain(CoverageOf(n), 1.0,
                                   std::make_unique<testing::SquaredCardinalityFunction>(n), 0.0, false);
  EXPECT_FALSE(plain.IsSubmodular());
  EXPECT_FALSE(plain.IsSupermodular());
  EXPECT_TRUE(plain.IsMonotoneNonDecreasing());
  EXPECT_TRUE(plain.IsNormalized());
  EXPECT_EQ(plain.Description(), "mixture set function");
  // Modular functions are supermodular too, so the sum is supermodular. The weight -1 rules out
  // monotone and the offset 2 rules out normalised, although the squared cardinality alone would
  // be both.
  const Mixture<SupermodularFunction> super(std::make_unique<testing::SquaredCardinalityFunction>(n), 1.0,
                                            ModularOf(n, {1, -1, 1}, 2), 1.0, false);
  EXPECT_TRUE(super.IsSupermodular());
  EXPECT_FALSE(super.IsSubmodular());
  EXPECT_FALSE(super.IsMonotoneNonDecreasing());
  EXPECT_FALSE(super.IsNormalized());
  EXPECT_EQ(super.Description(), "mixture supermodular set function");
  // A submodular function that says it is not: the SubmodularFunction instance takes its word, as it
  // cannot tell a modest answer from a true one.
  class Unsure : public testing::WeightedCoverageFunction {
   public:
    Unsure() : WeightedCoverageFunction({{0}, {1}, {2}}, {1, 1, 1}) {}
    bool IsSubmodular() const override { return false; }
  };
  const Mixture<SubmodularFunction> sub(std::make_unique<Unsure>(), 1.0, CoverageOf(n), 1.0, false);
  EXPECT_FALSE(sub.IsSubmodular());
  EXPECT_EQ(sub.Description(), "mixture submodular set function");
}

// A SubmodularFunction need not be submodular: the path cut contracted by C = {0} and normalised gets
// the scale 1 / (cut(V) - cut(C)) = -1, so g(S) = 1 - cut(S u {0}), which is supermodular. By hand
// g({1}) = g({0}) = 0, g({2}) = -2, g({3}) = -1; g({1, 2}) = 0, g({0, 1}) = 0, g({1, 3}) = -1;
// g({1, 2, 3}) = 1 and g({0, 1, 3}) = -1. The SubmodularFunction mixture asks every component whose
// weight is not 0, since the plain greedy's lazy path trusts its answer: had it trusted the mixture
// of g alone, it would have taken 0 after 1 at k = 3 (2's stale bound -2 lies below 0's fresh 0) and
// ended at [1 0 3] with the value -1, where the full scan takes [1 2 3] with the value 1.
TEST(MixtureSetFunction, SubmodularInstanceSaysSubmodularOnlyWhereEveryWeightedComponentDoes) {
  testing::OptmLogCapture log(spdlog::level::off);
  constexpr int n = 4;
  using testing::PathCut;
  // The two factories differ only in the last constructor argument. With false the contraction is
  // normalised and gets the scale -1 worked out above; with true it does not, and the last row of
  // the table expects it to count as submodular.
  const auto negative_scale = [] {
    return std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(PathCut(), MakeSet(n, {0}),
                                                                               true, false);
  };
  const auto unit_scale = [] {
    return std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(PathCut(), MakeSet(n, {0}),
                                                                               true, true);
  };
  // submodular and supermodular are the answers the mixture should give; truly_submodular is what
  // an exhaustive check of the values should find. The last may be true while the first is false,
  // but not the other way round. Components come from a factory because a mixture consumes them
  // and unique_ptrs cannot be copied out of a table.
  struct Case {
    const char* label;
    std::vector<double> weights;
    std::function<std::vector<std::unique_ptr<SubmodularFunction>>()> components;
    bool submodular;
    bool supermodular;
    bool truly_submodular;
  };
  const Case cases[] = {
      {"a negative-scale contraction alone",
       {1.0},
       [&] { return Components<SubmodularFunction>(negative_scale()); },
       false,
       true,
       false},
      {"a negative-scale contraction beside the cut",
       {0.5, 1.0},
       [&] { return Components<SubmodularFunction>(PathCut(), negative_scale()); },
       false,
       false,
       false},
      // Submodular, as the exhaustive check finds, but no answer of the parts can tell.
      {"a negative-scale contraction beside the cut at equal weights",
       {1.0, 1.0},
       [&] { return Components<SubmodularFunction>(PathCut(), negative_scale()); },
       false,
       false,
       true},
      // Weight 0 takes the part out of every value.
      {"a negative-scale contraction at weight 0",
       {1.0, 0.0},
       [&] { return Components<SubmodularFunction>(PathCut(), negative_scale()); },
       true,
       false,
       true},
      {"a unit-scale contraction beside a coverage",
       {1.0, 2.0},
       [&] { return Components<SubmodularFunction>(unit_scale(), CoverageOf(n)); },
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Mixture<SubmodularFunction> g(std::vector<double>(c.weights), c.components(), false);
    testing::ExpectModularityAnswersHold(g, c.submodular, c.supermodular, c.truly_submodular,
                                         UnorderedHashSet(n, true));
  }

  // The worked numbers.
  const Mixture<SubmodularFunction> g({1.0}, Components<SubmodularFunction>(negative_scale()), false);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {1, 2, 3})), 1.0);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {0, 1, 3})), -1.0);
  std::vector<int> order;
  double value = 0;
  // The running values are g({1}) = 0, g({1, 2}) = 0 and g({1, 2, 3}) = 1. The expected order also
  // rests on how ties are broken: 0 and 1 both gain 0 at the first step, and 0 and 2 both gain 0
  // at the second.
  GreedyConstrainedMaximization(g, CardinalitySetConstraint(n, 3), 3, UnorderedHashSet(n, true),
                                MakeSet(n, {}), MakeSet(n, {}), 0.0, NeverStopOnGain, nullptr, &order,
                                nullptr, &value);
  EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(value, 1.0);
}

// Components c1 = modular (1, 1, 0, -1) and c2 = modular (1, 0, 0, 2) along the order 0, 1, 2, 3:
// step 0 both gain 1 (measure 1), step 1 only c1 gains (0), step 2 nobody (1, a zero column),
// step 3 c1 falls and counts 0 while c2 gains 2 (0). The weights play no part.
TEST(MixtureSetFunction, MeasuresHowEvenlyTheComponentsShareEachGain) {
  constexpr int n = 4;
  const Mixture<SetFunction> g(ModularOf(n, {1, 1, 0, -1}, 0), 7.0, ModularOf(n, {1, 0, 0, 2}, 0), 0.0,
                               false);
  double mean = 0, max = 0, min = 0;
  Eigen::VectorXf entropies;
  SetFunction::RowMajorMatrixXf gains;
  // The order is the identity, so entry t of the result belongs to element t. The return value is
  // 1 when the measures were computed.
  ASSERT_EQ(g.ComponentGainEntropyAlongOrder({0, 1, 2, 3}, &mean, &max, &min, &entropies, &gains), 1);
  ASSERT_EQ(entropies.size(), 4);
  EXPECT_NEAR(entropies[0], 1.0f, 1e-6f);
  EXPECT_NEAR(entropies[1], 0.0f, 1e-6f);
  EXPECT_EQ(entropies[2], 1.0f);
  EXPECT_NEAR(entropies[3], 0.0f, 1e-6f);
  // The mean over the four steps is (1 + 0 + 1 + 0) / 4 = 0.5.
  EXPECT_NEAR(mean, 0.5, 1e-12);
  EXPECT_NEAR(max, 1.0, 1e-12);
  EXPECT_NEAR(min, 0.0, 1e-12);
  // One row per component and one column per step. The gain -1 of the first component at the last
  // step is stored as 0, so the matrix holds the gains after the cut at zero.
  SetFunction::RowMajorMatrixXf want(2, 4);
  want << 1, 1, 0, 0, 1, 0, 0, 2;
  EXPECT_EQ(gains, want);

  // One component: every step that gains has measure 0, never NaN or infinity.
  const Mixture<SetFunction> single({1.0}, Components<SetFunction>(ModularOf(n, {0.1, 0.7, 0, 0.3}, 0)),
                                    false);
  // The matrix pointer is null here, as each output is optional. A single component is a special
  // case because scaling an entropy by log(1) = 0 would divide by zero. Only step 2, with gain 0,
  // measures 1, so the mean is 1 / 4.
  ASSERT_EQ(single.ComponentGainEntropyAlongOrder({0, 1, 2, 3}, &mean, &max, &min, &entropies, nullptr), 1);
  EXPECT_EQ(entropies, Eigen::Vector4f(0, 0, 1, 0));
  EXPECT_EQ(mean, 0.25);
  EXPECT_EQ(max, 1.0);
  EXPECT_EQ(min, 0.0);
}

// The whole order has to be checked before any output is written. In the first row the valid
// element 0 comes before the bad 4, so writing along the way would leave traces.
TEST(MixtureSetFunction, RefusesABadOrderBeforeWritingAnything) {
  constexpr int n = 4;
  const Mixture<SetFunction> g(ModularOf(n, {1, 1, 0, -1}, 0), 1.0, ModularOf(n, {1, 0, 0, 2}, 0), 1.0,
                               false);
  struct Case {
    std::vector<int> order;
    std::string text;
  };
  // The last row has two faults, 1 repeated at position 2 and the invalid 9 at position 3. The
  // earlier position decides which one is reported.
  for (const Case& c : {Case{{0, 4}, "Invalid element = 4."}, Case{{-1}, "Invalid element = -1."},
                        Case{{1, 0, 1, 9}, "Element 1 repeated in order."}}) {
    SCOPED_TRACE(::testing::PrintToString(c.order));
    // Recognisable start values, with a vector length and matrix shape that fit none of the
    // orders, so that a resize would show up as well as a write.
    double mean = 42, max = 42, min = 42;
    Eigen::VectorXf entropies = Eigen::VectorXf::Constant(7, 3.0f);
    SetFunction::RowMajorMatrixXf gains(1, 1);
    gains(0, 0) = 5;
    EXPECT_THROW_SOURCE_MESSAGE(
        g.ComponentGainEntropyAlongOrder(c.order, &mean, &max, &min, &entropies, &gains),
        std::invalid_argument, "ComponentGainEntropyAlongOrder", c.text);
    EXPECT_EQ(mean, 42);
    EXPECT_EQ(max, 42);
    EXPECT_EQ(min, 42);
    EXPECT_EQ(entropies, Eigen::VectorXf::Constant(7, 3.0f));
    EXPECT_EQ(gains(0, 0), 5);
  }
  // Nothing to do: 0, and nothing touched.
  double mean = 42;
  EXPECT_EQ(g.ComponentGainEntropyAlongOrder({}, &mean, nullptr, nullptr, nullptr, nullptr), 0);
  // The repeated element is not refused here: with no output requested, the call returns 0 before
  // it looks at the order.
  EXPECT_EQ(g.ComponentGainEntropyAlongOrder({0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(mean, 42);
}

// Checks the listing of components on a stream and through a logger, one line each with the
// position and the component's own description.
TEST(MixtureSetFunction, PrintsAndLogsItsComponents) {
  constexpr int n = 3;
  const Mixture<SetFunction> g(ModularOf(n, {1, 2, 4}, 0), 1.0, CoverageOf(n), 1.0, false);
  std::ostringstream printed;
  g.PrintComponentNames(printed);
  EXPECT_EQ(printed.str(),
            "Comp 0: modular set function.\nComp 1: weighted coverage submodular set function.\n");

  // Declared before the sink, which writes into it by reference, so that it is destroyed after the
  // sink.
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  // Only the level and the message are printed. The default pattern includes a time stamp, which
  // would make the text differ from run to run.
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("mixture-test", sink);
  logger->set_level(spdlog::level::info);
  // Warn is above the logger's info level and is written; the debug call below adds nothing, so
  // the expected text holds each component once.
  g.LogComponentNames(logger, spdlog::level::warn);
  g.LogComponentNames(logger, spdlog::level::debug);  // below the logger's level
  logger->flush();
  EXPECT_EQ(
      logged.str(),
      "warning Comp 0: modular set function.\nwarning Comp 1: weighted coverage submodular set function.\n");
  // The logger is checked even at level off, where nothing would be written anyway.
  EXPECT_THROW_SOURCE_MESSAGE(g.LogComponentNames(nullptr, spdlog::level::off), std::invalid_argument,
                              "LogComponentNames", "Invalid nullptr logger object.");
}

// A mixture of two modular functions equals one modular function with the weights added up
// beforehand, so the greedy must pick the same elements in the same order for both.
TEST(MixtureSetFunction, TheGreedyPicksTheOrderOfTheHandMadeWeightedSum) {
  testing::OptmLogCapture log(spdlog::level::off);
  constexpr int n = 40;
  constexpr int k = 12;
  // The fixed seed makes the draws repeat from run to run. The test does not depend on their exact
  // values, as both functions are built from the same numbers.
  std::mt19937 engine(29);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::vector<double> a(n), b(n), sum(n);
  for (int v = 0; v < n; ++v) {
    a[v] = weight(engine);
    b[v] = weight(engine);
    // The same combination that the mixture forms from its component gains at weights 0.25 and
    // 0.75.
    sum[v] = 0.25 * a[v] + 0.75 * b[v];
  }
  const Mixture<SetFunction> g({0.25, 0.75}, Components<SetFunction>(ModularOf(n, a, 0), ModularOf(n, b, 0)),
                               false);
  const ModularFunction<double> hand_made(sum, true);
  const UnorderedHashSet all(n, true), none(n, false);
  std::vector<int> order, want_order;
  std::vector<float> gains, want_gains;
  GreedyConstrainedMaximization(g, CardinalitySetConstraint(n, k), k, all, none, none, 0.0, NeverStopOnGain,
                                nullptr, &order, &gains, nullptr);
  GreedyConstrainedMaximization(hand_made, CardinalitySetConstraint(n, k), k, all, none, none, 0.0,
                                NeverStopOnGain, nullptr, &want_order, &want_gains, nullptr);
  EXPECT_EQ(order, want_order);
  // The loop below indexes both vectors by the length of the first, so unequal lengths have to
  // stop the test here.
  ASSERT_EQ(gains.size(), want_gains.size());
  // Compared within a few units in the last place, since the mixture adds weighted gains at run
  // time and rounding may differ slightly from the sum made in advance.
  for (size_t t = 0; t < gains.size(); ++t) EXPECT_FLOAT_EQ(gains[t], want_gains[t]);
}

}  // namespace
}  // namespace tarnella
