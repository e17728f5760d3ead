// Helpers for the argument parser's tests: a small option table rebuilt for every test case,
// text variables that release what the parser stored in them, a runner that captures the output
// and exit status of code that may end the process, and temporary argument files.
#ifndef TARNELLA_TESTS_COMMAND_LINE_UTILS_PARSER_TEST_SUPPORT_H
#define TARNELLA_TESTS_COMMAND_LINE_UTILS_PARSER_TEST_SUPPORT_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "command-line-utils/argument-parser.h"
#include "support/forked_child.h"

namespace tarnella::testing {

// The tests' option table (defined in argument-parser_test.cc) holds this many records,
// terminators included.
inline constexpr int kTestTableCapacity = 32;

// Shorthands for the argument types the tables use.
inline constexpr ArgumentType kInt = ArgumentType::kInteger;
inline constexpr ArgumentType kUnsigned = ArgumentType::kUnsigned;
inline constexpr ArgumentType kFloat = ArgumentType::kFloat;
inline constexpr ArgumentType kDouble = ArgumentType::kDouble;
inline constexpr ArgumentType kStr = ArgumentType::kStr;
inline constexpr ArgumentType kChar = ArgumentType::kChar;
inline constexpr ArgumentType kBool = ArgumentType::kBool;

struct RecordSpec {
  enum Form { kSwitch, kFlagless, kHeader } form;
  const char* flag;
  ArgumentKind kind;
  void* value;
  ArgumentType type;
  const char* help;
  int isArray;
  int length;
  bool hidden;
  int level;
};

inline RecordSpec Switch(const char* flag, ArgumentType type, void* value, const char* help = "",
                         ArgumentKind kind = ArgumentKind::kOptional) {
  return {RecordSpec::kSwitch, flag, kind, value, type, help, 0, 1, false, 1};
}
inline RecordSpec ArraySwitch(const char* flag, ArgumentType type, void* value, int length,
                              const char* help = "", ArgumentKind kind = ArgumentKind::kOptional) {
  return {RecordSpec::kSwitch, flag, kind, value, type, help, 1, length, false, 1};
}
inline RecordSpec Flagless(ArgumentType type, void* value, const char* help = "",
                           ArgumentKind kind = ArgumentKind::kOptional) {
  return {RecordSpec::kFlagless, nullptr, kind, value, type, help, 0, 1, false, 1};
}
inline RecordSpec Header(const char* text) {
  return {RecordSpec::kHeader,
          nullptr,
          ArgumentKind::kOptional,
          nullptr,
          ArgumentType::kBool,
          text,
          0,
          1,
          false,
          1};
}

// Destroys the records of the table (which releases the seen flags), builds `records` in their
// place followed by terminators, and puts the parser settings back to their start values: the
// same lifecycle the program's table goes through once.
inline void UseTable(std::initializer_list<RecordSpec> records) {
  ASSERT_LT(records.size(), static_cast<size_t>(kTestTableCapacity));
  for (int k = 0; k < kTestTableCapacity; ++k) CommandLineOptionTable[k].~ArgumentRecord();
  int k = 0;
  for (const RecordSpec& r : records) {
    ArgumentRecord* slot = &CommandLineOptionTable[k++];
    switch (r.form) {
      case RecordSpec::kSwitch:
        new (slot)
            ArgumentRecord(r.flag, r.kind, r.value, r.type, r.help, r.isArray, r.length, r.hidden, r.level);
        break;
      case RecordSpec::kFlagless:
        new (slot) ArgumentRecord(r.kind, r.value, r.type, r.help, r.isArray, r.length, r.hidden, r.level);
        break;
      case RecordSpec::kHeader:
        new (slot) ArgumentRecord(r.help);
        break;
    }
  }
  for (; k < kTestTableCapacity; ++k) new (&CommandLineOptionTable[k]) ArgumentRecord();
  UsageLevel = 1;
  NeedIndexForArrays = true;
  AllowIndexSuffix = true;
  PreferExactMatch = true;
  ProgramName = "";
}

inline ArgumentRecord& Record(const char* flag) {
  for (int k = 0; CommandLineOptionTable[k].flag != nullptr; ++k) {
    if (std::string(CommandLineOptionTable[k].flag) == flag) return CommandLineOptionTable[k];
  }
  ADD_FAILURE() << "no record " << flag;
  return CommandLineOptionTable[kTestTableCapacity - 1];
}

// A str option's variable. It starts at its default and releases the last copy the parser
// stored in it (earlier copies are the parser's to release).
struct TextVariable {
  explicit TextVariable(const char* initial = nullptr)
      : value(const_cast<char*>(initial)), initial(initial) {}
  ~TextVariable() {
    if (value != initial) delete[] value;
  }
  TextVariable(const TextVariable&) = delete;
  TextVariable& operator=(const TextVariable&) = delete;
  std::string Text() const { return value == nullptr ? "<null>" : value; }

  char* value;
  const char* initial;
};

// argv for the parser from a list of texts (argv[0] first).
class ArgumentVector {
 public:
  ArgumentVector(std::initializer_list<std::string> texts)
      : ArgumentVector(std::vector<std::string>(texts)) {}
  explicit ArgumentVector(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (std::string& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Exit status of a child whose `body` returned instead of ending the process.
inline constexpr int kReturned = 77;

// Runs `body`, which may end the process, in a forked child with standard output and standard error
// captured; the outcome's status is kReturned when `body` returned.
inline ChildOutcome RunInChild(const std::function<void()>& body) {
  return RunInForkedChild([&body] {
    body();
    return kReturned;
  });
}

// Captures what `body` writes on standard error in this process.
inline std::string CapturedStderr(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

// A directory of its own per test for argument files; removed afterwards.
class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/argument-parser-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = made == nullptr ? "/tmp" : made;
  }
  ~TempDirectory() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // Writes `content` byte for byte to a file of that name and returns its path.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    files_.push_back(file);
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_COMMAND_LINE_UTILS_PARSER_TEST_SUPPORT_H
