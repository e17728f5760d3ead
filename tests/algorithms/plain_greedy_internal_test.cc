// The plain greedy's lazy path and threaded scans against its full scan on the calling thread, which
// is the reference: on random instances of every function kind the tool can build, the order, the
// gains, the result, the value, the return value and the stored first-step gains must be identical
// to the last bit.
#include "algorithms/plain_greedy_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/CombinatorialConditionalMutualInformationWrapperSetFunction.h"
#include "functions/ContractionWrapperSetFunction.h"
#include "functions/FacilityLocationFunction.h"
#include "functions/MixtureSetFunction.h"
#include "functions/ModularFunction.h"
#include "functions/SoftFacilityLocationFunction.h"
#include "functions/SoftSparseFacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "functions/calibrated_concave_function.h"
#include "sets/UnorderedHashSet.h"
#include "support/vector_levels.h"
#include "utils/vector_dispatch.h"

namespace tarnella {
namespace {

using testing::OptmLogCapture;

// A supermodular function that claims to be submodular. Its gains, 2|S| + 1, all grow by 2 at every
// step, so in a mixture with a modular part the first gain a lazy step asks exceeds its bound and the
// step falls back to a full scan. (A gain that grows unasked cannot be seen: a function that lies
// more quietly may get another answer from the lazy path.)
class ClaimsSubmodularSquaredCardinality : public testing::SquaredCardinalityFunction {
 public:
  using testing::SquaredCardinalityFunction::SquaredCardinalityFunction;
  bool IsSubmodular() const override { return true; }
};

enum class Values { kSmallIntegers, kNearTies, kUniform };

// Matrix entries: small integers with duplicated rows (exact ties), values a few ulps apart around
// one value (near ties), or uniform in [0, 1).
template <class T>
RowMajorMatrix<T> RandomMatrix(std::mt19937& rng, Values values, int rows, int cols) {
  RowMajorMatrix<T> m(rows, cols);
  std::uniform_int_distribution<int> small(0, 3), ulps(0, 3), zero(0, 4);
  std::uniform_real_distribution<T> uniform(0, 1);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      T x = 0;
      if (values == Values::kSmallIntegers) {
        x = static_cast<T>(small(rng));
      } else if (values == Values::kNearTies) {
        x = T(0.5);
        for (int k = ulps(rng); k > 0; --k) x = std::nextafter(x, T(1));
        if (zero(rng) == 0) x = 0;
      } else {
        x = uniform(rng);
      }
      m(i, j) = x;
    }
  }
  if (values == Values::kSmallIntegers && rows > 2) {
    std::uniform_int_distribution<int> row(0, rows - 1);
    for (int copies = rows / 4; copies > 0; --copies) m.row(row(rng)) = m.row(row(rng)).eval();
  }
  if ((m.array() == T(0)).all()) m(0, 0) = 1;  // normalisation refuses an all-zero matrix
  return m;
}

template <class T>
RowMajorMatrix<T> Symmetric(RowMajorMatrix<T> m) {
  const RowMajorMatrix<T> t = m.transpose();
  return (m + t).eval();
}

template <class T>
RowMajorSparseMatrix<T> Sparse(const RowMajorMatrix<T>& m) {
  return m.sparseView();
}

const char* const kKindNames[] = {"modular",
                                  "facility location float",
                                  "facility location double",
                                  "soft facility",
                                  "sparse facility",
                                  "soft sparse facility",
                                  "dispersion",
                                  "sparse dispersion",
                                  "mixed-modularity mixture",
                                  "submodular mixture",
                                  "contraction",
                                  "conditional mutual information",
                                  "feature based",
                                  "claims submodular"};
constexpr int kKinds = sizeof(kKindNames) / sizeof(kKindNames[0]);

