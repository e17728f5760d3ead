#include "matrixvector/matrix_scalar_normalizers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using power_of_two_scaling::ExponentToUnit;
using power_of_two_scaling::MaxAbs;
using power_of_two_scaling::MultiplyByPowerOfTwo;
using power_of_two_scaling::NormInRange;
using power_of_two_scaling::SumOfSquaresInRange;
using power_of_two_scaling::ThrowOutOfRangeAtScale;

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The p check of the global and column p-norms, written so that a NaN p fails it too.
void CheckPValue(const char* function, double p) {
  if (!(p >= 0)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__, "pvalue must be non-negative."));
  }
}

// A division is a multiplication by the reciprocal, except where the normaliser is so small (subnormal)
// that its reciprocal overflows: multiplying by inf would give inf and NaN where the quotient is finite,
// so those divide. Every other normaliser keeps the reciprocal's bits.
template <typename T>
bool ReciprocalOverflows(T v) {
  return std::isfinite(v) && v != T(0) && !std::isfinite(T(1) / v);
}

// ---- Normalisers at any scale of the data ----
//
// Every normaliser is first computed as it always was. Those whose computation left T's range (a sum,
// a product or a sum of squares that overflowed, lost bits to underflow, or a mean that did) are
// computed again from a copy of their row, column or matrix: brought to a largest magnitude in
// [0.5, 1) by a power of two, which changes no bit, and in a fixed order, so that the value does not
// depend on where the vector stands. The result is held as value * 2^exponent with |value| in
// [0.5, 1), which no scale of the data puts out of reach. A division by it scales the vector the same
// way, multiplies by the reciprocal of the value and scales back: where the usual road was right
// after all, that gives its bits.

template <typename T>
struct ScaledNormalizer {
  Eigen::Index index;  // the row or column; 0 for the whole matrix
  T value;             // in [0.5, 1] in magnitude
  long exponent;       // the normaliser is value * 2^exponent
  int shift;           // the vector's own power of two: its largest magnitude is below 2^shift
};

// The normalisers of the rows, the columns or the whole matrix: `values` as the usual road gives them,
// except that those in `scaled` have 0 there (so that the usual road's loops skip them).
template <typename T>
struct Normalizers {
  Vector<T> values;
  std::vector<ScaledNormalizer<T>> scaled;
};

// ldexp takes an int; exponents beyond this put any value of T out of range either way.
int ClampedExponent(long e) { return static_cast<int>(std::clamp(e, -100000L, 100000L)); }

// The p for which a p-norm grows with the data's scale (0 counts, +inf takes the largest magnitude,
// negative and NaN p are not normalisers): those that can leave T's range.
bool PNormScalesWithData(double p) { return p > 0 && std::isfinite(p); }

// Whether a p-norm (p as above) left T's range on the usual road. p = 1 sums magnitudes, which can
// only overflow; p = 2 is told by its norm; any other p by its sum of powers, accumulated in Acc, and
// by the norm, which can overflow T where that sum did not.
template <typename T, typename Acc>
bool PNormOutOfRange(double p, T norm, Acc powers) {
  if (p == 1) return !(norm <= std::numeric_limits<T>::max());
  if (p == 2) return !NormInRange(norm);
  return !SumOfSquaresInRange(powers) || !(norm <= std::numeric_limits<T>::max());
}

// A mean lost bits when its sum overflowed, or when the division of a non-zero sum left it below the
// normal range (a sum itself never underflows: sums of subnormal numbers are exact).
template <typename T>
bool MeanOutOfRange(T sum, T mean) {
  return !std::isfinite(sum) || (sum != T(0) && !(std::fabs(mean) >= std::numeric_limits<T>::min()));
}

template <typename T>
bool ProductOutOfRange(T product) {
  const T magnitude = std::fabs(product);
  return !(magnitude >= std::numeric_limits<T>::min() && magnitude <= std::numeric_limits<T>::max());
}

