// Simple element-wise transforms of a dense matrix in place, each of which can be confined to the
// diagonal (`diagonal_only`) or to everything but the diagonal (`off_diagonal_only`) of a square
// matrix. The switches are checked before any entry changes; a float matrix is transformed in float.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_ELEMENTWISE_TRANSFORMATIONS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_ELEMENTWISE_TRANSFORMATIONS_H

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixinplacetransformations {

// |x|, with the sign bit cleared (-0 becomes +0).
template <typename T>
void ApplyAbsInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// x * x.
template <typename T>
void ApplySqInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// e^x.
template <typename T>
void ApplyExpInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// The natural logarithm of x.
template <typename T>
void ApplyLogInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// The natural logarithm of 1 + x, accurate for small x.
template <typename T>
void ApplyLog1pInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// x * slope + offset, the product rounded to T before the sum.
template <typename T>
void ApplyLinearTransformElementwiseInPlace(RowMajorMatrix<T>& M, double slope, double offset,
                                            bool diagonal_only, bool off_diagonal_only);

// pow(x, gamma) through the C library; gamma equal to 1 leaves the matrix as it is.
template <typename T>
void ApplyGammaCorrectionInPlace(RowMajorMatrix<T>& M, double gamma, bool diagonal_only,
                                 bool off_diagonal_only);

// The same over the stored entries of a sparse matrix, computed in double and rounded to T; positions
// without a stored entry stay empty whatever the exponent. The diagonal of a sparse matrix is its
// stored entries with column equal to row.
template <typename T>
void ApplyGammaCorrectionInPlace(RowMajorSparseMatrix<T>& M, double gamma, bool diagonal_only,
                                 bool off_diagonal_only);

// 1 / (x + c) over the whole matrix, without switches or checks.
template <typename T>
void ApplyShiftedInverseInPlace(RowMajorMatrix<T>& M, T c);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_ELEMENTWISE_TRANSFORMATIONS_H
