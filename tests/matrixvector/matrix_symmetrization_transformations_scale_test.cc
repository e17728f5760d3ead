// Squared and Euclidean distances, Gram matrices, exponential kernels and p-norm distances of data at
// the edges of the type's range: the true result wherever it fits, the out-of-range error where it
// does not, and the usual road's bits wherever that road stayed in range. References from NumPy's long
// double (tests/data/matrixvector/make_scale_fixtures_distances.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"
#include "support/vector_levels.h"

namespace tarnella::matrixinplacetransformations::distance_scale_tests {
namespace {

using ::tarnella::testing::SameBits;

template <typename T>
class DistancesAtScale : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DistancesAtScale, FloatingTypes);

template <typename T>
using Kernel = std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>;

// One kernel of the fixture: the raiser and the name of the result in its out-of-range message, and
// its forms (the p-norm distances have only the row form).
template <typename T>
struct ScaleKernel {
  const char* what;
  const char* row_function;
  Kernel<T> rows;
  const char* col_function;
  Kernel<T> cols;
};

template <typename T>
std::map<std::string, ScaleKernel<T>> ScaleKernels(double width) {
  using M = RowMajorMatrix<T>;
  const auto euclidean = [](double w, double e) {
    return ScaleKernel<T>{
        "Euclidean distances", "DenseMatrixEuclideanDistanceMatrixRowVarVImplementation",
        [=](const M& x) { return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, w, e); },
        "DenseMatrixEuclideanDistanceMatrixColVarVImplementation",
        [=](const M& x) { return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, w, e); }};
  };
  const auto exponential = [](MatrixScalarNormalizationForm form, double w, double e) {
    return ScaleKernel<T>{
        "", "",
        [=](const M& x) {
          return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, form, false, w, e);
        },
        "",
        [=](const M& x) {
          return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, form, false, w, e);
        }};
  };
  const auto pnorm = [](double p) {
    return ScaleKernel<T>{
        "p-norm distances", "DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular",
        [=](const M& x) {
          return DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, 1.0, p);
        },
        "", nullptr};
  };
  return {
      {"sqdist",
       {"Squared Euclidean distances", "SquaredDistanceMatrixOfRows",
        [](const M& x) { return SquaredDistanceMatrixOfRows(x); }, "SquaredDistanceMatrixOfCols",
        [](const M& x) { return SquaredDistanceMatrixOfCols(x); }}},
      {"gram",
       {"Inner products", "GramMatrixOfRows", [](const M& x) { return GramMatrixOfRows(x); },
        "GramMatrixOfCols", [](const M& x) { return GramMatrixOfCols(x); }}},
      {"euclid", euclidean(1.0, 0.5)},
      {"euclid_w2", euclidean(2.0, 0.5)},
      {"euclid_sq", euclidean(1.0, 1.0)},
      {"euclid_p15", euclidean(0.5, 1.5)},
      {"rbf", exponential(NO_NORMALIZATION, 1.0, 0.5)},
      {"rbf_w", exponential(NO_NORMALIZATION, width, 0.5)},
      {"rbf_max", exponential(NORMALIZE_BY_MAXIMUM, 1.0, 0.5)},
      {"rbf_sum_sq", exponential(NORMALIZE_BY_SUM, 1.0, 1.0)},
      {"rbf_pnorm", exponential(NORMALIZE_BY_PNORM, 1.0, 0.5)},
      {"pnorm1", pnorm(1.0)},
      {"pnorm2", pnorm(2.0)},
      {"pnorm3", pnorm(3.0)},
      {"pnorminf", pnorm(INFINITY)},
      {"pnormminf", pnorm(-INFINITY)},
  };
}

// The lower triangle of a square matrix, diagonal included, row by row.
template <typename T>
std::vector<double> LowerTriangle(const RowMajorMatrix<T>& M) {
  std::vector<double> lower;
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) lower.push_back(static_cast<double>(M(i, j)));
  }
  return lower;
}

