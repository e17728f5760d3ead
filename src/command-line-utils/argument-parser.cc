#include "command-line-utils/argument-parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utils/other_string_utils.h"
#include "utils/stderr_reporters.h"

namespace tarnella {

int UsageLevel = 1;
bool NeedIndexForArrays = true;
bool AllowIndexSuffix = true;
bool PreferExactMatch = true;
const char* ProgramName = "";

namespace {

constexpr const char kError[] = "Argument Error:";
constexpr const char kWarning[] = "Argument Warning:";
// The argument-file switch is no record: it is recognised by name, by any prefix of this text.
constexpr const char kArgumentFileSwitch[] = "argsfilename";
// A line of an argument file holds at most this many characters.
constexpr size_t kLongestArgumentFileLine = 32766;
// Shown by the character message when no value was given.
constexpr const char kMissingValue[] = "(missing)";

// The variable of category headers and the terminator; nothing reads it.
bool g_unusedHeaderValue = false;

// One flag per record before the terminator, set when the record received a value. A raw pointer
// rather than an owning object: the records of a static table are destroyed during static
// destruction, possibly after this unit's own objects, and the first of them releases the flags.
bool* g_seenFlags = nullptr;

void CreateSeenFlags() {
  if (g_seenFlags != nullptr) return;
  int records = 0;
  while (CommandLineOptionTable[records].flag != nullptr) ++records;
  g_seenFlags = new bool[records + 1]();
}

bool& SeenFlag(const ArgumentRecord& record) { return g_seenFlags[&record - CommandLineOptionTable]; }

// True for every prefix of "argsfilename", the empty name included.
bool IsArgumentFileName(const char* name) {
  size_t compared = std::strlen(name);
  if (compared > sizeof(kArgumentFileSwitch)) compared = sizeof(kArgumentFileSwitch);
  return std::strncmp(name, kArgumentFileSwitch, compared) == 0;
}

bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

ArgumentLookup Lookup(ArgumentRecord* table, const char* name, bool onlyIsArray, int isArray) {
  const size_t length = std::strlen(name);
  const bool argumentFileName = !(onlyIsArray && isArray != 0) && IsArgumentFileName(name);
  int matches = 0;
  ArgumentRecord* lastMatch = nullptr;
  ArgumentRecord* exactMatch = nullptr;
  for (ArgumentRecord* record = table; record->flag != nullptr; ++record) {
    if (IsFlaglessArgumentRecord(*record)) continue;
    if (onlyIsArray && record->isArray != isArray) continue;
    if (std::strncmp(record->flag, name, length) != 0) continue;
    ++matches;
    lastMatch = record;
    if (std::strlen(record->flag) == length) exactMatch = record;
  }
  if (argumentFileName) ++matches;
  if (matches == 0) return {LookupOutcome::kNotFound, nullptr};
  if (matches == 1) {
    if (lastMatch == nullptr) return {LookupOutcome::kArgumentFileSwitch, nullptr};
    return {LookupOutcome::kFound, lastMatch};
  }
  if (PreferExactMatch && exactMatch != nullptr) return {LookupOutcome::kFound, exactMatch};
  return {LookupOutcome::kAmbiguous, nullptr};
}

// strtol and strtoul return 64 bits; a value that does not fit the 32-bit variable is refused
// rather than cut to its low bits.
bool ConvertInt32(const char* text, int& result) {
  char* end = nullptr;
  errno = 0;
  const long converted = std::strtol(text, &end, 0);
  if (end == text || errno == ERANGE || converted < INT_MIN || converted > INT_MAX) return false;
  result = static_cast<int>(converted);
  return true;
}

bool ConvertUInt32(const char* text, unsigned& result) {
  // strtoul negates a text with a minus sign modulo 2^64, which brings -(2^64 - 1) back as 1:
  // a minus after the leading blanks is refused before the conversion.
  const char* first = text;
  while (std::isspace(static_cast<unsigned char>(*first))) ++first;
  if (*first == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long converted = std::strtoul(text, &end, 0);
  if (end == text || errno == ERANGE || converted > UINT_MAX) return false;
  result = static_cast<unsigned>(converted);
  return true;
}

// strtof and strtod take any prefix that reads as a number; only a text with none is refused.
bool ConvertFloat(const char* text, float& result) {
  char* end = nullptr;
  result = std::strtof(text, &end);
  return end != text;
}

bool ConvertDouble(const char* text, double& result) {
  char* end = nullptr;
  result = std::strtod(text, &end);
  return end != text;
}

// Stores the value `convert` reads from valueText in the record's element. Warns with the
// kind of value the switch needs, `missing_kind` when there is no value, `bad_kind` when it does
// not convert, and then returns false.
template <typename T, typename Convert>
bool StoreConverted(ArgumentRecord& record, int element, const char* valueText, const char* switchText,
                    const char* missing_kind, const char* bad_kind, Convert convert) {
  if (valueText == nullptr) {
    PrintWarning("%s %s argument needed: %s", kError, missing_kind, switchText);
    return false;
  }
  T converted{};
  if (!convert(valueText, converted)) {
    PrintWarning("%s %s argument needed: %s %s", kError, bad_kind, switchText, valueText);
    return false;
  }
  static_cast<T*>(record.value)[element] = converted;
  return true;
}

void SetBool(const ArgumentRecord& record, bool& variable) {
  variable = record.kind == ArgumentKind::kToggle ? !variable : true;
}

size_t TypeNameLength(ArgumentType type) { return std::strlen(ArgumentTypeName(type)); }

// How often `word` stands in `text` as a whole word (not within a longer run of letters, digits or
// '_'): "k" in "The size, k, of the summary".
int WordCount(const char* text, const std::string& word) {
  const auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  int count = 0;
  const size_t length = std::strlen(text);
  for (const char* at = std::strstr(text, word.c_str()); at != nullptr && !word.empty();
       at = std::strstr(at + 1, word.c_str())) {
    const bool startsWord = at == text || !inWord(at[-1]);
    const size_t end = static_cast<size_t>(at - text) + word.size();
    if (startsWord && (end == length || !inWord(text[end]))) ++count;
  }
  return count;
}

// The lines after "Unknown switch": the nearest switches, and how a switch and its value are
// written, with the value the user gave where one can be seen (and the user's own name where no
// switch is near). A name written with two dashes or with '=' and its value ("--sumsize 10",
// "-sumsize=10") is looked up without them. Where no switch's name is near, the switches whose help
// names the word are given ("-k": "The size, k, of the summary").
void ReportNearestSwitches(const char* switchText, const char* nextArgument) {
  std::string name = switchText;
  name.erase(0, name.find_first_not_of('-'));
  std::string value;
  if (const size_t equals = name.find('='); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }
  const bool nextIsValue =
      nextArgument != nullptr && nextArgument[0] != '\0' &&
      (nextArgument[0] != '-' || std::isdigit(static_cast<unsigned char>(nextArgument[1])) ||
       nextArgument[1] == '.');
  if (value.empty() && nextIsValue) value = nextArgument;
  std::vector<std::string> flags;
  std::vector<const ArgumentRecord*> records;
  for (const ArgumentRecord* record = CommandLineOptionTable; record->flag != nullptr; ++record) {
    if (IsFlaglessArgumentRecord(*record) || IsCategoryArgumentRecord(*record) || record->hidden) continue;
    flags.emplace_back(record->flag);
    records.push_back(record);
  }
  std::vector<std::string> nearest = NearestNames(name, flags);
  if (nearest.empty() && !name.empty()) {
    std::vector<std::pair<int, size_t>> named;  // (-count, position): most mentions first, then table order
    for (size_t k = 0; k < records.size(); ++k) {
      if (const int count = WordCount(records[k]->help, name); count > 0) named.emplace_back(-count, k);
    }
    std::stable_sort(named.begin(), named.end());
    for (size_t k = 0; k < named.size() && k < 3; ++k) nearest.push_back(flags[named[k].second]);
  }
  const ArgumentRecord* example = nullptr;
  std::string listed;
  for (const std::string& flag : nearest) {
    for (size_t k = 0; k < flags.size(); ++k) {
      if (flags[k] != flag) continue;
      if (example == nullptr) example = records[k];
      listed += (listed.empty() ? "-" : ", -") + flag + (records[k]->isArray != 0 ? "X" : "");
      break;
    }
  }
  if (!listed.empty()) PrintWarning("The nearest options: %s.", listed.c_str());
  if (value.empty())
    value = example != nullptr ? "<" + std::string(ArgumentTypeName(example->type)) + ">" : "<value>";
  // With no option near, the user's own name written the right way: a stand-in word here read as a
  // name to type.
  const std::string shown = example != nullptr
                                ? std::string(example->flag) + (example->isArray != 0 ? "1" : "")
                            : name.empty() ? std::string("<name>")
                                           : name;
  PrintWarning("Options take one dash and a space before their value: -%s %s", shown.c_str(), value.c_str());
}

}  // namespace

ArgumentRecord::ArgumentRecord()
    : flag(nullptr),
      kind(ArgumentKind::kOptional),
      value(&g_unusedHeaderValue),
      type(ArgumentType::kBool),
      help(""),
      isArray(0),
      index(0),
      length(1),
      hidden(false),
      level(1),
      count(0) {}

ArgumentRecord::ArgumentRecord(const char* text) : ArgumentRecord() {
  flag = kCategoryMarker;
  help = text;
}

ArgumentRecord::ArgumentRecord(const char* flag, ArgumentKind kind, void* value, ArgumentType type,
                               const char* help, int isArray, int length, bool hidden, int level)
    : flag(flag),
      kind(kind),
      value(value),
      type(type),
      help(help),
      isArray(isArray),
      index(0),
      length(length),
      hidden(hidden),
      level(level),
      count(0) {
  CheckConstruction();
}

ArgumentRecord::ArgumentRecord(ArgumentKind kind, void* value, ArgumentType type, const char* help,
                               int isArray, int length, bool hidden, int level)
    : ArgumentRecord(kFlaglessMarker, kind, value, type, help, isArray, length, hidden, level) {}

ArgumentRecord::ArgumentRecord(const ArgumentRecord& other)
    : flag(other.flag),
      kind(other.kind),
      value(other.value),
      type(other.type),
      help(other.help),
      isArray(0),
      index(0),
      length(1),
      hidden(false),
      level(1),
      count(0) {}

ArgumentRecord::~ArgumentRecord() {
  delete[] g_seenFlags;
  g_seenFlags = nullptr;
}

void ArgumentRecord::Reinitialize(const char* newFlag, ArgumentKind newKind, const char* newHelp,
                                  int newIsArray, int newLength, bool newHidden, int newLevel) {
  flag = newFlag;
  kind = newKind;
  help = newHelp;
  isArray = newIsArray;
  index = 0;
  length = newLength;
  hidden = newHidden;
  level = newLevel;
  count = 0;
  CheckConstruction();
}

void ArgumentRecord::CheckConstruction() const {
  if (kind == ArgumentKind::kToggle && type != ArgumentType::kBool) {
    ExitWithError("%s A toggle argument must boolean", kError);
  }
  if (kind == ArgumentKind::kHelp && isArray != 0) {
    ExitWithError("INTERNAL ERROR: Cannot have a flag of kind Help that is also of type ARRAY.");
  }
}

void ArgumentRecord::StoreTextCopy(int element, const char* text) {
  char** variable = static_cast<char**>(value) + element;
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  if (storedTexts_.size() <= static_cast<size_t>(element)) storedTexts_.resize(element + 1, nullptr);
  // Release only the copy this record made; a default the program stored stays untouched.
  if (storedTexts_[element] != nullptr && *variable == storedTexts_[element]) delete[] * variable;
  *variable = copy;
  storedTexts_[element] = copy;
}

bool IsFlaglessArgumentRecord(const ArgumentRecord& record) {
  return record.flag == kFlaglessMarker || record.flag == kFilledFlaglessMarker;
}

bool IsCategoryArgumentRecord(const ArgumentRecord& record) { return record.flag == kCategoryMarker; }

ArgumentLookup FindArgumentRecord(ArgumentRecord* table, const char* name) {
  return Lookup(table, name, false, 0);
}

ArgumentLookup FindArgumentRecord(ArgumentRecord* table, const char* name, int isArray) {
  return Lookup(table, name, true, isArray);
}

ArgumentLookup FindArrayArgumentRecord(ArgumentRecord* table, const char* switchText) {
  const size_t length = std::strlen(switchText);
  if (length == 0 || !std::isdigit(static_cast<unsigned char>(switchText[length - 1]))) {
    return {LookupOutcome::kNotFound, nullptr};
  }
  size_t digits = length;
  long long position = 0;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(switchText[digits - 1]))) --digits;
  for (size_t k = digits; k < length; ++k) {
    // Saturate: any index this large is out of bounds anyway.
    if (position <= INT_MAX) position = position * 10 + (switchText[k] - '0');
  }
  const std::string written(switchText, digits);  // the switch without its index, dash included
  const char* name = written.c_str() + (written.empty() || written[0] != '-' ? 0 : 1);

  const ArgumentLookup found =
      AllowIndexSuffix ? FindArgumentRecord(table, name, 1) : FindArgumentRecord(table, name);
  switch (found.outcome) {
    case LookupOutcome::kAmbiguous:
      PrintWarning("%s Ambiguous switch: %s", kError, switchText);
      return {LookupOutcome::kReportedError, nullptr};
    case LookupOutcome::kFound:
      // A name that would select the argument-file switch on its own never names a record.
      if (!AllowIndexSuffix && IsArgumentFileName(name)) return {LookupOutcome::kNotFound, nullptr};
      break;
    default:
      return {LookupOutcome::kNotFound, nullptr};
  }
  ArgumentRecord* record = found.record;
  if (position < 1 || position > record->length) {
    PrintWarning("%s Array index in switch (%s) is out of bounds (1..%d)", kError, switchText,
                 record->length);
    return {LookupOutcome::kReportedError, nullptr};
  }
  if (record->isArray == 0) {
    PrintWarning("%s Switch (%s) is not of type ARRAY and cannot be written as (%sX)", kError, switchText,
                 written.c_str());
    return {LookupOutcome::kReportedError, nullptr};
  }
  record->index = static_cast<int>(position - 1);
  return {LookupOutcome::kFound, record};
}

bool ParseBooleanWord(const char* text, bool& result) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto beginsWord = [&upper](const char* word) {
    return std::strncmp(upper.c_str(), word, upper.size()) == 0;
  };
  if (beginsWord("TRUE") || beginsWord("YES") || beginsWord("ON") || upper == "1") {
    result = true;
    return true;
  }
  if (beginsWord("FALSE") || beginsWord("NO") || beginsWord("OFF") || upper == "0") {
    result = false;
    return true;
  }
  return false;
}

ParseStatus ConvertArgumentValue(ArgumentRecord& record, const char* valueText, int& position, bool& seen,
                                 const char* switchText) {
  const int element = record.isArray != 0 ? record.index : 0;
  switch (record.type) {
    case ArgumentType::kInteger:
      if (!StoreConverted<int>(record, element, valueText, switchText, "Integer", "Integer", ConvertInt32)) {
        return kParseError;
      }
      break;
    case ArgumentType::kUnsigned: {
      unsigned converted = 0;
      if (record.kind == ArgumentKind::kHelp) {
        // The help switch's number is the usage level; a bare switch asks for level 1.
        if (valueText == nullptr || valueText[0] == '-') {
          if (valueText != nullptr) --position;
          static_cast<unsigned*>(record.value)[element] = 1;
          UsageLevel = 1;
        } else if (ConvertUInt32(valueText, converted)) {
          static_cast<unsigned*>(record.value)[element] = converted;
          UsageLevel = static_cast<int>(converted);
        }
        break;
      }
      if (!StoreConverted<unsigned>(record, element, valueText, switchText, "Unsigned integer",
                                    "Unsigned integer", ConvertUInt32)) {
        return kParseError;
      }
      break;
    }
    case ArgumentType::kFloat:
      if (!StoreConverted<float>(record, element, valueText, switchText, "Real number",
                                 "Floating point number", ConvertFloat)) {
        return kParseError;
      }
      break;
    case ArgumentType::kDouble:
      if (!StoreConverted<double>(record, element, valueText, switchText, "Real number", "Real number",
                                  ConvertDouble)) {
        return kParseError;
      }
      break;
    case ArgumentType::kStr:
      if (valueText == nullptr) {
        PrintWarning("%s String argument needed: %s", kError, switchText);
        return kParseError;
      }
      record.StoreTextCopy(element, valueText);
      break;
    case ArgumentType::kChar:
      if (valueText == nullptr || std::strlen(valueText) != 1) {
        PrintWarning("%s Character argument needed: %s %s", kError, switchText,
                     valueText == nullptr ? kMissingValue : valueText);
        return kParseError;
      }
      static_cast<char*>(record.value)[element] = valueText[0];
      break;
    case ArgumentType::kBool: {
      bool& variable = static_cast<bool*>(record.value)[element];
      if (valueText == nullptr) {
        SetBool(record, variable);
      } else if (valueText[0] == '-') {
        // The next switch, not a value: hand it back to the caller.
        SetBool(record, variable);
        --position;
      } else {
        bool word = false;
        if (!ParseBooleanWord(valueText, word)) {
          PrintWarning("%s Boolean argument needed: %s %s", kError, switchText, valueText);
          return kParseError;
        }
        variable = word;
      }
      break;
    }
    default:
      ExitWithError("%s Unknown internal argument", kError);
  }
  seen = true;
  return kParseSuccess;
}

bool ReadArgumentsFile(const char* fileName) {
  std::FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) {
    CreateSeenFlags();
    PrintWarning("%s Can't file argument file: %s", kError, fileName);
    return false;
  }
  const bool read = ReadArgumentsFile(file, fileName);
  std::fclose(file);
  return read;
}

bool ReadArgumentsFile(std::FILE* file, const char* fileName) {
  CreateSeenFlags();
  std::string line;
  for (bool atEnd = false; !atEnd;) {
    line.clear();
    for (int c = std::getc(file); c != '\n'; c = std::getc(file)) {
      if (c == EOF) {
        atEnd = true;
        break;
      }
      if (line.size() == kLongestArgumentFileLine) {
        PrintWarning("%s Line length too long in command line parameter arguments file: %s", kError,
                     fileName);
        return false;
      }
      line.push_back(static_cast<char>(c));
    }
    // A file that opens but cannot be read (a directory, an I/O error) must not pass as empty.
    if (std::ferror(file)) {
      PrintWarning("%s Can't file argument file: %s", kError, fileName);
      return false;
    }
    // A file saved with CRLF line ends: the carriage return is part of the line end, not of the
    // last value, where it would be invisible in every message that shows the value.
    if (!atEnd && !line.empty() && line.back() == '\r') line.pop_back();

    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    const size_t flagBegin = line.find_first_not_of(" \t\n\v\f\r");
    if (flagBegin == std::string::npos) continue;
    size_t flagEnd = line.find_first_of(" \t=", flagBegin);
    if (flagEnd == std::string::npos) flagEnd = line.size();
    const std::string flag = line.substr(flagBegin, flagEnd - flagBegin);
    if (flag.empty()) continue;

    // "flag=value", "flag = value"; a flag followed by blanks and no '=' has no value.
    size_t valueBegin = std::string::npos;
    if (flagEnd < line.size()) {
      const size_t equals = line[flagEnd] == '=' ? flagEnd : line.find('=', flagEnd);
      if (equals != std::string::npos) valueBegin = line.find_first_not_of(" \t", equals + 1);
    }
    std::string value;
    if (valueBegin != std::string::npos) {
      const size_t valueEnd = line.find_first_of(" \t", valueBegin);
      value =
          line.substr(valueBegin, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueBegin);
    }

    if (IsArgumentFileName(flag.c_str())) {
      ExitWithError("%s Can not recursively parse arguments from files\n", kError);
    }
    const ArgumentLookup found = FindArgumentRecord(CommandLineOptionTable, flag.c_str());
    if (found.outcome == LookupOutcome::kAmbiguous) {
      PrintWarning("%s Ambiguous switch in %s : %s", kError, fileName, flag.c_str());
      return false;
    }
    if (found.outcome != LookupOutcome::kFound) {
      PrintWarning("%s Skipping unknown switch in %s : %s,", kWarning, fileName, flag.c_str());
      continue;
    }
    int scratchPosition = 0;
    if (ConvertArgumentValue(*found.record, valueBegin == std::string::npos ? nullptr : value.c_str(),
                             scratchPosition, SeenFlag(*found.record), flag.c_str()) != kParseSuccess) {
      PrintWarning("%s Error in %s", kError, fileName);
      return false;
    }
  }
  return true;
}

bool CheckRequiredArguments(bool report) {
  bool missing = false;
  for (int k = 0; CommandLineOptionTable[k].flag != nullptr; ++k) {
    const ArgumentRecord& record = CommandLineOptionTable[k];
    if (record.kind != ArgumentKind::kRequired) continue;
    if (g_seenFlags != nullptr && g_seenFlags[k]) continue;
    missing = true;
    if (!report) return true;
    std::fprintf(stderr, "%s Missing REQUIRED argument:", kError);
    if (!IsFlaglessArgumentRecord(record)) {
      std::fprintf(stderr, record.isArray != 0 ? " -%sX " : " -%s ", record.flag);
    }
    const bool optionalBrackets = record.type == ArgumentType::kBool;
    std::fprintf(stderr, " %c%s%c\n", optionalBrackets ? '[' : '<', ArgumentTypeName(record.type),
                 optionalBrackets ? ']' : '>');
  }
  return missing;
}

ParseStatus ParseArguments(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) ProgramName = argv[0];
  CreateSeenFlags();
  for (int i = 1; i < argc; ++i) {
    const char* text = argv[i];
    if (text[0] != '-') {
      ArgumentRecord* positional = CommandLineOptionTable;
      while (positional->flag != nullptr && positional->flag != kFlaglessMarker) ++positional;
      if (positional->flag == nullptr) continue;  // no flagless record left: ignored
      int scratchPosition = i;
      if (ConvertArgumentValue(*positional, text, scratchPosition, SeenFlag(*positional), "") !=
          kParseSuccess) {
        return kParseError;
      }
      positional->flag = kFilledFlaglessMarker;
      continue;
    }

    const char* name = text + 1;
    const ArgumentLookup found = FindArgumentRecord(CommandLineOptionTable, name);
    if (found.outcome == LookupOutcome::kAmbiguous) {
      PrintWarning("%s Ambiguous switch: %s", kError, text);
      return kParseError;
    }
    if (found.outcome != LookupOutcome::kNotFound && IsArgumentFileName(name)) {
      if (i + 1 >= argc) {
        ExitWithError("%s Expecting file name after %s argument flag\n", kError, kArgumentFileSwitch);
      }
      ++i;
      if (!ReadArgumentsFile(argv[i])) return kParseError;
      continue;
    }

    ArgumentRecord* record = found.record;
    if (found.outcome == LookupOutcome::kFound) {
      if (record->isArray != 0) {
        if (NeedIndexForArrays) {
          PrintWarning("%s Need to supply index for array type flag: %s", kError, text);
          return kParseError;
        }
        record->index = 0;
      }
    } else {
      const ArgumentLookup indexed = FindArrayArgumentRecord(CommandLineOptionTable, text);
      if (indexed.outcome == LookupOutcome::kReportedError) return kParseError;
      if (indexed.outcome != LookupOutcome::kFound) {
        PrintWarning("%s Unknown switch: %s", kError, text);
        ReportNearestSwitches(text, i + 1 < argc ? argv[i + 1] : nullptr);
        return kParseError;
      }
      record = indexed.record;
    }
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (ConvertArgumentValue(*record, value, i, SeenFlag(*record), text) != kParseSuccess) {
      return kParseError;
    }
    ++record->count;
  }
  return CheckRequiredArguments(false) ? kParseMissingRequired : kParseSuccess;
}

bool ParseArgumentsOrExit(int argc, char** argv, const char* helpName) {
  const ParseStatus status = ParseArguments(argc, argv);
  // A help name that names no single record never prints the usage.
  if (helpName != nullptr) {
    const ArgumentLookup help = FindArgumentRecord(CommandLineOptionTable, helpName);
    if (help.outcome == LookupOutcome::kFound && help.record->count != 0) {
      PrintUsage(nullptr, false);
      std::exit(0);
    }
  }
  if (status == kParseMissingRequired) {
    CheckRequiredArguments(true);
    return false;
  }
  return status == kParseSuccess;
}

const char* ArgumentTypeName(ArgumentType type) {
  switch (type) {
    case ArgumentType::kInteger:
      return "integer";
    case ArgumentType::kUnsigned:
      return "unsigned";
    case ArgumentType::kFloat:
      return "float";
    case ArgumentType::kDouble:
      return "double";
    case ArgumentType::kStr:
      return "str";
    case ArgumentType::kChar:
      return "char";
    case ArgumentType::kBool:
      return "bool";
  }
  return "error: unknown type";
}

void PrintArgumentValue(const void* value, ArgumentType type, std::FILE* stream) {
  switch (type) {
    case ArgumentType::kInteger:
      std::fprintf(stream, "%d", *static_cast<const int*>(value));
      return;
    case ArgumentType::kUnsigned:
      std::fprintf(stream, "%u", *static_cast<const unsigned*>(value));
      return;
    case ArgumentType::kFloat:
      std::fprintf(stream, "%e", static_cast<double>(*static_cast<const float*>(value)));
      return;
    case ArgumentType::kDouble:
      std::fprintf(stream, "%e", *static_cast<const double*>(value));
      return;
    case ArgumentType::kStr: {
      const char* text = *static_cast<char* const*>(value);
      std::fputs(text == nullptr ? "null" : text, stream);
      return;
    }
    case ArgumentType::kChar:
      std::fputc(*static_cast<const char*>(value), stream);
      return;
    case ArgumentType::kBool:
      std::fputc(*static_cast<const bool*>(value) ? 'T' : 'F', stream);
      return;
  }
  ExitWithError("%s Internal argument error", kError);
}

void PrintUsage(const char* prefix, bool toStandardError) {
  std::FILE* out = toStandardError ? stderr : stdout;
  std::fprintf(out, "Usage: %s  [[[-flag] [option]] ...]\n", ProgramName);
  std::fputs("Required: <>; Optional: []; Flagless arguments must be in order.\n", out);

  // Entries are padded to the widest one (the 'X' of an array entry is not counted), so that
  // the help texts line up.
  size_t width = 0;
  for (const ArgumentRecord* record = CommandLineOptionTable; record->flag != nullptr; ++record) {
    if (IsCategoryArgumentRecord(*record)) continue;
    const size_t flagWidth = IsFlaglessArgumentRecord(*record) ? 0 : std::strlen(record->flag) + 2;
    const size_t entryWidth = flagWidth + TypeNameLength(record->type) + 2;
    if (entryWidth > width) width = entryWidth;
  }
  const auto writePadded = [out, width](std::string entry) {
    if (entry.size() < width + 1) entry.append(width + 1 - entry.size(), ' ');
    std::fputs(entry.c_str(), out);
  };

  for (const ArgumentRecord* record = CommandLineOptionTable; record->flag != nullptr; ++record) {
    if (record->hidden && prefix == nullptr) continue;
    if (prefix != nullptr && !BeginsWith(record->flag, prefix)) continue;
    if (static_cast<unsigned>(record->level) > static_cast<unsigned>(UsageLevel)) continue;
    if (IsCategoryArgumentRecord(*record)) {
      std::fprintf(out, "%s\n", record->help == nullptr ? "" : record->help);
      continue;
    }
    const bool required = record->kind == ArgumentKind::kRequired;
    std::string entry = required ? " <" : " [";
    if (!IsFlaglessArgumentRecord(*record)) {
      entry += '-';
      entry += record->flag;
      if (record->isArray != 0) entry += 'X';
      entry += ' ';
    }
    entry += ArgumentTypeName(record->type);
    entry += required ? '>' : ']';
    writePadded(entry);
    std::fprintf(out, "   %s {", record->help == nullptr ? "" : record->help);
    PrintArgumentValue(record->value, record->type, out);
    std::fputs("}\n", out);
  }
  writePadded(std::string(" [-") + kArgumentFileSwitch + " str]");
  std::fputs("   File to obtain additional arguments from. {}\n", out);
}

void PrintArgumentsAsFile(std::FILE* stream) {
  for (const ArgumentRecord* record = CommandLineOptionTable; record->flag != nullptr; ++record) {
    PrintArgumentAsFileLine(*record, stream);
  }
}

void PrintArgumentAsFileLine(const ArgumentRecord& record, std::FILE* stream) {
  if (!IsFlaglessArgumentRecord(record)) std::fputs(record.flag, stream);
  std::fprintf(stream, ":%s = ", ArgumentTypeName(record.type));
  PrintArgumentValue(record.value, record.type, stream);
  std::fprintf(stream, "; # %s\n", record.help == nullptr ? "" : record.help);
}

}  // namespace tarnella
