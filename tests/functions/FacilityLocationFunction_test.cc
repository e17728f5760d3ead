#include "functions/FacilityLocationFunction.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/facility_location_test_support.h"
#include "io/DenseMatrixIO.h"
#include "io/io_test_util.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "support/set_helpers.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"
#include "utils/UsableMemory.h"

namespace tarnella {
namespace {

using testing::ErrorCase;
using testing::ExpectClose;
using testing::HardValue;
using testing::Level;
using testing::MakeSet;
using testing::SetOfMask;
using testing::SmallRandomMatrix;

template <class T>
class FacilityLocationFunctionTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FacilityLocationFunctionTest, ElementTypes);

TYPED_TEST(FacilityLocationFunctionTest, EveryEvaluationMatchesTheDefinitionOnEverySubset) {
  using T = TypeParam;
  const int n = 5;
  for (const int m : {1, 4, 7}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "m=" << m << " skip=" << skip);
      const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, m, 17u + m, 2);
      const FacilityLocationFunction<T> f(matrix, skip);
      const long double c = skip ? 1.0L : 1.0L / HardValue(matrix, (1u << n) - 1);
      // Gains and losses form their differences in T, and a normalised function carries the rounding
      // of its T ground-set sum.
      const double tol = sizeof(T) == 4 ? 2e-6 : 1e-12;
      ExpectClose(f.EvaluateGroundSet(), c * HardValue(matrix, (1u << n) - 1), tol);
      // The constant is 1 / f(V) as EvaluateGroundSet computes it, to the last bit.
      if (!skip) {
        EXPECT_EQ(f.NormalizationConstant(),
                  1.0 / FacilityLocationFunction<T>(matrix, true).EvaluateGroundSet());
      }
      for (unsigned mask = 0; mask < (1u << n); ++mask) {
        const UnorderedHashSet S = SetOfMask(n, mask);
        const long double fs = c * HardValue(matrix, mask);
        ExpectClose(f.Evaluate(S), fs, tol);
        for (int v = 0; v < n; ++v) {
          const unsigned with = mask | (1u << v);
          const unsigned without = mask & ~(1u << v);
          ExpectClose(f.EvaluateUnion(v, S), c * HardValue(matrix, with), tol);
          ExpectClose(f.EvaluateAfterSubtraction(S, v), c * HardValue(matrix, without), tol);
          const auto pair = f.EvaluateUnionAndSecondArg(v, S);
          ExpectClose(pair.first, c * HardValue(matrix, with), tol);
          ExpectClose(pair.second, fs, tol);
          if ((mask >> v) & 1u) {
            EXPECT_EQ(f.Gain(v, S), 0.0);
            ExpectClose(f.Loss(v, S), fs - c * HardValue(matrix, without), tol);
            EXPECT_EQ(pair.first, pair.second);
          } else {
            EXPECT_EQ(f.Loss(v, S), 0.0);
            ExpectClose(f.Gain(v, S), c * HardValue(matrix, with) - fs, tol);
          }
        }
        const unsigned other = (mask * 7u + 3u) & ((1u << n) - 1);
        const UnorderedHashSet B = SetOfMask(n, other);
        ExpectClose(f.EvaluateUnion(S, B), c * HardValue(matrix, mask | other), tol);
        ExpectClose(f.EvaluateAfterSubtraction(S, B), c * HardValue(matrix, mask & ~other), tol);
      }
      for (int v = 0; v < n; ++v) {
        // A single element sums its row, without the floor at 0 (all entries are >= 0 here).
        ExpectClose(f.Evaluate(v), c * HardValue(matrix, 1u << v), tol);
      }
      EXPECT_EQ(f.Evaluate(2), 0.0);  // the zero row
      EXPECT_EQ(f.Evaluate(FixedEmptySet(n)), 0.0);
    }
  }
}

// The four-partial-sum rule written out one concept at a time.
template <class T>
T FourPartialSumModel(const T* row, const T* maxima, int m) {
  T p[4] = {0, 0, 0, 0};
  const int whole = m / 4 * 4;
  for (int j = 0; j < whole; ++j) {
    if (row[j] > maxima[j]) p[j % 4] += row[j] - maxima[j];
  }
  int j = whole;
  if (m % 4 >= 2) {
    if (row[j] > maxima[j]) p[0] += row[j] - maxima[j];
    if (row[j + 1] > maxima[j + 1]) p[1] += row[j + 1] - maxima[j + 1];
    j += 2;
  }
  if (m % 2 == 1 && row[j] > maxima[j]) p[0] += row[j] - maxima[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

TYPED_TEST(FacilityLocationFunctionTest, DisjointGainIsBitEqualToTheFourPartialSumRule) {
  using T = TypeParam;
  const T tiny = std::numeric_limits<T>::denorm_min();
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::uniform_int_distribution<int> kind(0, 9);
  for (const int m : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 1000}) {
    SCOPED_TRACE(m);
    // Row 0 sets the maxima, rows 1 and 2 are candidates; magnitudes spread over many binades so
    // that the order of the additions shows in the last bits.
    RowMajorMatrix<T> matrix(3, m);
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < 3; ++i) matrix(i, j) = static_cast<T>(std::ldexp(unit(engine), exponent(engine)));
      const int k = kind(engine);
      if (k == 0) matrix(1, j) = matrix(0, j);  // a tie adds nothing
      if (k == 1) matrix(1, j) = -T(0);         // -0 never rises (NaN is refused on construction)
      if (k == 2) matrix(0, j) = tiny;          // a subnormal maximum is exceeded by a normal entry
      if (k == 3) matrix(0, j) = 0;
    }
    const FacilityLocationFunction<T> f(matrix, true);
    auto context = f.MakeGrowingContextExternal(MakeSet(3, {0}));
    std::vector<T> maxima(m);
    for (int j = 0; j < m; ++j) maxima[j] = matrix(0, j) > 0 ? matrix(0, j) : T(0);
    for (const int v : {1, 2}) {
      const T want = FourPartialSumModel(matrix.row(v).data(), maxima.data(), m);
      const double got = context->DisjointGain(v, MakeSet(3, {0}));
      EXPECT_EQ(got, static_cast<double>(want));
    }
    // Row 0 against the maxima it set adds nothing.
    EXPECT_EQ(context->DisjointGain(0, MakeSet(3, {0})), 0.0);
  }
}

