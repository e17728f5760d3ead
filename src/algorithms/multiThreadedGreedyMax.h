// The multi-threaded greedy: runs a single-threaded greedy of the family on T blocks of the
// candidates at once, merges the blocks' solutions into a small candidate set and runs the greedy
// once more over it with the caller's budget. The first-step gains of the block runs are kept and
// read back by the final run, so its first step evaluates nothing.
#ifndef TARNELLA_ALGORITHMS_MULTITHREADEDGREEDYMAX_H
#define TARNELLA_ALGORITHMS_MULTITHREADEDGREEDYMAX_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The greedy family's parameter list, without ancillary gains, with the runner's own parameters
// after `permit`:
// - number_of_threads: T >= 1, the number of blocks and tasks;
// - random_split: each candidate goes to a block drawn with an engine seeded from `seed`, instead
//   of the blocks being runs of the candidates (contiguous ranges when they are the whole ground set);
// - fraction_of_threads_solution_to_compute: in [1/T, 1]; each block run may choose about this share
//   of K = min(budget, constraint size bound) (exactly 1 gives each block run the budget itself);
// - fraction_of_threads_return_gains_to_preserve: p in (0, 1]. p = 1 merges the union of the block
//   solutions; p < 1 keeps the prefix of each block's order that carries the share p of its value,
//   topped up from the orders until the merged set exceeds K.
// The answer is the final run's, unless the best block's value is strictly larger. Returns the
// final run's result, or false on an early return (no output given; budget, size bound or
// candidates empty, when `result` becomes `inclusion`). block_greedy runs on the worker threads
// and must only read the function, the constraint and the sets.
bool MultiThreadedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int number_of_threads,
    bool random_split, float fraction_of_threads_solution_to_compute,
    float fraction_of_threads_return_gains_to_preserve, int seed, const GreedyAlgorithmFunction& block_greedy,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_MULTITHREADEDGREEDYMAX_H
