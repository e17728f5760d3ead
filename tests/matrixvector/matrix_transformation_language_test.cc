/*
 * Checks the transformation language from its text to its command list: the keyword and parameter
 * tables, the parser, the checks against the tables, the printer and the JSON loader. Text in
 * braces is parsed directly, while other text that is not blank names a JSON file whose string
 * goes through the same parser. Describe flattens the parsed commands into strings, so a whole
 * spec compares in one step. Refusals are compared as chains of nested exceptions, outermost
 * first, each level holding a function name and a message. Parse and table failures arrive wrapped
 * by the constructor; file and random-size failures arrive under their own function's name.
 */
#include "matrixvector/matrix_transformation_language.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <any>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sets/set_test_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using ::tarnella::testing::ExceptionChain;
using ::tarnella::testing::ExceptionKinds;
using ::tarnella::testing::ExpectChainStartsWith;
using ::tarnella::testing::Level;
using ::tarnella::testing::ThrownBy;
using PVT = MatrixTransformationSpec::ParameterValueType;

// These three are the function names expected in front of error messages. They are compared as
// text, so renaming a throwing function means changing them too.
constexpr const char* kCtor = "MatrixTransformationSpec";
constexpr const char* kParser = "ParseSpecString";
constexpr const char* kJson = "CheckForJSONFileSpecAndLoadIfSo";
// The two prefixes tell which stage refused a text: the first stands for the parser, the second
// for the comparison with the tables after a successful parse. The quoted text follows without its
// outer braces.
constexpr const char* kParsePrefix = "Unable to parse matrix transformation spec '";
constexpr const char* kCheckPrefix = "Unable to check correction of transformation spec '";

// One command as "KEYWORD: name=value ..." over its non-empty slots, numbers in fmt's shortest form.
std::string Describe(const TransformationCommand& command) {
  std::string text = MatrixTransformationTypeName(command.type);
  text += ":";
  // A command carries a slot for each of the 40 parameters, set or not. The check is not fatal,
  // and the loop below uses the real size, so a wrong count is reported without reading past the
  // end.
  EXPECT_EQ(command.parameters.size(), 40u);
  // Slots are visited in parameter order, not in the order of the text. For example filename='a
  // b.npy',rows=2 comes out as rows first and filename second.
  for (size_t p = 0; p < command.parameters.size(); ++p) {
    const std::any& value = command.parameters[p];
    if (!value.has_value()) continue;
    text += std::string(" ") + TransformationParameterName(static_cast<int>(p)) + "=";
    // std::any matches on the exact stored type, so a number has to be held as a double; an int or
    // float would fall through to the question mark.
    if (value.type() == typeid(double)) {
      text += fmt::format("{}", std::any_cast<double>(value));
    } else if (value.type() == typeid(std::string)) {
      text += "'" + std::any_cast<std::string>(value) + "'";
    } else if (value.type() == typeid(PVT)) {
      // Angle brackets mark a value word such as <Max>, which keeps it apart from a quoted string
      // 'Max' and from a flag.
      text += std::string("<") + ParameterValueTypeName(std::any_cast<PVT>(value)) + ">";
    } else if (value.type() == typeid(bool)) {
      text += std::any_cast<bool>(value) ? "true" : "false";
    } else {
      // A type outside the four above becomes a question mark, so the comparison with the expected
      // string fails visibly instead of the value being dropped.
      text += "?";
    }
  }
  return text;
}

// Keeps the order of Commands(), which is run order, so comparing the result also checks the
// sequence of the commands.
std::vector<std::string> Describe(const MatrixTransformationSpec& spec) {
  std::vector<std::string> out;
  for (const TransformationCommand& command : spec.Commands()) out.push_back(Describe(command));
  return out;
}

