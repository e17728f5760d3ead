// The main of every test executable: GoogleTest's, run with a temporary folder of the process's own.
// Tests write files under fixed names into ::testing::TempDir(), which without TEST_TMPDIR is the
// machine's shared /tmp/: two test runs at once (two checkouts, CI beside a developer) then read each
// other's half-written files. So each test process makes a folder named after its process id under
// what TempDir() gave, points TEST_TMPDIR at it, and removes it with its contents when the tests end.
// A process started from a test (a death test run again) inherits the folder and nests its own in it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ProcessTempFolder {
 public:
  ProcessTempFolder() {
    std::string pattern = ::testing::TempDir() + "tarnella-tests-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary folder %s for the tests: %s\n", pattern.c_str(),
                   std::strerror(errno));
      return;
    }
    path_ = pattern;
    setenv("TEST_TMPDIR", (path_ + "/").c_str(), 1);
  }
  ProcessTempFolder(const ProcessTempFolder&) = delete;
  ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;
  ~ProcessTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Made before any test starts a thread, so that setenv races with no reader of the environment.
  ProcessTempFolder folder;
  if (!folder.made()) return 1;
  return RUN_ALL_TESTS();
}
