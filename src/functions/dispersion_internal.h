// One implementation of the sum-sum dispersion logic, shared by SumSumDispersionFunction (over
// DenseRows) and SparseSumSumDispersionFunction (over SparseRows): the raw value of a set, the pair
// terms of an element with a set, the growing context's assign and add and the shrinking context's
// assign and removal walks. What differs between the two classes is how the entries of a row are read,
// and with it the order in which they are summed; that is the row-access policy, and each policy keeps
// its own class's order of addition, so that every value is the same to the bit. The argument checks
// stay in the public classes, whose messages name their own files and functions.
// Included only by the two classes' .cc files, which instantiate it for float and double.
#ifndef TARNELLA_FUNCTIONS_DISPERSION_INTERNAL_H
#define TARNELLA_FUNCTIONS_DISPERSION_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace dispersion_internal {

// The doubled entry of a symmetric matrix: formed in T, where only an overflow can round it, then widened.
template <class T>
double Doubled(T value) {
  return static_cast<double>(static_cast<T>(value + value));
}

// Runs body(contains) with the membership test of S. A hash set, which is what the greedy passes, is
// tested without a virtual call per entry, since its class is final; any other set goes through the
// interface. Both give the same answers.
template <class Body>
void WithMembershipTest(const Set& S, Body&& body) {
  if (const auto* hash_set = dynamic_cast<const UnorderedHashSet*>(&S)) {
    body([hash_set](int e) { return hash_set->contains(e); });
  } else {
    body([&S](int e) { return S.contains(e); });
  }
}

// A policy gives:
//   Symmetric(), Size(), Diagonal(v): M(v,v) widened;
//   ForEachMemberEntry(i, S, contains, f): f(j, M(i,j)) for the members j of S that row i holds;
//   ForEachPairTerm(v, S, contains, diagonal_once, f): f(j, term) for the pair terms of v with the
//     members j of S, where v's own term is its diagonal once if diagonal_once, else its pair term;
//   AddShrinkingPair(i, j, M(i,j), losses, value): an off-diagonal entry of a matrix that is not
//     symmetric into both members' losses and the value;
//   AddToNonMembers(v, S, contains, gains, scratch): v's pair term onto every non-member's gain.

// A dense row-major matrix: every entry is read, stored or 0, in the order of the set's members.
template <class T>
class DenseRows {
 public:
  DenseRows(const RowMajorMatrix<T>& matrix, bool symmetric)
      : data_(matrix.data()), n_(matrix.cols()), symmetric_(symmetric) {}

  bool Symmetric() const { return symmetric_; }
  int Size() const { return static_cast<int>(n_); }
  T At(int i, int j) const { return data_[static_cast<std::ptrdiff_t>(i) * n_ + j]; }
  double Diagonal(int v) const { return static_cast<double>(At(v, v)); }
  // Both halves formed in T, then widened.
  double PairTerm(int v, int j) const {
    const T sum = symmetric_ ? static_cast<T>(At(v, j) + At(v, j)) : static_cast<T>(At(v, j) + At(j, v));
    return static_cast<double>(sum);
  }

  template <class Contains, class F>
  void ForEachMemberEntry(int i, const Set& S, Contains, F&& f) const {
    const T* row = data_ + static_cast<std::ptrdiff_t>(i) * n_;
    for (const int j : S) f(j, row[j]);
  }

  template <class Contains, class F>
  void ForEachPairTerm(int v, const Set& S, Contains, bool diagonal_once, F&& f) const {
    for (const int j : S) f(j, diagonal_once && j == v ? Diagonal(v) : PairTerm(v, j));
  }

  void AddShrinkingPair(int i, int j, T entry, double* losses, double& value) const {
    losses[j] += static_cast<double>(static_cast<T>(entry + At(j, i)));
    value += static_cast<double>(entry);
  }

  template <class Contains>
  void AddToNonMembers(int v, const Set& S, Contains, double* gains, std::vector<double>& scratch) const {
    const int n = Size();
    const T* row = data_ + static_cast<std::ptrdiff_t>(v) * n_;
    // Every entry takes its pair term and the members' entries are then put back: exactly what adding
    // to the non-members alone leaves, without a membership test per element of the ground set. An
    // element outside [0, n) is never a member the update would have tested.
    scratch.clear();
    for (const int j : S) {
      if (j >= 0 && j < n) scratch.push_back(gains[j]);
    }
    if (symmetric_) {
      // Row v alone: one contiguous read.
      for (int j = 0; j < n; ++j) gains[j] += static_cast<double>(static_cast<T>(row[j] + row[j]));
    } else {
      const T* column = data_ + v;
      for (int j = 0; j < n; ++j) {
        gains[j] += static_cast<double>(static_cast<T>(row[j] + column[static_cast<std::ptrdiff_t>(j) * n_]));
      }
    }
    size_t restored = 0;
    for (const int j : S) {
      if (j >= 0 && j < n) gains[j] = scratch[restored++];
    }
  }

