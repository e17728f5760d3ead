// The check that every process of a distributed run holds the same input file, against the read it
// precedes: one process's fingerprint of a .npy file (its size, header and 64 blocks of 64 KB) and
// its read of a quarter of the rows (every fourth row, as four processes share them), from the page
// cache. Bytes per second are bytes of the file, so the two rates compare directly. On this machine
// (loaded): 256 MB, the check 1.3 ms against the read's 46 ms (3%); 4 MB, read whole by the check,
// 1.3 ms against 0.5 ms, both far below MPI's start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/FileFingerprint.h"
#include "io/NpyRowReader.h"

namespace {

namespace matrixio = tarnella::matrixio;

// A rows x 64 float32 file under the temporary folder, written once per size.
std::string FileOfRows(int64_t rows) {
  const std::string name = "/tmp/tarnella-fingerprint-bench-" + std::to_string(rows) + ".npy";
  if (access(name.c_str(), R_OK) != 0) {
    tarnella::RowMajorMatrix<float> m(rows, 64);
    for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<float>(k % 1001) * 0.001f;
    matrixio::WriteMatrixToNumpyFile<float>(name, m, false);
  }
  return name;
}

void BM_FingerprintOfFile(benchmark::State& state) {
  const std::string name = FileOfRows(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(matrixio::FingerprintOfFile(name).contents_digest);
  state.SetBytesProcessed(state.iterations() * state.range(0) * 64 * 4);
}

void BM_ReadQuarterOfTheRows(benchmark::State& state) {
  const std::string name = FileOfRows(state.range(0));
  const matrixio::NpyMatrixLayout layout = matrixio::ReadNpyMatrixLayout(name);
  std::vector<int64_t> rows;
  for (int64_t r = 0; r < layout.rows; r += 4) rows.push_back(r);
  for (auto _ : state) benchmark::DoNotOptimize(matrixio::ReadNpyMatrixRows(name, layout, rows).data());
  state.SetBytesProcessed(state.iterations() * state.range(0) * 64 * 4);
}

// 4 MB (digested whole) and 256 MB (sampled).
BENCHMARK(BM_FingerprintOfFile)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadQuarterOfTheRows)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
