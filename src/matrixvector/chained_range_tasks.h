// How the range workers spread a range of indices over threads. The element maps and the row
// selections run their blocks as tiles of the library's one splitter (utils/RowTiles.h), on the CPUs
// the process may use and never more than -numlibthreads; each index is treated by itself, so the
// bits do not depend on the split.
#ifndef TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
#define TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H

#include <cstddef>

#include "utils/RowTiles.h"

namespace tarnella {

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

// Runs `pass(first, count)` over the `size` entries at `data` in blocks of kElementTile entries, on
// the library's threads. With `data` aligned as a matrix's storage is, every block but the last starts
// aligned and holds whole packets, so a vectorised pass puts the same entries in packets (and the
// same last size % packet in its scalar tail) as one pass over all of them: the bits do not change.
template <typename T, typename RangePass>
void RunPassInElementTiles(T* data, std::size_t size, const RangePass& pass) {
  RunRangeInTiles(0, size, kElementTile, 16.0, [data, &pass](std::size_t b, std::size_t e) {
    pass(data + b, static_cast<std::ptrdiff_t>(e - b));
  });
}

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_CHAINED_RANGE_TASKS_H
