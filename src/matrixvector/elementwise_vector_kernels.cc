#include "matrixvector/elementwise_vector_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "matrixvector/vector_lanes_internal.h"
#include "utils/vector_dispatch.h"

// The kernels are written once over the compiler's generic vectors and instantiated at three widths,
// each a whole register of the instruction set of the function it is inlined into.
namespace tarnella::elementwise_vector_kernels {
namespace {

using namespace vector_lanes;

// ---- Logarithm: the numerical library's packet form, operation for operation ----------------------
//
// The library's float logarithm (Cephes' polynomial after a frexp that maps the significand to
// [sqrt(1/2), sqrt(2))) in the order its baseline packets run it: every multiply-add is a product
// rounded before the sum, and the final selections give -inf for 0, +inf for +inf and the all-ones
// NaN for a negative or NaN entry.
template <int N>
TARNELLA_LANES_INLINE typename FloatLanes<N>::F PacketLog(const typename FloatLanes<N>::F& in) {
  using F = typename FloatLanes<N>::F;
  using I = typename FloatLanes<N>::I;
  const F one = Splat<F>(1.0f);
  const F min_normal = (F)Splat<I>(0x00800000);
  const F pos_inf = (F)Splat<I>(0x7f800000);
  const F neg_inf = (F)Splat<I>(static_cast<int32_t>(0xff800000u));

  // Truncated to the smallest normal, so the frexp below never sees a subnormal. Each mask goes
  // straight into one selection, which keeps it in a mask register on AVX-512.
  const F x0 = Select<F>(in < min_normal, min_normal, in);
  const I bits = (I)x0;
  const F biased = __builtin_convertvector((bits & 0x7fffffff) >> 23, F);
  const F significand = (F)((bits & static_cast<int32_t>(0x807fffffu)) | 0x3f000000);
  // The non-finite (biased exponent 255) keep their value and take exponent 0; 0 cannot reach here.
  // The comparisons are written as orderings: the compiler keeps those in vector registers.
  const F non_finite_exponent = Splat<F>(254.5f);
  F x = Select<F>(biased > non_finite_exponent, x0, significand);
  F e = Select<F>(biased > non_finite_exponent, F{}, biased + Splat<F>(-126.0f));

  const F sqrt_half = Splat<F>(0.707106781186547524f);
  const F tmp = Select<F>(x < sqrt_half, x, F{});
  e = e - Select<F>(x < sqrt_half, one, F{});
  x = x - one;
  x = x + tmp;

  const F x2 = x * x;
  const F x3 = x2 * x;
  F y = Splat<F>(7.0376836292E-2f) * x + Splat<F>(-1.1514610310E-1f);
  F y1 = Splat<F>(-1.2420140846E-1f) * x + Splat<F>(+1.4249322787E-1f);
  F y2 = Splat<F>(+2.0000714765E-1f) * x + Splat<F>(-2.4999993993E-1f);
  y = y * x + Splat<F>(1.1676998740E-1f);
  y1 = y1 * x + Splat<F>(-1.6668057665E-1f);
  y2 = y2 * x + Splat<F>(+3.3333331174E-1f);
  y = y * x3 + y1;
  y = y * x3 + y2;
  y = y * x3;
  y = Splat<F>(-0.5f) * x2 + y;
  x = x + y;
  x = e * Splat<F>(static_cast<float>(0.693147180559945309417232121458)) + x;

  // The special entries by their bits: +inf stays, a negative or NaN entry (-0 aside) becomes the
  // all-ones NaN, and either zero -inf.
  const I in_bits = (I)in;
  const I magnitude = in_bits & 0x7fffffff;
  // All ones where the sign bit is set or the magnitude lies above infinity's, by arithmetic shifts.
  const I invalid = (in_bits >> 31) | ((Splat<I>(0x7f800000) - magnitude) >> 31);
  F out = Select<F>(in_bits == Splat<I>(0x7f800000), pos_inf, x);
  out = (F)((I)out | invalid);
  return Select<F>(magnitude == I{}, neg_inf, out);
}

// The library's float exponential (Cephes' reduction and polynomial, then a scaling by 2^m in four
// factors that cannot overflow on the way) in the order its baseline packets run it. Its minimum and
// maximum keep their first operand when either is NaN, and its floor is formed by adding and
// subtracting 2^23, as on processors without a rounding instruction.
template <int N>
TARNELLA_LANES_INLINE typename FloatLanes<N>::F PacketExp(const typename FloatLanes<N>::F& in) {
  using F = typename FloatLanes<N>::F;
  using I = typename FloatLanes<N>::I;
  const F one = Splat<F>(1.0f);
  const F hi = Splat<F>(88.723f);
  const F lo = Splat<F>(-88.723f);
  F x = Select<F>(hi < in, hi, in);
  x = Select<F>(lo > x, lo, x);

  // floor(x log2(e) + 1/2)
  const F a = x * Splat<F>(1.44269504088896341f) + Splat<F>(0.5f);
  const F limit = Splat<F>(8388608.0f);
  const F abs_a = (F)((I)a & 0x7fffffff);
  const F rounded = (abs_a + limit) - limit;
  const F nearest = Select<F>(abs_a < limit, Select<F>(a < F{}, -rounded, rounded), a);
  const F m = nearest - Select<F>(nearest > a, one, F{});

  F r = m * Splat<F>(-0.693359375f) + x;
  r = m * Splat<F>(2.12194440e-4f) + r;
  const F r2 = r * r;
  const F r3 = r2 * r;
  F y = Splat<F>(1.9875691500E-4f) * r + Splat<F>(1.3981999507E-3f);
  F y1 = Splat<F>(4.1665795894E-2f) * r + Splat<F>(1.6666665459E-1f);
  const F y2 = r + one;
  y = y * r + Splat<F>(8.3334519073E-3f);
  y1 = y1 * r + Splat<F>(5.0000001201E-1f);
  y = y * r3 + y1;
  y = y * r2 + y2;

  // y 2^m as a ((y 2^b) 2^b) 2^b 2^(m - 3b) with b = floor(m / 4) and m held to [-278, 278]. A NaN m
  // (from a NaN entry, whose y is NaN too) is held at -278 here, so that its conversion is defined.
  F m_held = Select<F>(m > Splat<F>(-278.0f), m, Splat<F>(-278.0f));
  m_held = Select<F>(m_held < Splat<F>(278.0f), m_held, Splat<F>(278.0f));
  const I e = __builtin_convertvector(m_held, I);
  I b = e >> 2;
  F c = (F)((b + 127) << 23);
  F out = ((y * c) * c) * c;
  b = ((e - b) - b) - b;
  c = (F)((b + 127) << 23);
  out = out * c;
  return Select<F>(in > out, in, out);
}

// The packet routines are sound only where their reductions keep the input: the logarithm truncates
// an input below the smallest normal float to that normal (0 and the negative inputs are put right by
// its final selections; a positive subnormal is not, and came out as -87.34), and the exponential
// holds its input to [-88.723, 88.723] (below, -inf included, it gave 2.9e-39 where the result is 0 or
// subnormal; above, the result overflows either way). Outside(x) is -1 in the lanes that are not
// sound, 0 in the others; written as selections of floats, which the compiler keeps in vector or mask
// registers.
struct LogMap {
  template <int N>
  static TARNELLA_LANES_INLINE typename FloatLanes<N>::F Packet(const typename FloatLanes<N>::F& x) {
    return PacketLog<N>(x);
  }
  template <int N>
  static TARNELLA_LANES_INLINE typename FloatLanes<N>::F Outside(const typename FloatLanes<N>::F& x) {
    using F = typename FloatLanes<N>::F;
    using I = typename FloatLanes<N>::I;
    const F below_normal = Select<F>(x < (F)Splat<I>(0x00800000), x, F{});
    return Select<F>(below_normal > F{}, Splat<F>(-1.0f), F{});
  }
  static float Scalar(float x) { return ::logf(x); }
};

struct ExpMap {
  template <int N>
  static TARNELLA_LANES_INLINE typename FloatLanes<N>::F Packet(const typename FloatLanes<N>::F& x) {
    return PacketExp<N>(x);
  }
  template <int N>
  static TARNELLA_LANES_INLINE typename FloatLanes<N>::F Outside(const typename FloatLanes<N>::F& x) {
    using F = typename FloatLanes<N>::F;
    return Select<F>(x < Splat<F>(-88.723f), Splat<F>(-1.0f), F{});
  }
  static float Scalar(float x) { return ::expf(x); }
};

// Map's packet form over N floats, with the C library's value in the lanes where the packet form is
// not sound, so that an element's result depends on its value only (as the distance maps' exp(-sqrt x)
// does it).
template <typename Map>
struct PacketMapGroup {
  template <int N>
  TARNELLA_LANES_INLINE void Apply(float* p) const {
    using F = typename FloatLanes<N>::F;
    const F x = Load<F>(p);
    Store(p, Map::template Packet<N>(x));
    const unsigned lanes = SignBits(Map::template Outside<N>(x));
    if (lanes != 0) {
      for (int k = 0; k < N; ++k) {
        if ((lanes >> k) & 1u) p[k] = Map::Scalar(x[k]);
      }
    }
  }
};

// ---- Memory-bound maps: one read and one write of every entry ---------------------------------------
//
// Each entry's result is one correctly rounded operation (or a sign-bit clear), the same in a lane as
// in a scalar, so the split between scalars and vectors does not change a bit. The scalar head brings
// the vectors to N-float alignment: a vector that straddles two cache lines costs two accesses.
template <int N, typename Op>
TARNELLA_LANES_INLINE void AlignedRun(float* data, std::ptrdiff_t size, Op op) {
  using F = typename FloatLanes<N>::F;
  constexpr std::uintptr_t kBytes = sizeof(F);
  std::ptrdiff_t i = 0;
  while (i < size && reinterpret_cast<std::uintptr_t>(data + i) % kBytes != 0) {
    data[i] = op(data[i], i);
    ++i;
  }
  for (; i + N <= size; i += N) Store(data + i, op(Load<F>(data + i), i));
  for (; i < size; ++i) data[i] = op(data[i], i);
}

// Each operation takes an entry (a scalar or a vector) and its index within the run.
struct ScaleOp {
  float factor;
  template <typename V>
  TARNELLA_LANES_INLINE V operator()(const V& x, std::ptrdiff_t) const {
    return x * factor;
  }
};

struct SubtractOp {
  float value;
  template <typename V>
  TARNELLA_LANES_INLINE V operator()(const V& x, std::ptrdiff_t) const {
    return x - value;
  }
};

struct SubtractRowOp {
  const float* row;
  template <typename V>
  TARNELLA_LANES_INLINE V operator()(const V& x, std::ptrdiff_t j) const {
    if constexpr (std::is_same_v<V, float>) {
      return x - row[j];
    } else {
      return x - Load<V>(row + j);
    }
  }
};

#if defined(TARNELLA_HAVE_WIDE_LANES)
template <typename Op>
__attribute__((target("avx2"))) void RowsAvx2(float* data, std::ptrdiff_t rows, std::ptrdiff_t cols, Op op) {
  for (std::ptrdiff_t i = 0; i < rows; ++i) AlignedRun<8>(data + i * cols, cols, op);
}

#ifndef TARNELLA_NO_AVX512
template <typename Op>
__attribute__((target("avx512f"))) void RowsAvx512(float* data, std::ptrdiff_t rows, std::ptrdiff_t cols,
                                                   Op op) {
  for (std::ptrdiff_t i = 0; i < rows; ++i) AlignedRun<16>(data + i * cols, cols, op);
}
#endif
#endif

// op over every row of a rows x cols block of contiguous floats in the widest version this CPU runs;
// false, having done nothing, at baseline.
template <typename Op>
bool RowsWide(float* data, std::ptrdiff_t rows, std::ptrdiff_t cols, Op op) {
#if defined(TARNELLA_HAVE_WIDE_LANES)
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      RowsAvx512(data, rows, cols, op);
      return true;
#endif
    case vector_dispatch::Level::kAvx2:
      RowsAvx2(data, rows, cols, op);
      return true;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  (void)data;
  (void)rows;
  (void)cols;
  (void)op;
  return false;
}

// ---- The similarity products' block scalings, float and double --------------------------------------
//
// As above, a lane runs the scalar's operations in the scalar's order: two products rounded one after
// the other, then two strict comparisons. The factors are never NaN here, so no product has two NaN
// operands and the order of its operands cannot show.

template <typename T, int N>
struct LanesOf;
template <int N>
struct LanesOf<float, N> {
  using V = typename FloatLanes<N>::F;
};
template <int N>
struct LanesOf<double, N> {
  using V = typename DoubleLanes<N>::D;
};

// c > 1 ? 1 : (c < -1 ? -1 : c), for a scalar or lane by lane.
template <typename T, typename V>
TARNELLA_LANES_INLINE V ClampedToUnit(const V& c) {
  if constexpr (std::is_same_v<V, T>) {
    return c > T(1) ? T(1) : (c < T(-1) ? T(-1) : c);
  } else {
    const V one = Splat<V>(T(1));
    const V minus_one = Splat<V>(T(-1));
    return Select<V>(c > one, one, Select<V>(c < minus_one, minus_one, c));
  }
}

// The cosine's entry: the product times the two factors in the given order, clamped. The row factor
// enters as a scalar operand, which the compiler copies into every lane (a splat written as 0 + f
// would turn -0 into +0).
template <typename T, bool kRowFactorFirst>
struct CosineScaling {
  template <typename V>
  TARNELLA_LANES_INLINE static V Entry(const V& x, T row_factor, const V& col_factor) {
    return ClampedToUnit<T>(kRowFactorFirst ? x * row_factor * col_factor : x * col_factor * row_factor);
  }
};

template <typename T>
struct ColumnScaling {
  template <typename V>
  TARNELLA_LANES_INLINE static V Entry(const V& x, T, const V& col_factor) {
    return x * col_factor;
  }
};

// Every row of the block, N lanes at a time after a scalar head that aligns the row's vectors, and a
// scalar tail.
template <typename T, int N, typename Scaling>
TARNELLA_LANES_INLINE void ScaleBlockRows(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols,
                                          std::ptrdiff_t stride, const T* row_factors, const T* col_factors) {
  using V = typename LanesOf<T, N>::V;
  constexpr std::uintptr_t kBytes = sizeof(V);
  for (std::ptrdiff_t i = 0; i < rows; ++i) {
    T* row = block + i * stride;
    const T f = row_factors != nullptr ? row_factors[i] : T(1);
    std::ptrdiff_t j = 0;
    while (j < cols && reinterpret_cast<std::uintptr_t>(row + j) % kBytes != 0) {
      row[j] = Scaling::Entry(row[j], f, col_factors[j]);
      ++j;
    }
    for (; j + N <= cols; j += N) {
      Store(row + j, Scaling::Entry(Load<V>(row + j), f, Load<V>(col_factors + j)));
    }
    for (; j < cols; ++j) row[j] = Scaling::Entry(row[j], f, col_factors[j]);
  }
}

#if defined(TARNELLA_HAVE_WIDE_LANES)
template <typename T, typename Scaling>
__attribute__((target("avx2"))) void ScaleBlockRowsAvx2(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols,
                                                        std::ptrdiff_t stride, const T* row_factors,
                                                        const T* col_factors) {
  ScaleBlockRows<T, 32 / sizeof(T), Scaling>(block, rows, cols, stride, row_factors, col_factors);
}

#ifndef TARNELLA_NO_AVX512
template <typename T, typename Scaling>
__attribute__((target("avx512f"))) void ScaleBlockRowsAvx512(T* block, std::ptrdiff_t rows,
                                                             std::ptrdiff_t cols, std::ptrdiff_t stride,
                                                             const T* row_factors, const T* col_factors) {
  ScaleBlockRows<T, 64 / sizeof(T), Scaling>(block, rows, cols, stride, row_factors, col_factors);
}
#endif
#endif

// Asked once a block scaled, and once a row where the rows of a block are scaled one by one (a
// matrix-free road's rows of chosen items): four floats a compare, with no branch per value.
template <typename T>
bool AnyNaN(const T* values, std::ptrdiff_t size) {
  if (values == nullptr) return false;
  std::ptrdiff_t i = 0;
  if constexpr (std::is_same_v<T, float>) {
    __m128 unordered = _mm_setzero_ps();
    for (; i + 4 <= size; i += 4) {
      const __m128 x = _mm_loadu_ps(values + i);
      unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(x, x));
    }
    if (_mm_movemask_ps(unordered) != 0) return true;
  }
  return std::any_of(values + i, values + size, [](T v) { return std::isnan(v); });
}

// The scaling in the widest version this CPU runs; false, having done nothing, at the baseline or
// for a NaN factor.
template <typename T, typename Scaling>
bool ScaleBlockWide(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t stride,
                    const T* row_factors, const T* col_factors) {
#if defined(TARNELLA_HAVE_WIDE_LANES)
  const vector_dispatch::Level level = vector_dispatch::ActiveLevel();
  if (level == vector_dispatch::Level::kBaseline || AnyNaN(row_factors, rows) || AnyNaN(col_factors, cols)) {
    return false;
  }
#ifndef TARNELLA_NO_AVX512
  if (level == vector_dispatch::Level::kAvx512) {
    ScaleBlockRowsAvx512<T, Scaling>(block, rows, cols, stride, row_factors, col_factors);
    return true;
  }
#endif
  ScaleBlockRowsAvx2<T, Scaling>(block, rows, cols, stride, row_factors, col_factors);
  return true;
#else
  (void)block;
  (void)rows;
  (void)cols;
  (void)stride;
  (void)row_factors;
  (void)col_factors;
  return false;
#endif
}

#if defined(TARNELLA_HAVE_WIDE_LANES)
// Every entry below the diagonal of the block, one mirrored square of S x S at a time (S entries are
// 32 bytes): whole squares below the diagonal by the vector transposition, the ones the diagonal or
// the block's edges cut entry by entry. The writes run along the mirror's rows. The rows above a
// column's square hold nothing below the diagonal.
template <typename T>
__attribute__((target("avx2"))) void MirrorBlockBelowDiagonalAvx2(T* data, std::ptrdiff_t stride,
                                                                  std::ptrdiff_t r0, std::ptrdiff_t r1,
                                                                  std::ptrdiff_t c0, std::ptrdiff_t c1) {
  constexpr std::ptrdiff_t S = 32 / sizeof(T);
  for (std::ptrdiff_t cs = c0; cs < c1; cs += S) {
    const std::ptrdiff_t ce = std::min(c1, cs + S);
    for (std::ptrdiff_t rs = std::max(r0, cs); rs < r1; rs += S) {
      const std::ptrdiff_t re = std::min(r1, rs + S);
      if (ce - cs == S && re - rs == S && rs >= cs + S) {
        vector_lanes::TransposeSquare(data + rs * stride + cs, stride, data + cs * stride + rs, stride);
        continue;
      }
      for (std::ptrdiff_t c = cs; c < ce; ++c) {
        for (std::ptrdiff_t r = std::max(rs, c + 1); r < re; ++r) data[c * stride + r] = data[r * stride + c];
      }
    }
  }
}
#endif

}  // namespace

