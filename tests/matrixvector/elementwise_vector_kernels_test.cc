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
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_scalar_normalizers.h"
#include "support/vector_levels.h"

namespace tarnella::elementwise_vector_kernels {
namespace {

using matrixinplacetransformations::ApplyExpInPlace;
using matrixinplacetransformations::ApplyGammaCorrectionInPlace;
using matrixinplacetransformations::ApplyLogInPlace;
using matrixinplacetransformations::ApplyRowMeanSubtractInPlace;
using matrixinplacetransformations::NormalizeMatrixByGlobalNormalizerInPlace;
using testing::LevelsOfThisMachine;
using testing::VectorLevelCap;

constexpr float kFloatInf = std::numeric_limits<float>::infinity();
constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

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
                                      kFloatInf,
                                      -kFloatInf,
                                      kFloatNaN,
                                      -kFloatNaN,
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

RowMajorMatrix<float> FloatMatrix(Eigen::Index rows, Eigen::Index cols, const std::vector<float>& values) {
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
      RowMajorMatrix<float> want = FloatMatrix(rows, cols, values);
      {
        const VectorLevelCap cap(vector_dispatch::Level::kBaseline);
        map.apply(want, false, false);
      }
      for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
        SCOPED_TRACE(std::string(map.name) + ", " + std::to_string(rows) + " x " + std::to_string(cols) +
                     ", " + LevelName(level));
        const VectorLevelCap cap(level);
        RowMajorMatrix<float> got = FloatMatrix(rows, cols, values);
        map.apply(got, false, false);
        for (Eigen::Index i = 0; i < got.size(); ++i) {
          ASSERT_EQ(Bits(got.data()[i]), Bits(want.data()[i])) << "entry " << i << " = " << values[i];
        }
      }
    }
  }
}

enum class Scope { kColumns, kRows, kWhole };

// The mean subtraction of one scope in place.
void SubtractMean(RowMajorMatrix<float>& M, Scope scope) {
  constexpr auto kMean = matrixinplacetransformations::NORMALIZE_BY_MEAN;
  switch (scope) {
    case Scope::kColumns:
      return matrixinplacetransformations::NormalizeColsByColNormalizersInPlace(M, kMean, true, 2.0);
    case Scope::kRows:
      return matrixinplacetransformations::NormalizeRowsByRowNormalizersInPlace(M, kMean, true, 2.0);
    case Scope::kWhole:
      return NormalizeMatrixByGlobalNormalizerInPlace(M, kMean, true, 2.0);
  }
}

// The memory-bound maps straight on buffers that start at every float offset within a 64-byte line
// (the wide versions align their vectors with a scalar head) and end anywhere, against each entry's
// scalar operation: x * f for factors that keep, overflow and underflow entries, x - v for the same
// values, and x - row[j] row by row. The wide versions do nothing at the baseline, nor for a NaN
// factor, and say so; a NaN v is subtracted like any other (a difference keeps its operands' order).
TEST(ElementwiseVectorKernels, MemoryBoundMapsGiveTheScalarBitsAtEveryLevelAndOffset) {
  std::mt19937 rng(7);
  // Enough entries for the largest shape at the largest offset, and a row as wide as its widest.
  const std::vector<float> values = InputsOverTheWholeRange(rng, 16 + 64 * 65);
  const std::vector<float> row = InputsOverTheWholeRange(rng, 65);
  const float factors[] = {0.37f, -3.0f, 1e30f, 1e-30f, 0.0f, kFloatNaN};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    const bool wide = level != vector_dispatch::Level::kBaseline;
    for (int offset = 0; offset < 16; ++offset) {
      for (const auto& [rows, cols] : kShapes) {
        SCOPED_TRACE(LevelName(level) + ", offset " + std::to_string(offset) + ", " + std::to_string(rows) +
                     " x " + std::to_string(cols));
        const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(rows) * cols;
        std::vector<float> buffer(values.begin(), values.begin() + offset + size);
        float* data = buffer.data() + offset;
        for (const float factor : factors) {
          std::copy(values.begin() + offset, values.begin() + offset + size, data);
          // A NaN factor is left to the caller: which of two NaN operands a product passes on is
          // the compiler's choice of operand order.
          const bool scaled = wide && !std::isnan(factor);
          ASSERT_EQ(ScaleFloatsWide(data, size, factor), scaled);
          for (std::ptrdiff_t k = 0; scaled && k < size; ++k) {
            const float want = values[offset + k] * factor;
            ASSERT_EQ(Bits(data[k]), Bits(want)) << "x * " << factor << ", entry " << k;
          }
        }
        for (const float value : factors) {
          std::copy(values.begin() + offset, values.begin() + offset + size, data);
          ASSERT_EQ(SubtractFromFloatsWide(data, size, value), wide);
          for (std::ptrdiff_t k = 0; wide && k < size; ++k) {
            const float want = values[offset + k] - value;
            ASSERT_EQ(Bits(data[k]), Bits(want)) << "x - " << value << ", entry " << k;
          }
        }
        std::copy(values.begin() + offset, values.begin() + offset + size, data);
        ASSERT_EQ(SubtractRowFromRowsWide(data, rows, cols, row.data()), wide);
        for (std::ptrdiff_t k = 0; wide && k < size; ++k) {
          const float want = values[offset + k] - row[k % cols];
          ASSERT_EQ(Bits(data[k]), Bits(want)) << "x - row[j], entry " << k;
        }
      }
    }
  }
}

