#include "matrixvector/centrality_via_gram_matrix_marginals.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "matrixvector/centrality_internal.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Divides by the total of the values when it is positive; zeros otherwise (also for a NaN total).
template <typename T>
Vector<T> DividedByPositiveTotal(Vector<T> values) {
  const T total = values.sum();
  if (total > T(0)) {
    const T reciprocal = T(1) / total;
    values *= reciprocal;
  } else {
    values.setZero();
  }
  return values;
}

// The shares of the Gram marginals: the smoothed form's are zeros where the total is not positive;
// the plain form's, as ColumnMeanGramHelper's, stay unscaled there.
template <typename T>
Vector<T> SharesOfGramMarginals(Vector<T> values, double sigma) {
  if (sigma != 0.0) return DividedByPositiveTotal<T>(std::move(values));
  const T total = values.sum();
  if (total > T(0)) {
    const T reciprocal = T(1) / total;
    values *= reciprocal;
  }
  return values;
}

// The entropies of the rows, worked in A (the matrix's own T), and their total over the rows that are
// not empty, in double.
template <typename A, typename T>
Vector<A> RowEntropies(const RowMajorMatrix<T>& matrix, double& total) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  // The shift keeps ln away from 0; the emptiness threshold and the fallback follow the row count.
  const A epsilon = A(1e-30);
  const A threshold = static_cast<A>(rows) * epsilon;
  const A fallback = static_cast<A>(std::log(static_cast<double>(rows)));

  Vector<A> entropies(rows);
  Eigen::Array<A, 1, Eigen::Dynamic> p(cols);
  total = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    p = matrix.row(i).array().template cast<A>() + epsilon;
    const A sum = p.sum();
    if (sum <= threshold) {
      entropies(i) = fallback;  // an empty row: kept out of the total
      continue;
    }
    const A reciprocal = A(1) / sum;
    p *= reciprocal;
    // A share too small for A (a tiny entry beside a huge one) underflows to 0; its term is 0 ln 0,
    // which is 0 in the limit, where the product would give NaN. Such a row drops those terms; every
    // other row keeps its sum exactly as it was. Negative and NaN shares still give NaN.
    A entropy;
    if ((p == A(0)).any()) {
      entropy = -(p == A(0)).select(A(0), p * p.log()).sum();
    } else {
      entropy = -(p * p.log()).sum();
    }
    entropies(i) = entropy;
    total += static_cast<double>(entropy);
  }
  return entropies;
}

// Row statistics in double over their total, which must be positive (zeros otherwise).
centrality_internal::UnscaledCentrality DoubleValuesOverPositiveTotal(Eigen::VectorXd values) {
  const double total = values.sum();
  return {std::move(values), total > 0.0 ? 1.0 / total : 0.0};
}

// w[k] = exp(-k / sigma) for the code or column distances 0 .. count-1; the kernel is read from it.
std::vector<double> DecayWeights(Eigen::Index count, double sigma) {
  std::vector<double> weights(static_cast<size_t>(count));
  for (Eigen::Index k = 0; k < count; ++k) weights[k] = std::exp(-static_cast<double>(k) / sigma);
  return weights;
}

// t = K K mu for the column means mu (sigma > 0): s = K mu in double, then t = K s, each term of t
// formed in double and stored in T. The kernel entry K[i][j] is w[|i - j|]; each sweep runs the j < i
// and j >= i halves apart, so that both index w in straight lines and vectorise.
template <typename T>
std::vector<T> SmoothedColumnMeans(const RowMajorMatrix<T>& matrix, double sigma) {
  const Eigen::Index cols = matrix.cols();
  const std::vector<double> weights = DecayWeights(cols, sigma);
  const Vector<T> means = ComputeColMeans(matrix).transpose();
  std::vector<double> once(static_cast<size_t>(cols), 0.0);
  for (Eigen::Index i = 0; i < cols; ++i) {
    const double mean = static_cast<double>(means(i));
    for (Eigen::Index j = 0; j < i; ++j) once[j] += weights[i - j] * mean;
    for (Eigen::Index j = i; j < cols; ++j) once[j] += weights[j - i] * mean;
  }
  std::vector<T> twice(static_cast<size_t>(cols), T(0));
  for (Eigen::Index i = 0; i < cols; ++i) {
    const double source = once[i];
    for (Eigen::Index j = 0; j < i; ++j) {
      twice[j] = static_cast<T>(static_cast<double>(twice[j]) + weights[i - j] * source);
    }
    for (Eigen::Index j = i; j < cols; ++j) {
      twice[j] = static_cast<T>(static_cast<double>(twice[j]) + weights[j - i] * source);
    }
  }
  return twice;
}

