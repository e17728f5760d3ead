// Dense matrix files: CSV read and write of a 10,000 x 1,000 float matrix (and one process's rows of
// it out of P), .npy read of 10^8
// floats and of 10^7 doubles into floats, in bytes of file per second. To compare with `cat file > /dev/null`
// on the same files, set TARNELLA_BENCH_DIR to a directory: the files are then made there and kept.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"

namespace {

using tarnella::RowMajorMatrix;
namespace matrixio = tarnella::matrixio;

// Scratch files made once per run, removed at exit unless TARNELLA_BENCH_DIR names their place.
class BenchFiles {
 public:
  BenchFiles() {
    const char* kept = std::getenv("TARNELLA_BENCH_DIR");
    keep_ = kept != nullptr && *kept != '\0';
    dir_ = keep_ ? std::filesystem::path(kept)
                 : std::filesystem::temp_directory_path() /
                       ("tarnella-dense-io-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  ~BenchFiles() {
    std::error_code ignored;
    if (!keep_) std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  bool keep_ = false;
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

RowMajorMatrix<float> RandomMatrix(int rows, int cols) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
  RowMajorMatrix<float> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
  return m;
}

const RowMajorMatrix<float>& CsvMatrix() {
  static const RowMajorMatrix<float> m = RandomMatrix(10000, 1000);
  return m;
}

const std::string& CsvFile() {
  static const std::string name = [] {
    const std::string path = Files().Path("m_10000x1000.csv");
    matrixio::WriteMatrixToCSVFile<float>(path, CsvMatrix(), {});
    std::fprintf(stderr, "CSV file: %s (%ju bytes)\n", path.c_str(),
                 static_cast<uintmax_t>(std::filesystem::file_size(path)));
    return path;
  }();
  return name;
}

const std::string& NpyFile() {
  static const std::string name = [] {
    const std::string path = Files().Path("m_100000x1000.npy");
    matrixio::WriteMatrixToNumpyFile<float>(path, RandomMatrix(100000, 1000), false);
    std::fprintf(stderr, "NPY file: %s (%ju bytes)\n", path.c_str(),
                 static_cast<uintmax_t>(std::filesystem::file_size(path)));
    return path;
  }();
  return name;
}

void BM_CsvWriteFloat10000x1000(benchmark::State& state) {
  const std::string path = Files().Path("written.csv");
  for (auto _ : state) matrixio::WriteMatrixToCSVFile<float>(path, CsvMatrix(), {});
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_CsvWriteFloat10000x1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CsvReadFloat10000x1000(benchmark::State& state) {
  const std::string& path = CsvFile();
  for (auto _ : state) {
    RowMajorMatrix<float> m = matrixio::ReadMatrixFromCSVFile<float>(path, false);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_CsvReadFloat10000x1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file read as a file of 256 MiB and more is (Arg 1): scanned for its lines, so that a matrix
// too large is refused before any value is kept, then read into the matrix the scan's shape allocates;
// against Arg 0, the single read, which keeps the values in blocks and copies them into the matrix.
void BM_CsvReadScannedFirst(benchmark::State& state) {
  const std::string& path = CsvFile();
  const unsigned long long check_first_from = state.range(0) != 0 ? 0ull : ~0ull;
  for (auto _ : state) {
    std::vector<std::string> names;
    RowMajorMatrix<float> m =
        matrixio::internal::ReadCountedCSVFile<float>(path, &names, false, check_first_from);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_CsvReadScannedFirst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One process's rows of the same file out of P (every P-th row): every line is cut and counted, a
// P-th of the cells converted. Against the whole read above, the share of the text's cost that
// a run over P processes still pays on each.
void BM_CsvRowsOfOneProcessOfP(benchmark::State& state) {
  const std::string& path = CsvFile();
  const int processes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    matrixio::CSVRowsOfProcess got =
        matrixio::ReadCSVMatrixRows(path, [processes](int row) { return row % processes == 0; });
    benchmark::DoNotOptimize(got.matrix.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_CsvRowsOfOneProcessOfP)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NpyReadFloat1e8(benchmark::State& state) {
  const std::string& path = NpyFile();
  for (auto _ : state) {
    RowMajorMatrix<float> m = matrixio::ReadMatrixFromNumpyFile<float>(path);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_NpyReadFloat1e8)->Unit(benchmark::kMillisecond)->Iterations(3);

// A float64 file read into a float matrix, which narrows every value (10^7 of them, 80 MB).
const std::string& Float64NpyFile() {
  static const std::string name = [] {
    const std::string path = Files().Path("m_10000x1000_f8.npy");
    const RowMajorMatrix<double> m = RandomMatrix(10000, 1000).cast<double>();
    matrixio::WriteMatrixToNumpyFile<double>(path, m, false);
    return path;
  }();
  return name;
}

void BM_NpyReadFloat64IntoFloat1e7(benchmark::State& state) {
  const std::string& path = Float64NpyFile();
  for (auto _ : state) {
    RowMajorMatrix<float> m = matrixio::ReadMatrixFromNumpyFile<float>(path);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_NpyReadFloat64IntoFloat1e7)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
