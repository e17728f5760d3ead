// The pairwise loops and copies: p-norm distances between rows, and submatrix selection by sets.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "matrixvector/distance_scaling_internal.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// The p-norm of the difference vector whose coordinate k is delta(k) (row i minus row j, in T), for
// the general p: each power in T, the sum in T from the first term on, the outer power in double.
// `in_range` tells whether the sum of powers stayed within what T holds without loss.
template <typename T, typename Delta>
double GeneralPNorm(const Delta& delta, Eigen::Index d, double p, bool& in_range) {
  const T pt = static_cast<T>(p);
  T s = 0;
  for (Eigen::Index k = 0; k < d; ++k) s += std::pow(std::fabs(delta(k)), pt);
  in_range = s >= power_of_two_scaling::kSmallestSafeSumOfSquares<T> && s <= std::numeric_limits<T>::max();
  return std::pow(static_cast<double>(s), 1.0 / p);
}

// The p-norm of a difference vector, and in `in_range` whether nothing in it left T's range: a
// difference or a sum that overflowed, or a sum of squares or powers that lost bits to underflow.
template <typename T, typename Delta>
double PNormOf(const Delta& delta, Eigen::Index d, double p, bool& in_range) {
  in_range = true;
  if (p == 0) {
    double count = 0;
    for (Eigen::Index k = 0; k < d; ++k) {
      if (delta(k) != T(0)) count += 1;  // NaN counts as a difference
    }
    return count;
  }
  if (p == 1) {
    T s = 0;
    for (Eigen::Index k = 0; k < d; ++k) s += std::fabs(delta(k));
    in_range = s <= std::numeric_limits<T>::max();
    return s;
  }
  if (p == 2) {
    T s = 0;
    for (Eigen::Index k = 0; k < d; ++k) {
      const T difference = delta(k);
      s += difference * difference;
    }
    in_range = power_of_two_scaling::SumOfSquaresInRange(s);
    return std::sqrt(s);
  }
  if (std::isinf(p)) {
    if (d == 0) return 0;  // no coordinates: no difference, for either sign of p
    // std::max and std::min keep the running value against a NaN, so a NaN difference past the first
    // would vanish; like the finite p, a NaN coordinate anywhere makes the distance NaN (the first one
    // met, as a NaN in the first coordinate always gave).
    T v;
    if (p > 0) {
      v = std::fabs(delta(0));
      for (Eigen::Index k = 1; k < d; ++k) {
        const T x = std::fabs(delta(k));
        if (std::isnan(x)) return std::isnan(v) ? v : x;
        v = std::max(v, x);
      }
    } else {
      // The smallest signed difference, row i minus row j: the minimum is kept signed.
      v = delta(0);
      for (Eigen::Index k = 1; k < d; ++k) {
        const T x = delta(k);
        if (std::isnan(x)) return std::isnan(v) ? v : x;
        v = std::min(v, x);
      }
    }
    in_range = std::fabs(v) <= std::numeric_limits<T>::max();
    return v;
  }
  return GeneralPNorm<T>(delta, d, p, in_range);
}

template <typename T>
double PNormOfDifference(const T* a, const T* b, Eigen::Index d, double p) {
  bool in_range = true;
  return PNormOf<T>([a, b](Eigen::Index k) { return a[k] - b[k]; }, d, p, in_range);
}

// Whether a p-norm's differences, sums or powers can leave T's range for data whose largest
// magnitude is `largest`: its largest difference, 2 * largest, raised to p (the largest or, for p < 0,
// the smallest term), d such terms summed, against T's largest value and kSmallestSafeSumOfSquares.
// The count (p = 0) never can; data that is not finite keeps its usual distances.
template <typename T>
bool PNormMayLeaveRange(T largest, Eigen::Index d, double p) {
  if (p == 0 || std::isnan(p) || largest == T(0) || !(largest <= std::numeric_limits<T>::max())) return false;
  const double reach = 2.0 * static_cast<double>(largest);
  const double top = static_cast<double>(std::numeric_limits<T>::max());
  if (p == 1) return reach * static_cast<double>(d) > top;
  if (std::isinf(p)) return reach > top;
  const double term = p * std::log2(reach);
  return term + std::log2(static_cast<double>(d)) > std::log2(top) ||
         term < std::log2(static_cast<double>(power_of_two_scaling::kSmallestSafeSumOfSquares<T>));
}

