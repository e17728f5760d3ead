/*
 * Checks a greedy maximiser that gives each thread one block of the candidates, runs a greedy on
 * the blocks side by side, merges what they chose and runs the greedy once more over the merged
 * set. The answer is that final run, unless a block's own solution has a strictly larger value.
 * The tests use small coverage functions with traced results, or scripted outcomes where only the
 * merge matters, and a recorder shows which candidates and budget each run got. Block runs and the
 * final run also share stored first-step gains. A run with work to do needs the "optm" logger,
 * which a log capture registers for its lifetime.
 */
#include "algorithms/multiThreadedGreedyMax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/parallel_greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::BlockCall;
using testing::OptmLogCapture;
using testing::PlainBlockGreedy;
using testing::RecordingBlockGreedy;
using testing::ScriptedBlockGreedy;
using testing::ScriptedOutcome;
using testing::Sorted;
using testing::SortedCalls;
using testing::WeightedCoverageFunction;

// The function name that the source-message checks expect an error to come from, so it must match
// the runner's name.
constexpr char kRunner[] = "MultiThreadedGreedyConstrainedMaximization";

// Concepts A..G weigh 5, 4, 1, 1, 3, 2, 0.5. Element 2 covers A and C, every other element at most
// one concept. Blocks of the ground set in four: {0,1} {2,3} {4,5} {6,7}.
WeightedCoverageFunction FourBlockCoverage() {
  // The single values of elements 0 to 7 are 5, 4, 6, 1, 3, 0, 2 and 0.5. Elements 0 and 2 are the
  // only two that share a concept, so once 2 is taken the gain of 0 drops from 5 to 0 while the
  // other gains stay as they are.
  return WeightedCoverageFunction({{0}, {1}, {0, 2}, {3}, {4}, {}, {5}, {6}}, {5, 4, 1, 1, 3, 2, 0.5});
}

// Element 2 (value 7) is a trap: it covers half of what 0 (6) and 1 (5.5) cover together.
WeightedCoverageFunction TrapCoverage() {
  // Elements 0 and 1 share no concept and together give 11.5. After element 2 the best gain left
  // is 3 from element 0, for a total of 10, so a greedy that sees all of them ends below the pair.
  return WeightedCoverageFunction({{0, 1}, {2, 3}, {0, 2, 4}, {}}, {3, 3, 3, 2.5, 1});
}

// The outputs of one run. The value starts at -1, which the coverage values in these tests cannot
// reach, so an untouched value can be told from a written one.
struct ParallelOutputs {
  UnorderedHashSet result{0};
  std::vector<int> order;
  std::vector<float> gains;
  double value = -1.0;
};

// Runs the parallel greedy with nothing forced into the solution. The blocks are cut in element
// order unless random_split is set, and most traces here depend on that order; the seed matters
// for the random split.
bool RunMgm(const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget,
            const Set& candidates, int threads, float fraction, float preserve,
            const GreedyAlgorithmFunction& greedy, ParallelOutputs* out, bool random_split = false,
            int seed = 0) {
  const int n = f.GroundSetSize();
  return MultiThreadedGreedyConstrainedMaximization(f, constraint, budget, candidates, RangeSet(n, false),
                                                    RangeSet(n, false), 0.0, StopAtNegativeGain, threads,
                                                    random_split, fraction, preserve, seed, greedy,
                                                    &out->result, &out->order, &out->gains, &out->value);
}

// The block budget is a share of K plus 1, cut to a whole number, so a block may pass on at least
// one element even when its share is below one: 2 * 0.25 + 1 = 1.5 gives 1. The price is the lost
// element 1, and with it a value of 10 instead of 9.
TEST(MultiThreadedGreedy, FourThreadsChooseOneElementPerBlockThenRunOverTheirUnion) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = FourBlockCoverage();
  const CardinalitySetConstraint two(8, 2);
  ParallelOutputs out;
  // kt = (int)(2 * 0.25 + 1) = 1: the blocks take 0 (5), 2 (6), 4 (3) and 6 (2). Over {0,2,4,6} the
  // final run takes 2 (6), then 4 (3), since 0 adds nothing once A is covered. The lone greedy
  // would take 1 (4) second, but no block passed 1 on.
  EXPECT_TRUE(RunMgm(f, two, 2, RangeSet(8, true), 4, 0.25f, 1.0f, PlainBlockGreedy(), &out));
  EXPECT_EQ(Sorted(out.result), (std::vector<int>{2, 4}));
  EXPECT_EQ(out.order, (std::vector<int>{2, 4}));
  EXPECT_EQ(out.gains, (std::vector<float>{6, 3}));
  EXPECT_DOUBLE_EQ(out.value, 9.0);
  // The prefix matches the line logged before the split and the one after it, so both the order
  // and the block sizes are checked.
  EXPECT_EQ(log.LinesStartingWith("MGM: |V|="),
            (std::vector<std::string>{"MGM: |V|=8, splitting into 4 blocks.",
                                      "MGM: |V|=8, split into 4 blocks of sizes (2,2,2,2,)"}));
}

TEST(MultiThreadedGreedy, OneThreadRunsTheWholeCandidateSetThenItsSolution) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = FourBlockCoverage();
  const CardinalitySetConstraint two(8, 2);
  // The recorder passes each call on to the plain greedy, so the run behaves as usual while its
  // candidates and budgets are noted.
  RecordingBlockGreedy recorder(PlainBlockGreedy());
  ParallelOutputs out;
  // One block of all eight with the budget 2: 2 (6) then 1 (4); the final run over {1,2} repeats it,
  // and its equal value keeps the final run's answer.
  EXPECT_TRUE(RunMgm(f, two, 2, RangeSet(8, true), 1, 1.0f, 1.0f, recorder.AsFunction(), &out));
  EXPECT_EQ(out.order, (std::vector<int>{2, 1}));
  EXPECT_EQ(out.gains, (std::vector<float>{6, 4}));
  EXPECT_DOUBLE_EQ(out.value, 10.0);
  // With a single block there is nothing to run beside it, so the calls come in a fixed order and
  // need no sorting. The final run is held to the two elements the block chose.
  EXPECT_EQ(recorder.Calls(),
            (std::vector<BlockCall>{{2, {0, 1, 2, 3, 4, 5, 6, 7}, true}, {2, {1, 2}, false}}));
  // One solution has nothing to be merged with, so no merge line may appear.
  EXPECT_EQ(log.LinesStartingWith("MGM: Merging"), std::vector<std::string>{});
}

TEST(MultiThreadedGreedy, BestBlockSolutionReplacesAWorseFinalRun) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = TrapCoverage();
  const CardinalitySetConstraint two(4, 2);
  ParallelOutputs out;
  // Block {0,1} takes 0 (6) and 1 (5.5): 11.5. Block {2,3} takes 2 (7) and 3 (0): 7. Over the union
  // the final run falls for 2 (7) and then adds 0 (3): 10 < 11.5, so block 0 is the answer.
  EXPECT_TRUE(RunMgm(f, two, 2, RangeSet(4, true), 2, 1.0f, 1.0f, PlainBlockGreedy(), &out));
  // All four outputs have to switch to the block's solution together; the final run's order would
  // be 2 then 0 with gains 7 and 3.
  EXPECT_EQ(Sorted(out.result), (std::vector<int>{0, 1}));
  EXPECT_EQ(out.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(out.gains, (std::vector<float>{6, 5.5}));
  EXPECT_DOUBLE_EQ(out.value, 11.5);
  // Solutions are numbered from 0 here and the first one starts the destination set. Block {2,3}
  // passes on two elements because element 3 has gain 0, and the run stops only at a negative
  // gain.
  EXPECT_EQ(log.LinesStartingWith("MGM: Merging"),
            std::vector<std::string>{"MGM: Merging solution 1, set of size 2 into dest. set of size 2."});
}

// The gain of each element on its own is worked out once, by the block run that holds it, and
// handed to the final run. The test catches those gains at the moment the final run starts.
TEST(MultiThreadedGreedy, BlockRunsGetTheShareOfKAndFillTheGainsThatTheFinalRunReads) {
  OptmLogCapture log;
  // Element v covers concept v of weight v + 1, so every block run takes its heaviest elements.
  std::vector<std::vector<int>> covers;
  std::vector<double> weights;
  for (int v = 0; v < 20; ++v) {
    // No two elements share a concept, so a gain never changes while elements are added and the
    // greedy order is simply from heavy to light.
    covers.push_back({v});
    weights.push_back(v + 1);
  }
  const WeightedCoverageFunction f(covers, weights);
  const CardinalitySetConstraint ten(20, 10);
  greedy_max::GreedyAncillaryResults seen_by_final;
  RecordingBlockGreedy recorder(
      [&seen_by_final](const SubmodularFunction& g, const DownClosedSetConstraint& c, int k, const Set& v,
                       const Set& in, const Set& b, double t, GainPermit p, UnorderedHashSet* r,
                       std::vector<int>* o, std::vector<float>* gs, double* val,
                       greedy_max::GreedyAncillaryResults* a) {
        // The flag is true for the block runs and false for the final one, so only the final call
        // writes to the captured variable and the parallel calls do not race on it. The copy must
        // come before the greedy runs, or it could hold gains that the final run had stored
        // itself.
        if (!a->regenerate) seen_by_final = *a;
        // The ancillary results have to be passed on, since the block runs store their gains
        // through this pointer.
        return GreedyConstrainedMaximization(g, c, k, v, in, b, t, p, r, o, gs, val, a);
      });
  ParallelOutputs out;
  // K = min(100, 10) = 10 and kt = (int)(10 * 0.5 + 1) = 6: block {0..9} takes 4..9, block {10..19}
  // takes 14..19; the final run takes the ten heaviest of those twelve.
  EXPECT_TRUE(RunMgm(f, ten, 100, RangeSet(20, true), 2, 0.5f, 1.0f, recorder.AsFunction(), &out));
  const std::vector<BlockCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(SortedCalls(calls, 0, 2),
            (std::vector<BlockCall>{{6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
                                    {6, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, true}}));
  // The final run gets the caller's budget of 100, not K = 10. It still stops at ten elements
  // because the size constraint holds it there.
  EXPECT_EQ(calls[2], (BlockCall{100, {4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19}, false}));
  // Block {10..19} gives all six of its elements, 19 to 14, and block {0..9} gives the four
  // heaviest of its six. Elements 4 and 5 are passed on but not chosen.
  EXPECT_EQ(out.order, (std::vector<int>{19, 18, 17, 16, 15, 14, 9, 8, 7, 6}));
  // Every first-step gain was stored by the block runs: element v's gain is v + 1.
  ASSERT_EQ(seen_by_final.singleton_gains.size(), 20u);
  // The gains are indexed by element and cover all twenty, also the eight that no block passed on.
  for (int v = 0; v < 20; ++v) EXPECT_EQ(seen_by_final.singleton_gains[v], v + 1) << v;
}

// With a preserve fraction below 1, each block keeps the shortest prefix of its order whose gains
// reach that share of its value. Top-up passes follow until the merged set is larger than K or the
// orders are used up.
TEST(MultiThreadedGreedy, GainPreservingMergeKeepsPrefixesThenTopsUpPastK) {
  struct Case {
    const char* name;
    int K;
    std::vector<int> merged;
  };
  // Blocks {0..3} and {4..7}. Thread 0: gains 5,3,2 of value 10, half is 5: the prefix is {0}.
  // Thread 1: gains 1,1,1 of value 3, half is 1.5: the prefix is {4,5}. Three elements; while
  // |merged| <= K, each pass adds the next element of every order that has one.
  for (const Case& c :
       {Case{"K=2: prefixes exceed K", 2, {0, 4, 5}}, Case{"K=3: one pass", 3, {0, 1, 4, 5, 6}},
        Case{"K=6: orders used up at exactly K", 6, {0, 1, 2, 4, 5, 6}}}) {
    SCOPED_TRACE(c.name);
    OptmLogCapture log;
    // The function is zero throughout. The scripted outcomes supply the orders, gains and values,
    // so the case tests the merge and nothing else.
    const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
    const CardinalitySetConstraint limit(8, c.K);
    RecordingBlockGreedy recorder(ScriptedBlockGreedy(
        {{0, ScriptedOutcome{{0, 1, 2}, {5, 3, 2}, 10}}, {4, ScriptedOutcome{{4, 5, 6}, {1, 1, 1}, 3}}}));
    ParallelOutputs out;
    RunMgm(f, limit, c.K, RangeSet(8, true), 2, 1.0f, 0.5f, recorder.AsFunction(), &out);
    const std::vector<BlockCall> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The third call is the final run, and its candidates are the merged set. For K = 6 the sizes
    // go 3, 5, 6: the second pass finds only element 2, since thread 1 has no fourth element, and
    // a set of exactly K is accepted.
    EXPECT_EQ(calls[2].candidates, c.merged);
  }
}

// The two orders hold six elements between them. With K = 7 the passes use up both and still fall
// one short, which is an error and not a smaller answer.
TEST(MultiThreadedGreedy, GainPreservingMergeFailsWhenTheOrdersHoldFewerThanK) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint seven(8, 7);
  const GreedyAlgorithmFunction greedy = ScriptedBlockGreedy(
      {{0, ScriptedOutcome{{0, 1, 2}, {5, 3, 2}, 10}}, {4, ScriptedOutcome{{4, 5, 6}, {1, 1, 1}, 3}}});
  ParallelOutputs out;
  EXPECT_THROW_SOURCE_MESSAGE(RunMgm(f, seven, 7, RangeSet(8, true), 2, 1.0f, 0.5f, greedy, &out),
                              std::invalid_argument, kRunner,
                              "Pruned merged solutions only has 6 values, should increase pruning threshold. "
                              "Effective cardinality = 7, gain preserve frac = 0.5.");
  // The merge fails before the final run, so neither the order nor the value has been written.
  EXPECT_TRUE(out.order.empty());
  EXPECT_EQ(out.value, -1.0);
}

// Without gains there is no way to tell where a prefix reaches its share, so the whole order is
// kept.
TEST(MultiThreadedGreedy, ABlockRunWithoutGainsGivesItsWholeOrderToTheGainPreservingMerge) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint four(8, 4);
  // Thread 1 plays the threshold greedy, which reports its order but no gains: all of {4,5,6} is
  // kept. With thread 0's prefix {0}, four elements; one top-up pass adds 1 and goes past K = 4.
  RecordingBlockGreedy recorder(ScriptedBlockGreedy(
      {{0, ScriptedOutcome{{0, 1, 2}, {5, 3, 2}, 10}}, {4, ScriptedOutcome{{4, 5, 6}, {}, 3}}}));
  ParallelOutputs out;
  RunMgm(f, four, 4, RangeSet(8, true), 2, 1.0f, 0.5f, recorder.AsFunction(), &out);
  const std::vector<BlockCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The merged set starts as {0,4,5,6}, exactly K = 4, and a set of K elements still gets a pass.
  // Thread 1 has nothing left to give, so the pass adds only element 1 from thread 0.
  EXPECT_EQ(calls[2].candidates, (std::vector<int>{0, 1, 4, 5, 6}));
}

TEST(MultiThreadedGreedy, RefusesBadArgumentsWithTheirTexts) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = FourBlockCoverage();
  const CardinalitySetConstraint two(8, 2);
  const CardinalitySetConstraint eight(8, 8);
  const RangeSet all(8, true);
  const RangeSet nine(9, true);
  const RangeSet none(8, false);
  // Three elements are too many for the size bound of 2 and for a budget of 2, and the two
  // inclusion rows test these limits one at a time.
  const UnorderedHashSet three = testing::MakeSet(8, {0, 1, 2});
  UnorderedHashSet result(8);
  struct Case {
    const char* text;
    const DownClosedSetConstraint* constraint;
    int budget;
    const Set* candidates;
    const Set* inclusion;
    int threads;
    float fraction;
    float preserve;
  };
  // Each row breaks one rule. The lower limit of the first fraction is 1 divided by the thread
  // count: 0.25 for four threads, 0.5 for two. In the inclusion rows the constraint says no while
  // the budget of 5 is large enough, then the constraint says yes while the budget of 2 is too
  // small.
  for (const Case& c : {
           Case{"All arguments must have same ground set size, got sizes 8,8,9,8,8.", &two, 2, &nine, &none,
                2, 1, 1},
           Case{"Number of threads = 0 but must be positive.", &two, 2, &all, &none, 0, 1, 1},
           Case{"Number of threads = -3 but must be positive.", &two, 2, &all, &none, -3, 1, 1},
           Case{"fraction_of_threads_solution_to_compute = 0.2 must be in (0.25,1]. Number of threads = 4.",
                &two, 2, &all, &none, 4, 0.2f, 1},
           Case{"fraction_of_threads_solution_to_compute = 1.5 must be in (0.5,1]. Number of threads = 2.",
                &two, 2, &all, &none, 2, 1.5f, 1},
           Case{"Inclusion set of size 3 must itself be feasible, but constraint feasibility returns false "
                "and extra "
                "cardinality limit is 5.",
                &two, 5, &all, &three, 2, 1, 1},
           Case{"Inclusion set of size 3 must itself be feasible, but constraint feasibility returns true "
                "and extra "
                "cardinality limit is 2.",
                &eight, 2, &all, &three, 2, 1, 1},
           Case{"fraction_of_threads_return_gains_to_preserve = 0 must be in (0,1].", &two, 2, &all, &none, 2,
                1, 0},
           Case{"fraction_of_threads_return_gains_to_preserve = 1.25 must be in (0,1].", &two, 2, &all, &none,
                2, 1, 1.25f},
       }) {
    SCOPED_TRACE(c.text);
    // Only the result set is passed; the order, gains and value are optional, and their pointers
    // are null here.
    EXPECT_THROW_SOURCE_MESSAGE(
        MultiThreadedGreedyConstrainedMaximization(
            f, *c.constraint, c.budget, *c.candidates, *c.inclusion, none, 0.0, StopAtNegativeGain, c.threads,
            false, c.fraction, c.preserve, 0, PlainBlockGreedy(), &result, nullptr, nullptr, nullptr),
        std::invalid_argument, kRunner, c.text);
  }
  // More threads than candidates: the partition refuses the split.
  EXPECT_THROW(MultiThreadedGreedyConstrainedMaximization(f, two, 2, all, none, none, 0.0, StopAtNegativeGain,
                                                          9, false, 1, 1, 0, PlainBlockGreedy(), &result,
                                                          nullptr, nullptr, nullptr),
               std::invalid_argument);
}

TEST(MultiThreadedGreedy, FailsWhenNoBlockRunReportsAValue) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = FourBlockCoverage();
  const CardinalitySetConstraint two(8, 2);
  ParallelOutputs out;
  // An empty script gives no block an outcome, so there is no solution to merge. The runner
  // reports this as a runtime error, since the arguments themselves were valid.
  EXPECT_THROW_SOURCE_MESSAGE(
      RunMgm(f, two, 2, RangeSet(8, true), 4, 1.0f, 1.0f, ScriptedBlockGreedy({}), &out), std::runtime_error,
      kRunner, "Error in multi-threaded greedy, all of the 4 threads did no work.");
}

TEST(MultiThreadedGreedy, ReturnsEarlyWithoutOutputsOrWithNothingToDo) {
  const WeightedCoverageFunction f = FourBlockCoverage();
  const CardinalitySetConstraint two(8, 2);
  const RangeSet all(8, true);
  const RangeSet none(8, false);
  // Element 5 is forced in for the row without candidates, to show that an early return still
  // hands back the inclusion set as the result.
  const UnorderedHashSet inclusion = testing::MakeSet(8, {5});
  RecordingBlockGreedy recorder(PlainBlockGreedy());
  double value = -1.0;
  // No "optm" logger is registered: the early returns come before the logger is fetched.
  EXPECT_FALSE(MultiThreadedGreedyConstrainedMaximization(f, two, 2, all, none, none, 0.0, StopAtNegativeGain,
                                                          2, false, 1, 1, 0, recorder.AsFunction(), nullptr,
                                                          nullptr, nullptr, &value));
  EXPECT_EQ(value, -1.0);
  struct Case {
    const char* name;
    int budget;
    const Set* candidates;
    int size_limit;
  };
  for (const Case& c :
       {Case{"budget 0", 0, &all, 2}, Case{"no candidates", 2, &none, 2}, Case{"size bound 0", 2, &all, 0}}) {
    SCOPED_TRACE(c.name);
    const CardinalitySetConstraint limit(8, c.size_limit);
    // With a budget or size bound of 0, even one forced element would break the limit, so these
    // rows start from an empty set. The reference keeps the chosen temporary alive until the end
    // of the loop body.
    const UnorderedHashSet& start = c.size_limit == 0 || c.budget == 0 ? UnorderedHashSet(8) : inclusion;
    UnorderedHashSet result(8);
    // The 42 is a marker: an early return must leave the caller's order as it was, neither cleared
    // nor filled.
    std::vector<int> order{42};
    EXPECT_FALSE(MultiThreadedGreedyConstrainedMaximization(
        f, limit, c.budget, *c.candidates, start, none, 0.0, StopAtNegativeGain, 2, false, 1, 1, 0,
        recorder.AsFunction(), &result, &order, nullptr, &value));
    EXPECT_EQ(Sorted(result), Sorted(start));
    EXPECT_EQ(order, std::vector<int>{42});
    EXPECT_EQ(value, -1.0);
  }
  // The same recorder was passed to the calls above, so an empty list shows that none of them
  // started a greedy.
  EXPECT_TRUE(recorder.Calls().empty());
  UnorderedHashSet result(8);
  // This call has a result set, candidates and a budget, so it gets past the early returns and
  // fails on the missing logger. The error names operator() as its source, which is why kRunner is
  // not used.
  EXPECT_THROW_SOURCE_MESSAGE(MultiThreadedGreedyConstrainedMaximization(
                                  f, two, 2, all, none, none, 0.0, StopAtNegativeGain, 2, false, 1, 1, 0,
                                  PlainBlockGreedy(), &result, nullptr, nullptr, nullptr),
                              std::runtime_error, "operator()", "Unable to find optm logger.");
}

TEST(MultiThreadedGreedy, RandomSplitIsReproducibleFromTheSeed) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(30), {});
  const CardinalitySetConstraint limit(30, 30);
  // Each run has its own recorder, so calls of different runs cannot mix. The three block calls
  // are sorted because threads finish in no fixed order, and the results of two runs could not be
  // compared otherwise.
  auto blocks_of_run = [&](int seed) {
    RecordingBlockGreedy recorder(PlainBlockGreedy());
    ParallelOutputs out;
    RunMgm(f, limit, 30, RangeSet(30, true), 3, 1.0f, 1.0f, recorder.AsFunction(), &out, true, seed);
    const std::vector<BlockCall> calls = recorder.Calls();
    std::vector<BlockCall> blocks = SortedCalls(calls, 0, 3);
    // Every element lands in exactly one block.
    std::vector<int> all;
    for (const BlockCall& call : blocks)
      all.insert(all.end(), call.candidates.begin(), call.candidates.end());
    std::sort(all.begin(), all.end());
    // The joined list keeps repeats, so an element placed in two blocks shows up here just like
    // one that was left out.
    EXPECT_EQ(all, Sorted(RangeSet(30, true)));
    return blocks;
  };
  const std::vector<BlockCall> first = blocks_of_run(7);
  // The same seed must give the same blocks; this compares the budget and flag of the calls as
  // well as their candidates.
  EXPECT_EQ(blocks_of_run(7), first);
  // The blocks are not the contiguous runs of the ordered split.
  EXPECT_NE(first[0].candidates, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A failure is passed on by block order, not by time: block 2 fails at once, but the caller must
// see block 0. The runner also has to wait for the other tasks, since they use the greedy and the
// counter in this frame.
TEST(MultiThreadedGreedy, JoinsEveryTaskBeforeTheFirstFailureReachesTheCaller) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint limit(8, 8);
  std::atomic<int> finished{0};
  // Blocks {0,1} {2,3} {4,5} {6,7}: block 0 fails late, block 2 fails at once, the others finish late.
  const GreedyAlgorithmFunction greedy =
      [&finished](const SubmodularFunction&, const DownClosedSetConstraint&, int, const Set& candidates,
                  const Set&, const Set&, double, GainPermit, UnorderedHashSet*, std::vector<int>*,
                  std::vector<float>*, double*, greedy_max::GreedyAncillaryResults*) -> bool {
    const int first = Sorted(candidates).front();
    if (first == 4) throw std::runtime_error("block 2 failed");
    // Block 0 fails after about 20 ms, and blocks 1 and 3 finish after about 100 ms, well after
    // both failures.
    std::this_thread::sleep_for(std::chrono::milliseconds(first == 0 ? 20 : 100));
    if (first == 0) throw std::runtime_error("block 0 failed");
    finished.fetch_add(1);
    return true;
  };
  ParallelOutputs out;
  try {
    RunMgm(f, limit, 8, RangeSet(8, true), 4, 1.0f, 1.0f, greedy, &out);
    ADD_FAILURE() << "expected the block failure";
  } catch (const std::runtime_error& e) {
    // Both failures have the same type here, so the text is what tells them apart.
    EXPECT_EQ(std::string(e.what()), "block 0 failed");
    // Blocks 1 and 3 make up the count. A runner that rethrew before joining them would give a
    // lower number.
    EXPECT_EQ(finished.load(), 2);
  }
}

}  // namespace
}  // namespace tarnella
