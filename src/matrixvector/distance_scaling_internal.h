// What the distance sources share to give squared distances, Gram products and p-norm distances of
// data whose squares leave T's range: squared distances kept at a power-of-two scale until they are
// mapped to their result, products with a power of two free of intermediate overflow, and the check of
// a result against T's range. Distances are not invariant to a scaling of single items, so the pairs
// that leave the range take one power of two for the whole matrix (power_of_two_scaling_internal.h
// says why that keeps every result that fits).
#ifndef TARNELLA_MATRIXVECTOR_DISTANCE_SCALING_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_DISTANCE_SCALING_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <limits>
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