// SGRAM's values as the kernel forms them, X t in T, and the weights t: the column means (sigma = 0)
// or their smoothing K K mu. The products are the kernels' own expressions, so that they keep their bits.
template <typename T>
Vector<T> SmoothedGramValues(const RowMajorMatrix<T>& matrix, double sigma, Vector<T>& weights) {
  if (sigma == 0.0) {
    weights = ComputeColMeans(matrix).transpose();
    return matrix * weights;
  }
  const std::vector<T> twice = SmoothedColumnMeans(matrix, sigma);
  Vector<T> values = matrix * Eigen::Map<const Vector<T>>(twice.data(), matrix.cols());
  weights = Eigen::Map<const Vector<T>>(twice.data(), matrix.cols());
  return values;
}

// The exponent e by which the matrix is divided (by 2^e) when the SGRAM values it gave left T's range,
// 0 when they did not. Each value multiplies two quantities of the data's scale, so data above about
// the square root of T's largest number overflows (and below that of its smallest normal number loses
// bits), while the centrality, a ratio of such values, does not depend on the scale at all. A power of
// two changes no bit of what is computed from the matrix wherever nothing over- or underflows, so the
// values that stayed in range keep their bits, and the others come out as for the data in range. In
// range means finite, with a finite total, and a largest value of at least m times the smallest safe
// sum of squares: the m products of a value that underflowed then lost less than a unit of its last
// place. A matrix with an entry that is not finite is not rescaled.
template <typename T>
int SmoothedGramRescaling(const RowMajorMatrix<T>& matrix, const Vector<T>& values) {
  const double smallest = std::max<double>(static_cast<double>(matrix.cols()), 1.0) *
                          static_cast<double>(power_of_two_scaling::kSmallestSafeSumOfSquares<T>);
  if (values.allFinite() && std::isfinite(values.sum()) &&
      static_cast<double>(power_of_two_scaling::MaxAbs(values)) >= smallest) {
    return 0;
  }
  return power_of_two_scaling::ExponentToUnit(power_of_two_scaling::MaxAbs(matrix));
}

// The matrix divided by 2^exponent.
template <typename T>
RowMajorMatrix<T> DividedByPowerOfTwo(const RowMajorMatrix<T>& matrix, int exponent) {
  RowMajorMatrix<T> scaled = matrix;
  power_of_two_scaling::MultiplyByPowerOfTwo(scaled, -exponent);
  return scaled;
}

