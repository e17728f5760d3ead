// Process signal handlers: fatal signals end the process with a message and status 255, the user
// signals move a counter, and the supervising parent passes SIGTERM and SIGINT on to its child.
// Every handler is async-signal-safe: it writes preformatted text with write(2) and ends with _exit.
#ifndef TARNELLA_UTILS_SIGNAL_HANDLERS_H
#define TARNELLA_UTILS_SIGNAL_HANDLERS_H

#include <sys/types.h>

#include <cstddef>

namespace tarnella {

// write(2) of a text to standard error, retried on interruption and short writes: what a signal
// handler may use to report.
void WriteToStderrFromHandler(const char* text, std::size_t length);

// Installs, in this order, the handlers of SIGILL, SIGFPE, SIGXCPU, SIGTERM, SIGUSR1 and SIGUSR2.
// A handler that cannot be installed ends the process with status 255 after a message on standard
// error; so the result, when the call returns, is true.
bool InstallFatalSignalHandlers();

// For the supervising parent after its fork: SIGTERM and SIGINT are passed on to `child` alone (the
// group of the parent and its child, not the process group, which the parent's caller may share),
// the parent waits for the child to end when the signal ends it, then exits with status 255; SIGPIPE,
// SIGHUP and SIGQUIT are passed on the same way, silently, and then end the parent as they would
// have. The child's progress line is cleared after the child has ended, so the child draws nothing
// after the last clearing. Failure to install ends the process as above. The parent must not reap the child
// while these handlers can still run, or a reused pid could be signalled.
bool InstallProcessGroupSignalHandlers(pid_t child);

// For the child of the program's fork, before anything else: the kernel ends the child with SIGKILL
// when the parent that forked it ends, however the parent ends. `parent` is the pid of the process
// that called fork; when it has ended before the request took hold, the child ends at once.
void EndWithParent(pid_t parent);

void HandleSIGILL(int signal_number);
void HandleSIGFPE(int signal_number);
void HandleSIGXCPU(int signal_number);
void HandleSIGTERM(int signal_number);
void IncrementUserSignalCounter(int signal_number);
void DecrementUserSignalCounter(int signal_number);
void KillProcessGroupOnSIGTERM(int signal_number);
void KillProcessGroupOnSIGINT(int signal_number);
void EndGroupQuietlyOnSignal(int signal_number);

// SIGUSR1 deliveries minus SIGUSR2 deliveries since the process started.
int GetUserSignalCounter();

}  // namespace tarnella

#endif  // TARNELLA_UTILS_SIGNAL_HANDLERS_H
