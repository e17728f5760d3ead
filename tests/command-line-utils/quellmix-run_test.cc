// The run's pieces driven directly: the plotting script byte for byte, the conditional curvature,
// the vector lines, and the partial enumeration when no trial run can win.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command-line-utils/control_log_capture.h"
#include "command-line-utils/quellmix-common.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/RangeSet.h"
#include "support/forked_child.h"
#include "support/set_helpers.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::ControlLogCapture;
using testing::MakeSet;
using testing::RunInForkedChild;
using testing::ScratchFolder;
using testing::WeightedCoverageFunction;

// Binary mode keeps the comparisons byte for byte. A file that cannot be opened gives "", just as
// an empty one does, so a caller that must tell the two apart needs its own check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixed start of each expected script. The array lines that follow it vary with the case, so
// they are spelled out there.
const char kHead[] = "import matplotlib.pyplot as plt\nimport numpy as np\nimport sys\n";
// np.diff returns one value fewer than it is given, so a leading NaN keeps the differences at
// their ranks: gains of 0.5 and 0.25 plot as NaN and 1. The initial=-np.inf lets np.max take an
// empty array instead of raising an error.
const char kNormalised[] =
    "axes[0].set_title(sys.argv[0])\n"
    "axes[0].semilogy(gains/np.sum(gains),linestyle='--', linewidth=1, marker='.', markersize=2, color='b')\n"
    "axes[0].set_ylabel('normalized gains (log)',fontsize=6)\n"
    "dgains = -np.diff(gains)\n"
    "axes[1].semilogy(np.insert(dgains/np.sum(dgains),0,np.nan),linestyle='--', linewidth=1, marker='.', "
    "markersize=2,color='m')\n"
    "axes[1].set_ylabel('normalized diff gains (log)',fontsize=6)\n"
    "axes[2].plot(gains/np.sum(gains),linestyle='--', linewidth=1, marker='.', markersize=2,color='r')\n"
    "axes[2].set_ylabel('normalized gains',fontsize=6)\n"
    "cgains = np.cumsum(gains)\n"
    "axes[3].plot(cgains/np.max(cgains,initial=-np.inf),linestyle='--', linewidth=1, marker='.', "
    "markersize=2, "
    "color='g')\n"
    "axes[3].set_ylabel('normalized cumulative gains',fontsize=6)\n";
// Here the NaN goes in through prepend, so dgains is already as long as gains: 0.5 and 0.25 give
// NaN and 0.25. Nothing is divided by a sum or a maximum.
const char kRaw[] =
    "axes[0].set_title(sys.argv[0])\n"
    "axes[0].semilogy(gains,linestyle='--', linewidth=1, marker='.', markersize=2, color='b')\n"
    "axes[0].set_ylabel('gains (log)',fontsize=6)\n"
    "dgains = -np.diff(gains,prepend=[np.nan])\n"
    "axes[1].semilogy(dgains,linestyle='--', linewidth=1, marker='.', markersize=2,color='m')\n"
    "axes[1].set_ylabel('diff gains (log)',fontsize=6)\n"
    "axes[2].plot(gains,linestyle='--', linewidth=1, marker='.', markersize=2,color='r')\n"
    "axes[2].set_ylabel('gains',fontsize=6)\n"
    "cgains = np.cumsum(gains)\n"
    "axes[3].plot(cgains,linestyle='--', linewidth=1, marker='.', markersize=2, color='g')\n"
    "axes[3].set_ylabel('cumulative gains',fontsize=6)\n";
// axes[4] exists only in a figure of five panels, so this text or its log form may follow only a
// subplots(5, ...) line.
const char kLinearCurvature[] =
    "axes[4].plot(conditional_curvature,linestyle='--', linewidth=1, marker='.', markersize=2,color='k')\n"
    "axes[4].set_ylabel('conditional curvature',fontsize=6)\n";
