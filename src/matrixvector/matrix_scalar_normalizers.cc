#include "matrixvector/matrix_scalar_normalizers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "matrixvector/vector_lanes_internal.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using power_of_two_scaling::ExponentToUnit;
using power_of_two_scaling::MaxAbs;
using power_of_two_scaling::MultiplyByPowerOfTwo;
using power_of_two_scaling::NormInRange;
using power_of_two_scaling::SumOfSquaresInRange;
using power_of_two_scaling::ThrowOutOfRangeAtScale;

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The p check of the global and column p-norms, written so that a NaN p fails it too.
void CheckPValue(const char* function, double p) {
  if (!(p >= 0)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__, "pvalue must be non-negative."));
  }
}

// ---- The passes on the library's threads ----
//
// A statistic of each row is taken by one thread over its whole row, and one of each column by one
// thread over its whole column in the same order as before; the normalisations change each entry by
// itself. So the tiles below (fixed by the shape) give every thread count the same bits. A statistic
// of the whole matrix keeps its one order and stays on the calling thread.

// Rows per tile: about kElementTile entries, so that a tile is worth handing out at any width.
Eigen::Index RowTileHeight(Eigen::Index cols) {
  return std::max<Eigen::Index>(1, static_cast<Eigen::Index>(kElementTile) / std::max<Eigen::Index>(1, cols));
}

// Calls body(i_begin, i_end) for the row tiles of a rows x cols matrix, on the library's threads when
// the pass, `work_per_entry` operations an entry, is worth them. The passes here count 4 for an
// entry's read, operation and write (they pay for threads from a million entries).
template <typename Body>
void ForEachRowRange(Eigen::Index rows, Eigen::Index cols, double work_per_entry, const Body& body) {
  ForEachRowTile(static_cast<std::size_t>(rows), static_cast<std::size_t>(RowTileHeight(cols)),
                 work_per_entry * static_cast<double>(std::max<Eigen::Index>(1, cols)),
                 [&body](std::size_t, std::size_t b, std::size_t e) {
                   body(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(e));
                 });
}

// Columns per tile of the column statistics: a multiple of 64 (whole vectors of every width, and
// whole groups of the column sums' packets), about a 32nd of the columns so that a wide matrix's
// ranges spread over the threads, and at most 1,024.
Eigen::Index ColumnTileWidth(Eigen::Index cols) {
  const Eigen::Index share = (cols + 31) / 32;
  return std::clamp<Eigen::Index>((share + 63) / 64 * 64, 64, 1024);
}

// Calls body(j_begin, j_end) for the column tiles of a rows x cols matrix, on the library's threads
// when the pass is worth them.
template <typename Body>
void ForEachColumnTile(Eigen::Index rows, Eigen::Index cols, double work_per_entry, const Body& body) {
  ForEachRowTile(static_cast<std::size_t>(cols), static_cast<std::size_t>(ColumnTileWidth(cols)),
                 work_per_entry * static_cast<double>(rows),
                 [&body](std::size_t, std::size_t b, std::size_t e) {
                   body(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(e));
                 });
}

// The rowwise() reduction `reduce` (given the rowwise view of a band of rows) of M, bands in tiles.
template <typename T, typename Reduce>
Vector<T> RowwiseInTiles(const RowMajorMatrix<T>& M, const Reduce& reduce) {
  Vector<T> values(M.rows());
  ForEachRowRange(M.rows(), M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
    values.segment(b, e - b) = reduce(M.middleRows(b, e - b).rowwise());
  });
  return values;
}

// A division is a multiplication by the reciprocal, except where the normaliser is so small (subnormal)
// that its reciprocal overflows: multiplying by inf would give inf and NaN where the quotient is finite,
// so those divide. Every other normaliser keeps the reciprocal's bits.
template <typename T>
bool ReciprocalOverflows(T v) {
  return std::isfinite(v) && v != T(0) && !std::isfinite(T(1) / v);
}

