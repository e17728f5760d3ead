// The dense driver's frame: entry checks, log lines, the engine, TRANSPOSE and the lazy transposition
// as the commands that read rows and columns see it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "functions/FacilityLocationMatrixSummary.h"
#include "matrix_test_helpers.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "support/exception_chain.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "transformation_driver_test_helpers.h"
#include "utils/UsableMemory.h"

namespace tarnella {
namespace {

using testing::MatrixOf;
using testing::MxfmLog;
using testing::Near;
using testing::SameBits;
using testing::Transformed;

// The expected specification text comes from the spec's own stream operator, so the log tests pin
// only the lines the driver writes around it, not the layout of the printout itself.
std::string SpecPrintout(const std::string& text) {
  std::ostringstream out;
  out << MatrixTransformationSpec(text);
  return out.str();
}

TEST(DenseTransformationDriver, ACommandOutOfMemorySaysSoWithItsNameAndSizes) {
#if defined(TARNELLA_ADDRESS_SANITIZER) || defined(TARNELLA_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows, and their "
                  "allocators end the process on a failed allocation";
#else
  // 64 MB of address space beyond what the child holds: a 30000 x 30000 cosine (3.6 GB) is refused
  // before its product; a 6000 x 6000 random matrix (144 MB, below the size checked beforehand) fails
  // its allocation, which names the command and its input.
  const testing::ChildOutcome outcome = testing::RunInForkedChild([] {
    // Both inputs are built before the process size is read below, so their storage counts as
    // already held and does not eat into the 64 MB margin.
    const RowMajorMatrix<float> small = RowMajorMatrix<float>::Constant(3000, 4, 1.0f);
    const RowMajorMatrix<float> large = RowMajorMatrix<float>::Constant(30000, 4, 1.0f);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // Status 77 is the child's word for a failed setup. The parent turns it into a skip, so a
    // platform without /proc or without setrlimit does not fail the test.
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 77;
    std::fclose(statm);
    // The first field of statm is the total virtual size in pages, the same quantity that
    // RLIMIT_AS bounds, so adding the margin to it gives a limit that leaves just that much room
    // to grow.
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes + (rlim_t{64} << 20), bytes + (rlim_t{64} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 77;
    // Cosines compare columns, so the 30000 x 4 input needs TRANSPOSE() to ask for a 30000 x 30000
    // result; without it the result would be only 4 x 4. RANDMAT takes its size from its own
    // arguments, which is why its message reports the 3000 x 4 input and not the 6000 x 6000
    // output.
    for (const auto& [spec, input] :
         {std::pair<const char*, const RowMajorMatrix<float>*>{"{COSSIM(TRANSPOSE())}", &large},
          {"{RANDMAT(rows=6000,cols=6000)}", &small}}) {
      try {
        Transformed(spec, *input);
        // Reaching this line means that the command succeeded under the limit. Status 2 keeps that
        // apart from 77 (no setup) and from 0 (both commands threw as expected).
        return 2;
      } catch (const InsufficientMemoryError& e) {
        // The first flag tells the two ways of failing apart: 0 for the size check made
        // beforehand, 1 for an allocation that was tried and failed. The second flag confirms that
        // the address-space limit, and no other limit, was the one reported.
        std::printf("%d %d %s\n", e.AllocationFailed() ? 1 : 0,
                    e.Usable().source == MemoryLimitSource::kAddressSpace ? 1 : 0, e.what());
      }
    }
    return 0;
  });
  // This check has to come before the status assertion below, which would otherwise report a
  // skipped setup as a failure.
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  ASSERT_TRUE(outcome.exited) << outcome;
  ASSERT_EQ(outcome.status, 0) << outcome;
  // The usable amount depends on the process at the moment of the failure, so it is replaced by N.
  // The 3.60 GB stays, because it follows "needs" and is fixed by the shape: 30000 * 30000 * 4
  // bytes.
  const std::string shown =
      std::regex_replace(outcome.out, std::regex("may use [0-9.]+ [kMGT]?B"), "may use N");
  EXPECT_EQ(shown,
            "0 1 COSSIM needs 3.60 GB for a 30000 x 30000 float matrix, but this process may use N (its "
            "address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
            "unlimited), or run on fewer items.\n"
            "1 1 RANDMAT ran out of memory, its input a 3000 x 4 float matrix; this process may use N (its "
            "address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
            "unlimited), or run on fewer items.\n");
#endif
}

TEST(DenseTransformationDriver, NullMatrixWritesOnlyTheSpecificationLine) {
  MxfmLog log;
  // The cast gives the null pointer an element type; the driver takes float and double matrices,
  // and a bare nullptr would not say which is meant.
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{ABS()}"),
                                        static_cast<RowMajorMatrix<float>*>(nullptr), nullptr);
  // Comparing the whole text also proves what is absent: neither the "started" line nor the "End
  // dense matrix transform." line is written for a null matrix.
  EXPECT_EQ(log.Text(),
            "Dense matrix transform spec being used is:\n" + SpecPrintout("{ABS()}") + "END TRANSFORM\n");
}

TEST(DenseTransformationDriver, EmptyMatrixIsRefusedBeforeTheStartLineUnlessTheSpecGeneratesOne) {
  // The three shapes cover no entries at all, no rows with some columns, and no columns with some
  // rows; each of them has to count as empty.
  for (const RowMajorMatrix<double>& empty :
       {RowMajorMatrix<double>(0, 0), RowMajorMatrix<double>(0, 3), RowMajorMatrix<double>(3, 0)}) {
    MxfmLog log;
    // The driver works in place and takes a mutable matrix, so each run gets its own copy.
    RowMajorMatrix<double> m = empty;
    EXPECT_THROW_SOURCE_MESSAGE(
        TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{ABS()}"), &m, nullptr),
        std::invalid_argument, "TransformMatrixAccordingToSpecInPlace",
        "Unable to process empty matrix with current transformation spec.");
    EXPECT_FALSE(log.Has("Real valued dense matrix transformation started."));
  }
  // The innermost command runs first, so RANDMAT fills the 0 x 0 matrix before ABS reads it. With
  // no rows or cols given, the result is 10 x 10.
  RowMajorMatrix<double> m;
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{ABS(RANDMAT())}"), &m, nullptr);
  EXPECT_EQ(m.rows(), 10);
  EXPECT_EQ(m.cols(), 10);
}

TEST(DenseTransformationDriver, NoCommandToRunLeavesTheMatrixAndStillWritesStartAndEndLines) {
  MxfmLog log;
  const RowMajorMatrix<double> x = MatrixOf<double>({{1, -2}, {3, 4}});
  RowMajorMatrix<double> m = x;
  const MatrixTransformationSpec spec("{}");
  // Checks the premise first: the start index equals the number of commands, so the driver has
  // nothing to run. Without this, an unchanged matrix could also come from a command that happens
  // to do nothing.
  ASSERT_EQ(spec.StartTransformIndex(), static_cast<int>(spec.Commands().size()));
  TransformMatrixAccordingToSpecInPlace(spec, &m, nullptr);
  EXPECT_TRUE(SameBits(m, x));
  EXPECT_TRUE(log.Has("Real valued dense matrix transformation started."));
  EXPECT_TRUE(log.Has("End dense matrix transform."));
}

TEST(DenseTransformationDriver, WritesStartCommandAndEndLinesInOrder) {
  MxfmLog log;
  Transformed("{LINEAR(slope=2,offset=1)}", MatrixOf<float>({{3}}));
  const std::string spec_part = "Dense matrix transform spec being used is:\n" +
                                SpecPrintout("{LINEAR(slope=2,offset=1)}") + "END TRANSFORM\n";
  // Equality of the full text fixes both the order and the absence of further lines. The command's
  // line also shows the two flags the specification left out, with their default false.
  EXPECT_EQ(log.Text(), spec_part +
                            "Real valued dense matrix transformation started.\n"
                            "LINEAR transformation, slope=2,offset=1,diagonly=false,offdiagonly=false.\n"
                            "End dense matrix transform.\n");
  MxfmLog quiet;
  // At level info the same run logs nothing, so the lines compared above are all written at a
  // level below info.
  MxfmLog::SetLevel(spdlog::level::info);
  Transformed("{LINEAR(slope=2,offset=1)}", MatrixOf<float>({{3}}));
  EXPECT_EQ(quiet.Text(), "");
}

TEST(DenseTransformationDriver, TransposeTogglesAndIsCarriedOutOnlyAtTheEnd) {
  const RowMajorMatrix<double> x = MatrixOf<double>({{1, 2, 3}, {4, 5, 6}});
  // A single toggle is still pending when the commands are done, so the driver carries it out and
  // the 2 x 3 input comes back as 3 x 2.
  EXPECT_TRUE(SameBits(Transformed("{TRANSPOSE()}", x), RowMajorMatrix<double>(x.transpose())));
  RowMajorMatrix<double> m = x;
  // The address is taken before the call. Finding the same one afterwards shows that two toggles
  // cancel without the matrix being moved to another buffer, which equal values alone would not
  // show.
  const double* storage = m.data();
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{TRANSPOSE(TRANSPOSE())}"), &m, nullptr);
  EXPECT_TRUE(SameBits(m, x));
  EXPECT_EQ(m.data(), storage);
}

TEST(DenseTransformationDriver, ElementwiseOnlyPipelinesKeepTheCallersStorage) {
  RowMajorMatrix<float> m = MatrixOf<float>({{1, -2}, {3, -4}});
  const float* storage = m.data();
  TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{LINEAR(slope=2,SQ(ABS()))}"), &m, nullptr);
  EXPECT_EQ(m.data(), storage);
  // The nesting runs from the inside out: ABS, then SQ, then LINEAR. The entry -2 becomes 2, then
  // 4, then 2 * 4 = 8; the entry -4 becomes 4, 16 and 32. LINEAR first would give other numbers,
  // such as 16 for -2.
  EXPECT_TRUE(SameBits(m, MatrixOf<float>({{2, 8}, {18, 32}})));
}

TEST(DenseTransformationDriver, DefaultEngineIsSeeded12345AndAGivenEngineContinuesAcrossCalls) {
  const std::string spec = "{IRANDMAT(rows=1,cols=3,lower_limit=0,upper_limit=1000)}";
  // The draws the driver must make, taken from an engine of our own.
  std::mt19937 reference(12345);
  // Both limits are included, as in the command's 0 to 1000. The draws are computed here instead
  // of written as literals because the standard does not fix how this distribution turns engine
  // output into numbers, so they may differ between standard libraries.
  std::uniform_int_distribution<int> draw(0, 1000);
  RowMajorMatrix<double> first(1, 3);
  RowMajorMatrix<double> second(1, 3);
  // The two loops must stay in this order and share one engine: first takes draws 1 to 3 and
  // second takes draws 4 to 6.
  for (int j = 0; j < 3; ++j) first(0, j) = draw(reference);
  for (int j = 0; j < 3; ++j) second(0, j) = draw(reference);

  // Without an engine from the caller, each call starts again at the seed, so two calls in a row
  // give the same three numbers.
  EXPECT_TRUE(SameBits(Transformed(spec, RowMajorMatrix<double>()), first));
  EXPECT_TRUE(SameBits(Transformed(spec, RowMajorMatrix<double>()), first));
  std::mt19937 shared(12345);
  EXPECT_TRUE(SameBits(Transformed(spec, RowMajorMatrix<double>(), &shared), first));
  // The caller's engine was advanced by three draws in the call before, so this one continues with
  // the next three.
  EXPECT_TRUE(SameBits(Transformed(spec, RowMajorMatrix<double>(), &shared), second));
}

TEST(DenseTransformationDriver, FailureAfterInPlaceCommandsKeepsTheirEffectAndSkipsTheEndLine) {
  MxfmLog log;
  RowMajorMatrix<double> m = MatrixOf<double>({{-1, 2}, {3, -4}});
  // ABS is innermost and has already changed the matrix when INVERT refuses diagonly together with
  // offdiagonly. The driver does not roll back, so after an exception a caller must not expect to
  // find the original values.
  EXPECT_THROW(TransformMatrixAccordingToSpecInPlace(
                   MatrixTransformationSpec("{INVERT(diagonly,offdiagonly,ABS())}"), &m, nullptr),
               std::invalid_argument);
  EXPECT_TRUE(SameBits(m, MatrixOf<double>({{1, 2}, {3, 4}})));
  EXPECT_FALSE(log.Has("End dense matrix transform."));
}

// The strongest property of the lazy transposition: a command over TRANSPOSE() gives what it gives
// on a physically transposed input. Random sketches draw the same sequence for both runs.
TEST(DenseTransformationDriver, CommandsOverTransposeEqualThemOnATransposedMatrix) {
  const RowMajorMatrix<double> wide = MatrixOf<double>({{1, 2, 0.5, 4}, {3, 0.25, 6, 1}, {2, 5, 1, 3}});
  const RowMajorMatrix<double> square = MatrixOf<double>({{1, 2, 0.5}, {3, 0.25, 6}, {2, 5, 1}});
  struct Case {
    const char* prefix;  // the command up to its nested command
    bool square;
  };
  // A prefix ends right after its opening parenthesis or after a comma, so that either
  // "TRANSPOSE())}" or ")}" can be appended. The second form leaves a trailing comma, as in
  // "{COMPLEMENT(rowwise,)}", and relies on the parser accepting it. A new case must keep to this
  // form.
  for (const Case& c :
       {Case{"SOFTMAX(", false}, Case{"ROWMEANSUBTRACT(", false},
        Case{"ROWVARIANCENORMALIZEMEANSUBTRACT(", false}, Case{"PNORMROWNORMALIZE(pvalue=3,", false},
        Case{"SIMPLEXROWPROJ(", false}, Case{"COMPLEMENT(", false}, Case{"COMPLEMENT(rowwise,", false},
        Case{"COMPLEMENT(colwise,", false}, Case{"COMPLEMENT(diagonly,", true},
        Case{"SCALARNORMALIZE(divide_by=Sum,", false}, Case{"SCALARNORMALIZE(divide_by=Sum,rowwise,", false},
        Case{"SCALARNORMALIZE(divide_by=Max,colwise,", false},
        Case{"SCALARNORMALIZE(subtract_by=Mean,rowwise,", false}, Case{"SYMMETRIZE(resymmetrize=Min,", true},
        Case{"RANDPROJ(kvalue=2,", false}, Case{"LANDMARKSKETCH(kvalue=2,", false},
        Case{"RANDMAT(diagonly,", true}, Case{"LOGODDS(", false}}) {
    SCOPED_TRACE(c.prefix);
    const RowMajorMatrix<double>& x = c.square ? square : wide;
    std::srand(77);
    const RowMajorMatrix<double> lazy = Transformed(std::string("{") + c.prefix + "TRANSPOSE())}", x);
    // The generator behind std::rand is state of the whole process and the first run may have
    // advanced it, so it has to be set back before the second run as well.
    std::srand(77);
    const RowMajorMatrix<double> physical =
        Transformed(std::string("{") + c.prefix + ")}", RowMajorMatrix<double>(x.transpose()));
    EXPECT_TRUE(Near(lazy, physical, 1e-14));
  }
}

// Entries within 1e-10 of each other, relatively for large ones: the row and column kernels of one
// pairwise command may round differently, and a zero may come out as a tiny value.
::testing::AssertionResult Close(const RowMajorMatrix<double>& got, const RowMajorMatrix<double>& want) {
  // The shapes are compared first because the loops index want by the shape of got and would read
  // outside it if the two differed.
  if (got.rows() != want.rows() || got.cols() != want.cols())
    return ::testing::AssertionFailure() << "shape " << got.rows() << " x " << got.cols() << ", want "
                                         << want.rows() << " x " << want.cols();
  // The bound grows with the wanted value: 1e-10 for 0 and about 1e-7 for 1000. The comparison is
  // written as a negated <= so that a NaN on either side fails. Equal infinities fail too, since
  // their difference is NaN.
  for (Eigen::Index i = 0; i < got.rows(); ++i)
    for (Eigen::Index j = 0; j < got.cols(); ++j)
      if (!(std::fabs(got(i, j) - want(i, j)) <= 1e-10 * (1 + std::fabs(want(i, j)))))
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << ") is " << got(i, j) << ", want " << want(i, j);
  return ::testing::AssertionSuccess();
}

TEST(DenseTransformationDriver, GramIsMirroredAtTheEndWhateverComesAfterIt) {
  const RowMajorMatrix<double> x = MatrixOf<double>({{1, 2}, {3, 4}, {0, 1}});
  // This is the product of the transposed input with the input, over columns (1, 3, 0) and (2, 4,
  // 1): 1 + 9 + 0 = 10, 2 + 12 + 0 = 14 and 4 + 16 + 1 = 21. It is symmetric with no negative
  // entry, so TRANSPOSE and ABS after it must both leave it as it is.
  const RowMajorMatrix<double> gram = MatrixOf<double>({{10, 14}, {14, 21}});
  EXPECT_TRUE(SameBits(Transformed("{GRAM()}", x), gram));
  EXPECT_TRUE(SameBits(Transformed("{TRANSPOSE(GRAM())}", x), gram));
  EXPECT_TRUE(SameBits(Transformed("{ABS(GRAM())}", x), gram));
  // Under the pending transposition the products run over rows, so the result is 3 x 3 instead of
  // 2 x 2.
  EXPECT_TRUE(SameBits(Transformed("{GRAM(TRANSPOSE())}", x), RowMajorMatrix<double>(x * x.transpose())));
}

TEST(DenseTransformationDriver, PairwiseAndSquareCommandsOverTransposeEqualThemOnATransposedMatrix) {
  // Five rows of three: the Mahalanobis covariance of the five rows is positive definite.
  const RowMajorMatrix<double> wide =
      MatrixOf<double>({{1, 2, 0.5}, {3, 0.25, 6}, {2, 5, 1}, {0.5, 1, 4}, {4, 3, 2}});
  const RowMajorMatrix<double> square = MatrixOf<double>({{1, 2, 0.5}, {3, 0.25, 6}, {2, 5, 1}});
  struct Case {
    const char* prefix;
    bool square;
  };
  // The index sets refer to the matrix as the command sees it. Over TRANSPOSE() the 5 x 3 input
  // has 3 rows and 5 columns, so row index 2 is its last row. A new set has to stay within those
  // bounds, and within 3 x 3 for the square cases.
  for (const Case& c : {Case{"GRAM(", false},
                        Case{"CORRCOEFF(", false},
                        Case{"COSSIM(", false},
                        Case{"RBFKERNEL(", false},
                        Case{"RBFKERNEL(mahalanobis,divide_by=Max,", false},
                        Case{"STUDENTTKERNEL(", false},
                        Case{"EUCLIDEAN(", false},
                        Case{"SIMEUCLIDEAN(maxmultiplier=2,", false},
                        Case{"MAHALANOBIS(", false},
                        Case{"SIMMAHALANOBIS(", false},
                        Case{"PNORMDISTANCE(pvalue=3,", false},
                        Case{"DIFFUSION(", true},
                        Case{"KNN(kvalue=2,", false},
                        Case{"KNN(kvalue=2,resymmetrize=Mean,", true},
                        Case{"PNN(pvalue=0.5,", false},
                        Case{"SWARPCLIP(alpha=2,", false},
                        Case{"GRAVITY(gravity=20,", false},
                        Case{"ROWSUBSET(set='[2,0]',", false},
                        Case{"ROWDUPATEND(set='[1]',", false},
                        Case{"SUBMATRIXSET(rset='[0,2]',cset='[1]',", false},
                        Case{"SUBMATRIXSET(set='[0,2]',", true},
                        Case{"ZABLOCK(rset='[1]',cset='[0]',", false},
                        Case{"ZABLOCK(set='[1]',", true},
                        Case{"ZBLOCK(set='[0,1]',", true},
                        Case{"ZCBLOCK(set='[0]',", true}}) {
    SCOPED_TRACE(c.prefix);
    const RowMajorMatrix<double>& x = c.square ? square : wide;
    const RowMajorMatrix<double> lazy = Transformed(std::string("{") + c.prefix + "TRANSPOSE())}", x);
    const RowMajorMatrix<double> physical =
        Transformed(std::string("{") + c.prefix + ")}", RowMajorMatrix<double>(x.transpose()));
    EXPECT_TRUE(Close(lazy, physical));
  }
}

// A kernel whose true result passes the largest float says so, and the driver names the command
// above its line.
TEST(DenseTransformationDriver, NamesTheCommandWhoseResultOverflowsAboveTheKernelsLine) {
  struct Case {
    const char* spec;
    double scale;
    // The expected exception levels from the outside in: the driver's line naming the command,
    // then the line of the kernel that found the overflow.
    std::vector<testing::Level> chain;
  };
  // For the unit data {0, 1}, {2, 0}, {0, 0}, the columns are 4 + 1 = 5 apart in squared distance,
  // which is 5e40 at scale 1e20, against a largest float of about 3.4e38. At scale 1e38 the
  // farthest rows are sqrt(5) * 1e38, about 2.24e38, apart, and twice that is about 4.5e38. The
  // second chain names the similarities, so the distances must come out finite although their
  // squares do not fit a float.
  const std::vector<Case> cases = {
      // Squared distances of data near 1e20: about 1e40.
      {"{EUCLIDEAN(exponent=1)}",
       1e20,
       {{"TransformMatrixAccordingToSpecInPlace",
         "EUCLIDEAN transformation result overflows float at this scale."},
        {"DenseMatrixEuclideanDistanceMatrixColVarVImplementation",
         "Euclidean distances of 3x2 matrix overflow float at this scale."}}},
      // Distances up to about 2.2e38 fit; twice the largest of them does not, and it is the diagonal.
      {"{SIMEUCLIDEAN(maxmultiplier=2,TRANSPOSE())}",
       1e38,
       {{"TransformMatrixAccordingToSpecInPlace",
         "SIMEUCLIDEAN transformation result overflows float at this scale."},
        {"RunPairwise", "Similarities of 3x3 matrix overflow float at this scale."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    RowMajorMatrix<float> m = MatrixOf<float>({{0, 1}, {2, 0}, {0, 0}}) * static_cast<float>(c.scale);
    const std::exception_ptr error = testing::ThrownBy<std::overflow_error>(
        [&] { TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec(c.spec), &m, nullptr); });
    testing::ExpectChainStartsWith(error, c.chain);
    // The check above compares only the start of the chain; the size rules out any further level
    // below the kernel's.
    EXPECT_EQ(testing::ExceptionChain(error).size(), 2u);
  }
}

// After GRAM only the lower triangle is filled: every command must see the symmetric matrix.
TEST(DenseTransformationDriver, CommandsAfterGramEqualThemAfterAMaterialisedGram) {
  const RowMajorMatrix<double> x = MatrixOf<double>({{1, 2, 0.5, 4}, {3, 0.25, 6, 1}, {2, 5, 1, 3}});
  // GRAM is the last command here, so the driver mirrors the triangle before returning, and this 4
  // x 4 matrix is the fully filled reference for every case below.
  const RowMajorMatrix<double> gram = Transformed("{GRAM()}", x);
  for (const char* prefix : {"ABS(",
                             "LOG(",
                             "ROUND(",
                             "LOGODDS(",
                             "SOFTMAX(temperature=50,",
                             "COMPLEMENT(rowwise,",
                             "SCALARNORMALIZE(divide_by=Sum,colwise,",
                             "PNORMROWNORMALIZE(",
                             "SIMPLEXROWPROJ(",
                             "ROWMEANSUBTRACT(",
                             "KNN(kvalue=2,",
                             "PNN(",
                             "SYMMETRIZE(resymmetrize=Min,",
                             "DIFFUSION(",
                             "SWARPCLIP(alpha=2,",
                             "ROWSUBSET(set='[0,2]',",
                             "ROWDUPATEND(set='[3]',",
                             "SUBMATRIXSET(set='[1,2]',",
                             "ZABLOCK(set='[1]',",
                             "ZBLOCK(set='[0,1]',",
                             "ZCBLOCK(set='[0]',",
                             "COSSIM(",
                             "EUCLIDEAN(",
                             "RANDMAT(diagonly,",
                             "TRANSPOSE("}) {
    SCOPED_TRACE(prefix);
    std::srand(3);
    const RowMajorMatrix<double> lazy = Transformed(std::string("{") + prefix + "GRAM())}", x);
    // Set again so that a command drawing from std::rand sees the same sequence as in the first
    // run.
    std::srand(3);
    const RowMajorMatrix<double> full = Transformed(std::string("{") + prefix + ")}", gram);
    EXPECT_TRUE(Close(lazy, full));
  }
}

TEST(DenseTransformationDriver, SaveAndPrintOverTransposeWriteTheTransposedMatrix) {
  const RowMajorMatrix<double> x = MatrixOf<double>({{1, 2, 3}, {4, 5, 6}});
  const RowMajorMatrix<double> xt = x.transpose();
  const std::string lazy_file = ::testing::TempDir() + "mxfm_lazy.csv";
  const std::string physical_file = ::testing::TempDir() + "mxfm_physical.csv";
  // The row and column limits differ from each other, and x is 2 x 3 while its transpose is 3 x 2,
  // so a writer that applied them to the stored layout would produce a different file.
  Transformed("{SAVE(filename='" + lazy_file + "',rows=2,cset='{1}',TRANSPOSE())}", x);
  Transformed("{SAVE(filename='" + physical_file + "',rows=2,cset='{1}')}", xt);
  auto contents = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A file that could not be opened reads as an empty string. Without this check two missing files
  // would compare equal and the next line would pass.
  EXPECT_FALSE(contents(lazy_file).empty());
  EXPECT_EQ(contents(lazy_file), contents(physical_file));

  ::testing::internal::CaptureStdout();
  Transformed("{PRINT(rset='{1,2}',TRANSPOSE())}", x);
  Transformed("{PRINT(cols=1,TRANSPOSE())}", x);
  // This ends the first capture and must come before the next one starts, as GoogleTest allows
  // only one capture of stdout at a time. Both captures hold two printouts, in the same order.
  const std::string lazy_print = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  Transformed("{PRINT(rset='{1,2}')}", xt);
  Transformed("{PRINT(cols=1)}", xt);
  EXPECT_EQ(lazy_print, ::testing::internal::GetCapturedStdout());
  // The checks above are EXPECTs, which do not leave the test, so the files are removed even when
  // a comparison fails.
  std::remove(lazy_file.c_str());
  std::remove(physical_file.c_str());
}

TEST(DenseTransformationDriver, SeedsSelectOneEngineEachAndNonFiniteSeedsAreRefused) {
  std::mt19937 driver(1);
  std::mt19937 own;
  using transformation_drivers_internal::EngineForSeed;
  const MatrixTransformationType type = MatrixTransformationType::ROWSUBSET;
  // Seed 0 means that the command has no seed of its own: it draws from the driver's engine and
  // leaves the second one alone.
  EXPECT_EQ(EngineForSeed(type, 0.0, driver, own), &driver);
  struct Case {
    double seed;
    std::uint32_t engine_seed;  // trunc(seed) mod 2^32, in [0, 2^32)
  };
  // Truncation is toward zero, then the value wraps: 7.9 gives 7, -1.5 gives -1 and so 2^32 - 1,
  // 2^32 + 2 gives 2, and -3 * 2^32 - 5 gives 2^32 - 5. A double as large as 1e300 is a multiple
  // of 2^32, hence 0. A direct cast to a 32-bit integer would be undefined for values out of its
  // range.
  for (const Case& c : {Case{7.9, 7}, Case{-1.5, 4294967295u}, Case{4294967298.0, 2},
                        Case{-4294967296.0 * 3 - 5, 4294967291u}, Case{1e300, 0}}) {
    SCOPED_TRACE(c.seed);
    std::mt19937 want(c.engine_seed);
    std::mt19937* got = EngineForSeed(type, c.seed, driver, own);
    // The same engine object serves all the cases, so each call must seed it afresh. An assertion
    // is used because the next line draws through the pointer.
    ASSERT_EQ(got, &own);
    EXPECT_EQ((*got)(), want());
  }
  EXPECT_THROW_SOURCE_MESSAGE(EngineForSeed(type, std::nan(""), driver, own), std::invalid_argument,
                              "TransformMatrixAccordingToSpecInPlace",
                              "ROWSUBSET operator parameter seed = nan must be finite.");
}

// A caller that asks for a summary gets one exactly when a cosine is the last command and nothing is
// left pending, and the same matrix as without one. The summary's maxima are checked against a walk
// over the result (a -0 maximum reads as 0), and a summary from an earlier call is forgotten.
TEST(DenseTransformationDriver, FillsTheSummaryOnlyWhenACosineWritesTheReturnedMatrix) {
  RowMajorMatrix<float> x(30, 6);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = value(rng);
  // The other entries are all at least 0, so their cosines are too. This one negative entry makes
  // it possible for a cosine to fall below 0, which is what the check of the first refused entry
  // needs.
  x(4, 2) = -0.5f;
  struct Case {
    const char* spec;
    bool filled;
  };
  // A cosine that is not the last command does not count: LINEAR and GRAM rewrite its result, and
  // in "{TRANSPOSE(COSSIM())}" a transposition is still pending when the commands end. What comes
  // before the last cosine makes no difference.
  for (const Case& c :
       {Case{"{COSSIM(TRANSPOSE())}", true}, Case{"{COSSIM()}", true}, Case{"{COSSIM(GRAM())}", true},
        Case{"{COSSIM(COSSIM(TRANSPOSE()))}", true}, Case{"{TRANSPOSE(COSSIM())}", false},
        Case{"{LINEAR(offset=1,COSSIM(TRANSPOSE()))}", false}, Case{"{GRAM(COSSIM())}", false},
        Case{"{ABS()}", false}}) {
    SCOPED_TRACE(c.spec);
    const MatrixTransformationSpec spec(c.spec);
    RowMajorMatrix<float> want = x;
    TransformMatrixAccordingToSpecInPlace(spec, &want, nullptr);
    FacilityLocationMatrixSummary<float> summary;
    RowMajorMatrix<float> earlier = x;
    // Fills the summary with a 6 x 6 result first. The cases "{TRANSPOSE(COSSIM())}" and
    // "{GRAM(COSSIM())}" also end as 6 x 6, so a summary that was not cleared would still seem to
    // describe their matrix.
    TransformMatrixAccordingToSpecInPlace(MatrixTransformationSpec("{COSSIM()}"), &earlier, nullptr,
                                          &summary);
    ASSERT_TRUE(summary.Describes(6, 6));
    RowMajorMatrix<float> got = x;
    TransformMatrixAccordingToSpecInPlace(spec, &got, nullptr, &summary);
    EXPECT_TRUE(SameBits(got, want));
    EXPECT_EQ(summary.Describes(got.rows(), got.cols()), c.filled);
    if (!c.filled) continue;
    Eigen::Index first_negative = got.size();
    // Walking backwards leaves the lowest index of a negative entry, counted row by row through
    // the storage, or size() if there is none. In a 30 x 30 result, entry (4, 2) would be index 4
    // * 30 + 2 = 122.
    for (Eigen::Index k = got.size() - 1; k >= 0; --k) {
      if (got.data()[k] < 0.0f) first_negative = k;
    }
    EXPECT_EQ(summary.FirstRefusedEntry(), first_negative);
    // The column maxima are compared only for a result without a negative entry.
    if (first_negative < got.size()) continue;
    for (Eigen::Index j = 0; j < got.cols(); ++j) {
      // Starting at 0 is correct here because no entry is negative at this point, and it makes a
      // column holding only -0 give 0.
      float maximum = 0.0f;
      for (Eigen::Index i = 0; i < got.rows(); ++i) maximum = std::max(maximum, got(i, j));
      EXPECT_EQ(summary.ColumnMaximum(j), maximum) << "column " << j;
    }
  }
}

}  // namespace
}  // namespace tarnella
