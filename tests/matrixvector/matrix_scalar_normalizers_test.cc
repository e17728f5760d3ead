#include "matrixvector/matrix_scalar_normalizers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "matrixvector/transformation_driver_test_helpers.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"
#include "utils/RowTiles.h"
#include "utils/vector_dispatch.h"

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

// ---- At any scale of the data ----

// The mean subtracted from the rows, the columns and the whole of data far from the origin against
// their spread, against NumPy.
TYPED_TEST(ScalarNormalizers, MeanSubtractionFarFromTheOriginAgreesWithNumPy) {
  using T = TypeParam;
  using ::tarnella::testing::ExpectLikeNumPyFarFromTheOrigin;
  ExpectLikeNumPyFarFromTheOrigin<T>("cols_centred", [](const RowMajorMatrix<T>& x) {
    RowMajorMatrix<T> m = x;
    NormalizeColsByColNormalizersInPlace(m, NORMALIZE_BY_MEAN, true, 2.0);
    return m;
  });
  ExpectLikeNumPyFarFromTheOrigin<T>("rows_centred", [](const RowMajorMatrix<T>& x) {
    RowMajorMatrix<T> m = x;
    NormalizeRowsByRowNormalizersInPlace(m, NORMALIZE_BY_MEAN, true, 2.0);
    return m;
  });
  ExpectLikeNumPyFarFromTheOrigin<T>("all_centred", [](const RowMajorMatrix<T>& x) {
    RowMajorMatrix<T> m = x;
    NormalizeMatrixByGlobalNormalizerInPlace(m, NORMALIZE_BY_MEAN, true, 2.0);
    return m;
  });
}

