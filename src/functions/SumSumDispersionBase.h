// What the sum-sum dispersion functions share whatever the storage of their matrix: the evaluations,
// the argument checks, the context factories and the two contexts with the caller's set, written once
// over a row-access policy (functions/dispersion_internal.h). SumSumDispersionFunction derives from it
// over dense rows and SparseSumSumDispersionFunction over compressed sparse rows; each keeps its
// construction, its value checks, its ground-set total and its description, and names its own nested
// contexts, which are these contexts under the class's own names.
// `Function` is the public class. It gives its context classes as GrowingContextExternal,
// GrowingContext, ShrinkingContextExternal and ShrinkingContext, and SourceFile(), the file that
// the shared messages name, so that a message reads the same as when each class had its own copy.
// Definitions and instantiations are in SumSumDispersionBase.cc.
#ifndef TARNELLA_FUNCTIONS_SUMSUMDISPERSIONBASE_H
#define TARNELLA_FUNCTIONS_SUMSUMDISPERSIONBASE_H

#include <memory>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SupermodularFunction.h"

namespace tarnella {

namespace dispersion_internal {
template <class T>
class DenseRows;
template <class T>
class SparseRows;
}  // namespace dispersion_internal

template <class Function, class MatrixType, class Rows>
class SumSumDispersionBase : public SupermodularFunction {
 public:
  using Matrix = MatrixType;

  ~SumSumDispersionBase() override = default;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;

  // Final, so that the contexts' range checks through their own pointer need no virtual call.
  int GroundSetSize() const final { return static_cast<int>(matrix.rows()); }
  bool IsMonotoneNonDecreasing() const override { return true; }
  bool IsSubmodular() const override { return false; }
  bool IsSupermodular() const override { return true; }
  bool IsNormalized() const override { return true; }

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

  // Whether the summation may read one half of every pair (M equals its transpose exactly).
  bool IsSymmetric() const { return symmetric; }
  // How the evaluations and the contexts read M.
  Rows RowAccess() const { return Rows(matrix, symmetric); }
  double NormalizationConstant() const { return normalization_constant; }

 protected:
  SumSumDispersionBase() = default;
  SumSumDispersionBase(const SumSumDispersionBase& other) = default;
  SumSumDispersionBase& operator=(const SumSumDispersionBase& other) = default;

  void CheckSet(const Set& S, const char* operation) const;
  void CheckElement(int v, const char* operation) const;

  // Set by the public class's construction and never changed after it.
  Matrix matrix;
  bool symmetric = true;
  double normalization_constant = 1.0;
};

// Growing context with the caller's set: cache[j] is the raw gain of every non-member j, value the
// raw value of S. Members' entries are not maintained.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class Function>
class SumSumDispersionGrowingContextBase : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Unassigned: an empty cache and value 0; the factories assign at once.
  explicit SumSumDispersionGrowingContextBase(const Function* function) : function(function) {}
  ~SumSumDispersionGrowingContextBase() override = default;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->NormalizationConstant(); }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;

 private:
  std::vector<double> cache;
  const Function* function;
  double value = 0.0;
  // Working room of the dense gain updates, kept between calls so that a step allocates nothing.
  std::vector<double> member_gains;
};

// Shrinking context with the caller's set: cache[j] is the raw loss of every member j.
template <class Function>
class SumSumDispersionShrinkingContextBase : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit SumSumDispersionShrinkingContextBase(const Function* function) : function(function) {}
  ~SumSumDispersionShrinkingContextBase() override = default;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->NormalizationConstant(); }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;

 private:
  std::vector<double> cache;
  const Function* function;
  double value = 0.0;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SUMSUMDISPERSIONBASE_H
