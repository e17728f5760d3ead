// The partition matroid: the ground set is split into disjoint blocks, each with a limit, and a set is
// feasible when no block holds more of its elements than the block's limit. Instantiated with
// std::vector<int>, the type of both the limits and the element-to-block mapping. After construction
// every limit lies in [0, size of its block] and the rank is their sum.
#ifndef TARNELLA_CONSTRAINTS_PARTITIONMATROIDSETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_PARTITIONMATROIDSETCONSTRAINT_H

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "constraints/MatroidSetConstraint.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class Vec>
class PartitionMatroidSetConstraint
    : public clone_inherit<PartitionMatroidSetConstraint<Vec>, MatroidSetConstraint> {
 public:
  class PartitionMatroidSetConstraintGrowingContextExternal;
  class PartitionMatroidSetConstraintGrowingContext;

  // Element e lies in block element_to_block_mapping[e]; limits[b] is block b's limit. Limits larger
  // than their block are lowered to its size, negative ones become 0.
  PartitionMatroidSetConstraint(const Vec& element_to_block_mapping, const Vec& limits);
  PartitionMatroidSetConstraint(Vec&& element_to_block_mapping, Vec&& limits);
  // The blocks must be a partition of their ground set; limits[b] belongs to blocks[b].
  PartitionMatroidSetConstraint(const std::vector<std::unique_ptr<Set>>& blocks, const Vec& limits);
  // From a matroid entry of a matroid constraint file: the object holding "partition-matroid".
  explicit PartitionMatroidSetConstraint(const nlohmann::json& matroid_entry);
  PartitionMatroidSetConstraint(const PartitionMatroidSetConstraint&) = default;
  PartitionMatroidSetConstraint(PartitionMatroidSetConstraint&&) noexcept = default;
  ~PartitionMatroidSetConstraint() override = default;

  bool IsFeasible(const Set& S) const override;
  bool IsUnionFeasible(int v, const Set& S) const override;
  bool IsDisjointUnionFeasible(int v, const Set& S) const override;
  bool IsFull(const Set& S) const override;
  bool IsMaximal(const Set& S) const override;
  int GroundSetSize() const override { return static_cast<int>(element_to_block_mapping_.size()); }
  bool IsDownClosed() const override { return true; }
  bool IsUpClosed() const override { return false; }
  std::string Description() const override;

  int Rank() const override { return rank_; }
  int RankOfSet(const Set& S) const override;
  bool IsACycle(const Set& S) const override;

  std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> MakeGrowingContextExternal()
      const override;
  std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetConstraint::ConstraintGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetConstraint::ConstraintGrowingContext> MakeGrowingContext(const Set& S) const override;

  int NumberOfBlocks() const { return static_cast<int>(limits_.size()); }
  const Vec& Limits() const { return limits_; }
  const Vec& ElementToBlockMapping() const { return element_to_block_mapping_; }

 private:
  // Checks the vectors before anything is stored, so a refused caller keeps what it passed; failures
  // name `constructor`.
  static void CheckMapping(const Vec& element_to_block_mapping, const Vec& limits, const char* constructor);
  // Lowers each limit to its block's size (0 for an empty block or a limit <= 0) and sums the rank.
  void ClipLimitsAndComputeRank();
  // Counts e in its block; false (and no count) when the block is already at its limit.
  bool Count(int e, Vec& counts) const;
  // Counts every element of S; false as soon as a block would exceed its limit.
  bool CountAll(const Set& S, Vec& counts) const;

  Vec limits_;
  Vec element_to_block_mapping_;
  int rank_ = 0;
};

// Per-block counts of the tracked set; feasibility tests and updates take constant time.
template <class Vec>
class PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContextExternal
    : public SetConstraint::ConstraintGrowingContextExternal {
 public:
  explicit PartitionMatroidSetConstraintGrowingContextExternal(
      const PartitionMatroidSetConstraint<Vec>* constraint);

  void AssignContext(const Set& S) override;
  bool IsFeasible() const override { return feasible_; }
  bool IsFull() const override { return IsMaximal(); }
  bool IsMaximal() const override { return size_ == constraint_->rank_ && feasible_; }
  int GroundSetSize() const override { return constraint_->GroundSetSize(); }
  bool IsDisjointUnionFeasible(int v, const Set& S) const override;
  void AddNewElementToContext(int v, Set& S, bool also_insert) override;
  bool IsUnionFeasible(int v, const Set& S) const override;
  bool AddElementToContext(int v, Set& S, bool also_insert) override;

 private:
  const PartitionMatroidSetConstraint<Vec>* constraint_;
  Vec block_counts_;
  bool feasible_ = true;
  int size_ = 0;
};

template <class Vec>
class PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContext
    : public SetConstraint::DerivedConstraintGrowingContext<
          PartitionMatroidSetConstraint<Vec>,
          typename PartitionMatroidSetConstraint<Vec>::PartitionMatroidSetConstraintGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit PartitionMatroidSetConstraintGrowingContext(const PartitionMatroidSetConstraint<Vec>* constraint)
      : SetConstraint::DerivedConstraintGrowingContext<PartitionMatroidSetConstraint<Vec>,
                                                       PartitionMatroidSetConstraintGrowingContextExternal,
                                                       UnorderedHashSet>(constraint) {}
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_PARTITIONMATROIDSETCONSTRAINT_H
