#include "io/DenseBinFileIOSupport.h"

#include <fcntl.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "io/DenseIOCommon.h"
#include "io/ReadFailureText.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {

// The reader's errors carry its name, whichever of its forms raises them.
#define READER_MESSAGE(...) \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "ReadMatrixFromBinaryFile", __LINE__, __VA_ARGS__)

template <typename T>
void WriteMatrixToBinaryFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m) {
  const std::streamsize row_bytes =
      static_cast<std::streamsize>(m.cols()) * static_cast<std::streamsize>(sizeof(T));
  if (m.outerStride() == m.cols()) {
    out.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.rows()) * row_bytes);
  } else {
    // A block of a larger matrix: its rows are not adjacent in memory.
    for (Eigen::Index i = 0; i < m.rows() && out; ++i)
      out.write(reinterpret_cast<const char*>(m.row(i).data()), row_bytes);
  }
  if (out.fail())
    throw std::runtime_error(SOURCE_MESSAGE("Error writing binary matrix : %s.", std::strerror(errno)));
}

template <typename T>
void WriteMatrixToBinaryFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m) {
  std::ofstream out(filename, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  if (!out) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error writing to binary %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  WriteMatrixToBinaryFile<T>(out, m);
  // A full disk often shows only when the last block is flushed.
  out.close();
  if (out.fail())
    throw std::runtime_error(SOURCE_MESSAGE("Error writing binary matrix : %s.", std::strerror(errno)));
}

namespace {

// The stream form and the file form in one: `filename` is null for a bare stream; `fd`, when not
// -1, is the descriptor of the file `in` reads, whose values are then read on the library's threads.
template <typename T>
RowMajorMatrix<T> ReadBinaryMatrix(std::istream& in, int rows, int cols, const char* filename, int fd = -1) {
  RowMajorMatrix<T> m;
  try {
    m = internal::AllocateRowMajorMatrix<T>(rows, cols);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(READER_MESSAGE(
        "Unable to allocate matrix of size (rows,cols)=(%d,%d) for reading from binary file.", rows, cols)));
  }
  const long long count = static_cast<long long>(rows) * cols;
  const long long bytes = count * static_cast<long long>(sizeof(T));
  // Only a matrix that holds infinities or NaN gets the ordered search for the first NaN, then
  // infinity.
  bool all_finite = true;
  const long long done =
      internal::ReadValueBlocks<T>(in, fd, reinterpret_cast<char*>(m.data()), bytes, &all_finite);
  if (in.fail()) {
    // The file name stands in the quotes; a bare stream has none to give.
    const std::string why = internal::ReadFailureText(in, static_cast<uint64_t>(done + in.gcount()),
                                                      static_cast<uint64_t>(bytes));
    if (filename == nullptr)
      throw std::runtime_error(READER_MESSAGE("Error reading matrix from binary stream: %s.", why.c_str()));
    throw std::runtime_error(
        READER_MESSAGE("Error reading matrix from binary file '%s': %s.", filename, why.c_str()));
  }
  // The file stores no shape, so a file longer than the shape asked for means a wrong shape (or
  // element type): its tail would otherwise be dropped without a word. One more read tells.
  if (in.peek() != std::char_traits<char>::eof()) {
    const std::string source =
        filename == nullptr ? std::string("binary stream") : "binary file '" + std::string(filename) + "'";
    throw std::runtime_error(READER_MESSAGE(
        "Error reading matrix from %s: more data follows the %lld bytes expected for %d x %d values of %d "
        "bytes.",
        source.c_str(), bytes, rows, cols, static_cast<int>(sizeof(T))));
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (!all_finite) internal::RejectNaNThenInfOnRead(m.data(), count, cols);
  }
  return m;
}

// A regular file's size, so that one too long is refused before anything is allocated or read.
void RefuseLongerFile(const std::string& filename, int rows, int cols, long long element_bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(filename, error)) return;
  const std::uintmax_t size = std::filesystem::file_size(filename, error);
  if (error) return;
  const unsigned long long expected = static_cast<unsigned long long>(rows) *
                                      static_cast<unsigned long long>(cols) *
                                      static_cast<unsigned long long>(element_bytes);
  if (size <= expected) return;
  throw std::runtime_error(READER_MESSAGE(
      "Error reading matrix from binary file '%s': the file holds %llu bytes, but %d x %d "
      "values of %lld bytes take %llu bytes.",
      filename.c_str(), static_cast<unsigned long long>(size), rows, cols, element_bytes, expected));
}

}  // namespace

template <typename T>
RowMajorMatrix<T> ReadMatrixFromBinaryFile(std::istream& in, int rows, int cols) {
  return ReadBinaryMatrix<T>(in, rows, cols, nullptr);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromBinaryFile(const std::string& filename, int rows, int cols) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(SOURCE_MESSAGE("Error reading matrix from binary file '%s': %s.",
                                            filename.c_str(), std::strerror(errno)));
  }
  // A file buffer over the descriptor, which it closes, so that the values can be read at their
  // offsets too.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios_base::in | std::ios_base::binary);
  std::istream in(&buffer);
  if (rows > 0 && cols > 0) RefuseLongerFile(filename, rows, cols, static_cast<long long>(sizeof(T)));
  return ReadBinaryMatrix<T>(in, rows, cols, filename.c_str(), fd);
}

#define TARNELLA_INSTANTIATE_DENSE_BIN_WRITER(T)                                                       \
  template void WriteMatrixToBinaryFile<T>(std::ostream&, const Eigen::Ref<const RowMajorMatrix<T>>&); \
  template void WriteMatrixToBinaryFile<T>(const std::string&, const Eigen::Ref<const RowMajorMatrix<T>>&);
#define TARNELLA_INSTANTIATE_DENSE_BIN_READER(T)                                   \
  template RowMajorMatrix<T> ReadMatrixFromBinaryFile<T>(std::istream&, int, int); \
  template RowMajorMatrix<T> ReadMatrixFromBinaryFile<T>(const std::string&, int, int);

TARNELLA_INSTANTIATE_DENSE_BIN_WRITER(int)
TARNELLA_INSTANTIATE_DENSE_BIN_WRITER(float)
TARNELLA_INSTANTIATE_DENSE_BIN_WRITER(double)
TARNELLA_INSTANTIATE_DENSE_BIN_WRITER(int64_t)
TARNELLA_INSTANTIATE_DENSE_BIN_READER(int)
TARNELLA_INSTANTIATE_DENSE_BIN_READER(float)
TARNELLA_INSTANTIATE_DENSE_BIN_READER(double)

#undef TARNELLA_INSTANTIATE_DENSE_BIN_WRITER
#undef TARNELLA_INSTANTIATE_DENSE_BIN_READER
#undef READER_MESSAGE

}  // namespace tarnella::matrixio
