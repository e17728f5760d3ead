#include "functions/facility_location_gain_bounds.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "utils/vector_dispatch.h"

namespace tarnella::facility_location_internal {
namespace {

// The row is read once, front to back, and usually from memory: the prefetch runs 2 KiB ahead (into
// the next row near its end, which is harmless), so that the walk goes on streaming across pages.
constexpr int64_t kPrefetchAhead = 512;

// Every version sums the rises in several independent float accumulators (no chain of additions
// waits on the one before, unlike the exact sum's four lanes) and counts the rises above zero. The
// scalar tail adds its rises one by one onto the reduced total.
inline void AddTail(const float* row, const float* maxima, int64_t j, int64_t m, FastRiseSum* out) {
  for (; j < m; ++j) {
    if (row[j] > maxima[j]) {
      out->sum += row[j] - maxima[j];
      ++out->nonzero;
    }
  }
}

FastRiseSum SumRisesBaseline(const float* row, const float* maxima, int64_t m) {
  FastRiseSum out;
  int64_t j = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  __m128i c0 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
  for (; j + 16 <= m; j += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(row + j + kPrefetchAhead), _MM_HINT_T0);
    // maxps(x, 0) is 0 when x is NaN, as in the exact sum.
    const __m128 t0 = _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(maxima + j)), zero);
    const __m128 t1 = _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(row + j + 4), _mm_loadu_ps(maxima + j + 4)), zero);
    const __m128 t2 = _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(row + j + 8), _mm_loadu_ps(maxima + j + 8)), zero);
    const __m128 t3 = _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(row + j + 12), _mm_loadu_ps(maxima + j + 12)), zero);
    s0 = _mm_add_ps(s0, t0);
    s1 = _mm_add_ps(s1, t1);
    s2 = _mm_add_ps(s2, t2);
    s3 = _mm_add_ps(s3, t3);
    // A true comparison is -1 in each lane: subtracting it counts.
    c0 = _mm_sub_epi32(c0, _mm_castps_si128(_mm_cmpgt_ps(t0, zero)));
    c1 = _mm_sub_epi32(c1, _mm_castps_si128(_mm_cmpgt_ps(t1, zero)));
    c0 = _mm_sub_epi32(c0, _mm_castps_si128(_mm_cmpgt_ps(t2, zero)));
    c1 = _mm_sub_epi32(c1, _mm_castps_si128(_mm_cmpgt_ps(t3, zero)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  out.sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  alignas(16) int32_t counts[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), _mm_add_epi32(c0, c1));
  out.nonzero = static_cast<int64_t>(counts[0]) + counts[1] + counts[2] + counts[3];
#endif
  AddTail(row, maxima, j, m, &out);
  return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNELLA_HAVE_WIDE_VERSIONS 1

__attribute__((target("avx2,popcnt"))) FastRiseSum SumRisesAvx2(const float* row, const float* maxima,
                                                                int64_t m) {
  FastRiseSum out;
  int64_t j = 0;
  const __m256 zero = _mm256_setzero_ps();
  __m256 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  int64_t count = 0;
  for (; j + 32 <= m; j += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(row + j + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row + j + kPrefetchAhead + 16), _MM_HINT_T0);
    const __m256 t0 =
        _mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j), _mm256_loadu_ps(maxima + j)), zero);
    const __m256 t1 =
        _mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j + 8), _mm256_loadu_ps(maxima + j + 8)), zero);
    const __m256 t2 =
        _mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j + 16), _mm256_loadu_ps(maxima + j + 16)), zero);
    const __m256 t3 =
        _mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j + 24), _mm256_loadu_ps(maxima + j + 24)), zero);
    s0 = _mm256_add_ps(s0, t0);
    s1 = _mm256_add_ps(s1, t1);
    s2 = _mm256_add_ps(s2, t2);
    s3 = _mm256_add_ps(s3, t3);
    const unsigned mask =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(t0, zero, _CMP_GT_OQ))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(t1, zero, _CMP_GT_OQ))) << 8 |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(t2, zero, _CMP_GT_OQ))) << 16 |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(t3, zero, _CMP_GT_OQ))) << 24;
    count += __builtin_popcount(mask);
  }
  const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, half);
  out.sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  out.nonzero = count;
  AddTail(row, maxima, j, m, &out);
  return out;
}

// maxps with every lane selected: the unmasked intrinsic draws a false "maybe uninitialized" warning
// from GCC 12's headers.
__attribute__((target("avx512f"))) inline __m512 Max512(__m512 x, __m512 zero) {
  return _mm512_mask_max_ps(zero, static_cast<__mmask16>(0xFFFF), x, zero);
}

