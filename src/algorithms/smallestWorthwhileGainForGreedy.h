// The smallest gain worth keeping in a lazy greedy run that chooses at most k elements: the k-th
// largest loss of a candidate at the union of all candidates and the inclusion set. By
// submodularity no candidate whose gain falls below it can be among the k best at the end.
#ifndef TARNELLA_ALGORITHMS_SMALLESTWORTHWHILEGAINFORGREEDY_H
#define TARNELLA_ALGORITHMS_SMALLESTWORTHWHILEGAINFORGREEDY_H

namespace tarnella {

class Set;
class SubmodularFunction;

// Returns -FLT_MAX (a threshold that drops nothing) without evaluating when
// |candidates| * tuning <= k, and when there is no k-th largest loss (k above |candidates|, or k < 1).
// Otherwise one shrinking context at candidates ∪ inclusion gives each candidate's loss, and the
// k-th largest (equal values counted separately) is returned. Unequal ground-set sizes of the two
// sets throw std::invalid_argument before anything else.
double SmallestWorthwhileGainForGreedy(double tuning, const SubmodularFunction& f, int k,
                                       const Set& candidates, const Set& inclusion);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_SMALLESTWORTHWHILEGAINFORGREEDY_H
