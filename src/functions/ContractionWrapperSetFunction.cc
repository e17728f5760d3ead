/*
 * Evaluates a set function f relative to a fixed set C, as g(S) = (f(S u C) - f(C)) * scale, for f
 * of any of the three instantiated function types. Construction stores f, a copy of C, f(C) and
 * the scale, and the evaluation methods only read them. A direct evaluation builds the needed
 * union with C afresh on each call, whereas a context keeps one context of f standing at S u C and
 * moves it step by step. The growing and shrinking External contexts share that logic through
 * ContractedContext, which points back at the wrapper, so the wrapper must outlive its contexts
 * and keep its function meanwhile. The Contents struct takes f and C out again and leaves the
 * wrapper without a function.
 */
#include "functions/ContractionWrapperSetFunction.h"

#include <cmath>
#include <utility>

#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"

namespace tarnella {

using wrapper_context_internal::RefuseMissingFunctionOrOtherGroundSet;

// The order matters: check, copy C, take f, then evaluate. f(C) needs both members in place, and
// the scale needs f(C).
template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunction(std::unique_ptr<T>&& f, const Set& C,
                                                                bool check_membership, bool unnormalized)
    : check_membership_(check_membership) {
  // Runs while f still belongs to the caller, so a refused argument does not cost the caller its
  // function.
  RefuseMissingFunctionOrOtherGroundSet(f.get(), {&C}, __FILE_NAME__, __func__, __LINE__);
  // Assigning through the Set base accepts whatever kind of set C is, while the member remains an
  // UnorderedHashSet with its own copy.
  static_cast<Set&>(contraction_set_) = C;
  wrapped_function_ = std::move(f);
  contraction_value_ = wrapped_function_->Evaluate(static_cast<const Set&>(contraction_set_));
  if (unnormalized) {
    scale_ = 1.0;
  } else {
    // Normalising makes g(V) equal 1: with f(V) = 10 and f(C) = 4 the scale is 1/6, and (10 - 4) /
    // 6 = 1. The difference may be negative, as with f(V) = 2 and f(C) = 4, which gives scale -0.5
    // and again g(V) = 1.
    const double difference = wrapped_function_->EvaluateGroundSet() - contraction_value_;
    // A zero difference becomes a zero scale instead of a division by zero, and g is then 0
    // wherever f is finite.
    scale_ = difference == 0.0 ? difference : 1.0 / difference;
  }
}

// The other wrapper must still hold a function, since Clone is called through its pointer. f(C)
// and the scale are copied as numbers, so copying costs no evaluation of f.
template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunction(const ContractionWrapperSetFunction& other)
    : clone_inherit<ContractionWrapperSetFunction<T>, T>(other),
      wrapped_function_(other.wrapped_function_->Clone()),
      contraction_value_(other.contraction_value_),
      scale_(other.scale_),
      contraction_set_(other.contraction_set_),
      check_membership_(other.check_membership_) {}

template <class T>
ContractionWrapperSetFunction<T>& ContractionWrapperSetFunction<T>::operator=(
    const ContractionWrapperSetFunction& other) {
  // The clone is installed before the previous function is released: safe on self-assignment.
  std::unique_ptr<T> copy = other.wrapped_function_->Clone();
  // Cloning came first, so if Clone throws, this wrapper still has its old function and numbers.
  // From here on the previous function is gone, and contexts made from it must not be used any
  // more.
  wrapped_function_ = std::move(copy);
  contraction_value_ = other.contraction_value_;
  scale_ = other.scale_;
  contraction_set_ = other.contraction_set_;
  check_membership_ = other.check_membership_;
  return *this;
}

// The base is built from other as an lvalue, which leaves the members below intact for their own
// moves. Afterwards other's function pointer is null.
template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunction(
    ContractionWrapperSetFunction&& other) noexcept
    : clone_inherit<ContractionWrapperSetFunction<T>, T>(other),
      wrapped_function_(std::move(other.wrapped_function_)),
      contraction_value_(other.contraction_value_),
      scale_(other.scale_),
      contraction_set_(std::move(other.contraction_set_)),
      check_membership_(other.check_membership_) {}

template <class T>
ContractionWrapperSetFunction<T>& ContractionWrapperSetFunction<T>::operator=(
    ContractionWrapperSetFunction&& other) noexcept {
  // Returns before the set could be moved onto itself.
  if (this == &other) return *this;
  wrapped_function_ = std::move(other.wrapped_function_);
  contraction_value_ = other.contraction_value_;
  scale_ = other.scale_;
  contraction_set_ = std::move(other.contraction_set_);
  check_membership_ = other.check_membership_;
  return *this;
}

template <class T>
ContractionWrapperSetFunction<T>::~ContractionWrapperSetFunction() = default;

// Starts from a copy of C and adds S, so elements in both sets count once. Each call pays for
// copying C and inserting S, which the contexts avoid by keeping their union between steps.
template <class T>
UnorderedHashSet ContractionWrapperSetFunction<T>::ContractionUnion(const Set& S) const {
  UnorderedHashSet W(contraction_set_);
  W.insertSet(S);
  return W;
}

// Evaluation: every value is (f(...) - f(C)) * scale, every gain and loss f's times scale.

template <class T>
double ContractionWrapperSetFunction<T>::Evaluate(int v) const {
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, GroundSetSize());
  UnorderedHashSet W(contraction_set_);
  // For a v already in C the insertion changes nothing, so f is evaluated at C itself and the
  // result is (f(C) - f(C)) * scale = 0.
  W.insert(v);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(W)));
}

