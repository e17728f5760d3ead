#include "matrixvector/matrix_nearest_neighbors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::SparseOf;
using ::tarnella::testing::Stored;

template <typename T>
class NearestNeighbors : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(NearestNeighbors, FloatingTypes);

// The k largest of a row by brute force: order the columns by value, larger first and, among equal
// values, the higher column first; keep the first k.
template <typename T>
std::vector<T> BruteForceKNNRow(const std::vector<T>& row, int k) {
  std::vector<int> order(row.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return row[a] > row[b] || (row[a] == row[b] && a > b); });
  std::vector<T> out(row.size(), T(0));
  for (int i = 0; i < k; ++i) out[order[i]] = row[order[i]];
  return out;
}

// A 1 x n matrix of the values, each rounded once to T.
template <typename T>
RowMajorMatrix<T> OneRow(const std::vector<double>& values) {
  RowMajorMatrix<T> m(1, static_cast<Eigen::Index>(values.size()));
  for (std::size_t j = 0; j < values.size(); ++j) m(0, j) = static_cast<T>(values[j]);
  return m;
}

// ---- Dense KNN ----

TYPED_TEST(NearestNeighbors, DenseKNNRows) {
  using T = TypeParam;
  struct Case {
    const char* label;
    std::vector<double> row;
    int k;
    std::vector<double> want;
  };
  for (const Case& c : {
           Case{"tie resolved for the last column", {5, 3, 3, 3, 1}, 2, {5, 0, 0, 3, 0}},
           Case{"negatives", {-1, -3, -2}, 1, {-1, 0, 0}},
           Case{"threshold zero", {0, 0, 0, 5}, 2, {0, 0, 0, 5}},
           // The surplus of ties goes from the front of the row with the entries below the threshold
           // already zeroed, so with a threshold of zero a zeroed negative takes a tie's place: the
           // -0 stays.
           Case{"threshold zero after a negative", {-1, -0.0, 0, 5}, 2, {0, -0.0, 0, 5}},
           Case{"threshold zero after two negatives", {-1, -0.0, -2, -0.0, 0, 5}, 2, {0, 0, 0, -0.0, 0, 5}},
           Case{"all equal", {2, 2, 2, 2}, 2, {0, 0, 2, 2}},
           Case{"k = cols", {1, 4, 2}, 3, {1, 4, 2}},
           Case{"k = 1 of distinct values", {0.5, 0.9, 0.1, 0.7}, 1, {0, 0.9, 0, 0}},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = OneRow<T>(c.row);
    MatrixKNNInPlace(m, c.k, RESYMMETRIZE_NONE);
    EXPECT_TRUE(SameBits(m, OneRow<T>(c.want)));
  }
}

TYPED_TEST(NearestNeighbors, DenseKNNResymmetrisesASquareMatrix) {
  using T = TypeParam;
  // k = 1 keeps 5, 4 and 6; the maximum form then mirrors each across the diagonal.
  RowMajorMatrix<T> m = MatrixOf<T>({{1, 5, 2}, {4, 1, 3}, {0, 6, 2}});
  MatrixKNNInPlace(m, 1, RESYMMETRIZE_MAX);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 5, 0}, {5, 0, 6}, {0, 6, 0}})));
  // k = cols changes no row but still resymmetrises.
  m = MatrixOf<T>({{1, 2}, {3, 4}});
  MatrixKNNInPlace(m, 2, RESYMMETRIZE_MIN);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{1, 2}, {2, 4}})));
  // A 2 x 3 matrix with no resymmetrisation is sparsified and left non-square.
  m = MatrixOf<T>({{1, 2, 3}, {6, 5, 4}});
  MatrixKNNInPlace(m, 2, RESYMMETRIZE_NONE);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 2, 3}, {6, 5, 0}})));
  // Rows without entries pass unchanged.
  RowMajorMatrix<T> empty(0, 4);
  MatrixKNNInPlace(empty, 2, RESYMMETRIZE_NONE);
  EXPECT_EQ(empty.rows(), 0);
}

TYPED_TEST(NearestNeighbors, DenseKNNMatchesBruteForceForEveryKAndEverySplit) {
  using T = TypeParam;
  std::mt19937 rng(42);
  // Few distinct values, so that most rows have ties at the threshold; 50 columns reach both the
  // small-k and the large-k selection.
  std::uniform_int_distribution<int> level(-3, 6);
  for (Eigen::Index rows : {1, 5, 6, 7, 11, 12, 100}) {
    RowMajorMatrix<T> base(rows, 50);
    for (Eigen::Index i = 0; i < base.size(); ++i) base.data()[i] = static_cast<T>(level(rng) * 0.25);
    for (int k : {1, 7, 33, 50}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, k = " << k);
      RowMajorMatrix<T> want(rows, 50);
      for (Eigen::Index i = 0; i < rows; ++i) {
        std::vector<T> row(base.row(i).data(), base.row(i).data() + 50);
        const std::vector<T> kept = BruteForceKNNRow(row, k);
        for (int j = 0; j < 50; ++j) want(i, j) = kept[j];
      }
      RowMajorMatrix<T> got = base;
      MatrixKNNInPlace(got, k, RESYMMETRIZE_NONE);
      EXPECT_TRUE(SameBits(got, want));
      if (k == 50) continue;  // KNNRowRangeWorker expects k < cols
      for (std::size_t block : {std::size_t{2}, static_cast<std::size_t>(rows)}) {
        RowMajorMatrix<T> split = base;
        KNNRowRangeWorker(&split, k, 0, static_cast<std::size_t>(rows), block);
        EXPECT_TRUE(SameBits(split, want)) << "block " << block;
      }
    }
  }
}

// Rows enough for the library's threads (1001 x 1003, ragged against the row tiles): the kept
// entries are the brute force's at every thread limit, with huge pages on or off, and a NaN is
// reported at its first place in row order whichever tile meets one first.
TYPED_TEST(NearestNeighbors, DenseKNNOnThreadsKeepsTheBruteForceEntries) {
  using T = TypeParam;
  std::mt19937 rng(66);
  std::uniform_int_distribution<int> level(-3, 60);
  RowMajorMatrix<T> base(1001, 1003);
  for (Eigen::Index i = 0; i < base.size(); ++i) base.data()[i] = static_cast<T>(level(rng) * 0.25);
  RowMajorMatrix<T> want(base.rows(), base.cols());
  for (Eigen::Index i = 0; i < base.rows(); ++i) {
    const std::vector<T> row(base.row(i).data(), base.row(i).data() + base.cols());
    const std::vector<T> kept = BruteForceKNNRow(row, 7);
    std::copy(kept.begin(), kept.end(), want.row(i).data());
  }
  RowMajorMatrix<T> nan = base;
  nan(900, 3) = std::numeric_limits<T>::quiet_NaN();
  nan(450, 1000) = std::numeric_limits<T>::quiet_NaN();
  ::tarnella::testing::ForEachTiledPassSetting([&] {
    RowMajorMatrix<T> got = base;
    MatrixKNNInPlace(got, 7, RESYMMETRIZE_NONE);
    EXPECT_TRUE(SameBits(got, want));
    EXPECT_THROW_SOURCE_MESSAGE(MatrixKNNInPlace(nan, 7, RESYMMETRIZE_NONE), std::invalid_argument,
                                "MatrixKNNInPlace",
                                "Unable to sparsify a matrix holding NaN at (row,col)=(450,1000).");
  });
}

// A matrix selected band by band: every row's entries handed on are the non-zero entries of the whole
// matrix's selected row, in column order, and a NaN is refused with the whole matrix's message, its
// row counted from the whole matrix's first.
TYPED_TEST(NearestNeighbors, ABandIsSelectedAsItsRowsOfTheWholeMatrix) {
  using T = TypeParam;
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> level(-3, 40);
  RowMajorMatrix<T> base(310, 97);
  for (Eigen::Index i = 0; i < base.size(); ++i) base.data()[i] = static_cast<T>(level(rng) * 0.5);
  for (const int k : {1, 5, 97}) {
    SCOPED_TRACE(k);
    RowMajorMatrix<T> want = base;
    MatrixKNNInPlace(want, k, RESYMMETRIZE_NONE);
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      RowMajorMatrix<T> got = RowMajorMatrix<T>::Zero(base.rows(), base.cols());
      bool in_order = true;
      for (const Eigen::Index first : {0, 100, 200, 300}) {
        const Eigen::Index rows = std::min<Eigen::Index>(100, base.rows() - first);
        const RowMajorMatrix<T> band = base.middleRows(first, rows);
        KNNOfRowBand<T>(band.data(), rows, band.cols(), first, k,
                        [&](Eigen::Index i, const int* columns, const T* values, std::size_t count) {
                          for (std::size_t p = 0; p < count; ++p) {
                            in_order =
                                in_order && (p == 0 || columns[p - 1] < columns[p]) && values[p] != T(0);
                            got(first + i, columns[p]) = values[p];
                          }
                        });
      }
      EXPECT_TRUE(in_order);
      EXPECT_TRUE(SameBits(got, want));
    });
  }
  RowMajorMatrix<T> band = base.middleRows(200, 100);
  band(70, 3) = std::numeric_limits<T>::quiet_NaN();
  band(40, 90) = std::numeric_limits<T>::quiet_NaN();
  const auto ignore = [](Eigen::Index, const int*, const T*, std::size_t) {};
  EXPECT_THROW_SOURCE_MESSAGE(KNNOfRowBand<T>(band.data(), 100, 97, 200, 5, ignore), std::invalid_argument,
                              "MatrixKNNInPlace",
                              "Unable to sparsify a matrix holding NaN at (row,col)=(240,90).");
}

