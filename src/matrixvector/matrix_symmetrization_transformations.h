// Distance and similarity matrices between the items of a dense data matrix: Gram matrices, squared
// Euclidean and Mahalanobis distances, the element maps that turn squared distances into distances
// or kernel similarities, Euclidean, Mahalanobis and p-norm distance matrices, the Student-t and
// exponential kernels, cosine similarities, correlation coefficients, and submatrix selection.
//
// Every kernel takes its data matrix X by constant reference, never changes it (also when it throws)
// and returns a new matrix owned by the caller. The `...OfRows` and `...RowVarV...` forms treat the
// rows of X as the items, the `...OfCols` and `...ColVarV...` forms its columns. Parameters are
// checked before anything is computed. The only threads are those of the element maps, which are
// joined before a call returns; a failure in any of them reaches the caller.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_SYMMETRIZATION_TRANSFORMATIONS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_SYMMETRIZATION_TRANSFORMATIONS_H

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_enums.h"
#include "matrixvector/tiled_products.h"

namespace tarnella::matrixinplacetransformations {

// ---- Gram matrices and squared Euclidean distances ----

// Squared Euclidean distances between the items: symmetric (each pair stored once and mirrored),
// with an exactly zero diagonal. Off the diagonal nothing is clamped, so two equal items can give a
// tiny value of either sign; the element maps below read every value <= 0 as distance 0. Pairs of
// items whose squares leave T's range are computed at a power-of-two scale; where the true result
// passes T's largest value, or lies wholly below its smallest normal one, std::overflow_error or
// std::underflow_error says so (likewise for the Gram matrices and the distances below).
template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X);

// SquaredDistanceMatrixOfRows(X) for a caller that forms its entries in pieces and never holds them
// all. Where `usual`, the entry (i, j) left of the diagonal is (s_i + s_j) - 2 <y_i, y_j> as the
// symmetric rank update of the lower triangle from initial values s_i + s_j forms it (y the rows of
// `items`, s their squared norms `norms`), mirrored above, 0 on the diagonal, unless the step that
// retakes the pairs their error bound does not show right changes it; elsewhere (data whose squares
// leave T's range) the matrix is formed at a power-of-two scale. Where `usual` and not `checked` (data
// with a non-finite entry) no pair is retaken. Where `checked`, that step changes nothing when every
// entry q of every row i left of the diagonal passes SquaredDistanceKeptInPieces(q, widest[i]): each
// row's smallest entry is then shown right under the widest bound of its row, so that neither the
// equal items' zeros, nor the largest entry's allowance, nor any retake is reached.
template <typename T>
struct SquaredDistancesOfRowsInPieces {
  bool usual = false;
  bool checked = false;
  RowMajorMatrix<T> items;
  Eigen::Matrix<T, Eigen::Dynamic, 1> norms;
  std::vector<double> widest;
};
template <typename T>
SquaredDistancesOfRowsInPieces<T> PlanSquaredDistancesOfRowsInPieces(const RowMajorMatrix<T>& X);
bool SquaredDistanceKeptInPieces(double q, double widest);

