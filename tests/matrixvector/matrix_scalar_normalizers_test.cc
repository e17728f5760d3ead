#include "matrixvector/matrix_scalar_normalizers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::Tolerance;

template <typename T>
class ScalarNormalizers : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ScalarNormalizers, FloatingTypes);

constexpr const char* kUnknownForm = "Unknown normalization form.";
constexpr const char* kNegativeP = "pvalue must be non-negative.";

// A vector of normalisers as a one-column matrix, for the matrix comparisons.
template <typename T>
RowMajorMatrix<T> Column(const std::vector<double>& values) {
  RowMajorMatrix<T> m(static_cast<Eigen::Index>(values.size()), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = static_cast<T>(values[i]);
  return m;
}

// Either a value (or vector of values) or a refusal with its function and text.
struct Expected {
  std::vector<double> values;
  const char* function = nullptr;
  std::string text;
};
Expected ExpectValues(std::vector<double> values) { return Expected{std::move(values), nullptr, ""}; }
Expected Refused(const char* function, std::string text) { return Expected{{}, function, std::move(text)}; }

template <typename T>
void ExpectGlobal(const RowMajorMatrix<T>& m, MatrixScalarNormalizationForm form, bool subtract, double p,
                  const Expected& want) {
  if (want.function != nullptr) {
    EXPECT_THROW_SOURCE_MESSAGE(ComputeGlobalNormalizer(m, form, subtract, p), std::invalid_argument,
                                want.function, want.text);
    return;
  }
  const double got = ComputeGlobalNormalizer(m, form, subtract, p);
  // Computed in T and widened.
  if (!std::isnan(got)) {
    EXPECT_EQ(static_cast<double>(static_cast<T>(got)), got);
  }
  EXPECT_TRUE(Near<T>(Column<T>({got}), Column<T>(want.values), Tolerance<T>()));
}

template <typename T>
void ExpectVector(const std::function<Eigen::Matrix<T, Eigen::Dynamic, 1>()>& call, const Expected& want) {
  if (want.function != nullptr) {
    EXPECT_THROW_SOURCE_MESSAGE(call(), std::invalid_argument, want.function, want.text);
    return;
  }
  EXPECT_TRUE(Near<T>(RowMajorMatrix<T>(call()), Column<T>(want.values), Tolerance<T>()));
}

struct TableCase {
  const char* label;
  int form;
  double p;
  Expected global, rows, cols;
};

template <typename T>
void RunTable(const RowMajorMatrix<T>& m, bool subtract, const std::vector<TableCase>& cases) {
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto form = static_cast<MatrixScalarNormalizationForm>(c.form);
    {
      SCOPED_TRACE("global");
      ExpectGlobal<T>(m, form, subtract, c.p, c.global);
    }
    {
      SCOPED_TRACE("rows");
      ExpectVector<T>([&] { return ComputeRowNormalizers(m, form, subtract, c.p); }, c.rows);
    }
    {
      SCOPED_TRACE("columns");
      ExpectVector<T>([&] { return ComputeColNormalizers(m, form, subtract, c.p); }, c.cols);
    }
  }
}

TYPED_TEST(ScalarNormalizers, EveryFormOnATwoByTwoMatrix) {
  using T = TypeParam;
  const char* kG = "ComputeGlobalNormalizer";
  const char* kR = "ComputeRowNormalizers";
  const char* kC = "ComputeColNormalizers";
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {3, 4}});
  for (bool subtract : {false, true}) {
    SCOPED_TRACE(subtract ? "subtracting" : "dividing");
    RunTable<T>(
        m, subtract,
        {
            {"minimum", 0, 2, ExpectValues({1}), ExpectValues({1, 3}), ExpectValues({1, 2})},
            {"maximum", 1, 2, ExpectValues({4}), ExpectValues({2, 4}), ExpectValues({3, 4})},
            {"sum (pvalue ignored)", 2, -1, ExpectValues({10}), ExpectValues({3, 7}), ExpectValues({4, 6})},
            {"mean", 3, 2, ExpectValues({2.5}), ExpectValues({1.5, 3.5}), ExpectValues({2, 3})},
            {"product", 4, 2, ExpectValues({24}), ExpectValues({2, 12}), ExpectValues({3, 8})},
            {"trace", 5, 2, ExpectValues({5}), Refused(kR, "Unable to compute trace on row-vectors."),
             Refused(kC, "Unable to compute trace on col-vectors.")},
            {"variance", 7, 2, Refused(kG, kUnknownForm), Refused(kR, kUnknownForm), ExpectValues({1, 1})},
            {"standard deviation", 8, 2, Refused(kG, kUnknownForm), Refused(kR, kUnknownForm),
             ExpectValues({1, 1})},
            {"form 10", 10, 2, Refused(kG, kUnknownForm), Refused(kR, kUnknownForm),
             Refused(kC, kUnknownForm)},
            {"form -1", -1, 2, Refused(kG, kUnknownForm), Refused(kR, kUnknownForm),
             Refused(kC, kUnknownForm)},
            {"p = 2", 6, 2, ExpectValues({std::sqrt(30.0)}), ExpectValues({std::sqrt(5.0), 5}),
             ExpectValues({std::sqrt(10.0), std::sqrt(20.0)})},
            {"p = 1", 6, 1, ExpectValues({10}), ExpectValues({3, 7}), ExpectValues({4, 6})},
            {"p = 0", 6, 0, ExpectValues({4}), ExpectValues({2, 2}), ExpectValues({2, 2})},
            {"p = +inf", 6, kInf, ExpectValues({4}), ExpectValues({2, 4}), ExpectValues({3, 4})},
            {"p = 3", 6, 3, ExpectValues({std::cbrt(100.0)}), ExpectValues({std::cbrt(9.0), std::cbrt(91.0)}),
             ExpectValues({std::cbrt(28.0), std::cbrt(72.0)})},
            // Only the row p-norms take a negative or NaN p, through the row norms.
            {"p = -1", 6, -1, Refused("ComputeGlobalPNorm", kNegativeP), ExpectValues({2.0 / 3, 12.0 / 7}),
             Refused("ComputeColPNorms", kNegativeP)},
            {"p = NaN", 6, kNaN, Refused("ComputeGlobalPNorm", kNegativeP), ExpectValues({kNaN, kNaN}),
             Refused("ComputeColPNorms", kNegativeP)},
        });
  }
  // No normalization is 1 when dividing and 0 when subtracting, for every scope.
  const RowMajorMatrix<T> tall = RowMajorMatrix<T>::Zero(3, 2);
  RunTable<T>(tall, false,
              {{"none, dividing", 9, 2, ExpectValues({1}), ExpectValues({1, 1, 1}), ExpectValues({1, 1})}});
  RunTable<T>(
      tall, true,
      {{"none, subtracting", 9, 2, ExpectValues({0}), ExpectValues({0, 0, 0}), ExpectValues({0, 0})}});
}

TYPED_TEST(ScalarNormalizers, MatricesWithoutEntries) {
  using T = TypeParam;
  const char* kG = "ComputeGlobalNormalizer";
  const T max = std::numeric_limits<T>::max();
  // The minimum, maximum and mean of no entries are read as 0, so dividing by them is refused.
  const auto too_small = [](const char* name) {
    return std::string("Unable to normalize matrix by ") + name + " coefficient = 0 which is too small.";
  };
  const RowMajorMatrix<T> no_rows(0, 3);
  RunTable<T>(
      no_rows, false,
      {
          {"minimum", 0, 2, Refused(kG, too_small("minimum")), ExpectValues({}),
           ExpectValues({max, max, max})},
          {"maximum", 1, 2, Refused(kG, too_small("maximum")), ExpectValues({}),
           ExpectValues({-max, -max, -max})},
          {"sum", 2, 2, Refused(kG, too_small("sum")), ExpectValues({}), ExpectValues({0, 0, 0})},
          {"mean", 3, 2, Refused(kG, too_small("mean")), ExpectValues({}), ExpectValues({0, 0, 0})},
          {"product", 4, 2, ExpectValues({1}), ExpectValues({}), ExpectValues({1, 1, 1})},
          {"trace", 5, 2, Refused(kG, too_small("trace")),
           Refused("ComputeRowNormalizers", "Unable to compute trace on row-vectors."),
           Refused("ComputeColNormalizers", "Unable to compute trace on col-vectors.")},
          {"p = 2", 6, 2, Refused(kG, too_small("pNorm")), ExpectValues({}), ExpectValues({0, 0, 0})},
          {"p = 3", 6, 3, Refused(kG, too_small("pNorm")), ExpectValues({}), ExpectValues({0, 0, 0})},
          {"p = +inf", 6, kInf, Refused(kG, too_small("pNorm")), ExpectValues({}), ExpectValues({0, 0, 0})},
          {"variance", 7, 2, Refused(kG, kUnknownForm), Refused("ComputeRowNormalizers", kUnknownForm),
           ExpectValues({0, 0, 0})},
          {"none", 9, 2, ExpectValues({1}), ExpectValues({}), ExpectValues({1, 1, 1})},
      });
  RunTable<T>(no_rows, true,
              {
                  {"minimum", 0, 2, ExpectValues({0}), ExpectValues({}), ExpectValues({max, max, max})},
                  {"maximum", 1, 2, ExpectValues({0}), ExpectValues({}), ExpectValues({-max, -max, -max})},
                  {"mean", 3, 2, ExpectValues({0}), ExpectValues({}), ExpectValues({0, 0, 0})},
                  {"p = 0", 6, 0, ExpectValues({0}), ExpectValues({}), ExpectValues({0, 0, 0})},
                  {"trace", 5, 2, ExpectValues({0}),
                   Refused("ComputeRowNormalizers", "Unable to compute trace on row-vectors."),
                   Refused("ComputeColNormalizers", "Unable to compute trace on col-vectors.")},
                  {"p = -1 is refused even without entries", 6, -1, Refused("ComputeGlobalPNorm", kNegativeP),
                   ExpectValues({}), Refused("ComputeColPNorms", kNegativeP)},
              });
  const RowMajorMatrix<T> no_columns(3, 0);
  RunTable<T>(no_columns, true,
              {
                  {"minimum", 0, 2, ExpectValues({0}), ExpectValues({0, 0, 0}), ExpectValues({})},
                  {"maximum", 1, 2, ExpectValues({0}), ExpectValues({0, 0, 0}), ExpectValues({})},
                  {"sum", 2, 2, ExpectValues({0}), ExpectValues({0, 0, 0}), ExpectValues({})},
                  {"mean: 0 / 0 per row", 3, 2, ExpectValues({0}), ExpectValues({kNaN, kNaN, kNaN}),
                   ExpectValues({})},
                  {"product", 4, 2, ExpectValues({1}), ExpectValues({1, 1, 1}), ExpectValues({})},
                  {"p = 2", 6, 2, ExpectValues({0}), ExpectValues({0, 0, 0}), ExpectValues({})},
                  {"p = -inf on the rows", 6, -kInf, Refused("ComputeGlobalPNorm", kNegativeP),
                   ExpectValues({0, 0, 0}), Refused("ComputeColPNorms", kNegativeP)},
              });
}

