/*
 * Launches a block's greedy as a future and, once the runs are joined, selects from their orders
 * the candidates for the final run. The selection has two steps that share `merged` and
 * `prefix_lengths`: the prefixes are taken first, and the top-up resumes from the recorded
 * lengths, so it needs the same threads in the same order.
 */
#include "algorithms/parallel_greedy_internal.h"

#include <algorithm>

#include "sets/Set.h"

namespace tarnella::parallel_greedy_internal {

std::future<bool> StartBlockRun(const GreedyAlgorithmFunction& greedy, const SubmodularFunction& f,
                                const DownClosedSetConstraint& constraint, int kt, const Set& block,
                                const Set& inclusion, const Set& base, double tuning, GainPermit permit,
                                BlockRunOutputs outputs, greedy_max::GreedyAncillaryResults* ancillary) {
  return std::async(kBlockTaskLaunchPolicy,
                    [&f = f, &constraint = constraint, &block = block, &inclusion = inclusion, &base = base,
                     kt, tuning, permit, greedy = greedy, outputs, ancillary]() {
                      return greedy(f, constraint, kt, block, inclusion, base, tuning, permit,
                                    outputs.solution, outputs.order, outputs.gains, outputs.value, ancillary);
                    });
}

int TakeGainPreservingPrefixes(const std::vector<ThreadOutcome>& threads, float preserve_fraction,
                               Set& merged, std::vector<int>& prefix_lengths) {
  prefix_lengths.assign(threads.size(), 0);
  int total = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    const std::vector<int>& order = *threads[i].order;
    const std::vector<float>& gains = *threads[i].gains;
    if (order.empty()) continue;
    total += static_cast<int>(order.size());
    if (gains.empty()) {
      for (const int e : order) merged.insert(e);
      prefix_lengths[i] = static_cast<int>(order.size());
      continue;
    }
    // The sum runs in float, as the gains are stored, and is compared widened to double.
    const size_t summable = std::min(order.size(), gains.size());
    // With a share of 0.5, a value of 10 and gains 4, 3, 2 the target is 5: 4 falls short, 4 + 3
    // reaches it, and two elements are taken. The first element is taken whatever the target, and
    // `summable` keeps the loop inside both lists.
    const double target = static_cast<double>(preserve_fraction) * threads[i].value;
    float sum = gains[0];
    merged.insert(order[0]);
    size_t taken = 1;
    while (static_cast<double>(sum) < target && taken < summable) {
      sum += gains[taken];
      merged.insert(order[taken]);
      ++taken;
    }
    prefix_lengths[i] = static_cast<int>(taken);
  }
  return total;
}

bool TopUpFromOrders(const std::vector<ThreadOutcome>& threads, int effective_cardinality, Set& merged,
                     std::vector<int>& prefix_lengths) {
  // The size is tested only between passes, so `merged` can overshoot: at K = 5 with 5 elements,
  // three threads can bring it to 8.
  while (merged.size() <= effective_cardinality) {
    bool any_left = false;
    for (size_t i = 0; i < threads.size(); ++i) {
      const std::vector<int>& order = *threads[i].order;
      if (prefix_lengths[i] >= static_cast<int>(order.size())) continue;
      merged.insert(order[prefix_lengths[i]]);
      // The position advances even when the element was already in `merged`, so the loop ends
      // although the size did not grow.
      ++prefix_lengths[i];
      any_left = true;
    }
    if (!any_left) break;
  }
  return merged.size() >= effective_cardinality;
}

}  // namespace tarnella::parallel_greedy_internal
