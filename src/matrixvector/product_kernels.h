// Dense products at the CPU's vector width (AVX2, AVX-512) that keep the bits of the matrix library's
// product, for the blocks that tiled_products forms. The binary's library kernel runs two 16-byte
// registers of result entries against four broadcast entries at a time, multiplying then adding; over
// the columns it covers with those two-register panels, every entry is one sequential sum per depth
// block, which a wider kernel can follow entry for entry (see the .cc). The columns left over after
// the last panel sum in interleaved chains: they stay with the library.
#ifndef TARNELLA_MATRIXVECTOR_PRODUCT_KERNELS_H
#define TARNELLA_MATRIXVECTOR_PRODUCT_KERNELS_H

#include "matrixvector/eigen_types.h"

namespace tarnella::product_kernels {

// A read-only dense matrix with any strides: entry (i, k) is data[i * row_stride + k * col_stride].
template <typename T>
struct StridedView {
  const T* data;
  Eigen::Index rows;
  Eigen::Index cols;
  Eigen::Index row_stride;
  Eigen::Index col_stride;
};

// The view of a directly addressable matrix expression (a matrix, a block of it, their transposes).
template <typename Derived>
StridedView<typename Derived::Scalar> ViewOf(const Eigen::DenseBase<Derived>& m) {
  const Derived& d = m.derived();
  return {d.data(), d.rows(), d.cols(), d.rowStride(), d.colStride()};
}

// Writes columns [0, n) of lhs * rhs into `result` (row-major, rows lhs.rows, `result_stride` apart)
// and returns n: the leading columns whose every entry the widest kernel this CPU runs forms with the
// bits that `R.noalias() = lhs * rhs` gives it. The caller forms columns [n, rhs.cols) with the
// library, `R.rightCols(m).noalias() = lhs * rhs.rightCols(m)`, which keeps the whole product's bits
// too: n leaves the library a product that it runs by the same road as the whole. Returns 0 (and writes
// nothing) at the baseline level and for products the library does not run through its blocked kernel
// (fewer than 2 rows or columns, no depth, rows + columns + depth below 20).
template <typename T>
Eigen::Index LeadingColumnsOfProduct(const StridedView<T>& lhs, const StridedView<T>& rhs, T* result,
                                     Eigen::Index result_stride);

// Adds alpha * lhs * rhs to columns [0, n) of `result` (row-major, `result_stride` apart) and returns
// n, the columns in whole two-packet panels of the library's kernel (a multiple of 8 floats or 4
// doubles), as that kernel adds them when it is called on all of rhs's columns (the library's
// rows) with depth blocks of `depth_block`: for each block in order, entry += (its sum from +0) *
// alpha. The caller adds the columns from n on with the library's kernel. Returns 0 (and writes
// nothing) at the baseline level.
template <typename T>
Eigen::Index AddScaledLeadingColumnsOfProduct(const StridedView<T>& lhs, const StridedView<T>& rhs, T alpha,
                                              Eigen::Index depth_block, T* result,
                                              Eigen::Index result_stride);

}  // namespace tarnella::product_kernels

#endif  // TARNELLA_MATRIXVECTOR_PRODUCT_KERNELS_H
