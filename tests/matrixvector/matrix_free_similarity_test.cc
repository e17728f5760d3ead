#include "matrixvector/matrix_free_similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/tiled_products.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella {
namespace {

using Eigen::Index;

template <typename T>
RowMajorMatrix<T> FreeSimilarityFeatures(Index n, Index d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  RowMajorMatrix<T> X(n, d);
  for (Index i = 0; i < n; ++i) {
    for (Index k = 0; k < d; ++k) X(i, k) = static_cast<T>(value(rng));
  }
  // A zero item: its cosines are all 0.
  if (n > 3) X.row(3).setZero();
  return X;
}

// The entries of `row` (n of them) whose bits differ from row i of M.
template <typename T>
int FreeSimilarityMismatches(const RowMajorMatrix<T>& M, Index i, const T* row) {
  int mismatches = 0;
  for (Index j = 0; j < M.cols(); ++j) mismatches += std::memcmp(&M(i, j), row + j, sizeof(T)) != 0;
  return mismatches;
}

// Items for batches: every item alone, then batches of 2, 3 and 7 with repeats, drawn at random.
std::vector<std::vector<int>> FreeSimilarityBatches(Index n, unsigned seed) {
  std::vector<std::vector<int>> batches;
  for (int i = 0; i < n; ++i) batches.push_back({i});
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> item(0, static_cast<int>(n) - 1);
  for (const int size : {2, 3, 7, 2, 3, 7}) {
    std::vector<int> batch;
    for (int k = 0; k < size; ++k) batch.push_back(item(rng));
    batches.push_back(batch);
  }
  batches.push_back({static_cast<int>(n) - 1, 0, static_cast<int>(n) - 1});
  return batches;
}

template <typename T>
void ExpectRowsOfTheWholeMatrix(Index n, Index d) {
  SCOPED_TRACE("n " + std::to_string(n) + ", d " + std::to_string(d));
  const RowMajorMatrix<T> X = FreeSimilarityFeatures<T>(n, d, static_cast<unsigned>(n * 131 + d));
  const RowMajorMatrix<T> whole = matrixinplacetransformations::CosineSimilarityMatrixOfRows(X);
  const CosineSimilarityRowSource<T> source(X);
  ASSERT_EQ(source.ItemCount(), n);
  int mismatches = 0;
  for (const std::vector<int>& batch : FreeSimilarityBatches(n, static_cast<unsigned>(d))) {
    const Index stride = n + 5;
    std::vector<T> rows(batch.size() * static_cast<size_t>(stride));
    source.FormRows(batch.data(), static_cast<Index>(batch.size()), rows.data(), stride);
    for (size_t r = 0; r < batch.size(); ++r)
      mismatches += FreeSimilarityMismatches(whole, batch[r], rows.data() + r * stride);
  }
  EXPECT_EQ(mismatches, 0);
  // The pass's blocks: the dense tiling's, each formed alone.
  const Index tile_rows = tiled_products::ProductTileRows(n);
  const std::vector<Index> bounds = tiled_products::ProductColumnBounds(n, 48);
  int block_mismatches = 0;
  for (Index i0 = 0; i0 < n; i0 += tile_rows) {
    const Index h = std::min(tile_rows, n - i0);
    for (size_t c = 0; c + 1 < bounds.size(); ++c) {
      const Index j0 = bounds[c];
      const Index w = bounds[c + 1] - j0;
      std::vector<T> block(static_cast<size_t>(h * w));
      source.FormBlock(i0, h, j0, w, block.data(), w);
      for (Index r = 0; r < h; ++r) {
        for (Index j = 0; j < w; ++j)
          block_mismatches +=
              std::memcmp(&whole(i0 + r, j0 + j), &block[static_cast<size_t>(r * w + j)], sizeof(T)) != 0;
      }
    }
  }
  EXPECT_EQ(block_mismatches, 0);
}

// Every tail of the kernels' panels and of the row groups, depths on both sides of the depth
// blocking (680 floats), at every vector level.
TEST(CosineSimilarityRowSource, RowsAndBlocksHaveTheWholeMatrixBits) {
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const Index n :
         {1, 2, 5, 19, 20, 23, 25, 47, 48, 49, 57, 95, 97, 101, 117, 121, 143, 190, 214, 500, 503, 517}) {
      for (const Index d : {1, 3, 17, 64}) {
        ExpectRowsOfTheWholeMatrix<float>(n, d);
      }
      ExpectRowsOfTheWholeMatrix<double>(n, 7);
    }
    ExpectRowsOfTheWholeMatrix<float>(261, 700);
    ExpectRowsOfTheWholeMatrix<double>(131, 400);
  }
}

TEST(CosineSimilarityRowSource, RowsKeepTheirBitsAtEveryThreadCount) {
  testing::ForEachTiledPassSetting([] { ExpectRowsOfTheWholeMatrix<float>(241, 33); });
}

}  // namespace
}  // namespace tarnella
