// The combinatorial conditional mutual information of a set function f between a candidate set S and a
// fixed attraction set A, given a fixed conditioning set C:
//   g(S) = scale * (f(S u C) + K - f(S u C u A)),  K = f(A u C) - f(C),
// that is scale * I_f(S; A | C). scale is 1 when unnormalised, else 1 / K (0 when K is 0). K and scale
// are fixed at construction and never recomputed. The wrapper owns f and copies of A and C (both over
// exactly f's ground set; C is the empty set over it when none is given). Mutual information of a
// submodular f need not be submodular, so IsSubmodular() and IsSupermodular() answer true only where
// g is modular (see IsModularForEveryInput). A moved-from wrapper holds no function and may only be
// destroyed or assigned to.
#ifndef TARNELLA_FUNCTIONS_COMBINATORIALCONDITIONALMUTUALINFORMATIONWRAPPERSETFUNCTION_H
#define TARNELLA_FUNCTIONS_COMBINATORIALCONDITIONALMUTUALINFORMATIONWRAPPERSETFUNCTION_H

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
struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents;

template <class T>
class CombinatorialConditionalMutualInformationWrapperSetFunction
    : public clone_inherit<CombinatorialConditionalMutualInformationWrapperSetFunction<T>, T> {
 public:
  class CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal;
  class CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal;
  class CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext;
  class CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext;

  // Refuse an empty f and an A or a C over another ground set than f's before taking
  // f, so that the caller keeps f then. With check_membership the contexts answer an element of C
  // themselves (it changes nothing) and pass an element of A only to the context at S u C; without
  // it their callers promise never to present an element of A u C.
  CombinatorialConditionalMutualInformationWrapperSetFunction(std::unique_ptr<T>&& f, const Set& A,
                                                              const Set& C, bool check_membership,
                                                              bool unnormalized);
  // C is the empty set over f's ground set.
  CombinatorialConditionalMutualInformationWrapperSetFunction(std::unique_ptr<T>&& f, const Set& A,
                                                              bool check_membership, bool unnormalized);

  // Copies clone f and take K and the scale over without evaluating anything.
  CombinatorialConditionalMutualInformationWrapperSetFunction(
      const CombinatorialConditionalMutualInformationWrapperSetFunction& other);
  CombinatorialConditionalMutualInformationWrapperSetFunction& operator=(
      const CombinatorialConditionalMutualInformationWrapperSetFunction& other);
  CombinatorialConditionalMutualInformationWrapperSetFunction(
      CombinatorialConditionalMutualInformationWrapperSetFunction&& other) noexcept;
  CombinatorialConditionalMutualInformationWrapperSetFunction& operator=(
      CombinatorialConditionalMutualInformationWrapperSetFunction&& other) noexcept;
  ~CombinatorialConditionalMutualInformationWrapperSetFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& X, const Set& Y) const override;
  std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& X, const Set& Y) const override;
  double Gain(int v, const Set& S) const override;
  // 0.0 without calling f for an element of C or one outside S; one loss of f for an element of A.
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
  friend struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<T>;
  template <class Direction>
  struct ConditionedContexts;

  // Shared by both constructors once C is known: the checks, then f taken over, K and the scale.
  void Initialize(std::unique_ptr<T>&& f, const Set& A, const Set* C, bool unnormalized,
                  const char* constructor);
  // Whether g is modular whatever A and C are: f modular, or a zero scale.
  bool IsModularForEveryInput() const;
  // ((x + K) - y) * scale, in exactly this order.
  double Scaled(double x, double y) const { return ((x + attraction_gain_) - y) * scale_; }
  // g at S u C held in W: f(W), then f(W u A); W receives A's elements.
  double EvaluateConditioned(UnorderedHashSet& W) const;

  std::unique_ptr<T> wrapped_function_;
  bool check_membership_ = true;
  UnorderedHashSet attraction_set_;
  UnorderedHashSet conditioning_set_;
  double attraction_gain_ = 0.0;
  double scale_ = 1.0;
};

// The state and steps that the growing and shrinking External contexts share, written once over the
// direction: two contexts of f, at S u C and at S u C u A, each in its own set, and g's value there.
template <class T>
template <class Direction>
struct CombinatorialConditionalMutualInformationWrapperSetFunction<T>::ConditionedContexts {
  // At the direction's starting set: empty when growing, V when shrinking.
  explicit ConditionedContexts(const CombinatorialConditionalMutualInformationWrapperSetFunction<T>* owner);

  // To S u C and S u C u A; the caller has checked S.
  void AssignContext(const Set& S);
  // Does not read the caller's set.
  double Change(int v) const;
  // With check_membership, an element of C changes only the caller's set, and the answer is false.
  bool Step(int v, Set& S, bool also_update);
  void UpdateValue();

