// The distance family: the element maps over squared distances and the entry points built on them
// (Euclidean and Mahalanobis distances, the Student-t and exponential kernels), and the squared
// Mahalanobis distances themselves.
#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/distance_scaling_internal.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_scalar_normalizers.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "matrixvector/tiled_products.h"
#include "matrixvector/vector_lanes_internal.h"
#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using namespace vector_lanes;

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// ---- Packed single-precision exponential ----
//
// exp over N float lanes: x = n ln 2 + r with |r| <= ln 2 / 2 (ln 2 split in two parts so that r is
// exact to float precision), exp(r) by its Taylor polynomial of degree 7 (truncation below 0.05 of a
// float ulp), times 2^n built in the exponent field. Within about two ulps of the C library's expf on
// [kExpLow, kExpHigh]; outside that range (subnormal and zero results, overflow, NaN) the callers use
// the C library's expf itself. Written once over generic vectors and instantiated at 4, 8 and 16
// lanes; each lane takes the same operations in the same order at every width (nothing is fused), so
// an element's bits do not depend on the vector level.
constexpr float kExpLow = -87.0f;
constexpr float kExpHigh = 88.0f;

template <int N>
TARNELLA_LANES_INLINE typename FloatLanes<N>::F PackedExpInRange(const typename FloatLanes<N>::F& x) {
  using F = typename FloatLanes<N>::F;
  using U = typename FloatLanes<N>::U;
  // n = x log2(e) rounded to the nearest integer, ties to even, as the rounding conversion would give
  // it: adding 1.5 * 2^23 rounds any |t| < 2^22 so, and the sum's low bits hold n, so neither width's
  // conversion instructions are needed. Lanes outside [kExpLow, kExpHigh] come out as garbage, which
  // the callers replace.
  const F shifter = Splat<F>(12582912.0f);
  const F shifted = x * Splat<F>(1.44269504088896341f) + shifter;
  const F n = shifted - shifter;
  F r = x - n * Splat<F>(0.693359375f);
  r = r - n * Splat<F>(-2.12194440e-4f);
  F p = Splat<F>(1.0f / 5040);
  p = p * r + Splat<F>(1.0f / 720);
  p = p * r + Splat<F>(1.0f / 120);
  p = p * r + Splat<F>(1.0f / 24);
  p = p * r + Splat<F>(1.0f / 6);
  p = p * r + Splat<F>(0.5f);
  p = p * r + Splat<F>(1.0f);
  p = p * r + Splat<F>(1.0f);
  const U biased = ((U)shifted - (U)shifter) + 127u;
  return p * (F)(biased << 23);
}

// -1 in the lanes outside [kExpLow, kExpHigh] or NaN, 0 in the others. Written as selections of
// floats: GCC 12 keeps those in vector (or mask) registers, where it compiles a comparison whose mask
// is kept as integers lane by lane in a template inlined into a wider function.
template <int N>
TARNELLA_LANES_INLINE typename FloatLanes<N>::F OutsideExpRange(const typename FloatLanes<N>::F& argument) {
  using F = typename FloatLanes<N>::F;
  const F high = Splat<F>(kExpHigh);
  const F low_or_nan_to_high = Select<F>(argument >= Splat<F>(kExpLow), argument, high + high);
  return Select<F>(low_or_nan_to_high <= high, F{}, Splat<F>(-1.0f));
}

// What generic vectors cannot say, per width: a square root, in place. The wide ones are plain inline,
// and take their vectors by reference: the generic template that calls them is compiled for the
// baseline before it is inlined, so GCC would refuse to force their inlining there and Clang to pass
// wide vectors by value.
TARNELLA_LANES_INLINE void SqrtLanes(FloatLanes<4>::F& x) { x = (FloatLanes<4>::F)_mm_sqrt_ps((__m128)x); }

#ifdef TARNELLA_HAVE_WIDE_LANES
__attribute__((target("avx2"))) inline void SqrtLanes(FloatLanes<8>::F& x) {
  x = (FloatLanes<8>::F)_mm256_sqrt_ps((__m256)x);
}
#ifndef TARNELLA_NO_AVX512
// The zero-masked square root with every lane selected stands for the unmasked one, which draws a
// false "used uninitialized" warning from GCC 12's headers.
__attribute__((target("avx512f"))) inline void SqrtLanes(FloatLanes<16>::F& x) {
  x = (FloatLanes<16>::F)_mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xFFFF), (__m512)x);
}
#endif
#endif

// sqrt(x) in the lanes where x > 0 (or NaN), 0 in the others: a non-positive lane goes in as 0, where
// it would give NaN. The one selection keeps the comparison in a mask register on AVX-512, where a
// mask used twice was compared lane by lane.
template <int N>
TARNELLA_LANES_INLINE typename FloatLanes<N>::F RootOfPositivePart(const typename FloatLanes<N>::F& x) {
  using F = typename FloatLanes<N>::F;
  F root = Select<F>(x <= F{}, F{}, x);
  SqrtLanes(root);
  return root;
}

// The float map x -> 1 if 0 >= x, else exp(sqrt(x) * minus_scale), as a group map.
struct ExpSqrtScaleGroup {
  float minus_scale;

  template <int N>
  TARNELLA_LANES_INLINE void Apply(float* p) const {
    using F = typename FloatLanes<N>::F;
    const F x = Load<F>(p);
    // A non-positive lane's root is 0, whose packed exponential is exactly 1.
    const F root = RootOfPositivePart<N>(x);
    const F argument = root * Splat<F>(minus_scale);
    Store(p, PackedExpInRange<N>(argument));
    // Lanes whose exponential is outside the packed range (or NaN, from a NaN entry) take the C
    // library's: which routine an element gets depends on its value only.
    const unsigned lanes = SignBits(OutsideExpRange<N>(argument));
    if (lanes != 0) {
      for (int k = 0; k < N; ++k) {
        if ((lanes >> k) & 1u) p[k] = std::exp(std::sqrt(x[k]) * minus_scale);
      }
    }
  }
};

// The map over [first, last) at every position alike, so that a symmetric kernel matrix comes out
// exactly symmetric.
void ExpSqrtScaleFloatBlock(float minus_scale, float* first, float* last) {
  ApplyGroupsAtEveryPosition(ExpSqrtScaleGroup{minus_scale}, first, last);
}

// The float map x -> 0 if 0 >= x, else sqrt(x), as a group map: the distances of squared distances
// at the default scale. The square root taken in double and rounded to float, as the scalar map takes
// it, is the float square root itself (double carries more than twice float's digits plus two, so the
// second rounding keeps the first's result), and each lane's square root is correctly rounded: the
// bits are the scalar map's.
struct SqrtGroup {
  template <int N>
  TARNELLA_LANES_INLINE void Apply(float* p) const {
    Store(p, RootOfPositivePart<N>(Load<typename FloatLanes<N>::F>(p)));
  }
};

// Kernel widths must be at least the smallest normal T; written so that NaN fails too (it would
// turn every distance into NaN). `function` names the raiser.
template <typename T>
void CheckKernelWidth(const char* function, double kernel_width) {
  if (!(kernel_width >= static_cast<double>(std::numeric_limits<T>::min()))) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Parameter kernel width = %g is too small.", kernel_width));
  }
}

// Squared distances q become q^exponent / kernel_width (0 where q <= 0) on the library's threads;
// exponent 1 with width 1 leaves them as they are, negative rounding remainders included.
template <typename T>
void MapSquaredDistancesToDistances(RowMajorMatrix<T>& D, double kernel_width, double exponent) {
  const T scale = static_cast<T>(1.0 / kernel_width);
  T* begin = D.data();
  const T* end = begin + D.size();
  const std::size_t block = kElementTile;
  if (exponent == 0.5) {
    SqrtScaleRangeWorker(scale, begin, end, block);
  } else if (exponent == 1 && kernel_width == 1) {
    return;
  } else {
    PowScaleRangeWorker(static_cast<T>(exponent), scale, begin, end, block);
  }
}

