#include "io/SparseNumpyFileIOSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "io/DenseIOCommon.h"
#include "io/ReadFailureText.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "utils/LargeBuffers.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// Errors of the reader's steps carry the reader's name, as the reader raises them.
#define READER_MESSAGE(...) \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "ReadSparseMatrixFromScipyNPZFile", __LINE__, __VA_ARGS__)
#define READER_MESSAGE_FROM_STRING(message)                                                            \
  ::tarnella::MakeSourceMessageFromString(__FILE_NAME__, "ReadSparseMatrixFromScipyNPZFile", __LINE__, \
                                          (message))

// Reads of one piece stay below what a signed 32-bit count can say.
constexpr uint64_t kMaxPiece = 2147483647;

uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) {
  return static_cast<uint32_t>(Little16(p)) | static_cast<uint32_t>(Little16(p + 2)) << 16;
}
uint64_t Little64(const unsigned char* p) {
  return static_cast<uint64_t>(Little32(p)) | static_cast<uint64_t>(Little32(p + 4)) << 32;
}

const char* ErrnoText() { return std::strerror(errno); }

// Why a seek failed, with errno cleared before it: the system's text only when a system call failed
// (a pipe cannot seek), never one left over from an earlier call.
const char* SeekFailureText() { return errno != 0 ? std::strerror(errno) : "the stream cannot seek there"; }

// Bytes from the current position to the end, when the stream can tell.
std::optional<uint64_t> BytesLeft(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  if (end == std::streampos(-1) || in.fail()) return std::nullopt;
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

// True when rows x cols elements of element_size bytes fill exactly `bytes`.
bool DescribesExactly(const NumpyFileHeader& npy, uint64_t bytes) {
  if (npy.element_size <= 0 || npy.rows <= 0 || npy.cols <= 0) return false;
  const uint64_t size = static_cast<uint64_t>(npy.element_size);
  if (bytes % size != 0) return false;
  const uint64_t elements = bytes / size;
  const uint64_t rows = static_cast<uint64_t>(npy.rows);
  return elements % rows == 0 && elements / rows == static_cast<uint64_t>(npy.cols);
}

bool IsScipySparseMember(const std::string& name) {
  static const char* const kNames[] = {"indices.npy", "indptr.npy", "shape.npy", "data.npy",
                                       "format.npy",  "row.npy",    "col.npy"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// Reads `count` elements in pieces small enough for one stream read; returns the bytes read, fewer
// than count * sizeof(E) when the stream ended or failed.
template <typename E>
uint64_t ReadElements(std::istream& in, E* data, uint64_t count) {
  char* p = reinterpret_cast<char*>(data);
  uint64_t done = 0;
  for (uint64_t left = count * sizeof(E); left > 0;) {
    const uint64_t piece = std::min(left, kMaxPiece);
    if (!in.read(p, static_cast<std::streamsize>(piece))) return done + static_cast<uint64_t>(in.gcount());
    p += piece;
    done += piece;
    left -= piece;
  }
  return done;
}

// Whether a read of `count` elements of E got all of them; otherwise the reason it stopped.
template <typename E>
std::string ShortReadText(const std::istream& in, uint64_t got, uint64_t count) {
  return internal::ReadFailureText(in, got, count * sizeof(E));
}

// Makes room for `count` elements in an empty vector, advised for huge pages before anything
// touches it: the zero-fill of resize and the read then fault 2 MiB at a time instead of 4 KiB.
template <typename E>
void ReserveAdvised(std::vector<E>& values, uint64_t count) {
  if (values.capacity() >= count) return;
  std::vector<E>().swap(values);
  values.reserve(count);
  ::tarnella::AdviseHugePages(values.data(), values.capacity() * sizeof(E));
}

// Reads `count` elements into `values`. Where the stream can tell its length the ZIP header's size
// was checked against it and the elements are allocated at once; otherwise (a pipe) the vector
// grows in bounded steps with what arrives, so a few declared bytes never reserve gigabytes.
template <typename E>
uint64_t ReadElementsInto(std::istream& in, std::vector<E>& values, uint64_t count, bool length_known) {
  if (length_known) {
    ReserveAdvised(values, count);
    values.resize(count);  // nothing to do when the caller allocated them to report its own failure
    return ReadElements(in, values.data(), count);
  }
  values.clear();
  constexpr uint64_t kStep = (uint64_t{1} << 20) / sizeof(E);
  while (values.size() < count) {
    const size_t old = values.size();
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, count - old));
    values.resize(old + step);
    const uint64_t got = ReadElements(in, values.data() + old, step);
    if (got != step * sizeof(E)) return old * sizeof(E) + got;
  }
  return count * sizeof(E);
}

// An index member ("indices.npy", "indptr.npy", "row.npy", "col.npy") in the width it was stored.
struct IndexMember {
  bool present = false;
  bool wide = false;
  std::vector<int32_t> narrow;
  std::vector<int64_t> wide_values;
  uint64_t count() const { return wide ? wide_values.size() : narrow.size(); }
};

// What the members read so far hold; a later member of the same name replaces an earlier one.
template <typename T>
struct ScipySparseMembers {
  bool length_known = true;  // the stream can tell how many bytes are left
  bool has_format = false;
  char format[4] = {' ', ' ', ' ', '\0'};
  bool has_shape = false;
  int64_t rows = 0;
  int64_t cols = 0;
  bool has_data = false;
  std::vector<T> values;
  unsigned long long values_read_as_zero = 0;  // float64 values below float's range, read as 0 into float
  // float64 values as stored, kept while a float matrix is built for what narrowing lost; else empty.
  std::vector<double> stored64;
  // The first value in file order that is infinite or NaN, refused once the indices tell its row
  // and column; -1 when there is none.
  int64_t refused_value = -1;
  bool refused_value_is_nan = false;
  IndexMember indices, indptr, row, col;
};

// Runs `allocate`, which takes `bytes` for `what`: refused before it when the process cannot hold
// them, and a failed allocation told with the size, not as a bare std::bad_alloc; both as an
// InsufficientMemoryError.
template <typename Allocate>
void AllocateWithItsSize(const std::string& what, uint64_t bytes, Allocate allocate) {
  ::tarnella::EnsureMemoryFor(std::string(), what, bytes);
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    throw ::tarnella::InsufficientMemoryError(std::string(), what, bytes,
                                              ::tarnella::MemoryTheProcessMayUse(), true);
  }
}

