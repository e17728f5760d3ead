// The distance and similarity kernels against SciPy and scikit-learn (fixtures written by
// tests/data/matrixvector/make_distance_fixtures.py), and their shared properties over random shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_test_helpers.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::RandomMatrix;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::ScaledError;

// The fixture holds no state. Each TYPED_TEST on it is instantiated once for float and once for
// double, with the type as TypeParam, and builds its own data.
template <typename T>
class DistanceFixtures : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DistanceFixtures, FloatingTypes);

// Every comparison below allows |got - want| <= Epsilon<T>() * scale, where scale is the largest
// magnitude of the reference matrix (at least 1): the data are O(1), so this is relative to the
// items' norms for distances and absolute for similarities. The Mahalanobis family goes through a
// covariance inverse and an uncentred Gram matrix, and gets ten times more.
template <typename T>
constexpr double Epsilon() {
  // For a reference whose largest entry is 50, this allows an absolute error of 1e-4 in float and
  // 5e-12 in double.
  return sizeof(T) == sizeof(float) ? 2e-6 : 1e-13;
}

template <typename T>
RowMajorMatrix<T> LoadFixture(const std::string& name) {
  // The name "small_X" ends up as matrixvector/distances/small_X.npy under the data directory. The
  // string is a named local so that the pointer from c_str() stays valid through the load.
  const std::string path = std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/distances/" + name + ".npy";
  return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(path.c_str(), nullptr, false, 0, 0);
}

TYPED_TEST(DistanceFixtures, AgreeWithSciPyAndScikitLearn) {
  using T = TypeParam;
  // Each shape name is the prefix of one input matrix and its set of reference files, so a new
  // shape needs all the references read below.
  for (const char* shape : {"small", "medium", "wide"}) {
    SCOPED_TRACE(shape);
    const std::string prefix = std::string(shape) + "_";
    const RowMajorMatrix<T> X = LoadFixture<T>(prefix + "X");
    // The items are the rows of X and therefore the columns of Xt, which lets the row and column
    // forms share one reference.
    const RowMajorMatrix<T> Xt = X.transpose();
    // References are loaded as double even when T is float, so they are not first rounded to the
    // precision under test.
    const auto want = [&](const char* name) { return LoadFixture<double>(prefix + name); };
    // The p-norm kernel leaves the strict upper triangle zero while the references are full
    // matrices, so only entries with i >= j are compared.
    const auto lower = [](Eigen::Index i, Eigen::Index j) { return i >= j; };
    const double eps = Epsilon<T>();
    // The exponential kernel below gets the number of coordinates as its width, so the "rbf"
    // reference holds only for that same choice.
    const double width = static_cast<double>(X.cols());

    EXPECT_LE(ScaledError(SquaredDistanceMatrixOfRows(X), want("sqeuclidean")), eps);
    EXPECT_LE(ScaledError(SquaredDistanceMatrixOfCols(Xt), want("sqeuclidean")), eps);
    // The last argument is the exponent put on the squared distance: 0.5 turns 25 into the
    // distance 5, while 1.0 would leave 25.
    EXPECT_LE(
        ScaledError(DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, 1.0, 0.5), want("euclidean")),
        eps);
    EXPECT_LE(
        ScaledError(DenseMatrixEuclideanDistanceMatrixColVarVImplementation(Xt, 1.0, 0.5), want("euclidean")),
        eps);
    // The last argument is the order p of the norm. For items (0, 0) and (3, 4), p = 1 gives 3 + 4
    // = 7 and p = 3 gives the cube root of 27 + 64 = 91, about 4.5.
    EXPECT_LE(ScaledError(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, 1.0),
                          want("minkowski1"), lower),
              eps);
    EXPECT_LE(ScaledError(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, 3.0),
                          want("minkowski3"), lower),
              eps);
    // At infinite order the norm becomes the largest coordinate difference, 4 for the items (0, 0)
    // and (3, 4), which is the Chebyshev distance.
    EXPECT_LE(
        ScaledError(DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, INFINITY),
                    want("chebyshev"), lower),
        eps);
    EXPECT_LE(ScaledError(CosineSimilarityMatrixOfRows(X), want("cosine")), eps);
    EXPECT_LE(ScaledError(CosineSimilarityMatrixOfCols(Xt), want("cosine")), eps);
    // The flag false selects Euclidean rather than Mahalanobis distances, and exponent 1.0 keeps
    // them squared.
    EXPECT_LE(ScaledError(DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                              X, NO_NORMALIZATION, false, width, 1.0),
                          want("rbf")),
              eps);
    // The inputs are swapped compared with the calls above: the reference correlates the columns
    // of X, so the column form takes X and the row form takes Xt.
    EXPECT_LE(ScaledError(DenseMatrixCorrCoeffMatrixColVarVImplementation(X), want("corrcoef")), eps);
    EXPECT_LE(ScaledError(DenseMatrixCorrCoeffMatrixRowVarVImplementation(Xt), want("corrcoef")), eps);
    // The Mahalanobis family.
    const double m_eps = 10 * eps;
    EXPECT_LE(ScaledError(DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(X, 1.0, 0.5),
                          want("mahalanobis")),
              m_eps);
    EXPECT_LE(ScaledError(DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(Xt, 1.0, 0.5),
                          want("mahalanobis")),
              m_eps);
    // The kernel is (1 + q)^(-(nu + p) / 2) for squared Mahalanobis distance q and p coordinates.
    // With nu = 2, p = 4 and q = 1 that is 2^-3 = 0.125.
    for (int nu : {2, 4, 6}) {
      SCOPED_TRACE(nu);
      const std::string name = "studentt" + std::to_string(nu);
      EXPECT_LE(ScaledError(DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(X, nu),
                            want(name.c_str())),
                m_eps);
      EXPECT_LE(ScaledError(DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(Xt, nu),
                            want(name.c_str())),
                m_eps);
    }
  }
}

