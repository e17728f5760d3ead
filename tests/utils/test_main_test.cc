// The tests' own main (tests/support/test_main.cc): files that tests write under fixed names go to a
// folder of this process, not to the machine's shared temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

TEST(TestMain, GivesEachTestProcessATemporaryFolderOfItsOwn) {
  const std::string temp = ::testing::TempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  const std::filesystem::path folder = std::filesystem::path(temp).parent_path();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::equivalent(folder, std::filesystem::temp_directory_path()));
  // The process id in the name keeps two runs at once apart; mkdtemp's suffix keeps apart a folder
  // that a dead run with the same id left behind.
  EXPECT_THAT(folder.filename().string(),
              ::testing::MatchesRegex("tarnella-tests-" + std::to_string(getpid()) + "-[A-Za-z0-9]{6}"));
}

}  // namespace
