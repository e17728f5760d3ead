/*
 * Pins the reading and writing of dense matrices as .npy data, down to the exact bytes written and
 * the exact error texts. The tests follow the path of a read: first the header parser, then the
 * conversion of a single element, then the whole matrix from a file, a stream, a memory buffer or
 * a pipe, and last the writer, whose output is fed back to the reader. Headers that NumPy would
 * not write are built in memory, while data come from fixtures with known values. Refusals are
 * compared as chains of nested errors, listed from the outermost inwards, and warnings by
 * capturing standard error around the call.
 */
#include "io/DenseNumpyFileIOSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/DenseBinFileIOSupport.h"
#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseMatrixIO.h"
#include "io/MappedNpyFile.h"
#include "io/io_test_util.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"

namespace tarnella::matrixio {
namespace {

using testing::ExpectErrorChain;
using testing::Level;
using testing::NarrowingCase;
using testing::NarrowingCases;
using testing::NpyFixture;
using testing::NpyFixtureInts;
using testing::ReadWholeFile;
using testing::ScratchDir;

const std::string kNoError = std::strerror(0);

// The floating point matrix of the NumPy-made fixtures (tests/data/io/make_npy_fixtures.py).
template <typename T>
RowMajorMatrix<T> Floats() {
  // All six values are exact in float, so the same literals serve both element types and results
  // can be compared with ==.
  RowMajorMatrix<T> m(2, 3);
  m << 0.5, -1.25, 3.0, 40.0, 5.75, -6.0;
  return m;
}

// A .npy image: magic, version, little-endian header length of 2 or 4 bytes, the header text.
std::string Npy(const std::string& header, int major = 1, int minor = 0) {
  // The length is given explicitly because the magic is raw bytes, not text. No padding is added,
  // so the caller's text decides the header length: the 60-byte text used below gives the length
  // bytes 3c 00 and a header of 10 + 60 = 70 bytes, or 72 in version 2.0, whose length field is
  // two bytes longer.
  std::string bytes = std::string("\x93NUMPY", 6) + static_cast<char>(major) + static_cast<char>(minor);
  const size_t n = header.size();
  bytes += static_cast<char>(n & 0xff);
  bytes += static_cast<char>((n >> 8) & 0xff);
  if (major >= 2) {
    bytes += static_cast<char>((n >> 16) & 0xff);
    bytes += static_cast<char>((n >> 24) & 0xff);
  }
  return bytes + header;
}

// Parses a header that has no data behind it, which shows that the parser asks for nothing beyond
// the header text. The byte count is optional, so tests that look only at the fields or at the
// error leave it null.
NumpyFileHeader Header(const std::string& bytes, int* header_bytes = nullptr) {
  std::istringstream in(bytes);
  return ReadNumpyFileHeader(in, header_bytes);
}

// ---- header ----

TEST(ReadNumpyFileHeader, ReadsWhatNumPyWrites) {
  // The trailing spaces and the newline belong to the header length, so they count as consumed: 10
  // bytes of preamble plus the whole text, not just the part up to the closing brace.
  const std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }          \n";
  int consumed = 0;
  const NumpyFileHeader h = Header(Npy(text), &consumed);
  EXPECT_EQ(h.type, kNumpyFloat64);
  EXPECT_EQ(h.element_size, 8);
  EXPECT_FALSE(h.fortran_order);
  EXPECT_TRUE(h.little_endian);
  EXPECT_EQ(h.rows, 3);
  EXPECT_EQ(h.cols, 4);
  EXPECT_EQ(consumed, 10 + static_cast<int>(text.size()));

  // Versions 2.0 and 3.0 carry a 4-byte length.
  for (int major : {2, 3}) {
    // The same text is parsed under both versions; the two extra length bytes move the text, and
    // so the data, from offset 10 to offset 12.
    SCOPED_TRACE(major);
    EXPECT_EQ(Header(Npy(text, major), &consumed).cols, 4);
    EXPECT_EQ(consumed, 12 + static_cast<int>(text.size()));
  }
}

TEST(ReadNumpyFileHeader, ParsesTheDictionaryLiteral) {
  struct Case {
    const char* text;
    int type, element_size;
    bool fortran, little;
    int64_t rows, cols;
  };
  // A one-dimensional shape becomes a single row, so (7,) gives 1 x 7. Keys may come in any order,
  // with either kind of quote and with free spacing, and the L suffix of Python 2 integers is
  // accepted. The '=' mark counts as little endian. 2147483647 is the largest dimension allowed,
  // one step before the refusals tested below.
  for (const Case& c : {
           Case{"{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3), }", kNumpyFloat32, 4, true, true, 2,
                3},
           Case{"{'descr': '>i8', 'fortran_order': False, 'shape': (7,), }", kNumpyInt64, 8, false, false, 1,
                7},
           Case{"{\"shape\":(5,6),'fortran_order':True , 'descr':'>i4'}\n", kNumpyInt32, 4, true, false, 5,
                6},
           Case{"{ 'fortran_order' : False ,\n 'shape' : ( 3L , 4L , ) , 'descr' : '=f8' }   ", kNumpyFloat64,
                8, false, true, 3, 4},
           Case{"{'descr': '<i4', 'fortran_order': False, 'shape': (2147483647, 1)}", kNumpyInt32, 4, false,
                true, 2147483647, 1},
           // A byte string: one element of n bytes, whatever the shape.
           Case{"{'descr': '|S3', 'fortran_order': False, 'shape': (), }", kNumpyByteString, 3, false, false,
                1, 1},
       }) {
    SCOPED_TRACE(c.text);
    const NumpyFileHeader h = Header(Npy(c.text));
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.element_size, c.element_size);
    EXPECT_EQ(h.fortran_order, c.fortran);
    EXPECT_EQ(h.little_endian, c.little);
    EXPECT_EQ(h.rows, c.rows);
    EXPECT_EQ(h.cols, c.cols);
  }
}

