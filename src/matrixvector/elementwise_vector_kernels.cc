#include "matrixvector/elementwise_vector_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "utils/vector_dispatch.h"

// The kernels are written once over the compiler's generic vectors and instantiated at three widths,
// each a whole register of the instruction set of the function it is inlined into; the wide versions
// only ever run inside functions compiled for their instruction set, so the warnings about passing
// wide vectors between differently compiled functions do not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tarnella::elementwise_vector_kernels {
namespace {

#define TARNELLA_LANES_INLINE inline __attribute__((always_inline))

// Float lanes for the logarithm and the exponential, double lanes for the power; every width used is
// a whole register of the instruction set it runs on (a wider generic vector would get its
// comparisons done lane by lane).
template <int N>
struct Lanes;

template <>
struct Lanes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
};

template <>
struct Lanes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));
};

template <>
struct Lanes<16> {
  typedef float F __attribute__((vector_size(64)));
  typedef int32_t I __attribute__((vector_size(64)));
};

template <int N>
struct DoubleLanes;

template <>
struct DoubleLanes<2> {
  typedef double D __attribute__((vector_size(16)));
  typedef int64_t L __attribute__((vector_size(16)));
  typedef uint64_t U __attribute__((vector_size(16)));
};

template <>
struct DoubleLanes<4> {
  typedef double D __attribute__((vector_size(32)));
  typedef int64_t L __attribute__((vector_size(32)));
  typedef uint64_t U __attribute__((vector_size(32)));
};

template <>
struct DoubleLanes<8> {
  typedef double D __attribute__((vector_size(64)));
  typedef int64_t L __attribute__((vector_size(64)));
  typedef uint64_t U __attribute__((vector_size(64)));
};

template <typename V, typename S>
TARNELLA_LANES_INLINE V Splat(S value) {
  return V{} + value;
}

template <typename V>
TARNELLA_LANES_INLINE V Load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
TARNELLA_LANES_INLINE void Store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// mask ? a : b lane by lane, for a mask of all-ones or all-zeros lanes.
template <typename V, typename M>
TARNELLA_LANES_INLINE V Select(const M& mask, const V& a, const V& b) {
  return (V)((mask & (M)a) | (~mask & (M)b));
}

// ---- Logarithm: the numerical library's packet form, operation for operation ----------------------
//
// The library's float logarithm (Cephes' polynomial after a frexp that maps the significand to
// [sqrt(1/2), sqrt(2))) in the order its baseline packets run it: every multiply-add is a product
// rounded before the sum, and the final selections give -inf for 0, +inf for +inf and the all-ones
// NaN for a negative or NaN entry.
template <int N>
TARNELLA_LANES_INLINE typename Lanes<N>::F PacketLog(const typename Lanes<N>::F& in) {
  using F = typename Lanes<N>::F;
  using I = typename Lanes<N>::I;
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
TARNELLA_LANES_INLINE typename Lanes<N>::F PacketExp(const typename Lanes<N>::F& in) {
  using F = typename Lanes<N>::F;
  using I = typename Lanes<N>::I;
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

// Whole groups of four from the start take the packet form (N at a time, then four at a time), the
// rest logf: the split the library's array expression makes over 16-byte aligned storage.
struct LogMap {
  template <int N>
  static TARNELLA_LANES_INLINE typename Lanes<N>::F Packet(const typename Lanes<N>::F& x) {
    return PacketLog<N>(x);
  }
  static float Scalar(float x) { return ::logf(x); }
};

struct ExpMap {
  template <int N>
  static TARNELLA_LANES_INLINE typename Lanes<N>::F Packet(const typename Lanes<N>::F& x) {
    return PacketExp<N>(x);
  }
  static float Scalar(float x) { return ::expf(x); }
};

template <typename Map, int N>
TARNELLA_LANES_INLINE void PacketRun(float* data, std::ptrdiff_t size) {
  const std::ptrdiff_t packed = size - size % 4;
  std::ptrdiff_t i = 0;
  for (; i + N <= packed; i += N) {
    Store(data + i, Map::template Packet<N>(Load<typename Lanes<N>::F>(data + i)));
  }
  for (; i < packed; i += 4) Store(data + i, Map::template Packet<4>(Load<typename Lanes<4>::F>(data + i)));
  for (; i < size; ++i) data[i] = Map::Scalar(data[i]);
}

// ---- Power: log and exp in double, one rounding to float ------------------------------------------
//
// For a finite positive x and a finite exponent g: x = 2^k m with m in [sqrt(1/2), sqrt(2)), ln m = 2
// atanh(t) with t = (m - 1) / (m + 1), |t| <= 0.1716, summed to t^17 (the next term is below 1e-15 of the
// sum); y = g ln x is held to [-120, 120], where the float result is already 0 or infinite; e^y = 2^n e^r
// with r = y - n ln 2 in Cody and Waite's two parts, |r| <= 0.347, summed to r^11 / 11! (the next term is
// below 1e-14). Each step is good to a few units of double rounding, so the double result is within about
// 1e-13 relative of x^g, far inside the half ulp of float that the last rounding adds. Both series are summed
// in Estrin's order, and G groups run side by side: the work is a chain of dependent steps, and this lets the
// processor overlap them.
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits: n * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;

template <int N, int G>
TARNELLA_LANES_INLINE void PowOfPositive(typename DoubleLanes<N>::D (&v)[G], double g) {
  using D = typename DoubleLanes<N>::D;
  using L = typename DoubleLanes<N>::L;
  using U = typename DoubleLanes<N>::U;
  D log_x[G];
#pragma GCC unroll 4
  for (int i = 0; i < G; ++i) {
    const U bits = (U)v[i];
    // The biased exponent as a double, exactly: 2^52 + field, less 2^52.
    const D field = (D)((bits >> 52) | 0x4330000000000000ULL) - Splat<D>(4503599627370496.0);
    D k = field - Splat<D>(1023.0);
    D m = (D)((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    const L above = m > Splat<D>(1.41421356237309504880);
    m = Select<D>(above, m * Splat<D>(0.5), m);
    k = Select<D>(above, k + Splat<D>(1.0), k);
    const D t = (m - Splat<D>(1.0)) / (m + Splat<D>(1.0));
    const D s = t * t;
    const D s2 = s * s;
    const D s4 = s2 * s2;
    const D s8 = s4 * s4;
    const D a0 = Splat<D>(1.0) + Splat<D>(1.0 / 3.0) * s;
    const D a1 = Splat<D>(1.0 / 5.0) + Splat<D>(1.0 / 7.0) * s;
    const D a2 = Splat<D>(1.0 / 9.0) + Splat<D>(1.0 / 11.0) * s;
    const D a3 = Splat<D>(1.0 / 13.0) + Splat<D>(1.0 / 15.0) * s;
    const D p = ((a0 + a1 * s2) + (a2 + a3 * s2) * s4) + Splat<D>(1.0 / 17.0) * s8;
    log_x[i] = k * Splat<D>(kLn2Hi) + ((t + t) * p + k * Splat<D>(kLn2Lo));
  }
#pragma GCC unroll 4
  for (int i = 0; i < G; ++i) {
    D y = log_x[i] * Splat<D>(g);
    y = Select<D>(y > Splat<D>(120.0), Splat<D>(120.0), y);
    y = Select<D>(y < Splat<D>(-120.0), Splat<D>(-120.0), y);
    // Adding 1.5 * 2^52 rounds y / ln 2 to the nearest integer n, which then sits in the low bits.
    const D shifter = Splat<D>(6755399441055744.0);
    const D shifted = y * Splat<D>(1.44269504088896340736) + shifter;
    const D n = shifted - shifter;
    const L n_bits = (L)shifted - (L)shifter;
    const D r = (y - n * Splat<D>(kLn2Hi)) - n * Splat<D>(kLn2Lo);
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D r8 = r4 * r4;
    const D a0 = Splat<D>(1.0) + r;
    const D a1 = Splat<D>(1.0 / 2.0) + Splat<D>(1.0 / 6.0) * r;
    const D a2 = Splat<D>(1.0 / 24.0) + Splat<D>(1.0 / 120.0) * r;
    const D a3 = Splat<D>(1.0 / 720.0) + Splat<D>(1.0 / 5040.0) * r;
    const D a4 = Splat<D>(1.0 / 40320.0) + Splat<D>(1.0 / 362880.0) * r;
    const D a5 = Splat<D>(1.0 / 3628800.0) + Splat<D>(1.0 / 39916800.0) * r;
    const D q = ((a0 + a1 * r2) + (a2 + a3 * r2) * r4) + (a4 + a5 * r2) * r8;
    // |n| <= 174, so 2^n is a normal double and the product is exact.
    v[i] = q * (D)((n_bits + 1023) << 52);
  }
}

// N * G entries at p in place; entries that are not finite and positive take powf afterwards.
template <int N, int G>
TARNELLA_LANES_INLINE void PowGroup(float* p, double g, float g_float) {
  using D = typename DoubleLanes<N>::D;
  // Finite and positive is a bit pattern from 1 to 0x7f7fffff.
  uint32_t outside = 0;
  for (int j = 0; j < N * G; ++j) {
    uint32_t bits;
    std::memcpy(&bits, p + j, sizeof bits);
    outside |= static_cast<uint32_t>(bits - 1u >= 0x7f7fffffu);
  }
  D v[G];
  for (int i = 0; i < G; ++i) {
    for (int j = 0; j < N; ++j) v[i][j] = p[i * N + j];
  }
  PowOfPositive<N, G>(v, g);
  if (outside == 0) {
    for (int i = 0; i < G; ++i) {
      for (int j = 0; j < N; ++j) p[i * N + j] = static_cast<float>(v[i][j]);
    }
    return;
  }
  for (int j = 0; j < N * G; ++j) {
    const float x = p[j];
    p[j] = (x > 0.0f && x < std::numeric_limits<float>::infinity()) ? static_cast<float>(v[j / N][j % N])
                                                                    : ::powf(x, g_float);
  }
}

template <int N, int G>
TARNELLA_LANES_INLINE void PowRun(float* data, std::ptrdiff_t size, float g) {
  const double g_double = g;
  std::ptrdiff_t i = 0;
  for (; i + N * G <= size; i += N * G) PowGroup<N, G>(data + i, g_double, g);
  // The last entries in a padded group, so that they take the same operations as the rest.
  for (; i < size; i += N) {
    float group[N];
    for (float& v : group) v = 1.0f;
    const std::ptrdiff_t count = size - i < N ? size - i : N;
    std::memcpy(group, data + i, sizeof(float) * static_cast<size_t>(count));
    PowGroup<N, 1>(group, g_double, g);
    std::memcpy(data + i, group, sizeof(float) * static_cast<size_t>(count));
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNELLA_HAVE_WIDE_VERSIONS 1

template <typename Map>
__attribute__((target("avx2"))) void PacketAvx2(float* data, std::ptrdiff_t size) {
  PacketRun<Map, 8>(data, size);
}

template <typename Map>
__attribute__((target("avx512f"))) void PacketAvx512(float* data, std::ptrdiff_t size) {
  PacketRun<Map, 16>(data, size);
}

__attribute__((target("avx2"))) void PowAvx2(float* data, std::ptrdiff_t size, float g) {
  PowRun<4, 4>(data, size, g);
}

__attribute__((target("avx512f"))) void PowAvx512(float* data, std::ptrdiff_t size, float g) {
  PowRun<8, 4>(data, size, g);
}
#endif

// Runs Map's wider version when the level has one; false at baseline or on storage the library would
// split elsewhere.
template <typename Map>
bool PacketMapWide(float* data, std::ptrdiff_t size) {
#if defined(TARNELLA_HAVE_WIDE_VERSIONS)
  // Other storage would move the library's split between packets and the scalar tail.
  if (reinterpret_cast<std::uintptr_t>(data) % 16 != 0) return false;
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
      PacketAvx512<Map>(data, size);
      return true;
    case vector_dispatch::Level::kAvx2:
      PacketAvx2<Map>(data, size);
      return true;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  (void)data;
  (void)size;
  return false;
}

}  // namespace

bool LogOfFloatsWide(float* data, std::ptrdiff_t size) { return PacketMapWide<LogMap>(data, size); }

bool ExpOfFloatsWide(float* data, std::ptrdiff_t size) { return PacketMapWide<ExpMap>(data, size); }

void PowOfFloats(float* data, std::ptrdiff_t size, float exponent) {
  if (!std::isfinite(exponent)) {
    for (std::ptrdiff_t i = 0; i < size; ++i) data[i] = ::powf(data[i], exponent);
    return;
  }
#if defined(TARNELLA_HAVE_WIDE_VERSIONS)
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
      PowAvx512(data, size, exponent);
      return;
    case vector_dispatch::Level::kAvx2:
      PowAvx2(data, size, exponent);
      return;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  PowRun<2, 4>(data, size, exponent);
}

float PowOfFloat(float x, float exponent) {
  if (!std::isfinite(exponent)) return ::powf(x, exponent);
  float group[2] = {x, 1.0f};
  PowGroup<2, 1>(group, exponent, exponent);
  return group[0];
}

}  // namespace tarnella::elementwise_vector_kernels