// ---- Float sums checked in double ----
//
// A float sum of many entries drifts: each addition rounds relative to the running sum, so the sum of
// 25 M entries of one sign came out 0.27% low. Every sum behind a float normaliser (of the entries,
// their magnitudes or their squares) is therefore also taken in double in the same sweep, each summand
// exact there, and the usual float sum keeps its bits wherever it lies within kCheckedSumTolerance of
// the double one; elsewhere the double sum rounded to float replaces it. Either way the sum is within
// 2^-21 (4.8e-7) of the sum in double, which float64 gives to within n 2^-53 of the sum of magnitudes:
// so within 1e-6 of float64 at any size that fits in memory, short of sums that cancel to a part in
// 10^9 / n, where float64 itself holds no such accuracy. A sum of few entries that does not cancel is
// always within the tolerance, so small matrices keep their bits.
namespace checked_sums {

using vector_lanes::DoubleLanes;
using vector_lanes::FloatLanes;
using vector_lanes::Load;
using vector_lanes::Store;
using vector_lanes::WidenFloats;

constexpr double kCheckedSumTolerance = 1.0 / (1 << 21);

// What a checked sum adds.
enum class Summands { kValues, kMagnitudes, kSquares };

template <Summands S, typename V>
TARNELLA_LANES_INLINE V Summand(const V& v) {
  if constexpr (S == Summands::kMagnitudes) {
    // The sign bit cleared, as Eigen's packet abs does it (NaN payloads stay).
    if constexpr (sizeof(v[0]) == 4) {
      typedef uint32_t U __attribute__((vector_size(sizeof(V))));
      return (V)((U)v & 0x7FFFFFFFu);
    } else {
      typedef uint64_t U __attribute__((vector_size(sizeof(V))));
      return (V)((U)v & 0x7FFFFFFFFFFFFFFFull);
    }
  } else if constexpr (S == Summands::kSquares) {
    return v * v;
  } else {
    return v;
  }
}

template <Summands S>
float SummandOf(float x) {
  if constexpr (S == Summands::kMagnitudes) return std::fabs(x);
  if constexpr (S == Summands::kSquares) return x * x;
  return x;
}

template <Summands S>
double SummandOf(double x) {
  if constexpr (S == Summands::kMagnitudes) return std::fabs(x);
  if constexpr (S == Summands::kSquares) return x * x;
  return x;
}

// The sum of the summands of n > 0 contiguous floats exactly as Eigen's sum(), cwiseAbs().sum() and
// squaredNorm() form it at the library's baseline (see UsualSumAndMoments for the order), and in the
// same sweep their sum in double, in an order of its own.
template <Summands S, int N>
TARNELLA_LANES_INLINE float UsualSumAndSumInDoubleLanes(const float* x, Eigen::Index n, double& in_double) {
  using D = typename DoubleLanes<N>::D;
  using P = FloatLanes<4>::F;
  constexpr Eigen::Index kPacket = 4;
  constexpr int kLoads = static_cast<int>(2 * kPacket / N);
  // Eigen peels the entries before the first aligned one off a sum of the entries themselves; a sum of
  // their magnitudes or squares, an expression without direct access, starts at the first entry.
  const auto address = reinterpret_cast<std::uintptr_t>(x);
  const Eigen::Index start =
      S != Summands::kValues ? 0
      : address % sizeof(float) != 0
          ? n
          : std::min<Eigen::Index>(
                (kPacket - static_cast<Eigen::Index>((address / sizeof(float)) % kPacket)) % kPacket, n);
  const Eigen::Index packets = (n - start) / kPacket;
  const Eigen::Index end2 = start + packets / 2 * 2 * kPacket;
  const Eigen::Index end1 = start + packets * kPacket;
  D a[kLoads] = {};
  Eigen::Index swept_end = start;  // the double sums take [start, swept_end) in the packets' loop
  float sum;
  if (packets == 0) {
    sum = SummandOf<S>(x[0]);
    for (Eigen::Index k = 1; k < n; ++k) sum = sum + SummandOf<S>(x[k]);
  } else {
    P p0 = Summand<S>(Load<P>(x + start));
    if (packets > 1) {
      P p1 = Summand<S>(Load<P>(x + start + kPacket));
      // The double sums take the same entries in the same sweep, in chains of their own that fill the
      // float chain's latency.
      swept_end = end2;
#pragma GCC unroll 4
      for (int t = 0; t < kLoads; ++t) {
        D v;
        WidenFloats(x + start + N * t, v);
        a[t] = Summand<S>(v);
      }
      for (Eigen::Index k = start + 2 * kPacket; k < end2; k += 2 * kPacket) {
        p0 = p0 + Summand<S>(Load<P>(x + k));
        p1 = p1 + Summand<S>(Load<P>(x + k + kPacket));
#pragma GCC unroll 4
        for (int t = 0; t < kLoads; ++t) {
          D v;
          WidenFloats(x + k + N * t, v);
          a[t] = a[t] + Summand<S>(v);
        }
      }
      p0 = p0 + p1;
      if (end1 > end2) p0 = p0 + Summand<S>(Load<P>(x + end2));
    }
    sum = (p0[0] + p0[2]) + (p0[1] + p0[3]);
    for (Eigen::Index k = 0; k < start; ++k) sum = sum + SummandOf<S>(x[k]);
    for (Eigen::Index k = end1; k < n; ++k) sum = sum + SummandOf<S>(x[k]);
  }
  double total = 0.0;
  for (Eigen::Index k = 0; k < start; ++k) total += SummandOf<S>(static_cast<double>(x[k]));
  for (Eigen::Index k = swept_end; k < n; ++k) total += SummandOf<S>(static_cast<double>(x[k]));
  D lanes = a[0];
#pragma GCC unroll 4
  for (int t = 1; t < kLoads; ++t) lanes = lanes + a[t];
  for (int l = 0; l < N; ++l) total += lanes[l];
  in_double = total;
  return sum;
}

// Adds kRows rows from row i to the column sums of columns [j0, j1): where kGrouped, four as Eigen's
// packets add them in the columns before tree_end, else one by one. A plain function, not a lambda, so
// that it is inlined into each instruction set's version.
template <Summands S, int N, int kRows, bool kGrouped>
TARNELLA_LANES_INLINE void AddRowsToColSums(const float* data, Eigen::Index c, Eigen::Index i,
                                            Eigen::Index j0, Eigen::Index j1, Eigen::Index tree_end,
                                            float* sums, double* in_double) {
  // Eight floats at most in a group: 64-byte float vectors straddle cache lines in every other row.
  constexpr int kGroup = N == 8 ? 8 : 2 * N;
  constexpr int kDoubles = kGroup / N;
  using F = typename FloatLanes<kGroup>::F;
  using D = typename DoubleLanes<N>::D;
  const float* x = data + i * c;
  Eigen::Index j = j0;
  // Groups of columns lie wholly before tree_end or wholly after it: tree_end and the runs' starts are
  // multiples of 4 and the groups' of kGroup.
  for (; j + kGroup <= j1; j += kGroup) {
    F sum = Load<F>(sums + j);
    D d[kDoubles];
#pragma GCC unroll 2
    for (int t = 0; t < kDoubles; ++t) d[t] = Load<D>(in_double + j + N * t);
    if (kGrouped && j + kGroup <= tree_end) {
      sum = sum + ((Summand<S>(Load<F>(x + j)) + Summand<S>(Load<F>(x + c + j))) +
                   (Summand<S>(Load<F>(x + 2 * c + j)) + Summand<S>(Load<F>(x + 3 * c + j))));
    } else {
#pragma GCC unroll 4
      for (int k = 0; k < kRows; ++k) sum = sum + Summand<S>(Load<F>(x + k * c + j));
    }
#pragma GCC unroll 4
    for (int k = 0; k < kRows; ++k) {
#pragma GCC unroll 2
      for (int t = 0; t < kDoubles; ++t) {
        D v;
        WidenFloats(x + k * c + j + N * t, v);
        d[t] = d[t] + Summand<S>(v);
      }
    }
    Store(sums + j, sum);
#pragma GCC unroll 2
    for (int t = 0; t < kDoubles; ++t) Store(in_double + j + N * t, d[t]);
  }
  for (; j < j1; ++j) {
    float sum = sums[j];
    if (kGrouped && j < tree_end) {
      sum = sum + ((SummandOf<S>(x[j]) + SummandOf<S>(x[c + j])) +
                   (SummandOf<S>(x[2 * c + j]) + SummandOf<S>(x[3 * c + j])));
    } else {
      for (int k = 0; k < kRows; ++k) sum = sum + SummandOf<S>(x[k * c + j]);
    }
    double total = in_double[j];
    for (int k = 0; k < kRows; ++k) total += SummandOf<S>(static_cast<double>(x[k * c + j]));
    sums[j] = sum;
    in_double[j] = total;
  }
}

// The column sums of the summands of a float matrix with rows, as the normalisers form them: rows in
// order from row 0 for the values (ComputeColSums), and for magnitudes and squares as Eigen's
// cwiseAbs().colwise().sum() and colwise().squaredNorm() do at the baseline: the columns before the
// last (c mod 4) in packets, each starting from row 0 and then adding the rows four at a time as
// (r0 + r1) + (r2 + r3) while the first of them is below ((rows - 1) & ~3), the rest one by one; the
// last columns rows in order. Beside them their sums in double. Each lane is one column, so the bits
// are the same at every width. The columns go in runs whose running sums stay in the first-level
// cache while the rows stream past in storage order, as the column sums' own fold does. Only the
// columns [j_begin, j_end) are summed, j_begin a multiple of 8 (whole groups), so that column
// ranges can go to different threads.
template <Summands S, int N>
TARNELLA_LANES_INLINE void UsualColSumsAndSumsInDoubleLanes(const float* data, Eigen::Index r, Eigen::Index c,
                                                            Eigen::Index j_begin, Eigen::Index j_end,
                                                            float* sums, double* in_double) {
  constexpr Eigen::Index kRun = 1024;  // 4 kB of float sums and 8 kB of double ones
  constexpr bool kTree = S != Summands::kValues;
  const Eigen::Index tree_end = kTree ? c - c % 4 : 0;  // the columns Eigen takes in packets
  const Eigen::Index tree_rows = kTree ? (r - 1) & ~Eigen::Index(3) : 0;
  for (Eigen::Index j = j_begin; j < j_end; ++j) {
    sums[j] = SummandOf<S>(data[j]);
    in_double[j] = SummandOf<S>(static_cast<double>(data[j]));
  }
  for (Eigen::Index j0 = j_begin; j0 < j_end; j0 += kRun) {
    const Eigen::Index j1 = std::min(j_end, j0 + kRun);
    Eigen::Index i = 1;
    if (kTree) {
      for (; i < tree_rows; i += 4)
        AddRowsToColSums<S, N, 4, true>(data, c, i, j0, j1, tree_end, sums, in_double);
    } else {
      // Four rows in order per load of the running sums.
      for (; i + 4 <= r; i += 4) AddRowsToColSums<S, N, 4, false>(data, c, i, j0, j1, 0, sums, in_double);
    }
    for (; i < r; ++i) AddRowsToColSums<S, N, 1, false>(data, c, i, j0, j1, tree_end, sums, in_double);
  }
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <Summands S>
__attribute__((target("avx2"))) float UsualSumAndSumInDoubleAvx2(const float* x, Eigen::Index n,
                                                                 double& in_double) {
  return UsualSumAndSumInDoubleLanes<S, 4>(x, n, in_double);
}

// Eight floats widened at once: half the conversions and double additions of the AVX2 version, which
// took a quarter more time than the float sum alone on matrices in cache.
#ifndef TARNELLA_NO_AVX512
template <Summands S>
__attribute__((target("avx512f"))) float UsualSumAndSumInDoubleAvx512(const float* x, Eigen::Index n,
                                                                      double& in_double) {
  return UsualSumAndSumInDoubleLanes<S, 8>(x, n, in_double);
}
#endif

template <Summands S>
__attribute__((target("avx2"))) void UsualColSumsAndSumsInDoubleAvx2(const float* data, Eigen::Index r,
                                                                     Eigen::Index c, Eigen::Index j_begin,
                                                                     Eigen::Index j_end, float* sums,
                                                                     double* in_double) {
  UsualColSumsAndSumsInDoubleLanes<S, 4>(data, r, c, j_begin, j_end, sums, in_double);
}

#ifndef TARNELLA_NO_AVX512
template <Summands S>
__attribute__((target("avx512f"))) void UsualColSumsAndSumsInDoubleAvx512(const float* data, Eigen::Index r,
                                                                          Eigen::Index c,
                                                                          Eigen::Index j_begin,
                                                                          Eigen::Index j_end, float* sums,
                                                                          double* in_double) {
  UsualColSumsAndSumsInDoubleLanes<S, 8>(data, r, c, j_begin, j_end, sums, in_double);
}
#endif
#endif

// The usual sum of n contiguous floats' summands and their sum in double. A NaN sum is taken again by
// Eigen itself: which of two NaN operands an addition passes on is the compiler's choice.
template <Summands S>
float UsualSumAndSumInDouble(const float* x, Eigen::Index n, double& in_double) {
  if (n <= 0) {
    in_double = 0.0;
    return 0.0f;
  }
  float sum;
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
#ifndef TARNELLA_NO_AVX512
    case vector_dispatch::Level::kAvx512:
      sum = UsualSumAndSumInDoubleAvx512<S>(x, n, in_double);
      break;
#endif
    case vector_dispatch::Level::kAvx2:
      sum = UsualSumAndSumInDoubleAvx2<S>(x, n, in_double);
      break;
    default:
      sum = UsualSumAndSumInDoubleLanes<S, 2>(x, n, in_double);
      break;
  }
#else
  sum = UsualSumAndSumInDoubleLanes<S, 2>(x, n, in_double);
#endif
  if (std::isnan(sum)) {
    const Eigen::Map<const Eigen::VectorXf> v(x, n);
    if constexpr (S == Summands::kMagnitudes) sum = v.cwiseAbs().sum();
    if constexpr (S == Summands::kSquares) sum = v.squaredNorm();
    if constexpr (S == Summands::kValues) sum = v.sum();
  }
  return sum;
}

// The usual column sums of the summands (as above) and their sums in double, for a matrix with rows,
// in column ranges on the library's threads: each column is summed by one thread as before.
template <Summands S>
void UsualColSumsAndSumsInDouble(const RowMajorMatrix<float>& m, float* sums, double* in_double) {
  const float* data = m.data();
  const Eigen::Index r = m.rows();
  const Eigen::Index c = m.cols();
  ForEachColumnTile(r, c, 4.0, [&](Eigen::Index j_begin, Eigen::Index j_end) {
#ifdef TARNELLA_HAVE_WIDE_LANES
    switch (vector_dispatch::ActiveLevel()) {
#ifndef TARNELLA_NO_AVX512
      case vector_dispatch::Level::kAvx512:
        return UsualColSumsAndSumsInDoubleAvx512<S>(data, r, c, j_begin, j_end, sums, in_double);
#endif
      case vector_dispatch::Level::kAvx2:
        return UsualColSumsAndSumsInDoubleAvx2<S>(data, r, c, j_begin, j_end, sums, in_double);
      default:
        break;
    }
#endif
    UsualColSumsAndSumsInDoubleLanes<S, 2>(data, r, c, j_begin, j_end, sums, in_double);
  });
}

// The usual float sum where it lies within the tolerance of the sum in double (or either is not
// finite: the range checks see to those), else the sum in double rounded to float.
inline float Checked(float usual, double in_double) {
  if (!std::isfinite(usual) || !std::isfinite(in_double)) return usual;
  if (std::fabs(static_cast<double>(usual) - in_double) <= kCheckedSumTolerance * std::fabs(in_double))
    return usual;
  return static_cast<float>(in_double);
}

// Checked sums of the summands of n contiguous entries; a double one is its usual sum.
template <Summands S>
float CheckedSum(const float* x, Eigen::Index n) {
  double in_double = 0.0;
  const float usual = UsualSumAndSumInDouble<S>(x, n, in_double);
  return Checked(usual, in_double);
}

template <Summands S>
double CheckedSum(const double* x, Eigen::Index n) {
  const Eigen::Map<const Eigen::VectorXd> v(x, n);
  if constexpr (S == Summands::kMagnitudes) return v.cwiseAbs().sum();
  if constexpr (S == Summands::kSquares) return v.squaredNorm();
  return v.sum();
}

// The usual column sums alone. Eigen's column-wise forms take the columns before the last (c mod
// its packet) in packets and the rest one by one; column ranges of whole packets keep that split.
template <Summands S, typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> UsualColSums(const RowMajorMatrix<T>& m) {
  if constexpr (S == Summands::kValues) {
    return ComputeColSums(m).transpose();
  } else {
    Eigen::Matrix<T, Eigen::Dynamic, 1> sums(m.cols());
    ForEachColumnTile(m.rows(), m.cols(), 4.0, [&](Eigen::Index j_begin, Eigen::Index j_end) {
      const auto columns = m.middleCols(j_begin, j_end - j_begin);
      if constexpr (S == Summands::kMagnitudes) {
        sums.segment(j_begin, j_end - j_begin) = columns.cwiseAbs().colwise().sum().transpose();
      } else {
        sums.segment(j_begin, j_end - j_begin) = columns.colwise().squaredNorm().transpose();
      }
    });
    return sums;
  }
}

// Checked column sums; a double matrix's are the usual ones. A NaN sum is taken again as above.
template <Summands S, typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> CheckedColSums(const RowMajorMatrix<T>& m) {
  if constexpr (std::is_same_v<T, float>) {
    if (m.rows() > 0) {
      Eigen::VectorXf sums(m.cols());
      std::vector<double> in_double(static_cast<size_t>(m.cols()));
      UsualColSumsAndSumsInDouble<S>(m, sums.data(), in_double.data());
      if (sums.array().isNaN().any()) sums = UsualColSums<S>(m);
      for (Eigen::Index j = 0; j < m.cols(); ++j)
        sums(j) = Checked(sums(j), in_double[static_cast<size_t>(j)]);
      return sums;
    }
  }
  return UsualColSums<S>(m);
}

// Checked sums of each row's summands, rows in tiles on the library's threads.
template <Summands S, typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> CheckedRowSums(const RowMajorMatrix<T>& m) {
  Eigen::Matrix<T, Eigen::Dynamic, 1> sums(m.rows());
  ForEachRowRange(m.rows(), m.cols(), 4.0, [&](Eigen::Index i_begin, Eigen::Index i_end) {
    for (Eigen::Index i = i_begin; i < i_end; ++i) sums(i) = CheckedSum<S>(m.data() + i * m.cols(), m.cols());
  });
  return sums;
}

// The checked sum of the diagonal, which Eigen sums in order.
template <typename T>
T CheckedTrace(const RowMajorMatrix<T>& m) {
  const T usual = m.diagonal().sum();
  if constexpr (std::is_same_v<T, float>) {
    double in_double = 0.0;
    for (Eigen::Index i = 0; i < m.diagonal().size(); ++i) in_double += static_cast<double>(m(i, i));
    return Checked(usual, in_double);
  }
  return usual;
}

}  // namespace checked_sums

