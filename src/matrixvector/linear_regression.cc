#include "matrixvector/linear_regression.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "matrixvector/eigen_matrix_other_kernels.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

constexpr const char* kBadSizes =
    "Bad X,y matrices X matrix (rows,cols) = (%ld,%ld) but y vector cols = %ld.";
constexpr const char* kBadWarmStart =
    "Bad warm start weight col vector length = %ld, need so be same as number of matrix columns = %ld.";

// Refuses, as an error of `function`, a penalty that the solver it leads to cannot take. A NaN lambda or
// lasso share is refused always: it fails every comparison, those that pick a solver and those that
// bound it, and would surface later as a fault of the data. With `coordinate_descent` a negative
// lambda or a share outside [0, 1] is refused too; the closed forms take those as they come.
void CheckPenalty(double lambda, double lasso_responsibility, bool coordinate_descent, const char* function) {
  if (std::isnan(lambda) || (coordinate_descent && lambda < 0)) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Must have non-negative lambda value but got %g.", lambda));
  }
  if (std::isnan(lasso_responsibility) ||
      (coordinate_descent && (lasso_responsibility < 0 || lasso_responsibility > 1))) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Must have lasso_responsibility \\in [0,1] but got %g.",
                                                  lasso_responsibility));
  }
}

// The figures of the progress lines, in double from sums formed in T.
struct Objective {
  double loss;
  double rmse;
  double objval;
};

template <typename T>
Objective ObjectiveFromResidual(const RegressionVector<T>& residual, const RegressionVector<T>& w,
                                double lambda, double alpha) {
  const double loss = static_cast<double>(residual.squaredNorm());
  const double l1 = static_cast<double>(w.template lpNorm<1>());
  const double l2 = static_cast<double>(w.squaredNorm());
  return {loss, std::sqrt(loss / static_cast<double>(residual.size())),
          lambda * (alpha * l1 + (1.0 - alpha) * l2) + loss};
}

// Takes dw * xp off r when xp is not null, and returns xj . r with the updated r, in one pass over
// r: a coordinate step's dot product and the residual update of the step before it share their
// reads of r. Four packets of partial sums keep the additions independent; plain products and
// sums, never fused, so the bits do not depend on the instruction set.
template <typename T>
T UpdateResidualAndDot(T* r, const T* xp, T dw, const T* xj, Eigen::Index n) {
  using Packet = typename Eigen::internal::packet_traits<T>::type;
  constexpr Eigen::Index kWidth = Eigen::internal::packet_traits<T>::size;
  using Eigen::internal::padd;
  using Eigen::internal::ploadu;
  using Eigen::internal::pmul;
  Packet a0 = Eigen::internal::pset1<Packet>(T(0));
  Packet a1 = a0, a2 = a0, a3 = a0;
  Eigen::Index i = 0;
  if (xp != nullptr) {
    const Packet scale = Eigen::internal::pset1<Packet>(dw);
    for (; i + 4 * kWidth <= n; i += 4 * kWidth) {
      const Packet r0 = Eigen::internal::psub(ploadu<Packet>(r + i), pmul(scale, ploadu<Packet>(xp + i)));
      const Packet r1 =
          Eigen::internal::psub(ploadu<Packet>(r + i + kWidth), pmul(scale, ploadu<Packet>(xp + i + kWidth)));
      const Packet r2 = Eigen::internal::psub(ploadu<Packet>(r + i + 2 * kWidth),
                                              pmul(scale, ploadu<Packet>(xp + i + 2 * kWidth)));
      const Packet r3 = Eigen::internal::psub(ploadu<Packet>(r + i + 3 * kWidth),
                                              pmul(scale, ploadu<Packet>(xp + i + 3 * kWidth)));
      Eigen::internal::pstoreu(r + i, r0);
      Eigen::internal::pstoreu(r + i + kWidth, r1);
      Eigen::internal::pstoreu(r + i + 2 * kWidth, r2);
      Eigen::internal::pstoreu(r + i + 3 * kWidth, r3);
      a0 = padd(a0, pmul(ploadu<Packet>(xj + i), r0));
      a1 = padd(a1, pmul(ploadu<Packet>(xj + i + kWidth), r1));
      a2 = padd(a2, pmul(ploadu<Packet>(xj + i + 2 * kWidth), r2));
      a3 = padd(a3, pmul(ploadu<Packet>(xj + i + 3 * kWidth), r3));
    }
  } else {
    for (; i + 4 * kWidth <= n; i += 4 * kWidth) {
      a0 = padd(a0, pmul(ploadu<Packet>(xj + i), ploadu<Packet>(r + i)));
      a1 = padd(a1, pmul(ploadu<Packet>(xj + i + kWidth), ploadu<Packet>(r + i + kWidth)));
      a2 = padd(a2, pmul(ploadu<Packet>(xj + i + 2 * kWidth), ploadu<Packet>(r + i + 2 * kWidth)));
      a3 = padd(a3, pmul(ploadu<Packet>(xj + i + 3 * kWidth), ploadu<Packet>(r + i + 3 * kWidth)));
    }
  }
  T sum = Eigen::internal::predux(padd(padd(a0, a1), padd(a2, a3)));
  for (; i < n; ++i) {
    if (xp != nullptr) r[i] -= dw * xp[i];
    sum += xj[i] * r[i];
  }
  return sum;
}

}  // namespace

template <typename T>
RegressionVector<T> ElasticNetRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                         const RegressionVector<T>& warm_start_weights, double lambda,
                                         double lasso_responsibility, int max_epochs, int block_size,
                                         bool random_selection, double stop_thres, bool non_negative,
                                         int verbosity, int seed) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  if (n != y.size() || d == 0 || n == 0) {
    throw std::invalid_argument(
        SOURCE_MESSAGE(kBadSizes, static_cast<long>(n), static_cast<long>(d), static_cast<long>(y.size())));
  }
  if (warm_start_weights.size() != 0 && warm_start_weights.size() != d) {
    throw std::invalid_argument(
        SOURCE_MESSAGE(kBadWarmStart, static_cast<long>(warm_start_weights.size()), static_cast<long>(d)));
  }
  CheckPenalty(lambda, lasso_responsibility, true, __func__);
  if (block_size < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Must have positive block_size but got %d.", block_size));
  }
  // A NaN target would give NaN correlations, which the soft threshold turns into zero weights that
  // look like a successful fit.
  if (!X.allFinite() || !y.allFinite() || !warm_start_weights.allFinite()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, X, y and warm start weights must be finite."));
  }

  const double alpha = lasso_responsibility;
  const T ridge = static_cast<T>((1.0 - alpha) * lambda);
  const double half_threshold = (lambda * alpha) * 0.5;
  const RegressionVector<T> col_sq_norms = ComputeColSumsOfSquares(X).transpose();
  const RegressionVector<T> inv_denominators = (col_sq_norms.array() + ridge).inverse().matrix();
  if (!inv_denominators.allFinite()) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "X_matrix has zero or near zero columns. Use different matrix or increase ridge regression "
        "tradeoff coefficient."));
  }

  std::mt19937 engine(static_cast<uint32_t>(seed));
  std::uniform_int_distribution<int> pick(0, static_cast<int>(d - 1));
  RegressionVector<T> w = warm_start_weights.size() == d ? warm_start_weights : RegressionVector<T>::Zero(d);
  RegressionVector<T> w_prev = w;
  const RowMajorMatrix<T> Xt = X.transpose();
  const RegressionVector<T> Xty = Xt * y;

  // -X.w for the weights at the start of the current block. It is brought up to date step by step
  // rather than rebuilt: the steps of a block record their weight changes, and the next block begins
  // by taking each off the residual, which costs one pass over n per changed step instead of one
  // per non-zero weight.
  RegressionVector<T> residual = RegressionVector<T>::Zero(n);
  for (Eigen::Index j = 0; j < d; ++j) {
    if (w(j) != T(0)) residual.noalias() -= w(j) * Xt.row(j).transpose();
  }
  struct Change {
    Eigen::Index j;
    T dw;
  };
  std::vector<Change> pending;
  pending.reserve(static_cast<size_t>(std::min<Eigen::Index>(block_size, d)));
  const auto apply_pending = [&] {
    for (const Change& c : pending) residual.noalias() -= c.dw * Xt.row(c.j).transpose();
    pending.clear();
  };
  // The minimiser of the objective along coordinate j from the residual (exact when it is current).
  // At a block's start the last pending change is taken off the residual in the same pass as the
  // step's dot product.
  const auto coordinate_step = [&](Eigen::Index j, bool block_start) {
    const T* xp = nullptr;
    T dw = T(0);
    if (block_start && !pending.empty()) {
      xp = Xt.row(pending.back().j).data();
      dw = pending.back().dw;
      pending.pop_back();
      apply_pending();
    }
    T g = UpdateResidualAndDot<T>(residual.data(), xp, dw, Xt.row(j).data(), n) + Xty(j);
    if (w(j) != T(0)) g += col_sq_norms(j) * w(j);
    const double G = static_cast<double>(g);
    double v = 0.0;
    if (G < -half_threshold) {
      v = (G + half_threshold) * static_cast<double>(inv_denominators(j));
    } else if (G > half_threshold) {
      v = (G - half_threshold) * static_cast<double>(inv_denominators(j));
    }
    T next = static_cast<T>(v);
    if (non_negative && next < T(0)) next = T(0);
    return next;
  };
  // Random draws can leave coordinates unvisited for an epoch, so a quiet epoch alone proves nothing:
  // the fit ends only when no coordinate's step from the current weights would move them further
  // than the threshold, measured as the epoch's change is.
  const auto every_step_below = [&](double threshold) {
    apply_pending();
    T sum = T(0);
    for (Eigen::Index j = 0; j < d; ++j) {
      const T change = coordinate_step(j, false) - w(j);
      sum += change * change;
    }
    return static_cast<double>(std::sqrt(sum)) < threshold;
  };

  if (verbosity > 0) {
    const RegressionVector<T> prediction = X * w;
    const RegressionVector<T> error = y - prediction;
    const Objective start = ObjectiveFromResidual<T>(error, w, lambda, alpha);
    const long zeros = static_cast<long>((w.array() == T(0)).count());
    std::printf(
        "Running ElasticNetRegression: X.(rows,cols) = (%ld,%ld), lambda = %g, lasso_responsibility = %g, "
        "max_epochs = %d,  block_size = %d, random_selection = %d, stop_thres = %g, non_negative = %d, "
        "initial "
        "RMSE = %.16g, initial loss = %.16g, initial objval = %.16g, initial #zeros = %ld .\n",
        static_cast<long>(n), static_cast<long>(d), lambda, alpha, max_epochs, block_size,
        random_selection ? 1 : 0, stop_thres, non_negative ? 1 : 0, start.rmse, start.loss, start.objval,
        zeros);
  }

  for (int epoch = 0; epoch < max_epochs;) {
    int k = 0;
    for (Eigen::Index t = 0; t < d; ++t) {
      const Eigen::Index j = random_selection ? pick(engine) : t;
      const T next = coordinate_step(j, k == 0);
      const T dw = next - w(j);
      w(j) = next;
      if (dw != T(0)) pending.push_back({j, dw});  // NaN counts as a change
      k = (k + 1) % block_size;
    }
    const double delta = static_cast<double>(std::sqrt((w - w_prev).squaredNorm()));

    if (verbosity > 0 && epoch % verbosity == 0) {
      // The residual of the last block's start stands in for a fresh product; the penalty uses the
      // current w.
      const RegressionVector<T> error = y + residual;
      const Objective now = ObjectiveFromResidual<T>(error, w, lambda, alpha);
      std::printf(
          "Epoch %d: delta(sol) = %g, RMSE = %.16g, loss = %.16g, objval = %.16g, num (>0,=0,<0) coefs = "
          "(%d,%ld,%d)\n",
          epoch, delta, now.rmse, now.loss, now.objval, static_cast<int>((w.array() > T(0)).count()),
          static_cast<long>((w.array() == T(0)).count()), static_cast<int>((w.array() < T(0)).count()));
    }
    // Convergence is tested before the epoch count, so a fit that converges in its last allowed
    // epoch reports convergence. An epoch in order is itself a sweep over every coordinate.
    if (delta < stop_thres && (!random_selection || every_step_below(stop_thres))) {
      if (verbosity >= 0) {
        std::printf(
            "ElasticNetRegression ending at epoch %d, change from previous epoch, delta(sol) = %g < stop "
            "threshold "
            "= %g.\n",
            epoch, delta, stop_thres);
      }
      break;
    }
    if (++epoch == max_epochs) {
      if (verbosity >= 0) {
        std::printf(
            "Warning: ElasticNetRegression ending due to max number of epochs (=%d) reached, delta(sol) = "
            "%g.\n",
            max_epochs, delta);
      }
      break;
    }
    w_prev = w;
  }
  return w;
}

template <typename T>
RegressionVector<T> LassoRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                    const RegressionVector<T>& warm_start_weights, double lambda,
                                    int max_epochs, int block_size, bool random_selection, double stop_thres,
                                    bool non_negative, int verbosity, int seed) {
  return ElasticNetRegression<T>(X, y, warm_start_weights, lambda, 1.0, max_epochs, block_size,
                                 random_selection, stop_thres, non_negative, verbosity, seed);
}

template <typename T>
RegressionVector<T> LeastSquaresRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y) {
  if (y.size() != X.rows()) {
    throw std::invalid_argument(SOURCE_MESSAGE(kBadSizes, static_cast<long>(X.rows()),
                                               static_cast<long>(X.cols()), static_cast<long>(y.size())));
  }
  const RowMajorMatrix<T> gram = X.transpose() * X;
  const RegressionVector<T> Xty = X.transpose() * y;
  return gram.ldlt().solve(Xty);
}

template <typename T>
RegressionVector<T> RidgeRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y, double lambda) {
  if (y.size() != X.rows()) {
    throw std::invalid_argument(SOURCE_MESSAGE(kBadSizes, static_cast<long>(X.rows()),
                                               static_cast<long>(X.cols()), static_cast<long>(y.size())));
  }
  const Eigen::Index d = X.cols();
  // lambda times the whole identity, so a non-finite lambda spoils the off-diagonal zeros too.
  const RowMajorMatrix<T> normal =
      X.transpose() * X + static_cast<T>(lambda) * RowMajorMatrix<T>::Identity(d, d);
  const RegressionVector<T> Xty = X.transpose() * y;
  return normal.ldlt().solve(Xty);
}

template <typename T>
RegressionVector<T> LinearRegression(const RowMajorMatrix<T>& X, const RegressionVector<T>& y,
                                     const RegressionVector<T>& warm_start_weights, double lambda,
                                     double lasso_responsibility, int max_epochs, int block_size,
                                     bool random_selection, double stop_thres, bool non_negative,
                                     int verbosity, bool fit_intercept, bool append_ones_column, int seed,
                                     T* intercept) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  // The closed forms, the ones column and the centring all index y by X's rows and the warm start by
  // X's columns, so both are checked whichever path runs.
  if (y.size() != n) {
    throw std::invalid_argument(
        SOURCE_MESSAGE(kBadSizes, static_cast<long>(n), static_cast<long>(d), static_cast<long>(y.size())));
  }
  if (warm_start_weights.size() != 0 && warm_start_weights.size() != d) {
    throw std::invalid_argument(
        SOURCE_MESSAGE(kBadWarmStart, static_cast<long>(warm_start_weights.size()), static_cast<long>(d)));
  }
  // A NaN fails every equality that picks the solver: with a lasso share of 0 it would reach the
  // ridge solve, whose NaN normal matrix the LDLT turns into zero weights without a word.
  CheckPenalty(lambda, lasso_responsibility, false, __func__);

  const bool ones_column = fit_intercept && append_ones_column;
  const bool centring = fit_intercept && !append_ones_column;
  RowMajorMatrix<T> prepared_X;
  RegressionVector<T> prepared_y;
  RegressionVector<T> prepared_warm;
  const RowMajorMatrix<T>* solver_X = &X;
  const RegressionVector<T>* solver_y = &y;
  const RegressionVector<T>* solver_warm = &warm_start_weights;
  if (ones_column) {
    prepared_X.resize(n, d + 1);
    prepared_X.leftCols(d) = X;
    prepared_X.col(d).setOnes();
    solver_X = &prepared_X;
    if (warm_start_weights.size() != 0) {
      prepared_warm.resize(d + 1);
      prepared_warm.head(d) = warm_start_weights;
      prepared_warm(d) = T(0);
      solver_warm = &prepared_warm;
    }
  } else if (centring) {
    prepared_X = X.rowwise() - ComputeColMeans(X);
    solver_X = &prepared_X;
  }

  const bool closed_form = lambda == 0.0 || lasso_responsibility == 0.0;
  RegressionVector<T> w;
  if (closed_form) {
    if (non_negative) {
      std::fputs(
          "Warning: LinearRegression with non-negative option not implemented, so ignored. Results will not "
          "be "
          "non-negative.\n",
          stderr);
    }
    if (warm_start_weights.size() != 0) {
      std::fputs("Warning: LinearRegression does not use warm-start weights, so ignored.\n", stderr);
    }
    // X_c^T y equals X_c^T y_c, since the centred columns sum to zero: the closed forms take y as it is.
    w = lambda == 0.0 ? LeastSquaresRegression<T>(*solver_X, *solver_y)
                      : RidgeRegression<T>(*solver_X, *solver_y, lambda);
  } else {
    if (centring) {
      // Without rows the mean of y is 0/0; the target is empty anyway.
      const T y_mean = n > 0 ? y.sum() / static_cast<T>(n) : T(0);
      prepared_y = y.array() - y_mean;
      solver_y = &prepared_y;
    }
    w = lasso_responsibility == 1.0
            ? LassoRegression<T>(*solver_X, *solver_y, *solver_warm, lambda, max_epochs, block_size,
                                 random_selection, stop_thres, non_negative, verbosity, seed)
            : ElasticNetRegression<T>(*solver_X, *solver_y, *solver_warm, lambda, lasso_responsibility,
                                      max_epochs, block_size, random_selection, stop_thres, non_negative,
                                      verbosity, seed);
  }

  if (ones_column) {
    if (intercept != nullptr) *intercept = w(d);
    w.conservativeResize(d);
  } else if (centring && intercept != nullptr) {
    // The mean residual of the caller's own data; without rows there is none, and the intercept is 0.
    *intercept = n > 0 ? (y - X * w).sum() / static_cast<T>(n) : T(0);
  }
  return w;
}

