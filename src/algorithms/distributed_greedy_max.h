// The partition-and-merge greedy across processes (RandGreeDi, and its tree of merges, GreedyML) for
// facility location over an items x landmarks matrix whose rows are spread over the processes.
// Each process runs the greedy on its own rows; the solutions then merge in stages of `ary` processes
// (the leader of each group runs the greedy over the union of the group's solutions, so no process
// holds more than ary x k candidate rows), as the hierarchical multi-threaded runner merges its
// threads. The answer is the final merge, unless a solution met on the way is strictly better, the
// rule of that runner.
//
// f(S) of this form depends only on the rows of S and the normalising constant 1/f(V); f(V) comes
// from the maximum of every column over all processes (one reduction), so every value computed here,
// on any process, is exactly the single-process f(S).
#ifndef TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_H
#define TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "constraints/DownClosedSetConstraint.h"
#include "matrixvector/eigen_types.h"
#include "utils/ProcessGroup.h"

namespace tarnella {

// A summary with the rows of its items, in the order taken.
struct DistributedSolution {
  std::vector<int> items;  // numbers in the whole data set
  std::vector<float> gains;
  double value = 0.0;  // f over all items
  RowMajorMatrix<float> rows;
};

// The constraint over a list of candidates (numbers in the whole data set): over items.size() + 1
// elements, the candidates in list order and last one that must never be taken.
using CandidateConstraintFactory =
    std::function<std::unique_ptr<DownClosedSetConstraint>(const std::vector<int>& items)>;

// Collective: every process of `group` calls it with its own rows and their item numbers (ascending),
// `rows` holding one spare row at the bottom, which the runner overwrites (the rows are viewed, not
// copied, so the spare row saves a copy of the process's whole part).
// `ary` >= 2 merges in a tree of that arity; 0 merges all solutions at once on rank 0. Rank 0 gets
// the answer; the other processes get an empty solution.
DistributedSolution DistributedFacilityLocationGreedy(ProcessGroup& group, RowMajorMatrix<float>& rows,
                                                      const std::vector<int>& items,
                                                      const CandidateConstraintFactory& constraint_over,
                                                      bool no_normalize, int ary);

// The feature form: the items are rows of features, and facility location runs over their item by
// item similarity, which no process holds whole. `similarity(X)` forms it for the items that are the
// r rows of X: an r x r matrix whose entry (i, j) is the similarity of item i, as a candidate, to
// item j (the program's own transformation, run on those rows alone; each entry must depend on its
// two rows only). Each process runs the greedy over the similarity of its own items; a merge then
// evaluates f over all items: every process forms the similarity of its items to the merge's
// candidates (their features travel with the solutions) and adds its items' gains for every
// candidate, and one sum over the processes, in rank order, gives each step's gains. The parts' own
// solutions get their value and gains over all items at the first merge, so that the merge rule
// compares values of one f. f(V), the normaliser, is the sum over items of their column maxima
// within their own part; for similarities whose largest entry of a column is the item's own (cosine,
// the exponential kernels) that is f(V) of the whole matrix.
//
// Collective: every process calls it with its own features and their item numbers (ascending, a
// part of 0..n-1). `ary` as above. Every process gets the answer (its `rows` are the features of
// the items taken).
//
// `corner(X, h, out, stride)`, when given, writes at `out` (rows `stride` floats apart) the block of
// similarity(X) whose rows are X's first h rows and whose columns are its other rows, with the bits
// similarity(X) gives them, formed without the rest of the square: a merge asks only the
// candidates' similarities to the items, and holds them where the corner writes them.
using SimilarityOfFeatureRows = std::function<RowMajorMatrix<float>(const RowMajorMatrix<float>& features)>;
using CornerOfFeatureSimilarity = std::function<void(const RowMajorMatrix<float>& stacked, Eigen::Index h,
                                                     float* out, Eigen::Index stride)>;
//
// A refusal that every process meets (a similarity entry facility location refuses, f(V) <= 0) is
// thrown by one process alone: the one holding the first refused entry in the file's order, or rank
// 0. The others throw ToldByAnotherProcess, and should wait for that one to end the run.
DistributedSolution DistributedFeatureFacilityLocationGreedy(
    ProcessGroup& group, const RowMajorMatrix<float>& features, const std::vector<int>& items,
    const SimilarityOfFeatureRows& similarity, const CornerOfFeatureSimilarity& corner,
    const CandidateConstraintFactory& constraint_over, bool no_normalize, int ary);

// Thrown by the processes that leave the report of a fault they share to another process.
class ToldByAnotherProcess : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarnella

#endif  // TARNELLA_ALGORITHMS_DISTRIBUTED_GREEDY_MAX_H
