#include "matrixvector/eigen_matrix_other_kernels.h"

#include <emmintrin.h>

#include "matrixvector/vector_lanes_internal.h"
#ifdef TARNELLA_HAVE_WIDE_LANES
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella {
namespace {

using namespace vector_lanes;

template <typename T>
using RowVector = Eigen::Matrix<T, 1, Eigen::Dynamic>;
template <typename T>
using RowArrayMap = Eigen::Map<const Eigen::Array<T, 1, Eigen::Dynamic>>;
template <typename T>
using ConstRowMajorMap = Eigen::Map<const RowMajorMatrix<T>>;

template <typename T>
ConstRowMajorMap<T> MapOf(const RowMajorMatrix<T>& m) {
  return ConstRowMajorMap<T>(m.data(), m.rows(), m.cols());
}

// Row i of a row-major matrix as a contiguous array.
template <typename T>
RowArrayMap<T> RowOf(const RowMajorMatrix<T>& m, Eigen::Index i) {
  return RowArrayMap<T>(m.data() + i * m.cols(), m.cols());
}

// A run of columns whose running values (A vectors of them) fill about half the first-level data
// cache, so that they stay there while every row streams past them.
template <size_t A, typename T>
constexpr Eigen::Index kStreamColumns = static_cast<Eigen::Index>(16384 / (A * sizeof(T)));

// Folds rows 1 .. r-1 into A running row vectors (acc[a][0 .. c-1]) with combine(v, x), where v
// holds the A running values of some columns and x the entries of one row there. Each column takes
// its rows strictly in order, exactly as a row-by-row sweep would. The columns are taken in runs
// whose running values stay in cache, and within a run the rows stream past in storage order: a
// block of rows walked a few columns at a time reads rows a multiple of 4 kB apart, which share
// cache sets and cost about three times as much. V is a vector of T (a library packet or a generic
// vector) and combine works on vectors and on scalars alike; since each lane is one column, the bits
// do not depend on V's width.
// Only the columns [j_begin, j_end) are folded, so that column ranges can go to different threads.
template <typename V, size_t A, typename T, typename Combine>
TARNELLA_LANES_INLINE void StreamLaterRows(const T* data, Eigen::Index r, Eigen::Index c,
                                           Eigen::Index j_begin, Eigen::Index j_end,
                                           const std::array<T*, A>& acc, Combine combine) {
  constexpr Eigen::Index kWidth = static_cast<Eigen::Index>(sizeof(V) / sizeof(T));
  constexpr Eigen::Index kRun = kStreamColumns<A, T>;
  static_assert(kRun % kWidth == 0, "a run holds whole vectors");
  for (Eigen::Index j0 = j_begin; j0 < j_end; j0 += kRun) {
    const Eigen::Index j1 = std::min(j_end, j0 + kRun);
    const Eigen::Index packed_end = j1 - (j1 - j0) % kWidth;
    for (Eigen::Index i = 1; i < r; ++i) {
      const T* x = data + i * c;
      for (Eigen::Index j = j0; j < packed_end; j += kWidth) {
        V v[A];
        V in;
        // memcpy, not the lanes' Load and Store: V may also be one of the library's packet classes.
        for (size_t a = 0; a < A; ++a) std::memcpy(&v[a], acc[a] + j, sizeof(V));
        std::memcpy(&in, x + j, sizeof(V));
        combine(v, in);
        for (size_t a = 0; a < A; ++a) std::memcpy(acc[a] + j, &v[a], sizeof(V));
      }
      for (Eigen::Index j = packed_end; j < j1; ++j) {
        T v[A];
        for (size_t a = 0; a < A; ++a) v[a] = acc[a][j];
        combine(v, x[j]);
        for (size_t a = 0; a < A; ++a) acc[a][j] = v[a];
      }
    }
  }
}

// The column ranges of the row folds on the library's threads: each column is folded by one thread
// over all its rows in order, so the bits do not depend on the split. A range is a multiple of 64
// columns (whole vectors of every width), at most a run, and about a 32nd of the columns, so that a wide
// matrix's ranges spread over the threads; the ranges depend on the column count alone.
Eigen::Index FoldColumnTile(Eigen::Index c) {
  constexpr Eigen::Index kQuantum = 64;
  const Eigen::Index share = (c + 31) / 32;
  return std::clamp<Eigen::Index>((share + kQuantum - 1) / kQuantum * kQuantum, kQuantum, 1024);
}

// Calls fold(j_begin, j_end) for the column ranges of an r x c matrix, on the library's threads when
// the fold, `work_per_entry` operations an entry, is worth them.
template <typename Fold>
void FoldInColumnTiles(Eigen::Index r, Eigen::Index c, double work_per_entry, const Fold& fold) {
  ForEachRowTile(static_cast<std::size_t>(c), static_cast<std::size_t>(FoldColumnTile(c)),
                 work_per_entry * static_cast<double>(r), [&fold](std::size_t, std::size_t b, std::size_t e) {
                   fold(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(e));
                 });
}

template <size_t A, typename T, typename Combine>
void FoldLaterRows(const RowMajorMatrix<T>& m, const std::array<T*, A>& acc, Combine combine) {
  using Packet = typename Eigen::internal::packet_traits<T>::type;
  FoldInColumnTiles(m.rows(), m.cols(), 4.0, [&](Eigen::Index j_begin, Eigen::Index j_end) {
    StreamLaterRows<Packet>(m.data(), m.rows(), m.cols(), j_begin, j_end, acc, combine);
  });
}

// v + x on vectors and scalars alike, for the column sums' wide versions (a plain function object,
// so that it is inlined into the version compiled for the wider instruction set).
struct AddInto {
  template <typename U>
  TARNELLA_LANES_INLINE void operator()(U* v, const U& x) const {
    v[0] = v[0] + x;
  }
};

#ifdef TARNELLA_HAVE_WIDE_LANES
// The column sums' row fold with 32-byte vectors, also where AVX-512 is there: the rows of a matrix
// start wherever their width puts them, and 64-byte vectors then straddle two cache lines in every
// other row or more (on 10,000 x 1,000 floats they ran 15% slower than 32-byte ones). Each lane is
// one column, added to in row order as at baseline, so the bits are the baseline's.
template <typename T>
using Vector32 = std::conditional_t<std::is_same_v<T, float>, vector_lanes::FloatLanes<8>::F,
                                    vector_lanes::DoubleLanes<4>::D>;

template <typename T>
__attribute__((target("avx2"))) void SumLaterRowsAvx2(const T* data, Eigen::Index r, Eigen::Index c,
                                                      Eigen::Index j_begin, Eigen::Index j_end, T* acc) {
  StreamLaterRows<Vector32<T>, 1>(data, r, c, j_begin, j_end, std::array<T*, 1>{acc}, AddInto{});
}
#endif

// Adds rows 1 .. r-1 into acc (row 0's copy) column by column, in the widest version this CPU runs.
template <typename T>
void SumLaterRows(const RowMajorMatrix<T>& m, T* acc) {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
    case vector_dispatch::Level::kAvx2:
      return FoldInColumnTiles(m.rows(), m.cols(), 4.0, [&](Eigen::Index j_begin, Eigen::Index j_end) {
        SumLaterRowsAvx2(m.data(), m.rows(), m.cols(), j_begin, j_end, acc);
      });
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  FoldLaterRows<1>(m, std::array<T*, 1>{acc}, AddInto{});
}

// The running-row scheme with one running vector: it starts as `first` (computed from row 0) and
// takes in every later row with combine. Without rows every entry is `empty_value`.
template <typename T, typename First, typename Combine>
RowVector<T> FoldRows(const RowMajorMatrix<T>& m, T empty_value, First first, Combine combine) {
  if (m.rows() == 0) return RowVector<T>::Constant(m.cols(), empty_value);
  RowVector<T> v = first(RowOf(m, 0)).matrix();
  FoldLaterRows<1>(m, std::array<T*, 1>{v.data()}, combine);
  return v;
}

// Int columns are summed in 64 bits: an int running sum past INT_MAX would be undefined (in practice
// it wraps, and a column of large counts came out negative). 2^32 ints cannot pass the 64-bit range,
// more than any column in memory holds, so only the final sums need checking.
std::vector<int64_t> ColSumsOfIntsIn64Bits(const RowMajorMatrix<int>& matrix) {
  const Eigen::Index c = matrix.cols();
  std::vector<int64_t> sums(static_cast<size_t>(c), 0);
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    const int* x = matrix.data() + i * c;
    for (Eigen::Index j = 0; j < c; ++j) sums[j] += x[j];
  }
  return sums;
}

}  // namespace

