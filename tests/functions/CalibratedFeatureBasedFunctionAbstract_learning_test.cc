// The training rows and the fit of feature weights to a target set function.
#include <gtest/gtest.h>

#include <bitset>
#include <climits>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/ModularFunction.h"
#include "functions/calibrated_concave_function.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using LearnedFunction = CalibratedDenseFeatureBasedFunction<double, double>;
using CCFs = std::vector<std::unique_ptr<CalibratedConcaveFunction>>;
constexpr FeatureNormalizationOptions kUnnormalized{false, false, false};

// Six elements, two features, one SQRT per feature.
LearnedFunction SixElementFeatures() {
  RowMajorMatrix<double> X(6, 2);
  X << 0.1, 0.6, 0.2, 0.5, 0.3, 0.4, 0.4, 0.3, 0.5, 0.2, 0.6, 0.1;
  return LearnedFunction(std::move(X), std::make_unique<CalibratedSQRTFunction>(), kUnnormalized);
}

// f(S) = sum of 2^e over S: the greedy order is 5, 4, 3, ..., and the size of S is the number of
// bits set in f(S).
ModularFunction<double> PowersOfTwo() {
  return ModularFunction<double>(std::vector<double>{1, 2, 4, 8, 16, 32}, true);
}

int Bits(double y) { return static_cast<int>(std::bitset<64>(static_cast<unsigned long long>(y)).count()); }

UnorderedHashSet HashSetOf(const std::vector<int>& elements, int n) {
  UnorderedHashSet S(n);
  for (const int e : elements) S.insert(e);
  return S;
}

TEST(ProduceXmatrixYVector, WritesRandomRowsThenTheGreedyPrefixes) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  const ModularFunction<double> target = PowersOfTwo();
  RowMajorMatrix<double> X = RowMajorMatrix<double>::Constant(2, 7, -1.0);
  Eigen::VectorXd y = Eigen::VectorXd::Constant(9, -1.0);
  ProduceXmatrixYVector(features, target, 3, 11, 2, 4, true, 0, &X, &y, 0.1);
  // m = 3 random rows + (4 - 2 + 1) prefixes; F = 2 columns.
  ASSERT_EQ(X.rows(), 6);
  ASSERT_EQ(X.cols(), 2);
  ASSERT_EQ(y.size(), 6);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(Bits(y(i)), 2);
    EXPECT_LE(Bits(y(i)), 4);
  }
  // The prefixes {5, 4}, {5, 4, 3}, {5, 4, 3, 2}: the last is the whole order up to ul.
  const std::vector<std::vector<int>> prefixes = {{5, 4}, {5, 4, 3}, {5, 4, 3, 2}};
  const std::vector<double> values = {48, 56, 60};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(y(3 + k), values[k]);
    const Eigen::VectorXd want = features.EvaluateComponents(HashSetOf(prefixes[k], 6));
    EXPECT_EQ(Eigen::VectorXd(X.row(3 + k).transpose()), want);
  }
  // Row i of X holds the components of the set whose value is y(i).
  for (int i = 0; i < 3; ++i) {
    std::vector<int> S;
    for (int e = 0; e < 6; ++e) {
      if (static_cast<int>(y(i)) & (1 << e)) S.push_back(e);
    }
    EXPECT_EQ(Eigen::VectorXd(X.row(i).transpose()), features.EvaluateComponents(HashSetOf(S, 6)));
  }
}

TEST(ProduceXmatrixYVector, IsRepeatableWithOneSeedAndNoStochasticRuns) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  const ModularFunction<double> target = PowersOfTwo();
  RowMajorMatrix<double> X1, X2;
  Eigen::VectorXd y1, y2;
  ProduceXmatrixYVector(features, target, 20, 5, 1, 6, true, 0, &X1, &y1, 0.1);
  ProduceXmatrixYVector(features, target, 20, 5, 1, 6, true, 0, &X2, &y2, 0.1);
  EXPECT_EQ(X1, X2);
  EXPECT_EQ(y1, y2);
  ASSERT_EQ(X1.rows(), 26);
  // ll = ul = n: the last greedy row is the ground set.
  ProduceXmatrixYVector(features, target, 0, 5, 6, 6, true, 0, &X1, &y1, 0.1);
  EXPECT_EQ(y1, Eigen::VectorXd::Constant(1, 63));
}

