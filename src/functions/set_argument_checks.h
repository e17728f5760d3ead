// The argument checks that set functions make before they evaluate: a set over a larger ground set
// than the function's, or an element outside [0, n), is refused, and a context refuses a set over
// another ground set size. The caller passes its own location, so that the message names the
// raising class's file and operation. The checks are inline, since every gain and loss of a context
// runs them; only the throws are out of line.
#ifndef TARNELLA_FUNCTIONS_SET_ARGUMENT_CHECKS_H
#define TARNELLA_FUNCTIONS_SET_ARGUMENT_CHECKS_H

#include <cstdint>

#include "sets/Set.h"

namespace tarnella::set_argument_checks {

// "Too large ground set size = %d."
[[noreturn]] void ThrowTooLargeGroundSet(int size, const char* file, const char* function, uint64_t line);
// "Invalid element = %d."
[[noreturn]] void ThrowInvalidElement(int v, const char* file, const char* function, uint64_t line);
// "Invalid ground set size, %d != %d."
[[noreturn]] void ThrowOtherGroundSetSize(int size, int n, const char* file, const char* function,
                                          uint64_t line);

// A smaller ground set is accepted: its elements all lie in [0, n).
inline void RefuseLargerGroundSet(const Set& S, int n, const char* file, const char* function,
                                  uint64_t line) {
  if (S.GroundSetSize() > n) ThrowTooLargeGroundSet(S.GroundSetSize(), file, function, line);
}

inline void RefuseInvalidElement(int v, int n, const char* file, const char* function, uint64_t line) {
  if (v < 0 || v >= n) ThrowInvalidElement(v, file, function, line);
}

// A context holds a set over exactly the function's ground set.
inline void RefuseOtherGroundSetSize(const Set& S, int n, const char* file, const char* function,
                                     uint64_t line) {
  if (S.GroundSetSize() != n) ThrowOtherGroundSetSize(S.GroundSetSize(), n, file, function, line);
}

}  // namespace tarnella::set_argument_checks

#define TARNELLA_CHECK_SET_ARGUMENT(S, n) \
  ::tarnella::set_argument_checks::RefuseLargerGroundSet((S), (n), __FILE_NAME__, __func__, __LINE__)
#define TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n) \
  ::tarnella::set_argument_checks::RefuseInvalidElement((v), (n), __FILE_NAME__, __func__, __LINE__)
#define TARNELLA_CHECK_CONTEXT_GROUND_SET(S, n) \
  ::tarnella::set_argument_checks::RefuseOtherGroundSetSize((S), (n), __FILE_NAME__, __func__, __LINE__)

#endif  // TARNELLA_FUNCTIONS_SET_ARGUMENT_CHECKS_H
