/*
 * Checks a set function valued at an offset plus the sum of its members' weights: how construction
 * scales or refuses input, what queries return, and where the weights end up after a move. The
 * later tests follow contexts, which keep a running value while elements enter or leave one at a
 * time. External contexts are handed the caller's set along with an element, whereas
 * self-contained ones carry their own, and a false update flag changes the value but not the set.
 * Apart from the rounding test, the expected numbers are exact in binary, so plain equality is
 * enough.
 */
#include "functions/ModularFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::MakeSet;

// Copies the weights into a std::vector so that EXPECT_EQ can compare and print them. The begin
// and end pointers come from separate Weights() calls, so these must refer to the same storage;
// pointers into two temporary copies would not form a range. With no weights the range is empty.
template <class T>
std::vector<T> ModularWeightsOf(const ModularFunction<T>& f) {
  return std::vector<T>(f.Weights().data(), f.Weights().data() + f.Weights().size());
}

// Runs one table for a floating-point type T. The expected fractions are sums of powers of two,
// such as 0.75 = 1/2 + 1/4, so float and double both hold them exactly and one set of literals
// serves both.
template <class T>
void CheckNormalisationTable() {
  struct Case {
    const char* name;
    std::vector<T> weights;
    T offset;
    // True keeps weights and offset as given; false multiplies both by 1 / (offset + sum of
    // weights), unless that total is 0.
    bool skip;
    std::vector<T> want_weights;
    T want_offset;
    // Tells whether the empty set is worth 0, that is, whether the final offset is 0. It does not
    // say that scaling took place: {2,2}+4 is scaled and still reports false, while {1,-1} is left
    // alone and reports true.
    bool want_normalized;
    // Judged on the weights after scaling, and the offset plays no part. {-1,-3} is therefore
    // monotone, because dividing by -4 makes both weights positive.
    bool want_monotone;
  };
  const T inf = std::numeric_limits<T>::infinity();
  const Case cases[] = {
      // total 4: every value times 1/4
      {"{1,3}", {1, 3}, 0, false, {0.25, 0.75}, 0, true, true},
      // total 2 + 2 + 4 = 8
      {"{2,2}+4", {2, 2}, 4, false, {0.25, 0.25}, 0.5, false, true},
      // total -4 flips every sign
      {"{-1,-3}", {-1, -3}, 0, false, {0.25, 0.75}, 0, true, true},
      // total 0 leaves everything alone
      {"{1,-1}", {1, -1}, 0, false, {1, -1}, 0, true, false},
      {"skipped", {2, 6}, 3, true, {2, 6}, 3, false, true},
      // no weights: the offset alone is scaled, 2 * (1/2)
      {"empty", {}, 2, false, {}, 1, false, true},
      // -0.0 counts as non-negative
      {"{-0,1}", {-0.0, 1}, 0, true, {-0.0, 1}, 0, true, true},
      // an infinite offset is accepted (only weights are tested); 1/inf scales everything to 0
      {"inf offset", {1}, inf, false, {0}, std::numeric_limits<T>::quiet_NaN(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModularFunction<T> f(c.weights, c.offset, c.skip);
    EXPECT_EQ(ModularWeightsOf(f), c.want_weights);
    // NaN never equals itself, so the infinite offset case, where inf * 0 gives NaN, needs isnan
    // instead of EXPECT_EQ.
    if (std::isnan(c.want_offset)) {
      EXPECT_TRUE(std::isnan(f.Offset()));
    } else {
      EXPECT_EQ(f.Offset(), c.want_offset);
    }
    EXPECT_EQ(f.IsNormalized(), c.want_normalized);
    EXPECT_EQ(f.IsMonotoneNonDecreasing(), c.want_monotone);
    // Scaling changes values only; the ground set keeps one element per weight, and zero elements
    // for the empty list.
    EXPECT_EQ(f.GroundSetSize(), static_cast<int>(c.weights.size()));
  }
}

TEST(ModularFunction, NormalisesSoThatTheGroundSetIsWorthOne) {
  CheckNormalisationTable<float>();
  CheckNormalisationTable<double>();
}

TEST(ModularFunction, EveryConstructorRefusesNaNAndInfiniteWeights) {
  using Vector = ModularFunction<double>::Vector;
  // One text covers NaN and both infinities, so all the constructors below are compared with the
  // same message.
  const char* const text = "Found invalid modular element, has value that is IEEE FP NaN or Inf.";
  for (const double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    // The bad value stands second, behind a valid weight, so looking at the first weight alone
    // would not find it.
    const std::vector<double> list = {1, bad};
    Vector vector(2);
    vector << 1, bad;
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(list, false), std::invalid_argument,
                                "ModularFunction", text);
    // Passing true skips the scaling but not the test of the weights, so unscaled construction
    // refuses them too.
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(list, 0.0, true), std::invalid_argument,
                                "ModularFunction", text);
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(vector, false), std::invalid_argument,
                                "ModularFunction", text);
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(vector, 0.0, false), std::invalid_argument,
                                "ModularFunction", text);
    // An rvalue constructor may empty its argument, so each one gets a fresh copy and the original
    // vector stays usable for the next check.
    Vector moved = vector;
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(std::move(moved), false), std::invalid_argument,
                                "ModularFunction", text);
    Vector moved_too = vector;
    EXPECT_THROW_SOURCE_MESSAGE(ModularFunction<double>(std::move(moved_too), 1.0, false),
                                std::invalid_argument, "ModularFunction", text);
  }
  // The offset escapes the test applied to weights, so construction succeeds. The function then
  // counts as not normalised, because NaN does not compare equal to 0.
  const ModularFunction<double> nan_offset(std::vector<double>{1, 2}, std::nan(""), true);
  EXPECT_FALSE(nan_offset.IsNormalized());
}

