/*
 * Runs the dispatcher that picks one greedy algorithm from a set of switches and runs it on the
 * caller's thread or through a multi-threaded runner. A Choice holds the switches and parameters,
 * Dispatch turns it into the long call, and the results come back in a DispatchOutputs or through
 * separate pointers. Which algorithm ran is read from captured log lines; the other tests compare
 * orders, gains, values and error texts. The last test runs the greedies in a forked child with
 * limited memory.
 */
#include "algorithms/GreedyAlgorithmDispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/parallel_greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/ModularFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/forked_child.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::HeavierLaterCoverage;
using testing::OptmLogCapture;
using testing::WeightedCoverageFunction;

// The switches and the parameters that the tests vary; the rest are valid defaults.
struct Choice {
  // The three switches may be set together: plain goes before stochastic, and stochastic before
  // threshold. With none set the accelerated greedy runs.
  bool plain = false;
  bool stochastic = false;
  bool threshold = false;
  // Zero runs the algorithm on the caller's thread and makes depth and ary irrelevant. Other
  // values, negative ones included, go to a runner, which checks them.
  int threads = 0;
  int depth = 0;
  int ary = 0;
  float preserve = 1.0f;
  double starting_epsilon = 0.1;
  int starting_size = 4;
  double ending_epsilon = 0.5;
  int ending_size = 2;
  // The threshold shrinks by the factor 1 - epsilon per pass, so 0.1 gives 0.9.
  double threshold_epsilon = 0.1;
  double tuning = 0.0;
};

// The result starts on a ground set of size 0, so a call has to replace it, not merely insert into
// it. The value starts at -1, which differs from the totals expected below, so a missing write
// shows.
struct DispatchOutputs {
  UnorderedHashSet result{0};
  std::vector<int> order;
  std::vector<float> gains;
  double value = -1.0;
};

// Keeps the argument order of the long call in one place. The whole ground set is the candidate
// set, and the two sets after it are empty. Output pointers are passed on as given, so a test may
// pass null for those it does not want.
bool Dispatch(const Choice& c, const SubmodularFunction& f, const DownClosedSetConstraint& constraint,
              int budget, UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains,
              double* value) {
  const int n = f.GroundSetSize();
  return RunOneOfTheGreedyAlgorithms(c.plain, c.stochastic, c.starting_epsilon, c.starting_size,
                                     c.ending_epsilon, c.ending_size, 1.0, 0.5, 1, 1, c.threshold,
                                     c.threshold_epsilon, c.threads, c.depth, c.ary, false, 1.0f, c.preserve,
                                     3, f, constraint, budget, RangeSet(n, true), RangeSet(n, false),
                                     RangeSet(n, false), c.tuning, result, order, gains, value);
}

// A choice of the dispatcher's switches, the rest at their defaults.
Choice Choose(bool plain, bool stochastic, bool threshold, int threads, int depth, int ary) {
  Choice c;
  c.plain = plain;
  c.stochastic = stochastic;
  c.threshold = threshold;
  c.threads = threads;
  c.depth = depth;
  c.ary = ary;
  return c;
}

// Asks for the four outputs at once; tests that leave some out call the overload with separate
// pointers.
bool Dispatch(const Choice& c, const SubmodularFunction& f, const DownClosedSetConstraint& constraint,
              int budget, DispatchOutputs* out) {
  return Dispatch(c, f, constraint, budget, &out->result, &out->order, &out->gains, &out->value);
}

