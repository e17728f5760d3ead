// What the distance sources share to give squared distances, Gram products and p-norm distances of
// data whose squares leave T's range: squared distances kept at a power-of-two scale until they are
// mapped to their result, products with a power of two free of intermediate overflow, and the check of
// a result against T's range. Distances are not invariant to a scaling of single items, so the pairs
// that leave the range take one power of two for the whole matrix (power_of_two_scaling_internal.h
// says why that keeps every result that fits).
#ifndef TARNELLA_MATRIXVECTOR_DISTANCE_SCALING_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_DISTANCE_SCALING_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "matrixvector/power_of_two_scaling_internal.h"

namespace tarnella::matrixinplacetransformations::distance_scaling {

// Squared Euclidean distances of data at any scale. `usual` holds the usual road's squared
// distances, right for every pair of two items whose squared norms stayed in range (every pair, when
// `out_of_range` is empty). The pairs of the other items are in `scaled`, the squared distances of
// the data times 2^-e for the e that brings its largest magnitude into [0.5, 1) (its other entries are
// 0): their true values are those times 2^exponent (= 2^2e), which need not fit in T. `extreme`
// tells data whose squares may leave T's range, whose results are checked against that range.
template <typename T>
struct ScaledSquaredDistances {
  RowMajorMatrix<T> usual;
  RowMajorMatrix<T> scaled;
  int exponent = 0;
  std::vector<char> out_of_range;
  bool extreme = false;

  bool Scaled(Eigen::Index i, Eigen::Index j) const {
    return !out_of_range.empty() &&
           (out_of_range[static_cast<std::size_t>(i)] || out_of_range[static_cast<std::size_t>(j)]);
  }

  // All pairs at the scale of `scaled`: those right in `usual` brought to it (rounded once where
  // they fall below the smallest normal T, far below the largest entry).
  RowMajorMatrix<T> AllAtScale() const {
    RowMajorMatrix<T> all = scaled;
    for (Eigen::Index i = 0; i < all.rows(); ++i) {
      for (Eigen::Index j = 0; j < all.cols(); ++j) {
        if (!Scaled(i, j)) all(i, j) = std::ldexp(usual(i, j), -exponent);
      }
    }
    return all;
  }

  // usual(i, j) = map(scaled(i, j)) for every pair that is not right in `usual`.
  template <typename Map>
  void MapScaledPairsIntoUsual(const Map& map) {
    if (out_of_range.empty()) return;
    for (Eigen::Index i = 0; i < usual.rows(); ++i) {
      for (Eigen::Index j = 0; j < usual.cols(); ++j) {
        if (Scaled(i, j)) usual(i, j) = map(scaled(i, j));
      }
    }
  }
};

// ---- Squared distances as differences of large terms ----
//
// A squared distance formed as a_i + a_j - 2 b_ij (the squared norms and the inner product of two items,
// or their Mahalanobis forms) cancels where the items lie far from the origin beside their distance:
// each term carries a rounding error of the order of the product of d roundings with the terms' size,
// and the difference can be far smaller than that. Each such distance is kept where a proven bound on
// its error shows it right to kKeepRelative of itself; the others are taken again from the items less
// a common shift, which changes no distance in exact arithmetic and is exact here, and those still
// not shown right as the sums of squared differences in a wider type, which do not cancel.

inline constexpr double kKeepRelative = 1e-4;
inline constexpr double kKeepBesideLargest = 1e-4;

// Whether a computed squared distance q whose error is at most `bound` is right as it stands: within
// kKeepRelative of its true value, or within `beside` (kKeepBesideLargest times a lower bound on the
// largest true squared distance, where the matrix is taken as a whole; -infinity where each distance
// is taken on its own). The second keeps the usual results of data near the origin, whose errors are a
// few roundings of the largest distance, where the closest pairs are as rounded as a matrix of their
// size holds them; far from the origin the bound exceeds the largest distance itself. A q not above
// its bound could be the distance of two equal items, which the sums of differences give as exactly 0.
inline bool ShownRight(double q, double bound, double beside) {
  return (q > bound && (1 + kKeepRelative) * bound <= kKeepRelative * q) || bound <= beside;
}

// gamma_m = m u / (1 - m u), the relative error bound of a sum of m products in T (u the unit
// roundoff), or infinity where m u is too large for the bound to mean anything.
template <typename T>
double Gamma(Eigen::Index m) {
  const double mu = static_cast<double>(m) * static_cast<double>(std::numeric_limits<T>::epsilon()) / 2;
  return mu < 0.01 ? mu / (1 - mu) : std::numeric_limits<double>::infinity();
}

// The depth of the blocks in which the library's symmetric rank update of an n x n result over d
// coordinates of T takes the product: its own choice for that shape, the last block the rest. Items
// without coordinates have no product (the library's choice would divide by their depth).
template <typename T>
Eigen::Index ProductDepthBlock(Eigen::Index n, Eigen::Index d) {
  if (d <= 0) return 1;
  Eigen::Index kc = d;
  Eigen::Index mc = n;
  Eigen::Index nc = n;
  Eigen::internal::computeProductBlockingSizes<T, T, 1, Eigen::Index>(kc, mc, nc, 1);
  return std::max<Eigen::Index>(1, std::min(kc, d));
}

// The wider type in which the squared norms are summed again to know the rounding error of T's.
template <typename T>
using WiderThan = std::conditional_t<std::is_same_v<T, float>, double, long double>;

// For each coordinate (column of `items`), a shift c for which x - c is exact in T for every x of the
// coordinate: the mean, taken into [max / 2, 2 min] for a coordinate of one sign whose largest
// magnitude is at most four times its smallest (then x / 2 <= c <= 2 x), and 0 for the others, whose
// spread is of the order of their magnitude. The items must be finite.
template <typename T, typename Items>
Eigen::Matrix<T, 1, Eigen::Dynamic> ExactShifts(const Items& items) {
  const Eigen::Index n = items.rows();
  const Eigen::Index d = items.cols();
  Eigen::Matrix<T, 1, Eigen::Dynamic> shifts = Eigen::Matrix<T, 1, Eigen::Dynamic>::Zero(d);
  if (n == 0) return shifts;
  std::vector<double> low(static_cast<std::size_t>(d)), high(static_cast<std::size_t>(d)),
      sum(static_cast<std::size_t>(d), 0.0);
  for (Eigen::Index k = 0; k < d; ++k) {
    low[static_cast<std::size_t>(k)] = static_cast<double>(items(0, k));
    high[static_cast<std::size_t>(k)] = low[static_cast<std::size_t>(k)];
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index k = 0; k < d; ++k) {
      const double x = static_cast<double>(items(i, k));
      const std::size_t kk = static_cast<std::size_t>(k);
      low[kk] = std::min(low[kk], x);
      high[kk] = std::max(high[kk], x);
      sum[kk] += x;
    }
  }
  for (Eigen::Index k = 0; k < d; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    const double sign = low[kk] > 0 ? 1.0 : high[kk] < 0 ? -1.0 : 0.0;
    if (sign == 0) continue;
    const double smallest = sign > 0 ? low[kk] : -high[kk];
    const double largest = sign > 0 ? high[kk] : -low[kk];
    if (largest > 4 * smallest) continue;
    const double mean = sign * static_cast<double>(static_cast<T>(sum[kk] / static_cast<double>(n)));
    // Both ends are values of T (halving and doubling are exact, and 2 smallest is only reached
    // where it lies below the mean, which is finite in T).
    shifts(k) = static_cast<T>(sign * std::clamp(mean, largest / 2, 2 * smallest));
  }
  return shifts;
}

