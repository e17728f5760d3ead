#include "algorithms/acceleratedGreedyMax.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/smallestWorthwhileGainForGreedy.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/RealBitSet.h"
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
                                              double* value, greedy_max::GreedyAncillaryResults* ancillary) {
  const int n = f.GroundSetSize();
  if (constraint.GroundSetSize() != n || candidates.GroundSetSize() != n || inclusion.GroundSetSize() != n ||
      base.GroundSetSize() != n) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("All arguments must have same ground set size, got sizes %d,%d,%d,%d,%d.", n,
                       constraint.GroundSetSize(), candidates.GroundSetSize(), inclusion.GroundSetSize(),
                       base.GroundSetSize()));
  }
  const bool inclusion_feasible = constraint.IsFeasible(inclusion);
  if (!inclusion_feasible || inclusion.size() > budget) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        greedy_internal::InclusionNotFeasibleText(inclusion.size(), inclusion_feasible, budget)));
  }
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

  RealBitSet function_set(n);  // W
  function_set.insertSet(inclusion);
  function_set.insertSet(base);
  UnorderedHashSet solution_set(n);  // I
  solution_set.assign(inclusion);
  bool solution_non_empty = function_set.size() > 0;
  const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context =
      f.MakeGrowingContextExternal(function_set);
  const std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context =
      constraint.MakeGrowingContextExternal(solution_set);

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  if (order != nullptr) {
    order->clear();
    order->reserve(reservation);
  }
  if (gains != nullptr) {
    gains->clear();
    gains->reserve(reservation);
  }

  std::vector<KeyValueMaxHeapPairPriorityQueue::KeyValuePair> pairs;
  pairs.reserve(static_cast<size_t>(candidates.size()));
  logger->info("Computing {} singleton values.", candidates.size());
  if (ancillary != nullptr) {
    logger->debug(ancillary->regenerate ? "Computing ancillary singleton gains."
                                        : "Using pre-computed ancillary singleton gains.");
  }
  for (const int v : candidates) {
    if (function_set.contains(v)) continue;
    float gain;
    if (ancillary != nullptr && !ancillary->regenerate) {
      gain = ancillary->singleton_gains[v];
    } else {
      gain = static_cast<float>(function_context->DisjointGain(v, function_set));
      if (ancillary != nullptr) ancillary->singleton_gains[v] = gain;
    }
    if (static_cast<double>(gain) >= threshold) pairs.emplace_back(v, gain);
  }
  logger->info("Done computing {} singleton values.", candidates.size());
  KeyValueMaxHeapPairPriorityQueue heap(std::move(pairs));

  int taken = 0;  // elements taken from the heap as feasible, a stopped one included
  while (!constraint_context->IsFull() && solution_set.size() < budget && heap.Size() > 0) {
    // Find the candidate: the top once its fresh gain is not below its stored value.
    int v = -1;
    float gain = 0.0f;
    while (heap.Size() > 0) {
      const int top = heap.TopKey();
      const float stored = heap.TopValue();
      const float fresh = static_cast<float>(function_context->DisjointGain(top, function_set));
      if (static_cast<double>(fresh) < threshold) {
        heap.Pop();
        continue;
      }
      if (stored > fresh) {
        heap.ChangeTopValue(fresh);
        if (heap.TopValue() != fresh) continue;  // it sank below another pair
        gain = fresh;
      } else {
        gain = stored;
      }
      if (!constraint_context->IsDisjointUnionFeasible(top, solution_set)) {
        heap.Pop();  // infeasible now means infeasible for good under a down-closed constraint
        continue;
      }
      v = top;
      break;
    }
    if (v < 0) break;
    heap.Pop();
    const int period = CurrentGreedyLogIterationPeriod();
    if (period > 0 && taken % period == 0) {
      logger->info("Found element {} in the order, element = {}, gain value = {}, heap size = {}.", taken, v,
                   gain, heap.Size());
    }
    ++taken;
    if (GainStopsRun(permit, gain)) break;
    function_context->AddNewElementToContext(v, function_set, false);
    function_set.insert(v);
    constraint_context->AddNewElementToContext(v, solution_set, false);
    solution_set.insert(v);
    if (order != nullptr) order->push_back(v);
    if (gains != nullptr) gains->push_back(gain);
    solution_non_empty = true;
  }

  logger->info("Finished running accelerated greedy, found {} elements.", taken);
  if (value != nullptr) *value = function_context->CurrentValue() - f.Evaluate(base);
  if (result != nullptr && solution_non_empty) *result = std::move(solution_set);
  return solution_non_empty;
}

}  // namespace tarnella
