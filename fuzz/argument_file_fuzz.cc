// libFuzzer target of argument files: any text read by ReadArgumentsFile against a table with a
// switch of every value type (and an array, a toggle, a required switch and a category) must be
// taken or refused with a message, never crash or hang. Texts with a line that names the
// argument-file switch are left out: that line ends the process by design.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command-line-utils/argument-parser.h"

// A target that includes this file after the program's own option table defines the switch below
// and leaves this table out.
#ifndef TARNELLA_ARGUMENT_FILE_FUZZ_WITH_PROGRAM_TABLE
namespace tarnella {
namespace {

int int_value = 0;
unsigned unsigned_value = 0;
float float_value = 0;
double double_value = 0;
char* text_value = nullptr;
char char_value = 'x';
bool bool_value = false;
bool toggle_value = false;
int array_values[3] = {0, 0, 0};
int required_value = 0;

}  // namespace

ArgumentRecord CommandLineOptionTable[] = {
    ArgumentRecord("Values of every type:"),
    ArgumentRecord("int", ArgumentKind::kOptional, &int_value, ArgumentType::kInteger, "an int"),
    ArgumentRecord("unsigned", ArgumentKind::kOptional, &unsigned_value, ArgumentType::kUnsigned,
                   "an unsigned"),
    ArgumentRecord("float", ArgumentKind::kOptional, &float_value, ArgumentType::kFloat, "a float"),
    ArgumentRecord("double", ArgumentKind::kOptional, &double_value, ArgumentType::kDouble, "a double"),
    ArgumentRecord("str", ArgumentKind::kOptional, &text_value, ArgumentType::kStr, "a text"),
    ArgumentRecord("char", ArgumentKind::kOptional, &char_value, ArgumentType::kChar, "a character"),
    ArgumentRecord("bool", ArgumentKind::kOptional, &bool_value, ArgumentType::kBool, "a boolean"),
    ArgumentRecord("toggle", ArgumentKind::kToggle, &toggle_value, ArgumentType::kBool, "a toggle"),
    ArgumentRecord("array", ArgumentKind::kOptional, array_values, ArgumentType::kInteger, "three ints", 1,
                   3),
    ArgumentRecord("required", ArgumentKind::kRequired, &required_value, ArgumentType::kInteger, "an int"),
    ArgumentRecord(),
};

}  // namespace tarnella
#endif  // TARNELLA_ARGUMENT_FILE_FUZZ_WITH_PROGRAM_TABLE

namespace {

// Whether some line's flag, found as the reader finds it, is a prefix of the argument-file switch.
bool NamesTheArgumentFileSwitch(const std::string& text) {
  static const std::string kSwitch = "argsfilename";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A carriage return before the line feed belongs to the line end.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    const size_t flag_begin = line.find_first_not_of(" \t\n\v\f\r");
    if (flag_begin != std::string::npos) {
      size_t flag_end = line.find_first_of(" \t=", flag_begin);
      if (flag_end == std::string::npos) flag_end = line.size();
      // The parser passes the flag on as a C string: a NUL byte ends it there, and an empty C
      // string is a prefix of the switch too.
      const std::string written = line.substr(flag_begin, flag_end - flag_begin);
      const std::string flag = written.c_str();
      if (!written.empty() && flag.size() <= kSwitch.size() && kSwitch.compare(0, flag.size(), flag) == 0)
        return true;
    }
    start = end + 1;
  }
  return false;
}

// The parser's messages go to the C library's stderr, one write per line: sent nowhere, they cost
// nothing. libFuzzer and the sanitizers keep their own handles on the real standard error.
void SilenceTheParsersMessages() {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  if (nowhere != nullptr) stderr = nowhere;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const bool silenced = (SilenceTheParsersMessages(), true);
  (void)silenced;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (NamesTheArgumentFileSwitch(text)) return 0;
  // The file is read from the input's bytes in memory, as the parser reads any open file.
  char empty = '\0';
  std::FILE* file =
      size > 0 ? fmemopen(const_cast<char*>(text.data()), text.size(), "r") : fmemopen(&empty, 1, "r");
  if (file == nullptr) std::abort();
  if (size == 0) (void)std::fgetc(file);  // an empty file: nothing left to read
  (void)tarnella::ReadArgumentsFile(file, "fuzz-input");
  std::fclose(file);
  (void)tarnella::CheckRequiredArguments(false);
  return 0;
}