namespace at_scale {

using ::tarnella::testing::ExpectChainStartsWith;
using ::tarnella::testing::LevelsOfThisMachine;
using ::tarnella::testing::ThrownBy;
using ::tarnella::testing::Transformed;
using ::tarnella::testing::VectorLevelCap;

// The references of tests/data/matrixvector/make_scale_fixtures_normalizations.py.
RowMajorMatrix<double> Reference(const std::string& name) {
  const std::string path =
      std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/scale_normalizations/" + name + ".npy";
  return matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<double>(path.c_str(), nullptr, false, 0, 0);
}

// What a normalisation divides by: each row, each column, or the whole matrix. Scaling one row leaves
// the result of a normalisation of the rows as it was, and scaling one column that of the columns.
enum class Along { kRows, kColumns, kWhole };

// What a normaliser adds up: squares (the 2-norm and the variance), magnitudes or signed entries (the
// 1-norm, the sum and the mean), or powers taken by pow (the 3-norm), whose results power-of-two scaling
// need not carry exactly.
enum class Adds { kSquares, kEntries, kPowers };

template <typename T>
struct Invariant {
  const char* label;
  const char* reference;
  Along along;
  std::function<void(RowMajorMatrix<T>&)> apply;
  Adds adds;
};

template <typename T>
std::vector<Invariant<T>> InvariantNormalizations() {
  using Form = MatrixScalarNormalizationForm;
  const auto rows = [](Form form, double p) {
    return [=](RowMajorMatrix<T>& m) { NormalizeRowsByRowNormalizersInPlace(m, form, false, p); };
  };
  const auto cols = [](Form form, double p) {
    return [=](RowMajorMatrix<T>& m) { NormalizeColsByColNormalizersInPlace(m, form, false, p); };
  };
  const auto whole = [](Form form, double p) {
    return [=](RowMajorMatrix<T>& m) { NormalizeMatrixByGlobalNormalizerInPlace(m, form, false, p); };
  };
  const auto pnormrows = [](double p) {
    return [=](RowMajorMatrix<T>& m) { NormalizeRowsByRowPNorm(m, p); };
  };
  return {
      {"PNORMROWNORMALIZE, p = 1", "rows_p1", Along::kRows, pnormrows(1), Adds::kEntries},
      {"PNORMROWNORMALIZE, p = 2", "rows_p2", Along::kRows, pnormrows(2), Adds::kSquares},
      {"PNORMROWNORMALIZE, p = 3", "rows_p3", Along::kRows, pnormrows(3), Adds::kPowers},
      {"rows by their 2-norm", "rows_p2", Along::kRows, rows(NORMALIZE_BY_PNORM, 2), Adds::kSquares},
      {"rows by their sum", "rows_sum", Along::kRows, rows(NORMALIZE_BY_SUM, 2), Adds::kEntries},
      {"rows by their mean", "rows_mean", Along::kRows, rows(NORMALIZE_BY_MEAN, 2), Adds::kEntries},
      {"columns by their 1-norm", "cols_p1", Along::kColumns, cols(NORMALIZE_BY_PNORM, 1), Adds::kEntries},
      {"columns by their 2-norm", "cols_p2", Along::kColumns, cols(NORMALIZE_BY_PNORM, 2), Adds::kSquares},
      {"columns by their 3-norm", "cols_p3", Along::kColumns, cols(NORMALIZE_BY_PNORM, 3), Adds::kPowers},
      {"columns by their sum", "cols_sum", Along::kColumns, cols(NORMALIZE_BY_SUM, 2), Adds::kEntries},
      {"columns by their mean", "cols_mean", Along::kColumns, cols(NORMALIZE_BY_MEAN, 2), Adds::kEntries},
      {"columns by their standard deviation", "cols_std", Along::kColumns,
       cols(NORMALIZE_BY_STANDARD_DEVIATION, 2), Adds::kSquares},
      {"matrix by its 1-norm", "all_p1", Along::kWhole, whole(NORMALIZE_BY_PNORM, 1), Adds::kEntries},
      {"matrix by its 2-norm", "all_p2", Along::kWhole, whole(NORMALIZE_BY_PNORM, 2), Adds::kSquares},
      {"matrix by its 3-norm", "all_p3", Along::kWhole, whole(NORMALIZE_BY_PNORM, 3), Adds::kPowers},
      {"matrix by its sum", "all_sum", Along::kWhole, whole(NORMALIZE_BY_SUM, 2), Adds::kEntries},
      {"matrix by its mean", "all_mean", Along::kWhole, whole(NORMALIZE_BY_MEAN, 2), Adds::kEntries},
      {"ROWVARIANCENORMALIZEMEANSUBTRACT", "standardized", Along::kColumns,
       [](RowMajorMatrix<T>& m) { ApplyRowMeanSubtractVarianceNormalizeInPlace(m); }, Adds::kSquares},
  };
}

// A scaling of the data of the report: the whole matrix, or one row or one column, which is taken at
// position 0 (the first of a SIMD group) and at position 4 (a column left over after the groups of a
// 5-column float matrix).
struct Scaling {
  const char* label;
  Along along;
  double factor;
};

template <typename T>
std::vector<Scaling> ScalingsOfTheReport() {
  if (sizeof(T) == sizeof(float)) {
    return {{"all times 1e20", Along::kWhole, 1e20},
            {"all times 1e-20", Along::kWhole, 1e-20},
            {"all times 1e-25", Along::kWhole, 1e-25},
            {"all near the largest float", Along::kWhole, 1.5e38},
            {"a row times 2e19", Along::kRows, 2e19},
            {"a row times 1e-25", Along::kRows, 1e-25},
            {"a row near the largest float", Along::kRows, 1.5e38},
            {"a column times 1e19", Along::kColumns, 1e19},
            {"a column times 1e-25", Along::kColumns, 1e-25},
            {"a column near the largest float", Along::kColumns, 1.5e38}};
  }
  return {{"all times 1e160", Along::kWhole, 1e160},
          {"all times 1e-160", Along::kWhole, 1e-160},
          {"all times 1e-170", Along::kWhole, 1e-170},
          {"all near the largest double", Along::kWhole, 8e307},
          {"a row times 1e155", Along::kRows, 1e155},
          {"a row times 1e-170", Along::kRows, 1e-170},
          {"a column times 1e155", Along::kColumns, 1e155},
          {"a column times 1e-170", Along::kColumns, 1e-170},
          {"a column near the largest double", Along::kColumns, 8e307}};
}

// x with its vector `index` (a row or a column, as `along` says; all of x for kWhole) exchanged with
// vector 0 and then multiplied by the factor, rounded to T: vector 0's content lands scaled at `index`.
template <typename T>
RowMajorMatrix<T> Scaled(RowMajorMatrix<double> x, Along along, Eigen::Index index, double factor) {
  if (along == Along::kRows) {
    x.row(0).swap(x.row(index));
    x.row(index) *= factor;
  } else if (along == Along::kColumns) {
    x.col(0).swap(x.col(index));
    x.col(index) *= factor;
  } else {
    x *= factor;
  }
  return x.cast<T>();
}

template <typename T>
RowMajorMatrix<double> Exchanged(RowMajorMatrix<double> x, Along along, Eigen::Index index) {
  if (along == Along::kRows) x.row(0).swap(x.row(index));
  if (along == Along::kColumns) x.col(0).swap(x.col(index));
  return x;
}

template <typename T>
constexpr double ScaleTolerance() {
  return sizeof(T) == sizeof(float) ? 2e-6 : 1e-13;
}

// |got - want| <= tolerance * max(1, largest |want|) everywhere.
template <typename T>
::testing::AssertionResult CloseTo(const RowMajorMatrix<T>& got, const RowMajorMatrix<double>& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) return ::testing::AssertionFailure() << "shape";
  const double bound = ScaleTolerance<T>() * std::max(1.0, want.cwiseAbs().maxCoeff());
  for (Eigen::Index i = 0; i < want.rows(); ++i) {
    for (Eigen::Index j = 0; j < want.cols(); ++j) {
      if (!(std::fabs(static_cast<double>(got(i, j)) - want(i, j)) <= bound)) {
        return ::testing::AssertionFailure()
               << "entry (" << i << ", " << j << ") is " << got(i, j) << ", want " << want(i, j);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

template <typename T>
RowMajorMatrix<T> VectorAt(const RowMajorMatrix<T>& m, Along along, Eigen::Index index) {
  if (along == Along::kRows) return m.row(index);
  if (along == Along::kColumns) return m.col(index);
  return m;
}

template <typename T>
class NormalizationsAtScale : public ::testing::Test {};
TYPED_TEST_SUITE(NormalizationsAtScale, FloatingTypes);

// The data scaled as in the report give the unscaled data's normalisation, within the rounding of T, at
// every vector level and with the same bits at every level, with the scaled row or column at position
// 0 and at position 4.
TYPED_TEST(NormalizationsAtScale, ScaledDataGiveTheUnscaledNormalization) {
  using T = TypeParam;
  const RowMajorMatrix<double> x = Reference("X");
  for (const Invariant<T>& n : InvariantNormalizations<T>()) {
    SCOPED_TRACE(n.label);
    const RowMajorMatrix<double> reference = Reference(n.reference);
    for (const Scaling& s : ScalingsOfTheReport<T>()) {
      // A scaled row changes the columns' normalisations, a scaled column the rows'.
      if (s.along != Along::kWhole && s.along != n.along) continue;
      SCOPED_TRACE(s.label);
      for (const Eigen::Index index : {Eigen::Index(0), Eigen::Index(4)}) {
        if (s.along == Along::kWhole && index != 0) continue;
        SCOPED_TRACE(::testing::Message() << "at position " << index);
        const RowMajorMatrix<T> input = Scaled<T>(x, s.along, index, s.factor);
        const RowMajorMatrix<double> want = Exchanged<T>(reference, s.along, index);
        std::vector<RowMajorMatrix<T>> results;
        for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
          const VectorLevelCap cap(level);
          RowMajorMatrix<T> got = input;
          n.apply(got);
          results.push_back(got);
        }
        EXPECT_TRUE(CloseTo(results[0], want));
        for (std::size_t level = 1; level < results.size(); ++level) {
          EXPECT_TRUE(SameBits(results[level], results[0])) << "vector level " << level;
        }
      }
    }
  }
}

// Where the scaled road runs, a row's or column's result does not depend on its place: the scaled
// vector at position 0 and at position 4 (a column left over after the SIMD groups of a 5-column float
// matrix) gives the same bits. The factors put every square beyond T or below its smallest subnormal,
// or every column sum past the largest T (a row of five need not sum past it).
TYPED_TEST(NormalizationsAtScale, TheScaledRoadGivesTheSameBitsAtEveryPosition) {
  using T = TypeParam;
  const bool is_float = sizeof(T) == sizeof(float);
  const RowMajorMatrix<double> x = Reference("X");
  const std::vector<int> squares_out = is_float ? std::vector<int>{70, -80} : std::vector<int>{520, -540};
  const int sums_out = is_float ? 126 : 1022;
  for (const Invariant<T>& n : InvariantNormalizations<T>()) {
    std::vector<int> exponents;
    if (n.along != Along::kWhole && n.adds == Adds::kSquares) exponents = squares_out;
    if (n.along == Along::kColumns && n.adds == Adds::kEntries) exponents = {sums_out};
    for (const int e : exponents) {
      SCOPED_TRACE(::testing::Message() << n.label << " times 2^" << e);
      RowMajorMatrix<T> first = Scaled<T>(x, n.along, 0, std::ldexp(1.0, e));
      RowMajorMatrix<T> fifth = Scaled<T>(x, n.along, 4, std::ldexp(1.0, e));
      n.apply(first);
      n.apply(fifth);
      EXPECT_TRUE(SameBits(VectorAt(fifth, n.along, 4), VectorAt(first, n.along, 0)));
      EXPECT_TRUE(CloseTo(first, Reference(n.reference)));
    }
  }
}

// In the normal range the normalisations keep their bits: data scaled by a power of two that keeps
// every sum of squares in range give the same bits (no scaled road runs), and the normalisers come out
// scaled by the power of two to their degree, bit for bit.
TYPED_TEST(NormalizationsAtScale, NormalRangeResultsScaleByPowersOfTwoBitForBit) {
  using T = TypeParam;
  const int k = sizeof(T) == sizeof(float) ? 40 : 300;
  const RowMajorMatrix<T> x = Reference("X").cast<T>();
  for (const int shift : {k, -k}) {
    SCOPED_TRACE(shift);
    RowMajorMatrix<T> y = x;
    y *= std::ldexp(T(1), shift);
    for (const Invariant<T>& n : InvariantNormalizations<T>()) {
      if (n.adds == Adds::kPowers) continue;
      SCOPED_TRACE(n.label);
      RowMajorMatrix<T> from_x = x;
      RowMajorMatrix<T> from_y = y;
      n.apply(from_x);
      n.apply(from_y);
      EXPECT_TRUE(SameBits(from_y, from_x));
    }
    struct Case {
      const char* label;
      int form;
      double p;
      int degree;
    };
    for (const Case& c :
         {Case{"sum", 2, 2, 1}, Case{"mean", 3, 2, 1}, Case{"1-norm", 6, 1, 1}, Case{"2-norm", 6, 2, 1},
          Case{"variance", 7, 2, 2}, Case{"standard deviation", 8, 2, 1}}) {
      SCOPED_TRACE(c.label);
      const auto form = static_cast<MatrixScalarNormalizationForm>(c.form);
      const T power = std::ldexp(T(1), c.degree * shift);
      const RowMajorMatrix<T> cols_x = ComputeColNormalizers(x, form, false, c.p) * power;
      EXPECT_TRUE(SameBits<T>(ComputeColNormalizers(y, form, false, c.p), cols_x));
      if (c.form == 7 || c.form == 8) continue;
      const RowMajorMatrix<T> rows_x = ComputeRowNormalizers(x, form, false, c.p) * power;
      EXPECT_TRUE(SameBits<T>(ComputeRowNormalizers(y, form, false, c.p), rows_x));
      EXPECT_EQ(ComputeGlobalNormalizer(y, form, false, c.p),
                ComputeGlobalNormalizer(x, form, false, c.p) * power);
    }
    // Rows of five entries, whose products scale by the fifth power.
    const int product_shift = shift / 2;
    const RowMajorMatrix<T> z = x * std::ldexp(T(1), product_shift);
    const RowMajorMatrix<T> products_x =
        ComputeRowNormalizers(x, NORMALIZE_BY_PRODUCT, false, 2) * std::ldexp(T(1), 5 * product_shift);
    EXPECT_TRUE(SameBits<T>(ComputeRowNormalizers(z, NORMALIZE_BY_PRODUCT, false, 2), products_x));
  }
}

// One case of scale_normalizations.json: the normalisers of a small matrix whose usual computation
// leaves T's range, the division by them and their subtraction, at every vector level.
template <typename T>
void CheckNormalizersAtScale(const nlohmann::json& c) {
  const Eigen::Index rows = c["rows"], cols = c["cols"];
  const std::vector<double> entries = c["matrix"].get<std::vector<double>>();
  RowMajorMatrix<T> m(rows, cols);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(entries[k]);
  const std::string scope = c["scope"];
  const auto form = static_cast<MatrixScalarNormalizationForm>(c["form"].get<int>());
  const double p = c["p"];
  const std::string out = c["out"];
  const std::string shape = std::to_string(rows) + "x" + std::to_string(cols) + " matrix ";
  const std::string type = sizeof(T) == sizeof(float) ? "float" : "double";
  const std::string form_name = MatrixScalarNormalizationFormName(form);
  const char* scope_name = scope == "rows" ? "Row" : scope == "cols" ? "Column" : "Global";
  const char* compute = scope == "rows"   ? "ComputeRowNormalizers"
                        : scope == "cols" ? "ComputeColNormalizers"
                                          : "ComputeGlobalNormalizer";
  const char* normalize = scope == "rows"   ? "NormalizeRowsByRowNormalizersInPlace"
                          : scope == "cols" ? "NormalizeColsByColNormalizersInPlace"
                                            : "NormalizeMatrixByGlobalNormalizerInPlace";
  const std::string normalizers_text = std::string(scope_name) + " " + form_name + " normalizers of " +
                                       shape + out + " " + type + " at this scale.";
  const auto normalizers_for = [&](bool subtract) -> Eigen::Matrix<T, Eigen::Dynamic, 1> {
    if (scope == "rows") return ComputeRowNormalizers(m, form, subtract, p);
    if (scope == "cols") return ComputeColNormalizers(m, form, subtract, p);
    return Eigen::Matrix<T, Eigen::Dynamic, 1>::Constant(
        1, static_cast<T>(ComputeGlobalNormalizer(m, form, subtract, p)));
  };
  const auto normalizers = [&] { return normalizers_for(false); };
  const auto apply = [&](RowMajorMatrix<T>& x, bool subtract) {
    if (scope == "rows") NormalizeRowsByRowNormalizersInPlace(x, form, subtract, p);
    if (scope == "cols") NormalizeColsByColNormalizersInPlace(x, form, subtract, p);
    if (scope == "all") NormalizeMatrixByGlobalNormalizerInPlace(x, form, subtract, p);
  };
  // The normaliser of entry (i, j).
  const auto normalizer_of = [&](const std::vector<double>& v, Eigen::Index i, Eigen::Index j) {
    return scope == "rows" ? v[i] : scope == "cols" ? v[j] : v[0];
  };
  const auto expect_error = [&](const std::function<void()>& call, const char* function,
                                const std::string& text, bool overflow) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::overflow_error& e) {
      EXPECT_TRUE(overflow);
      EXPECT_TRUE(::tarnella::testing::IsSourceMessage(e.what(), function, text));
    } catch (const std::underflow_error& e) {
      EXPECT_FALSE(overflow);
      EXPECT_TRUE(::tarnella::testing::IsSourceMessage(e.what(), function, text));
    }
  };
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    SCOPED_TRACE(::testing::Message() << "vector level " << static_cast<int>(level));
    RowMajorMatrix<T> subtracted = m;
    if (c["normalizers"].is_null()) {
      // ComputeGlobalNormalizer gives a normaliser past the largest T as an infinity, for the exponential
      // kernel to take its matrix at a smaller scale; subtracting it is refused.
      if (scope == "all" && out == "overflow") {
        EXPECT_TRUE(std::isinf(ComputeGlobalNormalizer(m, form, false, p)));
      } else {
        expect_error(normalizers, compute, normalizers_text, out == "overflow");
      }
      if (out == "overflow") {
        expect_error([&] { apply(subtracted, true); }, scope == "all" ? normalize : compute, normalizers_text,
                     true);
        EXPECT_TRUE(SameBits(subtracted, m));
      } else {
        // A normaliser below T's range leaves every x - v in T: it is subtracted rounded into T.
        const std::vector<double> rounded = c["rounded"].get<std::vector<double>>();
        const Eigen::Matrix<T, Eigen::Dynamic, 1> got = normalizers_for(true);
        ASSERT_EQ(got.size(), static_cast<Eigen::Index>(rounded.size()));
        for (std::size_t k = 0; k < rounded.size(); ++k) {
          EXPECT_NEAR(got(k), rounded[k],
                      4 * std::numeric_limits<T>::epsilon() * std::fabs(rounded[k]) +
                          std::numeric_limits<T>::denorm_min())
              << k;
        }
        const std::vector<double> differences = c["differences"].get<std::vector<double>>();
        apply(subtracted, true);
        for (Eigen::Index k = 0; k < subtracted.size(); ++k) {
          EXPECT_NEAR(subtracted.data()[k], differences[k],
                      4 * std::numeric_limits<T>::epsilon() *
                          std::max(std::fabs(differences[k]), std::fabs(static_cast<double>(m.data()[k]))))
              << k;
        }
      }
    } else {
      const std::vector<double> want = c["normalizers"].get<std::vector<double>>();
      const Eigen::Matrix<T, Eigen::Dynamic, 1> got = normalizers();
      ASSERT_EQ(got.size(), static_cast<Eigen::Index>(want.size()));
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(got(k), want[k], 4 * std::numeric_limits<T>::epsilon() * std::fabs(want[k])) << k;
      }
      apply(subtracted, true);
      for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index j = 0; j < cols; ++j) {
          const double v = normalizer_of(want, i, j);
          const double x = m(i, j);
          // A difference beyond T overflows to an infinity of its sign, as any subtraction in T does.
          if (std::fabs(x - v) > static_cast<double>(std::numeric_limits<T>::max())) {
            EXPECT_EQ(subtracted(i, j),
                      x < v ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity());
            continue;
          }
          EXPECT_NEAR(subtracted(i, j), x - v,
                      4 * std::numeric_limits<T>::epsilon() * std::max(std::fabs(x), std::fabs(v)));
        }
      }
    }
    RowMajorMatrix<T> divided = m;
    if (c["quotients"].is_null()) {
      const std::string text = std::string("Quotients by ") +
                               (scope == "rows"   ? "row"
                                : scope == "cols" ? "column"
                                                  : "global") +
                               " " + form_name + " normalizers of " + shape + "overflow " + type +
                               " at this scale.";
      expect_error([&] { apply(divided, false); }, normalize, text, true);
      EXPECT_TRUE(SameBits(divided, m));
    } else {
      const std::vector<double> want = c["quotients"].get<std::vector<double>>();
      apply(divided, false);
      for (Eigen::Index k = 0; k < divided.size(); ++k) {
        // A quotient below the normal range has lost bits to underflow, in T as in any computation.
        EXPECT_NEAR(
            divided.data()[k], want[k],
            4 * std::numeric_limits<T>::epsilon() * std::fabs(want[k]) + std::numeric_limits<T>::min())
            << k;
      }
    }
  }
}

// Normalisers whose usual computation overflows or underflows: their true values where these fit in
// T, and the error naming them where they do not; a division by them wherever its quotients fit
// (tests/data/matrixvector/scale_normalizations.json, from NumPy in long double).
TEST(ScalarNormalizersAtScale, NormalizersQuotientsAndDifferencesAgreeWithNumPy) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/scale_normalizations.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  ASSERT_FALSE(fixture["cases"].empty());
  for (const auto& c : fixture["cases"]) {
    SCOPED_TRACE(c["label"].get<std::string>());
    if (c["type"] == "float") {
      CheckNormalizersAtScale<float>(c);
    } else {
      CheckNormalizersAtScale<double>(c);
    }
  }
}

// The rows of the report: [2e19, 2e19] was zeroed (its squared norm overflowed), [1e-25, 1e-25] left
// as it was (its squared norm underflowed to 0); both are (1, 1) / sqrt(2).
TEST(ScalarNormalizersAtScale, PNormRowNormalizationOfTheReportsRows) {
  const double r = 1 / std::sqrt(2.0);
  for (double p : {2.0, 1.0, 3.0}) {
    SCOPED_TRACE(p);
    const double q = std::pow(2.0, -1 / p);
    RowMajorMatrix<float> m = MatrixOf<float>({{2e19, 2e19}, {1, 0}, {0, 1}, {1e-25, 1e-25}});
    NormalizeRowsByRowPNorm(m, p);
    EXPECT_TRUE(Near(m, MatrixOf<float>({{q, q}, {1, 0}, {0, 1}, {q, q}}), Tolerance<float>()));
  }
  EXPECT_NEAR(std::pow(2.0, -0.5), r, 1e-15);
}

