// The lazy greedy's use of the key/value heap over 10^6 candidates: look at the top; when its
// gain is stale, re-evaluate it and let it sink when lower; when it is fresh, take it. As with a
// submodular function whose gains settle, each candidate's gain drops on its first 0 to 3
// re-evaluations and then stays. The same data and the same decisions run over
// std::push_heap/std::pop_heap for comparison. Items are heap operations (top reads,
// re-evaluations, pops).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "utils/KeyValueMaxHeapPairPriorityQueue.h"

namespace {

using tarnella::KeyValueMaxHeapPairPriorityQueue;
using Pair = KeyValueMaxHeapPairPriorityQueue::KeyValuePair;

struct Workload {
  std::vector<Pair> pairs;   // (element, first gain)
  std::vector<float> decay;  // a re-evaluation that lowers the gain multiplies it by this
  std::vector<int> drops;    // how many re-evaluations lower the gain
};

const Workload& GetWorkload(int n) {
  static Workload w;
  if (static_cast<int>(w.pairs.size()) == n) return w;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> gain(0.0f, 1.0f);
  std::uniform_real_distribution<float> decay(0.5f, 1.0f);
  std::uniform_int_distribution<int> drops(0, 3);
  w.pairs.resize(n);
  w.decay.resize(n);
  w.drops.resize(n);
  for (int i = 0; i < n; ++i) {
    w.pairs[i] = {i, gain(rng)};
    w.decay[i] = decay(rng);
    w.drops[i] = drops(rng);
  }
  return w;
}

// The key/value heap as the lazy greedy drives it.
struct KeyValueHeapOps {
  KeyValueMaxHeapPairPriorityQueue heap;
  explicit KeyValueHeapOps(std::vector<Pair>&& pairs) : heap(std::move(pairs)) {}
  bool Empty() const { return heap.Size() == 0; }
  int TopKey() const { return heap.TopKey(); }
  float TopValue() const { return heap.TopValue(); }
  void Pop() { heap.Pop(); }
  void ChangeTopValue(float value) { heap.ChangeTopValue(value); }
};

// The same operations over std::make_heap, std::pop_heap and std::push_heap.
struct StdHeapOps {
  std::vector<Pair> heap;
  static bool ByValue(const Pair& a, const Pair& b) { return a.second < b.second; }
  explicit StdHeapOps(std::vector<Pair>&& pairs) : heap(std::move(pairs)) {
    std::make_heap(heap.begin(), heap.end(), ByValue);
  }
  bool Empty() const { return heap.empty(); }
  int TopKey() const { return heap.front().first; }
  float TopValue() const { return heap.front().second; }
  void Pop() {
    std::pop_heap(heap.begin(), heap.end(), ByValue);
    heap.pop_back();
  }
  void ChangeTopValue(float value) {
    std::pop_heap(heap.begin(), heap.end(), ByValue);
    heap.back().second = value;
    std::push_heap(heap.begin(), heap.end(), ByValue);
  }
};

template <typename Ops>
void BM_LazyGreedyMix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Workload& w = GetWorkload(n);
  std::vector<int> evaluated_in_round(n);
  std::vector<int> drops_left(n);
  int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Pair> pairs = w.pairs;
    std::fill(evaluated_in_round.begin(), evaluated_in_round.end(), -1);
    drops_left = w.drops;
    state.ResumeTiming();
    Ops ops(std::move(pairs));
    for (int round = 0; !ops.Empty(); ++round) {
      for (;;) {
        const int key = ops.TopKey();
        const float value = ops.TopValue();
        ++operations;
        if (evaluated_in_round[key] == round) {
          ops.Pop();
          ++operations;
          break;
        }
        evaluated_in_round[key] = round;
        float fresh = value;
        if (drops_left[key] > 0) {
          --drops_left[key];
          fresh = value * w.decay[key];
        }
        ops.ChangeTopValue(fresh);
        ++operations;
      }
    }
    benchmark::DoNotOptimize(ops.Empty());
  }
  state.SetItemsProcessed(operations);
  state.counters["ops/run"] = static_cast<double>(operations) / static_cast<double>(state.iterations());
}

BENCHMARK_TEMPLATE(BM_LazyGreedyMix, KeyValueHeapOps)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LazyGreedyMix, StdHeapOps)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
