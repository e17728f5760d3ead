// Speed of the sum-sum dispersion functions; bench/dispersion_peer.py measures the NumPy peers.
// - BM_StreamRead: one vectorised pass over a 10,000 x 10,000 float matrix (400 MB), the machine's
//   limit for anything that must read every entry.
// - BM_DenseConstruction: the moving constructor on the same symmetric matrix (the worst case: the
//   symmetry test cannot stop early): value scans, symmetry test, total and normalisation.
// - BM_Greedy: the plain greedy under a cardinality limit, dense and sparse, symmetric and not;
//   the counter "step" is the time of one greedy step (scan of every candidate plus the update).
// - BM_AddStep: the update of one step alone (AddNewElementToContext), which for a symmetric sparse
//   matrix costs one walk of a row and should not grow with n.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "sets/UnorderedHashSet.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using Dense = RowMajorMatrix<float>;
using Sparse = RowMajorSparseMatrix<float>;

// The greedy fetches "optm" by name: the library's own set-up, with every logger off.
void EnsureLoggers() {
  static std::once_flag once;
  std::call_once(once, [] { SetUpLogging("off", "off", false, true, nullptr, nullptr); });
}

// Cheap deterministic non-negative entries in [0, 110), symmetric or not, without 10^8 random draws.
Dense MakeDense(int n, bool symmetric) {
  Dense m(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const uint32_t a = static_cast<uint32_t>(symmetric ? std::min(i, j) : i);
      const uint32_t b = static_cast<uint32_t>(symmetric ? std::max(i, j) : j);
      m(i, j) = static_cast<float>((a * 2654435761u + b * 40503u) % 1100u) * 0.1f;
    }
  }
  return m;
}

// About `per_row` entries per row at random columns; symmetric stores every pair both ways.
Sparse MakeSparse(int n, int per_row, bool symmetric) {
  std::mt19937 rng(static_cast<unsigned>(n) + (symmetric ? 1u : 0u));
  std::uniform_int_distribution<int> column(0, n - 1);
  std::uniform_real_distribution<float> value(0.1f, 1.0f);
  std::vector<Eigen::Triplet<float, int>> entries;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < (symmetric ? per_row / 2 : per_row); ++k) {
      const int j = column(rng);
      const float x = value(rng);
      entries.emplace_back(i, j, x);
      if (symmetric) entries.emplace_back(j, i, x);
    }
  }
  Sparse m(n, n);
  m.setFromTriplets(entries.begin(), entries.end());
  return m;
}

const Dense& DenseMatrixOf(int n, bool symmetric) {
  static std::map<std::pair<int, bool>, Dense> made;
  auto found = made.find({n, symmetric});
  if (found == made.end()) found = made.emplace(std::make_pair(n, symmetric), MakeDense(n, symmetric)).first;
  return found->second;
}

constexpr int kConstructionSize = 10000;
constexpr int64_t kConstructionBytes = int64_t{kConstructionSize} * kConstructionSize * sizeof(float);

void BM_StreamRead(benchmark::State& state) {
  const Dense& m = DenseMatrixOf(kConstructionSize, true);
  for (auto _ : state) benchmark::DoNotOptimize(m.sum());
  state.SetBytesProcessed(state.iterations() * kConstructionBytes);
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DenseConstruction(benchmark::State& state) {
  const Dense& m = DenseMatrixOf(kConstructionSize, true);
  for (auto _ : state) {
    state.PauseTiming();
    Dense copy = m;
    state.ResumeTiming();
    auto f = std::make_unique<SumSumDispersionFunction<float>>(std::move(copy), false);
    benchmark::DoNotOptimize(f->IsSymmetric());
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kConstructionBytes);
}
BENCHMARK(BM_DenseConstruction)->Unit(benchmark::kMillisecond)->Iterations(5);

void RunGreedy(benchmark::State& state, const SetFunction& f, int n, int k) {
  EnsureLoggers();
  const CardinalitySetConstraint constraint(n, k);
  const UnorderedHashSet candidates(n, true), none(n);
  std::vector<int> order;
  std::vector<float> gains;
  for (auto _ : state) {
    GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  nullptr, &order, &gains, nullptr);
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["step"] = benchmark::Counter(static_cast<double>(state.iterations()) * k,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool kSymmetric>
void BM_GreedyDense(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const SumSumDispersionFunction<float> f(DenseMatrixOf(n, kSymmetric), false);
  RunGreedy(state, f, n, k);
}

constexpr int kEntriesPerRow = 32;

template <bool kSymmetric>
void BM_GreedySparse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const SparseSumSumDispersionFunction<float> f(MakeSparse(n, kEntriesPerRow, kSymmetric), false);
  RunGreedy(state, f, n, k);
}

#define GREEDY_SIZES        \
  Args({2000, 100})         \
      ->Args({2000, 1000})  \
      ->Args({10000, 100})  \
      ->Args({10000, 1000}) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(BM_GreedyDense, true)->Name("BM_GreedyDense/symmetric")->GREEDY_SIZES->Iterations(2);
BENCHMARK_TEMPLATE(BM_GreedyDense, false)->Name("BM_GreedyDense/not_symmetric")->GREEDY_SIZES->Iterations(1);
BENCHMARK_TEMPLATE(BM_GreedySparse, true)->Name("BM_GreedySparse/symmetric")->GREEDY_SIZES->Iterations(2);
BENCHMARK_TEMPLATE(BM_GreedySparse, false)
    ->Name("BM_GreedySparse/not_symmetric")
    ->GREEDY_SIZES->Iterations(1);

// k additions through an External growing context, with the caller's hash set, as the greedy does.
void RunAdds(benchmark::State& state, const SetFunction& f, int n, int k) {
  std::mt19937 rng(5);
  std::vector<int> picks(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) picks[i] = i;
  std::shuffle(picks.begin(), picks.end(), rng);
  picks.resize(static_cast<size_t>(k));
  for (auto _ : state) {
    state.PauseTiming();
    UnorderedHashSet s(n);
    auto context = f.MakeGrowingContextExternal();
    state.ResumeTiming();
    for (const int v : picks) context->AddNewElementToContext(v, s, true);
    benchmark::DoNotOptimize(context->CurrentValue());
  }
  state.counters["add"] = benchmark::Counter(static_cast<double>(state.iterations()) * k,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddStepSparseSymmetric(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SparseSumSumDispersionFunction<float> f(MakeSparse(n, kEntriesPerRow, true), false);
  RunAdds(state, f, n, 1000);
}
BENCHMARK(BM_AddStepSparseSymmetric)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AddStepDenseSymmetric(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SumSumDispersionFunction<float> f(DenseMatrixOf(n, true), false);
  RunAdds(state, f, n, 1000);
}
BENCHMARK(BM_AddStepDenseSymmetric)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
