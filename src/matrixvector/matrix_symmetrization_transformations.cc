// The product family: Gram matrices, squared Euclidean distances, inner products, cosine
// similarities and correlation coefficients. Each is one product of the matrix library plus passes
// over vectors or the result; nothing here starts a thread.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Copies the strict lower triangle of the square D onto the upper one, tile by tile so that the
// transposed reads stay in cache.
template <typename T>
void MirrorLowerTriangle(RowMajorMatrix<T>& D) {
  constexpr Eigen::Index kTile = 64;
  const Eigen::Index n = D.rows();
  for (Eigen::Index bi = 0; bi < n; bi += kTile) {
    const Eigen::Index ei = std::min(n, bi + kTile);
    for (Eigen::Index bj = bi; bj < n; bj += kTile) {
      const Eigen::Index ej = std::min(n, bj + kTile);
      for (Eigen::Index i = bi; i < ei; ++i) {
        for (Eigen::Index j = std::max(bj, i + 1); j < ej; ++j) D(i, j) = D(j, i);
      }
    }
  }
}

// D += weight * items itemsᵀ on and below the diagonal, by the library's symmetric rank update: the one
// place in this library that calls it. Items without coordinates add nothing, and the update must not
// run on them: its blocking divides by the depth, which ends the process from 48 items on.
template <typename T, typename Items>
void AddWeightedGramToLowerTriangle(RowMajorMatrix<T>& D, const Items& items, T weight) {
  if (items.rows() == 0 || items.cols() == 0) return;
  D.template selfadjointView<Eigen::Lower>().rankUpdate(items, weight);
}

// Squared distances from the items' squared norms s and the lower triangle of their Gram matrix:
// D = s 1ᵀ + 1 sᵀ - 2 G. The first term is the symmetric rank-2 update of a zero lower triangle by
// s and a vector of ones, which gives s_i + s_j exactly; it is written row by row here. The product
// term is one symmetric rank update of the lower triangle, which is then mirrored so that both
// halves hold the same stored value. `items` is X for rows and Xᵀ for columns.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredDistancesOfItems(const Items& items) {
  const Eigen::Index n = items.rows();
  const Vector<T> s = items.rowwise().squaredNorm();
  RowMajorMatrix<T> D(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) D(i, j) = s(i) + s(j);
  }
  AddWeightedGramToLowerTriangle(D, items, T(-2));
  MirrorLowerTriangle(D);
  D.diagonal().setZero();
  return D;
}

template <typename T, typename Items>
RowMajorMatrix<T> GramOfItems(const Items& items) {
  const Eigen::Index n = items.rows();
  RowMajorMatrix<T> G = RowMajorMatrix<T>::Zero(n, n);
  AddWeightedGramToLowerTriangle(G, items, T(1));
  return G;
}

// 1 / sqrt(g) for each squared norm g, in T; a reciprocal that is not finite becomes 0, so a zero
// item is similar to nothing, itself included.
template <typename T>
Vector<T> ReciprocalNormsOrZero(const Vector<T>& squared_norms) {
  Vector<T> d(squared_norms.size());
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    const T r = T(1) / std::sqrt(squared_norms(i));
    d(i) = std::fabs(r) <= std::numeric_limits<T>::max() ? r : T(0);
  }
  return d;
}

// Whether every reciprocal norm is finite (NaN fails).
template <typename Derived>
bool AllFinite(const Eigen::MatrixBase<Derived>& v) {
  using T = typename Derived::Scalar;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!(std::fabs(v(i)) <= std::numeric_limits<T>::max())) return false;
  }
  return true;
}

}  // namespace

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X) {
  return SquaredDistancesOfItems<T>(X);
}

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X) {
  return SquaredDistancesOfItems<T>(X.transpose());
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfRows(const RowMajorMatrix<T>& X) {
  return GramOfItems<T>(X);
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfCols(const RowMajorMatrix<T>& X) {
  return GramOfItems<T>(X.transpose());
}

template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfRows(const RowMajorMatrix<T>& X) {
  RowMajorMatrix<T> G(X.rows(), X.rows());
  G.noalias() = X * X.transpose();
  return G;
}

template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfCols(const RowMajorMatrix<T>& X) {
  RowMajorMatrix<T> G(X.cols(), X.cols());
  G.noalias() = X.transpose() * X;
  return G;
}

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfRows(const RowMajorMatrix<T>& X) {
  RowMajorMatrix<T> G = InnerProductMatrixOfRows(X);
  const Vector<T> d = ReciprocalNormsOrZero<T>(G.diagonal());
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) G(i, j) = G(i, j) * d(i) * d(j);
  }
  return G;
}

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfCols(const RowMajorMatrix<T>& X) {
  RowMajorMatrix<T> G = InnerProductMatrixOfCols(X);
  const Vector<T> d = ReciprocalNormsOrZero<T>(G.diagonal());
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) G(i, j) = G(i, j) * d(j) * d(i);
  }
  return G;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<T>& X) {
  const RowMajorMatrix<T> C = X.rowwise() - ComputeColMeans(X);
  const Eigen::Matrix<T, 1, Eigen::Dynamic> s = ComputeColL2Norms(C).cwiseInverse();
  if (!AllFinite(s)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Correlation coefficient matrix for dense %ldx%ld matrix can't be used due to zero "
                       "variance column(s).",
                       static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  // R = D Cᵀ C D with D = diag(s): the left factor scales the product's operand, the right one the
  // columns of the product.
  const RowMajorMatrix<T> scaled = s.asDiagonal() * C.transpose();
  RowMajorMatrix<T> R(X.cols(), X.cols());
  R.noalias() = scaled * C;
  R.array().rowwise() *= s.array();
  return R;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixRowVarVImplementation(const RowMajorMatrix<T>& X) {
  const Vector<T> m = X.rowwise().sum() / static_cast<T>(X.cols());
  const RowMajorMatrix<T> C = X.colwise() - m;
  const Vector<T> s = C.rowwise().norm().cwiseInverse();
  if (!AllFinite(s)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Correlation coefficient matrix for dense %ldx%ld matrix can't be used due to zero variance rows(s).",
        static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  const RowMajorMatrix<T> scaled = s.asDiagonal() * C;
  RowMajorMatrix<T> R(X.rows(), X.rows());
  R.noalias() = scaled * C.transpose();
  R.array().rowwise() *= s.transpose().array();
  return R;
}

template RowMajorMatrix<float> SquaredDistanceMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> SquaredDistanceMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> SquaredDistanceMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> SquaredDistanceMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> GramMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> GramMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> GramMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> GramMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> InnerProductMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> InnerProductMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> InnerProductMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> InnerProductMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> CosineSimilarityMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> CosineSimilarityMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> CosineSimilarityMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> CosineSimilarityMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> DenseMatrixCorrCoeffMatrixColVarVImplementation(
    const RowMajorMatrix<double>&);
template RowMajorMatrix<float> DenseMatrixCorrCoeffMatrixRowVarVImplementation(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> DenseMatrixCorrCoeffMatrixRowVarVImplementation(
    const RowMajorMatrix<double>&);

}  // namespace tarnella::matrixinplacetransformations
