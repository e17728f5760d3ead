#include "utils/error_messages.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

constexpr size_t kMessageBufferSize = 1024;

std::string Prefix(const char* file, const char* function, uint64_t line) {
  return "[[@" + std::string(file) + ":" + std::to_string(line) + ":" + function + "]] ";
}

// vsnprintf into a fixed buffer: a longer text is cut silently, as every message is bounded.
int FormatBounded(char (&buffer)[kMessageBufferSize], const char* format, va_list args) {
  return std::vsnprintf(buffer, kMessageBufferSize, format, args);
}

}  // namespace

std::string MakeSourceMessage(const char* file, const char* function, uint64_t line, const char* format,
                              ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int written = FormatBounded(buffer, format, args);
  va_end(args);
  if (written <= 0) throw std::runtime_error("Problem making source message.");
  return Prefix(file, function, line) + buffer;
}

std::string MakeSourceMessageFromString(const char* file, const char* function, uint64_t line,
                                        const std::string& message) {
  return Prefix(file, function, line) + message;
}

std::string MakeCommandMessage(const char* format, ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int written = FormatBounded(buffer, format, args);
  va_end(args);
  if (written < 0) throw std::runtime_error("Problem making command message.");
  return buffer;
}

std::string RenderNestedCauses(const std::exception& error, int level, int step, char fill) {
  std::string text;
  // Each cause is walked while it is still being handled, and so alive.
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    text += std::string(static_cast<size_t>(level > 0 ? level : 0), fill) + " " + cause.what() + "\n";
    // Deeper causes always step by two plus signs, whatever the first call asked for.
    text += RenderNestedCauses(cause, level + step, 2, '+');
  } catch (...) {
    // A cause that is not a std::exception ends the walk without a line.
  }
  return text;
}

std::string RenderExceptionChain(std::exception_ptr error) {
  std::string text = "ERROR DETECTED: ";
  try {
    std::rethrow_exception(error);
  } catch (const exception::TARNELLAException& e) {
    text += std::string(e.ErrorCategory()) + ": " + e.what() + "\n";
    text += RenderNestedCauses(e, 2, 2, '+');
  } catch (const std::bad_alloc& e) {
    text += std::string("Memory allocation failure exception caught: ") + e.what() + "\n";
    text += RenderNestedCauses(e, 2, 2, '+');
  } catch (const std::exception& e) {
    text += std::string("Exception caught: ") + e.what() + "\n";
    text += RenderNestedCauses(e, 2, 2, '+');
  } catch (...) {
    text += "Unknown exception caught: \n";
  }
  return text;
}

}  // namespace tarnella
