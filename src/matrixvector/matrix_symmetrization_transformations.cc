// The product family: Gram matrices, squared Euclidean distances, inner products, cosine
// similarities and correlation coefficients. Each is one product of the matrix library plus passes
// over vectors or the result; the products of the inner products, cosines and correlations run block
// by block on the library's threads (tiled_products).
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrixvector/distance_scaling_internal.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "matrixvector/tiled_products.h"
#include "matrixvector/tiled_rank_update.h"
#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The deviations lambda of the likely bound of the usual road (SquaredNormBounds): a pair's error
// exceeds it with probability at most 2 exp(-lambda^2 / 2) = 1.1e-31.
constexpr double kLikelyDeviations = 12;

template <typename T>
constexpr T kNoEntryYet = std::numeric_limits<T>::infinity();

// The items of X as the rank update in tiles takes them: X and whether they are its rows.
template <typename T>
std::pair<const RowMajorMatrix<T>&, bool> ItemsSource(const RowMajorMatrix<T>& X) {
  return {X, true};
}

template <typename T>
std::pair<const RowMajorMatrix<T>&, bool> ItemsSource(const Eigen::Transpose<const RowMajorMatrix<T>>& Xt) {
  return {Xt.nestedExpression(), false};
}

// The weighted Gram matrix of the items on and below the diagonal, added by the rank update in tiles
// (the library's symmetric rank update, bit for bit) into a fresh n x n matrix whose blocks get their
// initial values from `initial` and are finished by `finish` on the thread that computes them.
template <typename T, typename Items>
RowMajorMatrix<T> WeightedGramInTiles(const Items& items, T weight,
                                      const tiled_products::BlockEpilogue<T>& initial,
                                      const tiled_products::BlockEpilogue<T>& finish) {
  const Eigen::Index n = items.rows();
  RowMajorMatrix<T> D = UninitialisedLargeMatrix<RowMajorMatrix<T>>(n, n);
  const auto source = ItemsSource<T>(items);
  tiled_products::AddWeightedGramToLowerTriangleInTiles<T>(D, source.first, source.second, weight, initial,
                                                           finish);
  return D;
}

// Copies the entries below the diagonal of the block [r0, r1) x [c0, c1) of the square D onto their
// mirror above it, at the CPU's vector width where it has one, else in squares so that the transposed
// writes stay in cache.
template <typename T>
void MirrorBlockOfLowerTriangle(Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1,
                                RowMajorMatrix<T>& D) {
  if (elementwise_vector_kernels::MirrorBlockBelowDiagonalWide(D.data(), D.cols(), r0, r1, c0, c1)) return;
  constexpr Eigen::Index kSquare = 32;
  for (Eigen::Index bc = c0; bc < c1; bc += kSquare) {
    const Eigen::Index ec = std::min(c1, bc + kSquare);
    for (Eigen::Index br = r0; br < r1; br += kSquare) {
      const Eigen::Index er = std::min(r1, br + kSquare);
      for (Eigen::Index c = bc; c < ec; ++c) {
        T* mirror = D.data() + c * D.cols();
        for (Eigen::Index r = std::max(br, c + 1); r < er; ++r) mirror[r] = D(r, c);
      }
    }
  }
}

// Squared distances from the items' squared norms s and the lower triangle of their Gram matrix:
// D = s 1ᵀ + 1 sᵀ - 2 G. The first term is the symmetric rank-2 update of a zero lower triangle by
// s and a vector of ones, which gives s_i + s_j exactly: it is each block's initial value. The
// product term is one symmetric rank update of the lower triangle, which is then mirrored so that
// both halves hold the same stored value, and the diagonal cleared, block by block. `items` is X for
// rows and Xᵀ for columns, s their squared norms. Where `row_minima` is given, it receives the
// smallest entry left of the diagonal of each row (+infinity for the first), read in the same pass.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredDistancesFromNorms(const Items& items, const Vector<T>& s,
                                            std::vector<T>* row_minima = nullptr) {
  const tiled_products::BlockEpilogue<T> sums = [&s](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0,
                                                     Eigen::Index c1, RowMajorMatrix<T>& D) {
    for (Eigen::Index i = r0; i < r1; ++i) {
      T* row = D.data() + i * D.cols();
      const Eigen::Index end = std::min(c1, i + 1);
      for (Eigen::Index j = c0; j < end; ++j) row[j] = s(i) + s(j);
    }
  };
  if (row_minima != nullptr) row_minima->assign(static_cast<std::size_t>(items.rows()), kNoEntryYet<T>);
  // A row's blocks are all finished by the thread of its tile, so its minimum is written by one thread.
  const tiled_products::BlockEpilogue<T> mirrored =
      [row_minima](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<T>& D) {
        if (row_minima != nullptr) {
          for (Eigen::Index i = r0; i < r1; ++i) {
            const Eigen::Index end = std::min(c1, i);
            if (end <= c0) continue;
            T& least = (*row_minima)[static_cast<std::size_t>(i)];
            least = std::min(least, D.row(i).segment(c0, end - c0).minCoeff());
          }
        }
        MirrorBlockOfLowerTriangle(r0, r1, c0, c1, D);
        for (Eigen::Index i = std::max(r0, c0); i < std::min(r1, c1); ++i) D(i, i) = T(0);
      };
  return WeightedGramInTiles<T>(items, T(-2), sums, mirrored);
}

// What the error bound of the usual road's squared distance of two items needs of each: root_i at
// least the item's norm, weight_i at least the error of its squared norm s_i in T (known from the sum
// in a wider type) plus (blocks + 2) u s_i for the roundings of s_i + s_j and of the additions of the
// product's depth blocks into it (ProductDepthBlock). The inner product's own error is at most
// gamma_d |x_i| . |x_j| <= gamma_d root_i root_j, in whatever order it is summed (`cross` holds twice
// that and the additions' share). It is also at most u' sum_k w_k |x_ik x_jk| <= u' weighted_i
// weighted_j, where w_k counts the roundings that can reach the k-th product: in each depth block the
// library adds the products in the order of the coordinates, in one chain or a few interleaved ones
// joined at the end, so that a product meets at most the additions after it in its block and four
// more. Where the products' signs agree that is about half of gamma_d, and only a block's depth
// counts: it shows right the data of many coordinates near the origin. Bound(i, j) bounds
// |D_ij - ||x_i - x_j||^2| for D_ij = (s_i + s_j) - 2 <x_i, x_j> so formed, by the smaller of the two.
//
// Bound(i, j) holds for the worst rounding of every operation; the error actually made is far
// smaller, since roundings of either sign cancel one another. LikelyBound(i, j) follows it: to first
// order the inner product's error is sum_m c_m delta_m, one term for each rounding |delta_m| <= u of
// the chain (the products themselves, each partial sum, the joins of interleaved chains), and where
// each delta_m has mean zero given the ones before it (the model of Higham and Mary, SIAM J. Sci.
// Comput. 41(5), 2019), the Azuma-Hoeffding inequality gives |sum c_m delta_m| <= lambda u
// sqrt(sum c_m^2) but with probability at most 2 exp(-lambda^2 / 2). With kLikelyDeviations = 12 that
// is 1.1e-31 a pair, beyond any real run. A partial sum after coordinate m of its block is at most
// sum_{l <= m} |x_il x_jl| <= sqrt(A_i(m) A_j(m)), with A_i(m) the block's squares of item i up to m,
// so sum c_m^2 <= sum_m (x_im^2 + A_i(m)) (x_jm^2 + A_j(m)) + 4 sum_blocks A_i(end) A_j(end) <= L_i
// L_j by Cauchy-Schwarz, L_i the norm of that sequence of item i; `likely` holds sqrt(L_i). Near the
// origin this is about sqrt(depth / 3) s_i against depth / 2 s_i, which keeps the usual road for
// thousands of coordinates; far from the origin it grows with the squared norms as the other does, and
// still catches the cancellation. It is not a proof, but it never strays far from one: the error is at
// most u sum |c_m| <= sqrt(N) u sqrt(sum c_m^2) for the N <= 2 depth + 4 blocks roundings, so a pair
// kept within kKeepRelative of itself by it is within sqrt(N) / lambda times that whatever the
// roundings (4e-4 at 1,000 coordinates). The second-order remainder is added at its worst.
struct SquaredNormBounds {
  std::vector<double> root;
  std::vector<double> weighted;
  std::vector<double> likely;
  std::vector<double> weight;
  double cross = 0;
  double added = 0;
  double weighted_cross = 0;
  double likely_cross = 0;
  double second_order = 0;
  double floor = 0;

