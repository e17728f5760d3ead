// What the combinators add to a gain and to a greedy run.
// - BM_DisjointGain/<function>: ns per DisjointGain of an External growing context standing at 100
//   elements, called through the context interface as the greedy calls it, for the bare modular
//   function and for a mixture of m = 1, 2, 4 modular functions, the contraction wrapper and the
//   conditional mutual information wrapper around one modular function (check_membership on,
//   contraction, attraction and conditioning sets of 100 elements, candidates outside them).
// - BM_PlainGreedy/<function>: one plain greedy run (n = 20,000, k = 100) over a two-component
//   mixture of modular functions and over the hand-made modular function of the same weighted sum.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/MixtureSetFunction.h"
#include "functions/ModularFunction.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace {

constexpr int kGroundSet = 20000;
constexpr int kStanding = 100;  // elements the context stands at, and the size of C and A

void EnsureQuietOptmLogger() {
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

std::vector<float> RandomWeights(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  std::vector<float> weights(n);
  for (float& w : weights) w = weight(rng);
  return weights;
}

std::unique_ptr<SubmodularFunction> Modular(unsigned seed) {
  return std::make_unique<ModularFunction<float>>(RandomWeights(kGroundSet, seed),
                                                  /*skip_normalization=*/true);
}

// Elements [begin, begin + count).
UnorderedHashSet Range(int begin, int count) {
  UnorderedHashSet set(kGroundSet, false);
  for (int v = begin; v < begin + count; ++v) set.insert(v);
  return set;
}

enum Kind { kBare, kMixture1, kMixture2, kMixture4, kContraction, kConditionalMutualInformation };

std::unique_ptr<SubmodularFunction> Make(Kind kind) {
  switch (kind) {
    case kBare:
      return Modular(1);
    case kMixture1:
    case kMixture2:
    case kMixture4: {
      const int m = kind == kMixture1 ? 1 : kind == kMixture2 ? 2 : 4;
      std::vector<double> weights(m, 1.0 / m);
      std::vector<std::unique_ptr<SubmodularFunction>> components;
      for (int i = 0; i < m; ++i) components.push_back(Modular(1 + i));
      return std::make_unique<MixtureSetFunction<SubmodularFunction>>(std::move(weights),
                                                                      std::move(components), false);
    }
    case kContraction:
      return std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(
          Modular(1), Range(kStanding, kStanding), true, false);
    case kConditionalMutualInformation:
      return std::make_unique<
          CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>>(
          Modular(1), Range(kStanding, kStanding), Range(2 * kStanding, kStanding), true, false);
  }
  return nullptr;
}

void BM_DisjointGain(benchmark::State& state, Kind kind) {
  const std::unique_ptr<SubmodularFunction> f = Make(kind);
  const UnorderedHashSet S = Range(0, kStanding);
  const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> context =
      f->MakeGrowingContextExternal(S);
  // Candidates outside S and outside every conditioning set: the path a greedy step takes.
  const int first = 3 * kStanding;
  const int count = kGroundSet - first;
  for (auto _ : state) {
    double sum = 0.0;
    for (int v = first; v < kGroundSet; ++v) sum += context->DisjointGain(v, S);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns_per_gain"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK_CAPTURE(BM_DisjointGain, bare, kBare);
BENCHMARK_CAPTURE(BM_DisjointGain, mixture_m1, kMixture1);
BENCHMARK_CAPTURE(BM_DisjointGain, mixture_m2, kMixture2);
BENCHMARK_CAPTURE(BM_DisjointGain, mixture_m4, kMixture4);
BENCHMARK_CAPTURE(BM_DisjointGain, contraction, kContraction);
BENCHMARK_CAPTURE(BM_DisjointGain, cmi, kConditionalMutualInformation);

// The mixture 0.3 a + 0.7 b, or the modular function of the weights 0.3 a + 0.7 b.
void BM_PlainGreedy(benchmark::State& state, bool mixed) {
  EnsureQuietOptmLogger();
  constexpr int k = 100;
  const std::vector<float> a = RandomWeights(kGroundSet, 1), b = RandomWeights(kGroundSet, 2);
  std::unique_ptr<SetFunction> f;
  if (mixed) {
    f = std::make_unique<MixtureSetFunction<SubmodularFunction>>(
        std::make_unique<ModularFunction<float>>(a, true), 0.3,
        std::make_unique<ModularFunction<float>>(b, true), 0.7, false);
  } else {
    std::vector<float> sum(kGroundSet);
    for (int v = 0; v < kGroundSet; ++v) sum[v] = static_cast<float>(0.3 * a[v] + 0.7 * b[v]);
    f = std::make_unique<ModularFunction<float>>(sum, true);
  }
  const CardinalitySetConstraint constraint(kGroundSet, k);
  const UnorderedHashSet candidates(kGroundSet, true), none(kGroundSet);
  std::vector<int> order;
  std::vector<float> gains;
  const long long per_run = static_cast<long long>(k) * kGroundSet - static_cast<long long>(k) * (k - 1) / 2;
  for (auto _ : state) {
    GreedyConstrainedMaximization(*f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  nullptr, &order, &gains, nullptr);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * per_run);
}
BENCHMARK_CAPTURE(BM_PlainGreedy, mixture, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainGreedy, hand_made, false)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
