#include "matrixvector/elementwise_vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_elementwise_transformations.h"
#include "support/vector_levels.h"

namespace tarnella::elementwise_vector_kernels {
namespace {

using matrixinplacetransformations::ApplyExpInPlace;
using matrixinplacetransformations::ApplyGammaCorrectionInPlace;
using matrixinplacetransformations::ApplyLogInPlace;
using testing::LevelsOfThisMachine;
using testing::VectorLevelCap;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

float FromBits(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::string LevelName(vector_dispatch::Level level) {
  return "vector level " + std::to_string(static_cast<int>(level));
}

// Every sign, every exponent from subnormal to infinite and NaN, drawn as bit patterns, with the values
// where the maps change branch spread among them.
std::vector<float> InputsOverTheWholeRange(std::mt19937& rng, int count) {
  const std::vector<float> special = {0.0f,
                                      -0.0f,
                                      1.0f,
                                      -1.0f,
                                      kInf,
                                      -kInf,
                                      kNaN,
                                      -kNaN,
                                      FromBits(1),
                                      FromBits(0x007fffff),
                                      FromBits(0x00800000),
                                      0.70710677f,
                                      0.70710683f,
                                      1.4142135f,
                                      1.4142137f,
                                      2.0f,
                                      0.5f,
                                      3.4028235e38f,
                                      1e-30f};
  // A third of moderate values, where the exponential neither overflows nor underflows.
  std::uniform_real_distribution<float> moderate(-100.0f, 100.0f);
  std::vector<float> values(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i % 7 == 3) {
      values[i] = special[(i / 7) % special.size()];
    } else if (i % 3 == 0) {
      values[i] = moderate(rng);
    } else {
      values[i] = FromBits(static_cast<uint32_t>(rng()));
    }
  }
  return values;
}

RowMajorMatrix<float> Matrix(Eigen::Index rows, Eigen::Index cols, const std::vector<float>& values) {
  RowMajorMatrix<float> M(rows, cols);
  std::copy(values.begin(), values.begin() + M.size(), M.data());
  return M;
}

// Shapes whose sizes leave every remainder modulo 4, 8 and 16, below and above one wide group.
const std::vector<std::pair<int, int>> kShapes = {{0, 0}, {1, 1}, {1, 3},  {2, 3}, {1, 7},   {3, 3},
                                                  {3, 5}, {4, 4}, {1, 17}, {5, 7}, {31, 33}, {64, 65}};

TEST(ElementwiseVectorKernels, LogAndExpGiveTheBaselineBitsAtEveryLevel) {
  struct Map {
    const char* name;
    void (*apply)(RowMajorMatrix<float>&, bool, bool);
  };
  std::mt19937 rng(38);
  for (const Map& map : {Map{"log", &ApplyLogInPlace<float>}, Map{"exp", &ApplyExpInPlace<float>}}) {
    for (const auto& [rows, cols] : kShapes) {
      const std::vector<float> values = InputsOverTheWholeRange(rng, rows * cols);
      RowMajorMatrix<float> want = Matrix(rows, cols, values);
      {
        const VectorLevelCap cap(vector_dispatch::Level::kBaseline);
        map.apply(want, false, false);
      }
      for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
        SCOPED_TRACE(std::string(map.name) + ", " + std::to_string(rows) + " x " + std::to_string(cols) +
                     ", " + LevelName(level));
        const VectorLevelCap cap(level);
        RowMajorMatrix<float> got = Matrix(rows, cols, values);
        map.apply(got, false, false);
        for (Eigen::Index i = 0; i < got.size(); ++i) {
          ASSERT_EQ(Bits(got.data()[i]), Bits(want.data()[i])) << "entry " << i << " = " << values[i];
        }
      }
    }
  }
}

TEST(ElementwiseVectorKernels, LogOfTheSpecialValuesAtEveryLevel) {
  // 0 is -inf, +inf stays, negative and NaN entries become NaN; 1 is exactly 0, 2 is ln 2 in float.
  const std::vector<float> in = {0.0f, -0.0f, kInf, -1.0f, kNaN, 1.0f, 2.0f, -kInf};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    const VectorLevelCap cap(level);
    RowMajorMatrix<float> M = Matrix(2, 4, in);
    ApplyLogInPlace(M, false, false);
    EXPECT_EQ(M(0, 0), -kInf);
    EXPECT_EQ(M(0, 1), -kInf);
    EXPECT_EQ(M(0, 2), kInf);
    EXPECT_TRUE(std::isnan(M(0, 3)));
    EXPECT_TRUE(std::isnan(M(1, 0)));
    EXPECT_EQ(Bits(M(1, 1)), 0u);
    EXPECT_NEAR(M(1, 2), 0.693147180559945, 6e-8);
    EXPECT_TRUE(std::isnan(M(1, 3)));
  }
}

// The distance from x to the exact value v in units of the float spacing at v (2^-149 below the
// normal range).
long double UlpsFrom(float x, long double v) {
  const long double magnitude = std::fabs(v);
  int exponent = 0;
  std::frexp(magnitude, &exponent);
  const long double ulp = std::ldexp(1.0L, std::max(exponent - 24, -149));
  return std::fabs(static_cast<long double>(x) - v) / ulp;
}