void LogOfFloats(float* data, std::ptrdiff_t size) {
  ApplyGroupsAtEveryPosition(PacketMapGroup<LogMap>{}, data, data + size);
}

void ExpOfFloats(float* data, std::ptrdiff_t size) {
  ApplyGroupsAtEveryPosition(PacketMapGroup<ExpMap>{}, data, data + size);
}

bool ScaleFloatsWide(float* data, std::ptrdiff_t size, float factor) {
  // Of two NaN operands a product passes on the one the compiler puts first, and it may put them
  // either way round; a NaN factor stays with the caller's form so that NaN entries keep its bits.
  if (std::isnan(factor)) return false;
  return RowsWide(data, 1, size, ScaleOp{factor});
}

bool SubtractFromFloatsWide(float* data, std::ptrdiff_t size, float value) {
  return RowsWide(data, 1, size, SubtractOp{value});
}

bool SubtractRowFromRowsWide(float* data, std::ptrdiff_t rows, std::ptrdiff_t cols, const float* row) {
  return RowsWide(data, rows, cols, SubtractRowOp{row});
}

template <typename T>
bool ScaleAndClampBlockWide(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t stride,
                            const T* row_factors, const T* col_factors, bool row_factor_first) {
  return row_factor_first
             ? ScaleBlockWide<T, CosineScaling<T, true>>(block, rows, cols, stride, row_factors, col_factors)
             : ScaleBlockWide<T, CosineScaling<T, false>>(block, rows, cols, stride, row_factors,
                                                          col_factors);
}

