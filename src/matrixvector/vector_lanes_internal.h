// The compiler's generic vectors at the widths of the vector levels, for kernels written once and
// instantiated inside functions compiled for each level (__attribute__((target(...)))). Every width
// used is a whole register of the instruction set it runs on: a wider generic vector would get its
// comparisons done lane by lane. Used by elementwise_vector_kernels.cc (whose packet logarithm and
// exponential run through the group maps below), the distance maps' exp(-sqrt x) (likewise), the column
// variances, the facility-location gain bounds and the products' kernels, which share the
// transposition of small squares with the mirroring of symmetric results.
//
// Including it silences -Wpsabi for the rest of the file: the wide vectors only ever pass between
// functions compiled for their own instruction set, so the warnings about passing them between
// differently compiled functions do not apply.
#ifndef TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define TARNELLA_LANES_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 and AVX-512 instantiations can be compiled here.
#define TARNELLA_HAVE_WIDE_LANES 1
#include <immintrin.h>
#endif

#include "utils/vector_dispatch.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tarnella::vector_lanes {

// N float lanes (F) with the signed and unsigned integer lanes of their bits (I, U); N is 4, 8 or 16.
template <int N>
struct FloatLanes {
  typedef float F __attribute__((vector_size(4 * N)));
  typedef int32_t I __attribute__((vector_size(4 * N)));
  typedef uint32_t U __attribute__((vector_size(4 * N)));
};

// N double lanes; N is 2, 4 or 8.
template <int N>
struct DoubleLanes {
  typedef double D __attribute__((vector_size(8 * N)));
};

template <typename V, typename S>
TARNELLA_LANES_INLINE V Splat(S value) {
  return V{} + value;
}

// Loads and stores at the alignment of the entries. Through a vector type of that alignment rather than
// memcpy: the generic templates are first compiled for the baseline, where a wide memcpy would be
// split into 16-byte moves before it reaches a wider function.
template <typename V, typename S>
TARNELLA_LANES_INLINE V Load(const S* p) {
  typedef V Unaligned __attribute__((aligned(alignof(S)), may_alias));
  return *reinterpret_cast<const Unaligned*>(p);
}

template <typename V, typename S>
TARNELLA_LANES_INLINE void Store(S* p, const V& v) {
  typedef V Unaligned __attribute__((aligned(alignof(S)), may_alias));
  *reinterpret_cast<Unaligned*>(p) = v;
}

// mask ? a : b lane by lane, for a mask of all-ones or all-zeros lanes.
template <typename V, typename M>
TARNELLA_LANES_INLINE V Select(const M& mask, const V& a, const V& b) {
  return (V)((mask & (M)a) | (~mask & (M)b));
}

// The sign bits of the lanes, lane k in bit k. The wide ones are plain inline and take their vectors by
// reference: a generic template that calls them is compiled for the baseline before it is inlined into
// a wider function, so GCC would refuse to force their inlining there and Clang to pass wide vectors by
// value.
TARNELLA_LANES_INLINE unsigned SignBits(const FloatLanes<4>::F& x) {
  return static_cast<unsigned>(_mm_movemask_ps((__m128)x));
}

#ifdef TARNELLA_HAVE_WIDE_LANES
__attribute__((target("avx2"))) inline unsigned SignBits(const FloatLanes<8>::F& x) {
  return static_cast<unsigned>(_mm256_movemask_ps((__m256)x));
}
__attribute__((target("avx512f"))) inline unsigned SignBits(const FloatLanes<16>::F& x) {
  return _mm512_cmplt_epi32_mask((__m512i)x, _mm512_setzero_si512());
}
#endif

#ifdef TARNELLA_HAVE_WIDE_LANES
// Transposes the 8 x 8 floats (4 x 4 doubles) at src[r * src_stride + c] into dst[c * dst_stride + r],
// the 32 bytes of a row at a time: moves of the entries' bits, NaN payloads and all. Used to pack a
// product's operand by rows and to mirror a symmetric result's triangle.
__attribute__((target("avx2"))) inline void Transpose8x8(const float* src, std::ptrdiff_t src_stride,
                                                         float* dst, std::ptrdiff_t dst_stride) {
  __m256 r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * src_stride);
  __m256 t[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
  }
  __m256 u[8];
