// quellmix's option table (CommandLineOptionTable) and what reads its variables: the records of
// option values that the library's run takes and the start of a run. quellmix and quellmix-mpi
// link it, so that both take the same options with the same meanings and abbreviations.
#ifndef TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_OPTIONS_H
#define TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_OPTIONS_H

#include <spdlog/logger.h>

#include <functional>

#include "command-line-utils/quellmix-common.h"

namespace tarnella {

// Parses the command line into the option variables. Throws CommandLineError "Need to give command
// line arguments. Use -help for help." for no argument and "Poorly formed command line arguments. Use
// -help for help." for a bad one (after the parser's own message on standard error). With
// `exit_on_help` the help switch prints the usage text and ends the process with status 0; without,
// the result says whether it was given (and nothing is printed or checked further).
bool ParseProgramCommandLine(int argc, char** argv, bool exit_on_help);

// After the parse: seeds the C library's generator (unless -rseed), unbuffers standard output, sets
// up the loggers and the greedy's log period. Errors are thrown, nested in "Unable to set up tarnella
// logging.". `quiet` turns the console log off and writes no log file (the other processes of a
// distributed run, whose lines rank 0 would repeat).
void SetUpProgramLogging(bool quiet = false);

// For a front that runs inside another program (the Python module), in place of the parse's logging
// set-up: the loggers made afresh from the option variables, the console sink at level "off" unless
// `console` (then at -cloglevel, "info" when not given), and the greedy's log period; nothing about standard output or the C library's generator
// changes. Errors are thrown.
void SetUpEmbeddedRunLogging(bool console);

// The seed of the run: -seed, or with -rseed one drawn (then logged, and given to the C library's
// generator).
unsigned int SeedOfRun(spdlog::logger& logger);

// -numlibthreads: queries or caps Eigen's and the plain greedy's threads, logging at debug level.
void ApplyNumericalLibraryThreads(spdlog::logger& logger);

// What a run does once the command line is parsed and logging is set up, for quellmix and
// quellmix-mpi alike: the seed of the run, the numerical library's threads, the option records, then
// the components built from them and the summarisation (RunSummarization); returns the exit status.
// `elsewhere`, when set, takes the run in place of the build and the summarisation (quellmix-mpi's
// run across processes) with the seed and the option records. Errors are thrown.
using RunElsewhere =
    std::function<int(unsigned int seed, const ComponentOptions& options, const RunOptions& run)>;
int RunProgram(spdlog::logger& logger, const RunElsewhere& elsewhere = {});

ComponentOptions ComponentOptionsFromTable();
RunOptions RunOptionsFromTable(int random_evaluation_seed);

// -flogfilename, null when not given.
const char* ProgramLogFileName();

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_OPTIONS_H
