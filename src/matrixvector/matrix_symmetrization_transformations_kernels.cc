// The distance family: the element maps over squared distances and the entry points built on them
// (Euclidean and Mahalanobis distances, the Student-t and exponential kernels), and the squared
// Mahalanobis distances themselves.
#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNELLA_HAVE_WIDE_VERSIONS 1
#endif
#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_scalar_normalizers.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella::matrixinplacetransformations {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Maps every element of [begin, end) through `map` on the chain of range tasks.
template <typename T, typename Map>
void MapRangeOnChain(T* begin, const T* end, std::size_t block, const Map& map) {
  RunChainedRangeTasks(0, static_cast<std::size_t>(end - begin), block,
                       [begin, &map](std::size_t b, std::size_t e) {
                         for (T* p = begin + b; p != begin + e; ++p) *p = map(*p);
                       });
}

// ---- Packed single-precision exponential ----
//
// exp over four floats with the baseline SSE2 unit: x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 split in
// two parts so that r is exact to float precision), exp(r) by its Taylor polynomial of degree 7
// (truncation below 0.05 of a float ulp), times 2^n built in the exponent field. Within about two
// ulps of the C library's expf on [kExpLow, kExpHigh]; outside that range (subnormal and zero
// results, overflow, NaN) the callers use the C library's expf itself.
constexpr float kExpLow = -87.0f;
constexpr float kExpHigh = 88.0f;

__m128 PackedExpInRange(__m128 x) {
  const __m128 n = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f))));
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693359375f)));
  r = _mm_sub_ps(r, _mm_mul_ps(n, _mm_set1_ps(-2.12194440e-4f)));
  __m128 p = _mm_set1_ps(1.0f / 5040);
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 720));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 120));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 24));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f / 6));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
  const __m128i biased = _mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127));
  return _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(biased, 23)));
}

// The float map x -> 1 if 0 >= x, else exp(sqrt(x) * minus_scale), on the four floats at p.
void ExpSqrtScaleFourFloats(float minus_scale, float* p) {
  const __m128 ms = _mm_set1_ps(minus_scale);
  const __m128 x = _mm_loadu_ps(p);
  const __m128 non_positive = _mm_cmple_ps(x, _mm_setzero_ps());
  // Negative lanes give NaN here and take 1 below; NaN lanes stay NaN and go to the C library.
  const __m128 argument = _mm_mul_ps(_mm_sqrt_ps(x), ms);
  const __m128 in_range =
      _mm_and_ps(_mm_cmpge_ps(argument, _mm_set1_ps(kExpLow)), _mm_cmple_ps(argument, _mm_set1_ps(kExpHigh)));
  const __m128 value = _mm_or_ps(_mm_and_ps(non_positive, _mm_set1_ps(1.0f)),
                                 _mm_andnot_ps(non_positive, PackedExpInRange(argument)));
  _mm_storeu_ps(p, value);
  // Lanes whose exponential is outside the packed range (or NaN) take the C library's: which routine
  // an element gets depends on its value only.
  const int fixed = _mm_movemask_ps(_mm_or_ps(in_range, non_positive));
  if (fixed != 0xF) {
    for (int k = 0; k < 4; ++k) {
      if ((fixed & (1 << k)) == 0) p[k] = std::exp(std::sqrt(x[k]) * minus_scale);
    }
  }
}

#ifdef TARNELLA_HAVE_WIDE_VERSIONS
// The same map on eight (AVX2) and sixteen (AVX-512) floats: each lane goes through the operations of
// the four-float routine in the same order (the rounding conversions follow the same rounding mode,
// nothing is fused), and lanes outside the packed range take the same C library calls, so an
// element's bits do not depend on the vector width.
__attribute__((target("avx2"))) __m256 PackedExpInRange8(__m256 x) {
  const __m256 n =
      _mm256_cvtepi32_ps(_mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f))));
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(n, _mm256_set1_ps(0.693359375f)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(n, _mm256_set1_ps(-2.12194440e-4f)));
  __m256 p = _mm256_set1_ps(1.0f / 5040);
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f / 720));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f / 120));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f / 24));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f / 6));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(0.5f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.0f));
  const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
  return _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23)));
}

