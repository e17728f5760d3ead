#include "matrixvector/l2norm_centrality.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "matrixvector/centrality_internal.h"
#include "matrixvector/centrality_test_support.h"
#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "utils/RowTiles.h"

namespace tarnella {
namespace {

using ::tarnella::testing::ExpectVectorNear;
using ::tarnella::testing::ExpectVectorsNear;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::RandomMatrix;
using ::tarnella::testing::Vector;

template <typename T>
class L2NormCentrality : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(L2NormCentrality, FloatingTypes);

TYPED_TEST(L2NormCentrality, WorkedExamplesInBothForms) {
  using T = TypeParam;
  // The third row is constant; the first two correlate with -1: (1, 1, 0) unnormalised.
  const RowMajorMatrix<T> constant_third = MatrixOf<T>({{1, 2}, {5, 3}, {4, 4}});
  ExpectVectorNear<T>(L2NormCentralityViaColumnGram(constant_third), {0.5, 0.5, 0.0});
  ExpectVectorNear<T>(L2NormCentralityViaRowGram(constant_third), {0.5, 0.5, 0.0});
  // Rows 0 and 1 correlate with 1 and neither with row 2: (sqrt 2, sqrt 2, 1) unnormalised.
  const RowMajorMatrix<T> pairs = MatrixOf<T>({{1, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}});
  ExpectVectorNear<T>(L2NormCentralityViaRowGram(pairs), {0.369398, 0.369398, 0.261204});
  ExpectVectorNear<T>(L2NormCentralityViaColumnGram(pairs), {0.369398, 0.369398, 0.261204});
  const RowMajorMatrix<T> general = MatrixOf<T>({{1, 2, 3, 4}, {2, 4, 6, 9}, {5, 1, 0, 2}});
  ExpectVectorNear<T>(L2NormCentralityViaRowGram(general), {0.355534, 0.348638, 0.295828});
  ExpectVectorNear<T>(L2NormCentralityViaColumnGram(general), {0.355534, 0.348638, 0.295828});
}

TYPED_TEST(L2NormCentrality, RowsWithoutDeviationGiveExactZeros) {
  using T = TypeParam;
  for (const RowMajorMatrix<T>& X : {MatrixOf<T>({{3}, {1}, {2}}), MatrixOf<T>({{2, 2, 2}, {5, 5, 5}})}) {
    EXPECT_EQ(L2NormCentralityViaColumnGram(X), Vector<T>::Zero(X.rows()));
    EXPECT_EQ(L2NormCentralityViaRowGram(X), Vector<T>::Zero(X.rows()));
  }
  ExpectVectorNear<T>(L2NormCentralityViaColumnGram(MatrixOf<T>({{1, 3, 2}})), {1.0});
  ExpectVectorNear<T>(L2NormCentralityViaRowGram(MatrixOf<T>({{1, 3, 2}})), {1.0});
  const RowMajorMatrix<T> same = MatrixOf<T>({{1, 4, 2}, {1, 4, 2}, {1, 4, 2}, {1, 4, 2}});
  ExpectVectorNear<T>(L2NormCentralityViaColumnGram(same), {0.25, 0.25, 0.25, 0.25});
  ExpectVectorNear<T>(L2NormCentralityViaRowGram(same), {0.25, 0.25, 0.25, 0.25});
}

// Seven entries of 0.7 have a computed mean that is not 0.7 in float; weighting the residue 1/s made
// the row correlate like a real one. The row is constant, so it gets 0 and leaves the others alone.
TEST(L2NormCentralityConstantRows, AreRecognisedExactlyNotByTheirRoundingResidue) {
  RowMajorMatrix<float> X(3, 7);
  X.row(0).setConstant(0.7f);
  X.row(1) << 1, 2, 3, 5, 4, 2, 0;
  X.row(2) << 0, 3, 1, 1, 2, 6, 2;
  ASSERT_NE(X.row(0).sum() / 7.0f, 0.7f) << "the residue this case is about";
  const std::vector<double> want = {0.0, 0.5, 0.5};
  ExpectVectorNear<float>(L2NormCentralityViaRowGram(X), want);
  ExpectVectorNear<float>(L2NormCentralityViaColumnGram(X), want);
  EXPECT_EQ(L2NormCentralityViaRowGram(X)(0), 0.0f);
  EXPECT_EQ(L2NormCentralityViaColumnGram(X)(0), 0.0f);
}

TYPED_TEST(L2NormCentrality, NonFiniteEntriesPoisonEveryValue) {
  using T = TypeParam;
  for (const T bad : {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity()}) {
    const RowMajorMatrix<T> X =
        MatrixOf<T>({{1, 2, 3}, {0, static_cast<double>(bad), 1}, {4, 1, 1}, {2, 2, 0}});
    for (const Vector<T>& got : {L2NormCentralityViaColumnGram(X), L2NormCentralityViaRowGram(X)}) {
      for (Eigen::Index i = 0; i < got.size(); ++i) EXPECT_TRUE(std::isnan(got(i))) << i;
    }
  }
}

TYPED_TEST(L2NormCentrality, ColumnRowAndPackedFormsAgreeAndIgnoreRowAffineMaps) {
  using T = TypeParam;
  std::mt19937 rng(1504);
  std::uniform_real_distribution<double> scale(0.5, 3.0);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    RowMajorMatrix<T> X = RandomMatrix<T>(rng, 1 + trial % 7, 2 + trial % 5);
    if (trial % 3 == 0) X.row(0).setConstant(T(1.5));  // a constant row now and then
    // Float Gram products of nearly dependent rows round at about 1e-5 of the values.
    const double looser = std::is_same_v<T, float> ? 10.0 : 1.0;
    const Vector<T> by_columns = L2NormCentralityViaColumnGram(X);
    ExpectVectorsNear<T>(L2NormCentralityViaRowGram(X), by_columns, looser);
    ExpectVectorsNear<T>(L2NormCentralityViaPackedColumnGram(X), by_columns, looser);
    const bool only_a_constant_row = trial % 3 == 0 && X.rows() == 1;
    EXPECT_NEAR(by_columns.template cast<double>().sum(), only_a_constant_row ? 0.0 : 1.0, 1e-5);

    // a * row + b, with a negative now and then.
    RowMajorMatrix<T> mapped = X;
    for (Eigen::Index i = 0; i < X.rows(); ++i) {
      const double a = (i % 2 == 0 ? 1.0 : -1.0) * scale(rng);
      const double b = scale(rng) - 1.0;
      mapped.row(i) = (X.row(i).template cast<double>().array() * a + b).template cast<T>().matrix();
    }
    if (trial % 3 == 0) mapped.row(0).setConstant(T(-4));
    ExpectVectorsNear<T>(L2NormCentralityViaColumnGram(mapped), by_columns, looser);
    ExpectVectorsNear<T>(L2NormCentralityViaRowGram(mapped), by_columns, looser);
  }
}

TYPED_TEST(L2NormCentrality, ColumnFormOverSeveralRowBlocksAgreesWithTheRowForm) {
  using T = TypeParam;
  // 1024 columns: the column form takes its rows 256 at a time, here in blocks of 256, 256 and 8.
  std::mt19937 rng(1041);
  RowMajorMatrix<T> X = RandomMatrix<T>(rng, 520, 1024);
  X.row(300).setConstant(T(2));
  const Vector<T> by_columns = L2NormCentralityViaColumnGram(X);
  ExpectVectorsNear<T>(L2NormCentralityViaRowGram(X), by_columns, std::is_same_v<T, float> ? 10.0 : 1.0);
  EXPECT_EQ(by_columns(300), T(0));
}

TYPED_TEST(L2NormCentrality, BothFormsAndTheComplementKeepTheirBitsAtEveryThreadLimit) {
  using T = TypeParam;
  // 900 x 300 takes the column form: its Gram matrix sums blocks of 873 and 27 rows, each product cut
  // into tiles of 120 rows (873 = 7 x 120 + 33; 300 = 2 x 120 + 60). The transpose takes the row form.
  // The complement also forms the double norms behind its tie bounds in float.
  std::mt19937 rng(4099);
  const RowMajorMatrix<T> tall = RandomMatrix<T>(rng, 900, 300);
  const RowMajorMatrix<T> wide = tall.transpose();
  const int saved_limit = LibraryThreadLimit.load();
  LibraryThreadLimit = 1;
  const Vector<T> by_columns = L2NormCentralityViaColumnGram(tall);
  const Vector<T> by_rows = L2NormCentralityViaRowGram(wide);
  const Vector<T> tall_complement = ComputeCentralityVectorFromMatrixAndSpec<T>(tall, "C_L2NORMCC()");
  const Vector<T> wide_complement = ComputeCentralityVectorFromMatrixAndSpec<T>(wide, "C_L2NORMCC()");
  LibraryThreadLimit = saved_limit;
  // Not a vector of zeros, whose bits no rounding could move.
  ASSERT_GT(tall_complement.maxCoeff(), T(0));
  ASSERT_GT(wide_complement.maxCoeff(), T(0));
  tarnella::testing::ForEachTiledPassSetting([&] {
    EXPECT_EQ(L2NormCentralityViaColumnGram(tall), by_columns);
    EXPECT_EQ(L2NormCentralityViaRowGram(wide), by_rows);
    EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<T>(tall, "C_L2NORMCC()"), tall_complement);
    EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<T>(wide, "C_L2NORMCC()"), wide_complement);
  });
}

TEST(L2NormCentralityColumnForm, NeedsNoCopyOfTheMatrix) {
#ifdef TARNELLA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#else
  // A 2,000,000 x 10 float matrix (80 MB) under an address-space limit of 48 MB more than the child
  // holds once it has the matrix: a centred copy and its product with the Gram matrix (160 MB) no
  // longer fit; the blocks of rows and the 10 x 10 Gram matrix do.
  const tarnella::testing::ChildOutcome outcome = tarnella::testing::RunInForkedChild([] {
    RowMajorMatrix<float> X(2000000, 10);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = static_cast<float>((k * 7919) % 1009);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 77;
    std::fclose(statm);
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes + (rlim_t{48} << 20), bytes + (rlim_t{48} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 77;
    const Eigen::VectorXf c = L2NormCentralityViaColumnGram(X);
    return c.size() == X.rows() && std::isfinite(c.sum()) ? 0 : 1;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  EXPECT_TRUE(outcome.exited) << outcome;
  EXPECT_EQ(outcome.status, 0) << outcome;
#endif
}

TYPED_TEST(L2NormCentrality, PlainLoopFormsWorkedExamples) {
  using T = TypeParam;
  const RowMajorMatrix<T> constant_third = MatrixOf<T>({{1, 2}, {5, 3}, {4, 4}});
  ExpectVectorNear<T>(L2NormCentralityViaPackedColumnGram(constant_third), {0.5, 0.5, 0.0});
  // The row-pairs form counts the constant row's correlation with itself.
  ExpectVectorNear<T>(L2NormCentralityViaRowPairs(constant_third), {0.369398, 0.369398, 0.261204});
  const RowMajorMatrix<T> none_constant = MatrixOf<T>({{1, 2, 4}, {3, 1, 0}, {0, 5, 1}, {2, 2, 3}});
  ExpectVectorNear<T>(L2NormCentralityViaPackedColumnGram(none_constant),
                      {0.277440, 0.268033, 0.186495, 0.268033});
  ExpectVectorNear<T>(L2NormCentralityViaRowPairs(none_constant), {0.277440, 0.268033, 0.186495, 0.268033});
  ExpectVectorNear<T>(L2NormCentralityViaPackedColumnGram(MatrixOf<T>({{1, 5}})), {1.0});
  ExpectVectorNear<T>(L2NormCentralityViaRowPairs(MatrixOf<T>({{1, 5}})), {1.0});
  ExpectVectorNear<T>(L2NormCentralityViaPackedColumnGram(MatrixOf<T>({{2, 2}})), {0.0});
  ExpectVectorNear<T>(L2NormCentralityViaRowPairs(MatrixOf<T>({{2, 2}})), {1.0});
  EXPECT_EQ(L2NormCentralityViaPackedColumnGram(RowMajorMatrix<T>(0, 3)).size(), 0);
  EXPECT_EQ(L2NormCentralityViaRowPairs(RowMajorMatrix<T>(0, 3)).size(), 0);
}

// Without columns the mean divides by zero; the rows have no deviations, hence no correlations.
TYPED_TEST(L2NormCentrality, PlainLoopFormsGiveZerosWithoutColumns) {
  using T = TypeParam;
  EXPECT_EQ(L2NormCentralityViaPackedColumnGram(RowMajorMatrix<T>(3, 0)), Vector<T>::Zero(3));
  EXPECT_EQ(L2NormCentralityViaRowPairs(RowMajorMatrix<T>(3, 0)), Vector<T>::Zero(3));
}

// The entry point refuses these shapes; called directly, every form answers them without reading past
// the matrix.
TYPED_TEST(L2NormCentrality, DirectCallsWithoutColumnsOrRowsGiveZeros) {
  using T = TypeParam;
  EXPECT_EQ(L2NormCentralityViaColumnGram(RowMajorMatrix<T>(3, 0)), Vector<T>::Zero(3));
  EXPECT_EQ(L2NormCentralityViaRowGram(RowMajorMatrix<T>(3, 0)), Vector<T>::Zero(3));
  EXPECT_EQ(OneHotL2NormCentralityViaColumnGram<T>(RowMajorMatrix<int>(3, 0)), Vector<T>::Zero(3));
  EXPECT_EQ(OneHotL2NormCentralityViaRowGram<T>(RowMajorMatrix<int>(3, 0)), Vector<T>::Zero(3));
  EXPECT_EQ(OneHotL2NormCentralityViaColumnGram<T>(RowMajorMatrix<int>(0, 2)).size(), 0);
  EXPECT_EQ(OneHotL2NormCentralityViaRowGram<T>(RowMajorMatrix<int>(0, 2)).size(), 0);
}

TEST(L2NormCentralityPackedFloat, ARoundingVarianceRowAddsNothingToTheOthers) {
  // Three 0.7s: V is about 1.2e-7, not 0, but the centred entries are 0.
  const RowMajorMatrix<float> X = MatrixOf<float>({{0.7, 0.7, 0.7}, {1, 2, 4}, {3, 1, 0}});
  const Vector<float> got = L2NormCentralityViaPackedColumnGram(X);
  EXPECT_EQ(got(0), 0.0f);
  ExpectVectorNear<float>(got, {0.0, 0.5, 0.5});
}

TYPED_TEST(L2NormCentrality, OneHotWorkedExamplesInBothForms) {
  using R = TypeParam;
  struct Case {
    RowMajorMatrix<int> codes;
    std::vector<double> want;
  };
  for (const Case& c : {
           // c = (2, 2), D = 4, s = 0.5: x = (1, 2, 2).
           Case{MatrixOf<int>({{0, 1}, {1, 1}, {0, 0}}), {0.261204, 0.369398, 0.369398}},
           // c = (2, 2, 3, 2), D = 9, s = 4/9.
           Case{MatrixOf<int>({{0, 1, 2, 0}, {0, 0, 2, 1}, {1, 1, 0, 1}}), {0.328031, 0.328031, 0.343938}},
           // Code 1 occurs nowhere but widens D.
           Case{MatrixOf<int>({{0, 2}, {2, 2}, {0, 0}}), {0.316431, 0.341785, 0.341785}},
           // All zeros: D = m, s = 1, no deviation anywhere; the zeros are returned unscaled.
           Case{RowMajorMatrix<int>::Zero(3, 2), {0.0, 0.0, 0.0}},
           Case{RowMajorMatrix<int>::Zero(2, 3), {0.0, 0.0}},
           Case{MatrixOf<int>({{0, 3}}), {1.0}},
           Case{MatrixOf<int>({{0, 0}}), {0.0}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.want));
    ExpectVectorNear<R>(OneHotL2NormCentralityViaColumnGram<R>(c.codes), c.want);
    ExpectVectorNear<R>(OneHotL2NormCentralityViaRowGram<R>(c.codes), c.want);
  }
}

TEST(OneHotL2NormCentrality, BothFormsEqualTheDenseKernelOnTheExpansion) {
  std::mt19937 rng(1505);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    std::uniform_int_distribution<int> code(0, 1 + trial % 4);
    RowMajorMatrix<int> X(1 + trial % 7, 1 + trial % 5);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = code(rng);
    const RowMajorMatrix<double> E = OneHotEncodeIntegerMatrixColumns<double>(X);
    const Vector<double> dense = L2NormCentralityViaRowGram(E);
    ExpectVectorsNear<double>(OneHotL2NormCentralityViaColumnGram<double>(X), dense);
    ExpectVectorsNear<double>(OneHotL2NormCentralityViaRowGram<double>(X), dense);
    ExpectVectorsNear<float>(OneHotL2NormCentralityViaColumnGram<float>(X), dense);
    ExpectVectorsNear<float>(OneHotL2NormCentralityViaRowGram<float>(X), dense);
  }
}

// A negative code indexed the count tables in front of its block, or in front of the tables.
TEST(OneHotL2NormCentrality, RefusesNegativeCodesBeforeCounting) {
  const RowMajorMatrix<int> X = MatrixOf<int>({{0, 1}, {1, 0}, {-7, 1}});
  EXPECT_THROW_SOURCE_MESSAGE(OneHotL2NormCentralityViaColumnGram<float>(X), std::invalid_argument,
                              "ComputeOneHotCodeBlocks",
                              "Category codes must be non-negative, found -7 at position (row,col) = (2,0).");
  EXPECT_THROW_SOURCE_MESSAGE(OneHotL2NormCentralityViaRowGram<double>(X), std::invalid_argument,
                              "ComputeOneHotCodeBlocks",
                              "Category codes must be non-negative, found -7 at position (row,col) = (2,0).");
  EXPECT_THROW_SOURCE_MESSAGE(OneHotL2NormCentralityViaColumnGram<double>(MatrixOf<int>({{INT_MAX, 0}})),
                              std::invalid_argument, "ComputeOneHotCodeBlocks",
                              "One-hot expansion width 2147483649 of the integer matrix is too large.");
}

// D = 2^31 - 1 would need two tables of about 5.5e19 bytes; the row form needs none.
TEST(OneHotL2NormCentrality, ColumnFormWithTablesPastOneGibibyteComputesByRows) {
  const RowMajorMatrix<int> X = MatrixOf<int>({{0}, {INT_MAX - 1}, {5}, {5}});
  const Vector<double> got = OneHotL2NormCentralityViaColumnGram<double>(X);
  EXPECT_EQ(got, OneHotL2NormCentralityViaRowGram<double>(X));
  EXPECT_NEAR(got.sum(), 1.0, 1e-12);
  // 10000 codes: 1.2e9 bytes of tables, just past the budget.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> code(0, 20);
  RowMajorMatrix<int> tall(6, 2);
  for (Eigen::Index k = 0; k < tall.size(); ++k) tall.data()[k] = code(rng);
  tall(0, 0) = 9999;
  EXPECT_EQ(OneHotL2NormCentralityViaColumnGram<float>(tall), OneHotL2NormCentralityViaRowGram<float>(tall));
}

// Each row's correlations with every row in long double, from the stored values: the true norms.
std::vector<long double> TrueNorms(const RowMajorMatrix<float>& x) {
  const Eigen::Index n = x.rows();
  const Eigen::Index m = x.cols();
  std::vector<std::vector<long double>> unit(n, std::vector<long double>(m, 0.0L));
  for (Eigen::Index i = 0; i < n; ++i) {
    long double mean = 0, squares = 0;
    for (Eigen::Index j = 0; j < m; ++j) mean += x(i, j);
    mean /= m;
    for (Eigen::Index j = 0; j < m; ++j) squares += (x(i, j) - mean) * (x(i, j) - mean);
    if (squares == 0) continue;  // constant: no correlations
    for (Eigen::Index j = 0; j < m; ++j) unit[i][j] = (x(i, j) - mean) / std::sqrt(squares);
  }
  std::vector<long double> norms(n, 0.0L);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index l = 0; l < n; ++l) {
      long double r = 0;
      for (Eigen::Index j = 0; j < m; ++j) r += unit[i][j] * unit[l][j];
      norms[i] += r * r;
    }
    norms[i] = std::sqrt(norms[i]);
  }
  return norms;
}

// The intervals hold the bounds that the whole double form gives, before and after narrowing, and
// their upper ends hold the error the float form made against the long-double norms. Rows whose true
// distance from the largest norm passes both upper ends are screened out by the bounds alone (most
// rows of uniform data); rows nearer (copies of the largest row, and one a ten-thousandth apart) need
// the double form, which brings their intervals to within a millionth of the bound.
TEST(L2NormBoundIntervals, HoldTheDoubleFormsBoundsOnBothSidesOfTheScreen) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RowMajorMatrix<float> uniform(240, 60);
  for (Eigen::Index k = 0; k < uniform.size(); ++k) uniform.data()[k] = static_cast<float>(unit(rng));
  // Two copies of the row of the largest norm, and a third a ten-thousandth apart: rows near it.
  Eigen::Index largest = 0;
  L2NormCentralityViaColumnGram(uniform).maxCoeff(&largest);
  for (const Eigen::Index i : {10, 20, 30}) uniform.row(i) = uniform.row(largest);
  for (Eigen::Index j = 0; j < uniform.cols(); ++j) uniform(30, j) += static_cast<float>(1e-4 * unit(rng));
  RowMajorMatrix<float> far(120, 30);  // 100 + U: rows far from the origin beside their spread
  for (Eigen::Index k = 0; k < far.size(); ++k) far.data()[k] = static_cast<float>(100.0 + unit(rng));
  RowMajorMatrix<float> with_constant = uniform.topRows(90);
  with_constant.row(7).setConstant(0.7f);
  struct Case {
    const char* name;
    const RowMajorMatrix<float>* x;
  };
  for (const Case& c :
       {Case{"U(0, 1)", &uniform}, Case{"100 + U", &far}, Case{"a constant row", &with_constant}}) {
    SCOPED_TRACE(c.name);
    const RowMajorMatrix<float>& x = *c.x;
    centrality_internal::ColumnGramTrace<float> trace;
    const centrality_internal::UnscaledCentrality norms =
        centrality_internal::UnscaledL2NormCentralityViaColumnGram(x, &trace);
    EXPECT_EQ(norms.values, centrality_internal::UnscaledL2NormCentralityViaColumnGram(x).values);
    const Eigen::VectorXd bounds = centrality_internal::L2NormErrorBounds(x, norms.values, false);
    centrality_internal::L2NormBoundIntervals intervals(x, norms.values, trace);
    ASSERT_TRUE(intervals.Usable());
    const std::vector<long double> truth = TrueNorms(x);
    Eigen::Index top = 0;
    norms.values.maxCoeff(&top);
    int screened = 0;
    int near = 0;
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(intervals.Lower()(i), bounds(i));
      EXPECT_GE(intervals.Upper()(i), bounds(i));
      EXPECT_GE(intervals.Upper()(i), static_cast<double>(std::abs(norms.values(i) - truth[i])));
      const long double gap = truth[top] - truth[i];
      ++(gap > intervals.Upper()(i) + intervals.Upper()(top) ? screened : near);
    }
    if (std::string(c.name) == "U(0, 1)") {
      EXPECT_GT(screened, 200);
      EXPECT_GE(near, 4);  // the largest and the rows made near it
    }
    std::vector<Eigen::Index> all(static_cast<size_t>(x.rows()));
    for (Eigen::Index i = 0; i < x.rows(); ++i) all[static_cast<size_t>(i)] = i;
    intervals.Narrow(all);
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(intervals.Lower()(i), bounds(i));
      EXPECT_GE(intervals.Upper()(i), bounds(i));
      EXPECT_LE(intervals.Upper()(i) - intervals.Lower()(i), 1e-6 * bounds(i));
    }
  }
}

}  // namespace
}  // namespace tarnella