// A row's kept entries that are not exactly 0, in column order, by brute force.
template <typename T>
std::vector<std::pair<int, T>> BruteForceKeptEntries(const std::vector<T>& row, int k) {
  const std::vector<T> kept = BruteForceKNNRow(row, k);
  std::vector<std::pair<int, T>> entries;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    if (kept[j] != T(0)) entries.emplace_back(static_cast<int>(j), kept[j]);
  }
  return entries;
}

// Rows [begin, end) of M, selected by one KNNOfRowsByColumns that has their columns in runs of `run`.
template <typename T>
std::vector<std::vector<std::pair<int, T>>> SelectInRuns(KNNOfRowsByColumns<T>& selection,
                                                         const RowMajorMatrix<T>& M, Eigen::Index begin,
                                                         Eigen::Index end, Eigen::Index run) {
  selection.Start(begin, end - begin);
  for (Eigen::Index j0 = 0; j0 < M.cols(); j0 += run) {
    selection.Read(M.data() + begin * M.cols() + j0, M.cols(), j0, std::min(run, M.cols() - j0));
  }
  std::vector<std::vector<std::pair<int, T>>> got(static_cast<std::size_t>(end - begin));
  selection.Finish([&](Eigen::Index i, const int* columns, const T* values, std::size_t count) {
    for (std::size_t p = 0; p < count; ++p)
      got[static_cast<std::size_t>(i)].emplace_back(columns[p], values[p]);
  });
  return got;
}

// Rows read in runs of columns keep the brute force's entries at every vector level, whatever the
// runs: rows whose lengths end inside and at the end of every vector step, ties at the threshold
// spread over many vectors (few distinct values; a long stretch of one value), infinities of both
// signs in one row, signed zeros, and rows whose candidates outgrow their first room (long runs of
// rising values). One object serves two groups of rows in turn.
TYPED_TEST(NearestNeighbors, RowsReadInRunsKeepTheBruteForceEntries) {
  using T = TypeParam;
  const T inf = std::numeric_limits<T>::infinity();
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> level(-2, 5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const Eigen::Index cols : {2, 15, 16, 17, 63, 97, 200, 1001}) {
    RowMajorMatrix<T> M(8, cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
      M(0, j) = static_cast<T>(level(rng) * 0.5);                          // ties everywhere
      M(1, j) = static_cast<T>(uniform(rng));                              // distinct values
      M(2, j) = j % 9 == 4 ? T(2) : T(0.5);                                // one value but for a few
      M(3, j) = static_cast<T>(j);                                         // every entry a new largest
      M(4, j) = static_cast<T>(cols - j);                                  // every entry below the first
      M(5, j) = j % 3 == 0 ? -inf : (j % 3 == 1 ? inf : T(-1));            // infinities of both signs
      M(6, j) = j % 2 == 0 ? T(-0.0) : T(0);                               // only zeros
      M(7, j) = j >= cols / 3 ? static_cast<T>((j / 7) * 0.25) : T(-0.0);  // ties at each step
    }
    std::vector<int> ks = {1, 2, 10, 70, static_cast<int>(cols) - 1, static_cast<int>(cols)};
    ks.erase(std::remove_if(ks.begin(), ks.end(), [cols](int k) { return k < 1 || k > cols; }), ks.end());
    for (const int k : ks) {
      std::vector<std::vector<std::pair<int, T>>> want;
      for (Eigen::Index i = 0; i < M.rows(); ++i) {
        want.push_back(BruteForceKeptEntries(std::vector<T>(M.row(i).data(), M.row(i).data() + cols), k));
      }
      for (const vector_dispatch::Level cap : ::tarnella::testing::LevelsOfThisMachine()) {
        const ::tarnella::testing::VectorLevelCap capped(cap);
        for (const Eigen::Index run : {cols, Eigen::Index{1}, Eigen::Index{7}, Eigen::Index{480}}) {
          SCOPED_TRACE(::testing::Message() << cols << " columns, k = " << k << ", level "
                                            << static_cast<int>(cap) << ", runs of " << run);
          KNNOfRowsByColumns<T> selection(cols, k);
          std::vector<std::vector<std::pair<int, T>>> got = SelectInRuns(selection, M, 0, 5, run);
          const std::vector<std::vector<std::pair<int, T>>> rest = SelectInRuns(selection, M, 5, 8, run);
          got.insert(got.end(), rest.begin(), rest.end());
          EXPECT_EQ(got, want);
        }
        std::vector<std::vector<std::pair<int, T>>> band(static_cast<std::size_t>(M.rows()));
        KNNOfRowBand<T>(M.data(), M.rows(), cols, 40, k,
                        [&](Eigen::Index i, const int* columns, const T* values, std::size_t count) {
                          for (std::size_t p = 0; p < count; ++p) {
                            band[static_cast<std::size_t>(i)].emplace_back(columns[p], values[p]);
                          }
                        });
        EXPECT_EQ(band, want);
      }
    }
  }
}

