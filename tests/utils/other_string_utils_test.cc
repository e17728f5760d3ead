/*
 * Pins down string helpers for token extraction, longest-prefix keyword matching, whitespace,
 * affixes and nearest-name lookup. Most tests run a table of inputs through a helper, with a trace
 * that identifies the failing row. The prefix-matching tests separate three outcomes: a match, no
 * match reported through the return value, and bad or ambiguous input reported by an exception
 * whose source function and text are checked as well.
 */
#include "utils/other_string_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/source_message.h"

namespace tarnella {
namespace {

TEST(YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset, TakesLettersDigitsAndUnderscores) {
  struct Case {
    std::string text;
    int offset;
    std::string want;
  };
  // The token ends at the first character that is not a letter, digit or underscore. The helper
  // does not skip ahead to find one, so "(x" gives an empty token. Offset 3 in "abc" is the end of
  // the text and is still accepted.
  for (const Case& c : {Case{"SQRT(2)", 0, "SQRT"}, Case{"a_b-c", 0, "a_b"}, Case{"(x", 0, ""},
                        Case{"abc", 3, ""}, Case{"KNN(k=5)", 4, "k"}, Case{"x,Y9_z ", 2, "Y9_z"}}) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.offset));
    EXPECT_EQ(YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset(c.text, c.offset), c.want);
  }
}

TEST(YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset, RefusesOffsetsOutsideTheText) {
  // Offset 4 is the first one refused for a text of length 3. A negative offset raises
  // std::runtime_error, which is unrelated to std::out_of_range, so a handler for one does not
  // catch the other.
  EXPECT_THROW(YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset("abc", 4), std::out_of_range);
  EXPECT_THROW_SOURCE_MESSAGE(YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset("abc", -2),
                              std::runtime_error, "YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset",
                              "Can't use negative offset = -2.");
}

TEST(FindBestPrefixMatchInStringList, TakesTheLongestCommonPrefix) {
  const char* const kSquares[] = {"SQRT", "SQUARE", "SUM"};
  const char* const kAbc[] = {"AB", "ABC"};
  const char* const kWithEmpty[] = {"", "ROWNORM", "COLNORM"};
  struct Case {
    const char* const* keywords;
    int count;
    std::string key;
    // Index of the keyword and number of characters matched. {-1, -1} means that no keyword
    // matched, while {-1, 0} comes back for an empty key or an empty list.
    std::pair<int, int> want;
  };
  for (const Case& c : {
           // "SQU" shares two characters with "SQRT" and three with "SQUARE", so the later, longer
           // match replaces the earlier one.
           Case{kSquares, 3, "SQU", {1, 3}},
           Case{kSquares, 3, "SQRTX", {0, 4}},  // the key may run past the keyword
           Case{kSquares, 3, "X", {-1, -1}},
           Case{kSquares, 3, "SUM", {2, 3}},  // exact
           Case{kSquares, 3, "SUMMARY", {2, 3}},
           Case{kSquares, 3, "sqrt", {-1, -1}},  // case-sensitive
           Case{kAbc, 2, "AB", {0, 2}},          // exact match returns before ABC is seen
           Case{kAbc, 2, "ABCD", {1, 3}},
           Case{kWithEmpty, 3, "C", {2, 1}},
           Case{kSquares, 0, "SQRT", {-1, 0}},
           Case{kSquares, 3, "", {-1, 0}},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(FindBestPrefixMatchInStringList(c.key, 0, c.keywords, c.count), c.want);
  }
}

TEST(FindBestPrefixMatchInStringList, EmptyKeyReturnsBeforeAnyCheck) {
  // Offset 1000 and the null list are both unusable, so this passes only while the empty key is
  // answered before either is looked at.
  EXPECT_EQ(FindBestPrefixMatchInStringList("", 1000, nullptr, 3), std::make_pair(-1, 0));
}

TEST(FindBestPrefixMatchInStringList, PositiveOffsetReadsTheKeyFromThere) {
  const char* const kSquares[] = {"SQRT", "SQUARE", "SUM"};
  // With an offset the exact-match shortcut cannot fire, so the whole list is searched.
  EXPECT_EQ(FindBestPrefixMatchInStringList("x=SQUARE", 2, kSquares, 3), std::make_pair(1, 6));
}

TEST(FindBestPrefixMatchInStringList, TwoLongestMatchesAreAnError) {
  const char* const kSquares[] = {"SQRT", "SQUARE", "SUM"};
  const char* const kAbc[] = {"AB", "ABC"};
  // Each triple in the message is index, matched length and keyword. "SQ" shares two characters
  // with both "SQRT" and "SQUARE", and neither is preferred for coming first.
  EXPECT_THROW_SOURCE_MESSAGE(
      FindBestPrefixMatchInStringList("SQ", 0, kSquares, 3), std::runtime_error,
      "FindBestPrefixMatchInStringList",
      "At least double match: match (1,2,'SQUARE') and previous match (0,2,'SQRT') for "
      "search key 'SQ'.");
  // "AB" is matched in full and "ABC" only in part, yet both share two characters with "ABD", so
  // this is still a tie. A complete keyword wins a tie only when it equals the key, as "AB" does
  // in the table above.
  EXPECT_THROW_SOURCE_MESSAGE(
      FindBestPrefixMatchInStringList("ABD", 0, kAbc, 2), std::runtime_error,
      "FindBestPrefixMatchInStringList",
      "At least double match: match (1,2,'ABC') and previous match (0,2,'AB') for search "
      "key 'ABD'.");
}

TEST(FindBestPrefixMatchInStringList, RefusesBadOffsetsAndNullKeywords) {
  const char* const kSquares[] = {"SQRT", "SQUARE", "SUM"};
  const char* const kWithNull[] = {"", nullptr, "SQRT"};
  // An offset equal to the key's length is already refused: at least one character must be left to
  // match. The token helper, by contrast, accepts the end of its text.
  EXPECT_THROW_SOURCE_MESSAGE(FindBestPrefixMatchInStringList("SQ", 2, kSquares, 3), std::runtime_error,
                              "FindBestPrefixMatchInStringList",
                              "Invalid starting offset 2 for search key 'SQ' of size 2.");
  EXPECT_THROW_SOURCE_MESSAGE(FindBestPrefixMatchInStringList("SQ", -1, kSquares, 3), std::runtime_error,
                              "FindBestPrefixMatchInStringList",
                              "Invalid starting offset -1 for search key 'SQ' of size 2.");
  // The null entry stands before "SQRT", so the search meets it before an exact match can end the
  // walk.
  EXPECT_THROW_SOURCE_MESSAGE(FindBestPrefixMatchInStringList("SQRT", 0, kWithNull, 3), std::runtime_error,
                              "FindBestPrefixMatchInStringList", "found nullptr keyword.");
}

TEST(Whitespace, TrimAndRemoveUseTheSixCLocaleSpaces) {
  const std::string text = " \t a b \n";
  EXPECT_EQ(TrimWhitespace(text), "a b");
  EXPECT_EQ(RemoveAllWhitespace(text), "ab");
  // Trimming works on the ends only, so the tab between x and y stays.
  EXPECT_EQ(TrimWhitespace("\v\f\r x\ty \r\f\v"), "x\ty");
  EXPECT_EQ(RemoveAllWhitespace("C{0 : 4}\r\n\v\f"), "C{0:4}");
  EXPECT_EQ(TrimWhitespace(" \t\n"), "");
  EXPECT_EQ(RemoveAllWhitespace(""), "");
}

TEST(Whitespace, SkipSpacesAndTabsStopsAtAnyOtherCharacterOrTheEnd) {
  struct Case {
    std::string text;
    size_t from, want;
  };
  // A start where nothing can be skipped is returned as it is. Newline and vertical tab stop the
  // scan, and a start past the end, 5 in "ab", comes back unchanged instead of being cut to the
  // length.
  for (const Case& c : {Case{"  \t x", 0, 4}, Case{"  \t x", 4, 4}, Case{"a \n b", 1, 2}, Case{" \t ", 0, 3},
                        Case{"", 0, 0}, Case{"ab", 2, 2}, Case{"ab", 5, 5}, Case{"\v x", 0, 0}}) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
    EXPECT_EQ(SkipSpacesAndTabs(c.text, c.from), c.want);
  }
}

