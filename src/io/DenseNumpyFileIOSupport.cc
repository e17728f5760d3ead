#include "io/DenseNumpyFileIOSupport.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "io/DenseBinFileIOSupport.h"
#include "io/DenseIOCommon.h"
#include "io/ReadFailureText.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .npy code assumes a little-endian machine");

// Every header error names the header reader, whichever helper finds the defect.
#define HEADER_MESSAGE(...) \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "ReadNumpyFileHeader", __LINE__, __VA_ARGS__)

constexpr char kMagic[] = "\x93NUMPY";
constexpr size_t kMagicSize = 6;

// Python's white space between the tokens of a literal.
bool IsHeaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsHeaderSpace(s[b])) ++b;
  while (e > b && IsHeaderSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A decimal integer literal as Python writes it in a shape tuple: an optional sign, digits, and
// the 'L' of Python 2's long integers. Errors as std::stoll raises them.
long long ParseShapeNumber(const std::string& text) {
  std::string s = Trim(text);
  if (!s.empty() && (s.back() == 'L' || s.back() == 'l')) s.pop_back();
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const char* digits = b != e && *b == '-' ? b + 1 : b;
  if (digits == e || *digits < '0' || *digits > '9') throw std::invalid_argument("stoll");
  long long value = 0;
  const std::from_chars_result r = std::from_chars(b, e, value);
  if (r.ec == std::errc::result_out_of_range) throw std::out_of_range("stoll");
  if (r.ec != std::errc() || r.ptr != e) throw std::invalid_argument("stoll");
  return value;
}

// The length n of a byte-string type "|S<n>": decimal digits only. Errors as std::stoi raises them.
int ParseByteStringLength(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b == e || *b < '0' || *b > '9') throw std::invalid_argument("stoi");
  int n = 0;
  const std::from_chars_result r = std::from_chars(b, e, n);
  if (r.ec == std::errc::result_out_of_range) throw std::out_of_range("stoi");
  if (r.ec != std::errc() || r.ptr != e) throw std::invalid_argument("stoi");
  return n;
}

// A recursive-descent reader of the header's dictionary literal: {key: value, ...} with string
// keys, string, boolean or tuple values, and only white space after the closing brace.
class HeaderDictionary {
 public:
  explicit HeaderDictionary(const std::string& text) : text_(text) {}

  std::string descr;  // for a structured type, the first text quoted in its field list
  bool descr_is_structured = false;
  bool has_descr = false;
  std::string fortran_order;  // the literal as written
  bool has_fortran_order = false;
  std::vector<std::string> shape;  // the tuple's items as written
  bool has_shape = false;