// The first NaN in row order is refused wherever it stands: the first, a middle and the last column,
// in a row's tail after its last whole vector step, before and after the candidates' room first
// fills, in runs that end anywhere; a later row's NaN met in an earlier run does not hide it.
TYPED_TEST(NearestNeighbors, RowsReadInRunsRefuseTheirFirstNaN) {
  using T = TypeParam;
  struct Case {
    Eigen::Index cols;
    std::vector<std::pair<int, int>> nans;  // (row, column)
    std::pair<int, int> named;
  };
  const T nan = std::numeric_limits<T>::quiet_NaN();
  for (const Case& c : {Case{97, {{1, 0}}, {1, 0}}, Case{97, {{1, 48}}, {1, 48}},
                        Case{97, {{1, 96}}, {1, 96}}, Case{97, {{2, 81}, {2, 90}}, {2, 81}},
                        Case{97, {{0, 65}, {0, 3}}, {0, 3}}, Case{200, {{3, 199}, {2, 150}}, {2, 150}},
                        Case{200, {{1, 190}, {3, 2}}, {1, 190}}, Case{1001, {{0, 1000}}, {0, 1000}}}) {
    RowMajorMatrix<T> M(4, c.cols);
    for (Eigen::Index i = 0; i < M.size(); ++i) M.data()[i] = static_cast<T>((i * 37) % 101) / T(4);
    for (const auto& [row, col] : c.nans) M(row, col) = nan;
    const std::string text = "Unable to sparsify a matrix holding NaN at (row,col)=(" +
                             std::to_string(300 + c.named.first) + "," + std::to_string(c.named.second) +
                             ").";
    for (const vector_dispatch::Level cap : ::tarnella::testing::LevelsOfThisMachine()) {
      const ::tarnella::testing::VectorLevelCap capped(cap);
      for (const int k : {1, 10}) {
        for (const Eigen::Index run : {c.cols, Eigen::Index{1}, Eigen::Index{7}, Eigen::Index{64}}) {
          SCOPED_TRACE(::testing::Message()
                       << text << " level " << static_cast<int>(cap) << ", k = " << k << ", runs of " << run);
          KNNOfRowsByColumns<T> selection(c.cols, k);
          selection.Start(300, M.rows());
          for (Eigen::Index j0 = 0; j0 < c.cols; j0 += run) {
            selection.Read(M.data() + j0, c.cols, j0, std::min(run, c.cols - j0));
          }
          bool handed_on = false;
          const auto each_row = [&](Eigen::Index, const int*, const T*, std::size_t) { handed_on = true; };
          EXPECT_THROW_SOURCE_MESSAGE(selection.Finish(each_row), std::invalid_argument, "MatrixKNNInPlace",
                                      text);
          EXPECT_FALSE(handed_on);
          EXPECT_THROW_SOURCE_MESSAGE(KNNOfRowBand<T>(M.data(), M.rows(), c.cols, 300, k, each_row),
                                      std::invalid_argument, "MatrixKNNInPlace", text);
        }
      }
    }
  }
}

// ---- Sparse KNN ----

TYPED_TEST(NearestNeighbors, SparseKNNRows) {
  using T = TypeParam;
  using E = std::vector<std::tuple<int, int, double>>;
  struct Case {
    const char* label;
    Eigen::Index cols;
    E stored;
    int k;
    E want;
  };
  for (const Case& c : {
           // The ties at the threshold are resolved as in the dense form: the last 3 stays beside the 5.
           Case{"tie keeps the 5 and the last 3",
                6,
                {{0, 0, 5}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3}, {0, 5, 1}},
                2,
                {{0, 0, 5}, {0, 3, 3}}},
           Case{"no tie pass",
                6,
                {{0, 0, 5}, {0, 2, 3}, {0, 3, 3}, {0, 4, 1}},
                3,
                {{0, 0, 5}, {0, 2, 3}, {0, 3, 3}}},
           // A row of equal similarities keeps k neighbours, the highest columns.
           Case{"equal similarities",
                5,
                {{0, 0, 0.5}, {0, 1, 0.5}, {0, 2, 0.5}, {0, 4, 0.5}},
                2,
                {{0, 2, 0.5}, {0, 4, 0.5}}},
           Case{"negatives with unstored entries",
                5,
                {{0, 0, -4}, {0, 2, -1}, {0, 3, -2}},
                2,
                {{0, 2, -1}, {0, 3, -2}}},
           Case{"stored zeros go, also in short rows",
                4,
                {{0, 0, 0}, {0, 1, 2}, {1, 0, 1}, {1, 1, 3}, {1, 2, 2}, {1, 3, 0}},
                2,
                {{0, 1, 2}, {1, 1, 3}, {1, 2, 2}}},
           Case{"empty rows", 3, {{1, 1, 7}}, 1, {{1, 1, 7}}},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorSparseMatrix<T> s = SparseOf<T>(2, c.cols, c.stored);
    MatrixKNNInPlace(s, c.k, RESYMMETRIZE_NONE);
    EXPECT_EQ(Stored(s), c.want);
    EXPECT_TRUE(s.isCompressed());
    EXPECT_EQ(s.data().allocatedSize(), s.nonZeros());
  }
}

