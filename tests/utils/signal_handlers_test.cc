#include "utils/signal_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "support/forked_child.h"

namespace tarnella {
namespace {

using testing::ChildOutcome;
using testing::RunInForkedChild;

// Every case runs in a child that leads its own process group, so that a handler which signals
// "its group" never reaches the test runner.
TEST(FatalSignalHandlers, PrintTheirMessageAndExitWith255) {
  struct Case {
    int signal_number;
    const char* message;
  };
  for (const Case& c :
       {Case{SIGILL,
             "Process received SIGILL (illegal instruction), try version without aggressive optimization "
             "(e.g., "
             "avx512 opcodes), terminating...\n"},
        Case{SIGFPE, "Process received SIGFPE (floating point exception), terminating...\n"},
        Case{SIGXCPU, "Process received SIGXCPU (maximum CPU time has been exceeded), terminating...\n"},
        Case{SIGTERM, "Received SIGTERM signal, terminating...\n"}}) {
    SCOPED_TRACE(c.signal_number);
    const ChildOutcome run = RunInForkedChild([&c] {
      setpgid(0, 0);
      if (!InstallFatalSignalHandlers()) return 2;
      std::raise(c.signal_number);
      return 3;  // not reached when the handler ends the process
    });
    EXPECT_TRUE(run.exited) << run;
    EXPECT_EQ(run.status, 255) << run;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST(FatalSignalHandlers, UserSignalsMoveTheCounterAndTheProcessGoesOn) {
  const ChildOutcome run = RunInForkedChild([] {
    setpgid(0, 0);
    InstallFatalSignalHandlers();
    std::printf("%d ", GetUserSignalCounter());
    for (int signal_number : {SIGUSR1, SIGUSR1, SIGUSR2, SIGUSR1}) std::raise(signal_number);
    std::printf("%d\n", GetUserSignalCounter());
    return 0;
  });
  EXPECT_TRUE(run.exited && run.status == 0) << run;
  EXPECT_EQ(run.out, "0 2\n");
}

// As the tool does: a child that keeps the fatal handlers, and a parent that passes SIGTERM and
// SIGINT to the group. The child would print "survived" after about 20 seconds if the signal
// missed it.
ChildOutcome SignalTheSupervisingParent(int signal_number) {
  return RunInForkedChild([signal_number] {
    setpgid(0, 0);
    InstallFatalSignalHandlers();
    const pid_t worker = fork();
    if (worker < 0) return 4;
    if (worker == 0) {
      for (int i = 0; i < 2000; ++i) usleep(10000);
      std::printf("survived\n");
      std::fflush(stdout);
      _exit(0);
    }
    InstallProcessGroupSignalHandlers();
    std::raise(signal_number);
    return 3;
  });
}

TEST(ProcessGroupSignalHandlers, SIGTERMReachesTheWorkerAndEndsTheParentWith255) {
  const ChildOutcome run = SignalTheSupervisingParent(SIGTERM);
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 255) << run;
  // The worker's own handler reports it after the parent's line.
  EXPECT_EQ(run.err, "Received SIGTERM, terminating group...\nReceived SIGTERM signal, terminating...\n");
  EXPECT_EQ(run.out, "");
}

TEST(ProcessGroupSignalHandlers, SIGINTEndsTheWorkerByItsDefaultAction) {
  const ChildOutcome run = SignalTheSupervisingParent(SIGINT);
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 255) << run;
  EXPECT_EQ(run.err, "Received SIGINT, terminating group...\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tarnella
