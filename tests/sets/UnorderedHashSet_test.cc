#include "sets/UnorderedHashSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::InIterationOrder;

// The slot values (0 empty, e+1 for e), read back from the table diagnostic.
std::vector<uint32_t> Slots(const UnorderedHashSet& s) {
  std::ostringstream out;
  s.PrintHashTable(out);
  const std::string text = out.str();
  std::vector<uint32_t> slots;
  size_t at = 0;
  long index, empty, stored, value;
  int used = 0;
  while (std::sscanf(text.c_str() + at, "(%ld,%ld,%ld,%ld)%n", &index, &empty, &stored, &value, &used) == 4) {
    EXPECT_EQ(index, static_cast<long>(slots.size()));
    EXPECT_EQ(empty, value == 0 ? 1 : 0);
    EXPECT_EQ(stored, value - 1);
    slots.push_back(static_cast<uint32_t>(value));
    at += static_cast<size_t>(used);
  }
  EXPECT_EQ(text.substr(at), "\n");
  return slots;
}

size_t TableSize(const UnorderedHashSet& s) { return Slots(s).size(); }

// An independent model of the table: the same hash and linear probing, but removal re-inserts the
// rest of the probe run one entry at a time instead of shifting entries back.
class TableModel {
 public:
  explicit TableModel(int n) : n_(n), slots_(8, 0) {}

  static uint32_t Hash(uint32_t e) {
    uint32_t h = (e + 0x7ed55d16u) + (e << 12);
    h = (h ^ 0xc761c23cu) ^ (h >> 19);
    h = (h + 0x165667b1u) + (h << 5);
    h = (h + 0xd3a2646cu) ^ (h << 9);
    h = (h + 0xfd7046c5u) + (h << 3);
    return (h ^ 0xb55a4f09u) ^ (h >> 16);
  }

  bool Insert(int e) {
    size_t i = Find(e);
    if (slots_[i] != 0) return false;
    if (count_ >= static_cast<int>(slots_.size() / 2)) {
      Rebuild(2 * slots_.size());
      i = Find(e);
    }
    slots_[i] = static_cast<uint32_t>(e) + 1;
    ++count_;
    return true;
  }

  bool Remove(int e) {
    size_t i = Find(e);
    if (slots_[i] == 0) return false;
    slots_[i] = 0;
    const size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
      const uint32_t v = slots_[j];
      slots_[j] = 0;
      slots_[Find(static_cast<int>(v - 1))] = v;
    }
    --count_;
    if (count_ < static_cast<int>(slots_.size() / 8)) Rebuild(slots_.size() / 2);
    return true;
  }

  void Prepare(int k) {
    size_t size = slots_.size();
    while (count_ + k >= static_cast<int>(size / 2)) size *= 2;
    Rebuild(size);
  }

  const std::vector<uint32_t>& slots() const { return slots_; }

  // Whether e is held inside a probe run that passes from the last slot to slot 0.
  bool RunOfWrapsAround(int e) const {
    const size_t i = Find(e);
    if (slots_[i] == 0 || slots_.front() == 0 || slots_.back() == 0) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t j = i; slots_[j] != 0; j = (j + 1) & mask) {
      if (j == mask) return true;
    }
    for (size_t j = i; slots_[j] != 0; j = (j - 1) & mask) {
      if (j == 0) return true;
    }
    return false;
  }

 private:
  size_t Find(int e) const {
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(static_cast<uint32_t>(e)) & mask;
    while (slots_[i] != 0 && slots_[i] != static_cast<uint32_t>(e) + 1) i = (i + 1) & mask;
    return i;
  }

  void Rebuild(size_t size) {
    if (size <= 8 || size == slots_.size()) return;
    std::vector<uint32_t> old(size, 0);
    old.swap(slots_);
    for (uint32_t v : old) {
      if (v != 0) slots_[Find(static_cast<int>(v - 1))] = v;
    }
  }

  int n_;
  int count_ = 0;
  std::vector<uint32_t> slots_;
};

TEST(UnorderedHashSet, IteratesInTableOrder) {
  // Orders worked out separately with a few lines of Python implementing the same 32-bit hash
  // (hash(0) = 0x6b4ed927, hash(1) = 0xb48681b6, hash(12345) = 0xb6523c53) and linear probing.
  UnorderedHashSet ten(100);
  for (int e = 0; e < 10; ++e) ten.insert(e);
  EXPECT_EQ(InIterationOrder(ten), std::vector<int>({7, 9, 0, 2, 5, 6, 8, 1, 3, 4}));
  EXPECT_EQ(TableSize(ten), 32u);

  EXPECT_EQ(InIterationOrder(UnorderedHashSet(20, true)),
            std::vector<int>({9, 10, 16, 13, 11, 2, 18, 19, 3, 4, 7, 0, 14, 15, 5, 12, 6, 8, 1, 17}));

  UnorderedHashSet mixed(1000);
  for (int e : {5, 900, 17, 333, 42, 7, 8}) mixed.insert(e);
  EXPECT_EQ(InIterationOrder(mixed), std::vector<int>({42, 7, 900, 8, 17, 333, 5}));
  mixed.remove(17);
  mixed.remove(5);
  EXPECT_EQ(InIterationOrder(mixed), std::vector<int>({42, 7, 900, 8, 333}));
  EXPECT_EQ(TableSize(mixed), 16u);
}

