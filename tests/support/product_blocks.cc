/*
 * Defines block-wise and whole Eigen matrix products as templates and instantiates each for float
 * and double, so their kernels are compiled here and callers only link to them. The functions keep
 * no state and write straight into the caller's matrix.
 */
#include "support/product_blocks.h"

namespace tarnella::testing {

template <typename T>
void AssignProductBlock(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B,
                        Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
  // noalias() lets Eigen write the product into the block without a temporary, so out must not
  // share storage with A or B. With i0 = 2, h = 3, j0 = 4, w = 1 it overwrites rows 2 to 4 of
  // column 4 and leaves the rest of out alone.
  out.block(i0, j0, h, w).noalias() = A.middleRows(i0, h) * B.middleCols(j0, w);
}

template <typename T>
void AddTransposedProductBlock(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& Y, const RowMajorMatrix<T>& W,
                               Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
  // Adds to what the block already holds, so out must be initialised. Columns of Y become the rows
  // of the product, which needs Y.rows() == W.rows().
  out.block(i0, j0, h, w).noalias() += Y.middleCols(i0, h).transpose() * W.middleCols(j0, w);
}

template <typename T>
void AddTransposedProduct(RowMajorMatrix<T>& out, const RowMajorMatrix<T>& Y, const RowMajorMatrix<T>& W) {
  out.noalias() += Y.transpose() * W;
}

// The template bodies are visible only in this unit, so a further scalar type needs its own
// instantiations here or its callers fail to link.
template void AssignProductBlock<float>(RowMajorMatrix<float>&, const RowMajorMatrix<float>&,
                                        const RowMajorMatrix<float>&, Eigen::Index, Eigen::Index,
                                        Eigen::Index, Eigen::Index);
template void AssignProductBlock<double>(RowMajorMatrix<double>&, const RowMajorMatrix<double>&,
                                         const RowMajorMatrix<double>&, Eigen::Index, Eigen::Index,
                                         Eigen::Index, Eigen::Index);
template void AddTransposedProductBlock<float>(RowMajorMatrix<float>&, const RowMajorMatrix<float>&,
                                               const RowMajorMatrix<float>&, Eigen::Index, Eigen::Index,
                                               Eigen::Index, Eigen::Index);
template void AddTransposedProductBlock<double>(RowMajorMatrix<double>&, const RowMajorMatrix<double>&,
                                                const RowMajorMatrix<double>&, Eigen::Index, Eigen::Index,
                                                Eigen::Index, Eigen::Index);
template void AddTransposedProduct<float>(RowMajorMatrix<float>&, const RowMajorMatrix<float>&,
                                          const RowMajorMatrix<float>&);
template void AddTransposedProduct<double>(RowMajorMatrix<double>&, const RowMajorMatrix<double>&,
                                           const RowMajorMatrix<double>&);

}  // namespace tarnella::testing
