/*
 * Splits the candidates into T blocks, runs the given greedy on each block at once, and merges the
 * solutions group by group into fewer, richer blocks until one is left for a final run with the
 * full budget. Data alternates between two arrays: a stage reads its candidates from the blocks
 * and writes outcomes into the slots, then the merge reads the slots and rewrites the leading
 * blocks. Slot 0 carries the best thread solution from stage to stage and competes with the final
 * run at the end. First-step gains are computed once, in the first round of runs, and read back by
 * the later ones.
 */
#include "algorithms/hierarchical_multi_threaded_greedy_max.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/merge_rule.h"
#include "algorithms/parallel_greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/RealBitSet.h"
#include "sets/SetPartitions.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

using parallel_greedy_internal::ThreadOutcome;

namespace {

// Whether base^exponent >= target, without overflow (base >= 1, exponent >= 0, target >= 1).
bool PowerReaches(int64_t base, int exponent, int64_t target) {
  // Here the power is 1 whatever the other argument is, so only a target of 1 is reached.
  if (base == 1 || exponent == 0) return target <= 1;
  int64_t power = 1;
  for (int i = 0; i < exponent; ++i) {
    // Before each multiplication power is below target, and base and target come from int values,
    // so the product stays within 64 bits.
    power *= base;
    if (power >= target) return true;
  }
  return false;
}

// The smallest a >= 1 with a^depth >= T: the depth-th root of T taken upwards.
int CeilingRoot(int T, int depth) {
  // The floating-point root may land slightly off a whole number, so the search starts one below
  // its truncated value, at least 1, and climbs with exact integer tests. For T = 9, depth = 2 it
  // starts at 2, sees 4 < 9, and stops at 3.
  int a = std::max(1, static_cast<int>(std::pow(static_cast<double>(T), 1.0 / depth)) - 1);
  while (!PowerReaches(a, depth, T)) ++a;
  return a;
}

// The smallest m >= 0 with ary^m >= T (ary >= 2).
int CeilingLog(int T, int ary) {
  // T = 8, ary = 2 passes the powers 1, 2 and 4 and gives 3; T = 1 gives 0. The 64-bit power can
  // step past the largest int without overflow.
  int m = 0;
  for (int64_t power = 1; power < T; power *= ary) ++m;
  return m;
}

// Whether T is ary^m for some m >= 0. T = 1 passes for every ary; T = 8 with ary = 3 goes 1, 3, 9
// and fails. The test ary > 1 keeps the loop from running forever on a factor of 1.
bool IsWholePower(int T, int ary) {
  int64_t power = 1;
  while (power < T && ary > 1) power *= ary;
  return power == T;
}

}  // namespace

// The whole body is a function try block, so an allocation failure at any step on this thread
// reaches the handler at the end; other exceptions leave unchanged.
bool HierarchicalMultiThreadedGreedyConstrainedMaximization(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, int number_of_threads, int depth,
    int ary, bool random_split, float fraction_of_threads_solution_to_compute,
    float fraction_of_threads_return_gains_to_preserve, int seed, const GreedyAlgorithmFunction& block_greedy,
    UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value) try {
  const int n = f.GroundSetSize();
  const int T = number_of_threads;
  const float fraction = fraction_of_threads_solution_to_compute;
  const float preserve = fraction_of_threads_return_gains_to_preserve;

  // The argument checks come before the early returns, so a bad argument throws even when no
  // output is wanted or the candidates are empty.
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
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  // Written as a negated range test so that a NaN is refused too; the test of fraction further
  // down works the same way.
  if (!(preserve > 0.0f && preserve <= 1.0f)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("fraction_of_threads_return_gains_to_preserve = {} must be in (0,1].", preserve)));
  }
  if (depth >= 1 && ary >= 2) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Can't have both: (A) depth >= 1 (got %d), and (B) ary >= 2 (got %d).", depth, ary));
  }
  if (depth < 1 && ary < 2) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Either: (A) depth >= 1 (got %d), or (B) ary >= 2 (got %d), but not neither.", depth, ary));
  }
  // T = 8 with depth = 3 gives ary = 2. T = 8 with depth = 2 gives ary = 3, of which 8 is no whole
  // power, so the next check throws. For T = 1 the outer min brings ary down to 1.
  if (depth >= 1) {
    ary = std::min(std::max(CeilingRoot(T, depth), 2), T);
  } else {
    // T = 1 gives depth 0: the stage loop is then skipped and the final run works on the single
    // block directly.
    depth = CeilingLog(T, ary);
  }
  if (!IsWholePower(T, ary)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Hierarchical multi-threaded greedy. Number of threads = {} "
                                               "must be an integer power of ary = {}. depth = {}.",
                                               T, ary, depth)));
  }
  // The lower bound makes the shares of one group add up to at least K: with ary = 4, fraction
  // must be at least 0.25. With ary = 1 only a fraction of 1 passes.
  if (!(static_cast<float>(ary) * fraction >= 1.0f && fraction <= 1.0f)) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("With ary of hierarchical decomposition = {}, fraction_of_threads_solution_to_compute = "
                    "{} must be in ({},1].",
                    ary, fraction, 1.0 / ary)));
  }

  // A value pointer alone does not count as an output, and neither early return writes through it.
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (budget < 1 || cap == 0 || candidates.size() == 0) {
    // The cast selects the assignment of the base class Set, since inclusion is known only as a
    // Set. Order and gains keep what the caller had in them.
    if (result != nullptr) static_cast<Set&>(*result) = inclusion;
    return false;
  }
  // The effective solution size: the basis of the stage shares and the size a pruned block is
  // topped up against.
  const int K = std::min(budget, cap);

  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  const bool debug_on = logger->should_log(spdlog::level::debug);
  logger->info("Starting hierarchical multi-threaded greedy max (HGM).");
  logger->debug("HGM: threads = {}, depth={}, ary={}, |V|={}, splitting into {} blocks.", T, depth, ary,
                candidates.size(), T);

  // The merges write into the blocks, so none may be a read-only range set.
  std::vector<std::unique_ptr<Set>> blocks;
  // The engine is seeded from the argument alone, so a repeated call with the same seed draws the
  // same random numbers.
  if (random_split) {
    std::mt19937 engine(static_cast<uint32_t>(seed));
    blocks = RandomBalancedPartitionOfSet<UnorderedHashSet>(candidates, T, engine);
  } else if (candidates.size() == n) {
    // The candidates are the whole ground set here, so the blocks can be cut from n without
    // reading them.
    blocks = PartitionOfGroundSet<RealBitSet>(n, T);
  } else {
    blocks = ArbitraryPartitionOfSet<UnorderedHashSet>(candidates, T);
  }
  if (debug_on) {
    std::string line;
    try {
      std::vector<int> block_sizes;
      for (const std::unique_ptr<Set>& block : blocks) block_sizes.push_back(block->size());
      const std::string sizes = parallel_greedy_internal::SizesText(block_sizes);
      line = fmt::format("HMG: |V|={}, split into {} blocks of sizes ({:.{}}).", candidates.size(), T, sizes,
                         sizes.size());
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to format log message.")));
    }
    logger->debug("{}", line);
  }

  greedy_max::GreedyAncillaryResults ancillary;
  // Each run starts from the same inclusion and base, so a candidate's first-step gain is the same
  // in every stage. The first stage fills the vector, or the final run does when depth is 0.
  ancillary.SetToRegenerateGains(n);

  // Task i of a stage fills slot i + 1; slot 0 keeps the best thread solution of all stages.
  std::vector<ThreadSolutionSlot> slots(static_cast<size_t>(T) + 1);
  for (ThreadSolutionSlot& slot : slots) slot.solution = UnorderedHashSet(n);
  // Merging by preserved gain reads the orders and gains of the threads, so they are recorded for
  // preserve < 1 even if the caller wants neither.
  const bool keep_orders = order != nullptr || preserve < 1.0f;
  const bool keep_gains = gains != nullptr || preserve < 1.0f;

  int threads_in_stage = T;
  for (int stage = 0; depth != 0; ++stage) {
    int kt;
    if (fraction == 1.0f) {
      kt = budget;
    } else {
      // T / threads_in_stage is ary^stage, exact because T is a whole power of ary. With T = 8,
      // ary = 2, fraction = 0.5 and K = budget = 10, stage 0 gets 1 * 0.5 * 10 + 1 = 6, and stage
      // 1 gets 11, cut to 10. The added 1 keeps the truncated result at 1 or more.
      const double share =
          static_cast<double>(T / threads_in_stage) * static_cast<double>(fraction) * K + 1.0;
      // The share grows by ary per stage; past the budget a thread's solution could become an
      // answer larger than the caller asked for.
      kt = share >= budget ? budget : static_cast<int>(share);
    }
    logger->debug("HGM: Starting stage {} with {} threads, subthread card cnstr = {}.", stage,
                  threads_in_stage, kt);

    // A task whose run returns early writes no value and may leave its lists alone; what the slot
    // held in the previous stage must not pass for its outcome.
    std::vector<std::future<bool>*> future_slots;
    for (int i = 1; i <= threads_in_stage; ++i) {
      ThreadSolutionSlot& slot = slots[i];
      slot.solution.MakeEmpty();
      slot.value = -DBL_MAX;
      slot.order.clear();
      slot.gains.clear();
      future_slots.push_back(&slot.future);
    }
    // Task i reads block i and writes slot i + 1, so no two tasks share either; the first-step
    // gains are the one object they all write or read. The merge below uses the slots without
    // locking and relies on every task having ended when this call returns.
    parallel_greedy_internal::StartAndJoinTasks(future_slots, [&](size_t i) {
      ThreadSolutionSlot& slot = slots[i + 1];
      return parallel_greedy_internal::StartBlockRun(block_greedy, f, constraint, kt, *blocks[i], inclusion,
                                                     base, tuning, permit,
                                                     {&slot.solution, keep_orders ? &slot.order : nullptr,
                                                      keep_gains ? &slot.gains : nullptr, &slot.value},
                                                     &ancillary);
    });
    // Switches from storing to reading back after stage 0. It must wait for the tasks, which look
    // at the flag while they run; in later stages the call changes nothing.
    ancillary.SetToUseComputedGains(n);

    // The search starts from the best solution of the earlier stages, so best stays 0 when no
    // thread of this stage displaces it.
    int best = 0;
    for (int i = 1; i <= threads_in_stage; ++i) {
      if (MergeRuleDisplaces(slots[i].value, slots[best].value)) best = i;
    }
    // The starting value is still there only if no task has reported a value so far, in which case
    // there is nothing to merge or return.
    if (slots[best].value == -DBL_MAX) {
      throw std::runtime_error(
          SOURCE_MESSAGE("Error in multi-threaded greedy, stage %d of %d, all %d threads did no work.",
                         stage + 1, depth + 1, threads_in_stage));
    }
    if (debug_on) {
      std::string line;
      try {
        std::vector<int> solution_sizes_list;
        for (int i = 1; i <= threads_in_stage; ++i) solution_sizes_list.push_back(slots[i].solution.size());
        const std::string solution_sizes = parallel_greedy_internal::SizesText(solution_sizes_list);
        line = fmt::format(
            "HMG: Finished stage {} with {} threads, sols. of sizes ({:.{}}); Thread w. max. sol. is {} with "
            "value {:g}.",
            stage, threads_in_stage, solution_sizes, solution_sizes.size(), best, slots[best].value);
      } catch (const std::exception&) {
        std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE("Unable to format log message.")));
      }
      logger->debug("{}", line);
      const std::string note = threads_in_stage % ary == 0
                                   ? fmt::format("no blocks of less than {} ary", ary)
                                   : fmt::format("one block of {} ary", threads_in_stage % ary);
      logger->debug("HMG: number of blocks of {} ary = {}, {}.", ary, threads_in_stage / ary, note);
    }

    int groups = 0;
    // With 8 threads and ary = 4, slots 1 to 4 merge into block 0 and slots 5 to 8 into block 1.
    // Overwriting blocks in place loses nothing, because the merge reads only slots. Afterwards
    // groups is the number of blocks for the next stage.
    for (int first = 1; first <= threads_in_stage; first += ary, ++groups) {
      const int last = std::min(threads_in_stage, first + ary - 1);
      Set& block = *blocks[groups];
      if (preserve < 1.0f) {
        // The block still holds the candidates of the stage just run, which must not leak into the
        // merged set.
        block.MakeEmpty();
        std::vector<ThreadOutcome> threads;
        for (int i = first; i <= last; ++i) {
          // The outcomes point into the slots rather than copying them, so the lists must stay
          // untouched until this group is merged.
          threads.push_back(ThreadOutcome{&slots[i].order, &slots[i].gains, slots[i].value});
        }
        std::vector<int> prefix_lengths;
        const int total =
            parallel_greedy_internal::TakeGainPreservingPrefixes(threads, preserve, block, prefix_lengths);
        if (CurrentGreedyLogIterationPeriod() > 0 && debug_on) {
          logger->debug(
              "HMG: Stage {}, Threads {}-{}, preserving {} out of required {} (ratio {}) in merged threads "
              "(total {}) "
              "via gain pres. frac. {}.",
              stage, first, last, block.size(), K, static_cast<double>(block.size()) / K, total, preserve);
        }
        // Continues from the prefix lengths found above, so it has to follow that call. If the
        // orders cannot fill the block far enough, the whole run ends with an exception instead of
        // going on with a block that is too small.
        if (!parallel_greedy_internal::TopUpFromOrders(threads, K, block, prefix_lengths)) {
          throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
              "HMG: Stage {}, Block {}, pruned merged solutions only has {} values, but needs effective "
              "cardinality = {}, gain preserve frac = {}. Should increase pruning thresholds.",
              stage, groups, block.size(), K, preserve)));
        }
      } else {
        for (int i = first; i <= last; ++i) {
          const UnorderedHashSet& solution = slots[i].solution;
          if (i == first) {
            logger->debug("HGM: Stage {}, assigning solution {}, set of size {} into dest. set. at slot {}.",
                          stage, i, solution.size(), groups);
            // Assigning the first solution also drops the old candidates; the others are then
            // added as a set union, so an element chosen by several threads is held once.
            block = solution;
          } else {
            logger->debug(
                "HGM: Stage {}, merging solution {}, set of size {} into dest. set. at slot {} of size {}.",
                stage, i, solution.size(), groups, block.size());
            block.insertSet(solution);
          }
        }
      }
      logger->debug("HGM: Stage {}, done merging merging solutions into slot {} with {} elements.", stage,
                    groups, block.size());
    }

    // This has to follow the merge, since moving the lists out empties an order and gains that the
    // merge reads. When best is 0 the earlier winner simply stays in place.
    if (best != 0) {
      ThreadSolutionSlot& winner = slots[best];
      slots[0].solution = winner.solution;
      slots[0].value = winner.value;
      slots[0].order = std::move(winner.order);
      slots[0].gains = std::move(winner.gains);
      // A moved-from vector has an unspecified content, so both lists are emptied explicitly.
      winner.order.clear();
      winner.gains.clear();
    }
    // These slots get no task in the next stage. Swapping with a temporary releases the memory of
    // the lists, which clear() would keep; the slots up to groups are reset when the next stage
    // starts.
    for (int i = groups + 1; i <= threads_in_stage; ++i) {
      slots[i].solution.MakeEmpty();
      std::vector<int>().swap(slots[i].order);
      std::vector<float>().swap(slots[i].gains);
    }
    logger->debug("HGM: Stage {}, done. Next number of threads = {}.", stage, groups);
    threads_in_stage = groups;
    // T = 8 with ary = 2 goes through 8, 4 and 2 threads and stops with one block. Since ary^depth
    // >= T and T is a whole power of ary, one block is left by the last stage at the latest, so
    // the final run over block 0 sees everything merged. T = 4 with depth = 3 stops after two
    // stages.
    if (groups == 1 || stage + 1 >= depth) break;
  }

  logger->debug("HGM: Starting final run on relative ground set of size {}.", blocks[0]->size());
  // Kept apart from the caller's value, which may be null, because the comparison below needs it.
  // If the final run returns without writing a value, any real thread value beats this one.
  double final_value = -DBL_MAX;
  const bool final_result = block_greedy(f, constraint, budget, *blocks[0], inclusion, base, tuning, permit,
                                         result, order, gains, &final_value, &ancillary);
  logger->debug("HGM: Finished final run.");

  // The final run has already written into the caller's outputs, so a better thread solution
  // replaces all of them together, keeping set, order, gains and value consistent. After a run
  // with depth 0, slot 0 still has its starting value and does not win.
  if (MergeRuleDisplaces(slots[0].value, final_value)) {
    logger->debug("HGM: Using thread solution at slot 0 as final.");
    if (result != nullptr) *result = slots[0].solution;
    if (order != nullptr) *order = std::move(slots[0].order);
    if (gains != nullptr) *gains = std::move(slots[0].gains);
    if (value != nullptr) *value = slots[0].value;
  } else {
    logger->debug("HGM: Using merged solution as final.");
    if (value != nullptr) *value = final_value;
  }
  logger->debug("HGM: Finished computing final solution.");
  return final_result;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
