#include "functions/SumSumDispersionFunction.h"

#include <fmt/format.h>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "functions/normalizer_checks.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// What one pass over the entries found: an entry below 0, an entry that is infinite or NaN, and the
// total of all entries summed in T.
template <class T>
struct EntryScan {
  bool negative = false;
  bool non_finite = false;
  T total = 0;
};

// The total is kept in kLanes partial sums, entry k going to lane k % kLanes, which are added in lane
// order at the end: a fixed order of addition that the compiler can vectorise, as it can the tests.
// The pass gives the construction its three answers at once, and EvaluateGroundSet the same total.
constexpr std::ptrdiff_t kLanes = 16;

template <class T>
EntryScan<T> ScanEntries(const T* data, std::ptrdiff_t count) {
  const T largest = std::numeric_limits<T>::max();
  T lanes[kLanes] = {};
  unsigned negative = 0;
  unsigned non_finite = 0;
  const std::ptrdiff_t whole = count / kLanes * kLanes;
  for (std::ptrdiff_t k = 0; k < whole; k += kLanes) {
    for (std::ptrdiff_t l = 0; l < kLanes; ++l) {
      const T x = data[k + l];
      lanes[l] += x;
      negative |= x < 0;
      non_finite |= !(std::abs(x) <= largest);
    }
  }
  for (std::ptrdiff_t k = whole; k < count; ++k) {
    const T x = data[k];
    lanes[k - whole] += x;
    negative |= x < 0;
    non_finite |= !(std::abs(x) <= largest);
  }
  EntryScan<T> scan;
  for (std::ptrdiff_t l = 0; l < kLanes; ++l) scan.total += lanes[l];
  scan.negative = negative != 0;
  scan.non_finite = non_finite != 0;
  return scan;
}

// The symmetry test compares W x W blocks (i, j) and (j, i) of the matrix, W rows at a time read along
// the rows, the second block transposed in registers; the blocks are walked tile by tile, so that both
// tiles stay in cache. Without vector registers W is 1.
constexpr std::ptrdiff_t kSymmetryTile = 64;

template <class T>
struct BlockCompare {
  static constexpr std::ptrdiff_t kWidth = 1;
  // Whether M(i + a, j + b) == M(j + b, i + a) for every a, b < kWidth.
  static bool Equal(const T* data, std::ptrdiff_t n, std::ptrdiff_t i, std::ptrdiff_t j) {
    return data[i * n + j] == data[j * n + i];
  }
};

#ifdef __SSE2__
template <>
struct BlockCompare<float> {
  static constexpr std::ptrdiff_t kWidth = 4;
  static bool Equal(const float* data, std::ptrdiff_t n, std::ptrdiff_t i, std::ptrdiff_t j) {
    __m128 c0 = _mm_loadu_ps(data + (j + 0) * n + i);
    __m128 c1 = _mm_loadu_ps(data + (j + 1) * n + i);
    __m128 c2 = _mm_loadu_ps(data + (j + 2) * n + i);
    __m128 c3 = _mm_loadu_ps(data + (j + 3) * n + i);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    // Ordered equality: a NaN never matches, and -0.0 matches +0.0.
    __m128 all = _mm_cmpeq_ps(c0, _mm_loadu_ps(data + (i + 0) * n + j));
    all = _mm_and_ps(all, _mm_cmpeq_ps(c1, _mm_loadu_ps(data + (i + 1) * n + j)));
    all = _mm_and_ps(all, _mm_cmpeq_ps(c2, _mm_loadu_ps(data + (i + 2) * n + j)));
    all = _mm_and_ps(all, _mm_cmpeq_ps(c3, _mm_loadu_ps(data + (i + 3) * n + j)));
    return _mm_movemask_ps(all) == 0xf;
  }
};

template <>
struct BlockCompare<double> {
  static constexpr std::ptrdiff_t kWidth = 2;
  static bool Equal(const double* data, std::ptrdiff_t n, std::ptrdiff_t i, std::ptrdiff_t j) {
    const __m128d r0 = _mm_loadu_pd(data + (j + 0) * n + i);
    const __m128d r1 = _mm_loadu_pd(data + (j + 1) * n + i);
    __m128d all = _mm_cmpeq_pd(_mm_unpacklo_pd(r0, r1), _mm_loadu_pd(data + (i + 0) * n + j));
    all = _mm_and_pd(all, _mm_cmpeq_pd(_mm_unpackhi_pd(r0, r1), _mm_loadu_pd(data + (i + 1) * n + j)));
    return _mm_movemask_pd(all) == 0x3;
  }
};
#endif

}  // namespace

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(const Matrix& M, bool skip_normalization) {
  const EntryScan<T> scan = ScanEntries(M.data(), M.size());
  if (scan.negative) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix = M;
  symmetric = IsMatrixSymmetric(matrix);
  ComputeNormalizationConstant(skip_normalization, scan.non_finite, scan.total);
}

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(Matrix&& M, bool skip_normalization) {
  const EntryScan<T> scan = ScanEntries(M.data(), M.size());
  if (scan.negative) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix.swap(M);
  symmetric = IsMatrixSymmetric(matrix);
  try {
    ComputeNormalizationConstant(skip_normalization, scan.non_finite, scan.total);
  } catch (...) {
    matrix.swap(M);  // the caller holds its matrix again
    throw;
  }
}

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(SumSumDispersionFunction&& other) noexcept {
  // This function's matrix is empty: the swap leaves the source the empty one.
  matrix.swap(other.matrix);
  symmetric = other.symmetric;
  normalization_constant = other.normalization_constant;
}