TEST(GreedyAlgorithmDispatcher, RoutesToTheFirstChosenAlgorithmOnTheCallersThreadOrThroughARunner) {
  // The first line that each algorithm or runner logs.
  const std::vector<std::string> markers = {
      "Starting greedy max.",
      "Finished running stochastic accelerated greedy",
      "Starting threshold greedy max.",
      "Finished running accelerated greedy",
      "Starting multi-threaded greedy max (MGM).",
      "Starting hierarchical multi-threaded greedy max (HGM).",
  };
  struct Case {
    const char* name;
    Choice choice;
    std::vector<std::string> ran;
  };
  // With threads at 0 one algorithm's marker is expected; with 2 threads the runner's marker joins
  // that of the algorithm it runs on the blocks. An ary of 1 with depth 0 still means the
  // multi-threaded runner, while an ary of 2 or a depth of 1 selects the hierarchical one.
  for (const Case& c : {
           Case{"plain wins over the others", Choose(true, true, true, 0, 0, 0), {markers[0]}},
           Case{"stochastic wins over threshold", Choose(false, true, true, 0, 0, 0), {markers[1]}},
           Case{"threshold", Choose(false, false, true, 0, 0, 0), {markers[2]}},
           Case{"no switch: accelerated", Choose(false, false, false, 0, 0, 0), {markers[3]}},
           Case{"no threads: depth and ary ignored", Choose(false, false, false, 0, 2, 3), {markers[3]}},
           Case{"threads: multi-threaded runner",
                Choose(true, false, false, 2, 0, 0),
                {markers[0], markers[4]}},
           Case{
               "threshold through the runner", Choose(false, false, true, 2, 0, 1), {markers[2], markers[4]}},
           Case{"depth: hierarchical runner", Choose(false, false, false, 2, 1, 0), {markers[3], markers[5]}},
           Case{"ary: hierarchical runner", Choose(false, true, false, 2, 0, 2), {markers[1], markers[5]}},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that lines logged by an earlier route cannot count for
    // this one.
    OptmLogCapture log;
    const WeightedCoverageFunction f = HeavierLaterCoverage(16);
    const CardinalitySetConstraint four(16, 4);
    DispatchOutputs out;
    EXPECT_TRUE(Dispatch(c.choice, f, four, 4, &out));
    std::vector<std::string> ran;
    // The list is built in the order of markers, not of the log, and a marker enters it once
    // however many lines start with it. So an algorithm that a runner starts several times still
    // gives one entry, and expected lists must follow the order of markers too.
    for (const std::string& marker : markers) {
      if (!log.LinesStartingWith(marker).empty()) ran.push_back(marker);
    }
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(out.result.size(), 4);
  }
}

TEST(GreedyAlgorithmDispatcher, ReplaysTheThresholdOrderForGainsOnlyWhenOrderAndGainsAreWanted) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = HeavierLaterCoverage(16);
  const CardinalitySetConstraint four(16, 4);
  Choice threshold;
  threshold.threshold = true;
  // tau starts at 16 and shrinks by 0.9 per pass: 15 (gain 16), then 14 (15 >= 14.4), then 13 and
  // 12 (14 and 13 >= 12.96). The replay gives their gains.
  DispatchOutputs out;
  EXPECT_TRUE(Dispatch(threshold, f, four, 4, &out));
  EXPECT_EQ(out.order, (std::vector<int>{15, 14, 13, 12}));
  EXPECT_EQ(out.gains, (std::vector<float>{16, 15, 14, 13}));
  // The set is compared sorted, since its own iteration order is no part of the result; the order
  // of selection is checked through out.order.
  EXPECT_EQ(testing::Sorted(out.result), (std::vector<int>{12, 13, 14, 15}));
  // The elements taken share no weight: 16 + 15 + 14 + 13 = 58.
  EXPECT_DOUBLE_EQ(out.value, 58.0);

  // Gains are asked for without an order. No replay happens, so the vector must keep its 42 rather
  // than be cleared or filled.
  std::vector<float> untouched{42};
  UnorderedHashSet result(16);
  EXPECT_TRUE(Dispatch(threshold, f, four, 4, &result, nullptr, &untouched, nullptr));
  EXPECT_EQ(untouched, std::vector<float>{42});
  EXPECT_EQ(result.size(), 4);

  // No gains wanted: nothing to replay, and the threshold greedy's result stands.
  std::vector<int> order;
  EXPECT_TRUE(Dispatch(threshold, f, four, 4, nullptr, &order, nullptr, nullptr));
  EXPECT_EQ(order, (std::vector<int>{15, 14, 13, 12}));
}

TEST(GreedyAlgorithmDispatcher, EveryRouteStopsAtTheFirstNegativeBestGain) {
  // Element 0 costs 1, elements 1 and 2 bring 2 and 3: each route takes 2 and 1, then stops.
  const WeightedCoverageFunction f({{0}, {1}, {2}}, {-1, 2, 3});
  // The limit and the budget of 3 would both admit element 0, so just its negative gain can keep
  // it out.
  const CardinalitySetConstraint three(3, 3);
  struct Case {
    const char* name;
    bool plain, stochastic, threshold;
    int threads;
  };
  // The switches are listed by name here, not through Choose, and threads is the one runner
  // parameter that varies: depth and ary stay 0, which leaves the hierarchical runner out.
  for (const Case& c : {Case{"plain", true, false, false, 0}, Case{"accelerated", false, false, false, 0},
                        Case{"threshold", false, false, true, 0}, Case{"stochastic", false, true, false, 0},
                        Case{"plain, two threads", true, false, false, 2},
                        Case{"accelerated, two threads", false, false, false, 2}}) {
    SCOPED_TRACE(c.name);
    OptmLogCapture log;
    Choice choice;
    choice.plain = c.plain;
    choice.stochastic = c.stochastic;
    choice.threshold = c.threshold;
    choice.threads = c.threads;
    DispatchOutputs out;
    Dispatch(choice, f, three, 3, &out);
    EXPECT_EQ(testing::Sorted(out.result), (std::vector<int>{1, 2}));
    // Gains 3 and 2 make 5; taking element 0 as well would lower it to 4.
    EXPECT_DOUBLE_EQ(out.value, 5.0);
  }
}

TEST(GreedyAlgorithmDispatcher, HandsEachParameterToItsAlgorithmAndPassesItsErrorsThrough) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = HeavierLaterCoverage(16);
  const CardinalitySetConstraint four(16, 4);
  DispatchOutputs out;
  // The same function names and texts are expected with 0 and 2 threads, so an error raised under
  // the runner must reach the caller unchanged.
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    Choice threshold;
    threshold.threshold = true;
    threshold.threads = threads;
    // The two parameters differ on purpose: the message must name 1.5, which shows that the
    // threshold greedy receives threshold_epsilon and not the 0.5 of tuning.
    threshold.threshold_epsilon = 1.5;
    threshold.tuning = 0.5;
    EXPECT_THROW_SOURCE_MESSAGE(Dispatch(threshold, f, four, 4, &out), std::invalid_argument,
                                "ThresholdGreedyConstrainedMaximization",
                                "Value of tuning = 1.5, must be > 0 and < 1.");
    Choice stochastic;
    stochastic.stochastic = true;
    stochastic.threads = threads;
    // A start of 0.3 above an end of 0.2 breaks the required order of the two values.
    stochastic.starting_epsilon = 0.3;
    stochastic.ending_epsilon = 0.2;
    EXPECT_THROW_SOURCE_MESSAGE(Dispatch(stochastic, f, four, 4, &out), std::invalid_argument,
                                "StochasticAcceleratedGreedyConstrainedMaximization",
                                "Value of starting_epsilon = 0.3, must be <= ending_epsilon = 0.2.");
    // The epsilons are put back in order first (0.1 <= 0.2); otherwise their error would come up
    // again and hide the one about the sizes, 2 < 3.
    stochastic.starting_epsilon = 0.1;
    stochastic.starting_size = 2;
    stochastic.ending_size = 3;
    EXPECT_THROW_SOURCE_MESSAGE(
        Dispatch(stochastic, f, four, 4, &out), std::invalid_argument,
        "StochasticAcceleratedGreedyConstrainedMaximization",
        "Value of starting_size_of_random_subset = 2 must be >= ending_size_of_random_subset = 3.");
  }
  // No algorithm switch is set and depth and ary are 0, so -1 threads reach the multi-threaded
  // runner and are refused there.
  Choice negative;
  negative.threads = -1;
  EXPECT_THROW_SOURCE_MESSAGE(Dispatch(negative, f, four, 4, &out), std::invalid_argument,
                              "MultiThreadedGreedyConstrainedMaximization",
                              "Number of threads = -1 but must be positive.");
  // A depth of 1 moves the same bad thread count to the hierarchical runner, so the error carries
  // that function's name.
  negative.depth = 1;
  EXPECT_THROW_SOURCE_MESSAGE(Dispatch(negative, f, four, 4, &out), std::invalid_argument,
                              "HierarchicalMultiThreadedGreedyConstrainedMaximization",
                              "Number of threads = -1 but must be positive.");
}

TEST(GreedyAlgorithmDispatcher, ThresholdGreedyThroughTheRunnerSurvivesTheGainPreservingMerge) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = HeavierLaterCoverage(16);
  const CardinalitySetConstraint four(16, 4);
  Choice threshold;
  threshold.threshold = true;
  threshold.threads = 2;
  // Below the default of 1.0, so that the merge has to deal with blocks that come with an order
  // but no gains.
  threshold.preserve = 0.5f;
  // The threshold greedy reports no gains: each block's whole order {4..7} and {12..15} is merged,
  // and the final run over those eight takes 15..12.
  DispatchOutputs out;
  EXPECT_TRUE(Dispatch(threshold, f, four, 4, &out));
  // The same picks as on one thread: 4..7 from the lower block lose to 12..15 in the final run.
  EXPECT_EQ(out.order, (std::vector<int>{15, 14, 13, 12}));
  EXPECT_DOUBLE_EQ(out.value, 58.0);
}

// Every greedy of the family, on the caller's thread or through a runner, tells an allocation it could
// not make as the plain greedy does, with the size of the ground set, not as a bare std::bad_alloc: 20
// million items under an address-space limit 64 MB above what the child holds.
TEST(GreedyAlgorithmDispatcher, EveryGreedyNamesAFailedAllocationWithTheGroundSet) {
  struct Case {
    const char* name;
    Choice choice;
  };
  // Adds a tuning of 0.5 to the shared helper's choice, leaving the other parameters at their
  // defaults.
  const auto choose = [](bool plain, bool stochastic, bool threshold, int threads, int depth, int ary) {
    Choice c = Choose(plain, stochastic, threshold, threads, depth, ary);
    c.tuning = 0.5;
    return c;
  };
  for (const Case& c : {Case{"plain", choose(true, false, false, 0, 0, 0)},
                        Case{"stochastic", choose(false, true, false, 0, 0, 0)},
                        Case{"threshold", choose(false, false, true, 0, 0, 0)},
                        Case{"lazy", choose(false, false, false, 0, 0, 0)},
                        Case{"multi-threaded", choose(false, false, false, 2, 0, 0)},
                        Case{"hierarchical", choose(false, false, false, 4, 2, 0)}}) {
    SCOPED_TRACE(c.name);
    // The address-space limit applies to a whole process, so the run happens in a forked child and
    // the test process keeps its own memory.
    const testing::MemoryShortfall run =
        testing::RunOutOfMemoryInForkedChild([&](const auto& limit_address_space) {
          const OptmLogCapture log;
          const int n = 20000000;
          const ModularFunction<float> f(ModularFunction<float>::Vector::Ones(n), false);
          const CardinalitySetConstraint constraint(n, 3);
          UnorderedHashSet result(n);
          std::vector<int> order;
          std::vector<float> gains;
          double value = 0;
          // The function, the constraint and the result set are built before the limit applies, so
          // the allocation that fails belongs to the greedy. One float per item already takes
          // 20,000,000 * 4 = 80 MB, more than the 64 MB left.
          limit_address_space();
          Dispatch(c.choice, f, constraint, 3, &result, &order, &gains, &value);
        });
    // A skip leaves the whole test, so the remaining cases do not run either.
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.refused) << run.outcome;
    // The amount of memory depends on the machine and the process, so the compared text carries N
    // in its place.
    EXPECT_EQ(
        run.text,
        "The greedy ran out of memory, its input a ground set of 20000000 items; this process may use N "
        "(its address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
        "unlimited), or run on fewer items.");
  }
}

}  // namespace
}  // namespace tarnella