TEST(ReadNumpyFileHeader, RefusesWhatItCannotReadCorrectly) {
  // Fills the three dictionary values in as raw text, so a case can put something in one place
  // that is not valid there and leave the other two correct.
  auto header = [](const std::string& descr, const std::string& shape, const std::string& order = "False") {
    return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
  };
  const std::string f = "ReadNumpyFileHeader";
  // For errors of the dictionary's syntax, whose message quotes the whole header and then says
  // what was wrong with it.
  auto parse = [&](const std::string& text, const std::string& what) {
    return std::vector<Level>{{f, "Problem parsing the npy file header '" + text + "': " + what + "."}};
  };
  struct Case {
    std::string text;
    std::vector<Level> chain;
  };
  // The next texts each break one thing. The two large shapes fail at different points: 3000000000
  // fits a 64-bit integer and is refused by the range check, while 99999999999999999999 does not
  // fit and already fails in the conversion, so only the latter has stoll's error nested below it.
  const std::string cube = header("<f4", "(2, 3, 4)");
  const std::string none = header("<f4", "()");
  const std::string zero = header("<f4", "(0, 5)");
  const std::string negative = header("<f4", "(-1, 5)");
  const std::string huge = header("<f4", "(3000000000, 2)");
  // std::stoll alone would read 3 from '3.5' and stop at the point without complaint, so the
  // reader has to insist that the whole text was a number.
  const std::string fraction = header("<f4", "(3.5, 2)");
  const std::string word = header("<f4", "('a',)");
  const std::string overflow = header("<f4", "(99999999999999999999, 1)");
  const std::string not_tuple = header("<f4", "(3)");
  const std::string bad_order = header("<f4", "(3, 4)", "1");
  const std::string no_order = "{'descr': '<f4', 'shape': (3, 4), }";
  const std::string no_descr = "{'fortran_order': False, 'shape': (3, 4), }";
  const std::string no_shape = "{'descr': '<f4', 'fortran_order': False, }";
  const std::string extra = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), 'foo': 1}";
  // Positions in the messages count from 0 within the header text, without the preamble. Here the
  // closing brace is character 58 and the stray x character 60; the unclosed text below ends at
  // 58, where a key or a brace would have to follow.
  const std::string trailing = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), } x";
  const std::string unclosed = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), ";
  const std::string escaped = "{'descr': '<f\\x34', 'fortran_order': False, 'shape': (3, 4), }";
  const std::string shape_error_tail =
      ". Only 1 dimentional vectors and 2 dimensional matrices are supported.";
  // The chains also show how far a header gets before it is refused. A type with an unknown
  // byte-order mark, or with none, is quoted as it stands ('|i4', 'f8'), while '<u2' is quoted
  // without its mark. A negative byte-string length fails as a number, before any shape is looked
  // at.
  for (
      const Case& c : {
          Case{cube, {{f, "Problem reading matrix shape from the header '" + cube + "'" + shape_error_tail}}},
          Case{none, {{f, "Unable to convert ')' to an integer in '" + none + "'."}, {"", "stoll"}}},
          Case{zero,
               {{f, "Problem with matrix shape from numpy stream, got zero(s), (rows,cols) = (0, 5)."}}},
          Case{negative,
               {{f,
                 "Problem with matrix shape from numpy stream, dimensions must lie in [0, 2147483647], "
                 "(rows,cols) = (-1, 5)."}}},
          Case{huge,
               {{f,
                 "Problem with matrix shape from numpy stream, dimensions must lie in [0, 2147483647], "
                 "(rows,cols) = (3000000000, 2)."}}},
          Case{fraction,
               {{f, "Unable to convert '3.5' or '2' to a long long in '" + fraction + "'."}, {"", "stoll"}}},
          Case{word, {{f, "Unable to convert ''a'' to an integer in '" + word + "'."}, {"", "stoll"}}},
          Case{overflow,
               {{f, "Unable to convert '99999999999999999999' or '1' to a long long in '" + overflow + "'."},
                {"", "stoll"}}},
          Case{not_tuple, parse(not_tuple, "the shape is not a tuple")},
          Case{header("<u2", "(3, 4)"),
               {{f,
                 "Unsupported data type from numpy stream, got 'u2'. Supported types are i4, i8, f4 and "
                 "f8."}}},
          Case{header("f8", "(3, 4)"),
               {{f,
                 "Unsupported data type from numpy stream, got 'f8'. Supported types are i4, i8, f4 and "
                 "f8."}}},
          Case{header("|i4", "(3, 4)"),
               {{f,
                 "Unsupported data type from numpy stream, got '|i4'. Supported types are i4, i8, f4 and "
                 "f8."}}},
          Case{header("", "(3, 4)"),
               {{f,
                 "Unsupported data type from numpy stream, got ''. Supported types are i4, i8, f4 and f8."}}},
          Case{header("|S-1", "()"), {{f, "Unable to convert '-1' to an integer."}, {"", "stoi"}}},
          // A record array's field list: the type text follows the first character of the first
          // quoted text, so one-letter field names give the empty type.
          Case{"{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (3,), }",
               {{f,
                 "Unsupported data type from numpy stream, got ''. Supported types are i4, i8, f4 and f8."}}},
          Case{
              "{'descr': [('xy', '<i4', (2,)), ('z', '<f8')], 'fortran_order': False, 'shape': (3,), }",
              {{f,
                "Unsupported data type from numpy stream, got 'y'. Supported types are i4, i8, f4 and f8."}}},
          Case{"{'descr': [], 'fortran_order': False, 'shape': (3,), }",
               {{f,
                 "Unsupported data type from numpy stream, got ''. Supported types are i4, i8, f4 and f8."}}},
          Case{"{'descr': [('a', '<f8'), 'fortran_order': False, 'shape': (3,), }",
               parse("{'descr': [('a', '<f8'), 'fortran_order': False, 'shape': (3,), }",
                     "unterminated list of fields in 'descr'")},
          Case{bad_order, {{f, "Problem reading fortran order from the header '" + bad_order + "'."}}},
          Case{no_order, {{f, "Problem reading fortran order from the header '" + no_order + "'."}}},
          Case{no_descr, parse(no_descr, "missing key 'descr'")},
          Case{no_shape, parse(no_shape, "missing key 'shape'")},
          Case{extra, parse(extra, "unexpected or repeated key 'foo'")},
          Case{trailing, parse(trailing, "unexpected text after the dictionary at position 60")},
          Case{unclosed, parse(unclosed, "expected a quoted string at position 58")},
          Case{escaped, parse(escaped, "unsupported string at position 10")},
      }) {
    SCOPED_TRACE(c.text);
    // The parsed header is dropped; only the thrown chain counts, and it must match level by
    // level, so an added or lost nesting fails the test as a changed text does.
    ExpectErrorChain([&] { Header(Npy(c.text)); }, c.chain);
  }
}

TEST(ReadNumpyFileHeader, ARepeatedKeyTakesItsLastValueAsNumPyDoes) {
  // Python's dictionary literal keeps the last value of a key given twice, and np.load reads the
  // array that value describes: here 5 x 6 float64 in Fortran order.
  struct Case {
    std::string text;
    int type;
    bool fortran;
    int64_t rows, cols;
  };
  // The third case shows why a value may not be judged as soon as it is read: its first 'descr' is
  // a list of record fields, which would be refused by itself, yet the later '<f8' replaces it. In
  // the last case both the shape and the order are given twice, with other keys between the
  // repeats.
  for (const Case& c : {
           Case{"{'descr': '<f4', 'fortran_order': False, 'shape': (10, 3), 'shape': (5, 6), }",
                kNumpyFloat32, false, 5, 6},
           Case{"{'descr': '<f4', 'descr': '<f8', 'fortran_order': False, 'shape': (5, 6)}", kNumpyFloat64,
                false, 5, 6},
           Case{"{'descr': [('a', '<f8')], 'descr': '<f8', 'fortran_order': False, 'shape': (5, 6)}",
                kNumpyFloat64, false, 5, 6},
           Case{"{'shape': (5,), 'descr': '<f8', 'fortran_order': False, 'fortran_order': True, 'shape': (5, "
                "6)}",
                kNumpyFloat64, true, 5, 6},
       }) {
    SCOPED_TRACE(c.text);
    const NumpyFileHeader h = Header(Npy(c.text));
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.fortran_order, c.fortran);
    EXPECT_EQ(h.rows, c.rows);
    EXPECT_EQ(h.cols, c.cols);
  }
  // The last value decides a refusal too.
  const std::string refused = "{'descr': '<f8', 'fortran_order': False, 'shape': (5, 6), 'shape': (2, 3, 4)}";
  EXPECT_THROW_SOURCE_MESSAGE(Header(Npy(refused)), std::runtime_error, "ReadNumpyFileHeader",
                              "Problem reading matrix shape from the header '" + refused +
                                  "'. Only 1 dimentional vectors and 2 dimensional matrices are supported.");
}

