#include "io/MappedNpyFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/io_test_util.h"
#include "support/huge_page_flags.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "utils/LargeBuffers.h"

namespace tarnella::matrixio {
namespace {

using testing::NpyFixture;
using testing::ReadWholeFile;
using testing::ScratchDir;
using testing::WriteWholeFile;

// A .npy image: magic, version 1.0, the header text padded with blanks to `padded` bytes and a line
// feed, then `data`.
std::string PaddedNpy(std::string header, size_t padded, const std::string& data) {
  header.resize(padded - 1, ' ');
  header += '\n';
  const size_t n = header.size();
  return std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(n & 0xff) + static_cast<char>(n >> 8) +
         header + data;
}

// The error text of `f`, or "" when it throws nothing.
template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(MappedNpyFile, ViewsTheValuesTheCopyingReaderReads) {
  ScratchDir dir;
  RowMajorMatrix<float> big(300, 70);  // several pages
  for (Eigen::Index k = 0; k < big.size(); ++k) big.data()[k] = static_cast<float>(k % 997) * 0.125f;
  WriteMatrixToNumpyFile<float>(dir.File("big.npy"), big, false);
  for (const std::string& file : {NpyFixture("m23_f4_C_le.npy"), dir.File("big.npy")}) {
    SCOPED_TRACE(file);
    const RowMajorMatrix<float> copied = ReadMatrixFromNumpyFile<float>(file);
    const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->rows(), copied.rows());
    EXPECT_EQ(mapped->cols(), copied.cols());
    EXPECT_EQ(std::memcmp(mapped->data<float>(), copied.data(), sizeof(float) * copied.size()), 0);
    EXPECT_NO_THROW(mapped->CheckUnchanged());
  }
  const std::shared_ptr<const MappedNpyFile> doubles =
      MappedNpyFile::Open<double>(NpyFixture("m23_f8_C_le.npy"));
  ASSERT_NE(doubles, nullptr);
  const RowMajorMatrix<double> copied = ReadMatrixFromNumpyFile<double>(NpyFixture("m23_f8_C_le.npy"));
  EXPECT_EQ(std::memcmp(doubles->data<double>(), copied.data(), sizeof(double) * copied.size()), 0);
}

// A large file's mapping asks for huge pages, so that pages the kernel reads for it come in 2 MB
// pages mapped as such; not when huge pages are off for large buffers.
TEST(MappedNpyFile, ALargeFilesMappingAsksForHugePages) {
  if (!::tarnella::testing::SystemOffersHugePages()) GTEST_SKIP() << "no transparent huge pages here";
  ScratchDir dir;
  RowMajorMatrix<float> big(1500, 1000);  // 6 MB: the middle lies in a whole 2 MB page
  big.setConstant(0.5f);
  WriteMatrixToNumpyFile<float>(dir.File("big.npy"), big, false);
  const bool saved = HugePagesForLargeBuffers();
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "huge pages on" : "huge pages off");
    SetHugePagesForLargeBuffers(on);
    const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(dir.File("big.npy"));
    ASSERT_NE(mapped, nullptr);
    const std::string flags =
        ::tarnella::testing::VmFlagsOfMappingHolding(mapped->data<float>() + big.size() / 2);
    ASSERT_NE(flags, "");
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, on) << flags;
  }
  SetHugePagesForLargeBuffers(saved);
}

TEST(MappedNpyFile, LeavesEveryOtherFileToTheCopyingReader) {
  ScratchDir dir;
  WriteWholeFile(dir.File("empty.npy"), "");
  // A data block at an odd offset cannot be read as floats in place.
  WriteWholeFile(dir.File("odd.npy"), PaddedNpy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 2), }",
                                                119, std::string(8, '\0')));
  struct Case {
    std::string file;
    bool as_double;
  };
  for (const Case& c :
       {Case{NpyFixture("m23_f4_F_le.npy"), false}, Case{NpyFixture("m23_f4_C_be.npy"), false},
        Case{NpyFixture("m23_f8_C_le.npy"), false}, Case{NpyFixture("m23_i4_C_le.npy"), false},
        Case{NpyFixture("m23_f4_C_le.npy"), true}, Case{NpyFixture("inf_then_nan_f4_C.npy"), false},
        Case{dir.File("empty.npy"), false}, Case{dir.File("odd.npy"), false}, Case{"/dev/null", false}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.as_double ? MappedNpyFile::Open<double>(c.file) : MappedNpyFile::Open<float>(c.file),
              nullptr);
  }
}

TEST(MappedNpyFile, LeavesTheValueCheckToACallerThatReadsEveryValue) {
  ScratchDir dir;
  // A NaN or infinity in the last element only: the tail after the eight-lane blocks.
  RowMajorMatrix<float> last(3, 3);
  for (Eigen::Index k = 0; k < last.size(); ++k) last.data()[k] = static_cast<float>(k);
  last(2, 2) = std::numeric_limits<float>::infinity();
  WriteMatrixToNumpyFile<float>(dir.File("last.npy"), last, false);
  struct Case {
    std::string file;
    bool finite;
  };
  for (const Case& c :
       {Case{NpyFixture("m23_f4_C_le.npy"), true}, Case{NpyFixture("inf_then_nan_f4_C.npy"), false},
        Case{dir.File("last.npy"), false}}) {
    SCOPED_TRACE(c.file);
    const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(c.file, true);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->AllValuesFinite<float>(), c.finite);
    // Without the caller's check, only a finite file is mapped.
    EXPECT_EQ(MappedNpyFile::Open<float>(c.file) != nullptr, c.finite);
  }
}

TEST(MappedNpyFile, HeaderErrorsAreTheReadersTexts) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string data(24, '\0');
  for (const Case& c : {
           Case{"short.npy", std::string("\x93NUM", 4)},
           Case{"magic.npy", "NOTNUMPY" + data},
           Case{"cube.npy",
                PaddedNpy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 2, 3), }", 118, data)},
           Case{"type.npy",
                PaddedNpy("{'descr': '<c8', 'fortran_order': False, 'shape': (2, 3), }", 118, data)},
           Case{"zero.npy",
                PaddedNpy("{'descr': '<f4', 'fortran_order': False, 'shape': (0, 3), }", 118, data)},
           Case{"key.npy", PaddedNpy("{'descr': '<f4', 'order': False, 'shape': (2, 3), }", 118, data)},
       }) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    WriteWholeFile(file, c.bytes);
    const std::string want = ErrorOf([&] { ReadMatrixFromNumpyFile<float>(file); });
    ASSERT_NE(want, "");
    EXPECT_EQ(ErrorOf([&] { MappedNpyFile::Open<float>(file); }), want);
  }
}

TEST(MappedNpyFile, RefusesATruncatedFileAtOpen) {
  ScratchDir dir;
  const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  WriteWholeFile(dir.File("cut.npy"), whole.substr(0, whole.size() - 1));
  EXPECT_THROW_SOURCE_MESSAGE(
      MappedNpyFile::Open<float>(dir.File("cut.npy")), std::runtime_error, "Open",
      "Numpy data too short: shape (2,3) of 4-byte elements, but only 23 bytes of data are present.");
  EXPECT_THROW_SOURCE_MESSAGE(
      MappedNpyFile::Open<float>(dir.File("missing.npy")), std::runtime_error, "Open",
      "Error reading matrix from numpy file '" + dir.File("missing.npy") + "': No such file or directory.");
}

TEST(MappedNpyFile, ReportsAFileChangedInPlace) {
  ScratchDir dir;
  const std::string file = dir.File("m.npy");
  const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  WriteWholeFile(file, whole);
  const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file);
  ASSERT_NE(mapped, nullptr);
  EXPECT_NO_THROW(CheckMappedNpyFilesUnchanged());
  // Rewritten with the same size; the modification time is set apart explicitly, since a file
  // system's clock may not tick between the two writes.
  WriteWholeFile(file, whole);
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const std::string want =
      "The matrix file '" + file + "' changed while it was read in place (" + std::to_string(whole.size()) +
      " bytes when opened, " + std::to_string(whole.size()) +
      " now, or a new modification time): the results may not match any one content of it.";
  EXPECT_THROW_SOURCE_MESSAGE(mapped->CheckUnchanged(), std::runtime_error, "CheckUnchanged", want);
  EXPECT_THROW_SOURCE_MESSAGE(CheckMappedNpyFilesUnchanged(), std::runtime_error, "CheckUnchanged", want);
}

// Returns once the file system's clock, by which it stamps a change, has passed `stamp`: a change
// made after that gets a change time of its own, even on a file system whose clock ticks coarsely.
::testing::AssertionResult ChangeClockPassed(const timespec& stamp, const std::string& scratch) {
  for (int k = 0; k < 5000; ++k) {
    WriteWholeFile(scratch, "tick");
    struct stat status {};
    if (stat(scratch.c_str(), &status) != 0) return ::testing::AssertionFailure() << "stat failed";
    if (status.st_ctim.tv_sec > stamp.tv_sec ||
        (status.st_ctim.tv_sec == stamp.tv_sec && status.st_ctim.tv_nsec > stamp.tv_nsec))
      return ::testing::AssertionSuccess();
    usleep(1000);
  }
  return ::testing::AssertionFailure() << "the file system's change time did not move";
}

TEST(MappedNpyFile, ReportsAFileRewrittenInPlaceWithItsModificationTimePutBack) {
  ScratchDir dir;
  const std::string file = dir.File("m.npy");
  const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  WriteWholeFile(file, whole);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(ChangeClockPassed(before.st_ctim, dir.File("clock")));
  const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file);
  ASSERT_NE(mapped, nullptr);
  EXPECT_NO_THROW(CheckMappedNpyFilesUnchanged());
  // The last value rewritten in place (as rsync --inplace writes), then the modification time put
  // back (as cp -p and rsync -t do): size and modification time are as they were when mapped.
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const char other = static_cast<char>(whole.back() ^ 1);
  ASSERT_EQ(pwrite(fd, &other, 1, static_cast<off_t>(whole.size() - 1)), 1);
  ASSERT_EQ(close(fd), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const std::string want =
      "The matrix file '" + file + "' changed while it was read in place (" + std::to_string(whole.size()) +
      " bytes when opened, " + std::to_string(whole.size()) +
      " now, or a new modification time): the results may not match any one content of it.";
  EXPECT_THROW_SOURCE_MESSAGE(mapped->CheckUnchanged(), std::runtime_error, "CheckUnchanged", want);
  EXPECT_THROW_SOURCE_MESSAGE(CheckMappedNpyFilesUnchanged(), std::runtime_error, "CheckUnchanged", want);
}

// Removing the file, or renaming another file over it, leaves the mapped contents whole: only the
// link count changes, and with it the change time, which counts only while the file has a name.
TEST(MappedNpyFile, KeepsAFileRemovedOrReplacedByARename) {
  struct Case {
    const char* name;
    bool replace;
  };
  for (const Case& c : {Case{"another file renamed over it", true}, Case{"removed", false}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.File("m.npy");
    const std::string whole = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
    WriteWholeFile(file, whole);
    RowMajorMatrix<float> other = ReadMatrixFromNumpyFile<float>(file);
    other.array() += 1.0f;
    WriteMatrixToNumpyFile<float>(dir.File("new.npy"), other, false);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(ChangeClockPassed(before.st_ctim, dir.File("clock")));
    const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file);
    ASSERT_NE(mapped, nullptr);
    // A descriptor of our own shows what the mapping's sees: the old file, its last link gone and
    // its change time moved.
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (c.replace) {
      ASSERT_EQ(rename(dir.File("new.npy").c_str(), file.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(file.c_str()), 0);
    }
    struct stat after {};
    ASSERT_EQ(fstat(fd, &after), 0);
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(after.st_nlink, 0u);
    ASSERT_TRUE(after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                after.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
    EXPECT_NO_THROW(mapped->CheckUnchanged());
    EXPECT_NO_THROW(CheckMappedNpyFilesUnchanged());
    EXPECT_EQ(std::memcmp(mapped->image(), whole.data(), whole.size()), 0);
  }
}

TEST(MappedNpyFile, LeavesANamedPipeUnreadForTheCopyingReaderOfTheSameDescriptor) {
  ScratchDir dir;
  const std::string bytes = ReadWholeFile(NpyFixture("m23_f4_C_le.npy"));
  // The writer has its bytes ready, writes them into the first opening and is gone: a second
  // opening would see none of them.
  testing::FifoFeeder pipe(dir.File("p.npy"), bytes);
  const int fd = open(pipe.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MappedNpyFile::Map<float>(fd, pipe.path(), true), nullptr);
  EXPECT_EQ(ReadMatrixFromNumpyFileDescriptor<float>(fd),
            ReadMatrixFromNumpyFile<float>(NpyFixture("m23_f4_C_le.npy")));
}

TEST(MappedNpyFileDeathTest, AFileShrunkAfterMappingEndsTheProcessNamingTheFile) {
  ScratchDir dir;
  const std::string file = dir.File("shrinks.npy");
  RowMajorMatrix<float> m = RowMajorMatrix<float>::Constant(64, 1024, 0.5f);
  WriteMatrixToNumpyFile<float>(file, m, false);
  EXPECT_EXIT(
      {
        const std::shared_ptr<const MappedNpyFile> mapped = MappedNpyFile::Open<float>(file);
        if (mapped == nullptr || truncate(file.c_str(), 0) != 0) _exit(3);
        const volatile float* data = mapped->data<float>();
        (void)data[40 * 1024];  // a page the file no longer has
        _exit(4);
      },
      ::testing::ExitedWithCode(1),
      "^Process received SIGBUS \\(bus error\\) reading the matrix file '" + file +
          "', which shrank or changed while in use, terminating...\n$");
  // A fault outside every mapping goes to the handling that was there before: by default the signal
  // ends the process; under the address sanitizer, whose own handler was there first, its report does.
#ifdef TARNELLA_ADDRESS_SANITIZER
  EXPECT_EXIT(raise(SIGBUS), ::testing::ExitedWithCode(1), "AddressSanitizer: BUS");
#else
  EXPECT_EXIT(raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

}  // namespace
}  // namespace tarnella::matrixio
