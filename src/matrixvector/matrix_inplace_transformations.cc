#include "matrixvector/matrix_inplace_transformations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"
#include "utils/other_string_utils.h"

namespace tarnella::matrixinplacetransformations {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The two checks shared by every map with the diagonal switches; `function` names the raiser.
void CheckDiagonalSwitchesNotBoth(const char* function, bool diagonal_only, bool off_diagonal_only) {
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Can't have diagonal_only == off_diagonal_only == True"));
  }
}

template <typename T>
void CheckSquareForDiagonalSwitches(const char* function, bool either_switch, const RowMajorMatrix<T>& M) {
  if (either_switch && M.rows() != M.cols()) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape %ld x %ld.",
        static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
}

// The temperature's magnitude must be at least the smallest normal T; the test is written so that a
// NaN temperature fails it too instead of spreading NaN through the whole matrix.
template <typename T>
void CheckTemperature(const char* function, double temperature) {
  if (!(std::fabs(temperature) >= static_cast<double>(std::numeric_limits<T>::min()))) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Magnitude of temperature parameter = %g too small.",
                                                  temperature));
  }
}

// Runs `map_whole` with the diagonal of the square matrix M saved before and written back after, so
// that the diagonal keeps its exact values.
template <typename T, typename MapWhole>
void MapKeepingDiagonal(RowMajorMatrix<T>& M, const MapWhole& map_whole) {
  const Vector<T> diagonal = M.diagonal();
  map_whole();
  M.diagonal() = diagonal;
}

// The entries the switches select: the whole matrix, its diagonal, or all but its diagonal.
template <typename T, typename MapWhole, typename MapDiagonal>
void MapSelectedEntries(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                        const MapWhole& map_whole, const MapDiagonal& map_diagonal) {
  if (diagonal_only) {
    map_diagonal();
  } else if (off_diagonal_only) {
    MapKeepingDiagonal(M, map_whole);
  } else {
    map_whole();
  }
}

// The element maps run over fixed chunks of values, written as plain loops of fixed length over local
// arrays so that the compiler vectorises them. Every value takes the same path whatever its place in
// a chunk, so the results do not depend on how a range is split.
constexpr int kChunk = 16;

// exp of a chunk of arguments. For float in [-87, 88] (normal results) it is the Cephes reduction
// and polynomial, within one unit in the last place of the C library's expf; every other argument
// (subnormal or infinite results, NaN), and every double, takes the C library's exp.
void ExpChunk(const float (&argument)[kChunk], float (&result)[kChunk]) {
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding and subtracting it rounds to an integer
  float t[kChunk];
  float n[kChunk];
  for (int k = 0; k < kChunk; ++k) {
    t[k] = argument[k] * 1.44269504088896341f + kRound;
    n[k] = t[k] - kRound;
  }
  int outside = 0;  // any argument below -87, above 88 or NaN; as an integer reduction it vectorises
  for (int k = 0; k < kChunk; ++k) {
    outside |= static_cast<int>(!(argument[k] >= -87.0f)) | static_cast<int>(!(argument[k] <= 88.0f));
  }
  // The low bits of t hold n; shifted into the exponent field they give the float 2^n.
  std::uint32_t bits[kChunk];
  std::memcpy(bits, t, sizeof bits);
  for (int k = 0; k < kChunk; ++k) bits[k] = (bits[k] + 127u) << 23;
  float power[kChunk];
  std::memcpy(power, bits, sizeof power);
  float approximation[kChunk];
  for (int k = 0; k < kChunk; ++k) {
    const float r = argument[k] - n[k] * 0.693359375f - n[k] * -2.12194440e-4f;
    const float p =
        (((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r +
          1.6666665459e-1f) *
             r +
         5.0000001201e-1f) *
            (r * r) +
        r + 1.0f;
    approximation[k] = p * power[k];
  }
  std::memcpy(result, approximation, sizeof approximation);
  if (outside) {
    for (int k = 0; k < kChunk; ++k) {
      if (!(argument[k] >= -87.0f && argument[k] <= 88.0f)) result[k] = std::exp(argument[k]);
    }
  }
}

void ExpChunk(const double (&argument)[kChunk], double (&result)[kChunk]) {
  for (int k = 0; k < kChunk; ++k) result[k] = std::exp(argument[k]);
}

// Applies `map_chunk(in, out)` to [first, first + count) one chunk at a time; the last, partial chunk
// is padded with zeros, and only its values are written back.
template <typename T, typename MapChunk>
void MapInChunks(T* first, std::size_t count, const MapChunk& map_chunk) {
  T in[kChunk];
  T out[kChunk];
  std::size_t k = 0;
  for (; k + kChunk <= count; k += kChunk) {
    std::memcpy(in, first + k, sizeof in);
    map_chunk(in, out);
    std::memcpy(first + k, out, sizeof out);
  }
  if (k == count) return;
  const std::size_t size = count - k;
  std::fill(in + size, in + kChunk, T(0));
  std::copy(first + k, first + count, in);
  map_chunk(in, out);
  std::copy(out, out + size, first + k);
}

// x -> 1 / (exp(-x s) + 1) for x > 0, 1 - 1 / (exp(x s) + 1) for x < 0, 0.5 otherwise. Both branches
// take exp of -(|x| s), the same value as -x s and x s respectively, so exp is evaluated once.
template <typename T>
void LogisticOfChunk(const T (&x)[kChunk], T (&y)[kChunk], T scale) {
  T argument[kChunk];
  for (int k = 0; k < kChunk; ++k) argument[k] = -(std::fabs(x[k]) * scale);
  T e[kChunk];
  ExpChunk(argument, e);
  T positive[kChunk];
  T negative[kChunk];
  for (int k = 0; k < kChunk; ++k) {
    const T sum = e[k] + T(1);
    positive[k] = T(1) / sum;
    // For x < 0 the sum is rounded to T before the division, which is done in double: the float
    // results of this branch are pinned to that rounding.
    negative[k] = static_cast<T>(1.0 - 1.0 / static_cast<double>(sum));
  }
  // The choice by sign, as a blend of bit patterns (a branch per value would not vectorise).
  using Bits = std::conditional_t<sizeof(T) == sizeof(std::uint32_t), std::uint32_t, std::uint64_t>;
  Bits positive_bits[kChunk];
  Bits negative_bits[kChunk];
  Bits result_bits[kChunk];
  std::memcpy(positive_bits, positive, sizeof positive);
  std::memcpy(negative_bits, negative, sizeof negative);
  const T half = T(0.5);
  Bits half_bits;
  std::memcpy(&half_bits, &half, sizeof half);
  for (int k = 0; k < kChunk; ++k) {
    const Bits is_positive = -static_cast<Bits>(x[k] > 0);
    const Bits is_negative = -static_cast<Bits>(x[k] < 0);
    result_bits[k] = (positive_bits[k] & is_positive) | (negative_bits[k] & is_negative) |
                     (half_bits & ~(is_positive | is_negative));
  }
  std::memcpy(y, result_bits, sizeof result_bits);
}

template <typename T>
T SoftPlusOf(T x, T scale) {
  if (x == 0) return static_cast<T>(0.6931471805599453);
  // Branching on the sign of the scaled value keeps exp's argument at or below zero for either sign
  // of the temperature; for a positive temperature it is the same branch as the sign of x.
  const T y = x * scale;
  if (y > 0) return y + std::log1p(std::exp(-y));
  return std::log1p(std::exp(y));
}

}  // namespace

// ---- Logistic-type maps ----

template <typename T>
void LogisticFunctionRangeWorker(T scale, T* first, T* last, std::size_t block) {
  RunRangeInTiles(
      0, static_cast<std::size_t>(last - first), block, 16.0, [first, scale](std::size_t b, std::size_t e) {
        MapInChunks(first + b, e - b,
                    [scale](const T(&in)[kChunk], T(&out)[kChunk]) { LogisticOfChunk(in, out, scale); });
      });
}

template <typename T>
void SoftPlusRangeWorker(T scale, T* first, T* last, std::size_t block) {
  MapRangeInTiles(first, last, block, [scale](T x) { return SoftPlusOf(x, scale); });
}

template <typename T>
void ApplyLogisticTypeFunctionsInPlaceHelper(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                                             const LogisticTypeRangeWorker<T>& worker, double temperature) {
  CheckTemperature<T>(__func__, temperature);
  CheckDiagonalSwitchesNotBoth(__func__, diagonal_only, off_diagonal_only);
  CheckSquareForDiagonalSwitches(__func__, diagonal_only || off_diagonal_only, M);
  const T scale = static_cast<T>(1.0 / temperature);
  const std::size_t n = static_cast<std::size_t>(M.size());
  MapSelectedEntries(
      M, diagonal_only, off_diagonal_only, [&] { worker(scale, M.data(), M.data() + n, kElementTile); },
      [&] {
        // A contiguous copy of the diagonal, mapped on the calling thread alone.
        Vector<T> diagonal = M.diagonal();
        const std::size_t rows = static_cast<std::size_t>(diagonal.size());
        worker(scale, diagonal.data(), diagonal.data() + rows, rows + 1);
        M.diagonal() = diagonal;
      });
}

template <typename T>
void ApplyLogisticFunctionInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                                  double temperature) {
  ApplyLogisticTypeFunctionsInPlaceHelper<T>(M, diagonal_only, off_diagonal_only,
                                             LogisticFunctionRangeWorker<T>, temperature);
}

template <typename T>
void ApplySoftPlusInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                          double temperature) {
  ApplyLogisticTypeFunctionsInPlaceHelper<T>(M, diagonal_only, off_diagonal_only, SoftPlusRangeWorker<T>,
                                             temperature);
}

// ---- Complement ----

// A maximum of values that are not NaN is one of them whatever the order it is found in, and a
// non-zero float has one encoding, so the tiles' maxima give maxCoeff's bits; only +0 and -0 compare
// equal. With a NaN, or a largest entry of zero, the order of the whole pass decides, and it is run.
template <typename T>
T LargestEntry(const RowMajorMatrix<T>& M) {
  const auto size = static_cast<std::size_t>(M.size());
  const std::size_t tiles = RowTileCount(size, kElementTile);
  if (tiles <= 1) return M.maxCoeff();
  std::vector<T> maxima(tiles);
  std::vector<char> unordered(tiles, 0);
  const T* data = M.data();
  ForEachRowTile(size, kElementTile, 4.0, [&](std::size_t tile, std::size_t begin, std::size_t end) {
    const Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, 1>> entries(
        data + begin, static_cast<Eigen::Index>(end - begin));
    maxima[tile] = entries.maxCoeff();
    unordered[tile] = (entries != entries).any() ? 1 : 0;
  });
  T largest = maxima[0];
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    if (unordered[tile] != 0) return M.maxCoeff();
    if (maxima[tile] > largest) largest = maxima[tile];
  }
  return largest == T(0) ? M.maxCoeff() : largest;
}

namespace {

// Rows per band of the complement's row passes: about kElementTile entries.
Eigen::Index ComplementBandHeight(Eigen::Index cols) {
  return std::max<Eigen::Index>(1, static_cast<Eigen::Index>(kElementTile) / std::max<Eigen::Index>(1, cols));
}

// Calls body(band, b, e) for the bands of rows [b, e) of M on the library's threads; each row is
// treated by itself, so the bits do not depend on the threads.
template <typename T, typename Body>
void ForEachRowBand(const RowMajorMatrix<T>& M, double work_per_entry, const Body& body) {
  const Eigen::Index cols = std::max<Eigen::Index>(1, M.cols());
  ForEachRowTile(static_cast<std::size_t>(M.rows()), static_cast<std::size_t>(ComplementBandHeight(M.cols())),
                 work_per_entry * static_cast<double>(cols),
                 [&body](std::size_t band, std::size_t b, std::size_t e) {
                   body(band, static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(e));
                 });
}

}  // namespace

template <typename T>
void ApplyComplementInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, bool rowwise,
                            bool colwise, double maxmultiplier) {
  CheckDiagonalSwitchesNotBoth(__func__, diagonal_only, off_diagonal_only);
  if (rowwise && colwise)
    throw std::invalid_argument(SOURCE_MESSAGE("Can't have rowwise == colwise == True"));
  const bool diagonal_switch = diagonal_only || off_diagonal_only;
  if (diagonal_switch && (rowwise || colwise)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Can't have more than one of diagonal_only, off_diagonal_only, rowwise, and colwise active"));
  }
  CheckSquareForDiagonalSwitches(__func__, diagonal_switch, M);
  // Nothing to complement, and no maximum to read (the diagonal's starts at entry (0, 0)).
  if (M.size() == 0) return;
  // The multiplier applies in double, and the product is rounded once to T.
  const auto scaled = [maxmultiplier](T maximum) {
    return static_cast<T>(static_cast<double>(maximum) * maxmultiplier);
  };
  const Eigen::Index n = M.rows();
  if (diagonal_only) {
    T maximum = M(0, 0);
    for (Eigen::Index i = 1; i < n; ++i) {
      if (M(i, i) > maximum) maximum = M(i, i);
    }
    const T m = scaled(maximum);
    for (Eigen::Index i = 0; i < n; ++i) M(i, i) = m - M(i, i);
  } else if (off_diagonal_only) {
    // The first of the largest entries in storage order, NaN never taken: each band's, then the first
    // of the bands' largest in band order, which is the same entry.
    const Eigen::Index height = ComplementBandHeight(n);
    std::vector<T> band_maxima(RowTileCount(static_cast<std::size_t>(n), static_cast<std::size_t>(height)),
                               std::numeric_limits<T>::lowest());
    ForEachRowBand(M, 4.0, [&](std::size_t band, Eigen::Index b, Eigen::Index e) {
      T maximum = std::numeric_limits<T>::lowest();
      for (Eigen::Index i = b; i < e; ++i) {
        for (Eigen::Index j = 0; j < n; ++j) {
          if (j != i && M(i, j) > maximum) maximum = M(i, j);
        }
      }
      band_maxima[band] = maximum;
    });
    T maximum = std::numeric_limits<T>::lowest();
    for (const T band_maximum : band_maxima) {
      if (band_maximum > maximum) maximum = band_maximum;
    }
    const T m = scaled(maximum);
    ForEachRowBand(M, 4.0, [&](std::size_t, Eigen::Index b, Eigen::Index e) {
      for (Eigen::Index i = b; i < e; ++i) {
        const T diagonal = M(i, i);
        M.row(i).array() = m - M.row(i).array();
        M(i, i) = diagonal;
      }
    });
  } else if (rowwise) {
    // Each band's maxima as the row-wise reduction gives them, then the band's rows while in cache.
    ForEachRowBand(M, 4.0, [&](std::size_t, Eigen::Index b, Eigen::Index e) {
      const Vector<T> maxima = M.middleRows(b, e - b).rowwise().maxCoeff();
      for (Eigen::Index i = b; i < e; ++i) M.row(i).array() = maxima(i - b) - M.row(i).array();
    });
  } else if (colwise) {
    const Eigen::Matrix<T, 1, Eigen::Dynamic> maxima = ComputeColMaxima(M);
    ForEachRowBand(M, 4.0, [&](std::size_t, Eigen::Index b, Eigen::Index e) {
      for (Eigen::Index i = b; i < e; ++i) M.row(i).array() = maxima.array() - M.row(i).array();
    });
  } else {
    const T m = scaled(LargestEntry(M));
    MapRangeInTiles(M.data(), M.data() + M.size(), kElementTile, [m](T x) { return m - x; });
  }
}

