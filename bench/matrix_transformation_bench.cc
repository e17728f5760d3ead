// The transformation drivers' own costs, beside what the work is bound by:
// - KNN(kvalue=10,COSSIM(TRANSPOSE())) over a 10,000 x 256 float matrix end to end, beside the sum of
//   its two kernels called directly, with the process's peak resident set size afterwards (it runs
//   first, so the peak is its own: the input and at most three 10,000^2 matrices);
// - COSSIM(TRANSPOSE()) and GRAM(TRANSPOSE()) on that matrix in GFLOP/s, counting 2 n^2 d for the
//   n x n result of n rows of d (GRAM computes half of it), beside Eigen's float product X X^T;
// - an element pass over a 10,000 x 10,000 float matrix through the dense driver, and the frame's
//   mirroring of a half-filled symmetric matrix of that size, in bytes per second (one read and one
//   write of the matrix; the mirror reads and writes half of it each), and the element maps CEIL,
//   LOGODDS and COMPLEMENT and the square TRANSPOSE at thread limits 1 and 8;
// - the row and column 2-norm normalisations, the column variance normalisation and the divisions by
//   the whole matrix's mean and by row and column sums of that matrix, in the same bytes per second;
// - the sparse driver's LINEAR and SPARSIFY over 10^7 stored entries, in bytes per second of values
//   and column indices read and written.
// - the memory check that every allocation of 256 MiB or more makes first (MemoryTheProcessMayUse,
//   which reads the cgroup files, /proc/meminfo and /proc/self/status), beside the COSSIM above, whose
//   400 MB result makes it twice.
// bench/matrix_transformation_peer.py times NumPy on the same shapes.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#include <random>
#include <vector>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"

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

const RowMajorMatrix<float>& Data() {
  static const RowMajorMatrix<float> m = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 3.0f);
    RowMajorMatrix<float> x(10000, 256);
    for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = uniform(rng);
    return x;
  }();
  return m;
}

