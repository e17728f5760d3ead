// libFuzzer entry point for the SciPy .npz sparse matrix reader: any byte string must give a
// matrix or a std::exception, never a crash, a hang or an allocation the input does not back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "io/SparseNumpyFileIOSupport.h"

namespace {

template <typename T>
void ReadOnce(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    const tarnella::RowMajorSparseMatrix<T> m = tarnella::matrixio::ReadSparseMatrixFromScipyNPZFile<T>(in);
    // Touch every stored entry so that a matrix built from unchecked arrays shows up.
    T sum = 0;
    for (int r = 0; r < m.outerSize(); ++r) {
      for (typename tarnella::RowMajorSparseMatrix<T>::InnerIterator it(m, r); it; ++it) {
        if (it.col() < 0 || it.col() >= m.cols()) __builtin_trap();
        sum += it.value() != 0 ? 1 : 0;
      }
    }
    (void)sum;
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadOnce<float>(bytes);
  ReadOnce<int>(bytes);
  return 0;
}