// Every entry within `tolerance` times the reference's largest magnitude; a diagonal of distances
// exactly 0, of kernels exactly 1.
::testing::AssertionResult CloseToReference(const std::vector<double>& got, const std::vector<double>& want,
                                            double tolerance) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size();
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  for (std::size_t k = 0, row = 0, diagonal = 0; k < want.size(); ++k) {
    const bool on_diagonal = k == diagonal;
    const bool ok = on_diagonal && (want[k] == 0 || want[k] == 1)
                        ? got[k] == want[k]
                        : std::fabs(got[k] - want[k]) <= tolerance * largest;
    if (!ok)
      return ::testing::AssertionFailure() << "entry " << k << " is " << got[k] << ", want " << want[k];
    if (on_diagonal) diagonal += ++row + 1;
  }
  return ::testing::AssertionSuccess();
}

template <typename T>
void ExpectOutcome(const nlohmann::json& kernel, const Kernel<T>& form, const RowMajorMatrix<T>& X,
                   const char* function, const std::string& what) {
  const std::string status = kernel["status"];
  const double tolerance = sizeof(T) == sizeof(float) ? 1e-5 : 1e-13;
  if (status == "values") {
    EXPECT_TRUE(
        CloseToReference(LowerTriangle(form(X)), kernel["values"].get<std::vector<double>>(), tolerance));
    return;
  }
  const std::string text = what + " of " + std::to_string(X.rows()) + "x" + std::to_string(X.cols()) +
                           " matrix " + status + " " + (sizeof(T) == sizeof(float) ? "float" : "double") +
                           " at this scale.";
  if (status == "overflow") {
    EXPECT_THROW_SOURCE_MESSAGE(form(X), std::overflow_error, function, text);
  } else {
    EXPECT_THROW_SOURCE_MESSAGE(form(X), std::underflow_error, function, text);
  }
}

TYPED_TEST(DistancesAtScale, MatchLongDoubleReferencesOrNameTheirOverflowInBothFormsAtEveryLevel) {
  using T = TypeParam;
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/scale_distances.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  int cases = 0;
  for (const nlohmann::json& c : fixture["cases"]) {
    if (c["type"] != (sizeof(T) == sizeof(float) ? "float" : "double")) continue;
    ++cases;
    const std::vector<double> values = c["matrix"];
    // The items are the columns of X, the rows of its transpose.
    const RowMajorMatrix<T> X =
        Eigen::Map<const RowMajorMatrix<double>>(values.data(), c["rows"], c["cols"]).template cast<T>();
    const RowMajorMatrix<T> Xt = X.transpose();
    const std::map<std::string, ScaleKernel<T>> kernels = ScaleKernels<T>(c["width"]);
    ASSERT_EQ(kernels.size(), fixture["kernels"].size());
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      const testing::VectorLevelCap cap(level);
      for (const auto& [name, kernel] : kernels) {
        SCOPED_TRACE(c["name"].get<std::string>() + " " + name + " at vector level " +
                     std::to_string(static_cast<int>(level)));
        const nlohmann::json& want = c["kernels"][name];
        ExpectOutcome<T>(want, kernel.rows, Xt, kernel.row_function, kernel.what);
        if (kernel.cols) ExpectOutcome<T>(want, kernel.cols, X, kernel.col_function, kernel.what);
      }
    }
  }
  EXPECT_EQ(cases, sizeof(T) == sizeof(float) ? 10 : 7);
}

// ---- Bits ----

template <typename T>
RowMajorMatrix<T> TimesPowerOfTwo(RowMajorMatrix<T> M, int k) {
  for (Eigen::Index i = 0; i < M.size(); ++i) M.data()[i] = std::ldexp(M.data()[i], k);
  return M;
}

// The kernels whose result scales with the data by the power (1 for distances, 2 for inner
// products, 0 for the normalised exponential kernels), in the column form (p-norm: row form).
template <typename T>
struct Equivariant {
  const char* name;
  int power;
  Kernel<T> kernel;
};

template <typename T>
std::vector<Equivariant<T>> EquivariantKernels() {
  using M = RowMajorMatrix<T>;
  return {
      {"Euclidean", 1,
       [](const M& x) { return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, 1.0, 0.5); }},
      {"Euclidean, rows", 1,
       [](const M& x) { return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, 0.5, 0.5); }},
      {"Euclidean, exponent 1", 2,
       [](const M& x) { return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, 2.0, 1.0); }},
      {"squared distances", 2, [](const M& x) { return SquaredDistanceMatrixOfCols(x); }},
      {"Gram", 2, [](const M& x) { return GramMatrixOfCols(x); }},
      {"Gram, rows", 2, [](const M& x) { return GramMatrixOfRows(x); }},
      {"exponential kernel by maximum", 0,
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NORMALIZE_BY_MAXIMUM,
                                                                                    false, 1.0, 0.5);
       }},
      {"exponential kernel by sum, exponent 1, rows", 0,
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, NORMALIZE_BY_SUM,
                                                                                    false, 2.0, 1.0);
       }},
      {"exponential kernel by 2-norm", 0,
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NORMALIZE_BY_PNORM,
                                                                                    false, 1.0, 0.5);
       }},
      {"p-norm 1", 1,
       [](const M& x) {
         return DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, 1.0, 1.0);
       }},
      {"p-norm 2", 1,
       [](const M& x) {
         return DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, 3.0, 2.0);
       }},
      {"p-norm infinity", 1,
       [](const M& x) {
         return DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(x, 1.0, INFINITY);
       }},
  };
}

TYPED_TEST(DistancesAtScale, NormalDataGivesTheBitsOfItsPowerOfTwoMultiples) {
  // The usual road is exact under power-of-two scaling where it stays in range: data and the data
  // times 2^-40 give the same bits once the result is scaled back.
  using T = TypeParam;
  std::mt19937 rng(71);
  const RowMajorMatrix<T> X = testing::RandomMatrix<T>(rng, 9, 7);
  for (const Equivariant<T>& k : EquivariantKernels<T>()) {
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE(std::string(k.name) + " at vector level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      EXPECT_TRUE(SameBits(TimesPowerOfTwo(k.kernel(TimesPowerOfTwo(X, -40)), 40 * k.power), k.kernel(X)));
    }
  }
}

TYPED_TEST(DistancesAtScale, GramAndPNormOfDataWhoseSquaresLeaveTheTypeGiveTheUsualRoadsBitsScaled) {
  // Entries near 2^100 (float) or 2^600 (double): the squares overflow, the p-norm distances fit.
  // Near 2^-56 or 2^-495 the squares fall below what a sum of squares may, while the p-norm
  // distances and the inner products fit. The Gram matrix is computed from the data brought into
  // range by a power of two and the p-norms of the pairs that left the range from their differences
  // so brought: each is the normal data's result times the power of two, bit for bit (rounded once
  // where it falls below the smallest normal value).
  using T = TypeParam;
  const int up = sizeof(T) == sizeof(float) ? 100 : 600;
  const int down = sizeof(T) == sizeof(float) ? -56 : -495;
  std::mt19937 rng(72);
  const RowMajorMatrix<T> X = testing::RandomMatrix<T>(rng, 9, 7);
  for (const int k : {up, down}) {
    for (const Equivariant<T>& kernel : EquivariantKernels<T>()) {
      const std::string name = kernel.name;
      if (name.find("Gram") != 0 && name.find("p-norm") != 0) continue;
      if (k == up && kernel.power == 2) continue;  // the true inner products pass the largest T
      for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
        SCOPED_TRACE(name + " at 2^" + std::to_string(k) + ", vector level " +
                     std::to_string(static_cast<int>(level)));
        const testing::VectorLevelCap cap(level);
        EXPECT_TRUE(SameBits(kernel.kernel(TimesPowerOfTwo(X, k)),
                             TimesPowerOfTwo(kernel.kernel(X), k * kernel.power)));
      }
    }
  }
}

