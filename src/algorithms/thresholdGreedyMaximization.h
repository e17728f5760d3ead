// The decreasing-threshold greedy: instead of searching for the best candidate at each step it
// keeps a threshold tau, starting at the largest first-step gain, and makes passes over the live
// candidates in the order of their last known gains, adding every feasible one whose fresh gain
// reaches tau; after each pass tau shrinks by the factor 1 - tuning. It reports the order of its
// choices but not their gains (replay the order with FixedOrderGreedyConstrained for those).
#ifndef TARNELLA_ALGORITHMS_THRESHOLDGREEDYMAXIMIZATION_H
#define TARNELLA_ALGORITHMS_THRESHOLDGREEDYMAXIMIZATION_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The greedy family's parameter list without `gains`; `tuning` is the threshold's decrease and must
// lie strictly between 0 and 1. The basic stopping point is tau below tuning * (largest first-step
// gain) / (number of candidates); beyond it StopAtZeroGain ends the run, StopAtNegativeGain goes on
// until a pass ends at a negative gain (a zero one lowers tau to 0), and a pass that consumes no
// candidate ends the run. Returns whether the solution is non-empty; false on every early return.
// `result` is written only when the solution is non-empty.
bool ThresholdGreedyConstrainedMaximization(const SubmodularFunction& f,
                                            const DownClosedSetConstraint& constraint, int budget,
                                            const Set& candidates, const Set& inclusion, const Set& base,
                                            double tuning, GainPermit permit, UnorderedHashSet* result,
                                            std::vector<int>* order, double* value,
                                            greedy_max::GreedyAncillaryResults* ancillary = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_THRESHOLDGREEDYMAXIMIZATION_H
