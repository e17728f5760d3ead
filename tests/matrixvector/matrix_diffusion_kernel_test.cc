/*
 * Checks, in float and double, that the kernel computed in place is the inverse of M, which has
 * the affinities subtracted everywhere and decay plus the row sum added on the diagonal. One table
 * holds kernels small enough to invert by hand, the other holds inputs that must throw and leave
 * the matrix untouched. Both tests work on a copy of the table's matrix, because the call
 * overwrites its argument.
 */
#include "matrixvector/matrix_diffusion_kernel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_test_helpers.h"
#include "support/source_message.h"

namespace tarnella::matrixinplacetransformations {
namespace {

using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Near;
using ::tarnella::testing::SameBits;
using ::tarnella::testing::Tolerance;

template <typename T>
class DiffusionKernel : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DiffusionKernel, FloatingTypes);

TYPED_TEST(DiffusionKernel, SmallKernelsWorkedByHand) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> a;
    double decay;
    RowMajorMatrix<T> want;
  };
  for (const Case& c : {
           // M = [(-3 + 2) + 3] = [2].
           Case{"1 x 1", MatrixOf<T>({{3}}), 2.0, MatrixOf<T>({{0.5}})},
           // M = [[2, -1], [-1, 2]], whose inverse is [[2, 1], [1, 2]] / 3.
           Case{"symmetric", MatrixOf<T>({{0, 1}, {1, 0}}), 1.0,
                MatrixOf<T>({{2.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3}})},
           // The diagonal cancels against its share of the row sums.
           Case{"symmetric with a diagonal", MatrixOf<T>({{5, 1}, {1, 7}}), 1.0,
                MatrixOf<T>({{2.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3}})},
           // Row sums (2, 0): M = [[3, -2], [0, 1]], whose inverse is [[1/3, 2/3], [0, 1]].
           Case{"non-symmetric", MatrixOf<T>({{0, 2}, {0, 0}}), 1.0,
                MatrixOf<T>({{1.0 / 3, 2.0 / 3}, {0, 1}})},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> a = c.a;
    ApplyDiffusionKernelInPlace(a, c.decay);
    // Entries such as 1/3 have no exact binary form and the inversion rounds, so the comparison
    // allows a tolerance that scales with the type.
    EXPECT_TRUE(Near(a, c.want, 8 * Tolerance<T>()));
  }
  RowMajorMatrix<T> empty(0, 0);
  // With no rows there is nothing to invert, so decay 0 is accepted here although it is refused
  // for a 1 x 1 matrix.
  ApplyDiffusionKernelInPlace(empty, 0.0);
  EXPECT_EQ(empty.size(), 0);
}

TYPED_TEST(DiffusionKernel, RefusalsLeaveTheMatrixAsItWas) {
  using T = TypeParam;
  struct Case {
    const char* label;
    RowMajorMatrix<T> a;
    double decay;
    const char* text;
  };
  // The infinite affinity makes the first row sum infinite, so M = [[inf, -inf], [-1, 2]] has no
  // usable inverse although the decay is an ordinary 1.
  for (const Case& c : {
           Case{"not square", MatrixOf<T>({{1, 2, 3}, {4, 5, 6}}), 1.0,
                "Invalid parameters, 2x3 matrix but it must be square."},
           // Every row of the Laplacian sums to 0: M = [[1, -1], [-1, 1]] has no inverse.
           Case{"decay 0", MatrixOf<T>({{0, 1}, {1, 0}}), 0.0,
                "Diffusion kernel matrix is singular for decay = 0."},
           Case{"decay 0, 1 x 1", MatrixOf<T>({{4}}), 0.0,
                "Diffusion kernel matrix is singular for decay = 0."},
           Case{"NaN decay", MatrixOf<T>({{0, 1}, {1, 0}}), kNaN,
                "Diffusion kernel matrix is singular for decay = nan."},
           Case{"infinite affinity", MatrixOf<T>({{0, kInf}, {1, 0}}), 1.0,
                "Diffusion kernel matrix is singular for decay = 1."},
       }) {
    SCOPED_TRACE(c.label);
    RowMajorMatrix<T> a = c.a;
    EXPECT_THROW_SOURCE_MESSAGE(ApplyDiffusionKernelInPlace(a, c.decay), std::invalid_argument,
                                "ApplyDiffusionKernelInPlace", c.text);
    // c.a still holds the input, so a refusal raised after M had been partly written into the
    // matrix would show here.
    EXPECT_TRUE(SameBits(a, c.a));
  }
}

}  // namespace
}  // namespace tarnella::matrixinplacetransformations
