#include "matrixvector/l2norm_centrality.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "matrixvector/centrality_internal.h"
#include "matrixvector/centrality_via_gram_matrix_marginals.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "matrixvector/tiled_products.h"
#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"

namespace tarnella {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The two D x D tables of the one-hot column form (int co-occurrences and double centred sums) may
// take up to this much; past it the row form, which needs no table, computes the same values.
constexpr int64_t kOneHotTableBudgetBytes = int64_t{1} << 30;

// A weight that overflowed (or came from 0 or NaN) stands for a row without correlations.
template <typename T>
T FiniteOrZero(T weight) {
  return std::abs(weight) <= std::numeric_limits<T>::max() ? weight : T(0);
}

// True when every entry of the row equals its first, which is finite: such a row has no deviation at
// all, whatever rounding residue its computed mean would leave.
template <typename T>
bool RowIsConstant(const RowMajorMatrix<T>& matrix, Eigen::Index i) {
  const T first = matrix(i, 0);
  return std::isfinite(first) && (matrix.row(i).array() == first).all();
}

// Rows first .. first+count-1 of the matrix, each less its mean, into `centred`, and (when `squared` is
// given) squared(first + b) the sum of squared deviations of row first + b. The mean is the usual one
// (the sum in T over m in T), or one right to double's rounding where the usual one is off against
// the row's spread (rows far from the origin); a constant row gets exact zeros. The means are taken
// block by block, so that a tall matrix needs no vector per row for them.
template <typename T>
void CentreRowBlock(const RowMajorMatrix<T>& matrix, Eigen::Index first, Eigen::Index count,
                    RowMajorMatrix<T>& centred, Vector<T>* squared) {
  centred = matrix.middleRows(first, count);
  // Each row's usual mean: its sum as the row-wise sum forms it over the number of entries.
  const T entries = static_cast<T>(centred.cols());
  CentreRowsByTheirCentresInPlace<T>(centred, [entries](Eigen::Index, T sum) { return sum / entries; });
  for (Eigen::Index b = 0; b < count; ++b) {
    auto row = centred.row(b);
    if (RowIsConstant(matrix, first + b)) row.setZero();
    if (squared != nullptr) (*squared)(first + b) = row.squaredNorm();
  }
}

// Every row centred as by CentreRowBlock, and squared(i) its sum of squared deviations.
template <typename T>
void CentreRows(const RowMajorMatrix<T>& matrix, RowMajorMatrix<T>& centred, Vector<T>& squared) {
  squared.resize(matrix.rows());
  CentreRowBlock(matrix, 0, matrix.rows(), centred, &squared);
}

// The column form walks the rows in blocks of about this many entries, so that its working copies
// stay small whatever the row count (the whole centred matrix and its product took 2 n m entries).
constexpr Eigen::Index kColumnGramBlockEntries = Eigen::Index{1} << 18;
// The column form's products are shared among the threads in blocks this wide: a block of rows gives
// only a few row tiles, and blocks of 240 columns let every thread take part at no more than 1/240
// of repacking.
constexpr Eigen::Index kProductBlockCols = 240;

// The matrix with every row whose squares could overflow in either form brought to a largest magnitude
// in [0.5, 1); empty when no row needs it. A row's squared deviation, its quadratic form with the
// column Gram (at most n times the former) and its Gram entries stay below 4 m (n + 1) times its
// largest square. Correlations do not change with a row's scale, and a power of two changes no bit of
// what is computed from the row, so every value comes out as for the row in range, and rows that are in
// range are not touched.
template <typename T>
RowMajorMatrix<T> RowsScaledIntoRange(const RowMajorMatrix<T>& matrix) {
  const double limit =
      std::sqrt(static_cast<double>(std::numeric_limits<T>::max()) /
                (4.0 * static_cast<double>(matrix.cols()) * (static_cast<double>(matrix.rows()) + 1.0)));
  std::vector<int> exponents(static_cast<size_t>(matrix.rows()), 0);
  bool any = false;
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    const T largest = power_of_two_scaling::MaxAbs(matrix.row(i));
    if (static_cast<double>(largest) > limit) {
      exponents[static_cast<size_t>(i)] = power_of_two_scaling::ExponentToUnit(largest);
      any = any || exponents[static_cast<size_t>(i)] != 0;
    }
  }
  if (!any) return RowMajorMatrix<T>();
  return power_of_two_scaling::WithItemsDividedByPowersOfTwo(matrix, true, exponents);
}

// Multiplies by 1/sum (in double, stored as R) when the sum is positive; leaves the values otherwise.
template <typename R>
void ScaleByPositiveDoubleSum(Vector<R>& values, double sum) {
  if (sum > 0.0) values *= static_cast<R>(1.0 / sum);
}

