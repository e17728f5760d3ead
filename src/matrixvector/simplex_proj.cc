#include "matrixvector/simplex_proj.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {
namespace {

// The projection of data[0 .. n-1], with `sorted` as reusable scratch. The threshold depends only on
// the values in descending order, so the values themselves are sorted (in a copy) rather than their
// positions: the result is the same and the sort reads no memory indirectly.
//
// The test values and the shift are formed in double and rounded to T, while the running sum stays in
// T; for double that is plain double arithmetic. Non-finite entries are refused first: a NaN breaks
// the sort's strict weak ordering (which may then read past the range), and an infinity leaves no
// finite shift.
template <typename T>
void ProjectOntoSimplex(T* data, size_t n, std::vector<T>& sorted) {
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(data[i])) {
      // Reported as the projection's own failure, whichever form was called.
      throw std::invalid_argument(MakeSourceMessage(
          __FILE_NAME__, "SimplexProjectionOfRealPtrInPlace", __LINE__,
          "Invalid argument, vector has a non-finite value at position %ld.", static_cast<long>(i)));
    }
  }
  sorted.assign(data, data + n);
  std::sort(sorted.begin(), sorted.end(), std::greater<T>());

  // t_0 = (1 - u_0) + u_0 is 1 in exact arithmetic, so position 0 always counts. Starting from it
  // (rather than from rho = -1) keeps the shift finite when rounding swallows the 1 in 1 - S for
  // magnitudes near 2^53; every other result is the same.
  T sum = sorted[0];
  size_t rho = 0;
  T sum_at_rho = sorted[0];
  for (size_t j = 1; j < n; ++j) {
    sum += sorted[j];
    const double inverse = 1.0 / static_cast<double>(static_cast<T>(j + 1));
    const T test =
        static_cast<T>(inverse * (1.0 - static_cast<double>(sum)) + static_cast<double>(sorted[j]));
    if (test > 0) {
      rho = j;
      sum_at_rho = sum;
    }
  }
  const T shift = static_cast<T>((1.0 / static_cast<double>(static_cast<T>(rho + 1))) *
                                 (1.0 - static_cast<double>(sum_at_rho)));
  for (size_t i = 0; i < n; ++i) {
    data[i] = static_cast<T>(std::fmax(static_cast<double>(static_cast<T>(data[i] + shift)), 0.0));
  }
}

template <typename T>
void ProjectInPlace(T* data, size_t n) {
  std::vector<T> sorted;
  ProjectOntoSimplex(data, n, sorted);
}

}  // namespace

template <typename T>
void SimplexProjectionOfRealPtrInPlace(std::vector<int64_t> index_work, T* data) {
  if (data == nullptr) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, vector_ptr is null but must not be."));
  }
  ProjectInPlace(data, index_work.size());
}

template <typename T>
void SimplexProjectionOfRealVectorInPlace(std::vector<T>& x) {
  ProjectInPlace(x.data(), x.size());
}
template <typename T>
void SimplexProjectionOfRealVectorInPlace(Eigen::Matrix<T, Eigen::Dynamic, 1>& x) {
  ProjectInPlace(x.data(), static_cast<size_t>(x.size()));
}
template <typename T>
void SimplexProjectionOfRealVectorInPlace(Eigen::Matrix<T, 1, Eigen::Dynamic>& x) {
  ProjectInPlace(x.data(), static_cast<size_t>(x.size()));
}

template <typename T>
void SimplexProjectionOfRealVector(const std::vector<T>& in, std::vector<T>& out) {
  if (&in != &out) out = in;
  SimplexProjectionOfRealVectorInPlace(out);
}
template <typename T>
void SimplexProjectionOfRealVector(const Eigen::Matrix<T, Eigen::Dynamic, 1>& in,
                                   Eigen::Matrix<T, Eigen::Dynamic, 1>& out) {
  if (&in != &out) out = in;
  SimplexProjectionOfRealVectorInPlace(out);
}
template <typename T>
void SimplexProjectionOfRealVector(const Eigen::Matrix<T, 1, Eigen::Dynamic>& in,
                                   Eigen::Matrix<T, 1, Eigen::Dynamic>& out) {
  if (&in != &out) out = in;
  SimplexProjectionOfRealVectorInPlace(out);
}

template <typename T>
std::vector<T> SimplexProjectionOfRealVector(const std::vector<T>& in) {
  std::vector<T> out = in;
  SimplexProjectionOfRealVectorInPlace(out);
  return out;
}
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> SimplexProjectionOfRealVector(
    const Eigen::Matrix<T, Eigen::Dynamic, 1>& in) {
  Eigen::Matrix<T, Eigen::Dynamic, 1> out = in;
  SimplexProjectionOfRealVectorInPlace(out);
  return out;
}
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> SimplexProjectionOfRealVector(
    const Eigen::Matrix<T, 1, Eigen::Dynamic>& in) {
  Eigen::Matrix<T, 1, Eigen::Dynamic> out = in;
  SimplexProjectionOfRealVectorInPlace(out);
  return out;
}

