// Helpers of the tests that check nested error chains: the what() texts from the outside in, and
// the located function and text of each level.
#ifndef TARNELLA_TESTS_SUPPORT_EXCEPTION_CHAIN_H
#define TARNELLA_TESTS_SUPPORT_EXCEPTION_CHAIN_H

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/source_message.h"

namespace tarnella::testing {

// The what() texts of an exception and its nested causes, outermost first. Taken from the
// exception_ptr, since a copy of a nested exception keeps only its outer type.
inline std::vector<std::string> ExceptionChain(std::exception_ptr error) {
  std::vector<std::string> chain;
  while (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      chain.push_back(e.what());
      error = nullptr;
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        error = std::current_exception();
      }
    } catch (...) {
      chain.push_back("(not a std::exception)");
      error = nullptr;
    }
  }
  return chain;
}

// The what() texts of the chain that `statement` throws, outermost first, one a line; empty when it
// throws nothing.
template <class Statement>
std::string ChainTextOf(Statement statement) {
  try {
    statement();
  } catch (...) {
    std::string text;
    for (const std::string& level : ExceptionChain(std::current_exception()))
      text += (text.empty() ? "" : "\n") + level;
    return text;
  }
  return "";
}

// The exception type of each level of a chain, outermost first: "invalid_argument", "out_of_range",
// "runtime_error", or "other".
inline std::vector<std::string> ExceptionKinds(std::exception_ptr error) {
  std::vector<std::string> kinds;
  while (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      kinds.push_back(dynamic_cast<const std::invalid_argument*>(&e) ? "invalid_argument"
                      : dynamic_cast<const std::out_of_range*>(&e)   ? "out_of_range"
                      : dynamic_cast<const std::runtime_error*>(&e)  ? "runtime_error"
                                                                     : "other");
      error = nullptr;
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        error = std::current_exception();
      }
    }
  }
  return kinds;
}

// The exception `statement` throws, when it is an `Exception`; null (and a failure) otherwise.
template <class Exception, class Statement>
std::exception_ptr ThrownBy(Statement statement) {
  try {
    statement();
  } catch (const Exception&) {
    return std::current_exception();
  } catch (...) {
    ADD_FAILURE() << "exception of another type: " << ExceptionChain(std::current_exception()).front();
    return nullptr;
  }
  ADD_FAILURE() << "no exception";
  return nullptr;
}

// One expected level of a chain: the raising function and the exact text.
struct Level {
  std::string function;
  std::string text;
};

// Checks the located levels of a chain from the outside in; `expected` may stop before the
// innermost cause (whose text belongs to another unit).
inline void ExpectChainStartsWith(std::exception_ptr error, const std::vector<Level>& expected) {
  const std::vector<std::string> chain = ExceptionChain(error);
  ASSERT_GE(chain.size(), expected.size()) << "chain too short: " << (chain.empty() ? "" : chain.front());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    EXPECT_TRUE(IsSourceMessage(chain[i], expected[i].function, expected[i].text));
  }
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_EXCEPTION_CHAIN_H
