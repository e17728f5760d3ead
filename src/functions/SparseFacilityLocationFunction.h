// Facility location over a sparse similarity matrix M (rows: the ground-set elements, columns: the
// concepts, printed as landmarks), where an entry that is not stored is a similarity of 0:
//   f(A) = c * sum over concepts j of max(0, largest stored M(i,j) with i in A),
// with c = 1, or 1/f(V) so that the whole ground set is worth 1.
//
// The function owns its matrix and never changes after construction. Every evaluation walks only
// the stored entries of the rows it needs, so a gain costs one pass over one row, not over all m
// concepts. Rows are read through their range of stored entries, which holds whether the matrix is
// compressed or keeps a count of stored entries per row (rows with free room).
#ifndef TARNELLA_FUNCTIONS_SPARSEFACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SPARSEFACILITYLOCATIONFUNCTION_H

#include <memory>
#include <string>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/SetFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

namespace facility_location_internal {

// The stored entries of one row of a row-major sparse matrix: `count` column indices in increasing
// order and their values.
template <class T>
struct SparseRow {
  const int* columns;
  const T* values;
  int count;
};

template <class T>
SparseRow<T> RowOf(const RowMajorSparseMatrix<T>& matrix, int i) {
  const int* outer = matrix.outerIndexPtr();
  const int* counts = matrix.innerNonZeroPtr();
  const int start = outer[i];
  // An uncompressed row ends at its stored count; the next row's start lies beyond its free room.
  const int count = counts != nullptr ? counts[i] : outer[i + 1] - start;
  return {matrix.innerIndexPtr() + start, matrix.valuePtr() + start, count};
}

// M(i, j) when stored, else 0: a binary search within row i.
template <class T>
T StoredOrZero(const RowMajorSparseMatrix<T>& matrix, int i, int j);

// The value check of both sparse classes: refuses a negative, infinite or NaN stored entry
// with the library's check error nested in "Invalid sparse facility location matrix.", located at
// the caller.
template <class T>
void CheckSparseFacilityLocationMatrix(const RowMajorSparseMatrix<T>& matrix, const SourceLocation& where);

}  // namespace facility_location_internal

template <class T>
class SparseFacilityLocationFunction
    : public clone_inherit<SparseFacilityLocationFunction<T>, FacilityLocationFunctionAbstract> {
 public:
  using Matrix = RowMajorSparseMatrix<T>;

  class SparseFacilityLocationFunctionGrowingContextExternal;
  class SparseFacilityLocationFunctionShrinkingContextExternal;
  class SparseFacilityLocationFunctionGrowingContext;
  class SparseFacilityLocationFunctionShrinkingContext;

  // Takes the caller's storage; on any failure the caller's matrix gets that storage back unchanged.
  SparseFacilityLocationFunction(Matrix&& matrix, bool skip_normalization);
  // An owned deep copy; the caller's matrix is never touched.
  SparseFacilityLocationFunction(const Matrix& matrix, bool skip_normalization);
  // Deep copies, without check or normalisation. A moved function is copied too: the source keeps
  // its matrix.
  SparseFacilityLocationFunction(const SparseFacilityLocationFunction& other);
  SparseFacilityLocationFunction& operator=(const SparseFacilityLocationFunction& other);
  ~SparseFacilityLocationFunction() override;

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
  double NormalizationConstant() const { return normalization_constant_; }

 private:
  // The value check, then c (the shared construction contract); errors name the constructor.
  void ComputeNormalizationConstant(bool skip_normalization);
  facility_location_internal::SparseRow<T> Row(int v) const {
    return facility_location_internal::RowOf(sparse_matrix_, v);
  }
  void CheckSet(const Set& S, const char* function) const;
  void CheckElement(int v, const char* function) const;
  // Raises maxima[j] to row v's stored entry where that entry is strictly larger.
  void FoldRow(int v, T* maxima) const;

  Matrix sparse_matrix_;
  double normalization_constant_ = 1.0;
};

// Growing context over the caller's set: the per-concept maxima of the current set (floored at 0)
// and their sum. Additions add the rises to the sum in double, so after additions the value can
// differ in its last bits from a fresh assignment.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // At the empty set.
  explicit SparseFacilityLocationFunctionGrowingContextExternal(
      const SparseFacilityLocationFunction<T>* function);
  ~SparseFacilityLocationFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<T> concept_maxima_;
  const SparseFacilityLocationFunction<T>* function_;
  double unnormalized_value_ = 0.0;
};

// Shrinking context over the caller's set: maxima and second maxima (with multiplicity, floored at
// 0) per concept. A removal recomputes only the concepts where the element's entry is the maximum
// or the second maximum, by a lookup in every other member's row.
template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  // At the empty set until assigned; the factories assign at once.
  explicit SparseFacilityLocationFunctionShrinkingContextExternal(
      const SparseFacilityLocationFunction<T>* function);
  ~SparseFacilityLocationFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->normalization_constant_ * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<T> concept_maxima_;
  std::vector<T> concept_second_maxima_;
  const SparseFacilityLocationFunction<T>* function_;
  double unnormalized_value_ = 0.0;
};

template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SparseFacilityLocationFunction<T>,
          typename SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseFacilityLocationFunctionGrowingContext(const SparseFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<SparseFacilityLocationFunction<T>,
                                                      SparseFacilityLocationFunctionGrowingContextExternal,
                                                      UnorderedHashSet>(function) {}
  ~SparseFacilityLocationFunctionGrowingContext() override = default;
};

template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SparseFacilityLocationFunction<T>,
          typename SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseFacilityLocationFunctionShrinkingContext(const SparseFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            SparseFacilityLocationFunction<T>, SparseFacilityLocationFunctionShrinkingContextExternal,
            UnorderedHashSet>(function) {}
  ~SparseFacilityLocationFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SPARSEFACILITYLOCATIONFUNCTION_H
