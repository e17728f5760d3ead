// Euclidean and Mahalanobis distances and the kernels over them, of data far from the origin beside
// its spread (coordinates, years, timestamps, offset features, a column scaled far out): every entry
// as float64 gives it for the values held, equal items exactly at distance 0, in the row and column
// forms, for float and double. References from SciPy and NumPy
// (tests/data/matrixvector/make_offset_fixtures_distances.py). Data near the origin keep the bits of
// the usual products.
#include <gtest/gtest.h>

#include <Eigen/Cholesky>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "matrixvector/distance_scaling_internal.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_test_helpers.h"

namespace tarnella::matrixinplacetransformations::offset_distance_tests {
namespace {

using ::tarnella::testing::SameBits;

template <typename T>
class DistancesFarFromTheOrigin : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DistancesFarFromTheOrigin, FloatingTypes);

template <typename T>
using Kernel = std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)>;

// An entry point in its row form (on X, whose rows are the items) and its column form (on Xᵀ), and
// the map from the reference's squared distances (full matrix, zero diagonal) to its result.
template <typename T>
struct OffsetKernel {
  const char* name;
  bool mahalanobis;
  Kernel<T> rows;
  Kernel<T> cols;
  std::function<Eigen::MatrixXd(const Eigen::MatrixXd&, Eigen::Index)> want;
};

Eigen::MatrixXd Sqrt(const Eigen::MatrixXd& q) { return q.array().sqrt().matrix(); }

template <typename T>
std::vector<OffsetKernel<T>> OffsetKernels() {
  using M = RowMajorMatrix<T>;
  using Q = Eigen::MatrixXd;
  const auto rbf = [](MatrixScalarNormalizationForm form, bool mahalanobis, double exponent) {
    return std::make_pair(Kernel<T>([=](const M& x) {
                            return DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                                x, form, mahalanobis, 1.0, exponent);
                          }),
                          Kernel<T>([=](const M& x) {
                            return DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
                                x, form, mahalanobis, 1.0, exponent);
                          }));
  };
  const auto euclidean = [](double exponent) {
    return std::make_pair(Kernel<T>([=](const M& x) {
                            return DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(x, 1.0, exponent);
                          }),
                          Kernel<T>([=](const M& x) {
                            return DenseMatrixEuclideanDistanceMatrixColVarVImplementation(x, 1.0, exponent);
                          }));
  };
  const auto rbf_none = rbf(NO_NORMALIZATION, false, 0.5);
  const auto rbf_mean = rbf(NORMALIZE_BY_MEAN, false, 0.5);
  const auto rbf_max = rbf(NORMALIZE_BY_MAXIMUM, false, 0.5);
  const auto rbf_sum_sq = rbf(NORMALIZE_BY_SUM, false, 1.0);
  const auto rbf_mahalanobis = rbf(NORMALIZE_BY_MEAN, true, 0.5);
  const auto distances = euclidean(0.5);
  const auto squared = euclidean(1.0);
  return {
      {"squared distances", false, [](const M& x) { return SquaredDistanceMatrixOfRows(x); },
       [](const M& x) { return SquaredDistanceMatrixOfCols(x); }, [](const Q& q, Eigen::Index) { return q; }},
      {"EUCLIDEAN", false, distances.first, distances.second,
       [](const Q& q, Eigen::Index) { return Sqrt(q); }},
      {"EUCLIDEAN exponent 1", false, squared.first, squared.second,
       [](const Q& q, Eigen::Index) { return q; }},
      {"RBFKERNEL", false, rbf_none.first, rbf_none.second,
       [](const Q& q, Eigen::Index) { return Q((-Sqrt(q).array()).exp()); }},
      {"RBFKERNEL Mean", false, rbf_mean.first, rbf_mean.second,
       [](const Q& q, Eigen::Index) { return Q((-Sqrt(q).array() / Sqrt(q).mean()).exp()); }},
      {"RBFKERNEL Max", false, rbf_max.first, rbf_max.second,
       [](const Q& q, Eigen::Index) { return Q((-Sqrt(q).array() / Sqrt(q).maxCoeff()).exp()); }},
      {"RBFKERNEL Sum exponent 1", false, rbf_sum_sq.first, rbf_sum_sq.second,
       [](const Q& q, Eigen::Index) { return Q((-q.array() / q.sum()).exp()); }},
      {"squared Mahalanobis", true,
       [](const M& x) { return DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(x); },
       [](const M& x) { return DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(x); },
       [](const Q& q, Eigen::Index) { return q; }},
      {"MAHALANOBIS", true,
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(x, 1.0, 0.5); },
       [](const M& x) { return DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(x, 1.0, 0.5); },
       [](const Q& q, Eigen::Index) { return Sqrt(q); }},
      {"RBFKERNEL mahalanobis Mean", true, rbf_mahalanobis.first, rbf_mahalanobis.second,
       [](const Q& q, Eigen::Index) { return Q((-Sqrt(q).array() / Sqrt(q).mean()).exp()); }},
      {"STUDENTTKERNEL nu 3", true,
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(x, 3.0); },
       [](const M& x) { return DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(x, 3.0); },
       [](const Q& q, Eigen::Index p) {
         return Q((1 + q.array()).pow(-(3.0 + static_cast<double>(p)) / 2));
       }},
  };
}

