#include "functions/MatrixFreeFacilityLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_internal.h"
#include "matrixvector/matrix_free_similarity.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/exception_chain.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "support/vector_levels.h"

namespace tarnella {
namespace {

using Eigen::Index;

// Features in [0, 1), so that every cosine is >= 0, with a zero item (cosines 0) and a repeated one
// (ties).
RowMajorMatrix<float> MatrixFreeFeatures(Index n, Index d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  RowMajorMatrix<float> X(n, d);
  for (Index i = 0; i < n; ++i) {
    for (Index k = 0; k < d; ++k) X(i, k) = value(rng);
  }
  if (n > 4) {
    X.row(2).setZero();
    X.row(4) = X.row(0);
  }
  return X;
}

struct MatrixFreeRun {
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
};

MatrixFreeRun RunPlainGreedy(const SetFunction& f, int k) {
  const int n = f.GroundSetSize();
  MatrixFreeRun run;
  UnorderedHashSet result(n);
  const RangeSet all(n, true);
  const UnorderedHashSet none(n);
  GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, all, none, none, 0.0, NeverStopOnGain,
                                &result, &run.order, &run.gains, &run.value);
  return run;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int GainMismatches(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return -1;
  int mismatches = 0;
  for (size_t i = 0; i < a.size(); ++i) mismatches += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
  return mismatches;
}

void ExpectTheDenseRoadsRun(Index n, Index d, int k, bool skip_normalization) {
  SCOPED_TRACE("n " + std::to_string(n) + ", d " + std::to_string(d) + ", k " + std::to_string(k) +
               (skip_normalization ? ", not normalised" : ""));
  const RowMajorMatrix<float> X = MatrixFreeFeatures(n, d, static_cast<unsigned>(7 * n + d));
  const FacilityLocationFunction<float> dense(matrixinplacetransformations::CosineSimilarityMatrixOfRows(X),
                                              skip_normalization);
  const MatrixFreeFacilityLocationFunction<float> free(std::make_shared<CosineSimilarityRowSource<float>>(X),
                                                       skip_normalization);
  EXPECT_TRUE(SameBits(free.EvaluateGroundSet(), dense.EvaluateGroundSet()));
  EXPECT_TRUE(SameBits(free.NormalizationConstant(), dense.NormalizationConstant()));
  EXPECT_EQ(free.GainsAreNonNegativeAndNeverRise(), dense.GainsAreNonNegativeAndNeverRise());
  // The first gains, from the pass, and a gain at a set, from a formed row.
  const auto dense_context = dense.MakeGrowingContextExternal();
  const auto free_context = free.MakeGrowingContextExternal();
  const UnorderedHashSet empty(static_cast<int>(n));
  int first_mismatches = 0;
  for (int v = 0; v < n; ++v)
    first_mismatches +=
        !SameBits(free_context->DisjointGain(v, empty), dense_context->DisjointGain(v, empty));
  EXPECT_EQ(first_mismatches, 0);
  const MatrixFreeRun want = RunPlainGreedy(dense, k);
  const MatrixFreeRun got = RunPlainGreedy(free, k);
  EXPECT_EQ(got.order, want.order);
  EXPECT_EQ(GainMismatches(got.gains, want.gains), 0);
  EXPECT_TRUE(SameBits(got.value, want.value)) << got.value << " vs " << want.value;
}

// Sizes over the tails of the kernels' panels, of the pass's lanes of four and of the row tiles; k up
// to n, where the gains reach 0 and every candidate ties.
TEST(MatrixFreeFacilityLocationFunction, GreedyHasTheDenseRoadsOrderGainsAndValue) {
  const testing::OptmLogCapture log;
  for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
    SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
    const testing::VectorLevelCap cap(level);
    for (const Index n : {1, 5, 22, 57, 97, 143, 241, 503}) {
      for (const Index d : {3, 16}) {
        ExpectTheDenseRoadsRun(n, d, static_cast<int>(std::min<Index>(n, 12)), false);
      }
    }
    ExpectTheDenseRoadsRun(57, 5, 57, false);
    ExpectTheDenseRoadsRun(121, 4, 121, true);
    ExpectTheDenseRoadsRun(1001, 64, 30, false);
  }
}

TEST(MatrixFreeFacilityLocationFunction, GreedyKeepsItsBitsAtEveryThreadCount) {
  const testing::OptmLogCapture log;
  testing::ForEachTiledPassSetting([] { ExpectTheDenseRoadsRun(617, 19, 40, false); });
}

// The rows the growing context keeps between steps change no bit: none kept (a cap of one byte), a
// few kept and the rest dropped by their gains or left unkept for their size, and every row kept.
TEST(MatrixFreeFacilityLocationFunction, KeptRowsKeepTheDenseRoadsRunUnderAnyCap) {
  const testing::OptmLogCapture log;
  const long long saved = MatrixFreeKeptRowBytesLimit.load();
  for (const long long cap : {1LL, 12000LL, 40000LL, 1LL << 40}) {
    SCOPED_TRACE("kept row cap " + std::to_string(cap));
    MatrixFreeKeptRowBytesLimit = cap;
    ExpectTheDenseRoadsRun(503, 16, 60, false);
    ExpectTheDenseRoadsRun(241, 3, 241, false);
    ExpectTheDenseRoadsRun(1001, 64, 30, true);
  }
  MatrixFreeKeptRowBytesLimit = saved;
}

// A kept row's sum is SumOfRises' over the whole row, whatever tail of the lanes of four the columns
// end in, with entries equal to their maxima (no rise), -0 and 0; the entries that no longer rise
// are dropped, in column order.
TEST(MatrixFreeFacilityLocationFunction, KeptEntriesSumAsTheWholeRow) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 5);
  for (const Index n : {1, 2, 3, 4, 5, 6, 7, 13, 64, 1001}) {
    SCOPED_TRACE("n " + std::to_string(n));
    for (int round = 0; round < 20; ++round) {
      std::vector<float> row(static_cast<size_t>(n));
      std::vector<float> low(static_cast<size_t>(n));
      std::vector<float> high(static_cast<size_t>(n));
      for (Index j = 0; j < n; ++j) {
        const float x = std::ldexp(static_cast<float>(rng() % 100000), -14);
        const int kind = pick(rng);
        row[j] = kind == 0 ? -0.0f : x;
        low[j] = kind == 1 ? row[j] : std::ldexp(static_cast<float>(rng() % 100000), -15);
        high[j] = std::max(low[j], kind == 2 ? row[j] : std::ldexp(static_cast<float>(rng() % 100000), -14));
      }
      // Kept as the context keeps them: the entries above the first maxima.
      RisingEntries<float> kept;
      for (Index j = 0; j < n; ++j) {
        if (row[j] > low[j]) {
          kept.columns.push_back(static_cast<std::uint32_t>(j));
          kept.values.push_back(row[j]);
        }
      }
      for (const std::vector<float>* maxima : {&low, &high}) {
        const float want = facility_location_internal::SumOfRises<float>(row.data(), maxima->data(), n);
        const float got = RisesOfKeptEntries(kept, maxima->data(), n);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want;
        std::vector<std::uint32_t> rising;
        for (Index j = 0; j < n; ++j) {
          if (row[j] > (*maxima)[j]) rising.push_back(static_cast<std::uint32_t>(j));
        }
        EXPECT_EQ(kept.columns, rising);
      }
    }
  }
}

