// The context factories' one step, shared by every set function that builds its contexts this way: a
// new context of `function`, assigned to S before it is handed out, so that a caller never sees one
// that is not at a set. A failed assignment destroys it.
#ifndef TARNELLA_FUNCTIONS_MAKE_ASSIGNED_CONTEXT_H
#define TARNELLA_FUNCTIONS_MAKE_ASSIGNED_CONTEXT_H

#include <memory>

#include "sets/Set.h"

namespace tarnella {

template <class Context, class Function>
std::unique_ptr<Context> MakeAssignedContext(const Function* function, const Set& S) {
  auto context = std::make_unique<Context>(function);
  context->AssignContext(S);
  return context;
}

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_MAKE_ASSIGNED_CONTEXT_H
