/*
 * Checks StringIntRange, which parses text such as 0:3:,8 into ascending integers between a lower
 * limit, included, and an upper limit, excluded. One table maps accepted texts to their members,
 * another maps refused texts to the exact exception. RangeMembers collects what iteration yields,
 * and contains and ToUnorderedHashSet are held against the same members. The last test closes the
 * loop by parsing what ToRangeString writes.
 */
#include "sets/StringIntRange.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;
using testing::Iota;

std::vector<int> RangeMembers(const StringIntRange& range) {
  std::vector<int> members;
  for (int v : range) members.push_back(v);
  return members;
}

// The limits stand in constructor order, upper before lower. want must be ascending, because its
// last entry also serves as the expected largest().
struct MembersCase {
  std::string text;
  int upper;
  int lower;
  std::vector<int> want;
};

TEST(StringIntRange, ReadsEveryItemForm) {
  // Bounds are inclusive and a three-part item reads start:step:end. ^n means upper - 1 - n, so
  // over 10 the text ^0 is 9 and 1:3:^0 gives 1, 4, 7, as 10 would pass the end. Spaces separate
  // items just as commas do, and a leading 0 or 0x selects octal or hexadecimal, so 010 is 8.
  const std::vector<MembersCase> cases = {
      {"all", 10, 0, Iota(0, 10)},
      {"full", 10, 0, Iota(0, 10)},
      {"V", 10, 0, Iota(0, 10)},
      {":", 10, 0, Iota(0, 10)},
      {"7", 10, 0, {7}},
      {"^0", 10, 0, {9}},
      {"^9", 10, 0, {0}},
      {"2:^0", 10, 0, Iota(2, 10)},
      {"3:", 10, 0, Iota(3, 10)},
      {":4", 10, 0, Iota(0, 5)},
      {":2:", 10, 0, {0, 2, 4, 6, 8}},
      {":2:7", 10, 0, {0, 2, 4, 6}},
      {"0:3:", 10, 0, {0, 3, 6, 9}},
      {"1:3:^0", 10, 0, {1, 4, 7}},
      {"0:3:,8", 9, 0, {0, 3, 6, 8}},
      {"0:2:5,6", 10, 0, {0, 2, 4, 6}},
      {"0:2,5:3:11", 12, 0, {0, 1, 2, 5, 8, 11}},
      {"1,2,", 10, 0, {1, 2}},
      {" 1 2 ", 10, 0, {1, 2}},
      {"0 : 4", 10, 0, Iota(0, 5)},
      {"010", 20, 0, {8}},
      {"0x0a", 20, 0, {10}},
      // A member whose next step would pass INT_MAX still ends its subrange.
      {"5:2147483647:", 10, 0, {5}},
      {"2147483600:20:", INT_MAX, 0, {2147483600, 2147483620, 2147483640}},
      {"2147483644:", INT_MAX, 0, {2147483644, 2147483645, 2147483646}},
      // A lower limit other than 0: ":" and ":b" start there, ^n still counts down from the top.
      {":", 8, 3, Iota(3, 8)},
      {":5", 8, 3, {3, 4, 5}},
      {"^0", 8, 3, {7}},
      {"-3:-1", 2, -5, {-3, -2, -1}},
      {"all", 5, 5, {}},
  };
  for (const MembersCase& c : cases) {
    SCOPED_TRACE("'" + c.text + "' over [" + std::to_string(c.lower) + "," + std::to_string(c.upper) + ")");
    const StringIntRange range(c.text, c.upper, c.lower);
    EXPECT_EQ(RangeMembers(range), c.want);
    // largest() is the last member reached, not the bound as written: :2:7 ends at 6. An empty
    // range reports INT_MIN.
    EXPECT_EQ(range.largest(), c.want.empty() ? INT_MIN : c.want.back());
  }
}

TEST(StringIntRange, EmptyKeywordsEmptyTextAndWhitespaceAreTheEmptyRange) {
  for (const std::string text : {"null", "nil", "none", "empty", "", "   ", "\t\n "}) {
    SCOPED_TRACE("'" + text + "'");
    const StringIntRange range(text, 10, 0);
    EXPECT_TRUE(range.begin() == range.end());
    EXPECT_EQ(range.largest(), INT_MIN);
    // Probes a little beyond both ends of [0,10) as well, where an empty range must still answer
    // false.
    for (int x = -2; x < 12; ++x) EXPECT_FALSE(range.contains(x)) << x;
    // The set keeps the range's upper limit as its ground set even though nothing was inserted.
    const UnorderedHashSet set = range.ToUnorderedHashSet();
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.GroundSetSize(), 10);
  }
  // Also over an empty interval, where any other text is refused.
  EXPECT_TRUE(RangeMembers(StringIntRange("  ", 5, 5)).empty());
}