// The p-norm distance of rows a and b times r, in double, for data at any scale: the usual road's
// value where it stayed in range; otherwise the differences (halved where they overflow T) are
// brought to a largest magnitude in [0.5, 1) by a power of two into `scaled`, the same reduction
// runs on them, and the power of two comes back on the product with r. The value depends on the pair
// alone, whatever else the matrix holds.
template <typename T>
double PNormDistanceAtAnyScale(const T* a, const T* b, Eigen::Index d, double p, double r,
                               std::vector<T>& scaled) {
  namespace scaling = power_of_two_scaling;
  bool in_range = true;
  const double v = PNormOf<T>([a, b](Eigen::Index k) { return a[k] - b[k]; }, d, p, in_range);
  if (in_range) return v * r;
  int halved = 0;
  for (Eigen::Index k = 0; k < d; ++k) {
    if (!(std::fabs(a[k]) <= std::numeric_limits<T>::max() &&
          std::fabs(b[k]) <= std::numeric_limits<T>::max()))
      return v * r;
    scaled[k] = a[k] - b[k];
    if (!(std::fabs(scaled[k]) <= std::numeric_limits<T>::max())) halved = 1;
  }
  if (halved) {
    for (Eigen::Index k = 0; k < d; ++k) scaled[k] = std::ldexp(a[k], -1) - std::ldexp(b[k], -1);
  }
  T largest = 0;
  for (Eigen::Index k = 0; k < d; ++k) largest = std::max(largest, std::fabs(scaled[k]));
  if (largest == T(0)) return v * r;
  const int e = scaling::ExponentToUnit(largest);
  for (Eigen::Index k = 0; k < d; ++k) scaled[k] = std::ldexp(scaled[k], -e);
  const double v_scaled = PNormOf<T>([&scaled](Eigen::Index k) { return scaled[k]; }, d, p, in_range);
  return distance_scaling::TimesPowerOfTwo(v_scaled, r, e + halved);
}

// Whether the d coordinates at x are all finite.
template <typename T>
bool AllCoordinatesFinite(const T* x, Eigen::Index d) {
  return Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, 1>>(x, d).allFinite();
}

// The lower triangle of D, each entry the p-norm distance of its pair at any scale, for data whose
// p-norms may leave T's range. Returns how the result fits T: it overflows where an entry of finite
// rows comes out infinite, and underflows where an entry whose true value is not 0 came out below the
// smallest normal T and no entry reached it.
template <typename T>
distance_scaling::Fit FillLowerTriangleAtAnyScale(const RowMajorMatrix<T>& X, double p, double r,
                                                  RowMajorMatrix<T>& D) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  std::vector<T> scaled(static_cast<std::size_t>(d));
  bool tiny = false;
  for (Eigen::Index i = 1; i < n; ++i) {
    const T* xi = X.data() + i * d;
    for (Eigen::Index j = 0; j < i; ++j) {
      const T* xj = X.data() + j * d;
      const double value = PNormDistanceAtAnyScale(xi, xj, d, p, r, scaled);
      const T stored = static_cast<T>(value);
      D(i, j) = stored;
      if (std::isinf(stored) && AllCoordinatesFinite(xi, d) && AllCoordinatesFinite(xj, d)) {
        return distance_scaling::Fit::kOverflows;
      }
      if (value != 0 && std::fabs(stored) < std::numeric_limits<T>::min()) tiny = true;
    }
  }
  if (!tiny) return distance_scaling::Fit::kFits;
  for (Eigen::Index k = 0; k < D.size(); ++k) {
    if (std::fabs(D.data()[k]) >= std::numeric_limits<T>::min()) return distance_scaling::Fit::kFits;
  }
  return distance_scaling::Fit::kUnderflows;
}

// ---- p = 1 and p = 2 over lanes of pairs ----
//
// The pair loop's sum is a chain of dependent additions, one coordinate after another, which no vector
// unit can shorten. Many pairs can run side by side, though: the distances of row i to rows j, j + 1,
// ... each take one lane, and each lane sums its coordinates k = 0, 1, ... in T with exactly the pair
// loop's operations (row i minus row j, the absolute value or the square, the addition), so every
// lane gives the pair loop's bits. The rows' coordinates come side by side from the columns of X^T.

