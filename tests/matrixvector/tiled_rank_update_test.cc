#include "matrixvector/tiled_rank_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "matrix_test_helpers.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella::testing {
namespace {

// The library's own blocking of the update of an n x n result over `depth` coordinates: whether it
// cuts the result into several row blocks, and the depth into several blocks.
template <typename T>
std::pair<bool, bool> LibraryCutsRowsAndDepth(Eigen::Index n, Eigen::Index depth) {
  Eigen::internal::gemm_blocking_space<Eigen::RowMajor, T, T, Eigen::Dynamic, Eigen::Dynamic, Eigen::Dynamic>
      blocking(n, n, depth, 1, false);
  return {blocking.mc() < n, blocking.kc() < depth};
}

// The first entry on or below the diagonal whose bits differ, as "r,c", or "" where none does.
template <typename T>
std::string FirstLowerBitDifference(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want) {
  for (Eigen::Index r = 0; r < want.rows(); ++r) {
    const T* g = got.data() + r * got.cols();
    const T* w = want.data() + r * want.cols();
    if (std::memcmp(g, w, sizeof(T) * static_cast<std::size_t>(r + 1)) == 0) continue;
    for (Eigen::Index c = 0; c <= r; ++c) {
      if (std::memcmp(g + c, w + c, sizeof(T)) != 0) return std::to_string(r) + "," + std::to_string(c);
    }
  }
  return "";
}

struct UpdateCase {
  Eigen::Index n, depth;
  bool items_are_rows;
  double weight;
};

// The update in tiles against the library's whole update from the same random initial values, at a
// thread limit of 3 (the tiles do not depend on it), or at every setting.
template <typename T>
void ExpectTheLibraryUpdatesBits(std::mt19937& rng, const UpdateCase& c, bool every_setting) {
  SCOPED_TRACE("n=" + std::to_string(c.n) + " depth=" + std::to_string(c.depth) +
               (c.items_are_rows ? " rows" : " columns") + " weight=" + std::to_string(c.weight));
  const RowMajorMatrix<T> X =
      c.items_are_rows ? RandomMatrix<T>(rng, c.n, c.depth) : RandomMatrix<T>(rng, c.depth, c.n);
  // Initial values of either sign and many magnitudes, without drawing n^2 random numbers.
  const RowMajorMatrix<T> start = RowMajorMatrix<T>::NullaryExpr(
      c.n, c.n, [](Eigen::Index r, Eigen::Index j) { return T((3 * r + 7 * j) % 23 - 11) / T(r % 9 + 1); });
  const T weight = static_cast<T>(c.weight);
  RowMajorMatrix<T> want = start;
  // The library's update reads through an empty operand's null pointer: nothing to add there.
  if (c.n > 0 && c.depth > 0) {
    if (c.items_are_rows) {
      want.template selfadjointView<Eigen::Lower>().rankUpdate(X, weight);
    } else {
      want.template selfadjointView<Eigen::Lower>().rankUpdate(X.transpose(), weight);
    }
  }
  const auto run = [&] {
    RowMajorMatrix<T> got = RowMajorMatrix<T>::Constant(c.n, c.n, T(-7));
    tiled_products::AddWeightedGramToLowerTriangleInTiles<T>(
        got, X, c.items_are_rows, weight,
        [&start](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<T>& D) {
          for (Eigen::Index r = r0; r < r1; ++r) {
            const Eigen::Index n = D.cols();
            std::copy(start.data() + r * n + c0, start.data() + r * n + std::min(c1, r + 1),
                      D.data() + r * n + c0);
          }
        },
        {});
    EXPECT_EQ(FirstLowerBitDifference(got, want), "");
  };
  if (every_setting) {
    ForEachTiledPassSetting(run);
    return;
  }
  LibraryThreadLimitScope scope(3);
  run();
}

// Every item count up to 300 (every tail of the register blocks, the 8-wide panels and the 192-row
// tiles), at depths from 1 to past the depth blocking, rows and columns, weights -2, 1 and 0.3. The
// library's blocking follows the CPU's cache sizes: under this machine's, then under small ones that
// make it cut the rows into several blocks and the depth into several blocks on every machine, where
// the tiles must follow its cuts.
template <typename T>
void ExpectTheLibraryUpdatesBitsOverTheSweepAtThisLevel() {
  constexpr Eigen::Index kDepths[] = {1, 2, 3, 5, 8, 13, 17, 64, 16, 1};
  constexpr double kWeights[] = {-2, 1, 0.3};
  const std::ptrdiff_t l1 = Eigen::l1CacheSize(), l2 = Eigen::l2CacheSize(), l3 = Eigen::l3CacheSize();
  for (const bool small_caches : {false, true}) {
    SCOPED_TRACE(small_caches ? "small caches" : "this machine's caches");
    if (small_caches) Eigen::setCpuCacheSizes(4 << 10, 32 << 10, 256 << 10);
    std::mt19937 rng(66);
    int row_blocks = 0;
    int depth_blocks = 0;
    const auto check = [&](const UpdateCase& c, bool every_setting) {
      const auto [rows_cut, depth_cut] = LibraryCutsRowsAndDepth<T>(c.n, c.depth);
      row_blocks += rows_cut;
      depth_blocks += depth_cut;
      ExpectTheLibraryUpdatesBits<T>(rng, c, every_setting);
    };
    // Every count under the small caches; every seventh under this machine's, to keep the test short.
    for (Eigen::Index n = 1; n <= 300; n += small_caches ? 1 : 7) {
      check(UpdateCase{n, kDepths[n % 10], n % 2 == 0, kWeights[n % 3]}, false);
    }
    for (const Eigen::Index n : {1, 13, 97, 130}) check(UpdateCase{n, 1300, n % 2 == 1, -2}, false);
    // Enough work for the library's threads, at every setting (in several row blocks under small
    // caches).
    check(UpdateCase{400, 64, true, -2}, true);
    check(UpdateCase{0, 5, true, -2}, false);
    check(UpdateCase{40, 0, false, 1}, false);
    Eigen::setCpuCacheSizes(l1, l2, l3);
    if (small_caches) {
      EXPECT_GT(row_blocks, 100);
      EXPECT_GE(depth_blocks, 4);
    }
  }
}

// The sweep at every vector level of the machine: the wider levels form the two-packet panels of the
// chunks off the diagonal.
template <typename T>
void ExpectTheLibraryUpdatesBitsOverTheSweep() {
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    VectorLevelCap cap(level);
    ExpectTheLibraryUpdatesBitsOverTheSweepAtThisLevel<T>();
  }
}