__attribute__((target("avx2"))) void ExpSqrtScaleEightFloats(float minus_scale, float* p) {
  const __m256 ms = _mm256_set1_ps(minus_scale);
  const __m256 x = _mm256_loadu_ps(p);
  const __m256 non_positive = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LE_OQ);
  const __m256 argument = _mm256_mul_ps(_mm256_sqrt_ps(x), ms);
  const __m256 in_range = _mm256_and_ps(_mm256_cmp_ps(argument, _mm256_set1_ps(kExpLow), _CMP_GE_OQ),
                                        _mm256_cmp_ps(argument, _mm256_set1_ps(kExpHigh), _CMP_LE_OQ));
  const __m256 value = _mm256_blendv_ps(PackedExpInRange8(argument), _mm256_set1_ps(1.0f), non_positive);
  const int fixed = _mm256_movemask_ps(_mm256_or_ps(in_range, non_positive));
  if (fixed != 0xFF) {
    alignas(32) float original[8];
    _mm256_store_ps(original, x);
    _mm256_storeu_ps(p, value);
    for (int k = 0; k < 8; ++k) {
      if ((fixed & (1 << k)) == 0) p[k] = std::exp(std::sqrt(original[k]) * minus_scale);
    }
    return;
  }
  _mm256_storeu_ps(p, value);
}

// Zero-masked forms with every lane selected stand for the unmasked square root, conversions and shift,
// which draw false "used uninitialized" warnings from GCC 12's headers.
constexpr __mmask16 kAll16 = 0xFFFF;

__attribute__((target("avx512f"))) __m512 PackedExpInRange16(__m512 x) {
  const __m512 n = _mm512_maskz_cvtepi32_ps(
      kAll16, _mm512_maskz_cvtps_epi32(kAll16, _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f))));
  __m512 r = _mm512_sub_ps(x, _mm512_mul_ps(n, _mm512_set1_ps(0.693359375f)));
  r = _mm512_sub_ps(r, _mm512_mul_ps(n, _mm512_set1_ps(-2.12194440e-4f)));
  __m512 p = _mm512_set1_ps(1.0f / 5040);
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 720));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 120));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 24));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f / 6));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(0.5f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f));
  p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.0f));
  const __m512i biased = _mm512_add_epi32(_mm512_maskz_cvtps_epi32(kAll16, n), _mm512_set1_epi32(127));
  return _mm512_mul_ps(p, _mm512_castsi512_ps(_mm512_maskz_slli_epi32(kAll16, biased, 23)));
}

__attribute__((target("avx512f"))) void ExpSqrtScaleSixteenFloats(float minus_scale, float* p) {
  const __m512 ms = _mm512_set1_ps(minus_scale);
  const __m512 x = _mm512_loadu_ps(p);
  const __mmask16 non_positive = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LE_OQ);
  const __m512 argument = _mm512_mul_ps(_mm512_maskz_sqrt_ps(kAll16, x), ms);
  const __mmask16 in_range = _mm512_cmp_ps_mask(argument, _mm512_set1_ps(kExpLow), _CMP_GE_OQ) &
                             _mm512_cmp_ps_mask(argument, _mm512_set1_ps(kExpHigh), _CMP_LE_OQ);
  const __m512 value = _mm512_mask_blend_ps(non_positive, PackedExpInRange16(argument), _mm512_set1_ps(1.0f));
  const unsigned fixed = static_cast<unsigned>(in_range | non_positive);
  if (fixed != 0xFFFFu) {
    alignas(64) float original[16];
    _mm512_store_ps(original, x);
    _mm512_storeu_ps(p, value);
    for (int k = 0; k < 16; ++k) {
      if ((fixed & (1u << k)) == 0) p[k] = std::exp(std::sqrt(original[k]) * minus_scale);
    }
    return;
  }
  _mm512_storeu_ps(p, value);
}
#endif