// Eigen's pmin(v, x) is std::min(v, x) = (x < v ? x : v) on packets and on scalars, which is exactly
// the strict "replace only when smaller" rule, NaN included.
template <typename T>
RowVector<T> ComputeColMinima(const RowMajorMatrix<T>& matrix) {
  return FoldRows(
      matrix, std::numeric_limits<T>::max(), [](const auto& x) { return x; },
      [](auto* v, const auto& x) { v[0] = Eigen::internal::pmin(v[0], x); });
}

// pmax(v, x) is std::max(v, x) = (v < x ? x : v).
template <typename T>
RowVector<T> ComputeColMaxima(const RowMajorMatrix<T>& matrix) {
  return FoldRows(
      matrix, std::numeric_limits<T>::lowest(), [](const auto& x) { return x; },
      [](auto* v, const auto& x) { v[0] = Eigen::internal::pmax(v[0], x); });
}

template <typename T>
RowVector<T> ComputeColSums(const RowMajorMatrix<T>& matrix) {
  if constexpr (std::is_same_v<T, int>) {
    const std::vector<int64_t> sums = ColSumsOfIntsIn64Bits(matrix);
    RowVector<int> result(matrix.cols());
    for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
      if (sums[j] > INT_MAX || sums[j] < INT_MIN) {
        throw std::overflow_error(
            SOURCE_MESSAGE("Sum %lld of column %ld lies outside the int range [%d, %d].",
                           static_cast<long long>(sums[j]), static_cast<long>(j), INT_MIN, INT_MAX));
      }
      result(j) = static_cast<int>(sums[j]);
    }
    return result;
  } else {
    if (matrix.rows() == 0) return RowVector<T>::Zero(matrix.cols());
    RowVector<T> sums = RowOf(matrix, 0).matrix();
    SumLaterRows(matrix, sums.data());
    return sums;
  }
}

template <typename T>
RowVector<T> ComputeColMeans(const RowMajorMatrix<T>& matrix) {
  RowVector<T> sums = ComputeColSums(matrix);
  if (matrix.rows() >= 1) sums.array() /= static_cast<T>(matrix.rows());
  return sums;
}

// N entries of T at p, widened to double: a load of doubles, or WidenFloats's one instruction per width.
template <int N>
TARNELLA_LANES_INLINE typename DoubleLanes<N>::D LoadAsDoubles(const double* p) {
  return Load<typename DoubleLanes<N>::D>(p);
}
template <int N>
TARNELLA_LANES_INLINE typename DoubleLanes<N>::D LoadAsDoubles(const float* p) {
  typename DoubleLanes<N>::D out;
  WidenFloats(p, out);
  return out;
}

// For rows [first_row, end_row) in order and columns [first_col, c): total[j] += x_ij - centre[j]
// and, when `squares` is set, squares[j] += (x_ij - centre[j])^2, all in double. A tile of four
// registers of N doubles keeps its sums in registers across a block of rows, four independent pairs
// hiding the adds' latency; the columns left over after the last tile go to the baseline's two lanes
// (block by block while the rows are in cache), and those after its tiles one by one. Written once
// over generic vectors and instantiated at 2 (baseline), 4 (AVX2) and 8 (AVX-512) lanes: the
// operations on each column are the same at every width (a widening, a subtraction, an addition, a
// product, an addition; never fused) and each column takes its rows one after another, so a column's
// sums do not depend on which tile, or which vector level, handles it.
constexpr Eigen::Index kDeviationRowBlock = 8;
constexpr int kDeviationRegisters = 4;

template <typename T, int N>
TARNELLA_LANES_INLINE void SumDeviationsInDoubleLanes(const ConstRowMajorMap<T>& m, Eigen::Index first_row,
                                                      Eigen::Index end_row, Eigen::Index first_col,
                                                      const double* centre, double* total, double* squares) {
  using D = typename DoubleLanes<N>::D;
  constexpr int kTile = N * kDeviationRegisters;
  const Eigen::Index c = m.cols();
  const Eigen::Index tile_end = c - (c - first_col) % kTile;
  for (Eigen::Index i0 = first_row; i0 < end_row; i0 += kDeviationRowBlock) {
    const Eigen::Index i1 = std::min(end_row, i0 + kDeviationRowBlock);
    for (Eigen::Index j = first_col; j < tile_end; j += kTile) {
      D mid[kDeviationRegisters], s1[kDeviationRegisters], s2[kDeviationRegisters];
#pragma GCC unroll 4
      for (int k = 0; k < kDeviationRegisters; ++k) {
        mid[k] = Load<D>(centre + j + N * k);
        s1[k] = Load<D>(total + j + N * k);
        s2[k] = squares ? Load<D>(squares + j + N * k) : D{};
      }
      for (Eigen::Index i = i0; i < i1; ++i) {
        const T* x = m.data() + i * c + j;
#pragma GCC unroll 4
        for (int k = 0; k < kDeviationRegisters; ++k) {
          const D d = LoadAsDoubles<N>(x + N * k) - mid[k];
          s1[k] = s1[k] + d;
          s2[k] = s2[k] + d * d;
        }
      }
#pragma GCC unroll 4
      for (int k = 0; k < kDeviationRegisters; ++k) {
        Store(total + j + N * k, s1[k]);
        if (squares) Store(squares + j + N * k, s2[k]);
      }
    }
    if constexpr (N > 2) {
      SumDeviationsInDoubleLanes<T, 2>(m, i0, i1, tile_end, centre, total, squares);
    } else {
      for (Eigen::Index i = i0; i < i1; ++i) {
        const T* x = m.data() + i * c;
        for (Eigen::Index j = tile_end; j < c; ++j) {
          const double d = static_cast<double>(x[j]) - centre[j];
          total[j] += d;
          if (squares) squares[j] += d * d;
        }
      }
    }
  }
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <typename T>
__attribute__((target("avx2"))) void SumDeviationsInDoubleAvx2(const ConstRowMajorMap<T>& m,
                                                               Eigen::Index first_row, const double* centre,
                                                               double* total, double* squares) {
  SumDeviationsInDoubleLanes<T, 4>(m, first_row, m.rows(), 0, centre, total, squares);
}

#ifndef TARNELLA_NO_AVX512
template <typename T>
__attribute__((target("avx512f"))) void SumDeviationsInDoubleAvx512(const ConstRowMajorMap<T>& m,
                                                                    Eigen::Index first_row,
                                                                    const double* centre, double* total,
                                                                    double* squares) {
  SumDeviationsInDoubleLanes<T, 8>(m, first_row, m.rows(), 0, centre, total, squares);
}
#endif
#endif

// The sums above in the widest version this CPU runs.
template <typename T>
void SumDeviationsInDouble(const ConstRowMajorMap<T>& m, Eigen::Index first_row, const double* centre,
                           double* total, double* squares) {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      return SumDeviationsInDoubleAvx512(m, first_row, centre, total, squares);
#endif
    case vector_dispatch::Level::kAvx2:
      return SumDeviationsInDoubleAvx2(m, first_row, centre, total, squares);
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  SumDeviationsInDoubleLanes<T, 2>(m, first_row, m.rows(), 0, centre, total, squares);
}

// ---- Centring: the usual means, their bounds, and the right means beside them ----
namespace {

// Adds the lanes of the registers a to t1 and those of b to t2: the registers first, then their lanes
// (the sums only decide, so their order is free).
template <int R, typename D>
TARNELLA_LANES_INLINE void AddLanes(const D (&a)[R], const D (&b)[R], double& t1, double& t2) {
  constexpr int kLanes = static_cast<int>(sizeof(D) / sizeof(double));
  D sa = a[0];
  D sb = b[0];
#pragma GCC unroll 4
  for (int t = 1; t < R; ++t) {
    sa = sa + a[t];
    sb = sb + b[t];
  }
  for (int l = 0; l < kLanes; ++l) {
    t1 += sa[l];
    t2 += sb[l];
  }
}

// Adds x[k] and its square in double to t1 and t2 for k in [begin, end), in order.
template <typename T>
void AddValuesAndSquares(const T* x, Eigen::Index begin, Eigen::Index end, double& t1, double& t2) {
  for (Eigen::Index k = begin; k < end; ++k) {
    const double v = static_cast<double>(x[k]);
    t1 += v;
    t2 += v * v;
  }
}

// Asks for the memory kPrefetchAhead bytes after p (an address only, never read, which may lie past the
// data). The sweeps below hold more operations per entry than a plain sum, so fewer of their loads
// are in flight at a time: entries streamed from memory came about 1.4 times slower than the plain
// sum's without this.
constexpr std::uintptr_t kPrefetchAhead = 2048;
TARNELLA_LANES_INLINE void PrefetchAhead(const void* p) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead));
}

// How many entries and squares each float lane of UsualSumAndMomentsLanes sums in float before they
// join its double sums; what SurelyClose is told of its sums of T.
constexpr int kUsualSumMomentChunk = 16;
template <typename T>
constexpr int kUsualSumFloatChunk = std::is_same_v<T, float> ? kUsualSumMomentChunk : 0;
// The same for SumColsAndSquaresLanes: rows summed in float at a time in a float column.
constexpr int kColMomentChunk = 16;

// The sum of n > 0 contiguous entries exactly as Eigen's sum() forms it at the library's baseline, and
// in the same sweep their sums in double and those of their squares (s1, s2, in an order that may
// depend on N; float entries partly summed in float, see SurelyClose). Eigen's order: from the first entry
// aligned to 16 bytes, pairs of packets into two accumulators (4 floats or 2 doubles each), their sum, one
// packet left over, the packet's lanes as (a0 + a2) + (a1 + a3) (a0 + a1 for doubles), then the entries
// before the aligned start and those after the last packet one by one; fewer entries than a packet are summed
// one by one. The packets here are those of the baseline at every level, so the sum's bits do not depend on
// it, and the double sums fill the adds' latency.
template <typename T, int N>
TARNELLA_LANES_INLINE T UsualSumAndMomentsLanes(const T* x, Eigen::Index n, double& s1, double& s2) {
  using D = typename DoubleLanes<N>::D;
  using P = std::conditional_t<std::is_same_v<T, float>, FloatLanes<4>::F, DoubleLanes<2>::D>;
  constexpr Eigen::Index kPacket = 16 / sizeof(T);
  constexpr int kLoads = static_cast<int>(2 * kPacket / N);
  const auto address = reinterpret_cast<std::uintptr_t>(x);
  const Eigen::Index start =
      address % sizeof(T) != 0
          ? n
          : std::min<Eigen::Index>(
                (kPacket - static_cast<Eigen::Index>((address / sizeof(T)) % kPacket)) % kPacket, n);
  const Eigen::Index packets = (n - start) / kPacket;
  const Eigen::Index end2 = start + packets / 2 * 2 * kPacket;
  const Eigen::Index end1 = start + packets * kPacket;
  // The entries whose double sums are taken in the packets' loop; the others one by one.
  Eigen::Index swept_begin = 0;
  Eigen::Index swept_end = 0;
  D a[kLoads] = {};
  D b[kLoads] = {};
  T sum;
  if (packets == 0) {
    sum = x[0];
    for (Eigen::Index k = 1; k < n; ++k) sum = sum + x[k];
  } else {
    P p0 = Load<P>(x + start);
    if (packets > 1) {
      P p1 = Load<P>(x + start + kPacket);
      // The two packets that start the sum start the double sums too.
      swept_begin = start;
      swept_end = end2;
#pragma GCC unroll 4
      for (int t = 0; t < kLoads; ++t) {
        a[t] = LoadAsDoubles<N>(x + start + N * t);
        b[t] = a[t] * a[t];
      }
      if constexpr (std::is_same_v<T, float>) {
        // Each lane sums at most kUsualSumMomentChunk entries and squares in float before they join the
        // double sums: the float work fits in the latency of the packets' adds, where widening every
        // entry did not.
        for (Eigen::Index chunk = start + 2 * kPacket; chunk < end2;
             chunk += kUsualSumMomentChunk * 2 * kPacket) {
          const Eigen::Index chunk_end = std::min(end2, chunk + kUsualSumMomentChunk * 2 * kPacket);
          // The sums of values and squares take the very entries the sum loads: a second load of them
          // took twice the time at the baseline.
          alignas(32) float lanes[2][8];
          if constexpr (N == 4) {
            // Both packets in one load: the sum takes its halves, the sums of values and squares the
            // whole, in fewer operations per entry.
            using W = FloatLanes<8>::F;
            W f{};
            W g{};
            for (Eigen::Index k = chunk; k < chunk_end; k += 2 * kPacket) {
              PrefetchAhead(x + k);
              const W vw = Load<W>(x + k);
              p0 = p0 + __builtin_shufflevector(vw, vw, 0, 1, 2, 3);
              p1 = p1 + __builtin_shufflevector(vw, vw, 4, 5, 6, 7);
              f = f + vw;
              g = g + vw * vw;
            }
            Store(lanes[0], f);
            Store(lanes[1], g);
          } else {
            P f1{};
            P f2{};
            P g1{};
            P g2{};
            for (Eigen::Index k = chunk; k < chunk_end; k += 2 * kPacket) {
              PrefetchAhead(x + k);
              const P v = Load<P>(x + k);
              const P w = Load<P>(x + k + kPacket);
              p0 = p0 + v;
              p1 = p1 + w;
              f1 = f1 + v;
              g1 = g1 + w;
              f2 = f2 + v * v;
              g2 = g2 + w * w;
            }
            Store(lanes[0], f1);
            Store(lanes[0] + 4, g1);
            Store(lanes[1], f2);
            Store(lanes[1] + 4, g2);
          }
#pragma GCC unroll 4
          for (int t = 0; t < kLoads; ++t) {
            a[t] = a[t] + LoadAsDoubles<N>(lanes[0] + N * t);
            b[t] = b[t] + LoadAsDoubles<N>(lanes[1] + N * t);
          }
        }
      } else {
        for (Eigen::Index k = start + 2 * kPacket; k < end2; k += 2 * kPacket) {
          PrefetchAhead(x + k);
          p0 = p0 + Load<P>(x + k);
          p1 = p1 + Load<P>(x + k + kPacket);
#pragma GCC unroll 4
          for (int t = 0; t < kLoads; ++t) {
            const D v = LoadAsDoubles<N>(x + k + N * t);
            a[t] = a[t] + v;
            b[t] = b[t] + v * v;
          }
        }
      }
      p0 = p0 + p1;
      if (end1 > end2) p0 = p0 + Load<P>(x + end2);
    }
    if constexpr (std::is_same_v<T, float>) {
      sum = (p0[0] + p0[2]) + (p0[1] + p0[3]);
    } else {
      sum = p0[0] + p0[1];
    }
    for (Eigen::Index k = 0; k < start; ++k) sum = sum + x[k];
    for (Eigen::Index k = end1; k < n; ++k) sum = sum + x[k];
  }
  double t1 = 0.0;
  double t2 = 0.0;
  AddValuesAndSquares(x, 0, swept_begin, t1, t2);
  AddValuesAndSquares(x, swept_end, n, t1, t2);
  AddLanes(a, b, t1, t2);
  s1 = t1;
  s2 = t2;
  return sum;
}

// Column by column: sums[j] takes rows 1 .. r-1 in T in order (row 0's copy to start with, as
// ComputeColSums), and s1[j], s2[j] (row 0's value and square to start with) the same rows in double
// and their squares. Each lane is one column, so every sum's bits are the same at every width. Float
// columns in groups of 2N sum the entries and squares of a block of kColMomentChunk rows in float
// before the double sums take them (see SurelyClose): widening every entry took twice the time.
template <typename T, int N>
TARNELLA_LANES_INLINE void SumColsAndSquaresLanes(const T* data, Eigen::Index r, Eigen::Index c, T* sums,
                                                  double* s1, double* s2) {
  using D = typename DoubleLanes<N>::D;
  // Floats go 2N at a time, so that their sums fill one vector of T as the doubles fill two.
  constexpr Eigen::Index kGroup = std::is_same_v<T, float> ? 2 * N : N;
  // The running sums of a group of columns stay in registers across a few rows.
  constexpr Eigen::Index kRowBlock = std::is_same_v<T, float> ? kColMomentChunk : 4;
  const Eigen::Index packed_end = c - c % kGroup;
  for (Eigen::Index i0 = 1; i0 < r; i0 += kRowBlock) {
    const Eigen::Index i1 = std::min(r, i0 + kRowBlock);
    for (Eigen::Index j = 0; j < packed_end; j += kGroup) {
      if constexpr (std::is_same_v<T, float>) {
        using F = typename FloatLanes<2 * N>::F;
        F sum = Load<F>(sums + j);
        F f1{};
        F f2{};
        for (Eigen::Index i = i0; i < i1; ++i) {
          const F v = Load<F>(data + i * c + j);
          sum = sum + v;
          f1 = f1 + v;
          f2 = f2 + v * v;
        }
        Store(sums + j, sum);
        alignas(64) float lanes[2][2 * N];
        Store(lanes[0], f1);
        Store(lanes[1], f2);
        Store(s1 + j, Load<D>(s1 + j) + LoadAsDoubles<N>(lanes[0]));
        Store(s1 + j + N, Load<D>(s1 + j + N) + LoadAsDoubles<N>(lanes[0] + N));
        Store(s2 + j, Load<D>(s2 + j) + LoadAsDoubles<N>(lanes[1]));
        Store(s2 + j + N, Load<D>(s2 + j + N) + LoadAsDoubles<N>(lanes[1] + N));
      } else {
        D sum = Load<D>(sums + j);
        D v1 = Load<D>(s1 + j);
        D v2 = Load<D>(s2 + j);
        for (Eigen::Index i = i0; i < i1; ++i) {
          const D v = Load<D>(data + i * c + j);
          sum = sum + v;
          v1 = v1 + v;
          v2 = v2 + v * v;
        }
        Store(sums + j, sum);
        Store(s1 + j, v1);
        Store(s2 + j, v2);
      }
    }
    for (Eigen::Index i = i0; i < i1; ++i) {
      const T* x = data + i * c;
      for (Eigen::Index j = packed_end; j < c; ++j) {
        sums[j] = sums[j] + x[j];
        const double v = static_cast<double>(x[j]);
        s1[j] += v;
        s2[j] += v * v;
      }
    }
  }
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <typename T>
__attribute__((target("avx2"))) T UsualSumAndMomentsAvx2(const T* x, Eigen::Index n, double& s1, double& s2) {
  return UsualSumAndMomentsLanes<T, 4>(x, n, s1, s2);
}

template <typename T>
__attribute__((target("avx2"))) void SumColsAndSquaresAvx2(const T* data, Eigen::Index r, Eigen::Index c,
                                                           T* sums, double* s1, double* s2) {
  SumColsAndSquaresLanes<T, 4>(data, r, c, sums, s1, s2);
}

#ifndef TARNELLA_NO_AVX512
template <typename T>
__attribute__((target("avx512f"))) void SumColsAndSquaresAvx512(const T* data, Eigen::Index r, Eigen::Index c,
                                                                T* sums, double* s1, double* s2) {
  SumColsAndSquaresLanes<T, 8>(data, r, c, sums, s1, s2);
}
#endif
#endif

}  // namespace

template <typename T>
T UsualSumAndMoments(const T* x, Eigen::Index n, double& s1, double& s2) {
  if (n <= 0) {
    s1 = 0.0;
    s2 = 0.0;
    return T(0);
  }
#ifdef TARNELLA_HAVE_WIDE_LANES
  T sum = vector_dispatch::ActiveLevel() != vector_dispatch::Level::kBaseline
              ? UsualSumAndMomentsAvx2(x, n, s1, s2)
              : UsualSumAndMomentsLanes<T, 2>(x, n, s1, s2);
#else
  T sum = UsualSumAndMomentsLanes<T, 2>(x, n, s1, s2);
#endif
  // Which of two NaN operands a sum passes on is the compiler's choice of operand order; a NaN sum is
  // taken again by Eigen itself.
  if (std::isnan(sum)) sum = Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, 1>>(x, n).sum();
  return sum;
}

