// Reporters that print one printf-formatted line on standard error and then exit, abort or return.
// The argument parser reports its argument errors and warnings through them.
#ifndef TARNELLA_UTILS_STDERR_REPORTERS_H
#define TARNELLA_UTILS_STDERR_REPORTERS_H

namespace tarnella {

// Writes the line and exits with status 1.
[[noreturn]] void ExitWithError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the line and aborts the process.
[[noreturn]] void AbortWithError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the line and returns.
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns silently when the condition holds; otherwise writes the line and exits with status 1.
void ExitWithErrorUnless(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tarnella

#endif  // TARNELLA_UTILS_STDERR_REPORTERS_H