// The map over [first, last), in the widest groups this CPU runs and then four elements at a time.
// The last size mod 4 elements go through the four-float routine in a padded group, so an element's
// bits do not depend on where a range was cut (and a symmetric kernel matrix comes out exactly
// symmetric).
void ExpSqrtScaleFloatBlock(float minus_scale, float* first, float* last) {
  float* p = first;
#ifdef TARNELLA_HAVE_WIDE_VERSIONS
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
      for (; last - p >= 16; p += 16) ExpSqrtScaleSixteenFloats(minus_scale, p);
      break;
    case vector_dispatch::Level::kAvx2:
      for (; last - p >= 8; p += 8) ExpSqrtScaleEightFloats(minus_scale, p);
      break;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  for (; last - p >= 4; p += 4) ExpSqrtScaleFourFloats(minus_scale, p);
  if (p == last) return;
  float group[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::ptrdiff_t rest = last - p;
  std::copy(p, last, group);
  ExpSqrtScaleFourFloats(minus_scale, group);
  std::copy(group, group + rest, p);
}

// Kernel widths must be at least the smallest normal T; written so that NaN fails too (it would
// turn every distance into NaN). `function` names the raiser.
template <typename T>
void CheckKernelWidth(const char* function, double kernel_width) {
  if (!(kernel_width >= static_cast<double>(std::numeric_limits<T>::min()))) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Parameter kernel width = %g is too small.", kernel_width));
  }
}

// The blocks of the distance maps (two threads at most) and of the exponential kernel (four).
std::size_t HalvesBlock(Eigen::Index elements) { return static_cast<std::size_t>(elements) / 2 + 1; }
std::size_t QuartersBlock(Eigen::Index elements) { return static_cast<std::size_t>(elements) / 4 + 1; }

// Squared distances q become q^exponent / kernel_width (0 where q <= 0) on two threads; exponent 1
// with width 1 leaves them as they are, negative rounding remainders included.
template <typename T>
void MapSquaredDistancesToDistances(RowMajorMatrix<T>& D, double kernel_width, double exponent) {
  const T scale = static_cast<T>(1.0 / kernel_width);
  T* begin = D.data();
  const T* end = begin + D.size();
  const std::size_t block = HalvesBlock(D.size());
  if (exponent == 0.5) {
    SqrtScaleRangeWorker(scale, begin, end, block);
  } else if (exponent == 1 && kernel_width == 1) {
    return;
  } else {
    PowScaleRangeWorker(static_cast<T>(exponent), scale, begin, end, block);
  }
}

// The squared Mahalanobis distances of the items (the rows of `items`, a k x v view) under the
// covariance of the v variables, estimated over the items. `rows` and `cols` are X's, for the message;
// `function` names the raiser.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredMahalanobisOfItems(const char* function, const Items& items, Eigen::Index rows,
                                            Eigen::Index cols) {
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  RowMajorMatrix<T> Y = items;
  const Eigen::Matrix<T, 1, Eigen::Dynamic> means = ComputeColMeans(Y);
  Y.rowwise() -= means;
  RowMajorMatrix<T> C(v, v);
  C.noalias() = Y.transpose() * Y;
  C /= static_cast<T>(k - 1);
  Y.resize(0, 0);
  const Eigen::LLT<RowMajorMatrix<T>> llt(C);
  // A failed factorisation leaves a factor whose solve gives huge, infinite or NaN "distances". With
  // fewer items than variables plus one the covariance is singular whatever rounding makes of its
  // pivots, so that case is refused by its shape.
  if (k < v + 1 || llt.info() != Eigen::Success) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__, "Covariance matrix of %ldx%ld matrix is not positive definite.",
        static_cast<long>(rows), static_cast<long>(cols)));
  }
  RowMajorMatrix<T> Q = RowMajorMatrix<T>::Identity(v, v);
  llt.solveInPlace(Q);
  // G from the uncentred items: the centring serves the covariance only.
  RowMajorMatrix<T> items_q(k, v);
  items_q.noalias() = items * Q;
  RowMajorMatrix<T> G(k, k);
  G.noalias() = items_q * items.transpose();
  const Vector<T> d = G.diagonal();
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) G(i, j) = (d(i) + d(j)) - T(2) * G(i, j);
  }
  return G;
}

