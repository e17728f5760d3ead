// Why the blocks keep the whole product's bits. The matrix library computes a product of dynamic
// matrices as a sequence of register blocks (its GEBP kernel): each entry of the result is the sum of
// its depth's products in an order fixed by (a) the depth blocking, which depends on the depth alone
// (and the CPU's cache sizes), (b) where the entry's column falls among the kernel's register blocks
// of 4, 8 or 12 entries and the narrower tails after them, and (c) where its row falls among the
// blocks of 4 rows and the single rows after them. A block of the result that starts at a multiple of
// 24 in both directions, and ends at a multiple of 24 or at the result's edge, puts every entry in the
// same place in (b) and (c) as the whole product does; its depth is the same. Two other roads would
// break this and are kept away: products with fewer than 20 rows + columns + depth are summed
// coefficient by coefficient, and a block of one row or one column runs as a matrix-vector product.
// So no block is narrower or lower than 20 unless it is the whole result. The tests compare blocks
// and the whole product over every tail and across the depth blocking.
#include "matrixvector/tiled_products.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "matrixvector/product_kernels.h"
#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"

namespace tarnella::tiled_products {
namespace {

// A tile of 96 rows and kProductBlockCols columns (180 kB in float) stays in the second-level cache
// while it is cleared, multiplied and handed to the epilogue; repacking the operands for each block
// costs about 1/96 + 1/480 of the multiplications.
constexpr Eigen::Index kTileRows = 96;

// The column blocks' bounds: multiples of `block_cols`, the last block taking a remainder narrower
// than kLeastProductBlockSide.
std::vector<Eigen::Index> ColumnBounds(Eigen::Index cols, Eigen::Index block_cols = kProductBlockCols) {
  std::vector<Eigen::Index> bounds{0};
  for (Eigen::Index j = block_cols; j < cols; j += block_cols) bounds.push_back(j);
  if (bounds.size() > 1 && cols - bounds.back() < kLeastProductBlockSide) bounds.pop_back();
  bounds.push_back(cols);
  return bounds;
}

// The block lhs * rhs_cols(j0, w) (h rows) into `out`, its rows `stride` apart: the wider kernels form
// what they can with the same bits, the library the rest.
template <typename T, typename Lhs, typename RhsCols>
void ProductBlock(const Lhs& lhs, const RhsCols& rhs_cols, Eigen::Index h, Eigen::Index j0, Eigen::Index w,
                  T* out, Eigen::Index stride) {
  const Eigen::Index lead = product_kernels::LeadingColumnsOfProduct(
      product_kernels::ViewOf(lhs), product_kernels::ViewOf(rhs_cols(j0, w)), out, stride);
  if (lead < w) {
    using Out = Eigen::Map<RowMajorMatrix<T>, Eigen::Unaligned, Eigen::OuterStride<>>;
    Out(out + lead, h, w - lead, Eigen::OuterStride<>(stride)).noalias() =
        lhs * rhs_cols(j0 + lead, w - lead);
  }
}

// One row tile: lhs (h rows) times each column block of the right operand in column order, into
// `out` (the tile's first entry, rows `stride` apart), with done(j0, w) after each block.
template <typename T, typename Lhs, typename RhsCols, typename Done>
void ProductTile(const Lhs& lhs, const RhsCols& rhs_cols, Eigen::Index h,
                 const std::vector<Eigen::Index>& col_bounds, T* out, Eigen::Index stride, const Done& done) {
  for (std::size_t c = 0; c + 1 < col_bounds.size(); ++c) {
    const Eigen::Index j0 = col_bounds[c];
    const Eigen::Index w = col_bounds[c + 1] - j0;
    ProductBlock(lhs, rhs_cols, h, j0, w, out + j0, stride);
    done(j0, w);
  }
}

// lhs_rows(i0, h) gives rows [i0, i0 + h) of the left operand, rhs_cols(j0, w) columns [j0, j0 + w)
// of the right one.
template <typename T, typename LhsRows, typename RhsCols>
RowMajorMatrix<T> TiledProduct(Eigen::Index rows, Eigen::Index cols, Eigen::Index depth,
                               const LhsRows& lhs_rows, const RhsCols& rhs_cols,
                               const BlockEpilogue<T>& epilogue) {
  RowMajorMatrix<T> R = UninitialisedLargeMatrix<RowMajorMatrix<T>>(rows, cols);
  if (rows == 0 || cols == 0) return R;
  if (rows < 2 || cols < 2) {
    R.noalias() = lhs_rows(0, rows) * rhs_cols(0, cols);
    if (epilogue) epilogue(0, rows, 0, cols, R);
    return R;
  }
  const std::vector<Eigen::Index> col_bounds = ColumnBounds(cols);
  const double work_per_row =
      static_cast<double>(cols) * static_cast<double>(std::max<Eigen::Index>(depth, 1));
  ForEachRowTile(static_cast<std::size_t>(rows), static_cast<std::size_t>(ProductTileRows(rows)),
                 work_per_row, [&](std::size_t, std::size_t begin, std::size_t end) {
                   const auto i0 = static_cast<Eigen::Index>(begin);
                   const auto h = static_cast<Eigen::Index>(end - begin);
                   ProductTile(lhs_rows(i0, h), rhs_cols, h, col_bounds, &R(i0, 0), R.outerStride(),
                               [&](Eigen::Index j0, Eigen::Index w) {
                                 if (epilogue) epilogue(i0, i0 + h, j0, j0 + w, R);
                               });
                 });
  return R;
}

// The diagonal of the n x n product, from the square blocks on it at the row tiles' bounds.
template <typename T, typename LhsRows, typename RhsCols>
Vector<T> TiledDiagonal(Eigen::Index n, Eigen::Index depth, const LhsRows& lhs_rows,
                        const RhsCols& rhs_cols) {
  Vector<T> d(n);
  if (n == 0) return d;
  const Eigen::Index tile_rows = ProductTileRows(n);
  const double work_per_row =
      static_cast<double>(tile_rows) * static_cast<double>(std::max<Eigen::Index>(depth, 1));
  ForEachRowTile(static_cast<std::size_t>(n), static_cast<std::size_t>(tile_rows), work_per_row,
                 [&](std::size_t, std::size_t begin, std::size_t end) {
                   const auto i0 = static_cast<Eigen::Index>(begin);
                   const auto h = static_cast<Eigen::Index>(end - begin);
                   RowMajorMatrix<T> block(h, h);
                   block.noalias() = lhs_rows(i0, h) * rhs_cols(i0, h);
                   d.segment(i0, h) = block.diagonal();
                 });
  return d;
}

template <typename T>
auto RowsOfMatrix(const RowMajorMatrix<T>& A) {
  return [&A](Eigen::Index i0, Eigen::Index h) { return A.middleRows(i0, h); };
}

template <typename T>
auto ColsOfMatrix(const RowMajorMatrix<T>& B) {
  return [&B](Eigen::Index j0, Eigen::Index w) { return B.middleCols(j0, w); };
}

template <typename T>
auto TransposedRowsOf(const RowMajorMatrix<T>& B) {
  return [&B](Eigen::Index j0, Eigen::Index w) { return B.middleRows(j0, w).transpose(); };
}

template <typename T>
auto TransposedColsOf(const RowMajorMatrix<T>& X) {
  return [&X](Eigen::Index i0, Eigen::Index h) { return X.middleCols(i0, h).transpose(); };
}

}  // namespace

// A multiple of kProductAlignment whose last tile is either whole or at least kLeastProductBlockSide rows. It
// depends on the shape alone.
Eigen::Index ProductTileRows(Eigen::Index rows) {
  Eigen::Index h = kTileRows;
  while (h < rows && rows % h != 0 && rows % h < kLeastProductBlockSide) h += kProductAlignment;
  return h;
}

namespace {

// The blocks of ForEachProductBlock, on the library's threads or, with `in_order`, on the calling
// thread in row-major order.
void VisitProductBlocks(
    Eigen::Index rows, Eigen::Index cols, Eigen::Index depth, Eigen::Index block_cols, bool in_order,
    const std::function<void(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w)>& block) {
  if (rows == 0 || cols == 0) return;
  if (rows < 2 || cols < 2) {
    block(0, rows, 0, cols);
    return;
  }
  // A width that is not a multiple of the register blocks would put columns elsewhere among them.
  block_cols = std::max<Eigen::Index>(kProductAlignment, block_cols / kProductAlignment * kProductAlignment);
  const std::vector<Eigen::Index> col_bounds = ColumnBounds(cols, block_cols);
  const Eigen::Index tile_rows = ProductTileRows(rows);
  const std::size_t tiles = RowTileCount(static_cast<std::size_t>(rows), static_cast<std::size_t>(tile_rows));
  const std::size_t col_blocks = col_bounds.size() - 1;
  const auto visit = [&](std::size_t index) {
    const auto tile = static_cast<Eigen::Index>(index / col_blocks);
    const std::size_t c = index % col_blocks;
    const Eigen::Index i0 = tile * tile_rows;
    block(i0, std::min(tile_rows, rows - i0), col_bounds[c], col_bounds[c + 1] - col_bounds[c]);
  };
  if (in_order) {
    for (std::size_t index = 0; index < tiles * col_blocks; ++index) visit(index);
    return;
  }
  const double work_per_block = static_cast<double>(rows) * static_cast<double>(cols) *
                                static_cast<double>(std::max<Eigen::Index>(depth, 1)) /
                                static_cast<double>(tiles * col_blocks);
  ForEachRowTile(tiles * col_blocks, 1, work_per_block,
                 [&](std::size_t, std::size_t begin, std::size_t) { visit(begin); });
}

}  // namespace

void ForEachProductBlock(
    Eigen::Index rows, Eigen::Index cols, Eigen::Index depth, Eigen::Index block_cols,
    const std::function<void(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w)>& block) {
  VisitProductBlocks(rows, cols, depth, block_cols, false, block);
}

void ForEachProductBlockInOrder(
    Eigen::Index rows, Eigen::Index cols, Eigen::Index block_cols,
    const std::function<void(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w)>& block) {
  VisitProductBlocks(rows, cols, 0, block_cols, true, block);
}

std::vector<Eigen::Index> ProductColumnBounds(Eigen::Index cols, Eigen::Index block_cols) {
  return ColumnBounds(
      cols, std::max<Eigen::Index>(kProductAlignment, block_cols / kProductAlignment * kProductAlignment));
}

void ProductRowGroup(Eigen::Index rows, Eigen::Index row, Eigen::Index* begin, Eigen::Index* end) {
  const Eigen::Index tile_rows = ProductTileRows(rows);
  const Eigen::Index tile_begin = row / tile_rows * tile_rows;
  const Eigen::Index tile_end = std::min(tile_begin + tile_rows, rows);
  Eigen::Index group = tile_begin + (row - tile_begin) / kProductAlignment * kProductAlignment;
  const Eigen::Index group_end = std::min(group + kProductAlignment, tile_end);
  if (group_end - group < kLeastProductBlockSide && group > tile_begin) group -= kProductAlignment;
  *begin = group;
  *end = group_end;
}

template <typename T>
void ProductWithTransposedColumns(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B, Eigen::Index j0,
                                  Eigen::Index w, T* out, Eigen::Index stride) {
  ProductBlock(RowsOfMatrix(A)(0, A.rows()), TransposedRowsOf(B), A.rows(), j0, w, out, stride);
}

template <typename T>
RowMajorMatrix<T> InnerProductsOfRows(const RowMajorMatrix<T>& X, const BlockEpilogue<T>& epilogue) {
  return TiledProduct<T>(X.rows(), X.rows(), X.cols(), RowsOfMatrix(X), TransposedRowsOf(X), epilogue);
}

template <typename T>
RowMajorMatrix<T> InnerProductsOfCols(const RowMajorMatrix<T>& X, const BlockEpilogue<T>& epilogue) {
  return TiledProduct<T>(X.cols(), X.cols(), X.rows(), TransposedColsOf(X), ColsOfMatrix(X), epilogue);
}

template <typename T>
void InnerProductsBlock(const RowMajorMatrix<T>& X, bool items_are_rows, Eigen::Index i0, Eigen::Index h,
                        Eigen::Index j0, Eigen::Index w, T* out, Eigen::Index stride) {
  if (items_are_rows) {
    ProductBlock(RowsOfMatrix(X)(i0, h), TransposedRowsOf(X), h, j0, w, out, stride);
  } else {
    ProductBlock(TransposedColsOf(X)(i0, h), ColsOfMatrix(X), h, j0, w, out, stride);
  }
}

template <typename T>
RowMajorMatrix<T> ProductWithTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                                        const BlockEpilogue<T>& epilogue) {
  return TiledProduct<T>(A.rows(), B.rows(), A.cols(), RowsOfMatrix(A), TransposedRowsOf(B), epilogue);
}

