// The program's library side: the top-level error report, the "ctrl" logger lookup, the factories
// of the functions and wrappers the program builds, the mixture list, and the construction of the
// seven components (FL, FL2, SPFL, SSD, SSD2, SPSSD, SPSSD2) from plain records of option values,
// so that tests drive them without the option table.
#ifndef TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_COMMON_H
#define TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_COMMON_H

#include <spdlog/logger.h>
#include <sys/types.h>

#include <exception>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "constraints/DownClosedSetConstraint.h"
#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/SupermodularFunction.h"
#include "io/MatrixSource.h"
#include "matrixvector/eigen_types.h"
#include "sets/RangeSet.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {

// The supervising parent's side of the program's one fork, called with fork's result when it is not
// 0. For a child (pid > 0): installs the handlers that pass SIGTERM and SIGINT on to the child,
// waits for the child and returns the status to exit with: the child's exit status, or 128 + the
// signal number when a signal ended it. For a failed fork (pid < 0): reports "Unable to fork: " and the
// system's text of errno on standard error and returns 1.
int SuperviseForkedChild(pid_t pid);

// Writes the causes nested in `e`, one line each: the first after `level` copies of `fill` and a
// blank, deeper ones after two more plus signs each. The program calls it with (2, 2, '+').
void PrintNestedException(std::ostream& os, const std::exception& e, int level, int step, char fill);

// The "ctrl" logger; throws std::runtime_error "Unable to find ctrl logger." when it is missing.
std::shared_ptr<spdlog::logger> GetControlLogger();

// The error report of the start of a run (up to the "ctrl" logger lookup): the "ERROR DETECTED"
// line and one line per nested cause on standard error. Returns the exit status 1.
int ReportErrorOnStandardError(std::exception_ptr error);

// The error report of the rest of the run: the same text, then "End of Backtrace.", as one critical
// record of the "ctrl" logger. When the report itself fails (no logger any more), the text goes to
// standard error instead. Returns the exit status 1 either way.
int ReportErrorToControlLogger(std::exception_ptr error);

// The exit status of a run that ended with `status` and logged to `log_file_name` (null: no log
// file): flushes the log file, and when any of it could not be written, says "Unable to write to
// file '<name>'." on standard error (the log cannot carry it) and returns 1.
int FinishLogFile(int status, const char* log_file_name);

// Factories with the construction arguments the program always uses; the caller owns the result.
std::unique_ptr<FixedEmptySet> MakeFixedEmptySet(int n);
std::unique_ptr<SupermodularFunction> MakeSumSumDispersionFunction(RowMajorMatrix<float>&& matrix,
                                                                   bool no_normalize);
std::unique_ptr<SupermodularFunction> MakeSparseSumSumDispersionFunction(
    const RowMajorSparseMatrix<float>& matrix, bool no_normalize);
// The wrappers take the function over, check membership of their sets, and normalise.
std::unique_ptr<SubmodularFunction> MakeContractionWrapperSetFunction(std::unique_ptr<SubmodularFunction>&& f,
                                                                      const Set& C);
std::unique_ptr<SubmodularFunction> MakeConditionalMutualInformationWrapper(
    std::unique_ptr<SubmodularFunction>&& f, const Set& A);
std::unique_ptr<SubmodularFunction> MakeConditionalMutualInformationWrapperWithNeglect(
    std::unique_ptr<SubmodularFunction>&& f, const Set& A, const Set& N);

// The components to mix, their weights at the same positions, and the running sum of the weights.
struct MixtureList {
  std::vector<std::unique_ptr<SetFunction>> components;
  std::vector<std::string> names;  // each component's, as AddMixtureComponent was given it
  std::vector<double> weights;
  double weight_sum = 0.0;
};

// A positive finite weight moves `f` into the list; 0 leaves it with the caller. A negative weight
// throws CommandLineError "<name> weight = '<weight>', but must be non-negative", and +inf or NaN
// "<name> weight = 'inf', but must be finite" ('nan' for NaN): inf would make every normalised
// weight NaN, and NaN would drop a component the user asked for.
void AddMixtureComponent(std::unique_ptr<SetFunction>&& f, const std::string& name, double weight,
                         MixtureList& list);

