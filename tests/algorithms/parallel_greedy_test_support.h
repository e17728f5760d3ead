// Helpers of the multi-threaded runner tests: a block greedy that records every call it gets,
// scripted block outcomes, and the greedy family's plain greedy as a GreedyAlgorithmFunction.
#ifndef TARNELLA_TESTS_ALGORITHMS_PARALLEL_GREEDY_TEST_SUPPORT_H
#define TARNELLA_TESTS_ALGORITHMS_PARALLEL_GREEDY_TEST_SUPPORT_H

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella::testing {

// What one call of a block greedy was given.
struct BlockCall {
  int budget;
  std::vector<int> candidates;  // sorted
  bool regenerate;              // the shared first-step gains were to be (re)computed
  bool operator==(const BlockCall& other) const {
    return budget == other.budget && candidates == other.candidates && regenerate == other.regenerate;
  }
};

inline std::ostream& operator<<(std::ostream& out, const BlockCall& call) {
  out << "{budget " << call.budget << ", regenerate " << call.regenerate << ", candidates";
  for (const int e : call.candidates) out << ' ' << e;
  return out << '}';
}

// Wraps a block greedy and records each call under a lock, in the order the calls begin.
class RecordingBlockGreedy {
 public:
  explicit RecordingBlockGreedy(GreedyAlgorithmFunction inner) : inner_(std::move(inner)) {}

  GreedyAlgorithmFunction AsFunction() {
    return [this](const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
                  const Set& candidates, const Set& inclusion, const Set& base, double tuning,
                  GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                  std::vector<float>* gains, double* value, greedy_max::GreedyAncillaryResults* ancillary) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(
            BlockCall{budget, Sorted(candidates), ancillary != nullptr && ancillary->regenerate});
      }
      return inner_(f, constraint, budget, candidates, inclusion, base, tuning, permit, result, order, gains,
                    value, ancillary);
    };
  }

  std::vector<BlockCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  GreedyAlgorithmFunction inner_;
  mutable std::mutex mutex_;
  std::vector<BlockCall> calls_;
};

// The calls from `begin` to `end` sorted by their candidates: the calls of one stage begin in any order.
inline std::vector<BlockCall> SortedCalls(std::vector<BlockCall> calls, size_t begin, size_t end) {
  std::vector<BlockCall> stage(calls.begin() + begin, calls.begin() + end);
  std::sort(stage.begin(), stage.end(),
            [](const BlockCall& a, const BlockCall& b) { return a.candidates < b.candidates; });
  return stage;
}

// A block run's outcome, written back as a greedy would: the solution is the order's elements.
struct ScriptedOutcome {
  std::vector<int> order;
  std::vector<float> gains;  // left empty to play a greedy that reports no gains
  double value;
};

// A block greedy that answers each call from `outcomes`, keyed by the smallest candidate; a call
// whose key is missing writes nothing but an empty solution, like a run that returns early.
inline GreedyAlgorithmFunction ScriptedBlockGreedy(std::map<int, ScriptedOutcome> outcomes) {
  return [outcomes = std::move(outcomes)](
             const SubmodularFunction& f, const DownClosedSetConstraint&, int, const Set& candidates,
             const Set&, const Set&, double, GainPermit, UnorderedHashSet* result, std::vector<int>* order,
             std::vector<float>* gains, double* value, greedy_max::GreedyAncillaryResults*) {
    const std::vector<int> elements = Sorted(candidates);
    const auto found = elements.empty() ? outcomes.end() : outcomes.find(elements.front());
    if (found == outcomes.end()) {
      if (result != nullptr) *result = UnorderedHashSet(f.GroundSetSize());
      return false;
    }
    const ScriptedOutcome& outcome = found->second;
    if (result != nullptr) {
      *result = UnorderedHashSet(f.GroundSetSize());
      for (const int e : outcome.order) result->insert(e);
    }
    if (order != nullptr) *order = outcome.order;
    if (gains != nullptr) *gains = outcome.gains;
    if (value != nullptr) *value = outcome.value;
    return true;
  };
}

// The plain greedy, handed the runner's arguments unchanged.
inline GreedyAlgorithmFunction PlainBlockGreedy() {
  return [](const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
            const Set& candidates, const Set& inclusion, const Set& base, double tuning, GainPermit permit,
            UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains, double* value,
            greedy_max::GreedyAncillaryResults* ancillary) {
    return GreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base, tuning, permit,
                                         result, order, gains, value, ancillary);
  };
}

// Element v covers a concept of its own weighing v + 1: every greedy takes the heaviest elements.
inline WeightedCoverageFunction HeavierLaterCoverage(int n) {
  std::vector<std::vector<int>> covers;
  std::vector<double> weights;
  for (int v = 0; v < n; ++v) {
    covers.push_back({v});
    weights.push_back(v + 1);
  }
  return WeightedCoverageFunction(covers, weights);
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_ALGORITHMS_PARALLEL_GREEDY_TEST_SUPPORT_H
