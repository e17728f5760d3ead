/*
 * Pins down a set stored as one half-open interval over a ground set 0..n-1: its contents, its
 * bounds checks, its refusal of element-wise changes, and its copying. The tests build sets
 * through constructors or the Fixed types, reshape them with SetRange, MakeSingleton, MakeFull,
 * MakeEmpty and assign, then read them back in iteration order. Expected errors name the function
 * that threw, which shows where a call is finally refused: construction reports SetRange or
 * MakeSingleton, and assignment reports insertSet or insert. The tests share no state.
 */
#include "sets/RangeSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::InIterationOrder;

TEST(RangeSet, HoldsAnIntervalInAscendingOrder) {
  struct Case {
    const char* name;
    RangeSet set;
    std::vector<int> want;
  };
  // RangeSet(10, 2, 6) covers [2, 6), so the end is left out and the size is 6 - 2 = 4. The
  // two-argument forms differ by type: a bool asks for the full or empty set, an int for a single
  // element.
  for (const Case& c :
       {Case{"range", RangeSet(10, 2, 6), {2, 3, 4, 5}}, Case{"full", RangeSet(4, true), {0, 1, 2, 3}},
        Case{"empty", RangeSet(4, false), {}}, Case{"singleton", RangeSet(10, 9), {9}},
        Case{"fixed empty", FixedEmptySet(6), {}}, Case{"fixed ground", FixedGroundSet(3), {0, 1, 2}},
        Case{"fixed singleton", FixedSingletonSet(5, 0), {0}},
        Case{"fixed ground of 0", FixedGroundSet(0), {}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InIterationOrder(c.set), c.want);
    EXPECT_EQ(c.set.size(), static_cast<int>(c.want.size()));
    // Probes run from -2 to 11, beyond both ends of every ground set in the table, so contains
    // must answer false there rather than throw.
    for (int e = -2; e < 12; ++e) {
      const bool held = std::find(c.want.begin(), c.want.end(), e) != c.want.end();
      EXPECT_EQ(c.set.contains(e), held) << e;
    }
  }
}

TEST(RangeSet, SetRangeChecksTheInterval) {
  RangeSet s(10, 1, 4);
  s.SetRange(3, 3);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.begin().position(), 0);  // the empty interval is stored as [0, 0)
  EXPECT_TRUE(s.begin() == s.end());
  // The exclusive end may equal the ground set size: [0, 10) is accepted over 10 elements, while
  // an end of 11 is refused below.
  s.SetRange(0, 10);
  EXPECT_EQ(s.size(), 10);
  struct Case {
    int begin, end;
    const char* text;
  };
  for (const Case& c : {Case{2, 11, "Can not assign such a range [2,11) to a RangeSet."},
                        Case{-1, 3, "Can not assign such a range [-1,3) to a RangeSet."},
                        Case{5, 4, "Can not assign such a range [5,4) to a RangeSet."}}) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(s.SetRange(c.begin, c.end), std::invalid_argument, "SetRange", c.text);
    EXPECT_EQ(InIterationOrder(s).size(), 10u);  // unchanged
  }
  EXPECT_THROW_SOURCE_MESSAGE(RangeSet(10, 0, 11), std::invalid_argument, "SetRange",
                              "Can not assign such a range [0,11) to a RangeSet.");
}

TEST(RangeSet, SingletonMustLieInTheGroundSet) {
  EXPECT_THROW_SOURCE_MESSAGE(FixedSingletonSet(5, 5), std::invalid_argument, "MakeSingleton",
                              "Element invalid 5 for this set.");
  RangeSet s(5, 1, 3);
  EXPECT_THROW_SOURCE_MESSAGE(s.MakeSingleton(-1), std::invalid_argument, "MakeSingleton",
                              "Element invalid -1 for this set.");
  // The refused call has left the interval [1, 3) as it was, so the element is checked before
  // anything is stored.
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({1, 2}));
  s.MakeSingleton(4);
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({4}));
  s.MakeFull();
  EXPECT_EQ(s.size(), 5);
  s.MakeEmpty();
  EXPECT_EQ(s.size(), 0);
}

TEST(RangeSet, IsReadOnly) {
  FixedGroundSet s(10);
  UnorderedHashSet other(10);
  other.insert(4);
  // Every change throws, even one that would change nothing.
  EXPECT_THROW_SOURCE_MESSAGE(s.insert(3), std::invalid_argument, "insert", "Can not insert to this set.");
  EXPECT_THROW_SOURCE_MESSAGE(s.insertSet(other), std::invalid_argument, "insertSet",
                              "Can not insert to this set.");
  EXPECT_THROW_SOURCE_MESSAGE(s.remove(3), std::invalid_argument, "remove", "Can not remove from this set.");
  EXPECT_THROW_SOURCE_MESSAGE(s.removeSet(other), std::invalid_argument, "removeSet",
                              "Can not remove from this set.");
  // Ignoring the only element of a singleton is the one change that does nothing.
  s.insertSetIgnoreSingleton(other, 4);
  EXPECT_THROW_SOURCE_MESSAGE(s.insertSetIgnoreSingleton(other, 5), std::invalid_argument,
                              "insertSetIgnoreSingleton", "Can not insert to this set.");
  // An empty argument still throws: having nothing to insert is not enough, the argument must hold
  // the ignored element and no other.
  EXPECT_THROW_SOURCE_MESSAGE(s.insertSetIgnoreSingleton(FixedEmptySet(10), 4), std::invalid_argument,
                              "insertSetIgnoreSingleton", "Can not insert to this set.");
  EXPECT_EQ(s.size(), 10);

  // Assigning elements fails in insertSet after the set was emptied and resized; assign(n, full) works.
  RangeSet r(10, 2, 5);
  EXPECT_THROW_SOURCE_MESSAGE(r = other, std::invalid_argument, "insertSet", "Can not insert to this set.");
  EXPECT_EQ(r.size(), 0);
  r.assign(7, true);
  EXPECT_EQ(InIterationOrder(r), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
  // The ground set size changes before the first insert is refused, which is why r reports 3
  // afterwards.
  EXPECT_THROW_SOURCE_MESSAGE(r.assign(std::vector<int>{1}, 3), std::invalid_argument, "insert",
                              "Can not insert to this set.");
  EXPECT_EQ(r.GroundSetSize(), 3);
}

TEST(RangeSet, CopiesAndClones) {
  const FixedSingletonSet one(8, 6);
  RangeSet copy(one);
  EXPECT_EQ(InIterationOrder(copy), std::vector<int>({6}));
  RangeSet assigned(3, true);
  // Assignment takes over the ground set size along with the interval: 10 and 11 would not fit the
  // old size of 3.
  assigned = RangeSet(20, 10, 12);
  EXPECT_EQ(InIterationOrder(assigned), std::vector<int>({10, 11}));
  EXPECT_EQ(assigned.GroundSetSize(), 20);
  const std::unique_ptr<Set> cloned = one.clone();
  EXPECT_EQ(typeid(*cloned), typeid(RangeSet));  // the clone of a fixed set is a plain range set
  EXPECT_EQ(InIterationOrder(*cloned), std::vector<int>({6}));
  EXPECT_EQ(cloned->GroundSetSize(), 8);
}

}  // namespace
}  // namespace tarnella
