#include "functions/MatrixFreeFacilityLocation.h"

#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_gain_bounds.h"
#include "functions/facility_location_internal.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/tiled_products.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella {
namespace {

using Eigen::Index;

// Items whose rows a thread forms together in a round of gains: enough to keep the kernels' register
// blocks full and to pay for packing the features' columns once a block.
constexpr size_t kMostItemsPerGroup = 48;
constexpr int kLeastItemsPerThread = 8;

// Additions on a path of SumOfRises beyond one per non-zero rise of its own lane: the join of its four
// lanes and its tail (the dense context's kJoinDepth).
constexpr int64_t kRiseJoins = 8;

// The most additions that can round on a path of SumOfRises, from bounds on the counts of non-zero
// rises in each of its lanes j mod 4: a rise passes the later additions of its own lane only, then at
// most two of the tail's and the three joins.
int64_t LongestRiseChain(const std::int32_t* lanes) {
  return int64_t{*std::max_element(lanes, lanes + 4)} + kRiseJoins;
}

// The pass's column blocks, as wide as the whole products': 480 columns of a 96-row tile (180 kB in
// float) stay in the second-level cache while they are formed and folded.
constexpr Index kPassBlockCols = tiled_products::kProductBlockCols;

// Non-negative values of T order as their bit patterns do, so a column's maximum is an integer maximum
// that threads raise with a compare-and-swap.
template <class T>
using PassBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <class T>
void RaisePassMaximum(std::atomic<PassBits<T>>& maximum, T value) {
  PassBits<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  PassBits<T> seen = maximum.load(std::memory_order_relaxed);
  while (bits > seen && !maximum.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
}

void LowerPassIndex(std::atomic<Index>& least, Index index) {
  Index seen = least.load(std::memory_order_relaxed);
  while (index < seen && !least.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
  }
}

// The four 32-bit lanes added to out[0..4).
inline void AddLanes(__m128i counts, std::int32_t* out) {
  std::int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), counts);
  for (int lane = 0; lane < 4; ++lane) out[lane] += lanes[lane];
}

// One block's fold: its column maxima by the strict rule from +0 (so -0 reads as +0) into `maxima`,
// each row's rises above 0 added to its four partial sums in `lanes` (entry j of the row to sum
// j mod 4, for j below `lanes_end`, the columns of SumOfRises' blocks of four) and its entries from
// `lanes_end` on kept in `tail`; returns whether the block holds an entry the dense constructor
// refuses (negative, NaN or infinite), and adds each row's count of entries above 0 to `positives`.
// The sums are SumOfRises' own chains: a lane adds its rises in concept order, and an entry that does
// not rise adds +0, which leaves a sum of rises as it is.
template <class T>
bool FoldPassBlock(const T* block, Index h, Index w, Index j0, Index lanes_end, T* maxima, T* lanes, T* tail,
                   std::int32_t* positives, double* in_double) {
  bool refused = false;
  for (Index j = 0; j < w; ++j) maxima[j] = T(0);
  for (Index r = 0; r < h; ++r) {
    const T* row = block + r * w;
    T* p = lanes + r * 4;
    Index j = 0;
    if constexpr (std::is_same_v<T, float>) {
      // Blocks start at multiples of 24, so four columns from j0 + j sit on lanes 0..3.
      const Index vector_end = std::max<Index>(0, std::min(w, lanes_end - j0)) / 4 * 4;
      __m128 sum = _mm_loadu_ps(p);
      __m128 flags = _mm_setzero_ps();
      __m128i counts = _mm_setzero_si128();
      __m128d wide_low = _mm_setzero_pd();
      __m128d wide_high = _mm_setzero_pd();
      const __m128 zero = _mm_setzero_ps();
      const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
      for (; j < vector_end; j += 4) {
        const __m128 x = _mm_loadu_ps(row + j);
        flags = _mm_or_ps(flags, _mm_or_ps(_mm_cmpnge_ps(x, zero), _mm_cmpgt_ps(x, largest)));
        counts = _mm_sub_epi32(counts, _mm_castps_si128(_mm_cmpgt_ps(x, zero)));
        const __m128 rise = _mm_max_ps(x, zero);
        sum = _mm_add_ps(sum, rise);
        wide_low = _mm_add_pd(wide_low, _mm_cvtps_pd(rise));
        wide_high = _mm_add_pd(wide_high, _mm_cvtps_pd(_mm_movehl_ps(rise, rise)));
        _mm_storeu_ps(maxima + j, _mm_max_ps(x, _mm_loadu_ps(maxima + j)));
      }
      _mm_storeu_ps(p, sum);
      double halves[2];
      _mm_storeu_pd(halves, _mm_add_pd(wide_low, wide_high));
      in_double[r] += halves[0] + halves[1];
      refused = refused || _mm_movemask_ps(flags) != 0;
      AddLanes(counts, positives + 4 * r);
    }
    for (; j < w; ++j) {
      const T x = row[j];
      refused = refused || facility_location_internal::Rejected(x);
      if (x > T(0)) {
        ++positives[4 * r + ((j0 + j) & 3)];
        in_double[r] += static_cast<double>(x);
      }
      if (x > maxima[j]) maxima[j] = x;
      const Index column = j0 + j;
      if (column < lanes_end) {
        if (x > T(0)) p[column & 3] += x;
      } else {
        tail[r * 3 + (column - lanes_end)] = x;
      }
    }
  }
  return refused;
}