TEST(ReadNumpyFileHeader, ChecksThePreamble) {
  const std::string f = "ReadNumpyFileHeader";
  const std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }\n";
  std::string bad_magic = Npy(text);
  // One changed byte inside the magic, with everything after it valid, so the refusal can rest on
  // the magic alone.
  bad_magic[1] = 'M';
  // Cleared so that an error number left by an earlier call cannot find its way into the texts
  // compared below.
  errno = 0;
  // The preamble is read in steps, and the "of N bytes" in a message is the end of the step that
  // failed: 8 bytes for magic and version, 10 with the short length field, 70 with the text. A
  // file cut at 9 bytes therefore misses 10, not 70.
  for (const auto& [bytes, want] : std::vector<std::pair<std::string, std::string>>{
           {bad_magic, "Not a numpy file: the stream does not start with the npy magic string."},
           {Npy(text, 4, 0),
            "Unsupported npy file format version 4.0. Supported versions are 1.0, 2.0 and 3.0."},
           {Npy(text, 1, 1),
            "Unsupported npy file format version 1.1. Supported versions are 1.0, 2.0 and 3.0."},
           {Npy(text, 0, 0),
            "Unsupported npy file format version 0.0. Supported versions are 1.0, 2.0 and 3.0."},
           // Where the stream simply ends, the message says how far it got (the header is 10 + 60 bytes).
           {"", "Error reading matrix from numpy stream: unexpected end of file after 0 of 8 bytes."},
           {Npy(text).substr(0, 5),
            "Error reading matrix from numpy stream: unexpected end of file after 5 of 8 bytes."},
           {Npy(text).substr(0, 9),
            "Error reading matrix from numpy stream: unexpected end of file after 9 of 10 bytes."},
           {Npy(text).substr(0, 30),
            "Error reading matrix from numpy stream: unexpected end of file after 30 of 70 bytes."},
           // A version 2.0 file reads a 4-byte length: with "{'" as its high bytes it claims
           // 60 + 0x7b << 16 + 0x27 << 24 bytes.
           {Npy(text, 2, 0).substr(0, 10) + text,
            "Error reading matrix from numpy stream: unexpected end of file after 70 of 662372424 bytes."},
       }) {
    // The bytes hold zeros and values that do not print, so they are shown escaped; otherwise a
    // failing case would be hard to recognise in the log.
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_THROW_SOURCE_MESSAGE(Header(bytes), std::runtime_error, f, want);
  }
  // A damaged 4-byte length far beyond the data: refused after reading what is there.
  std::string long_claim = Npy(text, 2, 0);
  // Byte 10 is the third length byte, so 0x7f adds 0x7f << 16 = 8323072. With the 60 of the text
  // and the 12 of the preamble that makes the 8323144 bytes of the message, while only 12 + 60 =
  // 72 are there.
  long_claim[10] = '\x7f';
  EXPECT_THROW_SOURCE_MESSAGE(
      Header(long_claim), std::runtime_error, f,
      "Error reading matrix from numpy stream: unexpected end of file after 72 of 8323144 bytes.");
}

TEST(ReadNumpyFileHeader, ReadsFromMemoryAndLeavesTheStreamAtTheData) {
  const std::string bytes = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  int consumed = 0;
  imemstream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const NumpyFileHeader h = ReadNumpyFileHeader(in, &consumed);
  EXPECT_EQ(consumed, 128);  // NumPy aligns the data to 64 bytes
  // The matrix reader goes on from the position the header parser leaves, so the stream must stand
  // exactly on the first data byte; one byte off would shift every element.
  EXPECT_EQ(in.tellg(), std::streampos(consumed));
  EXPECT_EQ(h.rows, 2);
  int from_buffer = 0;
  EXPECT_EQ(ReadNumpyFileHeader(bytes.data(), static_cast<std::streamsize>(bytes.size()), &from_buffer).cols,
            3);
  EXPECT_EQ(from_buffer, 128);
  // A header at an offset inside a larger buffer, as an archive member's.
  const std::string padded = "xxxx" + bytes;
  // The size passed is that of the member and not of the larger buffer, and the pointer need not
  // be the start of an allocation. A null count is accepted here too.
  EXPECT_EQ(ReadNumpyFileHeader(padded.data() + 4, static_cast<std::streamsize>(bytes.size()), nullptr).cols,
            3);
}

TEST(NumpyTypeName, NamesEveryCode) {
  // Written as plain numbers so that the values of the codes are pinned as well as their names. A
  // code outside the known ones, 7 or -1, gets a text instead of an error, since the function is
  // used while error messages are being built.
  EXPECT_EQ(NumpyTypeName(0), "32-bit int (i4)");
  EXPECT_EQ(NumpyTypeName(1), "64-bit int (i8)");
  EXPECT_EQ(NumpyTypeName(2), "32-bit float (f4)");
  EXPECT_EQ(NumpyTypeName(3), "64-bit float (f8)");
  EXPECT_EQ(NumpyTypeName(4), "Numpy string");
  EXPECT_EQ(NumpyTypeName(7), "Unknown numpy type");
  EXPECT_EQ(NumpyTypeName(-1), "Unknown numpy type");
}

// ---- elements ----

template <typename T, typename U>
T ReadOne(U stored, int type, bool swap = false) {
  // Takes the value's bytes as they lie in memory and, for a swapped read, reverses them to
  // imitate a file of the other byte order. The same flag then tells the reader to turn them back,
  // so the result must be equal either way.
  std::string bytes(reinterpret_cast<const char*>(&stored), sizeof stored);
  if (swap) bytes = std::string(bytes.rbegin(), bytes.rend());
  std::istringstream in(bytes);
  return ReadNextBinaryNumberFromNumpyStream<T>(in, type, sizeof stored, swap);
}

