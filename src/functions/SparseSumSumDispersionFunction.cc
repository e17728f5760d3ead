#include "functions/SparseSumSumDispersionFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "functions/dispersion_internal.h"
#include "functions/normalizer_checks.h"
#include "matrixvector/eigen_matrix_checks.h"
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
    // and a subnormal one c = inf and every value infinite or NaN. The entries are finite and not
    // negative here, so an infinite total is their sum's overflow, and is named as such.
    if (std::isinf(total)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid Sparse SumSumDisp matrix, the sum of its entries overflows %s.",
                         std::is_same_v<T, float> ? "float" : "double"));
    }
    if (!normalizer_checks::HasFiniteReciprocal(total)) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid possibly all zero or negative Sparse SumSumDisp matrix, f(V) = %g <= 0.", total));
    }
    normalization_constant = 1.0 / total;
  }
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateGroundSet() const {
  // The numerical library refuses to sum an empty shape; its total is 0.
  const T total = matrix.rows() == 0 ? T(0) : matrix.sum();
  return normalization_constant * static_cast<double>(total);
}

template <class T>
std::string SparseSumSumDispersionFunction<T>::Description() const {
  return fmt::format("Sparse SumSumDisp, |V|={} ", GroundSetSize()) + SupermodularFunction::Description();
}

template <class T>
const char* SparseSumSumDispersionFunction<T>::SourceFile() {
  return __FILE_NAME__;
}

template class SparseSumSumDispersionFunction<float>;
template class SparseSumSumDispersionFunction<double>;

}  // namespace tarnella
