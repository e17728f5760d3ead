/*
 * Tests the routines that turn command-line arguments into dense or sparse float matrices and into
 * facility location functions with an optional centrality. Most cases write a small file into a
 * scratch folder, call one loader, then compare the resulting matrix or function value, the exact
 * text sent to the "ctrl" logger, or the chain of nested exceptions from outermost to innermost.
 * The logger is shared process state: the loaders look it up by name, so a capture must be alive
 * before a call that is meant to get past that lookup, and a test that drops the logger expects a
 * refusal. The facility location tests go through one helper, which fixes the arguments they don't
 * vary. The last test runs in a forked child, so that a read that blocks for ever ends the child
 * and not the test run.
 */
#include "command-line-utils/common-command-line-routines.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command-line-utils/control_log_capture.h"
#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/FacilityLocationFunction.h"
#include "functions/ModularFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/io_test_util.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

using exception::CommandLineError;
using testing::ControlLogCapture;
using testing::ExceptionChain;
using testing::ExceptionKinds;
using testing::IsSourceMessage;
using testing::ScratchFolder;
using testing::ThrownBy;

// Rows are the elements: f(V) = 0.5 + 0.9 = 1.4 and f({0}) = (0.5 + 0.2) / 1.4 = 0.5 normalised
// (up to the float rounding of the entries).
constexpr char kDense3x2[] = "0.5,0.2\n0.1,0.9\n0.3,0.3\n";
// Four stored entries of nine cells: density 4 * 100 / 9 = 44.444444...%.
constexpr char kSparse3x3[] = "1,,\n,2,0.5\n,,3\n";

// Both spellings of "no transformation" must give the same three log lines: one before the read,
// one with the loaded shape and one at completion.
TEST(LoadAndTransformMatrix, LoadsADenseFileAndLogsEachStep) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  // An empty specification has no commands, so it counts as no transformation.
  for (const char* transformation : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(transformation == nullptr ? "null" : "empty");
    // Captured text accumulates across calls, so without this the second pass would also see the
    // first pass's lines and the exact comparison would fail.
    capture.Clear();
    // Rows and columns of -1 leave the shape to the file, here 3x2 from three lines of two values.
    const RowMajorMatrix<float> m =
        LoadAndTransformMatrix(file.c_str(), -1, -1, nullptr, transformation, "FL", nullptr, nullptr);
    RowMajorMatrix<float> want(3, 2);
    want << 0.5f, 0.2f, 0.1f, 0.9f, 0.3f, 0.3f;
    EXPECT_EQ(m, want);
    EXPECT_EQ(capture.Text(), "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n");
  }
}

// With no file, the shape arguments describe the memory block, which is read row by row: cell
// (1,2) of the 2x3 matrix is element 1 * 3 + 2 = 5, the value 6. With nothing to transform, the
// copy and the result are equal.
TEST(LoadAndTransformMatrix, MemoryBlockAndCopyOfTheLoadedMatrix) {
  ControlLogCapture capture;
  const float block[] = {1, 2, 3, 4, 5, 6};
  RowMajorMatrix<float> copy;
  const RowMajorMatrix<float> m =
      LoadAndTransformMatrix(nullptr, 2, 3, block, nullptr, "SumSumDisp", nullptr, &copy);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m(1, 2), 6.0f);
  EXPECT_EQ(copy, m);
  EXPECT_EQ(
      capture.Text(),
      "Loading SumSumDisp matrix.\nLoaded SumSumDisp 2x3 matrix.\nFinished loading SumSumDisp 2x3 matrix.\n");
}

// A shape of 3x3 alone is not a source, so the result has no cells instead of being a 3x3 matrix
// of zeros, and nothing is logged.
TEST(LoadAndTransformMatrix, NoSourceAndNoTransformationGiveTheEmptyMatrixSilently) {
  ControlLogCapture capture;
  const RowMajorMatrix<float> m =
      LoadAndTransformMatrix(nullptr, 3, 3, nullptr, nullptr, "FL", nullptr, nullptr);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(capture.Text(), "");
}

// Pins the order of the refusals by giving several faults at once and removing them one at a time:
// missing logger first, then the bad specification, then the two sources. The file named here
// doesn't exist, yet no error mentions it.
TEST(LoadAndTransformMatrix, ChecksTheLoggerTheSpecificationAndTheSourcesBeforeAnyFile) {
  const float block[] = {1};
  {
    // No "ctrl" logger: first of all, even with a bad specification and two sources.
    spdlog::drop("ctrl");
    // The message carries "operator()" as its function name because the lookup is thrown from
    // inside a lambda. The same name shows up when the facility location loader fails this way.
    const auto error = ThrownBy<std::runtime_error>(
        [&] { LoadAndTransformMatrix("no-such.csv", 1, 1, block, "NOPE()", "FL", nullptr, nullptr); });
    EXPECT_TRUE(IsSourceMessage(ExceptionChain(error).front(), "operator()", "Unable to find ctrl logger."));
  }
  // From here on the "ctrl" logger is found again, so the calls below get past the first check and
  // reach the later ones.
  ControlLogCapture capture;
  {
    const auto error = ThrownBy<CommandLineError>(
        [&] { LoadAndTransformMatrix("no-such.csv", 1, 1, block, "NOPE()", "FL", nullptr, nullptr); });
    const std::vector<std::string> chain = ExceptionChain(error);
    // A fatal assertion, because the lines after it index the chain and would read past its end if
    // a level were missing. The parser's own message is the second level, and its text is left
    // open here.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(IsSourceMessage(chain[0], "LoadAndTransformMatrix",
                                "Problems with matrix transformation string 'NOPE()' for FL function."));
  }
  // Two sources are refused even when the transformation would ignore both.
  for (const char* transformation : {"", "{RANDMAT(rows=4,cols=3)}"}) {
    SCOPED_TRACE(transformation);
    // A different exception type from the bad specification above, and a chain of one level: the
    // refusal is raised directly, not wrapped in "Problems loading", since no load has begun.
    const auto error = ThrownBy<std::invalid_argument>([&] {
      LoadAndTransformMatrix("no-such.csv", 1, 1, block, transformation, "SumSumDisp", nullptr, nullptr);
    });
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(IsSourceMessage(
        chain[0], "LoadAndTransformMatrix",
        "Can not specify more than one source of input to load to produce SumSumDisp matrix."));
  }
  // The "Loading" line is written after the argument checks, so none of the three refusals above
  // leaves a trace in the log.
  EXPECT_EQ(capture.Text(), "");
}

