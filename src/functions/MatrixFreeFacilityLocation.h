// Facility location over an item-by-item similarity formed from features and never held whole: the n x
// n matrix of a million items would take 4 TB, while the greedy reads of it only what one pass over
// all pairs learns (the column maxima, f(V), every item's first gain) and, afterwards, one row per gain
// it asks. The similarity comes from a SimilarityRowSource, which forms any block of the dense road's
// tiling and any rows with the bits the dense road's matrix holds, so that every value, gain and
// choice equals that of FacilityLocationFunction over the whole matrix. The evaluations and contexts
// are the dense function's (HardFacilityLocationBase) over a row policy that forms each row it reads.
#ifndef TARNELLA_FUNCTIONS_MATRIXFREEFACILITYLOCATION_H
#define TARNELLA_FUNCTIONS_MATRIXFREEFACILITYLOCATION_H

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "functions/HardFacilityLocationBase.h"
#include "functions/SetFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// The n x n similarity of n items, formed on request. Both forms give every entry the bits the
// dense road's whole matrix gives it; both run on the calling thread and may be called from several
// threads at once.
template <class T>
class SimilarityRowSource {
 public:
  virtual ~SimilarityRowSource() = default;

  virtual Eigen::Index ItemCount() const = 0;
  // Multiply-adds per entry (the features' count), for sharing the passes out.
  virtual double WorkPerEntry() const = 0;
  // The block [i0, i0 + h) x [j0, j0 + w) into `out`, its rows `stride` apart: a block of the dense
  // road's tiling, a row tile of tiled_products::ProductTileRows(n) by a column block of
  // tiled_products::ProductColumnBounds(n, ...).
  virtual void FormBlock(Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w, T* out,
                         Eigen::Index stride) const = 0;
  // Columns [j0, j0 + w) of the rows of items[0], ..., items[count - 1] (any items, repeats allowed)
  // into `out`, its rows `stride` apart: [j0, j0 + w) is a block of SimilarityRowBlockBounds(n).
  virtual void FormRowBlock(const int* items, Eigen::Index count, Eigen::Index j0, Eigen::Index w, T* out,
                            Eigen::Index stride) const = 0;
  // The rows whole, block by block.
  void FormRows(const int* items, Eigen::Index count, T* out, Eigen::Index stride) const;
  // A bound on |entry (i, j) - entry (j, i)| over every pair of items, 0 where the entries are
  // mirrored in bits; infinite where no bound is known. The gain bounds read row j for column j
  // and widen by it.
  virtual double MirrorGap() const { return std::numeric_limits<double>::infinity(); }
  // The same bound over the pairs of items both below MirrorTailStart(), where it may be smaller.
  virtual double NearMirrorGap() const { return MirrorGap(); }
  virtual Eigen::Index MirrorTailStart() const { return 0; }
  // Called once the pass over all pairs has formed every block with FormBlock: refuses what those
  // blocks showed this source can not form with the dense road's bits.
  virtual void CheckThePass() const {}
};

// The column blocks of SimilarityRowSource::FormRowBlock for n items: 0, ..., n, the dense road's
// column tiling (tiled_products::ProductColumnBounds) of 480 columns.
std::vector<Eigen::Index> SimilarityRowBlockBounds(Eigen::Index n);

// What the one pass over all pairs learns of the similarity, for the function below.
template <class T>
struct SimilarityPassSummary {
  // Each column's largest entry (-0 read as +0); meaningful when nothing was refused.
  std::vector<T> column_maxima;
  // Each row's sum of its entries above 0 in SumOfRises' order: its gain at the empty set before c.
  std::vector<T> rises_above_zero;
  // The same entries summed in double (any order): within n 2^-53 of their real sum, a start for the
  // gain bounds' estimates far closer than the float sum's.
  std::vector<double> rises_in_double;
  // Each row's counts of entries above 0 in the lanes j mod 4 of SumOfRises, four a row.
  std::vector<std::int32_t> positives;
  // The row-major index of the first negative, infinite or NaN entry, n * n when there is none, and
  // that entry.
  Eigen::Index first_refused = 0;
  T refused_value = T(0);
};

// The pass over all pairs: row tiles on the library's threads, each tile's column blocks in order (so
// that each row's rises are summed in concept order); a pass worth it shows its blocks on the
// progress line.
template <class T>
SimilarityPassSummary<T> SummariseSimilarity(const SimilarityRowSource<T>& source);

