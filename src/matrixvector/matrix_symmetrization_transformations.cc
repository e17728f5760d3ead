// The product family: Gram matrices, squared Euclidean distances, inner products, cosine
// similarities and correlation coefficients. Each is one product of the matrix library plus passes
// over vectors or the result; nothing here starts a thread.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "matrixvector/distance_scaling_internal.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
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
// halves hold the same stored value. `items` is X for rows and Xᵀ for columns, s their squared norms.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredDistancesFromNorms(const Items& items, const Vector<T>& s) {
  const Eigen::Index n = items.rows();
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

// Whether every squared norm s_i of the items came out right (power_of_two_scaling's
// SumOfSquaresInRange), or belongs to an item of zeros.
template <typename Items, typename Norms>
bool SquaredNormsRight(const Items& items, const Norms& s) {
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (!power_of_two_scaling::SumOfSquaresInRange(s(i)) && !(items.row(i).array() == 0).all()) return false;
  }
  return true;
}

// The items of X, which are its rows, or its columns as the rows of Xᵀ.
template <typename T>
const RowMajorMatrix<T>& RowsOf(const RowMajorMatrix<T>& X) {
  return X;
}

template <typename T>
auto ColsOf(const RowMajorMatrix<T>& X) {
  return X.transpose();
}

// The Gram matrix of the items that `items_of` takes from X, and the power of two 2^exponent by which
// its entries are to be multiplied. Data whose squares fit in T with room for the d products of an
// inner product take the usual road; so does other data where that road turns out right (every squared
// norm right, every entry finite). Only the rest is computed from X times 2^-e, its largest magnitude
// brought into [0.5, 1), and kept at the scale 2^2e: the same routine on exactly scaled data, so the
// result is the usual one's wherever that one did not leave T's range.
template <typename T, typename ItemsOf>
RowMajorMatrix<T> ScaledGram(const RowMajorMatrix<T>& X, const ItemsOf& items_of, int& exponent) {
  namespace scaling = power_of_two_scaling;
  exponent = 0;
  const auto& items = items_of(X);
  const T largest = scaling::MaxAbs(X);
  if (!(largest <= std::numeric_limits<T>::max()) || scaling::SquaresFit(largest, items.cols())) {
    return GramOfItems<T>(items);
  }
  RowMajorMatrix<T> G = GramOfItems<T>(items);
  if (SquaredNormsRight(items, G.diagonal()) && G.allFinite()) return G;
  const int e = scaling::ExponentToUnit(largest);
  RowMajorMatrix<T> scaled = X;
  scaling::MultiplyByPowerOfTwo(scaled, -e);
  exponent = 2 * e;
  return GramOfItems<T>(items_of(scaled));
}

// The squared distances of the items that `items_of` takes from X. Data whose squares fit in T with
// room for the 4d terms of s_i + s_j - 2 <x_i, x_j> take the usual road. In other data, the pairs of
// two items whose squared norms are right and at most a quarter of the largest T (so that no partial
// sum of their entry can overflow) keep the usual road's value, which is right. The pairs of the
// other items are summed as the squares of their differences, coordinate by coordinate in a fixed
// order, over X times 2^-e: a pair's value depends on its two items alone, wherever they stand.
template <typename T, typename ItemsOf>
distance_scaling::ScaledSquaredDistances<T> ScaledSquaredDistancesOfItems(const RowMajorMatrix<T>& X,
                                                                          const ItemsOf& items_of) {
  namespace scaling = power_of_two_scaling;
  distance_scaling::ScaledSquaredDistances<T> D;
  const auto& items = items_of(X);
  const Eigen::Index n = items.rows();
  const Eigen::Index d = items.cols();
  const T largest = scaling::MaxAbs(X);
  const Vector<T> s = items.rowwise().squaredNorm();
  if (!(largest <= std::numeric_limits<T>::max()) || scaling::SquaresFit(largest, 4 * d)) {
    D.usual = SquaredDistancesFromNorms<T>(items, s);
    return D;
  }
  D.extreme = true;
  std::vector<char> out_of_range(static_cast<std::size_t>(n));
  Eigen::Index in_range = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const bool right = (scaling::SumOfSquaresInRange(s(i)) && s(i) <= std::numeric_limits<T>::max() / 4) ||
                       (items.row(i).array() == 0).all();
    out_of_range[static_cast<std::size_t>(i)] = !right;
    in_range += right;
  }
  D.usual = in_range >= 2 ? SquaredDistancesFromNorms<T>(items, s) : RowMajorMatrix<T>::Zero(n, n);
  if (in_range == n) return D;
  const int e = scaling::ExponentToUnit(largest);
  RowMajorMatrix<T> scaled = items_of(X);
  scaling::MultiplyByPowerOfTwo(scaled, -e);
  D.scaled = RowMajorMatrix<T>::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const T* a = scaled.data() + i * d;
    for (Eigen::Index j = 0; j < i; ++j) {
      if (!out_of_range[static_cast<std::size_t>(i)] && !out_of_range[static_cast<std::size_t>(j)]) continue;
      const T* b = scaled.data() + j * d;
      T q = 0;
      for (Eigen::Index k = 0; k < d; ++k) q += (a[k] - b[k]) * (a[k] - b[k]);
      D.scaled(i, j) = q;
      D.scaled(j, i) = q;
    }
  }
  D.exponent = 2 * e;
  D.out_of_range = std::move(out_of_range);
  return D;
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

