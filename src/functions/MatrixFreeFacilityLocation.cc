#include "functions/MatrixFreeFacilityLocation.h"

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_internal.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/tiled_products.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

using Eigen::Index;

// Items whose rows a thread forms together in a round of gains: enough to keep the kernels' register
// blocks full and to pay for packing the features' columns once a block.
constexpr size_t kMostItemsPerGroup = 48;
constexpr int kLeastItemsPerThread = 8;

// The pass's column blocks, as wide as the whole products': 480 columns of a 96-row tile (180 kB in
// float) stay in the second-level cache while they are formed and folded.
constexpr Index kPassBlockCols = tiled_products::kProductBlockCols;

// Non-negative values of T order as their bit patterns do, so a column's maximum is an integer maximum
// that threads raise with a compare-and-swap.
template <class T>
using PassBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <class T>
void RaisePassMaximum(std::atomic<PassBits<T>>& maximum, T value) {
  PassBits<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  PassBits<T> seen = maximum.load(std::memory_order_relaxed);
  while (bits > seen && !maximum.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
}

void LowerPassIndex(std::atomic<Index>& least, Index index) {
  Index seen = least.load(std::memory_order_relaxed);
  while (index < seen && !least.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
  }
}

// One block's fold: its column maxima by the strict rule from +0 (so -0 reads as +0) into `maxima`,
// each row's rises above 0 added to its four partial sums in `lanes` (entry j of the row to sum
// j mod 4, for j below `lanes_end`, the columns of SumOfRises' blocks of four) and its entries from
// `lanes_end` on kept in `tail`; returns whether the block holds an entry the dense constructor
// refuses (negative, NaN or infinite). The sums are SumOfRises' own chains: a lane adds its rises in
// concept order, and an entry that does not rise adds +0, which leaves a sum of rises as it is.
template <class T>
bool FoldPassBlock(const T* block, Index h, Index w, Index j0, Index lanes_end, T* maxima, T* lanes,
                   T* tail) {
  bool refused = false;
  for (Index j = 0; j < w; ++j) maxima[j] = T(0);
  for (Index r = 0; r < h; ++r) {
    const T* row = block + r * w;
    T* p = lanes + r * 4;
    Index j = 0;
    if constexpr (std::is_same_v<T, float>) {
      // Blocks start at multiples of 24, so four columns from j0 + j sit on lanes 0..3.
      const Index vector_end = std::max<Index>(0, std::min(w, lanes_end - j0)) / 4 * 4;
      __m128 sum = _mm_loadu_ps(p);
      __m128 flags = _mm_setzero_ps();
      const __m128 zero = _mm_setzero_ps();
      const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
      for (; j < vector_end; j += 4) {
        const __m128 x = _mm_loadu_ps(row + j);
        flags = _mm_or_ps(flags, _mm_or_ps(_mm_cmpnge_ps(x, zero), _mm_cmpgt_ps(x, largest)));
        sum = _mm_add_ps(sum, _mm_max_ps(x, zero));
        _mm_storeu_ps(maxima + j, _mm_max_ps(x, _mm_loadu_ps(maxima + j)));
      }
      _mm_storeu_ps(p, sum);
      refused = refused || _mm_movemask_ps(flags) != 0;
    }
    for (; j < w; ++j) {
      const T x = row[j];
      refused = refused || facility_location_internal::Rejected(x);
      if (x > maxima[j]) maxima[j] = x;
      const Index column = j0 + j;
      if (column < lanes_end) {
        if (x > T(0)) p[column & 3] += x;
      } else {
        tail[r * 3 + (column - lanes_end)] = x;
      }
    }
  }
  return refused;
}

// SumOfRises' last steps over the (at most three) entries past its blocks of four: a pair to p0 and
// p1, a last one to p0; then ((p0 + p1) + p2) + p3.
template <class T>
T JoinPassRises(const T* p_in, const T* tail, Index count) {
  T p[4] = {p_in[0], p_in[1], p_in[2], p_in[3]};
  Index j = 0;
  if (count - j >= 2) {
    if (tail[0] > T(0)) p[0] += tail[0];
    if (tail[1] > T(0)) p[1] += tail[1];
    j += 2;
  }
  if (j < count && tail[j] > T(0)) p[0] += tail[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

// One formed row's columns [j0, j0 + w) added to its rises above `maxima` (the whole rows' maxima):
// SumOfRises' lanes in `p` for the columns below `lanes_end`, the rises of the columns from there on
// kept in `tail` (a rise is max(x - m, 0), which adds nothing when it is 0, as the SSE lanes add it).
template <class T>
void AddRowRises(const T* row, Index w, Index j0, Index lanes_end, const T* maxima, T* p, T* tail) {
  Index j = 0;
  if constexpr (std::is_same_v<T, float>) {
    const Index vector_end = std::max<Index>(0, std::min(w, lanes_end - j0)) / 4 * 4;
    __m128 sum = _mm_loadu_ps(p);
    const __m128 zero = _mm_setzero_ps();
    for (; j < vector_end; j += 4) {
      sum =
          _mm_add_ps(sum, _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(maxima + j0 + j)), zero));
    }
    _mm_storeu_ps(p, sum);
  }
  for (; j < w; ++j) {
    const T x = row[j];
    const T m = maxima[j0 + j];
    const Index column = j0 + j;
    if (column < lanes_end) {
      if (x > m) p[column & 3] += x - m;
    } else {
      tail[column - lanes_end] = x > m ? x - m : T(0);
    }
  }
}

// The buffer of formed rows of the calling thread; `slot` keeps apart a row walk's and an entry's.
template <class T>
T* FormedRowBuffer(int slot, Index entries) {
  thread_local std::vector<T> buffers[2];
  std::vector<T>& buffer = buffers[slot];
  if (static_cast<Index>(buffer.size()) < entries) buffer.resize(static_cast<size_t>(entries));
  return buffer.data();
}

}  // namespace

std::vector<Index> SimilarityRowBlockBounds(Index n) {
  return tiled_products::ProductColumnBounds(n, kPassBlockCols);
}

template <class T>
void SimilarityRowSource<T>::FormRows(const int* items, Index count, T* out, Index stride) const {
  const std::vector<Index> bounds = SimilarityRowBlockBounds(ItemCount());
  for (size_t c = 0; c + 1 < bounds.size(); ++c)
    FormRowBlock(items, count, bounds[c], bounds[c + 1] - bounds[c], out + bounds[c], stride);
}

template <class T>
SimilarityPassSummary<T> SummariseSimilarity(const SimilarityRowSource<T>& source) {
  const Index n = source.ItemCount();
  SimilarityPassSummary<T> out;
  out.first_refused = n * n;
  out.column_maxima.assign(static_cast<size_t>(n), T(0));
  out.rises_above_zero.assign(static_cast<size_t>(n), T(0));
  if (n == 0) return out;
  const Index tile_rows = tiled_products::ProductTileRows(n);
  const std::vector<Index> bounds = tiled_products::ProductColumnBounds(n, kPassBlockCols);
  Index widest = 0;
  for (size_t c = 0; c + 1 < bounds.size(); ++c) widest = std::max(widest, bounds[c + 1] - bounds[c]);
  const Index lanes_end = n / 4 * 4;
  const std::unique_ptr<std::atomic<PassBits<T>>[]> maxima(
      new std::atomic<PassBits<T>>[static_cast<size_t>(n)]);
  for (Index j = 0; j < n; ++j) maxima[j].store(0, std::memory_order_relaxed);
  std::atomic<Index> first_refused{n * n};
  // Row 0's entries, for the columns whose maximum is 0: the dense constructor keeps row 0's zero
  // there (+0 or -0).
  std::vector<T> row_zero(static_cast<size_t>(n), T(0));
  const double work_per_row = static_cast<double>(n) * std::max(1.0, source.WorkPerEntry());
  ForEachRowTile(static_cast<size_t>(n), static_cast<size_t>(tile_rows), work_per_row,
                 [&](size_t, size_t begin, size_t end) {
                   const auto i0 = static_cast<Index>(begin);
                   const auto h = static_cast<Index>(end - begin);
                   std::vector<T> block(static_cast<size_t>(h * widest));
                   std::vector<T> block_maxima(static_cast<size_t>(widest));
                   std::vector<T> lanes(static_cast<size_t>(h * 4), T(0));
                   std::vector<T> tail(static_cast<size_t>(h * 3), T(0));
                   for (size_t c = 0; c + 1 < bounds.size(); ++c) {
                     const Index j0 = bounds[c];
                     const Index w = bounds[c + 1] - j0;
                     source.FormBlock(i0, h, j0, w, block.data(), w);
                     if (i0 == 0) std::copy(block.data(), block.data() + w, row_zero.data() + j0);
                     if (FoldPassBlock(block.data(), h, w, j0, lanes_end, block_maxima.data(), lanes.data(),
                                       tail.data())) {
                       for (Index r = 0; r < h; ++r) {
                         for (Index j = 0; j < w; ++j) {
                           if (facility_location_internal::Rejected(block[static_cast<size_t>(r * w + j)])) {
                             LowerPassIndex(first_refused, (i0 + r) * n + j0 + j);
                             break;
                           }
                         }
                       }
                     }
                     for (Index j = 0; j < w; ++j) RaisePassMaximum<T>(maxima[j0 + j], block_maxima[j]);
                   }
                   for (Index r = 0; r < h; ++r) {
                     out.rises_above_zero[static_cast<size_t>(i0 + r)] =
                         JoinPassRises(lanes.data() + r * 4, tail.data() + r * 3, n - lanes_end);
                   }
                 });
  out.first_refused = first_refused.load();
  if (out.first_refused < n * n) {
    const Index item = out.first_refused / n;
    const int one = static_cast<int>(out.first_refused % n);
    std::vector<T> row(static_cast<size_t>(n));
    const int i = static_cast<int>(item);
    source.FormRows(&i, 1, row.data(), n);
    out.refused_value = row[static_cast<size_t>(one)];
  }
  for (Index j = 0; j < n; ++j) {
    const PassBits<T> bits = maxima[j].load(std::memory_order_relaxed);
    T value;
    std::memcpy(&value, &bits, sizeof value);
    out.column_maxima[static_cast<size_t>(j)] = value > T(0) ? value : row_zero[static_cast<size_t>(j)];
  }
  return out;
}

template <class T>
MatrixFreeFacilityLocationFunction<T>::MatrixFreeFacilityLocationFunction(
    std::shared_ptr<const SimilarityRowSource<T>> source, bool skip_normalization)
    : source_(std::move(source)) {
  const Index n = source_->ItemCount();
  SimilarityPassSummary<T> pass = SummariseSimilarity(*source_);
  if (n > 0 && pass.first_refused < n * n && matrixio::CheckMatrixValuesOnConstruction) {
    // The dense constructor's refusal of the same entry, row and column named.
    try {
      matrixio::CheckValueThrowWithInfo<T>(facility_location_internal::ConstructorValueCheck(),
                                           pass.refused_value, static_cast<T>(pass.first_refused / n),
                                           static_cast<T>(pass.first_refused % n));
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid facility location matrix.")));
    }
  }
  // The dense constructor's normaliser, from the same column maxima.
  normalization_constant_ = facility_location_internal::HardNormalizationConstant(
      pass.column_maxima.data(), n, skip_normalization, {__FILE_NAME__, __func__, __LINE__},
      &ground_set_sum_);
  rises_above_zero_ = std::make_shared<const std::vector<T>>(std::move(pass.rises_above_zero));
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::RisesAbove(const int* items, Index count, const T* maxima,
                                                       T* rises) const {
  const Index n = source_->ItemCount();
  if (count <= 0) return;
  const std::vector<Index> bounds = SimilarityRowBlockBounds(n);
  Index widest = 0;
  for (size_t c = 0; c + 1 < bounds.size(); ++c) widest = std::max(widest, bounds[c + 1] - bounds[c]);
  const Index lanes_end = n / 4 * 4;
  // Groups of at most 48 items, one for each thread at least: a group's block of 480 columns (90 kB in
  // float) stays in cache while its rises are summed.
  const size_t threads = static_cast<size_t>(std::max(1, LibraryThreadCount()));
  const size_t kItemsPerGroup =
      std::min<size_t>(kMostItemsPerGroup, (static_cast<size_t>(count) + threads - 1) / threads);
  const double work_per_item = static_cast<double>(n) * std::max(1.0, source_->WorkPerEntry());
  ForEachRowTile(static_cast<size_t>(count), kItemsPerGroup, work_per_item,
                 [&](size_t, size_t begin, size_t end) {
                   const auto h = static_cast<Index>(end - begin);
                   std::vector<T> block(static_cast<size_t>(h * widest));
                   std::vector<T> lanes(static_cast<size_t>(h * 4), T(0));
                   std::vector<T> tail(static_cast<size_t>(h * 3), T(0));
                   for (size_t c = 0; c + 1 < bounds.size(); ++c) {
                     const Index j0 = bounds[c];
                     const Index w = bounds[c + 1] - j0;
                     source_->FormRowBlock(items + begin, h, j0, w, block.data(), w);
                     for (Index r = 0; r < h; ++r) {
                       AddRowRises(block.data() + r * w, w, j0, lanes_end, maxima, lanes.data() + r * 4,
                                   tail.data() + r * 3);
                     }
                   }
                   for (Index r = 0; r < h; ++r)
                     rises[static_cast<Index>(begin) + r] =
                         JoinPassRises(lanes.data() + r * 4, tail.data() + r * 3, n - lanes_end);
                 });
}

template <class T>
double MatrixFreeFacilityLocationFunction<T>::EvaluateGroundSet() const {
  if (source_->ItemCount() == 0) return 0.0;
  return static_cast<double>(ground_set_sum_) * normalization_constant_;
}

template <class T>
std::string MatrixFreeFacilityLocationFunction<T>::Description() const {
  return fmt::format("Matrix-free FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  throw std::invalid_argument(
      SOURCE_MESSAGE("The similarity of the matrix-free facility location is never held whole; it can not be "
                     "written to '%s'.",
                     filename.c_str()));
}

template <class T>
const char* MatrixFreeFacilityLocationFunction<T>::SourceFile() {
  return __FILE_NAME__;
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::AssignContext(const Set& S) {
  ++version_;
  Base::AssignContext(S);
}

template <class T>
bool MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                           bool also_insert) {
  ++version_;
  return Base::AddNewElementToContext(v, S, also_insert);
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::PrepareDisjointGains(const int* elements,
                                                                                         size_t count,
                                                                                         const Set& S) const {
  const int n = this->function_->GroundSetSize();
  // At the empty set the pass has every gain.
  if (S.size() == 0 || count == 0) return;
  for (size_t k = 0; k < count; ++k) {
    if (elements[k] < 0 || elements[k] >= n) return;  // DisjointGain refuses it as the dense road does
  }
  if (prepared_.size() != static_cast<size_t>(n)) {
    prepared_.assign(static_cast<size_t>(n), T(0));
    prepared_at_.assign(static_cast<size_t>(n), 0);
  }
  scratch_.resize(count);
  this->function_->RisesAbove(elements, static_cast<Index>(count), this->concept_maxima_.data(),
                              scratch_.data());
  for (size_t k = 0; k < count; ++k) {
    prepared_[static_cast<size_t>(elements[k])] = scratch_[k];
    prepared_at_[static_cast<size_t>(elements[k])] = version_ + 1;
  }
}

template <class T>
int MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::PreferredGainBatch() const {
  return kLeastItemsPerThread * std::max(1, LibraryThreadCount());
}

template <class T>
double MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::DisjointGain(int v,
                                                                                   const Set& S) const {
  if (v >= 0 && v < this->function_->GroundSetSize()) {
    // The function set is empty exactly when every maximum is the context's starting 0.
    if (S.size() == 0) {
      return static_cast<double>(this->function_->RisesAboveZero(v)) *
             this->function_->NormalizationConstant();
    }
    if (!prepared_at_.empty() && prepared_at_[static_cast<size_t>(v)] == version_ + 1) {
      return static_cast<double>(prepared_[static_cast<size_t>(v)]) *
             this->function_->NormalizationConstant();
    }
  }
  return Base::DisjointGain(v, S);
}

namespace facility_location_internal {

template <class T>
const T* FormedRows<T>::Row(int i) const {
  const Index n = source_->ItemCount();
  T* row = FormedRowBuffer<T>(0, n);
  source_->FormRows(&i, 1, row, n);
  return row;
}

template <class T>
T FormedRows<T>::At(int i, int j) const {
  const Index n = source_->ItemCount();
  T* row = FormedRowBuffer<T>(1, n);
  source_->FormRows(&i, 1, row, n);
  return row[j];
}

template <class T>
double FormedRows<T>::ContextRises(int v, const T* maxima) const {
  return static_cast<double>(SumOfRises<T>(Row(v), maxima, source_->ItemCount()));
}

template class FormedRows<float>;
template class FormedRows<double>;

}  // namespace facility_location_internal

template class SimilarityRowSource<float>;
template class SimilarityRowSource<double>;
template SimilarityPassSummary<float> SummariseSimilarity(const SimilarityRowSource<float>&);
template SimilarityPassSummary<double> SummariseSimilarity(const SimilarityRowSource<double>&);
template class MatrixFreeFacilityLocationFunction<float>;
template class MatrixFreeFacilityLocationFunction<double>;

}  // namespace tarnella