  void Parse() {
    SkipSpace();
    Expect('{');
    SkipSpace();
    while (Peek() != '}') {
      const std::string key = ReadString();
      SkipSpace();
      Expect(':');
      SkipSpace();
      // A key given twice takes its last value, as Python's dictionary literal (and so NumPy) does.
      if (key == "descr") {
        if (Peek() == '[') {
          descr = ReadFieldList();
          descr_is_structured = true;
        } else {
          if (Peek() != '\'' && Peek() != '"') Fail("the value of 'descr' is not a string");
          descr = ReadString();
          descr_is_structured = false;
        }
        has_descr = true;
      } else if (key == "fortran_order") {
        fortran_order = ReadWord();
        has_fortran_order = true;
      } else if (key == "shape") {
        shape.clear();
        ReadTuple();
        has_shape = true;
      } else {
        Fail(fmt::format("unexpected or repeated key '{}'", key));
      }
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        SkipSpace();
      } else if (Peek() != '}') {
        Fail(fmt::format("expected ',' or '}}' at position {}", pos_));
      }
    }
    ++pos_;
    SkipSpace();
    if (pos_ != text_.size()) Fail(fmt::format("unexpected text after the dictionary at position {}", pos_));
    if (!has_descr) Fail("missing key 'descr'");
    if (!has_shape) Fail("missing key 'shape'");
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(
        HEADER_MESSAGE("Problem parsing the npy file header '%s': %s.", text_.c_str(), what.c_str()));
  }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void SkipSpace() {
    while (pos_ < text_.size() && IsHeaderSpace(text_[pos_])) ++pos_;
  }

  void Expect(char c) {
    if (Peek() != c) Fail(fmt::format("expected '{}' at position {}", c, pos_));
    ++pos_;
  }

  // A quoted string without escapes, in single or double quotes.
  std::string ReadString() {
    const char quote = Peek();
    if (quote != '\'' && quote != '"') Fail(fmt::format("expected a quoted string at position {}", pos_));
    const size_t start = ++pos_;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '\\' || text_[pos_] == '\n')
        Fail(fmt::format("unsupported string at position {}", start - 1));
      ++pos_;
    }
    if (pos_ >= text_.size()) Fail(fmt::format("unterminated string at position {}", start - 1));
    return text_.substr(start, pos_++ - start);
  }

  std::string ReadWord() {
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A structured type's field list, [('name', '<f8'), ('other', '<i4', (2,)), ...], passed over
  // as a whole with its brackets balanced; returns the first quoted text in it, "" without one.
  std::string ReadFieldList() {
    std::string first;
    bool has_first = false;
    int depth = 0;
    do {
      const char c = Peek();
      if (c == '\0' && pos_ >= text_.size()) Fail("unterminated list of fields in 'descr'");
      if (c == '\'' || c == '"') {
        const std::string quoted = ReadString();
        if (!has_first) first = quoted;
        has_first = true;
        continue;
      }
      if (c == '[' || c == '(') ++depth;
      if (c == ']' || c == ')') --depth;
      ++pos_;
    } while (depth > 0);
    return first;
  }

  // (), (a,), (a, b), (a, b,) ...: the items' texts; a parenthesised expression without a comma is
  // not a tuple.
  void ReadTuple() {
    Expect('(');
    SkipSpace();
    while (Peek() != ')') {
      const size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ')' && text_[pos_] != '}') ++pos_;
      if (pos_ >= text_.size() || text_[pos_] == '}') Fail("unterminated shape tuple");
      shape.push_back(text_.substr(start, pos_ - start));
      if (Peek() == ',') {
        ++pos_;
        SkipSpace();
      } else if (shape.size() == 1) {
        Fail("the shape is not a tuple");
      }
    }
    ++pos_;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// The header dictionary's meaning for the matrix readers.
NumpyFileHeader InterpretHeader(const std::string& text) {
  HeaderDictionary dict(text);
  dict.Parse();
  NumpyFileHeader h;
  const std::string& descr = dict.descr;
  // NumPy's record arrays: the type text is what follows the first character of the first quoted
  // text after "descr", as for any other type.
  if (dict.descr_is_structured) {
    const std::string type = descr.empty() ? descr : descr.substr(1);
    throw std::runtime_error(HEADER_MESSAGE(
        "Unsupported data type from numpy stream, got '%s'. Supported types are i4, i8, f4 and f8.",
        type.c_str()));
  }
  if (descr.size() >= 2 && descr[0] == '|' && descr[1] == 'S') {
    const std::string length = descr.substr(2);
    int n = 0;
    try {
      n = ParseByteStringLength(length);
    } catch (...) {
      std::throw_with_nested(
          std::runtime_error(HEADER_MESSAGE("Unable to convert '%s' to an integer.", length.c_str())));
    }
    h.type = kNumpyByteString;
    h.element_size = n;
    h.rows = h.cols = 1;
    return h;
  }

  // '<' little-endian, '>' big-endian, '=' the machine's own (little-endian). NumPy writes '|' only
  // for types where byte order does not apply: those are unsupported and named without the '|', like
  // every other type text; a supported type under any other order mark is refused by its whole descr.
  const char order = descr.empty() ? '\0' : descr[0];
  const bool known_order = order == '<' || order == '>' || order == '=';
  const std::string type = known_order || order == '|' ? descr.substr(1) : descr;
  h.little_endian = order != '>';
  if (type == "i4") {
    h.type = kNumpyInt32;
    h.element_size = 4;
  } else if (type == "i8") {
    h.type = kNumpyInt64;
    h.element_size = 8;
  } else if (type == "f4") {
    h.type = kNumpyFloat32;
    h.element_size = 4;
  } else if (type == "f8") {
    h.type = kNumpyFloat64;
    h.element_size = 8;
  } else {
    throw std::runtime_error(HEADER_MESSAGE(
        "Unsupported data type from numpy stream, got '%s'. Supported types are i4, i8, f4 and f8.",
        type.c_str()));
  }
  if (!known_order) {
    throw std::runtime_error(HEADER_MESSAGE(
        "Unsupported data type from numpy stream, got '%s'. Supported types are i4, i8, f4 and f8.",
        descr.c_str()));
  }

  if (!dict.has_fortran_order || (dict.fortran_order != "True" && dict.fortran_order != "False"))
    throw std::runtime_error(
        HEADER_MESSAGE("Problem reading fortran order from the header '%s'.", text.c_str()));
  h.fortran_order = dict.fortran_order == "True";

  // A 0-d array's empty tuple is refused as a length that is no number: ")" stands where it would be.
  const std::vector<std::string> shape = dict.shape.empty() ? std::vector<std::string>{")"} : dict.shape;
  if (shape.size() > 2) {
    throw std::runtime_error(
        HEADER_MESSAGE("Problem reading matrix shape from the header '%s'. Only 1 dimentional vectors and 2 "
                       "dimensional matrices are supported.",
                       text.c_str()));
  }
  if (shape.size() == 1) {
    h.rows = 1;
    try {
      h.cols = ParseShapeNumber(shape[0]);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(
          HEADER_MESSAGE("Unable to convert '%s' to an integer in '%s'.", shape[0].c_str(), text.c_str())));
    }
  } else {
    try {
      h.rows = ParseShapeNumber(shape[0]);
      h.cols = ParseShapeNumber(shape[1]);
    } catch (...) {
      std::throw_with_nested(
          std::runtime_error(HEADER_MESSAGE("Unable to convert '%s' or '%s' to a long long in '%s'.",
                                            shape[0].c_str(), shape[1].c_str(), text.c_str())));
    }
  }
  if (h.rows < 0 || h.cols < 0 || h.rows > INT_MAX || h.cols > INT_MAX) {
    throw std::runtime_error(
        HEADER_MESSAGE("Problem with matrix shape from numpy stream, dimensions must lie in [0, %d], "
                       "(rows,cols) = (%lld, %lld).",
                       INT_MAX, static_cast<long long>(h.rows), static_cast<long long>(h.cols)));
  }
  if (h.rows == 0 || h.cols == 0) {
    throw std::runtime_error(
        HEADER_MESSAGE("Problem with matrix shape from numpy stream, got zero(s), (rows,cols) = (%lu, %lu).",
                       static_cast<unsigned long>(h.rows), static_cast<unsigned long>(h.cols)));
  }
  return h;
}

