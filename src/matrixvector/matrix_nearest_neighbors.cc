#include "matrixvector/matrix_nearest_neighbors.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// Up to this k the threshold comes from one pass that keeps the k largest values seen so far in a
// small heap; above it, from a selection over a copy of the row. Both give the same value.
constexpr std::size_t kHeapSelectLimit = 32;

// The k-th largest of values[0, n), counting equal values separately (1 <= k <= n); `scratch` has room
// for n values. The values must not hold NaN.
template <typename T>
T KthLargest(const T* values, std::size_t n, std::size_t k, T* scratch) {
  if (k <= kHeapSelectLimit) {
    // A min-heap of the k largest values so far; its top is the running threshold. Most values of a
    // long row fall below it, so they are tested a block at a time before any heap work.
    const auto greater = std::greater<T>();
    std::copy(values, values + k, scratch);
    std::make_heap(scratch, scratch + k, greater);
    T top = scratch[0];
    const auto admit = [&](T x) {
      if (x > top) {
        std::pop_heap(scratch, scratch + k, greater);
        scratch[k - 1] = x;
        std::push_heap(scratch, scratch + k, greater);
        top = scratch[0];
      }
    };
    constexpr int kBlock = 16;
    std::size_t i = k;
    for (; i + kBlock <= n; i += kBlock) {
      const Eigen::Map<const Eigen::Array<T, kBlock, 1>> block(values + i);
      if (!(block.maxCoeff() > top)) continue;
      for (int j = 0; j < kBlock; ++j) admit(values[i + j]);
    }
    for (; i < n; ++i) admit(values[i]);
    return top;
  }
  std::copy(values, values + n, scratch);
  std::nth_element(scratch, scratch + (k - 1), scratch + n, std::greater<T>());
  return scratch[k - 1];
}

// Zeroes every value of [values, values + n) below the k-th largest t, then, when more than k values
// are at least t, the surplus of values equal to t from the front: the ties in the last positions stay.
template <typename T>
void KeepKLargest(T* values, std::size_t n, std::size_t k, T* scratch) {
  const T t = KthLargest(values, n, k, scratch);
  // One pass zeroes and counts the values below t; four counters keep the additions independent.
  std::size_t below[4] = {0, 0, 0, 0};
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const T x = values[j + lane];
      const bool smaller = x < t;
      below[lane] += smaller;
      values[j + lane] = smaller ? T(0) : x;
    }
  }
  for (; j < n; ++j) {
    const bool smaller = values[j] < t;
    below[0] += smaller;
    if (smaller) values[j] = T(0);
  }
  const std::size_t c = below[0] + below[1] + below[2] + below[3];
  if (c >= n - k) return;
  std::size_t surplus = n - k - c;
  for (j = 0; surplus > 0; ++j) {
    if (values[j] == t) {
      values[j] = T(0);
      --surplus;
    }
  }
}

// The entries KeepKLargest keeps of values[0, n) that are not exactly 0, as their columns and values
// in column order, without writing the row: one pass gathers the values at least the k-th largest t
// (most blocks of a long row are below it), and the surplus of values equal to t is dropped from the
// front, as KeepKLargest zeroes it. `columns` and `kept` have room for n entries; returns their count.
template <typename T>
std::size_t KeptEntriesOfKLargest(const T* values, std::size_t n, std::size_t k, T* scratch, int* columns,
                                  T* kept) {
  const T t = KthLargest(values, n, k, scratch);
  std::size_t m = 0;
  const auto gather = [&](std::size_t j) {
    if (!(values[j] < t)) {
      columns[m] = static_cast<int>(j);
      kept[m] = values[j];
      ++m;
    }
  };
  constexpr int kBlock = 16;
  std::size_t j = 0;
  for (; j + kBlock <= n; j += kBlock) {
    const Eigen::Map<const Eigen::Array<T, kBlock, 1>> block(values + j);
    if (block.maxCoeff() < t) continue;
    for (int q = 0; q < kBlock; ++q) gather(j + q);
  }
  for (; j < n; ++j) gather(j);
  std::size_t surplus = m - k;
  std::size_t out = 0;
  for (std::size_t p = 0; p < m; ++p) {
    if (surplus > 0 && kept[p] == t) {
      --surplus;
      continue;
    }
    if (kept[p] == T(0)) continue;
    columns[out] = columns[p];
    kept[out] = kept[p];
    ++out;
  }
  return out;
}

