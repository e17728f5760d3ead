/*
 * Grows a solution greedily, each iteration drawing a random sample of the remaining candidates,
 * or taking all of them when the sample would be a large part, and pulling the best elements
 * lazily from a heap of stale gains. Candidates are priced once at the start and kept in
 * `entries`; the pool, samples and heap refer to them by position. Fresh gains are written back to
 * `entries`, so later heaps start from tighter bounds. This relies on submodularity: as the
 * solution grows, an old gain remains an upper bound.
 */
#include "algorithms/stochasticAcceleratedGreedyMax.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/lazy_greedy_internal.h"
#include "algorithms/smallestWorthwhileGainForGreedy.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/RandomSubsets.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/KeyValueMaxHeapPairPriorityQueue.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

namespace {

// The sample size (N0/k) ln(1/eps) + 1 of the schedule, computed in int64 so that a tiny eps over a
// large pool cannot overflow.
int64_t SampleSizeForEpsilon(double epsilon, int pool_size, int k) {
  // The formula has no finite value at 0, so the request is one more than the pool, which the
  // later cap turns into the whole pool.
  if (epsilon <= 0.0) return static_cast<int64_t>(pool_size) + 1;
  if (epsilon < 1.0) {
    // For a pool of 1000, k = 10 and epsilon 0.1 the quotient is about 230.3 and the result 231.
    // Clipping happens while the value is still a double, because converting one beyond the int64
    // range is undefined. The caller must have ruled out k = 0.
    const double quotient = static_cast<double>(pool_size) * std::log(1.0 / epsilon) / static_cast<double>(k);
    return static_cast<int64_t>(std::min(quotient, 1e15)) + 1;
  }
  return 1;
}

}  // namespace

bool StochasticAcceleratedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
    double starting_epsilon, int starting_size_of_random_subset, double ending_epsilon,
    int ending_size_of_random_subset, double epsilon_gamma, double max_random_subset_fraction,
    int number_of_elements_for_accelerated_greedy, int elements_per_inner_iteration, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int seed,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value,
    greedy_max::GreedyAncillaryResults* ancillary) try {
  if (starting_epsilon < 0) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Value of starting_epsilon = %g, must be >= 0.", starting_epsilon));
  }
  if (starting_epsilon > ending_epsilon) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Value of starting_epsilon = %g, must be <= ending_epsilon = %g.", starting_epsilon, ending_epsilon));
  }
  if (epsilon_gamma <= 0) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Value of epsilon_gamma = %g, must be positive.", epsilon_gamma));
  }
  if (starting_size_of_random_subset < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
        "Value of starting_size_of_random_subset = {}, must be >= 1.", starting_size_of_random_subset)));
  }
  if (ending_size_of_random_subset < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
        "Value of ending_size_of_random_subset = {}, must be >= 1.", ending_size_of_random_subset)));
  }
  if (ending_size_of_random_subset > starting_size_of_random_subset) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
        "Value of starting_size_of_random_subset = {} must be >= ending_size_of_random_subset = {}.",
        starting_size_of_random_subset, ending_size_of_random_subset)));
  }
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("All arguments must have same ground set size, got sizes %d,%d,%d,%d,%d.", n,
                       constraint.GroundSetSize(), candidates.GroundSetSize(), inclusion.GroundSetSize(),
                       base.GroundSetSize()));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  if (elements_per_inner_iteration < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must choose at least one element per inner iteration, asked for %d.", elements_per_inner_iteration));
  }
  if (number_of_elements_for_accelerated_greedy < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("number of elements for accelerated greedy = %d must be >= 1.",
                                               number_of_elements_for_accelerated_greedy));
  }
  // The singleton phase indexes the cache by element: a short vector would be read or written past its end.
  if (ancillary != nullptr && !ancillary->HoldsGainsFor(n)) {
    throw std::invalid_argument(SOURCE_MESSAGE(greedy_internal::kSingletonGainsMismatch, n,
                                               static_cast<long>(ancillary->singleton_gains.size())));
  }
  // This comes after the checks, so invalid arguments throw even when no output is asked for;
  // `value` alone does not start a run.
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  const int cap = constraint.FeasibleSetSizeUpperBound();
  const int k = std::min(budget, cap);
  if (k == 0) return false;
  if (candidates.size() == 0) {
    if (result != nullptr) result->assign(inclusion);
    return false;
  }

  const double threshold = SmallestWorthwhileGainForGreedy(tuning, f, k, candidates, inclusion);
  lazy_greedy_internal::GrowingSolution solution(f, constraint, n, inclusion, base);
  // Counts inclusion and base elements too, so with either present the run returns true and writes
  // `result` even if it adds nothing.
  bool solution_non_empty = solution.function_set.size() > 0;
  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  greedy_internal::PrepareOutput(order, reservation);
  greedy_internal::PrepareOutput(gains, reservation);

  // The surviving candidates with their last computed gains. The pool, the samples and the heap hold
  // positions in this list.
  using Entry = KeyValueMaxHeapPairPriorityQueue::KeyValuePair;
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(candidates.size()));
  // The pool's ground set is the positions in `entries`, not the elements; at most one position
  // per candidate is used, so the candidate count is large enough.
  RealBitSet pool(candidates.size());
  logger->info("Computing {} singleton values.", candidates.size());
  if (ancillary != nullptr) {
    logger->debug(ancillary->regenerate ? "Computing ancillary singleton gains."
                                        : "Using pre-computed ancillary singleton gains.");
  }
  for (const int v : candidates) {
    // Elements already seen by the function are left out, since the disjoint gain and Add both
    // expect an element outside that set.
    if (solution.function_set.contains(v)) continue;
    const float gain =
        greedy_internal::SingletonGain(ancillary, *solution.function_context, v, solution.function_set);
    if (static_cast<double>(gain) >= threshold) {
      // The position must be read before the entry is appended: the current size is the index the
      // new entry will get.
      pool.insert(static_cast<int>(entries.size()));
      entries.emplace_back(v, gain);
    }
  }
  logger->info("Done computing {} singleton values.", candidates.size());

  const int initial_pool_size = pool.size();
  // Both ends of the schedule use the initial pool size and stay fixed while the pool shrinks. The
  // larger of the two requests counts: 231 from epsilon against a given size of 50 yields 231.
  const int64_t start_size = std::max(SampleSizeForEpsilon(starting_epsilon, initial_pool_size, k),
                                      int64_t{starting_size_of_random_subset});
  const int64_t end_size = std::max(SampleSizeForEpsilon(ending_epsilon, initial_pool_size, k),
                                    int64_t{ending_size_of_random_subset});
  std::mt19937 engine(static_cast<uint32_t>(seed));
  int taken = 0;  // t: elements taken from a heap as feasible over the whole run
  KeyValueMaxHeapPairPriorityQueue heap;
  bool heap_holds_pool = false;
  std::vector<Entry> heap_pairs;

  // Every iteration takes at least one position out of the pool, because samples and limits are at
  // least 1 and a heap top is either taken or dropped. That is what makes the loop end even when
  // nothing can be added.
  while (pool.size() > 0 && !solution.constraint_context->IsFull() && solution.solution_set.size() < budget) {
    const int pool_size = pool.size();
    int64_t sample_size = start_size;
    if (start_size != end_size) {
      // Elements that `permit` stops still count in t, so t can pass k; past k the schedule would
      // extrapolate beyond its end size, to empty samples that never end the run.
      const double progress = std::min(1.0, static_cast<double>(taken) / static_cast<double>(k));
      const double shaped = epsilon_gamma == 1.0 ? progress : std::pow(progress, epsilon_gamma);
      // Interpolates from the start size to the end size. From 200 to 100, at half progress with a
      // gamma of 2, the shaped progress is 0.25 and the sample 175; a gamma above 1 holds the size
      // near its start for longer.
      sample_size =
          std::llround(static_cast<double>(end_size - start_size) * shaped + static_cast<double>(start_size));
    }
    // The minimum is taken in int64 and only then narrowed, so a huge request cannot overflow int.
    const int size = static_cast<int>(std::min<int64_t>(sample_size, pool_size));

    int limit;
    int iteration_size;  // the sample's size, or the pool's in a whole-pool iteration
    // With a fraction of 0.5 and a pool of 100, a sample of 51 switches to the whole pool while 50
    // is still drawn.
    if (static_cast<double>(size) > max_random_subset_fraction * static_cast<double>(pool_size)) {
      iteration_size = pool_size;
      // Under a fixed sample size this branch would be chosen again for every smaller pool, so the
      // iteration may run to the end. Otherwise it stops after at least 10 additions, or the
      // requested number if larger, and the size is worked out anew.
      limit = start_size == end_size ? pool_size : std::max(10, number_of_elements_for_accelerated_greedy);
      // Each pop from the heap is paired with a removal from the pool, and lowered gains go to
      // both heap and entries. A heap that holds the pool therefore still matches it in the next
      // iteration and need not be rebuilt.
      if (!heap_holds_pool) {
        heap_pairs.clear();
        heap_pairs.reserve(static_cast<size_t>(pool_size));
        for (const int p : pool) heap_pairs.emplace_back(p, entries[p].second);
        heap = std::move(heap_pairs);
        heap_holds_pool = true;
      }
    } else {
      const UnorderedHashSet sample = RandomSubsetOfSizeSubsetSize(pool, size, engine);
      // The vector may have been moved from in an earlier iteration; clear() brings it back to a
      // known empty state.
      heap_pairs.clear();
      heap_pairs.reserve(static_cast<size_t>(sample.size()));
      for (const int p : sample) heap_pairs.emplace_back(p, entries[p].second);
      heap = std::move(heap_pairs);
      // A sample's heap no longer mirrors the pool, so the next whole-pool iteration has to build
      // its own.
      heap_holds_pool = false;
      iteration_size = size;
      limit = elements_per_inner_iteration;
    }

    int added = 0;
    // The budget is compared with the whole solution set, so inclusion elements use up part of it.
    while (!solution.constraint_context->IsFull() && added < limit && solution.solution_set.size() < budget &&
           heap.Size() > 0) {
      float gain = 0.0f;
      // Keys are positions, so each callback goes through `entries` to reach the element. Gains
      // are priced against the function's set and feasibility is tested against the constraint's.
      // A dropped top is popped by the search itself, and the callback removes it from the pool,
      // so no later sample draws it.
      const int position = lazy_greedy_internal::FindLazyTop(
          heap, threshold,
          [&](int top) {
            return static_cast<float>(
                solution.function_context->DisjointGain(entries[top].first, solution.function_set));
          },
          [&](int top, float fresh) { entries[top].second = fresh; },
          [&](int top) {
            return solution.constraint_context->IsDisjointUnionFeasible(entries[top].first,
                                                                        solution.solution_set);
          },
          [&](int top) { pool.remove(top); }, &gain);
      // The heap ran empty: what was left of this iteration's candidates has been dropped, and the
      // outer loop decides whether to draw again.
      if (position < 0) break;
      // The search leaves the winner on the heap, so it is popped here and removed from the pool.
      // Sampled elements that were not chosen stay in the pool and can be drawn again.
      heap.Pop();
      pool.remove(position);
      const int v = entries[position].first;
      const int period = CurrentGreedyLogIterationPeriod();
      // The test for a positive period comes first so that the remainder is never taken by zero.
      if (period > 0 && taken % period == 0) {
        logger->info(
            "Found element #{}, el = {}, gain = {}, heap sz = {}, rand subset sz = {}, remain el sz = {}.",
            taken, v, gain, heap.Size(), pool.size(), iteration_size - added);
      }
      ++taken;
      // The break leaves only this iteration. The element is already out of the heap and the pool
      // and counted in `taken`, but it joins neither the solution nor the output lists.
      if (GainStopsRun(permit, gain)) break;
      solution.Add(v);
      if (order != nullptr) order->push_back(v);
      if (gains != nullptr) gains->push_back(gain);
      ++added;
      solution_non_empty = true;
    }
  }

  logger->info("Finished running stochastic accelerated greedy, found {} elements.", taken);
  // Base elements are part of the function's set, so their value is subtracted; the value of the
  // inclusion set stays in.
  if (value != nullptr) *value = solution.function_context->CurrentValue() - f.Evaluate(base);
  // Moving the set out comes last, after the value has been read, since nothing uses the solution
  // afterwards. When the run ends empty, `result` is left as the caller passed it.
  if (result != nullptr && solution_non_empty) *result = std::move(solution.solution_set);
  logger->info("Returning from stochastic accelerated greedy.");
  return solution_non_empty;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