// ---- Properties over random shapes ----

// What a kernel did with one input: its result, or the text of the exception it threw.
template <typename T>
struct Outcome {
  // Stays 0 x 0 when the kernel threw, so look at error before using it.
  RowMajorMatrix<T> result;
  std::string error;
};

// Only std::invalid_argument counts as a refusal. Any other exception leaves this function and
// fails the calling test.
template <typename T>
Outcome<T> Run(const std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>& kernel,
               const RowMajorMatrix<T>& X) {
  Outcome<T> outcome;
  // A deep copy taken before the call; the comparison after the try block therefore also covers
  // kernels that threw.
  const RowMajorMatrix<T> before = X;
  try {
    outcome.result = kernel(X);
  } catch (const std::invalid_argument& e) {
    outcome.error = e.what();
  }
  EXPECT_TRUE(SameBits(X, before)) << "the kernel changed its input";
  return outcome;
}

// The message text after the located prefix, so that row and column forms compare.
std::string TextOf(const std::string& what) {
  const std::size_t end = what.find("]] ");
  // The marker "]] " is three characters long, hence end + 3: "[[place]] bad shape" becomes "bad
  // shape". Text without the marker is returned whole.
  return end == std::string::npos ? what : what.substr(end + 3);
}

template <typename T>
struct PairwiseKernel {
  const char* name;
  // Both forms must return an items x items matrix, rows for items stored as rows and cols for the
  // same items stored as columns.
  std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)> rows, cols;
};

template <typename T>
std::vector<PairwiseKernel<T>> PairwiseKernels() {
  using M = RowMajorMatrix<T>;
  return {
      {"squared distances", [](const M& x) { return SquaredDistanceMatrixOfRows(x); },
       [](const M& x) { return SquaredDistanceMatrixOfCols(x); }},
      {"Gram", [](const M& x) { return GramMatrixOfRows(x); },
       [](const M& x) { return GramMatrixOfCols(x); }},
      {"inner products", [](const M& x) { return InnerProductMatrixOfRows(x); },
       [](const M& x) { return InnerProductMatrixOfCols(x); }},
      {"cosine", [](const M& x) { return CosineSimilarityMatrixOfRows(x); },
       [](const M& x) { return CosineSimilarityMatrixOfCols(x); }},
      {"Euclidean",
       [](const M& x) { return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, 2.0, 0.5); },
       [](const M& x) { return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, 2.0, 0.5); }},
      {"squared Mahalanobis",
       [](const M& x) { return DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(x); },
       [](const M& x) { return DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(x); }},
      {"Mahalanobis",
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(x, 1.0, 0.5); },
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(x, 1.0, 0.5); }},
      {"Student-t",
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 3.0); },
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(x, 3.0); }},
      {"exponential kernel",
       [](const M& x) {
         // Distances are divided by their maximum before the exponential, so distances 1 and 2
         // with maximum 2 give exp(-0.5) and exp(-1).
         return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, NORMALIZE_BY_MAXIMUM,
                                                                                    false, 1.0, 0.5);
       },
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NORMALIZE_BY_MAXIMUM,
                                                                                    false, 1.0, 0.5);
       }},
      {"exponential kernel, Mahalanobis",
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(x, NO_NORMALIZATION, true,
                                                                                    1.0, 1.0);
       },
       [](const M& x) {
         return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(x, NO_NORMALIZATION, true,
                                                                                    1.0, 1.0);
       }},
      {"correlation", [](const M& x) { return DenseMatrixCorrCoeffMatrixRowVarVImplementation(x); },
       [](const M& x) { return DenseMatrixCorrCoeffMatrixColVarVImplementation(x); }},
  };
}

