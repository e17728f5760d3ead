/*
 * Pins down how one matrix value is tested against a MatrixValueCheckSpec, and how a row-major
 * sparse matrix is walked with the same test. A spec combines reject flags with throw_on_failure,
 * which chooses between an exception and a false return. The tests on CheckValueThrowWithInfo pass
 * a value with freely chosen coordinates and settle the order of the checks and the exact text.
 * Those on CheckSparseMatrixValuesThrowWithInfo then show which stored entry is reported; their
 * expected messages name CheckValueThrowWithInfo, since the refusal comes from the per-value
 * check.
 */
#include "matrixvector/eigen_matrix_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;

// The record of the facility-location and dispersion functions.
MatrixValueCheckSpec FacilityLocationSpec() {
  MatrixValueCheckSpec spec;
  spec.reject_negative = true;
  // With reject_nan left unset, a NaN is refused by this flag and reported with the infinity
  // message; a later test sets reject_nan to get the NaN text instead.
  spec.reject_inf = true;
  spec.throw_on_failure = true;
  return spec;
}

TEST(CheckValueThrowWithInfo, FacilityLocationRecordRefusesNegativesAndInfinities) {
  struct Case {
    const char* label;
    double value;
    const char* want;  // empty: passes
  };
  for (const Case& c : {
           Case{"-0.5", -0.5, "Matrix contains negative value -0.5 at (row,col)=(2,7)."},
           Case{"0", 0.0, ""},
           Case{"-0.0 is not below 0", -0.0, ""},
           Case{"largest finite float", std::numeric_limits<float>::max(), ""},
           Case{"+inf", kInf, "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,7)."},
           // The negative test comes first.
           Case{"-inf", -kInf, "Matrix contains negative value -inf at (row,col)=(2,7)."},
           // NaN fails no sign test, but its magnitude is not at most the largest finite value.
           Case{"nan", kNaN, "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,7)."},
       }) {
    SCOPED_TRACE(c.label);
    // One expected text serves both types because the finite values survive the cast to float
    // unchanged: -0.5 is a power of two, and the largest value is float's own maximum.
    for (bool as_float : {false, true}) {
      SCOPED_TRACE(as_float ? "float" : "double");
      // Compared as a std::string, since == on two const char pointers would compare addresses and
      // not text.
      if (std::string(c.want).empty()) {
        EXPECT_TRUE(as_float ? CheckValueThrowWithInfo<float>(FacilityLocationSpec(),
                                                              static_cast<float>(c.value), 2, 7)
                             : CheckValueThrowWithInfo<double>(FacilityLocationSpec(), c.value, 2, 7));
      } else if (as_float) {
        EXPECT_THROW_SOURCE_MESSAGE(
            CheckValueThrowWithInfo<float>(FacilityLocationSpec(), static_cast<float>(c.value), 2, 7),
            std::invalid_argument, "CheckValueThrowWithInfo", c.want);
      } else {
        EXPECT_THROW_SOURCE_MESSAGE(CheckValueThrowWithInfo<double>(FacilityLocationSpec(), c.value, 2, 7),
                                    std::invalid_argument, "CheckValueThrowWithInfo", c.want);
      }
    }
  }
}

// A negative value's refusal has its own type, which a caller answers with the cures of negative
// entries; an infinity or NaN is refused as a plain std::invalid_argument.
TEST(CheckValueThrowWithInfo, OnlyTheNegativeRefusalIsANegativeValueError) {
  for (const double value : {-0.5, -kInf, kInf, kNaN}) {
    SCOPED_TRACE(value);
    bool negative = false;
    try {
      CheckValueThrowWithInfo<double>(FacilityLocationSpec(), value, 2, 7);
      ADD_FAILURE() << "not refused";
    } catch (const NegativeValueError&) {
      // This handler has to stand before the one for std::invalid_argument: handlers are tried in
      // order, and the base type would otherwise take the negative refusals too.
      negative = true;
    } catch (const std::invalid_argument&) {
    }
    // True for -0.5 and -inf. A comparison with NaN is false, so NaN falls on the same side as
    // +inf.
    EXPECT_EQ(negative, value < 0);
  }
}

TEST(CheckValueThrowWithInfo, FirstEnabledFailingTestDecides) {
  struct Case {
    const char* label;
    MatrixValueCheckSpec spec;
    double value;
    const char* want;
  };
  MatrixValueCheckSpec non_negative;
  non_negative.reject_non_negative = true;
  // +inf fails both of these tests, so the message tells which one ran first.
  MatrixValueCheckSpec positive_and_pos_inf;
  positive_and_pos_inf.reject_positive = true;
  positive_and_pos_inf.reject_pos_inf = true;
  MatrixValueCheckSpec pos_inf;
  pos_inf.reject_pos_inf = true;
  MatrixValueCheckSpec neg_inf;
  neg_inf.reject_neg_inf = true;
  MatrixValueCheckSpec non_positive;
  non_positive.reject_non_positive = true;
  // A NaN now fails both the infinity test and the NaN test, and the expected text shows that the
  // NaN test decides.
  MatrixValueCheckSpec nan_and_inf = FacilityLocationSpec();
  nan_and_inf.reject_nan = true;
  // Taken by copy because the body changes throw_on_failure, and the elements of an initializer
  // list are const.
  for (Case c : {
           Case{"-0.0 is non-negative", non_negative, -0.0,
                "Matrix contains non-negative value -0 at (row,col)=(1,3)."},
           Case{"positive before +inf", positive_and_pos_inf, kInf,
                "Matrix contains positive value inf at (row,col)=(1,3)."},
           Case{"+inf", pos_inf, kInf, "Matrix contains IEEE FP +Inf value at (row,col)=(1,3)."},
           Case{"-inf", neg_inf, -kInf, "Matrix contains IEEE FP -Inf value at (row,col)=(1,3)."},
           Case{"zero is non-positive", non_positive, 0.0,
                "Matrix contains non-positive value 0 at (row,col)=(1,3)."},
           Case{"NaN test before the infinity test", nan_and_inf, kNaN,
                "Matrix contains IEEE FP NaN value at (row,col)=(1,3)."},
       }) {
    SCOPED_TRACE(c.label);
    c.spec.throw_on_failure = true;
    EXPECT_THROW_SOURCE_MESSAGE(CheckValueThrowWithInfo<double>(c.spec, c.value, 1, 3), std::invalid_argument,
                                "CheckValueThrowWithInfo", c.want);
    c.spec.throw_on_failure = false;
    // The same failing value is now reported through the return value alone.
    EXPECT_FALSE(CheckValueThrowWithInfo<double>(c.spec, c.value, 1, 3));
  }
  // NaN fails none of the sign tests nor the signed infinity tests.
  MatrixValueCheckSpec all_but_inf_and_nan;
  // Together the four sign flags refuse every number, zero included, as it is both non-negative
  // and non-positive. Only a NaN can get past them.
  all_but_inf_and_nan.reject_non_negative = all_but_inf_and_nan.reject_positive = true;
  all_but_inf_and_nan.reject_negative = all_but_inf_and_nan.reject_non_positive = true;
  all_but_inf_and_nan.reject_pos_inf = all_but_inf_and_nan.reject_neg_inf = true;
  all_but_inf_and_nan.throw_on_failure = true;
  EXPECT_TRUE(CheckValueThrowWithInfo<double>(all_but_inf_and_nan, kNaN, 0, 0));
}

TEST(CheckValueThrowWithInfo, PrintsValueRowAndColumnInShortestForm) {
  MatrixValueCheckSpec spec = FacilityLocationSpec();
  // The shortest digits that read back as the same float are -0.1, and 1024 is printed without a
  // thousands separator.
  EXPECT_THROW_SOURCE_MESSAGE(CheckValueThrowWithInfo<float>(spec, -0.1f, 12, 1024), std::invalid_argument,
                              "CheckValueThrowWithInfo",
                              "Matrix contains negative value -0.1 at (row,col)=(12,1024).");
  // Widening the float to double keeps its exact value, which is not the double nearest to -0.1,
  // so far more digits are needed to identify it.
  EXPECT_THROW_SOURCE_MESSAGE(CheckValueThrowWithInfo<double>(spec, -0.1f, 12, 1024), std::invalid_argument,
                              "CheckValueThrowWithInfo",
                              "Matrix contains negative value -0.10000000149011612 at (row,col)=(12,1024).");
}

TEST(CheckSparseMatrixValuesThrowWithInfo, ReportsFirstFailingEntryInRowOrder) {
  Eigen::SparseMatrix<float, Eigen::RowMajor, int> m(6, 10);
  // Listed out of order on purpose. The -1 at (5,0) comes first here, yet (1,9) must be reported,
  // because setFromTriplets arranges the entries by row.
  std::vector<Eigen::Triplet<float, int>> entries = {
      {5, 0, -1.0f}, {1, 9, -2.0f}, {1, 3, 4.0f}, {0, 0, 1.0f}};
  m.setFromTriplets(entries.begin(), entries.end());
  EXPECT_THROW_SOURCE_MESSAGE(CheckSparseMatrixValuesThrowWithInfo(FacilityLocationSpec(), m),
                              std::invalid_argument, "CheckValueThrowWithInfo",
                              "Matrix contains negative value -2 at (row,col)=(1,9).");
  // Uncompressed storage is walked the same way.
  m.uncompress();
  // Column 5 lies between the stored columns 3 and 9 of row 1, so the walk meets this entry before
  // the -2 that was reported above.
  m.insert(1, 5) = -3.0f;
  EXPECT_THROW_SOURCE_MESSAGE(CheckSparseMatrixValuesThrowWithInfo(FacilityLocationSpec(), m),
                              std::invalid_argument, "CheckValueThrowWithInfo",
                              "Matrix contains negative value -3 at (row,col)=(1,5).");
  MatrixValueCheckSpec quiet = FacilityLocationSpec();
  // Both negatives of row 1 and the one in row 5 are still stored; only the exception is switched
  // off.
  quiet.throw_on_failure = false;
  EXPECT_NO_THROW(CheckSparseMatrixValuesThrowWithInfo(quiet, m));
}

TEST(CheckSparseMatrixValuesThrowWithInfo, EmptyMatricesPass) {
  // This matrix has rows but no stored entries, while the next has no rows at all.
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> no_entries(3, 3);
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> no_rows(0, 4);
  EXPECT_NO_THROW(CheckSparseMatrixValuesThrowWithInfo(FacilityLocationSpec(), no_entries));
  EXPECT_NO_THROW(CheckSparseMatrixValuesThrowWithInfo(FacilityLocationSpec(), no_rows));
}

}  // namespace
}  // namespace tarnella::matrixio
