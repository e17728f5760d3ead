#include "functions/SparseFacilityLocationFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_test_support.h"
#include "io/SparseCSVFileIOSupport.h"
#include "io/SparseMatrixIO.h"
#include "io/io_test_util.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using testing::HardValue;
using testing::MakeSet;
using testing::RandomSparsePattern;
using testing::SetOfMask;
using testing::SparseOf;
using testing::SparseStorage;

template <class T>
class SparseFacilityLocationFunctionTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SparseFacilityLocationFunctionTest, ElementTypes);

const SparseStorage kStorages[] = {SparseStorage::kCompressed, SparseStorage::kWithFreeRoom,
                                   SparseStorage::kStoredZeros};

const char* Name(SparseStorage storage) {
  switch (storage) {
    case SparseStorage::kCompressed:
      return "compressed";
    case SparseStorage::kWithFreeRoom:
      return "rows with free room";
    case SparseStorage::kStoredZeros:
      return "stored zeros";
  }
  return "";
}

// M(0,0) = 2, M(1,0) = 1, M(1,1) = 3; row 2 has no stored entry. f(V) = 2 + 3 = 5.
template <class T>
RowMajorSparseMatrix<T> WorkedExample() {
  RowMajorMatrix<T> dense(3, 2);
  dense << 2, 0,  //
      1, 3,       //
      0, 0;
  return SparseOf(dense, SparseStorage::kCompressed);
}

TYPED_TEST(SparseFacilityLocationFunctionTest, WorkedExample) {
  using T = TypeParam;
  const SparseFacilityLocationFunction<T> f(WorkedExample<T>(), false);
  EXPECT_EQ(f.NormalizationConstant(), 1.0 / 5.0);
  EXPECT_EQ(f.Evaluate(0), 2 * 0.2);
  EXPECT_EQ(f.Evaluate(2), 0.0);
  EXPECT_EQ(f.Gain(1, MakeSet(3, {0})), 3 * 0.2);  // the entry 1 of concept 0 is not above 2
  EXPECT_EQ(f.Loss(0, MakeSet(3, {0, 1})), (5.0 - 4.0) * 0.2);
  EXPECT_EQ(f.Description(), "Sparse FL, |V|=3, #landmarks=2 submodular set function");

  // Growing from the empty set.
  UnorderedHashSet S(3, false);
  auto growing = f.MakeGrowingContextExternal();
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  EXPECT_EQ(growing->DisjointGain(1, S), (1 + 3) * 0.2);
  EXPECT_TRUE(growing->AddNewElementToContext(1, S, true));
  EXPECT_EQ(growing->CurrentValue(), 4 * 0.2);
  EXPECT_EQ(testing::Elements(S), std::vector<int>({1}));
  EXPECT_EQ(growing->DisjointGain(0, S), (2 - 1) * 0.2);
  EXPECT_TRUE(growing->AddNewElementToContext(0, S, true));
  EXPECT_EQ(growing->CurrentValue(), 1.0);

  // Shrinking from V: maxima (2, 3), second maxima (1, 0).
  UnorderedHashSet V(3, true);
  auto shrinking = f.MakeShrinkingContextExternal();
  EXPECT_EQ(shrinking->CurrentValue(), 1.0);
  EXPECT_EQ(shrinking->SubsetLoss(0, V), (2 - 1) * 0.2);
  EXPECT_EQ(shrinking->SubsetLoss(1, V), 3 * 0.2);  // its 1 in concept 0 is not the maximum
  EXPECT_EQ(shrinking->SubsetLoss(2, V), 0.0);
  EXPECT_TRUE(shrinking->RemoveExistingElementFromContext(0, V, true));
  EXPECT_EQ(shrinking->CurrentValue(), (1 + 3) * 0.2);
  EXPECT_EQ(testing::Elements(V), std::vector<int>({1, 2}));
  EXPECT_EQ(shrinking->SubsetLoss(1, V), (1 + 3) * 0.2);
  // Row 2 has no stored entry: nothing is recomputed, the value stays, the element still leaves.
  EXPECT_FALSE(shrinking->RemoveExistingElementFromContext(2, V, true));
  EXPECT_EQ(shrinking->CurrentValue(), (1 + 3) * 0.2);
  EXPECT_EQ(testing::Elements(V), std::vector<int>({1}));
}

// Without normalisation both classes form the same double sums in concept order (absent entries
// and stored zeros add nothing), so every value but Loss is the dense one to the last bit.
TYPED_TEST(SparseFacilityLocationFunctionTest, MatchesTheDenseFunctionOnTheDensifiedMatrix) {
  using T = TypeParam;
  const int n = 6;
  const unsigned all = (1u << n) - 1;
  for (const SparseStorage storage : kStorages) {
    for (const bool skip : {true, false}) {
      for (const int m : {1, 5, 9}) {
        SCOPED_TRACE(::testing::Message() << Name(storage) << " skip=" << skip << " m=" << m);
        const RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, m, 7u + m, 0.4, {3});
        const FacilityLocationFunction<T> d(dense, skip);
        const SparseFacilityLocationFunction<T> f(SparseOf(dense, storage), skip);
        auto growing = f.MakeGrowingContextExternal();
        auto dense_growing = d.MakeGrowingContextExternal();
        auto shrinking = f.MakeShrinkingContextExternal();
        auto dense_shrinking = d.MakeShrinkingContextExternal();
        // Normalised, the dense constant comes from a sum in T: the two agree within rounding.
        const double tol = skip ? 0.0 : (sizeof(T) == 4 ? 1e-6 : 1e-14);
        auto expect_same = [&](double got, double want) {
          if (skip) {
            EXPECT_EQ(got, want);
          } else {
            EXPECT_NEAR(got, want, tol);
          }
        };
        for (unsigned mask = 0; mask <= all; ++mask) {
          const UnorderedHashSet S = SetOfMask(n, mask);
          expect_same(f.Evaluate(S), d.Evaluate(S));
          growing->AssignContext(S);
          dense_growing->AssignContext(S);
          expect_same(growing->CurrentValue(), dense_growing->CurrentValue());
          shrinking->AssignContext(S);
          dense_shrinking->AssignContext(S);
          expect_same(shrinking->CurrentValue(), dense_shrinking->CurrentValue());
          for (int v = 0; v < n; ++v) {
            expect_same(f.EvaluateUnion(v, S), d.EvaluateUnion(v, S));
            expect_same(f.EvaluateAfterSubtraction(S, v), d.EvaluateAfterSubtraction(S, v));
            expect_same(f.Gain(v, S), d.Gain(v, S));
            if ((mask >> v) & 1u) expect_same(shrinking->SubsetLoss(v, S), dense_shrinking->SubsetLoss(v, S));
            EXPECT_NEAR(f.Loss(v, S), d.Loss(v, S), 1e-6);
          }
          const UnorderedHashSet B = SetOfMask(n, (mask * 5u + 3u) & all);
          expect_same(f.EvaluateUnion(S, B), d.EvaluateUnion(S, B));
          expect_same(f.EvaluateAfterSubtraction(S, B), d.EvaluateAfterSubtraction(S, B));
        }
        for (int v = 0; v < n; ++v) expect_same(f.Evaluate(v), d.Evaluate(v));
        if (!skip) {
          EXPECT_NEAR(f.Evaluate(FixedGroundSet(n)), 1.0, 1e-15);
        }
      }
    }
  }
}

