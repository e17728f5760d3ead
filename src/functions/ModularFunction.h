// The modular set function m(S) = offset + sum of w_v over v in S, one weight per element of the
// ground set (whose size is the length of the weight vector). Both submodular and supermodular.
// Constructors refuse NaN and infinite weights and, unless told to skip it, scale the weights and the
// offset by 1 / m(V) so that m(V) = 1. The whole incremental state of a context is the current value.
#ifndef TARNELLA_FUNCTIONS_MODULARFUNCTION_H
#define TARNELLA_FUNCTIONS_MODULARFUNCTION_H

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
struct ModularFunctionWeights;

template <class T>
class ModularFunction : public clone_inherit<ModularFunction<T>, SubmodularFunction, SupermodularFunction> {
 public:
  using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

  class ModularFunctionGrowingContextExternal;
  class ModularFunctionShrinkingContextExternal;
  class ModularFunctionGrowingContext;
  class ModularFunctionShrinkingContext;

  // Offset 0. The rvalue forms take the vector over and leave the argument empty.
  ModularFunction(const Vector& weights, bool skip_normalization);
  ModularFunction(Vector&& weights, bool skip_normalization);
  ModularFunction(const std::vector<T>& weights, bool skip_normalization);
  ModularFunction(const Vector& weights, T offset, bool skip_normalization);
  ModularFunction(Vector&& weights, T offset, bool skip_normalization);
  ModularFunction(const std::vector<T>& weights, T offset, bool skip_normalization);

  ModularFunction(const ModularFunction& other) = default;
  ModularFunction(ModularFunction&& other) noexcept = default;
  ModularFunction& operator=(const ModularFunction& other) = default;
  // Swaps the weight vectors; copies the flag and the offset.
  ModularFunction& operator=(ModularFunction&& other) noexcept;
  ~ModularFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;

  int GroundSetSize() const final { return static_cast<int>(weights_.size()); }
  bool IsMonotoneNonDecreasing() const override { return monotone_; }
  bool IsSubmodular() const override { return true; }
  bool IsSupermodular() const override { return true; }
  bool IsNormalized() const override { return offset_ == 0; }
  // A context's gain is the element's weight: it never changes, and is >= 0 when every weight is.
  bool GainsAreNonNegativeAndNeverRise() const override;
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

  // Replace the weights as they are (no check, no normalisation, offset kept) and recompute the
  // monotone flag. The rvalue form swaps, so the argument receives the previous weights.
  void AssignWeights(Vector&& weights);
  void AssignWeights(const std::vector<T>& weights);
  void AssignWeights(const Vector& weights);

  const Vector& Weights() const { return weights_; }
  T Offset() const { return offset_; }

 private:
  friend struct ModularFunctionWeights<T>;

  // Checks the weights, normalises unless skipped, and sets the monotone flag. A bad weight is
  // reported as an error of `constructor`.
  void Initialize(bool skip_normalization, const char* constructor);
  void UpdateMonotone();

  Vector weights_;
  bool monotone_ = true;
  T offset_ = 0;
};

// Growing context with the caller's set: value = m(S).
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class T>
class ModularFunction<T>::ModularFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // At the empty set: value = offset.
  explicit ModularFunctionGrowingContextExternal(const ModularFunction<T>* function);
  ~ModularFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;

 private:
  const ModularFunction<T>* function_;
  double value_;
};

// Shrinking context with the caller's set: value = m(S).
template <class T>
class ModularFunction<T>::ModularFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  // Value = offset until assigned; the factories assign at once.
  explicit ModularFunctionShrinkingContextExternal(const ModularFunction<T>* function);
  ~ModularFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;

 private:
  const ModularFunction<T>* function_;
  double value_;
};

template <class T>
class ModularFunction<T>::ModularFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          ModularFunction<T>, typename ModularFunction<T>::ModularFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit ModularFunctionGrowingContext(const ModularFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<
            ModularFunction<T>, ModularFunctionGrowingContextExternal, UnorderedHashSet>(function) {}
  ~ModularFunctionGrowingContext() override = default;
};

template <class T>
class ModularFunction<T>::ModularFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          ModularFunction<T>, typename ModularFunction<T>::ModularFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit ModularFunctionShrinkingContext(const ModularFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            ModularFunction<T>, ModularFunctionShrinkingContextExternal, UnorderedHashSet>(function) {}
  ~ModularFunctionShrinkingContext() override = default;
};

// Takes the weights and the offset out of a modular function, leaving it with ground-set size 0.
template <class T>
struct ModularFunctionWeights {
  using Vector = typename ModularFunction<T>::Vector;

  explicit ModularFunctionWeights(ModularFunction<T>&& function);
  // Also destroys the function and empties the pointer.
  explicit ModularFunctionWeights(std::unique_ptr<ModularFunction<T>>&& function);
  // Swap the weight vectors and copy the offset.
  ModularFunctionWeights& operator=(ModularFunction<T>&& function);
  ModularFunctionWeights& operator=(std::unique_ptr<ModularFunction<T>>&& function);

  Vector weights;
  T offset;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_MODULARFUNCTION_H
