// Matroid constraint files, parsed by the JSON library or by the file parser the tool reads them with,
// then handed to the intersection's JSON constructor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "constraints/IntersectionOfMatroidsSetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::MakeSet;

// Reads with the library's own parser, not with ParseMatroidConstraintFile, so fixture tests
// exercise the constructors alone. The check on the stream is non-fatal: for a missing file it
// records the name, and the parse then throws because it finds no input.
nlohmann::json Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/constraints/" + name + ".json");
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

TEST(MatroidConstraintFile, ReadsOnePartitionMatroid) {
  const IntersectionOfMatroidsSetConstraint c(Fixture("valid"));
  // A fatal check, since Matroid(0) below needs at least one matroid to exist.
  ASSERT_EQ(c.NumberOfMatroids(), 1);
  EXPECT_EQ(c.GroundSetSize(), 5);
  // A cast to a reference throws std::bad_cast if the stored matroid is of another type, so the
  // test fails here instead of reading a wrong object.
  const auto& m = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(c.Matroid(0));
  EXPECT_EQ(m.Limits(), (std::vector<int>{1, 2}));  // the limit 5 is lowered to the block's size
  // The rank is the sum of the clipped limits, 1 + 2 = 3. With the raw limit 5 it would come out
  // as 6, more than the 5 elements there are.
  EXPECT_EQ(m.Rank(), 3);
  EXPECT_EQ(m.ElementToBlockMapping(), (std::vector<int>{0, 0, 0, 1, 1}));
}

TEST(MatroidConstraintFile, ReadsSeveralMatroidsInFileOrder) {
  const IntersectionOfMatroidsSetConstraint c(Fixture("two-matroids"));
  ASSERT_EQ(c.NumberOfMatroids(), 2);
  EXPECT_EQ(c.GroundSetSize(), 4);
  const auto& second = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(c.Matroid(1));
  EXPECT_EQ(second.Limits(), (std::vector<int>{0, 1, 1}));  // an empty block ends with limit 0
  // First: {0,1} and {2,3} one each; second: {0,2} and {1,3} one each.
  EXPECT_TRUE(c.IsFeasible(MakeSet(4, {0, 3})));
  // Each of these two sets breaks just one matroid: {0, 1} puts two elements in a block of the
  // first but one in each block of the second, and {0, 2} does the reverse. An intersection that
  // consulted only one of its matroids would accept one of them.
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 1})));
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 2})));
}

TEST(MatroidConstraintFile, ALimitBeyondIntCountsAsItsBlocksSize) {
  // 2^32 would become 0 if it were narrowed to int.
  const IntersectionOfMatroidsSetConstraint c(Fixture("limit-beyond-int"));
  const auto& m = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(c.Matroid(0));
  // The only block has one element, so clipping before any conversion gives 1. A limit narrowed to
  // 0 would also make the rank below 0.
  EXPECT_EQ(m.Limits(), (std::vector<int>{1}));
  EXPECT_EQ(m.Rank(), 1);
}

// A file of one matroid: the block {0, 1, 2} with the limit written as `limit`, and {3} with limit 1.
std::string OneLimitFile(const std::string& limit) {
  // The limit is pasted in as raw text, not as a JSON value, so a caller can pass any token: a
  // quoted string, null, a fraction or a number of 100,000 digits. The ground set is always {0, 1,
  // 2, 3}, and with a limit of 3 or more the rank is 3 + 1 = 4.
  return R"({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": [)"
         R"({"block": [0, 1, 2], "limit": )" +
         limit + R"(}, {"block": [3], "limit": 1}]}}]}})";
}

// Calls the file parser without its second argument, the form in which text after the document is
// thrown as an error instead of being handed back.
nlohmann::json ParseText(const std::string& text) {
  std::istringstream in(text);
  return ParseMatroidConstraintFile(in);
}

