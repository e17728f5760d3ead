// Why a row formed alone has the whole matrix's bits. In the dense road each block of X Xᵀ is a
// product of the matrix library (and, at the wide vector levels, of product_kernels, which follows it
// entry for entry), and an entry's sum depends on (a) the depth blocking, which depends on the depth
// alone, (b) where its column falls among the kernels' two-packet panels and the narrower tails, and
// (c) only for the tail columns, where its row falls among the kernel's groups of four rows (see
// tiled_products.cc and product_kernels.cc). Inside the panels every entry, on whatever row, is one
// chain of multiplies and adds per depth block. So the gathered rows of the items times X's column
// blocks (which start at multiples of 24, as the dense road's do, so the panels fall on the same
// columns) give every entry outside the last n mod panel columns the dense bits. Those last columns are
// formed by the library over the rows of the dense tiling's group that holds the item (aligned to 24
// within its row tile, so it falls among the groups of four as in the dense block) and over columns
// that start a whole panel before them, which the library runs by the same road as the whole block.
// None of this asks the two operands to be one matrix: the correlations' product pairs the scaled
// centred rows with the centred rows. The cosine's and the correlation's scalings are entry by entry. The
// tests compare rows and the whole matrix over every tail.
#include "matrixvector/matrix_free_similarity.h"

#include <emmintrin.h>

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/tiled_products.h"

