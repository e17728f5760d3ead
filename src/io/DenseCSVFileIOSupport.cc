#include "io/DenseCSVFileIOSupport.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "io/CSVLineReader.h"
#include "io/DenseIOCommon.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// isspace of the classic locale, which the program never replaces.
inline bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename T>
struct CellTraits;
template <>
struct CellTraits<int> {
  static constexpr const char* kConversionName = "stoi";
  static constexpr const char* kTrailingText = "Cell '%s' contains more than a single integer value";
};
template <>
struct CellTraits<float> {
  static constexpr const char* kConversionName = "stof";
  static constexpr const char* kTrailingText = "Cell '%s' contains more than a single floating point value";
};
template <>
struct CellTraits<double> {
  static constexpr const char* kConversionName = "stod";
  static constexpr const char* kTrailingText = "Cell '%s' contains more than a single floating point value";
};

// The plain conversion as a function object (its errors are raised from "operator()"). errno is
// left as it was unless the C library reported a range error.
template <typename T>
std::function<T(const std::string&)> MakeCellConverter() {
  return [](const std::string& cell) -> T {
    const int saved_errno = errno;
    errno = 0;
    const char* begin = cell.c_str();
    char* end = nullptr;
    T value{};
    bool out_of_range = false;
    if constexpr (std::is_same_v<T, int>) {
      const long v = std::strtol(begin, &end, 10);
      out_of_range = errno == ERANGE || v < INT_MIN || v > INT_MAX;
      value = static_cast<int>(v);
    } else {
      value = std::is_same_v<T, float> ? std::strtof(begin, &end) : std::strtod(begin, &end);
      // The C library reports a range error for subnormal results too, but they are values the
      // writer prints (a matrix holding one is written as such a cell) and must read back; only
      // what overflows to an infinity or underflows to zero is out of range.
      out_of_range = errno == ERANGE && (value == 0 || std::isinf(value));
    }
    const bool nothing_converted = end == begin;
    if (errno == 0 || (errno == ERANGE && !out_of_range)) errno = saved_errno;
    // The conversion's name alone would say nothing to whoever reads the message: name the text too.
    if (nothing_converted) {
      throw std::invalid_argument(std::string(CellTraits<T>::kConversionName) +
                                  ": no number at the start of '" + cell.c_str() + "'");
    }
    if (out_of_range) {
      throw std::out_of_range(std::string(CellTraits<T>::kConversionName) + ": '" + cell.c_str() +
                              "' is out of range");
    }
    // The whole cell counts, an embedded NUL byte included.
    for (const char* p = end; p < cell.data() + cell.size(); ++p) {
      if (!IsCSpace(*p)) throw std::runtime_error(SOURCE_MESSAGE(CellTraits<T>::kTrailingText, cell.c_str()));
    }
    return value;
  };
}

// The conversion of the common cell in place, without building a string: true with the value when
// the cell is plainly a number that the C library converts without any complaint to the same value.
// Anything else (a '+' sign, hexadecimal, a range error, subnormals, infinities, NaN, stray text)
// answers false and goes through the checked conversion, which decides and words every error.
template <typename T>
bool ConvertPlainCell(const char* b, const char* e, T* out) {
  while (b < e && IsCSpace(*b)) ++b;
  if (b == e || *b == '+') return false;
  T v;
  const std::from_chars_result r = std::from_chars(b, e, v);
  if (r.ec != std::errc()) return false;
  for (const char* p = r.ptr; p < e; ++p) {
    if (!IsCSpace(*p)) return false;
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return false;
    if (std::abs(v) <= std::numeric_limits<T>::min()) {
      // strtof/strtod report a range error for subnormal results, for non-zero text that rounds
      // to zero, and for text below the smallest normal value that rounds up to it: every value
      // that lands on the smallest normal goes to the checked conversion, which tells them apart.
      if (v != 0) return false;
      for (const char* p = b; p < r.ptr && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '1' && *p <= '9') return false;
      }
    }
  }
  *out = v;
  return true;
}

