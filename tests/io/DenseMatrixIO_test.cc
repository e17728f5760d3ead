/*
 * Tests that dense matrices survive the trip to and from CSV, .npy, .npz and raw binary files, and
 * that refused requests report the expected chain of nested errors. Cases work mainly on files
 * written into a ScratchDir or taken from fixtures, and compare values, raw bytes or messages. The
 * loader, mostly called through Load, is the reference for the other readers: mapping, row
 * counting and reading from mapped bytes must give its results and its errors. ErrorChainOf turns
 * a nested exception into a list of lines, with WithoutLine removing the line numbers, so two
 * readers' errors can be compared as plain vectors. The named pipe case runs in a forked child,
 * which hands its results back through its exit status and printed output.
 */
#include "io/DenseMatrixIO.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/MappedNpyFile.h"
#include "io/SparseMatrixIO.h"
#include "io/io_test_util.h"
#include "support/forked_child.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using testing::ExpectErrorChain;
using testing::Level;
using testing::NpyFixture;
using testing::NpyFixtureInts;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// Taken from strerror so that the expected messages follow the wording of the platform the test
// runs on.
const std::string kNoSuchFile = std::strerror(ENOENT);
// The closing advice expected for .npy failures. It is compared as a whole string, so a change of
// wording in the reader has to be repeated here.
const std::string kNpyWayOn =
    "Save the matrix again with numpy.save(path, a) from a 2-D array of float32, float64, int32 or int64: "
    "a.astype(numpy.float32) converts an array of another type, a.reshape(len(a), -1) makes one of more "
    "dimensions 2-D.";

// The comma initializer fills row by row: the first row is 1, -2, 3 and the second 40, 5, 6. The
// values are small integers, which float holds exactly, so tests may cast the matrix and still
// compare with EXPECT_EQ.
RowMajorMatrix<int> Ints23() {
  RowMajorMatrix<int> m(2, 3);
  m << 1, -2, 3, 40, 5, 6;
  return m;
}

// Asks the loader for a file only: no memory pointer and no random matrix. The default 0 x 0 shape
// suits files that record their own shape; a .bin file needs positive rows and columns, or the
// loader refuses the request.
RowMajorMatrix<float> Load(const std::string& name, int rows = 0, int cols = 0) {
  return LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(name.c_str(), nullptr, false, rows, cols);
}