namespace {

// The column sums exactly as ComputeColSums gives them, and beside them the columns' sums in double
// and those of their squares (for float columns partly summed in float first), in one sweep. A matrix
// with rows.
template <typename T>
void SumColsAndSquares(const RowMajorMatrix<T>& m, T* sums, double* s1, double* s2) {
  const Eigen::Index c = m.cols();
  for (Eigen::Index j = 0; j < c; ++j) {
    sums[j] = m(0, j);
    s1[j] = static_cast<double>(m(0, j));
    s2[j] = s1[j] * s1[j];
  }
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      return SumColsAndSquaresAvx512(m.data(), m.rows(), c, sums, s1, s2);
#endif
    case vector_dispatch::Level::kAvx2:
      return SumColsAndSquaresAvx2(m.data(), m.rows(), c, sums, s1, s2);
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  SumColsAndSquaresLanes<T, 2>(m.data(), m.rows(), c, sums, s1, s2);
}

// Whether the usual mean of n entries is surely kept by the decision below (its pass over the
// deviations then need not be made): true only where, from bounds on the true mean and variance drawn
// from s1 and s2 (sums in double of the entries and of their squares, in any order), the usual mean is
// off by at most half of kCentringTolerance of the true standard deviation. The decision's own
// roundings move its off and spread relatively by at most about n 2^-52 of the standard deviation
// (its deviations from the usual mean sum at most n times the deviation, squared; n <= 2^30 here), far
// inside the other half; a spread so small or sums so large that their squares might leave double's
// normal range get no shortcut. Data near the origin always pass, data far from it against their
// spread never do. `float_chunk`, where not 0, is the most entries, and squares rounded to float, that a
// float lane summed in float before the double sums took them: their relative errors grow by that many
// float roundings and one more, and a square below float's normal range may have lost 2^-150, which
// sums of squares of at least n 2^-100 take in the same allowance (smaller ones get no shortcut).
template <typename T>
bool SurelyClose(T usual_mean, Eigen::Index n, double s1, double s2, int float_chunk = 0) {
  if (n <= 0 || n > (Eigen::Index(1) << 30)) return false;
  const double usual = static_cast<double>(usual_mean);
  if (!std::isfinite(usual) || !std::isfinite(s1) || !(s2 < 0x1p900)) return false;
  constexpr double kEps = 0x1p-53;
  const double count = static_cast<double>(n);
  if (float_chunk > 0 && !(s2 >= count * 0x1p-100)) return false;
  // Relative errors of the two sums: at most (n - 1) eps of the sum of the magnitudes, and a rounding;
  // and those of the float sums.
  const double relative = 2.0 * (count + 4.0) * kEps + 2.0 * (float_chunk + 2) * 0x1p-24 * (float_chunk > 0);
  const double squares_high = s2 / count * (1.0 + relative);  // >= the true mean square
  const double squares_low = s2 / count * (1.0 - relative);   // <= it
  // The mean magnitude is at most the root of the mean square.
  const double magnitude = std::sqrt(squares_high) * (1.0 + 4.0 * kEps);
  const double mean = s1 / count;
  const double mean_error = relative * magnitude + 2.0 * kEps * std::fabs(mean);  // >= |mean - true mean|
  const double off = std::fabs(usual - mean) * (1.0 + 4.0 * kEps) + mean_error;   // >= |usual - true mean|
  const double largest_mean = std::fabs(mean) + mean_error;
  const double variance_low =
      squares_low * (1.0 - 4.0 * kEps) - largest_mean * largest_mean * (1.0 + 8.0 * kEps);
  if (!(variance_low >= 0x1p-800)) return false;
  const double deviation_low = std::sqrt(variance_low) * (1.0 - 4.0 * kEps);
  return off <= 0.5 * kCentringTolerance * deviation_low;
}

// The rounding error of a + b = s (Knuth's two-sum), exact wherever nothing overflows.
inline double TwoSumError(double a, double b, double s) {
  const double bb = s - a;
  return (a - (s - bb)) + (b - bb);
}

// Whether a vector is centred by high + low rather than by its usual mean: where the usual mean is off
// from it by more than kCentringTolerance of spread.
template <typename T>
bool NeedsRightMean(T usual_mean, double high, double low, double spread) {
  const double usual = static_cast<double>(usual_mean);
  if (!std::isfinite(usual) || !std::isfinite(high) || !std::isfinite(low)) return false;
  return std::fabs((usual - high) - low) > kCentringTolerance * spread;
}

// Marks for centring by high + low every vector k whose usual mean is off from it by more than
// kCentringTolerance of spread[k] (a lower bound of its largest deviation from the mean; +inf keeps the
// usual mean). A usual or right mean that is not finite keeps the usual road, and its rescue at unit
// scale where a caller has one.
template <typename T>
void KeepCloseUsualMeans(Centres<T>& centres, const std::vector<double>& high, const std::vector<double>& low,
                         const std::vector<double>& spread) {
  const size_t n = spread.size();
  std::vector<char> accurate(n, 0);
  bool any = false;
  for (size_t k = 0; k < n; ++k) {
    if (!NeedsRightMean(centres.usual(static_cast<Eigen::Index>(k)), high[k], low[k], spread[k])) continue;
    accurate[k] = 1;
    any = true;
  }
  if (!any) return;
  centres.high = high;
  centres.low = low;
  centres.accurate = std::move(accurate);
}

// Sums in double of the deviations of n contiguous entries from `centre`, and of their squares: the
// entries as the rows of a matrix of kWidth columns, summed by the vectorised column sums, the rest one
// by one, and the column sums added in order.
template <typename T>
void SumDeviationsOfValues(const T* x, Eigen::Index n, double centre, double& total, double& squares) {
  constexpr Eigen::Index kWidth = 32;
  const Eigen::Index rows = n / kWidth;
  std::array<double, kWidth> mid;
  mid.fill(centre);
  std::array<double, kWidth> totals{};
  std::array<double, kWidth> sums_of_squares{};
  if (rows > 0) {
    SumDeviationsInDouble(ConstRowMajorMap<T>(x, rows, kWidth), 0, mid.data(), totals.data(),
                          sums_of_squares.data());
  }
  total = 0.0;
  squares = 0.0;
  for (Eigen::Index k = rows * kWidth; k < n; ++k) {
    const double d = static_cast<double>(x[k]) - centre;
    total += d;
    squares += d * d;
  }
  for (Eigen::Index j = 0; j < kWidth; ++j) {
    total += totals[j];
    squares += sums_of_squares[j];
  }
}

// Decides vector k of n entries from the sums of their deviations from its usual mean (`total`) and of
// their squares. total / n is what the usual mean is off by (to double's rounding of the deviations),
// so the right mean is the usual one plus it; the standard deviation about the right mean, a lower
// bound of the largest deviation, follows from the same sums. Returns the spread, or +inf where the
// usual mean is kept whatever (it or the sums are not finite, or there are no entries).
template <typename T>
double SpreadAndRightMean(T usual, Eigen::Index n, double total, double squares, double& high, double& low) {
  const double m = static_cast<double>(usual);
  const double inf = std::numeric_limits<double>::infinity();
  if (n == 0 || !std::isfinite(m) || !std::isfinite(total) || !std::isfinite(squares)) return inf;
  const double q = total / static_cast<double>(n);
  high = m + q;
  low = TwoSumError(m, q, high);
  return std::sqrt(std::max(0.0, squares / static_cast<double>(n) - q * q));
}

}  // namespace