template <typename T>
T VarianceOf(const Vector<T>& y) {
  const RowMajorMatrix<T> column = y;
  return ComputeColMeansAndVariances(column).second(0);
}

// The p-norm (p > 0, finite) of a vector whose largest magnitude m lies in [0.5, 1): no sum can overflow,
// and what underflows is negligible beside the largest term. Any p but 1 and 2 sums the powers of
// |y| / m, so that the largest term is 1 whatever p is.
template <typename T>
double PNormNearOne(const Vector<T>& y, double p) {
  if (p == 1) return y.cwiseAbs().sum();
  if (p == 2) return std::sqrt(y.squaredNorm());
  const double m = MaxAbs(y);
  double s = 0.0;
  for (Eigen::Index k = 0; k < y.size(); ++k) s += std::pow(std::fabs(static_cast<double>(y(k))) / m, p);
  return m * std::pow(s, 1.0 / p);
}

// The normaliser of one vector (a copy of a row, a column, the diagonal or all entries) on the scaled
// road, or nothing when an entry is not finite: the usual road's value stands then. A vector of zeros,
// or a product with a zero factor, gives the value 0.
template <typename T>
std::optional<ScaledNormalizer<T>> ScaledNormalizerOf(Vector<T> y, MatrixScalarNormalizationForm form,
                                                      double p) {
  if (!y.allFinite()) return std::nullopt;
  const T max_abs = MaxAbs(y);
  if (max_abs == T(0) || (form == NORMALIZE_BY_PRODUCT && (y.array() == T(0)).any())) {
    return ScaledNormalizer<T>{0, T(0), 0, 0};
  }
  const int shift = ExponentToUnit(max_abs);
  double s = 1.0;
  long exponent = shift;
  if (form == NORMALIZE_BY_PRODUCT) {
    // The entries' mantissas, multiplied into a running mantissa brought back to [0.5, 1) at every step,
    // and their exponents summed apart.
    T m = T(1);
    exponent = 0;
    for (Eigen::Index k = 0; k < y.size(); ++k) {
      int e = 0;
      m *= std::frexp(y(k), &e);
      exponent += e;
      m = std::frexp(m, &e);
      exponent += e;
    }
    s = m;
  } else {
    MultiplyByPowerOfTwo(y, -shift);
    switch (form) {
      case NORMALIZE_BY_MEAN:
        s = y.sum() / static_cast<T>(y.size());
        break;
      case NORMALIZE_BY_PNORM:
        s = PNormNearOne(y, p);
        break;
      case NORMALIZE_BY_VARIANCE:
        s = VarianceOf(y);
        exponent = 2L * shift;
        break;
      case NORMALIZE_BY_STANDARD_DEVIATION:
        s = std::sqrt(VarianceOf(y));
        break;
      default:  // the sum, and the trace as the sum of the diagonal
        s = y.sum();
        break;
    }
  }
  // Only a p-norm of p < 1 can come out beyond double; it then stays infinite.
  if (s == 0 || !std::isfinite(s)) return ScaledNormalizer<T>{0, static_cast<T>(s), 0, shift};
  int e = 0;
  const T value = static_cast<T>(std::frexp(s, &e));
  return ScaledNormalizer<T>{0, value, exponent + e, shift};
}

// Takes the scaled road for every normaliser k that out_of_range(k) picks; vector(k) is its vector.
// A normaliser that turns out to be 0 keeps the usual road's zero (and its sign) where it gave one; a
// vector of zeros (whose 2-norm is out of range by its looks) is told apart without a copy.
template <typename T, typename OutOfRange, typename VectorAt>
void RescueOutOfRange(Normalizers<T>& n, MatrixScalarNormalizationForm form, double p,
                      const OutOfRange& out_of_range, const VectorAt& vector) {
  for (Eigen::Index k = 0; k < n.values.size(); ++k) {
    if (!out_of_range(k)) continue;
    const auto v = vector(k);
    if (n.values(k) == T(0) && MaxAbs(v) == T(0)) continue;
    const std::optional<ScaledNormalizer<T>> scaled = ScaledNormalizerOf<T>(Vector<T>(v), form, p);
    if (!scaled) continue;
    if (scaled->value == T(0)) {
      if (n.values(k) != T(0)) n.values(k) = T(0);
      continue;
    }
    n.values(k) = T(0);
    n.scaled.push_back(*scaled);
    n.scaled.back().index = k;
  }
}

