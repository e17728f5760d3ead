// Feature-weight learning for F = 100 components over n = 2,000 elements, each case beside its peer:
// - ProduceXmatrixYVector making 2,000 random training rows (sets of 10 to 50 elements), beside a
//   plain loop that draws the same sets and fills the same rows with EvaluateComponents and
//   Evaluate (good: within 1.2x of it). Items are rows.
// - LearnFeatureWeights on the same rows with 100 epochs of the non-negative elastic net, beside
//   scikit-learn's ElasticNet(positive=True) for 100 epochs on the same X and y: the first case
//   writes them to /tmp/feature_weight_learning_{X,y}.npy, and bench/feature_weight_learning_peer.py
//   runs this benchmark, times the peer on them and prints the ratio (good: not slower). Items are
//   rows; BM_FeatureWeightRegression times the regression alone on the same rows.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/calibrated_concave_function.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/linear_regression.h"
#include "sets/RandomSubsets.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"

namespace {

using namespace tarnella;
using Function = CalibratedDenseFeatureBasedFunction<double, double>;

constexpr int kElements = 2000;
constexpr int kComponents = 100;
constexpr int kRows = 2000;
constexpr int kSmallest = 10;
constexpr int kLargest = 50;
constexpr int kSeed = 17;
constexpr int kEpochs = 100;
constexpr double kRidge = 0.01;
constexpr double kLasso = 0.1;
constexpr FeatureNormalizationOptions kRaw{false, false, false};

RowMajorMatrix<double> RandomFeatures() {
  std::mt19937 rng(2412);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  RowMajorMatrix<double> X(kElements, kComponents);
  for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = uniform(rng);
  return X;
}

// The features with one SQRT per column, and a target over the same features with random weights.
struct Problem {
  Function features{RandomFeatures(), std::make_unique<CalibratedSQRTFunction>(), kRaw};
  Function target = MakeTarget();
  static Function MakeTarget() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> weights(kComponents);
    for (double& w : weights) w = uniform(rng);
    return Function(RandomFeatures(), std::move(weights), std::make_unique<CalibratedSQRTFunction>(), kRaw);
  }
};

const Problem& TheProblem() {
  static const Problem problem;
  return problem;
}

void BM_ProduceXmatrixYVector(benchmark::State& state) {
  const Problem& p = TheProblem();
  RowMajorMatrix<double> X;
  Eigen::VectorXd y;
  for (auto _ : state) {
    ProduceXmatrixYVector(p.features, p.target, kRows, kSeed, kSmallest, kLargest, false, 0, &X, &y, 0.1);
    benchmark::DoNotOptimize(X.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // The peer script fits on exactly these rows.
  matrixio::WriteMatrixToFile(X, "/tmp/feature_weight_learning_X.npy", false);
  matrixio::WriteMatrixToFile(RowMajorMatrix<double>(y), "/tmp/feature_weight_learning_y.npy", false);
}
BENCHMARK(BM_ProduceXmatrixYVector)->Unit(benchmark::kMillisecond);

void BM_PlainRowLoop(benchmark::State& state) {
  const Problem& p = TheProblem();
  RowMajorMatrix<double> X(kRows, kComponents);
  Eigen::VectorXd y(kRows);
  const FixedGroundSet base(kElements);
  for (auto _ : state) {
    std::mt19937 engine(kSeed);
    for (int i = 0; i < kRows; ++i) {
      const UnorderedHashSet S = RandomSubsetOfSizeRange(base, kSmallest, kLargest, engine);
      X.row(i) = p.features.EvaluateComponents(S).transpose();
      y(i) = p.target.Evaluate(S);
    }
    benchmark::DoNotOptimize(X.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainRowLoop)->Unit(benchmark::kMillisecond);

void BM_LearnFeatureWeights(benchmark::State& state) {
  const Problem& p = TheProblem();
  for (auto _ : state) {
    const Eigen::VectorXd w = LearnFeatureWeights(p.features, p.target, kRows, kSeed, kSmallest, kLargest,
                                                  false, kEpochs, -1, nullptr, nullptr, kRidge, kLasso, 0.0);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LearnFeatureWeights)->Unit(benchmark::kMillisecond);

// The regression of LearnFeatureWeights alone, on the rows of the first case, with its settings: the
// figure to set beside the peer's fit without the noise of a difference of two timings.
void BM_FeatureWeightRegression(benchmark::State& state) {
  const Problem& p = TheProblem();
  RowMajorMatrix<double> X;
  Eigen::VectorXd y;
  ProduceXmatrixYVector(p.features, p.target, kRows, kSeed, kSmallest, kLargest, false, 0, &X, &y, 0.1);
  const double lambda = kRidge + kLasso;
  for (auto _ : state) {
    const Eigen::VectorXd w =
        LinearRegression<double>(X, y, Eigen::VectorXd(), lambda, kLasso / lambda, kEpochs, 1, true, 0.0,
                                 true, -1, false, false, kSeed, nullptr);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FeatureWeightRegression)->Unit(benchmark::kMillisecond);

}  // namespace
