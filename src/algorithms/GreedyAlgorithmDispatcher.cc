#include "algorithms/GreedyAlgorithmDispatcher.h"

#include "algorithms/FixedOrderGreedyConstrained.h"
#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/hierarchical_multi_threaded_greedy_max.h"
#include "algorithms/multiThreadedGreedyMax.h"
#include "algorithms/stochasticAcceleratedGreedyMax.h"
#include "algorithms/thresholdGreedyMaximization.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {

bool RunOneOfTheGreedyAlgorithms(
    bool use_plain_greedy, bool use_stochastic_greedy, double starting_epsilon,
    int starting_size_of_random_subset, double ending_epsilon, int ending_size_of_random_subset,
    double epsilon_gamma, double max_random_subset_fraction, int number_of_elements_for_accelerated_greedy,
    int elements_per_inner_iteration, bool use_threshold_greedy, double threshold_epsilon,
    int number_of_threads, int depth, int ary, bool random_split,
    float fraction_of_threads_solution_to_compute, float fraction_of_threads_return_gains_to_preserve,
    int seed, const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
    const Set& candidates, const Set& inclusion, const Set& base, double tuning, UnorderedHashSet* result,
    std::vector<int>* order, std::vector<float>* gains, double* value) {
  if (number_of_threads == 0) {
    if (use_plain_greedy) {
      return GreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base, tuning,
                                           StopAtNegativeGain, result, order, gains, value);
    }
    if (use_stochastic_greedy) {
      return StochasticAcceleratedGreedyConstrainedMaximization(
          f, constraint, budget, starting_epsilon, starting_size_of_random_subset, ending_epsilon,
          ending_size_of_random_subset, epsilon_gamma, max_random_subset_fraction,
          number_of_elements_for_accelerated_greedy, elements_per_inner_iteration, candidates, inclusion,
          base, tuning, StopAtNegativeGain, seed, result, order, gains, value);
    }
    if (use_threshold_greedy) {
      const bool threshold_result =
          ThresholdGreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base,
                                                 threshold_epsilon, StopAtNegativeGain, result, order, value);
      // The replay only fills gains; without them it would do nothing and report false.
      if (order != nullptr && gains != nullptr && threshold_result) {
        return FixedOrderGreedyConstrained(*order, f, constraint, budget, candidates, inclusion, base, tuning,
                                           StopAtNegativeGain, nullptr, nullptr, gains, nullptr);
      }
      return threshold_result;
    }
    return AcceleratedGreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base,
                                                    tuning, StopAtNegativeGain, result, order, gains, value);
  }

  // The closures read the dispatcher's own parameters by reference; the runners join every task
  // before they return, so the references outlive every use.
  GreedyAlgorithmFunction block_greedy;
  if (use_plain_greedy) {
    block_greedy = [](const SubmodularFunction& g, const DownClosedSetConstraint& c, int k, const Set& v,
                      const Set& in, const Set& b, double t, GainPermit, UnorderedHashSet* r,
                      std::vector<int>* o, std::vector<float>* gs, double* val,
                      greedy_max::GreedyAncillaryResults* a) {
      return GreedyConstrainedMaximization(g, c, k, v, in, b, t, StopAtNegativeGain, r, o, gs, val, a);
    };
  } else if (use_stochastic_greedy) {
    block_greedy = [&starting_epsilon, &starting_size_of_random_subset, &ending_epsilon,
                    &ending_size_of_random_subset, &epsilon_gamma, &max_random_subset_fraction,
                    &number_of_elements_for_accelerated_greedy, &elements_per_inner_iteration,
                    &seed](const SubmodularFunction& g, const DownClosedSetConstraint& c, int k, const Set& v,
                           const Set& in, const Set& b, double t, GainPermit, UnorderedHashSet* r,
                           std::vector<int>* o, std::vector<float>* gs, double* val,
                           greedy_max::GreedyAncillaryResults* a) {
      return StochasticAcceleratedGreedyConstrainedMaximization(
          g, c, k, starting_epsilon, starting_size_of_random_subset, ending_epsilon,
          ending_size_of_random_subset, epsilon_gamma, max_random_subset_fraction,
          number_of_elements_for_accelerated_greedy, elements_per_inner_iteration, v, in, b, t,
          StopAtNegativeGain, seed, r, o, gs, val, a);
    };
  } else if (use_threshold_greedy) {
    block_greedy = [&threshold_epsilon](const SubmodularFunction& g, const DownClosedSetConstraint& c, int k,
                                        const Set& v, const Set& in, const Set& b, double, GainPermit,
                                        UnorderedHashSet* r, std::vector<int>* o, std::vector<float>*,
                                        double* val, greedy_max::GreedyAncillaryResults*) {
      return ThresholdGreedyConstrainedMaximization(g, c, k, v, in, b, threshold_epsilon, StopAtNegativeGain,
                                                    r, o, val);
    };
  } else {
    block_greedy = [](const SubmodularFunction& g, const DownClosedSetConstraint& c, int k, const Set& v,
                      const Set& in, const Set& b, double t, GainPermit, UnorderedHashSet* r,
                      std::vector<int>* o, std::vector<float>* gs, double* val,
                      greedy_max::GreedyAncillaryResults* a) {
      return AcceleratedGreedyConstrainedMaximization(g, c, k, v, in, b, t, StopAtNegativeGain, r, o, gs, val,
                                                      a);
    };
  }

  if (depth < 1 && ary < 2) {
    return MultiThreadedGreedyConstrainedMaximization(
        f, constraint, budget, candidates, inclusion, base, tuning, StopAtNegativeGain, number_of_threads,
        random_split, fraction_of_threads_solution_to_compute, fraction_of_threads_return_gains_to_preserve,
        seed, block_greedy, result, order, gains, value);
  }
  return HierarchicalMultiThreadedGreedyConstrainedMaximization(
      f, constraint, budget, candidates, inclusion, base, tuning, StopAtNegativeGain, number_of_threads,
      depth, ary, random_split, fraction_of_threads_solution_to_compute,
      fraction_of_threads_return_gains_to_preserve, seed, block_greedy, result, order, gains, value);
}

}  // namespace tarnella
