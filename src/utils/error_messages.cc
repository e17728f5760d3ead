/*
 * Formats error texts and rebuilds or prints chains of nested exceptions. A chain can be read only
 * by rethrowing each level and catching its cause, so the functions here work through nested
 * handlers. WithLastCause takes a chain apart into its levels and nests them again from the
 * deepest up through ThrowNestedLike, and the two Rethrow functions apply it to the error being
 * handled. The renderers walk the same nesting to print one line per level.
 */
#include "utils/error_messages.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "utils/TARNELLAException.h"
#include "utils/UsableMemory.h"

namespace tarnella {
namespace {

// Includes the terminating null, which leaves 1,023 bytes of text.
constexpr size_t kMessageBufferSize = 1024;

std::string Prefix(const char* file, const char* function, uint64_t line) {
  return "[[@" + std::string(file) + ":" + std::to_string(line) + ":" + function + "]] ";
}

// vsnprintf into a fixed buffer: a longer text is cut silently, as every message is bounded.
int FormatBounded(char (&buffer)[kMessageBufferSize], const char* format, va_list args) {
  return std::vsnprintf(buffer, kMessageBufferSize, format, args);
}

// Throws an error of the kind of `level` (its most derived kind among those this layer knows) with
// its text, nested over the error being handled.
[[noreturn]] void ThrowNestedLike(const std::exception& level, NestLikeHook hook) {
  // A hook that knows the kind throws and so leaves here; one that returns hands the level to the
  // tests below. Those go from derived to base, since a dynamic_cast to a base matches its derived
  // kinds too: std::logic_error placed first would swallow std::invalid_argument.
  if (hook != nullptr) hook(level);
  const char* text = level.what();
  // Copied as a whole instead of rebuilt from its text, so that the byte counts and limit it
  // carries survive. It must come before the std::bad_alloc test, which it would also pass.
  if (const auto* memory = dynamic_cast<const InsufficientMemoryError*>(&level))
    std::throw_with_nested(*memory);
  if (dynamic_cast<const WayOnError*>(&level)) std::throw_with_nested(WayOnError(text));
  if (dynamic_cast<const exception::CommandLineError*>(&level))
    std::throw_with_nested(exception::CommandLineError(text));
  if (dynamic_cast<const exception::InputDataError*>(&level))
    std::throw_with_nested(exception::InputDataError(text));
  if (dynamic_cast<const exception::InputAndOrParameterDataError*>(&level))
    std::throw_with_nested(exception::InputAndOrParameterDataError(text));
  if (dynamic_cast<const std::invalid_argument*>(&level)) std::throw_with_nested(std::invalid_argument(text));
  if (dynamic_cast<const std::out_of_range*>(&level)) std::throw_with_nested(std::out_of_range(text));
  if (dynamic_cast<const std::domain_error*>(&level)) std::throw_with_nested(std::domain_error(text));
  if (dynamic_cast<const std::length_error*>(&level)) std::throw_with_nested(std::length_error(text));
  if (dynamic_cast<const std::logic_error*>(&level)) std::throw_with_nested(std::logic_error(text));
  if (dynamic_cast<const std::overflow_error*>(&level)) std::throw_with_nested(std::overflow_error(text));
  if (dynamic_cast<const std::underflow_error*>(&level)) std::throw_with_nested(std::underflow_error(text));
  if (dynamic_cast<const std::range_error*>(&level)) std::throw_with_nested(std::range_error(text));
  if (dynamic_cast<const std::bad_alloc*>(&level)) std::throw_with_nested(std::bad_alloc());
  std::throw_with_nested(std::runtime_error(text));
}

}  // namespace

// Recurses to the deepest cause, and only that level is tested: a WayOnError with another cause
// below it does not count. An error without a cause makes rethrow_if_nested return, and the test
// at the end then applies to the error itself. A cause that is no std::exception gives false.
bool EndsOnAWayOn(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return EndsOnAWayOn(cause);
  } catch (...) {
    return false;
  }
  return dynamic_cast<const WayOnError*>(&error) != nullptr;
}

// Works in two passes: the first collects the levels, the second nests them again. For A caused by
// B and a `last` of W, levels is {A, B}; the second pass makes B over W, then A over that.
std::exception_ptr WithLastCause(std::exception_ptr error, std::exception_ptr last, NestLikeHook hook) {
  std::vector<std::exception_ptr> levels;  // outermost first
  for (std::exception_ptr level = error; level != nullptr;) {
    std::exception_ptr deeper;
    try {
      std::rethrow_exception(level);
    } catch (const std::exception& e) {
      levels.push_back(level);
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        deeper = std::current_exception();
      }
    } catch (...) {
    }
    // Stays null when the level had no cause or was no std::exception, and either ends the walk. A
    // level of the second sort is not collected, so `last` takes its place.
    level = deeper;
  }
  std::exception_ptr rebuilt = last;
  // Goes from the deepest level outwards, because std::throw_with_nested captures the error being
  // handled and a cause must therefore exist before the level above it.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    try {
      std::rethrow_exception(*level);
    } catch (const std::exception& e) {
      try {
        std::rethrow_exception(rebuilt);
      } catch (...) {
        // `rebuilt` is now the error being handled, the one ThrowNestedLike nests.
        try {
          ThrowNestedLike(e, hook);
        } catch (...) {
          rebuilt = std::current_exception();
        }
      }
    }
  }
  return rebuilt;
}

// Outside a handler std::current_exception is null, so no level is collected and `last` itself is
// thrown.
void RethrowWithLastCause(std::exception_ptr last, NestLikeHook hook) {
  std::rethrow_exception(WithLastCause(std::current_exception(), std::move(last), hook));
}

void RethrowWithWayOn(const std::string& way_on, NestLikeHook hook) {
  RethrowWithLastCause(std::make_exception_ptr(WayOnError(way_on)), hook);
}

std::string MakeSourceMessage(const char* file, const char* function, uint64_t line, const char* format,
                              ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int written = FormatBounded(buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a text of 2,000 bytes gives
  // 2,000 and passes here although the buffer holds its first 1,023. Zero means an empty text and
  // a negative value a failure.
  if (written <= 0) throw std::runtime_error("Problem making source message.");
  return Prefix(file, function, line) + buffer;
}

// Bypasses the fixed buffer, so a long message is kept whole and a percent sign in it is not taken
// as a format.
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
    // A negative `level` is raised to 0 first, since the cast to size_t would turn it into a huge
    // count.
    text += std::string(static_cast<size_t>(level > 0 ? level : 0), fill) + " " + cause.what() + "\n";
    // Deeper causes always step by two plus signs, whatever the first call asked for.
    text += RenderNestedCauses(cause, level + step, 2, '+');
  } catch (...) {
    // A cause that is not a std::exception ends the walk without a line.
  }
  return text;
}

// The handlers run from specific to general: std::bad_alloc is itself a std::exception and would
// lose its own heading if that handler came first. An InsufficientMemoryError lands in the
// std::bad_alloc one and still shows its full text through what(). `error` must not be null, as
// std::rethrow_exception requires.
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
    // Nothing is known of the object here, so neither its text nor its causes can be shown.
    text += "Unknown exception caught: \n";
  }
  return text;
}

}  // namespace tarnella
