#include "functions/FacilityLocationMatrixSummary.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "functions/facility_location_internal.h"
#include "matrixvector/vector_lanes_internal.h"
#include "utils/vector_dispatch.h"

namespace tarnella {
namespace {

// A block is folded in column strips this wide, whose maxima sit on the stack.
constexpr Eigen::Index kSummaryStripCols = 256;

// The registers of one vector level for T. Load and Store move a register; MaxInto(x, m) sets m to
// x > m ? x : m (the walk's strict rule); AddRefused(x, flags) adds the lanes of x that are not >= 0
// (negative or NaN), AddAboveLargest(m, flags) those above T's largest value (+Inf). For float,
// AddRise(x, sum) adds each lane's rise above 0 (max(x, 0): a NaN or a -0 rises by +0) to its
// partial sum, and CountAbove(x) counts the lanes above 0. The wide levels' members are compiled for
// their instruction sets and take their registers by reference: the generic body below is compiled
// for the baseline before it is inlined into each version, and a wide register passed by value
// between the two would change the calling convention.
struct Sse2Floats {
  using T = float;
  using Reg = __m128;
  using Flags = __m128;
  static constexpr int kWidth = 4;
  static void Load(const T* p, Reg& out) { out = _mm_loadu_ps(p); }
  static void Store(T* p, const Reg& a) { _mm_storeu_ps(p, a); }
  static void MaxInto(const Reg& x, Reg& m) { m = _mm_max_ps(x, m); }
  static void None(Flags& flags) { flags = _mm_setzero_ps(); }
  static void AddRefused(const Reg& x, Flags& flags) {
    flags = _mm_or_ps(flags, _mm_cmpnge_ps(x, _mm_setzero_ps()));
  }
  static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = _mm_or_ps(flags, _mm_cmpgt_ps(m, _mm_set1_ps(std::numeric_limits<T>::max())));
  }
  static bool Any(const Flags& flags) { return _mm_movemask_ps(flags) != 0; }
  static void AddRise(const Reg& x, Reg& sum) { sum = _mm_add_ps(sum, _mm_max_ps(x, _mm_setzero_ps())); }
  static int CountAbove(const Reg& x) {
    // The baseline has no population count instruction: four bits by table.
    static constexpr int kBitsSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return kBitsSet[_mm_movemask_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()))];
  }
};

struct Sse2Doubles {
  using T = double;
  using Reg = __m128d;
  using Flags = __m128d;
  static constexpr int kWidth = 2;
  static void Load(const T* p, Reg& out) { out = _mm_loadu_pd(p); }
  static void Store(T* p, const Reg& a) { _mm_storeu_pd(p, a); }
  static void MaxInto(const Reg& x, Reg& m) { m = _mm_max_pd(x, m); }
  static void None(Flags& flags) { flags = _mm_setzero_pd(); }
  static void AddRefused(const Reg& x, Flags& flags) {
    flags = _mm_or_pd(flags, _mm_cmpnge_pd(x, _mm_setzero_pd()));
  }
  static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = _mm_or_pd(flags, _mm_cmpgt_pd(m, _mm_set1_pd(std::numeric_limits<T>::max())));
  }
  static bool Any(const Flags& flags) { return _mm_movemask_pd(flags) != 0; }
};

#ifdef TARNELLA_HAVE_WIDE_LANES
// Every CPU with these instruction sets counts bits in one instruction.
#define TARNELLA_AVX2 __attribute__((target("avx2,popcnt")))
#define TARNELLA_AVX512 __attribute__((target("avx512f,popcnt")))

struct Avx2Floats {
  using T = float;
  using Reg = __m256;
  using Flags = __m256;
  static constexpr int kWidth = 8;
  TARNELLA_AVX2 static void Load(const T* p, Reg& out) { out = _mm256_loadu_ps(p); }
  TARNELLA_AVX2 static void Store(T* p, const Reg& a) { _mm256_storeu_ps(p, a); }
  TARNELLA_AVX2 static void MaxInto(const Reg& x, Reg& m) { m = _mm256_max_ps(x, m); }
  TARNELLA_AVX2 static void None(Flags& flags) { flags = _mm256_setzero_ps(); }
  TARNELLA_AVX2 static void AddRefused(const Reg& x, Flags& flags) {
    flags = _mm256_or_ps(flags, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_NGE_UQ));
  }
  TARNELLA_AVX2 static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = _mm256_or_ps(flags, _mm256_cmp_ps(m, _mm256_set1_ps(std::numeric_limits<T>::max()), _CMP_GT_OQ));
  }
  TARNELLA_AVX2 static bool Any(const Flags& flags) { return _mm256_movemask_ps(flags) != 0; }
  TARNELLA_AVX2 static void AddRise(const Reg& x, Reg& sum) {
    sum = _mm256_add_ps(sum, _mm256_max_ps(x, _mm256_setzero_ps()));
  }
  TARNELLA_AVX2 static int CountAbove(const Reg& x) {
    return __builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ))));
  }
};