TEST(ProduceXmatrixYVector, AppendsThePrefixesOfEachStochasticRun) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  const ModularFunction<double> target = PowersOfTwo();
  RowMajorMatrix<double> X;
  Eigen::VectorXd y;
  ProduceXmatrixYVector(features, target, 1, 5, 2, 3, false, 3, &X, &y, 0.1);
  ASSERT_EQ(y.size(), 1 + 3 * 2);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Bits(y(1 + 2 * run)), 2);
    EXPECT_EQ(Bits(y(2 + 2 * run)), 3);
  }
}

TEST(ProduceXmatrixYVector, ChecksInOrderAndLeavesTheOutputsOnRefusal) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  const ModularFunction<double> target = PowersOfTwo();
  struct Case {
    int samples, ll, ul;
    bool greedy;
    int runs;
    bool null_X;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 2, true, 0, false, "Bad lower/upper limits, (ll=0,ul=2) but must have 0 < ll <= ul <= 6."},
      {-1, 3, 2, true, -1, true, "Bad lower/upper limits, (ll=3,ul=2) but must have 0 < ll <= ul <= 6."},
      {-1, 1, 7, true, 0, false, "Bad lower/upper limits, (ll=1,ul=7) but must have 0 < ll <= ul <= 6."},
      {-1, 1, 2, true, -1, true, "Must not have negative (=-1) number of random samples."},
      // Without this check 5 + 1 - 1 = 5 rows would be made for the 6 the first two groups write.
      {5, 1, 1, true, -1, false, "Must not have negative (=-1) number of stochastic greedy runs."},
      {0, 1, 2, false, 0, true, "Must have valid X_matrix and y_vector pointers."},
      {0, 1, 2, false, 0, false, "Must specify a non-empty training set."},
      // 2^31 rows would wrap to a negative count in 32 bits.
      {INT_MAX, 1, 1, true, 0, false, "Training set of 2147483648 rows is too large."},
      {0, 1, 6, false, 600000000, false, "Training set of 3600000000 rows is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RowMajorMatrix<double> X = RowMajorMatrix<double>::Constant(2, 3, 7.0);
    Eigen::VectorXd y = Eigen::VectorXd::Constant(2, 7.0);
    EXPECT_THROW_SOURCE_MESSAGE(ProduceXmatrixYVector(features, target, c.samples, 1, c.ll, c.ul, c.greedy,
                                                      c.runs, c.null_X ? nullptr : &X, &y, 0.1),
                                std::invalid_argument, "ProduceXmatrixYVector", c.text);
    EXPECT_EQ(X, RowMajorMatrix<double>::Constant(2, 3, 7.0));
    EXPECT_EQ(y, Eigen::VectorXd::Constant(2, 7.0));
  }
}

TEST(ProduceXmatrixYVector, RefusesAGreedyOrderShorterThanTheUpperLimit) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  // The greedy stops before the first negative gain, after two elements.
  const ModularFunction<double> target(std::vector<double>{1, 2, -1, -1, -2, -3}, true);
  RowMajorMatrix<double> X;
  Eigen::VectorXd y;
  EXPECT_THROW_SOURCE_MESSAGE(ProduceXmatrixYVector(features, target, 0, 1, 1, 3, true, 0, &X, &y, 0.1),
                              std::invalid_argument, "ProduceXmatrixYVector",
                              "Greedy order of length 2 is shorter than ul=3.");
  EXPECT_THROW_SOURCE_MESSAGE(
      LearnFeatureWeights(features, target, 4, 1, 1, 3, true, 100, -1, nullptr, nullptr, 0.0, 0.1, 1e-6),
      std::invalid_argument, "LearnFeatureWeights", "Greedy order of length 2 is shorter than ul=3.");
  // ul = 2 fits the order.
  ProduceXmatrixYVector(features, target, 0, 1, 1, 2, true, 0, &X, &y, 0.1);
  EXPECT_EQ(y, Eigen::Vector2d(2, 3));
}

