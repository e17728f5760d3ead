/*
 * Checks how arrays of sets are read from dense matrix files, sparse matrix files and JSON, and
 * how they are written back as JSON. The reader tests mostly start from an output that holds one
 * stale set, so what is left afterwards shows whether a call replaced the output, filled part of
 * it or failed before touching it. Failures are compared as chains of nested errors, the outermost
 * wrapper first. The writer tests compare the files byte for byte and then pass them to the
 * readers, which holds both directions to one format.
 */
#include "sets/ArrayOfSets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "set_test_helpers.h"
#include "sets/SetSpecification.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::Elements;
using testing::ExpectChainStartsWith;
using testing::Level;
using Sets = std::vector<std::unique_ptr<Set>>;

// The function names expected as the source of each error level. A JSON file read through
// LoadArrayOfSetsFromFile can carry both, kLoad outside kLoadJSON.
constexpr const char* kLoad = "LoadArrayOfSetsFromFile";
constexpr const char* kLoadJSON = "LoadArrayOfSetsFromJSONFile";

std::string Fixture(const std::string& name) { return std::string(TARNELLA_TEST_DATA_DIR) + "/sets/" + name; }

// One list per set, in array order. The tests expect each list in ascending order whatever the
// stored order: a row that stores 3,-1,1 is expected as {1, 3}.
std::vector<std::vector<int>> AllElements(const Sets& sets) {
  std::vector<std::vector<int>> elements;
  for (const auto& set : sets) elements.push_back(Elements(*set));
  return elements;
}

// Binary mode keeps line ends as they are, so the layout tests compare exact bytes. A file that
// cannot be opened gives "", which none of the expected texts equals.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One stale set in the output, to see that a reader replaces it (or keeps it, when it fails early).
Sets Stale() {
  // The flag true fills the set, so the stale set is {0, 1, 2}; the missing.csv case below
  // compares against exactly that.
  Sets sets;
  sets.push_back(std::make_unique<UnorderedHashSet>(3, true));
  return sets;
}

// The pointer form of dynamic_cast gives null for another set type, so a wrong type is a failed
// check and not an exception. An empty array passes unchecked, which is why callers compare the
// contents first.
void ExpectHashSetsOver(const Sets& sets, int n) {
  for (const auto& set : sets) {
    EXPECT_NE(dynamic_cast<const UnorderedHashSet*>(set.get()), nullptr);
    EXPECT_EQ(set->GroundSetSize(), n);
  }
}

TEST(LoadArrayOfSetsFromFile, ReadsOneSetPerDenseRow) {
  // The rows 0,1,-1 / 2,-1,-1 / -1,-1,-1 / 1,1,2: -1 is an unused cell, a repeat counts once.
  const std::vector<std::vector<int>> want = {{0, 1}, {2}, {}, {1, 2}};
  for (const std::string name : {"array_dense.csv", "array_dense.npy", "array_dense.bin"}) {
    SCOPED_TRACE(name);
    Sets sets = Stale();
    // The arguments after the name are 4 rows, 3 columns and a ground set of 3, which admits the
    // elements 0 to 2.
    LoadArrayOfSetsFromFile(Fixture(name), 4, 3, 3, nullptr, &sets);
    // The row of nothing but -1 must give an empty set and not be dropped, so that set i still
    // belongs to row i.
    EXPECT_EQ(AllElements(sets), want);
    ExpectHashSetsOver(sets, 3);
  }
}

TEST(LoadArrayOfSetsFromFile, ReadsTheStoredEntriesOfSparseRows) {
  // Stored entries 3,-1,1 / 2 / nothing / 4,4 (the zeros of the dense view are not stored).
  Sets sets = Stale();
  // A ground set of 5 is the smallest that admits the stored 4; the failure test below reads the
  // same file with 4.
  LoadArrayOfSetsFromFile(Fixture("array_sparse.npz"), 0, 0, 5, nullptr, &sets);
  EXPECT_EQ(AllElements(sets), (std::vector<std::vector<int>>{{1, 3}, {2}, {}, {4}}));
  ExpectHashSetsOver(sets, 5);
}

