#include "utils/signal_handlers.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/ProgressLine.h"

namespace tarnella {
namespace {

volatile std::sig_atomic_t user_signal_counter = 0;

// The supervising parent's child, and whether it inherited an ignored SIGINT; set before the
// forwarding handlers are installed, read only by them.
volatile pid_t forwarded_child = 0;
volatile std::sig_atomic_t child_ignores_sigint = 0;

// Status -1 as the parent sees it.
constexpr int kFatalExitStatus = 255;

void WriteToStderr(const char* text, size_t length) { WriteToStderrFromHandler(text, length); }

template <size_t N>
void WriteToStderr(const char (&text)[N]) {
  WriteToStderr(text, N - 1);
}

[[noreturn]] void ExitFromHandler() { _exit(kFatalExitStatus); }

void WriteErrnoText(int error) {
  // strerrordesc_np reads glibc's constant table: no locale, no allocation, unlike strerror.
  const char* reason = strerrordesc_np(error);
  if (reason == nullptr) reason = "Unknown error";
  WriteToStderr(reason, std::strlen(reason));
}

// Signalling the process group would also reach whoever started the program without a group of its
// own (a script, a batch runner) and end it too; the child is the only process the parent answers
// for. Waiting for it means that the caller, once it sees the parent's status, finds no child left.
void ForwardToChild(int signal_number) {
  const pid_t child = forwarded_child;
  if (child <= 0) return;
  if (kill(child, signal_number) != 0) {
    const int error = errno;
    WriteToStderr("Unable to kill process group id: ");
    WriteErrnoText(error);
    WriteToStderr("\n");
    return;
  }
  // A child started with SIGINT ignored does not end on it; the parent's own end would end it
  // (EndWithParent) with SIGKILL, which is sent now, so that the parent can wait for it and clear the
  // line after the child's last drawing.
  if (signal_number == SIGINT && child_ignores_sigint != 0) kill(child, SIGKILL);
  // A stopped child would hold the signal, and the parent with it.
  kill(child, SIGCONT);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

struct Installation {
  int signal_number;
  void (*handler)(int);
  const char* failure_format;
};

bool Install(const Installation* installations, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::signal(installations[i].signal_number, installations[i].handler) == SIG_ERR) {
      std::fprintf(stderr, installations[i].failure_format, std::strerror(errno));
      std::exit(kFatalExitStatus);
    }
  }
  return true;
}

}  // namespace

void WriteToStderrFromHandler(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void HandleSIGILL(int) {
  ClearProgressLineFromSignalHandler();
  WriteToStderr(
      "Process received SIGILL (illegal instruction), try version without aggressive optimization "
      "(e.g., avx512 opcodes), terminating...\n");
  ExitFromHandler();
}

void HandleSIGFPE(int) {
  ClearProgressLineFromSignalHandler();
  WriteToStderr("Process received SIGFPE (floating point exception), terminating...\n");
  ExitFromHandler();
}

void HandleSIGXCPU(int) {
  ClearProgressLineFromSignalHandler();
  WriteToStderr("Process received SIGXCPU (maximum CPU time has been exceeded), terminating...\n");
  ExitFromHandler();
}

void HandleSIGTERM(int) {
  ClearProgressLineFromSignalHandler();
  WriteToStderr("Received SIGTERM signal, terminating...\n");
  ExitFromHandler();
}

void IncrementUserSignalCounter(int) { user_signal_counter = user_signal_counter + 1; }

void DecrementUserSignalCounter(int) { user_signal_counter = user_signal_counter - 1; }

// The child draws the line and may have left it on the terminal: it is cleared before the message,
// and again once the child has ended, since the child may draw until then (on the message's next row).
void KillProcessGroupOnSIGTERM(int) {
  ClearProgressLineFromSignalHandler(true);
  WriteToStderr("Received SIGTERM, terminating group...\n");
  ForwardToChild(SIGTERM);
  ClearProgressLineFromSignalHandler(true);
  ExitFromHandler();
}

void KillProcessGroupOnSIGINT(int) {
  ClearProgressLineFromSignalHandler(true);
  WriteToStderr("Received SIGINT, terminating group...\n");
  ForwardToChild(SIGINT);
  ClearProgressLineFromSignalHandler(true);
  ExitFromHandler();
}

void EndGroupQuietlyOnSignal(int signal_number) {
  // A signal sent to the whole group (SIGPIPE, SIGHUP, SIGQUIT) reaches the child too: the parent
  // waits for it, clears its line, and ends by the same signal as it would have without the handler.
  ForwardToChild(signal_number);
  ClearProgressLineFromSignalHandler(true);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered when the handler returns, the signal being blocked until then
}

int GetUserSignalCounter() { return user_signal_counter; }

bool InstallFatalSignalHandlers() {
  static const Installation kInstallations[] = {
      {SIGILL, HandleSIGILL, "Error: existing due to being unable to catch SIGILL signal: %s."},
      {SIGFPE, HandleSIGFPE, "Error: existing due to being unable to catch SIGFPE signal: %s."},
      {SIGXCPU, HandleSIGXCPU, "Error: existing due to being unable to catch SIGXCPU signal: %s."},
      {SIGTERM, HandleSIGTERM, "Error: existing due to being unable to catch SIGTERM signal: %s."},
      {SIGUSR1, IncrementUserSignalCounter,
       "Error: existing due to being unable to catch SIGUSR1 signal: %s."},
      {SIGUSR2, DecrementUserSignalCounter,
       "Error: existing due to being unable to catch SIGUSR2 signal: %s."},
  };
  return Install(kInstallations, sizeof(kInstallations) / sizeof(kInstallations[0]));
}

bool InstallProcessGroupSignalHandlers(pid_t child) {
  // The child was forked with the parent's dispositions, so it ignores SIGINT exactly when the
  // parent did until now.
  struct sigaction current {};
  child_ignores_sigint = sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN ? 1 : 0;
  forwarded_child = child;
  static const Installation kInstallations[] = {
      {SIGTERM, KillProcessGroupOnSIGTERM,
       "Error: existing due to being unable to catch SIGTERM signal: %s."},
      {SIGINT, KillProcessGroupOnSIGINT, "Error: existing due to being unable to catch SIGINT signal: %s."},
      {SIGPIPE, EndGroupQuietlyOnSignal, "Error: existing due to being unable to catch SIGPIPE signal: %s."},
      {SIGHUP, EndGroupQuietlyOnSignal, "Error: existing due to being unable to catch SIGHUP signal: %s."},
      {SIGQUIT, EndGroupQuietlyOnSignal, "Error: existing due to being unable to catch SIGQUIT signal: %s."},
  };
  return Install(kInstallations, sizeof(kInstallations) / sizeof(kInstallations[0]));
}

void EndWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    const int error = errno;
    WriteToStderr("Unable to tie the child process to its parent: ");
    WriteErrnoText(error);
    WriteToStderr("\n");
    return;
  }
  // A parent that ended between the fork and the request has left no one to send the signal.
  if (getppid() != parent) _exit(kFatalExitStatus);
}

}  // namespace tarnella
