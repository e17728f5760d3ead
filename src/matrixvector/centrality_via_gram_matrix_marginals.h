// Centrality kernels that reduce rows directly or through the marginals of a Gram matrix that is
// never formed: row minimum, row sum and row entropy of dense matrices, and the smoothed
// Gram-marginal (SGRAM) centrality of dense matrices and of integer matrices of category codes
// (read as their one-hot expansion). Each returns one value per row, divided by the values' total
// when that total is positive. The entry point ComputeCentralityVectorFromMatrixAndSpec refuses a
// matrix without rows or columns; called directly, the kernels answer one without columns with zeros.
#ifndef TARNELLA_MATRIXVECTOR_CENTRALITY_VIA_GRAM_MATRIX_MARGINALS_H
#define TARNELLA_MATRIXVECTOR_CENTRALITY_VIA_GRAM_MATRIX_MARGINALS_H

#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella {

// Row minima over their total (in T); a total that is not positive gives zeros. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowMinCentrality(const RowMajorMatrix<T>& matrix);

// Row sums over their total (in T); a total that is not positive gives zeros. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowSumCentrality(const RowMajorMatrix<T>& matrix);

// Shannon entropy (natural log) of each row after adding 1e-30 and dividing by the row's sum, a share
// that underflows to 0 adding 0 (0 ln 0 taken as 0). A row
// whose sum is at most n * 1e-30 counts as empty and takes ln n, outside the total (kept in double);
// every entry is then divided by that total, and a zero total gives zeros. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowEntropyCentrality(const RowMajorMatrix<T>& matrix);

// Marginals of (XK)(XK)^T with K[i][j] = exp(-|i-j| / sigma) over column positions, computed as
// X K K mu (mu the column means) and divided by their total; a total that is not positive gives
// zeros. sigma = 0 is the unsmoothed ColumnMeanGramHelper. A negative or NaN sigma throws
// std::invalid_argument before any work. Float and double.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> DenseMatrixRowCentralityGrammianMarginalsVImplementation(
    const RowMajorMatrix<T>& matrix, double sigma);

// X mu divided by its total when that total is positive, returned raw otherwise.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ColumnMeanGramHelper(const RowMajorMatrix<T>& matrix);

// The blocks of the one-hot expansion of integer category codes: column j holds the codes 0 .. c_j-1
// (c_j its largest code plus 1) and owns the expansion columns offsets[j] .. offsets[j] + c_j - 1.
struct OneHotCodeBlocks {
  std::vector<int> counts;   // c_j
  std::vector<int> offsets;  // prefix sums of the counts
  int width = 0;             // D, the sum of the counts
  int largest_count = 0;     // max_j c_j
};

// The blocks of a matrix of codes (without rows: blocks of width 0). A negative code, and a width that
// does not fit in int (summed in 64 bits), throw std::invalid_argument before any table is allocated.
OneHotCodeBlocks ComputeOneHotCodeBlocks(const RowMajorMatrix<int>& codes);

// SGRAM of integer category codes: the marginals of (EK)(EK)^T for the one-hot expansion E and a
// block-diagonal kernel that smooths only between codes of one column, from per-code counts (E is
// never formed). sigma = 0 counts, for each column, the rows sharing the row's code. A negative or
// NaN sigma throws std::invalid_argument; so do the refusals of ComputeOneHotCodeBlocks. Counting
// in int, sums in double; R (float or double) is only the stored result.
template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotMatrixRowCentralitySmoothedGrammianMarginals(
    const RowMajorMatrix<int>& codes, double sigma);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_CENTRALITY_VIA_GRAM_MATRIX_MARGINALS_H
