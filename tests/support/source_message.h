// Test helpers for located error messages "[[@file:line:function]] text": the line moves with
// every edit, so tests pin the function and the whole text, never the line.
#ifndef TARNELLA_TESTS_SUPPORT_SOURCE_MESSAGE_H
#define TARNELLA_TESTS_SUPPORT_SOURCE_MESSAGE_H

#include <gtest/gtest.h>

#include <string>

namespace tarnella::testing {

struct SourceMessage {
  bool located = false;  // the text carried a well-formed prefix
  std::string file;
  std::string line;
  std::string function;
  std::string text;  // everything after "]] "
};

SourceMessage ParseSourceMessage(const std::string& what);

// Success when `what` is a located message raised in `function` whose text is exactly `text`.
::testing::AssertionResult IsSourceMessage(const std::string& what, const std::string& function,
                                           const std::string& text);

}  // namespace tarnella::testing

// Runs `statement`, expects it to throw `exception_type` with a located message from `function`
// whose text equals `text`.
#define EXPECT_THROW_SOURCE_MESSAGE(statement, exception_type, function, text)      \
  do {                                                                              \
    try {                                                                           \
      statement;                                                                    \
      ADD_FAILURE() << "expected " #exception_type " from: " #statement;            \
    } catch (const exception_type& e_) {                                            \
      EXPECT_TRUE(::tarnella::testing::IsSourceMessage(e_.what(), function, text)); \
    }                                                                               \
  } while (0)

#endif  // TARNELLA_TESTS_SUPPORT_SOURCE_MESSAGE_H