template <typename R>
Vector<R> OneHotRowGram(const RowMajorMatrix<int>& codes, const OneHotCodeBlocks& blocks) {
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  const double s = static_cast<double>(cols) / static_cast<double>(blocks.width);
  const double s2 = s * s;
  const double q =
      static_cast<double>(cols) * (1.0 - s) * (1.0 - s) + static_cast<double>(blocks.width - cols) * s2;
  const double self_term = q * q;
  // Per column block, <y_i, y_l> for equal codes and for different codes.
  std::vector<double> same(static_cast<size_t>(cols));
  std::vector<double> differ(static_cast<size_t>(cols));
  for (Eigen::Index j = 0; j < cols; ++j) {
    const int count = blocks.counts[j];
    same[j] = static_cast<double>(std::max(count - 1, 0)) * s2 + (1.0 - s) * (1.0 - s);
    differ[j] = static_cast<double>(std::max(count - 2, 0)) * s2 + ((s - 1.0) * s + (s - 1.0) * s);
  }

  Vector<R> out = Vector<R>::Zero(rows);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    const int* row_i = codes.data() + i * cols;
    double acc = 0.0;
    for (Eigen::Index l = i + 1; l < rows; ++l) {
      const int* row_l = codes.data() + l * cols;
      double g = 0.0;
      for (Eigen::Index j = 0; j < cols; ++j) g += row_i[j] == row_l[j] ? same[j] : differ[j];
      const double g2 = g * g;
      acc += g2;
      out(l) = static_cast<R>(static_cast<double>(out(l)) + g2);
    }
    out(i) = static_cast<R>(std::sqrt(acc + (static_cast<double>(out(i)) + self_term)));
    sum += static_cast<double>(out(i));
  }
  ScaleByPositiveDoubleSum(out, sum);
  return out;
}

// Row statistics of the plain-loop forms: mean and weight 1/V from one pass of sum and sum of squares.
template <typename T>
void SumAndSquareStatistics(const RowMajorMatrix<T>& matrix, Vector<T>& means, Vector<T>& weights) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  const double inverse = 1.0 / static_cast<double>(cols);
  means.resize(rows);
  weights.resize(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    T sum = T(0);
    T squares = T(0);
    for (Eigen::Index j = 0; j < cols; ++j) {
      const T x = matrix(i, j);
      sum += x;
      squares += x * x;
    }
    means(i) = static_cast<T>(static_cast<double>(sum) * inverse);
    const T sum_squared = sum * sum;  // in T, as the float kernels keep it
    const double deviation = static_cast<double>(squares) - static_cast<double>(sum_squared) * inverse;
    weights(i) = deviation <= 0.0 ? T(0) : static_cast<T>(1.0 / deviation);  // NaN stays NaN
  }
}

// The unnormalised norms of the column form, and their total in double; `trace`, when given, receives
// what the complement's bounds read (centrality_internal::ColumnGramTrace).
template <typename T>
Vector<T> ColumnGramNorms(const RowMajorMatrix<T>& matrix, double& sum,
                          centrality_internal::ColumnGramTrace<T>* trace = nullptr) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  sum = 0.0;
  if (cols == 0) return Vector<T>::Zero(rows);  // no deviations, hence no correlations
  const RowMajorMatrix<T> scaled = RowsScaledIntoRange(matrix);
  if (scaled.size() != 0) return ColumnGramNorms(scaled, sum, trace);
  const Eigen::Index block = std::max<Eigen::Index>(1, kColumnGramBlockEntries / cols);
  RowMajorMatrix<T> centred;
  Vector<T> weights(rows);
  for (Eigen::Index first = 0; first < rows; first += block) {
    CentreRowBlock(matrix, first, std::min(block, rows - first), centred, &weights);
  }
  for (Eigen::Index i = 0; i < rows; ++i) weights(i) = FiniteOrZero(T(1) / weights(i));

  // M = Y^T W Y, summed block by block of rows; then the quadratic forms y_i^T M y_i of a block from
  // one product Y_b M rather than one pass over M per row. Only a block of Y is held at a time. Both
  // products are written block by block of their results on the library's threads, which keeps the
  // bits of the whole product whatever the thread count (tiled_products::ForEachProductBlock).
  RowMajorMatrix<T> gram = RowMajorMatrix<T>::Zero(cols, cols);
  RowMajorMatrix<T> work;
  for (Eigen::Index first = 0; first < rows; first += block) {
    const Eigen::Index count = std::min(block, rows - first);
    CentreRowBlock<T>(matrix, first, count, centred, nullptr);
    work.noalias() = weights.segment(first, count).asDiagonal() * centred;
    tiled_products::ForEachProductBlock(cols, cols, count, kProductBlockCols,
                                        [&](Eigen::Index a, Eigen::Index h, Eigen::Index j, Eigen::Index w) {
                                          gram.block(a, j, h, w).noalias() +=
                                              centred.middleCols(a, h).transpose() * work.middleCols(j, w);
                                        });
  }
  Vector<T> out(rows);
  if (trace != nullptr) {
    trace->squares.resize(rows);
    trace->sums.resize(rows);
    trace->magnitudes.resize(rows);
    trace->form_magnitudes.resize(rows);
  }
  for (Eigen::Index first = 0; first < rows; first += block) {
    const Eigen::Index count = std::min(block, rows - first);
    CentreRowBlock<T>(matrix, first, count, centred, nullptr);
    ResizeForNewValues(work, count, cols);
    tiled_products::ForEachProductBlock(count, cols, cols, kProductBlockCols,
                                        [&](Eigen::Index b, Eigen::Index h, Eigen::Index j, Eigen::Index w) {
                                          work.block(b, j, h, w).noalias() =
                                              centred.middleRows(b, h) * gram.middleCols(j, w);
                                        });
    for (Eigen::Index b = 0; b < count; ++b) {
      const Eigen::Index i = first + b;
      const T form = centred.row(b).cwiseProduct(work.row(b)).sum();
      out(i) = std::sqrt(form * weights(i));
      sum += static_cast<double>(out(i));
    }
    if (trace != nullptr) {
      for (Eigen::Index b = 0; b < count; ++b) {
        const auto y = centred.row(b).template cast<double>();
        trace->squares(first + b) = y.squaredNorm();
        trace->sums(first + b) = y.sum();
        trace->magnitudes(first + b) = y.cwiseAbs().sum();
        trace->form_magnitudes(first + b) = y.cwiseAbs().dot(work.row(b).template cast<double>().cwiseAbs());
      }
    }
  }
  if (trace != nullptr) {
    trace->gram = std::move(gram);
    trace->weights = std::move(weights);
  }
  return out;
}

