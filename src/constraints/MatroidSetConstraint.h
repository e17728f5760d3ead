// Constraints whose feasible sets are the independent sets of a matroid. Both size bounds of the
// down-closed level are the rank.
#ifndef TARNELLA_CONSTRAINTS_MATROIDSETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_MATROIDSETCONSTRAINT_H

#include "constraints/DownClosedSetConstraint.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class MatroidSetConstraint
    : public clone_inherit<abstract_method<MatroidSetConstraint>, DownClosedSetConstraint> {
 public:
  ~MatroidSetConstraint() override = default;

  int FeasibleSetSizeUpperBound() const override { return Rank(); }
  int MaximalSetSizeLowerBound() const override { return Rank(); }

  // The size of the largest independent sets.
  virtual int Rank() const = 0;
  // The size of a largest independent subset of S.
  virtual int RankOfSet(const Set& S) const = 0;
  // S is a circuit: dependent, with every proper subset independent.
  virtual bool IsACycle(const Set& S) const = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_MATROIDSETCONSTRAINT_H
