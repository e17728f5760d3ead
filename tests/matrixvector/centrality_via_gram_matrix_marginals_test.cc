#include "matrixvector/centrality_via_gram_matrix_marginals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/centrality_test_support.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using ::tarnella::testing::ExpectVectorNear;
using ::tarnella::testing::ExpectVectorsNear;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Vector;

using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;

template <typename T>
class RowCentralities : public ::testing::Test {};
template <typename T>
class DenseGramMarginals : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RowCentralities, FloatingTypes);
TYPED_TEST_SUITE(DenseGramMarginals, FloatingTypes);

TYPED_TEST(RowCentralities, RowMinimaOverTheirTotal) {
  using T = TypeParam;
  ExpectVectorNear<T>(RowMinCentrality(MatrixOf<T>({{1, 2}, {3, 4}, {0, 5}})), {0.25, 0.75, 0.0});
  // The minima add up to 0: zeros.
  ExpectVectorNear<T>(RowMinCentrality(MatrixOf<T>({{-1, 2}, {1, 2}})), {0.0, 0.0});
  // Nothing is clipped: a positive total with a negative minimum.
  ExpectVectorNear<T>(RowMinCentrality(MatrixOf<T>({{-1, 5}, {3, 4}})), {-0.5, 1.5});
  ExpectVectorNear<T>(RowMinCentrality(MatrixOf<T>({{2, 3}})), {1.0});
  ExpectVectorNear<T>(RowMinCentrality(MatrixOf<T>({{-2, 3}})), {0.0});
}

TYPED_TEST(RowCentralities, RowSumsOverTheirTotal) {
  using T = TypeParam;
  ExpectVectorNear<T>(RowSumCentrality(MatrixOf<T>({{1, 1}, {2, 2}, {1, 0}})), {2.0 / 7, 4.0 / 7, 1.0 / 7});
  ExpectVectorNear<T>(RowSumCentrality(MatrixOf<T>({{-1, -2}, {1, 0}})), {0.0, 0.0});
  ExpectVectorNear<T>(RowSumCentrality(MatrixOf<T>({{1, 2}})), {1.0});
  // A NaN makes the total NaN, which is not positive.
  ExpectVectorNear<T>(RowSumCentrality(MatrixOf<T>({{1, kNaN}, {1, 0}})), {0.0, 0.0});
}

TYPED_TEST(RowCentralities, RowEntropiesWithEmptyRowsTakingTheLogOfTheRowCount) {
  using T = TypeParam;
  // Each row has entropy ln 2.
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{1, 1}, {2, 2}})), {0.5, 0.5});
  // Row 0: ln 2. Row 1: only the shifted zero contributes, 1e-30 * ln(1e30). Row 2 sums to 2e-30, at most
  // 3e-30, so it is empty and takes ln 3 outside the total.
  const double tiny = 1e-30 * std::log(1e30);
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{1, 1}, {1, 0}, {0, 0}})),
                      {1.0, tiny / std::log(2.0), std::log(3.0) / std::log(2.0)});
  // Every row empty: the total stays 0, and the fallbacks are replaced by zeros too.
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{0, 0}, {0, 0}, {0, 0}})), {0.0, 0.0, 0.0});
  // The threshold follows the row count: two rows of three zeros sum to 3e-30 > 2e-30 and count as uniform.
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{0, 0, 0}, {0, 0, 0}})), {0.5, 0.5});
  // One column: every entropy is 0.
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{1}, {1}, {1}})), {0.0, 0.0, 0.0});
  ExpectVectorNear<T>(RowEntropyCentrality(MatrixOf<T>({{1, 0}})), {1.0});
  // A negative entry in a counted row gives a NaN logarithm, and the NaN total reaches every entry.
  const Vector<T> poisoned = RowEntropyCentrality(MatrixOf<T>({{1, 1}, {3, -1}, {0, 0}}));
  for (Eigen::Index i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(poisoned(i))) << i;
}

TYPED_TEST(RowCentralities, RowEntropyTakesZeroLnZeroAsZero) {
  using T = TypeParam;
  // Row 0: with float the shifted zero's share, 1e-30 / 1e16, underflows to 0, whose term 0 ln 0 is 0, so
  // the row's entropy is 1 ln 1 = 0 (with double the share is 1e-46 and the entropy about 1e-44). Row 1:
  // ln 2, the whole total.
  const Vector<T> got = RowEntropyCentrality(MatrixOf<T>({{1e16, 0}, {1, 1}}));
  ExpectVectorNear<T>(got, {0.0, 1.0});
  EXPECT_FALSE(std::isnan(got(0)));
  EXPECT_FALSE(std::isnan(got(1)));
}