// The transformations that use them give the baseline's bits at every level: row-mean subtraction and
// the mean subtractions of every scope over whole-range entries (whose means take in NaN and
// infinities) and over moderate ones, and the division by the global sum, also a NaN sum of
// whole-range entries.
TEST(ElementwiseVectorKernels, RowMeanSubtractionAndSumNormalisationGiveTheBaselineBitsAtEveryLevel) {
  struct Map {
    const char* name;
    void (*apply)(RowMajorMatrix<float>&);
    bool moderate;
  };
  const Map maps[] = {
      {"row mean subtraction", [](RowMajorMatrix<float>& M) { ApplyRowMeanSubtractInPlace(M); }, false},
      {"row mean subtraction, moderate", [](RowMajorMatrix<float>& M) { ApplyRowMeanSubtractInPlace(M); },
       true},
      {"sum normalisation",
       [](RowMajorMatrix<float>& M) {
         NormalizeMatrixByGlobalNormalizerInPlace(M, matrixinplacetransformations::NORMALIZE_BY_SUM, false,
                                                  2.0);
       },
       true},
      {"mean subtraction by columns", [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kColumns); },
       true},
      {"mean subtraction by columns, whole range",
       [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kColumns); }, false},
      {"mean subtraction by rows", [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kRows); }, true},
      {"mean subtraction by rows, whole range",
       [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kRows); }, false},
      {"mean subtraction", [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kWhole); }, true},
      {"mean subtraction, whole range", [](RowMajorMatrix<float>& M) { SubtractMean(M, Scope::kWhole); },
       false},
      {"sum normalisation, whole range",
       [](RowMajorMatrix<float>& M) {
         NormalizeMatrixByGlobalNormalizerInPlace(M, matrixinplacetransformations::NORMALIZE_BY_SUM, false,
                                                  2.0);
       },
       false},
  };
  std::mt19937 rng(38);
  std::uniform_real_distribution<float> moderate(-1.0f, 3.0f);
  for (const Map& map : maps) {
    for (const auto& [rows, cols] : kShapes) {
      if (rows * cols == 0) continue;
      std::vector<float> values = InputsOverTheWholeRange(rng, rows * cols);
      if (map.moderate) {
        for (float& v : values) v = moderate(rng);
        values[0] = FromBits(1);
      }
      RowMajorMatrix<float> want = FloatMatrix(rows, cols, values);
      {
        const VectorLevelCap cap(vector_dispatch::Level::kBaseline);
        map.apply(want);
      }
      for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
        SCOPED_TRACE(std::string(map.name) + ", " + std::to_string(rows) + " x " + std::to_string(cols) +
                     ", " + LevelName(level));
        const VectorLevelCap cap(level);
        RowMajorMatrix<float> got = FloatMatrix(rows, cols, values);
        map.apply(got);
        for (Eigen::Index i = 0; i < got.size(); ++i) {
          ASSERT_EQ(Bits(got.data()[i]), Bits(want.data()[i])) << "entry " << i << " = " << values[i];
        }
      }
    }
  }
}

// An entry's logarithm or exponential depends on its value only, at every vector level: each special
// input, placed at every position of matrices whose sizes leave every remainder modulo 4 and 16, gives
// the bits it gives alone in a 1 x 1 matrix (where it is left over at every level). Those are the C
// library's for the inputs that the library's packet routines get wrong (a positive subnormal
// logarithm, which they held at the smallest normal's, -87.34; an exponential below -88.723, -inf
// included, which they held at 2.9e-39) and the packet routines' own bits, as the library's array
// expression gives them in whole packets, for every other input.
TEST(ElementwiseVectorKernels, LogAndExpOfAnEntryDependOnItsValueOnly) {
  struct Map {
    const char* name;
    void (*apply)(RowMajorMatrix<float>&, bool, bool);
    float (*c_library)(float);
    bool (*outside)(float);
    std::vector<float> inputs;
  };
  // The bounds of the packet forms' sound inputs, and their neighbours on either side.
  const float min_normal = std::numeric_limits<float>::min();
  const float above_min_normal = std::nextafter(min_normal, 1.0f);
  const float below_min_normal = std::nextafter(min_normal, 0.0f);
  const float low = -88.723f;
  const float below_low = std::nextafter(low, -kFloatInf);
  const float high = 88.723f;
  const float above_high = std::nextafter(high, kFloatInf);
  const float max = std::numeric_limits<float>::max();
  const float denorm_min = std::numeric_limits<float>::denorm_min();
  const std::vector<float> log_inputs = {
      denorm_min,  1e-45f,      1e-40f,    below_min_normal, min_normal, above_min_normal, 0.0f, -0.0f, -1.0f,
      -denorm_min, -min_normal, kFloatNaN, -kFloatNaN,       kFloatInf,  -kFloatInf,       1.0f, 2.0f,  0.5f,
      max,         1e-30f};
  const std::vector<float> exp_inputs = {
      -kFloatInf, -1000.0f,   -104.0f, -100.0f,    below_low,  low,        -88.72f,   -87.5f,
      -87.0f,     0.0f,       -0.0f,   1.0f,       kFloatNaN,  -kFloatNaN, kFloatInf, 88.72f,
      high,       above_high, 100.0f,  min_normal, denorm_min, -denorm_min};
  const Map maps[] = {
      {"log", &ApplyLogInPlace<float>, &logf,
       [](float x) { return x > 0.0f && x < std::numeric_limits<float>::min(); }, log_inputs},
      {"exp", &ApplyExpInPlace<float>, &expf, [](float x) { return x < -88.723f; }, exp_inputs},
  };
  const std::vector<std::pair<int, int>> shapes = {{1, 1}, {1, 3},  {1, 4},  {1, 5},  {2, 7}, {3, 5},
                                                   {4, 4}, {1, 17}, {3, 11}, {5, 13}, {7, 9}};
  for (const Map& map : maps) {
    const int count = static_cast<int>(map.inputs.size());
    // The library's packet bits: each input four times over, in whole aligned packets.
    Eigen::ArrayXf packets(4 * count);
    for (int i = 0; i < 4 * count; ++i) packets(i) = map.inputs[i / 4];
    const Eigen::ArrayXf library =
        std::string(map.name) == "log" ? packets.log().eval() : packets.exp().eval();
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      const VectorLevelCap cap(level);
      std::vector<float> alone(count);
      for (int i = 0; i < count; ++i) {
        const float x = map.inputs[i];
        SCOPED_TRACE(std::string(map.name) + " of " + std::to_string(x) + " alone, " + LevelName(level));
        RowMajorMatrix<float> one = FloatMatrix(1, 1, {x});
        map.apply(one, false, false);
        alone[i] = one(0, 0);
        EXPECT_EQ(Bits(alone[i]), Bits(map.outside(x) ? map.c_library(x) : library(4 * i)));
      }
      for (const auto& [rows, cols] : shapes) {
        for (int shift = 0; shift < count; ++shift) {
          SCOPED_TRACE(std::string(map.name) + ", " + std::to_string(rows) + " x " + std::to_string(cols) +
                       ", shift " + std::to_string(shift) + ", " + LevelName(level));
          std::vector<float> values(static_cast<size_t>(rows * cols));
          for (size_t k = 0; k < values.size(); ++k) values[k] = map.inputs[(k + shift) % count];
          RowMajorMatrix<float> got = FloatMatrix(rows, cols, values);
          map.apply(got, false, false);
          for (Eigen::Index k = 0; k < got.size(); ++k) {
            ASSERT_EQ(Bits(got.data()[k]), Bits(alone[(k + shift) % count]))
                << "entry " << k << " = " << values[k];
          }
        }
      }
    }
  }
}