TYPED_TEST(ScalarNormalizers, GlobalNormalizerCases) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> m;
    int form;
    bool subtract;
    double p;
    Expected want;
  };
  const char* kG = "ComputeGlobalNormalizer";
  for (const Case& c : {
           Case{"a zero sum refused when dividing", MatrixOf<T>({{1, -1}}), 2, false, 2,
                Refused(kG, "Unable to normalize matrix by sum coefficient = 0 which is too small.")},
           Case{"a zero sum returned when subtracting", MatrixOf<T>({{1, -1}}), 2, true, 2,
                ExpectValues({0})},
           Case{"a -0 maximum is zero too", MatrixOf<T>({{-0.0, -1}}), 1, false, 2,
                Refused(kG, "Unable to normalize matrix by maximum coefficient = -0 which is too small.")},
           Case{"the trace of a 2 x 3 matrix", MatrixOf<T>({{1, 2, 3}, {4, 5, 6}}), 5, false, 2,
                ExpectValues({6})},
           Case{"a negative minimum", MatrixOf<T>({{-2, 5}}), 0, false, 2, ExpectValues({-2})},
           Case{"a tiny minimum", MatrixOf<T>({{1e-30, 5}}), 0, false, 2, ExpectValues({1e-30})},
           Case{"p = 0 counts NaN, not -0", MatrixOf<T>({{0, 3}, {kNaN, -0.0}}), 6, false, 0,
                ExpectValues({2})},
           Case{"p = 3", MatrixOf<T>({{1, 2}}), 6, false, 3, ExpectValues({std::cbrt(9.0)})},
           Case{"p = 1", MatrixOf<T>({{1, 2}}), 6, false, 1, ExpectValues({3})},
           Case{"p = 2", MatrixOf<T>({{1, 2}}), 6, false, 2, ExpectValues({std::sqrt(5.0)})},
           Case{"p = +inf", MatrixOf<T>({{1, -2}}), 6, false, kInf, ExpectValues({2})},
           Case{"a NaN normaliser passes", MatrixOf<T>({{1, kNaN}}), 2, false, 2, ExpectValues({kNaN})},
           Case{"variance when subtracting", MatrixOf<T>({{1, 2}}), 7, true, 2, Refused(kG, kUnknownForm)},
       }) {
    SCOPED_TRACE(c.label);
    ExpectGlobal<T>(c.m, static_cast<MatrixScalarNormalizationForm>(c.form), c.subtract, c.p, c.want);
  }
}

// ---- Normalisation in place ----

