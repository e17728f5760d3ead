// Set algebra and conversions over the Set interface only, so that any implementation can be an
// operand. Each operation comes in up to four shapes: adding into a given set (...Into), replacing a
// given set, changing the first operand (...InPlace) and returning a new UnorderedHashSet. Results
// are inserted in the order of the operand walked; errors are those of the receiving set's insert,
// remove and removeSet, and a set that fails part-way keeps the changes made before the failure.
#ifndef TARNELLA_SETS_SETOPERATIONS_H
#define TARNELLA_SETS_SETOPERATIONS_H

#include <Eigen/Core>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {

// Adding into out; out is not emptied first.
void SetUnionInto(const Set& A, const Set& B, Set& out);
// Walks the smaller operand (B when the sizes are equal).
void SetIntersectionInto(const Set& A, const Set& B, Set& out);
void SetDifferenceInto(const Set& A, const Set& B, Set& out);
void SetSymmetricDifferenceInto(const Set& A, const Set& B, Set& out);
// Every e in [0, n_A), ascending, that A does not hold.
void SetComplementInto(const Set& A, Set& out);

// Replacing out: out.MakeEmpty(), then the matching Into form; out keeps its ground-set size.
void SetUnion(const Set& A, const Set& B, Set& out);
void SetIntersection(const Set& A, const Set& B, Set& out);
void SetDifference(const Set& A, const Set& B, Set& out);
void SetSymmetricDifference(const Set& A, const Set& B, Set& out);
void SetComplement(const Set& A, Set& out);

// Changing A; A is never changed while it is being walked.
void SetUnionInPlace(Set& A, const Set& B);
void SetIntersectionInPlace(Set& A, const Set& B);
void SetDifferenceInPlace(Set& A, const Set& B);

// New sets over A's ground set, except the two-set union, over the larger of the two.
UnorderedHashSet SetUnion(const Set& A, const Set& B);
UnorderedHashSet SetUnion(const Set& A, int e);
UnorderedHashSet SetIntersection(const Set& A, const Set& B);
UnorderedHashSet SetDifference(const Set& A, const Set& B);
UnorderedHashSet SetDifference(const Set& A, int e);
UnorderedHashSet SetSymmetricDifference(const Set& A, const Set& B);
UnorderedHashSet SetComplement(const Set& A);
// (A ∪ B) \ C.
UnorderedHashSet SetUnionMinus(const Set& A, const Set& B, const Set& C);
// (A \ B) ∪ C.
UnorderedHashSet SetMinusUnion(const Set& A, const Set& B, const Set& C);

// Ground-set sizes never enter the subset tests.
bool IsSubset(const Set& A, const Set& B);
bool IsProperSubset(const Set& A, const Set& B);

Set& operator+=(Set& A, const Set& B);
Set& operator+=(Set& A, int e);
Set& operator-=(Set& A, const Set& B);
Set& operator-=(Set& A, int e);
Set& operator*=(Set& A, const Set& B);
// A becomes {e} when it holds e, and empty otherwise.
Set& operator*=(Set& A, int e);
bool operator<(const Set& A, const Set& B);
bool operator<=(const Set& A, const Set& B);
bool operator>(const Set& A, const Set& B);
bool operator>=(const Set& A, const Set& B);
bool SetEqual(const Set& A, const Set& B);
bool SetNotEqual(const Set& A, const Set& B);

// Over collections of sets (the blocks of a partition matroid, for one).
bool HaveSameGroundSetSize(const std::vector<std::unique_ptr<Set>>& sets);
bool ArePairwiseDisjoint(const std::vector<std::unique_ptr<Set>>& sets);
int TotalNumberOfElements(const std::vector<std::unique_ptr<Set>>& sets);
// Fewer than two sets always pass; otherwise equal ground sets, pairwise disjoint and covering.
bool IsPartition(const std::vector<std::unique_ptr<Set>>& sets);

// Conversions to new containers.
std::vector<int> SetToVector(const Set& S);
std::vector<bool> SetToIndicatorVector(const Set& S);
std::set<int> SetToStdSet(const Set& S);
std::unordered_set<int> SetToUnorderedSet(const Set& S);
Eigen::VectorXi SetToSortedArray(const Set& S, bool descending = false);

}  // namespace tarnella

#endif  // TARNELLA_SETS_SETOPERATIONS_H
