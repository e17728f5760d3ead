// One implementation of the soft facility-location logic, shared by SoftFacilityLocationFunction (over
// DenseSoftRows) and SoftSparseFacilityLocationFunction (over SparseSoftRows): the per-concept maxima
// and shifted sums of a set, the value, gain and loss of a set built from them, the loss forms that
// keep their digits, and the one-concept steps of the contexts (the rise of a gain, the growing
// context's add, the fall of a loss, the shrinking context's removal with its rescale or re-sum).
// What differs between the two classes is how a row is read: every entry of a dense row, or the
// stored entries of a compressed sparse row, where a missing entry is 0 and its term in a concept's
// sum is the null term. That is the row-access policy, and each policy keeps its own class's order
// of addition, so that every value is the same to the bit. The argument checks stay in the public
// classes, whose messages name their own files and functions.
// Included only by the two classes' .cc files, which instantiate it for float and double.
#ifndef TARNELLA_FUNCTIONS_SOFT_FACILITY_LOCATION_INTERNAL_H
#define TARNELLA_FUNCTIONS_SOFT_FACILITY_LOCATION_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "functions/FacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/set_argument_checks.h"
#include "matrixvector/eigen_types.h"
#include "sets/Set.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace soft_facility_location_internal {

using facility_location_internal::UpdateMaxAndSecond;

// The losses of both soft forms, concept by concept, from a concept's sum Z shifted to its maximum.
// Both are written so that no digits cancel. Where the plain ratio loses less than a part in 10^13
// it is kept, so that those losses keep the values they have always had.

// The fall of log Z when a term e that is not the concept's sole maximum leaves Z: log(Z / (Z - e)).
// The rounding of that ratio, a few ulps of 1, is large against its logarithm where e is small
// against the rest Z - e (up to 2^-52 x 256 relative at e = (Z - e) / 256, and all of it once e is
// below an ulp of Z); log1p(e / (Z - e)) keeps every digit.
inline double LogFallOfTerm(double sum, double term) {
  const double rest = sum - term;
  if (term < rest * (1.0 / 256)) return std::log1p(term / rest);
  return std::log(sum / rest);
}

// The fall of log Z when the member that alone holds the concept's maximum leaves (its term in Z is
// exp(0) = 1) and the maximum falls by `shift` softnesses; the caller adds the fall of the maximum
// itself. With R the sum of the remaining members and the null term, shifted to the new maximum,
// Z - 1 = R exp(-shift), and the fall is log(exp(-shift) Z / (Z - 1)) = log1p(R exp(-shift)) - log R.
// While Z keeps a tenth besides the member's own 1, Z - 1 is accurate; below that it keeps only the
// rounding of Z (nothing at all once R exp(-shift) is under half an ulp of 1), and `rest_sum` sums R
// anew from the members.
template <class RestSum>
double LogFallOfSoleMaximum(double sum, double shift, const RestSum& rest_sum) {
  if (sum > 1.1) {
    const double t = std::exp(-shift) * sum;
    return t > 0.0 ? std::log(t / (sum - 1.0)) : 0.0;
  }
  const double rest = rest_sum();
  return std::log1p(rest * std::exp(-shift)) - std::log(rest);
}

// One concept's steps. r is 1/s; a concept's state is its maximum m (floored at 0) and its sum z of
// the members' terms and the null term, each shifted by m. Each runs once per concept of every gain
// or loss a context is asked, so they are always inlined into the concept loops, as the loops were
// written before they were shared.

// The rise of log z when a term e = exp((x - m) r) of an entry x <= m joins.
inline double LogRiseOfTerm(double term, double sum) { return std::log((term + sum) / sum); }

// The rise of log z when an entry x joins; where x is above m the sum is shifted to x, and the rise
// of the maximum goes to `rises`.
template <class T>
[[gnu::always_inline]] inline double LogRiseOfEntry(T x, T maximum, double sum, double r, double& rises) {
  if (x > maximum) {
    rises += static_cast<double>(x - maximum);
    return std::log((std::exp(static_cast<double>(maximum - x) * r) * sum + 1.0) / sum);
  }
  return LogRiseOfTerm(std::exp(static_cast<double>(x - maximum) * r), sum);
}

