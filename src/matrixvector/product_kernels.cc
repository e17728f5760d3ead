// Why the wider kernels keep the library's bits. The binary is built for baseline x86-64, where the
// matrix library's product kernel (GEBP) has no fused multiply-add: its register block is two 16-byte
// packets of the result's columns (8 floats, 4 doubles: gebp_traits<T, T>::mr) by four of its rows,
// and each step adds (packet of the right operand's row) * (broadcast entry of the left operand's
// column) into the block's accumulators, which start at +0. A row-major result is computed as the
// column-major product of the transposes, so the library's "rows" are our columns. Over every column
// inside those two-packet panels, and every row (those past the last group of four run the same
// one-column loop with the same single accumulator), entry (i, j) is therefore, for each depth block
// [k0, k0 + kc) in order,
//     acc = +0;  acc = acc + B(k, j) * A(i, k) for k = k0, k0 + 1, ...;  R(i, j) = acc * 1 + R(i, j),
// with R(i, j) = +0 before the first block (`noalias() =` clears the result, then adds the product).
// The depth blocking kc depends on the depth and the first-level cache size alone (the library's own
// computeProductBlockingSizes gives it: its other outputs, the row and column blocks, are multiples of
// the register blocks and only cut the same panels apart). The columns after the last whole panel go
// through the one-packet loop, which sums even and odd k in two chains joined at the end, and scalar
// loops: they stay with the library, which the caller asks for exactly those columns, so that they
// land in the same loops as in the whole product (no fewer than 2 columns: one would be a
// matrix-vector product; rows + columns + depth at least 20: fewer would be summed coefficient by
// coefficient). A wider register holds more columns of the same sums; mul and add stay separate
// instructions (the project compiles with -ffp-contract=off and these functions enable no FMA), so each
// entry sees the same roundings in the same order.
#include "matrixvector/product_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "matrixvector/vector_lanes_internal.h"
#include "utils/vector_dispatch.h"

namespace tarnella::product_kernels {
namespace {

using Eigen::Index;

// The columns of the right operand packed at a time: four register panels of the widest kernel, a
// depth block of them (kc <= 680 floats) in the second-level cache, and of a short depth in the first.
constexpr Index kPackedColumns = 128;

// What the wide kernels form: columns [0, cols) of lhs * rhs into result, by depth blocks of depth_block.
template <typename T>
struct LeadingColumnsJob {
  StridedView<T> lhs;
  StridedView<T> rhs;
  Index cols;
  Index depth_block;
  T* result;
  Index result_stride;
  T* packed;  // depth_block x kPackedColumns entries, 64-byte aligned
  // With `scaled`, each depth block's sums times alpha are added to what the result holds, as the
  // library's kernel does with its alpha (the result's values are never cleared); otherwise the job
  // writes the product over the result.
  bool scaled = false;
  T alpha = T(1);
};

#ifdef TARNELLA_HAVE_WIDE_LANES

// One entry broadcast to every lane, by the broadcast instruction (a generic splat would be 0 + x).
// Plain inline, giving their vectors by reference: see vector_lanes_internal.h.
__attribute__((target("avx2"))) inline void Broadcast(const float* p, vector_lanes::FloatLanes<8>::F& out) {
  out = (vector_lanes::FloatLanes<8>::F)_mm256_broadcast_ss(p);
}
__attribute__((target("avx2"))) inline void Broadcast(const double* p, vector_lanes::DoubleLanes<4>::D& out) {
  out = (vector_lanes::DoubleLanes<4>::D)_mm256_broadcast_sd(p);
}
#ifndef TARNELLA_NO_AVX512
__attribute__((target("avx512f"))) inline void Broadcast(const float* p,
                                                         vector_lanes::FloatLanes<16>::F& out) {
  out = (vector_lanes::FloatLanes<16>::F)_mm512_set1_ps(*p);
}
__attribute__((target("avx512f"))) inline void Broadcast(const double* p,
                                                         vector_lanes::DoubleLanes<8>::D& out) {
  out = (vector_lanes::DoubleLanes<8>::D)_mm512_set1_pd(*p);
}
#endif

// An MR x (NV vectors) tile of the result over one depth block: the packed right operand holds kb rows
// of NV vectors, a[i] points at the left operand's row i at the block's first k, its entries a_step
// apart. Each entry is one sequential chain from +0, then added to what `out` holds (to +0 in the first
// depth block); with kScaled, the chain times alpha is added (the library's `r = c * alpha + r`).
template <typename V, typename T, int MR, int NV, bool kScaled>
TARNELLA_LANES_INLINE void MultiplyTile(const T* const* a, Index a_step, const T* packed, Index kb, T* out,
                                        Index out_stride, bool first, const T* alpha) {
  constexpr int L = sizeof(V) / sizeof(T);
  V acc[MR][NV];
#pragma GCC unroll 32
  for (int i = 0; i < MR; ++i) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) acc[i][v] = V{};
  }
  const T* row[MR];
#pragma GCC unroll 32
  for (int i = 0; i < MR; ++i) row[i] = a[i];
  for (Index k = 0; k < kb; ++k) {
    V b[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) b[v] = vector_lanes::Load<V>(packed + (k * NV + v) * L);
#pragma GCC unroll 32
    for (int i = 0; i < MR; ++i) {
      V x;
      Broadcast(row[i] + k * a_step, x);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) acc[i][v] = acc[i][v] + b[v] * x;
    }
  }
  V scale;
  if constexpr (kScaled) Broadcast(alpha, scale);
#pragma GCC unroll 32
  for (int i = 0; i < MR; ++i) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      T* p = out + i * out_stride + v * L;
      const V prior = first ? V{} : vector_lanes::Load<V>(p);
      if constexpr (kScaled) {
        vector_lanes::Store(p, acc[i][v] * scale + prior);
      } else {
        vector_lanes::Store(p, acc[i][v] + prior);
      }
    }
  }
}

// Packs columns [c0, c0 + cw) of rows [k0, k0 + kb) of the right operand as panels of `width` columns,
// each kb rows of `width` entries, padding the last panel with zeros. Panels hold whole squares of the
// transposition (cw and width are multiples of the library's panel, 8 floats or 4 doubles).
template <typename T>
TARNELLA_LANES_INLINE void PackRhs(const StridedView<T>& rhs, Index k0, Index kb, Index c0, Index cw,
                                   Index width, T* packed) {
  const Index panels = (cw + width - 1) / width;
  for (Index p = 0; p < panels; ++p) {
    T* panel = packed + p * kb * width;
    const Index j0 = c0 + p * width;
    const Index valid = std::min(width, c0 + cw - j0);
    if (rhs.col_stride == 1) {
      for (Index k = 0; k < kb; ++k) {
        const T* src = rhs.data + (k0 + k) * rhs.row_stride + j0;
        T* dst = panel + k * width;
        for (Index j = 0; j < valid; ++j) dst[j] = src[j];
        for (Index j = valid; j < width; ++j) dst[j] = T(0);
      }
    } else if (rhs.row_stride == 1) {
      constexpr Index S = 32 / sizeof(T);
      for (Index j = 0; j < valid; j += S) {
        const T* src = rhs.data + k0 + (j0 + j) * rhs.col_stride;
        Index k = 0;
        for (; k + S <= kb; k += S) {
          vector_lanes::TransposeSquare(src + k, rhs.col_stride, panel + k * width + j, width);
        }
        for (; k < kb; ++k) {
          for (Index r = 0; r < S; ++r) panel[k * width + j + r] = src[r * rhs.col_stride + k];
        }
      }
      for (Index k = 0; k < kb; ++k) {
        for (Index j = valid; j < width; ++j) panel[k * width + j] = T(0);
      }
    } else {
      for (Index j = 0; j < valid; ++j) {
        const T* src = rhs.data + k0 * rhs.row_stride + (j0 + j) * rhs.col_stride;
        for (Index k = 0; k < kb; ++k) panel[k * width + j] = src[k * rhs.row_stride];
      }
      for (Index k = 0; k < kb; ++k) {
        for (Index j = valid; j < width; ++j) panel[k * width + j] = T(0);
      }
    }
  }
}

// The job by tiles of MR rows and NV vectors: depth blocks outermost (as the library adds them into
// the result one after the other), then groups of packed columns, row groups and column panels. A tile
// that sticks out of the result (the last rows, the last columns) runs in a local buffer: the rows past
// the end repeat the last row, the columns past the end are zeros, and neither is written back.
template <typename V, typename T, int MR, int NV, bool kScaled>
TARNELLA_LANES_INLINE void FormLeadingColumns(const LeadingColumnsJob<T>& job) {
  constexpr int L = sizeof(V) / sizeof(T);
  constexpr Index W = NV * L;
  static_assert(kPackedColumns % W == 0, "packed groups hold whole panels");
  const Index h = job.lhs.rows;
  const Index depth = job.lhs.cols;
  const Index stride = job.result_stride;
  alignas(64) T tile[MR * W] = {};
  for (Index k0 = 0; k0 < depth; k0 += job.depth_block) {
    const Index kb = std::min(job.depth_block, depth - k0);
    const bool first = k0 == 0 && !kScaled;
    for (Index c0 = 0; c0 < job.cols; c0 += kPackedColumns) {
      const Index cw = std::min(kPackedColumns, job.cols - c0);
      const Index panels = (cw + W - 1) / W;
      PackRhs(job.rhs, k0, kb, c0, cw, W, job.packed);
      for (Index i0 = 0; i0 < h; i0 += MR) {
        const Index rows_here = std::min<Index>(MR, h - i0);
        const T* a[MR];
        for (int i = 0; i < MR; ++i) {
          a[i] = job.lhs.data + std::min<Index>(i0 + i, h - 1) * job.lhs.row_stride + k0 * job.lhs.col_stride;
        }
        for (Index p = 0; p < panels; ++p) {
          const Index j0 = c0 + p * W;
          const Index cols_here = std::min(W, job.cols - j0);
          const T* panel = job.packed + p * kb * W;
          T* out = job.result + i0 * stride + j0;
          if (rows_here == MR && cols_here == W) {
            MultiplyTile<V, T, MR, NV, kScaled>(a, job.lhs.col_stride, panel, kb, out, stride, first,
                                                &job.alpha);
            continue;
          }
          if (!first) {
            for (Index i = 0; i < rows_here; ++i)
              std::memcpy(tile + i * W, out + i * stride, cols_here * sizeof(T));
          }
          MultiplyTile<V, T, MR, NV, kScaled>(a, job.lhs.col_stride, panel, kb, tile, W, first, &job.alpha);
          for (Index i = 0; i < rows_here; ++i)
            std::memcpy(out + i * stride, tile + i * W, cols_here * sizeof(T));
        }
      }
    }
  }
}

template <typename V, typename T, int MR, int NV>
TARNELLA_LANES_INLINE void FormLeadingColumnsOfJob(const LeadingColumnsJob<T>& job) {
  if (job.scaled) {
    FormLeadingColumns<V, T, MR, NV, true>(job);
  } else {
    FormLeadingColumns<V, T, MR, NV, false>(job);
  }
}

// Register blocks: AVX-512 has 32 registers, 16 accumulators of 8 rows x 2 vectors; AVX2 has 16, 8
// accumulators of 4 rows x 2 vectors.
__attribute__((target("avx2"))) void FormLeadingColumnsAvx2(const LeadingColumnsJob<float>& job) {
  FormLeadingColumnsOfJob<vector_lanes::FloatLanes<8>::F, float, 4, 2>(job);
}
__attribute__((target("avx2"))) void FormLeadingColumnsAvx2(const LeadingColumnsJob<double>& job) {
  FormLeadingColumnsOfJob<vector_lanes::DoubleLanes<4>::D, double, 4, 2>(job);
}
#ifndef TARNELLA_NO_AVX512
__attribute__((target("avx512f"))) void FormLeadingColumnsAvx512(const LeadingColumnsJob<float>& job) {
  FormLeadingColumnsOfJob<vector_lanes::FloatLanes<16>::F, float, 8, 2>(job);
}
__attribute__((target("avx512f"))) void FormLeadingColumnsAvx512(const LeadingColumnsJob<double>& job) {
  FormLeadingColumnsOfJob<vector_lanes::DoubleLanes<8>::D, double, 8, 2>(job);
}
#endif

#endif  // TARNELLA_HAVE_WIDE_LANES

// A packing buffer per thread, grown as needed and kept: the products' blocks come one after another
// on each thread.
template <typename T>
T* PackingBuffer(Index entries) {
  thread_local std::vector<T> buffer;
  constexpr Index kAlignEntries = 64 / sizeof(T);
  if (static_cast<Index>(buffer.size()) < entries + kAlignEntries) buffer.resize(entries + kAlignEntries);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  return buffer.data() + ((64 - address % 64) % 64) / sizeof(T);
}

// Runs the job at the CPU's level; false (nothing written) at the baseline level.
template <typename T>
bool RunLeadingColumnsJob(vector_dispatch::Level level, const LeadingColumnsJob<T>& job) {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (level) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      FormLeadingColumnsAvx512(job);
      return true;
#endif
    case vector_dispatch::Level::kAvx2:
      FormLeadingColumnsAvx2(job);
      return true;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#else
  (void)level;
  (void)job;
#endif
  return false;
}

// The width of the library's two-packet panels of result columns: 8 floats, 4 doubles.
template <typename T>
constexpr Index kLibraryPanel = Eigen::internal::gebp_traits<T, T>::mr;

// Whether the library's kernel sums each entry of its two-packet panels in one chain: its register
// block without fused multiply-add, two packets by four.
template <typename T>
constexpr bool LibraryPanelsAreSingleChains() {
  using Traits = Eigen::internal::gebp_traits<T, T>;
  return Traits::mr == 2 * Traits::LhsProgress && Traits::nr == 4;
}

}  // namespace

template <typename T>
Index LeadingColumnsOfProduct(const StridedView<T>& lhs, const StridedView<T>& rhs, T* result,
                              Index result_stride) {
  if (!LibraryPanelsAreSingleChains<T>()) return 0;
  const vector_dispatch::Level level = vector_dispatch::ActiveLevel();
  if (level == vector_dispatch::Level::kBaseline) return 0;
  const Index h = lhs.rows;
  const Index w = rhs.cols;
  const Index depth = lhs.cols;
  if (h < 2 || w < 2 || depth < 1 || h + w + depth < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) return 0;
  constexpr Index panel = kLibraryPanel<T>;
  // The columns left to the library: none, or at least 2 in a product it runs blocked.
  Index lead = w / panel * panel;
  while (lead > 0 && w - lead > 0 &&
         (w - lead < 2 || h + (w - lead) + depth < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD)) {
    lead -= panel;
  }
  if (lead == 0) return 0;
  // The depth blocking of `R.noalias() = lhs * rhs` for a row-major R: the library blocks the
  // transposed product, whose rows are R's columns.
  Index kc = depth;
  Index mc = w;
  Index nc = h;
  Eigen::internal::computeProductBlockingSizes<T, T, 1>(kc, mc, nc, Index(1));
  kc = std::max<Index>(1, std::min(kc, depth));
  const LeadingColumnsJob<T> job{
      lhs, rhs, lead, kc, result, result_stride, PackingBuffer<T>(kc * kPackedColumns)};
  return RunLeadingColumnsJob(level, job) ? lead : 0;
}

template <typename T>
Index AddScaledLeadingColumnsOfProduct(const StridedView<T>& lhs, const StridedView<T>& rhs, T alpha,
                                       Index depth_block, T* result, Index result_stride) {
  if (!LibraryPanelsAreSingleChains<T>()) return 0;
  const vector_dispatch::Level level = vector_dispatch::ActiveLevel();
  if (level == vector_dispatch::Level::kBaseline) return 0;
  if (lhs.rows < 1 || lhs.cols < 1 || depth_block < 1) return 0;
  const Index lead = rhs.cols / kLibraryPanel<T> * kLibraryPanel<T>;
  if (lead == 0) return 0;
  const Index kc = std::min(depth_block, lhs.cols);
  LeadingColumnsJob<T> job{lhs, rhs, lead, kc, result, result_stride, PackingBuffer<T>(kc * kPackedColumns)};
  job.scaled = true;
  job.alpha = alpha;
  return RunLeadingColumnsJob(level, job) ? lead : 0;
}

template Index LeadingColumnsOfProduct(const StridedView<float>&, const StridedView<float>&, float*, Index);
template Index LeadingColumnsOfProduct(const StridedView<double>&, const StridedView<double>&, double*,
                                       Index);

template Index AddScaledLeadingColumnsOfProduct(const StridedView<float>&, const StridedView<float>&, float,
                                                Index, float*, Index);
template Index AddScaledLeadingColumnsOfProduct(const StridedView<double>&, const StridedView<double>&,
                                                double, Index, double*, Index);

}  // namespace tarnella::product_kernels
