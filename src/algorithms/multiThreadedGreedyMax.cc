/*
 * Splits the candidates into T blocks, runs the given greedy on each as a task, then runs it once
 * more on what the blocks chose. Per-thread slots for solution, order, gains and value carry the
 * block results to the merge, which joins whole solutions or, with a preserve share below 1,
 * prefixes of the orders. One ancillary gain cache is filled by the block runs and read by the
 * final run, so its mode is switched between the two stages. The best block then competes with the
 * final run for the answer.
 */
#include "algorithms/multiThreadedGreedyMax.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/parallel_greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/SetPartitions.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

using parallel_greedy_internal::ThreadOutcome;

// With T = 4, budget 10, a size bound of at least 10, a fraction of 0.25 and an empty inclusion
// set, each block run may choose kt = 3 elements. At most 12 elements then reach the merge, and
// the final run picks up to 10 of them.
bool MultiThreadedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int number_of_threads,
    bool random_split, float fraction_of_threads_solution_to_compute,
    float fraction_of_threads_return_gains_to_preserve, int seed, const GreedyAlgorithmFunction& block_greedy,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value) try {
  const int n = f.GroundSetSize();
  const int T = number_of_threads;
  const float fraction = fraction_of_threads_solution_to_compute;
  const float preserve = fraction_of_threads_return_gains_to_preserve;

  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("All arguments must have same ground set size, got sizes %d,%d,%d,%d,%d.", n,
                       constraint.GroundSetSize(), candidates.GroundSetSize(), inclusion.GroundSetSize(),
                       base.GroundSetSize()));
  }
  if (T < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Number of threads = {} but must be positive.", T)));
  }
  // The condition is written as a negated conjunction so that a NaN fraction fails it and throws.
  // With T = 4 a fraction of 0.25 passes and 0.2 throws, since T shares must together cover K.
  if (!(static_cast<float>(T) * fraction >= 1.0f && fraction <= 1.0f)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("fraction_of_threads_solution_to_compute = {} must be in ({},1]. Number of threads = {}.",
                    fraction, 1.0 / T, T)));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  if (!(preserve > 0.0f && preserve <= 1.0f)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("fraction_of_threads_return_gains_to_preserve = {} must be in (0,1].", preserve)));
  }

  // Asking for `value` alone does not start a run. The checks above come first, so a bad argument
  // throws even when no output is wanted.
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (budget < 1 || cap == 0 || candidates.size() == 0) {
    if (result != nullptr) static_cast<Set&>(*result) = inclusion;
    return false;
  }
  // K is the most elements an answer can hold; the block share, the top-up and the log ratio are
  // measured against it, while the final run still gets the plain budget.
  const int K = std::min(budget, cap);

  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  logger->info("Starting multi-threaded greedy max (MGM).");
  logger->debug("MGM: |V|={}, splitting into {} blocks.", candidates.size(), T);

  std::vector<std::unique_ptr<Set>> blocks;
  if (random_split) {
    // The cast gives a negative seed a defined engine seed: -1 becomes 4294967295.
    std::mt19937 engine(static_cast<uint32_t>(seed));
    blocks = RandomPartitionOfSet<UnorderedHashSet>(candidates, T, engine);
  } else if (candidates.size() == n) {
    // A candidate set with n elements must be the whole ground set, so the blocks can be ranges
    // and need not store their elements one by one.
    blocks = PartitionOfGroundSet<RangeSet>(n, T);
  } else {
    blocks = ArbitraryPartitionOfSet<UnorderedHashSet>(candidates, T);
  }
  // The level is tested first so that the text of block sizes is built only when it will be
  // printed.
  if (logger->should_log(spdlog::level::debug)) {
    std::string line;
    try {
      std::vector<int> block_sizes;
      for (const std::unique_ptr<Set>& block : blocks) block_sizes.push_back(block->size());
      const std::string sizes = parallel_greedy_internal::SizesText(block_sizes);
      line = fmt::format("MGM: |V|={}, split into {} blocks of sizes ({:.{}})", candidates.size(), T, sizes,
                         sizes.size());
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to format log message.")));
    }
    logger->debug("{}", line);
  }

  // Thread slots. The lists are handed to the block runs only when the caller wants them or the
  // gain-preserving merge reads them.
  const bool keep_orders = order != nullptr || preserve < 1.0f;
  const bool keep_gains = gains != nullptr || preserve < 1.0f;
  std::vector<UnorderedHashSet> solutions(T, UnorderedHashSet(n));
  // -DBL_MAX marks a slot whose run has written no value; the check after the join relies on it.
  std::vector<double> values(T, -DBL_MAX);
  std::vector<std::vector<int>> orders(T);
  std::vector<std::vector<float>> gains_lists(T);
  std::vector<std::future<bool>> futures(T);
  logger->debug("MGM: Starting {} threads.", T);

  // All block runs share this cache while running at once, which relies on the blocks being
  // disjoint: each element's entry then belongs to a single run.
  greedy_max::GreedyAncillaryResults ancillary;
  ancillary.SetToRegenerateGains(n);

  int kt;
  if (fraction == 1.0f) {
    kt = budget;
  } else {
    // Adding 1 before the cast truncates keeps kt from falling below K * fraction: K = 10 with
    // 0.25 gives 3.5, hence 3. The comparison with the budget is made in float, before the cast.
    const float share = static_cast<float>(K) * fraction + 1.0f;
    // Never past the budget: a block run's solution can become the answer.
    kt = share >= static_cast<float>(budget) ? budget : static_cast<int>(share);
    if (CurrentGreedyLogIterationPeriod() > 0) {
      logger->info("MGM: Each of the {} threads computing {} elements via thread compute fraction of {}.", T,
                   kt, fraction);
    }
  }

  std::vector<std::future<bool>*> future_slots;
  for (std::future<bool>& future : futures) future_slots.push_back(&future);
  // The lambda refers to this function's locals, which holds only because the call joins every
  // started task before it returns or throws.
  parallel_greedy_internal::StartAndJoinTasks(future_slots, [&](size_t i) {
    return parallel_greedy_internal::StartBlockRun(block_greedy, f, constraint, kt, *blocks[i], inclusion,
                                                   base, tuning, permit,
                                                   {&solutions[i], keep_orders ? &orders[i] : nullptr,
                                                    keep_gains ? &gains_lists[i] : nullptr, &values[i]},
                                                   &ancillary);
  });

  // The strict comparison lets the lowest index win among equal values, so the choice does not
  // depend on which thread finished first.
  int best = 0;
  for (int i = 1; i < T; ++i) {
    if (values[i] > values[best]) best = i;
  }
  if (values[best] == -DBL_MAX) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Error in multi-threaded greedy, all of the %d threads did no work.", T));
  }
  logger->debug("MGM: Finished with {} threads, merging solutions..", T);

  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The best block is spared by the callers because it may still become the answer.
  auto release_thread = [&](int i) {
    solutions[i].MakeEmpty();
    std::vector<int>().swap(orders[i]);
    std::vector<float>().swap(gains_lists[i]);
  };
  RealBitSet merged(n);
  if (preserve < 1.0f) {
    std::vector<ThreadOutcome> threads;
    threads.reserve(T);
    for (int i = 0; i < T; ++i) threads.push_back(ThreadOutcome{&orders[i], &gains_lists[i], values[i]});
    std::vector<int> prefix_lengths;
    // `merged` and `prefix_lengths` go on to the top-up, which continues each order where its
    // prefix stopped.
    const int total =
        parallel_greedy_internal::TakeGainPreservingPrefixes(threads, preserve, merged, prefix_lengths);
    if (CurrentGreedyLogIterationPeriod() > 0) {
      logger->info(
          "MGM: Preserving {} out of required {} (ratio {}) in merged threads (total {}) via gain pres. "
          "frac. {}.",
          merged.size(), K, static_cast<double>(merged.size()) / K, total, preserve);
    }
    // This fails only when the orders are used up and `merged` still holds fewer than K elements;
    // exactly K is accepted.
    if (!parallel_greedy_internal::TopUpFromOrders(threads, K, merged, prefix_lengths)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE_FROM_STRING(fmt::format("Pruned merged solutions only has {} values, should "
                                                 "increase pruning threshold. Effective cardinality = "
                                                 "{}, gain preserve frac = {}.",
                                                 merged.size(), K, preserve)));
    }
    // The lists can go only now, since `threads` points into them during both merge steps.
    for (int i = 0; i < T; ++i) {
      if (i != best) release_thread(i);
    }
  } else {
    merged = solutions[0];
    for (int i = 1; i < T; ++i) {
      logger->debug("MGM: Merging solution {}, set of size {} into dest. set of size {}.", i,
                    solutions[i].size(), merged.size());
      // Each solution is released right after it is copied, so the merged set does not grow beside
      // a full set of finished block results.
      merged.insertSet(solutions[i]);
      if (i != best) release_thread(i);
    }
  }
  logger->debug("MGM: Done merging merging solutions, computing final solution.");

  ancillary.SetToUseComputedGains(n);
  // Stays below every thread value when the final run writes none, so a thread's solution wins.
  double final_value = -DBL_MAX;
  const bool final_result = block_greedy(f, constraint, budget, merged, inclusion, base, tuning, permit,
                                         result, order, gains, &final_value, &ancillary);
  logger->debug("MGM: Final stage and resorting done.");

  // The final run has already written the caller's outputs, so a better block must replace each of
  // them. Its order and gains are present because they were kept whenever the caller asked for
  // them. On a tie the final run's answer stays.
  if (final_value < values[best]) {
    if (result != nullptr) *result = solutions[best];
    if (order != nullptr) *order = std::move(orders[best]);
    if (gains != nullptr) *gains = std::move(gains_lists[best]);
    if (value != nullptr) *value = values[best];
  } else if (value != nullptr) {
    *value = final_value;
  }
  logger->debug("MGM: Finished computing final solution.");
  return final_result;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
