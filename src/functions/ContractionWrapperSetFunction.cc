#include "functions/ContractionWrapperSetFunction.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "functions/set_argument_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunction(std::unique_ptr<T>&& f, const Set& C,
                                                                bool check_membership, bool unnormalized)
    : check_membership_(check_membership) {
  if (!f) throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, wrapped function must be present."));
  // Every working copy of C is a set over C's ground set: a smaller one would refuse elements of the
  // function's ground set, a larger one would carry elements the function does not have.
  const int n = f->GroundSetSize();
  if (C.GroundSetSize() != n) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, set ground set size %d must equal the wrapped function's %d.",
                       C.GroundSetSize(), n));
  }
  static_cast<Set&>(contraction_set_) = C;
  wrapped_function_ = std::move(f);
  contraction_value_ = wrapped_function_->Evaluate(static_cast<const Set&>(contraction_set_));
  if (unnormalized) {
    scale_ = 1.0;
  } else {
    const double difference = wrapped_function_->EvaluateGroundSet() - contraction_value_;
    scale_ = difference == 0.0 ? difference : 1.0 / difference;
  }
}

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
  wrapped_function_ = std::move(copy);
  contraction_value_ = other.contraction_value_;
  scale_ = other.scale_;
  contraction_set_ = other.contraction_set_;
  check_membership_ = other.check_membership_;
  return *this;
}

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
  U.insertSet(contraction_set_);
  return Scaled(wrapped_function_->Evaluate(static_cast<const Set&>(U)));
}

template <class T>
double ContractionWrapperSetFunction<T>::Gain(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  const UnorderedHashSet W = ContractionUnion(S);
  return wrapped_function_->Gain(v, W) * scale_;
}

template <class T>
double ContractionWrapperSetFunction<T>::Loss(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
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
  if (!std::isfinite(scale_)) return false;
  return (scale_ >= 0.0 && wrapped_function_->IsSubmodular()) ||
         (scale_ <= 0.0 && wrapped_function_->IsSupermodular());
}

