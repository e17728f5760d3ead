/*
 * Derives the union and maximality tests from IsFeasible and IsDisjointUnionFeasible, so a
 * constraint that can answer them faster may override these.
 */
#include "constraints/DownClosedSetConstraint.h"

#include "sets/UnorderedHashSet.h"

namespace tarnella {

bool DownClosedSetConstraint::IsUnionFeasible(int v, const Set& S) const {
  // A copy, because S is const; a v already in S leaves it equal to S.
  UnorderedHashSet with_v(S.GroundSetSize(), false);
  with_v.insertSet(S);
  with_v.insert(v);
  return IsFeasible(with_v);
}

bool DownClosedSetConstraint::IsFull(const Set& S) const { return IsMaximal(S); }

bool DownClosedSetConstraint::IsMaximal(const Set& S) const {
  if (!IsFeasible(S)) return false;
  // The range is S's own ground set, not the constraint's.
  const int n = S.GroundSetSize();
  // One addable element disproves maximality; an empty ground set has none.
  for (int v = 0; v < n; ++v) {
    if (!S.contains(v) && IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

std::string DownClosedSetConstraint::Description() const {
  return "down closed " + SetConstraint::Description();
}

}  // namespace tarnella