  // The product's share of the bound of a pair whose roots are ra, rb and weighted roots wa, wb, or
  // an upper bound of it for upper bounds of them.
  double ProductShare(double ra, double rb, double wa, double wb) const {
    return std::min(cross * ra * rb, added * ra * rb + weighted_cross * wa * wb);
  }

  // The same share as the error actually made has it (never above ProductShare), for the likely roots
  // la, lb besides.
  double LikelyProductShare(double ra, double rb, double wa, double wb, double la, double lb) const {
    return std::min(ProductShare(ra, rb, wa, wb),
                    added * ra * rb + likely_cross * la * lb + second_order * wa * wb);
  }

  double Bound(Eigen::Index i, Eigen::Index j) const {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    return 1.01 * (weight[a] + weight[b] + ProductShare(root[a], root[b], weighted[a], weighted[b])) + floor;
  }

  // The widest Bound(i, j) of row i over every j, for the largest weight, root and weighted root of
  // any item.
  double WidestOfRow(Eigen::Index i, double widest_weight, double widest_root, double widest_weighted) const {
    const auto a = static_cast<std::size_t>(i);
    return 1.01 * (weight[a] + widest_weight +
                   ProductShare(root[a], widest_root, weighted[a], widest_weighted)) +
           floor;
  }

  double LikelyBound(Eigen::Index i, Eigen::Index j) const {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    return 1.01 * (weight[a] + weight[b] +
                   LikelyProductShare(root[a], root[b], weighted[a], weighted[b], likely[a], likely[b])) +
           floor;
  }

  // The number of pairs (i, j < i) of D that Bound (LikelyBound where `kLikely`) does not show right,
  // in one pass without branches.
  template <bool kLikely, typename T>
  Eigen::Index NotShownRightInRow(const RowMajorMatrix<T>& D, Eigen::Index i, double beside) const {
    const auto a = static_cast<std::size_t>(i);
    const double weight_a = weight[a];
    const double cross_a = cross * root[a];
    const double added_a = added * root[a];
    const double weighted_a = weighted_cross * weighted[a];
    const double likely_a = likely_cross * likely[a];
    const double second_a = second_order * weighted[a];
    const double* weight_b = weight.data();
    const double* root_b = root.data();
    const double* weighted_b = weighted.data();
    const double* likely_b = likely.data();
    const T* row = D.data() + i * D.cols();
    Eigen::Index failing = 0;
    for (Eigen::Index j = 0; j < i; ++j) {
      const double q = static_cast<double>(row[j]);
      double share = std::min(cross_a * root_b[j], added_a * root_b[j] + weighted_a * weighted_b[j]);
      if constexpr (kLikely) {
        share = std::min(share, added_a * root_b[j] + likely_a * likely_b[j] + second_a * weighted_b[j]);
      }
      const double bound = 1.01 * (weight_a + weight_b[j] + share) + floor;
      failing += !((q > bound &&
                    (1 + distance_scaling::kKeepRelative) * bound <= distance_scaling::kKeepRelative * q) ||
                   bound <= beside);
    }
    return failing;
  }

  // A lower bound of Bound(i, j) over all pairs.
  double Least() const {
    const double least_root = *std::min_element(root.begin(), root.end());
    const double least_weighted = *std::min_element(weighted.begin(), weighted.end());
    return ProductShare(least_root, least_root, least_weighted, least_weighted);
  }
};

template <typename T, typename Items>
SquaredNormBounds BoundsOfSquaredNorms(const Items& items, const Vector<T>& s) {
  using Wide = distance_scaling::WiderThan<T>;
  const Eigen::Index n = items.rows();
  const Eigen::Index d = items.cols();
  const double u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2;
  // The library adds the product to s_i + s_j one depth block at a time.
  const Eigen::Index block = distance_scaling::ProductDepthBlock<T>(n, d);
  const double additions = static_cast<double>((d + block - 1) / block + 2);
  const double wide_gamma =
      2 * static_cast<double>(d + 1) * static_cast<double>(std::numeric_limits<Wide>::epsilon());
  const double weighted_gamma =
      2 * static_cast<double>(d + 2) * static_cast<double>(std::numeric_limits<Wide>::epsilon());
  // The most roundings that reach a product: the additions after it in its block, and four more.
  std::vector<Wide> reach(static_cast<std::size_t>(d));
  for (Eigen::Index k = 0; k < d; ++k) {
    const Eigen::Index block_end = std::min(d, (k / block + 1) * block);
    reach[static_cast<std::size_t>(k)] = static_cast<Wide>(block_end - k + 4);
  }
  const double most_reach = static_cast<double>(block + 4) * u;
  // The sums behind `likely` (up to 2 d terms, each the square of a sum of up to d + 1) are rounded in
  // Wide, to within this of their exact values.
  const double likely_gamma =
      4 * static_cast<double>(2 * d + 8) * static_cast<double>(std::numeric_limits<Wide>::epsilon());
  SquaredNormBounds bounds;
  bounds.root.resize(static_cast<std::size_t>(n));
  bounds.weighted.resize(static_cast<std::size_t>(n));
  bounds.likely.resize(static_cast<std::size_t>(n));
  bounds.weight.resize(static_cast<std::size_t>(n));
  bounds.added = 2 * additions * u;
  bounds.cross = 2 * distance_scaling::Gamma<T>(d) + bounds.added;
  bounds.weighted_cross =
      most_reach < 0.01 ? 2 * u / (1 - most_reach) : std::numeric_limits<double>::infinity();
  // Twice (for the factor 2 of the product) lambda u, and the part of the worst bound beyond its
  // first order, gamma_m - m u = m u gamma_m.
  bounds.likely_cross =
      most_reach < 0.01 ? 2 * kLikelyDeviations * u : std::numeric_limits<double>::infinity();
  bounds.second_order = bounds.weighted_cross * most_reach / (1 - std::min(most_reach, 0.5));
  bounds.floor = static_cast<double>(4 * d + 8) * static_cast<double>(std::numeric_limits<T>::denorm_min());
  // Each item's bounds from its own coordinates alone, on the library's threads.
  ForEachRowTile(
      static_cast<std::size_t>(n), 256, 12.0 * static_cast<double>(d),
      [&](std::size_t, std::size_t first, std::size_t last) {
        for (auto i = static_cast<Eigen::Index>(first); i < static_cast<Eigen::Index>(last); ++i) {
          Wide wide = 0;
          Wide weighted = 0;
          Wide likely = 0;
          for (Eigen::Index start = 0; start < d; start += block) {
            const Eigen::Index end = std::min(d, start + block);
            Wide in_block = 0;
            for (Eigen::Index k = start; k < end; ++k) {
              const Wide x = static_cast<Wide>(items(i, k));
              wide += x * x;
              weighted += reach[static_cast<std::size_t>(k)] * (x * x);
              in_block += x * x;
              const Wide coefficient = x * x + in_block;
              likely += coefficient * coefficient;
            }
            likely += 4 * in_block * in_block;
          }
          const double exact = static_cast<double>(wide) * (1 + wide_gamma);
          const double error =
              static_cast<double>(std::fabs(static_cast<Wide>(s(i)) - wide)) + exact * wide_gamma;
          bounds.root[static_cast<std::size_t>(i)] = std::sqrt(exact);
          bounds.weighted[static_cast<std::size_t>(i)] =
              std::sqrt(static_cast<double>(weighted) * (1 + weighted_gamma));
          bounds.likely[static_cast<std::size_t>(i)] =
              static_cast<double>(std::sqrt(std::sqrt(likely * static_cast<Wide>(1 + likely_gamma))));
          bounds.weight[static_cast<std::size_t>(i)] = error + additions * u * static_cast<double>(s(i));
        }
      });
  return bounds;
}

// ||x_i - x_j||^2 summed in double in the order of the coordinates: the differences do not cancel,
// and equal items give exactly 0.
template <typename T, typename Items>
T SquaredDifferenceSum(const Items& items, Eigen::Index i, Eigen::Index j) {
  double q = 0;
  for (Eigen::Index k = 0; k < items.cols(); ++k) {
    const double t = static_cast<double>(items(i, k)) - static_cast<double>(items(j, k));
    q += t * t;
  }
  return static_cast<T>(q);
}

// Whether the pair (i, j) of D is shown right by its bound.
template <typename T>
bool PairShownRight(const RowMajorMatrix<T>& D, const SquaredNormBounds& bounds, Eigen::Index i,
                    Eigen::Index j, double beside) {
  return distance_scaling::ShownRight(static_cast<double>(D(i, j)), bounds.Bound(i, j), beside);
}

// The number of pairs (i, j < i) of D not shown right, the pairs for which `skip(i, j)` holds passed over.
template <typename T, typename Skip>
Eigen::Index PairsNotShownRightBeyondSkips(const RowMajorMatrix<T>& D, const SquaredNormBounds& bounds,
                                           const Skip& skip, Eigen::Index i, double beside) {
  Eigen::Index failing = 0;
  for (Eigen::Index j = 0; j < i; ++j) failing += !skip(i, j) && !PairShownRight(D, bounds, i, j, beside);
  return failing;
}

// Sets to 0 the pairs (i, j < i) of D of equal items, which the usual road may leave at a few
// roundings, wherever their bound might have kept them beside the largest distance: those not above
// their bound, outside `skip`.
template <typename T, typename Items, typename Skip>
void ZeroPairsOfEqualItems(const Items& items, const SquaredNormBounds& bounds, const Skip& skip,
                           Eigen::Index i, RowMajorMatrix<T>& D) {
  for (Eigen::Index j = 0; j < i; ++j) {
    const double q = static_cast<double>(D(i, j));
    if (q == 0 || q > bounds.Bound(i, j) || skip(i, j)) continue;
    if (!(items.row(i).array() == items.row(j).array()).all()) continue;
    D(i, j) = T(0);
    D(j, i) = T(0);
  }
}

// Retakes the pairs of the squared distances D that their error bound does not show right. D was
// formed by the usual road from the items or the items less a shift, whose BoundsOfSquaredNorms are
// `bounds`. Where `centred` is given and many pairs fail, they are formed again by the same road from
// their items less exact shifts (`centred` holds all items so shifted, or is empty when that is still
// to be done) and checked again; the rest, and all where few fail, become the sums of squared
// differences of `items`. The pairs for which `skip(i, j)` holds (where `skips` says that some do) are
// left as they are, and so are those shown right, with their bits. `as_a_whole` takes the matrix as a
// whole (ShownRight) where D comes from the items as given; the pairs retaken, of data far from the
// origin, are each taken on its own, so that equal items come out exactly 0.
//
// Where D comes from the items as given, a pair is also kept where its likely bound shows it right
// (SquaredNormBounds): near the origin that keeps the usual road, and its bits, for many coordinates.
// Which pairs are retaken together, and how, is still decided by the proven bound alone, so that every
// pair retaken comes out as it would were the likely bound not taken.
//
// `row_minima`, where given, holds the smallest entry left of the diagonal of each row of D as formed
// (SquaredDistancesFromNorms), which spares the first pass its reads: no row's entries left of the
// diagonal change before that row is reached, so the comparisons below see the same minima.
template <typename T, typename Items, typename Skip>
void RetakePairsNotShownRight(const Items& items, const SquaredNormBounds& bounds, RowMajorMatrix<T>& D,
                              const Skip& skip, bool skips, bool as_a_whole, const RowMajorMatrix<T>* centred,
                              const std::vector<T>* row_minima = nullptr) {
  const Eigen::Index n = items.rows();
  if (n < 2) return;
  // A row whose smallest entry is shown right under the largest bound of its pairs is right as a
  // whole; that test, one pass of minima, is all that data near the origin need.
  const double widest_weight = *std::max_element(bounds.weight.begin(), bounds.weight.end());
  const double widest_root = *std::max_element(bounds.root.begin(), bounds.root.end());
  const double widest_weighted = *std::max_element(bounds.weighted.begin(), bounds.weighted.end());
  const double widest_likely = *std::max_element(bounds.likely.begin(), bounds.likely.end());
  const bool likely = as_a_whole;
  // Whether each row's pairs are all shown right by the proven bound (known where it is 1 or where the
  // likely bound is not taken), and by either bound.
  std::vector<char> row_right(static_cast<std::size_t>(n), 1);
  std::vector<char> row_kept(static_cast<std::size_t>(n), 1);
  Eigen::Index likely_failing = 0;
  // kKeepBesideLargest times a lower bound on the largest true squared distance, the largest entry
  // less the widest bound (the widest likely bound for the likely one); taken when a row first needs it.
  double beside = -std::numeric_limits<double>::infinity();
  double likely_beside = beside;
  bool beside_taken = !as_a_whole;
  for (Eigen::Index i = 1; i < n; ++i) {
    const auto a = static_cast<std::size_t>(i);
    const double widest = bounds.WidestOfRow(i, widest_weight, widest_root, widest_weighted);
    const double smallest =
        static_cast<double>(row_minima != nullptr ? (*row_minima)[a] : D.row(i).head(i).minCoeff());
    if (!(smallest > widest)) ZeroPairsOfEqualItems(items, bounds, skip, i, D);
    if (distance_scaling::ShownRight(smallest, widest, beside)) continue;
    if (!beside_taken) {
      beside_taken = true;
      T largest = 0;
      for (Eigen::Index r = 1; r < n; ++r) largest = std::max(largest, D.row(r).head(r).maxCoeff());
      const double widest_bound =
          1.01 * (2 * widest_weight +
                  bounds.ProductShare(widest_root, widest_root, widest_weighted, widest_weighted)) +
          bounds.floor;
      beside = distance_scaling::kKeepBesideLargest * (static_cast<double>(largest) - widest_bound);
      const double widest_likely_bound =
          1.01 *
              (2 * widest_weight + bounds.LikelyProductShare(widest_root, widest_root, widest_weighted,
                                                             widest_weighted, widest_likely, widest_likely)) +
          bounds.floor;
      likely_beside =
          likely ? distance_scaling::kKeepBesideLargest * (static_cast<double>(largest) - widest_likely_bound)
                 : beside;
      if (distance_scaling::ShownRight(smallest, widest, beside)) continue;
    }
    row_right[a] = 0;
    Eigen::Index in_row = 0;
    if (!likely) {
      in_row = skips ? PairsNotShownRightBeyondSkips(D, bounds, skip, i, beside)
                     : bounds.NotShownRightInRow<false>(D, i, beside);
      row_right[a] = in_row == 0;
    } else {
      const double widest_likely_of_row =
          1.01 * (bounds.weight[a] + widest_weight +
                  bounds.LikelyProductShare(bounds.root[a], widest_root, bounds.weighted[a], widest_weighted,
                                            bounds.likely[a], widest_likely)) +
          bounds.floor;
      if (distance_scaling::ShownRight(smallest, widest_likely_of_row, likely_beside)) continue;
      // Where pairs are skipped, the proven count stands in for the likely one, which it never falls below.
      in_row = skips ? PairsNotShownRightBeyondSkips(D, bounds, skip, i, beside)
                     : bounds.NotShownRightInRow<true>(D, i, likely_beside);
    }
    row_kept[a] = in_row == 0;
    likely_failing += in_row;
  }
  if (likely_failing == 0) return;
  // Which pairs the proven bound does not show right, which decides how they are retaken.
  Eigen::Index failing = likely_failing;
  if (likely) {
    failing = 0;
    for (Eigen::Index i = 1; i < n; ++i) {
      if (row_right[static_cast<std::size_t>(i)]) continue;
      const Eigen::Index in_row = skips ? PairsNotShownRightBeyondSkips(D, bounds, skip, i, beside)
                                        : bounds.NotShownRightInRow<false>(D, i, beside);
      row_right[static_cast<std::size_t>(i)] = in_row == 0;
      failing += in_row;
    }
  }
  const auto kept = [&](Eigen::Index i, Eigen::Index j) {
    return skip(i, j) || PairShownRight(D, bounds, i, j, beside) ||
           (likely && distance_scaling::ShownRight(static_cast<double>(D(i, j)), bounds.LikelyBound(i, j),
                                                   likely_beside));
  };
  // One product over the items of the failing pairs, less their shifts, is cheaper than a sum per
  // pair where many pairs fail.
  std::vector<Eigen::Index> position(static_cast<std::size_t>(n), -1);
  RowMajorMatrix<T> retaken;
  RowMajorMatrix<double> retaken_wide;
  SquaredNormBounds retaken_bounds;
  if (centred != nullptr && failing > 4 * n) {
    std::vector<char> involved(static_cast<std::size_t>(n), 0);
    for (Eigen::Index i = 1; i < n; ++i) {
      if (row_right[static_cast<std::size_t>(i)]) continue;
      for (Eigen::Index j = 0; j < i; ++j) {
        if (skip(i, j) || PairShownRight(D, bounds, i, j, beside)) continue;
        involved[static_cast<std::size_t>(i)] = 1;
        involved[static_cast<std::size_t>(j)] = 1;
      }
    }
    Eigen::Index m = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
      if (involved[static_cast<std::size_t>(i)]) position[static_cast<std::size_t>(i)] = m++;
    }
    RowMajorMatrix<T> Y(m, items.cols());
    for (Eigen::Index i = 0; i < n; ++i) {
      const Eigen::Index p = position[static_cast<std::size_t>(i)];
      if (p < 0) continue;
      if (centred->size() > 0) {
        Y.row(p) = centred->row(i);
      } else {
        Y.row(p) = items.row(i);
      }
    }
    bool shifted = centred->size() > 0;
    if (!shifted) {
      const Eigen::Matrix<T, 1, Eigen::Dynamic> shifts = distance_scaling::ExactShifts<T>(Y);
      shifted = (shifts.array() != T(0)).any();
      Y.rowwise() -= shifts;
    }
    if (shifted) {
      const Vector<T> t = Y.rowwise().squaredNorm();
      retaken = SquaredDistancesFromNorms<T>(Y, t);
      retaken_bounds = BoundsOfSquaredNorms<T>(Y, t);
    } else if constexpr (std::is_same_v<T, float>) {
      // No shift helps, as for coordinates that straddle 0: the pairs fail because the bound grows
      // with the depth (many coordinates near the origin), not because they cancel. The same product
      // in double, whose bound is 2^29 times smaller, takes them at the speed of a product.
      const RowMajorMatrix<double> wide = Y.template cast<double>();
      const Vector<double> t = wide.rowwise().squaredNorm();
      retaken_wide = SquaredDistancesFromNorms<double>(wide, t);
      retaken_bounds = BoundsOfSquaredNorms<double>(wide, t);
    } else {
      std::fill(position.begin(), position.end(), -1);
    }
  }
  for (Eigen::Index i = 1; i < n; ++i) {
    if (row_kept[static_cast<std::size_t>(i)]) continue;
    for (Eigen::Index j = 0; j < i; ++j) {
      if (kept(i, j)) continue;
      const Eigen::Index a = position[static_cast<std::size_t>(i)];
      const Eigen::Index b = position[static_cast<std::size_t>(j)];
      constexpr double kAlone = -std::numeric_limits<double>::infinity();
      T q;
      if (a >= 0 && b >= 0 && retaken.size() > 0 && PairShownRight(retaken, retaken_bounds, a, b, kAlone)) {
        q = retaken(a, b);
      } else if (a >= 0 && b >= 0 && retaken_wide.size() > 0 &&
                 PairShownRight(retaken_wide, retaken_bounds, a, b, kAlone)) {
        q = static_cast<T>(retaken_wide(a, b));
      } else {
        q = SquaredDifferenceSum<T>(items, i, j);
      }
      D(i, j) = q;
      D(j, i) = q;
    }
  }
}

// How SquaredDistancesWithoutCancellation starts: the items less exact shifts (`centred`, empty where
// no shift helps) and their squared norms t; whether the products pair those (`from_centred`) rather
// than the items; and the bounds of the squared norms of the items the products pair, by which the
// pairs are retaken.
template <typename T>
struct StartOfSquaredDistances {
  RowMajorMatrix<T> centred;
  Vector<T> t;
  bool from_centred = false;
  SquaredNormBounds bounds;
};

// Where the items lie so far from the origin beside their spread that no pair can be shown right on
// the usual road (its bound grows with the squared norms, while no distance exceeds 4 times the
// largest squared norm of the shifted items), the road starts from the shifted items, which gives
// what retaking every pair would; otherwise from the items, retaking what fails.
template <typename T, typename Items>
StartOfSquaredDistances<T> StartSquaredDistances(const Items& items, const Vector<T>& s) {
  using distance_scaling::kKeepRelative;
  StartOfSquaredDistances<T> start;
  const Eigen::Index n = items.rows();
  const Eigen::Index d = items.cols();
  if (n >= 2 && d > 0) {
    const Eigen::Matrix<T, 1, Eigen::Dynamic> shifts = distance_scaling::ExactShifts<T>(items);
    if ((shifts.array() != T(0)).any()) {
      start.centred = items;
      start.centred.rowwise() -= shifts;
      start.t = start.centred.rowwise().squaredNorm();
      start.bounds = BoundsOfSquaredNorms<T>(items, s);
      if (start.bounds.Least() > kKeepRelative * 4 * 1.01 * static_cast<double>(start.t.maxCoeff())) {
        start.from_centred = true;
        start.bounds = BoundsOfSquaredNorms<T>(start.centred, start.t);
      }
      return start;
    }
  }
  start.bounds = BoundsOfSquaredNorms<T>(items, s);
  return start;
}

// The squared distances of finite items whose squares fit T, from the start above.
template <typename T, typename Items>
RowMajorMatrix<T> SquaredDistancesWithoutCancellation(const Items& items, const Vector<T>& s) {
  const auto never = [](Eigen::Index, Eigen::Index) { return false; };
  StartOfSquaredDistances<T> start = StartSquaredDistances<T>(items, s);
  std::vector<T> minima;
  if (start.from_centred) {
    RowMajorMatrix<T> D = SquaredDistancesFromNorms<T>(start.centred, start.t, &minima);
    RetakePairsNotShownRight<T>(items, start.bounds, D, never, false, false, nullptr, &minima);
    return D;
  }
  RowMajorMatrix<T> D = SquaredDistancesFromNorms<T>(items, s, &minima);
  RetakePairsNotShownRight<T>(items, start.bounds, D, never, false, true, &start.centred, &minima);
  return D;
}

// The inner products on and below the diagonal, zeros above it.
template <typename T, typename Items>
RowMajorMatrix<T> GramOfItems(const Items& items) {
  const tiled_products::BlockEpilogue<T> zeros = [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0,
                                                    Eigen::Index c1, RowMajorMatrix<T>& G) {
    for (Eigen::Index i = r0; i < r1; ++i) {
      T* row = G.data() + i * G.cols();
      std::fill(row + c0, row + std::min(c1, i + 1), T(0));
    }
  };
  const tiled_products::BlockEpilogue<T> zeros_above = [](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0,
                                                          Eigen::Index c1, RowMajorMatrix<T>& G) {
    for (Eigen::Index c = c0; c < std::min(c1, r1); ++c) {
      T* mirror = G.data() + c * G.cols();
      std::fill(mirror + std::max(r0, c + 1), mirror + r1, T(0));
    }
  };
  return WeightedGramInTiles<T>(items, T(1), zeros, zeros_above);
}

// Whether every squared norm s_i of the items came out right (power_of_two_scaling's
// SumOfSquaresInRange), or belongs to an item of zeros.
template <typename Items, typename Norms>
bool SquaredNormsRight(const Items& items, const Norms& s) {
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (!power_of_two_scaling::SumOfSquaresInRange(s(i)) && !(items.row(i).array() == 0).all()) return false;
  }
  return true;
}

// The items of X, which are its rows, or its columns as the rows of Xᵀ.
template <typename T>
const RowMajorMatrix<T>& RowsOf(const RowMajorMatrix<T>& X) {
  return X;
}

template <typename T>
auto ColsOf(const RowMajorMatrix<T>& X) {
  return X.transpose();
}

// The Gram matrix of the items that `items_of` takes from X, and the power of two 2^exponent by which
// its entries are to be multiplied. Data whose squares fit in T with room for the d products of an
// inner product take the usual road; so does other data where that road turns out right (every squared
// norm right, every entry finite). Only the rest is computed from X times 2^-e, its largest magnitude
// brought into [0.5, 1), and kept at the scale 2^2e: the same routine on exactly scaled data, so the
// result is the usual one's wherever that one did not leave T's range.
template <typename T, typename ItemsOf>
RowMajorMatrix<T> ScaledGram(const RowMajorMatrix<T>& X, const ItemsOf& items_of, int& exponent) {
  namespace scaling = power_of_two_scaling;
  exponent = 0;
  const auto& items = items_of(X);
  const T largest = scaling::MaxAbs(X);
  if (!(largest <= std::numeric_limits<T>::max()) || scaling::SquaresFit(largest, items.cols())) {
    return GramOfItems<T>(items);
  }
  RowMajorMatrix<T> G = GramOfItems<T>(items);
  if (SquaredNormsRight(items, G.diagonal()) && G.allFinite()) return G;
  const int e = scaling::ExponentToUnit(largest);
  RowMajorMatrix<T> scaled = X;
  scaling::MultiplyByPowerOfTwo(scaled, -e);
  exponent = 2 * e;
  return GramOfItems<T>(items_of(scaled));
}

// The squared distances of the items that `items_of` takes from X. Data whose squares fit in T with
// room for the 4d terms of s_i + s_j - 2 <x_i, x_j> take the usual road, with the pairs that cancel
// retaken. In other data, the pairs of two items whose squared norms are right and at most a quarter
// of the largest T (so that no partial sum of their entry can overflow) keep the usual road's value,
// those that cancel retaken as sums of squared differences. The pairs of the
// other items are summed as the squares of their differences, coordinate by coordinate in a fixed
// order, over X times 2^-e: a pair's value depends on its two items alone, wherever they stand.
template <typename T, typename ItemsOf>
distance_scaling::ScaledSquaredDistances<T> ScaledSquaredDistancesOfItems(const RowMajorMatrix<T>& X,
                                                                          const ItemsOf& items_of) {
  namespace scaling = power_of_two_scaling;
  distance_scaling::ScaledSquaredDistances<T> D;
  const auto& items = items_of(X);
  const Eigen::Index n = items.rows();
  const Eigen::Index d = items.cols();
  const T largest = scaling::MaxAbs(X);
  const Vector<T> s = items.rowwise().squaredNorm();
  if (!(largest <= std::numeric_limits<T>::max())) {
    D.usual = SquaredDistancesFromNorms<T>(items, s);
    return D;
  }
  if (scaling::SquaresFit(largest, 4 * d)) {
    D.usual = SquaredDistancesWithoutCancellation<T>(items, s);
    return D;
  }
  D.extreme = true;
  std::vector<char> out_of_range(static_cast<std::size_t>(n));
  Eigen::Index in_range = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const bool right = (scaling::SumOfSquaresInRange(s(i)) && s(i) <= std::numeric_limits<T>::max() / 4) ||
                       (items.row(i).array() == 0).all();
    out_of_range[static_cast<std::size_t>(i)] = !right;
    in_range += right;
  }
  if (in_range >= 2) {
    std::vector<T> minima;
    D.usual = SquaredDistancesFromNorms<T>(items, s, &minima);
    RetakePairsNotShownRight<T>(
        items, BoundsOfSquaredNorms<T>(items, s), D.usual,
        [&out_of_range](Eigen::Index i, Eigen::Index j) {
          return out_of_range[static_cast<std::size_t>(i)] || out_of_range[static_cast<std::size_t>(j)];
        },
        true, false, nullptr, &minima);
  } else {
    D.usual = RowMajorMatrix<T>::Zero(n, n);
  }
  if (in_range == n) return D;
  const int e = scaling::ExponentToUnit(largest);
  RowMajorMatrix<T> scaled = items_of(X);
  scaling::MultiplyByPowerOfTwo(scaled, -e);
  D.scaled = RowMajorMatrix<T>::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const T* a = scaled.data() + i * d;
    for (Eigen::Index j = 0; j < i; ++j) {
      if (!out_of_range[static_cast<std::size_t>(i)] && !out_of_range[static_cast<std::size_t>(j)]) continue;
      const T* b = scaled.data() + j * d;
      T q = 0;
      for (Eigen::Index k = 0; k < d; ++k) q += (a[k] - b[k]) * (a[k] - b[k]);
      D.scaled(i, j) = q;
      D.scaled(j, i) = q;
    }
  }
  D.exponent = 2 * e;
  D.out_of_range = std::move(out_of_range);
  return D;
}

// 1 / sqrt(g) for each squared norm g, in T; a reciprocal that is not finite becomes 0, so a zero
// item is similar to nothing, itself included.
template <typename T>
Vector<T> ReciprocalNormsOrZero(const Vector<T>& squared_norms) {
  Vector<T> d(squared_norms.size());
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    const T r = T(1) / std::sqrt(squared_norms(i));
    d(i) = std::fabs(r) <= std::numeric_limits<T>::max() ? r : T(0);
  }
  return d;
}

// A cosine or a correlation does not change when an item is multiplied by a power of two, and every
// step that gives it (a mean, a deviation, an inner product, a norm and its reciprocal, their
// products) comes out scaled by powers of two, bit for bit, wherever it stays normal. The items whose
// squares overflowed or lost bits to underflow are therefore taken again from a copy of X in which
// they are brought to a largest magnitude in [0.5, 1), the others left as they are. The copy has X's
// shape, so the product that pairs the items runs with the same blocking: the pairs of the other
// items keep their bits, and a scaled item gets the bits that it would get at unit scale in its place.

// For each item (a row of X, or a column when items_are_rows is false) whose squared norm or norm
// fails `in_range(i)` although it is not all zero, the exponent e with max |item| * 2^-e in [0.5, 1);
// 0 for the others. Empty when no item needs it, which is the usual case and costs one test per item.
template <typename T, typename InRange>
std::vector<int> ExponentsOfItemsOutOfSquaringRange(const RowMajorMatrix<T>& X, bool items_are_rows,
                                                    InRange in_range) {
  const Eigen::Index n = items_are_rows ? X.rows() : X.cols();
  std::vector<int> exponents;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (in_range(i)) continue;
    const int e = power_of_two_scaling::ExponentToUnit(
        items_are_rows ? power_of_two_scaling::MaxAbs(X.row(i)) : power_of_two_scaling::MaxAbs(X.col(i)));
    if (e == 0) continue;  // all zero, or not finite: no power of two helps
    if (exponents.empty()) exponents.assign(static_cast<size_t>(n), 0);
    exponents[static_cast<size_t>(i)] = e;
  }
  return exponents;
}

// Whether every reciprocal norm is finite (NaN fails).
template <typename Derived>
bool AllFinite(const Eigen::MatrixBase<Derived>& v) {
  using T = typename Derived::Scalar;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!(std::fabs(v(i)) <= std::numeric_limits<T>::max())) return false;
  }
  return true;
}

}  // namespace

namespace distance_scaling {

template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X) {
  return ScaledSquaredDistancesOfItems(X, RowsOf<T>);
}

template <typename T>
ScaledSquaredDistances<T> ScaledSquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X) {
  return ScaledSquaredDistancesOfItems(X, ColsOf<T>);
}

}  // namespace distance_scaling

// Why the check suffices. ShownRight(q, b, -infinity) is q > b and (1 + r) b <= r q, which holds for
// every q at least one for which it holds: a row passes it for each entry left of the diagonal exactly
// when its smallest entry does. RetakePairsNotShownRight then finds, in every row, the smallest entry
// above the row's widest bound (so ZeroPairsOfEqualItems is not called) and shown right before the
// largest entry's allowance is taken (it starts at -infinity, and the road from the shifted items
// never takes it): every row is passed over, no pair is counted as failing, and the matrix is returned
// as the products formed it.
template <typename T>
SquaredDistancesOfRowsInPieces<T> PlanSquaredDistancesOfRowsInPieces(const RowMajorMatrix<T>& X) {
  namespace scaling = power_of_two_scaling;
  SquaredDistancesOfRowsInPieces<T> plan;
  const Eigen::Index n = X.rows();
  const T largest = scaling::MaxAbs(X);
  // ScaledSquaredDistancesOfItems' choice of road, and its squared norms.
  const Vector<T> s = X.rowwise().squaredNorm();
  if (!(largest <= std::numeric_limits<T>::max())) {
    plan.usual = true;
    plan.items = X;
    plan.norms = s;
    return plan;
  }
  if (!scaling::SquaresFit(largest, 4 * X.cols())) return plan;
  plan.usual = true;
  plan.checked = true;
  StartOfSquaredDistances<T> start = StartSquaredDistances<T>(X, s);
  if (start.from_centred) {
    plan.items = std::move(start.centred);
    plan.norms = std::move(start.t);
  } else {
    plan.items = X;
    plan.norms = s;
  }
  plan.widest.assign(static_cast<std::size_t>(n), 0.0);
  if (n < 2) return plan;
  const SquaredNormBounds& bounds = start.bounds;
  const double widest_weight = *std::max_element(bounds.weight.begin(), bounds.weight.end());
  const double widest_root = *std::max_element(bounds.root.begin(), bounds.root.end());
  const double widest_weighted = *std::max_element(bounds.weighted.begin(), bounds.weighted.end());
  for (Eigen::Index i = 1; i < n; ++i) {
    plan.widest[static_cast<std::size_t>(i)] =
        bounds.WidestOfRow(i, widest_weight, widest_root, widest_weighted);
  }
  return plan;
}

bool SquaredDistanceKeptInPieces(double q, double widest) {
  return distance_scaling::ShownRight(q, widest, -std::numeric_limits<double>::infinity());
}

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfRows(const RowMajorMatrix<T>& X) {
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfRows(X);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::UnscaleSquaredDistances(D), __FILE_NAME__, __func__,
                                       __LINE__, "Squared Euclidean distances", X.rows(), X.cols());
  return std::move(D.usual);
}

template <typename T>
RowMajorMatrix<T> SquaredDistanceMatrixOfCols(const RowMajorMatrix<T>& X) {
  distance_scaling::ScaledSquaredDistances<T> D = distance_scaling::ScaledSquaredDistanceMatrixOfCols(X);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::UnscaleSquaredDistances(D), __FILE_NAME__, __func__,
                                       __LINE__, "Squared Euclidean distances", X.rows(), X.cols());
  return std::move(D.usual);
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfRows(const RowMajorMatrix<T>& X) {
  int exponent = 0;
  RowMajorMatrix<T> G = ScaledGram(X, RowsOf<T>, exponent);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::ScaleByPowerOfTwoInPlace(G, exponent), __FILE_NAME__,
                                       __func__, __LINE__, "Inner products", X.rows(), X.cols());
  return G;
}

template <typename T>
RowMajorMatrix<T> GramMatrixOfCols(const RowMajorMatrix<T>& X) {
  int exponent = 0;
  RowMajorMatrix<T> G = ScaledGram(X, ColsOf<T>, exponent);
  distance_scaling::ThrowUnlessFits<T>(distance_scaling::ScaleByPowerOfTwoInPlace(G, exponent), __FILE_NAME__,
                                       __func__, __LINE__, "Inner products", X.rows(), X.cols());
  return G;
}

template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfRows(const RowMajorMatrix<T>& X) {
  return tiled_products::InnerProductsOfRows(X);
}

template <typename T>
RowMajorMatrix<T> InnerProductMatrixOfCols(const RowMajorMatrix<T>& X) {
  return tiled_products::InnerProductsOfCols(X);
}

// The diagonal comes first, from a thin band of the same product with the same bits, so that the
// items out of squaring range are known, and brought to unit scale, before the product's one pass.
template <typename T>
CosineScaling<T>::CosineScaling(const RowMajorMatrix<T>& X, bool items_are_rows)
    : X_(&X), items_are_rows_(items_are_rows) {
  Vector<T> squared_norms = tiled_products::DiagonalOfInnerProducts(X, items_are_rows);
  const std::vector<int> exponents =
      ExponentsOfItemsOutOfSquaringRange(X, items_are_rows, [&squared_norms](Eigen::Index i) {
        return power_of_two_scaling::SumOfSquaresInRange(squared_norms(i));
      });
  if (!exponents.empty()) {
    at_unit_scale_ = power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, items_are_rows, exponents);
    scaled_ = true;
    squared_norms = tiled_products::DiagonalOfInnerProducts(at_unit_scale_, items_are_rows);
  }
  reciprocal_norms_ = ReciprocalNormsOrZero<T>(squared_norms);
}

// G_ij d_i d_j for rows, G_ij d_j d_i for columns (the orders the two forms have always had).
template <typename T>
void CosineScaling<T>::ScaleBlock(T* block, Eigen::Index stride, Eigen::Index r0, Eigen::Index r1,
                                  Eigen::Index c0, Eigen::Index c1) const {
  const Vector<T>& d = reciprocal_norms_;
  // The same operations at the CPU's vector width where it has one; this loop otherwise.
  if (elementwise_vector_kernels::ScaleAndClampBlockWide(block, r1 - r0, c1 - c0, stride, d.data() + r0,
                                                         d.data() + c0, items_are_rows_)) {
    return;
  }
  // A cosine is at most 1 in magnitude; the roundings of the product and of the scaling can leave
  // a near-parallel pair, or an item with itself, a unit in the last place beyond it. Only such
  // entries change.
  const auto clamped = [](T c) { return c > T(1) ? T(1) : (c < T(-1) ? T(-1) : c); };
  for (Eigen::Index i = r0; i < r1; ++i) {
    T* row = block + (i - r0) * stride;
    const T di = d(i);
    if (items_are_rows_) {
      for (Eigen::Index j = c0; j < c1; ++j) row[j - c0] = clamped(row[j - c0] * di * d(j));
    } else {
      for (Eigen::Index j = c0; j < c1; ++j) row[j - c0] = clamped(row[j - c0] * d(j) * di);
    }
  }
}

namespace {

// The inner products of the items, each block scaled as the product writes it.
template <typename T>
RowMajorMatrix<T> CosineSimilarities(const RowMajorMatrix<T>& X, bool items_are_rows,
                                     const tiled_products::BlockEpilogue<T>& then = {}) {
  const CosineScaling<T> cosines(X, items_are_rows);
  const tiled_products::BlockEpilogue<T> scale = [&cosines](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0,
                                                            Eigen::Index c1, RowMajorMatrix<T>& G) {
    cosines.ScaleBlock(G.data() + r0 * G.cols() + c0, G.cols(), r0, r1, c0, c1);
  };
  const tiled_products::BlockEpilogue<T> scale_then =
      !then ? scale
            : [&scale, &then](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1,
                              RowMajorMatrix<T>& G) {
                scale(r0, r1, c0, c1, G);
                then(r0, r1, c0, c1, G);
              };
  return items_are_rows ? tiled_products::InnerProductsOfRows(cosines.Items(), scale_then)
                        : tiled_products::InnerProductsOfCols(cosines.Items(), scale_then);
}

}  // namespace

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfRows(const RowMajorMatrix<T>& X) {
  return CosineSimilarities(X, true);
}

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrixOfCols(const RowMajorMatrix<T>& X) {
  return CosineSimilarities(X, false);
}

template <typename T>
RowMajorMatrix<T> CosineSimilarityMatrix(const RowMajorMatrix<T>& X, bool items_are_rows,
                                         const tiled_products::BlockEpilogue<T>& then) {
  return CosineSimilarities(X, items_are_rows, then);
}

namespace {

// Multiplies the `cols` columns of `rows` rows from `block`, `stride` entries apart, by s[0..cols).
template <typename T>
void ScaleBlockColumns(T* block, Eigen::Index stride, Eigen::Index rows, Eigen::Index cols, const T* s) {
  if (elementwise_vector_kernels::ScaleBlockColumnsWide(block, rows, cols, stride, s)) return;
  for (Eigen::Index i = 0; i < rows; ++i) {
    T* row = block + i * stride;
    for (Eigen::Index j = 0; j < cols; ++j) row[j] *= s[j];
  }
}

// R_ij * s_j on each block of a product R as it is written: the right factor of D Cᵀ C D.
template <typename T, typename Scales>
tiled_products::BlockEpilogue<T> CorrelationColumnScaling(const Scales& s) {
  return [&s](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1, RowMajorMatrix<T>& R) {
    ScaleBlockColumns(R.data() + r0 * R.cols() + c0, R.cols(), r1 - r0, c1 - c0, s.data() + c0);
  };
}

}  // namespace

template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<T>& X) {
  // A mean past the largest T, or deviations whose squares overflowed or underflowed, show in the
  // norm; such columns are computed again at unit scale.
  // Each deviation from a mean right to double's rounding where the usual mean is off, so a column far
  // from the origin against its spread keeps its correlations, and a constant one has deviations of 0.
  const auto centred = [](const RowMajorMatrix<T>& Y) {
    RowMajorMatrix<T> D = Y;
    CentreColsInPlace(D, ComputeColCentres(Y));
    return D;
  };
  RowMajorMatrix<T> C = centred(X);
  Eigen::Matrix<T, 1, Eigen::Dynamic> norms = ComputeColL2Norms(C);
  const std::vector<int> exponents = ExponentsOfItemsOutOfSquaringRange(
      X, false, [&norms](Eigen::Index j) { return power_of_two_scaling::NormInRange(norms(j)); });
  if (!exponents.empty()) {
    const RowMajorMatrix<T> at_unit_scale =
        power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, false, exponents);
    C = centred(at_unit_scale);
    norms = ComputeColL2Norms(C);
  }
  const Eigen::Matrix<T, 1, Eigen::Dynamic> s = norms.cwiseInverse();
  if (!AllFinite(s)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Correlation coefficient matrix for dense %ldx%ld matrix can't be used due to zero "
                       "variance column(s).",
                       static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  // R = D Cᵀ C D with D = diag(s): the left factor scales the product's operand, the right one the
  // columns of the product.
  const RowMajorMatrix<T> scaled = s.asDiagonal() * C.transpose();
  return tiled_products::Product<T>(scaled, C, CorrelationColumnScaling<T>(s));
}

// R = D C Cᵀ D over the rows: the left factor scales the product's operand, the right one the
// columns of the product as each block is written.
template <typename T>
CorrelationScaling<T>::CorrelationScaling(const RowMajorMatrix<T>& X) {
  // As for the columns: deviations from each row's mean, right where the usual one is off.
  const auto centred = [](const RowMajorMatrix<T>& Y) -> RowMajorMatrix<T> {
    const Vector<T> m = Y.rowwise().sum() / static_cast<T>(Y.cols());
    RowMajorMatrix<T> D = Y;
    CentreRowsInPlace(D, ComputeRowCentres(Y, m));
    return D;
  };
  centred_ = centred(X);
  Vector<T> norms = centred_.rowwise().norm();
  const std::vector<int> exponents = ExponentsOfItemsOutOfSquaringRange(
      X, true, [&norms](Eigen::Index i) { return power_of_two_scaling::NormInRange(norms(i)); });
  if (!exponents.empty()) {
    centred_ = centred(power_of_two_scaling::WithItemsDividedByPowersOfTwo(X, true, exponents));
    norms = centred_.rowwise().norm();
  }
  reciprocal_norms_ = norms.cwiseInverse();
  if (!AllFinite(reciprocal_norms_)) {
    // The refusal of the whole matrix's kernel, which every caller of this one stands for.
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, "DenseMatrixCorrCoeffMatrixRowVarVImplementation", __LINE__,
        "Correlation coefficient matrix for dense %ldx%ld matrix can't be used due to zero variance rows(s).",
        static_cast<long>(X.rows()), static_cast<long>(X.cols())));
  }
  scaled_ = reciprocal_norms_.asDiagonal() * centred_;
}

template <typename T>
void CorrelationScaling<T>::ScaleColumns(T* block, Eigen::Index stride, Eigen::Index rows, Eigen::Index c0,
                                         Eigen::Index c1) const {
  ScaleBlockColumns(block, stride, rows, c1 - c0, reciprocal_norms_.data() + c0);
}

template <typename T>
RowMajorMatrix<T> DenseMatrixCorrCoeffMatrixRowVarVImplementation(const RowMajorMatrix<T>& X) {
  const CorrelationScaling<T> correlations(X);
  return tiled_products::ProductWithTransposed<T>(
      correlations.Left(), correlations.Right(),
      [&correlations](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1,
                      RowMajorMatrix<T>& R) {
        correlations.ScaleColumns(R.data() + r0 * R.cols() + c0, R.cols(), r1 - r0, c0, c1);
      });
}

template distance_scaling::ScaledSquaredDistances<float> distance_scaling::ScaledSquaredDistanceMatrixOfRows(
    const RowMajorMatrix<float>&);
template distance_scaling::ScaledSquaredDistances<double> distance_scaling::ScaledSquaredDistanceMatrixOfRows(
    const RowMajorMatrix<double>&);
template distance_scaling::ScaledSquaredDistances<float> distance_scaling::ScaledSquaredDistanceMatrixOfCols(
    const RowMajorMatrix<float>&);
template distance_scaling::ScaledSquaredDistances<double> distance_scaling::ScaledSquaredDistanceMatrixOfCols(
    const RowMajorMatrix<double>&);
template SquaredDistancesOfRowsInPieces<float> PlanSquaredDistancesOfRowsInPieces(
    const RowMajorMatrix<float>&);
template SquaredDistancesOfRowsInPieces<double> PlanSquaredDistancesOfRowsInPieces(
    const RowMajorMatrix<double>&);
template RowMajorMatrix<float> SquaredDistanceMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> SquaredDistanceMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> SquaredDistanceMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> SquaredDistanceMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> GramMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> GramMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> GramMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> GramMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> InnerProductMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> InnerProductMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> InnerProductMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> InnerProductMatrixOfCols(const RowMajorMatrix<double>&);
template class CosineScaling<float>;
template class CosineScaling<double>;
template class CorrelationScaling<float>;
template class CorrelationScaling<double>;
template RowMajorMatrix<float> CosineSimilarityMatrixOfRows(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> CosineSimilarityMatrixOfRows(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> CosineSimilarityMatrixOfCols(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> CosineSimilarityMatrixOfCols(const RowMajorMatrix<double>&);
template RowMajorMatrix<float> CosineSimilarityMatrix(const RowMajorMatrix<float>&, bool,
                                                      const tiled_products::BlockEpilogue<float>&);
template RowMajorMatrix<double> CosineSimilarityMatrix(const RowMajorMatrix<double>&, bool,
                                                       const tiled_products::BlockEpilogue<double>&);
template RowMajorMatrix<float> DenseMatrixCorrCoeffMatrixColVarVImplementation(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> DenseMatrixCorrCoeffMatrixColVarVImplementation(
    const RowMajorMatrix<double>&);
template RowMajorMatrix<float> DenseMatrixCorrCoeffMatrixRowVarVImplementation(const RowMajorMatrix<float>&);
template RowMajorMatrix<double> DenseMatrixCorrCoeffMatrixRowVarVImplementation(
    const RowMajorMatrix<double>&);

}  // namespace tarnella::matrixinplacetransformations
