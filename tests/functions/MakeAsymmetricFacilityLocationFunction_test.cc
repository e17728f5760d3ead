#include "functions/MakeAsymmetricFacilityLocationFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/ModularFunction.h"
#include "functions/facility_location_test_support.h"
#include "support/test_set_functions.h"

namespace tarnella {
namespace {

using testing::SmallRandomMatrix;

template <class T>
class MakeAsymmetricFacilityLocationFunctionTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MakeAsymmetricFacilityLocationFunctionTest, ElementTypes);

template <class T>
RowMajorMatrix<T> MatrixOf(const FacilityLocationFunction<T>& f) {
  return f.MatrixView();
}

// A boot function given by tables: f({i}) = singletons[i] and, from the singleton {j}, the gain of i
// is gains[j][i] whether or not i = j. It claims to be monotone whatever the tables say.
class TableBoot : public ModularFunction<double> {
 public:
  class Context : public SetFunction::SetFunctionGrowingContextExternal {
   public:
    Context(const TableBoot* boot, int j) : boot_(boot), j_(j) {}
    void AssignContext(const Set&) override {}
    double CurrentValue() const override { return 0.0; }
    int GroundSetSize() const override { return boot_->GroundSetSize(); }
    double DisjointGain(int v, const Set&) const override { return boot_->gains_[j_][v]; }
    bool AddNewElementToContext(int, Set&, bool) override { return false; }

   private:
    const TableBoot* boot_;
    int j_;
  };

  TableBoot(const std::vector<double>& singletons, std::vector<std::vector<double>> gains)
      : ModularFunction<double>(singletons, true), gains_(std::move(gains)) {}

  bool IsMonotoneNonDecreasing() const override { return true; }
  using ModularFunction<double>::MakeGrowingContextExternal;
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const override {
    return std::make_unique<Context>(this, *S.begin());
  }

 private:
  std::vector<std::vector<double>> gains_;
};

TYPED_TEST(MakeAsymmetricFacilityLocationFunctionTest, WorkedExample) {
  using T = TypeParam;
  // Row sums 2, 4, 0.5. From {0}: element 1 gains 3 of its 4 (W = 0.25), element 2 all of its 0.5
  // (W = 0). From {1}: element 0 gains 1 of 2 (0.5), element 2 nothing (1). From {2}: element 0 gains
  // 2 (0), element 1 gains 1 + 2.5 = 3.5 of 4 (0.125). The smallest entry is 0, so nothing shifts;
  // the column maxima are 1, 1, 1, so c = 1/3.
  RowMajorMatrix<T> A(3, 2);
  A << 2, 0,  //
      1, 3,   //
      0, T(0.5);
  const FacilityLocationFunction<T> boot(A, false);
  const auto f = MakeAsymmetricFacilityLocationFunction<T>(boot, 1, 0.0);
  RowMajorMatrix<T> want(3, 3);
  want << 1, T(0.25), 0,  //
      T(0.5), 1, 1,       //
      0, T(0.125), 1;
  EXPECT_TRUE(MatrixOf(*f).isApprox(want, 1e-6)) << MatrixOf(*f);
  EXPECT_NEAR(f->NormalizationConstant(), 1.0 / 3.0, 1e-7);
  EXPECT_NEAR(f->EvaluateGroundSet(), 1.0, 1e-7);
}

// For a facility location boot over A, W(j, i) is the share of row i's mass that row j covers:
// sum over c of min(A(i,c), A(j,c)) / sum over c of A(i,c), less the threshold, floored at 0, shifted.
TYPED_TEST(MakeAsymmetricFacilityLocationFunctionTest, MatchesTheCoverageShares) {
  using T = TypeParam;
  const int n = 6;
  RowMajorMatrix<T> A = SmallRandomMatrix<T>(n, 4, 31u, -1);
  A.col(0).setConstant(T(0.25));  // every row positive
  for (const double threshold : {0.0, 0.2, -0.5}) {
    SCOPED_TRACE(threshold);
    const FacilityLocationFunction<T> boot(A, false);
    const auto f = MakeAsymmetricFacilityLocationFunction<T>(boot, 1, threshold);
    RowMajorMatrix<double> want(n, n);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        double shared = 0;
        double mass = 0;
        for (int c = 0; c < A.cols(); ++c) {
          shared += std::min<double>(A(i, c), A(j, c));
          mass += A(i, c);
        }
        want(j, i) = std::max(0.0, shared / mass - threshold);
      }
    }
    want.array() -= want.minCoeff();
    EXPECT_TRUE(MatrixOf(*f).template cast<double>().isApprox(want, 1e-5)) << MatrixOf(*f) << "\n\n" << want;
    EXPECT_NE(MatrixOf(*f), MatrixOf(*f).transpose());
  }
}

TEST(MakeAsymmetricFacilityLocationFunction, LaterIterationsBuildOnTheFunctionBefore) {
  const int n = 5;
  const RowMajorMatrix<double> A =
      SmallRandomMatrix<double>(n, 3, 12u, -1) + RowMajorMatrix<double>::Constant(n, 3, 0.1);
  testing::EvaluationCountingFunction<SubmodularFunction> boot(
      std::make_unique<FacilityLocationFunction<double>>(A, false));
  // The boot function is asked once per element and once per (row, column), in the first iteration only.
  const auto three = MakeAsymmetricFacilityLocationFunction<double>(boot, 3, 0.1);
  EXPECT_EQ(boot.Evaluations(), n);
  EXPECT_EQ(boot.Gains(), n * n);
  const auto one = MakeAsymmetricFacilityLocationFunction<double>(boot, 1, 0.1);
  const auto two = MakeAsymmetricFacilityLocationFunction<double>(*one, 1, 0.1);
  const auto chained = MakeAsymmetricFacilityLocationFunction<double>(*two, 1, 0.1);
  EXPECT_EQ(MatrixOf(*three), MatrixOf(*chained));
  EXPECT_NE(MatrixOf(*three), MatrixOf(*two));
  EXPECT_EQ(three->NormalizationConstant(), chained->NormalizationConstant());
}

TEST(MakeAsymmetricFacilityLocationFunction, RefusesBadArgumentsInOrder) {
  const std::string name = "MakeAsymmetricFacilityLocationFunction";
  const std::string contract = "ComputeNormalizationConstant";
  const std::string all_zero = "Invalid possibly all zero or negative matrix, f(V) = 0 <= 0.";
  RowMajorMatrix<float> A(3, 2);
  A << 2, 0, 1, 3, 0, 0.5f;
  const FacilityLocationFunction<float> fl(A, false);
  RowMajorMatrix<float> equal_rows(3, 2);
  equal_rows << 1, 2, 1, 2, 1, 2;
  const FacilityLocationFunction<float> equal(equal_rows, false);
  const FacilityLocationFunction<float> single(RowMajorMatrix<float>::Constant(1, 2, 1.0f), false);
  const ModularFunction<double> decreasing(std::vector<double>{1, -1}, true);
  const ModularFunction<double> empty(std::vector<double>{}, true);
  const TableBoot zero_singleton({1, 0, 2}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  // Row 2 of the first W is all zero, so the second function's f({2}) is 0.
  const TableBoot zero_row({1, 1, 1}, {{0, 0.5, 1}, {0.5, 0, 1}, {1, 1, 1}});
  testing::ExpectInvalidArgumentTable({
      {"0 iterations",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(fl, 0, 0.0); },
       {{name, "Invalid argument, number_of_iterations=0 must be positive."}}},
      {"-1 iterations, before the boot is asked",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(decreasing, -1, 0.0); },
       {{name, "Invalid argument, number_of_iterations=-1 must be positive."}}},
      {"not monotone",
       [&] { MakeAsymmetricFacilityLocationFunction<double>(decreasing, 1, 0.0); },
       {{name, "Invalid argument, boot function must be monotone nondecreasing."}}},
      {"no elements",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(empty, 1, 0.0); },
       {{name, "Invalid argument, boot function has empty ground set."}}},
      {"singleton value 0",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(zero_singleton, 1, 0.0); },
       {{name, "Invalid function value f(1) = 0."}}},
      {"singleton value 0 in the second iteration",
       [&] { MakeAsymmetricFacilityLocationFunction<double>(zero_row, 2, 0.0); },
       {{name, "Iteration 1: Invalid function value f(2) = 0."}}},
      {"one element",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(single, 1, 0.0); },
       {{contract, all_zero}}},
      {"threshold 1",
       [&] { MakeAsymmetricFacilityLocationFunction<float>(fl, 1, 1.0); },
       {{contract, all_zero}}},
      {"equal rows",
       [&] { MakeAsymmetricFacilityLocationFunction<double>(equal, 2, 0.0); },
       {{contract, all_zero}}},
  });
  // The table boot's first iteration alone is fine.
  EXPECT_EQ(MakeAsymmetricFacilityLocationFunction<double>(zero_row, 1, 0.0)->GroundSetSize(), 3);
}

}  // namespace
}  // namespace tarnella