TEST(UnorderedHashSet, PrintsTheTableAndItsStatistics) {
  UnorderedHashSet s(10);
  s.insert(0);  // hash(0) & 7 = 7
  std::ostringstream table;
  s.PrintHashTable(table);
  EXPECT_EQ(table.str(), "(0,1,-1,0)(1,1,-1,0)(2,1,-1,0)(3,1,-1,0)(4,1,-1,0)(5,1,-1,0)(6,1,-1,0)(7,0,0,1)\n");
  std::ostringstream stats;
  s.PrintStatistics(stats);
  EXPECT_EQ(stats.str(),
            "Hash table size = 8, num_elements = 1, load = 0.125000\n"
            "current growth (shrink) load factor = 0.500000 (0.125000)\n"
            "current growth (shrink) trigger threshold = 4 (1)\n");
}

TEST(UnorderedHashSet, GrowsBeforeTheFifthInsert) {
  UnorderedHashSet s(100);
  EXPECT_EQ(TableSize(s), 8u);
  for (int e = 0; e < 4; ++e) EXPECT_TRUE(s.insert(e));
  EXPECT_EQ(TableSize(s), 8u);
  EXPECT_TRUE(s.insert(4));
  EXPECT_EQ(TableSize(s), 16u);
  EXPECT_EQ(s.size(), 5);
  // MakeFull over 4 elements prepares for 4 insertions: 4 < T/2 needs 16 slots.
  EXPECT_EQ(TableSize(UnorderedHashSet(4, true)), 16u);
  EXPECT_EQ(TableSize(UnorderedHashSet(0, true)), 8u);
  // MakeEmpty and MakeSingleton start again from 8 slots.
  s.MakeSingleton(42);
  EXPECT_EQ(TableSize(s), 8u);
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({42}));
  s.MakeEmpty();
  EXPECT_EQ(TableSize(s), 8u);
  EXPECT_EQ(s.size(), 0);
}

TEST(UnorderedHashSet, ShrinksByRemovalDownTo16Slots) {
  UnorderedHashSet s(100);
  for (int e = 0; e < 16; ++e) s.insert(e);  // doubles at the 5th and 9th insertions
  EXPECT_EQ(TableSize(s), 32u);
  for (int e = 0; e < 12; ++e) s.remove(e);  // count 4 is not below 32/8
  EXPECT_EQ(TableSize(s), 32u);
  s.remove(12);  // count 3 < 4
  EXPECT_EQ(TableSize(s), 16u);
  s.remove(13);
  s.remove(14);  // count 1 is not below 16/8 = 2
  EXPECT_EQ(TableSize(s), 16u);
  s.remove(15);  // count 0 < 2, but a table never shrinks to 8 by removal
  EXPECT_EQ(TableSize(s), 16u);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(s.begin() == s.end());
}

TEST(UnorderedHashSet, InsertAndRemoveReportChanges) {
  UnorderedHashSet s(10);
  EXPECT_TRUE(s.insert(3));
  EXPECT_FALSE(s.insert(3));
  EXPECT_EQ(s.size(), 1);
  EXPECT_FALSE(s.remove(4));
  EXPECT_TRUE(s.remove(3));
  EXPECT_FALSE(s.remove(3));
  EXPECT_EQ(s.size(), 0);
}

TEST(UnorderedHashSet, RefusesElementsOutsideTheGroundSet) {
  UnorderedHashSet s(10);
  s.insert(0);
  struct Case {
    int e;
    const char* text;
  };
  for (const Case& c : {Case{-1, "Element -1 invalid for set with |V|=10."},
                        Case{10, "Element 10 invalid for set with |V|=10."}}) {
    SCOPED_TRACE(c.e);
    EXPECT_THROW_SOURCE_MESSAGE(s.insert(c.e), std::invalid_argument, "insert", c.text);
    EXPECT_THROW_SOURCE_MESSAGE(s.remove(c.e), std::invalid_argument, "remove", c.text);
    EXPECT_FALSE(s.contains(c.e));
  }
  EXPECT_FALSE(s.contains(-2147483647 - 1));
  EXPECT_FALSE(s.contains(2147483647));
  EXPECT_THROW_SOURCE_MESSAGE(s.MakeSingleton(10), std::invalid_argument, "MakeSingleton",
                              "Element 10 invalid for this set with |V|=10.");
  EXPECT_EQ(InIterationOrder(s), std::vector<int>({0}));  // unchanged
}

TEST(UnorderedHashSet, PreparationMakesRoomOnceOrRefuses) {
  UnorderedHashSet s(1 << 20);
  for (int e : {1, 2, 3}) s.insert(e);
  s.PrepareToInsertTheFollowingNumberOfItems(1000);  // 1003 < 2048 / 2
  EXPECT_EQ(TableSize(s), 2048u);
  for (int e = 100; e < 1100; ++e) s.insert(e);
  EXPECT_EQ(TableSize(s), 2048u);
  s.PrepareToInsertTheFollowingNumberOfItems(0);
  s.PrepareToInsertTheFollowingNumberOfItems(-5);
  EXPECT_EQ(TableSize(s), 2048u);

  // The largest table has 2^30 slots; it holds fewer than 2^29 elements.
  UnorderedHashSet three(100);
  for (int e : {1, 2, 3}) three.insert(e);
  for (int k : {(1 << 29) - 3, 1 << 29, 2147483647 - 3}) {
    SCOPED_TRACE(k);
    EXPECT_THROW_SOURCE_MESSAGE(three.PrepareToInsertTheFollowingNumberOfItems(k), std::invalid_argument,
                                "PrepareToInsertTheFollowingNumberOfItems",
                                "Unable to create hash table with current 32-bit data type.");
    EXPECT_EQ(TableSize(three), 8u);
    EXPECT_EQ(three.size(), 3);
  }
}

TEST(UnorderedHashSet, CopiesKeepTheTableOrder) {
  UnorderedHashSet s(1000);
  for (int e : {5, 900, 17, 333, 42, 7, 8}) s.insert(e);
  const UnorderedHashSet copy(s);
  EXPECT_EQ(Slots(copy), Slots(s));
  UnorderedHashSet assigned(3);
  assigned = s;
  EXPECT_EQ(Slots(assigned), Slots(s));
  EXPECT_EQ(assigned.GroundSetSize(), 1000);
  const std::unique_ptr<Set> cloned = s.clone();
  EXPECT_EQ(InIterationOrder(*cloned), InIterationOrder(s));
  EXPECT_NE(dynamic_cast<const UnorderedHashSet*>(cloned.get()), nullptr);

  UnorderedHashSet moved(std::move(assigned));
  EXPECT_EQ(Slots(moved), Slots(s));
  UnorderedHashSet target(5);
  target = std::move(moved);
  EXPECT_EQ(InIterationOrder(target), InIterationOrder(s));
  EXPECT_EQ(target.size(), 7);
  // The copy grows and shrinks with the thresholds of its own table.
  target.insert(1);
  EXPECT_EQ(TableSize(target), 16u);
}

TEST(UnorderedHashSet, InsertSetChecksOnlyElementsFromALargerGroundSet) {
  UnorderedHashSet small(10);
  small.insert(9);
  UnorderedHashSet wide(100);
  for (int e : {1, 2, 3}) wide.insert(e);
  small.insertSet(wide);  // a larger ground set whose elements all fit
  EXPECT_EQ(small.size(), 4);

  wide.insert(50);
  UnorderedHashSet target(10);
  EXPECT_THROW_SOURCE_MESSAGE(target.insertSet(wide), std::invalid_argument, "insert",
                              "Element 50 invalid for set with |V|=10.");
  EXPECT_FALSE(target.contains(50));
  EXPECT_THROW_SOURCE_MESSAGE(target.insertSet(RangeSet(20, 8, 12)), std::invalid_argument, "insert",
                              "Element 10 invalid for set with |V|=10.");
  EXPECT_THROW_SOURCE_MESSAGE(target.insertSetIgnoreSingleton(wide, 1), std::invalid_argument, "insert",
                              "Element 50 invalid for set with |V|=10.");
  UnorderedHashSet fine(10);
  fine.insertSetIgnoreSingleton(wide, 50);  // the only element outside is the one skipped
  EXPECT_EQ(fine.size(), 3);
  EXPECT_FALSE(fine.contains(50));
  // Every element stays inside the ground set, so later growth never meets a bad one.
  for (int e = 0; e < 10; ++e) target.insert(e);
  EXPECT_EQ(target.size(), 10);
}

TEST(UnorderedHashSet, InsertSetIgnoreSingletonSkipsTheElement) {
  UnorderedHashSet s(20);
  s.insertSetIgnoreSingleton(RangeSet(20, 3, 8), 5);
  std::vector<int> got = InIterationOrder(s);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, std::vector<int>({3, 4, 6, 7}));
  s.insertSet(s);  // itself: nothing new
  EXPECT_EQ(s.size(), 4);
}

TEST(UnorderedHashSet, RemovingItselfEmptiesIt) {
  for (int count : {0, 1, 4, 5, 37, 300}) {
    SCOPED_TRACE(count);
    UnorderedHashSet s(1000);
    for (int e = 0; e < count; ++e) s.insert((e * 7919) % 1000);
    // The same as removing an equal set: the table shrinks the same way.
    UnorderedHashSet twin(s);
    twin.removeSet(UnorderedHashSet(s));
    s.removeSet(s);
    EXPECT_EQ(s.size(), 0);
    EXPECT_TRUE(s.begin() == s.end());
    EXPECT_EQ(Slots(s), Slots(twin));
    for (int e = 0; e < 1000; ++e) ASSERT_FALSE(s.contains(e)) << e;
    EXPECT_TRUE(s.insert(5));
    EXPECT_EQ(InIterationOrder(s), std::vector<int>({5}));
  }
}

TEST(UnorderedHashSet, RemoveSetRefusesElementsOutside) {
  UnorderedHashSet s(10);
  s.insert(2);
  EXPECT_THROW_SOURCE_MESSAGE(s.removeSet(RangeSet(20, 1, 15)), std::invalid_argument, "remove",
                              "Element 10 invalid for set with |V|=10.");
  EXPECT_EQ(s.size(), 0);  // 1 to 9 were removed before the refusal
}

// Random inserts, removals, membership tests and capacity hints against std::set and the table
// model. The walk grows the set to hundreds of elements and drains it again several times, so the
// table doubles, halves down to 16 slots, and removals meet probe runs that wrap around the end.
TEST(UnorderedHashSet, MatchesStdSetAndTheTableModel) {
  const int n = 3000;
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<int> element(0, n - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  UnorderedHashSet s(n);
  std::set<int> reference;
  TableModel model(n);
  // Elements whose home is the last slot of every table up to 64 slots (and a slot 63 mod 64 in
  // larger ones): runs of them start at the end of the table and wrap around to slot 0.
  std::vector<int> tail_pool;
  for (int e = 0; e < n; ++e) {
    if ((TableModel::Hash(static_cast<uint32_t>(e)) & 63u) == 63u) tail_pool.push_back(e);
  }
  std::uniform_int_distribution<size_t> tail(0, tail_pool.size() - 1);
  int wrapped_removals = 0;
  int times_at_16_after_growth = 0;
  size_t largest_table = 0;
  for (int cycle = 0; cycle < 6; ++cycle) {
    const int high = cycle % 2 == 0 ? 700 : 90;
    bool growing = true;
    for (int step = 0; step < 20000 && (growing || !reference.empty()); ++step) {
      if (growing && static_cast<int>(reference.size()) >= high) growing = false;
      const int roll = percent(rng);
      const int insert_share = growing ? 65 : 30;
      if (roll < insert_share) {
        const int e = roll % 4 == 0 ? tail_pool[tail(rng)] : element(rng);
        ASSERT_EQ(s.insert(e), reference.insert(e).second);
        model.Insert(e);
      } else if (roll < 95) {
        // Remove mostly present elements, so that removals hit probe runs.
        int e = element(rng);
        if (!reference.empty() && roll % 3 != 0) {
          auto it = reference.lower_bound(e);
          e = it == reference.end() ? *reference.begin() : *it;
        }
        if (model.RunOfWrapsAround(e)) ++wrapped_removals;
        ASSERT_EQ(s.remove(e), reference.erase(e) == 1);
        model.Remove(e);
      } else if (roll < 97) {
        const int k = percent(rng) * 5;
        s.PrepareToInsertTheFollowingNumberOfItems(k);
        model.Prepare(k);
      } else {
        for (int e : {element(rng), -1, n, -7}) {
          ASSERT_EQ(s.contains(e), reference.count(e) == 1) << e;
        }
      }
      ASSERT_EQ(s.size(), static_cast<int>(reference.size()));
      if (step % 37 == 0 || reference.size() < 40) {
        const std::vector<uint32_t> slots = Slots(s);
        ASSERT_EQ(slots, model.slots()) << "cycle " << cycle << " step " << step;
        largest_table = std::max(largest_table, slots.size());
        if (slots.size() == 16 && largest_table > 16) ++times_at_16_after_growth;
      }
    }
    std::vector<int> sorted = InIterationOrder(s);
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, std::vector<int>(reference.begin(), reference.end()));
  }
  EXPECT_GT(wrapped_removals, 20);
  EXPECT_GT(times_at_16_after_growth, 0);
  EXPECT_GE(largest_table, 2048u);
}

}  // namespace
}  // namespace tarnella