// q^exponent * scale of a squared distance q = stored * 2^two_e > 0 of data at any scale, in double,
// where neither q nor q^exponent need fit: the exponents 0.5 and 1 take the square root or q itself
// with the power of two applied last (the usual road's bits, scaled, wherever those were normal);
// other exponents split q^exponent = m^exponent * 2^(n exponent) for q = m 2^n, m in [0.5, 1), with
// n exponent split exactly into an integer and a part near 0.
class PowerOfScaledSquaredDistance {
 public:
  PowerOfScaledSquaredDistance(int two_e, double exponent, double scale)
      : two_e_(two_e), exponent_(exponent), scale_(scale) {}

  double operator()(double stored) const {
    using distance_scaling::TimesPowerOfTwo;
    if (exponent_ == 0.5) return TimesPowerOfTwo(std::sqrt(stored), scale_, two_e_ / 2);
    if (exponent_ == 1) return TimesPowerOfTwo(stored, scale_, two_e_);
    // An infinite power only tells q > 1 from q < 1 (or NaN), which q saturated in double still tells.
    if (!std::isfinite(exponent_)) return std::pow(std::ldexp(stored, two_e_), exponent_) * scale_;
    int k = 0;
    const double m = std::frexp(stored, &k);
    const double n = static_cast<double>(k + two_e_);
    // Beyond this, m^exponent could leave double; such powers fit only where q is near 1, and the
    // logarithm's result saturates to 0 or infinity where they do not.
    if (std::fabs(exponent_) > 512) return std::exp2(exponent_ * (std::log2(m) + n)) * scale_;
    const double high = n * exponent_;
    const double low = std::fma(n, exponent_, -high);
    const double whole = std::nearbyint(high);
    return TimesPowerOfTwo(std::pow(m, exponent_) * std::exp2((high - whole) + low), scale_,
                           static_cast<int>(whole));
  }

 private:
  int two_e_;
  double exponent_;
  double scale_;
};

// MapSquaredDistancesToDistances over squared distances of data at any scale: the usual road's
// entries as ever, on two threads; the pairs kept at a power-of-two scale by the formula above (the
// squared distances themselves for exponent 1 with width 1). The result of data whose squares may
// leave T's range is checked against that range.
template <typename T>
distance_scaling::Fit MapScaledSquaredDistancesToDistances(distance_scaling::ScaledSquaredDistances<T>& D,
                                                           double kernel_width, double exponent) {
  if (exponent == 1 && kernel_width == 1) return distance_scaling::UnscaleSquaredDistances(D);
  if (!D.extreme) {
    MapSquaredDistancesToDistances(D.usual, kernel_width, exponent);
    return distance_scaling::Fit::kFits;
  }
  // In data at such a scale a power can take squared distances that fit past T's range on the usual
  // road too: finite squared distances that give an infinite result say so.
  bool finite = true;
  T largest = 0;
  for (Eigen::Index k = 0; k < D.usual.size(); ++k) {
    const T q = D.usual.data()[k];
    finite = finite && std::fabs(q) <= std::numeric_limits<T>::max();
    largest = std::max(largest, q);
  }
  MapSquaredDistancesToDistances(D.usual, kernel_width, exponent);
  if (D.out_of_range.empty()) {
    return finite ? distance_scaling::FitOf(D.usual, largest > T(0)) : distance_scaling::Fit::kFits;
  }
  const bool nonzero = largest > T(0) || D.scaled.maxCoeff() > T(0);
  const PowerOfScaledSquaredDistance power(D.exponent, exponent,
                                           static_cast<double>(static_cast<T>(1.0 / kernel_width)));
  D.MapScaledPairsIntoUsual([&power](T x) {
    if (0 >= x) return T(0);
    return static_cast<T>(power(static_cast<double>(x)));
  });
  return distance_scaling::FitOf(D.usual, nonzero);
}

// Entries [begin, end) of row i of the squared Mahalanobis distances in place of the products G_ij:
// (d_i + d_j) - 2 G_ij, the smallest of them into `least`, and into `outside` whether any is infinite
// or NaN; a packet of the baseline at a time, the rest one by one.
template <typename T>
void MahalanobisRowRange(T* row, const T* d, T di, Eigen::Index begin, Eigen::Index end, T& least,
                         bool& outside) {
  using vector_lanes::Load;
  using vector_lanes::Select;
  using vector_lanes::Splat;
  using vector_lanes::Store;
  typedef T V __attribute__((vector_size(16)));
  typedef std::conditional_t<std::is_same_v<T, float>, int32_t, int64_t> Lane;
  typedef Lane M __attribute__((vector_size(16)));
  constexpr Eigen::Index kLanes = 16 / sizeof(T);
  const V vdi = Splat<V>(di);
  const V two = Splat<V>(T(2));
  V vleast = Splat<V>(least);
  M bad{};
  Eigen::Index j = begin;
  for (; j + kLanes <= end; j += kLanes) {
    const V q = (vdi + Load<V>(d + j)) - two * Load<V>(row + j);
    Store(row + j, q);
    vleast = Select((M)(q < vleast), q, vleast);
    // q - q is NaN exactly where q is infinite or NaN.
    bad |= (M)((q - q) != (q - q));
  }
  for (Eigen::Index l = 0; l < kLanes; ++l) {
    least = std::min(least, vleast[l]);
    outside = outside || bad[l] != 0;
  }
  for (; j < end; ++j) {
    const T q = (di + d[j]) - T(2) * row[j];
    row[j] = q;
    least = std::min(least, q);
    outside = outside || !(std::fabs(q) <= std::numeric_limits<T>::max());
  }
}

// The squared Mahalanobis distances (d_i + d_j) - 2 G_ij of the items under the inverse covariance Q,
// with G = (items Q) items^T and d its diagonal; items_q and d are kept for the error bound. Where
// `smallest` is given, it gets in the same pass each row's smallest entry off the diagonal (+inf for a
// single item), and `finite` whether every entry is finite.
template <typename T, typename Items>
RowMajorMatrix<T> MahalanobisByProducts(const Items& items, const RowMajorMatrix<T>& Q,
                                        RowMajorMatrix<T>& items_q, Vector<T>& d,
                                        std::vector<T>* smallest = nullptr, bool* finite = nullptr) {
  const Eigen::Index k = items.rows();
  // items_q = items Q and G = items_q itemsᵀ, block by block on the library's threads with the whole
  // products' bits.
  RowMajorMatrix<T> G;
  if constexpr (std::is_same_v<Items, RowMajorMatrix<T>>) {
    items_q = tiled_products::Product<T>(items, Q);
    G = tiled_products::ProductWithTransposed<T>(items_q, items);
  } else {
    items_q = tiled_products::ProductOfTransposed<T>(items.nestedExpression(), Q);
    G = tiled_products::Product<T>(items_q, items.nestedExpression());
  }
  d = G.diagonal();
  if (smallest) smallest->assign(static_cast<std::size_t>(k), std::numeric_limits<T>::infinity());
  // Each row on its own, the tiles' verdicts joined afterwards.
  const std::size_t tile_rows = 64;
  std::vector<char> tile_outside(RowTileCount(static_cast<std::size_t>(k), tile_rows), 0);
  ForEachRowTile(static_cast<std::size_t>(k), tile_rows, static_cast<double>(k),
                 [&](std::size_t tile, std::size_t begin, std::size_t end) {
                   bool outside = false;
                   for (auto i = static_cast<Eigen::Index>(begin); i < static_cast<Eigen::Index>(end); ++i) {
                     T* row = G.data() + i * k;
                     const T di = d(i);
                     T least = std::numeric_limits<T>::infinity();
                     MahalanobisRowRange(row, d.data(), di, 0, i, least, outside);
                     row[i] = (di + di) - T(2) * row[i];
                     outside = outside || !(std::fabs(row[i]) <= std::numeric_limits<T>::max());
                     MahalanobisRowRange(row, d.data(), di, i + 1, k, least, outside);
                     if (smallest) (*smallest)[static_cast<std::size_t>(i)] = least;
                   }
                   tile_outside[tile] = outside;
                 });
  if (finite) *finite = std::find(tile_outside.begin(), tile_outside.end(), 1) == tile_outside.end();
  return G;
}

