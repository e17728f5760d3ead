// Constraints whose every subset of a feasible set is feasible; the greedy algorithms take every
// constraint through this level. It supplies defaults built on IsFeasible and IsDisjointUnionFeasible
// and adds two size bounds of the feasible sets.
#ifndef TARNELLA_CONSTRAINTS_DOWNCLOSEDSETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_DOWNCLOSEDSETCONSTRAINT_H

#include <string>

#include "constraints/SetConstraint.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class DownClosedSetConstraint
    : public clone_inherit<abstract_method<DownClosedSetConstraint>, SetConstraint> {
 public:
  ~DownClosedSetConstraint() override = default;

  // IsFeasible of a copy of S with v inserted.
  bool IsUnionFeasible(int v, const Set& S) const override;
  // IsMaximal(S).
  bool IsFull(const Set& S) const override;
  // Feasible, and no element of S's ground set outside S can be added.
  bool IsMaximal(const Set& S) const override;
  bool IsDownClosed() const override { return true; }
  bool IsUpClosed() const override { return false; }
  std::string Description() const override;

  // No feasible set has more elements.
  virtual int FeasibleSetSizeUpperBound() const = 0;
  // No maximal feasible set has fewer elements.
  virtual int MaximalSetSizeLowerBound() const = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_DOWNCLOSEDSETCONSTRAINT_H
