#include "utils/RowTiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/WorkerThreadGroup.h"

namespace tarnella {
namespace {

// Restores the library's thread limit when a test ends.
class LibraryThreadLimitScope {
 public:
  explicit LibraryThreadLimitScope(int limit) : saved_(LibraryThreadLimit.load()) {
    LibraryThreadLimit = limit;
  }
  ~LibraryThreadLimitScope() { LibraryThreadLimit = saved_; }

 private:
  int saved_;
};

TEST(RowTiles, CoverEveryRowOnceWithBoundsThatDependOnlyOnTheShape) {
  struct Case {
    std::size_t rows, tile_rows, want_tiles;
  };
  for (const Case& c :
       {Case{0, 8, 0}, Case{1, 8, 1}, Case{8, 8, 1}, Case{9, 8, 2}, Case{1000, 64, 16}, Case{5, 0, 5}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows in tiles of " + std::to_string(c.tile_rows));
    EXPECT_EQ(RowTileCount(c.rows, c.tile_rows), c.want_tiles);
    for (const int limit : {1, 2, 8}) {
      LibraryThreadLimitScope scope(limit);
      std::vector<std::atomic<int>> visits(c.rows);
      std::mutex mutex;
      std::set<std::vector<std::size_t>> tiles;
      ForEachRowTile(c.rows, c.tile_rows, 1.0e9, [&](std::size_t tile, std::size_t begin, std::size_t end) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          tiles.insert({tile, begin, end});
        }
        for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
      });
      std::set<std::vector<std::size_t>> want;
      const std::size_t height = c.tile_rows == 0 ? 1 : c.tile_rows;
      for (std::size_t t = 0; t < c.want_tiles; ++t)
        want.insert({t, t * height, std::min(c.rows, (t + 1) * height)});
      EXPECT_EQ(tiles, want) << limit << " threads";
      for (std::size_t i = 0; i < c.rows; ++i) EXPECT_EQ(visits[i].load(), 1) << "row " << i;
    }
  }
}

TEST(RowTiles, SmallPassesAndAThreadLimitOfOneStayOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  struct Case {
    int limit;
    double work_per_row;
  };
  // 100 rows of 1,000 operations are below the smallest threaded pass; 10^9 a row is far above it.
  for (const Case& c : {Case{0, 1.0e3}, Case{1, 1.0e9}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    LibraryThreadLimitScope scope(c.limit);
    std::vector<std::size_t> order;
    ForEachRowTile(100, 7, c.work_per_row, [&](std::size_t tile, std::size_t, std::size_t) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(tile);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  }
}

TEST(RowTiles, LargePassesSpreadOverTheThreadsAllowed) {
  if (UsableCpuCount() < 2) GTEST_SKIP() << "one CPU";
  LibraryThreadLimitScope scope(2);
  EXPECT_EQ(LibraryThreadCount(), 2);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  // Each tile waits (for at most 10 s) until a second thread has taken a tile, which only a pass
  // spread over two threads can give.
  ForEachRowTile(64, 8, 1.0e9, [&](std::size_t, std::size_t, std::size_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.size() >= 2) return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(seen.size(), 2u);
}

TEST(RowTiles, RethrowTheFirstFailureAfterEveryTileHasStopped) {
  LibraryThreadLimitScope scope(4);
  std::atomic<int> running{0};
  EXPECT_THROW(ForEachRowTile(1000, 10, 1.0e9,
                              [&](std::size_t tile, std::size_t, std::size_t) {
                                running.fetch_add(1);
                                if (tile == 37) {
                                  running.fetch_sub(1);
                                  throw std::runtime_error("tile 37");
                                }
                                running.fetch_sub(1);
                              }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace tarnella