TYPED_TEST(SparseFacilityLocationFunctionTest, ContextsFollowRandomWalks) {
  using T = TypeParam;
  const int n = 12;
  std::mt19937 engine(3);
  for (int round = 0; round < 6; ++round) {
    const SparseStorage storage = kStorages[round % 3];
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << Name(storage));
    const RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, 4 + 3 * round, 50u + round, 0.3, {round % n});
    const SparseFacilityLocationFunction<T> f(SparseOf(dense, storage), round % 2 == 0);
    std::vector<int> order = testing::Iota(0, n);
    std::shuffle(order.begin(), order.end(), engine);
    // Differences of entries are formed in T.
    const double tol = sizeof(T) == 4 ? 1e-6 : 1e-12;

    UnorderedHashSet S(n, false);
    auto growing = f.MakeGrowingContextExternal();
    auto own = f.MakeGrowingContext();
    for (const int v : order) {
      const double gain = growing->DisjointGain(v, S);
      // The same double sum over row v as the function's own gain.
      EXPECT_EQ(gain, f.Gain(v, S));
      EXPECT_EQ(own->Gain(v), gain);
      const double before = growing->CurrentValue();
      growing->AddNewElementToContext(v, S, true);
      own->AddElementToContext(v, true);
      EXPECT_NEAR(growing->CurrentValue() - before, gain, tol);
      // Added rises may drift in the last bits from a fresh sum.
      EXPECT_NEAR(growing->CurrentValue(), f.Evaluate(S), 1e-12);
      EXPECT_EQ(own->CurrentValue(), growing->CurrentValue());
      EXPECT_EQ(growing->Gain(v, S), 0.0);
      EXPECT_FALSE(growing->AddElementToContext(v, S, true));
    }
    EXPECT_EQ(testing::Elements(own->CurrentSet()), testing::Iota(0, n));

    auto shrinking = f.MakeShrinkingContextExternal();
    auto own_shrinking = f.MakeShrinkingContext();
    EXPECT_EQ(shrinking->CurrentValue(), f.Evaluate(S));
    std::shuffle(order.begin(), order.end(), engine);
    for (const int v : order) {
      const double loss = shrinking->SubsetLoss(v, S);
      EXPECT_NEAR(loss, f.Loss(v, S), tol);
      EXPECT_EQ(own_shrinking->Loss(v), loss);
      shrinking->RemoveExistingElementFromContext(v, S, true);
      own_shrinking->RemoveElementFromContext(v, true);
      EXPECT_EQ(shrinking->CurrentValue(), f.Evaluate(S));
      EXPECT_EQ(own_shrinking->CurrentValue(), shrinking->CurrentValue());
      EXPECT_EQ(shrinking->Loss(v, S), 0.0);
      EXPECT_FALSE(shrinking->RemoveElementFromContext(v, S, true));
    }
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(own_shrinking->CurrentSet().size(), 0);
  }
}

TYPED_TEST(SparseFacilityLocationFunctionTest, SharedMaximaAndSecondMaxima) {
  using T = TypeParam;
  // Concept 0: elements 0 and 1 share the maximum 3. Concept 1: element 2 alone holds 5, element 3
  // is second with 2. Concept 2: nothing stored.
  RowMajorMatrix<T> dense(4, 3);
  dense << 3, 1, 0,  //
      3, 0, 0,       //
      1, 5, 0,       //
      0, 2, 0;
  for (const SparseStorage storage : kStorages) {
    SCOPED_TRACE(Name(storage));
    const SparseFacilityLocationFunction<T> f(SparseOf(dense, storage), true);
    UnorderedHashSet S(4, true);
    auto context = f.MakeShrinkingContextExternal(S);
    EXPECT_EQ(context->CurrentValue(), 8.0);
    EXPECT_EQ(context->SubsetLoss(0, S), 0.0);  // shared maximum
    EXPECT_EQ(context->SubsetLoss(2, S), 3.0);  // 5 falls to 2
    // Removing a sharer recomputes the concept and keeps its maximum.
    EXPECT_TRUE(context->RemoveExistingElementFromContext(0, S, true));
    EXPECT_EQ(context->CurrentValue(), 8.0);
    EXPECT_EQ(context->SubsetLoss(1, S), 2.0);  // concept 0 now falls from 3 to 1
    // Element 3 holds the second maximum 2 of concept 1: recomputed, the maximum stays.
    EXPECT_TRUE(context->RemoveExistingElementFromContext(3, S, true));
    EXPECT_EQ(context->CurrentValue(), 8.0);
    EXPECT_EQ(context->SubsetLoss(2, S), 5.0);  // no second maximum left
    // Removing the unique holder brings the maximum down to 0 when no one else has an entry.
    EXPECT_TRUE(context->RemoveExistingElementFromContext(2, S, false));
    EXPECT_EQ(context->CurrentValue(), 3.0);

    // Growing: entries not above the maxima change nothing.
    UnorderedHashSet G = MakeSet(4, {2});
    auto growing = f.MakeGrowingContextExternal(G);
    EXPECT_EQ(growing->DisjointGain(3, G), 0.0);
    EXPECT_FALSE(growing->AddNewElementToContext(3, G, true));
    EXPECT_TRUE(G.contains(3));
    EXPECT_EQ(growing->CurrentValue(), 6.0);
  }
}

TYPED_TEST(SparseFacilityLocationFunctionTest, EmptyShapesAndUnnormalisedZeroMatrices) {
  using T = TypeParam;
  using Matrix = RowMajorSparseMatrix<T>;
  struct Case {
    const char* name;
    Matrix matrix;
  };
  Matrix zeros(3, 2);
  zeros.insert(1, 1) = T(0);
  for (const Case& c : {Case{"no rows", Matrix(0, 4)}, Case{"no columns", Matrix(3, 0)},
                        Case{"no stored entries", Matrix(3, 2)}, Case{"only stored zeros", zeros}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW_SOURCE_MESSAGE(SparseFacilityLocationFunction<T>(c.matrix, false), std::invalid_argument,
                                "SparseFacilityLocationFunction", "Invalid matrix, f(V) = 0 <= 0.");
    const SparseFacilityLocationFunction<T> f(c.matrix, true);
    const int n = f.GroundSetSize();
    EXPECT_EQ(f.NormalizationConstant(), 1.0);
    EXPECT_EQ(f.Evaluate(FixedGroundSet(n)), 0.0);
    EXPECT_EQ(f.MakeShrinkingContext()->CurrentValue(), 0.0);
    if (n > 0) {
      auto growing = f.MakeGrowingContext();
      EXPECT_EQ(growing->DisjointGain(n - 1), 0.0);
      EXPECT_FALSE(growing->AddNewElementToContext(n - 1, true));
      EXPECT_EQ(growing->CurrentValue(), 0.0);
      EXPECT_EQ(f.Evaluate(n - 1), 0.0);
    }
  }
}

TYPED_TEST(SparseFacilityLocationFunctionTest, RefusesBadArgumentsInOrder) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(5, 3, 1u, 0.6, {});
  const SparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), false);
  const UnorderedHashSet ok = MakeSet(5, {0, 1});
  const UnorderedHashSet small = MakeSet(4, {0});
  const UnorderedHashSet large = MakeSet(6, {5});
  auto growing = f.MakeGrowingContextExternal();
  auto shrinking = f.MakeShrinkingContextExternal();
  auto own_growing = f.MakeGrowingContext();
  auto own_shrinking = f.MakeShrinkingContext();
  UnorderedHashSet ok_mutable = ok;
  testing::ExpectInvalidArgumentTable({
      {"Evaluate(n)", [&] { f.Evaluate(5); }, {{"Evaluate", "Invalid element = 5."}}},
      {"Evaluate(-1)", [&] { f.Evaluate(-1); }, {{"Evaluate", "Invalid element = -1."}}},
      {"Evaluate(large)", [&] { f.Evaluate(large); }, {{"Evaluate", "Too large ground set size = 6."}}},
      {"EvaluateUnion(bad v)", [&] { f.EvaluateUnion(7, ok); }, {{"EvaluateUnion", "Invalid element = 7."}}},
      {"EvaluateUnion(bad v, large)",
       [&] { f.EvaluateUnion(7, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateUnion(ok, large)",
       [&] { f.EvaluateUnion(ok, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(ok, -2)",
       [&] { f.EvaluateAfterSubtraction(ok, -2); },
       {{"EvaluateAfterSubtraction", "Invalid element = -2."}}},
      {"EvaluateAfterSubtraction(large, ok)",
       [&] { f.EvaluateAfterSubtraction(large, ok); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"Gain(bad v, large)", [&] { f.Gain(9, large); }, {{"Gain", "Too large ground set size = 6."}}},
      {"Gain(bad v)", [&] { f.Gain(5, ok); }, {{"Gain", "Invalid element = 5."}}},
      {"Loss(bad v)", [&] { f.Loss(-1, ok); }, {{"Loss", "Invalid element = -1."}}},
      {"growing AssignContext(small)",
       [&] { growing->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"shrinking AssignContext(large)",
       [&] { shrinking->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"DisjointGain", [&] { growing->DisjointGain(5, ok); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"AddNewElementToContext",
       [&] { growing->AddNewElementToContext(-1, ok_mutable, true); },
       {{"AddNewElementToContext", "Invalid element = -1."}}},
      {"SubsetLoss", [&] { shrinking->SubsetLoss(5, ok); }, {{"SubsetLoss", "Invalid element = 5."}}},
      {"RemoveExistingElementFromContext",
       [&] { shrinking->RemoveExistingElementFromContext(5, ok_mutable, true); },
       {{"RemoveExistingElementFromContext", "Invalid element = 5."}}},
      {"self-contained Gain(n)", [&] { own_growing->Gain(5); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"self-contained growing AssignContext",
       [&] { own_growing->AssignContext(large); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 6 != 5."}}},
      {"MakeGrowingContext(small)",
       [&] { f.MakeGrowingContext(small); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 4 != 5."}}},
      {"self-contained shrinking AssignContext",
       [&] { own_shrinking->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"MakeShrinkingContextExternal(large)",
       [&] { f.MakeShrinkingContextExternal(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
  });
  // Checks come before any change.
  EXPECT_EQ(ok_mutable.size(), 2);
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  EXPECT_NEAR(shrinking->CurrentValue(), 1.0, 1e-15);
  // Self-contained forms: out-of-range elements are simply not members.
  EXPECT_EQ(own_shrinking->Loss(7), 0.0);
  EXPECT_FALSE(own_shrinking->RemoveElementFromContext(-1, true));
  // A set over a smaller ground set is accepted by the evaluations, and v beyond it by EvaluateUnion.
  EXPECT_EQ(f.EvaluateUnion(4, small), f.Evaluate(MakeSet(5, {0, 4})));
}

// The removal looks entries up in the rows of the members of the set it is given: a set over
// another ground set is refused before any of them is read.
TYPED_TEST(SparseFacilityLocationFunctionTest, RemovalRefusesASetOverAnotherGroundSet) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(5, 3, 9u, 0.6, {});
  const SparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kCompressed), true);
  auto context = f.MakeShrinkingContextExternal();
  const double before = context->CurrentValue();
  for (const int size : {4, 9}) {
    SCOPED_TRACE(size);
    UnorderedHashSet other(size, true);
    EXPECT_THROW_SOURCE_MESSAGE(context->RemoveExistingElementFromContext(0, other, true),
                                std::invalid_argument, "RemoveExistingElementFromContext",
                                "Invalid ground set size, " + std::to_string(size) + " != 5.");
    EXPECT_EQ(other.size(), size);
    EXPECT_EQ(context->CurrentValue(), before);
  }
}

TYPED_TEST(SparseFacilityLocationFunctionTest, ConstructorsRefuseBadMatricesAndKeepTheCallersMatrix) {
  using T = TypeParam;
  using Matrix = RowMajorSparseMatrix<T>;
  const T inf = std::numeric_limits<T>::infinity();
  const std::string constructor = "SparseFacilityLocationFunction";
  const std::string bad_matrix = "Invalid sparse facility location matrix.";
  const std::string check = "CheckValueThrowWithInfo";
  auto with_entry = [](int i, int j, T x) {
    RowMajorMatrix<T> dense = RowMajorMatrix<T>::Constant(3, 4, T(1));
    dense(i, j) = x;
    return SparseOf(dense, SparseStorage::kWithFreeRoom);
  };
  struct Case {
    const char* name;
    Matrix matrix;
    bool skip;
    std::vector<testing::Level> chain;
  };
  const std::vector<Case> cases = {
      {"negative, normalisation skipped",
       with_entry(2, 3, T(-2)),
       true,
       {{constructor, bad_matrix}, {check, "Matrix contains negative value -2 at (row,col)=(2,3)."}}},
      {"+inf",
       with_entry(0, 1, inf),
       false,
       {{constructor, bad_matrix}, {check, "Matrix contains IEEE FP +/- Inf value at (row,col)=(0,1)."}}},
      {"-inf is negative",
       with_entry(1, 0, -inf),
       false,
       {{constructor, bad_matrix}, {check, "Matrix contains negative value -inf at (row,col)=(1,0)."}}},
      {"no stored entries", Matrix(2, 3), false, {{constructor, "Invalid matrix, f(V) = 0 <= 0."}}},
      // A stored NaN never becomes a maximum, yet would make its row's singleton value NaN: the value
      // check refuses it wherever it stands, reading it as infinite.
      {"NaN",
       with_entry(0, 0, std::numeric_limits<T>::quiet_NaN()),
       false,
       {{constructor, bad_matrix}, {check, "Matrix contains IEEE FP +/- Inf value at (row,col)=(0,0)."}}},
      {"NaN, normalisation skipped",
       with_entry(2, 1, std::numeric_limits<T>::quiet_NaN()),
       true,
       {{constructor, bad_matrix}, {check, "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,1)."}}},
  };
  // A stored NaN is the same entry as a wanted NaN at the same position.
  const auto same_entries = [](const Matrix& a, const Matrix& b) {
    const auto x = matrixio::testing::StoredEntries(a), y = matrixio::testing::StoredEntries(b);
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k) {
      const bool same_value = std::get<2>(x[k]) == std::get<2>(y[k]) ||
                              (std::isnan(std::get<2>(x[k])) && std::isnan(std::get<2>(y[k])));
      if (std::get<0>(x[k]) != std::get<0>(y[k]) || std::get<1>(x[k]) != std::get<1>(y[k]) || !same_value) {
        return false;
      }
    }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // By const reference the caller's matrix is only read.
    const Matrix copy = c.matrix;
    testing::ExpectInvalidArgumentTable(
        {{"by const reference", [&] { SparseFacilityLocationFunction<T>(copy, c.skip); }, c.chain}});
    // By rvalue the caller gets its very storage back, free room included.
    Matrix handed = c.matrix;
    const T* values = handed.valuePtr();
    const int* counts = handed.innerNonZeroPtr();
    testing::ExpectInvalidArgumentTable(
        {{"by rvalue", [&] { SparseFacilityLocationFunction<T>(std::move(handed), c.skip); }, c.chain}});
    EXPECT_EQ(handed.valuePtr(), values);
    EXPECT_EQ(handed.innerNonZeroPtr(), counts);
    EXPECT_TRUE(same_entries(handed, c.matrix));
  }
  // A successful take-over leaves the caller an empty matrix.
  Matrix taken = with_entry(0, 0, T(3));
  const T* values = taken.valuePtr();
  const SparseFacilityLocationFunction<T> f(std::move(taken), false);
  EXPECT_EQ(taken.rows(), 0);
  EXPECT_EQ(taken.cols(), 0);
  EXPECT_EQ(f.SparseMatrix().valuePtr(), values);
}

// f(V) must be a finite positive number with a finite reciprocal to normalise by: a subnormal one has
// the reciprocal +inf. (A double sum of huge maxima that overflows is refused with or without
// normalisation, below.)
TEST(SparseFacilityLocationFunction, RefusesASubnormalGroundSetValue) {
  RowMajorSparseMatrix<double> handed(1, 2);
  handed.insert(0, 0) = 1e-310;
  handed.insert(0, 1) = 1e-310;
  handed.makeCompressed();
  EXPECT_THROW_SOURCE_MESSAGE(SparseFacilityLocationFunction<double>(std::move(handed), false),
                              std::invalid_argument, "SparseFacilityLocationFunction",
                              "Invalid matrix, f(V) = 2e-310 <= 0.");
  EXPECT_EQ(handed.nonZeros(), 2);
  EXPECT_EQ(SparseFacilityLocationFunction<double>(handed, true).Evaluate(0), 2e-310);
}

// Every value, gain and loss adds per concept at most the concept's column maximum, in double. Double
// column maxima that sum past the largest double are refused, with or without normalisation, since
// f(V) and the gains would be infinite. A growing context adds each rise to its value as it comes,
// which can round up past the exact sum by a factor of up to 1 + 2^-20, so a sum above (1 - 2^-19)
// times the largest double is refused too. Float entries cannot make a double sum overflow.
TEST(SparseFacilityLocationFunction, RefusesDoubleColumnMaximaWhoseSumOverflows) {
  const double a = std::ldexp(1.0, 1023);
  const std::string text =
      "Invalid sparse facility location matrix, the sum of its column maxima overflows double.";
  // Row 0 holds the column maxima; row 1 lies below them.
  auto two_rows = [](double x, double y) {
    RowMajorSparseMatrix<double> matrix(2, 3);
    matrix.insert(0, 0) = x;
    matrix.insert(0, 2) = y;
    matrix.insert(1, 0) = x / 4;
    matrix.insert(1, 1) = 0.0;
    matrix.makeCompressed();
    return matrix;
  };
  struct Case {
    const char* name;
    double x, y;
  };
  for (const Case& c : {Case{"1e308 twice", 1e308, 1e308},
                        // 2^1023 + (2^1023 - 2^971) is the largest double exactly, within the margin.
                        Case{"summing to the largest double", a, a - std::ldexp(1.0, 971)}}) {
    for (const bool skip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (skip ? ", normalisation skipped" : ", normalised"));
      RowMajorSparseMatrix<double> handed = two_rows(c.x, c.y);
      const double* values = handed.valuePtr();
      EXPECT_THROW_SOURCE_MESSAGE(SparseFacilityLocationFunction<double>(std::move(handed), skip),
                                  std::invalid_argument, "SparseFacilityLocationFunction", text);
      EXPECT_EQ(handed.valuePtr(), values);
      EXPECT_EQ(handed.coeff(0, 0), c.x);
      EXPECT_THROW_SOURCE_MESSAGE(SparseFacilityLocationFunction<double>(handed, skip), std::invalid_argument,
                                  "SparseFacilityLocationFunction", text);
    }
  }
  // 2^1023 + (2^1023 - 2^1006) = 2^1024 - 2^1006 lies below (1 - 2^-19)(2^1024 - 2^971): accepted,
  // and summed exactly.
  const double below = a - std::ldexp(1.0, 1006);
  const SparseFacilityLocationFunction<double> raw(two_rows(a, below), true);
  EXPECT_EQ(raw.Evaluate(FixedGroundSet(2)), a + below);
  auto context = raw.MakeGrowingContextExternal();
  EXPECT_EQ(context->DisjointGain(0, FixedEmptySet(2)), a + below);
  EXPECT_EQ(SparseFacilityLocationFunction<double>(two_rows(a, below), false).NormalizationConstant(),
            1.0 / (a + below));
  // Two float entries of the largest float sum in double to 2 FLT_MAX, far from overflowing.
  const double twice = 2.0 * static_cast<double>(std::numeric_limits<float>::max());
  RowMajorSparseMatrix<float> floats(1, 2);
  floats.insert(0, 0) = std::numeric_limits<float>::max();
  floats.insert(0, 1) = std::numeric_limits<float>::max();
  floats.makeCompressed();
  const SparseFacilityLocationFunction<float> raw_floats(floats, true);
  EXPECT_EQ(raw_floats.Evaluate(0), twice);
  EXPECT_EQ(raw_floats.MakeGrowingContextExternal()->DisjointGain(0, FixedEmptySet(1)), twice);
  EXPECT_EQ(SparseFacilityLocationFunction<float>(floats, false).NormalizationConstant(), 1.0 / twice);
}

TYPED_TEST(SparseFacilityLocationFunctionTest, CopiesClonesDescriptionAndProperties) {
  using T = TypeParam;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(4, 3, 5u, 0.5, {});
  const SparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kWithFreeRoom), false);
  const std::unique_ptr<SetFunction> clone(static_cast<const SetFunction&>(f).clone());
  const std::unique_ptr<FacilityLocationFunctionAbstract> abstract_clone(
      static_cast<const FacilityLocationFunctionAbstract&>(f).clone());
  SparseFacilityLocationFunction<T> assigned(SparseOf(dense, SparseStorage::kCompressed), true);
  assigned = f;
  SparseFacilityLocationFunction<T> moved = std::move(assigned);
  EXPECT_EQ(assigned.GroundSetSize(), 4);  // a move copies
  for (unsigned mask = 0; mask < 16; ++mask) {
    const UnorderedHashSet S = SetOfMask(4, mask);
    EXPECT_EQ(clone->Evaluate(S), f.Evaluate(S));
    EXPECT_EQ(abstract_clone->Evaluate(S), f.Evaluate(S));
    EXPECT_EQ(moved.Evaluate(S), f.Evaluate(S));
  }
  EXPECT_EQ(abstract_clone->Description(), "Sparse FL, |V|=4, #landmarks=3 submodular set function");
  EXPECT_EQ(abstract_clone->NumberOfConcepts(), 3);
  EXPECT_TRUE(f.IsMonotoneNonDecreasing());
  EXPECT_TRUE(f.IsSubmodular());
  EXPECT_FALSE(f.IsSupermodular());
  EXPECT_TRUE(f.IsNormalized());
}

TYPED_TEST(SparseFacilityLocationFunctionTest, WritesItsMatrixAsSparseCSVOnly) {
  using T = TypeParam;
  matrixio::testing::ScratchDir dir;
  const RowMajorMatrix<T> dense = RandomSparsePattern<T>(5, 4, 8u, 0.5, {2});
  const SparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kWithFreeRoom), true);
  f.WriteDataMatrixToFile(dir.File("m.csv"));
  const RowMajorSparseMatrix<T> back = matrixio::ReadSparseMatrixFromCSVFile<T>(dir.File("m.csv"), false);
  EXPECT_EQ(matrixio::testing::StoredEntries(back),
            matrixio::testing::StoredEntries(SparseOf(dense, SparseStorage::kCompressed)));
  const std::string npy = dir.File("m.npy");
  EXPECT_THROW_SOURCE_MESSAGE(
      f.WriteDataMatrixToFile(npy), std::runtime_error, "WriteSparseMatrixToFile",
      "Current version can not write sparse matrices to anything but .csv files, but given file name '" +
          npy + "'.");
}

TYPED_TEST(SparseFacilityLocationFunctionTest, IsSubmodularAndItsCurvatureMatchesBruteForce) {
  using T = TypeParam;
  const int n = 6;
  RowMajorMatrix<T> dense = RandomSparsePattern<T>(n, 5, 3u, 0.5, {});
  dense.col(4).setConstant(T(0.25));  // curvature needs positive singletons
  // Unnormalised, every value is an exact double sum of a few floats, so no rounding can fake a
  // violation.
  const SparseFacilityLocationFunction<T> f(SparseOf(dense, SparseStorage::kStoredZeros), true);
  std::string report;
  EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, &report)) << report;
  for (unsigned mask = 1; mask < (1u << n); mask += 3) {
    SCOPED_TRACE(mask);
    long double smallest = std::numeric_limits<long double>::max();
    for (int j = 0; j < n; ++j) {
      if (!((mask >> j) & 1u)) continue;
      const long double ratio =
          (HardValue(dense, mask) - HardValue(dense, mask & ~(1u << j))) / HardValue(dense, 1u << j);
      smallest = std::min(smallest, ratio);
    }
    EXPECT_NEAR(f.Curvature(SetOfMask(n, mask), nullptr), static_cast<double>(1.0L - smallest), 1e-6);
  }
}

}  // namespace
}  // namespace tarnella
