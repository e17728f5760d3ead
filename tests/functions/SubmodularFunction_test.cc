#include "functions/SubmodularFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "functions/ModularFunction.h"
#include "functions/SupermodularFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::MakeSet;
using testing::SquaredCardinalityFunction;
using testing::WeightedCoverageFunction;

// Four elements over five concepts of weights 1, 2, 4, 8, 16:
//   0 covers {0, 1} (3), 1 covers {1, 2} (6), 2 covers {3} (8), 3 covers {0, 3, 4} (25).
// f(V) = 31; f(V \ {0}) = 31, f(V \ {1}) = 27, f(V \ {2}) = 31, f(V \ {3}) = 15.
WeightedCoverageFunction Coverage() {
  return WeightedCoverageFunction({{0, 1}, {1, 2}, {3}, {0, 3, 4}}, {1, 2, 4, 8, 16});
}

TEST(SubmodularFunction, InformationMeasuresOfACoverageFunction) {
  const WeightedCoverageFunction f = Coverage();
  const UnorderedHashSet A = MakeSet(4, {0, 1});  // concepts 0,1,2: 7
  const UnorderedHashSet B = MakeSet(4, {1, 2});  // concepts 1,2,3: 14
  // A u B covers 0..3: 15; A n B = {1}: 6.
  EXPECT_EQ(f.SubmodularityGap(A, B), 0.0);              // 7 + 14 - 15 - 6
  EXPECT_EQ(f.MutualInformation(A, B), 6.0);             // 7 + 14 - 15
  EXPECT_EQ(f.VariationOfInformation(A, B), 9.0);        // 2*15 - 7 - 14
  EXPECT_EQ(f.EvaluateSymmetricDifference(A, B), 11.0);  // {0, 2}: concepts 0,1,3
  EXPECT_EQ(f.MutualInformationWithComplement(A), 1.0);  // 7 + f({2,3}) = 25 - 31
  EXPECT_EQ(f.MutualInformationWithComplement(3), 9.0);  // 25 + 15 - 31
  EXPECT_EQ(f.MutualInformation(A, A), 7.0);

  // A = {0}, B = {3}, C = {2}: f(A u C) = 11, f(B u C) = 25, f(A u B u C) = 27, f((A n B) u C) = f(C) = 8.
  const UnorderedHashSet a = MakeSet(4, {0});
  const UnorderedHashSet b = MakeSet(4, {3});
  const UnorderedHashSet c = MakeSet(4, {2});
  EXPECT_EQ(f.SubmodularityGap(a, b), 1.0);  // 3 + 25 - 27 - 0
  EXPECT_EQ(f.ConditionalSubmodularityGap(a, b, c), 1.0);
  EXPECT_EQ(f.ConditionalMutualInformation(a, b, c), 1.0);
  // Conditioning on {1, 2} instead: f({0,1,2}) = 15, f({1,2,3}) = 31, f(V) = 31, f({1,2}) = 14.
  EXPECT_EQ(f.ConditionalMutualInformation(a, b, B), 1.0);               // 15 + 31 - 31 - 14
  EXPECT_EQ(f.ConditionalMutualInformation(A, c, MakeSet(4, {})), 0.0);  // 7 + 8 - 15 - 0
}

TEST(SubmodularFunction, ClippedMeasuresNeverGoBelowZero) {
  // A modular function with a negative weight: m({1}) = -3.
  const ModularFunction<double> m(std::vector<double>{1, -3}, 0, true);
  const UnorderedHashSet A = MakeSet(2, {1});
  const UnorderedHashSet B = MakeSet(2, {0});
  EXPECT_EQ(m.MutualInformation(A, A), 0.0);  // -3 clipped
  EXPECT_EQ(m.SubmodularityGap(A, B), 0.0);
  EXPECT_EQ(m.EvaluateSymmetricDifference(A, B), -2.0);  // not clipped
  EXPECT_EQ(m.MutualInformationWithComplement(A), 0.0);  // -3 + 1 - (-2)
  // A NaN measure gives 0.
  const ModularFunction<double> nan(std::vector<double>{1, 2}, std::nan(""), true);
  EXPECT_EQ(nan.MutualInformation(A, B), 0.0);
  EXPECT_TRUE(std::isnan(nan.MutualInformationWithComplement(0)));
}

