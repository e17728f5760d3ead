// The sum-sum dispersion function f(S) = c * sum over i, j in S of M(i,j), for a square, non-negative,
// finite n x n dense matrix M: monotone, supermodular, f(empty) = 0. c = 1 / (total of M) makes
// f(V) = 1, or c = 1 when normalisation is skipped. The function owns M and never changes after
// construction; its contexts read `matrix`, `symmetric` and `normalization_constant` in place on every
// call, so it must outlive them. Raw sums are kept without c, in double, and c is applied once at the end.
// The evaluations and the context updates are written once, with the sparse twin's, in
// functions/dispersion_internal.h.
#ifndef TARNELLA_FUNCTIONS_SUMSUMDISPERSIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SUMSUMDISPERSIONFUNCTION_H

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
class SumSumDispersionFunction : public clone_inherit<SumSumDispersionFunction<T>, SupermodularFunction> {
 public:
  using Matrix = RowMajorMatrix<T>;

  class SumSumDispersionFunctionGrowingContextExternal;
  class SumSumDispersionFunctionShrinkingContextExternal;
  class SumSumDispersionFunctionGrowingContext;
  class SumSumDispersionFunctionShrinkingContext;

  // Refuse a negative entry, then a non-square shape, then (normalisation step) an infinite or NaN
  // entry, then, unless skipped, a total that is not a positive finite number with a finite reciprocal.
  // The copying form never changes M; the moving form leaves M empty, or gives it back when the
  // normalisation step fails.
  SumSumDispersionFunction(const Matrix& M, bool skip_normalization);
  SumSumDispersionFunction(Matrix&& M, bool skip_normalization);

  SumSumDispersionFunction(const SumSumDispersionFunction& other) = default;
  // The source keeps an empty matrix.
  SumSumDispersionFunction(SumSumDispersionFunction&& other) noexcept;
  SumSumDispersionFunction& operator=(const SumSumDispersionFunction& other) = default;
  // Swaps all three members, so that the source is left a consistent function.
  SumSumDispersionFunction& operator=(SumSumDispersionFunction&& other) noexcept;
  ~SumSumDispersionFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  // c times the total of all entries summed in T: the total the normalisation divides by.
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

  // Whether the summation reads the upper triangle only (M equals its transpose exactly).
  bool IsSymmetric() const { return symmetric; }

  // No entry below 0 (-0.0 and NaN are not); an empty matrix is non-negative.
  static bool IsMatrixNonNegative(const Matrix& M);
  // M(i,j) == M(j,i) for every i and j, diagonal included, so a NaN anywhere gives false; an empty
  // matrix is symmetric. M must be square.
  static bool IsMatrixSymmetric(const Matrix& M);

 private:
  // The value check of the entries, then c. `may_hold_non_finite` and `total_in_t` come from the
  // construction's one scan of the entries: false when every entry is finite, so that the value check
  // has nothing to find, and the total that EvaluateGroundSet computes.
  void ComputeNormalizationConstant(bool skip_normalization, bool may_hold_non_finite, T total_in_t);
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
class SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Unassigned: an empty cache and value 0; the factories assign at once.
  explicit SumSumDispersionFunctionGrowingContextExternal(const SumSumDispersionFunction<T>* function);
  ~SumSumDispersionFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->normalization_constant; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;

 private:
  std::vector<double> cache;
  const SumSumDispersionFunction<T>* function;
  double value = 0.0;
  // Working room of the gain updates, kept between calls so that a step allocates nothing.
  std::vector<double> member_gains;
};

// Shrinking context with the caller's set: cache[j] is the raw loss of every member j.
template <class T>
class SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit SumSumDispersionFunctionShrinkingContextExternal(const SumSumDispersionFunction<T>* function);
  ~SumSumDispersionFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return value * function->normalization_constant; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;

 private:
  std::vector<double> cache;
  const SumSumDispersionFunction<T>* function;
  double value = 0.0;
};

template <class T>
class SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SumSumDispersionFunction<T>,
          typename SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SumSumDispersionFunctionGrowingContext(const SumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<
            SumSumDispersionFunction<T>, SumSumDispersionFunctionGrowingContextExternal, UnorderedHashSet>(
            function) {}
  ~SumSumDispersionFunctionGrowingContext() override = default;
};

template <class T>
class SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SumSumDispersionFunction<T>,
          typename SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SumSumDispersionFunctionShrinkingContext(const SumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            SumSumDispersionFunction<T>, SumSumDispersionFunctionShrinkingContextExternal, UnorderedHashSet>(
            function) {}
  ~SumSumDispersionFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SUMSUMDISPERSIONFUNCTION_H
