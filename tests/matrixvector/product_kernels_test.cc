#include "matrixvector/product_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "matrix_test_helpers.h"
#include "matrixvector/tiled_products.h"
#include "support/vector_levels.h"
#include "transformation_driver_test_helpers.h"

namespace tarnella::testing {
namespace {

using vector_dispatch::Level;

std::string LevelName(Level level) {
  return level == Level::kBaseline ? "baseline" : level == Level::kAvx2 ? "AVX2" : "AVX-512";
}

// The index (in storage order) of the first entry whose bits differ, or -1.
template <typename M>
long FirstDifferingBits(const M& got, const M& want) {
  for (Eigen::Index k = 0; k < got.size(); ++k) {
    if (std::memcmp(got.data() + k, want.data() + k, sizeof(*got.data())) != 0) return static_cast<long>(k);
  }
  return -1;
}

// Entries that make the order of the sums show: mixed signs over several magnitudes (products that
// cancel, and small ones that vanish beside large ones), exact zeros of both signs, subnormals; and
// the first row all -0, whose products are zeros of either sign.
template <typename T>
RowMajorMatrix<T> MixedMatrix(std::mt19937& rng, Eigen::Index rows, Eigen::Index cols,
                              bool negative_zero_row) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 15);
  std::uniform_int_distribution<int> exponent(-12, 12);
  RowMajorMatrix<T> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) {
    const int c = kind(rng);
    T v = static_cast<T>(std::ldexp(unit(rng), exponent(rng)));
    if (c == 0) v = T(0);
    if (c == 1) v = -T(0);
    if (c == 2) v = std::numeric_limits<T>::denorm_min() * T(3);
    if (c == 3) v = static_cast<T>(unit(rng) * 1e6);
    m.data()[k] = v;
  }
  if (negative_zero_row && rows > 0) m.row(0).setConstant(-T(0));
  return m;
}

// Checks, for one shape and every pairing of plain and transposed operands, that the leading columns
// the kernel forms, completed by the library as the product blocks do, give the bits of the library's
// whole product; that nothing past the leading columns is written; and returns the leading count.
template <typename T>
Eigen::Index ExpectLeadingColumnsKeepTheBits(std::mt19937& rng, Eigen::Index h, Eigen::Index depth,
                                             Eigen::Index w) {
  SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(depth) + " x " + std::to_string(w));
  const RowMajorMatrix<T> A = MixedMatrix<T>(rng, h, depth, true);
  const RowMajorMatrix<T> B = MixedMatrix<T>(rng, depth, w, false);
  const RowMajorMatrix<T> At = A.transpose();
  const RowMajorMatrix<T> Bt = B.transpose();
  RowMajorMatrix<T> want(h, w);
  want.noalias() = A * B;
  Eigen::Index lead = -1;
  auto check = [&](const auto& lhs, const auto& rhs, const char* form) {
    SCOPED_TRACE(form);
    // The result sits inside a wider matrix, as a block does, filled with a value no product gives.
    RowMajorMatrix<T> wide = RowMajorMatrix<T>::Constant(h, w + 7, T(12345));
    const Eigen::Index n = product_kernels::LeadingColumnsOfProduct(
        product_kernels::ViewOf(lhs), product_kernels::ViewOf(rhs), wide.data() + 3, wide.outerStride());
    ASSERT_TRUE(n >= 0 && n <= w) << n;
    EXPECT_TRUE((wide.leftCols(3).array() == T(12345)).all());
    EXPECT_TRUE((wide.rightCols(w + 4 - n).array() == T(12345)).all());
    if (lead >= 0) {
      EXPECT_EQ(n, lead) << "the count depends on the shape alone";
    }
    lead = n;
    // With nothing formed here the library forms it all, as before; its coefficient-based road (small
    // products) may sum a block of a wider matrix in another order than a whole one.
    if (n == 0) return;
    auto got = wide.middleCols(3, w);
    if (n < w) got.rightCols(w - n).noalias() = lhs * rhs.rightCols(w - n);
    EXPECT_EQ(FirstDifferingBits(RowMajorMatrix<T>(got), want), -1);
  };
  check(A, B, "A B");
  check(A, Bt.transpose(), "A (Bt)t");
  check(At.transpose(), B, "(At)t B");
  check(At.transpose(), Bt.transpose(), "(At)t (Bt)t");
  return lead;
}

// Heights and widths through every tail of the register blocks (4 and 8 rows; 8, 16, 32 and 128
// columns), at short depths, some of which leave products too small for the blocked kernel; then
// depths across the library's depth blocking (a block of 1016 floats or 760 doubles at most, by a
// first-level cache of 48 kB; 680 and 504 at 32 kB).
template <typename T>
void ExpectEveryShapeKeepsTheBits() {
  std::mt19937 rng(66);
  constexpr Eigen::Index kShortDepths[] = {1, 2, 3, 7, 17, 40};
  for (Eigen::Index w = 1; w <= 140; ++w) {
    ExpectLeadingColumnsKeepTheBits<T>(rng, 1 + (w * 7) % 23, kShortDepths[w % 6], w);
  }
  for (Eigen::Index h = 1; h <= 40; ++h) ExpectLeadingColumnsKeepTheBits<T>(rng, h, kShortDepths[h % 6], 37);
  for (Eigen::Index w : {255, 257, 300}) ExpectLeadingColumnsKeepTheBits<T>(rng, 13, 9, w);
  for (Eigen::Index depth : {505, 700, 1017, 1100, 2100})
    ExpectLeadingColumnsKeepTheBits<T>(rng, 11, depth, 45);
}