TEST(MatroidConstraintFile, EveryNonNegativeIntegerLimitCountsAsAtMostItsBlocksSize) {
  // {block limit as written, the block's limit after clipping}; the block {0, 1, 2} has 3 elements, so
  // the rank is that limit plus the 1 of block {3}.
  struct Case {
    const char* limit;
    int want;
  };
  // The values sit on both sides of the places where a result could change: the block size 3, the
  // largest int 2147483647, 2^32, and the largest signed and unsigned 64-bit integers. For example
  // 2 stays 2 and gives rank 3, while 4 is cut to 3 and gives rank 4.
  for (const Case& c : {Case{"0", 0}, Case{"2", 2}, Case{"3", 3}, Case{"4", 3}, Case{"2147483646", 3},
                        Case{"2147483647", 3}, Case{"4294967296", 3}, Case{"9223372036854775807", 3},
                        Case{"18446744073709551615", 3}}) {
    SCOPED_TRACE(c.limit);
    // Within 64 bits the JSON library's own parse and the file parser give the same document.
    for (const nlohmann::json& document : {nlohmann::json::parse(OneLimitFile(c.limit)),
                                           ParseText(OneLimitFile(c.limit))}) {
      // The constructor has to accept both documents alike, because programs may hand it JSON that
      // never went through the file parser.
      const IntersectionOfMatroidsSetConstraint intersection(document);
      const auto& m = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(intersection.Matroid(0));
      EXPECT_EQ(m.Limits(), (std::vector<int>{c.want, 1}));
      EXPECT_EQ(m.Rank(), c.want + 1);
    }
  }
}

TEST(MatroidConstraintFile, AnIntegerBeyond64BitsStaysAnIntegerInTheFileParser) {
  // The JSON library keeps such a number as a floating-point one; the file parser keeps it an integer,
  // the nearest one of 64 bits, so that a limit that large is a limit and not a fraction.
  for (const char* limit : {"18446744073709551616", "1000000000000000000000000000000"}) {
    SCOPED_TRACE(limit);
    // The chain of lookups below is done on a const document, which cannot create missing keys, so
    // it relies on OneLimitFile having written each of them.
    const nlohmann::json document = ParseText(OneLimitFile(limit));
    const nlohmann::json& parsed =
        document["intersection-of-matroids"]["partition-matroids"][0]["partition-matroid"]["blocks"][0]["limit"];
    ASSERT_TRUE(parsed.is_number_unsigned());
    // 18446744073709551616 is one more than the largest uint64_t, so it ends at that largest
    // value, and so does the far longer number. Clipping to the block then gives 3, as for a limit
    // that fits.
    EXPECT_EQ(parsed.get<uint64_t>(), 18446744073709551615u);
    const IntersectionOfMatroidsSetConstraint m(document);
    EXPECT_EQ(dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(m.Matroid(0)).Limits(),
              (std::vector<int>{3, 1}));
    // Given straight to the constructor, the library's floating-point number is no integer.
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{nlohmann::json::parse(OneLimitFile(limit))},
                                std::runtime_error, "PartitionMatroidSetConstraint",
                                "Partition matroid block limit must be a non-negative integer.");
  }
  // One below the smallest int64_t. The sign has to survive: the value stops at INT64_MIN and
  // remains negative, so the constructor can refuse it as a negative limit.
  const nlohmann::json negative = ParseText(OneLimitFile("-9223372036854775809"));
  const nlohmann::json& parsed =
      negative["intersection-of-matroids"]["partition-matroids"][0]["partition-matroid"]["blocks"][0]["limit"];
  // The library's is_number_integer() is also true for unsigned values, so the second half is
  // needed to show that the number is stored as a signed one.
  ASSERT_TRUE(parsed.is_number_integer() && !parsed.is_number_unsigned());
  EXPECT_EQ(parsed.get<int64_t>(), INT64_MIN);
  // Numbers written with a fraction or an exponent stay as the library reads them.
  EXPECT_EQ(ParseText("[1.5, 2.0, 1e30, -0.5]").dump(), nlohmann::json::parse("[1.5, 2.0, 1e30, -0.5]").dump());
  // A number that is the whole document takes the same path as one inside an array: its exponent
  // keeps it floating-point, although its value is whole.
  EXPECT_TRUE(ParseText("1e30").is_number_float());
}