// ---- Row p-norms ----

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowPNorms(const RowMajorMatrix<T>& M, double p) {
  return ComputeRowNormalizers(M, NORMALIZE_BY_PNORM, false, p);
}

template <typename T>
void NormalizeRowsByRowPNorm(RowMajorMatrix<T>& M, double pvalue) {
  // Written so that NaN fails too: it would turn every row into NaN.
  if (!(pvalue >= 0)) throw std::invalid_argument(SOURCE_MESSAGE("pvalue must be non-negative."));
  NormalizeRowsByRowNormalizersInPlace(M, NORMALIZE_BY_PNORM, false, pvalue);
}

// ---- Swarp and clip workers ----

template <typename T>
T FiniteOrZero(T x) {
  return std::fabs(x) <= std::numeric_limits<T>::max() ? x : T(0);
}

int SwarpStringtoForm(const std::string& s) {
  static const char* const kKeywords[] = {"ROWNORM", "COLNORM", "ALLNORM", "NONORM"};
  for (int form = 0; form < 4; ++form) {
    if (StartsWith(kKeywords[form], s)) return form;
  }
  throw std::invalid_argument(SOURCE_MESSAGE("Invalid normalization string for swarping '%s'.", s.c_str()));
}

template <typename T>
void SwarpRangeWorker(double alpha, double /*beta*/, double c, T* first, T* last, std::size_t block) {
  MapRangeInTiles(first, last, block, [alpha, c](T value) {
    const double x = static_cast<double>(value);
    if (!(x >= 1e-30 && x <= 0.99999999999999)) return value;
    const double z = std::pow(std::pow(x, c) - 1.0, alpha);
    return static_cast<T>(1.0 / (1.0 + z));
  });
}

template <typename T>
void ClipRangeWorker(double lower, double upper, double inv_width, T* first, T* last, std::size_t block) {
  MapRangeInTiles(first, last, block, [lower, upper, inv_width](T value) {
    const double x = static_cast<double>(value);
    if (x <= lower) return T(0);
    if (x >= upper) return T(1);
    return static_cast<T>((x - lower) * inv_width);
  });
}

// ---- Softmax ----

template <typename T>
void ApplySoftMaxOverEveryRowInPlace(RowMajorMatrix<T>& M, double temperature) {
  CheckTemperature<T>(__func__, temperature);
  const T scale = static_cast<T>(1.0 / temperature);
  const Eigen::Index rows = M.rows();
  Vector<T> sums(rows);
  // Scale, shift by the row maximum, exponentiate and sum, one row at a time while it is in cache.
  for (Eigen::Index i = 0; i < rows; ++i) {
    auto row = M.row(i).array();
    row *= scale;
    if (M.cols() > 0) {
      const T maximum = row.maxCoeff();
      MapInChunks(M.row(i).data(), static_cast<std::size_t>(M.cols()),
                  [maximum](const T(&in)[kChunk], T(&out)[kChunk]) {
                    T shifted[kChunk];
                    for (int k = 0; k < kChunk; ++k) shifted[k] = in[k] - maximum;
                    ExpChunk(shifted, out);
                  });
    }
    sums(i) = row.sum();
  }
  // The exponentials lie in [0, 1] or are NaN (an infinite or NaN scaled entry, or a row of -inf), so
  // a row sum is finite exactly when every entry of its row is. A row without columns sums to 0, whose
  // reciprocal is not finite.
  for (Eigen::Index i = 0; i < rows; ++i) {
    const T reciprocal = T(1) / sums(i);
    if (!std::isfinite(sums(i)) || !std::isfinite(reciprocal)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Unable to numerically safely compute softmax function on current matrix with "
                         "temperature parameter %g.",
                         temperature));
    }
    sums(i) = reciprocal;
  }
  for (Eigen::Index i = 0; i < rows; ++i) M.row(i) *= sums(i);
}

