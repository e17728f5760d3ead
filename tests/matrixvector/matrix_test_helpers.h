// Small builders and comparisons for the tests of the in-place matrix transformations.
#ifndef TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H
#define TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_types.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"
#include "utils/RowTiles.h"

namespace tarnella::testing {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Caps the library's threads (-numlibthreads) for a scope; the tiles stay the same, so 8 threads on
// a machine of 2 CPUs still run the pass as 8 would.
class LibraryThreadLimitScope {
 public:
  explicit LibraryThreadLimitScope(int limit) : saved_(LibraryThreadLimit.load()) {
    LibraryThreadLimit = limit;
  }
  ~LibraryThreadLimitScope() { LibraryThreadLimit = saved_; }
  LibraryThreadLimitScope(const LibraryThreadLimitScope&) = delete;
  LibraryThreadLimitScope& operator=(const LibraryThreadLimitScope&) = delete;

 private:
  int saved_;
};

// A matrix of T from rows of doubles, each value rounded once to T. All rows must have one length.
template <typename T>
RowMajorMatrix<T> MatrixOf(std::initializer_list<std::initializer_list<double>> rows) {
  const Eigen::Index cols = rows.size() == 0 ? 0 : static_cast<Eigen::Index>(rows.begin()->size());
  RowMajorMatrix<T> m(static_cast<Eigen::Index>(rows.size()), cols);
  Eigen::Index i = 0;
  for (const auto& row : rows) {
    Eigen::Index j = 0;
    for (double v : row) m(i, j++) = static_cast<T>(v);
    ++i;
  }
  return m;
}

// A rows x cols matrix of entries drawn uniformly from [-2, 2] (in double, rounded once to T), in
// storage order.
template <typename T>
RowMajorMatrix<T> RandomMatrix(std::mt19937& rng, Eigen::Index rows, Eigen::Index cols) {
  std::uniform_real_distribution<double> entry(-2.0, 2.0);
  RowMajorMatrix<T> X(rows, cols);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(entry(rng));
  return X;
}

// A sparse matrix holding exactly the given (row, col, value) entries, zeros included, compressed.
template <typename T>
RowMajorSparseMatrix<T> SparseOf(Eigen::Index rows, Eigen::Index cols,
                                 const std::vector<std::tuple<int, int, double>>& entries) {
  RowMajorSparseMatrix<T> s(rows, cols);
  for (const auto& [r, c, v] : entries) s.insert(r, c) = static_cast<T>(v);
  s.makeCompressed();
  return s;
}

// The stored entries of `s` in storage order.
template <typename T>
std::vector<std::tuple<int, int, double>> Stored(const RowMajorSparseMatrix<T>& s) {
  std::vector<std::tuple<int, int, double>> out;
  for (Eigen::Index i = 0; i < s.outerSize(); ++i) {
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(s, i); it; ++it) {
      out.emplace_back(static_cast<int>(it.row()), static_cast<int>(it.col()),
                       static_cast<double>(it.value()));
    }
  }
  return out;
}

