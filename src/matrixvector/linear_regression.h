// Linear models y ~ X.w fitted under the elastic-net objective
//   F(w) = ||y - X.w||^2 + lambda * (alpha * ||w||_1 + (1 - alpha) * ||w||_2^2),
// with alpha the lasso share ("lasso_responsibility"): in closed form through the normal equations
// when there is no L1 part, and otherwise by block coordinate descent. The elastic-net solver prints
// its progress to standard output with printf; LinearRegression's two warnings go to standard error.
// Everything is a template over float and double and keeps nothing between calls.
#ifndef TARNELLA_MATRIXVECTOR_LINEAR_REGRESSION_H
#define TARNELLA_MATRIXVECTOR_LINEAR_REGRESSION_H

#include "matrixvector/eigen_types.h"

namespace tarnella {

template <typename T>
using RegressionVector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Coordinate descent in epochs of d steps. The steps of a block of `block_size` steps all work from
// the residual of the block's start, which then takes in their weight changes (block_size 1 is plain
// coordinate descent). Coordinates come in order, or with `random_selection` from a std::mt19937
// seeded with `seed` on every call. The fit stops after an epoch whose weight change is below
// `stop_thres` (with random draws, only when a step on every coordinate from the weights reached
// would change them by less as well), or after `max_epochs` epochs (none when it is 0 or less).
// `warm_start_weights` is empty (start from zeros) or has d entries. Bad sizes, a negative or NaN
// lambda, a lasso share outside [0, 1] or NaN, a block size below 1, non-finite data and columns too
// small to divide by throw std::invalid_argument.
// verbosity > 0 prints the start line and every verbosity-th epoch line; >= 0 the closing line.
template <typename T>
RegressionVector<T> ElasticNetRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                         const RegressionVector<T>& warm_start_weights, double lambda,
                                         double lasso_responsibility, int max_epochs, int block_size,
                                         bool random_selection, double stop_thres, bool non_negative,
                                         int verbosity, int seed);

// ElasticNetRegression with the whole penalty on the L1 term.
template <typename T>
RegressionVector<T> LassoRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                    const RegressionVector<T>& warm_start_weights, double lambda,
                                    int max_epochs, int block_size, bool random_selection, double stop_thres,
                                    bool non_negative, int verbosity, int seed);

// Solves (X^T X) w = X^T y by LDLT; a zero pivot gives a zero component. y must have X's row count.
template <typename T>
RegressionVector<T> LeastSquaresRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y);

// Solves (X^T X + lambda I) w = X^T y by LDLT. y must have X's row count.
template <typename T>
RegressionVector<T> RidgeRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y, double lambda);

// The front of the regressions: least squares when lambda == 0, ridge when the lasso share is 0, and
// otherwise LassoRegression (share exactly 1) or ElasticNetRegression, which alone use the solver
// settings. With `fit_intercept` the intercept is either the weight of an appended column of ones
// (penalised like the others) or, with centred X and y, the mean residual of the caller's data
// (unpenalised), written to *intercept when it is not null. The result has one weight per column of X.
// y must have X's row count and a non-empty warm start one entry per column, on every path. A NaN
// lambda or lasso share is refused whichever path it would take.
template <typename T>
RegressionVector<T> LinearRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                     const RegressionVector<T>& warm_start_weights, double lambda,
                                     double lasso_responsibility, int max_epochs, int block_size,
                                     bool random_selection, double stop_thres, bool non_negative,
                                     int verbosity, bool fit_intercept, bool append_ones_column, int seed,
                                     T* intercept);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_LINEAR_REGRESSION_H
