/*
 * Turns the text of a matrix transformation into a list of commands that the drivers can run. The
 * constructor obtains the text, either in braces or from a JSON file, parses it recursively,
 * checks it against two tables and then works out where execution may start. Commands are written
 * nested, and the innermost one comes first in the list, because it is the one to be applied
 * first. Each command carries one std::any slot per known parameter, and the name tables, the
 * slots and the checks all share the same integer indices. Errors are thrown as nested exceptions,
 * the outer one quoting the whole text.
 */
#include "matrixvector/matrix_transformation_language.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <stdexcept>
#include <utility>

#include "utils/error_messages.h"
#include "utils/other_string_utils.h"

namespace tarnella {

// The position of a name is the command's type value: the parser stores the index it matched as
// the type, and messages index back into the table. Inserting or moving a name therefore needs the
// same change in the enumeration. INVALID can be matched like any other name, and the parser
// refuses it explicitly.
const char* const kMatrixTransformationTypeNames[kNumMatrixTransformationTypes] = {
    "GRAM",
    "CORRCOEFF",
    "COSSIM",
    "RBFKERNEL",
    "STUDENTTKERNEL",
    "EUCLIDEAN",
    "SIMEUCLIDEAN",
    "MAHALANOBIS",
    "SIMMAHALANOBIS",
    "PNORMDISTANCE",
    "SYMMETRIZE",
    "ABS",
    "SQ",
    "RELU",
    "EXPONENTIAL",
    "LOGISTICLOSS",
    "SOFTPLUS",
    "SOFTRELU",
    "LOGISTICFUNCTION",
    "SOFTMAX",
    "GAMMA",
    "MIDVALUES",
    "SWARPCLIP",
    "GRAVITY",
    "LINEAR",
    "COMPLEMENT",
    "DIFFUSION",
    "ROWMEANSUBTRACT",
    "ROWVARIANCENORMALIZEMEANSUBTRACT",
    "PNORMROWNORMALIZE",
    "TRANSPOSE",
    "SCALARNORMALIZE",
    "INVERT",
    "LOGODDS",
    "LOG",
    "LOG1P",
    "CEIL",
    "FLOOR",
    "ROUND",
    "RANDMAT",
    "IRANDMAT",
    "NRANDMAT",
    "SIMPLEXROWPROJ",
    "RANDPROJ",
    "LANDMARKSKETCH",
    "ROWSUBSET",
    "SUBMATRIXSET",
    "ROWDUPATEND",
    "KNN",
    "PNN",
    "ZBLOCK",
    "ZCBLOCK",
    "ZABLOCK",
    "SPARSIFY",
    "SAVE",
    "PRINT",
    "LOAD",
    "INVALID"};

// The position is both the parameter's enumeration value and its slot in
// TransformationCommand::parameters, so the order must stay in step with the enumeration.
const char* const kTransformationParameterNames[kNumTransformationParameters] = {"exponent",
                                                                                 "kernel_width",
                                                                                 "mahalanobis",
                                                                                 "maxmultiplier",
                                                                                 "nu",
                                                                                 "temperature",
                                                                                 "offset",
                                                                                 "slope",
                                                                                 "decay",
                                                                                 "gamma",
                                                                                 "boost",
                                                                                 "alpha",
                                                                                 "beta",
                                                                                 "swarpclip_normalization",
                                                                                 "first_subtract_min",
                                                                                 "clip_then_swarp",
                                                                                 "gravity",
                                                                                 "fulcrum",
                                                                                 "lower_limit",
                                                                                 "upper_limit",
                                                                                 "mean",
                                                                                 "stdev",
                                                                                 "rows",
                                                                                 "cols",
                                                                                 "set",
                                                                                 "rset",
                                                                                 "cset",
                                                                                 "diagonly",
                                                                                 "offdiagonly",
                                                                                 "divide_by",
                                                                                 "subtract_by",
                                                                                 "rowwise",
                                                                                 "colwise",
                                                                                 "kvalue",
                                                                                 "pvalue",
                                                                                 "resymmetrize",
                                                                                 "filename",
                                                                                 "epsilon",
                                                                                 "sparsity",
                                                                                 "seed"};

// These are the bare words that may follow an equals sign. The parser casts the matched index
// straight to ParameterValueType, so the order here fixes which word a stored value means.
const char* const kParameterValueTypeNames[MatrixTransformationSpec::kNumParameterValueWords] = {
    "Mean",    "Min",     "Max",    "Sum",  "Prod",  "PNorm", "RowNorm",
    "ColNorm", "AllNorm", "NoNorm", "True", "False", "Trace", "None"};

// Takes an int so that a raw command type can be printed in an error message. A value outside the
// table gives "unknown" instead of a read past the end.
const char* MatrixTransformationTypeName(int type) {
  return type >= 0 && type < kNumMatrixTransformationTypes ? kMatrixTransformationTypeNames[type] : "unknown";
}

const char* TransformationParameterName(int parameter) {
  return parameter >= 0 && parameter < kNumTransformationParameters ? kTransformationParameterNames[parameter]
                                                                    : "unknown";
}

const char* ParameterValueTypeName(int word) {
  return word >= 0 && word < MatrixTransformationSpec::kNumParameterValueWords
             ? kParameterValueTypeNames[word]
             : "unknown";
}

// The map is built on the first call and shared by reference from then on. Every command except
// INVALID has a row, even if it is empty, because CheckCommands looks rows up with at(), which
// throws for a missing key. GRAM has an empty row, so GRAM(gamma=2) parses but is then refused.
const std::map<MatrixTransformationType, std::vector<TransformationParameter>>&
AllowedParametersOfTransformType() {
  using T = MatrixTransformationType;
  using P = TransformationParameter;
  static const std::map<T, std::vector<P>> table = {
      {T::GRAM, {}},
      {T::CORRCOEFF, {}},
      {T::COSSIM, {}},
      {T::RBFKERNEL, {P::kernel_width, P::exponent, P::mahalanobis, P::divide_by}},
      {T::STUDENTTKERNEL, {P::nu}},
      {T::EUCLIDEAN, {P::kernel_width, P::exponent}},
      {T::SIMEUCLIDEAN, {P::kernel_width, P::exponent, P::maxmultiplier}},
      {T::MAHALANOBIS, {P::kernel_width, P::exponent}},
      {T::SIMMAHALANOBIS, {P::kernel_width, P::exponent, P::maxmultiplier}},
      {T::PNORMDISTANCE, {P::kernel_width, P::pvalue}},
      {T::SYMMETRIZE, {P::resymmetrize}},
      {T::ABS, {P::diagonly, P::offdiagonly}},
      {T::SQ, {P::diagonly, P::offdiagonly}},
      {T::RELU, {P::diagonly, P::offdiagonly}},
      {T::EXPONENTIAL, {P::diagonly, P::offdiagonly}},
      {T::LOGISTICLOSS, {P::temperature, P::diagonly, P::offdiagonly}},
      {T::SOFTPLUS, {P::temperature, P::diagonly, P::offdiagonly}},
      {T::SOFTRELU, {P::epsilon, P::diagonly, P::offdiagonly}},
      {T::LOGISTICFUNCTION, {P::temperature, P::diagonly, P::offdiagonly}},
      {T::SOFTMAX, {P::temperature}},
      {T::GAMMA, {P::gamma, P::diagonly, P::offdiagonly}},
      {T::MIDVALUES, {P::boost, P::diagonly, P::offdiagonly}},
      {T::SWARPCLIP,
       {P::alpha, P::beta, P::lower_limit, P::upper_limit, P::first_subtract_min, P::clip_then_swarp,
        P::swarpclip_normalization}},
      {T::GRAVITY,
       {P::gravity, P::fulcrum, P::lower_limit, P::upper_limit, P::first_subtract_min, P::clip_then_swarp,
        P::swarpclip_normalization}},
      {T::LINEAR, {P::slope, P::offset, P::diagonly, P::offdiagonly}},
      {T::COMPLEMENT, {P::maxmultiplier, P::diagonly, P::offdiagonly, P::rowwise, P::colwise}},
      {T::DIFFUSION, {P::decay}},
      {T::ROWMEANSUBTRACT, {}},
      {T::ROWVARIANCENORMALIZEMEANSUBTRACT, {}},
      {T::PNORMROWNORMALIZE, {P::pvalue}},
      {T::TRANSPOSE, {}},
      {T::SCALARNORMALIZE, {P::divide_by, P::subtract_by, P::pvalue, P::rowwise, P::colwise}},
      {T::INVERT, {P::epsilon, P::diagonly, P::offdiagonly}},
      {T::LOGODDS, {P::epsilon}},
      {T::LOG, {P::diagonly, P::offdiagonly}},
      {T::LOG1P, {P::diagonly, P::offdiagonly}},
      {T::CEIL, {P::diagonly, P::offdiagonly}},
      {T::FLOOR, {P::diagonly, P::offdiagonly}},
      {T::ROUND, {P::diagonly, P::offdiagonly}},
      {T::RANDMAT,
       {P::lower_limit, P::upper_limit, P::rows, P::cols, P::diagonly, P::offdiagonly, P::sparsity}},
      {T::IRANDMAT,
       {P::lower_limit, P::upper_limit, P::rows, P::cols, P::diagonly, P::offdiagonly, P::sparsity}},
      {T::NRANDMAT, {P::mean, P::stdev, P::rows, P::cols, P::diagonly, P::offdiagonly, P::sparsity}},
      {T::SIMPLEXROWPROJ, {}},
      {T::RANDPROJ, {P::kvalue}},
      {T::LANDMARKSKETCH, {P::kvalue}},
      {T::ROWSUBSET, {P::set, P::seed}},
      {T::SUBMATRIXSET, {P::set, P::rset, P::cset, P::seed}},
      {T::ROWDUPATEND, {P::set, P::seed, P::mean, P::stdev}},
      {T::KNN, {P::kvalue, P::resymmetrize}},
      {T::PNN, {P::pvalue, P::resymmetrize}},
      {T::ZBLOCK, {P::set, P::diagonly, P::offdiagonly}},
      {T::ZCBLOCK, {P::set}},
      {T::ZABLOCK, {P::set, P::rset, P::cset, P::seed}},
      {T::SPARSIFY, {P::epsilon}},
      {T::SAVE, {P::filename, P::rows, P::cols, P::rset, P::cset}},
      {T::PRINT, {P::rows, P::cols, P::rset, P::cset}},
      {T::LOAD, {P::filename, P::rows, P::cols}},
  };
  return table;
}

// A kind is either a whole class of values (number, string, flag) or one particular word, and a
// parameter's value must match at least one kind of its row. The two share one enumeration, so a
// single list of ints can hold both. The flags diagonly and offdiagonly have no row: the parser
// can store nothing but true for them.
const std::map<TransformationParameter, std::vector<int>>& AllowedValueKindsOfParameter() {
  using P = TransformationParameter;
  using V = MatrixTransformationSpec::ParameterValueType;
  constexpr int kFlag = static_cast<int>(V::Boolean);
  constexpr int kNumber = static_cast<int>(V::Number);
  constexpr int kString = static_cast<int>(V::String);
  // Converts a list of permitted words to the int form that the table stores, which saves a cast
  // on each entry.
  auto words = [](std::initializer_list<V> list) {
    std::vector<int> values;
    for (V word : list) values.push_back(static_cast<int>(word));
    return values;
  };
  static const std::map<P, std::vector<int>> table = {
      {P::exponent, {kNumber}},
      {P::kernel_width, {kNumber}},
      {P::mahalanobis, {kFlag}},
      {P::maxmultiplier, {kNumber}},
      {P::nu, {kNumber}},
      {P::temperature, {kNumber}},
      {P::offset, {kNumber}},
      {P::slope, {kNumber}},
      {P::decay, {kNumber}},
      {P::gamma, {kNumber}},
      {P::boost, {kNumber}},
      {P::alpha, {kNumber}},
      {P::beta, {kNumber}},
      {P::swarpclip_normalization, words({V::RowNorm, V::ColNorm, V::AllNorm, V::NoNorm})},
      {P::first_subtract_min, {kFlag}},
      {P::clip_then_swarp, {kFlag}},
      {P::gravity, {kNumber}},
      {P::fulcrum, {kNumber}},
      {P::lower_limit, {kNumber}},
      {P::upper_limit, {kNumber}},
      {P::mean, {kNumber}},
      {P::stdev, {kNumber}},
      {P::rows, {kNumber}},
      {P::cols, {kNumber}},
      {P::set, {kString}},
      {P::rset, {kString}},
      {P::cset, {kString}},
      {P::divide_by, words({V::Mean, V::Min, V::Max, V::Sum, V::Prod, V::Trace, V::PNorm, V::None})},
      {P::subtract_by, words({V::Mean, V::Min, V::Max, V::Sum, V::Prod, V::Trace, V::PNorm, V::None})},
      {P::rowwise, {kFlag}},
      {P::colwise, {kFlag}},
      {P::kvalue, {kNumber}},
      {P::pvalue, {kNumber}},
      {P::resymmetrize, words({V::Min, V::Max, V::Sum, V::Prod, V::Mean})},
      {P::filename, {kString}},
      {P::epsilon, {kNumber}},
      {P::sparsity, {kNumber}},
      {P::seed, {kNumber}},
  };
  return table;
}

namespace {

// The tables are built before any thread can parse: their first use from several threads at once would
// be safe too, but building them here keeps every parse free of that first-time cost.
[[maybe_unused]] const bool kTablesBuilt =
    (AllowedParametersOfTransformType(), AllowedValueKindsOfParameter(), true);

// These parameters are given by name alone. The parser stores true and reads no value after the
// name, so leaving the flag out is the only way to say false. A new flag has to be added here, or
// the parser will demand an equals sign after it.
bool IsBareFlag(int parameter) {
  using P = TransformationParameter;
  switch (static_cast<P>(parameter)) {
    case P::mahalanobis:
    case P::first_subtract_min:
    case P::clip_then_swarp:
    case P::diagonly:
    case P::offdiagonly:
    case P::rowwise:
    case P::colwise:
      return true;
    default:
      return false;
  }
}

// Looks up the token that starts at `pos` in a name table. The result is the index of the match,
// negative when there is none, and the number of characters by which the caller moves on.
std::pair<int, int> MatchName(const std::string& text, size_t pos, const char* const* table, int count) {
  return FindBestPrefixMatchInStringList(
      YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset(text, static_cast<int>(pos)), 0, table, count);
}

// Compares the type held by the std::any first, so the any_cast that follows cannot throw. A flag
// matches only when it is true. For a word the stored enumeration value must equal the kind:
// resymmetrize=Max matches the Max entry of its row, while gamma=Max fails because a number
// requires a double.
bool ValueMatchesKind(const std::any& value, int kind) {
  using V = MatrixTransformationSpec::ParameterValueType;
  switch (static_cast<V>(kind)) {
    case V::Number:
      return value.type() == typeid(double);
    case V::String:
      return value.type() == typeid(std::string);
    case V::Boolean:
      return value.type() == typeid(bool) && std::any_cast<bool>(value);
    default:
      return value.type() == typeid(V) && static_cast<int>(std::any_cast<V>(value)) == kind;
  }
}

// Serves error messages only. std::to_string prints six decimals, so a refused 0.5 appears as
// 0.500000.
std::string ValueText(const std::any& value) {
  if (value.type() == typeid(double)) return std::to_string(std::any_cast<double>(value));
  if (value.type() == typeid(std::string)) return std::any_cast<std::string>(value);
  if (value.type() == typeid(MatrixTransformationSpec::ParameterValueType))
    return ParameterValueTypeName(std::any_cast<MatrixTransformationSpec::ParameterValueType>(value));
  return "value of unknown type.";
}

bool IsRandomMatrixType(int type) {
  using T = MatrixTransformationType;
  return type == static_cast<int>(T::RANDMAT) || type == static_cast<int>(T::IRANDMAT) ||
         type == static_cast<int>(T::NRANDMAT);
}

// An empty std::any means that the parameter was not written. The index is not checked, so the
// command must carry the full set of slots, as the parser creates them.
bool Given(const TransformationCommand& command, TransformationParameter parameter) {
  return command.parameters[static_cast<int>(parameter)].has_value();
}

// The parser stores each number as a double, so a whole count is recognised by its zero fractional
// part: 10 passes and 10.5 does not. A value that is not a number is not integral either.
bool IsIntegral(const std::any& value) {
  if (value.type() != typeid(double)) return false;
  double whole;
  return std::modf(std::any_cast<double>(value), &whole) == 0.0;
}

constexpr const char* kJsonSpecKey = "transformation-spec";

}  // namespace

// The steps depend on their order. The text must be complete before it is parsed, and the scan for
// generated input relies on CheckCommands having made sure that rows and cols hold numbers. An
// empty text is valid and gives a spec without commands. If a step throws, no object comes into
// being, so an existing spec has passed all the checks.
MatrixTransformationSpec::MatrixTransformationSpec(const std::string& option_text)
    : text_(CheckForJSONFileSpecAndLoadIfSo(option_text)) {
  try {
    // Only the outermost command is read; anything after its closing parenthesis is ignored.
    ParseSpecString(text_, 0, commands_, 0);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE("Unable to parse matrix transformation spec '%s'.", text_.c_str())));
  }
  try {
    CheckCommands();
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE("Unable to check correction of transformation spec '%s'.", text_.c_str())));
  }
  // This runs outside the try blocks above, so a fractional rows or cols of a random matrix is
  // reported directly, without an outer message quoting the text.
  ScanSpecForGeneratedInput();
  start_transform_index_ = 0;
  if (has_input_independent_transform_) {
    // The last command that ignores its input: everything listed before it would be overwritten.
    for (int k = 0; k < static_cast<int>(commands_.size()); ++k) {
      // The loop does not stop at the first hit, since a later one makes even more commands
      // redundant. GAMMA(gamma=2,LOAD(filename='a',COSSIM())) is stored as COSSIM, LOAD, GAMMA;
      // LOAD at index 1 ignores its input, so execution starts there and COSSIM is never run.
      if (UnaffectedByInputTransformType(k)) start_transform_index_ = k;
    }
  }
}

// Decides between the two forms of the option: text in braces is the transformation itself and
// loses the braces, and any other non-empty text is taken as the name of a JSON file. Both {} and
// an empty option yield an empty text, hence a spec without commands.
std::string MatrixTransformationSpec::CheckForJSONFileSpecAndLoadIfSo(const std::string& option_text) {
  const std::string text = RemoveAllWhitespace(option_text);
  if (text.empty()) return text;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') return text.substr(1, text.size() - 2);
  std::ifstream in(text);
  if (!in) {
    // Saved at once, because the calls below may overwrite errno before the message is built.
    const int error = errno;
    // A transformation written without its braces is the likely slip when no such file exists.
    bool reads_as_transformation = false;
    if (error == ENOENT) {
      try {
        // Building a trial spec is the test: it succeeds only if the text both parses and passes
        // the checks. The added braces keep this from recursing further, since a braced text
        // returns before any file is opened. A failure only means that the hint is left out, so
        // the exception is dropped.
        const MatrixTransformationSpec braced("{" + text + "}");
        reads_as_transformation = true;
      } catch (...) {
      }
    }
    if (reads_as_transformation) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "Can't open JSON file named '%s' to obtain string: %s. A transformation text goes in braces: "
          "'{%s}'.",
          text.c_str(), std::strerror(error), text.c_str()));
    }
    throw std::runtime_error(SOURCE_MESSAGE("Can't open JSON file named '%s' to obtain string: %s.",
                                            text.c_str(), std::strerror(error)));
  }
  try {
    const nlohmann::json root = nlohmann::json::parse(in);
    // The order of the tests matters. The root is const, and operator[] on a const JSON object
    // must not be used with an absent key, so contains() has to come first.
    if (!root.is_object() || !root.contains(kJsonSpecKey) || !root[kJsonSpecKey].is_string()) {
      // The catch below also receives this exception, so each failure while reading the file
      // reaches the caller as std::invalid_argument with the specific cause nested inside.
      throw std::invalid_argument(SOURCE_MESSAGE("JSON file '%s' does not contain string-valued key '%s'.",
                                                 text.c_str(), kJsonSpecKey));
    }
    // No braces are stripped on this path, so the value in the file is the bare command, as in
    // {"transformation-spec": "GAMMA(gamma=2)"}.
    return RemoveAllWhitespace(root[kJsonSpecKey].get<std::string>());
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        SOURCE_MESSAGE("Problems parsing set spec from JSON file '%s'.", text.c_str())));
  }
}