#define TARNELLA_REGRESSION_INSTANCES(T)                                                                     \
  template RegressionVector<T> ElasticNetRegression<T>(const RowMajorMatrix<T>&, const RegressionVector<T>&, \
                                                       const RegressionVector<T>&, double, double, int, int, \
                                                       bool, double, bool, int, int);                        \
  template RegressionVector<T> LassoRegression<T>(const RowMajorMatrix<T>&, const RegressionVector<T>&,      \
                                                  const RegressionVector<T>&, double, int, int, bool,        \
                                                  double, bool, int, int);                                   \
  template RegressionVector<T> LeastSquaresRegression<T>(const RowMajorMatrix<T>&,                           \
                                                         const RegressionVector<T>&);                        \
  template RegressionVector<T> RidgeRegression<T>(const RowMajorMatrix<T>&, const RegressionVector<T>&,      \
                                                  double);                                                   \
  template RegressionVector<T> LinearRegression<T>(const RowMajorMatrix<T>&, const RegressionVector<T>&,     \
                                                   const RegressionVector<T>&, double, double, int, int,     \
                                                   bool, double, bool, int, bool, bool, int, T*);

TARNELLA_REGRESSION_INSTANCES(float)
TARNELLA_REGRESSION_INSTANCES(double)

}  // namespace tarnella
