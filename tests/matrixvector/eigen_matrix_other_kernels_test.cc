#include "matrixvector/eigen_matrix_other_kernels.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"
#include "support/vector_levels.h"

namespace tarnella {
namespace {

template <typename T>
using Row = Eigen::Matrix<T, 1, Eigen::Dynamic>;

template <typename T>
RowMajorMatrix<T> Make(Eigen::Index rows, Eigen::Index cols, const std::vector<T>& values) {
  RowMajorMatrix<T> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = values[k];
  return m;
}

template <typename T>
std::vector<T> Values(const Eigen::Matrix<T, 1, Eigen::Dynamic>& v) {
  return std::vector<T>(v.data(), v.data() + v.size());
}

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

template <typename T>
class ColumnStatisticsOfEmptyMatrices : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ColumnStatisticsOfEmptyMatrices, FloatingTypes);

TYPED_TEST(ColumnStatisticsOfEmptyMatrices, NoRowsGiveEachKernelsSentinel) {
  using T = TypeParam;
  const RowMajorMatrix<T> m(0, 3);
  const T big = std::numeric_limits<T>::max();
  const std::vector<T> zeros(3, T(0));
  EXPECT_EQ(Values(ComputeColMinima(m)), std::vector<T>(3, big));
  EXPECT_EQ(Values(ComputeColMaxima(m)), std::vector<T>(3, -big));
  EXPECT_EQ(Values(ComputeColSums(m)), zeros);
  EXPECT_EQ(Values(ComputeColMeans(m)), zeros);
  EXPECT_EQ(Values(ComputeColSumsOfSquares(m)), zeros);
  EXPECT_EQ(Values(ComputeColL2Norms(m)), zeros);
  EXPECT_EQ(Values(ComputeColVariances(m)), zeros);
  const auto pair = ComputeColMeansAndVariances(m);
  EXPECT_EQ(Values(pair.first), zeros);
  EXPECT_EQ(Values(pair.second), zeros);
  EXPECT_EQ(Values(ComputeColMinimaBoundedBelow(m, T(-7))), std::vector<T>(3, big));
  EXPECT_EQ(Values(ComputeColLogMinima(m)), std::vector<T>(3, T(1)));
  EXPECT_EQ(Values(ComputeColPositiveCounts<T, T>(m)), zeros);
  EXPECT_EQ(Values(ComputeColPositiveCounts<T, int>(m)), std::vector<int>(3, 0));
}

TYPED_TEST(ColumnStatisticsOfEmptyMatrices, NoColumnsGiveEmptyVectors) {
  using T = TypeParam;
  for (const Eigen::Index rows : {0, 4}) {
    SCOPED_TRACE(rows);
    const RowMajorMatrix<T> m(rows, 0);
    EXPECT_EQ(ComputeColMinima(m).size(), 0);
    EXPECT_EQ(ComputeColMaxima(m).size(), 0);
    EXPECT_EQ(ComputeColSums(m).size(), 0);
    EXPECT_EQ(ComputeColMeans(m).size(), 0);
    EXPECT_EQ(ComputeColSumsOfSquares(m).size(), 0);
    EXPECT_EQ(ComputeColL2Norms(m).size(), 0);
    EXPECT_EQ(ComputeColMeansAndVariances(m).first.size(), 0);
    EXPECT_EQ(ComputeColMeansAndVariances(m).second.size(), 0);
    EXPECT_EQ(ComputeColMinimaBoundedBelow(m, T(0)).size(), 0);
    EXPECT_EQ(ComputeColLogMinima(m).size(), 0);
    EXPECT_EQ((ComputeColPositiveCounts<T, int>(m).size()), 0);
  }
}

TEST(ColumnStatistics, IntInstancesOfAMatrixWithoutRows) {
  const RowMajorMatrix<int> m(0, 2);
  EXPECT_EQ(Values(ComputeColMinima(m)), std::vector<int>(2, 2147483647));
  EXPECT_EQ(Values(ComputeColMaxima(m)), std::vector<int>(2, -2147483647 - 1));
  EXPECT_EQ(Values(ComputeColSums(m)), std::vector<int>(2, 0));
  EXPECT_EQ(Values(ComputeColMinimaBoundedBelow(m, 5)), std::vector<int>(2, 2147483647));
}

TEST(ColumnStatistics, IntInstances) {
  // Columns (3, -1, 7) and (-4, 0, 2).
  const RowMajorMatrix<int> m = Make<int>(3, 2, {3, -4, -1, 0, 7, 2});
  EXPECT_EQ(Values(ComputeColMinima(m)), (std::vector<int>{-1, -4}));
  EXPECT_EQ(Values(ComputeColMaxima(m)), (std::vector<int>{7, 2}));
  EXPECT_EQ(Values(ComputeColSums(m)), (std::vector<int>{9, -2}));
  EXPECT_EQ(Values(ComputeColMinimaBoundedBelow(m, 0)), (std::vector<int>{0, 0}));
  EXPECT_EQ(Values(ComputeColMinimaBoundedBelow(m, -2)), (std::vector<int>{-1, -2}));
}

TEST(ColumnStatistics, IntInstancesAgainstBruteForce) {
  // 13 x 11 covers whole column tiles, the scalar tail and two row blocks.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(-1000, 1000);
  RowMajorMatrix<int> m(13, 11);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = code(rng);
  const Row<int> mins = ComputeColMinima(m), maxs = ComputeColMaxima(m), sums = ComputeColSums(m);
  const Row<int> bounded = ComputeColMinimaBoundedBelow(m, -200);
  for (int j = 0; j < 11; ++j) {
    SCOPED_TRACE(j);
    int lo = m(0, j), hi = m(0, j), total = 0;
    for (int i = 0; i < 13; ++i) {
      lo = std::min(lo, m(i, j));
      hi = std::max(hi, m(i, j));
      total += m(i, j);
    }
    EXPECT_EQ(mins(j), lo);
    EXPECT_EQ(maxs(j), hi);
    EXPECT_EQ(sums(j), total);
    EXPECT_EQ(bounded(j), std::max(lo, -200));
  }
}

TEST(ColumnStatistics, IntSumsBeyondIntAreRefusedAndPartialOverflowIsExact) {
  // One column of interest among nine: at position 0 it is summed with the packed columns, at 8 in
  // the scalar tail. The other columns hold zeros.
  struct Case {
    const char* label;
    std::vector<int> column;
    long long sum;  // exact, in 64 bits
  };
  for (const Case& c : {
           Case{"INT_MAX + 1", {INT_MAX, 1}, 2147483648LL},
           Case{"INT_MIN - 1", {INT_MIN, -1}, -2147483649LL},
           Case{"three large counts", {2000000000, 2000000000, 2000000000}, 6000000000LL},
           Case{"past INT_MAX and back", {INT_MAX, 1, -2}, 2147483646LL},
           Case{"exactly INT_MIN", {-1073741824, -1073741824}, -2147483648LL},
       }) {
    for (Eigen::Index at : {Eigen::Index{0}, Eigen::Index{8}}) {
      SCOPED_TRACE(std::string(c.label) + ", column " + std::to_string(at));
      RowMajorMatrix<int> m = RowMajorMatrix<int>::Zero(static_cast<Eigen::Index>(c.column.size()), 9);
      for (size_t i = 0; i < c.column.size(); ++i) m(static_cast<Eigen::Index>(i), at) = c.column[i];
      if (c.sum >= INT_MIN && c.sum <= INT_MAX) {
        const Row<int> sums = ComputeColSums(m);
        EXPECT_EQ(sums(at), c.sum);
        EXPECT_EQ(sums.sum(), c.sum);  // the other columns stay 0
        continue;
      }
      try {
        ComputeColSums(m);
        ADD_FAILURE() << "no exception";
      } catch (const std::overflow_error& e) {
        EXPECT_TRUE(testing::IsSourceMessage(e.what(), "ComputeColSums",
                                             "Sum " + std::to_string(c.sum) + " of column " +
                                                 std::to_string(at) +
                                                 " lies outside the int range [-2147483648, 2147483647]."))
            << e.what();
      }
    }
  }
}

TEST(ColumnStatistics, FloatSumsAddTheRowsInOrder) {
  // ((2^24 + 1) + 1) - 2^24 in float: each + 1 rounds back to 2^24 (ties to even), so the sum is 0;
  // any other grouping, (2^24 + 1) + (1 - 2^24) say, would give 1 or 2. Nine rows span two row blocks.
  const std::vector<float> column{16777216.0f, 1, 1, 1, 1, 1, 1, 1, -16777216.0f};
  RowMajorMatrix<float> m(9, 12);
  for (int i = 0; i < 9; ++i) m.row(i).setConstant(column[i]);
  EXPECT_EQ(Values(ComputeColSums(m)), std::vector<float>(12, 0.0f));
  EXPECT_EQ(Values(ComputeColMeans(m)), std::vector<float>(12, 0.0f));
  EXPECT_EQ(Values(ComputeColMeansAndVariances(m).first), std::vector<float>(12, 0.0f));
}

TEST(ColumnStatistics, SingleRowIsItsOwnStatistic) {
  const std::vector<double> row{2.5, -1.0, 0.0, -0.0, 3.0};
  const RowMajorMatrix<double> m = Make<double>(1, 5, row);
  EXPECT_EQ(Values(ComputeColMinima(m)), row);
  EXPECT_EQ(Values(ComputeColMaxima(m)), row);
  EXPECT_EQ(Values(ComputeColSums(m)), row);
  EXPECT_EQ(Values(ComputeColMeans(m)), row);
  EXPECT_EQ(Values(ComputeColVariances(m)), std::vector<double>(5, 0.0));
  EXPECT_EQ(Values(ComputeColSumsOfSquares(m)), (std::vector<double>{6.25, 1.0, 0.0, 0.0, 9.0}));
  EXPECT_EQ(Values(ComputeColPositiveCounts<double, int>(m)), (std::vector<int>{1, 0, 0, 0, 1}));
}

TEST(ColumnStatistics, NaNCountsOnlyInRowZero) {
  struct Case {
    const char* label;
    std::vector<float> column;
    bool min_nan;
    float min;
    bool max_nan;
    float max;
  };
  for (const Case& c : {Case{"(NaN, 1, 2)", {kNaNf, 1, 2}, true, 0, true, 0},
                        Case{"(1, NaN, 2)", {1, kNaNf, 2}, false, 1, false, 2},
                        Case{"(2, 1, NaN)", {2, 1, kNaNf}, false, 1, false, 2}}) {
    SCOPED_TRACE(c.label);
    // The column sits in the middle of three, next to two ordinary ones.
    RowMajorMatrix<float> m(3, 3);
    for (int i = 0; i < 3; ++i) m.row(i) << float(i), c.column[i], float(-i);
    const Row<float> mins = ComputeColMinima(m);
    const Row<float> maxs = ComputeColMaxima(m);
    const Row<float> bounded = ComputeColMinimaBoundedBelow(m, 0.5f);
    if (c.min_nan) {
      EXPECT_TRUE(std::isnan(mins(1)));
      EXPECT_TRUE(std::isnan(bounded(1)));
    } else {
      EXPECT_EQ(mins(1), c.min);
      EXPECT_EQ(bounded(1), std::max(c.min, 0.5f));
    }
    if (c.max_nan) {
      EXPECT_TRUE(std::isnan(maxs(1)));
    } else {
      EXPECT_EQ(maxs(1), c.max);
    }
    EXPECT_EQ(mins(0), 0.0f);
    EXPECT_EQ(maxs(2), 0.0f);
    EXPECT_EQ((ComputeColPositiveCounts<float, int>(m)(1)), 2);  // NaN is not positive
  }
}

template <typename T>
class ColumnExtremaWithNaN : public ::testing::Test {};
TYPED_TEST_SUITE(ColumnExtremaWithNaN, FloatingTypes);

TYPED_TEST(ColumnExtremaWithNaN, NaNAtEveryPositionOfAWideMatrix) {
  using T = TypeParam;
  // 11 columns cover whole column tiles and the scalar tail, 12 rows two row blocks; the NaN goes to
  // row 0 (it stays) or to a later row (skipped). Entry (i, j) = 10 i - j.
  for (int col = 0; col < 11; ++col) {
    for (int row : {0, 2, 9}) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " col " << col);
      RowMajorMatrix<T> m(12, 11);
      for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 11; ++j) m(i, j) = T(10 * i - j);
      }
      m(row, col) = std::numeric_limits<T>::quiet_NaN();
      const Row<T> mins = ComputeColMinima(m);
      const Row<T> maxs = ComputeColMaxima(m);
      const Row<T> bounded = ComputeColMinimaBoundedBelow(m, T(-5));
      for (int j = 0; j < 11; ++j) {
        if (j == col && row == 0) {
          EXPECT_TRUE(std::isnan(mins(j)) && std::isnan(maxs(j)) && std::isnan(bounded(j)));
        } else {
          EXPECT_EQ(mins(j), T(-j)) << j;
          EXPECT_EQ(maxs(j), T(110 - j)) << j;
          EXPECT_EQ(bounded(j), T(std::max(-j, -5))) << j;
        }
      }
    }
  }
}