// ---- Mean subtraction and variance normalisation ----

template <typename T>
void ApplyRowMeanSubtractInPlace(RowMajorMatrix<T>& M) {
  if (M.size() == 0) return;
  Eigen::Matrix<T, 1, Eigen::Dynamic> sums;
  Centres<T> centres = ComputeColCentres(M, &sums);
  // A column whose sum overflowed (or whose mean fell below T's normal range) has its mean taken as the
  // column-wise mean subtraction takes it, at the column's own scale; the centred values then fit in T
  // wherever the data do.
  std::vector<Eigen::Index> out_of_range;
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    const T mean = centres.usual(j);
    if (!std::isfinite(sums(j)) || (sums(j) != T(0) && !(std::fabs(mean) >= std::numeric_limits<T>::min())))
      out_of_range.push_back(j);
  }
  if (!out_of_range.empty()) {
    const Vector<T> means = ComputeColNormalizers(M, NORMALIZE_BY_MEAN, true, 2.0);
    for (const Eigen::Index j : out_of_range) centres.usual(j) = means(j);
  }
  CentreColsInPlace(M, centres);
}

namespace {

// Subtracts the means from every row and scales column j by sqrt(1 / variances(j)), 0 where that
// reciprocal is infinite or NaN (a constant column's variance is exactly 0) ...
template <typename T>
void SubtractMeansAndScaleByDeviations(RowMajorMatrix<T>& M, const Centres<T>& centres,
                                       const Eigen::Matrix<T, 1, Eigen::Dynamic>& variances) {
  // ... except where that reciprocal is not a normal number though v is a positive finite variance: a
  // subnormal v has an infinite reciprocal, whose factor would be 0, and a v above 2^126 (float) a
  // subnormal one that has lost bits. Such a column is centred with the factor 1, which keeps the
  // deviations' bits, and then divided by its standard deviation, as the sum and norm normalisers
  // divide where a reciprocal fails them.
  std::vector<Eigen::Index> divided;
  Eigen::Array<T, 1, Eigen::Dynamic> factors(M.cols());
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    const T v = variances(j);
    const T reciprocal = T(1) / v;
    if (v > T(0) && std::isfinite(v) && !std::isnormal(reciprocal)) {
      divided.push_back(j);
      factors(j) = T(1);
    } else {
      factors(j) = std::sqrt(FiniteOrZero(reciprocal));
    }
  }
  if (centres.AnyAccurate()) {
    // Each deviation is formed from the right mean and rounded once before its scaling.
    CentreColsInPlace(M, centres);
    for (Eigen::Index i = 0; i < M.rows(); ++i) M.row(i).array() *= factors;
  } else {
    const auto means = centres.usual.array();
    for (Eigen::Index i = 0; i < M.rows(); ++i) M.row(i).array() = (M.row(i).array() - means) * factors;
  }
  for (const Eigen::Index j : divided) M.col(j) /= std::sqrt(variances(j));
}

}  // namespace

template <typename T>
void ApplyRowMeanSubtractVarianceNormalizeInPlace(RowMajorMatrix<T>& M) {
  if (M.rows() == 0) {
    throw std::invalid_argument(SOURCE_MESSAGE("Unable to compute variance for matrix with zero rows."));
  }
  // The variances come clamped at 0: rounding can make the mean of squares minus the squared mean of a
  // constant column negative, and its factor must then be 0 as for an exact zero, not NaN.
  const ColMeansAndVariances<T> statistics = ComputeColMeansAndVariancesCheckingRange(M);
  // A column whose mean or variance left T's range at its scale (a variance below the smallest normal
  // T, whose column became zeros, or one beyond T) is normalised as a copy brought to a largest
  // magnitude in [0.5, 1) by a power of two. The result does not depend on the scale, so nothing is
  // scaled back, and it does not depend on the column's place either.
  std::vector<std::pair<Eigen::Index, RowMajorMatrix<T>>> rescued;
  for (const Eigen::Index j : statistics.out_of_range) {
    RowMajorMatrix<T> column = M.col(j);
    if (!column.allFinite()) continue;
    power_of_two_scaling::MultiplyByPowerOfTwo(
        column, -power_of_two_scaling::ExponentToUnit(power_of_two_scaling::MaxAbs(column)));
    const ColMeansAndVariances<T> at_unit_scale = ComputeColMeansAndVariancesCheckingRange(column);
    SubtractMeansAndScaleByDeviations(column, at_unit_scale.centres, at_unit_scale.variances);
    rescued.emplace_back(j, std::move(column));
  }
  SubtractMeansAndScaleByDeviations(M, statistics.centres, statistics.variances);
  for (const auto& [j, column] : rescued) M.col(j) = column;
}

// ---- ReLU and soft ReLU ----

template <typename T>
void ApplyRelUInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckDiagonalSwitchesNotBoth(__func__, diagonal_only, off_diagonal_only);
  CheckSquareForDiagonalSwitches(__func__, diagonal_only || off_diagonal_only, M);
  MapSelectedEntries(
      M, diagonal_only, off_diagonal_only,
      [&] {
        // Eigen's max keeps std::max's rule, (x < 0) ? 0 : x, so NaN and -0 stay, and it vectorises.
        M.array() = M.array().max(T(0));
      },
      [&] {
        for (Eigen::Index i = 0; i < M.rows(); ++i) {
          if (T(0) > M(i, i)) M(i, i) = T(0);
        }
      });
}

template <typename T>
void ApplySoftRelUInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, double epsilon) {
  CheckDiagonalSwitchesNotBoth(__func__, diagonal_only, off_diagonal_only);
  CheckSquareForDiagonalSwitches(__func__, diagonal_only || off_diagonal_only, M);
  // Written so that NaN fails too: it would turn every selected entry into NaN.
  if (!(epsilon >= 0))
    throw std::invalid_argument(SOURCE_MESSAGE("epsilon must be non-negative but got %g.\n", epsilon));
  if (epsilon == 0) ApplyRelUInPlace(M, diagonal_only, off_diagonal_only);
  const T e = static_cast<T>(epsilon);
  MapSelectedEntries(
      M, diagonal_only, off_diagonal_only,
      [&] { M = T(0.5) * ((M.array() * M.array() + e).sqrt() + M.array()); },
      [&] {
        for (Eigen::Index i = 0; i < M.rows(); ++i) {
          const T x = M(i, i);
          M(i, i) = T(0.5) * (std::sqrt(x * x + e) + x);
        }
      });
}

// ---- Symmetrisation ----

namespace {

// Sets M(i, j) = combine(M(i, j), M(j, i)) for every entry. Both entries of a mirrored pair are read
// before either is written, so the result is that of combining from an untouched copy, without
// holding one. The pairs are visited in square tiles so that the mirrored reads stay in cache; the
// tiles are small because the rows of a tile lie a whole row apart, often in one cache set.
template <typename T, typename Combine>
void CombineWithMirrorInPlace(RowMajorMatrix<T>& M, const Combine& combine) {
  constexpr Eigen::Index kTile = 8;
  const Eigen::Index n = M.rows();
  T* data = M.data();
  for (Eigen::Index bi = 0; bi < n; bi += kTile) {
    const Eigen::Index ei = std::min(bi + kTile, n);
    for (Eigen::Index bj = bi; bj < n; bj += kTile) {
      const Eigen::Index ej = std::min(bj + kTile, n);
      for (Eigen::Index i = bi; i < ei; ++i) {
        for (Eigen::Index j = std::max(bj, i); j < ej; ++j) {
          T& upper = data[i * n + j];
          T& lower = data[j * n + i];
          const T a = upper;
          const T b = lower;
          upper = combine(a, b);
          lower = combine(b, a);
        }
      }
    }
  }
}

}  // namespace

