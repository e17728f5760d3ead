#include "functions/SparseFacilityLocationFunction.h"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/SparseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace facility_location_internal {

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

template <class T>
double SumOfSparseColumnMaxima(const RowMajorSparseMatrix<T>& matrix) {
  std::vector<T> maxima(static_cast<size_t>(matrix.cols()), T(0));
  for (int i = 0; i < matrix.outerSize(); ++i) {
    const SparseRow<T> row = RowOf(matrix, i);
    for (int k = 0; k < row.count; ++k) {
      if (row.values[k] > maxima[row.columns[k]]) maxima[row.columns[k]] = row.values[k];
    }
  }
  return SumInDouble(maxima);
}

template double SumOfSparseColumnMaxima<float>(const RowMajorSparseMatrix<float>&);
template double SumOfSparseColumnMaxima<double>(const RowMajorSparseMatrix<double>&);
template void CheckSparseFacilityLocationMatrix<float>(const RowMajorSparseMatrix<float>&,
                                                       const SourceLocation&);
template void CheckSparseFacilityLocationMatrix<double>(const RowMajorSparseMatrix<double>&,
                                                        const SourceLocation&);

}  // namespace facility_location_internal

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
  // The sums are formed in double, so float entries cannot overflow them (under 2^31 concepts of at
  // most FLT_MAX each stay below 2^159): without normalisation there is nothing to compute.
  if (skip_normalization && !std::is_same_v<T, double>) return;
  // f(V), the same sum as this class's own Evaluate of V while the constant is 1: it cannot be NaN
  // (NaN entries are refused), but a double sum of huge maxima can overflow, and one of subnormal
  // maxima be subnormal.
  const double value = facility_location_internal::SumOfSparseColumnMaxima(sparse_matrix_);
  // A growing context adds each rise to its value as it comes instead of summing its maxima afresh,
  // so its value gathers one rounding, within a factor 1 + 2^-53, per rise since its assignment (at
  // most one per stored entry, under 2^31) on top of those of a sum of the maxima (under 2^31
  // concepts). Those compound to less than a factor 1 + 2^-20 over the exact sum, so a double sum of
  // the column maxima up to (1 - 2^-19) DBL_MAX keeps that value finite too; a larger one is refused
  // as overflowing.
  constexpr double kLargestSum = std::numeric_limits<double>::max() * (1.0 - 0x1p-19);
  if (!(value <= kLargestSum)) {
    facility_location_internal::ThrowColumnMaximaSumOverflow("sparse facility location", "double",
                                                             {__FILE_NAME__, constructor, __LINE__});
  }
  if (skip_normalization) return;
  normalization_constant_ =
      facility_location_internal::NormalizationConstantFor(value, {__FILE_NAME__, constructor, __LINE__});
}

// Evaluation (shared, in HardFacilityLocationBase.cc).

template <class T>
const char* SparseFacilityLocationFunction<T>::SourceFile() {
  return __FILE_NAME__;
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

template class SparseFacilityLocationFunction<float>;
template class SparseFacilityLocationFunction<double>;

}  // namespace tarnella
