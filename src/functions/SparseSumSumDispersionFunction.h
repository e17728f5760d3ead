// The sum-sum dispersion function f(S) = c * sum over i, j in S of M(i,j) over a square, non-negative,
// finite sparse matrix M (an entry not stored is 0): the dense function's twin, whose evaluations walk
// only the stored entries of the rows involved and look single entries up within one row. The
// function owns the one copy of M, kept compressed, and never changes after construction; its contexts
// read `matrix`, `symmetric` and `normalization_constant` in place, so it must outlive them.
// The evaluations and the context updates are written once, with the dense twin's, in
// functions/dispersion_internal.h.
#ifndef TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H

#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SupermodularFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
class SparseSumSumDispersionFunction
    : public clone_inherit<SparseSumSumDispersionFunction<T>, SupermodularFunction> {
 public:
  using Matrix = RowMajorSparseMatrix<T>;

  class SparseSumSumDispersionFunctionGrowingContextExternal;
  class SparseSumSumDispersionFunctionShrinkingContextExternal;
  class SparseSumSumDispersionFunctionGrowingContext;
  class SparseSumSumDispersionFunctionShrinkingContext;

  // Refuse a negative stored value, then a non-square shape, then (normalisation step) an infinite or
  // NaN stored value, then, unless skipped, a total that is not a positive finite number with a finite
  // reciprocal. The copying form never changes M; the r-value form takes M's storage over and gives it
  // back when the normalisation step fails.
  SparseSumSumDispersionFunction(const Matrix& M, bool skip_normalization);
  SparseSumSumDispersionFunction(Matrix&& M, bool skip_normalization);

  // Copies, moves included, copy all three members; the source keeps its matrix.
  SparseSumSumDispersionFunction(const SparseSumSumDispersionFunction& other) = default;
  SparseSumSumDispersionFunction& operator=(const SparseSumSumDispersionFunction& other) = default;
  ~SparseSumSumDispersionFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  // c times the total of the stored values summed in T: the total the normalisation divides by.
  double EvaluateGroundSet() const override;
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

  // Whether M equals its transpose, so that one row supplies both halves of every pair.
  bool IsSymmetric() const { return symmetric; }

  // No stored value below 0 (-0.0 and NaN are not), in compressed and uncompressed storage alike.
  static bool IsMatrixNonNegative(const Matrix& M);

 private:
  // The value check of the stored values, then c.
  void ComputeNormalizationConstant(bool skip_normalization);
  void CheckSet(const Set& S, const char* operation) const;
  void CheckElement(int v, const char* operation) const;

  Matrix matrix;
  bool symmetric = true;
  double normalization_constant = 1.0;
};

// Growing context with the caller's set: cache[j] is the raw gain of every non-member j, value the
// raw value of S. Members' entries are not maintained.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Unassigned: an empty cache and value 0; the factories assign at once.
  explicit SparseSumSumDispersionFunctionGrowingContextExternal(
      const SparseSumSumDispersionFunction<T>* function);
  ~SparseSumSumDispersionFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->normalization_constant; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;

 private:
  std::vector<double> cache;
  const SparseSumSumDispersionFunction<T>* function;
  double value = 0.0;
};

// Shrinking context with the caller's set: cache[j] is the raw loss of every member j.
template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit SparseSumSumDispersionFunctionShrinkingContextExternal(
      const SparseSumSumDispersionFunction<T>* function);
  ~SparseSumSumDispersionFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->normalization_constant; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;

 private:
  std::vector<double> cache;
  const SparseSumSumDispersionFunction<T>* function;
  double value = 0.0;
};

template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SparseSumSumDispersionFunction<T>,
          typename SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseSumSumDispersionFunctionGrowingContext(const SparseSumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<SparseSumSumDispersionFunction<T>,
                                                      SparseSumSumDispersionFunctionGrowingContextExternal,
                                                      UnorderedHashSet>(function) {}
  ~SparseSumSumDispersionFunctionGrowingContext() override = default;
};

template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SparseSumSumDispersionFunction<T>,
          typename SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseSumSumDispersionFunctionShrinkingContext(const SparseSumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            SparseSumSumDispersionFunction<T>, SparseSumSumDispersionFunctionShrinkingContextExternal,
            UnorderedHashSet>(function) {}
  ~SparseSumSumDispersionFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H