template <class T>
double ContractionWrapperSetFunction<T>::Evaluate(const Set& S) const {
  TARNELLA_CHECK_SET_ARGUMENT(S, GroundSetSize());
  const UnorderedHashSet W = ContractionUnion(S);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(W)));
}

template <class T>
double ContractionWrapperSetFunction<T>::EvaluateUnion(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  UnorderedHashSet W = ContractionUnion(S);
  W.insert(v);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(W)));
}

template <class T>
double ContractionWrapperSetFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(A, n);
  TARNELLA_CHECK_SET_ARGUMENT(B, n);
  // Joining C to one argument is enough: f forms (A u C) u B itself, so B need not be copied here.
  const UnorderedHashSet W = ContractionUnion(A);
  return Scaled(wrapped_function_->EvaluateUnion(W, B));
}

template <class T>
std::pair<double, double> ContractionWrapperSetFunction<T>::EvaluateUnionAndSecondArg(int v,
                                                                                      const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  const UnorderedHashSet W = ContractionUnion(S);
  // One call of f yields both f(S u C u {v}) and f(S u C). Each needs its own shift and scaling:
  // with f(C) = 4 and scale 1/6, the pair (10, 7) becomes (1, 0.5).
  const std::pair<double, double> values = wrapped_function_->EvaluateUnionAndSecondArg(v, W);
  return {Scaled(values.first), Scaled(values.second)};
}

template <class T>
double ContractionWrapperSetFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Over the function's n, not S's: a valid v outside a smaller S is then simply absent.
  UnorderedHashSet U(n, false);
  U.insertSet(S);
  U.remove(v);
  // C goes in after the removal, because g subtracts v from S and not from S u C. With S = {1, 2},
  // C = {2} and v = 2, U becomes {1} and then {1, 2}; joining C first would end at {1} and lose an
  // element of C.
  U.insertSet(contraction_set_);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(U)));
}

template <class T>
double ContractionWrapperSetFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(A, n);
  TARNELLA_CHECK_SET_ARGUMENT(B, n);
  UnorderedHashSet U(n, false);
  U.insertSet(A);
  SetDifferenceInPlace(U, B);
  // As with a single element, C is restored last: A = {1, 2, 3}, B = {2, 3} and C = {3} give {1},
  // then {1, 3}.
  U.insertSet(contraction_set_);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(U)));
}

template <class T>
double ContractionWrapperSetFunction<T>::Gain(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  const UnorderedHashSet W = ContractionUnion(S);
  // A gain is a difference of two values of g, so f(C) cancels and only the scale is applied.
  // Using Scaled here would subtract f(C) wrongly.
  return wrapped_function_->Gain(v, W) * scale_;
}

