#include "command-line-utils/quellmix-common.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command-line-utils/control_log_capture.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/ModularFunction.h"
#include "functions/SoftSparseFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "command-line-utils/common-command-line-routines.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/dense_to_sparse.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

using exception::CommandLineError;
using testing::ChildOutcome;
using testing::ControlLogCapture;
using testing::ExceptionChain;
using testing::RunInForkedChild;
using testing::ScratchFolder;

// f(S) = sum of the weights of S, unnormalised: {1, 2, 3, 4} over V = {0, 1, 2, 3}, f(V) = 10.
std::unique_ptr<SubmodularFunction> Modular1234() {
  return std::make_unique<ModularFunction<float>>(std::vector<float>{1, 2, 3, 4}, true);
}

std::exception_ptr ThreeCauses() {
  try {
    try {
      try {
        try {
          throw std::invalid_argument("third");
        } catch (...) {
          std::throw_with_nested(std::runtime_error("second"));
        }
      } catch (...) {
        std::throw_with_nested(std::logic_error("first"));
      }
    } catch (...) {
      std::throw_with_nested(CommandLineError("top"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(PrintNestedException, OneLinePerCauseWithTwoMorePlusSignsEachLevel) {
  try {
    std::rethrow_exception(ThreeCauses());
  } catch (const std::exception& e) {
    std::ostringstream os;
    PrintNestedException(os, e, 2, 2, '+');
    EXPECT_EQ(os.str(), "++ first\n++++ second\n++++++ third\n");
    // The first cause takes the caller's level and fill; the deeper ones always step by two '+'.
    std::ostringstream custom;
    PrintNestedException(custom, e, 1, 5, '*');
    EXPECT_EQ(custom.str(), "* first\n++++++ second\n++++++++ third\n");
  }
}

TEST(PrintNestedException, ACauseThatIsNoStdExceptionEndsTheListingSilently) {
  try {
    try {
      try {
        throw 42;
      } catch (...) {
        std::throw_with_nested(std::runtime_error("first"));
      }
    } catch (...) {
      std::throw_with_nested(CommandLineError("top"));
    }
  } catch (const std::exception& e) {
    std::ostringstream os;
    PrintNestedException(os, e, 2, 2, '+');
    EXPECT_EQ(os.str(), "++ first\n");
  }
  std::ostringstream lone;
  PrintNestedException(lone, std::runtime_error("not nested"), 2, 2, '+');
  EXPECT_EQ(lone.str(), "");
}

TEST(GetControlLogger, FindsTheRegisteredLoggerOrNamesTheMissingOne) {
  {
    ControlLogCapture capture;
    EXPECT_EQ(GetControlLogger(), spdlog::get("ctrl"));
  }
  EXPECT_THROW_SOURCE_MESSAGE(GetControlLogger(), std::runtime_error, "operator()",
                              "Unable to find ctrl logger.");
}

TEST(ReportErrorToControlLogger, OneCriticalRecordEndingInEndOfBacktrace) {
  ControlLogCapture capture("%l|%v");
  EXPECT_EQ(ReportErrorToControlLogger(ThreeCauses()), 1);
  EXPECT_EQ(capture.Text(),
            "critical|ERROR DETECTED: Command line argument: top\n++ first\n++++ second\n++++++ third\n"
            "End of Backtrace.\n");
}

TEST(ReportErrorToControlLogger, WithoutTheLoggerTheReportGoesToStandardError) {
  // The lookup inside the handler fails; the report must still reach the user, with status 1.
  const ChildOutcome run = RunInForkedChild([] {
    spdlog::drop("ctrl");
    return ReportErrorToControlLogger(ThreeCauses());
  });
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.err, "ERROR DETECTED: Command line argument: top\n++ first\n++++ second\n++++++ third\n");
  EXPECT_EQ(run.out, "");
}

TEST(ReportErrorOnStandardError, TheWholeChainOnStandardError) {
  const ChildOutcome run = RunInForkedChild([] { return ReportErrorOnStandardError(ThreeCauses()); });
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.err, "ERROR DETECTED: Command line argument: top\n++ first\n++++ second\n++++++ third\n");
}

TEST(SuperviseForkedChild, AFailedForkIsReportedAndFails) {
  const ChildOutcome run = RunInForkedChild([] {
    errno = EAGAIN;
    return SuperviseForkedChild(-1);
  });
  EXPECT_TRUE(run.exited) << run;
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.err, "Unable to fork: Resource temporarily unavailable\n");
}

TEST(SuperviseForkedChild, PassesExitStatusesOnAndFailsForAChildEndedByASignal) {
  struct Case {
    const char* label;
    int exit_status;  // -1: the child raises `signal_number` instead
    int signal_number;
    int want;
  };
  for (const Case& c :
       {Case{"exit 0", 0, 0, 0}, Case{"exit 1", 1, 0, 1}, Case{"exit 255", 255, 0, 255},
        Case{"SIGKILL", -1, SIGKILL, 128 + SIGKILL}, Case{"SIGSEGV", -1, SIGSEGV, 128 + SIGSEGV},
        Case{"SIGABRT", -1, SIGABRT, 128 + SIGABRT}}) {
    SCOPED_TRACE(c.label);
    const ChildOutcome run = RunInForkedChild([&c] {
      const pid_t pid = fork();
      if (pid == 0) {
        if (c.exit_status >= 0) _exit(c.exit_status);
        signal(c.signal_number, SIG_DFL);
        raise(c.signal_number);
        _exit(99);
      }
      return SuperviseForkedChild(pid);
    });
    EXPECT_TRUE(run.exited) << run;
    EXPECT_EQ(run.status, c.want) << run;
  }
}

TEST(AddMixtureComponent, WeighsPositiveComponentsAndDropsZero) {
  struct Case {
    double weight;
    bool kept;
  };
  MixtureList list;
  std::vector<std::unique_ptr<SetFunction>> dropped;
  for (const Case& c :
       {Case{1.0, true}, Case{0.0, false}, Case{3.0, true}, Case{0.0, false}, Case{0.5, true}}) {
    SCOPED_TRACE(c.weight);
    std::unique_ptr<SetFunction> f = Modular1234();
    const SetFunction* raw = f.get();
    AddMixtureComponent(std::move(f), "FL function", c.weight, list);
    EXPECT_EQ(f == nullptr, c.kept);
    if (c.kept) {
      EXPECT_EQ(list.components.back().get(), raw);
    }
  }
  EXPECT_EQ(list.components.size(), 3u);
  EXPECT_EQ(list.weights, (std::vector<double>{1.0, 3.0, 0.5}));
  EXPECT_EQ(list.weight_sum, 4.5);
}

TEST(AddMixtureComponent, RefusesNegativeInfiniteAndNaNWeightsLeavingTheListUnchanged) {
  struct Case {
    double weight;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c :
       {Case{-0.5, "FL function weight = '-0.5', but must be non-negative"},
        Case{-inf, "FL function weight = '-inf', but must be non-negative"},
        Case{inf, "FL function weight = 'inf', but must be finite"},
        Case{std::numeric_limits<double>::quiet_NaN(), "FL function weight = 'nan', but must be finite"}}) {
    SCOPED_TRACE(c.want);
    MixtureList list;
    std::unique_ptr<SetFunction> f = Modular1234();
    try {
      AddMixtureComponent(std::move(f), "FL function", c.weight, list);
      ADD_FAILURE() << "no error";
    } catch (const CommandLineError& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(list.components.empty());
    EXPECT_TRUE(list.weights.empty());
    EXPECT_EQ(list.weight_sum, 0.0);
  }
}

TEST(Factories, ConstructTheProgramsFunctionsAndSets) {
  const std::unique_ptr<FixedEmptySet> empty = MakeFixedEmptySet(5);
  EXPECT_EQ(empty->GroundSetSize(), 5);
  EXPECT_EQ(empty->size(), 0);

  RowMajorMatrix<float> dense(2, 2);
  dense << 0, 2, 2, 0;
  const std::unique_ptr<SupermodularFunction> ssd = MakeSumSumDispersionFunction(std::move(dense), true);
  EXPECT_NE(dynamic_cast<SumSumDispersionFunction<float>*>(ssd.get()), nullptr);
  EXPECT_EQ(ssd->GroundSetSize(), 2);

  RowMajorSparseMatrix<float> sparse(3, 3);
  sparse.insert(0, 1) = 1.0f;
  sparse.insert(1, 0) = 1.0f;
  sparse.makeCompressed();
  const std::unique_ptr<SupermodularFunction> spssd = MakeSparseSumSumDispersionFunction(sparse, true);
  EXPECT_NE(dynamic_cast<SparseSumSumDispersionFunction<float>*>(spssd.get()), nullptr);
  EXPECT_EQ(spssd->GroundSetSize(), 3);
  EXPECT_EQ(sparse.nonZeros(), 2);  // the factory copies the matrix
}

TEST(Factories, WrappersCheckMembershipAndNormalise) {
  // Contraction by C = {0}: g(A) = (f(A u C) - f(C)) / (f(V) - f(C)); g({1}) = 2 / 9.
  const UnorderedHashSet C = testing::MakeSet(4, {0});
  const std::unique_ptr<SubmodularFunction> contracted = MakeContractionWrapperSetFunction(Modular1234(), C);
  EXPECT_NE(dynamic_cast<ContractionWrapperSetFunction<SubmodularFunction>*>(contracted.get()), nullptr);
  EXPECT_DOUBLE_EQ(contracted->Evaluate(testing::MakeSet(4, {1})), 2.0 / 9.0);
  EXPECT_EQ(contracted->Gain(0, testing::MakeSet(4, {})), 0.0);  // an element of C gains nothing

  // Mutual information with A = {1}: for a modular f, I(S; A | N) = f(S n A), scaled by 1/K with
  // K = f(A u N) - f(N) = 2, so g = 1 for a set holding 1 and 0 otherwise.
  const UnorderedHashSet A = testing::MakeSet(4, {1});
  const UnorderedHashSet N = testing::MakeSet(4, {3});
  const std::unique_ptr<SubmodularFunction> mi = MakeConditionalMutualInformationWrapper(Modular1234(), A);
  const std::unique_ptr<SubmodularFunction> mi_neglect =
      MakeConditionalMutualInformationWrapperWithNeglect(Modular1234(), A, N);
  for (const SubmodularFunction* g : {mi.get(), mi_neglect.get()}) {
    EXPECT_NE(
        dynamic_cast<const CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>*>(
            g),
        nullptr);
    EXPECT_DOUBLE_EQ(g->Evaluate(testing::MakeSet(4, {1, 2})), 1.0);
    EXPECT_DOUBLE_EQ(g->Evaluate(testing::MakeSet(4, {2})), 0.0);
  }
}

TEST(BuildSumSumDispersionComponent, SkipsAZeroResponsibilityAndNestsItsErrors) {
  ControlLogCapture capture;
  DispersionOptions options;
  options.source = "no-such-file.csv";
  options.responsibility = 0.0;
  EXPECT_EQ(BuildSumSumDispersionComponent(options, nullptr), nullptr);
  EXPECT_EQ(capture.Text(), "");  // nothing was read

  options.responsibility = -1.0;
  const auto error =
      testing::ThrownBy<CommandLineError>([&] { BuildSumSumDispersionComponent(options, nullptr); });
  EXPECT_EQ(ExceptionChain(error),
            (std::vector<std::string>{"Problems opening SumSumDisp function.",
                                      "SumSumDispersion function needs non-negative responsibility value."}));
  EXPECT_EQ(capture.Text(), "");
}

TEST(BuildSparseSumSumDispersionComponent, ResponsibilityChecksComeFirst) {
  ControlLogCapture capture;
  DispersionOptions options;
  options.name = "SPSSD2";
  options.source = "no-such-file.npz";
  options.responsibility = 0.0;
  EXPECT_EQ(BuildSparseSumSumDispersionComponent(options, nullptr), nullptr);
  options.responsibility = -2.0;
  const auto error =
      testing::ThrownBy<CommandLineError>([&] { BuildSparseSumSumDispersionComponent(options, nullptr); });
  EXPECT_EQ(ExceptionChain(error),
            (std::vector<std::string>{"Problems opening SPSSD2 function.",
                                      "SPSSD2 needs non-negative responsibility value."}));
  EXPECT_EQ(capture.Text(), "");
}

TEST(LoadSparseComponentFromDenseFile, StoresEveryEntryThatIsNotExactlyZero) {
  ControlLogCapture capture;
  ScratchFolder folder;
  RowMajorMatrix<float> dense(2, 3);
  dense << 0.0f, 1.5f, 0.0f, 0.25f, 0.0f, -2.0f;
  matrixio::WriteMatrixToFile(dense, folder.Path("m.npy"), false);
  const RowMajorSparseMatrix<float> sparse = LoadSparseComponentFromDenseFile(
      folder.Path("m.npy").c_str(), -1, -1, nullptr, "Sparse SumSumDisp from dense mat", nullptr);
  EXPECT_EQ(sparse.rows(), 2);
  EXPECT_EQ(sparse.cols(), 3);
  EXPECT_EQ(sparse.nonZeros(), 3);
  EXPECT_EQ(sparse.coeff(0, 1), 1.5f);
  EXPECT_EQ(sparse.coeff(1, 0), 0.25f);
  EXPECT_EQ(sparse.coeff(1, 2), -2.0f);

  // Any other spelling of the extension, and no file at all, leave the matrix empty unread.
  capture.Clear();
  std::filesystem::copy_file(folder.Path("m.npy"), folder.Path("m.Npy"));
  for (const char* name : {"m.Npy", "m.npz"}) {
    SCOPED_TRACE(name);
    const RowMajorSparseMatrix<float> none =
        LoadSparseComponentFromDenseFile(folder.Path(name).c_str(), -1, -1, nullptr, "x", nullptr);
    EXPECT_EQ(none.rows() * none.cols(), 0);
  }
  EXPECT_EQ(LoadSparseComponentFromDenseFile(nullptr, -1, -1, nullptr, "x", nullptr).size(), 0);
  EXPECT_EQ(capture.Text(), "");
}

// An .npz archive of one array is a dense matrix as an .npy file is, stored or deflated, by either
// spelling of the extension; a SciPy sparse archive is left to the sparse reader. The archives hold
// D = [[0.5, -1.25, 3], [40, 5.75, -6]] (tests/data/io/npz/make_npz_fixtures.py).
TEST(LoadSparseComponentFromDenseFile, ReadsAOneArrayNpzArchiveAsADenseFile) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string npz = std::string(TARNELLA_TEST_DATA_DIR) + "/io/npz/";
  std::filesystem::copy_file(npz + "dense_f8.npz", folder.Path("m.NPZ"));
  for (const std::string& name : {npz + "dense_f8.npz", npz + "dense_f8_compressed.npz",
                                  npz + "dense_f8_streamed.npz", folder.Path("m.NPZ")}) {
    SCOPED_TRACE(name);
    const RowMajorSparseMatrix<float> sparse = LoadSparseComponentFromDenseFile(
        name.c_str(), -1, -1, nullptr, "2nd Sparse FL from dense mat", nullptr);
    ASSERT_EQ(sparse.rows(), 2);
    ASSERT_EQ(sparse.cols(), 3);
    EXPECT_EQ(sparse.nonZeros(), 6);
    const float want[2][3] = {{0.5f, -1.25f, 3.0f}, {40.0f, 5.75f, -6.0f}};
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(sparse.coeff(r, c), want[r][c]) << r << ", " << c;
    }
  }
  for (const std::string& name : {npz + "csr_f8_compressed.npz", npz + "dense_two_arrays.npz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadSparseComponentFromDenseFile(name.c_str(), -1, -1, nullptr, "x", nullptr).size(), 0);
  }
}

// A KNN of a cosine is formed without the n x n cosine: the matrix, the log lines and the errors are
// those of the dense road, the dense loader's matrix made sparse, run here by hand.
TEST(LoadSparseComponentFromDenseFile, FormsAKnnOfACosineAsTheDenseRoadDoes) {
  ControlLogCapture capture;
  ScratchFolder folder;
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> entry(0.0f, 1.0f);
  RowMajorMatrix<float> items(97, 5);
  for (Eigen::Index k = 0; k < items.size(); ++k) items.data()[k] = entry(rng);
  items.row(1) = items.row(0);  // ties
  items.row(2).setZero();       // similar to nothing
  matrixio::WriteMatrixToFile(items, folder.Path("x.npy"), false);
  const std::string path = folder.Path("x.npy");
  const char* name = "2nd Sparse FL from dense mat";
  for (const char* text : {"{TRANSPOSE(KNN(kvalue=10,COSSIM(TRANSPOSE())))}", "{KNN(kvalue=2,COSSIM())}"}) {
    SCOPED_TRACE(text);
    capture.Clear();
    const RowMajorSparseMatrix<float> got =
        LoadSparseComponentFromDenseFile(path.c_str(), -1, -1, text, name, nullptr);
    const std::string got_log = capture.Text();
    capture.Clear();
    const RowMajorSparseMatrix<float> want =
        SparseFormOfDense(LoadAndTransformMatrix(path.c_str(), -1, -1, nullptr, text, name, nullptr));
    EXPECT_EQ(got_log, capture.Text());
    ASSERT_TRUE(got.isCompressed());
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.nonZeros(), want.nonZeros());
    EXPECT_TRUE(std::equal(got.outerIndexPtr(), got.outerIndexPtr() + got.rows() + 1, want.outerIndexPtr()));
    EXPECT_TRUE(std::equal(got.innerIndexPtr(), got.innerIndexPtr() + got.nonZeros(), want.innerIndexPtr()));
    EXPECT_EQ(std::memcmp(got.valuePtr(), want.valuePtr(), sizeof(float) * got.nonZeros()), 0);
  }
  EXPECT_EQ(capture.Text(),
            "Loading 2nd Sparse FL from dense mat matrix.\n"
            "Transforming 2nd Sparse FL from dense mat's functions loaded 97x5 matrix.\n"
            "Finished loading and transforming 2nd Sparse FL from dense mat 5x5 matrix.\n");
  for (const int k : {0, 98}) {
    const std::string text = "{TRANSPOSE(KNN(kvalue=" + std::to_string(k) + ",COSSIM(TRANSPOSE())))}";
    SCOPED_TRACE(text);
    const auto error = testing::ThrownBy<std::invalid_argument>(
        [&] { LoadSparseComponentFromDenseFile(path.c_str(), -1, -1, text.c_str(), name, nullptr); });
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(testing::IsSourceMessage(
        chain.front(), "MatrixKNNInPlace",
        "KNN k=" + std::to_string(k) + " but must have 1 <= k <= 97 for a (rows,cols)=(97,97) matrix."));
    EXPECT_EQ(chain.back(),
              "Give KNN a kvalue from 1 to 97, the number of columns of the matrix it is applied to (in "
              "'{KNN(kvalue=10,COSSIM(TRANSPOSE()))}' the items' similarities, a column for each item).");
  }
}

TEST(LoadSparseComponentFromDenseFile, DenseMemoryTakesTheNpyFilesRoad) {
  ControlLogCapture capture;
  ScratchFolder folder;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> entry(0.0f, 1.0f);
  RowMajorMatrix<float> items(41, 3);
  for (Eigen::Index k = 0; k < items.size(); ++k) items.data()[k] = entry(rng);
  matrixio::WriteMatrixToFile(items, folder.Path("x.npy"), false);
  const std::string path = folder.Path("x.npy");
  for (const char* text : {"{TRANSPOSE(KNN(kvalue=4,COSSIM(TRANSPOSE())))}", "{LINEAR(offset=1,COSSIM(TRANSPOSE()))}"}) {
    SCOPED_TRACE(text);
    const RowMajorSparseMatrix<float> want = LoadSparseComponentFromDenseFile(path.c_str(), -1, -1, text, "S", nullptr);
    const RowMajorSparseMatrix<float> got = LoadSparseComponentFromDenseFile(
        MatrixSource::Dense(items.data(), items.rows(), items.cols(), "X"), -1, -1, text, "S", nullptr);
    ASSERT_EQ(got.nonZeros(), want.nonZeros());
    EXPECT_TRUE(std::equal(got.innerIndexPtr(), got.innerIndexPtr() + got.nonZeros(), want.innerIndexPtr()));
    EXPECT_EQ(std::memcmp(got.valuePtr(), want.valuePtr(), sizeof(float) * got.nonZeros()), 0);
  }
}

TEST(LoadMatroidConstraintOver, TakesJsonTextAsAFileIsTaken) {
  const char* text =
      R"({"intersection-of-matroids": {"partition-matroids": [{"partition-matroid": {"blocks": )"
      R"([{"block": [0, 1], "limit": 1}, {"block": [2], "limit": 1}]}}]}})";
  EXPECT_EQ(LoadMatroidConstraintOver(MatrixSource::Json(text, "imjson"), 3)->GroundSetSize(), 3);
  const std::vector<std::string> chain =
      ExceptionChain(testing::ThrownBy<std::exception>([&] { LoadMatroidConstraintOver(MatrixSource::Json(text, "imjson"), 4); }));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(testing::IsSourceMessage(chain[0], "main",
                                       "The matroids in JSON file 'imjson' are over a ground set of size 3, but "
                                       "the functions are over a ground set of size 4."));
  EXPECT_EQ(chain[1],
            "The blocks of each matroid must hold every item of the functions, 0 to 3, exactly once: give a "
            "matroid file over the 4 items, or functions over the 3 items the matroids hold.");
}

// Components over different items are refused by the mixture, with what to do as the last line: each
// component by its name and size.
TEST(MixFunctions, ComponentsOverOtherItemsEndOnEachOnesItems) {
  MixtureList list;
  AddMixtureComponent(Modular1234(), "FL function", 1.0, list);
  AddMixtureComponent(std::make_unique<ModularFunction<float>>(std::vector<float>{1, 2, 3}, true),
                      "SSD function", 2.0, list);
  AddMixtureComponent(Modular1234(), "FL centrality", 1.0, list);
  const std::vector<std::string> chain =
      ExceptionChain(testing::ThrownBy<std::invalid_argument>([&] { MixFunctions(std::move(list)); }));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(testing::IsSourceMessage(
      chain[0], "MixtureSetFunction",
      "Invalid argument, all components must have same ground set size n=|V|, found sizes 4 and 3."));
  EXPECT_EQ(
      chain[1],
      "Every function of a run must be over the same items, one row of its matrix for each (after its "
      "transformation), but here the FL function is over 4 items, the SSD function over 3 and the FL "
      "centrality over 4: give every function's matrix the same items, as '{COSSIM(TRANSPOSE())}' keeps "
      "the rows as the items, or leave out the function over other items.");
  MixtureList same;
  AddMixtureComponent(Modular1234(), "FL function", 1.0, same);
  AddMixtureComponent(Modular1234(), "FL centrality", 3.0, same);
  EXPECT_EQ(MixFunctions(std::move(same))->GroundSetSize(), 4);
}

TEST(BuildSparseFacilityLocationComponent, ChoosesTheRouteByTheExactExtensionAndTheFormBySoftness) {
  ControlLogCapture capture;
  ScratchFolder folder;
  RowMajorMatrix<float> dense(3, 3);
  dense << 0, 1, 0.5f, 1, 0, 0, 0.5f, 0, 0;
  matrixio::WriteMatrixToFile(dense, folder.Path("m.npy"), false);
  std::filesystem::copy_file(folder.Path("m.npy"), folder.Path("m.NPY"));
  std::filesystem::copy_file(folder.Path("m.npy"), folder.Path("m.Npy"));

  SparseFacilityLocationOptions options;
  options.source = "no-such.npz";
  options.responsibility = 0.0;
  EXPECT_EQ(BuildSparseFacilityLocationComponent(options, nullptr), nullptr);
  options.responsibility = -1.0;
  // Refused before any file is read, and not wrapped.
  const auto refused =
      testing::ThrownBy<CommandLineError>([&] { BuildSparseFacilityLocationComponent(options, nullptr); });
  EXPECT_EQ(
      ExceptionChain(refused),
      std::vector<std::string>{"Sparse facility location function needs non-negative responsibility value."});
  EXPECT_EQ(capture.Text(), "");

  options.responsibility = 1.0;
  const std::string upper = folder.Path("m.NPY");
  options.source = upper.c_str();
  options.set_neglect = "{1}";  // ignored without an attraction set
  const std::unique_ptr<SubmodularFunction> hard = BuildSparseFacilityLocationComponent(options, nullptr);
  EXPECT_NE(dynamic_cast<SparseFacilityLocationFunction<float>*>(hard.get()), nullptr);
  EXPECT_NE(capture.Text().find("Loaded 2nd Sparse FL from dense mat 3x3 matrix."), std::string::npos);

  options.softness = 0.5;
  const std::unique_ptr<SubmodularFunction> soft = BuildSparseFacilityLocationComponent(options, nullptr);
  EXPECT_NE(dynamic_cast<SoftSparseFacilityLocationFunction<float>*>(soft.get()), nullptr);

  // ".Npy" is no dense spelling: the sparse reader refuses it, and its error is not wrapped.
  const std::string mixed = folder.Path("m.Npy");
  options.source = mixed.c_str();
  const auto error = testing::ThrownBy<std::invalid_argument>(
      [&] { BuildSparseFacilityLocationComponent(options, nullptr); });
  EXPECT_TRUE(testing::IsSourceMessage(ExceptionChain(error).front(), "LoadAndTransformSparseMatrix",
                                       "Problems loading 2nd Sparse FL matrix."));
}

TEST(BuildFacilityLocationComponent, ANeglectSetNeedsAnAttractionSet) {
  ControlLogCapture capture;
  FacilityLocationOptions options;
  options.name = "FL2";
  options.source = "no-such-file.csv";
  options.set_neglect = "{0}";
  const auto error =
      testing::ThrownBy<CommandLineError>([&] { BuildFacilityLocationComponent(options, 3, nullptr); });
  EXPECT_EQ(ExceptionChain(error),
            (std::vector<std::string>{"Problems opening an FL2 function.",
                                      "FL2 given a neglect set string for R but not given any attraction set "
                                      "string for G."}));
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
}  // namespace tarnella