// The unnormalised norms of the row form; their total is summed in T.
template <typename T>
Vector<T> RowGramNorms(const RowMajorMatrix<T>& matrix) {
  const Eigen::Index rows = matrix.rows();
  if (matrix.cols() == 0) return Vector<T>::Zero(rows);
  const RowMajorMatrix<T> scaled = RowsScaledIntoRange(matrix);
  if (scaled.size() != 0) return RowGramNorms(scaled);
  RowMajorMatrix<T> centred;
  Vector<T> weights;
  CentreRows(matrix, centred, weights);
  for (Eigen::Index i = 0; i < rows; ++i) weights(i) = FiniteOrZero(T(1) / std::sqrt(weights(i)));

  // On the library's threads, with the bits of the whole product.
  RowMajorMatrix<T> gram = tiled_products::InnerProductsOfRows(centred);
  // Squared correlations in place: (u_j G_rj u_r)^2.
  for (Eigen::Index r = 0; r < rows; ++r) {
    gram.row(r).array() = (gram.row(r).array() * weights.transpose().array() * weights(r)).square();
  }
  return gram.colwise().sum().transpose().array().sqrt();
}

// Bounds on the error of the norms of either form computed in double from a matrix.
//
// The rows are centred first. A computed centred row is y + d 1 + r, y the exact one (orthogonal to 1),
// d what its mean is off by and |r_j| <= 2.01 u |y^_j| the roundings of the subtractions. Written as
// a' + d' 1 with a' = y + (the part of r orthogonal to 1), d' is the computed row's own mean, and a'
// is within |r| of y. The correlations of the computed rows then differ from those of the a' by at most
// alpha_i^2 + alpha_l^2 (alpha = sqrt(m) |d'| / |a'|: the offsets are orthogonal to every a', so they
// enter only at second order), and those from the true ones by at most 2 (e_i + e_l), e = |r| / |y|.
// With beta_i = alpha_i^2 + 2 e_i, a sum of squared correlations x_i moves by at most
// 3 (n beta_i + sum_l beta_l).
//
// The arithmetic on the centred rows: each term of x_i takes at most n + 6m + 16 roundings in a row (the
// squared deviations, the weights, the Gram sums over the rows and columns, the products and the
// squares), so x_i is off by gamma_(n+6m+16) times the sum of the terms' magnitudes, which by
// Cauchy-Schwarz is at most the number of rows with a weight. A row whose weight overflowed to 0
// loses its correlations, at most 1 each. A norm sqrt(x) is then off by min(dx / sqrt(x), sqrt(dx)),
// plus its own rounding. A constant row is recognised exactly and has the exact value 0.
//
// The part of the bound that does not depend on the norms: the rows of `matrix` as the double
// form centres them (those of the matrix scaled into range where it had to be), their squared
// deviations, and for each row with a deviation the bound dx on the error of its sum of squared
// correlations (0 for a constant row, whose value is exact).
struct DoubleFormErrorTerms {
  RowMajorMatrix<double> centred;
  Eigen::VectorXd squared;
  Eigen::VectorXd deviations;
};

