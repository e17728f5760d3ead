/*
 * Checks how an index range is cut into blocks and handed to a callback, and how an element-wise
 * map over an array behaves under the same thread settings. Blocks can arrive from several threads
 * in no fixed order, so the tests gather them and compare them afterwards. Each lambda given to
 * ForEachTiledPassSetting builds its own results, so nothing carries over from one setting to the
 * next.
 */
#include "matrixvector/chained_range_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/tiled_pass_settings.h"

namespace tarnella {
namespace {

using Block = std::pair<std::size_t, std::size_t>;

// Enough work per index for the range to go to the library's threads when the limit allows it.
constexpr double kThreadedWork = 1.0e6;

TEST(RunRangeInTiles, CutsTheRangeIntoFixedBlocksFromTheFront) {
  struct Case {
    const char* label;
    std::size_t begin, end, block;
    std::vector<Block> want;
  };
  for (const Case& c : {
           Case{"empty range", 0, 0, 5, {}},
           Case{"begin past end", 5, 3, 1, {}},
           Case{"one element", 0, 1, 1, {{0, 1}}},
           Case{"three elements in blocks of 2", 0, 3, 2, {{0, 2}, {2, 3}}},
           Case{"twelve elements in blocks of 3", 0, 12, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 12}}},
           Case{"block 0 counts as 1", 0, 3, 0, {{0, 1}, {1, 2}, {2, 3}}},
           Case{"block longer than the range", 0, 4, 9, {{0, 4}}},
           Case{"offset range", 4, 9, 2, {{4, 6}, {6, 8}, {8, 9}}},
       }) {
    SCOPED_TRACE(c.label);
    testing::ForEachTiledPassSetting([&] {
      for (const double work : {0.0, kThreadedWork}) {
        SCOPED_TRACE(work == 0.0 ? "on the caller" : "on the library's threads");
        std::mutex mutex;
        std::vector<Block> blocks;
        RunRangeInTiles(c.begin, c.end, c.block, work, [&](std::size_t b, std::size_t e) {
          // The callback can run on several threads at once, and an unguarded emplace_back on the
          // shared vector would be a data race.
          std::lock_guard<std::mutex> lock(mutex);
          blocks.emplace_back(b, e);
        });
        // Pairs order by their begin first, which brings the blocks back to front-to-back order
        // whatever order they finished in.
        std::sort(blocks.begin(), blocks.end());
        EXPECT_EQ(blocks, c.want);
      }
    });
  }
}

TEST(RunRangeInTiles, AFailingBlockReachesTheCaller) {
  testing::ForEachTiledPassSetting([] {
    std::string error;
    try {
      RunRangeInTiles(10, 22, 3, kThreadedWork, [](std::size_t b, std::size_t) {
        // Blocks of 3 from 10 start at 10, 13, 16 and 19, so just one block throws, neither the
        // first nor the last.
        if (b == 16) throw std::runtime_error("block 16");
      });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "block 16");
  });
}

TEST(MapRangeInTiles, MapsEveryElementOnceWhateverTheThreads) {
  // 2^19 + 5 elements: worth threads (16 operations each), with a ragged last block of 5.
  const std::size_t n = (std::size_t{1} << 19) + 5;
  testing::ForEachTiledPassSetting([n] {
    // The map writes in place, so each setting needs fresh input: a second pass over the same
    // vector would give 4i + 3.
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
    MapRangeInTiles(v.data(), v.data() + n, kElementTile, [](double x) { return 2.0 * x + 1.0; });
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += v[i] != 2.0 * static_cast<double>(i) + 1.0;
    EXPECT_EQ(wrong, 0u);
  });
}

}  // namespace
}  // namespace tarnella