TEST(ReadNextBinaryNumberFromNumpyStream, ConvertsOrRefuses) {
  const std::string f = "ReadNextBinaryNumberFromNumpyStream";
  // The first value is the smallest int32, which still fits; the refusal below starts one above
  // the largest, at 2147483648. Widening keeps the stored value, so 0.1f read as double is the
  // float's value and not 0.1, while 0.1 read as float rounds to 0.1f.
  EXPECT_EQ(ReadOne<int>(int64_t{-2147483648LL}, kNumpyInt64), -2147483648);
  EXPECT_EQ(ReadOne<double>(int32_t{-7}, kNumpyInt32), -7.0);
  EXPECT_EQ(ReadOne<double>(0.1f, kNumpyFloat32), static_cast<double>(0.1f));
  EXPECT_EQ(ReadOne<float>(0.1, kNumpyFloat64), 0.1f);
  EXPECT_EQ(ReadOne<double>(0.1, kNumpyFloat64, true), 0.1);
  EXPECT_EQ(ReadOne<int>(int32_t{123456789}, kNumpyInt32, true), 123456789);
  EXPECT_EQ(ReadOne<float>(3.4028234663852886e38, kNumpyFloat64), std::numeric_limits<float>::max());

  EXPECT_THROW_SOURCE_MESSAGE(
      ReadOne<int>(int64_t{2147483648LL}, kNumpyInt64), std::runtime_error, f,
      "Unable to read int64 npy file into 32-bit int matrix due to overflow. Value 2147483648 "
      "can't be converted to an int32.");
  // Narrowing rounds to nearest, as NumPy's astype('float32') does: beyond the largest float but
  // below the midpoint 2^128 - 2^103 it reads as the largest float; the midpoint itself ties to
  // the even 2^128, an infinity, and is refused with what lies above it.
  const double midpoint = 3.4028235677973366e38;
  const float largest = std::numeric_limits<float>::max();
  struct Rounds {
    double stored;
    float want;
  };
  // The first pair lies slightly above the largest float, about 3.40282347e38, and is still
  // accepted. std::nextafter gives the last double before the midpoint, so the limit is pinned to
  // one step of a double on both signs.
  for (const Rounds& c :
       {Rounds{3.4028235e38, largest}, Rounds{-3.4028235e38, -largest},
        Rounds{std::nextafter(midpoint, 0.0), largest}, Rounds{-std::nextafter(midpoint, 0.0), -largest}}) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ReadOne<float>(c.stored, kNumpyFloat64), c.want);
  }
  struct Refused {
    double stored;
    const char* text;
  };
  // The text carries as many digits as the value needs: 17 for the midpoint, which could not be
  // told from its neighbours with fewer, and a single one for 1e+300 below.
  for (const Refused& c :
       {Refused{midpoint, "3.4028235677973366e+38"}, Refused{-midpoint, "-3.4028235677973366e+38"},
        Refused{3.4028236e38, "3.4028236e+38"}}) {
    SCOPED_TRACE(c.text);
    ExpectErrorChain(
        [&] { ReadOne<float>(c.stored, kNumpyFloat64); },
        {{f, std::string("Unable to read float64 npy file into 32-bit float matrix due to overflow. "
                         "Value ") +
                 c.text + " can't be converted to 32-bit float."},
         {"", "Encountered IEEE Inf during read"}});
  }
  // Narrowed to an infinity: the refusal of the infinity is nested under the conversion that made it.
  ExpectErrorChain([] { ReadOne<float>(1e300, kNumpyFloat64); },
                   {{f,
                     "Unable to read float64 npy file into 32-bit float matrix due to overflow. Value 1e+300 "
                     "can't be converted to 32-bit float."},
                    {"", "Encountered IEEE Inf during read"}});
  // An infinity in the file is refused as itself.
  ExpectErrorChain([] { ReadOne<float>(-std::numeric_limits<double>::infinity(), kNumpyFloat64); },
                   {{"", "Encountered IEEE Inf during read"}});
  try {
    ReadOne<double>(std::numeric_limits<float>::quiet_NaN(), kNumpyFloat32);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Encountered IEEE NaN during read");
  }
  // The eight bytes of a double are announced as int32. Type and element size have to agree, and a
  // pair that does not is refused as unsupported instead of reading part of the element.
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadOne<int>(1.0, kNumpyInt32), std::runtime_error, f,
      "Unsupported data type when reading numpy stream, the supported types are currently "
      "only int64, int32, float and double.");
}

// ---- matrix reader over the NumPy-made fixtures ----

struct FixtureCase {
  std::string file;
  int type;  // the file's type, for the refusals
};

TEST(ReadMatrixFromNumpyFile, ReadsEveryDtypeOrderAndByteOrder) {
  const std::string r = "ReadMatrixFromNumpyFile";
  const std::string n = "ReadNextBinaryNumberFromNumpyStream";
  // A type that cannot be converted fails at the first element, so the position is 0,0 in either
  // storage order. The outer level names the file's type and the position, the inner one the
  // reason and the cast to make in NumPy.
  auto refused = [&](const std::string& type, const std::string& why) {
    return std::vector<Level>{
        {r, "Unable to read and convert data type " + type + " from npy matrix at row,col 0,0"}, {n, why}};
  };
  // An int32 file is refused for float but read for double: a float has 24 significant bits, so
  // 16777217 would already change, while the 53 bits of a double hold every int32. An int64 file
  // is refused for both, since it may hold values beyond 53 bits.
  const auto i4_to_float = refused("32-bit int (i4)",
                                   "Unable to read an int32 npy file into a 32-bit float matrix. Try "
                                   "np.save('m.npy',m.astype('float32')).");
  // The refusal names the type the file was to be read into, and the cast that makes it fit.
  const std::string i8_to_float_why =
      "Unable to read int64 npy file into 32-bit float matrix. Try, for example, "
      "np.save('m.npy',m.astype('float32')).";
  const std::string i8_to_double_why =
      "Unable to read int64 npy file into 64-bit float matrix. Try, for example, "
      "np.save('m.npy',m.astype('float64')).";
  const auto f4_to_int = refused(
      "32-bit float (f4)",
      "Unable to read float32 npy file into a 32-bit int matrix. Try np.save('m.npy',m.astype('int32')).");
  const auto f8_to_int =
      refused("64-bit float (f8)",
              "Unable to read float64 npy file into 32-bit or 64-bit int matrix. Try, for example, "
              "np.save('m.npy',m.astype('int32')).");
  // Each type exists in four files, C or Fortran order with little or big endian bytes, and all
  // four must give the same row-major matrix or the same refusal. A mistake in one path, such as
  // swapping bytes but not transposing, then shows up against the others.
  for (const char* order : {"C", "F"}) {
    for (const char* endian : {"le", "be"}) {
      const std::string tail = std::string("_") + order + "_" + endian + ".npy";
      SCOPED_TRACE(tail);
      EXPECT_EQ(ReadMatrixFromNumpyFile<int>(NpyFixture("m23_i4" + tail)), NpyFixtureInts<int>());
      EXPECT_EQ(ReadMatrixFromNumpyFile<double>(NpyFixture("m23_i4" + tail)), NpyFixtureInts<double>());
      ExpectErrorChain([&] { ReadMatrixFromNumpyFile<float>(NpyFixture("m23_i4" + tail)); }, i4_to_float);

      EXPECT_EQ(ReadMatrixFromNumpyFile<int>(NpyFixture("m23_i8" + tail)), NpyFixtureInts<int>());
      ExpectErrorChain([&] { ReadMatrixFromNumpyFile<float>(NpyFixture("m23_i8" + tail)); },
                       refused("64-bit int (i8)", i8_to_float_why));
      ExpectErrorChain([&] { ReadMatrixFromNumpyFile<double>(NpyFixture("m23_i8" + tail)); },
                       refused("64-bit int (i8)", i8_to_double_why));

      for (const char* code : {"f4", "f8"}) {
        const std::string file = NpyFixture(std::string("m23_") + code + tail);
        EXPECT_EQ(ReadMatrixFromNumpyFile<float>(file), Floats<float>());
        EXPECT_EQ(ReadMatrixFromNumpyFile<double>(file), Floats<double>());
        ExpectErrorChain([&] { ReadMatrixFromNumpyFile<int>(file); },
                         std::string(code) == "f4" ? f4_to_int : f8_to_int);
      }
    }
  }
  for (const char* version : {"v1", "v2", "v3"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(ReadMatrixFromNumpyFile<double>(NpyFixture(std::string("m23_f8_C_le_") + version + ".npy")),
              Floats<double>());
  }
  // A one-dimensional array of five elements comes back as one row, not as a column, in line with
  // the shape rule of the header parser.
  RowMajorMatrix<float> vector(1, 5);
  vector << 1, 2, 3, 4, 5;
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(NpyFixture("vec5_f4.npy")), vector);
}

TEST(ReadMatrixFromNumpyFile, RefusesFixturesItCannotRepresent) {
  const std::string f = "ReadNumpyFileHeader";
  const std::string r = "ReadMatrixFromNumpyFile";
  auto text_of = [](const std::string& file) {
    const std::string bytes = ReadWholeFile(NpyFixture(file));
    // Cuts the header text out of a version 1.0 file, so the expected message quotes what NumPy
    // really wrote, padding included. The casts to unsigned char matter where char is signed: a
    // length byte of 0x80 or more would otherwise turn negative and spoil the sum.
    return bytes.substr(10,
                        static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8));
  };
  struct Case {
    std::string file;
    std::vector<Level> chain;
  };
  // The first cases are stopped by the header, the rest by the data. The byte string is one of the
  // latter: its header parses as a 1 x 1 matrix, and only the element reader finds that it has no
  // number to give.
  for (const Case& c : {
           Case{"cube_f4.npy",
                {{f, "Problem reading matrix shape from the header '" + text_of("cube_f4.npy") +
                         "'. Only 1 dimentional vectors and 2 dimensional matrices are supported."}}},
           Case{"scalar_f8.npy",
                {{f, "Unable to convert ')' to an integer in '" + text_of("scalar_f8.npy") + "'."},
                 {"", "stoll"}}},
           Case{"empty_0x3_f4.npy",
                {{f, "Problem with matrix shape from numpy stream, got zero(s), (rows,cols) = (0, 3)."}}},
           Case{"m23_i2.npy",
                {{f,
                  "Unsupported data type from numpy stream, got 'i2'. Supported types are i4, i8, f4 and "
                  "f8."}}},
           Case{"m23_b1.npy",
                {{f,
                  "Unsupported data type from numpy stream, got 'b1'. Supported types are i4, i8, f4 and "
                  "f8."}}},
           Case{"bytes_S3.npy",
                {{r, "Unable to read and convert data type Numpy string from npy matrix at row,col 0,0"},
                 {"ReadNextBinaryNumberFromNumpyStream",
                  "Unsupported data type when reading numpy stream, the supported types are currently only "
                  "int64, "
                  "int32, float and double."}}},
           // One block read, then every NaN is looked for before any infinity.
           Case{"inf_then_nan_f4_C.npy", {{"", "Encountered IEEE NaN during read at (row,col)=(1,2)."}}},
           // Element by element, column by column: the infinity at (0,1) comes first.
           Case{"inf_then_nan_f4_F.npy",
                {{r, "Unable to read and convert data type 32-bit float (f4) from npy matrix at row,col 0,1"},
                 {"", "Encountered IEEE Inf during read"}}},
           Case{"big_f8.npy",
                {{r, "Unable to read and convert data type 64-bit float (f8) from npy matrix at row,col 1,0"},
                 {"ReadNextBinaryNumberFromNumpyStream",
                  "Unable to read float64 npy file into 32-bit float matrix due to overflow. Value 1e+300 "
                  "can't "
                  "be converted to 32-bit float."},
                 {"", "Encountered IEEE Inf during read"}}},
       }) {
    SCOPED_TRACE(c.file);
    ExpectErrorChain([&] { ReadMatrixFromNumpyFile<float>(NpyFixture(c.file)); }, c.chain);
  }
  // The same infinity read as double takes the row-order element path.
  ExpectErrorChain(
      [] { ReadMatrixFromNumpyFile<double>(NpyFixture("inf_then_nan_f4_C.npy")); },
      {{r, "Unable to read and convert data type 32-bit float (f4) from npy matrix at row,col 0,1"},
       {"", "Encountered IEEE Inf during read"}});
  // A value that does not fit is reported where it stands, here the last element, so every earlier
  // one was converted. The same file could be refused only through its data, because nothing in an
  // int64 header tells how large the values are.
  ExpectErrorChain(
      [] { ReadMatrixFromNumpyFile<int>(NpyFixture("overflow_i8.npy")); },
      {{r, "Unable to read and convert data type 64-bit int (i8) from npy matrix at row,col 1,2"},
       {"ReadNextBinaryNumberFromNumpyStream",
        "Unable to read int64 npy file into 32-bit int matrix due to overflow. Value 2147483648 can't "
        "be converted to an int32."}});
  // The file refused above as float is read in full as double, so the refusal belongs to the
  // narrowing and not to the file.
  RowMajorMatrix<double> big = Floats<double>();
  big(1, 0) = 1e300;
  EXPECT_EQ(ReadMatrixFromNumpyFile<double>(NpyFixture("big_f8.npy")), big);
}

