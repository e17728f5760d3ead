// The contraction of a set function f by a fixed set C: g(S) = scale * (f(S u C) - f(C)), f seen from
// the point where C is already chosen, so g(empty) = 0. scale is 1 when unnormalised, else
// 1 / (f(V) - f(C)) so that g(V) = 1 (0 when that difference is 0). f(C) and scale are fixed at
// construction and never recomputed. The wrapper owns f and a copy of C over f's ground set.
// IsSubmodular() and IsSupermodular() answer from f's answers and the sign of the scale: a negative
// scale (which only a non-monotone f can give) turns the one into the other. A moved-from wrapper
// holds no function and may only be destroyed or assigned to.
#ifndef TARNELLA_FUNCTIONS_CONTRACTIONWRAPPERSETFUNCTION_H
#define TARNELLA_FUNCTIONS_CONTRACTIONWRAPPERSETFUNCTION_H

#include <memory>
#include <string>
#include <utility>

#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "functions/wrapper_context_internal.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
struct ContractionWrapperSetFunctionContents;

template <class T>
class ContractionWrapperSetFunction : public clone_inherit<ContractionWrapperSetFunction<T>, T> {
 public:
  class ContractionWrapperSetFunctionGrowingContextExternal;
  class ContractionWrapperSetFunctionShrinkingContextExternal;
  class ContractionWrapperSetFunctionGrowingContext;
  class ContractionWrapperSetFunctionShrinkingContext;

  // Refuses an empty f and a C over another ground-set size than f's before taking f, so that the
  // caller keeps f then. With check_membership the contexts answer an element of C themselves (it
  // changes nothing); without it their callers promise never to present one.
  ContractionWrapperSetFunction(std::unique_ptr<T>&& f, const Set& C, bool check_membership,
                                bool unnormalized);

  // Copies clone f and take f(C) and the scale over without evaluating anything.
  ContractionWrapperSetFunction(const ContractionWrapperSetFunction& other);
  ContractionWrapperSetFunction& operator=(const ContractionWrapperSetFunction& other);
  ContractionWrapperSetFunction(ContractionWrapperSetFunction&& other) noexcept;
  ContractionWrapperSetFunction& operator=(ContractionWrapperSetFunction&& other) noexcept;
  ~ContractionWrapperSetFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const override;
  // Elements of C are never taken away: they are added back after the subtraction.
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  // 0.0 for an element of C without calling f.
  double Loss(int v, const Set& S) const override;

  int GroundSetSize() const override { return wrapped_function_->GroundSetSize(); }
  bool IsMonotoneNonDecreasing() const override { return wrapped_function_->IsMonotoneNonDecreasing(); }
  bool IsSubmodular() const override;
  bool IsSupermodular() const override;
  bool IsNormalized() const override { return wrapped_function_->IsNormalized(); }
  std::string Description() const override;

  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal()
      const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

 private:
  friend struct ContractionWrapperSetFunctionContents<T>;
  template <class Direction>
  struct ContractedContext;

  // (x - f(C)) * scale: the difference first, then the product.
  double Scaled(double x) const { return (x - contraction_value_) * scale_; }
  // A fresh copy of C holding S's elements too.
  UnorderedHashSet ContractionUnion(const Set& S) const;

  std::unique_ptr<T> wrapped_function_;
  double contraction_value_ = 0.0;
  double scale_ = 1.0;
  UnorderedHashSet contraction_set_;
  bool check_membership_ = true;
};

// The state and steps that the growing and shrinking External contexts share, written once over the
// direction: one context of f at S u C, in its own set, and g's value there.
template <class T>
template <class Direction>
struct ContractionWrapperSetFunction<T>::ContractedContext {
  // At the direction's starting set: empty when growing, V when shrinking.
  explicit ContractedContext(const ContractionWrapperSetFunction<T>* owner);

  // To S u C; the caller has checked S.
  void AssignContext(const Set& S);
  // Does not read the caller's set.
  double Change(int v) const;
  // With check_membership, an element of C changes only the caller's set, and the answer is true.
  bool Step(int v, Set& S, bool also_update);
  void UpdateValue();