// Inner products between the items (X Xᵀ for rows, Xᵀ X for columns) on and below the diagonal,
// from one symmetric rank update; the entries above the diagonal are 0 and left to the caller. Data
// whose squares leave T's range is brought into it by a power of two.
template <typename T>
RowMajorMatrix<T> GramMatrixOfRows(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> GramMatrixOfCols(const RowMajorMatrix<T>& X);

// The same inner products in full, from one general product (the unscaled cosine similarities).
template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfRows(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfCols(const RowMajorMatrix<T>& X);

// ---- Element maps over squared distances ----

// Each maps every element x of [begin, end) in place, x <= 0 (either zero and every negative) to the
// formula's value at 0, anything else (NaN included) by the formula:
//   SqrtScale     0 | sqrt(x) * scale
//   PowScale      0 | pow(x, exponent) * scale
//   ExpSqrtScale  1 | exp(sqrt(x) * -scale)
//   ExpPowScale   1 | exp(pow(x, exponent) * -scale)
// The float instances of the first two work in double and round once; the exponential ones work in T.
// The range is cut from the front into blocks of `block` elements, one thread per block, the first on
// the caller's; a failure in any block reaches the caller after every block has finished.
template <typename T>
void SqrtScaleRangeWorker(T scale, T* begin, const T* end, std::size_t block);
template <typename T>
void PowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block);
template <typename T>
void ExpSqrtScaleRangeWorker(T scale, T* begin, const T* end, std::size_t block);
template <typename T>
void ExpPowScaleRangeWorker(T exponent, T scale, T* begin, const T* end, std::size_t block);

// ExpSqrtScale (exponent 0.5 exactly) or ExpPowScale over [begin, end) at the scale 1 / kernel_width
// in T: the exponential kernel without normalisation, which maps each entry by its value alone.
template <typename T>
void ApplyUnnormalisedExponentialKernelToSquaredDistances(T* begin, const T* end, double kernel_width,
                                                          double exponent, std::size_t block);

// Squared distances q become exp(-q^exponent / (kernel_width * N)), N = 1 for NO_NORMALIZATION and
// otherwise the form's global normaliser of the powered distances (p-norm with p = 2). The width is
// not checked here. A refused normaliser leaves D holding the powered distances.
template <typename T>
void ApplyExponentialKernelToSquaredDistancesInPlace(RowMajorMatrix<T>& D, MatrixScalarNormalizationForm form,
                                                     double kernel_width, double exponent);

// ---- Euclidean distances ----

// q^exponent / kernel_width over the squared Euclidean distances q (the square root for exponent 0.5
// exactly, q itself for exponent 1 with width 1 exactly), 0 where q <= 0. A width below the smallest
// normal T, or NaN, is refused.
template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent);
template <typename T>
RowMajorMatrix<T> DenseMatrixEuclideanDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                          double kernel_width,
                                                                          double exponent);

// ---- Mahalanobis distances and the kernels over them ----

// Squared Mahalanobis distances between the items under the unbiased sample covariance of the
// variables (the other dimension), through its Cholesky factor. At least two items are needed, and a
// covariance that is not positive definite (too few items, a constant or dependent variable) is
// refused rather than turned into meaningless values. Not clamped, not mirrored.
template <typename T>
RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> DenseMatrixSquareMahalanobisDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X);

// The Euclidean distance map of above over the squared Mahalanobis distances, with the same width check.
template <typename T>
RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                            double kernel_width,
                                                                            double exponent);
template <typename T>
RowMajorMatrix<T> DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                            double kernel_width,
                                                                            double exponent);

// (1 + a D)^(-(nu + p) / 2) over the squared Mahalanobis distances D, p the item length:
// a = 1 / (nu - 2) for nu > 2 and a = 1 / nu for 1 <= nu <= 2; nu < 1 (or NaN) is refused.
template <typename T>
RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(const RowMajorMatrix<T>& X,
                                                                                   double nu);
template <typename T>
RowMajorMatrix<T> DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(const RowMajorMatrix<T>& X,
                                                                                   double nu);

// The exponential kernel over squared Euclidean distances, or squared Mahalanobis ones when
// `mahalanobis` is set; the width is checked as for the Euclidean distances.
template <typename T>
RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
    const RowMajorMatrix<T>& X, MatrixScalarNormalizationForm form, bool mahalanobis, double kernel_width,
    double exponent);
template <typename T>
RowMajorMatrix<T> DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
    const RowMajorMatrix<T>& X, MatrixScalarNormalizationForm form, bool mahalanobis, double kernel_width,
    double exponent);

// ---- p-norm distances ----

// The p-norm of row i minus row j, divided by kernel_width, on and below the diagonal (diagonal 0,
// upper triangle 0 and left to the caller). p = 0 counts the differing coordinates, +inf is the
// largest magnitude, -inf the smallest signed difference (0 for rows without coordinates), any other
// p (negative and NaN included) is (sum |d|^p)^(1/p). A width that is not positive is refused. In data
// whose differences, sums or powers may leave T's range, a pair whose sum left it is taken again from
// its differences brought into range by a power of two; a result that does not fit T is refused as
// for the squared distances.
template <typename T>
RowMajorMatrix<T> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<T>& X, double kernel_width, double pvalue);

// ---- Cosine similarities and correlation coefficients ----