// Float64 values below float's range: a float matrix reads those that round to 0 as 0 and names the
// file with their count on standard error (1e-300, -1e-300 and 1e-46, below half the smallest float:
// 3 of them), by the file form and by the descriptor form the mapping loader falls back to; 1e-44
// rounds to the subnormal float 7 * 2^-149 and keeps a value. Read as double, nothing is said.
TEST(ReadMatrixFromNumpyFile, NamesTheFileWhoseFloat64ValuesBelowFloatWereReadAsZero) {
  RowMajorMatrix<float> want = Floats<float>();
  want(0, 1) = 0.0f;
  // Comparing with == treats -0 and 0 as equal, so the sign written here records what rounding
  // gives without being checked.
  want(1, 0) = -0.0f;
  want(1, 2) = 0.0f;
  // The smallest positive float is 2^-149, about 1.4e-45, and 1e-44 is 7.14 times that, which
  // rounds to 7. This value loses precision but is not zero, so it must not be counted: the
  // warning says 3 and not 4.
  want(0, 0) = 7 * std::numeric_limits<float>::denorm_min();
  RowMajorMatrix<double> exact = Floats<double>();
  exact(0, 1) = 1e-300;
  exact(1, 0) = -1e-300;
  exact(1, 2) = 1e-46;
  exact(0, 0) = 1e-44;
  for (const char* name : {"tiny_f8_C.npy", "tiny_f8_F.npy"}) {
    SCOPED_TRACE(name);
    const std::string file = NpyFixture(name);
    const std::string text = "Warning: float64 npy file '" + file +
                             "' read into 32-bit float matrix: 3 nonzero values below the range of 32-bit "
                             "float were read as 0.\n";
    ::testing::internal::CaptureStderr();
    // Each read stands between one start and one end of the capture. GoogleTest allows a single
    // capture of standard error at a time, so the text has to be fetched before the next capture
    // is started, also when nothing is expected.
    const RowMajorMatrix<float> got = ReadMatrixFromNumpyFile<float>(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), text);
    EXPECT_EQ(got, want);
    std::shared_ptr<const MappedNpyFile> mapped;
    ::testing::internal::CaptureStderr();
    const RowMajorMatrix<float> loaded =
        LoadDenseMatrixFromFileOrMapIt<float>(file.c_str(), 0, 0, true, &mapped);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), text);
    // The mapping stays null because float64 data cannot serve in place as a float matrix; the
    // loader hands back a converted copy instead, and with it the same warning, once.
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(loaded, want);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReadMatrixFromNumpyFile<double>(file), exact);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // The stream form has no file to name.
  ::testing::internal::CaptureStderr();
  std::istringstream in(ReadWholeFile(NpyFixture("tiny_f8_C.npy")));
  // The values are rounded exactly as in the file form, so the missing warning is the only
  // difference between the two.
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(in), want);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Nor does a file without such values.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(NpyFixture("m23_f8_C_le.npy")), Floats<float>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Float64 columns whose offset is large beside their spread lose it when narrowed to float: the file
// forms of the .npy and CSV readers say so once per file, naming the count of such columns, those made
// constant, the worst one and, when not every column, the first few of them; near the origin,
// coordinates and dates over a year nothing is said. The
// values read are those of the readers without the check: the double reader's, rounded, and the CSV
// stream form's. Fortran order and big-endian data narrow by their own paths and say the same.
TEST(ReadMatrixFromNumpyFile, SaysWhichFloat64ColumnsFloatCannotHold) {
  struct Case {
    std::string name;  // of the .npy file, before _f8.npy
    const char* csv;   // the same values as CSV text, before _f8.csv
    // The part of the warning after the name of its source, so one text serves both the .npy and
    // the CSV reader. It is empty where nothing may be said.
    std::string said;
  };
  std::vector<Case> cases;
  // Every case runs in the plain layout first. Two of them are then added in the other three
  // layouts, with the CSV name left unchanged: "unix_times" with "_F" reads unix_times_F_f8.npy
  // but still unix_times_f8.csv, since text has neither storage order nor byte order.
  for (const NarrowingCase& c : NarrowingCases()) cases.push_back({c.name, c.name, c.said});
  for (const NarrowingCase& c : NarrowingCases()) {
    if (std::string(c.name) != "unix_times" && std::string(c.name) != "offset_normal") continue;
    for (const char* layout : {"_F", "_be", "_F_be"})
      cases.push_back({c.name + std::string(layout), c.name, c.said});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string npy = NpyFixture(c.name + "_f8.npy");
    const std::string csv = NpyFixture(std::string(c.csv) + "_f8.csv");
    // An empty text must stay empty and not become a warning with no content, so the prefix is
    // added only where the case has something to say.
    const auto warning = [&](const std::string& source) {
      return c.said.empty() ? std::string() : "Warning: " + source + c.said;
    };
    // The reference is read as double and rounded afterwards, so it does not depend on the float
    // reader under test. It is made before the capture starts.
    const RowMajorMatrix<float> want = ReadMatrixFromNumpyFile<double>(npy).cast<float>();

    ::testing::internal::CaptureStderr();
    const RowMajorMatrix<float> got = ReadMatrixFromNumpyFile<float>(npy);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning("float64 npy file '" + npy + "'"));
    ASSERT_EQ(got.rows(), want.rows());
    // The comparison is by bits, stricter than ==, so a zero of the other sign would fail too. The
    // row count is asserted first because memcmp reads as many floats from the result as the
    // reference has.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * static_cast<size_t>(want.size())), 0);

    // The program's loader, which leaves a float64 file to the copying reader.
    std::shared_ptr<const MappedNpyFile> mapped;
    ::testing::internal::CaptureStderr();
    const RowMajorMatrix<float> loaded =
        LoadDenseMatrixFromFileOrMapIt<float>(npy.c_str(), 0, 0, true, &mapped);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning("float64 npy file '" + npy + "'"));
    EXPECT_EQ(loaded, want);

    ::testing::internal::CaptureStderr();
    const RowMajorMatrix<float> text = ReadMatrixFromCSVFile<float>(csv, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning("CSV file '" + csv + "'"));
    std::istringstream stream(ReadWholeFile(csv));
    // The stream form gives the reference for the CSV values: it has no file to name and makes no
    // check, so equal bits show that looking for lost columns does not alter what is read.
    const RowMajorMatrix<float> streamed = ReadMatrixFromCSVFile<float>(stream, false);
    ASSERT_EQ(text.rows(), streamed.rows());
    EXPECT_EQ(std::memcmp(text.data(), streamed.data(), sizeof(float) * static_cast<size_t>(text.size())), 0);

    // Read as double, nothing narrows and nothing is said.
    ::testing::internal::CaptureStderr();
    ReadMatrixFromNumpyFile<double>(npy);
    ReadMatrixFromCSVFile<double>(csv, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A stream that cannot seek, so the reader cannot measure the data before reading it.
class UnseekableBuffer : public std::streambuf {
 public:
  // The whole text becomes the get area at once, and the base class does the rest: std::streambuf
  // reports failure for every seek and end of file once the area is used up. The pointers must
  // come from the member, after the argument was moved into it.
  explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  // The get area points into this string, so it must not be changed after construction and has to
  // live as long as the buffer.
  std::string bytes_;
};

TEST(ReadMatrixFromNumpyFile, ShortDataIsRefusedBeforeReading) {
  const std::string r = "ReadMatrixFromNumpyFile";
  errno = 0;
  const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  // One byte less than the 24 of the data is enough for a refusal; no matrix with a partly filled
  // last element is returned.
  const std::string cut = whole.substr(0, whole.size() - 1);
  imemstream in(cut.data(), static_cast<std::streamsize>(cut.size()));
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadMatrixFromNumpyFile<float>(in), std::runtime_error, r,
      "Numpy data too short: shape (2,3) of 4-byte elements, but only 23 bytes of data are present.");
  // A header that claims far more than the data: no allocation is attempted.
  const std::string claim =
      Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2000000000, 2000000000), }\n");
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromNumpyFile<double>(claim.data(), static_cast<int>(claim.size())),
                              std::runtime_error, r,
                              "Numpy data too short: shape (2000000000,2000000000) of 8-byte elements, but "
                              "only 0 bytes of data are present.");

  // A stream that cannot seek is read as far as it goes before anything is allocated, whichever
  // path its data would take.
  for (const char* file : {"m23_f4_C_le.npy", "m23_f4_C_be.npy", "m23_f4_F_le.npy"}) {
    SCOPED_TRACE(file);
    const std::string bytes = ReadWholeFile(NpyFixture(file));
    // The three files are little endian row order, swapped, and column order. Two bytes are cut,
    // which leaves 22 of 24, and the message must count them correctly although the length could
    // not be asked for in advance.
    UnseekableBuffer buffer(bytes.substr(0, bytes.size() - 2));
    std::istream stream(&buffer);
    EXPECT_THROW_SOURCE_MESSAGE(
        ReadMatrixFromNumpyFile<float>(stream), std::runtime_error, r,
        "Numpy data too short: shape (2,3) of 4-byte elements, but only 22 bytes of data are present.");
    // The same stream with all its bytes is read normally, so the refusal above comes from the
    // missing bytes and not from the failing seek.
    UnseekableBuffer whole(bytes);
    std::istream complete(&whole);
    EXPECT_EQ(ReadMatrixFromNumpyFile<float>(complete), Floats<float>());
  }
}

TEST(ReadMatrixFromNumpyFile, ANamedPipeHoldsNoMoreMemoryThanItDelivers) {
  ScratchDir dir;
  // (20000, 20000) doubles would be 3.2 GB; the pipe delivers 16 bytes of them.
  const std::string claim =
      Npy("{'descr': '<f8', 'fortran_order': False, 'shape': (20000, 20000), }\n") + std::string(16, '\0');
  // A peak can only rise, so the value from before the read is needed: memory used by earlier
  // tests is already in it and drops out of the difference.
  const long before = testing::PeakKilobytes();
  {
    testing::FifoFeeder pipe(dir.File("claim.npy"), claim);
    EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromNumpyFile<double>(pipe.path()), std::runtime_error,
                                "ReadMatrixFromNumpyFile",
                                "Numpy data too short: shape (20000,20000) of 8-byte elements, but only 16 "
                                "bytes of data are present.");
  }
  // The limit of 64 MB leaves room for whatever the test itself uses and is still some fifty times
  // below the 3.2 GB that the header claims, so a matrix allocated on the header's word and
  // written to would be noticed.
  EXPECT_LT(testing::PeakKilobytes() - before, 64 * 1024);

  // A pipe that delivers everything gives its matrix, here in Fortran order, so neither the
  // refusal nor the column path depends on a file that can seek.
  testing::FifoFeeder pipe(dir.File("whole.npy"), ReadWholeFile(NpyFixture("m23_f4_F_le.npy")));
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(pipe.path()), Floats<float>());
}

TEST(ReadMatrixFromNumpyFile, LeavesBytesAfterTheDataUnread) {
  // The stream form takes exactly the bytes that the shape calls for, so a caller can go on
  // reading whatever follows the matrix. The buffer form accepts the same surplus without an
  // error.
  const std::string bytes = ReadWholeFile(NpyFixture("m23_i4_C_le.npy")) + "tail";
  std::istringstream in(bytes);
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(in), NpyFixtureInts<int>());
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(bytes.data(), static_cast<int>(bytes.size())),
            NpyFixtureInts<int>());
}

