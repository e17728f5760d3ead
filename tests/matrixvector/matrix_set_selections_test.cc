/*
 * Tests in-place matrix operations driven by set specifications: clearing blocks, keeping a subset
 * of rows and appending copies of rows. Most tests walk a table of cases, apply one call to a
 * fresh matrix and compare the outcome with a hand-written one. Failure tests catch the exception,
 * look at its reported function or text, and then confirm that the matrix kept its contents or
 * shape. Random tests seed two engines alike, pass one to the call and replay the expected draws
 * on the other, so the order of draws is part of what is tested.
 */
#include "matrixvector/matrix_set_selections.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "sets/SetSpecification.h"
#include "support/source_message.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::IsSourceMessage;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::ParseSourceMessage;
using ::tarnella::testing::SameBits;

// Floating-point suite for the zero-block tests and the noise test. The noise test builds a
// std::normal_distribution of the element type, which the standard does not define for int.
template <typename T>
class SetSelections : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SetSelections, FloatingTypes);

// Starting from ones makes a cleared entry differ from an untouched one, so both missing and
// surplus zeros show up in the comparison.
template <typename T>
RowMajorMatrix<T> Ones(Eigen::Index rows, Eigen::Index cols) {
  return RowMajorMatrix<T>::Ones(rows, cols);
}

// A matrix of ones with zeros at the given positions.
template <typename T>
RowMajorMatrix<T> OnesExcept(Eigen::Index rows, Eigen::Index cols,
                             const std::vector<std::pair<int, int>>& zeros) {
  // Positions must lie inside the given shape. Listing one twice does no harm, since the entry is
  // just set to zero again.
  RowMajorMatrix<T> m = Ones<T>(rows, cols);
  for (const auto& [i, j] : zeros) m(i, j) = T(0);
  return m;
}

// ---- Zero blocks ----

TYPED_TEST(SetSelections, ZeroBlocksOfAFourByFourMatrix) {
  using T = TypeParam;
  using Call = std::function<void(RowMajorMatrix<T>&)>;
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    Call call;
    RowMajorMatrix<T> want;
  };
  // The inner lambda captures by copy because it runs after this factory has returned; references
  // to the parameters would dangle. The copied spec pointers stay valid since the table passes
  // string literals. The flags go on in the order diagonal only, then off-diagonal only.
  const auto zblock = [](const char* spec, bool d, bool o) -> Call {
    return [=](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroBlockInPlace(m, spec, d, o, nullptr); };
  };
  // Expected to clear entries where exactly one of row and column is in the set. For {1:2} on 4 x
  // 4, (0,1) goes while (0,0) and (1,1) stay. Hence both the empty and the full set must leave the
  // matrix untouched.
  const auto zcblock = [](const char* spec) -> Call {
    return
        [=](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroComplementRowsColsBlockInPlace(m, spec, nullptr); };
  };
  // Expected to clear entries whose row or column is in the set. For {1:2} on 4 x 4 that is 12
  // entries, leaving the four corners.
  const auto zablock = [](const char* spec) -> Call {
    return [=](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroAllRowsColsBlockInPlace(m, spec, nullptr); };
  };
  // Rows and columns get separate sets here, and an entry goes if either one selects it. Row {0}
  // and column [4] on 3 x 5 clear 5 + 2 = 7 entries, as (0,4) is shared.
  const auto rect = [](const char* rspec, const char* cspec) -> Call {
    return [=](RowMajorMatrix<T>& m) {
      DenseRectangularMatrixZeroAllRowsColsBlockInPlace(m, rspec, cspec, nullptr);
    };
  };
  // Ranges include both ends, so {1:2} means 1 and 2, and a bracketed list may be in any order.
  // The full-set rectangular case pairs all rows with no columns, which is already enough to clear
  // the whole matrix.
  const std::vector<Case> cases = {
      {"ZBLOCK", 4, 4, zblock("{1:2}", false, false), OnesExcept<T>(4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}})},
      {"ZBLOCK off-diagonal", 4, 4, zblock("[2,1]", false, true), OnesExcept<T>(4, 4, {{1, 2}, {2, 1}})},
      {"ZBLOCK diagonal", 4, 4, zblock("{1:2}", true, false), OnesExcept<T>(4, 4, {{1, 1}, {2, 2}})},
      {"ZCBLOCK", 4, 4, zcblock("{1:2}"),
       OnesExcept<T>(4, 4, {{0, 1}, {0, 2}, {1, 0}, {2, 0}, {1, 3}, {2, 3}, {3, 1}, {3, 2}})},
      {"ZABLOCK", 4, 4, zablock("{1:2}"),
       OnesExcept<T>(
           4, 4,
           {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}})},
      {"ZBLOCK empty set", 4, 4, zblock("{}", false, false), Ones<T>(4, 4)},
      {"ZCBLOCK empty set", 4, 4, zcblock("{}"), Ones<T>(4, 4)},
      {"ZCBLOCK full set", 4, 4, zcblock("{all}"), Ones<T>(4, 4)},
      {"ZABLOCK empty set", 4, 4, zablock("{}"), Ones<T>(4, 4)},
      {"ZABLOCK full set", 4, 4, zablock("{all}"), RowMajorMatrix<T>::Zero(4, 4)},
      {"rectangular empty sets", 3, 5, rect("{}", "{}"), Ones<T>(3, 5)},
      {"rectangular full sets", 3, 5, rect("{all}", "{}"), RowMajorMatrix<T>::Zero(3, 5)},
      {"rectangular", 3, 5, rect("{0}", "[4]"),
       OnesExcept<T>(3, 5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 4}, {2, 4}})},
      // The one specification read over 3 rows and over 5 columns.
      {"ZABLOCK on 3 x 5", 3, 5, zablock("{1}"),
       OnesExcept<T>(3, 5, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {0, 1}, {2, 1}})},
      {"0 x 0", 0, 0, zblock("{}", false, false), RowMajorMatrix<T>(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new matrix per case, since the call changes it in place and zeros would otherwise carry
    // over.
    RowMajorMatrix<T> m = Ones<T>(c.rows, c.cols);
    c.call(m);
    EXPECT_TRUE(SameBits(m, c.want));
  }
}

