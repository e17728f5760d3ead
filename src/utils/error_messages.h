// Builders of the texts of every library error, and the rendering of a nested exception chain.
#ifndef TARNELLA_UTILS_ERROR_MESSAGES_H
#define TARNELLA_UTILS_ERROR_MESSAGES_H

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnella {

// "[[@file:line:function]] " followed by the printf-formatted text, cut after 1,023 bytes.
// An empty or failed formatting throws std::runtime_error "Problem making source message.".
std::string MakeSourceMessage(const char* file, const char* function, uint64_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The same prefix followed by an already formatted message, unchanged and unchecked.
std::string MakeSourceMessageFromString(const char* file, const char* function, uint64_t line,
                                        const std::string& message);

// The printf-formatted text alone (cut after 1,023 bytes); empty is valid, only a failure throws.
std::string MakeCommandMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The causes nested in `error`, one line each, outermost first: the first after `level` copies of
// `fill` and a blank, each deeper one after `step` (then always two) more plus signs. A cause that
// is not a std::exception ends the walk silently.
std::string RenderNestedCauses(const std::exception& error, int level, int step, char fill);

// Renders an exception and its nested causes: the "ERROR DETECTED: ..." line, then one line per
// cause, outermost first, indented by 2*depth plus signs. Every line ends with a newline.
std::string RenderExceptionChain(std::exception_ptr error);

// Whether `is` holds for `error` or for a cause nested in it, outermost first; causes are walked while
// they are std::exceptions.
template <class Predicate>
bool AnyInChain(const std::exception& error, Predicate is) {
  if (is(error)) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return AnyInChain(cause, is);
  } catch (...) {
  }
  return false;
}

// A copy of the outermost level of `error`'s chain that is an E, or none.
template <class E>
std::optional<E> FirstInChain(const std::exception& error) {
  std::optional<E> found;
  AnyInChain(error, [&found](const std::exception& level) {
    if (const E* e = dynamic_cast<const E*>(&level)) found.emplace(*e);
    return found.has_value();
  });
  return found;
}

// The last cause of a chain when it says what to do about the errors above it, the line a wrapper
// (a notebook, a job runner) shows of the whole report. A chain that ends in one gets no other.
class WayOnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws `error` with a WayOnError of `way_on` as its cause: the raise site that knows what to do says
// it in the chain's last line. The thrown error is still caught as an E.
template <class E>
[[noreturn]] void ThrowWithWayOn(const E& error, const std::string& way_on) {
  try {
    throw WayOnError(way_on);
  } catch (...) {
    std::throw_with_nested(error);
  }
}

// Whether the deepest cause of `error` (itself when it has none) is a WayOnError.
bool EndsOnAWayOn(const std::exception& error);

// Throws, nested over the error being handled, an error of `level`'s kind with its text when it knows
// that kind, and returns otherwise: lets a caller keep kinds of its own layer when a chain is made again.
using NestLikeHook = void (*)(const std::exception& level);

// `error` made again with `last` as its deepest cause: each level of its chain, of its kind (the
// library's, the standard ones, an InsufficientMemoryError or a WayOnError, else the nearest standard
// base; `hook` first) and with its text, from the deepest up, so that no line of it is lost. Levels
// are walked while they are std::exceptions, which every error of the library is.
std::exception_ptr WithLastCause(std::exception_ptr error, std::exception_ptr last,
                                 NestLikeHook hook = nullptr);

// The error being handled, made again with `last` as its deepest cause. Only inside a handler.
[[noreturn]] void RethrowWithLastCause(std::exception_ptr last, NestLikeHook hook = nullptr);

// The error being handled with a WayOnError of `way_on` as its deepest cause. Only inside a handler.
[[noreturn]] void RethrowWithWayOn(const std::string& way_on, NestLikeHook hook = nullptr);

}  // namespace tarnella

// Located messages at the raise site: the file's base name, the enclosing function and the line.
#define SOURCE_MESSAGE(...) ::tarnella::MakeSourceMessage(__FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
#define SOURCE_MESSAGE_FROM_STRING(message) \
  ::tarnella::MakeSourceMessageFromString(__FILE_NAME__, __func__, __LINE__, (message))

#endif  // TARNELLA_UTILS_ERROR_MESSAGES_H
