#include "io/NpyRowReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/DenseNumpyFileIOSupport.h"
#include "utils/LargeBuffers.h"
#include "utils/TARNELLAException.h"

namespace tarnella::matrixio {
namespace {

// Closes the descriptor on every path out. It is opened as the whole-file reader opens a file, with
// that reader's error.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& name) : name_(name), fd_(OpenNumpyFileForReading(name)) {}
  ~ReadOnlyFile() { ::close(fd_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int64_t Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(fmt::format("unable to query its size: {}", std::strerror(errno)));
    return static_cast<int64_t>(st.st_size);
  }
  // Exactly `length` bytes at `offset`, retrying short reads.
  void ReadAt(char* buffer, int64_t length, int64_t offset) const {
    int64_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(fd_, buffer + done, static_cast<size_t>(length - done), offset + done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail(fmt::format("read failed at byte {}: {}", offset + done, std::strerror(errno)));
      if (got == 0) Fail(fmt::format("unexpected end of file at byte {}", offset + done));
      done += got;
    }
  }
  // A process that keeps about every P-th row of a file spread over processes would read nearly all of
  // it through the spans below (P copies over all processes); from a map it copies its rows alone.
  // Copies the rows of a C-order file from a read-only map and returns true, or returns false when
  // the file cannot be mapped or is now shorter than its shape, which the spans then refuse (a map
  // past the file's end would end the process on SIGBUS).
  bool CopyRowsFromMap(const NpyMatrixLayout& layout, const std::vector<int64_t>& rows, bool swap,
                       float* out) const {
    const int64_t row_bytes = layout.cols * layout.item_size;
    const int64_t length = layout.data_offset + layout.rows * row_bytes;
    struct stat st {};
    if (length <= 0 || ::fstat(fd_, &st) != 0 || st.st_size < length) return false;
    void* map = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return false;
    ::madvise(map, static_cast<size_t>(length), MADV_SEQUENTIAL);
    const char* data = static_cast<const char*>(map) + layout.data_offset;
    for (size_t i = 0; i < rows.size(); ++i) {
      internal::NpyValuesToFloats(data + rows[i] * row_bytes, layout.cols, layout.item_size, swap,
                                  out + static_cast<int64_t>(i) * layout.cols);
    }
    ::munmap(map, static_cast<size_t>(length));
    return true;
  }
  [[noreturn]] void Fail(const std::string& why) const {
    throw exception::InputDataError(fmt::format("Numpy file '{}': {}.", name_, why));
  }

 private:
  std::string name_;
  int fd_;
};

// The bytes the whole-file reader's header parser reads of the file: the preamble, and the header as
// long as the preamble declares it, cut at the end of the file. The parser then meets the end of the
// file where the whole-file reader meets it, and says so in the same words.
std::string HeaderBytes(const ReadOnlyFile& file, int64_t size) {
  std::string bytes(static_cast<size_t>(std::min<int64_t>(size, 12)), '\0');
  file.ReadAt(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return bytes;
  const int major = static_cast<unsigned char>(bytes[6]);
  if (major != 1 && major != 2 && major != 3) return bytes;
  const int length_bytes = major == 1 ? 2 : 4;
  if (static_cast<int>(bytes.size()) < 8 + length_bytes) return bytes;
  uint64_t length = 0;
  for (int k = length_bytes - 1; k >= 0; --k)
    length = (length << 8) | static_cast<unsigned char>(bytes[8 + k]);
  const uint64_t consumed = 8 + static_cast<uint64_t>(length_bytes) + length;
  if (consumed > static_cast<uint64_t>(INT_MAX)) return bytes;
  const int64_t wanted = std::min<int64_t>(size, static_cast<int64_t>(consumed));
  bytes.resize(static_cast<size_t>(wanted));
  file.ReadAt(bytes.data(), wanted, 0);
  return bytes;
}

// Whether some value is an infinity or a NaN (all its exponent bits set): one pass over the bits that
// the compiler vectorises, where a test per value with its report in the loop is not.
bool AnyInfinityOrNaN(const float* values, int64_t count) {
  constexpr uint32_t kExponent = 0x7f800000u;
  uint32_t largest = 0;
  for (int64_t e = 0; e < count; ++e) {
    uint32_t bits;
    std::memcpy(&bits, values + e, sizeof(bits));
    largest = std::max(largest, bits & kExponent);
  }
  return largest == kExponent;
}

}  // namespace

namespace internal {

void NpyValuesToFloats(const char* in, int64_t count, int item_size, bool swap, float* out) {
  if (item_size == 4) {
    if (in != reinterpret_cast<const char*>(out)) std::memcpy(out, in, static_cast<size_t>(count) * 4);
    if (swap) {
      for (int64_t e = 0; e < count; ++e) {
        char* b = reinterpret_cast<char*>(out + e);
        std::reverse(b, b + 4);
      }
    }
    return;
  }
  for (int64_t e = 0; e < count; ++e, in += 8) {
    char b[8];
    std::memcpy(b, in, 8);
    if (swap) std::reverse(b, b + 8);
    double d;
    std::memcpy(&d, b, 8);
    out[e] = static_cast<float>(d);
  }
}

void ScatterFortranOrderValues(const char* block, int64_t first, int64_t count, int64_t rows, int64_t cols,
                               int item_size, bool swap, const std::vector<int64_t>& kept, float* out) {
  int64_t at = first;
  const int64_t end = first + count;
  while (at < end) {
    const int64_t col = at / rows;
    const int64_t row_begin = at % rows;
    const int64_t row_end = std::min(rows, row_begin + (end - at));
    auto k = std::lower_bound(kept.begin(), kept.end(), row_begin);
    for (; k != kept.end() && *k < row_end; ++k) {
      const char* value = block + (at - first + (*k - row_begin)) * item_size;
      NpyValuesToFloats(value, 1, item_size, swap, out + (k - kept.begin()) * cols + col);
    }
    at += row_end - row_begin;
  }
}

bool FindInfinityOrNaN(const float* values, int64_t count, int64_t cols, const std::vector<int64_t>& kept,
                       int64_t* row, int64_t* col, float* value) {
  if (!AnyInfinityOrNaN(values, count)) return false;
  for (int64_t e = 0; e < count; ++e) {
    if (!std::isfinite(values[e])) {
      *row = kept[static_cast<size_t>(e / cols)];
      *col = e % cols;
      *value = values[e];
      return true;
    }
  }
  return false;
}

}  // namespace internal

size_t EndOfRowRead(const std::vector<int64_t>& rows, size_t begin, int64_t row_bytes, int64_t gap_bytes,
                    int64_t span_bytes) {
  // In rows, not bytes, so that no product overflows whatever the rows hold.
  const int64_t bytes = std::max<int64_t>(row_bytes, 1);
  const int64_t gap_rows = gap_bytes / bytes, span_rows = span_bytes / bytes;
  size_t end = begin + 1;
  while (end < rows.size() && rows[end] > rows[end - 1] && rows[end] - rows[end - 1] - 1 <= gap_rows &&
         rows[end] - rows[begin] < span_rows) {
    ++end;
  }
  return end;
}

NpyMatrixLayout ReadNpyMatrixLayout(const std::string& file_name) {
  const ReadOnlyFile file(file_name);
  const int64_t size = file.Size();
  const std::string bytes = HeaderBytes(file, size);
  int header_bytes = 0;
  const NumpyFileHeader h =
      ReadNumpyFileHeader(bytes.data(), static_cast<std::streamsize>(bytes.size()), &header_bytes);
  // The whole-file reader's checks, in its order: a byte string's elements are refused at once, any
  // other type after the data are found to cover the shape.
  if (h.type == kNumpyByteString || h.element_size <= 0) CheckNumpyElementTypeReadable<float>(h);
  CheckNumpyDataCoversShape(h, size - header_bytes);
  CheckNumpyElementTypeReadable<float>(h);
  NpyMatrixLayout layout;
  layout.rows = h.rows;
  layout.cols = h.cols;
  layout.item_size = h.element_size;
  layout.data_offset = header_bytes;
  layout.fortran_order = h.fortran_order;
  layout.little_endian = h.little_endian;
  return layout;
}

RowMajorMatrix<float> ReadNpyMatrixRows(const std::string& file_name, const NpyMatrixLayout& layout,
                                        const std::vector<int64_t>& rows, Eigen::Index spare_rows) {
  const ReadOnlyFile file(file_name);
  const int64_t row_bytes = layout.cols * layout.item_size;
  const bool swap = !layout.little_endian;
  RowMajorMatrix<float> matrix = UninitialisedLargeMatrix<RowMajorMatrix<float>>(
      static_cast<Eigen::Index>(rows.size()) + spare_rows, static_cast<Eigen::Index>(layout.cols));
  matrix.bottomRows(spare_rows).setZero();
  for (const int64_t row : rows) {
    if (row < 0 || row >= layout.rows)
      file.Fail(fmt::format("row {} is outside its {} rows", row, layout.rows));
  }
  if (row_bytes == 0 || rows.empty()) return matrix;
  std::vector<char> buffer;
  if (layout.fortran_order) {
    const int64_t total = layout.rows * layout.cols;
    const int64_t block = std::max<int64_t>(1, kRowReadSpanBytes / layout.item_size);
    buffer.resize(static_cast<size_t>(std::min(block, total) * layout.item_size));
    for (int64_t first = 0; first < total; first += block) {
      const int64_t count = std::min(block, total - first);
      file.ReadAt(buffer.data(), count * layout.item_size, layout.data_offset + first * layout.item_size);
      internal::ScatterFortranOrderValues(buffer.data(), first, count, layout.rows, layout.cols,
                                          layout.item_size, swap, rows, matrix.data());
    }
  } else if (!file.CopyRowsFromMap(layout, rows, swap, matrix.data())) {
    size_t i = 0;
    while (i < rows.size()) {
      const size_t j = EndOfRowRead(rows, i, row_bytes);
      const int64_t first = rows[i];
      const int64_t length = (rows[j - 1] - first + 1) * row_bytes;
      float* out = matrix.data() + static_cast<int64_t>(i) * layout.cols;
      const int64_t count = static_cast<int64_t>(j - i) * layout.cols;
      if (layout.item_size == 4 && length == count * 4) {
        // A run of consecutive rows goes straight into its place.
        file.ReadAt(reinterpret_cast<char*>(out), length, layout.data_offset + first * row_bytes);
        if (swap) internal::NpyValuesToFloats(reinterpret_cast<const char*>(out), count, 4, true, out);
      } else {
        buffer.resize(static_cast<size_t>(length));
        file.ReadAt(buffer.data(), length, layout.data_offset + first * row_bytes);
        for (size_t r = i; r < j; ++r) {
          internal::NpyValuesToFloats(buffer.data() + (rows[r] - first) * row_bytes, layout.cols,
                                      layout.item_size, swap,
                                      matrix.data() + static_cast<int64_t>(r) * layout.cols);
        }
      }
      i = j;
    }
  }
  // The whole-file reader refuses infinities and NaNs as it reads; so does this one, naming the place.
  int64_t bad_row = 0, bad_col = 0;
  float bad = 0;
  if (internal::FindInfinityOrNaN(matrix.data(), static_cast<int64_t>(rows.size()) * layout.cols, layout.cols,
                                  rows, &bad_row, &bad_col, &bad)) {
    file.Fail(fmt::format("row {}, column {} holds {}, which cannot be read into the matrix", bad_row,
                          bad_col, bad));
  }
  return matrix;
}

}  // namespace tarnella::matrixio
