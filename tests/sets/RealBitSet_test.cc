/*
 * Exercises a set that keeps one bit per element in 64-bit words, checking that words, size,
 * iteration and membership agree as the set changes. Element e sits at bit e % 64 of word e / 64,
 * so many cases straddle 64 or use ground sets that fill the last word only partly. Bulk insertion
 * goes element by element through insert, so a refusal part way keeps the earlier insertions. Each
 * test builds its own sets.
 */
#include "sets/RealBitSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::InIterationOrder;
using testing::Iota;

TEST(RealBitSet, FullSetsClearTheBitsAboveTheGroundSet) {
  struct Case {
    int n;
    std::vector<uint64_t> words;
  };
  // 70 elements need two words, the second with 70 - 64 = 6 low bits set, or 0x3f; 129 need three,
  // the last holding one bit. Stray bits above the ground set would upset the word comparison,
  // also after MakeFull.
  for (const Case& c : {Case{70, {~uint64_t{0}, 0x3f}}, Case{64, {~uint64_t{0}}}, Case{0, {}}, Case{1, {1}},
                        Case{129, {~uint64_t{0}, ~uint64_t{0}, 1}}}) {
    SCOPED_TRACE(c.n);
    RealBitSet s(c.n, true);
    EXPECT_EQ(s.words(), c.words);
    EXPECT_EQ(s.size(), c.n);
    EXPECT_EQ(InIterationOrder(s), Iota(0, c.n));
    EXPECT_EQ(s.end().position(), c.n);
    s.MakeEmpty();
    EXPECT_EQ(s.words(), std::vector<uint64_t>(c.words.size(), 0));
    s.MakeFull();
    EXPECT_EQ(s.words(), c.words);
  }
  const RealBitSet none(0, false);
  EXPECT_TRUE(none.begin() == none.end());
}

TEST(RealBitSet, TakesWordsAsTheyAre) {
  // Words given directly fix the ground set at 64 elements each, so two words make 128. 5 is
  // binary 101, giving elements 0 and 2.
  const RealBitSet s(std::vector<uint64_t>{5, 0});
  EXPECT_EQ(s.GroundSetSize(), 128);
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({0, 2}));
  // Bit 63 of word 1 is element 64 + 63 = 127; bits 0 and 1 of word 3 are 192 and 193. The zero
  // words must be stepped over.
  const RealBitSet high(std::vector<uint64_t>{0, uint64_t{1} << 63, 0, 3});
  EXPECT_EQ(InIterationOrder(high), std::vector<int>({127, 192, 193}));
}

TEST(RealBitSet, InsertRemoveAndContains) {
  RealBitSet s(100);
  EXPECT_TRUE(s.insert(64));
  EXPECT_FALSE(s.insert(64));
  EXPECT_EQ(s.size(), 1);
  EXPECT_TRUE(s.insert(99));
  EXPECT_TRUE(s.insert(0));
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({0, 64, 99}));
  EXPECT_TRUE(s.remove(64));
  EXPECT_FALSE(s.remove(64));
  EXPECT_EQ(s.size(), 2);
  // 100 lies past the ground set but inside the second word, 128 lies past both words, and the
  // negative values must not be mapped onto a stored bit.
  for (int e : {-1, -64, -65, 100, 128, 2147483647}) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(s.contains(e));
  }
  EXPECT_THROW_SOURCE_MESSAGE(s.insert(100), std::invalid_argument, "insert",
                              "Element 100 invalid for this set with |V|=100.");
  EXPECT_THROW_SOURCE_MESSAGE(s.insert(-1), std::invalid_argument, "insert",
                              "Element -1 invalid for this set with |V|=100.");
  EXPECT_THROW_SOURCE_MESSAGE(s.remove(-1), std::invalid_argument, "remove",
                              "Element -1 invalid for this set with |V|=100.");
  EXPECT_EQ(s.size(), 2);
  // MakeSingleton empties the set before its insert checks the element, so the former {0, 99} is
  // gone even though the call throws.
  EXPECT_THROW_SOURCE_MESSAGE(s.MakeSingleton(100), std::invalid_argument, "insert",
                              "Element 100 invalid for this set with |V|=100.");
  EXPECT_EQ(s.size(), 0);  // the count agrees with the bits after the refusal
  EXPECT_TRUE(s.begin() == s.end());
  s.MakeSingleton(70);
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({70}));
}

TEST(RealBitSet, ChangingTheGroundSetResizesTheWords) {
  RealBitSet s(10, true);
  s.MakeEmptyAndChangeGroundSetSize(200);
  // 200 bits need four words, as three hold only 192.
  EXPECT_EQ(s.words().size(), 4u);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(s.insert(199));
  EXPECT_TRUE(s.contains(199));
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({199}));
  s.MakeEmptyAndChangeGroundSetSize(3);
  EXPECT_EQ(s.words(), std::vector<uint64_t>({0}));
  EXPECT_FALSE(s.contains(199));
  EXPECT_THROW_SOURCE_MESSAGE(s.MakeEmptyAndChangeGroundSetSize(-4), std::invalid_argument,
                              "MakeEmptyAndChangeGroundSetSize", "Invalid ground set size -4.");
  EXPECT_EQ(s.GroundSetSize(), 3);
}

TEST(RealBitSet, SetWideOperationsCheckEveryElement) {
  RealBitSet s(10);
  UnorderedHashSet other(20);
  for (int e : {3, 12}) other.insert(e);
  s.insertSet(RangeSet(10, 2, 5));
  s.insertSetIgnoreSingleton(RangeSet(10, 7, 9), 8);
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({2, 3, 4, 7}));
  // The range is walked as 8, 9, 10: two insertions succeed before 10 is refused.
  EXPECT_THROW_SOURCE_MESSAGE(s.insertSet(RangeSet(20, 8, 12)), std::invalid_argument, "insert",
                              "Element 10 invalid for this set with |V|=10.");
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({2, 3, 4, 7, 8, 9}));  // those before the refusal stay
  s.removeSet(RangeSet(10, 3, 5));
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({2, 7, 8, 9}));
  // The set is its own argument, so removal must cope with the walked set being the one that
  // shrinks.
  s.removeSet(s);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(s.begin() == s.end());
}

TEST(RealBitSet, CopiesMovesAndClones) {
  RealBitSet s(70);
  for (int e : {1, 65, 69}) s.insert(e);
  RealBitSet copy(s);
  EXPECT_EQ(copy.words(), s.words());
  RealBitSet assigned(3, true);
  assigned = s;
  EXPECT_EQ(InIterationOrder(assigned), std::vector<int>({1, 65, 69}));
  EXPECT_EQ(assigned.GroundSetSize(), 70);
  RealBitSet moved(std::move(assigned));
  EXPECT_EQ(InIterationOrder(moved), std::vector<int>({1, 65, 69}));
  EXPECT_EQ(assigned.size(), 0);  // the source is the empty set over nothing
  EXPECT_FALSE(assigned.contains(1));
  RealBitSet target(5);
  target = std::move(moved);
  EXPECT_EQ(target.size(), 3);
  EXPECT_EQ(InIterationOrder(*s.clone()), std::vector<int>({1, 65, 69}));
}

}  // namespace
}  // namespace tarnella
