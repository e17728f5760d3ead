// Cooperative cancellation of a library call: a front that is asked to stop (the Python module, on
// Ctrl-C) requests it, and the long loops (the greedy's steps, the tiled passes' tiles, the run's
// phases) look at the request between steps and throw RunCancelled, which unwinds the call like any
// other error, so that every thread is joined and every buffer freed. The programs never request it.
#ifndef TARNELLA_UTILS_RUNCANCELLATION_H
#define TARNELLA_UTILS_RUNCANCELLATION_H

#include <atomic>
#include <stdexcept>

namespace tarnella {

// The error a cancelled call ends with: "Interrupted.".
class RunCancelled : public std::runtime_error {
 public:
  RunCancelled() : std::runtime_error("Interrupted.") {}
};

// Process-wide, so that the request reaches the call's worker threads as well.
extern std::atomic<bool> RunCancellationRequested;

inline void RequestRunCancellation() { RunCancellationRequested.store(true, std::memory_order_relaxed); }
inline void ClearRunCancellation() { RunCancellationRequested.store(false, std::memory_order_relaxed); }

[[noreturn]] void ThrowRunCancelled();

// One relaxed load when nothing is requested.
inline void ThrowIfRunCancelled() {
  if (RunCancellationRequested.load(std::memory_order_relaxed)) ThrowRunCancelled();
}

}  // namespace tarnella

#endif  // TARNELLA_UTILS_RUNCANCELLATION_H