// The sums of row i (xi) against the kLanes rows whose coordinate k is at xt[k * n] .. xt[k * n +
// kLanes - 1], into sums. Inlined into each version below, where the compiler vectorises it over the
// lanes with that version's registers.
template <typename T, bool kSquares, int kLanes>
__attribute__((always_inline)) inline void SumLanesOfPairs(const T* xi, const T* xt, Eigen::Index n,
                                                           Eigen::Index d, T* sums) {
  T s[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = T(0);
  for (Eigen::Index k = 0; k < d; ++k) {
    const T a = xi[k];
    const T* b = xt + k * n;
    // Unrolled whole, so that the lanes' sums stay in registers from one coordinate to the next.
#if defined(__clang__)
#pragma clang loop unroll(full)
#elif defined(__GNUC__)
#pragma GCC unroll 64
#endif
    for (int l = 0; l < kLanes; ++l) {
      const T delta = a - b[l];
      s[l] += kSquares ? delta * delta : std::fabs(delta);
    }
  }
  for (int l = 0; l < kLanes; ++l) sums[l] = s[l];
}

// Row i's sums against rows 0 .. i - 1, kLanes at a time; the rows left over are summed one by one.
template <typename T, bool kSquares, int kLanes>
__attribute__((always_inline)) inline void SumRowAgainstEarlierRows(const RowMajorMatrix<T>& X,
                                                                    const RowMajorMatrix<T>& XT,
                                                                    Eigen::Index i, T* sums) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  const T* xi = X.data() + i * d;
  Eigen::Index j = 0;
  for (; j + kLanes <= i; j += kLanes)
    SumLanesOfPairs<T, kSquares, kLanes>(xi, XT.data() + j, n, d, sums + j);
  for (; j < i; ++j) SumLanesOfPairs<T, kSquares, 1>(xi, XT.data() + j, n, d, sums + j);
}

// Four registers of lanes in each version (independent chains that hide the additions' latency).
template <typename T, bool kSquares>
void SumRowAgainstEarlierRowsBaseline(const RowMajorMatrix<T>& X, const RowMajorMatrix<T>& XT, Eigen::Index i,
                                      T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 64 / sizeof(T)>(X, XT, i, sums);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNELLA_HAVE_WIDE_VERSIONS 1
template <typename T, bool kSquares>
__attribute__((target("avx2"))) void SumRowAgainstEarlierRowsAvx2(const RowMajorMatrix<T>& X,
                                                                  const RowMajorMatrix<T>& XT, Eigen::Index i,
                                                                  T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 128 / sizeof(T)>(X, XT, i, sums);
}

#ifndef TARNELLA_NO_AVX512
template <typename T, bool kSquares>
__attribute__((target("avx512f"))) void SumRowAgainstEarlierRowsAvx512(const RowMajorMatrix<T>& X,
                                                                       const RowMajorMatrix<T>& XT,
                                                                       Eigen::Index i, T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 256 / sizeof(T)>(X, XT, i, sums);
}
#endif
#endif

// The lower triangle of D for p = 1 (kSquares false) or p = 2 (true), each entry v * r with v the sum
// or its square root in T, as the pair loop gives it.
template <typename T, bool kSquares>
void FillLowerTriangleOfLanes(const RowMajorMatrix<T>& X, double r, RowMajorMatrix<T>& D) {
  using RowSums = void (*)(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&, Eigen::Index, T*);
  RowSums row_sums = SumRowAgainstEarlierRowsBaseline<T, kSquares>;
#ifdef TARNELLA_HAVE_WIDE_VERSIONS
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      row_sums = SumRowAgainstEarlierRowsAvx512<T, kSquares>;
      break;
#endif
    case vector_dispatch::Level::kAvx2:
      row_sums = SumRowAgainstEarlierRowsAvx2<T, kSquares>;
      break;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  const RowMajorMatrix<T> XT = X.transpose();
  const Eigen::Index n = X.rows();
  std::vector<T> sums(static_cast<std::size_t>(n));
  for (Eigen::Index i = 1; i < n; ++i) {
    row_sums(X, XT, i, sums.data());
    for (Eigen::Index j = 0; j < i; ++j) {
      const T v = kSquares ? std::sqrt(sums[j]) : sums[j];
      D(i, j) = static_cast<T>(static_cast<double>(v) * r);
    }
  }
}

// The ground-set size of a matrix dimension for the set parser.
int GroundSetSize(Eigen::Index n) {
  return static_cast<int>(std::min<Eigen::Index>(n, std::numeric_limits<int>::max()));
}

// The set's elements in ascending order.
std::vector<int> SortedMembers(const Set& set) {
  std::vector<int> elements = SetToVector(set);
  std::sort(elements.begin(), elements.end());
  return elements;
}

template <typename T>
RowMajorMatrix<T> CopyRowsAndCols(const RowMajorMatrix<T>& M, const std::vector<int>& rows,
                                  const std::vector<int>& cols) {
  RowMajorMatrix<T> result(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols.size()));
  for (std::size_t a = 0; a < rows.size(); ++a) {
    for (std::size_t b = 0; b < cols.size(); ++b) result(a, b) = M(rows[a], cols[b]);
  }
  return result;
}

}  // namespace

