/*
 * Runs a test body in a forked process, so that a crash, a hang or a tight memory limit stays out
 * of the test process, and reports its output and how it ended. RunInForkedChild is the base: two
 * pipes carry stdout and stderr, which the parent drains before it reaps the child.
 * RunOutOfMemoryInForkedChild builds on it, turning exit statuses back into a verdict on how the
 * body met the memory limit.
 */
#include "support/forked_child.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <regex>
#include <stdexcept>

#include "support/exception_chain.h"
#include "support/sanitizers.h"
#include "utils/UsableMemory.h"

namespace tarnella::testing {
namespace {

constexpr int kExceptionStatus = 99;
// A child still running after this long gets SIGALRM, which by default ends it and shows up as a
// kill by signal.
constexpr unsigned kChildSeconds = 60;
// Must differ from 0, 2, 3 and 4, which RunOutOfMemoryInForkedChild's closure also returns, and
// from kExceptionStatus.
constexpr int kCannotLimitStatus = 77;

// Thrown in the child when its address space cannot be limited.
struct CannotLimit {};

void MakePipe(int (&fds)[2]) {
  if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

// Reads both pipes until both are closed; polling keeps a child that fills one pipe from blocking.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hangup included, since buffered data may remain and end of
      // file shows only as a read of 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone. An interrupted
        // read leaves the entry open for the next round.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ChildOutcome& outcome) {
  os << (outcome.exited ? "exit status " : "killed by signal ") << outcome.status << "\nstdout: '"
     << outcome.out << "'\nstderr: '" << outcome.err << "'";
  return os;
}

ChildOutcome RunInForkedChild(const std::function<int()>& body) {
  int out_pipe[2];
  int err_pipe[2];
  MakePipe(out_pipe);
  MakePipe(err_pipe);
  // Anything still buffered would otherwise be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[1]);
    close(err_pipe[1]);
    alarm(kChildSeconds);
    int status = kExceptionStatus;
    // Nothing may unwind past this point, or the child would carry on as a second copy of the test
    // runner.
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception in child: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "unknown exception in child\n");
    }
    std::fflush(nullptr);
    // No exit handlers: they belong to the test process the child was copied from.
    _exit(status);
  }
  // While the parent holds a write end, the pipes never reach end of file and Drain would not
  // return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildOutcome outcome;
  // Has to come before waitpid: a child blocked on a full pipe cannot exit.
  Drain(out_pipe[0], err_pipe[0], outcome.out, outcome.err);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
  }
  if (WIFEXITED(wait_status)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.status = WTERMSIG(wait_status);
    outcome.killed_by_signal = outcome.status;
  }
  return outcome;
}

bool LimitAddressSpaceToCurrentPlus(unsigned long long extra_bytes) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  const bool read = std::fscanf(statm, "%ld", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  // The first statm field is the total size in pages: 1000 pages of 4096 bytes with 1048576 extra
  // give 5144576.
  const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra_bytes;
  // The hard limit drops too, so an unprivileged process cannot raise it again; call this only in
  // a process that is about to end.
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

MemoryShortfall RunOutOfMemoryInForkedChild(
    const std::function<void(const std::function<void()>& limit_address_space)>& body,
    unsigned long long extra_bytes) {
  MemoryShortfall shortfall;
#if defined(TARNELLA_ADDRESS_SANITIZER) || defined(TARNELLA_THREAD_SANITIZER)
  (void)body;
  (void)extra_bytes;
  shortfall.skipped = "the sanitizers reserve more address space than any limit here allows";
#else
  shortfall.outcome = RunInForkedChild([&] {
    try {
      // The body picks the moment to apply the limit, so its setup can allocate freely first. It
      // must let CannotLimit pass through.
      body([extra_bytes] {
        if (!LimitAddressSpaceToCurrentPlus(extra_bytes)) throw CannotLimit();
      });
      return 2;
    } catch (const CannotLimit&) {
      return kCannotLimitStatus;
    } catch (const InsufficientMemoryError& e) {
      // The message travels through the stdout pipe, so whatever the body itself prints there ends
      // up in the text as well.
      std::printf("%s", e.what());
      return 0;
    } catch (const std::bad_alloc&) {
      return 3;
    } catch (...) {
      for (const std::string& level : ExceptionChain(std::current_exception()))
        std::printf("%s\n", level.c_str());
      return 4;
    }
  });
  // For other endings neither skipped nor refused is set here, and the caller reads the details
  // from outcome.
  const ChildOutcome& outcome = shortfall.outcome;
  if (outcome.exited && outcome.status == kCannotLimitStatus) {
    shortfall.skipped = "cannot limit the child's address space here";
  } else if (outcome.exited && outcome.status == 0) {
    shortfall.refused = true;
    // Masks the measured amount so that texts compare equal: "may use 12.5 MB" becomes "may use
    // N".
    shortfall.text = std::regex_replace(outcome.out, std::regex("may use [0-9.]+ [kMGTPE]?B"), "may use N");
  }
#endif
  return shortfall;
}

}  // namespace tarnella::testing
