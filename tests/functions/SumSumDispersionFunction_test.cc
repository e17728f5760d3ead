/*
 * Runs the same tests for float and double against a set function built from a dense matrix.
 * Scenarios that do not depend on how the function is stored are called by name, with the type
 * Dense passed in to supply the expected name and a way to build the function. The tests written
 * out here cover the rest: the order of the constructor's checks, what becomes of a matrix that is
 * moved in, copies and swaps, and the exact scans for symmetry and sign. Several of them read an
 * object after moving from it, because its state at that point is part of what is tested.
 */
#include "functions/SumSumDispersionFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/dispersion_test_support.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "sets/set_test_helpers.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::DenseMatrix;
using testing::ExpectChainStartsWith;
using testing::FromRows;
using testing::MakeSet;
using testing::RandomMatrix;
using testing::ThrownBy;

// T cannot be deduced through this alias, since it names a member of a class that depends on T.
// Calls such as SameMatrix<T>(a, b) therefore have to spell the type out.
template <class T>
using DispersionMatrix = typename SumSumDispersionFunction<T>::Matrix;
template <class T>
using Dispersion = SumSumDispersionFunction<T>;

// The dense function for the shared checks.
struct Dense {
  // Must agree with the name in the texts expected below, such as "SumSumDisp, |V|=5 supermodular
  // set function".
  static constexpr const char* kName = "SumSumDisp";
  template <class T>
  static Dispersion<T> Make(const DenseMatrix<T>& m, bool skip_normalization) {
    // Builds from a const matrix, so the caller's entries are left intact and can still be
    // compared with the function's results.
    return Dispersion<T>(m, skip_normalization);
  }
};

// Same shape and the same entries (a NaN never equals itself, so none may be present).
template <class T>
bool SameMatrix(const DispersionMatrix<T>& a, const DispersionMatrix<T>& b) {
  // The sizes are compared first because Eigen's element-wise comparison needs equal shapes; &&
  // stops before it when they differ. Zeros of opposite sign count as equal.
  return a.rows() == b.rows() && a.cols() == b.cols() && (a.array() == b.array()).all();
}

template <class T>
class SumSumDispersionFunctionTest : public ::testing::Test {
 protected:
  // The seed is fixed and gtest constructs the fixture anew for each test, so the draws of one
  // test are repeatable and do not depend on which tests ran before it.
  std::mt19937 rng{2026};
};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SumSumDispersionFunctionTest, ElementTypes);

TYPED_TEST(SumSumDispersionFunctionTest, GivesTheWorkedExamples) {
  testing::CheckWorkedExamples<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, EvaluatesAsTheDefinitionOnRandomMatrices) {
  // The fixture is a template, so its member is found only through this->; a plain rng would not
  // compile.
  testing::CheckAgainstDefinition<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, UnionsAndAbsentElementsFollowTheEdgeCases) {
  testing::CheckUnionsAndAbsentElements<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, GrowingContextFollowsTheFunction) {
  testing::CheckGrowingContext<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, ShrinkingContextFollowsTheFunctionDownToExactlyZero) {
  testing::CheckShrinkingContext<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, CallerMayChangeTheSetAroundTheUpdate) {
  testing::CheckCallerMayChangeTheSetAroundTheUpdate<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, ContextEdgeCases) {
  testing::CheckContextEdgeCases<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, ContextsRefuseBadElementsAndGroundSets) {
  testing::CheckContextErrors<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, RemovalRefusesASetOverAnotherGroundSet) {
  testing::CheckRemovalRefusesASetOverAnotherGroundSet<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, NaNEntriesAndSubnormalTotalsAreRefused) {
  testing::CheckNaNEntriesAndSubnormalTotalsAreRefused<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, OperationsCheckTheSetThenTheElement) {
  testing::CheckOperationErrors<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, GainsGrowWithTheSetAndCurvatureUsesTheShrinkingContext) {
  testing::CheckSupermodularityAndCurvature<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, OneUlpFromSymmetricTakesTheOtherPathWithTheSameNumbers) {
  testing::CheckOneUlpFromSymmetric<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, InsertionOrderOfTheSetOnlyMovesRounding) {
  testing::CheckInsertionOrder<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, TheGreedyChoosesWhatABruteForceGreedyChooses) {
  // The capture needs a name. An unnamed temporary would be destroyed at the semicolon, before the
  // greedy runs.
  testing::OptmLogCapture quiet(spdlog::level::off);
  testing::CheckGreedyMatchesBruteForce<Dense, TypeParam>(this->rng);
}

