// Soft facility location over a dense similarity matrix M (rows: elements, columns: concepts): the
// maximum of each concept is replaced by a log-sum-exp with softness s > 0 over the chosen elements
// and one implicit similarity of 0,
//   f(A) = c * s * sum over j of log(1 + sum over i in A of exp(M(i,j) / s)),
// computed shifted by each concept's maximum so that no exponent is positive. c is 1, or 1/f(V).
//
// SoftFacilityLocationFunctionAbstract is the data-free level shared by the dense and the sparse soft
// forms. The matrix is the function's own copy or a view of caller memory, as in
// FacilityLocationFunction (see OwnedOrViewedMatrix); the function never changes after construction.
#ifndef TARNELLA_FUNCTIONS_SOFTFACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SOFTFACILITYLOCATIONFUNCTION_H

#include <Eigen/Core>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/SetFunction.h"
#include "functions/owned_or_viewed_matrix.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

namespace soft_facility_location_internal {
struct Scales;
}  // namespace soft_facility_location_internal

class SoftFacilityLocationFunctionAbstract
    : public clone_inherit<abstract_method<SoftFacilityLocationFunctionAbstract>,
                           virtual_inherit_from<FacilityLocationFunctionAbstract>> {
 public:
  ~SoftFacilityLocationFunctionAbstract() override = default;
  // Seen only while a concrete soft class is being built.
  std::string Description() const override { return SubmodularFunction::Description(); }
};

template <class T>
class SoftFacilityLocationFunction
    : public clone_inherit<SoftFacilityLocationFunction<T>, SoftFacilityLocationFunctionAbstract> {
 public:
  using Matrix = RowMajorMatrix<T>;
  using View = Eigen::Map<const Matrix>;

  class SoftFacilityLocationFunctionGrowingContextExternal;
  class SoftFacilityLocationFunctionShrinkingContextExternal;
  class SoftFacilityLocationFunctionGrowingContext;
  class SoftFacilityLocationFunctionShrinkingContext;

  // An owned n x m matrix of zeros, c = 1, no check.
  SoftFacilityLocationFunction(int ground_set_size, int number_of_concepts, double softness_value);
  // The matrix forms take (matrix, skip_normalization, softness_value). A bool and a double convert
  // into each other silently, so the swapped order is refused at compile time.
  SoftFacilityLocationFunction(const Matrix& matrix, bool skip_normalization, double softness_value);
  SoftFacilityLocationFunction(const Matrix& matrix, double, bool) = delete;
  // Takes the caller's storage; on any failure the caller's matrix gets it back unchanged.
  SoftFacilityLocationFunction(Matrix&& matrix, bool skip_normalization, double softness_value);
  SoftFacilityLocationFunction(Matrix&& matrix, double, bool) = delete;
  // Views of caller memory (nothing is copied).
  SoftFacilityLocationFunction(const Eigen::Map<Matrix>& view, bool skip_normalization,
                               double softness_value);
  SoftFacilityLocationFunction(const Eigen::Map<Matrix>& view, double, bool) = delete;
  SoftFacilityLocationFunction(const Eigen::Map<const Matrix>& view, bool skip_normalization,
                               double softness_value);
  SoftFacilityLocationFunction(const Eigen::Map<const Matrix>& view, double, bool) = delete;
  SoftFacilityLocationFunction(const T* data, int rows, int cols, bool skip_normalization,
                               double softness_value);
  SoftFacilityLocationFunction(const T* data, int rows, int cols, double, bool) = delete;

  SoftFacilityLocationFunction(const SoftFacilityLocationFunction& other);
  SoftFacilityLocationFunction(SoftFacilityLocationFunction&& other) noexcept;
  SoftFacilityLocationFunction& operator=(const SoftFacilityLocationFunction& other);
  SoftFacilityLocationFunction& operator=(SoftFacilityLocationFunction&& other) noexcept;
  ~SoftFacilityLocationFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  // One vectorised sweep in T (the other evaluations work in double).
  double EvaluateGroundSet() const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;

  int GroundSetSize() const override { return static_cast<int>(matrix_.View().rows()); }
  int NumberOfConcepts() const override { return static_cast<int>(matrix_.View().cols()); }
  std::string Description() const override;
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

  bool OwnsData() const { return matrix_.OwnsData(); }
  const View& MatrixView() const { return matrix_.View(); }
  double SoftnessValue() const { return softness_value_; }
  double NormalizationConstant() const { return normalization_constant_; }

 private:
  // Refuses a softness that is not a finite positive number, else stores it and its inverse.
  void CheckAndAssignSoftnessValue(double softness_value);
  void ComputeNormalizationConstant(bool skip_normalization);
  const T* Row(int v) const { return matrix_.Row(v); }
  void CheckElement(int v, const char* function) const;
  // 1/s, s and c, as the shared evaluations take them.
  soft_facility_location_internal::Scales Scales() const;

  facility_location_internal::OwnedOrViewedMatrix<T> matrix_;
  double softness_value_ = 1.0;
  double inverse_softness_ = 1.0;
  double normalization_constant_ = 1.0;
};

// Growing context over the caller's set: per concept the maximum m_j (floored at 0) and the shifted
// sum Z_j = exp(-m_j/s) + sum over the set of exp((M(i,j) - m_j)/s); the value is re-formed from all
// of them after every change.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class T>
class SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Zeros until assigned; the factories assign the empty set at once.
  explicit SoftFacilityLocationFunctionGrowingContextExternal(
      const SoftFacilityLocationFunction<T>* function);
  ~SoftFacilityLocationFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<T> concept_maxima_;
  std::vector<double> concept_exp_sums_;
  const SoftFacilityLocationFunction<T>* function_;
  double unnormalized_value_ = 0.0;
};

// Shrinking context: also the second maxima (with multiplicity, floored at 0).
template <class T>
class SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit SoftFacilityLocationFunctionShrinkingContextExternal(
      const SoftFacilityLocationFunction<T>* function);
  ~SoftFacilityLocationFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<T> concept_maxima_;
  std::vector<T> concept_second_maxima_;
  std::vector<double> concept_exp_sums_;
  const SoftFacilityLocationFunction<T>* function_;
  double unnormalized_value_ = 0.0;
};

template <class T>
class SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SoftFacilityLocationFunction<T>,
          typename SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SoftFacilityLocationFunctionGrowingContext(const SoftFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<SoftFacilityLocationFunction<T>,
                                                      SoftFacilityLocationFunctionGrowingContextExternal,
                                                      UnorderedHashSet>(function) {}
  ~SoftFacilityLocationFunctionGrowingContext() override = default;
};

template <class T>
class SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SoftFacilityLocationFunction<T>,
          typename SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SoftFacilityLocationFunctionShrinkingContext(const SoftFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<SoftFacilityLocationFunction<T>,
                                                        SoftFacilityLocationFunctionShrinkingContextExternal,
                                                        UnorderedHashSet>(function) {}
  ~SoftFacilityLocationFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SOFTFACILITYLOCATIONFUNCTION_H
