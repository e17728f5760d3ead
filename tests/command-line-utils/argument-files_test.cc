/*
 * Checks how switch settings are read from a text file, mostly through ParseArguments with a
 * switch that names the file and once by calling ReadArgumentsFile directly. A test builds a
 * FileTable, which fills the process-wide table with records pointing at the object's own members,
 * then writes a file into a TempDirectory, parses, and reads the results out of the FileTable. The
 * FileTable must therefore exist before the parse and stay alive through it. Record state such as
 * counts and array indexes lasts from one parse to the next until the table is rebuilt. Where the
 * parser is expected to end the process, it runs in a child.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command-line-utils/argument-parser.h"
#include "parser_test_support.h"

namespace tarnella {
namespace {

using testing::ArgumentVector;
using testing::ArraySwitch;
using testing::CapturedStderr;
using testing::ChildOutcome;
using testing::kReturned;
using testing::Record;
using testing::RunInChild;
using testing::Switch;
using testing::TempDirectory;
using testing::TextVariable;
using testing::UseTable;

using testing::kBool;
using testing::kInt;
using testing::kStr;

// The records keep the addresses of these members, so an object must not be copied or moved while
// its table is in use. The flags are chosen to collide: "fl" begins both flnonormalize and
// flfilename, while no flag begins with 'a', which leaves "-a" free to mean the argument-file
// switch.
struct FileTable {
  int seed = 0, sumsize = 0, weights[3] = {0, 0, 0};
  bool flnonormalize = false, quiet = false, help = false;
  TextVariable flfilename;

  // Only the record of seed takes the kind, so a test can have exactly one required switch and
  // control whether it is given.
  explicit FileTable(ArgumentKind seedKind = ArgumentKind::kOptional) {
    UseTable({Switch("seed", kInt, &seed, "", seedKind), Switch("sumsize", kInt, &sumsize),
              Switch("flnonormalize", kBool, &flnonormalize), Switch("flfilename", kStr, &flfilename.value),
              Switch("quiet", kBool, &quiet, "", ArgumentKind::kToggle),
              Switch("help", kBool, &help, "", ArgumentKind::kHelp),
              ArraySwitch("weights", kInt, weights, 3)});
  }
};

// Replaces every "{F}" in `text` with the file's path.
std::string WithFile(std::string text, const std::string& file) {
  // The search resumes at the start of the inserted path, not after it, so the path must not
  // contain "{F}" itself.
  for (size_t at = text.find("{F}"); at != std::string::npos; at = text.find("{F}", at)) {
    text.replace(at, 3, file);
  }
  return text;
}

struct Parsed {
  ParseStatus status;
  std::string err;
};
// The argument vector is gone once this returns, so a text value read afterwards has to be the
// parser's own copy. The status starts as an error, so a success can only come from the parse.
Parsed ParseWith(const std::vector<std::string>& args) {
  ArgumentVector v(args);
  Parsed p{kParseError, ""};
  p.err = CapturedStderr([&] { p.status = ParseArguments(v.argc(), v.argv()); });
  return p;
}

// A line's switch name ends at the first blank or '='. The value is the first word after the first
// '=', and a '#' cuts off the rest of the line. Words between the name and '=' are dropped: "su
// 1=3" stores 3 in sumsize. An unknown name gives a warning and reading goes on, whereas on the
// command line it is an error; an ambiguous name or a failed conversion stops at that line.
TEST(ReadArgumentsFile, LinesSetSwitches) {
  struct Case {
    const char* name;
    std::string content;
    int seed;
    int sumsize;
    bool flnonormalize;
    // "<null>" is the text expected when no line sets the variable.
    const char* flfilename;
    bool quiet;
    ParseStatus status;
    const char* err;
  };
  const ParseStatus ok = kParseSuccess;
  // Three lines "quiet" take the toggle from false to true, false and true again. In
  // "fl=x\nseed=4\n" the first line is ambiguous, so seed stays 0. Lines that begin with '=' have
  // an empty name and are passed over without a message.
  for (const Case& c : {
           Case{"equals", "seed=5\n", 5, 0, false, "<null>", false, ok, ""},
           Case{"blanks around equals", "seed = 5\n", 5, 0, false, "<null>", false, ok, ""},
           Case{"comment after value", "seed =5 # five\n", 5, 0, false, "<null>", false, ok, ""},
           Case{"tabs", " \t seed\t=\t5\t\n", 5, 0, false, "<null>", false, ok, ""},
           Case{"first equals after blanks", "seed 5 = 7\n", 7, 0, false, "<null>", false, ok, ""},
           Case{"last line without newline", "sumsize=2\nseed=9", 9, 2, false, "<null>", false, ok, ""},
           Case{"prefix", "se=6\nsu 1=3\n", 6, 3, false, "<null>", false, ok, ""},
           Case{"CRLF line end", "seed=5\r\n", 5, 0, false, "<null>", false, ok, ""},
           Case{"CRLF ends a text value", "flfilename = fl.csv\r\nsumsize = 2\r\n", 0, 2, false, "fl.csv",
                false, ok, ""},
           Case{"CRLF ends a flag without value", "quiet\r\n", 0, 0, false, "<null>", true, ok, ""},
           Case{"carriage return inside a line stays", "flfilename=a\rb\r\n", 0, 0, false, "a\rb", false, ok,
                ""},
           Case{"value without equals is no value", "seed 5\n", 0, 0, false, "<null>", false, kParseError,
                "Argument Error: Integer argument needed: seed\nArgument Error: Error in {F}\n"},
           Case{"boolean without equals", "flnonormalize off\n", 0, 0, true, "<null>", false, ok, ""},
           Case{"boolean word", "flnonormalize\nflnonormalize = off\n", 0, 0, false, "<null>", false, ok, ""},
           Case{"toggle without value inverts", "quiet\nquiet\nquiet\n", 0, 0, false, "<null>", true, ok, ""},
           Case{"value ends at a blank", "flfilename = my data.csv\n", 0, 0, false, "my", false, ok, ""},
           Case{"comment inside value", "flfilename=a#b\n", 0, 0, false, "a", false, ok, ""},
           Case{"leading dash names no switch", "-seed=5\nsumsize=1\n", 0, 1, false, "<null>", false, ok,
                "Argument Warning: Skipping unknown switch in {F} : -seed,\n"},
           Case{"unknown switch", "bogus 1\nseed=3\n", 3, 0, false, "<null>", false, ok,
                "Argument Warning: Skipping unknown switch in {F} : bogus,\n"},
           Case{"comments and blank lines", "# only comments\n\n   \n\t# x=1\n", 0, 0, false, "<null>", false,
                ok, ""},
           Case{"empty file", "", 0, 0, false, "<null>", false, ok, ""},
           Case{"empty flag", "=5\n = 6\n", 0, 0, false, "<null>", false, ok, ""},
           Case{"ambiguous stops reading", "fl=x\nseed=4\n", 0, 0, false, "<null>", false, kParseError,
                "Argument Error: Ambiguous switch in {F} : fl\n"},
           Case{"failure keeps earlier lines", "seed=1\nseed=x\nsumsize=3\n", 1, 0, false, "<null>", false,
                kParseError,
                "Argument Error: Integer argument needed: seed x\nArgument Error: Error in {F}\n"},
       }) {
    SCOPED_TRACE(c.name);
    FileTable t;
    TempDirectory dir;
    const std::string file = dir.Write("args.txt", c.content);
    const Parsed p = ParseWith({"p", "-argsfilename", file});
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.err, WithFile(c.err, file));
    EXPECT_EQ(t.seed, c.seed);
    EXPECT_EQ(t.sumsize, c.sumsize);
    EXPECT_EQ(t.flnonormalize, c.flnonormalize);
    EXPECT_EQ(t.flfilename.Text(), c.flfilename);
    EXPECT_EQ(t.quiet, c.quiet);
  }
}

TEST(ReadArgumentsFile, TakesEffectWhereItIsNamed) {
  FileTable t;
  TempDirectory dir;
  const std::string file = dir.Write("args.txt", "seed=2\nsumsize=3\n");
  EXPECT_EQ(ParseWith({"p", "-seed", "1", "-sumsize", "1", "-a", file, "-sumsize", "4"}).status,
            kParseSuccess);
  EXPECT_EQ(t.seed, 2);     // the file overrides what came before it
  EXPECT_EQ(t.sumsize, 4);  // and what comes after overrides the file
  // Values from a file are not counted as switches taken from the command line.
  EXPECT_EQ(Record("seed").count, 1);
  // The two uses on the command line; counting the file's line as well would give 3.
  EXPECT_EQ(Record("sumsize").count, 2);
}

// A line in a file carries no index, so the value goes to the element the record currently points
// at.
TEST(ReadArgumentsFile, ArrayRecordTakesItsCurrentIndex) {
  FileTable t;
  TempDirectory dir;
  const std::string file = dir.Write("args.txt", "weights=4\n");
  EXPECT_EQ(ParseWith({"p", "-args", file}).status, kParseSuccess);
  EXPECT_EQ(t.weights[0], 4);
  // The table is not rebuilt in between: -weights3 stores 1 and leaves the index at 2, and the
  // file's 4 then overwrites that same element.
  EXPECT_EQ(ParseWith({"p", "-weights3", "1", "-args", file}).status, kParseSuccess);
  EXPECT_EQ(t.weights[2], 4);
}

// Values from a file do not raise a record's count, so the check for required switches cannot rest
// on the count alone.
TEST(ReadArgumentsFile, ValuesCountForRequiredSwitches) {
  FileTable t(ArgumentKind::kRequired);
  TempDirectory dir;
  EXPECT_EQ(ParseWith({"p", "-sumsize", "1"}).status, kParseMissingRequired);
  const std::string file = dir.Write("args.txt", "seed=8\n");
  EXPECT_EQ(ParseWith({"p", "-argsfilename", file}).status, kParseSuccess);
  EXPECT_EQ(t.seed, 8);
}

TEST(ReadArgumentsFile, CanBeReadBeforeAnyParse) {
  FileTable t(ArgumentKind::kRequired);
  TempDirectory dir;
  EXPECT_TRUE(ReadArgumentsFile(dir.Write("args.txt", "seed 1 = 8\n").c_str()));
  EXPECT_EQ(t.seed, 8);
  // The result is true when something is missing, so false means the file satisfied the required
  // seed. The argument false keeps the check from printing.
  EXPECT_FALSE(CheckRequiredArguments(false));
}

TEST(ReadArgumentsFile, UnreadableFileIsAnError) {
  TempDirectory dir;
  const std::string missing = dir.path() + "/missing.txt";
  // On POSIX systems a directory can be opened for reading and only the read itself fails, so it
  // is a different case from a path that does not exist.
  for (const std::string& file : {missing, dir.path()}) {
    SCOPED_TRACE(file);
    FileTable t;
    const Parsed p = ParseWith({"p", "-argsfilename", file, "-seed", "3"});
    EXPECT_EQ(p.status, kParseError);
    EXPECT_EQ(p.err, "Argument Error: Can't file argument file: " + file + "\n");
    // The parse stops at the file, so the -seed 3 after it is never stored.
    EXPECT_EQ(t.seed, 0);
  }
}

TEST(ReadArgumentsFile, LineLengthIsLimited) {
  TempDirectory dir;
  // "flfilename=" is 11 characters: 11 + 32755 = 32766 is the longest line allowed.
  {
    FileTable t;
    const std::string value(32755, 'x');
    const std::string file = dir.Write("long.txt", "flfilename=" + value + "\nseed=1\n");
    EXPECT_EQ(ParseWith({"p", "-args", file}).status, kParseSuccess);
    EXPECT_EQ(t.flfilename.Text(), value);
    EXPECT_EQ(t.seed, 1);
  }
  {
    // One character more, 11 + 32756 = 32767, is refused. Lines are applied as they are read, so
    // seed keeps the 1 from before the long line and the 2 after it is not reached.
    FileTable t;
    const std::string file =
        dir.Write("too-long.txt", "seed=1\nflfilename=" + std::string(32756, 'x') + "\nseed=2\n");
    const Parsed p = ParseWith({"p", "-args", file});
    EXPECT_EQ(p.status, kParseError);
    EXPECT_EQ(p.err, "Argument Error: Line length too long in command line parameter arguments file: " +
                         file + "\n");
    EXPECT_EQ(t.seed, 1);
    EXPECT_EQ(t.flfilename.Text(), "<null>");
  }
}

TEST(ReadArgumentsFile, NestedArgumentFileEndsTheProcess) {
  TempDirectory dir;
  const std::string other = dir.Write("other.txt", "seed=1\n");
  // Three spellings that all select the argument-file switch: a prefix with '=', the full name
  // followed by a blank, and the shortest prefix without a value. The last one shows that the
  // nesting is refused before a file name is looked for.
  for (const std::string& line : {"args=" + other, "argsfilename " + other, std::string("a")}) {
    SCOPED_TRACE(line);
    FileTable t;
    const std::string file = dir.Write("args.txt", "seed=2\n" + line + "\n");
    ArgumentVector v{"p", "-argsfilename", file};
    const ChildOutcome child = RunInChild([&] { ParseArguments(v.argc(), v.argv()); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "Argument Error: Can not recursively parse arguments from files\n\n");
  }
}

// The usage depends on how often the help switch was counted, not on its variable. The line sets
// help to true but leaves the count at 0, so ParseArgumentsOrExit returns true and prints nothing.
// The child prints the values itself because the test gets back only its status and output.
TEST(ReadArgumentsFile, HelpLineNeverPrintsTheUsage) {
  FileTable t;
  TempDirectory dir;
  const std::string file = dir.Write("args.txt", "help\nseed=3\n");
  ArgumentVector v{"p", "-argsfilename", file};
  const ChildOutcome child = RunInChild([&] {
    const bool ok = ParseArgumentsOrExit(v.argc(), v.argv(), "help");
    std::printf("returned %d help %d seed %d count %d", ok, t.help, t.seed, Record("help").count);
  });
  EXPECT_EQ(child.status, kReturned);
  EXPECT_EQ(child.out, "returned 1 help 1 seed 3 count 0");
  EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace tarnella
