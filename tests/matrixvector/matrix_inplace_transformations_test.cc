#include "matrixvector/matrix_inplace_transformations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::ErrorCase;
using ::tarnella::testing::ExpectErrors;
using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::Tolerance;

template <typename T>
class InPlaceTransformations : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(InPlaceTransformations, FloatingTypes);

constexpr const char* kBothSwitches = "Can't have diagonal_only == off_diagonal_only == True";
constexpr const char* kShape2x3 =
    "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 2 x 3.";

// ---- Logistic-type maps ----

TEST(LogisticFunctionInPlace, FloatResultsArePinnedToTheirRounding) {
  // For x < 0 the sum exp(x) + 1 is rounded to float before the division in double: -10 gives
  // 4.5416677e-5 (not the exact 4.5397869e-5), and at -20 the sum is 1, so the result is exactly 0.
  RowMajorMatrix<float> m = MatrixOf<float>({{-10, -20, 100, -100, 0}, {-0.0, kNaN, kInf, -kInf, 2}});
  ApplyLogisticFunctionInPlace(m, false, false, 1.0);
  const RowMajorMatrix<float> want =
      MatrixOf<float>({{4.5416677e-5f, 0, 1, 0, 0.5}, {0.5, 0.5, 1, 0, 1.0f / (std::exp(-2.0f) + 1.0f)}});
  EXPECT_TRUE(SameBits(m, want));
}

TEST(LogisticFunctionInPlace, FloatAgreesWithTheCLibraryExpToTheLastPlace) {
  // The float map evaluates exp in chunks of its own; against the same formula on the C library's
  // expf it may differ by the last place of exp, which moves a result x > 0 by about an ulp, and a
  // result x < 0 (1 minus a value near 1) by about an ulp of 1.
  RowMajorMatrix<float> m(1, 4001);
  for (int k = 0; k < 4001; ++k) m(0, k) = static_cast<float>((k - 2000) * 0.0503);
  RowMajorMatrix<float> want = m;
  for (int k = 0; k < 4001; ++k) {
    const float x = want(0, k);
    want(0, k) = x > 0 ? 1.0f / (std::exp(-x * 0.8f) + 1.0f)
                       : (x < 0 ? static_cast<float>(1.0 - 1.0 / (std::exp(x * 0.8f) + 1.0f)) : 0.5f);
  }
  ApplyLogisticFunctionInPlace(m, false, false, 1.25);  // scale 0.8
  for (int k = 0; k < 4001; ++k) {
    const float tolerance = m(0, k) > 0.5f ? 2 * std::numeric_limits<float>::epsilon() * m(0, k) : 1.2e-7f;
    ASSERT_NEAR(m(0, k), want(0, k), tolerance) << "x = " << (k - 2000) * 0.0503;
  }
}

TEST(SoftPlusInPlace, FloatResultsAtTheEdges) {
  RowMajorMatrix<float> m = MatrixOf<float>({{0, -0.0, 100, kNaN, kInf, -kInf}});
  ApplySoftPlusInPlace(m, false, false, 1.0);
  EXPECT_TRUE(SameBits(m, MatrixOf<float>({{0.6931472f, 0.6931472f, 100, kNaN, kInf, 0}})));
  RowMajorMatrix<float> small = MatrixOf<float>({{1, -100}});
  ApplySoftPlusInPlace(small, false, false, 1.0);
  EXPECT_NEAR(small(0, 0), 1.3132616875182228, 1e-6);  // 1 + ln(1 + e^-1)
  // e^-100 is subnormal in float, and so is ln(1 + e^-100).
  EXPECT_GT(small(0, 1), 0.0f);
  EXPECT_LT(small(0, 1), std::numeric_limits<float>::min());
}

TYPED_TEST(InPlaceTransformations, LogisticTypeMapsWithTemperature) {
  using T = TypeParam;
  // Logistic with temperature -1 is 1 / (1 + e^x); with 2 it is 1 / (1 + e^(-x/2)).
  // Soft-plus with temperature 2 is ln(1 + e^(x/2)); with -1 it is ln(1 + e^-x).
  struct Case {
    const char* label;
    bool logistic;
    double temperature;
    double x, want;
  };
  for (const Case& c : {
           Case{"logistic t=-1 at 2", true, -1, 2, 0.11920292202211755},
           Case{"logistic t=-1 at -3", true, -1, -3, 0.95257412682243336},
           Case{"logistic t=2 at 2", true, 2, 2, 0.7310585786300049},
           Case{"logistic t=-1 at 0", true, -1, 0, 0.5},
           Case{"logistic t=-1 at 1000 (exp overflows to +inf)", true, -1, 1000, 0},
           Case{"soft-plus t=2 at 2", false, 2, 2, 1.3132616875182228},
           Case{"soft-plus t=2 at -4", false, 2, -4, 0.12692801104297249},
           Case{"soft-plus t=-1 at -2", false, -1, -2, 2.1269280110429727},
           Case{"soft-plus t=-1 at 0", false, -1, 0, 0.6931471805599453},
           // The branch follows the sign of x / t: a negative temperature does not overflow exp.
           Case{"soft-plus t=-1 at 100", false, -1, 100, 3.720075976020836e-44},
           Case{"soft-plus t=-1 at 1000", false, -1, 1000, 0},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = MatrixOf<T>({{c.x}});
    if (c.logistic) {
      ApplyLogisticFunctionInPlace(m, false, false, c.temperature);
    } else {
      ApplySoftPlusInPlace(m, false, false, c.temperature);
    }
    EXPECT_TRUE(std::isfinite(m(0, 0)));
    // A float result of 3.7e-44 is subnormal, a few multiples of the smallest subnormal 1.4e-45.
    EXPECT_NEAR(m(0, 0), c.want, sizeof(T) == 4 ? 1e-6 * c.want + 2e-45 : 1e-14 * c.want);
  }
}

// The soft-plus map as written with the branch on the sign of x, for comparing positive temperatures.
template <typename T>
T SoftPlusBranchingOnX(T x, T s) {
  if (x == 0) return static_cast<T>(0.6931471805599453);
  if (x > 0) return x * s + std::log1p(std::exp(-x * s));
  return std::log1p(std::exp(x * s));
}

TYPED_TEST(InPlaceTransformations, SoftPlusGivesTheSameBitsAsBranchingOnXForPositiveTemperatures) {
  using T = TypeParam;
  for (double temperature : {1.0, 0.5, 3.0, 1e30, 1e-30}) {
    SCOPED_TRACE(temperature);
    RowMajorMatrix<T> m(1, 41);
    for (int k = 0; k < 41; ++k) m(0, k) = static_cast<T>(std::ldexp(k - 20, k % 7 - 3) * 1.37);
    m(0, 0) = std::numeric_limits<T>::denorm_min();
    m(0, 1) = -std::numeric_limits<T>::denorm_min();
    m(0, 2) = static_cast<T>(kNaN);
    RowMajorMatrix<T> want = m;
    const T s = static_cast<T>(1.0 / temperature);
    for (int k = 0; k < 41; ++k) want(0, k) = SoftPlusBranchingOnX(want(0, k), s);
    ApplySoftPlusInPlace(m, false, false, temperature);
    EXPECT_TRUE(SameBits(m, want));
  }
}

TYPED_TEST(InPlaceTransformations, LogisticTypeMapsSelectEntriesBySwitch) {
  using T = TypeParam;
  const RowMajorMatrix<T> input = MatrixOf<T>({{1, 2, 3}, {-1, -2, -3}, {0, 4, -4}});
  RowMajorMatrix<T> mapped = input;
  ApplyLogisticFunctionInPlace(mapped, false, false, 1.0);
  for (const bool diagonal_only : {true, false}) {
    SCOPED_TRACE(diagonal_only ? "diagonal only" : "off-diagonal only");
    RowMajorMatrix<T> m = input;
    ApplyLogisticFunctionInPlace(m, diagonal_only, !diagonal_only, 1.0);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const bool changed = (i == j) == diagonal_only;
        EXPECT_EQ(m(i, j), changed ? mapped(i, j) : input(i, j)) << i << ", " << j;
      }
    }
  }
  // A 2 x 3 matrix without switches is mapped whole, the soft-plus the same way.
  RowMajorMatrix<T> wide = MatrixOf<T>({{0, 0, 0}, {0, 0, 0}});
  ApplySoftPlusInPlace(wide, false, false, 1.0);
  EXPECT_TRUE(SameBits<T>(wide, RowMajorMatrix<T>::Constant(2, 3, static_cast<T>(0.6931471805599453))));
}

TYPED_TEST(InPlaceTransformations, LogisticTypeMapsCheckTemperatureThenSwitchesThenShape) {
  using T = TypeParam;
  const char* kHelper = "ApplyLogisticTypeFunctionsInPlaceHelper";
  const RowMajorMatrix<T> wide = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  const auto logistic = [](bool d, bool o, double t) {
    return [=](RowMajorMatrix<T>& m) { ApplyLogisticFunctionInPlace(m, d, o, t); };
  };
  const auto softplus = [](bool d, bool o, double t) {
    return [=](RowMajorMatrix<T>& m) { ApplySoftPlusInPlace(m, d, o, t); };
  };
  ExpectErrors<T>({
      {"zero temperature first", wide, logistic(true, true, 0.0), kHelper,
       "Magnitude of temperature parameter = 0 too small."},
      {"negative zero", wide, softplus(false, false, -0.0), kHelper,
       "Magnitude of temperature parameter = -0 too small."},
      {"NaN temperature", wide, softplus(false, false, kNaN), kHelper,
       "Magnitude of temperature parameter = nan too small."},
      {"both switches before the shape", wide, logistic(true, true, 1.0), kHelper, kBothSwitches},
      {"diagonal only on 2 x 3", wide, softplus(true, false, 1.0), kHelper, kShape2x3},
      {"off-diagonal only on 2 x 3", wide, logistic(false, true, 1.0), kHelper, kShape2x3},
  });
  // 1e-39 is below the smallest normal float, but a normal double.
  RowMajorMatrix<T> m = MatrixOf<T>({{0}});
  if (sizeof(T) == sizeof(float)) {
    ExpectErrors<T>({{"1e-39 for float", m, logistic(false, false, 1e-39), kHelper,
                      "Magnitude of temperature parameter = 1e-39 too small."}});
  } else {
    ApplyLogisticFunctionInPlace(m, false, false, 1e-39);
    EXPECT_EQ(m(0, 0), 0.5);
  }
}

// ---- The range workers on their chains ----

// Runs `worker(first, last, block)` over a copy of `values` with the block n + 1 (one thread) and
// with the block the callers pass, and expects the same bits.
template <typename T>
void ExpectSameBitsForEverySplit(const char* label, const std::vector<T>& values,
                                 const std::function<void(T*, T*, std::size_t)>& worker,
                                 std::size_t divisor) {
  SCOPED_TRACE(label);
  const std::size_t n = values.size();
  std::vector<T> alone = values;
  std::vector<T> split = values;
  worker(alone.data(), alone.data() + n, n + 1);
  worker(split.data(), split.data() + n, n / divisor + 1);
  EXPECT_TRUE(n == 0 || std::memcmp(alone.data(), split.data(), n * sizeof(T)) == 0);
  // Long runs in the library's element tiles, on its threads at every limit, huge pages or not.
  if (n >= 100000) {
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      std::vector<T> tiled = values;
      worker(tiled.data(), tiled.data() + n, kElementTile);
      EXPECT_EQ(std::memcmp(alone.data(), tiled.data(), n * sizeof(T)), 0);
    });
  }
  // A worker maps something: the values changed somewhere, or the run was empty.
  if (n > 2) {
    EXPECT_NE(std::memcmp(alone.data(), values.data(), n * sizeof(T)), 0);
  }
}

TYPED_TEST(InPlaceTransformations, EveryWorkerGivesTheSameBitsForEverySplit) {
  using T = TypeParam;
  for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 12u, 1000000u}) {
    SCOPED_TRACE(n);
    std::vector<T> wide(n);  // spread over [-8, 8]
    std::vector<T> unit(n);  // spread over [-0.1, 1.1]
    for (std::size_t k = 0; k < n; ++k) {
      const double u = static_cast<double>((k * 7919) % 1000) / 999.0;
      wide[k] = static_cast<T>(16 * u - 8);
      unit[k] = static_cast<T>(1.2 * u - 0.1);
    }
    ExpectSameBitsForEverySplit<T>(
        "logistic", wide, [](T* f, T* l, std::size_t b) { LogisticFunctionRangeWorker<T>(T(0.5), f, l, b); },
        2);
    ExpectSameBitsForEverySplit<T>(
        "soft-plus", wide, [](T* f, T* l, std::size_t b) { SoftPlusRangeWorker<T>(T(-2), f, l, b); }, 2);
    ExpectSameBitsForEverySplit<T>(
        "swarp", unit,
        [](T* f, T* l, std::size_t b) { SwarpRangeWorker<T>(2.0, 0.3, 1.0 / std::log2(0.3), f, l, b); }, 6);
    ExpectSameBitsForEverySplit<T>(
        "clip", unit, [](T* f, T* l, std::size_t b) { ClipRangeWorker<T>(0.25, 0.75, 2.0, f, l, b); }, 6);
  }
}

// ---- Complement ----