// `matrix` is the copy that becomes the centred rows: they are centred in place, as CentreRows centres
// a copy of them.
DoubleFormErrorTerms ErrorTermsInDouble(RowMajorMatrix<double> matrix) {
  DoubleFormErrorTerms terms;
  RowMajorMatrix<double> scaled = RowsScaledIntoRange(matrix);
  if (scaled.size() != 0) matrix = std::move(scaled);
  const Eigen::Index rows = matrix.rows();
  const double m = static_cast<double>(matrix.cols());
  const double u = std::numeric_limits<double>::epsilon() / 2.0;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<bool> constant(static_cast<size_t>(rows));
  for (Eigen::Index i = 0; i < rows; ++i) constant[static_cast<size_t>(i)] = RowIsConstant(matrix, i);
  CentreRowsByTheirCentresInPlace<double>(matrix, [m](Eigen::Index, double sum) { return sum / m; });
  Eigen::VectorXd& squared = terms.squared;
  squared.resize(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    if (constant[static_cast<size_t>(i)]) matrix.row(i).setZero();
    squared(i) = matrix.row(i).squaredNorm();
  }
  terms.centred = std::move(matrix);
  const RowMajorMatrix<double>& centred = terms.centred;

  Eigen::VectorXd beta = Eigen::VectorXd::Zero(rows);
  double weighted = 0.0;
  double lost = 0.0;
  double beta_total = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    const double s = squared(i);
    if (s == 0.0) continue;  // constant: exact
    if (!(1.0 / s <= std::numeric_limits<double>::max())) {
      lost += 1.0;
      beta(i) = inf;
      continue;
    }
    weighted += 1.0;
    const double offset = std::abs(centred.row(i).sum()) +
                          centrality_internal::Gamma<double>(m) * centred.row(i).cwiseAbs().sum();
    const double spread =
        s * (1.0 - centrality_internal::Gamma<double>(m + 1.0)) - offset * offset / m;  // |a'|^2, at least
    const double rounding = 2.01 * u * std::sqrt(s * (1.0 + centrality_internal::Gamma<double>(m + 1.0)));
    if (!(spread > 0.0) || !(std::sqrt(spread) > rounding)) {
      beta(i) = inf;
    } else {
      beta(i) = offset * offset / (m * spread) + 2.0 * rounding / (std::sqrt(spread) - rounding);
    }
    beta_total += beta(i);
  }
  const double arithmetic =
      centrality_internal::Gamma<double>(static_cast<double>(rows) + 6.0 * m + 16.0) * weighted;
  terms.deviations = Eigen::VectorXd::Zero(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    if (squared(i) != 0.0) terms.deviations(i) = arithmetic + 3.0 * (weighted * beta(i) + beta_total) + lost;
  }
  return terms;
}

// The bound on a norm computed in double as `norm` from a sum of squared correlations off by at most dx.
double NormBoundInDouble(double dx, double norm) {
  const double u = std::numeric_limits<double>::epsilon() / 2.0;
  const double through_root = norm > 0.0 ? dx * (1.0 + u) / norm : std::numeric_limits<double>::infinity();
  return (std::min(through_root, std::sqrt(dx)) + u * norm) * (1.0 + 4.0 * u);
}

