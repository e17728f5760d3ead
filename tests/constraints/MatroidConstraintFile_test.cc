// Matroid constraint files, parsed by the JSON library or by the file parser the tool reads them with,
// then handed to the intersection's JSON constructor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "constraints/IntersectionOfMatroidsSetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::MakeSet;

nlohmann::json Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/constraints/" + name + ".json");
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

TEST(MatroidConstraintFile, ReadsOnePartitionMatroid) {
  const IntersectionOfMatroidsSetConstraint c(Fixture("valid"));
  ASSERT_EQ(c.NumberOfMatroids(), 1);
  EXPECT_EQ(c.GroundSetSize(), 5);
  const auto& m = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(c.Matroid(0));
  EXPECT_EQ(m.Limits(), (std::vector<int>{1, 2}));  // the limit 5 is lowered to the block's size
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
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 1})));
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 2})));
}

TEST(MatroidConstraintFile, ALimitBeyondIntCountsAsItsBlocksSize) {
  // 2^32 would become 0 if it were narrowed to int.
  const IntersectionOfMatroidsSetConstraint c(Fixture("limit-beyond-int"));
  const auto& m = dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(c.Matroid(0));
  EXPECT_EQ(m.Limits(), (std::vector<int>{1}));
  EXPECT_EQ(m.Rank(), 1);
}

// A file of one matroid: the block {0, 1, 2} with the limit written as `limit`, and {3} with limit 1.
std::string OneLimitFile(const std::string& limit) {
  return R"({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": [)"
         R"({"block": [0, 1, 2], "limit": )" +
         limit + R"(}, {"block": [3], "limit": 1}]}}]}})";
}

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
  for (const Case& c : {Case{"0", 0}, Case{"2", 2}, Case{"3", 3}, Case{"4", 3}, Case{"2147483646", 3},
                        Case{"2147483647", 3}, Case{"4294967296", 3}, Case{"9223372036854775807", 3},
                        Case{"18446744073709551615", 3}}) {
    SCOPED_TRACE(c.limit);
    // Within 64 bits the JSON library's own parse and the file parser give the same document.
    for (const nlohmann::json& document : {nlohmann::json::parse(OneLimitFile(c.limit)),
                                           ParseText(OneLimitFile(c.limit))}) {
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
    const nlohmann::json document = ParseText(OneLimitFile(limit));
    const nlohmann::json& parsed =
        document["intersection-of-matroids"]["partition-matroids"][0]["partition-matroid"]["blocks"][0]["limit"];
    ASSERT_TRUE(parsed.is_number_unsigned());
    EXPECT_EQ(parsed.get<uint64_t>(), 18446744073709551615u);
    const IntersectionOfMatroidsSetConstraint m(document);
    EXPECT_EQ(dynamic_cast<const PartitionMatroidSetConstraint<std::vector<int>>&>(m.Matroid(0)).Limits(),
              (std::vector<int>{3, 1}));
    // Given straight to the constructor, the library's floating-point number is no integer.
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{nlohmann::json::parse(OneLimitFile(limit))},
                                std::runtime_error, "PartitionMatroidSetConstraint",
                                "Partition matroid block limit must be a non-negative integer.");
  }
  const nlohmann::json negative = ParseText(OneLimitFile("-9223372036854775809"));
  const nlohmann::json& parsed =
      negative["intersection-of-matroids"]["partition-matroids"][0]["partition-matroid"]["blocks"][0]["limit"];
  ASSERT_TRUE(parsed.is_number_integer() && !parsed.is_number_unsigned());
  EXPECT_EQ(parsed.get<int64_t>(), INT64_MIN);
  // Numbers written with a fraction or an exponent stay as the library reads them.
  EXPECT_EQ(ParseText("[1.5, 2.0, 1e30, -0.5]").dump(), nlohmann::json::parse("[1.5, 2.0, 1e30, -0.5]").dump());
  EXPECT_TRUE(ParseText("1e30").is_number_float());
}

TEST(MatroidConstraintFile, NegativeAndNonIntegerLimitsAreRefused) {
  struct Case {
    const char* limit;
    const char* text;
  };
  const char* const negative = "Partition matroid block limit must not be negative.";
  const char* const not_integer = "Partition matroid block limit must be a non-negative integer.";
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

TEST(MatroidConstraintFile, AnElementBeyond64BitsIsRefusedAsAnElement) {
  for (const char* element : {"18446744073709551616", "-18446744073709551616"}) {
    SCOPED_TRACE(element);
    const std::string text = R"({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": )"
                             R"({"blocks": [{"block": [0, )" +
                             std::string(element) + R"(], "limit": 1}]}}]}})";
    EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{ParseText(text)}, std::runtime_error,
                                "PartitionMatroidSetConstraint",
                                "Partition matroid block element must be non-negative integer.");
  }
}

TEST(MatroidConstraintFile, TheFileParserReadsAsTheLibrarysStreamReader) {
  // One value is read and what follows it is left; a syntax error is the library's own parse error.
  EXPECT_EQ(ParseText(R"({"a": [1, 2]} trailing)").dump(), R"({"a":[1,2]})");
  for (const char* text : {R"({"intersection-of-matroids": )", "", "[1, 2", "{1: 2}", "[1e999]"}) {
    SCOPED_TRACE(text);
    std::string want;
    try {
      std::istringstream in(text);
      nlohmann::json document;
      in >> document;
    } catch (const nlohmann::json::exception& e) {
      want = e.what();
    }
    ASSERT_FALSE(want.empty());
    try {
      ParseText(text);
      ADD_FAILURE() << "no error";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
}

TEST(MatroidConstraintFile, EveryErrorOfTheReader) {
  struct Case {
    const char* file;
    const char* function;
    const char* text;
    bool invalid_argument;
  };
  const char* const intersection = "IntersectionOfMatroidsSetConstraint";
  const char* const partition = "PartitionMatroidSetConstraint";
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
    return usage.ru_maxrss;
  };
  const nlohmann::json document = Fixture("huge-element");
  const long before = peak_kilobytes();
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint{document}, std::runtime_error,
                              "PartitionMatroidSetConstraint",
                              "Partition matroid blocks must cover the ground set.");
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
  EXPECT_EQ(m.Limits(), (std::vector<int>{2, 0}));
  EXPECT_EQ(m.Rank(), 2);
}

}  // namespace
}  // namespace tarnella
