// Process signal handlers: fatal signals end the process with a message and status 255, the user
// signals move a counter, and the supervising parent passes SIGTERM and SIGINT to its process group.
// Every handler is async-signal-safe: it writes preformatted text with write(2) and ends with _exit.
#ifndef TARNELLA_UTILS_SIGNAL_HANDLERS_H
#define TARNELLA_UTILS_SIGNAL_HANDLERS_H

namespace tarnella {

// Installs, in this order, the handlers of SIGILL, SIGFPE, SIGXCPU, SIGTERM, SIGUSR1 and SIGUSR2.
// A handler that cannot be installed ends the process with status 255 after a message on standard
// error; so the result, when the call returns, is true.
bool InstallFatalSignalHandlers();

// For the supervising parent after its fork: SIGTERM and SIGINT are passed on to the whole process
// group, then the parent exits with status 255. Failure to install ends the process as above.
bool InstallProcessGroupSignalHandlers();

void HandleSIGILL(int signal_number);
void HandleSIGFPE(int signal_number);
void HandleSIGXCPU(int signal_number);
void HandleSIGTERM(int signal_number);
void IncrementUserSignalCounter(int signal_number);
void DecrementUserSignalCounter(int signal_number);
void KillProcessGroupOnSIGTERM(int signal_number);
void KillProcessGroupOnSIGINT(int signal_number);

// SIGUSR1 deliveries minus SIGUSR2 deliveries since the process started.
int GetUserSignalCounter();

}  // namespace tarnella

#endif  // TARNELLA_UTILS_SIGNAL_HANDLERS_H