TYPED_TEST(DistanceFixtures, RowFormOnXEqualsColumnFormOnItsTranspose) {
  using T = TypeParam;
  // One generator runs through all kernels and shapes, so adding or reordering a case changes the
  // data of every later one.
  std::mt19937 rng(5);
  for (const PairwiseKernel<T>& kernel : PairwiseKernels<T>()) {
    SCOPED_TRACE(kernel.name);
    // The shapes include no items, a single item, and fewer items than coordinates. Two items of
    // length 6, for instance, have a sample covariance of rank at most 1, which cannot be
    // inverted.
    for (Eigen::Index items : {0, 1, 2, 5, 9}) {
      for (Eigen::Index length : {0, 1, 3, 6}) {
        SCOPED_TRACE(std::to_string(items) + " items of length " + std::to_string(length));
        const RowMajorMatrix<T> X = RandomMatrix<T>(rng, items, length);
        const Outcome<T> by_rows = Run(kernel.rows, X);
        // The transpose is evaluated into a RowMajorMatrix because Run deduces T from its
        // argument, which an Eigen expression would not allow.
        const Outcome<T> by_cols = Run(kernel.cols, RowMajorMatrix<T>(X.transpose()));
        EXPECT_EQ(TextOf(by_rows.error).empty(), TextOf(by_cols.error).empty());
        if (!by_rows.error.empty() || !by_cols.error.empty()) {
          // The same refusal, up to the names of rows and columns and the order of the shape.
          EXPECT_FALSE(by_rows.error.empty());
          EXPECT_FALSE(by_cols.error.empty());
          // A refused call has an empty result, so the size checks below would fail on it.
          continue;
        }
        // ASSERT leaves the test on a wrong size, before the entrywise comparison could read
        // matrices of different shapes.
        ASSERT_EQ(by_rows.result.rows(), items);
        ASSERT_EQ(by_cols.result.rows(), items);
        RowMajorMatrix<double> want = by_cols.result.template cast<double>();
        // Both sides carry rounding errors here, unlike a comparison with a reference, so the
        // bound is wider: 2e-4 for float and 1e-11 for double.
        EXPECT_LE(ScaledError(by_rows.result, want), 100 * Epsilon<T>());
      }
    }
  }
}

TYPED_TEST(DistanceFixtures, SquaredDistancesAreExactlySymmetricWithAZeroDiagonal) {
  using T = TypeParam;
  std::mt19937 rng(11);
  for (Eigen::Index items : {0, 1, 2, 7, 16}) {
    for (Eigen::Index length : {0, 1, 4, 9}) {
      SCOPED_TRACE(std::to_string(items) + " x " + std::to_string(length));
      RowMajorMatrix<T> X = RandomMatrix<T>(rng, items, length);
      // The guard also keeps row(0) from being taken of a matrix with no rows.
      if (items > 1) X.row(items - 1) = X.row(0);  // two equal items
      for (const RowMajorMatrix<T>& D :
           {SquaredDistanceMatrixOfRows(X), SquaredDistanceMatrixOfCols(RowMajorMatrix<T>(X.transpose()))}) {
        EXPECT_TRUE(SameBits(D, RowMajorMatrix<T>(D.transpose())));
        for (Eigen::Index i = 0; i < items; ++i) {
          EXPECT_EQ(D(i, i), T(0));
          // Negative zero compares equal to zero, so the check above would let it pass.
          EXPECT_FALSE(std::signbit(D(i, i)));
        }
      }
    }
  }
}

TYPED_TEST(DistanceFixtures, LowerTriangleResultsLeaveTheUpperTriangleZero) {
  using T = TypeParam;
  std::mt19937 rng(13);
  for (Eigen::Index items : {0, 1, 3, 8}) {
    for (Eigen::Index length : {0, 2, 5}) {
      SCOPED_TRACE(std::to_string(items) + " x " + std::to_string(length));
      const RowMajorMatrix<T> X = RandomMatrix<T>(rng, items, length);
      for (const RowMajorMatrix<T>& L :
           {GramMatrixOfRows(X), GramMatrixOfCols(RowMajorMatrix<T>(X.transpose())),
            DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, 3.0),
            DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, -INFINITY)}) {
        // Assigning the strictly upper view to a dense matrix writes zeros on and below the
        // diagonal, so only entries with j > i can make the comparison fail.
        const RowMajorMatrix<T> upper = L.template triangularView<Eigen::StrictlyUpper>();
        EXPECT_TRUE(SameBits(upper, RowMajorMatrix<T>(RowMajorMatrix<T>::Zero(items, items))));
      }
    }
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