// "row sum normalizers" and the like, for the out-of-range errors; scope is "row", "column" or "global".
std::string NormalizersName(const char* scope, MatrixScalarNormalizationForm form) {
  return std::string(scope) + " " + MatrixScalarNormalizationFormName(form) + " normalizers";
}

// The same name at the start of a message.
std::string Capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// The normalisers as values of T: the scaled ones rounded into T, or refused (on behalf of `function`)
// where they lie beyond it. A subnormal value is the true one rounded, and is kept. A normaliser to be
// subtracted that lies below T's range is kept rounded too, to a subnormal value or to 0: x - v then
// fits in T for every x, and rounds as x less the true value does (the product of many small entries,
// far below T, leaves them as they are); only one past the largest T leaves no result in T.
template <typename T>
Vector<T> ToValues(const Normalizers<T>& n, const char* function, const std::string& what,
                   const RowMajorMatrix<T>& M, bool subtract) {
  Vector<T> values = n.values;
  for (const ScaledNormalizer<T>& s : n.scaled) {
    const T v = std::ldexp(s.value, ClampedExponent(s.exponent));
    if (!std::isfinite(v) || (v == T(0) && !subtract)) {
      ThrowOutOfRangeAtScale<T>(__FILE_NAME__, function, __LINE__, v != T(0), what.c_str(), M.rows(),
                                M.cols());
    }
    values(s.index) = v;
  }
  return values;
}

// The largest quotient of x by a scaled normaliser, computed as DivideByScaled does (the rounding is
// monotonic, so every other quotient is at most this one): whether the quotients all fit in T.
template <typename Derived>
bool QuotientsFit(const Eigen::DenseBase<Derived>& x, const ScaledNormalizer<typename Derived::Scalar>& n) {
  using T = typename Derived::Scalar;
  const T largest = std::ldexp(MaxAbs(x), -n.shift) * std::fabs(T(1) / n.value);
  return std::ldexp(largest, ClampedExponent(n.shift - n.exponent)) <= std::numeric_limits<T>::max();
}

// x / (value * 2^exponent): x brought near 1 by its own power of two (exact but for entries far below
// its largest), times the reciprocal of the value, then scaled back, which rounds only a quotient that
// lands below the normal range.
template <typename Block, typename T>
void DivideByScaled(Block&& x, const ScaledNormalizer<T>& n) {
  MultiplyByPowerOfTwo(x, -n.shift);
  x *= T(1) / n.value;
  MultiplyByPowerOfTwo(x, ClampedExponent(n.shift - n.exponent));
}

// Readies normalisers for their application to M, before any entry changes: a subtraction needs their
// values in T (refused on behalf of `compute` where one lies past the largest T; one below T's range
// rounds), a division by a scaled one quotients that fit in T (refused on behalf of `apply` otherwise).
// vector(k) is normaliser k's vector.
template <typename T, typename VectorAt>
void ReadyToApply(Normalizers<T>& n, bool subtract, MatrixScalarNormalizationForm form,
                  const RowMajorMatrix<T>& M, const char* scope, const char* compute, const char* apply,
                  const VectorAt& vector) {
  if (subtract) {
    n.values = ToValues(n, compute, Capitalized(NormalizersName(scope, form)), M, true);
    n.scaled.clear();
  }
  for (const ScaledNormalizer<T>& s : n.scaled) {
    if (QuotientsFit(vector(s.index), s)) continue;
    const std::string what = "Quotients by " + NormalizersName(scope, form);
    ThrowOutOfRangeAtScale<T>(__FILE_NAME__, apply, __LINE__, true, what.c_str(), M.rows(), M.cols());
  }
}

// ---- p-norms: the bodies of ComputeRowPNorms, ComputeColPNorms and ComputeGlobalPNorm ----

template <typename T>
Normalizers<T> RowPNorms(const RowMajorMatrix<T>& M, double p) {
  const Eigen::Index rows = M.rows();
  Vector<T> norms(rows);
  std::vector<double> powers;  // the sums of powers of the general p
  if (M.cols() == 0 && (p == 0 || p == 1 || p == 2 || std::isinf(p))) {
    // Rows without entries: 0 for these p (Eigen's reductions refuse an empty row).
    norms.setZero();
  } else if (p == 0) {
    norms = (M.array() != T(0)).rowwise().count().template cast<T>();
  } else if (p == 1) {
    norms = M.cwiseAbs().rowwise().sum();
  } else if (p == 2) {
    norms = M.rowwise().squaredNorm().cwiseSqrt();
  } else if (p > 0 && std::isinf(p)) {
    norms = M.cwiseAbs().rowwise().maxCoeff();
  } else if (std::isinf(p)) {
    norms = M.rowwise().minCoeff();
  } else {
    const double r = 1.0 / p;
    powers.resize(static_cast<size_t>(rows));
    for (Eigen::Index i = 0; i < rows; ++i) {
      double s = 0.0;
      for (Eigen::Index j = 0; j < M.cols(); ++j) s += std::pow(std::fabs(static_cast<double>(M(i, j))), p);
      powers[i] = s;
      norms(i) = static_cast<T>(std::pow(s, r));
    }
  }
  Normalizers<T> n{std::move(norms), {}};
  if (PNormScalesWithData(p) && M.cols() > 0) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p,
        [&](Eigen::Index i) { return PNormOutOfRange(p, n.values(i), powers.empty() ? 0.0 : powers[i]); },
        [&M](Eigen::Index i) { return M.row(i).transpose(); });
  }
  return n;
}

template <typename T>
Normalizers<T> ColPNorms(const RowMajorMatrix<T>& M, double p) {
  CheckPValue("ComputeColPNorms", p);
  const Eigen::Index cols = M.cols();
  if (M.rows() == 0) return {Vector<T>::Zero(cols), {}};
  Normalizers<T> n;
  Vector<T> acc;  // the sums of powers of the general p
  if (p == 0) {
    n.values = (M.array() != T(0)).colwise().count().template cast<T>().transpose();
  } else if (p == 1) {
    n.values = M.cwiseAbs().colwise().sum().transpose();
  } else if (p == 2) {
    n.values = M.colwise().squaredNorm().cwiseSqrt().transpose();
  } else if (std::isinf(p)) {
    n.values = M.cwiseAbs().colwise().maxCoeff().transpose();
  } else {
    // Each column's sum is kept in T between the additions, each addition done in double.
    acc = Vector<T>::Zero(cols);
    for (Eigen::Index i = 0; i < M.rows(); ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        acc(j) = static_cast<T>(static_cast<double>(acc(j)) +
                                std::pow(std::fabs(static_cast<double>(M(i, j))), p));
      }
    }
    const double r = 1.0 / p;
    n.values.resize(cols);
    for (Eigen::Index j = 0; j < cols; ++j)
      n.values(j) = static_cast<T>(std::pow(static_cast<double>(acc(j)), r));
  }
  if (PNormScalesWithData(p)) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p,
        [&](Eigen::Index j) { return PNormOutOfRange(p, n.values(j), acc.size() == 0 ? T(0) : acc(j)); },
        [&M](Eigen::Index j) { return M.col(j); });
  }
  return n;
}

