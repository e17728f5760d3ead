// The plain greedy's engine with its speed settings exposed, for the tests that compare its fast
// paths against the full scan and for the benchmarks. Every setting leaves the result, order,
// gains, value and return value unchanged; only the time and the number of gains asked differ.
#ifndef TARNELLA_ALGORITHMS_PLAIN_GREEDY_INTERNAL_H
#define TARNELLA_ALGORITHMS_PLAIN_GREEDY_INTERNAL_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella::plain_greedy {

struct ScanSettings {
  // Functions that say they are submodular take the lazy path; false keeps every step a full scan.
  bool lazy = true;
  // Threads of a step's gain evaluations, the caller counted; 0 or less takes GreedyScanThreads().
  int threads = 0;
  // A step whose projected gain work is below this stays on the calling thread.
  double parallel_work_seconds = 200e-6;
  // On the lazy path, functions whose contexts offer cheap gain bounds are asked those first, and
  // their gains only where the bounds leave a candidate in the race; false asks every gain.
  bool gain_bounds = true;
  // Out, may be null: the number of gains asked of the function's context.
  long long* gain_evaluations = nullptr;
  // Out, may be null: the number of gain bounds asked of it.
  long long* gain_bound_evaluations = nullptr;
};

// The context form of the plain greedy under `settings`; with the defaults it is exactly
// GreedyConstrainedMaximization.
bool GreedyConstrainedMaximization(const ScanSettings& settings, const SetFunction& f,
                                   const DownClosedSetConstraint& constraint, int budget,
                                   const Set& candidates, const Set& inclusion, const Set& base,
                                   GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                                   std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary);

}  // namespace tarnella::plain_greedy

#endif  // TARNELLA_ALGORITHMS_PLAIN_GREEDY_INTERNAL_H