template <typename U>
U ReadRaw(std::istream& in, bool swap) {
  char bytes[sizeof(U)];
  in.read(bytes, sizeof(U));
  if (swap) std::reverse(bytes, bytes + sizeof(U));
  U value;
  std::memcpy(&value, bytes, sizeof(U));
  return value;
}

// Bytes between the stream's position and its end, or -1 when the stream cannot tell.
long long RemainingBytes(std::istream& in) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr || !in) return -1;
  const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return -1;
  const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (buffer->pubseekpos(here, std::ios_base::in) != here) in.setstate(std::ios_base::badbit);
  if (end == std::streampos(-1) || end < here) return -1;
  return static_cast<long long>(end - here);
}

// The element paths' error, raised on behalf of the matrix reader.
std::runtime_error ElementError(int type, int64_t i, int64_t j) {
  return std::runtime_error(MakeSourceMessageFromString(
      __FILE_NAME__, "ReadMatrixFromNumpyFile", __LINE__,
      fmt::format("Unable to read and convert data type {} from npy matrix at row,col {},{}",
                  NumpyTypeName(type), static_cast<uint64_t>(i), static_cast<uint64_t>(j))));
}

}  // namespace

std::string NumpyTypeName(int type) {
  switch (type) {
    case kNumpyInt32:
      return "32-bit int (i4)";
    case kNumpyInt64:
      return "64-bit int (i8)";
    case kNumpyFloat32:
      return "32-bit float (f4)";
    case kNumpyFloat64:
      return "64-bit float (f8)";
    case kNumpyByteString:
      return "Numpy string";
    default:
      return "Unknown numpy type";
  }
}

NumpyFileHeader ReadNumpyFileHeader(std::istream& in, int* header_bytes) {
  char preamble[12];
  in.read(preamble, 8);
  if (in.fail())
    throw std::runtime_error(
        HEADER_MESSAGE("Error reading matrix from numpy stream: %s.",
                       internal::ReadFailureText(in, static_cast<uint64_t>(in.gcount()), 8).c_str()));
  if (std::memcmp(preamble, kMagic, kMagicSize) != 0)
    throw std::runtime_error(
        HEADER_MESSAGE("Not a numpy file: the stream does not start with the npy magic string."));
  const int major = static_cast<unsigned char>(preamble[6]);
  const int minor = static_cast<unsigned char>(preamble[7]);
  if ((major != 1 && major != 2 && major != 3) || minor != 0) {
    throw std::runtime_error(HEADER_MESSAGE(
        "Unsupported npy file format version %d.%d. Supported versions are 1.0, 2.0 and 3.0.", major, minor));
  }
  // Version 1.0 gives the header length in 2 bytes, later versions in 4, little-endian.
  const int length_bytes = major == 1 ? 2 : 4;
  in.read(preamble + 8, length_bytes);
  if (in.fail())
    throw std::runtime_error(HEADER_MESSAGE(
        "Error reading matrix from numpy stream: %s.",
        internal::ReadFailureText(in, 8 + static_cast<uint64_t>(in.gcount()), 8 + length_bytes).c_str()));
  uint64_t length = 0;
  for (int k = length_bytes - 1; k >= 0; --k)
    length = (length << 8) | static_cast<unsigned char>(preamble[8 + k]);
  const uint64_t consumed = 8 + length_bytes + length;
  if (consumed > static_cast<uint64_t>(INT_MAX))
    throw std::runtime_error(
        HEADER_MESSAGE("Unsupported npy file header length %llu.", static_cast<unsigned long long>(length)));

  // Read in blocks, so that a damaged length never allocates more than the stream holds.
  std::string text;
  constexpr uint64_t kBlock = uint64_t{1} << 16;
  while (text.size() < length) {
    const size_t old = text.size();
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kBlock, length - old));
    text.resize(old + step);
    in.read(&text[old], static_cast<std::streamsize>(step));
    if (in.fail())
      throw std::runtime_error(HEADER_MESSAGE(
          "Error reading matrix from numpy stream: %s.",
          internal::ReadFailureText(in, 8 + length_bytes + old + static_cast<uint64_t>(in.gcount()), consumed)
              .c_str()));
  }
  const NumpyFileHeader header = InterpretHeader(text);
  if (header_bytes != nullptr) *header_bytes = static_cast<int>(consumed);
  return header;
}

NumpyFileHeader ReadNumpyFileHeader(const char* buffer, std::streamsize size, int* header_bytes) {
  imemstream in(buffer, size);
  return ReadNumpyFileHeader(in, header_bytes);
}

namespace {

// A float64 value narrowed to float, rounding to nearest as NumPy's cast does, so a value a little
// beyond the largest float that rounds to it is read as it. A finite value that narrows to an
// infinity: the infinity's refusal is right, but it is the conversion that made it, so that is what
// the message says.
float NarrowFloat64(double v) {
  const float value = static_cast<float>(v);
  if (std::isfinite(v)) {
    try {
      internal::RejectInfThenNaNOnRead(value);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(MakeSourceMessageFromString(
          __FILE_NAME__, "ReadNextBinaryNumberFromNumpyStream", __LINE__,
          fmt::format("Unable to read float64 npy file into 32-bit float matrix due to overflow. Value {} "
                      "can't be converted to 32-bit float.",
                      v))));
    }
  } else {
    internal::RejectInfThenNaNOnRead(value);
  }
  return value;
}

}  // namespace

template <typename T>
T ReadNextBinaryNumberFromNumpyStream(std::istream& in, int type, int element_size, bool swap,
                                      bool* read_as_zero) {
  if (read_as_zero != nullptr) *read_as_zero = false;
  constexpr bool kInt = std::is_same_v<T, int>;
  constexpr bool kFloat = std::is_same_v<T, float>;
  const bool size_matches = (type == kNumpyInt32 || type == kNumpyFloat32)   ? element_size == 4
                            : (type == kNumpyInt64 || type == kNumpyFloat64) ? element_size == 8
                                                                             : false;
  if (!size_matches) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Unsupported data type when reading numpy stream, the supported types are currently "
                       "only int64, int32, "
                       "float and double."));
  }
  switch (type) {
    case kNumpyInt32: {
      if constexpr (kFloat) {
        throw std::runtime_error(
            SOURCE_MESSAGE("Unable to read an int32 npy file into a 32-bit float matrix. Try "
                           "np.save('m.npy',m.astype('float32'))."));
      } else {
        const int32_t v = ReadRaw<int32_t>(in, swap);
        return static_cast<T>(v);
      }
    }
    case kNumpyInt64: {
      if constexpr (kFloat) {
        throw std::runtime_error(
            SOURCE_MESSAGE("Unable to read int64 npy file into 32-bit float matrix. Try, for example, "
                           "np.save('m.npy',m.astype('float32'))."));
      } else if constexpr (!kInt) {
        throw std::runtime_error(
            SOURCE_MESSAGE("Unable to read int64 npy file into 64-bit float matrix. Try, for example, "
                           "np.save('m.npy',m.astype('float64'))."));
      } else {
        const int64_t v = ReadRaw<int64_t>(in, swap);
        if (!in) return 0;
        if (v < INT_MIN || v > INT_MAX) {
          throw std::runtime_error(
              SOURCE_MESSAGE_FROM_STRING(fmt::format("Unable to read int64 npy file into 32-bit int matrix "
                                                     "due to overflow. Value {} can't be converted "
                                                     "to an int32.",
                                                     v)));
        }
        return static_cast<int>(v);
      }
    }
    case kNumpyFloat32: {
      if constexpr (kInt) {
        throw std::runtime_error(
            SOURCE_MESSAGE("Unable to read float32 npy file into a 32-bit int matrix. Try "
                           "np.save('m.npy',m.astype('int32'))."));
      } else {
        const float v = ReadRaw<float>(in, swap);
        if (!in) return 0;
        const T value = static_cast<T>(v);
        internal::RejectInfThenNaNOnRead(value);
        return value;
      }
    }
    default: {  // kNumpyFloat64
      if constexpr (kInt) {
        throw std::runtime_error(SOURCE_MESSAGE(
            "Unable to read float64 npy file into 32-bit or 64-bit int matrix. Try, for example, "
            "np.save('m.npy',m.astype('int32'))."));
      } else {
        const double v = ReadRaw<double>(in, swap);
        if (!in) return 0;
        if constexpr (kFloat) {
          const float value = NarrowFloat64(v);
          if (read_as_zero != nullptr) *read_as_zero = v != 0 && value == 0;
          return value;
        } else {
          internal::RejectInfThenNaNOnRead(v);
          return v;
        }
      }
    }
  }
}

