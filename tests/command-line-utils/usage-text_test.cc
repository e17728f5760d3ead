/*
 * Pins the exact text of the usage listing and the argument-file dump by comparing whole outputs,
 * spacing included. Each listing test first installs a record table through UseTable and then
 * prints it, because the printing functions take no table and read the installed one. Output meant
 * for standard error is captured in the test's own process. Calls that end the process or write to
 * standard output run through RunInChild, which reports exit status, output and error text
 * separately. The records point at the fields of a UsageTable, so that object has to outlive the
 * print or parse that uses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "command-line-utils/argument-parser.h"
#include "parser_test_support.h"

namespace tarnella {
namespace {

using testing::ArgumentVector;
using testing::ArraySwitch;
using testing::CapturedStderr;
using testing::ChildOutcome;
using testing::Flagless;
using testing::Header;
using testing::RecordSpec;
using testing::RunInChild;
using testing::Switch;
using testing::UseTable;

// Takes the record by value and returns the changed copy, so it can wrap a Switch call inside an
// initializer list. A hidden record is left out of the full listing but still appears for a
// matching prefix and in the argument-file dump.
RecordSpec Hidden(RecordSpec r) {
  r.hidden = true;
  return r;
}
// Works like Hidden, for the usage level. The "expert" record at level 2 is listed after "-help
// 2", but not after a bare "-help", which counts as level 1.
RecordSpec AtLevel(RecordSpec r, int level) {
  r.level = level;
  return r;
}

// One record of every type, a required one, an array, a hidden one, one above usage level 1,
// a flagless one, an unsigned help switch and a header without text.
struct UsageTable {
  // A null string and an empty one print differently: this field gives {null}, label gives {}.
  char* name = nullptr;
  // The const_cast only satisfies the char* field type. The literal must not be written through;
  // parsing may replace the pointer.
  char* label = const_cast<char*>("");
  char* positional = const_cast<char*>("in.csv");
  // Three distinct weights show that just the first array element is printed: the listing has {7},
  // without 8 or 9.
  int count = 3, weights[3] = {7, 8, 9}, secret = 5;
  double ratio = 1.0;
  float scale = 0.25f;
  // 4000000000 does not fit a signed 32-bit int, so a value formatted as signed would show up in
  // the expected text.
  unsigned limit = 4000000000u, help = 0;
  char mark = 'm';
  bool expert = false;

  // The records keep the addresses of this object's fields, which is how parsed values reach the
  // listing. Record order here is output order, so moving an entry means changing the expected
  // texts below.
  UsageTable() {
    UseTable({Header("**** Inputs"), Switch("name", ArgumentType::kStr, &name, "Input name."),
              Switch("label", ArgumentType::kStr, &label, "Label."),
              Switch("count", ArgumentType::kInteger, &count, "Count.", ArgumentKind::kRequired),
              Switch("ratio", ArgumentType::kDouble, &ratio, "Ratio."),
              Switch("scale", ArgumentType::kFloat, &scale, "Scale."),
              Switch("limit", ArgumentType::kUnsigned, &limit, "Limit."),
              Switch("mark", ArgumentType::kChar, &mark, "Mark."), Header("**** Output"),
              ArraySwitch("weights", ArgumentType::kInteger, weights, 3, "Weights."),
              Hidden(Switch("secret", ArgumentType::kInteger, &secret, "Hidden.")),
              AtLevel(Switch("expert", ArgumentType::kBool, &expert, "Expert."), 2),
              Flagless(ArgumentType::kStr, &positional, "Input file."),
              Switch("help", ArgumentType::kUnsigned, &help, "Help.", ArgumentKind::kHelp), Header(nullptr)});
  }
};

// W is the widest of (flag length + 2) + type name length + 2 over every record but the headers,
// hidden and higher-level ones included: "weights" gives 7 + 2 + 7 + 2 = 18. Entries are padded to
// W + 1 = 19 characters, so help texts begin at column 23 (1-based); the array entry's 'X' pushes
// its own help text one column further, and the argument-file entry (20 characters) as well.
const char kUsageHead[] =
    "Required: <>; Optional: []; Flagless arguments must be in order.\n"
    "**** Inputs\n"
    " [-name str]          Input name. {null}\n"
    " [-label str]         Label. {}\n";
// Holds the run of lines that are the same in both full listings. The "count" line is left out
// because the tests give it different values, and the text stops before "expert", which depends on
// the usage level.
const char kUsageTail[] =
    " [-ratio double]      Ratio. {1.000000e+00}\n"
    " [-scale float]       Scale. {2.500000e-01}\n"
    " [-limit unsigned]    Limit. {4000000000}\n"
    " [-mark char]         Mark. {m}\n"
    "**** Output\n"
    " [-weightsX integer]   Weights. {7}\n";
// Closes each usage listing that runs to its end, even for an empty table or a prefix that matches
// nothing.
const char kArgumentFileLine[] = " [-argsfilename str]   File to obtain additional arguments from. {}\n";

TEST(PrintUsage, ListsEveryVisibleRecordWithItsValue) {
  UsageTable t;
  // The std::string around the first literal makes the following + operators concatenate strings;
  // two character arrays cannot be added. The null program name leaves three spaces after
  // "Usage:", and the lone "\n" comes from the header without text.
  const std::string want = std::string("Usage:   [[[-flag] [option]] ...]\n") + kUsageHead +
                           " <-count integer>     Count. {3}\n" + kUsageTail +
                           " [str]                Input file. {in.csv}\n"
                           " [-help unsigned]     Help. {0}\n"
                           "\n" +
                           kArgumentFileLine;
  EXPECT_EQ(CapturedStderr([] { PrintUsage(nullptr, true); }), want);
}

TEST(PrintUsage, AfterHelpShowsTheValuesGivenAndTheUsageLevel) {
  UsageTable t;
  // "-5" is read as the value of -count although it starts with a dash. "other.csv" follows a
  // completed flag and value, so it goes to the flagless record.
  ArgumentVector v{"prog", "-count", "-5", "-help", "2", "-name", "x.csv", "other.csv"};
  // A help request ends the process after printing, here with status 0 and on standard output, so
  // the call cannot run in the test process itself.
  const ChildOutcome child = RunInChild([&] { ParseArgumentsOrExit(v.argc(), v.argv(), "help"); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out, std::string("Usage: prog  [[[-flag] [option]] ...]\n") +
                           "Required: <>; Optional: []; Flagless arguments must be in order.\n"
                           "**** Inputs\n"
                           " [-name str]          Input name. {x.csv}\n"
                           " [-label str]         Label. {}\n"
                           " <-count integer>     Count. {-5}\n" +
                           kUsageTail +
                           " [-expert bool]       Expert. {F}\n"
                           " [str]                Input file. {other.csv}\n"
                           " [-help unsigned]     Help. {2}\n"
                           "\n" +
                           kArgumentFileLine);
  // The help switch without a number asks for level 1.
  UsageTable again;
  // "-help" is followed by another flag, so it takes no number and its value becomes 1. The
  // repeated -count shows that the last value wins and that parsing goes on past -help before
  // anything prints: the listing has {4}, not {1}.
  ArgumentVector bare{"prog", "-count", "1", "-help", "-count", "4"};
  const ChildOutcome level1 = RunInChild([&] { ParseArgumentsOrExit(bare.argc(), bare.argv(), "help"); });
  EXPECT_EQ(level1.status, 0);
  EXPECT_EQ(level1.out.find("Expert."), std::string::npos);
  EXPECT_NE(level1.out.find(" <-count integer>     Count. {4}\n"), std::string::npos);
  EXPECT_NE(level1.out.find(" [-help unsigned]     Help. {1}\n"), std::string::npos);
}

TEST(PrintUsage, PrefixSelectsSwitchesHiddenOnesIncluded) {
  UsageTable t;
  const std::string head =
      "Usage:   [[[-flag] [option]] ...]\n"
      "Required: <>; Optional: []; Flagless arguments must be in order.\n";
  struct Case {
    const char* prefix;
    std::string body;
  };
  // "s" picks "scale" and the hidden "secret" in table order. "ca" matches the headers' marker but
  // not "count"; the third header has no text and gives the blank line. "zz" leaves just the
  // opening lines and the closing one.
  for (const Case& c : {
           Case{"s",
                " [-scale float]       Scale. {2.500000e-01}\n"
                " [-secret integer]    Hidden. {5}\n"},
           // Headers carry the marker "categflg" as their flag.
           Case{"ca", "**** Inputs\n**** Output\n\n"},
           Case{"zz", ""},
       }) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(CapturedStderr([&] { PrintUsage(c.prefix, true); }), head + c.body + kArgumentFileLine);
  }
}

TEST(PrintUsage, EmptyTable) {
  UseTable({});
  EXPECT_EQ(CapturedStderr([] { PrintUsage(nullptr, true); }),
            "Usage:   [[[-flag] [option]] ...]\n"
            "Required: <>; Optional: []; Flagless arguments must be in order.\n"
            " [-argsfilename str]   File to obtain additional arguments from. {}\n");
}

TEST(PrintUsage, GoesToStandardOutputByDefault) {
  UseTable({});
  // Passing false selects standard output; the empty error text shows that nothing is written to
  // both streams.
  const ChildOutcome child = RunInChild([] { PrintUsage(nullptr, false); });
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out,
            "Usage:   [[[-flag] [option]] ...]\n"
            "Required: <>; Optional: []; Flagless arguments must be in order.\n"
            " [-argsfilename str]   File to obtain additional arguments from. {}\n");
}

TEST(PrintUsage, UnknownTypeEndsTheProcess) {
  int odd = 0;
  // W = 3 + 2 + len("error: unknown type") + 2 = 26: the entry is 27 characters.
  UseTable({Switch("odd", static_cast<ArgumentType>(7), &odd, "Odd.")});
  const ChildOutcome child = RunInChild([] { PrintUsage(nullptr, false); });
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Argument Error: Internal argument error\n");
  EXPECT_EQ(child.out,
            "Usage:   [[[-flag] [option]] ...]\n"
            "Required: <>; Optional: []; Flagless arguments must be in order.\n"
            " [-odd error: unknown type]   Odd. {");
}

TEST(ArgumentTypeName, NamesEveryType) {
  struct Case {
    int type;
    const char* want;
  };
  // The integers tie each name to its enumerator's numeric value, so reordering the enum fails
  // here. 7 and -1 lie just outside the valid range on either side.
  for (const Case& c :
       {Case{0, "integer"}, Case{1, "unsigned"}, Case{2, "float"}, Case{3, "double"}, Case{4, "str"},
        Case{5, "char"}, Case{6, "bool"}, Case{7, "error: unknown type"}, Case{-1, "error: unknown type"}}) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(ArgumentTypeName(static_cast<ArgumentType>(c.type)), c.want);
  }
}

TEST(PrintArgumentsAsFile, WritesFlagTypeValueAndHelp) {
  UsageTable t;
  // Unlike the usage listing, the dump includes the hidden and level 2 records and has no closing
  // line for the argument file. Headers come out as bool records with value F, and the one without
  // text still gets "# " with its trailing space.
  const ChildOutcome child = RunInChild([] { PrintArgumentsAsFile(stdout); });
  EXPECT_EQ(child.out,
            "categflg:bool = F; # **** Inputs\n"
            "name:str = null; # Input name.\n"
            "label:str = ; # Label.\n"
            "count:integer = 3; # Count.\n"
            "ratio:double = 1.000000e+00; # Ratio.\n"
            "scale:float = 2.500000e-01; # Scale.\n"
            "limit:unsigned = 4000000000; # Limit.\n"
            "mark:char = m; # Mark.\n"
            "categflg:bool = F; # **** Output\n"
            "weights:integer = 7; # Weights.\n"
            "secret:integer = 5; # Hidden.\n"
            "expert:bool = F; # Expert.\n"
            ":str = in.csv; # Input file.\n"
            "help:unsigned = 0; # Help.\n"
            "categflg:bool = F; # \n");
}

TEST(PrintArgumentAsFileLine, UnknownTypeEndsTheProcess) {
  int odd = 0;
  const ChildOutcome child = RunInChild([&] {
    // The record is passed directly, so no table is needed. Flag, type name and " = " are written
    // before the unknown type 9 ends the process with status 1.
    const ArgumentRecord record("odd", ArgumentKind::kOptional, &odd, static_cast<ArgumentType>(9), "Odd.");
    PrintArgumentAsFileLine(record, stdout);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "odd:error: unknown type = ");
  EXPECT_EQ(child.err, "Argument Error: Internal argument error\n");
}

}  // namespace
}  // namespace tarnella
