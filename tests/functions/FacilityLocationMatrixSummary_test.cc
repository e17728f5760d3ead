#include "functions/FacilityLocationMatrixSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/tiled_products.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"
#include "utils/RowTiles.h"

namespace tarnella {
namespace {

template <class T>
class FacilityLocationMatrixSummaryTest : public ::testing::Test {};
using SummaryElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FacilityLocationMatrixSummaryTest, SummaryElementTypes);

// The summary of `m` as a product's pass folds it: the product's row tiles on the library's threads,
// in any order, each tile's 480-column blocks in column order (a narrow last one joins the block
// before it).
template <class T>
void FoldAsAProductDoes(const RowMajorMatrix<T>& m, FacilityLocationMatrixSummary<T>& summary) {
  summary.Start(m.rows(), m.cols());
  const Eigen::Index tile_rows = tiled_products::ProductTileRows(std::max<Eigen::Index>(m.rows(), 1));
  ForEachRowTile(static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(tile_rows),
                 static_cast<double>(m.cols()) * 64.0, [&](std::size_t, std::size_t begin, std::size_t end) {
                   const auto i0 = static_cast<Eigen::Index>(begin);
                   const auto i1 = static_cast<Eigen::Index>(end);
                   for (Eigen::Index j0 = 0, j1 = 0; j0 < m.cols(); j0 = j1) {
                     j1 = m.cols() - j0 < 500 ? m.cols() : j0 + 480;
                     summary.FoldBlock(m.data(), m.cols(), i0, i1, j0, j1);
                   }
                 });
}

// The constructors' column maxima and check, with and without the summary.
template <class T>
std::vector<T> MaximaOnConstruction(const RowMajorMatrix<T>& m,
                                    const FacilityLocationMatrixSummary<T>* summary) {
  std::vector<T> maxima(static_cast<size_t>(m.cols()));
  facility_location_internal::ColumnMaximaOnConstruction(m.data(), m.rows(), m.cols(), maxima.data(),
                                                         "Invalid facility location matrix.",
                                                         {"here.cc", "Here", 1}, summary);
  return maxima;
}

// The error chain of the constructors' pass, empty when it accepts the matrix.
template <class T>
std::vector<std::string> RefusalOnConstruction(const RowMajorMatrix<T>& m,
                                               const FacilityLocationMatrixSummary<T>* summary) {
  try {
    MaximaOnConstruction(m, summary);
  } catch (...) {
    return testing::ExceptionChain(std::current_exception());
  }
  return {};
}

// Non-negative entries, with the zeros of either sign that decide a zero column's maximum: column 0
// all zeros from a -0 in row 0, column 1 from a +0 in row 0 then -0, column 2 a -0 in row 0 under
// positive entries, column 3 +0 and -0 at random.
template <class T>
RowMajorMatrix<T> MatrixWithSignedZeros(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<T> value(T(0), T(1));
  RowMajorMatrix<T> m(rows, cols);
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = value(rng);
  }
  for (Eigen::Index i = 0; i < rows; ++i) {
    if (cols > 0) m(i, 0) = i == 0 ? -T(0) : T(0);
    if (cols > 1) m(i, 1) = i == 0 ? T(0) : -T(0);
    if (cols > 3) m(i, 3) = rng() % 2 ? T(0) : -T(0);
  }
  if (cols > 2) m(0, 2) = -T(0);
  return m;
}

TYPED_TEST(FacilityLocationMatrixSummaryTest, FoldedMaximaAreTheConstructorsOwnToTheBit) {
  using T = TypeParam;
  // Shapes cutting the tiles and strips unevenly, and one of a single row or column.
  const std::vector<std::pair<Eigen::Index, Eigen::Index>> shapes = {{1, 7},   {7, 1},     {7, 7},
                                                                     {97, 97}, {97, 1031}, {250, 530}};
  for (const auto& shape : shapes) {
    const Eigen::Index rows = shape.first;
    const Eigen::Index cols = shape.second;
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    const RowMajorMatrix<T> m = MatrixWithSignedZeros<T>(rows, cols, static_cast<unsigned>(rows * 31 + cols));
    const std::vector<T> want = MaximaOnConstruction<T>(m, nullptr);
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      testing::ForEachTiledPassSetting([&] {
        FacilityLocationMatrixSummary<T> summary;
        FoldAsAProductDoes(m, summary);
        ASSERT_TRUE(summary.Describes(rows, cols));
        EXPECT_EQ(summary.FirstRefusedEntry(), rows * cols);
        const std::vector<T> got = MaximaOnConstruction(m, &summary);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
      });
    }
  }
  // The zero columns' signs are row 0's, as the walk from row 0 leaves them.
  const RowMajorMatrix<T> m = MatrixWithSignedZeros<T>(5, 4, 3);
  FacilityLocationMatrixSummary<T> summary;
  FoldAsAProductDoes(m, summary);
  const std::vector<T> got = MaximaOnConstruction(m, &summary);
  EXPECT_TRUE(std::signbit(got[0]));
  EXPECT_FALSE(std::signbit(got[1]));
  EXPECT_GT(got[2], T(0));
  EXPECT_EQ(std::signbit(got[3]), std::signbit(m(0, 3)));
}

// A negative, infinite or NaN entry is refused with the message of the first in row-major order,
// whichever block holds it and whichever thread folds it.
TYPED_TEST(FacilityLocationMatrixSummaryTest, RefusesTheFirstRefusedEntryAsTheOwnPassDoes) {
  using T = TypeParam;
  const T inf = std::numeric_limits<T>::infinity();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  struct Case {
    std::vector<std::pair<std::pair<Eigen::Index, Eigen::Index>, T>> refused;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{{0, 0}, T(-1)}}, "Matrix contains negative value -1 at (row,col)=(0,0)."},
      {{{{150, 500}, T(-2)}, {{151, 3}, T(-1)}}, "Matrix contains negative value -2 at (row,col)=(150,500)."},
      {{{{200, 529}, -inf}, {{249, 0}, nan}}, "Matrix contains negative value -inf at (row,col)=(200,529)."},
      {{{{96, 481}, inf}, {{97, 0}, T(-1)}}, "Matrix contains IEEE FP +/- Inf value at (row,col)=(96,481)."},
      {{{{120, 17}, nan}, {{120, 300}, T(-1)}},
       "Matrix contains IEEE FP +/- Inf value at (row,col)=(120,17)."},
      {{{{3, 520}, -nan}}, "Matrix contains IEEE FP +/- Inf value at (row,col)=(3,520)."},
  };
  const RowMajorMatrix<T> good = MatrixWithSignedZeros<T>(250, 530, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RowMajorMatrix<T> bad = good;
    for (const auto& [at, value] : c.refused) bad(at.first, at.second) = value;
    const std::vector<std::string> want = RefusalOnConstruction<T>(bad, nullptr);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_TRUE(testing::IsSourceMessage(want[1], "CheckValueThrowWithInfo", c.text)) << want[1];
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      testing::ForEachTiledPassSetting([&] {
        FacilityLocationMatrixSummary<T> summary;
        FoldAsAProductDoes(bad, summary);
        EXPECT_EQ(RefusalOnConstruction(bad, &summary), want);
      });
    }
  }
}

// Each row's rises above zero as the pass sums them: the count of entries above 0 exactly, and a float
// sum within the proven bound of the real sum, worked out here in long double. NaN, negative and
// signed zero entries rise by 0; a +Inf makes the sum infinite and gives no bounds.
TEST(FacilityLocationMatrixSummaryRises, BoundEachRowsRealSumAtEveryLevelAndThreadLimit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<Eigen::Index, Eigen::Index>> shapes = {
      {1, 7}, {7, 1}, {3, 47}, {97, 1031}, {250, 530}};
  for (const auto& shape : shapes) {
    const Eigen::Index rows = shape.first;
    const Eigen::Index cols = shape.second;
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    RowMajorMatrix<float> m = MatrixWithSignedZeros<float>(rows, cols, static_cast<unsigned>(rows + cols));
    std::mt19937 rng(static_cast<unsigned>(rows * cols));
    const float odd[] = {-1.0f, nan, -nan, -inf, 0x1p90f, 0x1p-140f};
    for (Eigen::Index k = 0; k < m.size(); k += 5) m.data()[k * 7 % m.size()] = odd[rng() % 6];
    if (rows > 2) m(2, cols - 1) = inf;
    std::vector<long double> sums(static_cast<size_t>(rows), 0.0L);
    std::vector<std::int64_t> counts(static_cast<size_t>(rows), 0);
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        if (m(i, j) > 0.0f) {
          sums[static_cast<size_t>(i)] += m(i, j);
          ++counts[static_cast<size_t>(i)];
        }
      }
    }
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      testing::ForEachTiledPassSetting([&] {
        FacilityLocationMatrixSummary<float> summary;
        FoldAsAProductDoes(m, summary);
        for (Eigen::Index i = 0; i < rows; ++i) {
          SCOPED_TRACE("row " + std::to_string(i));
          const facility_location_internal::FastRiseSum fast = summary.RisesAboveZero(i);
          EXPECT_EQ(fast.nonzero, counts[static_cast<size_t>(i)]);
          double lower = 0.0;
          double upper = 0.0;
          const bool bounded = facility_location_internal::BoundExactRiseSum(
              fast, FacilityLocationMatrixSummary<float>::kRiseJoinDepth, &lower, &upper);
          if (std::isinf(sums[static_cast<size_t>(i)])) {
            EXPECT_TRUE(std::isinf(fast.sum));
            EXPECT_FALSE(bounded);
          } else {
            ASSERT_TRUE(bounded);
            const auto real = static_cast<double>(sums[static_cast<size_t>(i)]);
            EXPECT_LE(lower, real);
            EXPECT_GE(upper, real);
          }
        }
      });
    }
  }
  // A double summary sums nothing: its bounds are float's.
  FacilityLocationMatrixSummary<double> summary;
  FoldAsAProductDoes(MatrixWithSignedZeros<double>(5, 5, 1), summary);
  EXPECT_EQ(summary.RisesAboveZero(4).nonzero, 0);
}

// A summary that does not describe the matrix whole (never started, of another shape, folded in
// part, or fed a block outside its shape) is not used: the constructor's own pass decides.
TYPED_TEST(FacilityLocationMatrixSummaryTest, IsIgnoredUnlessItDescribesTheWholeMatrix) {
  using T = TypeParam;
  RowMajorMatrix<T> m = MatrixWithSignedZeros<T>(30, 20, 9);
  m(17, 11) = T(-3);
  const std::vector<std::string> want = RefusalOnConstruction<T>(m, nullptr);
  ASSERT_EQ(want.size(), 2u);
  FacilityLocationMatrixSummary<T> never_started;
  FacilityLocationMatrixSummary<T> other_shape;
  other_shape.Start(20, 30);
  other_shape.FoldBlock(m.data(), 30, 0, 20, 0, 30);
  FacilityLocationMatrixSummary<T> in_part;
  in_part.Start(30, 20);
  in_part.FoldBlock(m.data(), 20, 0, 29, 0, 20);
  FacilityLocationMatrixSummary<T> outside;
  outside.Start(30, 20);
  outside.FoldBlock(m.data(), 20, 0, 30, 0, 20);
  outside.FoldBlock(m.data(), 20, 0, 30, 20, 21);
  FacilityLocationMatrixSummary<T> reset;
  FoldAsAProductDoes(m, reset);
  reset.Reset();
  const std::vector<std::pair<const char*, const FacilityLocationMatrixSummary<T>*>> summaries = {
      {"never started", &never_started},
      {"other shape", &other_shape},
      {"in part", &in_part},
      {"outside", &outside},
      {"reset", &reset}};
  for (const auto& [label, summary] : summaries) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(summary->Describes(30, 20));
    EXPECT_EQ(RefusalOnConstruction(m, summary), want);
  }
}

// Cosine similarities of `items` items of `features` features, as the rows (items_are_rows) or the
// columns of the data.
template <class T>
RowMajorMatrix<T> CosineData(Eigen::Index items, Eigen::Index features, bool items_are_rows, T low,
                             unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<T> value(low, T(1));
  RowMajorMatrix<T> X(items_are_rows ? items : features, items_are_rows ? features : items);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = value(rng);
  return X;
}