 private:
  const T* data_;
  std::ptrdiff_t n_;
  bool symmetric_;
};

// A compressed (or uncompressed) row-major sparse matrix: only the stored entries are read, in
// ascending column order; single entries are looked up within one row.
template <class T>
class SparseRows {
 public:
  // The stored entries of one row, in ascending column order.
  struct Row {
    const int* columns;
    const T* values;
    int count;
  };

  SparseRows(const RowMajorSparseMatrix<T>& matrix, bool symmetric)
      : matrix_(&matrix), symmetric_(symmetric) {}

  // Row i of M, whether M keeps per-row counts (uncompressed) or not.
  static Row RowOf(const RowMajorSparseMatrix<T>& M, int i) {
    const int start = M.outerIndexPtr()[i];
    const int count =
        M.innerNonZeroPtr() != nullptr ? M.innerNonZeroPtr()[i] : M.outerIndexPtr()[i + 1] - start;
    if (count == 0) return Row{nullptr, nullptr, 0};
    return Row{M.innerIndexPtr() + start, M.valuePtr() + start, count};
  }
  Row RowOf(int i) const { return RowOf(*matrix_, i); }

  // M(i,j): the stored value, or 0 when row i stores nothing at column j. O(log r_i).
  T Lookup(int i, int j) const {
    const Row row = RowOf(i);
    if (row.count == 0) return T(0);
    // The last entry first: a row's diagonal is often its last stored entry.
    if (row.columns[row.count - 1] == j) return row.values[row.count - 1];
    const int* end = row.columns + row.count;
    const int* found = std::lower_bound(row.columns, end, j);
    return found != end && *found == j ? row.values[found - row.columns] : T(0);
  }

  bool Symmetric() const { return symmetric_; }
  int Size() const { return static_cast<int>(matrix_->rows()); }
  double Diagonal(int v) const { return static_cast<double>(Lookup(v, v)); }

  template <class Contains, class F>
  void ForEachMemberEntry(int i, const Set&, Contains contains, F&& f) const {
    const Row row = RowOf(i);
    for (int k = 0; k < row.count; ++k) {
      if (contains(row.columns[k])) f(row.columns[k], row.values[k]);
    }
  }

  // Row v's walk, then, for a matrix that is not symmetric, column v by lookups in the members' rows.
  template <class Contains, class F>
  void ForEachPairTerm(int v, const Set& S, Contains contains, bool diagonal_once, F&& f) const {
    const Row row = RowOf(v);
    for (int k = 0; k < row.count; ++k) {
      const int j = row.columns[k];
      if (!contains(j)) continue;
      // Symmetric: row v alone supplies both halves of every pair, left and right of the diagonal.
      if (symmetric_ && !(diagonal_once && j == v)) {
        f(j, Doubled(row.values[k]));
      } else {
        f(j, static_cast<double>(row.values[k]));
      }
    }
    if (!symmetric_) {
      for (const int i : S) {
        if (!(diagonal_once && i == v)) f(i, static_cast<double>(Lookup(i, v)));
      }
    }
  }

  // Each half of a pair is walked from its own row and reaches both members' losses.
  void AddShrinkingPair(int i, int j, T entry, double* losses, double& value) const {
    const double half = static_cast<double>(entry);
    losses[j] += half;
    losses[i] += half;
    value += half;
  }

  template <class Contains>
  void AddToNonMembers(int v, const Set&, Contains contains, double* gains, std::vector<double>&) const {
    const Row row = RowOf(v);
    if (symmetric_) {
      for (int k = 0; k < row.count; ++k) {
        if (!contains(row.columns[k])) gains[row.columns[k]] += Doubled(row.values[k]);
      }
    } else {
      for (int k = 0; k < row.count; ++k) {
        if (!contains(row.columns[k])) gains[row.columns[k]] += static_cast<double>(row.values[k]);
      }
      // Column v, one lookup per row: the function keeps no transposed copy.
      const int n = Size();
      for (int j = 0; j < n; ++j) {
        if (!contains(j)) gains[j] += static_cast<double>(Lookup(j, v));
      }
    }
  }

 private:
  const RowMajorSparseMatrix<T>* matrix_;
  bool symmetric_;
};