TYPED_TEST(SumSumDispersionFunctionTest, TotalsThatOverflowAreRefused) {
  testing::CheckOverflowingTotalIsRefused<Dense, TypeParam>();
}

TYPED_TEST(SumSumDispersionFunctionTest, PairTermsAreFormedInTheElementType) {
  // 3e38 + 2 * 3e38: the doubled entry overflows in float, not in double.
  const bool is_float = std::is_same_v<TypeParam, float>;
  // The expected total is a double for both element types. The largest float is about 3.4e38, so
  // 6e38 is already infinite when the sum receives it, while double gives 9e38. If the entries
  // were widened before the doubling, float would give 9e38 as well and no longer match.
  testing::CheckPairTermOfLargeEntries<Dense, TypeParam>(
      true, is_float ? std::numeric_limits<double>::infinity() : 3 * 3e38);
}

TYPED_TEST(SumSumDispersionFunctionTest, DescribesItselfWithItsGroundSetSize) {
  using T = TypeParam;
  // A matrix of ones has a positive total and can be normalised. The 0x0 matrix below has total 0,
  // so it has to be built with normalisation skipped.
  EXPECT_EQ(Dispersion<T>(DispersionMatrix<T>::Ones(5, 5), false).Description(),
            "SumSumDisp, |V|=5 supermodular set function");
  EXPECT_EQ(Dispersion<T>(DispersionMatrix<T>(0, 0), true).Description(),
            "SumSumDisp, |V|=0 supermodular set function");
}

TYPED_TEST(SumSumDispersionFunctionTest, EmptyAndAllZeroMatricesNeedSkippedNormalisation) {
  using T = TypeParam;
  // Both matrices have f(V) = 0, which cannot serve as a divisor, so they share one message.
  const char* const zero_total = "Invalid possibly all zero or negative SumSumDisp matrix, f(V) = 0 <= 0.";
  EXPECT_THROW_SOURCE_MESSAGE(Dispersion<T>(DispersionMatrix<T>(0, 0), false), std::invalid_argument,
                              "ComputeNormalizationConstant", zero_total);
  EXPECT_THROW_SOURCE_MESSAGE(Dispersion<T>(DispersionMatrix<T>::Zero(3, 3), false), std::invalid_argument,
                              "ComputeNormalizationConstant", zero_total);

  const Dispersion<T> empty(DispersionMatrix<T>(0, 0), true);
  EXPECT_EQ(empty.GroundSetSize(), 0);
  EXPECT_TRUE(empty.IsSymmetric());
  EXPECT_EQ(empty.Evaluate(FixedEmptySet(0)), 0.0);
  EXPECT_EQ(empty.EvaluateGroundSet(), 0.0);
  // A ground set of size 0 has no valid index, so even element 0 is refused, by Evaluate and by
  // Gain alike.
  EXPECT_THROW_SOURCE_MESSAGE(empty.Evaluate(0), std::invalid_argument, "Evaluate", "Invalid element = 0");
  EXPECT_THROW_SOURCE_MESSAGE(empty.Gain(0, FixedEmptySet(0)), std::invalid_argument, "Gain",
                              "Invalid element = 0");

  const Dispersion<T> zeros(DispersionMatrix<T>::Zero(3, 3), true);
  EXPECT_EQ(zeros.Evaluate(FixedGroundSet(3)), 0.0);
  EXPECT_EQ(zeros.Gain(1, MakeSet(3, {0, 2})), 0.0);
  EXPECT_EQ(zeros.MakeShrinkingContext()->CurrentValue(), 0.0);
}

TYPED_TEST(SumSumDispersionFunctionTest, ConstructorsCheckInOrder) {
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  struct Case {
    const char* name;
    DispersionMatrix<T> m;
    // Function name and message of each nested exception, the outermost first.
    std::vector<testing::Level> chain;
  };
  const std::string non_negative = "Matrix must be non-negative.";
  // Most cases break more than one rule, so the message shows which check comes first: sign, then
  // shape, then finite entries. In the last case the NaN at (0,1) is reported ahead of the
  // infinity at (1,0), so the scan goes along the rows, and a NaN gets the same text as an
  // infinity.
  const Case cases[] = {
      {"negative and not square",
       FromRows<T>({{1, 2, 3}, {4, -1, nan}}),
       {{"SumSumDispersionFunction", non_negative}}},
      {"negative after an infinity",
       FromRows<T>({{inf, 1}, {1, T(-0.5)}}),
       {{"SumSumDispersionFunction", non_negative}}},
      {"minus infinity", FromRows<T>({{1, -inf}, {1, 1}}), {{"SumSumDispersionFunction", non_negative}}},
      {"not square, NaN",
       FromRows<T>({{nan, 2, 3}, {4, 5, 6}}),
       {{"SumSumDispersionFunction", "Matrix is 2x3 but must be square."}}},
      {"infinity",
       FromRows<T>({{1, 2}, {inf, 1}}),
       {{"ComputeNormalizationConstant", "Invalid SumSumDisp matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(1,0)."}}},
      {"NaN first",
       FromRows<T>({{1, nan}, {inf, 1}}),
       {{"ComputeNormalizationConstant", "Invalid SumSumDisp matrix."},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(0,1)."}}},
  };
  for (const Case& c : cases) {
    // Skipping normalisation must not skip any check, so both settings expect the same chain.
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (skip ? ", skipped" : ", normalised"));
      ExpectChainStartsWith(ThrownBy<std::invalid_argument>([&] { Dispersion<T>(c.m, skip); }), c.chain);
      // The moving constructor gets a fresh copy on each pass, because c.m is const and is needed
      // again for the next setting.
      DispersionMatrix<T> moved = c.m;
      ExpectChainStartsWith(ThrownBy<std::invalid_argument>([&] { Dispersion<T>(std::move(moved), skip); }),
                            c.chain);
    }
  }
  // -0.0 is not negative.
  const Dispersion<T> signed_zero(FromRows<T>({{T(-0.0), 1}, {1, 2}}), false);
  EXPECT_TRUE(signed_zero.IsSymmetric());
  // Normalisation divides by f(V), so the whole ground set evaluates to 1.
  EXPECT_EQ(signed_zero.Evaluate(FixedGroundSet(2)), 1.0);
}

TYPED_TEST(SumSumDispersionFunctionTest, MovingConstructorTakesTheMatrixAndGivesItBackOnFailure) {
  using T = TypeParam;
  DispersionMatrix<T> m = FromRows<T>({{1, 2}, {2, 3}});
  const Dispersion<T> f(std::move(m), false);
  // Reading m after the move is deliberate: the constructor must leave it empty.
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(f.EvaluateGroundSet(), 1.0);

  DispersionMatrix<T> not_square = FromRows<T>({{1, 2, 3}, {4, 5, 6}});
  const DispersionMatrix<T> not_square_copy = not_square;
  EXPECT_THROW(Dispersion<T>(std::move(not_square), false), std::invalid_argument);
  EXPECT_TRUE(SameMatrix<T>(not_square, not_square_copy));

  DispersionMatrix<T> infinite = FromRows<T>({{1, std::numeric_limits<T>::infinity()}, {2, 3}});
  const DispersionMatrix<T> infinite_copy = infinite;
  // The address is noted before the call because equal contents alone would not tell a returned
  // buffer from a copied one.
  const T* storage = infinite.data();
  // Infinity is refused even though normalisation is skipped.
  EXPECT_THROW(Dispersion<T>(std::move(infinite), true), std::invalid_argument);
  EXPECT_EQ(infinite.data(), storage);  // its own storage, handed back
  EXPECT_TRUE(SameMatrix<T>(infinite, infinite_copy));
}