// Differs from the linear form in the plotting call and the label only; a log axis has no place
// for a curvature of 0.
const char kLogCurvature[] =
    "axes[4].semilogy(conditional_curvature,linestyle='--', linewidth=1, marker='.', "
    "markersize=2,color='k')\n"
    "axes[4].set_ylabel('conditional curvature (log)',fontsize=6)\n";
const char kTail[] = "plt.xlabel('rank order')\nplt.show()\n";

// Each expected script is put together in the writer's order: head, arrays, figure line, four gain
// panels, the curvature panel if there is one, tail. A change to the generated Python has to be
// made in these texts too.
TEST(WritePgPyPlotScript, WritesTheScriptByteForByte) {
  struct Case {
    const char* name;
    // raw picks kRaw over kNormalised, and log picks the scale of the curvature panel alone; the
    // gain panels keep their own scales.
    bool raw, log;
    std::vector<float> gains;
    std::vector<int> order;
    // The fifth panel depends on the length matching that of the gains, not on the vector being
    // non-empty: {} beside two gains gives four panels, while {} beside no gains gives five.
    std::vector<double> curvature;
    std::string want;
  };
  // Each element is followed by a comma, the last one too, which Python accepts. 0.5 and 0.25 are
  // exact in binary, so they print without rounding digits; the 0.1f case is there for the
  // opposite.
  const std::string arrays =
      std::string(kHead) + "gains = np.array([0.5,0.25,])\nelements_in_order = np.array([3,7,])\n";
  const Case cases[] = {
      {"five panels, normalised, linear",
       false,
       false,
       {0.5f, 0.25f},
       {3, 7},
       {0.0, 0.5},
       arrays + "conditional_curvature = np.array([0,0.5,])\nfig, axes = plt.subplots(5, 1, sharex='col')\n" +
           kNormalised + kLinearCurvature + kTail},
      {"five panels, raw, log",
       true,
       true,
       {0.5f, 0.25f},
       {3, 7},
       {0.0, 0.5},
       arrays + "conditional_curvature = np.array([0,0.5,])\nfig, axes = plt.subplots(5, 1, sharex='col')\n" +
           kRaw + kLogCurvature + kTail},
      {"four panels without a curvature of the gains' length",
       true,
       false,
       {0.5f, 0.25f},
       {3, 7},
       {},
       arrays + "fig, axes = plt.subplots(4, 1, sharex='col')\n" + kRaw + kTail},
      {"empty arrays, five panels",
       false,
       true,
       {},
       {},
       {},
       std::string(kHead) +
           "gains = np.array([])\nelements_in_order = np.array([])\nconditional_curvature = np.array([])\n"
           "fig, axes = plt.subplots(5, 1, sharex='col')\n" +
           kNormalised + kLogCurvature + kTail},
      {"a float gain with sixteen digits of its double",
       false,
       false,
       {0.1f},
       {0},
       {0.25},
       std::string(kHead) +
           "gains = np.array([0.1000000014901161,])\nelements_in_order = np.array([0,])\n"
           "conditional_curvature = np.array([0.25,])\nfig, axes = plt.subplots(5, 1, sharex='col')\n" +
           kNormalised + kLinearCurvature + kTail},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path serves every case, so the writer must replace the script before it; appended
    // or leftover bytes would break the comparison from the second case on.
    const std::string path = folder.Path("plot.py");
    EXPECT_TRUE(WritePgPyPlotScript(path.c_str(), c.raw, c.log, c.gains, c.order, c.curvature));
    EXPECT_EQ(ReadFile(path), c.want);
  }
}

TEST(WritePgPyPlotScript, NullPathWritesAndPrintsNothing) {
  // The child process lets its standard output be captured whole. Its status carries the result: 0
  // means that the writer returned true, so a null path counts as success.
  const auto outcome =
      RunInForkedChild([] { return WritePgPyPlotScript(nullptr, false, false, {1.0f}, {0}, {0.0}) ? 0 : 1; });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
}

