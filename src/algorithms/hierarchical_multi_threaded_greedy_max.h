// The hierarchical multi-threaded greedy: the staged form of the multi-threaded greedy. Stage 0 runs
// a single-threaded greedy on T blocks of the candidates at once; the solutions of each group of
// `ary` consecutive threads merge into one block of the next stage, so the number of tasks shrinks by
// the factor `ary` per stage. When one block is left (or the stages reach `depth`), a final run over
// it with the caller's budget gives the answer, unless the best thread solution seen in any stage
// has a strictly larger value.
#ifndef TARNELLA_ALGORITHMS_HIERARCHICAL_MULTI_THREADED_GREEDY_MAX_H
#define TARNELLA_ALGORITHMS_HIERARCHICAL_MULTI_THREADED_GREEDY_MAX_H

#include <cfloat>
#include <future>
#include <vector>

#include "algorithms/greedy_max.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {

// One thread's outcome in a stage, filled by the task whose future it holds. Slot 0 of a run holds
// no task: it keeps the best thread solution so far.
struct ThreadSolutionSlot {
  std::future<bool> future;
  UnorderedHashSet solution;
  double value = -DBL_MAX;
  std::vector<int> order;
  std::vector<float> gains;
};

// The greedy family's parameter list, without ancillary gains, with the runner's own parameters
// after `permit`. Exactly one of depth >= 1 and ary >= 2 is given, the other is derived:
// - depth given: ary is the smallest a with a^depth >= T, kept within [2, T] (1 when T = 1);
// - ary given: depth is the smallest m >= 0 with ary^m >= T.
// T must be a whole power of ary; fraction_of_threads_solution_to_compute lies in [1/ary, 1] and is
// the share of K = min(budget, constraint size bound) that a stage-0 task may choose (the share
// grows by ary per stage, never past the budget; exactly 1 gives every task the budget).
// fraction_of_threads_return_gains_to_preserve is p in (0, 1]: 1 merges the union of a group's
// solutions, less keeps the prefixes of the group's orders carrying the share p of their values,
// topped up until the block exceeds K. Returns the final run's result, or false on an early return
// (no output given; budget, size bound or candidates empty, when `result` becomes `inclusion`).
bool HierarchicalMultiThreadedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int number_of_threads, int depth,
    int ary, bool random_split, float fraction_of_threads_solution_to_compute,
    float fraction_of_threads_return_gains_to_preserve, int seed, const GreedyAlgorithmFunction& block_greedy,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_HIERARCHICAL_MULTI_THREADED_GREEDY_MAX_H
