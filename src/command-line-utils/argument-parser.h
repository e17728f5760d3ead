// Table-driven parser of single-dash command-line switches.
//
// The program defines one process-wide table, `CommandLineOptionTable`: an array of
// `ArgumentRecord` closed by a terminator record (the default-constructed record). Each record
// binds a switch to a variable of its type; the parser converts values into those variables,
// accepts any unambiguous prefix of a switch, reads further switches from argument files named by
// `-argsfilename`, prints the usage text after the help switch and reports missing required
// switches. Its messages go to standard error; only a few fatal errors end the process (status 1),
// and the help switch ends it with status 0 after the usage text.
//
// All state (the table, the bound variables, the seen flags and the settings below) is
// process-wide and unlocked: the parser runs on the program's one thread before any other exists.
#ifndef TARNELLA_COMMAND_LINE_UTILS_ARGUMENT_PARSER_H
#define TARNELLA_COMMAND_LINE_UTILS_ARGUMENT_PARSER_H

#include <cstdio>
#include <vector>

namespace tarnella {

enum class ArgumentKind : int { kOptional = 0, kRequired = 1, kToggle = 2, kHelp = 3 };

// Bound variables: kInteger an int, kUnsigned an unsigned int (both 32 bits; values that do not
// fit are refused), kFloat a float, kDouble a double, kStr a char* that receives a heap copy
// (new[]) of the value text, kChar a char, kBool a bool. An array record binds an array of
// `length` such elements. A str variable given again gets a new copy and the parser releases the
// one it made before; a default the program put there is never released.
enum class ArgumentType : int {
  kInteger = 0,
  kUnsigned = 1,
  kFloat = 2,
  kDouble = 3,
  kStr = 4,
  kChar = 5,
  kBool = 6
};

enum ParseStatus : int { kParseMissingRequired = 0, kParseSuccess = 1, kParseError = 2 };

// Marker flags, recognised by address (never by text): a flagless (positional) record not yet
// filled, one already filled, and a category header.
inline constexpr char kFlaglessMarker[] = "noflg";
inline constexpr char kFilledFlaglessMarker[] = "nofl_fnd";
inline constexpr char kCategoryMarker[] = "categflg";

// One entry of the option table. `value` and `type` form one pair and are always set together.
class ArgumentRecord {
 public:
  // Terminator: a null flag closing the table.
  ArgumentRecord();
  // Category header listed by the usage text; `text` is printed as its own line.
  explicit ArgumentRecord(const char* text);
  // A switch `-flag`; for an array record `value` is the first element of `length` elements and
  // the switch is written with a 1-based index appended.
  ArgumentRecord(const char* flag, ArgumentKind kind, void* value, ArgumentType type, const char* help,
                 int isArray = 0, int length = 1, bool hidden = false, int level = 1);
  // A flagless (positional) record, filled by the positional arguments in table order.
  ArgumentRecord(ArgumentKind kind, void* value, ArgumentType type, const char* help, int isArray = 0,
                 int length = 1, bool hidden = false, int level = 1);
  // Takes only flag, kind, the value/type pair and help; the rest starts as for a plain record.
  ArgumentRecord(const ArgumentRecord& other);
  ArgumentRecord& operator=(const ArgumentRecord&) = delete;
  // Releases the seen flags if they exist, so the first record destroyed releases them.
  ~ArgumentRecord();

  // Resets flag, kind, help, isArray, length, hidden and level, zeroes index and count, and keeps
  // the value/type pair; the same checks as construction.
  void Reinitialize(const char* flag, ArgumentKind kind, const char* help, int isArray = 0, int length = 1,
                    bool hidden = false, int level = 1);

  const char* flag;
  ArgumentKind kind;
  void* value;
  ArgumentType type;
  const char* help;
  int isArray;
  int index;   // element that the next value of an array record goes to
  int length;  // number of bound elements (1 for plain records)
  bool hidden;
  int level;  // least usage level at which the usage text lists the record
  int count;  // how many times the switch was taken from the command line

 private:
  friend ParseStatus ConvertArgumentValue(ArgumentRecord& record, const char* valueText, int& position,
                                          bool& seen, const char* switchText);