TEST(WritePgPyPlotScript, AFileThatCannotBeOpenedOrWrittenIsReportedAndFails) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Two different points of failure: the missing folder stops the open, while /dev/full opens and
  // then refuses the data. Since output is buffered, such a refusal may show only at a flush or
  // close, so the writer has to check the stream after that as well.
  for (const Case& c : {Case{"/nonexistent-folder/plot.py",
                             "Can't open file '/nonexistent-folder/plot.py' for writing to output\n"},
                        Case{"/dev/full", "Unable to write to file '/dev/full'.\n"}}) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path;
    const auto outcome = RunInForkedChild(
        [&] { return WritePgPyPlotScript(path.c_str(), false, false, {1.0f}, {0}, {0.0}) ? 0 : 1; });
    // Status 1 stands for a return of false, and the message is expected on standard output, not
    // in a log.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.want);
  }
}

TEST(WriteSummaryFiles, WritesAllTheOutputsOrNone) {
  ControlLogCapture log;
  ScratchFolder folder;
  const std::string summary = folder.Path("s.npy"), gains = folder.Path("g.npy"),
                    results = folder.Path("r.txt");
  // The options take plain character pointers into the strings above, so those strings must stay
  // alive and unchanged for as long as run is used.
  RunOptions run;
  run.summary_file = summary.c_str();
  run.gains_file = gains.c_str();
  run.results_file = results.c_str();
  // The result is an exit code, 0 for success and 1 for failure, the reverse of the bool that
  // WriteResultsFile returns.
  EXPECT_EQ(WriteSummaryFiles({7, 3}, {0.5f, 0.25f}, {}, run, *GetControlLogger()), 0);
  EXPECT_EQ(ReadFile(results), "7,3\n0.5,0.25\n");
  const std::string written = ReadFile(summary);
  // Without this check the later comparison with written would also hold if the summary had never
  // been created, because ReadFile gives "" for a missing file.
  EXPECT_NE(written, "");
  // A results file that cannot be written: no summary or gains file is left, and those of the run
  // before stay as they were.
  run.results_file = "/dev/full";
  // Three elements instead of two, so a summary replaced by the failing run would differ from the
  // one kept in written.
  EXPECT_EQ(WriteSummaryFiles({1, 2, 3}, {0.5f, 0.25f, 0.125f}, {}, run, *GetControlLogger()), 1);
  EXPECT_EQ(ReadFile(summary), written);
  // With the earlier files gone, the same failing call shows the other half of the rule: it must
  // not create them either.
  std::remove(summary.c_str());
  std::remove(gains.c_str());
  EXPECT_EQ(WriteSummaryFiles({1, 2, 3}, {0.5f, 0.25f, 0.125f}, {}, run, *GetControlLogger()), 1);
  // Opening the file tests that it exists, which ReadFile cannot show.
  EXPECT_FALSE(std::ifstream(summary).good());
  EXPECT_FALSE(std::ifstream(gains).good());
  // One line for each of the two failing calls; the successful first call logged nothing.
  EXPECT_EQ(log.Text(), "Unable to write to file '/dev/full'.\nUnable to write to file '/dev/full'.\n");
  // Nothing under a partial name is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1);  // the results file of the first run
}

// The folder is checked up front so that a long run does not end with nowhere to put its result.
// The message must name the file, the option, the folder and the system's reason.
TEST(CheckOutputFolders, RefusesAFolderThatCannotBeWrittenBeforeTheRun) {
  RunOptions run;
  run.gains_file = "/nonexistent-folder/g.npy";
  try {
    CheckOutputFolders(run);
    // ADD_FAILURE records the failure without leaving the test, so the check of the second name
    // still runs.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // Searched for instead of compared whole, so the exception may carry other text around the
    // message.
    EXPECT_NE(std::string(e.what()).find(
                  "Unable to write the output file '/nonexistent-folder/g.npy' of -outfilegains: "
                  "its folder '/nonexistent-folder' cannot be written (No such file or "
                  "directory). Nothing was run."),
              std::string::npos)
        << e.what();
  }
  // A bare file name has no folder part and must be accepted.
  run.gains_file = "g.npy";
  EXPECT_NO_THROW(CheckOutputFolders(run));
}

