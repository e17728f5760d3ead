// The calibrated dense feature-based function (float features, as the tool builds it), each case beside
// its peer in the same binary:
// - a context's DisjointGain, for the tool's centrality term (m = K = 1) and for m = 64 features with
//   four break points (K = 256), beside K bare calls of the same concave functions at the same
//   arguments (good: within 1.5x of them). The counter "per_call" is the time per call.
// - a plain greedy at n = 100,000 with m = 1, choosing 8 elements (800,000 gains).
// - Evaluate of a set of 2,048 of 4,096 elements with m = 64, beside a plain loop that sums the same
//   rows in double (good: within 1.2x). The counter "per_entry" is the time per element and feature.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/calibrated_concave_function.h"
#include "sets/UnorderedHashSet.h"

namespace {

using namespace tarnella;
using Function = CalibratedDenseFeatureBasedFunction<float, double>;
using Matrix = RowMajorMatrix<float>;

constexpr FeatureNormalizationOptions kTool{true, true, false};

Matrix RandomFeatures(int n, int m) {
  std::mt19937 rng(2412);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Matrix X(n, m);
  for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = uniform(rng);
  return X;
}

std::unique_ptr<CalibratedConcaveFunction> Log1p() {
  return std::make_unique<CalibratedLOG1PFunction>(1.0, 0.1);
}

// The function of a case: the tool's term (m = 1, one LOG1P) or m features with four break points.
Function MakeFunction(int n, int m) {
  if (m == 1) return Function(RandomFeatures(n, 1), Log1p(), kTool);
  return Function(RandomFeatures(n, m), 4, kTool);
}

// Half the ground set, every other element.
UnorderedHashSet HalfSet(int n) {
  UnorderedHashSet S(n);
  for (int e = 0; e < n; e += 2) S.insert(e);
  return S;
}

constexpr int kContextElements = 4096;

void PerCall(benchmark::State& state, int64_t calls_per_iteration) {
  state.SetItemsProcessed(state.iterations() * calls_per_iteration);
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls_per_iteration),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// DisjointGain of every element outside the half set, through the base interface as the greedy calls it.
void BM_ContextDisjointGain(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const Function f = MakeFunction(kContextElements, m);
  const UnorderedHashSet S = HalfSet(kContextElements);
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> context = f.MakeGrowingContextExternal(S);
  for (auto _ : state) {
    double total = 0.0;
    for (int v = 1; v < kContextElements; v += 2) total += context->DisjointGain(v, S);
    benchmark::DoNotOptimize(total);
  }
  PerCall(state, kContextElements / 2);
}
BENCHMARK(BM_ContextDisjointGain)->Arg(1)->Arg(64);

// The peer: for each element, the same K concave calls at x + s through the same virtual interface, with
// the feature sums and the components held as plain arrays.
void BM_BareConcaveCalls(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const Function f = MakeFunction(kContextElements, m);
  const UnorderedHashSet S = HalfSet(kContextElements);
  const Eigen::VectorXd sums = [&] {
    Eigen::VectorXd s = Eigen::VectorXd::Zero(m);
    for (const int e : S) s += f.Features().row(e).transpose().cast<double>();
    return s;
  }();
  const auto& components = f.Components();
  const auto& weights = f.ComponentWeights();
  const auto X = f.Features();
  for (auto _ : state) {
    double total = 0.0;
    for (int v = 1; v < kContextElements; v += 2) {
      const float* row = X.data() + static_cast<Eigen::Index>(v) * m;
      for (size_t k = 0; k < components.size(); ++k) {
        const auto [j, c] = components[k];
        total +=
            static_cast<double>(weights[k]) * f.ConcaveFunction(c)(static_cast<double>(row[j]) + sums[j]);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  PerCall(state, kContextElements / 2);
}
BENCHMARK(BM_BareConcaveCalls)->Arg(1)->Arg(64);

// The greedy fetches "optm" by name; a logger with no sink writes nothing.
void EnsureQuietOptmLogger() {
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

// The plain greedy over the tool's term: k steps over n candidates each.
void BM_PlainGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const int n = 100000, k = 8;
  const Function f = MakeFunction(n, 1);
  const CardinalitySetConstraint constraint(n, k);
  const UnorderedHashSet candidates(n, true), none(n);
  for (auto _ : state) {
    UnorderedHashSet result(n);
    std::vector<int> order;
    std::vector<float> gains;
    double value = 0.0;
    GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  &result, &order, &gains, &value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * k);
}
BENCHMARK(BM_PlainGreedy)->Unit(benchmark::kMillisecond);

constexpr int kEvaluateElements = 4096;
constexpr int kEvaluateFeatures = 64;

void PerEntry(benchmark::State& state) {
  const int64_t entries = static_cast<int64_t>(kEvaluateElements / 2) * kEvaluateFeatures;
  state.SetBytesProcessed(state.iterations() * entries * static_cast<int64_t>(sizeof(float)));
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(entries),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EvaluateSet(benchmark::State& state) {
  const Function f = MakeFunction(kEvaluateElements, kEvaluateFeatures);
  const UnorderedHashSet S = HalfSet(kEvaluateElements);
  for (auto _ : state) benchmark::DoNotOptimize(f.Evaluate(S));
  PerEntry(state);
}
BENCHMARK(BM_EvaluateSet);

// The peer: the same rows of the set, widened and summed in double, with nothing after the sums.
void BM_SumRowsLoop(benchmark::State& state) {
  const Function f = MakeFunction(kEvaluateElements, kEvaluateFeatures);
  const UnorderedHashSet S = HalfSet(kEvaluateElements);
  const auto X = f.Features();
  std::vector<double> sums(kEvaluateFeatures);
  for (auto _ : state) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (const int e : S) {
      const float* row = X.data() + static_cast<Eigen::Index>(e) * kEvaluateFeatures;
      for (int j = 0; j < kEvaluateFeatures; ++j) sums[j] += static_cast<double>(row[j]);
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  PerEntry(state);
}
BENCHMARK(BM_SumRowsLoop);

}  // namespace
