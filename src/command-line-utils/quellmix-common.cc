#include "command-line-utils/quellmix-common.h"

#include <fmt/format.h>

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "command-line-utils/common-command-line-routines.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/SoftSparseFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "sets/SetSpecification.h"
#include "utils/TARNELLAException.h"
#include "utils/error_messages.h"
#include "utils/logging.h"
#include "utils/run-reports.h"
#include "utils/signal_handlers.h"

namespace tarnella {
namespace {

using exception::CommandLineError;

// The creation notices always carry the suppressed time stamp, the empty text.
std::string NoticeStamp() { return MakeTimeStampString(true, true); }

bool HasNoCells(long rows, long cols) { return rows * cols == 0; }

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
  InstallProcessGroupSignalHandlers();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::fprintf(stderr, "Unable to wait for child process: %s\n", std::strerror(error));
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal has failed, whatever the signal: the shell's convention.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void PrintNestedException(std::ostream& os, const std::exception& e, int level, int step, char fill) {
  os << RenderNestedCauses(e, level, step, fill);
}

std::shared_ptr<spdlog::logger> GetControlLogger() { return FetchLogger("ctrl"); }

int ReportErrorOnStandardError(std::exception_ptr error) {
  std::cerr << RenderExceptionChain(error) << std::flush;
  return 1;
}

int ReportErrorToControlLogger(std::exception_ptr error) {
  std::string text;
  try {
    text = RenderExceptionChain(error);
    GetControlLogger()->critical("{}End of Backtrace.", text);
  } catch (...) {
    // An error inside the report must not end the process through std::terminate: the report
    // still reaches the user, and the run still fails.
    std::cerr << text << std::flush;
  }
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
  // An infinite weight would turn every normalised weight into inf/inf, a NaN.
  if (std::isinf(weight)) {
    throw CommandLineError(MakeCommandMessage("%s weight = '%g', but must be finite", name.c_str(), weight));
  }
  if (!(weight > 0)) return;  // 0 or NaN: the component is dropped, and stays with the caller
  list.components.push_back(std::move(f));
  list.weight_sum += weight;
  list.weights.push_back(weight);
}

FacilityLocationComponent BuildFacilityLocationComponent(const FacilityLocationOptions& options, int k,
                                                         std::mt19937* rng) {
  FacilityLocationComponent result;
  try {
    if (options.set_neglect != nullptr && options.set_attraction == nullptr) {
      throw CommandLineError(MakeCommandMessage(
          "%s given a neglect set string for R but not given any attraction set string for G.",
          options.name));
    }
    FacilityLocationLoad load = LoadFacilityLocationFunction(
        options.file_name, options.rows, options.cols, nullptr, nullptr, options.one_hot_expand,
        options.transformation, options.no_normalize, options.centrality_spec, options.centrality_ccf_spec,
        options.centrality_transformation, k, options.asymmetric_iterations, options.softness,
        options.centrality_responsibility, options.name, rng);
    result.centrality = std::move(load.centrality);
    if (!load.function) return result;
    if (options.save_final_matrix != nullptr) load.function->WriteDataMatrixToFile(options.save_final_matrix);
    result.function = WrapWithSets(std::move(load.function), options.set_contraction, options.set_attraction,
                                   options.set_neglect, rng);
  } catch (...) {
    std::throw_with_nested(
        CommandLineError(MakeCommandMessage("Problems opening an %s function.", options.name)));
  }
  return result;
}

RowMajorSparseMatrix<float> LoadSparseComponentFromDenseFile(const char* file_name, int rows, int cols,
                                                             const char* transformation,
                                                             const std::string& name, std::mt19937* rng) {
  RowMajorSparseMatrix<float> sparse;
  if (file_name == nullptr) return sparse;
  // Only these two spellings take the dense route; ".Npy" goes to the sparse reader.
  const std::string extension = std::filesystem::path(file_name).extension().string();
  if (extension != ".npy" && extension != ".NPY") return sparse;
  const RowMajorMatrix<float> dense =
      LoadAndTransformMatrix(file_name, rows, cols, nullptr, transformation, name, rng, nullptr);
  sparse.resize(static_cast<int>(dense.rows()), static_cast<int>(dense.cols()));
  Eigen::VectorXi per_row = Eigen::VectorXi::Zero(dense.rows());
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    for (Eigen::Index j = 0; j < dense.cols(); ++j) per_row[i] += dense(i, j) != 0.0f ? 1 : 0;
  }
  sparse.reserve(per_row);
  // Exact zeros are left out; NaN is not equal to 0 and so is stored.
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    for (Eigen::Index j = 0; j < dense.cols(); ++j) {
      if (dense(i, j) != 0.0f) sparse.insert(static_cast<int>(i), static_cast<int>(j)) = dense(i, j);
    }
  }
  sparse.makeCompressed();
  return sparse;
}

