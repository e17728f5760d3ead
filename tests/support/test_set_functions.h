// Small set functions written on the set-function framework, for the tests of the framework and of
// the algorithms built on it: a weighted coverage function (submodular, not modular), |S|^2
// (supermodular), and a wrapper that counts the evaluations and gains of any function. Each has the
// four evaluation contexts that every set function provides.
#ifndef TARNELLA_TESTS_SUPPORT_TEST_SET_FUNCTIONS_H
#define TARNELLA_TESTS_SUPPORT_TEST_SET_FUNCTIONS_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "utils/clone_inherit.h"

namespace tarnella::testing {

// f(S) = the total weight of the concepts covered by the elements of S; element v covers the
// distinct concepts covers[v]. Submodular; monotone when no weight is negative; f(empty) = 0.
class WeightedCoverageFunction : public clone_inherit<WeightedCoverageFunction, SubmodularFunction> {
 public:
  class GrowingContextExternal;
  class ShrinkingContextExternal;

  WeightedCoverageFunction(std::vector<std::vector<int>> covers, std::vector<double> concept_weights);

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  int GroundSetSize() const override { return static_cast<int>(covers_.size()); }
  bool IsMonotoneNonDecreasing() const override;
  bool IsSupermodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  std::string Description() const override {
    return "weighted coverage " + SubmodularFunction::Description();
  }

  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

  const std::vector<int>& Covers(int v) const { return covers_[v]; }
  double ConceptWeight(int c) const { return concept_weights_[c]; }
  int NumberOfConcepts() const { return static_cast<int>(concept_weights_.size()); }

 private:
  void CheckSet(const Set& S) const;
  void CheckElement(int v) const;
  // The weight of the concepts covered by the elements that `member` accepts, summed by concept.
  template <class Member>
  double Covered(Member member) const;

  std::vector<std::vector<int>> covers_;
  std::vector<double> concept_weights_;
};

// f(S) = |S|^2 over n elements: supermodular, not submodular, monotone, f(empty) = 0.
class SquaredCardinalityFunction : public clone_inherit<SquaredCardinalityFunction, SupermodularFunction> {
 public:
  class GrowingContextExternal;
  class ShrinkingContextExternal;

  explicit SquaredCardinalityFunction(int ground_set_size) : n_(ground_set_size) {}

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  int GroundSetSize() const override { return n_; }
  bool IsMonotoneNonDecreasing() const override { return true; }
  bool IsSubmodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  std::string Description() const override {
    return "squared cardinality " + SupermodularFunction::Description();
  }

  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

 private:
  void CheckSet(const Set& S) const;
  void CheckElement(int v) const;

  int n_;
};

// Wraps a function of kind B (SetFunction, SubmodularFunction or SupermodularFunction) and counts,
// in counters shared by all its copies and contexts:
// - evaluations: every Evaluate, EvaluateUnion and EvaluateAfterSubtraction of the wrapper;
// - gains: every DisjointGain and SubsetLoss of the wrapper's contexts;
// - updates: every AddNewElementToContext and RemoveExistingElementFromContext of its contexts.
// Everything else is answered by the wrapped function.
template <class B>
class EvaluationCountingFunction : public clone_inherit<EvaluationCountingFunction<B>, B> {
 public:
  class GrowingContextExternal;
  class ShrinkingContextExternal;

  explicit EvaluationCountingFunction(std::unique_ptr<B> inner);
  // The copy wraps a clone of the inner function and shares the counters.
  EvaluationCountingFunction(const EvaluationCountingFunction& other);

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B_) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B_) const override;
  int GroundSetSize() const override { return inner_->GroundSetSize(); }
  bool IsMonotoneNonDecreasing() const override { return inner_->IsMonotoneNonDecreasing(); }
  bool IsSubmodular() const override { return inner_->IsSubmodular(); }
  bool IsSupermodular() const override { return inner_->IsSupermodular(); }
  bool IsNormalized() const override { return inner_->IsNormalized(); }
  std::string Description() const override { return "counting " + inner_->Description(); }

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

  long long Evaluations() const { return counters_->evaluations.load(); }
  long long Gains() const { return counters_->gains.load(); }
  long long Updates() const { return counters_->updates.load(); }
  void ResetCounts() const {
    counters_->evaluations = 0;
    counters_->gains = 0;
    counters_->updates = 0;
  }
  const B& Inner() const { return *inner_; }

 private:
  struct Counters {
    std::atomic<long long> evaluations{0};
    std::atomic<long long> gains{0};
    std::atomic<long long> updates{0};
  };

  std::unique_ptr<B> inner_;
  std::shared_ptr<Counters> counters_;
};

extern template class EvaluationCountingFunction<SetFunction>;
extern template class EvaluationCountingFunction<SubmodularFunction>;
extern template class EvaluationCountingFunction<SupermodularFunction>;

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_TEST_SET_FUNCTIONS_H
