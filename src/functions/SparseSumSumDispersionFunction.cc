#include "functions/SparseSumSumDispersionFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "functions/dispersion_internal.h"
#include "functions/normalizer_checks.h"
#include "functions/set_argument_checks.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// Exact symmetry, by the norm of the difference: ||M - M^T||^2 <= 0 * min(||M||^2, ||M^T||^2), every
// square summed in T. A NaN or an infinity fails it; a difference whose square is 0 in T passes. The
// numerical library refuses to sum an empty shape, which is symmetric.
template <class T>
bool EqualsItsTranspose(const RowMajorSparseMatrix<T>& m) {
  if (m.rows() == 0 || m.cols() == 0) return true;
  const RowMajorSparseMatrix<T> transposed = m.transpose();
  return m.isApprox(transposed, T(0));
}

template <class T>
using Rows = dispersion_internal::SparseRows<T>;

}  // namespace

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunction(const Matrix& M, bool skip_normalization) {
  if (!IsMatrixNonNegative(M)) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix = M;
  symmetric = EqualsItsTranspose(matrix);
  matrix.makeCompressed();
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunction(Matrix&& M, bool skip_normalization) {
  if (!IsMatrixNonNegative(M)) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix.swap(M);
  symmetric = EqualsItsTranspose(matrix);
  try {
    ComputeNormalizationConstant(skip_normalization);
  } catch (...) {
    matrix.swap(M);  // the caller holds its matrix again, storage and all
    throw;
  }
  matrix.makeCompressed();
}

template <class T>
SparseSumSumDispersionFunction<T>::~SparseSumSumDispersionFunction() = default;

template <class T>
bool SparseSumSumDispersionFunction<T>::IsMatrixNonNegative(const Matrix& M) {
  for (int i = 0; i < M.outerSize(); ++i) {
    const typename Rows<T>::Row row = Rows<T>::RowOf(M, i);
    for (int k = 0; k < row.count; ++k) {
      if (row.values[k] < 0) return false;
    }
  }
  return true;
}

template <class T>
void SparseSumSumDispersionFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  if (matrixio::CheckMatrixValuesOnConstruction) {
    matrixio::MatrixValueCheckSpec spec;
    spec.reject_negative = true;
    spec.reject_inf = true;
    spec.throw_on_failure = true;
    try {
      matrixio::CheckSparseMatrixValuesThrowWithInfo<T>(spec, matrix);
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid Sparse SumSumDisp matrix.")));
    }
  }
  normalization_constant = 1.0;
  if (!skip_normalization) {
    const double total = this->EvaluateGroundSet();
    // An infinite total (finite entries whose sum overflows T) would make c = 0 and every value 0,
    // and a subnormal one c = inf and every value infinite or NaN.
    if (!normalizer_checks::HasFiniteReciprocal(total)) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid possibly all zero or negative Sparse SumSumDisp matrix, f(V) = %g <= 0.", total));
    }
    normalization_constant = 1.0 / total;
  }
}

template <class T>
void SparseSumSumDispersionFunction<T>::CheckSet(const Set& S, const char* operation) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation, __LINE__,
                                                  "Too large ground set size = %d", S.GroundSetSize()));
  }
}

template <class T>
void SparseSumSumDispersionFunction<T>::CheckElement(int v, const char* operation) const {
  if (v < 0 || v >= GroundSetSize()) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, operation, __LINE__, "Invalid element = %d", v));
  }
}

template <class T>
double SparseSumSumDispersionFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  return normalization_constant * Rows<T>(matrix, symmetric).Diagonal(v);
}

template <class T>
double SparseSumSumDispersionFunction<T>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  return normalization_constant * dispersion_internal::RawValue(Rows<T>(matrix, symmetric), S, -1);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return this->Evaluate(S);
  return normalization_constant * dispersion_internal::RawUnionValue(Rows<T>(matrix, symmetric), v, S);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateGroundSet() const {
  // The numerical library refuses to sum an empty shape; its total is 0.
  const T total = matrix.rows() == 0 ? T(0) : matrix.sum();
  return normalization_constant * static_cast<double>(total);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  return normalization_constant * dispersion_internal::RawValue(Rows<T>(matrix, symmetric), S, v);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double SparseSumSumDispersionFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  return normalization_constant * dispersion_internal::RawGain(Rows<T>(matrix, symmetric), v, S);
}

template <class T>
double SparseSumSumDispersionFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  return normalization_constant * dispersion_internal::RawLoss(Rows<T>(matrix, symmetric), v, S);
}

template <class T>
std::string SparseSumSumDispersionFunction<T>::Description() const {
  return fmt::format("Sparse SumSumDisp, |V|={} ", GroundSetSize()) + SupermodularFunction::Description();
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseSumSumDispersionFunction<T>::MakeGrowingContextExternal() const {
  return MakeGrowingContextExternal(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseSumSumDispersionFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return dispersion_internal::MakeAssigned<SparseSumSumDispersionFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SparseSumSumDispersionFunction<T>::MakeGrowingContext() const {
  return MakeGrowingContext(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SparseSumSumDispersionFunction<T>::MakeGrowingContext(
    const Set& S) const {
  return dispersion_internal::MakeAssigned<SparseSumSumDispersionFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseSumSumDispersionFunction<T>::MakeShrinkingContextExternal() const {
  return MakeShrinkingContextExternal(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseSumSumDispersionFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return dispersion_internal::MakeAssigned<SparseSumSumDispersionFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseSumSumDispersionFunction<T>::MakeShrinkingContext() const {
  return MakeShrinkingContext(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseSumSumDispersionFunction<T>::MakeShrinkingContext(const Set& S) const {
  return dispersion_internal::MakeAssigned<SparseSumSumDispersionFunctionShrinkingContext>(this, S);
}

// Growing context.

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::
    SparseSumSumDispersionFunctionGrowingContextExternal(const SparseSumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::
    ~SparseSumSumDispersionFunctionGrowingContextExternal() = default;

template <class T>
void SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  if (S.GroundSetSize() != GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  std::vector<double> no_scratch;  // the sparse update works in place
  dispersion_internal::AssignGrowing(Rows<T>(function->matrix, function->symmetric), S, cache, value,
                                     no_scratch);
}

template <class T>
double SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SparseSumSumDispersionFunction<
    T>::SparseSumSumDispersionFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                     bool also_insert) {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  std::vector<double> no_scratch;  // the sparse update works in place
  dispersion_internal::AddToGrowing(Rows<T>(function->matrix, function->symmetric), v, S, cache, value,
                                    no_scratch);
  if (also_insert) S.insert(v);
  return true;
}

// Shrinking context.

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    SparseSumSumDispersionFunctionShrinkingContextExternal(const SparseSumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    ~SparseSumSumDispersionFunctionShrinkingContextExternal() = default;

template <class T>
void SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  if (S.GroundSetSize() != GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  dispersion_internal::AssignShrinking(Rows<T>(function->matrix, function->symmetric), S, cache, value);
}

template <class T>
double SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  // As in the dense twin: the state describes a set over exactly n elements.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function->GroundSetSize());
  dispersion_internal::RemoveFromShrinking(Rows<T>(function->matrix, function->symmetric), v, S, cache,
                                           value);
  if (also_remove) S.remove(v);
  return true;
}

template class SparseSumSumDispersionFunction<float>;
template class SparseSumSumDispersionFunction<double>;

}  // namespace tarnella
