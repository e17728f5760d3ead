#include "algorithms/thresholdGreedyMaximization.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

namespace {

struct Entry {
  double gain;  // last known gain
  int element;
};

// Descending by gain, NaN gains last: a plain greater-than is no ordering once a NaN is present.
bool ComesBefore(const Entry& a, const Entry& b) {
  return a.gain > b.gain || (!std::isnan(a.gain) && std::isnan(b.gain));
}

// The largest stored gain of the live entries [front, end), NaN gains left out; *found tells whether
// there was one.
double LargestStoredGain(const std::vector<Entry>& entries, size_t front, bool* found) {
  *found = false;
  double largest = 0.0;
  for (size_t i = front; i < entries.size(); ++i) {
    if (!std::isnan(entries[i].gain) && (!*found || entries[i].gain > largest)) {
      *found = true;
      largest = entries[i].gain;
    }
  }
  return largest;
}

}  // namespace

bool ThresholdGreedyConstrainedMaximization(const SubmodularFunction& f,
                                            const DownClosedSetConstraint& constraint, int budget,
                                            const Set& candidates, const Set& inclusion, const Set& base,
                                            double tuning, GainPermit permit, UnorderedHashSet* result,
                                            std::vector<int>* order, double* value,
                                            greedy_max::GreedyAncillaryResults* ancillary) try {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, ground set sizes must match."));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  // Outside (0, 1) the threshold does not fall geometrically towards 0 and passes would repeat
  // without end.
  if (!(tuning > 0.0 && tuning < 1.0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Value of tuning = %g, must be > 0 and < 1.", tuning));
  }
  // The first-step gains are indexed by element: a short vector would be read or written past its end.
  if (ancillary != nullptr && !ancillary->HoldsGainsFor(n)) {
    throw std::invalid_argument(SOURCE_MESSAGE(greedy_internal::kSingletonGainsMismatch, n,
                                               static_cast<long>(ancillary->singleton_gains.size())));
  }
  if (result == nullptr && order == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (budget < 1 || cap == 0 || candidates.size() == 0) {
    if (result != nullptr) result->assign(inclusion);
    return false;
  }
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  logger->info("Starting threshold greedy max.");

  UnorderedHashSet function_set = SetUnion(inclusion, base);  // W
  UnorderedHashSet solution_set(n);                           // I
  solution_set.assign(inclusion);
  bool solution_non_empty = function_set.size() > 0;
  const UnorderedHashSet remaining = SetDifference(candidates, function_set);  // C
  const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context =
      f.MakeGrowingContextExternal(function_set);
  const std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context =
      constraint.MakeGrowingContextExternal(solution_set);
  greedy_internal::PrepareOutput(order, greedy_internal::OutputReservation(budget, cap, candidates.size()));

  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(remaining.size()));
  double tau = -FLT_MAX;
  for (const int v : remaining) {
    const float gain = greedy_internal::SingletonGain(ancillary, *function_context, v, function_set);
    entries.push_back(Entry{gain, v});
    if (gain > tau) tau = gain;
  }
  const double stop_value = entries.empty() ? tau : tau * tuning / static_cast<double>(entries.size());
  const double decrease = 1.0 - tuning;

  // The live entries are [front, end): a consumed entry is replaced by the front one, so a pass
  // never shifts the list.
  size_t front = 0;
  while (front < entries.size()) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(front), entries.end(), ComesBefore);
    size_t read = front;
    int consumed = 0;
    bool run_over = false;
    // A NaN stored or fresh gain counts as below tau: such a candidate is never consumed.
    while (read < entries.size() && entries[read].gain >= tau) {
      const int v = entries[read].element;
      const double gain = static_cast<float>(function_context->DisjointGain(v, function_set));
      if (!(gain >= tau)) {
        entries[read].gain = gain;
        ++read;
        continue;
      }
      ++consumed;
      if (constraint_context->IsDisjointUnionFeasible(v, solution_set) && solution_set.size() < budget) {
        function_context->AddNewElementToContext(v, function_set, false);
        constraint_context->AddNewElementToContext(v, solution_set, false);
        function_set.insert(v);
        solution_set.insert(v);
        if (order != nullptr) order->push_back(v);
        solution_non_empty = true;
        if (constraint_context->IsFull() || solution_set.size() == budget) {
          run_over = true;
          break;
        }
      }
      if (front < read) entries[read] = entries[front];
      ++front;
      ++read;
    }
    if (run_over) break;

    // x: the stored gain where the pass ended; a pass that ran off the end of the list examined
    // every live entry, so the largest stored gain among them plays that part.
    bool has_x = false;
    double x = 0.0;
    if (read < entries.size()) {
      has_x = true;
      x = entries[read].gain;
    } else {
      x = LargestStoredGain(entries, front, &has_x);
    }
    const double next_tau = tau * decrease;
    if (permit == StopAtZeroGain || permit == StopAtNegativeGain) {
      // A pass that consumes nothing changes nothing but stored gains, all now below tau. Once tau no
      // longer falls (tau <= 0), no later pass can consume anything, so the run ends. Below the stop
      // value the permit's own rules end the run.
      if (consumed == 0 && !(next_tau < tau)) break;
      tau = next_tau;
      if (tau < stop_value) {
        if (permit == StopAtZeroGain) break;
        if (has_x && x == 0.0) tau = 0.0;
        if (permit == StopAtNegativeGain && has_x && x < 0.0) break;
      }
      continue;
    }
    // A permit that never stops on a gain takes every live candidate in the end. Below the stop
    // value, or once tau cannot fall, tau goes straight down to x when x is not positive: x is the
    // stored gain of the best entry the pass did not reach, an upper bound of its fresh gain, so the
    // next pass consumes that entry or lowers its stored gain, and consumed entries leave the list.
    if (has_x && std::isnan(x)) x = LargestStoredGain(entries, front, &has_x);
    if (next_tau < stop_value || !(next_tau < tau)) {
      if (!has_x) break;  // only NaN gains are left, and those are never consumed
      tau = x <= 0.0 ? x : next_tau;
    } else {
      tau = next_tau;
    }
  }
  if (result != nullptr && solution_non_empty) *result = std::move(solution_set);
  if (value != nullptr) *value = function_context->CurrentValue() - f.Evaluate(base);
  return solution_non_empty;
} catch (const std::bad_alloc&) {
  // Told as the greedy's, with the size of the ground set.
  greedy_internal::RethrowNamingTheGreedy(f);
}

}  // namespace tarnella