// The full symmetric matrix with a zero diagonal from its strict lower triangle, row by row.
Eigen::MatrixXd FromLowerTriangle(const std::vector<double>& lower, Eigen::Index n) {
  Eigen::MatrixXd q = Eigen::MatrixXd::Zero(n, n);
  std::size_t k = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < i; ++j) q(i, j) = q(j, i) = lower[k++];
  }
  return q;
}

// Every entry off the diagonal within 1e-4 of its reference, relative; one below 1e-4 of the largest
// within 1e-5 of the largest. The pair of equal items 1 and 3, where the data has them, exactly at
// distance 0 (kernel 1).
::testing::AssertionResult Within(const Eigen::MatrixXd& got, const Eigen::MatrixXd& want,
                                  bool items_1_and_3_equal = true) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) {
    return ::testing::AssertionFailure() << "shape " << got.rows() << "x" << got.cols();
  }
  double largest = 0;
  for (Eigen::Index i = 0; i < want.rows(); ++i) {
    for (Eigen::Index j = 0; j < want.cols(); ++j) {
      if (i != j) largest = std::max(largest, std::fabs(want(i, j)));
    }
  }
  for (Eigen::Index i = 0; i < want.rows(); ++i) {
    for (Eigen::Index j = 0; j < want.cols(); ++j) {
      if (i == j) continue;
      const double error = std::fabs(got(i, j) - want(i, j));
      const bool equal_items = items_1_and_3_equal && ((i == 1 && j == 3) || (i == 3 && j == 1));
      const bool ok = equal_items ? got(i, j) == want(i, j)
                                  : error <= 1e-4 * std::fabs(want(i, j)) ||
                                        (std::fabs(want(i, j)) <= 1e-4 * largest && error <= 1e-5 * largest);
      if (!ok) {
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << ") is " << got(i, j) << ", want " << want(i, j);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TYPED_TEST(DistancesFarFromTheOrigin, MatchFloat64InBothFormsWithEqualItemsAtZero) {
  using T = TypeParam;
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/offset_distances.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  int cases = 0;
  for (const nlohmann::json& c : fixture["cases"]) {
    if (c["type"] != (sizeof(T) == sizeof(float) ? "float" : "double")) continue;
    ++cases;
    const std::vector<double> values = c["matrix"];
    const RowMajorMatrix<T> X =
        Eigen::Map<const RowMajorMatrix<double>>(values.data(), c["rows"], c["cols"]).template cast<T>();
    const RowMajorMatrix<T> Xt = X.transpose();
    const Eigen::MatrixXd euclidean = FromLowerTriangle(c["sqeuclidean"], X.rows());
    const Eigen::MatrixXd mahalanobis = FromLowerTriangle(c["mahalanobis"], X.rows());
    for (const OffsetKernel<T>& kernel : OffsetKernels<T>()) {
      SCOPED_TRACE(c["name"].get<std::string>() + " " + kernel.name);
      const Eigen::MatrixXd want = kernel.want(kernel.mahalanobis ? mahalanobis : euclidean, X.cols());
      EXPECT_TRUE(Within(kernel.rows(X).template cast<double>(), want)) << "row form";
      EXPECT_TRUE(Within(kernel.cols(Xt).template cast<double>(), want)) << "column form";
    }
  }
  EXPECT_EQ(cases, 8);
}

// ---- Bits of data near the origin ----

// The squared distances as the plain formula s_i + s_j - 2 <x_i, x_j> forms them: the squared norms,
// the symmetric rank update of the lower triangle, its mirror and a zero diagonal.
template <typename T, typename Items>
RowMajorMatrix<T> PlainSquaredDistances(const Items& items) {
  const Eigen::Index n = items.rows();
  const Eigen::Matrix<T, Eigen::Dynamic, 1> s = items.rowwise().squaredNorm();
  RowMajorMatrix<T> D = RowMajorMatrix<T>::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) D(i, j) = s(i) + s(j);
  }
  D.template selfadjointView<Eigen::Lower>().rankUpdate(items, T(-2));
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = i + 1; j < n; ++j) D(i, j) = D(j, i);
  }
  D.diagonal().setZero();
  return D;
}

// The squared Mahalanobis distances as the plain products form them from the items (the rows of X,
// a matrix or a view) as given.
template <typename T, typename Items = RowMajorMatrix<T>>
RowMajorMatrix<T> PlainSquaredMahalanobis(const Items& X) {
  RowMajorMatrix<T> Y = X;
  Y.rowwise() -= ComputeColMeans(Y);
  RowMajorMatrix<T> C(X.cols(), X.cols());
  C.noalias() = Y.transpose() * Y;
  C /= static_cast<T>(X.rows() - 1);
  const Eigen::LLT<RowMajorMatrix<T>> llt(C);
  RowMajorMatrix<T> Q = RowMajorMatrix<T>::Identity(X.cols(), X.cols());
  llt.solveInPlace(Q);
  RowMajorMatrix<T> XQ(X.rows(), X.cols());
  XQ.noalias() = X * Q;
  RowMajorMatrix<T> G(X.rows(), X.rows());
  G.noalias() = XQ * X.transpose();
  const Eigen::Matrix<T, Eigen::Dynamic, 1> d = G.diagonal();
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) G(i, j) = (d(i) + d(j)) - T(2) * G(i, j);
  }
  return G;
}

// The squared Mahalanobis distances of the rows of X as held, in float64 from the covariance of the
// data itself: with C = L L^T, q_ij = ||L^-1 (x_i - x_j)||^2, summed as squares of differences.
template <typename T>
Eigen::MatrixXd Float64SquaredMahalanobis(const RowMajorMatrix<T>& X) {
  const Eigen::MatrixXd x = X.template cast<double>();
  const Eigen::MatrixXd y = x.rowwise() - x.colwise().mean();
  const Eigen::MatrixXd C = (y.transpose() * y) / static_cast<double>(X.rows() - 1);
  const Eigen::LLT<Eigen::MatrixXd> llt(C);
  // Rows w_i = L^-1 x_i, row-major so that the pairs below read them in place.
  const RowMajorMatrix<double> w = llt.matrixL().solve(x.transpose()).transpose();
  const Eigen::Index v = X.cols();
  Eigen::MatrixXd q = Eigen::MatrixXd::Zero(X.rows(), X.rows());
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    for (Eigen::Index j = 0; j < i; ++j) {
      const double* a = w.data() + i * v;
      const double* b = w.data() + j * v;
      double sum = 0;
      for (Eigen::Index c = 0; c < v; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
      q(i, j) = q(j, i) = sum;
    }
  }
  return q;
}

// Data near the origin, where the products' errors are a few roundings of the largest distance.
struct NearOrigin {
  const char* name;
  Eigen::Index rows;
  Eigen::Index cols;
  std::function<double(std::mt19937&)> entry;
};

std::vector<NearOrigin> NearOriginData() {
  const auto uniform = [](std::mt19937& rng) { return std::uniform_real_distribution<double>()(rng); };
  const auto normal = [](std::mt19937& rng) { return std::normal_distribution<double>()(rng); };
  return {
      {"uniform 200 x 64", 200, 64, uniform},
      {"uniform 150 x 300", 150, 300, uniform},
      {"normal 200 x 64", 200, 64, normal},
      {"normal 120 x 300", 120, 300, normal},
      {"grey levels 0..16, 300 x 64", 300, 64,
       [](std::mt19937& rng) { return static_cast<double>(std::uniform_int_distribution<int>(0, 16)(rng)); }},
  };
}

