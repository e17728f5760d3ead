// libFuzzer entry point for the SciPy .npz sparse matrix reader, stored and deflated members (the
// corpus holds compressed archives, so the inflating stream is reached): any byte string must give a
// matrix or a std::exception, never a crash, a hang or an allocation the input does not back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "io/SparseNumpyFileIOSupport.h"

namespace {

using tarnella::RowMajorSparseMatrix;
using tarnella::matrixio::NpzFileHeader;
using tarnella::matrixio::ReadNextNpzFileHeader;

// The result's row-start array takes 4 bytes per row whatever the archive holds, so a coo archive
// of a few hundred bytes may rightly ask for gigabytes. Such shapes are beyond this harness's
// memory budget and are only walked, not read.
constexpr int64_t kMaxRows = int64_t{1} << 24;

bool RowsWithinBudget(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    for (;;) {
      const NpzFileHeader h =
          ReadNextNpzFileHeader(in, [](const std::string& name) { return name == "shape.npy"; });
      if (!h.found) return true;
      uint64_t skip = h.data_bytes + h.descriptor_bytes;
      if (h.has_npy && h.npy.type == tarnella::matrixio::kNumpyInt64) {
        int64_t rows = 0;
        if (!h.Data(in).read(reinterpret_cast<char*>(&rows), sizeof rows)) return true;
        if (rows > kMaxRows) return false;
        skip -= sizeof rows;
      }
      if (h.inflated) {
        // A deflated member is passed over by inflating the rest of it, which ends at its compressed end.
        h.Finish(in);
        continue;
      }
      in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
      if (!in) return true;
    }
  } catch (const std::exception&) {
    return true;
  }
}

template <typename T>
void ReadOnce(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    const RowMajorSparseMatrix<T> m = tarnella::matrixio::ReadSparseMatrixFromScipyNPZFile<T>(in);
    // Walk every stored entry so that a matrix built from unchecked arrays shows up.
    for (int r = 0; r < m.outerSize(); ++r) {
      int previous = -1;
      for (typename RowMajorSparseMatrix<T>::InnerIterator it(m, r); it; ++it) {
        if (it.col() < previous || it.col() >= m.cols()) __builtin_trap();
        previous = it.col();
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!RowsWithinBudget(bytes)) return 0;
  ReadOnce<float>(bytes);
  ReadOnce<int>(bytes);
  return 0;
}