// The growing context's add of an entry x: true where it raises the maximum.
template <class T>
[[gnu::always_inline]] inline bool AddEntry(T x, T& maximum, double& sum, double r) {
  if (x > maximum) {
    sum = std::exp(static_cast<double>(maximum - x) * r) * sum + 1.0;
    maximum = x;
    return true;
  }
  sum = std::exp(static_cast<double>(x - maximum) * r) + sum;
  return false;
}

// The fall of log z when the entry x leaves. Where it `holds_maximum`, the maximum falls to `below`
// (into `falls`) and the sum is that of a sole maximum; `below` may be wider than T, and the fall
// is then taken in that type.
template <class T, class Below, class RestSum>
[[gnu::always_inline]] inline double LogFallOfEntry(bool holds_maximum, T x, T maximum, Below below,
                                                    double sum, double r, double& falls,
                                                    const RestSum& rest_sum) {
  if (holds_maximum) {
    const double shift = static_cast<double>(maximum - below);
    falls += shift;
    return LogFallOfSoleMaximum(sum, shift * r, rest_sum);
  }
  return LogFallOfTerm(sum, std::exp(static_cast<double>(x - maximum) * r));
}

// The shrinking context's removal of member v's entry x from a concept whose state also keeps the
// second maximum (with multiplicity, floored at 0; it may be wider than T). Where x is neither
// maximum the term alone leaves; else both maxima are found anew over the other members of S, read
// by `entry_of(u)`. `skip_idle` passes over a concept where x is 0 and no member has a positive
// entry besides the maximum's: neither maximum can move and the term leaves as above, so the record
// comes out the same. Returns true where the maxima were found anew.
template <class T, class Second, class EntryOf>
[[gnu::always_inline]] inline bool RemoveEntry(T x, T& maximum, Second& second, double& sum, double r,
                                               const Set& S, int v, const EntryOf& entry_of, bool skip_idle) {
  const T old_maximum = maximum;
  bool recompute = x == second || x == old_maximum;
  if (recompute && skip_idle && x == T(0) && second == Second(0)) recompute = false;
  if (!recompute) {
    if (sum > 1.0) sum = sum - std::exp(static_cast<double>(x - old_maximum) * r);
    return false;
  }
  T new_maximum = T(0);
  Second new_second = Second(0);
  for (const int u : S) {
    if (u != v) UpdateMaxAndSecond(entry_of(u), new_maximum, new_second);
  }
  maximum = new_maximum;
  second = new_second;
  if (old_maximum > new_maximum) {
    // v held the maximum alone: shift the sum to the new maximum. Rescaling is only accurate while
    // the sum keeps enough of the other members' terms and the shift is small; otherwise (a sum
    // worn down to v's own term included) it is rebuilt from the remaining members.
    const double e = static_cast<double>(old_maximum - new_maximum) * r;
    if (sum > 1.1 && e < 3.549) {
      sum = (sum - 1.0) * std::exp(e);
    } else {
      sum = std::exp(-r * static_cast<double>(new_maximum));
      for (const int u : S) {
        if (u != v) sum = std::exp(static_cast<double>(entry_of(u) - new_maximum) * r) + sum;
      }
    }
  } else if (sum > 1.0) {
    sum = sum - std::exp(static_cast<double>(x - old_maximum) * r);
  }
  return true;
}

// The per-concept state of a set: maxima (floored at 0), null terms exp(-m r) and the sums of the
// members' terms, without the set's own null term (added last, as every form adds it).
template <class T>
struct ConceptSums {
  std::vector<T> maxima;
  std::vector<double> null_terms;
  std::vector<double> sums;
};

// A policy gives:
//   Concepts(), Entry(i, j): M(i,j), stored or 0;
//   FoldMaxima(each_row, maxima): the largest entries of the rows that each_row(visit) visits;
//   FoldMaximaAndSeconds(S, maxima, seconds): also the second maxima;
//   AddShiftedSums(each_row, count, r, state): state's null terms and sums from its maxima;
//   EntriesOf(v): a walk whose Next(j, x) gives v's entry in concept j (0 where not stored) for
//     j = 0, 1, ... in turn and says whether it is stored;
//   ForEachStored(v, f): f(j, x) for the stored entries of row v;
//   RestSum(S, v, j, maximum, r): the sum of concept j over S's members other than v and the null
//     term, shifted to `maximum` (the largest of their entries in j, greater than 0).