template <typename T>
bool ScaleBlockColumnsWide(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t stride,
                           const T* col_factors) {
  return ScaleBlockWide<T, ColumnScaling<T>>(block, rows, cols, stride, nullptr, col_factors);
}

template <typename T>
bool MirrorBlockBelowDiagonalWide(T* data, std::ptrdiff_t stride, std::ptrdiff_t r0, std::ptrdiff_t r1,
                                  std::ptrdiff_t c0, std::ptrdiff_t c1) {
#if defined(TARNELLA_HAVE_WIDE_LANES)
  if (vector_dispatch::ActiveLevel() == vector_dispatch::Level::kBaseline) return false;
  MirrorBlockBelowDiagonalAvx2(data, stride, r0, r1, c0, c1);
  return true;
#else
  (void)data;
  (void)stride;
  (void)r0;
  (void)r1;
  (void)c0;
  (void)c1;
  return false;
#endif
}

template bool ScaleAndClampBlockWide<float>(float*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                            const float*, const float*, bool);
template bool ScaleAndClampBlockWide<double>(double*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                             const double*, const double*, bool);
template bool ScaleBlockColumnsWide<float>(float*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                           const float*);
template bool ScaleBlockColumnsWide<double>(double*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                            const double*);

template bool MirrorBlockBelowDiagonalWide<float>(float*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                                  std::ptrdiff_t, std::ptrdiff_t);
template bool MirrorBlockBelowDiagonalWide<double>(double*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                                                   std::ptrdiff_t, std::ptrdiff_t);

}  // namespace tarnella::elementwise_vector_kernels
