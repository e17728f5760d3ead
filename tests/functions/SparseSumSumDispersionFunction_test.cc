/*
 * Checks the sparse form of a pairwise-sum set function, once with float and once with double
 * entries. Many tests only hand SparseKind to check templates from the shared test support, which
 * build the function from a dense matrix through SparseKind::Make and ToSparse. The others use
 * Stored to control what the dense route cannot express: explicit zeros, empty rows and
 * uncompressed storage. Random tests draw from the fixture's generator, and one compares the
 * results with the dense function on the same matrix.
 */
#include "functions/SparseSumSumDispersionFunction.h"

#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/greedy_test_support.h"
#include "functions/SumSumDispersionFunction.h"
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
using testing::Iota;
using testing::MakeSet;
using testing::RandomMatrix;
using testing::ThrownBy;

template <class T>
using Sparse = RowMajorSparseMatrix<T>;
template <class T>
using SparseDispersion = SparseSumSumDispersionFunction<T>;

// The non-zero entries of a dense matrix (NaN included), compressed.
template <class T>
Sparse<T> ToSparse(const DenseMatrix<T>& m) {
  // Each position is visited once, so setFromTriplets, which adds up duplicates, never has two
  // values to combine. A negative zero compares equal to T(0) and is therefore dropped; a test
  // that needs one stored has to use Stored.
  std::vector<Eigen::Triplet<T, int>> entries;
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < m.cols(); ++j) {
      if (m(i, j) != T(0) || std::isnan(m(i, j))) entries.emplace_back(i, j, m(i, j));
    }
  }
  Sparse<T> s(m.rows(), m.cols());
  s.setFromTriplets(entries.begin(), entries.end());
  return s;
}

// Stores exactly the listed (row, column, value) entries, left uncompressed.
template <class T>
Sparse<T> Stored(int rows, int cols, const std::vector<Eigen::Triplet<T, int>>& entries) {
  Sparse<T> s(rows, cols);
  // Reserving a full row of cols slots for each row gives every insert room and puts the matrix in
  // uncompressed mode. Nothing calls makeCompressed afterwards, so it stays that way. A position
  // may be listed only once, because insert requires that the entry does not exist yet.
  s.reserve(Eigen::VectorXi::Constant(rows, cols));
  for (const auto& e : entries) s.insert(e.row(), e.col()) = e.value();
  return s;
}

// The sparse function for the shared checks, built from the non-zero entries.
struct SparseKind {
  static constexpr const char* kName = "Sparse SumSumDisp";
  template <class T>
  static SparseDispersion<T> Make(const DenseMatrix<T>& m, bool skip_normalization) {
    // The temporary from ToSparse binds to the rvalue constructor, so the shared checks go through
    // the moving form; the copying form is exercised by the tests that pass a named matrix.
    return SparseDispersion<T>(ToSparse(m), skip_normalization);
  }
};

// Compares values, not storage: a stored zero equals a missing entry, and compressed equals
// uncompressed. An infinity equals itself, but a NaN never does, so matrices holding NaN cannot be
// compared with this.
template <class T>
bool SameSparseMatrix(const Sparse<T>& a, const Sparse<T>& b) {
  // The sizes have to be settled first, since Eigen's coefficient-wise comparison requires equal
  // dimensions.
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  const DenseMatrix<T> da(a), db(b);
  return (da.array() == db.array()).all();
}

template <class T>
class SparseSumSumDispersionFunctionTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts from the same seed and its
  // random matrices do not depend on which tests ran before.
  std::mt19937 rng{2027};
};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SparseSumSumDispersionFunctionTest, ElementTypes);

TYPED_TEST(SparseSumSumDispersionFunctionTest, GivesTheWorkedExamples) {
  using T = TypeParam;
  testing::CheckWorkedExamples<SparseKind, T>();
  // Only (0,1) = 5 stored: the gain of 1 at {0} comes from the lookup of M(0,1), row 1 being empty.
  const SparseDispersion<T> f(Stored<T>(2, 2, {{0, 1, T(5)}}), true);
  // With M(0,1) = 5 and M(1,0) = 0 the matrix is not symmetric, and f sums M over ordered pairs:
  // f({0}) = 0 and f({0,1}) = 0 + 5 + 0 + 0 = 5. Removing 0 leaves f({1}) = 0, hence the loss of
  // 5.
  const UnorderedHashSet zero = MakeSet(2, {0}), both = MakeSet(2, {0, 1});
  EXPECT_FALSE(f.IsSymmetric());
  EXPECT_EQ(f.Evaluate(0), 0.0);
  EXPECT_EQ(f.Evaluate(both), 5.0);
  EXPECT_EQ(f.Gain(1, zero), 5.0);
  EXPECT_EQ(f.Loss(0, both), 5.0);
  EXPECT_EQ(f.EvaluateGroundSet(), 5.0);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, DescribesItselfWithItsGroundSetSize) {
  using T = TypeParam;
  EXPECT_EQ(SparseDispersion<T>(ToSparse<T>(DenseMatrix<T>::Ones(5, 5)), false).Description(),
            "Sparse SumSumDisp, |V|=5 supermodular set function");
  // The 0 x 0 matrix has a total of 0, so it can only be built with normalisation skipped; the 5 x
  // 5 matrix of ones has a total of 25 and can be normalised.
  EXPECT_EQ(SparseDispersion<T>(Sparse<T>(0, 0), true).Description(),
            "Sparse SumSumDisp, |V|=0 supermodular set function");
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, MatricesWithoutAPositiveTotalNeedSkippedNormalisation) {
  using T = TypeParam;
  const std::string zero_total =
      "Invalid possibly all zero or negative Sparse SumSumDisp matrix, f(V) = 0 <= 0.";
  // Three ways to reach a total of exactly 0: no elements, elements without entries, and entries
  // that are all zeros of either sign. The same message is expected for each.
  const std::pair<const char*, Sparse<T>> cases[] = {
      {"0 x 0", Sparse<T>(0, 0)},
      {"nothing stored", Sparse<T>(3, 3)},
      {"stored zeros", Stored<T>(3, 3, {{0, 1, T(0)}, {2, 2, T(-0.0)}})},
  };
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name);
    // The matrix is a const lvalue here, so the copying constructor runs and m is still intact for
    // the second construction with normalisation skipped.
    EXPECT_THROW_SOURCE_MESSAGE(SparseDispersion<T>(m, false), std::invalid_argument,
                                "ComputeNormalizationConstant", zero_total);
    const SparseDispersion<T> f(m, true);
    EXPECT_TRUE(f.IsSymmetric());
    EXPECT_EQ(f.Evaluate(FixedGroundSet(f.GroundSetSize())), 0.0);
    EXPECT_EQ(f.EvaluateGroundSet(), 0.0);
    EXPECT_EQ(f.MakeShrinkingContext()->CurrentValue(), 0.0);
  }
  // Over an empty ground set the empty set is still a valid argument with value 0, but no element
  // is valid, so even element 0 must be refused.
  const SparseDispersion<T> empty(Sparse<T>(0, 0), true);
  EXPECT_EQ(empty.Evaluate(FixedEmptySet(0)), 0.0);
  EXPECT_THROW_SOURCE_MESSAGE(empty.Evaluate(0), std::invalid_argument, "Evaluate", "Invalid element = 0");
  EXPECT_THROW_SOURCE_MESSAGE(empty.Loss(0, FixedEmptySet(0)), std::invalid_argument, "Loss",
                              "Invalid element = 0");
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, EvaluatesAsTheDefinitionOnRandomMatrices) {
  // The fixture is a template, so its members are dependent names inside a typed test and need the
  // explicit this->.
  testing::CheckAgainstDefinition<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, UnionsAndAbsentElementsFollowTheEdgeCases) {
  testing::CheckUnionsAndAbsentElements<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, GrowingContextFollowsTheFunction) {
  testing::CheckGrowingContext<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, ShrinkingContextFollowsTheFunctionDownToExactlyZero) {
  testing::CheckShrinkingContext<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, CallerMayChangeTheSetAroundTheUpdate) {
  testing::CheckCallerMayChangeTheSetAroundTheUpdate<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, ContextEdgeCases) {
  testing::CheckContextEdgeCases<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, AnEmptyRowAddsOnlyItsColumnHalf) {
  using T = TypeParam;
  // Row 2 stores nothing. Symmetric (column 2 empty too): adding 2 changes no gain. Not symmetric
  // (M(0,2) = 7): the gain of 0 still receives the column half M(0,2).
  const SparseDispersion<T> symmetric(Stored<T>(3, 3, {{0, 0, T(1)}, {0, 1, T(2)}, {1, 0, T(2)}}), true);
  const SparseDispersion<T> column(Stored<T>(3, 3, {{0, 0, T(1)}, {0, 2, T(7)}, {1, 1, T(3)}}), true);
  ASSERT_TRUE(symmetric.IsSymmetric());
  ASSERT_FALSE(column.IsSymmetric());
  auto a = symmetric.MakeGrowingContext();
  a->AddNewElementToContext(2, true);
  // M(2,2) is not stored, so the context {2} has value 0. The gain of 0 is then just its diagonal
  // 1, and that of 1 is 0: their common entry of 2 does not count while neither is in the context.
  EXPECT_EQ(a->CurrentValue(), 0.0);
  EXPECT_EQ(a->DisjointGain(0), 1.0);
  EXPECT_EQ(a->DisjointGain(1), 0.0);
  auto b = column.MakeGrowingContext();
  b->AddNewElementToContext(2, true);
  // M(0,0) = 1 plus M(0,2) = 7, although row 2, the row of the added element, has nothing to
  // contribute. An update that walked only that row would leave the gain at 1. The direct Gain
  // below must give the same 8.
  EXPECT_EQ(b->DisjointGain(0), 1.0 + 7.0);
  EXPECT_EQ(b->DisjointGain(1), 3.0);
  EXPECT_EQ(column.Gain(0, MakeSet(3, {2})), 8.0);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, ContextsRefuseBadElementsAndGroundSets) {
  testing::CheckContextErrors<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, RemovalRefusesASetOverAnotherGroundSet) {
  testing::CheckRemovalRefusesASetOverAnotherGroundSet<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, NaNEntriesAndSubnormalTotalsAreRefused) {
  testing::CheckNaNEntriesAndSubnormalTotalsAreRefused<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, OperationsCheckTheSetThenTheElement) {
  testing::CheckOperationErrors<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, GainsGrowWithTheSetAndCurvatureUsesTheShrinkingContext) {
  testing::CheckSupermodularityAndCurvature<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, OneUlpFromSymmetricTakesTheOtherPathWithTheSameNumbers) {
  testing::CheckOneUlpFromSymmetric<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, InsertionOrderOfTheSetOnlyMovesRounding) {
  testing::CheckInsertionOrder<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, TheGreedyChoosesWhatABruteForceGreedyChooses) {
  // Kept as a named local so that it lives until the check has finished.
  testing::OptmLogCapture quiet(spdlog::level::off);
  testing::CheckGreedyMatchesBruteForce<SparseKind, TypeParam>(this->rng);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, TotalsThatOverflowAreRefused) {
  testing::CheckOverflowingTotalIsRefused<SparseKind, TypeParam>();
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, LargeFloatEntriesTakeTheNonSymmetricPath) {
  // In float the squares of the symmetry test overflow, so the matrix does not count as symmetric and
  // the three terms 3e38 are widened one by one; a double matrix is symmetric and doubles in double.
  testing::CheckPairTermOfLargeEntries<SparseKind, TypeParam>(
      !std::is_same_v<TypeParam, float>, 3 * static_cast<double>(static_cast<TypeParam>(3e38)));
}