// The counting reader's values in blocks that double from 4 KiB up to 1 MiB: the list grows without
// moving what it holds, so each value is written twice (block, then matrix) instead of again at
// every doubling of a vector, and a small matrix still takes a small block.
template <typename T>
class ValueBlocks {
 public:
  void push_back(T value) {
    if (used_ == capacity_) {
      capacity_ = blocks_.empty() ? kFirstBlock : std::min(2 * capacity_, kLargestBlock);
      blocks_.emplace_back(new T[capacity_]);
      used_ = 0;
      sizes_.push_back(capacity_);
    }
    blocks_.back()[used_++] = value;
  }
  void CopyTo(T* out) const {
    for (size_t k = 0; k < blocks_.size(); ++k) {
      const size_t count = k + 1 < blocks_.size() ? sizes_[k] : used_;
      std::memcpy(out, blocks_[k].get(), count * sizeof(T));
      out += count;
    }
  }
  // The same, giving back each block once copied, so that the values are held twice only one block
  // at a time; the list is empty afterwards.
  void MoveTo(T* out) {
    for (size_t k = 0; k < blocks_.size(); ++k) {
      const size_t count = k + 1 < blocks_.size() ? sizes_[k] : used_;
      std::memcpy(out, blocks_[k].get(), count * sizeof(T));
      out += count;
      blocks_[k].reset();
    }
    blocks_.clear();
    sizes_.clear();
    capacity_ = used_ = 0;
  }

 private:
  static constexpr size_t kFirstBlock = size_t{4096} / sizeof(T);
  static constexpr size_t kLargestBlock = (size_t{1} << 20) / sizeof(T);
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::vector<size_t> sizes_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// One cell of a data line: the in-place conversion when it answers, else the checked conversion.
template <typename T>
T ConvertCell(const char* b, const char* e, int row, int col, const CSVCellParseFunction<T>& parse,
              const std::string& type_name) {
  T value;
  if (ConvertPlainCell(b, e, &value)) return value;
  return parse(std::string(b, e), row, col, type_name);
}

// One cell of a float matrix, with the value its text holds as a double for the narrowing loss of
// its column. Both come from one conversion to double where its narrowing gives the float the text
// itself rounds to: everywhere but at a double lying exactly halfway between two floats (rounding
// twice may then differ from rounding once) and outside float's normal range; those cells are
// converted as any other, and their text again to double.
float ConvertNarrowedCell(const char* b, const char* e, int row, int col,
                          const CSVCellParseFunction<float>& parse, const std::string& type_name,
                          internal::NarrowingLoss& loss) {
  double d;
  if (ConvertPlainCell(b, e, &d)) {
    const float f = static_cast<float>(d);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const bool halfway = (bits & 0x1FFFFFFFu) == 0x10000000u;
    if ((d == 0 || (std::abs(f) > std::numeric_limits<float>::min() &&
                    std::abs(f) <= std::numeric_limits<float>::max())) &&
        !halfway) {
      loss.Add(col, d, f);
      return f;
    }
  }
  const float f = ConvertCell<float>(b, e, row, col, parse, type_name);
  const std::string text(b, e);
  loss.Add(col, std::strtod(text.c_str(), nullptr), f);
  return f;
}

// A cell of the file forms, which note the narrowing loss of float matrices; `loss` is null otherwise.
template <typename T>
T ConvertCountedCell(const char* b, const char* e, int row, int col, const CSVCellParseFunction<T>& parse,
                     const std::string& type_name, internal::NarrowingLoss* loss) {
  if constexpr (std::is_same_v<T, float>) {
    if (loss != nullptr) {
      if (col >= loss->cols()) loss->Extend(col + 1);
      return ConvertNarrowedCell(b, e, row, col, parse, type_name, *loss);
    }
  }
  return ConvertCell<T>(b, e, row, col, parse, type_name);
}

// The file forms' warning of the columns that narrowing to float emptied.
template <typename T>
void WarnOfNarrowing(const internal::NarrowingLoss& loss, const std::string* filename) {
  if constexpr (std::is_same_v<T, float>) {
    if (filename != nullptr) loss.Warn("CSV file '" + *filename + "'");
  }
}

std::runtime_error LineFormatError(const char* function, int line, int expected, int got) {
  return std::runtime_error(MakeSourceMessage(
      __FILE_NAME__, function, __LINE__,
      "Stream has incorrect format at line %d. Expected %d columns, but got %d columns instead.", line,
      expected, got));
}

// A line of `count` cells, data line `line` (0 for a header): the first line with cells fixes the
// width, and refuses an earlier data line without any; every later line must have that many.
void CheckLineWidth(const char* function, int line, int count, int& cols, int& first_line_without_cells) {
  if (count == 0 && cols == 0 && first_line_without_cells == 0) first_line_without_cells = line;
  if (cols == 0) {
    cols = count;
    if (cols > 0 && first_line_without_cells > 0)
      throw LineFormatError(function, first_line_without_cells, cols, 0);
  } else if (count != cols) {
    throw LineFormatError(function, line, cols, count);
  }
}

// Both row/column counters; `check_every_line` selects the consistency check of every line.
std::pair<int, int> CountRowsCols(std::istream& in, bool has_header, bool check_every_line,
                                  const char* function, const std::string* filename) {
  internal::CSVLineReader lines(in, function, internal::CSVSourceName(filename));
  const char* b;
  const char* e;
  int line_count = 0;
  int cols = 0;
  while (lines.Next(&b, &e)) {
    if (cols == 0 || check_every_line) {
      const int count = internal::ForEachCell(b, e, [](const char*, const char*, int) {});
      if (cols == 0) {
        cols = count;
      } else if (count != cols) {
        throw LineFormatError(function, line_count, cols, count);
      }
    }
    ++line_count;
  }
  if (in.bad()) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                               "Error reading matrix from csv stream: %s.",
                                               std::strerror(errno)));
  }
  // An empty stream has no field-name line to discount.
  const int rows = has_header && line_count > 0 ? line_count - 1 : line_count;
  return {rows, cols};
}

template <typename T>
void WriteBodyThroughStream(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m) {
  using Printed = std::conditional_t<std::is_same_v<T, float>, double, T>;
  const std::streamsize old_precision = out.precision();
  if constexpr (std::is_floating_point_v<T>) out.precision(std::numeric_limits<T>::digits10);
  out << CSVFormat.matPrefix;
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    if (i > 0) out << CSVFormat.rowSpacer;
    out << CSVFormat.rowPrefix << static_cast<Printed>(m(i, 0));
    for (Eigen::Index j = 1; j < m.cols(); ++j)
      out << CSVFormat.coeffSeparator << static_cast<Printed>(m(i, j));
    out << CSVFormat.rowSuffix;
    if (i + 1 < m.rows()) out << CSVFormat.rowSeparator;
  }
  out << CSVFormat.matSuffix;
  out.precision(old_precision);
}

// The same text as WriteBodyThroughStream on a stream in its initial format state, built with
// std::to_chars (printf's %.6g / %.15g and %d, in the classic locale) into a block buffer.
template <typename T>
void WriteBodyDirect(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m) {
  constexpr size_t kFlushAt = size_t{1} << 16;
  std::string text;
  text.reserve(kFlushAt + 4096);
  char cell[64];
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      if (j > 0) text += ", ";
      std::to_chars_result r;
      if constexpr (std::is_same_v<T, int>) {
        r = std::to_chars(cell, cell + sizeof cell, m(i, j));
      } else {
        r = std::to_chars(cell, cell + sizeof cell, static_cast<double>(m(i, j)), std::chars_format::general,
                          std::numeric_limits<T>::digits10);
      }
      text.append(cell, r.ptr);
    }
    text += '\n';
    if (text.size() >= kFlushAt) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Whether the stream would print cells exactly as WriteBodyDirect does.
bool HasInitialNumberFormat(const std::ostream& out) {
  const std::ios_base::fmtflags f = out.flags();
  const std::ios_base::fmtflags base = f & std::ios_base::basefield;
  return (f & (std::ios_base::floatfield | std::ios_base::showpos | std::ios_base::showpoint |
               std::ios_base::uppercase | std::ios_base::showbase)) == 0 &&
         (base == std::ios_base::dec || base == 0) && out.width() == 0 &&
         out.getloc() == std::locale::classic();
}

}  // namespace

template <>
std::string CSVCellTypeName<int>() {
  return "an integer number (32 bits)";
}
template <>
std::string CSVCellTypeName<float>() {
  return "a floating point number (single precision)";
}
template <>
std::string CSVCellTypeName<double>() {
  return "a floating point number (double precision)";
}

template <typename T>
T ConvertCSVCell(const std::string& cell) {
  static const std::function<T(const std::string&)> convert = MakeCellConverter<T>();
  return convert(cell);
}