std::unique_ptr<SetFunction> RandomFunction(std::mt19937& rng, int kind, int n) {
  std::uniform_int_distribution<int> mode(0, 2), concepts(1, 2 * n), coin(0, 1);
  const Values values = static_cast<Values>(mode(rng));
  const int m = concepts(rng);
  const bool skip = coin(rng) == 0;
  auto facility = [&]() {
    return std::make_unique<FacilityLocationFunction<float>>(RandomMatrix<float>(rng, values, n, m), skip);
  };
  auto some_set = [&]() {
    UnorderedHashSet set(n);
    std::uniform_int_distribution<int> element(0, n - 1);
    for (int k = std::uniform_int_distribution<int>(0, 3)(rng); k > 0; --k) set.insert(element(rng));
    return set;
  };
  switch (kind) {
    case 0: {
      RowMajorMatrix<double> w = RandomMatrix<double>(rng, values, 1, n);
      if (coin(rng) == 0) w.array() -= 1.0;  // negative gains too
      return std::make_unique<ModularFunction<double>>(std::vector<double>(w.data(), w.data() + n), true);
    }
    case 1:
      return facility();
    case 2:
      return std::make_unique<FacilityLocationFunction<double>>(RandomMatrix<double>(rng, values, n, m),
                                                                skip);
    case 3:
      return std::make_unique<SoftFacilityLocationFunction<float>>(RandomMatrix<float>(rng, values, n, m),
                                                                   skip, 0.5);
    case 4:
      return std::make_unique<SparseFacilityLocationFunction<float>>(
          Sparse(RandomMatrix<float>(rng, values, n, m)), skip);
    case 5:
      return std::make_unique<SoftSparseFacilityLocationFunction<double>>(
          Sparse(RandomMatrix<double>(rng, values, n, m)), skip, 0.25);
    case 6:
      return std::make_unique<SumSumDispersionFunction<float>>(
          Symmetric(RandomMatrix<float>(rng, values, n, n)), skip);
    case 7:
      return std::make_unique<SparseSumSumDispersionFunction<double>>(
          Sparse(RandomMatrix<double>(rng, values, n, n)), skip);
    case 8: {
      std::unique_ptr<SetFunction> dispersion = std::make_unique<SumSumDispersionFunction<float>>(
          Symmetric(RandomMatrix<float>(rng, values, n, n)), skip);
      std::unique_ptr<SetFunction> fl = facility();
      return std::make_unique<MixtureSetFunction<SetFunction>>(std::move(fl), 0.75, std::move(dispersion),
                                                               0.25, false);
    }
    case 9: {
      std::unique_ptr<SubmodularFunction> fl = facility();
      std::unique_ptr<SubmodularFunction> soft = std::make_unique<SoftFacilityLocationFunction<float>>(
          RandomMatrix<float>(rng, values, n, m), skip, 1.0);
      RowMajorMatrix<double> w = RandomMatrix<double>(rng, values, 1, n);
      std::unique_ptr<SubmodularFunction> modular =
          std::make_unique<ModularFunction<double>>(std::vector<double>(w.data(), w.data() + n), true);
      return std::make_unique<MixtureSetFunction<SubmodularFunction>>(std::move(fl), 0.5, std::move(soft),
                                                                      0.25, std::move(modular), 0.25, false);
    }
    case 10: {
      std::unique_ptr<SubmodularFunction> fl = facility();
      return std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(std::move(fl), some_set(),
                                                                                 true, skip);
    }
    case 11: {
      std::unique_ptr<SubmodularFunction> fl = facility();
      return std::make_unique<
          CombinatorialConditionalMutualInformationWrapperSetFunction<SubmodularFunction>>(
          std::move(fl), some_set(), some_set(), true, skip);
    }
    case 12:
      return std::make_unique<CalibratedDenseFeatureBasedFunction<float, double>>(
          RandomMatrix<float>(rng, values, n, m), std::make_unique<CalibratedSQRTFunction>(),
          FeatureNormalizationOptions{true, true, false});
    default: {
      RowMajorMatrix<double> w = RandomMatrix<double>(rng, values, 1, n);
      std::unique_ptr<SetFunction> modular =
          std::make_unique<ModularFunction<double>>(std::vector<double>(w.data(), w.data() + n), true);
      std::unique_ptr<SetFunction> squared = std::make_unique<ClaimsSubmodularSquaredCardinality>(n);
      return std::make_unique<MixtureSetFunction<SetFunction>>(std::move(modular), 0.9, std::move(squared),
                                                               0.1, false);
    }
  }
}

struct Outcome {
  bool returned = false;
  std::vector<int> result;
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0;
  std::vector<float> singleton_gains;
};

// Bitwise, so that -0.0 and 0.0 or two NaNs tell apart.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // An empty vector's data() may be null, which memcmp must not be given.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void ExpectSameOutcome(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.returned, want.returned);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.order, want.order);
  EXPECT_TRUE(SameBits(got.gains, want.gains))
      << ::testing::PrintToString(got.gains) << " vs " << ::testing::PrintToString(want.gains);
  EXPECT_EQ(std::memcmp(&got.value, &want.value, sizeof(double)), 0) << got.value << " vs " << want.value;
  EXPECT_TRUE(SameBits(got.singleton_gains, want.singleton_gains));
}