// The function built with the summary that the cosine's own pass folded equals the one built by
// its own pass: f(V) and the normalisation constant to the bit, and the same refusal.
TYPED_TEST(FacilityLocationMatrixSummaryTest, CosineFoldGivesTheSameFunction) {
  using T = TypeParam;
  struct Case {
    Eigen::Index items;
    T low;
    const char* label;
  };
  const std::vector<Case> cases = {{1, T(0), "1 item"},
                                   {7, T(0), "7 items"},
                                   {97, T(0), "97 items"},
                                   {1031, T(0), "1031 items"},
                                   {97, T(-0.5), "97 items of mixed signs"}};
  for (const Case& c : cases) {
    for (const bool items_are_rows : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (items_are_rows ? ", rows" : ", columns"));
      const RowMajorMatrix<T> X = CosineData<T>(c.items, 5, items_are_rows, c.low, 11u);
      const RowMajorMatrix<T> plain =
          matrixinplacetransformations::CosineSimilarityMatrix<T>(X, items_are_rows, {});
      std::vector<std::string> want_refusal;
      double want_value = 0.0;
      double want_constant = 0.0;
      try {
        const FacilityLocationFunction<T> f(plain, false);
        want_value = f.EvaluateGroundSet();
        want_constant = f.NormalizationConstant();
      } catch (...) {
        want_refusal = testing::ExceptionChain(std::current_exception());
      }
      EXPECT_EQ(want_refusal.empty(), c.low >= T(0));
      testing::ForEachTiledPassSetting([&] {
        FacilityLocationMatrixSummary<T> summary;
        summary.Start(c.items, c.items);
        RowMajorMatrix<T> folded = matrixinplacetransformations::CosineSimilarityMatrix<T>(
            X, items_are_rows,
            [&summary](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1,
                       RowMajorMatrix<T>& G) { summary.FoldBlock(G.data(), G.cols(), r0, r1, c0, c1); });
        ASSERT_EQ(std::memcmp(folded.data(), plain.data(), sizeof(T) * plain.size()), 0);
        ASSERT_TRUE(summary.Describes(c.items, c.items));
        try {
          const FacilityLocationFunction<T> f(std::move(folded), false, summary);
          EXPECT_TRUE(want_refusal.empty());
          EXPECT_EQ(f.EvaluateGroundSet(), want_value);
          EXPECT_EQ(f.NormalizationConstant(), want_constant);
        } catch (...) {
          EXPECT_EQ(testing::ExceptionChain(std::current_exception()), want_refusal);
        }
      });
    }
  }
}

// A zero feature vector has cosine 0 with every item; the others here have negative features only,
// so that the zeros of its row and column carry the signs the products give them.
TYPED_TEST(FacilityLocationMatrixSummaryTest, CosineOfAZeroItemKeepsRowZerosSigns) {
  using T = TypeParam;
  for (const bool items_are_rows : {true, false}) {
    SCOPED_TRACE(items_are_rows ? "rows" : "columns");
    RowMajorMatrix<T> X = -CosineData<T>(40, 3, items_are_rows, T(0.1), 4u);
    if (items_are_rows) {
      X.row(0).setZero();
    } else {
      X.col(0).setZero();
    }
    FacilityLocationMatrixSummary<T> summary;
    summary.Start(40, 40);
    RowMajorMatrix<T> G = matrixinplacetransformations::CosineSimilarityMatrix<T>(
        X, items_are_rows,
        [&summary](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<T>& R) {
          summary.FoldBlock(R.data(), R.cols(), r0, r1, c0, c1);
        });
    // Column 0 holds only zeros.
    for (Eigen::Index i = 0; i < 40; ++i) ASSERT_EQ(G(i, 0), T(0));
    const std::vector<T> want = MaximaOnConstruction<T>(G, nullptr);
    const std::vector<T> got = MaximaOnConstruction<T>(G, &summary);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
    EXPECT_EQ(std::signbit(got[0]), std::signbit(G(0, 0)));
  }
}

}  // namespace
}  // namespace tarnella
