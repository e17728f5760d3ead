// The accelerated (lazy) greedy: candidates wait in a max-heap keyed by their last computed gain,
// which for a submodular function bounds their gain now, so a step re-evaluates only candidates
// from the top of the heap. Candidates below the smallest worthwhile gain are dropped for good.
#ifndef TARNELLA_ALGORITHMS_ACCELERATEDGREEDYMAX_H
#define TARNELLA_ALGORITHMS_ACCELERATEDGREEDYMAX_H

#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

// The greedy family's parameter list. `tuning` is the multiplier handed to
// SmallestWorthwhileGainForGreedy. Returns whether the solution is non-empty; false on every early
// return. `result` is written only when the solution is non-empty.
bool AcceleratedGreedyConstrainedMaximization(const SubmodularFunction& f,
                                              const DownClosedSetConstraint& constraint, int budget,
                                              const Set& candidates, const Set& inclusion, const Set& base,
                                              double tuning, GainPermit permit, UnorderedHashSet* result,
                                              std::vector<int>* order, std::vector<float>* gains,
                                              double* value,
                                              greedy_max::GreedyAncillaryResults* ancillary = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_ACCELERATEDGREEDYMAX_H
