// The similarity kernels whose result does not depend on the data's scale (cosine similarities,
// correlation coefficients, the Mahalanobis family) on data whose squares lie beyond float's or
// double's range: they give the unscaled data's result (NumPy's, written by
// tests/data/matrixvector/make_scale_fixtures_similarity.py), and the very bits of the unscaled data
// where the two differ by a power of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "matrixvector/transformation_driver_test_helpers.h"
#include "support/source_message.h"
#include "support/vector_levels.h"

namespace tarnella::matrixinplacetransformations {
namespace scale_invariance_test {
namespace {

using ::tarnella::testing::ErrorCase;
using ::tarnella::testing::ExpectErrors;
using ::tarnella::testing::LevelsOfThisMachine;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::ScaledError;
using ::tarnella::testing::Transformed;
using ::tarnella::testing::VectorLevelCap;

template <typename T>
class ScaleInvariantKernels : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ScaleInvariantKernels, FloatingTypes);

template <typename T>
RowMajorMatrix<T> LoadScaleFixture(const std::string& name) {
  const std::string path =
      std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/scale_similarity/" + name + ".npy";
  return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(path.c_str(), nullptr, false, 0, 0);
}

// One kernel in both forms: `on_x` compares the columns of the 30 x 9 fixture X (as items for the
// cosines, as variables for the others), `on_transpose` the rows of its transpose, and `reference`
// names NumPy's result for both.
template <typename T>
struct InvariantKernel {
  const char* name;
  const char* reference;
  std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)> on_x, on_transpose;
};

template <typename T>
std::vector<InvariantKernel<T>> InvariantKernels() {
  using M = RowMajorMatrix<T>;
  return {
      {"cosine", "cosine", [](const M& x) { return CosineSimilarityMatrixOfCols(x); },
       [](const M& x) { return CosineSimilarityMatrixOfRows(x); }},
      {"correlation", "corrcoef",
       [](const M& x) { return DenseMatrixCorrCoeffMatrixColVarVImplementation(x); },
       [](const M& x) { return DenseMatrixCorrCoeffMatrixRowVarVImplementation(x); }},
      {"Mahalanobis", "mahalanobis",
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(x, 1.0, 0.5); },
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(x, 1.0, 0.5); }},
      {"Student-t, nu = 4", "studentt4",
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 4.0); },
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(x, 4.0); }},
      {"exponential kernel, Mahalanobis", "rbf",
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, NO_NORMALIZATION, true,
                                                                                    1.0, 0.5);
       },
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NO_NORMALIZATION, true,
                                                                                    1.0, 0.5);
       }},
  };
}

// The data's columns 0 (in the first whole vector of columns at every level) and 8 (past the last
// whole one: 9 columns hold one, two or four whole vectors of 2, 4 or 8 floats or doubles).
constexpr int kAllColumns = -1;

// X with every entry x of `column` (or of every column) replaced by map(x).
template <typename T, typename Map>
RowMajorMatrix<T> WithColumnMapped(const RowMajorMatrix<T>& X, int column, Map map) {
  RowMajorMatrix<T> mapped = X;
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
      if (column == kAllColumns || j == column) mapped(i, j) = map(X(i, j));
    }
  }
  return mapped;
}

// X with `column` (or every column) multiplied by factor, in double and rounded once to T.
template <typename T>
RowMajorMatrix<T> ScaledData(const RowMajorMatrix<T>& X, double factor, int column) {
  return WithColumnMapped(X, column,
                          [factor](T x) { return static_cast<T>(static_cast<double>(x) * factor); });
}

// X with `column` (or every column) multiplied by 2^k, exactly.
template <typename T>
RowMajorMatrix<T> DataTimesPowerOfTwo(const RowMajorMatrix<T>& X, int k, int column) {
  return WithColumnMapped(X, column, [k](T x) { return std::ldexp(x, k); });
}

struct DataScaling {
  const char* label;
  double factor;
  int column;
};

// The scales of the data: whole or in one column, past the largest T by the squares, below its
// smallest normal value by the squares, and near its largest finite value.
template <typename T>
std::vector<DataScaling> DataScalings(double near_largest) {
  if constexpr (std::is_same_v<T, float>) {
    return {{"unscaled", 1.0, kAllColumns},
            {"all times 1e20", 1e20, kAllColumns},
            {"all times 1e-20", 1e-20, kAllColumns},
            {"all times 1e-25", 1e-25, kAllColumns},
            {"all near the largest float", near_largest, kAllColumns},
            {"column 0 times 1e19", 1e19, 0},
            {"column 8 times 1e19", 1e19, 8},
            {"column 0 times 2e19", 2e19, 0},
            {"column 0 times 1e-25", 1e-25, 0},
            {"column 8 times 1e-25", 1e-25, 8},
            {"column 8 near the largest float", near_largest, 8}};
  } else {
    return {{"unscaled", 1.0, kAllColumns},
            {"all times 1e200", 1e200, kAllColumns},
            {"all times 1e-200", 1e-200, kAllColumns},
            {"all times 1e-300", 1e-300, kAllColumns},
            {"all near the largest double", near_largest, kAllColumns},
            {"column 0 times 1e170", 1e170, 0},
            {"column 8 times 1e170", 1e170, 8},
            {"column 0 times 1e-300", 1e-300, 0},
            {"column 8 times 1e-300", 1e-300, 8},
            {"column 8 near the largest double", near_largest, 8}};
  }
}

