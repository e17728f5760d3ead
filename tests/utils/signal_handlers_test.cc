#include "utils/signal_handlers.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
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
// SIGINT on to it. The child would print "survived" after about 20 seconds if the signal missed it.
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
    InstallProcessGroupSignalHandlers(worker);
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

// How each process that the caller reaped ended, the supervisor's first: "exit N" or "signal N".
std::string Ending(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "other";
}

// A caller that shares its process group with the program, as a script without job control does:
// it starts the supervisor, which forks a worker that ties itself to the supervisor and then waits
// about 20 seconds. The caller adopts orphans (a subreaper), so it learns how an orphaned worker
// ended; it prints both endings, the supervisor's first, and that it lived on. Either way the call
// returns only once the worker has ended, since it holds the output pipes.
ChildOutcome RunUnderACaller(const std::function<void(pid_t worker)>& supervise, bool ignore_sigint) {
  return RunInForkedChild([&supervise, ignore_sigint] {
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (ignore_sigint) std::signal(SIGINT, SIG_IGN);
    const pid_t supervisor = fork();
    if (supervisor < 0) return 4;
    if (supervisor == 0) {
      InstallFatalSignalHandlers();
      const pid_t parent = getpid();
      int tied[2];
      if (pipe(tied) != 0) _exit(4);
      const pid_t worker = fork();
      if (worker < 0) _exit(4);
      if (worker == 0) {
        EndWithParent(parent);
        // Tied before the supervisor is signalled, so the worker ends by the parent-death signal.
        if (write(tied[1], "t", 1) != 1) _exit(5);
        for (int i = 0; i < 2000; ++i) usleep(10000);
        _exit(0);
      }
      char byte = 0;
      if (read(tied[0], &byte, 1) != 1) _exit(6);
      supervise(worker);
      _exit(3);
    }
    std::string supervisor_ending;
    std::string worker_ending = "reaped by the supervisor";
    int wait_status = 0;
    pid_t reaped;
    while ((reaped = wait(&wait_status)) > 0 || errno == EINTR) {
      if (reaped > 0) (reaped == supervisor ? supervisor_ending : worker_ending) = Ending(wait_status);
    }
    std::printf("supervisor %s, worker %s, caller lives on\n", supervisor_ending.c_str(),
                worker_ending.c_str());
    return 0;
  });
}

TEST(ProcessGroupSignalHandlers, LeaveTheCallersProcessGroupAlone) {
  struct Case {
    int signal_number;
    const char* out;
    const char* err;
  };
  for (const Case& c :
       {Case{SIGTERM, "supervisor exit 255, worker reaped by the supervisor, caller lives on\n",
             "Received SIGTERM, terminating group...\nReceived SIGTERM signal, terminating...\n"},
        Case{SIGINT, "supervisor exit 255, worker reaped by the supervisor, caller lives on\n",
             "Received SIGINT, terminating group...\n"}}) {
    SCOPED_TRACE(c.signal_number);
    const ChildOutcome run = RunUnderACaller(
        [&c](pid_t worker) {
          InstallProcessGroupSignalHandlers(worker);
          std::raise(c.signal_number);
        },
        false);
    EXPECT_TRUE(run.exited) << run;
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// A signal that reaches the whole group and that the program does not catch (SIGPIPE, SIGHUP, SIGQUIT)
// is passed on to the worker without a word; the supervisor reaps the worker, then ends by the same
// signal, as it did without the handler.
TEST(ProcessGroupSignalHandlers, PassOnTheGroupsOtherSignalsAndEndByThem) {
  for (const int signal_number : {SIGPIPE, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const ChildOutcome run = RunUnderACaller(
        [signal_number](pid_t worker) {
          InstallProcessGroupSignalHandlers(worker);
          std::raise(signal_number);
        },
        false);
    EXPECT_TRUE(run.exited) << run;
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, "supervisor signal " + std::to_string(signal_number) +
                           ", worker reaped by the supervisor, caller lives on\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(EndWithParent, TheWorkerEndsWithItsSupervisorHoweverTheSupervisorEnds) {
  // SIGKILL leaves the supervisor no handler to run; a worker that ignores SIGINT (a program
  // started in the background of a script) is not ended by the forwarded signal: the supervisor
  // sends it the SIGKILL its own end would bring, and reaps it, so that nothing the worker draws
  // comes after the supervisor's last clearing of the progress line.
  const ChildOutcome killed = RunUnderACaller([](pid_t) { std::raise(SIGKILL); }, false);
  EXPECT_TRUE(killed.exited && killed.status == 0) << killed;
  EXPECT_EQ(killed.out, "supervisor signal 9, worker signal 9, caller lives on\n");
  EXPECT_EQ(killed.err, "");

  const ChildOutcome interrupted = RunUnderACaller(
      [](pid_t worker) {
        InstallProcessGroupSignalHandlers(worker);
        std::raise(SIGINT);
      },
      true);
  EXPECT_TRUE(interrupted.exited && interrupted.status == 0) << interrupted;
  EXPECT_EQ(interrupted.out, "supervisor exit 255, worker reaped by the supervisor, caller lives on\n");
  EXPECT_EQ(interrupted.err, "Received SIGINT, terminating group...\n");
}

TEST(EndWithParent, EndsAtOnceWhenTheForkingParentIsGone) {
  // A process is never its own parent: as if the parent had ended before the request.
  const ChildOutcome run = RunInForkedChild([] {
    EndWithParent(getpid());
    return 0;
  });
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 255) << run;
}

}  // namespace
}  // namespace tarnella