template <class T>
double ContractionWrapperSetFunction<T>::Loss(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Removing v from S leaves S u C unchanged when v is in C, so the loss is 0. f could not tell,
  // since it would see v in W and answer for really removing it. This test does not depend on
  // check_membership_, unlike the one in the contexts.
  if (contraction_set_.contains(v)) return 0.0;
  const UnorderedHashSet W = ContractionUnion(S);
  return wrapped_function_->Loss(v, W) * scale_;
}

// A contraction f(S u C) - f(C) keeps f's submodularity and supermodularity. A non-negative scale
// keeps them too, and a non-positive one turns each into the other (a cut function contracted with
// scale -1 is supermodular, not submodular). f is asked even by the refined instances: a wrapped
// wrapper with a negative scale is a SubmodularFunction that is not submodular. A NaN or infinite
// scale keeps neither.
template <class T>
bool ContractionWrapperSetFunction<T>::IsSubmodular() const {
  // The scale can be infinite although the difference is not zero: a difference of 1e-310 has a
  // reciprocal beyond the range of double. It is NaN when f(V) and f(C) are both the same
  // infinity.
  if (!std::isfinite(scale_)) return false;
  // At scale 0 both alternatives are open, so either property of f is enough.
  return (scale_ >= 0.0 && wrapped_function_->IsSubmodular()) ||
         (scale_ <= 0.0 && wrapped_function_->IsSupermodular());
}

template <class T>
bool ContractionWrapperSetFunction<T>::IsSupermodular() const {
  if (!std::isfinite(scale_)) return false;
  // The mirror image of IsSubmodular: with scale -0.5 a submodular f makes this true, and at scale
  // 0 the two methods agree.
  return (scale_ >= 0.0 && wrapped_function_->IsSupermodular()) ||
         (scale_ <= 0.0 && wrapped_function_->IsSubmodular());
}

