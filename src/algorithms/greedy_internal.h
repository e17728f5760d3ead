// Pieces shared by the greedy family's units: texts of the common argument errors, the size to
// reserve for the order and gains outputs, and the fetch of the "optm" logger.
#ifndef TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H
#define TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace tarnella::greedy_internal {

inline constexpr char kSingletonGainsMismatch[] =
    "mismatch between expected (%d) and computed (%ld) number of singleton gains.";

inline std::string InclusionNotFeasibleText(int inclusion_size, bool feasible, int budget) {
  return fmt::format(
      "Inclusion set of size {} must itself be feasible, but constraint feasibility returns {} and extra "
      "cardinality limit is {}.",
      inclusion_size, feasible, budget);
}

// No run chooses more than min(budget, size bound, |candidates|) elements. The candidates' count
// keeps a budget of INT_MAX under a huge size bound from reserving gigabytes for a small problem.
inline size_t OutputReservation(int budget, int size_bound, int number_of_candidates) {
  return static_cast<size_t>(std::max(0, std::min({budget, size_bound, number_of_candidates})));
}

}  // namespace tarnella::greedy_internal

#endif  // TARNELLA_ALGORITHMS_GREEDY_INTERNAL_H