std::unique_ptr<SubmodularFunction> BuildSparseFacilityLocationComponent(
    const SparseFacilityLocationOptions& options, std::mt19937* rng) {
  if (options.responsibility == 0) return nullptr;
  // Unlike the other components, SPFL's errors reach the report without a wrapping message.
  if (options.responsibility < 0) {
    throw CommandLineError("Sparse facility location function needs non-negative responsibility value.");
  }
  RowMajorSparseMatrix<float> matrix;
  try {
    matrix = LoadSparseComponentFromDenseFile(options.file_name, options.rows, options.cols,
                                              options.transformation, "2nd Sparse FL from dense mat", rng);
  } catch (...) {
    std::throw_with_nested(CommandLineError(
        fmt::format("Problems opening 2nd sparse FL matrix with file {}.", options.file_name)));
  }
  if (HasNoCells(matrix.rows(), matrix.cols())) {
    matrix = LoadAndTransformSparseMatrix(options.file_name, options.transformation, "2nd Sparse FL", rng);
  }
  if (HasNoCells(matrix.rows(), matrix.cols())) return nullptr;
  fmt::print(stdout, "{}Creating a sparse FL function with a {}x{} matrix.\n", NoticeStamp(), matrix.rows(),
             matrix.cols());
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
  try {
    if (options.responsibility < 0) {
      throw CommandLineError("SumSumDispersion function needs non-negative responsibility value.");
    }
    RowMajorMatrix<float> matrix =
        LoadAndTransformMatrix(options.file_name, options.rows, options.cols, nullptr, options.transformation,
                               "SumSumDisp", rng, nullptr);
    if (matrix.rows() * matrix.cols() < 1) return nullptr;
    fmt::print(stdout, "{}Creating a SumSumDisp function with a {}x{} matrix.\n", NoticeStamp(),
               matrix.rows(), matrix.cols());
    return MakeSumSumDispersionFunction(std::move(matrix), options.no_normalize);
  } catch (...) {
    std::throw_with_nested(CommandLineError("Problems opening SumSumDisp function."));
  }
}

std::unique_ptr<SupermodularFunction> BuildSparseSumSumDispersionComponent(const DispersionOptions& options,
                                                                           std::mt19937* rng) {
  if (options.responsibility == 0) return nullptr;
  try {
    if (options.responsibility < 0) {
      throw CommandLineError(MakeCommandMessage("%s needs non-negative responsibility value.", options.name));
    }
    RowMajorSparseMatrix<float> matrix;
    try {
      matrix = LoadSparseComponentFromDenseFile(options.file_name, -1, -1, options.transformation,
                                                "Sparse SumSumDisp from dense mat", rng);
    } catch (...) {
      std::throw_with_nested(CommandLineError(
          fmt::format("Problems opening {} matrix with file {}.", options.name, options.file_name)));
    }
    if (HasNoCells(matrix.rows(), matrix.cols())) {
      matrix = LoadAndTransformSparseMatrix(options.file_name, options.transformation, options.name, rng);
    }
    if (HasNoCells(matrix.rows(), matrix.cols())) return nullptr;
    fmt::print(stdout, "{}Creating a {} function with a {}x{} matrix.\n", NoticeStamp(), options.name,
               matrix.rows(), matrix.cols());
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

void AddComponentsToMixture(Components&& components, const ComponentOptions& options, MixtureList& list) {
  // Each component is added only when it was built; a dropped one is freed here.
  const auto add = [&list](auto&& f, const char* name, double weight) {
    if (f) AddMixtureComponent(std::move(f), name, weight, list);
  };
  add(std::move(components.fl.function), "FL function", options.fl_responsibility);
  add(std::move(components.fl.centrality), "FL centrality", options.fl.centrality_responsibility);
  add(std::move(components.fl2.function), "FL2 function", options.fl2_responsibility);
  add(std::move(components.fl2.centrality), "FL2 centrality", options.fl2.centrality_responsibility);
  add(std::move(components.spfl), "Sparse FL function", options.spfl.responsibility);
  add(std::move(components.ssd), "SSD function", options.ssd.responsibility);
  add(std::move(components.ssd2), "SSD2 function", options.ssd2.responsibility);
  add(std::move(components.spssd), "Sparse SM function", options.spssd.responsibility);
  add(std::move(components.spssd2), "Sparse SM function", options.spssd2.responsibility);
}

}  // namespace tarnella
