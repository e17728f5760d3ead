// Pieces shared by the greedy family's units: the common argument checks and their texts, the
// first-step gains read from or stored into the ancillary results, and the preparation of the order
// and gains outputs. The checks only report what they found: each greedy raises its own error, so
// that the message names the function that was called.
#ifndef TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H
#define TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/SetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/Set.h"
#include "utils/UsableMemory.h"

namespace tarnella::greedy_internal {

inline constexpr char kSingletonGainsMismatch[] =
    "mismatch between expected (%d) and computed (%ld) number of singleton gains.";

inline std::string InclusionNotFeasibleText(int inclusion_size, bool feasible, int budget) {
  return fmt::format(
      "Inclusion set of size {} must itself be feasible, but constraint feasibility returns {} and extra "
      "cardinality limit is {}.",
      inclusion_size, feasible, budget);
}

// Whether the constraint and the three sets are all over the function's ground set of size n.
inline bool GroundSetSizesMatch(int n, const SetConstraint& constraint, const Set& candidates,
                                const Set& inclusion, const Set& base) {
  return constraint.GroundSetSize() == n && candidates.GroundSetSize() == n &&
         inclusion.GroundSetSize() == n && base.GroundSetSize() == n;
}

// Empty when the inclusion set is feasible and fits the budget; otherwise the text of the error.
inline std::string InclusionProblem(const SetConstraint& constraint, const Set& inclusion, int budget) {
  const bool feasible = constraint.IsFeasible(inclusion);
  if (feasible && inclusion.size() <= budget) return std::string();
  return InclusionNotFeasibleText(inclusion.size(), feasible, budget);
}

// No run chooses more than min(budget, size bound, |candidates|) elements. The candidates' count
// keeps a budget of INT_MAX under a huge size bound from reserving gigabytes for a small problem.
inline size_t OutputReservation(int budget, int size_bound, int number_of_candidates) {
  return static_cast<size_t>(std::max(0, std::min({budget, size_bound, number_of_candidates})));
}

// The gain of v over W in single precision: read from the ancillary results when they hold gains to
// reuse, otherwise computed (and stored there when they ask for gains).
inline float SingletonGain(greedy_max::GreedyAncillaryResults* ancillary,
                           const SetFunction::SetFunctionGrowingContextExternal& function_context, int v,
                           const Set& function_set) {
  if (ancillary != nullptr && !ancillary->regenerate) return ancillary->singleton_gains[v];
  const float gain = static_cast<float>(function_context.DisjointGain(v, function_set));
  if (ancillary != nullptr) ancillary->singleton_gains[v] = gain;
  return gain;
}

// Empties an output the caller asked for and reserves room for the run's choices.
template <class T>
void PrepareOutput(std::vector<T>* output, size_t reservation) {
  if (output == nullptr) return;
  output->clear();
  output->reserve(reservation);
}

// Inside a handler of std::bad_alloc of a greedy over f: a failed allocation of its arrays (a few for
// each item) or of the contexts it asks gains of is told as the greedy's, with the size of the ground
// set, not as a bare std::bad_alloc; an InsufficientMemoryError, which names its step already, goes on
// as it is.
[[noreturn]] inline void RethrowNamingTheGreedy(const SetFunction& f) {
  try {
    throw;
  } catch (const InsufficientMemoryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw InsufficientMemoryError("The greedy",
                                  "a ground set of " + std::to_string(f.GroundSetSize()) + " items", 0,
                                  MemoryTheProcessMayUse(), true);
  }
}

}  // namespace tarnella::greedy_internal

#endif  // TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H