namespace internal {
namespace {

// Inside the handler of a cell's failed conversion: `message`, nested around that failure, which
// itself ends on `way_on`, what to do about the cell, the last line a report shows.
[[noreturn]] void ThrowCellErrorWithItsWayOn(const std::string& message, const char* way_on) {
  try {
    RethrowWithWayOn(way_on);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(message));
  }
}

}  // namespace

template <typename T>
CSVCellParseFunction<T> GenerateCellParseFunction(bool first_line_is_data) {
  return [convert = MakeCellConverter<T>(), first_line_is_data](const std::string& cell, int row, int col,
                                                                const std::string& type_name) -> T {
    T value;
    try {
      value = convert(cell);
    } catch (const std::out_of_range&) {
      // ERANGE by name: the C library reports no range error for an int beyond 32 bits, and errno
      // would then describe some earlier call.
      const std::string message =
          SOURCE_MESSAGE("Cell '%s' is out of range to be converted to '%s' at row %d, col %d: '%s'.",
                         cell.c_str(), type_name.c_str(), row, col, std::strerror(ERANGE));
      ThrowCellErrorWithItsWayOn(
          message, std::is_same_v<T, int>
                       ? "An integer matrix holds 32-bit values, from -2147483648 to 2147483647: "
                         "scale the values into that range before saving."
                   : std::is_same_v<T, float>
                       ? "Scale the values into the range of 32-bit floats (magnitudes up to "
                         "about 3.4e38, and non-zero ones from about 1.4e-45) before saving."
                       : "Scale the values into the range of 64-bit floats (magnitudes up to "
                         "about 1.8e308, and non-zero ones from about 4.9e-324) before saving.");
    } catch (...) {
      bool not_a_number = false;
      try {
        throw;
      } catch (const std::invalid_argument&) {
        not_a_number = true;
      } catch (...) {
      }
      // Names in the first line are the usual reason there, and the program's readers take none.
      const char* header_note =
          first_line_is_data && row == 0 ? " The first line is read as data: a header line is not read." : "";
      // An empty cell is what pandas writes for a missing value, and for the name of its index column
      // in the header line; `row` and `col` count data rows and cells from 0, an editor from 1.
      const std::string what =
          cell.empty() ? fmt::format(
                             "it is empty (line {}, column {}, counting from 1); an empty cell is usually "
                             "a missing value (pandas writes NaN as nothing: fill or drop missing values "
                             "before saving) or the empty header of an index column (save with "
                             "to_csv(path, index=False))",
                             row + (first_line_is_data ? 1 : 2), col + 1)
          : not_a_number ? "it is not a number"
                         : "text follows the number";
      const std::string message =
          SOURCE_MESSAGE("Error converting cell '%s' to '%s' at row %d, col %d: %s.%s", cell.c_str(),
                         type_name.c_str(), row, col, what.c_str(), header_note);
      // A header line read as data is the likelier cause of a first line's bad cell, an empty one included.
      const char* const way_on =
          *header_note != '\0' ? "Save the file without its header line and index column: pandas' "
                                 "df.to_csv(path, header=False, "
                                 "index=False), NumPy's numpy.savetxt(path, a, delimiter=',')."
          : cell.empty()
              ? "Fill or drop the missing values before saving (pandas: df.fillna(0) or df.dropna()), "
                "and save without the index column: df.to_csv(path, index=False)."
          : not_a_number
              ? "A matrix file holds numbers only: replace the text by its value, or drop the columns "
                "of text before saving (pandas: df.select_dtypes('number'))."
              : "A cell holds one number and cells are separated by commas: write the file again "
                "with commas, as pandas' df.to_csv(path, index=False) does.";
      ThrowCellErrorWithItsWayOn(message, way_on);
    }
    if constexpr (std::is_floating_point_v<T>) internal::RejectInfThenNaNOnRead(value, row, col);
    return value;
  };
}

}  // namespace internal

template <typename T>
CSVCellParseFunction<T> GenerateCellParseFunction() {
  return internal::GenerateCellParseFunction<T>(false);
}

// ---- counting reader ----

