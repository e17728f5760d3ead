// The similarities the matrix-free facility location reads (functions/MatrixFreeFacilityLocation.h),
// formed from the items' features block by block or row by row, each entry with the bits the dense
// driver's whole matrix gives it: the same products (tiled_products), the same scaling. The cosines and
// the correlations of the rows of the stored matrix, {COSSIM(TRANSPOSE())} and {CORRCOEFF(TRANSPOSE())}
// as the program orients them.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_FREE_SIMILARITY_H
#define TARNELLA_MATRIXVECTOR_MATRIX_FREE_SIMILARITY_H

#include <atomic>
#include <memory>
#include <vector>

#include "functions/MatrixFreeFacilityLocation.h"
#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_symmetrization_transformations.h"

namespace tarnella {

// Columns [j0, j0 + w) of the rows of A Bᵀ for items[0..count) (rows of A), into `out` (rows `stride`
// apart), each entry with the bits of tiled_products::ProductWithTransposed(A, B), for A and B of one
// shape and [j0, j0 + w) a block of SimilarityRowBlockBounds(A.rows()): the items' rows gathered and
// multiplied by B's rows of the block, and the columns after the kernels' last whole panel, whose sums
// depend on where a row sits among the register blocks, formed over the rows of the dense tiling that
// hold the item.
template <typename T>
void ProductRowBlockOfItems(const RowMajorMatrix<T>& A, const RowMajorMatrix<T>& B, const int* items,
                            Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out, Eigen::Index stride);

// The same for the inner products X Xᵀ of the rows of X, with the bits of InnerProductsOfRows(X).
template <typename T>
void InnerProductRowBlockOfItems(const RowMajorMatrix<T>& X, const int* items, Eigen::Index count,
                                 Eigen::Index j0, Eigen::Index w, T* out, Eigen::Index stride);

// A step the dense driver runs on every entry of the similarity: RELU, max by std::max's rule
// ((x < 0) ? 0 : x, so NaN and -0 stay), or LINEAR, x * slope + offset in T.
struct SimilarityEntryStep {
  bool relu = false;
  double slope = 1.0;
  double offset = 0.0;
};

// A bound on |y - y'| after `steps` in T for entries x, x' with |x - x'| <= gap and |x|, |x'| <= largest
// (infinite when it leaves double's range).
template <typename T>
double MirrorGapAfterSteps(const std::vector<SimilarityEntryStep>& steps, double gap, double largest);

// `steps` in order on each entry of the rows x cols block from `out`, rows `stride` apart.
template <typename T>
void RunSimilarityEntrySteps(const std::vector<SimilarityEntryStep>& steps, T* out, Eigen::Index rows,
                             Eigen::Index cols, Eigen::Index stride);

// The cosines of the rows of `features` (n items of d features): CosineSimilarityMatrixOfRows's
// entries, then `steps` in order on each.
template <typename T>
class CosineSimilarityRowSource final : public SimilarityRowSource<T> {
 public:
  explicit CosineSimilarityRowSource(RowMajorMatrix<T> features, std::vector<SimilarityEntryStep> steps = {});

  Eigen::Index ItemCount() const override { return features_.rows(); }
  double WorkPerEntry() const override { return static_cast<double>(features_.cols()); }
  void FormBlock(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w, T* out,
                 Eigen::Index stride) const override;
  void FormRowBlock(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                    Eigen::Index stride) const override;
  double MirrorGap() const override;
  // Below the products' last narrow panel every inner product is its mirror's in bits: only the
  // scalings' two roundings part them.
  double NearMirrorGap() const override;
  Eigen::Index MirrorTailStart() const override;

 private:
  RowMajorMatrix<T> features_;
  matrixinplacetransformations::CosineScaling<T> cosines_;  // refers to features_
  std::vector<SimilarityEntryStep> steps_;
};

// The Pearson correlations of the rows of `features` (n items of d features):
// DenseMatrixCorrCoeffMatrixRowVarVImplementation's entries, then `steps` in order on each. The
// features are not kept: the centred rows and their scaled copy are (2 n d entries). A row of zero
// variance is refused on construction with the dense kernel's text.
template <typename T>
class CorrelationRowSource final : public SimilarityRowSource<T> {
 public:
  explicit CorrelationRowSource(const RowMajorMatrix<T>& features,
                                std::vector<SimilarityEntryStep> steps = {});

  Eigen::Index ItemCount() const override { return correlations_.ItemCount(); }
  double WorkPerEntry() const override { return static_cast<double>(correlations_.Right().cols()); }
  void FormBlock(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w, T* out,
                 Eigen::Index stride) const override;
  void FormRowBlock(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                    Eigen::Index stride) const override;
  double MirrorGap() const override;

 private:
  matrixinplacetransformations::CorrelationScaling<T> correlations_;
  std::vector<SimilarityEntryStep> steps_;
};

template <typename T>
class RbfKernelRowSource;

// The inner products of the rows of `features`, {GRAM(TRANSPOSE())} as the program orients it:
// GramMatrixOfRows's entries (its lower triangle, mirrored), then `steps` in order on each. That
// matrix comes from the library's symmetric rank update (tiled_rank_update), in which every entry is
// one chain of products and sums per depth block, in the order of the coordinates, added to its
// initial value, except the last panel of the update's triangular kernel in a row block when that
// panel is narrower than the kernel's: those few entries are formed by the library's kernel as the
// update forms them, once, on construction. Data whose squares leave T's range, which the dense road
// takes at a power-of-two scale, is refused on construction (TakesFeatures says so first).
template <typename T>
class GramRowSource final : public SimilarityRowSource<T> {
 public:
  explicit GramRowSource(RowMajorMatrix<T> features, std::vector<SimilarityEntryStep> steps = {});
  ~GramRowSource() override;

  // Whether the inner products of these features keep the usual road of the dense kernel.
  static bool TakesFeatures(const RowMajorMatrix<T>& features);

  Eigen::Index ItemCount() const override;
  double WorkPerEntry() const override;
  void FormBlock(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w, T* out,
                 Eigen::Index stride) const override;
  void FormRowBlock(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                    Eigen::Index stride) const override;
  // 0: every entry is its mirror's in bits.
  double MirrorGap() const override { return 0.0; }

 private:
  friend class RbfKernelRowSource<T>;
  class Entries;
  std::unique_ptr<const Entries> entries_;
  std::vector<SimilarityEntryStep> steps_;
};

// The exponential kernel of the squared distances between the rows of `features`,
// {RBFKERNEL(TRANSPOSE())} without mahalanobis or divide_by: exp(-q^exponent / kernel_width) over
// SquaredDistanceMatrixOfRows' usual road (its rank update's entries from the squared norms, 0 on the
// diagonal), then `steps` in order on each entry. That road keeps its bits in pieces only where the
// step that retakes the pairs whose error bound does not show them right changes nothing; the blocks of
// the pass over all pairs check it (PlanSquaredDistancesOfRowsInPieces), and CheckThePass refuses the
// data where some row would have been retaken. Data whose squares leave T's range, which the dense road
// takes at a power-of-two scale, is refused on construction (TakesFeatures says so first), and so is a
// kernel width the dense kernel refuses, with its text.
template <typename T>
class RbfKernelRowSource final : public SimilarityRowSource<T> {
 public:
  RbfKernelRowSource(const RowMajorMatrix<T>& features, double kernel_width, double exponent,
                     std::vector<SimilarityEntryStep> steps = {});
  ~RbfKernelRowSource() override;

  // Whether the squared distances of these features keep the usual road of the dense kernel.
  static bool TakesFeatures(const RowMajorMatrix<T>& features);

  Eigen::Index ItemCount() const override;
  double WorkPerEntry() const override;
  // Also checks the entries left of the diagonal, for CheckThePass.
  void FormBlock(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w, T* out,
                 Eigen::Index stride) const override;
  void FormRowBlock(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                    Eigen::Index stride) const override;
  // 0: every squared distance is its mirror's in bits, and the kernel and the steps map each entry by
  // its value alone.
  double MirrorGap() const override { return 0.0; }
  // The first item whose row's squared distances the dense road would have retaken, among the blocks
  // formed so far; -1 where there is none.
  Eigen::Index FirstItemRetaken() const { return first_retaken_.load(); }
  void CheckThePass() const override;

 private:
  void FormSquaredDistances(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                            Eigen::Index stride) const;
  void MapEntries(T* out, Eigen::Index rows, Eigen::Index w, Eigen::Index stride) const;

  std::unique_ptr<const typename GramRowSource<T>::Entries> entries_;
  std::vector<double> widest_;
  bool checked_ = false;
  // Whether the squared distances come from the general product (see FormSquaredDistances).
  bool by_products_ = false;
  double kernel_width_;
  double exponent_;
  std::vector<SimilarityEntryStep> steps_;
  mutable std::atomic<Eigen::Index> first_retaken_{-1};
};

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_FREE_SIMILARITY_H