template <class T>
bool ContractionWrapperSetFunction<T>::IsSupermodular() const {
  if (!std::isfinite(scale_)) return false;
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
  return std::make_unique<ContractionWrapperSetFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
ContractionWrapperSetFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<ContractionWrapperSetFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ContractionWrapperSetFunction<T>::MakeGrowingContext()
    const {
  return std::make_unique<ContractionWrapperSetFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ContractionWrapperSetFunction<T>::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<ContractionWrapperSetFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ContractionWrapperSetFunction<T>::MakeShrinkingContextExternal() const {
  return std::make_unique<ContractionWrapperSetFunctionShrinkingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ContractionWrapperSetFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<ContractionWrapperSetFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
ContractionWrapperSetFunction<T>::MakeShrinkingContext() const {
  // The owned set follows V only through an assignment, which also rebuilds the External part at V.
  auto context = std::make_unique<ContractionWrapperSetFunctionShrinkingContext>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
ContractionWrapperSetFunction<T>::MakeShrinkingContext(const Set& S) const {
  auto context = std::make_unique<ContractionWrapperSetFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

// Growing context.

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::
    ContractionWrapperSetFunctionGrowingContextExternal(const ContractionWrapperSetFunction<T>* wrapper)
    : wrapper_(wrapper), contracted_context_(wrapper->wrapped_function_->MakeGrowingContextExternal()) {
  AssignContext(FixedEmptySet(wrapper->GroundSetSize()));
}

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::
    ~ContractionWrapperSetFunctionGrowingContextExternal() = default;

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::UpdateValue() {
  value_ = wrapper_->Scaled(contracted_context_->CurrentValue());
}

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  static_cast<Set&>(contracted_set_) = S;
  contracted_set_.insertSet(wrapper_->contraction_set_);
  contracted_context_->AssignContext(contracted_set_);
  UpdateValue();
}

template <class T>
double ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  // An element of C is in S u C already: it adds nothing.
  if (wrapper_->check_membership_ && wrapper_->contraction_set_.contains(v)) return 0.0;
  return contracted_context_->DisjointGain(v, contracted_set_) * wrapper_->scale_;
}

template <class T>
bool ContractionWrapperSetFunction<
    T>::ContractionWrapperSetFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                    bool also_insert) {
  if (wrapper_->check_membership_ && wrapper_->contraction_set_.contains(v)) {
    // S moves to S u {v} while S u C stays as it is; the step counts as done, hence true.
    if (also_insert) S.insert(v);
    return true;
  }
  // The sub-context always keeps its own set S u C in step, whatever the caller asks for S.
  const bool result = contracted_context_->AddNewElementToContext(v, contracted_set_, true);
  UpdateValue();
  if (also_insert) S.insert(v);
  return result;
}

// Shrinking context.

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::
    ContractionWrapperSetFunctionShrinkingContextExternal(const ContractionWrapperSetFunction<T>* wrapper)
    : wrapper_(wrapper), contracted_context_(wrapper->wrapped_function_->MakeShrinkingContextExternal()) {
  AssignContext(FixedGroundSet(wrapper->GroundSetSize()));
}

template <class T>
ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::
    ~ContractionWrapperSetFunctionShrinkingContextExternal() = default;

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::UpdateValue() {
  value_ = wrapper_->Scaled(contracted_context_->CurrentValue());
}

template <class T>
void ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  static_cast<Set&>(contracted_set_) = S;
  contracted_set_.insertSet(wrapper_->contraction_set_);
  contracted_context_->AssignContext(contracted_set_);
  UpdateValue();
}

template <class T>
double ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  // An element of C stays in S u C when it leaves S: it takes nothing away.
  if (wrapper_->check_membership_ && wrapper_->contraction_set_.contains(v)) return 0.0;
  return contracted_context_->SubsetLoss(v, contracted_set_) * wrapper_->scale_;
}

template <class T>
bool ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  if (wrapper_->check_membership_ && wrapper_->contraction_set_.contains(v)) {
    // S moves to S \ {v} while S u C keeps v; the step counts as done, hence true.
    if (also_remove) S.remove(v);
    return true;
  }
  const bool result = contracted_context_->RemoveExistingElementFromContext(v, contracted_set_, true);
  UpdateValue();
  if (also_remove) S.remove(v);
  return result;
}

// Contents taken out of a wrapper.

template <class T>
ContractionWrapperSetFunctionContents<T>::ContractionWrapperSetFunctionContents(
    ContractionWrapperSetFunction<T>&& wrapper)
    : wrapped_function(std::move(wrapper.wrapped_function_)),
      contraction_set(std::move(wrapper.contraction_set_)) {}

template <class T>
ContractionWrapperSetFunctionContents<T>::ContractionWrapperSetFunctionContents(
    std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper)
    : ContractionWrapperSetFunctionContents(std::move(*wrapper)) {
  wrapper.reset();
}

template <class T>
ContractionWrapperSetFunctionContents<T>& ContractionWrapperSetFunctionContents<T>::operator=(
    ContractionWrapperSetFunction<T>&& wrapper) {
  wrapped_function = std::move(wrapper.wrapped_function_);
  contraction_set = std::move(wrapper.contraction_set_);
  return *this;
}

template <class T>
ContractionWrapperSetFunctionContents<T>& ContractionWrapperSetFunctionContents<T>::operator=(
    std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper) {
  *this = std::move(*wrapper);
  wrapper.reset();
  return *this;
}

template class ContractionWrapperSetFunction<SetFunction>;
template class ContractionWrapperSetFunction<SubmodularFunction>;
template class ContractionWrapperSetFunction<SupermodularFunction>;
template struct ContractionWrapperSetFunctionContents<SetFunction>;
template struct ContractionWrapperSetFunctionContents<SubmodularFunction>;
template struct ContractionWrapperSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella
