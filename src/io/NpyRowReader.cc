#include "io/NpyRowReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "utils/LargeBuffers.h"
#include "utils/TARNELLAException.h"

namespace tarnella::matrixio {
namespace {

// Closes the descriptor on every path out.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& name)
      : name_(name), fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) Fail(fmt::format("unable to open it: {}", std::strerror(errno)));
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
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
  [[noreturn]] void Fail(const std::string& why) const {
    throw exception::InputDataError(fmt::format("Numpy file '{}': {}.", name_, why));
  }

 private:
  std::string name_;
  int fd_;
};

// The value of `key` in the header's dictionary text, up to the next top-level comma or brace.
std::string DictionaryValue(const std::string& header, const std::string& key, const ReadOnlyFile& file) {
  const std::string quoted1 = "'" + key + "'", quoted2 = "\"" + key + "\"";
  size_t at = header.find(quoted1);
  if (at == std::string::npos) at = header.find(quoted2);
  if (at == std::string::npos) file.Fail(fmt::format("its header has no key '{}'", key));
  at = header.find(':', at);
  if (at == std::string::npos) file.Fail(fmt::format("its header has no value for '{}'", key));
  ++at;
  while (at < header.size() && header[at] == ' ') ++at;
  size_t end = at;
  if (end < header.size() && header[end] == '(') {
    end = header.find(')', end);
    if (end == std::string::npos) file.Fail("its header's shape is not closed");
    return header.substr(at, end + 1 - at);
  }
  while (end < header.size() && header[end] != ',' && header[end] != '}') ++end;
  return header.substr(at, end - at);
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
  char preamble[12] = {};
  if (size < 10) file.Fail("it is too short to be a .npy file");
  file.ReadAt(preamble, std::min<int64_t>(size, 12), 0);
  if (std::memcmp(preamble, "\x93NUMPY", 6) != 0) file.Fail("it does not begin with the .npy magic string");
  const int major = static_cast<unsigned char>(preamble[6]);
  int64_t header_length = 0, header_start = 0;
  if (major == 1) {
    header_length = static_cast<unsigned char>(preamble[8]) | (static_cast<unsigned char>(preamble[9]) << 8);
    header_start = 10;
  } else if (major == 2 || major == 3) {
    if (size < 12) file.Fail("it is too short to be a .npy file");
    for (int i = 3; i >= 0; --i)
      header_length = (header_length << 8) | static_cast<unsigned char>(preamble[8 + i]);
    header_start = 12;
  } else {
    file.Fail(fmt::format("format version {} is not one it reads", major));
  }
  if (header_start + header_length > size) file.Fail("its header runs past the end of the file");
  std::string header(static_cast<size_t>(header_length), '\0');
  file.ReadAt(header.data(), header_length, header_start);

  NpyMatrixLayout layout;
  std::string descr = DictionaryValue(header, "descr", file);
  if (descr.size() >= 2 && (descr.front() == '\'' || descr.front() == '"'))
    descr = descr.substr(1, descr.size() - 2);
  if (descr.size() != 3 || (descr[0] != '<' && descr[0] != '=') || descr[1] != 'f' ||
      (descr[2] != '4' && descr[2] != '8')) {
    file.Fail(fmt::format("its element type '{}' is not one it reads (little-endian f4 or f8)", descr));
  }
  layout.item_size = descr[2] - '0';
  if (DictionaryValue(header, "fortran_order", file).find("False") == std::string::npos) {
    file.Fail("it is stored in Fortran order; only C order is read row by row");
  }
  const std::string shape = DictionaryValue(header, "shape", file);
  long long rows = 0, cols = 0;
  char close = 0;
  if (std::sscanf(shape.c_str(), "(%lld, %lld%c", &rows, &cols, &close) != 3 || close != ')' || rows < 0 ||
      cols < 0) {
    file.Fail(fmt::format("its shape {} is not that of a 2-D matrix", shape));
  }
  layout.rows = rows;
  layout.cols = cols;
  layout.data_offset = header_start + header_length;
  const int64_t wanted = layout.rows * layout.cols * layout.item_size;
  if (size - layout.data_offset < wanted) {
    file.Fail(fmt::format("it holds {} bytes of data, but its shape ({}, {}) needs {}",
                          size - layout.data_offset, layout.rows, layout.cols, wanted));
  }
  return layout;
}

RowMajorMatrix<float> ReadNpyMatrixRows(const std::string& file_name, const NpyMatrixLayout& layout,
                                        const std::vector<int64_t>& rows, Eigen::Index spare_rows) {
  const ReadOnlyFile file(file_name);
  const int64_t row_bytes = layout.cols * layout.item_size;
  RowMajorMatrix<float> matrix = UninitialisedLargeMatrix<RowMajorMatrix<float>>(
      static_cast<Eigen::Index>(rows.size()) + spare_rows, static_cast<Eigen::Index>(layout.cols));
  matrix.bottomRows(spare_rows).setZero();
  for (const int64_t row : rows) {
    if (row < 0 || row >= layout.rows)
      file.Fail(fmt::format("row {} is outside its {} rows", row, layout.rows));
  }
  if (row_bytes == 0) return matrix;
  std::vector<char> buffer;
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
    } else {
      buffer.resize(static_cast<size_t>(length));
      file.ReadAt(buffer.data(), length, layout.data_offset + first * row_bytes);
      for (size_t r = i; r < j; ++r) {
        const char* in = buffer.data() + (rows[r] - first) * row_bytes;
        float* row_out = matrix.data() + static_cast<int64_t>(r) * layout.cols;
        if (layout.item_size == 4) {
          std::memcpy(row_out, in, static_cast<size_t>(row_bytes));
        } else {
          for (int64_t e = 0; e < layout.cols; ++e, in += 8) {
            double d;
            std::memcpy(&d, in, 8);
            row_out[e] = static_cast<float>(d);
          }
        }
      }
    }
    // The whole-file reader refuses infinities and NaNs as it reads; so does this one, naming the place.
    if (AnyInfinityOrNaN(out, count)) {
      for (int64_t e = 0; e < count; ++e) {
        if (!std::isfinite(out[e])) {
          file.Fail(fmt::format("row {}, column {} holds {}, which cannot be read into the matrix",
                                rows[i + static_cast<size_t>(e / layout.cols)], e % layout.cols, out[e]));
        }
      }
    }
    i = j;
  }
  return matrix;
}

}  // namespace tarnella::matrixio