// Reads one command, KEYWORD(item,item,...), where an item is a parameter or at most one nested
// command. Returns the position of the next character to read after the closing parenthesis, or -1
// when the text ends there. In GAMMA(gamma=2,COSSIM()) the outer call recurses at 14 for COSSIM;
// that call returns 22, the outer closing parenthesis, and the outer call returns -1. The list
// receives COSSIM first and GAMMA second.
int MatrixTransformationSpec::ParseSpecString(const std::string& text, int start,
                                              std::vector<TransformationCommand>& commands, int depth) {
  const size_t size = text.size();
  size_t pos = SkipSpacesAndTabs(text, start < 0 ? 0 : static_cast<size_t>(start));
  // Nothing left to read: no command is added. For the outermost call this is the empty spec.
  if (pos >= size) return -1;
  // Each nested command is one more level of recursion: bound it before the stack is.
  if (depth >= kMaxNestingDepth) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Unable to nest transformation commands more than %d deep at '%s'.", kMaxNestingDepth,
                       text.c_str() + pos));
  }

  std::pair<int, int> keyword;
  try {
    keyword = MatchName(text, pos, kMatrixTransformationTypeNames, kNumMatrixTransformationTypes);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to parse transform type.")));
  }
  // Refusing INVALID here also guarantees that CheckCommands finds a row for each parsed command.
  if (keyword.first < 0 || keyword.first == static_cast<int>(MatrixTransformationType::INVALID)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Can't find valid transformation type in prefix of string '%s'.", text.c_str() + pos));
  }
  pos = SkipSpacesAndTabs(text, pos + keyword.second);
  if (pos >= size) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
  }
  if (text[pos] != '(') {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Expecting open paren '(' character at string starting at '%s'.", text.c_str() + pos));
  }
  pos = SkipSpacesAndTabs(text, pos + 1);
  if (pos >= size) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
  }

  // All slots start empty, and an empty slot lets a driver tell that it must use its own default.
  // A parameter written twice keeps its last value: gamma=2,gamma=3 leaves 3.
  std::vector<std::any> slots(kNumTransformationParameters);
  bool nested_read = false;
  // Each pass reads one item (a parameter or the nested command) and its separator; pos < size here.
  while (true) {
    const size_t item = pos;
    std::pair<int, int> parameter;
    try {
      // A parameter name is tried first. Only an item that matches none of them is handed to the
      // nested parse, where it has to be a command.
      parameter = MatchName(text, pos, kTransformationParameterNames, kNumTransformationParameters);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to transform parameter type.")));
    }
    if (parameter.first >= 0) {
      const char* name = kTransformationParameterNames[parameter.first];
      pos = SkipSpacesAndTabs(text, pos + parameter.second);
      if (pos >= size) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Premature end of matrix symmetrization spec '%s' after '%s'.", text.c_str(), name));
      }
      if (IsBareFlag(parameter.first)) {
        slots[parameter.first] = true;
      } else {
        if (text[pos] != '=') {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Expecting equals '=' character in transform spec at current position '%s'.",
                             text.c_str() + pos));
        }
        pos = SkipSpacesAndTabs(text, pos + 1);
        if (pos >= size) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
        }
        // A quoted value is taken verbatim up to the next single quote, so it may contain commas
        // and parentheses: 'a,b)' is stored as a,b). There is no escape, so the value itself
        // cannot contain a single quote.
        if (text[pos] == '\'') {
          const size_t open = pos;
          // The skip only finds out whether the text ends after the opening quote. The value is
          // cut from `open` + 1, so it keeps any leading blanks, and two adjacent quotes give an
          // empty string.
          pos = SkipSpacesAndTabs(text, pos + 1);
          if (pos >= size) {
            throw std::invalid_argument(
                SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
          }
          const size_t close = text.find('\'', pos);
          if (close == std::string::npos) {
            throw std::invalid_argument(
                SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after ''', unable to find "
                               "matching end quote.",
                               text.c_str()));
          }
          slots[parameter.first] = text.substr(open + 1, close - open - 1);
          pos = SkipSpacesAndTabs(text, close + 1);
          if (pos >= size) {
            throw std::invalid_argument(SOURCE_MESSAGE(
                "Premature end of matrix symmetrization spec '%s' after second quote.", text.c_str()));
          }
        } else {
          const char* value_start = text.c_str() + pos;
          char* value_end = nullptr;
          // Numbers are tried before words, which is unambiguous because no word in the table
          // begins with something strtod accepts. When nothing could be converted, strtod leaves
          // value_end at the start, and the value is read as a word instead.
          const double number = std::strtod(value_start, &value_end);
          if (value_end > value_start) {
            slots[parameter.first] = number;
            pos = SkipSpacesAndTabs(text, pos + static_cast<size_t>(value_end - value_start));
            if (pos >= size) {
              throw std::invalid_argument(SOURCE_MESSAGE(
                  "Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
            }
          } else {
            std::pair<int, int> word;
            try {
              word = MatchName(text, pos, kParameterValueTypeNames, kNumParameterValueWords);
            } catch (...) {
              std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to parse parameter value.")));
            }
            if (word.first < 0) {
              throw std::invalid_argument(SOURCE_MESSAGE(
                  "Can't find valid parameter value in prefix of string '%s'.", text.c_str() + pos));
            }
            // Whether the word suits the parameter is not decided here: gamma=Max gets through the
            // parser and is refused later by CheckCommands.
            slots[parameter.first] = static_cast<ParameterValueType>(word.first);
            pos = SkipSpacesAndTabs(text, pos + word.second);
            if (pos >= size) {
              throw std::invalid_argument(SOURCE_MESSAGE(
                  "Nothing found past parameter value name '%s' in matrix transformation specification",
                  kParameterValueTypeNames[word.first]));
            }
          }
        }
      }
    } else {
      // Reached only for an empty list such as COSSIM(), since a closing parenthesis after an item
      // or after a comma leaves the loop in the separator step below.
      if (text[pos] == ')') break;
      // One nested command per level keeps the commands a simple chain, so the flat list has one
      // clear order of execution.
      if (nested_read) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Not able to nest multiple times at a given level at '%s'.", text.c_str() + pos));
      }
      const int next = ParseSpecString(text, static_cast<int>(item), commands, depth + 1);
      nested_read = true;
      // The nested command was complete but the text ended with it, so the parenthesis that closes
      // this level is missing, as in GAMMA(COSSIM().
      if (next < 0) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
      }
      pos = static_cast<size_t>(next);
    }
    // Separator: a comma (which may also stand before the closing parenthesis), the closing
    // parenthesis, or nothing at all before the next item.
    if (text[pos] == ',') {
      pos = SkipSpacesAndTabs(text, pos + 1);
      if (pos >= size) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of matrix symmetrization spec '%s' after '('.", text.c_str()));
      }
      if (text[pos] == ')') break;
    } else if (text[pos] == ')') {
      break;
    }
  }
  // The push comes after the recursion, which is what puts inner commands ahead of outer ones.
  // Each way out of the loop leaves `pos` on the closing parenthesis, and the next line steps over
  // it.
  commands.push_back(TransformationCommand{keyword.first, std::move(slots)});
  pos = SkipSpacesAndTabs(text, pos + 1);
  return pos >= size ? -1 : static_cast<int>(pos);
}

// Applies the rules that the parser leaves open, in two passes per command: first that the command
// takes each parameter it was given, then that each value has a permitted kind. The first
// violation throws, so only one problem is reported at a time.
void MatrixTransformationSpec::CheckCommands() const {
  for (const TransformationCommand& command : commands_) {
    const char* keyword = MatrixTransformationTypeName(command.type);
    const std::vector<TransformationParameter>& allowed =
        AllowedParametersOfTransformType().at(static_cast<MatrixTransformationType>(command.type));
    for (int p = 0; p < kNumTransformationParameters; ++p) {
      if (!command.parameters[p].has_value()) continue;
      if (std::find(allowed.begin(), allowed.end(), static_cast<TransformationParameter>(p)) ==
          allowed.end()) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("A transform type '%s' must not specify an '%s' parameter.", keyword,
                           kTransformationParameterNames[p]));
      }
    }
    for (const auto& [parameter, kinds] : AllowedValueKindsOfParameter()) {
      const std::any& value = command.parameters[static_cast<int>(parameter)];
      if (!value.has_value()) continue;
      // The kinds are alternatives, so a single match is enough. For divide_by=Trace the list is
      // searched until the Trace entry matches.
      if (std::none_of(kinds.begin(), kinds.end(), [&](int kind) { return ValueMatchesKind(value, kind); })) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("A transform type '%s' with parameter '%s' must not be set to '%s'", keyword,
                           TransformationParameterName(parameter), ValueText(value).c_str()));
      }
    }
  }
}

// True for a command that can make a matrix, whatever its parameters. Whether it really ignores
// its input is the narrower question that UnaffectedByInputTransformType answers.
bool MatrixTransformationSpec::IsMatrixGeneratingTransformType(int type) {
  return IsRandomMatrixType(type) || type == static_cast<int>(MatrixTransformationType::LOAD);
}

// LOAD is always independent of its input. A random matrix is independent only if both dimensions
// are given, since a missing one may be taken from the input's shape. So RANDMAT(rows=3,cols=4) is
// independent, while RANDMAT(rows=3) and RANDMAT(rows=3,cols=4,diagonly) are not. An index outside
// the command list throws.
bool MatrixTransformationSpec::UnaffectedByInputTransformType(int index) const {
  if (index < 0 || index >= static_cast<int>(commands_.size())) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid transform_index = %d, must be in range [0,%ld].",
                                               index, static_cast<long>(commands_.size()) - 1));
  }
  const TransformationCommand& command = commands_[index];
  if (command.type == static_cast<int>(MatrixTransformationType::LOAD)) return true;
  if (!IsRandomMatrixType(command.type)) return false;
  const std::any& rows = command.parameters[static_cast<int>(TransformationParameter::rows)];
  const std::any& cols = command.parameters[static_cast<int>(TransformationParameter::cols)];
  // Checked before the result is formed, so a fractional count is refused even when the other
  // dimension is missing. As the constructor scans every command, a random matrix with rows=2.5
  // makes the construction of the spec fail.
  if (rows.has_value() && !IsIntegral(rows))
    throw std::runtime_error(SOURCE_MESSAGE("ROWS parameter needs to be of integer type."));
  if (cols.has_value() && !IsIntegral(cols))
    throw std::runtime_error(SOURCE_MESSAGE("COLS parameter needs to be of integer type."));
  // A random matrix confined to the diagonal or to the off-diagonal keeps the rest of its input, so
  // the commands before it still matter.
  return rows.has_value() && cols.has_value() && !Given(command, TransformationParameter::diagonly) &&
         !Given(command, TransformationParameter::offdiagonly);
}

// Sets two flags of different strength. The first, that some command makes a matrix, lets a driver
// accept an empty input. The second, that some command ignores its input entirely, lets the
// constructor move the start index forward. The second implies the first, because only
// matrix-making commands can pass the stricter test.
void MatrixTransformationSpec::ScanSpecForGeneratedInput() {
  generates_its_own_matrix_ = false;
  has_input_independent_transform_ = false;
  for (int k = 0; k < static_cast<int>(commands_.size()); ++k) {
    if (IsMatrixGeneratingTransformType(commands_[k].type)) generates_its_own_matrix_ = true;
    if (UnaffectedByInputTransformType(k)) has_input_independent_transform_ = true;
  }
}

// A null logger is allowed and simply logs nothing.
void MatrixTransformationSpec::LogTransformationName(const std::shared_ptr<spdlog::logger>& logger,
                                                     const char* keyword) {
  if (logger) logger->debug("{} transformation.", keyword);
}

// Prints the stored text, that is after the braces were removed or the file was read, and then one
// line per command in order of execution. Only parameters that were given appear, each followed by
// a comma, so GAMMA(gamma=2) gives the line "|GAMMA : gamma=2,".
std::ostream& operator<<(std::ostream& out, const MatrixTransformationSpec& spec) {
  // Kept so that the boolalpha set below does not leak into the caller's later output on the same
  // stream.
  const std::ios_base::fmtflags flags = out.flags();
  out << "Transform Spec: " << std::quoted(spec.text_) << std::endl;
  const size_t count = spec.commands_.size();
  if (count == 1) {
    out << "There is " << count << " nested command." << std::endl;
  } else {
    out << "There are " << count << " nested commands." << std::endl;
  }
  out << std::boolalpha;
  for (const TransformationCommand& command : spec.commands_) {
    out << "|" << MatrixTransformationTypeName(command.type) << " : ";
    // The second bound covers a command whose slot vector is shorter than the parameter table.
    for (int p = 0; p < kNumTransformationParameters && p < static_cast<int>(command.parameters.size());
         ++p) {
      const std::any& value = command.parameters[p];
      if (!value.has_value()) continue;
      out << kTransformationParameterNames[p] << "=";
      if (value.type() == typeid(double)) {
        out << std::any_cast<double>(value);
      } else if (value.type() == typeid(bool)) {
        out << std::any_cast<bool>(value);
      } else if (value.type() == typeid(std::string)) {
        out << std::any_cast<const std::string&>(value);
      } else if (value.type() == typeid(MatrixTransformationSpec::ParameterValueType)) {
        out << ParameterValueTypeName(std::any_cast<MatrixTransformationSpec::ParameterValueType>(value));
      } else {
        out << "Unknown type.";
      }
      out << ",";
    }
    out << std::endl;
  }
  out.flags(flags);
  return out;
}

}  // namespace tarnella
