// Soft facility location over a sparse similarity matrix M, where an entry that is not stored is a
// similarity of 0: with softness s > 0,
//   f(A) = c * s * sum over concepts j of log(1 + sum over i in A of exp(M(i,j) / s)),
// computed shifted by each concept's maximum so that no exponent is positive. c is 1, or 1/f(V).
//
// The function owns a deep copy of its matrix and never changes after construction. Its contexts
// keep, beside each concept's shifted sum, the change that an element without a stored entry in
// that concept would cause, and the sum of those changes: a gain or a loss then costs one pass over
// the stored entries of one row, whatever the number of concepts.
#ifndef TARNELLA_FUNCTIONS_SOFTSPARSEFACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SOFTSPARSEFACILITYLOCATIONFUNCTION_H

#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
class SoftSparseFacilityLocationFunction
    : public clone_inherit<SoftSparseFacilityLocationFunction<T>, SoftFacilityLocationFunctionAbstract> {
 public:
  using Matrix = RowMajorSparseMatrix<T>;

  class SoftSparseFacilityLocationFunctionGrowingContextExternal;
  class SoftSparseFacilityLocationFunctionShrinkingContextExternal;
  class SoftSparseFacilityLocationFunctionGrowingContext;
  class SoftSparseFacilityLocationFunctionShrinkingContext;

  // Both forms copy the matrix: the caller keeps its matrix, unchanged, whatever happens. A bool and
  // a double convert into each other silently, so the swapped argument order is refused at compile
  // time.
  SoftSparseFacilityLocationFunction(Matrix&& matrix, bool skip_normalization, double softness_value);
  SoftSparseFacilityLocationFunction(Matrix&& matrix, double, bool) = delete;
  SoftSparseFacilityLocationFunction(const Matrix& matrix, bool skip_normalization, double softness_value);
  SoftSparseFacilityLocationFunction(const Matrix& matrix, double, bool) = delete;
  // Deep copies, without check or normalisation; a moved function is copied too.
  SoftSparseFacilityLocationFunction(const SoftSparseFacilityLocationFunction& other);
  SoftSparseFacilityLocationFunction& operator=(const SoftSparseFacilityLocationFunction& other);
  ~SoftSparseFacilityLocationFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;

  int GroundSetSize() const override { return static_cast<int>(sparse_matrix_.rows()); }
  int NumberOfConcepts() const override { return static_cast<int>(sparse_matrix_.cols()); }
  std::string Description() const override;
  // Sparse CSV only; the writer's errors pass through.
  void WriteDataMatrixToFile(const std::string& filename) const override;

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

  const Matrix& SparseMatrix() const { return sparse_matrix_; }
  double SoftnessValue() const { return softness_value_; }
  double NormalizationConstant() const { return normalization_constant_; }

 private:
  // Refuses a softness that is not a finite positive number, else stores it and its inverse.
  void CheckAndAssignSoftnessValue(double softness_value);
  // The value check, then the constant 1/f(V) unless skipped.
  void ComputeNormalizationConstant(bool skip_normalization);
  facility_location_internal::SparseRow<T> Row(int v) const {
    return facility_location_internal::RowOf(sparse_matrix_, v);
  }
  void CheckElement(int v, const char* function) const;
  // 1/s, s and c, as the shared evaluations take them.
  soft_facility_location_internal::Scales Scales() const;

  Matrix sparse_matrix_;
  double softness_value_ = 1.0;
  double inverse_softness_ = 1.0;
  double normalization_constant_ = 1.0;
};

// Growing context over the caller's set. Per concept j: the maximum m_j (floored at 0), the null
// term z_j = exp(-m_j/s), the shifted sum E_j = z_j + sum over the set of exp((M(i,j) - m_j)/s),
// and the rise of log E_j that one more element without an entry in j would bring. The value and
// the sum of those rises are re-formed from all records after every change.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class T>
class SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  struct GrowingConceptRecord {
    T maximum;
    double null_term;
    double concept_exp_sum;
    double absent_gain;
  };

  // Unassigned; the factories assign at once.
  explicit SoftSparseFacilityLocationFunctionGrowingContextExternal(
      const SoftSparseFacilityLocationFunction<T>* function);
  ~SoftSparseFacilityLocationFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<GrowingConceptRecord> concept_records_;
  double absent_gain_sum_ = 0.0;
  const SoftSparseFacilityLocationFunction<T>* function_;
  double unnormalized_value_ = 0.0;
};

// Shrinking context over the caller's set: also each concept's second maximum (with multiplicity,
// floored at 0) and the fall of log E_j when an element without an entry in j leaves.
template <class T>
class SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  struct ShrinkingConceptRecord {
    T maximum;
    double null_term;
    double second_maximum;
    double concept_exp_sum;
    double absent_loss;
  };

  // Unassigned; the factories assign at once. A removal skips the recomputation of a concept where
  // the element has no positive entry and fewer than two members have one (its record comes out
  // the same either way); `skip_unchanged_concepts` false recomputes them as well, for comparison.
  explicit SoftSparseFacilityLocationFunctionShrinkingContextExternal(
      const SoftSparseFacilityLocationFunction<T>* function, bool skip_unchanged_concepts = true);
  ~SoftSparseFacilityLocationFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  // The state of the empty set.
  void AssignEmptySet();

  std::vector<ShrinkingConceptRecord> concept_records_;
  double absent_loss_sum_ = 0.0;
  double unnormalized_value_ = 0.0;
  const SoftSparseFacilityLocationFunction<T>* function_;
  bool skip_unchanged_concepts_;
};

template <class T>
class SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SoftSparseFacilityLocationFunction<T>,
          typename SoftSparseFacilityLocationFunction<
              T>::SoftSparseFacilityLocationFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SoftSparseFacilityLocationFunctionGrowingContext(
      const SoftSparseFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<
            SoftSparseFacilityLocationFunction<T>, SoftSparseFacilityLocationFunctionGrowingContextExternal,
            UnorderedHashSet>(function) {}
  ~SoftSparseFacilityLocationFunctionGrowingContext() override = default;
};

template <class T>
class SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SoftSparseFacilityLocationFunction<T>,
          typename SoftSparseFacilityLocationFunction<
              T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SoftSparseFacilityLocationFunctionShrinkingContext(
      const SoftSparseFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            SoftSparseFacilityLocationFunction<T>, SoftSparseFacilityLocationFunctionShrinkingContextExternal,
            UnorderedHashSet>(function) {}
  ~SoftSparseFacilityLocationFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SOFTSPARSEFACILITYLOCATIONFUNCTION_H
