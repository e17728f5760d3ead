#include "utils/KeyValueMaxHeapPairPriorityQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/source_message.h"

namespace tarnella {
namespace {

using Heap = KeyValueMaxHeapPairPriorityQueue;
using Pairs = std::vector<Heap::KeyValuePair>;

// Pops everything, returning the keys in pop order.
std::vector<int> PopKeys(Heap& heap) {
  std::vector<int> keys;
  while (heap.Size() > 0) {
    keys.push_back(heap.TopKey());
    heap.Pop();
  }
  return keys;
}

// Reference heap written the textbook way, with swaps: a pair goes below its greater child (the
// left one on a tie) only when that child is strictly greater, and up past a strictly smaller
// parent.
class ReferenceHeap {
 public:
  explicit ReferenceHeap(Pairs pairs) : h_(std::move(pairs)) {
    for (size_t i = h_.size() / 2 + 1; i-- > 0;) Down(i);
  }
  int TopKey() const { return h_[0].first; }
  float TopValue() const { return h_[0].second; }
  size_t Size() const { return h_.size(); }
  void Pop() {
    h_[0] = h_.back();
    h_.pop_back();
    Down(0);
  }
  void ChangeTopValue(float v) {
    const bool lower = v < h_[0].second;
    h_[0].second = v;
    if (lower) Down(0);
  }

 private:
  void Down(size_t i) {
    for (;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      if (l >= h_.size()) return;
      const size_t c = (r < h_.size() && h_[r].second > h_[l].second) ? r : l;
      if (!(h_[c].second > h_[i].second)) return;
      std::swap(h_[i], h_[c]);
      i = c;
    }
  }
  Pairs h_;
};

TEST(KeyValueMaxHeapPairPriorityQueue, EqualValuesKeepTheFirstArrivalOnTop) {
  Heap heap;
  heap.Push(1, 2.0f);
  heap.Push(2, 2.0f);
  EXPECT_EQ(heap.TopKey(), 1);
  heap.Push(3, 2.5f);
  EXPECT_EQ(heap.TopKey(), 3);
  EXPECT_EQ(heap.TopValue(), 2.5f);
  EXPECT_EQ(heap.Size(), 3u);
}

TEST(KeyValueMaxHeapPairPriorityQueue, PushOnlyTopIsTheEarliestLargestValue) {
  // Few distinct values, so ties are everywhere. Brute force: the first index holding the maximum.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 9);
  Heap heap;
  std::vector<float> pushed;
  for (int i = 0; i < 2000; ++i) {
    pushed.push_back(static_cast<float>(level(rng)));
    heap.Push(i, pushed.back());
    const auto first_max = std::max_element(pushed.begin(), pushed.end());  // first of the largest
    ASSERT_EQ(heap.TopKey(), first_max - pushed.begin()) << "after push " << i;
    ASSERT_EQ(heap.TopValue(), *first_max);
  }
}

TEST(KeyValueMaxHeapPairPriorityQueue, BuildsFromAMovedVector) {
  Heap heap(Pairs{{0, 3.0f}, {1, 9.0f}, {2, 9.0f}, {3, 1.0f}});
  EXPECT_EQ(heap.TopKey(), 1);
  EXPECT_FALSE(heap.Pop());
  EXPECT_EQ(heap.TopKey(), 2);
  EXPECT_EQ(PopKeys(heap), (std::vector<int>{2, 0, 3}));

  heap = Pairs{{5, 1.0f}, {6, 4.0f}};
  EXPECT_EQ(PopKeys(heap), (std::vector<int>{6, 5}));
  heap = Pairs{};
  EXPECT_EQ(heap.Size(), 0u);
  Heap copy;
  heap = Pairs{{8, 0.5f}, {9, 1.5f}};
  copy = heap;
  EXPECT_EQ(PopKeys(copy), (std::vector<int>{9, 8}));
  EXPECT_EQ(heap.Size(), 2u);
}

TEST(KeyValueMaxHeapPairPriorityQueue, ChangeTopValueSinksOnlyOnAStrictlySmallerValue) {
  struct Case {
    float new_value;
    int want_top;
  };
  // Keys 0, 1, 2 with values 5, 4, 3.
  for (const Case& c :
       {Case{6.0f, 0}, Case{5.0f, 0}, Case{4.5f, 0}, Case{4.0f, 0}, Case{3.5f, 1}, Case{1.0f, 1}}) {
    SCOPED_TRACE(c.new_value);
    Heap heap(Pairs{{0, 5.0f}, {1, 4.0f}, {2, 3.0f}});
    heap.ChangeTopValue(c.new_value);
    EXPECT_EQ(heap.TopKey(), c.want_top);
  }
  // Two equal children: the left one (key 1) rises.
  Heap heap(Pairs{{0, 5.0f}, {1, 4.0f}, {2, 4.0f}});
  heap.ChangeTopValue(0.0f);
  EXPECT_EQ(PopKeys(heap), (std::vector<int>{1, 2, 0}));
}

TEST(KeyValueMaxHeapPairPriorityQueue, PopAndPushNewReplacesTheTop) {
  Heap heap(Pairs{{0, 5.0f}, {1, 4.0f}, {2, 3.0f}});
  heap.PopAndPushNew(7, 3.5f);
  EXPECT_EQ(PopKeys(heap), (std::vector<int>{1, 7, 2}));
}

TEST(KeyValueMaxHeapPairPriorityQueue, EmptyHeapErrors) {
  Heap heap;
  heap.Push(4, 1.0f);
  EXPECT_TRUE(heap.Pop());
  EXPECT_EQ(heap.Size(), 0u);
  EXPECT_THROW_SOURCE_MESSAGE(heap.Pop(), std::out_of_range, "Pop", "Heap size 0, cannot pop.");
  EXPECT_THROW_SOURCE_MESSAGE(heap.PopAndPushNew(1, 1.0f), std::out_of_range, "PopAndPushNew",
                              "Heap size 0, cannot pop.");
  EXPECT_THROW_SOURCE_MESSAGE(heap.ChangeTopValue(1.0f), std::out_of_range, "ChangeTopValue",
                              "Heap size 0, cannot pop.");
  EXPECT_THROW_SOURCE_MESSAGE(heap.TopValue(), std::out_of_range, "TopValue",
                              "Heap size 0, cannot get top value of empty priority queue.");
  EXPECT_THROW_SOURCE_MESSAGE(heap.TopKey(), std::out_of_range, "TopKey",
                              "Heap size 0, cannot get top key of empty priority queue.");
}

// 600,000 pairs (4.8 MB) take the large-heap sift-down until pops bring the heap under 500,000
// pairs; the keys must come out exactly as from the reference heap, under the lazy greedy's mix
// of lowering the top and popping it, and the values in non-increasing order.
TEST(KeyValueMaxHeapPairPriorityQueue, LargeHeapFollowsTheReferenceUnderTheGreedyMix) {
  constexpr int kPairs = 600000;
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> level(0, 999);  // many ties
  Pairs pairs(kPairs);
  for (int i = 0; i < kPairs; ++i) pairs[i] = {i, static_cast<float>(level(rng)) / 8.0f};
  std::vector<float> sorted_values;
  for (const auto& p : pairs) sorted_values.push_back(p.second);
  std::sort(sorted_values.begin(), sorted_values.end(), std::greater<float>());

  // Popping alone.
  {
    Heap heap{Pairs(pairs)};
    ReferenceHeap reference(pairs);
    std::vector<float> popped;
    while (heap.Size() > 0) {
      ASSERT_EQ(heap.TopKey(), reference.TopKey()) << "at pop " << popped.size();
      popped.push_back(heap.TopValue());
      heap.Pop();
      reference.Pop();
    }
    EXPECT_EQ(popped, sorted_values);
  }

  // Lowering the top by a random amount or popping it.
  Heap heap{Pairs(pairs)};
  ReferenceHeap reference(pairs);
  std::uniform_int_distribution<int> coin(0, 2);
  size_t steps = 0;
  while (heap.Size() > 0) {
    ASSERT_EQ(heap.TopKey(), reference.TopKey()) << "at step " << steps;
    ASSERT_EQ(heap.TopValue(), reference.TopValue());
    if (coin(rng) == 0) {
      const float lower = heap.TopValue() - static_cast<float>(level(rng)) / 64.0f;
      heap.ChangeTopValue(lower);
      reference.ChangeTopValue(lower);
    } else {
      heap.Pop();
      reference.Pop();
    }
    ++steps;
  }
}

// TakeTop against sorting: the values taken are the greatest accepted ones, as many as asked or as
// are accepted, and the rest pop in order afterwards, every pair exactly once.
TEST(KeyValueMaxHeapPairPriorityQueue, TakeTopTakesTheGreatestAcceptedValuesAndKeepsTheRestAHeap) {
  std::mt19937 random(66);
  std::uniform_int_distribution<int> value(0, 40);  // many ties
  Pairs pairs;
  for (int key = 0; key < 2000; ++key) pairs.emplace_back(key, static_cast<float>(value(random)) * 0.5f);
  pairs.emplace_back(2000, std::numeric_limits<float>::quiet_NaN());
  const float kAll = -1.0f;
  struct Case {
    size_t count;
    float least;  // values at least this are accepted (NaN always)
  };
  for (const Case& c : {Case{10, kAll}, Case{500, kAll}, Case{5000, kAll}, Case{500, 15.0f}, Case{50, 15.0f},
                        Case{3000, 19.5f}, Case{0, kAll}, Case{100, 99.0f}}) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count << ", least " << c.least);
    Heap heap{Pairs(pairs)};
    Pairs taken{{-1, 7.0f}};  // taken pairs are appended
    heap.TakeTop(
        c.count, [&c](float v) { return std::isnan(v) || v >= c.least; }, &taken);
    ASSERT_EQ(taken.front(), Heap::KeyValuePair(-1, 7.0f));
    taken.erase(taken.begin());
    // The accepted values in order, NaN first: the taken ones are their first `count`.
    std::vector<float> accepted{std::numeric_limits<float>::quiet_NaN()};
    for (const auto& p : pairs) {
      if (!std::isnan(p.second) && p.second >= c.least) accepted.push_back(p.second);
    }
    std::sort(accepted.begin() + 1, accepted.end(), std::greater<float>());
    accepted.resize(std::min(accepted.size(), c.count));
    std::vector<float> taken_values;
    for (const auto& p : taken) taken_values.push_back(p.second);
    std::sort(taken_values.begin(), taken_values.end(),
              [](float a, float b) { return a > b || (std::isnan(a) && !std::isnan(b)); });
    ASSERT_EQ(taken_values.size(), accepted.size());
    for (size_t k = 0; k < accepted.size(); ++k) {
      EXPECT_TRUE(taken_values[k] == accepted[k] || (std::isnan(taken_values[k]) && std::isnan(accepted[k])));
    }
    // The rest pop in non-increasing order, and with the taken ones make every key once.
    std::vector<int> keys;
    for (const auto& p : taken) keys.push_back(p.first);
    float last = std::numeric_limits<float>::infinity();
    while (!heap.Empty()) {
      const float v = heap.TopValue();
      if (!std::isnan(v)) {
        EXPECT_LE(v, last);
        last = v;
      }
      keys.push_back(heap.TopKey());
      heap.Pop();
    }
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(keys.size(), pairs.size());
    for (size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(keys[k], static_cast<int>(k));
  }
}

TEST(KeyValueMaxHeapPairPriorityQueue, SamplingKeepsPositionsWhereTheDrawIsBelowP) {
  const std::vector<float> values = {0.5f, 3.0f, 1.0f, 2.0f, 2.5f, 0.25f, 4.0f, 1.5f, 3.5f, 0.75f};
  Pairs pairs;
  for (size_t i = 0; i < values.size(); ++i) pairs.emplace_back(100 + static_cast<int>(i), values[i]);
  for (float p : {0.0f, 0.3f, 0.5f, 0.9f, 1.0f}) {
    SCOPED_TRACE(p);
    // Brute force over the same draws: one uniform float per position from the same engine.
    std::mt19937 draws(99);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<std::pair<float, int>> kept;  // (value, position)
    for (size_t i = 0; i < values.size(); ++i) {
      if (p > uniform(draws)) kept.emplace_back(values[i], static_cast<int>(i));
    }
    std::sort(kept.begin(), kept.end(), std::greater<>());  // values are distinct
    std::vector<int> want;
    for (const auto& k : kept) want.push_back(k.second);
    if (p == 0.0f) {
      EXPECT_TRUE(want.empty());
    }
    if (p == 1.0f) {
      EXPECT_EQ(want.size(), values.size());
    }

    std::mt19937 rng_values(99);
    Heap from_values(values, rng_values, p);
    EXPECT_EQ(PopKeys(from_values), want);
    std::mt19937 rng_pairs(99);
    Heap from_pairs(pairs, rng_pairs, p);  // keys are positions, not the input keys
    EXPECT_EQ(PopKeys(from_pairs), want);
    // One engine draw per position.
    EXPECT_EQ(rng_values, draws);
    EXPECT_EQ(rng_pairs, draws);
  }
}

TEST(KeyValueMaxHeapPairPriorityQueue, SamplingRefusesProbabilitiesOutsideTheUnitInterval) {
  struct Case {
    float p;
    const char* text;
  };
  for (const Case& c :
       {Case{-0.1f, "Sampling probability p = -0.1 is not within [0, 1]."},
        Case{1.5f, "Sampling probability p = 1.5 is not within [0, 1]."},
        Case{std::numeric_limits<float>::quiet_NaN(), "Sampling probability p = nan is not within [0, 1]."},
        Case{std::numeric_limits<float>::infinity(), "Sampling probability p = inf is not within [0, 1]."}}) {
    SCOPED_TRACE(c.text);
    std::mt19937 rng(1);
    EXPECT_THROW_SOURCE_MESSAGE(Heap(std::vector<float>{1.0f, 2.0f}, rng, c.p), std::invalid_argument,
                                "SamplePositions", c.text);
    EXPECT_THROW_SOURCE_MESSAGE(Heap(Pairs{{0, 1.0f}}, rng, c.p), std::invalid_argument, "SamplePositions",
                                c.text);
  }
}

}  // namespace
}  // namespace tarnella