// A rows x cols sparse matrix with room for `nonzeros` entries, its shortfall told with its size.
template <typename T>
void AllocateSparseMatrix(RowMajorSparseMatrix<T>& m, int64_t rows, int64_t cols, uint64_t nonzeros) {
  const uint64_t bytes =
      (static_cast<uint64_t>(rows) + 1) * sizeof(int) + nonzeros * (sizeof(int) + sizeof(T));
  AllocateWithItsSize(fmt::format("a {} x {} sparse matrix of {} entries", rows, cols, nonzeros), bytes, [&] {
    m.resize(rows, cols);
    m.resizeNonZeros(static_cast<Eigen::Index>(nonzeros));
  });
}

// Allocates the member `name`'s elements in its own width. A shortfall, named with its size, is
// nested under the message for that width with the count in place of "{}" where there is one.
void AllocateIndexMember(IndexMember& member, const NumpyFileHeader& npy, const char* name,
                         const char* too_big_32, const char* too_big_64, bool length_known) {
  const uint64_t count = length_known ? static_cast<uint64_t>(npy.cols) : 0;
  member.present = true;
  member.wide = npy.type == kNumpyInt64;
  const uint64_t width = member.wide ? 8 : 4;
  try {
    AllocateWithItsSize(fmt::format("the {} {}-bit entries of '{}'", count, 8 * width, name),
                        count > ~uint64_t{0} / width ? ~uint64_t{0} : count * width, [&] {
                          member.narrow.clear();
                          member.wide_values.clear();
                          if (member.wide) {
                            ReserveAdvised(member.wide_values, count);
                            member.wide_values.resize(count);
                          } else {
                            ReserveAdvised(member.narrow, count);
                            member.narrow.resize(count);
                          }
                        });
  } catch (const std::bad_alloc&) {
    const char* text = member.wide ? too_big_64 : too_big_32;
    if (text == nullptr) throw;
    std::throw_with_nested(
        std::runtime_error(READER_MESSAGE_FROM_STRING(fmt::format(fmt::runtime(text), count))));
  }
}

// The reason the member's read stopped short, or an empty text when every element arrived.
std::string ReadIndexMember(std::istream& in, IndexMember& member, const NumpyFileHeader& npy,
                            bool length_known) {
  const uint64_t count = static_cast<uint64_t>(npy.cols);
  const uint64_t wanted = count * (member.wide ? 8 : 4);
  const uint64_t got = member.wide ? ReadElementsInto(in, member.wide_values, count, length_known)
                                   : ReadElementsInto(in, member.narrow, count, length_known);
  return got == wanted ? std::string() : internal::ReadFailureText(in, got, wanted);
}

// Converts one stored value of the file's type E into T: floating targets round to nearest,
// the int target truncates toward zero and refuses what has no int value.
template <typename T, typename E>
T ConvertValue(E stored, uint64_t position) {
  if constexpr (std::is_same_v<T, int> && std::is_floating_point_v<E>) {
    const double d = static_cast<double>(stored);
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
      throw std::runtime_error(READER_MESSAGE_FROM_STRING(fmt::format(
          "Value {} at position {} of 'data.npy' can't be converted to a 32-bit int.", d, position)));
    }
    return static_cast<int>(d);
  } else {
    (void)position;
    return static_cast<T>(stored);
  }
}

// The first value in file order that the value checks refuse; each value is tested for an
// infinity, then for NaN.
template <typename T>
void FindRefusedValue(const std::vector<T>& values, ScipySparseMembers<T>& s) {
  if constexpr (!std::is_same_v<T, int>) {
    if (internal::AllFinite(values.data(), static_cast<long long>(values.size()))) return;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const bool inf = RejectInfOnRead && std::abs(values[k]) > std::numeric_limits<T>::max();
      const bool nan = RejectNaNOnRead && std::isnan(values[k]);
      if (inf || nan) {
        s.refused_value = static_cast<int64_t>(k);
        s.refused_value_is_nan = !inf;
        return;
      }
    }
  }
}

// `read_as_zero` counts the nonzero float64 values that a float matrix reads as 0.
template <typename T, typename E>
void ReadConvertedValues(std::istream& in, std::vector<T>& values, uint64_t count, bool length_known,
                         unsigned long long& read_as_zero, std::vector<double>& stored64) {
  if constexpr (std::is_same_v<T, E>) {
    if (const uint64_t got = ReadElementsInto(in, values, count, length_known); got != count * sizeof(E)) {
      throw std::runtime_error(READER_MESSAGE("Error reading from npz stream, variable name data.npy: %s.",
                                              ShortReadText<E>(in, got, count).c_str()));
    }
  } else {
    std::vector<E> stored;
    if (const uint64_t got = ReadElementsInto(in, stored, count, length_known); got != count * sizeof(E)) {
      throw std::runtime_error(READER_MESSAGE("Error reading from npz stream, variable name data.npy: %s.",
                                              ShortReadText<E>(in, got, count).c_str()));
    }
    values.resize(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      values[i] = ConvertValue<T>(stored[i], i);
      if constexpr (std::is_same_v<T, float> && std::is_same_v<E, double>) {
        read_as_zero += stored[i] != 0 && values[i] == 0;
      }
    }
    if constexpr (std::is_same_v<T, float> && std::is_same_v<E, double>) stored64.swap(stored);
  }
}

// The values of 'data.npy' into their room, made by the caller where the stream tells its length.
template <typename T>
void ReadDataValues(std::istream& in, const NumpyFileHeader& npy, ScipySparseMembers<T>& s) {
  const uint64_t count = static_cast<uint64_t>(npy.cols);
  s.values_read_as_zero = 0;
  s.refused_value = -1;
  s.stored64.clear();
  switch (npy.type) {
    case kNumpyInt32:
      ReadConvertedValues<T, int32_t>(in, s.values, count, s.length_known, s.values_read_as_zero, s.stored64);
      break;
    case kNumpyFloat32:
      ReadConvertedValues<T, float>(in, s.values, count, s.length_known, s.values_read_as_zero, s.stored64);
      break;
    case kNumpyFloat64:
      ReadConvertedValues<T, double>(in, s.values, count, s.length_known, s.values_read_as_zero, s.stored64);
      break;
    default:
      throw std::runtime_error(
          READER_MESSAGE("Unsupported data type '%s' for 'data.npy' in when reading zipped archive, the "
                         "supported types are int, "
                         "float and double.",
                         NumpyTypeName(npy.type).c_str()));
  }
}

