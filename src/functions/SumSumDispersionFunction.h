// The sum-sum dispersion function f(S) = c * sum over i, j in S of M(i,j), for a square, non-negative,
// finite n x n dense matrix M: monotone, supermodular, f(empty) = 0. c = 1 / (total of M) makes
// f(V) = 1, or c = 1 when normalisation is skipped. The function owns M and never changes after
// construction; its contexts read `matrix`, `symmetric` and `normalization_constant` in place on every
// call, so it must outlive them. Raw sums are kept without c, in double, and c is applied once at the end.
// The evaluations and the contexts are written once for both twins, in functions/SumSumDispersionBase.h.
#ifndef TARNELLA_FUNCTIONS_SUMSUMDISPERSIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SUMSUMDISPERSIONFUNCTION_H

#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "functions/SumSumDispersionBase.h"
#include "functions/SupermodularFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
class SumSumDispersionFunction
    : public clone_inherit<SumSumDispersionFunction<T>,
                           SumSumDispersionBase<SumSumDispersionFunction<T>, RowMajorMatrix<T>,
                                                dispersion_internal::DenseRows<T>>> {
  using Base =
      SumSumDispersionBase<SumSumDispersionFunction<T>, RowMajorMatrix<T>, dispersion_internal::DenseRows<T>>;

 public:
  using Base::GroundSetSize;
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

  // c times the total of all entries summed in T: the total the normalisation divides by.
  double EvaluateGroundSet() const override;
  std::string Description() const override;

  // The file that the shared evaluations' and contexts' messages name.
  static const char* SourceFile();

  using GrowingContextExternalType = SumSumDispersionFunctionGrowingContextExternal;
  using GrowingContextType = SumSumDispersionFunctionGrowingContext;
  using ShrinkingContextExternalType = SumSumDispersionFunctionShrinkingContextExternal;
  using ShrinkingContextType = SumSumDispersionFunctionShrinkingContext;

  // No entry below 0 (-0.0 and NaN are not); an empty matrix is non-negative.
  static bool IsMatrixNonNegative(const Matrix& M);
  // M(i,j) == M(j,i) for every i and j, diagonal included, so a NaN anywhere gives false; an empty
  // matrix is symmetric. M must be square.
  static bool IsMatrixSymmetric(const Matrix& M);

 private:
  using Base::matrix;
  using Base::normalization_constant;
  using Base::symmetric;

  // The value check of the entries, then c. `may_hold_non_finite` and `total_in_t` come from the
  // construction's one scan of the entries: false when every entry is finite, so that the value check
  // has nothing to find, and the total that EvaluateGroundSet computes.
  void ComputeNormalizationConstant(bool skip_normalization, bool may_hold_non_finite, T total_in_t);
};

// The shared context under this class's name.
template <class T>
class SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal
    : public SumSumDispersionGrowingContextBase<SumSumDispersionFunction<T>> {
 public:
  using SumSumDispersionGrowingContextBase<SumSumDispersionFunction<T>>::SumSumDispersionGrowingContextBase;
};

// The shared context under this class's name.
template <class T>
class SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal
    : public SumSumDispersionShrinkingContextBase<SumSumDispersionFunction<T>> {
 public:
  using SumSumDispersionShrinkingContextBase<
      SumSumDispersionFunction<T>>::SumSumDispersionShrinkingContextBase;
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
