#include "algorithms/UpperBoundValueGreedyConstrainedMaximization.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "functions/SubmodularFunction.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

double UpperBoundValueGreedyConstrainedMaximization(const SubmodularFunction& f, int cardinality,
                                                    const Set& candidates, const Set& inclusion,
                                                    const Set& base) {
  const int n = f.GroundSetSize();
  if (candidates.GroundSetSize() != n || inclusion.GroundSetSize() != n || base.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, all ground set sizes must match."));
  }
  if (!f.IsMonotoneNonDecreasing()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Bound only applies to a monotone non-decreasing submodular function."));
  }
  if (cardinality < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Must have positive cardinality constraint, got %d.", cardinality));
  }
  if (inclusion.size() > cardinality) {
    throw std::invalid_argument(SOURCE_MESSAGE("Inclusion set must itself be feasible, <=%d.", cardinality));
  }

  const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> context =
      f.MakeGrowingContextExternal(base);
  double bound = 0.0;
  for (const int v : inclusion) bound += context->DisjointGain(v, base);
  if (cardinality == inclusion.size()) return bound;

  RealBitSet others(n);
  others.insertSet(candidates);
  SetDifferenceInPlace(others, inclusion);
  SetDifferenceInPlace(others, base);
  std::vector<double> single_gains;
  single_gains.reserve(static_cast<size_t>(others.size()));
  for (const int v : others) single_gains.push_back(context->DisjointGain(v, base));
  std::sort(single_gains.begin(), single_gains.end(), std::greater<double>());
  // Only the gains that exist are summed: with fewer others than free places, all of them.
  const size_t free_places = static_cast<size_t>(cardinality - inclusion.size());
  const size_t summed = std::min(free_places, single_gains.size());
  for (size_t i = 0; i < summed; ++i) bound += single_gains[i];
  return bound;
}

}  // namespace tarnella
