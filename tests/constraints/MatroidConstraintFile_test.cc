// Matroid constraint files, read as the tool reads them: parsed by the JSON library, then handed to
// the intersection's JSON constructor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <fstream>
#include <memory>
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
      // 2^32 would become 0 if narrowed to int.
      {"limit-beyond-int", partition, "Partition matroid block limit must be a non-negative integer.", false},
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
  // The largest accepted element number and limit, and a limit of 0.
  const PartitionMatroid m(nlohmann::json::parse(
      R"({"partition-matroid": {"blocks": [{"block": [1, 0], "limit": 2147483646}, {"block": [2], "limit": 0}]}})"));
  EXPECT_EQ(m.Limits(), (std::vector<int>{2, 0}));
  EXPECT_EQ(m.Rank(), 2);
}

}  // namespace
}  // namespace tarnella