// The row tiles of the passes over the items' bounds and over the rows of their distances.
constexpr std::size_t kBoundTileRows = 64;

// A bound on the error of each entry of MahalanobisByProducts against the same Q in exact
// arithmetic. With z_i = x_i Q, the two products err by at most gamma (|x_i| |Q| . |x_j| + |z_i| .
// |x_j|), in any order of summation; the sums and the difference add one rounding each. Taken in the
// coordinates x_a sqrt(Q_aa), z_a / sqrt(Q_aa), Q_ab / sqrt(Q_aa Q_bb), which leave those products as
// they are, Cauchy-Schwarz bounds them by gamma reach_i norm_j with norm_i = ||x~_i||, reach_i =
// ||z~_i|| + || |Q~| ||_2 norm_i: a bound that a power of two on a variable does not change, as it does
// not change the distances' bits.
struct MahalanobisBounds {
  std::vector<double> norm;
  std::vector<double> reach;
  std::vector<double> diagonal;
  std::vector<double> own;  // gamma reach_i norm_i + u |d_i|
  double gamma = 0;
  double u = 0;
  double widest_own = 0;
  double widest_norm = 0;
  double widest_reach = 0;
  double q_norm = 0;         // at least || |Q~| ||_2
  std::vector<double> root;  // sqrt(Q_aa), the scale of variable a in the coordinates above

  // The bound of every entry (i, j) of row i at an entry q, and whether every entry of the row that
  // is at least q is shown right under it (the bound grows with q slower than q).
  bool RowShownRight(Eigen::Index i, double q, double beside) const {
    const auto a = static_cast<std::size_t>(i);
    const double bound =
        1.01 * (own[a] + widest_own + 2 * gamma * reach[a] * widest_norm + 2 * u * std::fabs(q));
    return distance_scaling::ShownRight(q, bound, beside);
  }

  // A bound on the error of every entry at most q.
  double Widest(double q) const {
    return 1.01 * (2 * widest_own + 2 * gamma * widest_reach * widest_norm + 2 * u * std::fabs(q));
  }

  double Bound(Eigen::Index i, Eigen::Index j, double q) const {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    return 1.01 * (own[a] + own[b] + 2 * gamma * reach[a] * norm[b] + 2 * u * std::fabs(q));
  }

  // Whether some entry of row i of D off the diagonal is not shown right: the test of Bound, in one
  // pass over the row without branches.
  template <typename T>
  bool RowHasEntryNotShownRight(const RowMajorMatrix<T>& D, Eigen::Index i, double beside) const {
    const auto a = static_cast<std::size_t>(i);
    const double own_a = own[a];
    const double cross = 2 * gamma * reach[a];
    const double* own_b = own.data();
    const double* norm_b = norm.data();
    const T* row = D.data() + i * D.cols();
    const auto failing = [&](Eigen::Index first, Eigen::Index last) {
      Eigen::Index count = 0;
      for (Eigen::Index j = first; j < last; ++j) {
        const double q = static_cast<double>(row[j]);
        const double bound = 1.01 * (own_a + own_b[j] + cross * norm_b[j] + 2 * u * std::fabs(q));
        count += !((q > bound &&
                    (1 + distance_scaling::kKeepRelative) * bound <= distance_scaling::kKeepRelative * q) ||
                   bound <= beside);
      }
      return count;
    };
    return failing(0, i) + failing(i + 1, D.cols()) > 0;
  }
};

template <typename T, typename Items>
MahalanobisBounds BoundsOfMahalanobis(const Items& items, const RowMajorMatrix<T>& Q,
                                      const RowMajorMatrix<T>& items_q, const Vector<T>& d) {
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  MahalanobisBounds bounds;
  std::vector<double> root(static_cast<std::size_t>(v));
  for (Eigen::Index a = 0; a < v; ++a) {
    const double q = static_cast<double>(Q(a, a));
    root[static_cast<std::size_t>(a)] = q > 0 ? std::sqrt(q) : 1.0;
  }
  // ||Q~||_2 of |Q~| (entrywise) is at most its Frobenius norm, and at most the square root of the
  // product of its largest row and column sums; the smaller serves.
  double frobenius = 0;
  std::vector<double> row_sum(static_cast<std::size_t>(v), 0.0), col_sum(static_cast<std::size_t>(v), 0.0);
  for (Eigen::Index a = 0; a < v; ++a) {
    for (Eigen::Index b = 0; b < v; ++b) {
      const double q = std::fabs(static_cast<double>(Q(a, b))) /
                       (root[static_cast<std::size_t>(a)] * root[static_cast<std::size_t>(b)]);
      frobenius += q * q;
      row_sum[static_cast<std::size_t>(a)] += q;
      col_sum[static_cast<std::size_t>(b)] += q;
    }
  }
  const double sums = v > 0 ? std::sqrt(*std::max_element(row_sum.begin(), row_sum.end()) *
                                        *std::max_element(col_sum.begin(), col_sum.end()))
                            : 0.0;
  const double q_norm = std::min(std::sqrt(frobenius), sums) * 1.001;
  bounds.q_norm = q_norm;
  bounds.gamma = distance_scaling::Gamma<T>(v + (v + 7) / 8 + 2);
  bounds.u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2;
  bounds.norm.resize(static_cast<std::size_t>(k));
  bounds.reach.resize(static_cast<std::size_t>(k));
  bounds.diagonal.resize(static_cast<std::size_t>(k));
  bounds.own.resize(static_cast<std::size_t>(k));
  // Each item's terms on its own, in row tiles on the library's threads; the widest of them after,
  // in item order.
  ForEachRowTile(static_cast<std::size_t>(k), kBoundTileRows, 8.0 * static_cast<double>(v),
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                   for (auto i = static_cast<Eigen::Index>(begin); i < static_cast<Eigen::Index>(end); ++i) {
                     const auto a = static_cast<std::size_t>(i);
                     double x2 = 0;
                     double z2 = 0;
                     for (Eigen::Index c = 0; c < v; ++c) {
                       const double x = static_cast<double>(items(i, c)) * root[static_cast<std::size_t>(c)];
                       const double z =
                           static_cast<double>(items_q(i, c)) / root[static_cast<std::size_t>(c)];
                       x2 += x * x;
                       z2 += z * z;
                     }
                     const double x = std::sqrt(x2) * 1.001;
                     bounds.norm[a] = x;
                     bounds.reach[a] = std::sqrt(z2) * 1.001 + q_norm * x;
                     bounds.diagonal[a] = static_cast<double>(d(i));
                     bounds.own[a] = bounds.gamma * bounds.reach[a] * bounds.norm[a] +
                                     bounds.u * std::fabs(bounds.diagonal[a]);
                   }
                 });
  for (std::size_t i = 0; i < bounds.own.size(); ++i) {
    bounds.widest_norm = std::max(bounds.widest_norm, bounds.norm[i]);
    bounds.widest_reach = std::max(bounds.widest_reach, bounds.reach[i]);
    bounds.widest_own = std::max(bounds.widest_own, bounds.own[i]);
  }
  bounds.root = std::move(root);
  return bounds;
}

// ---- A bound that follows the products' actual errors ----
//
// Most of the bound above is the first product's, z_i = x_i Q, taken at its worst: gamma |x_i| |Q|,
// whose entries sum |Q| coherently over v variables, several times what z_i holds. That error is
// taken exactly instead, as z_i less x_i Q in double (k v^2, against the k^2 v of the products), and
// so is the error of each d_i against x_i Q x_i. What is left bounded is the second product's rounding,
// gamma |z_i| . |x_j| <= gamma ||z~_i|| ||x~_j|| in the coordinates above: near the origin a few 1e-5 of
// the distances at a few hundred variables, while far from it ||x~|| carries the offset and the pairs
// go on to the check. With delta_i = d_i - x_i Q x_i and f_i = z_i - x_i Q, an entry (d_i + d_j) -
// 2 G_ij errs against (x_i - x_j) Q (x_i - x_j) by delta_i + delta_j - 2 (f_i . x_j + h_ij) - x_i (Q -
// Q^T) x_j, the last for a Q that the solve left not quite symmetric, and by its last two roundings.
struct ResidualBounds {
  std::vector<double> excess;    // delta_i as taken in double
  std::vector<double> slack;     // the error of excess_i, and u |d_i|
  std::vector<double> cross;     // ||f~_i|| + gamma ||z~_i|| + ||Q~ - Q~^T||_F ||x~_i|| / 2, with margins
  const double* norm = nullptr;  // ||x~_j||, from MahalanobisBounds
  double u = 0;

  double Bound(std::size_t i, std::size_t j, double q) const {
    return 1.01 * (std::fabs(excess[i] + excess[j]) + slack[i] + slack[j] + 2 * cross[i] * norm[j] +
                   1.01 * u * std::fabs(q));
  }

  // A bound on the error of every entry at most q.
  double Widest(double q) const {
    double excess_max = 0;
    double slack_max = 0;
    double cross_max = 0;
    double norm_max = 0;
    for (std::size_t i = 0; i < excess.size(); ++i) {
      excess_max = std::max(excess_max, std::fabs(excess[i]));
      slack_max = std::max(slack_max, slack[i]);
      cross_max = std::max(cross_max, cross[i]);
      norm_max = std::max(norm_max, norm[i]);
    }
    return 1.01 * (2 * excess_max + 2 * slack_max + 2 * cross_max * norm_max + 1.01 * u * std::fabs(q));
  }

  // Whether every entry of row i of D off the diagonal is shown right: the test of Bound, in one pass
  // over the row without branches.
  template <typename T>
  bool RowShownRight(const RowMajorMatrix<T>& D, Eigen::Index i, double beside) const {
    const auto a = static_cast<std::size_t>(i);
    const double excess_a = excess[a];
    const double slack_a = slack[a];
    const double cross_a = 2 * cross[a];
    const double* excess_b = excess.data();
    const double* slack_b = slack.data();
    const T* row = D.data() + i * D.cols();
    const auto failing = [&](Eigen::Index first, Eigen::Index last) {
      Eigen::Index count = 0;
      for (Eigen::Index j = first; j < last; ++j) {
        const double q = static_cast<double>(row[j]);
        const double bound = 1.01 * (std::fabs(excess_a + excess_b[j]) + slack_a + slack_b[j] +
                                     cross_a * norm[j] + 1.01 * u * std::fabs(q));
        count += !((q > bound &&
                    (1 + distance_scaling::kKeepRelative) * bound <= distance_scaling::kKeepRelative * q) ||
                   bound <= beside);
      }
      return count;
    };
    return failing(0, i) + failing(i + 1, D.cols()) == 0;
  }
};

template <typename T, typename Items>
ResidualBounds ResidualBoundsOfMahalanobis(const Items& items, const RowMajorMatrix<T>& Q,
                                           const RowMajorMatrix<T>& items_q, const Vector<T>& d,
                                           const MahalanobisBounds& bounds) {
  using distance_scaling::Gamma;
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  const RowMajorMatrix<double> Qd = Q.template cast<double>();
  double asymmetry = 0;
  for (Eigen::Index a = 0; a < v; ++a) {
    for (Eigen::Index b = 0; b < a; ++b) {
      const double s = (Qd(a, b) - Qd(b, a)) /
                       (bounds.root[static_cast<std::size_t>(a)] * bounds.root[static_cast<std::size_t>(b)]);
      asymmetry += 2 * s * s;
    }
  }
  asymmetry = std::sqrt(asymmetry) * 1.001;
  // Z errs by gamma_v |x_i| |Q| in double, which the terms below take at their worst.
  const double gamma_double = Gamma<double>(v + 1);
  ResidualBounds out;
  out.u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2;
  out.norm = bounds.norm.data();
  const auto size = static_cast<std::size_t>(k);
  out.excess.resize(size);
  out.slack.resize(size);
  out.cross.resize(size);
  // The norms in the scaled coordinates, by the reciprocals of the scales: within a rounding or two of
  // the quotients, which the margins below take.
  std::vector<double> inverse_root(static_cast<std::size_t>(v));
  for (std::size_t c = 0; c < inverse_root.size(); ++c) inverse_root[c] = 1 / bounds.root[c];
  // Each item's terms on its own, in row tiles on the library's threads. Z = X Qd, with X the items in
  // double, is formed a row tile at a time with the whole product's bits and read while in cache: no
  // k x v matrix of doubles is held, nor touched for the first time.
  const bool whole = v < 2;
  const RowMajorMatrix<double> Z_whole =
      whole ? tiled_products::Product<double>(items.template cast<double>(), Qd) : RowMajorMatrix<double>();
  ForEachRowTile(size, static_cast<std::size_t>(tiled_products::ProductTileRows(k)),
                 static_cast<double>(v) * (12.0 + 2.0 * static_cast<double>(v)),
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                   const auto i0 = static_cast<Eigen::Index>(begin);
                   const auto h = static_cast<Eigen::Index>(end - begin);
                   const RowMajorMatrix<double> X = items.middleRows(i0, h).template cast<double>();
                   RowMajorMatrix<double> Z;
                   if (whole) {
                     Z = Z_whole.middleRows(i0, h);
                   } else {
                     Z.resize(h, v);
                     tiled_products::ProductRowTile<double>(X, Qd, Z.data(), v);
                   }
                   for (Eigen::Index r = 0; r < h; ++r) {
                     const Eigen::Index i = i0 + r;
                     const auto a = static_cast<std::size_t>(i);
                     double f2 = 0;
                     double z2 = 0;
                     double zd2 = 0;
                     const double* exact = Z.data() + r * v;
                     for (Eigen::Index c = 0; c < v; ++c) {
                       const double scale = inverse_root[static_cast<std::size_t>(c)];
                       const double z = static_cast<double>(items_q(i, c)) * scale;
                       const double zd = exact[c] * scale;
                       f2 += (z - zd) * (z - zd);
                       z2 += z * z;
                       zd2 += zd * zd;
                     }
                     const double x = bounds.norm[a];  // ||x~_i||, with its margin
                     const double exact_d = X.row(r).dot(Z.row(r));
                     out.excess[a] = static_cast<double>(d(i)) - exact_d;
                     // x_i . Z_i against x_i Q x_i: Z's error and the dot product's, each gamma |x_i| |Q|
                     // |x_i| or gamma |x_i| . |Z_i| at most.
                     out.slack[a] =
                         1.01 * (gamma_double * (2 * bounds.q_norm * x * x + x * std::sqrt(zd2) * 1.001) +
                                 out.u * std::fabs(static_cast<double>(d(i))));
                     out.cross[a] = 1.01 * (std::sqrt(f2) * 1.001 + 2 * out.u * std::sqrt(z2) +
                                            gamma_double * bounds.q_norm * x +
                                            bounds.gamma * std::sqrt(z2) * 1.001 + asymmetry * x / 2);
                   }
                 });
  return out;
}

