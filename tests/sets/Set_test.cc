/*
 * Checks behaviour the set types share through the Set interface: text output, equality,
 * assignment, moves, resizing and iterator comparison. The tests fill small sets, then compare
 * printed text, counts or elements with literals. Members yields a std::set and so hides iteration
 * order, while InIterationOrder yields a vector that keeps it. ExpectMovedFromIsEmptyOverNothing
 * serves UnorderedHashSet and RealBitSet, after move construction and after move assignment alike,
 * and refills its argument at the end.
 */
#include "sets/Set.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::InIterationOrder;
using testing::Members;

// Takes the base type, so the concrete sets passed in are printed through the stream operator that
// applies to Set.
std::string Streamed(const Set& s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

TEST(Set, PrintsCountGroundSetAndRangeText) {
  UnorderedHashSet four(10);
  // Inserted out of order, yet the expected text is ascending: 1, 2 and 3 join as 1:3 and 7 stands
  // alone.
  for (int e : {7, 3, 1, 2}) four.insert(e);
  const UnorderedHashSet empty(5);
  RealBitSet bits(130);
  // 0, 64 and 128 are equally spaced, so they print as one run with the step in the middle,
  // 0:64:128. 129 breaks the spacing and becomes its own item.
  for (int e : {0, 64, 128, 129}) bits.insert(e);
  struct Case {
    // Points at the base type so that one loop can cover both concrete types; the sets must
    // outlive the table.
    const Set* set;
    const char* want;
  };
  for (const Case& c : {Case{&four, "[|S|=4,|V|=10,{1:3,7}]"}, Case{&empty, "[|S|=0,|V|=5,{}]"},
                        Case{&bits, "[|S|=4,|V|=130,{0:64:128,129}]"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Streamed(*c.set), c.want);
    // fmt "{}" gives the stream form, for the base type and the concrete types alike.
    EXPECT_EQ(fmt::format("{}", *c.set), c.want);
  }
  EXPECT_EQ(fmt::format("{}|{}", four, FixedGroundSet(3)), "[|S|=4,|V|=10,{1:3,7}]|[|S|=3,|V|=3,{0:2}]");
}

// Every read of a moved-from set answers as for the empty set over n = 0, and the set can be used
// again after an assign.
template <typename S>
void ExpectMovedFromIsEmptyOverNothing(S& moved) {
  EXPECT_EQ(moved.GroundSetSize(), 0);
  EXPECT_EQ(moved.size(), 0);
  // With n = 0 no value is a valid element, and contains has to answer false for negative and
  // large values alike rather than throw.
  for (const int e : {-1, 0, 1, 3, 64, 1000}) EXPECT_FALSE(moved.contains(e)) << e;
  EXPECT_TRUE(moved.begin() == moved.end());
  EXPECT_TRUE(InIterationOrder(moved).empty());
  // Equality is checked with the moved-from set on each side, since either operand may be the one
  // whose storage is gone.
  EXPECT_TRUE(moved == UnorderedHashSet());
  EXPECT_TRUE(UnorderedHashSet() == moved);
  EXPECT_EQ(Streamed(moved), "[|S|=0,|V|=0,{}]");
  const std::unique_ptr<Set> copy = moved.clone();
  EXPECT_EQ(copy->GroundSetSize(), 0);
  EXPECT_EQ(copy->size(), 0);
  const S copied(moved);
  EXPECT_EQ(Streamed(copied), "[|S|=0,|V|=0,{}]");
  // Has to come last, because it ends the moved-from state: the argument leaves here as {4} over
  // 5. 4 is the largest element that n = 5 admits, so the insert also shows that the new size took
  // effect.
  moved.assign(5, false);
  EXPECT_TRUE(moved.insert(4));
  EXPECT_EQ(InIterationOrder(moved), std::vector<int>{4});
}

TEST(Set, AMovedFromSetIsTheEmptySetOverNothing) {
  {
    UnorderedHashSet source(10);
    for (int e : {1, 3, 7}) source.insert(e);
    const UnorderedHashSet target(std::move(source));
    EXPECT_EQ(Members(target), (std::set<int>{1, 3, 7}));
    ExpectMovedFromIsEmptyOverNothing(source);  // NOLINT(bugprone-use-after-move)
  }
  {
    UnorderedHashSet source(10, true);
    // The target starts with a smaller ground set, so size 10 after the move shows that the
    // source's extent came along with its elements.
    UnorderedHashSet target(3);
    target = std::move(source);
    EXPECT_EQ(target.size(), 10);
    std::ostringstream statistics, fresh_statistics, table, fresh_table;
    // Both printouts are taken before the shared check below, which refills the source and would
    // make them differ from those of a fresh set.
    source.PrintStatistics(statistics);  // NOLINT(bugprone-use-after-move)
    UnorderedHashSet().PrintStatistics(fresh_statistics);
    source.PrintHashTable(table);
    UnorderedHashSet().PrintHashTable(fresh_table);
    EXPECT_EQ(statistics.str(), fresh_statistics.str());
    EXPECT_EQ(table.str(), fresh_table.str());
    ExpectMovedFromIsEmptyOverNothing(source);
  }
  {
    RealBitSet source(130);
    for (int e : {0, 64, 129}) source.insert(e);
    const RealBitSet target(std::move(source));
    EXPECT_EQ(Members(target), (std::set<int>{0, 64, 129}));
    ExpectMovedFromIsEmptyOverNothing(source);  // NOLINT(bugprone-use-after-move)
  }
  {
    RealBitSet source(130, true);
    RealBitSet target(3);
    target = std::move(source);
    EXPECT_EQ(target.size(), 130);
    ExpectMovedFromIsEmptyOverNothing(source);  // NOLINT(bugprone-use-after-move)
  }
  // A range set holds no storage to move: a move copies it, and the source keeps its elements.
  RangeSet range(10, 2, 5);
  const RangeSet target(std::move(range));
  EXPECT_EQ(Streamed(range), "[|S|=3,|V|=10,{2:4}]");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Streamed(target), "[|S|=3,|V|=10,{2:4}]");
}

TEST(Set, BraceFormHoldsOnlyTheRangeText) {
  UnorderedHashSet s(10);
  for (int e : {7, 3, 1, 2}) s.insert(e);
  std::ostringstream out;
  out << InBraces(s) << InBraces(FixedEmptySet(4));
  EXPECT_EQ(out.str(), "{1:3,7}{}");
  EXPECT_EQ(fmt::format("{}", InBraces(s)), "{1:3,7}");
}

// Sets are equal when they hold the same elements, whatever their type or n: {1,2} over 5 equals
// {1,2} over 10 and the range 1 to 2. {1,3} has the same count as {1,2}, so comparing sizes alone
// would not tell them apart.
TEST(Set, EqualityIgnoresTheGroundSetSize) {
  UnorderedHashSet small(5), large(10), other(10);
  for (int e : {1, 2}) {
    small.insert(e);
    large.insert(e);
  }
  other.insert(1);
  other.insert(3);
  EXPECT_TRUE(small == large);
  EXPECT_TRUE(large == small);
  EXPECT_FALSE(large == other);
  EXPECT_TRUE(RangeSet(10, 1, 3) == small);
  other.remove(3);
  EXPECT_FALSE(other == small);  // counts differ
}

TEST(Set, SelfAssignmentChangesNothing) {
  UnorderedHashSet s(10);
  for (int e : {9, 4, 0}) s.insert(e);
  const std::vector<int> before = InIterationOrder(s);
  // Assigning through the reference selects the operator declared for Set. One that cleared its
  // target before reading the source would lose the elements here.
  Set& base = s;
  base = base;
  EXPECT_EQ(InIterationOrder(s), before);
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.GroundSetSize(), 10);
}

