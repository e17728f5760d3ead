#include "algorithms/greedy_max.h"

#include <spdlog/spdlog.h>

#include <cfloat>
#include <memory>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

std::atomic<int> GreedyLogIterationPeriod{0};

namespace {

// Gains and feasibility through one growing context of the function (over W) and one of the
// constraint (over I): each test costs the context's incremental work.
class ContextEvaluation {
 public:
  ContextEvaluation(const SetFunction& f, const DownClosedSetConstraint& constraint, const Set& function_set,
                    const Set& solution_set)
      : function_context_(f.MakeGrowingContextExternal(function_set)),
        constraint_context_(constraint.MakeGrowingContextExternal(solution_set)) {}

  bool IsFull(const Set& /*solution_set*/) const { return constraint_context_->IsFull(); }
  bool CanAdd(int v, const Set& solution_set) const {
    return constraint_context_->IsDisjointUnionFeasible(v, solution_set);
  }
  double Gain(int v, const Set& function_set) const { return function_context_->DisjointGain(v, function_set); }
  void Add(int v, Set& function_set, Set& solution_set) {
    function_context_->AddNewElementToContext(v, function_set, false);
    constraint_context_->AddNewElementToContext(v, solution_set, false);
  }
  double Value(const SetFunction& /*f*/, const Set& /*function_set*/) const {
    return function_context_->CurrentValue();
  }

 private:
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context_;
  std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context_;
};

// The same questions asked of the function and the constraint themselves.
class DirectEvaluation {
 public:
  DirectEvaluation(const SetFunction& f, const DownClosedSetConstraint& constraint, const Set& /*function_set*/,
                   const Set& /*solution_set*/)
      : f_(f), constraint_(constraint) {}

  bool IsFull(const Set& solution_set) const { return constraint_.IsFull(solution_set); }
  bool CanAdd(int v, const Set& solution_set) const { return constraint_.IsUnionFeasible(v, solution_set); }
  double Gain(int v, const Set& function_set) const { return f_.Gain(v, function_set); }
  void Add(int /*v*/, Set& /*function_set*/, Set& /*solution_set*/) {}
  double Value(const SetFunction& f, const Set& function_set) const { return f.Evaluate(function_set); }

 private:
  const SetFunction& f_;
  const DownClosedSetConstraint& constraint_;
};

}  // namespace

namespace plain_greedy {

// Both forms of the plain greedy; they differ only in how gains and feasibility are obtained.
template <class Evaluation>
bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint, int budget,
                                   const Set& candidates, const Set& inclusion, const Set& base,
                                   GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                                   std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  const int n = f.GroundSetSize();
  if (constraint.GroundSetSize() != n || candidates.GroundSetSize() != n || inclusion.GroundSetSize() != n ||
      base.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, all ground set sizes must match."));
  }
  const bool inclusion_feasible = constraint.IsFeasible(inclusion);
  if (!inclusion_feasible || inclusion.size() > budget) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        greedy_internal::InclusionNotFeasibleText(inclusion.size(), inclusion_feasible, budget)));
  }
  // The first step indexes the cache by element: a short vector would be read or written past its end.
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

  UnorderedHashSet function_set(n);  // W: what the function sees
  function_set.insertSet(inclusion);
  function_set.insertSet(base);
  UnorderedHashSet solution_set(n);  // I: what the constraint sees, and the result
  solution_set.assign(inclusion);
  bool solution_non_empty = function_set.size() > 0;
  UnorderedHashSet remaining = SetDifference(candidates, function_set);  // R

  Evaluation evaluation(f, constraint, function_set, solution_set);

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  if (order != nullptr) {
    order->clear();
    order->reserve(reservation);
  }
  if (gains != nullptr) {
    gains->clear();
    gains->reserve(reservation);
  }

  logger->debug("Starting greedy max. current_function_eval_context.NumberOfElements() = {}",
                function_set.size());
  bool first_step = true;
  int step = 0;
  // Once the loop's budget test has passed, |I| < budget holds for every candidate of the scan, so the
  // scan tests only the constraint.
  while (!evaluation.IsFull(solution_set) && solution_set.size() < budget) {
    logger->debug("Top of loop: current_function_eval_context.NumberOfElements() = {}", function_set.size());
    int best = n;
    double max_gain = -DBL_MAX;
    const Set::const_iterator end = remaining.end();
    if (first_step && ancillary != nullptr) {
      std::vector<float>& cached = ancillary->singleton_gains;
      const bool regenerate = ancillary->regenerate;
      for (Set::const_iterator it = remaining.begin(); it != end; ++it) {
        const int v = *it;
        if (!evaluation.CanAdd(v, solution_set)) continue;
        double gain;
        if (regenerate) {
          gain = evaluation.Gain(v, function_set);
          cached[v] = static_cast<float>(gain);
        } else {
          gain = cached[v];
        }
        if (gain > max_gain) {
          best = v;
          max_gain = gain;
        }
      }
    } else {
      for (Set::const_iterator it = remaining.begin(); it != end; ++it) {
        const int v = *it;
        if (!evaluation.CanAdd(v, solution_set)) continue;
        const double gain = evaluation.Gain(v, function_set);
        if (gain > max_gain) {
          best = v;
          max_gain = gain;
        }
      }
    }
    logger->debug("Found element_having_max_gain = {}, max_gain = {}", best, max_gain);
    if (best == n) {
      logger->debug("Done since reached ground set size");
      break;
    }
    if (GainStopsRun(permit, max_gain)) {
      logger->debug("Done since found negaive gain.");
      break;
    }
    const int period = CurrentGreedyLogIterationPeriod();
    if (period > 0) {
      if (step % period == 0) {
        logger->info("Found element {} in the order, element = {}, gain value = {}.", step, best, max_gain);
      }
      ++step;
    }
    if (order != nullptr) order->push_back(best);
    if (gains != nullptr) gains->push_back(static_cast<float>(max_gain));
    evaluation.Add(best, function_set, solution_set);
    function_set.insert(best);
    solution_set.insert(best);
    remaining.remove(best);
    first_step = false;
    solution_non_empty = true;
  }

  if (value != nullptr) *value = evaluation.Value(f, function_set) - f.Evaluate(base);
  if (result != nullptr) *result = std::move(solution_set);
  return solution_non_empty;
}

}  // namespace plain_greedy

bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint, int budget,
                                   const Set& candidates, const Set& inclusion, const Set& base,
                                   double /*tuning*/, GainPermit permit, UnorderedHashSet* result,
                                   std::vector<int>* order, std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  return plain_greedy::GreedyConstrainedMaximization<ContextEvaluation>(
      f, constraint, budget, candidates, inclusion, base, permit, result, order, gains, value, ancillary);
}

bool GreedyConstrainedMaximizationDirect(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                         int budget, const Set& candidates, const Set& inclusion,
                                         const Set& base, double /*tuning*/, GainPermit permit,
                                         UnorderedHashSet* result, std::vector<int>* order,
                                         std::vector<float>* gains, double* value,
                                         greedy_max::GreedyAncillaryResults* ancillary) {
  return plain_greedy::GreedyConstrainedMaximization<DirectEvaluation>(
      f, constraint, budget, candidates, inclusion, base, permit, result, order, gains, value, ancillary);
}

}  // namespace tarnella