// The cases of the report, in whole packets: the logarithm of the smallest subnormal, 1e-45 in float, is
// -103.28 (not -87.34), and the exponential of -inf and of -100 is 0 and the subnormal 3.7e-44 (not
// 2.9e-39).
TEST(ElementwiseVectorKernels, LogOfSubnormalsAndExpOfLargeNegativesInWholePackets) {
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    const VectorLevelCap cap(level);
    RowMajorMatrix<float> logs = RowMajorMatrix<float>::Constant(4, 8, 1e-45f);
    ApplyLogInPlace(logs, false, false);
    // ln(2^-149) = -149 ln 2 = -103.2789...
    EXPECT_TRUE((logs.array() == std::log(1e-45f)).all()) << logs;
    EXPECT_NEAR(logs(0, 0), -149 * 0.6931471805599453, 1e-4);
    RowMajorMatrix<float> exps(2, 16);
    for (Eigen::Index k = 0; k < exps.size(); ++k) exps.data()[k] = k % 2 == 0 ? -kFloatInf : -100.0f;
    ApplyExpInPlace(exps, false, false);
    for (Eigen::Index k = 0; k < exps.size(); ++k) {
      EXPECT_EQ(Bits(exps.data()[k]), Bits(k % 2 == 0 ? 0.0f : std::exp(-100.0f))) << "entry " << k;
    }
    EXPECT_NEAR(exps(0, 1), 3.720076e-44, 1e-45);
  }
}

TEST(ElementwiseVectorKernels, LogOfTheSpecialValuesAtEveryLevel) {
  // 0 is -inf, +inf stays, negative and NaN entries become NaN; 1 is exactly 0, 2 is ln 2 in float.
  const std::vector<float> in = {0.0f, -0.0f, kFloatInf, -1.0f, kFloatNaN, 1.0f, 2.0f, -kFloatInf};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    SCOPED_TRACE(LevelName(level));
    const VectorLevelCap cap(level);
    RowMajorMatrix<float> M = FloatMatrix(2, 4, in);
    ApplyLogInPlace(M, false, false);
    EXPECT_EQ(M(0, 0), -kFloatInf);
    EXPECT_EQ(M(0, 1), -kFloatInf);
    EXPECT_EQ(M(0, 2), kFloatInf);
    EXPECT_TRUE(std::isnan(M(0, 3)));
    EXPECT_TRUE(std::isnan(M(1, 0)));
    EXPECT_EQ(Bits(M(1, 1)), 0u);
    EXPECT_NEAR(M(1, 2), 0.693147180559945, 6e-8);
    EXPECT_TRUE(std::isnan(M(1, 3)));
  }
}

// ---- The similarity products' block scalings, float and double ----

template <typename T>
std::string BitsOf(T x) {
  if constexpr (sizeof(T) == 4) {
    return std::to_string(Bits(x));
  } else {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return std::to_string(b);
  }
}

