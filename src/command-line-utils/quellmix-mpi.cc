// quellmix-mpi: quellmix across the processes of an MPI run (mpirun -np P quellmix-mpi <options>).
// It takes quellmix's option table and meanings, plus its own options (below), which quellmix's
// table never sees. One process runs exactly quellmix's run. With more, each process reads only its
// rows (a seeded random partition of the items) of a facility location matrix, or of features whose
// item by item similarity -fltransformation forms, runs the greedy on them, and the solutions merge
// (algorithms/distributed_greedy_max); rank 0 prints quellmix's lines
// and writes its files. Each process is supervised by a forked parent as quellmix's is: a process
// that dies is reported with its rank, and every failure ends the whole run with status 1.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

#include <fmt/format.h>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algorithms/distributed_greedy_max.h"
#include "algorithms/greedy_max.h"
#include "command-line-utils/argument-parser.h"
#include "command-line-utils/common-command-line-routines.h"
#include "command-line-utils/distributed_feature_similarity.h"
#include "command-line-utils/quellmix-common.h"
#include "command-line-utils/quellmix-options.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/IntersectionOfMatroidsSetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/FacilityLocationFunction.h"
#include "io/DenseCSVFileIOSupport.h"
#include "io/FileFingerprint.h"
#include "io/NpyRowReader.h"
#include "io/NpzRowReader.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/matrix_transformation_language.h"
#include "sets/UnorderedHashSet.h"
#include "utils/LargeBuffers.h"
#include "utils/MpiCommunicator.h"
#include "utils/RowTiles.h"
#include "utils/TARNELLAException.h"
#include "utils/WorkerThreadGroup.h"
#include "utils/error_messages.h"
#include "utils/logging.h"
#include "utils/signal_handlers.h"

namespace tarnella {
namespace {

// When main began: debug lines on "ctrl" say where a run's time goes, from here on, so that the time
// mpirun adds before and after the program can be told apart from the program's own.
std::chrono::steady_clock::time_point main_start;
double main_start_epoch_seconds = 0.0;

void MarkMainStart() {
  main_start = std::chrono::steady_clock::now();
  main_start_epoch_seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double SecondsSinceMainStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - main_start).count();
}

// quellmix-mpi's own options: name, variable, help. Taken out of the command line before quellmix's
// parser reads it, so that quellmix's switches and their abbreviations stay as they are.
int merge_ary = 0;
int mpi_timeout = 60;
struct OwnOption {
  const char* name;
  int* value;
  const char* help;
};
const OwnOption kOwnOptions[] = {
    {"-mpi-ary", &merge_ary,
     "Merge the processes' solutions in a tree of this many at a time (>= 2); 0 merges them all at once "
     "on rank 0."},
    {"-mpi-timeout", &mpi_timeout,
     "End the run with status 1 when a process makes no progress (sends no message, answers no question) "
     "for this many seconds, naming it; 0 waits for ever."},
};

// The time-out as the command line gives it, read before MPI starts so that it bounds the start-up;
// the option is checked with the others later.
int TimeoutBeforeStart(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-mpi-timeout") != 0) continue;
    char* end = nullptr;
    const long value = std::strtol(argv[i + 1], &end, 10);
    if (end != argv[i + 1] && *end == '\0' && value >= 0 && value <= 1000000) return static_cast<int>(value);
  }
  return mpi_timeout;
}

// The options that act the same when the items are spread over processes; any other is refused.
const std::set<std::string> kDistributedOptions = {
    // clang-format off
    "flfilename", "flnonormalize", "fltransformation", "sumsize", "imjson", "seed", "loglevels", "cloglevel",
    "clogtimestamps", "clogconcise", "flogfilename", "floglevel", "optm-logiterperiod", "ctrl-lognpv",
    "ctrl-logval", "ctrl-logsolution", "ctrl-loggains", "ctrl-logorder", "ctrl-logcgains",
    "outasciiresultsfilename", "outfilesummary", "outfilegains", "numlibthreads", "help",
    // clang-format on
};

// Removes quellmix-mpi's own options from argv; false with `error` set for a bad one.
bool TakeOwnOptions(int& argc, char** argv, std::string& error) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const OwnOption* own = nullptr;
    for (const OwnOption& option : kOwnOptions) {
      if (std::strcmp(argv[i], option.name) == 0) own = &option;
    }
    if (own == nullptr) {
      argv[out++] = argv[i];
      continue;
    }
    char* end = nullptr;
    const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || value < 0 || value > 1000000) {
      error = std::string("Option ") + own->name + " needs a non-negative integer value.";
      return false;
    }
    *own->value = static_cast<int>(value);
    ++i;
  }
  argc = out;
  argv[argc] = nullptr;
  if (merge_ary == 1) {
    error = "Option -mpi-ary must be 0 (one merge on rank 0) or at least 2, but got 1.";
    return false;
  }
  return true;
}

