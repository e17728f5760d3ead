/*
 * Checks the texts and types of errors from where they are made to where they are reported. The
 * first tests cover the formatting of messages with and without a source prefix, then the category
 * each exception class carries. The later ones build nested exceptions, render them as a report
 * with one line per level, and rebuild a chain with one more cause at its inner end, where the
 * type of each level has to survive along with its text.
 */
#include "utils/error_messages.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/exception_chain.h"
#include "support/source_message.h"
#include "utils/TARNELLAException.h"
#include "utils/UsableMemory.h"

namespace tarnella {
namespace {

using exception::CommandLineError;
using exception::InputAndOrParameterDataError;
using exception::InputDataError;

TEST(MakeSourceMessage, PrefixesFileLineAndFunction) {
  struct Case {
    uint64_t line;
    std::string want;
  };
  // The second line number is the largest 64-bit value, 2^64 - 1, which a signed or narrower
  // conversion would print wrongly.
  for (const Case& c :
       {Case{0, "[[@heap.cc:0:Pop]] Heap size 0, cannot pop."},
        Case{18446744073709551615ull, "[[@heap.cc:18446744073709551615:Pop]] Heap size 0, cannot pop."}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(MakeSourceMessage("heap.cc", "Pop", c.line, "Heap size %d, cannot pop.", 0), c.want);
  }
}

TEST(MakeSourceMessage, CutsTheTextAfter1023Bytes) {
  const std::string long_text(1500, 'x');
  const std::string m = MakeSourceMessage("f.cc", "F", 7, "%s", long_text.c_str());
  // The limit applies to the formatted text alone: the prefix comes on top of the 1023 bytes.
  EXPECT_EQ(m, "[[@f.cc:7:F]] " + std::string(1023, 'x'));
}

TEST(MakeSourceMessage, EmptyTextIsAnError) {
  try {
    // The check is on the text after formatting, so a format that is not empty itself still throws
    // when it yields nothing.
    MakeSourceMessage("f.cc", "F", 1, "%s", "");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Problem making source message.");
  }
}

TEST(MakeSourceMessageFromString, KeepsTheMessageUnchanged) {
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "operator()", 12, "Unable to find ctrl logger."),
            "[[@a.cc:12:operator()]] Unable to find ctrl logger.");
  // Unlike the formatting variant, this one accepts an empty text and leaves the prefix with its
  // trailing space.
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "G", 3, ""), "[[@a.cc:3:G]] ");
  const std::string long_text(1500, 'y');
  // No cut at 1023 bytes either, since the string does not pass through a format buffer.
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "G", 3, long_text), "[[@a.cc:3:G]] " + long_text);
}

TEST(MakeCommandMessage, FormatsWithoutPrefix) {
  EXPECT_EQ(MakeCommandMessage("Need to give command line arguments.%s", " Use -help for help."),
            "Need to give command line arguments. Use -help for help.");
  // An empty result is allowed here, in contrast to MakeSourceMessage, but the cut after 1023
  // bytes is the same.
  EXPECT_EQ(MakeCommandMessage("%s", ""), "");
  EXPECT_EQ(MakeCommandMessage("%s", std::string(2000, 'z').c_str()), std::string(1023, 'z'));
}

TEST(SourceMessageMacro, UsesTheBaseNameAndTheEnclosingFunction) {
  const std::string m = SOURCE_MESSAGE("Element %d invalid for set with |V|=%d.", 12, 10);
  const testing::SourceMessage parsed = testing::ParseSourceMessage(m);
  EXPECT_EQ(parsed.file, "error_messages_test.cc");
  // GoogleTest places the code of a test in a method called TestBody, which is the enclosing
  // function the macro sees.
  EXPECT_TRUE(testing::IsSourceMessage(m, "TestBody", "Element 12 invalid for set with |V|=10."));
  // Within a lambda the enclosing function is its call operator, so the name of the surrounding
  // test is lost.
  auto lambda = [] { return SOURCE_MESSAGE_FROM_STRING(std::string("inside")); };
  EXPECT_TRUE(testing::IsSourceMessage(lambda(), "operator()", "inside"));
}

TEST(ExceptionClasses, CarryTheirCategoryAndMessage) {
  const CommandLineError c("c");
  const InputDataError i("i");
  const InputAndOrParameterDataError p("p");
  // Pointers to the common base show that the category is found without knowing the concrete
  // class.
  const exception::TARNELLAException* all[] = {&c, &i, &p};
  EXPECT_STREQ(all[0]->ErrorCategory(), "Command line argument");
  EXPECT_STREQ(all[1]->ErrorCategory(), "Specified input data");
  EXPECT_STREQ(all[2]->ErrorCategory(), "Input data and/or parameters applied thereon");
  EXPECT_STREQ(all[1]->what(), "i");
}

// Runs the thrower and returns what it threw, or null if it threw nothing. The parameter is a
// plain function pointer, so only lambdas without captures can be passed. The returned pointer
// keeps the exception alive after the handler ends.
std::exception_ptr Capture(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(RenderExceptionChain, OneLineForALoneError) {
  // The label depends on the type: the project's own exceptions give their category,
  // std::bad_alloc and other standard exceptions have fixed labels, and a thrown int has no text
  // to show after the colon.
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw CommandLineError("Bad switch."); })),
            "ERROR DETECTED: Command line argument: Bad switch.\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw std::bad_alloc(); })),
            "ERROR DETECTED: Memory allocation failure exception caught: std::bad_alloc\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw std::logic_error("oops"); })),
            "ERROR DETECTED: Exception caught: oops\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw 42; })), "ERROR DETECTED: Unknown exception caught: \n");
}

TEST(RenderExceptionChain, OneLinePerNestedCauseOutermostFirst) {
  // The chain is built from the inside out: each std::throw_with_nested wraps the exception being
  // handled. The report runs the other way and adds "++" for each step down.
  auto thrower = [] {
    try {
      try {
        throw std::invalid_argument("bad cell");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Unable to correctly read in CSV file."));
      }
    } catch (...) {
      std::throw_with_nested(InputDataError("Problems opening an FL function."));
    }
  };
  EXPECT_EQ(RenderExceptionChain(Capture(thrower)),
            "ERROR DETECTED: Specified input data: Problems opening an FL function.\n"
            "++ Unable to correctly read in CSV file.\n"
            "++++ bad cell\n");
}

TEST(RenderExceptionChain, ACauseThatIsNoStdExceptionEndsTheWalk) {
  auto thrower = [] {
    try {
      throw 7;
    } catch (...) {
      // The nested int has no what() to print, so the report stops after the outer line instead of
      // adding one for an unknown cause.
      std::throw_with_nested(std::runtime_error("outer"));
    }
  };
  EXPECT_EQ(RenderExceptionChain(Capture(thrower)), "ERROR DETECTED: Exception caught: outer\n");
}

// The rebuilding of an error chain with a last cause, which puts what to do on the report's last line.

using testing::ExceptionChain;

// A command-line error around an invalid argument around a memory refusal.
std::exception_ptr ThreeLevels() {
  try {
    try {
      try {
        // 9 x 9 floats of 4 bytes each make the 324 bytes, more than the 100 given as usable.
        throw InsufficientMemoryError("COSSIM", "a 9 x 9 float matrix", 324,
                                      UsableMemory{100, MemoryLimitSource::kCgroup}, false, "Use less.");
      } catch (...) {
        std::throw_with_nested(std::invalid_argument("middle"));
      }
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError("outer"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Each level keeps its text and its kind; the new cause comes last, and the old chain is untouched.
TEST(WithLastCause, KeepsEveryLevelOfItsKindAndAddsTheCauseLast) {
  const std::exception_ptr error = ThreeLevels();
  // Taken before the rebuild, so that it serves both as the start of the wanted chain and as proof
  // that the original did not change.
  const std::vector<std::string> before = ExceptionChain(error);
  const std::exception_ptr rebuilt = WithLastCause(error, std::make_exception_ptr(WayOnError("Do this.")));
  std::vector<std::string> want = before;
  want.push_back("Do this.");
  EXPECT_EQ(ExceptionChain(rebuilt), want);
  EXPECT_EQ(ExceptionChain(error), before);
  try {
    std::rethrow_exception(rebuilt);
  } catch (const exception::CommandLineError& outer) {
    EXPECT_TRUE(EndsOnAWayOn(outer));
    EXPECT_TRUE(AnyInChain(outer, [](const std::exception& level) {
      return dynamic_cast<const std::invalid_argument*>(&level) != nullptr;
    }));
    // The byte count shows that this level kept its data as well as its message.
    const std::optional<InsufficientMemoryError> memory = FirstInChain<InsufficientMemoryError>(outer);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->Needed(), 324u);
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    EXPECT_FALSE(EndsOnAWayOn(e));
  }
}

// A hook keeps a kind of a higher layer; without one the nearest standard kind stands for it.
TEST(WithLastCause, AHookKeepsKindsOfItsCallersLayer) {
  // A type local to this test, so WithLastCause cannot know it and depends on the hook to keep it.
  struct Special : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  const std::exception_ptr error = std::make_exception_ptr(Special("special"));
  // The hook throws when it recognises a level and simply returns otherwise, which leaves that
  // level to the built-in kinds. As std::throw_with_nested takes the exception being handled as
  // the cause, the hook has to be called from inside a handler.
  const NestLikeHook hook = [](const std::exception& level) {
    if (dynamic_cast<const Special*>(&level)) std::throw_with_nested(Special(level.what()));
  };
  for (const bool with_hook : {false, true}) {
    SCOPED_TRACE(with_hook);
    const std::exception_ptr rebuilt =
        WithLastCause(error, std::make_exception_ptr(WayOnError("Then.")), with_hook ? hook : nullptr);
    EXPECT_EQ(ExceptionChain(rebuilt), (std::vector<std::string>{"special", "Then."}));
    bool special = false;
    try {
      // Special must be caught before its base std::runtime_error, otherwise the two cases could
      // not be told apart.
      std::rethrow_exception(rebuilt);
    } catch (const Special&) {
      special = true;
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(special, with_hook);
  }
}

TEST(RethrowWithWayOn, EndsTheErrorBeingHandledOnTheWayOn) {
  try {
    try {
      throw std::out_of_range("where");
    } catch (...) {
      // Has to be called inside a handler, because it gets the error from the exception in flight
      // and not from an argument.
      RethrowWithWayOn("What to do.");
    }
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(ExceptionChain(std::current_exception()), (std::vector<std::string>{"where", "What to do."}));
    EXPECT_TRUE(EndsOnAWayOn(e));
    // Leaves before the failure below, which is reached if RethrowWithWayOn returns instead of
    // throwing.
    return;
  }
  ADD_FAILURE() << "not rethrown as std::out_of_range";
}

}  // namespace
}  // namespace tarnella
