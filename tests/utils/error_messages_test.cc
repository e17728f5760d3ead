#include "utils/error_messages.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "support/source_message.h"
#include "utils/TARNELLAException.h"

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
  EXPECT_EQ(m, "[[@f.cc:7:F]] " + std::string(1023, 'x'));
}

TEST(MakeSourceMessage, EmptyTextIsAnError) {
  try {
    MakeSourceMessage("f.cc", "F", 1, "%s", "");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Problem making source message.");
  }
}

TEST(MakeSourceMessageFromString, KeepsTheMessageUnchanged) {
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "operator()", 12, "Unable to find ctrl logger."),
            "[[@a.cc:12:operator()]] Unable to find ctrl logger.");
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "G", 3, ""), "[[@a.cc:3:G]] ");
  const std::string long_text(1500, 'y');
  EXPECT_EQ(MakeSourceMessageFromString("a.cc", "G", 3, long_text), "[[@a.cc:3:G]] " + long_text);
}

TEST(MakeCommandMessage, FormatsWithoutPrefix) {
  EXPECT_EQ(MakeCommandMessage("Need to give command line arguments.%s", " Use -help for help."),
            "Need to give command line arguments. Use -help for help.");
  EXPECT_EQ(MakeCommandMessage("%s", ""), "");
  EXPECT_EQ(MakeCommandMessage("%s", std::string(2000, 'z').c_str()), std::string(1023, 'z'));
}

TEST(SourceMessageMacro, UsesTheBaseNameAndTheEnclosingFunction) {
  const std::string m = SOURCE_MESSAGE("Element %d invalid for set with |V|=%d.", 12, 10);
  const testing::SourceMessage parsed = testing::ParseSourceMessage(m);
  EXPECT_EQ(parsed.file, "error_messages_test.cc");
  EXPECT_TRUE(testing::IsSourceMessage(m, "TestBody", "Element 12 invalid for set with |V|=10."));
  auto lambda = [] { return SOURCE_MESSAGE_FROM_STRING(std::string("inside")); };
  EXPECT_TRUE(testing::IsSourceMessage(lambda(), "operator()", "inside"));
}

TEST(ExceptionClasses, CarryTheirCategoryAndMessage) {
  const CommandLineError c("c");
  const InputDataError i("i");
  const InputAndOrParameterDataError p("p");
  const exception::TARNELLAException* all[] = {&c, &i, &p};
  EXPECT_STREQ(all[0]->ErrorCategory(), "Command line argument");
  EXPECT_STREQ(all[1]->ErrorCategory(), "Specified input data");
  EXPECT_STREQ(all[2]->ErrorCategory(), "Input data and/or parameters applied thereon");
  EXPECT_STREQ(all[1]->what(), "i");
}

std::exception_ptr Capture(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(RenderExceptionChain, OneLineForALoneError) {
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw CommandLineError("Bad switch."); })),
            "ERROR DETECTED: Command line argument: Bad switch.\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw std::bad_alloc(); })),
            "ERROR DETECTED: Memory allocation failure exception caught: std::bad_alloc\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw std::logic_error("oops"); })),
            "ERROR DETECTED: Exception caught: oops\n");
  EXPECT_EQ(RenderExceptionChain(Capture([] { throw 42; })), "ERROR DETECTED: Unknown exception caught: \n");
}

TEST(RenderExceptionChain, OneLinePerNestedCauseOutermostFirst) {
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
      std::throw_with_nested(std::runtime_error("outer"));
    }
  };
  EXPECT_EQ(RenderExceptionChain(Capture(thrower)), "ERROR DETECTED: Exception caught: outer\n");
}

}  // namespace
}  // namespace tarnella
