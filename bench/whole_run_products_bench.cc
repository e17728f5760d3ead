// The matrix products behind the whole runs of bench/whole_run_peer.py, alone, on one thread, into
// a result already touched: the floor that a run's other passes (reading, first touch, element maps,
// the function's set-up, the greedy) are measured against. Each reads a float32 .npy-like shape of
// uniform [0, 1) entries; the shapes are the script's.
//   Inner:        G = X Xᵀ, X n x d (the cosine and the kNN form);
//   Triangle:     the lower triangle of X Xᵀ by the symmetric rank update (the Euclidean family);
//   TriangleInTiles/n/d/t: the same, bit for bit, as the library forms it in row tiles at the CPU's
//                 widest vector level, on t threads (0: every CPU the process may use), beside
//                 Triangle's one thread at the baseline level;
//   Mahalanobis:  X Q (Q d x d), then (X Q) Xᵀ.
// BlockedInner forms X Xᵀ as the similarity families do, block by block (tiled_products), at a vector
// level (0 baseline, 1 AVX2, 2 AVX-512, capped at what the CPU runs) and on a number of threads (0: every
// CPU the process may use); MulAddPeak is the machine's limit for the same instructions, separate
// multiplies and adds into 12 independent accumulators held in registers (16 would not leave the
// operands registers of their own below AVX-512), on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "matrixvector/eigen_types.h"
#include "matrixvector/product_kernels.h"
#include "matrixvector/tiled_products.h"
#include "matrixvector/tiled_rank_update.h"
#include "utils/RowTiles.h"
#include "utils/vector_dispatch.h"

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

void BlockedInner(benchmark::State& state) {
  const RowMajorMatrix<float> X = UniformMatrix(state.range(0), state.range(1));
  RowMajorMatrix<float> G = RowMajorMatrix<float>::Ones(X.rows(), X.rows());
  const auto level = static_cast<tarnella::vector_dispatch::Level>(state.range(2));
  const tarnella::vector_dispatch::Level previous_level = tarnella::vector_dispatch::CapLevel(level);
  const int previous_threads = tarnella::LibraryThreadLimit.exchange(static_cast<int>(state.range(3)));
  using tarnella::product_kernels::ViewOf;
  for (auto _ : state) {
    tarnella::tiled_products::ForEachProductBlock(
        X.rows(), X.rows(), X.cols(), 480,
        [&](Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
          const Eigen::Index lead = tarnella::product_kernels::LeadingColumnsOfProduct(
              ViewOf(X.middleRows(i0, h)), ViewOf(X.middleRows(j0, w).transpose()), &G(i0, j0),
              G.outerStride());
          if (lead < w) {
            G.block(i0, j0 + lead, h, w - lead).noalias() =
                X.middleRows(i0, h) * X.middleRows(j0 + lead, w - lead).transpose();
          }
        });
    benchmark::DoNotOptimize(G.data());
  }
  tarnella::vector_dispatch::CapLevel(previous_level);
  tarnella::LibraryThreadLimit = previous_threads;
  state.SetLabel(std::string(tarnella::vector_dispatch::ActiveLevel() >= level ? "" : "level not run here"));
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(X.rows()) * static_cast<double>(X.rows()) *
                             static_cast<double>(X.cols()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BlockedInner)
    ->ArgsProduct({{20000}, {64}, {0, 1, 2}, {1, 0}})
    ->Args({50000, 64, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef float Lanes16 __attribute__((vector_size(64)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes4 __attribute__((vector_size(16)));

// 12 chains of acc = acc + x * y, `steps` long; returns their sum so that none is dropped.
template <typename V>
__attribute__((always_inline)) inline float MulAddChains(long steps, float seed) {
  V acc[12];
  V x = V{} + seed;
  const V y = V{} + 0.999f;
  for (V& a : acc) a = x;
  for (long s = 0; s < steps; ++s) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) acc[i] = acc[i] + x * y;
    __asm__ volatile("" : "+v"(x));
  }
  float total = 0.0f;
  for (const V& a : acc) {
    for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(float)); ++l) total += a[l];
  }
  return total;
}
float MulAddChainsSse(long steps, float seed) { return MulAddChains<Lanes4>(steps, seed); }
__attribute__((target("avx2"))) float MulAddChainsAvx2(long steps, float seed) {
  return MulAddChains<Lanes8>(steps, seed);
}
__attribute__((target("avx512f"))) float MulAddChainsAvx512(long steps, float seed) {
  return MulAddChains<Lanes16>(steps, seed);
}

void MulAddPeak(benchmark::State& state) {
  const long level =
      std::min<long>(state.range(0), static_cast<long>(tarnella::vector_dispatch::SupportedLevel()));
  constexpr long kSteps = 1 << 20;
  const int lanes = level == 2 ? 16 : level == 1 ? 8 : 4;
  for (auto _ : state) {
    float r = level == 2   ? MulAddChainsAvx512(kSteps, 1.0f)
              : level == 1 ? MulAddChainsAvx2(kSteps, 1.0f)
                           : MulAddChainsSse(kSteps, 1.0f);
    benchmark::DoNotOptimize(r);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * 12 * lanes * kSteps * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(MulAddPeak)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