void PrintOwnUsage() {
  std::printf("**** quellmix-mpi's own options (exact names, no abbreviations)\n");
  for (const OwnOption& option : kOwnOptions) {
    std::printf(" [%s <integer>] : %s (default %d)\n", option.name, option.help, *option.value);
  }
}

// Whether the file name ends in one of the extensions given, as quellmix's loader tells the formats.
bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions) {
    const size_t length = std::strlen(extension);
    if (name.size() >= length && name.compare(name.size() - length, length, extension) == 0) return true;
  }
  return false;
}

bool IsCsvFileName(const std::string& name) { return HasExtension(name, {".csv", ".CSV"}); }
bool IsNpzFileName(const std::string& name) { return HasExtension(name, {".npz", ".NPZ"}); }

bool HasFeatureTransformation(const ComponentOptions& options) {
  return options.fl.transformation != nullptr && options.fl.transformation[0] != '\0';
}

// -fltransformation's text (or JSON file) parsed as quellmix parses it; one that does not parse is
// refused with quellmix's chain of texts, not as a transformation the processes cannot share.
std::unique_ptr<MatrixTransformationSpec> ParseTransformationAsQuellmixDoes(const std::string& text) {
  try {
    try {
      try {
        return MakeTransformationSpecFromString(text.c_str());
      } catch (...) {
        std::throw_with_nested(exception::CommandLineError(SOURCE_MESSAGE(
            "Problems with matrix transformation string '%s' for %s function.", text.c_str(), "FL")));
      }
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
    }
  } catch (...) {
    std::throw_with_nested(
        exception::CommandLineError(MakeCommandMessage("Problems opening an %s function.", "FL")));
  }
}

// The feature form: -flfilename holds features (an item a row) and -fltransformation forms the item
// by item similarity, SIMILARITY(TRANSPOSE(...)) as quellmix orients it, optionally under RELU or
// LINEAR (slope >= 0). Each entry must depend on its two items alone, so that a process can form it
// for any two items it has the features of: inside TRANSPOSE only steps that act on each item's row
// by itself. f(V) is taken from each item's own column within its part (the similarity's largest
// entry of a column is the item's own for the cosine, the correlation and the exponential kernel);
// the distances and the Gram matrix lack that property, so they need -flnonormalize. The text of a
// refusal, empty when the transformation is taken.
std::string FeatureFormRefusal(const std::string& text, bool no_normalize) {
  using Type = MatrixTransformationType;
  using Parameter = TransformationParameter;
  const std::string whole_matrix =
      "The transformation '" + text +
      "' of -fltransformation needs the whole matrix in one process; it is refused across processes.";
  const std::unique_ptr<MatrixTransformationSpec> spec = ParseTransformationAsQuellmixDoes(text);
  const std::vector<TransformationCommand>& commands = spec->Commands();
  const auto type_of = [&commands](size_t i) { return static_cast<Type>(commands[i].type); };
  const auto given = [&commands](size_t i, Parameter parameter) {
    return commands[i].parameters[static_cast<size_t>(parameter)].has_value();
  };
  const auto statistics = [&text](Type keyword) {
    return "The transformation '" + text + "' of -fltransformation uses " +
           MatrixTransformationTypeName(keyword) +
           ", which needs statistics of the whole matrix; it is refused across processes.";
  };
  size_t transpose = 0;
  while (transpose < commands.size() && type_of(transpose) != Type::TRANSPOSE) ++transpose;
  if (transpose + 1 >= commands.size()) return whole_matrix;
  const size_t pairwise = transpose + 1;
  const Type kernel = type_of(pairwise);
  const std::set<Type> normalised = {Type::COSSIM, Type::CORRCOEFF, Type::RBFKERNEL};
  const std::set<Type> unnormalised = {Type::EUCLIDEAN, Type::PNORMDISTANCE, Type::GRAM};
  const std::set<Type> pairwise_statistics = {Type::SIMEUCLIDEAN, Type::MAHALANOBIS, Type::SIMMAHALANOBIS,
                                              Type::STUDENTTKERNEL};
  if (pairwise_statistics.count(kernel) != 0) return statistics(kernel);
  if (normalised.count(kernel) == 0 && unnormalised.count(kernel) == 0) return whole_matrix;
  // The steps inside TRANSPOSE act on the rows of the features: each item's row by itself.
  const std::set<Type> row_steps = {
      Type::PNORMROWNORMALIZE, Type::ABS, Type::SQ, Type::RELU, Type::LINEAR, Type::LOG1P, Type::SOFTMAX};
  // diagonly and offdiagonly pick entries by their place in the whole matrix, which a process's part
  // of the rows does not keep.
  const auto diagonal = [&text, &given](size_t i, Type keyword) {
    return "The transformation '" + text + "' of -fltransformation uses " +
           MatrixTransformationTypeName(keyword) + " with " +
           (given(i, Parameter::diagonly) ? "diagonly" : "offdiagonly") +
           ", which needs the diagonal of the whole matrix, not of a process's part; it is refused across "
           "processes.";
  };
  for (size_t i = 0; i < transpose; ++i) {
    if (row_steps.count(type_of(i)) == 0) return statistics(type_of(i));
    if (given(i, Parameter::diagonly) || given(i, Parameter::offdiagonly)) return diagonal(i, type_of(i));
  }
  if (kernel == Type::RBFKERNEL &&
      (given(pairwise, Parameter::mahalanobis) || given(pairwise, Parameter::divide_by))) {
    return statistics(kernel);
  }
  // On the similarity, maps that never lower a larger entry below a smaller one, so that each
  // column's largest entry stays the item's own: the two cures of negative entries.
  for (size_t i = pairwise + 1; i < commands.size(); ++i) {
    if (type_of(i) != Type::RELU && type_of(i) != Type::LINEAR) return statistics(type_of(i));
    if (given(i, Parameter::diagonly) || given(i, Parameter::offdiagonly)) return diagonal(i, type_of(i));
    if (type_of(i) == Type::LINEAR && given(i, Parameter::slope) &&
        std::any_cast<double>(commands[i].parameters[static_cast<size_t>(Parameter::slope)]) < 0.0) {
      return "The transformation '" + text +
             "' of -fltransformation uses LINEAR with a negative slope, which makes each column's largest "
             "entry its smallest: a process can no longer take f(V) from its items' own entries; it is "
             "refused across processes.";
    }
  }
  if (!no_normalize && unnormalised.count(kernel) != 0) {
    return "The transformation '" + text + "' of -fltransformation uses " +
           MatrixTransformationTypeName(kernel) +
           ", whose f(V) needs the largest entry of every column of the whole matrix; across processes give "
           "-flnonormalize with it.";
  }
  return "";
}

// The options given that a run across processes does not take, and a transformation it cannot
// apply to a part of the rows; empty when there is none.
std::string UnsupportedOptionsText(const ComponentOptions& options) {
  for (ArgumentRecord* record = CommandLineOptionTable; record->flag != nullptr; ++record) {
    if (IsCategoryArgumentRecord(*record) || record->count == 0) continue;
    if (kDistributedOptions.count(record->flag) == 0) {
      return std::string("Option -") + record->flag +
             " is not available across processes; run quellmix (or quellmix-mpi with one process) for it.";
    }
  }
  if (!options.fl.source.is_file()) {
    return "Across processes the items are the rows of -flfilename, an items x landmarks .npy, .npz or "
           ".csv matrix; give it.";
  }
  if (HasFeatureTransformation(options)) {
    const std::string refusal = FeatureFormRefusal(options.fl.transformation, options.fl.no_normalize);
    if (!refusal.empty()) return refusal;
  }
  const std::string name = options.fl.source.file_name();
  if (!HasExtension(name, {".npy", ".NPY"}) && !IsNpzFileName(name) && !IsCsvFileName(name)) {
    return "Across processes -flfilename must be a .npy, .npz or .csv file (each process reads only its "
           "rows), "
           "but got '" +
           name + "'.";
  }
  return "";
}

// A seeded random partition: item i goes to the process that a hash of the seed and i names, so that
// a process finds its items without holding a permutation of all n, or even knowing n.
int RankOfItem(int64_t i, unsigned seed, int size) {
  uint64_t z = (static_cast<uint64_t>(seed) << 32) + static_cast<uint64_t>(i) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<int>(z % static_cast<uint64_t>(size));
}

std::vector<int> ItemsOfRank(int64_t n, unsigned seed, int rank, int size) {
  std::vector<int> items;
  for (int64_t i = 0; i < n; ++i) {
    if (RankOfItem(i, seed, size) == rank) items.push_back(static_cast<int>(i));
  }
  return items;
}

