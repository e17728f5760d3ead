#include "matrixvector/sparse_cosine_neighbors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "matrix_test_helpers.h"
#include "matrixvector/dense_to_sparse.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/matrix_transformation_language.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella::testing {
namespace {

// The compressed storage with the values as their bits, so that whole forms compare at once.
struct Storage {
  std::vector<int> starts;
  std::vector<int> columns;
  std::vector<std::uint64_t> value_bits;
  bool operator==(const Storage& other) const {
    return starts == other.starts && columns == other.columns && value_bits == other.value_bits;
  }
};

template <typename T>
Storage StorageOf(const RowMajorSparseMatrix<T>& S) {
  EXPECT_TRUE(S.isCompressed());
  Storage form{std::vector<int>(S.outerIndexPtr(), S.outerIndexPtr() + S.outerSize() + 1),
               std::vector<int>(S.innerIndexPtr(), S.innerIndexPtr() + S.nonZeros()),
               {}};
  for (Eigen::Index p = 0; p < S.nonZeros(); ++p) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, S.valuePtr() + p, sizeof(T));
    form.value_bits.push_back(bits);
  }
  return form;
}

std::string TextOf(const CosineNeighborsForm& form) {
  const std::string knn =
      "KNN(kvalue=" + std::to_string(form.k) + ",COSSIM(" + (form.items_are_rows ? "TRANSPOSE()" : "") + "))";
  return "{" + (form.transposed ? "TRANSPOSE(" + knn + ")" : knn) + "}";
}

// What the dense driver and SparseFormOfDense give.
template <typename T>
Storage DenseRoad(const RowMajorMatrix<T>& X, const CosineNeighborsForm& form) {
  RowMajorMatrix<T> M = X;
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(TextOf(form)), &M, nullptr);
  return StorageOf(SparseFormOfDense(M));
}

// n random items of `depth` values, with ties and the cosine's edge cases among the first: item 1
// repeats item 0, item 2 is zero, item 3 is item 0 times 2^70 (its squares overflow float) and
// item 4 is item 5 times 2^-80 (its squares underflow). As rows, or as the columns of the result.
template <typename T>
RowMajorMatrix<T> Items(std::mt19937& rng, Eigen::Index n, Eigen::Index depth, bool as_rows) {
  RowMajorMatrix<T> items = RandomMatrix<T>(rng, n, depth);
  if (n > 1) items.row(1) = items.row(0);
  if (n > 2) items.row(2).setZero();
  if (n > 3) items.row(3) = items.row(0) * std::ldexp(T(1), 70);
  if (n > 5) items.row(4) = items.row(5) * std::ldexp(T(1), -80);
  if (as_rows) return items;
  return items.transpose();
}

TEST(SparseCosineNeighbors, EqualsTheDenseRoadBitForBit) {
  std::mt19937 rng(4242);
  for (const Eigen::Index n : {1, 7, 97, 300, 1031}) {
    for (const bool as_rows : {true, false}) {
      const RowMajorMatrix<float> X = Items<float>(rng, n, 6, as_rows);
      // k = n keeps every cosine that is not 0, and k = 1 the largest alone: both shown on the shapes
      // up to 300, to keep the test short.
      for (const int k : {1, 10, static_cast<int>(n)}) {
        if (k > n || (k != 10 && n > 300)) continue;
        for (const bool transposed : {false, true}) {
          const CosineNeighborsForm form{as_rows, k, transposed};
          SCOPED_TRACE(TextOf(form) + " n=" + std::to_string(n));
          ASSERT_TRUE(CosineNeighborsTake(X, form));
          const Storage want = DenseRoad(X, form);
          // The default band, one product row tile, and three tiles.
          for (const Eigen::Index band : {0, 1, 250}) {
            SCOPED_TRACE("band " + std::to_string(band));
            EXPECT_TRUE(StorageOf(SparseCosineNeighbors(X, form, band)) == want);
          }
        }
      }
    }
  }
}

// 1,031 items of 24 values, enough work for the library's threads: in one band (its selection runs
// on threads too) and in four bands of three product row tiles, the last one ragged. Every vector
// level at the machine's threads, then every thread limit and page size at the widest level.
TEST(SparseCosineNeighbors, KeepsItsBitsAtEveryThreadLimitPageSizeAndVectorLevel) {
  std::mt19937 rng(77);
  const RowMajorMatrix<float> X = Items<float>(rng, 1031, 24, true);
  const RowMajorMatrix<double> Xd = Items<double>(rng, 1031, 24, false);
  const CosineNeighborsForm form{true, 10, true};
  const CosineNeighborsForm form_d{false, 3, false};
  const Storage want = DenseRoad(X, form);
  const Storage want_d = DenseRoad(Xd, form_d);
  const auto expect_both = [&] {
    EXPECT_TRUE(StorageOf(SparseCosineNeighbors(X, form, 1031)) == want);
    EXPECT_TRUE(StorageOf(SparseCosineNeighbors(Xd, form_d, 250)) == want_d);
  };
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
    const VectorLevelCap cap(level);
    expect_both();
  }
  ForEachTiledPassSetting(expect_both);
}

TEST(SparseCosineNeighbors, RecognisesOnlyAKnnOfACosine) {
  struct Case {
    const char* text;
    std::optional<CosineNeighborsForm> want;
  };
  const Case cases[] = {
      {"{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}", CosineNeighborsForm{true, 10, true}},
      {"{KNN(COSSIM())}", CosineNeighborsForm{false, 1, false}},
      {"{KNN(kvalue=3,COSSIM(TRANSPOSE()))}", CosineNeighborsForm{true, 3, false}},
      {"{KNN(kvalue=3,resymmetrize=Mean,COSSIM(TRANSPOSE()))}", std::nullopt},
      {"{TRANSPOSE(KNN(kvalue=0,COSSIM()))}", CosineNeighborsForm{false, 0, true}},
      {"{KNN(kvalue=3,resymmetrize=Max,COSSIM())}", std::nullopt},
      {"{KNN(kvalue=2.5,COSSIM())}", std::nullopt},
      {"{KNN(kvalue=3,CORRCOEFF())}", std::nullopt},
      {"{PNN(COSSIM())}", std::nullopt},
      {"{COSSIM()}", std::nullopt},
      {"{RELU(KNN(kvalue=3,COSSIM()))}", std::nullopt},
      {"{KNN(kvalue=3,COSSIM(RELU()))}", std::nullopt},
      {"{KNN(kvalue=3,COSSIM(TRANSPOSE(TRANSPOSE())))}", std::nullopt},
      {"{TRANSPOSE(TRANSPOSE(KNN(kvalue=3,COSSIM())))}", std::nullopt},
      {"{KNN(kvalue=3,COSSIM(RANDMAT(rows=4,cols=3)))}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<CosineNeighborsForm> got = MatchCosineNeighbors(MatrixTransformationSpec(c.text));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->items_are_rows, c.want->items_are_rows);
    EXPECT_EQ(got->k, c.want->k);
    EXPECT_EQ(got->transposed, c.want->transposed);
  }
}

TEST(SparseCosineNeighbors, TakesOnlyInputsTheDenseRoadRunsWithoutError) {
  RowMajorMatrix<float> X = RowMajorMatrix<float>::Ones(4, 3);  // 4 items as rows, 3 as columns
  struct Case {
    CosineNeighborsForm form;
    bool want;
  };
  for (const Case& c :
       {Case{{true, 4, false}, true}, Case{{true, 1, true}, true}, Case{{true, 0, false}, false},
        Case{{true, 5, false}, false}, Case{{false, 3, false}, true}, Case{{false, 4, false}, false}}) {
    SCOPED_TRACE(TextOf(c.form));
    EXPECT_EQ(CosineNeighborsTake(X, c.form), c.want);
  }
  const CosineNeighborsForm form{true, 1, false};
  EXPECT_FALSE(CosineNeighborsTake(RowMajorMatrix<float>(0, 3), form));
  X(2, 1) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(CosineNeighborsTake(X, form));
  X(2, 1) = -std::numeric_limits<float>::infinity();
  EXPECT_FALSE(CosineNeighborsTake(X, form));
  // An item count whose k entries a row pass the 32-bit indices.
  const RowMajorMatrix<float> wide = RowMajorMatrix<float>::Ones(1, 46341);
  EXPECT_FALSE(CosineNeighborsTake(wide, CosineNeighborsForm{false, 46341, false}));
}

}  // namespace
}  // namespace tarnella::testing
