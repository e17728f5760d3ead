#include "matrixvector/matrix_nearest_neighbors.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/vector_lanes_internal.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// What to do about a kvalue out of range: the range, from the matrix KNN is applied to, which is not
// always the one the user gave (a similarity before it has as many columns as the items).
std::string KValueWayOn(long cols) {
  if (cols < 1) {
    return "KNN keeps the largest entries of each row, but the matrix it is applied to has no columns: check "
           "the steps before it and the matrix given.";
  }
  return "Give KNN a kvalue from 1 to " + std::to_string(cols) +
         ", the number of columns of the matrix it is applied to (in "
         "'{KNN(kvalue=10,COSSIM(TRANSPOSE()))}' the items' similarities, a column for each item).";
}

// ---- The k largest of a row, read once ----
//
// A row is read once, a run of columns at a time. Its entries that may be among the k largest (at
// least the running threshold, a k-th largest of some of those seen so far, never above the row's)
// are kept as candidates in column order. The threshold follows the k-th largest so far (small k) or
// is raised to the candidates' k-th largest when they fill their room (large k); candidates below it
// are dropped when the room is full. At the row's end the threshold is the row's k-th largest (or the
// candidates' k-th largest is), and every entry at least that value is a candidate, so the kept
// entries, their order and the tie rule are those of a whole pass over the row. Most entries of a long row
// fall below the threshold and are passed over by a vector comparison that also stops at NaN (NaN is never
// below).

// The first position of values[0, n) whose value is not below `top` (at least it, or NaN); n if none.
// One version for each vector level; they differ in speed only.
template <typename T>
using NextNotBelowFn = std::size_t (*)(const T*, std::size_t, T);

// The registers of one vector level for T: Splat fills one with a value, and NotBelow(p, t) gives the
// bits (lane 0 lowest) of the lanes at p that are not below t. AVX-512 reads the last lanes of a run
// through a masked load (NotBelowFirst), which touches no memory beyond the run; the other levels
// finish a run one entry at a time. The wide levels' members are compiled for their instruction sets
// and take their registers by reference: the body below is compiled for the baseline before it is
// inlined into each version.
struct Sse2Floats {
  using T = float;
  using Reg = __m128;
  static constexpr std::size_t kWidth = 4;
  static constexpr bool kMaskedTail = false;
  static void Splat(T x, Reg& r) { r = _mm_set1_ps(x); }
  static unsigned NotBelow(const T* p, const Reg& t) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpnlt_ps(_mm_loadu_ps(p), t)));
  }
};

struct Sse2Doubles {
  using T = double;
  using Reg = __m128d;
  static constexpr std::size_t kWidth = 2;
  static constexpr bool kMaskedTail = false;
  static void Splat(T x, Reg& r) { r = _mm_set1_pd(x); }
  static unsigned NotBelow(const T* p, const Reg& t) {
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpnlt_pd(_mm_loadu_pd(p), t)));
  }
};

#ifdef TARNELLA_HAVE_WIDE_LANES
#define TARNELLA_AVX2 __attribute__((target("avx2")))
#define TARNELLA_AVX512 __attribute__((target("avx512f")))

struct Avx2Floats {
  using T = float;
  using Reg = __m256;
  static constexpr std::size_t kWidth = 8;
  static constexpr bool kMaskedTail = false;
  TARNELLA_AVX2 static void Splat(T x, Reg& r) { r = _mm256_set1_ps(x); }
  TARNELLA_AVX2 static unsigned NotBelow(const T* p, const Reg& t) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(p), t, _CMP_NLT_UQ)));
  }
};

struct Avx2Doubles {
  using T = double;
  using Reg = __m256d;
  static constexpr std::size_t kWidth = 4;
  static constexpr bool kMaskedTail = false;
  TARNELLA_AVX2 static void Splat(T x, Reg& r) { r = _mm256_set1_pd(x); }
  TARNELLA_AVX2 static unsigned NotBelow(const T* p, const Reg& t) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(p), t, _CMP_NLT_UQ)));
  }
};

#ifndef TARNELLA_NO_AVX512
struct Avx512Floats {
  using T = float;
  using Reg = __m512;
  static constexpr std::size_t kWidth = 16;
  static constexpr bool kMaskedTail = true;
  TARNELLA_AVX512 static void Splat(T x, Reg& r) { r = _mm512_set1_ps(x); }
  TARNELLA_AVX512 static unsigned NotBelow(const T* p, const Reg& t) {
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(p), t, _CMP_NLT_UQ);
  }
  TARNELLA_AVX512 static unsigned NotBelowFirst(const T* p, std::size_t count, const Reg& t) {
    const auto lanes = static_cast<__mmask16>((1u << count) - 1);
    return _mm512_mask_cmp_ps_mask(lanes, _mm512_maskz_loadu_ps(lanes, p), t, _CMP_NLT_UQ);
  }
};