// One random instance: a function, a constraint, the sets and the permit, run under any settings.
struct Instance {
  std::unique_ptr<SetFunction> f;
  std::unique_ptr<DownClosedSetConstraint> constraint;
  int budget = INT_MAX;
  UnorderedHashSet candidates, inclusion, base;
  GainPermit permit = NeverStopOnGain;
  int ancillary_mode = 0;  // none, regenerate, reuse given gains
  std::vector<float> cached;

  Instance(std::mt19937& rng, int kind)
      : Instance(rng, [kind](std::mt19937& r, int n) { return RandomFunction(r, kind, n); }) {}

  // The function from make_function(rng, n), the rest drawn as for the kinds.
  template <class MakeFunction>
  Instance(std::mt19937& rng, MakeFunction make_function) {
    std::uniform_int_distribution<int> size(1, 36), coin(0, 1), three(0, 2);
    const int n = size(rng);
    f = make_function(rng, n);
    if (coin(rng) == 0) {
      constraint =
          std::make_unique<CardinalitySetConstraint>(n, std::uniform_int_distribution<int>(0, n)(rng));
    } else {
      const int blocks = std::uniform_int_distribution<int>(1, 4)(rng);
      std::vector<int> block_of(n), limits(blocks);
      for (int& b : block_of) b = std::uniform_int_distribution<int>(0, blocks - 1)(rng);
      for (int& l : limits) l = std::uniform_int_distribution<int>(0, n / 2 + 1)(rng);
      constraint = std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(block_of, limits);
    }
    budget = coin(rng) == 0 ? INT_MAX : std::uniform_int_distribution<int>(0, n)(rng);
    candidates = UnorderedHashSet(n);
    inclusion = UnorderedHashSet(n);
    base = UnorderedHashSet(n);
    // Insertion in a random order varies the hash set's iteration order, which breaks ties.
    std::vector<int> elements(n);
    for (int v = 0; v < n; ++v) elements[v] = v;
    std::shuffle(elements.begin(), elements.end(), rng);
    const bool all = coin(rng) == 0;
    for (const int v : elements) {
      if (all || three(rng) != 0) candidates.insert(v);
    }
    for (const int v : elements) {
      const int draw = std::uniform_int_distribution<int>(0, 9)(rng);
      if (draw == 0) base.insert(v);
      // The inclusion set must itself be feasible: it is kept only when the constraint takes it.
      if (draw == 1) {
        inclusion.insert(v);
        if (!constraint->IsFeasible(inclusion) || inclusion.size() > budget) inclusion.remove(v);
      }
    }
    permit = static_cast<GainPermit>(three(rng));
    ancillary_mode = three(rng);
    cached.resize(n);
    for (float& g : cached) g = static_cast<float>(std::uniform_int_distribution<int>(-2, 5)(rng));
  }

  Outcome Run(const plain_greedy::ScanSettings& settings) const {
    Outcome out;
    UnorderedHashSet result;
    greedy_max::GreedyAncillaryResults ancillary;
    ancillary.singleton_gains = cached;
    ancillary.regenerate = ancillary_mode == 1;
    out.returned = plain_greedy::GreedyConstrainedMaximization(
        settings, *f, *constraint, budget, candidates, inclusion, base, permit, &result, &out.order,
        &out.gains, &out.value, ancillary_mode == 0 ? nullptr : &ancillary);
    out.result = testing::Sorted(result);
    out.singleton_gains = ancillary.singleton_gains;
    return out;
  }
};

plain_greedy::ScanSettings Settings(bool lazy, int threads) {
  plain_greedy::ScanSettings settings;
  settings.lazy = lazy;
  settings.threads = threads;
  settings.parallel_work_seconds = 0.0;  // every step with work for two threads is spread
  return settings;
}

TEST(PlainGreedy, LazyPathChoosesWhatTheFullScanChooses) {
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(30);
  for (int trial = 0; trial < 2800; ++trial) {
    const int kind = trial % kKinds;
    SCOPED_TRACE(std::string(kKindNames[kind]) + ", trial " + std::to_string(trial));
    const Instance instance(rng, kind);
    ExpectSameOutcome(instance.Run(Settings(true, 1)), instance.Run(Settings(false, 1)));
    if (::testing::Test::HasFailure()) return;
  }
}

