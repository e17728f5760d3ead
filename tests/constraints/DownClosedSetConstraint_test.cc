// The defaults of the abstract constraint levels, through a constraint that defines only what it must.
#include "constraints/DownClosedSetConstraint.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "constraints/CardinalitySetConstraint.h"
#include "constraints/MatroidSetConstraint.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"

namespace tarnella {
namespace {

using testing::MakeSet;

// Feasible: at most two elements, never element 0. Keeps every default of DownClosedSetConstraint.
class AtMostTwoWithoutZero : public clone_inherit<AtMostTwoWithoutZero, DownClosedSetConstraint> {
 public:
  bool IsFeasible(const Set& S) const override { return S.size() <= 2 && !S.contains(0); }
  bool IsDisjointUnionFeasible(int v, const Set& S) const override {
    return v != 0 && IsFeasible(S) && S.size() < 2;
  }
  int GroundSetSize() const override { return 5; }
  std::string Description() const override { return DownClosedSetConstraint::Description(); }
  int FeasibleSetSizeUpperBound() const override { return 2; }
  int MaximalSetSizeLowerBound() const override { return 1; }
  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal() const override {
    return nullptr;
  }
  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal(const Set&) const override {
    return nullptr;
  }
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext() const override { return nullptr; }
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext(const Set&) const override { return nullptr; }
};

TEST(DownClosedSetConstraint, Defaults) {
  const AtMostTwoWithoutZero c;
  EXPECT_EQ(c.Description(), "down closed set constraint");
  EXPECT_TRUE(c.IsDownClosed());
  EXPECT_FALSE(c.IsUpClosed());
  // IsUnionFeasible tests a copy with v inserted.
  EXPECT_TRUE(c.IsUnionFeasible(3, MakeSet(5, {1})));
  EXPECT_FALSE(c.IsUnionFeasible(0, MakeSet(5, {1})));
  EXPECT_FALSE(c.IsUnionFeasible(3, MakeSet(5, {1, 2})));
  EXPECT_EQ(c.IsUnionFeasible(2, MakeSet(5, {1, 2})), c.IsFeasible(MakeSet(5, {1, 2})));
  // IsMaximal: feasible and nothing can be added; an infeasible set is never maximal.
  EXPECT_TRUE(c.IsMaximal(MakeSet(5, {1, 4})));
  EXPECT_FALSE(c.IsMaximal(MakeSet(5, {1})));
  EXPECT_FALSE(c.IsMaximal(MakeSet(5, {0})));  // nothing can be added, but it is not feasible
  EXPECT_TRUE(c.IsFull(MakeSet(5, {2, 3})));
  // The range tried is the set's own ground set: over {0, 1}, {1} cannot grow.
  EXPECT_TRUE(c.IsMaximal(MakeSet(2, {1})));
}

TEST(MatroidSetConstraint, BothBoundsAreTheRank) {
  const CardinalitySetConstraint c(8, 3);
  const MatroidSetConstraint& m = c;
  EXPECT_EQ(m.FeasibleSetSizeUpperBound(), 3);
  EXPECT_EQ(m.MaximalSetSizeLowerBound(), 3);
}

}  // namespace
}  // namespace tarnella
