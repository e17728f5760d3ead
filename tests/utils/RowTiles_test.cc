#include "utils/RowTiles.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/RunCancellation.h"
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

// Records the kernel's ids of the threads that call Record, each call waiting (for at most 10 s)
// until `threads` threads have called it.
class ThreadRecorder {
 public:
  explicit ThreadRecorder(std::size_t threads) : threads_(threads) {}

  void Record() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.insert(static_cast<long>(syscall(SYS_gettid)));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.size() >= threads_) return;
      }
      std::this_thread::yield();
    }
  }

  std::set<long> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  const std::size_t threads_;
  std::mutex mutex_;
  std::set<long> seen_;
};

TEST(RowTiles, LargePassesSpreadOverTheThreadsAllowed) {
  if (UsableCpuCount() < 2) GTEST_SKIP() << "one CPU";
  LibraryThreadLimitScope scope(2);
  EXPECT_EQ(LibraryThreadCount(), 2);
  // Each tile waits until a second thread has taken a tile, which only a pass spread over two threads
  // can give.
  ThreadRecorder recorder(2);
  ForEachRowTile(64, 8, 1.0e9, [&](std::size_t, std::size_t, std::size_t) { recorder.Record(); });
  EXPECT_EQ(recorder.Seen().size(), 2u);
}

// The threads that ran a pass of 64 tiles on `threads` threads.
std::set<long> ThreadsOfAPass(std::size_t threads) {
  ThreadRecorder recorder(threads);
  ForEachRowTile(64, 1, 1.0e9, [&](std::size_t, std::size_t, std::size_t) { recorder.Record(); });
  return recorder.Seen();
}

// The threads that ran a loop of 64 chunks given to ParallelForOnSharedThreads with `own`.
std::set<long> ThreadsOfASharedLoop(WorkerThreadGroup& own) {
  ThreadRecorder recorder(static_cast<std::size_t>(own.Threads()));
  ParallelForOnSharedThreads(own, 0, 64, 1, [&](std::size_t, std::size_t) { recorder.Record(); });
  return recorder.Seen();
}

std::size_t Shared(const std::set<long>& a, const std::set<long>& b) {
  std::vector<long> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both.size();
}

TEST(RowTiles, PassesUnderAScopeShareWorkersThatEndWithIt) {
  if (UsableCpuCount() < 3) GTEST_SKIP() << "fewer than three CPUs";
  LibraryThreadLimitScope limit(2);
  // Without a scope each pass starts a worker of its own: only the caller is common to two passes.
  const std::set<long> first = ThreadsOfAPass(2);
  const std::set<long> second = ThreadsOfAPass(2);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(Shared(first, second), 1u);
  std::set<long> kept;
  {
    const RowTileThreadScope scope;
    kept = ThreadsOfAPass(2);
    EXPECT_EQ(ThreadsOfAPass(2), kept);
    // A new limit takes a new group of that many threads, kept in turn.
    LibraryThreadLimitScope wider(3);
    const std::set<long> three = ThreadsOfAPass(3);
    EXPECT_EQ(three.size(), 3u);
    EXPECT_EQ(ThreadsOfAPass(3), three);
    for (const long tid : three) {
      if (tid != static_cast<long>(syscall(SYS_gettid))) kept.insert(tid);
    }
  }
  // Every worker the scope started has been joined.
  for (const long tid : kept) {
    if (tid == static_cast<long>(syscall(SYS_gettid))) continue;
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) << tid;
  }
}

TEST(RowTiles, OtherLoopsUnderAScopeRunOnThePassesWorkers) {
  if (UsableCpuCount() < 3) GTEST_SKIP() << "fewer than three CPUs";
  LibraryThreadLimitScope limit(3);
  // Without a scope the loop runs on its own group.
  WorkerThreadGroup alone(3);
  const std::set<long> own_threads = ThreadsOfASharedLoop(alone);
  EXPECT_EQ(own_threads.size(), 3u);
  EXPECT_EQ(ThreadsOfASharedLoop(alone), own_threads);
  const RowTileThreadScope scope;
  const std::set<long> pass = ThreadsOfAPass(3);
  ASSERT_EQ(pass.size(), 3u);
  EXPECT_EQ(Shared(pass, own_threads), 1u);
  // A group of the library's thread count lends its loops to the scope's workers, and starts none.
  WorkerThreadGroup same(3);
  EXPECT_EQ(ThreadsOfASharedLoop(same), pass);
  // One of another count keeps its loops on its own threads.
  WorkerThreadGroup fewer(2);
  const std::set<long> two = ThreadsOfASharedLoop(fewer);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(Shared(two, pass), 1u);
  // A pass called from inside a shared loop, on the caller or on a worker, covers every row.
  std::vector<std::atomic<int>> visits(8 * 1000);
  ParallelForOnSharedThreads(same, 0, 8, 1, [&](std::size_t first, std::size_t) {
    ForEachRowTile(1000, 10, 1.0e9, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) visits[first * 1000 + r].fetch_add(1);
    });
  });
  for (std::size_t k = 0; k < visits.size(); ++k) ASSERT_EQ(visits[k].load(), 1) << k;
  // The scope's workers still take the next pass.
  EXPECT_EQ(ThreadsOfAPass(3), pass);
}

TEST(RowTiles, APassInsideAPassUnderAScopeCoversEveryRow) {
  LibraryThreadLimitScope limit(3);
  const RowTileThreadScope scope;
  std::vector<std::atomic<int>> visits(8 * 1000);
  ForEachRowTile(8, 1, 1.0e9, [&](std::size_t tile, std::size_t, std::size_t) {
    ForEachRowTile(1000, 10, 1.0e9, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) visits[tile * 1000 + r].fetch_add(1);
    });
  });
  for (std::size_t k = 0; k < visits.size(); ++k) ASSERT_EQ(visits[k].load(), 1) << k;
}

TEST(RowTiles, RethrowTheFirstFailureAfterEveryTileHasStopped) {
  LibraryThreadLimitScope scope(4);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "under a scope" : "without a scope");
    std::unique_ptr<RowTileThreadScope> pass_threads;
    if (shared) pass_threads = std::make_unique<RowTileThreadScope>();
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
    // The next pass runs every tile.
    std::atomic<int> tiles{0};
    ForEachRowTile(1000, 10, 1.0e9, [&](std::size_t, std::size_t, std::size_t) { tiles.fetch_add(1); });
    EXPECT_EQ(tiles.load(), 100);
  }
}

TEST(RowTiles, ACancelledCallStopsBetweenTilesAndTheRequestCanBeCleared) {
  for (const double work_per_row : {1.0, 1e9}) {  // on the caller alone, and on threads
    SCOPED_TRACE(work_per_row);
    std::atomic<int> tiles{0};
    const auto body = [&](std::size_t tile, std::size_t, std::size_t) {
      if (tile == 2) RequestRunCancellation();
      ++tiles;
    };
    EXPECT_THROW(ForEachRowTile(1000, 10, work_per_row, body), RunCancelled);
    ClearRunCancellation();
    // Every tile already handed out finishes; none starts after the request is seen.
    EXPECT_LT(tiles.load(), 100);
    tiles = 0;
    ForEachRowTile(1000, 10, work_per_row, [&](std::size_t, std::size_t, std::size_t) { ++tiles; });
    EXPECT_EQ(tiles.load(), 100);
  }
}

}  // namespace
}  // namespace tarnella