  const CombinatorialConditionalMutualInformationWrapperSetFunction<T>* wrapper;
  wrapper_context_internal::SubContextAtUnion<Direction> conditioned;
  wrapper_context_internal::SubContextAtUnion<Direction> attracted;
  double value = 0.0;
};

// Growing context over the caller's set S: two growing contexts of f, at S u C and at S u C u A.
// DisjointGain only reads, here and in the two inner contexts it asks, so one context's gains may be
// asked from several threads at once (the plain greedy's scans do).
template <class T>
class CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  using Wrapper = CombinatorialConditionalMutualInformationWrapperSetFunction<T>;

  // At the empty set.
  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal(
      const Wrapper* wrapper)
      : state_(wrapper) {}
  ~CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal() override;

  // Refuses a set over another ground-set size before changing anything.
  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.wrapper->GroundSetSize(); }
  // Does not read S.
  double DisjointGain(int v, const Set& /*S*/) const override { return state_.Change(v); }
  // With check_membership, an element of C changes only the caller's set, and the answer is false.
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    return state_.Step(v, S, also_insert);
  }

 private:
  ConditionedContexts<wrapper_context_internal::Growing> state_;
};

// Shrinking context over the caller's set S: two shrinking contexts of f, at S u C and at S u C u A.
template <class T>
class CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  using Wrapper = CombinatorialConditionalMutualInformationWrapperSetFunction<T>;

  // At the whole ground set.
  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal(
      const Wrapper* wrapper)
      : state_(wrapper) {}
  ~CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.wrapper->GroundSetSize(); }
  double SubsetLoss(int v, const Set& /*S*/) const override { return state_.Change(v); }
  // With check_membership, an element of C changes only the caller's set, and the answer is false.
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    return state_.Step(v, S, also_remove);
  }

 private:
  ConditionedContexts<wrapper_context_internal::Shrinking> state_;
};

template <class T>
class CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          CombinatorialConditionalMutualInformationWrapperSetFunction<T>,
          typename CombinatorialConditionalMutualInformationWrapperSetFunction<
              T>::CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext(
      const CombinatorialConditionalMutualInformationWrapperSetFunction<T>* wrapper)
      : SetFunction::DerivedSetFunctionGrowingContext<
            CombinatorialConditionalMutualInformationWrapperSetFunction<T>,
            CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContextExternal,
            UnorderedHashSet>(wrapper) {}
  ~CombinatorialConditionalMutualInformationWrapperSetFunctionGrowingContext() override = default;
};

template <class T>
class CombinatorialConditionalMutualInformationWrapperSetFunction<
    T>::CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          CombinatorialConditionalMutualInformationWrapperSetFunction<T>,
          typename CombinatorialConditionalMutualInformationWrapperSetFunction<
              T>::CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext(
      const CombinatorialConditionalMutualInformationWrapperSetFunction<T>* wrapper)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            CombinatorialConditionalMutualInformationWrapperSetFunction<T>,
            CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContextExternal,
            UnorderedHashSet>(wrapper) {}
  ~CombinatorialConditionalMutualInformationWrapperSetFunctionShrinkingContext() override = default;
};

// Receives the function and the two sets of a wrapper, which is left without a function.
template <class T>
struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents {
  using Wrapper = CombinatorialConditionalMutualInformationWrapperSetFunction<T>;

  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionContents(Wrapper&& wrapper);
  // Also destroys the emptied wrapper and leaves the pointer null.
  explicit CombinatorialConditionalMutualInformationWrapperSetFunctionContents(
      std::unique_ptr<Wrapper>&& wrapper);
  CombinatorialConditionalMutualInformationWrapperSetFunctionContents& operator=(Wrapper&& wrapper);
  CombinatorialConditionalMutualInformationWrapperSetFunctionContents& operator=(
      std::unique_ptr<Wrapper>&& wrapper);

  std::unique_ptr<T> wrapped_function;
  UnorderedHashSet attraction_set;
  UnorderedHashSet conditioning_set;
};

extern template class CombinatorialConditionalMutualInformationWrapperSetFunction<SetFunction>;
extern template class CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>;
extern template class CombinatorialConditionalMutualInformationWrapperSetFunction<SupermodularFunction>;
extern template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<SetFunction>;
extern template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<
    SubmodularFunction>;
extern template struct CombinatorialConditionalMutualInformationWrapperSetFunctionContents<
    SupermodularFunction>;

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_COMBINATORIALCONDITIONALMUTUALINFORMATIONWRAPPERSETFUNCTION_H
