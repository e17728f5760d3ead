/*
 * Computes a supermodular function's curvature by comparing each element's value alone with the
 * loss from removing it from the full set. The first loss at or below 0 ends the loop, so later
 * elements are not evaluated.
 */
#include "functions/SupermodularFunction.h"

#include <limits>
#include <memory>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

std::string SupermodularFunction::Description() const { return "supermodular " + SetFunction::Description(); }

double SupermodularFunction::Curvature(const Set& A, bool* ok) const {
  // Every loss is taken at A: the context is never moved.
  const std::unique_ptr<SetFunctionShrinkingContextExternal> context = MakeShrinkingContextExternal(A);
  double smallest = std::numeric_limits<double>::max();
  for (const int j : A) {
    const double singleton = Evaluate(j);
    const double loss = context->SubsetLoss(j, A);
    if (loss <= 0) {
      if (ok == nullptr) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Unable to compute curvature on a function with singleton value f(%d|A\\v) = %g <= 0.", j, loss));
      }
      *ok = false;
      return 0.0;
    }
    // With f({j}) = 1 and a loss of 4 the ratio is 0.25; if no other is smaller, the curvature is
    // 0.75.
    const double ratio = singleton / loss;
    if (ratio < smallest) smallest = ratio;
  }
  if (ok != nullptr) *ok = true;
  return 1.0 - smallest;
}

}  // namespace tarnella
