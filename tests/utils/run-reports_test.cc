/*
 * Covers helpers that work out CPU time between two resource-usage samples, build a time stamp and
 * deal with optional arguments. The samples are made by hand, so the expected differences do not
 * depend on the machine's load. CPU time is checked both as seconds in doubles and as whole
 * microseconds; the time stamp follows the clock, so only its shape is checked.
 */
#include "utils/run-reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace tarnella {
namespace {

rusage Sample(long user_s, long user_us, long system_s, long system_us) {
  // The braces zero the fields that are not set below, so copying the struct reads no
  // indeterminate values.
  rusage r{};
  r.ru_utime.tv_sec = user_s;
  r.ru_utime.tv_usec = user_us;
  r.ru_stime.tv_sec = system_s;
  r.ru_stime.tv_usec = system_us;
  return r;
}

TEST(ComputeUserAndSystemTime, EqualSamplesGiveZero) {
  const rusage r = Sample(3, 250000, 1, 5);
  // Starting from -1 shows that the zeros were written by the call and not left over.
  double user = -1.0;
  double system = -1.0;
  ComputeUserAndSystemTime(r, r, user, system, nullptr);
  EXPECT_EQ(user, 0.0);
  EXPECT_EQ(system, 0.0);
}

TEST(ComputeUserAndSystemTime, BorrowsASecondWhenTheMicrosecondsRunBackwards) {
  // User: 2 s 100 us after 1 s 900,000 us is 0 s 100,100 us. System: 5 s 0 us after 4 s 1 us is
  // 0 s 999,999 us.
  const rusage start = Sample(1, 900000, 4, 1);
  const rusage end = Sample(2, 100, 5, 0);
  double user = 0.0;
  double system = 0.0;
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ComputeUserAndSystemTime(start, end, user, system, stream);
  EXPECT_EQ(user, 100100 / 1e6 + 0.0);
  EXPECT_EQ(system, 999999 / 1e6 + 0.0);
  // A stream opened for update must be repositioned between writing and reading, and the text to
  // read begins at the start.
  std::rewind(stream);
  char text[128] = {};
  const size_t length = std::fread(text, 1, sizeof(text) - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(text, length), "User: 0.100100, System: 0.999999, CPU 1.100099\n");
}

TEST(ComputeUserAndSystemMicroseconds, WholeMicrosecondsWhoseSumPrintsShort) {
  struct Case {
    rusage start, end;
    long long user, system;
    const char* total;  // (user + system) / 1e6 in fmt's shortest form
  };
  for (const Case& c : {// 198 us + 99 us: as seconds added in binary, 0.00029699999999999996.
                        Case{Sample(1, 900000, 4, 1), Sample(1, 900198, 4, 100), 198, 99, "0.000297"},
                        // The borrow of the seconds case: 100,100 us and 999,999 us.
                        Case{Sample(1, 900000, 4, 1), Sample(2, 100, 5, 0), 100100, 999999, "1.100099"},
                        Case{Sample(3, 250000, 1, 5), Sample(3, 250000, 1, 5), 0, 0, "0"}}) {
    SCOPED_TRACE(c.total);
    long long user = -1;
    long long system = -1;
    ComputeUserAndSystemMicroseconds(c.start, c.end, user, system);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(system, c.system);
    // Summing the integers first leaves a single rounding, in the division: 198 + 99 = 297, and
    // 297 / 1e6 prints as 0.000297.
    EXPECT_EQ(fmt::format("{}", static_cast<double>(user + system) / 1e6), c.total);
  }
  // What adding the seconds gives instead.
  EXPECT_EQ(fmt::format("{}", 198 / 1e6 + 99 / 1e6), "0.00029699999999999996");
}

TEST(MakeTimeStampString, SuppressedIsEmptyWhateverTheSuffix) {
  EXPECT_EQ(MakeTimeStampString(true, true), "");
  EXPECT_EQ(MakeTimeStampString(true, false), "");
}

TEST(MakeTimeStampString, LocalTimeWithTheZoneAndAnOptionalSuffix) {
  // The last class takes a zone in letters, such as UTC, a numeric offset such as +0200, or
  // nothing. It has no colon or space, and regex_match must cover the whole string, so this
  // pattern rejects the ": " suffix.
  const std::regex plain("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[A-Za-z+0-9-]*");
  const std::regex suffixed("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[A-Za-z+0-9-]*: ");
  EXPECT_TRUE(std::regex_match(MakeTimeStampString(false, false), plain))
      << MakeTimeStampString(false, false);
  EXPECT_TRUE(std::regex_match(MakeTimeStampString(false, true), suffixed))
      << MakeTimeStampString(false, true);
}

TEST(RunReportHelpers, StringOrNullAndCountGivenArguments) {
  const std::string empty;
  const std::string text = "x";
  EXPECT_EQ(StringOrNull(empty), nullptr);
  // Compares pointers, not characters: the result is the string's own buffer, so it must not be
  // used after the string changes or is destroyed.
  EXPECT_EQ(StringOrNull(text), text.c_str());
  int a = 0;
  // Counts the non-null pointers plus the flag; that a holds 0 makes no difference.
  EXPECT_EQ(CountGivenArguments(nullptr, nullptr, nullptr, nullptr, false), 0);
  EXPECT_EQ(CountGivenArguments(&a, nullptr, &a, nullptr, false), 2);
  EXPECT_EQ(CountGivenArguments(&a, &a, &a, &a, true), 5);
}

}  // namespace
}  // namespace tarnella