TYPED_TEST(InPlaceTransformations, ComplementInEveryMode) {
  using T = TypeParam;
  struct Case {
    const char* label;
    bool d, o, r, c;
    double multiplier;
    RowMajorMatrix<T> input, want;
  };
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {3, 4}});
  for (const Case& c : {
           Case{"whole, multiplier 1", false, false, false, false, 1, m, MatrixOf<T>({{3, 2}, {1, 0}})},
           Case{"whole, multiplier 2", false, false, false, false, 2, m, MatrixOf<T>({{7, 6}, {5, 4}})},
           Case{"whole, multiplier 0 negates", false, false, false, false, 0, m,
                MatrixOf<T>({{-1, -2}, {-3, -4}})},
           Case{"row-wise ignores the multiplier", false, false, true, false, 5, m,
                MatrixOf<T>({{1, 0}, {1, 0}})},
           Case{"column-wise ignores the multiplier", false, false, false, true, 5, m,
                MatrixOf<T>({{2, 2}, {0, 0}})},
           Case{"diagonal, multiplier 2", true, false, false, false, 2, m, MatrixOf<T>({{7, 2}, {3, 4}})},
           Case{"off-diagonal, multiplier 1", false, true, false, false, 1, m, MatrixOf<T>({{1, 1}, {0, 4}})},
           Case{"1 x 1 off-diagonal: nothing to change", false, true, false, false, 1, MatrixOf<T>({{5}}),
                MatrixOf<T>({{5}})},
           Case{"1 x 1 diagonal", true, false, false, false, 1, MatrixOf<T>({{5}}), MatrixOf<T>({{0}})},
           Case{"2 x 3 whole", false, false, false, false, 1, MatrixOf<T>({{1, 2, 3}, {4, 5, 6}}),
                MatrixOf<T>({{5, 4, 3}, {2, 1, 0}})},
           // Without entries there is nothing to read, in any mode.
           Case{"0 x 0 diagonal", true, false, false, false, 1, RowMajorMatrix<T>(0, 0),
                RowMajorMatrix<T>(0, 0)},
           Case{"0 x 0 off-diagonal", false, true, false, false, 1, RowMajorMatrix<T>(0, 0),
                RowMajorMatrix<T>(0, 0)},
           Case{"0 x 3 whole", false, false, false, false, 1, RowMajorMatrix<T>(0, 3),
                RowMajorMatrix<T>(0, 3)},
           Case{"3 x 0 row-wise", false, false, true, false, 1, RowMajorMatrix<T>(3, 0),
                RowMajorMatrix<T>(3, 0)},
           Case{"0 x 3 column-wise", false, false, false, true, 1, RowMajorMatrix<T>(0, 3),
                RowMajorMatrix<T>(0, 3)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    ApplyComplementInPlace(got, c.d, c.o, c.r, c.c, c.multiplier);
    EXPECT_TRUE(SameBits(got, c.want));
  }
}

TYPED_TEST(InPlaceTransformations, ComplementChecksInOrder) {
  using T = TypeParam;
  const char* kF = "ApplyComplementInPlace";
  const auto complement = [](bool d, bool o, bool r, bool c) {
    return [=](RowMajorMatrix<T>& m) { ApplyComplementInPlace(m, d, o, r, c, 1.0); };
  };
  const RowMajorMatrix<T> wide = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  const char* kRowCol = "Can't have rowwise == colwise == True";
  const char* kMore =
      "Can't have more than one of diagonal_only, off_diagonal_only, rowwise, and colwise active";
  ExpectErrors<T>({
      {"all four: the diagonal pair first", wide, complement(true, true, true, true), kF, kBothSwitches},
      {"rowwise and colwise with diagonal", wide, complement(true, false, true, true), kF, kRowCol},
      {"diagonal with colwise", wide, complement(true, false, false, true), kF, kMore},
      {"off-diagonal with rowwise", wide, complement(false, true, true, false), kF, kMore},
      {"diagonal on 2 x 3", wide, complement(true, false, false, false), kF, kShape2x3},
      {"off-diagonal on 2 x 3", wide, complement(false, true, false, false), kF, kShape2x3},
  });
}

// ---- Row p-norms ----

TYPED_TEST(InPlaceTransformations, NormalizeRowsByASubnormalPNormDivides) {
  using T = TypeParam;
  // 1 / tiny overflows to inf in T, and a row times it was (inf, NaN); the quotient is kept instead.
  const T tiny = std::numeric_limits<T>::min() / 16;
  const T half = tiny / 2;
  ASSERT_TRUE(std::isinf(T(1) / tiny));
  struct Case {
    double p;
    RowMajorMatrix<T> input, want;
  };
  for (const Case& c : {
           Case{1, MatrixOf<T>({{tiny, 0}, {1, -3}}), MatrixOf<T>({{1, 0}, {0.25, -0.75}})},
           Case{kInf, MatrixOf<T>({{-tiny, half}}), MatrixOf<T>({{-1, 0.5}})},
           Case{1, MatrixOf<T>({{tiny, half}}), MatrixOf<T>({{tiny / (tiny + half), half / (tiny + half)}})},
       }) {
    SCOPED_TRACE(c.p);
    RowMajorMatrix<T> got = c.input;
    NormalizeRowsByRowPNorm(got, c.p);
    EXPECT_TRUE(SameBits(got, c.want));
  }
}

TYPED_TEST(InPlaceTransformations, NormalizeRowsByRowPNorm) {
  using T = TypeParam;
  struct Case {
    double p;
    RowMajorMatrix<T> input, want;
  };
  for (const Case& c : {
           Case{2, MatrixOf<T>({{3, 4}}), MatrixOf<T>({{0.6, 0.8}})},
           Case{1, MatrixOf<T>({{1, -3}}), MatrixOf<T>({{0.25, -0.75}})},
           Case{0, MatrixOf<T>({{0, 2, 5}}), MatrixOf<T>({{0, 1, 2.5}})},
           Case{0.5, MatrixOf<T>({{1, 4}}), MatrixOf<T>({{1.0 / 9, 4.0 / 9}})},  // (1 + 2)^2 = 9
           Case{3, MatrixOf<T>({{1, 1}}),
                MatrixOf<T>({{0.7937005259840998, 0.7937005259840998}})},  // 2^(-1/3)
           Case{kInf, MatrixOf<T>({{-4, 2}}), MatrixOf<T>({{-1, 0.5}})},
           Case{2, MatrixOf<T>({{0, 0}, {0.6, 0.8}}), MatrixOf<T>({{0, 0}, {0.6, 0.8}})},
           Case{0, MatrixOf<T>({{0, 0}, {0, 1}}), MatrixOf<T>({{0, 0}, {0, 1}})},
           Case{2, RowMajorMatrix<T>(0, 2), RowMajorMatrix<T>(0, 2)},
       }) {
    SCOPED_TRACE(c.p);
    RowMajorMatrix<T> got = c.input;
    NormalizeRowsByRowPNorm(got, c.p);
    EXPECT_TRUE(Near(got, c.want, Tolerance<T>()));
  }
  const char* kF = "NormalizeRowsByRowPNorm";
  const auto normalize = [](double p) {
    return [=](RowMajorMatrix<T>& m) { NormalizeRowsByRowPNorm(m, p); };
  };
  ExpectErrors<T>({
      {"p = -1", MatrixOf<T>({{3, 4}}), normalize(-1), kF, "pvalue must be non-negative."},
      {"p = -inf", MatrixOf<T>({{3, 4}}), normalize(-kInf), kF, "pvalue must be non-negative."},
      {"p = NaN", MatrixOf<T>({{3, 4}}), normalize(kNaN), kF, "pvalue must be non-negative."},
  });
}

TYPED_TEST(InPlaceTransformations, ComputeRowPNormsForEveryP) {
  using T = TypeParam;
  using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
  const RowMajorMatrix<T> m = MatrixOf<T>({{-4, 2}, {1, 1}, {0, -0.0}});
  struct Case {
    const char* label;
    RowMajorMatrix<T> input;
    double p;
    std::vector<double> want;
  };
  for (const Case& c : {
           Case{"p = 0 counts non-zeros", m, 0, {2, 2, 0}},
           Case{"p = 0 counts NaN", MatrixOf<T>({{kNaN, 0}}), 0, {1}},
           Case{"p = 1", m, 1, {6, 2, 0}},
           Case{"p = 2", m, 2, {std::sqrt(20.0), std::sqrt(2.0), 0}},
           Case{"p = +inf", m, kInf, {4, 1, 0}},
           Case{"p = -inf is the signed minimum", m, -kInf, {-4, 1, -0.0}},
           Case{"p = -1", m, -1, {1.0 / (0.25 + 0.5), 0.5, 0}},  // 1 / inf
           Case{"p = 3", m, 3, {std::cbrt(72.0), std::cbrt(2.0), 0}},
           Case{"p = NaN", m, kNaN, {kNaN, kNaN, kNaN}},
           // A row without entries: 0 for both infinities and for positive p, pow(0, 1/p) otherwise.
           Case{"3 x 0, p = -inf", RowMajorMatrix<T>(3, 0), -kInf, {0, 0, 0}},
           Case{"3 x 0, p = +inf", RowMajorMatrix<T>(3, 0), kInf, {0, 0, 0}},
           Case{"3 x 0, p = 0", RowMajorMatrix<T>(3, 0), 0, {0, 0, 0}},
           Case{"3 x 0, p = 2", RowMajorMatrix<T>(3, 0), 2, {0, 0, 0}},
           Case{"3 x 0, p = 3", RowMajorMatrix<T>(3, 0), 3, {0, 0, 0}},
           Case{"3 x 0, p = -1", RowMajorMatrix<T>(3, 0), -1, {kInf, kInf, kInf}},
           Case{"0 x 2", RowMajorMatrix<T>(0, 2), 2, {}},
       }) {
    SCOPED_TRACE(c.label);
    const Vector got = ComputeRowPNorms(c.input, c.p);
    RowMajorMatrix<T> want(static_cast<Eigen::Index>(c.want.size()), 1);
    for (std::size_t i = 0; i < c.want.size(); ++i) want(i, 0) = static_cast<T>(c.want[i]);
    EXPECT_TRUE(Near<T>(RowMajorMatrix<T>(got), want, Tolerance<T>()));
  }
}

// ---- Swarp and clip ----

TYPED_TEST(InPlaceTransformations, SwarpAndClipWorkers) {
  using T = TypeParam;
  struct Case {
    const char* label;
    std::function<void(T*, T*, std::size_t)> worker;
    std::vector<double> input, want;
    bool exact;
  };
  const auto swarp = [](double alpha, double beta) {
    return
        [=](T* f, T* l, std::size_t b) { SwarpRangeWorker<T>(alpha, beta, 1.0 / std::log2(beta), f, l, b); };
  };
  for (const Case& c : {
           Case{"alpha 1, beta 0.5 is the identity",
                swarp(1, 0.5),
                {0.1, 0.3, 0.5, 0.9},
                {0.1, 0.3, 0.5, 0.9},
                false},
           Case{"beta 0.25 maps 0.25 to a half", swarp(3.5, 0.25), {0.25}, {0.5}, false},
           Case{"alpha 2, beta 0.5", swarp(2, 0.5), {0.25, 0.75}, {0.1, 0.9}, false},  // 1/(1+3^2),
                                                                                       // 1/(1+(1/3)^2)
           Case{"outside the window",
                swarp(2, 0.5),
                {0, 1, 5e-31, -0.5, 1.5, kNaN},
                {0, 1, 5e-31, -0.5, 1.5, kNaN},
                true},
           // 1 / (1 + (1e30 - 1)^2) is 1e-60 in double, 0 in float.
           Case{"1e-30 is inside", swarp(2, 0.5), {1e-30}, {sizeof(T) == 4 ? 0 : 1e-60}, sizeof(T) == 4},
           Case{"clip 0.25 to 0.75",
                [](T*f, T*l, std::size_t b) { ClipRangeWorker<T>(0.25, 0.75, 2.0, f, l, b); },
                {0.1, 0.25, 0.5, 0.625, 0.75, 0.9, kNaN},
                {0, 0, 0.5, 0.75, 1, 1, kNaN},
                true},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got(1, static_cast<Eigen::Index>(c.input.size()));
    RowMajorMatrix<T> want = got;
    for (std::size_t k = 0; k < c.input.size(); ++k) {
      got(0, k) = static_cast<T>(c.input[k]);
      want(0, k) = static_cast<T>(c.want[k]);
    }
    c.worker(got.data(), got.data() + got.size(), got.size() / 6 + 1);
    EXPECT_TRUE(c.exact ? SameBits(got, want) : Near(got, want, Tolerance<T>()));
  }
}

TYPED_TEST(InPlaceTransformations, FiniteOrZero) {
  using T = TypeParam;
  const T max = std::numeric_limits<T>::max();
  EXPECT_EQ(FiniteOrZero<T>(std::numeric_limits<T>::infinity()), T(0));
  EXPECT_EQ(FiniteOrZero<T>(-std::numeric_limits<T>::infinity()), T(0));
  EXPECT_EQ(FiniteOrZero<T>(std::numeric_limits<T>::quiet_NaN()), T(0));
  EXPECT_EQ(FiniteOrZero<T>(T(-3)), T(-3));
  EXPECT_EQ(FiniteOrZero<T>(max), max);
  EXPECT_EQ(FiniteOrZero<T>(-max), -max);
}

TEST(SwarpStringtoForm, MatchesAPrefixOfTheFirstKeyword) {
  struct Case {
    const char* text;
    int want;
  };
  for (const Case& c : {Case{"ROWNORM", 0}, Case{"R", 0}, Case{"", 0}, Case{"COL", 1}, Case{"A", 2},
                        Case{"N", 3}, Case{"NONORM", 3}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SwarpStringtoForm(c.text), c.want);
  }
  for (const char* text : {"rownorm", "ROWNORMS", "X"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW_SOURCE_MESSAGE(SwarpStringtoForm(text), std::invalid_argument, "SwarpStringtoForm",
                                std::string("Invalid normalization string for swarping '") + text + "'.");
  }
}

// ---- Softmax ----

TYPED_TEST(InPlaceTransformations, SoftmaxOverRows) {
  using T = TypeParam;
  struct Case {
    const char* label;
    double temperature;
    RowMajorMatrix<T> input, want;
  };
  const double third = 1.0 / 3;
  for (const Case& c : {
           Case{"equal entries", 1, MatrixOf<T>({{0, 0, 5}, {5, 5, 5}}),
                MatrixOf<T>({{1 / (2 + std::exp(5.0)), 1 / (2 + std::exp(5.0)), 1 / (1 + 2 * std::exp(-5.0))},
                             {third, third, third}})},
           Case{"a shift of a row changes nothing", 1, MatrixOf<T>({{100, 100 + std::log(3.0)}}),
                MatrixOf<T>({{0.25, 0.75}})},
           Case{"temperature -1 favours the smallest", -1, MatrixOf<T>({{0, std::log(3.0)}}),
                MatrixOf<T>({{0.75, 0.25}})},
           Case{"temperature 2", 2, MatrixOf<T>({{0, 2 * std::log(3.0)}}), MatrixOf<T>({{0.25, 0.75}})},
           Case{"-inf beside a finite entry becomes 0", 1, MatrixOf<T>({{-kInf, 1}}), MatrixOf<T>({{0, 1}})},
           Case{"no rows", 1, RowMajorMatrix<T>(0, 3), RowMajorMatrix<T>(0, 3)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    ApplySoftMaxOverEveryRowInPlace(got, c.temperature);
    EXPECT_TRUE(Near(got, c.want, 4 * Tolerance<T>()));
  }
  // An entry whose exponential is subnormal gets the C library's value (with a row sum of 1).
  RowMajorMatrix<T> far = MatrixOf<T>({{0, -100, -kInf}});
  ApplySoftMaxOverEveryRowInPlace(far, 1.0);
  EXPECT_TRUE(SameBits<T>(far, MatrixOf<T>({{1, std::exp(T(-100)), 0}})));
  // The smallest normal magnitude is accepted.
  RowMajorMatrix<T> m = MatrixOf<T>({{0, 0}});
  ApplySoftMaxOverEveryRowInPlace(m, static_cast<double>(std::numeric_limits<T>::min()));
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0.5, 0.5}})));
}

TYPED_TEST(InPlaceTransformations, SoftmaxRefusals) {
  using T = TypeParam;
  const char* kF = "ApplySoftMaxOverEveryRowInPlace";
  const auto softmax = [](double t) {
    return [=](RowMajorMatrix<T>& m) { ApplySoftMaxOverEveryRowInPlace(m, t); };
  };
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}});
  ExpectErrors<T>({
      {"zero", m, softmax(0), kF, "Magnitude of temperature parameter = 0 too small."},
      {"NaN", m, softmax(kNaN), kF, "Magnitude of temperature parameter = nan too small."},
      {"half the smallest normal", m, softmax(static_cast<double>(std::numeric_limits<T>::min()) / 2), kF,
       sizeof(T) == 4 ? "Magnitude of temperature parameter = 5.87747e-39 too small."
                      : "Magnitude of temperature parameter = 1.11254e-308 too small."},
  });
  // The numerical checks come after the matrix has been changed: every row is left holding its
  // shifted exponentials, unnormalised (the NaN row's depend on how the maximum meets NaN).
  struct Case {
    const char* label;
    double temperature;
    RowMajorMatrix<T> input, left;
    bool whole;  // else only the first row of `left` is compared
  };
  const double tiny = sizeof(T) == 4 ? 1e-30 : 1e-300;
  for (const Case& c : {
           Case{"rows without columns", 1, RowMajorMatrix<T>(2, 0), RowMajorMatrix<T>(2, 0), true},
           Case{"a row of -inf", 1, MatrixOf<T>({{0, 0}, {-kInf, -kInf}}),
                MatrixOf<T>({{1, 1}, {kNaN, kNaN}}), true},
           Case{"+inf", 1, MatrixOf<T>({{0, 0}, {kInf, 1}}), MatrixOf<T>({{1, 1}, {kNaN, 0}}), true},
           Case{"NaN", 1, MatrixOf<T>({{0, 0}, {kNaN, 1}}), MatrixOf<T>({{1, 1}, {0, 0}}), false},
           Case{"a scaled entry that overflows", tiny, MatrixOf<T>({{0, 0}, {1e10, 0}}),
                MatrixOf<T>({{1, 1}, {kNaN, 0}}), true},
       }) {
    SCOPED_TRACE(c.label);
    char text[160];
    std::snprintf(text, sizeof text,
                  "Unable to numerically safely compute softmax function on current matrix with temperature "
                  "parameter %g.",
                  c.temperature);
    RowMajorMatrix<T> got = c.input;
    EXPECT_THROW_SOURCE_MESSAGE(ApplySoftMaxOverEveryRowInPlace(got, c.temperature), std::invalid_argument,
                                kF, text);
    if (c.whole) {
      EXPECT_TRUE(SameBits(got, c.left));
    } else {
      EXPECT_TRUE(SameBits<T>(got.topRows(1), c.left.topRows(1)));
    }
  }
}

