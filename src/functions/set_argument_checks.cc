/*
 * Turns a refused set or element into a std::invalid_argument whose message carries the location
 * the caller passed in, not this file's.
 */
#include "functions/set_argument_checks.h"

#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella::set_argument_checks {

void ThrowTooLargeGroundSet(int size, const char* file, const char* function, uint64_t line) {
  throw std::invalid_argument(
      MakeSourceMessage(file, function, line, "Too large ground set size = %d.", size));
}

// With n = 8, both -1 and 8 end here; the message omits n.
void ThrowInvalidElement(int v, const char* file, const char* function, uint64_t line) {
  throw std::invalid_argument(MakeSourceMessage(file, function, line, "Invalid element = %d.", v));
}

// The set's size comes first: 5 against a function's 8 reads "5 != 8".
void ThrowOtherGroundSetSize(int size, int n, const char* file, const char* function, uint64_t line) {
  throw std::invalid_argument(
      MakeSourceMessage(file, function, line, "Invalid ground set size, %d != %d.", size, n));
}

}  // namespace tarnella::set_argument_checks
