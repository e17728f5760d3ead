#include "io/DenseCSVFileIOSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/SparseCSVFileIOSupport.h"
#include "io/io_test_util.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "utils/UsableMemory.h"

namespace tarnella::matrixio {
namespace {

using testing::ExpectErrorChain;
using testing::Level;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

const char* const kIntName = "an integer number (32 bits)";
const char* const kFloatName = "a floating point number (single precision)";
const char* const kDoubleName = "a floating point number (double precision)";
const std::string kSuccess = std::strerror(0);
const std::string kRange = std::strerror(ERANGE);
const std::string kNoFile = std::strerror(ENOENT);
const std::string kNotANumber = "it is not a number";
const std::string kTrailing = "text follows the number";
const std::string kHeaderNote = " The first line is read as data: a header line is not read.";
// The last line of each cell's error: what to do about it.
const Level kNumbersOnly{"",
                         "A matrix file holds numbers only: replace the text by its value, or drop the "
                         "columns of text before saving (pandas: df.select_dtypes('number'))."};
const Level kOneNumber{"",
                       "A cell holds one number and cells are separated by commas: write the file again "
                       "with commas, as pandas' df.to_csv(path, index=False) does."};
const Level kMissing{"",
                     "Fill or drop the missing values before saving (pandas: df.fillna(0) or "
                     "df.dropna()), and save without the index column: df.to_csv(path, index=False)."};
const Level kNoHeader{"",
                      "Save the file without its header line and index column: pandas' df.to_csv(path, "
                      "header=False, index=False), NumPy's numpy.savetxt(path, a, delimiter=',')."};
const Level kIntRange{"",
                      "An integer matrix holds 32-bit values, from -2147483648 to 2147483647: scale the "
                      "values into that range before saving."};
const Level kFloatRange{"",
                        "Scale the values into the range of 32-bit floats (magnitudes up to about 3.4e38, "
                        "and non-zero ones from about 1.4e-45) before saving."};
const Level kDoubleRange{"",
                         "Scale the values into the range of 64-bit floats (magnitudes up to about 1.8e308, "
                         "and non-zero ones from about 4.9e-324) before saving."};

template <typename T>
RowMajorMatrix<T> Matrix(int rows, int cols, std::vector<T> values) {
  RowMajorMatrix<T> m(rows, cols);
  for (int k = 0; k < rows * cols; ++k) m(k / cols, k % cols) = values[k];
  return m;
}

template <typename T>
RowMajorMatrix<T> ReadCounting(const std::string& text, bool has_header = false,
                               std::vector<std::string>* names = nullptr) {
  std::istringstream in(text);
  std::vector<std::string> local;
  return ReadMatrixFromCSVFile<T>(in, names != nullptr ? names : &local, has_header);
}

template <typename T>
RowMajorMatrix<T> ReadGivenSize(const std::string& text, int rows, int cols, bool has_header = false) {
  std::istringstream in(text);
  return ReadMatrixFromCSVFile<T>(in, rows, cols, has_header);
}

template <typename T>
std::string WriteToString(const RowMajorMatrix<T>& m, const std::vector<std::string>& names = {}) {
  std::ostringstream out;
  WriteMatrixToCSVFile<T>(out, m, names);
  return out.str();
}

std::string Conversion(const std::string& cell, const char* type, int row, int col, const std::string& why) {
  return "Error converting cell '" + cell + "' to '" + type + "' at row " + std::to_string(row) + ", col " +
         std::to_string(col) + ": " + why + ".";
}

// What an empty cell's error says in place of "it is not a number": where it stands in the text,
// counted from 1, and what usually makes one.
std::string Empty(int line, int column) {
  return "it is empty (line " + std::to_string(line) + ", column " + std::to_string(column) +
         ", counting from 1); an empty cell is usually a missing value (pandas writes NaN as nothing: fill "
         "or drop missing values before saving) or the empty header of an index column (save with "
         "to_csv(path, index=False))";
}

std::string OutOfRange(const std::string& cell, const char* type, int row, int col, const std::string& why) {
  return "Cell '" + cell + "' is out of range to be converted to '" + type + "' at row " +
         std::to_string(row) + ", col " + std::to_string(col) + ": '" + why + "'.";
}

// ---- cell conversion ----

TEST(CSVCellTypeName, NamesTheThreeTypes) {
  EXPECT_EQ(CSVCellTypeName<int>(), kIntName);
  EXPECT_EQ(CSVCellTypeName<float>(), kFloatName);
  EXPECT_EQ(CSVCellTypeName<double>(), kDoubleName);
}

// One cell converted at row 1, column 2: by the checked conversion itself, and as the third cell of
// the second line through the counting reader (row 0 of a text read without a header line adds a
// note of its own, below), whose cells mostly take the in-place path. Both must agree
// on the value and on every error text.
struct CellCase {
  const char* cell;
  double value;              // when `chain` is empty
  std::vector<Level> chain;  // the checked conversion's error, outermost first
};

template <typename T>
void CheckCellCases(const std::vector<CellCase>& cases) {
  const CSVCellParseFunction<T> parse = GenerateCellParseFunction<T>();
  for (const CellCase& c : cases) {
    SCOPED_TRACE("cell '" + std::string(c.cell) + "' as " + CSVCellTypeName<T>());
    const std::string line = std::string("0,0,0,0\n0,0,") + c.cell + ",0\n";
    if (c.chain.empty()) {
      errno = 0;
      const T direct = parse(c.cell, 1, 2, CSVCellTypeName<T>());
      EXPECT_EQ(direct, static_cast<T>(c.value));
      EXPECT_EQ(errno, 0);
      const RowMajorMatrix<T> m = ReadCounting<T>(line);
      ASSERT_EQ(m.cols(), 4);
      EXPECT_EQ(m(1, 2), static_cast<T>(c.value));
    } else {
      errno = 0;
      ExpectErrorChain([&] { parse(c.cell, 1, 2, CSVCellTypeName<T>()); }, c.chain);
      std::vector<Level> wrapped = c.chain;
      wrapped.insert(wrapped.begin(), Level{"", "Unable to correctly read in CSV file."});
      errno = 0;
      ExpectErrorChain([&] { ReadCounting<T>(line); }, wrapped);
    }
  }
}

// The cell tables put every cell at row 1, column 2.
const Level kInf{"", "Encountered IEEE Inf during read at (row,col)=(1,2)."};
const Level kNaN{"", "Encountered IEEE NaN during read at (row,col)=(1,2)."};

// What pandas writes: a missing value as nothing, and an index column under an empty name. Each
// empty cell is named with its line and column in the text, whether or not a header line is read,
// for every type; row and col in the text count data rows and cells from 0.
TEST(ConvertCSVCellChecked, SaysWhereACellIsEmptyAndWhatUsuallyMakesOne) {
  struct Case {
    const char* text;
    bool has_header;
    int row, col, line, column;
  };
  for (const Case& c :
       {Case{",a,b\n0,1.5,2\n", false, 0, 0, 1, 1}, Case{"1,2,3\n4,,6\n", false, 1, 1, 2, 2},
        Case{"a,b,c\n1,2,3\n3,4,5\n5,,7\n", true, 2, 1, 4, 2}, Case{"a,b\n,2\n", true, 0, 0, 2, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const std::string note = !c.has_header && c.row == 0 ? kHeaderNote : "";
    const Level way_on = note.empty() ? kMissing : kNoHeader;
    const Level wrap{"", "Unable to correctly read in CSV file."};
    ExpectErrorChain([&] { ReadCounting<int>(c.text, c.has_header); },
                     {wrap,
                      {"operator()", Conversion("", kIntName, c.row, c.col, Empty(c.line, c.column)) + note},
                      {"", "stoi: no number at the start of ''"},
                      way_on});
    ExpectErrorChain(
        [&] { ReadCounting<float>(c.text, c.has_header); },
        {wrap,
         {"operator()", Conversion("", kFloatName, c.row, c.col, Empty(c.line, c.column)) + note},
         {"", "stof: no number at the start of ''"},
         way_on});
    ExpectErrorChain(
        [&] { ReadCounting<double>(c.text, c.has_header); },
        {wrap,
         {"operator()", Conversion("", kDoubleName, c.row, c.col, Empty(c.line, c.column)) + note},
         {"", "stod: no number at the start of ''"},
         way_on});
  }
  // The bare conversion counts its rows after a header line, as the readers that take one do.
  ExpectErrorChain([] { GenerateCellParseFunction<double>()("", 1, 2, kDoubleName); },
                   {{"operator()", Conversion("", kDoubleName, 1, 2, Empty(3, 3))},
                    {"", "stod: no number at the start of ''"},
                    kMissing});
}

TEST(ConvertCSVCellChecked, IntCells) {
  const char* t = kIntName;
  const Level trailing_int{"operator()", "Cell '1.5' contains more than a single integer value"};
  CheckCellCases<int>({
      {" 42 ", 42, {}},
      {"-17\r", -17, {}},
      {"+0", 0, {}},
      {"007", 7, {}},
      {"-2147483648", -2147483648.0, {}},
      {"2147483647", 2147483647.0, {}},
      {"1.5", 0, {{"operator()", Conversion("1.5", t, 1, 2, kTrailing)}, trailing_int, kOneNumber}},
      // strtol itself does not overflow here; the message still names the range error.
      {"2147483648",
       0,
       {{"operator()", OutOfRange("2147483648", t, 1, 2, kRange)},
        {"", "stoi: '2147483648' is out of range"},
        kIntRange}},
      {"99999999999999999999",
       0,
       {{"operator()", OutOfRange("99999999999999999999", t, 1, 2, kRange)},
        {"", "stoi: '99999999999999999999' is out of range"},
        kIntRange}},
      {"0x10",
       0,
       {{"operator()", Conversion("0x10", t, 1, 2, kTrailing)},
        {"operator()", "Cell '0x10' contains more than a single integer value"},
        kOneNumber}},
      {"1e39",
       0,
       {{"operator()", Conversion("1e39", t, 1, 2, kTrailing)},
        {"operator()", "Cell '1e39' contains more than a single integer value"},
        kOneNumber}},
      {"inf",
       0,
       {{"operator()", Conversion("inf", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of 'inf'"},
        kNumbersOnly}},
      {"nan",
       0,
       {{"operator()", Conversion("nan", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of 'nan'"},
        kNumbersOnly}},
      {"   ",
       0,
       {{"operator()", Conversion("   ", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of '   '"},
        kNumbersOnly}},
      {"-",
       0,
       {{"operator()", Conversion("-", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of '-'"},
        kNumbersOnly}},
      {"+-1",
       0,
       {{"operator()", Conversion("+-1", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of '+-1'"},
        kNumbersOnly}},
      {"abc",
       0,
       {{"operator()", Conversion("abc", t, 1, 2, kNotANumber)},
        {"", "stoi: no number at the start of 'abc'"},
        kNumbersOnly}},
      {"1 2",
       0,
       {{"operator()", Conversion("1 2", t, 1, 2, kTrailing)},
        {"operator()", "Cell '1 2' contains more than a single integer value"},
        kOneNumber}},
  });
}

TEST(ConvertCSVCellChecked, FloatCells) {
  const char* t = kFloatName;
  CheckCellCases<float>({
      {" 42 ", 42, {}},
      {"0.1", 0.1f, {}},
      {" -1.5e3\r", -1500, {}},
      {"+0.25", 0.25, {}},
      {".5", 0.5, {}},
      {"5.", 5, {}},
      {"-0", 0, {}},
      {"0x10", 16, {}},
      {"3.4028235e38", std::numeric_limits<float>::max(), {}},
      {"1.17549435e-38", std::numeric_limits<float>::min(), {}},
      {"1e39",
       0,
       {{"operator()", OutOfRange("1e39", t, 1, 2, kRange)},
        {"", "stof: '1e39' is out of range"},
        kFloatRange}},
      {"1e-400",
       0,
       {{"operator()", OutOfRange("1e-400", t, 1, 2, kRange)},
        {"", "stof: '1e-400' is out of range"},
        kFloatRange}},
      // Subnormal results, which the C library reports as a range error, are values: the writer
      // prints them. Text that rounds to zero is refused.
      {"1e-40", 1e-40f, {}},
      {"1e-45", std::numeric_limits<float>::denorm_min(), {}},
      {"-1.1754942e-38", -1.1754942e-38f, {}},
      {"1.1754943e-38", std::numeric_limits<float>::min(), {}},
      {"7e-46",
       0,
       {{"operator()", OutOfRange("7e-46", t, 1, 2, kRange)},
        {"", "stof: '7e-46' is out of range"},
        kFloatRange}},
      {"inf", 0, {kInf}},
      {"-INF", 0, {kInf}},
      {"Infinity", 0, {kInf}},
      {"nan", 0, {kNaN}},
      {"NaN", 0, {kNaN}},
      {"-nan", 0, {kNaN}},
      {"abc",
       0,
       {{"operator()", Conversion("abc", t, 1, 2, kNotANumber)},
        {"", "stof: no number at the start of 'abc'"},
        kNumbersOnly}},
      {"1.5x",
       0,
       {{"operator()", Conversion("1.5x", t, 1, 2, kTrailing)},
        {"operator()", "Cell '1.5x' contains more than a single floating point value"},
        kOneNumber}},
      {"1e",
       0,
       {{"operator()", Conversion("1e", t, 1, 2, kTrailing)},
        {"operator()", "Cell '1e' contains more than a single floating point value"},
        kOneNumber}},
  });
}

TEST(ConvertCSVCellChecked, DoubleCells) {
  const char* t = kDoubleName;
  CheckCellCases<double>({
      {" 42 ", 42, {}},
      {"0.1", 0.1, {}},
      {"1e39", 1e39, {}},
      {"0x10", 16, {}},
      {"0x1p-3", 0.125, {}},
      {"0.000e-999", 0, {}},
      {"123456789012345678901234567890", 1.2345678901234568e29, {}},
      {"1e999",
       0,
       {{"operator()", OutOfRange("1e999", t, 1, 2, kRange)},
        {"", "stod: '1e999' is out of range"},
        kDoubleRange}},
      {"1e-400",
       0,
       {{"operator()", OutOfRange("1e-400", t, 1, 2, kRange)},
        {"", "stod: '1e-400' is out of range"},
        kDoubleRange}},
      {"1e-310", 1e-310, {}},
      {"-4.9e-324", -std::numeric_limits<double>::denorm_min(), {}},
      {"2.2250738585072012e-308", std::numeric_limits<double>::min(), {}},
      {"2e-324",
       0,
       {{"operator()", OutOfRange("2e-324", t, 1, 2, kRange)},
        {"", "stod: '2e-324' is out of range"},
        kDoubleRange}},
      {"inf", 0, {kInf}},
      {"-Infinity", 0, {kInf}},
      {"nan", 0, {kNaN}},
      {"nan(123)", 0, {kNaN}},
      {"abc",
       0,
       {{"operator()", Conversion("abc", t, 1, 2, kNotANumber)},
        {"", "stod: no number at the start of 'abc'"},
        kNumbersOnly}},
      {"1 2",
       0,
       {{"operator()", Conversion("1 2", t, 1, 2, kTrailing)},
        {"operator()", "Cell '1 2' contains more than a single floating point value"},
        kOneNumber}},
  });
}

TEST(ConvertCSVCell, KeepsErrnoUnlessTheCLibraryReportsARangeError) {
  errno = EINTR;
  EXPECT_EQ(ConvertCSVCell<int>("12"), 12);
  EXPECT_EQ(errno, EINTR);
  EXPECT_THROW(ConvertCSVCell<double>("abc"), std::invalid_argument);
  EXPECT_EQ(errno, EINTR);
  EXPECT_THROW(ConvertCSVCell<double>("1e999"), std::out_of_range);
  EXPECT_EQ(errno, ERANGE);
}

TEST(ConvertCSVCell, AnEmbeddedNulByteIsNotTheEndOfTheCell) {
  const std::string cell(
      "12\0"
      "34",
      5);
  EXPECT_THROW(ConvertCSVCell<int>(cell), std::runtime_error);
  EXPECT_THROW(ConvertCSVCell<double>(cell), std::runtime_error);
}

// Cells of many shapes: the counting reader (mostly the in-place path) and the checked conversion
// give the same value bit for bit, or both fail with the same text (in row 1: row 0 adds a note).
template <typename T>
void CompareReaderWithCheckedConversion(const std::vector<std::string>& cells) {
  const CSVCellParseFunction<T> parse = GenerateCellParseFunction<T>();
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string& cell = cells[k];
    std::string direct_error;
    T direct{};
    errno = 0;
    try {
      direct = parse(cell, 1, 1, CSVCellTypeName<T>());
    } catch (const std::exception& e) {
      direct_error = tarnella::testing::ParseSourceMessage(e.what()).text;
    }
    std::string read_error;
    T read{};
    errno = 0;
    try {
      read = ReadCounting<T>("0,0\n0," + cell + "\n")(1, 1);
    } catch (const std::exception& e) {
      try {
        std::rethrow_if_nested(e);
      } catch (const std::exception& cause) {
        read_error = tarnella::testing::ParseSourceMessage(cause.what()).text;
      }
    }
    ASSERT_EQ(direct_error, read_error) << "cell '" << cell << "'";
    if (direct_error.empty()) {
      ASSERT_EQ(std::memcmp(&direct, &read, sizeof(T)), 0) << "cell '" << cell << "'";
    }
    // The given-size reader takes the same in-place path (its cell errors are not wrapped): the
    // fixed cells and a sample of the random ones.
    if (k >= 64 && k % 16 != 0) continue;
    std::string sized_error;
    T sized{};
    errno = 0;
    try {
      sized = ReadGivenSize<T>("0,0\n0," + cell + "\n", 2, 2)(1, 1);
    } catch (const std::exception& e) {
      sized_error = tarnella::testing::ParseSourceMessage(e.what()).text;
    }
    ASSERT_EQ(direct_error, sized_error) << "cell '" << cell << "'";
    if (direct_error.empty()) {
      ASSERT_EQ(std::memcmp(&direct, &sized, sizeof(T)), 0) << "cell '" << cell << "'";
    }
  }
}

std::vector<std::string> ManyCells() {
  std::mt19937 rng(20240613);
  std::uniform_int_distribution<uint64_t> bits;
  std::vector<std::string> cells = {
      "0", "-0", "0.0", "00", "1e-45", "1.4e-45", "7e-46", "1e-38", "1.2e-38", "3.4028235e38", "3.4028236e38",
      "3.40282357e38", "4.9e-324", "2.2250738585072014e-308",
      // Just below the smallest normal values: they round up to it,
      // and the C library reports a range error.
      "1.1754943e-38", "-1.1754943e-38", "1.17549435e-38", "1.1754942e-38", "2.2250738585072012e-308",
      "-2.2250738585072012e-308", "2.2250738585072011e-308", "2.225073858507201e-308",
      "1.7976931348623157e308", "1.8e308", "  12", "12  ", "\t12\r", "+12", "1;5", "9223372036854775807",
      "-9223372036854775809", "2147483647", "-2147483649"};
  char text[64];
  for (int k = 0; k < 4000; ++k) {
    const uint64_t b = bits(rng);
    double d;
    std::memcpy(&d, &b, sizeof d);
    const float f = static_cast<float>(d);
    const char* formats[] = {"%.17g", "%.9g", "%.3e", "%.6g", "%a"};
    std::snprintf(text, sizeof text, formats[k % 5], k % 2 ? d : static_cast<double>(f));
    cells.push_back(text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(b));
    cells.push_back(text);
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(static_cast<int32_t>(b >> 32)) * 1e-3);
    cells.push_back(text);
  }
  return cells;
}

TEST(ReadMatrixFromCSVFile, InPlaceConversionAgreesWithTheCheckedConversion) {
  const std::vector<std::string> cells = ManyCells();
  CompareReaderWithCheckedConversion<int>(cells);
  CompareReaderWithCheckedConversion<float>(cells);
  CompareReaderWithCheckedConversion<double>(cells);
}

// The dense reader and the sparse reader (which converts every cell through the checked path) read
// one file to the same values, or refuse it with the same cell error.
template <typename T>
void CompareDenseWithSparse(const std::string& text) {
  SCOPED_TRACE(text);
  std::string dense_error, sparse_error;
  RowMajorMatrix<T> dense;
  RowMajorMatrix<T> sparse;
  try {
    dense = ReadCounting<T>(text);
  } catch (const std::exception& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      dense_error = tarnella::testing::ParseSourceMessage(cause.what()).text;
    }
  }
  try {
    std::istringstream in(text);
    sparse = RowMajorMatrix<T>(ReadSparseMatrixFromCSVFile<T>(in, false));
  } catch (const std::exception& e) {
    sparse_error = tarnella::testing::ParseSourceMessage(e.what()).text;
  }
  ASSERT_EQ(dense_error, sparse_error);
  if (dense_error.empty()) {
    ASSERT_EQ(dense.rows(), sparse.rows());
    ASSERT_EQ(dense.cols(), sparse.cols());
    EXPECT_EQ(std::memcmp(dense.data(), sparse.data(), sizeof(T) * static_cast<size_t>(dense.size())), 0);
  }
}

TEST(ReadMatrixFromCSVFile, DenseAndSparseReadersAgreeBelowTheSmallestNormalValue) {
  CompareDenseWithSparse<float>("1,2.5e-38\n-3.5e-38,1.17549435e-38\n");
  CompareDenseWithSparse<float>("1,2.5e-38\n-3.5e-38,1.1754943e-38\n");
  CompareDenseWithSparse<double>("1,2.2250738585072014e-308\n4e-308,5\n");
  CompareDenseWithSparse<double>("1,2.2250738585072014e-308\n4e-308,2.2250738585072012e-308\n");
  // The band rounds up to the smallest normal value, which both read.
  EXPECT_EQ(ReadCounting<float>("1.1754943e-38\n")(0, 0), std::numeric_limits<float>::min());
  EXPECT_EQ(ReadCounting<double>("2.2250738585072012e-308\n")(0, 0), std::numeric_limits<double>::min());
}

// ---- readers ----

TEST(ReadMatrixFromCSVFile, ReadsWhatTheWriterWrites) {
  const RowMajorMatrix<int> want = Matrix<int>(2, 3, {1, -2, 3, 40, 5, 6});
  for (const char* text : {"1, -2, 3\n40, 5, 6\n", "1, -2, 3\r\n40, 5, 6\r\n", "1,-2,3\n40,5,6"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadCounting<int>(text), want);
    EXPECT_EQ(ReadGivenSize<int>(text, 2, 3), want);
  }
}

TEST(ReadMatrixFromCSVFile, CutsCellsAtCommasOnly) {
  struct Case {
    const char* text;
    int rows, cols;
    std::vector<double> want;
  };
  for (const Case& c : {
           Case{"", 0, 0, {}},
           Case{"\n", 1, 0, {}},  // the writer's text for a matrix without elements
           Case{"\n\n", 2, 0, {}},
           Case{"1,2,\n3,4\n", 2, 2, {1, 2, 3, 4}},  // a comma at the end of a line adds no cell
           Case{"1 , 2\n", 1, 2, {1, 2}},
           Case{"7", 1, 1, {7}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const RowMajorMatrix<double> m = ReadCounting<double>(c.text);
    ASSERT_EQ(m.rows(), c.rows);
    ASSERT_EQ(m.cols(), c.cols);
    for (int k = 0; k < c.rows * c.cols; ++k) EXPECT_EQ(m(k / c.cols, k % c.cols), c.want[k]);
  }
}

TEST(ReadMatrixFromCSVFile, CountingReaderRefusesLinesOfAnotherLength) {
  const std::string t = kDoubleName;
  const Level wrap{"", "Unable to correctly read in CSV file."};
  auto format = [](int line, int expected, int got) {
    return Level{"ReadMatrixFromCSVFile", "Stream has incorrect format at line " + std::to_string(line) +
                                              ". Expected " + std::to_string(expected) +
                                              " columns, but got " + std::to_string(got) +
                                              " columns instead."};
  };
  struct Case {
    const char* text;
    std::vector<Level> chain;
  };
  errno = 0;
  for (const Case& c : {
           Case{"1,2\n3,4\n\n", {wrap, format(3, 2, 0)}},  // a blank last line
           // With CRLF that blank line holds one cell, a lone carriage return.
           Case{"1,2\r\n3,4\r\n\r\n",
                {wrap,
                 {"operator()", Conversion("\r", kDoubleName, 2, 0, kNotANumber)},
                 {"", "stod: no number at the start of '\r'"},
                 kNumbersOnly}},
           Case{"1,2\n3,4\n5,6,7\n", {wrap, format(3, 2, 3)}},
           Case{"1,2\n3\n", {wrap, format(2, 2, 1)}},
           // A line of the wrong length with a bad cell fails on the cell: cells convert first.
           Case{"1,2\n3,x,5\n",
                {wrap,
                 {"operator()", Conversion("x", kDoubleName, 1, 1, kNotANumber)},
                 {"", "stod: no number at the start of 'x'"},
                 kNumbersOnly}},
           Case{"1,,2\n",
                {wrap,
                 {"operator()", Conversion("", kDoubleName, 0, 1, Empty(1, 2)) + kHeaderNote},
                 {"", "stod: no number at the start of ''"},
                 kNoHeader}},
           Case{",\n",
                {wrap,
                 {"operator()", Conversion("", kDoubleName, 0, 0, Empty(1, 1)) + kHeaderNote},
                 {"", "stod: no number at the start of ''"},
                 kNoHeader}},
           // Empty lines before the first line with cells are refused as a later empty line is.
           Case{"\n1,2\n", {wrap, format(1, 2, 0)}},
           Case{"\n\n\n1,2\n3,4\n", {wrap, format(1, 2, 0)}},
           Case{"1,inf\n", {wrap, {"", "Encountered IEEE Inf during read at (row,col)=(0,1)."}}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    ExpectErrorChain([&] { ReadCounting<double>(c.text); }, c.chain);
  }
}

TEST(ReadMatrixFromCSVFile, FieldNamesAreCutLikeCellsAndKeptUnchanged) {
  std::vector<std::string> names = {"kept"};
  const RowMajorMatrix<int> m = ReadCounting<int>("x, y\r\n1,2\r\n3,4\r\n", true, &names);
  EXPECT_EQ(m, Matrix<int>(2, 2, {1, 2, 3, 4}));
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "x", " y\r"}));

  names.clear();
  const RowMajorMatrix<int> only_names = ReadCounting<int>("x,y", true, &names);
  EXPECT_EQ(only_names.rows(), 0);
  EXPECT_EQ(only_names.cols(), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));

  // The writer's text for names over a matrix of no rows: the names, then an empty line.
  ExpectErrorChain([] { ReadCounting<int>("a,b\n\n", true); },
                   {{"", "Unable to correctly read in CSV file."},
                    {"ReadMatrixFromCSVFile",
                     "Stream has incorrect format at line 1. Expected 2 columns, but got 0 "
                     "columns instead."}});
}

TEST(ReadMatrixFromCSVFile, AnEmptyFieldNameLineMeansWhatEachReaderSaysOfIt) {
  // The counting reader takes its column count from the field-name line only when that line holds
  // names; an empty one leaves it to the first data line.
  std::vector<std::string> names;
  EXPECT_EQ(ReadCounting<int>("\n88\n", true, &names), Matrix<int>(1, 1, {88}));
  EXPECT_TRUE(names.empty());
  // The given-size reader requires exactly cols names, so it refuses the same stream.
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadGivenSize<int>("\n88\n", 1, 1, true), std::runtime_error, "ReadMatrixFromCSVFile",
      "Stream has incorrect format at line 0. Expected 1 columns, but got 0 columns instead.");
}

TEST(ReadMatrixFromCSVFile, GivenSizeReaderRequiresExactlyItsShape) {
  const RowMajorMatrix<float> want = Matrix<float>(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(ReadGivenSize<float>("a,b\n1,2\n3,4\n", 2, 2, true), want);
  struct Case {
    const char* text;
    int rows, cols;
    bool header;
    std::string want;
  };
  for (const Case& c : {
           Case{"a,b,c\n1,2\n", 1, 2, true,
                "Stream has incorrect format at line 0. Expected 2 columns, but got 3 columns instead."},
           Case{"1,2\n3,4,5\n", 2, 2, false,
                "Stream has incorrect format at line 2. Expected 2 columns, but got 3 columns instead."},
           Case{"1,2\n3,4\n5,6\n", 2, 2, false,
                "Stream has incorrect format. Expected 2 rows, but got 3 rows instead."},
           Case{"1,2\n3,4\n", 3, 2, false,
                "Stream has incorrect format. Expected 3 rows, but got 2 rows instead."},
           Case{"1,2\n", 0, 2, false,
                "Stream has incorrect format. Expected 0 rows, but got 1 rows instead."},
           Case{"", 1, 1, false, "Stream has incorrect format. Expected 1 rows, but got 0 rows instead."},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(ReadGivenSize<float>(c.text, c.rows, c.cols, c.header), std::runtime_error,
                                "ReadMatrixFromCSVFile", c.want);
  }
  // Its cell errors are not wrapped.
  errno = 0;
  ExpectErrorChain([] { ReadGivenSize<int>("1,2\n3,y\n", 2, 2); },
                   {{"operator()", Conversion("y", kIntName, 1, 1, kNotANumber)},
                    {"", "stoi: no number at the start of 'y'"},
                    kNumbersOnly});
  ExpectErrorChain([] { ReadGivenSize<int>("1,2\n", -1, 2); },
                   {{"ReadMatrixFromCSVFile",
                     "Unable to allocate matrix of size (rows,cols)=(-1,2) for reading from CSV file."},
                    {"", "std::bad_alloc"}});
}

TEST(ReadRowsColsFromCSVFile, CountsWithoutConverting) {
  struct Case {
    const char* text;
    bool header;
    std::pair<int, int> checked, unchecked;
  };
  for (const Case& c : {
           Case{"", false, {0, 0}, {0, 0}},
           Case{"", true, {0, 0}, {0, 0}},  // no field-name line to discount
           Case{"a,b\n1,2\n", true, {1, 2}, {1, 2}},
           Case{"\n1,2\n", false, {2, 2}, {2, 2}},
           Case{"x,abc\ny,z\n", false, {2, 2}, {2, 2}},
       }) {
    SCOPED_TRACE(c.text);
    std::istringstream a(c.text), b(c.text);
    EXPECT_EQ(ReadRowsColsFromCSVFile(a, c.header), c.checked);
    EXPECT_EQ(ReadRowsColsFromCSVFileNoColumnConsistencyCheck(b, c.header), c.unchecked);
  }
  std::istringstream a("1,2\n3\n"), b("1,2\n3\n");
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadRowsColsFromCSVFile(a, false), std::runtime_error, "ReadRowsColsFromCSVFile",
      "Stream has incorrect format at line 1. Expected 2 columns, but got 1 columns instead.");
  EXPECT_EQ(ReadRowsColsFromCSVFileNoColumnConsistencyCheck(b, false), std::make_pair(2, 2));
}

// A stream whose device fails part way.
class FailingBuffer : public std::streambuf {
 protected:
  int_type underflow() override {
    if (served_) {
      errno = EIO;
      throw std::runtime_error("device gone");
    }
    served_ = true;
    setg(text_, text_, text_ + 4);
    return traits_type::to_int_type(text_[0]);
  }

 private:
  char text_[5] = "1,2\n";
  bool served_ = false;
};

TEST(ReadMatrixFromCSVFile, AFailingStreamIsAnError) {
  const std::string io = std::strerror(EIO);
  {
    FailingBuffer buffer;
    std::istream in(&buffer);
    ExpectErrorChain([&] { ReadMatrixFromCSVFile<int>(in, false); },
                     {{"", "Unable to correctly read in CSV file."},
                      {"ReadMatrixFromCSVFile", "Error reading matrix from CSV stream: " + io + "."}});
  }
  {
    FailingBuffer buffer;
    std::istream in(&buffer);
    EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromCSVFile<int>(in, 1, 2, false), std::runtime_error,
                                "ReadMatrixFromCSVFile", "Error reading matrix from csv stream: " + io + ".");
  }
  {
    FailingBuffer buffer;
    std::istream in(&buffer);
    EXPECT_THROW_SOURCE_MESSAGE(ReadRowsColsFromCSVFile(in, false), std::runtime_error,
                                "ReadRowsColsFromCSVFile",
                                "Error reading matrix from csv stream: " + io + ".");
  }
}

TEST(ReadMatrixFromCSVFile, FileFormsReadAndNameAMissingFile) {
  ScratchDir dir;
  const std::string name = dir.File("m.csv");
  WriteWholeFile(name, "a,b\n1.5,2\n3,4\n");
  std::vector<std::string> names;
  EXPECT_EQ(ReadMatrixFromCSVFile<double>(name, &names, true), Matrix<double>(2, 2, {1.5, 2, 3, 4}));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadMatrixFromCSVFile<double>(name, 2, 2, true), Matrix<double>(2, 2, {1.5, 2, 3, 4}));
  EXPECT_EQ(ReadRowsColsFromCSVFile(name, true), std::make_pair(2, 2));

  const std::string missing = dir.File("missing.csv");
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromCSVFile<double>(missing, false), std::runtime_error,
                              "ReadMatrixFromCSVFile",
                              "Error reading matrix from csv file " + missing + ": " + kNoFile + ".");
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromCSVFile<double>(missing, 1, 1, false), std::runtime_error,
                              "ReadMatrixFromCSVFile",
                              "Error reading matrix from csv file '" + missing + "': " + kNoFile + ".");
  EXPECT_THROW_SOURCE_MESSAGE(ReadRowsColsFromCSVFile(missing, false), std::runtime_error,
                              "ReadRowsColsFromCSVFile",
                              "Error reading matrix from csv file '" + missing + "': " + kNoFile + ".");
  EXPECT_THROW_SOURCE_MESSAGE(ReadRowsColsFromCSVFileNoColumnConsistencyCheck(missing, false),
                              std::runtime_error, "ReadRowsColsFromCSVFileNoColumnConsistencyCheck",
                              "Error reading matrix from csv file " + missing + ": " + kNoFile + ".");
}

TEST(ReadMatrixFromCSVFile, LongLinesAndManyLinesCrossReadBlocks) {
  // A line longer than any read block, then many short lines.
  std::string text;
  const int wide = 100000;
  for (int j = 0; j < wide; ++j) text += (j ? "," : "") + std::to_string(j % 10);
  text += "\n";
  const RowMajorMatrix<int> m = ReadCounting<int>(text);
  ASSERT_EQ(m.rows(), 1);
  ASSERT_EQ(m.cols(), wide);
  for (int j = 0; j < wide; ++j) ASSERT_EQ(m(0, j), j % 10);

  std::string tall;
  for (int i = 0; i < 50000; ++i) tall += std::to_string(i) + ", " + std::to_string(-i) + "\n";
  const RowMajorMatrix<int> t = ReadCounting<int>(tall);
  ASSERT_EQ(t.rows(), 50000);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(t(i, 1), -i);
}

// Field names in the first line are the usual reason for a first cell that is not a number.
TEST(ReadMatrixFromCSVFile, SaysThatAHeaderLineIsNotRead) {
  const Level wrap{"", "Unable to correctly read in CSV file."};
  errno = EINTR;  // whatever errno holds, no system text shows up in the messages
  ExpectErrorChain([] { ReadCounting<float>("height,weight\n1,2\n"); },
                   {wrap,
                    {"operator()", Conversion("height", kFloatName, 0, 0, kNotANumber) + kHeaderNote},
                    {"", "stof: no number at the start of 'height'"},
                    kNoHeader});
  ExpectErrorChain([] { ReadGivenSize<int>("1,2x\n", 1, 2); },
                   {{"operator()", Conversion("2x", kIntName, 0, 1, kTrailing) + kHeaderNote},
                    {"operator()", "Cell '2x' contains more than a single integer value"},
                    kNoHeader});
  // A number out of range is not a name; past row 0, and after a header line, there is no note.
  ExpectErrorChain([] { ReadCounting<float>("1e39\n"); },
                   {wrap,
                    {"operator()", OutOfRange("1e39", kFloatName, 0, 0, kRange)},
                    {"", "stof: '1e39' is out of range"},
                    kFloatRange});
  ExpectErrorChain([] { ReadCounting<double>("1\nx\n"); },
                   {wrap,
                    {"operator()", Conversion("x", kDoubleName, 1, 0, kNotANumber)},
                    {"", "stod: no number at the start of 'x'"},
                    kNumbersOnly});
  std::vector<std::string> names;
  ExpectErrorChain([&] { ReadCounting<double>("a,b\nx,1\n", true, &names); },
                   {wrap,
                    {"operator()", Conversion("x", kDoubleName, 0, 0, kNotANumber)},
                    {"", "stod: no number at the start of 'x'"},
                    kNumbersOnly});
  // The conversion on its own does not know where its row 0 came from.
  ExpectErrorChain([] { GenerateCellParseFunction<int>()("abc", 0, 0, kIntName); },
                   {{"operator()", Conversion("abc", kIntName, 0, 0, kNotANumber)},
                    {"", "stoi: no number at the start of 'abc'"},
                    kNumbersOnly});
}

// A CSV file is text: a NUL byte is refused as soon as it is read, with the line it is in, by every
// reader and counter, in both forms.
TEST(CSVReaders, RefuseANulByteAtOnce) {
  const char raw[] =
      "1,2\n3,4\n5,\0"
      "6\n7,8\n";
  const std::string text(raw, sizeof raw - 1);
  struct Case {
    const char* function;
    std::function<void(std::istream&)> stream_form;
    std::function<void(const std::string&)> file_form;
    bool wrapped;  // inside "Unable to correctly read in CSV file."
  };
  const std::vector<Case> cases{
      {"ReadMatrixFromCSVFile", [](std::istream& in) { ReadMatrixFromCSVFile<float>(in, false); },
       [](const std::string& f) { ReadMatrixFromCSVFile<float>(f, false); }, true},
      {"ReadMatrixFromCSVFile", [](std::istream& in) { ReadMatrixFromCSVFile<int>(in, 4, 2, false); },
       [](const std::string& f) { ReadMatrixFromCSVFile<int>(f, 4, 2, false); }, false},
      {"ReadRowsColsFromCSVFile", [](std::istream& in) { ReadRowsColsFromCSVFile(in, false); },
       [](const std::string& f) { ReadRowsColsFromCSVFile(f, false); }, false},
      {"ReadRowsColsFromCSVFileNoColumnConsistencyCheck",
       [](std::istream& in) { ReadRowsColsFromCSVFileNoColumnConsistencyCheck(in, false); },
       [](const std::string& f) { ReadRowsColsFromCSVFileNoColumnConsistencyCheck(f, false); }, false},
      {"ReadSparseMatrixFromCSVFile",
       [](std::istream& in) { ReadSparseMatrixFromCSVFile<double>(in, false); },
       [](const std::string& f) { ReadSparseMatrixFromCSVFile<double>(f, false); }, false},
  };
  ScratchDir dir;
  const std::string file = dir.File("nul.csv");
  WriteWholeFile(file, text);
  auto chain = [](const Case& c, const std::string& source, int line) {
    std::vector<Level> levels{
        {c.function, source + " holds a NUL byte in line " + std::to_string(line) + ": a CSV file is text."}};
    if (c.wrapped) levels.insert(levels.begin(), Level{"", "Unable to correctly read in CSV file."});
    return levels;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    std::istringstream in(text);
    ExpectErrorChain([&] { c.stream_form(in); }, chain(c, "CSV stream", 3));
    ExpectErrorChain([&] { c.file_form(file); }, chain(c, "CSV file '" + file + "'", 3));
    // A stream of NUL bytes without end, as /dev/zero is: refused in its first block.
    testing::EndlessStreamBuf zeros("", '\0');
    std::istream endless(&zeros);
    ExpectErrorChain([&] { c.stream_form(endless); }, chain(c, "CSV stream", 1));
  }
}

// A line is bounded, so that a line without end cannot take all memory; the bound is far above a
// line of a million numbers.
TEST(CSVReaders, BoundTheLengthOfALine) {
  const std::string limit = "67108864";
  testing::EndlessStreamBuf ones("1,2\n", '1');
  std::istream endless(&ones);
  ExpectErrorChain([&] { ReadMatrixFromCSVFile<float>(endless, false); },
                   {{"", "Unable to correctly read in CSV file."},
                    {"ReadMatrixFromCSVFile",
                     "Line 2 of CSV stream is longer than " + limit + " bytes, the limit of one line."}});
  testing::EndlessStreamBuf blanks("", ' ');
  std::istream sparse_endless(&blanks);
  ExpectErrorChain([&] { ReadSparseMatrixFromCSVFile<float>(sparse_endless, false); },
                   {{"ReadSparseMatrixFromCSVFile",
                     "Line 1 of CSV stream is longer than " + limit + " bytes, the limit of one line."}});

  // A million numbers of the longest form a double takes in text.
  std::string line;
  for (int k = 0; k < 1000000; ++k)
    line += k == 0 ? "-1.2345678901234567e-300" : ", -1.2345678901234567e-300";
  line += "\n";
  std::istringstream dense(line + line);
  const RowMajorMatrix<double> m = ReadMatrixFromCSVFile<double>(dense, false);
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.cols(), 1000000);
  EXPECT_EQ(m(1, 999999), -1.2345678901234567e-300);
  std::istringstream sparse(line);
  EXPECT_EQ(ReadSparseMatrixFromCSVFile<double>(sparse, false).nonZeros(), 1000000);
}

// The processes of a run across P processes: process p keeps the rows that `owner` gives to p.
std::vector<CSVRowsOfProcess> ReadByProcesses(const std::string& file, int processes,
                                              const std::function<int(int)>& owner, Eigen::Index spare = 0) {
  std::vector<CSVRowsOfProcess> parts;
  for (int p = 0; p < processes; ++p) {
    parts.push_back(ReadCSVMatrixRows(
        file, [&owner, p](int row) { return owner(row) == p; }, spare));
  }
  return parts;
}

// Scattered owners (a multiplicative hash) and runs of neighbours (row / 3), for 1 to 4 processes.
struct Partition {
  const char* what;
  std::function<int(int)> owner;
  int processes;
};
std::vector<Partition> Partitions() {
  std::vector<Partition> all;
  for (int p = 1; p <= 4; ++p) {
    all.push_back({"scattered", [p](int row) { return static_cast<int>((row * 2654435761u >> 7) % p); }, p});
    all.push_back({"runs of three", [p](int row) { return row / 3 % p; }, p});
  }
  return all;
}

TEST(ReadCSVMatrixRows, KeepsRowsBitForBitAsTheWholeFileReaderReadsThem) {
  // Cells of every kind the whole-file reader converts: 17 and 9 significant digits, integers,
  // white space, a '+' sign, hexadecimal, subnormal floats, values halfway between two floats and
  // values that narrow from double to float.
  std::mt19937_64 random(63);
  std::uniform_real_distribution<double> uniform(-3, 3);
  const std::vector<std::string> odd = {
      " 2.5 ", "+3", "0x1.8p-3", "1e-40",       "-7e-45", "1.00000005960464477539",
      "0",     "-0", "16777217", "3.4028234e38"};
  std::string text;
  const int rows = 40, cols = 7;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      char cell[64];
      const double v = uniform(random) * std::pow(10.0, static_cast<int>(random() % 9) - 4);
      const int kind = static_cast<int>(random() % 4);
      if (kind == 0) std::snprintf(cell, sizeof cell, "%.17g", v);
      if (kind == 1) std::snprintf(cell, sizeof cell, "%.9g", v);
      if (kind == 2) std::snprintf(cell, sizeof cell, "%d", static_cast<int>(v * 1000));
      if (kind == 3) std::snprintf(cell, sizeof cell, "%s", odd[random() % odd.size()].c_str());
      text += (j > 0 ? (j % 2 ? ", " : ",") : "") + std::string(cell);
    }
    if (i % 7 == 3 && i % 5 != 4) text += ",";  // a comma that ends a line adds no cell
    text += i % 5 == 4 ? "\r\n" : "\n";
  }
  text.pop_back();  // the last line without its line feed
  ScratchDir dir;
  const std::string file = dir.File("m.csv");
  WriteWholeFile(file, text);
  const RowMajorMatrix<float> whole = ReadMatrixFromCSVFile<float>(file, false);
  ASSERT_EQ(whole.rows(), rows);
  for (const Partition& partition : Partitions()) {
    SCOPED_TRACE(std::string(partition.what) + ", " + std::to_string(partition.processes) + " processes");
    std::vector<int> kept_by(rows, 0);
    for (const CSVRowsOfProcess& got : ReadByProcesses(file, partition.processes, partition.owner, 1)) {
      ASSERT_FALSE(got.fault);
      EXPECT_EQ(got.total_rows, rows);
      EXPECT_EQ(got.cols, cols);
      ASSERT_EQ(got.matrix.rows(), static_cast<Eigen::Index>(got.rows.size()) + 1);
      ASSERT_EQ(got.matrix.cols(), cols);
      for (size_t r = 0; r < got.rows.size(); ++r) {
        ++kept_by[got.rows[r]];
        EXPECT_EQ(partition.owner(got.rows[r]), partition.owner(got.rows.front()));
        if (r > 0) {
          EXPECT_LT(got.rows[r - 1], got.rows[r]);
        }
        EXPECT_EQ(std::memcmp(got.matrix.row(static_cast<Eigen::Index>(r)).data(),
                              whole.row(got.rows[r]).data(), sizeof(float) * cols),
                  0)
            << "row " << got.rows[r];
      }
      EXPECT_TRUE(got.matrix.bottomRows(1).isZero());
    }
    EXPECT_EQ(kept_by, std::vector<int>(rows, 1));
  }
}

TEST(ReadCSVMatrixRows, ReadsFilesWithoutRowsOrColumns) {
  ScratchDir dir;
  struct Case {
    const char* text;
    int rows, cols;
  };
  for (const Case& c : {Case{"", 0, 0}, Case{"\n\n", 2, 0}, Case{"5", 1, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const std::string file = dir.File("m.csv");
    WriteWholeFile(file, c.text);
    const RowMajorMatrix<float> whole = ReadMatrixFromCSVFile<float>(file, false);
    const CSVRowsOfProcess got = ReadCSVMatrixRows(file, [](int) { return true; });
    ASSERT_FALSE(got.fault);
    EXPECT_EQ(got.total_rows, c.rows);
    EXPECT_EQ(got.cols, c.cols);
    EXPECT_EQ(got.matrix.rows(), whole.rows());
    EXPECT_EQ(got.matrix.cols(), whole.cols());
  }
}

TEST(ReadCSVMatrixRows, TheKeeperOfTheFirstFaultLineMeetsTheWholeFileReadersError) {
  // Whatever the partition, the process that keeps the smallest fault line met by any process has
  // met there the very error of the whole-file reader; no process meets a fault before it.
  const char nul_text[] =
      "1,2\n3,4\n5,\0"
      "6\nx,8\n";
  const std::vector<std::string> texts = {
      "1,2\n3,4\n5,x\n7,8\n",                      // a cell that is no number
      "1,2\n3,4,9\n5,x\n",                         // a ragged line before a bad cell
      "1,2\n3,x\n5,6,7\n8,y\n",                    // a bad cell before a ragged line
      "1,2\n3,x,9\n",                              // a ragged line with a bad cell: the cell first
      "1,2\n3,1e39\n",                             // beyond float
      "1,2\n3,inf\n5,nan\n",                       // an infinity, then NaN
      "\n1,2\n",                                   // an empty line before the first with cells
      "height,weight\n1,2\n",                      // a header line, which is not read
      "1,2\n3,4\n\n",                              // a blank last line
      "1,2,\n3,4,,\n",                             // an empty cell before a comma that ends the line
      "1,\n2,3\n",                                 // a line of one cell and a comma, then one of two
      std::string(nul_text, sizeof nul_text - 1),  // a NUL byte, refused before the bad cell before it
  };
  ScratchDir dir;
  const std::string file = dir.File("bad.csv");
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    WriteWholeFile(file, text);
    std::exception_ptr whole;
    try {
      ReadMatrixFromCSVFile<float>(file, false);
    } catch (...) {
      whole = std::current_exception();
    }
    ASSERT_TRUE(whole);
    for (const Partition& partition : Partitions()) {
      SCOPED_TRACE(std::string(partition.what) + ", " + std::to_string(partition.processes) + " processes");
      const std::vector<CSVRowsOfProcess> parts = ReadByProcesses(file, partition.processes, partition.owner);
      int first = std::numeric_limits<int>::max();
      for (const CSVRowsOfProcess& got : parts) {
        if (got.fault) first = std::min(first, got.fault_line);
      }
      ASSERT_NE(first, std::numeric_limits<int>::max());
      const CSVRowsOfProcess& keeper = parts[static_cast<size_t>(partition.owner(first))];
      ASSERT_EQ(keeper.fault_line, first);
      EXPECT_EQ(::tarnella::testing::ExceptionChain(keeper.fault),
                ::tarnella::testing::ExceptionChain(whole));
    }
  }
}

TEST(ReadCSVMatrixRows, RefusesAMissingFileAtOnce) {
  ScratchDir dir;
  const std::string missing = dir.File("missing.csv");
  EXPECT_THROW_SOURCE_MESSAGE(ReadCSVMatrixRows(missing, [](int) { return true; }), std::runtime_error,
                              "ReadCSVMatrixRows",
                              "Error reading matrix from csv file " + missing + ": " + kNoFile + ".");
}

TEST(ReadCSVMatrixRows, NarrowingLossOfThePartsMergesIntoThatOfTheWhole) {
  // Unix times beside small values: column 0 loses its spread to float, column 1 does not.
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += std::to_string(1700000000 + 7 * i) + ".25," + std::to_string(i) + ".5\n";
  ScratchDir dir;
  const std::string file = dir.File("times.csv");
  WriteWholeFile(file, text);
  const CSVRowsOfProcess all = ReadCSVMatrixRows(file, [](int) { return true; });
  // By hand: column 0 spans 7 * 29 = 203, and floats near 1.7e9 lie 128 apart, so a value moves by
  // up to 64; column 1's halves are floats.
  const std::vector<double> state = all.loss.State();
  ASSERT_EQ(state.size(), 6u);
  EXPECT_EQ(state[0], 1700000000.25);
  EXPECT_EQ(state[2], 1700000203.25);
  EXPECT_GT(state[4], 1e-4 * 203);
  EXPECT_EQ(state[5], 0.0);
  for (const Partition& partition : Partitions()) {
    SCOPED_TRACE(std::string(partition.what) + ", " + std::to_string(partition.processes) + " processes");
    internal::NarrowingLoss merged;
    for (const CSVRowsOfProcess& got : ReadByProcesses(file, partition.processes, partition.owner)) {
      merged.Merge(got.loss.State());
    }
    EXPECT_EQ(merged.State(), state);
  }
}

TEST(StridedMatrixView, LaysRowsOrColumnsOverABuffer) {
  float data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(RowMajorMatrix<float>(StridedMatrixView<float>(2, 3, 3, false, data)),
            Matrix<float>(2, 3, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(RowMajorMatrix<float>(StridedMatrixView<float>(2, 3, 2, true, data)),
            Matrix<float>(2, 3, {1, 3, 5, 2, 4, 6}));
}

// ---- writer ----

TEST(WriteMatrixToCSVFile, WritesOneLinePerRow) {
  EXPECT_EQ(WriteToString<int>(Matrix<int>(2, 3, {1, -2, 3, 40, 5, 6})), "1, -2, 3\n40, 5, 6\n");
  EXPECT_EQ(WriteToString<int>(Matrix<int>(1, 2, {7, 8}), {"a", "b"}), "a,b\n7, 8\n");
  EXPECT_EQ(WriteToString<int>(RowMajorMatrix<int>(0, 2), {"a", "b"}), "a,b\n\n");
  EXPECT_EQ(WriteToString<int>(RowMajorMatrix<int>(0, 0)), "\n");
  EXPECT_EQ(WriteToString<int>(RowMajorMatrix<int>(3, 0)), "\n");
  EXPECT_EQ(WriteToString<int>(Matrix<int>(1, 3, {1, 2, 3}), {"a,b", "", "c\"d"}), "a,b,,c\"d\n1, 2, 3\n");
  // A block of a larger matrix.
  const RowMajorMatrix<int> big = Matrix<int>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::ostringstream out;
  WriteMatrixToCSVFile(out, big.bottomRightCorner(2, 2), {});
  EXPECT_EQ(out.str(), "5, 6\n8, 9\n");
}

TEST(WriteMatrixToCSVFile, WritesSixOrFifteenSignificantDigits) {
  const float third = 1.0f / 3.0f;
  EXPECT_EQ(WriteToString<float>(Matrix<float>(1, 5, {0.1f, third, 0.00001f, 123456789.0f, 1000000.0f})),
            "0.1, 0.333333, 1e-05, 1.23457e+08, 1e+06\n");
  EXPECT_EQ(WriteToString<double>(Matrix<double>(1, 2, {1.0 / 3.0, 123456789.0})),
            "0.333333333333333, 123456789\n");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(WriteToString<double>(Matrix<double>(1, 4, {inf, -inf, nan, -nan})), "inf, -inf, nan, -nan\n");
  EXPECT_EQ(WriteToString<int>(Matrix<int>(1, 2, {std::numeric_limits<int>::min(), 0})), "-2147483648, 0\n");
}

TEST(WriteMatrixToCSVFile, HonoursTheStreamsOwnFlagsAndRestoresItsPrecision) {
  std::ostringstream out;
  out.setf(std::ios_base::fixed, std::ios_base::floatfield);
  out.precision(2);
  WriteMatrixToCSVFile<float>(out, Matrix<float>(1, 2, {0.1f, 2.0f}), {});
  WriteMatrixToCSVFile<double>(out, Matrix<double>(1, 1, {0.1}), {});
  EXPECT_EQ(out.str(), "0.100000, 2.000000\n0.100000000000000\n");
  EXPECT_EQ(out.precision(), 2);
}

// The direct path (a stream in its initial state) against the stream's own insertion (forced by
// showbase, which changes nothing for decimal and general notation): the same text for any bits.
template <typename T>
void CompareWritePaths() {
  std::mt19937_64 rng(7);
  RowMajorMatrix<T> m(200, 50);
  for (int k = 0; k < m.size(); ++k) {
    const uint64_t b = rng();
    T v;
    std::memcpy(&v, &b, sizeof v);
    if constexpr (std::is_floating_point_v<T>) {
      if (k % 7 == 0) v = static_cast<T>(static_cast<int>(b % 2001) - 1000) / 8;  // short decimals
    }
    m.data()[k] = v;
  }
  if constexpr (std::is_floating_point_v<T>) {
    const T specials[] = {T(0),
                          -T(0),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN(),
                          -std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::max(),
                          std::numeric_limits<T>::min(),
                          std::numeric_limits<T>::denorm_min(),
                          T(1e-5),
                          T(123456.5),
                          T(999999.5)};
    for (size_t k = 0; k < sizeof specials / sizeof specials[0]; ++k) m.data()[k] = specials[k];
  }
  std::ostringstream direct, streamed;
  streamed.setf(std::ios_base::showbase);
  WriteMatrixToCSVFile<T>(direct, m, {});
  WriteMatrixToCSVFile<T>(streamed, m, {});
  EXPECT_EQ(direct.str(), streamed.str());
}

TEST(WriteMatrixToCSVFile, DirectAndStreamedTextAgree) {
  CompareWritePaths<int>();
  CompareWritePaths<float>();
  CompareWritePaths<double>();
}

TEST(WriteMatrixToCSVFile, ErrorsNameTheProblem) {
  EXPECT_THROW_SOURCE_MESSAGE(WriteToString<int>(Matrix<int>(1, 2, {1, 2}), {"a", "b", "c"}),
                              std::runtime_error, "WriteMatrixToCSVFile",
                              "Trying to produce matrix with 2 columns but 3 field names.");
  ScratchDir dir;
  const std::string name = dir.File("m.csv");
  WriteWholeFile(name, "old content");
  EXPECT_THROW(WriteMatrixToCSVFile<int>(name, Matrix<int>(1, 2, {1, 2}), {"a", "b", "c"}),
               std::runtime_error);
  EXPECT_EQ(ReadWholeFile(name), "");  // created or truncated before the check

  const std::string nowhere = dir.File("no/such/dir/m.csv");
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToCSVFile<int>(nowhere, Matrix<int>(1, 1, {1}), {}),
                              std::runtime_error, "WriteMatrixToCSVFile",
                              "Error writing matrix to csv file " + nowhere + ": " + kNoFile + ".");
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToCSVFile<int>("", Matrix<int>(1, 1, {1}), {}), std::runtime_error,
                              "WriteMatrixToCSVFile", "Error writing matrix to csv file : " + kNoFile + ".");

  std::ostringstream failed;
  failed.setstate(std::ios_base::badbit);
  errno = 0;
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToCSVFile<int>(failed, Matrix<int>(1, 1, {1}), {}),
                              std::runtime_error, "WriteMatrixToCSVFile",
                              "Error writing matrix to csv file: " + kSuccess + ".");
}

TEST(WriteMatrixToCSVFile, AFullDiskIsReported) {
  if (!testing::HaveDevFull()) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteMatrixToCSVFile<int>("/dev/full", Matrix<int>(1, 2, {1, 2}), {}), std::runtime_error,
      "WriteMatrixToCSVFile",
      "Error writing matrix to csv file: " + std::string(std::strerror(ENOSPC)) + ".");
}

TEST(WriteMatrixToCSVFile, FileRoundTripsThroughTheCountingReader) {
  ScratchDir dir;
  const std::string name = dir.File("m.csv");
  const RowMajorMatrix<double> m = Matrix<double>(2, 2, {0.125, -3, 1e-300, 6.02214076e23});
  WriteMatrixToCSVFile<double>(name, m, {});
  EXPECT_EQ(ReadWholeFile(name), "0.125, -3\n1e-300, 6.02214076e+23\n");
  EXPECT_EQ(ReadMatrixFromCSVFile<double>(name, false), m);
}

// Subnormal values are written as cells that read back to the same values (these need fewer
// digits than the writer prints), in both element types.
TEST(WriteMatrixToCSVFile, SubnormalValuesRoundTrip) {
  ScratchDir dir;
  const std::string name = dir.File("m.csv");
  const float f_min = std::numeric_limits<float>::denorm_min();
  const RowMajorMatrix<float> f = Matrix<float>(2, 2, {f_min, -7 * f_min, 1e-40f, 1});
  WriteMatrixToCSVFile<float>(name, f, {});
  EXPECT_EQ(ReadWholeFile(name), "1.4013e-45, -9.80909e-45\n9.99995e-41, 1\n");
  RowMajorMatrix<float> f_back = ReadMatrixFromCSVFile<float>(name, false);
  EXPECT_EQ(std::memcmp(f_back.data(), f.data(), sizeof(float) * 4), 0);
  const double d_min = std::numeric_limits<double>::denorm_min();
  const RowMajorMatrix<double> d = Matrix<double>(1, 3, {d_min, -1e-310, 2.5e-320});
  WriteMatrixToCSVFile<double>(name, d, {});
  EXPECT_EQ(ReadWholeFile(name), "4.94065645841247e-324, -9.99999999999997e-311, 2.49997216795671e-320\n");
  EXPECT_EQ(ReadMatrixFromCSVFile<double>(name, false), d);
}

// The what() texts of the chain that `read` throws, outermost first; "(no error)" when it returns.
std::vector<std::string> CSVErrorChain(const std::function<void()>& read) {
  try {
    read();
  } catch (...) {
    return ::tarnella::testing::ExceptionChain(std::current_exception());
  }
  return {"(no error)"};
}

// A large file is scanned for its lines before it is read: the same matrix, or the same error chain
// (the first fault in file order, as the single read finds it), whatever the file holds; the scan
// applies from a size, here 0, so that small texts show it.
TEST(ReadMatrixFromCSVFile, ALargeFileScannedFirstReadsAsTheSingleRead) {
  ScratchDir dir;
  const std::string file = dir.File("m.csv");
  for (const bool has_header : {false, true}) {
    for (const char* text :
         {"1,2\n3,4\n", "0.5, -1.25e3\r\n7,+8\n", "1e39,2\n3,abc\n", "1,2\n3,abc\n4,1e39\n", "1,2\n3\n4,x\n",
          "1,2\n3,x\n4\n", "a,b\n1,2\n", ",a,b\n0,1.5,2\n", "1,2\n3,,\n", "1,nan\n", "1,2\n\n", "\n1,2\n",
          "1 2,3\n", "1,2\n3,4\x00\n", "2147483648,1\n", "0x10,1\n", "1e-400,1\n", ""}) {
      SCOPED_TRACE(::testing::PrintToString(std::string(text)) + (has_header ? " with a header" : ""));
      WriteWholeFile(file, text);
      const auto read = [&](unsigned long long check_from) {
        return [&, check_from] {
          std::vector<std::string> names;
          internal::ReadCountedCSVFile<float>(file, &names, has_header, check_from);
        };
      };
      const auto values = [&](unsigned long long check_from) {
        try {
          std::vector<std::string> names;
          const RowMajorMatrix<double> m =
              internal::ReadCountedCSVFile<double>(file, &names, has_header, check_from);
          return std::make_pair(m, names);
        } catch (...) {
          return std::make_pair(RowMajorMatrix<double>(), std::vector<std::string>{"(error)"});
        }
      };
      EXPECT_EQ(CSVErrorChain(read(0)), CSVErrorChain(read(~0ull)));
      const auto checked = values(0);
      const auto single = values(~0ull);
      EXPECT_EQ(checked.first, single.first);
      EXPECT_EQ(checked.second, single.second);
      for (const unsigned long long check_from : {0ull, ~0ull}) {
        EXPECT_EQ(CSVErrorChain([&] {
                    std::vector<std::string> names;
                    internal::ReadCountedCSVFile<int>(file, &names, has_header, check_from);
                  }),
                  CSVErrorChain([&] { ReadMatrixFromCSVFile<int>(file, has_header); }));
      }
    }
  }
}

// A large file whose matrix the process cannot hold is refused for its memory before its values are
// kept: 34,000 lines of 1,000 cells make 272 MB of doubles from a 68 MB file, under an address-space
// limit 64 MB above what the child holds. Read as the values come, it would end in a bare failed
// allocation, or hold most of the values before the matrix's own check.
TEST(ReadMatrixFromCSVFile, ALargeFileTooBigToHoldIsRefusedBeforeItsValuesAreKept) {
  ScratchDir dir;
  const std::string file = dir.File("large.csv");
  {
    std::string line;
    for (int k = 0; k < 999; ++k) line += "1,";
    line += "1\n";
    std::ofstream out(file, std::ios::binary);
    for (int k = 0; k < 34000; ++k) out << line;
  }
  const ::tarnella::testing::MemoryShortfall run =
      ::tarnella::testing::RunOutOfMemoryInForkedChild([&](const auto& limit_address_space) {
        limit_address_space();
        std::vector<std::string> names;
        internal::ReadCountedCSVFile<double>(file, &names, false, 1 << 20);
      });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.refused) << run.outcome;
  EXPECT_NE(run.text.find("34000 x 1000"), std::string::npos) << run.outcome;
}

// A file scanned for its shape is read into its matrix as the values come, not into blocks copied into
// it at the end: 4,000 lines of 1,000 cells make 32 MB of doubles, read under an address-space limit
// 48 MB above what the child holds, which the blocks and the matrix together (64 MB) would pass.
TEST(ReadMatrixFromCSVFile, AScannedFileIsReadIntoItsMatrixWithoutASecondCopy) {
#if defined(TARNELLA_ADDRESS_SANITIZER) || defined(TARNELLA_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#else
  ScratchDir dir;
  const std::string file = dir.File("wide.csv");
  {
    std::string line;
    for (int k = 0; k < 999; ++k) line += std::to_string(k % 7) + ",";
    line += "0.5\n";
    std::ofstream out(file, std::ios::binary);
    for (int k = 0; k < 4000; ++k) out << line;
  }
  const ::tarnella::testing::ChildOutcome outcome = ::tarnella::testing::RunInForkedChild([&] {
    if (!::tarnella::testing::LimitAddressSpaceToCurrentPlus(48ull << 20)) return 77;
    try {
      std::vector<std::string> names;
      const RowMajorMatrix<double> m = internal::ReadCountedCSVFile<double>(file, &names, false, 0);
      std::printf("%ld %ld %g %g %g\n", static_cast<long>(m.rows()), static_cast<long>(m.cols()), m(0, 1),
                  m(3999, 998), m(3999, 999));
    } catch (const std::bad_alloc&) {
      return 3;
    }
    return 0;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome;
  // Cell k of a line holds k mod 7: cell 998 holds 4.
  EXPECT_EQ(outcome.out, "4000 1000 1 4 0.5\n");
#endif
}

}  // namespace
}  // namespace tarnella::matrixio