TEST(LoadArrayOfSetsFromFile, ReportsTheCellOfAnElementOutsideTheGroundSet) {
  const std::string dense = Fixture("array_dense.csv");
  Sets sets = Stale();
  // With a ground set of 2, row 0 (0, 1) fits and the 2 that opens row 1 is the first bad element.
  // The chain then goes from the file to the cell to the insertion. The shape is passed as 0, 0,
  // yet the message must name the 4x3 matrix.
  ExpectChainStartsWith(
      testing::ThrownBy<std::invalid_argument>(
          [&] { LoadArrayOfSetsFromFile(dense, 0, 0, 2, nullptr, &sets); }),
      {{kLoad, "Problems loading array of sets from file " + dense + "."},
       {kLoad, "Unable to insert element 2 from 4x3 matrix at row 1 col 0 into set with ground set size 2."},
       {"insert", "Element 2 invalid for set with |V|=2."}});
  // The sets completed before the failure stay.
  EXPECT_EQ(AllElements(sets), (std::vector<std::vector<int>>{{0, 1}}));

  const std::string sparse = Fixture("array_sparse.npz");
  // A ground set of 4 still admits the 3 in row 0, so the first failure is the 4 in row 3.
  ExpectChainStartsWith(
      testing::ThrownBy<std::invalid_argument>(
          [&] { LoadArrayOfSetsFromFile(sparse, 0, 0, 4, nullptr, &sets); }),
      {{kLoad, "Problems loading array of sets from file " + sparse + "."},
       {kLoad,
        "Unable to insert element 4 from sparse 4x3 matrix row 3 col 0 into set with ground set size 4."},
       {"insert", "Element 4 invalid for set with |V|=4."}});
  // Rows 0 to 2 were complete, the empty row 2 among them; the set begun for row 3 must not be in
  // the output.
  EXPECT_EQ(sets.size(), 3u);
}

TEST(LoadArrayOfSetsFromFile, ChoosesTheReaderByTheExactExtension) {
  // "sets.Csv" shows that case matters, and "dir.json/sets" that a dot in a directory name does
  // not count as an extension.
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"sets.Csv", "Can't open file with unsupported extension '\".Csv\"'."},
      {"sets.txt", "Can't open file with unsupported extension '\".txt\"'."},
      {"sets", "Can't open file with unsupported extension '\"\"'."},
      {"dir.json/sets", "Can't open file with unsupported extension '\"\"'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sets sets = Stale();
    ExpectChainStartsWith(
        testing::ThrownBy<std::invalid_argument>(
            [&] { LoadArrayOfSetsFromFile(c.name, 0, 0, 3, nullptr, &sets); }),
        {{kLoad, "Problems loading array of sets from file " + c.name + "."}, {kLoad, c.text}});
    // The stale set is still there: an unsupported extension must be refused before the output is
    // cleared.
    EXPECT_EQ(sets.size(), 1u);
  }
  // A loader's failure is wrapped too, and leaves the output as it was.
  Sets sets = Stale();
  const std::vector<std::string> chain = testing::ExceptionChain(testing::ThrownBy<std::invalid_argument>(
      [&] { LoadArrayOfSetsFromFile("missing.csv", 0, 0, 3, nullptr, &sets); }));
  // At least two levels means that the loader's own error is kept under the wrapper. Its text is
  // not compared, only the wrapper's; the assertion also guards the access to chain[0].
  ASSERT_GE(chain.size(), 2u);
  EXPECT_TRUE(
      testing::IsSourceMessage(chain[0], kLoad, "Problems loading array of sets from file missing.csv."));
  EXPECT_EQ(AllElements(sets), (std::vector<std::vector<int>>{{0, 1, 2}}));
}

// These argument errors are expected by their own text, without the "Problems loading" or
// "Problems parsing" wrapper. A null output and a negative ground set size are runtime errors, an
// empty name an invalid argument.
TEST(LoadArrayOfSetsFromFile, RefusesANullOutputAndAnEmptyName) {
  Sets sets;
  EXPECT_THROW_SOURCE_MESSAGE(LoadArrayOfSetsFromFile("a.csv", 0, 0, 3, nullptr, nullptr), std::runtime_error,
                              kLoad,
                              "Being asked to load an array of sets into a non-existing nullptr array.");
  EXPECT_THROW_SOURCE_MESSAGE(LoadArrayOfSetsFromFile("", 0, 0, 3, nullptr, &sets), std::invalid_argument,
                              kLoad, "Can't open file with empty string.");
  EXPECT_THROW_SOURCE_MESSAGE(LoadArrayOfSetsFromJSONFile("a.json", 3, nullptr, nullptr), std::runtime_error,
                              kLoadJSON,
                              "Being asked to load an array of sets into a non-existing nullptr array.");
  EXPECT_THROW_SOURCE_MESSAGE(LoadArrayOfSetsFromJSONFile("a.json", -1, nullptr, &sets), std::runtime_error,
                              kLoadJSON, "Invalid ground set size of -1.");
}

