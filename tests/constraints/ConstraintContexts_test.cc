// Property test: along random growth, a constraint's contexts answer exactly as the constraint itself
// and as feasibility of the grown set, for every kind of constraint.
#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "constraints/CardinalitySetConstraint.h"
#include "constraints/IntersectionOfMatroidsSetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace {

// Owns its constraint through a unique_ptr, so a Case can be moved but not copied. The matroid
// flag controls whether the context's IsMaximal is compared, since for an intersection the context
// may answer false where the constraint answers true.
struct Case {
  std::string name;
  std::unique_ptr<DownClosedSetConstraint> constraint;
  bool matroid;
};

// Takes the generator by reference, so each call continues the same random sequence and each trial
// gets new constraints. Adding or reordering draws changes all later cases.
std::vector<Case> Constraints(std::mt19937& rng) {
  // All four constraints share this ground-set size; it has to equal the 3 x 4 matrix's number of
  // stored entries.
  constexpr int n = 12;
  std::uniform_int_distribution<int> block_of(0, 3);
  // A limit of 0 is possible on purpose: it blocks a whole block from the start.
  std::uniform_int_distribution<int> limit(0, 3);
  std::vector<int> mapping(n), limits(4), other_mapping(n), other_limits(4);
  for (int& b : mapping) b = block_of(rng);
  for (int& l : limits) l = limit(rng);
  for (int& b : other_mapping) b = block_of(rng);
  for (int& l : other_limits) l = limit(rng);

  // A 3 x 4 incidence matrix with 12 stored entries: every position.
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> incidence(3, 4);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) incidence.insert(r, c) = 1.0;
  }
  // Inserting one by one can leave gaps in the storage; compressing removes them. Elements then
  // follow row order, so position (1, 2) is element 1 * 4 + 2 = 6.
  incidence.makeCompressed();

  std::vector<Case> cases;
  // Adding 2 gives limits from 2 to 5, so this constraint has room for at least two elements.
  cases.push_back({"cardinality", std::make_unique<CardinalitySetConstraint>(n, limit(rng) + 2), true});
  // mapping and limits are passed without a move because the intersection below reads them again.
  cases.push_back({"partition",
                   std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(mapping, limits), true});
  cases.push_back(
      {"intersection",
       std::make_unique<IntersectionOfMatroidsSetConstraint>(
           std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(mapping, limits),
           std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(other_mapping, other_limits),
           std::make_unique<CardinalitySetConstraint>(n, 4)),
       false});
  cases.push_back({"bipartite",
                   std::make_unique<IntersectionOfMatroidsSetConstraint>(
                       incidence, std::vector<int>{limit(rng), 2, 1}, std::vector<int>{1, limit(rng), 1, 2}),
                   false});
  return cases;
}

TEST(ConstraintContexts, AnswerAsTheConstraintDoes) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 30; ++trial) {
    // The loop keeps the returned vector alive until it ends, so the reference into it stays
    // valid.
    for (const Case& c : Constraints(rng)) {
      SCOPED_TRACE(c.name + " trial " + std::to_string(trial));
      const DownClosedSetConstraint& constraint = *c.constraint;
      const int n = constraint.GroundSetSize();
      UnorderedHashSet S(n, false);
      // This context works beside S, and the owning one starts from its own empty set. Both have
      // to receive the same additions to stay comparable.
      auto external = constraint.MakeGrowingContextExternal(S);
      auto owning = constraint.MakeGrowingContext();
      std::uniform_int_distribution<int> element(0, n - 1);
      // Grow by random elements, feasible or not, until the set is full or has n/2 elements.
      for (int step = 0; step < n / 2; ++step) {
        const bool feasible = constraint.IsFeasible(S);
        ASSERT_EQ(external->IsFeasible(), feasible);
        ASSERT_EQ(owning->IsFeasible(), feasible);
        ASSERT_EQ(external->IsFull(), constraint.IsFull(S));
        ASSERT_EQ(owning->IsFull(), constraint.IsFull(S));
        if (c.matroid) {
          ASSERT_EQ(external->IsMaximal(), constraint.IsMaximal(S));
        }
        for (int u = 0; u < n; ++u) {
          // Feasibility of the actually grown set is the reference answer. For u already in S the
          // union is S itself, so the answer is whether S is feasible.
          const UnorderedHashSet with_u = SetUnion(S, u);
          const bool want = constraint.IsFeasible(with_u);
          EXPECT_EQ(external->IsUnionFeasible(u, S), want) << "u=" << u;
          EXPECT_EQ(owning->IsUnionFeasible(u), want) << "u=" << u;
          EXPECT_EQ(constraint.IsUnionFeasible(u, S), want) << "u=" << u;
          // The disjoint queries presuppose that u is outside S, so members are left out.
          if (!S.contains(u)) {
            EXPECT_EQ(external->IsDisjointUnionFeasible(u, S), want) << "u=" << u;
            EXPECT_EQ(owning->IsDisjointUnionFeasible(u), want) << "u=" << u;
            EXPECT_EQ(constraint.IsDisjointUnionFeasible(u, S), want) << "u=" << u;
          }
        }
        // Mostly feasible additions, as a greedy makes; now and then any element.
        int v = element(rng);
        // Every third trial, starting with trial 0, skips the search and adds whatever was drawn,
        // which can drive the contexts into infeasible states. The search stops after 36 redraws,
        // because there may be no feasible element left.
        if (trial % 3 != 0) {
          for (int tries = 0; tries < 3 * n && (S.contains(v) || !constraint.IsUnionFeasible(v, S));
               ++tries) {
            v = element(rng);
          }
        }
        // AddNewElementToContext expects an element that is not in S. A skipped draw still uses up
        // a step, so S may end with fewer than 6 elements.
        if (S.contains(v)) continue;
        // The external context inserts v into S itself; the owning one updates only its own set.
        external->AddNewElementToContext(v, S, true);
        owning->AddElementToContext(v, true);
      }
      // Reassignment restarts both.
      external->AssignContext(S);
      owning->AssignContext(S);
      EXPECT_EQ(external->IsFeasible(), constraint.IsFeasible(S));
      EXPECT_EQ(owning->IsFeasible(), constraint.IsFeasible(S));
    }
  }
}

}  // namespace
}  // namespace tarnella
