// Column statistics of dense row-major matrices, and the one-hot expansion of integer-coded
// columns. Each statistic reads the matrix once, folding the rows into one running 1 x c row vector
// in row order: the work across columns vectorises, and every column takes its rows strictly one
// after another, so results do not depend on how the sweep is tiled. Arithmetic stays in the
// element type (only the RMSE accumulates in double); no kernel validates values, and NaN follows
// the strict comparisons described below.
#ifndef TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_OTHER_KERNELS_H
#define TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_OTHER_KERNELS_H

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella {

// Minimum of each column; a later entry replaces the running value only when strictly smaller, so
// a NaN in row 0 stays and a NaN further down is skipped. No rows: the largest finite T.
// For float, double and int.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColMinima(const RowMajorMatrix<T>& matrix);

// Maximum of each column, with the same NaN rule. No rows: the lowest finite T.
// For float, double and int.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColMaxima(const RowMajorMatrix<T>& matrix);

// Sum of each column, rows added in order in T. No rows: zeros. For float, double and int; int
// columns are summed in 64 bits, and a sum outside the int range throws std::overflow_error.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColSums(const RowMajorMatrix<T>& matrix);

// Column sums divided by the row count (a division, not a reciprocal product); no rows: the zero
// sums undivided. For float and double.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColMeans(const RowMajorMatrix<T>& matrix);

// (means, population variances). The means are those of ComputeColMeans; the variances are the
// mean squared deviations from the mean, two passes accumulated in double (also for float), rounded
// to T; a constant column gives exactly 0. No rows: two zero vectors.
template <typename T>
std::pair<Eigen::Matrix<T, 1, Eigen::Dynamic>, Eigen::Matrix<T, 1, Eigen::Dynamic>>
ComputeColMeansAndVariances(const RowMajorMatrix<T>& matrix);

// ---- Centring ----
//
// Where the rows or columns of a matrix are centred: their means, and the centred values x - mean. The
// usual mean (the sum in T over the count) keeps few correct bits where the data lie far from the
// origin against their spread (1e5 + U(0, 1) in float: its rounding alone is 0.004 off), and everything
// centred by it is off by that. So each mean is also known right to double's rounding, as high + low,
// and a centred value is x - high - low rounded once to T. One pass in double over the deviations from
// the usual mean gives both what that mean is off by and the spread; a vector keeps its usual mean, and
// the bits of every value centred by it, wherever that mean is off by at most kCentringTolerance of its
// standard deviation: which data near the origin always are.
template <typename T>
struct Centres {
  Eigen::Matrix<T, 1, Eigen::Dynamic> usual;  // the usual means in T
  // Empty when every vector keeps its usual mean; else the means as high + low (0 + 0 where kept).
  std::vector<double> high;
  std::vector<double> low;
  std::vector<char> accurate;  // 1 where the values are centred by high + low, not by usual

  bool AnyAccurate() const { return !accurate.empty(); }
  // x - mean k rounded to T.
  T Centred(T x, Eigen::Index k) const {
    if (accurate.empty() || !accurate[static_cast<size_t>(k)]) return x - usual(k);
    return static_cast<T>((static_cast<double>(x) - high[static_cast<size_t>(k)]) -
                          low[static_cast<size_t>(k)]);
  }
  // The mean k in T: the usual one where kept, else the right one rounded.
  T Mean(Eigen::Index k) const {
    if (accurate.empty() || !accurate[static_cast<size_t>(k)]) return usual(k);
    return static_cast<T>(high[static_cast<size_t>(k)] + low[static_cast<size_t>(k)]);
  }
};

// The largest error of a kept usual mean, relative to its vector's standard deviation (at most its
// largest deviation from the mean): 2^-15.
inline constexpr double kCentringTolerance = 1.0 / 32768.0;

// The centres of the columns; usual(j) is ComputeColMeans' entry j. No rows: zero means, all kept.
// For float and double.
// `sums`, where given, receives the column sums as ComputeColSums gives them.
template <typename T>
Centres<T> ComputeColCentres(const RowMajorMatrix<T>& matrix,
                             Eigen::Matrix<T, 1, Eigen::Dynamic>* sums = nullptr);

// The centres of the rows, given their usual means (each row's sum in T over the column count, as the
// caller forms it); a row whose usual mean or entries are not finite keeps its usual mean. Rows without
// entries keep theirs.
template <typename T>
Centres<T> ComputeRowCentres(const RowMajorMatrix<T>& matrix,
                             const Eigen::Matrix<T, Eigen::Dynamic, 1>& usual);

// The centre of all entries taken as one vector, given their usual mean. `moments`, where given, holds
// their sums from UsualSumAndMoments.
template <typename T>
Centres<T> ComputeWholeCentre(const RowMajorMatrix<T>& matrix, T usual,
                              const std::array<double, 2>* moments = nullptr);

// Replaces every entry by its value centred by its column's, its row's or the whole matrix's centre.
template <typename T>
void CentreColsInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centres);
template <typename T>
void CentreRowsInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centres);
template <typename T>
void CentreWholeInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centre);