// The unscaled data's results come within 8e-7 (float) and 2e-15 (double) of NumPy's, the scaled
// ones within the same: rounding the scaled data to T moves each entry by half an ulp at most.
template <typename T>
constexpr double ScaleTolerance() {
  return std::is_same_v<T, float> ? 2e-6 : 1e-14;
}

TYPED_TEST(ScaleInvariantKernels, GiveTheUnscaledDatasResultAtEveryScaleAndVectorLevel) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = LoadScaleFixture<T>("X");
  const double near_largest = 0.25 * static_cast<double>(std::numeric_limits<T>::max()) /
                              static_cast<double>(X.cwiseAbs().maxCoeff());
  for (const DataScaling& scaling : DataScalings<T>(near_largest)) {
    SCOPED_TRACE(scaling.label);
    const RowMajorMatrix<T> data = ScaledData(X, scaling.factor, scaling.column);
    const RowMajorMatrix<T> data_t = data.transpose();
    for (const InvariantKernel<T>& kernel : InvariantKernels<T>()) {
      SCOPED_TRACE(kernel.name);
      const RowMajorMatrix<double> want = LoadScaleFixture<double>(kernel.reference);
      RowMajorMatrix<T> baseline_x, baseline_t;
      for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
        SCOPED_TRACE(static_cast<int>(level));
        const VectorLevelCap cap(level);
        const RowMajorMatrix<T> by_x = kernel.on_x(data);
        const RowMajorMatrix<T> by_t = kernel.on_transpose(data_t);
        EXPECT_LE(ScaledError(by_x, want), ScaleTolerance<T>());
        EXPECT_LE(ScaledError(by_t, want), ScaleTolerance<T>());
        if (level == vector_dispatch::Level::kBaseline) {
          baseline_x = by_x;
          baseline_t = by_t;
        } else {
          EXPECT_TRUE(SameBits(by_x, baseline_x));
          EXPECT_TRUE(SameBits(by_t, baseline_t));
        }
      }
    }
  }
}

// A power of two changes no bit of a cosine, a correlation or a Mahalanobis distance wherever the
// computation stays in range; the data scaled by one far out of range must therefore give the bits of
// the unscaled data, and scaled within range, too. This also shows that the pairs of items or
// variables that needed no rescaling keep the bits of the product that formed them.
TYPED_TEST(ScaleInvariantKernels, DataTimesAPowerOfTwoGivesTheUnscaledDatasBits) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = LoadScaleFixture<T>("X");
  const int far = std::is_same_v<T, float> ? 100 : 700;
  for (const InvariantKernel<T>& kernel : InvariantKernels<T>()) {
    SCOPED_TRACE(kernel.name);
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE(static_cast<int>(level));
      const VectorLevelCap cap(level);
      const RowMajorMatrix<T> want_x = kernel.on_x(X);
      const RowMajorMatrix<T> want_t = kernel.on_transpose(RowMajorMatrix<T>(X.transpose()));
      for (const int column : {kAllColumns, 0, 8}) {
        for (const int k : {-far, -40, 40, far}) {
          SCOPED_TRACE(::testing::Message() << "column " << column << " times 2^" << k);
          const RowMajorMatrix<T> data = DataTimesPowerOfTwo(X, k, column);
          EXPECT_TRUE(SameBits(kernel.on_x(data), want_x));
          EXPECT_TRUE(SameBits(kernel.on_transpose(RowMajorMatrix<T>(data.transpose())), want_t));
        }
      }
    }
  }
}

// Through the driver, which calls the column forms on the matrix as it stands and the row forms
// under a pending transposition. `on_transpose` runs the command on the transpose of X, whose
// rows are then X's columns.
TYPED_TEST(ScaleInvariantKernels, TheCommandsGiveTheUnscaledDatasBits) {
  using T = TypeParam;
  struct Command {
    const char* spec;
    bool on_transpose;
  };
  const RowMajorMatrix<T> X = LoadScaleFixture<T>("X");
  const int far = std::is_same_v<T, float> ? 90 : 650;
  for (const Command& command :
       {Command{"{COSSIM()}", false}, Command{"{COSSIM(TRANSPOSE())}", true}, Command{"{CORRCOEFF()}", false},
        Command{"{CORRCOEFF(TRANSPOSE())}", true}, Command{"{MAHALANOBIS(TRANSPOSE())}", false},
        Command{"{MAHALANOBIS()}", true}, Command{"{SIMMAHALANOBIS(TRANSPOSE())}", false},
        Command{"{RBFKERNEL(mahalanobis,TRANSPOSE())}", false}, Command{"{STUDENTTKERNEL(nu=4)}", true}}) {
    SCOPED_TRACE(command.spec);
    const auto run = [&command](const RowMajorMatrix<T>& x) {
      return Transformed(command.spec, command.on_transpose ? RowMajorMatrix<T>(x.transpose()) : x);
    };
    const RowMajorMatrix<T> want = run(X);
    for (const int k : {-far, far}) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(SameBits(run(DataTimesPowerOfTwo(X, k, kAllColumns)), want));
      EXPECT_TRUE(SameBits(run(DataTimesPowerOfTwo(X, k, 8)), want));
    }
  }
}