// A dense row-major matrix: every entry is stored; sums add each row's term in the order visited.
template <class T>
class DenseSoftRows {
 public:
  DenseSoftRows(const T* data, std::ptrdiff_t concepts) : data_(data), concepts_(concepts) {}

  size_t Concepts() const { return static_cast<size_t>(concepts_); }
  const T* Row(int i) const { return data_ + static_cast<std::ptrdiff_t>(i) * concepts_; }
  T Entry(int i, size_t j) const { return Row(i)[j]; }

  template <class EachRow, class Maxima>
  void FoldMaxima(const EachRow& each_row, Maxima& maxima) const {
    const size_t m = maxima.size();
    each_row([&](int i) {
      const T* row = Row(i);
      for (size_t j = 0; j < m; ++j) {
        if (row[j] > maxima[j]) maxima[j] = row[j];
      }
    });
  }

  template <class Maxima, class Seconds>
  void FoldMaximaAndSeconds(const Set& S, Maxima& maxima, Seconds& seconds) const {
    const size_t m = maxima.size();
    for (const int i : S) {
      const T* row = Row(i);
      for (size_t j = 0; j < m; ++j) UpdateMaxAndSecond(row[j], maxima[j], seconds[j]);
    }
  }

  template <class EachRow, class State>
  void AddShiftedSums(const EachRow& each_row, int, double r, State& state) const {
    // Only a ConceptSums reaches the dense form; its rows' loop runs over plain arrays.
    const size_t m = state.maxima.size();
    const T* maxima = state.maxima.data();
    double* sums = state.sums.data();
    for (size_t j = 0; j < m; ++j) {
      state.null_terms[j] = std::exp(-r * static_cast<double>(maxima[j]));
      sums[j] = 0.0;
    }
    each_row([&](int i) {
      const T* row = Row(i);
      for (size_t j = 0; j < m; ++j) sums[j] += std::exp(static_cast<double>(row[j] - maxima[j]) * r);
    });
  }

  // Row v's entries, concept by concept: Next(j, x) for j = 0, 1, ... in turn.
  struct EntryWalk {
    const T* row;
    bool Next(size_t j, T& x) {
      x = row[j];
      return true;
    }
  };
  EntryWalk EntriesOf(int v) const { return EntryWalk{Row(v)}; }

  template <class F>
  void ForEachStored(int v, F&& f) const {
    const T* row = Row(v);
    for (size_t j = 0; j < Concepts(); ++j) f(j, row[j]);
  }

  double RestSum(const Set& S, int v, size_t j, T maximum, double r) const {
    double rest = std::exp(-r * static_cast<double>(maximum));
    for (const int u : S) {
      if (u != v) rest += std::exp(static_cast<double>(Row(u)[j] - maximum) * r);
    }
    return rest;
  }

 private:
  const T* data_;
  std::ptrdiff_t concepts_;
};

// A compressed (or uncompressed) row-major sparse matrix: only the stored entries are read, in
// ascending column order. A row without an entry in a concept adds the null term there, so a sum
// starts at the null term times the number of rows and each stored entry swaps its row's null term
// for its own term.
template <class T>
class SparseSoftRows {
 public:
  explicit SparseSoftRows(const RowMajorSparseMatrix<T>& matrix) : matrix_(&matrix) {}

  size_t Concepts() const { return static_cast<size_t>(matrix_->cols()); }
  facility_location_internal::SparseRow<T> Row(int i) const {
    return facility_location_internal::RowOf(*matrix_, i);
  }
  T Entry(int i, size_t j) const {
    return facility_location_internal::StoredOrZero(*matrix_, i, static_cast<int>(j));
  }

  template <class EachRow, class Maxima>
  void FoldMaxima(const EachRow& each_row, Maxima& maxima) const {
    each_row([&](int i) {
      const facility_location_internal::SparseRow<T> row = Row(i);
      for (int k = 0; k < row.count; ++k) {
        if (row.values[k] > maxima[row.columns[k]]) maxima[row.columns[k]] = row.values[k];
      }
    });
  }

  template <class Maxima, class Seconds>
  void FoldMaximaAndSeconds(const Set& S, Maxima& maxima, Seconds& seconds) const {
    for (const int i : S) {
      const facility_location_internal::SparseRow<T> row = Row(i);
      for (int k = 0; k < row.count; ++k) {
        UpdateMaxAndSecond(row.values[k], maxima[row.columns[k]], seconds[row.columns[k]]);
      }
    }
  }

  template <class EachRow, class State>
  void AddShiftedSums(const EachRow& each_row, int count, double r, State& state) const {
    const size_t m = state.maxima.size();
    for (size_t j = 0; j < m; ++j) {
      state.null_terms[j] = std::exp(-r * static_cast<double>(state.maxima[j]));
      state.sums[j] = state.null_terms[j] * static_cast<double>(count);
    }
    each_row([&](int i) {
      const facility_location_internal::SparseRow<T> row = Row(i);
      for (int k = 0; k < row.count; ++k) {
        const int j = row.columns[k];
        state.sums[j] =
            (std::exp(static_cast<double>(row.values[k] - state.maxima[j]) * r) - state.null_terms[j]) +
            state.sums[j];
      }
    });
  }

  // Row v's entries, concept by concept: Next(j, x) for j = 0, 1, ... in turn sets x, 0 where row v
  // stores nothing, and says whether it is stored.
  struct EntryWalk {
    facility_location_internal::SparseRow<T> row;
    int k;
    bool Next(size_t j, T& x) {
      if (k < row.count && row.columns[k] == static_cast<int>(j)) {
        x = row.values[k++];
        return true;
      }
      x = T(0);
      return false;
    }
  };
  EntryWalk EntriesOf(int v) const { return EntryWalk{Row(v), 0}; }

  template <class F>
  void ForEachStored(int v, F&& f) const {
    const facility_location_internal::SparseRow<T> row = Row(v);
    for (int k = 0; k < row.count; ++k) f(static_cast<size_t>(row.columns[k]), row.values[k]);
  }

  // Each member without a positive entry adds the null term, as does the set's own shift: counted,
  // not summed, so that only the stored entries cost an exp.
  double RestSum(const Set& S, int v, size_t j, T maximum, double r) const {
    double null_terms = 1.0;
    double stored = 0.0;
    for (const int u : S) {
      if (u == v) continue;
      const T y = Entry(u, j);
      if (y == T(0)) {
        null_terms += 1.0;
      } else {
        stored += std::exp(static_cast<double>(y - maximum) * r);
      }
    }
    return std::exp(-r * static_cast<double>(maximum)) * null_terms + stored;
  }

 private:
  const RowMajorSparseMatrix<T>* matrix_;
};

// The rest that a loss of v from S leaves in concept j, shifted to `maximum`. Members without a
// positive entry in j each add exp(0) = 1, as does the null term.
template <class Rows, class T>
double RestSum(const Rows& rows, const Set& S, int v, size_t j, T maximum, double r) {
  if (maximum == T(0)) return static_cast<double>(S.size());
  return rows.RestSum(S, v, j, maximum, r);
}

// The state of the `count` rows that each_row visits (in its order, twice).
template <class Rows, class T, class EachRow>
void FillConceptSums(const Rows& rows, const EachRow& each_row, int count, double r, ConceptSums<T>& state) {
  const size_t m = rows.Concepts();
  state.maxima.assign(m, T(0));
  state.null_terms.assign(m, 0.0);
  state.sums.assign(m, 0.0);
  rows.FoldMaxima(each_row, state.maxima);
  rows.AddShiftedSums(each_row, count, r, state);
}

// Visits the members of S but `skip`, then `extra` where it is not -1.
inline auto MembersOf(const Set& S, int skip, int extra) {
  return [&S, skip, extra](const auto& visit) {
    for (const int i : S) {
      if (i != skip) visit(i);
    }
    if (extra != -1) visit(extra);
  };
}

// A function's scales: r = 1/s, the softness s and the normaliser c.
struct Scales {
  double r;
  double s;
  double c;
};

// The value of the members of S but `skip`, and `extra`; either may be -1 for none.
template <class Rows>
double ValueOfMembers(const Rows& rows, const Set& S, int skip, int extra, const Scales& k) {
  using T = std::decay_t<decltype(rows.Entry(0, 0))>;
  const int count = S.size() - (skip != -1 ? 1 : 0) + (extra != -1 ? 1 : 0);
  ConceptSums<T> state;
  FillConceptSums(rows, MembersOf(S, skip, extra), count, k.r, state);
  double a = 0.0;
  double b = 0.0;
  for (size_t j = 0; j < state.maxima.size(); ++j) {
    a += static_cast<double>(state.maxima[j]);
    b += std::log(state.null_terms[j] + state.sums[j]);
  }
  return (b * k.s + a) * k.c;
}

