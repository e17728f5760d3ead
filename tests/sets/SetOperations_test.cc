/*
 * Checks the free functions and operators that combine sets, comparing results with answers worked
 * out by hand. The binary operations are driven through one table of function pointers, so the
 * adding, replacing, in-place and value-returning shapes must agree for hash-set and bit-set
 * operands. Later tests cover what the table leaves out: which operand is walked, which ground set
 * size a new set gets, where foreign elements are refused, subset comparison, partitions and
 * conversions. Refusals surface from the element-level insert or remove, so that is the function
 * name the messages carry.
 */
#include "sets/SetOperations.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::InIterationOrder;
using testing::MakeSet;
using testing::Members;

// Every binary operation in its four shapes, over operands of each set type, against the answer
// worked out by hand: A = {1, 2, 3, 7}, B = {3, 4, 7, 9} over 12 elements.
TEST(SetOperations, BinaryOperationsAgreeInAllFourShapes) {
  // The pointer types pick the overload: SetUnion appears twice in its table row, once as the
  // three-argument form that replaces its output and once as the form that returns a new set.
  struct Operation {
    const char* name;
    std::set<int> want;
    void (*into)(const Set&, const Set&, Set&);
    void (*replace)(const Set&, const Set&, Set&);
    void (*in_place)(Set&, const Set&);  // null where there is no in-place form
    UnorderedHashSet (*fresh)(const Set&, const Set&);
  };
  const Operation operations[] = {
      {"union", {1, 2, 3, 4, 7, 9}, SetUnionInto, SetUnion, SetUnionInPlace, SetUnion},
      {"intersection", {3, 7}, SetIntersectionInto, SetIntersection, SetIntersectionInPlace, SetIntersection},
      {"difference", {1, 2}, SetDifferenceInto, SetDifference, SetDifferenceInPlace, SetDifference},
      {"symmetric difference",
       {1, 2, 4, 9},
       SetSymmetricDifferenceInto,
       SetSymmetricDifference,
       nullptr,
       SetSymmetricDifference},
  };
  UnorderedHashSet hashed_b = MakeSet(12, {3, 4, 7, 9});
  RealBitSet bits_b(12);
  bits_b.assign(std::vector<int>{3, 4, 7, 9}, 12);
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    for (const Set* B : {static_cast<const Set*>(&hashed_b), static_cast<const Set*>(&bits_b)}) {
      const UnorderedHashSet A = MakeSet(12, {1, 2, 3, 7});
      // 11 belongs to none of the answers, so it tells the two output forms apart: the Into form
      // keeps it and the replacing form drops it.
      UnorderedHashSet out = MakeSet(12, {11});
      op.into(A, *B, out);
      std::set<int> with_11 = op.want;
      with_11.insert(11);
      EXPECT_EQ(Members(out), with_11);
      op.replace(A, *B, out);
      EXPECT_EQ(Members(out), op.want);
      EXPECT_EQ(out.GroundSetSize(), 12);
      if (op.in_place != nullptr) {
        // A copy is changed, because A is still an operand of the value-returning form below.
        UnorderedHashSet changed = A;
        op.in_place(changed, *B);
        EXPECT_EQ(Members(changed), op.want);
        EXPECT_EQ(changed.size(), static_cast<int>(op.want.size()));
        RealBitSet changed_bits(12);
        changed_bits.assign(std::vector<int>{1, 2, 3, 7}, 12);
        op.in_place(changed_bits, *B);
        EXPECT_EQ(Members(changed_bits), op.want);
      }
      const UnorderedHashSet fresh = op.fresh(A, *B);
      EXPECT_EQ(Members(fresh), op.want);
      EXPECT_EQ(fresh.GroundSetSize(), 12);
    }
  }
  // A range set as the operand walked: {3, 4} against {3, 4, 7, 9} and {4, 5}.
  const RangeSet range(12, 3, 5);
  // {3, 4} lies wholly inside B, so nothing is left; against {4, 5} the shared 4 drops out and 3
  // and 5 stay.
  EXPECT_EQ(Members(SetDifference(range, hashed_b)), std::set<int>());
  EXPECT_EQ(Members(SetSymmetricDifference(range, MakeSet(12, {4, 5}))), std::set<int>({3, 5}));
}

TEST(SetOperations, IntersectionWalksTheSmallerOperand) {
  // Equal sizes walk B, so the result receives B's elements in B's order.
  RealBitSet A(100);
  A.assign(std::vector<int>{5, 17, 40, 63}, 100);
  UnorderedHashSet B = MakeSet(100, {63, 40, 17, 5});
  UnorderedHashSet out(100);
  SetIntersectionInto(A, B, out);
  // A hash set's walk can depend on the order of insertion, so the expected set is filled in B's
  // walk order and the two walks are compared, not just the members.
  UnorderedHashSet expected(100);
  for (int e : InIterationOrder(B)) expected.insert(e);
  EXPECT_EQ(InIterationOrder(out), InIterationOrder(expected));
}

