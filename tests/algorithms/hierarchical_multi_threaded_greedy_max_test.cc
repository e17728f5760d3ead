/*
 * Checks a greedy maximiser that gives each thread one block of the candidates, merges the
 * threads' solutions in groups of ary, stage after stage, and ends with one run over what is left.
 * The tests pass in small greedies whose choices can be worked out by hand, then read the runner's
 * path back from the calls a recorder kept and from the lines sent to the "optm" logger. A run
 * with work to do needs that logger registered, so such tests open with a log capture that must
 * outlive the run. The rest covers refused arguments, failing tasks, early returns and the
 * comparison that picks between two solution values.
 */
#include "algorithms/hierarchical_multi_threaded_greedy_max.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/merge_rule.h"
#include "algorithms/parallel_greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::BlockCall;
using testing::HeavierLaterCoverage;
using testing::OptmLogCapture;
using testing::PlainBlockGreedy;
using testing::RecordingBlockGreedy;
using testing::ScriptedBlockGreedy;
using testing::ScriptedOutcome;
using testing::Sorted;
using testing::SortedCalls;
using testing::WeightedCoverageFunction;

// The function name that the source-message checks expect an error to come from. It has to follow
// the runner's name if that is ever changed.
constexpr char kHierarchicalRunner[] = "HierarchicalMultiThreadedGreedyConstrainedMaximization";

// A stand-in greedy that takes the smallest min(budget, |candidates|) candidates, each with gain 1.
GreedyAlgorithmFunction SmallestFirstGreedy() {
  // The lambda captures nothing and writes only through its output pointers, so several worker
  // threads can call it at once without sharing state.
  return [](const SubmodularFunction& f, const DownClosedSetConstraint&, int budget, const Set& candidates,
            const Set&, const Set&, double, GainPermit, UnorderedHashSet* result, std::vector<int>* order,
            std::vector<float>* gains, double* value, greedy_max::GreedyAncillaryResults*) {
    // Sorting makes the choice depend on the candidates alone, not on the iteration order of the
    // set it is given, so the merged blocks can be predicted.
    std::vector<int> chosen = Sorted(candidates);
    // A negative budget is raised to 0 before the cast, since as a size_t it would become a huge
    // number and keep all candidates. With budget 6 and 8 candidates the first 6 stay; with 3
    // candidates all 3 stay.
    chosen.resize(std::min<size_t>(chosen.size(), static_cast<size_t>(std::max(budget, 0))));
    // Each output is optional and is filled only when its pointer is set, so a caller can leave
    // out what it does not read.
    if (result != nullptr) {
      *result = UnorderedHashSet(f.GroundSetSize());
      for (const int e : chosen) result->insert(e);
    }
    if (order != nullptr) *order = chosen;
    if (gains != nullptr) gains->assign(chosen.size(), 1.0f);
    // The value is the number of chosen elements, so a longer solution counts as the better one
    // whatever the set function says.
    if (value != nullptr) *value = static_cast<double>(chosen.size());
    return !chosen.empty();
  };
}

// The outputs of one run. The value starts at -1, which a sum of the nonnegative weights used here
// cannot give, so a test can tell that a failed run wrote no value.
struct HierarchicalOutputs {
  UnorderedHashSet result{0};
  std::vector<int> order;
  std::vector<float> gains;
  double value = -1.0;
};

// Runs the hierarchical greedy with all elements as candidates, none forced in and the seed 0, so
// a test states only what it varies. A depth or ary of 0 asks the runner to derive it from the
// other one; exactly one of the two must be given.
bool RunHgm(const SubmodularFunction& f, const DownClosedSetConstraint& constraint, int budget, int threads,
            int depth, int ary, float fraction, float preserve, const GreedyAlgorithmFunction& greedy,
            HierarchicalOutputs* out) {
  const int n = f.GroundSetSize();
  return HierarchicalMultiThreadedGreedyConstrainedMaximization(
      f, constraint, budget, RangeSet(n, true), RangeSet(n, false), RangeSet(n, false), 0.0,
      StopAtNegativeGain, threads, depth, ary, false, fraction, preserve, 0, greedy, &out->result,
      &out->order, &out->gains, &out->value);
}

// The thread count must be ary to the power of depth, and the runner solves for the missing one: 8
// threads with ary 2 give depth 3, 9 threads with depth 2 give ary 3. Each stage has ary times
// fewer tasks than the one before, and one final run follows. The expected calls are that sum,
// such as 8 + 4 + 2 + 1 = 15.
TEST(HierarchicalMultiThreadedGreedy, DerivesDepthOrAryAndRunsOneStagePerLevel) {
  struct Case {
    const char* name;
    int n, threads, depth, ary;
    float fraction;
    std::string start;
    std::vector<std::string> stages;
    size_t calls;
  };
  // K = min(100, 10) = 10. With fraction 0.5 and T = 8, stage s gives each task
  // (8 / Ts) * 0.5 * 10 + 1: 6, 11 and 21; with fraction 1 every task gets the budget, 100.
  for (const Case& c : {
           // This row and the next give the same tree from opposite ends, first by ary and then by
           // depth, so they must log the same lines. The two rows with one thread differ: ary 2
           // derives depth 0 and goes straight to the final run, while depth 1 derives ary 1 and
           // still runs one stage.
           Case{"T=8, ary 2",
                64,
                8,
                0,
                2,
                0.5f,
                "HGM: threads = 8, depth=3, ary=2, |V|=64, splitting into 8 blocks.",
                {"HGM: Starting stage 0 with 8 threads, subthread card cnstr = 6.",
                 "HGM: Starting stage 1 with 4 threads, subthread card cnstr = 11.",
                 "HGM: Starting stage 2 with 2 threads, subthread card cnstr = 21."},
                8 + 4 + 2 + 1},
           Case{"T=8, depth 3",
                64,
                8,
                3,
                0,
                0.5f,
                "HGM: threads = 8, depth=3, ary=2, |V|=64, splitting into 8 blocks.",
                {"HGM: Starting stage 0 with 8 threads, subthread card cnstr = 6.",
                 "HGM: Starting stage 1 with 4 threads, subthread card cnstr = 11.",
                 "HGM: Starting stage 2 with 2 threads, subthread card cnstr = 21."},
                8 + 4 + 2 + 1},
           Case{"T=9, depth 2",
                64,
                9,
                2,
                0,
                1.0f,
                "HGM: threads = 9, depth=2, ary=3, |V|=64, splitting into 9 blocks.",
                {"HGM: Starting stage 0 with 9 threads, subthread card cnstr = 100.",
                 "HGM: Starting stage 1 with 3 threads, subthread card cnstr = 100."},
                9 + 3 + 1},
           Case{"T=125, ary 5",
                125,
                125,
                0,
                5,
                1.0f,
                "HGM: threads = 125, depth=3, ary=5, |V|=125, splitting into 125 blocks.",
                {"HGM: Starting stage 0 with 125 threads, subthread card cnstr = 100.",
                 "HGM: Starting stage 1 with 25 threads, subthread card cnstr = 100.",
                 "HGM: Starting stage 2 with 5 threads, subthread card cnstr = 100."},
                125 + 25 + 5 + 1},
           Case{"T=4, depth 1",
                64,
                4,
                1,
                0,
                1.0f,
                "HGM: threads = 4, depth=1, ary=4, |V|=64, splitting into 4 blocks.",
                {"HGM: Starting stage 0 with 4 threads, subthread card cnstr = 100."},
                4 + 1},
           Case{"T=1, ary 2",
                64,
                1,
                0,
                2,
                1.0f,
                "HGM: threads = 1, depth=0, ary=2, |V|=64, splitting into 1 blocks.",
                {},
                1},
           Case{"T=1, depth 1",
                64,
                1,
                1,
                0,
                1.0f,
                "HGM: threads = 1, depth=1, ary=1, |V|=64, splitting into 1 blocks.",
                {"HGM: Starting stage 0 with 1 threads, subthread card cnstr = 100."},
                1 + 1},
       }) {
    SCOPED_TRACE(c.name);
    OptmLogCapture log;
    // No element covers a concept, so the set function is zero throughout. That does no harm here,
    // because the greedy reads nothing of it but the size of the ground set.
    const WeightedCoverageFunction f(std::vector<std::vector<int>>(c.n), {});
    const CardinalitySetConstraint ten(c.n, 10);
    // The recorder wraps the greedy and notes each call, the final run included, which is why the
    // expected counts end in + 1.
    RecordingBlockGreedy recorder(SmallestFirstGreedy());
    HierarchicalOutputs out;
    RunHgm(f, ten, 100, c.threads, c.depth, c.ary, c.fraction, 1.0f, recorder.AsFunction(), &out);
    // Comparing with a list of one line also checks that the start line is logged once, not just
    // that it appears.
    EXPECT_EQ(log.LinesStartingWith("HGM: threads"), std::vector<std::string>{c.start});
    EXPECT_EQ(log.LinesStartingWith("HGM: Starting stage"), c.stages);
    EXPECT_EQ(recorder.Calls().size(), c.calls);
  }
}

// A task's computed budget grows as the stages get fewer threads, so it needs a cap at the
// caller's budget. Without one a late stage could return more elements than the caller allowed,
// and their larger value would win over the final run.
TEST(HierarchicalMultiThreadedGreedy, TaskBudgetNeverExceedsTheCallersBudget) {
  OptmLogCapture log;
  const WeightedCoverageFunction f = HeavierLaterCoverage(64);
  // The size bound (64) exceeds the budget (10), so K = 10. Uncapped, the stages would give 6, 11
  // and 21, and a 21-element thread solution would beat the final run.
  const CardinalitySetConstraint sixty_four(64, 64);
  HierarchicalOutputs out;
  EXPECT_TRUE(RunHgm(f, sixty_four, 10, 8, 0, 2, 0.5f, 1.0f, PlainBlockGreedy(), &out));
  // Stage 0 computes 8/8 * 0.5 * 10 + 1 = 6, which is below the cap. Stage 1 computes 11 and stage
  // 2 computes 21, so both are cut to 10.
  EXPECT_EQ(log.LinesStartingWith("HGM: Starting stage"),
            (std::vector<std::string>{"HGM: Starting stage 0 with 8 threads, subthread card cnstr = 6.",
                                      "HGM: Starting stage 1 with 4 threads, subthread card cnstr = 10.",
                                      "HGM: Starting stage 2 with 2 threads, subthread card cnstr = 10."}));
  // Blocks of eight: {56..63} passes on 58..63 and {48..55} passes on 50..55, so 56 and 57 are lost
  // in stage 0. The best ten left are 63..58 and 55..52: (64+...+59) + (56+...+53) = 369 + 218.
  EXPECT_EQ(out.order, (std::vector<int>{63, 62, 61, 60, 59, 58, 55, 54, 53, 52}));
  EXPECT_EQ(out.result.size(), 10);
  // In stage 1 the last block holds the twelve elements 50..55 and 58..63, and its budget of 10
  // drops 50 and 51. The ten that remain are the heaviest in stage 2 and in the final run as well,
  // so the answer is settled there.
  EXPECT_DOUBLE_EQ(out.value, 587.0);
}

// With a preserve fraction of 1 the groups are merged by plain union. Four threads and ary 2 give
// stages of 4 and 2 tasks and a final run, seven calls in all.
TEST(HierarchicalMultiThreadedGreedy, UnionMergeJoinsEachGroupOfAryThreadsIntoOneBlock) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint one(8, 1);
  RecordingBlockGreedy recorder(SmallestFirstGreedy());
  HierarchicalOutputs out;
  // Stage 0 takes 0, 2, 4 and 6 from {0,1} {2,3} {4,5} {6,7}; the groups give {0,2} and {4,6}.
  // Stage 1 takes 0 and 4, which the final run sees.
  RunHgm(f, one, 1, 4, 0, 2, 1.0f, 1.0f, recorder.AsFunction(), &out);
  const std::vector<BlockCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 7u);
  // Tasks of one stage run side by side and are recorded in no fixed order, so each stage's range
  // of calls is sorted before the comparison. The ranges themselves are fixed because a stage
  // needs the merged blocks of the one before.
  EXPECT_EQ(
      SortedCalls(calls, 0, 4),
      (std::vector<BlockCall>{{1, {0, 1}, true}, {1, {2, 3}, true}, {1, {4, 5}, true}, {1, {6, 7}, true}}));
  // The flag that was true for the calls of stage 0 is false from here on, in the later stage as
  // in the final run.
  EXPECT_EQ(SortedCalls(calls, 4, 6), (std::vector<BlockCall>{{1, {0, 2}, false}, {1, {4, 6}, false}}));
  EXPECT_EQ(calls[6], (BlockCall{1, {0, 4}, false}));
  // The comma in the prefix leaves out the "Starting stage" lines. Solutions are numbered from 1
  // and slots from 0, so with ary 2 solutions 1 and 2 go to slot 0, and 3 and 4 to slot 1. The
  // first solution of a group is assigned and the next one merged into it.
  EXPECT_EQ(log.LinesStartingWith("HGM: Stage 0,"),
            (std::vector<std::string>{
                "HGM: Stage 0, assigning solution 1, set of size 1 into dest. set. at slot 0.",
                "HGM: Stage 0, merging solution 2, set of size 1 into dest. set. at slot 0 of size 1.",
                "HGM: Stage 0, done merging merging solutions into slot 0 with 2 elements.",
                "HGM: Stage 0, assigning solution 3, set of size 1 into dest. set. at slot 1.",
                "HGM: Stage 0, merging solution 4, set of size 1 into dest. set. at slot 1 of size 1.",
                "HGM: Stage 0, done merging merging solutions into slot 1 with 2 elements.",
                "HGM: Stage 0, done. Next number of threads = 2.",
            }));
}

// Blocks {0..3} {4..7} {8..11} {12..15}. Group 0: thread 1 keeps {0} (5 reaches half of 10), thread
// 2 keeps {4,5} (1 + 1 reaches half of 3). Group 1: thread 3 keeps {8} (2 of 4), thread 4 {12}.
std::map<int, ScriptedOutcome> GroupOutcomes() {
  // The key is the smallest element of the block that gets the outcome, followed by the order, the
  // gains and the value. The prefixes are those for a preserve fraction of 0.5, and reaching the
  // half exactly is enough: gain 5 of 10 ends the first prefix after one element.
  return {{0, ScriptedOutcome{{0, 1, 2}, {5, 3, 2}, 10}},
          {4, ScriptedOutcome{{4, 5, 6}, {1, 1, 1}, 3}},
          {8, ScriptedOutcome{{8, 9}, {2, 2}, 4}},
          {12, ScriptedOutcome{{12}, {1}, 1}}};
}

// A group that holds K elements or fewer gets another pass, and a pass takes the next element of
// each order that has one left. A group may therefore end above K, as group 0 does with five
// elements for K = 3.
TEST(HierarchicalMultiThreadedGreedy, GainPreservingMergeTopsUpEachGroupPastK) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(16), {});
  const CardinalitySetConstraint three(16, 3);
  RecordingBlockGreedy recorder(ScriptedBlockGreedy(GroupOutcomes()));
  HierarchicalOutputs out;
  // K = 3. Group 0: {0,4,5}, one pass adds 1 and 6. Group 1: {8,12}, a pass adds 9, the next finds
  // both orders used up at exactly K. Stage 1 (blocks keyed 0 and 8 again): {0} and {8}, then one
  // pass adds 1 and 9.
  RunHgm(f, three, 3, 4, 0, 2, 1.0f, 0.5f, recorder.AsFunction(), &out);
  const std::vector<BlockCall> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 7u);
  // Group 0 starts with exactly three elements, which still earns a pass and brings in 1 and 6.
  // Group 1 stops at three because its orders have run out, and that is enough, since it needs K
  // and not more.
  EXPECT_EQ(SortedCalls(calls, 4, 6),
            (std::vector<BlockCall>{{3, {0, 1, 4, 5, 6}, false}, {3, {8, 9, 12}, false}}));
  // The prefixes {0} and {8} make two elements, at most K = 3, so one pass adds 1 and 9 and the
  // final run sees four.
  EXPECT_EQ(calls[6], (BlockCall{3, {0, 1, 8, 9}, false}));
}

// The size check is made for each group by itself: group 0 has enough elements, yet the whole run
// fails because of group 1. The "Block 1" in the text is that group, counted from 0.
TEST(HierarchicalMultiThreadedGreedy, GainPreservingMergeFailsForTheGroupThatFallsShortOfK) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(16), {});
  const CardinalitySetConstraint four(16, 4);
  HierarchicalOutputs out;
  // K = 4: group 0 reaches five elements; group 1 holds only {8,9,12}.
  EXPECT_THROW_SOURCE_MESSAGE(
      RunHgm(f, four, 4, 4, 0, 2, 1.0f, 0.5f, ScriptedBlockGreedy(GroupOutcomes()), &out),
      std::invalid_argument, kHierarchicalRunner,
      "HMG: Stage 0, Block 1, pruned merged solutions only has 3 values, but needs effective "
      "cardinality = 4, gain preserve frac = 0.5. Should increase pruning thresholds.");
  // The failure comes before the value is written, so the caller's variable keeps its start value.
  EXPECT_EQ(out.value, -1.0);
}

TEST(HierarchicalMultiThreadedGreedy, BestThreadSolutionOfAnyStageReplacesAWorseFinalRun) {
  OptmLogCapture log;
  // Element 2 (value 7) is a trap: it covers half of what 0 (6) and 1 (5.5) cover together.
  const WeightedCoverageFunction f({{0, 1}, {2, 3}, {0, 2, 4}, {}}, {3, 3, 3, 2.5, 1});
  const CardinalitySetConstraint two(4, 2);
  HierarchicalOutputs out;
  // Thread {0,1} reaches 11.5, thread {2,3} 7; over the union the final run takes 2 then 0: 10.
  EXPECT_TRUE(RunHgm(f, two, 2, 2, 0, 2, 1.0f, 1.0f, PlainBlockGreedy(), &out));
  // Set, order, gains and value must all come from the same thread solution. Mixing the thread's
  // value 11.5 with the order of the final run, 2 then 0, would describe no real solution.
  EXPECT_EQ(Sorted(out.result), (std::vector<int>{0, 1}));
  EXPECT_EQ(out.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(out.gains, (std::vector<float>{6, 5.5}));
  EXPECT_DOUBLE_EQ(out.value, 11.5);
  EXPECT_EQ(log.LinesStartingWith("HGM: Using"),
            std::vector<std::string>{"HGM: Using thread solution at slot 0 as final."});
}

// The rule this runner shares with the runner across processes: only a strictly larger value
// displaces, so of equal values the one met first stays, and a NaN neither displaces nor is displaced.
TEST(MergeRule, OnlyAStrictlyLargerValueDisplaces) {
  struct Case {
    const char* label;
    double challenger, holder;
    bool displaces;
  };
  // A plain greater-than gives all six rows, since a comparison with NaN is false and the two
  // zeros are equal. Writing it as "not less or equal" would let a NaN displace a number. The
  // challenger is the first argument, and swapping the two would turn the first and third rows
  // around.
  for (const Case& c :
       {Case{"larger", 2.0, 1.0, true}, Case{"equal", 1.0, 1.0, false}, Case{"smaller", 1.0, 2.0, false},
        Case{"zeros of both signs", -0.0, 0.0, false}, Case{"NaN challenger", std::nan(""), 1.0, false},
        Case{"NaN holder", 1.0, std::nan(""), false}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MergeRuleDisplaces(c.challenger, c.holder), c.displaces);
  }
}

TEST(HierarchicalMultiThreadedGreedy, RefusesBadArgumentsWithTheirTexts) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(16), {});
  const CardinalitySetConstraint two(16, 2);
  const CardinalitySetConstraint sixteen(16, 16);
  const RangeSet all(16, true);
  const RangeSet seventeen(17, true);
  const RangeSet none(16, false);
  const UnorderedHashSet three = testing::MakeSet(16, {0, 1, 2});
  // The rows hold pointers to the constraints and sets above, which must stay alive while the
  // table is read.
  struct Case {
    const char* text;
    const DownClosedSetConstraint* constraint;
    const Set* candidates;
    const Set* inclusion;
    int threads, depth, ary;
    float fraction, preserve;
  };
  // Each row breaks one rule and leaves the other arguments valid, so the text shows which check
  // fired. The power rows are worked out from the derived value: 8 threads at depth 2 give ary 3,
  // but 3 * 3 = 9; 6 threads with ary 2 give depth 3, but 2 * 2 * 2 = 8. The lower limit of the
  // fraction is 1 / ary.
  for (const Case& c : {
           Case{"All arguments must have same ground set size, got sizes 16,16,17,16,16.", &two, &seventeen,
                &none, 2, 1, 0, 1, 1},
           Case{"Number of threads = 0 but must be positive.", &two, &all, &none, 0, 1, 0, 1, 1},
           Case{"Inclusion set of size 3 must itself be feasible, but constraint feasibility returns true "
                "and extra "
                "cardinality limit is 2.",
                &sixteen, &all, &three, 2, 1, 0, 1, 1},
           Case{"fraction_of_threads_return_gains_to_preserve = 0 must be in (0,1].", &two, &all, &none, 2, 1,
                0, 1, 0},
           Case{"Either: (A) depth >= 1 (got 0), or (B) ary >= 2 (got 1), but not neither.", &two, &all,
                &none, 2, 0, 1, 1, 1},
           Case{"Can't have both: (A) depth >= 1 (got 2), and (B) ary >= 2 (got 2).", &two, &all, &none, 4, 2,
                2, 1, 1},
           Case{"Hierarchical multi-threaded greedy. Number of threads = 8 must be an integer power of ary = "
                "3. "
                "depth = 2.",
                &two, &all, &none, 8, 2, 0, 1, 1},
           Case{"Hierarchical multi-threaded greedy. Number of threads = 6 must be an integer power of ary = "
                "2. "
                "depth = 3.",
                &two, &all, &none, 6, 0, 2, 1, 1},
           Case{"With ary of hierarchical decomposition = 2, fraction_of_threads_solution_to_compute = 0.4 "
                "must be in "
                "(0.5,1].",
                &two, &all, &none, 4, 0, 2, 0.4f, 1},
           Case{"With ary of hierarchical decomposition = 1, fraction_of_threads_solution_to_compute = 0.5 "
                "must be in "
                "(1,1].",
                &two, &all, &none, 1, 1, 0, 0.5f, 1},
       }) {
    SCOPED_TRACE(c.text);
    // A result set is passed because the runner returns false without one instead of doing work.
    UnorderedHashSet result(16);
    EXPECT_THROW_SOURCE_MESSAGE(HierarchicalMultiThreadedGreedyConstrainedMaximization(
                                    f, *c.constraint, 2, *c.candidates, *c.inclusion, none, 0.0,
                                    StopAtNegativeGain, c.threads, c.depth, c.ary, false, c.fraction,
                                    c.preserve, 0, SmallestFirstGreedy(), &result, nullptr, nullptr, nullptr),
                                std::invalid_argument, kHierarchicalRunner, c.text);
  }
}

TEST(HierarchicalMultiThreadedGreedy, FailsTheStageInWhichNoTaskReportsAValue) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint two(8, 2);
  HierarchicalOutputs out;
  // The empty script has no outcome for either block, so no task reports a value. The error text
  // counts stages from 1, unlike the log, and its total of 2 is one more than the depth of 1 that
  // two threads with ary 2 give.
  EXPECT_THROW_SOURCE_MESSAGE(RunHgm(f, two, 2, 2, 0, 2, 1.0f, 1.0f, ScriptedBlockGreedy({}), &out),
                              std::runtime_error, kHierarchicalRunner,
                              "Error in multi-threaded greedy, stage 1 of 2, all 2 threads did no work.");
}

// There is no log capture here on purpose: the two calls must return before the runner asks for
// the "optm" logger. The first has no result set to fill, the second has a budget of 0.
TEST(HierarchicalMultiThreadedGreedy, ReturnsEarlyWithoutOutputsBeforeFetchingTheLogger) {
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint two(8, 2);
  double value = -1.0;
  EXPECT_FALSE(HierarchicalMultiThreadedGreedyConstrainedMaximization(
      f, two, 2, RangeSet(8, true), RangeSet(8, false), RangeSet(8, false), 0.0, StopAtNegativeGain, 2, 0, 2,
      false, 1.0f, 1.0f, 0, SmallestFirstGreedy(), nullptr, nullptr, nullptr, &value));
  EXPECT_EQ(value, -1.0);
  UnorderedHashSet result(8);
  EXPECT_FALSE(HierarchicalMultiThreadedGreedyConstrainedMaximization(
      f, two, 0, RangeSet(8, true), RangeSet(8, false), RangeSet(8, false), 0.0, StopAtNegativeGain, 2, 0, 2,
      false, 1.0f, 1.0f, 0, SmallestFirstGreedy(), &result, nullptr, nullptr, &value));
  EXPECT_EQ(result.size(), 0);
  EXPECT_EQ(value, -1.0);
}

// When several tasks fail, the caller gets the failure of the lowest block, not the earliest in
// time, and only after all tasks have ended. The greedy and the outputs belong to the caller's
// frame, so a task still running after the throw would use objects that are gone.
TEST(HierarchicalMultiThreadedGreedy, JoinsEveryTaskBeforeTheFirstFailureReachesTheCaller) {
  OptmLogCapture log;
  const WeightedCoverageFunction f(std::vector<std::vector<int>>(8), {});
  const CardinalitySetConstraint eight(8, 8);
  std::atomic<int> finished{0};
  // Blocks {0,1} {2,3} {4,5} {6,7}: block 1 fails late, block 3 at once, the others finish later.
  const GreedyAlgorithmFunction greedy =
      [&finished](const SubmodularFunction&, const DownClosedSetConstraint&, int, const Set& candidates,
                  const Set&, const Set&, double, GainPermit, UnorderedHashSet*, std::vector<int>*,
                  std::vector<float>*, double*, greedy_max::GreedyAncillaryResults*) -> bool {
    const int first = Sorted(candidates).front();
    // The type differs from the one block 1 throws, and std::invalid_argument is not a
    // std::runtime_error. If this failure came through first, the catch below would not take it
    // and the test would fail.
    if (first == 6) throw std::invalid_argument("block 3 failed");
    // Block 1 fails after about 20 ms and blocks 0 and 2 finish after about 100 ms, so work is
    // still going on when both failures have happened.
    std::this_thread::sleep_for(std::chrono::milliseconds(first == 2 ? 20 : 100));
    if (first == 2) throw std::runtime_error("block 1 failed");
    finished.fetch_add(1);
    return true;
  };
  HierarchicalOutputs out;
  try {
    RunHgm(f, eight, 8, 4, 0, 2, 1.0f, 1.0f, greedy, &out);
    ADD_FAILURE() << "expected the block failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "block 1 failed");
    // The count of 2 stands for blocks 0 and 2, and it can be reached only if the runner waited
    // for them before it rethrew.
    EXPECT_EQ(finished.load(), 2);
  }
}

}  // namespace
}  // namespace tarnella