struct Avx2Doubles {
  using T = double;
  using Reg = __m256d;
  using Flags = __m256d;
  static constexpr int kWidth = 4;
  TARNELLA_AVX2 static void Load(const T* p, Reg& out) { out = _mm256_loadu_pd(p); }
  TARNELLA_AVX2 static void Store(T* p, const Reg& a) { _mm256_storeu_pd(p, a); }
  TARNELLA_AVX2 static void MaxInto(const Reg& x, Reg& m) { m = _mm256_max_pd(x, m); }
  TARNELLA_AVX2 static void None(Flags& flags) { flags = _mm256_setzero_pd(); }
  TARNELLA_AVX2 static void AddRefused(const Reg& x, Flags& flags) {
    flags = _mm256_or_pd(flags, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NGE_UQ));
  }
  TARNELLA_AVX2 static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = _mm256_or_pd(flags, _mm256_cmp_pd(m, _mm256_set1_pd(std::numeric_limits<T>::max()), _CMP_GT_OQ));
  }
  TARNELLA_AVX2 static bool Any(const Flags& flags) { return _mm256_movemask_pd(flags) != 0; }
};

#ifndef TARNELLA_NO_AVX512
// The maxima are zero-masked with every lane selected: the unmasked intrinsics draw a false "maybe
// uninitialized" warning from GCC 12's headers.
struct Avx512Floats {
  using T = float;
  using Reg = __m512;
  using Flags = __mmask16;
  static constexpr int kWidth = 16;
  TARNELLA_AVX512 static void Load(const T* p, Reg& out) { out = _mm512_loadu_ps(p); }
  TARNELLA_AVX512 static void Store(T* p, const Reg& a) { _mm512_storeu_ps(p, a); }
  TARNELLA_AVX512 static void MaxInto(const Reg& x, Reg& m) {
    m = _mm512_maskz_max_ps(static_cast<Flags>(0xFFFF), x, m);
  }
  TARNELLA_AVX512 static void None(Flags& flags) { flags = 0; }
  TARNELLA_AVX512 static void AddRefused(const Reg& x, Flags& flags) {
    flags = static_cast<Flags>(flags | _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_NGE_UQ));
  }
  TARNELLA_AVX512 static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = static_cast<Flags>(
        flags | _mm512_cmp_ps_mask(m, _mm512_set1_ps(std::numeric_limits<T>::max()), _CMP_GT_OQ));
  }
  TARNELLA_AVX512 static bool Any(const Flags& flags) { return flags != 0; }
  TARNELLA_AVX512 static void AddRise(const Reg& x, Reg& sum) {
    sum = _mm512_add_ps(sum, _mm512_maskz_max_ps(static_cast<Flags>(0xFFFF), x, _mm512_setzero_ps()));
  }
  TARNELLA_AVX512 static int CountAbove(const Reg& x) {
    return __builtin_popcount(static_cast<unsigned>(_mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GT_OQ)));
  }
};

struct Avx512Doubles {
  using T = double;
  using Reg = __m512d;
  using Flags = __mmask8;
  static constexpr int kWidth = 8;
  TARNELLA_AVX512 static void Load(const T* p, Reg& out) { out = _mm512_loadu_pd(p); }
  TARNELLA_AVX512 static void Store(T* p, const Reg& a) { _mm512_storeu_pd(p, a); }
  TARNELLA_AVX512 static void MaxInto(const Reg& x, Reg& m) {
    m = _mm512_maskz_max_pd(static_cast<Flags>(0xFF), x, m);
  }
  TARNELLA_AVX512 static void None(Flags& flags) { flags = 0; }
  TARNELLA_AVX512 static void AddRefused(const Reg& x, Flags& flags) {
    flags = static_cast<Flags>(flags | _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_NGE_UQ));
  }
  TARNELLA_AVX512 static void AddAboveLargest(const Reg& m, Flags& flags) {
    flags = static_cast<Flags>(
        flags | _mm512_cmp_pd_mask(m, _mm512_set1_pd(std::numeric_limits<T>::max()), _CMP_GT_OQ));
  }
  TARNELLA_AVX512 static bool Any(const Flags& flags) { return flags != 0; }
};
#endif

