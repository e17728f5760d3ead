// The CFB JSON readers over the fixtures in tests/data/functions/cfb/: the associations and weights
// each document yields, and the exact error of each malformed one.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/calibrated_concave_function.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

using testing::ExceptionChain;
using testing::ExpectChainStartsWith;
using testing::IsSourceMessage;
using testing::ThrownBy;
using Associations = std::vector<std::pair<int, int>>;
using CCFs = std::vector<std::unique_ptr<CalibratedConcaveFunction>>;

// TARNELLA_TEST_DATA_DIR must expand to a string. It is wrapped in std::string first because two
// string literals cannot be joined with +. The path is not checked for existence, which lets the
// tests below ask for "no_such_file" on purpose.
std::string Fixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/functions/cfb/" + name + ".json";
}

// Gives the dynamic class of each entry, in list order, so a test can compare a whole list at
// once. Only classes are compared: two functions of one class with different parameters look equal
// here. Entries must not be null, since typeid of a dereferenced null pointer to a polymorphic
// class throws std::bad_typeid.
std::vector<std::type_index> Types(const CCFs& ccfs) {
  // std::type_index is used because std::type_info cannot be copied into a vector.
  std::vector<std::type_index> types;
  for (const auto& g : ccfs) types.emplace_back(typeid(*g));
  return types;
}

const std::type_index kSQRT = typeid(CalibratedSQRTFunction);
const std::type_index kMIN = typeid(CalibratedMINFunction);
const std::type_index kLOG1P = typeid(CalibratedLOG1PFunction);
const std::type_index kTANH = typeid(CalibratedTANHFunction);
const std::type_index kARCTAN = typeid(CalibratedARCTANFunction);
const std::type_index kPOW = typeid(CalibratedPOWFunction);

// Reads each fixture twice into the same ccfs and associations, first with double weights and then
// with float ones. The second read checks only the weights.
TEST(ReadCFBSpecFromJSONFile, FillsTheResultsOfEachDocument) {
  struct Case {
    const char* fixture;
    // The feature count handed to the reader. A range that covers all features yields pairs for 0
    // up to num_features - 1, so 0 gives no pairs.
    int num_features;
    // Expected classes in creation order. The position in this list is the index that the second
    // half of an association refers to.
    std::vector<std::type_index> types;
    // Pairs of {feature, index into types}, compared in order and with duplicates kept.
    Associations associations;
    // Runs parallel to associations: entry i is the weight of pair i, so both lists have the same
    // length.
    std::vector<double> weights;
  };
  // In "references", pair 0 is {1, 3} with weight 0.5, that is feature 1 through the MIN function
  // at index 3. The pair {0, 4} keeps its weight of 0 rather than being dropped, and {0, 0}
  // appears twice without being merged. Index 2, the TANH function, has no pair but is still in
  // the list. In "range_all_two_items", 4 features times 2 items make 8 pairs, while 0 features
  // make none and still create both functions.
  const std::vector<Case> cases = {
      // Feature-major: both items for feature 0, then both for feature 1, ...
      {"range_all_two_items",
       4,
       {kSQRT, kMIN},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}},
       {1, 2, 1, 2, 1, 2, 1, 2}},
      {"range_all_two_items", 0, {kSQRT, kMIN}, {}, {}},
      // The inline CCF is created although the range is empty.
      {"nil_range", 4, {kSQRT}, {}, {}},
      {"nil_range", 0, {kSQRT}, {}, {}},
      // Top level a=0, b=1, unused=2 (positions 0-2); <noname-3>=3 (MIN), named=4 (ATAN).
      {"references",
       3,
       {kSQRT, kLOG1P, kTANH, kMIN, kARCTAN},
       {{1, 3}, {1, 1}, {1, 4}, {0, 3}, {0, 4}, {0, 0}, {0, 0}, {2, 3}, {2, 4}, {2, 0}, {2, 0}},
       {0.5, 3, 1, 1, 0, 1, 1, 1, 0, 1, 1}},
      // <noname-0> and <noname-1> (numeric "name") describe one function; the reference uses the second name.
      {"shared_unnamed", 2, {kPOW}, {{0, 0}, {1, 0}, {1, 0}}, {1, 1, 1}},
      {"empty_groups", 3, {}, {}, {}},
      {"null_groups", 3, {}, {}, {}},
      // Text after the first value is never read.
      {"second_value", 1, {kSQRT}, {{0, 0}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " over " + std::to_string(c.num_features));
    // Former contents are dropped.
    CCFs ccfs;
    // The stale values show up if the reader appends instead of replacing: "second_value" would
    // then give two SQRT functions instead of one, and {9, 9} is in no expected list.
    ccfs.push_back(std::make_unique<CalibratedSQRTFunction>());
    Associations associations = {{9, 9}};
    std::vector<double> weights = {9.0};
    ReadCFBSpecFromJSONFile<double>(Fixture(c.fixture), c.num_features, &ccfs, &associations, &weights);
    EXPECT_EQ(Types(ccfs), c.types);
    EXPECT_EQ(associations, c.associations);
    EXPECT_EQ(weights, c.weights);

    std::vector<float> float_weights;
    ReadCFBSpecFromJSONFile<float>(Fixture(c.fixture), c.num_features, &ccfs, &associations, &float_weights);
    // Exact comparison is fine because the expected weights, such as 0.5 and 3, are represented
    // exactly in float.
    EXPECT_EQ(float_weights, std::vector<float>(c.weights.begin(), c.weights.end()));
  }
}

