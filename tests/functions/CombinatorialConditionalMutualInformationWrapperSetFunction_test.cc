/*
 * Checks a set function g built from a wrapped f, an attraction set A and an optional conditioning
 * set C: g(S) = scale * (f(S u C) + f(A u C) - f(S u A u C) - f(C)). Unless the unnormalised flag
 * is given, scale is 1 / K with K = f(A u C) - f(C), or 0 when K is 0. The wrapper takes ownership
 * of f, so the tests keep a second instance for expected values or a raw pointer for call counts.
 * Closed formulas, hand-computed values, refused arguments, incremental contexts, property answers
 * and copies are covered in turn.
 */
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/ModularFunction.h"
#include "functions/calibrated_concave_function.h"
#include "functions/combinator_test_support.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::BaseKind;
using testing::ConditionalMutualInformationFormula;
using testing::ContractionFormula;
using testing::CoverageOf;
using testing::Direct;
using testing::EvaluationCountingFunction;
using testing::ExpectMatchesFormula;
using testing::MakeBase;
using testing::MakeSet;
using testing::MaskOf;
using testing::ModularOf;

template <class T>
using CMI = CombinatorialConditionalMutualInformationWrapperSetFunction<T>;

// Runs one instance T through the base kinds, the membership switch and the normalisation flag.
// Two wrappers are compared with the formula in each combination, one built with C and one
// without.
template <class T>
void CheckCcmiAgainstTheClosedFormula() {
  constexpr int n = 6;
  // A and C overlap in 3, so that an element of both is met too.
  const std::vector<int> attraction = {0, 3}, conditioning = {3, 5};
  for (const BaseKind kind : testing::kBaseKinds) {
    for (const bool check_membership : {true, false}) {
      for (const bool unnormalized : {false, true}) {
        SCOPED_TRACE(std::string(testing::InstanceName<T>()) + ", " + testing::NameOf(kind) +
                     (check_membership ? ", switch on" : ", switch off") +
                     (unnormalized ? ", unnormalised" : ", normalised"));
        // g consumes the function it wraps, so the formula reads a second instance made by the
        // same call. The two must be equal functions for the comparison to mean anything.
        const std::unique_ptr<T> reference = MakeBase<T>(kind, n);
        const uint32_t A = MaskOf(attraction), C = MaskOf(conditioning);
        const unsigned seed = static_cast<unsigned>(kind) * 4 + unnormalized;
        const CMI<T> g(MakeBase<T>(kind, n), MakeSet(n, attraction), MakeSet(n, conditioning),
                       check_membership, unnormalized);
        // The third argument is empty with the switch on and {0, 3, 5}, the union of A and C, with
        // it off: without membership checks the wrapper does not sort out the elements of those
        // sets itself.
        ExpectMatchesFormula(g, ConditionalMutualInformationFormula(Direct(*reference), A, C, unnormalized),
                             check_membership ? 0u : (A | C), seed);
        // Without a conditioning set: the plain mutual information with A.
        const CMI<T> plain(MakeBase<T>(kind, n), MakeSet(n, attraction), check_membership, unnormalized);
        // An empty mask stands for the absent C in the formula, and with the switch off the third
        // argument shrinks to A alone.
        ExpectMatchesFormula(plain,
                             ConditionalMutualInformationFormula(Direct(*reference), A, 0, unnormalized),
                             check_membership ? 0u : A, seed + 1, 1);
      }
    }
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction,
     MatchesTheClosedFormulaDirectlyAndThroughEveryContext) {
  CheckCcmiAgainstTheClosedFormula<SetFunction>();
  CheckCcmiAgainstTheClosedFormula<SubmodularFunction>();
  CheckCcmiAgainstTheClosedFormula<SupermodularFunction>();
}

// Nests two wrappers: f is first contracted by {6}, then the result is conditioned on {4} and
// compared with A = {0, 2}. The three sets are disjoint.
TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, WrapsAContractionAsTheToolDoes) {
  constexpr int n = 7;
  const std::vector<int> contraction = {6}, attraction = {0, 2}, neglect = {4};
  for (const bool check_membership : {true, false}) {
    SCOPED_TRACE(check_membership);
    // This f stays outside the wrappers and serves the formula; the contraction below gets a
    // coverage function of its own.
    const std::unique_ptr<SubmodularFunction> f = CoverageOf(n);
    auto contracted = std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(
        CoverageOf(n), MakeSet(n, contraction), check_membership, false);
    const CMI<SubmodularFunction> g(std::move(contracted), MakeSet(n, attraction), MakeSet(n, neglect),
                                    check_membership, false);
    // The contraction formula takes the place of f in the outer formula, so the expected value is
    // composed in the same order as the wrappers.
    const testing::Formula h = ContractionFormula(Direct(*f), n, MaskOf(contraction), false);
    const uint32_t A = MaskOf(attraction), C = MaskOf(neglect);
    // The inner wrapper has the switch off too, so its contraction set joins A and C in the mask.
    ExpectMatchesFormula(g, ConditionalMutualInformationFormula(h, A, C, false),
                         check_membership ? 0u : (A | C | MaskOf(contraction)), 5);
    // The description is a prefix put before that of the wrapped function, so nesting reads from
    // the outside in.
    EXPECT_EQ(g.Description(),
              "combinatorial CMI wrapped contraction wrapped weighted coverage submodular set function");
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, IsNormalisedByTheGainOfTheAttractionSet) {
  constexpr int n = 5;
  // f = modular (1, 2, 3, 4, 5); A = {0, 1}, C = {1}: K = f({0, 1}) - f({1}) = 1.
  // For a modular f, I(S; A | C) = w(S n A \ C).
  auto f = [] { return ModularOf(n, {1, 2, 3, 4, 5}, 0); };
  const CMI<SubmodularFunction> raw(ModularOf(n, {2, 2, 3, 4, 5}, 0), MakeSet(n, {0, 1}), MakeSet(n, {1}),
                                    true, true);
  // Here element 0 weighs 2, so K = 2: the raw value is f({0, 1, 2}) + f({0, 1}) - f({0, 1, 2}) -
  // f({1}) = 7 + 4 - 7 - 2 = 2, where a normalised g would give 1.
  EXPECT_EQ(raw.Evaluate(MakeSet(n, {0, 2})), 2.0);
  const CMI<SubmodularFunction> g(f(), MakeSet(n, {0, 1, 2}), MakeSet(n, {1}), true, false);
  // K = 1 + 3 = 4.
  EXPECT_DOUBLE_EQ(g.Evaluate(MakeSet(n, {2, 4})), 0.75);
  // With S = V the first and third terms cancel and K is left, so a normalised g with K other than
  // 0 reaches 1 on the ground set.
  EXPECT_DOUBLE_EQ(g.EvaluateGroundSet(), 1.0);
  EXPECT_DOUBLE_EQ(g.Evaluate(MakeSet(n, {0, 2, 3})), 1.0);
  // With S empty the four terms cancel in pairs, whatever f gives for the empty set.
  EXPECT_EQ(g.Evaluate(FixedEmptySet(n)), 0.0);
  // A shrinking context made without a set starts from the full ground set, hence the same value
  // as EvaluateGroundSet.
  EXPECT_DOUBLE_EQ(g.MakeShrinkingContextExternal()->CurrentValue(), 1.0);
  // K = 0 (A empty, or A inside C) gives scale 0: everything is 0.
  for (const std::vector<int>& attraction : {std::vector<int>{}, std::vector<int>{1}}) {
    const CMI<SubmodularFunction> flat(f(), MakeSet(n, attraction), MakeSet(n, {1}), true, false);
    EXPECT_EQ(flat.Evaluate(MakeSet(n, {0, 1, 2})), 0.0);
    EXPECT_EQ(flat.Gain(3, MakeSet(n, {0})), 0.0);
    EXPECT_EQ(flat.MakeShrinkingContextExternal()->CurrentValue(), 0.0);
  }
  // Loss of an element of A (outside C) in S is scale times f's loss at S u C.
  EXPECT_DOUBLE_EQ(g.Loss(2, MakeSet(n, {2, 4})), 0.75);
  // A negative K (a non-monotone f) gives a negative scale: A = {0}, K = -2, g(A) = 1.
  const CMI<SubmodularFunction> negative(ModularOf(n, {-2, 1, 1, 1, 1}, 0), MakeSet(n, {0}), true, false);
  // I({0, 1}; {0}) = -2, and divided by K = -2 it gives 1.
  EXPECT_DOUBLE_EQ(negative.Evaluate(MakeSet(n, {0, 1})), 1.0);
  // A negative factor would turn a strictly submodular function around, but a modular one stays
  // modular, so the answer remains true.
  EXPECT_TRUE(negative.IsSubmodular());
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction,
     AcceptsSmallerSetsAndSubtractsAnAbsentElementAsANoOp) {
  constexpr int n = 6;
  // f modular (1..6), A = {0, 1, 4}, C empty, unnormalised: g(S) = w(S n A).
  const CMI<SubmodularFunction> g(ModularOf(n, {1, 2, 3, 4, 5, 6}, 0), MakeSet(n, {0, 1, 4}), true, true);
  // The set is declared over 3 elements while g has 6. Evaluation accepts this; its value is 1 + 2
  // = 3.
  const UnorderedHashSet small = MakeSet(3, {0, 1});
  EXPECT_EQ(g.Evaluate(small), 3.0);
  // v = 4 lies outside the smaller set's own ground set but inside the function's: a no-op.
  EXPECT_EQ(g.EvaluateAfterSubtraction(small, 4), 3.0);
  // The subtracted set may be over the larger ground set: 1 is taken out, 4 was not there, and {0}
  // with weight 1 remains.
  EXPECT_EQ(g.EvaluateAfterSubtraction(small, MakeSet(n, {1, 4})), 1.0);
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, RefusesBadArgumentsWithTheirTexts) {
  constexpr int n = 5;
  const CMI<SetFunction> g(CoverageOf(n), MakeSet(n, {0}), MakeSet(n, {1}), true, false);
  testing::ExpectWrapperRefusesBadArguments(g);
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, RefusesMissingFunctionsAndMismatchedSets) {
  constexpr int n = 5;
  const char* const constructor = "CombinatorialConditionalMutualInformationWrapperSetFunction";
  std::unique_ptr<SubmodularFunction> missing;
  EXPECT_THROW_SOURCE_MESSAGE(CMI<SubmodularFunction>(std::move(missing), MakeSet(n, {}), true, false),
                              std::invalid_argument, constructor,
                              "Invalid argument, wrapped function must be present.");
  // A has the wrong size here as well, yet the text names the missing function: that test comes
  // before the size tests. Moving from the null pointer a second time still passes null.
  EXPECT_THROW_SOURCE_MESSAGE(
      CMI<SubmodularFunction>(std::move(missing), MakeSet(n + 1, {}), MakeSet(n, {}), true, false),
      std::invalid_argument, constructor, "Invalid argument, wrapped function must be present.");
  struct Case {
    const char* label;
    int attraction_size;
    int conditioning_size;  // 0: the constructor without C
    std::string text;
  };
  const std::string tail = " must equal the wrapped function's 5.";
  const Case cases[] = {
      {"larger A", n + 1, n, "Invalid argument, set ground set size 6" + tail},
      {"larger A, no C", n + 1, 0, "Invalid argument, set ground set size 6" + tail},
      // An attraction set is a set over the function's own ground set, like C: a smaller one too is
      // refused.
      {"smaller A", n - 1, n, "Invalid argument, set ground set size 4" + tail},
      {"smaller A, no C", n - 1, 0, "Invalid argument, set ground set size 4" + tail},
      {"smaller C", n, n - 1, "Invalid argument, set ground set size 4" + tail},
      {"larger C", n, n + 1, "Invalid argument, set ground set size 6" + tail},
      // A is tested before C.
      {"both", n + 2, n + 1, "Invalid argument, set ground set size 7" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<SubmodularFunction> f = CoverageOf(n);
    // A refused constructor must leave the caller's pointer untouched. std::move is only a cast,
    // so f keeps its function as long as the constructor throws before taking it.
    const SubmodularFunction* before = f.get();
    const UnorderedHashSet A = MakeSet(c.attraction_size, {0});
    // Size 0 selects the constructor without C, so the size test of A is exercised on both paths.
    if (c.conditioning_size == 0) {
      EXPECT_THROW_SOURCE_MESSAGE(CMI<SubmodularFunction>(std::move(f), A, true, false),
                                  std::invalid_argument, constructor, c.text);
    } else {
      EXPECT_THROW_SOURCE_MESSAGE(
          CMI<SubmodularFunction>(std::move(f), A, UnorderedHashSet(c.conditioning_size), true, false),
          std::invalid_argument, constructor, c.text);
    }
    // This is an ASSERT because the next line dereferences f, which would be null had the
    // constructor taken it.
    ASSERT_EQ(f.get(), before);
    EXPECT_EQ(f->Evaluate(MakeSet(n, {0})), 3.0);
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, ContextsRefuseSetsOfAnotherGroundSetSize) {
  constexpr int n = 5;
  const CMI<SetFunction> g(CoverageOf(n), MakeSet(n, {0}), MakeSet(n, {1}), true, false);
  // Evaluation takes a set over a smaller ground set, but contexts need the exact size, so one
  // below is refused like one above.
  for (const int size : {n - 1, n + 1}) {
    SCOPED_TRACE(size);
    testing::ExpectContextsRefuseGroundSetSize(g, size);
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction,
     ShortCutsReachOnlyTheSubContextsThatCanMove) {
  constexpr int n = 6;
  using Counting = EvaluationCountingFunction<SubmodularFunction>;
  auto counting = std::make_unique<Counting>(CoverageOf(n));
  // g owns the counting function after the move; this pointer only observes it and stays valid
  // while g lives.
  const Counting* f = counting.get();
  // A = {0, 2}, C = {4}.
  const CMI<SubmodularFunction> g(std::move(counting), MakeSet(n, {0, 2}), MakeSet(n, {4}), true, false);
  // K = f.SetGain(A, C): one EvaluateUnion and one Evaluate, at construction only.
  EXPECT_EQ(f->Evaluations(), 2);
  const CMI<SubmodularFunction> copy(g);
  std::unique_ptr<SetFunction> clone(g.clone());
  // Copying and cloning must leave the count at 2: neither may ask the original's f for K again.
  EXPECT_EQ(f->Evaluations(), 2);

  // Loss of an element of C, or of one outside S, calls nothing; of an element of A, one loss of f.
  f->ResetCounts();
  EXPECT_EQ(g.Loss(4, MakeSet(n, {4, 1})), 0.0);
  EXPECT_EQ(g.Loss(1, MakeSet(n, {3})), 0.0);
  EXPECT_EQ(f->Evaluations(), 0);
  // Taking 0 out of S leaves S u A u C as it was, because 0 is in A. Only the term f(S u C)
  // changes, so one loss of f is enough.
  g.Loss(0, MakeSet(n, {0, 1}));
  // The cost of one loss is measured rather than written as a number, so the test holds however
  // many evaluations f uses for it.
  const long long one_loss = f->Evaluations();
  f->ResetCounts();
  g.Loss(1, MakeSet(n, {0, 1}));
  // Element 1 is in neither A nor C, so both f(S u C) and f(S u A u C) change and two losses are
  // needed.
  EXPECT_EQ(f->Evaluations(), 2 * one_loss);

  // What one element v should cause: gain queries and updates that reach f, and whether the
  // context reports that it changed.
  struct Expect {
    int v;
    long long gains, updates;
    bool changed;
  };
  // C reaches no sub-context, A only the first, anything else both.
  for (const Expect& e : {Expect{4, 0, 0, false}, Expect{2, 1, 1, true}, Expect{3, 2, 2, true}}) {
    SCOPED_TRACE(e.v);
    UnorderedHashSet S = MakeSet(n, {1});
    auto grow = g.MakeGrowingContextExternal(S);
    const double value = grow->CurrentValue();
    f->ResetCounts();
    grow->DisjointGain(e.v, S);
    // The returned flag tells whether a sub-context moved, not whether S did. For v = 4 it is
    // false, yet the next line requires that 4 was inserted.
    EXPECT_EQ(grow->AddNewElementToContext(e.v, S, true), e.changed);
    EXPECT_TRUE(S.contains(e.v));
    EXPECT_EQ(f->Gains(), e.gains);
    EXPECT_EQ(f->Updates(), e.updates);
    if (e.v == 4) {
      EXPECT_EQ(grow->CurrentValue(), value);
    }

    // R must start full to match the shrinking context, which begins at the ground set when made
    // without one.
    UnorderedHashSet R(n, true);
    auto shrink = g.MakeShrinkingContextExternal();
    f->ResetCounts();
    shrink->SubsetLoss(e.v, R);
    EXPECT_EQ(shrink->RemoveExistingElementFromContext(e.v, R, true), e.changed);
    EXPECT_FALSE(R.contains(e.v));
    // Losses asked of the sub-contexts count under Gains too, so the same expected numbers serve
    // both directions.
    EXPECT_EQ(f->Gains(), e.gains);
    EXPECT_EQ(f->Updates(), e.updates);
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction,
     WithTheSwitchOffEveryElementReachesBothSubContexts) {
  constexpr int n = 6;
  using Counting = EvaluationCountingFunction<SetFunction>;
  auto counting = std::make_unique<Counting>(CoverageOf(n));
  const Counting* f = counting.get();
  const CMI<SetFunction> g(std::move(counting), MakeSet(n, {0, 2}), MakeSet(n, {4}), false, false);
  UnorderedHashSet S(n, false);
  auto context = g.MakeGrowingContextExternal(S);
  // 4 is in C and 2 in A. With the switch on they would cost 0 and 1 gains; without the membership
  // test both sub-contexts are asked.
  for (const int v : {4, 2}) {
    // Resetting inside the loop keeps the creation of the context and the previous element out of
    // the count.
    f->ResetCounts();
    context->DisjointGain(v, S);
    EXPECT_EQ(f->Gains(), 2);
  }
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, AnAddWithoutInsertMovesOnlyTheValue) {
  constexpr int n = 5;
  // f modular (1..5), A = {1, 2}, unnormalised: g(S) = w(S n A).
  const CMI<SetFunction> g(ModularOf(n, {1, 2, 3, 4, 5}, 0), MakeSet(n, {1, 2}), true, true);
  UnorderedHashSet S(n, false);
  auto external = g.MakeGrowingContextExternal(S);
  // With the insert flag false the context's value takes in element 2 (weight 3) while the
  // caller's S stays empty, so inserting is left to the caller.
  external->AddNewElementToContext(2, S, false);
  EXPECT_FALSE(S.contains(2));
  EXPECT_EQ(external->CurrentValue(), 3.0);
  // S does not hold 2, so Gain finds nothing to short-cut and must agree with DisjointGain.
  EXPECT_EQ(external->Gain(2, S), external->DisjointGain(2, S));
  // This context keeps its own set, so no S is passed; the insert flag governs that inner set in
  // the same way.
  auto owned = g.MakeGrowingContext();
  owned->AddNewElementToContext(1, false);
  EXPECT_EQ(owned->CurrentValue(), 2.0);
  EXPECT_TRUE(testing::Elements(owned->CurrentSet()).empty());
  // Changing the copy that CurrentSet returns does not touch the context.
  UnorderedHashSet copy = owned->CurrentSet();
  copy.insert(3);
  EXPECT_TRUE(testing::Elements(owned->CurrentSet()).empty());
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction,
     DescribesItselfAndAnswersPropertiesFromTheWrappedFunction) {
  constexpr int n = 4;
  const CMI<SupermodularFunction> super(std::make_unique<testing::SquaredCardinalityFunction>(n),
                                        MakeSet(n, {0}), true, false);
  // Mutual information of a supermodular f need not be supermodular: neither instance says it is.
  EXPECT_FALSE(super.IsSupermodular());
  EXPECT_FALSE(super.IsSubmodular());
  EXPECT_TRUE(super.IsNormalized());
  const CMI<SetFunction> plain(std::make_unique<testing::SquaredCardinalityFunction>(n), MakeSet(n, {0}),
                               true, false);
  EXPECT_FALSE(plain.IsSubmodular());
  EXPECT_FALSE(plain.IsSupermodular());
  // Of a modular f it is modular.
  const CMI<SubmodularFunction> offset(ModularOf(n, {1, 1, 1, 1}, 2), MakeSet(n, {0}), true, false);
  EXPECT_TRUE(offset.IsSubmodular());
  EXPECT_TRUE(offset.IsSupermodular());
  // The offset gives f(empty) = 2. It cancels in g, so g(empty) = 0, but IsNormalized passes on
  // the answer of f.
  EXPECT_FALSE(offset.IsNormalized());
  auto inner =
      std::make_unique<CMI<SubmodularFunction>>(ModularOf(n, {1, 2, 3, 4}, 0), MakeSet(n, {0}), true, false);
  const CMI<SubmodularFunction> twice(std::move(inner), MakeSet(n, {0, 1}), true, false);
  EXPECT_EQ(twice.Description(), "combinatorial CMI wrapped combinatorial CMI wrapped modular set function");
}

// f(S) = min(|S|, 2), as a concave function of a modular one, is submodular; with A = {0} (C empty,
// K = f({0}) - f({}) = 1, scale 1) g(S) = min(|S|, 2) + 1 - min(|S u {0}|, 2) is 1 when S holds 0 or
// two elements, else 0. So g({1}) + g({2}) = 0 < g({1, 2}) + g({}) = 1: not submodular; nor
// supermodular, since g({1, 2}) + g({1, 3}) = 2 > g({1, 2, 3}) + g({1}) = 1. With A inside C the
// scale is 0 and g is 0; a modular f gives a modular g.
TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, SaysSubmodularOnlyWhereEverySubsetAgrees) {
  testing::OptmLogCapture log(spdlog::level::off);
  constexpr int n = 4;
  // Builds min(|S|, 2): four weights of 1 sum to 4, and the cap of 2 is half of that.
  const auto min_of_size = [] {
    return std::make_unique<CalibratedDenseFeatureBasedFunction<double, double>>(
        std::vector<double>(n, 1.0), CalibratedMINFunction(0.5),
        FeatureNormalizationOptions{false, false, false});
  };
  struct Case {
    const char* label;
    // A factory rather than a function, since a wrapper consumes what it is given.
    std::function<std::unique_ptr<SubmodularFunction>()> f;
    std::vector<int> conditioning;
    bool modular;
  };
  const Case cases[] = {
      {"min(|S|, 2)", min_of_size, {}, false},
      {"min(|S|, 2), A inside C", min_of_size, {0, 3}, true},
      {"modular",
       [] {
         // The offset 0.5 enters the formula twice with plus and twice with minus, so it drops out
         // of g and of K.
         return ModularOf(n, {1, 2, 3, 4}, 0.5);
       },
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CMI<SubmodularFunction> g(c.f(), MakeSet(n, {0}), MakeSet(n, c.conditioning), true, false);
    testing::ExpectModularityAnswersHold(g, c.modular, c.modular, c.modular, MakeSet(n, {0, 1, 2, 3}));
    // The second run leaves out the element of A. The violations worked out above use only
    // elements 1, 2 and 3, so the expected answers stay the same.
    testing::ExpectModularityAnswersHold(g, c.modular, c.modular, c.modular, MakeSet(n, {1, 2, 3}));
  }
  const CMI<SetFunction> g(min_of_size(), MakeSet(n, {0}), true, false);
  // By the formula with scale 1: 1 + 1 - 2 = 0 here, then 2 + 1 - 2 = 1 for {1, 2} and for {0, 2}.
  EXPECT_EQ(g.Evaluate(MakeSet(n, {1})), 0.0);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {1, 2})), 1.0);
  EXPECT_EQ(g.Evaluate(MakeSet(n, {0, 2})), 1.0);
}

TEST(CombinatorialConditionalMutualInformationWrapperSetFunction, CopiesOutliveTheirOriginal) {
  constexpr int n = 5;
  auto original = std::make_unique<CMI<SubmodularFunction>>(CoverageOf(n), MakeSet(n, {0, 2}),
                                                            MakeSet(n, {1}), true, false);
  const double want = original->Evaluate(MakeSet(n, {0, 3}));
  std::unique_ptr<SubmodularFunction> clone(original->clone());
  CMI<SubmodularFunction> copy(*original);
  // Starts with another f, another A and no C, so the assignment has to replace the function, both
  // sets and the scale to give the wanted value.
  CMI<SubmodularFunction> assigned(ModularOf(n, {1, 1, 1, 1, 1}, 0), MakeSet(n, {0}), true, false);
  assigned = *original;
  // The original is destroyed before the comparisons, so a copy that still pointed into it would
  // be reading freed memory.
  original.reset();
  EXPECT_EQ(clone->Evaluate(MakeSet(n, {0, 3})), want);
  EXPECT_EQ(copy.Evaluate(MakeSet(n, {0, 3})), want);
  EXPECT_EQ(assigned.Evaluate(MakeSet(n, {0, 3})), want);
  CMI<SubmodularFunction>& same = copy;
  // Self-assignment through an alias: the wrapped function must survive, which would fail if the
  // old one were released before being copied.
  copy = same;
  EXPECT_EQ(copy.Evaluate(MakeSet(n, {0, 3})), want);
  CMI<SubmodularFunction> moved(std::move(copy));
  EXPECT_EQ(moved.Evaluate(MakeSet(n, {0, 3})), want);
  // Moving a wrapper into the contents object takes it apart and hands over f, A and C.
  CombinatorialConditionalMutualInformationWrapperSetFunctionContents<SubmodularFunction> contents(
      std::make_unique<CMI<SubmodularFunction>>(std::move(moved)));
  EXPECT_EQ(testing::Elements(contents.attraction_set), std::vector<int>({0, 2}));
  EXPECT_EQ(testing::Elements(contents.conditioning_set), std::vector<int>({1}));
  // This asks the bare f, not g, which is why it gives the coverage value 3 with no scale applied.
  EXPECT_EQ(contents.wrapped_function->Evaluate(MakeSet(n, {0})), 3.0);
}

}  // namespace
}  // namespace tarnella