TEST(SubmodularFunction, LovaszExtensionSumsWeightedGainsInDescendingWeightOrder) {
  const WeightedCoverageFunction f = Coverage();
  // Order 1 (w 2), 2 (w 1), 0 (w 0.5), 3 (w 0.25); gains 6, 8, 1, 16:
  // 6*2 + 8*1 + 1*0.5 + 16*0.25 = 24.5.
  std::vector<double> gains = {99};
  EXPECT_EQ(f.LovaszExtension(std::vector<double>{0.5, 2, 1, 0.25}, &gains), 24.5);
  EXPECT_EQ(gains, (std::vector<double>{1, 6, 8, 16}));  // indexed by element
  std::vector<float> float_gains;
  EXPECT_EQ(f.LovaszExtension(std::vector<float>{0.5f, 2, 1, 0.25f}, &float_gains), 24.5);
  EXPECT_EQ(float_gains, (std::vector<float>{1, 6, 8, 16}));
  // Equal weights give w * (f(V) - f(empty)).
  EXPECT_EQ(f.LovaszExtension(std::vector<double>{3, 3, 3, 3}, nullptr), 93.0);

  // For a modular function it is the weighted sum of its weights: 3*1 + 1*2 + 2*4.
  const ModularFunction<double> m(std::vector<double>{1, 2, 4}, 0.5, true);
  EXPECT_EQ(m.LovaszExtension(std::vector<double>{3, 1, 2}, nullptr), 13.0);
  const ModularFunction<double> empty(std::vector<double>{}, 0.5, true);
  EXPECT_EQ(empty.LovaszExtension(std::vector<double>{}, nullptr), 0.0);

  std::vector<double> untouched = {7};
  EXPECT_THROW_SOURCE_MESSAGE(m.LovaszExtension(std::vector<double>{1, 2, 3, 4}, &untouched),
                              std::invalid_argument, "LovaszExtensionTemplate",
                              "Vector length = 4 must equal ground set size = 3.");
  EXPECT_EQ(untouched, std::vector<double>{7});
  EXPECT_THROW_SOURCE_MESSAGE(m.LovaszExtension(std::vector<float>{1}, nullptr), std::invalid_argument,
                              "LovaszExtensionTemplate", "Vector length = 1 must equal ground set size = 3.");
}

TEST(SubmodularFunction, CurvatureOfCoverageAndModularFunctions) {
  const WeightedCoverageFunction f = Coverage();
  bool ok = false;
  // At {0, 1}: loss of 0 is 7 - 6 = 1 against 3, loss of 1 is 7 - 3 = 4 against 6.
  EXPECT_EQ(f.Curvature(MakeSet(4, {0, 1}), &ok), 1.0 - 1.0 / 3.0);
  EXPECT_TRUE(ok);
  // At V element 0 adds nothing: curvature 1.
  EXPECT_EQ(f.Curvature(FixedGroundSet(4), nullptr), 1.0);
  // Disjoint concepts at {1, 2}: every ratio is 1.
  EXPECT_EQ(f.Curvature(MakeSet(4, {1, 2}), nullptr), 0.0);

  const ModularFunction<double> m(std::vector<double>{1, 2, 4}, 0, true);
  EXPECT_EQ(m.SubmodularFunction::Curvature(FixedGroundSet(3), nullptr), 0.0);
  ok = false;
  EXPECT_EQ(m.SubmodularFunction::Curvature(FixedEmptySet(3), &ok), 1.0 - std::numeric_limits<double>::max());
  EXPECT_TRUE(ok);
}