#undef TARNELLA_AVX2
#undef TARNELLA_AVX512
#endif

// The rises of a strip's rows go to `rises`, row i's partial sums at rises->lanes + i * kLanes and its
// count at rises->counts[i]; a null `lanes` asks for none.
struct StripRises {
  static constexpr int kLanes = FacilityLocationMatrixSummary<float>::kRiseLanes;
  float* lanes = nullptr;
  std::int64_t* counts = nullptr;
};

// The maxima of the `rows` x `width` strip at `strip` (rows `stride` apart) into `maxima` by the walk's
// strict rule, and whether the strip holds an entry the constructors refuse. The rows are read front
// to back (the hardware's prefetch follows a row, not a jump of a whole matrix row down a column),
// against maxima that stay in the first-level cache; a +Inf shows in the maxima. The columns after
// the last whole register go one by one. With kRises (float), each row's rises are added to its
// partial sums on the way, the two registers of a step to lanes [0, N) and [N, 2N), the columns
// after the last whole register to lane 0, one rise per addition.
template <class L, bool kRises>
TARNELLA_LANES_INLINE bool StripMaximaBody(const typename L::T* strip, Eigen::Index stride, Eigen::Index rows,
                                           Eigen::Index width, typename L::T* maxima,
                                           const StripRises& rises) {
  constexpr int N = L::kWidth;
  static_assert(!kRises || 2 * N <= StripRises::kLanes, "two registers of rises fit a row's lanes");
  typename L::Flags flags;
  L::None(flags);
  typename L::Reg x0, x1, m, r0, r1;
  const Eigen::Index vector_end = width / N * N;
  for (Eigen::Index j = 0; j < vector_end; j += N) {
    L::Load(strip + j, m);
    L::Store(maxima + j, m);
  }
  const typename L::T* row = strip;
  for (Eigen::Index i = 0; i < rows; ++i, row += stride) {
    [[maybe_unused]] float* lanes = nullptr;
    [[maybe_unused]] int above = 0;
    if constexpr (kRises) {
      lanes = rises.lanes + i * StripRises::kLanes;
      L::Load(lanes, r0);
      L::Load(lanes + N, r1);
    }
    Eigen::Index j = 0;
    for (; j + 2 * N <= vector_end; j += 2 * N) {
      L::Load(row + j, x0);
      L::Load(row + j + N, x1);
      L::AddRefused(x0, flags);
      L::AddRefused(x1, flags);
      if constexpr (kRises) {
        L::AddRise(x0, r0);
        L::AddRise(x1, r1);
        above += L::CountAbove(x0) + L::CountAbove(x1);
      }
      L::Load(maxima + j, m);
      L::MaxInto(x0, m);
      L::Store(maxima + j, m);
      L::Load(maxima + j + N, m);
      L::MaxInto(x1, m);
      L::Store(maxima + j + N, m);
    }
    for (; j < vector_end; j += N) {
      L::Load(row + j, x0);
      L::AddRefused(x0, flags);
      if constexpr (kRises) {
        L::AddRise(x0, r0);
        above += L::CountAbove(x0);
      }
      L::Load(maxima + j, m);
      L::MaxInto(x0, m);
      L::Store(maxima + j, m);
    }
    if constexpr (kRises) {
      L::Store(lanes, r0);
      L::Store(lanes + N, r1);
      for (; j < width; ++j) {
        if (row[j] > 0.0f) {
          lanes[0] += row[j];
          ++above;
        }
      }
      rises.counts[i] += above;
    }
  }
  for (Eigen::Index j = 0; j < vector_end; j += N) {
    L::Load(maxima + j, m);
    L::AddAboveLargest(m, flags);
  }
  bool refused = L::Any(flags);
  for (Eigen::Index j = vector_end; j < width; ++j) {
    typename L::T maximum = strip[j];
    for (Eigen::Index i = 0; i < rows; ++i) {
      const typename L::T x = strip[i * stride + j];
      refused = refused || facility_location_internal::Rejected(x);
      if (x > maximum) maximum = x;
    }
    maxima[j] = maximum;
  }
  return refused;
}

