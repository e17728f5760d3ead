// The weighted sum of several set functions over one ground set: f(S) = sum over i of w_i f_i(S).
// The mixture owns its components; T is the interface it presents and its components must have
// (SetFunction, SubmodularFunction or SupermodularFunction). Invariants once built: as many weights as
// components, at least one, none null, all of component 0's ground-set size, and no weight below 0
// or NaN (or, when projected, the weights a point of the probability simplex). Only a move or
// moving the contents out leaves a mixture empty; it can then only be destroyed or assigned to.
// The contexts hold one context per component and never evaluate a component from scratch.
#ifndef TARNELLA_FUNCTIONS_MIXTURESETFUNCTION_H
#define TARNELLA_FUNCTIONS_MIXTURESETFUNCTION_H

#include <spdlog/common.h>

#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "functions/wrapper_context_internal.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
struct MixtureSetFunctionContents;

template <class T>
class MixtureSetFunction : public clone_inherit<MixtureSetFunction<T>, T> {
 public:
  class MixtureSetFunctionGrowingContextExternal;
  class MixtureSetFunctionShrinkingContextExternal;
  class MixtureSetFunctionGrowingContext;
  class MixtureSetFunctionShrinkingContext;

  // Takes both vectors over once every check has passed; a refused call leaves them with the caller.
  // With `project` the weights are replaced by their Euclidean projection onto the probability
  // simplex (negative weights are legal then); without it a negative or NaN weight is refused.
  MixtureSetFunction(std::vector<double>&& weights, std::vector<std::unique_ptr<T>>&& components,
                     bool project);
  // Listed components, each followed by its weight. The weights are tested (or projected) first,
  // then the presence and the ground-set sizes of the components; the components are taken only
  // when every check has passed.
  MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2, double w2, bool project);
  MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2, double w2,
                     std::unique_ptr<T>&& f3, double w3, bool project);
  MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2, double w2,
                     std::unique_ptr<T>&& f3, double w3, std::unique_ptr<T>&& f4, double w4, bool project);
  MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2, double w2,
                     std::unique_ptr<T>&& f3, double w3, std::unique_ptr<T>&& f4, double w4,
                     std::unique_ptr<T>&& f5, double w5, bool project);

  // Deep copies: every component is cloned.
  MixtureSetFunction(const MixtureSetFunction& other);
  MixtureSetFunction& operator=(const MixtureSetFunction& other);
  // The source is left with no weights and no components.
  MixtureSetFunction(MixtureSetFunction&& other) noexcept;
  MixtureSetFunction& operator=(MixtureSetFunction&& other) noexcept;
  ~MixtureSetFunction() override;

  // Replaces the weights under the constructor's rules; a refused call keeps the stored ones.
  void setComponentWeights(std::vector<double>&& weights, bool project);
  void setComponentWeights(const std::vector<double>& weights, bool project);
  int NumberOfComponents() const { return static_cast<int>(weights_.size()); }

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  // 0.0 for v in S without asking any component.
  double Gain(int v, const Set& S) const override;
  // 0.0 for v not in S without asking any component.
  double Loss(int v, const Set& S) const override;

  // Component 0's, or 0 for an emptied mixture.
  int GroundSetSize() const override;
  bool IsMonotoneNonDecreasing() const override;
  // For T = SubmodularFunction every component of non-zero weight must agree; else every component.
  bool IsSubmodular() const override;
  // True for T = SupermodularFunction without asking the components; else all components must agree.
  bool IsSupermodular() const override;
  bool IsNormalized() const override;
  // A context's gain is the sum, in component order, of w_i times component i's gain: with finite
  // weights >= 0 each product and each partial sum rounds monotonically, so the property of every
  // component carries over.
  bool GainsAreNonNegativeAndNeverRise() const override;
  std::string Description() const override;

  // Walks `order` and measures at each step how evenly the components' own (clipped) gains are
  // shared: the entropy of the shares divided by ln m; 1.0 when nothing is gained, and 0 for a single
  // component that gains. The order is checked before anything is written: every element in [0, n),
  // none repeated. Returns 0 (nothing touched) for an empty order, no requested output or no
  // component, else 1.
  int ComponentGainEntropyAlongOrder(const std::vector<int>& order, double* mean, double* max, double* min,
                                     Eigen::VectorXf* entropies,
                                     SetFunction::RowMajorMatrixXf* component_gains) const override;
  // "Comp <i>: <description>." per component.
  void PrintComponentNames(std::ostream& out) const override;
  void LogComponentNames(const std::shared_ptr<spdlog::logger>& logger,
                         spdlog::level::level_enum level) const override;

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
  friend struct MixtureSetFunctionContents<T>;
  template <class Direction>
  struct ComponentContexts;

  // The listed-component constructors: `components` points to the caller's pointers, in order.
  MixtureSetFunction(std::vector<double>&& weights, std::initializer_list<std::unique_ptr<T>*> components,
                     bool project, const char* presence_message);

  // s = 0; s += w_i * term(i) for i = 0, 1, ... in order: the summation order fixes the last bit.
  template <class Term>
  double WeightedSum(Term term) const;

  std::vector<double> weights_;
  std::vector<std::unique_ptr<T>> components_;
};

