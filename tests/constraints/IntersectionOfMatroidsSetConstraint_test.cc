/*
 * Tests a constraint that holds when each of several matroids accepts the set. The matroids come
 * from an argument list, from a vector, or from a sparse matrix whose stored entries are the
 * elements, with one matroid limiting rows and another limiting columns. Direct queries combine
 * the members' answers, while a growing context passes each assignment and addition on to one
 * context per member. Being full and being maximal differ here, because elements may be blocked by
 * different members while no single member is used up.
 */
#include "constraints/IntersectionOfMatroidsSetConstraint.h"

#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <memory>
#include <utility>
#include <vector>

#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using Matroids = std::vector<std::unique_ptr<MatroidSetConstraint>>;
using testing::MakeSet;

// Returns the base pointer type, so the result fits both a Matroids vector and the constructors
// that take separate matroids.
std::unique_ptr<MatroidSetConstraint> Cardinality(int n, int k) {
  return std::make_unique<CardinalitySetConstraint>(n, k);
}

template <class Scalar>
Eigen::SparseMatrix<Scalar, Eigen::RowMajor, int> Incidence(int rows, int cols,
                                                            const std::vector<std::pair<int, int>>& entries) {
  Eigen::SparseMatrix<Scalar, Eigen::RowMajor, int> m(rows, cols);
  std::vector<Eigen::Triplet<Scalar, int>> triplets;
  for (const auto& [r, c] : entries) triplets.emplace_back(r, c, Scalar(0));  // stored zeros count too
  // Building from triplets sorts the entries by position, so the order in the argument list does
  // not decide the element numbers. A position listed twice would merge into one entry and make
  // the ground set smaller.
  m.setFromTriplets(triplets.begin(), triplets.end());
  return m;
}

TEST(IntersectionOfMatroidsSetConstraint, BipartiteMatchingOnAFullTwoByTwoMatrix) {
  // Entries (0,0), (0,1), (1,0), (1,1) are elements 0, 1, 2, 3.
  const IntersectionOfMatroidsSetConstraint c(Incidence<float>(2, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}),
                                              {1, 1}, {1, 1});
  EXPECT_EQ(c.GroundSetSize(), 4);
  EXPECT_EQ(c.NumberOfMatroids(), 2);
  EXPECT_TRUE(c.IsFeasible(MakeSet(4, {0, 3})));
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 1})));  // row 0
  EXPECT_FALSE(c.IsFeasible(MakeSet(4, {0, 2})));  // column 0
  // Element 3 is entry (1,1) and shares no row or column with element 0, whereas element 1 shares
  // row 0.
  EXPECT_TRUE(c.IsDisjointUnionFeasible(3, MakeSet(4, {0})));
  EXPECT_FALSE(c.IsDisjointUnionFeasible(1, MakeSet(4, {0})));
  // The size bounds need not be tight: the upper one is 4 although no matching here has more than
  // 2 elements.
  EXPECT_EQ(c.FeasibleSetSizeUpperBound(), 4);
  EXPECT_EQ(c.MaximalSetSizeLowerBound(), 0);
  // Elements 1 and 2 are entries (0,1) and (1,0), which together use up both rows and both
  // columns.
  EXPECT_TRUE(c.IsMaximal(MakeSet(4, {1, 2})));
  EXPECT_EQ(c.Description(), "intersection of 2 matroids, |V|=4, set constraint");
}

TEST(IntersectionOfMatroidsSetConstraint, BipartiteRowsAndColumnsHaveTheirOwnLimits) {
  // Storage order numbers row 0's entries 0, 1, 2 (columns 0, 1, 2) and row 1's 3 (column 0), 4 (column 2).
  const IntersectionOfMatroidsSetConstraint c(Incidence<int>(2, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 0}}),
                                              {2, 5}, {1, 1, 2});
  EXPECT_EQ(c.GroundSetSize(), 5);
  EXPECT_EQ(c.Matroid(0).Rank(), 4);  // row limits clipped to 2 and 2
  EXPECT_EQ(c.Matroid(1).Rank(), 4);  // column limits 1, 1, 2
  // Row 0 holds elements 0 and 2, at its limit of 2, and row 1 holds element 4. Column 0 has one
  // element, and column 2 has two with limit 2.
  EXPECT_TRUE(c.IsFeasible(MakeSet(5, {0, 2, 4})));
  EXPECT_FALSE(c.IsFeasible(MakeSet(5, {0, 1, 2})));  // three in row 0
  EXPECT_FALSE(c.IsFeasible(MakeSet(5, {0, 3})));     // two in column 0
}

