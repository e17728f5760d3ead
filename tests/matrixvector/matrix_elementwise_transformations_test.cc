/*
 * Compares the in-place elementwise transformations with reference results, in float and double. A
 * shared list pairs each operation that takes the diagonal and off-diagonal switches with a scalar
 * reference, and the first three tests run through that list to cover refusals, the choice of
 * entries and the 1 x 1 case. Further tests pin down signed zeros, NaN, the gamma shortcut and the
 * shifted inverse, which takes no switches. The last test checks that a large matrix gets the same
 * bits under each tiling setting as from one pass over its storage.
 */
#include "matrixvector/matrix_elementwise_transformations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/elementwise_vector_kernels.h"
#include "support/source_message.h"
#include "support/tiled_pass_settings.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// Fills the storage in order, so the values read row by row: for a 2 x 2 matrix the second value
// lands at (0, 1). The list must hold at least rows * cols values, since its length is not
// checked.
template <typename T>
RowMajorMatrix<T> Matrix(Eigen::Index rows, Eigen::Index cols, std::vector<T> values) {
  RowMajorMatrix<T> M(rows, cols);
  for (Eigen::Index i = 0; i < M.size(); ++i) M.data()[i] = values[static_cast<size_t>(i)];
  return M;
}

// Bit-for-bit equality, so that NaN equals NaN and -0 differs from +0.
template <typename T>
bool IdenticalBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool IdenticalBits(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B) {
  // The shapes must be compared first: a 2 x 3 and a 3 x 2 matrix have the same size, and the flat
  // loop below would take them for equal when their storage matches.
  if (A.rows() != B.rows() || A.cols() != B.cols()) return false;
  for (Eigen::Index i = 0; i < A.size(); ++i)
    if (!IdenticalBits(A.data()[i], B.data()[i])) return false;
  return true;
}

// Each operation with its scalar reference, computed here with the C library in T.
template <typename T>
struct Operation {
  // Also serves as the function name expected in the source message of a refusal, so it has to
  // match the called function exactly.
  const char* name;
  // The two flags are diagonal_only and off_diagonal_only, in that order; any other parameter of
  // the operation is fixed inside the lambda.
  std::function<void(RowMajorMatrix<T>&, bool, bool)> apply;
  std::function<T(T)> reference;
  bool exact;  // the whole-matrix pass gives the C library's result to the bit
};

// The constants bound in an apply lambda are repeated in its reference, so the two must be changed
// together. The exact flag is false for exp, log and log1p, whose whole-matrix results are
// compared within a tolerance.
template <typename T>
std::vector<Operation<T>> Operations() {
  return {
      {"ApplyAbsInPlace", [](RowMajorMatrix<T>& M, bool d, bool o) { ApplyAbsInPlace(M, d, o); },
       [](T x) { return std::fabs(x); }, true},
      {"ApplySqInPlace", [](RowMajorMatrix<T>& M, bool d, bool o) { ApplySqInPlace(M, d, o); },
       [](T x) { return x * x; }, true},
      {"ApplyExpInPlace", [](RowMajorMatrix<T>& M, bool d, bool o) { ApplyExpInPlace(M, d, o); },
       [](T x) { return std::exp(x); }, false},
      {"ApplyLogInPlace", [](RowMajorMatrix<T>& M, bool d, bool o) { ApplyLogInPlace(M, d, o); },
       [](T x) { return std::log(x); }, false},
      {"ApplyLog1pInPlace", [](RowMajorMatrix<T>& M, bool d, bool o) { ApplyLog1pInPlace(M, d, o); },
       [](T x) { return std::log1p(x); }, false},
      {"ApplyLinearTransformElementwiseInPlace",
       [](RowMajorMatrix<T>& M, bool d, bool o) {
         ApplyLinearTransformElementwiseInPlace(M, 0.1, -2.5, d, o);
       },
       // the float product uses the float nearest 0.1, rounded before the sum
       [](T x) { return static_cast<T>(x * static_cast<T>(0.1)) + static_cast<T>(-2.5); }, true},
      {"ApplyGammaCorrectionInPlace",
       [](RowMajorMatrix<T>& M, bool d, bool o) { ApplyGammaCorrectionInPlace(M, 0.7, d, o); },
       [](T x) { return std::pow(x, static_cast<T>(0.7)); }, true},
  };
}

