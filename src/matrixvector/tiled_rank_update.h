// The symmetric rank update behind the Gram matrices and the squared Euclidean distances, D += w X Xᵀ
// on and below the diagonal, formed row tile by row tile over the CPUs the process may use. Each entry
// gets exactly the operations the matrix library's own update (`selfadjointView<Lower>().rankUpdate`)
// gives it on one thread, so the result keeps its bits at every thread count: see the .cc. A tile's
// blocks are given their initial values and finished (mirrored, cleared, ...) by the caller's steps
// on the thread that computes them, while they sit in cache, so the n x n result is written once.
#ifndef TARNELLA_MATRIXVECTOR_TILED_RANK_UPDATE_H
#define TARNELLA_MATRIXVECTOR_TILED_RANK_UPDATE_H

#include "matrixvector/eigen_types.h"
#include "matrixvector/tiled_products.h"

namespace tarnella::tiled_products {

// For the n items of X (its rows where items_are_rows, else its columns) and a square n x n D, adds
// weight * <item r, item c> to every D(r, c <= r), with the bits of
// D.selfadjointView<Eigen::Lower>().rankUpdate(items, weight) on the same initial values. The lower
// triangle is cut into blocks [r0, r1) x [c0, c1) (the tiles of rows depend on the shape alone) shared
// among the library's threads; each block's thread first calls initial(r0, r1, c0, c1, D), which
// must write the block's entries on and below the diagonal (c <= r), then adds the products, then
// calls finish(r0, r1, c0, c1, D) once they are final; finish may also write the mirror D(c, r) of the
// block's entries below the diagonal, which no other block writes. Either step may be empty. Items
// without coordinates add nothing; the steps still run.
template <typename T>
void AddWeightedGramToLowerTriangleInTiles(RowMajorMatrix<T>& D, const RowMajorMatrix<T>& X,
                                           bool items_are_rows, T weight, const BlockEpilogue<T>& initial,
                                           const BlockEpilogue<T>& finish);

}  // namespace tarnella::tiled_products

#endif  // TARNELLA_MATRIXVECTOR_TILED_RANK_UPDATE_H