TEST(WriteResultsFile, WritesTwoLinesAndReportsAFullDisk) {
  ControlLogCapture log;
  ScratchFolder folder;
  const std::string path = folder.Path("r.txt");
  // Commas stand between the elements only, unlike the arrays of the plotting script, which end in
  // one.
  EXPECT_TRUE(WriteResultsFile(path.c_str(), {7, 3, 12}, {0.5f, 0.25f, 0.125f}, *GetControlLogger()));
  EXPECT_EQ(ReadFile(path), "7,3,12\n0.5,0.25,0.125\n");
  // Empty vectors still give both lines, so the order stays on line one and the gains on line two.
  // The shorter content must also fully replace the longer one written just before.
  EXPECT_TRUE(WriteResultsFile(path.c_str(), {}, {}, *GetControlLogger()));
  EXPECT_EQ(ReadFile(path), "\n\n");
  // Checked before the failing calls, because the capture keeps adding to the same text.
  EXPECT_EQ(log.Text(), "");
  EXPECT_FALSE(WriteResultsFile("/dev/full", {1}, {1.0f}, *GetControlLogger()));
  EXPECT_FALSE(WriteResultsFile("/nonexistent-folder/r.txt", {1}, {1.0f}, *GetControlLogger()));
  // The open error ends in a full stop here, while the one of WritePgPyPlotScript does not; the
  // texts are separate.
  EXPECT_EQ(log.Text(),
            "Unable to write to file '/dev/full'.\n"
            "Can't open file '/nonexistent-folder/r.txt' for writing to output.\n");
}

// Coverage over 4 concepts of weight 1: element 0 covers {0, 1}, 1 covers {1}, 2 covers {2}, 3
// nothing. f({0}) = 2, f({1}) = 1, f({2}) = 1, f({3}) = 0.
WeightedCoverageFunction Coverage() { return WeightedCoverageFunction({{0, 1}, {1}, {2}, {}}, {1, 1, 1, 1}); }

// The gains are passed in by hand and need not be those of f, which lets one call reach a normal
// ratio, a negative result, a zero gain and a NaN.
TEST(ComputeConditionalCurvature, IsOneMinusSingletonOverGainAndZeroForZeroGainsAndNaN) {
  ControlLogCapture log;
  const WeightedCoverageFunction f = Coverage();
  // Position 0: 1 - f({2})/4 = 0.75. Position 1: 1 - 2/1 < 0 gives 0. Position 2: a zero gain, and S
  // holds the position 2, so the line names 2. Position 3: f({3})/NaN is NaN, which gives 0.
  const std::vector<double> c = ComputeConditionalCurvature(
      f, MakeSet(4, {0, 2}), {2, 0, 1, 3}, {4.0f, 1.0f, 0.0f, std::nanf("")}, *GetControlLogger());
  // Exact comparison works because 0.75 is exact in binary. It also proves that the NaN was
  // replaced, since a NaN equals nothing, not even itself.
  EXPECT_EQ(c, (std::vector<double>{0.75, 0.0, 0.0, 0.0}));
  EXPECT_EQ(log.Text(), "Evaluation g(2|S)=0, with 2 \\in Summary. Assuming zero curvature.\n");
  log.Clear();
  // The position is looked up, not the element: S = {1} holds element 1 at position 0, not 0.
  EXPECT_EQ(ComputeConditionalCurvature(f, MakeSet(4, {1}), {1}, {0.0f}, *GetControlLogger()),
            std::vector<double>{0.0});
  // Position 0 is not in S = {1}, so the zero gain still gives curvature 0 but no line is logged.
  EXPECT_EQ(log.Text(), "");
}

TEST(LogSummaryReports, VectorLinesInNumpyAndPlainForms) {
  ControlLogCapture log;
  const WeightedCoverageFunction f = Coverage();
  RunOptions options;
  // The value line is on by default and would otherwise come before the three vector lines.
  options.log_val = false;
  options.log_order = options.log_gains = options.log_cgains = true;
  // Elements 7 and 12 lie outside the ground set of 4, and the set passed below is empty: these
  // lines are printed from the two vectors alone.
  const std::vector<int> order{7, 3, 12};
  const std::vector<float> gains{0.5f, 0.25f, 0.125f};
  LogSummaryReports(f, MakeSet(4, {}), order, gains, options, *GetControlLogger());
  EXPECT_EQ(log.Text(),
            "Summary Solution: elements_in_rank_order = np.array([7,3,12,])\n"
            "Summary Gains: gains = np.array([0.5,0.25,0.125,])\n"
            "Summary Cumulative Gains: cgains = np.array([0.5,0.75,0.875,])\n");
  log.Clear();
  // The numpy form is the default, as the first call shows. The plain form puts a space after each
  // element, the last one too.
  options.log_npv = false;
  LogSummaryReports(f, MakeSet(4, {}), order, gains, options, *GetControlLogger());
  EXPECT_EQ(log.Text(),
            "Summary Solution: 7 3 12 \nSummary Gains: 0.5 0.25 0.125 \nSummary Cumulative Gains: 0.5 0.75 "
            "0.875 \n");
  log.Clear();
  // Empty vectors keep their labels, so each requested report still has its line.
  LogSummaryReports(f, MakeSet(4, {}), {}, {}, options, *GetControlLogger());
  EXPECT_EQ(log.Text(), "Summary Solution: \nSummary Gains: \nSummary Cumulative Gains: \n");
  log.Clear();
  // The value line, with and without the set; f({0, 2}) = 3.
  options = RunOptions();
  // The log is not cleared between the next three calls, so the expected text holds one line from
  // each, in call order.
  LogSummaryReports(f, MakeSet(4, {0, 2}), {}, {}, options, *GetControlLogger());
  options.log_solution = true;
  LogSummaryReports(f, MakeSet(4, {0, 2}), {}, {}, options, *GetControlLogger());
  // With the value off, log_solution gives the set a line of its own instead of placing it inside
  // f(...).
  options.log_val = false;
  LogSummaryReports(f, MakeSet(4, {0, 2}), {}, {}, options, *GetControlLogger());
  EXPECT_EQ(log.Text(),
            "Summary valuation: f(Solution) = 3\n"
            "Summary valuation: f([|S|=2,|V|=4,{0,2}]) = 3\n"
            "Solution Set: [|S|=2,|V|=4,{0,2}]\n");
}

TEST(RunGreedy, PartialEnumerationWhereNoTrialWinsLeavesNoWorkDone) {
  ControlLogCapture log;
  // The greedy logs on "optm"; a logger without sinks stands in when no test has set one up.
  if (!spdlog::get("optm")) spdlog::register_logger(std::make_shared<spdlog::logger>("optm"));
  // Every value is NaN, so no trial is strictly better than the lowest finite value: the solution
  // stays empty and the run reports that no work was done.
  SummarizationProblem problem;
  // All three elements cover the single concept of weight NaN, so each non-empty set has the value
  // NaN, and a comparison with NaN is false.
  problem.f = std::make_unique<WeightedCoverageFunction>(std::vector<std::vector<int>>{{0}, {0}, {0}},
                                                         std::vector<double>{std::nan("")});
  problem.R = std::make_unique<FixedGroundSet>(3);
  problem.D = std::make_unique<FixedEmptySet>(3);
  problem.I = std::make_unique<FixedEmptySet>(3);
  problem.C = std::make_unique<FixedEmptySet>(3);
  // Up to 2 of the 3 items are allowed, so the empty result comes from the values and not from the
  // constraint.
  problem.constraint = std::make_unique<CardinalitySetConstraint>(3, 2);
  RunOptions options;
  options.partial_enumeration = 1;
  options.log_partial_enum_period = 0;
  const GreedyOutcome outcome = RunGreedy(problem, options, *GetControlLogger());
  EXPECT_FALSE(outcome.did_work);
  EXPECT_EQ(outcome.S.size(), 0);
  EXPECT_TRUE(outcome.order.empty());
  EXPECT_NE(log.Text().find("WARNING: No work was done by the algorithm.\n"), std::string::npos);
}

