/*
 * Builds partition matroids directly from vectors or from sets of blocks and checks what they
 * accept, count and refuse. A set is feasible when it holds no more elements of a block than that
 * block's limit, and the rank is the sum of the limits after each is clipped to its block. The
 * tests go from construction and its guards to questions about whole sets, then to a context that
 * follows a set as it grows, and end with cloning. Several share one matroid of ten elements, but
 * each builds its own object, so no state passes between tests.
 */
#include "constraints/PartitionMatroidSetConstraint.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using PartitionMatroid = PartitionMatroidSetConstraint<std::vector<int>>;
using testing::MakeSet;

TEST(PartitionMatroidSetConstraint, ClipsLimitsToTheirBlocks) {
  struct Case {
    const char* name;
    std::vector<int> mapping;
    std::vector<int> limits;
    std::vector<int> want_limits;
    int want_rank;
  };
  // Limits are clipped at both ends, to 0 below and to the block size above. In the first case 5
  // becomes 2 and 0 stays, so the rank is 2. In the second -3 becomes 0. In the third the blocks
  // have 1, 0 and 2 elements, so {1, 4, 1} becomes {1, 0, 1}.
  for (const Case& c : {
           // blocks of sizes 2 and 3
           Case{"[5,0]", {0, 0, 1, 1, 1}, {5, 0}, {2, 0}, 2},
           Case{"negative", {0, 0, 1, 1, 1}, {-3, 2}, {0, 2}, 2},
           // block 1 is empty
           Case{"empty block", {0, 2, 2}, {1, 4, 1}, {1, 0, 1}, 2},
       }) {
    SCOPED_TRACE(c.name);
    const PartitionMatroid m(c.mapping, c.limits);
    EXPECT_EQ(m.Limits(), c.want_limits);
    EXPECT_EQ(m.Rank(), c.want_rank);
    EXPECT_EQ(m.FeasibleSetSizeUpperBound(), c.want_rank);
    EXPECT_EQ(m.GroundSetSize(), static_cast<int>(c.mapping.size()));
  }
  const PartitionMatroid m({0, 0, 1, 1, 1}, {5, 0});
  // Block 1 has limit 0, so even a single element of it is infeasible, while block 0 may be taken
  // whole.
  EXPECT_FALSE(m.IsFeasible(MakeSet(5, {2})));
  EXPECT_TRUE(m.IsFeasible(MakeSet(5, {0, 1})));
}

TEST(PartitionMatroidSetConstraint, ConstructorGuards) {
  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(std::vector<int>{}, std::vector<int>{1}),
                              std::invalid_argument, "PartitionMatroidSetConstraint",
                              "Invalid argument, ground_set_size=0.");
  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(std::vector<int>{0}, std::vector<int>{}),
                              std::invalid_argument, "PartitionMatroidSetConstraint",
                              "Invalid argument, number_of_blocks=0.");
  // Two limits make 0 and 1 the only valid block numbers. The message names the first bad
  // position, 1, and its value, 2; the case after it tests the lower end with -1.
  const std::vector<int> mapping = {0, 2, 1};
  const std::vector<int> limits = {1, 1};
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionMatroid(mapping, limits), std::invalid_argument, "PartitionMatroidSetConstraint",
      "Invalid argument, element_to_block_mapping[1]=2 invalid for |V|=3 and 2 blocks.");
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionMatroid(std::vector<int>{0, -1}, std::vector<int>{1}), std::invalid_argument,
      "PartitionMatroidSetConstraint",
      "Invalid argument, element_to_block_mapping[1]=-1 invalid for |V|=2 and 1 blocks.");
}

TEST(PartitionMatroidSetConstraint, ARefusedMoveLeavesTheCallersVectorsAsTheyWere) {
  std::vector<int> mapping = {0, 5, 1};
  std::vector<int> limits = {1, 1};
  // std::move is only a cast. The vectors change when the constructor takes their contents, so the
  // mapping has to be checked before that, or the caller would lose its data to a failed
  // construction.
  EXPECT_THROW_SOURCE_MESSAGE(
      PartitionMatroid(std::move(mapping), std::move(limits)), std::invalid_argument,
      "PartitionMatroidSetConstraint",
      "Invalid argument, element_to_block_mapping[1]=5 invalid for |V|=3 and 2 blocks.");
  EXPECT_EQ(mapping, (std::vector<int>{0, 5, 1}));
  EXPECT_EQ(limits, (std::vector<int>{1, 1}));
}

// Turns lists of elements into owned sets over a ground set of n elements. It does not check that
// the blocks are disjoint or cover the ground set, so callers can also build invalid partitions
// with it.
std::vector<std::unique_ptr<Set>> Blocks(int n, const std::vector<std::vector<int>>& blocks) {
  std::vector<std::unique_ptr<Set>> sets;
  for (const std::vector<int>& b : blocks) sets.push_back(std::make_unique<UnorderedHashSet>(MakeSet(n, b)));
  return sets;
}

TEST(PartitionMatroidSetConstraint, FromBlocks) {
  const PartitionMatroid m(Blocks(5, {{3, 0}, {1, 2, 4}}), std::vector<int>{1, 2});
  // The position in the list gives the block number: 0 and 3 are in the first block, 1, 2 and 4 in
  // the second. The order of elements within a block does not matter. The limits 1 and 2 fit their
  // blocks, so the rank is 3.
  EXPECT_EQ(m.ElementToBlockMapping(), (std::vector<int>{0, 1, 1, 0, 1}));
  EXPECT_EQ(m.Rank(), 3);
  EXPECT_EQ(m.NumberOfBlocks(), 2);

  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(Blocks(3, {{0, 1}, {2}}), std::vector<int>{1}),
                              std::invalid_argument, "PartitionMatroidSetConstraint",
                              "Invalid argument, invalid or limits size mismatch 2 != 1.");
  // The sizes agree here, 0 and 0, but a matroid without blocks is refused all the same, and with
  // the same message.
  EXPECT_THROW_SOURCE_MESSAGE(PartitionMatroid(Blocks(3, {}), std::vector<int>{}), std::invalid_argument,
                              "PartitionMatroidSetConstraint",
                              "Invalid argument, invalid or limits size mismatch 0 != 0.");
  // The first family has element 1 in two blocks, the second leaves it in none. The loop must bind
  // by reference, since vectors of std::unique_ptr cannot be copied.
  for (const auto& blocks : {Blocks(3, {{0, 1}, {1, 2}}), Blocks(3, {{0}, {2}})}) {
    EXPECT_THROW_SOURCE_MESSAGE(
        PartitionMatroid(blocks, std::vector<int>{1, 1}), std::invalid_argument,
        "PartitionMatroidSetConstraint",
        "Invalid argument, partition matroid must be involked with a partition of the ground set.");
  }
}

// Ten elements in three blocks: {0..3} limit 2, {4..6} limit 1, {7..9} limit 2; rank 5.
PartitionMatroid TenElements() { return PartitionMatroid({0, 0, 0, 0, 1, 1, 1, 2, 2, 2}, {2, 1, 2}); }

TEST(PartitionMatroidSetConstraint, FeasibilityByBlockCounts) {
  const PartitionMatroid m = TenElements();
  EXPECT_EQ(m.Description(), "partition matroid, |V|=10, #blocks=3, set constraint");
  // This set fills block 0 (2 of 2) and block 1 (1 of 1) and leaves block 2 empty. Adding 2 or 5
  // therefore goes over a limit, while 7 or 8 still fits.
  const UnorderedHashSet S = MakeSet(10, {0, 1, 4});
  EXPECT_TRUE(m.IsFeasible(S));
  EXPECT_FALSE(m.IsFeasible(MakeSet(10, {0, 1, 2})));
  EXPECT_FALSE(m.IsDisjointUnionFeasible(2, S));
  EXPECT_FALSE(m.IsDisjointUnionFeasible(5, S));
  EXPECT_TRUE(m.IsDisjointUnionFeasible(8, S));
  // Element 0 is already in S, so the union is S itself and the answer must be that for S. The
  // next line shows the same for an infeasible set.
  EXPECT_EQ(m.IsUnionFeasible(0, S), m.IsFeasible(S));
  EXPECT_FALSE(m.IsUnionFeasible(0, MakeSet(10, {0, 1, 2})));
  EXPECT_TRUE(m.IsUnionFeasible(7, S));
  EXPECT_FALSE(m.IsMaximal(S));  // feasible with 3 < rank elements
  EXPECT_TRUE(m.IsMaximal(MakeSet(10, {0, 1, 4, 7, 8})));
  EXPECT_FALSE(m.IsMaximal(MakeSet(10, {0, 1, 2, 7, 8})));  // rank elements, not feasible
  EXPECT_TRUE(m.IsFull(MakeSet(10, {0, 1, 4, 7, 8})));
}

