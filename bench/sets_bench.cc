// The hash set's insert, contains, remove and iterate beside std::unordered_set<int> and a byte-per-
// element bitmap (std::vector<char>) on the same data. Items per second are operations per second;
// ns per operation = 1e9 / items_per_second. Arguments: ground-set size n and element count k.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "sets/Set.h"
#include "sets/SetSpecification.h"
#include "sets/UnorderedHashSet.h"

namespace {

using tarnella::Set;
using tarnella::UnorderedHashSet;

// One workload that the containers under test share, so that their figures differ by container and
// not by data. Values lie in [0, n), which lets the bitmap use them directly as indices.
struct Data {
  int n;
  std::vector<int> elements;  // k distinct elements in random order
  std::vector<int> queries;   // 2k queries, half of them members
};

// Shuffles 0..n-1 and keeps the first k, which makes the elements distinct without any duplicate
// check. Needs 1 <= k <= n: a larger k would run past the end of the shuffled vector, and k = 0
// would give the member distribution an empty range. The fixed seed repeats the same data on each
// run with the same standard library.
Data MakeData(int n, int k) {
  std::mt19937 rng(12345);
  std::vector<int> all(static_cast<size_t>(n));
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), rng);
  Data data{n, std::vector<int>(all.begin(), all.begin() + k), {}};
  std::uniform_int_distribution<int> any(0, n - 1);
  std::uniform_int_distribution<int> member(0, k - 1);
  // Even positions draw a member, odd ones any value in [0, n), which may be a member too. With n
  // = 16384 and k = 1024, 1024 queries are sure hits and about 1024 / 16 = 64 of the others hit as
  // well, so some 53% of the 2048 succeed. Queries can repeat.
  for (int i = 0; i < 2 * k; ++i)
    data.queries.push_back(i % 2 == 0 ? data.elements[static_cast<size_t>(member(rng))] : any(rng));
  return data;
}

// Builds the data for a pair (n, k) on first use and keeps it for later benchmarks. The returned
// reference points into the vector, so it holds only until a call with a new pair makes the vector
// grow; each benchmark fetches it once, before its loop, and makes no second call while using it.
const Data& DataFor(const benchmark::State& state) {
  static std::vector<std::pair<std::pair<int, int>, Data>> cache;
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  for (const auto& entry : cache) {
    if (entry.first == std::make_pair(n, k)) return entry.second;
  }
  cache.push_back({{n, k}, MakeData(n, k)});
  return cache.back().second;
}

UnorderedHashSet Filled(const Data& d) {
  UnorderedHashSet s(d.n);
  for (int e : d.elements) s.insert(e);
  return s;
}

std::unordered_set<int> FilledStd(const Data& d) {
  return std::unordered_set<int>(d.elements.begin(), d.elements.end());
}

// One byte per ground-set element, holding exactly 0 or 1; the contains benchmark relies on that
// when it adds the bytes up as hits.
std::vector<char> FilledBitmap(const Data& d) {
  std::vector<char> bitmap(static_cast<size_t>(d.n), 0);
  for (int e : d.elements) bitmap[static_cast<size_t>(e)] = 1;
  return bitmap;
}

// ---- insert: k insertions into an empty container (growth included; setup and teardown untimed)

void BM_Insert_UnorderedHashSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that the set can be destroyed at a chosen point. A plain local would be
    // destroyed at the end of the loop body, after timing has resumed.
    auto s = std::make_unique<UnorderedHashSet>(d.n);
    state.ResumeTiming();
    for (int e : d.elements) benchmark::DoNotOptimize(s->insert(e));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  // Items are single insertions: each iteration adds k of them, 1024 for the small size. That many
  // operations also spread out the cost of pausing and resuming the timer.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

void BM_Insert_StdUnorderedSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<std::unordered_set<int>>();
    state.ResumeTiming();
    for (int e : d.elements) benchmark::DoNotOptimize(s->insert(e).second);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

void BM_Insert_Bitmap(benchmark::State& state) {
  const Data& d = DataFor(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<char> bitmap(static_cast<size_t>(d.n), 0);
    state.ResumeTiming();
    for (int e : d.elements) {
      // The old byte is tested before it is overwritten, so the bitmap also does the work of
      // reporting whether the element was new, as the other two inserts do.
      char& slot = bitmap[static_cast<size_t>(e)];
      benchmark::DoNotOptimize(slot == 0);
      slot = 1;
    }
    // Makes the compiler treat the written bytes as read by someone; without it the stores into a
    // bitmap about to be freed could be dropped.
    benchmark::ClobberMemory();
    state.PauseTiming();
    // Swapping with an empty temporary frees the buffer here, while timing is paused. clear()
    // would keep the capacity and leave the freeing to the timed end of the scope.
    std::vector<char>().swap(bitmap);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

// ---- contains: 2k queries, half members

void BM_Contains_UnorderedHashSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const UnorderedHashSet s = Filled(d);
  for (auto _ : state) {
    // Each answer feeds this sum and the sum is kept, so no lookup can be optimised away, and the
    // loop needs no barrier per query.
    int hits = 0;
    for (int q : d.queries) hits += s.contains(q);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.queries.size()));
}

// Through the Set interface, as set functions and the greedy see a set.
__attribute__((noinline)) int CountHits(const Set& s, const std::vector<int>& queries) {
  // Not being inlined, this body is compiled against a Set reference and not merged into the
  // caller, where the concrete type is known.
  int hits = 0;
  for (int q : queries) hits += s.contains(q);
  return hits;
}

void BM_Contains_UnorderedHashSetViaSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const UnorderedHashSet s = Filled(d);
  for (auto _ : state) benchmark::DoNotOptimize(CountHits(s, d.queries));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.queries.size()));
}

void BM_Contains_StdUnorderedSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::unordered_set<int> s = FilledStd(d);
  for (auto _ : state) {
    int hits = 0;
    for (int q : d.queries) hits += static_cast<int>(s.count(q));
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.queries.size()));
}

void BM_Contains_Bitmap(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::vector<char> bitmap = FilledBitmap(d);
  for (auto _ : state) {
    int hits = 0;
    for (int q : d.queries) hits += bitmap[static_cast<size_t>(q)];
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.queries.size()));
}

// ---- remove: all k elements in random order (shrinking included; refill untimed)

void BM_Remove_UnorderedHashSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const UnorderedHashSet full = Filled(d);
  std::vector<int> order = d.elements;
  // A second seed gives a removal order unrelated to the insertion order. The three remove
  // benchmarks use the same seed on the same elements, so they remove in the same order.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (auto _ : state) {
    state.PauseTiming();
    // Removal empties the set, so each iteration starts from a fresh copy of the full one, made
    // while timing is paused.
    auto s = std::make_unique<UnorderedHashSet>(full);
    state.ResumeTiming();
    for (int e : order) benchmark::DoNotOptimize(s->remove(e));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

void BM_Remove_StdUnorderedSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::unordered_set<int> full = FilledStd(d);
  std::vector<int> order = d.elements;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<std::unordered_set<int>>(full);
    state.ResumeTiming();
    for (int e : order) benchmark::DoNotOptimize(s->erase(e));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

void BM_Remove_Bitmap(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::vector<char> full = FilledBitmap(d);
  std::vector<int> order = d.elements;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<char> bitmap(full);
    state.ResumeTiming();
    for (int e : order) {
      char& slot = bitmap[static_cast<size_t>(e)];
      benchmark::DoNotOptimize(slot != 0);
      slot = 0;
    }
    benchmark::ClobberMemory();
    state.PauseTiming();
    std::vector<char>().swap(bitmap);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

// ---- iterate: visit every element once (the bitmap scans all n bytes to find its k)

__attribute__((noinline)) int64_t SumOf(const Set& s) {
  // Sums are 64-bit because an int would overflow: 65536 elements averaging about 2^19 add up to
  // about 2^35.
  int64_t sum = 0;
  for (Set::const_iterator it = s.begin(); it != s.end(); ++it) sum += *it;
  return sum;
}

void BM_Iterate_UnorderedHashSetViaSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const UnorderedHashSet s = Filled(d);
  for (auto _ : state) benchmark::DoNotOptimize(SumOf(s));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

void BM_Iterate_StdUnorderedSet(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::unordered_set<int> s = FilledStd(d);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int e : s) sum += e;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

void BM_Iterate_Bitmap(benchmark::State& state) {
  const Data& d = DataFor(state);
  const std::vector<char> bitmap = FilledBitmap(d);
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t e = 0; e < bitmap.size(); ++e) {
      if (bitmap[e]) sum += static_cast<int64_t>(e);
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts the k elements found, not the n bytes scanned. Both sizes have n / k = 16, so the time
  // per item covers 16 bytes of scanning.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.elements.size()));
}

// n = 16384 with k = 1024 (a summary-sized set), n = 2^20 with k = 65536 (a large candidate set).
#define SETS_BENCHMARK(name) BENCHMARK(name)->Args({1 << 14, 1 << 10})->Args({1 << 20, 1 << 16})

// Each registration runs twice, and the order of its arguments matters: DataFor reads the first as
// n and the second as k.
SETS_BENCHMARK(BM_Insert_UnorderedHashSet);
SETS_BENCHMARK(BM_Insert_StdUnorderedSet);
SETS_BENCHMARK(BM_Insert_Bitmap);
SETS_BENCHMARK(BM_Contains_UnorderedHashSet);
SETS_BENCHMARK(BM_Contains_UnorderedHashSetViaSet);
SETS_BENCHMARK(BM_Contains_StdUnorderedSet);
SETS_BENCHMARK(BM_Contains_Bitmap);
SETS_BENCHMARK(BM_Remove_UnorderedHashSet);
SETS_BENCHMARK(BM_Remove_StdUnorderedSet);
SETS_BENCHMARK(BM_Remove_Bitmap);
SETS_BENCHMARK(BM_Iterate_UnorderedHashSetViaSet);
SETS_BENCHMARK(BM_Iterate_StdUnorderedSet);
SETS_BENCHMARK(BM_Iterate_Bitmap);

// A seeded random form of k elements over n = 1000, the pattern match included: items are texts read.
void BM_SetSpecification_SeededRandomForm(benchmark::State& state) {
  // Built once outside the timed loop; the argument 10 gives the text {RAND(10,7)}.
  const std::string text = "{RAND(" + std::to_string(state.range(0)) + ",7)}";
  for (auto _ : state)
    benchmark::DoNotOptimize(tarnella::CreateSetFromStringOrLoadFromJSONFile(text, 1000, nullptr, 0));
  // One item is a whole text turned into a set, not one element, so this rate can't be compared
  // with the per-element rates above.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetSpecification_SeededRandomForm)->Arg(10);

}  // namespace