// The entropy of each row for the complement, in double, formed so that its rounding stays relative to
// the entropy itself, and a bound on that rounding. A share p near 1 (an entry far above the rest of its
// row) has a term -p ln p close to 0, which ln of the share as rounded gets wrong by the share's own
// rounding, u relative to 1; beside an entropy far below 1 that is most of the entropy. Its logarithm is
// taken instead as log1p of minus the other shares, summed from the other entries: only the largest
// entry's share can pass 1/2, and the others' sum is then exact to gamma_m relative to itself, which
// log1p keeps (|r / ((1 - r) log1p(-r))| <= 1.45 for r <= 1/2). A share of at most 1/2 is right to
// gamma_(m+1) relative, and its ln (at least ln 2 in magnitude) to 2.5 gamma_(m+2) relative. Every term
// is then within 2.5 gamma_(m+3) of itself and all have one sign, so the sum of m of them is within
// gamma_(4m+12) of the entropy. A share that underflowed, whose term is dropped, is off by at most the
// smallest normal times |ln| of the smallest subnormal. The shift, the emptiness threshold and the
// fallback are those of the kernel, in double; a negative or NaN entry gives NaN.
template <typename T>
Eigen::VectorXd AccurateRowEntropies(const RowMajorMatrix<T>& matrix, Eigen::VectorXd& bounds,
                                     double& total) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  const double epsilon = 1e-30;
  const double threshold = static_cast<double>(rows) * epsilon;
  const double fallback = std::log(static_cast<double>(rows));
  const double m = static_cast<double>(cols);
  const double gamma = centrality_internal::Gamma<double>(4.0 * m + 12.0);
  const double underflow =
      m * std::numeric_limits<double>::min() * (1.0 - std::log(std::numeric_limits<double>::denorm_min()));
  Eigen::VectorXd entropies(rows);
  bounds.resize(rows);
  Eigen::ArrayXd p(cols);
  total = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    p = matrix.row(i).template cast<double>().transpose().array() + epsilon;
    if (p.sum() <= threshold) {
      entropies(i) = fallback;  // an empty row: kept out of the total
      bounds(i) = 0.0;
      continue;
    }
    if (!(p >= 0.0).all()) {
      entropies(i) = std::numeric_limits<double>::quiet_NaN();
      bounds(i) = 0.0;
      total += entropies(i);
      continue;
    }
    Eigen::Index top = 0;
    const double largest = p.maxCoeff(&top);
    const double others = p.head(top).sum() + p.tail(cols - top - 1).sum();
    const double sum = largest + others;
    const double reciprocal = 1.0 / sum;
    double entropy = 0.0;
    for (Eigen::Index j = 0; j < cols; ++j) {
      const double share = p(j) * reciprocal;
      if (share == 0.0) continue;  // 0 ln 0, which is 0 in the limit
      const double log_share = j == top && share > 0.5 ? std::log1p(-(others * reciprocal)) : std::log(share);
      entropy -= share * log_share;
    }
    entropies(i) = entropy;
    bounds(i) = gamma * std::abs(entropy) * (1.0 + 1e-10) + underflow;
    total += entropy;
  }
  return entropies;
}

}  // namespace

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowMinCentrality(const RowMajorMatrix<T>& matrix) {
  if (matrix.cols() == 0) return Vector<T>::Zero(matrix.rows());  // a row without entries has no minimum
  return DividedByPositiveTotal<T>(matrix.rowwise().minCoeff());
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowSumCentrality(const RowMajorMatrix<T>& matrix) {
  return DividedByPositiveTotal<T>(matrix.rowwise().sum());
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowEntropyCentrality(const RowMajorMatrix<T>& matrix) {
  double total = 0.0;
  Vector<T> entropies = RowEntropies<T>(matrix, total);
  if (total == 0.0) return Vector<T>::Zero(matrix.rows());
  entropies *= static_cast<T>(1.0 / total);
  return entropies;
}

namespace centrality_internal {

template <typename T>
UnscaledCentrality UnscaledRowMinCentrality(const RowMajorMatrix<T>& matrix) {
  if (matrix.cols() == 0) return {Eigen::VectorXd::Zero(matrix.rows()), 0.0};
  return DoubleValuesOverPositiveTotal(Eigen::VectorXd(matrix.rowwise().minCoeff().template cast<double>()));
}

template <typename T>
UnscaledCentrality UnscaledRowSumCentrality(const RowMajorMatrix<T>& matrix) {
  return DoubleValuesOverPositiveTotal(Eigen::VectorXd(matrix.template cast<double>().rowwise().sum()));
}

template <typename T>
UnscaledCentrality UnscaledRowEntropyCentrality(const RowMajorMatrix<T>& matrix, Eigen::VectorXd& bounds) {
  double total = 0.0;
  Eigen::VectorXd entropies = AccurateRowEntropies(matrix, bounds, total);
  return {std::move(entropies), total == 0.0 ? 0.0 : 1.0 / total};
}

template UnscaledCentrality UnscaledRowMinCentrality<float>(const RowMajorMatrix<float>&);
template UnscaledCentrality UnscaledRowMinCentrality<double>(const RowMajorMatrix<double>&);
template UnscaledCentrality UnscaledRowSumCentrality<float>(const RowMajorMatrix<float>&);
template UnscaledCentrality UnscaledRowSumCentrality<double>(const RowMajorMatrix<double>&);
template UnscaledCentrality UnscaledRowEntropyCentrality<float>(const RowMajorMatrix<float>&,
                                                                Eigen::VectorXd&);
template UnscaledCentrality UnscaledRowEntropyCentrality<double>(const RowMajorMatrix<double>&,
                                                                 Eigen::VectorXd&);

template <typename T>
Eigen::VectorXd RowSumErrorBounds(const RowMajorMatrix<T>& matrix, bool in_double) {
  // A sum of m terms in any order is off by at most gamma_(m-1) times the sum of their magnitudes; the
  // magnitudes are summed here in double, off by gamma_(m-1) of double in turn, which gamma_(2m+2) of
  // the sum's own precision covers. The kernel's sum in T is also off by at most its distance from the
  // sum in double plus the latter's bound: the error it actually made, where its worst case, which
  // grows with m, is far above it. Each sum takes the smaller.
  const double cols = static_cast<double>(matrix.cols());
  const Eigen::VectorXd magnitudes = matrix.template cast<double>().cwiseAbs().rowwise().sum();
  if (in_double) return Gamma<double>(2.0 * cols + 2.0) * magnitudes;
  const double gamma = Gamma<T>(2.0 * cols + 2.0);
  const double gamma_double = Gamma<double>(2.0 * cols + 2.0);
  Eigen::VectorXd bounds(matrix.rows());
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    const double kernel = static_cast<double>(matrix.row(i).sum());  // the bits of rowwise().sum()
    const double wide = matrix.row(i).template cast<double>().sum();
    bounds(i) = std::min(gamma * magnitudes(i),
                         (std::abs(kernel - wide) + gamma_double * magnitudes(i)) * (1.0 + 1e-12));
  }
  return bounds;
}

template <typename T>
Eigen::VectorXd SmoothedGramComplementErrorBounds(const RowMajorMatrix<T>& matrix, double sigma,
                                                  const Eigen::Matrix<T, Eigen::Dynamic, 1>& result,
                                                  Eigen::Index largest) {
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  const double n = static_cast<double>(rows);
  const double m = static_cast<double>(cols);
  const double u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2.0;

  // The weights t and the values X t as the kernel forms them in T, and t again in double from means
  // in double. Each weight is off from the exact one by at most the two weights' distance plus the
  // error of the double one: the mean of n entries in double is within gamma_d(n + 1) of the mean
  // magnitude of its column, and K and K again, m terms each with weights right to a few units, carry
  // that and add gamma_d(2m + 8) of K K applied to the same magnitudes (K is non-negative). The worst
  // case of the kernel's own roundings, gamma_T(n + 2) of the magnitudes unsmoothed and gamma_T(m + n +
  // 4) of K K of them smoothed, is a bound too; each weight takes the smaller. In float the distance is
  // the error actually made, far below its worst case where many roundings add up (m of them in each
  // smoothed weight).
  Vector<T> weights;
  const Vector<T> kernel_values = SmoothedGramValues(matrix, sigma, weights);
  const Eigen::VectorXd column_sums = matrix.template cast<double>().colwise().sum().transpose();
  const Eigen::VectorXd magnitudes =
      matrix.template cast<double>().cwiseAbs().colwise().sum().transpose() / std::max(n, 1.0);
  const Eigen::VectorXd means = column_sums / std::max(n, 1.0);
  Eigen::VectorXd reference(cols);
  Eigen::VectorXd worst(cols);
  Eigen::VectorXd own_error(cols);
  if (sigma == 0.0) {
    reference = means;
    worst = Gamma<T>(n + 2.0) * magnitudes;
    own_error = Gamma<double>(n + 2.0) * magnitudes;
  } else {
    const std::vector<double> decay = DecayWeights(cols, sigma);
    // K applied twice, its halves apart as in SmoothedColumnMeans, so that both index w in straight lines.
    const auto smooth_twice = [&decay, cols](const Eigen::VectorXd& source) {
      Eigen::VectorXd once = Eigen::VectorXd::Zero(cols);
      Eigen::VectorXd twice = Eigen::VectorXd::Zero(cols);
      for (const auto& [from, to] : {std::pair<const Eigen::VectorXd*, Eigen::VectorXd*>{&source, &once},
                                     std::pair<const Eigen::VectorXd*, Eigen::VectorXd*>{&once, &twice}}) {
        for (Eigen::Index i = 0; i < cols; ++i) {
          const double value = (*from)(i);
          for (Eigen::Index j = 0; j < i; ++j) (*to)(j) += decay[i - j] * value;
          for (Eigen::Index j = i; j < cols; ++j) (*to)(j) += decay[j - i] * value;
        }
      }
      return twice;
    };
    const Eigen::VectorXd smoothed = smooth_twice(magnitudes);
    reference = smooth_twice(means);
    worst = Gamma<T>(m + n + 4.0) * smoothed;
    own_error = Gamma<double>(2.0 * m + n + 8.0) * smoothed * (1.0 + 1e-10);
  }
  const Eigen::VectorXd t = weights.template cast<double>();
  Eigen::VectorXd slack(cols);
  for (Eigen::Index j = 0; j < cols; ++j) {
    slack(j) = std::min(worst(j), (std::abs(t(j) - reference(j)) + own_error(j)) * (1.0 + 1e-12));
  }

  // v = X t in T: each value is off from X t in double by the distance of the two, plus gamma_d(m + 1)
  // of sum_j |x_ij t_j|, its double's rounding; or by gamma_T(m + 1) of that sum, its worst case. The
  // error of t is the same for every row, so the difference v_k - v_i takes it only through x_k - x_i.
  // One pass over the rows takes, in double, each value, its magnitudes and its distance from the
  // largest row weighted by the slack.
  const Eigen::VectorXd t_magnitude = t.cwiseAbs();
  const T* const top_row = matrix.row(largest).data();
  Eigen::VectorXd own(rows);
  Eigen::VectorXd shared(rows);
  const double gamma_m = Gamma<T>(m + 1.0);
  const double gamma_m_double = Gamma<double>(m + 1.0);
  double total = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    const T* const row = matrix.row(i).data();
    double value = 0.0;
    double magnitude = 0.0;
    double apart = 0.0;
    for (Eigen::Index j = 0; j < cols; ++j) {
      const double x = static_cast<double>(row[j]);
      value += x * t(j);
      magnitude += std::abs(x) * t_magnitude(j);
      apart += std::abs(static_cast<double>(top_row[j]) - x) * slack(j);
    }
    own(i) = std::min(gamma_m * magnitude,
                      (std::abs(static_cast<double>(kernel_values(i)) - value) + gamma_m_double * magnitude) *
                          (1.0 + 1e-12));
    shared(i) = apart;
    total += value;
  }
  // The scaling by the reciprocal of the total: the kernel's reciprocal in T is within gamma_(n+2) of
  // this one; a total that is not positive leaves the unsmoothed values unscaled.
  const double scale = total > 0.0 ? 1.0 / total : 1.0;
  const double widen = (1.0 + Gamma<T>(n + 4.0)) * (1.0 + 1e-10);
  const double top = std::abs(static_cast<double>(result(largest)));

  Eigen::VectorXd bounds(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const double error = shared(i) + own(i) + own(largest);
    // Each scaled value is rounded once more, and so is the difference.
    const double rounding = error > 0.0 ? u * (top + std::abs(static_cast<double>(result(i)))) * 2.0 : 0.0;
    bounds(i) = error * scale * widen + rounding;
  }
  return bounds;
}

namespace {

// Ceilings on the exact sums of the magnitudes of the rows, from sums taken in T (a row is read again
// while it is still in the nearest cache), and the largest magnitude of the matrix. A sum of m
// non-negative terms in any order is at least (1 - gamma_(m-1)) of the exact one, so the exact sum is at
// most 1 + 2 gamma_(m-1) times it while that gamma is below 1/2; infinite beyond, or where the sum
// overflowed. The lift by a few units of double covers its own rounding.
template <typename T>
void RowMagnitudeCeilings(const RowMajorMatrix<T>& matrix, Eigen::Index row, Eigen::VectorXd& ceilings,
                          double* largest) {
  const double g = Gamma<T>(static_cast<double>(matrix.cols()) + 1.0);
  const double lift = g < 0.5 ? (1.0 + 2.0 * g) * (1.0 + 4.0 * std::numeric_limits<double>::epsilon())
                              : std::numeric_limits<double>::infinity();
  const auto magnitudes = matrix.row(row).cwiseAbs();
  ceilings(row) = static_cast<double>(magnitudes.sum()) * lift;
  if (largest != nullptr && matrix.cols() != 0) {
    *largest = std::max(*largest, static_cast<double>(magnitudes.maxCoeff()));
  }
}

// A floor under a total the exact bounds form in double, from the sum S of the kernel's values in T
// (each within gamma_T(m) of its magnitudes' sum, the ceilings of which total `magnitude`): the exact
// total is within gamma_T(m) magnitude of S, the double one within gamma_d(nm + 2n) magnitude of the
// exact, and S taken in double is off by gamma_d(n) of twice the magnitude. The ceiling on the
// reciprocal of that total is infinite where the floor is not positive.
template <typename T>
double ReciprocalCeiling(double kernel_sum, double magnitude, double n, double m) {
  const double slack = (Gamma<T>(m + 1.0) + Gamma<double>(n * m + 4.0 * n + 8.0)) * magnitude * (1.0 + 1e-6);
  const double floor = (kernel_sum - slack) * (1.0 - 1e-12);
  return floor > 0.0 ? (1.0 / floor) * (1.0 + 1e-12) : std::numeric_limits<double>::infinity();
}

}  // namespace

template <typename T>
Vector<T> RowSumCentralityWithCeilings(const RowMajorMatrix<T>& matrix, TieCeilings& ceilings) {
  const Eigen::Index rows = matrix.rows();
  const double n = static_cast<double>(rows);
  const double m = static_cast<double>(matrix.cols());
  Vector<T> sums(rows);
  Eigen::VectorXd magnitudes(rows);
  double kernel_sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    sums(i) = matrix.row(i).sum();  // the bits of rowwise().sum(), which reduces each row alone
    kernel_sum += static_cast<double>(sums(i));
    RowMagnitudeCeilings(matrix, i, magnitudes, nullptr);
  }
  // The exact bounds take gamma_T(2m + 2) of the magnitudes summed in double, at most 1 + gamma_d(m) of
  // the exact sums.
  ceilings.bounds = magnitudes * (Gamma<T>(2.0 * m + 2.0) * (1.0 + Gamma<double>(m + 2.0)));
  ceilings.scale = ReciprocalCeiling<T>(kernel_sum, magnitudes.sum(), n, m);
  return DividedByPositiveTotal<T>(std::move(sums));
}

