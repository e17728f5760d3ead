// Facility location over a sparse similarity matrix M (rows: the ground-set elements, columns: the
// concepts, printed as landmarks), where an entry that is not stored is a similarity of 0:
//   f(A) = c * sum over concepts j of max(0, largest stored M(i,j) with i in A),
// with c = 1, or 1/f(V) so that the whole ground set is worth 1.
//
// The function owns its matrix and never changes after construction. Every evaluation walks only
// the stored entries of the rows it needs, so a gain costs one pass over one row, not over all m
// concepts. Rows are read through their range of stored entries, which holds whether the matrix is
// compressed or keeps a count of stored entries per row (rows with free room). The evaluations and
// the contexts are written once for the dense and sparse forms, in functions/HardFacilityLocationBase.h.
#ifndef TARNELLA_FUNCTIONS_SPARSEFACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SPARSEFACILITYLOCATIONFUNCTION_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/HardFacilityLocationBase.h"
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

// M(i, j) when stored, else 0: a binary search within row i. Defined here so that the removal walks,
// which look entries up in a loop, inline it.
template <class T>
T StoredOrZero(const RowMajorSparseMatrix<T>& matrix, int i, int j) {
  const SparseRow<T> row = RowOf(matrix, i);
  const int* end = row.columns + row.count;
  const int* at = std::lower_bound(row.columns, end, j);
  return at != end && *at == j ? row.values[at - row.columns] : T(0);
}

// The value check of both sparse classes: refuses a negative, infinite or NaN stored entry
// with the library's check error nested in "Invalid sparse facility location matrix.", located at
// the caller.
template <class T>
void CheckSparseFacilityLocationMatrix(const RowMajorSparseMatrix<T>& matrix, const SourceLocation& where);

// The column maxima of a sparse matrix (an entry that is not stored being 0, so each is at least 0)
// summed in double in column order: f(V) of the hard form. Every value, gain and loss of both sparse
// forms adds per concept at most its column maximum in double in concept order, so this sum, which
// rounding to nearest keeps above each of them, says whether any of them can overflow.
template <class T>
double SumOfSparseColumnMaxima(const RowMajorSparseMatrix<T>& matrix);

}  // namespace facility_location_internal

template <class T>
class SparseFacilityLocationFunction
    : public clone_inherit<SparseFacilityLocationFunction<T>,
                           HardFacilityLocationBase<SparseFacilityLocationFunction<T>>> {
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

  int GroundSetSize() const override { return static_cast<int>(sparse_matrix_.rows()); }
  int NumberOfConcepts() const override { return static_cast<int>(sparse_matrix_.cols()); }
  std::string Description() const override;
  // Sparse CSV only; the writer's errors pass through.
  void WriteDataMatrixToFile(const std::string& filename) const override;

  const Matrix& SparseMatrix() const { return sparse_matrix_; }
  double NormalizationConstant() const { return normalization_constant_; }

  // What the shared evaluations and contexts build.
  using GrowingContextExternalType = SparseFacilityLocationFunctionGrowingContextExternal;
  using GrowingContextType = SparseFacilityLocationFunctionGrowingContext;
  using ShrinkingContextExternalType = SparseFacilityLocationFunctionShrinkingContextExternal;
  using ShrinkingContextType = SparseFacilityLocationFunctionShrinkingContext;
  // The file that the shared evaluations' and contexts' messages name.
  static const char* SourceFile();

 private:
  // The value check, then c (the shared construction contract); errors name the constructor.
  void ComputeNormalizationConstant(bool skip_normalization);

  Matrix sparse_matrix_;
  double normalization_constant_ = 1.0;
};

// The shared growing context under this class's name. An addition adds only the rises to the
// value, in double, so after additions the value can differ in its last bits from a fresh
// assignment.
template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionGrowingContextExternal
    : public HardFacilityLocationGrowingContextBase<SparseFacilityLocationFunction<T>> {
 public:
  using HardFacilityLocationGrowingContextBase<
      SparseFacilityLocationFunction<T>>::HardFacilityLocationGrowingContextBase;
};

// The shared shrinking context under this class's name; a removal looks the other members' entries
// up within their rows.
template <class T>
class SparseFacilityLocationFunction<T>::SparseFacilityLocationFunctionShrinkingContextExternal
    : public HardFacilityLocationShrinkingContextBase<SparseFacilityLocationFunction<T>> {
 public:
  using HardFacilityLocationShrinkingContextBase<
      SparseFacilityLocationFunction<T>>::HardFacilityLocationShrinkingContextBase;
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