template <typename T>
Normalizers<T> GlobalPNorm(const RowMajorMatrix<T>& M, double p) {
  CheckPValue("ComputeGlobalPNorm", p);
  Normalizers<T> n{Vector<T>(1), {}};
  double powers = 0.0;  // the sum of powers of the general p
  if (p == 0) {
    n.values(0) = static_cast<T>((M.array() != T(0)).count());
  } else if (p == 1) {
    n.values(0) = M.cwiseAbs().sum();
  } else if (p == 2) {
    n.values(0) = std::sqrt(M.squaredNorm());
  } else if (std::isinf(p)) {
    n.values(0) = M.size() == 0 ? T(0) : M.cwiseAbs().maxCoeff();
  } else {
    const T* data = M.data();
    for (Eigen::Index k = 0; k < M.size(); ++k)
      powers += std::pow(std::fabs(static_cast<double>(data[k])), p);
    n.values(0) = static_cast<T>(std::pow(powers, 1.0 / p));
  }
  if (PNormScalesWithData(p) && M.size() > 0) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p, [&](Eigen::Index) { return PNormOutOfRange(p, n.values(0), powers); },
        [&M](Eigen::Index) { return Eigen::Map<const Vector<T>>(M.data(), M.size()); });
  }
  return n;
}

// ---- Normalisers: the bodies of ComputeGlobalNormalizer, ComputeRowNormalizers and ComputeColNormalizers,
// whose names their errors carry ----

// `moments`, where given, receives the sums in double of the entries and of their squares when the form
// is the mean, from the same sweep that sums them.
template <typename T>
Normalizers<T> GlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                                double pvalue, std::array<double, 2>* moments = nullptr) {
  constexpr const char* kFunction = "ComputeGlobalNormalizer";
  Normalizers<T> n{Vector<T>(1), {}};
  if (form == NO_NORMALIZATION) {
    n.values(0) = subtract ? T(0) : T(1);
    return n;
  }
  const bool empty = M.size() == 0;
  const auto entries = [&M](Eigen::Index) { return Eigen::Map<const Vector<T>>(M.data(), M.size()); };
  switch (form) {
    // The minimum, maximum and mean of no entries are taken as 0 without reading: dividing by them is
    // then refused below, and subtracting them changes nothing.
    case NORMALIZE_BY_MINIMUM:
      n.values(0) = empty ? T(0) : M.minCoeff();
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values(0) = empty ? T(0) : M.maxCoeff();
      break;
    case NORMALIZE_BY_SUM:
      n.values(0) = M.sum();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return !std::isfinite(n.values(0)); }, entries);
      break;
    case NORMALIZE_BY_MEAN: {
      if (empty) {
        n.values(0) = T(0);
        break;
      }
      const T sum = moments ? UsualSumAndMoments(M.data(), M.size(), (*moments)[0], (*moments)[1]) : M.sum();
      n.values(0) = sum / static_cast<T>(M.size());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return MeanOutOfRange(sum, n.values(0)); }, entries);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values(0) = T(1);
      if (empty) return n;
      n.values(0) = M.prod();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return ProductOutOfRange(n.values(0)); }, entries);
      break;
    case NORMALIZE_BY_TRACE:
      n.values(0) = M.diagonal().sum();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return !std::isfinite(n.values(0)); },
          [&M](Eigen::Index) { return M.diagonal(); });
      break;
    case NORMALIZE_BY_PNORM:
      n = GlobalPNorm(M, pvalue);
      break;
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  if (!subtract && n.scaled.empty() && n.values(0) == T(0)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__,
                          "Unable to normalize matrix by %s coefficient = %g which is too small.",
                          MatrixScalarNormalizationFormName(form), static_cast<double>(n.values(0))));
  }
  return n;
}