// function is the name the exception must report as its source, and message is compared in full,
// so rewording a message in the parser means changing the table.
struct RangeErrorCase {
  std::string text;
  int upper;
  int lower;
  std::string function;
  std::string message;
};

TEST(StringIntRange, RefusesBadTextsWithExactMessages) {
  // Subranges are numbered from 0 and must strictly ascend, so 0:2:6,6 fails on equal ends. The
  // comparison uses the last member reached: 0:3:,8 runs to 9 over 10 and collides with 8, but
  // over 9 it stops at 6 and is accepted. An open end before a comma needs a step, hence 5:,7 is
  // refused. The reported upper limit is the largest allowed value, 9 for an upper limit of 10.
  // Syntax errors quote the rest of the text from the offending part.
  const std::vector<RangeErrorCase> cases = {
      {"1", 3, 5, "StringIntRange", "Invalid upper_limit=3 < lower_limit=5."},
      {"3", 5, 5, "parse_range", "Non-empty range specification given for a nul range."},
      {"^10", 10, 0, "parse_range", "Subrange 0, lower -1 < limit 0 in range string."},
      {"^-1", 10, 0, "parse_range", "Invalid range spec string '^-1' starting at '-1', negative ^n."},
      {"10", 10, 0, "parse_range", "Subrange 0, upper 10 >= limit 9 in range string."},
      {"5:3", 10, 0, "parse_range", "Subrange 0, lower 5 > upper 3 in range string."},
      {"0:3:,8", 10, 0, "parse_range", "Subrange 0 upper 9 >= subrange 1 lower 8 in range string."},
      {"3,1", 10, 0, "parse_range", "Subrange 0 upper 3 >= subrange 1 lower 1 in range string."},
      {"0:2:6,6", 10, 0, "parse_range", "Subrange 0 upper 6 >= subrange 1 lower 6 in range string."},
      {"5:,7", 10, 0, "parse_range", "Invalid range spec string '5:,7' starting at ',7'."},
      {"0,:5", 10, 0, "parse_range", "Invalid range spec string '0,:5' starting at ':5'."},
      {" :5", 10, 0, "parse_range", "Invalid range spec string ' :5' starting at ':5'."},
      {"1,,2", 10, 0, "parse_range", "Invalid range spec string '1,,2' starting at ',2'."},
      {"1:2:x", 10, 0, "parse_range", "Invalid range spec string '1:2:x' starting at 'x'."},
      {"abc", 10, 0, "parse_range", "Invalid range spec string 'abc' starting at 'abc'."},
      {"0:0:5", 10, 0, "parse_range", "Invalid negative range step size '0:0:5' starting at '0:5'."},
      {"0:-1:5", 10, 0, "parse_range", "Invalid negative range step size '0:-1:5' starting at '-1:5'."},
      {"0:^3:5", 10, 0, "parse_range", "Invalid negative range step size '0:^3:5' starting at '^3:5'."},
      // Numbers that do not fit in int are refused, never cut to their low 32 bits
      // (4294967297 = 2^32 + 1 would otherwise read as 1).
      {"4294967297", 10, 0, "parse_range",
       "Invalid range spec string '4294967297' starting at '4294967297'."},
      {"0:4294967300", 10, 0, "parse_range",
       "Invalid range spec string '0:4294967300' starting at '4294967300'."},
      {"0:4294967297:5", 10, 0, "parse_range",
       "Invalid range spec string '0:4294967297:5' starting at '4294967297:5'."},
      {"^4294967296", 10, 0, "parse_range",
       "Invalid range spec string '^4294967296' starting at '4294967296'."},
      {"1,99999999999999999999999", 10, 0, "parse_range",
       "Invalid range spec string '1,99999999999999999999999' starting at '99999999999999999999999'."},
  };
  for (const RangeErrorCase& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_THROW_SOURCE_MESSAGE(StringIntRange(c.text, c.upper, c.lower), std::invalid_argument, c.function,
                                c.message);
  }
}