TEST(ModularFunction, TakingOverTheWeightsLeavesTheArgumentEmpty) {
  ModularFunction<float>::Vector weights(3);
  weights << 1, 2, 4;
  const ModularFunction<float> f(std::move(weights), 0.5f, true);
  // An rvalue Eigen vector gives up its storage to the function. Callers must not expect to read
  // their weights from it afterwards; its size is 0.
  EXPECT_EQ(weights.size(), 0);
  EXPECT_EQ(f.GroundSetSize(), 3);
}

TEST(ModularFunction, EvaluatesSetsUnionsAndDifferences) {
  // m(S) = 0.5 + sum of {1, 2, 4, 8} over S
  const ModularFunction<double> f(std::vector<double>{1, 2, 4, 8}, 0.5, true);
  const UnorderedHashSet s = MakeSet(4, {1, 3});
  const UnorderedHashSet t = MakeSet(4, {0, 1});
  // A bare element stands for the set holding only it, offset included: 0.5 + 4 = 4.5. The set s =
  // {1, 3} gives 0.5 + 2 + 8 = 10.5.
  EXPECT_EQ(f.Evaluate(2), 4.5);
  EXPECT_EQ(f.Evaluate(s), 10.5);
  EXPECT_EQ(f.Evaluate(FixedEmptySet(4)), 0.5);
  EXPECT_EQ(f.EvaluateGroundSet(), 15.5);
  EXPECT_EQ(f.EvaluateUnion(0, s), 11.5);
  EXPECT_EQ(f.EvaluateUnion(1, s), 10.5);
  // An element in both sets counts once: the union is {0, 1, 3}, so 0.5 + 1 + 2 + 8 = 11.5, not a
  // sum over both sets.
  EXPECT_EQ(f.EvaluateUnion(s, t), 11.5);
  EXPECT_EQ(f.EvaluateAfterSubtraction(s, 3), 2.5);
  EXPECT_EQ(f.EvaluateAfterSubtraction(s, 2), 10.5);  // 2 is not in s
  EXPECT_EQ(f.EvaluateAfterSubtraction(s, t), 8.5);
  // Gains and losses are differences of two values, so the offset cancels and only weights remain.
  // Adding a member or removing a non-member gives 0.
  EXPECT_EQ(f.Gain(0, s), 1.0);
  EXPECT_EQ(f.Gain(1, s), 0.0);
  EXPECT_EQ(f.Loss(3, s), 8.0);
  EXPECT_EQ(f.Loss(0, s), 0.0);
  // Membership picks the branch: 3 is in s, so this is its loss of 8, whereas 2 is outside and
  // gives its gain of 4. Both come back with a positive sign here.
  EXPECT_EQ(f.GainOrLoss(3, s), 8.0);
  EXPECT_EQ(f.GainOrLoss(2, s), 4.0);
  // Only elements of t outside s contribute, here element 0 with weight 1. The loss on the next
  // line counts the elements of s that are also in t, here element 1 with weight 2.
  EXPECT_EQ(f.SetGain(t, s), 1.0);
  EXPECT_EQ(f.SetLoss(s, t), 2.0);
  // The first value belongs to the union, 10.5 + 4, and the second to s itself.
  EXPECT_EQ(f.EvaluateUnionAndSecondArg(2, s), std::make_pair(14.5, 10.5));
  // A set over a smaller ground set is accepted.
  EXPECT_EQ(f.Evaluate(MakeSet(2, {0, 1})), 3.5);
}

TEST(ModularFunction, RefusesBadElementsAndLargerGroundSets) {
  const ModularFunction<double> f(std::vector<double>{1, 2, 4}, 0, true);
  const UnorderedHashSet small = MakeSet(1, {});
  // Holds just element 4 of a ground set of 5, while the function covers 3 elements. The messages
  // name the ground set size 5, not the offending element.
  const UnorderedHashSet large = MakeSet(5, {4});
  EXPECT_THROW_SOURCE_MESSAGE(f.Evaluate(3), std::invalid_argument, "Evaluate", "Invalid element = 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.Evaluate(-1), std::invalid_argument, "Evaluate", "Invalid element = -1.");
  EXPECT_THROW_SOURCE_MESSAGE(f.Evaluate(large), std::invalid_argument, "Evaluate",
                              "Too large ground set size = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(3, small), std::invalid_argument, "EvaluateUnion",
                              "Invalid element = 3.");
  // The set is tested before the element, and A before B.
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(7, large), std::invalid_argument, "EvaluateUnion",
                              "Too large ground set size = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateUnion(small, large), std::invalid_argument, "EvaluateUnion",
                              "Too large ground set size = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateAfterSubtraction(large, small), std::invalid_argument,
                              "EvaluateAfterSubtraction", "Too large ground set size = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(f.EvaluateAfterSubtraction(small, 3), std::invalid_argument,
                              "EvaluateAfterSubtraction", "Invalid element = 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.Gain(3, small), std::invalid_argument, "Gain", "Invalid element = 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.Loss(-2, small), std::invalid_argument, "Loss", "Invalid element = -2.");
  EXPECT_THROW_SOURCE_MESSAGE(f.Gain(0, large), std::invalid_argument, "Gain",
                              "Too large ground set size = 5.");

  // With no weights even element 0 is out of range, yet the empty set is still worth the offset.
  const ModularFunction<double> empty(std::vector<double>{}, 3.0, true);
  EXPECT_EQ(empty.Evaluate(FixedEmptySet(0)), 3.0);
  EXPECT_THROW_SOURCE_MESSAGE(empty.Evaluate(0), std::invalid_argument, "Evaluate", "Invalid element = 0.");
}

TEST(ModularFunction, SinglePrecisionAddsTheSingletonInFloat) {
  const ModularFunction<float> f(std::vector<float>{0.1f}, 0.2f, true);
  // The two sums differ in where rounding happens: here the float sum is rounded to float before
  // widening, below both operands are widened first and then added in double.
  const double in_float = static_cast<double>(0.1f + 0.2f);
  const double in_double = static_cast<double>(0.1f) + static_cast<double>(0.2f);
  // If both sums were equal, the expectations below could not tell the two orders apart, so the
  // test stops here.
  ASSERT_NE(in_float, in_double);
  // A singleton adds weight and offset in T, while a set is summed in double. Evaluating element 0
  // and evaluating the set {0} may therefore differ in the last digits when T is float.
  EXPECT_EQ(f.Evaluate(0), in_float);
  EXPECT_EQ(f.Evaluate(FixedGroundSet(1)), in_double);
  const ModularFunction<double> g(std::vector<double>{0.1}, 0.2, true);
  EXPECT_EQ(g.Evaluate(0), 0.1 + 0.2);
}

TEST(ModularFunction, DescribesItselfAndIsBothKinds) {
  const ModularFunction<float> f(std::vector<float>{1, 2}, false);
  EXPECT_EQ(f.Description(), "modular set function");
  EXPECT_TRUE(f.IsSubmodular());
  EXPECT_TRUE(f.IsSupermodular());
  // Both conversions refer to the same object, so the virtual Description must give the same text
  // through either base.
  const SubmodularFunction& as_sub = f;
  const SupermodularFunction& as_super = f;
  EXPECT_EQ(as_sub.Description(), "modular set function");
  EXPECT_EQ(as_super.Description(), "modular set function");
}

TEST(ModularFunction, CloneThroughEitherBaseCopiesTheWholeFunction) {
  const ModularFunction<float> f(std::vector<float>{1, 2, 4}, 0.5f, true);
  const UnorderedHashSet s = MakeSet(3, {0, 2});
  const std::unique_ptr<SupermodularFunction> copy = static_cast<const SupermodularFunction&>(f).Clone();
  // A cross-cast from one base to the other succeeds only if the clone is a complete object
  // deriving from both. A copy holding just the supermodular side would yield null.
  const SubmodularFunction* as_sub = dynamic_cast<const SubmodularFunction*>(copy.get());
  ASSERT_NE(as_sub, nullptr);
  EXPECT_EQ(as_sub->Evaluate(s), f.Evaluate(s));
  // This conversion compiles only while SetFunction is an unambiguous base, although two base
  // classes lead to it. The clone must give 0.5 + 1 + 4 = 5.5 for {0, 2}.
  const std::unique_ptr<SetFunction> root_copy = static_cast<const SetFunction&>(f).Clone();
  EXPECT_EQ(root_copy->Evaluate(s), 5.5);
  EXPECT_NE(dynamic_cast<const ModularFunction<float>*>(root_copy.get()), &f);
}

TEST(ModularFunction, AssignWeightsAndMovesExchangeStorage) {
  ModularFunction<double> f(std::vector<double>{1, 2}, 1.0, true);
  ModularFunction<double>::Vector replacement(3);
  replacement << 5, -1, 2;
  // The rvalue overload swaps storage: the function takes three weights and hands back its old
  // two. The offset stays, nothing is rescaled, and the ground set size changes from 2 to 3.
  f.AssignWeights(std::move(replacement));
  EXPECT_EQ(ModularWeightsOf(f), (std::vector<double>{5, -1, 2}));
  EXPECT_EQ(replacement.size(), 2);  // the previous weights
  EXPECT_FALSE(f.IsMonotoneNonDecreasing());
  EXPECT_EQ(f.Offset(), 1.0);
  f.AssignWeights(std::vector<double>{3, 3});
  EXPECT_EQ(ModularWeightsOf(f), (std::vector<double>{3, 3}));
  // Monotonicity follows the weights now in place: the -1 made it false, and {3, 3} makes it true
  // again.
  EXPECT_TRUE(f.IsMonotoneNonDecreasing());

  ModularFunction<double> g(std::vector<double>{7}, 2.0, true);
  // Move assignment also swaps, so f stays usable but now holds the former weight of g.
  g = std::move(f);
  EXPECT_EQ(ModularWeightsOf(g), (std::vector<double>{3, 3}));
  EXPECT_EQ(ModularWeightsOf(f), (std::vector<double>{7}));  // swapped
  EXPECT_EQ(g.Offset(), 1.0);
}

TEST(ModularFunction, WeightsCanBeTakenOut) {
  ModularFunction<float> f(std::vector<float>{1, 2}, 0.5f, true);
  // Taking the weights leaves a function over an empty ground set. The offset is copied rather
  // than cleared, so both sides hold 0.5 afterwards.
  ModularFunctionWeights<float> taken(std::move(f));
  EXPECT_EQ(taken.weights.size(), 2);
  EXPECT_EQ(taken.offset, 0.5f);
  EXPECT_EQ(f.GroundSetSize(), 0);
  EXPECT_EQ(f.Offset(), 0.5f);

  auto owned = std::make_unique<ModularFunction<float>>(std::vector<float>{4, 5, 6}, 1.5f, true);
  // Taking from a unique_ptr also consumes the pointer, which is null afterwards. Assignment from
  // a pointer, further down, does the same and replaces the three weights held so far.
  ModularFunctionWeights<float> from_pointer(std::move(owned));
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(from_pointer.weights.size(), 3);
  EXPECT_EQ(from_pointer.weights[2], 6.0f);

  auto again = std::make_unique<ModularFunction<float>>(std::vector<float>{9}, 0.0f, true);
  from_pointer = std::move(again);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(from_pointer.weights.size(), 1);
  EXPECT_EQ(from_pointer.offset, 0.0f);
}

// Contexts: weights {1, 2, 4} and offset 0.5, not normalised.
class ModularContexts : public ::testing::Test {
 protected:
  // Built anew for each test. Contexts are made from this object and are local to the test bodies,
  // so they are destroyed before it.
  ModularFunction<double> f{std::vector<double>{1, 2, 4}, 0.5, true};
};

TEST_F(ModularContexts, GrowingExternalFollowsTheCallersSet) {
  UnorderedHashSet S(3, false);
  auto context = f.MakeGrowingContextExternal();
  EXPECT_EQ(context->CurrentValue(), 0.5);
  // The last argument decides whether the context also inserts the element into S. The value grows
  // by 4 either way.
  EXPECT_TRUE(context->AddNewElementToContext(2, S, true));
  EXPECT_EQ(context->CurrentValue(), 4.5);
  EXPECT_EQ(S, MakeSet(3, {2}));
  EXPECT_EQ(context->Gain(2, S), 0.0);
  EXPECT_EQ(context->DisjointGain(1, S), 2.0);
  EXPECT_FALSE(context->AddElementToContext(2, S, true));
  EXPECT_EQ(context->CurrentValue(), 4.5);
  // With false the value rises by 1 but S stays {2}. Until the caller inserts 0 itself, value and
  // set describe different sets.
  EXPECT_TRUE(context->AddElementToContext(0, S, false));
  EXPECT_EQ(context->CurrentValue(), 5.5);
  EXPECT_FALSE(S.contains(0));
  EXPECT_EQ(context->GroundSetSize(), 3);
  // AddNewElementToContext trusts its caller: it adds again.
  S.insert(0);
  context->AddNewElementToContext(0, S, false);
  EXPECT_EQ(context->CurrentValue(), 6.5);
  // Recomputes the value from S = {0, 2}, giving 0.5 + 1 + 4 = 5.5, which discards the element
  // counted twice.
  context->AssignContext(S);
  EXPECT_EQ(context->CurrentValue(), 5.5);
}

TEST_F(ModularContexts, ShrinkingExternalStartsAtTheGroundSet) {
  FixedGroundSet V(3);
  UnorderedHashSet S(3, true);
  auto context = f.MakeShrinkingContextExternal();
  EXPECT_EQ(context->CurrentValue(), 7.5);
  EXPECT_EQ(context->SubsetLoss(1, V), 2.0);
  // Here too false leaves the set alone: the value drops by 1 to 6.5 while S keeps all three
  // elements.
  EXPECT_TRUE(context->RemoveExistingElementFromContext(0, S, false));
  EXPECT_EQ(context->CurrentValue(), 6.5);
  EXPECT_EQ(S.size(), 3);
  EXPECT_TRUE(context->RemoveElementFromContext(1, S, true));
  EXPECT_EQ(S, MakeSet(3, {0, 2}));
  EXPECT_FALSE(context->RemoveElementFromContext(1, S, true));
  EXPECT_EQ(context->Loss(1, S), 0.0);
  EXPECT_EQ(context->Loss(2, S), 4.0);
  // Elements 0 and 1 have been taken off, 7.5 - 1 - 2, although S still contains 0. The refused
  // second removal of 1 changed nothing.
  EXPECT_EQ(context->CurrentValue(), 4.5);
}

TEST_F(ModularContexts, DirectlyMadeContextsStartAtTheOffset) {
  ModularFunction<double>::ModularFunctionGrowingContextExternal growing(&f);
  // Only the factory starts a shrinking context at the ground set value of 7.5. One constructed
  // directly begins at the empty set's value and needs an assignment before it can stand for a
  // larger set.
  ModularFunction<double>::ModularFunctionShrinkingContextExternal shrinking(&f);
  EXPECT_EQ(growing.CurrentValue(), 0.5);
  EXPECT_EQ(shrinking.CurrentValue(), 0.5);
}

