#include "functions/MatrixFreeFacilityLocation.h"

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_internal.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/tiled_products.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella {

std::atomic<long long> MatrixFreeKeptRowBytesLimit{0};

namespace {

using Eigen::Index;

// Items whose rows a thread forms together in a round of gains: enough to keep the kernels' register
// blocks full and to pay for packing the features' columns once a block.
constexpr size_t kMostItemsPerGroup = 48;
constexpr int kLeastItemsPerThread = 8;

// Kept rows a thread sums in turn; their sums are passes over a few thousand entries.
constexpr size_t kKeptRowsPerTile = 16;

// The most bytes of kept rows whatever the size: beyond a few hundred MB the rows cost more to keep
// than to form.
constexpr double kMostKeptRowBytes = 256.0 * 1024 * 1024;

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
void AddRowRises(const T* row, Index w, Index j0, Index lanes_end, const T* maxima, T* p, T* tail,
                 RisingEntries<T>* kept, Index most_kept) {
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
  if (kept == nullptr || !kept->whole) return;
  for (j = 0; j < w; ++j) {
    if (row[j] > maxima[j0 + j]) {
      kept->columns.push_back(static_cast<std::uint32_t>(j0 + j));
      kept->values.push_back(row[j]);
    }
  }
  if (static_cast<Index>(kept->columns.size()) > most_kept) {
    kept->whole = false;
    std::vector<std::uint32_t>().swap(kept->columns);
    std::vector<T>().swap(kept->values);
  }
}

// The bytes a kept row holds.
template <class T>
size_t KeptEntryBytes(const RisingEntries<T>& row) {
  return row.columns.capacity() * sizeof(std::uint32_t) + row.values.capacity() * sizeof(T);
}

// Gives back what a row's vectors hold beyond a quarter more than its entries: pushed one by one or
// thinned as the maxima rose, they may hold twice as many.
template <class T>
void TrimKeptEntries(RisingEntries<T>& row) {
  if (row.columns.capacity() > row.columns.size() + row.columns.size() / 4 + 16) {
    row.columns.shrink_to_fit();
    row.values.shrink_to_fit();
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
T RisesOfKeptEntries(RisingEntries<T>& row, const T* maxima, Index n) {
  // SumOfRises' lanes: column j to p[j mod 4] below the last whole block of four, then a pair to p0
  // and p1 and a last one to p0; each lane in column order.
  const Index lanes_end = n / 4 * 4;
  T p[4] = {T(0), T(0), T(0), T(0)};
  std::uint32_t* columns = row.columns.data();
  T* values = row.values.data();
  const size_t count = row.columns.size();
  size_t kept = 0;
  for (size_t e = 0; e < count; ++e) {
    const std::uint32_t j = columns[e];
    const T x = values[e];
    const T m = maxima[j];
    if (x > m) {
      const Index column = static_cast<Index>(j);
      const int lane = column < lanes_end ? static_cast<int>(column & 3) : (column - lanes_end == 1 ? 1 : 0);
      p[lane] += x - m;
      columns[kept] = j;
      values[kept] = x;
      ++kept;
    }
  }
  row.columns.resize(kept);
  row.values.resize(kept);
  return ((p[0] + p[1]) + p[2]) + p[3];
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::RisesAbove(const int* items, Index count, const T* maxima,
                                                       T* rises, RisingEntries<T>* kept,
                                                       Index most_kept) const {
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
                                   tail.data() + r * 3,
                                   kept != nullptr ? kept + static_cast<Index>(begin) + r : nullptr,
                                   most_kept);
                     }
                   }
                   for (Index r = 0; r < h; ++r) {
                     rises[static_cast<Index>(begin) + r] =
                         JoinPassRises(lanes.data() + r * 4, tail.data() + r * 3, n - lanes_end);
                     if (kept != nullptr) TrimKeptEntries(kept[static_cast<Index>(begin) + r]);
                   }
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
  ForgetKeptRows();
  Base::AssignContext(S);
}

template <class T>
bool MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                           bool also_insert) {
  ++version_;
  // A member's gain is never asked again.
  if (v >= 0 && static_cast<size_t>(v) < kept_.size() && kept_[static_cast<size_t>(v)] != nullptr) {
    kept_bytes_ -= KeptEntryBytes(kept_[static_cast<size_t>(v)]->entries) + sizeof(KeptRow);
    kept_[static_cast<size_t>(v)].reset();
  }
  return Base::AddNewElementToContext(v, S, also_insert);
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::ForgetKeptRows() const {
  for (std::unique_ptr<KeptRow>& row : kept_) row.reset();
  kept_bytes_ = 0;
}

template <class T>
size_t MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::KeptRowBytesCap() const {
  const long long limit = MatrixFreeKeptRowBytesLimit.load(std::memory_order_relaxed);
  if (limit > 0) return static_cast<size_t>(limit);
  // A twenty-fifth of the dense matrix: with a round's new rows (half as many bytes again), the
  // allocator's slack and the features, below a tenth of the dense road's peak; at most a sixteenth
  // of what the process may still take.
  const double n = static_cast<double>(this->function_->GroundSetSize());
  const double dense = n * n * static_cast<double>(sizeof(T));
  const double usable = static_cast<double>(MemoryTheProcessMayUse().bytes);
  return static_cast<size_t>(std::max(0.0, std::min({dense / 25.0, usable / 16.0, kMostKeptRowBytes})));
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::KeepRow(int v, RisingEntries<T>&& entries,
                                                                            T sum) const {
  std::unique_ptr<KeptRow>& slot = kept_[static_cast<size_t>(v)];
  if (slot != nullptr) kept_bytes_ -= KeptEntryBytes(slot->entries) + sizeof(KeptRow);
  slot = std::make_unique<KeptRow>();
  slot->entries = std::move(entries);
  slot->last_sum = sum;
  kept_bytes_ += KeptEntryBytes(slot->entries) + sizeof(KeptRow);
}

template <class T>
void MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal::DropLowestKeptRows(
    size_t target_bytes) const {
  // The greedy asks the candidates of the highest gains first, and a gain never rises: the rows of
  // the lowest last gains are the last it would read again.
  std::vector<std::pair<T, int>> by_sum;
  for (size_t v = 0; v < kept_.size(); ++v) {
    if (kept_[v] != nullptr) by_sum.emplace_back(kept_[v]->last_sum, static_cast<int>(v));
  }
  std::sort(by_sum.begin(), by_sum.end());
  for (const auto& [sum, v] : by_sum) {
    if (kept_bytes_ <= target_bytes) break;
    kept_bytes_ -= KeptEntryBytes(kept_[static_cast<size_t>(v)]->entries) + sizeof(KeptRow);
    kept_[static_cast<size_t>(v)].reset();
  }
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
    kept_.resize(static_cast<size_t>(n));
    kept_cap_ = KeptRowBytesCap();
  }
  const std::uint64_t now = version_ + 1;
  // The round's items, each once: those with a kept row and those whose rows are formed.
  std::vector<int> from_kept;
  std::vector<int> to_form;
  for (size_t k = 0; k < count; ++k) {
    const int v = elements[k];
    if (prepared_at_[static_cast<size_t>(v)] == now) continue;
    prepared_at_[static_cast<size_t>(v)] = now;
    (kept_[static_cast<size_t>(v)] != nullptr ? from_kept : to_form).push_back(v);
  }
  const T* maxima = this->concept_maxima_.data();
  try {
    if (!from_kept.empty()) {
      size_t entries = 0;
      for (const int v : from_kept) {
        KeptRow& row = *kept_[static_cast<size_t>(v)];
        entries += row.entries.columns.size();
        kept_bytes_ -= KeptEntryBytes(row.entries);
      }
      const double work_per_item = 4.0 * static_cast<double>(entries) / static_cast<double>(from_kept.size());
      ForEachRowTile(from_kept.size(), kKeptRowsPerTile, work_per_item,
                     [&](size_t, size_t begin, size_t end) {
                       for (size_t k = begin; k < end; ++k) {
                         const auto v = static_cast<size_t>(from_kept[k]);
                         KeptRow& row = *kept_[v];
                         row.last_sum = RisesOfKeptEntries(row.entries, maxima, static_cast<Index>(n));
                         TrimKeptEntries(row.entries);
                         prepared_[v] = row.last_sum;
                       }
                     });
      for (const int v : from_kept) kept_bytes_ += KeptEntryBytes(kept_[static_cast<size_t>(v)]->entries);
    }
    if (!to_form.empty()) {
      // The new rows of a round take at most half the cap between them until they are kept or dropped:
      // the rows of the first candidates (the greedy asks the highest bounds first), as many as fit by
      // the size of the rows formed before (half the items rise in a row formed after the first pick).
      const double row_bytes =
          std::max(1.0, (kept_entries_per_row_ > 0.0 ? kept_entries_per_row_ : 0.5 * static_cast<double>(n)) *
                            static_cast<double>(sizeof(std::uint32_t) + sizeof(T)));
      const size_t keeping =
          std::min(to_form.size(), static_cast<size_t>(static_cast<double>(kept_cap_ / 2) / row_bytes));
      std::vector<RisingEntries<T>> fresh(keeping > 0 ? to_form.size() : 0);
      for (size_t k = keeping; k < fresh.size(); ++k) fresh[k].whole = false;
      scratch_.resize(to_form.size());
      this->function_->RisesAbove(to_form.data(), static_cast<Index>(to_form.size()), maxima, scratch_.data(),
                                  keeping > 0 ? fresh.data() : nullptr, static_cast<Index>(n));
      double entries = 0.0;
      for (size_t k = 0; k < to_form.size(); ++k) {
        prepared_[static_cast<size_t>(to_form[k])] = scratch_[k];
        if (k < keeping) {
          entries += static_cast<double>(fresh[k].columns.size());
          KeepRow(to_form[k], std::move(fresh[k]), scratch_[k]);
        }
      }
      if (keeping > 0) kept_entries_per_row_ = entries / static_cast<double>(keeping);
    }
  } catch (...) {
    for (size_t k = 0; k < count; ++k) prepared_at_[static_cast<size_t>(elements[k])] = 0;
    ForgetKeptRows();
    throw;
  }
  if (kept_bytes_ > kept_cap_) DropLowestKeptRows(kept_cap_ / 4 * 3);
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

template float RisesOfKeptEntries(RisingEntries<float>&, const float*, Index);
template double RisesOfKeptEntries(RisingEntries<double>&, const double*, Index);
template class SimilarityRowSource<float>;
template class SimilarityRowSource<double>;
template SimilarityPassSummary<float> SummariseSimilarity(const SimilarityRowSource<float>&);
template SimilarityPassSummary<double> SummariseSimilarity(const SimilarityRowSource<double>&);
template class MatrixFreeFacilityLocationFunction<float>;
template class MatrixFreeFacilityLocationFunction<double>;

}  // namespace tarnella