// ---- Mean subtraction and variance normalisation ----

TYPED_TEST(InPlaceTransformations, RowMeanSubtractionAndVarianceNormalisation) {
  using T = TypeParam;
  struct Case {
    const char* label;
    bool variance;
    RowMajorMatrix<T> input, want;
  };
  const double k = 1 / std::sqrt(1.25);  // (1, 2, 3, 4): mean 2.5, population variance 1.25
  for (const Case& c : {
           Case{"mean", false, MatrixOf<T>({{1, 2}, {3, 6}}), MatrixOf<T>({{-1, -2}, {1, 2}})},
           Case{"mean of one row", false, MatrixOf<T>({{1, 2}}), MatrixOf<T>({{0, 0}})},
           Case{"mean of no columns", false, RowMajorMatrix<T>(3, 0), RowMajorMatrix<T>(3, 0)},
           Case{"mean of no rows", false, RowMajorMatrix<T>(0, 3), RowMajorMatrix<T>(0, 3)},
           Case{"variance, mean 1 and variance 1", true, MatrixOf<T>({{0}, {2}}), MatrixOf<T>({{-1}, {1}})},
           Case{"variance of 1..4", true, MatrixOf<T>({{1}, {2}, {3}, {4}}),
                MatrixOf<T>({{-1.5 * k}, {-0.5 * k}, {0.5 * k}, {1.5 * k}})},
           Case{"variance of one row", true, MatrixOf<T>({{1, 2}}), MatrixOf<T>({{0, 0}})},
           Case{"variance of a constant column and another", true, MatrixOf<T>({{3, 1}, {3, 3}}),
                MatrixOf<T>({{0, -1}, {0, 1}})},
           Case{"variance of no columns", true, RowMajorMatrix<T>(3, 0), RowMajorMatrix<T>(3, 0)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    if (c.variance) {
      ApplyRowMeanSubtractVarianceNormalizeInPlace(got);
    } else {
      ApplyRowMeanSubtractInPlace(got);
    }
    EXPECT_TRUE(Near(got, c.want, 2 * Tolerance<T>()));
  }
  ExpectErrors<T>({{"variance of no rows", RowMajorMatrix<T>(0, 3),
                    [](RowMajorMatrix<T>& m) { ApplyRowMeanSubtractVarianceNormalizeInPlace(m); },
                    "ApplyRowMeanSubtractVarianceNormalizeInPlace",
                    "Unable to compute variance for matrix with zero rows."}});
}

// Columns (-s, s) have mean 0 and population variance s^2, so they become (-1, 1) whatever s is. With
// s = 1e-20 in float (1e-156 in double) the variance is subnormal and its reciprocal overflows: the
// factor sqrt(1 / v) came out 0 and the column zeros. Such a column is normalised from a copy brought
// near 1, within an ulp or two. With s = 1.8e19 (8e153) the reciprocal 1 / s^2 is subnormal and short
// of bits; there the quotient is within an ulp or two. A constant column still becomes zeros, and the
// column (0, 2) (variance 1, factor exactly 1) keeps its bits.
TYPED_TEST(InPlaceTransformations, VarianceNormalisationDividesWhereTheReciprocalVarianceIsNotNormal) {
  using T = TypeParam;
  const bool is_float = sizeof(T) == sizeof(float);
  const double tiny = is_float ? 1e-20 : 1e-156;
  const double huge = is_float ? 1.8e19 : 8e153;
  RowMajorMatrix<T> m = MatrixOf<T>({{-tiny, 3, 0, -huge}, {tiny, 3, 2, huge}});
  ApplyRowMeanSubtractVarianceNormalizeInPlace(m);
  EXPECT_TRUE(Near<T>(m.col(0), MatrixOf<T>({{-1}, {1}}), 2 * std::numeric_limits<T>::epsilon())) << m;
  EXPECT_TRUE(SameBits<T>(m.col(1), MatrixOf<T>({{0}, {0}}))) << m;
  EXPECT_TRUE(SameBits<T>(m.col(2), MatrixOf<T>({{-1}, {1}}))) << m;
  EXPECT_TRUE(Near<T>(m.col(3), MatrixOf<T>({{-1}, {1}}), 2 * std::numeric_limits<T>::epsilon())) << m;
}

// A constant column becomes zeros at any scale: one of tiny values (whose variance is 0 however its
// squares fall), one of zeros, and one near the largest T, whose sum overflows (its mean came out
// infinite, and the column NaN); the column (-s, s) beside them still becomes (-1, 1).
TYPED_TEST(InPlaceTransformations, VarianceNormalisationOfConstantColumnsGivesZerosAtEveryScale) {
  using T = TypeParam;
  const double tiny = sizeof(T) == sizeof(float) ? 1e-30 : 1e-300;
  const double huge = static_cast<double>(std::numeric_limits<T>::max()) * 0.75;
  RowMajorMatrix<T> m =
      MatrixOf<T>({{tiny, 0, huge, -3}, {tiny, 0, huge, 3}, {tiny, 0, huge, -3}, {tiny, 0, huge, 3}});
  ApplyRowMeanSubtractVarianceNormalizeInPlace(m);
  EXPECT_TRUE(SameBits(m, MatrixOf<T>({{0, 0, 0, -1}, {0, 0, 0, 1}, {0, 0, 0, -1}, {0, 0, 0, 1}}))) << m;
}

// Columns far from the origin against their spread (offsets, coordinates, years, timestamps, a column
// scaled far beyond float's squares), against NumPy.
TYPED_TEST(InPlaceTransformations, RowMeanSubtractionFarFromTheOriginAgreesWithNumPy) {
  using T = TypeParam;
  ::tarnella::testing::ExpectLikeNumPyFarFromTheOrigin<T>("cols_centred", [](const RowMajorMatrix<T>& x) {
    RowMajorMatrix<T> m = x;
    ApplyRowMeanSubtractInPlace(m);
    return m;
  });
  ::tarnella::testing::ExpectLikeNumPyFarFromTheOrigin<T>("zscores", [](const RowMajorMatrix<T>& x) {
    RowMajorMatrix<T> m = x;
    ApplyRowMeanSubtractVarianceNormalizeInPlace(m);
    return m;
  });
}

// Data at the top of T's range (40 x 6 entries of 3e38 U in float, 1.7e308 U in double), whose sums
// overflow though every mean and every centred value fits: each centring, of the columns and of the rows,
// with and without the variance normalisation, against long double.
TYPED_TEST(InPlaceTransformations, CentringAtTheTopOfTheRangeGivesTheCentredValues) {
  using T = TypeParam;
  const long double top = std::is_same_v<T, float> ? 3e38L : 1.7e308L;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  RowMajorMatrix<T> m(40, 6);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(top * u(rng));
  // x - mean (over the rows of each column, or the columns of each row), divided by the population
  // standard deviation where asked.
  const auto centred = [&m](bool by_columns, bool standardise) {
    const Eigen::Index count = by_columns ? m.rows() : m.cols();
    const Eigen::Index vectors = by_columns ? m.cols() : m.rows();
    std::vector<long double> want(static_cast<std::size_t>(m.size()));
    for (Eigen::Index v = 0; v < vectors; ++v) {
      const auto at = [&](Eigen::Index k) -> long double { return by_columns ? m(k, v) : m(v, k); };
      long double mean = 0;
      for (Eigen::Index k = 0; k < count; ++k) mean += at(k) / count;
      long double variance = 0;
      for (Eigen::Index k = 0; k < count; ++k) variance += (at(k) - mean) / count * (at(k) - mean);
      const long double scale = standardise ? 1 / std::sqrt(variance) : 1;
      for (Eigen::Index k = 0; k < count; ++k) {
        const Eigen::Index i = by_columns ? k : v;
        const Eigen::Index j = by_columns ? v : k;
        want[static_cast<std::size_t>(i * m.cols() + j)] = (at(k) - mean) * scale;
      }
    }
    return want;
  };
  struct Case {
    const char* label;
    std::function<void(RowMajorMatrix<T>&)> apply;
    bool by_columns;
    bool standardise;
  };
  for (const Case& c : {
           Case{"ApplyRowMeanSubtractInPlace", [](RowMajorMatrix<T>& x) { ApplyRowMeanSubtractInPlace(x); },
                true, false},
           Case{"ApplyRowMeanSubtractVarianceNormalizeInPlace",
                [](RowMajorMatrix<T>& x) { ApplyRowMeanSubtractVarianceNormalizeInPlace(x); }, true, true},
           Case{"mean subtraction, columns",
                [](RowMajorMatrix<T>& x) {
                  NormalizeColsByColNormalizersInPlace(x, NORMALIZE_BY_MEAN, true, 2);
                },
                true, false},
           Case{"mean subtraction, rows",
                [](RowMajorMatrix<T>& x) {
                  NormalizeRowsByRowNormalizersInPlace(x, NORMALIZE_BY_MEAN, true, 2);
                },
                false, false},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> x = m;
    c.apply(x);
    const std::vector<long double> want = centred(c.by_columns, c.standardise);
    const long double unit = c.standardise ? 1 : top;
    for (Eigen::Index k = 0; k < x.size(); ++k) {
      ASSERT_NEAR(static_cast<double>(x.data()[k]), static_cast<double>(want[static_cast<std::size_t>(k)]),
                  static_cast<double>(8 * std::numeric_limits<T>::epsilon() * unit))
          << k;
    }
  }
}

TEST(RowMeanSubtractVarianceNormalizeInPlace, ConstantFloatColumnsBecomeZeros) {
  // The variance of a constant column is exactly 0, so the column becomes zeros. Formed as the mean
  // of squares minus the squared mean in float it came out as noise (0.1 x 10,000 gave entries near
  // 0.0017, 0.1 x 1000 stayed non-zero).
  for (int rows : {10, 1000, 10000}) {
    for (double value : {0.1, 0.3, 1000.7}) {
      SCOPED_TRACE(::testing::Message() << value << " x " << rows);
      RowMajorMatrix<float> m = RowMajorMatrix<float>::Constant(rows, 1, static_cast<float>(value));
      ApplyRowMeanSubtractVarianceNormalizeInPlace(m);
      EXPECT_TRUE((m.array() == 0.0f).all()) << m.array().abs().maxCoeff();
    }
  }
}

TEST(RowMeanSubtractVarianceNormalizeInPlace, AFloatColumnWithALargeMeanGetsUnitVariance) {
  // Mean 1000, spread 1: the cancelling variance (near 3.8) left a spread near 0.5.
  std::mt19937 rng(35);
  std::normal_distribution<float> value(1000.0f, 1.0f);
  RowMajorMatrix<float> m(10000, 3);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = value(rng);
  ApplyRowMeanSubtractVarianceNormalizeInPlace(m);
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    long double sum = 0, squares = 0;
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      sum += m(i, j);
      squares += static_cast<long double>(m(i, j)) * m(i, j);
    }
    const long double mean = sum / m.rows();
    EXPECT_NEAR(static_cast<double>(squares / m.rows() - mean * mean), 1.0, 1e-4) << j;
  }
}

// ---- ReLU and soft ReLU ----

TYPED_TEST(InPlaceTransformations, RelUInEveryMode) {
  using T = TypeParam;
  struct Case {
    const char* label;
    bool d, o;
    RowMajorMatrix<T> input, want;
  };
  const RowMajorMatrix<T> square = MatrixOf<T>({{-1, -2}, {-3, 4}});
  for (const Case& c : {
           Case{"whole", false, false, MatrixOf<T>({{-2, 0, 3, -0.5}}), MatrixOf<T>({{0, 0, 3, 0}})},
           Case{"NaN and -0 stay", false, false, MatrixOf<T>({{kNaN, -0.0, -kInf, -1, 2, kNaN, -0.0, -3, 0}}),
                MatrixOf<T>({{kNaN, -0.0, 0, 0, 2, kNaN, -0.0, 0, 0}})},
           Case{"diagonal", true, false, square, MatrixOf<T>({{0, -2}, {-3, 4}})},
           Case{"off-diagonal", false, true, square, MatrixOf<T>({{-1, 0}, {0, 4}})},
           Case{"0 x 0 diagonal", true, false, RowMajorMatrix<T>(0, 0), RowMajorMatrix<T>(0, 0)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    ApplyRelUInPlace(got, c.d, c.o);
    EXPECT_TRUE(SameBits(got, c.want));
  }
}

TYPED_TEST(InPlaceTransformations, SoftRelUInEveryMode) {
  using T = TypeParam;
  struct Case {
    const char* label;
    bool d, o;
    double epsilon;
    RowMajorMatrix<T> input, want;
  };
  const double half_root = 0.5 * std::sqrt(0.001);  // 0.0158114
  // 0.5 (sqrt(100 + e) + 10) and 0.5 (sqrt(100 + e) - 10) = e / (2 (sqrt(100 + e) + 10)), about 2.5e-5.
  const double plus = 0.5 * (std::sqrt(100.001) + 10);
  const double minus = 0.001 / (2 * (std::sqrt(100.001) + 10));
  for (const Case& c : {
           Case{"epsilon 0.001", false, false, 0.001, MatrixOf<T>({{0, 10, -10}}),
                MatrixOf<T>({{half_root, plus, minus}})},
           Case{"epsilon 0 is ReLU, -0 to +0", false, false, 0, MatrixOf<T>({{-2, 0, 3, -0.0}}),
                MatrixOf<T>({{0, 0, 3, 0}})},
           Case{"diagonal", true, false, 0.001, MatrixOf<T>({{0, -10}, {10, 0}}),
                MatrixOf<T>({{half_root, -10}, {10, half_root}})},
           Case{"off-diagonal", false, true, 0.001, MatrixOf<T>({{0, -10}, {10, 0}}),
                MatrixOf<T>({{0, minus}, {plus, 0}})},
           Case{"empty", false, false, 0.001, RowMajorMatrix<T>(0, 3), RowMajorMatrix<T>(0, 3)},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    ApplySoftRelUInPlace(got, c.d, c.o, c.epsilon);
    // float's square root of 100.001 keeps about 7 digits, so minus holds about 2.
    EXPECT_TRUE(Near(got, c.want, sizeof(T) == 4 ? 3e-2 : 1e-10));
  }
  RowMajorMatrix<T> negative_zero = MatrixOf<T>({{-0.0}});
  ApplySoftRelUInPlace(negative_zero, false, false, 0);
  EXPECT_TRUE(SameBits(negative_zero, MatrixOf<T>({{0}})));
  // The formula is evaluated as written: the square of -1e20 overflows float.
  RowMajorMatrix<float> big = MatrixOf<float>({{-1e20}});
  ApplySoftRelUInPlace(big, false, false, 0.001);
  EXPECT_EQ(big(0, 0), std::numeric_limits<float>::infinity());
}

TYPED_TEST(InPlaceTransformations, RelUAndSoftRelUCheckInOrder) {
  using T = TypeParam;
  const RowMajorMatrix<T> wide = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  const RowMajorMatrix<T> square = MatrixOf<T>({{1, 2}, {3, 4}});
  const auto relu = [](bool d, bool o) { return [=](RowMajorMatrix<T>& m) { ApplyRelUInPlace(m, d, o); }; };
  const auto soft = [](bool d, bool o, double e) {
    return [=](RowMajorMatrix<T>& m) { ApplySoftRelUInPlace(m, d, o, e); };
  };
  ExpectErrors<T>({
      {"ReLU both switches on 2 x 3", wide, relu(true, true), "ApplyRelUInPlace", kBothSwitches},
      {"ReLU diagonal on 2 x 3", wide, relu(true, false), "ApplyRelUInPlace", kShape2x3},
      {"soft both switches", wide, soft(true, true, -1), "ApplySoftRelUInPlace", kBothSwitches},
      {"soft shape before epsilon", wide, soft(false, true, -1), "ApplySoftRelUInPlace", kShape2x3},
      {"soft epsilon -1", square, soft(false, false, -1), "ApplySoftRelUInPlace",
       "epsilon must be non-negative but got -1.\n"},
      {"soft epsilon NaN", square, soft(true, false, kNaN), "ApplySoftRelUInPlace",
       "epsilon must be non-negative but got nan.\n"},
  });
}

// ---- Symmetrisation ----

TYPED_TEST(InPlaceTransformations, SymmetrizationForms) {
  using T = TypeParam;
  struct Case {
    const char* label;
    ReSymmetrizationForm form;
    RowMajorMatrix<T> input, want;
  };
  const RowMajorMatrix<T> m = MatrixOf<T>({{1, 2}, {4, 3}});
  const RowMajorMatrix<T> one = MatrixOf<T>({{-3}});
  const RowMajorMatrix<T> mixed = MatrixOf<T>({{0, kNaN}, {5, 0}});
  for (const Case& c : {
           Case{"minimum", RESYMMETRIZE_MIN, m, MatrixOf<T>({{1, 2}, {2, 3}})},
           Case{"maximum", RESYMMETRIZE_MAX, m, MatrixOf<T>({{1, 4}, {4, 3}})},
           Case{"sum", RESYMMETRIZE_SUM, m, MatrixOf<T>({{2, 6}, {6, 6}})},
           Case{"mean", RESYMMETRIZE_MEAN, m, MatrixOf<T>({{1, 3}, {3, 3}})},
           Case{"product", RESYMMETRIZE_PRODUCT, m, MatrixOf<T>({{1, 8}, {8, 9}})},
           Case{"none", RESYMMETRIZE_NONE, m, m},
           Case{"1 x 1 minimum", RESYMMETRIZE_MIN, one, one},
           Case{"1 x 1 maximum", RESYMMETRIZE_MAX, one, one},
           Case{"1 x 1 mean", RESYMMETRIZE_MEAN, one, one},
           Case{"1 x 1 sum", RESYMMETRIZE_SUM, one, MatrixOf<T>({{-6}})},
           Case{"1 x 1 product", RESYMMETRIZE_PRODUCT, one, MatrixOf<T>({{9}})},
           Case{"0 x 0", RESYMMETRIZE_MAX, RowMajorMatrix<T>(0, 0), RowMajorMatrix<T>(0, 0)},
           // Against NaN each entry keeps its own value, so the result is not symmetric.
           Case{"NaN under maximum", RESYMMETRIZE_MAX, mixed, mixed},
           Case{"NaN under minimum", RESYMMETRIZE_MIN, mixed, mixed},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> got = c.input;
    MatrixSymmetrizeSquareMatrixInPlace(got, c.form);
    EXPECT_TRUE(SameBits(got, c.want));
  }
  // The sum is rounded before it is halved.
  RowMajorMatrix<float> big = MatrixOf<float>({{0, 3e38}, {3e38, 0}});
  MatrixSymmetrizeSquareMatrixInPlace(big, RESYMMETRIZE_MEAN);
  EXPECT_EQ(big(0, 1), std::numeric_limits<float>::infinity());
}

TYPED_TEST(InPlaceTransformations, SymmetrizationOfALargerMatrixMatchesEntryByEntry) {
  using T = TypeParam;
  // 70 x 70 crosses the tiles in which the pairs are visited; every rule against the plain formula
  // evaluated from a copy of the input.
  const Eigen::Index n = 70;
  RowMajorMatrix<T> input(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) input(i, j) = static_cast<T>(((i * 37 + j * 11) % 101) / 7.0 - 5);
  }
  struct Case {
    ReSymmetrizationForm form;
    std::function<T(T, T)> rule;  // (entry, mirror)
  };
  for (const Case& c : {
           Case{RESYMMETRIZE_MIN, [](T a, T b) { return std::min(a, b); }},
           Case{RESYMMETRIZE_MAX, [](T a, T b) { return std::max(a, b); }},
           Case{RESYMMETRIZE_SUM, [](T a, T b) { return a + b; }},
           Case{RESYMMETRIZE_MEAN, [](T a, T b) { return (a + b) / 2; }},
           Case{RESYMMETRIZE_PRODUCT, [](T a, T b) { return a * b; }},
       }) {
    SCOPED_TRACE(static_cast<int>(c.form));
    RowMajorMatrix<T> want(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < n; ++j) want(i, j) = c.rule(input(i, j), input(j, i));
    }
    RowMajorMatrix<T> got = input;
    MatrixSymmetrizeSquareMatrixInPlace(got, c.form);
    EXPECT_TRUE(SameBits(got, want));
  }
}

TYPED_TEST(InPlaceTransformations, SymmetrizationChecksSquareBeforeForm) {
  using T = TypeParam;
  const char* kF = "MatrixSymmetrizeSquareMatrixInPlace";
  const auto symmetrize = [](int form) {
    return [=](RowMajorMatrix<T>& m) {
      MatrixSymmetrizeSquareMatrixInPlace(m, static_cast<ReSymmetrizationForm>(form));
    };
  };
  const RowMajorMatrix<T> wide = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  const RowMajorMatrix<T> square = MatrixOf<T>({{1, 2}, {4, 3}});
  const char* kShape = "Symmetrization can only be applied to a square matrix, but got (rows,cols)=(2,3).";
  ExpectErrors<T>({
      {"2 x 3 minimum", wide, symmetrize(0), kF, kShape},
      {"2 x 3 none", wide, symmetrize(5), kF, kShape},
      {"2 x 3 form 6", wide, symmetrize(6), kF, kShape},
      {"form 6", square, symmetrize(6), kF, "Unknown symmetrization form."},
      {"form -1", square, symmetrize(-1), kF, "Unknown symmetrization form."},
  });
}

// The complement by rows, by columns and off the diagonal runs its maxima and its map in tiles on the
// library's threads: the bits are the same at every thread limit, with huge pages on or off, and are
// those of the row-wise maxima, the first of the largest entries of each column (NaN passed over below
// row 0) and the first largest entry off the diagonal (NaN never taken), each entry complemented by
// itself.
TYPED_TEST(InPlaceTransformations, ComplementsByRowsColumnsAndOffTheDiagonalOnThreads) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  const M in = ::tarnella::testing::MatrixForThreadedPasses<T>();
  const Eigen::Index n = in.rows();
  M by_rows = in;
  M by_cols = in;
  M off_diagonal = in;
  const auto row_maxima = in.rowwise().maxCoeff().eval();
  T largest = std::numeric_limits<T>::lowest();
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      if (i != j && in(i, j) > largest) largest = in(i, j);
    }
  }
  const T m = static_cast<T>(static_cast<double>(largest) * 1.5);
  for (Eigen::Index j = 0; j < n; ++j) {
    T maximum = in(0, j);
    for (Eigen::Index i = 1; i < n; ++i) maximum = maximum < in(i, j) ? in(i, j) : maximum;
    for (Eigen::Index i = 0; i < n; ++i) {
      by_cols(i, j) = maximum - in(i, j);
      by_rows(i, j) = row_maxima(i) - in(i, j);
      if (i != j) off_diagonal(i, j) = m - in(i, j);
    }
  }
  struct Case {
    const char* label;
    bool rowwise, colwise, off_diagonal;
    const M& want;
  };
  for (const Case& c :
       {Case{"rows", true, false, false, by_rows}, Case{"columns", false, true, false, by_cols},
        Case{"off the diagonal", false, false, true, off_diagonal}}) {
    SCOPED_TRACE(c.label);
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      M got = in;
      ApplyComplementInPlace(got, false, c.off_diagonal, c.rowwise, c.colwise, 1.5);
      EXPECT_TRUE(::tarnella::testing::SameBitsOfMany(got, c.want));
    });
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
