// The dense products of the similarity and distance families (X Xᵀ, Xᵀ X, A Bᵀ, A B), formed block
// by block over the CPUs the process may use, into a result that nothing zeroes beforehand: each
// block is cleared and multiplied while it sits in cache, and a family's element-wise step (the
// cosine's scaling, ...) runs on the block in the same pass. Every entry keeps the bits of the
// whole product by the matrix library (`R.noalias() = A * B`), at every thread count: see the .cc.
#ifndef TARNELLA_MATRIXVECTOR_TILED_PRODUCTS_H
#define TARNELLA_MATRIXVECTOR_TILED_PRODUCTS_H

#include <functional>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::tiled_products {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// A multiple of every register block of the library's kernels in either direction, for float and
// double: a block of a product that starts at a multiple of it keeps the whole product's bits (see the
// .cc).
constexpr Eigen::Index kProductAlignment = 24;
// Below this height or width a block would leave the blocked product.
constexpr Eigen::Index kLeastProductBlockSide = 20;
// The width of the column blocks the whole products are formed in; a pass that forms blocks of a
// product with its bits, or folds them as they are formed, cuts its columns as wide.
constexpr Eigen::Index kProductBlockCols = 480;

// Called once for every block [row_begin, row_end) x [col_begin, col_end) of the result right after
// the block's product is written, on the thread that wrote it; `result` is the whole row-major
// result. Blocks of one call never overlap, and an epilogue may write only its own block.
template <typename T>
using BlockEpilogue = std::function<void(Eigen::Index row_begin, Eigen::Index row_end, Eigen::Index col_begin,
                                         Eigen::Index col_end, RowMajorMatrix<T>& result)>;

// The height of the row tiles the products below are cut into for a result of `rows` rows: a multiple
// of the kernel's register blocks whose last tile is whole or at least 20 rows high. A product by the
// matrix library written tile by tile over the rows of its result, each tile `R.middleRows(i0, h) = A'
// * B` or `+= A' * B` over the full depth, keeps the bits of the whole product (see the .cc).
Eigen::Index ProductTileRows(Eigen::Index rows);

// Calls block(i0, h, j0, w) once for every block [i0, i0 + h) x [j0, j0 + w) of a rows x cols result
// cut into row tiles of ProductTileRows(rows) and column blocks `block_cols` wide (a positive multiple
// of 24; the last block takes a remainder narrower than 20), sharing the blocks among the library's
// threads (`depth`, the product's, weighs the work). A result of one row or one column is one block.
// A product written block by block, `R.block(i0, j0, h, w) = A' * B'` or `+= A' * B'` over the full
// depth, keeps the bits of the whole product at every thread count. Blocks must write disjoint memory.
void ForEachProductBlock(
    Eigen::Index rows, Eigen::Index cols, Eigen::Index depth, Eigen::Index block_cols,
    const std::function<void(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w)>& block);

// The same blocks, in row-major order, on the calling thread: for a pass that is itself one of
// several running on the library's threads.
void ForEachProductBlockInOrder(
    Eigen::Index rows, Eigen::Index cols, Eigen::Index block_cols,
    const std::function<void(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w)>& block);

// The bounds of the column blocks a pass of ForEachProductBlock's tiling cuts `cols` columns into,
// `block_cols` wide (rounded down to a multiple of 24, at least 24), the last block taking a remainder
// narrower than 20: 0, ..., cols.
std::vector<Eigen::Index> ProductColumnBounds(Eigen::Index cols, Eigen::Index block_cols);

// The rows [*begin, *end) holding row `row` of a rows-row result, within its row tile of
// ProductTileRows(rows), that start at a multiple of 24 from the tile's start and end at the next one
// or at the tile's end, joined with the group above where they would be lower than 20: a block of
// these rows, over the columns of a block of ForEachProductBlock's tiling, has the whole product's bits.
void ProductRowGroup(Eigen::Index rows, Eigen::Index row, Eigen::Index* begin, Eigen::Index* end);

// Columns [j0, j0 + w) of A Bᵀ (A's every row) into `out`, its rows `stride` apart, on the calling
// thread, as ProductWithTransposed forms a block (A of at least 2 rows). Inside the kernels' whole
// two-packet column panels each entry is one chain per depth block whatever row it sits on, so for
// [j0, j0 + w) a column block of ForEachProductBlock's tiling of B's row count, every entry outside the
// last (B.rows() mod the panel) columns has the bits of the same entry of A' Bᵀ for any A' holding
// the same row.
template <typename T>
void ProductWithTransposedColumns(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B, Eigen::Index j0,
                                  Eigen::Index w, T* out, Eigen::Index stride);

// X Xᵀ: the inner products of the rows of X.
template <typename T>
RowMajorMatrix<T> InnerProductsOfRows(const RowMajorMatrix<T>& X, const BlockEpilogue<T>& epilogue = {});

// Xᵀ X: the inner products of the columns of X.
template <typename T>
RowMajorMatrix<T> InnerProductsOfCols(const RowMajorMatrix<T>& X, const BlockEpilogue<T>& epilogue = {});

// The block [i0, i0 + h) x [j0, j0 + w) of X Xᵀ (items_are_rows) or Xᵀ X into `out`, its rows `stride`
// apart, on the calling thread, formed as InnerProductsOfRows and InnerProductsOfCols form it: for a
// block of ForEachProductBlock's, every entry has the whole product's bits.
template <typename T>
void InnerProductsBlock(const RowMajorMatrix<T>& X, bool items_are_rows, Eigen::Index i0, Eigen::Index h,
                        Eigen::Index j0, Eigen::Index w, T* out, Eigen::Index stride);

// A Bᵀ, for A and B of the same column count.
template <typename T>
RowMajorMatrix<T> ProductWithTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                                        const BlockEpilogue<T>& epilogue = {});

// A B, for A's column count B's row count.
template <typename T>
RowMajorMatrix<T> Product(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                          const BlockEpilogue<T>& epilogue = {});

// One row tile of A B into `out`, its rows `stride` apart, on the calling thread: `tile` holds the
// tile's rows of A alone, of ProductTileRows' height for A's row count (the last tile what remains).
// Every entry has the bits Product(A, B) gives it, for A of at least 2 rows and B of at least 2
// columns, so that a pass can read A B tile by tile without holding it.
template <typename T>
void ProductRowTile(const RowMajorMatrix<T>& tile, const RowMajorMatrix<T>& B, T* out, Eigen::Index stride);

// Aᵀ B, for A's row count B's row count: the product of A's columns with B's, as the whole product
// of A's transposed view gives it.
template <typename T>
RowMajorMatrix<T> ProductOfTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                                      const BlockEpilogue<T>& epilogue = {});

// The diagonal of X Xᵀ (items_are_rows) or of Xᵀ X, bit for bit the diagonal of those products, at
// the cost of a thin band around it: a family that scales each entry by functions of the diagonal
// learns them before the product's pass.
template <typename T>
Vector<T> DiagonalOfInnerProducts(const RowMajorMatrix<T>& X, bool items_are_rows);

// The diagonal of A Bᵀ (A and B of one shape), as the diagonal of ProductWithTransposed(A, B).
template <typename T>
Vector<T> DiagonalOfProductWithTransposed(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B);

// The diagonal of A B (A's shape B's transposed), as the diagonal of Product(A, B).
template <typename T>
Vector<T> DiagonalOfProduct(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B);

}  // namespace tarnella::tiled_products

#endif  // TARNELLA_MATRIXVECTOR_TILED_PRODUCTS_H
