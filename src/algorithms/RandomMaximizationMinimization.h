// Random evaluation: a baseline for the greedy. Draws random sets of the constraint's size bound
// from the candidates and reports the smallest, largest and mean values with the extreme draws.
#ifndef TARNELLA_ALGORITHMS_RANDOMMAXIMIZATIONMINIMIZATION_H
#define TARNELLA_ALGORITHMS_RANDOMMAXIMIZATIONMINIMIZATION_H

namespace tarnella {

class Set;
class UnorderedHashSet;
class SetFunction;
class DownClosedSetConstraint;

// Each of `number_of_attempts` draws S takes FeasibleSetSizeUpperBound elements of
// candidates \ inclusion (the whole of it when smaller) from an engine seeded with `seed`, and is
// worth f(S ∪ inclusion ∪ base) - f(base). Draws are not tested against the constraint. Ties keep
// the earlier draw. The reported sets are the draws without their base elements. Returns false
// when nothing was drawn (all outputs null, or a size bound of 0).
bool RandomMaximizationMinimization(int number_of_attempts, int seed, const SetFunction& f,
                                    const DownClosedSetConstraint& constraint, const Set& candidates,
                                    const Set& inclusion, const Set& base, UnorderedHashSet* min_set,
                                    UnorderedHashSet* max_set, double* min_value, double* max_value,
                                    double* average_value);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_RANDOMMAXIMIZATIONMINIMIZATION_H
