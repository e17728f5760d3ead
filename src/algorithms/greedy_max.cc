#include "algorithms/greedy_max.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <limits>
#include <memory>
#include <string>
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
  double Gain(int v, const Set& function_set) const {
    return function_context_->DisjointGain(v, function_set);
  }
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
  DirectEvaluation(const SetFunction& f, const DownClosedSetConstraint& constraint,
                   const Set& /*function_set*/, const Set& /*solution_set*/)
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

// The remaining candidates R. The hash set fixes the order that breaks ties among equal best gains;
// the scan itself walks a dense copy of its elements, in any order, so that a candidate costs no
// probing of empty slots. Only an actual tie sends a step back to the hash set's order. The copy is
// sorted, so that the scan reads a row-major matrix front to back: short sparse rows read in the
// hash set's order would each cost a cache miss.
class RemainingCandidates {
 public:
  RemainingCandidates(UnorderedHashSet&& set, int ground_set_size)
      : set_(std::move(set)),
        elements_(set_.begin(), set_.end()),
        gains_(elements_.size()),
        tied_(static_cast<size_t>(ground_set_size), 0) {
    std::sort(elements_.begin(), elements_.end());
  }

  // The feasible candidate of largest gain (the first in the hash set's order among equals), or -1
  // when no feasible candidate has a gain above -DBL_MAX; `gain_of` is called once per feasible
  // candidate. A NaN gain never wins.
  template <class Feasible, class GainOf>
  int FindBest(Feasible feasible, GainOf gain_of, double* max_gain) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t best = kNone;
    double best_gain = -DBL_MAX;
    int equals = 0;
    const size_t count = elements_.size();
    for (size_t i = 0; i < count; ++i) {
      const int v = elements_[i];
      double gain = std::numeric_limits<double>::quiet_NaN();
      if (feasible(v)) {
        gain = gain_of(v);
        if (gain > best_gain) {
          best = i;
          best_gain = gain;
          equals = 1;
        } else if (gain == best_gain) {
          ++equals;
        }
      }
      gains_[i] = gain;
    }
    *max_gain = best_gain;
    if (best == kNone) return -1;
    if (equals > 1) best = FirstInSetOrder(best_gain);
    best_index_ = best;
    return elements_[best];
  }

  // Removes the element that the last FindBest returned.
  void RemoveBest() {
    set_.remove(elements_[best_index_]);
    elements_[best_index_] = elements_.back();
    elements_.pop_back();
  }

 private:
  size_t FirstInSetOrder(double best_gain) {
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (gains_[i] == best_gain) tied_[elements_[i]] = 1;
    }
    int first = -1;
    for (const int v : set_) {
      if (tied_[v]) {
        first = v;
        break;
      }
    }
    size_t index = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (gains_[i] == best_gain) tied_[elements_[i]] = 0;
      if (elements_[i] == first) index = i;
    }
    return index;
  }

  UnorderedHashSet set_;
  std::vector<int> elements_;
  std::vector<double> gains_;  // of the last scan, parallel to elements_; NaN for infeasible ones
  std::vector<char> tied_;     // by element, all clear between scans
  size_t best_index_ = 0;
};

}  // namespace

namespace plain_greedy {

// Both forms of the plain greedy; they differ only in how gains and feasibility are obtained.
template <class Evaluation>
bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                   int budget, const Set& candidates, const Set& inclusion, const Set& base,
                                   GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                                   std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, all ground set sizes must match."));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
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
  RemainingCandidates remaining(SetDifference(candidates, function_set), n);  // R

  Evaluation evaluation(f, constraint, function_set, solution_set);

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  greedy_internal::PrepareOutput(order, reservation);
  greedy_internal::PrepareOutput(gains, reservation);

  logger->debug("Starting greedy max. current_function_eval_context.NumberOfElements() = {}",
                function_set.size());
  bool first_step = true;
  int step = 0;
  // Once the loop's budget test has passed, |I| < budget holds for every candidate of the scan, so the
  // scan tests only the constraint.
  while (!evaluation.IsFull(solution_set) && solution_set.size() < budget) {
    logger->debug("Top of loop: current_function_eval_context.NumberOfElements() = {}", function_set.size());
    double max_gain = -DBL_MAX;
    const auto feasible = [&](int v) { return evaluation.CanAdd(v, solution_set); };
    int best;
    if (first_step && ancillary != nullptr) {
      std::vector<float>& cached = ancillary->singleton_gains;
      if (ancillary->regenerate) {
        best = remaining.FindBest(
            feasible,
            [&](int v) {
              const double gain = evaluation.Gain(v, function_set);
              cached[v] = static_cast<float>(gain);
              return gain;
            },
            &max_gain);
      } else {
        best = remaining.FindBest(
            feasible, [&](int v) { return static_cast<double>(cached[v]); }, &max_gain);
      }
    } else {
      best = remaining.FindBest(
          feasible, [&](int v) { return evaluation.Gain(v, function_set); }, &max_gain);
    }
    if (best < 0) best = n;  // the log line shows n, a value that is no element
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
    remaining.RemoveBest();
    first_step = false;
    solution_non_empty = true;
  }

  if (value != nullptr) *value = evaluation.Value(f, function_set) - f.Evaluate(base);
  if (result != nullptr) *result = std::move(solution_set);
  return solution_non_empty;
}

}  // namespace plain_greedy

bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                   int budget, const Set& candidates, const Set& inclusion, const Set& base,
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