TEST(Set, MakeEmptyAndChangeGroundSetSize) {
  UnorderedHashSet s(10);
  s.insert(3);
  // The size is checked before anything is cleared, so after the refusal the set still holds 3
  // over 10. Zero, used next, is a valid size.
  EXPECT_THROW_SOURCE_MESSAGE(s.MakeEmptyAndChangeGroundSetSize(-1), std::invalid_argument,
                              "MakeEmptyAndChangeGroundSetSize", "Invalid ground set size -1.");
  EXPECT_EQ(Members(s), std::set<int>({3}));
  EXPECT_EQ(s.GroundSetSize(), 10);
  s.MakeEmptyAndChangeGroundSetSize(0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.GroundSetSize(), 0);
  EXPECT_TRUE(s.begin() == s.end());
}

TEST(Set, AssignsFromContainers) {
  UnorderedHashSet s;
  // The second argument is the ground set size. The repeated 2 is stored once, so three entries
  // give two elements.
  s.assign(std::vector<int>{2, 2, 1}, 5);
  EXPECT_EQ(Members(s), std::set<int>({1, 2}));
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(s.GroundSetSize(), 5);

  // A vector of bool is read as membership flags, not as a list of elements: index i is a member
  // when entry i is true, and the length becomes the ground set size.
  s = std::vector<bool>{false, true, false, true};
  EXPECT_EQ(Members(s), std::set<int>({1, 3}));
  EXPECT_EQ(s.GroundSetSize(), 4);

  Eigen::VectorXi v(3);
  v << 0, 2, 2;
  s = v;  // ground set = 3 entries
  EXPECT_EQ(Members(s), std::set<int>({0, 2}));
  EXPECT_EQ(s.GroundSetSize(), 3);

  s.assign(std::set<int>{4, 6}, 7);
  EXPECT_EQ(Members(s), std::set<int>({4, 6}));
  // Without an explicit size the entry count is used: two entries give n = 2, which just admits 0
  // and 1.
  s = std::unordered_set<int>{0, 1};
  EXPECT_EQ(Members(s), std::set<int>({0, 1}));
  EXPECT_EQ(s.GroundSetSize(), 2);

  RealBitSet bits(3);
  // Assigning from another set takes over its ground set as well, so bits goes from 3 to 2.
  bits.assign(s);
  EXPECT_EQ(InIterationOrder(bits), std::vector<int>({0, 1}));
  EXPECT_EQ(bits.GroundSetSize(), 2);
  bits.assign(12, true);
  EXPECT_EQ(bits.size(), 12);
  EXPECT_EQ(bits.GroundSetSize(), 12);
}

TEST(Set, ContainerWithoutSizeTakesItsEntryCount) {
  // One entry gives n = 1, where 0 is the only valid element, so 5 is refused by insert.
  // Assignment therefore does not restore the old contents on failure.
  UnorderedHashSet s(10);
  EXPECT_THROW_SOURCE_MESSAGE(s = std::vector<int>{5}, std::invalid_argument, "insert",
                              "Element 5 invalid for set with |V|=1.");
  // The set was emptied and resized before the refused element.
  EXPECT_EQ(s.GroundSetSize(), 1);
  EXPECT_EQ(s.size(), 0);
}

TEST(Set, IteratorsComparePositionsOnly) {
  const UnorderedHashSet empty(5);
  EXPECT_TRUE(empty.begin() == empty.end());
  // Iterators of different sets compare equal when their positions match, so equality does not
  // show that they walk the same set.
  const RangeSet a(10, 2, 5), b(20, 2, 9);
  EXPECT_TRUE(a.begin() == b.begin());  // both at element 2
  Set::const_iterator it = a.begin();
  it = b.end();  // copies the position 9, stays on a
  EXPECT_EQ(it.position(), 9);
  ++it;  // a's end is 5: at or past the end nothing moves
  EXPECT_EQ(it.position(), 9);
}

}  // namespace
}  // namespace tarnella
