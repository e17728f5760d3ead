// Reporters that print one printf-formatted line on standard error and then exit, abort or return.
// The argument parser reports its argument errors and warnings through them.
#ifndef TARNELLA_UTILS_STDERR_REPORTERS_H
#define TARNELLA_UTILS_STDERR_REPORTERS_H

#include <functional>
#include <string>

namespace tarnella {

// A front that owns no console (the Python module) takes the library's warning and notice lines here
// instead: while a sink is set, PrintWarning and WriteConsoleLine hand it each line (without its line
// end) and the descriptor it was meant for, 1 or 2, and write nothing. Process-wide; an empty sink
// gives the console back. The sink may be called from the library's worker threads, one line at a time.
using ConsoleLineSink = std::function<void(int fd, const std::string& line)>;
void SetConsoleLineSink(ConsoleLineSink sink);

// One line and its line end on `fd` (1 or 2), clearing a progress line shown there; or to the sink.
void WriteConsoleLine(int fd, const std::string& line);

// Writes the line and exits with status 1.
[[noreturn]] void ExitWithError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the line and aborts the process.
[[noreturn]] void AbortWithError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the line (or hands it to the sink) and returns.
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns silently when the condition holds; otherwise writes the line and exits with status 1.
void ExitWithErrorUnless(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tarnella

#endif  // TARNELLA_UTILS_STDERR_REPORTERS_H
