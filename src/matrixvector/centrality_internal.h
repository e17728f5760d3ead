// The dense centralities before their division by the total, for the complement. The complement
// max(c) - c of a vector already scaled to sum 1 cancels where the values lie close together beside
// their size (rows far from the origin): the difference then keeps little but the rounding of the
// scaling and of the row statistics. Formed from the values first and scaled after, it is the same in
// exact arithmetic and keeps the bits that tell the rows apart.
#ifndef TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H

#include "matrixvector/eigen_types.h"

namespace tarnella::centrality_internal {

// values(i) * scale is the centrality of row i; scale is 0 where the centrality is the zero vector
// and 1 where the values stand unscaled.
struct UnscaledCentrality {
  Eigen::VectorXd values;
  double scale = 1.0;
};

// The row statistics in double (the minima are exact in any case), over their total in double.
template <typename T>
UnscaledCentrality UnscaledRowMinCentrality(const RowMajorMatrix<T>& matrix);
template <typename T>
UnscaledCentrality UnscaledRowSumCentrality(const RowMajorMatrix<T>& matrix);
template <typename T>
UnscaledCentrality UnscaledRowEntropyCentrality(const RowMajorMatrix<T>& matrix);

// The norms of the two L2NORMCC forms, as they compute them, and the reciprocal of their total.
template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaColumnGram(const RowMajorMatrix<T>& matrix);
template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaRowGram(const RowMajorMatrix<T>& matrix);

}  // namespace tarnella::centrality_internal

#endif  // TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H
