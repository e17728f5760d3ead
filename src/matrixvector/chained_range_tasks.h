// How the range workers spread a range of indices over threads. The element maps and the row
// selections run their blocks as tiles of the library's one splitter (utils/RowTiles.h), on the CPUs
// the process may use and never more than -numlibthreads; each index is treated by itself, so the
// bits do not depend on the split. The chain of tasks below (each starts its successor on the rest
// of the range, treats its own block, then waits for the successor) starts one thread per block
// whatever the CPUs; it is kept for callers that need exactly that.
#ifndef TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
#define TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H

#include <cstddef>
#include <exception>
#include <future>

#include "utils/RowTiles.h"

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

// The tile of the element maps over a matrix's entries: fixed, so that a map's blocks depend on the
// entry count alone, and a multiple of every vector width.
constexpr std::size_t kElementTile = std::size_t{1} << 15;

// Calls `work(b, e)` once for every block [b, e) of `block` indices of [begin, end) (the last one
// holding what remains) as tiles of ForEachRowTile: on the library's threads when `work_per_index`
// operations an index make the range worth them, else on the caller in order. The first exception
// of a block is rethrown once every started block is done. A block of 0 counts as 1.
template <typename Work>
void RunRangeInTiles(std::size_t begin, std::size_t end, std::size_t block, double work_per_index,
                     const Work& work) {
  if (begin >= end) return;
  ForEachRowTile(end - begin, block, work_per_index,
                 [begin, &work](std::size_t, std::size_t b, std::size_t e) { work(begin + b, begin + e); });
}

// Maps every element of [begin, end) through `map` in place, in blocks of `block` elements on the
// library's threads (an element map costs a few tens of operations).
template <typename T, typename Map>
void MapRangeInTiles(T* begin, const T* end, std::size_t block, const Map& map) {
  RunRangeInTiles(0, static_cast<std::size_t>(end - begin), block, 16.0,
                  [begin, &map](std::size_t b, std::size_t e) {
                    for (T* p = begin + b; p != begin + e; ++p) *p = map(*p);
                  });
}

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