// Entries of every kind: both NaNs and a payload, infinities, both zeros, subnormals, the clamp's edges
// and one unit beyond them, the largest values, and moderate ones around them.
template <typename T>
std::vector<T> BlockEntries(std::mt19937& rng, std::size_t count) {
  using L = std::numeric_limits<T>;
  const T payload_nan = -std::nan("7");
  const std::vector<T> special = {L::quiet_NaN(),
                                  -L::quiet_NaN(),
                                  static_cast<T>(payload_nan),
                                  L::infinity(),
                                  -L::infinity(),
                                  T(0),
                                  -T(0),
                                  L::denorm_min(),
                                  -L::denorm_min(),
                                  L::min() / 3,
                                  T(1),
                                  T(-1),
                                  std::nextafter(T(1), T(2)),
                                  std::nextafter(T(-1), T(-2)),
                                  std::nextafter(T(1), T(0)),
                                  L::max(),
                                  -L::max()};
  std::uniform_real_distribution<T> moderate(T(-1.5), T(1.5));
  std::vector<T> values(count);
  for (std::size_t k = 0; k < count; ++k)
    values[k] = k % 5 == 2 ? special[(k / 5) % special.size()] : moderate(rng);
  return values;
}

// The scalar forms the epilogues of the cosine and the correlation run.
template <typename T>
T Clamped(T c) {
  return c > T(1) ? T(1) : (c < T(-1) ? T(-1) : c);
}

// Blocks of every width remainder, inside a wider matrix (the rows a stride apart, the columns beside
// the block untouched), starting at every offset within a wide vector, against each entry's scalar
// formula; with factors that keep, overflow and underflow entries, both zeros, subnormals and
// infinities. At the baseline the wide forms do nothing and say so, and at every level a NaN factor
// anywhere in the block's factors leaves the block to the caller.
template <typename T>
void CheckBlockScalingsAtEveryLevel() {
  constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
  std::mt19937 rng(sizeof(T));
  const std::vector<T> special_factors = {T(0),    -T(0),    std::numeric_limits<T>::denorm_min(),
                                          T(1e30), T(1e-30), std::numeric_limits<T>::infinity(),
                                          T(-3.5), T(0.7),   std::numeric_limits<T>::min()};
  const auto factors = [&](std::size_t count) {
    std::vector<T> f = BlockEntries<T>(rng, count);
    for (std::size_t k = 0; k < count; ++k) {
      f[k] = k % 3 == 1 ? special_factors[(k / 3) % special_factors.size()]
                        : (std::isnan(f[k]) ? T(2) : std::fabs(f[k]) + T(0.25));
    }
    return f;
  };
  constexpr std::ptrdiff_t kPad = 3;
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    const bool wide = level != vector_dispatch::Level::kBaseline;
    for (int offset = 0; offset < 16; offset += 3) {
      for (const auto& shape : kShapes) {
        // Plain copies: the lambdas below capture them.
        const int rows = shape.first;
        const int cols = shape.second;
        SCOPED_TRACE(LevelName(level) + ", offset " + std::to_string(offset) + ", " + std::to_string(rows) +
                     " x " + std::to_string(cols) + (sizeof(T) == 4 ? ", float" : ", double"));
        const std::ptrdiff_t stride = cols + kPad;
        const std::size_t size = static_cast<std::size_t>(offset + rows * stride);
        const std::vector<T> entries = BlockEntries<T>(rng, size);
        const std::vector<T> row_factors = factors(static_cast<std::size_t>(rows));
        const std::vector<T> col_factors = factors(static_cast<std::size_t>(cols));
        const auto check = [&](const std::vector<T>& got, bool done, const auto& formula, const char* form) {
          for (std::size_t k = 0; k < size; ++k) {
            const std::ptrdiff_t i = (static_cast<std::ptrdiff_t>(k) - offset) / stride;
            const std::ptrdiff_t j = (static_cast<std::ptrdiff_t>(k) - offset) % stride;
            const bool inside = static_cast<std::ptrdiff_t>(k) >= offset && j < cols;
            const T want = done && inside ? formula(entries[k], row_factors[i], col_factors[j]) : entries[k];
            ASSERT_EQ(BitsOf(got[k]), BitsOf(want)) << form << ", entry " << k;
          }
        };
        for (const bool row_first : {true, false}) {
          std::vector<T> data = entries;
          ASSERT_EQ(ScaleAndClampBlockWide(data.data() + offset, rows, cols, stride, row_factors.data(),
                                           col_factors.data(), row_first),
                    wide);
          check(
              data, wide,
              [row_first](T x, T r, T c) { return row_first ? Clamped(x * r * c) : Clamped(x * c * r); },
              row_first ? "clamp(x * r * c)" : "clamp(x * c * r)");
        }
        std::vector<T> data = entries;
        ASSERT_EQ(ScaleBlockColumnsWide(data.data() + offset, rows, cols, stride, col_factors.data()), wide);
        check(
            data, wide, [](T x, T, T c) { return x * c; }, "x * c");
        // A NaN among the factors, wherever it stands.
        if (rows > 0 && cols > 0) {
          std::vector<T> nan_rows = row_factors;
          nan_rows[static_cast<std::size_t>(rows - 1)] = kNaN;
          std::vector<T> nan_cols = col_factors;
          nan_cols[static_cast<std::size_t>(cols / 2)] = kNaN;
          data = entries;
          EXPECT_FALSE(ScaleAndClampBlockWide(data.data() + offset, rows, cols, stride, nan_rows.data(),
                                              col_factors.data(), true));
          EXPECT_FALSE(ScaleAndClampBlockWide(data.data() + offset, rows, cols, stride, row_factors.data(),
                                              nan_cols.data(), false));
          EXPECT_FALSE(ScaleBlockColumnsWide(data.data() + offset, rows, cols, stride, nan_cols.data()));
          check(
              data, false, [](T x, T, T) { return x; }, "untouched");
        }
      }
    }
  }
}

