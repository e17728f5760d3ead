// libFuzzer target of the .npy reader: any bytes must yield a matrix or a std::exception, never a
// crash, a hang or an allocation the data cannot back.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "io/DenseNumpyFileIOSupport.h"

namespace {

template <typename T>
void ReadAs(const char* data, int size) {
  try {
    const tarnella::RowMajorMatrix<T> m = tarnella::matrixio::ReadMatrixFromNumpyFile<T>(data, size);
    (void)m;
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const int n = static_cast<int>(size);
  try {
    int header_bytes = 0;
    tarnella::matrixio::ReadNumpyFileHeader(bytes, n, &header_bytes);
  } catch (const std::exception&) {
  }
  ReadAs<int>(bytes, n);
  ReadAs<float>(bytes, n);
  ReadAs<double>(bytes, n);
  try {
    tarnella::matrixio::NumpyMatrixView view;
    tarnella::matrixio::ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(view, bytes, n);
  } catch (const std::exception&) {
  }
  return 0;
}