template <class T>
std::string ContractionWrapperSetFunction<T>::Description() const {
  const std::string wrapped = wrapped_function_->Description();
  return "contraction wrapped " + wrapped;
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
ContractionWrapperSetFunction<T>::MakeGrowingContextExternal() const {
  // The context's constructor already places it at the empty set, where f stands at C and the
  // value is (f(C) - f(C)) * scale = 0.
  return std::make_unique<ContractionWrapperSetFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
ContractionWrapperSetFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<ContractionWrapperSetFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ContractionWrapperSetFunction<T>::MakeGrowingContext()
    const {
  return std::make_unique<ContractionWrapperSetFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ContractionWrapperSetFunction<T>::MakeGrowingContext(
    const Set& S) const {
  return MakeAssignedContext<ContractionWrapperSetFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ContractionWrapperSetFunction<T>::MakeShrinkingContextExternal() const {
  // Starts at the whole ground set V, which contains C, so the initial value is g(V): 1 when
  // normalised with a nonzero finite difference, up to rounding.
  return std::make_unique<ContractionWrapperSetFunctionShrinkingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ContractionWrapperSetFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<ContractionWrapperSetFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
ContractionWrapperSetFunction<T>::MakeShrinkingContext() const {
  // The owned set follows V only through an assignment, which also rebuilds the External part at V.
  return MakeAssignedContext<ContractionWrapperSetFunctionShrinkingContext>(this,
                                                                            FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
ContractionWrapperSetFunction<T>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<ContractionWrapperSetFunctionShrinkingContext>(this, S);
}

// Contexts, growing and shrinking alike.

template <class T>
template <class Direction>
ContractionWrapperSetFunction<T>::ContractedContext<Direction>::ContractedContext(
    const ContractionWrapperSetFunction<T>* owner)
    : wrapper(owner), contracted(*owner->wrapped_function_) {
  // The sub-context was only built from f and knows nothing of C yet. This assignment brings it to
  // the start set joined with C and sets the first value; a growing context would otherwise miss
  // C.
  AssignContext(typename Direction::StartSet(owner->GroundSetSize()));
}

template <class T>
template <class Direction>
void ContractionWrapperSetFunction<T>::ContractedContext<Direction>::UpdateValue() {
  // Caches g at the sub-context's present set, so it has to run after each move of the sub-context
  // or the stored value goes stale.
  value = wrapper->Scaled(contracted.CurrentValue());
}

template <class T>
template <class Direction>
void ContractionWrapperSetFunction<T>::ContractedContext<Direction>::AssignContext(const Set& S) {
  // S is not checked here: the External contexts check it first, and the constructor passes a
  // start set of the right size.
  contracted.AssignUnion(S, wrapper->contraction_set_);
  UpdateValue();
}

template <class T>
template <class Direction>
double ContractionWrapperSetFunction<T>::ContractedContext<Direction>::Change(int v) const {
  // An element of C stays in S u C whatever happens to S: it changes nothing.
  if (wrapper->check_membership_ && wrapper->contraction_set_.contains(v)) return 0.0;
  // The change of f at S u C, with f(C) cancelled as in Gain. With check_membership_ off, an
  // element of C also reaches this line.
  return contracted.Change(v) * wrapper->scale_;
}

template <class T>
template <class Direction>
bool ContractionWrapperSetFunction<T>::ContractedContext<Direction>::Step(int v, Set& S, bool also_update) {
  // Returns without touching the sub-context or the value, because S u C does not move. Growing
  // with C = {2} and S = {1}, a step by 2 may turn S into {1, 2}, but the union was {1, 2}
  // already.
  if (wrapper->check_membership_ && wrapper->contraction_set_.contains(v)) {
    // S moves by v while S u C stays as it is; the step counts as done, hence true.
    if (also_update) Direction::StepCallerSet(S, v);
    return true;
  }
  // The sub-context always keeps its own set S u C in step, whatever the caller asks for S.
  const bool result = contracted.Step(v);
  UpdateValue();
  // When also_update is false the caller's S is left alone, though the sub-context has moved; the
  // caller then has to keep S in step itself.
  if (also_update) Direction::StepCallerSet(S, v);
  return result;
}

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::
    ~ContractionWrapperSetFunctionGrowingContextExternal() = default;

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  // Checked before the state is touched, so a refused set leaves the context at its former set and
  // value.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::
    ~ContractionWrapperSetFunctionShrinkingContextExternal() = default;

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  // The same order as in the growing context: refuse first, then move.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

// Contents taken out of a wrapper.

template <class T>
ContractionWrapperSetFunctionContents<T>::ContractionWrapperSetFunctionContents(
    ContractionWrapperSetFunction<T>&& wrapper)
    : wrapped_function(std::move(wrapper.wrapped_function_)),
      contraction_set(std::move(wrapper.contraction_set_)) {}

// The pointer must not be null, as it is dereferenced to reach the wrapper. Only after f and C
// have been moved out is the emptied wrapper destroyed.
template <class T>
ContractionWrapperSetFunctionContents<T>::ContractionWrapperSetFunctionContents(
    std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper)
    : ContractionWrapperSetFunctionContents(std::move(*wrapper)) {
  wrapper.reset();
}

template <class T>
ContractionWrapperSetFunctionContents<T>& ContractionWrapperSetFunctionContents<T>::operator=(
    ContractionWrapperSetFunction<T>&& wrapper) {
  // Releases the function held here before, if there is one, and leaves the wrapper's pointer
  // null. f(C) and the scale are not carried over.
  wrapped_function = std::move(wrapper.wrapped_function_);
  contraction_set = std::move(wrapper.contraction_set_);
  return *this;
}

template <class T>
ContractionWrapperSetFunctionContents<T>& ContractionWrapperSetFunctionContents<T>::operator=(
    std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper) {
  *this = std::move(*wrapper);
  // Has to follow the assignment above, which still reads from the wrapper.
  wrapper.reset();
  return *this;
}

// The template bodies are in this source file, so other files can link only against the instances
// listed here. A further T needs both a wrapper line and a Contents line.
template class ContractionWrapperSetFunction<SetFunction>;
template class ContractionWrapperSetFunction<SubmodularFunction>;
template class ContractionWrapperSetFunction<SupermodularFunction>;
template struct ContractionWrapperSetFunctionContents<SetFunction>;
template struct ContractionWrapperSetFunctionContents<SubmodularFunction>;
template struct ContractionWrapperSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella
