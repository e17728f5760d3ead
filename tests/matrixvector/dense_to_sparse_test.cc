#include "matrixvector/dense_to_sparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/tiled_pass_settings.h"

namespace tarnella {
namespace {

// The compressed storage, as three arrays, so that whole forms compare at once.
template <typename T>
struct Storage {
  std::vector<int> starts;
  std::vector<int> columns;
  std::vector<T> values;
};

template <typename T>
Storage<T> StorageOf(const RowMajorSparseMatrix<T>& S) {
  EXPECT_TRUE(S.isCompressed());
  return {std::vector<int>(S.outerIndexPtr(), S.outerIndexPtr() + S.outerSize() + 1),
          std::vector<int>(S.innerIndexPtr(), S.innerIndexPtr() + S.nonZeros()),
          std::vector<T>(S.valuePtr(), S.valuePtr() + S.nonZeros())};
}

// The form walked out of the dense storage in row-major order by a plain loop.
template <typename T>
Storage<T> WalkedInRowMajorOrder(const RowMajorMatrix<T>& dense) {
  Storage<T> form;
  form.starts.push_back(0);
  const T* entry = dense.data();
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    for (Eigen::Index j = 0; j < dense.cols(); ++j, ++entry) {
      if (*entry != T(0)) {
        form.columns.push_back(static_cast<int>(j));
        form.values.push_back(*entry);
      }
    }
    form.starts.push_back(static_cast<int>(form.columns.size()));
  }
  return form;
}

TEST(SparseFormOfDense, KeepsEveryEntryThatIsNotExactlyZeroInRowMajorOrder) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  RowMajorMatrix<float> dense(3, 4);
  dense << 0, 1.5f, -0.0f, kNaN,  //
      0, 0, 0, 0,                 //
      -kInf, 0, 2, 1e-45f;
  const Storage<float> got = StorageOf(SparseFormOfDense(dense));
  EXPECT_EQ(got.starts, (std::vector<int>{0, 2, 2, 5}));
  EXPECT_EQ(got.columns, (std::vector<int>{1, 3, 0, 2, 3}));
  ASSERT_EQ(got.values.size(), 5u);
  EXPECT_EQ(got.values[0], 1.5f);
  EXPECT_TRUE(std::isnan(got.values[1]));
  EXPECT_EQ(got.values[2], -kInf);
  EXPECT_EQ(got.values[3], 2.0f);
  EXPECT_EQ(got.values[4], 1e-45f);

  for (const RowMajorMatrix<float>& empty : {RowMajorMatrix<float>(0, 3), RowMajorMatrix<float>(2, 0)}) {
    const RowMajorSparseMatrix<float> none = SparseFormOfDense(empty);
    EXPECT_EQ(none.rows(), empty.rows());
    EXPECT_EQ(none.cols(), empty.cols());
    EXPECT_EQ(none.nonZeros(), 0);
  }
}

// Over 1,531 x 1,373 entries (enough for threads, ragged against the tiles), a fifth of them not zero,
// with whole rows empty or full, the form is the one walked out in row-major order, at every thread
// limit and with huge pages on or off.
template <typename T>
void ExpectTheRowMajorWalk() {
  RowMajorMatrix<T> dense = RowMajorMatrix<T>::Zero(1531, 1373);
  std::mt19937 random(66);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (Eigen::Index k = 0; k < dense.size(); ++k) {
    const double u = uniform(random);
    if (u < 0.2) dense.data()[k] = static_cast<T>(u - 0.1);
  }
  dense.row(7).setConstant(T(3));
  dense.row(1530).setConstant(T(-1));
  dense.row(800).setZero();
  dense(20, 5) = std::numeric_limits<T>::quiet_NaN();
  dense(21, 6) = -T(0);
  const Storage<T> want = WalkedInRowMajorOrder(dense);
  testing::ForEachTiledPassSetting([&] {
    const RowMajorSparseMatrix<T> sparse = SparseFormOfDense(dense);
    EXPECT_EQ(sparse.rows(), dense.rows());
    EXPECT_EQ(sparse.cols(), dense.cols());
    ASSERT_TRUE(sparse.isCompressed());
    ASSERT_EQ(sparse.nonZeros(), static_cast<Eigen::Index>(want.values.size()));
    EXPECT_EQ(std::memcmp(sparse.outerIndexPtr(), want.starts.data(), sizeof(int) * want.starts.size()), 0);
    EXPECT_EQ(std::memcmp(sparse.innerIndexPtr(), want.columns.data(), sizeof(int) * want.columns.size()), 0);
    EXPECT_EQ(std::memcmp(sparse.valuePtr(), want.values.data(), sizeof(T) * want.values.size()), 0);
  });
}

TEST(SparseFormOfDense, IsTheRowMajorWalkWhateverTheThreads) {
  ExpectTheRowMajorWalk<float>();
  ExpectTheRowMajorWalk<double>();
}

}  // namespace
}  // namespace tarnella
