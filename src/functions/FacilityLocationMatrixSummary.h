// What a facility location function learns by reading its whole dense matrix (the column maxima and
// the first entry its constructor refuses; for float, each row's sum of positive entries, which the
// greedy's first round of gain bounds reads), learnt instead by the pass that writes the matrix,
// block by block while each block is in cache, so that the matrix is not read a second time. The
// pass starts it for the matrix's shape and folds every block once, on any of the library's threads;
// the constructor given it (FacilityLocationFunction) uses it only when it describes the matrix
// whole, and keeps its own pass otherwise. Extra memory: one atomic per column and, for float, 136
// bytes per row.
#ifndef TARNELLA_FUNCTIONS_FACILITYLOCATIONMATRIXSUMMARY_H
#define TARNELLA_FUNCTIONS_FACILITYLOCATIONMATRIXSUMMARY_H

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "functions/facility_location_gain_bounds.h"

namespace tarnella {

template <class T>
class FacilityLocationMatrixSummary {
 public:
  FacilityLocationMatrixSummary() = default;
  FacilityLocationMatrixSummary(const FacilityLocationMatrixSummary&) = delete;
  FacilityLocationMatrixSummary& operator=(const FacilityLocationMatrixSummary&) = delete;

  // Forgets what was folded and expects the blocks of a rows x cols row-major matrix.
  void Start(Eigen::Index rows, Eigen::Index cols);
  // Forgets what was folded: the summary then describes no matrix.
  void Reset() { Start(-1, -1); }

  // Folds the block [row_begin, row_end) x [col_begin, col_end) of the matrix at `data`, whose rows
  // are `stride` entries apart. Blocks of one matrix must not overlap; several threads may fold
  // blocks of different rows at once, while the blocks of one row are folded one after another (as a
  // tiled product's row tile hands its blocks on, in column order, on one thread). A block that does
  // not fit the started shape spoils the summary.
  void FoldBlock(const T* data, Eigen::Index stride, Eigen::Index row_begin, Eigen::Index row_end,
                 Eigen::Index col_begin, Eigen::Index col_end);

  // Whether blocks covering exactly rows x cols entries of a matrix of that shape were folded (and
  // no fold is running).
  bool Describes(Eigen::Index rows, Eigen::Index cols) const;

  // The row-major index of the first entry the constructors refuse (negative, +-Inf or NaN): the
  // least of the blocks' first ones; rows * cols when there is none.
  Eigen::Index FirstRefusedEntry() const { return first_refused_.load(std::memory_order_relaxed); }
  // The largest entry of column j with -0 read as +0; meaningful only when nothing was refused.
  T ColumnMaximum(Eigen::Index j) const;
  // For float: row i's rises above maxima of zero (its entries above 0; NaN rises by 0) summed in
  // float in the order the blocks came, every addition but the final join of kRiseLanes partial sums
  // taking one rise, with the number of rises above 0 (see facility_location_gain_bounds.h).
  facility_location_internal::FastRiseSum RisesAboveZero(Eigen::Index i) const;
  // The partial sums of a row, and the join's additions on any path of RisesAboveZero's sums beyond
  // one per rise.
  static constexpr int kRiseLanes = 32;
  static constexpr int kRiseJoinDepth = 5;
  static_assert(kRiseLanes == 1 << kRiseJoinDepth, "a pairwise join");

 private:
  // Non-negative values of T order as their bit patterns do, so a maximum is an integer maximum.
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  static_assert(sizeof(Bits) == sizeof(T), "T is float or double");

  void RaiseColumnMaximum(Eigen::Index j, T value);
  void LowerFirstRefused(Eigen::Index index);

  Eigen::Index rows_ = -1;
  Eigen::Index cols_ = -1;
  std::unique_ptr<std::atomic<Bits>[]> maxima_;
  // For float: rows x kRiseLanes partial sums, and the count of rises above 0 per row.
  std::unique_ptr<float[]> rise_lanes_;
  std::unique_ptr<std::int64_t[]> rise_counts_;
  std::atomic<Eigen::Index> first_refused_{0};
  std::atomic<Eigen::Index> folded_{0};
  std::atomic<bool> spoiled_{false};
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_FACILITYLOCATIONMATRIXSUMMARY_H
