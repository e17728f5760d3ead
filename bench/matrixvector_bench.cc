// The numerical kernels on the sizes their callers meet: column statistics of a 10,000 x 1,000 float
// matrix (bytes of the matrix read per second), the simplex projection of its rows (rows per second,
// on the row projection's threads and on one thread), and elastic-net epochs with n = 10,000,
// d = 100 and block_size 1 (epochs per second). The "columns" group of
// bench/matrixvector_peers.py measures NumPy on the same problems; its "elasticnet" group runs
// BM_ElasticNetEpochs, which writes its X and y to /tmp/elastic_net_epochs_{X,y}.npy, and then
// scikit-learn's ElasticNet on those, and prints the ratio of the two times.
#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/linear_regression.h"
#include "matrixvector/simplex_proj.h"

namespace {

using tarnella::RegressionVector;
using tarnella::RowMajorMatrix;

constexpr int kRows = 10000;
constexpr int kCols = 1000;

const RowMajorMatrix<float>& Data() {
  static const RowMajorMatrix<float> m = [] {
    std::mt19937 rng(1);
    std::normal_distribution<float> normal;
    RowMajorMatrix<float> out(kRows, kCols);
    for (Eigen::Index k = 0; k < out.size(); ++k) out.data()[k] = normal(rng);
    return out;
  }();
  return m;
}

template <typename Kernel>
void ColumnKernel(benchmark::State& state, Kernel kernel) {
  const RowMajorMatrix<float>& m = Data();
  for (auto _ : state) benchmark::DoNotOptimize(kernel(m));
  state.SetBytesProcessed(state.iterations() * m.size() * static_cast<int64_t>(sizeof(float)));
}

void BM_ColMinima(benchmark::State& s) {
  ColumnKernel(s, [](const auto& m) { return tarnella::ComputeColMinima(m); });
}
void BM_ColMaxima(benchmark::State& s) {
  ColumnKernel(s, [](const auto& m) { return tarnella::ComputeColMaxima(m); });
}
void BM_ColSums(benchmark::State& s) {
  ColumnKernel(s, [](const auto& m) { return tarnella::ComputeColSums(m); });
}
void BM_ColVariances(benchmark::State& s) {
  ColumnKernel(s, [](const auto& m) { return tarnella::ComputeColVariances(m); });
}
BENCHMARK(BM_ColMinima)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColMaxima)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColSums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColVariances)->Unit(benchmark::kMillisecond);

// Each iteration projects a fresh copy of the data; the copy is not timed.
void BM_SimplexRowProjectionMultiThreaded(benchmark::State& state) {
  RowMajorMatrix<float> m;
  for (auto _ : state) {
    state.PauseTiming();
    m = Data();
    state.ResumeTiming();
    tarnella::ProjectMatrixRowsOntoSimplexMultiThreaded(&m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SimplexRowProjectionMultiThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimplexRowProjectionOneThread(benchmark::State& state) {
  RowMajorMatrix<float> m;
  for (auto _ : state) {
    state.PauseTiming();
    m = Data();
    state.ResumeTiming();
    tarnella::ProjectMatrixRowRangeOntoSimplexWorker(&m, 0, kRows, kRows);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SimplexRowProjectionOneThread)->Unit(benchmark::kMillisecond);

// stop_thres 0 never stops early, so every iteration runs exactly kEpochs epochs.
void BM_ElasticNetEpochs(benchmark::State& state) {
  static constexpr int kN = 10000, kD = 100, kEpochs = 3;
  static const auto problem = [] {
    std::mt19937 rng(2);
    std::normal_distribution<double> normal;
    RowMajorMatrix<double> X(kN, kD);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = normal(rng);
    RegressionVector<double> truth = RegressionVector<double>::Zero(kD);
    for (int j = 0; j < kD; j += 3) truth(j) = 1.0;
    RegressionVector<double> y = X * truth;
    for (int i = 0; i < kN; ++i) y(i) += 0.1 * normal(rng);
    return std::make_pair(X, y);
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnella::ElasticNetRegression<double>(problem.first, problem.second,
                                                                    RegressionVector<double>(), 100.0, 0.5,
                                                                    kEpochs, 1, false, 0.0, false, -1, 1));
  }
  state.SetItemsProcessed(state.iterations() * kEpochs);
  // The peer fits exactly these data.
  tarnella::matrixio::WriteMatrixToFile(problem.first, "/tmp/elastic_net_epochs_X.npy", false);
  tarnella::matrixio::WriteMatrixToFile(RowMajorMatrix<double>(problem.second),
                                        "/tmp/elastic_net_epochs_y.npy", false);
}
BENCHMARK(BM_ElasticNetEpochs)->Unit(benchmark::kMillisecond);

}  // namespace
