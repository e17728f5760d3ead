/*
 * Checks that an installed sink receives warnings and notices in place of the console, and that
 * removing it brings the console output back. The sink outlives the call that sets it, so the test
 * has to clear it.
 */
#include "utils/stderr_reporters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnella {
namespace {

TEST(ConsoleLineSink, TakesWarningsAndNoticesInsteadOfTheConsole) {
  std::vector<std::pair<int, std::string>> lines;
  SetConsoleLineSink([&lines](int fd, const std::string& line) { lines.emplace_back(fd, line); });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  PrintWarning("Warning: %d of %s.", 3, "five");
  WriteConsoleLine(STDOUT_FILENO, "Creating a sparse FL function with a 3x3 matrix.");
  // The sink refers to the local vector, so leaving it installed would let a later line write
  // through a dangling reference.
  SetConsoleLineSink(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The sink gets the formatted text without a newline; the newline appears only on the console,
  // as the captures below show.
  const std::vector<std::pair<int, std::string>> want = {
      {STDERR_FILENO, "Warning: 3 of five."}, {STDOUT_FILENO, "Creating a sparse FL function with a 3x3 matrix."}};
  EXPECT_EQ(lines, want);
  // Without a sink, the console again.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  PrintWarning("Warning: %s.", "again");
  WriteConsoleLine(STDOUT_FILENO, "notice");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "notice\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: again.\n");
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace tarnella