template <typename T>
Normalizers<T> RowNormalizers(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                              double pvalue) {
  constexpr const char* kFunction = "ComputeRowNormalizers";
  const Eigen::Index rows = M.rows();
  const bool no_columns = M.cols() == 0;
  const auto row = [&M](Eigen::Index i) { return M.row(i).transpose(); };
  Normalizers<T> n;
  switch (form) {
    case NO_NORMALIZATION:
      n.values = Vector<T>::Constant(rows, subtract ? T(0) : T(1));
      break;
    // The minimum and maximum of a row without entries are taken as 0 without reading.
    case NORMALIZE_BY_MINIMUM:
      n.values = no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().minCoeff());
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values = no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().maxCoeff());
      break;
    case NORMALIZE_BY_SUM:
      n.values = no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().sum());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return !std::isfinite(n.values(i)); }, row);
      break;
    case NORMALIZE_BY_MEAN: {
      // Without columns: 0 / 0, NaN, for every row.
      const Vector<T> sums = no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().sum());
      n.values = sums / static_cast<T>(M.cols());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return MeanOutOfRange(sums(i), n.values(i)); }, row);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values = no_columns ? Vector<T>::Ones(rows) : Vector<T>(M.rowwise().prod());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return ProductOutOfRange(n.values(i)); }, row);
      break;
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unable to compute trace on row-vectors."));
    case NORMALIZE_BY_PNORM:
      n = RowPNorms(M, pvalue);
      break;
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  return n;
}

// `centres`, where given, receives the columns' centres when the form is the mean, from the same sweep
// that sums them.
template <typename T>
Normalizers<T> ColNormalizers(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                              double pvalue, Centres<T>* centres = nullptr) {
  constexpr const char* kFunction = "ComputeColNormalizers";
  const auto col = [&M](Eigen::Index j) { return M.col(j); };
  Normalizers<T> n;
  switch (form) {
    case NO_NORMALIZATION:
      n.values = Vector<T>::Constant(M.cols(), subtract ? T(0) : T(1));
      break;
    case NORMALIZE_BY_MINIMUM:
      n.values = ComputeColMinima(M).transpose();
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values = ComputeColMaxima(M).transpose();
      break;
    case NORMALIZE_BY_SUM:
      n.values = ComputeColSums(M).transpose();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return !std::isfinite(n.values(j)); }, col);
      break;
    case NORMALIZE_BY_MEAN: {
      // The means of ComputeColMeans, with their sums at hand.
      Vector<T> sums;
      if (centres) {
        Eigen::Matrix<T, 1, Eigen::Dynamic> column_sums;
        *centres = ComputeColCentres(M, &column_sums);
        sums = column_sums.transpose();
      } else {
        sums = ComputeColSums(M).transpose();
      }
      n.values = sums;
      if (M.rows() >= 1) n.values.array() /= static_cast<T>(M.rows());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return MeanOutOfRange(sums(j), n.values(j)); }, col);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values = Vector<T>::Ones(M.cols());
      for (Eigen::Index i = 0; i < M.rows(); ++i) n.values.array() *= M.row(i).transpose().array();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return ProductOutOfRange(n.values(j)); }, col);
      break;
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unable to compute trace on col-vectors."));
    case NORMALIZE_BY_PNORM:
      n = ColPNorms(M, pvalue);
      break;
    case NORMALIZE_BY_VARIANCE:
    case NORMALIZE_BY_STANDARD_DEVIATION: {
      const ColMeansAndVariances<T> statistics = ComputeColMeansAndVariancesCheckingRange(M);
      n.values = statistics.variances.transpose();
      if (form == NORMALIZE_BY_STANDARD_DEVIATION) n.values = n.values.cwiseSqrt();
      const std::vector<Eigen::Index>& out = statistics.out_of_range;
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return std::binary_search(out.begin(), out.end(), j); },
          col);
      break;
    }
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  return n;
}

}  // namespace

// ---- Scalar normalisers ----