// The cut of a random graph over n elements, edge weights from {1, 2, 3}, as a coverage: each edge a
// concept of twice its weight covered by both its ends, each element a concept of its own weighing
// minus its weighted degree. Submodular and not monotone, with cut(V) = 0.
std::unique_ptr<testing::WeightedCoverageFunction> RandomCut(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> edge_weight(1, 3), chance(0, 2);
  std::vector<std::vector<int>> covers(n);
  std::vector<double> weights(n, 0.0);
  for (int u = 0; u < n; ++u) {
    for (int v = u + 1; v < n; ++v) {
      if (chance(rng) != 0) continue;
      const double w = edge_weight(rng);
      covers[u].push_back(static_cast<int>(weights.size()));
      covers[v].push_back(static_cast<int>(weights.size()));
      weights.push_back(2 * w);
      weights[u] -= w;
      weights[v] -= w;
    }
  }
  for (int v = 0; v < n; ++v) covers[v].push_back(v);
  return std::make_unique<testing::WeightedCoverageFunction>(covers, weights);
}

// A SubmodularFunction mixture whose parts need not be submodular: random cuts contracted by random
// sets and normalised, so with the scale 1 / (cut(V) - cut(C)) = -1 / cut(C), negative unless C's
// cut is empty (then 0), beside a facility location and a cut; weights from {0, 0.5, 1, 2}.
std::unique_ptr<SetFunction> RandomMixtureOfContractedCuts(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> element(0, n - 1), count(1, 3), weight(0, 3), parts(1, 3);
  const double kWeights[] = {0.0, 0.5, 1.0, 2.0};
  std::vector<double> weights;
  std::vector<std::unique_ptr<SubmodularFunction>> components;
  for (int k = parts(rng); k > 0; --k) {
    UnorderedHashSet contraction(n);
    for (int c = count(rng); c > 0; --c) contraction.insert(element(rng));
    components.push_back(std::make_unique<ContractionWrapperSetFunction<SubmodularFunction>>(
        RandomCut(rng, n), contraction, true, false));
    weights.push_back(kWeights[weight(rng)]);
  }
  components.push_back(std::make_unique<FacilityLocationFunction<float>>(
      RandomMatrix<float>(rng, Values::kUniform, n, n), false));
  weights.push_back(kWeights[weight(rng)]);
  components.push_back(RandomCut(rng, n));
  weights.push_back(kWeights[weight(rng)]);
  if (std::all_of(weights.begin(), weights.end(), [](double w) { return w == 0.0; })) weights[0] = 1.0;
  return std::make_unique<MixtureSetFunction<SubmodularFunction>>(std::move(weights), std::move(components),
                                                                  false);
}