template <typename T>
void ReadDataMember(std::istream& in, const NumpyFileHeader& npy, ScipySparseMembers<T>& s) {
  const uint64_t count = static_cast<uint64_t>(npy.cols);
  // Values stored in another type are read in that type first, then converted.
  const bool own_type = (std::is_same_v<T, float> && npy.type == kNumpyFloat32) ||
                        (std::is_same_v<T, double> && npy.type == kNumpyFloat64) ||
                        (std::is_same_v<T, int> && npy.type == kNumpyInt32);
  const uint64_t each = sizeof(T) + (own_type ? 0 : static_cast<uint64_t>(std::max(npy.element_size, 0)));
  const uint64_t bytes = count > ~uint64_t{0} / each ? ~uint64_t{0} : count * each;
  const std::string what = fmt::format("the {} values of 'data.npy'", count);
  const auto unable = [count] {
    return std::runtime_error(READER_MESSAGE_FROM_STRING(
        fmt::format("Unable to allocate memory for {} sparse matrix values.", count)));
  };
  try {
    AllocateWithItsSize(what, bytes, [&] {
      s.values.clear();
      if (s.length_known) ReserveAdvised(s.values, count);
    });
  } catch (const std::bad_alloc&) {
    std::throw_with_nested(unable());
  }
  try {
    ReadDataValues(in, npy, s);
  } catch (const InsufficientMemoryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    // The conversion's buffer in the stored type, or a pipe's values as they arrive.
    try {
      throw InsufficientMemoryError(std::string(), what, bytes, MemoryTheProcessMayUse(), true);
    } catch (...) {
      std::throw_with_nested(unable());
    }
  }
  FindRefusedValue(s.values, s);
  s.has_data = true;
}

template <typename T>
void ReadMember(std::istream& in, const NpzFileHeader& h, ScipySparseMembers<T>& s) {
  const NumpyFileHeader& npy = h.npy;
  const bool index_type = npy.type == kNumpyInt32 || npy.type == kNumpyInt64;
  if (h.name == "indices.npy") {
    if (!index_type) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse CSR matrix, 'indices.npy' should be of type int32 or int64 but got %s",
          NumpyTypeName(npy.type).c_str()));
    }
    AllocateIndexMember(s.indices, npy, "indices.npy",
                        "Unable to allocate memory for {} 32-bit csr_column_indices.",
                        "Unable to allocate memory for {} 64-bit csr_column_indices.", s.length_known);
    if (const std::string failure = ReadIndexMember(in, s.indices, npy, s.length_known); !failure.empty()) {
      throw std::runtime_error(
          READER_MESSAGE("Error reading %lu bytes from npz stream, variable name indices.npy: %s.",
                         static_cast<unsigned long>(h.data_bytes), failure.c_str()));
    }
  } else if (h.name == "indptr.npy") {
    if (!index_type) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse matrix, 'indptr.npy' should be of type int32 or int64 but got %s.",
          NumpyTypeName(npy.type).c_str()));
    }
    AllocateIndexMember(s.indptr, npy, "indptr.npy",
                        "Unable to allocate memory for size {} 32-bit indptr.npy sparse matrix array.",
                        "Unable to allocate memory for size {} 64-bit indptr.npy sparse matrix array.",
                        s.length_known);
    if (const std::string failure = ReadIndexMember(in, s.indptr, npy, s.length_known); !failure.empty()) {
      throw std::runtime_error(
          READER_MESSAGE("Error reading from npz stream, variable name indptr.npy: %s.", failure.c_str()));
    }
  } else if (h.name == "shape.npy") {
    if (npy.type != kNumpyInt64) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse matrix, the shape.npy should be of type int64 but got %s.",
          NumpyTypeName(npy.type).c_str()));
    }
    if (npy.cols != 2) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse matrix, the shape.npy should hold 2 entries but holds %ld.",
          static_cast<long>(npy.cols)));
    }
    int64_t shape[2];
    if (const uint64_t got = ReadElements(in, shape, 2); got != sizeof shape) {
      throw std::runtime_error(READER_MESSAGE("Error reading from npz stream, variable name shape.npy: %s.",
                                              ShortReadText<int64_t>(in, got, 2).c_str()));
    }
    if (shape[0] < 0 || shape[0] > INT_MAX || shape[1] < 0 || shape[1] > INT_MAX) {
      throw std::runtime_error(
          READER_MESSAGE("Error reading Scipy sparse matrix, the shape (%ld, %ld) in shape.npy is out of "
                         "range: rows and cols must "
                         "lie in [0, %d].",
                         static_cast<long>(shape[0]), static_cast<long>(shape[1]), INT_MAX));
    }
    s.has_shape = true;
    s.rows = shape[0];
    s.cols = shape[1];
  } else if (h.name == "data.npy") {
    ReadDataMember(in, npy, s);
  } else if (h.name == "format.npy") {
    if (h.data_bytes != 3) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse matrix, the format string should be of length 3 but get length %lu.",
          static_cast<unsigned long>(h.data_bytes)));
    }
    if (!in.read(s.format, 3)) {
      throw std::runtime_error(
          READER_MESSAGE("Error reading from npz stream, variable name format.npy: %s.",
                         internal::ReadFailureText(in, static_cast<uint64_t>(in.gcount()), 3).c_str()));
    }
    s.has_format = true;
  } else {  // "row.npy" or "col.npy"
    const bool is_row = h.name == "row.npy";
    if (!index_type) {
      throw std::runtime_error(READER_MESSAGE(
          "Error reading Scipy sparse matrix, '%s' should be of type int32 or int64 but got %s.",
          h.name.c_str(), NumpyTypeName(npy.type).c_str()));
    }
    IndexMember& member = is_row ? s.row : s.col;
    AllocateIndexMember(member, npy, h.name.c_str(), nullptr, nullptr, s.length_known);
    if (const std::string failure = ReadIndexMember(in, member, npy, s.length_known); !failure.empty()) {
      throw std::runtime_error(READER_MESSAGE("Error reading from npz stream, variable name %s: %s.",
                                              h.name.c_str(), failure.c_str()));
    }
  }
}

void RequireMember(bool present, const char* name) {
  if (!present) {
    throw std::runtime_error(
        READER_MESSAGE("Error reading Scipy sparse matrix, the archive has no '%s' member.", name));
  }
}

// The csr arrays must describe a matrix before they become one: every later use trusts them.
void CheckCSRStructure(const std::vector<int32_t>& indptr, const std::vector<int32_t>& indices, int64_t rows,
                       int64_t cols) {
  auto fail = [](const std::string& text) {
    throw std::runtime_error(
        READER_MESSAGE_FROM_STRING("Scipy sparse input CSR matrix is inconsistent. " + text));
  };
  if (static_cast<int64_t>(indptr.size()) != rows + 1) {
    fail(fmt::format("'indptr.npy' holds {} entries but the matrix has {} rows, so it should hold {}.",
                     indptr.size(), rows, rows + 1));
  }
  if (indptr.front() != 0) fail(fmt::format("'indptr.npy' starts at {} instead of 0.", indptr.front()));
  for (std::size_t r = 1; r < indptr.size(); ++r) {
    if (indptr[r] < indptr[r - 1]) {
      fail(fmt::format("'indptr.npy' decreases from {} to {} at row {}.", indptr[r - 1], indptr[r], r - 1));
    }
  }
  if (static_cast<uint64_t>(indptr.back()) != indices.size()) {
    fail(fmt::format("'indptr.npy' ends at {} but there are {} stored values.", indptr.back(),
                     indices.size()));
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] < 0 || indices[k] >= cols) {
      fail(fmt::format("Column index {} of stored value {} lies outside [0, {}).", indices[k], k, cols));
    }
  }
}

// SciPy allows a csr row to list its columns in any order; the sparse matrix type needs them
// ascending. Repeated columns stay separate entries, in their stored order.
template <typename T>
void SortColumnsWithinRows(RowMajorSparseMatrix<T>& m) {
  int* const outer = m.outerIndexPtr();
  int* const inner = m.innerIndexPtr();
  T* const values = m.valuePtr();
  std::vector<std::pair<int, T>> row;
  for (Eigen::Index r = 0; r < m.outerSize(); ++r) {
    const int begin = outer[r], end = outer[r + 1];
    if (std::is_sorted(inner + begin, inner + end)) continue;
    row.clear();
    for (int k = begin; k < end; ++k) row.emplace_back(inner[k], values[k]);
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int k = begin; k < end; ++k) {
      inner[k] = row[k - begin].first;
      values[k] = row[k - begin].second;
    }
  }
}

// The columns of a csr structure that hold a value in every row. Only these can lose their spread
// to narrowing: a column with an implicit zero has a spread of at least |v| for each value v it
// holds, and narrowing moves v by at most 2^-24 |v| (less than 2^-149 below float's normal range),
// far below 1e-4 of it. Each such column lies in the row with fewest entries, and the candidates
// that one row lacks are dropped as the rows are walked, so a matrix without them is passed over
// within a few rows (at once when a row is empty).
std::vector<int> ColumnsInEveryRow(const int* ptr, const int* indices, int64_t rows) {
  if (rows == 0) return {};
  int64_t shortest = 0;
  for (int64_t r = 1; r < rows && ptr[shortest + 1] > ptr[shortest]; ++r) {
    if (ptr[r + 1] - ptr[r] < ptr[shortest + 1] - ptr[shortest]) shortest = r;
  }
  std::vector<int> columns(indices + ptr[shortest], indices + ptr[shortest + 1]);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  std::vector<int64_t> seen(columns.size(), -1);
  for (int64_t r = 0; r < rows && !columns.empty(); ++r) {
    for (int k = ptr[r]; k < ptr[r + 1]; ++k) {
      const int j = indices[k];
      if (j < columns.front() || j > columns.back()) continue;
      const auto it = std::lower_bound(columns.begin(), columns.end(), j);
      if (*it == j) seen[static_cast<size_t>(it - columns.begin())] = r;
    }
    size_t kept = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (seen[c] == r) {
        columns[kept] = columns[c];
        seen[kept++] = r;
      }
    }
    columns.resize(kept);
    seen.resize(kept);
  }
  return columns;
}

// What narrowing the float64 values stored at `cols[k]` (k in file order) did to the columns held
// in every row, which the rest of the matrix's `total` columns cannot lose. The matrix holds
// `narrowed[k]` for stored[k], or float(stored[k]) without it.
void NoteNarrowingLoss(const std::vector<double>& stored, const int* cols, std::vector<int> full,
                       int64_t total, internal::NarrowingLoss& loss, const float* narrowed = nullptr) {
  if (full.empty()) return;
  loss.Resize(static_cast<long long>(full.size()));
  for (size_t k = 0; k < stored.size(); ++k) {
    const int j = cols[k];
    if (j < full.front() || j > full.back()) continue;
    const auto it = std::lower_bound(full.begin(), full.end(), j);
    if (*it == j)
      loss.Add(it - full.begin(), stored[k],
               narrowed != nullptr ? narrowed[k] : static_cast<float>(stored[k]));
  }
  loss.Label(std::vector<long long>(full.begin(), full.end()), total);
}

constexpr const char* k64BitAdvice =
    " Rebuild tarnella with 64-bit sparse matrix indices, or save the matrix with 32-bit indices.";

template <typename T>
RowMajorSparseMatrix<T> BuildCSR(ScipySparseMembers<T>& s, internal::NarrowingLoss& loss) {
  RequireMember(s.has_data, "data.npy");
  RequireMember(s.indices.present, "indices.npy");
  RequireMember(s.indptr.present, "indptr.npy");
  if (s.values.size() != s.indices.count()) {
    throw std::runtime_error(READER_MESSAGE_FROM_STRING(fmt::format(
        "Scipy sparse input CSR matrix is inconsistent. Number of non-zeros = {} != number of column "
        "indices = {}.",
        s.values.size(), s.indices.count())));
  }
  if (s.indptr.wide && s.indices.wide) {
    throw std::runtime_error(READER_MESSAGE("%s%s",
                                            "Processing Scipy sparse input CSR matrix with 64-bit indices "
                                            "but tarnella is compiled with 32-bit sparse "
                                            "matrix indices.",
                                            k64BitAdvice));
  }
  if (s.indptr.wide != s.indices.wide) {
    throw std::runtime_error(
        READER_MESSAGE("Processing Scipy sparse input matrix with mixed 32-bit and 64-bit indices. This is "
                       "currently not supported."));
  }
  CheckCSRStructure(s.indptr.narrow, s.indices.narrow, s.rows, s.cols);
  if (s.refused_value >= 0) {
    const auto& ptr = s.indptr.narrow;
    const int64_t row = std::upper_bound(ptr.begin(), ptr.end(), s.refused_value) - ptr.begin() - 1;
    throw internal::ValueReadError(s.refused_value_is_nan, row,
                                   s.indices.narrow[static_cast<size_t>(s.refused_value)]);
  }
  if (!s.stored64.empty()) {
    NoteNarrowingLoss(s.stored64, s.indices.narrow.data(),
                      ColumnsInEveryRow(s.indptr.narrow.data(), s.indices.narrow.data(), s.rows), s.cols,
                      loss);
    std::vector<double>().swap(s.stored64);
  }
  RowMajorSparseMatrix<T> m;
  try {
    AllocateSparseMatrix(m, s.rows, s.cols, s.values.size());
    ::tarnella::AdviseHugePages(m.valuePtr(), s.values.size() * sizeof(T));
    ::tarnella::AdviseHugePages(m.innerIndexPtr(), s.values.size() * sizeof(int));
  } catch (...) {
    std::throw_with_nested(std::runtime_error(READER_MESSAGE(
        "Unable to allocate sparse matrix of size (rows,cols)=(%lu,%lu) for reading from NPZ file.",
        static_cast<unsigned long>(s.rows), static_cast<unsigned long>(s.cols))));
  }
  std::copy(s.indptr.narrow.begin(), s.indptr.narrow.end(), m.outerIndexPtr());
  std::copy(s.indices.narrow.begin(), s.indices.narrow.end(), m.innerIndexPtr());
  std::copy(s.values.begin(), s.values.end(), m.valuePtr());
  SortColumnsWithinRows(m);
  return m;
}

