#include "functions/wrapper_context_internal.h"

#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella::wrapper_context_internal {

int RefuseMissingFunctionOrOtherGroundSet(const SetFunction* f, std::initializer_list<const Set*> sets,
                                          const char* file, const char* function, uint64_t line) {
  if (f == nullptr) {
    throw std::invalid_argument(
        MakeSourceMessage(file, function, line, "Invalid argument, wrapped function must be present."));
  }
  // Every working set of a wrapper is a copy of its fixed sets: one over a smaller ground set would
  // refuse elements of the function's ground set, one over a larger one would carry elements the
  // function does not have.
  const int n = f->GroundSetSize();
  for (const Set* set : sets) {
    if (set != nullptr && set->GroundSetSize() != n) {
      throw std::invalid_argument(
          MakeSourceMessage(file, function, line,
                            "Invalid argument, set ground set size %d must equal the wrapped function's %d.",
                            set->GroundSetSize(), n));
    }
  }
  return n;
}

}  // namespace tarnella::wrapper_context_internal
