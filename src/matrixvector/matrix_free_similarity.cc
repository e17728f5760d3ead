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
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/power_of_two_scaling_internal.h"
#include "matrixvector/tiled_products.h"
#include "utils/error_messages.h"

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

// The steps' entries: RELU moves no two entries further apart and no entry further from 0. LINEAR forms
// fl(fl(x s) + o), each rounding by at most u of its result (a product that underflows by at most
// 2^-150 instead), so y lies within 3u(|x s| + |o|) + 2^-140 of x s + o, and two such entries lie within
// |s| gap + 6u(|s| largest + |o|) + 2^-139 of each other; their magnitudes stay below
// (|s| largest + |o|)(1 + 3u) + 2^-140. The factor 1.01 takes the roundings of these sums in double.
template <typename T>
double MirrorGapAfterSteps(const std::vector<SimilarityEntryStep>& steps, double gap, double largest) {
  const double u = std::numeric_limits<T>::epsilon() / 2;
  for (const SimilarityEntryStep& step : steps) {
    if (step.relu) continue;
    const double s = std::fabs(static_cast<double>(static_cast<T>(step.slope)));
    const double o = std::fabs(static_cast<double>(static_cast<T>(step.offset)));
    const double reach = s * largest + o;
    gap = (s * gap + 6.0 * u * reach + 0x1p-139) * 1.01;
    largest = (reach * (1.0 + 3.0 * u) + 0x1p-140) * 1.01;
  }
  return std::isfinite(gap) ? gap : std::numeric_limits<double>::infinity();
}

// How far a cosine or a correlation the dense road forms can lie from its mirror. Both entries of a
// pair come from the same stored items (the cosine's at unit scale, the correlation's centred rows C,
// whose reciprocal norms scale the left operand and the product's columns), and each approximates the
// one real cosine rho of the two items, |rho| <= 1. Over d coordinates in B <= d depth blocks, a product
// sum lies within gamma_(d+B+1) of the sum P of the products' magnitudes, P <= ||x|| ||y||, plus at most
// d 2^-149 from underflow, which the norms' range (squares in T's normal range) keeps below 2d u
// ||x|| ||y||; the squared norms are such sums too, so each reciprocal norm is within 2(d + B)u + 3u of
// its real value (a square root and a division on top); the scalings round twice more. All together an
// entry lies within (7d + 5B + 14)u < 16(d + 2)u of rho for B <= d, and a clamp to [-1, 1] only brings it
// nearer: two mirrored entries lie within 32(d + 2)u, magnitudes at most 1 + 16(d + 2)u.
template <typename T>
double MirroredCosinesGap(Eigen::Index d, const std::vector<SimilarityEntryStep>& steps) {
  const double u = std::numeric_limits<T>::epsilon() / 2;
  const double apart = 32.0 * (static_cast<double>(d) + 2.0) * u;
  return MirrorGapAfterSteps<T>(steps, apart, 1.0 + apart / 2.0);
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
double CosineSimilarityRowSource<T>::MirrorGap() const {
  return MirroredCosinesGap<T>(features_.cols(), steps_);
}

// Both items before the last n mod panel columns: each inner product is one chain of products and
// sums per depth block, on whatever row and column of the kernels it falls (see the top of this
// file), and the chain of (i, j) multiplies the same coordinates in the same order as that of (j, i):
// the two products G are equal. The entries are G d_i d_j and G d_j d_i, each rounded twice (an
// underflow costing at most 2^-150 d_j < 2^-86), so they lie within 2(2u + u^2) |G d_i d_j| + 2^-85 of
// each other, with |G d_i d_j| <= 1 + 16(d + 2)u (see MirroredCosinesGap): below 8u for d up to 2^17
// coordinates. The clamp brings them no further apart.
template <typename T>
double CosineSimilarityRowSource<T>::NearMirrorGap() const {
  const double u = std::numeric_limits<T>::epsilon() / 2;
  const double d = static_cast<double>(features_.cols());
  if (d > 131072.0) return MirrorGap();
  return MirrorGapAfterSteps<T>(steps_, 8.0 * u, 1.0 + 16.0 * (d + 2.0) * u);
}

template <typename T>
Index CosineSimilarityRowSource<T>::MirrorTailStart() const {
  const Index n = features_.rows();
  // A few items' products come from the whole small product, whose tails are not worth telling apart.
  if (n < kSmallItemCount) return 0;
  constexpr Index kPanel = Eigen::internal::gebp_traits<T, T>::mr;
  return n - n % kPanel;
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

template <typename T>
double CorrelationRowSource<T>::MirrorGap() const {
  return MirroredCosinesGap<T>(correlations_.Right().cols(), steps_);
}

// The entries of the symmetric rank update D += alpha X Xᵀ on and below the diagonal, from initial
// values, as tiled_rank_update forms them (and the library's own update): in its tiles every entry is
// init + alpha * chain for each depth block of the library's blocking for the shape in turn, the chain
// summing the products of the two items' coordinates in order, one multiply and one add each, which
// the vector lanes below follow lane by lane. The exception is the triangular kernel's last panel of a
// row block, where the block's height leaves a panel narrower than the kernel's (8 floats, 4 doubles):
// its register blocks of one packet and of single rows sum in other orders. Those entries are formed
// on construction by the library's kernel over the panel's rows packed alone (the packing lays them
// out as it does from the tile's start, since panels start on whole register blocks), into a zeroed
// buffer then added to the initial values, as the update does. An entry above the diagonal is its
// mirror's: the chain of (c, r) is the chain of (r, c).
template <typename T>
class GramRowSource<T>::Entries {
  using Traits = Eigen::internal::gebp_traits<T, T>;
  using LhsMapper = Eigen::internal::const_blas_data_mapper<T, Index, Eigen::RowMajor>;
  using RhsMapper = Eigen::internal::const_blas_data_mapper<T, Index, Eigen::ColMajor>;
  using ResMapper = Eigen::internal::blas_data_mapper<T, Index, Eigen::ColMajor, Eigen::Unaligned, 1>;
  using Gebp = Eigen::internal::gebp_kernel<T, T, Index, ResMapper, Traits::mr, Traits::nr, false, false>;
  using PackLhs = Eigen::internal::gemm_pack_lhs<T, Index, LhsMapper, Traits::mr, Traits::LhsProgress,
                                                 typename Traits::LhsPacket4Packing, Eigen::RowMajor>;
  using PackRhs = Eigen::internal::gemm_pack_rhs<T, Index, RhsMapper, Traits::nr, Eigen::ColMajor>;
  static constexpr int kPanel =
      Eigen::internal::meta_least_common_multiple<EIGEN_PLAIN_ENUM_MAX(Traits::mr, Traits::nr),
                                                  EIGEN_PLAIN_ENUM_MIN(Traits::mr, Traits::nr)>::ret;

 public:
  // The update from initial values s_i + s_j for the squared norms `norms` s, or from 0 where none are
  // given.
  Entries(RowMajorMatrix<T> X, T alpha, Eigen::Matrix<T, Eigen::Dynamic, 1> norms = {})
      : X_(std::move(X)), norms_(std::move(norms)), alpha_(alpha) {
    const Index n = X_.rows();
    const Index d = X_.cols();
    Xt_ = X_.transpose();
    kc_ = std::max<Index>(d, 1);
    mc_ = std::max<Index>(n, 1);
    if (n > 0 && d > 0) {
      // The update's own blocking (tiled_rank_update.cc asks the library the same question).
      Eigen::internal::gemm_blocking_space<Eigen::RowMajor, T, T, Eigen::Dynamic, Eigen::Dynamic,
                                           Eigen::Dynamic>
          blocking(n, n, d, 1, false);
      kc_ = blocking.kc();
      mc_ = std::min(n, blocking.mc());
      if (mc_ > Traits::nr) mc_ = (mc_ / Traits::nr) * Traits::nr;
    }
    panel_of_block_.assign(static_cast<size_t>((n + mc_ - 1) / mc_), -1);
    for (Index block = 0; block < n; block += mc_) {
      Index begin = 0, end = 0;
      NarrowPanel(block, &begin, &end);
      if (begin >= end) continue;
      panel_of_block_[static_cast<size_t>(block / mc_)] = static_cast<Index>(panels_.size());
      panels_.push_back(FormPanel(begin, end));
    }
  }

  Index ItemCount() const { return X_.rows(); }
  Index Depth() const { return X_.cols(); }
  const RowMajorMatrix<T>& Items() const { return X_; }
  const Eigen::Matrix<T, Eigen::Dynamic, 1>& Norms() const { return norms_; }
  // The depth of the update's depth blocks.
  Index DepthBlock() const { return kc_; }

  // The columns [*begin, *end) of row i's entries that the narrow last panel of its row block gives
  // (those of the items of the panel), empty when none does.
  void PanelColumnsOf(Index i, Index* begin, Index* end) const {
    *begin = *end = 0;
    const Index p = panel_of_block_[static_cast<size_t>(i / mc_)];
    if (p < 0 || i < panels_[static_cast<size_t>(p)].begin) return;
    *begin = panels_[static_cast<size_t>(p)].begin;
    *end = *begin + panels_[static_cast<size_t>(p)].width;
  }

  // Columns [j0, j0 + w) of the rows of items[0..count) into `out`, rows `stride` apart.
  void FormRows(const int* items, Index count, Index j0, Index w, T* out, Index stride) const {
    const Index d = X_.cols();
    thread_local Eigen::Array<T, Eigen::Dynamic, 1> chain;
    chain.resize(w);
    for (Index r = 0; r < count; ++r) {
      const Index i = items[r];
      Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>> value(out + r * stride, w);
      if (norms_.size() == 0) {
        value.setZero();
      } else {
        // The update's initial values, s_i + s_j for the entry (i, j) below the diagonal.
        for (Index c = 0; c < w; ++c) value(c) = norms_(i) + norms_(j0 + c);
      }
      for (Index k0 = 0; k0 < d; k0 += kc_) {
        chain.setZero();
        for (Index k = k0; k < std::min(d, k0 + kc_); ++k)
          chain += X_(i, k) * Xt_.row(k).segment(j0, w).transpose().array();
        value += alpha_ * chain;
      }
      const Index p = panel_of_block_[static_cast<size_t>(i / mc_)];
      if (p < 0 || i < panels_[static_cast<size_t>(p)].begin) continue;
      const Panel& panel = panels_[static_cast<size_t>(p)];
      const Index end = panel.begin + panel.width;
      for (Index c = std::max(panel.begin, j0); c < std::min(end, j0 + w); ++c) {
        value(c - j0) = panel.values[static_cast<size_t>((std::max(i, c) - panel.begin) * panel.width +
                                                         (std::min(i, c) - panel.begin))];
      }
    }
  }

 private:
  struct Panel {
    Index begin;
    Index width;
    std::vector<T> values;  // entry (begin + a, begin + b), b <= a, at a * width + b
  };

  // The narrow last panel [*begin, *end) of the row block holding row `row`, empty when there is none.
  void NarrowPanel(Index row, Index* begin, Index* end) const {
    const Index n = X_.rows();
    const Index block = row / mc_ * mc_;
    const Index block_end = std::min(n, block + mc_);
    *begin = block + (block_end - block) / kPanel * kPanel;
    *end = std::max(*begin, block_end);
  }

  Panel FormPanel(Index begin, Index end) const {
    const Index width = end - begin;
    const Index d = X_.cols();
    Panel panel{begin, width, std::vector<T>(static_cast<size_t>(width * width), T(0))};
    if (norms_.size() > 0) {
      for (Index j1 = 0; j1 < width; ++j1) {
        for (Index i1 = 0; i1 <= j1; ++i1)
          panel.values[static_cast<size_t>(j1 * width + i1)] = norms_(begin + j1) + norms_(begin + i1);
      }
    }
    const LhsMapper lhs(X_.data(), X_.cols());
    const RhsMapper rhs(X_.data(), X_.cols());
    std::vector<T> packed_lhs(static_cast<size_t>(kPanel * kc_ + 64));
    std::vector<T> packed_rhs(static_cast<size_t>(kPanel * kc_ + 64));
    Eigen::Matrix<T, kPanel, kPanel, Eigen::ColMajor> buffer;
    for (Index k0 = 0; k0 < d; k0 += kc_) {
      const Index depth = std::min(kc_, d - k0);
      PackLhs()(packed_lhs.data(), lhs.getSubMapper(begin, k0), depth, width);
      PackRhs()(packed_rhs.data(), rhs.getSubMapper(k0, begin), depth, width);
      buffer.setZero();
      Gebp()(ResMapper(buffer.data(), kPanel), packed_lhs.data(), packed_rhs.data(), width, depth, width,
             alpha_, -1, -1, 0, 0);
      // Column j1 of the column-major buffer is row begin + j1 of the result.
      for (Index j1 = 0; j1 < width; ++j1) {
        for (Index i1 = 0; i1 <= j1; ++i1)
          panel.values[static_cast<size_t>(j1 * width + i1)] += buffer(i1, j1);
      }
    }
    return panel;
  }

  RowMajorMatrix<T> X_;
  RowMajorMatrix<T> Xt_;
  Eigen::Matrix<T, Eigen::Dynamic, 1> norms_;
  T alpha_;
  Index kc_ = 1;
  Index mc_ = 1;
  std::vector<Panel> panels_;
  std::vector<Index> panel_of_block_;
};

template <typename T>
GramRowSource<T>::GramRowSource(RowMajorMatrix<T> features, std::vector<SimilarityEntryStep> steps)
    : steps_(std::move(steps)) {
  if (!TakesFeatures(features)) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "The inner products of these %ldx%ld features leave the range of their type; the dense road forms "
        "them at a power-of-two scale.",
        static_cast<long>(features.rows()), static_cast<long>(features.cols())));
  }
  entries_ = std::make_unique<const Entries>(std::move(features), T(1));
}

template <typename T>
GramRowSource<T>::~GramRowSource() = default;

template <typename T>
bool GramRowSource<T>::TakesFeatures(const RowMajorMatrix<T>& features) {
  // GramMatrixOfRows' usual road, as ScaledGram chooses it before it looks at the products.
  const T largest = power_of_two_scaling::MaxAbs(features);
  return !(largest <= std::numeric_limits<T>::max()) ||
         power_of_two_scaling::SquaresFit(largest, features.cols());
}

template <typename T>
Index GramRowSource<T>::ItemCount() const {
  return entries_->ItemCount();
}

template <typename T>
double GramRowSource<T>::WorkPerEntry() const {
  return static_cast<double>(entries_->Depth());
}

template <typename T>
void GramRowSource<T>::FormBlock(Index i0, Index h, Index j0, Index w, T* out, Index stride) const {
  std::vector<int> items(static_cast<size_t>(h));
  for (Index r = 0; r < h; ++r) items[static_cast<size_t>(r)] = static_cast<int>(i0 + r);
  entries_->FormRows(items.data(), h, j0, w, out, stride);
  RunSimilarityEntrySteps(steps_, out, h, w, stride);
}

template <typename T>
void GramRowSource<T>::FormRowBlock(const int* items, Index count, Index j0, Index w, T* out,
                                    Index stride) const {
  entries_->FormRows(items, count, j0, w, out, stride);
  RunSimilarityEntrySteps(steps_, out, count, w, stride);
}

// The squared distances come from the update above with alpha -2 from the initial values s_i + s_j,
// as SquaredDistancesFromNorms forms them; its mirror copies the entry below the diagonal, whose chain
// and initial value are those of the entry above, so every entry is its mirror's in bits, and the
// diagonal is cleared. The kernel and the steps map each entry by its value alone, at every position
// alike (ApplyUnnormalisedExponentialKernelToSquaredDistances), so a block or a row has the whole
// matrix's bits wherever the dense road keeps the usual road's entries: no row of data whose entries
// are not all finite is retaken, and of the rest none where every entry (i, j < i) is kept by
// SquaredDistanceKeptInPieces (see PlanSquaredDistancesOfRowsInPieces), which each block checks.
template <typename T>
RbfKernelRowSource<T>::RbfKernelRowSource(const RowMajorMatrix<T>& features, double kernel_width,
                                          double exponent, std::vector<SimilarityEntryStep> steps)
    : kernel_width_(kernel_width), exponent_(exponent), steps_(std::move(steps)) {
  // The dense kernel's own check of the width, with its text, on one item.
  matrixinplacetransformations::DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation<T>(
      RowMajorMatrix<T>::Zero(1, 1), matrixinplacetransformations::NO_NORMALIZATION, false, kernel_width,
      exponent);
  matrixinplacetransformations::SquaredDistancesOfRowsInPieces<T> plan =
      matrixinplacetransformations::PlanSquaredDistancesOfRowsInPieces(features);
  if (!plan.usual) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "The squared distances of these %ldx%ld features leave the range of their type; the dense road forms "
        "them at a power-of-two scale.",
        static_cast<long>(features.rows()), static_cast<long>(features.cols())));
  }
  checked_ = plan.checked;
  widest_ = std::move(plan.widest);
  entries_ = std::make_unique<const typename GramRowSource<T>::Entries>(std::move(plan.items), T(-2),
                                                                        std::move(plan.norms));
  // One depth block in the update and in the product (whose blocking passes 600 floats), and blocks of
  // the product's kernels: no product of a few items.
  const Index d = entries_->Depth();
  by_products_ = ItemCount() >= kSmallItemCount && d > 0 && d <= entries_->DepthBlock() && d <= 128;
}

template <typename T>
RbfKernelRowSource<T>::~RbfKernelRowSource() = default;

template <typename T>
bool RbfKernelRowSource<T>::TakesFeatures(const RowMajorMatrix<T>& features) {
  // ScaledSquaredDistancesOfItems' usual road, as it chooses it before it looks at the products.
  const T largest = power_of_two_scaling::MaxAbs(features);
  return !(largest <= std::numeric_limits<T>::max()) ||
         power_of_two_scaling::SquaresFit(largest, 4 * features.cols());
}

template <typename T>
Index RbfKernelRowSource<T>::ItemCount() const {
  return entries_->ItemCount();
}

template <typename T>
double RbfKernelRowSource<T>::WorkPerEntry() const {
  return static_cast<double>(entries_->Depth());
}

// Where the update sums each entry in one depth block, the entries outside its narrow panels are
// (s_i + s_j) + (-2 chain), the chain of the two items' products in the order of the coordinates: the
// chain the general product forms inside its whole two-packet column panels, on whatever row, in one
// depth block too (see the top of this file). So the items' rows times the column block's items give
// those chains at the speed of a product; the columns after the product's last whole panel and the
// update's narrow panels are taken from the update's own entries.
template <typename T>
void RbfKernelRowSource<T>::FormSquaredDistances(const int* items, Index count, Index j0, Index w, T* out,
                                                 Index stride) const {
  const Index n = ItemCount();
  if (!by_products_ || count <= 0 || w <= 0) {
    entries_->FormRows(items, count, j0, w, out, stride);
  } else {
    const RowMajorMatrix<T>& Y = entries_->Items();
    const Eigen::Matrix<T, Eigen::Dynamic, 1>& s = entries_->Norms();
    // The items' rows, two at least: a product of one row would run as a matrix-vector product.
    RowMajorMatrix<T> rows(std::max<Index>(count, 2), Y.cols());
    for (Index r = 0; r < rows.rows(); ++r) rows.row(r) = Y.row(items[std::min(r, count - 1)]);
    if (count < rows.rows()) {
      RowMajorMatrix<T> spare(rows.rows(), w);
      tiled_products::ProductWithTransposedColumns(rows, Y, j0, w, spare.data(), w);
      std::copy(spare.data(), spare.data() + w, out);
    } else {
      tiled_products::ProductWithTransposedColumns(rows, Y, j0, w, out, stride);
    }
    // Lane by lane the scalar operations, in their order: (s_i + s_j) + (-2 P).
    const auto sj = s.segment(j0, w).array();
    for (Index r = 0; r < count; ++r) {
      Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>> row(out + r * stride, w);
      row = (s(items[r]) + sj) + T(-2) * row;
    }
    constexpr Index kPanel = Eigen::internal::gebp_traits<T, T>::mr;
    const Index tail = n % kPanel;
    if (tail != 0 && j0 + w == n)
      entries_->FormRows(items, count, n - tail, tail, out + (n - tail - j0), stride);
    for (Index r = 0; r < count; ++r) {
      Index begin = 0, end = 0;
      entries_->PanelColumnsOf(items[r], &begin, &end);
      begin = std::max(begin, j0);
      end = std::min(end, j0 + w);
      if (begin < end)
        entries_->FormRows(items + r, 1, begin, end - begin, out + r * stride + (begin - j0), stride);
    }
  }
  for (Index r = 0; r < count; ++r) {
    const Index i = items[r];
    if (i >= j0 && i < j0 + w) out[r * stride + (i - j0)] = T(0);
  }
}

template <typename T>
void RbfKernelRowSource<T>::MapEntries(T* out, Index rows, Index w, Index stride) const {
  for (Index r = 0; r < rows; ++r) {
    T* row = out + r * stride;
    matrixinplacetransformations::ApplyUnnormalisedExponentialKernelToSquaredDistances<T>(
        row, row + w, kernel_width_, exponent_, static_cast<std::size_t>(std::max<Index>(w, 1)));
  }
  RunSimilarityEntrySteps(steps_, out, rows, w, stride);
}

template <typename T>
void RbfKernelRowSource<T>::FormBlock(Index i0, Index h, Index j0, Index w, T* out, Index stride) const {
  std::vector<int> items(static_cast<size_t>(h));
  for (Index r = 0; r < h; ++r) items[static_cast<size_t>(r)] = static_cast<int>(i0 + r);
  FormSquaredDistances(items.data(), h, j0, w, out, stride);
  if (checked_) {
    for (Index r = 0; r < h; ++r) {
      const Index i = i0 + r;
      const double widest = widest_[static_cast<size_t>(i)];
      const T* row = out + r * stride;
      bool kept = true;
      for (Index j = j0; j < std::min(i, j0 + w); ++j) {
        kept = kept && matrixinplacetransformations::SquaredDistanceKeptInPieces(
                           static_cast<double>(row[j - j0]), widest);
      }
      if (kept) continue;
      Index seen = first_retaken_.load();
      while ((seen < 0 || i < seen) && !first_retaken_.compare_exchange_weak(seen, i)) {
      }
    }
  }
  MapEntries(out, h, w, stride);
}

template <typename T>
void RbfKernelRowSource<T>::FormRowBlock(const int* items, Index count, Index j0, Index w, T* out,
                                         Index stride) const {
  FormSquaredDistances(items, count, j0, w, out, stride);
  MapEntries(out, count, w, stride);
}

template <typename T>
void RbfKernelRowSource<T>::CheckThePass() const {
  const Index item = first_retaken_.load();
  if (item < 0) return;
  throw std::invalid_argument(SOURCE_MESSAGE(
      "Items too close to each other or too far from the origin for their squared distances to be formed "
      "block by block: the dense road forms those of item %ld and items before it again from the items. Give "
      "-flmatrixfree never where memory holds the %ld x %ld matrix, or take the sparse k-nearest-neighbour "
      "facility location (-spflfilename with -spfltransformation) or quellmix-mpi.",
      static_cast<long>(item), static_cast<long>(ItemCount()), static_cast<long>(ItemCount())));
}

template void ProductRowBlockOfItems(const RowMajorMatrix<float>&, const RowMajorMatrix<float>&, const int*,
                                     Index, Index, Index, float*, Index);
template void ProductRowBlockOfItems(const RowMajorMatrix<double>&, const RowMajorMatrix<double>&, const int*,
                                     Index, Index, Index, double*, Index);
template double MirrorGapAfterSteps<float>(const std::vector<SimilarityEntryStep>&, double, double);
template double MirrorGapAfterSteps<double>(const std::vector<SimilarityEntryStep>&, double, double);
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
template class GramRowSource<float>;
template class GramRowSource<double>;
template class RbfKernelRowSource<float>;
template class RbfKernelRowSource<double>;

}  // namespace tarnella
