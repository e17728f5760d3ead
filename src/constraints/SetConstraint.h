// The abstract interface of a set constraint: which subsets of the ground set V = {0, ..., n-1} are
// feasible. A constraint never changes after construction; all changing state of an algorithm lives in
// its growing contexts, so one constraint can serve several threads, each with contexts of its own.
// A context points to its constraint without owning it.
#ifndef TARNELLA_CONSTRAINTS_SETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_SETCONSTRAINT_H

#include <memory>
#include <string>

#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class SetConstraint : public clone_inherit<abstract_method<SetConstraint>> {
 public:
  class ConstraintContext;
  class ConstraintGrowingContextExternal;
  class ConstraintGrowingContext;
  template <class C, class E, class OwnedSet>
  class DerivedConstraintGrowingContext;

  ~SetConstraint() override = default;

  virtual bool IsFeasible(const Set& S) const = 0;
  // S u {v} is feasible; v may already be in S.
  virtual bool IsUnionFeasible(int v, const Set& S) const = 0;
  // S u {v} is feasible, for a v that the caller knows is not in S.
  virtual bool IsDisjointUnionFeasible(int v, const Set& S) const = 0;
  // A cheap sufficient test that no element can be added to S any more.
  virtual bool IsFull(const Set& S) const = 0;
  // S is feasible and no element outside S can be added.
  virtual bool IsMaximal(const Set& S) const = 0;
  virtual int GroundSetSize() const = 0;
  virtual bool IsDownClosed() const = 0;
  virtual bool IsUpClosed() const = 0;
  std::string Description() const override;

  // Context factories: at the empty set, or assigned to S (the self-contained form owns a copy of S).
  virtual std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal() const = 0;
  virtual std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const = 0;
  virtual std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext() const = 0;
  virtual std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext(const Set& S) const = 0;

 protected:
  SetConstraint() = default;
  SetConstraint(const SetConstraint&) = default;
  SetConstraint& operator=(const SetConstraint&) = default;
};

// Root of the constraint contexts; the queries refer to the context's current set.
class SetConstraint::ConstraintContext {
 public:
  virtual ~ConstraintContext() = default;
  // Rebuilds the state for S.
  virtual void AssignContext(const Set& S) = 0;
  virtual bool IsFeasible() const = 0;
  virtual bool IsFull() const = 0;
  virtual bool IsMaximal() const = 0;
  virtual int GroundSetSize() const = 0;
};

// A growing context whose current set is owned by the caller, who passes the set the context was
// assigned to with every call and grows it only through the context's adding operations.
class SetConstraint::ConstraintGrowingContextExternal : public virtual ConstraintContext {
 public:
  // Would S u {v} be feasible, v not in S.
  virtual bool IsDisjointUnionFeasible(int v, const Set& S) const = 0;
  // Records v, known not to be in S; inserts v into S when also_insert.
  virtual void AddNewElementToContext(int v, Set& S, bool also_insert) = 0;
  // Would S u {v} be feasible, v in S or not.
  virtual bool IsUnionFeasible(int v, const Set& S) const;
  // False when S holds v; otherwise AddNewElementToContext and true.
  virtual bool AddElementToContext(int v, Set& S, bool also_insert);
};

// A growing context that owns its current set.
class SetConstraint::ConstraintGrowingContext : public virtual ConstraintContext {
 public:
  virtual bool IsDisjointUnionFeasible(int v) const = 0;
  virtual void AddNewElementToContext(int v, bool also_insert) = 0;
  virtual bool IsUnionFeasible(int v) const = 0;
  virtual bool AddElementToContext(int v, bool also_insert) = 0;
};

// The self-contained form of any constraint C: C's External context E and the owned set, every
// operation forwarded to E with the owned set. With also_insert false the counters take v while the
// owned set does not.
template <class C, class E, class OwnedSet>
class SetConstraint::DerivedConstraintGrowingContext : public SetConstraint::ConstraintGrowingContext {
 public:
  explicit DerivedConstraintGrowingContext(const C* constraint)
      : external_context(constraint), current_set(constraint->GroundSetSize(), false) {}
  ~DerivedConstraintGrowingContext() override = default;

  void AssignContext(const Set& S) override {
    external_context.AssignContext(S);
    static_cast<Set&>(current_set) = S;
  }
  bool IsFeasible() const override { return external_context.IsFeasible(); }
  bool IsFull() const override { return external_context.IsFull(); }
  bool IsMaximal() const override { return external_context.IsMaximal(); }
  int GroundSetSize() const override { return external_context.GroundSetSize(); }
  bool IsDisjointUnionFeasible(int v) const override {
    return external_context.IsDisjointUnionFeasible(v, current_set);
  }
  void AddNewElementToContext(int v, bool also_insert) override {
    external_context.AddNewElementToContext(v, current_set, also_insert);
  }
  bool IsUnionFeasible(int v) const override { return external_context.IsUnionFeasible(v, current_set); }
  bool AddElementToContext(int v, bool also_insert) override {
    return external_context.AddElementToContext(v, current_set, also_insert);
  }

  // A copy of the owned set.
  UnorderedHashSet CurrentSet() const { return current_set; }

 protected:
  E external_context;
  OwnedSet current_set;
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_SETCONSTRAINT_H