// The state of S, then term(j, x, stored, z, state, a) for every concept j of v, with x v's entry
// and z the concept's sum: each returns the change of log z and adds the change of the maximum to a.
template <class Rows, class Term>
double ChangeOnSet(const Rows& rows, int v, const Set& S, const Scales& k, const Term& term) {
  using T = std::decay_t<decltype(rows.Entry(0, 0))>;
  ConceptSums<T> state;
  FillConceptSums(rows, MembersOf(S, -1, -1), S.size(), k.r, state);
  double a = 0.0;
  double b = 0.0;
  auto entries = rows.EntriesOf(v);
  for (size_t j = 0; j < state.maxima.size(); ++j) {
    T x;
    const bool stored = entries.Next(j, x);
    b += term(j, x, stored, state.sums[j] + state.null_terms[j], state, a);
  }
  return (b * k.s + a) * k.c;
}

// f(S + v) - f(S) for v not in S: one log ratio per concept.
template <class Rows>
double GainOnSet(const Rows& rows, int v, const Set& S, const Scales& k) {
  return ChangeOnSet(
      rows, v, S, k, [&](size_t j, auto x, bool stored, double z, const auto& state, double& a) {
        return stored ? LogRiseOfEntry(x, state.maxima[j], z, k.r, a) : LogRiseOfTerm(state.null_terms[j], z);
      });
}

// f(S) - f(S - v) for v in S: the maxima with and without v, then one fall per concept.
template <class Rows>
double LossOnSet(const Rows& rows, int v, const Set& S, const Scales& k) {
  using T = std::decay_t<decltype(rows.Entry(0, 0))>;
  std::vector<T> without(rows.Concepts(), T(0));
  rows.FoldMaxima(MembersOf(S, v, -1), without);
  return ChangeOnSet(rows, v, S, k, [&](size_t j, T x, bool stored, double z, const auto& state, double& a) {
    // Where v stores nothing it adds the null term, and holds no maximum.
    if (!stored) return LogFallOfTerm(z, state.null_terms[j]);
    return LogFallOfEntry(state.maxima[j] > without[j], x, state.maxima[j], without[j], z, k.r, a,
                          [&] { return RestSum(rows, S, v, j, without[j], k.r); });
  });
}

// A context's state for S, in `state` (indexed like ConceptSums, m entries): maxima (and, where
// `seconds` is given, second maxima), null terms and the full sums, null term included; then
// `finish(j)` for each concept in turn, once its sum is whole. Returns s * sum of log z + sum of m.
template <class Rows, class State, class Seconds, class Finish>
double AssignConceptSums(const Rows& rows, const Set& S, const Scales& k, State& state, Seconds* seconds,
                         const Finish& finish) {
  using T = std::decay_t<decltype(rows.Entry(0, 0))>;
  const size_t m = rows.Concepts();
  if (seconds != nullptr) {
    for (size_t j = 0; j < m; ++j) {
      state.maxima[j] = T(0);
      (*seconds)[j] = 0;
    }
    rows.FoldMaximaAndSeconds(S, state.maxima, *seconds);
  } else {
    for (size_t j = 0; j < m; ++j) state.maxima[j] = T(0);
    rows.FoldMaxima(MembersOf(S, -1, -1), state.maxima);
  }
  rows.AddShiftedSums(MembersOf(S, -1, -1), S.size(), k.r, state);
  double logs = 0.0;
  double maxima_sum = 0.0;
  for (size_t j = 0; j < m; ++j) {
    state.sums[j] += state.null_terms[j];
    logs += std::log(state.sums[j]);
    maxima_sum += static_cast<double>(state.maxima[j]);
    finish(j);
  }
  return logs * k.s + maxima_sum;
}

// The same into a context's own maxima and sums (m entries each), with the null terms in scratch.
template <class Rows, class T>
double AssignConceptVectors(const Rows& rows, const Set& S, const Scales& k, std::vector<T>& maxima,
                            std::vector<T>* seconds, std::vector<double>& sums) {
  ConceptSums<T> state{std::move(maxima), std::vector<double>(rows.Concepts()), std::move(sums)};
  const double value = AssignConceptSums(rows, S, k, state, seconds, [](size_t) {});
  maxima = std::move(state.maxima);
  sums = std::move(state.sums);
  return value;
}

// One field of every record of a context, indexed as a vector of that field.
template <class Record, class Field, Field Record::*kMember>
struct FieldOf {
  Record* records;
  size_t count;
  Field& operator[](size_t j) const { return records[j].*kMember; }
  size_t size() const { return count; }
};

// The maxima, null terms and sums of a context that keeps one record per concept.
template <class Record, class T>
struct RecordSums {
  explicit RecordSums(std::vector<Record>& records)
      : maxima{records.data(), records.size()},
        null_terms{records.data(), records.size()},
        sums{records.data(), records.size()} {}
  FieldOf<Record, T, &Record::maximum> maxima;
  FieldOf<Record, double, &Record::null_term> null_terms;
  FieldOf<Record, double, &Record::concept_exp_sum> sums;
};

// The set evaluations of both classes, f being the function: the argument checks report at `at`,
// the caller's file and operation.
struct Location {
  const char* file;
  const char* function;
  uint64_t line;
};

inline void CheckSet(const Set& S, int n, const Location& at) {
  set_argument_checks::RefuseLargerGroundSet(S, n, at.file, at.function, at.line);
}
inline void CheckElement(int v, int n, const Location& at) {
  set_argument_checks::RefuseInvalidElement(v, n, at.file, at.function, at.line);
}

template <class F, class Rows>
double Evaluate(const F& f, const Rows& rows, const Set& S, const Scales& k, const Location& at) {
  if (S.size() == 0) return 0.0;
  if (S.size() == 1) return f.Evaluate(*S.begin());
  CheckSet(S, f.GroundSetSize(), at);
  return ValueOfMembers(rows, S, -1, -1, k);
}

template <class F, class Rows>
double EvaluateUnion(const F& f, const Rows& rows, int v, const Set& S, const Scales& k, const Location& at) {
  if (S.size() == 0) return f.Evaluate(v);
  if (S.contains(v)) return f.Evaluate(S);
  CheckSet(S, f.GroundSetSize(), at);
  CheckElement(v, f.GroundSetSize(), at);
  return ValueOfMembers(rows, S, -1, v, k);
}

template <class F, class Rows>
double EvaluateAfterSubtraction(const F& f, const Rows& rows, const Set& S, int v, const Scales& k,
                                const Location& at) {
  CheckSet(S, f.GroundSetSize(), at);
  CheckElement(v, f.GroundSetSize(), at);
  if (!S.contains(v)) return f.Evaluate(S);
  return ValueOfMembers(rows, S, v, -1, k);
}

// The union (or, where `union_of` is false, the difference) of two sets over the larger of their
// ground sets, evaluated.
template <class F>
double EvaluateOfTwoSets(const F& f, const Set& A, const Set& B, bool union_of, const Location& at) {
  CheckSet(A, f.GroundSetSize(), at);
  CheckSet(B, f.GroundSetSize(), at);
  UnorderedHashSet result(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  if (union_of) {
    SetUnionInto(A, B, result);
  } else {
    SetDifferenceInto(A, B, result);
  }
  return f.Evaluate(static_cast<const Set&>(result));
}

template <class F, class Rows>
double Gain(const F& f, const Rows& rows, int v, const Set& S, const Scales& k, const Location& at) {
  CheckSet(S, f.GroundSetSize(), at);
  CheckElement(v, f.GroundSetSize(), at);
  if (S.contains(v)) return 0.0;
  return GainOnSet(rows, v, S, k);
}

template <class F, class Rows>
double Loss(const F& f, const Rows& rows, int v, const Set& S, const Scales& k, const Location& at) {
  CheckSet(S, f.GroundSetSize(), at);
  CheckElement(v, f.GroundSetSize(), at);
  if (!S.contains(v)) return 0.0;
  return LossOnSet(rows, v, S, k);
}

}  // namespace soft_facility_location_internal
}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SOFT_FACILITY_LOCATION_INTERNAL_H