TEST(Affixes, StartsWithAndEndsWith) {
  struct Case {
    std::string text;
    std::string affix;
    bool starts;
    bool ends;
  };
  // An affix longer than the text matches at neither end, and the empty affix matches at both,
  // even for an empty text.
  for (const Case& c :
       {Case{"ROWNORM", "ROW", true, false}, Case{"ROWNORM", "NORM", false, true},
        Case{"ROW", "ROWNORM", false, false}, Case{"abc", "", true, true}, Case{"", "", true, true},
        Case{"abc", "abc", true, true}, Case{"abc", "ABC", false, false}}) {
    SCOPED_TRACE(c.text + "/" + c.affix);
    EXPECT_EQ(StartsWith(c.text, c.affix), c.starts);
    EXPECT_EQ(EndsWith(c.text, c.affix), c.ends);
  }
}

// Distances worked out by hand: "sumsiz" is one deletion from "sumsize" (and begins it);
// "flfilname" one insertion from "flfilename", two from "fl2filename", three from "ssdfilename";
// "sumsiez" one swap from "sumsize"; "seed3" contains "seed" and is two edits from "rseed".
TEST(NearestNames, GivesTheNamesFewestEditsAwayNearestFirst) {
  const std::vector<std::string> known = {"flfilename",    "fl2filename", "ssdfilename",
                                          "sumsize",       "seed",        "rseed",
                                          "numlibthreads", "help",        "ssdnonormalize"};
  struct Case {
    const char* unknown;
    std::vector<std::string> want;
  };
  // An exact name, compared without regard to case, is returned alone. "filename" is two
  // insertions from "flfilename" and three from each of "fl2filename" and "ssdfilename"; those two
  // tie and come out in the order of the list.
  for (const Case& c : {
           Case{"sumsize", {"sumsize"}},
           Case{"SumSize", {"sumsize"}},
           Case{"sumsiz", {"sumsize"}},
           Case{"sumsiez", {"sumsize"}},
           Case{"flfilname", {"flfilename", "fl2filename"}},
           Case{"seed3", {"seed", "rseed"}},
           Case{"threads", {"numlibthreads"}},
           // "sumsize" stands in "summarysize" in order, as "ssize" in "sumsize": as near as 2 edits;
           // "ssize" stands in "ssdnonormalize" too, which is too long to be near.
           Case{"summarysize", {"sumsize"}},
           Case{"ssize", {"sumsize"}},
           Case{"filename", {"flfilename", "fl2filename", "ssdfilename"}},
           Case{"k", {}},
           Case{"", {}},
           Case{"zzz", {}},
       }) {
    SCOPED_TRACE(c.unknown);
    EXPECT_EQ(NearestNames(c.unknown, known), c.want);
  }
  // The third argument caps the number of names and cuts from the far end, so "ssdfilename" drops
  // out here.
  EXPECT_EQ(NearestNames("filename", known, 2), (std::vector<std::string>{"flfilename", "fl2filename"}));
  EXPECT_EQ(NearestNames("seed", {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnella
