#include "command-line-utils/quellmix-common.h"

#include <fmt/format.h>

#include <sys/wait.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "algorithms/RandomMaximizationMinimization.h"
#include "algorithms/greedy_max.h"
#include "command-line-utils/common-command-line-routines.h"
#include "command-line-utils/matrix-free-facility-location.h"
#include "command-line-utils/report-ways-on.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/IntersectionOfMatroidsSetConstraint.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/MixtureSetFunction.h"
#include "functions/SoftSparseFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "io/DenseMatrixIO.h"
#include "io/DenseNpzFileIOSupport.h"
#include "io/MappedNpyFile.h"
#include "matrixvector/dense_to_sparse.h"
#include "matrixvector/sparse_cosine_neighbors.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "sets/SubsetGenerator.h"
#include "utils/ProgressLine.h"
#include "utils/TARNELLAException.h"
#include "utils/error_messages.h"
#include "utils/logging.h"
#include "utils/mathFunctions.h"
#include "utils/run-reports.h"
#include "utils/signal_handlers.h"
#include "utils/stderr_reporters.h"

namespace tarnella {
namespace {

using exception::CommandLineError;

// The creation notices always carry the suppressed time stamp, the empty text.
std::string NoticeStamp() { return MakeTimeStampString(true, true); }

bool HasNoCells(long rows, long cols) { return rows * cols == 0; }

// A matrix without cells stands for "no component", as when no file is given; from a file (an empty
// one, say) it would drop the component the user asked for without a word.
void RefuseEmptyMatrixFromFile(const char* name, const MatrixSource& source, long rows, long cols) {
  if (!source.given() || !HasNoCells(rows, cols)) return;
  throw CommandLineError(MakeCommandMessage("%s matrix from file '%s' has no values.", name, source.name()));
}

// Contraction first, then the mutual-information wrapper with the neglect set as its conditioning
// set; each set is sized by the function it modifies.
std::unique_ptr<SubmodularFunction> WrapWithSets(std::unique_ptr<SubmodularFunction>&& f,
                                                 const char* contraction, const char* attraction,
                                                 const char* neglect, std::mt19937* rng) {
  std::unique_ptr<SubmodularFunction> result = std::move(f);
  if (contraction != nullptr) {
    const std::unique_ptr<Set> C =
        CreateSetFromStringOrLoadFromJSONFile(contraction, result->GroundSetSize(), rng, 0);
    result = MakeContractionWrapperSetFunction(std::move(result), *C);
  }
  if (attraction != nullptr) {
    const std::unique_ptr<Set> A =
        CreateSetFromStringOrLoadFromJSONFile(attraction, result->GroundSetSize(), rng, 0);
    if (neglect != nullptr) {
      const std::unique_ptr<Set> N =
          CreateSetFromStringOrLoadFromJSONFile(neglect, result->GroundSetSize(), rng, 0);
      result = MakeConditionalMutualInformationWrapperWithNeglect(std::move(result), *A, *N);
    } else {
      result = MakeConditionalMutualInformationWrapper(std::move(result), *A);
    }
  }
  return result;
}

}  // namespace

int SuperviseForkedChild(pid_t pid) {
  if (pid < 0) {
    // Read errno before anything else can change it.
    const int error = errno;
    std::fprintf(stderr, "Unable to fork: %s\n", std::strerror(error));
    return 1;
  }
  // Decided before the handlers run: the child's line is the parent's to clear when a signal ends both.
  ProgressLineWantedByEnvironment();
  InstallProcessGroupSignalHandlers(pid);
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::fprintf(stderr, "Unable to wait for child process: %s\n", std::strerror(error));
    return 1;
  }
  // The child has ended but is not yet reaped, so its pid names no other process; the forwarding
  // handlers are shut out before the pid is given back.
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (const int forwarded_signal : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT})
    sigaddset(&forwarded, forwarded_signal);
  sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::fprintf(stderr, "Unable to wait for child process: %s\n", std::strerror(error));
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal it cannot catch (SIGKILL from the out-of-memory killer) or does not
  // (SIGPIPE) has left its line on the terminal; it has failed, whatever the signal: the shell's
  // convention.
  if (WIFSIGNALED(status)) {
    ClearProgressLineFromSignalHandler(true);
    return 128 + WTERMSIG(status);
  }
  return 1;
}

void PrintNestedException(std::ostream& os, const std::exception& e, int level, int step, char fill) {
  os << RenderNestedCauses(e, level, step, fill);
}

std::shared_ptr<spdlog::logger> GetControlLogger() { return FetchLogger("ctrl"); }

int ReportErrorOnStandardError(std::exception_ptr error) {
  const ProgressLinePause pause(STDERR_FILENO);
  std::cerr << RenderExceptionChain(WithTheWayOnOfTheRun(error)) << std::flush;
  return 1;
}

int ReportErrorToControlLogger(std::exception_ptr error) {
  std::string text;
  try {
    text = RenderExceptionChain(WithTheWayOnOfTheRun(error));
    GetControlLogger()->critical("{}End of Backtrace.", text);
  } catch (...) {
    // An error inside the report must not end the process through std::terminate: the report
    // still reaches the user, and the run still fails.
    const ProgressLinePause pause(STDERR_FILENO);
    std::cerr << text << std::flush;
  }
  return 1;
}

int FinishLogFile(int status, const char* log_file_name) {
  if (log_file_name == nullptr || FlushLogFile()) return status;
  std::fprintf(stderr, "Unable to write to file '%s'.\n", log_file_name);
  return 1;
}

std::unique_ptr<FixedEmptySet> MakeFixedEmptySet(int n) { return std::make_unique<FixedEmptySet>(n); }

std::unique_ptr<SupermodularFunction> MakeSumSumDispersionFunction(RowMajorMatrix<float>&& matrix,
                                                                   bool no_normalize) {
  return std::make_unique<SumSumDispersionFunction<float>>(std::move(matrix), no_normalize);
}

std::unique_ptr<SupermodularFunction> MakeSparseSumSumDispersionFunction(
    const RowMajorSparseMatrix<float>& matrix, bool no_normalize) {
  return std::make_unique<SparseSumSumDispersionFunction<float>>(matrix, no_normalize);
}

std::unique_ptr<SubmodularFunction> MakeContractionWrapperSetFunction(std::unique_ptr<SubmodularFunction>&& f,
                                                                      const Set& C) {
  return std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(std::move(f), C, true, false);
}

std::unique_ptr<SubmodularFunction> MakeConditionalMutualInformationWrapper(
    std::unique_ptr<SubmodularFunction>&& f, const Set& A) {
  return std::make_unique<CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>>(
      std::move(f), A, true, false);
}

std::unique_ptr<SubmodularFunction> MakeConditionalMutualInformationWrapperWithNeglect(
    std::unique_ptr<SubmodularFunction>&& f, const Set& A, const Set& N) {
  return std::make_unique<CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>>(
      std::move(f), A, N, true, false);
}

void AddMixtureComponent(std::unique_ptr<SetFunction>&& f, const std::string& name, double weight,
                         MixtureList& list) {
  if (weight < 0) {
    throw CommandLineError(
        MakeCommandMessage("%s weight = '%g', but must be non-negative", name.c_str(), weight));
  }
  // An infinite weight would turn every normalised weight into inf/inf, a NaN; a NaN weight would
  // drop the component without a word, leaving a run without the function the user gave.
  if (!std::isfinite(weight)) {
    throw CommandLineError(MakeCommandMessage("%s weight = '%g', but must be finite", name.c_str(), weight));
  }
  if (!(weight > 0)) return;  // 0: the component is dropped, and stays with the caller
  list.components.push_back(std::move(f));
  list.names.push_back(name);
  list.weight_sum += weight;
  list.weights.push_back(weight);
}

FacilityLocationComponent BuildFacilityLocationComponent(const FacilityLocationOptions& options, int k,
                                                         std::mt19937* rng) {
  FacilityLocationComponent result;
  const ProgressPhase progress("building", options.name);
  try {
    if (options.set_neglect != nullptr && options.set_attraction == nullptr) {
      throw CommandLineError(MakeCommandMessage(
          "%s given a neglect set string for R but not given any attraction set string for G.",
          options.name));
    }
    FacilityLocationLoad load;
    load.function = LoadMatrixFreeFacilityLocationIfChosen(options, rng);
    if (!load.function)
      load = LoadFacilityLocationFunction(
          options.source, options.rows, options.cols, nullptr, nullptr, options.one_hot_expand,
          options.transformation, options.no_normalize, options.centrality_spec, options.centrality_ccf_spec,
          options.centrality_transformation, k, options.asymmetric_iterations, options.softness,
          options.centrality_responsibility, options.name, rng);
    result.centrality = std::move(load.centrality);
    result.centrality_vector = std::move(load.centrality_vector);
    if (!load.function) {
      RefuseEmptyMatrixFromFile(options.name, options.source, 0, 0);
      return result;
    }
    if (options.save_final_matrix != nullptr) load.function->WriteDataMatrixToFile(options.save_final_matrix);
    result.function = WrapWithSets(std::move(load.function), options.set_contraction, options.set_attraction,
                                   options.set_neglect, rng);
  } catch (...) {
    std::throw_with_nested(
        CommandLineError(MakeCommandMessage("Problems opening an %s function.", options.name)));
  }
  return result;
}

RowMajorSparseMatrix<float> LoadSparseComponentFromDenseFile(const MatrixSource& source, int rows, int cols,
                                                             const char* transformation,
                                                             const std::string& name, std::mt19937* rng) {
  RowMajorSparseMatrix<float> sparse;
  if (source.kind() != MatrixSource::Kind::kFile && source.kind() != MatrixSource::Kind::kDense) return sparse;
  const bool in_memory = source.kind() == MatrixSource::Kind::kDense;
  if (!in_memory) {
    // Only these two spellings take the dense route; ".Npy" goes to the sparse reader. An archive of
    // one array (np.savez(file, matrix)) is a dense matrix as an .npy file is; a SciPy archive, or one
    // that cannot be walked before it is read (a named pipe), goes to the sparse reader.
    const std::string extension = std::filesystem::path(source.file_name()).extension().string();
    const bool dense_npz =
        (extension == ".npz" || extension == ".NPZ") && matrixio::IsOneArrayNpzFile(source.file_name());
    if (extension != ".npy" && extension != ".NPY" && !dense_npz) return sparse;
  }
  // A KNN of a cosine is formed band by band, never as the whole n x n cosine. Whatever that road
  // does not take (another transformation, a file that fails to load, k out of range, ...) goes the
  // dense road below, which reads the file again and gives the same matrix or the same error: so a
  // named pipe, which cannot be read twice, always goes there.
  std::error_code not_a_file;
  if (transformation != nullptr &&
      (in_memory || std::filesystem::is_regular_file(source.file_name(), not_a_file))) {
    std::unique_ptr<MatrixTransformationSpec> spec;
    std::optional<CosineNeighborsForm> form;
    try {
      spec = MakeTransformationSpecFromString(transformation);
      form = MatchCosineNeighbors(*spec);
    } catch (...) {
      form.reset();
    }
    RowMajorMatrix<float> items;
    if (form) {
      const ProgressPhase reading("reading", source.name());
      try {
        items = in_memory ? LoadAndTransformMatrix(source, -1, -1, nullptr, nullptr, name, rng)
                          : matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<float>(source.file_name(),
                                                                                       nullptr, false, rows, cols);
      } catch (...) {
        form.reset();
      }
    }
    if (form && CosineNeighborsTake(items, *form)) {
      // The dense loader's lines around the driver's.
      const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
      logger->info("Loading {} matrix.", name);
      logger->info("Transforming {}'s functions loaded {}x{} matrix.", name, items.rows(), items.cols());
      sparse = TransformToSparseCosineNeighbors(*spec, *form, items);
      logger->info("Finished loading and transforming {} {}x{} matrix.", name, sparse.rows(), sparse.cols());
      return sparse;
    }
  }
  const RowMajorMatrix<float> dense =
      LoadAndTransformMatrix(source, rows, cols, nullptr, transformation, name, rng, nullptr);
  // Exact zeros are left out; NaN is not equal to 0 and so is stored.
  return SparseFormOfDense(dense);
}

std::unique_ptr<SubmodularFunction> BuildSparseFacilityLocationComponent(
    const SparseFacilityLocationOptions& options, std::mt19937* rng) {
  if (options.responsibility == 0) return nullptr;
  // Unlike the other components, SPFL's errors reach the report without a wrapping message.
  if (options.responsibility < 0) {
    throw CommandLineError("Sparse facility location function needs non-negative responsibility value.");
  }
  const ProgressPhase progress("building", "SPFL");
  RowMajorSparseMatrix<float> matrix;
  try {
    matrix = LoadSparseComponentFromDenseFile(options.source, options.rows, options.cols,
                                              options.transformation, "2nd Sparse FL from dense mat", rng);
  } catch (...) {
    std::throw_with_nested(CommandLineError(
        fmt::format("Problems opening 2nd sparse FL matrix with file {}.", options.source.name())));
  }
  if (HasNoCells(matrix.rows(), matrix.cols())) {
    matrix = LoadAndTransformSparseMatrix(options.source, options.transformation, "2nd Sparse FL", rng);
  }
  RefuseEmptyMatrixFromFile("SPFL", options.source, matrix.rows(), matrix.cols());
  if (HasNoCells(matrix.rows(), matrix.cols())) return nullptr;
  WriteConsoleLine(STDOUT_FILENO, fmt::format("{}Creating a sparse FL function with a {}x{} matrix.",
                                              NoticeStamp(), matrix.rows(), matrix.cols()));
  std::unique_ptr<SubmodularFunction> f;
  // A NaN softness is not 0 and goes to the soft constructor, which refuses it.
  if (options.softness == 0) {
    f = std::make_unique<SparseFacilityLocationFunction<float>>(std::move(matrix), options.no_normalize);
  } else {
    f = std::make_unique<SoftSparseFacilityLocationFunction<float>>(std::move(matrix), options.no_normalize,
                                                                    options.softness);
  }
  // A neglect set without an attraction set is ignored here.
  return WrapWithSets(std::move(f), options.set_contraction, options.set_attraction, options.set_neglect,
                      rng);
}

std::unique_ptr<SupermodularFunction> BuildSumSumDispersionComponent(const DispersionOptions& options,
                                                                     std::mt19937* rng) {
  if (options.responsibility == 0) return nullptr;
  const ProgressPhase progress("building", options.name);
  try {
    if (options.responsibility < 0) {
      throw CommandLineError("SumSumDispersion function needs non-negative responsibility value.");
    }
    RowMajorMatrix<float> matrix =
        LoadAndTransformMatrix(options.source, options.rows, options.cols, nullptr, options.transformation,
                               "SumSumDisp", rng, nullptr);
    RefuseEmptyMatrixFromFile(options.name, options.source, matrix.rows(), matrix.cols());
    if (matrix.rows() * matrix.cols() < 1) return nullptr;
    WriteConsoleLine(STDOUT_FILENO, fmt::format("{}Creating a SumSumDisp function with a {}x{} matrix.",
                                                NoticeStamp(), matrix.rows(), matrix.cols()));
    return MakeSumSumDispersionFunction(std::move(matrix), options.no_normalize);
  } catch (...) {
    std::throw_with_nested(CommandLineError("Problems opening SumSumDisp function."));
  }
}

std::unique_ptr<SupermodularFunction> BuildSparseSumSumDispersionComponent(const DispersionOptions& options,
                                                                           std::mt19937* rng) {
  if (options.responsibility == 0) return nullptr;
  const ProgressPhase progress("building", options.name);
  try {
    if (options.responsibility < 0) {
      throw CommandLineError(MakeCommandMessage("%s needs non-negative responsibility value.", options.name));
    }
    RowMajorSparseMatrix<float> matrix;
    try {
      matrix = LoadSparseComponentFromDenseFile(options.source, -1, -1, options.transformation,
                                                "Sparse SumSumDisp from dense mat", rng);
    } catch (...) {
      std::throw_with_nested(CommandLineError(
          fmt::format("Problems opening {} matrix with file {}.", options.name, options.source.name())));
    }
    if (HasNoCells(matrix.rows(), matrix.cols())) {
      matrix = LoadAndTransformSparseMatrix(options.source, options.transformation, options.name, rng);
    }
    RefuseEmptyMatrixFromFile(options.name, options.source, matrix.rows(), matrix.cols());
    if (HasNoCells(matrix.rows(), matrix.cols())) return nullptr;
    WriteConsoleLine(STDOUT_FILENO, fmt::format("{}Creating a {} function with a {}x{} matrix.", NoticeStamp(),
                                                options.name, matrix.rows(), matrix.cols()));
    return MakeSparseSumSumDispersionFunction(matrix, options.no_normalize);
  } catch (...) {
    std::throw_with_nested(
        CommandLineError(MakeCommandMessage("Problems opening %s function.", options.name)));
  }
}

Components BuildComponents(const ComponentOptions& options, std::mt19937* rng) {
  Components components;
  components.fl = BuildFacilityLocationComponent(options.fl, options.k, rng);
  components.fl2 = BuildFacilityLocationComponent(options.fl2, options.k, rng);
  components.spfl = BuildSparseFacilityLocationComponent(options.spfl, rng);
  components.ssd = BuildSumSumDispersionComponent(options.ssd, rng);
  components.ssd2 = BuildSumSumDispersionComponent(options.ssd2, rng);
  components.spssd = BuildSparseSumSumDispersionComponent(options.spssd, rng);
  components.spssd2 = BuildSparseSumSumDispersionComponent(options.spssd2, rng);
  return components;
}

void AddComponentsToMixture(Components&& components, const ComponentOptions& options, MixtureList& list,
                            spdlog::logger& logger) {
  // Each built component is offered after its line; a dropped one is freed here.
  const auto add = [&list](auto&& f, const char* name, double weight) {
    AddMixtureComponent(std::move(f), name, weight, list);
  };
  const auto described = [&](auto& f, const char* name, double weight) {
    if (!f) return;
    logger.info("Mixing in {}, relative responsibility {:g}.", f->Description(), weight);
    add(std::move(f), name, weight);
  };
  const auto centrality = [&](auto& f, const char* matrix, const char* name, double weight) {
    if (!f) {
      // The term is built only for a positive responsibility; a NaN one is refused like the others
      // rather than skipped.
      if (std::isnan(weight)) add(std::unique_ptr<SetFunction>(), name, weight);
      return;
    }
    logger.info("Mixing in length {} {}-matrix based centrality function, relative responsibility {:g}.",
                f->GroundSetSize(), matrix, weight);
    add(std::move(f), name, weight);
  };
  const auto dense = [&](auto& f, const char* kind, const char* name, double weight) {
    if (!f) return;
    const int n = f->GroundSetSize();
    logger.info("Mixing in a dense {}x{} matrix {} function, relative responsibility {:g}", n, n, kind,
                weight);
    add(std::move(f), name, weight);
  };
  const auto sparse = [&](auto& f, double weight) {
    if (!f) return;
    const int n = f->GroundSetSize();
    logger.info("Mixing in a sparse {}x{} matrix SM function, relative responsibility {:g}.", n, n, weight);
    add(std::move(f), "Sparse SM function", weight);
  };
  described(components.fl.function, "FL function", options.fl_responsibility);
  centrality(components.fl.centrality, "FL", "FL centrality", options.fl.centrality_responsibility);
  described(components.fl2.function, "FL2 function", options.fl2_responsibility);
  centrality(components.fl2.centrality, "FL2", "FL2 centrality", options.fl2.centrality_responsibility);
  described(components.spfl, "Sparse FL function", options.spfl.responsibility);
  dense(components.ssd, "SSD", "SSD function", options.ssd.responsibility);
  dense(components.ssd2, "SSD2", "SSD2 function", options.ssd2.responsibility);
  sparse(components.spssd, options.spssd.responsibility);
  sparse(components.spssd2, options.spssd2.responsibility);
}

// ---- The run ----

namespace {

// The run's own located errors name "main", the function the user's run is one piece of.
#define RUN_SOURCE_MESSAGE(...) ::tarnella::MakeSourceMessage(__FILE_NAME__, "main", __LINE__, __VA_ARGS__)

constexpr int kUnlimitedBudget = 2147483647;
constexpr double kLowestFiniteDouble = -1.7976931348623157e308;

std::unique_ptr<Set> ParsedOr(const char* spec, std::unique_ptr<Set> fallback, int n, std::mt19937* rng) {
  if (spec == nullptr) return fallback;
  return CreateSetFromStringOrLoadFromJSONFile(spec, n, rng, 0);
}

std::unique_ptr<DownClosedSetConstraint> LoadMatroidConstraint(const MatrixSource& source) {
  if (source.kind() != MatrixSource::Kind::kFile && source.kind() != MatrixSource::Kind::kJson) {
    throw CommandLineError(RUN_SOURCE_MESSAGE("%s is not a JSON document.", source.name()));
  }
  const char* file_name = source.name();
  std::ifstream file;
  std::istringstream text;
  if (source.kind() == MatrixSource::Kind::kJson) {
    text.str(source.text());
  } else {
    file.open(file_name);
  }
  std::istream& in = source.kind() == MatrixSource::Kind::kJson ? static_cast<std::istream&>(text) : file;
  if (!in) {
    // The system's reason for the failed open, not the stream library's generic one.
    const int error = errno;
    try {
      throw std::runtime_error(std::strerror(error));
    } catch (...) {
      std::throw_with_nested(
          CommandLineError(RUN_SOURCE_MESSAGE("Error trying to open JSON file '%s'.", file_name)));
    }
  }
  in.exceptions(std::ios::failbit | std::ios::badbit);
  nlohmann::json document;
  std::string text_after_document;
  try {
    document = ParseMatroidConstraintFile(in, &text_after_document);
  } catch (...) {
    std::throw_with_nested(
        exception::InputDataError(RUN_SOURCE_MESSAGE("Error reading through JSON file '%s'.", file_name)));
  }
  std::unique_ptr<DownClosedSetConstraint> constraint;
  try {
    constraint = std::make_unique<IntersectionOfMatroidsSetConstraint>(document);
  } catch (...) {
    std::throw_with_nested(
        exception::InputDataError(RUN_SOURCE_MESSAGE("Error parsing JSON object in file '%s'.", file_name)));
  }
  // A file that does not begin with a matroid document is refused for that above; one that does, for
  // whatever follows it.
  if (!text_after_document.empty()) {
    try {
      throw std::runtime_error(text_after_document);
    } catch (...) {
      std::throw_with_nested(
          exception::InputDataError(RUN_SOURCE_MESSAGE("Error reading through JSON file '%s'.", file_name)));
    }
  }
  return constraint;
}

// Builds one vector line in a buffer, then logs it whole; any failure is nested in one error.
template <class Fill>
void LogVectorLine(spdlog::logger& logger, const char* format, Fill&& fill) {
  try {
    fmt::basic_memory_buffer<char, 500> buffer;
    fill(buffer);
    logger.info(fmt::runtime(format), fmt::string_view(buffer.data(), buffer.size()), buffer.size());
  } catch (...) {
    std::throw_with_nested(std::runtime_error(RUN_SOURCE_MESSAGE("Unable to format log message.")));
  }
}

template <class T>
void AppendEntries(fmt::basic_memory_buffer<char, 500>& buffer, const std::vector<T>& values, bool numpy,
                   const char* prefix, const char* numpy_format, const char* plain_format) {
  if (numpy) fmt::format_to(std::back_inserter(buffer), "{}", prefix);
  for (const T& v : values)
    fmt::format_to(std::back_inserter(buffer), fmt::runtime(numpy ? numpy_format : plain_format), v);
  if (numpy) fmt::format_to(std::back_inserter(buffer), "])");
}

// Whether every character reached the file and the file closed; `file` is closed either way.
bool CloseCheckingWrites(std::FILE* file, bool writes_ok) {
  const bool stream_ok = std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return writes_ok && stream_ok && closed;
}

}  // namespace

namespace {

// What to do when the components are not all over the same items, with each one's count; empty when they
// are. The mixture's own refusal names two sizes only, not which options gave them.
std::string WayOnForComponentsOfOtherItems(const MixtureList& list) {
  std::string sizes;
  bool differ = false;
  for (size_t i = 0; i < list.components.size(); ++i) {
    const int n = list.components[i]->GroundSetSize();
    differ = differ || n != list.components.front()->GroundSetSize();
    const std::string name = i < list.names.size() ? list.names[i] : "component " + std::to_string(i);
    const char* separator = i == 0 ? "" : i + 1 == list.components.size() ? " and " : ", ";
    sizes += separator + std::string("the ") + name +
             (i == 0 ? " is over " + std::to_string(n) + " items" : " over " + std::to_string(n));
  }
  if (!differ) return std::string();
  return "Every function of a run must be over the same items, one row of its matrix for each (after its "
         "transformation), but here " +
         sizes +
         ": give every function's matrix the same items, as '{COSSIM(TRANSPOSE())}' keeps the rows as the "
         "items, or leave out the function over other items.";
}

}  // namespace

std::unique_ptr<SetFunction> MixFunctions(MixtureList&& list) {
  if (list.components.empty()) {
    throw CommandLineError("Need to specify at least one function on command line.");
  }
  if (list.components.size() == 1) return std::move(list.components.front());
  for (double& w : list.weights) w /= list.weight_sum;
  const std::string way_on = WayOnForComponentsOfOtherItems(list);
  try {
    return std::make_unique<MixtureSetFunction<SetFunction>>(std::move(list.weights),
                                                             std::move(list.components), false);
  } catch (const std::invalid_argument&) {
    if (!way_on.empty()) RethrowWithWayOn(way_on);
    throw;
  }
}

std::unique_ptr<DownClosedSetConstraint> LoadMatroidConstraintOver(const MatrixSource& source, int n) {
  std::unique_ptr<DownClosedSetConstraint> constraint = LoadMatroidConstraint(source);
  // Elements the matroids do not cover, or that the functions do not have, would only fail
  // later, in the greedy, with neither size named.
  if (constraint->GroundSetSize() != n) {
    ThrowWithWayOn(
        exception::InputDataError(RUN_SOURCE_MESSAGE(
            "The matroids in JSON file '%s' are over a ground set of size %d, but the functions are over a "
            "ground set of size %d.",
            source.name(), constraint->GroundSetSize(), n)),
        fmt::format(
            "The blocks of each matroid must hold every item of the functions, 0 to {}, exactly once: "
            "give a matroid file over the {} items, or functions over the {} items the matroids hold.",
            n - 1, n, constraint->GroundSetSize()));
  }
  return constraint;
}

int SummarySizeOf(int sumsize, int n) {
  if (sumsize == 2147483647) {
    throw CommandLineError(
        "Must give valid summary size k, either non-negative k>=0, or negative k<0 yielding actual "
        "size=(|V|+1+k).");
  }
  int k = sumsize;
  if (k < 0) {
    k = n + 1 + k;
    if (k < 0) {
      throw CommandLineError(RUN_SOURCE_MESSAGE(
          "Must give valid summary size k, either non-negative k>=0, or negative k<0 yielding actual "
          "non-negative size, but got (|V|+1+k)=%d.",
          k));
    }
  }
  if (k > n) {
    PrintWarning(
        "Warning: -sumsize %d is above the ground set size |V|=%d: the summary holds at most %d items.", k, n,
        n);
  }
  return k;
}

SummarizationProblem PrepareSummarizationProblem(std::unique_ptr<SetFunction>&& f, const RunOptions& options,
                                                 std::mt19937* rng, spdlog::logger& logger) {
  SummarizationProblem problem;
  problem.f = std::move(f);
  const int n = problem.f->GroundSetSize();
  problem.R = ParsedOr(options.set_restriction, std::make_unique<FixedGroundSet>(n), n, rng);
  problem.D = ParsedOr(options.set_deletion, MakeFixedEmptySet(n), n, rng);
  problem.I = ParsedOr(options.set_inclusion, MakeFixedEmptySet(n), n, rng);
  problem.C = ParsedOr(options.set_contraction, MakeFixedEmptySet(n), n, rng);

  std::string phrase;
  if (options.imjson.given()) {
    problem.constraint = LoadMatroidConstraintOver(options.imjson, n);
    phrase = "using a intersection of matroids constraint";
    // Said on standard error, as the argument parser's warnings are: the console log's warnings go
    // to standard output, where a user who pipes it would not see them.
    if (options.sumsize != 2147483647) {
      PrintWarning(
          "Warning: -sumsize %d does not limit the summary under -imjson: the greedy adds items until "
          "no item keeps the set independent in every matroid.",
          options.sumsize);
    }
  } else {
    problem.k = SummarySizeOf(options.sumsize, n);
    problem.constraint = std::make_unique<CardinalitySetConstraint>(n, problem.k);
    phrase = fmt::format("down to summary of size k={}", problem.k);
  }

  // The relative ground set is R \ D; a fixed full R cannot lose elements in place, hence a new set.
  if (problem.D->size() > 0)
    problem.R = std::make_unique<UnorderedHashSet>(SetDifference(*problem.R, *problem.D));

  logger.info("Summarizing function with ground set of size |V|=n={}, relative ground set |R|={}, {}.", n,
              problem.R->size(), phrase);
  if (problem.R->size() == 0) {
    throw CommandLineError("Relative ground set size being zero means there is no work to do.");
  }
  return problem;
}

void RunRandomEvaluations(const SummarizationProblem& problem, const RunOptions& options,
                          spdlog::logger& logger) {
  if (options.random_evaluations <= 0) return;
  const int n = problem.f->GroundSetSize();
  UnorderedHashSet min_set(n);
  UnorderedHashSet max_set(n);
  const int m = options.random_evaluations;
  logger.info("Running {} random subsets of size {} ...", m, problem.constraint->FeasibleSetSizeUpperBound());
  double min_value = 0.0;
  double max_value = 0.0;
  double average_value = 0.0;
  const bool sets = options.log_random_eval_solutions;
  const ProgressPhase progress("random evaluations");
  RandomMaximizationMinimization(m, options.seed, *problem.f, *problem.constraint, *problem.R, *problem.I,
                                 *problem.C, sets ? &min_set : nullptr, sets ? &max_set : nullptr, &min_value,
                                 &max_value, &average_value);
  logger.info(
      "Ran {} random subsets of size {}, (minvalue <= avgvalue <= maxvalue) = ({:.10g} <= {:.10g} <= "
      "{:.10g})",
      m, problem.constraint->FeasibleSetSizeUpperBound(), min_value, average_value, max_value);
  if (sets) {
    logger.info("Set achieving minimum random val: {}", min_set);
    logger.info("Set achieving maximum random val: {}", max_set);
  }
}

namespace {

// Whether the constraint lets no candidate join the inclusion set (a summary size of 0, or limits of 0
// in every block that holds one): the greedy has no step to take then, and its empty summary is right.
bool ConstraintAdmitsNoCandidate(const SummarizationProblem& problem) {
  for (const int v : *problem.R) {
    if (problem.I->contains(v) || problem.C->contains(v)) continue;
    if (problem.constraint->IsUnionFeasible(v, *problem.I)) return false;
  }
  return true;
}

}  // namespace

GreedyOutcome RunGreedy(const SummarizationProblem& problem, const RunOptions& options,
                        spdlog::logger& logger) {
  const SetFunction& f = *problem.f;
  const DownClosedSetConstraint& constraint = *problem.constraint;
  const int n = f.GroundSetSize();
  GreedyOutcome outcome{UnorderedHashSet(n), {}, {}, false};

  rusage start_usage{};
  getrusage(RUSAGE_SELF, &start_usage);
  const auto start_clock = std::chrono::steady_clock::now();

  const int p = options.partial_enumeration;
  if (p <= 0) {
    outcome.did_work = GreedyConstrainedMaximization(f, constraint, kUnlimitedBudget, *problem.R, *problem.I,
                                                     *problem.C, 0.0, NeverStopOnGain, &outcome.S,
                                                     &outcome.order, &outcome.gains, nullptr);
  } else {
    const SubsetGenerator<RealBitSet> generator(*problem.R, p, p);
    const uint64_t total =
        BinomialCoefficient(static_cast<uint32_t>(problem.R->size()), static_cast<uint32_t>(p));
    double best = kLowestFiniteDouble;
    bool any_feasible = false;
    int i = 0;
    UnorderedHashSet trial(n);
    ProgressPhase progress("partial enumeration set",
                           static_cast<long long>(std::min<uint64_t>(total, uint64_t{1} << 62)));
    for (const RealBitSet& P : generator) {
      const int period = options.log_partial_enum_period;
      if (period > 0 && i % period == 0)
        logger.info("Working on partial enumeration set {} of {}", i + 1, total);
      // A start is tried with the inclusion set, so it must be feasible together with it; one that is
      // not is skipped like any other infeasible start (the greedy would refuse it and end the run).
      const UnorderedHashSet I_prime = SetUnion(*problem.I, P);
      if (constraint.IsFeasible(I_prime)) {
        any_feasible = true;
        // A run that ends before its first step writes no value: it keeps the lowest finite value
        // and so never beats the starting best.
        double v = kLowestFiniteDouble;
        const bool trial_did_work =
            GreedyConstrainedMaximization(f, constraint, kUnlimitedBudget, *problem.R, I_prime, *problem.C,
                                          0.0, NeverStopOnGain, &trial, nullptr, nullptr, &v);
        if (v > best) {
          outcome.S = trial;
          outcome.did_work = trial_did_work;
          best = v;
        }
      }
      ++i;
      progress.Advance();
    }
    if (!any_feasible) {
      throw CommandLineError(
          RUN_SOURCE_MESSAGE("With current partial enumeration setting (%d), nothing was feasible.", p));
    }
  }

  if (outcome.did_work && (problem.I->size() > 0 || p > 0)) {
    const CardinalitySetConstraint size_of_solution(n, outcome.S.size());
    logger.debug("Partial enumeration finished, reordering final best solution of size {}.",
                 outcome.S.size());
    GreedyConstrainedMaximization(f, size_of_solution, kUnlimitedBudget, outcome.S, FixedEmptySet(n),
                                  *problem.C, 0.0, NeverStopOnGain, nullptr, &outcome.order, &outcome.gains,
                                  nullptr);
  }

  const auto end_clock = std::chrono::steady_clock::now();
  rusage end_usage{};
  getrusage(RUSAGE_SELF, &end_usage);
  // Whole microseconds and nanoseconds, each turned into seconds by one division, so that every
  // figure prints as the short decimal it is.
  long long user = 0;
  long long system = 0;
  ComputeUserAndSystemMicroseconds(start_usage, end_usage, user, system);
  const long long wall_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(end_clock - start_clock).count();
  logger.info("Summarization time: CPU {}s (User: {}s; System: {}s); Wall Clock {}s.",
              static_cast<double>(user + system) / 1e6, static_cast<double>(user) / 1e6,
              static_cast<double>(system) / 1e6, static_cast<double>(wall_ns) / 1e9);
  if (!outcome.did_work && ConstraintAdmitsNoCandidate(problem)) {
    logger.warn("WARNING: The constraint admits no item, so the summary is empty.");
  } else if (!outcome.did_work) {
    logger.warn(
        "WARNING: No work was done by the algorithm.\n"
        "Could indicate a numerical problem (Infs or NaNs) due to an invalid input matrix,\n"
        "a transform thereof that results in an invalid matrix, a centrality computation on\n"
        "that matrix (or transformation on that centrality) that leads to numerical overflow\n"
        "problems, and/or an invalid submodular specification. Results below will be invalid.\n"
        "Fix the above, or try running with FP exceptions turned on.");
  }
  return outcome;
}

std::vector<double> ComputeConditionalCurvature(const SetFunction& f, const Set& S,
                                                const std::vector<int>& order,
                                                const std::vector<float>& gains, spdlog::logger& logger) {
  std::vector<double> curvature(order.size(), 0.0);
  for (size_t i = 0; i < order.size() && i < gains.size(); ++i) {
    const double singleton = f.Evaluate(order[i]);
    const double g = static_cast<double>(gains[i]);
    if (g == 0.0) {
      // The position, not the element, is looked up: kept as the report has always done.
      if (S.contains(static_cast<int>(i))) {
        logger.info("Evaluation g({}|S)=0, with {} \\in Summary. Assuming zero curvature.", i, i);
      }
      continue;
    }
    const double c = 1.0 - singleton / g;
    curvature[i] = c > 0.0 ? c : 0.0;  // a NaN quotient gives 0 too
  }
  return curvature;
}

void LogSummaryReports(const SetFunction& f, const Set& S, const std::vector<int>& order,
                       const std::vector<float>& gains, const RunOptions& options, spdlog::logger& logger) {
  LogSummaryReportLines(options.log_val ? f.Evaluate(S) : 0.0, S, order, gains, options, logger);
}

