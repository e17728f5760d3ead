// quellmix's option table and the variables it binds, and what reads them: the records of option
// values that the library's run takes, and the start of a run (the parse, the seeds, the logging).
// Shared by quellmix and quellmix-mpi, so that both take the same options with the same meanings.
// Not part of the library: the table is the parser's one process-wide table, which tests define
// for themselves.
#include "command-line-utils/quellmix-options.h"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <Eigen/Core>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "algorithms/greedy_max.h"
#include "command-line-utils/argument-parser.h"
#include "command-line-utils/quellmix-common.h"
#include "utils/RowTiles.h"
#include "utils/TARNELLAException.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

// The program's default CCF specification of the centrality terms.
char kDefaultCCFSpec[] = "LINEAR()";
// The shared empty default of the text options; the parser replaces the pointer, never the text.
char kEmptyText[] = "";

// The option variables: defaults until the parse, then the values of the command line and any
// argument files.
char* flfilename = nullptr;
// The table below binds each variable by address together with an ArgumentType, so the two must
// agree: int with kInteger, double with kDouble, bool with kBool, char* with kStr. A change of
// type here needs the same change in the record. The starting value -1 stands for a dimension that
// was not given, since no matrix can have it. SPSSD and SPSSD2, which have no row or column
// options, are handed the same -1 in ComponentOptionsFromTable.
int flrows = -1;
int flcols = -1;
double flresponsibility = 1.0;
char* fltransformation = kEmptyText;
double flsoftness = 0.0;
bool flnonormalize = false;
// The const_cast only lets a string literal serve as the default of a char* option. The parse may
// point the variable at other text, but nothing may write through it, since changing a literal is
// undefined behaviour. FL2 has no counterpart of this option.
char* flmatrixfree = const_cast<char*>("auto");
double flcentralityresponsibility = 0.0;
char* flcentralityspec = const_cast<char*>("ROWMIN()");
char* flcentralitytransformation = kEmptyText;
// Null only until kCCFDefaultsSet runs during static initialisation, which points it at
// kDefaultCCFSpec. By the time of a parse it holds that default, so code that runs after start-up
// sees null here only if something has set it so.
char* flcentralityccfspec = nullptr;
bool flohexpand = false;
int flasymiterations = 0;
// The set options start at null rather than at the shared text, which keeps an option that was not
// given distinct from one given with an empty value. The difference matters for the neglect set,
// whose help text allows an empty set.
char* fl_set_contraction = nullptr;
char* fl_set_attraction = nullptr;
char* fl_set_neglect = nullptr;
char* flsavefinaltransformedmatrix = nullptr;
char* flsavefinalcentralityvector = nullptr;
// The FL2 variables repeat the FL block one for one, except for flmatrixfree, and keep the same
// defaults. An option added to both functions needs a variable in each block, a record for each in
// the table, a parameter and an assignment in FacilityLocationOptionsOf, and an argument in both
// of its calls.
char* fl2filename = nullptr;
int fl2rows = -1;
int fl2cols = -1;
double fl2responsibility = 1.0;
char* fl2transformation = kEmptyText;
double fl2softness = 0.0;
bool fl2nonormalize = false;
double fl2centralityresponsibility = 0.0;
char* fl2centralityspec = const_cast<char*>("ROWMIN()");
char* fl2centralitytransformation = kEmptyText;
char* fl2centralityccfspec = nullptr;
bool fl2ohexpand = false;
int fl2asymiterations = 0;
char* fl2_set_contraction = nullptr;
char* fl2_set_attraction = nullptr;
char* fl2_set_neglect = nullptr;
char* fl2savefinaltransformedmatrix = nullptr;
char* fl2savefinalcentralityvector = nullptr;
char* spflfilename = nullptr;
int spflrows = -1;
int spflcols = -1;
// Starts at null, as do the transformations of SPSSD and SPSSD2, while those of the FL and SSD
// functions start at the shared text. The value is passed on as it stands, so a reader of the
// option records has to expect both forms of "no transformation given".
char* spfltransformation = nullptr;
double spflresponsibility = 1.0;
double spflsoftness = 0.0;
bool spflnonormalize = false;
char* spfl_set_contraction = nullptr;
char* spfl_set_attraction = nullptr;
char* spfl_set_neglect = nullptr;
char* ssdfilename = nullptr;
int ssdrows = -1;
int ssdcols = -1;
char* ssdtransformation = kEmptyText;
double ssdresponsibility = 1.0;
bool ssdnonormalize = false;
char* ssd2filename = nullptr;
int ssd2rows = -1;
int ssd2cols = -1;
char* ssd2transformation = kEmptyText;
double ssd2responsibility = 1.0;
bool ssd2nonormalize = false;
// The sparse dispersion functions have no row or column variables, unlike SPFL, so their records
// get fixed dimensions when ComponentOptionsFromTable fills them.
char* spssdfilename = nullptr;
double spssdresponsibility = 1.0;
char* spssdtransformation = nullptr;
bool spssdnonormalize = false;
char* spssd2filename = nullptr;
double spssd2responsibility = 1.0;
char* spssd2transformation = nullptr;
bool spssd2nonormalize = false;
// Zero by default, so random evaluations for comparison are made only on request. The count goes
// to the run's record and not to the components, because it concerns the summary and not how a
// function is built.
int randomevaluations = 0;
bool ctrl_lograndomevalsolutions = false;
char* imjson = nullptr;
char* loglevels = nullptr;
// Null means that no console level was given, and SetUpEmbeddedRunLogging depends on that to put
// its own level in place. A text default here would make its "info" fallback unreachable.
char* cloglevel = nullptr;
bool clogtimestamps = false;
bool clogconcise = true;
char* flogfilename = nullptr;
char* floglevel = nullptr;
// Copied to GreedyLogIterationPeriod when logging is set up, if it is zero or more. The default 0
// is therefore written as well and replaces a period left by an earlier run in the same process,
// while a negative value leaves the present period alone.
int optm_logiterperiod = 0;
// This option and ctrl_logval are on unless the command line turns them off, unlike the other
// ctrl_log switches, which have to be asked for.
bool ctrl_lognpv = true;
bool ctrl_logval = true;
bool ctrl_logdetail = false;
bool ctrl_logsolution = false;
bool ctrl_loggains = false;
bool ctrl_logorder = false;
bool ctrl_logccurvature = false;
bool ctrl_logcgains = false;
unsigned ctrl_logbalancereport = 0;
char* pgpyplotfilename = nullptr;
bool pgpyccclogscale = false;
bool pgpypuginpyplot = false;
// These four sets apply to the run as a whole and travel in RunOptions. The contraction,
// attraction and neglect sets with a function's prefix, such as fl_set_contraction, belong to a
// single function and travel in ComponentOptions, so -set-contraction and -fl-set-contraction end
// up in different records.
char* set_restriction = nullptr;
char* set_deletion = nullptr;
char* set_inclusion = nullptr;
char* set_contraction = nullptr;
char* outasciiresultsfilename = nullptr;
char* outfilesummary = nullptr;
char* outfilegains = nullptr;
// The default is the largest 32-bit int, which acts as "no limit given" because no ground set of
// int size exceeds it. The value is passed on unresolved, as both options.k and run.sumsize, so
// readers of either have to cope with this maximum and with the negative form that the help text
// describes. By that text, with n = 10, -1 means k = 10 and -3 means k = 8.
int sumsize = 2147483647;
// The sign selects the behaviour in ApplyNumericalLibraryThreads: the default -1 leaves the thread
// settings alone and logs nothing, 0 only logs the present number, and a positive value sets it.
int numlibthreads = -1;
int partialenumeration = 0;
int ctrl_logpartialenumperiod = 100;
// When this is set, the value of -seed is ignored: SeedOfRun draws the seed instead, and
// SetUpProgramLogging leaves the C library's generator for SeedOfRun to seed.
bool rseed = false;
// A fixed default rather than one taken from the clock, so that two runs without seed options
// start their generators alike. The type is signed, and SeedOfRun converts it to unsigned, so
// negative seeds are accepted too.
int seed = 12345;
// Bound because the record needs a variable. ParseProgramCommandLine does not read it and looks at
// the count in the record for -help instead.
bool help = false;

// The CCF defaults are given at start-up rather than with the variables.
[[maybe_unused]] const bool kCCFDefaultsSet = [] {
  // The variables above have constant initialisers and so hold their values before any code of
  // this kind runs. The assignment therefore cannot be overwritten by their own initialisation.
  // Within one source file dynamic initialisation follows the order of definition, so this also
  // happens before the records of the table are built. Both pointers share one buffer, which must
  // not be edited through either of them.
  flcentralityccfspec = kDefaultCCFSpec;
  fl2centralityccfspec = kDefaultCCFSpec;
  return true;
}();

}  // namespace

// Built during static initialisation in table order, destroyed at exit from the last record to the
// first (the first destroyed releases the parser's seen flags).
ArgumentRecord CommandLineOptionTable[] = {
    ArgumentRecord("**** Facility location (FL) function"),
    ArgumentRecord("flfilename", ArgumentKind::kOptional, &flfilename, ArgumentType::kStr,
                   "Facility location input matrix .csv, .npy, or .bin file name."),
    ArgumentRecord("flrows", ArgumentKind::kOptional, &flrows, ArgumentType::kInteger,
                   "Number of rows in the case of a FL binary file."),
    ArgumentRecord("flcols", ArgumentKind::kOptional, &flcols, ArgumentType::kInteger,
                   "Number of cols in the case of a FL binary file."),
    ArgumentRecord("flresponsibility", ArgumentKind::kOptional, &flresponsibility, ArgumentType::kDouble,
                   "Responsibility of FL function when used with other functions."),
    ArgumentRecord("fltransformation", ArgumentKind::kOptional, &fltransformation, ArgumentType::kStr,
                   "Matrix transformation spec for FL input matrix."),
    ArgumentRecord("flsoftness", ArgumentKind::kOptional, &flsoftness, ArgumentType::kDouble,
                   "Softness parameter for facility location, softness >=0 where 0 means hard."),
    ArgumentRecord("flnonormalize", ArgumentKind::kOptional, &flnonormalize, ArgumentType::kBool,
                   "Do not normalize FL function so that it is not in [0,1] range."),
    ArgumentRecord("flmatrixfree", ArgumentKind::kOptional, &flmatrixfree, ArgumentType::kStr,
                   "auto|always|never: form FL's similarity of features block by block, never holding the "
                   "n x n matrix (auto: when it would not fit in memory)."),
    ArgumentRecord(
        "flcentralityresponsibility", ArgumentKind::kOptional, &flcentralityresponsibility,
        ArgumentType::kDouble,
        "Responsibility of centrality modular function computed via the FL function's input matrix."),
    ArgumentRecord("flcentralityspec", ArgumentKind::kOptional, &flcentralityspec, ArgumentType::kStr,
                   "String to specify type of centrality to use for FL."),
    ArgumentRecord("flcentralitytransformation", ArgumentKind::kOptional, &flcentralitytransformation,
                   ArgumentType::kStr, "Centrality transformation spec for FL's centrality vector."),
    ArgumentRecord("flcentralityccfspec", ArgumentKind::kOptional, &flcentralityccfspec, ArgumentType::kStr,
                   "CCF spec string to use to make FL centrality submodular."),
    ArgumentRecord("flohexpand", ArgumentKind::kOptional, &flohexpand, ArgumentType::kBool,
                   "Treat FL input matrix as integer encoded one-hot & expand to dense 0/1 valued one-hot "
                   "before using."),
    ArgumentRecord("flasymiterations", ArgumentKind::kOptional, &flasymiterations, ArgumentType::kInteger,
                   "Number of iterations to transform FL into a CCMI-based asymmetric FL function. 0 = no "
                   "transformation."),
    ArgumentRecord("fl-set-contraction", ArgumentKind::kOptional, &fl_set_contraction, ArgumentType::kStr,
                   "FL contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ArgumentRecord("fl-set-attraction", ArgumentKind::kOptional, &fl_set_attraction, ArgumentType::kStr,
                   "FL attraction set A to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("fl-set-neglect", ArgumentKind::kOptional, &fl_set_neglect, ArgumentType::kStr,
                   "FL neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("flsavefinaltransformedmatrix", ArgumentKind::kOptional, &flsavefinaltransformedmatrix,
                   ArgumentType::kStr,
                   "File name (.npy, .csv) to save FL's final matrix after all transformations and mods."),
    ArgumentRecord(
        "flsavefinalcentralityvector", ArgumentKind::kOptional, &flsavefinalcentralityvector,
        ArgumentType::kStr,
        "File name (.npy, .csv) to save FL's final centrality vector after all transformations and mods."),
    ArgumentRecord("**** Facility location (FL2) function"),
    ArgumentRecord("fl2filename", ArgumentKind::kOptional, &fl2filename, ArgumentType::kStr,
                   "Facility location input matrix .csv, .npy, or .bin file name."),
    ArgumentRecord("fl2rows", ArgumentKind::kOptional, &fl2rows, ArgumentType::kInteger,
                   "Number of rows in the case of a FL2 binary file."),
    ArgumentRecord("fl2cols", ArgumentKind::kOptional, &fl2cols, ArgumentType::kInteger,
                   "Number of cols in the case of a FL2 binary file."),
    ArgumentRecord("fl2responsibility", ArgumentKind::kOptional, &fl2responsibility, ArgumentType::kDouble,
                   "Responsibility of FL2 function when used with other functions."),
    ArgumentRecord("fl2transformation", ArgumentKind::kOptional, &fl2transformation, ArgumentType::kStr,
                   "Matrix transformation spec for FL2 input matrix."),
    ArgumentRecord("fl2softness", ArgumentKind::kOptional, &fl2softness, ArgumentType::kDouble,
                   "Softness parameter for facility location, softness >=0 where 0 means hard."),
    ArgumentRecord("fl2nonormalize", ArgumentKind::kOptional, &fl2nonormalize, ArgumentType::kBool,
                   "Do not normalize FL2 function so that it is not in [0,1] range."),
    ArgumentRecord(
        "fl2centralityresponsibility", ArgumentKind::kOptional, &fl2centralityresponsibility,
        ArgumentType::kDouble,
        "Responsibility of centrality modular function computed via the FL2 function's input matrix."),
    ArgumentRecord("fl2centralityspec", ArgumentKind::kOptional, &fl2centralityspec, ArgumentType::kStr,
                   "String to specify type of centrality to use for FL2."),
    ArgumentRecord("fl2centralitytransformation", ArgumentKind::kOptional, &fl2centralitytransformation,
                   ArgumentType::kStr, "Centrality transformation spec for FL2's centrality vector."),
    ArgumentRecord("fl2centralityccfspec", ArgumentKind::kOptional, &fl2centralityccfspec, ArgumentType::kStr,
                   "CCF spec string to use to make FL2 centrality submodular."),
    ArgumentRecord("fl2ohexpand", ArgumentKind::kOptional, &fl2ohexpand, ArgumentType::kBool,
                   "Treat FL2 input matrix as integer encoded one-hot & expand to dense 0/1 valued one-hot "
                   "before using."),
    ArgumentRecord("fl2asymiterations", ArgumentKind::kOptional, &fl2asymiterations, ArgumentType::kInteger,
                   "Number of iterations to transform FL2 into a CCMI-based asymmetric FL function. 0 = no "
                   "transformation."),
    ArgumentRecord("fl2-set-contraction", ArgumentKind::kOptional, &fl2_set_contraction, ArgumentType::kStr,
                   "FL2 contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ArgumentRecord("fl2-set-attraction", ArgumentKind::kOptional, &fl2_set_attraction, ArgumentType::kStr,
                   "FL2 attraction set A to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("fl2-set-neglect", ArgumentKind::kOptional, &fl2_set_neglect, ArgumentType::kStr,
                   "FL2 neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("fl2savefinaltransformedmatrix", ArgumentKind::kOptional, &fl2savefinaltransformedmatrix,
                   ArgumentType::kStr,
                   "File name (.npy, .csv) to save FL2's final matrix after all transformations and mods."),
    ArgumentRecord(
        "fl2savefinalcentralityvector", ArgumentKind::kOptional, &fl2savefinalcentralityvector,
        ArgumentType::kStr,
        "File name (.npy, .csv) to save FL2's final centrality vector after all transformations and mods."),
    ArgumentRecord("**** SParse Facility Location (SPFL) function"),
    ArgumentRecord("spflfilename", ArgumentKind::kOptional, &spflfilename, ArgumentType::kStr,
                   "Sparse FL input sparse matrix .csv or python scipy .npz file name."),
    ArgumentRecord("spflrows", ArgumentKind::kOptional, &spflrows, ArgumentType::kInteger,
                   "Number of rows in the case of a sparse SPFL binary file."),
    ArgumentRecord("spflcols", ArgumentKind::kOptional, &spflcols, ArgumentType::kInteger,
                   "Number of cols in the case of a sparse SPFL binary file."),
    ArgumentRecord("spfltransformation", ArgumentKind::kOptional, &spfltransformation, ArgumentType::kStr,
                   "Matrix transformation spec for SPFL sparse input matrix."),
    ArgumentRecord("spflresponsibility", ArgumentKind::kOptional, &spflresponsibility, ArgumentType::kDouble,
                   "Responsibility of sparse FL function when used with other functions."),
    ArgumentRecord("spflsoftness", ArgumentKind::kOptional, &spflsoftness, ArgumentType::kDouble,
                   "Softness parameter for sparse facility location, softness >=0 where 0 means hard."),
    ArgumentRecord("spflnonormalize", ArgumentKind::kOptional, &spflnonormalize, ArgumentType::kBool,
                   "Do not normalize SPFL function so that it is not in [0,1] range."),
    ArgumentRecord("spfl-set-contraction", ArgumentKind::kOptional, &spfl_set_contraction, ArgumentType::kStr,
                   "SPFL contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ArgumentRecord("spfl-set-attraction", ArgumentKind::kOptional, &spfl_set_attraction, ArgumentType::kStr,
                   "SPFL attraction set A to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("spfl-set-neglect", ArgumentKind::kOptional, &spfl_set_neglect, ArgumentType::kStr,
                   "SPFL neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N)."),
    ArgumentRecord("**** Sum-Sum Dispersion (SSD) function."),
    ArgumentRecord("ssdfilename", ArgumentKind::kOptional, &ssdfilename, ArgumentType::kStr,
                   "Input matrix file for SSD function."),
    ArgumentRecord("ssdrows", ArgumentKind::kOptional, &ssdrows, ArgumentType::kInteger,
                   "Number of rows in the case of a SSD binary file."),
    ArgumentRecord("ssdcols", ArgumentKind::kOptional, &ssdcols, ArgumentType::kInteger,
                   "Number of cols in the case of a SSD binary file."),
    ArgumentRecord("ssdtransformation", ArgumentKind::kOptional, &ssdtransformation, ArgumentType::kStr,
                   "Matrix transformation spec for SSD input matrix"),
    ArgumentRecord("ssdresponsibility", ArgumentKind::kOptional, &ssdresponsibility, ArgumentType::kDouble,
                   "Responsibility of SSD function when used with other functions."),
    ArgumentRecord("ssdnonormalize", ArgumentKind::kOptional, &ssdnonormalize, ArgumentType::kBool,
                   "Do not [0,1] normalize the SSD function"),
    ArgumentRecord("**** Sum-Sum Dispersion (SSD2) function."),
    ArgumentRecord("ssd2filename", ArgumentKind::kOptional, &ssd2filename, ArgumentType::kStr,
                   "Input matrix file for SSD2 function."),
    ArgumentRecord("ssd2rows", ArgumentKind::kOptional, &ssd2rows, ArgumentType::kInteger,
                   "Number of rows in the case of a SSD2 binary file."),
    ArgumentRecord("ssd2cols", ArgumentKind::kOptional, &ssd2cols, ArgumentType::kInteger,
                   "Number of cols in the case of a SSD2 binary file."),
    ArgumentRecord("ssd2transformation", ArgumentKind::kOptional, &ssd2transformation, ArgumentType::kStr,
                   "Matrix transformation spec for SSD2 input matrix"),
    ArgumentRecord("ssd2responsibility", ArgumentKind::kOptional, &ssd2responsibility, ArgumentType::kDouble,
                   "Responsibility of SSD2 function when used with other functions."),
    ArgumentRecord("ssd2nonormalize", ArgumentKind::kOptional, &ssd2nonormalize, ArgumentType::kBool,
                   "Do not [0,1] normalize the SSD2 function"),
    ArgumentRecord("**** SParse Sum Sum Dispersion (SPSSD), redundancy function"),
    ArgumentRecord("spssdfilename", ArgumentKind::kOptional, &spssdfilename, ArgumentType::kStr,
                   "Input matrix file for SPSSD function."),
    ArgumentRecord("spssdresponsibility", ArgumentKind::kOptional, &spssdresponsibility,
                   ArgumentType::kDouble, "Responsibility of SPSSD function when used with other functions."),
    ArgumentRecord("spssdtransformation", ArgumentKind::kOptional, &spssdtransformation, ArgumentType::kStr,
                   "Matrix transformation spec for SPSSD input matrix"),
    ArgumentRecord("spssdnonormalize", ArgumentKind::kOptional, &spssdnonormalize, ArgumentType::kBool,
                   "Do not [0,1] normalize the SPSSD function"),
    ArgumentRecord("**** SParse Sum Sum Dispersion (SPSSD2), redundancy function"),
    ArgumentRecord("spssd2filename", ArgumentKind::kOptional, &spssd2filename, ArgumentType::kStr,
                   "Input matrix file for SPSSD2 function."),
    ArgumentRecord("spssd2responsibility", ArgumentKind::kOptional, &spssd2responsibility,
                   ArgumentType::kDouble,
                   "Responsibility of SPSSD2 function when used with other functions."),
    ArgumentRecord("spssd2transformation", ArgumentKind::kOptional, &spssd2transformation, ArgumentType::kStr,
                   "Matrix transformation spec for SPSSD2 input matrix"),
    ArgumentRecord("spssd2nonormalize", ArgumentKind::kOptional, &spssd2nonormalize, ArgumentType::kBool,
                   "Do not [0,1] normalize the SPSSD2 function"),
    ArgumentRecord("**** Random evaluations"),
    ArgumentRecord("randomevaluations", ArgumentKind::kOptional, &randomevaluations, ArgumentType::kInteger,
                   "Number of uniformly at random subset evaluations of size k to evaluate for comparison."),
    ArgumentRecord("ctrl-lograndomevalsolutions", ArgumentKind::kOptional, &ctrl_lograndomevalsolutions,
                   ArgumentType::kBool,
                   "Log the two uniformly at random sets achieving the min/max evaluations."),
    ArgumentRecord("**** Intersection Matroid Constraint (IM) json file specification"),
    ArgumentRecord("imjson", ArgumentKind::kOptional, &imjson, ArgumentType::kStr,
                   "Intersection of matroids encoded in a JSON file."),
    ArgumentRecord("**** Logging (LOG) arguments"),
    ArgumentRecord("loglevels", ArgumentKind::kOptional, &loglevels, ArgumentType::kStr,
                   "Levels {logger=level}+|{level} for logger in {optm,mtvc,mxfm,ctrl}."),
    ArgumentRecord(
        "cloglevel", ArgumentKind::kOptional, &cloglevel, ArgumentType::kStr,
        "Minimum level for console output logging, level in {trace,debug,info,warning,error,critical,off}."),
    ArgumentRecord("clogtimestamps", ArgumentKind::kOptional, &clogtimestamps, ArgumentType::kBool,
                   "Print time/date stamps in console logging."),
    ArgumentRecord("clogconcise", ArgumentKind::kOptional, &clogconcise, ArgumentType::kBool,
                   "Concise printing in console logging."),
    ArgumentRecord("flogfilename", ArgumentKind::kOptional, &flogfilename, ArgumentType::kStr,
                   "Name of file to place logging output."),
    ArgumentRecord(
        "floglevel", ArgumentKind::kOptional, &floglevel, ArgumentType::kStr,
        "Minimum level for log file output logging, level in {trace,debug,info,warning,error,critical,off}."),
    ArgumentRecord("  ---- Other submodular max module-specific logging options"),
    ArgumentRecord(
        "optm-logiterperiod", ArgumentKind::kOptional, &optm_logiterperiod, ArgumentType::kInteger,
        "Logging iteration period for greedy max logging (lower means more logging, but 0 means off)."),
    ArgumentRecord("ctrl-lognpv", ArgumentKind::kOptional, &ctrl_lognpv, ArgumentType::kBool,
                   "Any vector outputs are shown as python numpy vectors rather than plain."),
    ArgumentRecord("ctrl-logval", ArgumentKind::kOptional, &ctrl_logval, ArgumentType::kBool,
                   "Log solution value, f(solution set)."),
    ArgumentRecord("ctrl-logdetail", ArgumentKind::kOptional, &ctrl_logdetail, ArgumentType::kBool,
                   "Log detail and curvature/bound information about the computed solution."),
    ArgumentRecord("ctrl-logsolution", ArgumentKind::kOptional, &ctrl_logsolution, ArgumentType::kBool,
                   "Log elements of solution set."),
    ArgumentRecord("ctrl-loggains", ArgumentKind::kOptional, &ctrl_loggains, ArgumentType::kBool,
                   "Log gain vector."),
    ArgumentRecord("ctrl-logorder", ArgumentKind::kOptional, &ctrl_logorder, ArgumentType::kBool,
                   "Log ordered summary."),
    ArgumentRecord("ctrl-logccurvature", ArgumentKind::kOptional, &ctrl_logccurvature, ArgumentType::kBool,
                   "Log conditional curvature vector."),
    ArgumentRecord("ctrl-logcgains", ArgumentKind::kOptional, &ctrl_logcgains, ArgumentType::kBool,
                   "Log cumulative gain vector."),
    ArgumentRecord("ctrl-logbalancereport", ArgumentKind::kOptional, &ctrl_logbalancereport,
                   ArgumentType::kUnsigned, "Log balance report. =1 for simple report, >1 for full vector."),
    ArgumentRecord("**** pgPyPlot (gains, cumulative gains, and curvature) arguments"),
    ArgumentRecord("pgpyplotfilename", ArgumentKind::kOptional, &pgpyplotfilename, ArgumentType::kStr,
                   "Save pgpyplot, conditional curvature, and normalized gains (ccg) to python script file."),
    ArgumentRecord("pgpyccclogscale", ArgumentKind::kOptional, &pgpyccclogscale, ArgumentType::kBool,
                   "Use log (rather than linear) scale for conditional curvature in pgpyplot."),
    ArgumentRecord("pgpypuginpyplot", ArgumentKind::kOptional, &pgpypuginpyplot, ArgumentType::kBool,
                   "Use non-normalized gains in pgpyplot output."),
    ArgumentRecord("**** Set-based (SET) modification arguments"),
    ArgumentRecord("set-restriction", ArgumentKind::kOptional, &set_restriction, ArgumentType::kStr,
                   "Restriction set R:  f': 2^R \\to \\R, where f'(A) = f(A)."),
    ArgumentRecord("set-deletion", ArgumentKind::kOptional, &set_deletion, ArgumentType::kStr,
                   "Deletion set D:  f': 2^{V \\ D} \\to \\R, where f'(A) = f(A)."),
    ArgumentRecord("set-inclusion", ArgumentKind::kOptional, &set_inclusion, ArgumentType::kStr,
                   "Inclusion set I: f': 2^V \\to \\R, where f'(A) = f(A \\cup I)."),
    ArgumentRecord("set-contraction", ArgumentKind::kOptional, &set_contraction, ArgumentType::kStr,
                   "Contraction set C: f' : 2^{V \\ C} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ArgumentRecord("**** File save output arguments"),
    ArgumentRecord("outasciiresultsfilename", ArgumentKind::kOptional, &outasciiresultsfilename,
                   ArgumentType::kStr, "Save order and gains to given two line .csv file."),
    ArgumentRecord("outfilesummary", ArgumentKind::kOptional, &outfilesummary, ArgumentType::kStr,
                   "Print the ordered summary to given .csv or .npy file."),
    ArgumentRecord("outfilegains", ArgumentKind::kOptional, &outfilegains, ArgumentType::kStr,
                   "Print the ordered gains to given .csv or .npy file."),
    ArgumentRecord("**** Optimization and behavior arguments"),
    ArgumentRecord("sumsize", ArgumentKind::kOptional, &sumsize, ArgumentType::kInteger,
                   "The size, k, of the summary (-p means k=(n+1-p), p>0), must have k<=n."),
    ArgumentRecord("  ---- other optimization/misc. options."),
    ArgumentRecord("numlibthreads", ArgumentKind::kOptional, &numlibthreads, ArgumentType::kInteger,
                   "Number of threads to use in numerical library. Set to 0 to query default."),
    ArgumentRecord("partialenumeration", ArgumentKind::kOptional, &partialenumeration, ArgumentType::kInteger,
                   "Set size for partial enumeration."),
    ArgumentRecord("ctrl-logpartialenumperiod", ArgumentKind::kOptional, &ctrl_logpartialenumperiod,
                   ArgumentType::kInteger, "Partial enumeration log message print period."),
    ArgumentRecord("**** Misc. arguments"),
    ArgumentRecord("rseed", ArgumentKind::kOptional, &rseed, ArgumentType::kBool,
                   "Choose a random seed rather than being deterministic."),
    ArgumentRecord("seed", ArgumentKind::kOptional, &seed, ArgumentType::kInteger,
                   "If not rseed, choose given integer value for seed for deterministic behavior."),
    ArgumentRecord("help", ArgumentKind::kHelp, &help, ArgumentType::kBool, "Print help message"),
    ArgumentRecord(),
};

namespace {

// Carries the option values of one facility location function into a record, so that FL and FL2
// are filled by the same code and cannot drift apart. Many neighbouring parameters have the same
// type, and int, double and bool convert to each other silently, so two swapped arguments would
// still compile. Keep the order of both calls in step with this list.
FacilityLocationOptions FacilityLocationOptionsOf(const char* name, char* file_name, int rows, int cols,
                                                  char* transformation, double softness, bool no_normalize,
                                                  double centrality_responsibility, char* centrality_spec,
                                                  char* centrality_transformation, char* centrality_ccf_spec,
                                                  bool one_hot_expand, int asymmetric_iterations,
                                                  char* set_contraction, char* set_attraction,
                                                  char* set_neglect, char* save_final_matrix) {
  // Fields that get no assignment below keep the defaults of the record itself. The matrix_free
  // field is one of them: the caller sets it afterwards, and for FL only.
  FacilityLocationOptions options;
  options.name = name;
  // Null when the file name option was not given, as the variable starts at null. The value is
  // passed on without a test, so whoever reads the record decides what a missing source means.
  options.source = file_name;
  options.rows = rows;
  options.cols = cols;
  options.transformation = transformation;
  options.softness = softness;
  options.no_normalize = no_normalize;
  options.centrality_responsibility = centrality_responsibility;
  options.centrality_spec = centrality_spec;
  options.centrality_transformation = centrality_transformation;
  options.centrality_ccf_spec = centrality_ccf_spec;
  options.one_hot_expand = one_hot_expand;
  options.asymmetric_iterations = asymmetric_iterations;
  options.set_contraction = set_contraction;
  options.set_attraction = set_attraction;
  options.set_neglect = set_neglect;
  options.save_final_matrix = save_final_matrix;
  return options;
}

// Serves all four dispersion functions, dense and sparse. Unlike the facility location record,
// this one holds the responsibility itself, so the caller has no separate field to fill. The two
// int parameters stand side by side, as do the double and the bool, so the order of arguments
// needs the same care as above.
DispersionOptions DispersionOptionsOf(const char* name, char* file_name, int rows, int cols,
                                      char* transformation, double responsibility, bool no_normalize) {
  DispersionOptions options;
  options.name = name;
  options.source = file_name;
  options.rows = rows;
  options.cols = cols;
  options.transformation = transformation;
  options.responsibility = responsibility;
  options.no_normalize = no_normalize;
  return options;
}

}  // namespace

// Gathers the option variables into the record from which the functions are built. It reads them
// as they are at the moment of the call, so it has to come after the parse: before it, the record
// would hold only defaults, and a later parse does not bring the record up to date. Nothing is
// validated here. Missing file names, dimensions of -1 and negative sizes go through unchanged.
ComponentOptions ComponentOptionsFromTable() {
  ComponentOptions options;
  options.fl =
      FacilityLocationOptionsOf("FL", flfilename, flrows, flcols, fltransformation, flsoftness, flnonormalize,
                                flcentralityresponsibility, flcentralityspec, flcentralitytransformation,
                                flcentralityccfspec, flohexpand, flasymiterations, fl_set_contraction,
                                fl_set_attraction, fl_set_neglect, flsavefinaltransformedmatrix);
  // Has to follow the assignment of options.fl, which replaces the whole record and would wipe out
  // a value set earlier. FL2 has no such option, so options.fl2.matrix_free keeps the record's
  // default.
  options.fl.matrix_free = flmatrixfree;
  options.fl2 = FacilityLocationOptionsOf(
      "FL2", fl2filename, fl2rows, fl2cols, fl2transformation, fl2softness, fl2nonormalize,
      fl2centralityresponsibility, fl2centralityspec, fl2centralitytransformation, fl2centralityccfspec,
      fl2ohexpand, fl2asymiterations, fl2_set_contraction, fl2_set_attraction, fl2_set_neglect,
      fl2savefinaltransformedmatrix);
  // The responsibilities of FL and FL2 sit beside their records rather than inside them, whereas
  // SPFL and the dispersion functions carry theirs within. The centrality responsibility is a
  // separate value and has already gone into the record through the helper.
  options.fl_responsibility = flresponsibility;
  options.fl2_responsibility = fl2responsibility;
  // SPFL is filled field by field because it has its own, shorter set of options: no centrality,
  // one-hot expansion, asymmetric iterations or saved matrix. A new SPFL option needs its own line
  // here, as no helper covers it.
  options.spfl.source = spflfilename;
  options.spfl.rows = spflrows;
  options.spfl.cols = spflcols;
  options.spfl.transformation = spfltransformation;
  options.spfl.responsibility = spflresponsibility;
  options.spfl.softness = spflsoftness;
  options.spfl.no_normalize = spflnonormalize;
  options.spfl.set_contraction = spfl_set_contraction;
  options.spfl.set_attraction = spfl_set_attraction;
  options.spfl.set_neglect = spfl_set_neglect;
  options.ssd = DispersionOptionsOf("SSD", ssdfilename, ssdrows, ssdcols, ssdtransformation,
                                    ssdresponsibility, ssdnonormalize);
  options.ssd2 = DispersionOptionsOf("SSD2", ssd2filename, ssd2rows, ssd2cols, ssd2transformation,
                                     ssd2responsibility, ssd2nonormalize);
  // No options exist for the dimensions of the sparse dispersion functions, so both are passed as
  // -1, the same value that an unset row or column option of the other functions has.
  options.spssd = DispersionOptionsOf("SPSSD", spssdfilename, -1, -1, spssdtransformation,
                                      spssdresponsibility, spssdnonormalize);
  options.spssd2 = DispersionOptionsOf("SPSSD2", spssd2filename, -1, -1, spssd2transformation,
                                       spssd2responsibility, spssd2nonormalize);
  // The same raw value also goes to run.sumsize, so the two records agree on the size as long as
  // no parse happens between the two calls. RunProgram fills them one directly after the other.
  options.k = sumsize;
  return options;
}

// Gathers the options that concern the run rather than the functions: set modifications,
// constraints, size, logging and output files. Like ComponentOptionsFromTable it reads the
// variables at the time of the call and so belongs after the parse. The seed comes in as a
// parameter because with -rseed the variable does not hold the seed in use.
RunOptions RunOptionsFromTable(int random_evaluation_seed) {
  RunOptions run;
  run.set_restriction = set_restriction;
  run.set_deletion = set_deletion;
  run.set_inclusion = set_inclusion;
  run.set_contraction = set_contraction;
  run.imjson = imjson;
  run.sumsize = sumsize;
  run.random_evaluations = randomevaluations;
  run.log_random_eval_solutions = ctrl_lograndomevalsolutions;
  // Taken from the caller and not from the seed variable. Reading the variable here would give
  // 12345, or whatever -seed says, even when the run's seed was drawn at random.
  run.seed = random_evaluation_seed;
  run.partial_enumeration = partialenumeration;
  run.log_partial_enum_period = ctrl_logpartialenumperiod;
  // The logging switches are copied one by one, and names differ slightly between option and
  // field, as do those of the plot settings below. A wrong pairing compiles without complaint,
  // since they are all bool.
  run.log_npv = ctrl_lognpv;
  run.log_val = ctrl_logval;
  run.log_solution = ctrl_logsolution;
  run.log_order = ctrl_logorder;
  run.log_gains = ctrl_loggains;
  run.log_cgains = ctrl_logcgains;
  run.plot_file = pgpyplotfilename;
  run.plot_raw_gains = pgpypuginpyplot;
  run.plot_log_curvature = pgpyccclogscale;
  // The three output names stay null when their options are not given. RunProgram hands this
  // record to CheckOutputFolders before any component is built.
  run.results_file = outasciiresultsfilename;
  run.summary_file = outfilesummary;
  run.gains_file = outfilegains;
  return run;
}

// Carries out a run whose command line has been parsed and whose logging is set up; it does
// neither itself. The steps go from seed to thread settings to option records, and then either to
// the caller's own function or to the build and the summarization here. The returned value is that
// of the path taken. The scope object above all must stay a named local: it then lives until the
// function returns and covers both paths, whereas an unnamed temporary would end with its own
// statement.
int RunProgram(spdlog::logger& logger, const RunElsewhere& elsewhere) {
  // The run's passes over its matrices share their worker threads.
  const RowTileThreadScope pass_threads;
  // Called once, with the result kept, because with -rseed every call draws another seed. The
  // generator, the run's record and the other function have to get the same value, or the logged
  // seed would not repeat the run.
  const unsigned int seed_value = SeedOfRun(logger);
  // The standard fixes the sequence of mt19937 for a given seed. This one generator goes by
  // pointer first to the build and then to the summarization, so numbers drawn in the build move
  // the starting point of the later draws. Changing the number or order of draws changes results
  // for the same seed.
  std::mt19937 rng(seed_value);
  ApplyNumericalLibraryThreads(logger);
  const ComponentOptions options = ComponentOptionsFromTable();
  // The record takes a signed int, so a drawn seed above 2147483647 arrives as a negative number:
  // 3000000000 becomes -1294967296. Converting it back to unsigned gives the drawn value again.
  const RunOptions run = RunOptionsFromTable(static_cast<int>(seed_value));
  // A function supplied by the caller takes over the rest of the run. It gets the seed rather than
  // the generator, and it is called before the folder check and the build, so it has to arrange
  // both for itself if it needs them. An empty one means that the run happens here.
  if (elsewhere) return elsewhere(seed_value, options, run);
  // Placed ahead of the build so that a problem with the output folders comes up before time is
  // spent on reading and transforming matrices.
  CheckOutputFolders(run);
  Components components = BuildComponents(options, &rng);
  // The components are moved into the call and must not be used here afterwards. The options, the
  // run's record and the generator are only lent, and they outlive the call as locals of this
  // function.
  return RunSummarization(std::move(components), options, run, &rng, logger);
}

// Acts on the sign of numlibthreads: negative does nothing, zero only reports, positive sets. With
// -numlibthreads 4, Eigen and both limits below get 4. These settings are global to the process
// and are not restored afterwards, so they last beyond this run. RunProgram calls this before it
// builds anything, so that the build is already under the cap.
void ApplyNumericalLibraryThreads(spdlog::logger& logger) {
  if (numlibthreads == 0) {
    logger.debug("Eigen library query to nbThreads() = {}.", Eigen::nbThreads());
  } else if (numlibthreads > 0) {
    logger.debug("Setting Eigen library nbThreads() to {}.", numlibthreads);
    Eigen::setNbThreads(numlibthreads);
    // The same cap holds for the plain greedy's worker threads and the library's tiled passes.
    GreedyThreadLimit = numlibthreads;
    LibraryThreadLimit = numlibthreads;
    // Asks Eigen again instead of repeating the requested number, because the two can differ: an
    // Eigen built without multithreading reports 1 whatever was set.
    logger.debug("Now, Eigen library query to nbThreads() = {}.", Eigen::nbThreads());
  }
}

// Parses the command line into the option variables and has to come before anything that reads
// them. It returns true only if help was asked for and exit_on_help is false, in which case the
// caller deals with the help and should not start a run. False means that the options are ready.
// Malformed input is reported by exception, not by the return value.
bool ParseProgramCommandLine(int argc, char** argv, bool exit_on_help) {
  using exception::CommandLineError;
  const std::string hint = " Use -help for help.";
  // An argc of 1 means that only the program name is present. No option in the table is marked as
  // required, so the parser could not be relied on to object to an empty command line, and the
  // case is caught before it.
  if (argc == 1)
    throw CommandLineError(MakeCommandMessage("Need to give command line arguments.%s", hint.c_str()));
  // On this path the parser deals with -help itself, so true is never returned. A false result
  // from the parser becomes an exception here, and what remains is a successful parse.
  if (exit_on_help) {
    if (!ParseArgumentsOrExit(argc, argv, "help")) {
      throw CommandLineError(MakeCommandMessage("Poorly formed command line arguments.%s", hint.c_str()));
    }
    return false;
  }
  const ParseStatus status = ParseArguments(argc, argv);
  // The status is kept aside while help is looked up, so a request for help wins over errors
  // elsewhere on the command line: -help together with a malformed option still returns true. The
  // outcome is tested before the record is dereferenced, since a failed lookup need not supply
  // one.
  const ArgumentLookup help_record = FindArgumentRecord(CommandLineOptionTable, "help");
  if (help_record.outcome == LookupOutcome::kFound && help_record.record->count != 0) return true;
  // Gives missing required arguments the chance of a more specific report. Should the call return,
  // the next test still throws, because this status is not kParseSuccess either, so no failed
  // parse can get through as a success.
  if (status == kParseMissingRequired) CheckRequiredArguments(true);
  if (status != kParseSuccess) {
    throw CommandLineError(MakeCommandMessage("Poorly formed command line arguments.%s", hint.c_str()));
  }
  return false;
}

// Prepares the C library's generator, standard output and the loggers of a program run. It reads
// the option variables and therefore follows the parse. A logger is needed by RunProgram, so this
// comes before it. With quiet set, the console level is "off" and no log file name is passed,
// whatever -cloglevel and -flogfilename say, while -loglevels still applies.
void SetUpProgramLogging(bool quiet) {
  // With -rseed the C library's generator gets the drawn seed once it is drawn, below.
  if (!rseed) std::srand(static_cast<unsigned>(seed));
  // Turns off buffering so that output appears as it is written and is not lost in a buffer if the
  // process ends abruptly. The C standard allows this call only before any other operation on the
  // stream, so nothing should be printed to stdout ahead of it.
  std::setbuf(stdout, nullptr);
  try {
    if (quiet) {
      SetUpLogging(loglevels, "off", clogtimestamps, clogconcise, nullptr, floglevel);
    } else {
      SetUpLogging(loglevels, cloglevel, clogtimestamps, clogconcise, flogfilename, floglevel);
    }
  } catch (...) {
    // The program's report has always placed this failure in quellmix's main; the text stays so.
    std::throw_with_nested(std::runtime_error(
        MakeSourceMessage("quellmix.cc", "main", __LINE__, "Unable to set up tarnella logging.")));
  }
  // Done after the loggers exist and outside the try block. The default 0 passes the test and is
  // stored, and only negative values are ignored.
  if (optm_logiterperiod >= 0) GreedyLogIterationPeriod = optm_logiterperiod;
}

// The counterpart of SetUpProgramLogging for runs inside another process, where it may be called
// again and again. It leaves the buffering of stdout and the state of the C library's generator to
// the host, and it lets exceptions from SetUpLogging through unwrapped. Dropping the loggers
// affects the whole process: loggers that the host has registered with the same spdlog registry
// leave it as well.
void SetUpEmbeddedRunLogging(bool console) {
  // The loggers of an earlier run hold their names in spdlog's registry.
  spdlog::drop_all();
  // A console asked for shows the run's progress at info level unless -cloglevel says otherwise.
  const char* console_level = !console ? "off" : cloglevel != nullptr ? cloglevel : "info";
  // The console choice affects only the level worked out above. Without a console the level is
  // "off" even if -cloglevel was given; with one and no -cloglevel it is "info"; with one and
  // -cloglevel debug it is "debug". The log file is passed in each case, so a silent run can still
  // write one.
  SetUpLogging(loglevels, console_level, clogtimestamps, clogconcise, flogfilename, floglevel);
  if (optm_logiterperiod >= 0) GreedyLogIterationPeriod = optm_logiterperiod;
}

// Decides the seed of the run. With -rseed it draws a new value at each call and reseeds the C
// library's generator with it, so it should be called once per run and its result passed around.
// Without -rseed it returns the same value each time and leaves that generator untouched.
unsigned int SeedOfRun(spdlog::logger& logger) {
  std::random_device device;
  // Conversion to unsigned is defined modulo 2 to the power 32 for a 32-bit unsigned int, so
  // negative seeds are usable: -seed -1 gives 4294967295. The device is drawn from only when rseed
  // is set.
  const unsigned int seed_value = rseed ? device() : static_cast<unsigned int>(seed);
  if (rseed) {
    // Both generators start from the drawn seed, as -seed seeds them, so that the logged option
    // repeats the run exactly; -seed takes a signed int, hence the conversion.
    std::srand(seed_value);
    // The message shows the drawn value and the number to type, which differ in the upper half of
    // the range. A drawn 4294967295 is offered as -seed -1, and the conversion above turns that
    // back into 4294967295.
    logger.info("Drew random seed {}; give -seed {} to repeat this run.", seed_value,
                static_cast<int>(seed_value));
  }
  return seed_value;
}

// Gives code outside this file access to the -flogfilename value, since the variable itself is
// local to it. The result is null if the option was not given. It reports the option and not the
// state of the logging: after a quiet set-up the name is still returned although it was not passed
// to SetUpLogging. The caller does not own the text and must not free it.
const char* ProgramLogFileName() { return flogfilename; }

}  // namespace tarnella
