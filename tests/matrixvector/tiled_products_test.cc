#include "matrixvector/tiled_products.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix_test_helpers.h"
#include "support/product_blocks.h"
#include "utils/LargeBuffers.h"

namespace tarnella::testing {
namespace {

using tiled_products::Vector;

// The first entry (in storage order) whose bits differ, or -1; shapes must agree.
template <typename M>
long FirstBitDifference(const M& got, const M& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) return -2;
  for (Eigen::Index k = 0; k < got.size(); ++k) {
    if (std::memcmp(got.data() + k, want.data() + k, sizeof(*got.data())) != 0) return static_cast<long>(k);
  }
  return -1;
}

template <typename T>
void ExpectInnerProductsOfRowsMatch(std::mt19937& rng, Eigen::Index n, Eigen::Index depth) {
  SCOPED_TRACE("n=" + std::to_string(n) + " depth=" + std::to_string(depth));
  const RowMajorMatrix<T> X = RandomMatrix<T>(rng, n, depth);
  RowMajorMatrix<T> want(n, n);
  want.noalias() = X * X.transpose();
  for (int limit : {1, 3}) {
    LibraryThreadLimitScope scope(limit);
    EXPECT_EQ(FirstBitDifference(tiled_products::InnerProductsOfRows(X), want), -1) << "limit " << limit;
  }
  EXPECT_EQ(FirstBitDifference(tiled_products::DiagonalOfInnerProducts(X, true), Vector<T>(want.diagonal())),
            -1);
}

// Every item count up to 200 (every tail of the register blocks, and of the tiles twice), and a few
// larger, at short depths,
// some of which reach the library's coefficient-based road on small results; then a few counts at
// depths past the depth blocking (504 to 760 for float, by the first-level cache).
template <typename T>
void ExpectInnerProductsOfRowsKeepTheWholeProductsBits() {
  std::mt19937 rng(66);
  constexpr Eigen::Index kShortDepths[] = {1, 2, 3, 7, 17, 64};
  for (Eigen::Index n = 1; n <= 200; ++n) ExpectInnerProductsOfRowsMatch<T>(rng, n, kShortDepths[n % 6]);
  for (Eigen::Index n : {239, 289, 300}) ExpectInnerProductsOfRowsMatch<T>(rng, n, 17);
  for (Eigen::Index n : {1, 2, 23, 25, 97, 117, 121, 215}) {
    for (Eigen::Index depth : {505, 801}) ExpectInnerProductsOfRowsMatch<T>(rng, n, depth);
  }
}

TEST(TiledProducts, InnerProductsOfRowsKeepTheWholeProductsBitsForEveryTail) {
  ExpectInnerProductsOfRowsKeepTheWholeProductsBits<float>();
  ExpectInnerProductsOfRowsKeepTheWholeProductsBits<double>();
}

// Shapes past one column block (480) with remainders on either side of 20, past the depth blocking,
// with one row or one column, and small enough for the coefficient-based road.
struct TiledShape {
  Eigen::Index rows, depth, cols;
};
constexpr TiledShape kTiledShapes[] = {{500, 9, 500}, {121, 801, 491}, {961, 5, 97}, {97, 40, 961},
                                       {1, 30, 300},  {300, 30, 1},    {2, 1, 2},    {19, 2, 23},
                                       {200, 3, 10},  {26, 1, 500},    {0, 3, 4}};

template <typename T>
void ExpectEveryProductKeepsTheWholeProductsBits() {
  std::mt19937 rng(6);
  for (const TiledShape& s : kTiledShapes) {
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.depth) + "x" + std::to_string(s.cols));
    const RowMajorMatrix<T> A = RandomMatrix<T>(rng, s.rows, s.depth);
    const RowMajorMatrix<T> B = RandomMatrix<T>(rng, s.cols, s.depth);
    const RowMajorMatrix<T> Bt = B.transpose();
    const RowMajorMatrix<T> At = A.transpose();
    RowMajorMatrix<T> abt(s.rows, s.cols), ab(s.rows, s.cols), rows(s.rows, s.rows), cols(s.rows, s.rows);
    RowMajorMatrix<T> atb(s.rows, s.cols);
    abt.noalias() = A * B.transpose();
    ab.noalias() = A * Bt;
    atb.noalias() = At.transpose() * Bt;
    rows.noalias() = A * A.transpose();
    cols.noalias() = At.transpose() * At;
    for (int limit : {1, 2, 3, 8}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      LibraryThreadLimitScope scope(limit);
      EXPECT_EQ(FirstBitDifference(tiled_products::ProductWithTransposed(A, B), abt), -1);
      EXPECT_EQ(FirstBitDifference(tiled_products::Product(A, Bt), ab), -1);
      EXPECT_EQ(FirstBitDifference(tiled_products::ProductOfTransposed(At, Bt), atb), -1);
      EXPECT_EQ(FirstBitDifference(tiled_products::InnerProductsOfRows(A), rows), -1);
      EXPECT_EQ(FirstBitDifference(tiled_products::InnerProductsOfCols(At), cols), -1);
    }
    EXPECT_EQ(
        FirstBitDifference(tiled_products::DiagonalOfInnerProducts(At, false), Vector<T>(cols.diagonal())),
        -1);
    if (s.rows == s.cols) {
      EXPECT_EQ(FirstBitDifference(tiled_products::DiagonalOfProductWithTransposed(A, B),
                                   Vector<T>(abt.diagonal())),
                -1);
      EXPECT_EQ(FirstBitDifference(tiled_products::DiagonalOfProduct(A, Bt), Vector<T>(ab.diagonal())), -1);
    }
  }
}

TEST(TiledProducts, EveryFormKeepsTheWholeProductsBitsAtEveryThreadCount) {
  ExpectEveryProductKeepsTheWholeProductsBits<float>();
  ExpectEveryProductKeepsTheWholeProductsBits<double>();
}

// Each row tile of A B formed on its own from a copy of the tile's rows, at every vector level,
// against the whole product's rows.
template <typename T>
void ExpectRowTilesKeepTheWholeProductsBits() {
  std::mt19937 rng(67);
  for (const TiledShape& s : kTiledShapes) {
    if (s.rows < 2 || s.cols < 2) continue;
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.depth) + "x" + std::to_string(s.cols));
    const RowMajorMatrix<T> A = RandomMatrix<T>(rng, s.rows, s.depth);
    const RowMajorMatrix<T> B = RandomMatrix<T>(rng, s.depth, s.cols);
    RowMajorMatrix<T> ab(s.rows, s.cols);
    ab.noalias() = A * B;
    const Eigen::Index height = tiled_products::ProductTileRows(s.rows);
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
      const VectorLevelCap cap(level);
      RowMajorMatrix<T> got = RowMajorMatrix<T>::Constant(s.rows, s.cols, T(-7));
      for (Eigen::Index i0 = 0; i0 < s.rows; i0 += height) {
        const RowMajorMatrix<T> tile = A.middleRows(i0, std::min(height, s.rows - i0));
        tiled_products::ProductRowTile(tile, B, &got(i0, 0), got.outerStride());
      }
      EXPECT_EQ(FirstBitDifference(got, ab), -1);
    }
  }
}

TEST(TiledProducts, RowTilesFormedApartKeepTheWholeProductsBits) {
  ExpectRowTilesKeepTheWholeProductsBits<float>();
  ExpectRowTilesKeepTheWholeProductsBits<double>();
}

// A result written block by block through ForEachProductBlock, assigned (A B) and accumulated twice
// over (C += Y1ᵀ W1, then += Y2ᵀ W2, the second past the depth blocking for the larger shapes), against
// the whole products, for column blocks of 240 and of 100 (taken as 96).
template <typename T>
void ExpectProductBlocksKeepTheWholeProductsBits() {
  std::mt19937 rng(61);
  for (const TiledShape& s : kTiledShapes) {
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.depth) + "x" + std::to_string(s.cols));
    const RowMajorMatrix<T> A = RandomMatrix<T>(rng, s.rows, s.depth);
    const RowMajorMatrix<T> B = RandomMatrix<T>(rng, s.depth, s.cols);
    const RowMajorMatrix<T> Y1 = RandomMatrix<T>(rng, s.depth, s.rows);
    const RowMajorMatrix<T> W1 = RandomMatrix<T>(rng, s.depth, s.cols);
    const RowMajorMatrix<T> Y2 = RandomMatrix<T>(rng, s.depth + 600, s.rows);
    const RowMajorMatrix<T> W2 = RandomMatrix<T>(rng, s.depth + 600, s.cols);
    const RowMajorMatrix<T> start = RandomMatrix<T>(rng, s.rows, s.cols);
    RowMajorMatrix<T> ab(s.rows, s.cols);
    ab.noalias() = A * B;
    RowMajorMatrix<T> sum = start;
    AddTransposedProduct(sum, Y1, W1);
    AddTransposedProduct(sum, Y2, W2);
    for (const Eigen::Index width : {240, 100}) {
      for (int limit : {1, 3}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", limit " + std::to_string(limit));
        LibraryThreadLimitScope scope(limit);
        RowMajorMatrix<T> got_ab = RowMajorMatrix<T>::Constant(s.rows, s.cols, T(-7));
        tiled_products::ForEachProductBlock(
            s.rows, s.cols, s.depth, width,
            [&](Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
              AssignProductBlock(got_ab, A, B, i0, h, j0, w);
            });
        EXPECT_EQ(FirstBitDifference(got_ab, ab), -1);
        RowMajorMatrix<T> got_sum = start;
        for (const auto* pair : {&Y1, &Y2}) {
          const RowMajorMatrix<T>& Y = *pair;
          const RowMajorMatrix<T>& W = pair == &Y1 ? W1 : W2;
          tiled_products::ForEachProductBlock(
              s.rows, s.cols, Y.rows(), width,
              [&](Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
                AddTransposedProductBlock(got_sum, Y, W, i0, h, j0, w);
              });
        }
        EXPECT_EQ(FirstBitDifference(got_sum, sum), -1);
      }
    }
  }
}

TEST(TiledProducts, BlocksOfAProductKeepTheWholeProductsBitsAssignedOrAccumulated) {
  ExpectProductBlocksKeepTheWholeProductsBits<float>();
  ExpectProductBlocksKeepTheWholeProductsBits<double>();
}

TEST(TiledProducts, HugePagesLeaveTheBitsAlone) {
  // 1,100 x 1,100 floats (4.8 MB) ask for huge pages.
  std::mt19937 rng(7);
  const RowMajorMatrix<float> X = RandomMatrix<float>(rng, 1100, 24);
  RowMajorMatrix<float> want(1100, 1100);
  want.noalias() = X * X.transpose();
  for (bool huge : {true, false}) {
    SCOPED_TRACE(huge ? "huge pages" : "small pages");
    SetHugePagesForLargeBuffers(huge);
    LibraryThreadLimitScope scope(4);
    EXPECT_EQ(FirstBitDifference(tiled_products::InnerProductsOfRows(X), want), -1);
  }
  SetHugePagesForLargeBuffers(true);
}

TEST(TiledProducts, EpilogueSeesEveryEntryOnceAfterItsProduct) {
  // Each entry of X Xᵀ for X = [[1, 2], [3, 4], ...] is known; the epilogue adds 1000 to what it is
  // given, so an entry visited twice or before its product shows.
  const Eigen::Index n = 530;
  RowMajorMatrix<double> X(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) X.row(i) << double(i), 1.0;
  LibraryThreadLimitScope scope(3);
  const RowMajorMatrix<double> G = tiled_products::InnerProductsOfRows<double>(
      X, [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<double>& R) {
        R.block(r0, c0, r1 - r0, c1 - c0).array() += 1000.0;
      });
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j)
      ASSERT_EQ(G(i, j), double(i) * double(j) + 1.0 + 1000.0) << i << "," << j;
  }
}

}  // namespace
}  // namespace tarnella::testing