template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X);
template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X);

// x * y * 2^k, rounded once as x * y would be, with y's own power of two folded into k so that no
// intermediate overflows or underflows where the result is normal. Where x * y * 2^k is normal and
// x * y would be too, this is the bits of (x * y) * 2^k.
inline double TimesPowerOfTwo(double x, double y, int k) {
  int y_exponent = 0;
  const double y_mantissa = std::frexp(y, &y_exponent);
  return std::ldexp(x * y_mantissa, k + y_exponent);
}

// How a result lies against T's range.
enum class Fit { kFits, kOverflows, kUnderflows };

// A result overflows when one of its entries came out infinite; it underflows when its true entries
// are not all zero (`true_nonzero`) and yet none reached the smallest normal T, so that the matrix
// would be left with nothing but zeros and subnormal rounding. Entries below the smallest normal T
// beside larger ones are only rounded, as relative to the matrix they always are.
template <typename T>
Fit FitOf(const RowMajorMatrix<T>& result, bool true_nonzero) {
  T largest = 0;
  for (Eigen::Index k = 0; k < result.size(); ++k) {
    const T magnitude = std::fabs(result.data()[k]);
    if (magnitude == std::numeric_limits<T>::infinity()) return Fit::kOverflows;
    if (magnitude > largest) largest = magnitude;
  }
  return true_nonzero && largest < std::numeric_limits<T>::min() ? Fit::kUnderflows : Fit::kFits;
}

// Multiplies the entries by 2^exponent in place: the true result of a matrix so kept. Exponent 0 is
// the usual road, whose result stands as it came out (infinities of infinite data included).
template <typename T>
Fit ScaleByPowerOfTwoInPlace(RowMajorMatrix<T>& M, int exponent) {
  if (exponent == 0) return Fit::kFits;
  const bool nonzero = power_of_two_scaling::MaxAbs(M) > T(0);
  power_of_two_scaling::MultiplyByPowerOfTwo(M, exponent);
  return FitOf(M, nonzero);
}

// The true squared distances into `usual`, and how they fit T.
template <typename T>
Fit UnscaleSquaredDistances(ScaledSquaredDistances<T>& D) {
  if (D.out_of_range.empty()) return Fit::kFits;
  const bool nonzero = D.scaled.maxCoeff() > T(0);
  const int exponent = D.exponent;
  D.MapScaledPairsIntoUsual([exponent](T q) { return std::ldexp(q, exponent); });
  return FitOf(D.usual, nonzero);
}

// Raises the out-of-range error for a result that does not fit; `what` names the result.
template <typename T>
void ThrowUnlessFits(Fit fit, const char* file, const char* function, int line, const char* what,
                     Eigen::Index rows, Eigen::Index cols) {
  if (fit == Fit::kFits) return;
  power_of_two_scaling::ThrowOutOfRangeAtScale<T>(file, function, line, fit == Fit::kOverflows, what, rows,
                                                  cols);
}

}  // namespace tarnella::matrixinplacetransformations::distance_scaling

#endif  // TARNELLA_MATRIXVECTOR_DISTANCE_SCALING_INTERNAL_H
