// The feature form's merge, open to tests.
#ifndef TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_INTERNAL_H
#define TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_INTERNAL_H

#include <vector>

#include "algorithms/distributed_greedy_max.h"
#include "functions/FacilityLocationFunction.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {

// One merge of the feature form, run by every process together: the greedy over `candidates` (item
// numbers, ascending; their features in `candidate_rows`), each step's gains summed over the
// processes' items, in rank order, times `scale`. The candidates' similarities come from `corner`
// when it is given, else from `similarity` of candidates stacked over items. With `parts`, the
// solutions the candidates came from also get their gains and value over all items (one more
// reduction). `lazy` asks at each step only the candidates whose last gain could still reach the best
// (same choices, gains and value, bit for bit); without it every feasible candidate is asked at every
// step. `storage`, when given, holds the candidates' similarities (grown if it is smaller), so that
// the merges of a run reuse memory already touched.
DistributedSolution MergeFeatureCandidates(
    ProcessGroup& group, const std::vector<int>& candidates, const RowMajorMatrix<float>& candidate_rows,
    const RowMajorMatrix<float>& features, const SimilarityOfFeatureRows& similarity,
    const CornerOfFeatureSimilarity& corner, const CandidateConstraintFactory& constraint_over, double scale,
    std::vector<DistributedSolution*> parts, bool lazy = true, RowMajorMatrix<float>* storage = nullptr);

// The candidates of one merge (item numbers, ascending), their features, and the solutions they came
// from, whose gains and values over all items the merge forms (none at the merges after the first).
struct FeatureMergeInput {
  std::vector<int> candidates;
  RowMajorMatrix<float> candidate_rows;
  std::vector<DistributedSolution*> parts;
};

// Several merges run together, as a tree's level runs its groups' merges: each round's gains of every
// merge still running go into one sum over the processes, and each merge gets, to the bit, what
// MergeFeatureCandidates gives it alone (the sums are the same, only their messages are shared). The
// candidates' similarities of all of them are held at once, one merge after another in `storage`.
std::vector<DistributedSolution> MergeFeatureCandidatesTogether(
    ProcessGroup& group, const std::vector<FeatureMergeInput>& inputs, const RowMajorMatrix<float>& features,
    const SimilarityOfFeatureRows& similarity, const CornerOfFeatureSimilarity& corner,
    const CandidateConstraintFactory& constraint_over, double scale, bool lazy = true,
    RowMajorMatrix<float>* storage = nullptr);

// The greedy over the elements 0..c-1 of f (the others are never candidates) under `constraint`, with
// the library's GreedyConstrainedMaximization's choices, order and gains to the bit, for the millions
// of candidates of a process's part (see the definition). `chosen` starts empty. `first_rises`, when
// given, holds each candidate's rises over maxima of 0 as SumOfRises forms them (its gain at the first
// step before the scaling), learnt by a pass that read the rows anyway.
void BucketedLazyFacilityLocationGreedy(const FacilityLocationFunction<float>& f, int c,
                                        const DownClosedSetConstraint& constraint, UnorderedHashSet* chosen,
                                        std::vector<int>* order, std::vector<float>* gains,
                                        const std::vector<float>* first_rises = nullptr);

// The same over the n x m row-major rows at `data` and the constant `scale`, for rows that no function
// was built over (their entries checked by the caller). `chosen_maxima`, when given, ends with the
// chosen rows' column maxima from 0 up, whose double sum in column order is f's value of `chosen`
// before the scaling.
void BucketedLazyFacilityLocationGreedy(const float* data, int n, Eigen::Index m, double scale, int c,
                                        const DownClosedSetConstraint& constraint, UnorderedHashSet* chosen,
                                        std::vector<int>* order, std::vector<float>* gains,
                                        const std::vector<float>* first_rises = nullptr,
                                        std::vector<float>* chosen_maxima = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_INTERNAL_H
