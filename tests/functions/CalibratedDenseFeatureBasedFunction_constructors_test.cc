// The constructors of the calibrated dense feature-based function from associations, CFB files,
// break points, P2LIN values and one concave function, in their moving and copying forms, and the
// copy assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "functions/CalibratedDenseFeatureBasedFunction.h"
#include "functions/calibrated_concave_function.h"
#include "functions/calibrated_p2lin_function.h"
#include "sets/UnorderedHashSet.h"
#include "support/source_message.h"
#include "utils/TARNELLAException.h"

namespace tarnella {
namespace {

using testing::IsSourceMessage;
// Only the feature type varies across these tests. The second argument stays double, so sums and
// values are compared in double even where the matrix and the weights are float.
template <typename F>
using DenseFunction = CalibratedDenseFeatureBasedFunction<F, double>;
template <typename F>
using FeatureMatrix = RowMajorMatrix<F>;
using CCF = std::unique_ptr<CalibratedConcaveFunction>;
using CCFs = std::vector<CCF>;
using Associations = std::vector<std::pair<int, int>>;

// With all three switches off, neither the matrix nor the weights are rescaled, so the tests can
// compare the weights exactly with what was passed in and expect a normalizer of exactly 1.
constexpr FeatureNormalizationOptions kRawFeatures{false, false, false};
// The function name that IsSourceMessage expects the error to carry. Messages raised by a helper
// carry that helper's name instead, as in the P2LIN test.
const char* const kConstructor = "CalibratedDenseFeatureBasedFunction";

// Builds the path from a directory fixed at compile time and does not look whether the file
// exists, so a name without a file, such as "no_such_file", reaches the constructor and fails
// there.
std::string CfbFixture(const std::string& name) {
  return std::string(TARNELLA_TEST_DATA_DIR) + "/functions/cfb/" + name + ".json";
}

// Rows are ground set elements and columns are features, so element 1 has 0.5 in feature 1. The
// column sums are 0.7, 0.85 and 1.1; no column is all zero. Each call builds a new matrix, which
// lets tests use a second call as the untouched reference.
template <typename F>
FeatureMatrix<F> Features() {
  FeatureMatrix<F> X(4, 3);
  X << 0.1, 0.0, 0.3,  //
      0.2, 0.5, 0.0,   //
      0.0, 0.25, 0.6,  //
      0.4, 0.1, 0.2;
  return X;
}

// The position in the list is the concave function index used by the associations: 0 is SQRT and 1
// is MIN. Index 2 is therefore the first one out of range.
CCFs SqrtAndMin() {
  CCFs ccfs;
  ccfs.push_back(std::make_unique<CalibratedSQRTFunction>());
  ccfs.push_back(std::make_unique<CalibratedMINFunction>(2.0));
  return ccfs;
}

// typeid applied to a reference to a polymorphic object gives its dynamic type, so the list shows
// which concrete function sits at each index, and in which order.
template <typename F>
std::vector<std::type_index> CcfTypes(const DenseFunction<F>& f) {
  std::vector<std::type_index> types;
  for (int c = 0; c < f.NumberOfConcaveFunctions(); ++c) types.emplace_back(typeid(f.ConcaveFunction(c)));
  return types;
}

// f(S) as the plain sum over the components of w_k g_{c_k}(sum over S of X[e, j_k]), times lambda.
template <typename F>
double BruteForceValue(const DenseFunction<F>& f, const std::vector<int>& S) {
  double value = 0.0;
  for (size_t k = 0; k < f.Components().size(); ++k) {
    const auto [j, c] = f.Components()[k];
    // The sum is formed in double for float features too; summing in float would differ from the
    // class by far more than the 1e-12 allowed below.
    double sum = 0.0;
    for (const int e : S) sum += static_cast<double>(f.Features()(e, j));
    value += static_cast<double>(f.ComponentWeights()[k]) * f.ConcaveFunction(c)(sum);
  }
  // The normalizer is applied once, outside the sum, so it scales each component alike and is not
  // part of the weights.
  return f.Normalizer() * value;
}

// Compares Evaluate with the plain sum on all 2^n subsets, the empty one included. For the
// 4-element matrix that is 16 sets; mask 5 is binary 0101 and stands for {0, 2}. It is meant for
// small ground sets, as both the shift and the running time grow with n.
template <typename F>
void ExpectValuesMatchBruteForce(const DenseFunction<F>& f) {
  const int n = f.GroundSetSize();
  for (int mask = 0; mask < (1 << n); ++mask) {
    std::vector<int> S;
    // The same subset is built twice, as a vector for the plain sum and as a set for Evaluate, so
    // the expected value does not depend on the set class.
    UnorderedHashSet set(n);
    for (int e = 0; e < n; ++e) {
      if (mask & (1 << e)) {
        S.push_back(e);
        set.insert(e);
      }
    }
    SCOPED_TRACE(mask);
    EXPECT_NEAR(f.Evaluate(set), BruteForceValue(f, S), 1e-12);
  }
}

template <typename F>
class CalibratedDenseFeatureBasedFunctionConstruction : public ::testing::Test {};
using FeatureTypes = ::testing::Types<float, double>;
// Each test below runs twice, once with float and once with double features. Literals are wrapped
// in F(...) so that expected and stored values round the same way.
TYPED_TEST_SUITE(CalibratedDenseFeatureBasedFunctionConstruction, FeatureTypes);

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, SortsAssociationsWithTheirWeights) {
  using F = TypeParam;
  // Components are ordered by feature, then by concave function, and each weight travels with its
  // pair. The input (2,0), (0,1), (0,0) with 0.5, 0.3, 0.2 becomes (0,0), (0,1), (2,0) with 0.2,
  // 0.3, 0.5.
  const Associations want = {{0, 0}, {0, 1}, {2, 0}};
  const std::vector<F> want_weights = {F(0.2), F(0.3), F(0.5)};

  // Copying: the caller keeps everything; the concave functions are clones.
  const FeatureMatrix<F> X = Features<F>();
  const CCFs ccfs = SqrtAndMin();
  const Associations associations = {{2, 0}, {0, 1}, {0, 0}};
  const std::vector<F> weights = {F(0.5), F(0.3), F(0.2)};
  const DenseFunction<F> copied(X, ccfs, associations, weights, kRawFeatures);
  EXPECT_EQ(copied.Components(), want);
  EXPECT_EQ(copied.ComponentWeights(), want_weights);
  EXPECT_EQ(CcfTypes(copied),
            (std::vector<std::type_index>{typeid(CalibratedSQRTFunction), typeid(CalibratedMINFunction)}));
  // A different address shows that the function holds its own object, while the type check just
  // above shows that the clone kept its concrete type.
  EXPECT_NE(&copied.ConcaveFunction(0), ccfs[0].get());
  EXPECT_TRUE(copied.ViewsOwnFeatureMatrix());
  EXPECT_EQ(copied.Normalizer(), 1.0);
  ExpectValuesMatchBruteForce(copied);

  // Moving: all four containers are taken over.
  FeatureMatrix<F> X2 = X;
  CCFs ccfs2 = SqrtAndMin();
  // The address is noted before the move, because the vector is empty afterwards. Finding the same
  // address inside the function proves that the object was handed over and not cloned.
  const CalibratedConcaveFunction* const first = ccfs2[0].get();
  Associations associations2 = associations;
  std::vector<F> weights2 = weights;
  const DenseFunction<F> moved(std::move(X2), std::move(ccfs2), std::move(associations2), std::move(weights2),
                               kRawFeatures);
  EXPECT_EQ(moved.Components(), want);
  EXPECT_EQ(moved.ComponentWeights(), want_weights);
  EXPECT_EQ(&moved.ConcaveFunction(0), first);
  // std::move by itself only casts, so the four empty containers show that the constructor really
  // took their contents.
  EXPECT_EQ(X2.size(), 0);
  EXPECT_TRUE(ccfs2.empty());
  EXPECT_TRUE(associations2.empty());
  EXPECT_TRUE(weights2.empty());
  ExpectValuesMatchBruteForce(moved);
}

// Equal pairs are kept as separate components and not merged into one, so three associations give
// three components.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, KeepsDuplicatePairsAdjacent) {
  using F = TypeParam;
  const DenseFunction<F> f(Features<F>(), SqrtAndMin(), Associations{{1, 0}, {0, 1}, {1, 0}},
                           std::vector<F>{F(0.1), F(0.2), F(0.4)}, kRawFeatures);
  EXPECT_EQ(f.Components(), (Associations{{0, 1}, {1, 0}, {1, 0}}));
  // The order of the two equal pairs after sorting is left open, so their weights are sorted
  // before the comparison. Either 0.1, 0.4 or 0.4, 0.1 at positions 1 and 2 passes.
  std::vector<F> duplicates = {f.ComponentWeights()[1], f.ComponentWeights()[2]};
  std::sort(duplicates.begin(), duplicates.end());
  EXPECT_EQ(duplicates, (std::vector<F>{F(0.1), F(0.4)}));
  // The pair (0,1) was second in the input and is now first; its weight 0.2 must have moved with
  // it.
  EXPECT_EQ(f.ComponentWeights()[0], F(0.2));
  ExpectValuesMatchBruteForce(f);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, RefusedAssociationsLeaveTheCallersContainers) {
  using F = TypeParam;
  struct Case {
    Associations associations;
    // Only the number of weights matters here; the test fills them with 0.5.
    size_t weights;
    std::string text;
  };
  // With three columns and two concave functions the valid ranges are 0 to 2 and 0 to 1. The cases
  // probe just below and just above each range, and the first one gives two weights for three
  // pairs.
  const std::vector<Case> cases = {
      {{{0, 0}, {1, 0}, {2, 1}},
       2,
       "Invalid argument, number of weights 2 must match number of associations 3."},
      {{{0, 0}, {-1, 0}}, 2, "Invalid argument, out of range feature index -1 in index pair."},
      {{{3, 0}}, 1, "Invalid argument, out of range feature index 3 in index pair."},
      {{{0, 1}, {2, 2}}, 2, "Invalid argument, out of range concave function index 2 in index pair."},
      {{{1, -1}}, 1, "Invalid argument, out of range concave function index -1 in index pair."},
      // Both faults in one pair: the feature is reported.
      {{{0, 0}, {5, 7}}, 2, "Invalid argument, out of range feature index 5 in index pair."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FeatureMatrix<F> original = Features<F>();
    FeatureMatrix<F> X = original;
    // A move would hand this buffer to the function, so finding the same pointer after the refusal
    // shows that the matrix was neither moved out nor rebuilt.
    const F* const data = X.data();
    CCFs ccfs = SqrtAndMin();
    const CalibratedConcaveFunction* const first = ccfs[0].get();
    Associations associations = c.associations;
    std::vector<F> weights(c.weights, F(0.5));
    try {
      // All four arguments arrive as rvalues, so the constructor must finish its checks before it
      // takes over the first of them. Otherwise the checks after the catch block would find
      // emptied containers.
      DenseFunction<F> f(std::move(X), std::move(ccfs), std::move(associations), std::move(weights),
                         kRawFeatures);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(IsSourceMessage(e.what(), kConstructor, c.text));
    }
    EXPECT_EQ(X.data(), data);
    EXPECT_EQ(X, original);
    ASSERT_EQ(ccfs.size(), 2u);
    EXPECT_EQ(ccfs[0].get(), first);
    EXPECT_EQ(associations, c.associations);
    EXPECT_EQ(weights.size(), c.weights);
    // The copying form refuses the same way.
    try {
      // This call relies on the refused move above: the weights passed here are the same vector,
      // still at its original length.
      DenseFunction<F> f(original, ccfs, c.associations, weights, kRawFeatures);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(IsSourceMessage(e.what(), kConstructor, c.text));
    }
  }
}

// A null concave function is refused before anything is taken over, copied or cloned; stored, it
// would fail only when the function is evaluated or copied.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, NullConcaveFunctionsAreRefusedUpFront) {
  using F = TypeParam;
  const FeatureMatrix<F> original = Features<F>();
  const std::string first = "Invalid argument, concave function 0 is null.";
  {
    FeatureMatrix<F> X = original;
    const F* const data = X.data();
    std::vector<F> weights(3, F(0.5));
    // X and the weights are passed as rvalues here, and X again in the next call. This works only
    // because a refusal leaves them whole.
    EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(std::move(X), std::move(weights), CCF(), kRawFeatures),
                                std::invalid_argument, kConstructor, first);
    EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(std::move(X), CCF(), kRawFeatures), std::invalid_argument,
                                kConstructor, first);
    EXPECT_EQ(X.data(), data);
    EXPECT_EQ(X, original);
    EXPECT_EQ(weights.size(), 3u);
    // A const lvalue selects the copying forms, whereas the temporaries CCF() above select the
    // moving ones. Both must notice the null before dereferencing it to clone.
    const CCF none;
    EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(original, none, kRawFeatures), std::invalid_argument,
                                kConstructor, first);
    EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(original, std::vector<F>(3, F(0.5)), none, kRawFeatures),
                                std::invalid_argument, kConstructor, first);
    // The form over raw storage takes the pointer, then 4 rows and 3 columns.
    EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(X.data(), 4, 3, CCF(), kRawFeatures), std::invalid_argument,
                                kConstructor, first);
  }
  // Among several, the null one is named even when no component refers to it.
  const std::string second = "Invalid argument, concave function 1 is null.";
  // The null sits at index 1, and the pairs below use only index 0, so a check that looked just at
  // the referenced functions would miss it.
  CCFs ccfs;
  ccfs.push_back(std::make_unique<CalibratedSQRTFunction>());
  ccfs.push_back(nullptr);
  const CalibratedConcaveFunction* const sqrt = ccfs[0].get();
  const Associations pairs = {{0, 0}, {2, 0}};
  FeatureMatrix<F> X = original;
  Associations associations = pairs;
  std::vector<F> weights(2, F(0.5));
  // The copying form runs first and gets the originals as lvalues; the moving form after it is the
  // one that could have emptied them.
  EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(original, ccfs, pairs, weights, kRawFeatures),
                              std::invalid_argument, kConstructor, second);
  EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(std::move(X), std::move(ccfs), std::move(associations),
                                               std::move(weights), kRawFeatures),
                              std::invalid_argument, kConstructor, second);
  EXPECT_EQ(X, original);
  ASSERT_EQ(ccfs.size(), 2u);
  EXPECT_EQ(ccfs[0].get(), sqrt);
  EXPECT_EQ(associations, pairs);
  EXPECT_EQ(weights.size(), 2u);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CopyingBreakPointsMakeMINFunctionsPerColumn) {
  using F = TypeParam;
  const FeatureMatrix<F> X = Features<F>();
  // Two break points over three columns give 3 * 2 = 6 components. The two MIN functions are
  // shared by the columns and have gammas 3/1 and 3/2, so they flatten at 1/3 and 2/3.
  const DenseFunction<F> f(X, 2, kRawFeatures);
  EXPECT_EQ(f.Components(), (Associations{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  // The expected weight is computed in double and then rounded to F, so the comparison can be
  // exact for float as well.
  EXPECT_EQ(f.ComponentWeights(), std::vector<F>(6, static_cast<F>(1.0 / 6.0)));
  ASSERT_EQ(CcfTypes(f), (std::vector<std::type_index>(2, typeid(CalibratedMINFunction))));
  // MIN of gamma g is g x below 1/g: gammas 3 (slope at 0.1 is 0.3) and 1.5.
  EXPECT_DOUBLE_EQ(f.ConcaveFunction(0)(0.1), 0.3);
  EXPECT_DOUBLE_EQ(f.ConcaveFunction(1)(0.1), 0.15);
  // The matrix was passed as a const lvalue, so the caller's values must be unchanged.
  EXPECT_EQ(X, Features<F>());
  ExpectValuesMatchBruteForce(f);
  EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(X, 0, kRawFeatures), std::invalid_argument, kConstructor,
                              "Invalid argument, number of break points 0 must be > 0.");
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CopyingOneConcaveFunctionForms) {
  using F = TypeParam;
  const CCF sqrt = std::make_unique<CalibratedSQRTFunction>();
  // Four elements but no feature. The weighted call below passes one weight, which does not match
  // zero columns either; the message about the empty matrix is the one expected, so that check
  // comes first.
  const FeatureMatrix<F> empty(4, 0);
  for (const bool with_weights : {false, true}) {
    SCOPED_TRACE(with_weights);
    try {
      if (with_weights) {
        DenseFunction<F> f(empty, std::vector<F>{F(1)}, sqrt, kRawFeatures);
      } else {
        DenseFunction<F> f(empty, sqrt, kRawFeatures);
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The whole of what() is compared, because this message carries no source location for
      // IsSourceMessage to look for.
      EXPECT_EQ(std::string(e.what()), "Trying to create a function with an empty (zero column) matrix.");
    }
  }
  const FeatureMatrix<F> X = Features<F>();
  EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(X, std::vector<F>{F(1), F(1)}, sqrt, kRawFeatures),
                              std::invalid_argument, kConstructor,
                              "Invalid argument, number of weights 2 must match number of matrix columns 3.");
  // Without given weights each of the three columns gets 1/3, and all components refer to concave
  // function 0.
  const DenseFunction<F> f(X, sqrt, kRawFeatures);
  EXPECT_EQ(f.ComponentWeights(), std::vector<F>(3, static_cast<F>(1.0 / 3.0)));
  EXPECT_EQ(f.Components(), (Associations{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_NE(&f.ConcaveFunction(0), sqrt.get());
  ExpectValuesMatchBruteForce(f);
  const DenseFunction<F> g(X, std::vector<F>{F(0.25), F(0.5), F(0.25)}, sqrt, kRawFeatures);
  EXPECT_EQ(g.ComponentWeights(), (std::vector<F>{F(0.25), F(0.5), F(0.25)}));
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CopyingP2LINForms) {
  using F = TypeParam;
  const FeatureMatrix<F> X = Features<F>();
  // The three numbers are redundancy, leftovers and smoothness in that order, as the error text at
  // the end of this test shows.
  const DenseFunction<F> f(X, 0.5, 0.1, 0.2, kRawFeatures);
  EXPECT_EQ(f.ComponentWeights(), std::vector<F>(3, static_cast<F>(1.0 / 3.0)));
  EXPECT_EQ(CcfTypes(f), std::vector<std::type_index>{typeid(CalibratedP2LINFunction)});
  const std::vector<F> weights = {F(0.5), F(0.25), F(0.25)};
  const DenseFunction<F> g(X, weights, 0.5, 0.1, 0.2, kRawFeatures);
  EXPECT_EQ(g.ComponentWeights(), weights);
  // One weight for three columns, together with a smoothness of 2.0: the message expected is the
  // one about the number of weights.
  EXPECT_THROW_SOURCE_MESSAGE(DenseFunction<F>(X, std::vector<F>{F(1)}, 0.5, 0.1, 2.0, kRawFeatures),
                              std::invalid_argument, kConstructor,
                              "Invalid argument, number of weights 1 must match number of matrix columns 3.");
  // The values are checked in a helper, so the message names that helper and not the constructor.
  EXPECT_THROW_SOURCE_MESSAGE(
      DenseFunction<F>(X, 0.5, -0.1, 0.2, kRawFeatures), std::invalid_argument,
      "InitializeFromRedundancyLeftoverSmoothness",
      "Invalid argument, redundancy = 0.500000, leftovers = -0.100000, smoothness = 0.200000.");
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CFBFileWeightsReplaceTheFilesOnlyWhenTheyFit) {
  using F = TypeParam;
  struct Case {
    const char* fixture;
    size_t given;
    // The value the constructor must report through its flag: whether the given weights took the
    // place of those in the file.
    bool used;
    std::vector<F> weights;
  };
  const std::vector<F> given = {F(0.125), F(0.25), F(0.5), F(1)};
  // Three weights replace the file's; four or none leave the file's 0.5 each, with no truncation
  // or padding. The last case shows that a matching count is not enough: there are three
  // components and three weights, yet the file's weights stay because there are two concave
  // functions.
  const std::vector<Case> cases = {
      {"one_ccf_per_feature", 3, true, {F(0.125), F(0.25), F(0.5)}},
      {"one_ccf_per_feature", 4, false, {F(0.5), F(0.5), F(0.5)}},
      {"one_ccf_per_feature", 0, false, {F(0.5), F(0.5), F(0.5)}},
      // Two concave functions, three components.
      {"two_ccfs", 3, false, {F(0.5), F(0.25), F(0.25)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " with " + std::to_string(c.given));
    const std::vector<F> weights(given.begin(), given.begin() + c.given);
    // The flag starts at the opposite of the expected result, so a constructor that forgot to
    // write it would fail the check.
    bool used = !c.used;
    // A temporary matrix with an lvalue weight vector goes to the copying form; the second half
    // repeats the case with both arguments moved.
    const DenseFunction<F> copied(Features<F>(), weights, CfbFixture(c.fixture), &used, kRawFeatures);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(copied.ComponentWeights(), c.weights);

    FeatureMatrix<F> X = Features<F>();
    std::vector<F> moved_weights = weights;
    used = !c.used;
    const DenseFunction<F> moved(std::move(X), std::move(moved_weights), CfbFixture(c.fixture), &used,
                                 kRawFeatures);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(moved.ComponentWeights(), c.weights);
    // The matrix is taken in each case, whether or not the given weights are used.
    EXPECT_EQ(X.size(), 0);
    // Taken over only when used.
    EXPECT_EQ(moved_weights.size(), c.used ? 0u : c.given);
    ExpectValuesMatchBruteForce(moved);
  }
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CFBFileComponentsAreSorted) {
  using F = TypeParam;
  // The file lists (2, SQRT) first, then (0, MIN), (0, SQRT), (1, MIN), (1, SQRT).
  const DenseFunction<F> f(Features<F>(), CfbFixture("unsorted"), kRawFeatures);
  // SQRT has index 0 and MIN index 1, so sorting also swaps the pairs of features 0 and 1, which
  // the file lists with MIN first. The weights follow: 0.5 belongs to (2, SQRT), first in the
  // file, and ends up last.
  EXPECT_EQ(f.Components(), (Associations{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(f.ComponentWeights(), (std::vector<F>{F(0.125), F(0.25), F(0.125), F(0.25), F(0.5)}));
  ExpectValuesMatchBruteForce(f);
}

TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, FailedCFBReadLeavesTheCallersMatrixAndWeights) {
  using F = TypeParam;
  // Each of the three names must make the constructor throw. The loop accepts any exception type;
  // the missing file alone is pinned to CommandLineError after it.
  for (const char* fixture : {"no_such_file", "preexisting_later", "range_out"}) {
    SCOPED_TRACE(fixture);
    FeatureMatrix<F> X = Features<F>();
    const F* const data = X.data();
    std::vector<F> weights = {F(1), F(1), F(1)};
    // The flag starts as true and has to stay true, so a failed read must not write it.
    bool used = true;
    EXPECT_ANY_THROW(
        DenseFunction<F>(std::move(X), std::move(weights), CfbFixture(fixture), &used, kRawFeatures));
    EXPECT_EQ(X.data(), data);
    EXPECT_EQ(X, Features<F>());
    EXPECT_EQ(weights.size(), 3u);
    EXPECT_TRUE(used);
  }
  EXPECT_THROW(DenseFunction<F>(Features<F>(), CfbFixture("no_such_file"), kRawFeatures),
               exception::CommandLineError);
}

// Source and target differ in matrix shape, in the number of concave functions and in components,
// weights and normalizer, so anything left behind by the assignment shows up.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, CopyAssignmentReplacesEverything) {
  using F = TypeParam;
  const DenseFunction<F> source(Features<F>(), SqrtAndMin(), Associations{{0, 0}, {1, 1}},
                                std::vector<F>{F(0.5), F(0.5)}, {true, true, true});
  CCFs three = SqrtAndMin();
  three.push_back(std::make_unique<CalibratedMINFunction>(5.0));
  // The only component of the target refers to concave function 2. Had it survived, it would be
  // out of range once the two functions of the source are in place.
  DenseFunction<F> target(FeatureMatrix<F>::Constant(2, 2, F(0.5)), std::move(three), Associations{{0, 2}},
                          std::vector<F>{F(1)}, kRawFeatures);
  target = source;
  EXPECT_EQ(target.NumberOfConcaveFunctions(), 2);
  EXPECT_EQ(CcfTypes(target), CcfTypes(source));
  // The assignment clones the concave functions; a shared address would mean two owners of one
  // object.
  EXPECT_NE(&target.ConcaveFunction(0), &source.ConcaveFunction(0));
  EXPECT_EQ(target.Components(), source.Components());
  EXPECT_EQ(target.ComponentWeights(), source.ComponentWeights());
  EXPECT_EQ(target.Normalizer(), source.Normalizer());
  // Without this line the comparison above would also hold if neither function had been
  // normalized.
  EXPECT_NE(target.Normalizer(), 1.0);
  EXPECT_TRUE(target.ViewsOwnFeatureMatrix());
  EXPECT_EQ(target.Features(), source.Features());
  ExpectValuesMatchBruteForce(target);

  // Self-assignment, made through a reference: the address must stay the same, so the concave
  // functions are not cloned and the old ones destroyed in between.
  const CalibratedConcaveFunction* const first = &target.ConcaveFunction(0);
  const DenseFunction<F>& alias = target;
  target = alias;
  EXPECT_EQ(&target.ConcaveFunction(0), first);
  EXPECT_EQ(target.Components(), source.Components());
  EXPECT_EQ(target.Features(), source.Features());

  // A copy of a function over the caller's storage views the same storage.
  FeatureMatrix<F> storage = Features<F>();
  // A non-const lvalue matrix with a temporary concave function selects the form that views the
  // storage in place. The storage must therefore outlive each use of this function and of its
  // copies.
  const DenseFunction<F> viewing(storage, std::make_unique<CalibratedSQRTFunction>(), kRawFeatures);
  target = viewing;
  EXPECT_FALSE(target.ViewsOwnFeatureMatrix());
  EXPECT_EQ(target.Features().data(), storage.data());
}

// Every constructor of the class called with plain lvalues and with temporaries: each call
// compiles without ambiguity, and where it lands shows in what it leaves of the caller's matrix.
TYPED_TEST(CalibratedDenseFeatureBasedFunctionConstruction, EveryFormIsReachedByLvaluesAndTemporaries) {
  using F = TypeParam;
  const std::string file = CfbFixture("one_ccf_per_feature");
  const std::vector<F> w3 = {F(0.25), F(0.5), F(0.25)};
  bool used = false;
  const CCF ccf = std::make_unique<CalibratedSQRTFunction>();
  const CCFs ccfs = SqrtAndMin();
  const Associations associations = {{0, 0}, {1, 1}};
  const std::vector<F> w2 = {F(0.5), F(0.5)};

  // Plain lvalues copy: the caller's matrix is left as it was.
  FeatureMatrix<F> X = Features<F>();
  CCF own = std::make_unique<CalibratedSQRTFunction>();
  std::vector<F> weights = w3;
  // Checks one copying call: the caller's matrix is unchanged, and the function owns a matrix in a
  // different buffer. The component counts are 3 for one concave function, 3 * 2 = 6 for two break
  // points and 2 for two associations.
  const auto kept = [&](const DenseFunction<F>& f, int components) {
    EXPECT_EQ(X, Features<F>());
    EXPECT_TRUE(f.ViewsOwnFeatureMatrix());
    EXPECT_NE(f.Features().data(), X.data());
    EXPECT_EQ(f.NumberOfComponents(), components);
  };
  kept(DenseFunction<F>(X, weights, own, kRawFeatures), 3);
  kept(DenseFunction<F>(X, own, kRawFeatures), 3);
  // Both calls above received it as an lvalue, so they cloned it; it is still here to be moved
  // below.
  EXPECT_NE(own, nullptr);
  kept(DenseFunction<F>(X, 2, kRawFeatures), 6);
  kept(DenseFunction<F>(X, 0.5, 0.1, 0.2, kRawFeatures), 3);
  kept(DenseFunction<F>(X, weights, 0.5, 0.1, 0.2, kRawFeatures), 3);
  kept(DenseFunction<F>(X, ccfs, associations, w2, kRawFeatures), 2);
  kept(DenseFunction<F>(X, weights, file, &used, kRawFeatures), 3);
  EXPECT_TRUE(used);
  EXPECT_EQ(weights, w3);
  kept(DenseFunction<F>(X, file, kRawFeatures), 3);
  // A non-const matrix with a moved concave function is viewed in place.
  const DenseFunction<F> viewing(X, std::move(own), kRawFeatures);
  EXPECT_FALSE(viewing.ViewsOwnFeatureMatrix());
  EXPECT_EQ(viewing.Features().data(), X.data());
  EXPECT_EQ(own, nullptr);

  // Moved arguments are taken over.
  const auto taken = [&](const DenseFunction<F>& f, int components) {
    EXPECT_EQ(X.size(), 0);
    EXPECT_TRUE(f.ViewsOwnFeatureMatrix());
    EXPECT_EQ(f.NumberOfComponents(), components);
    X = Features<F>();
  };
  // This may release the buffer that `viewing` points to, so `viewing` must not be read from here
  // on.
  X = Features<F>();
  weights = w3;
  taken(DenseFunction<F>(std::move(X), std::move(weights), std::make_unique<CalibratedSQRTFunction>(),
                         kRawFeatures),
        3);
  EXPECT_TRUE(weights.empty());
  taken(DenseFunction<F>(std::move(X), std::make_unique<CalibratedSQRTFunction>(), kRawFeatures), 3);
  taken(DenseFunction<F>(std::move(X), 2, kRawFeatures), 6);
  taken(DenseFunction<F>(std::move(X), 0.5, 0.1, 0.2, kRawFeatures), 3);
  weights = w3;
  taken(DenseFunction<F>(std::move(X), std::move(weights), 0.5, 0.1, 0.2, kRawFeatures), 3);
  EXPECT_TRUE(weights.empty());
  taken(DenseFunction<F>(std::move(X), SqrtAndMin(), Associations{{0, 0}, {1, 1}},
                         std::vector<F>{F(0.5), F(0.5)}, kRawFeatures),
        2);
  weights = w3;
  // The file has three components with one concave function and three weights are given, so they
  // are used and the vector is emptied. With weights that do not fit it would keep its contents.
  taken(DenseFunction<F>(std::move(X), std::move(weights), file, &used, kRawFeatures), 3);
  EXPECT_TRUE(weights.empty());
  taken(DenseFunction<F>(std::move(X), file, kRawFeatures), 3);

  // Temporaries throughout, and mixtures of lvalues and temporaries, which go to the copying forms.
  EXPECT_EQ(DenseFunction<F>(Features<F>(), std::vector<F>(w3), std::make_unique<CalibratedSQRTFunction>(),
                             kRawFeatures)
                .NumberOfComponents(),
            3);
  // The flag pointer may be null when the caller does not want to know whether the weights were
  // used.
  EXPECT_EQ(
      DenseFunction<F>(Features<F>(), std::vector<F>(w3), file, nullptr, kRawFeatures).NumberOfComponents(),
      3);
  EXPECT_EQ(
      DenseFunction<F>(Features<F>(), std::vector<F>(w3), 0.5, 0.1, 0.2, kRawFeatures).NumberOfComponents(),
      3);
  EXPECT_EQ(DenseFunction<F>(Features<F>(), ccfs, associations, w2, kRawFeatures).NumberOfComponents(), 2);
  EXPECT_EQ(DenseFunction<F>(X, std::vector<F>(w3), std::make_unique<CalibratedSQRTFunction>(), kRawFeatures)
                .NumberOfComponents(),
            3);
  kept(DenseFunction<F>(X, SqrtAndMin(), Associations{{0, 0}, {1, 1}}, w2, kRawFeatures), 2);
  kept(DenseFunction<F>(X, std::vector<F>(w3), file, &used, kRawFeatures), 3);
  // A vector with a concave function passed by reference makes a single column: two elements, one
  // feature, one component.
  EXPECT_EQ(DenseFunction<F>(std::vector<F>{F(1), F(2)}, *ccf, kRawFeatures).NumberOfComponents(), 1);
  FeatureMatrix<F> raw = Features<F>();
  EXPECT_EQ(DenseFunction<F>(raw.data(), 4, 3, std::make_unique<CalibratedSQRTFunction>(), kRawFeatures)
                .NumberOfComponents(),
            3);
  EXPECT_EQ(DenseFunction<F>(typename DenseFunction<F>::MatrixMap(raw.data(), 4, 3),
                             std::make_unique<CalibratedSQRTFunction>(), kRawFeatures)
                .NumberOfComponents(),
            3);
}

}  // namespace
}  // namespace tarnella