// The state and steps that the growing and shrinking External contexts share, written once over the
// direction: one context per component, all at the caller's set, and the weighted sum of their values.
template <class T>
template <class Direction>
struct MixtureSetFunction<T>::ComponentContexts {
  // Every component's context at its starting set (empty when growing, V when shrinking), with the
  // value already the weighted sum of their values there.
  explicit ComponentContexts(const MixtureSetFunction<T>* owner);

  double SumOfCurrentValues() const;
  // Every component's context to S; the caller has checked S.
  void AssignContext(const Set& S);
  double Change(int v, const Set& S) const;
  // True when any component's context reports a change; every component is updated.
  bool Step(int v, Set& S, bool also_update);

  std::vector<std::unique_ptr<typename Direction::External>> component_contexts;
  const MixtureSetFunction<T>* mixture;
  double value;
};

// Growing context over the caller's set: one growing context per component, all at that set.
// DisjointGain only reads, here and in the components' contexts it asks, so one context's gains may
// be asked from several threads at once (the plain greedy's scans do).
template <class T>
class MixtureSetFunction<T>::MixtureSetFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // At the empty set, with the value already the weighted sum of the components' values there.
  explicit MixtureSetFunctionGrowingContextExternal(const MixtureSetFunction<T>* mixture) : state_(mixture) {}
  ~MixtureSetFunctionGrowingContextExternal() override;

  // Refuses a set over another ground-set size before changing anything.
  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.mixture->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override { return state_.Change(v, S); }
  // True when any component's context reports a change; every component is updated.
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    return state_.Step(v, S, also_insert);
  }

 private:
  ComponentContexts<wrapper_context_internal::Growing> state_;
};

// Shrinking context over the caller's set: one shrinking context per component, all at that set.
template <class T>
class MixtureSetFunction<T>::MixtureSetFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  // At the whole ground set, with the value already the weighted sum of the components' values there.
  explicit MixtureSetFunctionShrinkingContextExternal(const MixtureSetFunction<T>* mixture)
      : state_(mixture) {}
  ~MixtureSetFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return state_.value; }
  int GroundSetSize() const override { return state_.mixture->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override { return state_.Change(v, S); }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    return state_.Step(v, S, also_remove);
  }

 private:
  ComponentContexts<wrapper_context_internal::Shrinking> state_;
};

template <class T>
class MixtureSetFunction<T>::MixtureSetFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          MixtureSetFunction<T>, typename MixtureSetFunction<T>::MixtureSetFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit MixtureSetFunctionGrowingContext(const MixtureSetFunction<T>* mixture)
      : SetFunction::DerivedSetFunctionGrowingContext<
            MixtureSetFunction<T>, MixtureSetFunctionGrowingContextExternal, UnorderedHashSet>(mixture) {}
  ~MixtureSetFunctionGrowingContext() override = default;
};

template <class T>
class MixtureSetFunction<T>::MixtureSetFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          MixtureSetFunction<T>, typename MixtureSetFunction<T>::MixtureSetFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit MixtureSetFunctionShrinkingContext(const MixtureSetFunction<T>* mixture)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            MixtureSetFunction<T>, MixtureSetFunctionShrinkingContextExternal, UnorderedHashSet>(mixture) {}
  ~MixtureSetFunctionShrinkingContext() override = default;
};

// Receives the contents of a mixture, which is left with no weights and no components.
template <class T>
struct MixtureSetFunctionContents {
  explicit MixtureSetFunctionContents(MixtureSetFunction<T>&& mixture);
  // Also destroys the emptied mixture and leaves the pointer null.
  explicit MixtureSetFunctionContents(std::unique_ptr<MixtureSetFunction<T>>&& mixture);
  MixtureSetFunctionContents& operator=(MixtureSetFunction<T>&& mixture);
  MixtureSetFunctionContents& operator=(std::unique_ptr<MixtureSetFunction<T>>&& mixture);

  std::vector<double> weights;
  std::vector<std::unique_ptr<T>> components;
};

extern template class MixtureSetFunction<SetFunction>;
extern template class MixtureSetFunction<SubmodularFunction>;
extern template class MixtureSetFunction<SupermodularFunction>;
extern template struct MixtureSetFunctionContents<SetFunction>;
extern template struct MixtureSetFunctionContents<SubmodularFunction>;
extern template struct MixtureSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_MIXTURESETFUNCTION_H
