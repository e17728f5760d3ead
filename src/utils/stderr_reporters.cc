/*
 * Formats printf-style lines and sends them to the console or to an installed sink. Warnings and
 * console lines try the sink first; the reporters that end the process write to standard error
 * even while a sink is set. Console writes happen while a ProgressLinePause is alive.
 */
#include "utils/stderr_reporters.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "utils/ProgressLine.h"

namespace tarnella {
namespace {

std::mutex sink_mutex;
ConsoleLineSink* console_sink = nullptr;  // guarded by sink_mutex

// True when the sink took the line.
bool SendToSink(int fd, const std::string& line) {
  // The lock is held through the call, so lines reach the sink one at a time, and a sink that
  // itself calls PrintWarning or WriteConsoleLine would lock this mutex twice.
  const std::lock_guard<std::mutex> lock(sink_mutex);
  if (console_sink == nullptr) return false;
  (*console_sink)(fd, line);
  return true;
}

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
  va_list copy;
  // The measuring pass runs on a copy because vsnprintf uses up the list it is given, and args is
  // needed again for the real formatting.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with a null.
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  if (SendToSink(STDERR_FILENO, line)) return;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void SetConsoleLineSink(ConsoleLineSink sink) {
  const std::lock_guard<std::mutex> lock(sink_mutex);
  delete console_sink;
  console_sink = sink ? new ConsoleLineSink(std::move(sink)) : nullptr;
}

void WriteConsoleLine(int fd, const std::string& line) {
  if (SendToSink(fd, line)) return;
  std::FILE* stream = fd == STDERR_FILENO ? stderr : stdout;
  const ProgressLinePause pause(fd);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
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