namespace tarnella {
namespace {

using Eigen::Index;

// Below this many items the whole (small) product is formed: its row groups and column tails would
// cover most of it.
constexpr Index kSmallItemCount = 48;

}  // namespace

template <typename T>
void ProductRowBlockOfItems(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B, const int* items,
                            Index count, Index j0, Index w, T* out, Index stride) {
  const Index n = A.rows();
  if (count <= 0 || n == 0 || w <= 0) return;
  if (n < kSmallItemCount) {
    RowMajorMatrix<T> whole(n, n);
    tiled_products::ProductWithTransposedColumns(A, B, 0, n, whole.data(), n);
    for (Index r = 0; r < count; ++r)
      std::copy(&whole(items[r], j0), &whole(items[r], j0) + w, out + r * stride);
    return;
  }
  // The items' rows, two at least: a product of one row would run as a matrix-vector product.
  RowMajorMatrix<T> rows(std::max<Index>(count, 2), A.cols());
  for (Index r = 0; r < rows.rows(); ++r) rows.row(r) = A.row(items[std::min(r, count - 1)]);
  if (count < rows.rows()) {
    RowMajorMatrix<T> spare(rows.rows(), w);
    tiled_products::ProductWithTransposedColumns(rows, B, j0, w, spare.data(), w);
    std::copy(spare.data(), spare.data() + w, out);
  } else {
    tiled_products::ProductWithTransposedColumns(rows, B, j0, w, out, stride);
  }
  // The columns past the last whole panel of the library's kernel (8 floats, 4 doubles), in the last
  // block.
  constexpr Index kPanel = Eigen::internal::gebp_traits<T, T>::mr;
  const Index tail = n % kPanel;
  if (tail == 0 || j0 + w != n) return;
  const Index from = n - tail - kPanel;
  // (group's first row, its end, position in items): a group joined with a short last one shares its
  // first row with the group it would otherwise be.
  std::vector<std::tuple<Index, Index, Index>> by_group;
  by_group.reserve(static_cast<size_t>(count));
  for (Index r = 0; r < count; ++r) {
    Index begin = 0, end = 0;
    tiled_products::ProductRowGroup(n, items[r], &begin, &end);
    by_group.emplace_back(begin, end, r);
  }
  std::sort(by_group.begin(), by_group.end());
  RowMajorMatrix<T> group_block;
  std::pair<Index, Index> formed(-1, -1);
  for (const auto& [begin, end, r] : by_group) {
    if (formed != std::make_pair(begin, end)) {
      group_block.resize(end - begin, n - from);
      group_block.noalias() = A.middleRows(begin, end - begin) * B.middleRows(from, n - from).transpose();
      formed = {begin, end};
    }
    const T* source = group_block.row(items[r] - begin).data() + kPanel;
    std::copy(source, source + tail, out + r * stride + (n - tail - j0));
  }
}

template <typename T>
void InnerProductRowBlockOfItems(const RowMajorMatrix<T>& X, const int* items, Index count, Index j0, Index w,
                                 T* out, Index stride) {
  ProductRowBlockOfItems(X, X, items, count, j0, w, out, stride);
}

template <typename T>
void RunSimilarityEntrySteps(const std::vector<SimilarityEntryStep>& steps, T* out, Index rows, Index cols,
                             Index stride) {
  for (const SimilarityEntryStep& step : steps) {
    const T slope = static_cast<T>(step.slope);
    const T offset = static_cast<T>(step.offset);
    for (Index r = 0; r < rows; ++r) {
      T* row = out + r * stride;
      Index j = 0;
      if constexpr (std::is_same_v<T, float>) {
        // maxps(0, x) is (0 > x) ? 0 : x, std::max's rule; a product then a sum, as the scalar form.
        const __m128 zero = _mm_setzero_ps();
        const __m128 s = _mm_set1_ps(slope);
        const __m128 o = _mm_set1_ps(offset);
        for (; j + 4 <= cols; j += 4) {
          const __m128 x = _mm_loadu_ps(row + j);
          _mm_storeu_ps(row + j, step.relu ? _mm_max_ps(zero, x) : _mm_add_ps(_mm_mul_ps(x, s), o));
        }
      }
      if (step.relu) {
        for (; j < cols; ++j) row[j] = row[j] < T(0) ? T(0) : row[j];
      } else {
        for (; j < cols; ++j) row[j] = row[j] * slope + offset;
      }
    }
  }
}

template <typename T>
CosineSimilarityRowSource<T>::CosineSimilarityRowSource(RowMajorMatrix<T> features,
                                                        std::vector<SimilarityEntryStep> steps)
    : features_(std::move(features)), cosines_(features_, true), steps_(std::move(steps)) {}

template <typename T>
void CosineSimilarityRowSource<T>::FormBlock(Index i0, Index h, Index j0, Index w, T* out,
                                             Index stride) const {
  tiled_products::InnerProductsBlock(cosines_.Items(), true, i0, h, j0, w, out, stride);
  cosines_.ScaleBlock(out, stride, i0, i0 + h, j0, j0 + w);
  RunSimilarityEntrySteps(steps_, out, h, w, stride);
}

template <typename T>
void CosineSimilarityRowSource<T>::FormRowBlock(const int* items, Index count, Index j0, Index w, T* out,
                                                Index stride) const {
  InnerProductRowBlockOfItems(cosines_.Items(), items, count, j0, w, out, stride);
  for (Index r = 0; r < count; ++r)
    cosines_.ScaleBlock(out + r * stride, stride, items[r], items[r] + 1, j0, j0 + w);
  RunSimilarityEntrySteps(steps_, out, count, w, stride);
}

template <typename T>
CorrelationRowSource<T>::CorrelationRowSource(const RowMajorMatrix<T>& features,
                                              std::vector<SimilarityEntryStep> steps)
    : correlations_(features), steps_(std::move(steps)) {}

template <typename T>
void CorrelationRowSource<T>::FormBlock(Index i0, Index h, Index j0, Index w, T* out, Index stride) const {
  const Index n = ItemCount();
  if (h == n) {
    tiled_products::ProductWithTransposedColumns(correlations_.Left(), correlations_.Right(), j0, w, out,
                                                 stride);
  } else {
    // The block's rows of the left operand alone: the product sees the same rows at the same places.
    const RowMajorMatrix<T> tile = correlations_.Left().middleRows(i0, h);
    tiled_products::ProductWithTransposedColumns(tile, correlations_.Right(), j0, w, out, stride);
  }
  correlations_.ScaleColumns(out, stride, h, j0, j0 + w);
  RunSimilarityEntrySteps(steps_, out, h, w, stride);
}

template <typename T>
void CorrelationRowSource<T>::FormRowBlock(const int* items, Index count, Index j0, Index w, T* out,
                                           Index stride) const {
  ProductRowBlockOfItems(correlations_.Left(), correlations_.Right(), items, count, j0, w, out, stride);
  correlations_.ScaleColumns(out, stride, count, j0, j0 + w);
  RunSimilarityEntrySteps(steps_, out, count, w, stride);
}

template void ProductRowBlockOfItems(const RowMajorMatrix<float>&, const RowMajorMatrix<float>&, const int*,
                                     Index, Index, Index, float*, Index);
template void ProductRowBlockOfItems(const RowMajorMatrix<double>&, const RowMajorMatrix<double>&, const int*,
                                     Index, Index, Index, double*, Index);
template void RunSimilarityEntrySteps(const std::vector<SimilarityEntryStep>&, float*, Index, Index, Index);
template void RunSimilarityEntrySteps(const std::vector<SimilarityEntryStep>&, double*, Index, Index, Index);
template void InnerProductRowBlockOfItems(const RowMajorMatrix<float>&, const int*, Index, Index, Index,
                                          float*, Index);
template void InnerProductRowBlockOfItems(const RowMajorMatrix<double>&, const int*, Index, Index, Index,
                                          double*, Index);
template class CosineSimilarityRowSource<float>;
template class CosineSimilarityRowSource<double>;
template class CorrelationRowSource<float>;
template class CorrelationRowSource<double>;

}  // namespace tarnella
