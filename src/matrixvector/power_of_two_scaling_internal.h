// Scaling by powers of two for the transformations that square a matrix's entries (norms, Gram
// products, variances, covariances, distances). Multiplying by 2^k is exact wherever the result stays
// normal, and every sum, product, quotient and square root of values so scaled comes out so scaled,
// bit for bit. A vector brought to a largest magnitude in [0.5, 1) before it is squared, with its result
// scaled back, therefore gives the unscaled computation's bits wherever that one neither overflowed nor
// lost bits to underflow, and the true result where it would have. The transformations run their usual
// code first and take the scaled road only for the vectors, or the matrix, that failed the range checks
// below, so that every result that fits keeps its bits.
#ifndef TARNELLA_MATRIXVECTOR_POWER_OF_TWO_SCALING_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_POWER_OF_TWO_SCALING_INTERNAL_H

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "utils/error_messages.h"

namespace tarnella::power_of_two_scaling {

// "float" or "double", for the messages.
template <typename T>
constexpr const char* TypeName() {
  return std::is_same_v<T, float> ? "float" : "double";
}

// The exponent e for which max_abs * 2^-e lies in [0.5, 1); 0 for a zero, infinite or NaN max_abs,
// which no power of two brings into range.
template <typename T>
int ExponentToUnit(T max_abs) {
  if (!(max_abs > T(0)) || !(max_abs <= std::numeric_limits<T>::max())) return 0;
  int e = 0;
  std::frexp(max_abs, &e);
  return e;
}

// The largest magnitude among the entries of a matrix, row, column or block (0 when it has none),
// NaN entries passed over (NaN only when all are NaN).
template <typename Derived>
typename Derived::Scalar MaxAbs(const Eigen::DenseBase<Derived>& x) {
  return x.size() == 0 ? typename Derived::Scalar(0)
                       : x.derived().cwiseAbs().template maxCoeff<Eigen::PropagateNumbers>();
}

// Multiplies every entry of a matrix, row, column or block by 2^k: exact wherever the result is normal.
// std::ldexp, not a product with 2^k, since 2^k need not be a normal number of T (a float's largest
// magnitude can be 2^-149 or 2^127).
template <typename Derived>
void MultiplyByPowerOfTwo(Eigen::DenseBase<Derived>& x, int k) {
  using T = typename Derived::Scalar;
  if (k == 0) return;
  x = x.unaryExpr([k](T v) { return std::ldexp(v, k); });
}

template <typename Derived>
void MultiplyByPowerOfTwo(Eigen::DenseBase<Derived>&& x, int k) {
  MultiplyByPowerOfTwo(x, k);
}

// X with item i, its row i (or its column i when items_are_rows is false), multiplied by
// 2^-exponents[i]: the items of a computation that does not depend on an item's scale, each brought
// into range on its own.
template <typename T>
RowMajorMatrix<T> WithItemsDividedByPowersOfTwo(const RowMajorMatrix<T>& X, bool items_are_rows,
                                                const std::vector<int>& exponents) {
  RowMajorMatrix<T> scaled = X;
  for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(exponents.size()); ++i) {
    const int k = -exponents[static_cast<size_t>(i)];
    if (items_are_rows) {
      MultiplyByPowerOfTwo(scaled.row(i), k);
    } else {
      MultiplyByPowerOfTwo(scaled.col(i), k);
    }
  }
  return scaled;
}

// The smallest sum of squares that lost no bit that matters to underflow: each square that underflowed
// is off by at most half the smallest subnormal, so a sum of at least min / epsilon has all of them
// below half an epsilon of it until there are 2^23 (float) or 2^52 (double) of them.
template <typename T>
constexpr T kSmallestSafeSumOfSquares = std::numeric_limits<T>::min() / std::numeric_limits<T>::epsilon();

// Whether a sum of squares came out right: finite (the terms are non-negative, so no partial sum
// overflowed) and not below kSmallestSafeSumOfSquares. A zero sum of a vector of zeros is right too,
// which only the vector can tell; NaN fails.
template <typename T>
bool SumOfSquaresInRange(T s) {
  return s <= std::numeric_limits<T>::max() && s >= kSmallestSafeSumOfSquares<T>;
}

// The same check on a 2-norm, the square root of such a sum.
template <typename T>
bool NormInRange(T norm) {
  static const T smallest = std::sqrt(kSmallestSafeSumOfSquares<T>);
  return norm <= std::numeric_limits<T>::max() && norm >= smallest;
}

// Whether entries of magnitude up to max_abs can be squared and `terms` such squares (or products of
// two such entries) summed with neither overflow nor a loss to underflow, so that the unscaled
// computation is right as it stands. An all-zero max_abs needs no scaling either.
template <typename T>
bool SquaresFit(T max_abs, Eigen::Index terms) {
  if (max_abs == T(0)) return true;
  const double t = static_cast<double>(terms > 0 ? terms : 1);
  const double m = static_cast<double>(max_abs);
  return m * m * t <= static_cast<double>(std::numeric_limits<T>::max()) &&
         m * m >= static_cast<double>(kSmallestSafeSumOfSquares<T>);
}

// The error of a result that the data's scale puts outside T: `what` names the result (for example
// "Euclidean distances"), rows and cols are the data's. std::overflow_error or std::underflow_error,
// which the transformation drivers wrap with the transformation's keyword.
template <typename T>
[[noreturn]] void ThrowOutOfRangeAtScale(const char* file, const char* function, int line, bool overflow,
                                         const char* what, Eigen::Index rows, Eigen::Index cols) {
  const std::string message = MakeSourceMessage(
      file, function, static_cast<uint64_t>(line), "%s of %ldx%ld matrix %s %s at this scale.", what,
      static_cast<long>(rows), static_cast<long>(cols), overflow ? "overflow" : "underflow", TypeName<T>());
  if (overflow) throw std::overflow_error(message);
  throw std::underflow_error(message);
}

}  // namespace tarnella::power_of_two_scaling

#endif  // TARNELLA_MATRIXVECTOR_POWER_OF_TWO_SCALING_INTERNAL_H
