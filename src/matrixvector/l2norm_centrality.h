// L2NORMCC centrality: the Euclidean norm of each row's Pearson correlations with all rows (itself
// included), divided by the sum of these norms when that sum is positive. A row whose entries are all
// equal has no correlation: its value is 0 and it adds nothing to the others'. The forms differ in the
// square matrix they build (m x m over the columns or n x n over the rows) and agree to rounding;
// the entry point picks the one over the smaller dimension. Integer matrices of category codes are
// scored as their one-hot expansion without forming it. A matrix without columns gives zeros.
#ifndef TARNELLA_MATRIXVECTOR_L2NORM_CENTRALITY_H
#define TARNELLA_MATRIXVECTOR_L2NORM_CENTRALITY_H

#include "matrixvector/eigen_types.h"

namespace tarnella {

// Through the m x m weighted Gram matrix of the centred columns, M = Y^T diag(1/s) Y, and the
// quadratic forms y_i^T M y_i, taking the rows in blocks so that no n x m copy is held. Total in
// double. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaColumnGram(const RowMajorMatrix<T>& matrix);

// Through the n x n Gram matrix of the centred rows, scaled into correlations. Total in T. Float and
// double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaRowGram(const RowMajorMatrix<T>& matrix);

// One-hot codes through the D x D centred Gram table of the expansion, built from code counts and
// co-occurrences. When the two D x D tables would pass 1 GiB the row form is used instead. Codes
// must be non-negative and D must fit in int (std::invalid_argument otherwise). Sums in double; R is
// float or double.
template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotL2NormCentralityViaColumnGram(const RowMajorMatrix<int>& codes);

// One-hot codes through the inner products of every pair of centred expanded rows, from code matches;
// no table. Same refusals and precision as the column form.
template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotL2NormCentralityViaRowGram(const RowMajorMatrix<int>& codes);

// Plain-loop form over the packed upper triangle of the m x m weighted column Gram; row statistics
// from one pass of sums and sums of squares, weight 0 when the squared deviation is not positive.
// No columns: n zeros. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaPackedColumnGram(const RowMajorMatrix<T>& matrix);

// Plain-loop form over every pair of centred rows; each row's correlation with itself counts 1, also
// for a row of weight 0. No columns: n zeros. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaRowPairs(const RowMajorMatrix<T>& matrix);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_L2NORM_CENTRALITY_H