// Student-t similarities over squared Mahalanobis distances D of items with p components.
template <typename T>
void StudentTFromSquaredDistances(RowMajorMatrix<T>& D, double nu, Eigen::Index p) {
  // For nu > 2 the scale matrix is the covariance times (nu - 2) / nu, so that the kernel is the
  // density shape of a t distribution with the data's covariance; that needs nu > 2. For 1 <= nu <= 2
  // the covariance itself is taken as the scale matrix (a = 1 / nu). The two forms differ in scale at
  // nu = 2 (1/nu = 0.5 against 1/(nu - 2) = infinity), where the first is the only one defined.
  const T a = static_cast<T>(nu > 2 ? 1.0 / (nu - 2.0) : 1.0 / nu);
  D.array() = D.array() * a + T(1);
  const T q = static_cast<T>(-(static_cast<double>(p) + nu) / 2.0);
  PowScaleRangeWorker(q, T(1), D.data(), D.data() + D.size(), HalvesBlock(D.size()));
}

template <typename T>
void CheckNu(const char* function, double nu) {
  // Written so that NaN fails too.
  if (!(nu >= 1)) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__, "Invalid nu parameter = %g for Student's t-Distribution.", nu));
  }
}

}  // namespace

// ---- Element maps ----

template <typename T>
void SqrtScaleRangeWorker(T scale, T* begin, const T* end, std::size_t block) {
  const double s = static_cast<double>(scale);
  MapRangeOnChain(begin, end, block, [s](T x) {
    if (0 >= x) return T(0);
    return static_cast<T>(std::sqrt(static_cast<double>(x)) * s);
  });
}

template <typename T>
void PowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block) {
  const double e = static_cast<double>(exponent);
  const double s = static_cast<double>(scale);
  MapRangeOnChain(begin, end, block, [e, s](T x) {
    if (0 >= x) return T(0);
    return static_cast<T>(std::pow(static_cast<double>(x), e) * s);
  });
}

template <typename T>
void ExpSqrtScaleRangeWorker(T scale, T* begin, const T* end, std::size_t block) {
  const T minus_scale = -scale;
  if constexpr (std::is_same_v<T, float>) {
    // The default kernel's map, four elements at a time.
    RunChainedRangeTasks(0, static_cast<std::size_t>(end - begin), block,
                         [begin, minus_scale](std::size_t b, std::size_t e) {
                           ExpSqrtScaleFloatBlock(minus_scale, begin + b, begin + e);
                         });
  } else {
    MapRangeOnChain(begin, end, block, [minus_scale](T x) {
      if (0 >= x) return T(1);
      return T(std::exp(std::sqrt(x) * minus_scale));
    });
  }
}

template <typename T>
void ExpPowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block) {
  const T minus_scale = -scale;
  MapRangeOnChain(begin, end, block, [exponent, minus_scale](T x) {
    if (0 >= x) return T(1);
    return T(std::exp(std::pow(x, exponent) * minus_scale));
  });
}

template <typename T>
void ApplyExponentialKernelToSquaredDistancesInPlace(RowMajorMatrix<T>& D, MatrixScalarNormalizationForm form,
                                                     double kernel_width, double exponent) {
  T* begin = D.data();
  const T* end = begin + D.size();
  const std::size_t block = QuartersBlock(D.size());
  if (form == NO_NORMALIZATION) {
    const T scale = static_cast<T>(1.0 / kernel_width);
    if (exponent == 0.5) {
      ExpSqrtScaleRangeWorker(scale, begin, end, block);
    } else {
      ExpPowScaleRangeWorker(static_cast<T>(exponent), scale, begin, end, block);
    }
    return;
  }
  if (exponent == 0.5) {
    SqrtScaleRangeWorker(T(1), begin, end, block);
  } else {
    PowScaleRangeWorker(static_cast<T>(exponent), T(1), begin, end, block);
  }
  const double N = ComputeGlobalNormalizer(D, form, false, 2.0);
  const T c = static_cast<T>(-1.0 / (kernel_width * N));
  D.array() = (D.array() * c).exp();
}

