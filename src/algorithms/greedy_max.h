// The greedy family's shared vocabulary (the stopping rule, the first-step gain cache, the callable
// form of a single-threaded greedy, the progress-log period) and the plain greedy itself.
//
// Every member of the family takes the same parameter list, in this order: the function, a
// down-closed constraint, the budget (largest solution size, inclusion set counted), the candidates,
// the inclusion set, the base set (seen by the function only; values are reported relative to
// f(base)), a tuning value, the stopping rule, then the optional outputs result, order, gains, value
// and the optional ancillary first-step gains. All sets share one ground-set size. A run owns its
// working sets and contexts; the caller owns the function, the constraint and the input sets.
#ifndef TARNELLA_ALGORITHMS_GREEDY_MAX_H
#define TARNELLA_ALGORITHMS_GREEDY_MAX_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

#include "utils/error_messages.h"

namespace tarnella {

class Set;
class UnorderedHashSet;
class SetFunction;
class SubmodularFunction;
class DownClosedSetConstraint;

// When the best gain of a step ends a run; the element with that gain is not added. Any value other
// than 0 and 1 behaves as NeverStopOnGain.
enum GainPermit : int {
  StopAtZeroGain = 0,      // stop on a best gain of exactly 0.0 (a negative one is still added)
  StopAtNegativeGain = 1,  // stop on a best gain below 0.0 (a zero one is still added)
  NeverStopOnGain = 2,
};

// Whether `gain` ends a run under `permit`.
inline bool GainStopsRun(GainPermit permit, double gain) {
  return (permit == StopAtZeroGain && gain == 0.0) || (permit == StopAtNegativeGain && gain < 0.0);
}

namespace greedy_max {

// First-step gains of a run, indexed by element, shared by the block runs of the multi-threaded
// greedy: with `regenerate` set, the next run stores the gain of each candidate it evaluates in its
// first step; with it clear, the next run reads them back instead of evaluating. Runs never resize
// the vector nor change `regenerate`; they refuse a vector that does not hold one entry per element.
struct GreedyAncillaryResults {
  std::vector<float> singleton_gains;
  bool regenerate = false;

  // Sizes the vector to the ground set (new entries 0.0, old ones kept) and sets `regenerate`.
  void SetToRegenerateGains(int ground_set_size) {
    if (ground_set_size < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("must have non-negative ground_set_size but got %d.", ground_set_size));
    }
    regenerate = true;
    singleton_gains.resize(static_cast<size_t>(ground_set_size));
  }

  // Clears `regenerate` once the vector holds exactly `expected` gains.
  void SetToUseComputedGains(int expected) {
    if (!HoldsGainsFor(expected)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("mismatch between expected (%d) and computed (%ld) number of singleton gains.",
                         expected, static_cast<long>(singleton_gains.size())));
    }
    regenerate = false;
  }

  bool HoldsGainsFor(int ground_set_size) const {
    return ground_set_size >= 0 && singleton_gains.size() == static_cast<size_t>(ground_set_size);
  }
};

}  // namespace greedy_max

// A single-threaded greedy of the family as a value: the multi-threaded runners call one per block
// and once for the final run.
using GreedyAlgorithmFunction = std::function<bool(
    const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
    const Set& inclusion, const Set& base, double tuning, GainPermit permit, UnorderedHashSet* result,
    std::vector<int>* order, std::vector<float>* gains, double* value,
    greedy_max::GreedyAncillaryResults* ancillary)>;

// Every period-th chosen element is logged at info level on "optm"; 0 or less logs none. Written by
// the tool before any run and read by worker threads, hence atomic (relaxed: a plain setting).
extern std::atomic<int> GreedyLogIterationPeriod;

inline int CurrentGreedyLogIterationPeriod() {
  return GreedyLogIterationPeriod.load(std::memory_order_relaxed);
}

// The largest number of threads that one step of the plain greedy spreads its gain evaluations
// over, the calling thread counted; 0 or less means every CPU the process may run on. The tool sets
// it from a positive -numlibthreads. Workers live only inside a run and are joined before it returns.
extern std::atomic<int> GreedyThreadLimit;

// The thread count a run uses now: the CPUs the process may run on (UsableCpuCount), capped by a
// positive GreedyThreadLimit.
int GreedyScanThreads();

// The plain greedy: from inclusion ∪ base, repeatedly adds the remaining candidate of largest
// marginal gain that keeps the solution feasible, the first in the remaining candidates' iteration
// order winning ties. It stops when the constraint is full, the budget is used, no feasible
// candidate is left or the best gain meets `permit`. `tuning` is not read. Returns whether the
// solution is non-empty (inclusion ∪ base non-empty, or an element added); false on every early
// return. Incremental: one growing context of the function and one of the constraint.
// A function that says it is submodular is run lazily: each candidate's last gain bounds its next
// one, and a step re-asks only the candidates whose bound can still reach the step's best gain, so
// the choices, gains and value are those of a full scan of every candidate (bit for bit). A function
// whose computed gains never rise (GainsAreNonNegativeAndNeverRise) has exact bounds: a gain of 0 is
// not asked again, and a step whose best gain many candidates may tie finds the first of them in the
// remaining candidates' order by walking it, asking only the tied candidates it passes. A function
// whose context offers cheap gain bounds (DisjointGainBounds) is asked those first, in the lazy steps
// and in its full scans, and its gain only where the bounds leave a candidate able to win or tie. Large
// steps spread their gain evaluations over worker threads (GreedyScanThreads()), so the function's
// growing context must answer DisjointGain from several threads at once.
bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                   int budget, const Set& candidates, const Set& inclusion, const Set& base,
                                   double tuning, GainPermit permit, UnorderedHashSet* result,
                                   std::vector<int>* order, std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary = nullptr);

// The same choices without contexts: full evaluations of f.Gain and the constraint's own
// IsFull/IsUnionFeasible at every test. A reference for checking contexts, not for production runs.
bool GreedyConstrainedMaximizationDirect(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                         int budget, const Set& candidates, const Set& inclusion,
                                         const Set& base, double tuning, GainPermit permit,
                                         UnorderedHashSet* result, std::vector<int>* order,
                                         std::vector<float>* gains, double* value,
                                         greedy_max::GreedyAncillaryResults* ancillary = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_GREEDY_MAX_H