template <typename T>
T ComputeGlobalPNorm(const RowMajorMatrix<T>& M, double p) {
  return ToValues(GlobalPNorm(M, p), __func__, "Global p-norms", M, false)(0);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms(const RowMajorMatrix<T>& M, double p) {
  return ToValues(ColPNorms(M, p), __func__, "Column p-norms", M, false);
}

template <typename T>
double ComputeGlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                               double pvalue) {
  const Normalizers<T> n = GlobalNormalizer(M, form, subtract, pvalue);
  // A normaliser past the largest T comes back infinite, as its usual computation gave it: the caller
  // that divides by it (the exponential kernel) then takes its matrix at a smaller scale. One that
  // underflows T is refused for a division, since dividing by it would be refused as too small, and
  // rounded for a subtraction.
  for (const ScaledNormalizer<T>& s : n.scaled) {
    const T v = std::ldexp(s.value, ClampedExponent(s.exponent));
    if (std::isinf(v)) return static_cast<double>(v);
  }
  return static_cast<double>(
      ToValues(n, __func__, Capitalized(NormalizersName("global", form)), M, subtract)(0));
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  return ToValues(RowNormalizers(M, form, subtract, pvalue), __func__,
                  Capitalized(NormalizersName("row", form)), M, subtract);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  return ToValues(ColNormalizers(M, form, subtract, pvalue), __func__,
                  Capitalized(NormalizersName("column", form)), M, subtract);
}

// ---- Normalisation in place ----
//
// A subtraction needs the normaliser's value, which must lie in T. A division does not: a row, column
// or matrix whose normaliser took the scaled road is divided by it as it stands, after a check that no
// quotient overflows, made before any entry changes.

template <typename T>
void NormalizeMatrixByGlobalNormalizerInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                              bool subtract, double pvalue) {
  const bool centring = subtract && form == NORMALIZE_BY_MEAN;
  std::array<double, 2> moments{};
  Normalizers<T> normalizers = GlobalNormalizer(M, form, subtract, pvalue, centring ? &moments : nullptr);
  ReadyToApply(normalizers, subtract, form, M, "global", __func__, __func__,
               [&M](Eigen::Index) -> const RowMajorMatrix<T>& { return M; });
  if (!normalizers.scaled.empty()) {
    DivideByScaled(M, normalizers.scaled[0]);
    return;
  }
  const double n = static_cast<double>(normalizers.values(0));
  if (centring && M.size() > 0) {
    // A zero mean subtracts nothing on the usual road, which keeps the sign of every zero entry.
    const Centres<T> centre = ComputeWholeCentre(M, static_cast<T>(n), &moments);
    if (centre.AnyAccurate()) {
      CentreWholeInPlace(M, centre);
      return;
    }
  }
  if (subtract) {
    SubtractFromEntriesInPlace(M.data(), M.size(), static_cast<T>(n));
  } else {
    if (n == 1) return;
    // n holds the normaliser of T exactly, so the quotient is the correctly rounded one of T.
    if (ReciprocalOverflows(static_cast<T>(n))) {
      M /= static_cast<T>(n);
    } else {
      const T factor = static_cast<T>(1.0 / n);
      if constexpr (std::is_same_v<T, float>) {
        if (elementwise_vector_kernels::ScaleFloatsWide(M.data(), M.size(), factor)) return;
      }
      M *= factor;
    }
  }
}