// The SubmodularFunction mixture is asked whether it is submodular; whatever it answers, the lazy
// path must choose what the full scan chooses.
TEST(PlainGreedy, LazyPathOfASubmodularMixtureOfAnyPartsChoosesWhatTheFullScanChooses) {
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(4404);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Instance instance(rng, RandomMixtureOfContractedCuts);
    ExpectSameOutcome(instance.Run(Settings(true, 1)), instance.Run(Settings(false, 1)));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(PlainGreedy, ThreadedScansChooseWhatTheFullScanChooses) {
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(3030);
  for (int trial = 0; trial < 140; ++trial) {
    const int kind = trial % kKinds;
    SCOPED_TRACE(std::string(kKindNames[kind]) + ", trial " + std::to_string(trial));
    const Instance instance(rng, kind);
    const Outcome reference = instance.Run(Settings(false, 1));
    for (const int threads : {1, 2, 8}) {
      for (const bool lazy : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, lazy " + std::to_string(lazy));
        ExpectSameOutcome(instance.Run(Settings(lazy, threads)), reference);
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// Similarities 2 - d^2 of n points drawn uniformly in the unit square.
RowMajorMatrix<float> PointSimilarities(std::mt19937& rng, int n) {
  const RowMajorMatrix<float> points = RandomMatrix<float>(rng, Values::kUniform, n, 2);
  RowMajorMatrix<float> similarities(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) similarities(i, j) = 2.0f - (points.row(i) - points.row(j)).squaredNorm();
  }
  return similarities;
}

TEST(PlainGreedy, LazyPathAsksFewerGainsOfASubmodularFunction) {
  // 200 points in the unit square, similarities 2 - d^2, k = 20: the full scan asks every remaining
  // candidate at each step, 200 + 199 + ... + 181 = 3810 gains; the lazy path re-asks only the top.
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(7);
  const int n = 200;
  const FacilityLocationFunction<float> f(PointSimilarities(rng, n), false);
  const CardinalitySetConstraint constraint(n, 20);
  const UnorderedHashSet all(n, true), none(n);
  long long full = 0, lazy = 0;
  std::vector<int> full_order, lazy_order;
  plain_greedy::ScanSettings settings = Settings(false, 1);
  settings.gain_evaluations = &full;
  plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                              NeverStopOnGain, nullptr, &full_order, nullptr, nullptr,
                                              nullptr);
  settings.lazy = true;
  settings.gain_evaluations = &lazy;
  plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                              NeverStopOnGain, nullptr, &lazy_order, nullptr, nullptr,
                                              nullptr);
  EXPECT_EQ(lazy_order, full_order);
  EXPECT_EQ(full, 3810);
  EXPECT_LT(lazy, full / 3);  // 1039 asked here
}

TEST(PlainGreedy, ThreadedLazyStepAsksAtMostTwiceWhatTheOneByOneWalkAsks) {
  // The second step of a run re-asks every candidate (the first gains of facility location are
  // far above the second ones), so the third step re-asks the same heap, one by one or in growing
  // batches: the batches stop at the first one that takes the walk's count m, so they ask fewer than
  // 2 m + 2 T.
  OptmLogCapture log(spdlog::level::off);
  for (const unsigned seed : {3u, 11u, 29u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int n = 300;
    const FacilityLocationFunction<float> f(PointSimilarities(rng, n), false);
    const CardinalitySetConstraint constraint(n, 3);
    const UnorderedHashSet all(n, true), none(n);
    const auto asked_with = [&](int threads, std::vector<int>* order) {
      long long asked = 0;
      plain_greedy::ScanSettings settings = Settings(true, threads);
      settings.gain_bounds = false;
      settings.gain_evaluations = &asked;
      plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                                  NeverStopOnGain, nullptr, order, nullptr, nullptr, nullptr);
      return asked - n - (n - 1);  // less the first two steps
    };
    std::vector<int> walked, batched;
    const long long m = asked_with(1, &walked);
    const long long asked = asked_with(3, &batched);
    EXPECT_EQ(batched, walked);
    EXPECT_GE(asked, m);
    EXPECT_LT(asked, 2 * m + 2 * 3);
  }
}

TEST(PlainGreedy, FallsBackToAFullScanWhenAGainExceedsItsBound) {
  // Gains 0.9 w_v + 0.1 (2|S| + 1) from a part that claims submodularity falsely: each step after the
  // first finds the top's gain 0.2 above its bound, says so, and scans every candidate.
  OptmLogCapture log(spdlog::level::debug);
  const int n = 4;
  std::unique_ptr<SetFunction> modular =
      std::make_unique<ModularFunction<double>>(std::vector<double>{1, 2, 3, 4}, true);
  std::unique_ptr<SetFunction> squared = std::make_unique<ClaimsSubmodularSquaredCardinality>(n);
  const MixtureSetFunction<SetFunction> f(std::move(modular), 0.9, std::move(squared), 0.1, false);
  ASSERT_TRUE(f.IsSubmodular());
  const CardinalitySetConstraint constraint(n, 3);
  const UnorderedHashSet all(n, true), none(n);
  std::vector<int> order;
  long long asked = 0;
  plain_greedy::ScanSettings settings = Settings(true, 1);
  settings.gain_evaluations = &asked;
  plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                              NeverStopOnGain, nullptr, &order, nullptr, nullptr, nullptr);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // Per step: 4 gains; then 1 asked lazily + 3 scanned; then 1 + 2.
  EXPECT_EQ(asked, 4 + 4 + 3);
  EXPECT_EQ(log.LinesStartingWith("Gain ").size(), 2u);
}

// Facility location over float matrices whose gains tie or nearly tie by construction, wide enough
// for every vector version's main loop: rows that are permutations of one row (the same rises summed
// in other orders: gains a few ulps apart), duplicated rows (exact ties), rows of a few distinct
// values in a wide range (many zero rises later on), and uniform rows.
enum class FacilityRows { kPermuted, kDuplicated, kWideRange, kUniform };

RowMajorMatrix<float> FacilityMatrix(std::mt19937& rng, FacilityRows rows_kind, int n, int m) {
  RowMajorMatrix<float> matrix(n, m);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20), row(0, n - 1);
  for (int j = 0; j < m; ++j) {
    matrix(0, j) =
        rows_kind == FacilityRows::kWideRange ? std::ldexp(1.0f + uniform(rng), exponent(rng)) : uniform(rng);
  }
  for (int i = 1; i < n; ++i) {
    if (rows_kind == FacilityRows::kPermuted) {
      matrix.row(i) = matrix.row(0);
      std::shuffle(matrix.row(i).data(), matrix.row(i).data() + m, rng);
    } else if (rows_kind == FacilityRows::kDuplicated) {
      matrix.row(i) = matrix.row(row(rng) % i);
    } else {
      for (int j = 0; j < m; ++j) {
        matrix(i, j) = rows_kind == FacilityRows::kWideRange ? std::ldexp(1.0f + uniform(rng), exponent(rng))
                                                             : uniform(rng);
      }
    }
  }
  return matrix;
}