TYPED_TEST(DistancesFarFromTheOrigin, DataNearTheOriginKeepThePlainProductsBits) {
  using T = TypeParam;
  std::mt19937 rng(53);
  for (const NearOrigin& data : NearOriginData()) {
    SCOPED_TRACE(data.name);
    RowMajorMatrix<T> X(data.rows, data.cols);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(data.entry(rng));
    const RowMajorMatrix<T> Xt = X.transpose();
    EXPECT_TRUE(SameBits(SquaredDistanceMatrixOfRows(X), PlainSquaredDistances<T>(X)));
    EXPECT_TRUE(SameBits(SquaredDistanceMatrixOfCols(Xt), PlainSquaredDistances<T>(Xt.transpose())));
    const RowMajorMatrix<T> few = X.leftCols(6);
    EXPECT_TRUE(SameBits(DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(few),
                         PlainSquaredMahalanobis<T>(few)));
  }
}

// Items of many variables near the origin, where a bound of the products by their worst-case roundings
// fails for nearly every pair while their actual errors are a few 1e-6: every entry keeps the bits of
// the plain products, in the row and column forms, and lies within 1e-4 of float64. The same items
// 1e4 from the origin, where the products cancel, come out within 1e-4 of float64 of the values held.
TYPED_TEST(DistancesFarFromTheOrigin, ManyVariablesNearTheOriginKeepThePlainMahalanobisBits) {
  using T = TypeParam;
  struct Shape {
    Eigen::Index rows;
    Eigen::Index cols;
  };
  std::mt19937 rng(55);
  std::uniform_real_distribution<double> uniform(-1.0, 3.0);
  for (const Shape shape : {Shape{500, 80}, Shape{300, 128}}) {
    SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols));
    RowMajorMatrix<T> X(shape.rows, shape.cols);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(uniform(rng));
    const RowMajorMatrix<T> Xt = X.transpose();
    const RowMajorMatrix<T> rows = DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X);
    const RowMajorMatrix<T> cols = DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(Xt);
    EXPECT_TRUE(SameBits(rows, PlainSquaredMahalanobis<T>(X))) << "row form";
    EXPECT_TRUE(SameBits(cols, PlainSquaredMahalanobis<T>(Xt.transpose()))) << "column form";
    const Eigen::MatrixXd want = Float64SquaredMahalanobis(X);
    EXPECT_TRUE(Within(rows.template cast<double>(), want, false)) << "row form";
    EXPECT_TRUE(Within(cols.template cast<double>(), want, false)) << "column form";
    const RowMajorMatrix<T> far = (X.array() + T(1e4)).matrix();
    const Eigen::MatrixXd want_far = Float64SquaredMahalanobis(far);
    const RowMajorMatrix<T> far_t = far.transpose();
    EXPECT_TRUE(
        Within(DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(far).template cast<double>(),
               want_far, false))
        << "row form, 1e4 from the origin";
    EXPECT_TRUE(
        Within(DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(far_t).template cast<double>(),
               want_far, false))
        << "column form, 1e4 from the origin";
  }
}

// Non-negative data of many coordinates near the origin, where the product's error bound by its whole
// depth exceeds what it must show right and no shift helps: the bound by the product's depth blocks
// shows every pair right, so all keep the plain product's bits, within 1e-4 of float64 by brute force,
// except the pair of equal items, which comes out exactly 0.
TYPED_TEST(DistancesFarFromTheOrigin, ManyNonNegativeCoordinatesKeepThePlainProductsBits) {
  using T = TypeParam;
  std::mt19937 rng(54);
  std::uniform_real_distribution<double> uniform;
  RowMajorMatrix<T> X(48, 1500);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(uniform(rng));
  X.row(7) = X.row(3);  // equal items
  const RowMajorMatrix<T> Xt = X.transpose();
  const std::pair<RowMajorMatrix<T>, RowMajorMatrix<T>> forms[] = {
      {SquaredDistanceMatrixOfRows(X), PlainSquaredDistances<T>(X)},
      {SquaredDistanceMatrixOfCols(Xt), PlainSquaredDistances<T>(Xt.transpose())}};
  for (const auto& [D, plain] : forms) {
    RowMajorMatrix<T> others = D;
    others(3, 7) = plain(3, 7);
    others(7, 3) = plain(7, 3);
    EXPECT_TRUE(SameBits(others, plain));
    double worst = 0.0;
    for (Eigen::Index i = 0; i < X.rows(); ++i) {
      for (Eigen::Index j = 0; j < X.rows(); ++j) {
        if (i == j || (i == 3 && j == 7) || (i == 7 && j == 3)) continue;
        double q = 0.0;
        for (Eigen::Index k = 0; k < X.cols(); ++k) {
          const double t = static_cast<double>(X(i, k)) - static_cast<double>(X(j, k));
          q += t * t;
        }
        worst = std::max(worst, std::abs(static_cast<double>(D(i, j)) - q) / q);
      }
    }
    EXPECT_LE(worst, 1e-4);
    EXPECT_EQ(D(3, 7), T(0));
    EXPECT_EQ(D(7, 3), T(0));
  }
}

// Many non-negative coordinates near the origin, where the proven bound of the product by its depth
// blocks still exceeds what a pair must be shown right to: the bound of the error that the product's
// roundings likely make shows every pair right, so the squared distances keep the plain product's
// bits in both forms, and the Euclidean distances those of its square roots (as the element map takes
// them, in double), all within 1e-4 of float64 by brute force; but for the pair of equal items, which
// comes out exactly 0.
TYPED_TEST(DistancesFarFromTheOrigin, ManyCoordinatesOffCentreKeepThePlainProductsBits) {
  using T = TypeParam;
  struct Shape {
    const char* name;
    Eigen::Index rows;
    Eigen::Index cols;
    double low;
    double high;
  };
  std::mt19937 rng(55);
  for (const Shape& shape : {Shape{"uniform 0..2, 120 x 1000", 120, 1000, 0.0, 2.0},
                             Shape{"uniform 0..1, 60 x 3000", 60, 3000, 0.0, 1.0},
                             Shape{"uniform 0..2, 40 x 4000", 40, 4000, 0.0, 2.0}}) {
    SCOPED_TRACE(shape.name);
    std::uniform_real_distribution<double> uniform(shape.low, shape.high);
    RowMajorMatrix<T> X(shape.rows, shape.cols);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(uniform(rng));
    X.row(7) = X.row(3);  // equal items
    const RowMajorMatrix<T> Xt = X.transpose();
    // The squared distances of the rows of X by brute force in double.
    RowMajorMatrix<double> want = RowMajorMatrix<double>::Zero(X.rows(), X.rows());
    for (Eigen::Index i = 0; i < X.rows(); ++i) {
      for (Eigen::Index j = 0; j < i; ++j) {
        double q = 0.0;
        for (Eigen::Index k = 0; k < X.cols(); ++k) {
          const double t = static_cast<double>(X(i, k)) - static_cast<double>(X(j, k));
          q += t * t;
        }
        want(i, j) = want(j, i) = q;
      }
    }
    const std::pair<RowMajorMatrix<T>, RowMajorMatrix<T>> squared[] = {
        {SquaredDistanceMatrixOfRows(X), PlainSquaredDistances<T>(X)},
        {SquaredDistanceMatrixOfCols(Xt), PlainSquaredDistances<T>(Xt.transpose())}};
    const RowMajorMatrix<T> distances[] = {
        DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, 1.0, 0.5),
        DenseMatrixEuclideanDistanceMatrixColVarVImplementation(Xt, 1.0, 0.5)};
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(form == 0 ? "row form" : "column form");
      const auto& [D, plain_of_items] = squared[form];
      RowMajorMatrix<T> plain = plain_of_items;
      plain(3, 7) = plain(7, 3) = T(0);
      EXPECT_TRUE(SameBits(D, plain));
      RowMajorMatrix<T> roots(plain.rows(), plain.cols());
      for (Eigen::Index k = 0; k < plain.size(); ++k) {
        const T q = plain.data()[k];
        roots.data()[k] = q > 0 ? static_cast<T>(std::sqrt(static_cast<double>(q))) : T(0);
      }
      EXPECT_TRUE(SameBits(distances[form], roots));
      double worst = 0.0;
      for (Eigen::Index i = 0; i < X.rows(); ++i) {
        for (Eigen::Index j = 0; j < i; ++j) {
          if (i == 7 && j == 3) continue;
          worst = std::max(worst, std::abs(static_cast<double>(D(i, j)) - want(i, j)) / want(i, j));
        }
      }
      EXPECT_LE(worst, 1e-4);
    }
  }
}

