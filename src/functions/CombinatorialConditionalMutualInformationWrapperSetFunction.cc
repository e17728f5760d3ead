/*
 * Turns a set function f into g(S) = scale * (f(S u C) + K - f(S u C u A)), where K is f's gain of
 * A given C; g measures how much S overlaps with A once C is given. Initialize fixes A, C, K and
 * the scale, and later calls only read them. The evaluation methods build S u C in a scratch set,
 * ask f, add A and ask f again. The contexts do the same step by step, with one sub-context of f
 * on S u C and one on S u C u A that have to move together. The contents struct takes f, A and C
 * out again, which leaves the wrapper without a function.
 */
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"

#include <cmath>
#include <utility>

#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"

namespace tarnella {

using wrapper_context_internal::RefuseMissingFunctionOrOtherGroundSet;

// C goes to Initialize by address, so that one routine serves both constructors and a null pointer
// can stand for "no C".
template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunction(std::unique_ptr<T>&& f, const Set& A,
                                                                    const Set& C, bool check_membership,
                                                                    bool unnormalized)
    : check_membership_(check_membership) {
  Initialize(std::move(f), A, &C, unnormalized, __func__);
}

// Without C the value is f(S) + K - f(S u A) with K the gain of A over the empty set: the plain
// mutual information of S and A under f, times the scale.
template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunction(std::unique_ptr<T>&& f, const Set& A,
                                                                    bool check_membership, bool unnormalized)
    : check_membership_(check_membership) {
  Initialize(std::move(f), A, nullptr, unnormalized, __func__);
}

template <class T>
void CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Initialize(std::unique_ptr<T>&& f,
                                                                                const Set& A, const Set* C,
                                                                                bool unnormalized,
                                                                                const char* constructor) {
  // A is checked before C; an absent C is the empty set over f's ground set.
  const int n = RefuseMissingFunctionOrOtherGroundSet(f.get(), {&A, C}, __FILE_NAME__, constructor, __LINE__);
  // Ownership passes only here, after the check has read f through a plain pointer. If the check
  // throws, the caller still holds f.
  wrapped_function_ = std::move(f);
  // The cast selects the assignment of the base type Set, as A may be a set of another concrete
  // type than the member.
  static_cast<Set&>(attraction_set_) = A;
  if (C != nullptr) {
    static_cast<Set&>(conditioning_set_) = *C;
  } else {
    static_cast<Set&>(conditioning_set_) = FixedEmptySet(n);
  }
  // K is computed from the stored sets, so both have to be assigned first. It is the constant that
  // brings g to 0 at the empty set, where the value is f(C) + K - f(C u A).
  attraction_gain_ = wrapped_function_->SetGain(attraction_set_, conditioning_set_);
  if (unnormalized) {
    scale_ = 1.0;
  } else {
    // Once S contains A, both f values are equal and K * scale is left, so 1 / K makes that value
    // 1; K = 4 gives a scale of 0.25. A zero K takes scale 0 instead of a division by zero. The
    // unnormalized branch keeps 1 even when K is 0.
    scale_ = attraction_gain_ == 0.0 ? 0.0 : 1.0 / attraction_gain_;
  }
}

// The copy gets its own clone of f, so the two wrappers share no function. K and the scale are
// copied, not recomputed, because they depend only on f, A and C, which are the same in both.
template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::
    CombinatorialConditionalMutualInformationWrapperSetFunction(
        const CombinatorialConditionalMutualInformationWrapperSetFunction& other)
    : clone_inherit<CombinatorialConditionalMutualInformationWrapperSetFunction<T>, T>(other),
      wrapped_function_(other.wrapped_function_->Clone()),
      check_membership_(other.check_membership_),
      attraction_set_(other.attraction_set_),
      conditioning_set_(other.conditioning_set_),
      attraction_gain_(other.attraction_gain_),
      scale_(other.scale_) {}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>&
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::operator=(
    const CombinatorialConditionalMutualInformationWrapperSetFunction& other) {
  // The clone is installed before the previous function is released: safe on self-assignment.
  std::unique_ptr<T> copy = other.wrapped_function_->Clone();
  // No member has changed up to this point, so a Clone that throws leaves this wrapper as it was.
  // `other` must still own a function: one that was moved from has a null pointer here.
  wrapped_function_ = std::move(copy);
  check_membership_ = other.check_membership_;
  attraction_set_ = other.attraction_set_;
  conditioning_set_ = other.conditioning_set_;
  attraction_gain_ = other.attraction_gain_;
  scale_ = other.scale_;
  return *this;
}

// A named rvalue reference is an lvalue, so the base part is copied from `other` and only the
// members below are moved. Afterwards `other` has no function and must be assigned to before it
// can evaluate again.
template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::
    CombinatorialConditionalMutualInformationWrapperSetFunction(
        CombinatorialConditionalMutualInformationWrapperSetFunction&& other) noexcept
    : clone_inherit<CombinatorialConditionalMutualInformationWrapperSetFunction<T>, T>(other),
      wrapped_function_(std::move(other.wrapped_function_)),
      check_membership_(other.check_membership_),
      attraction_set_(std::move(other.attraction_set_)),
      conditioning_set_(std::move(other.conditioning_set_)),
      attraction_gain_(other.attraction_gain_),
      scale_(other.scale_) {}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>&
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::operator=(
    CombinatorialConditionalMutualInformationWrapperSetFunction&& other) noexcept {
  // Stops a self-move before the sets would be moved onto themselves.
  if (this == &other) return *this;
  wrapped_function_ = std::move(other.wrapped_function_);
  check_membership_ = other.check_membership_;
  attraction_set_ = std::move(other.attraction_set_);
  conditioning_set_ = std::move(other.conditioning_set_);
  attraction_gain_ = other.attraction_gain_;
  scale_ = other.scale_;
  return *this;
}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::~CombinatorialConditionalMutualInformationWrapperSetFunction() = default;

// Evaluation: every value is ((f(S u C) + K) - f(S u C u A)) * scale.

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateConditioned(
    UnorderedHashSet& W) const {
  // W comes in as S u C and leaves as S u C u A, so x must be read before A is inserted, and the
  // caller cannot use W as S u C afterwards. With f(S) = min(|S|, 2), A = {0, 1} and C empty, K is
  // 2 and a normalized scale is 0.5; S = {0} gives x = 1 and y = 2, hence (1 + 2 - 2) * 0.5 = 0.5.
  const double x = wrapped_function_->Evaluate(static_cast<const Set&>(W));
  W.insertSet(attraction_set_);
  const double y = wrapped_function_->Evaluate(static_cast<const Set&>(W));
  return Scaled(x, y);
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Evaluate(int v) const {
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, GroundSetSize());
  UnorderedHashSet W(conditioning_set_);
  // The value at the single-element set {v}. For a v already in C, W stays equal to C and the
  // result is that of the empty set.
  W.insert(v);
  return EvaluateConditioned(W);
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Evaluate(const Set& S) const {
  TARNELLA_CHECK_SET_ARGUMENT(S, GroundSetSize());
  UnorderedHashSet W(conditioning_set_);
  W.insertSet(S);
  return EvaluateConditioned(W);
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateUnion(int v,
                                                                                     const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  UnorderedHashSet W(conditioning_set_);
  W.insertSet(S);
  // v goes straight into the scratch set, so S u {v} is never built as a set of its own.
  W.insert(v);
  return EvaluateConditioned(W);
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateUnion(const Set& X,
                                                                                     const Set& Y) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(X, n);
  TARNELLA_CHECK_SET_ARGUMENT(Y, n);
  // Both arguments are checked before the union is formed, so an error names X or Y rather than
  // the merged set.
  const UnorderedHashSet U = SetUnion(X, Y);
  return this->Evaluate(static_cast<const Set&>(U));
}

template <class T>
std::pair<double, double>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateUnionAndSecondArg(
    int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  UnorderedHashSet W(conditioning_set_);
  W.insertSet(S);
  // f answers for S u C with and without v in one call, and again below once A is in W, so two
  // calls serve both values of g. The first call has to come before A is inserted.
  const std::pair<double, double> p = wrapped_function_->EvaluateUnionAndSecondArg(v, W);
  W.insertSet(attraction_set_);
  const std::pair<double, double> q = wrapped_function_->EvaluateUnionAndSecondArg(v, W);
  // The pairs are combined position by position: the two first entries give g at S u {v}, the two
  // second entries g at S. K enters each of them through Scaled.
  return {Scaled(p.first, q.first), Scaled(p.second, q.second)};
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateAfterSubtraction(const Set& S,
                                                                                                int v) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Over the function's n, not S's: a valid v outside a smaller S is then simply absent.
  UnorderedHashSet U(n, false);
  U.insertSet(S);
  // v leaves S before Evaluate adds C, so a v that is also in C still counts. With S = {1, 2}, C =
  // {2} and v = 2, U is {1} and f is asked about {1, 2}, the same set as for S itself.
  U.remove(v);
  return this->Evaluate(static_cast<const Set&>(U));
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::EvaluateAfterSubtraction(
    const Set& X, const Set& Y) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(X, n);
  TARNELLA_CHECK_SET_ARGUMENT(Y, n);
  UnorderedHashSet U(n, false);
  U.insertSet(X);
  // As with a single element, Y is taken from X alone; the elements it shares with C or A come
  // back when Evaluate inserts those sets.
  U.removeSet(Y);
  return this->Evaluate(static_cast<const Set&>(U));
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Gain(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  UnorderedHashSet W(conditioning_set_);
  W.insertSet(S);
  // K is the same in g(S u {v}) and g(S) and cancels, so the gain of g is the scaled difference of
  // two gains of f. The first is taken at S u C, before A joins W. There is no membership test
  // here: for a v already in W, the result rests on what f's Gain answers for a present element.
  const double a = wrapped_function_->Gain(v, W);
  W.insertSet(attraction_set_);
  const double b = wrapped_function_->Gain(v, W);
  return (a - b) * scale_;
}

template <class T>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Loss(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Taking v out of S changes nothing when C holds v anyway or when S lacks it. The test must come
  // first, because W below merges S with C, and f's Loss would then take a v of C out of W as
  // well.
  if (conditioning_set_.contains(v) || !S.contains(v)) return 0.0;
  UnorderedHashSet W(conditioning_set_);
  W.insertSet(S);
  // For v in A only this first loss counts. With f(S) = min(|S|, 2), A = {0}, C empty and S = {0},
  // a is 1 and the scale is 1, so the loss is 1, which matches g({0}) - g(empty) = 1 - 0.
  const double a = wrapped_function_->Loss(v, W);
  // v stays in S u C u A when it leaves S: the second term does not move.
  if (attraction_set_.contains(v)) return a * scale_;
  W.insertSet(attraction_set_);
  const double b = wrapped_function_->Loss(v, W);
  return (a - b) * scale_;
}

// g(S) = scale (f(S u C) - f(S u C u A)) + scale K. The gain of v is scale (rho_v(S u C) -
// rho_v(S u C u A)), with rho f's gains: submodularity of f orders each of the two, not their
// difference, so g need not be submodular for a submodular f (f(S) = min(|S|, 2), A = {0}: the gain
// of 2 is 0 at the empty set and 1 at {1}), nor supermodular for a supermodular one. Whether it is
// depends on f beyond what it answers, so both answers are true only where g is modular whatever A
// and C are: f modular (g is then minus scale times the weight of A outside S u C, plus a constant),
// or a zero scale (g is then 0). A NaN or infinite scale gives neither.
template <class T>
bool CombinatorialConditionalMutualInformationWrapperSetFunction<T>::IsModularForEveryInput() const {
  if (!std::isfinite(scale_)) return false;
  // An unnormalized wrapper has scale 1, so its answer rests on f alone. A function that answers
  // yes to both questions is modular, which is how f's modularity is read here.
  return scale_ == 0.0 || (wrapped_function_->IsSubmodular() && wrapped_function_->IsSupermodular());
}

template <class T>
bool CombinatorialConditionalMutualInformationWrapperSetFunction<T>::IsSubmodular() const {
  // Gives the same answer as IsSupermodular. A wrapper that is itself wrapped therefore passes the
  // modularity test of the outer one exactly when its own test holds.
  return IsModularForEveryInput();
}

template <class T>
bool CombinatorialConditionalMutualInformationWrapperSetFunction<T>::IsSupermodular() const {
  return IsModularForEveryInput();
}

template <class T>
std::string CombinatorialConditionalMutualInformationWrapperSetFunction<T>::Description() const {
  const std::string wrapped = wrapped_function_->Description();
  return "combinatorial CMI wrapped " + wrapped;
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeGrowingContextExternal() const {
  // The context works through `this`, so the wrapper has to stay alive and in place as long as the
  // context is in use.
  return std::make_unique<CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal>(
      this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeGrowingContextExternal(
    const Set& S) const {
  return MakeAssignedContext<
      CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeGrowingContext() const {
  return std::make_unique<CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeGrowingContext(const Set& S) const {
  return MakeAssignedContext<CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext>(this,
                                                                                                        S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeShrinkingContextExternal() const {
  return std::make_unique<
      CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeShrinkingContextExternal(
    const Set& S) const {
  return MakeAssignedContext<
      CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeShrinkingContext() const {
  // The owned set follows V only through an assignment, which also rebuilds the External part at V.
  return MakeAssignedContext<CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext>(
      this, FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext>(
      this, S);
}

// Contexts, growing and shrinking alike.

template <class T>
template <class Direction>
CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts<Direction>::
    ConditionedContexts(const CombinatorialConditionalMutualInformationWrapperSetFunction<T>* owner)
    : wrapper(owner), conditioned(*owner->wrapped_function_), attracted(*owner->wrapped_function_) {
  // Even the start set of a direction has to be merged with C and A before the sub-contexts are
  // right, so construction ends with a full assignment. The stored owner pointer is read by every
  // later call and is not owned.
  AssignContext(typename Direction::StartSet(owner->GroundSetSize()));
}

template <class T>
template <class Direction>
void CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts<
    Direction>::UpdateValue() {
  // `value` is a cached result: it is right only if this runs after both sub-contexts have reached
  // the same S.
  value = wrapper->Scaled(conditioned.CurrentValue(), attracted.CurrentValue());
}

template <class T>
template <class Direction>
void CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts<
    Direction>::AssignContext(const Set& S) {
  // The order matters: the second line reads `conditioned` as a set and needs S u C to be in it
  // already. With S = {1}, C = {2} and A = {0}, `conditioned` becomes {1, 2} and `attracted` {0,
  // 1, 2}.
  conditioned.AssignUnion(S, wrapper->conditioning_set_);
  attracted.AssignUnion(conditioned, wrapper->attraction_set_);
  UpdateValue();
}

template <class T>
template <class Direction>
double CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts<Direction>::Change(
    int v) const {
  if (wrapper->check_membership_) {
    // An element of C is in both sets whatever happens to S; one of A is in S u C u A.
    if (wrapper->conditioning_set_.contains(v)) return 0.0;
    // Nothing is modified: each sub-context only reports how its own value would change. For v in
    // A the change of the second term is zero, so `attracted` is not asked.
    const double a = conditioned.Change(v);
    if (wrapper->attraction_set_.contains(v)) return a * wrapper->scale_;
    const double b = attracted.Change(v);
    return (a - b) * wrapper->scale_;
  }
  // Without the membership check, v goes to both sub-contexts whatever A and C hold. A caller that
  // shrinks has to keep v outside A and C, since those elements must stay in the sub-contexts when
  // they leave S.
  const double a = conditioned.Change(v);
  const double b = attracted.Change(v);
  return (a - b) * wrapper->scale_;
}

template <class T>
template <class Direction>
bool CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts<Direction>::Step(
    int v, Set& S, bool also_update) {
  bool result = false;
  if (wrapper->check_membership_) {
    // An element of C moves neither sub-context: nothing changed for them, hence false.
    if (!wrapper->conditioning_set_.contains(v)) {
      result = conditioned.Step(v);
      // Step stands on the left of || on purpose: with `result` first, a true value would
      // short-circuit and `attracted` would miss v, leaving the two sub-contexts at different
      // sets. For v in A, `attracted` stays put because it holds v through A.
      if (!wrapper->attraction_set_.contains(v)) result = attracted.Step(v) || result;
      UpdateValue();
    }
  } else {
    // Both steps are stored before they are combined, so that the second one runs whatever the
    // first returns.
    const bool first = conditioned.Step(v);
    const bool second = attracted.Step(v);
    UpdateValue();
    result = first || second;
  }
  // The caller's set follows even when v is in C and the result is false, since v may still enter
  // or leave S itself. With also_update false the caller has to bring S up to date on its own.
  if (also_update) Direction::StepCallerSet(S, v);
  return result;
}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal::
    ~CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal() = default;

template <class T>
void CombinatorialConditionalMutualInformationWrapperSetFunction<T>::
    CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal::AssignContext(
        const Set& S) {
  // The check runs before the state is touched, so a set it refuses leaves the context at its
  // previous set. S is not kept here; only its unions with C and A are.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal::
    ~CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal() = default;

template <class T>
void CombinatorialConditionalMutualInformationWrapperSetFunction<T>::
    CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal::AssignContext(
        const Set& S) {
  // The same sequence as for growing: check first, then rebuild both sub-contexts and the cached
  // value from S, whatever steps were taken before.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

// Contents taken out of a wrapper.

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionContents(Wrapper&& wrapper)
    : wrapped_function(std::move(wrapper.wrapped_function_)),
      attraction_set(std::move(wrapper.attraction_set_)),
      conditioning_set(std::move(wrapper.conditioning_set_)) {}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>::
    CombinatorialConditionalMutualInformationWrapperSetFunctionContents(std::unique_ptr<Wrapper>&& wrapper)
    : CombinatorialConditionalMutualInformationWrapperSetFunctionContents(std::move(*wrapper)) {
  // The delegated constructor has already moved the parts out, so only the emptied wrapper is
  // destroyed here, and the caller's pointer becomes null. The pointer must not be null on entry,
  // as it is dereferenced first.
  wrapper.reset();
}

// K and the scale are not taken along. A wrapper built later from these contents computes them
// anew in Initialize, so the sets may be changed in between.
template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>&
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>::operator=(Wrapper&& wrapper) {
  wrapped_function = std::move(wrapper.wrapped_function_);
  attraction_set = std::move(wrapper.attraction_set_);
  conditioning_set = std::move(wrapper.conditioning_set_);
  return *this;
}

template <class T>
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>&
CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>::operator=(
    std::unique_ptr<Wrapper>&& wrapper) {
  *this = std::move(*wrapper);
  // Has to follow the assignment above, which still reads the wrapper's members.
  wrapper.reset();
  return *this;
}

// The member definitions are in this source file, so other sources can link only against the types
// T instantiated here. A further T needs a line for the wrapper and one for its contents.
template class CombinatorialConditionalMutualInformationWrapperSetFunction<SetFunction>;
template class CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>;
template class CombinatorialConditionalMutualInformationWrapperSetFunction<SupermodularFunction>;
template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<SetFunction>;
template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<SubmodularFunction>;
template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella
