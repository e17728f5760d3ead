// A facility-location summary of k = n/10 from n points, by the plain greedy's full scan (the
// reference), the plain greedy at 1 and 8 threads (with cheap gain bounds first) and at 1 thread
// asking every gain, and the accelerated greedy: seconds per run, the gains asked ("gains"), the
// gain bounds asked ("bounds") and the row bytes read (bytes/s, one row of n floats per bound, or
// per gain when no bound was asked), with
// the reached f(S) in "value" so that the peer script can check that every run reaches the same one.
// The matrix is the float32 .npy file named by TARNELLA_PG_BENCH_NPY (bench/plain_greedy_peer.py
// writes one), else 2,000 points of uniform similarities. Each run is timed once: a run is long.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/greedy_max.h"
#include "algorithms/plain_greedy_internal.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/FacilityLocationFunction.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace {

using Matrix = RowMajorMatrix<float>;

void EnsureQuietOptmLogger() {
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

const Matrix& Similarities() {
  static const Matrix matrix = [] {
    const char* name = std::getenv("TARNELLA_PG_BENCH_NPY");
    if (name != nullptr && *name != '\0') {
      return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(name, nullptr, false, 0, 0);
    }
    Matrix m(2000, 2000);
    uint64_t state = 12345;
    for (Eigen::Index k = 0; k < m.size(); ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      m.data()[k] = static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
    }
    return m;
  }();
  return matrix;
}

enum Runner { kReference, kPlain, kPlainEveryGain, kAccelerated };

void Run(benchmark::State& state, Runner runner, int threads) {
  EnsureQuietOptmLogger();
  const Matrix& M = Similarities();
  const FacilityLocationFunction<float> f(Eigen::Map<const Matrix>(M.data(), M.rows(), M.cols()), true);
  const int n = f.GroundSetSize();
  const CardinalitySetConstraint constraint(n, n / 10);
  const UnorderedHashSet all(n, true), none(n);
  long long asked = 0;
  long long bounded = 0;
  double value = 0;
  for (auto _ : state) {
    std::vector<int> order;
    if (runner == kAccelerated) {
      AcceleratedGreedyConstrainedMaximization(f, constraint, INT_MAX, all, none, none, 0.0, NeverStopOnGain,
                                               nullptr, &order, nullptr, &value);
    } else {
      plain_greedy::ScanSettings settings;
      settings.lazy = runner != kReference;
      settings.gain_bounds = runner == kPlain;
      settings.threads = threads;
      settings.gain_evaluations = &asked;
      settings.gain_bound_evaluations = &bounded;
      plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                                  NeverStopOnGain, nullptr, &order, nullptr, &value, nullptr);
    }
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["value"] = value;
  state.counters["n"] = n;
  if (runner != kAccelerated) {
    state.counters["gains"] = static_cast<double>(asked);
    state.counters["bounds"] = static_cast<double>(bounded);
    // A gain bound reads its row once, and a gain asked after one reads it again from cache.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (bounded > 0 ? bounded : asked) *
                            M.cols() * static_cast<int64_t>(sizeof(float)));
  }
}

void BM_ReferenceScan(benchmark::State& state) { Run(state, kReference, 1); }
void BM_PlainGreedy(benchmark::State& state) { Run(state, kPlain, static_cast<int>(state.range(0))); }
void BM_PlainGreedyEveryGain(benchmark::State& state) {
  Run(state, kPlainEveryGain, static_cast<int>(state.range(0)));
}
void BM_AcceleratedGreedy(benchmark::State& state) { Run(state, kAccelerated, 1); }

BENCHMARK(BM_ReferenceScan)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGreedy)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGreedyEveryGain)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcceleratedGreedy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