// 0.1 has no exact binary form, so its float and double roundings differ. That makes it a value
// that tells the two instantiations apart, which the weights of the test above cannot do.
TEST(ReadCFBSpecFromJSONFile, StoresTheWeightInTheInstanceType) {
  CCFs ccfs;
  Associations associations;
  std::vector<float> float_weights;
  ReadCFBSpecFromJSONFile<float>(Fixture("weight_tenth"), 1, &ccfs, &associations, &float_weights);
  // Stops the test here if the list is empty, since the next lines index element 0.
  ASSERT_EQ(float_weights.size(), 1u);
  EXPECT_EQ(float_weights[0], 0.1f);
  // Widening 0.1f to double gives about 0.1000000015, not the double nearest to 0.1.
  EXPECT_NE(static_cast<double>(float_weights[0]), 0.1);
  std::vector<double> double_weights;
  ReadCFBSpecFromJSONFile<double>(Fixture("weight_tenth"), 1, &ccfs, &associations, &double_weights);
  EXPECT_EQ(double_weights, std::vector<double>{0.1});
}

TEST(ExtractFeatureBasedSpecificationFromJSON, RefusesEachMalformedDocument) {
  struct Case {
    const char* fixture;
    // The function name expected in the message. Within a lambda or functor body __func__ is
    // "operator()", as the "name_twice" case expects.
    const char* function;
    const char* text;
  };
  const char* const kExtract = "ExtractFeatureBasedSpecificationFromJSON";
  const char* const kProcess = "ProcessCCFSpecification";
  // Positions and group numbers in the messages count from 0. A string in place of the groups gets
  // the same error as a string inside them, because the JSON library iterates over a plain value
  // as a single element; null iterates as empty and is accepted in the test above. A boolean
  // weight is refused as non-numerical, whereas a weight of 0 is valid.
  const std::vector<Case> cases = {
      {"two_members", kExtract,
       "CFB JSON specification must contain only one calibrated feature based function specification."},
      {"two_element_array", kExtract,
       "CFB JSON specification must contain only one calibrated feature based function specification."},
      {"empty_object", kExtract,
       "CFB JSON object specification must be a top level object named 'calibrated-feature-based-function'."},
      {"wrong_name", kExtract,
       "CFB JSON object specification must be a top level object named 'calibrated-feature-based-function'."},
      {"not_object_spec", kExtract, "CFB JSON specification must contain an object specification."},
      {"list_not_array", kExtract,
       "CFB JSON specification calibrated-concave-functions object must contain an array of ccfs."},
      {"list_entry_not_object", kExtract,
       "CFB JSON specification calibrated-concave-functions object list must have object in position 1."},
      {"list_entry_no_name", kExtract,
       "CFB JSON specification calibrated-concave-functions object list, object in position 0 must have a "
       "string "
       "name."},
      {"list_entry_weight", kProcess, "CCF of type 'SQRT' named 'a' has invalid parameter named 'weight'."},
      {"no_groups", kExtract, "CFB JSON specification must have a component-groups section."},
      {"group_string", kExtract,
       "CFB JSON specification component group 0 must have a component group name."},
      {"groups_string", kExtract,
       "CFB JSON specification component group 0 must have a component group name."},
      {"group_no_name", kExtract,
       "CFB JSON specification component group 1 must have a component group name."},
      {"range_missing", kExtract,
       "CFB JSON specification component group 'g' must have a valid string feature index range."},
      {"list_missing", kExtract,
       "CFB JSON specification component group 'g' must have a ccf specification list."},
      {"list_object", kExtract,
       "CFB JSON specification component group 'g' must have a ccf specification as an array."},
      {"item_not_object", kExtract,
       "CFB JSON specification component group 'g', ccf object list must have object in position 1."},
      {"weight_negative", kExtract,
       "CFB JSON specification component group 'g', ccf object 0 has a non-numerical or negative weight."},
      {"weight_string", kExtract,
       "CFB JSON specification component group 'g', ccf object 1 has a non-numerical or negative weight."},
      {"weight_bool", kExtract,
       "CFB JSON specification component group 'g', ccf object 0 has a non-numerical or negative weight."},
      {"preexisting_number", kExtract,
       "CFB JSON specification component group 'g', position 1 preexisting name must be a string."},
      {"preexisting_later", kExtract,
       "CFB JSON specification component group 'g', preexisting name 'later' refers to nonexistent ccf "
       "object."},
      {"ccf_bad_type", kProcess,
       "CFB JSON specification calibrated-concave-functions object list, object in position 1, type 'CUBE' "
       "is not "
       "valid CCF type."},
      {"name_twice", "operator()",
       "CCF of type 'SQRT' named 'a', must be unique, but is specified more than once."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Fresh results per case, because a failed read can leave entries behind.
    CCFs ccfs;
    Associations associations;
    std::vector<double> weights;
    try {
      ReadCFBSpecFromJSONFile<double>(Fixture(c.fixture), 4, &ccfs, &associations, &weights);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // A chain of one means the error is thrown directly, with no nested cause. The JSON
      // library's exceptions do not derive from std::runtime_error, so one of those would escape
      // this catch and fail the test.
      EXPECT_EQ(ExceptionChain(std::current_exception()).size(), 1u);
      EXPECT_TRUE(IsSourceMessage(e.what(), c.function, c.text));
    }
  }
}

// These errors reach the caller unwrapped, as the library's own type and with its exact text. A
// caller that catches only std::runtime_error would miss them.
TEST(ExtractFeatureBasedSpecificationFromJSON, PassesTheJSONLibrarysOwnErrorsOn) {
  struct Case {
    const char* fixture;
    std::string what;
  };
  for (const Case& c : {Case{"number_document",
                             "[json.exception.invalid_iterator.207] cannot use key() for "
                             "non-object iterators"},
                        Case{"group_name_number",
                             "[json.exception.type_error.302] type must be string, but is "
                             "number"}}) {
    SCOPED_TRACE(c.fixture);
    CCFs ccfs;
    Associations associations;
    std::vector<double> weights;
    try {
      ReadCFBSpecFromJSONFile<double>(Fixture(c.fixture), 4, &ccfs, &associations, &weights);
      ADD_FAILURE() << "no exception";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  // Null and an array of one element fail the same way as a number.
  for (const nlohmann::json& document : {nlohmann::json(), nlohmann::json::array({1}), nlohmann::json("x")}) {
    SCOPED_TRACE(document.dump());
    CCFs ccfs;
    Associations associations;
    std::vector<float> weights;
    // Passes the document directly, without a file. The array has one element because two are
    // refused earlier by the count check, with a different error.
    EXPECT_THROW(ExtractFeatureBasedSpecificationFromJSON<float>(document, 4, &ccfs, &associations, &weights),
                 nlohmann::json::invalid_iterator);
  }
}

TEST(ExtractFeatureBasedSpecificationFromJSON, NestsTheRangeErrorInAnInputDataError) {
  // Index 7 is out of range for all three counts. The count goes into the message as given, so -1
  // reads "range for -1 features."
  for (const int num_features : {4, 0, -1}) {
    SCOPED_TRACE(num_features);
    CCFs ccfs;
    Associations associations;
    std::vector<double> weights;
    // The group also lacks its list: the range is reported first.
    const std::exception_ptr error = ThrownBy<exception::InputDataError>([&] {
      ReadCFBSpecFromJSONFile<double>(Fixture("range_out"), num_features, &ccfs, &associations, &weights);
    });
    ExpectChainStartsWith(error,
                          {{"ExtractFeatureBasedSpecificationFromJSON",
                            "CFB JSON specification component group 'g' has invalid string feature index '7' "
                            "range for " +
                                std::to_string(num_features) + " features."}});
    // The outer error carries the group and the count, and the second link is the cause.
    EXPECT_EQ(ExceptionChain(error).size(), 2u);
    try {
      // std::rethrow_if_nested needs the exception object rather than the pointer, so the error is
      // thrown again and caught by reference, which keeps its dynamic type. If nothing were
      // nested, the call would return and EXPECT_THROW would fail.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      EXPECT_THROW(std::rethrow_if_nested(e), std::invalid_argument);
    }
  }
}

// A malformed document gives no rollback: callers must not assume the results are unchanged, or
// usable, after such an error.
TEST(ExtractFeatureBasedSpecificationFromJSON, KeepsWhatWasAddedBeforeAFailure) {
  CCFs ccfs;
  Associations associations;
  std::vector<double> weights;
  EXPECT_THROW(
      ReadCFBSpecFromJSONFile<double>(Fixture("preexisting_later"), 4, &ccfs, &associations, &weights),
      std::runtime_error);
  // The failing reference creates no function, so the list is still empty.
  EXPECT_TRUE(ccfs.empty());
  EXPECT_THROW(ReadCFBSpecFromJSONFile<double>(Fixture("item_not_object"), 4, &ccfs, &associations, &weights),
               std::runtime_error);
  // The function of the item in position 0 was already created when the item in position 1 was
  // refused.
  EXPECT_EQ(Types(ccfs), std::vector<std::type_index>{kSQRT});
  // No pair was stored for that first item, so a function can be left in the list without any
  // association to it.
  EXPECT_TRUE(associations.empty());
}

// In contrast to a malformed document, a file that cannot be opened or parsed leaves the former
// results in place, so they must not be cleared before parsing has succeeded.
TEST(ReadCFBSpecFromJSONFile, WrapsOpenAndReadFailuresAndLeavesTheResults) {
  CCFs ccfs;
  ccfs.push_back(std::make_unique<CalibratedSQRTFunction>());
  Associations associations = {{1, 0}};
  std::vector<double> weights = {0.5};
  const std::string missing = Fixture("no_such_file");
  std::exception_ptr error = ThrownBy<exception::CommandLineError>(
      [&] { ReadCFBSpecFromJSONFile<double>(missing, 4, &ccfs, &associations, &weights); });
  ExpectChainStartsWith(error,
                        {{"ReadCFBSpecFromJSONFile", "Error trying to open JSON file '" + missing + "'."}});
  EXPECT_EQ(ExceptionChain(error).size(), 2u);
  EXPECT_EQ(ccfs.size(), 1u);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro arguments
  // at the comma inside the braces.
  EXPECT_EQ(associations, (Associations{{1, 0}}));
  EXPECT_EQ(weights, std::vector<double>{0.5});

  // A comment before the value is not JSON.
  const std::string commented = Fixture("comment_before");
  error = ThrownBy<exception::InputDataError>(
      [&] { ReadCFBSpecFromJSONFile<double>(commented, 4, &ccfs, &associations, &weights); });
  ExpectChainStartsWith(
      error, {{"ReadCFBSpecFromJSONFile", "Error reading through JSON file '" + commented + "'."}});
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The library's parse error stays available as the nested cause, while the outer message names
    // the file.
    EXPECT_THROW(std::rethrow_if_nested(e), nlohmann::json::parse_error);
  }
  EXPECT_EQ(weights, std::vector<double>{0.5});
}

// The missing file makes the order visible: if opening came first, the error would be a
// CommandLineError about the file instead of this text.
TEST(ReadCFBSpecFromJSONFile, RefusesNullResultsBeforeTouchingTheFile) {
  CCFs ccfs;
  Associations associations;
  std::vector<double> weights;
  const char* const text = "Must specify all arguments to function but some are nullptr.";
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadCFBSpecFromJSONFile<double>(Fixture("no_such_file"), 4, nullptr, &associations, &weights),
      std::runtime_error, "ReadCFBSpecFromJSONFile", text);
  EXPECT_THROW_SOURCE_MESSAGE(
      ReadCFBSpecFromJSONFile<double>(Fixture("no_such_file"), 4, &ccfs, nullptr, &weights),
      std::runtime_error, "ReadCFBSpecFromJSONFile", text);
  // An empty object is malformed as well, so getting the nullptr text shows that the pointers are
  // checked before the document.
  const nlohmann::json document = nlohmann::json::object();
  EXPECT_THROW_SOURCE_MESSAGE(
      ExtractFeatureBasedSpecificationFromJSON<double>(document, 4, &ccfs, &associations, nullptr),
      std::runtime_error, "ExtractFeatureBasedSpecificationFromJSON", text);
}

}  // namespace
}  // namespace tarnella