// The dense function on the same matrix, given to the sparse one uncompressed, with stored zeros,
// diagonals left out and empty rows.
TYPED_TEST(SparseSumSumDispersionFunctionTest, AgreesWithTheDenseFunction) {
  using T = TypeParam;
  constexpr int n = 10;
  std::bernoulli_distribution coin(0.3);
  for (const bool symmetric : {true, false}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(testing::Label(symmetric, skip));
      DenseMatrix<T> m = RandomMatrix<T>(n, symmetric, this->rng);
      // A symmetric matrix must lose the matching columns too, or it would stop being symmetric.
      // In the other case columns 3 and 7 stay filled, so an empty row still meets entries in its
      // column.
      for (const int empty : {3, 7}) {
        m.row(empty).setZero();
        if (symmetric) m.col(empty).setZero();
      }
      for (const int i : {0, 5, 9}) m(i, i) = 0;
      std::vector<Eigen::Triplet<T, int>> entries;
      for (int i = 0; i < n; ++i) {
        // Skipping the whole row keeps stored zeros out of it as well, so it is empty in storage
        // and not just in value. In the symmetric case this leaves some zeros without a stored
        // mirror: (2,3) is stored because 5 % 4 = 1, while (3,2) is not, and the matrix must still
        // count as symmetric.
        if (i == 3 || i == 7) continue;
        for (int j = 0; j < n; ++j) {
          // Every non-zero entry, and some zeros stored on purpose (symmetrically when symmetric).
          const bool stored_zero = symmetric ? (i + j) % 4 == 1 : coin(this->rng);
          if (m(i, j) != 0 || stored_zero) entries.emplace_back(i, j, m(i, j));
        }
      }
      Sparse<T> stored = Stored<T>(n, n, entries);
      ASSERT_FALSE(stored.isCompressed());
      const SumSumDispersionFunction<T> dense(m, skip);
      // The copy has to be built before the move below, which takes the contents of stored.
      const SparseDispersion<T> copied(stored, skip);
      ASSERT_FALSE(stored.isCompressed());  // the copying form leaves the caller's matrix alone
      const SparseDispersion<T> taken(std::move(stored), skip);
      EXPECT_EQ(copied.IsSymmetric(), symmetric);
      EXPECT_EQ(taken.IsSymmetric(), symmetric);
      testing::ExpectSameFunction<T>(dense, copied, this->rng);
      testing::ExpectSameFunction<T>(dense, taken, this->rng);
    }
  }
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, SymmetryIsTheNormOfTheDifference) {
  using T = TypeParam;
  struct Case {
    const char* name;
    std::vector<Eigen::Triplet<T, int>> entries;
    bool want;
  };
  // Values decide, not the stored pattern: a stored zero and a missing mirror both read as 0. In
  // the last-bit case the difference is 2^-23 in float and 2^-52 in double, and its square is
  // still above 0 in both types, so one ulp is enough to break symmetry.
  const Case cases[] = {
      {"pair", {{0, 1, T(2)}, {1, 0, T(2)}}, true},
      {"one half only", {{0, 1, T(2)}}, false},
      {"a stored zero without its mirror", {{0, 1, T(0)}, {1, 1, T(3)}}, true},
      {"last bit", {{0, 1, T(1)}, {1, 0, std::nextafter(T(1), T(2))}}, false},
      // The square of 1e-30 is 0 in float, so a float matrix counts it as agreement.
      {"difference squared to 0", {{0, 1, T(1e-30)}}, std::is_same_v<T, float>},
      {"nothing stored", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Normalisation is skipped because some cases have a total of 0, which would throw before
    // symmetry could be asked for.
    EXPECT_EQ(SparseDispersion<T>(Stored<T>(2, 2, c.entries), true).IsSymmetric(), c.want);
  }
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, ConstructorsCheckInOrder) {
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  struct Case {
    const char* name;
    Sparse<T> m;
    // The expected levels from the outermost message inwards, compared with the start of the
    // thrown chain.
    std::vector<testing::Level> chain;
  };
  const std::string non_negative = "Matrix must be non-negative.";
  const std::string invalid = "Invalid Sparse SumSumDisp matrix.";
  // The cases fix the order sign, shape, finiteness. The first breaks all three rules and reports
  // the sign. An infinity at (0,0) does not hide the -0.5 at (1,1), so the sign check covers the
  // whole matrix before finiteness is looked at. NaN does not count as negative. The last case
  // reports (1,2) rather than (2,0), the first bad entry in row order, and the Inf wording also
  // applies to NaN.
  const Case cases[] = {
      {"negative and not square",
       Stored<T>(2, 3, {{0, 2, T(1)}, {1, 0, T(-1)}, {1, 1, nan}}),
       {{"SparseSumSumDispersionFunction", non_negative}}},
      {"negative after an infinity",
       Stored<T>(2, 2, {{0, 0, inf}, {1, 1, T(-0.5)}}),
       {{"SparseSumSumDispersionFunction", non_negative}}},
      {"minus infinity", Stored<T>(2, 2, {{0, 1, -inf}}), {{"SparseSumSumDispersionFunction", non_negative}}},
      {"not square, NaN",
       Stored<T>(2, 3, {{0, 0, nan}}),
       {{"SparseSumSumDispersionFunction", "Matrix is 2x3 but must be square."}}},
      {"infinity",
       Stored<T>(3, 3, {{0, 0, T(1)}, {2, 1, inf}}),
       {{"ComputeNormalizationConstant", invalid},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,1)."}}},
      {"NaN before an infinity",
       Stored<T>(3, 3, {{1, 2, nan}, {2, 0, inf}}),
       {{"ComputeNormalizationConstant", invalid},
        {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(1,2)."}}},
  };
  for (const Case& c : cases) {
    // The checks hold with and without normalisation, so skipping it does not let an infinity or
    // NaN through.
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (skip ? ", skipped" : ", normalised"));
      ExpectChainStartsWith(ThrownBy<std::invalid_argument>([&] { SparseDispersion<T>(c.m, skip); }),
                            c.chain);
      // The case is const and used again for the other value of skip, so the moving constructor
      // gets its own copy.
      Sparse<T> moved = c.m;
      ExpectChainStartsWith(
          ThrownBy<std::invalid_argument>([&] { SparseDispersion<T>(std::move(moved), skip); }), c.chain);
    }
  }
  // Negative zero passes the sign check, since it is not less than 0. The total is 0 + 1 + 1 = 2,
  // which normalisation scales to 1.
  const SparseDispersion<T> signed_zero(Stored<T>(2, 2, {{0, 0, T(-0.0)}, {0, 1, T(1)}, {1, 0, T(1)}}),
                                        false);
  EXPECT_TRUE(signed_zero.IsSymmetric());
  EXPECT_EQ(signed_zero.Evaluate(FixedGroundSet(2)), 1.0);
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, RvalueConstructorTakesTheMatrixAndGivesItBackOnFailure) {
  using T = TypeParam;
  Sparse<T> m = ToSparse<T>(FromRows<T>({{1, 2}, {2, 3}}));
  const SparseDispersion<T> f(std::move(m), false);
  // The entries have left the caller's matrix, which shows that the constructor took them instead
  // of copying. The total 1 + 2 + 2 + 3 = 8 is scaled to 1.
  EXPECT_EQ(m.nonZeros(), 0);
  EXPECT_EQ(f.EvaluateGroundSet(), 1.0);

  Sparse<T> not_square = Stored<T>(2, 3, {{0, 2, T(4)}});
  const Sparse<T> not_square_copy = not_square;
  EXPECT_THROW(SparseDispersion<T>(std::move(not_square), false), std::invalid_argument);
  EXPECT_TRUE(SameSparseMatrix<T>(not_square, not_square_copy));

  // This matrix is square and non-negative, so it fails only at the later finiteness check, unlike
  // the 2 x 3 one above, which fails on its shape.
  Sparse<T> infinite = Stored<T>(2, 2, {{0, 0, T(1)}, {1, 0, std::numeric_limits<T>::infinity()}});
  const Sparse<T> infinite_copy = infinite;
  // Must be read before the move. Equal values alone could come from a copy; an unchanged pointer
  // shows that the same buffer came back.
  const T* storage = infinite.valuePtr();
  EXPECT_THROW(SparseDispersion<T>(std::move(infinite), true), std::invalid_argument);
  EXPECT_EQ(infinite.valuePtr(), storage);  // its own storage, handed back
  EXPECT_TRUE(SameSparseMatrix<T>(infinite, infinite_copy));
}

TYPED_TEST(SparseSumSumDispersionFunctionTest, CopiesMovesAndClonesKeepTheFunction) {
  using T = TypeParam;
  // f and g differ in size, symmetry and normalisation, so an assignment from g that left any of
  // these behind in the target would show in the last checks.
  const SparseDispersion<T> f = SparseKind::Make<T>(RandomMatrix<T>(6, false, this->rng), false);
  const SparseDispersion<T> g = SparseKind::Make<T>(RandomMatrix<T>(4, true, this->rng), true);
  const UnorderedHashSet s = MakeSet(6, {0, 2, 5}), t = MakeSet(4, {1, 3});
  const SparseDispersion<T> copy(f);
  EXPECT_EQ(copy.Evaluate(s), f.Evaluate(s));
  // Cloning through the base reference checks that the virtual call yields a full sparse function,
  // with the same values and description.
  const std::unique_ptr<SetFunction> clone(static_cast<const SetFunction&>(f).clone());
  EXPECT_EQ(clone->Evaluate(s), f.Evaluate(s));
  EXPECT_EQ(clone->Description(), f.Description());
  // Moving copies: the source keeps its matrix.
  SparseDispersion<T> source(f);
  const SparseDispersion<T> moved(std::move(source));
  EXPECT_EQ(moved.Evaluate(s), f.Evaluate(s));
  EXPECT_EQ(source.Evaluate(s), f.Evaluate(s));
  SparseDispersion<T> target(f);
  // Reads source after it was already moved from once, which works only because moving leaves it
  // complete.
  target = std::move(source);
  EXPECT_EQ(target.Evaluate(s), f.Evaluate(s));
  // The target goes from six elements to four, so it is now evaluated with t, whose ground set has
  // size 4, and no longer with s.
  target = g;
  EXPECT_EQ(target.Evaluate(t), g.Evaluate(t));
  EXPECT_EQ(target.IsSymmetric(), g.IsSymmetric());
  EXPECT_EQ(target.EvaluateGroundSet(), g.EvaluateGroundSet());
}

}  // namespace
}  // namespace tarnella
