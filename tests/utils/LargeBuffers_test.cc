/*
 * Tests the huge-page switch for large buffers from text to effect: mode strings are parsed, the
 * environment variable sets the switch, and a malloc'd buffer's mapping flags show whether advice
 * reached the kernel. The switch and the variable are process-wide state, so the tests that change
 * them read the old values first and put them back. The last test covers the matrix helper, with a
 * small local matrix type standing in as its template argument.
 */
#include "utils/LargeBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/huge_page_flags.h"

namespace tarnella {
namespace {

using testing::SystemOffersHugePages;
using testing::VmFlagsOfMappingHolding;

// Memory from malloc must go back through free; unique_ptr's default deleter would call delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

TEST(LargeBuffers, LargeBuffersAskForHugePagesAndSmallOnesDoNot) {
  if (!SystemOffersHugePages()) GTEST_SKIP() << "no transparent huge pages here";
  struct Case {
    std::size_t bytes;
    bool on;
    bool want_advised;
  };
  // The second case differs from the first only in the switch, the third only in size: 1 MiB is
  // less than one 2 MB page.
  for (const Case& c :
       {Case{16u << 20, true, true}, Case{16u << 20, false, false}, Case{1u << 20, true, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, huge pages " + (c.on ? "on" : "off"));
    const bool saved = HugePagesForLargeBuffers();
    SetHugePagesForLargeBuffers(c.on);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::malloc(c.bytes)));
    ASSERT_NE(buffer, nullptr);
    AdviseHugePages(buffer.get(), c.bytes);
    SetHugePagesForLargeBuffers(saved);
    // " hg" marks a mapping advised to take huge pages; the middle of the buffer lies in a whole
    // 2 MB page for the large case.
    const std::string flags = VmFlagsOfMappingHolding(buffer.get() + c.bytes / 2);
    ASSERT_FALSE(flags.empty());
    // The spaces on both sides make the search match a whole flag, not part of another.
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.want_advised) << flags;
  }
}

TEST(LargeBuffers, ParsesTheThreeModesAndRefusesAnyOther) {
  EXPECT_EQ(ParseHugePagesMode(nullptr), HugePagesMode::kAuto);
  EXPECT_EQ(ParseHugePagesMode(""), HugePagesMode::kAuto);
  EXPECT_EQ(ParseHugePagesMode("auto"), HugePagesMode::kAuto);
  EXPECT_EQ(ParseHugePagesMode("never"), HugePagesMode::kNever);
  EXPECT_EQ(ParseHugePagesMode("always"), HugePagesMode::kAlways);
  struct Case {
    const char* value;
    const char* want;
  };
  // "off", "0" and "NEVER" once left huge pages on without a word.
  for (const Case& c :
       {Case{"off", "QUELLMIX_HUGE_PAGES = 'off', but must be never, always or auto."},
        Case{"0", "QUELLMIX_HUGE_PAGES = '0', but must be never, always or auto."},
        Case{"NEVER", "QUELLMIX_HUGE_PAGES = 'NEVER', but must be never, always or auto."},
        Case{"never\n", "QUELLMIX_HUGE_PAGES = 'never?', but must be never, always or auto."}}) {
    SCOPED_TRACE(c.value);
    try {
      ParseHugePagesMode(c.value);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(LargeBuffers, TheEnvironmentTurnsHugePagesOnOrOffOrIsRefused) {
  const bool saved = HugePagesForLargeBuffers();
  const char* before = std::getenv("QUELLMIX_HUGE_PAGES");
  // Copied because the setenv calls below may invalidate the pointer getenv returned; afterwards
  // `before` is only tested for null.
  const std::string kept = before != nullptr ? before : "";
  struct Case {
    const char* value;
    bool want_on;
    bool want_refused;
  };
  for (const Case& c : {Case{"never", false, false}, Case{"always", true, false}, Case{"auto", true, false},
                        Case{"", true, false}, Case{"off", true, true}}) {
    SCOPED_TRACE(c.value);
    // Each case starts with the switch on, so "never" has to turn it off, while the refused "off"
    // has to leave it as it was.
    SetHugePagesForLargeBuffers(true);
    ASSERT_EQ(setenv("QUELLMIX_HUGE_PAGES", c.value, 1), 0);
    bool refused = false;
    try {
      SetHugePagesForLargeBuffersFromEnvironment();
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.want_refused);
    EXPECT_EQ(HugePagesForLargeBuffers(), c.want_on);
  }
  // A variable that was unset is removed again, not left as an empty string.
  if (before != nullptr) {
    setenv("QUELLMIX_HUGE_PAGES", kept.c_str(), 1);
  } else {
    unsetenv("QUELLMIX_HUGE_PAGES");
  }
  SetHugePagesForLargeBuffers(saved);
}

TEST(LargeBuffers, UninitialisedLargeMatricesHaveTheirShapeAndKeepWhatIsWritten) {
  struct Matrix {
    Matrix(long r, long c) : rows(r), cols(c), values(static_cast<std::size_t>(r * c)) {}
    float* data() { return values.data(); }
    long size() const { return rows * cols; }
    long rows, cols;
    std::vector<float> values;
  };
  Matrix m = UninitialisedLargeMatrix<Matrix>(1024L, 1024L);
  EXPECT_EQ(m.rows, 1024);
  EXPECT_EQ(m.cols, 1024);
  // Values stay below 977, which a float holds exactly, so the equality below is exact.
  for (long i = 0; i < m.size(); ++i) m.data()[i] = static_cast<float>(i % 977);
  // The stride samples 256 of the 1,048,576 elements; at i = 4099 the expected value is 4099 - 4 *
  // 977 = 191.
  for (long i = 0; i < m.size(); i += 4099) EXPECT_EQ(m.data()[i], static_cast<float>(i % 977));
}

}  // namespace
}  // namespace tarnella
