/*
 * Checks the command-line parser from the inside out: finding a record by name, splitting off an
 * array index, converting one value, building records, and then whole command lines with their
 * required switches and usage text. The parser works on one process-wide table, defined here. A
 * test fills it with UseTable, often through a struct whose members are the variables the records
 * point at, so those variables must outlive every parse. Counts, indexes and filled positional
 * records carry over from one parse to the next. Messages are compared word for word, and calls
 * that end the process run in a child.
 */
#include "command-line-utils/argument-parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser_test_support.h"

namespace tarnella {

// The process-wide table every test of this folder rebuilds with UseTable.
ArgumentRecord CommandLineOptionTable[testing::kTestTableCapacity];

namespace {

using testing::ArgumentVector;
using testing::ArraySwitch;
using testing::CapturedStderr;
using testing::ChildOutcome;
using testing::Flagless;
using testing::Header;
using testing::kReturned;
using testing::Record;
using testing::RunInChild;
using testing::Switch;
using testing::TextVariable;
using testing::UseTable;

using testing::kBool;
using testing::kChar;
using testing::kDouble;
using testing::kFloat;
using testing::kInt;
using testing::kStr;
using testing::kUnsigned;

// A table with the situations of the lookup: switches sharing a prefix, two category headers
// (whose marker "categflg" begins with "ca"), one flag that begins another, the help switch, a
// flagless record and two array records.
struct LookupTable {
  TextVariable flfilename, fl2filename;
  int flrows = -1, seed = 0, sumsize = 0, weights[3] = {0, 0, 0};
  bool help = false, verb = false, verbose = false;
  double widths[2] = {0, 0};
  TextVariable positional;

  // The tests below rely on how these names collide: "fl" begins three flags, "s" begins seed and
  // sumsize, "w" begins both arrays, and "verb" is a whole flag as well as the start of verbose. A
  // new record can turn a prefix that is unique now into an ambiguous one and so change
  // expectations in several tests.
  LookupTable() {
    UseTable({Header("**** Files"), Switch("flfilename", kStr, &flfilename.value),
              Switch("fl2filename", kStr, &fl2filename.value), Switch("flrows", kInt, &flrows),
              Switch("help", kBool, &help, "", ArgumentKind::kHelp), Header("**** Misc"),
              Switch("seed", kInt, &seed), Switch("sumsize", kInt, &sumsize), Switch("verb", kBool, &verb),
              Switch("verbose", kBool, &verbose), ArraySwitch("weights", kInt, weights, 3),
              ArraySwitch("widths", kDouble, widths, 2), Flagless(kStr, &positional.value)});
  }
};

// What follows "Unknown switch" when no switch is near.
const std::string kNoNearest = "Options take one dash and a space before their value: -zzz <value>\n";

// Turns a lookup into one word, so a single string comparison checks both the outcome and the
// record. The record is read only for kFound.
std::string Describe(const ArgumentLookup& found) {
  switch (found.outcome) {
    case LookupOutcome::kNotFound:
      return "none";
    case LookupOutcome::kAmbiguous:
      return "ambiguous";
    case LookupOutcome::kArgumentFileSwitch:
      return "argsfilename";
    case LookupOutcome::kReportedError:
      return "error";
    case LookupOutcome::kFound:
      // The flag of a header is only a marker, so a header gets a word of its own and cannot pass
      // for a switch.
      return IsCategoryArgumentRecord(*found.record) ? "header" : found.record->flag;
  }
  // Reached only if the outcome holds none of the listed values. Without a default case, compilers
  // that check switches over enums can point out a new outcome that is not handled here.
  return "?";
}

// A name selects a record when it begins that record's flag and no other candidate's, or when it
// equals a flag. The built-in "argsfilename" competes like a flag of the table.
TEST(FindArgumentRecord, AcceptsUnambiguousPrefixes) {
  LookupTable t;
  struct Case {
    const char* name;
    const char* want;
  };
  for (const Case& c : {
           // "ca" is ambiguous because both headers carry the same marker, so headers take part in
           // the search. The empty name begins every flag. "sumsizes" is longer than the flag it
           // resembles and finds nothing. The dash is not part of a name, so "-seed" finds nothing
           // either.
           Case{"fl", "ambiguous"},
           Case{"flf", "flfilename"},
           Case{"fl2", "fl2filename"},
           Case{"flr", "flrows"},
           Case{"s", "ambiguous"},
           Case{"se", "seed"},
           Case{"sumsize", "sumsize"},
           Case{"sumsizes", "none"},
           Case{"ca", "ambiguous"},
           Case{"h", "help"},
           Case{"he", "help"},
           Case{"verb", "verb"},
           Case{"verbo", "verbose"},
           Case{"ver", "ambiguous"},
           Case{"w", "ambiguous"},
           Case{"we", "weights"},
           Case{"a", "argsfilename"},
           Case{"args", "argsfilename"},
           Case{"argsfilename", "argsfilename"},
           Case{"argsfilenamex", "none"},
           Case{"", "ambiguous"},
           Case{"-seed", "none"},
           Case{"noflg", "none"},
           Case{"nofl", "none"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, c.name)), c.want);
  }
}

TEST(FindArgumentRecord, ExactMatchWinsOnlyWhenPreferred) {
  LookupTable t;
  // Without the preference "verb" begins two flags and neither wins, so the switch could not be
  // given by its full name. "verbo" begins only verbose, so the setting makes no difference to it.
  PreferExactMatch = false;
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "verb")), "ambiguous");
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "verbo")), "verbose");
  PreferExactMatch = true;
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "verb")), "verb");
}

TEST(FindArgumentRecord, ArgumentFileSwitchMakesPrefixesAmbiguous) {
  // A record beginning with 'a' shares every short prefix with "argsfilename".
  int alpha = 0;
  // Shares "args" with the built-in name and parts from it at the fifth letter: "argsf" leaves
  // only the built-in, "argsx" only this record.
  int argsx = 0;
  UseTable({Switch("alpha", kInt, &alpha), Switch("argsx", kInt, &argsx)});
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "a")), "ambiguous");
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "args")), "ambiguous");
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "argsf")), "argsfilename");
  EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, "argsx")), "argsx");
}

// With 1 only array records are candidates, with 0 only the others; without the argument both are.
// The built-in file switch counts as no array, so "a" finds it with 0 and nothing with 1. "w"
// stays ambiguous with 1 because weights and widths are both arrays.
TEST(FindArgumentRecord, ArrayFormConsidersOnlyMatchingRecords) {
  LookupTable t;
  struct Case {
    const char* name;
    int isArray;
    const char* want;
  };
  for (const Case& c :
       {Case{"w", 1, "ambiguous"}, Case{"wi", 1, "widths"}, Case{"se", 1, "none"}, Case{"a", 1, "none"},
        Case{"a", 0, "argsfilename"}, Case{"we", 0, "none"}, Case{"s", 0, "ambiguous"}}) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.isArray));
    EXPECT_EQ(Describe(FindArgumentRecord(CommandLineOptionTable, c.name, c.isArray)), c.want);
  }
}

// The trailing digits are cut off and the rest is looked up among the array records. Indexes are
// written from 1 and stored from 0: "-weights2" becomes the name "weights" with index 1. When no
// array record fits, the result is a silent "none", which lets the caller go on to report an
// unknown switch. An ambiguous name or an index out of bounds is printed here and returned as an
// error.
TEST(FindArrayArgumentRecord, TakesTheIndexFromTrailingDigits) {
  LookupTable t;
  struct Case {
    const char* text;
    const char* want;
    int index;  // of the record found
    const char* err;
  };
  for (const Case& c : {
           // The index with twenty digits does not fit in 64 bits; it must still come out as out
           // of bounds and not wrap around to a valid element.
           Case{"-weights2", "weights", 1, ""},
           Case{"-we3", "weights", 2, ""},
           Case{"-wi1", "widths", 0, ""},
           Case{"-weights", "none", 0, ""},
           Case{"-seed2", "none", 0, ""},  // seed is no array record
           Case{"-args1", "none", 0, ""},
           Case{"-zz1", "none", 0, ""},
           Case{"-w1", "error", 0, "Argument Error: Ambiguous switch: -w1\n"},
           Case{"-we0", "error", 0, "Argument Error: Array index in switch (-we0) is out of bounds (1..3)\n"},
           Case{"-weights4", "error", 0,
                "Argument Error: Array index in switch (-weights4) is out of bounds (1..3)\n"},
           Case{"-wi99999999999999999999", "error", 0,
                "Argument Error: Array index in switch (-wi99999999999999999999) is out of bounds "
                "(1..2)\n"},
       }) {
    SCOPED_TRACE(c.text);
    ArgumentLookup found{};
    EXPECT_EQ(CapturedStderr([&] { found = FindArrayArgumentRecord(CommandLineOptionTable, c.text); }),
              c.err);
    EXPECT_EQ(Describe(found), c.want);
    // Only a found record has an index to compare; in the other rows the 0 is a filler.
    if (found.outcome == LookupOutcome::kFound) {
      EXPECT_EQ(found.record->index, c.index);
    }
  }
}

TEST(FindArrayArgumentRecord, WithoutIndexSuffixLooksAtEveryRecord) {
  LookupTable t;
  // The lookup is no longer narrowed to array records, so a plain switch with digits is found and
  // then refused with a message instead of giving "none". The bounds are checked before the type:
  // seed has length 1, so "-seed1" passes the bounds and fails as no array, while "-se2" already
  // fails on the bounds (1..1).
  AllowIndexSuffix = false;
  struct Case {
    const char* text;
    const char* want;
    const char* err;
  };
  for (const Case& c : {
           Case{"-seed1", "error",
                "Argument Error: Switch (-seed1) is not of type ARRAY and cannot be written as "
                "(-seedX)\n"},
           Case{"-se2", "error", "Argument Error: Array index in switch (-se2) is out of bounds (1..1)\n"},
           Case{"-we2", "weights", ""},
           // A name that selects the argument-file switch is never a record.
           Case{"-args1", "none", ""},
           Case{"-a1", "none", ""},
       }) {
    SCOPED_TRACE(c.text);
    ArgumentLookup found{};
    EXPECT_EQ(CapturedStderr([&] { found = FindArrayArgumentRecord(CommandLineOptionTable, c.text); }),
              c.err);
    EXPECT_EQ(Describe(found), c.want);
  }
}

// A text counts as a word when it is the beginning of one, whatever its case; anything longer,
// such as "truee" or "10", does not. "O" begins both "on" and "off" and is read as true. The empty
// text is read as true as well.
TEST(ParseBooleanWord, AcceptsPrefixesOfTheWordsInAnyCase) {
  struct Case {
    const char* text;
    bool isWord;
    bool value;
  };
  for (const Case& c :
       {Case{"", true, true}, Case{"t", true, true}, Case{"True", true, true}, Case{"yE", true, true},
        Case{"on", true, true}, Case{"O", true, true}, Case{"1", true, true}, Case{"F", true, false},
        Case{"no", true, false}, Case{"OfF", true, false}, Case{"0", true, false}, Case{"n", true, false},
        Case{"truee", false, false}, Case{"10", false, false}, Case{"2", false, false},
        Case{"data.csv", false, false}, Case{" yes", false, false}}) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so a call that accepts the word but stores
    // nothing is noticed.
    bool value = !c.value;
    EXPECT_EQ(ParseBooleanWord(c.text, value), c.isWord);
    // For a text that is no word, the test makes no demand on what the variable holds.
    if (c.isWord) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Converts `text` into a fresh record of `type` bound to `variable` and returns the message.
struct Conversion {
  ParseStatus status;
  bool seen;
  // The argument position that the conversion may move back by one when it did not use the
  // argument.
  int position;
  std::string err;
};
// Each call builds a new record, so only the caller's variable carries over between conversions.
// The flag is passed with its dash because it also serves as the switch as written, which the
// expected messages repeat.
Conversion Convert(const char* flag, ArgumentType type, void* variable, const char* text,
                   ArgumentKind kind = ArgumentKind::kOptional) {
  ArgumentRecord record(flag, kind, variable, type, "");
  // The start values are the ones a success must change: an error status and an unseen switch.
  // Position 5 leaves room to observe a step back to 4.
  Conversion c{kParseError, false, 5, ""};
  c.err = CapturedStderr([&] { c.status = ConvertArgumentValue(record, text, c.position, c.seen, flag); });
  return c;
}

TEST(ConvertArgumentValue, Integers) {
  struct Case {
    const char* text;
    int want;
    const char* err;
  };
  // The base follows the C prefixes, so "0x10" is 16 and "010" is 8. Leading blanks are skipped,
  // and whatever follows the number is ignored: "12abc" gives 12. The lowest value is written as a
  // subtraction because 2147483648 does not fit an int. An empty text ends the message with a
  // blank after the switch, while a missing one leaves it out.
  for (const Case& c : {
           Case{"42", 42, ""},
           Case{"-5", -5, ""},
           Case{"0x10", 16, ""},
           Case{"010", 8, ""},
           Case{"12abc", 12, ""},
           Case{" 7", 7, ""},
           Case{"2147483647", 2147483647, ""},
           Case{"-2147483648", -2147483647 - 1, ""},
           Case{"abc", 99, "Argument Error: Integer argument needed: -seed abc\n"},
           Case{"", 99, "Argument Error: Integer argument needed: -seed \n"},
           // Values beyond 32 bits are refused, not cut to their low bits (4294967297 = 2^32 + 1).
           Case{"4294967297", 99, "Argument Error: Integer argument needed: -seed 4294967297\n"},
           Case{"2147483648", 99, "Argument Error: Integer argument needed: -seed 2147483648\n"},
           Case{"-2147483649", 99, "Argument Error: Integer argument needed: -seed -2147483649\n"},
           Case{"99999999999999999999", 99,
                "Argument Error: Integer argument needed: -seed 99999999999999999999\n"},
           Case{nullptr, 99, "Argument Error: Integer argument needed: -seed\n"},
       }) {
    SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
    // 99 must survive each failure, which shows that the variable is written only after the text
    // has been accepted.
    int seed = 99;
    const Conversion r = Convert("-seed", kInt, &seed, c.text);
    EXPECT_EQ(r.err, c.err);
    // An empty message in the row stands for success. The switch may count as seen only then,
    // since a required switch with a bad value must still be reported as missing.
    EXPECT_EQ(r.status, c.err[0] == '\0' ? kParseSuccess : kParseError);
    EXPECT_EQ(r.seen, c.err[0] == '\0');
    EXPECT_EQ(seed, c.want);
  }
}

// A minus sign is refused as such, even in "-0" and after leading blanks, and not by the size of
// the result. The upper limit is exact: 4294967295 is stored, 4294967296 is refused. The 7 must
// survive each refusal.
TEST(ConvertArgumentValue, UnsignedIntegers) {
  struct Case {
    const char* text;
    unsigned want;
    const char* err;
  };
  for (const Case& c : {
           Case{"4294967295", 4294967295u, ""},
           Case{"0x1f", 31u, ""},
           Case{"0", 0u, ""},
           Case{"4294967296", 7u, "Argument Error: Unsigned integer argument needed: -n 4294967296\n"},
           Case{"-1", 7u, "Argument Error: Unsigned integer argument needed: -n -1\n"},
           // A minus wraps into range under strtoul: -(2^64 - 1) would read as 1.
           Case{"-18446744073709551615", 7u,
                "Argument Error: Unsigned integer argument needed: -n -18446744073709551615\n"},
           Case{" \t-18446744073709551615", 7u,
                "Argument Error: Unsigned integer argument needed: -n  \t-18446744073709551615\n"},
           Case{"-0", 7u, "Argument Error: Unsigned integer argument needed: -n -0\n"},
           Case{" 12", 12u, ""},
           Case{"x", 7u, "Argument Error: Unsigned integer argument needed: -n x\n"},
           Case{nullptr, 7u, "Argument Error: Unsigned integer argument needed: -n\n"},
       }) {
    SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
    unsigned n = 7;
    const Conversion r = Convert("-n", kUnsigned, &n, c.text);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(n, c.want);
  }
}

TEST(ConvertArgumentValue, RealNumbers) {
  float f = 9.0f;
  // Reads 1.5e2 = 150 and ignores the "x" after it. The two failures that follow must leave the
  // 150 in place.
  Conversion r = Convert("-f", kFloat, &f, "1.5e2x");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(f, 150.0f);
  r = Convert("-f", kFloat, &f, "abc");
  EXPECT_EQ(r.err, "Argument Error: Floating point number argument needed: -f abc\n");
  r = Convert("-f", kFloat, &f, nullptr);
  // For a float the wording depends on the failure: "Floating point number" for an unreadable
  // text, "Real number" for a missing one. A double uses "Real number" for both.
  EXPECT_EQ(r.err, "Argument Error: Real number argument needed: -f\n");
  EXPECT_EQ(f, 150.0f);

  double d = 9.0;
  r = Convert("-d", kDouble, &d, "-2.5e-3");
  EXPECT_EQ(r.err, "");
  // An exact comparison is sound here, because the same decimal text converts to the same double
  // in the program and in the parser.
  EXPECT_EQ(d, -2.5e-3);
  r = Convert("-d", kDouble, &d, "x1");
  EXPECT_EQ(r.err, "Argument Error: Real number argument needed: -d x1\n");
  r = Convert("-d", kDouble, &d, nullptr);
  EXPECT_EQ(r.err, "Argument Error: Real number argument needed: -d\n");
  EXPECT_EQ(d, -2.5e-3);
}

TEST(ConvertArgumentValue, TextsAndCharacters) {
  TextVariable s("default");
  Conversion r = Convert("-s", kStr, &s.value, "a b");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.Text(), "a b");
  // A missing text is refused without touching the variable, so the earlier "a b" is still there.
  r = Convert("-s", kStr, &s.value, nullptr);
  EXPECT_EQ(r.err, "Argument Error: String argument needed: -s\n");
  EXPECT_EQ(s.Text(), "a b");

  struct Case {
    const char* text;
    char want;
    const char* err;
  };
  // Exactly one character is required, so both the empty text and "xy" fail. A lone "-" is a value
  // here and not the start of a switch. This is the one type whose message says "(missing)" when
  // no text was given.
  for (const Case& c : {Case{"x", 'x', ""}, Case{"-", '-', ""},
                        Case{"xy", 'q', "Argument Error: Character argument needed: -c xy\n"},
                        Case{"", 'q', "Argument Error: Character argument needed: -c \n"},
                        Case{nullptr, 'q', "Argument Error: Character argument needed: -c (missing)\n"}}) {
    SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
    char ch = 'q';
    EXPECT_EQ(Convert("-c", kChar, &ch, c.text).err, c.err);
    EXPECT_EQ(ch, c.want);
  }
}

TEST(ConvertArgumentValue, Booleans) {
  struct Case {
    ArgumentKind kind;
    bool before;
    const char* text;
    bool want;
    int position;  // starts at 5; a following switch is given back
    const char* err;
  };
  constexpr ArgumentKind kOpt = ArgumentKind::kOptional;
  constexpr ArgumentKind kToggle = ArgumentKind::kToggle;
  // A text that starts with a dash is taken as the next switch: the boolean acts as if it had no
  // value, and the position goes from 5 to 4 so that the caller reads that argument again. Without
  // a value an optional boolean becomes true whatever it held, while a toggle is inverted. A text
  // such as "data.csv", which is neither a word nor a switch, is an error and leaves the variable
  // alone.
  for (const Case& c : {
           Case{kOpt, false, nullptr, true, 5, ""},
           Case{kOpt, true, nullptr, true, 5, ""},
           Case{kOpt, false, "-seed", true, 4, ""},
           Case{kOpt, true, "off", false, 5, ""},
           Case{kOpt, false, "Y", true, 5, ""},
           Case{kOpt, false, "data.csv", false, 5, "Argument Error: Boolean argument needed: -b data.csv\n"},
           Case{kToggle, false, nullptr, true, 5, ""},
           Case{kToggle, true, nullptr, false, 5, ""},
           Case{kToggle, true, "-x", false, 4, ""},
           // A word is stored as it is, also for a toggle.
           Case{kToggle, true, "yes", true, 5, ""},
           Case{kToggle, false, "no", false, 5, ""},
       }) {
    SCOPED_TRACE(std::string(c.text == nullptr ? "(none)" : c.text) + " kind " +
                 std::to_string(static_cast<int>(c.kind)) + " before " + std::to_string(c.before));
    bool b = c.before;
    const Conversion r = Convert("-b", kBool, &b, c.text, c.kind);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(b, c.want);
    EXPECT_EQ(r.position, c.position);
  }
}

TEST(ConvertArgumentValue, UnsignedHelpSetsTheUsageLevel) {
  struct Case {
    const char* text;
    unsigned want;
    int position;
  };
  // Without a number the level is 1, and a following switch is given back as it is for booleans.
  // "abc" still counts as the switch being given and raises no error, but it leaves both the
  // variable and UsageLevel at 9.
  for (const Case& c : {Case{nullptr, 1u, 5}, Case{"3", 3u, 5}, Case{"-seed", 1u, 4}, Case{"abc", 9u, 5}}) {
    SCOPED_TRACE(c.text == nullptr ? "(none)" : c.text);
    // Both are set again for each row, so the 9 expected for "abc" cannot be left over from the
    // row before.
    UsageLevel = 9;
    unsigned level = 9;
    const Conversion r = Convert("-help", kUnsigned, &level, c.text, ArgumentKind::kHelp);
    EXPECT_EQ(r.status, kParseSuccess);
    EXPECT_TRUE(r.seen);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.position, c.position);
    EXPECT_EQ(level, c.want);
    EXPECT_EQ(UsageLevel, static_cast<int>(c.want));
  }
  // UsageLevel is global and outlives this test, so the 9 must not stay behind.
  UsageLevel = 1;
}

TEST(ConvertArgumentValue, UnknownTypeEndsTheProcess) {
  int x = 0;
  const ChildOutcome child = RunInChild([&] {
    // The cast yields a type value that the conversion does not handle. That is a mistake in the
    // table and not in the user's input, so it ends the process instead of returning an error
    // status.
    ArgumentRecord record("x", ArgumentKind::kOptional, &x, static_cast<ArgumentType>(7), "");
    bool seen = false;
    int position = 0;
    ConvertArgumentValue(record, "1", position, seen, "-x");
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Argument Error: Unknown internal argument\n");
}

TEST(ArgumentRecord, ConstructionChecksEndTheProcess) {
  bool b = false;
  int i = 0;
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* err;
  };
  // A toggle must be boolean because it is inverted, and a help switch cannot be an array.
  // Reinitialize can change the kind of an existing record while its type stays int, so it has to
  // repeat the check. The last row is the valid counterpart: the child returns normally and prints
  // nothing.
  for (const Case& c : {
           Case{"toggle int", [&] { ArgumentRecord r("t", ArgumentKind::kToggle, &i, kInt, ""); },
                "Argument Error: A toggle argument must boolean\n"},
           Case{"help array", [&] { ArgumentRecord r("h", ArgumentKind::kHelp, &b, kBool, "", 1, 1); },
                "INTERNAL ERROR: Cannot have a flag of kind Help that is also of type ARRAY.\n"},
           Case{"reinitialised toggle",
                [&] {
                  ArgumentRecord r("t", ArgumentKind::kOptional, &i, kInt, "");
                  r.Reinitialize("t", ArgumentKind::kToggle, "");
                },
                "Argument Error: A toggle argument must boolean\n"},
           Case{"toggle bool", [&] { ArgumentRecord r("t", ArgumentKind::kToggle, &b, kBool, ""); }, ""},
       }) {
    SCOPED_TRACE(c.name);
    const ChildOutcome child = RunInChild(c.build);
    EXPECT_EQ(child.status, c.err[0] == '\0' ? kReturned : 1);
    EXPECT_EQ(child.err, c.err);
  }
}

TEST(ArgumentRecord, FormsAndCopies) {
  int weights[4] = {0, 0, 0, 0};
  ArgumentRecord array("w", ArgumentKind::kRequired, weights, kInt, "weights", 1, 4, true, 3);
  // Index and count are set away from 0 so that the resets checked below can be seen.
  array.index = 2;
  array.count = 5;
  // A copy takes over the flag, kind, variable, type and help text, and nothing else. It is no
  // array, has length 1, is visible at level 1, and starts with index and count at 0. Code that
  // copies an array record must set the array form again.
  const ArgumentRecord copy(array);
  EXPECT_STREQ(copy.flag, "w");
  EXPECT_EQ(copy.kind, ArgumentKind::kRequired);
  EXPECT_EQ(copy.value, static_cast<void*>(weights));
  EXPECT_EQ(copy.type, kInt);
  EXPECT_STREQ(copy.help, "weights");
  EXPECT_EQ(copy.isArray, 0);
  EXPECT_EQ(copy.length, 1);
  EXPECT_EQ(copy.index, 0);
  EXPECT_EQ(copy.count, 0);
  EXPECT_FALSE(copy.hidden);
  EXPECT_EQ(copy.level, 1);

  // Unlike a copy, this keeps the same record and changes how it is presented. The variable and
  // its type stay, since they belong together, while index and count start again at 0.
  array.Reinitialize("v", ArgumentKind::kOptional, "other", 0, 1, false, 2);
  EXPECT_STREQ(array.flag, "v");
  EXPECT_EQ(array.value, static_cast<void*>(weights));
  EXPECT_EQ(array.type, kInt);
  EXPECT_EQ(array.index, 0);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.level, 2);

  const ArgumentRecord header("**** Header");
  EXPECT_TRUE(IsCategoryArgumentRecord(header));
  EXPECT_STREQ(header.flag, "categflg");
  EXPECT_EQ(header.type, kBool);
  EXPECT_EQ(header.level, 1);
  const ArgumentRecord terminator;
  EXPECT_EQ(terminator.flag, nullptr);
  EXPECT_STREQ(terminator.help, "");
  EXPECT_EQ(terminator.value, header.value);  // the one variable shared by headers and terminator
  const ArgumentRecord positional(ArgumentKind::kOptional, weights, kInt, "");
  EXPECT_TRUE(IsFlaglessArgumentRecord(positional));
  // Markers are recognised by identity, never by their text.
  char lookalike[] = "categflg";
  // The text sits in an array of its own, which guarantees a different address; an equal string
  // literal could be merged with the marker's and would then be recognised as a header.
  const ArgumentRecord impostor(lookalike, ArgumentKind::kOptional, weights, kInt, "");
  EXPECT_FALSE(IsCategoryArgumentRecord(impostor));
}

// ParseArguments over the lookup table, with the messages it printed.
struct Parse {
  ParseStatus status;
  std::string err;
};
// The first argument is the program's name and is not parsed. Neither the table nor its counts are
// reset here, so repeated calls in one test build on each other.
Parse RunParse(const std::vector<std::string>& args) {
  ArgumentVector v(args);
  Parse p{kParseError, ""};
  p.err = CapturedStderr([&] { p.status = ParseArguments(v.argc(), v.argv()); });
  return p;
}

TEST(ParseArguments, StoresValuesAndCountsSwitches) {
  LookupTable t;
  const Parse p = RunParse({"prog", "-flrows", "-5", "-se", "0x10", "-verb", "-verbose", "off", "-flf",
                            "in.csv", "-we3", "8", "-wid1", "0.5", "-seed", "12abc"});
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.status, kParseSuccess);
  EXPECT_EQ(t.flrows, -5);  // only booleans give a following dash-led argument back
  // The first use, "-se 0x10", stores 16 and the later "-seed 12abc" replaces it with 12. Both
  // spellings reach the same record, which is why its count is 2.
  EXPECT_EQ(t.seed, 12);
  EXPECT_TRUE(t.verb);
  EXPECT_FALSE(t.verbose);
  EXPECT_EQ(t.flfilename.Text(), "in.csv");
  EXPECT_EQ(t.weights[2], 8);
  EXPECT_EQ(t.widths[0], 0.5);
  EXPECT_EQ(Record("seed").count, 2);
  EXPECT_EQ(Record("verb").count, 1);
  EXPECT_EQ(Record("weights").count, 1);
  EXPECT_EQ(Record("sumsize").count, 0);
}

TEST(ParseArguments, BooleanAsLastArgumentBecomesTrue) {
  // Nothing follows the boolean, so it has to settle for true without looking at a next argument.
  LookupTable t;
  EXPECT_EQ(RunParse({"prog", "-seed", "3", "-verbose"}).status, kParseSuccess);
  EXPECT_TRUE(t.verbose);
  EXPECT_EQ(t.seed, 3);
}

// The lines after "Unknown switch": the nearest switches by name (two dashes and "=value" taken
// off), else those whose help names the word; then how a switch and its value are written, with
// the value given where one can be seen (after '=', or the next argument unless it is a switch).
TEST(ParseArguments, NamesTheNearestOptionsOfAnUnknownSwitch) {
  int seed = 0, sumsize = 0, evaluations = 0, weights[3] = {0, 0, 0};
  TextVariable flfilename, fl2filename;
  bool rseed = false, secret = false;
  // The record is built like the others and then marked hidden, so that the row with "-secrets",
  // one letter away from it, can show that it is never suggested.
  testing::RecordSpec hidden = Switch("secret", kBool, &secret);
  hidden.hidden = true;
  UseTable({Header("**** Files"), Switch("flfilename", kStr, &flfilename.value),
            Switch("fl2filename", kStr, &fl2filename.value), Header("**** Misc"),
            Switch("randomevaluations", kInt, &evaluations, "Evaluations of random sets of size k."),
            Switch("sumsize", kInt, &sumsize, "The size, k, of the summary, k<=n."),
            Switch("rseed", kBool, &rseed), Switch("seed", kInt, &seed),
            ArraySwitch("weights", kInt, weights, 3), hidden});
  const std::string take = "Options take one dash and a space before their value: ";
  struct Case {
    std::vector<std::string> args;
    std::string after;  // the lines after "Argument Error: Unknown switch: args[1]"
  };
  // Names are compared without regard to case: "--SUMSIZE=-3" is reduced to "sumsize" with the
  // value -3. An array is listed as -weightsX, but the example line uses index 1 so that it can be
  // typed as it stands. Without a visible value the example shows the type, as in "-seed
  // <integer>". "seeds" is one edit from seed and two from rseed, and at five letters both are
  // near enough.
  for (const Case& c : {
           // "k" is no switch's name; the help of -sumsize names it 3 times, that of -randomevaluations once.
           Case{{"p", "-k", "10"},
                "The nearest options: -sumsize, -randomevaluations.\n" + take + "-sumsize 10\n"},
           Case{{"p", "--sumsize", "10"}, "The nearest options: -sumsize.\n" + take + "-sumsize 10\n"},
           Case{{"p", "-sumsize=10"}, "The nearest options: -sumsize.\n" + take + "-sumsize 10\n"},
           Case{{"p", "--SUMSIZE=-3"}, "The nearest options: -sumsize.\n" + take + "-sumsize -3\n"},
           // One edit from -flfilename, two from -fl2filename.
           Case{{"p", "-flfilname", "m.npy"},
                "The nearest options: -flfilename, -fl2filename.\n" + take + "-flfilename m.npy\n"},
           // A following switch is no value; a negative number is. -rseed is two edits from "sed", more
           // than a name of 3 letters is given.
           Case{{"p", "-sed", "-sumsize", "3"}, "The nearest options: -seed.\n" + take + "-seed <integer>\n"},
           Case{{"p", "-sed", "-7"}, "The nearest options: -seed.\n" + take + "-seed -7\n"},
           Case{{"p", "-seeds", "-7"}, "The nearest options: -seed, -rseed.\n" + take + "-seed -7\n"},
           Case{{"p", "-wieghts", "2"}, "The nearest options: -weightsX.\n" + take + "-weights1 2\n"},
           // A hidden switch is not offered; nothing near at all.
           // With nothing near, the user's own name (a stand-in word would read as a name to type) and
           // value.
           Case{{"p", "-secrets"}, take + "-secrets <value>\n"},
           Case{{"p", "-zzz"}, take + "-zzz <value>\n"},
           Case{{"p", "--zzz=3"}, take + "-zzz 3\n"},
           Case{{"p", "-zzz", "data.csv"}, take + "-zzz data.csv\n"},
       }) {
    SCOPED_TRACE(c.args[1]);
    const Parse p = RunParse(c.args);
    EXPECT_EQ(p.status, kParseError);
    EXPECT_EQ(p.err, "Argument Error: Unknown switch: " + c.args[1] + "\n" + c.after);
  }
}

TEST(ParseArguments, StopsAtTheFirstError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Rows that go on with "-seed 4" after the error show that the rest of the line is not read. A
  // lone "-" is an empty name, which begins every flag and so is ambiguous. "-args1" and "-seed3"
  // have an index but match no array, so they end as unknown switches. A correction is only
  // suggested: "--seed 4" does not set seed.
  for (const Case& c : {
           Case{{"p", "-zzz", "-seed", "4"}, "Argument Error: Unknown switch: -zzz\n" + kNoNearest},
           Case{{"p", "--seed", "4"},
                "Argument Error: Unknown switch: --seed\nThe nearest options: -seed.\n"
                "Options take one dash and a space before their value: -seed 4\n"},
           Case{{"p", "-", "4"}, "Argument Error: Ambiguous switch: -\n"},
           Case{{"p", "-fl", "x", "-seed", "4"}, "Argument Error: Ambiguous switch: -fl\n"},
           Case{{"p", "-verb", "data.csv", "-seed", "4"},
                "Argument Error: Boolean argument needed: -verb data.csv\n"},
           Case{{"p", "-sumsize", "4294967297", "-seed", "4"},
                "Argument Error: Integer argument needed: -sumsize 4294967297\n"},
           Case{{"p", "-sumsize"}, "Argument Error: Integer argument needed: -sumsize\n"},
           Case{{"p", "-weights", "4", "-seed", "4"},
                "Argument Error: Need to supply index for array type flag: -weights\n"},
           Case{{"p", "-weights0", "4", "-seed", "4"},
                "Argument Error: Array index in switch (-weights0) is out of bounds (1..3)\n"},
           Case{{"p", "-args1", "x", "-seed", "4"},
                "Argument Error: Unknown switch: -args1\nOptions take one dash and a space before their "
                "value: -args1 x\n"},
           Case{{"p", "-seed3", "4"},
                "Argument Error: Unknown switch: -seed3\nThe nearest options: -seed.\n"
                "Options take one dash and a space before their value: -seed 4\n"},
       }) {
    // A new table for each row, because counts and values from the row before would otherwise
    // remain.
    LookupTable t;
    SCOPED_TRACE(*(c.args.begin() + 1));
    const Parse p = RunParse(c.args);
    EXPECT_EQ(p.status, kParseError);
    EXPECT_EQ(p.err, c.err);
    EXPECT_EQ(t.seed, 0);
    EXPECT_EQ(t.sumsize, 0);
  }
}

// -weights3 stores 5 at index 2. The plain -weights that follows writes to the first element and
// not to the one used last; a line in an argument file, by contrast, goes to the record's current
// index.
TEST(ParseArguments, ArraySwitchWithoutIndexWhenIndexNotNeeded) {
  LookupTable t;
  NeedIndexForArrays = false;
  EXPECT_EQ(RunParse({"p", "-weights3", "5", "-weights", "4"}).status, kParseSuccess);
  EXPECT_EQ(t.weights[0], 4);
  EXPECT_EQ(t.weights[2], 5);
}

TEST(ParseArguments, PositionalArgumentsFillFlaglessRecordsInOrder) {
  TextVariable first, second;
  int seed = 0;
  // A switch stands between the two flagless records, both here and on the command line, to show
  // that positional arguments pair up with flagless records only.
  UseTable({Flagless(kStr, &first.value), Switch("seed", kInt, &seed), Flagless(kStr, &second.value)});
  EXPECT_EQ(RunParse({"p", "one", "-seed", "2", "two", "three"}).status, kParseSuccess);
  EXPECT_EQ(first.Text(), "one");
  EXPECT_EQ(second.Text(), "two");  // "three" finds no flagless record left and is ignored
  // A filled record gets another marker, which is how the search for the next free one passes it
  // by.
  EXPECT_EQ(CommandLineOptionTable[0].flag, kFilledFlaglessMarker);
  EXPECT_EQ(CommandLineOptionTable[2].flag, kFilledFlaglessMarker);
  // A second parse starts from the state the first left: no flagless record is left to fill.
  EXPECT_EQ(RunParse({"p", "four"}).status, kParseSuccess);
  EXPECT_EQ(first.Text(), "one");
}

TEST(ParseArguments, FlaglessConversionFailureStops) {
  int n = 0;
  int seed = 0;
  UseTable({Flagless(kInt, &n), Switch("seed", kInt, &seed)});
  const Parse p = RunParse({"p", "x", "-seed", "1"});
  EXPECT_EQ(p.status, kParseError);
  // A positional argument has no switch to name, so the message has two blanks where the name
  // would be.
  EXPECT_EQ(p.err, "Argument Error: Integer argument needed:  x\n");
  // The marker changes only after a successful conversion, so the record still counts as unfilled.
  EXPECT_EQ(CommandLineOptionTable[0].flag, kFlaglessMarker);
  EXPECT_EQ(seed, 0);
}

TEST(ParseArguments, TextGivenTwiceReleasesOnlyTheParsersCopy) {
  // The default is a literal and the earlier copy the parser's own; under the sanitizers a
  // leaked or wrongly released copy fails the run.
  TextVariable name("default");
  UseTable({Switch("name", kStr, &name.value)});
  // "a" replaces the literal, which must not be released; "b" then releases the copy of "a", and
  // "c" the copy of "b".
  EXPECT_EQ(RunParse({"p", "-name", "a", "-name", "b", "-name", "c"}).status, kParseSuccess);
  EXPECT_EQ(name.Text(), "c");

  // A text the program stored in the variable itself is the program's: never released.
  char* mine = new char[6];
  std::strcpy(mine, "mine!");
  // The pointer is about to be overwritten, so the test releases the parser's last copy itself.
  // The parser then finds a pointer it did not store, and must leave that memory alone.
  delete[] name.value;
  name.value = mine;
  EXPECT_EQ(RunParse({"p", "-name", "d"}).status, kParseSuccess);
  EXPECT_EQ(name.Text(), "d");
  EXPECT_STREQ(mine, "mine!");
  delete[] mine;
}

// Ownership is kept per element and not per record: the second -t1 releases "x" and must leave "y"
// in the other element untouched.
TEST(ParseArguments, TextArrayElementsAreReleasedOneByOne) {
  TextVariable a, b;
  char* texts[2] = {nullptr, nullptr};
  UseTable({ArraySwitch("t", kStr, texts, 2)});
  EXPECT_EQ(RunParse({"p", "-t1", "x", "-t2", "y", "-t1", "z"}).status, kParseSuccess);
  EXPECT_STREQ(texts[0], "z");
  EXPECT_STREQ(texts[1], "y");
  // The array holds plain pointers that nothing here would release, so the last two copies are
  // handed to the text variables.
  a.value = texts[0];
  b.value = texts[1];
}

// A table with required records of every form.
struct RequiredTable {
  int seed = 0;
  bool verb = false;
  int weights[2] = {0, 0};
  TextVariable positional;
  double ratio = 0;
  // ratio is the one optional switch. It lets a command line parse without error while every
  // required record is still missing.
  RequiredTable() {
    UseTable({Switch("seed", kInt, &seed, "", ArgumentKind::kRequired),
              Switch("verb", kBool, &verb, "", ArgumentKind::kRequired),
              ArraySwitch("weights", kInt, weights, 2, "", ArgumentKind::kRequired),
              Flagless(kStr, &positional.value, "", ArgumentKind::kRequired),
              Switch("ratio", kDouble, &ratio)});
  }
};

// The argument decides only whether a line is printed for each missing record, in table order; the
// result is the same either way. For an array one element is enough: -weights2 alone satisfies
// weights. The second parse runs on the same table and supplies what the first one lacked.
TEST(CheckRequiredArguments, ReportsEachMissingRecord) {
  RequiredTable t;
  EXPECT_EQ(RunParse({"p", "-ratio", "2"}).status, kParseMissingRequired);
  bool missing = false;
  EXPECT_EQ(CapturedStderr([&] { missing = CheckRequiredArguments(false); }), "");
  EXPECT_TRUE(missing);
  EXPECT_EQ(CapturedStderr([&] { missing = CheckRequiredArguments(true); }),
            "Argument Error: Missing REQUIRED argument: -seed  <integer>\n"
            "Argument Error: Missing REQUIRED argument: -verb  [bool]\n"
            "Argument Error: Missing REQUIRED argument: -weightsX  <integer>\n"
            "Argument Error: Missing REQUIRED argument: <str>\n");
  EXPECT_EQ(RunParse({"p", "file", "-seed", "1", "-verb", "-weights2", "3"}).status, kParseSuccess);
  EXPECT_FALSE(CheckRequiredArguments(false));
}

// seed was given, but its value was refused, so it still counts as missing. The switches before it
// were stored and are not reported, even though the parse as a whole failed.
TEST(CheckRequiredArguments, FailedConversionLeavesTheRecordMissing) {
  RequiredTable t;
  EXPECT_EQ(RunParse({"p", "-verb", "-weights1", "1", "-seed", "x"}).status, kParseError);
  EXPECT_EQ(CapturedStderr([] { CheckRequiredArguments(true); }),
            "Argument Error: Missing REQUIRED argument: -seed  <integer>\n"
            "Argument Error: Missing REQUIRED argument: <str>\n");
}

TEST(ParseArgumentsOrExit, ReportsMissingRequiredArguments) {
  RequiredTable t;
  ArgumentVector v{"p", "-seed", "1", "file"};
  bool ok = true;
  // Missing switches are printed by the call itself, and it returns false instead of ending the
  // process, which leaves the exit to the caller.
  EXPECT_EQ(CapturedStderr([&] { ok = ParseArgumentsOrExit(v.argc(), v.argv(), "help"); }),
            "Argument Error: Missing REQUIRED argument: -verb  [bool]\n"
            "Argument Error: Missing REQUIRED argument: -weightsX  <integer>\n");
  EXPECT_FALSE(ok);
}

// As long as the help switch is not given, the function hands back success or failure and does not
// exit, despite its name.
TEST(ParseArgumentsOrExit, ReturnsTheParseResult) {
  LookupTable t;
  ArgumentVector good{"p", "-seed", "1"};
  EXPECT_TRUE(ParseArgumentsOrExit(good.argc(), good.argv(), "help"));
  EXPECT_STREQ(ProgramName, "p");
  ArgumentVector bad{"p", "-zzz"};
  bool ok = true;
  EXPECT_EQ(CapturedStderr([&] { ok = ParseArgumentsOrExit(bad.argc(), bad.argv(), "help"); }),
            "Argument Error: Unknown switch: -zzz\n" + kNoNearest);
  EXPECT_FALSE(ok);
}

TEST(ParseArgumentsOrExit, HelpPrintsTheUsageAndExitsWithZero) {
  int seed = 0;
  bool help = false;
  // Called before each run so that every row starts with counts of 0; a help switch counted in an
  // earlier row would bring up the usage in a later one.
  const auto table = [&] {
    UseTable({Switch("seed", kInt, &seed, "Seed."),
              Switch("help", kBool, &help, "Print this message.", ArgumentKind::kHelp)});
  };
  // W is the widest of len("seed") + 2 + len("integer") + 2 = 15 and len("help") + 2 +
  // len("bool") + 2 = 12; entries are padded to W + 1 = 16 characters, and the argument-file entry
  // (20 characters) is not padded at all.
  const std::string usage =
      "Usage: prog  [[[-flag] [option]] ...]\n"
      "Required: <>; Optional: []; Flagless arguments must be in order.\n"
      " [-seed integer]   Seed. {-5}\n"
      " [-help bool]      Print this message. {T}\n"
      " [-argsfilename str]   File to obtain additional arguments from. {}\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  for (const Case& c : {
           Case{{"prog", "-seed", "-5", "-help"}, 0, usage.c_str(), ""},
           // A later argument that fails still leaves the usage, after its message.
           Case{{"prog", "-seed", "-5", "-h", "-zzz"},
                0,
                usage.c_str(),
                "Argument Error: Unknown switch: -zzz\nOptions take one dash and a space before their value: "
                "-zzz <value>\n"},
           // Only how often the switch was given counts, not its value.
           Case{{"prog", "-seed", "-5", "-help", "no"}, 0, nullptr, ""},
           // A value that is no boolean word fails: the switch was not taken, no usage.
           Case{{"prog", "-seed", "-5", "-help", "file.txt"},
                kReturned,
                "",
                "Argument Error: Boolean argument needed: -help file.txt\n"},
       }) {
    SCOPED_TRACE(*(c.args.begin() + 3));
    table();
    ArgumentVector v(c.args);
    const ChildOutcome child = RunInChild([&] {
      // The text is printed only when the call returns true. In the row with "file.txt" it returns
      // false, so the child's output is empty although it ran to its end.
      if (ParseArgumentsOrExit(v.argc(), v.argv(), "help")) std::printf("returned true");
    });
    EXPECT_EQ(child.status, c.status);
    // A null pointer marks the row whose usage differs from the common text; that case is compared
    // after the loop.
    if (c.out != nullptr) {
      EXPECT_EQ(child.out, c.out);
    }
    EXPECT_EQ(child.err, c.err);
  }
  // With the value no, the usage shows the value given.
  table();
  ArgumentVector v{"prog", "-help", "no"};
  const ChildOutcome child = RunInChild([&] { ParseArgumentsOrExit(v.argc(), v.argv(), "help"); });
  EXPECT_EQ(child.status, 0);
  // The braces show the variable's current value, so {F} proves that "no" was stored, while the
  // usage was printed because the switch had been given.
  EXPECT_NE(child.out.find(" [-help bool]      Print this message. {F}\n"), std::string::npos) << child.out;
}

TEST(ParseArgumentsOrExit, HelpNameThatNamesNoSingleRecordPrintsNothing) {
  LookupTable t;
  ArgumentVector v{"p", "-help"};
  // "s" begins both seed and sumsize, so it names no single record whose count could be looked up.
  // The -help on the line is then stored like any other boolean, and the call returns.
  const ChildOutcome child = RunInChild([&] { ParseArgumentsOrExit(v.argc(), v.argv(), "s"); });
  EXPECT_EQ(child.status, kReturned);
  EXPECT_EQ(child.out, "");
}

// In each spelling the switch is the last argument, so there is no file name to take. This ends
// the process with status 1, whereas a missing value of an ordinary switch only returns an error
// status.
TEST(ParseArguments, ArgumentFileSwitchWithoutFileNameEndsTheProcess) {
  for (const char* written : {"-argsfilename", "-a", "-args"}) {
    SCOPED_TRACE(written);
    LookupTable t;
    ArgumentVector v{"p", "-seed", "1", written};
    const ChildOutcome child = RunInChild([&] { ParseArguments(v.argc(), v.argv()); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "Argument Error: Expecting file name after argsfilename argument flag\n\n");
  }
}

}  // namespace
}  // namespace tarnella