TYPED_TEST(ScalarNormalizers, NormalisationInPlace) {
  using T = TypeParam;
  enum Scope { kGlobal, kRows, kCols };
  struct Case {
    const char* label;
    RowMajorMatrix<T> m;
    Scope scope;
    int form;
    bool subtract;
    RowMajorMatrix<T> want;
  };
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {3, 4}});
  const double r5 = 1 / std::sqrt(5.0);
  for (const Case& c : {
           Case{"sum, divide, whole", m, kGlobal, 2, false, MatrixOf<T>({{0.1, 0.2}, {0.3, 0.4}})},
           Case{"sum, divide, rows", m, kRows, 2, false,
                MatrixOf<T>({{1.0 / 3, 2.0 / 3}, {3.0 / 7, 4.0 / 7}})},
           Case{"mean, subtract, columns", m, kCols, 3, true, MatrixOf<T>({{-1, -1}, {1, 1}})},
           Case{"minimum, subtract, whole", m, kGlobal, 0, true, MatrixOf<T>({{0, 1}, {2, 3}})},
           Case{"maximum, divide, columns", m, kCols, 1, false, MatrixOf<T>({{1.0 / 3, 0.5}, {1, 1}})},
           Case{"p-norm, divide, rows", m, kRows, 6, false, MatrixOf<T>({{r5, 2 * r5}, {0.6, 0.8}})},
           Case{"none, whole", m, kGlobal, 9, false, m},
           Case{"none, rows, subtracting", m, kRows, 9, true, m},
           Case{"none, columns", m, kCols, 9, false, m},
           Case{"zero-sum rows stay", MatrixOf<T>({{0, 0}, {1, -1}, {1, 3}}), kRows, 2, false,
                MatrixOf<T>({{0, 0}, {1, -1}, {0.25, 0.75}})},
           Case{"zero-sum columns stay", MatrixOf<T>({{1, 0}, {-1, 2}}), kCols, 2, false,
                MatrixOf<T>({{1, 0}, {-1, 1}})},
           Case{"a NaN normaliser spreads", MatrixOf<T>({{kNaN, 1}, {1, 1}}), kRows, 2, true,
                MatrixOf<T>({{kNaN, kNaN}, {-1, -1}})},
           Case{"an infinite divisor gives zeros", MatrixOf<T>({{kInf, 1}, {1, 1}}), kCols, 1, false,
                MatrixOf<T>({{kNaN, 1}, {0, 1}})},
           Case{"empty stays empty", RowMajorMatrix<T>(0, 3), kCols, 2, false, RowMajorMatrix<T>(0, 3)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.m;
    const auto form = static_cast<MatrixScalarNormalizationForm>(c.form);
    if (c.scope == kGlobal) NormalizeMatrixByGlobalNormalizerInPlace(got, form, c.subtract, 2.0);
    if (c.scope == kRows) NormalizeRowsByRowNormalizersInPlace(got, form, c.subtract, 2.0);
    if (c.scope == kCols) NormalizeColsByColNormalizersInPlace(got, form, c.subtract, 2.0);
    EXPECT_TRUE(Near(got, c.want, 2 * Tolerance<T>()));
  }
}

TYPED_TEST(ScalarNormalizers, ASubnormalDivisorDividesInsteadOfOverflowing) {
  using T = TypeParam;
  // 1 / tiny overflows to inf in T, and (tiny, 0) times it was (inf, NaN); the quotient is (1, 0).
  const T tiny = std::numeric_limits<T>::min() / 16;
  const T half = tiny / 2;
  ASSERT_TRUE(std::isinf(T(1) / tiny));
  const T sum = tiny + half;  // 1.5 tiny, exact
  enum Scope { kGlobal, kRows, kCols };
  struct Case {
    const char* label;
    Scope scope;
    int form;
    RowMajorMatrix<T> m, want;
  };
  for (const Case& c : {
           Case{"sum, whole", kGlobal, 2, MatrixOf<T>({{tiny, 0}}), MatrixOf<T>({{1, 0}})},
           Case{"sum, rows", kRows, 2, MatrixOf<T>({{tiny, 0}, {1, 3}}), MatrixOf<T>({{1, 0}, {0.25, 0.75}})},
           Case{"sum, columns", kCols, 2, MatrixOf<T>({{tiny, 1}, {0, 3}}),
                MatrixOf<T>({{1, 0.25}, {0, 0.75}})},
           Case{"maximum, columns", kCols, 1, MatrixOf<T>({{tiny, 2}, {half, 4}}),
                MatrixOf<T>({{1, 0.5}, {0.5, 1}})},
           Case{"sum, rows, a quotient that rounds", kRows, 2, MatrixOf<T>({{tiny, half}}),
                MatrixOf<T>({{tiny / sum, half / sum}})},
           Case{"sum, whole, a quotient that rounds", kGlobal, 2, MatrixOf<T>({{tiny, half}}),
                MatrixOf<T>({{tiny / sum, half / sum}})},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.m;
    const auto form = static_cast<MatrixScalarNormalizationForm>(c.form);
    if (c.scope == kGlobal) NormalizeMatrixByGlobalNormalizerInPlace(got, form, false, 2.0);
    if (c.scope == kRows) NormalizeRowsByRowNormalizersInPlace(got, form, false, 2.0);
    if (c.scope == kCols) NormalizeColsByColNormalizersInPlace(got, form, false, 2.0);
    EXPECT_TRUE(SameBits(got, c.want));
  }
}

TYPED_TEST(ScalarNormalizers, SkippedColumnsKeepTheirBits) {
  using T = TypeParam;
  // The mean of (-0, -0) is -0, which is skipped: the entries stay -0 (x - (-0) would give +0).
  RowMajorMatrix<T> m = MatrixOf<T>({{-0.0, 1}, {-0.0, 3}});
  NormalizeColsByColNormalizersInPlace(m, NORMALIZE_BY_MEAN, true, 2.0);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{-0.0, -1}, {-0.0, 1}})));
}

TYPED_TEST(ScalarNormalizers, RefusalsLeaveTheMatrixUnchanged) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> m;
    std::function<void(RowMajorMatrix<T>&)> call;
    const char* function;
    const char* text;
  };
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {3, 4}});
  for (const Case& c : {
           Case{"trace, rows", m,
                [](RowMajorMatrix<T>& x) {
                  NormalizeRowsByRowNormalizersInPlace(x, NORMALIZE_BY_TRACE, false, 2);
                },
                "ComputeRowNormalizers", "Unable to compute trace on row-vectors."},
           Case{"trace, columns", m,
                [](RowMajorMatrix<T>& x) {
                  NormalizeColsByColNormalizersInPlace(x, NORMALIZE_BY_TRACE, true, 2);
                },
                "ComputeColNormalizers", "Unable to compute trace on col-vectors."},
           Case{"zero sum, whole", MatrixOf<T>({{1, -1}}),
                [](RowMajorMatrix<T>& x) {
                  NormalizeMatrixByGlobalNormalizerInPlace(x, NORMALIZE_BY_SUM, false, 2);
                },
                "ComputeGlobalNormalizer",
                "Unable to normalize matrix by sum coefficient = 0 which is too small."},
           Case{"zero sum of nothing", RowMajorMatrix<T>(0, 3),
                [](RowMajorMatrix<T>& x) {
                  NormalizeMatrixByGlobalNormalizerInPlace(x, NORMALIZE_BY_SUM, false, 2);
                },
                "ComputeGlobalNormalizer",
                "Unable to normalize matrix by sum coefficient = 0 which is too small."},
           Case{"mean of nothing", RowMajorMatrix<T>(3, 0),
                [](RowMajorMatrix<T>& x) {
                  NormalizeMatrixByGlobalNormalizerInPlace(x, NORMALIZE_BY_MEAN, false, 2);
                },
                "ComputeGlobalNormalizer",
                "Unable to normalize matrix by mean coefficient = 0 which is too small."},
           Case{"NaN p, columns", m,
                [](RowMajorMatrix<T>& x) {
                  NormalizeColsByColNormalizersInPlace(x, NORMALIZE_BY_PNORM, false, kNaN);
                },
                "ComputeColPNorms", kNegativeP},
           Case{"negative p, whole", m,
                [](RowMajorMatrix<T>& x) {
                  NormalizeMatrixByGlobalNormalizerInPlace(x, NORMALIZE_BY_PNORM, false, -2);
                },
                "ComputeGlobalPNorm", kNegativeP},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.m;
    EXPECT_THROW_SOURCE_MESSAGE(c.call(got), std::invalid_argument, c.function, c.text);
    EXPECT_TRUE(SameBits(got, c.m));
  }
  // Subtracting the minimum or mean of nothing changes nothing.
  RowMajorMatrix<T> empty(0, 3);
  NormalizeMatrixByGlobalNormalizerInPlace(empty, NORMALIZE_BY_MINIMUM, true, 2);
  NormalizeRowsByRowNormalizersInPlace(empty, NORMALIZE_BY_MAXIMUM, true, 2);
  EXPECT_EQ(empty.rows(), 0);
}

TEST(ScalarNormalizersFloat, DivisionIsAProductWithTheRoundedReciprocal) {
  // 5 times the float nearest 1/3 is 1.66666675, not the float quotient 5/3 = 1.66666663; 3 becomes 1.
  const RowMajorMatrix<float> want = MatrixOf<float>({{1, 1.66666675f, -1.66666675f}});
  RowMajorMatrix<float> whole = MatrixOf<float>({{3, 5, -5}});
  NormalizeMatrixByGlobalNormalizerInPlace(whole, NORMALIZE_BY_SUM, false, 2);
  EXPECT_TRUE(SameBits(whole, want));
  RowMajorMatrix<float> rows = MatrixOf<float>({{3, 5, -5}});
  NormalizeRowsByRowNormalizersInPlace(rows, NORMALIZE_BY_SUM, false, 2);
  EXPECT_TRUE(SameBits(rows, want));
  RowMajorMatrix<float> cols = MatrixOf<float>({{3}, {5}, {-5}});
  NormalizeColsByColNormalizersInPlace(cols, NORMALIZE_BY_SUM, false, 2);
  EXPECT_TRUE(SameBits<float>(cols, want.transpose()));
  EXPECT_NE(1.66666675f, 5.0f / 3.0f);
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
