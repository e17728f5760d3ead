// Facility location at memory speed.
// - BM_FLGreedyStep: one plain-greedy step by hand over the growing context (every remaining row's
//   DisjointGain, the arg max, one AddNewElementToContext); bytes are |R| x m x 4 per step, the
//   figure bench/facility_location_numpy_peer.py sets against NumPy.
// - BM_FLPlainGreedy / BM_FLAcceleratedGreedy: the library's greedies on the same matrix.
// - BM_FLDisjointGainInCache / BM_SoftFLDisjointGainInCache: items are concepts, for ns per concept
//   on a cache-resident matrix; BM_ExpPlusLog is one C-library exp and one log per item, the bound of
//   the soft gain.
// - BM_SoftFLSubsetLossInCache / BM_SoftFLLossInCache: losses from a shrinking context, and from
//   the function's one-pass Loss; items are concepts times the rows each loss reads.
// - BM_FLConstruction: the value check and f(V) of a 10,000 x 10,000 view, against BM_StreamingRead
//   of the same memory.
// - BM_MakeAsymmetric: one iteration from a facility location boot over an n x n matrix.
// The large matrix is the .npy file named by TARNELLA_FL_BENCH_NPY, else 12,000 x 2,048 uniform floats.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/FacilityLocationFunction.h"
#include "functions/MakeAsymmetricFacilityLocationFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "io/DenseMatrixIO.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "utils/RowTiles.h"

namespace tarnella {
namespace {

using Matrix = RowMajorMatrix<float>;
using ConstView = Eigen::Map<const Matrix>;

void EnsureQuietOptmLogger() {
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

// Uniform floats in [0, 1) from a small linear congruential generator (quick for 10^8 entries).
Matrix UniformMatrix(Eigen::Index rows, Eigen::Index cols, uint64_t seed) {
  Matrix m(rows, cols);
  uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  float* data = m.data();
  for (Eigen::Index k = 0; k < m.size(); ++k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    data[k] = static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
  }
  return m;
}

const Matrix& LargeMatrix() {
  static const Matrix matrix = [] {
    const char* name = std::getenv("TARNELLA_FL_BENCH_NPY");
    if (name != nullptr && *name != '\0') {
      return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(name, nullptr, false, 0, 0);
    }
    return UniformMatrix(12000, 2048, 1);
  }();
  return matrix;
}

ConstView ViewOf(const Matrix& m) { return ConstView(m.data(), m.rows(), m.cols()); }

void BM_FLGreedyStep(benchmark::State& state) {
  const Matrix& M = LargeMatrix();
  const FacilityLocationFunction<float> f(ViewOf(M), false);
  const int n = f.GroundSetSize();
  const int64_t m = f.NumberOfConcepts();
  auto context = f.MakeGrowingContextExternal();
  UnorderedHashSet S(n, false);
  std::vector<char> chosen(n, 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    int best = -1;
    double best_gain = -1.0;
    for (int v = 0; v < n; ++v) {
      if (chosen[v]) continue;
      const double gain = context->DisjointGain(v, S);
      if (gain > best_gain) {
        best_gain = gain;
        best = v;
      }
    }
    bytes += static_cast<int64_t>(n - S.size()) * m * 4;
    context->AddNewElementToContext(best, S, true);
    chosen[best] = 1;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FLGreedyStep)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_FLPlainGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const Matrix& M = LargeMatrix();
  const FacilityLocationFunction<float> f(ViewOf(M), false);
  const int n = f.GroundSetSize();
  const int k = static_cast<int>(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    std::vector<int> order;
    GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, FixedGroundSet(n), FixedEmptySet(n),
                                  FixedEmptySet(n), 0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr);
    for (int t = 0; t < k; ++t) bytes += static_cast<int64_t>(n - t) * f.NumberOfConcepts() * 4;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FLPlainGreedy)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FLAcceleratedGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const Matrix& M = LargeMatrix();
  const FacilityLocationFunction<float> f(ViewOf(M), false);
  const int n = f.GroundSetSize();
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<int> order;
    AcceleratedGreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, FixedGroundSet(n),
                                             FixedEmptySet(n), FixedEmptySet(n), 0.0, NeverStopOnGain,
                                             nullptr, &order, nullptr, nullptr);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_FLAcceleratedGreedy)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// A matrix of 128 x 1,024 floats (512 KiB) stays in this core's L2.
template <class F>
void GainsInCache(benchmark::State& state, const F& f) {
  const int n = f.GroundSetSize();
  const UnorderedHashSet S = [&] {
    UnorderedHashSet s(n, false);
    for (const int e : {0, 1, 2}) s.insert(e);
    return s;
  }();
  auto context = f.MakeGrowingContextExternal(S);
  for (auto _ : state) {
    double total = 0.0;
    for (int v = 3; v < n; ++v) total += context->DisjointGain(v, S);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * (n - 3) * f.NumberOfConcepts());
}

void BM_FLDisjointGainInCache(benchmark::State& state) {
  const Matrix M = UniformMatrix(128, state.range(0), 2);
  GainsInCache(state, FacilityLocationFunction<float>(M, false));
}
BENCHMARK(BM_FLDisjointGainInCache)->Arg(1024);

void BM_SoftFLDisjointGainInCache(benchmark::State& state) {
  const Matrix M = UniformMatrix(128, state.range(0), 3);
  GainsInCache(state, SoftFacilityLocationFunction<float>(M, false, 0.5));
}
BENCHMARK(BM_SoftFLDisjointGainInCache)->Arg(1024);

// The loss of every element of the ground set from a shrinking context on it, and from the one-pass
// Loss of the function on a 16-element set; the argument is the softness in thousandths. At 0.005
// many concepts have one member far above the rest, whose loss needs the other members' sum.
void BM_SoftFLSubsetLossInCache(benchmark::State& state) {
  const Matrix M = UniformMatrix(128, 1024, 3);
  const SoftFacilityLocationFunction<float> f(M, false, 0.001 * static_cast<double>(state.range(0)));
  const int n = f.GroundSetSize();
  const UnorderedHashSet all(n, true);
  auto context = f.MakeShrinkingContextExternal(all);
  for (auto _ : state) {
    double total = 0.0;
    for (int v = 0; v < n; ++v) total += context->SubsetLoss(v, all);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * n * f.NumberOfConcepts());
}
BENCHMARK(BM_SoftFLSubsetLossInCache)->Arg(500)->Arg(5);

void BM_SoftFLLossInCache(benchmark::State& state) {
  const Matrix M = UniformMatrix(128, 1024, 3);
  const SoftFacilityLocationFunction<float> f(M, false, 0.001 * static_cast<double>(state.range(0)));
  UnorderedHashSet S(f.GroundSetSize(), false);
  for (int v = 0; v < f.GroundSetSize(); v += 8) S.insert(v);
  for (auto _ : state) {
    double total = 0.0;
    for (const int v : S) total += f.Loss(v, S);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * S.size() * S.size() * f.NumberOfConcepts());
}
BENCHMARK(BM_SoftFLLossInCache)->Arg(500)->Arg(5);

// One exp and one log per item, chained only through the running sum, as in the soft gain.
void BM_ExpPlusLog(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::vector<double> x(count);
  std::vector<double> z(count);
  for (int64_t k = 0; k < count; ++k) {
    x[k] = 0.001 * static_cast<double>(k % 997);
    z[k] = 1.0 + 0.0001 * static_cast<double>(k % 991);
  }
  for (auto _ : state) {
    double total = 0.0;
    for (int64_t k = 0; k < count; ++k) total += std::log(std::exp(-x[k]) + z[k]);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ExpPlusLog)->Arg(125 * 1024);

const Matrix& HugeMatrix() {
  static const Matrix matrix = UniformMatrix(10000, 10000, 4);
  return matrix;
}

// Arg: the library's thread limit for the value check and column maxima (1: one walk; 0: every
// usable CPU).
void BM_FLConstruction(benchmark::State& state) {
  const Matrix& M = HugeMatrix();
  const int saved = tarnella::LibraryThreadLimit.load();
  tarnella::LibraryThreadLimit = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const FacilityLocationFunction<float> f(ViewOf(M), false);
    benchmark::DoNotOptimize(f.NormalizationConstant());
  }
  tarnella::LibraryThreadLimit = saved;
  state.SetBytesProcessed(state.iterations() * M.size() * 4);
}
BENCHMARK(BM_FLConstruction)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamingRead(benchmark::State& state) {
  const Matrix& M = HugeMatrix();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Eigen::Map<const Eigen::ArrayXf>(M.data(), M.size()).maxCoeff());
  }
  state.SetBytesProcessed(state.iterations() * M.size() * 4);
}
BENCHMARK(BM_StreamingRead)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MakeAsymmetric(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const FacilityLocationFunction<float> boot(UniformMatrix(n, n, 5), false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeAsymmetricFacilityLocationFunction<float>(boot, 1, 0.0).get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{n} * n);
}
BENCHMARK(BM_MakeAsymmetric)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
