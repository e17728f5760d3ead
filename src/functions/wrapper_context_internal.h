// What the combinators that hold other set functions share: MixtureSetFunction,
// ContractionWrapperSetFunction and CombinatorialConditionalMutualInformationWrapperSetFunction.
// - Growing and Shrinking: the two directions of a context (the framework's gain or loss, step and
//   starting set), so that each combinator writes its growing and shrinking contexts once, over a
//   direction.
// - SubContextAtUnion: the wrappers' cached view of the wrapped function, one of its contexts held at
//   the caller's set joined with the wrapper's fixed sets, in a set of its own.
// - RefuseMissingFunctionOrOtherGroundSet: the wrappers' construction checks of f and its fixed sets.
// Internal to these three units; nothing else includes it.
#ifndef TARNELLA_FUNCTIONS_WRAPPER_CONTEXT_INTERNAL_H
#define TARNELLA_FUNCTIONS_WRAPPER_CONTEXT_INTERNAL_H

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "functions/SetFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella::wrapper_context_internal {

// A context that adds elements: it starts at the empty set and asks for gains.
struct Growing {
  using External = SetFunction::SetFunctionGrowingContextExternal;
  using StartSet = FixedEmptySet;

  static std::unique_ptr<External> Make(const SetFunction& f) { return f.MakeGrowingContextExternal(); }
  // f(S u {v}) - f(S).
  static double Change(const External& context, int v, const Set& S) { return context.DisjointGain(v, S); }
  static bool Step(External& context, int v, Set& S, bool also_update) {
    return context.AddNewElementToContext(v, S, also_update);
  }
  static void StepCallerSet(Set& S, int v) { S.insert(v); }
};

// A context that removes elements: it starts at the whole ground set and asks for losses.
struct Shrinking {
  using External = SetFunction::SetFunctionShrinkingContextExternal;
  using StartSet = FixedGroundSet;

  static std::unique_ptr<External> Make(const SetFunction& f) { return f.MakeShrinkingContextExternal(); }
  // f(S) - f(S \ {v}).
  static double Change(const External& context, int v, const Set& S) { return context.SubsetLoss(v, S); }
  static bool Step(External& context, int v, Set& S, bool also_update) {
    return context.RemoveExistingElementFromContext(v, S, also_update);
  }
  static void StepCallerSet(Set& S, int v) { S.remove(v); }
};

// A context of the wrapped function kept at its own set, the caller's set joined with fixed sets of the
// wrapper; every step moves that set with it, whatever the caller asks for its own set.
template <class Direction>
struct SubContextAtUnion {
  explicit SubContextAtUnion(const SetFunction& f) : context(Direction::Make(f)) {}

  // To S u X.
  void AssignUnion(const Set& S, const Set& X) {
    static_cast<Set&>(set) = S;
    set.insertSet(X);
    context->AssignContext(set);
  }
  // To the set of `inner` joined with X.
  void AssignUnion(const SubContextAtUnion& inner, const Set& X) {
    set = inner.set;
    set.insertSet(X);
    context->AssignContext(set);
  }
  double Change(int v) const { return Direction::Change(*context, v, set); }
  bool Step(int v) { return Direction::Step(*context, v, set, true); }
  double CurrentValue() const { return context->CurrentValue(); }

  std::unique_ptr<typename Direction::External> context;
  UnorderedHashSet set;
};

// The wrappers' checks before they take f: f present ("Invalid argument, wrapped function must be
// present."), then each of `sets` that is not null over exactly f's ground set ("Invalid argument,
// set ground set size %d must equal the wrapped function's %d."). The caller's location names the
// error. Returns f's ground-set size.
int RefuseMissingFunctionOrOtherGroundSet(const SetFunction* f, std::initializer_list<const Set*> sets,
                                          const char* file, const char* function, uint64_t line);

}  // namespace tarnella::wrapper_context_internal

#endif  // TARNELLA_FUNCTIONS_WRAPPER_CONTEXT_INTERNAL_H