// The row tiles of the row passes: about kElementTile entries each, a count fixed by the shape.
std::size_t RowsPerTile(Eigen::Index entries_per_row) {
  return std::max<std::size_t>(
      1, kElementTile / static_cast<std::size_t>(std::max<Eigen::Index>(1, entries_per_row)));
}

// Selection and sorting are undefined over NaN, so a matrix holding one is refused, at its first
// position in row order, before any entry changes. The rows x cols entries at `data` are rows
// [first_row, first_row + rows) of the matrix the message names.
template <typename T>
void RefuseNaN(const char* function, const T* data, Eigen::Index rows_in, Eigen::Index cols,
               Eigen::Index first_row) {
  const std::size_t rows = static_cast<std::size_t>(rows_in);
  using ConstRow = Eigen::Map<const Eigen::Array<T, 1, Eigen::Dynamic>>;
  // A row whose vectorised sum is a number holds no NaN; the others (NaN, or +inf beside -inf) are
  // searched. The rows are shared among threads like the sparsification's.
  std::vector<char> flagged(rows, 0);
  RunRangeInTiles(0, rows, RowsPerTile(cols), static_cast<double>(cols), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const T sum = ConstRow(data + static_cast<Eigen::Index>(i) * cols, cols).sum();
      flagged[i] = sum != sum;
    }
  });
  for (std::size_t i = 0; i < rows; ++i) {
    if (!flagged[i]) continue;
    const T* row = data + static_cast<Eigen::Index>(i) * cols;
    for (Eigen::Index j = 0; j < cols; ++j) {
      if (row[j] != row[j]) {
        throw std::invalid_argument(MakeSourceMessage(
            __FILE_NAME__, function, __LINE__,
            "Unable to sparsify a matrix holding NaN at (row,col)=(%ld,%ld).",
            static_cast<long>(first_row + static_cast<Eigen::Index>(i)), static_cast<long>(j)));
      }
    }
  }
}

template <typename T>
void RefuseNaN(const char* function, const RowMajorMatrix<T>& M) {
  RefuseNaN(function, M.data(), M.rows(), M.cols(), 0);
}

template <typename T>
void RefuseNaN(const char* function, const RowMajorSparseMatrix<T>& S) {
  // Compressed or not: each row's stored values are one run, summed vectorised as in the dense check.
  const T* values = S.valuePtr();
  const int* outer = S.outerIndexPtr();
  const int* counts = S.innerNonZeroPtr();
  for (Eigen::Index i = 0; i < S.outerSize(); ++i) {
    const Eigen::Index begin = outer[i];
    const Eigen::Index end = counts ? begin + counts[i] : outer[i + 1];
    const T sum = Eigen::Map<const Eigen::Array<T, Eigen::Dynamic, 1>>(values + begin, end - begin).sum();
    if (sum == sum) continue;
    for (Eigen::Index p = begin; p < end; ++p) {
      if (values[p] != values[p]) {
        throw std::invalid_argument(
            MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                              "Unable to sparsify a matrix holding NaN at (row,col)=(%ld,%ld).",
                              static_cast<long>(i), static_cast<long>(S.innerIndexPtr()[p])));
      }
    }
  }
}

}  // namespace

template <typename T>
void KNNRowRangeWorker(RowMajorMatrix<T>* M, int k, std::size_t begin, std::size_t end, std::size_t block) {
  const std::size_t cols = static_cast<std::size_t>(M->cols());
  const std::size_t kk = static_cast<std::size_t>(k);
  T* data = M->data();
  // Selecting k of a row costs a few passes over it.
  const double work = 4.0 * static_cast<double>(cols);
  RunRangeInTiles(begin, end, block, work, [data, cols, kk](std::size_t b, std::size_t e) {
    if (cols == 0) return;
    std::vector<T> scratch(cols);
    for (std::size_t r = b; r < e; ++r) KeepKLargest(data + r * cols, cols, kk, scratch.data());
  });
}

template <typename T>
void KNNRowRangeWorker(RowMajorSparseMatrix<T>* S, int k, std::size_t begin, std::size_t end,
                       std::size_t block) {
  const int* outer = S->outerIndexPtr();
  T* values = S->valuePtr();
  const std::size_t kk = static_cast<std::size_t>(k);
  const double work =
      4.0 * static_cast<double>(S->nonZeros()) / static_cast<double>(std::max<Eigen::Index>(1, S->rows()));
  RunRangeInTiles(begin, end, block, work, [outer, values, kk](std::size_t b, std::size_t e) {
    // Grown only when a longer row comes, to exactly that row's length.
    std::vector<T> scratch;
    for (std::size_t r = b; r < e; ++r) {
      const std::size_t n = static_cast<std::size_t>(outer[r + 1] - outer[r]);
      if (n <= kk) continue;
      if (n > scratch.size()) {
        scratch = std::vector<T>();
        scratch.resize(n);
      }
      KeepKLargest(values + outer[r], n, kk, scratch.data());
    }
  });
}

template <typename T>
void MatrixKNNInPlace(RowMajorMatrix<T>& M, int k, ReSymmetrizationForm form) {
  const long rows = static_cast<long>(M.rows());
  const long cols = static_cast<long>(M.cols());
  if (rows != cols && form != RESYMMETRIZE_NONE) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("KNN resymmetrization can only be applied to a square matrix, but got one with "
                       "(rows,cols)=(%ld,%ld).",
                       rows, cols));
  }
  if (k < 1 || k > cols) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "KNN k=%d but must have 1 <= k <= %ld for a (rows,cols)=(%ld,%ld) matrix.", k, cols, rows, cols));
  }
  if (k < cols) {
    RefuseNaN(__func__, M);
    KNNRowRangeWorker(&M, k, 0, static_cast<std::size_t>(rows), RowsPerTile(M.cols()));
  }
  if (rows == cols) MatrixSymmetrizeSquareMatrixInPlace(M, form);
}

template <typename T>
void MatrixKNNInPlace(RowMajorSparseMatrix<T>& S, int k, ReSymmetrizationForm form) {
  const long rows = static_cast<long>(S.rows());
  const long cols = static_cast<long>(S.cols());
  if (form != RESYMMETRIZE_NONE) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("KNN resymmetrization not yet implemented for sparse matrices. Attempted on matrix of "
                       "size (rows,cols)=(%ld,%ld).",
                       rows, cols));
  }
  if (k < 1 || k > cols) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("KNN k=%d but must have 1 <= k <= %ld for a (rows,cols)=(%ld,%ld) sparse matrix.", k,
                       cols, rows, cols));
  }
  if (k == cols) return;
  RefuseNaN(__func__, S);
  // The row step reads each row's stored entries as one run between consecutive row starts.
  S.makeCompressed();
  KNNRowRangeWorker(&S, k, 0, static_cast<std::size_t>(rows),
                    RowsPerTile(S.nonZeros() / std::max<Eigen::Index>(1, S.rows())));
  S.prune([](const Eigen::Index&, const Eigen::Index&, const T& value) { return value != T(0); });
  S.data().squeeze();
}

template <typename T>
void KNNOfRowBand(const T* band, Eigen::Index rows, Eigen::Index cols, Eigen::Index first_row, int k,
                  const std::function<void(Eigen::Index row, const int* columns, const T* values,
                                           std::size_t count)>& each_row) {
  const bool select = k < cols;
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t width = static_cast<std::size_t>(cols);
  // Each row is checked and its kept entries handed on while it is in cache, on the calling thread
  // (the caller runs bands on the library's threads). A row holding NaN is skipped; the whole
  // matrix's check then names the first NaN in row order, as it would have before any row changed.
  std::vector<char> flagged(static_cast<std::size_t>(rows), 0);
  // Written before they are read: left uninitialised, as a band of a long row's length goes by often.
  const std::unique_ptr<T[]> scratch(new T[select ? width : 0]);
  const std::unique_ptr<int[]> columns(new int[width]);
  const std::unique_ptr<T[]> kept(new T[width]);
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i) {
    const T* row = band + i * width;
    std::size_t count = 0;
    if (select) {
      const T sum = Eigen::Map<const Eigen::Array<T, 1, Eigen::Dynamic>>(row, cols).sum();
      if (sum != sum) {
        flagged[i] = 1;
        continue;
      }
      count = KeptEntriesOfKLargest(row, width, kk, scratch.get(), columns.get(), kept.get());
    } else {
      // k = cols keeps the row as it is.
      for (std::size_t j = 0; j < width; ++j) {
        if (row[j] == T(0)) continue;
        columns[count] = static_cast<int>(j);
        kept[count] = row[j];
        ++count;
      }
    }
    each_row(static_cast<Eigen::Index>(i), columns.get(), kept.get(), count);
  }
  if (std::find(flagged.begin(), flagged.end(), 1) != flagged.end()) {
    // The message names the whole matrix's selection, whose check this is for these rows.
    RefuseNaN("MatrixKNNInPlace", band, rows, cols, first_row);
  }
}

template <typename T>
void MatrixPNNInPlace(RowMajorMatrix<T>& M, double p, ReSymmetrizationForm form) {
  const long rows = static_cast<long>(M.rows());
  const long cols = static_cast<long>(M.cols());
  if (rows != cols && form != RESYMMETRIZE_NONE) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("PNN resymmetrization can only be applied to a square matrix, but got one with "
                       "(rows,cols)=(%ld,%ld).",
                       rows, cols));
  }
  // Written so that a NaN proportion fails too.
  if (!(p >= 0 && p <= 1)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "PNN p=%g but must have 0 <= p <= 1.0 for a (rows,cols)=(%ld,%ld) matrix.", p, rows, cols));
  }
  if (p == 1) return;
  if (p == 0) {
    MatrixKNNInPlace(M, 1, form);
    return;
  }
  RefuseNaN(__func__, M);
  // One list of (value, column) for the whole matrix. Equal values are ordered by column, so the
  // lowest column of a tie is kept first in every row, short or long.
  std::vector<std::pair<T, int>> pairs(static_cast<std::size_t>(cols));
  const auto larger_first = [](const std::pair<T, int>& a, const std::pair<T, int>& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
  for (long i = 0; i < rows; ++i) {
    T* row = M.data() + i * cols;
    T sum = T(0);
    for (long j = 0; j < cols; ++j) {
      pairs[static_cast<std::size_t>(j)] = {row[j], static_cast<int>(j)};
      sum += row[j];
    }
    const T target = static_cast<T>(static_cast<double>(sum) * p);
    // The walk usually stops early, so the order is built a chunk at a time: the next chunk of
    // largest pairs is selected from the rest and sorted, doubling the chunk while the walk goes on.
    // The order is total, so this gives the walk of a full sort.
    T running = T(0);
    std::size_t cut = pairs.size();
    std::size_t begin = 0;
    for (std::size_t chunk = 64; begin < pairs.size() && cut == pairs.size(); chunk *= 2) {
      const std::size_t end = std::min(pairs.size(), begin + chunk);
      const auto first = pairs.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto last = pairs.begin() + static_cast<std::ptrdiff_t>(end);
      if (end < pairs.size()) std::nth_element(first, last - 1, pairs.end(), larger_first);
      std::sort(first, last, larger_first);
      for (std::size_t pos = begin; pos < end; ++pos) {
        if (running > target) {
          cut = pos;
          break;
        }
        running += row[pairs[pos].second];
      }
      begin = end;
    }
    for (std::size_t rest = cut; rest < pairs.size(); ++rest) row[pairs[rest].second] = T(0);
  }
  if (rows == cols) MatrixSymmetrizeSquareMatrixInPlace(M, form);
}

#define TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS(T)                                                           \
  template void MatrixKNNInPlace<T>(RowMajorMatrix<T>&, int, ReSymmetrizationForm);                         \
  template void MatrixKNNInPlace<T>(RowMajorSparseMatrix<T>&, int, ReSymmetrizationForm);                   \
  template void KNNRowRangeWorker<T>(RowMajorMatrix<T>*, int, std::size_t, std::size_t, std::size_t);       \
  template void KNNRowRangeWorker<T>(RowMajorSparseMatrix<T>*, int, std::size_t, std::size_t, std::size_t); \
  template void KNNOfRowBand<T>(                                                                            \
      const T*, Eigen::Index, Eigen::Index, Eigen::Index, int,                                              \
      const std::function<void(Eigen::Index, const int*, const T*, std::size_t)>&);                         \
  template void MatrixPNNInPlace<T>(RowMajorMatrix<T>&, double, ReSymmetrizationForm);

TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS(float)
TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS(double)

#undef TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS

}  // namespace tarnella::matrixinplacetransformations
