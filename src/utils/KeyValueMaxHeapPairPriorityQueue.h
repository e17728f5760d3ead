// Max-heap of (key, value) pairs ordered by value, with the top operations a lazy greedy needs:
// read, pop, replace, or lower the top's value and let it sink. Keys ride along, never compared.
// Among equal values the pair that arrived first keeps the higher slot: a pair moves only past a
// strictly smaller parent or below a strictly greater child, the left child on a tie.
#ifndef TARNELLA_UTILS_KEYVALUEMAXHEAPPAIRPRIORITYQUEUE_H
#define TARNELLA_UTILS_KEYVALUEMAXHEAPPAIRPRIORITYQUEUE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace tarnella {

class KeyValueMaxHeapPairPriorityQueue {
 public:
  using KeyValuePair = std::pair<int, float>;

  KeyValueMaxHeapPairPriorityQueue() = default;
  // Takes over the vector's storage and builds the heap in place.
  explicit KeyValueMaxHeapPairPriorityQueue(std::vector<KeyValuePair>&& pairs);
  // Keeps each position i independently with probability p (one draw per position), as the pair
  // (i, values[i]); p outside [0, 1] or NaN throws std::invalid_argument.
  KeyValueMaxHeapPairPriorityQueue(const std::vector<float>& values, std::mt19937& rng, float p);
  // The same over the values of the pairs; the keys of the input are not used.
  KeyValueMaxHeapPairPriorityQueue(const std::vector<KeyValuePair>& pairs, std::mt19937& rng, float p);

  KeyValueMaxHeapPairPriorityQueue(const KeyValueMaxHeapPairPriorityQueue&) = default;
  KeyValueMaxHeapPairPriorityQueue(KeyValueMaxHeapPairPriorityQueue&&) = default;
  KeyValueMaxHeapPairPriorityQueue& operator=(const KeyValueMaxHeapPairPriorityQueue&) = default;
  KeyValueMaxHeapPairPriorityQueue& operator=(KeyValueMaxHeapPairPriorityQueue&&) = default;
  KeyValueMaxHeapPairPriorityQueue& operator=(std::vector<KeyValuePair>&& pairs);

  void Push(int key, float value);
  // Removes the top; returns whether the heap is empty afterwards.
  bool Pop();
  // Replaces the top pair by (key, value) and restores the order.
  void PopAndPushNew(int key, float value);
  // Sets the top's value; only a strictly smaller value lets the top sink.
  void ChangeTopValue(float value);
  // Appends to `out` the pairs whose values `accept` takes, at most `count` of them, of the greatest
  // values, and rebuilds the heap over the rest as from a vector of them: a pass over the pairs and a
  // rebuild, for taking many at once where popping each would cost a sift-down. Which of equal values
  // at the cut are taken depends on the heap's contents, not on their arrival. NaN ranks above every
  // number.
  void TakeTop(size_t count, const std::function<bool(float)>& accept, std::vector<KeyValuePair>* out);
  // The top's value and key; an empty heap throws std::out_of_range.
  float TopValue() const;
  int TopKey() const;

  // The pairs in heap order, for a caller that indexes them otherwise.
  const std::vector<KeyValuePair>& Pairs() const { return heap_; }
  size_t Size() const { return heap_.size(); }
  bool Empty() const { return heap_.empty(); }
  void Reserve(uint32_t pairs) { heap_.reserve(pairs); }

 private:
  void BuildHeap();
  void SiftDown(size_t slot);
  void SiftDownLeftFirst(size_t slot);
  void SiftDownGreaterChildFirst(size_t slot);

  std::vector<KeyValuePair> heap_;
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_KEYVALUEMAXHEAPPAIRPRIORITYQUEUE_H
