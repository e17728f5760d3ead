/*
 * Checks the projection of real vectors onto the probability simplex, where entries are at least 0
 * and sum to 1, and the related sum normalisation. Hand-worked cases and a separate bisection
 * solver first establish the pointer form's values. The container and matrix tests then take that
 * pointer form as their reference and demand exact equality, so a fault in it should be sought in
 * the earlier tests. Failure tests compare the exception type, the function named as its source
 * and the message text, so rewording an error or moving a check to another function breaks them.
 */
#include "matrixvector/simplex_proj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/source_message.h"

namespace tarnella {
namespace {

// Works on a copy, so callers can still compare with their input. The first argument is a
// temporary of n zeros whose length is the element count; with an empty one the pointed-to value
// is left alone, as NullPointer checks.
template <typename T>
std::vector<T> Projected(const std::vector<T>& x) {
  std::vector<T> y = x;
  SimplexProjectionOfRealPtrInPlace(std::vector<int64_t>(y.size()), y.data());
  return y;
}

// The projection worked out independently: the shift lambda solves sum_i max(x_i + lambda, 0) = 1,
// found by bisection in long double over [-max x, 1 - max x], where the sum goes from 0 to at least 1.
std::vector<long double> ReferenceProjection(const std::vector<double>& x) {
  // Needs a non-empty x, since max_element would otherwise return end(), which must not be
  // dereferenced.
  const long double top = *std::max_element(x.begin(), x.end());
  long double lo = -top, hi = 1.0L - top;
  const auto mass = [&](long double lambda) {
    long double s = 0;
    for (double v : x) s += std::max(static_cast<long double>(v) + lambda, 0.0L);
    return s;
  };
  // The bracket starts 1 wide, so 200 halvings go far past long double precision. Once lo and hi
  // are neighbours, mid rounds to one of them and further rounds change nothing.
  for (int it = 0; it < 200; ++it) {
    // The root stays bracketed: a mass below 1 raises lo, anything else lowers hi. For (0.5, 0.4,
    // 0.3) the bracket is [-0.5, 0.5]; mid 0 gives 1.2, so hi = 0, then mid -0.25 gives 0.25 +
    // 0.15 + 0.05 = 0.45, so lo = -0.25, closing in on -1/15.
    const long double mid = (lo + hi) / 2;
    (mass(mid) < 1.0L ? lo : hi) = mid;
  }
  std::vector<long double> p;
  for (double v : x) p.push_back(std::max(static_cast<long double>(v) + (lo + hi) / 2, 0.0L));
  return p;
}

template <typename T>
class SimplexProjection : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SimplexProjection, FloatingTypes);

TYPED_TEST(SimplexProjection, Examples) {
  using T = TypeParam;
  // A few rounding units at 1 for each type: epsilon is about 1.2e-7 for float and 2.2e-16 for
  // double.
  const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-15;
  struct Case {
    const char* label;
    std::vector<T> x;
    std::vector<double> want;
  };
  // The quoted t values follow t_j = u_j + (1 - S_j) / (j + 1), with u the entries in descending
  // order, S_j their running sum and j from 0. rho is the last j with t_j > 0, and lambda = (1 -
  // S*) / (rho + 1). Four sevens give lambda = (1 - 28) / 4 = -6.75, hence 0.25 each.
  for (const Case& c : {
           // t = 1, 0.45, 0.2333: rho = 2, S* = 1.2, lambda = -1/15.
           Case{"(0.5,0.4,0.3)", {0.5, 0.4, 0.3}, {13.0 / 30, 10.0 / 30, 7.0 / 30}},
           // t_1 = 0 exactly is not positive: rho = 0, lambda = 0.
           Case{"(1,0,-1)", {1, 0, -1}, {1, 0, 0}},
           // rho = 1, S* = -10, lambda = 5.5.
           Case{"(-5,-5)", {-5, -5}, {0.5, 0.5}},
           Case{"n = 1", {-3.25}, {1}},
           Case{"already on the simplex", {0.25, 0, 0.75}, {0.25, 0, 0.75}},
           Case{"equal values", {7, 7, 7, 7}, {0.25, 0.25, 0.25, 0.25}},
           // Storage order is kept: the largest entry is last.
           Case{"(0,0,3)", {0, 0, 3}, {0, 0, 1}},
       }) {
    SCOPED_TRACE(c.label);
    const std::vector<T> got = Projected(c.x);
    // Stops the test on a size mismatch, because the loop below indexes want by got's length.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], tol) << i;
  }
}

TYPED_TEST(SimplexProjection, ShiftInvariant) {
  using T = TypeParam;
  // Looser than in Examples because the shifted inputs are themselves rounded: floats near 100 lie
  // about 7.6e-6 apart.
  const double tol = std::is_same_v<T, float> ? 1e-5 : 1e-12;
  const std::vector<T> x{0.3, -1.2, 0.9, 0.45, 2.0, 1.7};
  const std::vector<T> base = Projected(x);
  for (const T shift : {T(-100), T(-1), T(0.5), T(37)}) {
    SCOPED_TRACE(shift);
    std::vector<T> moved = x;
    for (T& v : moved) v += shift;
    const std::vector<T> got = Projected(moved);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(got[i], base[i], tol) << i;
  }
}

TYPED_TEST(SimplexProjection, RandomVectorsAgreeWithABisectionReference) {
  using T = TypeParam;
  const double tol = std::is_same_v<T, float> ? 2e-6 : 1e-14;
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  // The lower bound of 1 matters, as the reference cannot take an empty vector.
  std::uniform_int_distribution<int> length(1, 60);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = length(rng);
    // Small spreads tend to keep many entries positive, large ones only a few, so the cut-off
    // falls at varied places.
    const double scale = trial % 3 == 0 ? 0.05 : (trial % 3 == 1 ? 1.0 : 20.0);
    std::vector<T> x(n);
    std::vector<double> exact(n);
    for (int i = 0; i < n; ++i) {
      x[i] = static_cast<T>(normal(rng) * scale);
      // Widened from the already rounded x[i], so both methods see the same input. Passing the
      // unrounded draw would count float rounding of the input as projection error.
      exact[i] = static_cast<double>(x[i]);
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n);
    const std::vector<T> got = Projected(x);
    const std::vector<long double> want = ReferenceProjection(exact);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      // The tolerance grows with the input's size but not below scale 1, because results can reach
      // 1 even when inputs are small.
      EXPECT_NEAR(static_cast<double>(got[i]), static_cast<double>(want[i]), tol * std::max(1.0, scale)) << i;
      EXPECT_GE(got[i], T(0));
      sum += got[i];
    }
    // Checked apart from the entries: 60 float errors of 2e-6 could add up to 1.2e-4 and still
    // pass one by one.
    EXPECT_NEAR(sum, 1.0, (std::is_same_v<T, float> ? 1e-5 : 1e-13));
  }
}

