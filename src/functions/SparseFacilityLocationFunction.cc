#include "functions/SparseFacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "functions/set_argument_checks.h"
#include "io/SparseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace facility_location_internal {

template <class T>
T StoredOrZero(const RowMajorSparseMatrix<T>& matrix, int i, int j) {
  const SparseRow<T> row = RowOf(matrix, i);
  const int* end = row.columns + row.count;
  const int* at = std::lower_bound(row.columns, end, j);
  return at != end && *at == j ? row.values[at - row.columns] : T(0);
}

template <class T>
void CheckSparseFacilityLocationMatrix(const RowMajorSparseMatrix<T>& matrix, const SourceLocation& where) {
  if (!matrixio::CheckMatrixValuesOnConstruction) return;
  try {
    for (int i = 0; i < matrix.outerSize(); ++i) {
      const SparseRow<T> row = RowOf(matrix, i);
      for (int k = 0; k < row.count; ++k) {
        if (Rejected(row.values[k])) {
          matrixio::CheckValueThrowWithInfo<T>(ConstructorValueCheck(), row.values[k], static_cast<T>(i),
                                               static_cast<T>(row.columns[k]));
        }
      }
    }
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(MakeSourceMessage(
        where.file, where.function, where.line, "Invalid sparse facility location matrix.")));
  }
}

template float StoredOrZero<float>(const RowMajorSparseMatrix<float>&, int, int);
template double StoredOrZero<double>(const RowMajorSparseMatrix<double>&, int, int);
template void CheckSparseFacilityLocationMatrix<float>(const RowMajorSparseMatrix<float>&,
                                                       const SourceLocation&);
template void CheckSparseFacilityLocationMatrix<double>(const RowMajorSparseMatrix<double>&,
                                                        const SourceLocation&);

}  // namespace facility_location_internal

using facility_location_internal::SparseRow;

namespace {

// x when x > 0, else 0 (NaN included), without a branch: maxss/maxsd return their second operand
// unless the first is greater.
template <class T>
T PositivePart(T x) {
#ifdef __SSE2__
  if constexpr (std::is_same_v<T, float>) {
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()));
  } else {
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()));
  }
#else
  return x > T(0) ? x : T(0);
#endif
}

// The double sum, in storage order, of the rises of a row's stored entries above the maxima. A
// concept whose entry is not above its maximum adds +0.0, which leaves the sum as it is; without a
// branch, since whether an entry rises is as good as random.
template <class T>
double SumOfRises(const SparseRow<T>& row, const T* maxima) {
  double sum = 0.0;
  for (int k = 0; k < row.count; ++k) {
    sum += static_cast<double>(PositivePart(row.values[k] - maxima[row.columns[k]]));
  }
  return sum;
}

}  // namespace
using facility_location_internal::StoredOrZero;
using facility_location_internal::SumInDouble;
using facility_location_internal::UpdateMaxAndSecond;

// Construction.

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunction(Matrix&& matrix, bool skip_normalization) {
  sparse_matrix_.swap(matrix);
  try {
    ComputeNormalizationConstant(skip_normalization);
  } catch (...) {
    // Nothing has written an entry, so the caller gets back the very storage it handed over.
    sparse_matrix_.swap(matrix);
    throw;
  }
}

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunction(const Matrix& matrix,
                                                                  bool skip_normalization)
    : sparse_matrix_(matrix) {
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunction(const SparseFacilityLocationFunction& other)
    : sparse_matrix_(other.sparse_matrix_), normalization_constant_(other.normalization_constant_) {}

template <class T>
SparseFacilityLocationFunction<T>& SparseFacilityLocationFunction<T>::operator=(
    const SparseFacilityLocationFunction& other) {
  if (this != &other) {
    sparse_matrix_ = other.sparse_matrix_;
    normalization_constant_ = other.normalization_constant_;
  }
  return *this;
}

template <class T>
SparseFacilityLocationFunction<T>::~SparseFacilityLocationFunction() = default;

template <class T>
void SparseFacilityLocationFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  const char* constructor = "SparseFacilityLocationFunction";
  facility_location_internal::CheckSparseFacilityLocationMatrix(sparse_matrix_,
                                                                {__FILE_NAME__, constructor, __LINE__});
  normalization_constant_ = 1.0;
  if (skip_normalization) return;
  // This class's own value of V, while the constant is still 1. It cannot be NaN (NaN entries are
  // refused), but a double sum of huge maxima can overflow, and one of subnormal maxima be subnormal.
  const double value = SparseFacilityLocationFunction<T>::Evaluate(FixedGroundSet(GroundSetSize()));
  normalization_constant_ =
      facility_location_internal::NormalizationConstantFor(value, {__FILE_NAME__, constructor, __LINE__});
}

// Evaluation.

template <class T>
void SparseFacilityLocationFunction<T>::CheckSet(const Set& S, const char* function) const {
  set_argument_checks::RefuseLargerGroundSet(S, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

template <class T>
void SparseFacilityLocationFunction<T>::CheckElement(int v, const char* function) const {
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

template <class T>
void SparseFacilityLocationFunction<T>::FoldRow(int v, T* maxima) const {
  const SparseRow<T> row = Row(v);
  for (int k = 0; k < row.count; ++k) {
    const int j = row.columns[k];
    if (row.values[k] > maxima[j]) maxima[j] = row.values[k];
  }
}

template <class T>
double SparseFacilityLocationFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const SparseRow<T> row = Row(v);
  double sum = 0.0;
  for (int k = 0; k < row.count; ++k) sum += static_cast<double>(row.values[k]);
  return sum * normalization_constant_;
}

template <class T>
double SparseFacilityLocationFunction<T>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  return SumInDouble(maxima) * normalization_constant_;
}

template <class T>
double SparseFacilityLocationFunction<T>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  if (!S.contains(v)) FoldRow(v, maxima.data());
  return SumInDouble(maxima) * normalization_constant_;
}

template <class T>
double SparseFacilityLocationFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double SparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) {
    if (i != v) FoldRow(i, maxima.data());
  }
  return SumInDouble(maxima) * normalization_constant_;
}

template <class T>
double SparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double SparseFacilityLocationFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  return SumOfRises(Row(v), maxima.data()) * normalization_constant_;
}

template <class T>
double SparseFacilityLocationFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  const size_t m = static_cast<size_t>(NumberOfConcepts());
  std::vector<T> with(m, T(0));
  std::vector<T> without(m, T(0));
  for (const int i : S) {
    FoldRow(i, with.data());
    if (i != v) FoldRow(i, without.data());
  }
  double with_sum = 0.0;
  double without_sum = 0.0;
  for (size_t j = 0; j < m; ++j) {
    with_sum += static_cast<double>(with[j]);
    without_sum += static_cast<double>(without[j]);
  }
  return (with_sum - without_sum) * normalization_constant_;
}