__attribute__((target("avx512f,popcnt"))) FastRiseSum SumRisesAvx512(const float* row, const float* maxima,
                                                                     int64_t m) {
  FastRiseSum out;
  int64_t j = 0;
  const __m512 zero = _mm512_setzero_ps();
  __m512 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  int64_t count = 0;
  for (; j + 64 <= m; j += 64) {
    for (int line = 0; line < 64; line += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(row + j + kPrefetchAhead + line), _MM_HINT_T0);
    }
    const __m512 t0 = Max512(_mm512_sub_ps(_mm512_loadu_ps(row + j), _mm512_loadu_ps(maxima + j)), zero);
    const __m512 t1 =
        Max512(_mm512_sub_ps(_mm512_loadu_ps(row + j + 16), _mm512_loadu_ps(maxima + j + 16)), zero);
    const __m512 t2 =
        Max512(_mm512_sub_ps(_mm512_loadu_ps(row + j + 32), _mm512_loadu_ps(maxima + j + 32)), zero);
    const __m512 t3 =
        Max512(_mm512_sub_ps(_mm512_loadu_ps(row + j + 48), _mm512_loadu_ps(maxima + j + 48)), zero);
    s0 = _mm512_add_ps(s0, t0);
    s1 = _mm512_add_ps(s1, t1);
    s2 = _mm512_add_ps(s2, t2);
    s3 = _mm512_add_ps(s3, t3);
    const uint64_t mask = static_cast<uint64_t>(_mm512_cmp_ps_mask(t0, zero, _CMP_GT_OQ)) |
                          static_cast<uint64_t>(_mm512_cmp_ps_mask(t1, zero, _CMP_GT_OQ)) << 16 |
                          static_cast<uint64_t>(_mm512_cmp_ps_mask(t2, zero, _CMP_GT_OQ)) << 32 |
                          static_cast<uint64_t>(_mm512_cmp_ps_mask(t3, zero, _CMP_GT_OQ)) << 48;
    count += __builtin_popcountll(mask);
  }
  for (; j + 16 <= m; j += 16) {
    const __m512 t = Max512(_mm512_sub_ps(_mm512_loadu_ps(row + j), _mm512_loadu_ps(maxima + j)), zero);
    s0 = _mm512_add_ps(s0, t);
    count += __builtin_popcount(static_cast<unsigned>(_mm512_cmp_ps_mask(t, zero, _CMP_GT_OQ)));
  }
  const __m512 s = _mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, s);
  // A pairwise tree over the 16 lanes: 4 additions deep.
  for (int width = 8; width >= 1; width /= 2) {
    for (int k = 0; k < width; ++k) lanes[k] += lanes[k + width];
  }
  out.sum = lanes[0];
  out.nonzero = count;
  AddTail(row, maxima, j, m, &out);
  return out;
}
#endif

}  // namespace

FastRiseSum SumRisesFast(const float* row, const float* maxima, int64_t m) {
#ifdef TARNELLA_HAVE_WIDE_VERSIONS
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
      return SumRisesAvx512(row, maxima, m);
    case vector_dispatch::Level::kAvx2:
      return SumRisesAvx2(row, maxima, m);
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  return SumRisesBaseline(row, maxima, m);
}

// Why the bounds hold. Let t_j be the rises, non-negative floats (+Inf allowed) that every
// evaluation forms the same way (one correctly rounded subtraction, then the maximum with 0), and
// S their exact real sum. Any float summation of them is a binary tree of additions, and in the
// default floating-point environment (round to nearest, no flushing of subnormals) a float addition
// that does not overflow returns (a + b)(1 + d) with |d| <= u = 2^-24, and is exact (d = 0) when an
// operand is zero. So the computed sum is sum_j t_j * prod_{k on j's path} (1 + d_k), and the
// additions on any path that can round are those that take a non-zero rise (at most N, the count of
// non-zero rises) plus those that join two partial sums (at most `extra_depth`). With D = N +
// extra_depth, |prod - 1| <= gamma_D = D u / (1 - D u) (Higham, Accuracy and Stability of Numerical
// Algorithms, Lemma 3.1), and since every t_j >= 0:
//     |s - S| <= gamma_D * S   for the fast sum c and for the exact sum e alike.
// Hence |e - c| <= 2 gamma_D S <= 2 gamma_D / (1 - gamma_D) * c. For D <= 2^16, D u <= 2^-8 and
// 2 gamma_D / (1 - gamma_D) < 2.02 D u < 2^-22 D, so e lies in [c - 2^-22 D c, c + 2^-22 D c].
// In double, E = c (D + 1) 2^-22 is exact (a 24-bit by 17-bit product scaled by a power of two, far
// from double's limits), and c - E and c + E each round once, by at most 2^-53 (c + E) < 2^-22 c:
// the extra unit of D covers it. Overflow: with c <= 2^100 every partial sum of either evaluation is
// at most (1 + gamma_D) S < 2^102, far below the float range, so the model above applies; a fast sum
// that is infinite (an infinite rise, or an overflow) or above 2^100 gives no bounds. A fast sum of
// zero means every rise is zero, and the bounds [0, 0] say so.
bool BoundExactRiseSum(const FastRiseSum& fast, int64_t extra_depth, double* lower, double* upper) {
  const double c = static_cast<double>(fast.sum);
  const int64_t depth = fast.nonzero + extra_depth;
  if (!(c <= 0x1p100) || fast.nonzero < 0 || extra_depth < 0 || depth > (int64_t{1} << 16)) return false;
  const double error = c * static_cast<double>(depth + 1) * 0x1p-22;
  *lower = c - error;
  *upper = c + error;
  return true;
}

}  // namespace tarnella::facility_location_internal