TEST_F(ModularContexts, SelfContainedContextsOwnTheirSet) {
  auto growing = f.MakeGrowingContext();
  growing->AddNewElementToContext(1, false);
  EXPECT_EQ(growing->CurrentValue(), 2.5);
  // The value already includes element 1, but the owned set was not updated and is still empty.
  // After the next call it holds just element 2.
  EXPECT_EQ(growing->CurrentSet().size(), 0);
  EXPECT_TRUE(growing->AddElementToContext(2, true));
  EXPECT_EQ(growing->CurrentSet(), MakeSet(3, {2}));
  EXPECT_EQ(growing->Gain(2), 0.0);
  EXPECT_EQ(growing->DisjointGain(0), 1.0);

  auto shrinking = f.MakeShrinkingContext();
  // Copied so that removing an element from it can be shown to leave the context's own set at
  // three elements.
  UnorderedHashSet copy = shrinking->CurrentSet();
  EXPECT_EQ(copy.size(), 3);
  copy.remove(0);
  EXPECT_EQ(shrinking->CurrentSet().size(), 3);
  EXPECT_EQ(shrinking->Loss(0), 1.0);
  EXPECT_TRUE(shrinking->RemoveElementFromContext(0, true));
  EXPECT_FALSE(shrinking->RemoveElementFromContext(0, true));
  EXPECT_EQ(shrinking->CurrentValue(), 6.5);
  EXPECT_EQ(shrinking->CurrentSet(), MakeSet(3, {1, 2}));

  const UnorderedHashSet S = MakeSet(3, {0, 1});
  EXPECT_EQ(f.MakeGrowingContext(S)->CurrentValue(), 3.5);
  EXPECT_EQ(f.MakeShrinkingContext(S)->CurrentSet(), S);
  EXPECT_EQ(f.MakeGrowingContextExternal(S)->CurrentValue(), 3.5);
  EXPECT_EQ(f.MakeShrinkingContextExternal(S)->CurrentValue(), 3.5);
}

TEST_F(ModularContexts, RefuseOtherGroundSetsAndBadElements) {
  // Contexts demand a ground set of exactly the same size, whereas Evaluate also accepts a smaller
  // one.
  const UnorderedHashSet smaller = MakeSet(2, {0});
  UnorderedHashSet S(3, false);
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeGrowingContextExternal(smaller), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, 2 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContextExternal(smaller), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, 2 != 3.");
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContext(smaller), std::invalid_argument, "AssignContext",
                              "Invalid ground set size, 2 != 3.");
  // The self-contained growing context tests against its owned set first, with its own text.
  EXPECT_THROW_SOURCE_MESSAGE(f.MakeGrowingContext(smaller), std::invalid_argument, "AssignContext",
                              "Invalid element, mismatched ground set size, 2 != 3.");
  auto growing = f.MakeGrowingContext(MakeSet(3, {1}));
  EXPECT_THROW(growing->AssignContext(smaller), std::invalid_argument);
  // A refused assignment must leave both value and owned set as they were, here 0.5 + 2 and {1}.
  EXPECT_EQ(growing->CurrentValue(), 2.5);
  EXPECT_EQ(growing->CurrentSet(), MakeSet(3, {1}));

  auto external = f.MakeGrowingContextExternal();
  EXPECT_THROW_SOURCE_MESSAGE(external->DisjointGain(3, S), std::invalid_argument, "DisjointGain",
                              "Invalid element = 3.");
  EXPECT_THROW_SOURCE_MESSAGE(external->AddNewElementToContext(-1, S, true), std::invalid_argument,
                              "AddNewElementToContext", "Invalid element = -1.");
  // The element is tested before the value is touched, so a refused call leaves the context
  // usable.
  EXPECT_EQ(external->CurrentValue(), 0.5);
  auto shrinking = f.MakeShrinkingContextExternal();
  EXPECT_THROW_SOURCE_MESSAGE(shrinking->SubsetLoss(3, S), std::invalid_argument, "SubsetLoss",
                              "Invalid element = 3.");
  EXPECT_THROW_SOURCE_MESSAGE(shrinking->RemoveExistingElementFromContext(3, S, true), std::invalid_argument,
                              "RemoveExistingElementFromContext", "Invalid element = 3.");
  EXPECT_EQ(shrinking->CurrentValue(), 7.5);
}

}  // namespace
}  // namespace tarnella
