/*
 * Supplies the default union test and adding step of an external context: each asks S for v first,
 * so the disjoint operations see only new elements.
 */
#include "constraints/SetConstraint.h"

namespace tarnella {

std::string SetConstraint::Description() const { return "set constraint"; }

bool SetConstraint::ConstraintGrowingContextExternal::IsUnionFeasible(int v, const Set& S) const {
  if (S.contains(v)) return IsFeasible();
  return IsDisjointUnionFeasible(v, S);
}

bool SetConstraint::ConstraintGrowingContextExternal::AddElementToContext(int v, Set& S, bool also_insert) {
  if (S.contains(v)) return false;
  AddNewElementToContext(v, S, also_insert);
  return true;
}

}  // namespace tarnella