TYPED_TEST(FacilityLocationFunctionTest, ContextsFollowRandomWalks) {
  using T = TypeParam;
  const int n = 9;
  std::mt19937 engine(11);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, 3 + 2 * round, 100u + round, round % n);
    const FacilityLocationFunction<T> f(matrix, round % 2 == 0);
    // Gains and losses form their differences in T.
    const double tol = sizeof(T) == 4 ? 2e-6 : 1e-12;
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), engine);

    // Growing: the External form with the set kept by the context, the self-contained form alongside.
    UnorderedHashSet S(n, false);
    auto growing = f.MakeGrowingContextExternal();
    auto own = f.MakeGrowingContext();
    EXPECT_EQ(growing->CurrentValue(), 0.0);
    for (const int v : order) {
      const double before = f.Evaluate(S);
      const double gain = growing->DisjointGain(v, S);
      EXPECT_EQ(own->DisjointGain(v), gain);
      growing->AddNewElementToContext(v, S, true);
      own->AddElementToContext(v, true);
      EXPECT_NEAR(growing->CurrentValue(), f.Evaluate(S), 1e-12);
      EXPECT_NEAR(gain, f.Evaluate(S) - before, tol);
      EXPECT_EQ(growing->Gain(v, S), 0.0);
      EXPECT_FALSE(growing->AddElementToContext(v, S, true));
      // The incremental value is the value of a fresh assignment, bit for bit.
      EXPECT_EQ(growing->CurrentValue(), f.MakeGrowingContextExternal(S)->CurrentValue());
      EXPECT_EQ(own->CurrentValue(), growing->CurrentValue());
    }
    EXPECT_EQ(testing::Elements(own->CurrentSet()), testing::Iota(0, n));

    // Shrinking from the whole ground set back to the empty set.
    auto shrinking = f.MakeShrinkingContextExternal();
    auto own_shrinking = f.MakeShrinkingContext();
    EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(S), 1e-12);
    std::shuffle(order.begin(), order.end(), engine);
    for (const int v : order) {
      const double before = f.Evaluate(S);
      const double loss = shrinking->SubsetLoss(v, S);
      EXPECT_EQ(own_shrinking->SubsetLoss(v), loss);
      shrinking->RemoveExistingElementFromContext(v, S, true);
      own_shrinking->RemoveElementFromContext(v, true);
      EXPECT_NEAR(shrinking->CurrentValue(), f.Evaluate(S), 1e-12);
      EXPECT_NEAR(loss, before - f.Evaluate(S), tol);
      EXPECT_EQ(shrinking->Loss(v, S), 0.0);
      EXPECT_FALSE(shrinking->RemoveElementFromContext(v, S, true));
      EXPECT_EQ(shrinking->CurrentValue(), f.MakeShrinkingContextExternal(S)->CurrentValue());
      EXPECT_EQ(own_shrinking->CurrentValue(), shrinking->CurrentValue());
    }
    EXPECT_EQ(shrinking->CurrentValue(), 0.0);
    EXPECT_EQ(own_shrinking->CurrentSet().size(), 0);
  }
}

TYPED_TEST(FacilityLocationFunctionTest, ShrinkingContextKeepsMaximaAndSecondMaxima) {
  using T = TypeParam;
  // Concept 0: elements 0 and 1 share the maximum 3. Concept 1: element 2 alone holds 5, element 3
  // is second with 2. Concept 2: all zero.
  RowMajorMatrix<T> matrix(4, 3);
  matrix << 3, 1, 0,  //
      3, 0, 0,        //
      1, 5, 0,        //
      0, 2, 0;
  const FacilityLocationFunction<T> f(matrix, true);
  UnorderedHashSet S = MakeSet(4, {0, 1, 2, 3});
  auto context = f.MakeShrinkingContextExternal(S);
  EXPECT_EQ(context->CurrentValue(), 8.0);
  EXPECT_EQ(context->SubsetLoss(0, S), 0.0);  // shared maximum
  EXPECT_EQ(context->SubsetLoss(2, S), 3.0);  // 5 falls to 2
  // Removing a sharer keeps the maximum but recomputes the concept.
  EXPECT_TRUE(context->RemoveExistingElementFromContext(0, S, true));
  EXPECT_EQ(context->CurrentValue(), 8.0);
  EXPECT_EQ(context->SubsetLoss(1, S), 2.0);  // concept 0 now falls from 3 to 1
  EXPECT_TRUE(context->RemoveExistingElementFromContext(2, S, false));
  S.remove(2);
  EXPECT_EQ(context->CurrentValue(), 5.0);
  EXPECT_EQ(f.Evaluate(S), 5.0);
}

TYPED_TEST(FacilityLocationFunctionTest, IsSubmodularAndItsCurvatureMatchesBruteForce) {
  using T = TypeParam;
  const int n = 6;
  const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(n, 5, 3u, 4);
  RowMajorMatrix<T> positive = matrix;
  positive.row(4).setConstant(T(0.25));  // curvature needs positive singletons
  const FacilityLocationFunction<T> f(positive, false);
  std::string report;
  EXPECT_TRUE(CheckSubmodularityByExhaustiveEnumeration(f, &report)) << report;
  for (unsigned mask = 1; mask < (1u << n); mask += 5) {
    SCOPED_TRACE(mask);
    const UnorderedHashSet A = SetOfMask(n, mask);
    long double smallest = std::numeric_limits<long double>::max();
    for (int j = 0; j < n; ++j) {
      if (!((mask >> j) & 1u)) continue;
      const long double ratio =
          (HardValue(positive, mask) - HardValue(positive, mask & ~(1u << j))) / HardValue(positive, 1u << j);
      smallest = std::min(smallest, ratio);
    }
    EXPECT_NEAR(f.Curvature(A, nullptr), static_cast<double>(1.0L - smallest), 1e-6);
  }
}

TYPED_TEST(FacilityLocationFunctionTest, RefusesBadArgumentsInOrder) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T inf = std::numeric_limits<T>::infinity();
  const Matrix matrix = SmallRandomMatrix<T>(5, 3, 1u, -1) + Matrix::Constant(5, 3, T(0.5));
  const FacilityLocationFunction<T> f(matrix, false);
  const UnorderedHashSet ok = MakeSet(5, {0, 1});
  const UnorderedHashSet small = MakeSet(4, {0});
  const UnorderedHashSet large = MakeSet(6, {5});
  auto growing = f.MakeGrowingContextExternal();
  auto shrinking = f.MakeShrinkingContextExternal();
  auto own_growing = f.MakeGrowingContext();
  auto own_shrinking = f.MakeShrinkingContext();
  UnorderedHashSet ok_mutable = ok;
  UnorderedHashSet large_mutable = large;
  Matrix negative = matrix;
  negative(1, 2) = -1;
  Matrix plus_inf = matrix;
  plus_inf(0, 1) = inf;
  Matrix minus_inf = matrix;
  minus_inf(4, 0) = -inf;
  const Matrix zero = Matrix::Zero(3, 2);
  const std::string contract = "ComputeNormalizationConstant";
  const std::string bad_matrix = "Invalid facility location matrix.";
  const std::string check = "CheckValueThrowWithInfo";
  const std::string view_text =
      "Invalid matrix view, (rows,cols)=(%) must be non-negative with non-null data.";
  auto view_message = [&](const std::string& dims) {
    std::string text = view_text;
    return text.replace(text.find('%'), 1, dims);
  };
  testing::ExpectInvalidArgumentTable({
      {"Evaluate(n)", [&] { f.Evaluate(5); }, {{"Evaluate", "Invalid element = 5."}}},
      {"Evaluate(-1)", [&] { f.Evaluate(-1); }, {{"Evaluate", "Invalid element = -1."}}},
      {"Evaluate(large)", [&] { f.Evaluate(large); }, {{"Evaluate", "Too large ground set size = 6."}}},
      {"EvaluateUnion(bad v)", [&] { f.EvaluateUnion(7, ok); }, {{"EvaluateUnion", "Invalid element = 7."}}},
      {"EvaluateUnion(bad v, large)",
       [&] { f.EvaluateUnion(7, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateUnion(large, ok)",
       [&] { f.EvaluateUnion(large, ok); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateUnion(ok, large)",
       [&] { f.EvaluateUnion(ok, large); },
       {{"EvaluateUnion", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(ok, -2)",
       [&] { f.EvaluateAfterSubtraction(ok, -2); },
       {{"EvaluateAfterSubtraction", "Invalid element = -2."}}},
      {"EvaluateAfterSubtraction(large, 0)",
       [&] { f.EvaluateAfterSubtraction(large, 0); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"EvaluateAfterSubtraction(ok, large)",
       [&] { f.EvaluateAfterSubtraction(ok, large); },
       {{"EvaluateAfterSubtraction", "Too large ground set size = 6."}}},
      {"EvaluateUnionAndSecondArg",
       [&] { f.EvaluateUnionAndSecondArg(5, ok); },
       {{"EvaluateUnionAndSecondArg", "Invalid element = 5."}}},
      {"Gain", [&] { f.Gain(0, large); }, {{"Gain", "Too large ground set size = 6."}}},
      {"Gain(bad v)", [&] { f.Gain(5, ok); }, {{"Gain", "Invalid element = 5."}}},
      {"Loss", [&] { f.Loss(-1, ok); }, {{"Loss", "Invalid element = -1."}}},
      {"growing AssignContext(small)",
       [&] { growing->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"growing AssignContext(large)",
       [&] { growing->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"DisjointGain", [&] { growing->DisjointGain(5, ok); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"AddNewElementToContext",
       [&] { growing->AddNewElementToContext(-1, ok_mutable, true); },
       {{"AddNewElementToContext", "Invalid element = -1."}}},
      {"self-contained Gain(n)", [&] { own_growing->Gain(5); }, {{"DisjointGain", "Invalid element = 5."}}},
      {"self-contained growing AssignContext",
       [&] { own_growing->AssignContext(small); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 4 != 5."}}},
      {"MakeGrowingContext(small)",
       [&] { f.MakeGrowingContext(small); },
       {{"AssignContext", "Invalid element, mismatched ground set size, 4 != 5."}}},
      {"shrinking AssignContext(large)",
       [&] { shrinking->AssignContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"self-contained shrinking AssignContext",
       [&] { own_shrinking->AssignContext(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"MakeShrinkingContext(large)",
       [&] { f.MakeShrinkingContext(large); },
       {{"AssignContext", "Invalid ground set size, 6 != 5."}}},
      {"MakeShrinkingContextExternal(small)",
       [&] { f.MakeShrinkingContextExternal(small); },
       {{"AssignContext", "Invalid ground set size, 4 != 5."}}},
      {"SubsetLoss", [&] { shrinking->SubsetLoss(5, ok); }, {{"SubsetLoss", "Invalid element = 5."}}},
      {"RemoveExistingElementFromContext(bad v, large)",
       [&] { shrinking->RemoveExistingElementFromContext(-1, large_mutable, false); },
       {{"RemoveExistingElementFromContext", "Invalid element = -1."}}},
      {"size constructor (0, 3)",
       [] { FacilityLocationFunction<T>(0, 3); },
       {{"FacilityLocationFunction", "Invalid argument, ground_set_size=0."}}},
      {"size constructor (5, 0)",
       [] { FacilityLocationFunction<T>(5, 0); },
       {{"FacilityLocationFunction", "Invalid argument, number_of_concepts=0."}}},
      {"negative entry, normalisation skipped",
       [&] { FacilityLocationFunction<T>(negative, true); },
       {{contract, bad_matrix}, {check, "Matrix contains negative value -1 at (row,col)=(1,2)."}}},
      {"+inf entry",
       [&] { FacilityLocationFunction<T>(plus_inf, false); },
       {{contract, bad_matrix}, {check, "Matrix contains IEEE FP +/- Inf value at (row,col)=(0,1)."}}},
      {"-inf entry is negative",
       [&] { FacilityLocationFunction<T>(minus_inf, false); },
       {{contract, bad_matrix}, {check, "Matrix contains negative value -inf at (row,col)=(4,0)."}}},
      {"all zero",
       [&] { FacilityLocationFunction<T>(zero, false); },
       {{contract, "Invalid possibly all zero or negative matrix, f(V) = 0 <= 0."}}},
      {"null view with entries",
       [] { FacilityLocationFunction<T>(Eigen::Map<const Matrix>(nullptr, 2, 3), false); },
       {{"FacilityLocationFunction", view_message("2,3")}}},
      {"null mutable view with entries",
       [] { FacilityLocationFunction<T>(Eigen::Map<Matrix>(nullptr, 3, 1), true); },
       {{"FacilityLocationFunction", view_message("3,1")}}},
      {"pointer with negative rows",
       [&] { FacilityLocationFunction<T>(matrix.data(), -1, 3, true); },
       {{"FacilityLocationFunction", view_message("-1,3")}}},
      {"pointer with negative columns",
       [&] { FacilityLocationFunction<T>(matrix.data(), 2, -4, true); },
       {{"FacilityLocationFunction", view_message("2,-4")}}},
      {"null pointer with entries",
       [] { FacilityLocationFunction<T>(nullptr, 2, 2, true); },
       {{"FacilityLocationFunction", view_message("2,2")}}},
  });
  // Checks come before any change.
  EXPECT_EQ(ok_mutable.size(), 2);
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  // A null pointer without entries describes an empty matrix.
  const FacilityLocationFunction<T> empty(nullptr, 0, 3, true);
  EXPECT_EQ(empty.GroundSetSize(), 0);
  EXPECT_EQ(empty.EvaluateGroundSet(), 0.0);
}

// The shrinking External context reads the rows of the members of the set it is given; a set over
// another ground set is refused before any of them is read.
TYPED_TEST(FacilityLocationFunctionTest, RemovalRefusesASetOverAnotherGroundSet) {
  using T = TypeParam;
  const RowMajorMatrix<T> matrix = SmallRandomMatrix<T>(5, 3, 9u, -1);
  const FacilityLocationFunction<T> f(matrix, true);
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

// An f(V) that is not a finite positive number with a finite reciprocal cannot be normalised: the
// constant would make every value NaN, 0 or infinite. A NaN entry is refused by the value check
// wherever it stands (below row 0 it would never reach f(V), yet make its row's singleton NaN), with
// or without normalisation, and the check reads it as infinite, as the dispersion functions' does.
TYPED_TEST(FacilityLocationFunctionTest, RefusesANonFiniteGroundSetValue) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T big = std::numeric_limits<T>::max() / 2;
  Matrix overflowing(2, 3);
  overflowing << big, big, big,  //
      big, big, big;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const auto with_nan = [&](int i, int j, int rows, int cols) {
    Matrix m = Matrix::Constant(rows, cols, T(1));
    m(i, j) = nan;
    return m;
  };
  const std::string contract = "ComputeNormalizationConstant";
  const std::string bad_matrix = "Invalid facility location matrix.";
  auto nan_at = [](const char* at) {
    return std::string("Matrix contains IEEE FP +/- Inf value at (row,col)=") + at + ".";
  };
  // Wide enough for the vectorised scan and its scalar tail.
  const Matrix nan_row_0 = with_nan(0, 0, 2, 2), nan_row_3 = with_nan(3, 9, 5, 11),
               nan_tail = with_nan(4, 10, 5, 11);
  const std::string overflow_text =
      std::string("Invalid facility location matrix, the sum of its column maxima overflows ") +
      (std::is_same_v<T, float> ? "float." : "double.");
  std::vector<testing::ErrorCase> cases;
  for (const bool skip : {false, true}) {
    const std::string how = skip ? ", normalisation skipped" : "";
    cases.push_back({"overflowing column-maximum sum" + how,
                     [&, skip] { FacilityLocationFunction<T>(overflowing, skip); },
                     {{contract, overflow_text}}});
    cases.push_back({"NaN in row 0" + how,
                     [&, skip] { FacilityLocationFunction<T>(nan_row_0, skip); },
                     {{contract, bad_matrix}, {"CheckValueThrowWithInfo", nan_at("(0,0)")}}});
    cases.push_back({"NaN in row 3" + how,
                     [&, skip] { FacilityLocationFunction<T>(nan_row_3, skip); },
                     {{contract, bad_matrix}, {"CheckValueThrowWithInfo", nan_at("(3,9)")}}});
    cases.push_back({"NaN in the last entry" + how,
                     [&, skip] { FacilityLocationFunction<T>(nan_tail.data(), 5, 11, skip); },
                     {{contract, bad_matrix}, {"CheckValueThrowWithInfo", nan_at("(4,10)")}}});
  }
  // A positive subnormal f(V) has a reciprocal of +inf. Every float is a normal double.
  Matrix subnormal = Matrix::Zero(2, 2);
  subnormal(1, 0) = std::numeric_limits<T>::denorm_min();
  if constexpr (std::is_same_v<T, double>) {
    cases.push_back(
        {"subnormal f(V)",
         [&] { FacilityLocationFunction<T>(subnormal, false); },
         {{contract, "Invalid possibly all zero or negative matrix, f(V) = 4.94066e-324 <= 0."}}});
  } else {
    EXPECT_EQ(FacilityLocationFunction<T>(subnormal, false).Evaluate(1), 1.0);
  }
  testing::ExpectInvalidArgumentTable(cases);
  // Without normalisation a subnormal f(V) is accepted.
  EXPECT_EQ(FacilityLocationFunction<T>(subnormal, true).Evaluate(1),
            static_cast<double>(std::numeric_limits<T>::denorm_min()));
}

// 2^e, the largest power of two of T, and the spacing of T between 2^(e-1) and 2^e.
template <class T>
T LargestPowerOfTwo() {
  return std::ldexp(T(1), std::numeric_limits<T>::max_exponent - 1);
}
template <class T>
T SpacingBelowLargestPowerOfTwo() {
  return std::ldexp(T(1), std::numeric_limits<T>::max_exponent - 1 - std::numeric_limits<T>::digits);
}

// Each gain and value sums per concept a term that is at most the concept's column maximum, so a
// matrix whose column maxima sum past the largest T is refused, normalised or not: f(V) and the
// gains would be infinite, and a greedy would choose among infinite gains.
TYPED_TEST(FacilityLocationFunctionTest, RefusesColumnMaximaWhoseSumOverflows) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T largest = std::numeric_limits<T>::max();
  // 60 x 40 entries up to a ninth of the largest T: the 40 column maxima, each above 0.97 of that,
  // sum to more than four times the largest T.
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix wide(60, 40);
  for (Eigen::Index i = 0; i < wide.size(); ++i) {
    wide.data()[i] = static_cast<T>(unit(engine) * (largest / 9));
  }
  // One row whose maxima sum past the largest T, which f(V)'s order of additions rounds down to it
  // and a context's gain rounds up to infinity. With a = 2^e the largest power of two of T and u the
  // spacing of T below it (float: 2^127 and 2^103; double: 2^1023 and 2^970), the spacing above a is
  // 2u and the largest T is 2a - 2u. The row [a, a/2 + u, a/2 - 2u] sums exactly to 2a - u, halfway
  // between the largest T and 2a. f(V) adds in column order: a + (a/2 + u) = 3a/2 + u is halfway
  // between 3a/2 and 3a/2 + 2u and rounds to the even 3a/2, and adding a/2 - 2u gives exactly 2a - 2u.
  // The gain of the row at the empty set adds column 2 to column 0 first (partial sums p0 = c0 + c2,
  // p1 = c1): a + (a/2 - 2u) = 3a/2 - 2u exactly, and adding a/2 + u gives 2a - u, which rounds to the
  // even 2a, infinite.
  const T a = LargestPowerOfTwo<T>();
  const T u = SpacingBelowLargestPowerOfTwo<T>();
  Matrix gain_only(1, 3);
  gain_only << a, a / 2 + u, a / 2 - 2 * u;
  const std::string text =
      std::string("Invalid facility location matrix, the sum of its column maxima overflows ") +
      (std::is_same_v<T, float> ? "float." : "double.");
  std::vector<testing::ErrorCase> cases;
  for (const bool skip : {false, true}) {
    const std::string how = skip ? ", normalisation skipped" : ", normalised";
    cases.push_back({"60 x 40 entries up to a ninth of the largest" + how,
                     [&, skip] { FacilityLocationFunction<T>(wide, skip); },
                     {{"ComputeNormalizationConstant", text}}});
    cases.push_back({"a view of the same" + how,
                     [&, skip] { FacilityLocationFunction<T>(wide.data(), 60, 40, skip); },
                     {{"ComputeNormalizationConstant", text}}});
    cases.push_back({"only the gain's order overflows" + how,
                     [&, skip] { FacilityLocationFunction<T>(gain_only, skip); },
                     {{"ComputeNormalizationConstant", text}}});
  }
  testing::ExpectInvalidArgumentTable(cases);
  // The sums of the last row as worked out above, in T.
  volatile T c0 = gain_only(0, 0), c1 = gain_only(0, 1), c2 = gain_only(0, 2);
  EXPECT_EQ((c0 + c1) + c2, largest);
  EXPECT_TRUE(std::isinf((c0 + c2) + c1));
}

// Column maxima that sum to the largest T or below keep every value and gain as it was.
TYPED_TEST(FacilityLocationFunctionTest, KeepsColumnMaximaThatSumUpToTheLargestNumber) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  const T largest = std::numeric_limits<T>::max();
  // a + (a - 2u) = 2a - 2u, the largest T, exactly (u as above).
  const T a = LargestPowerOfTwo<T>();
  const T u = SpacingBelowLargestPowerOfTwo<T>();
  Matrix exact(2, 2);
  exact << a, a - 2 * u,  //
      0, a / 2;
  const FacilityLocationFunction<T> raw(exact, true);
  EXPECT_EQ(raw.EvaluateGroundSet(), static_cast<double>(largest));
  EXPECT_EQ(raw.Evaluate(FixedGroundSet(2)), static_cast<double>(largest));
  EXPECT_EQ(raw.MakeGrowingContextExternal()->DisjointGain(0, FixedEmptySet(2)),
            static_cast<double>(largest));
  const FacilityLocationFunction<T> normalised(exact, false);
  EXPECT_EQ(normalised.NormalizationConstant(), 1.0 / static_cast<double>(largest));
  // 14 x 40 entries up to a 41st of the largest T: the maxima sum to less than it. The context's
  // gains keep their four-partial-sum bits.
  const int n = 14;
  const int m = 40;
  std::mt19937 engine(8);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix near(n, m);
  for (Eigen::Index i = 0; i < near.size(); ++i) {
    near.data()[i] = static_cast<T>(unit(engine) * (largest / 41));
  }
  const FacilityLocationFunction<T> f(near, true);
  const std::vector<T> zeros(m, T(0));
  auto context = f.MakeGrowingContextExternal();
  for (int v = 0; v < n; ++v) {
    EXPECT_EQ(context->DisjointGain(v, FixedEmptySet(n)),
              static_cast<double>(FourPartialSumModel(near.row(v).data(), zeros.data(), m)));
  }
  // The greedy without normalisation takes what the greedy over the definition in long double takes
  // (for float entries: the greedy keeps its gains as float).
  if constexpr (std::is_same_v<T, float>) {
    if (!spdlog::get("optm")) {
      auto quiet = std::make_shared<spdlog::logger>("optm");
      quiet->set_level(spdlog::level::off);
      spdlog::register_logger(quiet);
    }
    const int k = 5;
    UnorderedHashSet result(n, false);
    std::vector<int> order;
    std::vector<float> gains;
    double value = 0;
    GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, FixedGroundSet(n), FixedEmptySet(n),
                                  FixedEmptySet(n), 0.0, NeverStopOnGain, &result, &order, &gains, &value);
    std::vector<int> want;
    unsigned mask = 0;
    for (int step = 0; step < k; ++step) {
      int best = -1;
      long double best_gain = -1;
      for (int v = 0; v < n; ++v) {
        if ((mask >> v) & 1u) continue;
        const long double gain = HardValue(near, mask | (1u << v)) - HardValue(near, mask);
        if (gain > best_gain) {
          best_gain = gain;
          best = v;
        }
      }
      want.push_back(best);
      mask |= 1u << best;
    }
    EXPECT_EQ(order, want);
    ExpectClose(value, HardValue(near, mask), 1e-6);
  }
}

// The value scan reads blocks of 64 bytes before it looks at single entries, and the normalising
// constructors scan in the same pass as they gather the column maxima: a refused entry is reported at
// its own place wherever it stands (in a block, in the scalar tail, in any row), on both paths.
TYPED_TEST(FacilityLocationFunctionTest, RefusesABadEntryWhereverItStands) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  // 7 x 13 = 91 entries: five blocks of 16 floats (eleven of 8 doubles) and a tail.
  const Matrix good = Matrix::Constant(7, 13, T(0.5));
  const std::string inf_text = "Matrix contains IEEE FP +/- Inf value at ";
  struct Bad {
    T value;
    std::string text;
  };
  const std::vector<Bad> bads = {{T(-2), "Matrix contains negative value -2 at "},
                                 {std::numeric_limits<T>::infinity(), inf_text},
                                 {std::numeric_limits<T>::quiet_NaN(), inf_text}};
  std::vector<testing::ErrorCase> cases;
  std::vector<Matrix> matrices;
  matrices.reserve(static_cast<size_t>(good.size()) * bads.size());
  for (Eigen::Index k = 0; k < good.size(); ++k) {
    const std::string at = "(row,col)=(" + std::to_string(k / 13) + "," + std::to_string(k % 13) + ").";
    for (const Bad& bad : bads) {
      matrices.push_back(good);
      matrices.back().data()[k] = bad.value;
      const Matrix* matrix = &matrices.back();
      for (const bool skip : {false, true}) {
        cases.push_back(
            {"entry " + std::to_string(k) + " " + bad.text + (skip ? ", normalisation skipped" : ""),
             [matrix, skip] { FacilityLocationFunction<T>(matrix->data(), 7, 13, skip); },
             {{"ComputeNormalizationConstant", "Invalid facility location matrix."},
              {"CheckValueThrowWithInfo", bad.text + at}}});
      }
    }
  }
  testing::ExpectInvalidArgumentTable(cases);
}

TYPED_TEST(FacilityLocationFunctionTest, TakeOverConstructorGivesTheMatrixBackOnEveryFailure) {
  using T = TypeParam;
  using Matrix = RowMajorMatrix<T>;
  Matrix negative = Matrix::Constant(3, 4, T(1));
  negative(2, 3) = -2;
  const Matrix zero = Matrix::Zero(2, 5);
  Matrix nan_matrix = Matrix::Constant(2, 2, T(1));
  nan_matrix(0, 0) = std::numeric_limits<T>::quiet_NaN();
  struct Case {
    const char* name;
    Matrix matrix;
    bool skip;
  };
  for (const Case& c :
       {Case{"negative", negative, true}, Case{"all zero", zero, false}, Case{"NaN", nan_matrix, false}}) {
    SCOPED_TRACE(c.name);
    Matrix handed = c.matrix;
    const T* storage = handed.data();
    EXPECT_THROW(FacilityLocationFunction<T>(std::move(handed), c.skip), std::invalid_argument);
    EXPECT_EQ(handed.data(), storage);
    ASSERT_EQ(handed.rows(), c.matrix.rows());
    ASSERT_EQ(handed.cols(), c.matrix.cols());
    EXPECT_TRUE(handed.cwiseEqual(c.matrix).count() + handed.array().isNaN().count() == handed.size());
  }
  Matrix taken = Matrix::Constant(2, 2, T(1));
  const T* storage = taken.data();
  const FacilityLocationFunction<T> f(std::move(taken), false);
  EXPECT_EQ(taken.size(), 0);
  EXPECT_EQ(f.MatrixView().data(), storage);
  EXPECT_TRUE(f.OwnsData());
}

TYPED_TEST(FacilityLocationFunctionTest, CopiesOfAViewReadTheSameMemory) {
  using T = TypeParam;
  std::vector<T> memory = {1, 2, 3, 4, 5, 6};  // 2 x 3
  const FacilityLocationFunction<T> view(memory.data(), 2, 3, true);
  EXPECT_FALSE(view.OwnsData());
  const std::unique_ptr<SetFunction> clone(static_cast<const SetFunction&>(view).clone());
  const std::unique_ptr<FacilityLocationFunctionAbstract> abstract_clone(
      static_cast<const FacilityLocationFunctionAbstract&>(view).clone());
  EXPECT_EQ(clone->Evaluate(1), 15.0);
  memory[3] = 10;
  EXPECT_EQ(view.Evaluate(1), 21.0);
  EXPECT_EQ(clone->Evaluate(1), 21.0);
  EXPECT_EQ(abstract_clone->Evaluate(1), 21.0);
  EXPECT_EQ(dynamic_cast<FacilityLocationFunction<T>&>(*clone).MatrixView().data(), memory.data());

  // The const and mutable views do the same.
  Eigen::Map<RowMajorMatrix<T>> mutable_view(memory.data(), 3, 2);
  const FacilityLocationFunction<T> by_map(mutable_view, true);
  EXPECT_EQ(by_map.MatrixView().data(), memory.data());
  EXPECT_EQ(by_map.Evaluate(1), 13.0);  // row 1 of the 3 x 2 view: {3, 10}

  // A copy of an owning function owns a copy.
  RowMajorMatrix<T> matrix(2, 2);
  matrix << 1, 2, 3, 4;
  const FacilityLocationFunction<T> owner(matrix, true);
  FacilityLocationFunction<T> copy = owner;
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_NE(copy.MatrixView().data(), owner.MatrixView().data());
  EXPECT_EQ(copy.Evaluate(1), 7.0);
  // Assignment follows the same rule, and a moved function keeps reading the storage it took.
  copy = view;
  EXPECT_FALSE(copy.OwnsData());
  EXPECT_EQ(copy.Evaluate(1), 21.0);
  FacilityLocationFunction<T> moved = std::move(FacilityLocationFunction<T>(owner));
  EXPECT_TRUE(moved.OwnsData());
  EXPECT_EQ(moved.Evaluate(1), 7.0);
  moved = FacilityLocationFunction<T>(view);
  EXPECT_EQ(moved.Evaluate(1), 21.0);
}

TYPED_TEST(FacilityLocationFunctionTest, DescribesItselfAndAnswersFamilyProperties) {
  using T = TypeParam;
  const FacilityLocationFunction<T> f(4, 3);
  EXPECT_EQ(f.Description(), "Dense FL, |V|=4, #landmarks=3 submodular set function");
  EXPECT_TRUE(f.IsMonotoneNonDecreasing());
  EXPECT_TRUE(f.IsSubmodular());
  EXPECT_FALSE(f.IsSupermodular());
  EXPECT_TRUE(f.IsNormalized());
  EXPECT_EQ(f.NormalizationConstant(), 1.0);
  EXPECT_EQ(f.EvaluateGroundSet(), 0.0);
  EXPECT_EQ(f.NumberOfConcepts(), 3);
}

TYPED_TEST(FacilityLocationFunctionTest, WritesItsMatrixAndReadsItBack) {
  using T = TypeParam;
  matrixio::testing::ScratchDir dir;
  std::vector<T> memory = {0.5, 1, 2, 0, 3.25, 8};
  const FacilityLocationFunction<T> f(memory.data(), 3, 2, false);
  for (const char* name : {"m.npy", "m.csv", "m.bin"}) {
    SCOPED_TRACE(name);
    f.WriteDataMatrixToFile(dir.File(name));
    const RowMajorMatrix<T> back =
        matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(dir.File(name).c_str(), nullptr, false, 3, 2);
    EXPECT_EQ(back, f.MatrixView());
  }
  EXPECT_THROW(f.WriteDataMatrixToFile(dir.File("m.txt")), std::invalid_argument);
}

TEST(FacilityLocationFunction, GreedyChoosesWhatABruteForceGreedyChooses) {
  if (!spdlog::get("optm")) {
    auto quiet = std::make_shared<spdlog::logger>("optm");
    quiet->set_level(spdlog::level::off);
    spdlog::register_logger(quiet);
  }
  const int n = 14;
  std::mt19937 engine(21);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Enough concepts that no step is left with gains tied at 0.
    RowMajorMatrix<float> matrix(n, 30);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < 30; ++j) matrix(i, j) = uniform(engine);
    }
    const FacilityLocationFunction<float> f(matrix, false);
    const int k = 5;
    UnorderedHashSet result(n, false);
    std::vector<int> order;
    std::vector<float> gains;
    double value = 0;
    GreedyConstrainedMaximization(f, CardinalitySetConstraint(n, k), k, FixedGroundSet(n), FixedEmptySet(n),
                                  FixedEmptySet(n), 0.0, NeverStopOnGain, &result, &order, &gains, &value);
    // The same greedy from the definition in long double.
    std::vector<int> want;
    unsigned mask = 0;
    for (int step = 0; step < k; ++step) {
      int best = -1;
      long double best_gain = -1;
      for (int v = 0; v < n; ++v) {
        if ((mask >> v) & 1u) continue;
        const long double gain = HardValue(matrix, mask | (1u << v)) - HardValue(matrix, mask);
        if (gain > best_gain) {
          best_gain = gain;
          best = v;
        }
      }
      want.push_back(best);
      mask |= 1u << best;
    }
    EXPECT_EQ(order, want);
    EXPECT_GT(gains.back(), 0.0f);  // no step chose among ties at 0
    EXPECT_NEAR(value, static_cast<double>(HardValue(matrix, mask) / HardValue(matrix, (1u << n) - 1)), 1e-6);
  }
}

// A matrix large enough for the set-up pass to run on threads (2003 x 2011 entries, in row tiles of 33
// rows, the last one ragged), values in [0, 1).
template <class T>
RowMajorMatrix<T> TiledPassMatrix() {
  RowMajorMatrix<T> m(2003, 2011);
  std::mt19937 random(66);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = static_cast<T>(uniform(random));
  return m;
}

// The column maxima as one walk from row 0 forms them: an entry replaces the maximum only where it
// is strictly larger.
template <class T>
std::vector<T> ColumnMaximaByOneWalk(const RowMajorMatrix<T>& m) {
  std::vector<T> maxima(m.data(), m.data() + m.cols());
  for (Eigen::Index i = 1; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      if (m(i, j) > maxima[static_cast<size_t>(j)]) maxima[static_cast<size_t>(j)] = m(i, j);
    }
  }
  return maxima;
}

// The maxima pass runs over row tiles on several threads and folds their maxima; the result is the
// single walk's to the bit, with the cases a fold could get wrong: a NaN in row 0 (it stays), a NaN
// heading a later tile (never taken, and the rows after it still count), and zeros of both signs
// (the first of equal values stays).
TYPED_TEST(FacilityLocationFunctionTest, ColumnMaximaOnThreadsAreTheSingleWalksBits) {
  using T = TypeParam;
  RowMajorMatrix<T> m = TiledPassMatrix<T>();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  m(0, 3) = nan;
  m(33 * 5, 7) = nan;
  m(33 * 5 + 1, 7) = T(2);
  m.col(9).setConstant(T(-1));
  m(100, 9) = T(-0.0);
  m(1500, 9) = T(0.0);
  m.col(10).setConstant(T(-1));
  m(200, 10) = T(0.0);
  m(1000, 10) = T(-0.0);
  m(2002, 2010) = T(3);
  const std::vector<T> want = ColumnMaximaByOneWalk(m);
  ASSERT_TRUE(std::isnan(want[3]));
  ASSERT_EQ(want[7], T(2));
  ASSERT_TRUE(std::signbit(want[9]));
  ASSERT_FALSE(std::signbit(want[10]));
  testing::ForEachTiledPassSetting([&] {
    std::vector<T> got(static_cast<size_t>(m.cols()));
    facility_location_internal::ColumnMaxima(m.data(), m.rows(), m.cols(), got.data());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
  });
}

// With refused entries in several tiles, the error names the first in row-major order, whichever
// thread meets one first; with none, the checked pass gives the maxima of the unchecked one.
TYPED_TEST(FacilityLocationFunctionTest, ChecksOnThreadsNameTheFirstRefusedEntry) {
  using T = TypeParam;
  const RowMajorMatrix<T> good = TiledPassMatrix<T>();
  const std::vector<T> want = ColumnMaximaByOneWalk(good);
  struct Case {
    std::vector<std::pair<Eigen::Index, Eigen::Index>> refused;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{2002, 2010}}, "Matrix contains negative value -1 at (row,col)=(2002,2010)."},
      {{{1500, 5}, {200, 2000}}, "Matrix contains negative value -1 at (row,col)=(200,2000)."},
      {{{700, 1999}, {700, 3}, {1980, 0}}, "Matrix contains negative value -1 at (row,col)=(700,3)."},
      {{{0, 0}, {33, 0}}, "Matrix contains negative value -1 at (row,col)=(0,0)."},
  };
  std::vector<T> got(static_cast<size_t>(good.cols()));
  testing::ForEachTiledPassSetting([&] {
    facility_location_internal::CheckDenseMatrixValuesAndColumnMaxima(good.data(), good.rows(), good.cols(),
                                                                      got.data());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0);
  });
  RowMajorMatrix<T> bad = good;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& [row, col] : c.refused) bad(row, col) = T(-1);
    testing::ForEachTiledPassSetting([&] {
      EXPECT_THROW_SOURCE_MESSAGE(facility_location_internal::CheckDenseMatrixValuesAndColumnMaxima(
                                      bad.data(), bad.rows(), bad.cols(), got.data()),
                                  std::invalid_argument, "CheckValueThrowWithInfo", c.text);
    });
    for (const auto& [row, col] : c.refused) bad(row, col) = good(row, col);
  }
}