TYPED_TEST(NearestNeighbors, SparseKNNWithKEqualToColsLeavesTheMatrixAsItWas) {
  using T = TypeParam;
  const std::vector<std::tuple<int, int, double>> stored = {{0, 0, 0}, {0, 1, 2}, {1, 1, 0}};
  RowMajorSparseMatrix<T> s = SparseOf<T>(2, 2, stored);
  MatrixKNNInPlace(s, 2, RESYMMETRIZE_NONE);
  EXPECT_EQ(Stored(s), stored);
}

TYPED_TEST(NearestNeighbors, SparseKNNOfAnUncompressedMatrixIsThatOfTheCompressedOne) {
  using T = TypeParam;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(-2, 5);
  std::bernoulli_distribution keep(0.6);
  RowMajorSparseMatrix<T> loose(13, 40);
  loose.reserve(Eigen::VectorXi::Constant(13, 45));  // free slots after every row
  for (int i = 0; i < 13; ++i) {
    for (int j = 0; j < 40; ++j) {
      if (keep(rng)) loose.insert(i, j) = static_cast<T>(level(rng));
    }
  }
  ASSERT_FALSE(loose.isCompressed());
  RowMajorSparseMatrix<T> compressed = loose;
  compressed.makeCompressed();
  for (int k : {1, 3, 34}) {
    SCOPED_TRACE(k);
    // Brute force over the stored entries of each row, then without the zeros.
    std::vector<std::tuple<int, int, double>> want;
    for (int i = 0; i < 13; ++i) {
      std::vector<T> row;
      std::vector<int> cols;
      for (typename RowMajorSparseMatrix<T>::InnerIterator it(compressed, i); it; ++it) {
        row.push_back(it.value());
        cols.push_back(static_cast<int>(it.col()));
      }
      const std::vector<T> kept = static_cast<int>(row.size()) <= k ? row : BruteForceKNNRow(row, k);
      for (std::size_t j = 0; j < kept.size(); ++j) {
        if (kept[j] != T(0)) want.emplace_back(i, cols[j], static_cast<double>(kept[j]));
      }
    }
    RowMajorSparseMatrix<T> a = loose;
    RowMajorSparseMatrix<T> b = compressed;
    MatrixKNNInPlace(a, k, RESYMMETRIZE_NONE);
    MatrixKNNInPlace(b, k, RESYMMETRIZE_NONE);
    EXPECT_EQ(Stored(a), want);
    EXPECT_EQ(Stored(b), want);
    for (std::size_t block : {std::size_t{1}, std::size_t{4}}) {
      RowMajorSparseMatrix<T> split = compressed;
      KNNRowRangeWorker(&split, k, 0, 13, block);
      split.prune([](const Eigen::Index&, const Eigen::Index&, const T& v) { return v != T(0); });
      EXPECT_EQ(Stored(split), want) << "block " << block;
    }
  }
}

// ---- Errors ----

TYPED_TEST(NearestNeighbors, DenseErrorsComeInOrderAndChangeNothing) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> matrix;
    std::function<void(RowMajorMatrix<T>&)> call;
    const char* function;
    std::string text;
  };
  const RowMajorMatrix<T> wide = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  const RowMajorMatrix<T> square = MatrixOf<T>({{1, 2}, {3, 4}});
  const RowMajorMatrix<T> with_nan = MatrixOf<T>({{1, 2, 3}, {4, kNaN, 6}, {kNaN, 8, 9}});
  const auto knn = [](int k, ReSymmetrizationForm f) {
    return [=](RowMajorMatrix<T>& m) { MatrixKNNInPlace(m, k, f); };
  };
  const auto pnn = [](double p, ReSymmetrizationForm f) {
    return [=](RowMajorMatrix<T>& m) { MatrixPNNInPlace(m, p, f); };
  };
  const std::vector<Case> cases = {
      {"square before k", wide, knn(0, RESYMMETRIZE_MAX), "MatrixKNNInPlace",
       "KNN resymmetrization can only be applied to a square matrix, but got one with (rows,cols)=(2,3)."},
      {"k = 0", wide, knn(0, RESYMMETRIZE_NONE), "MatrixKNNInPlace",
       "KNN k=0 but must have 1 <= k <= 3 for a (rows,cols)=(2,3) matrix."},
      {"k < 0", square, knn(-1, RESYMMETRIZE_MIN), "MatrixKNNInPlace",
       "KNN k=-1 but must have 1 <= k <= 2 for a (rows,cols)=(2,2) matrix."},
      {"k = cols + 1", wide, knn(4, RESYMMETRIZE_NONE), "MatrixKNNInPlace",
       "KNN k=4 but must have 1 <= k <= 3 for a (rows,cols)=(2,3) matrix."},
      {"no columns", RowMajorMatrix<T>(3, 0), knn(1, RESYMMETRIZE_NONE), "MatrixKNNInPlace",
       "KNN k=1 but must have 1 <= k <= 0 for a (rows,cols)=(3,0) matrix."},
      {"KNN over NaN, first in row order", with_nan, knn(1, RESYMMETRIZE_MAX), "MatrixKNNInPlace",
       "Unable to sparsify a matrix holding NaN at (row,col)=(1,1)."},
      {"PNN square before p", wide, pnn(1.5, RESYMMETRIZE_MAX), "MatrixPNNInPlace",
       "PNN resymmetrization can only be applied to a square matrix, but got one with (rows,cols)=(2,3)."},
      {"p above 1", wide, pnn(1.5, RESYMMETRIZE_NONE), "MatrixPNNInPlace",
       "PNN p=1.5 but must have 0 <= p <= 1.0 for a (rows,cols)=(2,3) matrix."},
      {"p below 0", square, pnn(-0.1, RESYMMETRIZE_MAX), "MatrixPNNInPlace",
       "PNN p=-0.1 but must have 0 <= p <= 1.0 for a (rows,cols)=(2,2) matrix."},
      {"NaN p", square, pnn(kNaN, RESYMMETRIZE_NONE), "MatrixPNNInPlace",
       "PNN p=nan but must have 0 <= p <= 1.0 for a (rows,cols)=(2,2) matrix."},
      {"PNN over NaN", with_nan, pnn(0.5, RESYMMETRIZE_NONE), "MatrixPNNInPlace",
       "Unable to sparsify a matrix holding NaN at (row,col)=(1,1)."},
      {"PNN p = 0 goes through KNN", with_nan, pnn(0, RESYMMETRIZE_NONE), "MatrixKNNInPlace",
       "Unable to sparsify a matrix holding NaN at (row,col)=(1,1)."},
      {"PNN p = 0 on no columns", RowMajorMatrix<T>(0, 0), pnn(0, RESYMMETRIZE_NONE), "MatrixKNNInPlace",
       "KNN k=1 but must have 1 <= k <= 0 for a (rows,cols)=(0,0) matrix."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = c.matrix;
    EXPECT_THROW_SOURCE_MESSAGE(c.call(m), std::invalid_argument, c.function, c.text);
    EXPECT_TRUE(SameBits(m, c.matrix));
  }
}