TEST(MatroidConstraintFile, NegativeAndNonIntegerLimitsAreRefused) {
  struct Case {
    const char* limit;
    const char* text;
  };
  const char* const negative = "Partition matroid block limit must not be negative.";
  const char* const not_integer = "Partition matroid block limit must be a non-negative integer.";
  // The type is decided before the sign. Integers below zero get the message about negative
  // limits, even past 64 bits, where the file parser stops at INT64_MIN. A number with a fraction
  // or an exponent is no integer whatever its value, so 2.0 and 1E3 are refused, and -1.5 gets the
  // message about integers, not the one about the sign.
  for (const Case& c : {Case{"-1", negative}, Case{"-2147483648", negative}, Case{"-9223372036854775808", negative},
                        Case{"-9223372036854775809", negative}, Case{"-100000000000000000000000000000", negative},
                        Case{"1.5", not_integer}, Case{"2.0", not_integer}, Case{"1e30", not_integer},
                        Case{"1E3", not_integer}, Case{"-1.5", not_integer}, Case{"\"1\"", not_integer},
                        Case{"true", not_integer}, Case{"null", not_integer}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{ParseText(OneLimitFile(c.limit))},
                                std::runtime_error, "PartitionMatroidSetConstraint", c.text);
  }
}

TEST(MatroidConstraintFile, ALimitOfAnyLengthCountsAsItsBlocksSize) {
  // From 309 digits on the library would refuse the number as an overflow of double; 100,000 digits
  // are 100 KB of one number.
  for (const std::string& limit : {std::string(309, '9'), "1" + std::string(400, '0'), std::string(100000, '9')}) {
    // The trace shows the number of digits, since printing the number itself could put 100,000
    // characters into a failure message.
    SCOPED_TRACE(limit.size());
    const IntersectionOfMatroidsSetConstraint m(ParseText(OneLimitFile(limit)));
    const auto& matroid = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(m.Matroid(0));
    EXPECT_EQ(matroid.Limits(), (std::vector<int>{3, 1}));
    EXPECT_EQ(matroid.Rank(), 4);
    // The same digits with a minus sign must neither overflow nor lose the sign: they are refused
    // as a negative limit, not clipped to 3 and not reported as a parse error.
    const std::string negative = "-" + limit;
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{ParseText(OneLimitFile(negative))},
                                std::runtime_error, "PartitionMatroidSetConstraint",
                                "Partition matroid block limit must not be negative.");
  }
}

TEST(MatroidConstraintFile, AnElementBeyond64BitsIsRefusedAsAnElement) {
  for (const std::string& element : {std::string("18446744073709551616"), std::string("-18446744073709551616"),
                                     std::string(309, '9'), "-" + std::string(100000, '9')}) {
    SCOPED_TRACE(element.size());
    // The other element, 0, and the limit, 1, are valid, so the refusal can only come from the
    // pasted element. Unlike a limit, an element is not clipped: a huge one names a member of the
    // ground set that cannot exist. One message serves for too large and for negative.
    const std::string text = R"({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": )"
                             R"({"blocks": [{"block": [0, )" +
                             element + R"(], "limit": 1}]}}]}})";
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{ParseText(text)}, std::runtime_error,
                                "PartitionMatroidSetConstraint",
                                "Partition matroid block element must be non-negative integer.");
  }
}

TEST(MatroidConstraintFile, TheFileParserReadsAsTheLibrarysStreamReader) {
  // A syntax error is the library's own parse error.
  for (const char* text : {R"({"intersection-of-matroids": )", "", "[1, 2", "{1: 2}", "[1e999]"}) {
    SCOPED_TRACE(text);
    std::string want;
    // The expected text is taken from the library at run time, so the test compares the two
    // readers and does not depend on the wording. The handler names the common base class because
    // the cases raise different types: broken syntax is a parse error, while 1e999 is well formed
    // but out of range for a double.
    try {
      std::istringstream in(text);
      nlohmann::json document;
      in >> document;
    } catch (const nlohmann::json::exception& e) {
      want = e.what();
    }
    // If the library accepted a text, nothing would have been caught and there would be no error
    // to compare with, so the case must stop here.
    ASSERT_FALSE(want.empty());
    try {
      ParseText(text);
      ADD_FAILURE() << "no error";
    } catch (const nlohmann::json::exception& e) {
      // Comparing a C string with a std::string compares the characters, not the pointers.
      EXPECT_EQ(e.what(), want);
    }
  }
}

