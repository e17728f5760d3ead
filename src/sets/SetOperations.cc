/*
 * Builds set algebra from three things a Set offers: iteration, membership tests and insert or
 * remove calls. Most results come from one filter loop that walks one operand and tests each
 * element against another. The replacing and value-returning forms prepare an empty receiver and
 * hand it to the adding forms, while the compound operators go through the in-place forms or
 * change single elements. Subset tests carry equality and the comparison operators, and the
 * partition test combines the checks on collections of sets.
 */
#include "sets/SetOperations.h"

#include <algorithm>
#include <functional>

#include "sets/RealBitSet.h"

namespace tarnella {
namespace {

// Every element of `walked`, in its iteration order, for which `keep` holds, goes to out's insert.
template <typename Keep>
void InsertWhere(const Set& walked, Keep keep, Set& out) {
  for (Set::const_iterator it = walked.begin(); it != walked.end(); ++it) {
    const int e = *it;
    if (keep(e)) out.insert(e);
  }
}

}  // namespace

void SetUnionInto(const Set& A, const Set& B, Set& out) {
  out.insertSet(A);
  out.insertSet(B);
}

// Both branches give the same elements; walking the smaller operand keeps the lookups to min(|A|,
// |B|). With 1000 and 3 elements, three lookups are made. The iteration order of the walked
// operand decides the insertion order, so that order can change with the sizes.
void SetIntersectionInto(const Set& A, const Set& B, Set& out) {
  if (A.size() >= B.size()) {
    InsertWhere(
        B, [&A](int e) { return A.contains(e); }, out);
  } else {
    InsertWhere(
        A, [&B](int e) { return B.contains(e); }, out);
  }
}

void SetDifferenceInto(const Set& A, const Set& B, Set& out) {
  InsertWhere(
      A, [&B](int e) { return !B.contains(e); }, out);
}

// An element held by both operands fails both filters, so {1,2} and {2,3} add 1 and then 3. Both
// operands are still read after out has begun to change, so out must be neither of them.
void SetSymmetricDifferenceInto(const Set& A, const Set& B, Set& out) {
  InsertWhere(
      A, [&B](int e) { return !B.contains(e); }, out);
  InsertWhere(
      B, [&A](int e) { return !A.contains(e); }, out);
}

void SetComplementInto(const Set& A, Set& out) {
  const int n = A.GroundSetSize();
  for (int e = 0; e < n; ++e) {
    if (!A.contains(e)) out.insert(e);
  }
}

// In this and the other replacing forms, out must be a different object from the operands: it is
// emptied before they are read, so an operand passed as out would be read as empty.
void SetUnion(const Set& A, const Set& B, Set& out) {
  out.MakeEmpty();
  SetUnionInto(A, B, out);
}

void SetIntersection(const Set& A, const Set& B, Set& out) {
  out.MakeEmpty();
  SetIntersectionInto(A, B, out);
}

void SetDifference(const Set& A, const Set& B, Set& out) {
  out.MakeEmpty();
  SetDifferenceInto(A, B, out);
}

void SetSymmetricDifference(const Set& A, const Set& B, Set& out) {
  out.MakeEmpty();
  SetSymmetricDifferenceInto(A, B, out);
}

void SetComplement(const Set& A, Set& out) {
  out.MakeEmpty();
  SetComplementInto(A, out);
}

void SetUnionInPlace(Set& A, const Set& B) { A.insertSet(B); }

// The elements to drop are gathered first, because removing from A during the walk would disturb
// its iterators. They all come from A, so a bit set over A's ground set can hold them. With A =
// {1,2,3} and B = {2}, outside is {1,3} and A is left with {2}.
void SetIntersectionInPlace(Set& A, const Set& B) {
  RealBitSet outside(A.GroundSetSize());
  InsertWhere(
      A, [&B](int e) { return !B.contains(e); }, outside);
  A.removeSet(outside);
}

void SetDifferenceInPlace(Set& A, const Set& B) {
  // When A is smaller, only the elements both sets hold are passed to removeSet, at most |A| of
  // them, instead of the whole of B. The copy also keeps A unchanged while it is walked.
  if (A.size() < B.size()) {
    UnorderedHashSet common(A.GroundSetSize());
    InsertWhere(
        A, [&B](int e) { return B.contains(e); }, common);
    A.removeSet(common);
  } else {
    A.removeSet(B);
  }
}

UnorderedHashSet SetUnion(const Set& A, const Set& B) {
  // Operands over 5 and 8 elements give a result over 8, so the elements of either one fit.
  UnorderedHashSet result(std::max(A.GroundSetSize(), B.GroundSetSize()));
  SetUnionInto(A, B, result);
  return result;
}

UnorderedHashSet SetUnion(const Set& A, int e) {
  UnorderedHashSet result(A.GroundSetSize());
  result.insertSet(A);
  result.insert(e);
  return result;
}

UnorderedHashSet SetIntersection(const Set& A, const Set& B) {
  UnorderedHashSet result(A.GroundSetSize());
  SetIntersectionInto(A, B, result);
  return result;
}

UnorderedHashSet SetDifference(const Set& A, const Set& B) {
  UnorderedHashSet result(A.GroundSetSize());
  SetDifferenceInto(A, B, result);
  return result;
}

UnorderedHashSet SetDifference(const Set& A, int e) {
  UnorderedHashSet result(A.GroundSetSize());
  result.insertSet(A);
  result.remove(e);
  return result;
}

UnorderedHashSet SetSymmetricDifference(const Set& A, const Set& B) {
  UnorderedHashSet result(A.GroundSetSize());
  SetSymmetricDifferenceInto(A, B, result);
  return result;
}

UnorderedHashSet SetComplement(const Set& A) {
  UnorderedHashSet result(A.GroundSetSize());
  // The complement holds exactly n - |A| elements, so the final size is known before the first
  // insert.
  result.PrepareToInsertTheFollowingNumberOfItems(A.GroundSetSize() - A.size());
  SetComplementInto(A, result);
  return result;
}

UnorderedHashSet SetUnionMinus(const Set& A, const Set& B, const Set& C) {
  UnorderedHashSet result(A.GroundSetSize());
  // C is filtered out before insertion, so nothing has to be removed afterwards. An element in
  // both A and B reaches insert twice and is held once.
  InsertWhere(
      A, [&C](int e) { return !C.contains(e); }, result);
  InsertWhere(
      B, [&C](int e) { return !C.contains(e); }, result);
  return result;
}

UnorderedHashSet SetMinusUnion(const Set& A, const Set& B, const Set& C) {
  UnorderedHashSet result(A.GroundSetSize());
  InsertWhere(
      A, [&B](int e) { return !B.contains(e); }, result);
  // C goes in after the difference, so an element in both B and C stays in the result: A = {1,2},
  // B = {2}, C = {2,3} gives {1} and then {1,2,3}.
  result.insertSet(C);
  return result;
}

bool IsSubset(const Set& A, const Set& B) {
  // A larger set can't fit inside a smaller one, so the sizes settle that case without a lookup.
  // An empty A passes and returns true.
  if (A.size() > B.size()) return false;
  for (Set::const_iterator it = A.begin(); it != A.end(); ++it) {
    if (!B.contains(*it)) return false;
  }
  return true;
}

bool IsProperSubset(const Set& A, const Set& B) { return A.size() < B.size() && IsSubset(A, B); }

Set& operator+=(Set& A, const Set& B) {
  SetUnionInPlace(A, B);
  return A;
}

Set& operator+=(Set& A, int e) {
  A.insert(e);
  return A;
}

Set& operator-=(Set& A, const Set& B) {
  SetDifferenceInPlace(A, B);
  return A;
}

Set& operator-=(Set& A, int e) {
  A.remove(e);
  return A;
}

Set& operator*=(Set& A, const Set& B) {
  SetIntersectionInPlace(A, B);
  return A;
}

Set& operator*=(Set& A, int e) {
  // Membership has to be read before MakeEmpty, which would otherwise erase the answer.
  const bool held = A.contains(e);
  A.MakeEmpty();
  if (held) A.insert(e);
  return A;
}

bool operator<(const Set& A, const Set& B) { return IsProperSubset(A, B); }
bool operator<=(const Set& A, const Set& B) { return IsSubset(A, B); }
bool operator>(const Set& A, const Set& B) { return IsProperSubset(B, A); }
bool operator>=(const Set& A, const Set& B) { return IsSubset(B, A); }

// Elements are distinct, so with equal sizes inclusion in one direction is enough for equality.
bool SetEqual(const Set& A, const Set& B) { return A.size() == B.size() && IsSubset(A, B); }
bool SetNotEqual(const Set& A, const Set& B) { return !SetEqual(A, B); }

bool HaveSameGroundSetSize(const std::vector<std::unique_ptr<Set>>& sets) {
  // This return also keeps front() from being called on an empty vector. With two or more sets,
  // every pointer is dereferenced and must not be null.
  if (sets.size() < 2) return true;
  const int n = sets.front()->GroundSetSize();
  return std::all_of(sets.begin(), sets.end(),
                     [n](const std::unique_ptr<Set>& s) { return s->GroundSetSize() == n; });
}

bool ArePairwiseDisjoint(const std::vector<std::unique_ptr<Set>>& sets) {
  if (sets.size() < 2) return true;
  int largest = 0;
  for (const std::unique_ptr<Set>& s : sets) largest = std::max(largest, s->GroundSetSize());
  // Sized for the largest ground set, so that elements of every input fit even when the ground-set
  // sizes differ.
  UnorderedHashSet seen(largest);
  seen.PrepareToInsertTheFollowingNumberOfItems(TotalNumberOfElements(sets));
  for (const std::unique_ptr<Set>& s : sets) {
    for (Set::const_iterator it = s->begin(); it != s->end(); ++it) {
      // insert returns false for an element already held, which here means an earlier set had it,
      // so the walk stops at the first overlap.
      if (!seen.insert(*it)) return false;
    }
  }
  return true;
}

int TotalNumberOfElements(const std::vector<std::unique_ptr<Set>>& sets) {
  int total = 0;
  for (const std::unique_ptr<Set>& s : sets) total += s->size();
  return total;
}

bool IsPartition(const std::vector<std::unique_ptr<Set>>& sets) {
  if (sets.size() < 2) return true;
  // The sum of sizes proves coverage only once the sets are known to be disjoint. Over four
  // elements, {0,1} and {1,2} add up to 4 yet miss 3, and it is the disjointness test that rejects
  // them.
  return HaveSameGroundSetSize(sets) && ArePairwiseDisjoint(sets) &&
         sets.front()->GroundSetSize() == TotalNumberOfElements(sets);
}

std::vector<int> SetToVector(const Set& S) {
  std::vector<int> elements;
  elements.reserve(static_cast<size_t>(S.size()));
  for (Set::const_iterator it = S.begin(); it != S.end(); ++it) elements.push_back(*it);
  return elements;
}

std::vector<bool> SetToIndicatorVector(const Set& S) {
  // The clamp to 0 keeps a negative ground-set size from turning into a huge unsigned length.
  std::vector<bool> indicator(static_cast<size_t>(std::max(S.GroundSetSize(), 0)), false);
  for (Set::const_iterator it = S.begin(); it != S.end(); ++it) indicator[static_cast<size_t>(*it)] = true;
  return indicator;
}

std::set<int> SetToStdSet(const Set& S) {
  std::set<int> elements;
  for (Set::const_iterator it = S.begin(); it != S.end(); ++it) elements.insert(*it);
  return elements;
}

std::unordered_set<int> SetToUnorderedSet(const Set& S) {
  std::unordered_set<int> elements;
  elements.reserve(static_cast<size_t>(S.size()));
  for (Set::const_iterator it = S.begin(); it != S.end(); ++it) elements.insert(*it);
  return elements;
}

Eigen::VectorXi SetToSortedArray(const Set& S, bool descending) {
  // The array is allocated at its final length and filled by index in iteration order, then sorted
  // in place through its raw data.
  Eigen::VectorXi sorted(S.size());
  int i = 0;
  for (Set::const_iterator it = S.begin(); it != S.end(); ++it) sorted[i++] = *it;
  if (descending) {
    std::sort(sorted.data(), sorted.data() + sorted.size(), std::greater<int>());
  } else {
    std::sort(sorted.data(), sorted.data() + sorted.size());
  }
  return sorted;
}

}  // namespace tarnella