// ---- Normalisers at any scale of the data ----
//
// Every normaliser is first computed as it always was. Those whose computation left T's range (a sum,
// a product or a sum of squares that overflowed, lost bits to underflow, or a mean that did) are
// computed again from a copy of their row, column or matrix: brought to a largest magnitude in
// [0.5, 1) by a power of two, which changes no bit, and in a fixed order, so that the value does not
// depend on where the vector stands. The result is held as value * 2^exponent with |value| in
// [0.5, 1), which no scale of the data puts out of reach. A division by it scales the vector the same
// way, multiplies by the reciprocal of the value and scales back: where the usual road was right
// after all, that gives its bits.

template <typename T>
struct ScaledNormalizer {
  Eigen::Index index;  // the row or column; 0 for the whole matrix
  T value;             // in [0.5, 1] in magnitude
  long exponent;       // the normaliser is value * 2^exponent
  int shift;           // the vector's own power of two: its largest magnitude is below 2^shift
};

// The normalisers of the rows, the columns or the whole matrix: `values` as the usual road gives them,
// except that those in `scaled` have 0 there (so that the usual road's loops skip them).
template <typename T>
struct Normalizers {
  Vector<T> values;
  std::vector<ScaledNormalizer<T>> scaled;
};

// ldexp takes an int; exponents beyond this put any value of T out of range either way.
int ClampedExponent(long e) { return static_cast<int>(std::clamp(e, -100000L, 100000L)); }

// The p for which a p-norm grows with the data's scale (0 counts, +inf takes the largest magnitude,
// negative and NaN p are not normalisers): those that can leave T's range.
bool PNormScalesWithData(double p) { return p > 0 && std::isfinite(p); }

// Whether a p-norm (p as above) left T's range on the usual road. p = 1 sums magnitudes, which can
// only overflow; p = 2 is told by its norm; any other p by its sum of powers, accumulated in Acc, and
// by the norm, which can overflow T where that sum did not.
template <typename T, typename Acc>
bool PNormOutOfRange(double p, T norm, Acc powers) {
  if (p == 1) return !(norm <= std::numeric_limits<T>::max());
  if (p == 2) return !NormInRange(norm);
  return !SumOfSquaresInRange(powers) || !(norm <= std::numeric_limits<T>::max());
}

// A mean lost bits when its sum overflowed, or when the division of a non-zero sum left it below the
// normal range (a sum itself never underflows: sums of subnormal numbers are exact).
template <typename T>
bool MeanOutOfRange(T sum, T mean) {
  return !std::isfinite(sum) || (sum != T(0) && !(std::fabs(mean) >= std::numeric_limits<T>::min()));
}

template <typename T>
bool ProductOutOfRange(T product) {
  const T magnitude = std::fabs(product);
  return !(magnitude >= std::numeric_limits<T>::min() && magnitude <= std::numeric_limits<T>::max());
}

template <typename T>
T VarianceOf(const Vector<T>& y) {
  const RowMajorMatrix<T> column = y;
  return ComputeColMeansAndVariances(column).second(0);
}

// The p-norm (p > 0, finite) of a vector whose largest magnitude m lies in [0.5, 1): no sum can overflow,
// and what underflows is negligible beside the largest term. Any p but 1 and 2 sums the powers of
// |y| / m, so that the largest term is 1 whatever p is.
template <typename T>
double PNormNearOne(const Vector<T>& y, double p) {
  if (p == 1) return y.cwiseAbs().sum();
  if (p == 2) return std::sqrt(y.squaredNorm());
  const double m = MaxAbs(y);
  double s = 0.0;
  for (Eigen::Index k = 0; k < y.size(); ++k) s += std::pow(std::fabs(static_cast<double>(y(k))) / m, p);
  return m * std::pow(s, 1.0 / p);
}

// The normaliser of one vector (a copy of a row, a column, the diagonal or all entries) on the scaled
// road, or nothing when an entry is not finite: the usual road's value stands then. A vector of zeros,
// or a product with a zero factor, gives the value 0.
template <typename T>
std::optional<ScaledNormalizer<T>> ScaledNormalizerOf(Vector<T> y, MatrixScalarNormalizationForm form,
                                                      double p) {
  if (!y.allFinite()) return std::nullopt;
  const T max_abs = MaxAbs(y);
  if (max_abs == T(0) || (form == NORMALIZE_BY_PRODUCT && (y.array() == T(0)).any())) {
    return ScaledNormalizer<T>{0, T(0), 0, 0};
  }
  const int shift = ExponentToUnit(max_abs);
  double s = 1.0;
  long exponent = shift;
  if (form == NORMALIZE_BY_PRODUCT) {
    // The entries' mantissas, multiplied into a running mantissa brought back to [0.5, 1) at every step,
    // and their exponents summed apart.
    T m = T(1);
    exponent = 0;
    for (Eigen::Index k = 0; k < y.size(); ++k) {
      int e = 0;
      m *= std::frexp(y(k), &e);
      exponent += e;
      m = std::frexp(m, &e);
      exponent += e;
    }
    s = m;
  } else {
    MultiplyByPowerOfTwo(y, -shift);
    switch (form) {
      case NORMALIZE_BY_MEAN:
        s = y.sum() / static_cast<T>(y.size());
        break;
      case NORMALIZE_BY_PNORM:
        s = PNormNearOne(y, p);
        break;
      case NORMALIZE_BY_VARIANCE:
        s = VarianceOf(y);
        exponent = 2L * shift;
        break;
      case NORMALIZE_BY_STANDARD_DEVIATION:
        s = std::sqrt(VarianceOf(y));
        break;
      default:  // the sum, and the trace as the sum of the diagonal
        s = y.sum();
        break;
    }
  }
  // Only a p-norm of p < 1 can come out beyond double; it then stays infinite.
  if (s == 0 || !std::isfinite(s)) return ScaledNormalizer<T>{0, static_cast<T>(s), 0, shift};
  int e = 0;
  const T value = static_cast<T>(std::frexp(s, &e));
  return ScaledNormalizer<T>{0, value, exponent + e, shift};
}

// Takes the scaled road for every normaliser k that out_of_range(k) picks; vector(k) is its vector.
// A normaliser that turns out to be 0 keeps the usual road's zero (and its sign) where it gave one; a
// vector of zeros (whose 2-norm is out of range by its looks) is told apart without a copy.
template <typename T, typename OutOfRange, typename VectorAt>
void RescueOutOfRange(Normalizers<T>& n, MatrixScalarNormalizationForm form, double p,
                      const OutOfRange& out_of_range, const VectorAt& vector) {
  for (Eigen::Index k = 0; k < n.values.size(); ++k) {
    if (!out_of_range(k)) continue;
    const auto v = vector(k);
    if (n.values(k) == T(0) && MaxAbs(v) == T(0)) continue;
    const std::optional<ScaledNormalizer<T>> scaled = ScaledNormalizerOf<T>(Vector<T>(v), form, p);
    if (!scaled) continue;
    if (scaled->value == T(0)) {
      if (n.values(k) != T(0)) n.values(k) = T(0);
      continue;
    }
    n.values(k) = T(0);
    n.scaled.push_back(*scaled);
    n.scaled.back().index = k;
  }
}

// "row sum normalizers" and the like, for the out-of-range errors; scope is "row", "column" or "global".
std::string NormalizersName(const char* scope, MatrixScalarNormalizationForm form) {
  return std::string(scope) + " " + MatrixScalarNormalizationFormName(form) + " normalizers";
}

// The same name at the start of a message.
std::string Capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// The normalisers as values of T: the scaled ones rounded into T, or refused (on behalf of `function`)
// where they lie beyond it. A subnormal value is the true one rounded, and is kept. A normaliser to be
// subtracted that lies below T's range is kept rounded too, to a subnormal value or to 0: x - v then
// fits in T for every x, and rounds as x less the true value does (the product of many small entries,
// far below T, leaves them as they are); only one past the largest T leaves no result in T.
template <typename T>
Vector<T> ToValues(const Normalizers<T>& n, const char* function, const std::string& what,
                   const RowMajorMatrix<T>& M, bool subtract) {
  Vector<T> values = n.values;
  for (const ScaledNormalizer<T>& s : n.scaled) {
    const T v = std::ldexp(s.value, ClampedExponent(s.exponent));
    if (!std::isfinite(v) || (v == T(0) && !subtract)) {
      ThrowOutOfRangeAtScale<T>(__FILE_NAME__, function, __LINE__, v != T(0), what.c_str(), M.rows(),
                                M.cols());
    }
    values(s.index) = v;
  }
  return values;
}

// The largest quotient of x by a scaled normaliser, computed as DivideByScaled does (the rounding is
// monotonic, so every other quotient is at most this one): whether the quotients all fit in T.
template <typename Derived>
bool QuotientsFit(const Eigen::DenseBase<Derived>& x, const ScaledNormalizer<typename Derived::Scalar>& n) {
  using T = typename Derived::Scalar;
  const T largest = std::ldexp(MaxAbs(x), -n.shift) * std::fabs(T(1) / n.value);
  return std::ldexp(largest, ClampedExponent(n.shift - n.exponent)) <= std::numeric_limits<T>::max();
}

// x / (value * 2^exponent): x brought near 1 by its own power of two (exact but for entries far below
// its largest), times the reciprocal of the value, then scaled back, which rounds only a quotient that
// lands below the normal range.
template <typename Block, typename T>
void DivideByScaled(Block&& x, const ScaledNormalizer<T>& n) {
  MultiplyByPowerOfTwo(x, -n.shift);
  x *= T(1) / n.value;
  MultiplyByPowerOfTwo(x, ClampedExponent(n.shift - n.exponent));
}

// Readies normalisers for their application to M, before any entry changes: a subtraction needs their
// values in T (refused on behalf of `compute` where one lies past the largest T; one below T's range
// rounds), a division by a scaled one quotients that fit in T (refused on behalf of `apply` otherwise).
// vector(k) is normaliser k's vector.
template <typename T, typename VectorAt>
void ReadyToApply(Normalizers<T>& n, bool subtract, MatrixScalarNormalizationForm form,
                  const RowMajorMatrix<T>& M, const char* scope, const char* compute, const char* apply,
                  const VectorAt& vector) {
  if (subtract) {
    n.values = ToValues(n, compute, Capitalized(NormalizersName(scope, form)), M, true);
    n.scaled.clear();
  }
  const std::string what = "Quotients by " + NormalizersName(scope, form);
  for (const ScaledNormalizer<T>& s : n.scaled) {
    if (QuotientsFit(vector(s.index), s)) continue;
    ThrowOutOfRangeAtScale<T>(__FILE_NAME__, apply, __LINE__, true, what.c_str(), M.rows(), M.cols());
  }
  if (subtract || form != NORMALIZE_BY_PRODUCT) return;
  // Only a product can exceed every entry of its vector so far that each quotient lies below T's normal
  // range (any other normaliser is at most the vector's length times its largest magnitude, or at
  // least its smallest entry): the vector would become zeros, or keep a few bits.
  const auto underflows = [](T largest_quotient, T max_abs) {
    return max_abs != T(0) && std::fabs(largest_quotient) < std::numeric_limits<T>::min();
  };
  for (const ScaledNormalizer<T>& s : n.scaled) {
    const T max_abs = MaxAbs(vector(s.index));
    const T largest = std::ldexp(std::ldexp(max_abs, -s.shift) * std::fabs(T(1) / s.value),
                                 ClampedExponent(s.shift - s.exponent));
    if (underflows(largest, max_abs))
      ThrowOutOfRangeAtScale<T>(__FILE_NAME__, apply, __LINE__, false, what.c_str(), M.rows(), M.cols());
  }
  for (Eigen::Index k = 0; k < n.values.size(); ++k) {
    const T v = n.values(k);
    if (v == T(0) || v == T(1) || !std::isfinite(v)) continue;
    const T max_abs = MaxAbs(vector(k));
    const T largest = ReciprocalOverflows(v) ? max_abs / std::fabs(v) : max_abs * std::fabs(T(1) / v);
    if (underflows(largest, max_abs))
      ThrowOutOfRangeAtScale<T>(__FILE_NAME__, apply, __LINE__, false, what.c_str(), M.rows(), M.cols());
  }
}

// ---- p-norms: the bodies of ComputeRowPNorms, ComputeColPNorms and ComputeGlobalPNorm ----

template <typename T>
Normalizers<T> RowPNorms(const RowMajorMatrix<T>& M, double p) {
  const Eigen::Index rows = M.rows();
  Vector<T> norms(rows);
  std::vector<double> powers;  // the sums of powers of the general p
  if (M.cols() == 0 && (p == 0 || p == 1 || p == 2 || std::isinf(p))) {
    // Rows without entries: 0 for these p (Eigen's reductions refuse an empty row).
    norms.setZero();
  } else if (p == 0) {
    ForEachRowRange(rows, M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
      norms.segment(b, e - b) = (M.middleRows(b, e - b).array() != T(0)).rowwise().count().template cast<T>();
    });
  } else if (p == 1) {
    norms = checked_sums::CheckedRowSums<checked_sums::Summands::kMagnitudes>(M);
  } else if (p == 2) {
    // One square root at a time, as Eigen takes them of its row-wise squared norms.
    norms = checked_sums::CheckedRowSums<checked_sums::Summands::kSquares>(M);
    for (Eigen::Index i = 0; i < rows; ++i) norms(i) = std::sqrt(norms(i));
  } else if (p > 0 && std::isinf(p)) {
    ForEachRowRange(rows, M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
      norms.segment(b, e - b) = M.middleRows(b, e - b).cwiseAbs().rowwise().maxCoeff();
    });
  } else if (std::isinf(p)) {
    ForEachRowRange(rows, M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
      norms.segment(b, e - b) = M.middleRows(b, e - b).rowwise().minCoeff();
    });
  } else {
    const double r = 1.0 / p;
    powers.resize(static_cast<size_t>(rows));
    ForEachRowRange(rows, M.cols(), 40.0, [&](Eigen::Index b, Eigen::Index e) {
      for (Eigen::Index i = b; i < e; ++i) {
        double s = 0.0;
        for (Eigen::Index j = 0; j < M.cols(); ++j) s += std::pow(std::fabs(static_cast<double>(M(i, j))), p);
        powers[i] = s;
        norms(i) = static_cast<T>(std::pow(s, r));
      }
    });
  }
  Normalizers<T> n{std::move(norms), {}};
  if (PNormScalesWithData(p) && M.cols() > 0) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p,
        [&](Eigen::Index i) { return PNormOutOfRange(p, n.values(i), powers.empty() ? 0.0 : powers[i]); },
        [&M](Eigen::Index i) { return M.row(i).transpose(); });
  }
  return n;
}

template <typename T>
Normalizers<T> ColPNorms(const RowMajorMatrix<T>& M, double p) {
  CheckPValue("ComputeColPNorms", p);
  const Eigen::Index cols = M.cols();
  if (M.rows() == 0) return {Vector<T>::Zero(cols), {}};
  Normalizers<T> n;
  Vector<T> acc;  // the sums of powers of the general p
  if (p == 0) {
    n.values.resize(cols);
    ForEachColumnTile(M.rows(), cols, 4.0, [&](Eigen::Index b, Eigen::Index e) {
      n.values.segment(b, e - b) =
          (M.middleCols(b, e - b).array() != T(0)).colwise().count().template cast<T>().transpose();
    });
  } else if (p == 1) {
    n.values = checked_sums::CheckedColSums<checked_sums::Summands::kMagnitudes>(M);
  } else if (p == 2) {
    // Eigen's packet square roots where its column-wise form takes them.
    n.values = checked_sums::CheckedColSums<checked_sums::Summands::kSquares>(M).cwiseSqrt();
  } else if (std::isinf(p)) {
    n.values.resize(cols);
    ForEachColumnTile(M.rows(), cols, 4.0, [&](Eigen::Index b, Eigen::Index e) {
      n.values.segment(b, e - b) = M.middleCols(b, e - b).cwiseAbs().colwise().maxCoeff().transpose();
    });
  } else {
    // Each column's sum is kept in T between the additions, each addition done in double; beside it
    // the sum kept in double, which replaces it where a float one drifted.
    acc = Vector<T>::Zero(cols);
    std::vector<double> in_double(static_cast<size_t>(cols), 0.0);
    ForEachColumnTile(M.rows(), cols, 40.0, [&](Eigen::Index b, Eigen::Index e) {
      for (Eigen::Index i = 0; i < M.rows(); ++i) {
        for (Eigen::Index j = b; j < e; ++j) {
          const double power = std::pow(std::fabs(static_cast<double>(M(i, j))), p);
          acc(j) = static_cast<T>(static_cast<double>(acc(j)) + power);
          in_double[static_cast<size_t>(j)] += power;
        }
      }
    });
    if constexpr (std::is_same_v<T, float>) {
      for (Eigen::Index j = 0; j < cols; ++j) acc(j) = checked_sums::Checked(acc(j), in_double[j]);
    }
    const double r = 1.0 / p;
    n.values.resize(cols);
    for (Eigen::Index j = 0; j < cols; ++j)
      n.values(j) = static_cast<T>(std::pow(static_cast<double>(acc(j)), r));
  }
  if (PNormScalesWithData(p)) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p,
        [&](Eigen::Index j) { return PNormOutOfRange(p, n.values(j), acc.size() == 0 ? T(0) : acc(j)); },
        [&M](Eigen::Index j) { return M.col(j); });
  }
  return n;
}

template <typename T>
Normalizers<T> GlobalPNorm(const RowMajorMatrix<T>& M, double p) {
  CheckPValue("ComputeGlobalPNorm", p);
  Normalizers<T> n{Vector<T>(1), {}};
  double powers = 0.0;  // the sum of powers of the general p
  if (p == 0) {
    n.values(0) = static_cast<T>((M.array() != T(0)).count());
  } else if (p == 1) {
    n.values(0) = checked_sums::CheckedSum<checked_sums::Summands::kMagnitudes>(M.data(), M.size());
  } else if (p == 2) {
    n.values(0) = std::sqrt(checked_sums::CheckedSum<checked_sums::Summands::kSquares>(M.data(), M.size()));
  } else if (std::isinf(p)) {
    n.values(0) = M.size() == 0 ? T(0) : M.cwiseAbs().maxCoeff();
  } else {
    const T* data = M.data();
    for (Eigen::Index k = 0; k < M.size(); ++k)
      powers += std::pow(std::fabs(static_cast<double>(data[k])), p);
    n.values(0) = static_cast<T>(std::pow(powers, 1.0 / p));
  }
  if (PNormScalesWithData(p) && M.size() > 0) {
    RescueOutOfRange(
        n, NORMALIZE_BY_PNORM, p, [&](Eigen::Index) { return PNormOutOfRange(p, n.values(0), powers); },
        [&M](Eigen::Index) { return Eigen::Map<const Vector<T>>(M.data(), M.size()); });
  }
  return n;
}

// ---- Normalisers: the bodies of ComputeGlobalNormalizer, ComputeRowNormalizers and ComputeColNormalizers,
// whose names their errors carry ----

// `moments`, where given, receives the sums in double of the entries and of their squares when the form
// is the mean, from the same sweep that sums them.
template <typename T>
Normalizers<T> GlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                                double pvalue, std::array<double, 2>* moments = nullptr) {
  constexpr const char* kFunction = "ComputeGlobalNormalizer";
  Normalizers<T> n{Vector<T>(1), {}};
  if (form == NO_NORMALIZATION) {
    n.values(0) = subtract ? T(0) : T(1);
    return n;
  }
  const bool empty = M.size() == 0;
  const auto entries = [&M](Eigen::Index) { return Eigen::Map<const Vector<T>>(M.data(), M.size()); };
  switch (form) {
    // The minimum, maximum and mean of no entries are taken as 0 without reading: dividing by them is
    // then refused below, and subtracting them changes nothing.
    case NORMALIZE_BY_MINIMUM:
      n.values(0) = empty ? T(0) : M.minCoeff();
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values(0) = empty ? T(0) : M.maxCoeff();
      break;
    case NORMALIZE_BY_SUM:
      n.values(0) = checked_sums::CheckedSum<checked_sums::Summands::kValues>(M.data(), M.size());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return !std::isfinite(n.values(0)); }, entries);
      break;
    case NORMALIZE_BY_MEAN: {
      if (empty) {
        n.values(0) = T(0);
        break;
      }
      // A centring takes the usual sum, whose error its own decision bounds.
      const T sum = moments ? UsualSumAndMoments(M.data(), M.size(), (*moments)[0], (*moments)[1])
                            : checked_sums::CheckedSum<checked_sums::Summands::kValues>(M.data(), M.size());
      n.values(0) = sum / static_cast<T>(M.size());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return MeanOutOfRange(sum, n.values(0)); }, entries);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values(0) = T(1);
      if (empty) return n;
      n.values(0) = M.prod();
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return ProductOutOfRange(n.values(0)); }, entries);
      break;
    case NORMALIZE_BY_TRACE:
      n.values(0) = checked_sums::CheckedTrace(M);
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index) { return !std::isfinite(n.values(0)); },
          [&M](Eigen::Index) { return M.diagonal(); });
      break;
    case NORMALIZE_BY_PNORM:
      n = GlobalPNorm(M, pvalue);
      break;
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  if (!subtract && n.scaled.empty() && n.values(0) == T(0)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__,
                          "Unable to normalize matrix by %s coefficient = %g which is too small.",
                          MatrixScalarNormalizationFormName(form), static_cast<double>(n.values(0))));
  }
  return n;
}

template <typename T>
Normalizers<T> RowNormalizers(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                              double pvalue) {
  constexpr const char* kFunction = "ComputeRowNormalizers";
  const Eigen::Index rows = M.rows();
  const bool no_columns = M.cols() == 0;
  const auto row = [&M](Eigen::Index i) { return M.row(i).transpose(); };
  Normalizers<T> n;
  switch (form) {
    case NO_NORMALIZATION:
      n.values = Vector<T>::Constant(rows, subtract ? T(0) : T(1));
      break;
    // The minimum and maximum of a row without entries are taken as 0 without reading.
    case NORMALIZE_BY_MINIMUM:
      n.values =
          no_columns ? Vector<T>::Zero(rows) : RowwiseInTiles(M, [](const auto& r) { return r.minCoeff(); });
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values =
          no_columns ? Vector<T>::Zero(rows) : RowwiseInTiles(M, [](const auto& r) { return r.maxCoeff(); });
      break;
    case NORMALIZE_BY_SUM:
      n.values = checked_sums::CheckedRowSums<checked_sums::Summands::kValues>(M);
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return !std::isfinite(n.values(i)); }, row);
      break;
    case NORMALIZE_BY_MEAN: {
      // Without columns: 0 / 0, NaN, for every row.
      const Vector<T> sums = checked_sums::CheckedRowSums<checked_sums::Summands::kValues>(M);
      n.values = sums / static_cast<T>(M.cols());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return MeanOutOfRange(sums(i), n.values(i)); }, row);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values =
          no_columns ? Vector<T>::Ones(rows) : RowwiseInTiles(M, [](const auto& r) { return r.prod(); });
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index i) { return ProductOutOfRange(n.values(i)); }, row);
      break;
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unable to compute trace on row-vectors."));
    case NORMALIZE_BY_PNORM:
      n = RowPNorms(M, pvalue);
      break;
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  return n;
}

// `centres`, where given, receives the columns' centres when the form is the mean, from the same sweep
// that sums them.
template <typename T>
Normalizers<T> ColNormalizers(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                              double pvalue, Centres<T>* centres = nullptr) {
  constexpr const char* kFunction = "ComputeColNormalizers";
  const auto col = [&M](Eigen::Index j) { return M.col(j); };
  Normalizers<T> n;
  switch (form) {
    case NO_NORMALIZATION:
      n.values = Vector<T>::Constant(M.cols(), subtract ? T(0) : T(1));
      break;
    case NORMALIZE_BY_MINIMUM:
      n.values = ComputeColMinima(M).transpose();
      break;
    case NORMALIZE_BY_MAXIMUM:
      n.values = ComputeColMaxima(M).transpose();
      break;
    case NORMALIZE_BY_SUM:
      n.values = checked_sums::CheckedColSums<checked_sums::Summands::kValues>(M);
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return !std::isfinite(n.values(j)); }, col);
      break;
    case NORMALIZE_BY_MEAN: {
      // The means of ComputeColMeans, with their sums at hand.
      Vector<T> sums;
      if (centres) {
        Eigen::Matrix<T, 1, Eigen::Dynamic> column_sums;
        *centres = ComputeColCentres(M, &column_sums);
        sums = column_sums.transpose();
      } else {
        sums = checked_sums::CheckedColSums<checked_sums::Summands::kValues>(M);
      }
      n.values = sums;
      if (M.rows() >= 1) n.values.array() /= static_cast<T>(M.rows());
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return MeanOutOfRange(sums(j), n.values(j)); }, col);
      break;
    }
    case NORMALIZE_BY_PRODUCT:
      n.values = Vector<T>::Ones(M.cols());
      ForEachColumnTile(M.rows(), M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
        auto products = n.values.segment(b, e - b).array();
        for (Eigen::Index i = 0; i < M.rows(); ++i)
          products *= M.row(i).segment(b, e - b).transpose().array();
      });
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return ProductOutOfRange(n.values(j)); }, col);
      break;
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unable to compute trace on col-vectors."));
    case NORMALIZE_BY_PNORM:
      n = ColPNorms(M, pvalue);
      break;
    case NORMALIZE_BY_VARIANCE:
    case NORMALIZE_BY_STANDARD_DEVIATION: {
      const ColMeansAndVariances<T> statistics = ComputeColMeansAndVariancesCheckingRange(M);
      n.values = statistics.variances.transpose();
      if (form == NORMALIZE_BY_STANDARD_DEVIATION) n.values = n.values.cwiseSqrt();
      const std::vector<Eigen::Index>& out = statistics.out_of_range;
      RescueOutOfRange(
          n, form, pvalue, [&](Eigen::Index j) { return std::binary_search(out.begin(), out.end(), j); },
          col);
      break;
    }
    default:
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, kFunction, __LINE__, "Unknown normalization form."));
  }
  return n;
}

}  // namespace

// ---- Scalar normalisers ----

template <typename T>
T ComputeGlobalPNorm(const RowMajorMatrix<T>& M, double p) {
  return ToValues(GlobalPNorm(M, p), __func__, "Global p-norms", M, false)(0);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms(const RowMajorMatrix<T>& M, double p) {
  return ToValues(ColPNorms(M, p), __func__, "Column p-norms", M, false);
}

template <typename T>
double ComputeGlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                               double pvalue) {
  const Normalizers<T> n = GlobalNormalizer(M, form, subtract, pvalue);
  // A normaliser past the largest T comes back infinite, as its usual computation gave it: the caller
  // that divides by it (the exponential kernel) then takes its matrix at a smaller scale. One that
  // underflows T is refused for a division, since dividing by it would be refused as too small, and
  // rounded for a subtraction.
  for (const ScaledNormalizer<T>& s : n.scaled) {
    const T v = std::ldexp(s.value, ClampedExponent(s.exponent));
    if (std::isinf(v)) return static_cast<double>(v);
  }
  return static_cast<double>(
      ToValues(n, __func__, Capitalized(NormalizersName("global", form)), M, subtract)(0));
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  return ToValues(RowNormalizers(M, form, subtract, pvalue), __func__,
                  Capitalized(NormalizersName("row", form)), M, subtract);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  return ToValues(ColNormalizers(M, form, subtract, pvalue), __func__,
                  Capitalized(NormalizersName("column", form)), M, subtract);
}

// ---- Normalisation in place ----
//
// A subtraction needs the normaliser's value, which must lie in T. A division does not: a row, column
// or matrix whose normaliser took the scaled road is divided by it as it stands, after a check that no
// quotient overflows, made before any entry changes.

template <typename T>
void NormalizeMatrixByGlobalNormalizerInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                              bool subtract, double pvalue) {
  const bool centring = subtract && form == NORMALIZE_BY_MEAN;
  std::array<double, 2> moments{};
  Normalizers<T> normalizers = GlobalNormalizer(M, form, subtract, pvalue, centring ? &moments : nullptr);
  ReadyToApply(normalizers, subtract, form, M, "global", __func__, __func__,
               [&M](Eigen::Index) -> const RowMajorMatrix<T>& { return M; });
  if (!normalizers.scaled.empty()) {
    DivideByScaled(M, normalizers.scaled[0]);
    return;
  }
  const double n = static_cast<double>(normalizers.values(0));
  if (centring && M.size() > 0) {
    // A zero mean subtracts nothing on the usual road, which keeps the sign of every zero entry.
    const Centres<T> centre = ComputeWholeCentre(M, static_cast<T>(n), &moments);
    if (centre.AnyAccurate()) {
      CentreWholeInPlace(M, centre);
      return;
    }
  }
  // Each entry changes by itself, in element tiles on the library's threads.
  using Entries = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>>;
  const auto size = static_cast<std::size_t>(M.size());
  if (subtract) {
    const T value = static_cast<T>(n);
    RunPassInElementTiles(M.data(), size, [value](T* first, std::ptrdiff_t count) {
      SubtractFromEntriesInPlace(first, count, value);
    });
  } else {
    if (n == 1) return;
    // n holds the normaliser of T exactly, so the quotient is the correctly rounded one of T.
    const T divisor = static_cast<T>(n);
    if (ReciprocalOverflows(divisor)) {
      RunPassInElementTiles(M.data(), size,
                            [divisor](T* first, std::ptrdiff_t count) { Entries(first, count) /= divisor; });
    } else {
      const T factor = static_cast<T>(1.0 / n);
      RunPassInElementTiles(M.data(), size, [factor](T* first, std::ptrdiff_t count) {
        if constexpr (std::is_same_v<T, float>) {
          if (elementwise_vector_kernels::ScaleFloatsWide(first, count, factor)) return;
        }
        Entries(first, count) *= factor;
      });
    }
  }
}

template <typename T>
void NormalizeRowsByRowNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const auto row = [&M](Eigen::Index i) { return M.row(i); };
  if (subtract && form == NORMALIZE_BY_MEAN) {
    // Each row's mean as RowNormalizers and ReadyToApply give it, from the sum of the sweep that
    // centres the row: the usual one, or where that is out of T's range the one taken at unit scale.
    // A zero mean subtracts +0, which keeps the sign of every zero entry as the usual road does.
    const T count = static_cast<T>(M.cols());
    CentreRowsByTheirCentresInPlace<T>(M, [&](Eigen::Index i, T sum) {
      const T mean = sum / count;
      if (!MeanOutOfRange(sum, mean)) return mean + T(0);
      Normalizers<T> n{Vector<T>::Constant(1, mean), {}};
      const auto this_row = [&](Eigen::Index) { return row(i); };
      RescueOutOfRange(
          n, form, pvalue, [](Eigen::Index) { return true; },
          [&](Eigen::Index) { return row(i).transpose(); });
      ReadyToApply(n, true, form, M, "row", "ComputeRowNormalizers", __func__, this_row);
      return n.values(0) + T(0);
    });
    return;
  }
  Normalizers<T> normalizers = RowNormalizers(M, form, subtract, pvalue);
  ReadyToApply(normalizers, subtract, form, M, "row", "ComputeRowNormalizers", __func__, row);
  const Vector<T>& v = normalizers.values;
  ForEachRowRange(M.rows(), M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
    for (Eigen::Index i = b; i < e; ++i) {
      if (v(i) == T(0)) continue;
      if (subtract) {
        M.row(i).array() -= v(i);
      } else if (ReciprocalOverflows(v(i))) {
        M.row(i) /= v(i);
      } else if (v(i) != T(1)) {
        M.row(i) *= T(1) / v(i);
      }
    }
  });
  for (const ScaledNormalizer<T>& s : normalizers.scaled) DivideByScaled(M.row(s.index), s);
}

template <typename T>
void NormalizeColsByColNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const bool centring = subtract && form == NORMALIZE_BY_MEAN;
  Centres<T> centres;
  Normalizers<T> normalizers = ColNormalizers(M, form, subtract, pvalue, centring ? &centres : nullptr);
  ReadyToApply(normalizers, subtract, form, M, "column", "ComputeColNormalizers", __func__,
               [&M](Eigen::Index j) { return M.col(j); });
  const Vector<T>& v = normalizers.values;
  if (centring && centres.AnyAccurate()) {
    // The normalisers as the usual road subtracts them (a mean taken at unit scale included, and +0 for
    // a zero one, which keeps the sign of every zero entry), the right means where those are off.
    centres.usual = (v.array() + T(0)).transpose();
    CentreColsInPlace(M, centres);
    return;
  }
  // Skipped columns get the neutral +0 to subtract or 1 to multiply by, which leave every value's bits
  // as they are (a -0 normaliser would turn -0 entries into +0), so the rows can be walked whole.
  Eigen::Array<T, 1, Eigen::Dynamic> adjust(M.cols());
  // Columns whose reciprocal overflows are left to a division afterwards.
  std::vector<Eigen::Index> divided;
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    bool skip = v(j) == T(0) || (!subtract && v(j) == T(1));
    if (!subtract && !skip && ReciprocalOverflows(v(j))) {
      divided.push_back(j);
      skip = true;
    }
    adjust(j) = skip ? (subtract ? T(0) : T(1)) : (subtract ? v(j) : T(1) / v(j));
  }
  ForEachRowRange(M.rows(), M.cols(), 4.0, [&](Eigen::Index b, Eigen::Index e) {
    if constexpr (std::is_same_v<T, float>) {
      if (subtract && elementwise_vector_kernels::SubtractRowFromRowsWide(M.data() + b * M.cols(), e - b,
                                                                          M.cols(), adjust.data()))
        return;
    }
    for (Eigen::Index i = b; i < e; ++i) {
      if (subtract) {
        M.row(i).array() -= adjust;
      } else {
        M.row(i).array() *= adjust;
      }
    }
  });
  for (const Eigen::Index j : divided) M.col(j) /= v(j);
  for (const ScaledNormalizer<T>& s : normalizers.scaled) DivideByScaled(M.col(s.index), s);
}

#define TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(T)                                                          \
  template T ComputeGlobalPNorm<T>(const RowMajorMatrix<T>&, double);                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms<T>(const RowMajorMatrix<T>&, double);       \
  template double ComputeGlobalNormalizer<T>(const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, \
                                             double);                                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template void NormalizeMatrixByGlobalNormalizerInPlace<T>(RowMajorMatrix<T>&,                             \
                                                            MatrixScalarNormalizationForm, bool, double);   \
  template void NormalizeRowsByRowNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);                                      \
  template void NormalizeColsByColNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);

TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(float)
TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(double)

#undef TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS

}  // namespace tarnella::matrixinplacetransformations