// The names are looked up by enum value, so a name list and an enum that drift apart by one entry
// show up here. The samples are spread over the lists because a shift in the middle leaves the
// earlier names correct.
TEST(TransformationTables, NamesSitAtTheirValues) {
  EXPECT_STREQ(MatrixTransformationTypeName(MatrixTransformationType::GRAM), "GRAM");
  EXPECT_STREQ(MatrixTransformationTypeName(MatrixTransformationType::ROWVARIANCENORMALIZEMEANSUBTRACT),
               "ROWVARIANCENORMALIZEMEANSUBTRACT");
  EXPECT_STREQ(MatrixTransformationTypeName(MatrixTransformationType::LOAD), "LOAD");
  EXPECT_STREQ(MatrixTransformationTypeName(MatrixTransformationType::INVALID), "INVALID");
  EXPECT_STREQ(TransformationParameterName(TransformationParameter::exponent), "exponent");
  EXPECT_STREQ(TransformationParameterName(TransformationParameter::swarpclip_normalization),
               "swarpclip_normalization");
  EXPECT_STREQ(TransformationParameterName(TransformationParameter::seed), "seed");
  EXPECT_STREQ(ParameterValueTypeName(PVT::Mean), "Mean");
  EXPECT_STREQ(ParameterValueTypeName(PVT::Trace), "Trace");
  EXPECT_STREQ(ParameterValueTypeName(PVT::None), "None");
  // A number without a name gives the word unknown and does not throw, which lets error messages
  // and traces be built from a bad value.
  EXPECT_STREQ(MatrixTransformationTypeName(58), "unknown");
  EXPECT_STREQ(ParameterValueTypeName(14), "unknown");
}

// Guards the tables when a keyword is added: a new one needs its own entry, even an empty one, and
// raises the count of 57.
TEST(TransformationTables, EveryKeywordButInvalidHasAParameterList) {
  const auto& allowed = AllowedParametersOfTransformType();
  EXPECT_EQ(allowed.size(), 57u);
  EXPECT_EQ(allowed.count(MatrixTransformationType::INVALID), 0u);
  // at() throws for a missing key, so these lines ask for an entry that exists and is empty. Such
  // a keyword is known but accepts no parameter.
  EXPECT_TRUE(allowed.at(MatrixTransformationType::GRAM).empty());
  EXPECT_TRUE(allowed.at(MatrixTransformationType::TRANSPOSE).empty());
  EXPECT_TRUE(allowed.at(MatrixTransformationType::SIMPLEXROWPROJ).empty());
  using P = TransformationParameter;
  // Comparing vectors makes the order of the list part of the check, not just its members.
  EXPECT_EQ(allowed.at(MatrixTransformationType::NRANDMAT),
            (std::vector<P>{P::mean, P::stdev, P::rows, P::cols, P::diagonly, P::offdiagonly, P::sparsity}));
  const auto& kinds = AllowedValueKindsOfParameter();
  // The 38 entries and the two parameters found absent on the next line add up to the 40 slots of
  // a command.
  EXPECT_EQ(kinds.size(), 38u);
  // Both counts are unsigned, so the sum is 0 just when neither key is present.
  EXPECT_EQ(kinds.count(P::diagonly) + kinds.count(P::offdiagonly), 0u);
  for (const auto& [parameter, values] : kinds) {
    SCOPED_TRACE(TransformationParameterName(parameter));
    EXPECT_FALSE(values.empty());
    // The words True and False parse as values but are listed for no parameter, which is why
    // resymmetrize=True is refused in a later test.
    for (int v : values) EXPECT_TRUE(v != static_cast<int>(PVT::True) && v != static_cast<int>(PVT::False));
  }
}

// The innermost command comes first because its result feeds the one around it: ABS(SQ(LOG()))
// gives LOG, SQ, ABS. Where the nested command stands among the parameters makes no difference, as
// the first two cases show.
TEST(MatrixTransformationSpec, ParsesCommandsInRunOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Names may be shortened while they stay unambiguous, so COS gives COSSIM and kval gives kvalue.
  // A number ends at the first character that cannot belong to it, which is how 5resymmetrize
  // splits into a value and the next name. When a parameter is repeated the last value stays:
  // kvalue=5,kvalue=7 leaves 7. Blank text and empty braces both mean an empty command list, not
  // an error.
  for (const Case& c : {
           Case{"{KNN(kvalue=5,COSSIM())}", {"COSSIM:", "KNN: kvalue=5"}},
           Case{"{KNN(COSSIM(),kvalue=5)}", {"COSSIM:", "KNN: kvalue=5"}},
           Case{"{ABS(SQ(LOG()))}", {"LOG:", "SQ:", "ABS:"}},
           Case{"{KNN()}", {"KNN:"}},
           // An exact keyword wins over the longer keywords it begins.
           Case{"{LOG()}", {"LOG:"}},
           Case{"{COS()}", {"COSSIM:"}},
           Case{"{KNN(kval=5)}", {"KNN: kvalue=5"}},
           // Commas between items are optional, and one may stand before ')'.
           Case{"{KNN(kvalue=5resymmetrize=Max)}", {"KNN: kvalue=5 resymmetrize=<Max>"}},
           Case{"{KNN(kvalue=5,)}", {"KNN: kvalue=5"}},
           Case{"{KNN(kvalue=5,kvalue=7)}", {"KNN: kvalue=7"}},
           Case{"{KNN(kvalue=1e1)}", {"KNN: kvalue=10"}},
           Case{"{KNN(kvalue=0x0A)}", {"KNN: kvalue=10"}},
           Case{"{KNN(kvalue=-3)}", {"KNN: kvalue=-3"}},
           Case{"{SAVE(filename='')}", {"SAVE: filename=''"}},
           // Whitespace goes everywhere, inside quotes too.
           Case{"{ SAVE ( filename = 'a b.npy' ,\trows=2 ) }", {"SAVE: rows=2 filename='ab.npy'"}},
           Case{"{RBFKERNEL(mahalanobis,divide_by=Mean,kernel_width=0.5)}",
                {"RBFKERNEL: kernel_width=0.5 mahalanobis=true divide_by=<Mean>"}},
           Case{
               "{SWARPCLIP(swarpclip_normalization=AllNorm,first_subtract_min,clip_then_swarp)}",
               {"SWARPCLIP: swarpclip_normalization=<AllNorm> first_subtract_min=true clip_then_swarp=true"}},
           // Only the outermost command is read; what follows it is ignored.
           Case{"{KNN(kvalue=5)GRAM()}", {"KNN: kvalue=5"}},
           Case{"{KNN(kvalue=5)trailing junk ((}", {"KNN: kvalue=5"}},
           Case{"{}", {}},
           Case{"", {}},
           Case{" \t\n", {}},
       }) {
    SCOPED_TRACE(c.text);
    const MatrixTransformationSpec spec(c.text);
    EXPECT_EQ(Describe(spec), c.want);
  }
}