template <typename T>
class ElementwiseTransforms : public ::testing::Test {};
using ScalarTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ElementwiseTransforms, ScalarTypes);

TYPED_TEST(ElementwiseTransforms, ChecksTheSwitchesBeforeAnyEntryChanges) {
  using T = TypeParam;
  struct Case {
    const char* label;
    Eigen::Index rows, cols;
    bool diagonal_only, off_diagonal_only;
    const char* message;  // null: accepted
  };
  // Both switches together are refused whatever the shape. The 2x3 case expects this message and
  // not the one about square matrices, which fixes the order of the two checks, and the 0x0 case
  // shows that being square and empty does not help.
  const char* kBoth = "Can't have diagonal_only == off_diagonal_only == True";
  for (const Case& c : {
           Case{"both on 2x3", 2, 3, true, true, kBoth},
           Case{"both on 0x0", 0, 0, true, true, kBoth},
           Case{"diagonal on 2x3", 2, 3, true, false,
                "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 2 "
                "x 3."},
           Case{"off-diagonal on 3x2", 3, 2, false, true,
                "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 3 "
                "x 2."},
           Case{"diagonal on 0x3", 0, 3, true, false,
                "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 0 "
                "x 3."},
           Case{"neither on 0x3", 0, 3, false, false, nullptr},
           Case{"diagonal on 0x0", 0, 0, true, false, nullptr},
           Case{"off-diagonal on 0x0", 0, 0, false, true, nullptr},
       }) {
    // Each case runs against each listed operation, so a new entry in the list is held to the same
    // refusals and messages. A 0x3 matrix has no entry to change, yet a switch on it is still
    // refused because the rule concerns the shape.
    for (const Operation<T>& op : Operations<T>()) {
      SCOPED_TRACE(std::string(c.label) + " " + op.name);
      std::vector<T> values(static_cast<size_t>(c.rows * c.cols));
      // The values run -0.5, 0.5, 1.5 and so on. The negative start matters for abs, which would
      // leave a matrix of positive values looking untouched even if it had run.
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(-0.5 + static_cast<double>(i));
      const RowMajorMatrix<T> before = Matrix<T>(c.rows, c.cols, values);
      RowMajorMatrix<T> M = before;
      if (c.message == nullptr) {
        EXPECT_NO_THROW(op.apply(M, c.diagonal_only, c.off_diagonal_only));
      } else {
        EXPECT_THROW_SOURCE_MESSAGE(op.apply(M, c.diagonal_only, c.off_diagonal_only), std::invalid_argument,
                                    op.name, c.message);
        EXPECT_TRUE(IdenticalBits(M, before));
      }
    }
  }
}

TYPED_TEST(ElementwiseTransforms, TransformTheWholeMatrixTheDiagonalOrTheRest) {
  using T = TypeParam;
  // The negative values sit off the diagonal, at (1, 0) and (2, 1). There log and the fractional
  // power give NaN, while log1p gives NaN only for -4, since 1 - 0.75 is still positive.
  const std::vector<T> values = {T(0.25), T(1.5), T(2), T(-0.75), T(0.5), T(3), T(1e-3), T(-4), T(0.9)};
  const RowMajorMatrix<T> before = Matrix<T>(3, 3, values);
  for (const Operation<T>& op : Operations<T>()) {
    // Mode 0 leaves both switches off and transforms the whole matrix, mode 1 sets diagonal_only
    // and mode 2 sets off_diagonal_only.
    for (int mode = 0; mode < 3; ++mode) {
      const bool diagonal_only = mode == 1;
      const bool off_diagonal_only = mode == 2;
      SCOPED_TRACE(std::string(op.name) + (diagonal_only       ? " diagonal"
                                           : off_diagonal_only ? " off-diagonal"
                                                               : ""));
      RowMajorMatrix<T> M = before;
      op.apply(M, diagonal_only, off_diagonal_only);
      for (Eigen::Index i = 0; i < 3; ++i) {
        for (Eigen::Index j = 0; j < 3; ++j) {
          const bool transformed = diagonal_only ? i == j : off_diagonal_only ? i != j : true;
          // Entries outside the selected part must keep their input value, which is why before is
          // kept apart from the matrix being transformed.
          const T want = transformed ? op.reference(before(i, j)) : before(i, j);
          // The diagonal pass runs the scalar C function; the whole pass may use a vectorised form that
          // agrees with it to a few units in the last place.
          if (!transformed || op.exact || diagonal_only) {
            // Two NaNs may differ in sign or payload, so a NaN is accepted for a NaN; other values
            // must agree to the bit, including the sign of a zero.
            EXPECT_TRUE(IdenticalBits(M(i, j), want) || (std::isnan(M(i, j)) && std::isnan(want)))
                << "(" << i << "," << j << ") " << M(i, j) << " vs " << want;
          } else if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(M(i, j)));
          } else {
            // The bound is relative to the expected value: for exp(2), about 7.39, it is 4 * 7.39
            // epsilons.
            EXPECT_NEAR(M(i, j), want, 4 * std::numeric_limits<T>::epsilon() * std::fabs(want))
                << "(" << i << "," << j << ")";
          }
        }
      }
    }
  }
}