template <typename T>
RowMajorMatrix<T> Product(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                          const BlockEpilogue<T>& epilogue) {
  return TiledProduct<T>(A.rows(), B.cols(), A.cols(), RowsOfMatrix(A), ColsOfMatrix(B), epilogue);
}

template <typename T>
void ProductRowTile(const RowMajorMatrix<T>& tile, const RowMajorMatrix<T>& B, T* out, Eigen::Index stride) {
  ProductTile(tile, ColsOfMatrix(B), tile.rows(), ColumnBounds(B.cols()), out, stride,
              [](Eigen::Index, Eigen::Index) {});
}

template <typename T>
RowMajorMatrix<T> ProductOfTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                                      const BlockEpilogue<T>& epilogue) {
  return TiledProduct<T>(A.cols(), B.cols(), A.rows(), TransposedColsOf(A), ColsOfMatrix(B), epilogue);
}

template <typename T>
Vector<T> DiagonalOfInnerProducts(const RowMajorMatrix<T>& X, bool items_are_rows) {
  if (items_are_rows) return TiledDiagonal<T>(X.rows(), X.cols(), RowsOfMatrix(X), TransposedRowsOf(X));
  return TiledDiagonal<T>(X.cols(), X.rows(), TransposedColsOf(X), ColsOfMatrix(X));
}

template <typename T>
Vector<T> DiagonalOfProductWithTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B) {
  return TiledDiagonal<T>(A.rows(), A.cols(), RowsOfMatrix(A), TransposedRowsOf(B));
}

template <typename T>
Vector<T> DiagonalOfProduct(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B) {
  return TiledDiagonal<T>(A.rows(), A.cols(), RowsOfMatrix(A), ColsOfMatrix(B));
}

#define TARNELLA_TILED_PRODUCTS_INSTANTIATE(T)                                                               \
  template RowMajorMatrix<T> InnerProductsOfRows(const RowMajorMatrix<T>&, const BlockEpilogue<T>&);         \
  template RowMajorMatrix<T> InnerProductsOfCols(const RowMajorMatrix<T>&, const BlockEpilogue<T>&);         \
  template void InnerProductsBlock(const RowMajorMatrix<T>&, bool, Eigen::Index, Eigen::Index, Eigen::Index, \
                                   Eigen::Index, T*, Eigen::Index);                                          \
  template RowMajorMatrix<T> ProductWithTransposed(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&,       \
                                                   const BlockEpilogue<T>&);                                 \
  template RowMajorMatrix<T> Product(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&,                     \
                                     const BlockEpilogue<T>&);                                               \
  template void ProductRowTile(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&, T*, Eigen::Index);        \
  template void ProductWithTransposedColumns(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&,             \
                                             Eigen::Index, Eigen::Index, T*, Eigen::Index);                  \
  template RowMajorMatrix<T> ProductOfTransposed(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&,         \
                                                 const BlockEpilogue<T>&);                                   \
  template Vector<T> DiagonalOfInnerProducts(const RowMajorMatrix<T>&, bool);                                \
  template Vector<T> DiagonalOfProductWithTransposed(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&);    \
  template Vector<T> DiagonalOfProduct(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&);
TARNELLA_TILED_PRODUCTS_INSTANTIATE(float)
TARNELLA_TILED_PRODUCTS_INSTANTIATE(double)
#undef TARNELLA_TILED_PRODUCTS_INSTANTIATE

}  // namespace tarnella::tiled_products
