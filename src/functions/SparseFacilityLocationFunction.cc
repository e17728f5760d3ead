#include "functions/SparseFacilityLocationFunction.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "io/SparseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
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
  if (skip_normalization) return;
  // This class's own value of V, while the constant is still 1. It cannot be NaN (NaN entries are
  // refused), but a double sum of huge maxima can overflow, and one of subnormal maxima be subnormal.
  const double value = SparseFacilityLocationFunction<T>::Evaluate(FixedGroundSet(GroundSetSize()));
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
