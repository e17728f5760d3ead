// Reading a SciPy csr archive of 10^7 stored values: stored values per second. The values are float32,
// or float64 read into a float matrix, which narrows each of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "io/SparseNumpyFileIOSupport.h"

namespace {

constexpr int kRows = 100000;
constexpr int kCols = 200000;
constexpr int kPerRow = 100;  // kRows * kPerRow = 10^7 stored values

// A .npy image of a one-dimensional array: preamble, header padded to 64 bytes, data.
template <typename E>
std::string Npy(const char* descr, const std::vector<E>& values) {
  std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(values.size()) + ",), }";
  header.append(63 - (10 + header.size()) % 64, ' ');
  header += '\n';
  std::string image("\x93NUMPY\x01\x00", 8);
  image += static_cast<char>(header.size() & 0xff);
  image += static_cast<char>(header.size() >> 8);
  image += header;
  image.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(E));
  return image;
}

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A stored ZIP member with a plain local header; the reader checks no CRC.
std::string Member(const std::string& name, const std::string& payload) {
  std::string out("PK\x03\x04", 4);
  PutLittle(out, 20, 2);  // version needed
  PutLittle(out, 0, 2);   // flags
  PutLittle(out, 0, 2);   // stored
  PutLittle(out, 0, 4);   // time, date
  PutLittle(out, 0, 4);   // crc
  PutLittle(out, payload.size(), 4);
  PutLittle(out, payload.size(), 4);
  PutLittle(out, name.size(), 2);
  PutLittle(out, 0, 2);
  return out + name + payload;
}

template <typename E>
std::string WriteArchive() {
  std::vector<int32_t> indptr(kRows + 1), indices(static_cast<size_t>(kRows) * kPerRow);
  std::vector<E> data(indices.size());
  uint32_t state = 12345;
  for (int r = 0; r < kRows; ++r) {
    indptr[r + 1] = (r + 1) * kPerRow;
    for (int k = 0; k < kPerRow; ++k) {
      state = state * 1664525u + 1013904223u;
      const size_t i = static_cast<size_t>(r) * kPerRow + k;
      indices[i] = k * (kCols / kPerRow) + static_cast<int32_t>(state % (kCols / kPerRow));
      data[i] = static_cast<E>(state >> 8) / E{16777216};
    }
  }
  const std::string path =
      std::string(P_tmpdir) + "/tarnella_sparse_io_bench_f" + std::to_string(sizeof(E)) + ".npz";
  std::ofstream out(path, std::ios::binary);
  out << Member("indices.npy", Npy("<i4", indices)) << Member("indptr.npy", Npy("<i4", indptr))
      << Member(
             "format.npy", std::string("\x93NUMPY\x01\x00\x76\x00", 10) +
                               [] {
                                 std::string h = "{'descr': '|S3', 'fortran_order': False, 'shape': (), }";
                                 h.append(117 - h.size(), ' ');
                                 return h + '\n';
                               }() +
                               "csr")
      << Member("shape.npy", Npy<int64_t>("<i8", {kRows, kCols}))
      << Member("data.npy", Npy(sizeof(E) == 4 ? "<f4" : "<f8", data));
  out << std::string("PK\x01\x02", 4) << std::string(42, '\0');  // where the central directory starts
  return path;
}

// Written once, removed when the program ends.
template <typename E>
struct Archive {
  std::string path = WriteArchive<E>();
  ~Archive() { std::remove(path.c_str()); }
};

template <typename E>
void ReadArchiveIntoFloat(benchmark::State& state) {
  static const Archive<E> archive;
  const std::string& path = archive.path;
  for (auto _ : state) {
    const tarnella::RowMajorSparseMatrix<float> m =
        tarnella::matrixio::ReadSparseMatrixFromScipyNPZFile<float>(path);
    benchmark::DoNotOptimize(m.valuePtr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows) * kPerRow);
}

void BM_ReadCsrArchiveOf10MillionValues(benchmark::State& state) { ReadArchiveIntoFloat<float>(state); }
BENCHMARK(BM_ReadCsrArchiveOf10MillionValues)->Unit(benchmark::kMillisecond);

void BM_ReadCsrArchiveOf10MillionFloat64ValuesIntoFloat(benchmark::State& state) {
  ReadArchiveIntoFloat<double>(state);
}
BENCHMARK(BM_ReadCsrArchiveOf10MillionFloat64ValuesIntoFloat)->Unit(benchmark::kMillisecond);

}  // namespace