template <class T>
SumSumDispersionFunction<T>& SumSumDispersionFunction<T>::operator=(
    SumSumDispersionFunction&& other) noexcept {
  if (this != &other) {
    matrix.swap(other.matrix);
    std::swap(symmetric, other.symmetric);
    std::swap(normalization_constant, other.normalization_constant);
  }
  return *this;
}

template <class T>
SumSumDispersionFunction<T>::~SumSumDispersionFunction() = default;

template <class T>
bool SumSumDispersionFunction<T>::IsMatrixNonNegative(const Matrix& M) {
  return !ScanEntries(M.data(), M.size()).negative;
}

template <class T>
bool SumSumDispersionFunction<T>::IsMatrixSymmetric(const Matrix& M) {
  const std::ptrdiff_t n = M.rows();
  if (M.cols() != n) return false;
  const T* data = M.data();
  constexpr std::ptrdiff_t w = BlockCompare<T>::kWidth;
  const std::ptrdiff_t blocked = n / w * w;
  for (std::ptrdiff_t bi = 0; bi < blocked; bi += kSymmetryTile) {
    const std::ptrdiff_t ei = std::min(bi + kSymmetryTile, blocked);
    for (std::ptrdiff_t bj = bi; bj < blocked; bj += kSymmetryTile) {
      const std::ptrdiff_t ej = std::min(bj + kSymmetryTile, blocked);
      bool equal = true;
      for (std::ptrdiff_t i = bi; i < ei; i += w) {
        for (std::ptrdiff_t j = bj; j < ej; j += w) equal &= BlockCompare<T>::Equal(data, n, i, j);
      }
      if (!equal) return false;
    }
  }
  // The last n - blocked columns, against the last rows.
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t j = std::max(i, blocked); j < n; ++j) {
      if (!(data[i * n + j] == data[j * n + i])) return false;
    }
  }
  return true;
}

template <class T>
void SumSumDispersionFunction<T>::ComputeNormalizationConstant(bool skip_normalization,
                                                               bool may_hold_non_finite, T total_in_t) {
  if (matrixio::CheckMatrixValuesOnConstruction && may_hold_non_finite) {
    matrixio::MatrixValueCheckSpec spec;
    spec.reject_negative = true;
    spec.reject_inf = true;
    spec.throw_on_failure = true;
    try {
      // Only the first entry that fails can make the check throw, so only that one is handed to it.
      const T largest = std::numeric_limits<T>::max();
      const std::ptrdiff_t n = matrix.cols();
      const T* data = matrix.data();
      for (std::ptrdiff_t k = 0; k < matrix.size(); ++k) {
        if (data[k] < 0 || !(std::abs(data[k]) <= largest)) {
          matrixio::CheckValueThrowWithInfo<T>(spec, data[k], static_cast<T>(k / n), static_cast<T>(k % n));
          break;
        }
      }
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid SumSumDisp matrix.")));
    }
  }
  normalization_constant = 1.0;
  if (!skip_normalization) {
    // The scan's total is the one EvaluateGroundSet computes, so the matrix is not read again.
    const double total = static_cast<double>(total_in_t);
    // An infinite total (finite entries whose sum overflows T) would make c = 0 and every value 0,
    // and a subnormal one c = inf and every value infinite or NaN. The entries are finite and not
    // negative here, so an infinite total is their sum's overflow, and is named as such.
    if (std::isinf(total)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid SumSumDisp matrix, the sum of its entries overflows %s.",
                         std::is_same_v<T, float> ? "float" : "double"));
    }
    if (!normalizer_checks::HasFiniteReciprocal(total)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid possibly all zero or negative SumSumDisp matrix, f(V) = %g <= 0.", total));
    }
    normalization_constant = 1.0 / total;
  }
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateGroundSet() const {
  return normalization_constant * static_cast<double>(ScanEntries(matrix.data(), matrix.size()).total);
}

template <class T>
std::string SumSumDispersionFunction<T>::Description() const {
  return fmt::format("SumSumDisp, |V|={} ", GroundSetSize()) + SupermodularFunction::Description();
}

template <class T>
const char* SumSumDispersionFunction<T>::SourceFile() {
  return __FILE_NAME__;
}

template class SumSumDispersionFunction<float>;
template class SumSumDispersionFunction<double>;

}  // namespace tarnella