TEST(LoadArrayOfSetsFromJSONFile, ReadsOneJSONSetObjectPerEntry) {
  Sets sets = Stale();
  LoadArrayOfSetsFromFile(Fixture("array_sets.json"), 0, 0, 10, nullptr, &sets);
  EXPECT_EQ(AllElements(sets), (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4}, {5, 7}}));
  ExpectHashSetsOver(sets, 10);

  // The output still holds the three sets of the load above, so an empty result shows that they
  // were cleared.
  LoadArrayOfSetsFromJSONFile(Fixture("array_empty.json"), 10, nullptr, &sets);
  EXPECT_TRUE(sets.empty());
}

TEST(LoadArrayOfSetsFromJSONFile, NestsItsErrorsUnderTheFile) {
  // sets_left counts what remains of an output that began with one stale set. It is 0 even for a
  // file that cannot be opened, so this reader clears the output first, unlike
  // LoadArrayOfSetsFromFile with missing.csv. The counts 1 and 2 are the entries read before the
  // bad one.
  const struct {
    std::string name;
    Level inner;
    size_t sets_left;
  } cases[] = {
      {"array_missing_key.json", {kLoadJSON, "Must contain an 'array-of-sets' object."}, 0},
      {"array_not_array.json", {kLoadJSON, "Top level 'array-of-sets' object must be an array."}, 0},
      {"array_entry_not_object.json",
       {kLoadJSON, "Each 'array-of-sets' object must each be a tarnella set object."},
       1},
      {"array_bad_set.json",
       {"ProcessJsonSetObject",
        "Array position 0 of value 10 out of range, must be in [0,10], ground set size = 10."},
       2},
      {"no_such_file.json",
       {kLoadJSON, "Unable to open file to read array of sets: No such file or directory."},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    Sets sets = Stale();
    ExpectChainStartsWith(testing::ThrownBy<std::invalid_argument>(
                              [&] { LoadArrayOfSetsFromJSONFile(path, 10, nullptr, &sets); }),
                          {{kLoadJSON, "Problems parsing array of sets JSON file " + path + "."}, c.inner});
    EXPECT_EQ(sets.size(), c.sets_left);
  }
  // Through the extension dispatcher the same error is two wrappers deep.
  const std::string path = Fixture("array_missing_key.json");
  Sets sets;
  ExpectChainStartsWith(testing::ThrownBy<std::invalid_argument>(
                            [&] { LoadArrayOfSetsFromFile(path, 0, 0, 10, nullptr, &sets); }),
                        {{kLoad, "Problems loading array of sets from file " + path + "."},
                         {kLoadJSON, "Problems parsing array of sets JSON file " + path + "."},
                         {kLoadJSON, "Must contain an 'array-of-sets' object."}});
}

// {0, 1, 2, 3, 4, 7} (inserted out of order into a hash set) and {} over 10 elements.
Sets TwoSets() {
  Sets sets;
  auto first = std::make_unique<UnorderedHashSet>(10, false);
  // The order is mixed on purpose: the ascending order in the expected files then has to come from
  // the writer and not from the insertions.
  for (int e : {7, 3, 0, 4, 1, 2}) first->insert(e);
  sets.push_back(std::move(first));
  sets.push_back(std::make_unique<UnorderedHashSet>(10, false));
  return sets;
}

TEST(WriteArrayOfSetsToJSONFile, WritesTheExactLayoutInBothForms) {
  const std::string path = ::testing::TempDir() + "array_of_sets_writer.json";
  const Sets sets = TwoSets();
  // The string form joins consecutive elements into a range with both ends included: 0,1,2,3,4
  // becomes 0:4, and 7 stands alone. The list form spells out every element.
  const struct {
    bool as_list;
    std::string text;
  } cases[] = {
      {false,
       "{\n"
       "   \"array-of-sets\" : [\n"
       "      { \"set\" : \"{0:4,7}\"\n"
       "      },\n"
       "      { \"set\" : \"{}\"\n"
       "      }\n"
       "   ]\n"
       "}\n"},
      {true,
       "{\n"
       "   \"array-of-sets\" : [\n"
       "      { \"set\" : [0,1,2,3,4,7]\n"
       "      },\n"
       "      { \"set\" : []\n"
       "      }\n"
       "   ]\n"
       "}\n"},
  };
  // Both rounds write to the same path, so the second also shows that the writer replaces the
  // earlier content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as_list ? "list" : "string");
    WriteArrayOfSetsToJSONFile(sets, path, c.as_list);
    EXPECT_EQ(ReadFile(path), c.text);
    Sets read_back;
    LoadArrayOfSetsFromFile(path, 0, 0, 10, nullptr, &read_back);
    EXPECT_EQ(AllElements(read_back), AllElements(sets));
  }
  // With no sets there is no line between the brackets, and the file must still load, as an array
  // that replaces the stale set.
  WriteArrayOfSetsToJSONFile(Sets(), path, false);
  EXPECT_EQ(ReadFile(path), "{\n   \"array-of-sets\" : [\n   ]\n}\n");
  Sets read_back = Stale();
  LoadArrayOfSetsFromJSONFile(path, 10, nullptr, &read_back);
  EXPECT_TRUE(read_back.empty());
}