// The sum of a repeated coo position must itself be a value the reader would accept.
template <typename T>
T SumOfRepeats(const Triplet<T>& sum, T value) {
  if constexpr (std::is_same_v<T, int>) {
    int result;
    if (__builtin_add_overflow(sum.value(), value, &result)) {
      throw std::runtime_error(
          READER_MESSAGE("Scipy sparse input COO matrix holds repeated entries at (row,col)=(%d,%d) whose "
                         "sum overflows a 32-bit int.",
                         sum.row(), sum.col()));
    }
    return result;
  } else {
    const T result = sum.value() + value;
    if (RejectInfOnRead && std::abs(result) > std::numeric_limits<T>::max())
      throw internal::ValueReadError(false, sum.row(), sum.col());
    return result;
  }
}

template <typename T>
RowMajorSparseMatrix<T> BuildCOO(ScipySparseMembers<T>& s, internal::NarrowingLoss& loss) {
  RequireMember(s.has_data, "data.npy");
  RequireMember(s.row.present, "row.npy");
  RequireMember(s.col.present, "col.npy");
  if (s.row.wide || s.col.wide) {
    throw std::runtime_error(READER_MESSAGE("%s%s",
                                            "Processing Scipy COO sparse input matrix with 64-bit indices "
                                            "but tarnella is compiled with 32-bit sparse "
                                            "matrix indices.",
                                            k64BitAdvice));
  }
  std::vector<Triplet<T>> triplets = LoadTripletsFromCOOAndFreeArrays(s.row.narrow, s.col.narrow, s.values);
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const bool row_bad = triplets[k].row() < 0 || triplets[k].row() >= s.rows;
    if (row_bad || triplets[k].col() < 0 || triplets[k].col() >= s.cols) {
      throw std::runtime_error(READER_MESSAGE_FROM_STRING(fmt::format(
          "Scipy sparse input COO matrix is inconsistent. {} index {} of stored value {} lies outside "
          "[0, {}).",
          row_bad ? "Row" : "Column", row_bad ? triplets[k].row() : triplets[k].col(), k,
          row_bad ? s.rows : s.cols)));
    }
  }
  if (s.refused_value >= 0) {
    const Triplet<T>& t = triplets[static_cast<size_t>(s.refused_value)];
    throw internal::ValueReadError(s.refused_value_is_nan, t.row(), t.col());
  }
  // Assembled here rather than by setFromTriplets, whose temporaries grow with the column count:
  // an archive of a few hundred bytes may name any count up to INT_MAX. Stable sorting keeps
  // repeated positions in file order, so they are summed first + second, then + third, ...
  const auto by_position = [](const Triplet<T>& a, const Triplet<T>& b) {
    return a.row() < b.row() || (a.row() == b.row() && a.col() < b.col());
  };
  // For what narrowing lost, the float64 values go through the same sort and sums as the entries
  // they became: a column can lose its spread in the sum of repeats (1.7e9 + small offsets) though
  // no stored value loses anything.
  std::vector<double> sums64;
  if (s.stored64.empty()) {
    std::stable_sort(triplets.begin(), triplets.end(), by_position);
  } else {
    std::vector<std::size_t> order(triplets.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return by_position(triplets[a], triplets[b]); });
    std::vector<Triplet<T>> sorted;
    sorted.reserve(triplets.size());
    sums64.reserve(triplets.size());
    for (const std::size_t k : order) {
      sorted.push_back(triplets[k]);
      sums64.push_back(s.stored64[k]);
    }
    triplets.swap(sorted);
    std::vector<double>().swap(s.stored64);
  }
  std::size_t distinct = 0;
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const Triplet<T>& t = triplets[k];
    if (distinct > 0 && triplets[distinct - 1].row() == t.row() && triplets[distinct - 1].col() == t.col()) {
      triplets[distinct - 1] = Triplet<T>(t.row(), t.col(), SumOfRepeats(triplets[distinct - 1], t.value()));
      if (!sums64.empty()) sums64[distinct - 1] += sums64[k];
    } else {
      if (!sums64.empty()) sums64[distinct] = sums64[k];
      triplets[distinct++] = t;
    }
  }
  triplets.resize(distinct);
  if (!sums64.empty()) sums64.resize(distinct);
  RowMajorSparseMatrix<T> m;
  try {
    AllocateSparseMatrix(m, s.rows, s.cols, distinct);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(READER_MESSAGE(
        "Unable to allocate sparse matrix of size (rows,cols)=(%lu,%lu) for reading from NPZ file.",
        static_cast<unsigned long>(s.rows), static_cast<unsigned long>(s.cols))));
  }
  int* const outer = m.outerIndexPtr();
  for (std::size_t k = 0; k < distinct; ++k) {
    ++outer[triplets[k].row() + 1];
    m.innerIndexPtr()[k] = triplets[k].col();
    m.valuePtr()[k] = triplets[k].value();
  }
  for (Eigen::Index r = 0; r < m.outerSize(); ++r) outer[r + 1] += outer[r];
  if constexpr (std::is_same_v<T, float>) {
    if (!sums64.empty()) {
      NoteNarrowingLoss(sums64, m.innerIndexPtr(), ColumnsInEveryRow(outer, m.innerIndexPtr(), s.rows),
                        s.cols, loss, m.valuePtr());
    }
  }
  return m;
}

// What the central directory says of one member: a member written with a data descriptor has its
// sizes and CRC-32 there (and after its data), not in its local header.
struct CentralEntry {
  std::string name;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

// Reads `count` bytes at `at`; false when the stream has fewer there.
bool ReadAt(std::istream& in, uint64_t at, unsigned char* out, size_t count) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  if (in.fail()) return false;
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
  return !in.fail();
}

