/*
 * Checks a constraint that accepts a set when its size is within a limit, both through direct
 * queries and through growing contexts. Direct queries receive the whole set and validate
 * ground-set size and element range. A context carries a running count from call to call, so its
 * answers depend on the earlier assign and add calls. The external kind works beside a set owned
 * by the caller, while the owning kind keeps its own.
 */
#include "constraints/CardinalitySetConstraint.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::MakeSet;

TEST(CardinalitySetConstraint, ConstructorGuards) {
  // The ground-set size is tested first.
  EXPECT_THROW_SOURCE_MESSAGE(CardinalitySetConstraint(0, -1), std::invalid_argument,
                              "CardinalitySetConstraint", "Invalid argument, ground_set_size=0.");
  EXPECT_THROW_SOURCE_MESSAGE(CardinalitySetConstraint(3, -1), std::invalid_argument,
                              "CardinalitySetConstraint", "Invalid argument, size_limit=-1.");
}

TEST(CardinalitySetConstraint, AnswersByCounting) {
  const CardinalitySetConstraint c(10, 3);
  // With limit 3, this set sits exactly at the limit and the next one is one short of it, the two
  // sides of each comparison below.
  const UnorderedHashSet three = MakeSet(10, {1, 4, 7});
  const UnorderedHashSet two = MakeSet(10, {1, 4});
  EXPECT_TRUE(c.IsFeasible(three));
  EXPECT_FALSE(c.IsFeasible(MakeSet(10, {1, 2, 3, 4})));
  EXPECT_TRUE(c.IsUnionFeasible(4, three));  // already there, |S| = limit
  EXPECT_FALSE(c.IsUnionFeasible(5, three));
  EXPECT_TRUE(c.IsUnionFeasible(5, two));
  EXPECT_FALSE(c.IsDisjointUnionFeasible(5, three));
  EXPECT_TRUE(c.IsMaximal(three));
  EXPECT_TRUE(c.IsFull(three));
  EXPECT_FALSE(c.IsMaximal(two));
  EXPECT_EQ(c.Rank(), 3);
  EXPECT_EQ(c.FeasibleSetSizeUpperBound(), 3);
  EXPECT_EQ(c.MaximalSetSizeLowerBound(), 3);
  // The rank of a set is the smaller of its size and the limit: 7 elements give 3, and 2 elements
  // give 2.
  EXPECT_EQ(c.RankOfSet(MakeSet(10, {0, 1, 2, 3, 4, 5, 6})), 3);
  EXPECT_EQ(c.RankOfSet(two), 2);
  // A cycle is a smallest infeasible set. With limit 3 that means four elements, since removing
  // any one leaves a feasible three.
  EXPECT_TRUE(c.IsACycle(MakeSet(10, {0, 1, 2, 3})));
  EXPECT_FALSE(c.IsACycle(three));
  EXPECT_TRUE(c.IsDownClosed());
  EXPECT_FALSE(c.IsUpClosed());
  EXPECT_EQ(CardinalitySetConstraint(10, 5).Description(), "cardinality(5) set constraint");
}

TEST(CardinalitySetConstraint, LimitZeroAndLimitsAboveTheGroundSet) {
  // With limit 0 the empty set is the sole feasible set, so it is maximal and full at once.
  const CardinalitySetConstraint none(4, 0);
  EXPECT_TRUE(none.IsFeasible(FixedEmptySet(4)));
  EXPECT_FALSE(none.IsFeasible(MakeSet(4, {2})));
  for (int v = 0; v < 4; ++v) EXPECT_FALSE(none.IsDisjointUnionFeasible(v, FixedEmptySet(4)));
  EXPECT_TRUE(none.IsMaximal(FixedEmptySet(4)));
  EXPECT_TRUE(none.IsFull(FixedEmptySet(4)));
  EXPECT_EQ(none.Rank(), 0);

  // The limit is not clipped to the ground set: rank and upper bound stay 9 with 4 elements.
  // Maximality compares with that limit, so even the whole ground set, 4 against 9, does not count
  // as maximal.
  const CardinalitySetConstraint roomy(4, 9);
  EXPECT_EQ(roomy.Rank(), 9);
  EXPECT_EQ(roomy.FeasibleSetSizeUpperBound(), 9);
  EXPECT_FALSE(roomy.IsMaximal(FixedGroundSet(4)));
  EXPECT_TRUE(roomy.IsFeasible(FixedGroundSet(4)));
}

TEST(CardinalitySetConstraint, GroundSetAndElementGuards) {
  const CardinalitySetConstraint c(5, 2);
  EXPECT_TRUE(c.IsFeasible(MakeSet(3, {0})));  // a smaller ground set passes
  const UnorderedHashSet large = MakeSet(6, {0});
  EXPECT_THROW_SOURCE_MESSAGE(c.IsFeasible(large), std::invalid_argument, "IsFeasible",
                              "Invalid argument, set.GroundSetSize()=6 != constraint.GroundSetSize()=5.");
  // Message texts are matched exactly, and the spacing after "!=" differs between IsFeasible and
  // the two union queries.
  EXPECT_THROW_SOURCE_MESSAGE(c.IsUnionFeasible(1, large), std::invalid_argument, "IsUnionFeasible",
                              "Invalid argument, set.GroundSetSize()=6 !=constraint.GroundSetSize()=5.");
  EXPECT_THROW_SOURCE_MESSAGE(c.IsDisjointUnionFeasible(1, large), std::invalid_argument,
                              "IsDisjointUnionFeasible",
                              "Invalid argument, set.GroundSetSize()=6 !=constraint.GroundSetSize()=5.");
  const UnorderedHashSet S = MakeSet(5, {0});
  // Valid elements are 0 to 4, so 5 and -1 are the nearest values outside.
  EXPECT_THROW_SOURCE_MESSAGE(c.IsDisjointUnionFeasible(5, S), std::invalid_argument,
                              "IsDisjointUnionFeasible", "Invalid element = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(c.IsUnionFeasible(-1, S), std::invalid_argument, "IsUnionFeasible",
                              "Invalid element = -1.");
  // The context trusts its caller.
  EXPECT_TRUE(c.MakeGrowingContextExternal(S)->IsDisjointUnionFeasible(5, S));
}

TEST(CardinalitySetConstraint, ContextsCountTheTrackedSet) {
  const CardinalitySetConstraint c(5, 2);
  UnorderedHashSet S(5, false);
  auto external = c.MakeGrowingContextExternal();
  EXPECT_TRUE(external->IsFeasible());
  EXPECT_TRUE(external->IsDisjointUnionFeasible(3, S));
  // The last argument says whether the context also inserts the element into S. Here it does, and
  // the count becomes 1.
  external->AddNewElementToContext(3, S, true);
  EXPECT_EQ(S, MakeSet(5, {3}));
  // 3 is already in S, so nothing is added and the count stays at 1.
  EXPECT_FALSE(external->AddElementToContext(3, S, true));
  EXPECT_TRUE(external->IsUnionFeasible(3, S));
  // With false, element 1 is counted but S keeps one element. The context now stands at 2, its
  // limit, so it is full although S.size() is 1.
  EXPECT_TRUE(external->AddElementToContext(1, S, false));
  EXPECT_EQ(S.size(), 1);
  EXPECT_TRUE(external->IsFull());
  EXPECT_TRUE(external->IsMaximal());
  EXPECT_FALSE(external->IsDisjointUnionFeasible(0, S));
  // Assigning discards the old count and starts again from the given set: 3 elements against limit
  // 2 is infeasible.
  external->AssignContext(MakeSet(5, {0, 1, 2}));
  EXPECT_FALSE(external->IsFeasible());
  EXPECT_EQ(external->GroundSetSize(), 5);

  auto owning = c.MakeGrowingContext(MakeSet(5, {4}));
  owning->AddNewElementToContext(0, false);
  EXPECT_TRUE(owning->IsFull());
  auto* concrete =
      dynamic_cast<CardinalitySetConstraint::CardinalitySetConstraintGrowingContext*>(owning.get());
  // CurrentSet is reached through the concrete type. ASSERT stops the test here if the cast fails,
  // before the pointer is used.
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->CurrentSet(), MakeSet(5, {4}));  // counted, not inserted
  EXPECT_FALSE(owning->AddElementToContext(4, true));
  EXPECT_FALSE(owning->IsUnionFeasible(1));
}

TEST(CardinalitySetConstraint, CloneCopiesTheLimit) {
  const CardinalitySetConstraint c(7, 2);
  // The call goes through a base reference, as a holder of mixed constraints would make it; the
  // checks show that the limit and ground-set size survive.
  const std::unique_ptr<DownClosedSetConstraint> copy =
      static_cast<const DownClosedSetConstraint&>(c).Clone();
  EXPECT_EQ(copy->Description(), "cardinality(2) set constraint");
  EXPECT_EQ(copy->GroundSetSize(), 7);
  EXPECT_EQ(copy->FeasibleSetSizeUpperBound(), 2);
}

}  // namespace
}  // namespace tarnella
