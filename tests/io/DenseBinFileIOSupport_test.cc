/*
 * Checks how dense matrices are written to and read from raw binary data, which holds the entries
 * row by row and nothing else. Shape and element type therefore come from the caller, and the byte
 * count is the only clue that they are wrong. The tests compare written bytes with memory, read
 * them back, and then go through the refusals: too few bytes, too many, NaN or infinity, a shape
 * that cannot be allocated, and files that cannot be opened or written. Stream and file forms
 * follow the same rules but word their errors differently.
 */
#include "io/DenseBinFileIOSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "io/io_test_util.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using testing::ExpectErrorChain;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// Six floats take 24 bytes, the size that the tests below cut short, extend or read in another
// shape. Each value is exact in binary, so comparisons need no tolerance.
RowMajorMatrix<float> Floats23() {
  RowMajorMatrix<float> m(2, 3);
  m << 0.5f, -1.25f, 3.0f, 40.0f, 5.75f, -6.0f;
  return m;
}

TEST(WriteMatrixToBinaryFile, WritesTheRawRowMajorStorage) {
  ScratchDir dir;
  const std::string name = dir.File("m.bin");
  // The old content is longer than the 24 bytes to come, so anything left of it would show in the
  // size.
  WriteWholeFile(name, std::string(1000, 'x'));  // replaced, not overwritten in place
  const RowMajorMatrix<float> m = Floats23();
  WriteMatrixToBinaryFile<float>(name, m);
  const std::string bytes = ReadWholeFile(name);
  // This has to stop the test on failure, since the memcmp below reads 24 bytes whatever the
  // string holds.
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(std::memcmp(bytes.data(), m.data(), 24), 0);
  EXPECT_EQ(ReadMatrixFromBinaryFile<float>(name, 2, 3), m);

  const RowMajorMatrix<double> d = m.cast<double>();
  WriteMatrixToBinaryFile<double>(name, d);
  EXPECT_EQ(ReadWholeFile(name).size(), 48u);
  EXPECT_EQ(ReadMatrixFromBinaryFile<double>(name, 2, 3), d);

  RowMajorMatrix<int64_t> wide(1, 2);
  // The second value is 2 to the power 40, which a path through 32-bit integers would lose.
  wide << -1, int64_t{1} << 40;
  WriteMatrixToBinaryFile<int64_t>(name, wide);
  const std::string wide_bytes = ReadWholeFile(name);
  ASSERT_EQ(wide_bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(wide_bytes.data(), wide.data(), 16), 0);
}

TEST(WriteMatrixToBinaryFile, WritesABlockRowByRow) {
  RowMajorMatrix<int> m(3, 4);
  m << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;
  std::ostringstream out;
  // The block's rows are not adjacent in memory: 8 and 9 lie between 7 and 10. Copying 16 bytes
  // straight from its first entry would give 6, 7, 8, 9.
  WriteMatrixToBinaryFile(out, m.block(1, 1, 2, 2));
  const int want[4] = {6, 7, 10, 11};
  ASSERT_EQ(out.str().size(), sizeof want);
  EXPECT_EQ(std::memcmp(out.str().data(), want, sizeof want), 0);
}

TEST(ReadMatrixFromBinaryFile, TakesTheShapeFromTheCaller) {
  std::string bytes(reinterpret_cast<const char*>(Floats23().data()), 24);
  std::istringstream as_3x2(bytes);
  RowMajorMatrix<float> want(3, 2);
  want << 0.5f, -1.25f, 3.0f, 40.0f, 5.75f, -6.0f;
  EXPECT_EQ(ReadMatrixFromBinaryFile<float>(as_3x2, 3, 2), want);
  // Any 32-bit pattern is an int, also one that would be a NaN as a float.
  const uint32_t pattern = 0x7fc00001u;
  // The length is passed explicitly because the pattern contains a zero byte, at which a plain C
  // string would end.
  std::istringstream ints(std::string(reinterpret_cast<const char*>(&pattern), 4));
  EXPECT_EQ(ReadMatrixFromBinaryFile<int>(ints, 1, 1)(0, 0), static_cast<int>(pattern));
}

TEST(ReadMatrixFromBinaryFile, RefusesShortDataNaNAndInfinities) {
  const std::string f = "ReadMatrixFromBinaryFile";
  std::string bytes(reinterpret_cast<const char*>(Floats23().data()), 24);
  errno = 0;
  // One byte short leaves the last float incomplete; the error counts bytes, 23 of 24, and not
  // whole entries.
  std::istringstream short_data(bytes.substr(0, 23));
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadMatrixFromBinaryFile<float>(short_data, 2, 3), std::runtime_error, f,
      "Error reading matrix from binary stream: unexpected end of file after 23 of 24 bytes.");
  // The file form puts the file's name in the quotes.
  ScratchDir dir;
  const std::string short_file = dir.File("short.bin");
  WriteWholeFile(short_file, bytes.substr(0, 23));
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromBinaryFile<float>(short_file, 2, 3), std::runtime_error, f,
                              "Error reading matrix from binary file '" + short_file +
                                  "': unexpected end of file after 23 of 24 bytes.");

  RowMajorMatrix<float> bad = Floats23();
  // The infinity comes before the NaN in storage order, so a single pass checking for both would
  // report (0,1) first.
  bad(0, 1) = std::numeric_limits<float>::infinity();
  bad(1, 2) = std::numeric_limits<float>::quiet_NaN();
  // The NaN check covers the whole matrix before the infinity check starts; each names where.
  std::istringstream both(std::string(reinterpret_cast<const char*>(bad.data()), 24));
  ExpectErrorChain([&] { ReadMatrixFromBinaryFile<float>(both, 2, 3); },
                   {{"", "Encountered IEEE NaN during read at (row,col)=(1,2)."}});
  bad(1, 2) = 1;
  std::istringstream inf(std::string(reinterpret_cast<const char*>(bad.data()), 24));
  ExpectErrorChain([&] { ReadMatrixFromBinaryFile<float>(inf, 2, 3); },
                   {{"", "Encountered IEEE Inf during read at (row,col)=(0,1)."}});

  // The shape asks for about 3.7e19 bytes, more than 64 bits can count. The stream is empty, yet
  // the error is about allocation, so the matrix is allocated before missing data is noticed.
  std::istringstream any("");
  ExpectErrorChain([&] { ReadMatrixFromBinaryFile<double>(any, 2147483647, 2147483647); },
                   {{f,
                     "Unable to allocate matrix of size (rows,cols)=(2147483647,2147483647) for reading from "
                     "binary file."},
                    {"", "std::bad_alloc"}});
}

// The file stores no shape: more data than the shape asks for means a wrong shape or element type.
TEST(ReadMatrixFromBinaryFile, RefusesDataBeyondTheShape) {
  const std::string f = "ReadMatrixFromBinaryFile";
  const std::string bytes(reinterpret_cast<const char*>(Floats23().data()), 24);
  std::istringstream longer(bytes + "tail");
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadMatrixFromBinaryFile<float>(longer, 2, 3), std::runtime_error, f,
      "Error reading matrix from binary stream: more data follows the 24 bytes expected for 2 x 3 values of "
      "4 bytes.");
  // A single surplus byte is enough for a refusal, even though it is no complete double.
  std::istringstream one_more(bytes + "x");
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadMatrixFromBinaryFile<double>(one_more, 1, 3), std::runtime_error, f,
      "Error reading matrix from binary stream: more data follows the 24 bytes expected for 1 x 3 values of "
      "8 bytes.");

  ScratchDir dir;
  const std::string file = dir.File("long.bin");
  WriteWholeFile(file, bytes + "tail");
  // For a regular file the message gives the total size, 28 bytes; the stream form above can only
  // say that more data follows.
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromBinaryFile<float>(file, 2, 3), std::runtime_error, f,
                              "Error reading matrix from binary file '" + file +
                                  "': the file holds 28 bytes, but 2 x 3 values of 4 bytes take 24 bytes.");
  // A 2 x 3 float file read as 1 x 3 doubles has the right size and reads.
  WriteWholeFile(file, bytes);
  // Only the size is checked, as two floats read as one double give an unrelated number. The read
  // passes because none of the three results is NaN or infinite.
  EXPECT_EQ(ReadMatrixFromBinaryFile<double>(file, 1, 3).size(), 3);
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromBinaryFile<int>(file, 1, 5), std::runtime_error, f,
                              "Error reading matrix from binary file '" + file +
                                  "': the file holds 24 bytes, but 1 x 5 values of 4 bytes take 20 bytes.");
  // A pipe cannot tell its size: one more read finds the surplus.
  testing::FifoFeeder pipe(dir.File("long.pipe"), bytes + "tail");
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromBinaryFile<float>(pipe.path(), 2, 3), std::runtime_error, f,
                              "Error reading matrix from binary file '" + pipe.path() +
                                  "': more data follows the 24 bytes expected for 2 x 3 values of 4 bytes.");
}

TEST(BinaryFiles, FileErrorsNameTheFile) {
  ScratchDir dir;
  const std::string missing = dir.File("missing.bin");
  // The expected text is taken from the C library because its wording differs between platforms.
  const std::string no_file = std::strerror(ENOENT);
  EXPECT_THROW_SOURCE_MESSAGE(ReadMatrixFromBinaryFile<float>(missing, 1, 1), std::runtime_error,
                              "ReadMatrixFromBinaryFile",
                              "Error reading matrix from binary file '" + missing + "': " + no_file + ".");
  // A missing file would simply be created by the writer, so the directory has to be missing for
  // the open to fail.
  const std::string nowhere = dir.File("no/such/dir/m.bin");
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToBinaryFile<float>(nowhere, Floats23()), std::runtime_error,
                              "WriteMatrixToBinaryFile",
                              "Error writing to binary " + nowhere + ": " + no_file + ".");
  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  // The stream was marked as failed by hand, without any system error, so errno must be zero for
  // the message to end in the text of strerror(0).
  errno = 0;
  EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToBinaryFile<float>(failed, Floats23()), std::runtime_error,
                              "WriteMatrixToBinaryFile",
                              "Error writing binary matrix : " + std::string(std::strerror(0)) + ".");
  // This device opens normally and fails on writing with ENOSPC. So small a matrix can wait in a
  // buffer until it is flushed, and the failure must be reported even then.
  if (testing::HaveDevFull()) {
    EXPECT_THROW_SOURCE_MESSAGE(WriteMatrixToBinaryFile<float>("/dev/full", Floats23()), std::runtime_error,
                                "WriteMatrixToBinaryFile",
                                "Error writing binary matrix : " + std::string(std::strerror(ENOSPC)) + ".");
  }
}

}  // namespace
}  // namespace tarnella::matrixio