TEST(ColumnStatistics, VarianceOfAConstantColumnIsClampedToZero) {
  // Worked out in NumPy with the same order of operations: five rows of 0.7f give
  // q/r - mean^2 = -2.98e-8 in float, and three rows of 0.1 give -1.7e-18 in double.
  const RowMajorMatrix<float> f = RowMajorMatrix<float>::Constant(5, 2, 0.7f);
  EXPECT_EQ(Values(ComputeColVariances(f)), std::vector<float>(2, 0.0f));
  const RowMajorMatrix<double> d = RowMajorMatrix<double>::Constant(3, 1, 0.1);
  EXPECT_EQ(Values(ComputeColVariances(d)), std::vector<double>(1, 0.0));
  // NaN stays NaN.
  RowMajorMatrix<float> n = f;
  n(0, 1) = kNaNf;
  EXPECT_TRUE(std::isnan(ComputeColVariances(n)(1)));
}

// The population variance of column j, two passes in long double.
template <typename T>
long double LongDoubleVariance(const RowMajorMatrix<T>& m, Eigen::Index j) {
  long double sum = 0;
  for (Eigen::Index i = 0; i < m.rows(); ++i) sum += m(i, j);
  const long double mean = sum / m.rows();
  long double squares = 0;
  for (Eigen::Index i = 0; i < m.rows(); ++i) squares += (m(i, j) - mean) * (m(i, j) - mean);
  return squares / m.rows();
}

