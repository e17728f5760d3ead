// The compiler's generic vectors at the widths of the vector levels, for kernels written once and
// instantiated inside functions compiled for each level (__attribute__((target(...)))). Every width
// used is a whole register of the instruction set it runs on: a wider generic vector would get its
// comparisons done lane by lane. Used by elementwise_vector_kernels.cc, the distance maps'
// exp(-sqrt x), the column variances and the facility-location gain bounds.
//
// Including it silences -Wpsabi for the rest of the file: the wide vectors only ever pass between
// functions compiled for their own instruction set, so the warnings about passing them between
// differently compiled functions do not apply.
#ifndef TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H

#include <cstdint>

#define TARNELLA_LANES_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 and AVX-512 instantiations can be compiled here.
#define TARNELLA_HAVE_WIDE_LANES 1
#endif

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

}  // namespace tarnella::vector_lanes

#endif  // TARNELLA_MATRIXVECTOR_VECTOR_LANES_INTERNAL_H