template <typename T>
Vector<T> SmoothedGramCentralityWithCeilings(const RowMajorMatrix<T>& given, double sigma,
                                             TieCeilings& ceilings, RowMajorMatrix<T>& in_range) {
  if (!(sigma >= 0.0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, sigma = %g must be > 0.", sigma));
  }
  // The weights and the values as the kernel forms them, in range as it brings them, which are scaled
  // below as it scales them.
  in_range.resize(0, 0);
  Vector<T> weights;
  Vector<T> values = SmoothedGramValues(given, sigma, weights);
  if (const int exponent = SmoothedGramRescaling(given, values); exponent != 0) {
    in_range = DividedByPowerOfTwo(given, exponent);
    values = SmoothedGramValues(in_range, sigma, weights);
  }
  const RowMajorMatrix<T>& matrix = in_range.size() != 0 ? in_range : given;
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  const double n = static_cast<double>(rows);
  const double m = static_cast<double>(cols);

  Eigen::VectorXd magnitudes(rows);
  double largest = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) RowMagnitudeCeilings(matrix, i, magnitudes, &largest);
  // Every column's mean magnitude is at most the largest magnitude M, so the exact bounds' slack of a
  // column is at most gamma_T(n + 2) M unsmoothed, and gamma_T(m + n + 4) M R^2 smoothed, R the largest
  // row sum of the decay kernel, 1 + 2 sum_(k >= 1) exp(-k / sigma). A row's distance from the largest
  // row, weighted by the slack, is then at most the slack's ceiling times the magnitudes of the two
  // rows, and its sum against |t| at most max |t| times its magnitudes; gamma_d(8m + 2n + 16) covers
  // the sums in double, of the magnitudes, the kernel's rows and R.
  double slack = 0.0;
  if (sigma == 0.0) {
    slack = Gamma<T>(n + 2.0) * largest;
  } else {
    const std::vector<double> decay = DecayWeights(cols, sigma);
    double reach = 1.0;
    for (Eigen::Index k = 1; k < cols; ++k) reach += 2.0 * decay[k];
    slack = Gamma<T>(m + n + 4.0) * largest * reach * reach;
  }
  const double weight = weights.size() != 0 ? static_cast<double>(weights.cwiseAbs().maxCoeff()) : 0.0;
  const double double_sums = (1.0 + Gamma<double>(8.0 * m + 2.0 * n + 16.0)) * (1.0 + 1e-9);
  ceilings.bounds = magnitudes * ((slack + Gamma<T>(m + 1.0) * weight) * double_sums);
  // The exact bounds' total, taken over the values in double, against the kernel's values, which are
  // within gamma_T(m) of max |t| times each row's magnitudes; their widening is that of the kernel's
  // reciprocal of the total.
  double kernel_sum = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) kernel_sum += static_cast<double>(values(i));
  ceilings.scale = ReciprocalCeiling<T>(kernel_sum, magnitudes.sum() * weight, n, m) *
                   (1.0 + Gamma<T>(n + 4.0)) * (1.0 + 1e-9);

  return SharesOfGramMarginals<T>(std::move(values), sigma);
}