TYPED_TEST(SimplexProjection, HugeMagnitudesGiveAFiniteShift) {
  using T = TypeParam;
  // In double 1 - 1e17 rounds to -1e17, so even t_0 comes out 0. Position 0 still counts, the shift
  // is 1 - 1e17 = -1e17 and both entries end at 0, not at +infinity.
  const std::vector<T> got = Projected(std::vector<T>{T(1e17), T(0)});
  // Exact equality holds because T(1e17) plus the shift cancels completely. The entries then sum
  // to 0, not 1: doubles near 1e17 are 16 apart, so the 1 is lost in the shift.
  EXPECT_EQ(got, (std::vector<T>{0, 0}));
}

TYPED_TEST(SimplexProjection, RefusesNonFiniteEntriesBeforeChangingAnything) {
  using T = TypeParam;
  struct Case {
    const char* label;
    T value;
  };
  for (const Case& c :
       {Case{"NaN", std::numeric_limits<T>::quiet_NaN()}, Case{"+inf", std::numeric_limits<T>::infinity()},
        Case{"-inf", -std::numeric_limits<T>::infinity()}}) {
    SCOPED_TRACE(c.label);
    std::vector<T> x{0.5, 2, 1, c.value, 3};
    EXPECT_THROW_SOURCE_MESSAGE(SimplexProjectionOfRealPtrInPlace(std::vector<int64_t>(5), x.data()),
                                std::invalid_argument, "SimplexProjectionOfRealPtrInPlace",
                                "Invalid argument, vector has a non-finite value at position 3.");
    // Entries on both sides of the bad one must be intact, so the scan has to finish before the
    // first write.
    EXPECT_EQ(x[0], T(0.5));
    EXPECT_EQ(x[4], T(3));
    Eigen::Matrix<T, Eigen::Dynamic, 1> v(2);
    v << c.value, 1;
    // The source named is still the pointer form, so the container form has to leave this check to
    // it.
    EXPECT_THROW_SOURCE_MESSAGE(SimplexProjectionOfRealVectorInPlace(v), std::invalid_argument,
                                "SimplexProjectionOfRealPtrInPlace",
                                "Invalid argument, vector has a non-finite value at position 0.");
  }
}

TYPED_TEST(SimplexProjection, NullPointer) {
  using T = TypeParam;
  // Null is refused even for length 0, so the null check must come before any early return for
  // empty input.
  for (const size_t n : {0, 3}) {
    SCOPED_TRACE(n);
    EXPECT_THROW_SOURCE_MESSAGE(SimplexProjectionOfRealPtrInPlace<T>(std::vector<int64_t>(n), nullptr),
                                std::invalid_argument, "SimplexProjectionOfRealPtrInPlace",
                                "Invalid argument, vector_ptr is null but must not be.");
  }
  T one = 5;
  // A valid pointer with length 0 is a no-op; treating it as one entry would turn 5 into 1.
  SimplexProjectionOfRealPtrInPlace(std::vector<int64_t>(), &one);
  EXPECT_EQ(one, T(5));
}

