// The sum-sum dispersion function f(S) = c * sum over i, j in S of M(i,j) over a square, non-negative,
// finite sparse matrix M (an entry not stored is 0): the dense function's twin, whose evaluations walk
// only the stored entries of the rows involved and look single entries up within one row. The
// function owns the one copy of M, kept compressed, and never changes after construction; its contexts
// read `matrix`, `symmetric` and `normalization_constant` in place, so it must outlive them.
// The evaluations and the contexts are written once for both twins, in functions/SumSumDispersionBase.h.
#ifndef TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H
#define TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H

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
class SparseSumSumDispersionFunction
    : public clone_inherit<SparseSumSumDispersionFunction<T>,
                           SumSumDispersionBase<SparseSumSumDispersionFunction<T>, RowMajorSparseMatrix<T>,
                                                dispersion_internal::SparseRows<T>>> {
  using Base = SumSumDispersionBase<SparseSumSumDispersionFunction<T>, RowMajorSparseMatrix<T>,
                                    dispersion_internal::SparseRows<T>>;

 public:
  using Base::GroundSetSize;
  using Matrix = RowMajorSparseMatrix<T>;

  class SparseSumSumDispersionFunctionGrowingContextExternal;
  class SparseSumSumDispersionFunctionShrinkingContextExternal;
  class SparseSumSumDispersionFunctionGrowingContext;
  class SparseSumSumDispersionFunctionShrinkingContext;

  // Refuse a negative stored value, then a non-square shape, then (normalisation step) an infinite or
  // NaN stored value, then, unless skipped, a total that is not a positive finite number with a finite
  // reciprocal. The copying form never changes M; the r-value form takes M's storage over and gives it
  // back when the normalisation step fails.
  SparseSumSumDispersionFunction(const Matrix& M, bool skip_normalization);
  SparseSumSumDispersionFunction(Matrix&& M, bool skip_normalization);

  // Copies, moves included, copy all three members; the source keeps its matrix.
  SparseSumSumDispersionFunction(const SparseSumSumDispersionFunction& other) = default;
  SparseSumSumDispersionFunction& operator=(const SparseSumSumDispersionFunction& other) = default;
  ~SparseSumSumDispersionFunction() override;

  // c times the total of the stored values summed in T: the total the normalisation divides by.
  double EvaluateGroundSet() const override;
  std::string Description() const override;

  // The file that the shared evaluations' and contexts' messages name.
  static const char* SourceFile();

  using GrowingContextExternalType = SparseSumSumDispersionFunctionGrowingContextExternal;
  using GrowingContextType = SparseSumSumDispersionFunctionGrowingContext;
  using ShrinkingContextExternalType = SparseSumSumDispersionFunctionShrinkingContextExternal;
  using ShrinkingContextType = SparseSumSumDispersionFunctionShrinkingContext;

  // No stored value below 0 (-0.0 and NaN are not), in compressed and uncompressed storage alike.
  static bool IsMatrixNonNegative(const Matrix& M);

 private:
  using Base::matrix;
  using Base::normalization_constant;
  using Base::symmetric;

  // The value check of the stored values, then c.
  void ComputeNormalizationConstant(bool skip_normalization);
};

// The shared context under this class's name.
template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal
    : public SumSumDispersionGrowingContextBase<SparseSumSumDispersionFunction<T>> {
 public:
  using SumSumDispersionGrowingContextBase<
      SparseSumSumDispersionFunction<T>>::SumSumDispersionGrowingContextBase;
};

// The shared context under this class's name.
template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal
    : public SumSumDispersionShrinkingContextBase<SparseSumSumDispersionFunction<T>> {
 public:
  using SumSumDispersionShrinkingContextBase<
      SparseSumSumDispersionFunction<T>>::SumSumDispersionShrinkingContextBase;
};

template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          SparseSumSumDispersionFunction<T>,
          typename SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseSumSumDispersionFunctionGrowingContext(const SparseSumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<SparseSumSumDispersionFunction<T>,
                                                      SparseSumSumDispersionFunctionGrowingContextExternal,
                                                      UnorderedHashSet>(function) {}
  ~SparseSumSumDispersionFunctionGrowingContext() override = default;
};

template <class T>
class SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          SparseSumSumDispersionFunction<T>,
          typename SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit SparseSumSumDispersionFunctionShrinkingContext(const SparseSumSumDispersionFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            SparseSumSumDispersionFunction<T>, SparseSumSumDispersionFunctionShrinkingContextExternal,
            UnorderedHashSet>(function) {}
  ~SparseSumSumDispersionFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SPARSESUMSUMDISPERSIONFUNCTION_H