namespace {

// The stream form and the file form of the counting reader in one: `filename` is null for a bare
// stream, and named in the messages of the line reader otherwise. `scanned`, when not null, is the
// shape a scan of the same file found (CSVShapeAtMost): the values then go into the matrix as they are
// converted, instead of into blocks copied into it at the end, which held every value twice during the
// copy. A read that finds another shape (a file changed since its scan), or a matrix that cannot be
// allocated beforehand, goes on through the blocks, so that the values, texts and refusals are the
// single read's.
template <typename T>
RowMajorMatrix<T> ReadCountedCSV(std::istream& in, std::vector<std::string>* field_names, bool has_header,
                                 const std::string* filename,
                                 const std::pair<long long, long long>* scanned = nullptr) {
  const char* const function = "ReadMatrixFromCSVFile";
  const std::string type_name = CSVCellTypeName<T>();
  const CSVCellParseFunction<T> parse = internal::GenerateCellParseFunction<T>(!has_header);
  std::vector<std::string> unused_names;
  if (field_names == nullptr) field_names = &unused_names;
  ValueBlocks<T> values;
  RowMajorMatrix<T> direct;
  size_t placed = 0;  // values in `direct`, in row-major order; the blocks hold none while it is in use
  size_t capacity = 0;
  if (scanned != nullptr) {
    try {
      direct = internal::AllocateRowMajorMatrix<T>(scanned->first, scanned->second);
      capacity = static_cast<size_t>(direct.size());
    } catch (const std::bad_alloc&) {
      // Refused, as before, after the read has found every fault of the file.
    }
  }
  bool into_direct = scanned != nullptr && direct.size() == scanned->first * scanned->second;
  // Leaves the direct form: what it holds moves to the blocks, in order, and its memory is freed.
  const auto spill = [&] {
    for (size_t k = 0; k < placed; ++k) values.push_back(direct.data()[k]);
    direct = RowMajorMatrix<T>();
    into_direct = false;
  };
  internal::NarrowingLoss loss;
  internal::NarrowingLoss* const noted = std::is_same_v<T, float> && filename != nullptr ? &loss : nullptr;
  int rows = 0;
  int cols = 0;
  // A data line without cells before the column count is fixed supplies no values; once a later
  // line fixes a count above 0 it is refused, as an empty line after that would be.
  int first_line_without_cells = 0;
  try {
    internal::CSVLineReader lines(in, function, internal::CSVSourceName(filename));
    const char* b;
    const char* e;
    bool first = true;
    while (lines.Next(&b, &e)) {
      int count;
      if (first && has_header) {
        count = internal::ForEachCell(
            b, e, [&](const char* cb, const char* ce, int) { field_names->emplace_back(cb, ce); });
      } else {
        count = internal::ForEachCell(b, e, [&](const char* cb, const char* ce, int col) {
          const T value = ConvertCountedCell<T>(cb, ce, rows, col, parse, type_name, noted);
          if (into_direct && (placed == capacity || col >= scanned->second)) spill();
          if (into_direct) {
            direct.data()[placed++] = value;
          } else {
            values.push_back(value);
          }
        });
        ++rows;
      }
      CheckLineWidth(function, rows, count, cols, first_line_without_cells);
      first = false;
    }
    if (in.bad())
      throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                 "Error reading matrix from CSV stream: %s.",
                                                 std::strerror(errno)));
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Unable to correctly read in CSV file."));
  }
  if (into_direct && rows == scanned->first && cols == scanned->second && placed == capacity) {
    WarnOfNarrowing<T>(loss, filename);
    return direct;
  }
  if (into_direct) spill();
  RowMajorMatrix<T> m = internal::AllocateRowMajorMatrix<T>(rows, cols);
  values.CopyTo(m.data());
  WarnOfNarrowing<T>(loss, filename);
  return m;
}

// The shape the counting reader's matrix can have at most, from a pass that only finds the lines: the
// lines after the header, each as wide as the first of them. It costs a scan for line feeds, a small
// part of converting the cells, and lets a matrix the process cannot hold be refused before any value
// is kept. A line too long is refused with the read's own text; every other fault is left to the read.
std::pair<long long, long long> CSVShapeAtMost(std::istream& in, bool has_header,
                                               const std::string& filename) {
  long long lines = 0;
  long long cols = 0;
  try {
    internal::CSVLineReader reader(in, "ReadMatrixFromCSVFile", internal::CSVSourceName(&filename));
    const char* b;
    const char* e;
    while (reader.Next(&b, &e)) {
      if (lines == (has_header ? 1 : 0))
        cols = internal::ForEachCell(b, e, [](const char*, const char*, int) {});
      ++lines;
    }
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Unable to correctly read in CSV file."));
  }
  return {std::max(0LL, lines - (has_header ? 1 : 0)), cols};
}

