// Distance and similarity matrices of float data, beside the one-core float peak of this build.
// The kernels that run on the calling thread alone are timed in CPU time (steady on a shared
// machine); those whose element maps start threads (the RBF kernel, the maps) in real time.
//
// Peak: a register-resident loop of packed single-precision multiplies and adds (SSE, the baseline
// x86-64 vector unit, no fused multiply-add), counting 8 flops per multiply-and-add pair of 4 lanes.
// The products report GFLOP/s with n(n + 1)d flops for a lower triangle of n x n inner products of
// length d (the useful work of the symmetric rank update), 2n^2 d for a full product. The element
// maps and the whole kernels report items (matrix entries) per second. The "distances" group of
// bench/matrixvector_peers.py runs NumPy, SciPy and scikit-learn on the same shapes.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cstdint>
#include <random>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "utils/RowTiles.h"

namespace {

using tarnella::RowMajorMatrix;
namespace mx = tarnella::matrixinplacetransformations;

// Entries uniform in [-1, 1], the same every run.
RowMajorMatrix<float> RandomMatrix(Eigen::Index rows, Eigen::Index cols) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  RowMajorMatrix<float> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
  return m;
}

void SetFlops(benchmark::State& state, double flops_per_call) {
  state.counters["GFLOP/s"] = benchmark::Counter(
      flops_per_call * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

// Twelve independent chains acc = acc * m + a in twelve named registers, enough to hide the latency
// of both units; the asm statement keeps each chain alive without sending it through memory.
#define TARNELLA_PEAK_STEP(acc) acc = _mm_add_ps(_mm_mul_ps(acc, m), a)
#define TARNELLA_PEAK_KEEP(acc) asm volatile("" : "+x"(acc))
void Peak(benchmark::State& state) {
  constexpr int64_t kSteps = 1 << 20;
  const __m128 m = _mm_set1_ps(0.999999f);
  const __m128 a = _mm_set1_ps(1e-7f);
  __m128 c0 = _mm_set1_ps(0.0f), c1 = _mm_set1_ps(0.1f), c2 = _mm_set1_ps(0.2f), c3 = _mm_set1_ps(0.3f);
  __m128 c4 = _mm_set1_ps(0.4f), c5 = _mm_set1_ps(0.5f), c6 = _mm_set1_ps(0.6f), c7 = _mm_set1_ps(0.7f);
  __m128 c8 = _mm_set1_ps(0.8f), c9 = _mm_set1_ps(0.9f), c10 = _mm_set1_ps(1.0f), c11 = _mm_set1_ps(1.1f);
  for (auto _ : state) {
    for (int64_t s = 0; s < kSteps; ++s) {
      TARNELLA_PEAK_STEP(c0), TARNELLA_PEAK_STEP(c1), TARNELLA_PEAK_STEP(c2), TARNELLA_PEAK_STEP(c3);
      TARNELLA_PEAK_STEP(c4), TARNELLA_PEAK_STEP(c5), TARNELLA_PEAK_STEP(c6), TARNELLA_PEAK_STEP(c7);
      TARNELLA_PEAK_STEP(c8), TARNELLA_PEAK_STEP(c9), TARNELLA_PEAK_STEP(c10), TARNELLA_PEAK_STEP(c11);
      TARNELLA_PEAK_KEEP(c0);
      TARNELLA_PEAK_KEEP(c1);
      TARNELLA_PEAK_KEEP(c2);
      TARNELLA_PEAK_KEEP(c3);
      TARNELLA_PEAK_KEEP(c4);
      TARNELLA_PEAK_KEEP(c5);
      TARNELLA_PEAK_KEEP(c6);
      TARNELLA_PEAK_KEEP(c7);
      TARNELLA_PEAK_KEEP(c8);
      TARNELLA_PEAK_KEEP(c9);
      TARNELLA_PEAK_KEEP(c10);
      TARNELLA_PEAK_KEEP(c11);
    }
  }
  SetFlops(state, static_cast<double>(kSteps) * 12 * 8);
}
#undef TARNELLA_PEAK_STEP
#undef TARNELLA_PEAK_KEEP
BENCHMARK(Peak)->Unit(benchmark::kMillisecond);

// ---- Products: n = range(0) items of length d = range(1) ----

template <RowMajorMatrix<float> (*Kernel)(const RowMajorMatrix<float>&), bool kByRows>
void TriangleProduct(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::Index d = state.range(1);
  const RowMajorMatrix<float> X = kByRows ? RandomMatrix(n, d) : RandomMatrix(d, n);
  for (auto _ : state) benchmark::DoNotOptimize(Kernel(X).data());
  SetFlops(state, static_cast<double>(n) * static_cast<double>(n + 1) * static_cast<double>(d));
}

void ProductShapes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 4000}) {
    for (int64_t d : {64, 512}) b->Args({n, d});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(TriangleProduct<mx::GramMatrixOfRows<float>, true>)->Name("GramOfRows")->Apply(ProductShapes);
BENCHMARK(TriangleProduct<mx::GramMatrixOfCols<float>, false>)->Name("GramOfCols")->Apply(ProductShapes);
BENCHMARK(TriangleProduct<mx::SquaredDistanceMatrixOfRows<float>, true>)
    ->Name("SquaredDistancesOfRows")
    ->Apply(ProductShapes);
BENCHMARK(TriangleProduct<mx::SquaredDistanceMatrixOfCols<float>, false>)
    ->Name("SquaredDistancesOfCols")
    ->Apply(ProductShapes);

// Squared distances of n = range(0) rows of d = range(1) far from the origin beside their spread
// (1000 + U[-1, 1], the pairs retaken from shifted data), beside the same data centred (U[-1, 1]) and
// data near the origin but off centre (U[0, 2]), which take the usual products.
template <bool kByRows>
void SquaredDistancesAtOffset(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::Index d = state.range(1);
  const float offset = static_cast<float>(state.range(2));
  RowMajorMatrix<float> X = kByRows ? RandomMatrix(n, d) : RandomMatrix(d, n);
  X.array() += offset;
  for (auto _ : state) {
    if (kByRows) {
      benchmark::DoNotOptimize(mx::SquaredDistanceMatrixOfRows(X).data());
    } else {
      benchmark::DoNotOptimize(mx::SquaredDistanceMatrixOfCols(X).data());
    }
  }
  SetFlops(state, static_cast<double>(n) * static_cast<double>(n + 1) * static_cast<double>(d));
}
void OffsetShapes(benchmark::internal::Benchmark* b) {
  for (int64_t offset : {0, 1, 1000}) b->Args({4000, 64, offset});
  // Many coordinates off centre near the origin, whose products' proven bound grows with the depth.
  b->Args({2000, 1000, 1});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(SquaredDistancesAtOffset<true>)->Name("SquaredDistancesOfRowsAtOffset")->Apply(OffsetShapes);
BENCHMARK(SquaredDistancesAtOffset<false>)->Name("SquaredDistancesOfColsAtOffset")->Apply(OffsetShapes);

// The squared Mahalanobis distances of 2000 rows of 64 coordinates at the same offsets.
void SquaredMahalanobisAtOffset(benchmark::State& state) {
  RowMajorMatrix<float> X = RandomMatrix(state.range(0), state.range(1));
  X.array() += static_cast<float>(state.range(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mx::DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X).data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(SquaredMahalanobisAtOffset)
    ->Args({2000, 64, 0})
    ->Args({2000, 64, 1})
    ->Args({2000, 64, 1000})
    ->Unit(benchmark::kMillisecond);

// Full products (both triangles) with their passes: n = 2000 rows of d = 512.
template <RowMajorMatrix<float> (*Kernel)(const RowMajorMatrix<float>&)>
void FullProduct(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::Index d = state.range(1);
  const RowMajorMatrix<float> X = RandomMatrix(n, d);
  for (auto _ : state) benchmark::DoNotOptimize(Kernel(X).data());
  SetFlops(state, 2.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(d));
}
BENCHMARK(FullProduct<mx::CosineSimilarityMatrixOfRows<float>>)
    ->Name("CosineOfRows")
    ->Args({2000, 512})
    ->Unit(benchmark::kMillisecond);
// Correlation of the columns of a d x n matrix: n = 2000 variables over d = 512 observations.
void CorrCoeffOfCols(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::Index d = state.range(1);
  const RowMajorMatrix<float> X = RandomMatrix(d, n);
  for (auto _ : state)
    benchmark::DoNotOptimize(mx::DenseMatrixCorrCoeffMatrixColVarVImplementation(X).data());
  SetFlops(state, 2.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(d));
}
BENCHMARK(CorrCoeffOfCols)->Args({2000, 512})->Unit(benchmark::kMillisecond);

// ---- Whole kernels, in entries of the n x n result per second ----

void SetEntries(benchmark::State& state, Eigen::Index n) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}

// RBFKERNEL's defaults on rows: exp(-sqrt(q)) over squared Euclidean distances.
void RbfKernelOfRows(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> X = RandomMatrix(n, state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mx::DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                                 X, mx::NO_NORMALIZATION, false, 1.0, 0.5)
                                 .data());
  }
  SetEntries(state, n);
}
BENCHMARK(RbfKernelOfRows)->Args({2000, 64})->Args({4000, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

// exp(-q / width), as scikit-learn's rbf_kernel.
void RbfKernelExponentOneOfRows(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> X = RandomMatrix(n, state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mx::DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                                 X, mx::NO_NORMALIZATION, false, 64.0, 1.0)
                                 .data());
  }
  SetEntries(state, n);
}
BENCHMARK(RbfKernelExponentOneOfRows)->Args({2000, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

void PNormDistanceOfRows(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> X = RandomMatrix(n, state.range(1));
  const double p = static_cast<double>(state.range(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mx::DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, 1.0, p).data());
  }
  SetEntries(state, n);
}
BENCHMARK(PNormDistanceOfRows)
    ->Args({2000, 64, 3})
    ->Args({2000, 64, 1})
    ->Args({2000, 64, 2})
    ->Unit(benchmark::kMillisecond);

void SquaredMahalanobisOfRows(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> X = RandomMatrix(n, state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mx::DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(X).data());
  }
  SetEntries(state, n);
}
BENCHMARK(SquaredMahalanobisOfRows)->Args({2000, 64})->Unit(benchmark::kMillisecond);

// ---- Element maps over a 4000 x 4000 matrix of squared distances ----

// Arg 0: the library's thread limit (0: every usable CPU); arg 1: 1 for the library's element tiles,
// 0 for four quarters of the matrix (the split of the former chain of four threads).
template <typename Map>
void ElementMap(benchmark::State& state, Map map) {
  const Eigen::Index side = 4000;
  RowMajorMatrix<float> source = RandomMatrix(side, side).cwiseAbs() * 100.0f;
  RowMajorMatrix<float> m(side, side);
  const int saved = tarnella::LibraryThreadLimit.load();
  tarnella::LibraryThreadLimit = static_cast<int>(state.range(0));
  const std::size_t block =
      state.range(1) != 0 ? tarnella::kElementTile : static_cast<std::size_t>(m.size()) / 4 + 1;
  for (auto _ : state) {
    state.PauseTiming();
    m = source;
    state.ResumeTiming();
    map(m.data(), m.data() + m.size(), block);
    benchmark::ClobberMemory();
  }
  tarnella::LibraryThreadLimit = saved;
  SetEntries(state, side);
}

void ExpSqrtScaleMap(benchmark::State& state) {
  ElementMap(state,
             [](float* b, const float* e, std::size_t k) { mx::ExpSqrtScaleRangeWorker(1.0f, b, e, k); });
}
void ExpPowScaleMap(benchmark::State& state) {
  ElementMap(state, [](float* b, const float* e, std::size_t k) {
    mx::ExpPowScaleRangeWorker(1.0f, 0.01f, b, e, k);
  });
}
void SqrtScaleMap(benchmark::State& state) {
  ElementMap(state, [](float* b, const float* e, std::size_t k) { mx::SqrtScaleRangeWorker(1.0f, b, e, k); });
}
BENCHMARK(ExpSqrtScaleMap)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ExpPowScaleMap)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SqrtScaleMap)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