// Through the transformation driver: the row and column forms, including the column kernel of a
// row-wise normalisation over a pending transposition and the other way round.
TEST(ScalarNormalizersAtScale, TheDriverGivesTheUnscaledResultInRowAndColumnForms) {
  const RowMajorMatrix<double> x = Reference("X");
  struct Case {
    const char* spec;
    Along along;  // the scaled vector of x
    Eigen::Index index;
    double factor;
    bool transposed_input;  // the transformation string transposes x back
    const char* reference;
  };
  for (const Case& c : {
           Case{"{PNORMROWNORMALIZE()}", Along::kRows, 4, 2e19, false, "rows_p2"},
           Case{"{PNORMROWNORMALIZE()}", Along::kRows, 0, 1e-25, false, "rows_p2"},
           Case{"{SCALARNORMALIZE(divide_by=PNorm,colwise)}", Along::kColumns, 4, 1e19, false, "cols_p2"},
           Case{"{SCALARNORMALIZE(divide_by=PNorm,colwise)}", Along::kColumns, 0, 1e19, false, "cols_p2"},
           Case{"{SCALARNORMALIZE(divide_by=PNorm,rowwise,TRANSPOSE())}", Along::kRows, 4, 2e19, true,
                "rows_p2"},
           Case{"{SCALARNORMALIZE(divide_by=PNorm,colwise,TRANSPOSE())}", Along::kColumns, 4, 1e19, true,
                "cols_p2"},
           Case{"{SCALARNORMALIZE(divide_by=Mean,colwise)}", Along::kColumns, 2, 1.5e38, false, "cols_mean"},
           Case{"{ROWVARIANCENORMALIZEMEANSUBTRACT()}", Along::kColumns, 2, 1e-25, false, "standardized"},
           Case{"{ROWVARIANCENORMALIZEMEANSUBTRACT()}", Along::kWhole, 0, 1e20, false, "standardized"},
           Case{"{ROWVARIANCENORMALIZEMEANSUBTRACT(TRANSPOSE())}", Along::kWhole, 0, 1e-25, true,
                "standardized"},
       }) {
    SCOPED_TRACE(::testing::Message() << c.spec << " " << c.index << " " << c.factor);
    RowMajorMatrix<double> scaled = x;
    if (c.along == Along::kRows) scaled.row(c.index) *= c.factor;
    if (c.along == Along::kColumns) scaled.col(c.index) *= c.factor;
    if (c.along == Along::kWhole) scaled *= c.factor;
    RowMajorMatrix<float> input = scaled.cast<float>();
    if (c.transposed_input) input = RowMajorMatrix<float>(input.transpose());
    EXPECT_TRUE(CloseTo(Transformed(c.spec, input), Reference(c.reference)));
  }
}

// Where the true result does not fit in float, the driver names the transformation, and the kernel
// what lies beyond float: a row product that underflows has quotients beyond float.
TEST(ScalarNormalizersAtScale, TheDriverNamesTheTransformationWhoseResultLeavesFloat) {
  struct Case {
    const char* spec;
    RowMajorMatrix<float> m;
    bool overflow;
    const char* function;
    const char* text;
  };
  const RowMajorMatrix<float> tiny_row = MatrixOf<float>({{1e-20, 1e-20, 1e-20}});
  const RowMajorMatrix<float> huge_column = MatrixOf<float>({{3e38}, {3e38}});
  for (const Case& c : {
           Case{"{SCALARNORMALIZE(divide_by=Prod,rowwise)}", tiny_row, true,
                "NormalizeRowsByRowNormalizersInPlace",
                "Quotients by row product normalizers of 1x3 matrix overflow float at this scale."},
           Case{"{SCALARNORMALIZE(divide_by=Prod)}", tiny_row, true,
                "NormalizeMatrixByGlobalNormalizerInPlace",
                "Quotients by global product normalizers of 1x3 matrix overflow float at this scale."},
           Case{"{SCALARNORMALIZE(subtract_by=PNorm,colwise)}", huge_column, true, "ComputeColNormalizers",
                "Column pNorm normalizers of 2x1 matrix overflow float at this scale."},
           // Over the pending transposition the logical rows are the stored columns.
           Case{"{SCALARNORMALIZE(subtract_by=PNorm,rowwise,TRANSPOSE())}", huge_column, true,
                "ComputeColNormalizers",
                "Column pNorm normalizers of 2x1 matrix overflow float at this scale."},
           Case{"{SCALARNORMALIZE(subtract_by=Sum)}", huge_column, true,
                "NormalizeMatrixByGlobalNormalizerInPlace",
                "Global sum normalizers of 2x1 matrix overflow float at this scale."},
       }) {
    SCOPED_TRACE(c.spec);
    const std::exception_ptr error = ThrownBy<std::runtime_error>([&] { Transformed(c.spec, c.m); });
    const std::string outer = std::string("SCALARNORMALIZE transformation result ") +
                              (c.overflow ? "overflows" : "underflows") + " float at this scale.";
    ExpectChainStartsWith(error, {{"TransformMatrixAccordingToSpecInPlace", outer}, {c.function, c.text}});
    try {
      std::rethrow_exception(error);
    } catch (const std::overflow_error&) {
      EXPECT_TRUE(c.overflow);
    } catch (const std::underflow_error&) {
      EXPECT_FALSE(c.overflow);
    } catch (...) {
      ADD_FAILURE() << "neither overflow_error nor underflow_error";
    }
  }
}

// A product below float's range, subtracted: every x - v lies in float and rounds to x, since |v| is
// below half the spacing of the floats at x (the true products are 1e-60, 0.5^60 = 8.7e-19,
// 1e-60 * 0.5^60 = 8.7e-79; the spacing at 0.1f is 7.5e-9, at 1e-20f 6.6e-28). So the result is
// the input, bit for bit, in every scope that meets such a product.
TEST(ScalarNormalizersAtScale, ASubtractedProductBelowFloatLeavesTheEntries) {
  RowMajorMatrix<float> rows_of_tenth_and_half(60, 2);
  rows_of_tenth_and_half.col(0).setConstant(0.1f);
  rows_of_tenth_and_half.col(1).setConstant(0.5f);
  const RowMajorMatrix<float> transposed = rows_of_tenth_and_half.transpose();
  // The second row's product is 1, subtracted as usual.
  const RowMajorMatrix<float> tiny_row = MatrixOf<float>({{1e-20, 1e-20, 1e-20}, {1, 2, 0.5}});
  const RowMajorMatrix<float> tiny_row_less = MatrixOf<float>({{1e-20, 1e-20, 1e-20}, {0, 1, -0.5}});
  struct Case {
    const char* spec;
    const RowMajorMatrix<float>& m;
    const RowMajorMatrix<float>& want;
  };
  for (const Case& c : {
           Case{"{SCALARNORMALIZE(subtract_by=Prod)}", rows_of_tenth_and_half, rows_of_tenth_and_half},
           Case{"{SCALARNORMALIZE(subtract_by=Prod,colwise)}", rows_of_tenth_and_half,
                rows_of_tenth_and_half},
           Case{"{SCALARNORMALIZE(subtract_by=Prod,rowwise,TRANSPOSE())}", rows_of_tenth_and_half,
                transposed},
           Case{"{SCALARNORMALIZE(subtract_by=Prod,rowwise)}", tiny_row, tiny_row_less},
       }) {
    SCOPED_TRACE(c.spec);
    EXPECT_TRUE(SameBits(Transformed(c.spec, c.m), c.want));
  }
  // The normalisers asked for a subtraction come rounded into float; for a division, refused.
  EXPECT_EQ(ComputeGlobalNormalizer(rows_of_tenth_and_half, NORMALIZE_BY_PRODUCT, true, 2), 0.0);
  const Eigen::VectorXf columns =
      ComputeColNormalizers(rows_of_tenth_and_half, NORMALIZE_BY_PRODUCT, true, 2);
  EXPECT_EQ(columns(0), 0.0f);
  EXPECT_EQ(columns(1), std::ldexp(1.0f, -60));
  EXPECT_THROW_SOURCE_MESSAGE(ComputeGlobalNormalizer(rows_of_tenth_and_half, NORMALIZE_BY_PRODUCT, false, 2),
                              std::underflow_error, "ComputeGlobalNormalizer",
                              "Global product normalizers of 60x2 matrix underflow float at this scale.");
}

// ---- Sums of many entries ----

// The sum of f(x) over the entries in double, entry by entry: the float64 reference.
template <typename T, typename F>
double SumInDouble(const Eigen::Ref<const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>,
                                    0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>& x,
                   const F& f) {
  double s = 0.0;
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    for (Eigen::Index j = 0; j < x.cols(); ++j) s += f(static_cast<double>(x(i, j)));
  }
  return s;
}

// A normaliser of the sum family computed in double from the vector's entries.
struct SumForm {
  const char* label;
  MatrixScalarNormalizationForm form;
  double p;
};
const SumForm kSumForms[] = {{"sum", NORMALIZE_BY_SUM, 2},
                             {"mean", NORMALIZE_BY_MEAN, 2},
                             {"1-norm", NORMALIZE_BY_PNORM, 1},
                             {"2-norm", NORMALIZE_BY_PNORM, 2},
                             {"3-norm", NORMALIZE_BY_PNORM, 3}};

template <typename V>
double ReferenceOf(const SumForm& f, const V& v) {
  using T = typename V::Scalar;
  const double n = static_cast<double>(v.size());
  if (f.form == NORMALIZE_BY_SUM) return SumInDouble<T>(v, [](double x) { return x; });
  if (f.form == NORMALIZE_BY_MEAN) return SumInDouble<T>(v, [](double x) { return x; }) / n;
  if (f.p == 1) return SumInDouble<T>(v, [](double x) { return std::fabs(x); });
  if (f.p == 2) return std::sqrt(SumInDouble<T>(v, [](double x) { return x * x; }));
  return std::pow(SumInDouble<T>(v, [&](double x) { return std::pow(std::fabs(x), f.p); }), 1.0 / f.p);
}

// The normalisers as they were taken before their sums were checked: Eigen's sums in T (the 3-norm of
// the columns in a float accumulator); the values every result within the tolerance keeps.
template <typename T>
std::vector<T> FormerNormalizers(const RowMajorMatrix<T>& m, const SumForm& f, const char* scope) {
  using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  Vector v;
  const std::string s = scope;
  if (s == "global") {
    if (f.form == NORMALIZE_BY_SUM) v = Vector::Constant(1, m.sum());
    if (f.form == NORMALIZE_BY_MEAN) v = Vector::Constant(1, m.sum() / static_cast<T>(m.size()));
    if (f.p == 1 && f.form == NORMALIZE_BY_PNORM) v = Vector::Constant(1, m.cwiseAbs().sum());
    if (f.p == 2 && f.form == NORMALIZE_BY_PNORM) v = Vector::Constant(1, std::sqrt(m.squaredNorm()));
  } else if (s == "rows") {
    if (f.form == NORMALIZE_BY_SUM) v = m.rowwise().sum();
    if (f.form == NORMALIZE_BY_MEAN) v = m.rowwise().sum() / static_cast<T>(m.cols());
    if (f.p == 1 && f.form == NORMALIZE_BY_PNORM) v = m.cwiseAbs().rowwise().sum();
    if (f.p == 2 && f.form == NORMALIZE_BY_PNORM) v = m.rowwise().squaredNorm().cwiseSqrt();
  } else {
    if (f.form == NORMALIZE_BY_SUM) v = ComputeColSums(m).transpose();
    if (f.form == NORMALIZE_BY_MEAN) v = ComputeColMeans(m).transpose();
    if (f.p == 1 && f.form == NORMALIZE_BY_PNORM) v = m.cwiseAbs().colwise().sum().transpose();
    if (f.p == 2 && f.form == NORMALIZE_BY_PNORM) v = m.colwise().squaredNorm().cwiseSqrt().transpose();
    if (f.p == 3) {
      Vector acc = Vector::Zero(m.cols());
      for (Eigen::Index i = 0; i < m.rows(); ++i) {
        for (Eigen::Index j = 0; j < m.cols(); ++j)
          acc(j) = static_cast<T>(static_cast<double>(acc(j)) +
                                  std::pow(std::fabs(static_cast<double>(m(i, j))), 3.0));
      }
      v.resize(m.cols());
      for (Eigen::Index j = 0; j < m.cols(); ++j)
        v(j) = static_cast<T>(std::pow(static_cast<double>(acc(j)), 1.0 / 3));
    }
  }
  if (f.p == 3 && s != "columns") {
    // The global and row 3-norms have always summed in double.
    return {};
  }
  return std::vector<T>(v.data(), v.data() + v.size());
}

