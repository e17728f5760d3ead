#include "command-line-utils/distributed_feature_similarity.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "command-line-utils/common-command-line-routines.h"
#include "support/vector_levels.h"

namespace tarnella {
namespace {

uint32_t BitsOfFloat(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

struct CornerCase {
  Eigen::Index h;  // candidates, stacked over
  Eigen::Index w;  // items
  Eigen::Index d;  // features
};

// The corner formed alone has the bits of the square that the merge formed before it, over the
// shapes that move an entry among the product's tiles, column blocks, register panels and tails, its
// depth blocks, and the items scaled to unit size before their squares (huge, tiny and zero rows), at
// every vector level this machine runs.
TEST(DistributedFeatureSimilarity, CornerOfTheCosinesHasTheBitsOfTheStackedSquare) {
  const CornerCase cases[] = {
      {1, 1, 3},       {1, 60, 5},     {5, 3, 2},    {10, 40, 64},   {23, 25, 16},  {24, 24, 64},
      {25, 500, 64},   {47, 1, 64},    {48, 49, 33}, {100, 380, 64}, {96, 485, 64}, {300, 700, 7},
      {1024, 512, 64}, {1000, 62, 64}, {479, 2, 64}, {470, 30, 700}, {130, 200, 1}, {2, 1100, 9},
      {200, 19, 64},   {457, 500, 12}, {1, 47, 64},  {61, 5, 3},
  };
  // The transformation logs its steps on "mxfm"; here nothing reads them.
  if (spdlog::get("mxfm") == nullptr) spdlog::register_logger(std::make_shared<spdlog::logger>("mxfm"));
  const std::unique_ptr<MatrixTransformationSpec> spec =
      MakeTransformationSpecFromString("{COSSIM(TRANSPOSE())}");
  const SimilarityOfFeatureRows square = SimilarityByTransformation(*spec);
  const CornerOfFeatureSimilarity corner = CornerOfSimilarityByTransformation(*spec);
  ASSERT_TRUE(static_cast<bool>(corner));
  std::mt19937 random(20261217);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const CornerCase& c : cases) {
    const Eigen::Index n = c.h + c.w;
    RowMajorMatrix<float> X(n, c.d);
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < c.d; ++j) X(i, j) = uniform(random);
    }
    // Rows whose squares leave float's range, and a zero row, among candidates and items.
    if (n > 8) {
      X.row(1) *= 1e25f;
      X.row(n - 2) *= 1e-25f;
      X.row(n / 2).setZero();
    }
    for (const vector_dispatch::Level cap : testing::LevelsOfThisMachine()) {
      const testing::VectorLevelCap capped(cap);
      SCOPED_TRACE(::testing::Message() << c.h << " candidates over " << c.w << " items of " << c.d
                                        << " features, level " << static_cast<int>(cap));
      const RowMajorMatrix<float> want = square(X).block(0, c.h, c.h, c.w);
      // Written into a wider block, whose entries beside the corner stay as they were.
      RowMajorMatrix<float> got = RowMajorMatrix<float>::Constant(c.h, c.w + 3, -7.0f);
      corner(X, c.h, got.data() + 1, c.w + 3);
      int64_t differing = 0;
      for (Eigen::Index i = 0; i < c.h; ++i) {
        for (Eigen::Index j = 0; j < c.w; ++j)
          differing += BitsOfFloat(got(i, j + 1)) != BitsOfFloat(want(i, j));
        EXPECT_EQ(got(i, 0), -7.0f);
        EXPECT_EQ(got(i, c.w + 1), -7.0f);
        EXPECT_EQ(got(i, c.w + 2), -7.0f);
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// Only the plain cosine is formed a corner at a time; any other step, before or after it, or another
// kernel, keeps the square.
TEST(DistributedFeatureSimilarity, OnlyThePlainCosineHasACorner) {
  struct Case {
    const char* text;
    bool corner;
  };
  for (const Case& c : {Case{"{COSSIM(TRANSPOSE())}", true}, Case{"{RELU(COSSIM(TRANSPOSE()))}", false},
                        Case{"{COSSIM(TRANSPOSE(ABS()))}", false}, Case{"{CORRCOEFF(TRANSPOSE())}", false},
                        Case{"{GRAM(TRANSPOSE())}", false}}) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<MatrixTransformationSpec> spec = MakeTransformationSpecFromString(c.text);
    EXPECT_EQ(static_cast<bool>(CornerOfSimilarityByTransformation(*spec)), c.corner);
  }
}

}  // namespace
}  // namespace tarnella
