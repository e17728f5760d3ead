// The argument-file target run against the program's own option table (102 options of every type
// the program uses), with the same filter and driver. The program's unit is compiled in with its
// entry point renamed, since libFuzzer brings its own.
#define TARNELLA_ARGUMENT_FILE_FUZZ_WITH_PROGRAM_TABLE 1

#define main QuellmixEntryPointUnusedUnderTheFuzzer
#include "command-line-utils/quellmix.cc"
#undef main

#include "argument_file_fuzz.cc"
