#include "functions/MatrixFreeFacilityLocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/FacilityLocationFunction.h"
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

// Standard normal features (half the cosines below 0) with every item of the first 2 * `pairs` repeated
// once, so that RELU clips many entries to 0 and equal rows tie all along a run.
RowMajorMatrix<float> TiedNormalFeatures(Index n, Index d, Index pairs, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> value(0.0f, 1.0f);
  RowMajorMatrix<float> X(n, d);
  for (Index i = 0; i < n; ++i) {
    for (Index k = 0; k < d; ++k) X(i, k) = value(rng);
  }
  for (Index p = 0; p < pairs && 2 * p + 1 < n; ++p) X.row(2 * p + 1) = X.row(2 * p);
  return X;
}

// The dense driver's RELU, (x < 0) ? 0 : x, on every entry.
RowMajorMatrix<float> Clipped(RowMajorMatrix<float> M) {
  for (Index i = 0; i < M.size(); ++i) M.data()[i] = M.data()[i] < 0.0f ? 0.0f : M.data()[i];
  return M;
}

// Ties among repeated items, RELU's zeros and a run to k = n, far past the point where every gain is
// 0: the order, gains and value of the dense road at every thread limit, huge pages on and off.
TEST(MatrixFreeFacilityLocationFunction, GreedyKeepsTheDenseRoadsTiesPastSaturation) {
  const testing::OptmLogCapture log;
  const RowMajorMatrix<float> X = TiedNormalFeatures(151, 6, 40, 11);
  const FacilityLocationFunction<float> dense(
      Clipped(matrixinplacetransformations::CosineSimilarityMatrixOfRows(X)), false);
  const MatrixFreeFacilityLocationFunction<float> free(
      std::make_shared<CosineSimilarityRowSource<float>>(X,
                                                         std::vector<SimilarityEntryStep>{{true, 1.0, 0.0}}),
      false);
  const MatrixFreeRun want = RunPlainGreedy(dense, 151);
  ASSERT_EQ(want.order.size(), 151u);
  ASSERT_EQ(want.gains.back(), 0.0f);  // saturated well before the end
  testing::ForEachTiledPassSetting([&] {
    const MatrixFreeRun got = RunPlainGreedy(free, 151);
    EXPECT_EQ(got.order, want.order);
    EXPECT_EQ(GainMismatches(got.gains, want.gains), 0);
    EXPECT_TRUE(SameBits(got.value, want.value)) << got.value << " vs " << want.value;
  });
}

// Along a run that adds the best item each step, every gain bound the growing context offers holds
// the gain DisjointGain returns, whether the bound comes from the pass, from a prepared round or from
// the estimates lowered at each addition; over entries mirrored in bits (Gram) and entries that are
// not (the cosine's and the correlation's scalings), under RELU and LINEAR, the RBF kernel's (mirrored
// in bits), and over items enough for the rows of an addition to be formed in several groups and
// blocks of columns.
TEST(MatrixFreeFacilityLocationFunction, EveryOfferedGainBoundHoldsTheGain) {
  const RowMajorMatrix<float> X = TiedNormalFeatures(203, 9, 30, 5);
  const std::vector<SimilarityEntryStep> relu{{true, 1.0, 0.0}};
  const std::vector<SimilarityEntryStep> shift{{false, 1.0, 1.0}};
  // The RBF kernel's road takes items apart from one another (no ties): normal ones.
  RowMajorMatrix<float> spread(203, 9);
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (Index i = 0; i < spread.rows(); ++i) {
    for (Index k = 0; k < spread.cols(); ++k) spread(i, k) = normal(rng);
  }
  struct Case {
    const char* name;
    std::shared_ptr<const SimilarityRowSource<float>> source;
  };
  const Case cases[] = {
      {"cosine, RELU", std::make_shared<CosineSimilarityRowSource<float>>(X, relu)},
      {"correlation, RELU", std::make_shared<CorrelationRowSource<float>>(X, relu)},
      {"correlation, LINEAR(offset=1)", std::make_shared<CorrelationRowSource<float>>(X, shift)},
      {"Gram, RELU", std::make_shared<GramRowSource<float>>(X, relu)},
      // Three blocks of columns, the last split at the kernels' tail, and hundreds of rows an addition.
      {"cosine, RELU, 1,100 items",
       std::make_shared<CosineSimilarityRowSource<float>>(TiedNormalFeatures(1100, 9, 30, 5), relu)},
      {"RBF", std::make_shared<RbfKernelRowSource<float>>(spread, 1.0, 0.5)},
      {"RBF of width 2.5, exponent 1, LINEAR(slope=2,offset=0.5)",
       std::make_shared<RbfKernelRowSource<float>>(spread, 2.5, 1.0,
                                                   std::vector<SimilarityEntryStep>{{false, 2.0, 0.5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixFreeFacilityLocationFunction<float> free(c.source, false);
    const int n = free.GroundSetSize();
    // Every bound offered along the run, at each vector level: the same at all of them.
    std::vector<double> first_level_bounds;
    for (const vector_dispatch::Level level : testing::LevelsOfThisMachine()) {
      SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)));
      const testing::VectorLevelCap cap(level);
      const auto context = free.MakeGrowingContextExternal();
      ASSERT_TRUE(context->OffersDisjointGainBounds());
      UnorderedHashSet S(n);
      int outside = 0;
      int bounded_after_additions = 0;
      std::vector<double> offered;
      for (int step = 0; step < 60; ++step) {
        if (step % 4 == 2) {
          std::vector<int> some;
          for (int v = step; v < n && some.size() < 25; v += 3) {
            if (!S.contains(v)) some.push_back(v);
          }
          context->PrepareDisjointGains(some.data(), some.size(), S);
        }
        int best = -1;
        double best_gain = -1.0;
        for (int v = 0; v < n; ++v) {
          if (S.contains(v)) continue;
          double lower = 0.0;
          double upper = 0.0;
          const bool bounded = context->DisjointGainBounds(v, S, &lower, &upper);
          const double gain = context->DisjointGain(v, S);
          if (bounded) {
            outside += !(lower <= gain && gain <= upper);
            bounded_after_additions += step > 0;
            offered.push_back(lower);
            offered.push_back(upper);
          }
          if (gain > best_gain) {
            best_gain = gain;
            best = v;
          }
        }
        ASSERT_GE(best, 0);
        context->AddNewElementToContext(best, S, true);
      }
      EXPECT_EQ(outside, 0);
      // Bounds after the first addition come from the estimates (and the few prepared rounds).
      EXPECT_GT(bounded_after_additions, 59 * (n - 60));
      if (first_level_bounds.empty()) {
        first_level_bounds = offered;
      } else {
        EXPECT_TRUE(offered == first_level_bounds);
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