#pragma GCC unroll 2
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    _mm256_storeu_ps(dst + i * dst_stride, _mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
    _mm256_storeu_ps(dst + (i + 4) * dst_stride, _mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
  }
}
__attribute__((target("avx2"))) inline void Transpose4x4(const double* src, std::ptrdiff_t src_stride,
                                                         double* dst, std::ptrdiff_t dst_stride) {
  __m256d r[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r[i] = _mm256_loadu_pd(src + i * src_stride);
  const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);
  const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
  const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
  _mm256_storeu_pd(dst, _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_storeu_pd(dst + dst_stride, _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_storeu_pd(dst + 2 * dst_stride, _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_storeu_pd(dst + 3 * dst_stride, _mm256_permute2f128_pd(t1, t3, 0x31));
}
__attribute__((target("avx2"))) inline void TransposeSquare(const float* src, std::ptrdiff_t src_stride,
                                                            float* dst, std::ptrdiff_t dst_stride) {
  Transpose8x8(src, src_stride, dst, dst_stride);
}
__attribute__((target("avx2"))) inline void TransposeSquare(const double* src, std::ptrdiff_t src_stride,
                                                            double* dst, std::ptrdiff_t dst_stride) {
  Transpose4x4(src, src_stride, dst, dst_stride);
}
#endif

// ---- Float maps by groups of lanes, the same bits wherever an element stands ----
//
// A group map is an object whose `template <int N> void Apply(float* p) const` (forced inline) maps the
// N floats at p in place, every lane by the same operations in the same order at N = 4, 8 and 16.

// N floats at p widened to double: one widening instruction per width, named here because GCC 12
// widens a generic vector of floats piece by piece in a template compiled for the baseline. The two
// floats come in as the bits of one double, copied: a float address is misaligned for a double in
// every other row of an odd-width matrix, and the copy compiles to the same 8-byte load. The wide ones
// are plain inline and give their vectors by reference: the generic templates that call them are
// compiled for the baseline before they are inlined, so GCC would refuse to force their inlining there
// and Clang to return wide vectors by value.
TARNELLA_LANES_INLINE void WidenFloats(const float* p, DoubleLanes<2>::D& out) {
  double two_floats;
  std::memcpy(&two_floats, p, sizeof two_floats);
  out = (DoubleLanes<2>::D)_mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(two_floats)));
}
#ifdef TARNELLA_HAVE_WIDE_LANES
__attribute__((target("avx2"))) inline void WidenFloats(const float* p, DoubleLanes<4>::D& out) {
  out = (DoubleLanes<4>::D)_mm256_cvtps_pd(_mm_loadu_ps(p));
}
// The zero-masked conversion with every lane selected: the unmasked intrinsic draws a false "maybe
// uninitialized" warning from GCC 12's headers.
__attribute__((target("avx512f"))) inline void WidenFloats(const float* p, DoubleLanes<8>::D& out) {
  out = (DoubleLanes<8>::D)_mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xFF), _mm256_loadu_ps(p));
}
#endif

// The whole groups of N from p on; returns the end of the last one.
template <int N, typename Group>
TARNELLA_LANES_INLINE float* ApplyGroups(const Group& group, float* p, const float* last) {
  for (; last - p >= N; p += N) group.template Apply<N>(p);
  return p;
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <typename Group>
__attribute__((target("avx2"))) float* ApplyGroupsAvx2(const Group& group, float* p, const float* last) {
  return ApplyGroups<8>(group, p, last);
}

#ifndef TARNELLA_NO_AVX512
template <typename Group>
__attribute__((target("avx512f"))) float* ApplyGroupsAvx512(const Group& group, float* p, const float* last) {
  return ApplyGroups<16>(group, p, last);
}
#endif
#endif

// The map over [first, last), in the widest groups this CPU runs and then four floats at a time. The
// last size mod 4 floats go through a group of four padded with zeros, so that an element's bits
// depend on its value only: not on the vector level, on where it stands, or on where a range was cut.
template <typename Group>
void ApplyGroupsAtEveryPosition(const Group& group, float* first, float* last) {
  float* p = first;
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      p = ApplyGroupsAvx512(group, p, last);
      break;
#endif
    case vector_dispatch::Level::kAvx2:
      p = ApplyGroupsAvx2(group, p, last);
      break;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  p = ApplyGroups<4>(group, p, last);
  if (p == last) return;
  float padded[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::ptrdiff_t rest = last - p;
  std::copy(p, last, padded);
  group.template Apply<4>(padded);
  std::copy(padded, padded + rest, p);
}

}  // namespace tarnella::vector_lanes

#endif  // TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H