// The raw value of S (without c) with the element `skip` left out of both loops. A symmetric matrix is
// read above the diagonal only, each pair counting twice through the doubling in T.
template <class Rows>
double RawValue(const Rows& rows, const Set& S, int skip) {
  double sum = 0.0;
  const bool symmetric = rows.Symmetric();
  WithMembershipTest(S, [&](auto contains) {
    for (const int i : S) {
      if (i == skip) continue;
      rows.ForEachMemberEntry(i, S, contains, [&](int j, auto entry) {
        if (j == skip) return;
        if (!symmetric) {
          sum += static_cast<double>(entry);
        } else if (i < j) {
          sum += Doubled(entry);
        } else if (i == j) {
          sum += static_cast<double>(entry);
        }
      });
    }
  });
  return sum;
}

// `sum` plus the pair terms of v with every member of S, v's own included as a pair term.
template <class Rows>
double AddPairTerms(const Rows& rows, int v, const Set& S, double sum) {
  WithMembershipTest(S, [&](auto contains) {
    rows.ForEachPairTerm(v, S, contains, false, [&](int, double term) { sum += term; });
  });
  return sum;
}

// The raw gain of v on S (v not in S) and the raw loss of v from S (v in S). The loss's walk meets v
// itself and adds its diagonal twice, so that sum starts at minus the diagonal.
template <class Rows>
double RawGain(const Rows& rows, int v, const Set& S) {
  return AddPairTerms(rows, v, S, rows.Diagonal(v));
}
template <class Rows>
double RawLoss(const Rows& rows, int v, const Set& S) {
  return AddPairTerms(rows, v, S, 0.0 - rows.Diagonal(v));
}

// The raw value of S + v for v not in S.
template <class Rows>
double RawUnionValue(const Rows& rows, int v, const Set& S) {
  double sum = RawValue(rows, S, -1);
  sum += rows.Diagonal(v);
  return AddPairTerms(rows, v, S, sum);
}

// Growing context: gains[j] is the raw gain of every non-member j (members' entries are 0 after an
// assign and not maintained after), value the raw value of S. S is over exactly n elements.
template <class Rows>
void AssignGrowing(const Rows& rows, const Set& S, std::vector<double>& gains, double& value,
                   std::vector<double>& scratch) {
  const int n = rows.Size();
  value = RawValue(rows, S, -1);
  gains.assign(static_cast<size_t>(n), 0.0);
  WithMembershipTest(S, [&](auto contains) {
    for (int j = 0; j < n; ++j) {
      if (!contains(j)) gains[j] = rows.Diagonal(j);
    }
    for (const int i : S) rows.AddToNonMembers(i, S, contains, gains.data(), scratch);
  });
}

template <class Rows>
void AddToGrowing(const Rows& rows, int v, const Set& S, std::vector<double>& gains, double& value,
                  std::vector<double>& scratch) {
  value += gains[v];
  WithMembershipTest(S, [&](auto contains) { rows.AddToNonMembers(v, S, contains, gains.data(), scratch); });
}

// Shrinking context: losses[j] is the raw loss of every member j, value the raw value of S.
template <class Rows>
void AssignShrinking(const Rows& rows, const Set& S, std::vector<double>& losses, double& value) {
  value = 0.0;
  losses.assign(static_cast<size_t>(rows.Size()), 0.0);
  const bool symmetric = rows.Symmetric();
  double* loss = losses.data();
  WithMembershipTest(S, [&](auto contains) {
    for (const int i : S) {
      rows.ForEachMemberEntry(i, S, contains, [&](int j, auto entry) {
        if (i == j) {
          const double diagonal = static_cast<double>(entry);
          loss[i] += diagonal;
          value += diagonal;
        } else if (!symmetric) {
          rows.AddShrinkingPair(i, j, entry, loss, value);
        } else if (i < j) {
          const double pair = Doubled(entry);
          loss[i] += pair;
          loss[j] += pair;
          value += pair;
        }
      });
    }
  });
}

// The removal of a member v; S is over exactly n elements and still holds v.
template <class Rows>
void RemoveFromShrinking(const Rows& rows, int v, const Set& S, std::vector<double>& losses, double& value) {
  if (S.size() == 1) {
    // The empty set's value exactly, whatever the earlier updates rounded.
    value = 0.0;
    return;
  }
  value -= losses[v];
  double* loss = losses.data();
  WithMembershipTest(S, [&](auto contains) {
    rows.ForEachPairTerm(v, S, contains, true, [&](int j, double term) { loss[j] -= term; });
  });
}

}  // namespace dispersion_internal
}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_DISPERSION_INTERNAL_H
