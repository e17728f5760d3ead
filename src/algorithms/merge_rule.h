// The rule by which the partition-and-merge greedies (the hierarchical multi-threaded runner and the
// runner across processes) choose among the solutions of a run: the answer is the last merge's
// solution unless a solution met on the way is strictly better, and among the solutions met the one
// kept is replaced only by a strictly better one, so that of equals the first met stays. Both
// runners ask this one function, so that they agree on every tie and on NaN (which displaces
// nothing and is displaced by nothing).
#ifndef TARNELLA_ALGORITHMS_MERGE_RULE_H
#define TARNELLA_ALGORITHMS_MERGE_RULE_H

namespace tarnella {

// Whether a solution of value `challenger` displaces one of value `holder`: the kept solution met
// on the way by a later one, or the last merge's solution by the kept one.
inline bool MergeRuleDisplaces(double challenger, double holder) { return challenger > holder; }

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_MERGE_RULE_H