// The counting read of an open file. A regular file of `check_first_from_bytes` bytes or more is
// scanned for its lines first, so that a matrix the process cannot hold is refused before any value is
// kept.
template <typename T>
RowMajorMatrix<T> ReadCountedCSVWithCheck(std::ifstream& in, std::vector<std::string>* field_names,
                                          bool has_header, const std::string& filename,
                                          unsigned long long check_first_from_bytes) {
  struct stat st;
  if (::stat(filename.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) >= check_first_from_bytes) {
    const std::pair<long long, long long> shape = CSVShapeAtMost(in, has_header, filename);
    ::tarnella::EnsureMemoryForMatrix(std::string(), shape.first, shape.second, sizeof(T));
    in.clear();
    in.seekg(0);
    if (!in) {
      throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, "ReadMatrixFromCSVFile", __LINE__,
                                                 "Error reading matrix from csv file %s: %s.",
                                                 filename.c_str(), std::strerror(errno)));
    }
    return ReadCountedCSV<T>(in, field_names, has_header, &filename, &shape);
  }
  return ReadCountedCSV<T>(in, field_names, has_header, &filename);
}

// The same for the given-size reader.
template <typename T>
RowMajorMatrix<T> ReadSizedCSV(std::istream& in, int rows, int cols, std::vector<std::string>* field_names,
                               bool has_header, const std::string* filename) {
  const char* const function = "ReadMatrixFromCSVFile";
  RowMajorMatrix<T> m;
  try {
    m = internal::AllocateRowMajorMatrix<T>(rows, cols);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Unable to allocate matrix of size (rows,cols)=(%d,%d) for reading from CSV file.", rows, cols)));
  }
  const std::string type_name = CSVCellTypeName<T>();
  const CSVCellParseFunction<T> parse = internal::GenerateCellParseFunction<T>(!has_header);
  std::vector<std::string> unused_names;
  if (field_names == nullptr) field_names = &unused_names;
  internal::NarrowingLoss loss(cols);
  internal::NarrowingLoss* const noted = std::is_same_v<T, float> && filename != nullptr ? &loss : nullptr;
  internal::CSVLineReader lines(in, function, internal::CSVSourceName(filename));
  const char* b;
  const char* e;
  bool first = true;
  int data_lines = 0;
  while (lines.Next(&b, &e)) {
    if (first && has_header) {
      const int count = internal::ForEachCell(
          b, e, [&](const char* cb, const char* ce, int) { field_names->emplace_back(cb, ce); });
      if (count != cols) throw LineFormatError(function, 0, cols, count);
    } else {
      const int row = data_lines++;
      // Lines beyond the matrix are only counted, for the row-count error below.
      if (row >= rows) continue;
      const int count = internal::ForEachCell(b, e, [&](const char* cb, const char* ce, int col) {
        const T value = ConvertCountedCell<T>(cb, ce, row, col, parse, type_name, noted);
        if (col < cols) m(row, col) = value;
      });
      if (count != cols) throw LineFormatError(function, data_lines, cols, count);
    }
    first = false;
  }
  if (in.bad())
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                               "Error reading matrix from csv stream: %s.",
                                               std::strerror(errno)));
  if (data_lines != rows) {
    throw std::runtime_error(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Stream has incorrect format. Expected %d rows, but got %d rows "
                          "instead.",
                          rows, data_lines));
  }
  WarnOfNarrowing<T>(loss, filename);
  return m;
}

}  // namespace

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, std::vector<std::string>* field_names,
                                        bool has_header) {
  return ReadCountedCSV<T>(in, field_names, has_header, nullptr);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, bool has_header) {
  std::vector<std::string> field_names;
  return ReadMatrixFromCSVFile<T>(in, &field_names, has_header);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, std::vector<std::string>* field_names,
                                        bool has_header) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error reading matrix from csv file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  return ReadCountedCSVWithCheck<T>(in, field_names, has_header, filename, kMemoryCheckedFromBytes);
}

namespace internal {

template <typename T>
RowMajorMatrix<T> ReadCountedCSVFile(const std::string& filename, std::vector<std::string>* field_names,
                                     bool has_header, unsigned long long check_first_from_bytes) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, "ReadMatrixFromCSVFile", __LINE__,
                                               "Error reading matrix from csv file %s: %s.", filename.c_str(),
                                               std::strerror(errno)));
  }
  return ReadCountedCSVWithCheck<T>(in, field_names, has_header, filename, check_first_from_bytes);
}

}  // namespace internal

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, bool has_header) {
  std::vector<std::string> field_names;
  return ReadMatrixFromCSVFile<T>(filename, &field_names, has_header);
}

// ---- given-size reader ----

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, int rows, int cols,
                                        std::vector<std::string>* field_names, bool has_header) {
  return ReadSizedCSV<T>(in, rows, cols, field_names, has_header, nullptr);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(std::istream& in, int rows, int cols, bool has_header) {
  std::vector<std::string> field_names;
  return ReadMatrixFromCSVFile<T>(in, rows, cols, &field_names, has_header);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, int rows, int cols,
                                        std::vector<std::string>* field_names, bool has_header) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(SOURCE_MESSAGE("Error reading matrix from csv file '%s': %s.", filename.c_str(),
                                            std::strerror(errno)));
  }
  return ReadSizedCSV<T>(in, rows, cols, field_names, has_header, &filename);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromCSVFile(const std::string& filename, int rows, int cols, bool has_header) {
  std::vector<std::string> field_names;
  return ReadMatrixFromCSVFile<T>(filename, rows, cols, &field_names, has_header);
}

// ---- rows of one process ----

CSVRowsOfProcess ReadCSVMatrixRows(const std::string& filename, const std::function<bool(int)>& keep,
                                   Eigen::Index spare_rows) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error reading matrix from csv file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  // The counting reader's pass (ReadCountedCSV), with the cells of the rows not kept counted only.
  const char* const function = "ReadMatrixFromCSVFile";
  const std::string type_name = CSVCellTypeName<float>();
  const CSVCellParseFunction<float> parse = internal::GenerateCellParseFunction<float>(true);
  CSVRowsOfProcess got;
  ValueBlocks<float> values;
  int rows = 0;
  int cols = 0;
  int first_line_without_cells = 0;
  int line = 0;  // the line being read, where a fault is met
  try {
    internal::CSVLineReader lines(in, function, internal::CSVSourceName(&filename));
    const char* b;
    const char* e;
    while (lines.Next(&b, &e)) {
      int count;
      if (keep(rows)) {
        count = internal::ForEachCell(b, e, [&](const char* cb, const char* ce, int col) {
          values.push_back(ConvertCountedCell<float>(cb, ce, rows, col, parse, type_name, &got.loss));
        });
        got.rows.push_back(rows);
      } else {
        // ForEachCell's count without cutting the cells: one cell more than the commas, but none
        // after a comma that ends the line. One pass that the compiler vectorises, as most of the
        // lines of a run over several processes are only counted.
        count = b == e ? 0 : static_cast<int>(std::count(b, e, ',')) + 1 - (e[-1] == ',');
      }
      ++rows;
      CheckLineWidth(function, rows, count, cols, first_line_without_cells);
      line = rows;
    }
    if (in.bad())
      throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                 "Error reading matrix from CSV stream: %s.",
                                                 std::strerror(errno)));
  } catch (...) {
    got.fault_line = line;
    try {
      std::throw_with_nested(std::runtime_error("Unable to correctly read in CSV file."));
    } catch (...) {
      got.fault = std::current_exception();
    }
    return got;
  }
  got.total_rows = rows;
  got.cols = cols;
  try {
    got.matrix =
        internal::AllocateRowMajorMatrix<float>(static_cast<long long>(got.rows.size()) + spare_rows, cols);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Unable to allocate matrix of size (rows,cols)=(%d,%d) for reading from CSV file.",
                          static_cast<int>(got.rows.size()), cols)));
  }
  values.MoveTo(got.matrix.data());
  got.matrix.bottomRows(spare_rows).setZero();
  return got;
}

// ---- counters ----