// Three ways for a read to fail: a file that doesn't exist, an extension with no reader, and a
// binary file given one column but no row count. Each must end up under the same outer message,
// whichever reader refused it.
TEST(LoadAndTransformMatrix, AReadFailureIsNestedUnderProblemsLoading) {
  ControlLogCapture capture;
  ScratchFolder folder;
  struct Case {
    std::string file;
    int rows, cols;
  };
  for (const Case& c :
       {Case{folder.Path("missing.csv"), -1, -1}, Case{folder.Write("m.txt", kDense3x2), -1, -1},
        Case{folder.Write("m.bin", "abcd"), -1, 1}}) {
    SCOPED_TRACE(c.file);
    capture.Clear();
    const auto error = ThrownBy<std::invalid_argument>([&] {
      LoadAndTransformMatrix(c.file.c_str(), c.rows, c.cols, nullptr, nullptr, "FL2", nullptr, nullptr);
    });
    const std::vector<std::string> chain = ExceptionChain(error);
    // A lower bound instead of an exact count, because the readers may nest their causes to
    // different depths. Just the outer level is common to the three cases.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_TRUE(IsSourceMessage(chain[0], "LoadAndTransformMatrix", "Problems loading FL2 matrix."));
    // The opening line is logged before the read, and no "Loaded" or "Finished" line may follow a
    // failure.
    EXPECT_EQ(capture.Text(), "Loading FL2 matrix.\n");
  }
}

// The copy is taken between the load and the transformation, so it keeps -0.5 and -0.9 while the
// result holds 0.5 and 0.9. When a transformation follows, the "Transforming" line takes the place
// of the "Loaded" one.
TEST(LoadAndTransformMatrix, TransformsTheLoadedMatrixAndKeepsTheCopyAsLoaded) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", "-0.5,0.2\n0.1,-0.9\n");
  RowMajorMatrix<float> copy;
  const RowMajorMatrix<float> m =
      LoadAndTransformMatrix(file.c_str(), -1, -1, nullptr, "{ABS()}", "SumSumDisp", nullptr, &copy);
  RowMajorMatrix<float> loaded(2, 2);
  loaded << -0.5f, 0.2f, 0.1f, -0.9f;
  EXPECT_EQ(copy, loaded);
  EXPECT_EQ(m, loaded.cwiseAbs());
  EXPECT_EQ(capture.Text(),
            "Loading SumSumDisp matrix.\nTransforming SumSumDisp's functions loaded 2x2 matrix.\n"
            "Finished loading and transforming SumSumDisp 2x2 matrix.\n");
}

// A specification that generates its own matrix needs no input, so the missing file raises no
// error and the shape comes from the specification, 4x3.
TEST(LoadAndTransformMatrix, AnInputIndependentTransformationLeavesTheFileUnread) {
  ControlLogCapture capture;
  // Starts as 1x1 so that the size of 0 checked below proves the call reset it, which a
  // default-constructed matrix could not show.
  RowMajorMatrix<float> copy(1, 1);
  const RowMajorMatrix<float> m = LoadAndTransformMatrix("no-such.csv", -1, -1, nullptr,
                                                         "{RANDMAT(rows=4,cols=3)}", "FL", nullptr, &copy);
  EXPECT_EQ(m.rows(), 4);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(copy.size(), 0);  // the matrix as loaded: nothing
  EXPECT_EQ(capture.Text(),
            "Transforming FL function's self generated matrix.\nFinished transforming FL 4x3 matrix.\n");
}

// Covers the two other log forms of the sparse loader: a file that is loaded and then transformed,
// and a matrix made by the transformation itself, where the named .npz file isn't needed.
TEST(LoadAndTransformSparseMatrix, TransformedAndSelfGeneratedMatrices) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kSparse3x3);
  const RowMajorSparseMatrix<float> m =
      LoadAndTransformSparseMatrix(file.c_str(), "{LINEAR()}", "SPSSD", nullptr);
  // The plain LINEAR() keeps the four stored entries, so the count and density are the same before
  // and after it: 4 * 100 / 9, printed with seven significant digits.
  EXPECT_EQ(m.nonZeros(), 4);
  EXPECT_EQ(capture.Text(),
            "Loading SPSSD matrix.\n"
            "Transforming SPSSD's functions loaded raw 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
            "Finished loading and transforming  SPSSD 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n");
  capture.Clear();
  const RowMajorSparseMatrix<float> generated =
      LoadAndTransformSparseMatrix("no-such.npz", "{RANDMAT(rows=4,cols=3)}", "SPSSD2", nullptr);
  EXPECT_EQ(generated.rows(), 4);
  EXPECT_EQ(generated.cols(), 3);
  const std::string log = capture.Text();
  // A search backwards from position 0 can match just at the start, so this is a prefix test. The
  // count of nonzeros in the random matrix isn't fixed by the test, so the text after "nnzs = " is
  // left unchecked.
  EXPECT_EQ(log.rfind("Creating and transforming SPSSD2 function's self generated matrix.\n"
                      "Finished transforming  SPSSD2 4x3 sparse matrix, nnzs = ",
                      0),
            0u)
      << log;
}

