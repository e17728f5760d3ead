/*
 * Checks the text language that describes sets: brace ranges, bracket lists, a leading C for
 * complement, RAND forms, and names of JSON files holding set objects. A text is parsed with a
 * ground set size, an optional random engine and a nesting depth; a file's object goes to
 * ProcessJsonSetObject, whose set strings return to the text parser one level deeper. Errors are
 * nested on the way out, so the tests compare chains from the outermost message inwards. File
 * tests change the working directory and some tests capture standard output, both process-wide
 * state that has to be put back.
 */
#include "sets/SetSpecification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "set_test_helpers.h"
#include "sets/RandomSubsets.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/StringIntRange.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;
using testing::ExpectChainStartsWith;
using testing::Iota;
using testing::Level;

constexpr const char* kCreate = "CreateSetFromStringOrLoadFromJSONFile";

// Parses at depth 0 and returns the elements for comparison. With the default null engine the
// unseeded random forms draw from a fixed seed, so results are repeatable.
std::vector<int> Parse(const std::string& spec, int n = 10, std::mt19937* rng = nullptr) {
  std::unique_ptr<UnorderedHashSet> set = CreateSetFromStringOrLoadFromJSONFile(spec, n, rng, 0);
  EXPECT_EQ(set->GroundSetSize(), n);
  return Elements(*set);
}

// The exception that parsing `spec` must throw, for examining its chain.
template <class Exception>
std::exception_ptr ParseError(const std::string& spec, int n = 10) {
  SCOPED_TRACE(spec.substr(0, 40));
  // ThrownBy hands back the exception itself, so a caller can walk the nested causes; Exception is
  // the type expected of the outermost one.
  return testing::ThrownBy<Exception>([&] { CreateSetFromStringOrLoadFromJSONFile(spec, n, nullptr, 0); });
}

// JSON file names in the fixtures are relative to the fixture directory, so the file tests run
// there.
class SetSpecificationFiles : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is saved before the change
  // and TearDown restores it for later tests.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(TARNELLA_TEST_DATA_DIR) / "sets");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

struct Case {
  std::string spec;
  std::vector<int> want;
};