imembuf::imembuf(const char* p, std::streamsize size) {
  if (size < 0)
    throw std::invalid_argument(
        SOURCE_MESSAGE("Negative memory stream size %lld.", static_cast<long long>(size)));
  char* begin = const_cast<char*>(p);  // the get area is only read
  setg(begin, begin, begin + size);
}

imembuf::pos_type imembuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  off_type base;
  if (dir == std::ios_base::beg) {
    base = 0;
  } else if (dir == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (dir == std::ios_base::end) {
    base = egptr() - eback();
  } else {
    return pos_type(gptr() - eback());
  }
  const off_type target = base + off;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

imembuf::pos_type imembuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

imemstream::imemstream(const char* p, std::streamsize size)
    : imembuf(p, size), std::istream(static_cast<std::streambuf*>(this)) {}

int ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(NumpyMatrixView& out, const char* buffer,
                                                                int size) {
  int header_bytes = 0;
  const NumpyFileHeader h = ReadNumpyFileHeader(buffer, size, &header_bytes);
  const bool supported = h.type == kNumpyInt32 || h.type == kNumpyFloat32 || h.type == kNumpyFloat64;
  if (!supported || h.fortran_order || !h.little_endian) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Matrix must be row-major, %s endian, and float32, float64, or int32 type", "little"));
  }
  const long long available = static_cast<long long>(size) - header_bytes;
  if (h.rows * h.cols > available / h.element_size) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Numpy data too short: shape (%lld,%lld) of %d-byte elements, but only %lld bytes of data are "
        "present.",
        static_cast<long long>(h.rows), static_cast<long long>(h.cols), h.element_size, available));
  }
  out.rows = h.rows;
  out.cols = h.cols;
  out.data = buffer + header_bytes;
  out.element_kind = h.type == kNumpyInt32 ? 0 : h.type == kNumpyFloat32 ? 1 : 2;
  return h.type;
}

namespace {

// The reader's errors carry its name, whichever step raises them.
#define READER_MESSAGE(...) \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "ReadMatrixFromNumpyFile", __LINE__, __VA_ARGS__)

// The data block that the header declares, in bytes; saturates where no stream could hold it.
uint64_t DataBytes(const NumpyFileHeader& h) {
  uint64_t elements = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(h.rows), static_cast<uint64_t>(h.cols), &elements) ||
      __builtin_mul_overflow(elements, static_cast<uint64_t>(h.element_size), &bytes))
    return std::numeric_limits<uint64_t>::max();
  return bytes;
}

[[noreturn]] void ThrowDataTooShort(const NumpyFileHeader& h, long long available) {
  throw std::runtime_error(READER_MESSAGE(
      "Numpy data too short: shape (%lld,%lld) of %d-byte elements, but only %lld bytes of data "
      "are present.",
      static_cast<long long>(h.rows), static_cast<long long>(h.cols), h.element_size, available));
}

// Why the element at `index` (in file order) could not be read.
std::string ElementReadFailure(const std::istream& in, const NumpyFileHeader& h, int64_t index) {
  return internal::ReadFailureText(in,
                                   static_cast<uint64_t>(index) * static_cast<uint64_t>(h.element_size) +
                                       static_cast<uint64_t>(in.gcount()),
                                   DataBytes(h));
}

// What reading a float64 file into a float matrix did to its values, for the file forms' warnings.
struct NarrowingReport {
  unsigned long long read_as_zero = 0;  // nonzero values below float's range, read as 0
  internal::NarrowingLoss loss;         // per column: spread as stored and largest move
};

// A float64 data block narrowed into a float matrix, a block of file lines (rows in C order, columns
// in Fortran order) at a time: each value is narrowed, looked over and counted into the report in one
// pass while its block is in the cache. A block holding a value that fails is narrowed again value by
// value, so that the first in file order raises, named by its row and column, as the element path
// raises it.
void ReadNarrowedFloat64(std::istream& in, const NumpyFileHeader& h, RowMajorMatrix<float>& m,
                         NarrowingReport& report) {
  const int64_t rows = h.rows;
  const int64_t cols = h.cols;
  report.loss.Resize(cols);
  const int64_t line = h.fortran_order ? rows : cols;
  const int64_t lines = h.fortran_order ? cols : rows;
  if (line == 0 || lines == 0) return;
  constexpr int64_t kBlockValues = int64_t{1} << 15;
  const int64_t per_block = std::max<int64_t>(1, kBlockValues / line);
  std::vector<double> stored(static_cast<size_t>(std::min(per_block, lines) * line));
  std::vector<float> narrowed(h.fortran_order ? stored.size() : 0);
  for (int64_t first = 0; first < lines; first += per_block) {
    const int64_t n = std::min(per_block, lines - first) * line;
    in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(n * 8));
    if (in.fail())
      throw std::runtime_error(READER_MESSAGE(
          "Error reading matrix from numpy stream: %s.",
          internal::ReadFailureText(in, static_cast<uint64_t>(first * line * 8 + in.gcount()), DataBytes(h))
              .c_str()));
    if (!h.little_endian) {
      for (int64_t k = 0; k < n; ++k) {
        char* b = reinterpret_cast<char*>(&stored[static_cast<size_t>(k)]);
        std::reverse(b, b + 8);
      }
    }
    float* out = h.fortran_order ? narrowed.data() : m.data() + first * cols;
    // An infinity or NaN has every exponent bit set; integer sums and ors keep the loop in vector
    // registers.
    uint32_t not_finite = 0;
    unsigned long long zeros = 0;
    for (int64_t k = 0; k < n; ++k) {
      const double v = stored[static_cast<size_t>(k)];
      const float f = static_cast<float>(v);
      out[k] = f;
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      not_finite |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
      zeros += static_cast<unsigned long long>((v != 0) & (f == 0));
    }
    if (not_finite != 0) {
      for (int64_t k = 0; k < n; ++k) {
        const int64_t at = first * line + k;
        const int64_t i = h.fortran_order ? at % rows : at / cols;
        const int64_t j = h.fortran_order ? at / rows : at % cols;
        try {
          NarrowFloat64(stored[static_cast<size_t>(k)]);
        } catch (...) {
          std::throw_with_nested(ElementError(h.type, i, j));
        }
      }
    }
    report.read_as_zero += zeros;
    if (h.fortran_order) {
      for (int64_t l = 0; l < n / line; ++l) {
        const int64_t j = first + l;
        for (int64_t i = 0; i < rows; ++i) {
          const float f = narrowed[static_cast<size_t>(l * rows + i)];
          m(i, j) = f;
          report.loss.Add(j, stored[static_cast<size_t>(l * rows + i)], f);
        }
      }
    } else {
      for (int64_t l = 0; l < n / line; ++l) report.loss.AddRow(stored.data() + l * cols, out + l * cols);
    }
  }
}

// The data block after a header, read into a newly allocated matrix, with what narrowing float64
// values into a float matrix did to them. `fd`, when not -1, is the descriptor of the file `in`
// reads, whose values of the matrix's own type are then read on the library's threads.
template <typename T>
RowMajorMatrix<T> ReadNumpyData(std::istream& in, const NumpyFileHeader& h, NarrowingReport& report,
                                int fd = -1) {
  const int64_t rows = h.rows;
  const int64_t cols = h.cols;
  RowMajorMatrix<T> m;
  try {
    m = internal::AllocateRowMajorMatrix<T>(rows, cols);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        READER_MESSAGE("Unable to allocate matrix of size (rows,cols)=(%lu,%lu) for reading from numpy file.",
                       static_cast<unsigned long>(rows), static_cast<unsigned long>(cols))));
  }
  constexpr int kOwnType = std::is_same_v<T, int>     ? kNumpyInt32
                           : std::is_same_v<T, float> ? kNumpyFloat32
                                                      : kNumpyFloat64;
  const bool swap = !h.little_endian;
  if constexpr (std::is_same_v<T, float>) {
    if (h.type == kNumpyFloat64 && h.element_size == 8) {
      ReadNarrowedFloat64(in, h, m, report);
      return m;
    }
  }
  if (h.fortran_order) {
    for (int64_t j = 0; j < cols; ++j) {
      for (int64_t i = 0; i < rows; ++i) {
        bool zero = false;
        try {
          m(i, j) = ReadNextBinaryNumberFromNumpyStream<T>(in, h.type, h.element_size, swap, &zero);
        } catch (...) {
          std::throw_with_nested(ElementError(h.type, i, j));
        }
        if (in.fail())
          throw std::runtime_error(READER_MESSAGE("Error reading matrix from numpy stream: '%s'.",
                                                  ElementReadFailure(in, h, j * rows + i).c_str()));
        report.read_as_zero += zero;
      }
    }
  } else if (h.type == kOwnType && h.little_endian) {
    // One pass: each block is looked over for infinities and NaN while it is still in the cache;
    // only a matrix that holds some gets the ordered search for the first NaN, then infinity.
    const long long count = rows * cols;
    const long long total = count * static_cast<long long>(sizeof(T));
    bool all_finite = true;
    const long long done =
        internal::ReadValueBlocks<T>(in, fd, reinterpret_cast<char*>(m.data()), total, &all_finite);
    if (in.fail())
      throw std::runtime_error(
          READER_MESSAGE("Error reading matrix from numpy stream: %s.",
                         internal::ReadFailureText(in, static_cast<uint64_t>(done + in.gcount()),
                                                   static_cast<uint64_t>(total))
                             .c_str()));
    if constexpr (std::is_floating_point_v<T>) {
      if (!all_finite) internal::RejectNaNThenInfOnRead(m.data(), count, cols);
    }
  } else {
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < cols; ++j) {
        bool zero = false;
        try {
          m(i, j) = ReadNextBinaryNumberFromNumpyStream<T>(in, h.type, h.element_size, swap, &zero);
        } catch (...) {
          std::throw_with_nested(ElementError(h.type, i, j));
        }
        if (in.fail())
          throw std::runtime_error(READER_MESSAGE("Error reading matrix from numpy stream: '%s'\n",
                                                  ElementReadFailure(in, h, i * cols + j).c_str()));
        report.read_as_zero += zero;
      }
    }
  }
  return m;
}

// The stream form's body, with what narrowing float64 values into a float matrix did to them; `fd`
// as for ReadNumpyData.
template <typename T>
RowMajorMatrix<T> ReadNumpyStream(std::istream& in, NarrowingReport& report, int fd = -1) {
  const NumpyFileHeader h = ReadNumpyFileHeader(in, nullptr);
  if (h.type == kNumpyByteString || h.element_size <= 0) return ReadNumpyData<T>(in, h, report);
  // Refuse a header whose shape the data cannot cover before allocating for it.
  const long long available = RemainingBytes(in);
  if (available >= 0) {
    if (h.rows * h.cols > available / h.element_size) ThrowDataTooShort(h, available);
    return ReadNumpyData<T>(in, h, report, fd);
  }
  // A pipe cannot tell its length: the data block is taken as it arrives, so that memory grows
  // with the bytes received and never with what the header merely declares.
  const uint64_t wanted = DataBytes(h);
  std::string data;
  constexpr uint64_t kStep = uint64_t{1} << 20;
  while (data.size() < wanted) {
    const size_t old = data.size();
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, wanted - old));
    data.resize(old + step);
    in.read(&data[old], static_cast<std::streamsize>(step));
    data.resize(old + static_cast<size_t>(in.gcount()));
    if (in.bad())
      throw std::runtime_error(
          READER_MESSAGE("Error reading matrix from numpy stream: %s.", std::strerror(errno)));
    if (in.fail()) break;
  }
  if (data.size() < wanted) ThrowDataTooShort(h, static_cast<long long>(data.size()));
  imemstream buffered(data.data(), static_cast<std::streamsize>(data.size()));
  return ReadNumpyData<T>(buffered, h, report);
}

// The file forms' warnings of what narrowing did, each silent when it has nothing to say.
void WarnOfNarrowing(const NarrowingReport& report, const char* filename, const char* kind = "npy") {
  internal::WarnOfFloat64ValuesReadAsZero(kind, filename, report.read_as_zero);
  report.loss.Warn(fmt::format("float64 {} file '{}'", kind, filename));
}

}  // namespace

void CheckNumpyDataCoversShape(const NumpyFileHeader& h, long long available) {
  if (h.element_size > 0 && h.rows * h.cols > available / h.element_size) ThrowDataTooShort(h, available);
}

template <typename T>
void CheckNumpyElementTypeReadable(const NumpyFileHeader& h) {
  // The element conversion refuses a type before it reads anything: asked for one element of an
  // empty stream, it raises exactly what the reader raises at the first element, or returns.
  imemstream nothing("", 0);
  try {
    ReadNextBinaryNumberFromNumpyStream<T>(nothing, h.type, h.element_size, !h.little_endian);
  } catch (...) {
    std::throw_with_nested(ElementError(h.type, 0, 0));
  }
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(std::istream& in) {
  NarrowingReport report;
  return ReadNumpyStream<T>(in, report);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(const char* buffer, int size) {
  imemstream in(buffer, size);
  return ReadMatrixFromNumpyFile<T>(in);
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(const std::string& filename) {
  // Through the descriptor, so that the values can be read at their offsets too.
  return ReadMatrixFromNumpyFileDescriptor<T>(OpenNumpyFileForReading(filename), filename.c_str());
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyData(std::istream& in, const NumpyFileHeader& h, const char* kind,
                                          const std::string& filename) {
  NarrowingReport report;
  RowMajorMatrix<T> m = ReadNumpyData<T>(in, h, report);
  WarnOfNarrowing(report, filename.c_str(), kind);
  return m;
}

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFileDescriptor(int fd, const char* filename) {
  // The same file buffer as the file form's stream, over the caller's descriptor, which it closes.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios_base::in | std::ios_base::binary);
  if (!buffer.is_open()) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(
        SOURCE_MESSAGE("Error reading matrix from numpy stream: %s.", std::strerror(error)));
  }
  std::istream in(&buffer);
  NarrowingReport report;
  RowMajorMatrix<T> m = ReadNumpyStream<T>(in, report, fd);
  if (filename != nullptr) WarnOfNarrowing(report, filename);
  return m;
}

int OpenNumpyFileForReading(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(READER_MESSAGE("Error reading matrix from numpy file '%s': %s.",
                                            filename.c_str(), std::strerror(errno)));
  }
  return fd;
}

template <typename T>
void WriteMatrixToNumpyFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                            bool fortran_order) {
  const char* const function = __func__;
  const auto check = [&out, function]() {
    if (out.fail()) {
      throw std::runtime_error(MakeSourceMessage(
          __FILE_NAME__, function, __LINE__, "Unable to write to numpy stream: %s.", std::strerror(errno)));
    }
  };
  out.put('\x93');
  check();
  out.write("NUMPY", 5);
  check();
  const uint16_t version = 1;  // major 1, minor 0, as one little-endian 16-bit number
  out.write(reinterpret_cast<const char*>(&version), 2);
  check();

  const char* type = std::is_same_v<T, int> ? "i4" : std::is_same_v<T, float> ? "f4" : "f8";
  std::string header =
      fmt::format("{{'descr': '<{}', 'fortran_order': {}, 'shape': ({}, {}), }}", type,
                  fortran_order ? "True" : "False", static_cast<int>(m.rows()), static_cast<int>(m.cols()));
  // Pad so that the data start at a multiple of 16 bytes; the header ends with a line feed.
  const int length = static_cast<int>(header.size());
  const int total = (length + 26) & ~15;
  const int blanks = total - length - 11;
  if (blanks > 0) header.append(static_cast<size_t>(blanks), ' ');
  header += '\n';
  const int header_length = total - 10;
  out.put(static_cast<char>(header_length & 0xff));
  check();
  out.put(static_cast<char>((header_length >> 8) & 0xff));
  check();
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  check();

  try {
    if (fortran_order) {
      // Column by column: the row-major storage of the transpose.
      const RowMajorMatrix<T> columns = m.transpose();
      WriteMatrixToBinaryFile<T>(out, columns);
    } else {
      WriteMatrixToBinaryFile<T>(out, m);
    }
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Unable to write binary matrix part of numpy file write."));
  }
}

template <typename T>
void WriteMatrixToNumpyFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                            bool fortran_order) {
  std::ofstream out(filename, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  if (!out) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error writing to numpy file %s: %s.", filename.c_str(), std::strerror(errno)));
  }
  WriteMatrixToNumpyFile<T>(out, m, fortran_order);
  // A full disk often shows only when the last block is flushed.
  out.close();
  if (out.fail())
    throw std::runtime_error(SOURCE_MESSAGE("Unable to write to numpy stream: %s.", std::strerror(errno)));
}

#define TARNELLA_INSTANTIATE_DENSE_NUMPY(T)                                                                 \
  template T ReadNextBinaryNumberFromNumpyStream<T>(std::istream&, int, int, bool, bool*);                  \
  template void CheckNumpyElementTypeReadable<T>(const NumpyFileHeader&);                                   \
  template RowMajorMatrix<T> ReadMatrixFromNumpyFile<T>(std::istream&);                                     \
  template RowMajorMatrix<T> ReadMatrixFromNumpyFile<T>(const char*, int);                                  \
  template RowMajorMatrix<T> ReadMatrixFromNumpyFile<T>(const std::string&);                                \
  template RowMajorMatrix<T> ReadMatrixFromNumpyData<T>(std::istream&, const NumpyFileHeader&, const char*, \
                                                        const std::string&);                                \
  template RowMajorMatrix<T> ReadMatrixFromNumpyFileDescriptor<T>(int, const char*);                        \
  template void WriteMatrixToNumpyFile<T>(std::ostream&, const Eigen::Ref<const RowMajorMatrix<T>>&, bool); \
  template void WriteMatrixToNumpyFile<T>(const std::string&, const Eigen::Ref<const RowMajorMatrix<T>>&,   \
                                          bool);

TARNELLA_INSTANTIATE_DENSE_NUMPY(int)
TARNELLA_INSTANTIATE_DENSE_NUMPY(float)
TARNELLA_INSTANTIATE_DENSE_NUMPY(double)

#undef TARNELLA_INSTANTIATE_DENSE_NUMPY
#undef HEADER_MESSAGE
#undef READER_MESSAGE

}  // namespace tarnella::matrixio