// ---- Checking the products against the whitened items ----
//
// The bound above takes every rounding of the products at its worst, over the whole depth and the
// magnitudes of Q, which from some tens of variables exceeds what it must show right for nearly every
// pair near the origin, though the products' actual errors are a few roundings there. The entries it
// does not show right are checked a posteriori instead, against the same squared distances taken from
// whitened items: w_i = (x_i - mean) L in double, with L L^T the symmetric part of Q (whose quadratic
// form is Q's). Centred and whitened, the items' squared norms are their squared Mahalanobis norms from
// the mean, about v each, wherever the data lie, and ||w_i - w_j||^2 = n_i + n_j - 2 w_i . w_j cancels
// no more than the distances' own spread allows. An entry of the products is kept, with its bits, where
// its distance from the check plus the check's proven bound shows it right; an entry not so kept takes
// the check's value where the check is shown right itself. A probabilistic bound of the products would
// keep them without the check's product, but only under a model of independent roundings that data of
// repeated or exactly representable values need not follow; the check is certain.
//
// The check's product is one symmetric product of the whitened items in T, tile by tile of the lower
// triangle, so no second k x k matrix is held. For float it runs in depth chunks of kFloatCheckDepth
// coordinates summed in double: its bound is then 2 gamma of a chunk of the distances' scale,
// whatever v, and it costs about what the single product would.

// An entry is kept, or taken from the check, where its error is shown within kCheckedRelative of its
// true value: tighter than distance_scaling::kKeepRelative, since the maps over the distances multiply
// a relative error (the Student-t kernel by up to (p + nu) / 2), and the products far from the origin
// must come out as the retakes there give them. Near the origin the float products err by a few 1e-6
// of the distances, and the check's bound adds as much again.
constexpr double kCheckedRelative = 1e-5;
constexpr Eigen::Index kFloatCheckDepth = 32;

bool ShownClose(double q, double bound) {
  return q > bound && (1 + kCheckedRelative) * bound <= kCheckedRelative * q;
}

// The whitened items and what the bounds of their squared distances need: with y_i the centred item,
// rho_i >= || |y_i| |L| ||, the scale of the roundings made in centring and whitening; with w~_i the
// whitened item rounded to T as the check's product takes it, n_i = ||w~_i||^2 summed in double and
// nu_i >= ||w~_i||. The errors of w~_i beside (x_i - mean) L in exact arithmetic are at most g_i (those
// of w_i in double at most g_double_i); the factorisation's error adds at most factorisation (rho_i +
// rho_j)^2 to a squared distance.
template <typename T>
struct WhitenedItems {
  RowMajorMatrix<double> w;
  RowMajorMatrix<T> rounded;
  Eigen::Index depth = 0;
  std::vector<double> squared_norm;
  std::vector<double> norm;
  std::vector<double> rho;
  std::vector<double> g;
  std::vector<double> g_double;
  double product = 0;  // per nu_i nu_j: the check's product and the last two operations
  double norms = 0;    // per nu_i^2 + nu_j^2: the squared norms and the last two operations
  double factorisation = 0;
  double sums = 0;  // relative, of a sum of v squared differences in double
};

// Whitens the items under Q; false where the symmetric part of Q, positive definite wherever the
// covariance was, is not so in double.
template <typename T, typename Items>
bool WhitenItems(const Items& items, const RowMajorMatrix<T>& Q, WhitenedItems<T>& out) {
  using distance_scaling::Gamma;
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  const Eigen::MatrixXd Qd = Q.template cast<double>();
  // Exact for float; for double one rounding, taken into the factorisation's bound.
  const Eigen::LLT<Eigen::MatrixXd> llt((Qd + Qd.transpose()) * 0.5);
  if (llt.info() != Eigen::Success) return false;
  const Eigen::MatrixXd L = llt.matrixL();
  if (!L.allFinite()) return false;
  const double u = std::numeric_limits<double>::epsilon() / 2;
  const double gamma_v = Gamma<double>(v);
  RowMajorMatrix<double> Y = items.template cast<double>();
  Y.rowwise() -= Y.colwise().sum() / static_cast<double>(k);
  out.w.resize(k, v);
  out.w.noalias() = Y * L.triangularView<Eigen::Lower>();
  out.rounded = out.w.template cast<T>();
  // || |y| |L| ||_2 <= ||y||_2 ||L||_F; the margins cover the roundings of the norms.
  const double l_frobenius = L.norm();
  const double u_t =
      std::is_same_v<T, double> ? 0.0 : static_cast<double>(std::numeric_limits<T>::epsilon()) / 2;
  const double norm_margin = 1 + 2 * Gamma<double>(v + 2);
  const auto size = static_cast<std::size_t>(k);
  out.squared_norm.resize(size);
  out.norm.resize(size);
  out.rho.resize(size);
  out.g.resize(size);
  out.g_double.resize(size);
  for (Eigen::Index i = 0; i < k; ++i) {
    const auto a = static_cast<std::size_t>(i);
    out.rho[a] = Y.row(i).norm() * l_frobenius * 1.001;
    const double n = out.rounded.row(i).template cast<double>().squaredNorm();
    out.squared_norm[a] = n;
    out.norm[a] = std::sqrt(n) * norm_margin;
    // Centring (u |y_i|) and whitening (gamma_v |y_i| |L|) in double, then the rounding to T.
    out.g_double[a] = (gamma_v + 2 * u) * out.rho[a];
    out.g[a] = out.g_double[a] + 1.0001 * u_t * out.norm[a];
  }
  out.depth = std::is_same_v<T, float> ? std::min(v, kFloatCheckDepth) : v;
  const Eigen::Index chunks = out.depth > 0 ? (v + out.depth - 1) / out.depth : 0;
  out.product = 2 * (Gamma<T>(out.depth) + Gamma<double>(chunks + 1)) + 4.02 * u;
  out.norms = gamma_v + 2.01 * u;
  out.factorisation = Gamma<double>(v + 3) * (1 + 4 * u);
  out.sums = Gamma<double>(v + 2);
  return out.factorisation < 1e-3 && out.product < 1e-2;
}