template <class T>
using Sse2Lanes = std::conditional_t<std::is_same_v<T, float>, Sse2Floats, Sse2Doubles>;

// Only float's rises are asked for: the gain bounds they serve are float's.
template <class L>
TARNELLA_LANES_INLINE bool StripMaximaAndRises(const typename L::T* strip, Eigen::Index stride,
                                               Eigen::Index rows, Eigen::Index width, typename L::T* maxima,
                                               const StripRises& rises) {
  if constexpr (std::is_same_v<typename L::T, float>) {
    if (rises.lanes != nullptr) return StripMaximaBody<L, true>(strip, stride, rows, width, maxima, rises);
  }
  return StripMaximaBody<L, false>(strip, stride, rows, width, maxima, rises);
}

template <class T>
bool StripMaximaBaseline(const T* strip, Eigen::Index stride, Eigen::Index rows, Eigen::Index width,
                         T* maxima, const StripRises& rises) {
  return StripMaximaAndRises<Sse2Lanes<T>>(strip, stride, rows, width, maxima, rises);
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <class T>
__attribute__((target("avx2,popcnt"))) bool StripMaximaAvx2(const T* strip, Eigen::Index stride,
                                                            Eigen::Index rows, Eigen::Index width, T* maxima,
                                                            const StripRises& rises) {
  return StripMaximaAndRises<std::conditional_t<std::is_same_v<T, float>, Avx2Floats, Avx2Doubles>>(
      strip, stride, rows, width, maxima, rises);
}

#ifndef TARNELLA_NO_AVX512
template <class T>
__attribute__((target("avx512f,popcnt"))) bool StripMaximaAvx512(const T* strip, Eigen::Index stride,
                                                                 Eigen::Index rows, Eigen::Index width,
                                                                 T* maxima, const StripRises& rises) {
  return StripMaximaAndRises<std::conditional_t<std::is_same_v<T, float>, Avx512Floats, Avx512Doubles>>(
      strip, stride, rows, width, maxima, rises);
}
#endif
#endif

// The strip's maxima at the widest level this CPU runs: a maximum and a comparison are exact, so
// every level gives the same. The rises' partial sums differ between levels; their bounds hold for all.
template <class T>
bool StripMaxima(const T* strip, Eigen::Index stride, Eigen::Index rows, Eigen::Index width, T* maxima,
                 const StripRises& rises) {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      return StripMaximaAvx512(strip, stride, rows, width, maxima, rises);
#endif
    case vector_dispatch::Level::kAvx2:
      return StripMaximaAvx2(strip, stride, rows, width, maxima, rises);
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  return StripMaximaBaseline(strip, stride, rows, width, maxima, rises);
}

// The row-major offset (row * stride + column) of the strip's first refused entry; -1 when none.
template <class T>
Eigen::Index FirstRefusedInStrip(const T* strip, Eigen::Index stride, Eigen::Index rows, Eigen::Index width) {
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < width; ++j) {
      if (facility_location_internal::Rejected(strip[i * stride + j])) return i * stride + j;
    }
  }
  return -1;
}

}  // namespace

template <class T>
void FacilityLocationMatrixSummary<T>::Start(Eigen::Index rows, Eigen::Index cols) {
  rows_ = rows;
  cols_ = cols;
  const Eigen::Index columns = std::max<Eigen::Index>(cols, 0);
  maxima_ = std::make_unique<std::atomic<Bits>[]>(static_cast<std::size_t>(columns));
  for (Eigen::Index j = 0; j < columns; ++j) maxima_[j].store(0, std::memory_order_relaxed);
  rise_lanes_.reset();
  rise_counts_.reset();
  if (std::is_same_v<T, float> && rows > 0) {
    // Value-initialised: every partial sum and count starts at zero.
    rise_lanes_ = std::make_unique<float[]>(static_cast<std::size_t>(rows) * kRiseLanes);
    rise_counts_ = std::make_unique<std::int64_t[]>(static_cast<std::size_t>(rows));
  }
  first_refused_.store(std::max<Eigen::Index>(rows, 0) * columns, std::memory_order_relaxed);
  folded_.store(0, std::memory_order_relaxed);
  spoiled_.store(rows < 0 || cols < 0, std::memory_order_relaxed);
}

template <class T>
void FacilityLocationMatrixSummary<T>::FoldBlock(const T* data, Eigen::Index stride, Eigen::Index row_begin,
                                                 Eigen::Index row_end, Eigen::Index col_begin,
                                                 Eigen::Index col_end) {
  if (stride != cols_ || row_begin < 0 || row_begin > row_end || row_end > rows_ || col_begin < 0 ||
      col_begin > col_end || col_end > cols_) {
    spoiled_.store(true, std::memory_order_relaxed);
    return;
  }
  if (row_begin < row_end) {
    T maxima[kSummaryStripCols];
    for (Eigen::Index c0 = col_begin; c0 < col_end; c0 += kSummaryStripCols) {
      const Eigen::Index width = std::min(kSummaryStripCols, col_end - c0);
      const T* strip = data + row_begin * stride + c0;
      const Eigen::Index rows = row_end - row_begin;
      StripRises rises;
      if (rise_lanes_ != nullptr) {
        rises.lanes = rise_lanes_.get() + row_begin * kRiseLanes;
        rises.counts = rise_counts_.get() + row_begin;
      }
      if (StripMaxima(strip, stride, rows, width, maxima, rises)) {
        const Eigen::Index offset = FirstRefusedInStrip(strip, stride, rows, width);
        // The scan and the search disagreeing would be a fault here: the summary is then not used.
        if (offset < 0) spoiled_.store(true, std::memory_order_relaxed);
        LowerFirstRefused(row_begin * stride + c0 + std::max<Eigen::Index>(offset, 0));
      } else {
        for (Eigen::Index j = 0; j < width; ++j) RaiseColumnMaximum(c0 + j, maxima[j]);
      }
    }
  }
  folded_.fetch_add((row_end - row_begin) * (col_end - col_begin), std::memory_order_relaxed);
}

template <class T>
bool FacilityLocationMatrixSummary<T>::Describes(Eigen::Index rows, Eigen::Index cols) const {
  return !spoiled_.load(std::memory_order_relaxed) && rows == rows_ && cols == cols_ &&
         folded_.load(std::memory_order_relaxed) == rows * cols;
}

template <class T>
T FacilityLocationMatrixSummary<T>::ColumnMaximum(Eigen::Index j) const {
  const Bits bits = maxima_[j].load(std::memory_order_relaxed);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <class T>
facility_location_internal::FastRiseSum FacilityLocationMatrixSummary<T>::RisesAboveZero(
    Eigen::Index i) const {
  facility_location_internal::FastRiseSum out;
  if (rise_lanes_ == nullptr) return out;
  float lanes[kRiseLanes];
  std::memcpy(lanes, rise_lanes_.get() + i * kRiseLanes, sizeof lanes);
  // Pairwise, kRiseJoinDepth additions deep.
  for (int width = kRiseLanes / 2; width >= 1; width /= 2) {
    for (int k = 0; k < width; ++k) lanes[k] += lanes[k + width];
  }
  out.sum = lanes[0];
  out.nonzero = rise_counts_[i];
  return out;
}

template <class T>
void FacilityLocationMatrixSummary<T>::RaiseColumnMaximum(Eigen::Index j, T value) {
  // Adding +0 makes a -0 +0 and leaves every other accepted value as it is.
  const T positive = value + T(0);
  Bits bits;
  std::memcpy(&bits, &positive, sizeof bits);
  std::atomic<Bits>& maximum = maxima_[j];
  Bits seen = maximum.load(std::memory_order_relaxed);
  while (bits > seen && !maximum.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
}

template <class T>
void FacilityLocationMatrixSummary<T>::LowerFirstRefused(Eigen::Index index) {
  Eigen::Index seen = first_refused_.load(std::memory_order_relaxed);
  while (index < seen && !first_refused_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
  }
}

template class FacilityLocationMatrixSummary<float>;
template class FacilityLocationMatrixSummary<double>;

}  // namespace tarnella
