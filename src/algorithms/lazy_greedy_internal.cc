/*
 * Fills the two starting sets and only then makes a context over each, so the function prices
 * against inclusion and base together while the constraint judges inclusion alone.
 */
#include "algorithms/lazy_greedy_internal.h"

namespace tarnella::lazy_greedy_internal {

GrowingSolution::GrowingSolution(const SetFunction& f, const SetConstraint& constraint, int n,
                                 const Set& inclusion, const Set& base)
    : function_set(n), solution_set(n) {
  function_set.insertSet(inclusion);
  function_set.insertSet(base);
  solution_set.assign(inclusion);
  function_context = f.MakeGrowingContextExternal(function_set);
  constraint_context = constraint.MakeGrowingContextExternal(solution_set);
}

}  // namespace tarnella::lazy_greedy_internal