TEST(LearnFeatureWeights, ChecksInOrderAndLeavesTheOutputsOnRefusal) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  const LearnedFunction features = SixElementFeatures();
  const ModularFunction<double> target = PowersOfTwo();
  struct Case {
    int samples, ll, ul;
    bool greedy;
    double ridge, lasso;
    std::string text;
  };
  const std::vector<Case> cases = {
      {-1, 0, 1, true, -1, 0, "Bad lower/upper limits, (ll=0,ul=1) but must have 0 < ll <= ul <= 6."},
      {-1, 1, 1, true, -1, 0, "Must not have negative (=-1) number of random samples."},
      {0, 1, 1, false, -1, 0.5, "ridge/lasso tradeoff coefficients (-1,0.5) must not be negative."},
      {0, 1, 1, false, 0.5, -2, "ridge/lasso tradeoff coefficients (0.5,-2) must not be negative."},
      {0, 1, 1, false, 0.5, 0, "lasso tradeoff coefficients (0) must be positive."},
      {0, 1, 1, false, 0.5, 0.1, "Must specify a non-empty training set."},
      {INT_MAX, 1, 1, true, 0, 0.1, "Training set of 2147483648 rows is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double offset = 7.0;
    double fit_error = 7.0;
    EXPECT_THROW_SOURCE_MESSAGE(LearnFeatureWeights(features, target, c.samples, 1, c.ll, c.ul, c.greedy, 10,
                                                    -1, &offset, &fit_error, c.ridge, c.lasso, 1e-6),
                                std::invalid_argument, "LearnFeatureWeights", c.text);
    EXPECT_EQ(offset, 7.0);
    EXPECT_EQ(fit_error, 7.0);
  }
}

TEST(LearnFeatureWeights, FitErrorDividesByTheNumberOfComponents) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  // Four components over all-positive features; a target of -2 on every singleton cannot be met
  // by non-negative weights, so w = 0 and the residual is -2 in every row.
  RowMajorMatrix<double> X = RowMajorMatrix<double>::Constant(4, 4, 0.5);
  X.diagonal().setConstant(1.0);
  const LearnedFunction features(std::move(X), std::make_unique<CalibratedSQRTFunction>(), kUnnormalized);
  const ModularFunction<double> target(std::vector<double>{-2, -2, -2, -2}, true);
  for (const int rows : {4, 9}) {
    SCOPED_TRACE(rows);
    double fit_error = -1.0;
    const Eigen::VectorXd w = LearnFeatureWeights(features, target, rows, 3, 1, 1, false, 50, -1, nullptr,
                                                  &fit_error, 0.0, 0.1, 1e-9);
    EXPECT_EQ(w, Eigen::VectorXd::Zero(4));
    // sqrt(rows * 4 / 4): 2 for 4 rows (residual sum of squares 16), 3 for 9.
    EXPECT_DOUBLE_EQ(fit_error, rows == 4 ? 2.0 : 3.0);
  }
}

// The feature-based function of the fixtures of make_feature_weight_learning_fixture.py, with the
// given component weights: components (feature 0, SQRT), (0, MIN), (1, SQRT), (2, MIN) over the
// fixture's 10 x 3 features, MIN of gamma 1, no normalisation.
LearnedFunction FixtureFeatures(const nlohmann::json& fixture, const std::vector<double>& weights) {
  const auto features_rows = fixture.at("features").get<std::vector<std::vector<double>>>();
  RowMajorMatrix<double> M(10, 3);
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 3; ++j) M(i, j) = features_rows[i][j];
  }
  const std::vector<std::pair<int, int>> components = {{0, 0}, {0, 1}, {1, 0}, {2, 1}};
  CCFs ccfs;
  ccfs.push_back(std::make_unique<CalibratedSQRTFunction>());
  ccfs.push_back(std::make_unique<CalibratedMINFunction>(1.0));
  return LearnedFunction(M, std::move(ccfs), components, weights, kUnnormalized);
}

// The greedy prefix rows (sizes 1..10) are the script's.
void ExpectTheFixtureRows(const LearnedFunction& features, const LearnedFunction& target,
                          const nlohmann::json& fixture) {
  RowMajorMatrix<double> X;
  Eigen::VectorXd y;
  ProduceXmatrixYVector(features, target, 0, 1, 1, 10, true, 0, &X, &y, 0.1);
  const auto want_X = fixture.at("X").get<std::vector<std::vector<double>>>();
  const auto want_y = fixture.at("y").get<std::vector<double>>();
  ASSERT_EQ(X.rows(), 10);
  ASSERT_EQ(X.cols(), 4);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(y(i), want_y[i], 1e-12);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(X(i, k), want_X[i][k], 1e-12);
  }
}

// The fixture was written by make_feature_weight_learning_fixture.py: the target is a feature-based
// function of known weights over the same features, and the reference weights come from
// scipy.optimize.nnls on the target's greedy prefix rows.
TEST(LearnFeatureWeights, RecoversTheWeightsThatNNLSFinds) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/functions/feature_weight_learning.json");
  const nlohmann::json fixture = nlohmann::json::parse(in);
  const LearnedFunction features = FixtureFeatures(fixture, std::vector<double>(4, 0.25));
  const LearnedFunction target =
      FixtureFeatures(fixture, fixture.at("true_weights").get<std::vector<double>>());
  ExpectTheFixtureRows(features, target, fixture);

  // A lasso term small enough to leave the non-negative least-squares solution in place; no stop
  // threshold, since an epoch of random picks that all land on clamped weights changes nothing.
  const auto nnls = fixture.at("nnls_weights").get<std::vector<double>>();
  const auto truth = fixture.at("true_weights").get<std::vector<double>>();
  double fit_error = -1.0;
  const Eigen::VectorXd w = LearnFeatureWeights(features, target, 0, 1, 1, 10, true, 20000, -1, nullptr,
                                                &fit_error, 0.0, 1e-12, 0.0);
  ASSERT_EQ(w.size(), 4);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(w(k), nnls[k], 1e-6);
    EXPECT_NEAR(w(k), truth[k], 1e-6);
  }
  EXPECT_LT(fit_error, 1e-6);

  // With random rows as well and a constant column: the constant is not needed, so it stays near 0.
  double offset = -1.0;
  const Eigen::VectorXd with_offset =
      LearnFeatureWeights(features, target, 30, 4, 1, 10, true, 20000, -1, &offset, nullptr, 0.0, 1e-12, 0.0);
  ASSERT_EQ(with_offset.size(), 4);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(with_offset(k), truth[k], 1e-6);
  EXPECT_NEAR(offset, 0.0, 1e-6);
}

// feature_weight_learning_exact_fit.json, from the same script: a target that the greedy prefix rows
// fit exactly, with its nnls weights and scikit-learn's non-negative elastic-net minimisers for a few
// (ridge, lasso) pairs. Coordinates are drawn at random, so an epoch can leave some coordinates
// unvisited: a stop threshold must still not end the fit while a coordinate is off its optimum, for
// any seed.
TEST(LearnFeatureWeights, StopsOnlyAtTheMinimiserForEverySeed) {
  const testing::OptmLogCapture quiet(spdlog::level::off);  // the greedies log on "optm"
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/functions/feature_weight_learning_exact_fit.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  const LearnedFunction features = FixtureFeatures(fixture, std::vector<double>(4, 0.25));
  const LearnedFunction target =
      FixtureFeatures(fixture, fixture.at("true_weights").get<std::vector<double>>());
  ExpectTheFixtureRows(features, target, fixture);

  const auto nnls = fixture.at("nnls_weights").get<std::vector<double>>();
  for (const auto& fit : fixture.at("elastic_net")) {
    const double ridge = fit.at("ridge");
    const double lasso = fit.at("lasso");
    const auto want = fit.at("weights").get<std::vector<double>>();
    for (int seed = 1; seed <= 25; ++seed) {
      SCOPED_TRACE(::testing::Message() << "ridge " << ridge << " lasso " << lasso << " seed " << seed);
      const Eigen::VectorXd w = LearnFeatureWeights(features, target, 0, seed, 1, 10, true, 1000000, -1,
                                                    nullptr, nullptr, ridge, lasso, 1e-10);
      ASSERT_EQ(w.size(), 4);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(w(k), want[k], 1e-6) << k;
        // The lasso term of 1e-12 leaves the exact fit in place.
        if (lasso < 1e-9) {
          EXPECT_NEAR(w(k), nnls[k], 1e-6) << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnella
