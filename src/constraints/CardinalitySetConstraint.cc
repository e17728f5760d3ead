/*
 * Answers feasibility, rank and cycle questions by comparing the size of a set with one limit;
 * which elements the set holds matters only when a union may already contain the new one. The
 * feasibility tests first refuse arguments outside the ground set by throwing. The factories at
 * the end hand out contexts that keep a running count in place of the set's size.
 */
#include "constraints/CardinalitySetConstraint.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {

CardinalitySetConstraint::CardinalitySetConstraint(int ground_set_size, int size_limit)
    : ground_set_size_(ground_set_size), size_limit_(size_limit) {
  if (ground_set_size < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, ground_set_size=%d.", ground_set_size));
  }
  // Zero is allowed and leaves the empty set as the only feasible one.
  if (size_limit < 0)
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, size_limit=%d.", size_limit));
}

bool CardinalitySetConstraint::IsFeasible(const Set& S) const {
  // Only a larger ground set is refused; a set over a smaller one passes.
  if (S.GroundSetSize() > ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, set.GroundSetSize()=%d != constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), ground_set_size_));
  }
  return S.size() <= size_limit_;
}

bool CardinalitySetConstraint::IsUnionFeasible(int v, const Set& S) const {
  if (S.GroundSetSize() > ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, set.GroundSetSize()=%d !=constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), ground_set_size_));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  // If v is already in S the union is S itself, otherwise one free place is needed. With a limit
  // of 3 and three elements in S, a v from S gives true and a v outside gives false.
  return S.contains(v) ? S.size() <= size_limit_ : S.size() < size_limit_;
}

// Relies on v not being in S and does not check it. For a v inside a full S this returns false
// where IsUnionFeasible returns true.
bool CardinalitySetConstraint::IsDisjointUnionFeasible(int v, const Set& S) const {
  if (S.GroundSetSize() > ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, set.GroundSetSize()=%d !=constraint.GroundSetSize()=%d.",
                       S.GroundSetSize(), ground_set_size_));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  return S.size() < size_limit_;
}

bool CardinalitySetConstraint::IsFull(const Set& S) const { return IsMaximal(S); }

// Equality, not >=, so a set over the limit, which is infeasible, does not count as maximal.
bool CardinalitySetConstraint::IsMaximal(const Set& S) const { return S.size() == size_limit_; }

std::string CardinalitySetConstraint::Description() const {
  return fmt::format("cardinality({}) {}", size_limit_, SetConstraint::Description());
}

// The size of the largest feasible subset of S: with a limit of 3, five elements give 3 and two
// give 2.
int CardinalitySetConstraint::RankOfSet(const Set& S) const { return std::min(size_limit_, S.size()); }

// A cycle is a smallest infeasible set: one element over the limit, so that dropping any one makes
// it feasible.
bool CardinalitySetConstraint::IsACycle(const Set& S) const {
  // Widened, so that a limit of INT_MAX cannot overflow.
  return static_cast<int64_t>(S.size()) == static_cast<int64_t>(size_limit_) + 1;
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
CardinalitySetConstraint::MakeGrowingContextExternal() const {
  return std::make_unique<CardinalitySetConstraintGrowingContextExternal>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
CardinalitySetConstraint::MakeGrowingContextExternal(const Set& S) const {
  // The context keeps the pointer to this constraint, which must therefore outlive it.
  auto context = std::make_unique<CardinalitySetConstraintGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext> CardinalitySetConstraint::MakeGrowingContext()
    const {
  return std::make_unique<CardinalitySetConstraintGrowingContext>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext> CardinalitySetConstraint::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<CardinalitySetConstraintGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

}  // namespace tarnella
