#include "matrixvector/matrix_free_similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/tiled_products.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella {
namespace {

using Eigen::Index;

// The similarity forms the road forms.
enum class FreeForm { kCosine, kCorrelation, kGram, kRbf, kRbfWide };

// RBFKERNEL's parameters of the kRbfWide form (kRbf takes the defaults, width 1 and exponent 0.5).
constexpr double kFreeRbfWidth = 2.5;
constexpr double kFreeRbfExponent = 0.75;

std::string FreeFormName(FreeForm form) {
  switch (form) {
    case FreeForm::kCosine:
      return "cosine";
    case FreeForm::kCorrelation:
      return "correlation";
    case FreeForm::kGram:
      return "Gram";
    case FreeForm::kRbf:
      return "RBF";
    case FreeForm::kRbfWide:
      return "RBF of width 2.5, exponent 0.75";
  }
  return "";
}

template <typename T>
RowMajorMatrix<T> FreeSimilarityFeatures(Index n, Index d, unsigned seed, FreeForm form = FreeForm::kCosine) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // The RBF road keeps the dense road's distances where no two items are closer than a few hundredths of
  // the largest norm: items spread as a normal distribution's.
  std::normal_distribution<double> spread(0.0, 1.0);
  const bool rbf = form == FreeForm::kRbf || form == FreeForm::kRbfWide;
  RowMajorMatrix<T> X(n, d);
  for (Index i = 0; i < n; ++i) {
    for (Index k = 0; k < d; ++k) X(i, k) = static_cast<T>(rbf ? spread(rng) : value(rng));
  }
  // A zero item: its cosines are all 0. A correlation refuses a constant item; a row of one feature
  // is constant.
  if (n > 3 && form == FreeForm::kCosine) X.row(3).setZero();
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

// The dense driver's matrix: the Gram matrix's lower triangle mirrored, as the driver completes it.
template <typename T>
RowMajorMatrix<T> FreeSimilarityWholeMatrix(const RowMajorMatrix<T>& X, FreeForm form) {
  if (form == FreeForm::kCosine) return matrixinplacetransformations::CosineSimilarityMatrixOfRows(X);
  if (form == FreeForm::kCorrelation)
    return matrixinplacetransformations::DenseMatrixCorrCoeffMatrixRowVarVImplementation(X);
  if (form == FreeForm::kRbf || form == FreeForm::kRbfWide) {
    const bool wide = form == FreeForm::kRbfWide;
    return matrixinplacetransformations::DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
        X, matrixinplacetransformations::NO_NORMALIZATION, false, wide ? kFreeRbfWidth : 1.0,
        wide ? kFreeRbfExponent : 0.5);
  }
  RowMajorMatrix<T> G = matrixinplacetransformations::GramMatrixOfRows(X);
  for (Index i = 0; i < G.rows(); ++i) {
    for (Index j = i + 1; j < G.cols(); ++j) G(i, j) = G(j, i);
  }
  return G;
}

template <typename T>
std::unique_ptr<SimilarityRowSource<T>> FreeSimilaritySource(const RowMajorMatrix<T>& X, FreeForm form,
                                                             std::vector<SimilarityEntryStep> steps = {}) {
  if (form == FreeForm::kCosine) return std::make_unique<CosineSimilarityRowSource<T>>(X, std::move(steps));
  if (form == FreeForm::kGram) return std::make_unique<GramRowSource<T>>(X, std::move(steps));
  if (form == FreeForm::kRbf) return std::make_unique<RbfKernelRowSource<T>>(X, 1.0, 0.5, std::move(steps));
  if (form == FreeForm::kRbfWide) {
    return std::make_unique<RbfKernelRowSource<T>>(X, kFreeRbfWidth, kFreeRbfExponent, std::move(steps));
  }
  return std::make_unique<CorrelationRowSource<T>>(X, std::move(steps));
}

template <typename T>
void ExpectRowsOfTheWholeMatrix(const RowMajorMatrix<T>& X, FreeForm form);

template <typename T>
void ExpectRowsOfTheWholeMatrix(Index n, Index d, FreeForm form = FreeForm::kCosine) {
  ExpectRowsOfTheWholeMatrix<T>(FreeSimilarityFeatures<T>(n, d, static_cast<unsigned>(n * 131 + d), form),
                                form);
}

template <typename T>
void ExpectRowsOfTheWholeMatrix(const RowMajorMatrix<T>& X, FreeForm form) {
  const Index n = X.rows();
  SCOPED_TRACE("n " + std::to_string(n) + ", d " + std::to_string(X.cols()) + ", " + FreeFormName(form));
  const Index d = X.cols();
  const RowMajorMatrix<T> whole = FreeSimilarityWholeMatrix(X, form);
  const std::unique_ptr<SimilarityRowSource<T>> held = FreeSimilaritySource(X, form);
  const SimilarityRowSource<T>& source = *held;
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
  // The pass's blocks showed that the dense road retakes no pair of this data.
  if (form == FreeForm::kRbf || form == FreeForm::kRbfWide) {
    EXPECT_EQ(static_cast<const RbfKernelRowSource<T>&>(source).FirstItemRetaken(), -1);
  }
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

// The same tails and depths for the correlations, whose product pairs two operands (the scaled
// centred rows with the centred rows). One feature would make every row constant.
TEST(CorrelationRowSource, RowsAndBlocksHaveTheWholeMatrixBits) {
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const Index n :
         {1, 2, 5, 19, 20, 23, 25, 47, 48, 49, 57, 95, 97, 101, 117, 121, 143, 190, 214, 500, 503, 517}) {
      for (const Index d : {2, 3, 17, 64}) {
        ExpectRowsOfTheWholeMatrix<float>(n, d, FreeForm::kCorrelation);
      }
      ExpectRowsOfTheWholeMatrix<double>(n, 7, FreeForm::kCorrelation);
    }
    ExpectRowsOfTheWholeMatrix<float>(261, 700, FreeForm::kCorrelation);
    ExpectRowsOfTheWholeMatrix<double>(131, 400, FreeForm::kCorrelation);
  }
}

TEST(CorrelationRowSource, RowsKeepTheirBitsAtEveryThreadCount) {
  testing::ForEachTiledPassSetting(
      [] { ExpectRowsOfTheWholeMatrix<float>(241, 33, FreeForm::kCorrelation); });
}

// Items far from the origin beside their spread, and items whose squares leave float's range, are
// centred and brought to unit scale as the whole matrix's kernel does.
TEST(CorrelationRowSource, ItemsFarFromTheOriginOrOutOfRangeKeepTheBits) {
  RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(130, 9, 5, FreeForm::kCorrelation);
  X.row(7).array() += 1e6f;
  X.row(11) *= 1e30f;
  X.row(12) *= 1e-30f;
  const RowMajorMatrix<float> whole = FreeSimilarityWholeMatrix(X, FreeForm::kCorrelation);
  const CorrelationRowSource<float> source(X);
  std::vector<float> rows(static_cast<size_t>(130 * 130));
  std::vector<int> items(130);
  for (int i = 0; i < 130; ++i) items[static_cast<size_t>(i)] = i;
  source.FormRows(items.data(), 130, rows.data(), 130);
  int mismatches = 0;
  for (Index i = 0; i < 130; ++i) mismatches += FreeSimilarityMismatches(whole, i, rows.data() + i * 130);
  EXPECT_EQ(mismatches, 0);
}

// A constant item has no correlation: refused with the whole matrix kernel's text, before any product.
TEST(CorrelationRowSource, RefusesAConstantItemAsTheWholeMatrixDoes) {
  RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(30, 4, 9, FreeForm::kCorrelation);
  X.row(17).setConstant(0.25f);
  std::string dense, free;
  try {
    matrixinplacetransformations::DenseMatrixCorrCoeffMatrixRowVarVImplementation(X);
  } catch (const std::invalid_argument& error) {
    dense = error.what();
  }
  try {
    const CorrelationRowSource<float> source(X);
  } catch (const std::invalid_argument& error) {
    free = error.what();
  }
  const std::string text =
      "Correlation coefficient matrix for dense 30x4 matrix can't be used due to zero variance rows(s).";
  ASSERT_GE(dense.size(), text.size());
  EXPECT_EQ(dense.substr(dense.size() - text.size()), text);
  EXPECT_NE(dense.find("DenseMatrixCorrCoeffMatrixRowVarVImplementation"), std::string::npos) << dense;
  EXPECT_EQ(free, dense);
}

// The Gram matrix comes from the symmetric rank update: every narrow last panel of its triangular kernel
// (n mod 8 floats, n mod 4 doubles, and the row blocks of the library's blocking, which few
// coordinates make short), depths on both sides of the depth blocking (352 floats), at every vector level.
TEST(GramRowSource, RowsAndBlocksHaveTheWholeMatrixBits) {
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const Index n :
         {1, 2, 3, 5, 7, 9, 13, 19, 25, 47, 48, 49, 97, 117, 190, 193, 262, 263, 267, 517, 523}) {
      for (const Index d : {1, 3, 7, 17, 64}) {
        ExpectRowsOfTheWholeMatrix<float>(n, d, FreeForm::kGram);
      }
      ExpectRowsOfTheWholeMatrix<double>(n, 7, FreeForm::kGram);
    }
    ExpectRowsOfTheWholeMatrix<float>(261, 700, FreeForm::kGram);
    ExpectRowsOfTheWholeMatrix<double>(131, 400, FreeForm::kGram);
  }
}

TEST(GramRowSource, RowsKeepTheirBitsAtEveryThreadCount) {
  testing::ForEachTiledPassSetting([] { ExpectRowsOfTheWholeMatrix<float>(243, 33, FreeForm::kGram); });
}

// Features whose squares leave float's range take the dense road's power-of-two scale: refused here.
TEST(GramRowSource, RefusesFeaturesWhoseSquaresLeaveTheRange) {
  RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(30, 4, 9);
  EXPECT_TRUE(GramRowSource<float>::TakesFeatures(X));
  X(5, 2) = 1e20f;
  EXPECT_FALSE(GramRowSource<float>::TakesFeatures(X));
  EXPECT_THROW(GramRowSource<float>{X}, std::invalid_argument);
}

// The exponential kernel over the rank update's squared distances: every narrow last panel of its
// triangular kernel, depths on both sides of the depth blocking, the default kernel (exponent 0.5, the
// vectorised map) and another width and exponent, at every vector level; items far from the origin,
// whose distances come from the items less exact shifts, and items near it but shifted.
TEST(RbfKernelRowSource, RowsAndBlocksHaveTheWholeMatrixBits) {
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const FreeForm form : {FreeForm::kRbf, FreeForm::kRbfWide}) {
      for (const Index n :
           {1, 2, 3, 5, 7, 9, 13, 19, 25, 47, 48, 49, 97, 117, 190, 193, 262, 263, 267, 517, 523}) {
        for (const Index d : {17, 64}) ExpectRowsOfTheWholeMatrix<float>(n, d, form);
        if (n <= 25) ExpectRowsOfTheWholeMatrix<float>(n, 3, form);
        ExpectRowsOfTheWholeMatrix<double>(n, 7, form);
      }
      ExpectRowsOfTheWholeMatrix<float>(261, 700, form);
      ExpectRowsOfTheWholeMatrix<double>(131, 400, form);
    }
    RowMajorMatrix<float> far = FreeSimilarityFeatures<float>(263, 17, 8, FreeForm::kRbf);
    far.array() += 4096.0f;
    ExpectRowsOfTheWholeMatrix<float>(far, FreeForm::kRbf);
    RowMajorMatrix<float> shifted = FreeSimilarityFeatures<float>(263, 17, 9, FreeForm::kRbf);
    shifted.col(3).array() += 3.0f;
    ExpectRowsOfTheWholeMatrix<float>(shifted, FreeForm::kRbfWide);
  }
}

TEST(RbfKernelRowSource, RowsKeepTheirBitsAtEveryThreadCount) {
  testing::ForEachTiledPassSetting([] { ExpectRowsOfTheWholeMatrix<float>(243, 33, FreeForm::kRbf); });
}

// Data whose distances the dense road forms again: two equal items, whose distance the rank update
// leaves at a few roundings, and two items much closer than the others' spread. The pass's blocks
// name the first item of a row retaken; CheckThePass refuses the data with that item.
TEST(RbfKernelRowSource, NamesTheFirstItemTheDenseRoadRetakes) {
  for (const Index n : {30, 263}) {
    SCOPED_TRACE("n " + std::to_string(n));
    RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(n, 17, 4, FreeForm::kRbf);
    X.row(n - 2) = X.row(5);
    X.row(n - 1) = X.row(n - 3);
    X(n - 1, 0) += 1e-3f;
    const RbfKernelRowSource<float> source(X, 1.0, 0.5);
    const Index tile_rows = tiled_products::ProductTileRows(n);
    const std::vector<Index> bounds = tiled_products::ProductColumnBounds(n, 48);
    std::vector<float> block(static_cast<size_t>(tile_rows * n));
    for (Index i0 = 0; i0 < n; i0 += tile_rows) {
      for (size_t c = 0; c + 1 < bounds.size(); ++c) {
        source.FormBlock(i0, std::min(tile_rows, n - i0), bounds[c], bounds[c + 1] - bounds[c], block.data(),
                         bounds[c + 1] - bounds[c]);
      }
    }
    EXPECT_EQ(source.FirstItemRetaken(), n - 2);
    std::string text;
    try {
      source.CheckThePass();
    } catch (const std::invalid_argument& error) {
      text = error.what();
    }
    const std::string size = std::to_string(n);
    const std::string want =
        "Items too close to each other or too far from the origin for their squared distances to be formed "
        "block by block: the dense road forms those of item " +
        std::to_string(n - 2) +
        " and items before it again from the items. Give -flmatrixfree never where "
        "memory holds the " +
        size + " x " + size +
        " matrix, or take the sparse k-nearest-neighbour facility "
        "location (-spflfilename with -spfltransformation) or quellmix-mpi.";
    ASSERT_GE(text.size(), want.size()) << text;
    EXPECT_EQ(text.substr(text.size() - want.size()), want);
  }
}

// Squared distances out of float's range take the dense road's power-of-two scale, and a width the
// dense kernel refuses is refused with its text.
TEST(RbfKernelRowSource, RefusesWhatTheDenseKernelTakesAnotherWay) {
  RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(30, 4, 9, FreeForm::kRbf);
  EXPECT_TRUE(RbfKernelRowSource<float>::TakesFeatures(X));
  std::string dense, free;
  try {
    matrixinplacetransformations::DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
        X, matrixinplacetransformations::NO_NORMALIZATION, false, 0.0, 0.5);
  } catch (const std::invalid_argument& error) {
    dense = error.what();
  }
  try {
    const RbfKernelRowSource<float> source(X, 0.0, 0.5);
  } catch (const std::invalid_argument& error) {
    free = error.what();
  }
  EXPECT_NE(dense.find("Parameter kernel width = 0 is too small."), std::string::npos) << dense;
  EXPECT_EQ(free, dense);
  X(5, 2) = 1e19f;
  EXPECT_FALSE(RbfKernelRowSource<float>::TakesFeatures(X));
  EXPECT_THROW((RbfKernelRowSource<float>{X, 1.0, 0.5}), std::invalid_argument);
}

// RELU and LINEAR on every entry of either form, in order: the whole matrix's entries mapped one by one.
TEST(SimilarityEntryStep, RunOnEveryEntryOfEitherForm) {
  const std::vector<SimilarityEntryStep> steps = {SimilarityEntryStep{false, 2.0, -0.25},
                                                  SimilarityEntryStep{true, 1.0, 0.0}};
  for (const FreeForm form :
       {FreeForm::kCosine, FreeForm::kCorrelation, FreeForm::kGram, FreeForm::kRbf, FreeForm::kRbfWide}) {
    SCOPED_TRACE(FreeFormName(form));
    const RowMajorMatrix<float> X = FreeSimilarityFeatures<float>(101, 6, 3, form);
    RowMajorMatrix<float> whole = FreeSimilarityWholeMatrix(X, form);
    for (Index i = 0; i < whole.rows(); ++i) {
      for (Index j = 0; j < whole.cols(); ++j) {
        float x = whole(i, j) * 2.0f + -0.25f;
        whole(i, j) = x < 0.0f ? 0.0f : x;
      }
    }
    const std::unique_ptr<SimilarityRowSource<float>> source = FreeSimilaritySource(X, form, steps);
    std::vector<float> rows(static_cast<size_t>(101 * 101));
    std::vector<int> items(101);
    for (int i = 0; i < 101; ++i) items[static_cast<size_t>(i)] = i;
    source->FormRows(items.data(), 101, rows.data(), 101);
    int mismatches = 0;
    for (Index i = 0; i < 101; ++i) mismatches += FreeSimilarityMismatches(whole, i, rows.data() + i * 101);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(CosineSimilarityRowSource, RowsKeepTheirBitsAtEveryThreadCount) {
  testing::ForEachTiledPassSetting([] { ExpectRowsOfTheWholeMatrix<float>(241, 33); });
}

// Every pair of mirrored entries lies within the source's MirrorGap, over the whole formed matrix: the
// Gram entries are mirrored in bits (a gap of 0), the cosines and correlations within their bound,
// which a LINEAR step widens. Sizes over the kernels' tails, items far from the origin and at tiny
// scales included.
TEST(SimilarityRowSource, MirroredEntriesLieWithinTheMirrorGap) {
  const std::vector<SimilarityEntryStep> none;
  const std::vector<SimilarityEntryStep> stretch{{false, 3.0, 0.5}, {true, 1.0, 0.0}};
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const Index n : {53, 97, 250}) {
      for (const Index d : {5, 64}) {
        RowMajorMatrix<float> X =
            FreeSimilarityFeatures<float>(n, d, static_cast<unsigned>(n + d), FreeForm::kGram);
        X.row(1).array() += 1000.0f;
        X.row(2) *= 1e-20f;
        for (const auto& steps : {none, stretch}) {
          SCOPED_TRACE("n " + std::to_string(n) + ", d " + std::to_string(d) +
                       (steps.empty() ? "" : ", steps"));
          const std::shared_ptr<const SimilarityRowSource<float>> sources[] = {
              std::make_shared<CosineSimilarityRowSource<float>>(X, steps),
              std::make_shared<CorrelationRowSource<float>>(X, steps),
              std::make_shared<GramRowSource<float>>(X, steps),
              std::make_shared<RbfKernelRowSource<float>>(X, 1.0, 0.5, steps),
              std::make_shared<RbfKernelRowSource<float>>(X, kFreeRbfWidth, kFreeRbfExponent, steps),
          };
          for (const auto& source : sources) {
            RowMajorMatrix<float> M(n, n);
            std::vector<int> all(static_cast<size_t>(n));
            for (Index i = 0; i < n; ++i) all[static_cast<size_t>(i)] = static_cast<int>(i);
            source->FormRows(all.data(), n, M.data(), n);
            double widest = 0.0;
            double widest_near = 0.0;
            const Index tail = source->MirrorTailStart();
            for (Index i = 0; i < n; ++i) {
              for (Index j = 0; j < i; ++j) {
                const double apart = std::fabs(static_cast<double>(M(i, j)) - static_cast<double>(M(j, i)));
                widest = std::max(widest, apart);
                if (i < tail) widest_near = std::max(widest_near, apart);
              }
            }
            EXPECT_LE(widest, source->MirrorGap());
            EXPECT_LE(widest_near, source->NearMirrorGap());
            EXPECT_LE(source->NearMirrorGap(), source->MirrorGap());
          }
          EXPECT_EQ(sources[2]->MirrorGap(), 0.0);
          EXPECT_EQ(sources[3]->MirrorGap(), 0.0);
          EXPECT_EQ(sources[4]->MirrorGap(), 0.0);
          // 32 (d + 2) u, u = 2^-24, before the steps.
          if (steps.empty()) EXPECT_EQ(sources[0]->MirrorGap(), 32.0 * static_cast<double>(d + 2) * 0x1p-24);
          EXPECT_GT(sources[1]->MirrorGap(), 0.0);
          // Every cosine but those of the last n mod 8 items (the float kernels' panel) is near its mirror.
          EXPECT_EQ(sources[0]->MirrorTailStart(), n - n % 8);
          if (steps.empty()) EXPECT_EQ(sources[0]->NearMirrorGap(), 8.0 * 0x1p-24);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnella
