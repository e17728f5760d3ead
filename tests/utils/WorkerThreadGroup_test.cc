/*
 * Checks how a loop is split over worker threads and how many threads a process should take. The
 * first tests run ParallelFor and look at what its callback received: index coverage, chunk size,
 * an exception handed back to the caller, and the case of a single thread. The others compare the
 * CPU count with an affinity mask set in a forked child, and divide CPUs among processes from
 * masks built by hand, so that no particular machine is needed.
 */
#include "utils/WorkerThreadGroup.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/forked_child.h"

namespace tarnella {
namespace {

using testing::ChildOutcome;
using testing::RunInForkedChild;

TEST(WorkerThreadGroup, VisitsEveryIndexOnceInEveryLoop) {
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkerThreadGroup group(threads);
    EXPECT_EQ(group.Threads(), threads);
    std::vector<std::atomic<int>> visits(1000);
    // Loops one after the other, of several sizes and chunks, on one group.
    for (int loop = 0; loop < 50; ++loop) {
      // The range shrinks by one index at both ends per loop: loop 3 covers [3, 997) in chunks of
      // at most 4.
      const size_t begin = static_cast<size_t>(loop), end = 1000 - static_cast<size_t>(loop);
      group.ParallelFor(begin, end, 1 + loop % 7, [&](size_t b, size_t e) {
        // The chunk size is a bound only with several threads; a group of one gets the whole range
        // in one call.
        if (threads > 1) {
          ASSERT_LE(e - b, static_cast<size_t>(1 + loop % 7));
        }
        for (size_t i = b; i < e; ++i) visits[i].fetch_add(1);
      });
    }
    for (size_t i = 0; i < visits.size(); ++i) {
      // Loop k covers index i when k <= i and k < 1000 - i. Index 3 is therefore met by loops 0 to
      // 3, four times, index 998 by loops 0 and 1, and the middle by all 50.
      const int loops_covering = static_cast<int>(std::min<size_t>({i + 1, 1000 - i, 50}));
      EXPECT_EQ(visits[i].load(), loops_covering) << "index " << i;
    }
  }
}

TEST(WorkerThreadGroup, RethrowsAChunksExceptionAndStaysUsable) {
  WorkerThreadGroup group(4);
  EXPECT_THROW(group.ParallelFor(0, 400, 3,
                                 [](size_t b, size_t e) {
                                   for (size_t i = b; i < e; ++i) {
                                     // One index of the range throws, so a single chunk fails
                                     // while others may still be running.
                                     if (i == 217) throw std::runtime_error("gain 217");
                                   }
                                 }),
               std::runtime_error);
  std::atomic<size_t> sum{0};
  group.ParallelFor(0, 100, 5, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) sum.fetch_add(i);
  });
  EXPECT_EQ(sum.load(), 4950u);
}

TEST(WorkerThreadGroup, CountsFewerThanOneThreadAsOne) {
  WorkerThreadGroup group(0);
  EXPECT_EQ(group.Threads(), 1);
  // A plain counter is enough here because one call is expected to take all ten indices, despite
  // the chunk size of 2.
  size_t calls = 0;
  group.ParallelFor(0, 10, 2, [&](size_t b, size_t e) {
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(e, 10u);
    ++calls;
  });
  EXPECT_EQ(calls, 1u);
}

TEST(UsableCpuCount, CountsTheCPUsOfTheAffinityMask) {
  // As under taskset: the mask is narrowed to the first one and then the first two allowed CPUs, in
  // a child so that the test process keeps its own mask. Prints the mask size and the count.
  const ChildOutcome run = RunInForkedChild([] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 2;
    std::printf("%d:%d", CPU_COUNT(&allowed), UsableCpuCount());
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    // The mask grows from pass to pass and is applied after each CPU added, so the count is
    // printed for one CPU and then for two.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      CPU_SET(cpu, &narrowed);
      ++taken;
      if (sched_setaffinity(0, sizeof(narrowed), &narrowed) != 0) return 3;
      std::printf(" %d:%d", taken, UsableCpuCount());
    }
    return 0;
  });
  ASSERT_TRUE(run.exited && run.status == 0) << run;
  // std::stoi stops at the colon, so "8:8 1:1 2:2" gives 8.
  const int all = std::stoi(run.out);
  std::string want = std::to_string(all) + ":" + std::to_string(all) + " 1:1";
  // With a single allowed CPU the child's loop makes one pass and prints no second pair.
  if (all >= 2) want += " 2:2";
  EXPECT_EQ(run.out, want);
}

TEST(ThreadShareOfCpus, SplitsTheCpusAmongTheProcessesThatShareThem) {
  const auto cpus = [](int first, int last) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    return set;
  };
  struct Case {
    const char* what;
    std::vector<cpu_set_t> masks;
    size_t self;
    int want;
  };
  // The wanted share is the size of the process's own mask divided by the number of processes on
  // it, rounded down but at least 1. In the socket case process 2 shares CPUs 4 to 7 with process
  // 3: 4 / 2 = 2.
  for (const Case& c : {
           Case{"alone on 8 CPUs", {cpus(0, 7)}, 0, 8},
           Case{"4 processes free on 4 CPUs (taskset, --bind-to none)", std::vector<cpu_set_t>(4, cpus(0, 3)),
                2, 1},
           Case{"4 processes free on 8 CPUs", std::vector<cpu_set_t>(4, cpus(0, 7)), 0, 2},
           Case{"3 processes free on 8 CPUs: 8 / 3", std::vector<cpu_set_t>(3, cpus(0, 7)), 1, 2},
           Case{"16 processes on 4 CPUs get one each", std::vector<cpu_set_t>(16, cpus(0, 3)), 5, 1},
           Case{"each bound to a CPU of its own", {cpus(0, 0), cpus(1, 1), cpus(2, 2), cpus(3, 3)}, 3, 1},
           Case{"two per socket of 4 CPUs", {cpus(0, 3), cpus(0, 3), cpus(4, 7), cpus(4, 7)}, 2, 2},
           Case{"bound to 2 CPUs each", {cpus(0, 1), cpus(2, 3), cpus(4, 5), cpus(6, 7)}, 0, 2},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ThreadShareOfCpus(c.masks, c.self), c.want);
  }
}

}  // namespace
}  // namespace tarnella