template <typename T>
double NormalizeRealVectorOntoSimplex(std::vector<T>& weight_vector) {
  double sum = 0.0;
  for (const T w : weight_vector) {
    if (w < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid argument, weight_vector must not contain negative elements."));
    }
    sum += static_cast<double>(w);
  }
  if (sum == 0.0) return 0.0;  // also the empty vector
  const double r = 1.0 / sum;
  for (T& w : weight_vector) w = static_cast<T>(static_cast<double>(w) * r);
  return sum;
}

template <typename T>
void ProjectMatrixRowRangeOntoSimplexWorker(RowMajorMatrix<T>* matrix, uint64_t start, uint64_t end,
                                            uint64_t chunk) {
  if (matrix == nullptr) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, matrix_ptr is null but must not be."));
  }
  // A zero chunk would hand the same range on to a new thread forever.
  if (chunk == 0) throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, chunk must be positive."));
  if (start > end || end > static_cast<uint64_t>(matrix->rows())) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, rows [%llu,%llu) are not within the %ld rows.",
                       static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                       static_cast<long>(matrix->rows())));
  }
  std::future<void> rest;
  uint64_t own_end = end;
  if (chunk < end - start) {
    own_end = start + chunk;
    rest = std::async(std::launch::async, &ProjectMatrixRowRangeOntoSimplexWorker<T>, matrix, own_end, end,
                      chunk);
  }
  // The started task is always collected, so its thread is joined and its failure is not lost;
  // this block's own failure comes first.
  std::exception_ptr failure;
  try {
    const size_t cols = static_cast<size_t>(matrix->cols());
    std::vector<T> sorted;
    sorted.reserve(cols);
    for (uint64_t row = start; row < own_end; ++row) {
      ProjectOntoSimplex(matrix->data() + row * cols, cols, sorted);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (rest.valid()) {
    try {
      rest.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

template <typename T>
void ProjectMatrixRowsOntoSimplexMultiThreaded(RowMajorMatrix<T>* matrix) {
  if (matrix == nullptr) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, matrix_ptr is null but must not be."));
  }
  const uint64_t rows = static_cast<uint64_t>(matrix->rows());
  ProjectMatrixRowRangeOntoSimplexWorker(matrix, 0, rows, rows / 4 + 1);
}

#define TARNELLA_SIMPLEX_INSTANCES(T)                                                          \
  template void SimplexProjectionOfRealPtrInPlace<T>(std::vector<int64_t>, T*);                \
  template void SimplexProjectionOfRealVectorInPlace<T>(std::vector<T>&);                      \
  template void SimplexProjectionOfRealVectorInPlace<T>(Eigen::Matrix<T, Eigen::Dynamic, 1>&); \
  template void SimplexProjectionOfRealVectorInPlace<T>(Eigen::Matrix<T, 1, Eigen::Dynamic>&); \
  template void SimplexProjectionOfRealVector<T>(const std::vector<T>&, std::vector<T>&);      \
  template void SimplexProjectionOfRealVector<T>(const Eigen::Matrix<T, Eigen::Dynamic, 1>&,   \
                                                 Eigen::Matrix<T, Eigen::Dynamic, 1>&);        \
  template void SimplexProjectionOfRealVector<T>(const Eigen::Matrix<T, 1, Eigen::Dynamic>&,   \
                                                 Eigen::Matrix<T, 1, Eigen::Dynamic>&);        \
  template std::vector<T> SimplexProjectionOfRealVector<T>(const std::vector<T>&);             \
  template Eigen::Matrix<T, Eigen::Dynamic, 1> SimplexProjectionOfRealVector<T>(               \
      const Eigen::Matrix<T, Eigen::Dynamic, 1>&);                                             \
  template Eigen::Matrix<T, 1, Eigen::Dynamic> SimplexProjectionOfRealVector<T>(               \
      const Eigen::Matrix<T, 1, Eigen::Dynamic>&);                                             \
  template double NormalizeRealVectorOntoSimplex<T>(std::vector<T>&);                          \
  template void ProjectMatrixRowsOntoSimplexMultiThreaded<T>(RowMajorMatrix<T>*);              \
  template void ProjectMatrixRowRangeOntoSimplexWorker<T>(RowMajorMatrix<T>*, uint64_t, uint64_t, uint64_t);

TARNELLA_SIMPLEX_INSTANCES(float)
TARNELLA_SIMPLEX_INSTANCES(double)

}  // namespace tarnella