// An empty summary says why: a constraint that admits no item (a summary size of 0, or limits of 0)
// leaves it rightly empty, and says so; where the constraint admits items and the greedy still took
// none (every gain NaN), the no-work warning stands.
TEST(RunGreedy, AnEmptySummarySaysWhetherTheConstraintAdmitsNoItem) {
  // Registering a name twice makes spdlog throw, hence the lookup first. Each test does this
  // itself because either may run alone or before the other.
  if (!spdlog::get("optm")) spdlog::register_logger(std::make_shared<spdlog::logger>("optm"));
  const std::string admits_none = "WARNING: The constraint admits no item, so the summary is empty.\n";
  const std::string no_work =
      "WARNING: No work was done by the algorithm.\n"
      "Could indicate a numerical problem (Infs or NaNs) due to an invalid input matrix,\n"
      "a transform thereof that results in an invalid matrix, a centrality computation on\n"
      "that matrix (or transformation on that centrality) that leads to numerical overflow\n"
      "problems, and/or an invalid submodular specification. Results below will be invalid.\n"
      "Fix the above, or try running with FP exceptions turned on.\n";
  using Partition = PartitionMatroidSetConstraint<std::vector<int>>;
  struct Case {
    const char* name;
    std::vector<double> weights;  // of the coverage function's one concept
    // A factory, because a unique_ptr cannot be copied out of a const table: each case builds its
    // constraint when needed and the problem takes ownership.
    std::function<std::unique_ptr<DownClosedSetConstraint>()> constraint;
    // Refers to one of the two strings above, which must therefore outlive the table.
    const std::string& want;
  };
  // The first two cases have a finite weight, so only the constraint can empty the summary; the
  // last reverses this, with room for 2 items and NaN gains.
  const Case cases[] = {
      {"summary size 0", {1.0}, [] { return std::make_unique<CardinalitySetConstraint>(3, 0); }, admits_none},
      {"every block limit 0",
       {1.0},
       [] {
         // Three items in two blocks, each block with limit 0, so no single item can be added.
         return std::make_unique<Partition>(std::vector<int>{0, 0, 1}, std::vector<int>{0, 0});
       },
       admits_none},
      {"every gain NaN",
       {std::nan("")},
       [] { return std::make_unique<CardinalitySetConstraint>(3, 2); },
       no_work},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlLogCapture log;
    SummarizationProblem problem;
    problem.f =
        std::make_unique<WeightedCoverageFunction>(std::vector<std::vector<int>>{{0}, {0}, {0}}, c.weights);
    problem.R = std::make_unique<FixedGroundSet>(3);
    problem.D = std::make_unique<FixedEmptySet>(3);
    problem.I = std::make_unique<FixedEmptySet>(3);
    problem.C = std::make_unique<FixedEmptySet>(3);
    problem.constraint = c.constraint();
    const GreedyOutcome outcome = RunGreedy(problem, RunOptions(), *GetControlLogger());
    EXPECT_FALSE(outcome.did_work);
    EXPECT_EQ(outcome.S.size(), 0);
    // What follows the timing line.
    const std::string text = log.Text();
    // Comparing everything from the first warning on, not just searching for it, also catches a
    // second warning or the wrong one of the two.
    const size_t warning = text.find("WARNING");
    // substr would throw for npos, so a log without a warning becomes "", which matches neither
    // expected text.
    EXPECT_EQ(warning == std::string::npos ? "" : text.substr(warning), c.want);
  }
}

}  // namespace
}  // namespace tarnella
