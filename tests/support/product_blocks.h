// Blocks of Eigen products that tests form themselves, as a caller of the library's block walks would.
// They are compiled optimised, in a unit of their own that every test program links ahead of its own
// objects: in the tests' unoptimised code Eigen's product kernels ran some fifty times slower, and one
// test of block walks took most of a minute. The expressions are the ones a test would write inline,
// so every entry has the bits they give.
#ifndef TARNELLA_TESTS_SUPPORT_PRODUCT_BLOCKS_H
#define TARNELLA_TESTS_SUPPORT_PRODUCT_BLOCKS_H

#include <Eigen/Core>

#include "matrixvector/eigen_types.h"

namespace tarnella::testing {

// out.block(i0, j0, h, w) = A.middleRows(i0, h) * B.middleCols(j0, w).
template <typename T>
void AssignProductBlock(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                        Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w);

// out.block(i0, j0, h, w) += Y.middleCols(i0, h)ᵀ * W.middleCols(j0, w).
template <typename T>
void AddTransposedProductBlock(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& Y, const RowMajorMatrix<T>& W,
                               Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w);

// out += Yᵀ * W.
template <typename T>
void AddTransposedProduct(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& Y, const RowMajorMatrix<T>& W);

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_PRODUCT_BLOCKS_H