// Same shape and the same bits in every entry (NaN with NaN, -0 apart from +0).
template <typename T>
::testing::AssertionResult SameBits(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) {
    return ::testing::AssertionFailure() << "shape " << got.rows() << " x " << got.cols() << ", want "
                                         << want.rows() << " x " << want.cols();
  }
  for (Eigen::Index i = 0; i < got.rows(); ++i) {
    for (Eigen::Index j = 0; j < got.cols(); ++j) {
      const T a = got(i, j);
      const T b = want(i, j);
      const bool same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
      if (!same) {
        return ::testing::AssertionFailure() << "entry (" << i << ", " << j << ") is " << a << ", want " << b;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Same shape, and every entry within `tolerance` of the wanted one, relatively (so a wanted 0 must
// come out 0); NaN matches NaN and infinities match exactly.
template <typename T>
::testing::AssertionResult Near(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want,
                                double tolerance) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) {
    return ::testing::AssertionFailure() << "shape " << got.rows() << " x " << got.cols() << ", want "
                                         << want.rows() << " x " << want.cols();
  }
  for (Eigen::Index i = 0; i < got.rows(); ++i) {
    for (Eigen::Index j = 0; j < got.cols(); ++j) {
      const double a = got(i, j);
      const double b = want(i, j);
      const bool ok = (std::isnan(a) && std::isnan(b)) || a == b ||
                      (std::isfinite(b) && std::fabs(a - b) <= tolerance * std::fabs(b));
      if (!ok)
        return ::testing::AssertionFailure() << "entry (" << i << ", " << j << ") is " << a << ", want " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

// A call on a matrix that must throw std::invalid_argument with `text` from `function` and leave the
// matrix as it was.
template <typename T>
struct ErrorCase {
  const char* label;
  RowMajorMatrix<T> matrix;
  std::function<void(RowMajorMatrix<T>&)> call;
  const char* function;
  std::string text;
};

template <typename T>
void ExpectErrors(const std::vector<ErrorCase<T>>& cases) {
  for (const ErrorCase<T>& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = c.matrix;
    EXPECT_THROW_SOURCE_MESSAGE(c.call(m), std::invalid_argument, c.function, c.text);
    EXPECT_TRUE(SameBits(m, c.matrix));
  }
}

// The tolerance of a result computed in T from a few operations.
template <typename T>
constexpr double Tolerance() {
  return sizeof(T) == sizeof(float) ? 1e-6 : 1e-14;
}

// The largest |got - want| over the entries (i, j) that `use` selects (all by default), relative to the
// largest |want| and at least 1; NaN counts as infinite, and a shape that differs fails.
template <typename T>
double ScaledError(const RowMajorMatrix<T>& got, const RowMajorMatrix<double>& want,
                   const std::function<bool(Eigen::Index, Eigen::Index)>& use = nullptr) {
  EXPECT_EQ(got.rows(), want.rows());
  EXPECT_EQ(got.cols(), want.cols());
  if (got.rows() != want.rows() || got.cols() != want.cols()) return INFINITY;
  if (want.size() == 0) return 0;
  const double scale = std::max(1.0, want.cwiseAbs().maxCoeff());
  double worst = 0;
  for (Eigen::Index i = 0; i < want.rows(); ++i) {
    for (Eigen::Index j = 0; j < want.cols(); ++j) {
      if (use && !use(i, j)) continue;
      const double e = std::fabs(static_cast<double>(got(i, j)) - want(i, j));
      worst = std::isnan(e) ? INFINITY : std::max(worst, e);
    }
  }
  return worst / scale;
}

// The data sets of tests/data/matrixvector/make_offset_fixtures_statistics.py: far from the origin
// against their spread, with float64 references.
struct OffsetSet {
  std::string name;
  bool is_float;
  std::vector<std::string> references;
};

inline std::vector<OffsetSet> OffsetSets() {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/offset_statistics.json");
  EXPECT_TRUE(in) << "missing fixture";
  std::vector<OffsetSet> sets;
  if (!in) return sets;
  const nlohmann::json fixture = nlohmann::json::parse(in);
  for (const auto& s : fixture["sets"]) {
    sets.push_back({s["name"], s["type"] == "float", s["references"].get<std::vector<std::string>>()});
  }
  EXPECT_FALSE(sets.empty());
  return sets;
}

template <typename T>
RowMajorMatrix<T> OffsetData(const std::string& name) {
  const std::string path =
      std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/offset_statistics/" + name + ".npy";
  return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(path.c_str(), nullptr, false, 0, 0);
}

// The largest |got - want| relative to the largest |want|; where every wanted value is 0, the largest
// |got| itself. A shape that differs or NaN gives infinity.
template <typename T>
double ErrorRelativeToLargest(const RowMajorMatrix<T>& got, const RowMajorMatrix<double>& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) return INFINITY;
  double worst = 0;
  for (Eigen::Index k = 0; k < want.size(); ++k) {
    const double e = std::fabs(static_cast<double>(got.data()[k]) - want.data()[k]);
    worst = std::isnan(e) ? INFINITY : std::max(worst, e);
  }
  const double largest = want.size() == 0 ? 0.0 : want.cwiseAbs().maxCoeff();
  return largest == 0 ? worst : worst / largest;
}

// Runs `transform` on every data set of the type T (the float sets also as double) that has the
// reference `reference`, at every vector level, and checks it within 1e-4 of the largest reference value.
template <typename T>
void ExpectLikeNumPyFarFromTheOrigin(
    const std::string& reference,
    const std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>& transform) {
  for (const OffsetSet& set : OffsetSets()) {
    if (std::is_same_v<T, float> && !set.is_float) continue;
    if (std::find(set.references.begin(), set.references.end(), reference) == set.references.end()) continue;
    SCOPED_TRACE(set.name + " " + reference + (std::is_same_v<T, float> ? " float" : " double"));
    const RowMajorMatrix<T> x = OffsetData<T>(set.name);
    const RowMajorMatrix<double> want = OffsetData<double>(set.name + "_" + reference);
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE(static_cast<int>(level));
      const VectorLevelCap cap(level);
      EXPECT_LE(ErrorRelativeToLargest(transform(x), want), 1e-4);
    }
  }
}

// The number of rows whose correlations the references hold.
inline constexpr Eigen::Index kOffsetCorrelatedRows = 30;

// A square matrix just large enough for the row and column passes to take threads (1,031 x 1,031
// entries: ragged against the row tiles, the 64-column tiles and every packet), U(-1, 1), with a NaN,
// an infinity, a row and a column of zeros of both signs, and a few entries tied at the largest value.
template <typename T>
RowMajorMatrix<T> MatrixForThreadedPasses() {
  const Eigen::Index n = 1031;
  RowMajorMatrix<T> m(n, n);
  std::mt19937 random(2026);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(uniform(random));
  m(5, 700) = static_cast<T>(kNaN);
  m(900, 3) = static_cast<T>(kInf);
  for (Eigen::Index j = 0; j < n; ++j) m(40, j) = j % 3 == 0 ? T(-0.0) : T(0);
  for (Eigen::Index i = 0; i < n; ++i) m(i, 1000) = i % 2 == 0 ? T(-0.0) : T(0);
  for (const Eigen::Index i : {100, 600, 1030}) m(i, 64 * (i % 16)) = T(1);
  return m;
}

// SameBits, with a whole-buffer comparison first: the walk entry by entry, which lets NaNs differ, is
// slow over a million entries in an unoptimised test.
template <typename T>
::testing::AssertionResult SameBitsOfMany(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want) {
  if (got.rows() == want.rows() && got.cols() == want.cols() &&
      std::memcmp(got.data(), want.data(), sizeof(T) * static_cast<std::size_t>(want.size())) == 0) {
    return ::testing::AssertionSuccess();
  }
  return SameBits(got, want);
}

// Runs each labelled pass on `in` and expects the bits of its run at the machine's threads at every
// thread limit, with huge pages on and off.
template <typename T>
using LabelledPass = std::pair<std::string, std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>>;

template <typename T>
void ExpectTheSameBitsAtEveryTiledPassSetting(const RowMajorMatrix<T>& in,
                                              const std::vector<LabelledPass<T>>& passes) {
  for (const auto& [label, pass] : passes) {
    SCOPED_TRACE(label);
    const RowMajorMatrix<T> want = pass(in);
    ForEachTiledPassSetting([&, &pass = pass] { EXPECT_TRUE(SameBitsOfMany(pass(in), want)); });
  }
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H