template Eigen::VectorXd RowSumErrorBounds<float>(const RowMajorMatrix<float>&, bool);
template Eigen::VectorXd RowSumErrorBounds<double>(const RowMajorMatrix<double>&, bool);
template Eigen::VectorXd SmoothedGramComplementErrorBounds<float>(
    const RowMajorMatrix<float>&, double, const Eigen::Matrix<float, Eigen::Dynamic, 1>&, Eigen::Index);
template Eigen::VectorXd SmoothedGramComplementErrorBounds<double>(
    const RowMajorMatrix<double>&, double, const Eigen::Matrix<double, Eigen::Dynamic, 1>&, Eigen::Index);

template Vector<float> RowSumCentralityWithCeilings<float>(const RowMajorMatrix<float>&, TieCeilings&);
template Vector<double> RowSumCentralityWithCeilings<double>(const RowMajorMatrix<double>&, TieCeilings&);
template Vector<float> SmoothedGramCentralityWithCeilings<float>(const RowMajorMatrix<float>&, double,
                                                                 TieCeilings&, RowMajorMatrix<float>&);
template Vector<double> SmoothedGramCentralityWithCeilings<double>(const RowMajorMatrix<double>&, double,
                                                                   TieCeilings&, RowMajorMatrix<double>&);

}  // namespace centrality_internal

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ColumnMeanGramHelper(const RowMajorMatrix<T>& matrix) {
  const Vector<T> means = ComputeColMeans(matrix).transpose();
  return SharesOfGramMarginals<T>(matrix * means, 0.0);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> DenseMatrixRowCentralityGrammianMarginalsVImplementation(
    const RowMajorMatrix<T>& matrix, double sigma) {
  // NaN is refused too: its weights are all NaN and would come back as zeros that look like a result.
  if (!(sigma >= 0.0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, sigma = %g must be > 0.", sigma));
  }
  Vector<T> weights;
  Vector<T> values = SmoothedGramValues(matrix, sigma, weights);
  if (const int exponent = SmoothedGramRescaling(matrix, values); exponent != 0) {
    values = SmoothedGramValues(DividedByPowerOfTwo(matrix, exponent), sigma, weights);
  }
  return SharesOfGramMarginals<T>(std::move(values), sigma);
}

OneHotCodeBlocks ComputeOneHotCodeBlocks(const RowMajorMatrix<int>& codes) {
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  // A negative code has no slot in its column's block: it would count into the block before it, or
  // in front of the tables.
  const int* entries = codes.data();
  for (Eigen::Index k = 0; k < rows * cols; ++k) {
    if (entries[k] < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Category codes must be non-negative, found %d at position (row,col) = (%ld,%ld).",
                         entries[k], static_cast<long>(k / cols), static_cast<long>(k % cols)));
    }
  }

  const Eigen::Matrix<int, 1, Eigen::Dynamic> maxima = ComputeColMaxima(codes);
  // Summed in 64 bits: a code near INT_MAX, or many wide columns, must not wrap into a small width.
  std::vector<int64_t> counts(static_cast<size_t>(cols));
  int64_t width = 0;
  for (Eigen::Index j = 0; j < cols; ++j) {
    counts[j] = rows == 0 ? 0 : static_cast<int64_t>(maxima(j)) + 1;
    width += counts[j];
  }
  if (width > INT_MAX) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "One-hot expansion width %lld of the integer matrix is too large.", static_cast<long long>(width)));
  }
  OneHotCodeBlocks blocks;
  blocks.counts.resize(static_cast<size_t>(cols));
  blocks.offsets.resize(static_cast<size_t>(cols));
  int offset = 0;
  for (Eigen::Index j = 0; j < cols; ++j) {
    blocks.counts[j] = static_cast<int>(counts[j]);
    blocks.offsets[j] = offset;
    offset += blocks.counts[j];
    blocks.largest_count = std::max(blocks.largest_count, blocks.counts[j]);
  }
  blocks.width = static_cast<int>(width);
  return blocks;
}