using tarnella::testing::LevelsOfThisMachine;
using tarnella::testing::VectorLevelCap;

TEST(PlainGreedy, GainBoundsChooseWhatTheFullScanChooses) {
  // Lazy runs that take cheap bounds first, at every vector version and at 1 and 3 threads, against
  // the full scan and against the lazy path that asks every gain: order, gains, value, result and the
  // stored first-step gains must match to the bit.
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(3838);
  const char* const kRowNames[] = {"permuted", "duplicated", "wide range", "uniform"};
  for (int trial = 0; trial < 48; ++trial) {
    const FacilityRows rows_kind = static_cast<FacilityRows>(trial % 4);
    const int n = std::uniform_int_distribution<int>(2, 60)(rng);
    const int m = std::uniform_int_distribution<int>(1, 300)(rng);
    SCOPED_TRACE(std::string(kRowNames[trial % 4]) + ", trial " + std::to_string(trial) + ", n " +
                 std::to_string(n) + ", m " + std::to_string(m));
    Instance instance(rng, 1);
    instance.f = std::make_unique<FacilityLocationFunction<float>>(FacilityMatrix(rng, rows_kind, n, m),
                                                                   (trial / 4) % 2 == 0);
    // The instance's sets are over its own n: redrawn over this one, every element a candidate.
    instance.constraint = std::make_unique<CardinalitySetConstraint>(n, n);
    instance.budget = std::uniform_int_distribution<int>(1, n)(rng);
    instance.candidates = UnorderedHashSet(n);
    std::vector<int> elements(n);
    for (int v = 0; v < n; ++v) elements[v] = v;
    std::shuffle(elements.begin(), elements.end(), rng);
    for (const int v : elements) instance.candidates.insert(v);
    instance.inclusion = UnorderedHashSet(n);
    instance.base = UnorderedHashSet(n);
    if (trial % 5 == 1) instance.base.insert(elements.back());
    instance.permit = NeverStopOnGain;
    instance.ancillary_mode = trial % 3;
    instance.cached.assign(n, 0.0f);
    const Outcome reference = instance.Run(Settings(false, 1));
    plain_greedy::ScanSettings every_gain = Settings(true, 1);
    every_gain.gain_bounds = false;
    ExpectSameOutcome(instance.Run(every_gain), reference);
    for (const vector_dispatch::Level level : LevelsOfThisMachine()) {
      const VectorLevelCap cap(level);
      for (const int threads : {1, 3}) {
        SCOPED_TRACE("vector level " + std::to_string(static_cast<int>(level)) + ", " +
                     std::to_string(threads) + " threads");
        long long bounded = 0;
        plain_greedy::ScanSettings settings = Settings(true, threads);
        settings.gain_bound_evaluations = &bounded;
        ExpectSameOutcome(instance.Run(settings), reference);
        // Without first-step gains to read, the first step takes the bounds of every candidate outside
        // the base set.
        if (instance.ancillary_mode == 0) {
          EXPECT_GE(bounded, n - instance.base.size());
        }
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// Inputs where many gains tie at the top, as past saturation: few landmarks (every maximum soon
// reached, then every gain exactly 0), rows repeated three times, whole-number similarities, and
// sparse rows of three neighbours. Each entry of a row is a small integer over 4 or a uniform value.
enum class TieRows { kFewLandmarks, kRepeatedRows, kWholeNumbers, kNeighbours };

RowMajorMatrix<double> TieMatrix(std::mt19937& rng, TieRows rows_kind, int n) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 4), column(0, n - 1);
  const int m = rows_kind == TieRows::kFewLandmarks ? 1 + n / 40 : n;
  RowMajorMatrix<double> matrix = RowMajorMatrix<double>::Zero(n, m);
  for (int i = 0; i < n; ++i) {
    if (rows_kind == TieRows::kNeighbours) {
      for (int k = 0; k < 3; ++k) matrix(i, column(rng)) = small(rng) / 4.0;
    } else if (rows_kind == TieRows::kRepeatedRows && i % 3 != 0) {
      matrix.row(i) = matrix.row(i - i % 3);
    } else {
      for (int j = 0; j < m; ++j) {
        matrix(i, j) = rows_kind == TieRows::kWholeNumbers ? small(rng) : std::floor(uniform(rng) * 64) / 64;
      }
    }
  }
  matrix(0, 0) = 1.0;  // normalisation refuses an all-zero matrix
  return matrix;
}

TEST(PlainGreedy, TieHeavyInputsChooseWhatTheFullScanChooses) {
  // Every kind of function whose gains never rise as computed (dense facility location of both types,
  // sparse facility location, a mixture of one with a modular part of whole-number weights), run to
  // the end of the ground set or under a partition matroid, at 1 and 3 threads: order, gains, value
  // and result equal the full scan's to the bit, which takes the first of tied candidates in the
  // remaining set's order. Ground sets of 300 leave more tied candidates than a step asks at once.
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(5150);
  const char* const kRowNames[] = {"few landmarks", "repeated rows", "whole numbers", "neighbours"};
  const char* const kFunctionNames[] = {"dense float", "dense double", "sparse float", "mixture"};
  for (int trial = 0; trial < 64; ++trial) {
    const TieRows rows_kind = static_cast<TieRows>(trial % 4);
    const int function_kind = (trial / 4) % 4;
    const int n = trial % 3 == 0 ? 300 : std::uniform_int_distribution<int>(2, 120)(rng);
    SCOPED_TRACE(std::string(kRowNames[trial % 4]) + ", " + kFunctionNames[function_kind] + ", trial " +
                 std::to_string(trial) + ", n " + std::to_string(n));
    const RowMajorMatrix<double> matrix = TieMatrix(rng, rows_kind, n);
    Instance instance(rng, 1);
    const bool skip = trial % 2 == 0;
    if (function_kind == 0) {
      instance.f = std::make_unique<FacilityLocationFunction<float>>(matrix.cast<float>(), skip);
    } else if (function_kind == 1) {
      instance.f = std::make_unique<FacilityLocationFunction<double>>(matrix, skip);
    } else if (function_kind == 2) {
      instance.f = std::make_unique<SparseFacilityLocationFunction<float>>(Sparse<float>(matrix.cast<float>()),
                                                                           skip);
    } else {
      std::vector<double> weights(n);
      for (double& w : weights) w = std::uniform_int_distribution<int>(0, 2)(rng);
      std::unique_ptr<SubmodularFunction> fl =
          std::make_unique<FacilityLocationFunction<float>>(matrix.cast<float>(), skip);
      std::unique_ptr<SubmodularFunction> modular = std::make_unique<ModularFunction<double>>(weights, true);
      instance.f = std::make_unique<MixtureSetFunction<SubmodularFunction>>(std::move(fl), 0.75,
                                                                            std::move(modular), 0.25, false);
    }
    ASSERT_TRUE(instance.f->GainsAreNonNegativeAndNeverRise());
    // The instance's sets are over its own n: redrawn over this one.
    if (trial % 8 < 6) {
      instance.constraint = std::make_unique<CardinalitySetConstraint>(n, n);
    } else {
      std::vector<int> block_of(n);
      for (int& b : block_of) b = std::uniform_int_distribution<int>(0, 3)(rng);
      instance.constraint =
          std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(block_of, std::vector<int>{n / 8, 2, n, 0});
    }
    instance.budget = INT_MAX;
    instance.candidates = UnorderedHashSet(n);
    instance.inclusion = UnorderedHashSet(n);
    instance.base = UnorderedHashSet(n);
    std::vector<int> elements(n);
    for (int v = 0; v < n; ++v) elements[v] = v;
    std::shuffle(elements.begin(), elements.end(), rng);
    for (const int v : elements) {
      if (trial % 5 != 4 || v % 7 != 0) instance.candidates.insert(v);
    }
    if (trial % 5 == 1) instance.base.insert(elements.back());
    instance.permit = trial % 6 == 5 ? StopAtZeroGain : NeverStopOnGain;
    instance.ancillary_mode = trial % 3;
    instance.cached.assign(n, 0.0f);
    const Outcome reference = instance.Run(Settings(false, 1));
    for (const int threads : {1, 3}) {
      for (const bool gain_bounds : {true, false}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, gain bounds " + std::to_string(gain_bounds));
        plain_greedy::ScanSettings settings = Settings(true, threads);
        settings.gain_bounds = gain_bounds;
        ExpectSameOutcome(instance.Run(settings), reference);
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(PlainGreedy, GainsOfZeroAreNotAskedAgainPastSaturation) {
  // 2,000 items over 8 landmarks, every item taken: past the first few steps every maximum is reached
  // and every gain is 0. The full scan asks 2000 + 1999 + ... + 1 gains; the lazy path asks the first
  // scan's 2,000 and then about one a step, where it used to re-ask every candidate whose bound of 0
  // reached the best gain of 0 at every step.
  OptmLogCapture log(spdlog::level::off);
  std::mt19937 rng(77);
  const int n = 2000;
  RowMajorMatrix<float> matrix(n, 8);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 8; ++j) matrix(i, j) = uniform(rng);
  }
  const FacilityLocationFunction<float> f(matrix, false);
  const CardinalitySetConstraint constraint(n, n);
  const UnorderedHashSet all(n, true), none(n);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    long long full = 0, lazy = 0;
    std::vector<int> full_order, lazy_order;
    std::vector<float> full_gains, lazy_gains;
    plain_greedy::ScanSettings settings = Settings(false, threads);
    settings.gain_evaluations = &full;
    plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                                NeverStopOnGain, nullptr, &full_order, &full_gains, nullptr,
                                                nullptr);
    settings.lazy = true;
    settings.gain_evaluations = &lazy;
    plain_greedy::GreedyConstrainedMaximization(settings, f, constraint, INT_MAX, all, none, none,
                                                NeverStopOnGain, nullptr, &lazy_order, &lazy_gains, nullptr,
                                                nullptr);
    EXPECT_EQ(lazy_order, full_order);
    EXPECT_TRUE(SameBits(lazy_gains, full_gains));
    EXPECT_EQ(full, 2001000);
    EXPECT_EQ(std::count(full_gains.begin(), full_gains.end(), 0.0f), n - 14);  // saturated after 14
    EXPECT_LT(lazy, 3 * n);
  }
}

TEST(PlainGreedy, OnlyFunctionsWhoseGainsNeverRiseSaySo) {
  // Modular weights >= 0, facility location with a finite scale, and mixtures of such parts with
  // finite weights >= 0 say so; a negative weight, and the soft form, do not.
  const RowMajorMatrix<float> m = RowMajorMatrix<float>::Ones(3, 2);
  EXPECT_TRUE(FacilityLocationFunction<float>(m, false).GainsAreNonNegativeAndNeverRise());
  EXPECT_TRUE(SparseFacilityLocationFunction<float>(Sparse<float>(m), true).GainsAreNonNegativeAndNeverRise());
  EXPECT_FALSE(SoftFacilityLocationFunction<float>(m, false, 0.5).GainsAreNonNegativeAndNeverRise());
  EXPECT_TRUE(ModularFunction<double>(std::vector<double>{0, 1, 2}, true).GainsAreNonNegativeAndNeverRise());
  EXPECT_FALSE(ModularFunction<double>(std::vector<double>{0, -1, 2}, true).GainsAreNonNegativeAndNeverRise());
  const auto mixture = [&](std::vector<double> modular_weights) {
    std::unique_ptr<SubmodularFunction> fl = std::make_unique<FacilityLocationFunction<float>>(m, false);
    std::unique_ptr<SubmodularFunction> modular =
        std::make_unique<ModularFunction<double>>(modular_weights, true);
    return MixtureSetFunction<SubmodularFunction>(std::move(fl), 0.5, std::move(modular), 0.5, false)
        .GainsAreNonNegativeAndNeverRise();
  };
  EXPECT_TRUE(mixture({1, 0, 3}));
  EXPECT_FALSE(mixture({1, -2, 3}));
}

}  // namespace
}  // namespace tarnella