TEST(TiledRankUpdate, KeepsTheLibraryUpdatesBitsForEveryTailAndBlockingInFloat) {
  ExpectTheLibraryUpdatesBitsOverTheSweep<float>();
}

TEST(TiledRankUpdate, KeepsTheLibraryUpdatesBitsForEveryTailAndBlockingInDouble) {
  ExpectTheLibraryUpdatesBitsOverTheSweep<double>();
}

TEST(TiledRankUpdate, StepsSeeEveryEntryOnceAroundItsProduct) {
  // Items (i, 1) have inner products i j + 1. The initial step writes 1000, the product adds i j + 1
  // (exact in double), the finish halves the entry and writes its mirror as -1: an entry missed,
  // visited twice or finished before its product shows.
  const Eigen::Index n = 530;
  RowMajorMatrix<double> X(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) X.row(i) << double(i), 1.0;
  RowMajorMatrix<double> D = RowMajorMatrix<double>::Constant(n, n, -5.0);
  LibraryThreadLimitScope scope(3);
  tiled_products::AddWeightedGramToLowerTriangleInTiles<double>(
      D, X, true, 1.0,
      [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<double>& M) {
        for (Eigen::Index r = r0; r < r1; ++r) {
          for (Eigen::Index c = c0; c < std::min(c1, r + 1); ++c) M(r, c) += 1005.0;
        }
      },
      [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<double>& M) {
        for (Eigen::Index r = r0; r < r1; ++r) {
          for (Eigen::Index c = c0; c < std::min(c1, r + 1); ++c) {
            M(r, c) /= 2;
            if (c < r) M(c, r) = -1.0;
          }
        }
      });
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      const double want = j <= i ? (1000.0 + double(i) * double(j) + 1.0) / 2 : -1.0;
      ASSERT_EQ(D(i, j), want) << i << "," << j;
    }
  }
}

}  // namespace
}  // namespace tarnella::testing
