// The transformation drivers' own costs, beside what the work is bound by:
// - an element pass over a 10,000 x 10,000 float matrix through the dense driver, and the frame's
//   mirroring of a half-filled symmetric matrix of that size, in bytes per second (one read and one
//   write of the matrix; the mirror reads and writes half of it each);
// - the sparse driver's LINEAR and SPARSIFY over 10^7 stored entries, in bytes per second of values
//   and column indices read and written.
// bench/matrix_transformation_peer.py times NumPy on the same shapes.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <random>
#include <vector>

#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"

namespace {

using tarnella::MatrixTransformationSpec;
using tarnella::RowMajorMatrix;
using tarnella::RowMajorSparseMatrix;

void EnsureLogger() {
  static const bool installed = [] {
    spdlog::register_logger(std::make_shared<spdlog::logger>("mxfm"));
    return true;
  }();
  (void)installed;
}

const RowMajorMatrix<float>& Square() {
  static const RowMajorMatrix<float> m = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 3.0f);
    RowMajorMatrix<float> x(10000, 10000);
    for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = uniform(rng);
    return x;
  }();
  return m;
}

void BM_DenseElementPass(benchmark::State& state) {
  EnsureLogger();
  RowMajorMatrix<float> m = Square();
  const MatrixTransformationSpec spec("{LINEAR(slope=0.5,offset=1)}");
  for (auto _ : state) {
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(m.size() * sizeof(float)));
}
BENCHMARK(BM_DenseElementPass)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FrameMirror(benchmark::State& state) {
  EnsureLogger();
  RowMajorMatrix<float> m = Square();
  std::mt19937 engine(1);
  for (auto _ : state) {
    tarnella::transformation_drivers_internal::DenseFrame<float> frame(&m, engine, spdlog::get("mxfm"));
    frame.lazy_mirror = true;
    frame.Mirror();
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size() * sizeof(float)));
}
BENCHMARK(BM_FrameMirror)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10^7 stored entries: 10^5 rows of 100 entries each, spread over 10^5 columns.
const RowMajorSparseMatrix<float>& Sparse() {
  static const RowMajorSparseMatrix<float> s = [] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int rows = 100000;
    const int per_row = 100;
    RowMajorSparseMatrix<float> x(rows, rows);
    x.reserve(Eigen::VectorXi::Constant(rows, per_row));
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < per_row; ++k)
        x.insert(r, k * (rows / per_row) + r % (rows / per_row)) = uniform(rng);
    x.makeCompressed();
    return x;
  }();
  return s;
}

int64_t SparseBytes(const RowMajorSparseMatrix<float>& s) {
  return static_cast<int64_t>(s.nonZeros()) * static_cast<int64_t>(sizeof(float) + sizeof(int));
}

void BM_SparseLinear(benchmark::State& state) {
  EnsureLogger();
  RowMajorSparseMatrix<float> s = Sparse();
  const MatrixTransformationSpec spec("{LINEAR(slope=0.5,offset=0.25)}");
  for (auto _ : state) {
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &s, nullptr);
    benchmark::DoNotOptimize(s.valuePtr());
    benchmark::ClobberMemory();
  }
  // Values are read and written, column indices read.
  state.SetBytesProcessed(state.iterations() *
                          (SparseBytes(s) + static_cast<int64_t>(s.nonZeros() * sizeof(float))));
}
BENCHMARK(BM_SparseLinear)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SparseSparsify(benchmark::State& state) {
  EnsureLogger();
  const RowMajorSparseMatrix<float>& input = Sparse();
  const MatrixTransformationSpec spec("{SPARSIFY(epsilon=0.5)}");
  RowMajorSparseMatrix<float> s;
  for (auto _ : state) {
    state.PauseTiming();
    s = input;
    state.ResumeTiming();
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &s, nullptr);
    benchmark::DoNotOptimize(s.valuePtr());
  }
  // Every entry is read; the kept half is written.
  state.SetBytesProcessed(state.iterations() * (SparseBytes(input) + SparseBytes(s)));
}
BENCHMARK(BM_SparseSparsify)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