TYPED_TEST(SimplexProjection, EmptyContainersOfAllKindsComeBackUnchanged) {
  using T = TypeParam;
  using Col = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  using Row = Eigen::Matrix<T, 1, Eigen::Dynamic>;
  std::vector<T> v;
  Col c;
  Row r;
  SimplexProjectionOfRealVectorInPlace(v);
  SimplexProjectionOfRealVectorInPlace(c);
  SimplexProjectionOfRealVectorInPlace(r);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(c.size(), 0);
  EXPECT_EQ(r.size(), 0);
  // Outputs start with two entries, so the calls below must shrink them and not merely skip the
  // copy.
  std::vector<T> vo{1, 2};
  Col co = Col::Ones(2);
  Row ro = Row::Ones(2);
  SimplexProjectionOfRealVector(v, vo);
  SimplexProjectionOfRealVector(c, co);
  SimplexProjectionOfRealVector(r, ro);
  EXPECT_TRUE(vo.empty());
  EXPECT_EQ(co.size(), 0);
  EXPECT_EQ(ro.size(), 0);
  EXPECT_TRUE(SimplexProjectionOfRealVector(v).empty());
  EXPECT_EQ(SimplexProjectionOfRealVector(c).size(), 0);
  EXPECT_EQ(SimplexProjectionOfRealVector(r).size(), 0);
}

TYPED_TEST(SimplexProjection, ContainerForms) {
  using T = TypeParam;
  using Col = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  using Row = Eigen::Matrix<T, 1, Eigen::Dynamic>;
  const std::vector<T> x{0.5, 0.4, 0.3};
  const std::vector<T> want = Projected(x);
  const Col xc = Eigen::Map<const Col>(x.data(), 3);
  const Row xr = Eigen::Map<const Row>(x.data(), 3);
  const Col wc = Eigen::Map<const Col>(want.data(), 3);
  const Row wr = Eigen::Map<const Row>(want.data(), 3);

  EXPECT_EQ(SimplexProjectionOfRealVector(x), want);
  EXPECT_EQ(SimplexProjectionOfRealVector(xc), wc);
  EXPECT_EQ(SimplexProjectionOfRealVector(xr), wr);
  // Outputs start empty, so the function has to size them itself.
  std::vector<T> vo;
  Col co;
  Row ro;
  SimplexProjectionOfRealVector(x, vo);
  SimplexProjectionOfRealVector(xc, co);
  SimplexProjectionOfRealVector(xr, ro);
  EXPECT_EQ(vo, want);
  EXPECT_EQ(co, wc);
  EXPECT_EQ(ro, wr);
  // in and out as one object.
  std::vector<T> same = x;
  // Resizing or clearing the output before reading the input would destroy the data here.
  SimplexProjectionOfRealVector(same, same);
  EXPECT_EQ(same, want);
  Col cs = xc;
  SimplexProjectionOfRealVectorInPlace(cs);
  EXPECT_EQ(cs, wc);
  Row rs = xr;
  SimplexProjectionOfRealVectorInPlace(rs);
  EXPECT_EQ(rs, wr);
}

TYPED_TEST(SimplexProjection, RowProjectionEqualsPerRowProjection) {
  using T = TypeParam;
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  std::vector<int> row_counts;
  for (int r = 0; r <= 17; ++r) row_counts.push_back(r);
  row_counts.push_back(100);
  for (const int rows : row_counts) {
    SCOPED_TRACE(rows);
    RowMajorMatrix<T> m(rows, 7);
    for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(normal(rng));
    RowMajorMatrix<T> want = m;
    for (int i = 0; i < rows; ++i) {
      // Row i starts at offset i * 7 only because storage is row-major and contiguous.
      SimplexProjectionOfRealPtrInPlace(std::vector<int64_t>(7), want.data() + i * 7);
    }
    ProjectMatrixRowsOntoSimplexMultiThreaded(&m);
    EXPECT_TRUE(m == want);
  }
}

TYPED_TEST(SimplexProjection, MatrixWithRowsButNoColumnsIsUnchanged) {
  using T = TypeParam;
  RowMajorMatrix<T> m(5, 0);
  ProjectMatrixRowsOntoSimplexMultiThreaded(&m);
  EXPECT_EQ(m.rows(), 5);
  EXPECT_EQ(m.cols(), 0);
}

TEST(ProjectMatrixRowsOntoSimplexMultiThreaded, FailureInALaterBlockReachesTheCaller) {
  // 100 rows: blocks of 26, 26, 26 and 22 rows; row 90 lies in the last block, on the third
  // started thread.
  RowMajorMatrix<float> m = RowMajorMatrix<float>::Ones(100, 5);
  // The blocks start at rows 0, 26, 52 and 78. The position in the message is the column within
  // the row, 2, not the row number.
  m(90, 2) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowsOntoSimplexMultiThreaded(&m), std::invalid_argument,
                              "SimplexProjectionOfRealPtrInPlace",
                              "Invalid argument, vector has a non-finite value at position 2.");
  // The calling thread's own rows were projected.
  EXPECT_FLOAT_EQ(m(0, 0), 0.2f);
}

TEST(ProjectMatrixRowsOntoSimplexMultiThreaded, OwnBlocksFailureWinsOverALaterOne) {
  RowMajorMatrix<double> m = RowMajorMatrix<double>::Ones(100, 5);
  // Row 3 is in the calling thread's block and row 60 in the third one. Their bad columns differ,
  // 1 against 4, so the message shows which failure was reported.
  m(3, 1) = std::numeric_limits<double>::infinity();
  m(60, 4) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowsOntoSimplexMultiThreaded(&m), std::invalid_argument,
                              "SimplexProjectionOfRealPtrInPlace",
                              "Invalid argument, vector has a non-finite value at position 1.");
}

TEST(ProjectMatrixRowRangeOntoSimplexWorker, RefusesBadArguments) {
  RowMajorMatrix<float> m = RowMajorMatrix<float>::Ones(4, 2);
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowRangeOntoSimplexWorker(&m, 0, 4, 0), std::invalid_argument,
                              "ProjectMatrixRowRangeOntoSimplexWorker",
                              "Invalid argument, chunk must be positive.");
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowRangeOntoSimplexWorker(&m, 0, 5, 2), std::invalid_argument,
                              "ProjectMatrixRowRangeOntoSimplexWorker",
                              "Invalid argument, rows [0,5) are not within the 4 rows.");
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowRangeOntoSimplexWorker(&m, 3, 2, 2), std::invalid_argument,
                              "ProjectMatrixRowRangeOntoSimplexWorker",
                              "Invalid argument, rows [3,2) are not within the 4 rows.");
  EXPECT_THROW_SOURCE_MESSAGE(ProjectMatrixRowRangeOntoSimplexWorker<float>(nullptr, 0, 0, 1),
                              std::invalid_argument, "ProjectMatrixRowRangeOntoSimplexWorker",
                              "Invalid argument, matrix_ptr is null but must not be.");
  // Rows 1 and 2 only.
  ProjectMatrixRowRangeOntoSimplexWorker(&m, 1, 3, 1);
  // The range is half-open. Rows 0 and 3 still hold ones, while (1, 1) shifts by (1 - 2) / 2 =
  // -0.5 to (0.5, 0.5).
  EXPECT_EQ(m(0, 0), 1.0f);
  EXPECT_EQ(m(1, 0), 0.5f);
  EXPECT_EQ(m(2, 1), 0.5f);
  EXPECT_EQ(m(3, 1), 1.0f);
}

TEST(NormalizeRealVectorOntoSimplex, ScalesByTheSum) {
  std::vector<double> a{1, 3};
  EXPECT_EQ(NormalizeRealVectorOntoSimplex(a), 4.0);
  EXPECT_EQ(a, (std::vector<double>{0.25, 0.75}));
  std::vector<float> zeros{0, 0};
  // A zero sum must leave the entries alone, since 0 / 0 would make them NaN.
  EXPECT_EQ(NormalizeRealVectorOntoSimplex(zeros), 0.0);
  EXPECT_EQ(zeros, (std::vector<float>{0, 0}));
  std::vector<float> empty;
  EXPECT_EQ(NormalizeRealVectorOntoSimplex(empty), 0.0);
  std::vector<float> with_nan{1, std::numeric_limits<float>::quiet_NaN()};
  // NaN is passed on here, not refused as in the projection: the sum is NaN, and dividing by it
  // makes the 1 NaN too.
  EXPECT_TRUE(std::isnan(NormalizeRealVectorOntoSimplex(with_nan)));
  EXPECT_TRUE(std::isnan(with_nan[0]) && std::isnan(with_nan[1]));
}

TEST(NormalizeRealVectorOntoSimplex, RefusesNegativeWeights) {
  // The sum is 1, so looking at the sum alone would not reveal the negative entry.
  std::vector<double> w{2, -1};
  EXPECT_THROW_SOURCE_MESSAGE(NormalizeRealVectorOntoSimplex(w), std::invalid_argument,
                              "NormalizeRealVectorOntoSimplex",
                              "Invalid argument, weight_vector must not contain negative elements.");
  EXPECT_EQ(w, (std::vector<double>{2, -1}));
}

}  // namespace
}  // namespace tarnella
