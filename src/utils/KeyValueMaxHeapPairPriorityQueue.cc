/*
 * Keeps a binary max-heap of pairs in one vector, where slot i has its children at 2i + 1 and 2i +
 * 2 and its parent at (i - 1) / 2. Contents arrive as a whole vector, as a random sample of
 * positions, or pair by pair. Whole contents are put in order by BuildHeap; a single change is
 * repaired by moving one pair along its path, up in Push and down elsewhere. Each downward move
 * goes through SiftDown, which chooses between two loops by the heap's size in bytes.
 */
#include "utils/KeyValueMaxHeapPairPriorityQueue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {
namespace {

using KeyValuePair = KeyValueMaxHeapPairPriorityQueue::KeyValuePair;

// Above this storage size the heap no longer fits in the caches, and the variant with one
// comparison of the moving value per level wins over the one that reads the right child lazily.
constexpr size_t kLargeHeapBytes = 4000000;

// Keeps position i when p > u, with u uniform in [0, 1) drawn once per position. The reservation
// is the expected count plus two standard deviations of the binomial draw.
template <typename ValueAt>
std::vector<KeyValuePair> SamplePositions(size_t count, ValueAt value_at, std::mt19937& rng, float p) {
  // The range test is negated so that NaN, for which both comparisons are false, is refused too.
  if (!(p >= 0.0f && p <= 1.0f)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Sampling probability p = %g is not within [0, 1].", p));
  }
  const float n = static_cast<float>(count);
  const float expected = n * p;
  const float variance = (1.0f - p) * n * p;
  std::vector<KeyValuePair> kept;
  // For 10000 positions and p = 0.5 this reserves 5000 + 2 * sqrt(2500) = 5100 pairs. A draw that
  // keeps more only costs the vector a reallocation.
  kept.reserve(static_cast<size_t>(expected) +
               static_cast<size_t>(2.0 * std::sqrt(static_cast<double>(variance))));
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (size_t i = 0; i < count; ++i) {
    // The draw is made whether or not the position is kept, so the choice depends on the
    // generator, the count and p, but not on the values.
    const float u = uniform(rng);
    if (p > u) kept.emplace_back(static_cast<int>(i), value_at(i));
  }
  return kept;
}

}  // namespace

KeyValueMaxHeapPairPriorityQueue::KeyValueMaxHeapPairPriorityQueue(std::vector<KeyValuePair>&& pairs)
    : heap_(std::move(pairs)) {
  BuildHeap();
}

KeyValueMaxHeapPairPriorityQueue::KeyValueMaxHeapPairPriorityQueue(const std::vector<float>& values,
                                                                   std::mt19937& rng, float p)
    : heap_(SamplePositions(
          values.size(), [&values](size_t i) { return values[i]; }, rng, p)) {
  BuildHeap();
}

KeyValueMaxHeapPairPriorityQueue::KeyValueMaxHeapPairPriorityQueue(const std::vector<KeyValuePair>& pairs,
                                                                   std::mt19937& rng, float p)
    : heap_(SamplePositions(
          pairs.size(), [&pairs](size_t i) { return pairs[i].second; }, rng, p)) {
  BuildHeap();
}

KeyValueMaxHeapPairPriorityQueue& KeyValueMaxHeapPairPriorityQueue::operator=(
    std::vector<KeyValuePair>&& pairs) {
  heap_ = std::move(pairs);
  BuildHeap();
  return *this;
}

void KeyValueMaxHeapPairPriorityQueue::BuildHeap() {
  if (heap_.empty()) return;
  // Going from the middle down to the root means that both subtrees of a slot are heaps when it is
  // sifted. Later slots have no children: with 5 pairs the loop visits slots 2, 1 and 0. The index
  // is unsigned, so it is tested before it is decremented.
  for (size_t i = heap_.size() / 2 + 1; i-- > 0;) SiftDown(i);
}

void KeyValueMaxHeapPairPriorityQueue::Push(int key, float value) {
  heap_.emplace_back(key, value);
  size_t slot = heap_.size() - 1;
  const KeyValuePair moving = heap_[slot];
  // Smaller parents move down into the hole and the new pair is written once at the end. Pushing 8
  // onto 9, 5, 7 starts at slot 3, moves the 5 down from slot 1, stops below the 9 and leaves 9,
  // 8, 7, 5.
  while (slot > 0) {
    const size_t parent = (slot - 1) / 2;
    if (!(heap_[parent].second < moving.second)) break;
    heap_[slot] = heap_[parent];
    slot = parent;
  }
  heap_[slot] = moving;
}

bool KeyValueMaxHeapPairPriorityQueue::Pop() {
  if (heap_.empty()) throw std::out_of_range(SOURCE_MESSAGE("Heap size 0, cannot pop."));
  // The last pair fills the root so that the vector keeps no gap, then sinks to its place. A heap
  // of one pair is empty after pop_back, hence the test before the sift.
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) SiftDown(0);
  return heap_.empty();
}

void KeyValueMaxHeapPairPriorityQueue::PopAndPushNew(int key, float value) {
  if (heap_.empty()) throw std::out_of_range(SOURCE_MESSAGE("Heap size 0, cannot pop."));
  heap_.front() = KeyValuePair(key, value);
  SiftDown(0);
}

void KeyValueMaxHeapPairPriorityQueue::ChangeTopValue(float value) {
  if (heap_.empty()) throw std::out_of_range(SOURCE_MESSAGE("Heap size 0, cannot pop."));
  const float old_value = heap_.front().second;
  heap_.front().second = value;
  // The root has no parent to pass, so a raised value is already in place; only a lowered one can
  // fall below a child.
  if (value < old_value) SiftDown(0);
}

void KeyValueMaxHeapPairPriorityQueue::TakeTop(size_t count, const std::function<bool(float)>& accept,
                                               std::vector<KeyValuePair>* out) {
  // From here until BuildHeap the vector is not a heap: partition and nth_element reorder it
  // freely, with the accepted pairs in front.
  const auto accepted_end = std::partition(heap_.begin(), heap_.end(),
                                           [&accept](const KeyValuePair& p) { return accept(p.second); });
  auto taken_end = accepted_end;
  if (static_cast<size_t>(accepted_end - heap_.begin()) > count) {
    taken_end = heap_.begin() + static_cast<std::ptrdiff_t>(count);
    // Gathers the greatest accepted values in front of the cut without sorting them, so they reach
    // the output in no particular order.
    std::nth_element(heap_.begin(), taken_end, accepted_end,
                     [](const KeyValuePair& a, const KeyValuePair& b) {
                       // NaN compares false with every number. Without the second clause it would
                       // count as equal to all of them, which breaks the strict weak ordering
                       // nth_element requires.
                       return a.second > b.second || (std::isnan(a.second) && !std::isnan(b.second));
                     });
  }
  out->insert(out->end(), heap_.begin(), taken_end);
  heap_.erase(heap_.begin(), taken_end);
  BuildHeap();
}

float KeyValueMaxHeapPairPriorityQueue::TopValue() const {
  if (heap_.empty()) {
    throw std::out_of_range(SOURCE_MESSAGE("Heap size 0, cannot get top value of empty priority queue."));
  }
  return heap_.front().second;
}

int KeyValueMaxHeapPairPriorityQueue::TopKey() const {
  if (heap_.empty()) {
    throw std::out_of_range(SOURCE_MESSAGE("Heap size 0, cannot get top key of empty priority queue."));
  }
  return heap_.front().first;
}

void KeyValueMaxHeapPairPriorityQueue::SiftDown(size_t slot) {
  // With 8-byte pairs the switch comes at 500001 pairs. As long as no value is NaN, both loops
  // choose the same child and give the same layout.
  if (heap_.size() * sizeof(KeyValuePair) > kLargeHeapBytes) {
    SiftDownGreaterChildFirst(slot);
  } else {
    SiftDownLeftFirst(slot);
  }
}

// Compares the left child first and reads the right one only when the left is not greater, or to
// choose between two greater children.
void KeyValueMaxHeapPairPriorityQueue::SiftDownLeftFirst(size_t slot) {
  const size_t size = heap_.size();
  const KeyValuePair moving = heap_[slot];
  for (;;) {
    const size_t left = 2 * slot + 1;
    if (left >= size) break;
    const size_t right = left + 1;
    size_t child;
    if (heap_[left].second > moving.second) {
      // Sinking 4 over children 6 and 9 must lift the 9; lifting the 6 would leave it above a
      // greater child.
      child = (right < size && heap_[right].second > heap_[left].second) ? right : left;
    } else if (right < size && heap_[right].second > moving.second) {
      child = right;
    } else {
      break;
    }
    heap_[slot] = heap_[child];
    slot = child;
  }
  heap_[slot] = moving;
}

// Takes the greater child first (the left one on a tie) and compares the moving value with it once.
void KeyValueMaxHeapPairPriorityQueue::SiftDownGreaterChildFirst(size_t slot) {
  const size_t size = heap_.size();
  const KeyValuePair moving = heap_[slot];
  for (;;) {
    const size_t left = 2 * slot + 1;
    if (left >= size) break;
    const size_t right = left + 1;
    const size_t child = (right < size && heap_[right].second > heap_[left].second) ? right : left;
    // When the greater child does not exceed the moving value, neither child does, so one test
    // settles the level.
    if (!(heap_[child].second > moving.second)) break;
    heap_[slot] = heap_[child];
    slot = child;
  }
  heap_[slot] = moving;
}

}  // namespace tarnella