// Blank cells of the CSV are not stored: nine cells give four entries, among them 0.5 in the last
// cell of the line ",2,0.5".
TEST(LoadAndTransformSparseMatrix, LoadsASparseFileWithItsCountAndDensity) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kSparse3x3);
  const RowMajorSparseMatrix<float> m = LoadAndTransformSparseMatrix(file.c_str(), nullptr, "SPSSD", nullptr);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.nonZeros(), 4);
  EXPECT_EQ(m.coeff(1, 2), 0.5f);
  // The loaded-raw message ends in its own newline, so an empty line follows it; the completion
  // phrase ends in a blank before the format's own.
  EXPECT_EQ(capture.Text(),
            "Loading SPSSD matrix.\n"
            "Loaded raw SPSSD 3x3 matrix with nnzs = 4, density = 44.44444%.\n\n"
            "Finished loading  SPSSD 3x3 sparse matrix, nnzs = 4, density = 44.44444%.\n");
}

// The same values from memory must give both an equal matrix and identical log text. The source's
// own name "X" therefore can't appear in the log; it is used in error messages, as the next test
// shows.
TEST(LoadAndTransformMatrix, DenseMemoryGivesTheFilesMatrixAndTheFilesLines) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  const RowMajorMatrix<float> from_file =
      LoadAndTransformMatrix(file.c_str(), -1, -1, nullptr, "{ABS()}", "FL", nullptr, nullptr);
  const std::string file_log = capture.Text();
  capture.Clear();
  const float block[] = {0.5f, 0.2f, 0.1f, 0.9f, 0.3f, 0.3f};
  // The shape 3x2 travels with the source, so the separate row and column arguments stay at -1, as
  // they do for a file.
  const RowMajorMatrix<float> from_memory = LoadAndTransformMatrix(MatrixSource::Dense(block, 3, 2, "X"), -1, -1,
                                                                   nullptr, "{ABS()}", "FL", nullptr, nullptr);
  EXPECT_EQ(from_memory, from_file);
  EXPECT_EQ(capture.Text(), file_log);
}

// Memory gets the same check for NaN as a file. Element 2 of a block with two columns lies at row
// 2 / 2 = 1, column 2 % 2 = 0, which is the position the innermost message reports.
TEST(LoadAndTransformMatrix, DenseMemoryIsCheckedAsAFileIs) {
  ControlLogCapture capture;
  const float block[] = {0.5f, 0.2f, NAN, 0.9f};
  const std::vector<std::string> chain = ExceptionChain(ThrownBy<std::invalid_argument>([&] {
    LoadAndTransformMatrix(MatrixSource::Dense(block, 2, 2, "X"), -1, -1, nullptr, nullptr, "FL", nullptr, nullptr);
  }));
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_TRUE(IsSourceMessage(chain[0], "LoadAndTransformMatrix", "Problems loading FL matrix."));
  EXPECT_TRUE(IsSourceMessage(chain[1], "ReadDenseSource", "Problems reading X."));
  // Compared as plain text because this level carries no function name, unlike the two above it.
  EXPECT_EQ(chain[2], "Encountered IEEE NaN during read at (row,col)=(1,0).");
}

TEST(LoadAndTransformSparseMatrix, SparseMemoryGivesTheFilesMatrix) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kSparse3x3);
  const RowMajorSparseMatrix<float> from_file = LoadAndTransformSparseMatrix(file.c_str(), nullptr, "SPSSD", nullptr);
  // Compressed rows: row r owns the entries from outer[r] up to but not including outer[r + 1].
  // Row 0 has entry 0, row 1 has entries 1 and 2, and row 2 has entry 3, which puts 1 at (0,0), 2
  // at (1,1), 0.5 at (1,2) and 3 at (2,2), as in the file.
  const int outer[] = {0, 1, 3, 4};
  const int inner[] = {0, 1, 2, 2};
  const float values[] = {1, 2, 0.5f, 3};
  const RowMajorSparseMatrix<float> from_memory = LoadAndTransformSparseMatrix(
      MatrixSource::Sparse(3, 3, outer, inner, values, "S"), nullptr, "SPSSD", nullptr);
  // A tolerance of 0 asks for exact equality of the stored values. The dense comparison on the
  // next line then checks the cells one by one, blanks included.
  EXPECT_TRUE(from_memory.isApprox(from_file, 0.0f));
  EXPECT_EQ(RowMajorMatrix<float>(from_memory), RowMajorMatrix<float>(from_file));
  // Column indices out of order are refused, never read past.
  const int unsorted[] = {0, 2, 1, 2};
  // Row 1 owns entries 1 and 2, whose columns are now 2 and then 1. Both are within [0, 3), so it
  // is the order alone that causes the refusal, and the message names the row.
  const std::vector<std::string> chain = ExceptionChain(ThrownBy<std::invalid_argument>([&] {
    LoadAndTransformSparseMatrix(MatrixSource::Sparse(3, 3, outer, unsorted, values, "S"), nullptr, "SPSSD",
                                 nullptr);
  }));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(IsSourceMessage(chain[1], "ReadSparseSource",
                              "S: the column indices of row 1 must be increasing and in [0, 3)."));
}

// An empty file is a valid 0x0 matrix and not an error. Its density is 0 / 0, which is NaN in
// floating point and prints as "nan%", so the log lines still come out in full.
TEST(LoadAndTransformSparseMatrix, AMatrixWithoutCellsHasTheDensityNaN) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("empty.csv", "");
  const RowMajorSparseMatrix<float> m = LoadAndTransformSparseMatrix(file.c_str(), nullptr, "SPSSD", nullptr);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(capture.Text(),
            "Loading SPSSD matrix.\n"
            "Loaded raw SPSSD 0x0 matrix with nnzs = 0, density = nan%.\n\n"
            "Finished loading  SPSSD 0x0 sparse matrix, nnzs = 0, density = nan%.\n");
}

// With no file and no transformation, null or empty, the sparse loader returns an empty matrix in
// silence, like the dense one.
TEST(LoadAndTransformSparseMatrix, NoFileIsEmptyAndErrorsAreNested) {
  ControlLogCapture capture;
  EXPECT_EQ(LoadAndTransformSparseMatrix(nullptr, nullptr, "SPSSD", nullptr).size(), 0);
  EXPECT_EQ(LoadAndTransformSparseMatrix(nullptr, "", "SPSSD", nullptr).size(), 0);
  EXPECT_EQ(capture.Text(), "");

  const auto bad_spec = ThrownBy<CommandLineError>(
      [] { LoadAndTransformSparseMatrix("no-such.npz", "NOPE()", "2nd Sparse FL", nullptr); });
  EXPECT_TRUE(
      IsSourceMessage(ExceptionChain(bad_spec).front(), "LoadAndTransformSparseMatrix",
                      "Problems with matrix transformation string 'NOPE()' for 2nd Sparse FL function."));
  // The specification is parsed before loading starts: the missing file is never reported and no
  // "Loading" line is written.
  EXPECT_EQ(capture.Text(), "");

  // A headerless binary file has no sparse reader.
  const auto bad_file = ThrownBy<std::invalid_argument>(
      [] { LoadAndTransformSparseMatrix("m.bin", nullptr, "SPSSD2", nullptr); });
  const std::vector<std::string> chain = ExceptionChain(bad_file);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(IsSourceMessage(chain[0], "LoadAndTransformSparseMatrix", "Problems loading SPSSD2 matrix."));
  EXPECT_TRUE(
      IsSourceMessage(chain[1], "ReadSparseMatrixFromFile",
                      "Sparse matrix files must be either a .npz or .csv file type but was given 'm.bin'."));
  // The file type is refused after the opening line is logged, in contrast to the bad
  // specification above, which leaves the log empty.
  EXPECT_EQ(capture.Text(), "Loading SPSSD2 matrix.\n");
}

// The arguments of LoadFacilityLocationFunction that the cases below vary.
struct FLArguments {
  // The defaults describe a hard function without centrality. With a null file and no
  // transformation there is no matrix, so the loader builds nothing. The text members are borrowed
  // pointers, so the strings behind them must live until the load returns.
  const char* file = nullptr;
  bool one_hot = false;
  // Zero gives the hard function, a positive value the soft one, and a negative value is refused.
  double softness = 0.0;
  // Zero skips the asymmetric construction; a positive count runs that many iterations, starting
  // from the function chosen by the softness.
  int asymmetric_iterations = 0;
  // A centrality is built just when this is greater than 0; zero, negative values and NaN give
  // none.
  double centrality_responsibility = 0.0;
  // Null, or text that begins with exactly "LINEAR()", selects the modular centrality. Other text
  // is parsed and gives a feature-based one.
  const char* ccf = "LINEAR()";
  const char* centrality_transformation = nullptr;
  const char* transformation = nullptr;
};

// Fixes what the tests don't vary: the shape comes from the file, there is no memory block, and
// the centrality is based on row minima. The name appears in the log lines and in the errors about
// the matrix.
FacilityLocationLoad Load(const FLArguments& a, const std::string& name = "FL") {
  return LoadFacilityLocationFunction(a.file, -1, -1, nullptr, nullptr, a.one_hot, a.transformation, false,
                                      "ROWMIN()", a.ccf, a.centrality_transformation, 2147483647,
                                      a.asymmetric_iterations, a.softness, a.centrality_responsibility, name,
                                      nullptr);
}

TEST(LoadFacilityLocationFunction, PlainHardFunctionOverTheLoadedMatrix) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  FLArguments a;
  a.file = file.c_str();
  const FacilityLocationLoad load = Load(a);
  // The loader returns a base pointer, so the cast is what shows which concrete class was built.
  ASSERT_NE(dynamic_cast<FacilityLocationFunction<float>*>(load.function.get()), nullptr);
  EXPECT_EQ(load.centrality, nullptr);
  EXPECT_NEAR(load.function->Evaluate(testing::MakeSet(3, {0})), 0.5, 1e-7);  // float matrix
  EXPECT_EQ(capture.Text(),
            "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
            "Creating a Facility Location Function with a 3x2 matrix.\n"
            "Finished creating a Facility Location Function.\n");
}

// A positive responsibility is set on purpose: without a matrix even a requested centrality is not
// computed, and the caller must be ready for two null pointers.
TEST(LoadFacilityLocationFunction, NoMatrixGivesTwoNullsAndNoWork) {
  ControlLogCapture capture;
  FLArguments a;
  a.centrality_responsibility = 0.5;
  const FacilityLocationLoad load = Load(a);
  EXPECT_EQ(load.function, nullptr);
  EXPECT_EQ(load.centrality, nullptr);
  EXPECT_EQ(capture.Text(), "");
}

TEST(LoadFacilityLocationFunction, SoftAndAsymmetricForms) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  FLArguments a;
  a.file = file.c_str();
  a.softness = 0.25;
  {
    const FacilityLocationLoad load = Load(a, "FL2");
    EXPECT_NE(dynamic_cast<SoftFacilityLocationFunction<float>*>(load.function.get()), nullptr);
    EXPECT_EQ(capture.Text(),
              "Loading FL2 matrix.\nLoaded FL2 3x2 matrix.\nFinished loading FL2 3x2 matrix.\n"
              "Creating a Soft Facility Location Function with a 3x2 matrix.\n"
              "Finished creating a Soft Facility Location Function.\n");
  }
  capture.Clear();
  // The softness of 0.25 is still set, so this case combines both options. The log then shows the
  // soft function being created first and the iterations running after it.
  a.asymmetric_iterations = 2;
  {
    // The soft function only boots the asymmetric construction, whose result is a hard one.
    const FacilityLocationLoad load = Load(a);
    EXPECT_NE(dynamic_cast<FacilityLocationFunction<float>*>(load.function.get()), nullptr);
    EXPECT_EQ(capture.Text(),
              "Loading FL matrix.\nLoaded FL 3x2 matrix.\nFinished loading FL 3x2 matrix.\n"
              "Creating a Soft Facility Location Function with a 3x2 matrix.\n"
              "Finished creating a Soft Facility Location Function.\n"
              "Running 2 iterations of asymmetric FL matrix creation.\n"
              "Done running 2 iterations of asymmetric FL matrix creation.\n");
  }
}

// Whatever fails inside the loader, callers catch one type, CommandLineError, whose first message
// is fixed; the real cause is the next level of the chain.
TEST(LoadFacilityLocationFunction, EveryErrorIsNestedUnderUnableToCreate) {
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  FLArguments a;
  a.file = file.c_str();
  a.softness = -1.0;
  {
    ControlLogCapture capture;
    const auto error = ThrownBy<CommandLineError>([&] { Load(a); });
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Unable to create an FL function.");
    EXPECT_TRUE(IsSourceMessage(chain[1], "CheckAndAssignSoftnessValue",
                                "Invalid argument, must have softness_value (=-1.000000e+00) > 0."));
  }
  // The capture of the block above is out of scope here. The softness is still -1, yet the missing
  // logger is what gets reported, so that lookup comes before the softness check.
  spdlog::drop("ctrl");
  const auto error = ThrownBy<CommandLineError>([&] { Load(a); });
  const std::vector<std::string> chain = ExceptionChain(error);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Unable to create an FL function.");
  EXPECT_TRUE(IsSourceMessage(chain[1], "operator()", "Unable to find ctrl logger."));
}

// A transformation that gives negative entries (as a cosine of centred data does) is refused by the
// function with the cures as the refusal's last cause (the line a wrapper shows), written around the
// transformation's own text,
// braced or read from a JSON file: LINEAR(offset=-1) takes 0.5 to -0.5 at (0, 0). A negative entry
// of the file itself, or another refusal of a transformed matrix, keeps its chain as it is.
TEST(LoadFacilityLocationFunction, NegativeEntriesOfATransformationAreRefusedWithTheirCures) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  const std::string negative = folder.Write("negative.csv", "-0.5,0.2\n0.1,0.9\n");
  const std::string json = folder.Write("shift.json", "{\"transformation-spec\": \"LINEAR(offset = -1)\"}");
  // Begins with the quote that closes the transformation's text, because each case below puts its
  // own spelling in front. The suggested cures use the parsed form LINEAR(offset=-1), so they read
  // the same for the braced, the blank-padded and the JSON specification.
  const std::string cures =
      "' gives negative entries, which facility location refuses: clip them to 0 with "
      "'{RELU(LINEAR(offset=-1))}', or add an offset no smaller than the most negative entry's size, as "
      "'{LINEAR(offset=1,LINEAR(offset=-1))}' does for a cosine or a correlation, which lie in [-1, 1].";
  // Shared by the file that holds -0.5 at (0,0) itself and by the transformed one, where 0.5 - 1 =
  // -0.5 lands in the same cell.
  const std::string refused = "Matrix contains negative value -0.5 at (row,col)=(0,0).";
  struct Case {
    const char* file;
    const char* transformation;
    double softness;
    std::vector<std::string> want;  // after "Unable to create an FL function.", as function: text
  };
  for (const Case& c : {
           Case{file.c_str(),
                "{LINEAR(offset=-1)}",
                0.0,
                {"ComputeNormalizationConstant: Invalid facility location matrix.",
                 "CheckValueThrowWithInfo: " + refused,
                 "RethrowWithTheCuresOfNegativeEntries: The transformation '{LINEAR(offset=-1)}" + cures}},
           Case{file.c_str(),
                "{ LINEAR(offset=-1) }",
                0.25,
                {"ComputeNormalizationConstant: Invalid soft facility location matrix.",
                 "CheckValueThrowWithInfo: " + refused,
                 "RethrowWithTheCuresOfNegativeEntries: The transformation '{ LINEAR(offset=-1) }" + cures}},
           Case{file.c_str(),
                json.c_str(),
                0.0,
                {"ComputeNormalizationConstant: Invalid facility location matrix.",
                 "CheckValueThrowWithInfo: " + refused,
                 "RethrowWithTheCuresOfNegativeEntries: The transformation '" + json + cures}},
           Case{negative.c_str(),
                nullptr,
                0.0,
                {"ComputeNormalizationConstant: Invalid facility location matrix.",
                 "CheckValueThrowWithInfo: " + refused}},
           Case{file.c_str(),
                "{LINEAR(offset=-1)}",
                -1.0,
                {"CheckAndAssignSoftnessValue: Invalid argument, must have softness_value (=-1.000000e+00) > "
                 "0."}},
       }) {
    SCOPED_TRACE(std::string(c.transformation == nullptr ? "none" : c.transformation) + " " +
                 std::to_string(c.softness));
    FLArguments a;
    a.file = c.file;
    a.transformation = c.transformation;
    a.softness = c.softness;
    // The exception pointer is kept because it is examined three times: for its messages, rethrown
    // for the predicate, and for the kinds of its levels.
    const std::exception_ptr error = ThrownBy<CommandLineError>([&] { Load(a); });
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), c.want.size() + 1);
    EXPECT_EQ(chain[0], "Unable to create an FL function.");
    // Made again over the cures, each level keeps its kind: the refusal is still one.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // True for the four cases with a softness of 0 or more, where the matrix was refused. In the
      // last case the softness of -1 is refused instead, so the predicate must be false even
      // though the transformation would give negative entries.
      EXPECT_EQ(RefusesANegativeEntry(e), c.softness >= 0);
    }
    // The outermost level counts as a runtime_error and each cause below it as an
    // invalid_argument. Adding the level with the cures must not change the kinds of the levels
    // above it.
    std::vector<std::string> kinds(chain.size(), "invalid_argument");
    kinds[0] = "runtime_error";
    EXPECT_EQ(ExceptionKinds(error), kinds);
    for (size_t k = 0; k < c.want.size(); ++k) {
      // Splits at the first ": " into function name and message. The message may contain the same
      // two characters again, as the text of the cures does, so a search from the end would cut in
      // the wrong place.
      const size_t colon = c.want[k].find(": ");
      EXPECT_TRUE(IsSourceMessage(chain[k + 1], c.want[k].substr(0, colon), c.want[k].substr(colon + 2)));
    }
  }
}

// A cosine as the transformation's last command hands the function the column maxima and the check
// of its matrix from the pass that writes it: the function is the one built over the same cosines by
// its own pass, f(V) and constant to the bit, every singleton's value too.
TEST(LoadFacilityLocationFunction, ACosineLastGivesTheFunctionOfItsOwnPass) {
  ControlLogCapture capture;
  ScratchFolder folder;
  // Five rows of three values, with row 3 all zero, so that a vector without a direction is part
  // of the comparison too.
  const std::string file = folder.Write("x.csv", "0.5,0.2,0.1\n0.1,0.9,0\n0.3,0.3,0.3\n0,0,0\n0.7,0.1,0.2\n");
  // The untransformed values, from which the expected function is built directly, without going
  // through the transformation parser.
  const RowMajorMatrix<float> x =
      LoadAndTransformMatrix(file.c_str(), -1, -1, nullptr, nullptr, "x", nullptr);
  for (const bool items_are_rows : {true, false}) {
    SCOPED_TRACE(items_are_rows ? "rows" : "columns");
    FLArguments a;
    a.file = file.c_str();
    // COSSIM compares columns, so rows as items need the transpose first. The ground set has five
    // elements in the first case and three in the second.
    a.transformation = items_are_rows ? "{COSSIM(TRANSPOSE())}" : "{COSSIM()}";
    const FacilityLocationLoad load = Load(a);
    const FacilityLocationFunction<float> want(
        matrixinplacetransformations::CosineSimilarityMatrix<float>(x, items_are_rows, {}), false);
    const auto* got = dynamic_cast<const FacilityLocationFunction<float>*>(load.function.get());
    ASSERT_NE(got, nullptr);
    // Exact comparison instead of a tolerance: the maxima handed over by the cosine pass must be
    // the very values that the function's own pass finds, with no difference in rounding.
    EXPECT_EQ(got->NormalizationConstant(), want.NormalizationConstant());
    EXPECT_EQ(got->EvaluateGroundSet(), want.EvaluateGroundSet());
    for (int v = 0; v < want.GroundSetSize(); ++v) {
      EXPECT_EQ(got->Evaluate(testing::MakeSet(want.GroundSetSize(), {v})),
                want.Evaluate(testing::MakeSet(want.GroundSetSize(), {v})));
    }
  }
}

TEST(LoadFacilityLocationFunction, ModularCentralityOverTheSameMatrix) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  // Row minima 0.2, 0.1, 0.3 normalised by their sum 0.6: 1/3, 1/6, 1/2.
  struct Case {
    const char* ccf;
    double softness;
    const char* line;
  };
  // The three spellings that lead to the modular form: the default text, null, and text that
  // merely starts with the default. The third also sets a softness, which changes the label in the
  // log line from FL to SFL.
  for (const Case& c :
       {Case{"LINEAR()", 0.0, "Computing ROWMIN() modular centrality on 3x2 FL matrix."},
        Case{nullptr, 0.0, "Computing ROWMIN() modular centrality on 3x2 FL matrix."},
        Case{"LINEAR()anything", 0.25, "Computing ROWMIN() modular centrality on 3x2 SFL matrix."}}) {
    SCOPED_TRACE(c.line);
    capture.Clear();
    FLArguments a;
    a.file = file.c_str();
    a.ccf = c.ccf;
    a.softness = c.softness;
    a.centrality_responsibility = 0.5;
    const FacilityLocationLoad load = Load(a);
    ASSERT_NE(dynamic_cast<ModularFunction<float>*>(load.centrality.get()), nullptr);
    EXPECT_NEAR(load.centrality->Evaluate(testing::MakeSet(3, {0})), 1.0 / 3.0, 1e-6);
    // Modular values add up: (0.1 + 0.3) / 0.6 = 2/3 for the elements 1 and 2.
    EXPECT_NEAR(load.centrality->Evaluate(testing::MakeSet(3, {1, 2})), 2.0 / 3.0, 1e-6);
    EXPECT_NEAR(load.centrality->Evaluate(testing::MakeSet(3, {0, 1, 2})), 1.0, 1e-6);
    const std::string log = capture.Text();
    // Also pins the order of work: the centrality is computed after the matrix is loaded and
    // before the facility location function is created.
    EXPECT_NE(log.find(std::string("Finished loading FL 3x2 matrix.\n") + c.line + "\nCreating a "),
              std::string::npos)
        << log;
  }
}

TEST(LoadFacilityLocationFunction, CCFCentralityIsAFeatureBasedFunction) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  // The one feature column (row minima 0.2, 0.1, 0.3) is scaled to sum 1 and its weight is 1, so
  // f(S) = sqrt(sum of the scaled minima of S): f({0}) = sqrt(1/3), f(V) = 1. LINEAR with a
  // blank inside its parentheses, or the default text after a blank, is not the default text and
  // takes this path too (LINEAR then gives f({0}) = 1/3).
  for (const char* ccf : {"SQRT()", "LINEAR( )", " LINEAR()"}) {
    SCOPED_TRACE(ccf);
    capture.Clear();
    FLArguments a;
    a.file = file.c_str();
    a.ccf = ccf;
    a.centrality_responsibility = 1.0;
    const FacilityLocationLoad load = Load(a);
    ASSERT_NE((dynamic_cast<CalibratedDenseFeatureBasedFunction<float, double>*>(load.centrality.get())),
              nullptr);
    // The two LINEAR spellings differ from the default text by a single blank, so they change the
    // class of the result but not its value, 0.2 / 0.6 = 1/3. SQRT() takes the root of that, about
    // 0.577.
    const double want = std::string(ccf) == "SQRT()" ? std::sqrt(1.0 / 3.0) : 1.0 / 3.0;
    EXPECT_NEAR(load.centrality->Evaluate(testing::MakeSet(3, {0})), want, 1e-6);
    EXPECT_NEAR(load.centrality->Evaluate(testing::MakeSet(3, {0, 1, 2})), 1.0, 1e-6);
    // The text is logged as it was given, blanks included, which shows that it isn't normalised
    // before the choice between the two forms.
    EXPECT_NE(
        capture.Text().find(std::string("Computing ROWMIN() ") + ccf + " centrality on 3x2 FL matrix.\n"),
        std::string::npos)
        << capture.Text();
  }
}

TEST(LoadFacilityLocationFunction, NoCentralityForAResponsibilityThatIsNotPositive) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  // NaN compares false with everything, so a test for "greater than 0" turns it away along with
  // zero and the negative value, whereas a test for "not 0" would let it through.
  for (double responsibility : {0.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(responsibility);
    FLArguments a;
    a.file = file.c_str();
    a.centrality_responsibility = responsibility;
    a.ccf = "NOT A CCF";  // never parsed
    const FacilityLocationLoad load = Load(a);
    EXPECT_NE(load.function, nullptr);
    EXPECT_EQ(load.centrality, nullptr);
  }
  EXPECT_EQ(capture.Text().find("centrality"), std::string::npos);
}

TEST(LoadFacilityLocationFunction, CentralityErrorsAreNestedUnderUnableToCreate) {
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  ControlLogCapture capture;
  {
    FLArguments a;
    a.file = file.c_str();
    a.centrality_responsibility = 1.0;
    a.centrality_transformation = "NOPE()";
    const auto error = ThrownBy<CommandLineError>([&] { Load(a); });
    const std::vector<std::string> chain = ExceptionChain(error);
    // Three levels at least: the fixed outer message, the one quoting the centrality
    // transformation, and the parser's own cause below it.
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], "Unable to create an FL function.");
    EXPECT_TRUE(IsSourceMessage(chain[1], "LoadFacilityLocationFunction",
                                "Problems with centrality transformation string 'NOPE()' for FL function's "
                                "centrality."));
  }
  {
    FLArguments a;
    a.file = file.c_str();
    a.centrality_responsibility = 1.0;
    // Not the default text, so it has to be parsed, and the parse fails. The test leaves the
    // wording of the cause open and asks just for the common outer message.
    a.ccf = "NOPE()";
    const auto error = ThrownBy<CommandLineError>([&] { Load(a); });
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Unable to create an FL function.");
  }
}

TEST(LoadFacilityLocationFunction, ACentralityTransformationMayNotChangeTheShape) {
  ControlLogCapture capture;
  ScratchFolder folder;
  const std::string file = folder.Write("m.csv", kDense3x2);
  FLArguments a;
  a.file = file.c_str();
  a.centrality_responsibility = 1.0;
  // Row minima of a 3x2 matrix form a 3x1 vector, and transposing makes it 1x3. It still has three
  // values, so the check must look at the shape and not at the size. The chain is compared whole,
  // including the advice as its last level.
  a.centrality_transformation = "{TRANSPOSE()}";
  const auto error = ThrownBy<CommandLineError>([&] { Load(a); });
  EXPECT_EQ(ExceptionChain(error),
            (std::vector<std::string>{
                "Unable to create an FL function.",
                "Transformed centrality has shape (1,3) not mathing original centrality "
                "(3,1).",
                "A centrality transformation must keep the n x 1 vector, one value for each "
                "item: use steps that change each value or scale them all, as '{LOG1P()}' or "
                "'{SCALARNORMALIZE(divide_by=Max)}', not TRANSPOSE, a similarity, a distance or "
                "a selection."}));
}

