#include "matrixvector/eigen_matrix_other_kernels.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "utils/error_messages.h"

namespace tarnella {
namespace {

template <typename T>
using RowVector = Eigen::Matrix<T, 1, Eigen::Dynamic>;
template <typename T>
using RowArrayMap = Eigen::Map<const Eigen::Array<T, 1, Eigen::Dynamic>>;

// Row i of a row-major matrix as a contiguous array.
template <typename T>
RowArrayMap<T> RowOf(const RowMajorMatrix<T>& m, Eigen::Index i) {
  return RowArrayMap<T>(m.data() + i * m.cols(), m.cols());
}

// The running-row scheme: the result starts as start(row 0) and every later row is folded into it
// in row order, element-wise across the columns. Without rows every entry is `empty_value`.
template <typename K, typename T, typename Start, typename Combine>
RowVector<K> FoldRows(const RowMajorMatrix<T>& m, K empty_value, Start start, Combine combine) {
  if (m.rows() == 0) return RowVector<K>::Constant(m.cols(), empty_value);
  RowVector<K> v(m.cols());
  start(v.array(), RowOf(m, 0));
  for (Eigen::Index i = 1; i < m.rows(); ++i) combine(v.array(), RowOf(m, i));
  return v;
}

}  // namespace

// Eigen's element-wise min(v, x) is std::min(v, x) = (x < v ? x : v) in both its packet and its scalar
// paths, which is exactly the strict "replace only when smaller" rule, NaN included.
template <typename T>
RowVector<T> ComputeColMinima(const RowMajorMatrix<T>& matrix) {
  return FoldRows<T>(
      matrix, std::numeric_limits<T>::max(), [](auto v, const auto& x) { v = x; },
      [](auto v, const auto& x) { v = v.min(x); });
}

// max(v, x) is std::max(v, x) = (v < x ? x : v).
template <typename T>
RowVector<T> ComputeColMaxima(const RowMajorMatrix<T>& matrix) {
  return FoldRows<T>(
      matrix, std::numeric_limits<T>::lowest(), [](auto v, const auto& x) { v = x; },
      [](auto v, const auto& x) { v = v.max(x); });
}

template <typename T>
RowVector<T> ComputeColSums(const RowMajorMatrix<T>& matrix) {
  return FoldRows<T>(
      matrix, T(0), [](auto v, const auto& x) { v = x; }, [](auto v, const auto& x) { v += x; });
}

template <typename T>
RowVector<T> ComputeColMeans(const RowMajorMatrix<T>& matrix) {
  RowVector<T> sums = ComputeColSums(matrix);
  if (matrix.rows() >= 1) sums.array() /= static_cast<T>(matrix.rows());
  return sums;
}

template <typename T>
std::pair<RowVector<T>, RowVector<T>> ComputeColMeansAndVariances(const RowMajorMatrix<T>& matrix) {
  const Eigen::Index r = matrix.rows();
  const Eigen::Index c = matrix.cols();
  if (r == 0) return {RowVector<T>::Zero(c), RowVector<T>::Zero(c)};
  RowVector<T> s = RowOf(matrix, 0).matrix();
  RowVector<T> q = RowOf(matrix, 0).square().matrix();
  for (Eigen::Index i = 1; i < r; ++i) {
    const auto x = RowOf(matrix, i);
    s.array() += x;
    q.array() += x.square();
  }
  const T rows = static_cast<T>(r);
  s.array() /= rows;
  q.array() = q.array() / rows - s.array().square();
  // Cancellation can leave a constant column slightly negative; NaN fails the test and stays.
  for (Eigen::Index j = 0; j < c; ++j) {
    if (q(j) < T(0)) q(j) = T(0);
  }
  return {std::move(s), std::move(q)};
}

template <typename T>
RowVector<T> ComputeColVariances(const RowMajorMatrix<T>& matrix) {
  return ComputeColMeansAndVariances(matrix).second;
}

template <typename T>
RowVector<T> ComputeColSumsOfSquares(const RowMajorMatrix<T>& matrix) {
  return FoldRows<T>(
      matrix, T(0), [](auto v, const auto& x) { v = x.square(); },
      [](auto v, const auto& x) { v += x.square(); });
}

template <typename T>
RowVector<T> ComputeColL2Norms(const RowMajorMatrix<T>& matrix) {
  RowVector<T> norms = ComputeColSumsOfSquares(matrix);
  norms.array() = norms.array().sqrt();
  return norms;
}

// x.max(b) is std::max(x, b) = (x < b ? b : x): an entry is raised to b only when b is larger, and a
// NaN entry stays NaN.
template <typename T>
RowVector<T> ComputeColMinimaBoundedBelow(const RowMajorMatrix<T>& matrix, T lower_bound) {
  return FoldRows<T>(
      matrix, std::numeric_limits<T>::max(), [lower_bound](auto v, const auto& x) { v = x.max(lower_bound); },
      [lower_bound](auto v, const auto& x) { v = v.min(x.max(lower_bound)); });
}

template <typename T>
RowVector<T> ComputeColLogMinima(const RowMajorMatrix<T>& matrix) {
  if (matrix.rows() == 0) return RowVector<T>::Ones(matrix.cols());
  RowVector<T> minima = ComputeColMinimaBoundedBelow(matrix, std::numeric_limits<T>::min());
  minima.array() = minima.array().log();
  return minima;
}

template <typename T, typename K>
RowVector<K> ComputeColPositiveCounts(const RowMajorMatrix<T>& matrix) {
  return FoldRows<K>(
      matrix, K(0), [](auto v, const auto& x) { v = (x > T(0)).template cast<K>(); },
      [](auto v, const auto& x) { v += (x > T(0)).template cast<K>(); });
}

template <typename T>
T ComputeTwoMatrixDifferenceRMSE(const RowMajorMatrix<T>& a, const RowMajorMatrix<T>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, matrix1(%ld,%ld) and matrix2(%ld,%ld) must be have the same order.",
                       static_cast<long>(a.rows()), static_cast<long>(a.cols()), static_cast<long>(b.rows()),
                       static_cast<long>(b.cols())));
  }
  const Eigen::Index n = a.size();
  if (n == 0) return T(0);
  const T* pa = a.data();
  const T* pb = b.data();
  double s = 0.0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const double d = static_cast<double>(pa[k] - pb[k]);
    s += d * d;
  }
  return static_cast<T>(std::sqrt(s / static_cast<double>(n)));
}

template <typename T>
RowMajorMatrix<T> OneHotEncodeIntegerMatrixColumns(const RowMajorMatrix<int>& codes) {
  const Eigen::Index rows = codes.rows();
  const Eigen::Index cols = codes.cols();
  // No code exists to give a column its width.
  if (rows == 0) return RowMajorMatrix<T>(0, 0);

  // A negative code has no column of its own; it would be placed in the block before its own.
  if (cols > 0 && ComputeColMinima(codes).minCoeff() < 0) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        if (codes(i, j) < 0) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Invalid argument, negative code %d at (row,col)=(%ld,%ld).", codes(i, j),
                             static_cast<long>(i), static_cast<long>(j)));
        }
      }
    }
  }

  // Widths and offsets in 64 bits, so a code near INT_MAX or many wide blocks cannot wrap around.
  const RowVector<int> maxima = ComputeColMaxima(codes);
  std::vector<int64_t> offsets(static_cast<size_t>(cols) + 1, 0);
  for (Eigen::Index j = 0; j < cols; ++j) {
    offsets[j + 1] = offsets[j] + static_cast<int64_t>(maxima(j)) + 1;
  }
  const int64_t width = offsets[cols];
  if (width > INT_MAX) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, one-hot expansion needs %lld columns, more than %d.",
                       static_cast<long long>(width), INT_MAX));
  }

  RowMajorMatrix<T> expanded = RowMajorMatrix<T>::Zero(rows, static_cast<Eigen::Index>(width));
  for (Eigen::Index i = 0; i < rows; ++i) {
    T* out = expanded.data() + i * width;
    const int* in = codes.data() + i * cols;
    for (Eigen::Index j = 0; j < cols; ++j) out[offsets[j] + in[j]] = T(1);
  }
  return expanded;
}

template RowVector<float> ComputeColMinima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMinima<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColMinima<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColMaxima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMaxima<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColMaxima<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColSums<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColSums<double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColSums<int>(const RowMajorMatrix<int>&);
template RowVector<float> ComputeColMeans<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColMeans<double>(const RowMajorMatrix<double>&);
template std::pair<RowVector<float>, RowVector<float>> ComputeColMeansAndVariances<float>(
    const RowMajorMatrix<float>&);
template std::pair<RowVector<double>, RowVector<double>> ComputeColMeansAndVariances<double>(
    const RowMajorMatrix<double>&);
template RowVector<float> ComputeColVariances<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColVariances<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColSumsOfSquares<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColSumsOfSquares<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColL2Norms<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColL2Norms<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColMinimaBoundedBelow<float>(const RowMajorMatrix<float>&, float);
template RowVector<double> ComputeColMinimaBoundedBelow<double>(const RowMajorMatrix<double>&, double);
template RowVector<int> ComputeColMinimaBoundedBelow<int>(const RowMajorMatrix<int>&, int);
template RowVector<float> ComputeColLogMinima<float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColLogMinima<double>(const RowMajorMatrix<double>&);
template RowVector<float> ComputeColPositiveCounts<float, float>(const RowMajorMatrix<float>&);
template RowVector<double> ComputeColPositiveCounts<double, double>(const RowMajorMatrix<double>&);
template RowVector<int> ComputeColPositiveCounts<float, int>(const RowMajorMatrix<float>&);
template RowVector<int> ComputeColPositiveCounts<double, int>(const RowMajorMatrix<double>&);
template float ComputeTwoMatrixDifferenceRMSE<float>(const RowMajorMatrix<float>&,
                                                     const RowMajorMatrix<float>&);
template double ComputeTwoMatrixDifferenceRMSE<double>(const RowMajorMatrix<double>&,
                                                       const RowMajorMatrix<double>&);
template RowMajorMatrix<float> OneHotEncodeIntegerMatrixColumns<float>(const RowMajorMatrix<int>&);
template RowMajorMatrix<double> OneHotEncodeIntegerMatrixColumns<double>(const RowMajorMatrix<int>&);

}  // namespace tarnella
