// The fixed-order greedy: walks a given sequence instead of searching for the best gain, adding each
// element that is still a remaining candidate and keeps the solution feasible, and records its
// marginal gain. Replaying the order of the threshold greedy gives the gains of its choices.
#ifndef TARNELLA_ALGORITHMS_FIXEDORDERGREEDYCONSTRAINED_H
#define TARNELLA_ALGORITHMS_FIXEDORDERGREEDYCONSTRAINED_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The greedy family's parameter list (without ancillary gains) after the sequence to walk. The walk
// only moves forward: an element skipped as taken, not a candidate or infeasible is never looked at
// again. The run ends when the constraint is full, the budget is used, the sequence is exhausted or
// the next reachable element's gain meets `permit`. An element outside [0, n) throws when reached.
// Logs nothing. Returns whether the solution is non-empty; false on every early return.
bool FixedOrderGreedyConstrained(const std::vector<int>& fixed_order, const SetFunction& f,
                                 const DownClosedSetConstraint& constraint, int budget, const Set& candidates,
                                 const Set& inclusion, const Set& base, double tuning, GainPermit permit,
                                 UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains,
                                 double* value);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_FIXEDORDERGREEDYCONSTRAINED_H
