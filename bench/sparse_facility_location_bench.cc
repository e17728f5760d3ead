// Sparse facility location on kNN-like float matrices (20 stored entries a row, columns drawn at
// random without repeats).
// - BM_SparseFLDisjointGain / BM_SoftSparseFLDisjointGain: items are stored entries, for ns per
//   stored entry; the argument is the number of concepts m, and the figure should not move when m
//   grows 100x (a gain walks one row, never the m concepts).
// - BM_SparseFLGreedyStep: one plain-greedy step by hand over the growing context (every remaining
//   row's DisjointGain, the arg max, one AddNewElementToContext); bytes are 8 per stored entry of
//   the remaining rows, the figure bench/sparse_facility_location_scipy_peer.py sets against SciPy.
// - BM_SparseFLPlainGreedy: the library's plain greedy, k = 50, on the same matrix.
// - BM_SoftSparseFLCurvature: Curvature of a 100-element set on a 20,000 x 20,000 kNN matrix.
// - BM_SoftSparseFLRemovalWalk: removing the members of that set one by one, with (1) and without
//   (0) the skip of the concepts a removal cannot change.
// The greedy's matrix is the SciPy CSR .npz named by TARNELLA_SPFL_BENCH_NPZ, else 100,000 x 100,000.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/SoftSparseFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "io/SparseMatrixIO.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace {

using Sparse = RowMajorSparseMatrix<float>;
constexpr int kPerRow = 20;

void EnsureQuietOptmLogger() {
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

// Small linear congruential generator: quick for millions of entries, the same on every run.
struct Lcg {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 32);
  }
};

// n rows of kPerRow distinct columns in [0, m), values uniform in (0, 1).
Sparse KnnLikeMatrix(int n, int m, uint64_t seed) {
  Lcg lcg{seed};
  std::vector<int> outer(n + 1);
  std::vector<int> inner;
  std::vector<float> values;
  inner.reserve(static_cast<size_t>(n) * kPerRow);
  values.reserve(static_cast<size_t>(n) * kPerRow);
  std::vector<int> row;
  for (int i = 0; i < n; ++i) {
    row.clear();
    while (static_cast<int>(row.size()) < kPerRow) {
      const int j = static_cast<int>(lcg.Next() % static_cast<uint32_t>(m));
      if (std::find(row.begin(), row.end(), j) == row.end()) row.push_back(j);
    }
    std::sort(row.begin(), row.end());
    for (const int j : row) {
      inner.push_back(j);
      values.push_back((static_cast<float>(lcg.Next() >> 8) + 1.0f) * (1.0f / 16777217.0f));
    }
    outer[i + 1] = static_cast<int>(inner.size());
  }
  return Eigen::Map<const Sparse>(n, m, static_cast<int>(inner.size()), outer.data(), inner.data(),
                                  values.data());
}

const Sparse& GreedyMatrix() {
  static const Sparse matrix = [] {
    const char* name = std::getenv("TARNELLA_SPFL_BENCH_NPZ");
    if (name != nullptr && *name != '\0') return matrixio::ReadSparseMatrixFromFile<float>(name);
    return KnnLikeMatrix(100000, 100000, 1);
  }();
  return matrix;
}

// Gains of every row against the maxima of a 50-element set.
template <class F>
void DisjointGainOfEveryRow(benchmark::State& state) {
  const int n = 20000;
  const F f(KnnLikeMatrix(n, static_cast<int>(state.range(0)), 2), false, 0.1);
  UnorderedHashSet S(n, false);
  for (int v = 0; v < n; v += n / 50) S.insert(v);
  auto context = f.MakeGrowingContextExternal(S);
  for (auto _ : state) {
    double total = 0.0;
    for (int v = 0; v < n; ++v) total += context->DisjointGain(v, S);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{n} * kPerRow);
}

// The hard class has no softness: an adapter with the soft constructor's arguments.
struct HardSparse : SparseFacilityLocationFunction<float> {
  HardSparse(Sparse&& matrix, bool skip, double)
      : SparseFacilityLocationFunction<float>(std::move(matrix), skip) {}
};

void BM_SparseFLDisjointGain(benchmark::State& state) { DisjointGainOfEveryRow<HardSparse>(state); }
BENCHMARK(BM_SparseFLDisjointGain)->Arg(1000)->Arg(100000);

void BM_SoftSparseFLDisjointGain(benchmark::State& state) {
  DisjointGainOfEveryRow<SoftSparseFacilityLocationFunction<float>>(state);
}
BENCHMARK(BM_SoftSparseFLDisjointGain)->Arg(1000)->Arg(100000);

void BM_SparseFLGreedyStep(benchmark::State& state) {
  const SparseFacilityLocationFunction<float> f(GreedyMatrix(), false);
  const int n = f.GroundSetSize();
  const Sparse& M = f.SparseMatrix();
  auto context = f.MakeGrowingContextExternal();
  UnorderedHashSet S(n, false);
  std::vector<char> chosen(n, 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    int best = -1;
    double best_gain = -1.0;
    int64_t entries = 0;
    for (int v = 0; v < n; ++v) {
      if (chosen[v]) continue;
      entries += M.outerIndexPtr()[v + 1] - M.outerIndexPtr()[v];
      const double gain = context->DisjointGain(v, S);
      if (gain > best_gain) {
        best_gain = gain;
        best = v;
      }
    }
    bytes += entries * 8;
    context->AddNewElementToContext(best, S, true);
    chosen[best] = 1;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SparseFLGreedyStep)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SparseFLPlainGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const SparseFacilityLocationFunction<float> f(GreedyMatrix(), false);
  const int n = f.GroundSetSize();
  const int k = static_cast<int>(state.range(0));
  const int64_t row_bytes = f.SparseMatrix().nonZeros() * 8 / n;
  int64_t bytes = 0;
  for (auto _ : state) {
    std::vector<int> order;
    GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, FixedGroundSet(n), FixedEmptySet(n),
                                  FixedEmptySet(n), 0.0, NeverStopOnGain, nullptr, &order, nullptr, nullptr);
    for (int t = 0; t < k; ++t) bytes += static_cast<int64_t>(n - t) * row_bytes;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SparseFLPlainGreedy)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

const SoftSparseFacilityLocationFunction<float>& SquareKnnFunction() {
  static const SoftSparseFacilityLocationFunction<float> f(KnnLikeMatrix(20000, 20000, 3), false, 0.1);
  return f;
}

UnorderedHashSet SpreadSet(int n, int size) {
  UnorderedHashSet S(n, false);
  for (int v = 0; v < n && S.size() < size; v += n / size) S.insert(v);
  return S;
}

void BM_SoftSparseFLCurvature(benchmark::State& state) {
  const auto& f = SquareKnnFunction();
  const UnorderedHashSet A = SpreadSet(f.GroundSetSize(), 100);
  for (auto _ : state) benchmark::DoNotOptimize(f.Curvature(A, nullptr));
  state.SetItemsProcessed(state.iterations() * A.size());
}
BENCHMARK(BM_SoftSparseFLCurvature)->Unit(benchmark::kMillisecond);

void BM_SoftSparseFLRemovalWalk(benchmark::State& state) {
  using Context =
      SoftSparseFacilityLocationFunction<float>::SoftSparseFacilityLocationFunctionShrinkingContextExternal;
  const auto& f = SquareKnnFunction();
  const UnorderedHashSet A = SpreadSet(f.GroundSetSize(), 100);
  Context context(&f, state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    UnorderedHashSet S = A;
    context.AssignContext(S);
    state.ResumeTiming();
    for (const int v : A) context.RemoveExistingElementFromContext(v, S, true);
    benchmark::DoNotOptimize(context.CurrentValue());
  }
  state.SetItemsProcessed(state.iterations() * A.size());
}
BENCHMARK(BM_SoftSparseFLRemovalWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