// A copy of its matrix, or any other array of the function, that the process cannot hold is told with
// the step and the size, not as a bare std::bad_alloc: under an address-space limit 64 MB above what
// the child holds, the copy of a 6000 x 6000 matrix (144 MB) fails.
TEST(FacilityLocationFunction, AFailedAllocationNamesTheStepAndTheSize) {
  const testing::MemoryShortfall run =
      testing::RunOutOfMemoryInForkedChild([](const auto& limit_address_space) {
        const RowMajorMatrix<float> matrix = RowMajorMatrix<float>::Constant(6000, 6000, 0.5f);
        limit_address_space();
        FacilityLocationFunction<float> f(matrix, false);
      });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_TRUE(run.refused) << run.outcome;
  EXPECT_EQ(
      run.text,
      "Facility location could not allocate 144 MB for a 6000 x 6000 float matrix; this process may use N "
      "(its address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v "
      "unlimited), or run on fewer items.");
}

// Every entry the constructors refuse is found wherever it stands, in a block of four or in the tail;
// -0 and the largest float are taken.
TEST(FacilityLocationFunction, AnyRejectedFindsEveryRefusedEntryWhereverItStands) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float largest = std::numeric_limits<float>::max();
  const std::vector<float> row(11, 0.5f);
  EXPECT_FALSE(facility_location_internal::AnyRejected(row.data(), 0));
  for (const Eigen::Index count : {1, 4, 7, 11}) {
    for (Eigen::Index at = 0; at < count; ++at) {
      for (const auto& [x, refused] : std::vector<std::pair<float, bool>>{{-1.0f, true},
                                                                          {-inf, true},
                                                                          {inf, true},
                                                                          {nan, true},
                                                                          {-0.0f, false},
                                                                          {largest, false},
                                                                          {0.0f, false}}) {
        SCOPED_TRACE(::testing::Message() << count << " entries, " << x << " at " << at);
        std::vector<float> entries(row.begin(), row.begin() + count);
        entries[static_cast<size_t>(at)] = x;
        EXPECT_EQ(facility_location_internal::AnyRejected(entries.data(), count), refused);
      }
    }
  }
}

}  // namespace
}  // namespace tarnella