// CentreRowsInPlace(matrix, ComputeRowCentres(matrix, usual)) with the same values, where usual(i) is
// usual_mean(i, s) and s is row i's sum as Eigen's row-wise sum forms it: each row is summed, decided
// and centred while it is in cache, so the matrix is read once. usual_mean is called once for each
// row, before its row changes, from the library's threads (rows in tiles, in order within a tile). Returns
// whether any row was centred by a right mean.
template <typename T>
bool CentreRowsByTheirCentresInPlace(RowMajorMatrix<T>& matrix,
                                     const std::function<T(Eigen::Index row, T sum)>& usual_mean);

// x - value for n contiguous entries in place, each with the bits of the scalar subtraction (float entries
// at the widest vector level the CPU runs). A zero value leaves every entry as it is, the sign of a zero
// entry included.
template <typename T>
void SubtractFromEntriesInPlace(T* x, Eigen::Index n, T value);

// The sum of n contiguous entries exactly as Eigen's sum() gives it, and in the same sweep their sums in
// double and those of their squares in `values` and `squares` (for float entries partly summed in float
// first: only the centres' decisions may read them, which allow for it).
template <typename T>
T UsualSumAndMoments(const T* x, Eigen::Index n, double& values, double& squares);

// ComputeColMeansAndVariances, with the columns whose statistics came out wrong for the column's scale:
// a mean or variance that is not finite, or a variance so small that squares lost bits to underflow
// (in double, or in its rounding to T) while the column is not constant (whose variance is 0 however
// small its values). Such a column's statistics, taken from the column times the power of two that
// brings its largest magnitude near 1, are right when its entries are finite; the callers do that.
template <typename T>
struct ColMeansAndVariances {
  Eigen::Matrix<T, 1, Eigen::Dynamic> means;
  Eigen::Matrix<T, 1, Eigen::Dynamic> variances;
  std::vector<Eigen::Index> out_of_range;  // ascending
  // The columns' centres, kept where the usual mean is off by at most kCentringTolerance of the
  // column's standard deviation.
  Centres<T> centres;
};

template <typename T>
ColMeansAndVariances<T> ComputeColMeansAndVariancesCheckingRange(const RowMajorMatrix<T>& matrix);

// The variances of ComputeColMeansAndVariances.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColVariances(const RowMajorMatrix<T>& matrix);

// Sum over the rows of each entry's square (square first, then the sum). No rows: zeros.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColSumsOfSquares(const RowMajorMatrix<T>& matrix);

// Square roots of the column sums of squares, by Eigen's element-wise square root (for float its
// vectorised approximation, within a few ulps).
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColL2Norms(const RowMajorMatrix<T>& matrix);

// Minimum of each column with every entry first raised to `lower_bound`: max(min_i x_ij, b) for a
// column without NaN. No rows: the largest finite T, not b. For float, double and int.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColMinimaBoundedBelow(const RowMajorMatrix<T>& matrix,
                                                                 T lower_bound);

// ln of each column's minimum bounded below by the smallest positive normal T, so a column of zeros
// or negatives gives a finite value. No rows: ones.
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> ComputeColLogMinima(const RowMajorMatrix<T>& matrix);

// Number of entries strictly greater than zero in each column, counted in K (NaN and zeros of
// either sign count 0). For float -> float, double -> double, float -> int and double -> int.
template <typename T, typename K>
Eigen::Matrix<K, 1, Eigen::Dynamic> ComputeColPositiveCounts(const RowMajorMatrix<T>& matrix);

// Root-mean-square difference of two matrices of equal shape, accumulated in double; 0 for
// matrices without entries. Different shapes throw std::invalid_argument.
template <typename T>
T ComputeTwoMatrixDifferenceRMSE(const RowMajorMatrix<T>& a, const RowMajorMatrix<T>& b);

// One-hot expansion of integer category codes: input column j with largest code m_j owns the block
// of m_j + 1 output columns starting at the sum of the earlier blocks' widths, and row i holds 1 at
// block offset + code. Codes are not renumbered, so an unused code below the largest keeps an
// all-zero column. A negative code, or more than INT_MAX output columns, throws
// std::invalid_argument before anything is allocated; a matrix without rows gives 0 x 0.
// For T = float (the default) and double.
template <typename T = float>
RowMajorMatrix<T> OneHotEncodeIntegerMatrixColumns(const RowMajorMatrix<int>& codes);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_OTHER_KERNELS_H
