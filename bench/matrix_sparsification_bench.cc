// Nearest-neighbour sparsification, swarp-and-clip and the diffusion kernel at the sizes the tool
// meets. Every pass starts from a fresh copy of the same input (the copy is not timed). Bytes are one
// read of the input matrix (its stored values and indices for the sparse KNN), so the figures set
// beside the machine's read bandwidth; the "sparsification" group of
// bench/matrixvector_peers.py times NumPy and SciPy doing the same.
#include <benchmark/benchmark.h>

#include <random>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_inplace_transformations.h"

namespace {

using tarnella::RowMajorMatrix;
using tarnella::RowMajorSparseMatrix;
namespace mx = tarnella::matrixinplacetransformations;

template <typename T>
RowMajorMatrix<T> UniformMatrix(Eigen::Index rows, Eigen::Index cols, double low, double high) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(low, high);
  RowMajorMatrix<T> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(uniform(rng));
  return m;
}

// Runs `work` on a fresh copy of `source` in every pass, timing only `work`.
template <typename M, typename Work>
void Passes(benchmark::State& state, const M& source, const Work& work) {
  M m = source;
  for (auto _ : state) {
    state.PauseTiming();
    m = source;
    state.ResumeTiming();
    work(m);
    benchmark::ClobberMemory();
  }
}

void BM_DenseKNN(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> source = UniformMatrix<float>(n, n, 0.0, 1.0);
  Passes(state, source, [](RowMajorMatrix<float>& m) { mx::MatrixKNNInPlace(m, 10, mx::RESYMMETRIZE_NONE); });
  state.SetBytesProcessed(state.iterations() * n * n * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_DenseKNN)->Arg(4096)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row step alone on the calling thread: the cost per core, without the NaN check or the threads.
void BM_DenseKNNOneThread(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> source = UniformMatrix<float>(n, n, 0.0, 1.0);
  Passes(state, source, [n](RowMajorMatrix<float>& m) {
    mx::KNNRowRangeWorker(&m, 10, 0, static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  });
  state.SetBytesProcessed(state.iterations() * n * n * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_DenseKNNOneThread)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) rows with 1,000 stored entries each among 20,000 columns: 10^7 entries for 10,000 rows.
void BM_SparseKNN(benchmark::State& state) {
  const Eigen::Index rows = state.range(0);
  constexpr int kPerRow = 1000;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  RowMajorSparseMatrix<float> source(rows, 20000);
  source.reserve(Eigen::VectorXi::Constant(rows, kPerRow));
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (int j = 0; j < kPerRow; ++j) source.insert(i, j * 20) = uniform(rng);
  }
  source.makeCompressed();
  Passes(state, source,
         [](RowMajorSparseMatrix<float>& s) { mx::MatrixKNNInPlace(s, 10, mx::RESYMMETRIZE_NONE); });
  state.SetBytesProcessed(state.iterations() * rows * kPerRow *
                          static_cast<int64_t>(sizeof(float) + sizeof(int)));
}
BENCHMARK(BM_SparseKNN)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PNN(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> source = UniformMatrix<float>(n, n, 0.0, 1.0);
  Passes(state, source,
         [](RowMajorMatrix<float>& m) { mx::MatrixPNNInPlace(m, 0.25, mx::RESYMMETRIZE_NONE); });
  state.SetBytesProcessed(state.iterations() * n * n * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_PNN)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Row-normalised swarp (alpha 2, beta 0.3) then clip to [0.1, 0.9].
void BM_SwarpClip(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const RowMajorMatrix<float> source = UniformMatrix<float>(n, n, 0.0, 1.0);
  Passes(state, source, [](RowMajorMatrix<float>& m) {
    mx::MatrixSwarpClipTransformInPlace<float>(m, 2.0, 0.3, 0.1, 0.9, mx::ROWNORM, false, false);
  });
  state.SetBytesProcessed(state.iterations() * n * n * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_SwarpClip)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Diffusion(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  RowMajorMatrix<double> source = UniformMatrix<double>(n, n, 0.0, 1.0);
  source = (0.5 * (source + source.transpose())).eval();
  Passes(state, source, [](RowMajorMatrix<double>& m) { mx::ApplyDiffusionKernelInPlace(m, 1.0); });
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_Diffusion)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