template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> OneHotMatrixRowCentralitySmoothedGrammianMarginals(
    const RowMajorMatrix<int>& codes, double sigma) {
  if (!(sigma >= 0.0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, sigma = %g must be > 0.", sigma));
  }
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  if (rows == 0 || cols == 0) return Vector<R>::Zero(rows);  // no codes, no blocks
  const OneHotCodeBlocks blocks = ComputeOneHotCodeBlocks(codes);
  const std::vector<int>& offsets = blocks.offsets;

  std::vector<int> code_counts(static_cast<size_t>(blocks.width), 0);
  for (Eigen::Index r = 0; r < rows; ++r) {
    for (Eigen::Index j = 0; j < cols; ++j) ++code_counts[offsets[j] + codes(r, j)];
  }

  std::vector<double> marginals(static_cast<size_t>(rows));
  if (sigma == 0.0) {
    for (Eigen::Index r = 0; r < rows; ++r) {
      double marginal = 0.0;
      for (Eigen::Index j = 0; j < cols; ++j)
        marginal += static_cast<double>(code_counts[offsets[j] + codes(r, j)]);
      marginals[r] = marginal;
    }
  } else {
    const std::vector<double> weights = DecayWeights(blocks.largest_count, sigma);
    // The kernel is block-diagonal: only codes of one column smooth into each other.
    std::vector<double> smoothed(static_cast<size_t>(blocks.width), 0.0);
    for (Eigen::Index j = 0; j < cols; ++j) {
      const int count = blocks.counts[j];
      const int offset = offsets[j];
      for (int a = 0; a < count; ++a) {
        const double weight_of_a = static_cast<double>(code_counts[offset + a]);
        for (int b = 0; b < count; ++b) smoothed[offset + b] += weights[std::abs(b - a)] * weight_of_a;
      }
    }
    for (Eigen::Index r = 0; r < rows; ++r) {
      double marginal = 0.0;
      for (Eigen::Index j = 0; j < cols; ++j) {
        const int code = codes(r, j);
        const int offset = offsets[j];
        for (int b = 0; b < blocks.counts[j]; ++b)
          marginal += weights[std::abs(code - b)] * smoothed[offset + b];
      }
      marginals[r] = marginal;
    }
  }

  double total = 0.0;
  for (const double marginal : marginals) total += marginal;
  Vector<R> result = Vector<R>::Zero(rows);
  if (total > 0.0) {
    const double reciprocal = 1.0 / total;
    for (Eigen::Index r = 0; r < rows; ++r) result(r) = static_cast<R>(marginals[r] * reciprocal);
  }
  return result;
}

template Eigen::Matrix<float, Eigen::Dynamic, 1> RowMinCentrality<float>(const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> RowMinCentrality<double>(const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> RowSumCentrality<float>(const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> RowSumCentrality<double>(const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> RowEntropyCentrality<float>(const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> RowEntropyCentrality<double>(const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> ColumnMeanGramHelper<float>(const RowMajorMatrix<float>&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> ColumnMeanGramHelper<double>(const RowMajorMatrix<double>&);
template Eigen::Matrix<float, Eigen::Dynamic, 1>
DenseMatrixRowCentralityGrammianMarginalsVImplementation<float>(const RowMajorMatrix<float>&, double);
template Eigen::Matrix<double, Eigen::Dynamic, 1>
DenseMatrixRowCentralityGrammianMarginalsVImplementation<double>(const RowMajorMatrix<double>&, double);
template Eigen::Matrix<float, Eigen::Dynamic, 1> OneHotMatrixRowCentralitySmoothedGrammianMarginals<float>(
    const RowMajorMatrix<int>&, double);
template Eigen::Matrix<double, Eigen::Dynamic, 1> OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(
    const RowMajorMatrix<int>&, double);

}  // namespace tarnella
