#include "algorithms/RandomMaximizationMinimization.h"

#include <cfloat>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/RandomSubsets.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

bool RandomMaximizationMinimization(int number_of_attempts, int seed, const SetFunction& f,
                                    const DownClosedSetConstraint& constraint, const Set& candidates,
                                    const Set& inclusion, const Set& base, UnorderedHashSet* min_set,
                                    UnorderedHashSet* max_set, double* min_value, double* max_value,
                                    double* average_value) {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Invalid argument, ground set sizes %d,%d,%d,%d,%d must all match.", n, constraint.GroundSetSize(),
        candidates.GroundSetSize(), inclusion.GroundSetSize(), base.GroundSetSize()));
  }
  if (!constraint.IsFeasible(inclusion)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Warm start set must itself be feasible."));
  }
  if (number_of_attempts < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Number of attempts = %d must be > 0.", number_of_attempts));
  }
  if (min_set == nullptr && max_set == nullptr && min_value == nullptr && max_value == nullptr &&
      average_value == nullptr) {
    return false;
  }
  const int draw_size = constraint.FeasibleSetSizeUpperBound();
  if (draw_size == 0) return false;

  const UnorderedHashSet pool = SetDifference(candidates, inclusion);
  UnorderedHashSet smallest_draw(n);
  UnorderedHashSet largest_draw(n);
  std::mt19937 engine(static_cast<uint32_t>(seed));
  const UnorderedHashSet fixed_part = SetUnion(inclusion, base);
  const double base_value = f.Evaluate(base);

  double smallest = DBL_MAX;
  double largest = -DBL_MAX;
  double sum = 0.0;
  for (int attempt = 0; attempt < number_of_attempts; ++attempt) {
    UnorderedHashSet draw = RandomSubsetOfSizeSubsetSize(pool, draw_size, engine);
    const double draw_value = f.Evaluate(SetUnion(draw, fixed_part)) - base_value;
    sum += draw_value;
    if (draw_value < smallest) {
      smallest = draw_value;
      smallest_draw = draw;
    }
    if (draw_value > largest) {
      largest = draw_value;
      largest_draw = std::move(draw);
    }
  }

  // A draw holds no inclusion element, so removing base \ inclusion leaves the draw without base.
  if (min_set != nullptr) *min_set = SetDifference(smallest_draw, base);
  if (max_set != nullptr) *max_set = SetDifference(largest_draw, base);
  if (min_value != nullptr) *min_value = smallest;
  if (max_value != nullptr) *max_value = largest;
  if (average_value != nullptr) *average_value = sum / number_of_attempts;
  return true;
}

}  // namespace tarnella