// ---- Euclidean distances ----

template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = SquaredDistanceMatrixOfRows(X);
  MapSquaredDistancesToDistances(D, kernel_width, exponent);
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = SquaredDistanceMatrixOfCols(X);
  MapSquaredDistancesToDistances(D, kernel_width, exponent);
  return D;
}

// ---- Mahalanobis distances ----

template <typename T>
RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(
    const RowMajorMatrix<T>& X) {
  if (X.rows() < 2) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid parameters, %ldx%ld matrix must have at least two rows.",
                       static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  return SquaredMahalanobisOfItems<T>(__func__, X, X.rows(), X.cols());
}

template <typename T>
RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(
    const RowMajorMatrix<T>& X) {
  if (X.cols() < 2) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid parameters, %ldx%ld matrix must have at least two cols.",
                       static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  return SquaredMahalanobisOfItems<T>(__func__, X.transpose(), X.rows(), X.cols());
}

template <typename T>
RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                            double kernel_width,
                                                                            double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X);
  MapSquaredDistancesToDistances(D, kernel_width, exponent);
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                            double kernel_width,
                                                                            double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(X);
  MapSquaredDistancesToDistances(D, kernel_width, exponent);
  return D;
}

// ---- Student-t kernel ----

template <typename T>
RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                                   double nu) {
  CheckNu<T>(__func__, nu);
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X);
  StudentTFromSquaredDistances(D, nu, X.cols());
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                                   double nu) {
  CheckNu<T>(__func__, nu);
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(X);
  StudentTFromSquaredDistances(D, nu, X.rows());
  return D;
}

// ---- Exponential kernel ----

template <typename T>
RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
    const RowMajorMatrix<T>& X, MatrixScalarNormalizationForm form, bool mahalanobis, double kernel_width,
    double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = mahalanobis ? DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X)
                                    : SquaredDistanceMatrixOfRows(X);
  ApplyExponentialKernelToSquaredDistancesInPlace(D, form, kernel_width, exponent);
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
    const RowMajorMatrix<T>& X, MatrixScalarNormalizationForm form, bool mahalanobis, double kernel_width,
    double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  RowMajorMatrix<T> D = mahalanobis ? DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(X)
                                    : SquaredDistanceMatrixOfCols(X);
  ApplyExponentialKernelToSquaredDistancesInPlace(D, form, kernel_width, exponent);
  return D;
}

#define TARNELLA_INSTANTIATE_DISTANCE_KERNELS(T)                                                  \
  template void SqrtScaleRangeWorker(T, T*, const T*, std::size_t);                               \
  template void PowScaleRangeWorker(T, T, T*, const T*, std::size_t);                             \
  template void ExpSqrtScaleRangeWorker(T, T*, const T*, std::size_t);                            \
  template void ExpPowScaleRangeWorker(T, T, T*, const T*, std::size_t);                          \
  template void ApplyExponentialKernelToSquaredDistancesInPlace(                                  \
      RowMajorMatrix<T>&, MatrixScalarNormalizationForm, double, double);                         \
  template RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(             \
      const RowMajorMatrix<T>&, double, double);                                                  \
  template RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixColVarVImplementation(             \
      const RowMajorMatrix<T>&, double, double);                                                  \
  template RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(     \
      const RowMajorMatrix<T>&);                                                                  \
  template RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(     \
      const RowMajorMatrix<T>&);                                                                  \
  template RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(           \
      const RowMajorMatrix<T>&, double, double);                                                  \
  template RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(           \
      const RowMajorMatrix<T>&, double, double);                                                  \
  template RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(    \
      const RowMajorMatrix<T>&, double);                                                          \
  template RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(    \
      const RowMajorMatrix<T>&, double);                                                          \
  template RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation( \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double, double);             \
  template RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation( \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double, double);

TARNELLA_INSTANTIATE_DISTANCE_KERNELS(float)
TARNELLA_INSTANTIATE_DISTANCE_KERNELS(double)
#undef TARNELLA_INSTANTIATE_DISTANCE_KERNELS

}  // namespace tarnella::matrixinplacetransformations