// Each case pins the exact message, including the rest of the text at which the parser stopped.
// That remainder shows how far it had read, so a change in reading order alters messages even when
// the same texts are refused.
TEST(MatrixTransformationSpec, RefusesMalformedTextsWithTheParsersMessage) {
  struct Case {
    const char* text;  // inside the braces
    const char* message;
    const char* cause;  // the matcher's own message, when the parser wrapped one
  };
  for (
      const Case& c : {
          // In the matcher's messages the second number is the length matched: 2 for LO, 1 for M,
          // 3 for row. Several other cases show a leftover being read as the next item. Maximum
          // matches Max, and imum is then tried as a transformation; mahalanobis is a flag that
          // takes no value, so =1 meets the same end. A comma directly after the open parenthesis
          // is refused, although one before the closing parenthesis is accepted.
          Case{"LO()", "Unable to parse transform type.",
               "At least double match: match (56,2,'LOAD') and previous match (35,2,'LOG1P') for search key "
               "'LO'."},
          Case{"KNNX()", "Expecting open paren '(' character at string starting at 'X()'.", nullptr},
          Case{"KNN(,kvalue=5)", "Can't find valid transformation type in prefix of string ',kvalue=5)'.",
               nullptr},
          Case{"knn(kvalue=5)", "Can't find valid transformation type in prefix of string 'knn(kvalue=5)'.",
               nullptr},
          Case{"INVALID()", "Can't find valid transformation type in prefix of string 'INVALID()'.", nullptr},
          Case{"RBFKERNEL(mahalanobis=1)", "Can't find valid transformation type in prefix of string '=1)'.",
               nullptr},
          Case{"KNN(resymmetrize=Maximum)",
               "Can't find valid transformation type in prefix of string 'imum)'.", nullptr},
          Case{"SAVE(filename=out.npy)", "Can't find valid parameter value in prefix of string 'out.npy)'.",
               nullptr},
          Case{
              "SAVE(filename='a.npy)",
              "Premature end of matrix symmetrization spec 'SAVE(filename='a.npy)' after ''', unable to find "
              "matching end quote.",
              nullptr},
          Case{"SAVE(filename='a.npy'",
               "Premature end of matrix symmetrization spec 'SAVE(filename='a.npy'' after second quote.",
               nullptr},
          Case{"SAVE(filename='", "Premature end of matrix symmetrization spec 'SAVE(filename='' after '('.",
               nullptr},
          Case{"KNN(COSSIM(),GRAM())", "Not able to nest multiple times at a given level at 'GRAM())'.",
               nullptr},
          Case{"KNN(kvalue=5", "Premature end of matrix symmetrization spec 'KNN(kvalue=5' after '('.",
               nullptr},
          Case{"KNN(kvalue=5,", "Premature end of matrix symmetrization spec 'KNN(kvalue=5,' after '('.",
               nullptr},
          Case{"KNN(kvalue=", "Premature end of matrix symmetrization spec 'KNN(kvalue=' after '('.",
               nullptr},
          Case{"KNN(COSSIM()", "Premature end of matrix symmetrization spec 'KNN(COSSIM()' after '('.",
               nullptr},
          Case{"KNN", "Premature end of matrix symmetrization spec 'KNN' after '('.", nullptr},
          Case{"KNN(", "Premature end of matrix symmetrization spec 'KNN(' after '('.", nullptr},
          Case{"KNN(kvalue", "Premature end of matrix symmetrization spec 'KNN(kvalue' after 'kvalue'.",
               nullptr},
          Case{"KNN(kval", "Premature end of matrix symmetrization spec 'KNN(kval' after 'kvalue'.", nullptr},
          Case{"RBFKERNEL(mahalanobis",
               "Premature end of matrix symmetrization spec 'RBFKERNEL(mahalanobis' after 'mahalanobis'.",
               nullptr},
          Case{"KNN(kvalue5)", "Expecting equals '=' character in transform spec at current position '5)'.",
               nullptr},
          Case{"KNN(resymmetrize=Max",
               "Nothing found past parameter value name 'Max' in matrix transformation specification",
               nullptr},
          Case{"KNN(resymmetrize=M)", "Unable to parse parameter value.",
               "At least double match: match (2,1,'Max') and previous match (1,1,'Min') for search key 'M'."},
          Case{
              "KNN(row=3)", "Unable to transform parameter type.",
              "At least double match: match (31,3,'rowwise') and previous match (22,3,'rows') for search key "
              "'row'."},
          // Outside text is an argument of the message, never its format.
          Case{"%s%n%d(", "Can't find valid transformation type in prefix of string '%s%n%d('.", nullptr},
      }) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // The braces are added here so that the table can hold the bare text, which is also the form
    // the messages quote.
    const std::exception_ptr error =
        ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec("{" + text + "}"); });
    // Two levels are expected by default, the constructor around the parser. A third is added when
    // the parser itself wrapped an error of the prefix matcher.
    std::vector<Level> want{{kCtor, kParsePrefix + text + "'."}, {kParser, c.message}};
    if (c.cause != nullptr) want.push_back({"FindBestPrefixMatchInStringList", c.cause});
    ExpectChainStartsWith(error, want);
    // The line above compares just the leading levels, so the length is checked as well to rule
    // out an extra nested cause.
    EXPECT_EQ(ExceptionChain(error).size(), want.size());
    const std::vector<std::string> kinds = ExceptionKinds(error);
    // Fatal on purpose, since the next lines index the first two entries.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "runtime_error");
    // The parser throws invalid_argument for a fault it finds itself and runtime_error when it
    // wraps the matcher's, so the type at this level follows from whether a cause is expected.
    EXPECT_EQ(kinds[1], c.cause == nullptr ? "invalid_argument" : "runtime_error");
  }
}

// These texts are well formed, so the parser accepts them and CheckCommands is what refuses them.
// The outer message therefore starts with the check prefix, not the parse prefix.
TEST(MatrixTransformationSpec, RefusesParametersAndValuesTheTablesDoNotAllow) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Nested commands are checked like the outer one, as COSSIM(diagonly) inside KNN shows. The
  // message prints the refused value without its kind, and a number with six decimals, so
  // filename=5 is reported as 5.000000. Quoting matters too: '5' is a string and does not pass
  // where kvalue wants a number.
  for (const Case& c : {
           Case{"GRAM(kvalue=5)", "A transform type 'GRAM' must not specify an 'kvalue' parameter."},
           Case{"KNN(kvalue=5,COSSIM(diagonly))",
                "A transform type 'COSSIM' must not specify an 'diagonly' parameter."},
           Case{"KNN(kvalue='5')", "A transform type 'KNN' with parameter 'kvalue' must not be set to '5'"},
           Case{"KNN(resymmetrize=None)",
                "A transform type 'KNN' with parameter 'resymmetrize' must not be set to 'None'"},
           Case{"KNN(resymmetrize=Trace)",
                "A transform type 'KNN' with parameter 'resymmetrize' must not be set to 'Trace'"},
           Case{"SYMMETRIZE(resymmetrize=True)",
                "A transform type 'SYMMETRIZE' with parameter 'resymmetrize' must not be set to 'True'"},
           Case{"SAVE(filename=5)",
                "A transform type 'SAVE' with parameter 'filename' must not be set to '5.000000'"},
           Case{"SCALARNORMALIZE(divide_by=RowNorm)",
                "A transform type 'SCALARNORMALIZE' with parameter 'divide_by' must not be set to 'RowNorm'"},
           Case{"SWARPCLIP(swarpclip_normalization=Mean)",
                "A transform type 'SWARPCLIP' with parameter 'swarpclip_normalization' must not be set to "
                "'Mean'"},
           // The parameter test of a command comes before its value test.
           Case{"KNN(kvalue='x',nu=1)", "A transform type 'KNN' must not specify an 'nu' parameter."},
       }) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const std::exception_ptr error =
        ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec("{" + text + "}"); });
    ExpectChainStartsWith(error, {{kCtor, kCheckPrefix + text + "'."}, {"CheckCommands", c.message}});
    // Comparing the whole list also fixes the chain at two levels.
    EXPECT_EQ(ExceptionKinds(error), (std::vector<std::string>{"runtime_error", "invalid_argument"}));
  }
}

// Sizes are numbers to the tables, so 2.5 passes CheckCommands. The integer test comes later in
// the constructor, when it asks which commands are unaffected by the input.
TEST(MatrixTransformationSpec, RandomMatrixSizesMustBeIntegral) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The value nan counts as not integral. The last case has no rows at all, so a missing size must
  // not end the test before the other size has been looked at.
  for (const Case& c : {Case{"{RANDMAT(rows=2.5,cols=3)}", "ROWS parameter needs to be of integer type."},
                        Case{"{IRANDMAT(rows=2,cols=nan)}", "COLS parameter needs to be of integer type."},
                        // cols is tested even when rows is missing.
                        Case{"{NRANDMAT(cols=0.5)}", "COLS parameter needs to be of integer type."}}) {
    SCOPED_TRACE(c.text);
    const std::exception_ptr error =
        ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec(c.text); });
    EXPECT_EQ(ExceptionChain(error).size(), 1u);  // not wrapped
    ExpectChainStartsWith(error, {{"UnaffectedByInputTransformType", c.message}});
  }
}

// A command that replaces its whole input makes the commands before it pointless, so running can
// start at the last such command.
TEST(MatrixTransformationSpec, StartIndexSkipsWhatAGeneratedMatrixOverwrites) {
  struct Case {
    const char* text;
    bool generates;
    bool independent;
    int start;
  };
  // Take ABS(LOAD(...,NRANDMAT(...))): the run order is NRANDMAT 0, LOAD 1, ABS 2, and LOAD
  // discards what NRANDMAT made, so the start is 1. A generator missing a size, such as
  // RANDMAT(rows=3), still counts as generating but depends on the input for the rest. In the last
  // case IRANDMAT with diagonly does not cut off GRAM, but LOAD at index 2 does.
  for (const Case& c : {
           Case{"{}", false, false, 0},
           Case{"{KNN(kvalue=5,COSSIM())}", false, false, 0},
           Case{"{RANDMAT(rows=3)}", true, false, 0},
           Case{"{LOAD(filename='m.npy')}", true, true, 0},
           Case{"{KNN(kvalue=5,RANDMAT(rows=100,cols=10))}", true, true, 0},
           Case{"{ABS(RANDMAT(rows=3,cols=3))}", true, true, 0},
           Case{"{RANDMAT(rows=3,cols=3,ABS())}", true, true, 1},
           Case{"{LOAD(filename='m.npy',ABS(SQ()))}", true, true, 2},
           Case{"{ABS(LOAD(filename='m.npy',NRANDMAT(rows=2,cols=2)))}", true, true, 1},
           // A random matrix on the diagonal or off it keeps the rest of its input, so GRAM still runs.
           Case{"{RANDMAT(rows=3,cols=3,diagonly,GRAM())}", true, false, 0},
           Case{"{NRANDMAT(rows=3,cols=3,offdiagonly,GRAM())}", true, false, 0},
           Case{"{LOAD(filename='m.npy',IRANDMAT(rows=3,cols=3,diagonly,GRAM()))}", true, true, 2},
       }) {
    SCOPED_TRACE(c.text);
    const MatrixTransformationSpec spec(c.text);
    EXPECT_EQ(spec.GeneratesItsOwnMatrix(), c.generates);
    // A start index of 0 can mean either that nothing is independent of the input or that the
    // first command is, so this flag is needed to tell the two apart.
    EXPECT_EQ(spec.HasInputIndependentTransform(), c.independent);
    EXPECT_EQ(spec.StartTransformIndex(), c.start);
  }
}

// The index counts positions in run order, from 0 to one less than the number of commands.
TEST(MatrixTransformationSpec, UnaffectedByInputRefusesAnIndexOutsideTheList) {
  const MatrixTransformationSpec two("{KNN(kvalue=5,COSSIM())}");
  const MatrixTransformationSpec none("{}");
  EXPECT_THROW_SOURCE_MESSAGE(two.UnaffectedByInputTransformType(2), std::invalid_argument,
                              "UnaffectedByInputTransformType",
                              "Invalid transform_index = 2, must be in range [0,1].");
  EXPECT_THROW_SOURCE_MESSAGE(two.UnaffectedByInputTransformType(-1), std::invalid_argument,
                              "UnaffectedByInputTransformType",
                              "Invalid transform_index = -1, must be in range [0,1].");
  // With no commands no index is valid, and the computed upper bound of -1 appears in the message
  // as it is.
  EXPECT_THROW_SOURCE_MESSAGE(none.UnaffectedByInputTransformType(0), std::invalid_argument,
                              "UnaffectedByInputTransformType",
                              "Invalid transform_index = 0, must be in range [0,-1].");
  // Index 1 is the last valid one here and stands for KNN, which works on its input, so the answer
  // is false and not an exception.
  EXPECT_FALSE(two.UnaffectedByInputTransformType(1));
}

TEST(MatrixTransformationSpec, PrintsItsTextCountAndCommands) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Parameters print in slot order, each followed by a comma, which is why exponent comes first
  // although the text names it last. Numbers use the stream's six significant digits, so 1234567
  // prints as 1.23457e+06, and flags print as true. The count line switches between is and are.
  for (const Case& c : {
           Case{"{}", "Transform Spec: \"\"\nThere are 0 nested commands.\n"},
           Case{"{KNN(kvalue=5)}",
                "Transform Spec: \"KNN(kvalue=5)\"\nThere is 1 nested command.\n|KNN : kvalue=5,\n"},
           Case{"{KNN(kvalue=5,COSSIM())}",
                "Transform Spec: \"KNN(kvalue=5,COSSIM())\"\nThere are 2 nested commands.\n|COSSIM : \n"
                "|KNN : kvalue=5,\n"},
           Case{"{RBFKERNEL(kernel_width=0.001,mahalanobis,divide_by=Mean,exponent=1234567)}",
                "Transform Spec: "
                "\"RBFKERNEL(kernel_width=0.001,mahalanobis,divide_by=Mean,exponent=1234567)\"\n"
                "There is 1 nested command.\n"
                "|RBFKERNEL : exponent=1.23457e+06,kernel_width=0.001,mahalanobis=true,divide_by=Mean,\n"},
           // The text is quoted with its quotes and backslashes escaped; strings print without quotes.
           Case{"{SAVE(filename='a\\\"b')}",
                "Transform Spec: \"SAVE(filename='a\\\\\\\"b')\"\nThere is 1 nested command.\n"
                "|SAVE : filename=a\\\"b,\n"},
       }) {
    SCOPED_TRACE(c.text);
    const MatrixTransformationSpec spec(c.text);
    std::ostringstream out;
    out << spec << true;  // the stream's boolean format is restored afterwards
    // The trailing 1 is the bool written after the spec. It would read true if the printer left
    // boolalpha set on the caller's stream.
    EXPECT_EQ(out.str(), std::string(c.want) + "1");
    // The fmt formatter has to give the same text as the stream operator.
    EXPECT_EQ(fmt::format("{}", spec), c.want);
  }
}

// Gives the JSON tests real files in the temporary directory and deletes them after each test.
// Tests must create files through Write, since TearDown removes just the recorded paths.
class MatrixTransformationSpecJsonFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + "mxfm_spec_" + name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before a spec opens it.
    std::ofstream(path) << content;
    paths_.push_back(path);
    return path;
  }
  // Runs after a fatal assertion too, so files do not pile up. The result of remove is ignored,
  // which lets a path that was written twice be listed twice.
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  std::vector<std::string> paths_;
};

// Text without braces is a file name. The specification inside the file is stripped of whitespace
// before parsing, just as text in braces is.
TEST_F(MatrixTransformationSpecJsonFile, ReadsTheSpecificationStringWithoutItsWhitespace) {
  // In a raw literal the backslash and n stay two characters, so it is the JSON reader that turns
  // them into a line break inside the string.
  const std::string path =
      Write("spaced.json", R"({"transformation-spec": " KNN (kvalue = 5,\n COSSIM ( ) ) "})");
  // The file name itself loses its whitespace too.
  const MatrixTransformationSpec spec(" " + path + "\n");
  // Text() gives the stripped specification from the file, not the file name passed in.
  EXPECT_EQ(spec.Text(), "KNN(kvalue=5,COSSIM())");
  EXPECT_EQ(Describe(spec), (std::vector<std::string>{"COSSIM:", "KNN: kvalue=5"}));
}

// Braces tell a text from a file name in the constructor's argument alone. Inside the JSON string
// they are ordinary characters, and the parser finds no keyword that begins with one.
TEST_F(MatrixTransformationSpecJsonFile, TheStringIsNotLookedAtForBraces) {
  const std::string path = Write("braced.json", R"({"transformation-spec": "{KNN()}"})");
  ExpectChainStartsWith(ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec(path); }),
                        {{kCtor, "Unable to parse matrix transformation spec '{KNN()}'."},
                         {kParser, "Can't find valid transformation type in prefix of string '{KNN()}'."}});
}

// The loader's error reaches the caller as a single level, since the file is opened before there
// is any specification text for the constructor to quote.
TEST_F(MatrixTransformationSpecJsonFile, RefusesAMissingFileUnwrapped) {
  // A name that reads as a transformation is a transformation written without its braces.
  struct Case {
    const char* name;
    std::string hint;
  };
  // The hint appears for a complete command such as SQ(). A bare SQ or an unclosed SQ( gets none.
  // The name with percent signs has to come back unchanged in the message. The names are relative,
  // so no such file may exist in the working directory.
  for (const Case& c :
       {Case{"KNN(kvalue=5)", " A transformation text goes in braces: '{KNN(kvalue=5)}'."},
        Case{"SQ()", " A transformation text goes in braces: '{SQ()}'."}, Case{"no_such_dir/%s%n.json", ""},
        Case{"SQ", ""}, Case{"SQ(", ""}, Case{"spec.json", ""}}) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr error =
        ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec(c.name); });
    EXPECT_EQ(ExceptionChain(error).size(), 1u);
    ExpectChainStartsWith(error, {{kJson, std::string("Can't open JSON file named '") + c.name +
                                              "' to obtain string: No such file or directory." + c.hint}});
  }
}

// Covers a root that is an array, a key holding a number, a misspelt key and a root that is a bare
// string. All of them end in the same message about the missing string value.
TEST_F(MatrixTransformationSpecJsonFile, RefusesARootWithoutAStringSpecification) {
  // The j delimiter is needed where the content holds a closing parenthesis followed by a quote,
  // as in "KNN()", because that pair would end a plain raw literal early.
  for (const char* content :
       {"[1, 2]", R"j({"transformation-spec": 5})j", R"j({"transform-spec": "KNN()"})j", R"j("KNN()")j"}) {
    SCOPED_TRACE(content);
    // The same name is used in each round; opening the stream truncates the file, so nothing of
    // the previous content is left.
    const std::string path = Write("bad_root.json", content);
    const std::exception_ptr error =
        ThrownBy<std::invalid_argument>([&] { MatrixTransformationSpec spec(path); });
    // Both levels name the loader: the inner one states what is wrong with the content, and the
    // outer one adds which file was being read.
    ExpectChainStartsWith(
        error,
        {{kJson, "Problems parsing set spec from JSON file '" + path + "'."},
         {kJson, "JSON file '" + path + "' does not contain string-valued key 'transformation-spec'."}});
    EXPECT_EQ(ExceptionKinds(error), (std::vector<std::string>{"invalid_argument", "invalid_argument"}));
  }
}

// The closing brace of the object is missing, so the JSON reader itself throws and its exception
// becomes the nested cause.
TEST_F(MatrixTransformationSpecJsonFile, RefusesMalformedJsonWithTheReadersErrorNested) {
  const std::string path = Write("malformed.json", R"j({"transformation-spec": "KNN()")j");
  const std::exception_ptr error =
      ThrownBy<std::invalid_argument>([&] { MatrixTransformationSpec spec(path); });
  ExpectChainStartsWith(error, {{kJson, "Problems parsing set spec from JSON file '" + path + "'."}});
  const std::vector<std::string> chain = ExceptionChain(error);
  ASSERT_EQ(chain.size(), 2u);
  // Just the start is compared, because the rest of the text is worded by the JSON library and
  // describes the position of the fault.
  EXPECT_EQ(chain[1].rfind("[json.exception.parse_error.101] parse error", 0), 0u) << chain[1];
}

TEST(MatrixTransformationSpec, NestingIsBoundedAtTheStatedDepth) {
  // Builds a chain of the given depth without parameters: nest(2) is ABS(ABS()).
  auto nest = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "ABS(";
    return text + std::string(depth, ')');
  };
  const MatrixTransformationSpec deepest("{" + nest(MatrixTransformationSpec::kMaxNestingDepth) + "}");
  // The literal 200 pins the limit itself; comparing with the constant would still pass if
  // somebody changed it.
  EXPECT_EQ(deepest.Commands().size(), 200u);

  const std::string too_deep = nest(201);
  const std::exception_ptr error =
      ThrownBy<std::runtime_error>([&] { MatrixTransformationSpec spec("{" + too_deep + "}"); });
  const std::vector<std::string> chain = ExceptionChain(error);
  ASSERT_EQ(chain.size(), 2u);
  // Each ABS( takes four characters, so 200 accepted levels cover the first 800. The message
  // quotes what follows, starting at the 201st command.
  EXPECT_TRUE(::tarnella::testing::IsSourceMessage(
      chain[1], kParser,
      "Unable to nest transformation commands more than 200 deep at '" + too_deep.substr(800) + "'."));
  EXPECT_EQ(ExceptionKinds(error), (std::vector<std::string>{"runtime_error", "invalid_argument"}));
}

// Random texts over the language's alphabet, and a very deep nesting: every one either parses or throws
// a std::exception (the sanitizer build turns any crash, overflow or undefined step into a failure).
TEST(MatrixTransformationSpec, RandomTextsGiveCommandsOrErrorsOnly) {
  // Mixes whole keywords, ambiguous or cut-off ones such as L, KN and Tr, punctuation and awkward
  // numbers: -1e400 lies beyond the range of a double and 0x1p3 is a hexadecimal float. Joining
  // pieces gives far more near-valid texts than random characters would.
  const std::vector<std::string> pieces = {"KNN",
                                           "COSSIM",
                                           "LOG",
                                           "RANDMAT",
                                           "LOAD",
                                           "SAVE",
                                           "GRAVITY",
                                           "INVALID",
                                           "L",
                                           "KN",
                                           "(",
                                           ")",
                                           ",",
                                           "=",
                                           "'",
                                           "kvalue",
                                           "rows",
                                           "cols",
                                           "diagonly",
                                           "set",
                                           "filename",
                                           "gamma",
                                           "resymmetrize",
                                           "divide_by",
                                           "Max",
                                           "None",
                                           "RowNorm",
                                           "Tr",
                                           "5",
                                           "-1e400",
                                           "0x1p3",
                                           "nan",
                                           "inf",
                                           "2.5",
                                           " ",
                                           "\t",
                                           "{",
                                           "}",
                                           "%s",
                                           "%n",
                                           "_",
                                           "\"",
                                           "\\"};
  // A fixed seed makes a failure repeatable. The engine's sequence is laid down by the standard
  // but the distributions' results are not, so another standard library may produce other texts.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // The length is drawn once per text, from 0 to 24 pieces. Zero pieces give empty braces, which
    // parse to no commands.
    for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    try {
      const MatrixTransformationSpec spec("{" + text + "}");
      std::ostringstream out;
      // Accepted specs are printed as well, so the printer meets odd values that no hand-written
      // case has.
      out << spec;
      ++parsed;
    } catch (const std::exception&) {
    }
  }
  // Without this the loop would also pass if the parser refused everything.
  EXPECT_GT(parsed, 0);

  std::string deep;
  // At 100000 levels this is far over the limit of 200. The parser must stop at the limit and not
  // recurse through the whole text, which could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "ABS(";
  deep += std::string(100000, ')');
  EXPECT_THROW(MatrixTransformationSpec spec("{" + deep + "}"), std::runtime_error);
}

TEST(MatrixTransformationSpec, LogsTheCommandName) {
  std::ostringstream sink_text;
  // The sink keeps a reference to the stream, so sink_text is declared first and outlives it.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(sink_text);
  auto logger = std::make_shared<spdlog::logger>("mxfm_test", sink);
  // The pattern leaves the bare message, without time or level, so the output can be compared
  // exactly.
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::debug);
  MatrixTransformationSpec::LogTransformationName(logger, "KNN");
  // Raising the level to info silences the second call, which shows that the name is logged at
  // debug level. The final comparison therefore finds KNN and no GRAM.
  logger->set_level(spdlog::level::info);
  MatrixTransformationSpec::LogTransformationName(logger, "GRAM");
  EXPECT_EQ(sink_text.str(), "KNN transformation.\n");
}

}  // namespace
}  // namespace tarnella
