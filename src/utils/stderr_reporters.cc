#include "utils/stderr_reporters.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "utils/ProgressLine.h"

namespace tarnella {
namespace {

void WriteLine(const char* format, va_list args) {
  const ProgressLinePause pause(STDERR_FILENO);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void ExitWithError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
  std::exit(1);
}

void AbortWithError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
  std::abort();
}

void PrintWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void ExitWithErrorUnless(bool condition, const char* format, ...) {
  if (condition) return;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
  std::exit(1);
}

}  // namespace tarnella