TEST(ColumnStatistics, VariancesOfColumnsWithALargeMeanAndASmallSpread) {
  // The mean of squares minus the squared mean cancelled here: about 3.8 for the float column (true
  // variance near 1) and an error of several units for a mean of 1e8. Nine columns: the packed
  // columns and the scalar tail; every column holds the same shape of data.
  std::mt19937 rng(35);
  RowMajorMatrix<float> f(10000, 9);
  std::normal_distribution<float> float_values(1000.0f, 1.0f);
  for (Eigen::Index k = 0; k < f.size(); ++k) f.data()[k] = float_values(rng);
  RowMajorMatrix<double> d(10000, 9);
  std::normal_distribution<double> double_values(1e6, 1e-2);
  for (Eigen::Index k = 0; k < d.size(); ++k) d.data()[k] = double_values(rng);
  RowMajorMatrix<double> e(1000, 9);
  std::normal_distribution<double> far_values(1e8, 1e-2);
  for (Eigen::Index k = 0; k < e.size(); ++k) e.data()[k] = far_values(rng);
  const Row<float> fv = ComputeColVariances(f);
  const Row<double> dv = ComputeColVariances(d);
  const Row<double> ev = ComputeColVariances(e);
  for (Eigen::Index j = 0; j < 9; ++j) {
    SCOPED_TRACE(j);
    const long double want_f = LongDoubleVariance(f, j);
    const long double want_d = LongDoubleVariance(d, j);
    const long double want_e = LongDoubleVariance(e, j);
    EXPECT_NEAR(fv(j) / want_f, 1.0L, 1e-6L) << fv(j) << " against " << static_cast<double>(want_f);
    EXPECT_NEAR(dv(j) / want_d, 1.0L, 1e-6L) << dv(j) << " against " << static_cast<double>(want_d);
    EXPECT_NEAR(ev(j) / want_e, 1.0L, 1e-6L) << ev(j) << " against " << static_cast<double>(want_e);
  }
}

TEST(ColumnStatistics, VarianceOfAConstantColumnIsExactlyZero) {
  // Long constant columns whose sums in T are inexact (10,000 times 0.1f is not 1000 in float), and a
  // double column whose double sum is inexact too; nine columns reach the packed and the scalar paths.
  struct Case {
    const char* label;
    Eigen::Index rows;
    double value;
  };
  for (const Case& c : {Case{"0.1 x 10000", 10000, 0.1}, Case{"0.7 x 5", 5, 0.7},
                        Case{"1e8 + 0.3 x 777", 777, 1e8 + 0.3}, Case{"-3.3e-5 x 4099", 4099, -3.3e-5}}) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<float> f = RowMajorMatrix<float>::Constant(c.rows, 9, static_cast<float>(c.value));
    const RowMajorMatrix<double> d = RowMajorMatrix<double>::Constant(c.rows, 9, c.value);
    EXPECT_EQ(Values(ComputeColVariances(f)), std::vector<float>(9, 0.0f));
    EXPECT_EQ(Values(ComputeColVariances(d)), std::vector<double>(9, 0.0));
  }
}

// The variance of column j by the documented sums, one scalar at a time: the double mean is row 0 plus
// the mean offset from row 0, then the deviations from it and their squares are summed over the rows
// in order, and the variance is (squares - deviations^2 / r) / r, raised to 0 when negative.
template <typename T>
T ScalarModelVariance(const RowMajorMatrix<T>& m, Eigen::Index j) {
  const double rows = static_cast<double>(m.rows());
  const double first = static_cast<double>(m(0, j));
  double offsets = 0;
  for (Eigen::Index i = 1; i < m.rows(); ++i) offsets += static_cast<double>(m(i, j)) - first;
  const double mean = first + offsets / rows;
  double deviations = 0;
  double squares = 0;
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    const double d = static_cast<double>(m(i, j)) - mean;
    deviations += d;
    squares += d * d;
  }
  const double v = (squares - deviations * deviations / rows) / rows;
  return v < 0.0 ? T(0) : static_cast<T>(v);
}

template <typename T>
bool SameBitsOrBothNaN(T a, T b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Widths up to 70 and 100 columns reach every version's packed tiles (8 to 64 columns) and the
// columns left after them; the row counts end the blocks of eight rows anywhere. Columns hold a large
// mean and a small spread, constants, all -0 (whose sum stays -0), and in some matrices NaN,
// infinities, -0 and subnormal entries.
template <typename T>
std::vector<RowMajorMatrix<T>> MatricesForEveryVectorLevel() {
  std::mt19937 rng(38);
  std::normal_distribution<T> spread(T(0), T(1));
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::denorm_min()};
  std::vector<RowMajorMatrix<T>> matrices;
  for (const Eigen::Index rows : {1, 2, 9, 17, 100}) {
    for (Eigen::Index cols = 1; cols <= 70; cols += (cols < 40 ? 1 : 3)) {
      RowMajorMatrix<T> m(rows, cols);
      for (Eigen::Index j = 0; j < cols; ++j) {
        const T centre = j % 5 == 0 ? T(0) : static_cast<T>(1000 * (j % 7) - 2500);
        for (Eigen::Index i = 0; i < rows; ++i) {
          m(i, j) = j % 4 == 3 ? T(0.1) : j % 6 == 4 ? T(-0.0) : centre + spread(rng);
        }
      }
      if (cols % 3 == 0) {
        for (const T special : specials) m(rng() % rows, rng() % cols) = special;
      }
      matrices.push_back(std::move(m));
    }
  }
  matrices.push_back(RowMajorMatrix<T>::Constant(333, 100, T(0.7)));
  return matrices;
}

template <typename T>
class ColumnStatisticsAtEveryVectorLevel : public ::testing::Test {};
TYPED_TEST_SUITE(ColumnStatisticsAtEveryVectorLevel, FloatingTypes);

TYPED_TEST(ColumnStatisticsAtEveryVectorLevel, SumsAndMeansAddTheRowsInOrderFromRowZero) {
  using T = TypeParam;
  const std::vector<RowMajorMatrix<T>> matrices = MatricesForEveryVectorLevel<T>();
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    for (const RowMajorMatrix<T>& m : matrices) {
      SCOPED_TRACE(::testing::Message()
                   << m.rows() << " x " << m.cols() << " at vector level " << static_cast<int>(level));
      const Row<T> sums = ComputeColSums(m);
      const Row<T> means = ComputeColMeans(m);
      int differing = 0;
      for (Eigen::Index j = 0; j < m.cols(); ++j) {
        T want = m(0, j);
        for (Eigen::Index i = 1; i < m.rows(); ++i) want += m(i, j);
        differing += !SameBitsOrBothNaN(sums(j), want) ||
                     !SameBitsOrBothNaN(means(j), static_cast<T>(want / static_cast<T>(m.rows())));
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

TYPED_TEST(ColumnStatisticsAtEveryVectorLevel, VariancesGiveTheScalarSumsBits) {
  using T = TypeParam;
  const std::vector<RowMajorMatrix<T>> matrices = MatricesForEveryVectorLevel<T>();
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    for (const RowMajorMatrix<T>& m : matrices) {
      SCOPED_TRACE(::testing::Message()
                   << m.rows() << " x " << m.cols() << " at vector level " << static_cast<int>(level));
      const auto [means, variances] = ComputeColMeansAndVariances(m);
      const Row<T> alone = ComputeColVariances(m);
      const Row<T> sum_means = ComputeColMeans(m);
      int differing = 0;
      for (Eigen::Index j = 0; j < m.cols(); ++j) {
        const T want = ScalarModelVariance(m, j);
        differing += !SameBitsOrBothNaN(variances(j), want) || !SameBitsOrBothNaN(alone(j), want) ||
                     !SameBitsOrBothNaN(means(j), sum_means(j));
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// The fused sum of a run of entries gives Eigen's own sum() bits over it, for every length up to a few
// packets past the pairs and long runs, starting at every offset from a 16-byte boundary (Eigen starts
// its packets at the first aligned entry and adds the ones before it last), at every level. Its other
// sums agree with long-double sums within what the centres' decisions allow for: double's rounding, and
// for floats 18 float roundings more (16 entries and their squares summed in float at a time) of the
// sum of magnitudes. Entries span magnitudes, so that any change of order shows in the float sum.
TYPED_TEST(ColumnStatisticsAtEveryVectorLevel, UsualSumAndMomentsGiveEigensSumBits) {
  using T = TypeParam;
  std::mt19937 rng(977);
  std::uniform_real_distribution<double> mantissa(-1.0, 3.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  Eigen::Matrix<T, Eigen::Dynamic, 1> buffer(1100);
  for (Eigen::Index k = 0; k < buffer.size(); ++k)
    buffer(k) = static_cast<T>(std::ldexp(mantissa(rng), exponent(rng)));
  std::vector<Eigen::Index> lengths;
  for (Eigen::Index n = 0; n <= 40; ++n) lengths.push_back(n);
  for (const Eigen::Index n : {63, 64, 65, 1000, 1093}) lengths.push_back(n);
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    int differing = 0;
    for (Eigen::Index offset = 0; offset < 4; ++offset) {
      for (const Eigen::Index n : lengths) {
        SCOPED_TRACE(::testing::Message() << n << " entries from offset " << offset << " at vector level "
                                          << static_cast<int>(level));
        const T* x = buffer.data() + offset;
        const T want = Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, 1>>(x, n).sum();
        double values = -1.0;
        double squares = -1.0;
        differing += !SameBitsOrBothNaN(UsualSumAndMoments(x, n, values, squares), want);
        long double exact_values = 0;
        long double magnitudes = 0;
        long double exact_squares = 0;
        for (Eigen::Index k = 0; k < n; ++k) {
          exact_values += static_cast<long double>(x[k]);
          magnitudes += std::fabs(static_cast<long double>(x[k]));
          exact_squares += static_cast<long double>(x[k]) * static_cast<long double>(x[k]);
        }
        const double allowed = 1e-13 + (std::is_same_v<T, float> ? 36 * 0x1p-24 : 0.0);
        EXPECT_NEAR(values, static_cast<double>(exact_values), allowed * static_cast<double>(magnitudes));
        EXPECT_NEAR(squares, static_cast<double>(exact_squares),
                    allowed * static_cast<double>(exact_squares));
      }
    }
    EXPECT_EQ(differing, 0) << "at vector level " << static_cast<int>(level);
  }
}

// A float matrix of odd width puts every other row's entries at addresses misaligned for a double,
// where the two-float loads of the variances must still read their floats (an undefined-behaviour
// sanitizer checks that the load itself is sound). 41 columns run 32- and 16-column tiles at the wider
// levels, then the baseline's 8-column tile, then one column alone. Column j alternates a_j - b_j and
// a_j + b_j over six rows, with a_j = j - 20 and b_j = (j + 1) / 4: its mean is a_j and its population
// variance b_j^2 = (j + 1)^2 / 16, exact in float.
TEST(ColumnStatistics, FloatVariancesOfAnOddWidthMatrixByHandAtEveryVectorLevel) {
  constexpr Eigen::Index kRows = 6;
  constexpr Eigen::Index kCols = 41;
  RowMajorMatrix<float> m(kRows, kCols);
  for (Eigen::Index i = 0; i < kRows; ++i) {
    for (Eigen::Index j = 0; j < kCols; ++j) {
      const float a = static_cast<float>(j - 20);
      const float b = static_cast<float>(j + 1) / 4;
      m(i, j) = i % 2 == 0 ? a - b : a + b;
    }
  }
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE(::testing::Message() << "vector level " << static_cast<int>(level));
    const testing::VectorLevelCap cap(level);
    const auto [means, variances] = ComputeColMeansAndVariances(m);
    for (Eigen::Index j = 0; j < kCols; ++j) {
      EXPECT_EQ(means(j), static_cast<float>(j - 20)) << "column " << j;
      EXPECT_EQ(variances(j), static_cast<float>((j + 1) * (j + 1)) / 16) << "column " << j;
    }
  }
}

// Wide matrices whose columns span several of the runs that the row folds take at a time (a few
// thousand columns each), with runs ending in a partial vector: every column still takes its rows in
// order, at every level. Rows hold spread values, large cancelling ones, and NaN, infinities, -0 and
// subnormals in rows 0 and later.
TYPED_TEST(ColumnStatisticsAtEveryVectorLevel, RowFoldsOverManyColumnsTakeEveryColumnInOrder) {
  using T = TypeParam;
  std::mt19937 rng(4133);
  std::normal_distribution<T> spread(T(0), T(1));
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::denorm_min()};
  for (const Eigen::Index cols : {4096, 4133, 8219}) {
    RowMajorMatrix<T> m(6, cols);
    for (Eigen::Index k = 0; k < m.size(); ++k) {
      m.data()[k] = k % 11 == 5 ? static_cast<T>(1 << 24) * (k % 2 ? 1 : -1) : spread(rng);
    }
    for (int s = 0; s < 40; ++s) m(rng() % 6, rng() % cols) = specials[s % 5];
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE(::testing::Message() << "6 x " << cols << " at vector level " << static_cast<int>(level));
      const testing::VectorLevelCap cap(level);
      const Row<T> sums = ComputeColSums(m);
      const Row<T> squares = ComputeColSumsOfSquares(m);
      const Row<T> minima = ComputeColMinima(m);
      const Row<T> maxima = ComputeColMaxima(m);
      int differing = 0;
      for (Eigen::Index j = 0; j < cols; ++j) {
        T sum = m(0, j);
        T square = m(0, j) * m(0, j);
        T low = m(0, j);
        T high = m(0, j);
        for (Eigen::Index i = 1; i < m.rows(); ++i) {
          const T x = m(i, j);
          sum += x;
          square += x * x;
          if (x < low) low = x;
          if (x > high) high = x;
        }
        differing += !SameBitsOrBothNaN(sums(j), sum) + !SameBitsOrBothNaN(squares(j), square) +
                     !SameBitsOrBothNaN(minima(j), low) + !SameBitsOrBothNaN(maxima(j), high);
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// The columns whose mean or variance the data's scale put out of range are listed, and only they:
// the statistics themselves are those of ComputeColMeansAndVariances. A float column of spread 1e-25
// has a variance near 1e-50, below the smallest float (it rounded to 0); one of spread 1e20 a variance
// near 1e40, beyond the largest; entries near the largest float sum past it. A constant column has
// variance 0 at any scale, and is not listed; nor is a column of spread 1e-15, whose variance near
// 1e-30 is normal. A column with a NaN is listed (its caller keeps its statistics).
TYPED_TEST(ColumnStatisticsAtEveryVectorLevel, ColumnsWhoseStatisticsLeftTheRangeAreListed) {
  using T = TypeParam;
  const bool is_float = sizeof(T) == sizeof(float);
  const double tiny = is_float ? 1e-25 : 1e-170;  // squares below the smallest subnormal T
  const double huge = is_float ? 1e20 : 1e160;    // squares beyond the largest T
  const double largest = static_cast<double>(std::numeric_limits<T>::max());
  const std::vector<double> spread = {0.5, -1.5, 1.25, 0.75, -0.25, 2.0, 1.0};
  const Eigen::Index rows = static_cast<Eigen::Index>(spread.size());
  RowMajorMatrix<T> m(rows, 9);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const double s = spread[i];
    m.row(i) << T(s), T(0.1), T(0), T(s * tiny), T(s * huge), T(largest * 0.75), T(s * 1e-15),
        T(i == 3 ? NAN : s), T(tiny);
  }
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    const testing::VectorLevelCap cap(level);
    SCOPED_TRACE(::testing::Message() << "vector level " << static_cast<int>(level));
    const ColMeansAndVariances<T> got = ComputeColMeansAndVariancesCheckingRange(m);
    const auto [means, variances] = ComputeColMeansAndVariances(m);
    EXPECT_EQ(got.out_of_range, (std::vector<Eigen::Index>{3, 4, 5, 7}));
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      EXPECT_TRUE(SameBitsOrBothNaN(got.means(j), means(j))) << j;
      EXPECT_TRUE(SameBitsOrBothNaN(got.variances(j), variances(j))) << j;
    }
  }
}

// Double columns whose deviations square to 0 in double have a variance of exactly 0 like a constant
// column; only such a column of tiny magnitude is read to tell the two apart.
TEST(ColumnStatistics, DoubleColumnsOfTinyEntriesThatVaryAreListed) {
  const RowMajorMatrix<double> m = Make<double>(3, 4,
                                                {0, 1e-200, 1e-200, 3,  //
                                                 0, 2e-200, 1e-200, 3,  //
                                                 0, 1e-200, 1e-200, 3});
  const ColMeansAndVariances<double> got = ComputeColMeansAndVariancesCheckingRange(m);
  EXPECT_EQ(got.out_of_range, (std::vector<Eigen::Index>{1}));
  EXPECT_EQ(Values(got.variances), std::vector<double>(4, 0.0));
  EXPECT_TRUE(ComputeColMeansAndVariancesCheckingRange(RowMajorMatrix<double>(0, 3)).out_of_range.empty());
}

TEST(ColumnStatistics, MeansBesideTheVariancesAreThoseOfComputeColMeans) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  RowMajorMatrix<float> f(101, 19);
  for (Eigen::Index k = 0; k < f.size(); ++k) f.data()[k] = value(rng);
  const RowMajorMatrix<double> d = f.cast<double>() * 1.1;
  EXPECT_EQ(Values(ComputeColMeansAndVariances(f).first), Values(ComputeColMeans(f)));
  EXPECT_EQ(Values(ComputeColMeansAndVariances(d).first), Values(ComputeColMeans(d)));
}

TEST(ColumnStatistics, MeansAndVariancesByHand) {
  // Column (1, 2, 3, 6): sum 12, mean 3, squares 50, variance 50/4 - 9 = 3.5.
  const RowMajorMatrix<double> m = Make<double>(4, 1, {1, 2, 3, 6});
  const auto [means, variances] = ComputeColMeansAndVariances(m);
  EXPECT_EQ(means(0), 3.0);
  EXPECT_EQ(variances(0), 3.5);
  EXPECT_EQ(ComputeColVariances(m)(0), 3.5);
  EXPECT_EQ(ComputeColSumsOfSquares(m)(0), 50.0);
  EXPECT_EQ(ComputeColL2Norms(m)(0), std::sqrt(50.0));
}

TEST(ColumnStatistics, BoundedBelowMinima) {
  // Columns (-3, 5) and (2, 5) with b = 0.
  const RowMajorMatrix<double> m = Make<double>(2, 2, {-3, 2, 5, 5});
  EXPECT_EQ(Values(ComputeColMinimaBoundedBelow(m, 0.0)), (std::vector<double>{0.0, 2.0}));
}

TEST(ColumnStatistics, LogMinimaTakeTheWholeColumn) {
  // Column (4, 1) has minimum 1: ln 1 = 0, not ln 4 of its first row. Columns starting at 0 or a
  // negative value give ln of the smallest normal number.
  const RowMajorMatrix<float> f = Make<float>(2, 4, {4, 0, -2, 1, 1, 3, 5, 0.5f});
  const Row<float> lf = ComputeColLogMinima(f);
  EXPECT_EQ(lf(0), 0.0f);
  EXPECT_NEAR(lf(1), -87.3365f, 1e-4f);
  EXPECT_NEAR(lf(2), -87.3365f, 1e-4f);
  EXPECT_NEAR(lf(3), std::log(0.5f), 1e-6f);
  const RowMajorMatrix<double> d = Make<double>(2, 2, {4, -1, 1, 3});
  const Row<double> ld = ComputeColLogMinima(d);
  EXPECT_EQ(ld(0), 0.0);
  EXPECT_NEAR(ld(1), -708.3964185322641, 1e-10);
}

TEST(ColumnStatistics, PositiveCountsCountOnlyStrictlyPositiveEntries) {
  const RowMajorMatrix<double> m =
      Make<double>(5, 1, {0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e-300});
  EXPECT_EQ((ComputeColPositiveCounts<double, int>(m)(0)), 1);
  EXPECT_EQ((ComputeColPositiveCounts<double, double>(m)(0)), 1.0);
}

TEST(ColumnStatistics, FloatL2NormsWithinAFewUlps) {
  // Sums of squares 25, 2, 1e-30 and 3 (5 columns: one packet and a scalar tail).
  const RowMajorMatrix<float> m = Make<float>(2, 5, {3, 1, 1e-15f, 1, 0, 4, 1, 0, 1, 0});
  const Row<float> norms = ComputeColL2Norms(m);
  const std::vector<double> want{5.0, std::sqrt(2.0), 1e-15, std::sqrt(2.0), 0.0};
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(norms(j), want[j], 4 * FLT_EPSILON * want[j]);
  }
}

TEST(ComputeTwoMatrixDifferenceRMSE, RefusesDifferentShapes) {
  EXPECT_THROW_SOURCE_MESSAGE(ComputeTwoMatrixDifferenceRMSE<double>(RowMajorMatrix<double>::Zero(2, 3),
                                                                     RowMajorMatrix<double>::Zero(3, 2)),
                              std::invalid_argument, "ComputeTwoMatrixDifferenceRMSE",
                              "Invalid argument, matrix1(2,3) and matrix2(3,2) must be have the same order.");
  EXPECT_THROW_SOURCE_MESSAGE(
      ComputeTwoMatrixDifferenceRMSE<float>(RowMajorMatrix<float>(0, 5), RowMajorMatrix<float>(5, 0)),
      std::invalid_argument, "ComputeTwoMatrixDifferenceRMSE",
      "Invalid argument, matrix1(0,5) and matrix2(5,0) must be have the same order.");
}

TEST(ComputeTwoMatrixDifferenceRMSE, Values) {
  EXPECT_EQ(ComputeTwoMatrixDifferenceRMSE<float>(RowMajorMatrix<float>(0, 5), RowMajorMatrix<float>(0, 5)),
            0.0f);
  const RowMajorMatrix<double> a = Make<double>(1, 2, {1, 2});
  EXPECT_EQ(ComputeTwoMatrixDifferenceRMSE(a, a), 0.0);
  // ((1 - 0)^2 + (2 - 0)^2) / 2 = 2.5.
  EXPECT_EQ(ComputeTwoMatrixDifferenceRMSE<double>(a, RowMajorMatrix<double>::Zero(1, 2)), std::sqrt(2.5));
  EXPECT_EQ(ComputeTwoMatrixDifferenceRMSE<float>(a.cast<float>(), RowMajorMatrix<float>::Zero(1, 2)),
            static_cast<float>(std::sqrt(2.5)));
}

// Random matrices against NumPy's min, max, sum, mean, var and norm along axis 0
// (tests/data/matrixvector/make_fixtures.py).
TEST(ColumnStatistics, AgreeWithNumPy) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/column_stats.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  for (const auto& c : fixture["cases"]) {
    const Eigen::Index rows = c["rows"], cols = c["cols"];
    SCOPED_TRACE(::testing::Message() << rows << " x " << cols);
    const RowMajorMatrix<double> d = Make<double>(rows, cols, c["matrix"].get<std::vector<double>>());
    const RowMajorMatrix<float> f = d.cast<float>();
    const auto check = [&](const char* key, const auto& got_double, const auto& got_float, double float_tol) {
      SCOPED_TRACE(key);
      const std::vector<double> want = c[key].get<std::vector<double>>();
      ASSERT_EQ(got_double.size(), cols);
      ASSERT_EQ(got_float.size(), cols);
      for (Eigen::Index j = 0; j < cols; ++j) {
        const double scale = std::max(1.0, std::abs(want[j]));
        EXPECT_NEAR(got_double(j), want[j], 1e-12 * scale) << j;
        EXPECT_NEAR(got_float(j), want[j], float_tol * scale) << j;
      }
    };
    check("min", ComputeColMinima(d), ComputeColMinima(f), 0.0);
    check("max", ComputeColMaxima(d), ComputeColMaxima(f), 0.0);
    check("sum", ComputeColSums(d), ComputeColSums(f), 1e-5);
    check("mean", ComputeColMeans(d), ComputeColMeans(f), 1e-5);
    check("var", ComputeColVariances(d), ComputeColVariances(f), 1e-4);
    check("sumsq", ComputeColSumsOfSquares(d), ComputeColSumsOfSquares(f), 1e-5);
    check("l2", ComputeColL2Norms(d), ComputeColL2Norms(f), 1e-5);
    check("positive", ComputeColPositiveCounts<double, double>(d), ComputeColPositiveCounts<float, float>(f),
          0.0);
  }
}

// ---- Centring ----

using testing::ErrorRelativeToLargest;
using testing::OffsetData;
using testing::OffsetSet;
using testing::OffsetSets;

template <typename T>
void ExpectCentredLikeNumPy(const OffsetSet& set) {
  SCOPED_TRACE(set.name + (std::is_same_v<T, float> ? " float" : " double"));
  const RowMajorMatrix<T> x = OffsetData<T>(set.name);
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE(static_cast<int>(level));
    const testing::VectorLevelCap cap(level);
    RowMajorMatrix<T> cols = x;
    CentreColsInPlace(cols, ComputeColCentres(x));
    EXPECT_LE(ErrorRelativeToLargest(cols, OffsetData<double>(set.name + "_cols_centred")), 1e-4)
        << "columns";
    RowMajorMatrix<T> rows = x;
    const Eigen::Matrix<T, Eigen::Dynamic, 1> row_means = x.rowwise().sum() / static_cast<T>(x.cols());
    CentreRowsInPlace(rows, ComputeRowCentres(x, row_means));
    EXPECT_LE(ErrorRelativeToLargest(rows, OffsetData<double>(set.name + "_rows_centred")), 1e-4) << "rows";
    RowMajorMatrix<T> whole = x;
    CentreWholeInPlace(whole, ComputeWholeCentre(x, x.sum() / static_cast<T>(x.size())));
    EXPECT_LE(ErrorRelativeToLargest(whole, OffsetData<double>(set.name + "_all_centred")), 1e-4) << "whole";
  }
}

TEST(Centres, CentreDataFarFromTheOriginLikeNumPy) {
  for (const OffsetSet& set : OffsetSets()) {
    if (set.is_float) ExpectCentredLikeNumPy<float>(set);
    ExpectCentredLikeNumPy<double>(set);
  }
}

// Data near the origin keep their usual means and the bits of every value centred by them.
template <typename T>
void ExpectUsualBitsNearTheOrigin() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 3.0);
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    std::function<double()> draw;
  };
  const std::vector<Case> cases = {
      {"U(0, 1), 2000 x 6", 2000, 6, [&] { return uniform(rng); }},
      {"N(0, 3), 300 x 37", 300, 37, [&] { return normal(rng); }},
      {"small integers, 50 x 5", 50, 5, [&] { return std::floor(10 * uniform(rng)) - 5; }},
      {"U(-1, 1) times 1e-20, 64 x 9", 64, 9, [&] { return (2 * uniform(rng) - 1) * 1e-20; }},
      {"one row", 1, 7, [&] { return uniform(rng); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> x(c.rows, c.cols);
    for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = static_cast<T>(c.draw());
    const Centres<T> cols = ComputeColCentres(x);
    EXPECT_FALSE(cols.AnyAccurate());
    EXPECT_EQ(Values<T>(cols.usual), Values<T>(ComputeColMeans(x)));
    RowMajorMatrix<T> centred = x;
    CentreColsInPlace(centred, cols);
    const RowMajorMatrix<T> usual = x.rowwise() - ComputeColMeans(x);
    EXPECT_EQ(std::memcmp(centred.data(), usual.data(), sizeof(T) * usual.size()), 0);
    const Eigen::Matrix<T, Eigen::Dynamic, 1> row_means = x.rowwise().sum() / static_cast<T>(x.cols());
    EXPECT_FALSE(ComputeRowCentres(x, row_means).AnyAccurate());
    EXPECT_FALSE(ComputeWholeCentre(x, x.sum() / static_cast<T>(x.size())).AnyAccurate());
  }
}

TEST(Centres, KeepTheUsualMeansNearTheOrigin) {
  ExpectUsualBitsNearTheOrigin<float>();
  ExpectUsualBitsNearTheOrigin<double>();
}

// Equal entries centre to exactly 0 whatever their value, where the usual mean of many copies of a
// large float is off by whole units.
TEST(Centres, EqualEntriesCentreToZero) {
  for (const float value : {1.7e9f, 0.1f, -3.3e33f, 1e-40f}) {
    SCOPED_TRACE(value);
    const RowMajorMatrix<float> x = RowMajorMatrix<float>::Constant(300, 3, value);
    RowMajorMatrix<float> cols = x;
    CentreColsInPlace(cols, ComputeColCentres(x));
    EXPECT_EQ(cols.cwiseAbs().maxCoeff(), 0.0f);
    const RowMajorMatrix<float> wide = RowMajorMatrix<float>::Constant(3, 300, value);
    RowMajorMatrix<float> rows = wide;
    const Eigen::VectorXf row_means = wide.rowwise().sum() / 300.0f;
    CentreRowsInPlace(rows, ComputeRowCentres(wide, row_means));
    EXPECT_EQ(rows.cwiseAbs().maxCoeff(), 0.0f);
    RowMajorMatrix<float> whole = x;
    CentreWholeInPlace(whole, ComputeWholeCentre(x, x.sum() / 900.0f));
    EXPECT_EQ(whole.cwiseAbs().maxCoeff(), 0.0f);
  }
}

// The row-by-row road sums, decides and centres every row as the two steps do, and the column centres come
// with ComputeColSums' sums, at every vector level: on rows and columns near the origin, far from it
// against their spread, with a few far outliers, and on the edge where the usual mean is off by about
// the tolerance of the spread.
template <typename T>
void ExpectOneSweepLikeTwoSteps() {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    std::function<double(Eigen::Index)> draw;  // of the column index
  };
  const std::vector<Case> cases = {
      {"U(-1, 3), 300 x 37", 300, 37, [&](Eigen::Index) { return -1 + 4 * uniform(rng); }},
      {"1e5 + U, 37 x 300", 37, 300, [&](Eigen::Index) { return 1e5 + uniform(rng); }},
      {"1e5 + U with outliers, 200 x 41", 200, 41,
       [&](Eigen::Index) {
         return uniform(rng) < 0.02 ? 1e-3 : (uniform(rng) < 0.01 ? 1e9 : 1e5 + uniform(rng));
       }},
      {"every third column 1e4 + N, 129 x 130", 129, 130,
       [&](Eigen::Index j) { return (j % 3 == 0 ? 1e4 : 0.0) + normal(rng); }},
      {"1 + 3e-5 N, 500 x 9", 500, 9, [&](Eigen::Index) { return 1 + 3e-5 * normal(rng); }},
      {"1 + 1e-6 N, 9 x 500", 9, 500, [&](Eigen::Index) { return 1 + 1e-6 * normal(rng); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> x(c.rows, c.cols);
    for (Eigen::Index i = 0; i < c.rows; ++i)
      for (Eigen::Index j = 0; j < c.cols; ++j) x(i, j) = static_cast<T>(c.draw(j));
    const Eigen::Matrix<T, Eigen::Dynamic, 1> row_means = x.rowwise().sum() / static_cast<T>(x.cols());
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE(static_cast<int>(level));
      const testing::VectorLevelCap cap(level);
      const Centres<T> rows = ComputeRowCentres(x, row_means);
      RowMajorMatrix<T> two_steps = x;
      CentreRowsInPlace(two_steps, rows);
      RowMajorMatrix<T> one_sweep = x;
      const Eigen::Matrix<T, Eigen::Dynamic, 1> row_sums = x.rowwise().sum();
      // Each row's mean is asked for once, in order, with the row-wise sum's bits, before the row changes.
      Eigen::Index next = 0;
      const auto usual_mean = [&](Eigen::Index i, T sum) {
        EXPECT_EQ(i, next++);
        EXPECT_EQ(std::memcmp(&sum, &row_sums(i), sizeof(T)), 0) << "row " << i;
        EXPECT_EQ(std::memcmp(one_sweep.row(i).data(), x.row(i).data(), sizeof(T) * x.cols()), 0)
            << "row " << i;
        return row_means(i);
      };
      EXPECT_EQ(CentreRowsByTheirCentresInPlace<T>(one_sweep, usual_mean), rows.AnyAccurate());
      EXPECT_EQ(next, x.rows());
      EXPECT_EQ(std::memcmp(one_sweep.data(), two_steps.data(), sizeof(T) * x.size()), 0);
      Eigen::Matrix<T, 1, Eigen::Dynamic> sums;
      const Centres<T> cols = ComputeColCentres(x, &sums);
      EXPECT_EQ(Values<T>(sums), Values<T>(ComputeColSums(x)));
      EXPECT_EQ(Values<T>(cols.usual), Values<T>(ComputeColMeans(x)));
    }
  }
}

TEST(Centres, OneSweepGivesTheValuesOfTwoSteps) {
  ExpectOneSweepLikeTwoSteps<float>();
  ExpectOneSweepLikeTwoSteps<double>();
}

// The usual road stays wherever a mean or an entry is not finite, and a matrix without rows or
// columns has nothing to centre.
TEST(Centres, NonFiniteAndEmptyKeepTheUsualRoad) {
  const float inf = std::numeric_limits<float>::infinity();
  const RowMajorMatrix<float> x = Make<float>(3, 2, {1e5f, kNaNf, 1e5f + 0.5f, 1.0f, inf, 2.0f});
  const Centres<float> cols = ComputeColCentres(x);
  EXPECT_FALSE(cols.AnyAccurate());
  const Eigen::VectorXf row_means = x.rowwise().sum() / 2.0f;
  EXPECT_FALSE(ComputeRowCentres(x, row_means).AnyAccurate());
  EXPECT_EQ(ComputeColCentres(RowMajorMatrix<float>(0, 3)).usual.size(), 3);
  EXPECT_FALSE(ComputeColCentres(RowMajorMatrix<double>(0, 3)).AnyAccurate());
  EXPECT_FALSE(
      ComputeRowCentres<double>(RowMajorMatrix<double>(2, 0), Eigen::VectorXd::Zero(2)).AnyAccurate());
}

TEST(OneHotEncodeIntegerMatrixColumns, Examples) {
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    std::vector<int> codes;
    Eigen::Index want_cols;
    std::vector<float> want;
  };
  for (const Case& c : {
           // c = (3, 2), offsets (0, 3, 5).
           Case{"((0,1),(2,0))", 2, 2, {0, 1, 2, 0}, 5, {1, 0, 0, 0, 1, 0, 0, 1, 1, 0}},
           // c = (3, 1).
           Case{"one row (2,0)", 1, 2, {2, 0}, 4, {0, 0, 1, 1}},
           // A column of zeros gives one column of ones.
           Case{"all zeros", 3, 1, {0, 0, 0}, 1, {1, 1, 1}},
           // Codes {0, 5}: six columns, those of the codes 1 to 4 stay zero.
           Case{"codes {0,5}", 2, 1, {0, 5}, 6, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
           Case{"no columns", 3, 0, {}, 0, {}},
       }) {
    SCOPED_TRACE(c.label);
    const RowMajorMatrix<int> x = Make<int>(c.rows, c.cols, c.codes);
    const RowMajorMatrix<float> y = OneHotEncodeIntegerMatrixColumns(x);
    ASSERT_EQ(y.rows(), c.rows);
    ASSERT_EQ(y.cols(), c.want_cols);
    EXPECT_EQ(std::vector<float>(y.data(), y.data() + y.size()), c.want);
    const RowMajorMatrix<double> yd = OneHotEncodeIntegerMatrixColumns<double>(x);
    EXPECT_TRUE(yd == y.cast<double>());
    // Every row holds one 1 per input column.
    for (Eigen::Index i = 0; i < y.rows(); ++i) EXPECT_EQ(y.row(i).sum(), float(c.cols));
  }
}

TEST(OneHotEncodeIntegerMatrixColumns, NoRowsGiveAnEmptyMatrix) {
  const RowMajorMatrix<float> y = OneHotEncodeIntegerMatrixColumns(RowMajorMatrix<int>(0, 3));
  EXPECT_EQ(y.rows(), 0);
  EXPECT_EQ(y.cols(), 0);
}

TEST(OneHotEncodeIntegerMatrixColumns, RefusesNegativeCodes) {
  // The first negative code in storage order is named.
  const RowMajorMatrix<int> x = Make<int>(3, 2, {0, 1, 2, -3, -1, 0});
  EXPECT_THROW_SOURCE_MESSAGE(OneHotEncodeIntegerMatrixColumns(x), std::invalid_argument,
                              "OneHotEncodeIntegerMatrixColumns",
                              "Invalid argument, negative code -3 at (row,col)=(1,1).");
  EXPECT_THROW_SOURCE_MESSAGE(OneHotEncodeIntegerMatrixColumns<double>(Make<int>(1, 1, {INT_MIN})),
                              std::invalid_argument, "OneHotEncodeIntegerMatrixColumns",
                              "Invalid argument, negative code -2147483648 at (row,col)=(0,0).");
}

TEST(OneHotEncodeIntegerMatrixColumns, RefusesMoreThanIntMaxColumns) {
  struct Case {
    const char* label;
    std::vector<int> codes;
    const char* want;
  };
  for (const Case& c : {
           // INT_MAX + 1 columns for one code; in 32 bits the width would wrap to INT_MIN.
           Case{"code INT_MAX",
                {INT_MAX, 0},
                "Invalid argument, one-hot expansion needs 2147483649 columns, more than 2147483647."},
           // Two blocks of 2^30 columns: exactly 2^31.
           Case{"two wide blocks",
                {(1 << 30) - 1, (1 << 30) - 1},
                "Invalid argument, one-hot expansion needs 2147483648 columns, more than 2147483647."},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW_SOURCE_MESSAGE(OneHotEncodeIntegerMatrixColumns(Make<int>(1, 2, c.codes)),
                                std::invalid_argument, "OneHotEncodeIntegerMatrixColumns", c.want);
  }
}

}  // namespace
}  // namespace tarnella