  void CheckConstruction() const;
  // Stores a heap copy of `text` in element `element`, releasing the copy it replaces.
  void StoreTextCopy(int element, const char* text);

  // The text copies this record stored, per element, so that a later value releases the copy it
  // replaces but never a default the program put there.
  std::vector<char*> storedTexts_;
};

bool IsFlaglessArgumentRecord(const ArgumentRecord& record);
bool IsCategoryArgumentRecord(const ArgumentRecord& record);

// Defined by the program: its records, closed by a terminator record.
extern ArgumentRecord CommandLineOptionTable[];

// Parser settings.
extern int UsageLevel;           // records with a greater `level` are not listed (start 1)
extern bool NeedIndexForArrays;  // an array switch must carry an index (start true)
extern bool AllowIndexSuffix;    // an indexed switch names array records only (start true)
extern bool PreferExactMatch;    // among prefix matches, a flag of the typed length wins (start true)
extern const char* ProgramName;  // argv[0] of the last parse, shown by the usage text (start "")

enum class LookupOutcome { kNotFound, kFound, kAmbiguous, kArgumentFileSwitch, kReportedError };

struct ArgumentLookup {
  LookupOutcome outcome;
  ArgumentRecord* record;  // set for kFound
};

// Finds the record whose flag begins with `name`: category headers take part (their flag is the
// marker "categflg"), flagless records do not, and the argument-file switch is one more candidate
// for every prefix of "argsfilename". Several matches are ambiguous unless `PreferExactMatch`
// picks the last one of exactly the typed length.
ArgumentLookup FindArgumentRecord(ArgumentRecord* table, const char* name);
// The same among records whose `isArray` equals the given value; a non-zero value leaves the
// argument-file switch out.
ArgumentLookup FindArgumentRecord(ArgumentRecord* table, const char* name, int isArray);
// Looks up a switch written with an index ("-name3", dash included): kFound with the record's
// `index` set, kNotFound, or kReportedError after a message on standard error.
ArgumentLookup FindArrayArgumentRecord(ArgumentRecord* table, const char* switchText);

// True when `text` is a boolean word (a prefix of TRUE, YES, ON, FALSE, NO, OFF in any case, or
// exactly 1 or 0); `result` then receives its value.
bool ParseBooleanWord(const char* text, bool& result);

// Converts `valueText` (null when no value was given) into the record's variable; kParseSuccess
// or kParseError after a message on standard error. A boolean that meets a following switch
// steps `position` back by one so that the caller reads that switch next. `switchText` names the
// switch in messages.
ParseStatus ConvertArgumentValue(ArgumentRecord& record, const char* valueText, int& position, bool& seen,
                                 const char* switchText);

// Reads switches from an argument file, one per line ("flag", "flag=value", "flag = value",
// '#' comments). False after a message on standard error.
bool ReadArgumentsFile(const char* fileName);

// The same over a file already open, which stays open; `fileName` names it in messages.
bool ReadArgumentsFile(std::FILE* file, const char* fileName);

// True when some Required record received no value; with `report` set, one line per such record
// on standard error.
bool CheckRequiredArguments(bool report);

// Parses argv against the table: kParseSuccess, kParseMissingRequired (every argument taken but
// a Required record is missing) or kParseError (stopped at the first bad argument).
ParseStatus ParseArguments(int argc, char** argv);

// Parses, prints the usage text and exits with status 0 when the switch `helpName` was given,
// reports missing required switches; true on success.
bool ParseArgumentsOrExit(int argc, char** argv, const char* helpName);

// Usage text of the table: to standard error when `toStandardError` is set, else to standard
// output. A non-null `prefix` lists only the switches that begin with it, hidden ones included.
void PrintUsage(const char* prefix, bool toStandardError);
void PrintArgumentValue(const void* value, ArgumentType type, std::FILE* stream);
const char* ArgumentTypeName(ArgumentType type);
// Every record as a "flag:type = value; # help" line.
void PrintArgumentsAsFile(std::FILE* stream);
void PrintArgumentAsFileLine(const ArgumentRecord& record, std::FILE* stream);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_ARGUMENT_PARSER_H