void LogSummaryReportLines(double v, const Set& S, const std::vector<int>& order,
                           const std::vector<float>& gains, const RunOptions& options,
                           spdlog::logger& logger) {
  if (options.log_val) {
    if (options.log_solution) {
      logger.info("Summary valuation: f({}) = {:.8g}", S, v);
    } else {
      logger.info("Summary valuation: f(Solution) = {:.8g}", v);
    }
  } else if (options.log_solution) {
    logger.info("Solution Set: {}", S);
  }
  const bool numpy = options.log_npv;
  if (options.log_order) {
    LogVectorLine(logger, "Summary Solution: {:.{}}", [&](auto& buffer) {
      AppendEntries(buffer, order, numpy, "elements_in_rank_order = np.array([", "{},", "{} ");
    });
  }
  if (options.log_gains) {
    LogVectorLine(logger, "Summary Gains: {:.{}}", [&](auto& buffer) {
      AppendEntries(buffer, gains, numpy, "gains = np.array([", "{:.10g},", "{:.10g} ");
    });
  }
  if (options.log_cgains) {
    std::vector<double> cumulative;
    cumulative.reserve(gains.size());
    double sum = 0.0;
    for (float g : gains) cumulative.push_back(sum += static_cast<double>(g));
    LogVectorLine(logger, "Summary Cumulative Gains: {:.{}}", [&](auto& buffer) {
      AppendEntries(buffer, cumulative, numpy, "cgains = np.array([", "{:.10g},", "{:.10g} ");
    });
  }
}

bool WritePgPyPlotScript(const char* path, bool raw_gains, bool log_curvature,
                         const std::vector<float>& gains, const std::vector<int>& order,
                         const std::vector<double>& curvature, const char* shown_as) {
  if (path == nullptr) return true;
  const char* shown = shown_as != nullptr ? shown_as : path;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    WriteConsoleLine(STDOUT_FILENO, fmt::format("Can't open file '{}' for writing to output", shown));
    return false;
  }
  bool ok = true;
  const auto put = [&](const char* text) { ok = std::fputs(text, file) >= 0 && ok; };
  const auto styled = [&](const char* format) {
    ok = std::fprintf(file, format, "linestyle='--', linewidth=1, marker='.', markersize=2") >= 0 && ok;
  };
  put("import matplotlib.pyplot as plt\nimport numpy as np\nimport sys\n");
  put("gains = np.array([");
  for (float g : gains) ok = std::fprintf(file, "%.16g,", static_cast<double>(g)) >= 0 && ok;
  put("])\n");
  put("elements_in_order = np.array([");
  for (int e : order) ok = std::fprintf(file, "%d,", e) >= 0 && ok;
  put("])\n");
  const bool with_curvature = curvature.size() == gains.size();
  if (with_curvature) {
    put("conditional_curvature = np.array([");
    for (double c : curvature) ok = std::fprintf(file, "%.16g,", c) >= 0 && ok;
    put("])\n");
  }
  put(with_curvature ? "fig, axes = plt.subplots(5, 1, sharex='col')\n"
                     : "fig, axes = plt.subplots(4, 1, sharex='col')\n");
  put("axes[0].set_title(sys.argv[0])\n");
  if (raw_gains) {
    styled("axes[0].semilogy(gains,%s, color='b')\n");
    put("axes[0].set_ylabel('gains (log)',fontsize=6)\n");
    put("dgains = -np.diff(gains,prepend=[np.nan])\n");
    styled("axes[1].semilogy(dgains,%s,color='m')\n");
    put("axes[1].set_ylabel('diff gains (log)',fontsize=6)\n");
    styled("axes[2].plot(gains,%s,color='r')\n");
    put("axes[2].set_ylabel('gains',fontsize=6)\n");
    put("cgains = np.cumsum(gains)\n");
    styled("axes[3].plot(cgains,%s, color='g')\n");
    put("axes[3].set_ylabel('cumulative gains',fontsize=6)\n");
  } else {
    styled("axes[0].semilogy(gains/np.sum(gains),%s, color='b')\n");
    put("axes[0].set_ylabel('normalized gains (log)',fontsize=6)\n");
    put("dgains = -np.diff(gains)\n");
    styled("axes[1].semilogy(np.insert(dgains/np.sum(dgains),0,np.nan),%s,color='m')\n");
    put("axes[1].set_ylabel('normalized diff gains (log)',fontsize=6)\n");
    styled("axes[2].plot(gains/np.sum(gains),%s,color='r')\n");
    put("axes[2].set_ylabel('normalized gains',fontsize=6)\n");
    put("cgains = np.cumsum(gains)\n");
    // The maximum of an empty summary's gains would raise: the initial value gives it one, and any
    // gain is above it.
    styled("axes[3].plot(cgains/np.max(cgains,initial=-np.inf),%s, color='g')\n");
    put("axes[3].set_ylabel('normalized cumulative gains',fontsize=6)\n");
  }
  if (with_curvature) {
    if (log_curvature) {
      styled("axes[4].semilogy(conditional_curvature,%s,color='k')\n");
      put("axes[4].set_ylabel('conditional curvature (log)',fontsize=6)\n");
    } else {
      styled("axes[4].plot(conditional_curvature,%s,color='k')\n");
      put("axes[4].set_ylabel('conditional curvature',fontsize=6)\n");
    }
  }
  put("plt.xlabel('rank order')\n");
  put("plt.show()\n");
  if (!CloseCheckingWrites(file, ok)) {
    WriteConsoleLine(STDOUT_FILENO, fmt::format("Unable to write to file '{}'.", shown));
    return false;
  }
  return true;
}

bool WriteResultsFile(const char* path, const std::vector<int>& order, const std::vector<float>& gains,
                      spdlog::logger& logger, const char* shown_as) {
  if (path == nullptr) return true;
  const char* shown = shown_as != nullptr ? shown_as : path;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    logger.error("Can't open file '{}' for writing to output.", shown);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < order.size(); ++i)
    ok = std::fprintf(file, i == 0 ? "%d" : ",%d", order[i]) >= 0 && ok;
  ok = std::fputc('\n', file) != EOF && ok;
  for (size_t i = 0; i < gains.size(); ++i) {
    ok = std::fprintf(file, i == 0 ? "%g" : ",%g", static_cast<double>(gains[i])) >= 0 && ok;
  }
  ok = std::fputc('\n', file) != EOF && ok;
  if (!CloseCheckingWrites(file, ok)) {
    logger.error("Unable to write to file '{}'.", shown);
    return false;
  }
  return true;
}

namespace {

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where an output is written before it takes its name: beside it, hidden, with its extension (which
// chooses its format). A path that is not a regular file (a device, a pipe) is written in place.
// So is a file in a folder that only lets it be rewritten.
std::string PartialNameOf(const std::string& path, int k) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return path;
  if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
  return folder + "." + stem + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(k) + extension;
}

}  // namespace

void CheckOutputFolders(const RunOptions& options) {
  const std::pair<const char*, const char*> outputs[] = {{"pgpyplotfilename", options.plot_file},
                                                         {"outasciiresultsfilename", options.results_file},
                                                         {"outfilesummary", options.summary_file},
                                                         {"outfilegains", options.gains_file}};
  for (const auto& [option, path] : outputs) {
    if (path == nullptr) continue;
    const std::string folder = FolderOf(path);
    // A file that exists and may be written (a device such as /dev/null, a file in a folder of
    // others) is written in place.
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && ::access(path, W_OK) != 0) {
      const int error = errno;
      throw exception::CommandLineError(
          MakeCommandMessage("Unable to write the output file '%s' of -%s: its folder '%s' cannot be written "
                             "(%s). Nothing was run.",
                             path, option, folder.c_str(), std::strerror(error)));
    }
  }
}

SummaryResult Summarize(Components&& components, const ComponentOptions& component_options,
                        const RunOptions& options, std::mt19937* rng, spdlog::logger& logger) {
  SummaryResult result;
  result.fl_centrality = std::move(components.fl.centrality_vector);
  result.fl2_centrality = std::move(components.fl2.centrality_vector);
  MixtureList list;
  AddComponentsToMixture(std::move(components), component_options, list, logger);
  const SummarizationProblem problem =
      PrepareSummarizationProblem(MixFunctions(std::move(list)), options, rng, logger);
  RunRandomEvaluations(problem, options, logger);
  GreedyOutcome outcome = RunGreedy(problem, options, logger);
  result.value = problem.f->Evaluate(outcome.S);
  LogSummaryReportLines(options.log_val ? result.value : 0.0, outcome.S, outcome.order, outcome.gains, options,
                        logger);
  const std::vector<double> curvature =
      ComputeConditionalCurvature(*problem.f, outcome.S, outcome.order, outcome.gains, logger);
  // A matrix file read in place must not have changed under the run before its results are written.
  matrixio::CheckMappedNpyFilesUnchanged();

  result.status = WriteSummaryFiles(outcome.order, outcome.gains, curvature, options, logger);
  result.order = std::move(outcome.order);
  result.gains = std::move(outcome.gains);
  return result;
}

int RunSummarization(Components&& components, const ComponentOptions& component_options,
                     const RunOptions& options, std::mt19937* rng, spdlog::logger& logger) {
  return Summarize(std::move(components), component_options, options, rng, logger).status;
}

int WriteSummaryFiles(const std::vector<int>& order, const std::vector<float>& gains,
                      const std::vector<double>& curvature, const RunOptions& options,
                      spdlog::logger& logger) {
  // Each output goes to its partial name first; the names are taken only when all are written.
  const char* finals[] = {options.plot_file, options.results_file, options.summary_file, options.gains_file};
  // A matrix file of a format the writer does not know is refused, in the writer's words and under
  // its own name, before anything is written: the writer looks at the extension before it opens.
  for (int k = 2; k < 4; ++k) {
    if (finals[k] == nullptr) continue;
    const std::string name = finals[k];
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    if (extension != ".csv" && extension != ".npy" && extension != ".bin")
      matrixio::WriteMatrixToFile(RowMajorMatrix<float>(0, 1), name, false);
  }
  std::vector<std::string> partial(4);
  for (int k = 0; k < 4; ++k) {
    if (finals[k] != nullptr) partial[static_cast<size_t>(k)] = PartialNameOf(finals[k], k);
  }
  const auto partial_of = [&](int k) {
    return finals[k] != nullptr ? partial[static_cast<size_t>(k)].c_str() : nullptr;
  };
  const auto remove_partials = [&]() {
    for (int k = 0; k < 4; ++k) {
      if (finals[k] != nullptr && partial[static_cast<size_t>(k)] != finals[k])
        ::unlink(partial[static_cast<size_t>(k)].c_str());
    }
  };
  // A file that could not be written does not stop the others from being tried; it fails the run.
  bool all_written = WritePgPyPlotScript(partial_of(0), options.plot_raw_gains, options.plot_log_curvature,
                                         gains, order, curvature, options.plot_file);
  all_written = WriteResultsFile(partial_of(1), order, gains, logger, options.results_file) && all_written;
  try {
    const auto L = static_cast<Eigen::Index>(order.size());
    if (options.summary_file != nullptr) {
      RowMajorMatrix<int> matrix(L, 1);
      for (Eigen::Index i = 0; i < L; ++i) matrix(i, 0) = order[static_cast<size_t>(i)];
      matrixio::WriteMatrixToFile(matrix, partial_of(2), false);
    }
    if (options.gains_file != nullptr) {
      const auto G = static_cast<Eigen::Index>(gains.size());
      RowMajorMatrix<float> matrix(G, 1);
      for (Eigen::Index i = 0; i < G; ++i) matrix(i, 0) = gains[static_cast<size_t>(i)];
      matrixio::WriteMatrixToFile(matrix, partial_of(3), false);
    }
  } catch (...) {
    remove_partials();
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE("Unable to write the run's output files; none of them was written.")));
  }
  if (!all_written) {
    remove_partials();
    return 1;
  }
  for (int k = 0; k < 4; ++k) {
    if (finals[k] == nullptr || partial[static_cast<size_t>(k)] == finals[k]) continue;
    if (std::rename(partial[static_cast<size_t>(k)].c_str(), finals[k]) != 0) {
      const int error = errno;
      remove_partials();
      logger.error("Unable to write to file '{}': {}.", finals[k], std::strerror(error));
      return 1;
    }
  }
  return 0;
}

}  // namespace tarnella