template <typename T>
std::vector<T> Normalizers(const RowMajorMatrix<T>& m, const SumForm& f, const char* scope) {
  const std::string s = scope;
  Eigen::Matrix<T, Eigen::Dynamic, 1> v;
  if (s == "global")
    v = Eigen::Matrix<T, Eigen::Dynamic, 1>::Constant(
        1, static_cast<T>(ComputeGlobalNormalizer(m, f.form, false, f.p)));
  if (s == "rows") v = ComputeRowNormalizers(m, f.form, false, f.p);
  if (s == "columns") v = ComputeColNormalizers(m, f.form, false, f.p);
  return std::vector<T>(v.data(), v.data() + v.size());
}

template <typename T>
std::vector<double> References(const RowMajorMatrix<T>& m, const SumForm& f, const char* scope) {
  const std::string s = scope;
  std::vector<double> r;
  if (s == "global") r.push_back(ReferenceOf(f, Eigen::Ref<const RowMajorMatrix<T>>(m)));
  for (Eigen::Index i = 0; s == "rows" && i < m.rows(); ++i) r.push_back(ReferenceOf(f, m.row(i)));
  for (Eigen::Index j = 0; s == "columns" && j < m.cols(); ++j) r.push_back(ReferenceOf(f, m.col(j)));
  return r;
}

template <typename T>
class SumNormalizers : public ::testing::Test {};
TYPED_TEST_SUITE(SumNormalizers, FloatingTypes);

// On matrices of every small shape (and so every alignment of their rows) near the origin, in every
// scope and at every vector level, a sum normaliser keeps the bits of Eigen's sum in T wherever that is
// within 4.7e-7 of float64 (most are; a sum that cancels may not be), and all are within 1e-6 of it.
TYPED_TEST(SumNormalizers, SmallMatricesKeepTheirBitsAndAgreeWithFloat64) {
  using T = TypeParam;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 3.0);
  std::size_t kept = 0;
  std::size_t total = 0;
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (const Eigen::Index rows : {1, 2, 3, 5, 8, 9, 13, 40}) {
      for (const Eigen::Index cols : {1, 2, 3, 4, 5, 7, 8, 9, 11, 16, 17, 19, 33}) {
        RowMajorMatrix<T> m(rows, cols);
        for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(uniform(rng));
        for (const SumForm& f : kSumForms) {
          for (const char* scope : {"global", "rows", "columns"}) {
            SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level) << ", " << rows << "x"
                                              << cols << ", " << f.label << ", " << scope);
            const std::vector<T> got = Normalizers(m, f, scope);
            const std::vector<double> want = References(m, f, scope);
            const std::vector<T> former = FormerNormalizers(m, f, scope);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
              EXPECT_NEAR(got[k], want[k], 1e-6 * std::fabs(want[k])) << k;
              if (former.empty() || !(std::fabs(former[k] - want[k]) <= 4.7e-7 * std::fabs(want[k])))
                continue;
              ++kept;
              EXPECT_TRUE(SameBits(Column<T>({double(got[k])}), Column<T>({double(former[k])}))) << k;
            }
            total += got.size();
          }
        }
      }
    }
  }
  // The bits were compared for most.
  EXPECT_GT(kept, total * 4 / 5);
}

// A float sum of many entries drifts; where it does, every scope's normaliser is within 1e-6 of
// float64 at every vector level. The matrices: 1,024 x 1,024 entries of 1 + 2^-12 (each of Eigen's
// eight float lanes drops the 2^-12 of every entry once it passes 2^12, so the sum comes out 2.4e-4
// low, and the sum of squares likewise), and vectors of one entry of 2^24 and 4,095 ones (2^12 for the
// squares, 2^8 for the cubes), whose ones a running float sum that starts at 2^24 drops.
TEST(SumNormalizersFloat, ManyEntriesAgreeWithFloat64) {
  const RowMajorMatrix<float> many =
      RowMajorMatrix<float>::Constant(1024, 1024, 1.0f + std::ldexp(1.0f, -12));
  const auto adversarial = [](float first, float rest, bool as_rows) {
    RowMajorMatrix<float> v = RowMajorMatrix<float>::Constant(3, 4096, rest);
    v.col(0).setConstant(first);
    return as_rows ? v : RowMajorMatrix<float>(v.transpose());
  };
  struct Case {
    const char* label;
    RowMajorMatrix<float> m;
    std::vector<const char*> scopes;
    std::vector<SumForm> forms;
  };
  const std::vector<SumForm> entries = {kSumForms[0], kSumForms[1], kSumForms[2]};
  const std::vector<Case> cases = {
      {"1024x1024 of 1 + 2^-12", many, {"global"}, {kSumForms[0], kSumForms[1], kSumForms[2], kSumForms[3]}},
      {"2^24 and ones, rows", adversarial(16777216.0f, 1.0f, true), {"rows"}, entries},
      {"2^24 and ones, columns", adversarial(16777216.0f, 1.0f, false), {"columns"}, entries},
      {"-2^24 and -1s, rows", adversarial(-16777216.0f, -1.0f, true), {"rows"}, {kSumForms[2]}},
      {"2^12 and ones, rows", adversarial(4096.0f, 1.0f, true), {"rows"}, {kSumForms[3]}},
      {"2^12 and ones, columns", adversarial(4096.0f, 1.0f, false), {"columns"}, {kSumForms[3]}},
      {"2^8 and ones, columns", adversarial(256.0f, 1.0f, false), {"columns"}, {kSumForms[4]}},
  };
  for (const Case& c : cases) {
    for (const SumForm& f : c.forms) {
      for (const char* scope : c.scopes) {
        SCOPED_TRACE(::testing::Message() << c.label << ", " << f.label << ", " << scope);
        const std::vector<double> want = References(c.m, f, scope);
        const std::vector<float> former = FormerNormalizers(c.m, f, scope);
        for (std::size_t k = 0; k < want.size(); ++k) {
          // What the test shows: the float sum was off.
          EXPECT_GT(std::fabs(former[k] - want[k]), 1e-5 * std::fabs(want[k])) << k;
        }
        for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
          const VectorLevelCap cap(level);
          SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(level));
          const std::vector<float> got = Normalizers(c.m, f, scope);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1e-6 * std::fabs(want[k])) << k;
        }
      }
    }
  }
}

// The trace of a square matrix whose diagonal is 2^24 and then 1,023 ones (a float sum in order drops
// every one), and a division of the whole matrix by its mean (float and double: the double one is its
// usual sum).
TYPED_TEST(SumNormalizers, TheTraceAndTheWholeDivisionAgreeWithFloat64) {
  using T = TypeParam;
  RowMajorMatrix<T> m = RowMajorMatrix<T>::Zero(1024, 1024);
  m.diagonal().setOnes();
  m(0, 0) = T(16777216);
  const double sum = 16777216.0 + 1023;
  EXPECT_EQ(ComputeGlobalNormalizer(m, NORMALIZE_BY_TRACE, false, 2),
            static_cast<double>(static_cast<T>(sum)));
  // The mean is the sum over 2^20 entries; each 1 becomes 2^20 / sum, within three roundings of T.
  NormalizeMatrixByGlobalNormalizerInPlace(m, NORMALIZE_BY_MEAN, false, 2);
  const double want = 1048576.0 / sum;
  EXPECT_NEAR(m(1, 1), want, 4 * std::numeric_limits<T>::epsilon() * want);
  EXPECT_EQ(m(0, 1), T(0));
}

// Through the driver, the sensors of the report (1,000 of them here): latitude 40.70 + 0.1 U,
// longitude -74.00 + 0.1 U, altitude 10 + 50 U, install date 1.5e9 + 3e7 U, price 2e5 + 5e4 N. Their
// squared Euclidean distances divided by their mean, and the exponential kernel of the distances
// divided by their mean, against float64 from the same float data.
TEST(SumNormalizersFloat, SensorDistancesDividedByTheirMeanAgreeWithFloat64) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  RowMajorMatrix<float> sensors(1000, 5);
  for (Eigen::Index i = 0; i < sensors.rows(); ++i) {
    sensors(i, 0) = static_cast<float>(40.70 + 0.1 * u(rng));
    sensors(i, 1) = static_cast<float>(-74.00 + 0.1 * u(rng));
    sensors(i, 2) = static_cast<float>(10 + 50 * u(rng));
    sensors(i, 3) = static_cast<float>(1.5e9 + 3e7 * u(rng));
    sensors(i, 4) = static_cast<float>(2e5 + 5e4 * normal(rng));
  }
  const Eigen::Index n = sensors.rows();
  const RowMajorMatrix<double> x = sensors.cast<double>();
  RowMajorMatrix<double> d(n, n);
  const double* p = x.data();
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      double s = 0.0;
      for (Eigen::Index k = 0; k < 5; ++k) s += (p[i * 5 + k] - p[j * 5 + k]) * (p[i * 5 + k] - p[j * 5 + k]);
      d.data()[i * n + j] = std::sqrt(s);
    }
  }
  const double mean = d.mean();
  const double mean_of_squares = d.cwiseAbs2().mean();
  const RowMajorMatrix<float> divided = Transformed(
      std::string("{SCALARNORMALIZE(divide_by=Mean,EUCLIDEAN(exponent=1,TRANSPOSE()))}"), sensors);
  const RowMajorMatrix<float> kernel =
      Transformed(std::string("{RBFKERNEL(divide_by=Mean,TRANSPOSE())}"), sensors);
  ASSERT_EQ(divided.rows(), n);
  ASSERT_EQ(kernel.rows(), n);
  double divided_error = 0.0;
  double kernel_error = 0.0;
  for (Eigen::Index k = 0; k < n * n; ++k) {
    const double e = d.data()[k];
    divided_error = std::max(divided_error, std::fabs(divided.data()[k] - e * e / mean_of_squares));
    kernel_error = std::max(kernel_error, std::fabs(kernel.data()[k] - std::exp(-e / mean)));
  }
  const double largest = d.cwiseAbs2().maxCoeff() / mean_of_squares;
  EXPECT_LT(divided_error, 1e-5 * largest);
  EXPECT_LT(kernel_error, 1e-5);
}

// ---- The ends of float's range ----

// A product so large that every quotient by it lies below T's normal range is refused, as one whose
// quotients overflow is, in every scope: 30 x 6 entries of U + 100 in float (U + 1e11 in double),
// whose column products are 1e60 (1e330) and more.
TYPED_TEST(SumNormalizers, QuotientsByAProductBelowTheRangeAreRefused) {
  using T = TypeParam;
  const double offset = std::is_same_v<T, float> ? 100.0 : 1e11;
  const char* type = std::is_same_v<T, float> ? "float" : "double";
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  RowMajorMatrix<T> m(30, 6);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(offset + u(rng));
  const RowMajorMatrix<T> transposed = m.transpose();
  struct Case {
    const char* label;
    std::function<void(RowMajorMatrix<T>&)> apply;
    const RowMajorMatrix<T>* m;
    const char* function;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"columns",
       [](RowMajorMatrix<T>& x) { NormalizeColsByColNormalizersInPlace(x, NORMALIZE_BY_PRODUCT, false, 2); },
       &m, "NormalizeColsByColNormalizersInPlace",
       std::string("Quotients by column product normalizers of 30x6 matrix underflow ") + type +
           " at this scale."},
      {"rows",
       [](RowMajorMatrix<T>& x) { NormalizeRowsByRowNormalizersInPlace(x, NORMALIZE_BY_PRODUCT, false, 2); },
       &transposed, "NormalizeRowsByRowNormalizersInPlace",
       std::string("Quotients by row product normalizers of 6x30 matrix underflow ") + type +
           " at this scale."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> x = *c.m;
    EXPECT_THROW_SOURCE_MESSAGE(c.apply(x), std::underflow_error, c.function, c.text);
    EXPECT_TRUE(SameBits(x, *c.m));
  }
  if constexpr (std::is_same_v<T, float>) {
    for (const char* spec : {"{SCALARNORMALIZE(divide_by=Prod,colwise)}",
                             "{SCALARNORMALIZE(divide_by=Prod,rowwise,TRANSPOSE())}"}) {
      SCOPED_TRACE(spec);
      const std::exception_ptr error =
          ThrownBy<std::runtime_error>([&] { Transformed(std::string(spec), m); });
      ExpectChainStartsWith(
          error, {{"TransformMatrixAccordingToSpecInPlace",
                   "SCALARNORMALIZE transformation result underflows float at this scale."},
                  {"NormalizeColsByColNormalizersInPlace",
                   "Quotients by column product normalizers of 30x6 matrix underflow float at this scale."}});
    }
  }
  // A product whose largest quotient is a normal value is applied: the row 2, 2^126 has the product
  // 2^127 and the quotients 2^-126 (the smallest normal float) and 2^-1.
  RowMajorMatrix<T> fits(1, 2);
  fits << T(2), std::ldexp(T(1), 126);
  NormalizeRowsByRowNormalizersInPlace(fits, NORMALIZE_BY_PRODUCT, false, 2);
  EXPECT_EQ(fits(0, 0), std::ldexp(T(1), -126));
  EXPECT_EQ(fits(0, 1), T(0.5));
}

}  // namespace at_scale