TYPED_TEST(ElementwiseTransforms, OneByOneAndDomainEdges) {
  using T = TypeParam;
  constexpr T kInf = std::numeric_limits<T>::infinity();
  for (const Operation<T>& op : Operations<T>()) {
    SCOPED_TRACE(op.name);
    RowMajorMatrix<T> M = Matrix<T>(1, 1, {T(0.5)});
    // The off-diagonal call has to come first: it must leave 0.5 in place, and the diagonal call
    // then starts from that same value.
    op.apply(M, false, true);
    EXPECT_EQ(M(0, 0), T(0.5));  // nothing lies off the diagonal
    op.apply(M, true, false);
    EXPECT_TRUE(IdenticalBits(M(0, 0), op.reference(T(0.5))));
  }
  // The logarithm of 0 and -1 on the diagonal; the off-diagonal form keeps them.
  RowMajorMatrix<T> L = Matrix<T>(2, 2, {T(0), T(1), T(std::exp(1.0)), T(-1)});
  // K has to be copied before L is transformed, so that both forms start from the same input.
  RowMajorMatrix<T> K = L;
  ApplyLogInPlace(L, true, false);
  EXPECT_EQ(L(0, 0), -kInf);
  EXPECT_TRUE(std::isnan(L(1, 1)));
  EXPECT_EQ(L(0, 1), T(1));
  ApplyLogInPlace(K, false, true);
  EXPECT_EQ(K(0, 0), T(0));
  EXPECT_EQ(K(1, 1), T(-1));
  EXPECT_EQ(K(0, 1), T(0));
  // The input is e rounded to T, so its logarithm is only close to 1, whereas log(1) above is
  // compared with exactly 0.
  EXPECT_NEAR(K(1, 0), T(1), 2 * std::numeric_limits<T>::epsilon());
}

TYPED_TEST(ElementwiseTransforms, SignedZeroAndNaN) {
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  RowMajorMatrix<T> A = Matrix<T>(1, 3, {T(-0.0), nan, T(-2)});
  ApplyAbsInPlace(A, false, false);
  // An ordinary comparison would accept -0 as equal to 0; comparing bits shows that the sign was
  // really cleared.
  EXPECT_TRUE(IdenticalBits(A(0, 0), T(0)));
  EXPECT_TRUE(std::isnan(A(0, 1)));
  EXPECT_EQ(A(0, 2), T(2));
  // slope 1 and offset 0 still visit every entry: -0 + 0 is +0.
  RowMajorMatrix<T> L = Matrix<T>(1, 3, {T(-0.0), T(-7.25), T(1e-30)});
  ApplyLinearTransformElementwiseInPlace(L, 1.0, 0.0, false, false);
  EXPECT_TRUE(IdenticalBits(L, Matrix<T>(1, 3, {T(0), T(-7.25), T(1e-30)})));
}