// The option values of one facility location component (FL or FL2). Null texts are options not given;
// a source not given is no matrix.
struct FacilityLocationOptions {
  const char* name = "FL";  // "FL" or "FL2"
  MatrixSource source;
  int rows = -1;
  int cols = -1;
  const char* transformation = "";
  double softness = 0.0;
  bool no_normalize = false;
  double centrality_responsibility = 0.0;
  const char* centrality_spec = "ROWMIN()";
  const char* centrality_transformation = "";
  const char* centrality_ccf_spec = "LINEAR()";
  bool one_hot_expand = false;
  int asymmetric_iterations = 0;
  const char* set_contraction = nullptr;
  const char* set_attraction = nullptr;
  const char* set_neglect = nullptr;
  const char* save_final_matrix = nullptr;
  // -flmatrixfree: "auto", "always" or "never" (see matrix-free-facility-location.h).
  const char* matrix_free = "never";
};

// The option values of the sparse facility location component.
struct SparseFacilityLocationOptions {
  MatrixSource source;
  int rows = -1;
  int cols = -1;
  const char* transformation = nullptr;
  double responsibility = 1.0;
  double softness = 0.0;
  bool no_normalize = false;
  const char* set_contraction = nullptr;
  const char* set_attraction = nullptr;
  const char* set_neglect = nullptr;
};

// The option values of one dispersion component; the sparse ones have no rows and cols options.
struct DispersionOptions {
  const char* name = "SSD";  // "SSD", "SSD2", "SPSSD" or "SPSSD2"
  MatrixSource source;
  int rows = -1;
  int cols = -1;
  const char* transformation = "";
  double responsibility = 1.0;
  bool no_normalize = false;
};

struct FacilityLocationComponent {
  std::unique_ptr<SubmodularFunction> function;    // null when the component has no matrix
  std::unique_ptr<SubmodularFunction> centrality;  // null unless a centrality term was asked for
  Eigen::VectorXf centrality_vector;               // the centrality term's vector; empty without one
};

// FL or FL2: load, optionally save the final matrix, then wrap in the contraction and the mutual
// information wrappers. Every error is nested in "Problems opening an <name> function.". `k` is the
// -sumsize value as given.
FacilityLocationComponent BuildFacilityLocationComponent(const FacilityLocationOptions& options, int k,
                                                         std::mt19937* rng);

// SPFL: skipped for a zero responsibility before any file is read; a negative one is refused. A .npy
// or .NPY file and dense memory are read densely and made sparse, any other through the sparse loader; a softness of
// exactly 0 gives the hard function. Then wrapped as FL is (a neglect set alone is ignored).
std::unique_ptr<SubmodularFunction> BuildSparseFacilityLocationComponent(
    const SparseFacilityLocationOptions& options, std::mt19937* rng);

// SSD or SSD2 (dense) and SPSSD or SPSSD2 (sparse); null when skipped or when the matrix is empty.
std::unique_ptr<SupermodularFunction> BuildSumSumDispersionComponent(const DispersionOptions& options,
                                                                     std::mt19937* rng);
std::unique_ptr<SupermodularFunction> BuildSparseSumSumDispersionComponent(const DispersionOptions& options,
                                                                           std::mt19937* rng);

// The sparse matrix of a sparse component read through the dense loader (for a .npy or .NPY file or
// dense memory), every entry that is not exactly 0 stored; the empty matrix for any other source.
RowMajorSparseMatrix<float> LoadSparseComponentFromDenseFile(const MatrixSource& source, int rows, int cols,
                                                             const char* transformation,
                                                             const std::string& name, std::mt19937* rng);

// Every component's options, in the program's fixed order, with the FL and FL2 responsibilities.
struct ComponentOptions {
  FacilityLocationOptions fl;
  FacilityLocationOptions fl2;
  double fl_responsibility = 1.0;
  double fl2_responsibility = 1.0;
  SparseFacilityLocationOptions spfl;
  DispersionOptions ssd;
  DispersionOptions ssd2;
  DispersionOptions spssd;
  DispersionOptions spssd2;
  int k = 2147483647;  // -sumsize as given
};

struct Components {
  FacilityLocationComponent fl;
  FacilityLocationComponent fl2;
  std::unique_ptr<SubmodularFunction> spfl;
  std::unique_ptr<SupermodularFunction> ssd;
  std::unique_ptr<SupermodularFunction> ssd2;
  std::unique_ptr<SupermodularFunction> spssd;
  std::unique_ptr<SupermodularFunction> spssd2;
};

// Tries FL, FL2, SPFL, SSD, SSD2, SPSSD and SPSSD2 in this order; stops at the first error.
Components BuildComponents(const ComponentOptions& options, std::mt19937* rng);

// Offers the built components to `list` in the mixing order, each weighted by its responsibility;
// every offer first logs its "Mixing in ..." info line on `logger`, also when the weight then drops
// or refuses the component.
void AddComponentsToMixture(Components&& components, const ComponentOptions& options, MixtureList& list,
                            spdlog::logger& logger);

// ---- The run: mixing, the set modifications and the constraint, the greedy work, the reports and
// the output files. ----

// The option values of the run after the components. Null texts are options not given.
struct RunOptions {
  const char* set_restriction = nullptr;
  const char* set_deletion = nullptr;
  const char* set_inclusion = nullptr;
  const char* set_contraction = nullptr;
  MatrixSource imjson;  // a JSON file or text of an intersection of matroids
  int sumsize = 2147483647;  // INT_MAX: not given
  int random_evaluations = 0;
  bool log_random_eval_solutions = false;
  int seed = 12345;  // of the random evaluations' own engine
  int partial_enumeration = 0;
  int log_partial_enum_period = 100;
  bool log_npv = true;
  bool log_val = true;
  bool log_solution = false;
  bool log_order = false;
  bool log_gains = false;
  bool log_cgains = false;
  const char* plot_file = nullptr;
  bool plot_raw_gains = false;
  bool plot_log_curvature = false;
  const char* results_file = nullptr;
  const char* summary_file = nullptr;
  const char* gains_file = nullptr;
};

// The single component alone, or a mixture of all of them with their weights divided by their sum.
// An empty list throws CommandLineError "Need to specify at least one function on command line.".
std::unique_ptr<SetFunction> MixFunctions(MixtureList&& list);

// What the greedy runs on: f, the relative ground set R (restriction minus deletion), the deletion,
// inclusion and contraction sets, the constraint and the summary size k after its adjustment
// (unused under a matroid constraint).
struct SummarizationProblem {
  std::unique_ptr<SetFunction> f;
  std::unique_ptr<Set> R, D, I, C;
  std::unique_ptr<DownClosedSetConstraint> constraint;
  int k = 0;
};

// The intersection of matroids of an -imjson file (or JSON text), checked to be over n items
// (InputDataError "The matroids in JSON file '<name>' are over a ground set of size <m>, but the
// functions are over a ground set of size <n>." otherwise).
std::unique_ptr<DownClosedSetConstraint> LoadMatroidConstraintOver(const MatrixSource& source, int n);

// The summary size of -sumsize over n items: k itself, or n + 1 + k for a negative k. Throws
// CommandLineError for -sumsize not given or a negative k reaching below 0; a k above n is kept and
// said in one line on standard error.
int SummarySizeOf(int sumsize, int n);

// Parses the four sets, builds the constraint (matroids from -imjson, else a cardinality k from
// -sumsize, a negative p meaning n + 1 + p), logs the task line, and refuses an empty R after it.
// A -sumsize that cannot limit the summary (given with -imjson, or a k above n) is kept as it is and
// said in one line on standard error.
SummarizationProblem PrepareSummarizationProblem(std::unique_ptr<SetFunction>&& f, const RunOptions& options,
                                                 std::mt19937* rng, spdlog::logger& logger);

// Logs the minimum, mean and maximum of random subsets of the constraint's size bound (only for a
// positive count); the draws use their own engine seeded from options.seed.
void RunRandomEvaluations(const SummarizationProblem& problem, const RunOptions& options,
                          spdlog::logger& logger);

struct GreedyOutcome {
  UnorderedHashSet S;
  std::vector<int> order;
  std::vector<float> gains;
  bool did_work = false;
};

// The plain greedy, or one greedy per subset of size p that is feasible together with the inclusion
// set (partial enumeration), keeping the strictly best, then the reordering run; logs the timing
// line and, when the summary is empty, why: the constraint admits no item, or the no-work warning.
GreedyOutcome RunGreedy(const SummarizationProblem& problem, const RunOptions& options,
                        spdlog::logger& logger);

// Per position i: max(1 - f({order[i]}) / gains[i], 0), and 0 for a zero gain or a NaN quotient.
std::vector<double> ComputeConditionalCurvature(const SetFunction& f, const Set& S,
                                                const std::vector<int>& order,
                                                const std::vector<float>& gains, spdlog::logger& logger);

// The value line (or the solution line) and the requested order, gains and cumulative gains lines.
void LogSummaryReports(const SetFunction& f, const Set& S, const std::vector<int>& order,
                       const std::vector<float>& gains, const RunOptions& options, spdlog::logger& logger);

// The same lines with the value given (used only with log_val) and S only shown.
void LogSummaryReportLines(double value, const Set& S, const std::vector<int>& order,
                           const std::vector<float>& gains, const RunOptions& options,
                           spdlog::logger& logger);

// Writes a matplotlib script with the gains, the order and (when it has one entry per gain) the
// conditional curvature embedded. A null path writes nothing. A file that cannot be opened, written
// or closed is reported on standard output and makes the result false; true otherwise.
// `shown_as`, when given, is the name its messages use (the file it will become).
bool WritePgPyPlotScript(const char* path, bool raw_gains, bool log_curvature,
                         const std::vector<float>& gains, const std::vector<int>& order,
                         const std::vector<double>& curvature, const char* shown_as = nullptr);

// The two-line results file: the order ("%d", comma-separated), then the gains ("%g"). A file that
// cannot be opened, written or closed is reported at error level and makes the result false.
bool WriteResultsFile(const char* path, const std::vector<int>& order, const std::vector<float>& gains,
                      spdlog::logger& logger, const char* shown_as = nullptr);

// Refuses, before a run, an output file whose folder does not exist or cannot be written, naming the
// option and the folder: a run that cannot write all its outputs writes none.
void CheckOutputFolders(const RunOptions& options);

// The output files a run asked for: the plotting script, the results file, the summary and the
// gains, all or none. Each is written under a temporary name beside it and all are renamed at the
// end, so that a run that cannot write one leaves none of them (and the files of an earlier run as
// they were). Returns 0, or 1 when the script or the results file could not be written; other
// errors are thrown. A path that is not a regular file (a device, a pipe) is written in place.
int WriteSummaryFiles(const std::vector<int>& order, const std::vector<float>& gains,
                      const std::vector<double>& curvature, const RunOptions& options,
                      spdlog::logger& logger);

// What a summarisation found: the summary in the order taken, the gains, f of the summary, and the
// exit status of its output files (0, or 1 when a plotting script or results file could not be
// written).
struct SummaryResult {
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
  int status = 0;
  // The FL and FL2 centrality terms' vectors, one entry an item; empty without a centrality term.
  Eigen::VectorXf fl_centrality;
  Eigen::VectorXf fl2_centrality;
};

// Everything after the construction of the components, for every front: mixing, the problem, the
// random evaluations, the greedy, the reports on `logger` and the output files. Errors are thrown.
SummaryResult Summarize(Components&& components, const ComponentOptions& component_options,
                        const RunOptions& options, std::mt19937* rng, spdlog::logger& logger);

// Everything after the construction of the components. Returns the exit status: 0, or 1 when a
// plotting script or results file the user asked for could not be written (every other output is
// still written). Other errors are thrown.
int RunSummarization(Components&& components, const ComponentOptions& component_options,
                     const RunOptions& options, std::mt19937* rng, spdlog::logger& logger);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_QUELLMIX_COMMON_H