// The central directory entry of the member whose local header starts at `local_offset`, or an
// empty optional when the archive has no readable central directory or no entry for that offset.
// Every count and offset is taken from the file, so each is checked against the stream's length
// before it is followed; the stream is left in a failed or moved state for the caller to restore.
std::optional<CentralEntry> FindCentralEntry(std::istream& in, uint64_t local_offset) {
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streampos end_pos = in.tellg();
  if (in.fail() || end_pos == std::streampos(-1)) return std::nullopt;
  const uint64_t length = static_cast<uint64_t>(end_pos);
  // The end record is 22 bytes and a comment of at most 65535, so it lies within the last 65557.
  constexpr uint64_t kEndRecord = 22;
  const uint64_t tail_bytes = std::min<uint64_t>(length, kEndRecord + 65535);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_bytes));
  if (tail_bytes < kEndRecord || !ReadAt(in, length - tail_bytes, tail.data(), tail.size()))
    return std::nullopt;
  size_t end_at = tail.size() - kEndRecord + 1;
  do {
    --end_at;
  } while (end_at > 0 && std::memcmp(tail.data() + end_at, "PK\x05\x06", 4) != 0);
  if (std::memcmp(tail.data() + end_at, "PK\x05\x06", 4) != 0) return std::nullopt;
  const unsigned char* end = tail.data() + end_at;
  uint64_t entries = Little16(end + 10);
  uint64_t directory_bytes = Little32(end + 12);
  uint64_t directory_at = Little32(end + 16);
  if (entries == 0xFFFF || directory_bytes == 0xFFFFFFFFu || directory_at == 0xFFFFFFFFu) {
    // ZIP64: a locator of 20 bytes just before the end record gives the ZIP64 end record's place.
    const uint64_t end_offset = length - tail_bytes + end_at;
    unsigned char locator[20];
    unsigned char end64[56];
    if (end_offset < 20 || !ReadAt(in, end_offset - 20, locator, sizeof locator) ||
        std::memcmp(locator, "PK\x06\x07", 4) != 0 || Little64(locator + 8) > length - sizeof end64 ||
        !ReadAt(in, Little64(locator + 8), end64, sizeof end64) || std::memcmp(end64, "PK\x06\x06", 4) != 0) {
      return std::nullopt;
    }
    entries = Little64(end64 + 32);
    directory_bytes = Little64(end64 + 40);
    directory_at = Little64(end64 + 48);
  }
  if (directory_at > length || directory_bytes > length - directory_at) return std::nullopt;
  constexpr uint64_t kEntryBytes = 46;
  uint64_t at = directory_at;
  for (uint64_t k = 0; k < entries && directory_at + directory_bytes - at >= kEntryBytes; ++k) {
    unsigned char fixed[kEntryBytes];
    if (!ReadAt(in, at, fixed, sizeof fixed) || std::memcmp(fixed, "PK\x01\x02", 4) != 0) return std::nullopt;
    const uint16_t name_length = Little16(fixed + 28);
    const uint16_t extra_length = Little16(fixed + 30);
    const uint16_t comment_length = Little16(fixed + 32);
    const uint64_t next = at + kEntryBytes + name_length + extra_length + comment_length;
    if (next > directory_at + directory_bytes) return std::nullopt;
    CentralEntry e;
    e.crc = Little32(fixed + 16);
    e.compressed = Little32(fixed + 20);
    e.uncompressed = Little32(fixed + 24);
    uint64_t offset = Little32(fixed + 42);
    std::vector<unsigned char> variable(static_cast<size_t>(name_length) + extra_length);
    if (!variable.empty() && !ReadAt(in, at + kEntryBytes, variable.data(), variable.size()))
      return std::nullopt;
    e.name.assign(variable.begin(), variable.begin() + name_length);
    // The ZIP64 extra field holds, in this order, only those of the three values whose 32-bit field
    // is 0xffffffff.
    for (size_t x = name_length; x + 4 <= variable.size();) {
      const uint16_t id = Little16(variable.data() + x);
      const uint16_t size = Little16(variable.data() + x + 2);
      if (x + 4 + size > variable.size()) break;
      if (id == 1) {
        const unsigned char* field = variable.data() + x + 4;
        const unsigned char* field_end = field + size;
        for (uint64_t* value : {&e.uncompressed, &e.compressed, &offset}) {
          if (*value != 0xFFFFFFFFu) continue;
          if (field_end - field < 8) return std::nullopt;
          *value = Little64(field);
          field += 8;
        }
      }
      x += 4 + size;
    }
    if (offset == local_offset) return e;
    at = next;
  }
  return std::nullopt;
}

// Whether the bytes after a member's data are a data descriptor that agrees with its central
// directory entry: an optional signature, the CRC-32, then both sizes, of 8 bytes each when the local
// header carries a ZIP64 extra field and of 4 otherwise. Gives the descriptor's length, 0 when none agrees.
uint64_t MatchingDescriptorBytes(const unsigned char* after, size_t available, const CentralEntry& e,
                                 bool zip64) {
  const size_t width = zip64 ? 8 : 4;
  for (const size_t start : {size_t{4}, size_t{0}}) {
    if (start == 4 && (available < 4 || std::memcmp(after, "PK\x07\x08", 4) != 0)) continue;
    if (available < start + 4 + 2 * width) continue;
    const unsigned char* p = after + start;
    const uint64_t compressed = zip64 ? Little64(p + 4) : Little32(p + 4);
    const uint64_t uncompressed = zip64 ? Little64(p + 4 + width) : Little32(p + 4 + width);
    if (Little32(p) == e.crc && compressed == e.compressed && uncompressed == e.uncompressed)
      return start + 4 + 2 * width;
  }
  return 0;
}

}  // namespace

NpzFileHeader ReadNextNpzFileHeader(std::istream& in,
                                    const std::function<bool(const std::string&)>& read_npy_of,
                                    const std::string& source) {
  NpzFileHeader h;
  const std::streampos header_at = in.tellg();
  unsigned char local[30];
  if (!in.read(reinterpret_cast<char*>(local), sizeof local)) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Error reading the first 30 bytes from npz stream: %s.",
        internal::ReadFailureText(in, static_cast<uint64_t>(in.gcount()), sizeof local).c_str()));
  }
  if (std::memcmp(local, "PK\x03\x04", 4) != 0) return h;
  const uint16_t version = Little16(local + 4);
  const uint16_t flags = Little16(local + 6);
  const uint16_t method = Little16(local + 8);
  const uint32_t crc = Little32(local + 14);
  const uint32_t compressed = Little32(local + 18);
  const uint32_t uncompressed = Little32(local + 22);
  const uint16_t name_length = Little16(local + 26);
  int extra_length = Little16(local + 28);
  const bool deflated = method == 8;
  std::string name(name_length, ' ');
  if (!in.read(name.data(), name_length)) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Error reading from npz stream when reading variable name '%s' with specified length %d: %s.",
        name.c_str(), static_cast<int>(name_length),
        internal::ReadFailureText(in, static_cast<uint64_t>(in.gcount()), name_length).c_str()));
  }
  if (flags & 0x1) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "An .npz member '%s' is encrypted (general purpose flag bit 0), which cannot be read. Save the "
        "arrays "
        "again unencrypted, with np.savez or np.savez_compressed, or scipy.sparse.save_npz(file, matrix).",
        name.c_str()));
  }
  if (method != 0 && !deflated) {
    const char* kind = method == 12   ? "bzip2"
                       : method == 14 ? "LZMA"
                       : method == 93 ? "Zstandard"
                                      : "an unknown method";
    throw std::runtime_error(
        SOURCE_MESSAGE("An .npz member '%s' is compressed with %s (ZIP method %d), which cannot be read: "
                       "only stored and deflated "
                       "members are. Save the arrays again with np.savez or np.savez_compressed, or "
                       "scipy.sparse.save_npz(file, matrix) with compressed=True or compressed=False.",
                       name.c_str(), kind, static_cast<int>(method)));
  }
  uint64_t member_bytes = compressed;
  uint64_t inflated_bytes = uncompressed;
  uint32_t member_crc = crc;
  // With a data descriptor (general purpose flag bit 3) the local header's sizes and CRC-32 are not
  // filled in: they follow the data, and the central directory gives them. Python's zipfile writes
  // such members when it writes to a stream that cannot seek back (np.savez to a socket or a pipe).
  const bool descriptor = (flags & 0x8) != 0;
  bool descriptor_zip64 = false;
  if (descriptor) {
    // The descriptor's sizes are 8 bytes each when the local header carries a ZIP64 extra field.
    std::vector<unsigned char> extra(static_cast<size_t>(extra_length));
    if (extra_length > 0 && !in.read(reinterpret_cast<char*>(extra.data()), extra_length)) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "Error reading from npz stream when skipping extra fields in the header: %s.",
          internal::ReadFailureText(in, static_cast<uint64_t>(in.gcount()), extra.size()).c_str()));
    }
    for (size_t x = 0; x + 4 <= extra.size(); x += 4 + Little16(extra.data() + x + 2))
      descriptor_zip64 = descriptor_zip64 || Little16(extra.data() + x) == 1;
    extra_length = 0;
    const std::streampos data_at = in.tellg();
    std::optional<CentralEntry> entry;
    if (header_at != std::streampos(-1) && data_at != std::streampos(-1))
      entry = FindCentralEntry(in, static_cast<uint64_t>(header_at));
    in.clear();
    if (data_at != std::streampos(-1)) in.seekg(data_at);
    if (header_at == std::streampos(-1) || data_at == std::streampos(-1) || in.fail()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "An .npz member '%s' is written with a data descriptor (general purpose flag bit 3), so its local "
          "header gives no sizes, and the npz stream cannot seek to the archive's central directory, which "
          "gives them. Read the archive from a file.",
          name.c_str()));
    }
    if (!entry || entry->name != name) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "An .npz member '%s' is written with a data descriptor (general purpose flag bit 3), so its local "
          "header gives no sizes, and the archive's central directory, which gives them, has no entry for "
          "it; the archive is damaged or cut short.",
          name.c_str()));
    }
    member_bytes = entry->compressed;
    inflated_bytes = entry->uncompressed;
    member_crc = entry->crc;
  } else if (version > 44) {
    if (uncompressed != 0xFFFFFFFFu) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "An .npz file is corrupted: zip64 format is used but the file length in local header is %u but not "
          "0xffffffff.",
          uncompressed));
    }
    if (extra_length < 20) {
      throw std::runtime_error(
          SOURCE_MESSAGE("An .npz file is corrupted: zip64 format is used but the extra field length in "
                         "local header is %d, which "
                         "should be at least 20.",
                         extra_length));
    }
    unsigned char extra[20];
    std::memset(extra, 0x20, sizeof extra);
    in.read(reinterpret_cast<char*>(extra), sizeof extra);
    const uint16_t id = Little16(extra);
    if (id != 1) {
      throw std::runtime_error(
          SOURCE_MESSAGE("An .npz file is corrupted: zip64 format is used but the extra field identifier "
                         "code is %d, which should "
                         "be 1.",
                         static_cast<int>(id)));
    }
    const uint64_t zip64_uncompressed = Little64(extra + 4);
    const uint64_t zip64_compressed = Little64(extra + 12);
    member_bytes = zip64_compressed;
    inflated_bytes = zip64_uncompressed;
    extra_length -= 20;
  }
  if (extra_length > 0) {
    errno = 0;
    in.seekg(extra_length, std::ios::cur);
    if (in.fail()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "Error reading from npz stream when skipping extra fields in the header: %s.", SeekFailureText()));
    }
  }
  // Sizes come from the file: check them against the stream before anything is allocated for them.
  if (const std::optional<uint64_t> left = BytesLeft(in); left && member_bytes > *left) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "An .npz member '%s' of %lu bytes runs past the end of the npz stream, which has %lu bytes left.",
        name.c_str(), static_cast<unsigned long>(member_bytes), static_cast<unsigned long>(*left)));
  }
  if (method == 0 && member_bytes != inflated_bytes) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "An .npz member '%s' is stored (ZIP method 0, not compressed), yet its headers give it %lu "
        "compressed and %lu uncompressed bytes, which for a stored member are the same; the archive is "
        "damaged. Save the arrays again with np.savez or np.savez_compressed, or "
        "scipy.sparse.save_npz(file, matrix).",
        name.c_str(), static_cast<unsigned long>(member_bytes), static_cast<unsigned long>(inflated_bytes)));
  }
  if (descriptor) {
    // The descriptor after the data must repeat what the central directory says; it is read now, so
    // that a walk that skips the member knows how far the next local header stands.
    const std::streampos data_at = in.tellg();
    unsigned char after[24];
    in.seekg(static_cast<std::streamoff>(member_bytes), std::ios::cur);
    in.read(reinterpret_cast<char*>(after), sizeof after);
    const size_t available = static_cast<size_t>(in.gcount());
    in.clear();
    in.seekg(data_at);
    h.descriptor_bytes = MatchingDescriptorBytes(
        after, available, CentralEntry{name, member_crc, member_bytes, inflated_bytes}, descriptor_zip64);
    if (h.descriptor_bytes == 0 || in.fail()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "The data descriptor after the .npz member '%s' does not repeat what the archive's central "
          "directory gives the member (CRC-32 %08x, %lu compressed and %lu uncompressed bytes); the archive "
          "is damaged.",
          name.c_str(), static_cast<unsigned>(member_crc), static_cast<unsigned long>(member_bytes),
          static_cast<unsigned long>(inflated_bytes)));
    }
  }
  // Deflate turns at most 258 bytes into 2 bits, so a member that declares more is refused before its
  // declared size is allocated: a few bytes of a crafted archive never reserve gigabytes.
  constexpr uint64_t kMostInflatedPerByte = 1032;
  if (deflated && inflated_bytes / kMostInflatedPerByte > member_bytes + 64) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "An .npz member '%s' of %lu compressed bytes declares %lu inflated bytes, more than deflate can "
        "produce from them; the archive is damaged or crafted.",
        name.c_str(), static_cast<unsigned long>(member_bytes), static_cast<unsigned long>(inflated_bytes)));
  }
  h.found = true;
  h.name = std::move(name);
  h.data_bytes = member_bytes;
  h.method = method;
  if (read_npy_of && !read_npy_of(h.name)) return h;
  if (deflated) {
    h.inflated =
        std::make_shared<NpzInflatingStream>(in, member_bytes, inflated_bytes, member_crc, h.name, source);
    member_bytes = inflated_bytes;
  }
  int header_bytes = 0;
  h.npy = ReadNumpyFileHeader(h.Data(in), &header_bytes);
  h.has_npy = true;
  // The walk finds the next member by the .npy header's size; it must agree with the ZIP header.
  if (header_bytes < 0 || static_cast<uint64_t>(header_bytes) > member_bytes ||
      !DescribesExactly(h.npy, member_bytes - static_cast<uint64_t>(header_bytes))) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "An .npz member '%s' of %lu bytes does not match its .npy header, which describes %ld x %ld elements "
        "of %d "
        "bytes after %d header bytes.",
        h.name.c_str(), static_cast<unsigned long>(member_bytes), static_cast<long>(h.npy.rows),
        static_cast<long>(h.npy.cols), h.npy.element_size, header_bytes));
  }
  h.data_bytes = member_bytes - static_cast<uint64_t>(header_bytes);
  return h;
}