// The bounds of the norms `norms` computed in double from `matrix` by either form.
Eigen::VectorXd L2NormErrorBoundsInDouble(const RowMajorMatrix<double>& matrix,
                                          const Eigen::VectorXd& norms) {
  const DoubleFormErrorTerms terms = ErrorTermsInDouble(matrix);
  Eigen::VectorXd bounds(terms.squared.size());
  for (Eigen::Index i = 0; i < bounds.size(); ++i) {
    bounds(i) = terms.squared(i) == 0.0 ? 0.0 : NormBoundInDouble(terms.deviations(i), norms(i));
  }
  return bounds;
}

}  // namespace

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaColumnGram(const RowMajorMatrix<T>& matrix) {
  double sum = 0.0;
  Vector<T> out = ColumnGramNorms(matrix, sum);
  ScaleByPositiveDoubleSum(out, sum);
  return out;
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaRowGram(const RowMajorMatrix<T>& matrix) {
  Vector<T> out = RowGramNorms(matrix);
  const T total = out.sum();
  if (total > T(0)) {
    const T reciprocal = T(1) / total;
    out *= reciprocal;
  }
  return out;
}

namespace centrality_internal {

template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaColumnGram(const RowMajorMatrix<T>& matrix,
                                                         ColumnGramTrace<T>* trace) {
  double sum = 0.0;
  const Vector<T> norms = ColumnGramNorms(matrix, sum, trace);
  return {norms.template cast<double>(), sum > 0.0 ? 1.0 / sum : 1.0};
}

template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaRowGram(const RowMajorMatrix<T>& matrix) {
  const Vector<T> norms = RowGramNorms(matrix);
  const T total = norms.sum();
  return {norms.template cast<double>(), total > T(0) ? 1.0 / static_cast<double>(total) : 1.0};
}

template <typename T>
Eigen::VectorXd L2NormErrorBounds(const RowMajorMatrix<T>& matrix, const Eigen::VectorXd& norms,
                                  bool row_form) {
  if constexpr (std::is_same_v<T, double>) {
    return L2NormErrorBoundsInDouble(matrix, norms);
  } else {
    // The same form in double, with its own bound, bounds the error of the norms in T by their distance
    // from it: far tighter than the worst case of T's own roundings, which grows with n u.
    const RowMajorMatrix<double> wide = matrix.template cast<double>();
    double unused = 0.0;
    const Eigen::VectorXd reference = row_form ? RowGramNorms(wide) : ColumnGramNorms(wide, unused);
    const Eigen::VectorXd distance =
        (norms - reference).cwiseAbs() + L2NormErrorBoundsInDouble(wide, reference);
    // That distance is the error actually made, so alone it would keep every difference the double form
    // resolves, however far below what T can resolve (a true complement of 1e-13 of c came out as two
    // units of T's last place). The bound of T's rounding takes in, on any data, that of the last steps:
    // the squared norm is a sum of n terms (n - 1 additions, each term two products and a square) in the
    // row form, or a quadratic form of m products and m - 1 additions times the weight in the column
    // form, relatively off by up to gamma_(n+4) or gamma_(m+1) of the magnitudes it sums, which are at
    // least the sum; the square root halves that and rounds once more. That is part of the worst case,
    // so the larger of the two is still a bound on the error, and far below the worst case.
    const double steps =
        row_form ? static_cast<double>(matrix.rows()) + 4.0 : static_cast<double>(matrix.cols()) + 1.0;
    const double u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2.0;
    const double last_steps = Gamma<T>(steps) / 2.0 + u;
    return distance.cwiseMax(last_steps * norms.cwiseAbs());
  }
}

namespace {
std::atomic<bool> l2norm_tie_screen{true};
}  // namespace

void SetL2NormTieScreen(bool on) { l2norm_tie_screen = on; }
bool L2NormTieScreen() { return l2norm_tie_screen; }

// The float form's rounding, for the rows y as the kernel centred them (the trace's), S = |y|^2 and
// w = 1/S exact, the kernel's weights w^ = w (1 + theta) with |theta| <= delta (measured against S in
// double), and x~_i = w_i y_i^T M y_i, M = sum_l w_l y_l y_l^T, the sum of squared correlations of
// these rows. The kernel sums G = sum_l y_l (w^_l y_l)^T in some order over the n rows (each term at
// most n + 2 roundings in a row, whatever the order), forms V = y_i^T G over m products and
// y_i . V over m more, times w^_i, then the root. The error of G contributes at most
// gamma_(n+2) sum_l w^_l (|y_i| . |y_l|)^2 <= gamma_(n+2) S_i sum_l (1 + delta_l); that of V at most
// gamma_(m+1) |y_i|^T |G| |y_i| <= gamma_(m+1) rho S_i, rho bounding the largest eigenvalue of the
// symmetric part of |G| (its largest row sum); that of the dot product gamma_(m+1) sum_a |y_ia| |V_a|,
// which the kernel sums as it goes. With the weights' relative errors this bounds the computed x_i
// against x~_i, and the centring of the rows (the analysis of the double form above, with float's
// roundings of the subtractions) bounds x~_i against the true sum. Squares no smaller than 2^-60
// keep the absolute errors of underflowed products below the last term, `tiny`.
L2NormBoundIntervals::L2NormBoundIntervals(const RowMajorMatrix<float>& matrix, const Eigen::VectorXd& norms,
                                           const ColumnGramTrace<float>& trace)
    : norms_(norms) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  if (cols == 0 || trace.weights.size() != rows || trace.gram.rows() != cols) return;
  const double n = static_cast<double>(rows);
  const double m = static_cast<double>(cols);
  const double uf = static_cast<double>(std::numeric_limits<float>::epsilon()) / 2.0;
  const double ud = std::numeric_limits<double>::epsilon() / 2.0;
  const double gm = Gamma<double>(m + 1.0);  // the trace's sums in double, of m terms each
  const double smallest_square = std::ldexp(1.0, -60);

  Eigen::VectorXd delta = Eigen::VectorXd::Zero(rows);
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(rows);
  double delta_max = 0.0;
  double weight_total = 0.0;
  double beta_total = 0.0;
  double weighted = 0.0;
  double largest_magnitude = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    const double s = trace.squares(i);
    const double w = static_cast<double>(trace.weights(i));
    largest_magnitude = std::max(largest_magnitude, trace.magnitudes(i));
    if (s == 0.0) {
      if (w != 0.0) return;
      continue;
    }
    if (!(w > 0.0) || !(s >= smallest_square) || !(s <= std::numeric_limits<double>::max())) return;
    delta(i) = (std::abs(w * s - 1.0) + w * s * gm) * (1.0 + 4.0 * ud) + 4.0 * ud;
    delta_max = std::max(delta_max, delta(i));
    weight_total += 1.0 + delta(i);
    weighted += 1.0;
    const double offset = std::abs(trace.sums(i)) + gm * trace.magnitudes(i);
    const double spread = s * (1.0 - gm) - offset * offset / m;
    const double rounding = 2.01 * uf * std::sqrt(s * (1.0 + gm));
    if (!(spread > 0.0) || !(std::sqrt(spread) > rounding)) return;
    beta(i) = offset * offset / (m * spread) + 2.0 * rounding / (std::sqrt(spread) - rounding);
    beta_total += beta(i);
  }
  // The largest row sum of (|G| + |G|^T) / 2, from the row and column sums of |G| in one sweep.
  Eigen::VectorXd row_sums = Eigen::VectorXd::Zero(cols);
  Eigen::VectorXd col_sums = Eigen::VectorXd::Zero(cols);
  for (Eigen::Index a = 0; a < cols; ++a) {
    const auto g = trace.gram.row(a).cast<double>().cwiseAbs();
    row_sums(a) = g.sum();
    col_sums += g.transpose();
  }
  const double rho = ((row_sums + col_sums) / 2.0).maxCoeff() * (1.0 + Gamma<double>(2.0 * m + 4.0));
  if (!std::isfinite(rho)) return;
  const double tiny = 8.0 * (n + m + 2.0) * (n + m + 2.0) * (1.0 + largest_magnitude) * std::ldexp(1.0, -90);
  const double g_error = Gamma<float>(n + 2.0) * weight_total;
  const double v_error = Gamma<float>(m + 1.0) * rho;

  RowMajorMatrix<double> wide = UninitialisedLargeMatrix<RowMajorMatrix<double>>(rows, cols);
  wide = matrix.cast<double>();
  DoubleFormErrorTerms terms = ErrorTermsInDouble(std::move(wide));
  centred_ = std::move(terms.centred);
  squared_ = std::move(terms.squared);
  deviations_ = std::move(terms.deviations);
  weights_.resize(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    if ((squared_(i) == 0.0) != (trace.squares(i) == 0.0) || !std::isfinite(deviations_(i))) return;
    weights_(i) = FiniteOrZero(1.0 / std::sqrt(squared_(i)));
  }

  lower_.resize(rows);
  upper_.resize(rows);
  narrowed_.assign(static_cast<size_t>(rows), false);
  for (Eigen::Index i = 0; i < rows; ++i) {
    if (trace.squares(i) == 0.0) {
      SetAround(i, 0.0, 0.0);
      continue;
    }
    const double c = norms(i);
    const double alpha = (1.0 + delta(i)) * (1.0 + uf) * (1.0 + delta_max) - 1.0;
    const double form_error =
        Gamma<float>(m + 1.0) * trace.form_magnitudes(i) * (1.0 + gm) / (trace.squares(i) * (1.0 - gm));
    const double absolute = (1.0 + delta(i)) * (1.0 + uf) * (g_error + v_error + form_error);
    const double x_high = (c / (1.0 - uf)) * (c / (1.0 - uf));
    const double x_low = (c / (1.0 + uf)) * (c / (1.0 + uf));
    const double dx =
        ((alpha * x_high + absolute) / (1.0 - alpha) + 3.0 * (weighted * beta(i) + beta_total) + tiny) *
        (1.0 + 1e-9);
    // |sqrt(a) - sqrt(b)| = |a - b| / (sqrt(a) + sqrt(b)), a the computed sum, b the true one.
    const double through_root = x_low > 0.0 ? dx / (std::sqrt(x_low) + std::sqrt(std::max(x_low - dx, 0.0)))
                                            : std::numeric_limits<double>::infinity();
    const double radius = (uf * c * (1.0 + 2.0 * uf) + std::min(through_root, std::sqrt(dx))) * (1.0 + 1e-9);
    SetAround(i, c, radius);
  }
  usable_ = true;
}

// Where the true norm T lies within `radius` of `centre`, the double form's norm r is within
// D(r) = NormBoundInDouble(dx, r) of T, and the bound the float form takes is
// max(|c - r| + D(r), last steps' rounding of c), each sum rounded in double; the intervals take in
// every r that can be and those roundings.
void L2NormBoundIntervals::SetAround(Eigen::Index i, double centre, double radius) {
  const double ud = std::numeric_limits<double>::epsilon() / 2.0;
  const double inf = std::numeric_limits<double>::infinity();
  const double c = norms_(i);
  // As L2NormErrorBounds takes it, bit for bit.
  const double m = static_cast<double>(centred_.cols());
  const double uf = static_cast<double>(std::numeric_limits<float>::epsilon()) / 2.0;
  const double last = (Gamma<float>(m + 1.0) / 2.0 + uf) * std::abs(c);
  if (squared_(i) == 0.0) {
    lower_(i) = upper_(i) = 0.0;  // constant: exact in both forms
    return;
  }
  const double dx = deviations_(i);
  const double t_low = centre - radius;
  const double t_high = centre + radius;
  const double crude = (std::sqrt(dx) + ud * (std::abs(t_high) + 1.0)) * (1.0 + 8.0 * ud);
  lower_(i) = last;
  upper_(i) = inf;
  if (!(crude <= 0.5) || !std::isfinite(t_high)) return;
  const double slop = 32.0 * ud * (std::abs(c) + std::abs(centre) + radius + 2.0);
  const double n_low = t_low - crude - slop;
  const double n_high = t_high + crude + slop;
  const double through_root = n_low > 0.0 ? dx * (1.0 + ud) / n_low : inf;
  const double d_high =
      (std::min(through_root, std::sqrt(dx)) + ud * std::max(std::abs(n_low), std::abs(n_high))) *
      (1.0 + 4.0 * ud) * (1.0 + 1e-9);
  const double r_low = t_low - d_high - slop;
  const double r_high = t_high + d_high + slop;
  const double farthest = std::max(std::abs(c - r_low), std::abs(c - r_high)) + slop;
  const double nearest =
      c >= r_low && c <= r_high ? 0.0 : std::min(std::abs(c - r_low), std::abs(c - r_high)) - slop;
  upper_(i) = std::max((farthest + d_high) * (1.0 + 1e-9), last);
  lower_(i) = std::max(std::max(nearest, 0.0) * (1.0 - 1e-9), last);
  if (!(upper_(i) >= lower_(i))) {  // a NaN on the way: nothing is known
    lower_(i) = last;
    upper_(i) = inf;
  }
}

// Each row's norm in double through the row form's steps (its correlations with every row, as
// (G_il w_l) w_i, squared and summed), which the double form's bound covers as it covers either form.
void L2NormBoundIntervals::Narrow(const std::vector<Eigen::Index>& rows) {
  if (!usable_) return;
  std::vector<Eigen::Index> todo;
  for (const Eigen::Index i : rows) {
    if (!narrowed_[static_cast<size_t>(i)] && squared_(i) != 0.0) {
      narrowed_[static_cast<size_t>(i)] = true;
      todo.push_back(i);
    }
  }
  if (todo.empty()) return;
  const Eigen::Index count = static_cast<Eigen::Index>(todo.size());
  RowMajorMatrix<double> picked(count, centred_.cols());
  for (Eigen::Index k = 0; k < count; ++k) picked.row(k) = centred_.row(todo[static_cast<size_t>(k)]);
  const RowMajorMatrix<double> products = tiled_products::ProductWithTransposed(picked, centred_);
  for (Eigen::Index k = 0; k < count; ++k) {
    const Eigen::Index i = todo[static_cast<size_t>(k)];
    const double x = (products.row(k).array() * weights_.transpose().array() * weights_(i)).square().sum();
    const double norm = std::sqrt(x);
    SetAround(i, norm, NormBoundInDouble(deviations_(i), norm) * (1.0 + 1e-9));
  }
}

template UnscaledCentrality UnscaledL2NormCentralityViaColumnGram<float>(const RowMajorMatrix<float>&,
                                                                         ColumnGramTrace<float>*);
template UnscaledCentrality UnscaledL2NormCentralityViaColumnGram<double>(const RowMajorMatrix<double>&,
                                                                          ColumnGramTrace<double>*);
template UnscaledCentrality UnscaledL2NormCentralityViaRowGram<float>(const RowMajorMatrix<float>&);
template UnscaledCentrality UnscaledL2NormCentralityViaRowGram<double>(const RowMajorMatrix<double>&);
template Eigen::VectorXd L2NormErrorBounds<float>(const RowMajorMatrix<float>&, const Eigen::VectorXd&, bool);
template Eigen::VectorXd L2NormErrorBounds<double>(const RowMajorMatrix<double>&, const Eigen::VectorXd&,
                                                   bool);

}  // namespace centrality_internal

template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotL2NormCentralityViaColumnGram(const RowMajorMatrix<int>& codes) {
  if (codes.rows() == 0 || codes.cols() == 0) return Vector<R>::Zero(codes.rows());  // no codes, no blocks
  const OneHotCodeBlocks blocks = ComputeOneHotCodeBlocks(codes);
  const int64_t width = blocks.width;
  // width < 2^31, so width^2 fits in 64 bits; the byte count itself might not.
  if (width * width > kOneHotTableBudgetBytes / static_cast<int64_t>(sizeof(int) + sizeof(double))) {
    return OneHotRowGram<R>(codes, blocks);
  }
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  const std::vector<int>& offsets = blocks.offsets;
  const double s = static_cast<double>(cols) / static_cast<double>(width);

  // Code counts, and co-occurrences of the codes of two columns j < k of one row (upper triangle).
  std::vector<int> code_counts(static_cast<size_t>(width), 0);
  std::vector<int> pairs(static_cast<size_t>(width * width), 0);
  std::vector<int64_t> at(static_cast<size_t>(cols));
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) at[j] = offsets[j] + codes(i, j);
    ++code_counts[at[0]];
    for (Eigen::Index j = 1; j < cols; ++j) {
      int* pair_row = pairs.data() + at[j - 1] * width;
      for (Eigen::Index k = j; k < cols; ++k) ++pair_row[at[k]];
      ++code_counts[at[j]];
    }
  }

  // C[a][b] = G[a][b] - s cnt[a] - s cnt[b] + n s^2 over the upper triangle, with its full row sums.
  const double ns2 = static_cast<double>(rows) * s * s;
  const double two_s_minus_one = 2.0 * s - 1.0;
  std::vector<double> centred(static_cast<size_t>(width * width));
  std::vector<double> row_sums(static_cast<size_t>(width), 0.0);
  for (int64_t a = 0; a < width; ++a) {
    double* c_row = centred.data() + a * width;
    const int* g_row = pairs.data() + a * width;
    c_row[a] = ns2 - two_s_minus_one * code_counts[a];
    row_sums[a] += c_row[a];
    for (int64_t b = a + 1; b < width; ++b) {
      const int64_t t =
          static_cast<int64_t>(code_counts[a]) + code_counts[b] - 2 * static_cast<int64_t>(g_row[b]);
      c_row[b] = ns2 - (static_cast<double>(t) * s + two_s_minus_one * g_row[b]);
      row_sums[a] += c_row[b];
      row_sums[b] += c_row[b];
    }
  }
  double all = 0.0;
  for (const double r : row_sums) all += r;
  const double all_s2 = all * s * s;

  Vector<R> out(rows);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) at[j] = offsets[j] + codes(i, j);
    double diagonal = 0.0;
    double upper = 0.0;
    double rs = 0.0;
    for (Eigen::Index j = 0; j < cols; ++j) {
      const double* c_row = centred.data() + at[j] * width;
      diagonal += c_row[at[j]];
      for (Eigen::Index k = j + 1; k < cols; ++k) upper += c_row[at[k]];
      rs += row_sums[at[j]];
    }
    const double x = (2.0 * upper + (diagonal + all_s2)) - rs * (2.0 * s);
    out(i) = static_cast<R>(std::sqrt(x));
    sum += static_cast<double>(out(i));
  }
  ScaleByPositiveDoubleSum(out, sum);
  return out;
}