TYPED_TEST(ElementwiseTransforms, GammaIsThePowerFunctionWithAShortcutAtOne) {
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  RowMajorMatrix<T> M = Matrix<T>(2, 2, {T(-4), T(0.25), T(9), T(0)});
  ApplyGammaCorrectionInPlace(M, 0.5, false, false);
  EXPECT_TRUE(std::isnan(M(0, 0)));  // a negative base with a fractional exponent
  // The square roots of 0.25 and 9 are exactly representable, so these entries are compared
  // without a tolerance.
  EXPECT_EQ(M(0, 1), T(0.5));
  EXPECT_EQ(M(1, 0), T(3));
  EXPECT_EQ(M(1, 1), T(0));
  // gamma 1 returns at once, but only after the switch checks.
  RowMajorMatrix<T> U = Matrix<T>(1, 2, {T(-0.0), nan});
  const RowMajorMatrix<T> before = U;
  ApplyGammaCorrectionInPlace(U, 1.0, false, false);
  EXPECT_TRUE(IdenticalBits(U, before));
  EXPECT_THROW_SOURCE_MESSAGE(
      ApplyGammaCorrectionInPlace(U, 1.0, true, false), std::invalid_argument, "ApplyGammaCorrectionInPlace",
      "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape 1 x 2.");
  // The matrix is not square either, so this message shows that the clash of switches is reported
  // before the shape, even at gamma 1.
  EXPECT_THROW_SOURCE_MESSAGE(ApplyGammaCorrectionInPlace(U, 1.0, true, true), std::invalid_argument,
                              "ApplyGammaCorrectionInPlace",
                              "Can't have diagonal_only == off_diagonal_only == True");
  // A NaN gamma is no shortcut: pow(x, NaN) is NaN except for x = 1.
  RowMajorMatrix<T> N = Matrix<T>(1, 2, {T(1), T(2)});
  ApplyGammaCorrectionInPlace(N, std::numeric_limits<double>::quiet_NaN(), false, false);
  EXPECT_EQ(N(0, 0), T(1));
  EXPECT_TRUE(std::isnan(N(0, 1)));
}

TYPED_TEST(ElementwiseTransforms, ShiftedInverse) {
  using T = TypeParam;
  constexpr T kInf = std::numeric_limits<T>::infinity();
  RowMajorMatrix<T> M = Matrix<T>(2, 2, {T(4), T(-0.5), T(0.5), T(1)});
  ApplyShiftedInverseInPlace(M, T(0.5));
  // Each entry x becomes 1 / (x + 0.5): 4 gives 1 / 4.5, and -0.5 gives 1 / 0, which is infinity
  // and not an error.
  EXPECT_TRUE(IdenticalBits(M, Matrix<T>(2, 2, {T(1) / T(4.5), kInf, T(1), T(1) / T(1.5)})));
  RowMajorMatrix<T> Z = Matrix<T>(1, 2, {T(4), T(-0.0)});
  ApplyShiftedInverseInPlace(Z, T(0));
  EXPECT_EQ(Z(0, 0), T(0.25));
  EXPECT_EQ(Z(0, 1), kInf);  // -0 + 0 is +0
  RowMajorMatrix<T> E(0, 3);
  // An empty matrix is accepted and keeps its 0 x 3 shape.
  ApplyShiftedInverseInPlace(E, T(1));
  EXPECT_EQ(E.rows(), 0);
  EXPECT_EQ(E.cols(), 3);
}

// The whole-matrix passes run in element tiles on the library's threads. Over a matrix long enough
// for them (613 x 541 entries, ragged against the tiles and the packets), each gives the bits of one
// pass over the whole storage, at every thread limit and with huge pages on or off.
TYPED_TEST(ElementwiseTransforms, WholePassesOnThreadsGiveTheOnePassBits) {
  using T = TypeParam;
  using M = RowMajorMatrix<T>;
  M in(613, 541);
  // The fixed seed repeats the same random sequence in each run, so a mismatch can be reproduced.
  std::mt19937 random(66);
  // The range reaches below -1, so log, log1p and the power also meet inputs that give NaN, and a
  // large part of the matrix exercises the NaN rule of the comparison.
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  for (Eigen::Index k = 0; k < in.size(); ++k) in.data()[k] = static_cast<T>(uniform(random));
  // The special values go to the first entry, the last entry and one in between, so both ends of
  // the storage are covered.
  in(0, 0) = std::numeric_limits<T>::quiet_NaN();
  in(612, 540) = T(0);
  in(100, 7) = std::numeric_limits<T>::infinity();
  struct Case {
    const char* label;
    std::function<void(M&)> tiled;
    // The reference must use the same arithmetic as the library's pass, not merely the same
    // function: a scalar exp may differ from a vectorised one in the last place, and the
    // comparison is of bits.
    std::function<void(M&)> one_pass;
  };
  // Gamma takes the scalar power entry by entry, with the exponent rounded to T first. 1.7 also
  // keeps clear of the shortcut at gamma 1.
  const auto pow_each = [](M& A) {
    for (Eigen::Index k = 0; k < A.size(); ++k) A.data()[k] = std::pow(A.data()[k], T(1.7));
  };
  for (const Case& c : {
           Case{"abs", [](M& A) { ApplyAbsInPlace(A, false, false); },
                [](M& A) { A.array() = A.array().abs(); }},
           Case{"square", [](M& A) { ApplySqInPlace(A, false, false); },
                [](M& A) { A.array() = A.array().square(); }},
           Case{"exp", [](M& A) { ApplyExpInPlace(A, false, false); },
                [](M& A) {
                  // For exp and log, float goes through the project's own vector kernels and
                  // double through Eigen's array functions.
                  if constexpr (std::is_same_v<T, float>) {
                    elementwise_vector_kernels::ExpOfFloats(A.data(), A.size());
                  } else {
                    A.array() = A.array().exp();
                  }
                }},
           Case{"log", [](M& A) { ApplyLogInPlace(A, false, false); },
                [](M& A) {
                  if constexpr (std::is_same_v<T, float>) {
                    elementwise_vector_kernels::LogOfFloats(A.data(), A.size());
                  } else {
                    A.array() = A.array().log();
                  }
                }},
           Case{"log1p", [](M& A) { ApplyLog1pInPlace(A, false, false); },
                [](M& A) {
                  // The choice is the other way round here: float uses Eigen's array form, while
                  // double calls the C library for each entry.
                  if constexpr (std::is_same_v<T, float>) {
                    A.array() = A.array().log1p();
                  } else {
                    for (Eigen::Index k = 0; k < A.size(); ++k) A.data()[k] = std::log1p(A.data()[k]);
                  }
                }},
           Case{"linear", [](M& A) { ApplyLinearTransformElementwiseInPlace(A, 0.3, -2.0, false, false); },
                [](M& A) { A.array() = A.array() * T(0.3) + T(-2.0); }},
           Case{"gamma", [](M& A) { ApplyGammaCorrectionInPlace(A, 1.7, false, false); }, pow_each},
           Case{"shifted inverse", [](M& A) { ApplyShiftedInverseInPlace(A, T(0.25)); },
                [](M& A) { A.array() = T(1) / (A.array() + T(0.25)); }},
       }) {
    SCOPED_TRACE(c.label);
    // The expected result is computed once, outside the loop over settings, so each thread limit
    // and page setting is held to the same bits.
    M want = in;
    c.one_pass(want);
    ::tarnella::testing::ForEachTiledPassSetting([&] {
      // Each setting needs a fresh copy of the input, since the previous run has overwritten its
      // own.
      M got = in;
      c.tiled(got);
      // Every entry's bits, but of a NaN only that it is one: the test's own unoptimised Eigen may
      // give a NaN of the other sign than the library's optimised one does (log1p of NaN does).
      Eigen::Index differing = 0;
      for (Eigen::Index k = 0; k < want.size(); ++k) {
        const T g = got.data()[k];
        const T w = want.data()[k];
        // If only the result is NaN, the bits differ from the expected number and the entry still
        // counts as differing.
        const bool same = std::isnan(w) ? std::isnan(g) : std::memcmp(&g, &w, sizeof(T)) == 0;
        differing += same ? 0 : 1;
      }
      // Counting first gives one failure per setting instead of up to 331633, one for each entry.
      EXPECT_EQ(differing, 0);
    });
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