// A cosine or a correlation does not change when an item is multiplied by a power of two, and every
// step that gives it (a mean, a deviation, an inner product, a norm and its reciprocal, their
// products) comes out scaled by powers of two, bit for bit, wherever it stays normal. The items whose
// squares overflowed or lost bits to underflow are therefore taken again from a copy of X in which
// they are brought to a largest magnitude in [0.5, 1), the others left as they are. The copy has X's
// shape, so the product that pairs the items runs with the same blocking: the pairs of the other
// items keep their bits, and a scaled item gets the bits that it would get at unit scale in its place.

// For each item (a row of X, or a column when items_are_rows is false) whose squared norm or norm
// fails `in_range(i)` although it is not all zero, the exponent e with max |item| * 2^-e in [0.5, 1);
// 0 for the others. Empty when no item needs it, which is the usual case and costs one test per item.
template <typename T, typename InRange>
std::vector<int> ExponentsOfItemsOutOfSquaringRange(const RowMajorMatrix<T>& X, bool items_are_rows,
                                                    InRange in_range) {
  const Eigen::Index n = items_are_rows ? X.rows() : X.cols();
  std::vector<int> exponents;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (in_range(i)) continue;
    const int e = power_of_two_scaling::ExponentToUnit(
        items_are_rows ? power_of_two_scaling::MaxAbs(X.row(i)) : power_of_two_scaling::MaxAbs(X.col(i)));
    if (e == 0) continue;  // all zero, or not finite: no power of two helps
    if (exponents.empty()) exponents.assign(static_cast<size_t>(n), 0);
    exponents[static_cast<size_t>(i)] = e;
  }
  return exponents;
}

// The inner products of the items from `inner_products` (X -> G), formed again from the scaled copy
// when an item's squared norm, a diagonal entry of G, came out of range.
template <typename T, typename InnerProducts>
RowMajorMatrix<T> InnerProductsOfItemsAtUnitScale(const RowMajorMatrix<T>& X, bool items_are_rows,
                                                  InnerProducts inner_products) {
  RowMajorMatrix<T> G = inner_products(X);
  const std::vector<int> exponents = ExponentsOfItemsOutOfSquaringRange(
      X, items_are_rows, [&G](Eigen::Index i) { return power_of_two_scaling::SumOfSquaresInRange(G(i, i)); });
  if (!exponents.empty()) {
    G.resize(0, 0);
    G = inner_products(power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, items_are_rows, exponents));
  }
  return G;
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

namespace distance_scaling {

template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X) {
  return ScaledSquaredDistancesOfItems(X, RowsOf<T>);
}

