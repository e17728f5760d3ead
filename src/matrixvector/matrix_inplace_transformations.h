// In-place transformations of dense matrices: element maps (logistic, soft-plus, ReLU, soft ReLU,
// complement), the range workers that spread an element map over the library's threads, row p-norms and
// row normalisation, softmax over rows, row mean subtraction and variance normalisation, and
// symmetrisation. Every transformation
// checks all its parameters before it changes the first entry (the softmax's numerical checks
// excepted), and every one runs to completion on the calling thread or on threads it joins before
// returning. The caller must not touch the matrix meanwhile.
//
// This is the header the transformation drivers include: the other families of in-place
// transformations are declared in the headers included at its end.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_INPLACE_TRANSFORMATIONS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_INPLACE_TRANSFORMATIONS_H

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <string>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_enums.h"

namespace tarnella::matrixinplacetransformations {

// ---- Logistic-type maps ----

// A range worker of the logistic-type maps: (scale, first, last, block) maps every element of
// [first, last) in place with scale = 1 / temperature, in blocks of `block` elements, one thread each.
template <typename T>
using LogisticTypeRangeWorker = std::function<void(T, T*, T*, std::size_t)>;

// x -> 1 / (1 + exp(-x * scale)); 0, -0 and NaN become 0.5. In the float instance the negative branch
// forms exp(x * scale) + 1 in float and the rest in double, which pins its rounding.
template <typename T>
void LogisticFunctionRangeWorker(T scale, T* first, T* last, std::size_t block);

// x -> log(1 + exp(x * scale)); 0 and -0 become ln 2 rounded to T. The branch follows the sign of
// x * scale, so the argument of exp is never positive, whatever the sign of scale.
template <typename T>
void SoftPlusRangeWorker(T scale, T* first, T* last, std::size_t block);

// Checks the temperature and the switches, then runs `worker` over the selected entries: the whole
// matrix on two threads (block n/2 + 1), or a copy of the diagonal on the calling thread.
template <typename T>
void ApplyLogisticTypeFunctionsInPlaceHelper(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                                             const LogisticTypeRangeWorker<T>& worker, double temperature);

template <typename T>
void ApplyLogisticFunctionInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                                  double temperature);

template <typename T>
void ApplySoftPlusInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                          double temperature);

// ---- Complement ----

// The largest entry of a non-empty M, with the bits of M.maxCoeff(); large matrices are read in the
// library's element tiles on its threads.
template <typename T>
T LargestEntry(const RowMajorMatrix<T>& M);

// Replaces each selected entry x by a maximum minus x: maxmultiplier times the largest entry of the
// whole matrix, of the diagonal or of the off-diagonal entries, or (without the multiplier) the
// largest entry of x's row or column.
template <typename T>
void ApplyComplementInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, bool rowwise,
                            bool colwise, double maxmultiplier);

// ---- Row p-norms ----

// One p-norm per row: p = 0 counts the entries not equal to 0, 1, 2 and +inf are the usual norms,
// -inf is the smallest signed entry, any other p (negative and NaN included) is (sum |x|^p)^(1/p)
// accumulated in double. A row without entries has norm 0 for p = +inf and p = -inf. Checks no p.
// These are the row p-norm normalisers of matrix_scalar_normalizers.h, right at any scale of the
// data; a norm beyond T (of a row near the largest T) is refused there as out of range.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowPNorms(const RowMajorMatrix<T>& M, double p);

// Divides every row by its p-norm, as NormalizeRowsByRowNormalizersInPlace does, after refusing a
// negative or NaN p; rows of norm 0 or 1 stay as they are. The result does not depend on a row's scale.
template <typename T>
void NormalizeRowsByRowPNorm(RowMajorMatrix<T>& M, double pvalue);

// ---- Swarp and clip workers ----

// x when |x| is at most the largest finite T, else 0 (infinities and NaN).
template <typename T>
T FiniteOrZero(T x);

// The swarp normalisation form named by a prefix of "ROWNORM", "COLNORM", "ALLNORM" or "NONORM",
// tested in this order (so the empty text is ROWNORM), as an int.
int SwarpStringtoForm(const std::string& s);

// Each x in [1e-30, 0.99999999999999] becomes 1 / (1 + (x^c - 1)^alpha) in double; others stay.
// beta is not read: the callers pass it with c = 1 / log2(beta).
template <typename T>
void SwarpRangeWorker(double alpha, double beta, double c, T* first, T* last, std::size_t block);

// Each x becomes 0 at or below lower, else 1 at or above upper, else (x - lower) * inv_width in double.
template <typename T>
void ClipRangeWorker(double lower, double upper, double inv_width, T* first, T* last, std::size_t block);

// ---- Softmax ----

// Row i becomes exp(x_ij / t) / sum_k exp(x_ik / t). When the numerical checks fail, the matrix is
// left holding the shifted exponentials of every row, unnormalised.
template <typename T>
void ApplySoftMaxOverEveryRowInPlace(RowMajorMatrix<T>& M, double temperature);

// ---- Mean subtraction and variance normalisation ----

// Subtracts the column means from every row.
template <typename T>
void ApplyRowMeanSubtractInPlace(RowMajorMatrix<T>& M);

// Subtracts the column means and divides each column by its population standard deviation; a
// constant column becomes zeros, and one whose variance is NaN is multiplied by 0. The result of a
// column with finite entries does not depend on its scale, even where its variance lies beyond T.
template <typename T>
void ApplyRowMeanSubtractVarianceNormalizeInPlace(RowMajorMatrix<T>& M);

// ---- ReLU and soft ReLU ----

// x -> 0 when 0 > x; NaN and -0 stay.
template <typename T>
void ApplyRelUInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only);

// x -> 0.5 * (sqrt(x * x + epsilon) + x) in T, epsilon rounded to T.
template <typename T>
void ApplySoftRelUInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, double epsilon);

// ---- Symmetrisation ----

// Combines every entry of a square matrix with its mirror entry by the form's rule (the smaller, the
// larger, the sum, the mean as the halved sum, the product), or leaves it as it is. In the minimum
// and maximum forms an entry takes its mirror's value only when that is strictly smaller (larger), so
// a NaN on either side keeps each entry's own value.
template <typename T>
void MatrixSymmetrizeSquareMatrixInPlace(RowMajorMatrix<T>& M, ReSymmetrizationForm form);

}  // namespace tarnella::matrixinplacetransformations

// The other families of in-place transformations.
#include "matrixvector/matrix_diffusion_kernel.h"
#include "matrixvector/matrix_nearest_neighbors.h"
#include "matrixvector/matrix_scalar_normalizers.h"
#include "matrixvector/matrix_set_selections.h"
#include "matrixvector/matrix_swarp_clip.h"

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_INPLACE_TRANSFORMATIONS_H