void SetGemmRate(benchmark::State& state) {
  const double n = 10000;
  const double d = 256;
  state.counters["GFLOP/s"] =
      benchmark::Counter(2 * n * n * d * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_KnnCosinePipeline(benchmark::State& state) {
  EnsureLogger();
  const MatrixTransformationSpec spec("{KNN(kvalue=10,COSSIM(TRANSPOSE()))}");
  for (auto _ : state) {
    RowMajorMatrix<float> m = Data();
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_KnnCosinePipeline)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_KnnCosineKernels(benchmark::State& state) {
  namespace mit = tarnella::matrixinplacetransformations;
  for (auto _ : state) {
    RowMajorMatrix<float> s = mit::CosineSimilarityMatrixOfRows(Data());
    mit::MatrixKNNInPlace(s, 10, mit::RESYMMETRIZE_NONE);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_KnnCosineKernels)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Pairwise(benchmark::State& state, const char* text) {
  EnsureLogger();
  const MatrixTransformationSpec spec(text);
  for (auto _ : state) {
    RowMajorMatrix<float> m = Data();
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
  }
  SetGemmRate(state);
}
BENCHMARK_CAPTURE(BM_Pairwise, Cossim, "{COSSIM(TRANSPOSE())}")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Pairwise, Gram, "{GRAM(TRANSPOSE())}")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EigenGemm(benchmark::State& state) {
  const RowMajorMatrix<float>& x = Data();
  RowMajorMatrix<float> out(x.rows(), x.rows());
  for (auto _ : state) {
    out.noalias() = x * x.transpose();
    benchmark::DoNotOptimize(out.data());
  }
  SetGemmRate(state);
}
BENCHMARK(BM_EigenGemm)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MemoryTheProcessMayUse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnella::MemoryTheProcessMayUse().bytes);
}
BENCHMARK(BM_MemoryTheProcessMayUse)->Unit(benchmark::kMicrosecond);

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
  const int saved = tarnella::LibraryThreadLimit.load();
  tarnella::LibraryThreadLimit = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tarnella::transformation_drivers_internal::DenseFrame<float> frame(&m, engine, spdlog::get("mxfm"));
    frame.lazy_mirror = true;
    frame.Mirror();
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  tarnella::LibraryThreadLimit = saved;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size() * sizeof(float)));
}
BENCHMARK(BM_FrameMirror)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The driver's element maps and its square transposition on the 10,000 x 10,000 float matrix, at a
// thread limit of 1 and of 8, in bytes per second counting one read and one write of the matrix.
void BM_DenseSpecPass(benchmark::State& state, const char* text) {
  EnsureLogger();
  RowMajorMatrix<float> m = Square();
  const MatrixTransformationSpec spec(text);
  const int saved = tarnella::LibraryThreadLimit.load();
  tarnella::LibraryThreadLimit = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  tarnella::LibraryThreadLimit = saved;
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(m.size() * sizeof(float)));
}
BENCHMARK_CAPTURE(BM_DenseSpecPass, Ceil, "{CEIL()}")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DenseSpecPass, LogOdds, "{LOGODDS(epsilon=0.01)}")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DenseSpecPass, Complement, "{COMPLEMENT()}")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DenseSpecPass, Transpose, "{TRANSPOSE()}")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The normalisations that square entries, through the dense driver on the 10,000 x 10,000 float matrix,
// in bytes per second counting one read and one write of the matrix (the statistics' own pass over it
// comes on top). Each iteration starts from the data, untimed: a normalised row's norm can be exactly 1,
// and such a row is left as it is.
void BM_Normalization(benchmark::State& state, const char* text) {
  EnsureLogger();
  RowMajorMatrix<float> m;
  const MatrixTransformationSpec spec(text);
  for (auto _ : state) {
    state.PauseTiming();
    m = Square();
    state.ResumeTiming();
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(m.size() * sizeof(float)));
}
BENCHMARK_CAPTURE(BM_Normalization, RowTwoNorm, "{PNORMROWNORMALIZE()}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Normalization, ColTwoNorm, "{SCALARNORMALIZE(divide_by=PNorm,colwise)}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Normalization, ColVariance, "{ROWVARIANCENORMALIZEMEANSUBTRACT()}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// The divisions by sums and means, whose statistics sum 10^8 entries in the whole scope.
BENCHMARK_CAPTURE(BM_Normalization, WholeMean, "{SCALARNORMALIZE(divide_by=Mean)}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Normalization, RowSum, "{SCALARNORMALIZE(divide_by=Sum,rowwise)}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Normalization, ColSum, "{SCALARNORMALIZE(divide_by=Sum,colwise)}")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The centring transformations on 4,000 x 500 floats near the origin (U(-1, 3)) and far from it against
// their spread (1e5 + U(0, 1)), where the means are taken right to double's rounding; in bytes per
// second counting one read and one write of the matrix. Each iteration starts from the data, untimed.
const RowMajorMatrix<float>& CentringData(bool offset) {
  static const RowMajorMatrix<float> near = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 3.0f);
    RowMajorMatrix<float> x(4000, 500);
    for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = uniform(rng);
    return x;
  }();
  static const RowMajorMatrix<float> far = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    RowMajorMatrix<float> x(4000, 500);
    for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = static_cast<float>(1e5 + uniform(rng));
    return x;
  }();
  return offset ? far : near;
}

void BM_Centring(benchmark::State& state, const char* text, bool offset) {
  EnsureLogger();
  RowMajorMatrix<float> m;
  const MatrixTransformationSpec spec(text);
  for (auto _ : state) {
    state.PauseTiming();
    m = CentringData(offset);
    state.ResumeTiming();
    tarnella::TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  const RowMajorMatrix<float>& data = CentringData(offset);
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(data.size() * sizeof(float)));
}
#define TARNELLA_CENTRING_BENCHMARK(name, text)                                                         \
  BENCHMARK_CAPTURE(BM_Centring, name##Near, text, false)->Unit(benchmark::kMillisecond)->MinTime(0.5); \
  BENCHMARK_CAPTURE(BM_Centring, name##Offset, text, true)->Unit(benchmark::kMillisecond)->MinTime(0.5)
TARNELLA_CENTRING_BENCHMARK(RowMeanSubtract, "{ROWMEANSUBTRACT()}");
TARNELLA_CENTRING_BENCHMARK(MeanColwise, "{SCALARNORMALIZE(subtract_by=Mean,colwise)}");
TARNELLA_CENTRING_BENCHMARK(MeanRowwise, "{SCALARNORMALIZE(subtract_by=Mean,rowwise)}");
TARNELLA_CENTRING_BENCHMARK(MeanWhole, "{SCALARNORMALIZE(subtract_by=Mean)}");
TARNELLA_CENTRING_BENCHMARK(ColVarianceMeanSubtract, "{ROWVARIANCENORMALIZEMEANSUBTRACT()}");
TARNELLA_CENTRING_BENCHMARK(CorrCoeffCols, "{CORRCOEFF()}");
#undef TARNELLA_CENTRING_BENCHMARK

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