// Membership must respect steps and gaps, not just the outer bounds: 0:5:16,18 yields 0, 5, 10,
// 15, 18, so 16 is not contained although it is written in the text.
TEST(StringIntRange, ContainsAgreesWithTheMembers) {
  const std::vector<std::string> texts = {
      "7", "0:9", "1:3:^0", "0,2,5:7,9", "0:3:", "^0", "1:4:13,15:2:", "3,8:2:14", "all", "0:5:16,18"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const StringIntRange range(text, 20, 0);
    // Iteration supplies the expected answers, so this shows that the two agree, not that the text
    // was parsed correctly; the table of item forms covers that.
    const std::vector<int> members = RangeMembers(range);
    const std::set<int> truth(members.begin(), members.end());
    // Runs past both limits of [0,20), so values outside the interval are asked for too.
    for (int x = -3; x < 24; ++x) EXPECT_EQ(range.contains(x), truth.count(x) == 1) << x;
  }
}

TEST(StringIntRange, ConvertsToAHashSetOverTheUpperLimit) {
  // The ground set is the upper limit, 10, not one more than the largest member, which would be 8.
  const UnorderedHashSet set = StringIntRange("1:3:^0", 10, 0).ToUnorderedHashSet();
  EXPECT_EQ(set.GroundSetSize(), 10);
  // -2 is a valid member here because the lower limit is -5, so parsing succeeds and the failure
  // arises only on conversion.
  EXPECT_EQ(Elements(set), (std::vector<int>{1, 4, 7}));
  // A negative member cannot enter a set: the set's own insert refuses it.
  EXPECT_THROW_SOURCE_MESSAGE(StringIntRange("-2", 10, -5).ToUnorderedHashSet(), std::invalid_argument,
                              "insert", "Element -2 invalid for set with |V|=10.");
}

TEST(StringIntRange, MoveAssignmentNeedsALowerLimitOfZero) {
  StringIntRange a("0:3", 10, 0);
  StringIntRange b("5", 20, 0);
  // b's old member 5 is replaced outright, not merged with 0 to 3.
  b = std::move(a);
  EXPECT_EQ(RangeMembers(b), Iota(0, 4));
  EXPECT_EQ(b.largest(), 3);

  // The limit that counts here is the target's: c has -5 while b has 0, and the message quotes -5.
  StringIntRange c("1", 10, -5);
  EXPECT_THROW_SOURCE_MESSAGE(c = std::move(b), std::invalid_argument,
                              "operator=", "Invalid, must be 0 when converting to set, but lower_limit=-5.");
  // The refusal comes before anything is transferred. std::move is only a cast, so b keeps its
  // members as c does.
  EXPECT_EQ(RangeMembers(c), std::vector<int>{1});
  EXPECT_EQ(RangeMembers(b), Iota(0, 4));
}

// Random ascending lists, written by ToRangeString and read back, give the same members. The
// lists mix arithmetic runs of every step with scattered values, so every output form appears.
TEST(StringIntRange, ReadsBackEveryRangeStringOfRandomLists) {
  // The fixed seed makes the engine yield the same numbers on each run, so a failing trial can be
  // repeated with the same standard library.
  std::mt19937 rng(20240611);
  constexpr int kUpper = 300;
  for (int trial = 0; trial < 3000; ++trial) {
    // The set sorts the values and drops duplicates where pieces overlap, which gives the strictly
    // ascending list that the parser will return.
    std::set<int> values;
    // Zero pieces are allowed, so the text written for an empty list must also read back as empty.
    const int pieces = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int piece = 0; piece < pieces; ++piece) {
      const int start = std::uniform_int_distribution<int>(0, kUpper - 1)(rng);
      const int step = std::uniform_int_distribution<int>(1, 5)(rng);
      const int length = std::uniform_int_distribution<int>(1, 8)(rng);
      // Runs are cut off at kUpper, since the parser refuses members at or above it: start 298
      // with step 1 leaves just 298 and 299, whatever the length.
      for (int j = 0, v = start; j < length && v < kUpper; ++j, v += step) values.insert(v);
    }
    const std::vector<int> want(values.begin(), values.end());
    const std::string text = ToRangeString(want);
    SCOPED_TRACE("'" + text + "'");
    const StringIntRange range(text, kUpper, 0);
    // ASSERT ends the test at the first mismatch instead of repeating the failure over the
    // remaining trials; the trace shows the text that caused it.
    ASSERT_EQ(RangeMembers(range), want);
    ASSERT_EQ(Elements(range.ToUnorderedHashSet()), want);
  }
}

}  // namespace
}  // namespace tarnella
