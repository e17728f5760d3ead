// One read of a named file by the library's reader, for timing a reader in a fresh process against
// its NumPy and SciPy peers (bench/compare_readers.py and bench/compressed_npz_peer.py run it).
// TARNELLA_READ_FILE names the file and TARNELLA_READ_KIND the reader: "npy" (dense .npy), "npz"
// (SciPy sparse .npz, stored or compressed), "npzdense" (an .npz of one dense array) or "csv" (the
// counting dense CSV reader), all of doubles; TARNELLA_READ_TYPE=float reads them into float
// matrices instead, which narrows every value. Bytes per second are bytes of file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseNpzFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/SparseNumpyFileIOSupport.h"

namespace {

namespace matrixio = tarnella::matrixio;

template <typename T>
void ReadNamedFileInto(benchmark::State& state, const std::string& name, const std::string& what) {
  for (auto _ : state) {
    if (what == "npy") {
      benchmark::DoNotOptimize(matrixio::ReadMatrixFromNumpyFile<T>(name).data());
    } else if (what == "npz") {
      benchmark::DoNotOptimize(matrixio::ReadSparseMatrixFromScipyNPZFile<T>(name).nonZeros());
    } else if (what == "npzdense") {
      benchmark::DoNotOptimize(matrixio::ReadMatrixFromNpzFile<T>(name).data());
    } else if (what == "csv") {
      benchmark::DoNotOptimize(matrixio::ReadMatrixFromCSVFile<T>(name, false).data());
    } else {
      state.SkipWithError("TARNELLA_READ_KIND must be npy, npz, npzdense or csv");
      return;
    }
  }
}

void BM_ReadNamedFile(benchmark::State& state) {
  const char* file = std::getenv("TARNELLA_READ_FILE");
  const char* kind = std::getenv("TARNELLA_READ_KIND");
  if (file == nullptr || kind == nullptr) {
    state.SkipWithError("set TARNELLA_READ_FILE and TARNELLA_READ_KIND");
    return;
  }
  const std::string name(file);
  const std::string what(kind);
  const char* type = std::getenv("TARNELLA_READ_TYPE");
  if (type != nullptr && std::string(type) == "float") {
    ReadNamedFileInto<float>(state, name, what);
  } else {
    ReadNamedFileInto<double>(state, name, what);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(name)));
}
// Cold: one read, the first of the process, so every page of the result is touched for the first
// time. Warm: repeated reads, the allocator's pages already mapped.
BENCHMARK(BM_ReadNamedFile)
    ->Name("ReadNamedFile/cold")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNamedFile)
    ->Name("ReadNamedFile/warm")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