// Many coordinates off centre by several times their spread, each also holding one negative entry, so
// that no exact shift exists and even the likely bound of the product leaves most pairs: they are
// taken again from the items less their means, within 1e-4 of float64 by brute force in both forms,
// and the pair of equal items is exactly 0.
TYPED_TEST(DistancesFarFromTheOrigin, ManyCoordinatesStraddlingTheOriginOffCentreAreRetakenRight) {
  using T = TypeParam;
  constexpr Eigen::Index kItems = 60;
  constexpr Eigen::Index kCoordinates = 1000;
  std::mt19937 rng(57);
  std::normal_distribution<double> normal(1.0, 0.3);
  RowMajorMatrix<T> X(kItems, kCoordinates);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(normal(rng));
  for (Eigen::Index k = 0; k < kCoordinates; ++k) X(k % kItems, k) = T(-0.25);
  X.row(7) = X.row(3);  // equal items
  const RowMajorMatrix<T> Xt = X.transpose();
  const RowMajorMatrix<T> forms[] = {SquaredDistanceMatrixOfRows(X), SquaredDistanceMatrixOfCols(Xt)};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "row form" : "column form");
    const RowMajorMatrix<T>& D = forms[form];
    double worst = 0.0;
    for (Eigen::Index i = 0; i < kItems; ++i) {
      for (Eigen::Index j = 0; j < i; ++j) {
        double q = 0.0;
        for (Eigen::Index k = 0; k < kCoordinates; ++k) {
          const double t = static_cast<double>(X(i, k)) - static_cast<double>(X(j, k));
          q += t * t;
        }
        if (q == 0) {
          EXPECT_EQ(D(i, j), T(0));
          EXPECT_EQ(D(j, i), T(0));
        } else {
          worst = std::max(worst, std::abs(static_cast<double>(D(i, j)) - q) / q);
        }
        EXPECT_EQ(D(i, j), D(j, i));
      }
    }
    EXPECT_LE(worst, 1e-4);
  }
}

// The bound above takes the product's depth in the blocks of distance_scaling::ProductDepthBlock. The
// product shows where it splits the depth: of one item whose squares are 1, 1 and big (an even float
// with a unit in the last place of 2, all others 0) at coordinates b - 1, b and b + 1, its squared
// norm comes out big + 2 where those three are summed in one block or the split falls after b, and big
// where the depth splits between b - 1 and b (1, then 1 + big rounded to even). Every split found is a
// multiple of the block, every multiple a split; and the block does not depend on the items' count.
TYPED_TEST(DistancesFarFromTheOrigin, ProductDepthBlocksAreWhereTheProductSplitsTheDepth) {
  using T = TypeParam;
  // Squares of an even value in [2^p, 2^(p+1)) for p + 1 the digits of T.
  const T root = std::is_same_v<T, float> ? T(4096) : T(100663296);
  const T big = root * root;
  for (const Eigen::Index d : {Eigen::Index(100), Eigen::Index(1000), Eigen::Index(3000)}) {
    SCOPED_TRACE(d);
    const Eigen::Index block = distance_scaling::ProductDepthBlock<T>(1, d);
    for (const Eigen::Index n : {Eigen::Index(64), Eigen::Index(4000)})
      EXPECT_EQ(distance_scaling::ProductDepthBlock<T>(n, d), block);
    std::vector<Eigen::Index> splits;
    std::vector<Eigen::Index> multiples;
    for (Eigen::Index b = 1; b + 1 < d; ++b) {
      RowMajorMatrix<T> x = RowMajorMatrix<T>::Zero(1, d);
      x(0, b - 1) = 1;
      x(0, b) = 1;
      x(0, b + 1) = root;
      const T norm = GramMatrixOfRows(x)(0, 0);
      ASSERT_TRUE(norm == big || norm == big + 2) << b;
      if (norm == big) splits.push_back(b);
      if (b % block == 0) multiples.push_back(b);
    }
    EXPECT_EQ(splits, multiples);
    if (d == 3000) {
      EXPECT_FALSE(splits.empty());
    }
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations::offset_distance_tests