  const ContractionWrapperSetFunction<T>* wrapper;
  wrapper_context_internal::SubContextAtUnion<Direction> contracted;
  double value = 0.0;
};

// Growing context over the caller's set S: one growing context of f at S u C, held in its own set.
// DisjointGain only reads, here and in the inner context it asks, so one context's gains may be asked
// from several threads at once (the plain greedy's scans do).
template <class T>
class ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // At the empty set.
  explicit ContractionWrapperSetFunctionGrowingContextExternal(
      const ContractionWrapperSetFunction<T>* wrapper)
      : state_(wrapper) {}
  ~ContractionWrapperSetFunctionGrowingContextExternal() override;

  // Refuses a set over another ground-set size before changing anything.
  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.wrapper->GroundSetSize(); }
  // Does not read S.
  double DisjointGain(int v, const Set& /*S*/) const override { return state_.Change(v); }
  // With check_membership, an element of C changes only the caller's set, and the answer is true.
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    return state_.Step(v, S, also_insert);
  }

 private:
  ContractedContext<wrapper_context_internal::Growing> state_;
};

// Shrinking context over the caller's set S: one shrinking context of f at S u C.
template <class T>
class ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  // At the whole ground set.
  explicit ContractionWrapperSetFunctionShrinkingContextExternal(
      const ContractionWrapperSetFunction<T>* wrapper)
      : state_(wrapper) {}
  ~ContractionWrapperSetFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.wrapper->GroundSetSize(); }
  double SubsetLoss(int v, const Set& /*S*/) const override { return state_.Change(v); }
  // With check_membership, an element of C changes only the caller's set, and the answer is true.
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    return state_.Step(v, S, also_remove);
  }

 private:
  ContractedContext<wrapper_context_internal::Shrinking> state_;
};

template <class T>
class ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          ContractionWrapperSetFunction<T>,
          typename ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit ContractionWrapperSetFunctionGrowingContext(const ContractionWrapperSetFunction<T>* wrapper)
      : SetFunction::DerivedSetFunctionGrowingContext<ContractionWrapperSetFunction<T>,
                                                      ContractionWrapperSetFunctionGrowingContextExternal,
                                                      UnorderedHashSet>(wrapper) {}
  ~ContractionWrapperSetFunctionGrowingContext() override = default;
};

template <class T>
class ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          ContractionWrapperSetFunction<T>,
          typename ContractionWrapperSetFunction<T>::ContractionWrapperSetFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit ContractionWrapperSetFunctionShrinkingContext(const ContractionWrapperSetFunction<T>* wrapper)
      : SetFunction::DerivedSetFunctionShrinkingContext<ContractionWrapperSetFunction<T>,
                                                        ContractionWrapperSetFunctionShrinkingContextExternal,
                                                        UnorderedHashSet>(wrapper) {}
  ~ContractionWrapperSetFunctionShrinkingContext() override = default;
};

// Receives the function and the contraction set of a wrapper, which is left without a function.
template <class T>
struct ContractionWrapperSetFunctionContents {
  explicit ContractionWrapperSetFunctionContents(ContractionWrapperSetFunction<T>&& wrapper);
  // Also destroys the emptied wrapper and leaves the pointer null.
  explicit ContractionWrapperSetFunctionContents(std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper);
  ContractionWrapperSetFunctionContents& operator=(ContractionWrapperSetFunction<T>&& wrapper);
  ContractionWrapperSetFunctionContents& operator=(
      std::unique_ptr<ContractionWrapperSetFunction<T>>&& wrapper);

  std::unique_ptr<T> wrapped_function;
  UnorderedHashSet contraction_set;
};

extern template class ContractionWrapperSetFunction<SetFunction>;
extern template class ContractionWrapperSetFunction<SubmodularFunction>;
extern template class ContractionWrapperSetFunction<SupermodularFunction>;
extern template struct ContractionWrapperSetFunctionContents<SetFunction>;
extern template struct ContractionWrapperSetFunctionContents<SubmodularFunction>;
extern template struct ContractionWrapperSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CONTRACTIONWRAPPERSETFUNCTION_H
