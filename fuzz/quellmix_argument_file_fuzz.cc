// The argument-file target run against the program's own option table (102 options of every type
// the program uses), with the same filter and driver. The table's unit is compiled in whole, since
// it is not part of the library.
#define TARNELLA_ARGUMENT_FILE_FUZZ_WITH_PROGRAM_TABLE 1

#include "command-line-utils/quellmix-options.cc"

#include "argument_file_fuzz.cc"