TYPED_TEST(RowCentralities, RowEntropyOfRowsWithoutZeroSharesKeepsItsBits) {
  using T = TypeParam;
  // The entropy sum as it was before 0 ln 0 was taken as 0, for rows whose shares are all positive.
  std::mt19937 rng(35);
  std::uniform_real_distribution<T> value(T(0), T(5));
  RowMajorMatrix<T> X(7, 37);
  for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = value(rng);
  const Vector<T> got = RowEntropyCentrality(X);
  Vector<T> want(X.rows());
  double total = 0.0;
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    Eigen::Array<T, 1, Eigen::Dynamic> p = X.row(i).array() + T(1e-30);
    p *= T(1) / p.sum();
    want(i) = -(p * p.log()).sum();
    total += static_cast<double>(want(i));
  }
  want *= static_cast<T>(1.0 / total);
  for (Eigen::Index i = 0; i < X.rows(); ++i) EXPECT_EQ(got(i), want(i)) << i;
}

// X with rows (1,2,0), (0,1,3), (2,0,1), (1,1,1): mu = (1, 1, 1.25), X mu = (3, 4.75, 3.25, 3.25) over
// 14.25; the smoothed values are the normalised row sums of (XK)(XK)^T written out in full.
TYPED_TEST(DenseGramMarginals, WorkedExample) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = MatrixOf<T>({{1, 2, 0}, {0, 1, 3}, {2, 0, 1}, {1, 1, 1}});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, 0.0),
                      {0.210526, 0.333333, 0.228070, 0.228070});
  ExpectVectorNear<T>(ColumnMeanGramHelper(X), {3 / 14.25, 4.75 / 14.25, 3.25 / 14.25, 3.25 / 14.25});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, 1.0),
                      {0.242769, 0.311586, 0.214399, 0.231246});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, 0.5),
                      {0.232520, 0.321906, 0.215539, 0.230036});
  // Weights beyond distance 0 underflow: the unsmoothed result.
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, 1e-300),
                      {0.210526, 0.333333, 0.228070, 0.228070});
}

TYPED_TEST(DenseGramMarginals, InfiniteSigmaGivesRowSumsOverTheTotal) {
  using T = TypeParam;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> entry(-1.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    RowMajorMatrix<T> X(1 + trial % 5, 1 + trial % 7);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<T>(entry(rng));
    const double total = X.template cast<double>().sum();
    if (total <= 0.0) continue;
    SCOPED_TRACE(trial);
    ExpectVectorsNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, kInf),
                         Vector<double>(X.template cast<double>().rowwise().sum() / total));
  }
  // Entries summing to 0 give zeros.
  ExpectVectorNear<T>(
      DenseMatrixRowCentralityGrammianMarginalsVImplementation(MatrixOf<T>({{1, -1}, {2, -2}}), kInf),
      {0.0, 0.0});
}

TYPED_TEST(DenseGramMarginals, EdgeShapesAndTotals) {
  using T = TypeParam;
  // One column: t = mu, the unsmoothed result.
  const RowMajorMatrix<T> column = MatrixOf<T>({{1}, {2}, {5}});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(column, 2.0),
                      {0.125, 0.25, 0.625});
  // All zeros: both forms give zeros.
  const RowMajorMatrix<T> zeros = RowMajorMatrix<T>::Zero(2, 3);
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(zeros, 0.0), {0.0, 0.0});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(zeros, 1.0), {0.0, 0.0});
  // A positive total with a negative product: mu = (2/3, 1/3), X mu = (8/3, -4/3, 1/3) over 5/3.
  ExpectVectorNear<T>(
      DenseMatrixRowCentralityGrammianMarginalsVImplementation(MatrixOf<T>({{4, 0}, {-2, 0}, {0, 1}}), 0.0),
      {1.6, -0.8, 0.2});
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(MatrixOf<T>({{1, 3}}), 0.7),
                      {1.0});
  // No columns: n zeros from both forms.
  ExpectVectorNear<T>(DenseMatrixRowCentralityGrammianMarginalsVImplementation(RowMajorMatrix<T>(3, 0), 1.0),
                      {0.0, 0.0, 0.0});
  ExpectVectorNear<T>(ColumnMeanGramHelper(RowMajorMatrix<T>(3, 0)), {0.0, 0.0, 0.0});
}

// The entry point refuses these shapes; called directly, the kernels answer them without reading past
// the matrix.
TYPED_TEST(RowCentralities, DirectCallsWithoutColumnsGiveZeros) {
  using T = TypeParam;
  EXPECT_EQ(RowMinCentrality(RowMajorMatrix<T>(2, 0)), Vector<T>::Zero(2));
  EXPECT_EQ(RowSumCentrality(RowMajorMatrix<T>(2, 0)), Vector<T>::Zero(2));
  EXPECT_EQ(RowEntropyCentrality(RowMajorMatrix<T>(2, 0)), Vector<T>::Zero(2));
  EXPECT_EQ(OneHotMatrixRowCentralitySmoothedGrammianMarginals<T>(RowMajorMatrix<int>(2, 0), 1.0),
            Vector<T>::Zero(2));
  EXPECT_EQ(OneHotMatrixRowCentralitySmoothedGrammianMarginals<T>(RowMajorMatrix<int>(0, 2), 0.0).size(), 0);
  const OneHotCodeBlocks none = ComputeOneHotCodeBlocks(RowMajorMatrix<int>(0, 2));
  EXPECT_EQ(none.counts, (std::vector<int>{0, 0}));
  EXPECT_EQ(none.width, 0);
}

TYPED_TEST(DenseGramMarginals, RefusesNegativeAndNaNSigma) {
  using T = TypeParam;
  const RowMajorMatrix<T> X = MatrixOf<T>({{1, 2}, {3, 4}});
  for (const auto& [sigma, text] :
       {std::pair<double, std::string>{-0.5, "-0.5"}, {-1.0, "-1"}, {kNaN, "nan"}}) {
    SCOPED_TRACE(text);
    EXPECT_THROW_SOURCE_MESSAGE(DenseMatrixRowCentralityGrammianMarginalsVImplementation(X, sigma),
                                std::invalid_argument,
                                "DenseMatrixRowCentralityGrammianMarginalsVImplementation",
                                "Invalid argument, sigma = " + text + " must be > 0.");
  }
}

// (0,2), (0,0), (1,2), (0,1): counts (2, 3), D = 5, offsets (0, 2), code counts (3, 1 | 1, 1, 2).
TYPED_TEST(DenseGramMarginals, OneHotWorkedExample) {
  using R = TypeParam;
  const RowMajorMatrix<int> X = MatrixOf<int>({{0, 2}, {0, 0}, {1, 2}, {0, 1}});
  // Unsmoothed marginals (3+2, 3+1, 1+2, 3+1) = (5, 4, 3, 4) over 16.
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(X, 0.0),
                      {0.3125, 0.25, 0.1875, 0.25});
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(X, 1.0),
                      {0.262167, 0.236513, 0.234746, 0.266574});
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(X, 1e-300),
                      {0.3125, 0.25, 0.1875, 0.25});
  // Infinite sigma: every smoothed count of a column is n, every marginal n D.
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(X, kInf),
                      {0.25, 0.25, 0.25, 0.25});
  // A column where every row holds one code adds n to every marginal: (9, 8, 7, 8) over 32.
  RowMajorMatrix<int> flattened(4, 3);
  flattened << X, RowMajorMatrix<int>::Constant(4, 1, 2);
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(flattened, 0.0),
                      {9.0 / 32, 8.0 / 32, 7.0 / 32, 8.0 / 32});
  ExpectVectorNear<R>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(MatrixOf<int>({{4, 0, 7}}), 2.0),
                      {1.0});
}

// The block-diagonal kernel of the codes written out, (EK)(EK)^T summed by brute force.
Vector<double> ExplicitOneHotMarginals(const RowMajorMatrix<int>& codes, double sigma) {
  const RowMajorMatrix<double> E = OneHotEncodeIntegerMatrixColumns<double>(codes);
  const OneHotCodeBlocks blocks = ComputeOneHotCodeBlocks(codes);
  RowMajorMatrix<double> K = RowMajorMatrix<double>::Zero(E.cols(), E.cols());
  for (size_t j = 0; j < blocks.counts.size(); ++j) {
    for (int a = 0; a < blocks.counts[j]; ++a) {
      for (int b = 0; b < blocks.counts[j]; ++b) {
        K(blocks.offsets[j] + a, blocks.offsets[j] + b) =
            sigma == 0.0 ? (a == b) : std::exp(-std::abs(a - b) / sigma);
      }
    }
  }
  const RowMajorMatrix<double> EK = E * K;
  const Vector<double> marginals = (EK * EK.transpose()).rowwise().sum();
  return marginals / marginals.sum();
}

TEST(OneHotGramMarginals, EqualTheExplicitBlockDiagonalKernelAndTheDenseFormAtSigmaZero) {
  std::mt19937 rng(2312);
  for (int trial = 0; trial < 30; ++trial) {
    const int rows = 1 + trial % 6;
    const int cols = 1 + trial % 4;
    std::uniform_int_distribution<int> code(0, 1 + trial % 5);
    RowMajorMatrix<int> X(rows, cols);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = code(rng);
    SCOPED_TRACE(trial);
    for (const double sigma : {0.0, 0.3, 1.0, 4.0}) {
      SCOPED_TRACE(sigma);
      ExpectVectorsNear<double>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(X, sigma),
                                ExplicitOneHotMarginals(X, sigma));
      ExpectVectorsNear<float>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<float>(X, sigma),
                               ExplicitOneHotMarginals(X, sigma));
    }
    const RowMajorMatrix<double> E = OneHotEncodeIntegerMatrixColumns<double>(X);
    ExpectVectorsNear<double>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(X, 0.0),
                              DenseMatrixRowCentralityGrammianMarginalsVImplementation(E, 0.0));
    ExpectVectorNear<double>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(X, kInf),
                             std::vector<double>(rows, 1.0 / rows));
  }
}

TEST(OneHotGramMarginals, AnUnusedCodeKeepsItsSlotAndPassesWeight) {
  // Codes 0 and 2 only: code 1 is smoothed into from both sides, so the result differs from codes 0, 1.
  const RowMajorMatrix<int> gapped = MatrixOf<int>({{0}, {2}, {2}});
  const RowMajorMatrix<int> packed = MatrixOf<int>({{0}, {1}, {1}});
  ExpectVectorsNear<double>(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(gapped, 1.0),
                            ExplicitOneHotMarginals(gapped, 1.0));
  EXPECT_GT(std::abs(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(gapped, 1.0)(0) -
                     OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(packed, 1.0)(0)),
            1e-3);
}

TEST(OneHotGramMarginals, RefusesNegativeAndNaNSigma) {
  const RowMajorMatrix<int> X = MatrixOf<int>({{0, 1}, {1, 0}});
  for (const auto& [sigma, text] : {std::pair<double, std::string>{-1.0, "-1"}, {kNaN, "nan"}}) {
    SCOPED_TRACE(text);
    EXPECT_THROW_SOURCE_MESSAGE(OneHotMatrixRowCentralitySmoothedGrammianMarginals<float>(X, sigma),
                                std::invalid_argument, "OneHotMatrixRowCentralitySmoothedGrammianMarginals",
                                "Invalid argument, sigma = " + text + " must be > 0.");
  }
}

// A negative code used to count in front of its column's block, or in front of the table itself.
TEST(OneHotCodeBlocks, RefusesNegativeCodesAndWidthsBeyondInt) {
  EXPECT_THROW_SOURCE_MESSAGE(OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(
                                  MatrixOf<int>({{0, 1}, {2, -3}, {-1, 0}}), 1.0),
                              std::invalid_argument, "ComputeOneHotCodeBlocks",
                              "Category codes must be non-negative, found -3 at position (row,col) = (1,1).");
  EXPECT_THROW_SOURCE_MESSAGE(
      OneHotMatrixRowCentralitySmoothedGrammianMarginals<float>(MatrixOf<int>({{INT_MIN}}), 0.0),
      std::invalid_argument, "ComputeOneHotCodeBlocks",
      "Category codes must be non-negative, found -2147483648 at position (row,col) = (0,0).");
  // Widths summed in 64 bits: 2^31 from one code, and 2^31 + 9 from two columns that would wrap in int.
  EXPECT_THROW_SOURCE_MESSAGE(ComputeOneHotCodeBlocks(MatrixOf<int>({{INT_MAX}})), std::invalid_argument,
                              "ComputeOneHotCodeBlocks",
                              "One-hot expansion width 2147483648 of the integer matrix is too large.");
  EXPECT_THROW_SOURCE_MESSAGE(
      OneHotMatrixRowCentralitySmoothedGrammianMarginals<double>(MatrixOf<int>({{INT_MAX - 1, 8}}), 0.0),
      std::invalid_argument, "ComputeOneHotCodeBlocks",
      "One-hot expansion width 2147483656 of the integer matrix is too large.");

  const OneHotCodeBlocks blocks = ComputeOneHotCodeBlocks(MatrixOf<int>({{0, 2, 0}, {1, 0, 0}}));
  EXPECT_EQ(blocks.counts, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(blocks.offsets, (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(blocks.width, 6);
  EXPECT_EQ(blocks.largest_count, 3);
  const OneHotCodeBlocks widest = ComputeOneHotCodeBlocks(MatrixOf<int>({{INT_MAX - 1}}));
  EXPECT_EQ(widest.width, INT_MAX);
}

}  // namespace
}  // namespace tarnella
