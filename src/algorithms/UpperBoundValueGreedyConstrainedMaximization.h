// An upper bound, without running the greedy, on the best value relative to the base set of any set
// that holds the inclusion set and at most `cardinality` elements, for a monotone non-decreasing
// submodular function: the sum of the elements' single gains over the base.
#ifndef TARNELLA_ALGORITHMS_UPPERBOUNDVALUEGREEDYCONSTRAINEDMAXIMIZATION_H
#define TARNELLA_ALGORITHMS_UPPERBOUNDVALUEGREEDYCONSTRAINEDMAXIMIZATION_H

namespace tarnella {

class Set;
class SubmodularFunction;

// Σ f(v | base) over the inclusion set plus the m largest f(v | base) over the candidates outside
// inclusion ∪ base, m = cardinality - |inclusion| (all of them when there are fewer than m).
double UpperBoundValueGreedyConstrainedMaximization(const SubmodularFunction& f, int cardinality,
                                                    const Set& candidates, const Set& inclusion,
                                                    const Set& base);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_UPPERBOUNDVALUEGREEDYCONSTRAINEDMAXIMIZATION_H