TEST(ProductKernels, LeadingColumnsKeepTheWholeProductsBitsAtEveryLevel) {
  for (Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    VectorLevelCap cap(level);
    ExpectEveryShapeKeepsTheBits<float>();
    ExpectEveryShapeKeepsTheBits<double>();
  }
}

// Worked out by hand: the library's panels are 8 floats or 4 doubles wide; the columns left to it
// are none or at least 2, in a product of rows + columns + depth >= 20, and the kernel takes nothing
// at the baseline level or from a product the library does not run blocked.
TEST(ProductKernels, LeadingColumnsAreTheWholePanelsTheLibraryCanFinish) {
  struct Case {
    Eigen::Index h, depth, w, want_float, want_double;
  };
  const Case cases[] = {
      {37, 29, 53, 48, 48},  // 53 = 6 * 8 + 5; 13 * 4 + 1 leaves one column: one panel less
      {37, 29, 56, 56, 56},  // whole panels
      {2, 10, 17, 8, 8},     // 16 would leave 1; doubles' 12 would leave 5, and 2 + 5 + 10 < 20
      {3, 10, 11, 0, 4},     // floats' 8 would leave 3, 3 + 3 + 10 < 20; doubles' 4 leaves 7
      {5, 2, 12, 0, 0},      // 5 + 2 + 12 < 20: summed coefficient by coefficient
      {1, 50, 64, 0, 0},     // one row: a matrix-vector product
      {30, 0, 64, 0, 0},     // no depth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.depth) + " x " + std::to_string(c.w));
    const RowMajorMatrix<float> Af = RowMajorMatrix<float>::Ones(c.h, c.depth);
    const RowMajorMatrix<float> Bf = RowMajorMatrix<float>::Ones(c.depth, c.w);
    const RowMajorMatrix<double> Ad = Af.cast<double>();
    const RowMajorMatrix<double> Bd = Bf.cast<double>();
    RowMajorMatrix<float> Rf(c.h, c.w);
    RowMajorMatrix<double> Rd(c.h, c.w);
    for (Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE(LevelName(level));
      VectorLevelCap cap(level);
      const bool wide = level != Level::kBaseline;
      EXPECT_EQ(product_kernels::LeadingColumnsOfProduct(product_kernels::ViewOf(Af),
                                                         product_kernels::ViewOf(Bf), Rf.data(), c.w),
                wide ? c.want_float : 0);
      EXPECT_EQ(product_kernels::LeadingColumnsOfProduct(product_kernels::ViewOf(Ad),
                                                         product_kernels::ViewOf(Bd), Rd.data(), c.w),
                wide ? c.want_double : 0);
    }
  }
}

// The scaled form against the library's own `R += alpha * (lhs * rhs)`, which runs every depth block
// through its block-panel kernel with that alpha: from mixed initial values, over every tail of the
// panels and across its depth blocking (under small caches too), with plain and transposed operands.
// The leading columns must carry the library's bits and the rest must be left as they were.
template <typename T>
void ExpectScaledLeadingColumnsKeepTheBits(std::mt19937& rng, Eigen::Index h, Eigen::Index depth,
                                           Eigen::Index w, T alpha, bool wide) {
  SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(depth) + " x " + std::to_string(w) +
               " alpha=" + std::to_string(alpha));
  const RowMajorMatrix<T> A = MixedMatrix<T>(rng, h, depth, true);
  const RowMajorMatrix<T> B = MixedMatrix<T>(rng, depth, w, false);
  const RowMajorMatrix<T> start = MixedMatrix<T>(rng, h, w, false);
  const RowMajorMatrix<T> At = A.transpose();
  const RowMajorMatrix<T> Bt = B.transpose();
  RowMajorMatrix<T> want = start;
  want.noalias() += alpha * (A * B);
  Eigen::Index kc = depth, mc = w, nc = h;
  Eigen::internal::computeProductBlockingSizes<T, T, 1>(kc, mc, nc, Eigen::Index(1));
  // The library's two-packet panels: 8 floats, 4 doubles.
  const Eigen::Index panel = sizeof(T) == sizeof(float) ? 8 : 4;
  const Eigen::Index lead_wanted = wide ? w / panel * panel : 0;
  auto check = [&](const auto& lhs, const auto& rhs, const char* form) {
    SCOPED_TRACE(form);
    RowMajorMatrix<T> got = start;
    const Eigen::Index n = product_kernels::AddScaledLeadingColumnsOfProduct(
        product_kernels::ViewOf(lhs), product_kernels::ViewOf(rhs), alpha, kc, got.data(), got.outerStride());
    ASSERT_EQ(n, lead_wanted);
    EXPECT_EQ(FirstDifferingBits(RowMajorMatrix<T>(got.leftCols(n)), RowMajorMatrix<T>(want.leftCols(n))),
              -1);
    EXPECT_EQ(FirstDifferingBits(RowMajorMatrix<T>(got.rightCols(w - n)),
                                 RowMajorMatrix<T>(start.rightCols(w - n))),
              -1);
  };
  check(A, B, "A B");
  check(At.transpose(), Bt.transpose(), "(At)t (Bt)t");
  check(A, Bt.transpose(), "A (Bt)t");
}

TEST(ProductKernels, ScaledLeadingColumnsAddWhatTheLibrarysKernelAddsAtEveryLevel) {
  const std::ptrdiff_t l1 = Eigen::l1CacheSize(), l2 = Eigen::l2CacheSize(), l3 = Eigen::l3CacheSize();
  for (const bool small_caches : {false, true}) {
    SCOPED_TRACE(small_caches ? "small caches" : "this machine's caches");
    // Small caches cut a depth of 300 into several blocks on every machine.
    if (small_caches) Eigen::setCpuCacheSizes(4 << 10, 32 << 10, 256 << 10);
    for (Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE(LevelName(level));
      VectorLevelCap cap(level);
      const bool wide = level != Level::kBaseline;
      std::mt19937 rng(67);
      constexpr double kAlphas[] = {-2.0, 0.3, 1.0};
      // Products the library runs blocked: at least 2 rows and columns, rows + columns + depth >= 20.
      for (Eigen::Index w = 2; w <= 70; ++w) {
        const Eigen::Index h = 2 + (w * 5) % 19;
        const Eigen::Index depth = std::max<Eigen::Index>(20 - h - w, 1 + (w * 3) % 13);
        ExpectScaledLeadingColumnsKeepTheBits<float>(rng, h, depth, w, static_cast<float>(kAlphas[w % 3]),
                                                     wide);
        ExpectScaledLeadingColumnsKeepTheBits<double>(rng, h, depth, w, kAlphas[w % 3], wide);
      }
      ExpectScaledLeadingColumnsKeepTheBits<float>(rng, 9, 300, 45, -2.0f, wide);
      ExpectScaledLeadingColumnsKeepTheBits<double>(rng, 9, 300, 45, 0.3, wide);
    }
    Eigen::setCpuCacheSizes(l1, l2, l3);
  }
}

// The products the similarity families use, block by block over several threads, at every level:
// shapes past one column block and one row tile, with ragged edges.
TEST(ProductKernels, TiledProductsKeepTheWholeProductsBitsAtEveryLevel) {
  std::mt19937 rng(7);
  const RowMajorMatrix<float> Xf = MixedMatrix<float>(rng, 509, 21, true);
  const RowMajorMatrix<double> Xd = MixedMatrix<double>(rng, 130, 501, true);
  const RowMajorMatrix<double> Yd = MixedMatrix<double>(rng, 501, 75, false);
  RowMajorMatrix<float> want_rows(509, 509), want_cols(21, 21);
  want_rows.noalias() = Xf * Xf.transpose();
  want_cols.noalias() = Xf.transpose() * Xf;
  RowMajorMatrix<double> want_product(130, 75);
  want_product.noalias() = Xd * Yd;
  for (Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    VectorLevelCap cap(level);
    for (int limit : {1, 3}) {
      SCOPED_TRACE("thread limit " + std::to_string(limit));
      LibraryThreadLimitScope threads(limit);
      EXPECT_EQ(FirstDifferingBits(tiled_products::InnerProductsOfRows(Xf), want_rows), -1);
      EXPECT_EQ(FirstDifferingBits(tiled_products::InnerProductsOfCols(Xf), want_cols), -1);
      EXPECT_EQ(FirstDifferingBits(tiled_products::Product(Xd, Yd), want_product), -1);
    }
  }
}

// The cosine similarity through the program's transformation pipeline, saved as .npy, at every level,
// byte for byte what the program saved before the wide kernels existed (make_product_kernel_fixtures.py).
TEST(ProductKernels, SavedCosineSimilarityMatchesThePreviousProgramAtEveryLevel) {
  const std::string dir = std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/";
  const RowMajorMatrix<float> features =
      matrixio::ReadMatrixFromNumpyFile<float>(dir + "cossim_features.npy");
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string want = bytes(dir + "cossim_expected.npy");
  ASSERT_EQ(want.size(), 40080u);
  const std::string saved = ::testing::TempDir() + "product_kernels_cossim.npy";
  for (Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    VectorLevelCap cap(level);
    std::remove(saved.c_str());
    Transformed("{SAVE(filename='" + saved + "',COSSIM(TRANSPOSE()))}", features);
    EXPECT_TRUE(bytes(saved) == want);
  }
  std::remove(saved.c_str());
}

}  // namespace
}  // namespace tarnella::testing