TEST(IntersectionOfMatroidsSetConstraint, BipartiteGuards) {
  // The list lengths have to match the matrix's rows and columns; the values and the number of
  // entries play no part in this check.
  const auto m = Incidence<double>(2, 2, {{0, 0}});
  EXPECT_THROW_SOURCE_MESSAGE(
      IntersectionOfMatroidsSetConstraint(m, {1, 1, 1}, {1, 1}), std::invalid_argument,
      "IntersectionOfMatroidsSetConstraint",
      "Invalid element, mismatched rows=2,cols=2, and size of V_limits=3, U_limits=2.");
  EXPECT_THROW_SOURCE_MESSAGE(
      IntersectionOfMatroidsSetConstraint(m, {1, 1}, {1}), std::invalid_argument,
      "IntersectionOfMatroidsSetConstraint",
      "Invalid element, mismatched rows=2,cols=2, and size of V_limits=2, U_limits=1.");
  const auto three = Incidence<double>(3, 2, {{0, 0}, {1, 1}, {2, 0}});
  // Both lists contain a negative limit, and the message names the row one, so rows are checked
  // first. The 0 at index 1 is accepted.
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(three, {1, 0, -1}, {-5, 1}),
                              std::invalid_argument, "IntersectionOfMatroidsSetConstraint",
                              "Invalid element, V_limit[2] = -1 < 0.");
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(three, {1, 0, 1}, {1, -5}),
                              std::invalid_argument, "IntersectionOfMatroidsSetConstraint",
                              "Invalid element, U_limit[1] = -5 < 0.");
}

TEST(IntersectionOfMatroidsSetConstraint, ListConstructorsRefuseMixedGroundSets) {
  const char* const text = "Invalid argument, all matroids must have same ground set size n=|V|.";
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(Matroids{}), std::invalid_argument,
                              "IntersectionOfMatroidsSetConstraint",
                              "Invalid argument, must have at least one matroid.");
  Matroids mixed;
  mixed.push_back(Cardinality(10, 1));
  mixed.push_back(Cardinality(11, 1));
  // The vector holds unique_ptrs, so it can only be moved in, which hands the matroids over to the
  // constraint.
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(std::move(mixed)), std::invalid_argument,
                              "IntersectionOfMatroidsSetConstraint", text);
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(Cardinality(10, 1), Cardinality(11, 1)),
                              std::invalid_argument, "IntersectionOfMatroidsSetConstraint", text);
  EXPECT_THROW_SOURCE_MESSAGE(
      IntersectionOfMatroidsSetConstraint(Cardinality(10, 1), Cardinality(10, 1), Cardinality(11, 1)),
      std::invalid_argument, "IntersectionOfMatroidsSetConstraint", text);
  EXPECT_THROW_SOURCE_MESSAGE(IntersectionOfMatroidsSetConstraint(Cardinality(10, 1), Cardinality(10, 1),
                                                                  Cardinality(10, 1), Cardinality(11, 1)),
                              std::invalid_argument, "IntersectionOfMatroidsSetConstraint", text);
  // Here the odd size comes first, while the cases above have it last, so a mismatch is caught at
  // either end.
  EXPECT_THROW_SOURCE_MESSAGE(
      IntersectionOfMatroidsSetConstraint(Cardinality(11, 1), Cardinality(10, 1), Cardinality(10, 1),
                                          Cardinality(10, 1), Cardinality(10, 1)),
      std::invalid_argument, "IntersectionOfMatroidsSetConstraint", text);
  const IntersectionOfMatroidsSetConstraint five(Cardinality(12, 1), Cardinality(12, 2), Cardinality(12, 3),
                                                 Cardinality(12, 4), Cardinality(12, 5));
  EXPECT_EQ(five.NumberOfMatroids(), 5);
  EXPECT_EQ(five.Matroid(4).Rank(), 5);  // argument order kept
  EXPECT_EQ(IntersectionOfMatroidsSetConstraint(Cardinality(12, 1), Cardinality(12, 2)).Description(),
            "intersection of 2 matroids, |V|=12, set constraint");
}

TEST(IntersectionOfMatroidsSetConstraint, FullMeansOneMemberIsMaximal) {
  // The set {2} uses up the first member, limit 1, but only one of the second's three places. One
  // used-up member is enough to block all further elements.
  const IntersectionOfMatroidsSetConstraint c(Cardinality(4, 1), Cardinality(4, 3));
  const UnorderedHashSet one = MakeSet(4, {2});
  EXPECT_TRUE(c.IsFull(one));  // the second member still has room
  EXPECT_TRUE(c.IsMaximal(one));
  EXPECT_TRUE(c.MakeGrowingContextExternal(one)->IsMaximal());
  // 2 is already in the set, so the union is the set itself and the answer is its own feasibility.
  EXPECT_EQ(c.IsUnionFeasible(2, one), c.IsFeasible(one));
  EXPECT_FALSE(c.IsUnionFeasible(1, one));

  // Entries (0,0), (0,1), (1,1) with all limits 1: {1} blocks both others but fills neither matroid.
  const IntersectionOfMatroidsSetConstraint b(Incidence<int>(2, 2, {{0, 0}, {0, 1}, {1, 1}}), {1, 1}, {1, 1});
  const UnorderedHashSet middle = MakeSet(3, {1});
  EXPECT_FALSE(b.IsFull(middle));
  EXPECT_TRUE(b.IsMaximal(middle));  // the constraint tries every element outside the set
  // The context judges by its members' state instead of trying elements, so it answers false where
  // the constraint answers true. A false here does not prove that something can still be added.
  EXPECT_FALSE(b.MakeGrowingContextExternal(middle)->IsMaximal());
  EXPECT_FALSE(b.IsMaximal(MakeSet(3, {0, 1})));  // not feasible
}

