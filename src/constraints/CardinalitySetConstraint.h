// The uniform matroid: a set is feasible when it has at most size_limit elements. The limit may exceed
// the ground-set size. Its context is a single count, so the greedy's feasibility test is one comparison.
#ifndef TARNELLA_CONSTRAINTS_CARDINALITYSETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_CARDINALITYSETCONSTRAINT_H

#include <memory>
#include <string>

#include "constraints/MatroidSetConstraint.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// Declares a constraint that depends only on the number of elements, together with two growing
// contexts for it. The external context tracks a set that the caller holds and stores just its
// count, reading the limit through a pointer to the constraint. The other context is built on the
// external one and an UnorderedHashSet. Assigning a set starts the count, and each added element
// raises it by one, so the answers hold only while count and set are kept in step.
class CardinalitySetConstraint : public clone_inherit<CardinalitySetConstraint, MatroidSetConstraint> {
 public:
  class CardinalitySetConstraintGrowingContextExternal;
  class CardinalitySetConstraintGrowingContext;

  // ground_set_size >= 1, size_limit >= 0.
  CardinalitySetConstraint(int ground_set_size, int size_limit);
  CardinalitySetConstraint(const CardinalitySetConstraint&) = default;
  ~CardinalitySetConstraint() override = default;

  bool IsFeasible(const Set& S) const override;
  bool IsUnionFeasible(int v, const Set& S) const override;
  bool IsDisjointUnionFeasible(int v, const Set& S) const override;
  bool IsFull(const Set& S) const override;
  bool IsMaximal(const Set& S) const override;
  int GroundSetSize() const override { return ground_set_size_; }
  // Removing elements only lowers the count, so a subset of a feasible set stays within the limit.
  bool IsDownClosed() const override { return true; }
  bool IsUpClosed() const override { return false; }
  std::string Description() const override;

  int Rank() const override { return size_limit_; }
  int RankOfSet(const Set& S) const override;
  bool IsACycle(const Set& S) const override;

  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext(const Set& S) const override;

 private:
  int ground_set_size_;
  int size_limit_;
};

// Counts the tracked set; checks neither elements nor ground-set sizes.
class CardinalitySetConstraint::CardinalitySetConstraintGrowingContextExternal
    : public SetConstraint::ConstraintGrowingContextExternal {
 public:
  explicit CardinalitySetConstraintGrowingContextExternal(const CardinalitySetConstraint* constraint)
      : constraint_(constraint) {}

  // Replaces the old count, so one context can be reused for another set.
  void AssignContext(const Set& S) override { count_ = S.size(); }
  bool IsFeasible() const override { return count_ <= constraint_->size_limit_; }
  bool IsFull() const override { return IsMaximal(); }
  bool IsMaximal() const override { return count_ == constraint_->size_limit_; }
  int GroundSetSize() const override { return constraint_->GroundSetSize(); }
  // Needs neither argument: v is taken to be new and count_ to be the size of the set.
  bool IsDisjointUnionFeasible(int, const Set&) const override { return count_ < constraint_->size_limit_; }
  // v must not be in the set yet, since the count rises even when the insert would change nothing.
  // Without also_insert, S is left alone and the caller has to add v for the two to agree.
  void AddNewElementToContext(int v, Set& S, bool also_insert) override {
    ++count_;
    if (also_insert) S.insert(v);
  }
  // S is asked only about membership; its size is taken from count_. At a count equal to the
  // limit, an element already in S is still accepted.
  bool IsUnionFeasible(int v, const Set& S) const override {
    return S.contains(v) ? count_ <= constraint_->size_limit_ : count_ < constraint_->size_limit_;
  }

 private:
  // Not owned; the constraint must outlive the context.
  const CardinalitySetConstraint* constraint_;
  // Zero stands for the empty set, so a new context is usable without AssignContext.
  int count_ = 0;
};

// The inherited constructors let MakeGrowingContext build this from the constraint pointer alone.
class CardinalitySetConstraint::CardinalitySetConstraintGrowingContext
    : public SetConstraint::DerivedConstraintGrowingContext<
          CardinalitySetConstraint, CardinalitySetConstraint::CardinalitySetConstraintGrowingContextExternal,
          UnorderedHashSet> {
 public:
  using DerivedConstraintGrowingContext::DerivedConstraintGrowingContext;
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_CARDINALITYSETCONSTRAINT_H