// Several inputs are wrong in more than one way, which fixes the order of the checks. On 3 x 5
// with both switches on, the shape is reported; on 4 x 4 with both switches on, the switches are
// reported although {} alone would be accepted.
TYPED_TEST(SetSelections, ZeroBlockErrorsComeInOrderAndChangeNothing) {
  using T = TypeParam;
  using Call = std::function<void(RowMajorMatrix<T>&)>;
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    Call call;
    const char* function;
    std::string text;
    bool nested;  // carries the set parser's exception
  };
  const char* kZ = "DenseSquareMatrixZeroBlockInPlace";
  const char* kZC = "DenseSquareMatrixZeroComplementRowsColsBlockInPlace";
  const char* kZA = "DenseSquareMatrixZeroAllRowsColsBlockInPlace";
  // Also the name expected when the square all-rows-and-columns form gets a 3 x 5 matrix: the
  // error then comes from the rectangular function. On a 4 x 4 matrix the same form reports under
  // its own name.
  const char* kRect = "DenseRectangularMatrixZeroAllRowsColsBlockInPlace";
  // Element 4 on the 3 x 5 matrix fits the five columns but not the three rows, so the expected
  // row message shows that the row set is built first.
  const std::vector<Case> cases = {
      {"ZBLOCK not square before the switches", 3, 5,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroBlockInPlace(m, "{9}", true, true, nullptr); }, kZ,
       "Matrix must be square but instead it is (rows,cols) = (3,5).", false},
      {"ZCBLOCK not square", 3, 5,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroComplementRowsColsBlockInPlace(m, "{1}", nullptr); },
       kZC, "Matrix must be square but instead it is (rows,cols) = (3,5).", false},
      {"both switches before the set, even empty", 4, 4,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroBlockInPlace(m, "{}", true, true, nullptr); }, kZ,
       "Can't have diagonal_only == off_diagonal_only == True", false},
      {"ZBLOCK element out of range", 4, 4,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroBlockInPlace(m, "{7}", false, false, nullptr); }, kZ,
       "Unable to to create set '{7}' with ground set equal to square matrix dimension of 4.", true},
      {"ZCBLOCK malformed", 4, 4,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroComplementRowsColsBlockInPlace(m, "{1:x}", nullptr); },
       kZC, "Unable to to create set '{1:x}' with ground set equal to square matrix dimension of 4.", true},
      {"ZABLOCK element out of range", 4, 4,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroAllRowsColsBlockInPlace(m, "{4}", nullptr); }, kZA,
       "Unable to to create set '{4}' with ground set equal to square matrix dimension of 4.", true},
      {"ZABLOCK on 3 x 5 fails over the rows", 3, 5,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroAllRowsColsBlockInPlace(m, "{4}", nullptr); }, kRect,
       "Unable to to create row set '{4}' with ground set equal to rows of matrix of shape 3 x 5.", true},
      {"column set", 3, 5,
       [](RowMajorMatrix<T>& m) {
         // Row set {0} is valid and column 5 is one past the last index, 4. Row 0 must still hold
         // ones afterwards, so both sets have to be built before anything is cleared.
         DenseRectangularMatrixZeroAllRowsColsBlockInPlace(m, "{0}", "{5}", nullptr);
       },
       kRect, "Unable to to create col set '{5}' with ground set equal to cols of matrix of shape 3 x 5.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = Ones<T>(c.rows, c.cols);
    try {
      c.call(m);
      // ADD_FAILURE records the failure without leaving the test, so the check that the matrix is
      // unchanged still runs for this case.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(IsSourceMessage(e.what(), c.function, c.text));
      bool has_nested = false;
      try {
        // Does nothing when the exception carries no nested one, so the flag stays false for the
        // shape and switch errors. For set errors it throws the stored cause into the handler
        // below.
        std::rethrow_if_nested(e);
      } catch (const std::exception& cause) {
        has_nested = true;
        // The cause must have its own text, which rules out a wrapper that merely nests a copy of
        // its own message.
        EXPECT_NE(ParseSourceMessage(cause.what()).text, c.text);
      }
      EXPECT_EQ(has_nested, c.nested);
    }
    EXPECT_TRUE(SameBits(m, Ones<T>(c.rows, c.cols)));
  }
}