struct Avx512Doubles {
  using T = double;
  using Reg = __m512d;
  static constexpr std::size_t kWidth = 8;
  static constexpr bool kMaskedTail = true;
  TARNELLA_AVX512 static void Splat(T x, Reg& r) { r = _mm512_set1_pd(x); }
  TARNELLA_AVX512 static unsigned NotBelow(const T* p, const Reg& t) {
    return _mm512_cmp_pd_mask(_mm512_loadu_pd(p), t, _CMP_NLT_UQ);
  }
  TARNELLA_AVX512 static unsigned NotBelowFirst(const T* p, std::size_t count, const Reg& t) {
    const auto lanes = static_cast<__mmask8>((1u << count) - 1);
    return _mm512_mask_cmp_pd_mask(lanes, _mm512_maskz_loadu_pd(lanes, p), t, _CMP_NLT_UQ);
  }
};
#endif

#undef TARNELLA_AVX2
#undef TARNELLA_AVX512
#endif

// Four registers a step while none has a lane not below `top`, then the lane one register at a time;
// a run ends in the level's tail, so that the short runs of a block's rows are not left to scalar code
// where the level can mask.
template <class L>
TARNELLA_LANES_INLINE std::size_t NextNotBelowBody(const typename L::T* values, std::size_t n,
                                                   typename L::T top) {
  constexpr std::size_t N = L::kWidth;
  typename L::Reg t;
  L::Splat(top, t);
  std::size_t i = 0;
  for (; i + 4 * N <= n; i += 4 * N) {
    if ((L::NotBelow(values + i, t) | L::NotBelow(values + i + N, t) | L::NotBelow(values + i + 2 * N, t) |
         L::NotBelow(values + i + 3 * N, t)) != 0)
      break;
  }
  for (; i + N <= n; i += N) {
    const unsigned lanes = L::NotBelow(values + i, t);
    if (lanes != 0) return i + static_cast<std::size_t>(__builtin_ctz(lanes));
  }
  if constexpr (L::kMaskedTail) {
    if (i == n) return n;
    const unsigned lanes = L::NotBelowFirst(values + i, n - i, t);
    return lanes != 0 ? i + static_cast<std::size_t>(__builtin_ctz(lanes)) : n;
  } else {
    for (; i < n; ++i) {
      if (!(values[i] < top)) return i;
    }
    return n;
  }
}

template <typename T>
std::size_t NextNotBelowBaseline(const T* values, std::size_t n, T top) {
  return NextNotBelowBody<std::conditional_t<std::is_same_v<T, float>, Sse2Floats, Sse2Doubles>>(values, n,
                                                                                                 top);
}

#ifdef TARNELLA_HAVE_WIDE_LANES
template <typename T>
__attribute__((target("avx2"))) std::size_t NextNotBelowAvx2(const T* values, std::size_t n, T top) {
  return NextNotBelowBody<std::conditional_t<std::is_same_v<T, float>, Avx2Floats, Avx2Doubles>>(values, n,
                                                                                                 top);
}

#ifndef TARNELLA_NO_AVX512
template <typename T>
__attribute__((target("avx512f"))) std::size_t NextNotBelowAvx512(const T* values, std::size_t n, T top) {
  return NextNotBelowBody<std::conditional_t<std::is_same_v<T, float>, Avx512Floats, Avx512Doubles>>(values,
                                                                                                     n, top);
}
#endif
#endif

// The version for the level kernels use now.
template <typename T>
NextNotBelowFn<T> ChooseNextNotBelow() {
#ifdef TARNELLA_HAVE_WIDE_LANES
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
#ifndef TARNELLA_NO_AVX512
      return &NextNotBelowAvx512<T>;
#endif
    case vector_dispatch::Level::kAvx2:
      return &NextNotBelowAvx2<T>;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  return &NextNotBelowBaseline<T>;
}

// Up to this k the threshold follows every entry that reaches it, through a small heap; above it, the
// threshold is raised when the candidates fill their room, by a selection over them. Both keep the
// same entries.
constexpr std::size_t kHeapSelectLimit = 32;

// The candidates' room beyond k: a raise of the threshold sorts out about this many entries, so that
// its cost is spread over the entries that came in since the last one.
constexpr std::size_t kLeastCandidateRoom = 64;

// One row's selection, read once (see above); with k = cols, every entry that is not exactly 0, NaN
// included, unchecked.
template <typename T>
class KLargestScan {
 public:
  void Start(std::size_t cols, std::size_t k) {
    k_ = k;
    select_ = k < cols;
    count_ = 0;
    nan_column_ = -1;
    top_ = -std::numeric_limits<T>::infinity();
    room_ = select_ ? std::min(cols, k + std::max(k, kLeastCandidateRoom)) : 0;
    Reserve(room_);
    heap_size_ = 0;
    if (select_ && k <= kHeapSelectLimit && heap_.size() < k) heap_.resize(k);
  }

  // values[0, width) are the row's columns [first, first + width).
  void Read(const T* values, std::size_t width, std::size_t first, NextNotBelowFn<T> next_not_below) {
    if (!select_) {
      for (std::size_t j = 0; j < width; ++j) {
        if (values[j] == T(0)) continue;
        if (count_ == columns_.size()) Reserve(std::max<std::size_t>(16, 2 * count_));
        Append(first + j, values[j]);
      }
      return;
    }
    if (nan_column_ >= 0) return;
    for (std::size_t j = next_not_below(values, width, top_); j < width;
         j = next_not_below(values, width, top_)) {
      const T x = values[j];
      if (x != x) {
        nan_column_ = static_cast<long>(first + j);
        return;
      }
      // Always at least top_ here: it rises only after an entry is added.
      Append(first + j, x);
      if (k_ <= kHeapSelectLimit) {
        Admit(x);
        if (count_ == room_) DropBelowThreshold();
      } else if (count_ == room_) {
        top_ = KthLargestCandidate();
        DropBelowThreshold();
      }
      values += j + 1;
      width -= j + 1;
      first += j + 1;
    }
  }

  long NaNColumn() const { return nan_column_; }

  // The row's k-th largest value, counting equal values separately (k < cols, no NaN read).
  T KthLargest() { return k_ <= kHeapSelectLimit ? top_ : KthLargestCandidate(); }

  // The kept entries, in column order, moved to the front of Columns() and Values(); their count. With
  // keep_zeros false the kept entries that are exactly 0 are left out. Ends the row.
  std::size_t Kept(bool keep_zeros) {
    if (!select_) return count_;
    const T t = KthLargest();
    std::size_t at_least = 0;
    for (std::size_t p = 0; p < count_; ++p) at_least += !(values_[p] < t);
    // Of the entries equal to the threshold, the surplus beyond k goes from the front: the ties in the
    // last columns stay.
    std::size_t surplus = at_least - k_;
    std::size_t out = 0;
    for (std::size_t p = 0; p < count_; ++p) {
      const T x = values_[p];
      if (x < t) continue;
      if (surplus > 0 && x == t) {
        --surplus;
        continue;
      }
      if (!keep_zeros && x == T(0)) continue;
      columns_[out] = columns_[p];
      values_[out] = x;
      ++out;
    }
    count_ = out;
    return out;
  }

  const int* Columns() const { return columns_.data(); }
  const T* Values() const { return values_.data(); }

 private:
  void Reserve(std::size_t room) {
    if (columns_.size() >= room) return;
    columns_.resize(room);
    values_.resize(room);
  }

  void Append(std::size_t column, T x) {
    columns_[count_] = static_cast<int>(column);
    values_[count_] = x;
    ++count_;
  }

