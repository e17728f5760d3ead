// The argument checks that every combinator makes before it evaluates: a set over a larger ground set
// than the function's, or an element outside [0, n), is refused. The macros locate the message at the
// caller, so that it names the combinator's own file and operation.
#ifndef TARNELLA_FUNCTIONS_COMBINATOR_ARGUMENT_CHECKS_H
#define TARNELLA_FUNCTIONS_COMBINATOR_ARGUMENT_CHECKS_H

#include <cstdint>
#include <stdexcept>

#include "sets/Set.h"
#include "utils/error_messages.h"

namespace tarnella::combinator_checks {

// A smaller ground set is accepted: its elements all lie in [0, n).
inline void RefuseLargerGroundSet(const Set& S, int n, const char* file, const char* function,
                                  uint64_t line) {
  if (S.GroundSetSize() > n) {
    throw std::invalid_argument(
        MakeSourceMessage(file, function, line, "Too large ground set size = %d.", S.GroundSetSize()));
  }
}

inline void RefuseInvalidElement(int v, int n, const char* file, const char* function, uint64_t line) {
  if (v < 0 || v >= n) {
    throw std::invalid_argument(MakeSourceMessage(file, function, line, "Invalid element = %d.", v));
  }
}

}  // namespace tarnella::combinator_checks

#define TARNELLA_CHECK_SET_ARGUMENT(S, n) \
  ::tarnella::combinator_checks::RefuseLargerGroundSet((S), (n), __FILE_NAME__, __func__, __LINE__)
#define TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n) \
  ::tarnella::combinator_checks::RefuseInvalidElement((v), (n), __FILE_NAME__, __func__, __LINE__)

#endif  // TARNELLA_FUNCTIONS_COMBINATOR_ARGUMENT_CHECKS_H