template <class T>
std::string SparseFacilityLocationFunction<T>::Description() const {
  return fmt::format("Sparse FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void SparseFacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  matrixio::WriteSparseMatrixToFile<T>(filename, sparse_matrix_, {});
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseFacilityLocationFunction<T>::MakeGrowingContextExternal() const {
  return std::make_unique<SparseFacilityLocationFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseFacilityLocationFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<SparseFacilityLocationFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SparseFacilityLocationFunction<T>::MakeGrowingContext() const {
  return std::make_unique<SparseFacilityLocationFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SparseFacilityLocationFunction<T>::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<SparseFacilityLocationFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseFacilityLocationFunction<T>::MakeShrinkingContextExternal() const {
  auto context = std::make_unique<SparseFacilityLocationFunctionShrinkingContextExternal>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseFacilityLocationFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<SparseFacilityLocationFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseFacilityLocationFunction<T>::MakeShrinkingContext() const {
  auto context = std::make_unique<SparseFacilityLocationFunctionShrinkingContext>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseFacilityLocationFunction<T>::MakeShrinkingContext(const Set& S) const {
  auto context = std::make_unique<SparseFacilityLocationFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

// Growing context.

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal::
    SparseFacilityLocationFunctionGrowingContextExternal(const SparseFacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)), function_(function) {}

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal::
    ~SparseFacilityLocationFunctionGrowingContextExternal() = default;

template <class T>
void SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  unnormalized_value_ = 0.0;
  std::fill(concept_maxima_.begin(), concept_maxima_.end(), T(0));
  if (S.size() == 0) return;
  for (const int i : S) function_->FoldRow(i, concept_maxima_.data());
  unnormalized_value_ = SumInDouble(concept_maxima_);
}

template <class T>
double SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  return SumOfRises(function_->Row(v), concept_maxima_.data()) * function_->normalization_constant_;
}

template <class T>
bool SparseFacilityLocationFunction<
    T>::SparseFacilityLocationFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                     bool also_insert) {
  function_->CheckElement(v, __func__);
  const SparseRow<T> row = function_->Row(v);
  bool changed = false;
  for (int k = 0; k < row.count; ++k) {
    T& maximum = concept_maxima_[row.columns[k]];
    const T x = row.values[k];
    if (x > maximum) {
      // Only the rises are added, so an addition costs one pass over the row, not over all m.
      unnormalized_value_ += static_cast<double>(x) - static_cast<double>(maximum);
      maximum = x;
      changed = true;
    }
  }
  if (also_insert) S.insert(v);
  return changed;
}

// Shrinking context.

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal::
    SparseFacilityLocationFunctionShrinkingContextExternal(const SparseFacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      concept_second_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      function_(function) {}

template <class T>
SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal::
    ~SparseFacilityLocationFunctionShrinkingContextExternal() = default;

template <class T>
void SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  std::fill(concept_maxima_.begin(), concept_maxima_.end(), T(0));
  std::fill(concept_second_maxima_.begin(), concept_second_maxima_.end(), T(0));
  unnormalized_value_ = 0.0;
  if (S.size() == 0) return;
  for (const int i : S) {
    const SparseRow<T> row = function_->Row(i);
    for (int k = 0; k < row.count; ++k) {
      const int j = row.columns[k];
      UpdateMaxAndSecond(row.values[k], concept_maxima_[j], concept_second_maxima_[j]);
    }
  }
  unnormalized_value_ = SumInDouble(concept_maxima_);
}

template <class T>
double SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const SparseRow<T> row = function_->Row(v);
  double sum = 0.0;
  for (int k = 0; k < row.count; ++k) {
    const int j = row.columns[k];
    if (row.values[k] == concept_maxima_[j])
      sum += static_cast<double>(concept_maxima_[j] - concept_second_maxima_[j]);
  }
  return sum * function_->normalization_constant_;
}

template <class T>
bool SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  function_->CheckElement(v, __func__);
  // The recomputation looks entries up in the rows of S's members: a set over another ground set
  // could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const SparseRow<T> row = function_->Row(v);
  bool changed = false;
  for (int k = 0; k < row.count; ++k) {
    const int j = row.columns[k];
    const T x = row.values[k];
    if (x != concept_maxima_[j] && x != concept_second_maxima_[j]) continue;
    T maximum = T(0);
    T second = T(0);
    for (const int u : S) {
      if (u != v) UpdateMaxAndSecond(StoredOrZero(function_->sparse_matrix_, u, j), maximum, second);
    }
    concept_maxima_[j] = maximum;
    concept_second_maxima_[j] = second;
    changed = true;
  }
  if (changed) unnormalized_value_ = SumInDouble(concept_maxima_);
  if (also_remove) S.remove(v);
  return changed;
}

template class SparseFacilityLocationFunction<float>;
template class SparseFacilityLocationFunction<double>;

}  // namespace tarnella