// Tests make one process fail on purpose: "<rank>:kill" kills it, "<rank>:missing" makes its input
// file name one that does not exist, as on a host without the file, "<rank>:stop-<phase>" stops it
// (SIGSTOP) at a phase of the run: "start" (before MPI starts), "options", "file", "read", "end".
std::string TestFault(int rank) {
  const char* fault = std::getenv("QUELLMIX_MPI_TEST_FAULT");
  if (fault == nullptr) return "";
  const std::string text = fault;
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.substr(0, colon) != std::to_string(rank)) return "";
  return text.substr(colon + 1);
}

void StopIfTestAsks(int rank, const char* phase) {
  if (TestFault(rank) == std::string("stop-") + phase) raise(SIGSTOP);
}

// The constraint over candidate items and one more element that is never taken: a summary of at most
// k items, or the matroids (null: none) restricted to the candidates, the extra element in a block
// of its own with the limit 0.
std::unique_ptr<DownClosedSetConstraint> ConstraintOverCandidates(const DownClosedSetConstraint* matroids,
                                                                  int k, const std::vector<int>& candidates) {
  const int c = static_cast<int>(candidates.size());
  if (matroids == nullptr) return std::make_unique<CardinalitySetConstraint>(c + 1, k);
  const auto* intersection = dynamic_cast<const IntersectionOfMatroidsSetConstraint*>(matroids);
  if (intersection == nullptr) {
    throw exception::CommandLineError(
        "Across processes -imjson must hold an intersection of partition matroids.");
  }
  std::vector<std::unique_ptr<MatroidSetConstraint>> parts;
  for (int i = 0; i < intersection->NumberOfMatroids(); ++i) {
    using Partition = PartitionMatroidSetConstraint<std::vector<int>>;
    const auto* partition = dynamic_cast<const Partition*>(&intersection->Matroid(i));
    if (partition == nullptr) {
      throw exception::CommandLineError(
          "Across processes -imjson must hold an intersection of partition matroids.");
    }
    std::vector<int> mapping(static_cast<size_t>(c) + 1);
    for (int j = 0; j < c; ++j) {
      mapping[static_cast<size_t>(j)] =
          partition->ElementToBlockMapping()[static_cast<size_t>(candidates[j])];
    }
    mapping[static_cast<size_t>(c)] = partition->NumberOfBlocks();
    std::vector<int> limits = partition->Limits();
    limits.push_back(0);
    parts.push_back(std::make_unique<Partition>(std::move(mapping), std::move(limits)));
  }
  return std::make_unique<IntersectionOfMatroidsSetConstraint>(std::move(parts));
}

// Unless -numlibthreads caps them, the processes of a run on one host share its CPUs: each starts
// its share of threads, not one per CPU it may run on (with mpirun's --bind-to none, or binding to a
// socket, that would put P threads on every CPU). Collective: every process calls it.
void ShareCpusOnHost(MpiCommunicator& group, spdlog::logger& logger) {
  if (GreedyThreadLimit.load(std::memory_order_relaxed) > 0) return;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof(mine), &mine) != 0) {
    const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    for (int cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mine);
  }
  std::vector<char> bytes(sizeof(mine));
  std::memcpy(bytes.data(), &mine, sizeof(mine));
  size_t self = 0;
  const std::vector<std::vector<char>> gathered = group.AllGatherOnHost(bytes, &self);
  std::vector<cpu_set_t> masks(gathered.size());
  for (size_t i = 0; i < gathered.size(); ++i) std::memcpy(&masks[i], gathered[i].data(), sizeof(cpu_set_t));
  const int threads = ThreadShareOfCpus(masks, self);
  GreedyThreadLimit = threads;
  LibraryThreadLimit = threads;
  logger.debug("Rank 0 shares its host with {} processes of the run and uses {} threads.", masks.size(),
               threads);
}

// The report of a process that failed, on the standard error it had before it was silenced.
void ReportRankFailure(int error_fd, int rank, int size, std::exception_ptr error) {
  std::ostringstream text;
  text << "quellmix-mpi: rank " << rank << " of " << size << " failed; the run is stopped.\n";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text << "  " << e.what() << "\n";
    PrintNestedException(text, e, 2, 2, '+');
  } catch (...) {
    text << "  unknown error\n";
  }
  const std::string s = text.str();
  [[maybe_unused]] const ssize_t written = ::write(error_fd, s.data(), s.size());
}

// Ends this process's part of the run when another process is to end it: that one reports and
// aborts the run, which ends this one too.
[[noreturn]] void WaitForTheRunToEnd(const std::string& why) {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  throw std::runtime_error(why);
}

// The feature form on one process: its items' feature rows, and their similarity formed by the
// program's own transformation of -fltransformation, run on any rows it is given.
DistributedSolution SummariseFeatureRows(ProcessGroup& group, const RowMajorMatrix<float>& features,
                                         int64_t n, const std::vector<int>& items,
                                         const CandidateConstraintFactory& constraint_over,
                                         const ComponentOptions& options) {
  const std::unique_ptr<MatrixTransformationSpec> spec =
      ParseTransformationAsQuellmixDoes(options.fl.transformation);
  try {
    return DistributedFeatureFacilityLocationGreedy(group, features, items, SimilarityByTransformation(*spec),
                                                    CornerOfSimilarityByTransformation(*spec),
                                                    constraint_over, options.fl.no_normalize, merge_ary);
  } catch (const ToldByAnotherProcess& error) {
    WaitForTheRunToEnd(error.what());
  } catch (const std::exception& error) {
    // As quellmix tells it: a similarity with negative entries, with the two cures.
    if (RefusesANegativeEntry(error)) RethrowWithTheCuresOfNegativeEntries(options.fl.transformation);
    // A constant row refused by the correlation: named with the shape of the whole matrix, as quellmix
    // names it, not of the rows this process formed it over.
    const std::string what = error.what();
    if (what.find("Correlation coefficient matrix for dense ") != std::string::npos &&
        what.find(" matrix can't be used due to zero variance rows(s).") != std::string::npos) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Correlation coefficient matrix for dense %ldx%ld matrix can't be used due to zero "
                         "variance rows(s).",
                         static_cast<long>(n), static_cast<long>(features.cols())));
    }
    throw;
  }
}

// A reader's result, its errors in quellmix's words for a file it cannot read.
template <typename Read>
auto AsQuellmixOpensIt(const std::string& file_name, const Read& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Problems opening file '" + file_name + "'."));
  }
}

// A process's rows of a CSV file, read in one pass by every process, and what the processes agree on
// about the file: the first fault in it, reported by the one process that met it as quellmix's reader
// would (the one that keeps its line, since only that process converts its cells), and its row and
// column counts, which differ only when the hosts hold different files. The others wait for that
// process to end the run. Rank 0 also gives the reader's warning of values that narrowing to float
// flattens, over the rows of all processes.
matrixio::CSVRowsOfProcess ReadCsvRowsAgreed(ProcessGroup& group, const std::string& file_name, unsigned seed,
                                             Eigen::Index spare_rows) {
  const int rank = group.Rank();
  const int size = group.Size();
  const std::function<bool(int)> keep = [seed, rank, size](int row) {
    return RankOfItem(row, seed, size) == rank;
  };
  const auto wrapped = [&file_name](const std::exception_ptr& fault) {
    try {
      std::rethrow_exception(fault);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("Problems opening file '" + file_name + "'."));
    }
  };
  matrixio::CSVRowsOfProcess got;
  try {
    got = matrixio::ReadCSVMatrixRows(file_name, keep, spare_rows);
  } catch (...) {
    wrapped(std::current_exception());
  }
  const int first = group.AllReduceMin(got.fault ? got.fault_line : INT_MAX);
  if (first != INT_MAX) {
    // Of the processes that met the first fault, the one that keeps its line, or else the lowest rank.
    const int mine = !got.fault || got.fault_line != first ? INT_MAX : keep(first) ? 0 : 1 + rank;
    if (group.AllReduceMin(mine) == mine) wrapped(got.fault);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    throw std::runtime_error("Another process met a fault in '" + file_name + "' but did not end the run.");
  }
  const int fewest_rows = group.AllReduceMin(got.total_rows),
            most_rows = -group.AllReduceMin(-got.total_rows);
  const int fewest_cols = group.AllReduceMin(got.cols), most_cols = -group.AllReduceMin(-got.cols);
  if (fewest_rows != most_rows || fewest_cols != most_cols) {
    if (rank == 0) {
      throw exception::InputDataError(
          fmt::format("The processes read different matrices from -flfilename '{}' ({} to {} rows, {} to {} "
                      "columns): every "
                      "host must hold the same file.",
                      file_name, fewest_rows, most_rows, fewest_cols, most_cols));
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    throw std::runtime_error("Rank 0 did not end the run over different matrices in '" + file_name + "'.");
  }
  const std::vector<double> state = got.loss.State();
  std::vector<char> bytes(state.size() * sizeof(double));
  std::memcpy(bytes.data(), state.data(), bytes.size());
  const std::vector<std::vector<char>> states = group.AllGather(bytes);
  if (rank == 0) {
    for (const std::vector<char>& other : states) {
      std::vector<double> values(other.size() / sizeof(double));
      std::memcpy(values.data(), other.data(), values.size() * sizeof(double));
      got.loss.Merge(values);
    }
    got.loss.Warn("CSV file '" + file_name + "'");
  }
  return got;
}

// Before any work the processes agree that they hold the same input file: its size, its header and
// a digest of its bytes. A process that cannot read it reports why, in quellmix's words (the lowest
// such rank); files that differ are reported by rank 0, naming the ranks and what differs.
// `explain` reads the file as the format's reader does, to raise its error.
void AgreeOnTheInputFile(ProcessGroup& group, const std::string& file_name,
                         const std::function<void()>& explain) {
  const int rank = group.Rank();
  const matrixio::FileFingerprint mine = matrixio::FingerprintOfFile(file_name);
  const std::vector<std::vector<char>> gathered = group.AllGather(mine.Bytes());
  std::vector<matrixio::FileFingerprint> all;
  for (const std::vector<char>& bytes : gathered) all.push_back(matrixio::FileFingerprint::FromBytes(bytes));
  for (size_t r = 0; r < all.size(); ++r) {
    if (all[r].readable) continue;
    if (static_cast<int>(r) == rank) {
      AsQuellmixOpensIt(file_name, [&] {
        explain();
        throw std::runtime_error("Unable to read the file '" + file_name + "': it is not a regular file.");
      });
    }
    WaitForTheRunToEnd("Rank " + std::to_string(r) + " could not read '" + file_name +
                       "' but did not end the run.");
  }
  const std::string difference = matrixio::DifferenceBetweenProcesses(file_name, all);
  if (difference.empty()) return;
  if (rank == 0) throw exception::InputDataError(difference);
  WaitForTheRunToEnd("Rank 0 did not end the run over different files '" + file_name + "'.");
}

// The landmark form refuses a negative entry as quellmix does, named by its row of the file: the
// first in the file's order over all processes, told by the process that holds it.
void RefuseANegativeEntryByItsFileRow(ProcessGroup& group, const RowMajorMatrix<float>& rows,
                                      const std::vector<int>& items) {
  int row = INT_MAX, col = INT_MAX;
  float value = 0;
  for (size_t i = 0; i < items.size() && row == INT_MAX; ++i) {
    // The readers refused infinities and NaN: a rejected entry is a negative one.
    if (!facility_location_internal::AnyRejected(rows.data() + static_cast<Eigen::Index>(i) * rows.cols(),
                                                 rows.cols()))
      continue;
    for (Eigen::Index j = 0; j < rows.cols(); ++j) {
      if (rows(static_cast<Eigen::Index>(i), j) < 0) {
        row = items[i];
        col = static_cast<int>(j);
        value = rows(static_cast<Eigen::Index>(i), j);
        break;
      }
    }
  }
  const int first_row = group.AllReduceMin(row);
  if (first_row == INT_MAX) return;
  if (row != first_row) WaitForTheRunToEnd("The process with a negative entry did not end the run.");
  matrixio::MatrixValueCheckSpec negative;
  negative.reject_negative = true;
  negative.throw_on_failure = true;
  try {
    matrixio::CheckValueThrowWithInfo<float>(negative, value, static_cast<float>(row),
                                             static_cast<float>(col));
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid facility location matrix.")));
  }
}

int RunDistributed(MpiCommunicator& group, int error_fd, spdlog::logger& logger, unsigned seed_value,
                   const ComponentOptions& options, const RunOptions& run) {
  const int rank = group.Rank();
  const std::string fault = TestFault(rank);
  std::string file_name = options.fl.source.file_name();
  if (fault == "missing") file_name += ".missing-on-this-host";

  DistributedSolution answer;
  int64_t n = 0;
  int k = 0;
  try {
    const bool features = HasFeatureTransformation(options);
    // The landmark form's rows keep one spare row, which the runner fills (see its header).
    const Eigen::Index spare_rows = features ? 0 : 1;
    // The format is the given name's: a name changed for a test's fault keeps its reader.
    const bool csv = IsCsvFileName(options.fl.source.file_name());
    const bool npz = IsNpzFileName(options.fl.source.file_name());
    // Rank 0 writes the outputs: their folders are checked before any work.
    if (rank == 0) CheckOutputFolders(run);
    RowMajorMatrix<float> rows;
    std::vector<int> items;
    matrixio::NpyMatrixLayout layout;
    StopIfTestAsks(rank, "file");
    AgreeOnTheInputFile(group, file_name, [&] {
      if (npz) {
        matrixio::ReadNpzMatrixRows(file_name, [](int64_t) { return false; });
      } else if (csv) {
        const matrixio::CSVRowsOfProcess got =
            matrixio::ReadCSVMatrixRows(file_name, [](int) { return false; });
        if (got.fault) std::rethrow_exception(got.fault);
      } else {
        matrixio::ReadNpyMatrixLayout(file_name);
      }
    });
    logger.debug("Rank 0 found the input file the same on every process {:.3f} s after the start of main.",
                 SecondsSinceMainStart());
    if (npz) {
      // An archive's member inflates only from its start: every process streams it whole.
      logger.debug("Rank 0 began reading {:.3f} s after the start of main.", SecondsSinceMainStart());
      const int size = group.Size();
      matrixio::NpzRowsOfProcess got = AsQuellmixOpensIt(file_name, [&] {
        return matrixio::ReadNpzMatrixRows(
            file_name,
            [seed_value, rank, size](int64_t row) { return RankOfItem(row, seed_value, size) == rank; },
            spare_rows);
      });
      n = got.total_rows;
      rows = std::move(got.matrix);
      items = std::move(got.rows);
      logger.debug("Rank 0 had its rows {:.3f} s after the start of main.", SecondsSinceMainStart());
    } else if (csv) {
      // A CSV file tells its row count only at its end: every process reads it whole, keeping its rows.
      logger.debug("Rank 0 began reading {:.3f} s after the start of main.", SecondsSinceMainStart());
      matrixio::CSVRowsOfProcess got = ReadCsvRowsAgreed(group, file_name, seed_value, spare_rows);
      n = got.total_rows;
      rows = std::move(got.matrix);
      items = std::move(got.rows);
      logger.debug("Rank 0 had its rows {:.3f} s after the start of main.", SecondsSinceMainStart());
    } else {
      try {
        layout = AsQuellmixOpensIt(file_name, [&] { return matrixio::ReadNpyMatrixLayout(file_name); });
      } catch (...) {
        // Every process holds the same header, and meets the same fault: rank 0 tells it.
        if (rank == 0) throw;
        WaitForTheRunToEnd("Rank 0 did not end the run over the header of '" + file_name + "'.");
      }
      if (layout.rows > 2147483647 || layout.cols > 2147483647) {
        throw exception::InputDataError("Numpy file '" + file_name +
                                        "' has more rows or columns than 2^31 - 1.");
      }
      n = layout.rows;
    }
    std::unique_ptr<DownClosedSetConstraint> matroids;
    std::string phrase;
    if (run.imjson.given()) {
      matroids = LoadMatroidConstraintOver(run.imjson, static_cast<int>(n));
      phrase = "using a intersection of matroids constraint";
    } else {
      k = SummarySizeOf(run.sumsize, static_cast<int>(n));
      phrase = fmt::format("down to summary of size k={}", k);
    }
    logger.info(
        "Summarizing function with ground set of size |V|=n={}, relative ground set |R|={}, {}, over {} "
        "processes.",
        n, n, phrase, group.Size());
    const CandidateConstraintFactory constraint_over = [&](const std::vector<int>& candidates) {
      return ConstraintOverCandidates(matroids.get(), k, candidates);
    };
    if (!csv && !npz) {
      items = ItemsOfRank(n, seed_value, rank, group.Size());
      const std::vector<int64_t> rows_wanted(items.begin(), items.end());
      logger.debug("Rank 0 reads {} rows.", rows_wanted.size());
      logger.debug("Rank 0 began reading {:.3f} s after the start of main.", SecondsSinceMainStart());
      rows = AsQuellmixOpensIt(
          file_name, [&] { return matrixio::ReadNpyMatrixRows(file_name, layout, rows_wanted, spare_rows); });
      logger.debug("Rank 0 read its rows.");
      logger.debug("Rank 0 had its rows {:.3f} s after the start of main.", SecondsSinceMainStart());
    }
    if (fault == "kill") raise(SIGKILL);
    StopIfTestAsks(rank, "read");
    if (features) {
      answer = SummariseFeatureRows(group, rows, n, items, constraint_over, options);
    } else {
      RefuseANegativeEntryByItsFileRow(group, rows, items);
      answer = DistributedFacilityLocationGreedy(group, rows, items, constraint_over, options.fl.no_normalize,
                                                 merge_ary);
    }
  } catch (...) {
    ReportRankFailure(error_fd, rank, group.Size(), std::current_exception());
    group.Abort(1);
  }
  logger.debug("Rank 0 had the answer {:.3f} s after the start of main.", SecondsSinceMainStart());
  if (rank != 0) return 0;

  // Rank 0 reports as quellmix does, over the chosen rows alone: f depends only on them and on the
  // constant that the column maxima fix.
  UnorderedHashSet S(static_cast<int>(n));
  for (int item : answer.items) S.insert(item);
  LogSummaryReportLines(answer.value, S, answer.items, answer.gains, run, logger);
  // No plotting script across processes (refused with the other options): no curvature is needed.
  const std::vector<double> curvature;
  return WriteSummaryFiles(answer.items, answer.gains, curvature, run, logger);
}

}  // namespace
}  // namespace tarnella

int main(int argc, char** argv) {
  using namespace tarnella;
  MarkMainStart();

  // Before the fork, so that both processes have them (the option table installs none).
  InstallFatalSignalHandlers();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) {
    const int status = SuperviseForkedChild(pid);
    if (status > 128) {
      // mpirun ends the others when one process ends with a non-zero status; say which one and why.
      const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
      std::fprintf(stderr, "quellmix-mpi: rank %s ended on signal %d (%s); the run is stopped.\n",
                   rank != nullptr ? rank : "?", status - 128, strsignal(status - 128));
      std::exit(1);
    }
    std::exit(status);
  }
  EndWithParent(parent);

  const char* rank_before_start = std::getenv("OMPI_COMM_WORLD_RANK");
  if (rank_before_start != nullptr) StopIfTestAsks(std::atoi(rank_before_start), "start");
  MpiCommunicator group(&argc, &argv, TimeoutBeforeStart(argc, argv));
  const double mpi_started = SecondsSinceMainStart();
  const int rank = group.Rank();
  // The other processes would repeat rank 0's lines: their standard output and error go nowhere, and
  // a failure of theirs is told on the standard error kept here.
  const int error_fd = ::dup(2);
  if (rank != 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }

  group.SetTimeout(TimeoutBeforeStart(argc, argv), error_fd);

  // The command line is checked on every process; they agree before any work, so that a bad option
  // ends the run with rank 0's message and no process waits for another.
  std::shared_ptr<spdlog::logger> logger;
  int ok = 1;
  bool help = false;
  try {
    std::string own_error;
    if (!TakeOwnOptions(argc, argv, own_error)) throw exception::CommandLineError(own_error);
    help = ParseProgramCommandLine(argc, argv, false);
    if (help) {
      if (rank == 0) {
        PrintUsage(nullptr, false);
        PrintOwnUsage();
      }
    } else {
      SetUpProgramLogging(rank != 0);
      SetHugePagesForLargeBuffersFromEnvironment();
      logger = GetControlLogger();
      logger->debug("Rank 0 began main at {:.3f} s since the epoch; MPI started {:.3f} s later.",
                    main_start_epoch_seconds, mpi_started);
      if (group.Size() > 1) {
        const std::string unsupported = UnsupportedOptionsText(ComponentOptionsFromTable());
        if (!unsupported.empty()) throw exception::CommandLineError(unsupported);
      }
    }
  } catch (...) {
    ReportErrorOnStandardError(std::current_exception());
    ok = 0;
  }
  StopIfTestAsks(rank, "options");
  if (group.AllReduceMin(ok) == 0) return 1;
  if (help) return 0;

  int status = 0;
  try {
    RunElsewhere across_processes;
    if (group.Size() > 1) {
      across_processes = [&](unsigned int seed_value, const ComponentOptions& options,
                             const RunOptions& run) {
        ShareCpusOnHost(group, *logger);
        return RunDistributed(group, error_fd, *logger, seed_value, options, run);
      };
    }
    status = RunProgram(*logger, across_processes);
  } catch (...) {
    if (group.Size() == 1) {
      status = ReportErrorToControlLogger(std::current_exception());
    } else {
      ReportRankFailure(error_fd, rank, group.Size(), std::current_exception());
      group.Abort(1);
    }
  }
  StopIfTestAsks(rank, "end");
  if (rank != 0) return 0;
  logger->debug("Rank 0 ends {:.3f} s after the start of main.", SecondsSinceMainStart());
  return FinishLogFile(status, ProgramLogFileName());
}
