// Pieces shared by the two lazy greedies (the accelerated greedy and its stochastic variant): the
// growing solution with the contexts that price and test it, and the step that pulls the next
// element from the top of a heap of stale gains.
#ifndef TARNELLA_ALGORITHMS_LAZY_GREEDY_INTERNAL_H
#define TARNELLA_ALGORITHMS_LAZY_GREEDY_INTERNAL_H

#include <memory>

#include "constraints/SetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/RealBitSet.h"
#include "sets/UnorderedHashSet.h"
#include "utils/KeyValueMaxHeapPairPriorityQueue.h"

namespace tarnella::lazy_greedy_internal {

// W, what the function sees (the inclusion and base sets at the start), and I, what the constraint
// sees and the result (the inclusion set at the start), each with a growing context over it.
struct GrowingSolution {
  GrowingSolution(const SetFunction& f, const SetConstraint& constraint, int n, const Set& inclusion,
                  const Set& base);

  // Adds v, an element outside W that the constraint accepts, to both sets and both contexts.
  void Add(int v) {
    function_context->AddNewElementToContext(v, function_set, false);
    function_set.insert(v);
    constraint_context->AddNewElementToContext(v, solution_set, false);
    solution_set.insert(v);
  }

  RealBitSet function_set;        // W
  UnorderedHashSet solution_set;  // I
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context;
  std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context;
};

// Finds the next element of a lazy step: re-prices the top of the heap until its fresh gain is not
// below its stored one, which for a submodular function bounds every other candidate's gain now.
// A top whose fresh gain is below `threshold`, or that `feasible` refuses (infeasible now means
// infeasible for good under a down-closed constraint), is popped and handed to `drop`; a lowered
// stored gain is handed to `lower` before the heap is told. Returns the key of the top found, left
// on the heap, with its gain in *gain; -1 when the heap runs empty.
template <class FreshGain, class Lower, class Feasible, class Drop>
int FindLazyTop(KeyValueMaxHeapPairPriorityQueue& heap, double threshold, FreshGain fresh_gain, Lower lower,
                Feasible feasible, Drop drop, float* gain) {
  while (heap.Size() > 0) {
    const int top = heap.TopKey();
    const float stored = heap.TopValue();
    const float fresh = fresh_gain(top);
    if (static_cast<double>(fresh) < threshold) {
      heap.Pop();
      drop(top);
      continue;
    }
    if (stored > fresh) {
      lower(top, fresh);
      heap.ChangeTopValue(fresh);
      if (heap.TopValue() != fresh) continue;  // it sank below another pair
      *gain = fresh;
    } else {
      *gain = stored;
    }
    if (!feasible(top)) {
      heap.Pop();
      drop(top);
      continue;
    }
    return top;
  }
  return -1;
}

}  // namespace tarnella::lazy_greedy_internal

#endif  // TARNELLA_ALGORITHMS_LAZY_GREEDY_INTERNAL_H
