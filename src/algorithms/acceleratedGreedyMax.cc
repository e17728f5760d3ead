#include "algorithms/acceleratedGreedyMax.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/lazy_greedy_internal.h"
#include "algorithms/smallestWorthwhileGainForGreedy.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "utils/KeyValueMaxHeapPairPriorityQueue.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

bool AcceleratedGreedyConstrainedMaximization(const SubmodularFunction& f,
                                              const DownClosedSetConstraint& constraint, int budget,
                                              const Set& candidates, const Set& inclusion, const Set& base,
                                              double tuning, GainPermit permit, UnorderedHashSet* result,
                                              std::vector<int>* order, std::vector<float>* gains,
                                              double* value,
                                              greedy_max::GreedyAncillaryResults* ancillary) try {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("All arguments must have same ground set size, got sizes %d,%d,%d,%d,%d.", n,
                       constraint.GroundSetSize(), candidates.GroundSetSize(), inclusion.GroundSetSize(),
                       base.GroundSetSize()));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  // The singleton phase indexes the cache by element: a short vector would be read or written past its end.
  if (ancillary != nullptr && !ancillary->HoldsGainsFor(n)) {
    throw std::invalid_argument(SOURCE_MESSAGE(greedy_internal::kSingletonGainsMismatch, n,
                                               static_cast<long>(ancillary->singleton_gains.size())));
  }
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (cap == 0 || budget < 1 || candidates.size() == 0) {
    if (result != nullptr) result->assign(inclusion);
    return false;
  }
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");

  const int k = std::min(budget, cap);
  const double threshold = SmallestWorthwhileGainForGreedy(tuning, f, k, candidates, inclusion);

  lazy_greedy_internal::GrowingSolution solution(f, constraint, n, inclusion, base);
  bool solution_non_empty = solution.function_set.size() > 0;

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  greedy_internal::PrepareOutput(order, reservation);
  greedy_internal::PrepareOutput(gains, reservation);

  std::vector<KeyValueMaxHeapPairPriorityQueue::KeyValuePair> pairs;
  pairs.reserve(static_cast<size_t>(candidates.size()));
  logger->info("Computing {} singleton values.", candidates.size());
  if (ancillary != nullptr) {
    logger->debug(ancillary->regenerate ? "Computing ancillary singleton gains."
                                        : "Using pre-computed ancillary singleton gains.");
  }
  for (const int v : candidates) {
    if (solution.function_set.contains(v)) continue;
    const float gain =
        greedy_internal::SingletonGain(ancillary, *solution.function_context, v, solution.function_set);
    if (static_cast<double>(gain) >= threshold) pairs.emplace_back(v, gain);
  }
  logger->info("Done computing {} singleton values.", candidates.size());
  KeyValueMaxHeapPairPriorityQueue heap(std::move(pairs));

  int taken = 0;  // elements taken from the heap as feasible, a stopped one included
  while (!solution.constraint_context->IsFull() && solution.solution_set.size() < budget && heap.Size() > 0) {
    float gain = 0.0f;
    const int v = lazy_greedy_internal::FindLazyTop(
        heap, threshold,
        [&](int top) {
          return static_cast<float>(solution.function_context->DisjointGain(top, solution.function_set));
        },
        [](int /*top*/, float /*fresh*/) {},
        [&](int top) {
          return solution.constraint_context->IsDisjointUnionFeasible(top, solution.solution_set);
        },
        [](int /*top*/) {}, &gain);
    if (v < 0) break;
    heap.Pop();
    const int period = CurrentGreedyLogIterationPeriod();
    if (period > 0 && taken % period == 0) {
      logger->info("Found element {} in the order, element = {}, gain value = {}, heap size = {}.", taken, v,
                   gain, heap.Size());
    }
    ++taken;
    if (GainStopsRun(permit, gain)) break;
    solution.Add(v);
    if (order != nullptr) order->push_back(v);
    if (gains != nullptr) gains->push_back(gain);
    solution_non_empty = true;
  }

  logger->info("Finished running accelerated greedy, found {} elements.", taken);
  if (value != nullptr) *value = solution.function_context->CurrentValue() - f.Evaluate(base);
  if (result != nullptr && solution_non_empty) *result = std::move(solution.solution_set);
  return solution_non_empty;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