// With f(V) = 0 (every item zero, every cosine 0) the function is refused as the dense one is.
TEST(MatrixFreeFacilityLocationFunction, RefusesAZeroGroundSetValueAsTheDenseRoad) {
  const RowMajorMatrix<float> X = RowMajorMatrix<float>::Zero(60, 5);
  const std::vector<std::string> want = testing::ExceptionChain(testing::ThrownBy<std::invalid_argument>([&] {
    FacilityLocationFunction<float>(matrixinplacetransformations::CosineSimilarityMatrixOfRows(X), false);
  }));
  const std::vector<std::string> got = testing::ExceptionChain(testing::ThrownBy<std::invalid_argument>([&] {
    MatrixFreeFacilityLocationFunction<float>(std::make_shared<CosineSimilarityRowSource<float>>(X), false);
  }));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(testing::ParseSourceMessage(got[0]).text, testing::ParseSourceMessage(want[0]).text);
  EXPECT_TRUE(testing::IsSourceMessage(got[0], "MatrixFreeFacilityLocationFunction",
                                       "Invalid possibly all zero or negative matrix, f(V) = 0 <= 0."));
}

// A negative cosine is refused as the dense constructor refuses the whole matrix: the same entry,
// row and column named.
TEST(MatrixFreeFacilityLocationFunction, RefusesANegativeSimilarityAsTheDenseRoad) {
  RowMajorMatrix<float> X = MatrixFreeFeatures(130, 6, 3);
  X(77, 2) = -40.0f;
  const std::vector<std::string> want = testing::ExceptionChain(testing::ThrownBy<std::invalid_argument>([&] {
    FacilityLocationFunction<float>(matrixinplacetransformations::CosineSimilarityMatrixOfRows(X), false);
  }));
  const std::vector<std::string> got = testing::ExceptionChain(testing::ThrownBy<std::invalid_argument>([&] {
    MatrixFreeFacilityLocationFunction<float>(std::make_shared<CosineSimilarityRowSource<float>>(X), false);
  }));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(want.size(), 2u);
  for (size_t level = 0; level < 2; ++level)
    EXPECT_EQ(testing::ParseSourceMessage(got[level]).text, testing::ParseSourceMessage(want[level]).text);
  EXPECT_TRUE(testing::IsSourceMessage(got[0], "MatrixFreeFacilityLocationFunction",
                                       "Invalid facility location matrix."));
}

}  // namespace
}  // namespace tarnella