template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotL2NormCentralityViaRowGram(const RowMajorMatrix<int>& codes) {
  if (codes.rows() == 0 || codes.cols() == 0) return Vector<R>::Zero(codes.rows());
  return OneHotRowGram<R>(codes, ComputeOneHotCodeBlocks(codes));
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaPackedColumnGram(const RowMajorMatrix<T>& matrix) {
  const Eigen::Index rows = matrix.rows();
  const int64_t cols = matrix.cols();
  Vector<T> out = Vector<T>::Zero(rows);
  if (cols == 0) return out;  // no deviations, hence no correlations
  Vector<T> means;
  Vector<T> weights;
  SumAndSquareStatistics(matrix, means, weights);

  // Upper triangle row after row; row a starts at a*m - a(a-1)/2. Counted in 64 bits.
  const auto row_start = [cols](int64_t a) { return a * cols - a * (a - 1) / 2; };
  std::vector<T> packed(static_cast<size_t>(cols * (cols + 1) / 2), T(0));
  std::vector<T> xc(static_cast<size_t>(cols));
  for (Eigen::Index l = 0; l < rows; ++l) {
    for (int64_t j = 0; j < cols; ++j) xc[j] = matrix(l, j) - means(l);
    for (int64_t a = 0; a < cols; ++a) {
      const T coef = xc[a] * weights(l);
      T* m_row = packed.data() + row_start(a) - a;
      for (int64_t b = a; b < cols; ++b) m_row[b] += xc[b] * coef;
    }
  }

  double sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) xc[j] = matrix(i, j) - means(i);
    T diagonal = T(0);
    T off = T(0);
    for (int64_t a = 0; a < cols; ++a) {
      const T* m_row = packed.data() + row_start(a) - a;
      diagonal += (xc[a] * xc[a]) * m_row[a];
      for (int64_t b = a + 1; b < cols; ++b) off += (xc[b] * xc[a]) * m_row[b];
    }
    const T q = static_cast<T>(2.0 * static_cast<double>(off) + static_cast<double>(diagonal));
    out(i) = std::sqrt(q * weights(i));
    sum += static_cast<double>(out(i));
  }
  ScaleByPositiveDoubleSum(out, sum);
  return out;
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> L2NormCentralityViaRowPairs(const RowMajorMatrix<T>& matrix) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  Vector<T> out = Vector<T>::Zero(rows);
  if (cols == 0) return out;
  Vector<T> means;
  Vector<T> weights;
  SumAndSquareStatistics(matrix, means, weights);

  std::vector<T> xc(static_cast<size_t>(cols));
  double sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) xc[j] = matrix(i, j) - means(i);
    double acc = 0.0;
    for (Eigen::Index l = i + 1; l < rows; ++l) {
      double g = 0.0;
      for (Eigen::Index j = 0; j < cols; ++j) g += static_cast<double>((matrix(l, j) - means(l)) * xc[j]);
      const double t = g * g * static_cast<double>(weights(i)) * static_cast<double>(weights(l));
      acc += t;
      out(l) = static_cast<T>(static_cast<double>(out(l)) + t);
    }
    // 1.0 is the row's correlation with itself, counted also for a row of weight 0.
    out(i) = static_cast<T>(std::sqrt(acc + (static_cast<double>(out(i)) + 1.0)));
    sum += static_cast<double>(out(i));
  }
  ScaleByPositiveDoubleSum(out, sum);
  return out;
}

template Eigen::Matrix<float, Eigen::Dynamic, 1> L2NormCentralityViaColumnGram<float>(
    const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> L2NormCentralityViaColumnGram<double>(
    const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> L2NormCentralityViaRowGram<float>(
    const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> L2NormCentralityViaRowGram<double>(
    const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> OneHotL2NormCentralityViaColumnGram<float>(
    const RowMajorMatrix<int>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> OneHotL2NormCentralityViaColumnGram<double>(
    const RowMajorMatrix<int>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> OneHotL2NormCentralityViaRowGram<float>(
    const RowMajorMatrix<int>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> OneHotL2NormCentralityViaRowGram<double>(
    const RowMajorMatrix<int>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> L2NormCentralityViaPackedColumnGram<float>(
    const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> L2NormCentralityViaPackedColumnGram<double>(
    const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> L2NormCentralityViaRowPairs<float>(
    const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> L2NormCentralityViaRowPairs<double>(
    const RowMajorMatrix<double>&);

}  // namespace tarnella
