// The quellmix program: a supervising parent that waits for one forked child, and the child that
// parses the command line against the option table (command-line-utils/quellmix-options), sets up
// logging, builds the run's components and runs. Everything the run does is a library function.
#include <spdlog/logger.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "command-line-utils/quellmix-common.h"
#include "command-line-utils/quellmix-options.h"
#include "utils/LargeBuffers.h"
#include "utils/ProgressLine.h"
#include "utils/logging.h"
#include "utils/signal_handlers.h"

int main(int argc, char** argv) {
  using namespace tarnella;

  // Before the fork, so that both processes have them; the program's own, never the option table's,
  // since the Python module reads that table inside an interpreter that keeps its signals.
  InstallFatalSignalHandlers();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) std::exit(SuperviseForkedChild(pid));
  // An orphaned child would compute on and write its files after its caller saw the run end.
  EndWithParent(parent);

  // Up to the "ctrl" logger lookup, errors are reported on standard error.
  std::shared_ptr<spdlog::logger> logger;
  try {
    ParseProgramCommandLine(argc, argv, true);
    SetUpProgramLogging();
    SetHugePagesForLargeBuffersFromEnvironment();
    EnableProgressLineFromEnvironment();
    logger = GetControlLogger();
  } catch (...) {
    return ReportErrorOnStandardError(std::current_exception());
  }

  // From here on, errors are reported through the "ctrl" logger.
  int status = 0;
  try {
    status = RunProgram(*logger);
  } catch (...) {
    status = ReportErrorToControlLogger(std::current_exception());
  }
  // Last, so that the log file holds every record of the run, the error report included.
  return FinishLogFile(status, ProgramLogFileName());
}