// The row set draws from the engine before the column set.
TYPED_TEST(SetSelections, ASeededEngineReproducesTheRowSetThenTheColumnSet) {
  using T = TypeParam;
  std::mt19937 engine(2026);
  std::mt19937 replay(2026);
  // Must mirror the order of the call under test: rows over 8 first, then columns over 6. Swapping
  // these two lines would feed different draws to each set and change the expected zeros.
  const auto rows = CreateSetFromStringOrLoadFromJSONFile("{RAND(3)}", 8, &replay, 0);
  const auto cols = CreateSetFromStringOrLoadFromJSONFile("{RAND(2)}", 6, &replay, 0);
  RowMajorMatrix<T> want = Ones<T>(8, 6);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 6; ++j) {
      if (rows->contains(i) || cols->contains(j)) want(i, j) = T(0);
    }
  }
  RowMajorMatrix<T> m = Ones<T>(8, 6);
  DenseRectangularMatrixZeroAllRowsColsBlockInPlace(m, "{RAND(3)}", "{RAND(2)}", &engine);
  EXPECT_TRUE(SameBits(m, want));
  // Equal engine states mean the call consumed just as many draws as the replay, with none extra
  // after the sets were built.
  EXPECT_EQ(engine, replay);
}

// ---- Row subset ----

template <typename T>
class RowSelections : public ::testing::Test {};
using AllTypes = ::testing::Types<float, double, int>;
// Adds int, because selecting and copying rows without noise needs no floating-point arithmetic.
TYPED_TEST_SUITE(RowSelections, AllTypes);

// With the lazy flag on, the stored matrix stands for its transpose, so the set is read over
// stored columns. A true result then comes with the transpose carried out; a false one leaves the
// storage as it was, with the transpose still pending.
TYPED_TEST(RowSelections, RowSubset) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> stored;
    const char* spec;
    bool lazy;
    bool result;
    RowMajorMatrix<T> want;
  };
  const RowMajorMatrix<T> four_by_three = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  const RowMajorMatrix<T> three_by_five =
      MatrixOf<T>({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}});
  // Rows keep their stored order whatever the order in the list: [2,0] gives row 0, then row 2. A
  // set covering everything returns false, and {0:4} counts as such over five stored columns. The
  // empty set returns true and leaves 0 x 3, but on a 0 x 0 matrix it is also the full set, so
  // false is expected.
  const std::vector<Case> cases = {
      {"listed out of order", four_by_three, "[2,0]", false, true, MatrixOf<T>({{1, 2, 3}, {7, 8, 9}})},
      {"full set", four_by_three, "{all}", false, false, four_by_three},
      {"full set with a pending transpose", three_by_five, "{0:4}", true, false, three_by_five},
      {"empty set", four_by_three, "{}", false, true, RowMajorMatrix<T>(0, 3)},
      {"empty set with a pending transpose", three_by_five, "{}", true, true, RowMajorMatrix<T>(0, 3)},
      {"stored columns 0 and 4", three_by_five, "[0,4]", true, true, MatrixOf<T>({{1, 6, 11}, {5, 10, 15}})},
      {"square with a pending transpose", MatrixOf<T>({{1, 2}, {3, 4}}), "{1}", true, true,
       MatrixOf<T>({{2, 4}})},
      {"0 x 0", RowMajorMatrix<T>(0, 0), "{}", false, false, RowMajorMatrix<T>(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = c.stored;
    EXPECT_EQ(MatrixRowSubsetInPlace(m, c.spec, c.lazy, nullptr), c.result);
    EXPECT_TRUE(SameBits(m, c.want));
  }
}

// Set errors pass through unchanged: the parser's own exception, not one of this function's.
TYPED_TEST(RowSelections, SetErrorsPassThroughAndChangeNothing) {
  using T = TypeParam;
  const RowMajorMatrix<T> stored = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy);
    // Each spec is the first index out of range for its mode: the stored matrix has 2 rows and 3
    // columns. With the lazy flag, {2} would be a valid element and no exception would come.
    const char* spec = lazy ? "{3}" : "{2}";
    RowMajorMatrix<T> m = stored;
    try {
      MatrixRowSubsetInPlace(m, spec, lazy, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_NE(ParseSourceMessage(e.what()).function, "MatrixRowSubsetInPlace");
    }
    try {
      // Reuses the matrix from the first call, so the single comparison at the end covers both
      // functions.
      MatrixRowDuplicateAtEndInPlace(m, spec, lazy, nullptr, 0, 0);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_NE(ParseSourceMessage(e.what()).function, "MatrixRowDuplicateAtEndInPlace");
    }
    EXPECT_TRUE(SameBits(m, stored));
  }
}

// A dimension past INT_MAX cannot be a set's ground size: cut to its low 32 bits, 2^32 + 3 rows were
// read as 3. A matrix without columns (or rows) of that size holds no memory, so it can be tried.
constexpr Eigen::Index kBeyondInt = (Eigen::Index{1} << 32) + 3;
// The message must show the dimension uncut: 4294967296 + 3 = 4294967299.
constexpr const char* kBeyondIntText =
    "Matrix dimension 4294967299 is larger than the largest set ground size 2147483647.";

TYPED_TEST(RowSelections, ADimensionBeyondIntIsRefusedBeforeAnyChange) {
  using T = TypeParam;
  using Call = std::function<bool(RowMajorMatrix<T>&)>;
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    Call call;
    const char* function;
  };
  const char* kSubset = "MatrixRowSubsetInPlace";
  const char* kDuplicate = "MatrixRowDuplicateAtEndInPlace";
  // Specs are chosen so that a cut dimension would show. Over 3 rows {all} would succeed, and [5]
  // would fail with a range error instead of this text. With a pending transpose the stored
  // columns are the dimension that counts.
  const std::vector<Case> cases = {
      {"subset of all rows", kBeyondInt, 0,
       [](RowMajorMatrix<T>& m) { return MatrixRowSubsetInPlace(m, "{all}", false, nullptr); }, kSubset},
      {"subset of all rows, pending transpose", 0, kBeyondInt,
       [](RowMajorMatrix<T>& m) { return MatrixRowSubsetInPlace(m, "{all}", true, nullptr); }, kSubset},
      {"duplicate all rows", kBeyondInt, 0,
       [](RowMajorMatrix<T>& m) { return MatrixRowDuplicateAtEndInPlace(m, "{all}", false, nullptr, 0, 0); },
       kDuplicate},
      {"duplicate row 5", kBeyondInt, 0,
       [](RowMajorMatrix<T>& m) { return MatrixRowDuplicateAtEndInPlace(m, "[5]", false, nullptr, 0, 0); },
       kDuplicate},
      {"duplicate row 5, pending transpose", 0, kBeyondInt,
       [](RowMajorMatrix<T>& m) { return MatrixRowDuplicateAtEndInPlace(m, "[5]", true, nullptr, 0, 0); },
       kDuplicate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m(c.rows, c.cols);
    try {
      c.call(m);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(IsSourceMessage(e.what(), c.function, kBeyondIntText)) << e.what();
    }
    // These matrices hold no elements, so the shape is all there is to compare.
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
  }
}

TYPED_TEST(SetSelections, ZeroBlocksRefuseADimensionBeyondIntBeforeAnyChange) {
  using T = TypeParam;
  using Call = std::function<void(RowMajorMatrix<T>&)>;
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    Call call;
  };
  // The empty sets select nothing, yet the dimension must still be refused, so the size check
  // cannot sit behind a shortcut for empty sets. In the second case 0 rows are acceptable and the
  // columns cause the error.
  const std::vector<Case> cases = {
      {"rows", kBeyondInt, 0,
       [](RowMajorMatrix<T>& m) {
         DenseRectangularMatrixZeroAllRowsColsBlockInPlace(m, "{}", "{}", nullptr);
       }},
      {"cols", 0, kBeyondInt,
       [](RowMajorMatrix<T>& m) {
         DenseRectangularMatrixZeroAllRowsColsBlockInPlace(m, "{}", "{}", nullptr);
       }},
      {"square form on a non-square matrix", kBeyondInt, 0,
       [](RowMajorMatrix<T>& m) { DenseSquareMatrixZeroAllRowsColsBlockInPlace(m, "[5]", nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m(c.rows, c.cols);
    try {
      c.call(m);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(
          IsSourceMessage(e.what(), "DenseRectangularMatrixZeroAllRowsColsBlockInPlace", kBeyondIntText))
          << e.what();
    }
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
  }
}

// ---- Row duplication ----

TYPED_TEST(RowSelections, RowDuplicationWithoutNoise) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> stored;
    const char* spec;
    bool lazy;
    bool result;
    RowMajorMatrix<T> want;
  };
  const RowMajorMatrix<T> three_by_two = MatrixOf<T>({{1, 2}, {3, 4}, {5, 6}});
  const RowMajorMatrix<T> two_by_three = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}});
  // Copies go after the existing rows in ascending order, so [2,0] appends {1,2} and then {5,6}.
  // With a pending transpose, stored column 1 of the 2 x 3 matrix is row {2,5} of the 3 x 2
  // result, and that row is appended. Here the empty set is the case that returns false and leaves
  // the storage untransposed.
  const std::vector<Case> cases = {
      {"two rows", three_by_two, "[2,0]", false, true, MatrixOf<T>({{1, 2}, {3, 4}, {5, 6}, {1, 2}, {5, 6}})},
      {"empty set", three_by_two, "{}", false, false, three_by_two},
      {"empty set with a pending transpose", two_by_three, "{}", true, false, two_by_three},
      {"stored column 1", two_by_three, "{1}", true, true, MatrixOf<T>({{1, 4}, {2, 5}, {3, 6}, {2, 5}})},
      {"full set doubles", three_by_two, "{all}", false, true,
       MatrixOf<T>({{1, 2}, {3, 4}, {5, 6}, {1, 2}, {3, 4}, {5, 6}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> m = c.stored;
    // Mean 0 and deviation 0 ask for no noise, which is why the int run is accepted here.
    EXPECT_EQ(MatrixRowDuplicateAtEndInPlace(m, c.spec, c.lazy, nullptr, 0, 0), c.result);
    EXPECT_TRUE(SameBits(m, c.want));
  }
}

// Element 1 is valid over both 2 rows and 3 columns, so the noise is the sole reason for refusal
// in either mode. The comparison after it also shows that a pending transpose was not carried out
// first.
TEST(RowDuplication, IntegerNoiseIsRefusedBeforeAnyChange) {
  const RowMajorMatrix<int> stored = MatrixOf<int>({{1, 2, 3}, {4, 5, 6}});
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy);
    RowMajorMatrix<int> m = stored;
    EXPECT_THROW_SOURCE_MESSAGE(MatrixRowDuplicateAtEndInPlace(m, "{1}", lazy, nullptr, 0, 0.5),
                                std::invalid_argument, "MatrixRowDuplicateAtEndInPlace",
                                "Unable to add Gaussian noise to an integer-only matrix.");
    EXPECT_TRUE(SameBits(m, stored));
    // An empty set returns before the noise is considered.
    EXPECT_FALSE(MatrixRowDuplicateAtEndInPlace(m, "{}", lazy, nullptr, 0, 0.5));
    EXPECT_TRUE(SameBits(m, stored));
  }
}

// The noise of copy j, column c is the next standard normal value times stdev plus mean, drawn from
// one distribution in row-then-column order after the set is built.
template <typename T>
RowMajorMatrix<T> ExpectedWithNoise(const RowMajorMatrix<T>& m, const std::vector<int>& copied,
                                    std::mt19937& engine, double mean, double stdev) {
  // Expects the copied indices in ascending order and an engine already moved past any draws for
  // the set. The engine is taken by reference so that the caller can compare its state afterwards.
  RowMajorMatrix<T> want(m.rows() + static_cast<Eigen::Index>(copied.size()), m.cols());
  want.topRows(m.rows()) = m;
  // One distribution serves all copies. An implementation may produce values in pairs and hold one
  // back, so with three columns a new distribution per row could drop a value and shift later
  // draws.
  std::normal_distribution<T> standard(T(0), T(1));
  for (std::size_t j = 0; j < copied.size(); ++j) {
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
      // Scale and shift are converted to the element type first, keeping the arithmetic in that
      // precision so the results can match exactly. A draw is taken even when the deviation is 0.
      const T noise = standard(engine) * static_cast<T>(stdev) + static_cast<T>(mean);
      want(m.rows() + static_cast<Eigen::Index>(j), c) = m(copied[j], c) + noise;
    }
  }
  return want;
}

TYPED_TEST(SetSelections, RowDuplicationWithNoise) {
  using T = TypeParam;
  const RowMajorMatrix<T> stored = MatrixOf<T>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  struct Case {
    const char* label;
    double mean, stdev;
  };
  // A deviation of 0 with mean 1 still counts as noise: row {1,2,3} is copied as {2,3,4}, and the
  // engine must advance all the same. The negative deviation turns a draw z into -2 - 0.5z, which
  // works because a standard normal is scaled; std::normal_distribution itself requires a positive
  // deviation.
  for (const Case& c : {Case{"standard", 0, 1}, Case{"constant shift", 1, 0}, Case{"mirrored", -2, -0.5}}) {
    SCOPED_TRACE(c.label);
    std::mt19937 engine(99);
    std::mt19937 replay(99);
    RowMajorMatrix<T> m = stored;
    EXPECT_TRUE(MatrixRowDuplicateAtEndInPlace(m, "[2,0]", false, &engine, c.mean, c.stdev));
    EXPECT_TRUE(SameBits(m, ExpectedWithNoise(stored, {0, 2}, replay, c.mean, c.stdev)));
    EXPECT_EQ(engine, replay);
  }
  // A null engine draws the noise from one seeded 12345.
  std::mt19937 fixed(12345);
  RowMajorMatrix<T> m = stored;
  EXPECT_TRUE(MatrixRowDuplicateAtEndInPlace(m, "{1}", true, nullptr, 0, 1));
  // The template argument is spelled out because transpose() returns an Eigen expression, from
  // which T cannot be deduced. The copied row is stored column 1, {2,5,8}, plus noise.
  EXPECT_TRUE(SameBits(m, ExpectedWithNoise<T>(stored.transpose(), {1}, fixed, 0, 1)));
  // The noise follows the set's own draws from the same engine.
  std::mt19937 engine(5);
  std::mt19937 replay(5);
  // Drawn from the replay engine before the noise, as the call does; the ground size 3 is the row
  // count.
  const auto set = CreateSetFromStringOrLoadFromJSONFile("{RAND(2)}", 3, &replay, 0);
  std::vector<int> copied;
  // Walking upwards gives the ascending order in which the copies are appended and their noise is
  // drawn.
  for (int i = 0; i < 3; ++i) {
    if (set->contains(i)) copied.push_back(i);
  }
  m = stored;
  EXPECT_TRUE(MatrixRowDuplicateAtEndInPlace(m, "{RAND(2)}", false, &engine, 0.5, 2));
  EXPECT_TRUE(SameBits(m, ExpectedWithNoise(stored, copied, replay, 0.5, 2)));
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