TEST(MatroidConstraintFile, AParseErrorQuotesAtMost32CharactersOfAToken) {
  // The library's text, its token cut after 32 bytes (before a byte that continues a UTF-8 character).
  struct Case {
    std::string label;
    std::string text;
    std::string want;
  };
  // The two UTF-8 bytes of one character. Lengths and columns in this test count bytes, so 40 of
  // these take 80 columns and put the control character at 1 + 1 + 80 + 1 = 83.
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += e_acute;
  // What is left of the 40 characters after the cut. The opening quote takes 1 byte and 15
  // characters take 30, which makes 31. The 16th would fill bytes 32 and 33, so cutting at 32
  // would split it, and the cut moves back in front of it.
  std::string fifteen_accents;
  for (int i = 0; i < 15; ++i) fifteen_accents += e_acute;
  // For a number the token has no opening quote, so all 32 kept bytes are digits. For a string the
  // quote uses one of them, which leaves 31 letters.
  const std::string ones(32, '1');
  // The limit applies to the token as the message shows it. An opening quote, 23 letters and the 8
  // characters of <U+0001> make 32 and stay whole. With 24 letters it is 33, the cut falls inside
  // <U+0001>, and that escape is dropped entirely, leaving 25 characters before the dots. In the
  // last case 25 digits, a blank and the x make 27, so nothing is cut.
  const Case cases[] = {
      {"a fraction of 400 digits", "[" + std::string(400, '1') + ".5]",
       "[json.exception.out_of_range.406] number overflow parsing '" + ones + "...'"},
      {"a long string with a control character", "[\"" + std::string(100, 'a') + "\x01\"]",
       "[json.exception.parse_error.101] parse error at line 1, column 103: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(31, 'a') + "...'"},
      {"a string of two-byte characters", "[\"" + accents + "\x01\"]",
       "[json.exception.parse_error.101] parse error at line 1, column 83: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           fifteen_accents + "...'"},
      {"a number without the digits of its fraction", "[" + std::string(40, '1') + ".x]",
       "[json.exception.parse_error.101] parse error at line 1, column 43: syntax error while parsing value - "
       "invalid number; expected digit after '.'; last read: '" + ones + "...'"},
      // The library quotes what it read since the last string or number began.
      {"a word after a long string", "[\"" + std::string(40, 'a') + "\", {}, x]",
       "[json.exception.parse_error.101] parse error at line 1, column 50: syntax error while parsing value - "
       "invalid literal; last read: '\"" + std::string(31, 'a') + "...'"},
      // Up to 32 characters the library's text is left as it is; a control character shows as 8.
      {"a token of 32 characters", "[\"" + std::string(23, 'a') + "\x01\"]",
       "[json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(23, 'a') + "<U+0001>'"},
      {"a token of 33 characters", "[\"" + std::string(24, 'a') + "\x01\"]",
       "[json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
           std::string(24, 'a') + "...'"},
      // A huge integer before an error leaves the error's column where it was (1 + 400 + 3) and is quoted
      // as written.
      {"an error after a number of 400 digits", "[" + std::string(400, '1') + ", x]",
       "[json.exception.parse_error.101] parse error at line 1, column 404: syntax error while parsing value - "
       "invalid literal; last read: '" + ones + "...'"},
      {"an error after a number of 25 digits", "[" + std::string(25, '1') + " x]",
       "[json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing array - "
       "invalid literal; last read: '" + std::string(25, '1') + " x'; expected ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      ParseText(c.text);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The whole message is compared, so a wrong column, a cut in the wrong place or a lost
      // ending such as "; expected ']'" each fail the case.
      EXPECT_EQ(e.what(), c.want);
    }
  }
}

TEST(MatroidConstraintFile, TextAfterTheDocumentIsRefusedWithItsLineAndColumn) {
  const std::string document = OneLimitFile("1");
  // The document is on a single line, so text that follows it directly begins at column length +
  // 1.
  const long length = static_cast<long>(document.size());
  struct Case {
    std::string label;
    std::string text;
    long line;
    long column;
  };
  const Case cases[] = {
      {"two documents joined", document + "\n" + document + "\n", 2, 1},
      {"a stray brace", document + "}", 1, length + 1},
      {"blanks, then a word", document + " \n\t\r\n   x", 3, 4},
      {"a number of 400 digits", document + "\n" + std::string(400, '9'), 2, 1},
      {"after a byte order mark", "\xEF\xBB\xBF" + document + "]", 1, length + 4},
      {"a literal", "true x", 1, 6},
      {"a literal followed at once", "truex", 1, 5},
      {"a number whose zero ends it", "01", 1, 2},
      {"a string of brackets", R"("}{" })", 1, 6},
      {"an object with an escaped quote", "{\"a\": \"]}\\\"}\"}\n}", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(
        ParseText(c.text), std::runtime_error, "ParseMatroidConstraintFile",
        "Text after the JSON document at line " + std::to_string(c.line) + ", column " + std::to_string(c.column) +
            ": a matroid constraint file holds one document.");
  }
  // Blanks after the document, and a byte order mark before it, are no text.
  for (const std::string& text : {document + " \n\t\r\n", "\xEF\xBB\xBF" + document}) {
    EXPECT_EQ(ParseText(text).dump(), nlohmann::json::parse(document).dump());
  }
  // Asked for, the message is handed back with the first document, so that the program can first refuse
  // a file that is no matroid file at all.
  struct Handed {
    std::string text;
    std::string first;
    long line;
    long column;
  };
  // In the second case the text is a plain table of numbers: its first "0" is already a complete
  // JSON document, and the comma behind it at column 2 is the text that follows.
  for (const Handed& c : {Handed{document + "\n[1]", document, 2, 1}, Handed{"0,1\n1,0\n", "0", 1, 2}}) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::string after = "left as it was";
    // With the pointer given, trailing text does not throw. The first document is returned as
    // usual, and the message goes into the string.
    EXPECT_EQ(ParseMatroidConstraintFile(in, &after).dump(), nlohmann::json::parse(c.first).dump());
    EXPECT_TRUE(testing::IsSourceMessage(after, "ParseMatroidConstraintFile",
                                         "Text after the JSON document at line " + std::to_string(c.line) +
                                             ", column " + std::to_string(c.column) +
                                             ": a matroid constraint file holds one document."));
  }
  std::istringstream in(document);
  std::string after = "left as it was";
  ParseMatroidConstraintFile(in, &after);
  // When nothing follows the document the string is not written at all, not even cleared, so a
  // caller must set it to a known value beforehand to tell the two outcomes apart.
  EXPECT_EQ(after, "left as it was");
}

// A stream of `head`, then `tail` over and over without end, as a device or a pipe may give.
class EndlessBuffer : public std::streambuf {
 public:
  EndlessBuffer(std::string head, std::string tail) : head_(std::move(head)), tail_(std::move(tail)) {}

 protected:
  // Called when the current characters are used up. It hands out the head once and from then on
  // the tail again and again, and never reports the end of the stream. The tail must not be empty,
  // or there would be no character to serve. Neither string changes after construction, so the
  // pointers given to setg stay valid.
  int_type underflow() override {
    // This choice must come before the flag is set on the next line, or the head would be skipped.
    // An empty head goes straight to the tail.
    std::string& next = served_head_ || head_.empty() ? tail_ : head_;
    served_head_ = true;
    setg(next.data(), next.data(), next.data() + next.size());
    // The conversion keeps a byte such as 0xFF distinct from the end-of-stream value, which a
    // plain conversion from a signed char would turn it into.
    return traits_type::to_int_type(next[0]);
  }

 private:
  std::string head_;
  std::string tail_;
  bool served_head_ = false;
};

// A parser that first read its input to the end would never return here, so finishing at all is
// part of what the test checks.
TEST(MatroidConstraintFile, ReadsAnEndlessStreamNoFurtherThanItNeeds) {
  const std::string document = OneLimitFile("1");
  struct Case {
    std::string label;
    std::string head;
    std::string tail;
    std::string want;
  };
  // The L stands where the message has a source line number, which is replaced before comparing.
  const std::string after = "[[@IntersectionOfMatroidsSetConstraint.cc:L:ParseMatroidConstraintFile]] Text after "
                            "the JSON document at line ";
  const Case cases[] = {
      {"zero bytes after the document", document + "\n", std::string(1, '\0'),
       after + "2, column 1: a matroid constraint file holds one document."},
      {"blank lines, then words", document, "\n\n  y",
       after + "3, column 3: a matroid constraint file holds one document."},
      {"words alone", "", "y\n",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: 'y'"},
      {"a word inside the document", "[1, ", "y\n",
       "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing value - "
       "invalid literal; last read: '1, y'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the stream, which only points to the buffer and does not own it, so the
    // buffer is destroyed last.
    EndlessBuffer buffer(c.head, c.tail);
    std::istream in(&buffer);
    try {
      ParseMatroidConstraintFile(in);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // Only digits between two colons are replaced, so "column 1:" in the expected text keeps its
      // number, and the test does not change when code moves within the source file.
      EXPECT_EQ(std::regex_replace(e.what(), std::regex(":[0-9]+:"), ":L:"), c.want);
    }
  }
}

TEST(MatroidConstraintFile, EveryErrorOfTheReader) {
  struct Case {
    const char* file;
    const char* function;
    const char* text;
    // True only for the empty list of matroids; the other cases expect std::runtime_error.
    bool invalid_argument;
  };
  const char* const intersection = "IntersectionOfMatroidsSetConstraint";
  const char* const partition = "PartitionMatroidSetConstraint";
  // Each entry names a fixture file, the constructor that reports the error and the exact text.
  // The function name tells which level found the fault: the intersection checks the outer object,
  // the list and the equal ground set sizes, and the partition matroid checks its own entry.
  const Case cases[] = {
      {"top-level-array", intersection, "Can't find JSON object with name 'intersection-of-matroids'.",
       false},
      {"missing-partition-matroids", intersection,
       "Can't find JSON object list named 'partition-matroids', which should be a list of matroids.", false},
      {"partition-matroids-not-array", intersection, "JSON object 'partition-matroids' must be an array.",
       false},
      {"no-matroids", intersection, "Invalid argument, must have at least one matroid.", true},
      {"mismatched-ground-sets", intersection,
       "Intersection of matroids in JSON object, all matroids must have the same ground set size.", false},
      {"matroid-entry-not-object", partition, "Invalid partition matroid JSON object", false},
      {"missing-partition-matroid", partition,
       "Can't find object of name 'partition-matroid' in partition-matroid JSON object.", false},
      {"missing-blocks", partition, "Can't find 'blocks' in partition-matroid JSON object.", false},
      {"blocks-not-array", partition, "Partition matroid blocks must be an array in JSON object.", false},
      {"block-not-object", partition, "Partition matroid block must be a JSON object.", false},
      {"missing-block-array", partition,
       "Can't find block array name 'block' in partition-matroid JSON block.", false},
      {"block-not-array", partition, "Partition matroid block array must be JSON array object.", false},
      {"element-not-integer", partition, "Partition matroid block element must be non-negative integer.",
       false},
      {"element-negative", partition, "Partition matroid block element must be non-negative integer.", false},
      // INT_MAX as an element would make a ground set of INT_MAX + 1 elements.
      {"element-beyond-int", partition, "Partition matroid block element must be non-negative integer.",
       false},
      // The elements are tested before the limit is looked for.
      {"element-bad-and-no-limit", partition, "Partition matroid block element must be non-negative integer.",
       false},
      {"missing-limit", partition, "Partition matroid block is missing a limit value.", false},
      {"limit-not-integer", partition, "Partition matroid block limit must be a non-negative integer.",
       false},
      {"limit-negative", partition, "Partition matroid block limit must not be negative.", false},
      {"no-elements", partition, "Partition matroid must have blocks with elements.", false},
      {"intersecting-blocks", partition, "Partition matroid blocks must be non-intersecting.", false},
      {"uncovered-element", partition, "Partition matroid blocks must cover the ground set.", false},
      // One element numbered 2e9 leaves 2e9 elements uncovered; it is refused without a mapping of that size.
      {"huge-element", partition, "Partition matroid blocks must cover the ground set.", false},
      {"huge-element-repeated", partition, "Partition matroid blocks must be non-intersecting.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json document = Fixture(c.file);
    // The macro takes the exception type as an argument, and a type cannot be chosen at run time,
    // so each type has its own branch.
    if (c.invalid_argument) {
      EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{document}, std::invalid_argument,
                                  c.function, c.text);
    } else {
      EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{document}, std::runtime_error,
                                  c.function, c.text);
    }
  }
}

TEST(MatroidConstraintFile, AHugeElementNumberAllocatesNothingOfItsSize) {
  // Element 2e9 alone: a mapping over the ground set it implies would take (and fill) 8 GB, so the
  // peak resident size of this process would jump by gigabytes.
  const auto peak_kilobytes = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is the highest resident size so far, in kilobytes. It never falls, so memory
    // that was taken and already freed again still shows in the difference.
    return usage.ru_maxrss;
  };
  // Parsed before the first measurement, so that reading the file does not count towards the
  // growth.
  const nlohmann::json document = Fixture("huge-element");
  const long before = peak_kilobytes();
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{document}, std::runtime_error,
                              "PartitionMatroidSetConstraint",
                              "Partition matroid blocks must cover the ground set.");
  // 64 * 1024 kilobytes are 64 MB, far above what one small refused document needs and far below
  // the 8 GB of 2e9 four-byte integers.
  EXPECT_LT(peak_kilobytes() - before, 64 * 1024);
}

TEST(MatroidConstraintFile, PartitionMatroidReaderEdgeCases) {
  using PartitionMatroid = PartitionMatroidSetConstraint<std::vector<int>>;
  // A single block [0, 0] repeats its element.
  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(nlohmann::json::parse(
                                  R"({"partition-matroid": {"blocks": [{"block": [0, 0], "limit": 1}]}})")),
                              std::runtime_error, "PartitionMatroidSetConstraint",
                              "Partition matroid blocks must be non-intersecting.");
  // No blocks at all.
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionMatroid(nlohmann::json::parse(R"({"partition-matroid": {"blocks": []}})")), std::runtime_error,
      "PartitionMatroidSetConstraint", "Partition matroid must have blocks with elements.");
  // "partition-matroid" that is not an object.
  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(nlohmann::json::parse(R"({"partition-matroid": [1]})")),
                              std::runtime_error, "PartitionMatroidSetConstraint",
                              "Can't find 'blocks' in partition-matroid JSON object.");
  // The largest accepted element number, and a limit of 0.
  const PartitionMatroid m(nlohmann::json::parse(
      R"({"partition-matroid": {"blocks": [{"block": [1, 0], "limit": 2147483646}, {"block": [2], "limit": 0}]}})"));
  // The block [1, 0] has two elements, so its limit 2147483646 becomes 2. The limit 0 is valid and
  // stays, which makes element 2 unusable and the rank 2 + 0 = 2.
  EXPECT_EQ(m.Limits(), (std::vector<int>{2, 0}));
  EXPECT_EQ(m.Rank(), 2);
}

}  // namespace
}  // namespace tarnella