TYPED_TEST(NearestNeighbors, SparseErrorsComeInOrderAndChangeNothing) {
  using T = TypeParam;
  struct Case {
    const char* label;
    int k;
    ReSymmetrizationForm form;
    std::string text;
  };
  const RowMajorSparseMatrix<T> square =
      SparseOf<T>(3, 3, {{0, 0, 1}, {1, 2, kNaN}, {2, 1, kNaN}, {2, 2, 0}});
  for (const Case& c : {
           Case{"any form but none, even square", 0, RESYMMETRIZE_MAX,
                "KNN resymmetrization not yet implemented for sparse matrices. Attempted on matrix of size "
                "(rows,cols)=(3,3)."},
           Case{"k = 0", 0, RESYMMETRIZE_NONE,
                "KNN k=0 but must have 1 <= k <= 3 for a (rows,cols)=(3,3) sparse matrix."},
           Case{"k = cols + 1", 4, RESYMMETRIZE_NONE,
                "KNN k=4 but must have 1 <= k <= 3 for a (rows,cols)=(3,3) sparse matrix."},
           Case{"NaN", 1, RESYMMETRIZE_NONE, "Unable to sparsify a matrix holding NaN at (row,col)=(1,2)."},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorSparseMatrix<T> s = square;
    EXPECT_THROW_SOURCE_MESSAGE(MatrixKNNInPlace(s, c.k, c.form), std::invalid_argument, "MatrixKNNInPlace",
                                c.text);
    EXPECT_EQ(Stored(s).size(), 4u);
    EXPECT_EQ(s.coeff(2, 2), T(0));
  }
}

// A kvalue out of range ends its chain on what to do, with the range of the matrix KNN was applied to,
// dense or sparse; a matrix without columns has no range to give.
TEST(MatrixKNNInPlace, AKValueOutOfRangeEndsOnTheRangeOfItsMatrix) {
  const std::string range3 =
      "Give KNN a kvalue from 1 to 3, the number of columns of the matrix it is applied to (in "
      "'{KNN(kvalue=10,COSSIM(TRANSPOSE()))}' the items' similarities, a column for each item).";
  const std::string none =
      "KNN keeps the largest entries of each row, but the matrix it is applied to has no columns: check the "
      "steps before it and the matrix given.";
  RowMajorMatrix<float> wide = MatrixOf<float>({{1, 2, 3}, {4, 5, 6}});
  RowMajorMatrix<float> empty(3, 0);
  RowMajorSparseMatrix<double> sparse = SparseOf<double>(3, 3, {{0, 0, 1}, {2, 1, 2}});
  struct Case {
    const char* label;
    std::function<void()> call;
    std::vector<std::string> chain;
  };
  for (const Case& c : {
           Case{"dense, k above",
                [&] { MatrixKNNInPlace(wide, 4, RESYMMETRIZE_NONE); },
                {"KNN k=4 but must have 1 <= k <= 3 for a (rows,cols)=(2,3) matrix.", range3}},
           Case{"dense, k = 0",
                [&] { MatrixKNNInPlace(wide, 0, RESYMMETRIZE_NONE); },
                {"KNN k=0 but must have 1 <= k <= 3 for a (rows,cols)=(2,3) matrix.", range3}},
           Case{"dense, no columns",
                [&] { MatrixKNNInPlace(empty, 1, RESYMMETRIZE_NONE); },
                {"KNN k=1 but must have 1 <= k <= 0 for a (rows,cols)=(3,0) matrix.", none}},
           Case{"sparse, k above",
                [&] { MatrixKNNInPlace(sparse, 4, RESYMMETRIZE_NONE); },
                {"KNN k=4 but must have 1 <= k <= 3 for a (rows,cols)=(3,3) sparse matrix.", range3}},
       }) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> chain =
        ::tarnella::testing::ExceptionChain(::tarnella::testing::ThrownBy<std::invalid_argument>(c.call));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(::tarnella::testing::IsSourceMessage(chain[0], "MatrixKNNInPlace", c.chain[0]));
    EXPECT_EQ(chain[1], c.chain[1]);
  }
}

// Storage with free slots after each row is searched by its rows' own counts.
TYPED_TEST(NearestNeighbors, NaNIsFoundInUncompressedStorage) {
  using T = TypeParam;
  RowMajorSparseMatrix<T> loose(3, 4);
  loose.reserve(Eigen::VectorXi::Constant(3, 3));
  loose.insert(0, 1) = T(1);
  loose.insert(1, 0) = T(2);
  loose.insert(1, 3) = static_cast<T>(kNaN);
  loose.insert(2, 2) = static_cast<T>(kNaN);
  ASSERT_FALSE(loose.isCompressed());
  EXPECT_THROW_SOURCE_MESSAGE(MatrixKNNInPlace(loose, 1, RESYMMETRIZE_NONE), std::invalid_argument,
                              "MatrixKNNInPlace",
                              "Unable to sparsify a matrix holding NaN at (row,col)=(1,3).");
  EXPECT_FALSE(loose.isCompressed());
  EXPECT_EQ(loose.coeff(1, 0), T(2));
}

TYPED_TEST(NearestNeighbors, AnUnknownFormIsRefusedAfterTheRowsAreSparsified) {
  using T = TypeParam;
  RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {4, 3}});
  EXPECT_THROW_SOURCE_MESSAGE(MatrixKNNInPlace(m, 1, static_cast<ReSymmetrizationForm>(6)),
                              std::invalid_argument, "MatrixSymmetrizeSquareMatrixInPlace",
                              "Unknown symmetrization form.");
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 2}, {4, 0}})));
  m = MatrixOf<T>({{1, 2}, {4, 3}});
  EXPECT_THROW_SOURCE_MESSAGE(MatrixPNNInPlace(m, 0.3, static_cast<ReSymmetrizationForm>(6)),
                              std::invalid_argument, "MatrixSymmetrizeSquareMatrixInPlace",
                              "Unknown symmetrization form.");
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 2}, {4, 0}})));
}

// ---- PNN ----

