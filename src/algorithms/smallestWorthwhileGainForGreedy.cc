#include "algorithms/smallestWorthwhileGainForGreedy.h"

#include <algorithm>
#include <cfloat>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "functions/SubmodularFunction.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

double SmallestWorthwhileGainForGreedy(double tuning, const SubmodularFunction& f, int k,
                                       const Set& candidates, const Set& inclusion) {
  if (candidates.GroundSetSize() != inclusion.GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Ground set sizes %d != %d, must be the same.",
                                               candidates.GroundSetSize(), inclusion.GroundSetSize()));
  }
  // A NaN tuning fails the comparison and drops nothing.
  if (!(static_cast<double>(candidates.size()) * tuning > static_cast<double>(k))) return -FLT_MAX;
  // With a tuning above 1 there may be fewer candidates than k: no k-th largest loss exists, and the
  // threshold that drops nothing is the sound answer (the selection would read past the losses).
  if (k < 1 || k > candidates.size()) return -FLT_MAX;

  const UnorderedHashSet everything = SetUnion(candidates, inclusion);
  const std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> context =
      f.MakeShrinkingContextExternal(everything);
  std::vector<float> losses;
  losses.reserve(static_cast<size_t>(candidates.size()));
  for (const int v : candidates) losses.push_back(static_cast<float>(context->SubsetLoss(v, everything)));
  const auto kth = losses.begin() + (k - 1);
  std::nth_element(losses.begin(), kth, losses.end(), std::greater<float>());
  return static_cast<double>(*kth);
}

}  // namespace tarnella