// Files of some megabytes are read in blocks on the library's threads: the file's matrix at every thread
// limit, with huge pages or without, and the refusal of the first NaN before any infinity, the NaN in
// a block after the infinity's. Both file forms whose values are the matrix's own type.
TEST(ReadMatrixFromNumpyFile, LargeFilesReadOnThreadsGiveTheFileAndItsRefusal) {
  ScratchDir dir;
  const int rows = 1500;
  const int cols = 701;  // 4.2 MB of floats, ragged against the blocks
  RowMajorMatrix<float> m(rows, cols);
  // The seed is fixed, so a failure can be repeated with the same matrix. The result is compared
  // with the matrix written, not with stored numbers, so it does not matter that the distribution
  // may differ between standard libraries.
  std::mt19937 random(66);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(random);
  RowMajorMatrix<float> bad = m;
  // In row order the infinity is element 10 * 701 + 5 = 7015 and the NaN element 1400 * 701 + 700
  // = 982100, almost 4 MB further on. A reader that stopped at the first bad block, or reported
  // whichever thread finished first, would name the infinity.
  bad(10, 5) = std::numeric_limits<float>::infinity();
  bad(1400, 700) = std::numeric_limits<float>::quiet_NaN();
  // Pairs a writer with the matching reader so that the same checks run over both formats. The
  // binary reader is handed the row and column counts and takes them from the test; the .npy
  // reader finds them in the header.
  struct Form {
    const char* name;
    std::function<void(const std::string&, const RowMajorMatrix<float>&)> write;
    std::function<RowMajorMatrix<float>(const std::string&)> read;
  };
  for (const Form& form :
       {Form{"npy",
             [](const std::string&path, const RowMajorMatrix<float>&x) {
               WriteMatrixToNumpyFile<float>(path, x, false);
             },
             [](const std::string&path) { return ReadMatrixFromNumpyFile<float>(path); }},
        Form{"bin",
             [](const std::string&path, const RowMajorMatrix<float>&x) {
               WriteMatrixToBinaryFile<float>(path, x);
             },
             [&](const std::string&path) { return ReadMatrixFromBinaryFile<float>(path, rows, cols); }}}) {
    SCOPED_TRACE(form.name);
    const std::string good_file = dir.File(std::string("good.") + form.name);
    const std::string bad_file = dir.File(std::string("bad.") + form.name);
    // Both files are written once, before the settings are varied, so every setting reads the same
    // bytes.
    form.write(good_file, m);
    form.write(bad_file, bad);
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      const RowMajorMatrix<float> got = form.read(good_file);
      // The shape is asserted before the bytes are compared, because memcmp reads as many floats
      // from the result as the written matrix has. ASSERT_EQ returns from the lambda only, not
      // from the test.
      ASSERT_EQ(got.rows(), rows);
      ASSERT_EQ(got.cols(), cols);
      EXPECT_EQ(std::memcmp(got.data(), m.data(), sizeof(float) * static_cast<size_t>(m.size())), 0);
      ExpectErrorChain([&] { form.read(bad_file); },
                       {{"", "Encountered IEEE NaN during read at (row,col)=(1400,700)."}});
    });
  }
}

TEST(ReadMatrixFromNumpyFile, NamesAMissingFile) {
  ScratchDir dir;
  // The scratch directory exists but nothing was written under this name, so opening fails with
  // ENOENT, and the message has to carry both the path and the system's reason.
  const std::string missing = dir.File("missing.npy");
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadMatrixFromNumpyFile<float>(missing), std::runtime_error, "ReadMatrixFromNumpyFile",
      "Error reading matrix from numpy file '" + missing + "': " + std::strerror(ENOENT) + ".");
}

TEST(ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer, DescribesTheDataInPlace) {
  const std::string bytes = ReadWholeFile(NpyFixture("m23_f8_C_le_v1.npy"));
  NumpyMatrixView view;
  EXPECT_EQ(ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(view, bytes.data(),
                                                                        static_cast<int>(bytes.size())),
            kNumpyFloat64);
  EXPECT_EQ(view.rows, 2);
  EXPECT_EQ(view.cols, 3);
  // The view numbers its element kinds separately: a float64 element has kind 2 here, while
  // NumpyTypeName knows the same type by code 3. The two numbers must not be used for one another.
  EXPECT_EQ(view.element_kind, 2);
  // The pointer goes straight into the caller's buffer, past the 128 bytes of the header. Nothing
  // is copied, so the view is good only as long as that buffer exists and is left unchanged.
  EXPECT_EQ(view.data, bytes.data() + 128);
  double first;
  // Copied out instead of read through a cast pointer, since nothing promises that a position
  // inside a string's buffer is aligned for a double.
  std::memcpy(&first, view.data, sizeof first);
  EXPECT_EQ(first, 0.5);

  // Each file breaks one of the conditions for use in place: column order, big endian bytes, or an
  // element type that has no kind in the view. As nothing is converted here, each is refused,
  // although the copying reader accepts the first two.
  for (const char* file : {"m23_f8_F_le.npy", "m23_f8_C_be.npy", "m23_i8_C_le.npy"}) {
    SCOPED_TRACE(file);
    const std::string other = ReadWholeFile(NpyFixture(file));
    EXPECT_THROW_SOURCE_MESSAGE(
        ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(view, other.data(),
                                                                    static_cast<int>(other.size())),
        std::invalid_argument, "ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer",
        "Matrix must be row-major, little endian, and float32, float64, or int32 type");
  }
  // The last of the six doubles is missing. The data have to be checked against the shape even
  // though nothing is read, or the view would reach past the end of the buffer.
  EXPECT_THROW(ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(
                   view, bytes.data(), static_cast<int>(bytes.size()) - 8),
               std::runtime_error);
}

TEST(imemstream, SeeksWithinItsBufferOnly) {
  const char bytes[] = "0123456789";
  // The array has an eleventh byte, the terminating zero, which is kept out of the stream by
  // passing 10. Position 10 is therefore the end and 11 the first position outside.
  imemstream in(bytes, 10);
  char c;
  in.seekg(4);
  in.get(c);
  EXPECT_EQ(c, '4');
  in.seekg(-2, std::ios_base::end);
  in.get(c);
  EXPECT_EQ(c, '8');
  // Reading '8' left the stream at 9, so three back is 6.
  in.seekg(-3, std::ios_base::cur);
  EXPECT_EQ(in.tellg(), std::streampos(6));
  in.seekg(11);
  EXPECT_TRUE(in.fail());
  // tellg gives -1 on a stream in a failed state, so the state has to be cleared before the
  // position can be looked at. It is still 6: a refused seek moves nothing.
  in.clear();
  EXPECT_EQ(in.tellg(), std::streampos(6));
  // The end itself may be sought, as this is how the length of the data is measured; it is only
  // the read from there that fails.
  in.seekg(0, std::ios_base::end);
  EXPECT_FALSE(in.get(c));
}

// ---- writer ----

template <typename T>
std::string WriteNpyToString(const RowMajorMatrix<T>& m, bool fortran_order) {
  // Writes through the stream form, so the tests can look at every byte without a file in between.
  std::ostringstream out;
  WriteMatrixToNumpyFile<T>(out, m, fortran_order);
  return out.str();
}

TEST(WriteMatrixToNumpyFile, WritesTheExactBytesOfVersion1) {
  RowMajorMatrix<float> m(3, 4);
  for (int k = 0; k < 12; ++k) m.data()[k] = static_cast<float>(k) / 4;
  const std::string bytes = WriteNpyToString<float>(m, false);
  // 10 bytes of preamble, 70 of text and 12 * 4 = 48 of data. The dictionary takes 59 characters
  // and the newline one, so 10 spaces bring the start of the data to 80, a multiple of 16.
  ASSERT_EQ(bytes.size(), 128u);
  // The length is passed along because the bytes contain zeros, at which a string built from the
  // literal alone would end.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x93NUMPY\x01\x00\x46\x00", 10));  // H = 70
  EXPECT_EQ(bytes.substr(10, 70),
            "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }" + std::string(10, ' ') + "\n");
  EXPECT_EQ(std::memcmp(bytes.data() + 80, m.data(), 48), 0);
}

TEST(WriteMatrixToNumpyFile, AlignsTheDataTo16Bytes) {
  // Shapes with more digits make the dictionary longer and so change the padding: (1, 5) needs 10
  // spaces, (100, 10) needs 7 and (12345, 1) needs 6. The empty 0 x 3 matrix is written as a
  // header without data, although the reader refuses a shape with a zero.
  for (auto [rows, cols] : std::vector<std::pair<int, int>>{{1, 5}, {0, 3}, {12345, 1}, {3, 4}, {100, 10}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    const std::string bytes = WriteNpyToString<double>(RowMajorMatrix<double>::Zero(rows, cols), false);
    const int h = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    EXPECT_EQ((10 + h) % 16, 0);
    const std::string text = bytes.substr(10, h);
    EXPECT_EQ(text.back(), '\n');
    const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                             ", " + std::to_string(cols) + "), }";
    EXPECT_EQ(text.substr(0, dict.size()), dict);
    // At most 15 spaces, so the header grows to the next multiple of 16 and never by a further
    // step.
    EXPECT_LE(h - 1 - dict.size(), 15u);
    // Past the dictionary the first character that is not a space must be the final newline, so
    // the padding consists of spaces alone.
    EXPECT_EQ(text.find_first_not_of(' ', dict.size()), text.size() - 1);
    EXPECT_EQ(bytes.size(), 10u + h + 8u * rows * cols);
  }
  // The cases above write double, so the type text for int is looked at separately.
  EXPECT_NE(WriteNpyToString<int>(RowMajorMatrix<int>::Zero(1, 1), false).find("'descr': '<i4'"),
            std::string::npos);
}

TEST(WriteMatrixToNumpyFile, FortranOrderWritesColumnByColumn) {
  RowMajorMatrix<int> m(2, 3);
  m << 1, 2, 3, 4, 5, 6;
  const std::string bytes = WriteNpyToString<int>(m, true);
  EXPECT_NE(bytes.find("'fortran_order': True, 'shape': (2, 3)"), std::string::npos);
  // The shape in the header stays (2, 3) whatever the order; only the sequence of the data
  // changes, down each column before the next. Reading the bytes back must undo this and give the
  // row-major matrix again.
  const int column_major[6] = {1, 4, 2, 5, 3, 6};
  // 'True' is one character shorter than 'False', and one more space of padding makes up for it,
  // so the data start at 80 here as well.
  ASSERT_EQ(bytes.size(), 80u + sizeof column_major);
  EXPECT_EQ(std::memcmp(bytes.data() + 80, column_major, sizeof column_major), 0);
  std::istringstream in(bytes);
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(in), m);
}

TEST(WriteMatrixToNumpyFile, RoundTripsThroughTheReader) {
  ScratchDir dir;
  const std::string name = dir.File("m.npy");
  RowMajorMatrix<double> d(2, 2);
  // 1e-300 and 1e300 lie outside the range of float, so they survive the round trip only if no
  // step passes through it.
  d << 1e-300, -2.5, 3, 1e300;
  WriteMatrixToNumpyFile<double>(name, d, false);
  EXPECT_EQ(ReadMatrixFromNumpyFile<double>(name), d);
  WriteMatrixToNumpyFile<float>(name, Floats<float>(), true);
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(name), Floats<float>());
  // A block of a larger matrix.
  const RowMajorMatrix<float> big = Floats<float>();
  // Two columns of a three-column matrix are not contiguous: each row is followed by an element
  // that does not belong to the block. The writer has to step over it and store -1.25, 3, 5.75,
  // -6; copying four values in one piece would be wrong from the third on.
  WriteMatrixToNumpyFile(name, big.rightCols(2), false);
  EXPECT_EQ(ReadMatrixFromNumpyFile<float>(name), big.rightCols(2).eval());
}

// Takes `capacity` bytes, then fails every write.
class BoundedBuffer : public std::streambuf {
 public:
  explicit BoundedBuffer(size_t capacity) : capacity_(capacity) {}

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    // A block is taken whole or not at all: one that does not fit leaves the count unchanged and
    // reports 0 bytes written, which puts the stream in a failed state. errno is set as a full
    // disk would set it, because the writer's message quotes its text.
    if (written_ + static_cast<size_t>(n) > capacity_) {
      errno = ENOSPC;
      return 0;
    }
    written_ += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    // Single characters come through here, since no put area was ever set up and there is no room
    // to buffer them. The limit and the error are those of the block form, so the failure does not
    // depend on how the writer hands over its bytes.
    if (written_ + 1 > capacity_) {
      errno = ENOSPC;
      return traits_type::eof();
    }
    ++written_;
    return c;
  }

 private:
  size_t capacity_;
  // Counts accepted bytes only, so it never exceeds the capacity; the bytes themselves are not
  // kept.
  size_t written_ = 0;
};

TEST(WriteMatrixToNumpyFile, ReportsWriteFailures) {
  const std::string f = "WriteMatrixToNumpyFile";
  const std::string full = std::strerror(ENOSPC);
  // The header of a 2 x 3 float matrix takes 80 bytes, so each of these limits is reached inside
  // it: at its start, within the magic, on either side of the end of the 10-byte preamble, and
  // within the text. All of them must give the same message.
  for (size_t capacity : {0, 3, 9, 10, 50}) {
    SCOPED_TRACE(capacity);
    BoundedBuffer buffer(capacity);
    std::ostream out(&buffer);
    EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToNumpyFile<float>(out, Floats<float>(), false),
                                std::runtime_error, f, "Unable to write to numpy stream: " + full + ".");
  }
  // Here the 80 bytes of the header fit, but the 24 bytes of data would bring the total to 104.
  // The failure therefore comes from the binary matrix writer, and its error is nested below the
  // one that says which part of the file was being written.
  BoundedBuffer buffer(100);
  std::ostream out(&buffer);
  ExpectErrorChain([&] { WriteMatrixToNumpyFile<float>(out, Floats<float>(), false); },
                   {{"", "Unable to write binary matrix part of numpy file write."},
                    {"WriteMatrixToBinaryFile", "Error writing binary matrix : " + full + "."}});

  ScratchDir dir;
  // The directories in this path do not exist, so the file cannot even be opened; this message
  // names the file, unlike those for a failing stream.
  const std::string nowhere = dir.File("no/such/dir/m.npy");
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToNumpyFile<float>(nowhere, Floats<float>(), false),
                              std::runtime_error, f,
                              "Error writing to numpy file " + nowhere + ": " + std::strerror(ENOENT) + ".");
  // /dev/full can be opened like a file, but writing to it fails for lack of space, which tests
  // the path through a real file. Not every system has the device, so this part is skipped where
  // it is absent.
  if (testing::HaveDevFull()) {
    EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToNumpyFile<float>("/dev/full", Floats<float>(), false),
                                std::runtime_error, f, "Unable to write to numpy stream: " + full + ".");
  }
}

}  // namespace
}  // namespace tarnella::matrixio
