// The stochastic accelerated greedy: a lazy greedy over random samples of the surviving candidates.
// After the singleton phase of the accelerated greedy, each iteration draws a sample whose size
// follows a schedule from a start size to an end size as elements are chosen (the rule
// (N/k) ln(1/eps) + 1 with eps moving from `starting_epsilon` to `ending_epsilon`), or takes the whole
// pool when the sample would be a large part of it, and runs the lazy heap selection inside it.
#ifndef TARNELLA_ALGORITHMS_STOCHASTICACCELERATEDGREEDYMAX_H
#define TARNELLA_ALGORITHMS_STOCHASTICACCELERATEDGREEDYMAX_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The greedy family's parameter list with the schedule's options between `budget` and `candidates`
// and the engine's `seed` after `permit`. A gain that `permit` stops ends only the current
// iteration; its element leaves the pool. Equal inputs and seeds give equal outputs. Returns whether
// the solution is non-empty; false on every early return. `result` is written only when the
// solution is non-empty.
bool StochasticAcceleratedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
    double starting_epsilon, int starting_size_of_random_subset, double ending_epsilon,
    int ending_size_of_random_subset, double epsilon_gamma, double max_random_subset_fraction,
    int number_of_elements_for_accelerated_greedy, int elements_per_inner_iteration, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int seed,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value,
    greedy_max::GreedyAncillaryResults* ancillary = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_STOCHASTICACCELERATEDGREEDYMAX_H