template <class T>
class MatrixFreeFacilityLocationFunction
    : public clone_inherit<MatrixFreeFacilityLocationFunction<T>,
                           HardFacilityLocationBase<MatrixFreeFacilityLocationFunction<T>>> {
 public:
  // The row type the shared contexts read the entry type from.
  using Matrix = RowMajorMatrix<T>;

  class GrowingContextExternal;
  class ShrinkingContextExternal;
  class GrowingContext;
  class ShrinkingContext;

  // Runs the pass, then the dense constructor's checks in its order and with its texts: a refused
  // entry ("Invalid facility location matrix." with the entry's row and column nested), the column
  // maxima's overflow, f(V) <= 0 unless skip_normalization.
  MatrixFreeFacilityLocationFunction(std::shared_ptr<const SimilarityRowSource<T>> source,
                                     bool skip_normalization);
  // Copies share the source and the pass's results.
  MatrixFreeFacilityLocationFunction(const MatrixFreeFacilityLocationFunction& other) = default;
  MatrixFreeFacilityLocationFunction& operator=(const MatrixFreeFacilityLocationFunction& other) = default;
  ~MatrixFreeFacilityLocationFunction() override = default;

  double EvaluateGroundSet() const override;
  int GroundSetSize() const override { return static_cast<int>(source_->ItemCount()); }
  int NumberOfConcepts() const override { return static_cast<int>(source_->ItemCount()); }
  std::string Description() const override;
  // The matrix is never held: refused.
  void WriteDataMatrixToFile(const std::string& filename) const override;

  double NormalizationConstant() const { return normalization_constant_; }
  const SimilarityRowSource<T>& Source() const { return *source_; }
  // Row v's gain at the empty set before c, from the pass, and its counts of entries above 0 in the
  // four lanes j mod 4 of SumOfRises.
  T RisesAboveZero(int v) const { return (*rises_above_zero_)[static_cast<size_t>(v)]; }
  // The same rises summed in double (see SimilarityPassSummary).
  double RisesAboveZeroInDouble(int v) const { return (*rises_in_double_)[static_cast<size_t>(v)]; }
  const std::int32_t* PositivesOf(int v) const { return (*positives_).data() + 4 * static_cast<size_t>(v); }
  // The rises of each item's row above `maxima` (n of them), summed as SumOfRises sums them, and
  // when `rising` is given the counts of entries above their maxima in the lanes j mod 4 (four an
  // item): the items' rows formed together,
  // a block of columns at a time, groups of items on the library's threads; nothing n x n is held.
  void RisesAbove(const int* items, Eigen::Index count, const T* maxima, T* rises,
                  std::int32_t* rising = nullptr) const;

  using GrowingContextExternalType = GrowingContextExternal;
  using GrowingContextType = GrowingContext;
  using ShrinkingContextExternalType = ShrinkingContextExternal;
  using ShrinkingContextType = ShrinkingContext;
  static const char* SourceFile();

 private:
  std::shared_ptr<const SimilarityRowSource<T>> source_;
  std::shared_ptr<const std::vector<T>> rises_above_zero_;
  std::shared_ptr<const std::vector<double>> rises_in_double_;
  std::shared_ptr<const std::vector<std::int32_t>> positives_;
  T ground_set_sum_ = T(0);
  double normalization_constant_ = 1.0;
};