TEST(SubmodularFunction, CurvatureFailsOnANonPositiveSingleton) {
  const ModularFunction<double> m(std::vector<double>{1, 0, 2}, 0, true);
  const SubmodularFunction& f = m;
  EXPECT_THROW_SOURCE_MESSAGE(
      f.Curvature(FixedGroundSet(3), nullptr), std::invalid_argument, "Curvature",
      "Unable to compute curvature on a function with singleton value f(1) = 0 <= 0.");
  bool ok = true;
  EXPECT_EQ(f.Curvature(FixedGroundSet(3), &ok), 0.0);
  EXPECT_FALSE(ok);
}

TEST(SupermodularFunction, CurvatureComparesSingletonsWithLosses) {
  // |S|^2 at {0,1,2}: each loss is 9 - 4 = 5 against a singleton value of 1.
  const SquaredCardinalityFunction f(4);
  bool ok = false;
  EXPECT_EQ(f.Curvature(MakeSet(4, {0, 1, 2}), &ok), 1.0 - 1.0 / 5.0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(f.Curvature(MakeSet(4, {3}), nullptr), 0.0);

  const ModularFunction<double> m(std::vector<double>{1, 0, 2}, 0, true);
  const SupermodularFunction& g = m;
  EXPECT_THROW_SOURCE_MESSAGE(
      g.Curvature(FixedGroundSet(3), nullptr), std::invalid_argument, "Curvature",
      "Unable to compute curvature on a function with singleton value f(1|A\\v) = 0 <= 0.");
  ok = true;
  EXPECT_EQ(g.Curvature(FixedGroundSet(3), &ok), 0.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.Description(), "squared cardinality supermodular set function");
}

TEST(SubmodularFunction, ElementRedundancies) {
  const WeightedCoverageFunction f = Coverage();
  // f({v}) - (f(V) - f(V \ {v})): 3 - 0, 6 - 4, 8 - 0, 25 - 16.
  EXPECT_EQ(f.ElementRedundancies({3, 0, 3}, false), (std::vector<double>{9, 3, 9}));
  EXPECT_EQ(f.ElementRedundancies({}, true), std::vector<double>{});
  const double scale = 1.0 / 22.0;
  EXPECT_EQ(f.ElementRedundancies({0, 1, 2, 3}, true),
            (std::vector<double>{3 * scale, 2 * scale, 8 * scale, 9 * scale}));
  // Redundancies summing to exactly 0 stay as they are; a modular function has none at all.
  const ModularFunction<double> m(std::vector<double>{1, 2}, 0, true);
  EXPECT_EQ(m.ElementRedundancies({0, 1}, true), (std::vector<double>{0, 0}));
  EXPECT_THROW(f.ElementRedundancies({4}, false), std::invalid_argument);
}

TEST(SubmodularFunction, ElementRedundancyModularFunctionIsNormalised) {
  const WeightedCoverageFunction f = Coverage();
  const std::unique_ptr<ModularFunction<float>> redundancy =
      f.MakeElementRedundancyModularFunction(false, false);
  // Weights 3, 2, 8, 9 (total 22), scaled once by the modular constructor.
  const double scale = 1.0 / 22.0;
  ASSERT_EQ(redundancy->GroundSetSize(), 4);
  EXPECT_EQ(redundancy->Weights()[0], static_cast<float>(3 * scale));
  EXPECT_EQ(redundancy->Weights()[3], static_cast<float>(9 * scale));
  EXPECT_TRUE(redundancy->IsNormalized());

  // Singleton values 3, 6, 8, 25 (total 42), normalised twice.
  const auto singletons = f.MakeElementRedundancyModularFunction(true, true);
  const float once = static_cast<float>(25.0 * (1.0 / 42.0));
  EXPECT_NEAR(singletons->Weights()[3], once, 1e-6);
  EXPECT_NEAR(singletons->EvaluateGroundSet(), 1.0, 1e-6);

  // All singleton values 0: all weights stay 0.
  const ModularFunction<double> zero(std::vector<double>{0, 0}, 0, true);
  const auto zeros = zero.MakeElementRedundancyModularFunction(true, true);
  EXPECT_EQ(zeros->Weights()[0], 0.0f);
  EXPECT_EQ(zeros->Weights()[1], 0.0f);
}

}  // namespace
}  // namespace tarnella
