#include "algorithms/FixedOrderGreedyConstrained.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

bool FixedOrderGreedyConstrained(const std::vector<int>& fixed_order, const SetFunction& f,
                                 const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
                                 const Set& inclusion, const Set& base, double /*tuning*/, GainPermit permit,
                                 UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains,
                                 double* value) try {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, all ground set sizes must match."));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (budget < 1 || cap == 0 || candidates.size() == 0 || fixed_order.empty()) {
    if (result != nullptr) result->assign(inclusion);
    return false;
  }

  UnorderedHashSet function_set = SetUnion(inclusion, base);  // W
  UnorderedHashSet solution_set(n);                           // I
  solution_set.assign(inclusion);
  UnorderedHashSet remaining = SetDifference(candidates, function_set);  // R
  const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context =
      f.MakeGrowingContextExternal(function_set);
  const std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context =
      constraint.MakeGrowingContextExternal(solution_set);
  bool solution_non_empty = function_set.size() > 0;

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  greedy_internal::PrepareOutput(order, reservation);
  greedy_internal::PrepareOutput(gains, reservation);

  size_t position = 0;
  while (!constraint_context->IsFull() && solution_set.size() < budget) {
    int chosen = -1;
    while (position < fixed_order.size()) {
      const int v = fixed_order[position++];
      if (v < 0 || v >= n) {
        throw std::invalid_argument(SOURCE_MESSAGE("Invalid element %d for ground set size %d.", v, n));
      }
      if (!remaining.contains(v) || !constraint_context->IsDisjointUnionFeasible(v, solution_set)) continue;
      chosen = v;
      break;
    }
    if (chosen < 0) break;
    const double gain = function_context->DisjointGain(chosen, function_set);
    if (GainStopsRun(permit, gain)) break;
    if (order != nullptr) order->push_back(chosen);
    if (gains != nullptr) gains->push_back(static_cast<float>(gain));
    function_context->AddNewElementToContext(chosen, function_set, false);
    constraint_context->AddNewElementToContext(chosen, solution_set, false);
    function_set.insert(chosen);
    solution_set.insert(chosen);
    remaining.remove(chosen);
    solution_non_empty = true;
  }

  // W without the base elements that are not in the inclusion set is exactly I: the elements
  // added came from the candidates outside W.
  if (result != nullptr) *result = std::move(solution_set);
  if (value != nullptr) *value = function_context->CurrentValue() - f.Evaluate(base);
  return solution_non_empty;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