template <typename T>
std::vector<Triplet<T>> LoadTripletsFromCOOAndFreeArrays(std::vector<int32_t>& row, std::vector<int32_t>& col,
                                                         std::vector<T>& values) {
  if (values.size() != row.size() || row.size() != col.size()) {
    throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format(
        "Error constructing from a scipy coo format sparse matrix. The row and col index and data vector "
        "sizes should be equal but got: {} {} {}.",
        row.size(), col.size(), values.size())));
  }
  std::vector<Triplet<T>> triplets;
  triplets.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) triplets.emplace_back(row[i], col[i], values[i]);
  std::vector<int32_t>().swap(row);
  std::vector<int32_t>().swap(col);
  std::vector<T>().swap(values);
  return triplets;
}

// The stream form's body (its errors carry the same name); `read_as_zero` receives the count of
// float64 values read as 0 into a float matrix and `loss` what narrowing them did to the columns.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile(std::istream& in, unsigned long long& read_as_zero,
                                                         internal::NarrowingLoss& loss,
                                                         const std::string& source) {
  ScipySparseMembers<T> s;
  s.length_known = BytesLeft(in).has_value();
  for (;;) {
    const NpzFileHeader h = ReadNextNpzFileHeader(in, IsScipySparseMember, source);
    if (!h.found) break;
    if (!h.has_npy) {
      // Members the reader does not use (SciPy's sparse arrays add one) are skipped by their ZIP size.
      errno = 0;
      in.seekg(static_cast<std::streamoff>(h.data_bytes + h.descriptor_bytes), std::ios::cur);
      if (in.fail())
        throw std::runtime_error(SOURCE_MESSAGE("Error reading from npz stream: %s.", SeekFailureText()));
      continue;
    }
    if (h.npy.rows != 1) {
      throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format(
          "Unexpected Scipy sparse dictionary npy array entry of dimensions {} x {} embedded, must be a "
          "row vector.",
          h.npy.rows, h.npy.cols)));
    }
    const bool numeric = h.npy.type == kNumpyInt32 || h.npy.type == kNumpyInt64 ||
                         h.npy.type == kNumpyFloat32 || h.npy.type == kNumpyFloat64;
    if (numeric && !h.npy.little_endian) {
      throw std::runtime_error(
          SOURCE_MESSAGE("Error reading Scipy sparse matrix, '%s' is stored big-endian; only little-endian "
                         "members are supported.",
                         h.name.c_str()));
    }
    ReadMember(h.Data(in), h, s);
    h.Finish(in);
  }
  RequireMember(s.has_format, "format.npy");
  RequireMember(s.has_shape, "shape.npy");
  read_as_zero = s.values_read_as_zero;
  const std::string format(s.format, 3);
  if (format == "csr") return BuildCSR(s, loss);
  if (format == "coo") return BuildCOO(s, loss);
  throw std::runtime_error(SOURCE_MESSAGE(
      "Unsupported sparse matrix format: %s, the supported ones are csr and coo. Save it as csr "
      "or coo, for example scipy.sparse.save_npz(file, matrix.tocsr(), compressed=False).",
      format.c_str()));
}

template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile(std::istream& in) {
  unsigned long long read_as_zero = 0;
  internal::NarrowingLoss loss;
  return ReadSparseMatrixFromScipyNPZFile<T>(in, read_as_zero, loss, "the npz stream");
}

template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile(const std::string& filename) {
  std::ifstream in(filename, std::ios::in | std::ios::binary);
  if (in.fail()) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error reading sparse matrix from npz file '%s': %s.", filename.c_str(), ErrnoText()));
  }
  unsigned long long read_as_zero = 0;
  internal::NarrowingLoss loss;
  RowMajorSparseMatrix<T> m;
  try {
    m = ReadSparseMatrixFromScipyNPZFile<T>(in, read_as_zero, loss, fmt::format("file '{}'", filename));
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Unable to load sparse matrix from file {}.", filename))));
  }
  internal::WarnOfFloat64ValuesReadAsZero("npz", filename.c_str(), read_as_zero);
  loss.Warn(fmt::format("float64 npz file '{}'", filename));
  return m;
}

#define TARNELLA_INSTANTIATE_SPARSE_NPZ(T)                                                  \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile<T>(std::istream&);      \
  template RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile<T>(const std::string&); \
  template std::vector<Triplet<T>> LoadTripletsFromCOOAndFreeArrays<T>(                     \
      std::vector<int32_t>&, std::vector<int32_t>&, std::vector<T>&);

TARNELLA_INSTANTIATE_SPARSE_NPZ(int)
TARNELLA_INSTANTIATE_SPARSE_NPZ(float)
TARNELLA_INSTANTIATE_SPARSE_NPZ(double)

#undef TARNELLA_INSTANTIATE_SPARSE_NPZ
#undef READER_MESSAGE
#undef READER_MESSAGE_FROM_STRING

}  // namespace tarnella::matrixio