TYPED_TEST(ScaleInvariantKernels, AZeroItemStaysSimilarToNothingAtAnyScale) {
  using T = TypeParam;
  RowMajorMatrix<T> X = LoadScaleFixture<T>("X");
  X.col(3).setZero();
  const RowMajorMatrix<T> want = CosineSimilarityMatrixOfCols(X);
  const RowMajorMatrix<T> want_t = CosineSimilarityMatrixOfRows(RowMajorMatrix<T>(X.transpose()));
  for (const RowMajorMatrix<T>* S : {&want, &want_t}) {
    EXPECT_TRUE(SameBits(RowMajorMatrix<T>(S->row(3)), RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(1, 9))));
    EXPECT_TRUE(SameBits(RowMajorMatrix<T>(S->col(3)), RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(9, 1))));
  }
  const int far = std::is_same_v<T, float> ? 100 : 700;
  for (const int k : {-far, far}) {
    SCOPED_TRACE(k);
    const RowMajorMatrix<T> data = DataTimesPowerOfTwo(X, k, kAllColumns);
    EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfCols(data), want));
    EXPECT_TRUE(SameBits(CosineSimilarityMatrixOfRows(RowMajorMatrix<T>(data.transpose())), want_t));
  }
}

// A constant variable at a scale whose squares underflow (its deviations are exactly 0: 30 equal
// powers of two sum exactly) is refused as at any other scale, and so are too few items.
TYPED_TEST(ScaleInvariantKernels, ConstantVariablesAndTooFewItemsAreRefusedAtAnyScale) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const int tiny = std::is_same_v<T, float> ? -83 : -1000;
  const int huge = std::is_same_v<T, float> ? 100 : 1000;
  M constant_small = DataTimesPowerOfTwo(LoadScaleFixture<T>("X"), tiny, kAllColumns);
  constant_small.col(3).setConstant(std::ldexp(T(1), tiny));
  M constant_large = DataTimesPowerOfTwo(LoadScaleFixture<T>("X"), huge, kAllColumns);
  constant_large.col(3).setConstant(std::ldexp(T(1), huge));
  const M few = DataTimesPowerOfTwo(M(LoadScaleFixture<T>("X").topRows(5)), tiny, kAllColumns);
  const auto transposed = [](const M& x) { return M(x.transpose()); };
  const char* kCorrCol = "DenseMatrixCorrCoeffMatrixColVarVImplementation";
  const char* kCorrRow = "DenseMatrixCorrCoeffMatrixRowVarVImplementation";
  const char* kMahRow = "DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation";
  const char* kMahCol = "DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation";
  const std::string col_message =
      "Correlation coefficient matrix for dense 30x9 matrix can't be used due to zero variance column(s).";
  const std::string row_message =
      "Correlation coefficient matrix for dense 9x30 matrix can't be used due to zero variance rows(s).";
  const auto corr_cols = [](const M& x) { DenseMatrixCorrCoeffMatrixColVarVImplementation(x); };
  const auto corr_rows = [](const M& x) { DenseMatrixCorrCoeffMatrixRowVarVImplementation(x); };
  const auto mah_rows = [](const M& x) {
    DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(x);
  };
  const auto mah_cols = [](const M& x) {
    DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(x);
  };
  ExpectErrors<T>({
      {"small constant column", constant_small, corr_cols, kCorrCol, col_message},
      {"large constant column", constant_large, corr_cols, kCorrCol, col_message},
      {"small constant row", transposed(constant_small), corr_rows, kCorrRow, row_message},
      {"large constant row", transposed(constant_large), corr_rows, kCorrRow, row_message},
      {"small constant variable, by rows", constant_small, mah_rows, kMahRow,
       "Covariance matrix of 30x9 matrix is not positive definite."},
      {"large constant variable, by columns", transposed(constant_large), mah_cols, kMahCol,
       "Covariance matrix of 9x30 matrix is not positive definite."},
      {"5 small items of 9 variables, by rows", few, mah_rows, kMahRow,
       "Covariance matrix of 5x9 matrix is not positive definite."},
      {"5 small items of 9 variables, by columns", transposed(few), mah_cols, kMahCol,
       "Covariance matrix of 9x5 matrix is not positive definite."},
  });
}

}  // namespace
}  // namespace scale_invariance_test
}  // namespace tarnella::matrixinplacetransformations