// The shared growing context; at the empty set a gain is the pass's sum, which is SumOfRises over
// the row and maxima of zero, the sum the dense context forms there. The gains of a round that the
// greedy announces (PrepareDisjointGains) are formed together and kept until the set changes; any
// other gain forms its row alone. Either way the sum is SumOfRises' over the same row and maxima.
// In float, once gain bounds have been asked at the empty set, the context keeps for every item an
// estimate of the real sum of its rises with a proven slack, lowered at each addition from the rows
// of the concepts whose maxima it raised (the MatrixFreeFacilityLocation.cc comment proves them), so
// that the lazy greedy forms the rows of only the candidates those bounds cannot rule out.
template <class T>
class MatrixFreeFacilityLocationFunction<T>::GrowingContextExternal
    : public HardFacilityLocationGrowingContextBase<MatrixFreeFacilityLocationFunction<T>> {
  using Base = HardFacilityLocationGrowingContextBase<MatrixFreeFacilityLocationFunction<T>>;

 public:
  using Base::Base;
  void AssignContext(const Set& S) override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;
  void PrepareDisjointGains(const int* elements, size_t count, const Set& S) const override;
  // Enough rows for every thread's kernels: see RisesAbove.
  int PreferredGainBatch() const override;
  double DisjointGain(int v, const Set& S) const override;
  bool OffersDisjointGainBounds() const override;
  bool DisjointGainBounds(int v, const Set& S, double* lower, double* upper) const override;

  // Rows formed so far for the bounds' updates and for prepared gains.
  long long RowsFormedForBounds() const { return rows_for_bounds_; }
  long long RowsFormedForGains() const { return rows_for_gains_; }

 private:
  // A flag the greedy's threads may set at once (when they ask bounds at the empty set), copied with
  // its context.
  struct CopyableFlag {
    std::atomic<bool> value{false};
    CopyableFlag() = default;
    CopyableFlag(const CopyableFlag& other) : value(other.value.load()) {}
    CopyableFlag& operator=(const CopyableFlag& other) {
      value.store(other.value.load());
      return *this;
    }
  };

  // Lowers every item's estimate by the fall of its rises from `before` to the current maxima over
  // the concepts `raised`, and widens its slack by that update's roundings and the mirror gap.
  void LowerEstimates(const std::vector<int>& raised, const std::vector<T>& before);
  void ResetEstimate(int v, T rises, const std::int32_t* rising) const;
  void StartEstimate(int v) const;

  // By item: the estimate of the real sum of its rises at the current set, a bound on the
  // estimate's distance from that sum, and bounds on its counts of rises above 0 in the four lanes of
  // SumOfRises (four an item). `estimating_` says
  // they hold; they start with the first addition to the empty set after bounds were asked there.
  mutable std::vector<double> estimate_;
  mutable std::vector<double> slack_;
  mutable std::vector<std::int32_t> rising_;
  bool estimating_ = false;
  bool at_empty_set_ = true;
  mutable CopyableFlag bounds_asked_;
  long long rows_for_bounds_ = 0;
  mutable long long rows_for_gains_ = 0;

  // prepared_[v] holds v's sum at the current set while prepared_at_[v] is version_ + 1.
  mutable std::vector<T> prepared_;
  mutable std::vector<std::uint64_t> prepared_at_;
  mutable std::vector<T> scratch_;
  mutable std::vector<std::int32_t> rising_scratch_;
  std::uint64_t version_ = 0;
};

template <class T>
class MatrixFreeFacilityLocationFunction<T>::ShrinkingContextExternal
    : public HardFacilityLocationShrinkingContextBase<MatrixFreeFacilityLocationFunction<T>> {
 public:
  using HardFacilityLocationShrinkingContextBase<
      MatrixFreeFacilityLocationFunction<T>>::HardFacilityLocationShrinkingContextBase;
};

template <class T>
class MatrixFreeFacilityLocationFunction<T>::GrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<MatrixFreeFacilityLocationFunction<T>,
                                                           GrowingContextExternal, UnorderedHashSet> {
 public:
  explicit GrowingContext(const MatrixFreeFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<MatrixFreeFacilityLocationFunction<T>,
                                                      GrowingContextExternal, UnorderedHashSet>(function) {}
};

template <class T>
class MatrixFreeFacilityLocationFunction<T>::ShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<MatrixFreeFacilityLocationFunction<T>,
                                                             ShrinkingContextExternal, UnorderedHashSet> {
 public:
  explicit ShrinkingContext(const MatrixFreeFacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<MatrixFreeFacilityLocationFunction<T>,
                                                        ShrinkingContextExternal, UnorderedHashSet>(
            function) {}
};

namespace facility_location_internal {

// The row policy of the shared logic (see facility_location_internal.h) over formed rows: a row walk
// forms the row into a buffer of the calling thread and reads all n entries. A single entry forms its
// row into another buffer, since the shrinking context reads entries inside a row walk.
template <class T>
class FormedRows {
 public:
  using Value = T;
  static constexpr bool kWalksEveryConcept = true;

  explicit FormedRows(const SimilarityRowSource<T>& source) : source_(&source) {}

  int NumberOfConcepts() const { return static_cast<int>(source_->ItemCount()); }
  T At(int i, int j) const;
  // Row i, formed into the calling thread's buffer; valid until the thread forms another row.
  const T* Row(int i) const;

  template <class F>
  void ForEachEntry(int i, F&& f) const {
    const T* row = Row(i);
    const Eigen::Index n = source_->ItemCount();
    for (Eigen::Index j = 0; j < n; ++j) f(j, row[j]);
  }

  static double RawLossOf(const std::vector<T>& with, const std::vector<T>& without) {
    double sum = 0.0;
    for (size_t j = 0; j < with.size(); ++j) sum += static_cast<double>(with[j] - without[j]);
    return sum;
  }

  // The dense policy's sum: SumOfRises over the formed row.
  double ContextRises(int v, const T* maxima) const;

 private:
  const SimilarityRowSource<T>* source_;
};

template <class T>
FormedRows<T> RowsOf(const MatrixFreeFacilityLocationFunction<T>& function) {
  return FormedRows<T>(function.Source());
}

}  // namespace facility_location_internal

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_MATRIXFREEFACILITYLOCATION_H