TEST(PartitionMatroidSetConstraint, RankOfSetAndCycles) {
  const PartitionMatroid m = TenElements();
  EXPECT_EQ(m.RankOfSet(FixedGroundSet(10)), 5);
  // Each block counts up to its limit: min(4, 2) + min(2, 1) + min(0, 2) = 3.
  EXPECT_EQ(m.RankOfSet(MakeSet(10, {0, 1, 2, 3, 4, 5})), 3);
  EXPECT_EQ(m.RankOfSet(FixedEmptySet(10)), 0);
  // A set holding all of its own smaller ground set {0, 1, 2} is counted, not taken for V: rank 2, not 5.
  EXPECT_EQ(m.RankOfSet(FixedGroundSet(3)), 2);
  // Elements 0 to 4 give min(4, 2) + min(1, 1) = 3.
  EXPECT_EQ(m.RankOfSet(FixedGroundSet(5)), 3);

  EXPECT_TRUE(m.IsACycle(MakeSet(10, {4, 6})));      // limit 1 + 1 in block 1
  EXPECT_TRUE(m.IsACycle(MakeSet(10, {0, 2, 3})));   // limit 2 + 1 in block 0
  // A cycle is infeasible but becomes feasible when any one element is removed. Without element 0
  // this set is still infeasible, so it is not minimal.
  EXPECT_FALSE(m.IsACycle(MakeSet(10, {4, 6, 0})));  // plus an element of another block
  EXPECT_FALSE(m.IsACycle(MakeSet(10, {4})));
  EXPECT_FALSE(m.IsACycle(FixedGroundSet(10)));
}

TEST(PartitionMatroidSetConstraint, GroundSetAndElementGuards) {
  const PartitionMatroid m({0, 0, 1, 1, 1}, {1, 1});
  // A set over a smaller ground set is accepted, since its elements all have a block. Only a
  // larger one is refused, as it may hold elements such as 5 that the mapping has no entry for.
  EXPECT_TRUE(m.IsFeasible(MakeSet(3, {0, 2})));
  const UnorderedHashSet large = MakeSet(6, {5});
  const char* const with_blank =
      "Invalid argument, the_set.GroundSetSize()=6 != constraint.GroundSetSize()=5.";
  EXPECT_THROW_SOURCE_MESSAGE(m.IsFeasible(large), std::invalid_argument, "IsFeasible", with_blank);
  EXPECT_THROW_SOURCE_MESSAGE(m.IsUnionFeasible(0, large), std::invalid_argument, "IsUnionFeasible",
                              with_blank);
  EXPECT_THROW_SOURCE_MESSAGE(m.RankOfSet(large), std::invalid_argument, "RankOfSet", with_blank);
  EXPECT_THROW_SOURCE_MESSAGE(m.IsACycle(large), std::invalid_argument, "IsACycle", with_blank);
  // This message has no blank after "!=", unlike the one shared by the four calls above, so it is
  // written out separately.
  EXPECT_THROW_SOURCE_MESSAGE(m.IsDisjointUnionFeasible(0, large), std::invalid_argument,
                              "IsDisjointUnionFeasible",
                              "Invalid argument, the_set.GroundSetSize()=6 !=constraint.GroundSetSize()=5.");
  const UnorderedHashSet S = MakeSet(5, {});
  EXPECT_THROW_SOURCE_MESSAGE(m.IsUnionFeasible(5, S), std::invalid_argument, "IsUnionFeasible",
                              "Invalid element = 5.");
  EXPECT_THROW_SOURCE_MESSAGE(m.IsDisjointUnionFeasible(-1, S), std::invalid_argument,
                              "IsDisjointUnionFeasible", "Invalid element = -1.");
}

TEST(PartitionMatroidSetConstraint, ContextTracksBlockCounts) {
  const PartitionMatroid m = TenElements();
  UnorderedHashSet S(10, false);
  // The context keeps its own counts for each block and starts from the empty set, which is
  // feasible.
  auto context = m.MakeGrowingContextExternal();
  EXPECT_TRUE(context->IsFeasible());
  // Passing true also puts the element into S. The calls below do the same, which is why S holds
  // the whole result at the end without being changed directly.
  context->AddNewElementToContext(4, S, true);
  EXPECT_FALSE(context->IsDisjointUnionFeasible(5, S));
  // Element 4 is already in S, so the union adds nothing and stays feasible although block 1 is
  // full. Adding it as a new element would not fit, and the call below that adds it again returns
  // false.
  EXPECT_TRUE(context->IsUnionFeasible(4, S));
  EXPECT_TRUE(context->IsDisjointUnionFeasible(0, S));
  EXPECT_FALSE(context->AddElementToContext(4, S, true));
  for (const int v : {0, 1, 7}) EXPECT_TRUE(context->AddElementToContext(v, S, true));
  EXPECT_FALSE(context->IsMaximal());
  // The set has four elements before this, one short of the rank 5. Element 9 takes the second
  // place in block 2 and makes it both maximal and full.
  context->AddNewElementToContext(9, S, true);
  EXPECT_TRUE(context->IsMaximal());
  EXPECT_TRUE(context->IsFull());
  EXPECT_EQ(S, MakeSet(10, {0, 1, 4, 7, 9}));

  // A context made for an infeasible set refuses every element, also of blocks with room.
  auto broken = m.MakeGrowingContextExternal(MakeSet(10, {4, 5}));
  EXPECT_FALSE(broken->IsFeasible());
  // Elements 7 to 9 belong to a block in which {4, 5} has nothing, yet they are refused too:
  // adding to an infeasible set cannot make it feasible.
  for (int v = 0; v < 10; ++v) EXPECT_FALSE(broken->IsDisjointUnionFeasible(v, S));

  // Here the ground set is smaller than the matroid's, and it is still refused, whereas IsFeasible
  // on the matroid accepts a smaller one.
  EXPECT_THROW_SOURCE_MESSAGE(m.MakeGrowingContextExternal(MakeSet(9, {})), std::invalid_argument,
                              "AssignContext", "Invalid element, mismatched ground set size = 9.");
  EXPECT_THROW_SOURCE_MESSAGE(context->IsDisjointUnionFeasible(10, S), std::invalid_argument,
                              "IsDisjointUnionFeasible", "Invalid element = 10.");
  EXPECT_THROW_SOURCE_MESSAGE(context->AddNewElementToContext(-1, S, false), std::invalid_argument,
                              "AddNewElementToContext", "Invalid element = -1.");
  EXPECT_THROW_SOURCE_MESSAGE(context->IsUnionFeasible(10, S), std::invalid_argument, "IsUnionFeasible",
                              "Invalid element = 10.");
  EXPECT_THROW_SOURCE_MESSAGE(context->AddElementToContext(10, S, false), std::invalid_argument,
                              "AddElementToContext", "Invalid element = 10.");
}

TEST(PartitionMatroidSetConstraint, CopiesAndClonesAreIndependent) {
  // Held by pointer so that the original can be destroyed before the clone is used.
  auto original = std::make_unique<PartitionMatroid>(TenElements());
  const std::unique_ptr<MatroidSetConstraint> copy =
      static_cast<const MatroidSetConstraint&>(*original).Clone();
  // From here on the clone must live on its own data. If it still referred to the original's
  // mapping or limits, the calls below would read freed memory.
  original.reset();
  EXPECT_EQ(copy->Rank(), 5);
  EXPECT_EQ(copy->Description(), "partition matroid, |V|=10, #blocks=3, set constraint");
}

}  // namespace
}  // namespace tarnella
