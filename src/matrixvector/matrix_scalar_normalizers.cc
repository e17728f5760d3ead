#include "matrixvector/matrix_scalar_normalizers.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The p check of the global and column p-norms, written so that a NaN p fails it too.
void CheckPValue(const char* function, double p) {
  if (!(p >= 0)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__, "pvalue must be non-negative."));
  }
}

// A division is a multiplication by the reciprocal, except where the normaliser is so small (subnormal)
// that its reciprocal overflows: multiplying by inf would give inf and NaN where the quotient is finite,
// so those divide. Every other normaliser keeps the reciprocal's bits.
template <typename T>
bool ReciprocalOverflows(T v) {
  return std::isfinite(v) && v != T(0) && !std::isfinite(T(1) / v);
}

}  // namespace

template <typename T>
T ComputeGlobalPNorm(const RowMajorMatrix<T>& M, double p) {
  CheckPValue(__func__, p);
  if (p == 0) return static_cast<T>((M.array() != T(0)).count());
  if (p == 1) return M.cwiseAbs().sum();
  if (p == 2) return std::sqrt(M.squaredNorm());
  if (std::isinf(p)) return M.size() == 0 ? T(0) : M.cwiseAbs().maxCoeff();
  double s = 0.0;
  const T* data = M.data();
  for (Eigen::Index k = 0; k < M.size(); ++k) s += std::pow(std::fabs(static_cast<double>(data[k])), p);
  return static_cast<T>(std::pow(s, 1.0 / p));
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms(const RowMajorMatrix<T>& M, double p) {
  CheckPValue(__func__, p);
  const Eigen::Index cols = M.cols();
  if (M.rows() == 0) return Vector<T>::Zero(cols);
  if (p == 0) return (M.array() != T(0)).colwise().count().template cast<T>().transpose();
  if (p == 1) return M.cwiseAbs().colwise().sum().transpose();
  if (p == 2) return M.colwise().squaredNorm().cwiseSqrt().transpose();
  if (std::isinf(p)) return M.cwiseAbs().colwise().maxCoeff().transpose();
  // Each column's sum is kept in T between the additions, each addition done in double.
  Vector<T> acc = Vector<T>::Zero(cols);
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) {
      acc(j) =
          static_cast<T>(static_cast<double>(acc(j)) + std::pow(std::fabs(static_cast<double>(M(i, j))), p));
    }
  }
  const double r = 1.0 / p;
  for (Eigen::Index j = 0; j < cols; ++j) acc(j) = static_cast<T>(std::pow(static_cast<double>(acc(j)), r));
  return acc;
}

template <typename T>
double ComputeGlobalNormalizer(const RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form, bool subtract,
                               double pvalue) {
  if (form == NO_NORMALIZATION) return subtract ? 0.0 : 1.0;
  const bool empty = M.size() == 0;
  T v;
  switch (form) {
    // The minimum, maximum and mean of no entries are taken as 0 without reading: dividing by them is
    // then refused below, and subtracting them changes nothing.
    case NORMALIZE_BY_MINIMUM:
      v = empty ? T(0) : M.minCoeff();
      break;
    case NORMALIZE_BY_MAXIMUM:
      v = empty ? T(0) : M.maxCoeff();
      break;
    case NORMALIZE_BY_SUM:
      v = M.sum();
      break;
    case NORMALIZE_BY_MEAN:
      v = empty ? T(0) : M.sum() / static_cast<T>(M.size());
      break;
    case NORMALIZE_BY_PRODUCT:
      if (empty) return 1.0;
      v = M.prod();
      break;
    case NORMALIZE_BY_TRACE:
      v = M.diagonal().sum();
      break;
    case NORMALIZE_BY_PNORM:
      v = ComputeGlobalPNorm(M, pvalue);
      break;
    default:
      throw std::invalid_argument(SOURCE_MESSAGE("Unknown normalization form."));
  }
  if (!subtract && v == T(0)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Unable to normalize matrix by %s coefficient = %g which is too small.",
                       MatrixScalarNormalizationFormName(form), static_cast<double>(v)));
  }
  return static_cast<double>(v);
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  const Eigen::Index rows = M.rows();
  const bool no_columns = M.cols() == 0;
  switch (form) {
    case NO_NORMALIZATION:
      return Vector<T>::Constant(rows, subtract ? T(0) : T(1));
    // The minimum and maximum of a row without entries are taken as 0 without reading.
    case NORMALIZE_BY_MINIMUM:
      return no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().minCoeff());
    case NORMALIZE_BY_MAXIMUM:
      return no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().maxCoeff());
    case NORMALIZE_BY_SUM:
      return no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().sum());
    case NORMALIZE_BY_MEAN:
      // Without columns: 0 / 0, NaN, for every row.
      return (no_columns ? Vector<T>::Zero(rows) : Vector<T>(M.rowwise().sum())) / static_cast<T>(M.cols());
    case NORMALIZE_BY_PRODUCT:
      return no_columns ? Vector<T>::Ones(rows) : Vector<T>(M.rowwise().prod());
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(SOURCE_MESSAGE("Unable to compute trace on row-vectors."));
    case NORMALIZE_BY_PNORM:
      return ComputeRowPNorms(M, pvalue);
    default:
      throw std::invalid_argument(SOURCE_MESSAGE("Unknown normalization form."));
  }
}

template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers(const RowMajorMatrix<T>& M,
                                                          MatrixScalarNormalizationForm form, bool subtract,
                                                          double pvalue) {
  switch (form) {
    case NO_NORMALIZATION:
      return Vector<T>::Constant(M.cols(), subtract ? T(0) : T(1));
    case NORMALIZE_BY_MINIMUM:
      return ComputeColMinima(M).transpose();
    case NORMALIZE_BY_MAXIMUM:
      return ComputeColMaxima(M).transpose();
    case NORMALIZE_BY_SUM:
      return ComputeColSums(M).transpose();
    case NORMALIZE_BY_MEAN:
      return ComputeColMeans(M).transpose();
    case NORMALIZE_BY_PRODUCT: {
      Vector<T> products = Vector<T>::Ones(M.cols());
      for (Eigen::Index i = 0; i < M.rows(); ++i) products.array() *= M.row(i).transpose().array();
      return products;
    }
    case NORMALIZE_BY_TRACE:
      throw std::invalid_argument(SOURCE_MESSAGE("Unable to compute trace on col-vectors."));
    case NORMALIZE_BY_PNORM:
      return ComputeColPNorms(M, pvalue);
    case NORMALIZE_BY_VARIANCE:
      return ComputeColVariances(M).transpose();
    case NORMALIZE_BY_STANDARD_DEVIATION:
      return ComputeColVariances(M).transpose().cwiseSqrt();
    default:
      throw std::invalid_argument(SOURCE_MESSAGE("Unknown normalization form."));
  }
}

template <typename T>
void NormalizeMatrixByGlobalNormalizerInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                              bool subtract, double pvalue) {
  const double n = ComputeGlobalNormalizer(M, form, subtract, pvalue);
  if (subtract) {
    if (n == 0) return;
    M.array() -= static_cast<T>(n);
  } else {
    if (n == 1) return;
    // n holds the normaliser of T exactly, so the quotient is the correctly rounded one of T.
    if (ReciprocalOverflows(static_cast<T>(n))) {
      M /= static_cast<T>(n);
    } else {
      const T factor = static_cast<T>(1.0 / n);
      if constexpr (std::is_same_v<T, float>) {
        if (elementwise_vector_kernels::ScaleFloatsWide(M.data(), M.size(), factor)) return;
      }
      M *= factor;
    }
  }
}

template <typename T>
void NormalizeRowsByRowNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const Vector<T> v = ComputeRowNormalizers(M, form, subtract, pvalue);
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    if (v(i) == T(0)) continue;
    if (subtract) {
      M.row(i).array() -= v(i);
    } else if (ReciprocalOverflows(v(i))) {
      M.row(i) /= v(i);
    } else if (v(i) != T(1)) {
      M.row(i) *= T(1) / v(i);
    }
  }
}

template <typename T>
void NormalizeColsByColNormalizersInPlace(RowMajorMatrix<T>& M, MatrixScalarNormalizationForm form,
                                          bool subtract, double pvalue) {
  const Vector<T> v = ComputeColNormalizers(M, form, subtract, pvalue);
  // Skipped columns get the neutral +0 to subtract or 1 to multiply by, which leave every value's bits
  // as they are (a -0 normaliser would turn -0 entries into +0), so the rows can be walked whole.
  Eigen::Array<T, 1, Eigen::Dynamic> adjust(M.cols());
  // Columns whose reciprocal overflows are left to a division afterwards.
  std::vector<Eigen::Index> divided;
  for (Eigen::Index j = 0; j < M.cols(); ++j) {
    bool skip = v(j) == T(0) || (!subtract && v(j) == T(1));
    if (!subtract && !skip && ReciprocalOverflows(v(j))) {
      divided.push_back(j);
      skip = true;
    }
    adjust(j) = skip ? (subtract ? T(0) : T(1)) : (subtract ? v(j) : T(1) / v(j));
  }
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    if (subtract) {
      M.row(i).array() -= adjust;
    } else {
      M.row(i).array() *= adjust;
    }
  }
  for (const Eigen::Index j : divided) M.col(j) /= v(j);
}

#define TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(T)                                                          \
  template T ComputeGlobalPNorm<T>(const RowMajorMatrix<T>&, double);                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColPNorms<T>(const RowMajorMatrix<T>&, double);       \
  template double ComputeGlobalNormalizer<T>(const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, \
                                             double);                                                       \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeRowNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> ComputeColNormalizers<T>(                                    \
      const RowMajorMatrix<T>&, MatrixScalarNormalizationForm, bool, double);                               \
  template void NormalizeMatrixByGlobalNormalizerInPlace<T>(RowMajorMatrix<T>&,                             \
                                                            MatrixScalarNormalizationForm, bool, double);   \
  template void NormalizeRowsByRowNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);                                      \
  template void NormalizeColsByColNormalizersInPlace<T>(RowMajorMatrix<T>&, MatrixScalarNormalizationForm,  \
                                                        bool, double);

TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(float)
TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS(double)

#undef TARNELLA_INSTANTIATE_SCALAR_NORMALIZERS

}  // namespace tarnella::matrixinplacetransformations