TEST(WriteMatrixToFile, ChoosesTheFormatByTheExactLowerCaseExtension) {
  ScratchDir dir;
  const RowMajorMatrix<int> m = Ints23();
  WriteMatrixToFile(m, dir.File("a.b.csv"), false);
  EXPECT_EQ(ReadWholeFile(dir.File("a.b.csv")), "1, -2, 3\n40, 5, 6\n");
  WriteMatrixToFile(m, dir.File("m.bin"), false);
  // Raw binary has no header, so the size is the elements alone: 2 x 3 ints of 4 bytes are 24
  // bytes.
  EXPECT_EQ(ReadWholeFile(dir.File("m.bin")).size(), 24u);
  WriteMatrixToFile(m, dir.File("m.npy"), false);
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(dir.File("m.npy")), m);
  // The order flag reaches the .npy writer only.
  WriteMatrixToFile(m, dir.File("f.npy"), true);
  // The header must record the column order, and the read that follows must undo it and give back
  // the same matrix.
  EXPECT_NE(ReadWholeFile(dir.File("f.npy")).find("'fortran_order': True"), std::string::npos);
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(dir.File("f.npy")), m);
  WriteMatrixToFile(m, dir.File("f.csv"), true);
  EXPECT_EQ(ReadWholeFile(dir.File("f.csv")), ReadWholeFile(dir.File("a.b.csv")));
  WriteMatrixToFile(m, dir.File("f.bin"), true);
  EXPECT_EQ(ReadWholeFile(dir.File("f.bin")), ReadWholeFile(dir.File("m.bin")));
  // A top-left block.
  WriteMatrixToFile(m.topLeftCorner(2, 2), dir.File("block.csv"), false);
  // The block shares its parent's storage, where rows start 3 elements apart. A writer running
  // straight through memory would emit 1, -2, 3, 40; the expected text shows that the gap between
  // rows is skipped.
  EXPECT_EQ(ReadWholeFile(dir.File("block.csv")), "1, -2\n40, 5\n");

  std::filesystem::create_directory(dir.File("dir.csv"));
  // These names come close to a known extension without having one: other case, a trailing space,
  // a second suffix, a bare ".csv", a dot that belongs to the folder, and no suffix at all.
  for (const std::string name :
       {"m.CSV", "m.NPY", "m.BIN", "m.Csv", "m.csv ", "data.csv.gz", ".csv", "dir.csv/m", "m", "m.", ""}) {
    SCOPED_TRACE(name);
    // The empty name is passed on as it is, without the folder in front, so that the writer itself
    // sees an empty path.
    const std::string path = name.empty() ? name : dir.File(name);
    EXPECT_THROW_SOURCE_MESSAGE(
        WriteMatrixToFile(m, path, false), std::invalid_argument, "WriteMatrixToFile",
        "Unable to write to file, unknown file type from unknonw extension in filename '" + path + "'.");
    if (!path.empty()) {
      // The refusal has to come before the file is created, or a failed call would leave an empty
      // file behind.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, ReadsFilesByExtensionInEitherCase) {
  ScratchDir dir;
  const RowMajorMatrix<float> m = Ints23().cast<float>();
  WriteWholeFile(dir.File("a.b.csv"), "1, -2, 3\n40, 5, 6\n");
  WriteWholeFile(dir.File("upper.CSV"), "1,-2,3\n40,5,6\n");
  WriteMatrixToFile(m, dir.File("m.npy"), false);
  std::filesystem::copy_file(dir.File("m.npy"), dir.File("upper.NPY"));
  WriteMatrixToFile(m, dir.File("m.bin"), false);
  std::filesystem::copy_file(dir.File("m.bin"), dir.File("upper.BIN"));
  // Shapes given for files that carry their own are ignored, whatever they are.
  EXPECT_EQ(Load(dir.File("a.b.csv"), -5, 0), m);
  EXPECT_EQ(Load(dir.File("upper.CSV")), m);
  EXPECT_EQ(Load(dir.File("m.npy"), 0, -1), m);
  EXPECT_EQ(Load(dir.File("upper.NPY")), m);
  // A .bin file carries no shape, so here the rows and columns are needed to read it, unlike in
  // the calls above.
  EXPECT_EQ(Load(dir.File("m.bin"), 2, 3), m);
  EXPECT_EQ(Load(dir.File("upper.BIN"), 2, 3), m);
  EXPECT_EQ(LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(NpyFixture("m23_i4_F_be.npy").c_str(), nullptr,
                                                          false, 0, 0),
            NpyFixtureInts<int>());
}

TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, RefusesBadRequestsBeforeOpeningAnything) {
  const std::string f = "LoadDenseMatrixFromFileOrRamOrMakeRandom";
  ScratchDir dir;
  // The file does not exist, yet the expected error is about the shape. This pins the order of the
  // checks: arguments first, file system after.
  const std::string missing_bin = dir.File("missing.bin");
  EXPECT_THROW_SOURCE_MESSAGE(Load(missing_bin, 0, 3), std::invalid_argument, f,
                              "Rows (=0) and Columns (=3) must both be positive.");
  // A name together with the random flag makes two sources, and a null name with no buffer and no
  // flag makes none. Both are refused with the count in the message, and a null name is printed as
  // empty parentheses.
  EXPECT_THROW_SOURCE_MESSAGE(LoadDenseMatrixFromFileOrRamOrMakeRandom<float>("m.csv", nullptr, true, 2, 2),
                              std::invalid_argument, f,
                              "Must specify one and only one type of input to produce matrix, but got 2: "
                              "name = (m.csv), is_ram_ptr_p=0, and "
                              "create_random_matrix_p=1.");
  EXPECT_THROW_SOURCE_MESSAGE(LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(nullptr, nullptr, false, 2, 2),
                              std::invalid_argument, f,
                              "Must specify one and only one type of input to produce matrix, but got 0: "
                              "name = (), is_ram_ptr_p=0, and "
                              "create_random_matrix_p=0.");
  const float buffer[1] = {1};
  EXPECT_THROW_SOURCE_MESSAGE(LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(nullptr, buffer, false, 1, 0),
                              std::invalid_argument, f, "Rows (=1) and Columns (=0) must both be positive.");
  // The last argument is the modulus for random ints, and zero would leave the remainder
  // undefined. The double draw in a later test passes -7 and is accepted, so the check concerns
  // ints only.
  EXPECT_THROW_SOURCE_MESSAGE(LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, nullptr, true, 2, 2, 0),
                              std::invalid_argument, f, "Random int modulus (=0) must be positive.");

  std::filesystem::create_directory(dir.File("dir.csv"));
  // The loader takes an extension in all lower or all upper case, so the mixed "m.Npy" is refused.
  // The shape 2 x 2 is valid, which leaves the extension as the only reason to refuse.
  for (const std::string& name :
       {std::string(), dir.File(".csv"), dir.File("dir.csv/m"), dir.File("data.csv.gz"), dir.File("m.Npy")}) {
    SCOPED_TRACE(name);
    ExpectErrorChain([&] { Load(name, 2, 2); },
                     {{f, "Unknown file type '" + name +
                              "'. The accepted extensions are .csv, .CSV, .npy, .NPY, "
                              ".npz, .NPZ, .bin and .BIN."}});
  }
}

TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, NestsTheReadersError) {
  const std::string f = "LoadDenseMatrixFromFileOrRamOrMakeRandom";
  ScratchDir dir;
  const std::string missing = dir.File("missing.csv");
  // Levels are listed from the outermost inwards as pairs of function name and text. An empty
  // function name marks a level that is expected without a source location.
  ExpectErrorChain(
      [&] { Load(missing); },
      {{f, "Problems opening file '" + missing + "'."},
       {"ReadMatrixFromCSVFile", "Error reading matrix from csv file " + missing + ": " + kNoSuchFile + "."},
       {"", "There is no file '" + missing + "': check its name and the folders of its path."}});
  const std::string bad = dir.File("bad.csv");
  WriteWholeFile(bad, "1,2\n3,x\n");
  // The failed open just above can leave ENOENT in errno; clearing it starts the parsing case
  // without that leftover.
  errno = 0;
  ExpectErrorChain(
      [&] { Load(bad); },
      {{f, "Problems opening file '" + bad + "'."},
       {"", "Unable to correctly read in CSV file."},
       {"operator()",
        "Error converting cell 'x' to 'a floating point number (single precision)' at row 1, col 1: it is "
        "not a number."},
       {"", "stof: no number at the start of 'x'"},
       {"",
        "A matrix file holds numbers only: replace the text by its value, or drop the columns of text "
        "before saving (pandas: df.select_dtypes('number'))."}});
  const std::string npy = NpyFixture("cube_f4.npy");
  // Only the outermost level is checked here, so a plain catch is used instead of
  // ExpectErrorChain, which is given a whole chain.
  try {
    Load(npy);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(tarnella::testing::IsSourceMessage(e.what(), f, "Problems opening file '" + npy + "'."));
  }
  const std::string short_bin = dir.File("short.bin");
  // Four bytes are on disk while 2 x 2 floats need 2 * 2 * 4 = 16, hence "after 4 of 16 bytes" in
  // the expected message.
  WriteWholeFile(short_bin, "1234");
  ExpectErrorChain([&] { Load(short_bin, 2, 2); },
                   {{f, "Problems opening file '" + short_bin + "'."},
                    {"ReadMatrixFromBinaryFile", "Error reading matrix from binary file '" + short_bin +
                                                     "': unexpected end of file after 4 of 16 bytes."},
                    {"",
                     "A .bin matrix file holds rows x cols values in row order without a header: give the "
                     "rows and columns it was written with, or save the matrix with numpy.save as .npy, "
                     "which records its shape and type."}});
}

TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, CopiesMemoryInStorageOrder) {
  float buffer[6] = {1, 2, 3, 4, 5, 6};
  const RowMajorMatrix<float> m =
      LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(nullptr, buffer, false, 2, 3);
  // Changed after the load and before the comparison: the result must still hold 1, so it has to
  // own a copy and not point into the caller's buffer.
  buffer[0] = 100;
  RowMajorMatrix<float> want(2, 3);
  want << 1, 2, 3, 4, 5, 6;
  EXPECT_EQ(m, want);
}

TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, DrawsOneRandPerElementInStorageOrder) {
  // Element k comes from the k-th draw r: an int |r - 2^30| % modulus, a float or double r / RAND_MAX
  // (with 2^31 in place of RAND_MAX for float, where it rounds to that).
  std::srand(12345);
  // Recorded draws serve as the reference. The same seed is set again before each matrix to
  // restart the sequence, so an extra rand() call between a seeding and its load would shift the
  // elements and fail the comparison.
  std::vector<int> draws(12);
  for (int& r : draws) r = std::rand();
  std::srand(12345);
  const RowMajorMatrix<int> ints =
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, nullptr, true, 3, 4, 10);
  std::srand(12345);
  const RowMajorMatrix<float> floats =
      LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(nullptr, nullptr, true, 3, 4);
  std::srand(12345);
  const RowMajorMatrix<double> doubles =
      LoadDenseMatrixFromFileOrRamOrMakeRandom<double>(nullptr, nullptr, true, 3, 4, -7);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    // With modulus 10, a draw of 2^30 + 25 gives 5 and a draw of 2^30 - 13 gives 3. The draw is
    // widened before the subtraction, and the sign is dropped before the remainder, so no result
    // is negative.
    const long long centred = static_cast<long long>(draws[k]) - (1LL << 30);
    // k runs along the rows of a 3 x 4 matrix: k = 7 is row 1, column 3.
    EXPECT_EQ(ints(k / 4, k % 4), (centred < 0 ? -centred : centred) % 10);
    EXPECT_NEAR(floats(k / 4, k % 4), draws[k] / 2147483648.0, 1e-7);
    EXPECT_NEAR(doubles(k / 4, k % 4), draws[k] / 2147483647.0, 1e-15);
    EXPECT_GE(floats(k / 4, k % 4), 0.0f);
    // The bound includes 1: the largest draws round up to 2^31 as floats, and the quotient is then
    // exactly 1.
    EXPECT_LE(floats(k / 4, k % 4), 1.0f);
  }
}

// In this form the argument's position picks the format, not the extension: CSV, raw binary, .npy,
// then memory. The files therefore get names such as data.txt and raw.any, which the form choosing
// by extension would refuse.
TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, GeneralFormReadsEachNameAsItsFormat) {
  const std::string f = "LoadDenseMatrixFromFileOrRamOrMakeRandom";
  ScratchDir dir;
  WriteWholeFile(dir.File("data.txt"), "1,-2,3\n40,5,6\n");
  std::filesystem::copy_file(NpyFixture("m23_i4_C_le.npy"), dir.File("data.dat"));
  WriteMatrixToFile(Ints23(), dir.File("m.bin"), false);
  std::filesystem::copy_file(dir.File("m.bin"), dir.File("raw.any"));
  const std::string txt = dir.File("data.txt");
  const std::string dat = dir.File("data.dat");
  const std::string raw = dir.File("raw.any");
  EXPECT_EQ(
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(txt.c_str(), nullptr, nullptr, nullptr, false, 0, 0),
      Ints23());
  EXPECT_EQ(
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, nullptr, dat.c_str(), nullptr, false, 0, 0),
      NpyFixtureInts<int>());
  EXPECT_EQ(
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, raw.c_str(), nullptr, nullptr, false, 2, 3),
      Ints23());
  const int buffer[2] = {7, 8};
  EXPECT_EQ(LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, nullptr, nullptr, buffer, false, 1, 2),
            (RowMajorMatrix<int>(1, 2) << 7, 8).finished());

  // Three sources are given at once. Neither "a" nor "b" has to exist, because the count of
  // sources is checked before a file is opened; the null second name prints as ().
  EXPECT_THROW_SOURCE_MESSAGE(
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>("a", nullptr, "b", buffer, false, 1, 2),
      std::invalid_argument, f,
      "Must specify one and only one type of matrix to produce with arguments given: (a), (), (b), 1 and 0.");
  EXPECT_THROW_SOURCE_MESSAGE(
      LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, raw.c_str(), nullptr, nullptr, false, 2, -3),
      std::invalid_argument, f, "Rows (=2) and Columns (=-3) must both be positive.");
  const std::string missing = dir.File("missing.npy");
  ExpectErrorChain(
      [&] {
        LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(nullptr, nullptr, missing.c_str(), nullptr, false, 0,
                                                      0);
      },
      {{f, "Problems opening file '" + missing + "'."},
       {"ReadMatrixFromNumpyFile",
        "Error reading matrix from numpy file '" + missing + "': " + kNoSuchFile + "."},
       {"", "There is no file '" + missing + "': check its name and the folders of its path."}});
}

// A located message with its line number, which moves with every edit, as "L".
std::string WithoutLine(const std::string& text) {
  // rfind with position 0 tests the prefix only. "[[@DenseMatrixIO.cc:120:Load]] text" becomes
  // "[[@DenseMatrixIO.cc:L:Load]] text"; a message without the prefix, or with fewer than two
  // colons, is returned unchanged.
  if (text.rfind("[[@", 0) != 0) return text;
  const size_t first = text.find(':');
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return text;
  return text.substr(0, first + 1) + "L" + text.substr(second);
}

// Every level of the error that `f` raises, outermost first, lines as "L"; empty when it raises none.
std::vector<std::string> ErrorChainOf(const std::function<void()>& f) {
  std::vector<std::string> chain;
  // Records one level, then rethrows the exception nested in it, if there is one, and calls itself
  // on that. It is a std::function captured by reference because a lambda cannot name itself; the
  // recursion ends at the level that nests nothing.
  std::function<void(const std::exception&)> walk = [&](const std::exception& e) {
    chain.push_back(WithoutLine(e.what()));
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      walk(cause);
    }
  };
  try {
    f();
  } catch (const std::exception& e) {
    walk(e);
  }
  return chain;
}

TEST(LoadDenseMatrixFromFileOrMapIt, MapsWhatQualifiesAndReadsTheRestAsTheLoaderDoes) {
  ScratchDir dir;
  const RowMajorMatrix<float> m = Ints23().cast<float>();
  WriteMatrixToFile(m, dir.File("m.npy"), false);
  WriteMatrixToFile(m, dir.File("m.csv"), false);
  WriteMatrixToFile(m, dir.File("m.bin"), false);
  std::shared_ptr<const MappedNpyFile> mapped;
  // On success with a mapping, the returned matrix is empty and the data is reached through
  // `mapped`. A caller has to look at `mapped` before using the returned matrix.
  EXPECT_EQ(LoadDenseMatrixFromFileOrMapIt<float>(dir.File("m.npy").c_str(), 0, 0, false, &mapped).size(), 0);
  ASSERT_NE(mapped, nullptr);
  // Eigen::Map only views the bytes and does not own them, so `mapped` has to stay alive while the
  // view is used.
  EXPECT_EQ(Eigen::Map<const RowMajorMatrix<float>>(mapped->data<float>(), mapped->rows(), mapped->cols()),
            m);
  struct Case {
    std::string file;
    int rows, cols;
  };
  // Each of these is asked for as float but cannot be used in place, for instance because of its
  // element type, order or format. The matrix itself must then be returned, filled.
  for (const Case& c : {Case{NpyFixture("m23_f8_C_le.npy"), 0, 0}, Case{NpyFixture("m23_f4_F_le.npy"), 0, 0},
                        Case{NpyFixture("m23_f4_C_be.npy"), 0, 0}, Case{dir.File("m.csv"), 0, 0},
                        Case{dir.File("m.bin"), 2, 3}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(LoadDenseMatrixFromFileOrMapIt<float>(c.file.c_str(), c.rows, c.cols, false, &mapped),
              Load(c.file, c.rows, c.cols));
    // In the first round `mapped` still holds the file from above, so this also shows that the
    // call clears an old mapping when it maps nothing.
    EXPECT_EQ(mapped, nullptr);
  }
  // A refused file gets the loader's whole error, whichever reader looked at it first.
  const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  // One byte less than the shape in the header calls for.
  WriteWholeFile(dir.File("cut.npy"), whole.substr(0, whole.size() - 1));
  for (const std::string& file : {dir.File("missing.npy"), dir.File("cut.npy"), NpyFixture("cube_f4.npy"),
                                  NpyFixture("inf_then_nan_f4_C.npy"), NpyFixture("m23_i8_C_le.npy"),
                                  dir.File("missing.csv"), dir.File("m.txt")}) {
    SCOPED_TRACE(file);
    const std::vector<std::string> want = ErrorChainOf([&] { Load(file); });
    // Without this, a file that the loader accepts would make both chains empty and the comparison
    // would pass without testing an error.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(
        ErrorChainOf([&] { LoadDenseMatrixFromFileOrMapIt<float>(file.c_str(), 0, 0, false, &mapped); }),
        want);
  }
}

TEST(CountDenseMatrixFileRows, TellsTheRowsTheLoaderReads) {
  ScratchDir dir;
  const RowMajorMatrix<float> m = Ints23().cast<float>();
  WriteMatrixToFile(m, dir.File("m.csv"), false);
  WriteMatrixToFile(m, dir.File("m.bin"), false);
  // The last row ends without a line feed and must still be counted, which makes 3 rows.
  WriteWholeFile(dir.File("crlf.csv"), "1,2\r\n3,4\r\n5,6");
  const auto npz = [](const char* name) { return std::string(TARNELLA_TEST_DATA_DIR) + "/io/npz/" + name; };
  struct Case {
    std::string file;
    int rows, cols;
  };
  // Stored and deflated archives (ZIP64 forms, data descriptors, Fortran order), both orders and byte
  // orders of .npy, CSV text with CRLF line ends and no last line feed.
  for (const Case& c :
       {Case{NpyFixture("m23_f8_C_le.npy"), 0, 0}, Case{NpyFixture("m23_f4_F_be.npy"), 0, 0},
        Case{NpyFixture("m23_f8_F_le.npy"), 0, 0}, Case{npz("dense_f8.npz"), 0, 0},
        Case{npz("dense_f4_compressed.npz"), 0, 0}, Case{npz("dense_zip64_large_form.npz"), 0, 0},
        Case{npz("dense_f8_compressed_streamed.npz"), 0, 0},
        Case{npz("dense_f8_fortran_compressed.npz"), 0, 0}, Case{npz("rows_f4.npz"), 0, 0},
        Case{dir.File("m.csv"), 0, 0}, Case{dir.File("crlf.csv"), 0, 0},
        Case{dir.File("m.bin"), 2, 3}}) {
    SCOPED_TRACE(c.file);
    // Only the rows are passed to the counter. They matter for .bin, which has no header to read
    // them from; the other cases pass 0 and the count must come from the file.
    EXPECT_EQ(CountDenseMatrixFileRows(c.file, c.rows), Load(c.file, c.rows, c.cols).rows());
  }
  // No value is converted: a NaN the loader refuses does not stop the count.
  EXPECT_EQ(CountDenseMatrixFileRows(npz("rows_nan_f8.npz"), 0), 5);
  EXPECT_EQ(CountDenseMatrixFileRows(NpyFixture("inf_then_nan_f4_C.npy"), 0), 2);
  for (const std::string& file :
       {dir.File("missing.npy"), dir.File("missing.csv"), npz("dense_two_arrays.npz"),
        NpyFixture("cube_f4.npy"), dir.File("m.txt")}) {
    SCOPED_TRACE(file);
    EXPECT_ANY_THROW(CountDenseMatrixFileRows(file, 0));
  }
}

TEST(LoadDenseMatrixFromFileOrMapIt, OpensANamedPipeOnce) {
  // A writer that has its bytes ready writes them into the first opening of the pipe and is gone. A
  // reader that opened the pipe a second time would wait for ever: the child's alarm bounds the wait.
  const std::string bytes = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  const RowMajorMatrix<float> want = Load(NpyFixture("m23_f4_C_le.npy"));
  // A shape far beyond the few bytes that come: refused when the pipe ends.
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (100000, 100000), }\n";
  // Builds the file by hand: magic and version, a two-byte little-endian header length, the header
  // and 8 zero bytes of data. The explicit length 8 keeps the NUL that ends the version. The
  // header is 70 bytes long, so the low byte holds its length and the high byte is 0; a header of
  // 256 bytes or more would need both.
  const std::string claim = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size()) + '\0' +
                            header + std::string(8, '\0');
  ScratchDir dir;
  const std::string path = dir.File("p.npy");
  const tarnella::testing::ChildOutcome outcome = tarnella::testing::RunInForkedChild([&] {
    // The default action of SIGALRM ends the child, so a reader stuck on the pipe shows up as a
    // child that did not exit normally, and the test run itself does not hang.
    alarm(30);
    for (int run = 0; run < 25; ++run) {
      testing::FifoFeeder pipe(path, bytes);
      std::shared_ptr<const MappedNpyFile> mapped;
      const RowMajorMatrix<float> m =
          LoadDenseMatrixFromFileOrMapIt<float>(path.c_str(), 0, 0, true, &mapped);
      // The exit status tells which run failed: 10 for run 0 up to 34 for run 24. A pipe must come
      // back as a filled matrix, with no mapping.
      if (mapped != nullptr || m != want) return 10 + run;
    }
    testing::FifoFeeder pipe(path, claim);
    // The chain lives in the child's memory, which the parent cannot see, so it is printed one
    // level per line and split again below. This relies on messages that contain no line breaks.
    for (const std::string& level : ErrorChainOf([&] {
           std::shared_ptr<const MappedNpyFile> mapped;
           LoadDenseMatrixFromFileOrMapIt<float>(path.c_str(), 0, 0, true, &mapped);
         }))
      std::printf("%s\n", level.c_str());
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome;
  std::vector<std::string> chain;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) chain.push_back(line);
  // The claimed shape needs 100000 * 100000 * 4 = 40,000,000,000 bytes against the 8 that arrive.
  // The error must come from the short data and not from an attempt to allocate that much.
  EXPECT_EQ(chain,
            (std::vector<std::string>{
                "[[@DenseMatrixIO.cc:L:LoadDenseMatrixFromFileOrRamOrMakeRandom]] Problems opening file '" +
                    path + "'.",
                "[[@DenseNumpyFileIOSupport.cc:L:ReadMatrixFromNumpyFile]] Numpy data too short: shape "
                "(100000,100000) of 4-byte elements, but only 8 bytes of data are present.",
                kNpyWayOn}));
}

// A report's last line is what a wrapper shows: each failed read ends on what to do, chosen from the
// file's state first (missing, a folder), then from what failed and the kind of file; the lines of
// what was wrong stay above it.
TEST(LoadDenseMatrixFromFileOrRamOrMakeRandom, EndsEachFailedReadOnWhatToDo) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("folder.npy"));
  WriteWholeFile(dir.File("ragged.csv"), "1,2\n3\n");
  // The length field 0x10 announces 16 bytes, and 16 follow: "{garbage}", six spaces and a line
  // feed. The length is therefore consistent and only the header's text is wrong.
  WriteWholeFile(dir.File("header.npy"), std::string("\x93NUMPY\x01\x00\x10\x00{garbage}      \n", 26));
  WriteWholeFile(dir.File("archive.npz"), "PK\x03\x04 cut short");
  char folder[4096];
  // The advice for a relative path names the working directory, so the expected text needs it.
  ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
  const std::string relative = "no-such-matrix.csv";
  // Guards the premise of the first case: a file of this name in the working directory would
  // change the outcome.
  ASSERT_FALSE(std::filesystem::exists(relative));
  const std::string nan_file = NpyFixture("inf_then_nan_f4_C.npy");
  struct Case {
    std::string file;
    bool sparse;
    std::string want;  // the last line
    // The expected number of levels in the chain; 0 leaves the number unchecked, as for the cut
    // archive.
    std::size_t lines;
  };
  for (const Case& c : std::vector<Case>{
           {relative, false,
            "There is no file 'no-such-matrix.csv' in the folder the run started in, '" +
                std::string(folder) + "': check the name and the folder, or give the file's full path.",
            3},
           {dir.File("gone.npz"), true,
            "There is no file '" + dir.File("gone.npz") + "': check its name and the folders of its path.",
            2},
           {dir.File("folder.npy"), false,
            "'" + dir.File("folder.npy") + "' is a folder: give the path of the file in it.", 3},
           {nan_file, false,
            "Replace or drop the infinite and NaN values before saving: numpy.nan_to_num(a) replaces them, "
            "pandas' df.dropna() drops the rows that hold NaN.",
            3},
           {dir.File("ragged.csv"), false,
            "A CSV matrix file holds numbers only, as many on every line, separated by commas, without a "
            "header line or an index column: pandas writes one with df.to_csv(path, header=False, "
            "index=False), NumPy with numpy.savetxt(path, a, delimiter=',').",
            4},
           {dir.File("header.npy"), false, kNpyWayOn, 3},
           {dir.File("archive.npz"), true,
            "Save the matrix with scipy.sparse.save_npz(path, m), m a csr, csc or coo matrix "
            "(scipy.sparse.csr_matrix(a) makes one of an array).",
            0},
       }) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> chain = ErrorChainOf([&] {
      if (c.sparse) {
        ReadSparseMatrixFromFile<float>(c.file.c_str());
      } else {
        Load(c.file);
      }
    });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.back(), c.want);
    if (c.lines > 0) {
      EXPECT_EQ(chain.size(), c.lines);
    }
  }
}

TEST(LoadDenseMatrixFromMappedNpyFile, ReadsTheMappedBytesWithTheLoadersMessages) {
  ScratchDir dir;
  const std::string file = dir.File("bad.npy");
  std::filesystem::copy_file(NpyFixture("inf_then_nan_f4_C.npy"), file);
  const std::vector<std::string> want = ErrorChainOf([&] { Load(file); });
  ASSERT_EQ(want.size(), 3u);
  // The reference chain is taken first, while the file still has its name. Both readers use the
  // same path, so messages that quote it can be equal.
  const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file, true);
  ASSERT_NE(mapped, nullptr);
  // The file is not opened again: its name may be gone.
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_EQ(ErrorChainOf([&] { LoadDenseMatrixFromMappedNpyFile<float>(*mapped); }), want);
  std::filesystem::copy_file(NpyFixture("m23_f4_C_le.npy"), file);
  const std::shared_ptr<const MappedNpyFile> good = MappedNpyFile::Open<float>(file);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(LoadDenseMatrixFromMappedNpyFile<float>(*good), Load(file));
}

TEST(WriteDenseMatrixToFile, WritesByExtensionOrPrints) {
  const std::string f = "WriteDenseMatrixToFile";
  ScratchDir dir;
  const RowMajorMatrix<int> m = Ints23();
  // Upper-case extensions are accepted here, while WriteMatrixToFile refuses them.
  for (const char* name : {"m.CSV", "m.csv"}) {
    WriteDenseMatrixToFile(m, dir.File(name).c_str(), false);
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "1, -2, 3\n40, 5, 6\n");
  }
  for (const char* name : {"m.NPY", "m.npy"}) {
    WriteDenseMatrixToFile(m, dir.File(name).c_str(), false);
    EXPECT_EQ(ReadMatrixFromNumpyFile<int>(dir.File(name)), m);
  }
  WriteDenseMatrixToFile(m, dir.File("m.BIN").c_str(), false);
  EXPECT_EQ(ReadWholeFile(dir.File("m.BIN")).size(), 24u);
  const std::string txt = dir.File("m.txt");
  EXPECT_THROW_SOURCE_MESSAGE(WriteDenseMatrixToFile(m, txt.c_str(), false), std::invalid_argument, f,
                              "Unknown file type to save matrix '" + txt + "'");

  const std::string both = dir.File("both.csv");
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteDenseMatrixToFile(m, both.c_str(), true), std::invalid_argument, f,
      "Must specify one and only one type of matrix to produce with arguments given: (" + both + ") and 1.");
  // Naming a file and asking for printing is refused before the file is created.
  EXPECT_FALSE(std::filesystem::exists(both));

  std::ostringstream captured;
  // Output to std::cout is diverted into the string stream. The old buffer must be put back before
  // `captured` is destroyed, or std::cout would keep a pointer to a dead buffer.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  RowMajorMatrix<double> d(2, 2);
  d << 1, 2.5, -3, 4;
  WriteDenseMatrixToFile(d, nullptr, true);
  WriteDenseMatrixToFile(d, nullptr, nullptr, nullptr, true);
  std::cout.rdbuf(old);
  // Eigen pads each value to the widest one, here "2.5" with 3 characters, so 1 prints as "  1"
  // and 4 as "  4". The two forms print the same text, each ending in a line feed.
  EXPECT_EQ(captured.str(), "  1 2.5\n -3   4\n  1 2.5\n -3   4\n");
}

// The names all end in .txt, so only the argument's position can pick the format: CSV first, raw
// binary second, .npy third.
TEST(WriteDenseMatrixToFile, GeneralFormWritesEachNameAsItsFormat) {
  ScratchDir dir;
  const RowMajorMatrix<int> m = Ints23();
  WriteDenseMatrixToFile(m, dir.File("a.txt").c_str(), nullptr, nullptr, false);
  EXPECT_EQ(ReadWholeFile(dir.File("a.txt")), "1, -2, 3\n40, 5, 6\n");
  WriteDenseMatrixToFile(m, nullptr, dir.File("b.txt").c_str(), nullptr, false);
  EXPECT_EQ(ReadWholeFile(dir.File("b.txt")).size(), 24u);
  WriteDenseMatrixToFile(m, nullptr, nullptr, dir.File("c.txt").c_str(), false);
  EXPECT_EQ(ReadMatrixFromNumpyFile<int>(dir.File("c.txt")), m);
  // Two names are given, so the call is refused by count; the null one in the middle prints as ().
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteDenseMatrixToFile(m, "x", nullptr, "y", false), std::invalid_argument, "WriteDenseMatrixToFile",
      "Must specify one and only one type of matrix to produce with arguments given: (x), (), (y), and 0.");
}

}  // namespace
}  // namespace tarnella::matrixio