// Checks the entries of D (the products' squared distances) in the rows not right as a whole against
// the whitened items, keeping those shown right as they are or by `kept` (the bound of the products
// themselves), and retaking the others. Returns false, with D untouched, where Q does not whiten.
template <typename T, typename Items, typename Kept>
bool CheckAgainstWhitenedItems(const Items& items, const RowMajorMatrix<T>& Q, RowMajorMatrix<T>& D,
                               const std::vector<char>& row_right, const Kept& kept) {
  WhitenedItems<T> white;
  if (!WhitenItems<T>(items, Q, white)) return false;
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  // Rows not right as a whole before each row, so that tiles of right rows are skipped.
  std::vector<Eigen::Index> open_before(static_cast<std::size_t>(k) + 1, 0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i)
    open_before[i + 1] = open_before[i] + !row_right[i];
  const auto open = [&](Eigen::Index first, Eigen::Index last) {
    return open_before[static_cast<std::size_t>(last)] > open_before[static_cast<std::size_t>(first)];
  };
  // Entries that neither the products nor the check show right, taken again below.
  std::vector<std::pair<Eigen::Index, Eigen::Index>> others;
  // Each entry is decided on its own value before it is replaced.
  const auto decide = [&](Eigen::Index a, Eigen::Index b, double check, double bound) {
    T& entry = D(a, b);
    const double q = static_cast<double>(entry);
    if (ShownClose(q, std::fabs(q - check) + bound) || kept(a, b)) return;
    if (ShownClose(check, bound)) {
      entry = static_cast<T>(check);
    } else {
      others.emplace_back(a, b);
    }
  };
  constexpr Eigen::Index kTile = 128;
  RowMajorMatrix<T> part;
  RowMajorMatrix<double> products;
  std::vector<double> checks(static_cast<std::size_t>(kTile)), bounds(static_cast<std::size_t>(kTile));
  const double* norm = white.norm.data();
  const double* squared_norm = white.squared_norm.data();
  const double* g = white.g.data();
  const double* rho = white.rho.data();
  for (Eigen::Index i0 = 0; i0 < k; i0 += kTile) {
    const Eigen::Index i1 = std::min(k, i0 + kTile);
    for (Eigen::Index j0 = 0; j0 <= i0; j0 += kTile) {
      const Eigen::Index j1 = std::min(k, j0 + kTile);
      if (!open(i0, i1) && !open(j0, j1)) continue;
      products.setZero(i1 - i0, j1 - j0);
      for (Eigen::Index c0 = 0; c0 < v; c0 += white.depth) {
        const Eigen::Index c = std::min(white.depth, v - c0);
        part.noalias() =
            white.rounded.block(i0, c0, i1 - i0, c) * white.rounded.block(j0, c0, j1 - j0, c).transpose();
        products += part.template cast<double>();
      }
      for (Eigen::Index i = i0; i < i1; ++i) {
        const Eigen::Index last = j0 == i0 ? i : j1;
        const auto a = static_cast<std::size_t>(i);
        const double* row = products.data() + (i - i0) * products.cols();
        // The check and its bound for the pairs (i, j), j in [j0, last).
        for (Eigen::Index j = j0; j < last; ++j) {
          const auto b = static_cast<std::size_t>(j);
          const double gij = g[a] + g[b];
          const double r = rho[a] + rho[b];
          checks[b - static_cast<std::size_t>(j0)] = (squared_norm[a] + squared_norm[b]) - 2 * row[j - j0];
          bounds[b - static_cast<std::size_t>(j0)] =
              1.01 *
              (white.product * norm[a] * norm[b] + white.norms * (norm[a] * norm[a] + norm[b] * norm[b]) +
               (2 * (norm[a] + norm[b]) + gij) * gij + white.factorisation * r * r);
        }
        for (Eigen::Index j = j0; j < last; ++j) {
          const auto t = static_cast<std::size_t>(j - j0);
          if (!row_right[a]) decide(i, j, checks[t], bounds[t]);
          if (!row_right[static_cast<std::size_t>(j)]) decide(j, i, checks[t], bounds[t]);
        }
      }
    }
  }
  // The rest as sums of squared differences of the whitened items in double, which do not cancel, and
  // where not even those are shown right (items equal to some 1e-10 of their spread, or a Q near
  // singular), as the quadratic form of the difference in double.
  const Eigen::MatrixXd Qd = Q.template cast<double>();
  Eigen::VectorXd difference(v);
  for (const auto& [a, b] : others) {
    const auto i = static_cast<std::size_t>(a);
    const auto j = static_cast<std::size_t>(b);
    const double s = (white.w.row(a) - white.w.row(b)).squaredNorm();
    const double gij = white.g_double[i] + white.g_double[j];
    const double r = white.rho[i] + white.rho[j];
    const double bound =
        1.01 * (white.sums * s + (2 * std::sqrt(s) * 1.001 + gij) * gij + white.factorisation * r * r);
    if (ShownClose(s, bound)) {
      D(a, b) = static_cast<T>(s);
      continue;
    }
    for (Eigen::Index c = 0; c < v; ++c) {
      difference(c) = static_cast<double>(items(a, c)) - static_cast<double>(items(b, c));
    }
    D(a, b) = static_cast<T>(difference.dot(Qd * difference));
  }
  return true;
}

// The largest entry of a matrix of finite entries, each row tile's on the library's threads: a maximum
// of finite values is the same value in any order (of +0 and -0, either may come out; the bounds
// that read it take it through differences and magnitudes, which do not tell them apart).
template <typename T>
T TiledLargestEntry(const RowMajorMatrix<T>& D) {
  const auto rows = static_cast<std::size_t>(D.rows());
  std::vector<T> tile_largest(RowTileCount(rows, kBoundTileRows), -std::numeric_limits<T>::infinity());
  ForEachRowTile(
      rows, kBoundTileRows, static_cast<double>(D.cols()),
      [&](std::size_t tile, std::size_t begin, std::size_t end) {
        tile_largest[tile] =
            D.middleRows(static_cast<Eigen::Index>(begin), static_cast<Eigen::Index>(end - begin)).maxCoeff();
      });
  return *std::max_element(tile_largest.begin(), tile_largest.end());
}

// The squared Mahalanobis distances of the items (the rows of `items`, a k x v view) under the
// covariance of the v variables, estimated over the items. `rows` and `cols` are X's, for the message;
// `function` names the raiser.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredMahalanobisOfItems(const char* function, const Items& items, Eigen::Index rows,
                                            Eigen::Index cols) {
  using distance_scaling::ShownRight;
  const Eigen::Index k = items.rows();
  const Eigen::Index v = items.cols();
  // Y less its column means, for the covariance. A centre off by delta adds delta delta^T to the
  // covariance, which far from the origin outgrows the spread itself; the column centres are right
  // there, and the usual means, with their bits, everywhere else.
  RowMajorMatrix<T> Y = UninitialisedLargeMatrix<RowMajorMatrix<T>>(k, v);
  Y = items;
  CentreColsInPlace(Y, ComputeColCentres(Y));
  // Yᵀ Y block by block on the library's threads, with the whole product's bits.
  RowMajorMatrix<T> C = tiled_products::InnerProductsOfCols<T>(Y);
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
  // The products from the items as given, their entries kept where the bound shows them right.
  RowMajorMatrix<T> items_q;
  Vector<T> d;
  std::vector<T> smallest;
  bool finite = true;
  RowMajorMatrix<T> D = MahalanobisByProducts(items, Q, items_q, d, &smallest, &finite);
  // Data whose products are not all finite keep them as they came out.
  if (!finite) return D;
  const MahalanobisBounds bounds = BoundsOfMahalanobis(items, Q, items_q, d);
  // As for the squared Euclidean distances, the products of the items as given are taken as a whole
  // (ShownRight), with a lower bound on the largest entry taken when a row first needs it; the entries
  // retaken each on its own.
  double beside = -std::numeric_limits<double>::infinity();
  const auto right = [&](Eigen::Index i, Eigen::Index j) {
    const double q = static_cast<double>(D(i, j));
    return i == j || ShownRight(q, bounds.Bound(i, j, q), beside);
  };
  // The bound that follows the products' actual errors, taken when a row first needs it, with its
  // own lower bound on the largest entry: the largest product less its bound.
  std::optional<ResidualBounds> residual;
  double residual_beside = -std::numeric_limits<double>::infinity();
  const auto residual_right = [&](Eigen::Index i, Eigen::Index j, double q) {
    const double bound = residual->Bound(static_cast<std::size_t>(i), static_cast<std::size_t>(j), q);
    return ShownRight(q, bound, residual_beside);
  };
  const auto kept = [&](Eigen::Index i, Eigen::Index j) {
    return right(i, j) || (residual && residual_right(i, j, static_cast<double>(D(i, j))));
  };
  // A row is right as a whole where its smallest entry off the diagonal is shown right under the
  // largest bound of the row, or where each entry is shown right by either bound. The lower bounds on
  // the largest entry and the residual bound are taken once, when a first row needs them, and are
  // the same whichever row that is; the rows then decide on their own, those that need a pass over
  // their entries in row tiles on the library's threads.
  std::vector<char> row_right(static_cast<std::size_t>(k), 1);
  const auto shown_by_smallest = [&](Eigen::Index i, double lower) {
    return k < 2 ||
           bounds.RowShownRight(i, static_cast<double>(smallest[static_cast<std::size_t>(i)]), lower);
  };
  std::vector<Eigen::Index> open_rows;
  for (Eigen::Index i = 0; i < k; ++i) {
    if (!shown_by_smallest(i, beside)) open_rows.push_back(i);
  }
  if (open_rows.empty()) return D;
  const double largest = static_cast<double>(TiledLargestEntry(D));
  beside = distance_scaling::kKeepBesideLargest * (largest - bounds.Widest(largest));
  open_rows.erase(std::remove_if(open_rows.begin(), open_rows.end(),
                                 [&](Eigen::Index i) { return shown_by_smallest(i, beside); }),
                  open_rows.end());
  if (open_rows.empty()) return D;
  residual = ResidualBoundsOfMahalanobis(items, Q, items_q, d, bounds);
  residual_beside = distance_scaling::kKeepBesideLargest * (largest - residual->Widest(largest));
  ForEachRowTile(open_rows.size(), kBoundTileRows, 16.0 * static_cast<double>(k),
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                   for (std::size_t r = begin; r < end; ++r) {
                     const Eigen::Index i = open_rows[r];
                     if (residual->RowShownRight(D, i, residual_beside) ||
                         !bounds.RowHasEntryNotShownRight(D, i, beside)) {
                       continue;
                     }
                     row_right[static_cast<std::size_t>(i)] = 0;
                   }
                 });
  if (std::find(row_right.begin(), row_right.end(), 0) == row_right.end()) return D;
  const bool checked = CheckAgainstWhitenedItems<T>(items, Q, D, row_right, kept);
  if (checked) return D;
  // Where Q does not whiten, the others from the items less exact shifts, and where those are not shown right
  // either, as the quadratic form of the difference in double.
  RowMajorMatrix<T> shifted = items;
  const Eigen::Matrix<T, 1, Eigen::Dynamic> shifts = distance_scaling::ExactShifts<T>(shifted);
  RowMajorMatrix<T> retaken;
  MahalanobisBounds retaken_bounds;
  if ((shifts.array() != T(0)).any()) {
    shifted.rowwise() -= shifts;
    RowMajorMatrix<T> shifted_q;
    Vector<T> shifted_d;
    retaken = MahalanobisByProducts(shifted, Q, shifted_q, shifted_d);
    retaken_bounds = BoundsOfMahalanobis(shifted, Q, shifted_q, shifted_d);
  }
  const Eigen::MatrixXd Qd = Q.template cast<double>();
  Eigen::VectorXd difference(v);
  // Each entry is decided on its own value before it is replaced.
  for (Eigen::Index i = 0; i < k; ++i) {
    if (row_right[static_cast<std::size_t>(i)]) continue;
    for (Eigen::Index j = 0; j < k; ++j) {
      if (kept(i, j)) continue;
      if (retaken.size() > 0) {
        const double q = static_cast<double>(retaken(i, j));
        if (ShownRight(q, retaken_bounds.Bound(i, j, q), -std::numeric_limits<double>::infinity())) {
          D(i, j) = retaken(i, j);
          continue;
        }
      }
      for (Eigen::Index a = 0; a < v; ++a) {
        difference(a) = static_cast<double>(items(i, a)) - static_cast<double>(items(j, a));
      }
      D(i, j) = static_cast<T>(difference.dot(Qd * difference));
    }
  }
  return D;
}

// A squared Mahalanobis distance does not change when a variable is multiplied by a power of two, and
// neither do the steps that give it: the means, the covariance, its Cholesky factor and inverse and
// the products with the items come out scaled by powers of two, bit for bit, wherever they stay
// normal, and the last product takes the scaling back out. A variable whose largest magnitude lies
// outside 2^±(max_exponent / 4) (about 1e-10 to 4e9 for float) could take its variance or its share
// of the inverse, which square that scale and its reciprocal, out of T's range with room to spare
// for the count of items and the conditioning; such a variable is brought to a largest magnitude in
// [0.5, 1) first. The others are left as they are, so usual data keeps its bits. Returns X with its
// variables (columns, or rows when variables_are_rows) so treated, or nothing when none needs it.
template <typename T>
std::optional<RowMajorMatrix<T>> WithMahalanobisVariablesInRange(const RowMajorMatrix<T>& X,
                                                                 bool variables_are_rows) {
  constexpr int kLargestExponent = std::numeric_limits<T>::max_exponent / 4;
  const Eigen::Index v = variables_are_rows ? X.rows() : X.cols();
  Eigen::Matrix<T, 1, Eigen::Dynamic> max_abs(v);
  if (variables_are_rows) {
    for (Eigen::Index i = 0; i < v; ++i) max_abs(i) = power_of_two_scaling::MaxAbs(X.row(i));
  } else {
    // Row by row, in storage order.
    max_abs.setZero();
    for (Eigen::Index i = 0; i < X.rows(); ++i) max_abs = max_abs.cwiseMax(X.row(i).cwiseAbs());
  }
  std::vector<int> exponents(static_cast<size_t>(v), 0);
  bool any = false;
  for (Eigen::Index j = 0; j < v; ++j) {
    const int e = power_of_two_scaling::ExponentToUnit(max_abs(j));
    if (e <= kLargestExponent && e >= -kLargestExponent) continue;
    exponents[static_cast<size_t>(j)] = e;
    any = true;
  }
  if (!any) return std::nullopt;
  return power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, variables_are_rows, exponents);
}

// Student-t similarities over squared Mahalanobis distances D of items with p components.
template <typename T>
void StudentTFromSquaredDistances(RowMajorMatrix<T>& D, double nu, Eigen::Index p) {
  // For nu > 2 the scale matrix is the covariance times (nu - 2) / nu, so that the kernel is the
  // density shape of a t distribution with the data's covariance; that needs nu > 2. For 1 <= nu <= 2
  // the covariance itself is taken as the scale matrix (a = 1 / nu). The two forms differ in scale at
  // nu = 2 (1/nu = 0.5 against 1/(nu - 2) = infinity), where the first is the only one defined.
  const T a = static_cast<T>(nu > 2 ? 1.0 / (nu - 2.0) : 1.0 / nu);
  const double q = static_cast<double>(static_cast<T>(-(static_cast<double>(p) + nu) / 2.0));
  // One pass: the shift x a + 1 rounded to T (as a separate pass over the matrix would store it),
  // then the power of PowScaleRangeWorker with scale 1.
  MapRangeInTiles(D.data(), D.data() + D.size(), kElementTile, [a, q](T x) {
    const T y = x * a + T(1);
    if (0 >= y) return T(0);
    return static_cast<T>(std::pow(static_cast<double>(y), q));
  });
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
  if constexpr (std::is_same_v<T, float>) {
    if (s == 1.0) {
      RunRangeInTiles(0, static_cast<std::size_t>(end - begin), block, 16.0,
                      [begin](std::size_t b, std::size_t e) {
                        ApplyGroupsAtEveryPosition(SqrtGroup{}, begin + b, begin + e);
                      });
      return;
    }
  }
  MapRangeInTiles(begin, end, block, [s](T x) {
    if (0 >= x) return T(0);
    return static_cast<T>(std::sqrt(static_cast<double>(x)) * s);
  });
}

template <typename T>
void PowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block) {
  const double e = static_cast<double>(exponent);
  const double s = static_cast<double>(scale);
  MapRangeInTiles(begin, end, block, [e, s](T x) {
    if (0 >= x) return T(0);
    return static_cast<T>(std::pow(static_cast<double>(x), e) * s);
  });
}

