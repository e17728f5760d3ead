#include "command-line-utils/report-ways-on.h"

#include <new>
#include <string>

#include "command-line-utils/common-command-line-routines.h"
#include "io/FileWaysOn.h"
#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// The text of the outermost level of `error`'s chain that holds `words`, or empty.
std::string LevelHolding(const std::exception& error, const char* words) {
  std::string found;
  AnyInChain(error, [&](const std::exception& level) {
    if (std::string(level.what()).find(words) == std::string::npos) return false;
    found = level.what();
    return true;
  });
  return found;
}

// The text in `text` between `words` (which end on its opening quote) and the next `closing`: the
// file name that the tool's JSON messages quote.
std::string QuotedAfter(const std::string& text, const char* words, const char* closing) {
  const std::string::size_type at = text.find(words);
  if (at == std::string::npos) return std::string();
  const std::string::size_type begin = at + std::string(words).size();
  const std::string::size_type end = text.find(closing, begin);
  if (end == std::string::npos) return std::string();
  return text.substr(begin, end - begin);
}

// Whether `text` was raised by the tool itself, whose messages name its own source file.
bool IsTheTools(const std::string& text) { return text.find("[[@quellmix-common.cc:") != std::string::npos; }

constexpr const char* kTransformationWayOn =
    "A transformation is written in braces, each step a name with its arguments in parentheses around the "
    "step it applies to, as '{COSSIM(TRANSPOSE())}' or '{KNN(kvalue=10,COSSIM(TRANSPOSE()))}'; "
    "docs/transformations.md lists the names and their arguments.";

constexpr const char* kSetWayOn =
    "A set is written in braces, its elements counted from 0 and separated by commas, a range as "
    "first:last, as '{0,3:7}'; '{}' is the empty set, and a text without braces names a JSON file that "
    "holds a set.";

constexpr const char* kDispersionWayOn =
    "Dispersion takes an n x n matrix of the items' pairwise values: give one, or form it from a matrix with "
    "an "
    "item in each row, as -ssdtransformation '{EUCLIDEAN(TRANSPOSE())}' does.";

constexpr const char* kMatroidFileWayOn =
    "A matroid file holds one JSON object, as {\"intersection-of-matroids\": {\"partition-matroids\": "
    "[{\"partition-matroid\": {\"blocks\": [{\"block\": [0, 1], \"limit\": 1}, {\"block\": [2], \"limit\": "
    "1}]}}]}}: the blocks of each matroid hold every item from 0 to the largest exactly once, and each "
    "limit is a whole number of at least 0.";

constexpr const char* kCentralitySpecWayOn =
    "-flcentralityspec and -fl2centralityspec take a centrality without braces: ROWMIN(), ROWSUM(), "
    "ROWENT(), L2NORMCC() or SGRAM(sigma=1), a sigma of 0 or more for SGRAM only; a C_ prefix, as in "
    "C_ROWSUM(), takes max - value instead.";

}  // namespace

std::string WayOnOfTheRun(const std::exception& error) {
  // A chain that says what to do already, or whose last line is a memory refusal with its ways on.
  if (EndsOnAWayOn(error)) return std::string();
  if (AnyInChain(error, [](const std::exception& level) {
        return dynamic_cast<const matrixio::NegativeValueError*>(&level) != nullptr ||
               dynamic_cast<const std::bad_alloc*>(&level) != nullptr;
      })) {
    return std::string();
  }
  if (AnyInChain(error, [](const std::exception& level) {
        return dynamic_cast<const CentralitySpecError*>(&level) != nullptr ||
               dynamic_cast<const EmptyCentralitySpecError*>(&level) != nullptr;
      })) {
    return kCentralitySpecWayOn;
  }
  if (!LevelHolding(error, "Problems with matrix transformation string '").empty() ||
      !LevelHolding(error, "Problems with centrality transformation string '").empty()) {
    // A text without braces is read as a file name, and its refusal says already to add them; a JSON
    // file of a transformation that is missing or unreadable is told as a file.
    if (!LevelHolding(error, "A transformation text goes in braces").empty()) return std::string();
    const std::string file = QuotedAfter(LevelHolding(error, "Can't open JSON file named '"),
                                         "Can't open JSON file named '", "' to obtain string: ");
    const std::string way_on = file.empty() ? std::string() : matrixio::WayOnForAFileName(file);
    return way_on.empty() ? kTransformationWayOn : way_on;
  }
  // The tool's own JSON reading is that of the matroid file (-imjson); the same words of another
  // reader (a feature-based function's file) get only the way on of a missing file.
  const std::string opening = LevelHolding(error, "Error trying to open JSON file '");
  const bool matroids = IsTheTools(opening) ||
                        IsTheTools(LevelHolding(error, "Error reading through JSON file '")) ||
                        IsTheTools(LevelHolding(error, "Error parsing JSON object in file '"));
  if (!opening.empty()) {
    const std::string file = QuotedAfter(opening, "Error trying to open JSON file '", "'.");
    const std::string way_on = file.empty() ? std::string() : matrixio::WayOnForAFileName(file);
    if (!way_on.empty() || !matroids) return way_on;
  }
  if (matroids) return kMatroidFileWayOn;
  if (!LevelHolding(error, "Problems opening SumSumDisp function.").empty() &&
      !LevelHolding(error, "but must be square.").empty()) {
    return kDispersionWayOn;
  }
  if (!LevelHolding(error, "Problems parsing set string ").empty() ||
      !LevelHolding(error, "Unable to convert empty string to a set.").empty() ||
      !LevelHolding(error, "Can't open ASCII file named '").empty()) {
    return kSetWayOn;
  }
  return std::string();
}

std::exception_ptr WithTheWayOnOfTheRun(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string way_on = WayOnOfTheRun(e);
    if (way_on.empty()) return error;
    return WithLastCause(error, std::make_exception_ptr(WayOnError(way_on)), NestNegativeValueErrorLike);
  } catch (...) {
  }
  return error;
}

}  // namespace tarnella
