#include "utils/WorkerThreadGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnella {
namespace {

TEST(WorkerThreadGroup, VisitsEveryIndexOnceInEveryLoop) {
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkerThreadGroup group(threads);
    EXPECT_EQ(group.Threads(), threads);
    std::vector<std::atomic<int>> visits(1000);
    // Loops one after the other, of several sizes and chunks, on one group.
    for (int loop = 0; loop < 50; ++loop) {
      const size_t begin = static_cast<size_t>(loop), end = 1000 - static_cast<size_t>(loop);
      group.ParallelFor(begin, end, 1 + loop % 7, [&](size_t b, size_t e) {
        if (threads > 1) {
          ASSERT_LE(e - b, static_cast<size_t>(1 + loop % 7));
        }
        for (size_t i = b; i < e; ++i) visits[i].fetch_add(1);
      });
    }
    for (size_t i = 0; i < visits.size(); ++i) {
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
  size_t calls = 0;
  group.ParallelFor(0, 10, 2, [&](size_t b, size_t e) {
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(e, 10u);
    ++calls;
  });
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace tarnella
