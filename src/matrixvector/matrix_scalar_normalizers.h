// Scalar normalisers of dense matrices and the normalisations that apply them in place: one value
// for the whole matrix, one per row or one per column (minimum, maximum, sum, mean, product, trace,
// p-norm, the column variance and standard deviation, or none), which the matrix, its rows or its
// columns are then divided by or have subtracted. The normalisers only read the matrix, so every refusal
// comes before any entry changes.
//
// The normalisers are right at any scale of the data: one whose computation overflows or loses bits
// to underflow (a sum, a product, a mean, a sum of squares) is taken again from its vector scaled by a
// power of two, which keeps the bits of every one that was right. A normaliser whose true value lies
// beyond T is refused as out of range (std::overflow_error or std::underflow_error) where it is the
// result (the Compute functions, and subtraction; ComputeGlobalNormalizer gives an infinity for one
// past the largest T); a division by it still takes place where its quotients fit in T. A normaliser
// to be subtracted that lies below T's range is no such case: it rounds into T (to a subnormal value
// or 0), as x - v does, and the Compute functions give it rounded when asked for a subtraction.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_SCALAR_NORMALIZERS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_SCALAR_NORMALIZERS_H

#include <Eigen/Core>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_enums.h"

namespace tarnella::matrixinplacetransformations {

// The entry-wise p-norm of the whole matrix for p >= 0 (0 counts the entries not equal to 0, +inf is
// the largest magnitude); a general p accumulates the powers in double. No entries: 0.
template <typename T>
T ComputeGlobalPNorm(const RowMajorMatrix<T>& M, double p);

// The p-norm of every column for p >= 0; a general p accumulates each column in T. No rows: zeros.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms(const RowMajorMatrix<T>& M, double p);

// One normaliser for the whole matrix, computed in T and widened. `subtract` says what the caller
// will do with it: dividing by an exact zero is refused, and "no normalization" is 0 when
// subtracting and 1 when dividing. The minimum, maximum and mean of a matrix without entries are 0.
// A normaliser past the largest T is infinite (its caller can divide the matrix at a smaller scale);
// one whose true value underflows T is refused as out of range.
template <typename T>
double ComputeGlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                               double pvalue);

// One normaliser per row (the trace, variance and standard deviation are refused). The minimum and
// maximum of a row without entries are 0.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue);

// One normaliser per column (the trace is refused), from the column statistics.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue);

// Divide by the normaliser (a multiplication by its reciprocal rounded to T, or a division where that
// reciprocal overflows, as for a subnormal normaliser) or subtract it. A neutral normaliser (1 when dividing,
// 0 when subtracting) leaves the matrix untouched; the row and column forms also leave a row or column with a
// zero divisor as it is.
template <typename T>
void NormalizeMatrixByGlobalNormalizerInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                              bool subtract, double pvalue);

template <typename T>
void NormalizeRowsByRowNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue);

template <typename T>
void NormalizeColsByColNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_SCALAR_NORMALIZERS_H