TEST(WriteSetToJSONFile, WritesOneLineThatTheSetParserReads) {
  const std::string path = ::testing::TempDir() + "one_set_writer.json";
  const Sets sets = TwoSets();
  // The set is held by reference because Set is the base type; sets outlives the cases, so the
  // references stay valid.
  const struct {
    const Set& set;
    bool as_list;
    std::string text;
  } cases[] = {
      {*sets[0], false, "{ \"set\" : \"{0:4,7}\" }\n"},
      {*sets[0], true, "{ \"set\" : [0,1,2,3,4,7] }\n"},
      {*sets[1], false, "{ \"set\" : \"{}\" }\n"},
      {*sets[1], true, "{ \"set\" : [] }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteSetToJSONFile(c.set, path, c.as_list);
    EXPECT_EQ(ReadFile(path), c.text);
    // The path goes in where a set string could also stand, so this covers the route that loads a
    // set from a file.
    EXPECT_EQ(Elements(*CreateSetFromStringOrLoadFromJSONFile(path, 10, nullptr, 0)), Elements(c.set));
  }
}

TEST(WriteArrayOfSetsToJSONFile, ReportsFilesThatCannotBeOpenedOrWritten) {
  const Sets sets = TwoSets();
  // The system's reason for the failed open must be part of the message, for both writers.
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteArrayOfSetsToJSONFile(sets, "/no/such/dir/sets.json", false), std::runtime_error,
      "WriteArrayOfSetsToJSONFile",
      "Unable to open file '/no/such/dir/sets.json' for writing: No such file or directory.");
  EXPECT_THROW_SOURCE_MESSAGE(
      WriteSetToJSONFile(*sets[0], "/no/such/dir/set.json", true), std::runtime_error, "WriteSetToJSONFile",
      "Unable to open file '/no/such/dir/set.json' for writing: No such file or directory.");
  // A full device accepts the open and refuses the data.
  EXPECT_THROW_SOURCE_MESSAGE(WriteArrayOfSetsToJSONFile(sets, "/dev/full", true), std::runtime_error,
                              "WriteArrayOfSetsToJSONFile", "Unable to write to file '/dev/full'.");
  // The text is short enough to wait in a stream buffer, so the device's refusal may show only at
  // a flush or close. A writer that checked its stream only before that point could miss it.
  EXPECT_THROW_SOURCE_MESSAGE(WriteSetToJSONFile(*sets[0], "/dev/full", false), std::runtime_error,
                              "WriteSetToJSONFile", "Unable to write to file '/dev/full'.");
}

}  // namespace
}  // namespace tarnella