// SumOfRises' last steps over the (at most three) entries past its blocks of four: a pair to p0 and
// p1, a last one to p0; then ((p0 + p1) + p2) + p3.
template <class T>
T JoinPassRises(const T* p_in, const T* tail, Index count) {
  T p[4] = {p_in[0], p_in[1], p_in[2], p_in[3]};
  Index j = 0;
  if (count - j >= 2) {
    if (tail[0] > T(0)) p[0] += tail[0];
    if (tail[1] > T(0)) p[1] += tail[1];
    j += 2;
  }
  if (j < count && tail[j] > T(0)) p[0] += tail[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

// One formed row's columns [j0, j0 + w) added to its rises above `maxima` (the whole rows' maxima):
// SumOfRises' lanes in `p` for the columns below `lanes_end`, the rises of the columns from there on
// kept in `tail` (a rise is max(x - m, 0), which adds nothing when it is 0, as the SSE lanes add it),
// and the counts of entries above their maxima in each lane j mod 4 added to rising[0..4).
template <class T>
void AddRowRises(const T* row, Index w, Index j0, Index lanes_end, const T* maxima, T* p, T* tail,
                 std::int32_t* rising) {
  Index j = 0;
  if constexpr (std::is_same_v<T, float>) {
    const Index vector_end = std::max<Index>(0, std::min(w, lanes_end - j0)) / 4 * 4;
    __m128 sum = _mm_loadu_ps(p);
    __m128i counts = _mm_setzero_si128();
    const __m128 zero = _mm_setzero_ps();
    for (; j < vector_end; j += 4) {
      const __m128 x = _mm_loadu_ps(row + j);
      const __m128 m = _mm_loadu_ps(maxima + j0 + j);
      counts = _mm_sub_epi32(counts, _mm_castps_si128(_mm_cmpgt_ps(x, m)));
      sum = _mm_add_ps(sum, _mm_max_ps(_mm_sub_ps(x, m), zero));
    }
    _mm_storeu_ps(p, sum);
    AddLanes(counts, rising);
  }
  for (; j < w; ++j) {
    const T x = row[j];
    const T m = maxima[j0 + j];
    if (x > m) ++rising[(j0 + j) & 3];
    const Index column = j0 + j;
    if (column < lanes_end) {
      if (x > m) p[column & 3] += x - m;
    } else {
      tail[column - lanes_end] = x > m ? x - m : T(0);
    }
  }
}

// Groups of at most 48 items, one for each thread at least: a group's block of 480 columns (90 kB in
// float) stays in cache while it is used.
size_t ItemsPerGroup(Index count) {
  const size_t threads = static_cast<size_t>(std::max(1, LibraryThreadCount()));
  return std::min<size_t>(kMostItemsPerGroup, (static_cast<size_t>(count) + threads - 1) / threads);
}

// The multiply-adds of one whole row of the similarity, for sharing rows out among the threads.
template <class T>
double WorkPerRow(const SimilarityRowSource<T>& source) {
  return static_cast<double>(source.ItemCount()) * std::max(1.0, source.WorkPerEntry());
}

// The buffer of formed rows of the calling thread; `slot` keeps apart a row walk's and an entry's.
template <class T>
T* FormedRowBuffer(int slot, Index entries) {
  thread_local std::vector<T> buffers[2];
  std::vector<T>& buffer = buffers[slot];
  if (static_cast<Index>(buffer.size()) < entries) buffer.resize(static_cast<size_t>(entries));
  return buffer.data();
}

// The float nearest `value` on the side given (up: at least it; down: at most it).
template <class T>
T RoundedTo(double value, bool up) {
  T x = static_cast<T>(value);
  if (up ? static_cast<double>(x) < value : static_cast<double>(x) > value)
    x = std::nextafter(x, up ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity());
  return x;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// AddFalls' vector loop below, eight floats at a time: the same operations on each entry, so the same
// sums. Returns where it stopped.
__attribute__((target("avx2"))) Index AddFallsAvx2(const float* row, Index c, Index to, float a, float b,
                                                   float reach, float fixed, float scale, float above_line,
                                                   float below_line, Index base, double* fall, double* taken,
                                                   float* widen, float* settled) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 va = _mm256_set1_ps(a);
  const __m256 vb = _mm256_set1_ps(b);
  const __m256 vreach = _mm256_set1_ps(reach);
  const __m256 vfixed = _mm256_set1_ps(fixed);
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 vabove = _mm256_set1_ps(above_line);
  const __m256 vbelow = _mm256_set1_ps(below_line);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (; c + 8 <= to; c += 8) {
    const __m256 x = _mm256_loadu_ps(row + c);
    const __m256 reaches = _mm256_cmp_ps(x, vreach, _CMP_GT_OS);
    if (_mm256_movemask_ps(reaches) == 0) continue;
    const __m256 above_a = _mm256_max_ps(_mm256_sub_ps(x, va), zero);
    const __m256 above_b = _mm256_max_ps(_mm256_sub_ps(x, vb), zero);
    const __m256d a_low = _mm256_cvtps_pd(_mm256_castps256_ps128(above_a));
    const __m256d a_high = _mm256_cvtps_pd(_mm256_extractf128_ps(above_a, 1));
    const __m256d b_low = _mm256_cvtps_pd(_mm256_castps256_ps128(above_b));
    const __m256d b_high = _mm256_cvtps_pd(_mm256_extractf128_ps(above_b, 1));
    double* f = fall + (c - base);
    double* t = taken + (c - base);
    _mm256_storeu_pd(f, _mm256_add_pd(_mm256_loadu_pd(f), _mm256_sub_pd(a_low, b_low)));
    _mm256_storeu_pd(f + 4, _mm256_add_pd(_mm256_loadu_pd(f + 4), _mm256_sub_pd(a_high, b_high)));
    _mm256_storeu_pd(t, _mm256_add_pd(_mm256_loadu_pd(t), a_low));
    _mm256_storeu_pd(t + 4, _mm256_add_pd(_mm256_loadu_pd(t + 4), a_high));
    const __m256 share = _mm256_add_ps(vfixed, _mm256_mul_ps(vscale, _mm256_and_ps(magnitude, x)));
    float* w = widen + (c - base);
    _mm256_storeu_ps(w, _mm256_add_ps(_mm256_loadu_ps(w), _mm256_and_ps(reaches, share)));
    const __m256 gone =
        _mm256_and_ps(_mm256_cmp_ps(x, vabove, _CMP_GT_OS), _mm256_cmp_ps(x, vbelow, _CMP_LE_OS));
    float* g = settled + (c - base);
    _mm256_storeu_ps(g, _mm256_add_ps(_mm256_loadu_ps(g), _mm256_and_ps(gone, one)));
  }
  return c;
}
#define TARNELLA_ADD_FALLS_AVX2 1
#endif

// One formed row j's entries x of the items [from, to) (x = row[c]) added to the items' sums of an
// update in which concept j's maximum rose from a to b, its entries at most `gap` from their mirrors:
// fall[c - base] += r(x, a) - r(x, b), taken[c - base] += r(x, a), widen[c - base] += the asymmetry's
// share where x may lie above a - 2 gap, settled[c - base] += 1 where x surely rose above a and surely
// not above b. The falls and the rises taken are summed in double, the rest in T (the roundings are
// taken by the caller); the thresholds are rounded to T on their safe sides.
// `wide`: the AVX2 loop may run.
template <class T>
void AddFalls(const T* row, Index from, Index to, T a, T b, double gap, Index base, double* fall,
              double* taken, T* widen, T* settled, bool wide) {
  const double u = std::numeric_limits<T>::epsilon() / 2;
  const bool asymmetric = gap > 0.0;
  // Every x above `reach` gets `fixed` + 4u|x| (4u a power of two, so the product is exact but for an
  // underflow, which the ulp `fixed` is rounded up by covers).
  const T reach =
      RoundedTo<T>(asymmetric ? static_cast<double>(a) - 2.0 * gap : static_cast<double>(a), false);
  const T fixed =
      asymmetric
          ? std::nextafter(RoundedTo<T>(gap * (1.0 + 2.0 * u) +
                                            2.0 * u * (static_cast<double>(a) + static_cast<double>(b)),
                                        true),
                           std::numeric_limits<T>::infinity())
          : T(0);
  const T scale = asymmetric ? static_cast<T>(4.0 * u) : T(0);
  const T above_line = RoundedTo<T>(static_cast<double>(a) + 2.0 * gap, true);
  const T below_line = RoundedTo<T>(static_cast<double>(b) - 2.0 * gap, false);
  Index c = from;
  if constexpr (std::is_same_v<T, float>) {
#if defined(TARNELLA_ADD_FALLS_AVX2)
    if (wide) {
      c = AddFallsAvx2(row, c, to, a, b, reach, fixed, scale, above_line, below_line, base, fall, taken,
                       widen, settled);
    }
#endif
    // Past the first additions most entries lie at or below `reach`, where every sum stays: four at a
    // time are looked at only when one of them lies above it.
    const __m128 zero = _mm_setzero_ps();
    const __m128 va = _mm_set1_ps(a);
    const __m128 vb = _mm_set1_ps(b);
    const __m128 vreach = _mm_set1_ps(reach);
    const __m128 vfixed = _mm_set1_ps(fixed);
    const __m128 vscale = _mm_set1_ps(scale);
    const __m128 vabove = _mm_set1_ps(above_line);
    const __m128 vbelow = _mm_set1_ps(below_line);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; c + 4 <= to; c += 4) {
      const __m128 x = _mm_loadu_ps(row + c);
      const __m128 reaches = _mm_cmpgt_ps(x, vreach);
      if (_mm_movemask_ps(reaches) == 0) continue;
      // max(x - a, 0) is r(x, a): x - a > 0 exactly when x > a.
      const __m128 above_a = _mm_max_ps(_mm_sub_ps(x, va), zero);
      const __m128 above_b = _mm_max_ps(_mm_sub_ps(x, vb), zero);
      const __m128d a_low = _mm_cvtps_pd(above_a);
      const __m128d a_high = _mm_cvtps_pd(_mm_movehl_ps(above_a, above_a));
      const __m128d b_low = _mm_cvtps_pd(above_b);
      const __m128d b_high = _mm_cvtps_pd(_mm_movehl_ps(above_b, above_b));
      double* f = fall + (c - base);
      double* t = taken + (c - base);
      _mm_storeu_pd(f, _mm_add_pd(_mm_loadu_pd(f), _mm_sub_pd(a_low, b_low)));
      _mm_storeu_pd(f + 2, _mm_add_pd(_mm_loadu_pd(f + 2), _mm_sub_pd(a_high, b_high)));
      _mm_storeu_pd(t, _mm_add_pd(_mm_loadu_pd(t), a_low));
      _mm_storeu_pd(t + 2, _mm_add_pd(_mm_loadu_pd(t + 2), a_high));
      const __m128 share = _mm_add_ps(vfixed, _mm_mul_ps(vscale, _mm_and_ps(magnitude, x)));
      _mm_storeu_ps(widen + (c - base),
                    _mm_add_ps(_mm_loadu_ps(widen + (c - base)), _mm_and_ps(reaches, share)));
      const __m128 gone = _mm_and_ps(_mm_cmpgt_ps(x, vabove), _mm_cmple_ps(x, vbelow));
      _mm_storeu_ps(settled + (c - base),
                    _mm_add_ps(_mm_loadu_ps(settled + (c - base)), _mm_and_ps(gone, one)));
    }
  }
  for (; c < to; ++c) {
    const T x = row[c];
    if (!(x > reach)) continue;
    const T above_a = x > a ? x - a : T(0);
    const T above_b = x > b ? x - b : T(0);
    fall[c - base] += static_cast<double>(above_a) - static_cast<double>(above_b);
    taken[c - base] += static_cast<double>(above_a);
    widen[c - base] += fixed + scale * std::fabs(x);
    if (x > above_line && x <= below_line) settled[c - base] += T(1);
  }
}

}  // namespace