TEST(LoadFacilityLocationFunction, OneHotExpansionOfIntegerCodes) {
  ControlLogCapture capture;
  ScratchFolder folder;
  // Column 0 holds codes up to 2 (3 indicator columns), column 1 up to 4 (5 columns): 3 x 8. Each
  // row has two ones; the rows together hit 3 + 3 columns, so f(V) = 6 and f({0}) = 2/6.
  const std::string file = folder.Write("codes.csv", "0,4\n2,1\n1,0\n");
  FLArguments a;
  a.file = file.c_str();
  a.one_hot = true;
  const FacilityLocationLoad load = Load(a);
  ASSERT_NE(load.function, nullptr);
  EXPECT_EQ(load.function->NumberOfConcepts(), 8);
  // The entries are exact ones and zeros, so this needs no tolerance for float rounding as the
  // other matrices do.
  EXPECT_DOUBLE_EQ(load.function->Evaluate(testing::MakeSet(3, {0})), 2.0 / 6.0);
  // The "Loaded" line gives the shape of the codes, 3x2, and the "Finished" line the expanded one,
  // 3x8, so the expansion happens between the two. The matrix name is extended throughout, in
  // errors as well.
  EXPECT_EQ(capture.Text(),
            "Loading FL, FL with OH expanded input matrix.\n"
            "Loaded FL, FL with OH expanded input 3x2 matrix.\n"
            "Finished loading FL, FL with OH expanded input 3x8 matrix.\n"
            "Creating a Facility Location Function with a 3x8 matrix.\n"
            "Finished creating a Facility Location Function.\n");

  // Its errors name the expanded component.
  const auto error = ThrownBy<CommandLineError>([&] {
    // Copies the arguments so that the expansion stays switched on while the file alone changes.
    FLArguments missing = a;
    missing.file = "no-such.csv";
    Load(missing);
  });
  const std::vector<std::string> chain = ExceptionChain(error);
  ASSERT_GE(chain.size(), 3u);
  EXPECT_TRUE(IsSourceMessage(chain[1], "LoadAndTransformMatrix",
                              "Problems loading FL, FL with OH expanded input matrix."));
}

// A pipe can be read once, so the loader has to get header and data from a single opening and
// can't go back for either. The test covers a complete matrix and one whose header promises more
// than arrives.
TEST(LoadFacilityLocationFunction, ReadsANamedPipeWhoseWriterIsGone) {
  // The .npy bytes of kDense3x2, which a hard function could read in place from a regular file. The
  // writer writes them into the first opening of the pipe and is gone; a second opening would wait
  // for ever, which the child's alarm bounds.
  RowMajorMatrix<float> m(3, 2);
  m << 0.5f, 0.2f, 0.1f, 0.9f, 0.3f, 0.3f;
  std::ostringstream npy;
  matrixio::WriteMatrixToNumpyFile<float>(npy, m, false);
  const std::string bytes = npy.str();
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (100000, 100000), }\n";
  // The start of a version 1.0 .npy file: the magic bytes, the version, then the header length as
  // two bytes, low byte first. The header is shorter than 256 characters, so the high byte is 0.
  // The explicit length of 8 keeps the zero byte of the version, at which a plain C string would
  // end. Eight bytes of data follow, room for two floats.
  const std::string claim = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size()) + '\0' +
                            header + std::string(8, '\0');
  ScratchFolder folder;
  const std::string path = folder.Path("p.npy");
  const testing::ChildOutcome outcome = testing::RunInForkedChild([&] {
    // If a load blocks, the alarm signal kills the child, which then doesn't count as exited, and
    // the assertion in the parent fails instead of hanging.
    alarm(30);
    ControlLogCapture capture;
    FLArguments a;
    a.file = path.c_str();
    for (int run = 0; run < 25; ++run) {
      // A new feeder for each run, destroyed at the end of the loop body before the next one uses
      // the same path.
      matrixio::testing::FifoFeeder pipe(path, bytes);
      const FacilityLocationLoad load = Load(a);
      if (load.function == nullptr ||
          std::abs(load.function->Evaluate(testing::MakeSet(3, {0})) - 0.5) > 1e-7)
        return 10 + run;
    }
    // A shape far beyond the few bytes that come: refused when the pipe ends.
    matrixio::testing::FifoFeeder pipe(path, claim);
    try {
      Load(a);
    } catch (...) {
      // The parent can't see the child's exceptions, so the chain goes through standard output,
      // one level per line. If the load were to succeed, nothing would be printed and the parent's
      // check for five levels would fail.
      for (const std::string& level : ExceptionChain(std::current_exception()))
        std::printf("%s\n", level.c_str());
    }
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome;
  std::vector<std::string> chain;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) chain.push_back(line);
  ASSERT_EQ(chain.size(), 5u) << outcome;
  EXPECT_EQ(chain[0], "Unable to create an FL function.");
  EXPECT_TRUE(IsSourceMessage(chain[1], "LoadAndTransformMatrix", "Problems loading FL matrix."));
  EXPECT_TRUE(IsSourceMessage(chain[2], "LoadDenseMatrixFromFileOrRamOrMakeRandom",
                              "Problems opening file '" + path + "'."));
  // The shape would need 100000 * 100000 * 4 bytes, forty thousand million. The message counts the
  // 8 bytes that really came, without those of the header.
  EXPECT_TRUE(IsSourceMessage(chain[3], "ReadMatrixFromNumpyFile",
                              "Numpy data too short: shape (100000,100000) of 4-byte elements, but only 8 "
                              "bytes of data are present."));
  EXPECT_EQ(
      chain[4],
      "Save the matrix again with numpy.save(path, a) from a 2-D array of float32, float64, int32 or "
      "int64: a.astype(numpy.float32) converts an array of another type, a.reshape(len(a), -1) makes one "
      "of more dimensions 2-D.");
}

}  // namespace
}  // namespace tarnella