template <typename T>
void MatrixSymmetrizeSquareMatrixInPlace(RowMajorMatrix<T>& M, ReSymmetrizationForm form) {
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Symmetrization can only be applied to a square matrix, but got (rows,cols)=(%ld,%ld).",
        static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  if (static_cast<std::uint32_t>(form) > static_cast<std::uint32_t>(RESYMMETRIZE_NONE)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Unknown symmetrization form."));
  }
  // Each rule combines an entry a with its mirror b.
  switch (form) {
    case RESYMMETRIZE_MIN:
      CombineWithMirrorInPlace(M, [](T a, T b) { return b < a ? b : a; });
      break;
    case RESYMMETRIZE_MAX:
      CombineWithMirrorInPlace(M, [](T a, T b) { return b > a ? b : a; });
      break;
    case RESYMMETRIZE_SUM:
      CombineWithMirrorInPlace(M, [](T a, T b) { return b + a; });
      break;
    case RESYMMETRIZE_MEAN:
      // The sum rounded to T, then halved: (3e38 + 3e38) * 0.5 overflows in float.
      CombineWithMirrorInPlace(M, [](T a, T b) { return (b + a) * T(0.5); });
      break;
    case RESYMMETRIZE_PRODUCT:
      CombineWithMirrorInPlace(M, [](T a, T b) { return b * a; });
      break;
    default:  // RESYMMETRIZE_NONE
      break;
  }
}

#define TARNELLA_INSTANTIATE_INPLACE_TRANSFORMATIONS(T)                                                \
  template void LogisticFunctionRangeWorker<T>(T, T*, T*, std::size_t);                                \
  template void SoftPlusRangeWorker<T>(T, T*, T*, std::size_t);                                        \
  template void ApplyLogisticTypeFunctionsInPlaceHelper<T>(RowMajorMatrix<T>&, bool, bool,             \
                                                           const LogisticTypeRangeWorker<T>&, double); \
  template T LargestEntry<T>(const RowMajorMatrix<T>&);                                                \
  template void ApplyComplementInPlace<T>(RowMajorMatrix<T>&, bool, bool, bool, bool, double);         \
  template void ApplyLogisticFunctionInPlace<T>(RowMajorMatrix<T>&, bool, bool, double);               \
  template void ApplySoftPlusInPlace<T>(RowMajorMatrix<T>&, bool, bool, double);                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowPNorms<T>(const RowMajorMatrix<T>&, double);  \
  template void NormalizeRowsByRowPNorm<T>(RowMajorMatrix<T>&, double);                                \
  template T FiniteOrZero<T>(T);                                                                       \
  template void SwarpRangeWorker<T>(double, double, double, T*, T*, std::size_t);                      \
  template void ClipRangeWorker<T>(double, double, double, T*, T*, std::size_t);                       \
  template void ApplySoftMaxOverEveryRowInPlace<T>(RowMajorMatrix<T>&, double);                        \
  template void ApplyRowMeanSubtractInPlace<T>(RowMajorMatrix<T>&);                                    \
  template void ApplyRowMeanSubtractVarianceNormalizeInPlace<T>(RowMajorMatrix<T>&);                   \
  template void MatrixSymmetrizeSquareMatrixInPlace<T>(RowMajorMatrix<T>&, ReSymmetrizationForm);      \
  template void ApplyRelUInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                   \
  template void ApplySoftRelUInPlace<T>(RowMajorMatrix<T>&, bool, bool, double);

TARNELLA_INSTANTIATE_INPLACE_TRANSFORMATIONS(float)
TARNELLA_INSTANTIATE_INPLACE_TRANSFORMATIONS(double)

#undef TARNELLA_INSTANTIATE_INPLACE_TRANSFORMATIONS

}  // namespace tarnella::matrixinplacetransformations