template <typename T>
void ExpSqrtScaleRangeWorker(T scale, T* begin, const T* end, std::size_t block) {
  const T minus_scale = -scale;
  if constexpr (std::is_same_v<T, float>) {
    // The default kernel's map, four elements at a time.
    RunRangeInTiles(0, static_cast<std::size_t>(end - begin), block, 16.0,
                    [begin, minus_scale](std::size_t b, std::size_t e) {
                      ExpSqrtScaleFloatBlock(minus_scale, begin + b, begin + e);
                    });
  } else {
    MapRangeInTiles(begin, end, block, [minus_scale](T x) {
      if (0 >= x) return T(1);
      return T(std::exp(std::sqrt(x) * minus_scale));
    });
  }
}

template <typename T>
void ExpPowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block) {
  const T minus_scale = -scale;
  MapRangeInTiles(begin, end, block, [exponent, minus_scale](T x) {
    if (0 >= x) return T(1);
    return T(std::exp(std::pow(x, exponent) * minus_scale));
  });
}

template <typename T>
void ApplyUnnormalisedExponentialKernelToSquaredDistances(T* begin, const T* end, double kernel_width,
                                                          double exponent, std::size_t block) {
  const T scale = static_cast<T>(1.0 / kernel_width);
  if (exponent == 0.5) {
    ExpSqrtScaleRangeWorker(scale, begin, end, block);
  } else {
    ExpPowScaleRangeWorker(static_cast<T>(exponent), scale, begin, end, block);
  }
}

template <typename T>
void ApplyExponentialKernelToSquaredDistancesInPlace(RowMajorMatrix<T>& D, MatrixScalarNormalizationForm form,
                                                     double kernel_width, double exponent) {
  T* begin = D.data();
  const T* end = begin + D.size();
  const std::size_t block = kElementTile;
  if (form == NO_NORMALIZATION) {
    ApplyUnnormalisedExponentialKernelToSquaredDistances(begin, end, kernel_width, exponent, block);
    return;
  }
  if (exponent == 0.5) {
    SqrtScaleRangeWorker(T(1), begin, end, block);
  } else {
    PowScaleRangeWorker(static_cast<T>(exponent), T(1), begin, end, block);
  }
  double N = ComputeGlobalNormalizer(D, form, false, 2.0);
  // A sum or norm of the powered distances can pass the largest T while they fit. Every form but the
  // product is of degree 1 in them, so scaled by a power of two they give the same ratios to their
  // normaliser, now in range.
  if (!std::isfinite(N) && form != NORMALIZE_BY_PRODUCT) {
    const T largest = power_of_two_scaling::MaxAbs(D);
    if (largest <= std::numeric_limits<T>::max()) {
      power_of_two_scaling::MultiplyByPowerOfTwo(D, -power_of_two_scaling::ExponentToUnit(largest));
      N = ComputeGlobalNormalizer(D, form, false, 2.0);
    }
  }
  const T c = static_cast<T>(-1.0 / (kernel_width * N));
  // In element tiles from the aligned storage: each vectorised tile puts the same entries in packets
  // as one pass over the whole matrix would, so the bits do not depend on the split.
  RunRangeInTiles(
      0, static_cast<std::size_t>(D.size()), kElementTile, 16.0, [&D, c](std::size_t b, std::size_t e) {
        Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>> tile(D.data() + b, static_cast<Eigen::Index>(e - b));
        tile = (tile * c).exp();
      });
}

namespace {

// The exponential kernel over squared distances of data at any scale. The normalised forms depend on
// the powered distances only through their ratio to a normaliser of degree 1 in them (the product, of
// another degree, is refused on squared Euclidean distances whatever their scale, for their zero
// diagonal), so where some pairs left the range all are taken at the scale of those. Without normalisation
// the usual road's entries are mapped as ever, and the other pairs are exp(-q^exponent / kernel_width) in
// double, 0 where that underflows.
template <typename T>
RowMajorMatrix<T> ExponentialKernelOfScaledSquaredDistances(distance_scaling::ScaledSquaredDistances<T> D,
                                                            MatrixScalarNormalizationForm form,
                                                            double kernel_width, double exponent) {
  if (form != NO_NORMALIZATION && !D.out_of_range.empty()) {
    RowMajorMatrix<T> all = D.AllAtScale();
    ApplyExponentialKernelToSquaredDistancesInPlace(all, form, kernel_width, exponent);
    return all;
  }
  ApplyExponentialKernelToSquaredDistancesInPlace(D.usual, form, kernel_width, exponent);
  if (D.out_of_range.empty()) return std::move(D.usual);
  const PowerOfScaledSquaredDistance power(D.exponent, exponent,
                                           static_cast<double>(static_cast<T>(1.0 / kernel_width)));
  D.MapScaledPairsIntoUsual([&power](T x) {
    if (0 >= x) return T(1);
    return static_cast<T>(std::exp(-power(static_cast<double>(x))));
  });
  return std::move(D.usual);
}

}  // namespace

// ---- Euclidean distances ----

template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfRows(X);
  distance_scaling::ThrowUnlessFits<T>(MapScaledSquaredDistancesToDistances(D, kernel_width, exponent),
                                       __FILE_NAME__, __func__, __LINE__, "Euclidean distances", X.rows(),
                                       X.cols());
  return std::move(D.usual);
}

template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfCols(X);
  distance_scaling::ThrowUnlessFits<T>(MapScaledSquaredDistancesToDistances(D, kernel_width, exponent),
                                       __FILE_NAME__, __func__, __LINE__, "Euclidean distances", X.rows(),
                                       X.cols());
  return std::move(D.usual);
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
  const std::optional<RowMajorMatrix<T>> scaled = WithMahalanobisVariablesInRange(X, false);
  return SquaredMahalanobisOfItems<T>(__func__, scaled ? *scaled : X, X.rows(), X.cols());
}

template <typename T>
RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(
    const RowMajorMatrix<T>& X) {
  if (X.cols() < 2) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid parameters, %ldx%ld matrix must have at least two cols.",
                       static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  const std::optional<RowMajorMatrix<T>> scaled = WithMahalanobisVariablesInRange(X, true);
  return SquaredMahalanobisOfItems<T>(__func__, (scaled ? *scaled : X).transpose(), X.rows(), X.cols());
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
  if (!mahalanobis) {
    return ExponentialKernelOfScaledSquaredDistances(distance_scaling::ScaledSquaredDistanceMatrixOfRows(X),
                                                     form, kernel_width, exponent);
  }
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X);
  ApplyExponentialKernelToSquaredDistancesInPlace(D, form, kernel_width, exponent);
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
    const RowMajorMatrix<T>& X, MatrixScalarNormalizationForm form, bool mahalanobis, double kernel_width,
    double exponent) {
  CheckKernelWidth<T>(__func__, kernel_width);
  if (!mahalanobis) {
    return ExponentialKernelOfScaledSquaredDistances(distance_scaling::ScaledSquaredDistanceMatrixOfCols(X),
                                                     form, kernel_width, exponent);
  }
  RowMajorMatrix<T> D = DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(X);
  ApplyExponentialKernelToSquaredDistancesInPlace(D, form, kernel_width, exponent);
  return D;
}

#define TARNELLA_INSTANTIATE_DISTANCE_KERNELS(T)                                                  \
  template void SqrtScaleRangeWorker(T, T*, const T*, std::size_t);                               \
  template void PowScaleRangeWorker(T, T, T*, const T*, std::size_t);                             \
  template void ExpSqrtScaleRangeWorker(T, T*, const T*, std::size_t);                            \
  template void ExpPowScaleRangeWorker(T, T, T*, const T*, std::size_t);                          \
  template void ApplyUnnormalisedExponentialKernelToSquaredDistances(                             \
      T*, const T*, double, double, std::size_t);                                                 \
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
