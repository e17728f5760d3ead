// What the tool adds as the last line of a report whose chain does not yet say what to do.
#include "command-line-utils/report-ways-on.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "support/exception_chain.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

using testing::ExceptionChain;

// Runtime errors of `texts`, the first outermost, each nesting the next; `last` as the deepest.
std::exception_ptr ChainOf(const std::vector<std::string>& texts, std::exception_ptr last) {
  // Builds from the inside out, hence the reverse walk: for {A, B} and last L, B is first wrapped
  // around L, then A around B. With no texts, last comes back as it is. It must not be null, since
  // it is rethrown.
  std::exception_ptr error = last;
  for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
    try {
      // throw_with_nested stores the exception being handled at that moment, so the inner error
      // has to be in flight when the next text is thrown around it.
      std::rethrow_exception(error);
    } catch (...) {
      try {
        std::throw_with_nested(std::runtime_error(*text));
      } catch (...) {
        // The exception_ptr keeps the new outer error alive after both handlers end, ready to be
        // wrapped by the next text.
        error = std::current_exception();
      }
    }
  }
  return error;
}

std::string WayOnOf(std::exception_ptr error) {
  try {
    // Rethrowing is the way to get from the pointer to a std::exception reference with its real
    // type and nesting intact. The reference is used inside the handler, while the error is sure
    // to be alive.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return WayOnOfTheRun(e);
  }
}

// This and the next three texts are compared whole with the tool's answer, so a change of wording
// there must be repeated here.
const char* const kTransformation =
    "A transformation is written in braces, each step a name with its arguments in parentheses around the "
    "step it applies to, as '{COSSIM(TRANSPOSE())}' or '{KNN(kvalue=10,COSSIM(TRANSPOSE()))}'; "
    "docs/transformations.md lists the names and their arguments.";
const char* const kSet =
    "A set is written in braces, its elements counted from 0 and separated by commas, a range as "
    "first:last, as '{0,3:7}'; '{}' is the empty set, and a text without braces names a JSON file that "
    "holds a set.";
// The example in the text allows at most one of items 0 and 1, plus item 2: {0, 2} meets both
// limits, {0, 1} exceeds the first.
const char* const kMatroids =
    "A matroid file holds one JSON object, as {\"intersection-of-matroids\": {\"partition-matroids\": "
    "[{\"partition-matroid\": {\"blocks\": [{\"block\": [0, 1], \"limit\": 1}, {\"block\": [2], \"limit\": "
    "1}]}}]}}: the blocks of each matroid hold every item from 0 to the largest exactly once, and each "
    "limit is a whole number of at least 0.";

// As an example of the C_ prefix, values 1, 3 and 4 become 3, 1 and 0, so the order is reversed.
const char* const kCentrality =
    "-flcentralityspec and -fl2centralityspec take a centrality without braces: ROWMIN(), ROWSUM(), "
    "ROWENT(), "
    "L2NORMCC() or SGRAM(sigma=1), a sigma of 0 or more for SGRAM only; a C_ prefix, as in C_ROWSUM(), takes "
    "max - value instead.";

TEST(WayOnOfTheRun, TellsWhatToDoAboutWhatTheToolRead) {
  // One parser error serves many cases with different answers, which shows that the texts around
  // it decide the way on, not the deepest message.
  const std::exception_ptr parse = std::make_exception_ptr(std::invalid_argument("Expecting open paren"));
  struct Case {
    // Outermost first, as ChainOf takes them. The first case has its telling text in second place,
    // so the outermost error alone is not enough to find the answer.
    std::vector<std::string> texts;
    std::exception_ptr last;
    // An empty string means that no line may be added. The text "There is no file" is only the
    // start of the answer and is handled apart in the loop.
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"Problems opening an FL function.",
        "[[@common-command-line-routines.cc:7:LoadAndTransformMatrix]] Problems with matrix transformation "
        "string '{FOO()}' for FL function."},
       parse,
       kTransformation},
      {{"[[@common-command-line-routines.cc:7:LoadFacilityLocationFunction]] Problems with centrality "
        "transformation string '{X(}' for FL function's centrality."},
       parse,
       kTransformation},
      // A text without braces is refused with its cure already.
      {{"[[@common-command-line-routines.cc:7:LoadAndTransformMatrix]] Problems with matrix transformation "
        "string 'SQ()' for FL function."},
       std::make_exception_ptr(
           std::runtime_error("Can't open JSON file named 'SQ()' to obtain string: No such "
                              "file or directory. A transformation text goes in braces: "
                              "'{SQ()}'.")),
       ""},
      {{},
       std::make_exception_ptr(std::invalid_argument("[[@SetSpecification.cc:9:Create]] Unable to convert "
                                                     "empty string to a set.")),
       kSet},
      {{"[[@SetSpecification.cc:9:Create]] Problems parsing set string {7} with ground set size = 3."},
       parse,
       kSet},
      {{"[[@quellmix-common.cc:5:main]] Error parsing JSON object in file 'im.json'."}, parse, kMatroids},
      {{"[[@quellmix-common.cc:5:main]] Error reading through JSON file 'im.json'."}, parse, kMatroids},
      {{"[[@quellmix-common.cc:5:main]] Error trying to open JSON file 'no-such-matroids.json'."},
       std::make_exception_ptr(std::runtime_error("No such file or directory")),
       "There is no file"},
      // The same words of another reader: only what the file system says.
      {{"[[@CalibratedFeatureBasedFunctionAbstract.cc:5:Read]] Error reading through JSON file 'f.json'."},
       parse,
       ""},
      // Chains that end on their way on, or whose last line already tells it.
      {{"Problems opening an FL function."}, std::make_exception_ptr(WayOnError("Do this.")), ""},
      {{"Invalid facility location matrix."},
       std::make_exception_ptr(matrixio::NegativeValueError("Matrix contains negative value -1.")),
       ""},
      {{"Unable to create an FL function."},
       std::make_exception_ptr(
           InsufficientMemoryError("COSSIM", "a 9 x 9 float matrix", 324, UsableMemory{}, false)),
       ""},
      {{"Problems opening SumSumDisp function."},
       std::make_exception_ptr(
           std::invalid_argument("[[@SumSumDispersionFunction.cc:1:SumSumDispersionFunction]] "
                                 "Matrix is 3x2 but must be square.")),
       "Dispersion takes an n x n matrix of the items' pairwise values: give one, or form it from a matrix "
       "with an "
       "item in each row, as -ssdtransformation '{EUCLIDEAN(TRANSPOSE())}' does."},
      {{"Something else."}, parse, ""},
      // A centrality specification, by the kinds of the parser's refusals.
      {{"Problems opening an FL function.", "Unable to create an FL function."},
       [&] {
         try {
           // Taking the exception from the real parser ties this case to the type it throws for an
           // unknown name, where a hand-made error could drift away from it.
           CentralitySpec spec("FOO()");
         } catch (...) {
           return std::current_exception();
         }
         return std::exception_ptr();
       }(),
       kCentrality},
      {{"Unable to create an FL function."},
       std::make_exception_ptr(EmptyCentralitySpecError("Nothing found in CENT spec name ''")),
       kCentrality},
  };
  for (const Case& c : cases) {
    // A case without texts has no first element to name it by, so it gets a placeholder.
    SCOPED_TRACE(c.texts.empty() ? std::string("(none)") : c.texts[0]);
    const std::exception_ptr error = ChainOf(c.texts, c.last);
    const std::string got = WayOnOf(error);
    // rfind with position 0 tests for a prefix only. The full answer goes on to name the folder
    // the run started in, which differs from machine to machine, so only the part before it is
    // compared.
    if (c.want.rfind("There is no file", 0) == 0) {
      EXPECT_EQ(got.rfind("There is no file 'no-such-matroids.json' in the folder the run started in, '", 0),
                0u)
          << got;
      // Leaves out the chain comparison below, which needs the complete text in c.want.
      continue;
    }
    EXPECT_EQ(got, c.want);
    // The report's chain gains the way on as its last line, and nothing else.
    std::vector<std::string> want = ExceptionChain(error);
    // The first case goes from three lines, two texts and the parser error, to four. Where want is
    // empty, the chain must come back with the same lines as before.
    if (!c.want.empty()) want.push_back(c.want);
    EXPECT_EQ(ExceptionChain(WithTheWayOnOfTheRun(error)), want);
  }
}

}  // namespace
}  // namespace tarnella
