// The algorithm dispatcher: picks one member of the greedy family from a set of switches and runs
// it on the calling thread or, wrapped as a GreedyAlgorithmFunction, through a multi-threaded
// runner. It routes parameters only; every check is the chosen algorithm's or runner's own.
#ifndef TARNELLA_ALGORITHMS_GREEDYALGORITHMDISPATCHER_H
#define TARNELLA_ALGORITHMS_GREEDYALGORITHMDISPATCHER_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The first true switch wins: plain, then stochastic, then threshold; with none, the accelerated
// greedy. Every run stops at a negative best gain (StopAtNegativeGain) and takes no ancillary
// gains from the caller.
// - number_of_threads 0: the algorithm runs on the calling thread. The threshold greedy reports
//   no gains, so when it returned true and both `order` and `gains` are given, its order is
//   replayed with FixedOrderGreedyConstrained to fill `gains`, and that replay's result is returned.
// - any other number_of_threads: the multi-threaded runner when depth < 1 and ary < 2, else the
//   hierarchical one (which checks depth and ary itself); no replay follows the threshold greedy.
// The stochastic options and `seed` go to the stochastic greedy, `seed` also to the runners'
// random split; `threshold_epsilon` is the threshold greedy's tuning value in place of `tuning`.
// Returns the result of the algorithm that ran last.
bool RunOneOfTheGreedyAlgorithms(
    bool use_plain_greedy, bool use_stochastic_greedy, double starting_epsilon,
    int starting_size_of_random_subset, double ending_epsilon, int ending_size_of_random_subset,
    double epsilon_gamma, double max_random_subset_fraction, int number_of_elements_for_accelerated_greedy,
    int elements_per_inner_iteration, bool use_threshold_greedy, double threshold_epsilon,
    int number_of_threads, int depth, int ary, bool random_split,
    float fraction_of_threads_solution_to_compute, float fraction_of_threads_return_gains_to_preserve,
    int seed, const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
    const Set& candidates, const Set& inclusion, const Set& base, double tuning, UnorderedHashSet* result,
    std::vector<int>* order, std::vector<float>* gains, double* value);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_GREEDYALGORITHMDISPATCHER_H
