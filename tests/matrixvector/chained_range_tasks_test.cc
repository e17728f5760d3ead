#include "matrixvector/chained_range_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnella {
namespace {

using Block = std::pair<std::size_t, std::size_t>;

struct Record {
  std::mutex mutex;
  std::vector<Block> blocks;
  std::vector<std::thread::id> threads;  // in the order of `blocks`
};

TEST(RunChainedRangeTasks, CutsTheRangeFromTheFrontOneThreadPerBlock) {
  struct Case {
    const char* label;
    std::size_t begin, end, block;
    std::vector<Block> want;
  };
  for (const Case& c : {
           Case{"empty range", 0, 0, 5, {}},
           Case{"begin past end", 5, 3, 1, {}},
           Case{"one element, whole-matrix block 0/2+1", 0, 1, 1, {{0, 1}}},
           Case{"two elements, block 2/2+1", 0, 2, 2, {{0, 2}}},
           Case{"three elements, block 3/2+1", 0, 3, 2, {{0, 2}, {2, 3}}},
           Case{"ten elements, block 10/2+1", 0, 10, 6, {{0, 6}, {6, 10}}},
           Case{"twelve elements, block 12/6+1", 0, 12, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 12}}},
           Case{"five elements, block 5/6+1", 0, 5, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
           Case{"block 0 counts as 1", 0, 3, 0, {{0, 1}, {1, 2}, {2, 3}}},
           Case{"block longer than the range", 0, 4, 9, {{0, 4}}},
           Case{"offset range", 4, 9, 2, {{4, 6}, {6, 8}, {8, 9}}},
       }) {
    SCOPED_TRACE(c.label);
    Record record;
    RunChainedRangeTasks(c.begin, c.end, c.block, [&record](std::size_t b, std::size_t e) {
      std::lock_guard<std::mutex> lock(record.mutex);
      record.blocks.emplace_back(b, e);
      record.threads.push_back(std::this_thread::get_id());
    });
    std::vector<Block> sorted = record.blocks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.want);
    // Every block on a thread of its own, the first one on the caller's.
    EXPECT_EQ(std::set<std::thread::id>(record.threads.begin(), record.threads.end()).size(), c.want.size());
    for (std::size_t i = 0; i < record.blocks.size(); ++i) {
      if (record.blocks[i].first == c.begin) {
        EXPECT_EQ(record.threads[i], std::this_thread::get_id());
      }
    }
  }
}

TEST(RunChainedRangeTasks, StartsTheSuccessorBeforeTreatingItsOwnBlock) {
  // Each of the four blocks waits until all four have begun: only a chain that launches before it
  // works gets them all running at once. The timeout turns a wrong order into a failure, not a hang.
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  std::atomic<int> timed_out{0};
  RunChainedRangeTasks(0, 8, 2, [&](std::size_t, std::size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrived;
    all_arrived.notify_all();
    if (!all_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 4; })) ++timed_out;
  });
  EXPECT_EQ(arrived, 4);
  EXPECT_EQ(timed_out.load(), 0);
}

// Four blocks of 3 over [0, 12); the blocks listed in `failing` throw "block <begin>", and the last
// block is slow, so a caller that did not wait for it would see it unfinished.
struct ChainOutcome {
  std::string error;  // empty: nothing reached the caller
  std::vector<bool> finished;
};

ChainOutcome RunTwelveWithFailures(const std::set<std::size_t>& failing) {
  std::vector<std::atomic<bool>> finished(4);
  ChainOutcome outcome;
  try {
    RunChainedRangeTasks(0, 12, 3, [&](std::size_t b, std::size_t) {
      if (b == 9) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished[b / 3] = true;
      if (failing.count(b) != 0) throw std::runtime_error("block " + std::to_string(b));
    });
  } catch (const std::runtime_error& e) {
    outcome.error = e.what();
  }
  for (const std::atomic<bool>& f : finished) outcome.finished.push_back(f.load());
  return outcome;
}

TEST(RunChainedRangeTasks, AFailureReachesTheCallerAfterEveryTaskHasFinished) {
  struct Case {
    const char* label;
    std::set<std::size_t> failing;
    const char* want;
  };
  for (const Case& c : {
           Case{"none", {}, ""},
           Case{"the third of four", {6}, "block 6"},
           Case{"the first, while the slow last one still runs", {0}, "block 0"},
           Case{"the last", {9}, "block 9"},
           // A block's own failure comes before its successor's, so the earliest block wins.
           Case{"second and third", {3, 6}, "block 3"},
           Case{"first and last", {0, 9}, "block 0"},
       }) {
    SCOPED_TRACE(c.label);
    const ChainOutcome outcome = RunTwelveWithFailures(c.failing);
    EXPECT_EQ(outcome.error, c.want);
    EXPECT_EQ(outcome.finished, std::vector<bool>(4, true));
  }
}

}  // namespace
}  // namespace tarnella
