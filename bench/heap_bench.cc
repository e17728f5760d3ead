// The lazy greedy's use of the key/value heap over 10^6 candidates: look at the top; when its
// gain is stale, re-evaluate it (a lower gain) and let it sink; when it is fresh, take it. The
// same data and the same decisions run over std::push_heap/std::pop_heap for comparison.
// Items are heap operations (top reads, re-evaluations, pops).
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
  std::vector<Pair> pairs;    // (element, first gain)
  std::vector<float> decay;   // each re-evaluation multiplies the element's gain by this
};

const Workload& MakeWorkload(int n) {
  static Workload w;
  if (static_cast<int>(w.pairs.size()) == n) return w;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> gain(0.0f, 1.0f);
  std::uniform_real_distribution<float> decay(0.5f, 1.0f);
  w.pairs.resize(n);
  w.decay.resize(n);
  for (int i = 0; i < n; ++i) {
    w.pairs[i] = {i, gain(rng)};
    w.decay[i] = decay(rng);
  }
  return w;
}

void BM_LazyGreedyMix_KeyValueHeap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Workload& w = MakeWorkload(n);
  std::vector<int> evaluated_in_round(n, -1);
  int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Pair> pairs = w.pairs;
    std::fill(evaluated_in_round.begin(), evaluated_in_round.end(), -1);
    state.ResumeTiming();
    KeyValueMaxHeapPairPriorityQueue heap(std::move(pairs));
    for (int round = 0; heap.Size() > 0; ++round) {
      for (;;) {
        const int key = heap.TopKey();
        const float value = heap.TopValue();
        ++operations;
        if (evaluated_in_round[key] == round) {
          heap.Pop();
          ++operations;
          break;
        }
        evaluated_in_round[key] = round;
        heap.ChangeTopValue(value * w.decay[key]);
        ++operations;
      }
    }
    benchmark::DoNotOptimize(heap.Size());
  }
  state.SetItemsProcessed(operations);
  state.counters["ops/run"] = static_cast<double>(operations) / static_cast<double>(state.iterations());
}

void BM_LazyGreedyMix_StdHeap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Workload& w = MakeWorkload(n);
  std::vector<int> evaluated_in_round(n, -1);
  const auto by_value = [](const Pair& a, const Pair& b) { return a.second < b.second; };
  int64_t operations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Pair> heap = w.pairs;
    std::fill(evaluated_in_round.begin(), evaluated_in_round.end(), -1);
    state.ResumeTiming();
    std::make_heap(heap.begin(), heap.end(), by_value);
    for (int round = 0; !heap.empty(); ++round) {
      for (;;) {
        const int key = heap.front().first;
        const float value = heap.front().second;
        ++operations;
        std::pop_heap(heap.begin(), heap.end(), by_value);
        if (evaluated_in_round[key] == round) {
          heap.pop_back();
          ++operations;
          break;
        }
        evaluated_in_round[key] = round;
        heap.back().second = value * w.decay[key];
        std::push_heap(heap.begin(), heap.end(), by_value);
        ++operations;
      }
    }
    benchmark::DoNotOptimize(heap.size());
  }
  state.SetItemsProcessed(operations);
  state.counters["ops/run"] = static_cast<double>(operations) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_LazyGreedyMix_KeyValueHeap)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LazyGreedyMix_StdHeap)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