TEST(SetSpecification, ReadsRangesListsAndComplementsOverTen) {
  // ^0 is the last element, counted back from the top: over 10 elements {^0} is 9, and {1:3:^0}
  // runs from 1 in steps of 3 up to 9, giving 1, 4, 7. List numbers follow C notation, so 0x3 is 3
  // and 010 is octal 8. A sign can start the next number without a comma, which makes [1+2] the
  // two elements 1 and 2. Repeats collapse, a trailing comma is allowed, and a RAND size above 10
  // yields the whole ground set.
  const std::vector<Case> cases = {
      {"{}", {}},
      {"[]", {}},
      {"C{}", Iota(0, 10)},
      {"C[]", Iota(0, 10)},
      {"{0:4}", Iota(0, 5)},
      {" { 0 : 4 }\t", Iota(0, 5)},
      {"{0,1,2,3,4}", Iota(0, 5)},
      {"C{0:4}", Iota(5, 10)},
      {"{all}", Iota(0, 10)},
      {"C{all}", {}},
      {"{^0}", {9}},
      {"{1:3:^0}", {1, 4, 7}},
      {"[3,1,3]", {1, 3}},
      {"[1,2,]", {1, 2}},
      {"[0x3]", {3}},
      {"[010]", {8}},
      {"[1+2]", {1, 2}},
      {"C[0,9]", Iota(1, 9)},
      {"C [ 0 , 9 ]", Iota(1, 9)},
      {"{RAND(0)}", {}},
      {"{RAND(10)}", Iota(0, 10)},
      {"{RAND(20)}", Iota(0, 10)},
      {"C{RAND(20)}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.spec + "'");
    EXPECT_EQ(Parse(c.spec), c.want);
  }
}

struct ErrorCase {
  std::string spec;
  std::string text;
};

TEST(SetSpecification, RefusesBadTextsWithExactMessages) {
  // Whitespace alone counts as empty; the empty set has to be written {} or [].
  for (const std::string spec : {"", " \t\n"}) {
    SCOPED_TRACE("'" + spec + "'");
    EXPECT_THROW_SOURCE_MESSAGE(Parse(spec), std::runtime_error, kCreate,
                                "Unable to convert empty string to a set.");
  }
  // The position counts list entries, not characters: in [1,,2] the entry after the 1 is number 1,
  // although its text starts two characters into the list. Numbers outside 0 to 9 are refused, not
  // clipped.
  const std::vector<ErrorCase> list_cases = {
      {"[1,,2]", "Invalid list of set elements starting at ',2' which is at position 1."},
      {"[a]", "Invalid list of set elements starting at 'a' which is at position 0."},
      {"[10]", "Invalid set element 10 in list of elements for set with ground set size of 10."},
      {"[-1]", "Invalid set element -1 in list of elements for set with ground set size of 10."},
      {"C[2,12]", "Invalid set element 12 in list of elements for set with ground set size of 10."},
      // 2^32 + 1 is compared whole, never as its low 32 bits (which would be the element 1).
      {"[4294967297]",
       "Invalid set element 4294967297 in list of elements for set with ground set size of 10."},
  };
  for (const ErrorCase& c : list_cases) {
    SCOPED_TRACE("'" + c.spec + "'");
    EXPECT_THROW_SOURCE_MESSAGE(Parse(c.spec), std::invalid_argument, kCreate, c.text);
  }
  EXPECT_THROW_SOURCE_MESSAGE(CreateSetFromStringOrLoadFromJSONFile("{}", 10, nullptr, 11),
                              std::invalid_argument, kCreate,
                              "Set parsing depth of 11 has exceeded maximum nesting depth of 10.");
  EXPECT_THROW_SOURCE_MESSAGE(Parse("{0:2}", -1), std::invalid_argument, kCreate,
                              "Invalid ground set size of -1.");
}

TEST(SetSpecification, NestsRangeErrorsInsideTheSetStringMessage) {
  // The outer level quotes the set string and the ground set size, the inner one comes from
  // parse_range. {0:10} fails because the highest element is 9. For C{3,1} the quoted string has
  // lost its C: only the part in braces is named.
  const struct {
    std::string spec;
    std::string outer;
    Level inner;
  } cases[] = {
      {"{0:10}",
       "Problems parsing set string {0:10} with ground set size = 10.",
       {"parse_range", "Subrange 0, upper 10 >= limit 9 in range string."}},
      {"C{3,1}",
       "Problems parsing set string {3,1} with ground set size = 10.",
       {"parse_range", "Subrange 0 upper 3 >= subrange 1 lower 1 in range string."}},
      // Without "RAND(" the text is a range text, whatever else it holds.
      {"{RAND[3]}",
       "Problems parsing set string {RAND[3]} with ground set size = 10.",
       {"parse_range", "Invalid range spec string 'RAND[3]' starting at 'RAND[3]'."}},
      {"{4294967297}",
       "Problems parsing set string {4294967297} with ground set size = 10.",
       {"parse_range", "Invalid range spec string '4294967297' starting at '4294967297'."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ExpectChainStartsWith(ParseError<std::invalid_argument>(c.spec), {{kCreate, c.outer}, c.inner});
  }
}

TEST(SetSpecification, ALongPlainRangeTextIsReadWithoutTheRandomPatterns) {
  std::vector<int> want;
  // Gaps alternate between 4 and 3 (0, 4, 7, 11, 14), so no single stepped range describes the
  // list and the text stays long.
  for (int v = 0; v < 200000; v += 3 + (v % 7 == 0 ? 1 : 0)) want.push_back(v);
  const std::string text = "{" + ToRangeString(want) + "}";
  ASSERT_GT(text.size(), 100000u);
  EXPECT_EQ(Parse(text, 200000), want);
}

TEST(SetSpecification, RefusesAnOverlongRandomFormInsteadOfCrashing) {
  // 20000 digits are far beyond the limit of 256 characters. The second text lacks the closing
  // parenthesis and the third puts an element before RAND, and neither detail may let an overlong
  // form through. The accepted text at the end is 0.5 plus 253 zeros, 3 + 253 = 256 characters.
  const std::string digits(20000, '1');
  for (const std::string& spec :
       {"{RAND(" + digits + ")}", "{RAND(" + digits + "}", "{0,RAND(0." + digits + ")}"}) {
    SCOPED_TRACE(spec.substr(0, 12));
    try {
      Parse(spec);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The text is cut with the message, so only its start is compared.
      const testing::SourceMessage m = testing::ParseSourceMessage(e.what());
      EXPECT_EQ(m.function, kCreate);
      const std::string start =
          "Random set form with more than 256 characters between its parentheses in '" + spec.substr(0, 20);
      EXPECT_EQ(m.text.substr(0, start.size()), start);
    }
  }
  // 256 characters are still read: a probability of one half written long.
  ::testing::internal::CaptureStdout();
  // Binomial(10000, 0.5): standard deviation 50, +-5 sigma.
  EXPECT_NEAR(static_cast<double>(Parse("{RAND(0.5" + std::string(253, '0') + ")}", 10000).size()), 5000,
              250);
  ::testing::internal::GetCapturedStdout();
}

TEST(SetSpecification, RandomSizeFormDrawsDistinctElementsFromTheCallersEngine) {
  std::mt19937 a(99), b(99);
  const std::unique_ptr<UnorderedHashSet> first =
      CreateSetFromStringOrLoadFromJSONFile("{RAND(3)}", 10, &a, 0);
  const std::unique_ptr<UnorderedHashSet> second =
      CreateSetFromStringOrLoadFromJSONFile("{RAND(3)}", 10, &b, 0);
  EXPECT_EQ(first->size(), 3);
  for (int e : Elements(*first)) EXPECT_TRUE(e >= 0 && e < 10) << e;
  // Same seed, same set, in the same table order; the engine has moved on.
  EXPECT_EQ(SetToVector(*first), SetToVector(*second));
  EXPECT_NE(a, std::mt19937(99));
  // A null engine stands for one seeded with 12345.
  std::mt19937 fixed(12345);
  EXPECT_EQ(SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(4)}", 10, nullptr, 0)),
            SetToVector(RandomSubsetOfSizeSubsetSize(FixedGroundSet(10), 4, fixed)));
  // Text around the first match is ignored.
  for (const std::string spec : {"{0:2,RAND(3)}", "{xRAND(3)}", "{RAND(3)RAND(5)}"}) {
    SCOPED_TRACE(spec);
    // Three elements show that the first RAND form alone decides the size; RAND(5) after it has no
    // say.
    EXPECT_EQ(Parse(spec).size(), 3u);
  }
}

TEST(SetSpecification, SeededRandomFormIsReproducibleAndLeavesTheEngineAlone) {
  std::mt19937 engine(5);
  // Kept for comparison: a seed inside the text must be served by an engine of its own, leaving
  // the caller's state untouched.
  const std::mt19937 before = engine;
  const std::vector<int> once =
      SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(3,7)}", 10, &engine, 0));
  const std::vector<int> again =
      SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(3,7)}", 10, &engine, 0));
  EXPECT_EQ(once, again);
  EXPECT_EQ(engine, before);
  std::mt19937 seven(7);
  EXPECT_EQ(once, SetToVector(RandomSubsetOfSizeSubsetSize(FixedGroundSet(10), 3, seven)));
  // A negative seed is taken as its unsigned 32-bit value.
  std::mt19937 wrapped(static_cast<uint32_t>(-3));
  // As an unsigned value -3 becomes 2^32 - 3 = 4294967293.
  EXPECT_EQ(SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(4,-3)}", 10, nullptr, 0)),
            SetToVector(RandomSubsetOfSizeSubsetSize(FixedGroundSet(10), 4, wrapped)));
}

TEST(SetSpecification, ProbabilityFormPrintsItsLinesAndKeepsEachElementWithP) {
  std::mt19937 engine(17);
  ::testing::internal::CaptureStdout();
  const std::unique_ptr<UnorderedHashSet> set =
      CreateSetFromStringOrLoadFromJSONFile("{RAND(0.3)}", 10000, &engine, 0);
  // The printed text is part of the expected behaviour and is compared exactly, spelling and line
  // ends included.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "found floaitng point string '0.3'\nSampling probability 0.3\n");
  // Binomial(10000, 0.3): mean 3000, standard deviation 45.8; +-5 sigma.
  EXPECT_NEAR(set->size(), 3000, 229);

  // The same engine state gives the same set.
  std::mt19937 a(3), b(3);
  ::testing::internal::CaptureStdout();
  // .5 and 5e-1 both read as one half, so engines in equal states must make the same choices. The
  // lines printed here are captured but not compared.
  EXPECT_EQ(SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(.5)}", 100, &a, 0)),
            SetToVector(*CreateSetFromStringOrLoadFromJSONFile("{RAND(5e-1)}", 100, &b, 0)));
  ::testing::internal::GetCapturedStdout();

  // Texts the size pattern refuses are probabilities: these three mean 1, the whole ground set.
  for (const std::string spec : {"{RAND(1.0)}", "{RAND(+1)}", "{RAND(01)}"}) {
    // A bare 1 would be a size of one element; the decimal point, the plus sign or the leading
    // zero turns the text into a probability.
    SCOPED_TRACE(spec);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Parse(spec), Iota(0, 10));
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(SetSpecification, RandomFormErrorsNameTheirText) {
  ::testing::internal::CaptureStdout();
  EXPECT_THROW_SOURCE_MESSAGE(
      Parse("{RAND(1.5)}"), std::runtime_error, kCreate,
      "Can't create set with '1.5' (within '{RAND(1.5)}') as a sample probability, must be "
      "in [0,1].");
  // The output ends after the first line, so the range check comes before the sampling probability
  // is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "found floaitng point string '1.5'\n");

  ::testing::internal::CaptureStdout();
  // 1e-50 is too small for a float, though a double could hold it, and is refused rather than
  // rounded to 0.
  const std::exception_ptr underflow = ParseError<std::runtime_error>("{RAND(1e-50)}");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "found floaitng point string '1e-50'\n");
  ExpectChainStartsWith(
      underflow,
      {{kCreate, "Unable to convert '1e-50' (within '{RAND(1e-50)}') to a floating point number."}});
  EXPECT_EQ(testing::ExceptionChain(underflow).size(), 2u);

  // 99999999999 is above the 32-bit int maximum of 2147483647. The text still counts as a size, so
  // it is not tried again as a probability.
  const std::exception_ptr size = ParseError<std::runtime_error>("{RAND(99999999999)}");
  ExpectChainStartsWith(
      size, {{kCreate, "Unable to convert '99999999999' (within '{RAND(99999999999)}') to an integer."}});
  EXPECT_EQ(testing::ExceptionChain(size).size(), 2u);

  // Here the message quotes the text with its leading C, unlike the range errors.
  const std::exception_ptr seed = ParseError<std::runtime_error>("C{RAND(3,-99999999999)}");
  ExpectChainStartsWith(
      seed,
      {{kCreate,
        "Unable to convert '-99999999999' (within 'C{RAND(3,-99999999999)}') to an integer for a seed."}});
}