TEST(SetOperations, ComplementOfEmptyAndFull) {
  const UnorderedHashSet all = SetComplement(FixedEmptySet(6));
  EXPECT_EQ(Members(all), std::set<int>({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(SetComplement(FixedGroundSet(6)).size(), 0);
  const UnorderedHashSet some = MakeSet(6, {0, 4});
  EXPECT_EQ(Members(SetComplement(some)), std::set<int>({1, 2, 3, 5}));
  // The complement is taken within the 6 elements of some, not the output's 10: 9 stays in the
  // Into form, and 6, 7 and 8 are not added.
  UnorderedHashSet out = MakeSet(10, {9});
  SetComplementInto(some, out);
  EXPECT_EQ(Members(out), std::set<int>({1, 2, 3, 5, 9}));
  SetComplement(some, out);
  EXPECT_EQ(Members(out), std::set<int>({1, 2, 3, 5}));
  // The replacing form clears the output but leaves its own ground set size in place.
  EXPECT_EQ(out.GroundSetSize(), 10);
}

TEST(SetOperations, NewSetsTakeTheirGroundSetSize) {
  const UnorderedHashSet five = MakeSet(5, {1, 4});
  const UnorderedHashSet eight = MakeSet(8, {0, 7});
  const UnorderedHashSet u = SetUnion(five, eight);
  // The union takes the larger size, 8, so that 7 fits. The symmetric difference below works
  // within A's 5 elements instead and therefore refuses 7.
  EXPECT_EQ(u.GroundSetSize(), 8);
  EXPECT_EQ(Members(u), std::set<int>({0, 1, 4, 7}));
  EXPECT_EQ(SetIntersection(five, eight).GroundSetSize(), 5);
  // An element of B beyond A's ground set is refused by the result's insert.
  EXPECT_THROW_SOURCE_MESSAGE(SetSymmetricDifference(five, eight), std::invalid_argument, "insert",
                              "Element 7 invalid for set with |V|=5.");
  EXPECT_EQ(Members(SetUnion(five, 2)), std::set<int>({1, 2, 4}));
  EXPECT_THROW_SOURCE_MESSAGE(SetUnion(five, 5), std::invalid_argument, "insert",
                              "Element 5 invalid for set with |V|=5.");
  EXPECT_EQ(Members(SetDifference(five, 4)), std::set<int>({1}));
  EXPECT_EQ(Members(SetDifference(five, 3)), std::set<int>({1, 4}));
  EXPECT_THROW_SOURCE_MESSAGE(SetDifference(five, -1), std::invalid_argument, "remove",
                              "Element -1 invalid for set with |V|=5.");
}

TEST(SetOperations, UnionMinusAndMinusUnion) {
  const UnorderedHashSet A = MakeSet(10, {1, 2, 3}), B = MakeSet(10, {3, 4, 5}), C = MakeSet(10, {2, 5, 8});
  // (A ∪ B) \ C = {1, 3, 4}; (A \ B) ∪ C = {1, 2} ∪ {2, 5, 8}.
  EXPECT_EQ(Members(SetUnionMinus(A, B, C)), std::set<int>({1, 3, 4}));
  EXPECT_EQ(Members(SetMinusUnion(A, B, C)), std::set<int>({1, 2, 5, 8}));
  // C over a larger ground set: its elements are checked against A's ground set.
  EXPECT_EQ(Members(SetMinusUnion(A, B, MakeSet(50, {9}))), std::set<int>({1, 2, 9}));
  EXPECT_THROW_SOURCE_MESSAGE(SetMinusUnion(A, B, MakeSet(50, {10})), std::invalid_argument, "insert",
                              "Element 10 invalid for set with |V|=10.");
}

TEST(SetOperations, InPlaceFormsHandleOwnAndForeignOperands) {
  UnorderedHashSet A = MakeSet(10, {1, 2, 3});
  SetDifferenceInPlace(A, A);
  EXPECT_EQ(A.size(), 0);
  // A starts again from three elements for the self-intersection, which must keep them all. With
  // |A| = 3, a one-element B then takes the first route below and a four-element B the second.
  A = MakeSet(10, {1, 2, 3});
  SetIntersectionInPlace(A, A);
  EXPECT_EQ(Members(A), std::set<int>({1, 2, 3}));
  // |A| >= |B|: A.removeSet(B) refuses an element of B outside A's ground set.
  EXPECT_THROW_SOURCE_MESSAGE(SetDifferenceInPlace(A, MakeSet(20, {15})), std::invalid_argument, "remove",
                              "Element 15 invalid for set with |V|=10.");
  // |A| < |B|: only the common elements are removed, so B's others never reach A's remove.
  SetDifferenceInPlace(A, MakeSet(20, {1, 15, 16, 17}));
  EXPECT_EQ(Members(A), std::set<int>({2, 3}));
}

TEST(SetOperations, OperatorForms) {
  UnorderedHashSet A = MakeSet(10, {1, 2});
  A += MakeSet(10, {2, 5});
  A += 7;
  EXPECT_EQ(Members(A), std::set<int>({1, 2, 5, 7}));
  // The range is [0, 2), so it takes out 1 and also asks for the absent 0, which is no error.
  A -= RangeSet(10, 0, 2);
  A -= 7;
  EXPECT_EQ(Members(A), std::set<int>({2, 5}));
  A *= MakeSet(10, {5, 9});
  EXPECT_EQ(Members(A), std::set<int>({5}));
  UnorderedHashSet B = MakeSet(10, {1, 2, 3});
  B *= 2;
  EXPECT_EQ(Members(B), std::set<int>({2}));
  // Multiplying by an element keeps that element only if it is present, so 4 empties {2}.
  B *= 4;
  EXPECT_EQ(B.size(), 0);

  // small and same hold equal elements over ground sets of 5 and 10. The comparisons look at the
  // elements alone, so the two count as equal and small is not a proper subset.
  const UnorderedHashSet small = MakeSet(5, {1, 2}), big = MakeSet(10, {1, 2, 3}), same = MakeSet(10, {2, 1});
  EXPECT_TRUE(small < big);
  EXPECT_TRUE(small <= big);
  EXPECT_TRUE(big > small);
  EXPECT_TRUE(big >= small);
  EXPECT_FALSE(small < same);
  EXPECT_TRUE(small <= same);
  EXPECT_FALSE(big <= small);
  EXPECT_TRUE(SetEqual(small, same));
  EXPECT_FALSE(SetNotEqual(small, same));
  EXPECT_TRUE(SetNotEqual(small, big));
  EXPECT_FALSE(IsSubset(MakeSet(10, {1, 4}), big));
}

std::vector<std::unique_ptr<Set>> SetsOf(std::initializer_list<std::pair<int, std::vector<int>>> sets) {
  std::vector<std::unique_ptr<Set>> out;
  for (const auto& [n, elements] : sets) {
    auto s = std::make_unique<UnorderedHashSet>(n);
    for (int e : elements) s->insert(e);
    out.push_back(std::move(s));
  }
  return out;
}

TEST(SetOperations, PartitionTests) {
  struct Case {
    const char* name;
    std::vector<std::unique_ptr<Set>> sets;
    bool same_ground, disjoint, partition;
    int total;
  };
  // A plain array holds the cases because Case owns unique_ptrs and so cannot be copied out of a
  // braced list into a vector.
  Case cases[] = {
      {"none", SetsOf({}), true, true, true, 0},
      {"one set", SetsOf({{5, {0}}}), true, true, true, 1},
      {"a partition", SetsOf({{3, {0, 1}}, {3, {2}}}), true, true, true, 3},
      {"overlapping", SetsOf({{3, {0, 1}}, {3, {1, 2}}}), true, false, false, 4},
      {"not covering", SetsOf({{3, {0}}, {3, {2}}}), true, true, false, 2},
      {"ground sets differ", SetsOf({{3, {0, 1}}, {4, {2}}}), false, true, false, 3},
  };
  // No sets at all and a lone {0} over 5 elements are both expected to pass as partitions; the
  // two-set rows fail on overlap, a gap or differing ground set sizes. The total counts an element
  // once for each set holding it, so {0, 1} and {1, 2} give 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HaveSameGroundSetSize(c.sets), c.same_ground);
    EXPECT_EQ(ArePairwiseDisjoint(c.sets), c.disjoint);
    EXPECT_EQ(IsPartition(c.sets), c.partition);
    EXPECT_EQ(TotalNumberOfElements(c.sets), c.total);
  }
}

TEST(SetOperations, Conversions) {
  const UnorderedHashSet s = MakeSet(6, {3, 1, 2});
  EXPECT_EQ(SetToVector(s), InIterationOrder(s));  // iteration order
  // The indicator has one entry per ground set element, so its length is 6 although the set holds
  // 3.
  EXPECT_EQ(SetToIndicatorVector(s), std::vector<bool>({false, true, true, true, false, false}));
  EXPECT_EQ(SetToStdSet(s), std::set<int>({1, 2, 3}));
  EXPECT_EQ(SetToUnorderedSet(s), std::unordered_set<int>({1, 2, 3}));
  // The flag asks for descending order.
  const Eigen::VectorXi up = SetToSortedArray(s, false), down = SetToSortedArray(s, true);
  EXPECT_EQ(std::vector<int>(up.data(), up.data() + up.size()), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(std::vector<int>(down.data(), down.data() + down.size()), std::vector<int>({3, 2, 1}));
  EXPECT_EQ(SetToSortedArray(FixedEmptySet(4)).size(), 0);
}

}  // namespace
}  // namespace tarnella
