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

template <typename T>
bool SameValueBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
}

// The form built entry by entry: reserve a row's count, insert in row-major order, compress.
template <typename T>
RowMajorSparseMatrix<T> InsertedOneByOne(const RowMajorMatrix<T>& dense) {
  RowMajorSparseMatrix<T> sparse(dense.rows(), dense.cols());
  Eigen::VectorXi per_row = Eigen::VectorXi::Zero(dense.rows());
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    for (Eigen::Index j = 0; j < dense.cols(); ++j) per_row[i] += dense(i, j) != T(0) ? 1 : 0;
  }
  sparse.reserve(per_row);
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    for (Eigen::Index j = 0; j < dense.cols(); ++j) {
      if (dense(i, j) != T(0)) sparse.insert(i, j) = dense(i, j);
    }
  }
  sparse.makeCompressed();
  return sparse;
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
// with whole rows empty or full, the form is the one built entry by entry, at every thread limit and
// with huge pages on or off.
template <typename T>
void ExpectTheFormBuiltEntryByEntry() {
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
  const Storage<T> want = StorageOf(InsertedOneByOne(dense));
  testing::ForEachTiledPassSetting([&] {
    const RowMajorSparseMatrix<T> sparse = SparseFormOfDense(dense);
    EXPECT_EQ(sparse.rows(), dense.rows());
    EXPECT_EQ(sparse.cols(), dense.cols());
    const Storage<T> got = StorageOf(sparse);
    EXPECT_EQ(got.starts, want.starts);
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_TRUE(SameValueBits(got.values, want.values));
  });
}

TEST(SparseFormOfDense, IsTheFormBuiltEntryByEntryWhateverTheThreads) {
  ExpectTheFormBuiltEntryByEntry<float>();
  ExpectTheFormBuiltEntryByEntry<double>();
}

}  // namespace
}  // namespace tarnella