template <typename T>
void NormalizeRowsByRowNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const auto row = [&M](Eigen::Index i) { return M.row(i); };
  if (subtract && form == NORMALIZE_BY_MEAN) {
    // Each row's mean as RowNormalizers and ReadyToApply give it, from the sum of the sweep that
    // centres the row: the usual one, or where that is out of T's range the one taken at unit scale.
    // A zero mean subtracts +0, which keeps the sign of every zero entry as the usual road does.
    const T count = static_cast<T>(M.cols());
    CentreRowsByTheirCentresInPlace<T>(M, [&](Eigen::Index i, T sum) {
      const T mean = sum / count;
      if (!MeanOutOfRange(sum, mean)) return mean + T(0);
      Normalizers<T> n{Vector<T>::Constant(1, mean), {}};
      const auto this_row = [&](Eigen::Index) { return row(i); };
      RescueOutOfRange(
          n, form, pvalue, [](Eigen::Index) { return true; },
          [&](Eigen::Index) { return row(i).transpose(); });
      ReadyToApply(n, true, form, M, "row", "ComputeRowNormalizers", __func__, this_row);
      return n.values(0) + T(0);
    });
    return;
  }
  Normalizers<T> normalizers = RowNormalizers(M, form, subtract, pvalue);
  ReadyToApply(normalizers, subtract, form, M, "row", "ComputeRowNormalizers", __func__, row);
  const Vector<T>& v = normalizers.values;
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    if (v(i) == T(0)) continue;
    if (subtract) {
      M.row(i).array() -= v(i);
    } else if (ReciprocalOverflows(v(i))) {
      M.row(i) /= v(i);
    } else if (v(i) != T(1)) {
      M.row(i) *= T(1) / v(i);
    }
  }
  for (const ScaledNormalizer<T>& s : normalizers.scaled) DivideByScaled(M.row(s.index), s);
}

template <typename T>
void NormalizeColsByColNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const bool centring = subtract && form == NORMALIZE_BY_MEAN;
  Centres<T> centres;
  Normalizers<T> normalizers = ColNormalizers(M, form, subtract, pvalue, centring ? &centres : nullptr);
  ReadyToApply(normalizers, subtract, form, M, "column", "ComputeColNormalizers", __func__,
               [&M](Eigen::Index j) { return M.col(j); });
  const Vector<T>& v = normalizers.values;
  if (centring && centres.AnyAccurate()) {
    // The normalisers as the usual road subtracts them (a mean taken at unit scale included, and +0 for
    // a zero one, which keeps the sign of every zero entry), the right means where those are off.
    centres.usual = (v.array() + T(0)).transpose();
    CentreColsInPlace(M, centres);
    return;
  }
  // Skipped columns get the neutral +0 to subtract or 1 to multiply by, which leave every value's bits
  // as they are (a -0 normaliser would turn -0 entries into +0), so the rows can be walked whole.
  Eigen::Array<T, 1, Eigen::Dynamic> adjust(M.cols());
  // Columns whose reciprocal overflows are left to a division afterwards.
  std::vector<Eigen::Index> divided;
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    bool skip = v(j) == T(0) || (!subtract && v(j) == T(1));
    if (!subtract && !skip && ReciprocalOverflows(v(j))) {
      divided.push_back(j);
      skip = true;
    }
    adjust(j) = skip ? (subtract ? T(0) : T(1)) : (subtract ? v(j) : T(1) / v(j));
  }
  if constexpr (std::is_same_v<T, float>) {
    // A subtraction leaves no column to divide afterwards.
    if (subtract &&
        elementwise_vector_kernels::SubtractRowFromRowsWide(M.data(), M.rows(), M.cols(), adjust.data()))
      return;
  }
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    if (subtract) {
      M.row(i).array() -= adjust;
    } else {
      M.row(i).array() *= adjust;
    }
  }
  for (const Eigen::Index j : divided) M.col(j) /= v(j);
  for (const ScaledNormalizer<T>& s : normalizers.scaled) DivideByScaled(M.col(s.index), s);
}

#define TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(T)                                                          \
  template T ComputeGlobalPNorm<T>(const RowMajorMatrix<T>&, double);                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms<T>(const RowMajorMatrix<T>&, double);       \
  template double ComputeGlobalNormalizer<T>(const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, \
                                             double);                                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template void NormalizeMatrixByGlobalNormalizerInPlace<T>(RowMajorMatrix<T>&,                             \
                                                            MatrixScalarNormalizationForm, bool, double);   \
  template void NormalizeRowsByRowNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);                                      \
  template void NormalizeColsByColNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);

TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(float)
TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(double)

#undef TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS

}  // namespace tarnella::matrixinplacetransformations