// The inner products scaled on both sides by the items' reciprocal norms, a non-finite reciprocal
// (a zero or non-finite item) taken as 0. Neither the diagonal nor the range is forced.
template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfRows(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfCols(const RowMajorMatrix<T>& X);
// Either form (the rows' for items_are_rows), with `then` called on each block of the result once
// the block holds its final values, on the thread that wrote it (see tiled_products::BlockEpilogue):
// a caller learns what it needs of the result in the pass that writes it.
template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrix(const RowMajorMatrix<T>& X, bool items_are_rows,
                                         const tiled_products::BlockEpilogue<T>& then);

// The cosines' two halves, for a caller that forms the matrix in pieces: the items as the product
// pairs them (X, or a copy of X with the items whose squares leave T's range brought to unit scale)
// with their reciprocal norms, then the scaling of a block of their inner products as it is written.
// The functions above are the whole product of Items() with this scaling. Keeps a reference to X.
template <typename T>
class CosineScaling {
 public:
  CosineScaling(const RowMajorMatrix<T>& X, bool items_are_rows);
  CosineScaling(const CosineScaling&) = delete;
  CosineScaling& operator=(const CosineScaling&) = delete;

  // The matrix whose rows (items_are_rows) or columns the product pairs.
  const RowMajorMatrix<T>& Items() const { return scaled_ ? at_unit_scale_ : *X_; }
  bool ItemsAreRows() const { return items_are_rows_; }
  Eigen::Index ItemCount() const { return reciprocal_norms_.size(); }
  // Turns the inner products of items [r0, r1) with items [c0, c1), stored from `block` with rows
  // `stride` entries apart, into their cosines.
  void ScaleBlock(T* block, Eigen::Index stride, Eigen::Index r0, Eigen::Index r1, Eigen::Index c0,
                  Eigen::Index c1) const;

 private:
  const RowMajorMatrix<T>* X_;
  RowMajorMatrix<T> at_unit_scale_;
  bool scaled_ = false;
  bool items_are_rows_;
  Eigen::Matrix<T, Eigen::Dynamic, 1> reciprocal_norms_;
};

// The row correlations' two halves, for a caller that forms the matrix in pieces: R = (D C) Cᵀ D, C
// the rows less their means (a row whose squares leave T's range brought to unit scale first) and D
// their reciprocal norms. DenseMatrixCorrCoeffMatrixRowVarVImplementation is the product of Left() with
// Right()'s rows, each block's columns scaled by ScaleColumns as it is written. A row of zero variance
// is refused on construction with that function's text.
template <typename T>
class CorrelationScaling {
 public:
  explicit CorrelationScaling(const RowMajorMatrix<T>& X);

  // D C and C.
  const RowMajorMatrix<T>& Left() const { return scaled_; }
  const RowMajorMatrix<T>& Right() const { return centred_; }
  Eigen::Index ItemCount() const { return centred_.rows(); }
  // Multiplies the columns [c0, c1) of `rows` rows from `block`, `stride` entries apart, by their
  // reciprocal norms.
  void ScaleColumns(T* block, Eigen::Index stride, Eigen::Index rows, Eigen::Index c0, Eigen::Index c1) const;

 private:
  RowMajorMatrix<T> centred_;
  RowMajorMatrix<T> scaled_;
  Eigen::Matrix<T, Eigen::Dynamic, 1> reciprocal_norms_;
};

// Pearson correlation coefficients between the variables: the columns (observations are rows) or the
// rows. A variable whose centred values have a norm whose reciprocal is not finite (constant, a single
// observation, NaN or infinite values) is refused.
template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<T>& X);
template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixRowVarVImplementation(const RowMajorMatrix<T>& X);

// ---- Submatrix selection ----

// The principal submatrix of the square M over the indices of a set specification, kept in ascending
// order. A set that cannot be made is refused with the set parser's error nested.
template <typename T>
RowMajorMatrix<T> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<T>& M, const std::string& set_spec,
                                                   std::mt19937* rng);

// The rows of one set and the columns of another (the row set drawn first), in ascending order.
template <typename T>
RowMajorMatrix<T> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<T>& M, const std::string& rset_spec,
                                                   const std::string& cset_spec, std::mt19937* rng);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_SYMMETRIZATION_TRANSFORMATIONS_H
