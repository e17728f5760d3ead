// Helpers of the matrix file tests: nested error chains, scratch files, whole-file reads and
// the matrices' contents.
#ifndef TARNELLA_TESTS_IO_IO_TEST_UTIL_H
#define TARNELLA_TESTS_IO_IO_TEST_UTIL_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "support/exception_chain.h"
#include "support/source_message.h"

namespace tarnella::matrixio::testing {

// One level of a nested error: a located message from `function`, or with function "" a bare text.
using Level = ::tarnella::testing::Level;

inline std::string Describe(const std::vector<Level>& levels) {
  std::string s;
  for (const Level& l : levels) s += "\n  [" + l.function + "] " + l.text;
  return s;
}

// Runs `f`, which must throw; compares the whole chain of nested causes, outermost first.
inline void ExpectErrorChain(const std::function<void()>& f, const std::vector<Level>& want) {
  std::vector<std::string> got;
  std::function<void(const std::exception&)> walk = [&](const std::exception& e) {
    got.push_back(e.what());
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      walk(cause);
    } catch (...) {
      got.push_back("<not a std::exception>");
    }
  };
  try {
    f();
    ADD_FAILURE() << "no exception; expected" << Describe(want);
    return;
  } catch (const std::exception& e) {
    walk(e);
  }
  ASSERT_EQ(got.size(), want.size()) << "chain:\n  " << ::testing::PrintToString(got) << "\nexpected"
                                     << Describe(want);
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    if (want[k].function.empty()) {
      EXPECT_EQ(got[k], want[k].text);
    } else {
      EXPECT_TRUE(::tarnella::testing::IsSourceMessage(got[k], want[k].function, want[k].text));
    }
  }
}

// A fresh directory under the system's temporary directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnella-io-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios_base::in | std::ios_base::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
  out << bytes;
}

// Serves `bytes` through a named pipe made at `path`, from a thread of its own, as a shell's
// "<(...)" does: a reader of `path` sees a stream that cannot tell its length or seek.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, std::string bytes) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      // A reader that stops early closes its end: the write then fails instead of raising SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = open(path_.c_str(), O_WRONLY);  // waits for the reader
      if (fd < 0) return;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;
  ~FifoFeeder() {
    // Releases a writer still waiting for a reader that never came.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread writer_;
};

// A stream of `prefix`, then of `fill` without end, as /dev/zero or a line that never ends is.
class EndlessStreamBuf : public std::streambuf {
 public:
  EndlessStreamBuf(std::string prefix, char fill) : prefix_(std::move(prefix)), fill_(fill) {}

 protected:
  int_type underflow() override {
    buffer_.assign(size_t{1} << 16, fill_);
    if (!prefix_.empty()) {
      buffer_.replace(0, prefix_.size(), prefix_);
      prefix_.clear();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::string prefix_;
  char fill_;
  std::string buffer_;
};

// The peak resident size of this process so far, in kilobytes.
inline long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline std::string NpyFixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/io/npy/" + name;
}

// The float64 fixtures whose narrowing to float the readers check (tests/data/io/make_npy_fixtures.py,
// which works the texts out with NumPy's cast): `name`_f8.npy, .csv, _csr.npz and _coo.npz, and what
// the warning says after the file's name; empty: nothing is said.
struct NarrowingCase {
  const char* name;
  std::string said;
};
inline std::vector<NarrowingCase> NarrowingCases() {
  const std::string tail = " Take the offset off (such as the column's mean) before saving.\n";
  return {
      {"unix_times",
       " read into 32-bit float matrix: 1 of 2 columns loses more than 1e-4 of its spread (max - min) to "
       "rounding, 1 made constant.\nWorst is column 0, of spread 59.9242: every value rounds to 1.7e+09, so "
       "the whole spread is lost." +
           tail},
      {"offset_normal",
       " read into 32-bit float matrix: 6 of 6 columns lose more than 1e-4 of their spread (max - min) to "
       "rounding, 6 made constant.\nWorst is column 0, of spread 3.66194: every value rounds to 1.7e+09, so "
       "the whole spread is lost." +
           tail},
      {"mixed",
       " read into 32-bit float matrix: 2 of 3 columns lose more than 1e-4 of their spread (max - min) to "
       "rounding.\nWorst is column 1, of spread 9.46766: values move by up to 64, 6.76 times the spread.\n"
       "They are columns 0 and 1." +
           tail},
      {"million",
       " read into 32-bit float matrix: 1 of 1 column loses more than 1e-4 of its spread (max - min) to "
       "rounding.\nWorst is column 0, of spread 0.934111: values move by up to 0.0307, 3.3% of the spread." +
           tail},
      // Some columns but not all: up to six are named, more are the first five and a count.
      {"six_offsets",
       " read into 32-bit float matrix: 6 of 8 columns lose more than 1e-4 of their spread (max - min) to "
       "rounding.\nWorst is column 2, of spread 0.760297: values move by up to 0.0286, 3.8% of the spread.\n"
       "They are columns 0, 1, 2, 4, 5 and 6." +
           tail},
      {"nine_offsets",
       " read into 32-bit float matrix: 9 of 11 columns lose more than 1e-4 of their spread (max - min) to "
       "rounding, 2 made constant.\nWorst is column 1, of spread 3.95161: every value rounds to 1.7e+09, so "
       "the whole spread is lost.\nThey are columns 0, 1, 3, 4, 5 and 4 more." +
           tail},
      {"near_origin", ""},
      {"coordinates", ""},
      {"dates", ""},
      // A time of 0 spreads the time column over 1.7e9; the .npz forms hold it as an implicit zero.
      {"times_with_zero", ""},
  };
}

// The matrix of the NumPy-made integer fixtures (tests/data/io/make_npy_fixtures.py).
template <typename T>
RowMajorMatrix<T> NpyFixtureInts() {
  RowMajorMatrix<T> m(2, 3);
  m << 1, -2, 3, 40, 5, -6;
  return m;
}

template <typename T>
using Entries = std::vector<std::tuple<int, int, T>>;

// The stored entries in storage order, so that order and repeats are checked too.
template <typename T>
Entries<T> StoredEntries(const RowMajorSparseMatrix<T>& m) {
  Entries<T> entries;
  for (int r = 0; r < m.outerSize(); ++r) {
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(m, r); it; ++it)
      entries.emplace_back(r, it.col(), it.value());
  }
  return entries;
}

// /dev/full accepts an open and fails every write with ENOSPC: a full disk on demand.
inline bool HaveDevFull() { return access("/dev/full", W_OK) == 0; }

}  // namespace tarnella::matrixio::testing

#endif  // TARNELLA_TESTS_IO_IO_TEST_UTIL_H