TEST_F(SetSpecificationFiles, ReadsJSONSetObjects) {
  // The leading C turns set_array.json, which gives {1, 2, 7}, into the other seven elements.
  // ./Cats.json starts with a dot, so no complement is taken and the file of that name is read.
  const std::vector<Case> cases = {
      {"set_string.json", {0, 1, 2}},
      {"set_array.json", {1, 2, 7}},
      {"set_object.json", {4}},
      {"Cset_array.json", {0, 3, 4, 5, 6, 8, 9}},
      {"set_nested_file.json", {0, 3, 4, 5, 6, 8, 9}},
      {"union.json", {0, 1, 2, 3, 7, 8}},
      {"intersection.json", {4, 5}},
      {"complement.json", Iota(1, 9)},
      {"combined.json", {0, 3, 8, 9}},
      {"trailing_text.json", {6}},
      // The empty union and intersection are their operations' identities.
      {"union_empty.json", {}},
      {"intersection_empty.json", Iota(0, 10)},
      {"Cunion_empty.json", Iota(0, 10)},
      // A leading C always complements: "Cats.json" is the complement of "ats.json".
      {"Cats.json", Iota(2, 10)},
      {"./Cats.json", {5}},
      {"set_ array .json", {1, 2, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(Parse(c.spec), c.want);
  }
  std::mt19937 engine(1);
  const std::mt19937 before = engine;
  std::mt19937 seven(7);
  // The file's text gives the same draw as size 3 with seed 7, so a seed inside a file also leaves
  // the caller's engine alone.
  EXPECT_EQ(SetToVector(*CreateSetFromStringOrLoadFromJSONFile("set_random_seeded.json", 10, &engine, 0)),
            SetToVector(RandomSubsetOfSizeSubsetSize(FixedGroundSet(10), 3, seven)));
  EXPECT_EQ(engine, before);
}

TEST_F(SetSpecificationFiles, ReportsAFileThatCannotBeOpened) {
  // A text that is neither blank nor a complete bracketed form is taken as a file name: a lone C
  // leaves an empty name, and {0:4 lacks its closing brace. These failures are runtime_error,
  // while problems inside an opened file are reported as invalid_argument.
  const std::vector<ErrorCase> cases = {
      {"C", "Can't open ASCII file named '' to obtain string: No such file or directory."},
      {"{0:4", "Can't open ASCII file named '{0:4' to obtain string: No such file or directory."},
      {"Cmissing.json",
       "Can't open ASCII file named 'missing.json' to obtain string: No such file or directory."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_THROW_SOURCE_MESSAGE(Parse(c.spec), std::runtime_error, kCreate, c.text);
  }
}

TEST_F(SetSpecificationFiles, NestsJSONErrorsInsideTheFileMessage) {
  // Each case names the message expected directly beneath the file message. It comes from the
  // function handling the value at fault, so a union that is not an array is reported by the union
  // helper. bad_range_inside.json shows a set string inside a file going back to the text parser.
  const struct {
    std::string spec;
    Level inner;
  } cases[] = {
      {"both_keys.json",
       {"ProcessJsonSetObject",
        "A JSON set object must have one and only one of the keys 'set', 'union', 'intersection', or "
        "'complement'."}},
      {"no_key.json",
       {"ProcessJsonSetObject",
        "A JSON set object must have one and only one of the keys 'set', 'union', 'intersection', or "
        "'complement'."}},
      {"not_an_object.json",
       {"ProcessJsonSetObject",
        "A JSON set object must have one and only one of the keys 'set', 'union', 'intersection', or "
        "'complement'."}},
      {"set_array_float.json",
       {"ProcessJsonSetObject", "Position 1 in JSON array set specification is not a non-negative integer."}},
      {"set_array_negative.json",
       {"ProcessJsonSetObject", "Position 1 in JSON array set specification is not a non-negative integer."}},
      {"set_array_out_of_range.json",
       {"ProcessJsonSetObject",
        "Array position 0 of value 10 out of range, must be in [0,10], ground set size = 10."}},
      // Compared whole: the low 32 bits of 2^32 + 1 would be the element 1.
      {"set_array_huge.json",
       {"ProcessJsonSetObject",
        "Array position 0 of value 4294967297 out of range, must be in [0,10], ground set size = 10."}},
      {"set_number.json", {"ProcessJsonSetObject", "Set value must be a valid set string or JSON object."}},
      {"union_not_array.json", {"ProcessJsonUnionObjectValue", "Union JSON object value must be an array."}},
      {"union_entry_not_object.json",
       {"ProcessJsonUnionObjectValue", "Each union JSON object array value must be a set object."}},
      {"intersection_not_array.json",
       {"ProcessJsonIntersectionObjectValue", "Intersection JSON object value must be an array."}},
      {"intersection_entry_not_object.json",
       {"ProcessJsonIntersectionObjectValue",
        "Each intersection JSON object array value must be a set object."}},
      {"complement_not_object.json",
       {"ProcessJsonComplementObjectValue", "Complement JSON object value must be a JSON object."}},
      {"bad_range_inside.json", {kCreate, "Problems parsing set string {0:10} with ground set size = 10."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ExpectChainStartsWith(ParseError<std::invalid_argument>(c.spec),
                          {{kCreate, "Problems parsing set spec from JSON file '" + c.spec + "'."}, c.inner});
  }

  ::testing::internal::CaptureStdout();
  // The outer message keeps the C of the spec. Its type is invalid_argument, although the same
  // probability given directly as text throws runtime_error, because the outermost exception is
  // the one about the file.
  ExpectChainStartsWith(
      ParseError<std::invalid_argument>("Cbad_probability_inside.json"),
      {{kCreate, "Problems parsing set spec from JSON file 'Cbad_probability_inside.json'."},
       {kCreate,
        "Can't create set with '1.5' (within '{RAND(1.5)}') as a sample probability, must be in [0,1]."}});
  ::testing::internal::GetCapturedStdout();

  // A syntax error is the JSON library's own, nested under the file.
  const std::vector<std::string> chain =
      testing::ExceptionChain(ParseError<std::invalid_argument>("syntax_error.json"));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(testing::IsSourceMessage(chain[0], kCreate,
                                       "Problems parsing set spec from JSON file 'syntax_error.json'."));
  // The wording belongs to the library, so only a fragment is searched for.
  EXPECT_NE(chain[1].find("parse error"), std::string::npos) << chain[1];
}

TEST_F(SetSpecificationFiles, StopsAFileThatNamesItselfAfterElevenLevels) {
  const std::exception_ptr error = ParseError<std::invalid_argument>("loop.json");
  const std::vector<std::string> chain = testing::ExceptionChain(error);
  // Depths 0 to 10 each read the file and add one file message, 11 in all; the attempt at depth 11
  // is refused and supplies the twelfth and innermost.
  ASSERT_EQ(chain.size(), 12u);
  for (size_t i = 0; i < 11; ++i)
    EXPECT_TRUE(
        testing::IsSourceMessage(chain[i], kCreate, "Problems parsing set spec from JSON file 'loop.json'."))
        << i;
  EXPECT_TRUE(testing::IsSourceMessage(chain[11], kCreate,
                                       "Set parsing depth of 11 has exceeded maximum nesting depth of 10."));
}

TEST(SetSpecification, ProcessJsonSetObjectReadsObjectsInMemory) {
  // The extra key note is ignored: the one-key rule counts only set, union, intersection and
  // complement. The range gives 0 and 1 and the array gives 5, all within 6 elements.
  const nlohmann::json object =
      nlohmann::json::parse(R"({"union": [{"set": "{0:1}"}, {"set": [5]}], "note": 1})");
  EXPECT_EQ(Elements(*ProcessJsonSetObject(object, 6, nullptr, 0)), (std::vector<int>{0, 1, 5}));
  EXPECT_EQ(ProcessJsonSetObject(object, 6, nullptr, 0)->GroundSetSize(), 6);
  // A set string read at the deepest level may not name a further text.
  EXPECT_THROW_SOURCE_MESSAGE(
      ProcessJsonSetObject(nlohmann::json::parse(R"({"set": "{1}"})"), 6, nullptr, 10), std::invalid_argument,
      kCreate, "Set parsing depth of 11 has exceeded maximum nesting depth of 10.");
}

// `levels` objects, each the complement of the next, around {"set": [1]}.
std::string NestedComplements(int levels) {
  // Writes levels - 1 complement openings, one set object, then as many closing braces: 2 gives
  // {"complement": {"set": [1]}}. levels must be at least 1, as a negative count cast to size_t
  // would ask for an enormous string.
  std::string text;
  for (int i = 1; i < levels; ++i) text += R"({"complement": )";
  text += R"({"set": [1]})";
  text.append(static_cast<size_t>(levels - 1), '}');
  return text;
}

TEST(SetSpecification, BoundsTheNestingOfJSONSetObjects) {
  // The outermost object counts as level 1, so 1000 levels hold 999 complements, while the
  // 999-level read further down holds 998, an even number, and gives {1} back.
  constexpr const char* kTooDeep = "JSON set objects nested deeper than 1000 levels.";
  // 1,000 levels are read: an odd number of complements of {1} is everything else.
  EXPECT_EQ(Elements(*ProcessJsonSetObject(nlohmann::json::parse(NestedComplements(1000)), 4, nullptr, 0)),
            (std::vector<int>{0, 2, 3}));
  EXPECT_THROW_SOURCE_MESSAGE(
      ProcessJsonSetObject(nlohmann::json::parse(NestedComplements(1001)), 4, nullptr, 0),
      std::invalid_argument, "ProcessJsonSetObject", kTooDeep);

  // Every kind of nesting counts: "set" objects, unions and intersections.
  std::string mixed;
  // Each round opens three objects, so 400 rounds and the innermost make 1201 levels. If one of
  // the three kinds were not counted, the total would be only 801 and the limit of 1000 would not
  // be reached.
  for (int i = 0; i < 400; ++i) mixed += R"({"set": {"union": [{"intersection": [)";
  mixed += R"({"set": [0]})";
  for (int i = 0; i < 400; ++i) mixed += "]}]}}";
  EXPECT_THROW_SOURCE_MESSAGE(ProcessJsonSetObject(nlohmann::json::parse(mixed), 4, nullptr, 0),
                              std::invalid_argument, "ProcessJsonSetObject", kTooDeep);
  // A refused read leaves nothing behind: the next shallow read starts from the first level.
  EXPECT_EQ(Elements(*ProcessJsonSetObject(nlohmann::json::parse(NestedComplements(999)), 4, nullptr, 0)),
            (std::vector<int>{1}));

  // A file of 100,000 levels fails the same way, nested under the file, instead of exhausting the
  // stack.
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "deep_set_object.json";
  {
    // The inner block closes the stream, so the whole text is written out before the parser opens
    // the file.
    std::ofstream out(file);
    out << NestedComplements(100000);
  }
  ExpectChainStartsWith(ParseError<std::invalid_argument>(file.string(), 4),
                        {{kCreate, "Problems parsing set spec from JSON file '" + file.string() + "'."},
                         {"ProcessJsonSetObject", kTooDeep}});
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tarnella