// The means are the column sums in T over r, as ComputeColMeans gives them. The variances are two-pass
// and in double, also for float columns: the mean of squares minus the squared mean cancelled (a float
// column of mean 1000 and spread 1 came out near 4). The first pass finds the double mean as row 0
// plus the mean offset from row 0, so a constant column has the exact mean and deviations of exactly
// 0; the second sums the squared deviations, less the square of their sum over r, which takes up what
// rounding left in that mean.
//
// The variances come back in double, before their rounding to T, with negative ones clamped to 0 (NaN
// stays).
namespace {

template <typename T>
struct ColStatisticsInDouble {
  RowVector<T> means;             // the usual means
  std::vector<double> variances;  // clamped at 0
  std::vector<double> high;       // the right means as high + low
  std::vector<double> low;
};

// The right means of the columns as high + low: row 0 plus the mean offset from row 0, summed in
// double. A float's offset is exact in double, a double's rounded relative to the offset itself, so the
// mean is right to double's rounding of the spread whatever the offset from the origin, and a constant
// column's mean is its value exactly.
template <typename T>
void RightColMeans(const RowMajorMatrix<T>& matrix, std::vector<double>& high, std::vector<double>& low) {
  const Eigen::Index c = matrix.cols();
  const double rows = static_cast<double>(matrix.rows());
  high.resize(static_cast<size_t>(c));
  low.resize(static_cast<size_t>(c));
  for (Eigen::Index j = 0; j < c; ++j) high[j] = static_cast<double>(matrix(0, j));
  std::vector<double> offsets(static_cast<size_t>(c), 0.0);
  SumDeviationsInDouble(MapOf(matrix), 1, high.data(), offsets.data(), nullptr);
  for (Eigen::Index j = 0; j < c; ++j) {
    const double first = high[j];
    const double q = offsets[j] / rows;
    high[j] += q;
    low[j] = TwoSumError(first, q, high[j]);
  }
}

template <typename T>
ColStatisticsInDouble<T> ColMeansAndVariancesInDouble(const RowMajorMatrix<T>& matrix) {
  const Eigen::Index r = matrix.rows();
  const Eigen::Index c = matrix.cols();
  if (r == 0) return {RowVector<T>::Zero(c), std::vector<double>(static_cast<size_t>(c), 0.0), {}, {}};
  RowVector<T> means = ComputeColMeans(matrix);
  const double rows = static_cast<double>(r);
  std::vector<double> mean;
  std::vector<double> low;
  RightColMeans(matrix, mean, low);
  std::vector<double> deviations(static_cast<size_t>(c), 0.0);
  std::vector<double> squares(static_cast<size_t>(c), 0.0);
  SumDeviationsInDouble(MapOf(matrix), 0, mean.data(), deviations.data(), squares.data());
  std::vector<double> variances(static_cast<size_t>(c));
  for (Eigen::Index j = 0; j < c; ++j) {
    const double v = (squares[j] - deviations[j] * deviations[j] / rows) / rows;
    // Rounding can still leave a tiny negative value; NaN fails the test and stays.
    variances[j] = v < 0.0 ? 0.0 : v;
  }
  return {std::move(means), std::move(variances), std::move(mean), std::move(low)};
}

template <typename T>
RowVector<T> RoundedToT(const std::vector<double>& values) {
  RowVector<T> rounded(static_cast<Eigen::Index>(values.size()));
  for (size_t j = 0; j < values.size(); ++j)
    rounded(static_cast<Eigen::Index>(j)) = static_cast<T>(values[j]);
  return rounded;
}

// Whether column j, whose variance came out exactly 0 in double, may still hold two different values.
// For float data it cannot: two different floats lie at least 2^-149 apart, so some deviation from the
// mean is at least 2^-150 and its square in double far from underflowing. Double data can: a variance
// of 0 then needs a sum of squared deviations below rows * 2^-1075, so deviations below 2^-506, and
// two doubles that close both lie below 2^-452 in magnitude. Only a column whose row 0 is that small
// is read.
template <typename T>
bool MayVaryDespiteZeroVariance(const RowMajorMatrix<T>& matrix, Eigen::Index j) {
  if constexpr (std::is_same_v<T, float>) {
    return false;
  } else {
    const T first = matrix(0, j);
    if (!(std::fabs(first) < std::ldexp(T(1), -400))) return false;
    for (Eigen::Index i = 1; i < matrix.rows(); ++i) {
      if (matrix(i, j) != first) return true;
    }
    return false;
  }
}

}  // namespace

template <typename T>
std::pair<RowVector<T>, RowVector<T>> ComputeColMeansAndVariances(const RowMajorMatrix<T>& matrix) {
  ColStatisticsInDouble<T> statistics = ColMeansAndVariancesInDouble(matrix);
  return {std::move(statistics.means), RoundedToT<T>(statistics.variances)};
}

template <typename T>
ColMeansAndVariances<T> ComputeColMeansAndVariancesCheckingRange(const RowMajorMatrix<T>& matrix) {
  ColStatisticsInDouble<T> statistics = ColMeansAndVariancesInDouble(matrix);
  const std::vector<double>& variances = statistics.variances;
  ColMeansAndVariances<T> result{
      statistics.means, RoundedToT<T>(variances), {}, {statistics.means, {}, {}, {}}};
  if (matrix.rows() == 0) return result;
  // A standard deviation is at most the largest deviation from the mean.
  std::vector<double> spread(variances.size());
  for (size_t j = 0; j < spread.size(); ++j) spread[j] = std::sqrt(variances[j]);
  KeepCloseUsualMeans(result.centres, statistics.high, statistics.low, spread);
  // A variance of at least the smallest safe sum of squares of T lost nothing that matters to
  // underflow, whether in the double sums or in its rounding to T.
  const double smallest = static_cast<double>(power_of_two_scaling::kSmallestSafeSumOfSquares<T>);
  const double largest = static_cast<double>(std::numeric_limits<T>::max());
  for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
    const double v = variances[j];
    const bool out = !std::isfinite(result.means(j)) || !(v <= largest) ||
                     (v < smallest && (v > 0.0 || MayVaryDespiteZeroVariance(matrix, j)));
    if (out) result.out_of_range.push_back(j);
  }
  return result;
}

template <typename T>
RowVector<T> ComputeColVariances(const RowMajorMatrix<T>& matrix) {
  return ComputeColMeansAndVariances(matrix).second;
}

template <typename T>
Centres<T> ComputeColCentres(const RowMajorMatrix<T>& matrix, RowVector<T>* sums_out) {
  const Eigen::Index r = matrix.rows();
  const Eigen::Index c = matrix.cols();
  if (r == 0 || c == 0) {
    RowVector<T> sums = ComputeColSums(matrix);
    if (sums_out) *sums_out = sums;
    return Centres<T>{std::move(sums), {}, {}, {}};
  }
  // The sums of ComputeColSums, and in the same sweep what bounds each column's true mean and spread.
  RowVector<T> sums(c);
  std::vector<double> values(static_cast<size_t>(c));
  std::vector<double> value_squares(static_cast<size_t>(c));
  SumColsAndSquares(matrix, sums.data(), values.data(), value_squares.data());
  // Which of two NaN operands a sum passes on is the compiler's choice of operand order, which may
  // differ between vector widths; NaN sums are taken again by the one road that every width shares.
  if (sums.array().isNaN().any()) sums = ComputeColSums(matrix);
  if (sums_out) *sums_out = sums;
  Centres<T> centres{std::move(sums), {}, {}, {}};
  // ComputeColMeans' division.
  centres.usual.array() /= static_cast<T>(r);
  bool all_close = true;
  for (Eigen::Index j = 0; j < c && all_close; ++j)
    all_close = SurelyClose(centres.usual(j), r, values[j], value_squares[j],
                            std::is_same_v<T, float> ? kColMomentChunk : 0);
  if (all_close) return centres;
  // One pass in double over the deviations from the usual means decides every column.
  std::vector<double> mid(static_cast<size_t>(c));
  for (Eigen::Index j = 0; j < c; ++j) mid[j] = static_cast<double>(centres.usual(j));
  std::vector<double> totals(static_cast<size_t>(c), 0.0);
  std::vector<double> squares(static_cast<size_t>(c), 0.0);
  SumDeviationsInDouble(MapOf(matrix), 0, mid.data(), totals.data(), squares.data());
  std::vector<double> high(static_cast<size_t>(c), 0.0);
  std::vector<double> low(static_cast<size_t>(c), 0.0);
  std::vector<double> spread(static_cast<size_t>(c));
  for (Eigen::Index j = 0; j < c; ++j)
    spread[j] = SpreadAndRightMean(centres.usual(j), r, totals[j], squares[j], high[j], low[j]);
  KeepCloseUsualMeans(centres, high, low, spread);
  return centres;
}

template <typename T>
Centres<T> ComputeRowCentres(const RowMajorMatrix<T>& matrix,
                             const Eigen::Matrix<T, Eigen::Dynamic, 1>& usual) {
  const Eigen::Index r = matrix.rows();
  const Eigen::Index c = matrix.cols();
  Centres<T> centres{usual.transpose(), {}, {}, {}};
  std::vector<double> high(static_cast<size_t>(r), 0.0);
  std::vector<double> low(static_cast<size_t>(r), 0.0);
  std::vector<double> spread(static_cast<size_t>(r));
  for (Eigen::Index i = 0; i < r; ++i) {
    double total = 0.0;
    double squares = 0.0;
    if (c > 0) SumDeviationsOfValues(matrix.data() + i * c, c, static_cast<double>(usual(i)), total, squares);
    spread[i] = SpreadAndRightMean(usual(i), c, total, squares, high[i], low[i]);
  }
  KeepCloseUsualMeans(centres, high, low, spread);
  return centres;
}

template <typename T>
Centres<T> ComputeWholeCentre(const RowMajorMatrix<T>& matrix, T usual,
                              const std::array<double, 2>* moments) {
  Centres<T> centres{RowVector<T>::Constant(1, usual), {}, {}, {}};
  std::vector<double> high(1, 0.0);
  std::vector<double> low(1, 0.0);
  double total = 0.0;
  double squares = 0.0;
  if (matrix.size() > 0) {
    double values = 0.0;
    double value_squares = 0.0;
    if (moments) {
      values = (*moments)[0];
      value_squares = (*moments)[1];
    } else {
      UsualSumAndMoments(matrix.data(), matrix.size(), values, value_squares);
    }
    if (SurelyClose(usual, matrix.size(), values, value_squares, kUsualSumFloatChunk<T>)) return centres;
    SumDeviationsOfValues(matrix.data(), matrix.size(), static_cast<double>(usual), total, squares);
  }
  const std::vector<double> spread(1,
                                   SpreadAndRightMean(usual, matrix.size(), total, squares, high[0], low[0]));
  KeepCloseUsualMeans(centres, high, low, spread);
  return centres;
}

namespace {

// x - high - low rounded once to T, for n contiguous entries.
template <typename T>
void CentreValues(T* x, Eigen::Index n, double high, double low) {
  for (Eigen::Index k = 0; k < n; ++k) x[k] = static_cast<T>((static_cast<double>(x[k]) - high) - low);
}

}  // namespace

// The centrings change each entry by itself (a row's centre is taken from that row alone), so their
// rows go in tiles on the library's threads.
template <typename Body>
void ForEachRowBand(Eigen::Index rows, Eigen::Index cols, double work_per_entry, const Body& body) {
  const Eigen::Index height =
      std::max<Eigen::Index>(1, Eigen::Index{1 << 15} / std::max<Eigen::Index>(1, cols));
  ForEachRowTile(static_cast<std::size_t>(rows), static_cast<std::size_t>(height),
                 work_per_entry * static_cast<double>(std::max<Eigen::Index>(1, cols)),
                 [&body](std::size_t tile, std::size_t b, std::size_t e) {
                   body(tile, static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(e));
                 });
}

template <typename T>
void CentreColsInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centres) {
  if (matrix.size() == 0) return;
  const Eigen::Index c = matrix.cols();
  if (!centres.AnyAccurate()) {
    ForEachRowBand(matrix.rows(), c, 4.0, [&](std::size_t, Eigen::Index b, Eigen::Index e) {
      if constexpr (std::is_same_v<T, float>) {
        if (elementwise_vector_kernels::SubtractRowFromRowsWide(matrix.data() + b * c, e - b, c,
                                                                centres.usual.data()))
          return;
      }
      // Row by row: Eigen's broadcast form of this subtraction runs at half the speed.
      for (Eigen::Index i = b; i < e; ++i) matrix.row(i).array() -= centres.usual.array();
    });
    return;
  }
  // Both differences for every entry and a selection, without branches, so that the loop vectorises.
  const T* usual = centres.usual.data();
  const double* high = centres.high.data();
  const double* low = centres.low.data();
  const char* accurate = centres.accurate.data();
  ForEachRowBand(matrix.rows(), c, 4.0, [&](std::size_t, Eigen::Index b, Eigen::Index e) {
    for (Eigen::Index i = b; i < e; ++i) {
      T* x = matrix.data() + i * c;
      for (Eigen::Index j = 0; j < c; ++j) {
        const T right = static_cast<T>((static_cast<double>(x[j]) - high[j]) - low[j]);
        const T kept = x[j] - usual[j];
        x[j] = accurate[j] ? right : kept;
      }
    }
  });
}

template <typename T>
void CentreRowsInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centres) {
  const Eigen::Index c = matrix.cols();
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    if (centres.AnyAccurate() && centres.accurate[static_cast<size_t>(i)]) {
      CentreValues(matrix.data() + i * c, c, centres.high[static_cast<size_t>(i)],
                   centres.low[static_cast<size_t>(i)]);
    } else {
      matrix.row(i).array() -= centres.usual(i);
    }
  }
}

template <typename T>
bool CentreRowsByTheirCentresInPlace(RowMajorMatrix<T>& matrix,
                                     const std::function<T(Eigen::Index row, T sum)>& usual_mean) {
  const Eigen::Index c = matrix.cols();
  if (c == 0) return false;
  const Eigen::Index rows = matrix.rows();
  std::vector<char> any_in_tile(
      RowTileCount(static_cast<std::size_t>(rows),
                   static_cast<std::size_t>(std::max<Eigen::Index>(1, Eigen::Index{1 << 15} / c))) +
          1,
      0);
  ForEachRowBand(rows, c, 8.0, [&](std::size_t tile, Eigen::Index b, Eigen::Index e) {
    for (Eigen::Index i = b; i < e; ++i) {
      T* x = matrix.data() + i * c;
      double values = 0.0;
      double squares = 0.0;
      const T usual = usual_mean(i, UsualSumAndMoments(x, c, values, squares));
      if (!SurelyClose(usual, c, values, squares, kUsualSumFloatChunk<T>)) {
        double total = 0.0;
        double deviation_squares = 0.0;
        SumDeviationsOfValues(x, c, static_cast<double>(usual), total, deviation_squares);
        double high = 0.0;
        double low = 0.0;
        const double spread = SpreadAndRightMean(usual, c, total, deviation_squares, high, low);
        if (NeedsRightMean(usual, high, low, spread)) {
          CentreValues(x, c, high, low);
          any_in_tile[tile] = 1;
          continue;
        }
      }
      SubtractFromEntriesInPlace(x, c, usual);
    }
  });
  return std::find(any_in_tile.begin(), any_in_tile.end(), 1) != any_in_tile.end();
}

template <typename T>
void SubtractFromEntriesInPlace(T* x, Eigen::Index n, T value) {
  if (value == T(0)) return;
  if constexpr (std::is_same_v<T, float>) {
    if (elementwise_vector_kernels::SubtractFromFloatsWide(x, n, value)) return;
  }
  Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>>(x, n) -= value;
}

template <typename T>
void CentreWholeInPlace(RowMajorMatrix<T>& matrix, const Centres<T>& centre) {
  if (centre.AnyAccurate() && centre.accurate[0]) {
    CentreValues(matrix.data(), matrix.size(), centre.high[0], centre.low[0]);
  } else {
    matrix.array() -= centre.usual(0);
  }
}

template <typename T>
RowVector<T> ComputeColSumsOfSquares(const RowMajorMatrix<T>& matrix) {
  return FoldRows(
      matrix, T(0), [](const auto& x) { return x.square(); },
      [](auto* v, const auto& x) { v[0] = Eigen::internal::padd(v[0], Eigen::internal::pmul(x, x)); });
}

template <typename T>
RowVector<T> ComputeColL2Norms(const RowMajorMatrix<T>& matrix) {
  RowVector<T> norms = ComputeColSumsOfSquares(matrix);
  norms.array() = norms.array().sqrt();
  return norms;
}

// pmax(x, b) is std::max(x, b) = (x < b ? b : x): an entry is raised to b only when b is larger, and
// a NaN entry stays NaN.
template <typename T>
RowVector<T> ComputeColMinimaBoundedBelow(const RowMajorMatrix<T>& matrix, T lower_bound) {
  return FoldRows(
      matrix, std::numeric_limits<T>::max(), [lower_bound](const auto& x) { return x.max(lower_bound); },
      [lower_bound](auto* v, const auto& x) {
        using P = std::decay_t<decltype(x)>;
        v[0] = Eigen::internal::pmin(v[0], Eigen::internal::pmax(x, Eigen::internal::pset1<P>(lower_bound)));
      });
}

template <typename T>
RowVector<T> ComputeColLogMinima(const RowMajorMatrix<T>& matrix) {
  if (matrix.rows() == 0) return RowVector<T>::Ones(matrix.cols());
  RowVector<T> minima = ComputeColMinimaBoundedBelow(matrix, std::numeric_limits<T>::min());
  minima.array() = minima.array().log();
  return minima;
}

template <typename T, typename K>
RowVector<K> ComputeColPositiveCounts(const RowMajorMatrix<T>& matrix) {
  RowVector<K> counts = RowVector<K>::Zero(matrix.cols());
  for (Eigen::Index i = 0; i < matrix.rows(); ++i)
    counts.array() += (RowOf(matrix, i) > T(0)).template cast<K>();
  return counts;
}

template <typename T>
T ComputeTwoMatrixDifferenceRMSE(const RowMajorMatrix<T>& a, const RowMajorMatrix<T>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, matrix1(%ld,%ld) and matrix2(%ld,%ld) must be have the same order.",
                       static_cast<long>(a.rows()), static_cast<long>(a.cols()), static_cast<long>(b.rows()),
                       static_cast<long>(b.cols())));
  }
  const Eigen::Index n = a.size();
  if (n == 0) return T(0);
  const T* pa = a.data();
  const T* pb = b.data();
  double s = 0.0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const double d = static_cast<double>(pa[k] - pb[k]);
    s += d * d;
  }
  return static_cast<T>(std::sqrt(s / static_cast<double>(n)));
}

template <typename T>
RowMajorMatrix<T> OneHotEncodeIntegerMatrixColumns(const RowMajorMatrix<int>& codes) {
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  // No code exists to give a column its width.
  if (rows == 0) return RowMajorMatrix<T>(0, 0);

  // A negative code has no column of its own; it would be placed in the block before its own.
  if (cols > 0 && ComputeColMinima(codes).minCoeff() < 0) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        if (codes(i, j) < 0) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Invalid argument, negative code %d at (row,col)=(%ld,%ld).", codes(i, j),
                             static_cast<long>(i), static_cast<long>(j)));
        }
      }
    }
  }

  // Widths and offsets in 64 bits, so a code near INT_MAX or many wide blocks cannot wrap around.
  const RowVector<int> maxima = ComputeColMaxima(codes);
  std::vector<int64_t> offsets(static_cast<size_t>(cols) + 1, 0);
  for (Eigen::Index j = 0; j < cols; ++j) {
    offsets[j + 1] = offsets[j] + static_cast<int64_t>(maxima(j)) + 1;
  }
  const int64_t width = offsets[cols];
  if (width > INT_MAX) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, one-hot expansion needs %lld columns, more than %d.",
                       static_cast<long long>(width), INT_MAX));
  }

  RowMajorMatrix<T> expanded = RowMajorMatrix<T>::Zero(rows, static_cast<Eigen::Index>(width));
  for (Eigen::Index i = 0; i < rows; ++i) {
    T* out = expanded.data() + i * width;
    const int* in = codes.data() + i * cols;
    for (Eigen::Index j = 0; j < cols; ++j) out[offsets[j] + in[j]] = T(1);
  }
  return expanded;
}

template RowVector<float> ComputeColMinima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMinima<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColMinima<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColMaxima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMaxima<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColMaxima<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColSums<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColSums<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColSums<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColMeans<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMeans<double>(const RowMajorMatrix<double>&);
template std::pair<RowVector<float>, RowVector<float>> ComputeColMeansAndVariances<float>(
    const RowMajorMatrix<float>&);
template std::pair<RowVector<double>, RowVector<double>> ComputeColMeansAndVariances<double>(
    const RowMajorMatrix<double>&);
template ColMeansAndVariances<float> ComputeColMeansAndVariancesCheckingRange<float>(
    const RowMajorMatrix<float>&);
template ColMeansAndVariances<double> ComputeColMeansAndVariancesCheckingRange<double>(
    const RowMajorMatrix<double>&);
template RowVector<float> ComputeColVariances<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColVariances<double>(const RowMajorMatrix<double>&);
template Centres<float> ComputeColCentres<float>(const RowMajorMatrix<float>&, RowVector<float>*);
template Centres<double> ComputeColCentres<double>(const RowMajorMatrix<double>&, RowVector<double>*);
template Centres<float> ComputeRowCentres<float>(const RowMajorMatrix<float>&,
                                                 const Eigen::Matrix<float, Eigen::Dynamic, 1>&);
template Centres<double> ComputeRowCentres<double>(const RowMajorMatrix<double>&,
                                                   const Eigen::Matrix<double, Eigen::Dynamic, 1>&);
template Centres<float> ComputeWholeCentre<float>(const RowMajorMatrix<float>&, float,
                                                  const std::array<double, 2>*);
template Centres<double> ComputeWholeCentre<double>(const RowMajorMatrix<double>&, double,
                                                    const std::array<double, 2>*);
template void CentreColsInPlace<float>(RowMajorMatrix<float>&, const Centres<float>&);
template void CentreColsInPlace<double>(RowMajorMatrix<double>&, const Centres<double>&);
template void CentreRowsInPlace<float>(RowMajorMatrix<float>&, const Centres<float>&);
template void CentreRowsInPlace<double>(RowMajorMatrix<double>&, const Centres<double>&);
template bool CentreRowsByTheirCentresInPlace<float>(RowMajorMatrix<float>&,
                                                     const std::function<float(Eigen::Index, float)>&);
template bool CentreRowsByTheirCentresInPlace<double>(RowMajorMatrix<double>&,
                                                      const std::function<double(Eigen::Index, double)>&);
template void SubtractFromEntriesInPlace<float>(float*, Eigen::Index, float);
template void SubtractFromEntriesInPlace<double>(double*, Eigen::Index, double);
template float UsualSumAndMoments<float>(const float*, Eigen::Index, double&, double&);
template double UsualSumAndMoments<double>(const double*, Eigen::Index, double&, double&);
template void CentreWholeInPlace<float>(RowMajorMatrix<float>&, const Centres<float>&);
template void CentreWholeInPlace<double>(RowMajorMatrix<double>&, const Centres<double>&);
template RowVector<float> ComputeColSumsOfSquares<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColSumsOfSquares<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColL2Norms<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColL2Norms<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColMinimaBoundedBelow<float>(const RowMajorMatrix<float>&, float);
template RowVector<double> ComputeColMinimaBoundedBelow<double>(const RowMajorMatrix<double>&, double);
template RowVector<int> ComputeColMinimaBoundedBelow<int>(const RowMajorMatrix<int>&, int);
template RowVector<float> ComputeColLogMinima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColLogMinima<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColPositiveCounts<float, float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColPositiveCounts<double, double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColPositiveCounts<float, int>(const RowMajorMatrix<float>&);
template RowVector<int> ComputeColPositiveCounts<double, int>(const RowMajorMatrix<double>&);
template float ComputeTwoMatrixDifferenceRMSE<float>(const RowMajorMatrix<float>&,
                                                     const RowMajorMatrix<float>&);
template double ComputeTwoMatrixDifferenceRMSE<double>(const RowMajorMatrix<double>&,
                                                       const RowMajorMatrix<double>&);
template RowMajorMatrix<float> OneHotEncodeIntegerMatrixColumns<float>(const RowMajorMatrix<int>&);
template RowMajorMatrix<double> OneHotEncodeIntegerMatrixColumns<double>(const RowMajorMatrix<int>&);

}  // namespace tarnella
