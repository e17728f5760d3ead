// The one way the range workers spread a range over threads: a chain of tasks, each of which starts
// its successor on the rest of the range, treats its own block, and then waits for the successor.
// Every worker written on it splits a range exactly the same way, and a failure anywhere in the chain
// reaches the caller only after every started task has finished.
#ifndef TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
#define TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H

#include <cstddef>
#include <exception>
#include <future>

namespace tarnella {

// Treats [begin, end) as consecutive blocks of `block` indices, the last one holding what remains:
// `work(b, e)` is called once per block [b, e). When the range is longer than a block, a task is first
// started with std::launch::async on [begin + block, end) (which splits its rest the same way), then
// this call treats [begin, begin + block) on its own thread, then it takes the started task's result.
// So n indices with block k use ceil(n / k) threads, the caller's among them. A block of 0 counts as 1.
// An empty range returns at once without calling `work`.
//
// Failures: a failed launch throws from here before this call's own block is touched. Otherwise the
// call always waits for its started task, then rethrows its own block's exception if there was one,
// else the task's (which carries the first failure further down the chain). `work` is called from
// several threads at once, on disjoint blocks.
template <typename Work>
void RunChainedRangeTasks(std::size_t begin, std::size_t end, std::size_t block, const Work& work) {
  if (block == 0) block = 1;
  if (begin >= end) return;
  if (end - begin <= block) {
    work(begin, end);
    return;
  }
  const std::size_t split = begin + block;
  // `work` outlives the task: this call does not return before it has taken the task's result.
  std::future<void> rest = std::async(
      std::launch::async, [split, end, block, &work] { RunChainedRangeTasks(split, end, block, work); });
  std::exception_ptr own_failure;
  try {
    work(begin, split);
  } catch (...) {
    own_failure = std::current_exception();
  }
  try {
    rest.get();
  } catch (...) {
    if (!own_failure) own_failure = std::current_exception();
  }
  if (own_failure) std::rethrow_exception(own_failure);
}

// Maps every element of [begin, end) through `map` in place, on the chain of range tasks.
template <typename T, typename Map>
void MapRangeOnChain(T* begin, const T* end, std::size_t block, const Map& map) {
  RunChainedRangeTasks(0, static_cast<std::size_t>(end - begin), block,
                       [begin, &map](std::size_t b, std::size_t e) {
                         for (T* p = begin + b; p != begin + e; ++p) *p = map(*p);
                       });
}

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