template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X) {
  return ScaledSquaredDistancesOfItems(X, ColsOf<T>);
}

}  // namespace distance_scaling

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X) {
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfRows(X);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::UnscaleSquaredDistances(D), __FILE_NAME__, __func__,
                                       __LINE__, "Squared Euclidean distances", X.rows(), X.cols());
  return std::move(D.usual);
}

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X) {
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfCols(X);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::UnscaleSquaredDistances(D), __FILE_NAME__, __func__,
                                       __LINE__, "Squared Euclidean distances", X.rows(), X.cols());
  return std::move(D.usual);
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfRows(const RowMajorMatrix<T>& X) {
  int exponent = 0;
  RowMajorMatrix<T> G = ScaledGram(X, RowsOf<T>, exponent);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::ScaleByPowerOfTwoInPlace(G, exponent), __FILE_NAME__,
                                       __func__, __LINE__, "Inner products", X.rows(), X.cols());
  return G;
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfCols(const RowMajorMatrix<T>& X) {
  int exponent = 0;
  RowMajorMatrix<T> G = ScaledGram(X, ColsOf<T>, exponent);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::ScaleByPowerOfTwoInPlace(G, exponent), __FILE_NAME__,
                                       __func__, __LINE__, "Inner products", X.rows(), X.cols());
  return G;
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
  RowMajorMatrix<T> G = InnerProductsOfItemsAtUnitScale(X, true, InnerProductMatrixOfRows<T>);
  const Vector<T> d = ReciprocalNormsOrZero<T>(G.diagonal());
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) G(i, j) = G(i, j) * d(i) * d(j);
  }
  return G;
}

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfCols(const RowMajorMatrix<T>& X) {
  RowMajorMatrix<T> G = InnerProductsOfItemsAtUnitScale(X, false, InnerProductMatrixOfCols<T>);
  const Vector<T> d = ReciprocalNormsOrZero<T>(G.diagonal());
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) G(i, j) = G(i, j) * d(j) * d(i);
  }
  return G;
}

template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<T>& X) {
  // A mean past the largest T, or deviations whose squares overflowed or underflowed, show in the
  // norm; such columns are computed again at unit scale.
  // Each deviation from a mean right to double's rounding where the usual mean is off, so a column far
  // from the origin against its spread keeps its correlations, and a constant one has deviations of 0.
  const auto centred = [](const RowMajorMatrix<T>& Y) {
    RowMajorMatrix<T> D = Y;
    CentreColsInPlace(D, ComputeColCentres(Y));
    return D;
  };
  RowMajorMatrix<T> C = centred(X);
  Eigen::Matrix<T, 1, Eigen::Dynamic> norms = ComputeColL2Norms(C);
  const std::vector<int> exponents = ExponentsOfItemsOutOfSquaringRange(
      X, false, [&norms](Eigen::Index j) { return power_of_two_scaling::NormInRange(norms(j)); });
  if (!exponents.empty()) {
    const RowMajorMatrix<T> at_unit_scale =
        power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, false, exponents);
    C = centred(at_unit_scale);
    norms = ComputeColL2Norms(C);
  }
  const Eigen::Matrix<T, 1, Eigen::Dynamic> s = norms.cwiseInverse();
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
  // As for the columns: deviations from each row's mean, right where the usual one is off.
  const auto centred = [](const RowMajorMatrix<T>& Y) -> RowMajorMatrix<T> {
    const Vector<T> m = Y.rowwise().sum() / static_cast<T>(Y.cols());
    RowMajorMatrix<T> D = Y;
    CentreRowsInPlace(D, ComputeRowCentres(Y, m));
    return D;
  };
  RowMajorMatrix<T> C = centred(X);
  Vector<T> norms = C.rowwise().norm();
  const std::vector<int> exponents = ExponentsOfItemsOutOfSquaringRange(
      X, true, [&norms](Eigen::Index i) { return power_of_two_scaling::NormInRange(norms(i)); });
  if (!exponents.empty()) {
    C = centred(power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, true, exponents));
    norms = C.rowwise().norm();
  }
  const Vector<T> s = norms.cwiseInverse();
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

template distance_scaling::ScaledSquaredDistances<float> distance_scaling::ScaledSquaredDistanceMatrixOfRows(
    const RowMajorMatrix<float>&);
template distance_scaling::ScaledSquaredDistances<double> distance_scaling::ScaledSquaredDistanceMatrixOfRows(
    const RowMajorMatrix<double>&);
template distance_scaling::ScaledSquaredDistances<float> distance_scaling::ScaledSquaredDistanceMatrixOfCols(
    const RowMajorMatrix<float>&);
template distance_scaling::ScaledSquaredDistances<double> distance_scaling::ScaledSquaredDistanceMatrixOfCols(
    const RowMajorMatrix<double>&);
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
