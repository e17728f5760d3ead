#include "functions/facility_location_gain_bounds.h"

#include <cmath>
#include <cstring>

#include "matrixvector/vector_lanes_internal.h"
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

// The rises row - maxima of N concepts where the difference is above 0, else 0 (NaN included, as
// maxps gives them), with their count taken off *count (a true comparison is -1 in each lane). The
// mask clears the lanes by a bitwise and: one comparison and no selection per vector.
template <int N>
TARNELLA_LANES_INLINE typename vector_lanes::FloatLanes<N>::F Rises(
    const float* row, const float* maxima, typename vector_lanes::FloatLanes<N>::I* count) {
  using F = typename vector_lanes::FloatLanes<N>::F;
  using I = typename vector_lanes::FloatLanes<N>::I;
  const F difference = vector_lanes::Load<F>(row) - vector_lanes::Load<F>(maxima);
  const I above = difference > F{};
  *count -= above;
  return (F)(above & (I)difference);
}

// The one body of every version, N lanes a register: four accumulators of 4N concepts a step, then
// whole registers into the first, joined in 2 + log2(N) additions (at most 6), then the scalar tail.
template <int N>
TARNELLA_LANES_INLINE FastRiseSum SumRisesBody(const float* row, const float* maxima, int64_t m) {
  using F = typename vector_lanes::FloatLanes<N>::F;
  using I = typename vector_lanes::FloatLanes<N>::I;
  F s0 = F{}, s1 = F{}, s2 = F{}, s3 = F{};
  I c0 = I{}, c1 = I{};
  int64_t j = 0;
  for (; j + 4 * N <= m; j += 4 * N) {
    for (int line = 0; line < 4 * N; line += 16) __builtin_prefetch(row + j + kPrefetchAhead + line, 0, 3);
    s0 += Rises<N>(row + j, maxima + j, &c0);
    s1 += Rises<N>(row + j + N, maxima + j + N, &c1);
    s2 += Rises<N>(row + j + 2 * N, maxima + j + 2 * N, &c0);
    s3 += Rises<N>(row + j + 3 * N, maxima + j + 3 * N, &c1);
  }
  for (; j + N <= m; j += N) s0 += Rises<N>(row + j, maxima + j, &c0);
  const F s = (s0 + s1) + (s2 + s3);
  const I c = c0 + c1;
  float lanes[N];
  int32_t counts[N];
  std::memcpy(lanes, &s, sizeof s);
  std::memcpy(counts, &c, sizeof c);
  for (int width = N / 2; width >= 1; width /= 2) {
    for (int k = 0; k < width; ++k) lanes[k] += lanes[k + width];
  }
  FastRiseSum out;
  out.sum = lanes[0];
  for (int k = 0; k < N; ++k) out.nonzero += counts[k];
  AddTail(row, maxima, j, m, &out);
  return out;
}

FastRiseSum SumRisesBaseline(const float* row, const float* maxima, int64_t m) {
  return SumRisesBody<4>(row, maxima, m);
}

#ifdef TARNELLA_HAVE_WIDE_LANES

__attribute__((target("avx2"))) FastRiseSum SumRisesAvx2(const float* row, const float* maxima, int64_t m) {
  return SumRisesBody<8>(row, maxima, m);
}

#ifndef TARNELLA_NO_AVX512
__attribute__((target("avx512f"))) FastRiseSum SumRisesAvx512(const float* row, const float* maxima,
                                                              int64_t m) {
  return SumRisesBody<16>(row, maxima, m);
}
#endif
#endif

}  // namespace

FastRiseSum SumRisesFast(const float* row, const float* maxima, int64_t m) {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      return SumRisesAvx512(row, maxima, m);
#endif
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

// The same lemma read both ways: a float sum s and the real sum S of the same rises satisfy
// |s - S| <= gamma_D S, and so also S <= s / (1 - gamma_D) and |s - S| <= gamma_D / (1 - gamma_D) s.
// For D <= 2^16 both factors are below 1.01 D u < 2^-23 D, so a bound A on either sum gives
// |s - S| < 2^-23 D A. The extra unit of D, 2^-23 A, covers the rounding of the double product (by at
// most 2^-53 of it) and of a caller's one addition or subtraction of the spread to a value of at most
// A (2^-53 of the result each). The range limit is BoundExactRiseSum's.
bool RiseSumSpread(double at_most, int64_t depth, double* spread) {
  if (!(at_most >= 0.0 && at_most <= 0x1p100) || depth < 0 || depth > (int64_t{1} << 16)) return false;
  *spread = at_most * static_cast<double>(depth + 1) * 0x1p-23;
  return true;
}

}  // namespace tarnella::facility_location_internal