TEST(ElementwiseVectorKernels, PowerIsWithinHalfAnUlpAndAHairOfTheLongDoublePower) {
  std::mt19937 rng(1938);
  const long double largest = std::numeric_limits<float>::max();
  // Past the largest float by more than half its spacing the float result is infinite.
  const long double overflow = largest + std::ldexp(1.0L, 103);
  for (const double gamma : {0.45, 2.2, 0.5, 2.0, 3.0, -1.0, -1.5, -0.3, 1e-3, 17.25, 100.0, -40.0}) {
    const float g = static_cast<float>(gamma);
    // Positive finite entries from subnormal to the largest float.
    std::vector<float> values(4099);
    for (float& v : values) v = FromBits(1 + static_cast<uint32_t>(rng()) % 0x7f7fffffu);
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      SCOPED_TRACE("gamma " + std::to_string(gamma) + ", " + LevelName(level));
      const VectorLevelCap cap(level);
      RowMajorMatrix<float> M = Matrix(1, static_cast<Eigen::Index>(values.size()), values);
      ApplyGammaCorrectionInPlace(M, gamma, false, false);
      for (size_t i = 0; i < values.size(); ++i) {
        const long double exact = std::pow(static_cast<long double>(values[i]), static_cast<long double>(g));
        const float got = M.data()[i];
        if (exact >= overflow) {
          ASSERT_EQ(got, kInf) << values[i];
        } else {
          ASSERT_LE(UlpsFrom(got, exact), 0.5L + 1e-4L) << values[i] << " gives " << got;
        }
      }
    }
  }
}

TEST(ElementwiseVectorKernels, PowerGivesTheSameBitsAtEveryLevelAndInEveryPass) {
  std::mt19937 rng(3801);
  for (const double gamma : {0.45, 2.0, -1.0, 0.0, 7.5}) {
    for (const auto& [rows, cols] : kShapes) {
      const std::vector<float> values = InputsOverTheWholeRange(rng, rows * cols);
      RowMajorMatrix<float> want = Matrix(rows, cols, values);
      {
        const VectorLevelCap cap(vector_dispatch::Level::kBaseline);
        ApplyGammaCorrectionInPlace(want, gamma, false, false);
      }
      for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
        SCOPED_TRACE("gamma " + std::to_string(gamma) + ", " + std::to_string(rows) + " x " +
                     std::to_string(cols) + ", " + LevelName(level));
        const VectorLevelCap cap(level);
        RowMajorMatrix<float> got = Matrix(rows, cols, values);
        ApplyGammaCorrectionInPlace(got, gamma, false, false);
        for (Eigen::Index i = 0; i < got.size(); ++i) {
          ASSERT_EQ(Bits(got.data()[i]), Bits(want.data()[i])) << "entry " << i << " = " << values[i];
          // The one-entry form of the diagonal pass gives the same bits.
          ASSERT_EQ(Bits(PowOfFloat(values[i], static_cast<float>(gamma))), Bits(want.data()[i]));
        }
      }
    }
  }
}

TEST(ElementwiseVectorKernels, PowerTakesTheCLibraryOutsideThePositiveFiniteEntries) {
  // Entries that are not finite and positive, and any entry under an exponent that is not finite, get
  // powf's own bits: its rules for signs, zeros, infinities and NaN.
  const std::vector<float> bases = {0.0f,  -0.0f, -1.0f, -2.5f, -8.0f,      kInf,
                                    -kInf, kNaN,  1.0f,  2.0f,  FromBits(1)};
  const std::vector<float> exponents = {0.5f, 2.0f, 3.0f, -1.0f, 0.0f, kInf, -kInf, kNaN};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (const float g : exponents) {
      std::vector<float> data = bases;
      PowOfFloats(data.data(), static_cast<std::ptrdiff_t>(data.size()), g);
      for (size_t i = 0; i < bases.size(); ++i) {
        SCOPED_TRACE(std::to_string(bases[i]) + " ^ " + std::to_string(g) + ", " + LevelName(level));
        const bool positive_finite = bases[i] > 0.0f && bases[i] < kInf;
        if (!positive_finite || !std::isfinite(g)) {
          EXPECT_EQ(Bits(data[i]), Bits(::powf(bases[i], g)));
        }
      }
      // x^0 is 1 and 1^g is 1 whatever the other operand.
      if (g == 0.0f) {
        EXPECT_EQ(data[9], 1.0f);
      }
      EXPECT_EQ(data[8], 1.0f);
    }
  }
}

TEST(ElementwiseVectorKernels, PowerOfExactCasesIsExact) {
  struct Case {
    float x, g, want;
  };
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    for (const Case& c : {Case{4.0f, 0.5f, 2.0f}, Case{9.0f, 0.5f, 3.0f}, Case{2.0f, 10.0f, 1024.0f},
                          Case{0.25f, -0.5f, 2.0f}, Case{3.0f, 3.0f, 27.0f}, Case{2.0f, -149.0f, FromBits(1)},
                          Case{2.0f, 128.0f, kInf}, Case{0.5f, 160.0f, 0.0f}, Case{1e-30f, 2.0f, 0.0f}}) {
      SCOPED_TRACE(std::to_string(c.x) + " ^ " + std::to_string(c.g) + ", " + LevelName(level));
      std::vector<float> data(5, c.x);
      PowOfFloats(data.data(), 5, c.g);
      for (const float v : data) EXPECT_EQ(Bits(v), Bits(c.want));
    }
  }
}

}  // namespace
}  // namespace tarnella::elementwise_vector_kernels
