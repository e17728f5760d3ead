// Why the tiles keep the bits of the library's symmetric rank update. On a row-major result the
// library computes the transposed problem: the upper triangle of the column-major R = L Rhs, where
// L's row i and Rhs's column j are items i and j. It cuts the depth into blocks of kc coordinates and
// the rows of R into blocks of mc (both from its own blocking of the shape, kept here by asking it
// the same question), packs both operands for each depth block, and for each row block runs its
// triangular kernel on the diagonal block (in panels of P columns, P the least common multiple of
// its register block's rows and columns, 8 for float and 4 for double on the baseline: the rows
// above a panel's diagonal by the general block-panel kernel, the P x P block on the diagonal into a
// zeroed buffer that is then added entry by entry) and the general kernel on the columns right of
// it. Each entry thus gets one `entry += alpha * sum` per depth block, in the order of the depth
// blocks, and the sum's order is fixed by the kernel that forms it: which register block of rows its
// row falls in (blocks of one or more packets, then single rows, counted from the start of the
// kernel's call) and whether its column falls in a panel of 4 or among the single columns after the
// last whole panel of the call.
//
// Here R's columns, the rows of the row-major result, are cut into tiles that start at multiples of
// kUpdateTileRows within a row block, and R's rows, its columns, into chunks that start at multiples
// of kUpdateChunkCols within a row block and end at one, at the block's end or at the tile; both are
// multiples of every register block and of P. A chunk call of the general kernel then puts every
// entry in the same register block of rows and the same kind of column as the library's one call
// does, and reads the same packed operands (packing puts each register block of rows or panel of
// columns at the same place whichever such start it is given); the P x P diagonal blocks run as the
// library runs them. So every entry gets the same operations in the same order, whichever thread
// computes its tile. Off the diagonal, every entry in a chunk's two-packet register blocks of rows is
// one chain per depth block, which the wider kernels of product_kernels form entry for entry; the
// library's kernel then takes only the chunk's rows after the last whole two-packet block. The tests
// compare the tiles with the library's whole update over every tail, across the row and depth
// blocking, for float and double, at every vector level of the machine.
#include "matrixvector/tiled_rank_update.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "matrixvector/product_kernels.h"
#include "utils/RowTiles.h"

namespace tarnella::tiled_products {
namespace {

using Eigen::Index;
namespace ei = Eigen::internal;

// A tile is kUpdateTileRows rows of the result, cut into chunks of kUpdateChunkCols columns: 192 x 256
// floats (192 kB) stay in the second-level cache from their initial values to their finish. Each tile
// packs again the left operand's rows left of it, about 1/192 of the multiplications' work, instead
// of a packed copy of all items held beside the result. A chunk is whole panels of the wide kernels.
constexpr Index kUpdateTileRows = 192;
constexpr Index kUpdateChunkCols = 256;

// The update of a row-major D by items stored in ItemsOrder (row-major: the rows of X; column-major:
// the columns of X, as the rows of Xᵀ), with the library's kernels instantiated as its own update
// instantiates them for these operands.
template <typename T, int ItemsOrder>
class RankUpdateInTiles {
  static constexpr int kLhsOrder = ItemsOrder;
  static constexpr int kRhsOrder = ItemsOrder == Eigen::RowMajor ? Eigen::ColMajor : Eigen::RowMajor;
  using Traits = ei::gebp_traits<T, T>;
  using LhsMapper = ei::const_blas_data_mapper<T, Index, kLhsOrder>;
  using RhsMapper = ei::const_blas_data_mapper<T, Index, kRhsOrder>;
  using ResMapper = ei::blas_data_mapper<T, Index, Eigen::ColMajor, Eigen::Unaligned, 1>;
  using Gebp = ei::gebp_kernel<T, T, Index, ResMapper, Traits::mr, Traits::nr, false, false>;
  using PackLhs = ei::gemm_pack_lhs<T, Index, LhsMapper, Traits::mr, Traits::LhsProgress,
                                    typename Traits::LhsPacket4Packing, kLhsOrder>;
  using PackRhs = ei::gemm_pack_rhs<T, Index, RhsMapper, Traits::nr, kRhsOrder>;
  // The width of the triangular kernel's panels.
  static constexpr int kPanel =
      ei::meta_least_common_multiple<EIGEN_PLAIN_ENUM_MAX(Traits::mr, Traits::nr),
                                     EIGEN_PLAIN_ENUM_MIN(Traits::mr, Traits::nr)>::ret;
  static_assert(kUpdateTileRows % kPanel == 0 && kUpdateChunkCols % kPanel == 0,
                "tiles and chunks must start where the kernels' register blocks do");

 public:
  RankUpdateInTiles(RowMajorMatrix<T>& D, const T* items, Index n, Index depth, Index stride, T alpha)
      : D_(D),
        lhs_(items, stride),
        rhs_(items, stride),
        items_(items),
        item_step_(ItemsOrder == Eigen::RowMajor ? stride : 1),
        coordinate_step_(ItemsOrder == Eigen::RowMajor ? 1 : stride),
        n_(n),
        depth_(depth),
        alpha_(alpha) {
    if (depth > 0) {
      // The library's own blocking for this update (SelfadjointProduct.h), and its rounding of the
      // row block to a multiple of the column panel (GeneralMatrixMatrixTriangular.h).
      ei::gemm_blocking_space<Eigen::RowMajor, T, T, Eigen::Dynamic, Eigen::Dynamic, Eigen::Dynamic> blocking(
          n, n, depth, 1, false);
      kc_ = blocking.kc();
      mc_ = std::min(n, blocking.mc());
      if (mc_ > Traits::nr) mc_ = (mc_ / Traits::nr) * Traits::nr;
    } else {
      kc_ = 1;
      mc_ = n;
    }
    if (!Tileable()) return;
    for (Index block = 0; block < n; block += mc_) {
      const Index block_end = std::min(n, block + mc_);
      for (Index r = block; r < block_end; r += kUpdateTileRows) {
        tiles_.push_back(Tile{r, std::min(block_end, r + kUpdateTileRows), block, block_end});
      }
    }
  }

  // Whether the row blocks start where the kernels' column panels do, as the library's blocking gives
  // for every shape tried; the caller takes the library's whole update otherwise.
  bool Tileable() const { return mc_ > 0 && (mc_ >= n_ || mc_ % Traits::nr == 0); }

  void Run(const BlockEpilogue<T>& initial, const BlockEpilogue<T>& finish) {
    if (tiles_.empty()) return;
    const std::size_t tiles = tiles_.size();
    const double work_per_tile = static_cast<double>(n_) * static_cast<double>(n_) *
                                 static_cast<double>(std::max<Index>(depth_, 1)) / 2 /
                                 static_cast<double>(tiles);
    // The tiles lowest in the result are the largest: they are handed out first.
    ForEachRowTile(tiles, 1, work_per_tile, [&](std::size_t t, std::size_t, std::size_t) {
      RunTile(tiles_[tiles - 1 - t], initial, finish);
    });
  }

 private:
  struct Tile {
    Index begin, end, block_begin, block_end;
  };

  // Each chunk of the tile from its initial values to its finish, over every depth block in order
  // while it stays in cache. The operands are packed as the library packs them, from the start of
  // the tile (its columns of the right operand, for every depth block at once) and of the chunk (its
  // rows of the left operand, one depth block at a time).
  void RunTile(const Tile& tile, const BlockEpilogue<T>& initial, const BlockEpilogue<T>& finish) {
    const Index h = tile.end - tile.begin;
    // Each depth block's columns start on a whole number of packets, as the library's buffer does.
    const Index rhs_stride = (h * kc_ + 15) / 16 * 16;
    const Index depth_blocks = (depth_ + kc_ - 1) / kc_;
    Eigen::Matrix<T, Eigen::Dynamic, 1> packed_rhs(rhs_stride * depth_blocks);
    for (Index k2 = 0; k2 < depth_; k2 += kc_) {
      PackRhs()(packed_rhs.data() + rhs_stride * (k2 / kc_), rhs_.getSubMapper(k2, tile.begin),
                std::min(kc_, depth_ - k2), h);
    }
    Eigen::Matrix<T, Eigen::Dynamic, 1> packed_lhs(std::max(kUpdateChunkCols, kUpdateTileRows) *
                                                   std::min(kc_, depth_));
    ForEachChunk(tile, [&](Index r0, Index r1, Index c0, Index c1) {
      if (initial) initial(r0, r1, c0, c1, D_);
      // Off the diagonal, the columns c0..c1 of the result are rows of R: a rectangle for the
      // block-panel kernel, whose leading two-packet panels the CPU's widest kernel adds entry for
      // entry as it does (the same chains over the same depth blocks, then times alpha, then added).
      const Index wide = c0 == r0 ? 0 : AddWideColumns(r0, r1, c0, c1);
      for (Index k2 = 0; k2 < depth_ && c0 + wide < c1; k2 += kc_) {
        const Index depth = std::min(kc_, depth_ - k2);
        const T* const rhs = packed_rhs.data() + rhs_stride * (k2 / kc_);
        PackLhs()(packed_lhs.data(), lhs_.getSubMapper(c0 + wide, k2), depth, c1 - c0 - wide);
        if (c0 == r0) {
          AddDiagonalChunk(tile, packed_lhs.data(), rhs, depth);
        } else {
          Gebp()(ResMapper(D_.data(), n_).getSubMapper(c0 + wide, r0), packed_lhs.data(), rhs, c1 - c0 - wide,
                 depth, r1 - r0, alpha_, -1, -1, 0, 0);
        }
      }
      if (finish) finish(r0, r1, c0, c1, D_);
    });
  }

  // Adds the products of the chunk's leading columns c0.. in whole two-packet panels at the CPU's
  // widest level, over every depth block; returns how many (0 at the baseline level). The rows of R
  // after them, in the library's one-packet and single-row blocks, stay with its kernel: counted from
  // the chunk's start as in its call, they land in the same blocks.
  Index AddWideColumns(Index r0, Index r1, Index c0, Index c1) {
    const product_kernels::StridedView<T> rows{items_ + r0 * item_step_, r1 - r0, depth_, item_step_,
                                               coordinate_step_};
    const product_kernels::StridedView<T> cols{items_ + c0 * item_step_, depth_, c1 - c0, coordinate_step_,
                                               item_step_};
    return product_kernels::AddScaledLeadingColumnsOfProduct(rows, cols, alpha_, kc_,
                                                             D_.data() + r0 * n_ + c0, n_);
  }

  // Calls chunk(r0, r1, c0, c1) for the tile's chunks left of the diagonal, which start at multiples
  // of kUpdateChunkCols from their row block's start and end at one, at the block's end or at the
  // tile, then for the chunk on the diagonal, c0 = r0 and c1 = r1.
  template <typename Chunk>
  void ForEachChunk(const Tile& tile, const Chunk& chunk) const {
    for (Index block = 0; block < tile.begin; block += mc_) {
      const Index end = std::min(tile.begin, block + mc_);
      for (Index c = block; c < end; c += kUpdateChunkCols)
        chunk(tile.begin, tile.end, c, std::min(end, c + kUpdateChunkCols));
    }
    chunk(tile.begin, tile.end, tile.begin, tile.end);
  }

  // The triangular kernel's panels that fall in the tile, with R's rows from the tile's start on (those
  // before it are the chunks left of the diagonal): the rows above each panel's diagonal block, then
  // that block into a zeroed buffer added entry by entry, as the library's kernel does. `lhs` and
  // `rhs` hold the tile's rows and columns of the operands, packed from the tile's start.
  void AddDiagonalChunk(const Tile& tile, const T* lhs, const T* rhs, Index depth) {
    const ResMapper res(D_.data(), n_);
    Eigen::Matrix<T, kPanel, kPanel, Eigen::ColMajor> buffer;
    for (Index j = tile.begin; j < tile.end; j += kPanel) {
      const Index width = std::min<Index>(kPanel, tile.block_end - j);
      const T* panel = rhs + (j - tile.begin) * depth;
      if (j > tile.begin) {
        Gebp()(res.getSubMapper(tile.begin, j), lhs, panel, j - tile.begin, depth, width, alpha_, -1, -1, 0,
               0);
      }
      buffer.setZero();
      Gebp()(ResMapper(buffer.data(), kPanel), lhs + (j - tile.begin) * depth, panel, width, depth, width,
             alpha_, -1, -1, 0, 0);
      for (Index j1 = 0; j1 < width; ++j1) {
        const typename ResMapper::LinearMapper r = res.getLinearMapper(j, j + j1);
        for (Index i1 = 0; i1 <= j1; ++i1) r(i1) += buffer(i1, j1);
      }
    }
  }

  RowMajorMatrix<T>& D_;
  LhsMapper lhs_;
  RhsMapper rhs_;
  // Item i's coordinate k is items_[i * item_step_ + k * coordinate_step_].
  const T* items_;
  Index item_step_, coordinate_step_;
  Index n_, depth_, kc_ = 0, mc_ = 0;
  T alpha_;
  std::vector<Tile> tiles_;
};

}  // namespace

template <typename T>
void AddWeightedGramToLowerTriangleInTiles(RowMajorMatrix<T>& D, const RowMajorMatrix<T>& X,
                                           bool items_are_rows, T weight, const BlockEpilogue<T>& initial,
                                           const BlockEpilogue<T>& finish) {
  const Index n = items_are_rows ? X.rows() : X.cols();
  const Index depth = items_are_rows ? X.cols() : X.rows();
  // Items without coordinates, or no items, add nothing, and the library's update must not run on
  // them: its blocking divides by the depth, and it reads through the empty operand's null pointer.
  if (n == 0 || depth == 0) {
    if (initial) initial(0, n, 0, n, D);
    if (finish) finish(0, n, 0, n, D);
    return;
  }
  if (items_are_rows) {
    RankUpdateInTiles<T, Eigen::RowMajor> update(D, X.data(), n, depth, X.cols(), weight);
    if (update.Tileable()) return update.Run(initial, finish);
    if (initial) initial(0, n, 0, n, D);
    D.template selfadjointView<Eigen::Lower>().rankUpdate(X, weight);
  } else {
    RankUpdateInTiles<T, Eigen::ColMajor> update(D, X.data(), n, depth, X.cols(), weight);
    if (update.Tileable()) return update.Run(initial, finish);
    if (initial) initial(0, n, 0, n, D);
    D.template selfadjointView<Eigen::Lower>().rankUpdate(X.transpose(), weight);
  }
  if (finish) finish(0, n, 0, n, D);
}

template void AddWeightedGramToLowerTriangleInTiles(RowMajorMatrix<float>&, const RowMajorMatrix<float>&,
                                                    bool, float, const BlockEpilogue<float>&,
                                                    const BlockEpilogue<float>&);
template void AddWeightedGramToLowerTriangleInTiles(RowMajorMatrix<double>&, const RowMajorMatrix<double>&,
                                                    bool, double, const BlockEpilogue<double>&,
                                                    const BlockEpilogue<double>&);

}  // namespace tarnella::tiled_products
