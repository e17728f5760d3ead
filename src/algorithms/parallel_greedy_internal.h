// Pieces shared by the two multi-threaded greedy runners: starting a block run as a task, starting
// the block tasks and joining them all, the block-size texts of their debug lines, and the gain-preserving
// merge of thread orders. Nothing here throws a located message of its own: the runners raise their own
// errors, so that every message names the runner that failed.
#ifndef TARNELLA_ALGORITHMS_PARALLEL_GREEDY_INTERNAL_H
#define TARNELLA_ALGORITHMS_PARALLEL_GREEDY_INTERNAL_H

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"

namespace tarnella {

class Set;

namespace parallel_greedy_internal {

// The library may start each block task on a thread of its own or defer it to its join.
inline constexpr std::launch kBlockTaskLaunchPolicy = std::launch::async | std::launch::deferred;

// Where one block run writes: its solution, its order and gains (null where not kept) and its value.
struct BlockRunOutputs {
  UnorderedHashSet* solution;
  std::vector<int>* order;
  std::vector<float>* gains;
  double* value;
};

// Starts `greedy` over `block` with budget `kt` as a block task; the task holds a copy of `greedy`
// and refers to everything else, which must outlive it. The block runs of a stage share `ancillary`.
std::future<bool> StartBlockRun(const GreedyAlgorithmFunction& greedy, const SubmodularFunction& f,
                                const DownClosedSetConstraint& constraint, int kt, const Set& block,
                                const Set& inclusion, const Set& base, double tuning, GainPermit permit,
                                BlockRunOutputs outputs, greedy_max::GreedyAncillaryResults* ancillary);

// Starts task i (start_task(i) returns its future) into *futures[i] for every i in order, then
// waits for every task in index order. The tasks use the caller's slots and blocks, so no task may
// outlive this call: every started task has finished before it returns or throws, also when a task
// or a start fails. The first exception in index order is rethrown; later ones are dropped.
template <class StartTask>
void StartAndJoinTasks(const std::vector<std::future<bool>*>& futures, StartTask start_task) {
  size_t started = 0;
  try {
    for (; started < futures.size(); ++started) *futures[started] = start_task(started);
  } catch (...) {
    for (size_t i = 0; i < started; ++i) {
      // A deferred task that never ran touches nothing; dropping it is enough.
      if (futures[i]->valid() &&
          futures[i]->wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
        futures[i]->wait();
      }
    }
    throw;
  }
  std::exception_ptr first_error;
  for (std::future<bool>* future : futures) {
    try {
      future->get();
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

// "4,4,3,": each size followed by a comma, as the runners' debug lines print block sizes.
inline std::string SizesText(const std::vector<int>& sizes) {
  std::string text;
  for (const int size : sizes) {
    text += std::to_string(size);
    text += ',';
  }
  return text;
}

// What the merge reads of one thread's run: its order, its gains (empty when the greedy reports
// none) and its value.
struct ThreadOutcome {
  const std::vector<int>* order;
  const std::vector<float>* gains;
  double value;
};

// Inserts into `merged` the shortest prefix of each thread's order whose gains, summed in single
// precision, reach `preserve_fraction` of the thread's value, or the whole order. A thread without
// gains (the threshold greedy reports none) gives its whole order, since nothing tells which part
// carries its value. Sets prefix_lengths[i] to the number of elements taken from thread i and
// returns the total length of the orders.
int TakeGainPreservingPrefixes(const std::vector<ThreadOutcome>& threads, float preserve_fraction,
                               Set& merged, std::vector<int>& prefix_lengths);

// While |merged| <= K, passes over the threads in order, each thread that has elements left past
// its prefix inserting the next one. Stops after a pass that leaves |merged| > K or when every
// order is used up. Returns whether |merged| reached K.
bool TopUpFromOrders(const std::vector<ThreadOutcome>& threads, int effective_cardinality, Set& merged,
                     std::vector<int>& prefix_lengths);

}  // namespace parallel_greedy_internal
}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_PARALLEL_GREEDY_INTERNAL_H
