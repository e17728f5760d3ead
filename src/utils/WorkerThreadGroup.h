// Worker threads that live for one library call: started on the first parallel loop, joined by the
// destructor, so no thread outlives the call that made the group. The calling thread takes part in
// every loop. A loop hands out chunks of an index range through one atomic counter; the first
// exception thrown by any chunk stops the handing out and is rethrown to the caller once every
// thread has left the loop.
#ifndef TARNELLA_UTILS_WORKERTHREADGROUP_H
#define TARNELLA_UTILS_WORKERTHREADGROUP_H

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnella {

// The CPUs the calling thread may run on (its affinity mask, which taskset, cgroup CPU sets and
// container limits narrow), at least 1; the hardware's thread count when the mask cannot be read.
int UsableCpuCount();

// The threads a process may start when other processes of the same run share the host: its CPUs
// split evenly among the processes whose CPUs overlap its own, at least 1. `masks` holds every such
// process's affinity mask, its own at `self`. P processes free to run anywhere on C CPUs get C / P
// threads each, so that together they do not oversubscribe the CPUs; a process bound to CPUs of its
// own keeps them all.
int ThreadShareOfCpus(const std::vector<cpu_set_t>& masks, size_t self);

class WorkerThreadGroup {
 public:
  // A group of `threads` threads in all, the caller counted; fewer than 1 counts as 1.
  explicit WorkerThreadGroup(int threads);
  ~WorkerThreadGroup();
  WorkerThreadGroup(const WorkerThreadGroup&) = delete;
  WorkerThreadGroup& operator=(const WorkerThreadGroup&) = delete;

  int Threads() const { return threads_; }

  // Calls body(begin, end) over chunks of at most `chunk` indices covering [begin, end), on the
  // caller and the workers; returns when all chunks are done and rethrows the first exception. A
  // group of one thread, or a range of one chunk, is one call on the caller.
  void ParallelFor(size_t begin, size_t end, size_t chunk, const std::function<void(size_t, size_t)>& body);

 private:
  void StartWorkers();
  void WorkerLoop();
  void RunChunks();

  const int threads_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable wake_;  // workers wait here for a new loop or for the end
  std::condition_variable done_;  // the caller waits here for the workers to leave a loop
  unsigned long long generation_ = 0;
  bool stopping_ = false;
  int pending_workers_ = 0;  // workers yet to leave the loop in progress
  std::exception_ptr failure_;

  // The loop in progress; written by the caller under the mutex before the generation moves on.
  const std::function<void(size_t, size_t)>* body_ = nullptr;
  size_t end_ = 0;
  size_t chunk_ = 1;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_WORKERTHREADGROUP_H
