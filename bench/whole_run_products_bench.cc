// The matrix products behind the whole runs of bench/whole_run_peer.py, alone, on one thread, into
// a result already touched: the floor that a run's other passes (reading, first touch, element maps,
// the function's set-up, the greedy) are measured against. Each reads a float32 .npy-like shape of
// uniform [0, 1) entries; the shapes are the script's.
//   Inner:        G = X Xᵀ, X n x d (the cosine and the kNN form);
//   Triangle:     the lower triangle of X Xᵀ by the symmetric rank update (the Euclidean family);
//   TriangleInTiles/n/d/t: the same, bit for bit, as the library forms it in row tiles, on t threads
//                 (0: every CPU the process may use), beside Triangle's one thread;
//   Mahalanobis:  X Q (Q d x d), then (X Q) Xᵀ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "matrixvector/eigen_types.h"
#include "matrixvector/tiled_rank_update.h"
#include "utils/RowTiles.h"

namespace {

using tarnella::RowMajorMatrix;

RowMajorMatrix<float> UniformMatrix(Eigen::Index rows, Eigen::Index cols) {
  std::mt19937 rng(66);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  RowMajorMatrix<float> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
  return m;
}

void Inner(benchmark::State& state) {
  const RowMajorMatrix<float> X = UniformMatrix(state.range(0), state.range(1));
  RowMajorMatrix<float> G = RowMajorMatrix<float>::Ones(X.rows(), X.rows());
  for (auto _ : state) {
    G.noalias() = X * X.transpose();
    benchmark::DoNotOptimize(G.data());
  }
}
BENCHMARK(Inner)->Args({20000, 64})->Args({50000, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

void Triangle(benchmark::State& state) {
  const RowMajorMatrix<float> X = UniformMatrix(state.range(0), state.range(1));
  RowMajorMatrix<float> G = RowMajorMatrix<float>::Ones(X.rows(), X.rows());
  for (auto _ : state) {
    G.setZero();
    G.selfadjointView<Eigen::Lower>().rankUpdate(X, -2.0f);
    benchmark::DoNotOptimize(G.data());
  }
}
BENCHMARK(Triangle)->Args({20000, 64})->Args({10000, 512})->Unit(benchmark::kMillisecond)->UseRealTime();

void TriangleInTiles(benchmark::State& state) {
  const RowMajorMatrix<float> X = UniformMatrix(state.range(0), state.range(1));
  RowMajorMatrix<float> G = RowMajorMatrix<float>::Ones(X.rows(), X.rows());
  const int saved = tarnella::LibraryThreadLimit.load();
  tarnella::LibraryThreadLimit = static_cast<int>(state.range(2));
  const tarnella::tiled_products::BlockEpilogue<float> zeros =
      [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<float>& D) {
        for (Eigen::Index i = r0; i < r1; ++i) D.row(i).segment(c0, std::min(c1, i + 1) - c0).setZero();
      };
  for (auto _ : state) {
    tarnella::tiled_products::AddWeightedGramToLowerTriangleInTiles<float>(G, X, true, -2.0f, zeros, {});
    benchmark::DoNotOptimize(G.data());
  }
  tarnella::LibraryThreadLimit = saved;
}
BENCHMARK(TriangleInTiles)
    ->Args({20000, 64, 1})
    ->Args({20000, 64, 0})
    ->Args({10000, 512, 1})
    ->Args({10000, 512, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Mahalanobis(benchmark::State& state) {
  const RowMajorMatrix<float> X = UniformMatrix(state.range(0), state.range(1));
  const RowMajorMatrix<float> Q = UniformMatrix(state.range(1), state.range(1));
  RowMajorMatrix<float> XQ(X.rows(), X.cols());
  RowMajorMatrix<float> G = RowMajorMatrix<float>::Ones(X.rows(), X.rows());
  for (auto _ : state) {
    XQ.noalias() = X * Q;
    G.noalias() = XQ * X.transpose();
    benchmark::DoNotOptimize(G.data());
  }
}
BENCHMARK(Mahalanobis)->Args({4000, 256})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