  // The k-th largest of the candidates, counting equal values separately (there are at least k).
  T KthLargestCandidate() {
    if (scratch_.size() < count_) scratch_.resize(columns_.size());
    std::copy(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count_), scratch_.begin());
    const auto kth = scratch_.begin() + static_cast<std::ptrdiff_t>(k_ - 1);
    std::nth_element(scratch_.begin(), kth, scratch_.begin() + static_cast<std::ptrdiff_t>(count_),
                     std::greater<T>());
    return *kth;
  }

  // Up to kHeapSelectLimit, the threshold is the exact k-th largest of the entries seen so far (once
  // there are k), from a min-heap of the k largest: most entries of a long row never reach it.
  void Admit(T x) {
    const auto greater = std::greater<T>();
    if (heap_size_ < k_) {
      heap_[heap_size_++] = x;
      std::push_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(heap_size_), greater);
      if (heap_size_ == k_) top_ = heap_[0];
      return;
    }
    if (!(x > top_)) return;
    const auto end = heap_.begin() + static_cast<std::ptrdiff_t>(k_);
    std::pop_heap(heap_.begin(), end, greater);
    heap_[k_ - 1] = x;
    std::push_heap(heap_.begin(), end, greater);
    top_ = heap_[0];
  }

  // The room is full: the candidates below the threshold go, in place, keeping their order. When many
  // remain (ties), the room grows, so that these passes stay rare.
  void DropBelowThreshold() {
    std::size_t out = 0;
    for (std::size_t p = 0; p < count_; ++p) {
      if (values_[p] < top_) continue;
      columns_[out] = columns_[p];
      values_[out] = values_[p];
      ++out;
    }
    count_ = out;
    if (count_ + std::max(k_, kLeastCandidateRoom) > room_) {
      room_ = 2 * room_;
      Reserve(room_);
    }
  }

  std::size_t k_ = 1;
  bool select_ = false;
  std::size_t count_ = 0;
  std::size_t room_ = 0;
  long nan_column_ = -1;
  T top_ = T(0);
  std::size_t heap_size_ = 0;
  std::vector<T> heap_;
  std::vector<int> columns_;
  std::vector<T> values_;
  std::vector<T> scratch_;
};

// Zeroes every value of [values, values + n) below the k-th largest t, then, when more than k
// values are at least t, the surplus of values equal to t from the front of the row so zeroed: the ties
// in the last positions stay. With t = 0 a zeroed value ahead of the ties takes a tie's place, so fewer
// ties are zeroed and their signs stay; the rule is kept so that every result keeps its bits. The values
// hold no NaN; with k >= n nothing changes.
template <typename T>
void KeepKLargest(T* values, std::size_t n, std::size_t k, KLargestScan<T>& scan) {
  // All n are the n largest.
  if (k >= n) return;
  scan.Start(n, k);
  scan.Read(values, n, 0, ChooseNextNotBelow<T>());
  const T t = scan.KthLargest();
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

// The row tiles of the row passes: about kElementTile entries each, a count fixed by the shape.
std::size_t RowsPerTile(Eigen::Index entries_per_row) {
  return std::max<std::size_t>(
      1, kElementTile / static_cast<std::size_t>(std::max<Eigen::Index>(1, entries_per_row)));
}

// The refusal of a NaN at (row, col) of the matrix that `function` names.
[[noreturn]] void ThrowNaNAt(const char* function, long row, long col) {
  throw std::invalid_argument(
      MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                        "Unable to sparsify a matrix holding NaN at (row,col)=(%ld,%ld).", row, col));
}

// Selection and sorting are undefined over NaN, so a matrix holding one is refused, at its first
// position in row order, before any entry changes.
template <typename T>
void RefuseNaN(const char* function, const RowMajorMatrix<T>& M) {
  const std::size_t rows = static_cast<std::size_t>(M.rows());
  const Eigen::Index cols = M.cols();
  using ConstRow = Eigen::Map<const Eigen::Array<T, 1, Eigen::Dynamic>>;
  // A row whose vectorised sum is a number holds no NaN; the others (NaN, or +inf beside -inf) are
  // searched. The rows are shared among threads like the sparsification's.
  std::vector<char> flagged(rows, 0);
  RunRangeInTiles(0, rows, RowsPerTile(cols), static_cast<double>(cols), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const T sum = ConstRow(M.data() + static_cast<Eigen::Index>(i) * cols, cols).sum();
      flagged[i] = sum != sum;
    }
  });
  for (std::size_t i = 0; i < rows; ++i) {
    if (!flagged[i]) continue;
    const T* row = M.data() + static_cast<Eigen::Index>(i) * cols;
    for (Eigen::Index j = 0; j < cols; ++j) {
      if (row[j] != row[j]) ThrowNaNAt(function, static_cast<long>(i), static_cast<long>(j));
    }
  }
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
      if (values[p] != values[p])
        ThrowNaNAt(function, static_cast<long>(i), static_cast<long>(S.innerIndexPtr()[p]));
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
    KLargestScan<T> scan;
    for (std::size_t r = b; r < e; ++r) KeepKLargest(data + r * cols, cols, kk, scan);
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
    KLargestScan<T> scan;
    for (std::size_t r = b; r < e; ++r) {
      const std::size_t n = static_cast<std::size_t>(outer[r + 1] - outer[r]);
      if (n <= kk) continue;
      KeepKLargest(values + outer[r], n, kk, scan);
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
    ThrowWithWayOn(
        std::invalid_argument(SOURCE_MESSAGE(
            "KNN k=%d but must have 1 <= k <= %ld for a (rows,cols)=(%ld,%ld) matrix.", k, cols, rows, cols)),
        KValueWayOn(cols));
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
    ThrowWithWayOn(std::invalid_argument(SOURCE_MESSAGE(
                       "KNN k=%d but must have 1 <= k <= %ld for a (rows,cols)=(%ld,%ld) sparse matrix.", k,
                       cols, rows, cols)),
                   KValueWayOn(cols));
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
struct KNNOfRowsByColumns<T>::Row : KLargestScan<T> {};

template <typename T>
KNNOfRowsByColumns<T>::KNNOfRowsByColumns(Eigen::Index cols, int k)
    : cols_(cols), k_(static_cast<std::size_t>(k)) {}

template <typename T>
KNNOfRowsByColumns<T>::~KNNOfRowsByColumns() = default;
template <typename T>
KNNOfRowsByColumns<T>::KNNOfRowsByColumns(KNNOfRowsByColumns&&) noexcept = default;
template <typename T>
KNNOfRowsByColumns<T>& KNNOfRowsByColumns<T>::operator=(KNNOfRowsByColumns&&) noexcept = default;

template <typename T>
void KNNOfRowsByColumns<T>::Start(Eigen::Index first_row, Eigen::Index rows) {
  first_row_ = first_row;
  rows_ = rows;
  if (state_.size() < static_cast<std::size_t>(rows)) state_.resize(static_cast<std::size_t>(rows));
  for (Eigen::Index i = 0; i < rows; ++i)
    state_[static_cast<std::size_t>(i)].Start(static_cast<std::size_t>(cols_), k_);
}

template <typename T>
void KNNOfRowsByColumns<T>::Read(const T* block, Eigen::Index stride, Eigen::Index first_col,
                                 Eigen::Index width) {
  const NextNotBelowFn<T> next_not_below = ChooseNextNotBelow<T>();
  for (Eigen::Index i = 0; i < rows_; ++i) {
    state_[static_cast<std::size_t>(i)].Read(block + i * stride, static_cast<std::size_t>(width),
                                             static_cast<std::size_t>(first_col), next_not_below);
  }
}

template <typename T>
void KNNOfRowsByColumns<T>::Finish(const EachRow& each_row) {
  for (Eigen::Index i = 0; i < rows_; ++i) {
    const long column = state_[static_cast<std::size_t>(i)].NaNColumn();
    if (column < 0) continue;
    // The message names the whole matrix's selection, whose check this is for these rows.
    ThrowNaNAt("MatrixKNNInPlace", static_cast<long>(first_row_ + i), column);
  }
  for (Eigen::Index i = 0; i < rows_; ++i) {
    Row& row = state_[static_cast<std::size_t>(i)];
    const std::size_t count = row.Kept(false);
    each_row(i, row.Columns(), row.Values(), count);
  }
}

template <typename T>
void KNNOfRowBand(const T* band, Eigen::Index rows, Eigen::Index cols, Eigen::Index first_row, int k,
                  const std::function<void(Eigen::Index row, const int* columns, const T* values,
                                           std::size_t count)>& each_row) {
  // A row at a time, so that the working sets are one row's; the first row holding NaN is refused
  // before any row after it is handed on.
  KNNOfRowsByColumns<T> selection(cols, k);
  for (Eigen::Index i = 0; i < rows; ++i) {
    selection.Start(first_row + i, 1);
    selection.Read(band + i * cols, cols, 0, cols);
    selection.Finish([&each_row, i](Eigen::Index, const int* columns, const T* values, std::size_t count) {
      each_row(i, columns, values, count);
    });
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
  template class KNNOfRowsByColumns<T>;                                                                     \
  template void KNNOfRowBand<T>(                                                                            \
      const T*, Eigen::Index, Eigen::Index, Eigen::Index, int,                                              \
      const std::function<void(Eigen::Index, const int*, const T*, std::size_t)>&);                         \
  template void MatrixPNNInPlace<T>(RowMajorMatrix<T>&, double, ReSymmetrizationForm);

TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS(float)
TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS(double)

#undef TARNELLA_INSTANTIATE_NEAREST_NEIGHBORS

}  // namespace tarnella::matrixinplacetransformations