// ---- On the library's threads ----
namespace on_threads {

using ::tarnella::testing::ExpectTheSameBitsAtEveryTiledPassSetting;
using ::tarnella::testing::LabelledPass;
using ::tarnella::testing::MatrixForThreadedPasses;

// The normalisers as a one-column matrix.
template <typename T>
RowMajorMatrix<T> AsColumn(const Eigen::Matrix<T, Eigen::Dynamic, 1>& v) {
  return v;
}

// The statistics of each row and of each column give the same bits at every thread limit and with huge
// pages on or off: each row's or column's statistic is taken by one thread over all of it, in the same
// order as on one thread.
TYPED_TEST(ScalarNormalizers, RowAndColumnStatisticsGiveTheSameBitsOnThreads) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  std::vector<LabelledPass<T>> passes;
  for (const auto& [name, form] : std::vector<std::pair<const char*, MatrixScalarNormalizationForm>>{
           {"min", NORMALIZE_BY_MINIMUM}, {"max", NORMALIZE_BY_MAXIMUM}, {"sum", NORMALIZE_BY_SUM}}) {
    const MatrixScalarNormalizationForm f = form;
    passes.emplace_back(std::string("row ") + name,
                        [f](const M& m) { return AsColumn<T>(ComputeRowNormalizers(m, f, true, 2.0)); });
    passes.emplace_back(std::string("column ") + name,
                        [f](const M& m) { return AsColumn<T>(ComputeColNormalizers(m, f, true, 2.0)); });
  }
  for (const double p : {0.0, 1.0, 2.0, kInf}) {
    passes.emplace_back("row p-norm " + std::to_string(p),
                        [p](const M& m) { return AsColumn<T>(ComputeRowPNorms(m, p)); });
    passes.emplace_back("column p-norm " + std::to_string(p),
                        [p](const M& m) { return AsColumn<T>(ComputeColPNorms(m, p)); });
  }
  ExpectTheSameBitsAtEveryTiledPassSetting(MatrixForThreadedPasses<T>(), passes);
}

// So do the normalisations by rows, by columns and by the whole matrix's statistic, and the centrings.
TYPED_TEST(ScalarNormalizers, NormalisationsGiveTheSameBitsOnThreads) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  std::vector<LabelledPass<T>> passes;
  const auto in_place = [](const std::function<void(M&)>& change) {
    return [change](const M& m) {
      M x = m;
      change(x);
      return x;
    };
  };
  for (const auto& [name, form, subtract] :
       std::vector<std::tuple<const char*, MatrixScalarNormalizationForm, bool>>{
           {"divided by sums", NORMALIZE_BY_SUM, false},
           {"divided by 2-norms", NORMALIZE_BY_PNORM, false},
           {"less means", NORMALIZE_BY_MEAN, true}}) {
    const MatrixScalarNormalizationForm f = form;
    const bool s = subtract;
    passes.emplace_back(std::string("rows ") + name,
                        in_place([f, s](M& x) { NormalizeRowsByRowNormalizersInPlace(x, f, s, 2.0); }));
    passes.emplace_back(std::string("columns ") + name,
                        in_place([f, s](M& x) { NormalizeColsByColNormalizersInPlace(x, f, s, 2.0); }));
    passes.emplace_back(std::string("whole ") + name,
                        in_place([f, s](M& x) { NormalizeMatrixByGlobalNormalizerInPlace(x, f, s, 2.0); }));
  }
  passes.emplace_back("columns divided by their deviations", in_place([](M& x) {
                        NormalizeColsByColNormalizersInPlace(x, NORMALIZE_BY_STANDARD_DEVIATION, false, 2.0);
                      }));
  passes.emplace_back("row mean subtraction", in_place([](M& x) { ApplyRowMeanSubtractInPlace(x); }));
  ExpectTheSameBitsAtEveryTiledPassSetting(MatrixForThreadedPasses<T>(), passes);
}

// The same column sums on every vector path, at a thread limit of 3.
TYPED_TEST(ScalarNormalizers, ColumnSumsOnThreadsAreTheSameOnEveryVectorPath) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const M in = MatrixForThreadedPasses<T>();
  const int saved = LibraryThreadLimit.load();
  LibraryThreadLimit = 3;
  const M want = AsColumn<T>(ComputeColNormalizers(in, NORMALIZE_BY_SUM, false, 2.0));
  const M want_norms = AsColumn<T>(ComputeColPNorms(in, 2.0));
  for (const vector_dispatch::Level level : ::tarnella::testing::LevelsOfThisMachine()) {
    SCOPED_TRACE(static_cast<int>(level));
    const ::tarnella::testing::VectorLevelCap cap(level);
    EXPECT_TRUE(SameBits(AsColumn<T>(ComputeColNormalizers(in, NORMALIZE_BY_SUM, false, 2.0)), want));
    EXPECT_TRUE(SameBits(AsColumn<T>(ComputeColPNorms(in, 2.0)), want_norms));
  }
  LibraryThreadLimit = saved;
}

// What the threads give is what one pass over the whole matrix gives: Eigen's row-wise reductions for
// the rows' extremes, products and largest magnitudes, its column-wise sums of magnitudes and squares
// for double (whose sums are not checked), and for the column sums of the values, rows in order from
// row 0, in T and beside it in double, the double one rounded to float where a float sum drifted past
// 2^-21 of it. The column maxima keep the first of equal entries and pass over NaN below row 0.
TYPED_TEST(ScalarNormalizers, StatisticsOnThreadsAreThoseOfOnePassOverTheWholeMatrix) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  using V = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  const M in = MatrixForThreadedPasses<T>();
  V sums(in.cols());
  V maxima(in.cols());
  for (Eigen::Index j = 0; j < in.cols(); ++j) {
    T sum = in(0, j);
    T maximum = in(0, j);
    double in_double = in(0, j);
    for (Eigen::Index i = 1; i < in.rows(); ++i) {
      sum += in(i, j);
      in_double += static_cast<double>(in(i, j));
      maximum = maximum < in(i, j) ? in(i, j) : maximum;
    }
    const bool drifted = std::is_same_v<T, float> && std::isfinite(sum) && std::isfinite(in_double) &&
                         std::fabs(static_cast<double>(sum) - in_double) > std::fabs(in_double) / (1 << 21);
    sums(j) = drifted ? static_cast<T>(in_double) : sum;
    maxima(j) = maximum;
  }
  struct Case {
    const char* label;
    std::function<V()> got;
    V want;
  };
  std::vector<Case> cases = {
      {"row maxima", [&] { return ComputeRowNormalizers(in, NORMALIZE_BY_MAXIMUM, false, 2.0); },
       in.rowwise().maxCoeff()},
      {"row minima", [&] { return ComputeRowNormalizers(in, NORMALIZE_BY_MINIMUM, false, 2.0); },
       in.rowwise().minCoeff()},
      {"row products", [&] { return ComputeRowNormalizers(in, NORMALIZE_BY_PRODUCT, true, 2.0); },
       in.rowwise().prod()},
      {"row largest magnitudes", [&] { return ComputeRowPNorms(in, kInf); },
       in.cwiseAbs().rowwise().maxCoeff()},
      {"column sums", [&] { return ComputeColNormalizers(in, NORMALIZE_BY_SUM, true, 2.0); }, sums},
      {"column maxima", [&] { return ComputeColNormalizers(in, NORMALIZE_BY_MAXIMUM, true, 2.0); }, maxima},
      {"column largest magnitudes", [&] { return ComputeColPNorms(in, kInf); },
       in.cwiseAbs().colwise().maxCoeff().transpose()}};
  if constexpr (std::is_same_v<T, double>) {
    cases.push_back({"column 1-norms", [&] { return ComputeColPNorms(in, 1.0); },
                     in.cwiseAbs().colwise().sum().transpose()});
    cases.push_back({"column 2-norms", [&] { return ComputeColPNorms(in, 2.0); },
                     in.colwise().squaredNorm().cwiseSqrt().transpose()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::tarnella::testing::ForEachTiledPassSetting(
        [&] { EXPECT_TRUE(SameBits(AsColumn<T>(c.got()), AsColumn<T>(c.want))); });
  }
}

}  // namespace on_threads
}  // namespace
}  // namespace tarnella::matrixinplacetransformations