std::pair<int, int> ReadRowsColsFromCSVFile(std::istream& in, bool has_header) {
  return CountRowsCols(in, has_header, true, __func__, nullptr);
}

std::pair<int, int> ReadRowsColsFromCSVFile(const std::string& filename, bool has_header) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(SOURCE_MESSAGE("Error reading matrix from csv file '%s': %s.", filename.c_str(),
                                            std::strerror(errno)));
  }
  return CountRowsCols(in, has_header, true, __func__, &filename);
}

std::pair<int, int> ReadRowsColsFromCSVFileNoColumnConsistencyCheck(std::istream& in, bool has_header) {
  return CountRowsCols(in, has_header, false, __func__, nullptr);
}

std::pair<int, int> ReadRowsColsFromCSVFileNoColumnConsistencyCheck(const std::string& filename,
                                                                    bool has_header) {
  std::ifstream in(filename, std::ios_base::in);
  if (!in) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error reading matrix from csv file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  return CountRowsCols(in, has_header, false, __func__, &filename);
}

// ---- writer ----

template <typename T>
void WriteMatrixToCSVFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                          const std::vector<std::string>& field_names) {
  if (!field_names.empty()) {
    if (static_cast<long>(field_names.size()) != static_cast<long>(m.cols())) {
      throw std::runtime_error(
          SOURCE_MESSAGE("Trying to produce matrix with %ld columns but %ld field names.",
                         static_cast<long>(m.cols()), static_cast<long>(field_names.size())));
    }
    std::string header;
    for (const std::string& name : field_names) header += name + ",";
    header.pop_back();
    out << header << '\n';
    out.flush();
  }
  if (m.size() == 0) {
    out << CSVFormat.matPrefix << CSVFormat.matSuffix;
  } else if (HasInitialNumberFormat(out)) {
    WriteBodyDirect<T>(out, m);
  } else {
    WriteBodyThroughStream<T>(out, m);
  }
  if (out.fail())
    throw std::runtime_error(SOURCE_MESSAGE("Error writing matrix to csv file: %s.", std::strerror(errno)));
}

template <typename T>
void WriteMatrixToCSVFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                          const std::vector<std::string>& field_names) {
  std::ofstream out(filename, std::ios_base::out);
  if (!out) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error writing matrix to csv file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  WriteMatrixToCSVFile<T>(out, m, field_names);
  // A full disk often shows only when the last block is flushed.
  out.close();
  if (out.fail())
    throw std::runtime_error(SOURCE_MESSAGE("Error writing matrix to csv file: %s.", std::strerror(errno)));
}

#define TARNELLA_INSTANTIATE_DENSE_CSV(T)                                                                   \
  template T ConvertCSVCell<T>(const std::string&);                                                         \
  template CSVCellParseFunction<T> GenerateCellParseFunction<T>();                                          \
  template CSVCellParseFunction<T> internal::GenerateCellParseFunction<T>(bool);                            \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(std::istream&, std::vector<std::string>*, bool);      \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(std::istream&, bool);                                 \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(const std::string&, std::vector<std::string>*, bool); \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(const std::string&, bool);                            \
  template RowMajorMatrix<T> internal::ReadCountedCSVFile<T>(const std::string&, std::vector<std::string>*, \
                                                             bool, unsigned long long);                     \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(std::istream&, int, int, std::vector<std::string>*,   \
                                                      bool);                                                \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(std::istream&, int, int, bool);                       \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(const std::string&, int, int,                         \
                                                      std::vector<std::string>*, bool);                     \
  template RowMajorMatrix<T> ReadMatrixFromCSVFile<T>(const std::string&, int, int, bool);                  \
  template void WriteMatrixToCSVFile<T>(std::ostream&, const Eigen::Ref<const RowMajorMatrix<T>>&,          \
                                        const std::vector<std::string>&);                                   \
  template void WriteMatrixToCSVFile<T>(const std::string&, const Eigen::Ref<const RowMajorMatrix<T>>&,     \
                                        const std::vector<std::string>&);

TARNELLA_INSTANTIATE_DENSE_CSV(int)
TARNELLA_INSTANTIATE_DENSE_CSV(float)
TARNELLA_INSTANTIATE_DENSE_CSV(double)

#undef TARNELLA_INSTANTIATE_DENSE_CSV

}  // namespace tarnella::matrixio