template <typename T>
RowMajorMatrix<T> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<T>& X, double kernel_width, double pvalue) {
  // Written so that NaN fails too: it would turn every distance into NaN.
  if (!(kernel_width > 0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("must have positive kernel width but got %g.", kernel_width));
  }
  const double r = 1.0 / kernel_width;
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  RowMajorMatrix<T> D = RowMajorMatrix<T>::Zero(n, n);
  if (n >= 2 && PNormMayLeaveRange(power_of_two_scaling::MaxAbs(X), d, pvalue)) {
    distance_scaling::ThrowUnlessFits<T>(FillLowerTriangleAtAnyScale(X, pvalue, r, D), __FILE_NAME__,
                                         __func__, __LINE__, "p-norm distances", X.rows(), X.cols());
    return D;
  }
  // Rows without coordinates keep the pair loop, which never reads their storage.
  if (pvalue == 1 && n >= 2 && d > 0) {
    FillLowerTriangleOfLanes<T, false>(X, r, D);
    return D;
  }
  if (pvalue == 2 && n >= 2 && d > 0) {
    FillLowerTriangleOfLanes<T, true>(X, r, D);
    return D;
  }
  for (Eigen::Index i = 1; i < n; ++i) {
    const T* xi = X.data() + i * d;
    for (Eigen::Index j = 0; j < i; ++j) {
      D(i, j) = static_cast<T>(PNormOfDifference(xi, X.data() + j * d, d, pvalue) * r);
    }
  }
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<T>& M, const std::string& set_spec,
                                                   std::mt19937* rng) {
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Matrix must be square but instead it is (rows,cols) = (%ld,%ld).",
                       static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  std::unique_ptr<Set> set;
  try {
    set = CreateSetFromStringOrLoadFromJSONFile(set_spec, GroundSetSize(M.rows()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create set '%s' with ground set equal to square matrix dimension of %ld.",
        set_spec.c_str(), static_cast<long>(M.rows()))));
  }
  const std::vector<int> idx = SortedMembers(*set);
  return CopyRowsAndCols(M, idx, idx);
}

template <typename T>
RowMajorMatrix<T> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<T>& M, const std::string& rset_spec,
                                                   const std::string& cset_spec, std::mt19937* rng) {
  std::unique_ptr<Set> row_set;
  try {
    row_set = CreateSetFromStringOrLoadFromJSONFile(rset_spec, GroundSetSize(M.rows()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create row set '%s' with ground set equal to rows of matrix of dimension %ldx%ld.",
        rset_spec.c_str(), static_cast<long>(M.rows()), static_cast<long>(M.cols()))));
  }
  std::unique_ptr<Set> col_set;
  try {
    col_set = CreateSetFromStringOrLoadFromJSONFile(cset_spec, GroundSetSize(M.cols()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create col set '%s' with ground set equal to cols of matrix of dimension %ldx%ld.",
        cset_spec.c_str(), static_cast<long>(M.rows()), static_cast<long>(M.cols()))));
  }
  return CopyRowsAndCols(M, SortedMembers(*row_set), SortedMembers(*col_set));
}

template RowMajorMatrix<float> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<float>&, double, double);
template RowMajorMatrix<double> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<double>&, double, double);
template RowMajorMatrix<float> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<float>&,
                                                                const std::string&, std::mt19937*);
template RowMajorMatrix<double> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<double>&,
                                                                 const std::string&, std::mt19937*);
template RowMajorMatrix<float> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<float>&,
                                                                const std::string&, const std::string&,
                                                                std::mt19937*);
template RowMajorMatrix<double> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<double>&,
                                                                 const std::string&, const std::string&,
                                                                 std::mt19937*);

}  // namespace tarnella::matrixinplacetransformations