TYPED_TEST(DistancesAtScale, AnItemAtAnExtremeScaleGetsTheSameValuesWhereverItStands) {
  // One item of a 5-item matrix at 1e19 (float) or 1e160 (double), first in a whole vector group and
  // then left over at the end: its distances and similarities to the others are the same values,
  // whatever its place. (The pairs of the other items take the usual road, whose sums the matrix
  // library orders by position, as ever.)
  using T = TypeParam;
  const T big = sizeof(T) == sizeof(float) ? T(1e19) : T(1e160);
  std::mt19937 rng(73);
  RowMajorMatrix<T> first = testing::RandomMatrix<T>(rng, 6, 5);
  first.col(0) *= big;
  RowMajorMatrix<T> last = first;
  last.col(0).swap(last.col(4));
  const auto place = [](Eigen::Index j) -> Eigen::Index { return j == 0 ? 4 : j == 4 ? 0 : j; };
  for (const Equivariant<T>& kernel : EquivariantKernels<T>()) {
    const std::string name = kernel.name;
    if (kernel.power == 2 || name.find("rows") != std::string::npos) continue;
    const bool by_rows = name.find("p-norm") == 0;
    // The p-norm distances write only the lower triangle.
    const auto run = [&](const RowMajorMatrix<T>& x) {
      if (!by_rows) return kernel.kernel(x);
      const RowMajorMatrix<T> lower = kernel.kernel(x.transpose());
      return RowMajorMatrix<T>(lower.template selfadjointView<Eigen::Lower>());
    };
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE(name + " at vector level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      const RowMajorMatrix<T> at_first = run(first);
      const RowMajorMatrix<T> at_last = run(last);
      for (Eigen::Index j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        const T a = at_first(0, j), b = at_last(4, place(j)), c = at_first(j, 0), e = at_last(place(j), 4);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(T)), 0) << a << " against " << b;
        EXPECT_EQ(std::memcmp(&c, &e, sizeof(T)), 0) << c << " against " << e;
      }
    }
  }
}

TYPED_TEST(DistancesAtScale, ANormaliserPastTheLargestValueGivesTheKernelOfTheScaledDownData) {
  // Squared distances that fit but whose sum over 40 x 40 pairs passes the largest T: normalised by
  // that sum, the kernel is that of the same data times 2^-60, bit for bit, not all ones.
  using T = TypeParam;
  const T scale = sizeof(T) == sizeof(float) ? T(4e17) : T(3e152);
  std::mt19937 rng(74);
  const RowMajorMatrix<T> X = testing::RandomMatrix<T>(rng, 3, 40) * scale;
  const auto kernel = [](const RowMajorMatrix<T>& x) {
    return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NORMALIZE_BY_SUM, false,
                                                                               1.0, 1.0);
  };
  ASSERT_TRUE(SquaredDistanceMatrixOfCols(X).allFinite());
  ASSERT_FALSE(std::isfinite(SquaredDistanceMatrixOfCols(X).sum()));
  const RowMajorMatrix<T> K = kernel(X);
  EXPECT_TRUE(SameBits(K, kernel(TimesPowerOfTwo(X, -60))));
  EXPECT_LT(K.minCoeff(), T(1));
}

TYPED_TEST(DistancesAtScale, ANaNItemAmongItemsAtAnExtremeScaleSpoilsOnlyItsOwnDistances) {
  // Items (columns) (3e30, 4e30), (NaN, 1), (0, 0) in float, and the same times 1e150 in double: the
  // first two squares pass the largest value. The NaN item is NaN against the others, 0 against
  // itself; the other pair is 5e30 apart.
  using T = TypeParam;
  const double scale = sizeof(T) == sizeof(float) ? 1e30 : 1e180;
  const RowMajorMatrix<T> X = testing::MatrixOf<T>({{3 * scale, testing::kNaN, 0}, {4 * scale, 1, 0}});
  for (const RowMajorMatrix<T>& D : {DenseMatrixEuclideanDistanceMatrixColVarVImplementation(X, 1.0, 0.5),
                                     DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(
                                         RowMajorMatrix<T>(X.transpose()), 1.0, 0.5)}) {
    EXPECT_TRUE(std::isnan(D(0, 1)) && std::isnan(D(1, 0)) && std::isnan(D(1, 2)) && std::isnan(D(2, 1)));
    EXPECT_EQ(D(1, 1), T(0));
    EXPECT_EQ(D(0, 0), T(0));
    EXPECT_EQ(D(0, 2), static_cast<T>(5 * scale));
    EXPECT_EQ(D(2, 0), static_cast<T>(5 * scale));
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations::distance_scale_tests
