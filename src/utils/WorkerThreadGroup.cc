/*
 * Splits an index range over threads that sleep between loops. ParallelFor describes the loop in
 * the shared fields under the mutex, moves the generation on and wakes the workers, then claims
 * chunks itself through RunChunks beside them. Each worker that leaves the loop counts itself off
 * under the same mutex, and the last one wakes the caller. The fields hold a single loop, so one
 * ParallelFor call must return before another starts on the same group. The two free functions
 * help choose how many threads a group gets.
 */
#include "utils/WorkerThreadGroup.h"

#include <sched.h>

#include <algorithm>

namespace tarnella {

int UsableCpuCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The process's own mask counts as overlapping, so on 8 CPUs four unbound processes give sharing =
// 4 and 8 / 4 = 2 threads each. The division rounds down: three processes on 4 CPUs get one thread
// each. A `self` outside `masks` throws std::out_of_range.
int ThreadShareOfCpus(const std::vector<cpu_set_t>& masks, size_t self) {
  const cpu_set_t& mine = masks.at(self);
  int sharing = 0;
  for (const cpu_set_t& other : masks) {
    cpu_set_t both;
    CPU_AND(&both, &mine, &other);
    if (CPU_COUNT(&both) > 0) ++sharing;
  }
  return std::max(1, CPU_COUNT(&mine) / std::max(1, sharing));
}

WorkerThreadGroup::WorkerThreadGroup(int threads) : threads_(std::max(1, threads)) {}

WorkerThreadGroup::~WorkerThreadGroup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The flag was set under the mutex, so a worker either sees it before it sleeps or is already
  // waiting for this wake-up.
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerThreadGroup::StartWorkers() {
  workers_.reserve(static_cast<size_t>(threads_ - 1));
  try {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // A thread that cannot be started leaves the loops to the caller and the workers that did start.
  }
}

void WorkerThreadGroup::RunChunks() {
  for (;;) {
    if (failed_.load(std::memory_order_relaxed)) return;
    // The atomic add gives each chunk to one thread. For the range 0 to 10 in chunks of 4 the
    // claims are 0, 4 and 8, the last cut to [8, 10); a claim of 12 ends the loop. Relaxed order
    // is enough, because the loop's other fields were published through the mutex.
    const size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= end_) return;
    try {
      (*body_)(begin, std::min(end_, begin + chunk_));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void WorkerThreadGroup::WorkerLoop() {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The generation starts at 0 and the first loop makes it 1, so a worker that gets here after
      // the notification still finds the loop. Comparing with `seen` also keeps it from entering
      // one loop twice.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    RunChunks();
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --pending_workers_ == 0;
    }
    if (last) done_.notify_one();
  }
}

void WorkerThreadGroup::ParallelFor(size_t begin, size_t end, size_t chunk,
                                    const std::function<void(size_t, size_t)>& body) {
  if (begin >= end) return;
  chunk = std::max<size_t>(1, chunk);
  if (threads_ == 1 || end - begin <= chunk) {
    body(begin, end);
    return;
  }
  if (workers_.empty()) StartWorkers();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    end_ = end;
    chunk_ = chunk;
    next_.store(begin, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    // Counts the workers that really started, which may be fewer than threads_ - 1. With none, the
    // wait below ends at once and the caller has run every chunk.
    pending_workers_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  RunChunks();
  std::exception_ptr failure;
  {
    // Every worker passes through every loop, also one that wakes after the range is used up, so no
    // worker can still be reading this loop's body when the next loop is set up.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_workers_ == 0; });
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarnella
