/*
 * Checks that size, header text and digests tell whether several processes hold the same file. A
 * fingerprint is taken from a path, turns into bytes and back, and a list of them, one per rank,
 * yields either an empty text or a message with one difference and the ranks on each side of it.
 * The tests write real files to a scratch folder and take each fingerprint before the path is
 * written again.
 */
#include "io/FileFingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/io_test_util.h"

namespace tarnella::matrixio {
namespace {

using testing::ScratchDir;
using testing::WriteWholeFile;

TEST(FileFingerprint, TravelsAsBytes) {
  ScratchDir dir;
  WriteMatrixToNumpyFile<float>(dir.File("m.npy"), RowMajorMatrix<float>::Constant(3, 2, 0.5f), false);
  const FileFingerprint f = FingerprintOfFile(dir.File("m.npy"));
  ASSERT_TRUE(f.readable);
  // The header text comes back without the padding the writer adds on disk.
  EXPECT_EQ(f.header, "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 2), }");
  EXPECT_EQ(f.size, 80 + 24);  // the writer pads its header to 80 bytes
  const FileFingerprint back = FileFingerprint::FromBytes(f.Bytes());
  EXPECT_TRUE(back.readable);
  EXPECT_EQ(back.size, f.size);
  EXPECT_EQ(back.header, f.header);
  EXPECT_EQ(back.header_digest, f.header_digest);
  EXPECT_EQ(back.contents_digest, f.contents_digest);
  EXPECT_FALSE(FingerprintOfFile(dir.File("absent.npy")).readable);
  EXPECT_FALSE(FingerprintOfFile(dir.File("")).readable);  // a folder
}

TEST(FileFingerprint, NamesTheRanksAndWhatDiffers) {
  ScratchDir dir;
  const std::string file = dir.File("m.npy");
  RowMajorMatrix<float> m = RowMajorMatrix<float>::Constant(3000, 4, 0.25f);
  WriteMatrixToNumpyFile<float>(file, m, false);
  const FileFingerprint a = FingerprintOfFile(file);
  WriteMatrixToNumpyFile<float>(file, RowMajorMatrix<float>(m.topRows(2500)), false);
  // With the 80-byte header, 3000 rows of 4 floats make 48080 bytes and 2500 rows make 40080.
  const FileFingerprint shorter = FingerprintOfFile(file);
  // The same size, another shape: 4 x 3000.
  WriteMatrixToNumpyFile<float>(file, RowMajorMatrix<float>::Constant(4, 3000, 0.25f), false);
  const FileFingerprint transposed = FingerprintOfFile(file);
  m(2999, 3) = 0.5f;  // one value, in the last row
  WriteMatrixToNumpyFile<float>(file, m, false);
  const FileFingerprint changed = FingerprintOfFile(file);
  const FileFingerprint unreadable;
  const std::string lead = "The processes hold different files as 'm.npy': ";
  const std::string tail = ". Every host must hold the same file at the same path.";
  struct Case {
    const char* what;
    std::vector<FileFingerprint> by_rank;
    std::string want;
  };
  // Only one difference is told, the size before the header: `shorter` also has another shape in
  // its header, yet its message names the size alone. `transposed` and `a` agree in size, so there
  // the header decides.
  for (const Case& c : {
           Case{"the same", {a, a, a}, ""},
           Case{"one unreadable, told by itself", {a, unreadable, a}, ""},
           Case{"sizes",
                {a, shorter, a},
                lead + "its size is 48080 bytes on ranks 0, 2 and 40080 bytes on rank 1" + tail},
           Case{"headers",
                {transposed, a},
                lead +
                    "its header is '{'descr': '<f4', 'fortran_order': False, 'shape': (4, 3000), }' on rank "
                    "0 and "
                    "'{'descr': '<f4', 'fortran_order': False, 'shape': (3000, 4), }' on rank 1" +
                    tail},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DifferenceBetweenProcesses("m.npy", c.by_rank), c.want);
  }
  // `changed` agrees with `a` in size and header, which leaves the contents to tell them apart.
  // The digest's own text is not fixed here, so the message is checked in pieces.
  const std::string contents = DifferenceBetweenProcesses("m.npy", {a, a, changed, a});
  EXPECT_EQ(contents.rfind(lead + "its contents differ (a digest of every byte): digest ", 0), 0u)
      << contents;
  EXPECT_NE(contents.find(" on ranks 0, 1, 3 and digest "), std::string::npos) << contents;
  EXPECT_NE(contents.find(" on rank 2" + tail), std::string::npos) << contents;
}

TEST(FileFingerprint, SamplesBlocksOfALargeFileFromItsStartToItsEnd) {
  // 6 MB: 64 blocks of 64 KB from the first byte to the last. A byte changed in the first block, in
  // the last, and in a CSV file's first line, each changes the fingerprint.
  ScratchDir dir;
  const std::string file = dir.File("big.csv");
  std::string bytes(6 << 20, 'x');
  WriteWholeFile(file, bytes);
  const FileFingerprint base = FingerprintOfFile(file);
  for (const size_t at : {size_t{0}, size_t{100}, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string other = bytes;
    other[at] = 'y';
    WriteWholeFile(file, other);
    const FileFingerprint f = FingerprintOfFile(file);
    EXPECT_EQ(f.size, base.size);
    // Either digest may be the one that covers the byte; the sizes are equal, so one of them has
    // to move.
    EXPECT_TRUE(f.header_digest != base.header_digest || f.contents_digest != base.contents_digest);
    EXPECT_NE(DifferenceBetweenProcesses("big.csv", {base, f}), "");
  }
  std::string middle = bytes;
  // The 64 blocks cover 4 MB, which leaves 2 MB in the gaps between them. The last block starts at
  // 6291456 - 65536 = 6225920, so byte 6225919 falls in a gap and the contents digest stays as it
  // was.
  middle[bytes.size() - (64 << 10) - 1] = 'y';  // just before the last block
  WriteWholeFile(file, middle);
  const FileFingerprint f = FingerprintOfFile(file);
  EXPECT_EQ(f.contents_digest == base.contents_digest, true) << "a byte between blocks is not looked at";
}

}  // namespace
}  // namespace tarnella::matrixio