TEST(IntersectionOfMatroidsSetConstraint, ContextAssignsEveryMember) {
  const IntersectionOfMatroidsSetConstraint c(Cardinality(4, 1), Cardinality(4, 2));
  // Two elements exceed the first member's limit of 1 and exactly meet the second's limit of 2.
  UnorderedHashSet S = MakeSet(4, {0, 1});
  auto context = c.MakeGrowingContextExternal(S);
  EXPECT_FALSE(context->IsFeasible());
  EXPECT_TRUE(context->IsFull());  // only the second member, assigned despite the first, is maximal
  // 0 is already in S, so the answer is the feasibility of S, which the first member rejects.
  EXPECT_EQ(context->IsUnionFeasible(0, S), false);

  UnorderedHashSet T(4, false);
  // Assigning an empty set clears the infeasible state in each member context, so the same context
  // can be used again.
  context->AssignContext(T);
  EXPECT_TRUE(context->IsFeasible());
  EXPECT_TRUE(context->IsDisjointUnionFeasible(3, T));
  // The return value tells whether the element was new. The first call inserts 3 into T, which
  // makes the repeat return false.
  EXPECT_TRUE(context->AddElementToContext(3, T, true));
  EXPECT_FALSE(context->AddElementToContext(3, T, true));
  EXPECT_TRUE(context->IsFull());
  EXPECT_FALSE(context->IsDisjointUnionFeasible(0, T));
  // With false, T stays {3} while the members count two elements, above the first one's limit of
  // 1.
  context->AddNewElementToContext(0, T, false);  // the caller may add against the constraint
  EXPECT_FALSE(context->IsFeasible());
  EXPECT_EQ(T, MakeSet(4, {3}));

  // Ground-set sizes have to be equal here; the smaller size 3 is refused, although a cardinality
  // constraint asked directly lets a smaller one pass.
  EXPECT_THROW_SOURCE_MESSAGE(c.MakeGrowingContextExternal(MakeSet(3, {})), std::invalid_argument,
                              "AssignContext", "Invalid element, mismatched ground set size = 3.");
  // This context checks the element range itself in each query and add call, and the message names
  // the method that was called. The cardinality context has no such check.
  EXPECT_THROW_SOURCE_MESSAGE(context->IsDisjointUnionFeasible(4, T), std::invalid_argument,
                              "IsDisjointUnionFeasible", "Invalid element = 4.");
  EXPECT_THROW_SOURCE_MESSAGE(context->AddNewElementToContext(-1, T, true), std::invalid_argument,
                              "AddNewElementToContext", "Invalid element = -1.");
  EXPECT_THROW_SOURCE_MESSAGE(context->IsUnionFeasible(4, T), std::invalid_argument, "IsUnionFeasible",
                              "Invalid element = 4.");
  EXPECT_THROW_SOURCE_MESSAGE(context->AddElementToContext(4, T, true), std::invalid_argument,
                              "AddElementToContext", "Invalid element = 4.");
}

TEST(IntersectionOfMatroidsSetConstraint, MemberGuardsPassThrough) {
  const IntersectionOfMatroidsSetConstraint c(Cardinality(4, 1), Cardinality(4, 2));
  // The expected texts are those of the cardinality constraint, so these errors come from a member
  // and reach the caller unchanged.
  EXPECT_THROW_SOURCE_MESSAGE(c.IsFeasible(MakeSet(5, {})), std::invalid_argument, "IsFeasible",
                              "Invalid argument, set.GroundSetSize()=5 != constraint.GroundSetSize()=4.");
  EXPECT_THROW_SOURCE_MESSAGE(c.IsDisjointUnionFeasible(4, MakeSet(4, {})), std::invalid_argument,
                              "IsDisjointUnionFeasible", "Invalid element = 4.");
}

TEST(IntersectionOfMatroidsSetConstraint, CopiesCloneTheMembers) {
  auto original = std::make_unique<IntersectionOfMatroidsSetConstraint>(Cardinality(6, 2), Cardinality(6, 4));
  const std::unique_ptr<DownClosedSetConstraint> copy =
      static_cast<const DownClosedSetConstraint&>(*original).Clone();
  const IntersectionOfMatroidsSetConstraint second(*original);
  // Destroying the original first shows that both copies own their members. Sharing them would
  // leave dangling pointers for the calls below.
  original.reset();
  EXPECT_TRUE(copy->IsFeasible(MakeSet(6, {0, 5})));
  // Three elements exceed the first member's limit of 2, so the cloned member still applies its
  // own limit.
  EXPECT_FALSE(copy->IsFeasible(MakeSet(6, {0, 1, 5})));
  EXPECT_EQ(second.Matroid(1).Rank(), 4);
  EXPECT_EQ(copy->Description(), "intersection of 2 matroids, |V|=6, set constraint");
}

}  // namespace
}  // namespace tarnella