std::vector<Index> SimilarityRowBlockBounds(Index n) {
  return tiled_products::ProductColumnBounds(n, kPassBlockCols);
}

template <class T>
void SimilarityRowSource<T>::FormRows(const int* items, Index count, T* out, Index stride) const {
  const std::vector<Index> bounds = SimilarityRowBlockBounds(ItemCount());
  for (size_t c = 0; c + 1 < bounds.size(); ++c)
    FormRowBlock(items, count, bounds[c], bounds[c + 1] - bounds[c], out + bounds[c], stride);
}

template <class T>
SimilarityPassSummary<T> SummariseSimilarity(const SimilarityRowSource<T>& source) {
  const Index n = source.ItemCount();
  SimilarityPassSummary<T> out;
  out.first_refused = n * n;
  out.column_maxima.assign(static_cast<size_t>(n), T(0));
  out.rises_above_zero.assign(static_cast<size_t>(n), T(0));
  out.rises_in_double.assign(static_cast<size_t>(n), 0.0);
  out.positives.assign(static_cast<size_t>(4 * n), 0);
  if (n == 0) return out;
  const Index tile_rows = tiled_products::ProductTileRows(n);
  const std::vector<Index> bounds = tiled_products::ProductColumnBounds(n, kPassBlockCols);
  Index widest = 0;
  for (size_t c = 0; c + 1 < bounds.size(); ++c) widest = std::max(widest, bounds[c + 1] - bounds[c]);
  const Index lanes_end = n / 4 * 4;
  const std::unique_ptr<std::atomic<PassBits<T>>[]> maxima(
      new std::atomic<PassBits<T>>[static_cast<size_t>(n)]);
  for (Index j = 0; j < n; ++j) maxima[j].store(0, std::memory_order_relaxed);
  std::atomic<Index> first_refused{n * n};
  // Row 0's entries, for the columns whose maximum is 0: the dense constructor keeps row 0's zero
  // there (+0 or -0).
  std::vector<T> row_zero(static_cast<size_t>(n), T(0));
  ForEachRowTile(
      static_cast<size_t>(n), static_cast<size_t>(tile_rows), WorkPerRow(source),
      [&](size_t, size_t begin, size_t end) {
        const auto i0 = static_cast<Index>(begin);
        const auto h = static_cast<Index>(end - begin);
        std::vector<T> block(static_cast<size_t>(h * widest));
        std::vector<T> block_maxima(static_cast<size_t>(widest));
        std::vector<T> lanes(static_cast<size_t>(h * 4), T(0));
        std::vector<T> tail(static_cast<size_t>(h * 3), T(0));
        for (size_t c = 0; c + 1 < bounds.size(); ++c) {
          const Index j0 = bounds[c];
          const Index w = bounds[c + 1] - j0;
          source.FormBlock(i0, h, j0, w, block.data(), w);
          if (i0 == 0) std::copy(block.data(), block.data() + w, row_zero.data() + j0);
          if (FoldPassBlock(block.data(), h, w, j0, lanes_end, block_maxima.data(), lanes.data(), tail.data(),
                            out.positives.data() + 4 * i0, out.rises_in_double.data() + i0)) {
            for (Index r = 0; r < h; ++r) {
              for (Index j = 0; j < w; ++j) {
                if (facility_location_internal::Rejected(block[static_cast<size_t>(r * w + j)])) {
                  LowerPassIndex(first_refused, (i0 + r) * n + j0 + j);
                  break;
                }
              }
            }
          }
          for (Index j = 0; j < w; ++j) RaisePassMaximum<T>(maxima[j0 + j], block_maxima[j]);
        }
        for (Index r = 0; r < h; ++r) {
          out.rises_above_zero[static_cast<size_t>(i0 + r)] =
              JoinPassRises(lanes.data() + r * 4, tail.data() + r * 3, n - lanes_end);
        }
      });
  out.first_refused = first_refused.load();
  if (out.first_refused < n * n) {
    const Index item = out.first_refused / n;
    const int one = static_cast<int>(out.first_refused % n);
    std::vector<T> row(static_cast<size_t>(n));
    const int i = static_cast<int>(item);
    source.FormRows(&i, 1, row.data(), n);
    out.refused_value = row[static_cast<size_t>(one)];
  }
  for (Index j = 0; j < n; ++j) {
    const PassBits<T> bits = maxima[j].load(std::memory_order_relaxed);
    T value;
    std::memcpy(&value, &bits, sizeof value);
    out.column_maxima[static_cast<size_t>(j)] = value > T(0) ? value : row_zero[static_cast<size_t>(j)];
  }
  return out;
}

template <class T>
MatrixFreeFacilityLocationFunction<T>::MatrixFreeFacilityLocationFunction(
    std::shared_ptr<const SimilarityRowSource<T>> source, bool skip_normalization)
    : source_(std::move(source)) {
  const Index n = source_->ItemCount();
  SimilarityPassSummary<T> pass = SummariseSimilarity(*source_);
  source_->CheckThePass();
  if (n > 0 && pass.first_refused < n * n && matrixio::CheckMatrixValuesOnConstruction) {
    // The dense constructor's refusal of the same entry, row and column named.
    try {
      matrixio::CheckValueThrowWithInfo<T>(facility_location_internal::ConstructorValueCheck(),
                                           pass.refused_value, static_cast<T>(pass.first_refused / n),
                                           static_cast<T>(pass.first_refused % n));
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid facility location matrix.")));
    }
  }
  // The dense constructor's normaliser, from the same column maxima.
  normalization_constant_ = facility_location_internal::HardNormalizationConstant(
      pass.column_maxima.data(), n, skip_normalization, {__FILE_NAME__, __func__, __LINE__},
      &ground_set_sum_);
  rises_above_zero_ = std::make_shared<const std::vector<T>>(std::move(pass.rises_above_zero));
  rises_in_double_ = std::make_shared<const std::vector<double>>(std::move(pass.rises_in_double));
  positives_ = std::make_shared<const std::vector<std::int32_t>>(std::move(pass.positives));
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::RisesAbove(const int* items, Index count, const T* maxima,
                                                       T* rises, std::int32_t* rising) const {
  const Index n = source_->ItemCount();
  if (count <= 0) return;
  const std::vector<Index> bounds = SimilarityRowBlockBounds(n);
  Index widest = 0;
  for (size_t c = 0; c + 1 < bounds.size(); ++c) widest = std::max(widest, bounds[c + 1] - bounds[c]);
  const Index lanes_end = n / 4 * 4;
  ForEachRowTile(static_cast<size_t>(count), ItemsPerGroup(count), WorkPerRow(*source_),
                 [&](size_t, size_t begin, size_t end) {
                   const auto h = static_cast<Index>(end - begin);
                   std::vector<T> block(static_cast<size_t>(h * widest));
                   std::vector<T> lanes(static_cast<size_t>(h * 4), T(0));
                   std::vector<T> tail(static_cast<size_t>(h * 3), T(0));
                   std::vector<std::int32_t> counts(static_cast<size_t>(4 * h), 0);
                   for (size_t c = 0; c + 1 < bounds.size(); ++c) {
                     const Index j0 = bounds[c];
                     const Index w = bounds[c + 1] - j0;
                     source_->FormRowBlock(items + begin, h, j0, w, block.data(), w);
                     for (Index r = 0; r < h; ++r) {
                       AddRowRises(block.data() + r * w, w, j0, lanes_end, maxima, lanes.data() + r * 4,
                                   tail.data() + r * 3, counts.data() + 4 * r);
                     }
                   }
                   for (Index r = 0; r < h; ++r) {
                     rises[static_cast<Index>(begin) + r] =
                         JoinPassRises(lanes.data() + r * 4, tail.data() + r * 3, n - lanes_end);
                     if (rising != nullptr) {
                       std::copy(counts.data() + 4 * r, counts.data() + 4 * r + 4,
                                 rising + 4 * (static_cast<Index>(begin) + r));
                     }
                   }
                 });
}

template <class T>
double MatrixFreeFacilityLocationFunction<T>::EvaluateGroundSet() const {
  if (source_->ItemCount() == 0) return 0.0;
  return static_cast<double>(ground_set_sum_) * normalization_constant_;
}

template <class T>
std::string MatrixFreeFacilityLocationFunction<T>::Description() const {
  return fmt::format("Matrix-free FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  throw std::invalid_argument(
      SOURCE_MESSAGE("The similarity of the matrix-free facility location is never held whole; it can not be "
                     "written to '%s'.",
                     filename.c_str()));
}

template <class T>
const char* MatrixFreeFacilityLocationFunction<T>::SourceFile() {
  return __FILE_NAME__;
}

// Why the gain bounds hold (float only). Let M be the similarity the dense road holds, m the maxima
// at the current set, and for item c its rises t_j = max(M[c][j] - m_j, 0) as float formed them: e(c)
// = SumOfRises over them is the sum DisjointGain returns (times the normaliser), and R(c) = sum_j t_j
// their real sum. The context keeps an estimate E(c) in double with |E(c) - R(c)| <= slack(c), and
// for each lane L of SumOfRises N_L(c) >= the count of non-zero t_j with j = L mod 4; N(c) is the
// largest of them, and N + 8 bounds the additions that can round on any path of SumOfRises (see
// LongestRiseChain).
// (1) Wherever e(c) is formed in a prepared round, E = e and slack = RiseSumSpread(e, N + 8), N from the
//     counts formed with it, so facility_location_gain_bounds.cc's lemma applies. At the empty set E is
//     the pass's sum of the same rises in double and slack n 2^-52 E (see StartEstimate), which holds
//     R whatever the order of the sum; N counts the entries above 0. The counts stay bounds afterwards:
//     maxima only rise, and a rise above a larger maximum is non-zero only if the one below was.
// (2) An addition raises m_j from a_j to b_j > a_j for j in U and leaves the others. Then R(c) falls by
//     sum_{j in U} f_j(M[c][j]) exactly, f_j(x) = r(x, a_j) - r(x, b_j), r(x, y) = max(fl(x - y), 0).
//     The update reads x' = M[j][c] from row j instead. With |x - x'| <= g (the source's MirrorGap, or
//     its NearMirrorGap where c and j both lie below its MirrorTailStart):
//     if x' + g <= a_j both x and x' are at most a_j and both terms are 0. Otherwise, as fl(x - y) is
//     (x - y)(1 + d), |d| <= u (a difference of floats of one sign is exact in the subnormal range),
//     f_j is within u(|x - a_j| + |x - b_j|) <= u(2|x| + a_j + b_j) of the real (x - a_j)^+ - (x -
//     b_j)^+, which moves by at most |x - x'|; so |f_j(x) - f_j(x')| <= g + u(4|x'| + 2g + 2a_j + 2b_j),
//     which the update adds to the slack (the test uses 2g, so its own rounding cannot skip a term).
//     An x' with x' - 2g > a_j and x' + 2g <= b_j has x > a_j and x <= b_j: its rise was non-zero and
//     is now 0, so N_L(c) less the count of such j in lane L still bounds that lane's count (with g = 0
//     the comparisons are exact; with g > 0 the margin g covers their rounding).
// (3) The arithmetic of an update, over a batch of k <= 4096 rows: each item's terms are summed in
//     double. A term r(x, a) - r(x, b) (two floats subtracted in double) rounds by at most 2^-53 r(x, a),
//     and the sum of k terms by at most k 2^-53 of the sum of their magnitudes, each at most r(x, a):
//     the sum lies within (k + 1) 2^-53 of the sum of the r(x, a), which `taken` (a double sum too)
//     gives to within a factor 1 + 2^-10. The asymmetry's shares, one rounding each and a float sum,
//     are within a factor 1 + 2^-10 too. The estimate's subtraction in double rounds by at most 2^-53
//     (|E| + |fall|). The update adds (k + 4) 2^-52 (1 + 2^-10) taken + 2^-51 |E| and the shares times
//     1 + 2^-10, which take them all.
//     The slack's own additions round by at most 2^-53 each of a running sum of non-negative terms:
//     a relative error below 2^-20 for fewer than 2^33 of them, which the bounds' factor (1 + 2^-20)
//     takes.
// (4) The offered bounds: R in [max(0, E - s), E + s] with s = slack (1 + 2^-20) + 2^-50 |E|, the
//     last term taking the rounding of E +- s; then e within RiseSumSpread(E + s, N + 8) of R (which
//     also covers the rounding of the subtraction and the addition), and the products with the
//     normaliser c > 0 round monotonically, as DisjointGain's own product does.
// The bounds thus contain DisjointGain's value whatever the entries' asymmetry up to g, so the lazy
// greedy asks exact gains wherever they could decide a choice or a tie, and its choices and gains are
// those it makes from exact gains alone.
template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::AssignContext(const Set& S) {
  ++version_;
  Base::AssignContext(S);
  estimating_ = false;
  at_empty_set_ = S.size() == 0;
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::ResetEstimate(
    int v, T rises, const std::int32_t* rising) const {
  double spread = std::numeric_limits<double>::infinity();
  if (!facility_location_internal::RiseSumSpread(static_cast<double>(rises), LongestRiseChain(rising),
                                                 &spread)) {
    spread = std::numeric_limits<double>::infinity();
  }
  estimate_[static_cast<size_t>(v)] = static_cast<double>(rises);
  slack_[static_cast<size_t>(v)] = spread;
  std::copy(rising, rising + 4, rising_.data() + 4 * static_cast<size_t>(v));
}

// At the empty set, from the pass's sum of the rises in double: n additions of non-negative terms,
// within n 2^-53 (1 + 2^-10) of their real sum for n below 2^42, which n 2^-52 of the sum takes.
template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::StartEstimate(int v) const {
  ResetEstimate(v, this->function_->RisesAboveZero(v), this->function_->PositivesOf(v));
  const double sum = this->function_->RisesAboveZeroInDouble(v);
  const double n = static_cast<double>(this->function_->GroundSetSize());
  if (std::isfinite(sum) && n < 0x1p42) {
    estimate_[static_cast<size_t>(v)] = sum;
    slack_[static_cast<size_t>(v)] = n * 0x1p-52 * sum;
  }
}

template <class T>
bool MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                           bool also_insert) {
  ++version_;
  if constexpr (std::is_same_v<T, float>) {
    const int n = this->function_->GroundSetSize();
    if (!estimating_ && at_empty_set_ && bounds_asked_.value.load(std::memory_order_relaxed) && v >= 0 &&
        v < n && std::isfinite(this->function_->Source().MirrorGap())) {
      estimate_.resize(static_cast<size_t>(n));
      slack_.resize(static_cast<size_t>(n));
      rising_.resize(4 * static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) StartEstimate(c);
      estimating_ = true;
    }
  }
  at_empty_set_ = false;
  if (!estimating_) return Base::AddNewElementToContext(v, S, also_insert);
  const std::vector<T> before = this->concept_maxima_;
  const bool changed = Base::AddNewElementToContext(v, S, also_insert);
  std::vector<int> raised;
  for (size_t j = 0; j < before.size(); ++j) {
    if (this->concept_maxima_[j] > before[j]) raised.push_back(static_cast<int>(j));
  }
  LowerEstimates(raised, before);
  // The greedy's logger, when the caller set logging up.
  if (const std::shared_ptr<spdlog::logger> logger = spdlog::get("optm")) {
    logger->debug(
        "Matrix-free gain bounds: element {} raised {} maxima; rows formed so far: {} for the bounds, {} for "
        "the gains.",
        v, raised.size(), rows_for_bounds_, rows_for_gains_);
  }
  return changed;
}

// The rows of a batch are formed a block of columns at a time, the blocks on the library's threads:
// a block's columns are the items whose estimates its rows lower, so each thread folds the rows it
// forms into its own items' sums while they sit in cache, and no row is ever written whole.
template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::LowerEstimates(
    const std::vector<int>& raised, const std::vector<T>& before) {
  const Index n = this->function_->GroundSetSize();
  if (raised.empty() || n == 0) return;
  const SimilarityRowSource<T>& source = this->function_->Source();
  const double far_gap = source.MirrorGap();
  const double near_gap = source.NearMirrorGap();
  const Index tail_start = source.MirrorTailStart();
  const T* now = this->concept_maxima_.data();
  const bool wide = vector_dispatch::ActiveLevel() != vector_dispatch::Level::kBaseline;
  const std::vector<Index> bounds = SimilarityRowBlockBounds(n);
  const size_t blocks = bounds.size() - 1;
  Index widest = 0;
  for (size_t c = 0; c < blocks; ++c) widest = std::max(widest, bounds[c + 1] - bounds[c]);
  const double per_entry = std::max(1.0, source.WorkPerEntry());
  // At most 4096 rows a batch, so that the sums of a batch in T round by less than 2^-10 of them (see
  // below), and below the work from which a pass takes the progress line, which counts the greedy's
  // steps: whole groups of kMostItemsPerGroup rows.
  const auto group = static_cast<Index>(kMostItemsPerGroup);
  const Index fitting =
      static_cast<Index>(kProgressWorthyPassWork / (static_cast<double>(n) * per_entry)) / group * group;
  const Index batch = std::clamp<Index>(fitting, group, 4096);
  for (size_t b = 0; b < raised.size(); b += static_cast<size_t>(batch)) {
    const Index count = std::min<Index>(batch, static_cast<Index>(raised.size() - b));
    const int* rows_of = raised.data() + b;
    // The blocks' work, capped below the progress line's threshold (a batch of one group may pass it
    // at a million items).
    const double work = std::min(static_cast<double>(count) * static_cast<double>(widest) * per_entry,
                                 0.99 * kProgressWorthyPassWork / static_cast<double>(blocks));
    ForEachRowTile(blocks, 1, work, [&](size_t c, size_t, size_t) {
      const Index j0 = bounds[c];
      const Index width = bounds[c + 1] - j0;
      thread_local std::vector<T> block;
      thread_local std::vector<double> sums;
      thread_local std::vector<T> counts;
      block.resize(static_cast<size_t>(group * widest));
      sums.assign(static_cast<size_t>(2 * width), 0.0);
      counts.assign(static_cast<size_t>(5 * width), T(0));
      double* fall = sums.data();
      double* taken = fall + width;
      T* widen = counts.data();
      T* settled = widen + width;  // four lanes, `width` apart
      // Columns [0, split) of the block are items below the tail start.
      const Index split = std::clamp<Index>(tail_start - j0, 0, width);
      for (Index g = 0; g < count; g += group) {
        const Index h = std::min(group, count - g);
        source.FormRowBlock(rows_of + g, h, j0, width, block.data(), width);
        for (Index r = 0; r < h; ++r) {
          const int j = rows_of[g + r];
          const T* row = block.data() + r * width;
          const double row_gap = j >= tail_start ? far_gap : near_gap;
          const T a = before[static_cast<size_t>(j)];
          const T bj = now[j];
          T* lane = settled + (j & 3) * width;
          if (split > 0) AddFalls<T>(row, 0, split, a, bj, row_gap, 0, fall, taken, widen, lane, wide);
          if (split < width)
            AddFalls<T>(row, split, width, a, bj, far_gap, 0, fall, taken, widen, lane, wide);
        }
      }
      // Roundings of the sums over at most `count` rows, and of the estimate's subtraction in double
      // (see the proof above).
      const double rounding = static_cast<double>(count + 4) * 0x1p-52 * (1.0 + 0x1p-10);
      for (Index k = 0; k < width; ++k) {
        const size_t item = static_cast<size_t>(j0 + k);
        const double old = estimate_[item];
        estimate_[item] = old - fall[k];
        slack_[item] +=
            static_cast<double>(widen[k]) * (1.0 + 0x1p-10) + rounding * taken[k] + 0x1p-51 * std::fabs(old);
        for (int lane = 0; lane < 4; ++lane) {
          std::int32_t& count_of_lane = rising_[4 * item + static_cast<size_t>(lane)];
          count_of_lane =
              std::max<std::int32_t>(0, count_of_lane - static_cast<std::int32_t>(settled[lane * width + k]));
        }
      }
    });
    rows_for_bounds_ += count;
  }
}

template <class T>
bool MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::OffersDisjointGainBounds() const {
  return std::is_same_v<T, float> && std::isfinite(this->function_->Source().MirrorGap());
}

template <class T>
bool MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::DisjointGainBounds(int v, const Set& S,
                                                                                       double* lower,
                                                                                       double* upper) const {
  if constexpr (std::is_same_v<T, float>) {
    if (v < 0 || v >= this->function_->GroundSetSize()) return false;  // DisjointGain refuses it
    const double c = this->function_->NormalizationConstant();
    if (S.size() == 0) {
      bounds_asked_.value.store(true, std::memory_order_relaxed);
      *lower = *upper = static_cast<double>(this->function_->RisesAboveZero(v)) * c;
      return true;
    }
    if (!prepared_at_.empty() && prepared_at_[static_cast<size_t>(v)] == version_ + 1) {
      *lower = *upper = static_cast<double>(prepared_[static_cast<size_t>(v)]) * c;
      return true;
    }
    if (!estimating_) return false;
    const double estimate = estimate_[static_cast<size_t>(v)];
    const double s = slack_[static_cast<size_t>(v)] * (1.0 + 0x1p-20) + 0x1p-50 * std::fabs(estimate);
    const double high = estimate + s;
    const double low = std::max(0.0, estimate - s);
    double spread = 0.0;
    if (!(high >= 0.0) || !facility_location_internal::RiseSumSpread(
                              high, LongestRiseChain(rising_.data() + 4 * static_cast<size_t>(v)), &spread)) {
      return false;
    }
    *lower = std::max(0.0, low - spread) * c;
    *upper = (high + spread) * c;
    return true;
  } else {
    (void)v;
    (void)S;
    (void)lower;
    (void)upper;
    return false;
  }
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::PrepareDisjointGains(const int* elements,
                                                                                         size_t count,
                                                                                         const Set& S) const {
  const int n = this->function_->GroundSetSize();
  // At the empty set the pass has every gain.
  if (S.size() == 0 || count == 0) return;
  for (size_t k = 0; k < count; ++k) {
    if (elements[k] < 0 || elements[k] >= n) return;  // DisjointGain refuses it as the dense road does
  }
  if (prepared_.size() != static_cast<size_t>(n)) {
    prepared_.assign(static_cast<size_t>(n), T(0));
    prepared_at_.assign(static_cast<size_t>(n), 0);
  }
  scratch_.resize(count);
  rising_scratch_.resize(4 * count);
  this->function_->RisesAbove(elements, static_cast<Index>(count), this->concept_maxima_.data(),
                              scratch_.data(), rising_scratch_.data());
  rows_for_gains_ += static_cast<long long>(count);
  for (size_t k = 0; k < count; ++k) {
    prepared_[static_cast<size_t>(elements[k])] = scratch_[k];
    prepared_at_[static_cast<size_t>(elements[k])] = version_ + 1;
    if (estimating_) ResetEstimate(elements[k], scratch_[k], rising_scratch_.data() + 4 * k);
  }
}

template <class T>
int MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::PreferredGainBatch() const {
  return kLeastItemsPerThread * std::max(1, LibraryThreadCount());
}

template <class T>
double MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::DisjointGain(int v,
                                                                                   const Set& S) const {
  if (v >= 0 && v < this->function_->GroundSetSize()) {
    // The function set is empty exactly when every maximum is the context's starting 0.
    if (S.size() == 0) {
      return static_cast<double>(this->function_->RisesAboveZero(v)) *
             this->function_->NormalizationConstant();
    }
    if (!prepared_at_.empty() && prepared_at_[static_cast<size_t>(v)] == version_ + 1) {
      return static_cast<double>(prepared_[static_cast<size_t>(v)]) *
             this->function_->NormalizationConstant();
    }
  }
  return Base::DisjointGain(v, S);
}

namespace facility_location_internal {

template <class T>
const T* FormedRows<T>::Row(int i) const {
  const Index n = source_->ItemCount();
  T* row = FormedRowBuffer<T>(0, n);
  source_->FormRows(&i, 1, row, n);
  return row;
}

template <class T>
T FormedRows<T>::At(int i, int j) const {
  const Index n = source_->ItemCount();
  T* row = FormedRowBuffer<T>(1, n);
  source_->FormRows(&i, 1, row, n);
  return row[j];
}

template <class T>
double FormedRows<T>::ContextRises(int v, const T* maxima) const {
  return static_cast<double>(SumOfRises<T>(Row(v), maxima, source_->ItemCount()));
}

template class FormedRows<float>;
template class FormedRows<double>;

}  // namespace facility_location_internal

template class SimilarityRowSource<float>;
template class SimilarityRowSource<double>;
template SimilarityPassSummary<float> SummariseSimilarity(const SimilarityRowSource<float>&);
template SimilarityPassSummary<double> SummariseSimilarity(const SimilarityRowSource<double>&);
template class MatrixFreeFacilityLocationFunction<float>;
template class MatrixFreeFacilityLocationFunction<double>;

}  // namespace tarnella