TYPED_TEST(NearestNeighbors, PNNRows) {
  using T = TypeParam;
  struct Case {
    const char* label;
    std::vector<double> row;
    double p;
    std::vector<double> want;
  };
  std::vector<double> twenty_ones(20, 1.0);
  std::vector<double> first_six(20, 0.0);
  std::fill(first_six.begin(), first_six.begin() + 6, 1.0);
  for (const Case& c : {
           Case{"a quarter", {4, 3, 2, 1}, 0.25, {4, 0, 0, 0}},
           Case{"a half", {4, 3, 2, 1}, 0.5, {4, 3, 0, 0}},
           // After 4 and 3 the running sum equals the target 7, so the walk goes on to the 2.
           Case{"reaching the target exactly", {4, 3, 2, 1}, 0.7, {4, 3, 2, 0}},
           Case{"lowest column of a tie first", {3, 3, 3, 1}, 0.25, {3, 0, 0, 0}},
           Case{"negative sum", {-1, -2}, 0.5, {0, 0}},
           Case{"all zeros", {0, 0, 0}, 0.5, {0, 0, 0}},
           Case{"p = 0 keeps the largest", {1, 5, 2}, 0, {0, 5, 0}},
           Case{"p = 1 keeps everything", {1, 5, 2}, 1, {1, 5, 2}},
           // Sum 20, target 5: the walk passes 5 after the sixth 1, and ties go lowest column first.
           Case{"a long row of ties", twenty_ones, 0.25, first_six},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = OneRow<T>(c.row);
    MatrixPNNInPlace(m, c.p, RESYMMETRIZE_NONE);
    EXPECT_TRUE(SameBits(m, OneRow<T>(c.want)));
  }
  // KNN with k = 1 resolves the same tie for the last column instead.
  RowMajorMatrix<T> m = MatrixOf<T>({{3, 3, 3, 1}});
  MatrixKNNInPlace(m, 1, RESYMMETRIZE_NONE);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 0, 3, 0}})));
}

// Long rows with many ties against a full sort (larger first, then lower column) and the walk.
TYPED_TEST(NearestNeighbors, PNNOfLongRowsMatchesAFullSort) {
  using T = TypeParam;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> level(0, 9);
  RowMajorMatrix<T> base(6, 300);
  for (Eigen::Index i = 0; i < base.size(); ++i) base.data()[i] = static_cast<T>(level(rng) * 0.125);
  for (double p : {0.01, 0.3, 0.6, 0.97}) {
    SCOPED_TRACE(p);
    RowMajorMatrix<T> want = base;
    for (Eigen::Index i = 0; i < want.rows(); ++i) {
      std::vector<int> order(300);
      std::iota(order.begin(), order.end(), 0);
      const auto row = want.row(i);
      std::sort(order.begin(), order.end(),
                [&](int a, int b) { return row(a) > row(b) || (row(a) == row(b) && a < b); });
      T sum = T(0);
      for (int j = 0; j < 300; ++j) sum += row(j);
      const T target = static_cast<T>(static_cast<double>(sum) * p);
      T running = T(0);
      std::size_t pos = 0;
      for (; pos < order.size() && !(running > target); ++pos) running += row(order[pos]);
      for (; pos < order.size(); ++pos) want(i, order[pos]) = T(0);
    }
    RowMajorMatrix<T> got = base;
    MatrixPNNInPlace(got, p, RESYMMETRIZE_NONE);
    EXPECT_TRUE(SameBits(got, want));
  }
}

TYPED_TEST(NearestNeighbors, PNNShapesAndResymmetrisation) {
  using T = TypeParam;
  // p = 1 returns before resymmetrising.
  RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {3, 4}});
  MatrixPNNInPlace(m, 1.0, RESYMMETRIZE_MAX);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{1, 2}, {3, 4}})));
  // p = 0 keeps each row's largest and resymmetrises: rows [0, 2] and [0, 4], then the maximum.
  MatrixPNNInPlace(m, 0.0, RESYMMETRIZE_MAX);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 2}, {2, 4}})));
  // 0 < p < 1 on a square matrix: rows [4, 1, 0], [0, 3, 2] and [1, 0, 5] with p = 0.5 (targets
  // 2.5, 2.5 and 3) keep [4, 0, 0], [0, 3, 0] and [0, 0, 5]; the sum form then adds mirrors.
  m = MatrixOf<T>({{4, 1, 0}, {0, 3, 2}, {1, 0, 5}});
  MatrixPNNInPlace(m, 0.5, RESYMMETRIZE_SUM);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{8, 0, 0}, {0, 6, 0}, {0, 0, 10}})));
  // A 2 x 3 matrix without resymmetrisation is sparsified row by row.
  m = MatrixOf<T>({{1, 2, 7}, {5, 1, 1}});
  MatrixPNNInPlace(m, 0.5, RESYMMETRIZE_NONE);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 0, 7}, {5, 0, 0}})));
  RowMajorMatrix<T> empty(0, 0);
  MatrixPNNInPlace(empty, 0.5, RESYMMETRIZE_MAX);
  EXPECT_EQ(empty.size(), 0);
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