TEST(ElementwiseVectorKernels, BlockScalingsGiveTheScalarBitsAtEveryLevelAndOffset) {
  CheckBlockScalingsAtEveryLevel<float>();
  CheckBlockScalingsAtEveryLevel<double>();
}

// The mirroring of a block's entries below the diagonal onto their places above it, against the copy
// entry by entry, at every level: blocks wholly below the diagonal, cut by it, with ragged edges, and
// one with nothing below it; the entries are distinct bit patterns, NaN payloads among them, and every
// entry outside the mirrors must keep its bits.
template <typename T, typename Bits>
void CheckMirroringAtEveryLevel() {
  constexpr std::ptrdiff_t n = 53;
  std::vector<T> entries(static_cast<std::size_t>(n * n));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // NaN of distinct payloads every 7th entry, else distinct finite values.
    const Bits bits =
        k % 7 == 3 ? static_cast<Bits>(~Bits{0} ^ static_cast<Bits>(k)) : static_cast<Bits>(k * 2654435761u);
    std::memcpy(&entries[k], &bits, sizeof bits);
  }
  struct Block {
    std::ptrdiff_t r0, r1, c0, c1;
  };
  const Block blocks[] = {{24, 48, 0, 16},  {0, 53, 0, 53},  {8, 40, 8, 40},  {13, 50, 5, 31},
                          {40, 53, 37, 53}, {0, 10, 20, 30}, {17, 18, 0, 17}, {30, 45, 29, 30}};
  for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
    const VectorLevelCap cap(level);
    const bool wide = level != vector_dispatch::Level::kBaseline;
    for (const Block& b : blocks) {
      SCOPED_TRACE(LevelName(level) + ", rows " + std::to_string(b.r0) + ".." + std::to_string(b.r1) +
                   ", columns " + std::to_string(b.c0) + ".." + std::to_string(b.c1) +
                   (sizeof(T) == 4 ? ", float" : ", double"));
      std::vector<T> want = entries;
      if (wide) {
        for (std::ptrdiff_t r = b.r0; r < b.r1; ++r) {
          for (std::ptrdiff_t c = b.c0; c < std::min(b.c1, r); ++c) want[c * n + r] = entries[r * n + c];
        }
      }
      std::vector<T> got = entries;
      ASSERT_EQ(MirrorBlockBelowDiagonalWide(got.data(), n, b.r0, b.r1, b.c0, b.c1), wide);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(T) * got.size()), 0);
    }
  }
}

TEST(ElementwiseVectorKernels, MirroringCopiesEachEntryBelowTheDiagonalAtEveryLevel) {
  CheckMirroringAtEveryLevel<float, uint32_t>();
  CheckMirroringAtEveryLevel<double, uint64_t>();
}

}  // namespace
}  // namespace tarnella::elementwise_vector_kernels