TYPED_TEST(SumSumDispersionFunctionTest, CopiesMovesAndClonesKeepTheFunction) {
  using T = TypeParam;
  // A local generator with its own seed. f has 6 elements and is drawn asymmetric, g has 4 and is
  // symmetric, so size and symmetry tell the two apart after the swap below.
  std::mt19937 rng(61);
  const Dispersion<T> f(RandomMatrix<T>(6, false, rng), false);
  const Dispersion<T> g(RandomMatrix<T>(4, true, rng), false);
  const UnorderedHashSet s = MakeSet(6, {0, 2, 5}), t = MakeSet(4, {1, 3});
  const Dispersion<T> copy(f);
  EXPECT_EQ(copy.Evaluate(s), f.Evaluate(s));
  // Cloned through the base class, as code holding only a SetFunction would do. The unique_ptr
  // owns the result.
  const std::unique_ptr<SetFunction> clone(static_cast<const SetFunction&>(f).clone());
  EXPECT_EQ(clone->Evaluate(s), f.Evaluate(s));
  EXPECT_EQ(clone->Description(), f.Description());

  // Moves from a separate copy, so f stays available as the reference.
  Dispersion<T> source(f);
  const Dispersion<T> moved(std::move(source));
  EXPECT_EQ(moved.Evaluate(s), f.Evaluate(s));
  EXPECT_EQ(source.GroundSetSize(), 0);

  // Move assignment swaps: each side is a whole function afterwards.
  Dispersion<T> left(f), right(g);
  left = std::move(right);
  EXPECT_EQ(left.Evaluate(t), g.Evaluate(t));
  EXPECT_EQ(left.IsSymmetric(), g.IsSymmetric());
  EXPECT_EQ(right.Evaluate(s), f.Evaluate(s));
  EXPECT_EQ(right.IsSymmetric(), f.IsSymmetric());
  EXPECT_EQ(right.EvaluateGroundSet(), f.EvaluateGroundSet());
}

TYPED_TEST(SumSumDispersionFunctionTest, SymmetryIsExactAcrossBlocksAndTiles) {
  using T = TypeParam;
  using M = DispersionMatrix<T>;
  // Blocks of 4 floats or 2 doubles in tiles of 64: 151 leaves a ragged edge in both.
  const int n = 151;
  M m = RandomMatrix<T>(n, true, this->rng);
  EXPECT_TRUE(Dispersion<T>::IsMatrixSymmetric(m));
  // The last full block of 4 ends at 147 and the last full block of 2 at 149, so {147, 148} and
  // {149, 150} straddle the ragged edge. {64, 63} crosses the first tile border, {70, 140} lies in
  // a tile off the diagonal, {3, 5} sits within the first tile, and {0, 150} is tried from both
  // sides of the diagonal.
  for (const auto& [i, j] : std::vector<std::pair<int, int>>{
           {0, 150}, {150, 0}, {149, 150}, {147, 148}, {70, 140}, {3, 5}, {128, 129}, {64, 63}}) {
    SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
    M changed = m;
    // Moves the entry by a single representable step, so a comparison with any tolerance would be
    // caught.
    changed(i, j) = std::nextafter(changed(i, j), T(100));
    EXPECT_FALSE(Dispersion<T>::IsMatrixSymmetric(changed));
  }
  M nan_diagonal = m;
  // NaN differs from itself, so the scan has to compare the diagonal too and may not skip it as
  // trivially equal.
  nan_diagonal(100, 100) = std::numeric_limits<T>::quiet_NaN();
  EXPECT_FALSE(Dispersion<T>::IsMatrixSymmetric(nan_diagonal));
  M signed_zero = m;
  signed_zero(4, 90) = T(0.0);
  signed_zero(90, 4) = T(-0.0);
  EXPECT_TRUE(Dispersion<T>::IsMatrixSymmetric(signed_zero));
  EXPECT_TRUE(Dispersion<T>::IsMatrixSymmetric(M(0, 0)));
  EXPECT_TRUE(Dispersion<T>::IsMatrixSymmetric(M::Constant(1, 1, T(2))));

  // A negative entry anywhere, in the lanes or in the tail of the scan, is found; NaN is not negative.
  for (const int size : {8, 9}) {
    // 64 entries divide evenly into lanes of 2, 4 or 8, while 81 leave index 80 over for the tail.
    M negative = M::Ones(size, size);
    EXPECT_TRUE(Dispersion<T>::IsMatrixNonNegative(negative));
    for (const int k : {0, size * size / 2, size * size - 1}) {
      SCOPED_TRACE(k);
      // Tiny, yet a normal number in float as well; a constant too small for float would round to
      // -0.0, which counts as non-negative.
      negative.data()[k] = T(-1e-30);
      EXPECT_FALSE(Dispersion<T>::IsMatrixNonNegative(negative));
      negative.data()[k] = std::numeric_limits<T>::quiet_NaN();
      EXPECT_TRUE(Dispersion<T>::IsMatrixNonNegative(negative));
      // Restores the entry so that the next position is tested alone.
      negative.data()[k] = T(1);
    }
  }
}

}  // namespace
}  // namespace tarnella
