// One implementation of the hard facility location logic, shared by FacilityLocationFunction (over
// DenseRows) and SparseFacilityLocationFunction (over SparseRows) through HardFacilityLocationBase:
// the per-concept maxima of a set and its value, the union, subtraction, gain and loss forms, the
// growing context's assign, gain and add, and the shrinking context's assign, second-maximum
// bookkeeping, subset loss and removal walk. What differs between the two classes is how a row is
// read (every concept of a dense row, the stored entries of a sparse one) and, with it, how a context
// sums a gain, how an addition updates the value and how a loss is summed; that is the row-access
// policy, and each policy keeps its own class's order of addition, so that every value is the same to
// the bit. The argument checks are the callers'. Included only by .cc files (the two classes' and
// HardFacilityLocationBase.cc), which instantiate it for float and double.
#ifndef TARNELLA_FUNCTIONS_FACILITY_LOCATION_INTERNAL_H
#define TARNELLA_FUNCTIONS_FACILITY_LOCATION_INTERNAL_H

#include <Eigen/Core>
#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "functions/FacilityLocationFunction.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/Set.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace facility_location_internal {

// x when x > 0, else 0 (NaN included), without a branch: maxss/maxsd return their second operand
// unless the first is greater.
template <class T>
T PositivePart(T x) {
#ifdef __SSE2__
  if constexpr (std::is_same_v<T, float>) {
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()));
  } else {
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()));
  }
#else
  return x > T(0) ? x : T(0);
#endif
}

#ifdef __SSE2__
// The SSE2 registers of T: kWidth lanes each, so 4 / kWidth of them hold four partial sums. The
// dense value check, column maxima and gains read their rows through them.
template <class T>
struct SseLanes;

template <>
struct SseLanes<float> {
  using Reg = __m128;
  static constexpr int kWidth = 4;
  static Reg Zero() { return _mm_setzero_ps(); }
  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, Reg a) { _mm_storeu_ps(p, a); }
  static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
  // maxps(a, b) is a > b ? a : b, the strict rule of the maxima (NaN included).
  static Reg Max(Reg a, Reg b) { return _mm_max_ps(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_ps(a, b); }
  static bool Any(Reg a) { return _mm_movemask_ps(a) != 0; }
  // max(row - maxima, 0); maxps returns its second operand, 0, when either operand is NaN.
  static Reg Rise(const float* row, const float* maxima) {
    return _mm_max_ps(_mm_sub_ps(Load(row), Load(maxima)), _mm_setzero_ps());
  }
  // All ones in the lanes of the entries the constructors refuse: "not greater or equal" to 0 holds
  // for a negative entry and a NaN, greater than the largest finite value for +Inf.
  static Reg Refused(Reg a) {
    return _mm_or_ps(_mm_cmpnge_ps(a, _mm_setzero_ps()),
                     _mm_cmpgt_ps(a, _mm_set1_ps(std::numeric_limits<float>::max())));
  }
};

template <>
struct SseLanes<double> {
  using Reg = __m128d;
  static constexpr int kWidth = 2;
  static Reg Zero() { return _mm_setzero_pd(); }
  static Reg Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, Reg a) { _mm_storeu_pd(p, a); }
  static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
  static Reg Max(Reg a, Reg b) { return _mm_max_pd(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_pd(a, b); }
  static bool Any(Reg a) { return _mm_movemask_pd(a) != 0; }
  static Reg Rise(const double* row, const double* maxima) {
    return _mm_max_pd(_mm_sub_pd(Load(row), Load(maxima)), _mm_setzero_pd());
  }
  static Reg Refused(Reg a) {
    return _mm_or_pd(_mm_cmpnge_pd(a, _mm_setzero_pd()),
                     _mm_cmpgt_pd(a, _mm_set1_pd(std::numeric_limits<double>::max())));
  }
};

#endif

// The sum of the rises max(row[j] - maxima[j], 0) in T, in four partial sums p0..p3: the first
// 4*floor(m/4) concepts go to p[j mod 4], a remaining pair to p0 and p1, a last odd one to p0, and
// the total is ((p0 + p1) + p2) + p3. The order is kept so that the gain is the same to the last bit
// on every build. A concept whose entry is not above its maximum adds nothing (NaN included).
template <class T>
T SumOfRises(const T* row, const T* maxima, Eigen::Index m) {
  T p[4] = {T(0), T(0), T(0), T(0)};
  Eigen::Index j = 0;
#ifdef __SSE2__
  // The whole blocks of four concepts: p0.. in `low`, and for double p2, p3 in `high`, register r
  // of a step going to r mod 2. Each lane is one chain of additions in concept order, so unrolling
  // (four registers, 64 bytes of the row, a step) changes no rounding; the prefetch runs a few lines
  // ahead of the row (into the next row near its end), which keeps a greedy step's front-to-back
  // walk over the rows streaming.
  using Lanes = SseLanes<T>;
  using Reg = typename Lanes::Reg;
  constexpr int kWidth = Lanes::kWidth;
  Reg low = Lanes::Zero();
  Reg high = Lanes::Zero();
  const auto add = [&low, &high](int r, Reg rise) {
    if (kWidth == 4 || r % 2 == 0) {
      low = Lanes::Add(low, rise);
    } else {
      high = Lanes::Add(high, rise);
    }
  };
  for (; j + 4 * kWidth <= m; j += 4 * kWidth) {
    _mm_prefetch(reinterpret_cast<const char*>(row + j) + 1024, _MM_HINT_T0);
    const Reg r0 = Lanes::Rise(row + j, maxima + j);
    const Reg r1 = Lanes::Rise(row + j + kWidth, maxima + j + kWidth);
    const Reg r2 = Lanes::Rise(row + j + 2 * kWidth, maxima + j + 2 * kWidth);
    const Reg r3 = Lanes::Rise(row + j + 3 * kWidth, maxima + j + 3 * kWidth);
    add(0, r0);
    add(1, r1);
    add(2, r2);
    add(3, r3);
  }
  for (; j + 4 <= m; j += 4) {
    add(0, Lanes::Rise(row + j, maxima + j));
    if (kWidth == 2) add(1, Lanes::Rise(row + j + kWidth, maxima + j + kWidth));
  }
  Lanes::Store(p, low);
  if (kWidth == 2) Lanes::Store(p + kWidth, high);
#else
  for (; j + 4 <= m; j += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      if (row[j + lane] > maxima[j + lane]) p[lane] += row[j + lane] - maxima[j + lane];
    }
  }
#endif
  if (m - j >= 2) {
    if (row[j] > maxima[j]) p[0] += row[j] - maxima[j];
    if (row[j + 1] > maxima[j + 1]) p[1] += row[j + 1] - maxima[j + 1];
    j += 2;
  }
  if (j < m && row[j] > maxima[j]) p[0] += row[j] - maxima[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

// A policy gives:
//   Value, the entry type; kWalksEveryConcept, whether a row walk visits every concept;
//   NumberOfConcepts(); At(i, j): M(i,j), stored or 0;
//   ForEachEntry(i, f): f(j, M(i,j)) for the entries of row i, in ascending column order;
//   RawLossOf(with, without): the raw loss from the maxima with and without an element;
//   ContextRises(v, maxima): the raw gain of v over a growing context's maxima.

// A dense row-major block: a row walk reads all m concepts.
template <class T>
class DenseRows {
 public:
  using Value = T;
  static constexpr bool kWalksEveryConcept = true;

  DenseRows(const T* data, Eigen::Index cols) : data_(data), cols_(cols) {}

  int NumberOfConcepts() const { return static_cast<int>(cols_); }
  const T* Row(int i) const { return data_ + static_cast<Eigen::Index>(i) * cols_; }
  T At(int i, int j) const { return Row(i)[j]; }

  template <class F>
  void ForEachEntry(int i, F&& f) const {
    const T* row = Row(i);
    for (Eigen::Index j = 0; j < cols_; ++j) f(j, row[j]);
  }

  // Each concept's drop formed in T, the drops summed in double in concept order.
  static double RawLossOf(const std::vector<T>& with, const std::vector<T>& without) {
    double sum = 0.0;
    for (size_t j = 0; j < with.size(); ++j) sum += static_cast<double>(with[j] - without[j]);
    return sum;
  }

  // The rises summed in T in four partial sums (SumOfRises), the context's hot loop.
  double ContextRises(int v, const T* maxima) const {
    return static_cast<double>(SumOfRises<T>(Row(v), maxima, cols_));
  }

 private:
  const T* data_;
  Eigen::Index cols_;
};

// A compressed (or uncompressed) row-major sparse matrix: a row walk reads only the stored entries;
// single entries are looked up within one row.
template <class T>
class SparseRows {
 public:
  using Value = T;
  static constexpr bool kWalksEveryConcept = false;

  explicit SparseRows(const RowMajorSparseMatrix<T>& matrix) : matrix_(&matrix) {}

  int NumberOfConcepts() const { return static_cast<int>(matrix_->cols()); }
  T At(int i, int j) const { return StoredOrZero(*matrix_, i, j); }

  template <class F>
  void ForEachEntry(int i, F&& f) const {
    const SparseRow<T> row = RowOf(*matrix_, i);
    for (int k = 0; k < row.count; ++k) f(row.columns[k], row.values[k]);
  }

  // The two values summed apart, then subtracted.
  static double RawLossOf(const std::vector<T>& with, const std::vector<T>& without) {
    return SumInDouble(with) - SumInDouble(without);
  }

  // The rises of the stored entries summed in double (RisesInDouble below).
  double ContextRises(int v, const T* maxima) const;

 private:
  const RowMajorSparseMatrix<T>* matrix_;
};

// How the shared logic reads each public class's matrix.
template <class T>
DenseRows<T> RowsOf(const FacilityLocationFunction<T>& function) {
  return {function.MatrixView().data(), function.MatrixView().cols()};
}
template <class T>
SparseRows<T> RowsOf(const SparseFacilityLocationFunction<T>& function) {
  return SparseRows<T>(function.SparseMatrix());
}

// Raises maxima[j] to row i's entry where that entry is strictly larger (so NaN never replaces one).
template <class Rows, class T>
void FoldRow(const Rows& rows, int i, T* maxima) {
  rows.ForEachEntry(i, [maxima](auto j, T x) {
    if (x > maxima[j]) maxima[j] = x;
  });
}

// The maxima of S's members other than `skip`, floored at 0.
template <class Rows>
std::vector<typename Rows::Value> MaximaOf(const Rows& rows, const Set& S, int skip) {
  std::vector<typename Rows::Value> maxima(static_cast<size_t>(rows.NumberOfConcepts()),
                                           typename Rows::Value(0));
  for (const int i : S) {
    if (i != skip) FoldRow(rows, i, maxima.data());
  }
  return maxima;
}

// The raw value (without c) of a singleton: row v's entries summed in double.
template <class Rows>
double RawRowSum(const Rows& rows, int v) {
  double sum = 0.0;
  rows.ForEachEntry(v, [&sum](auto, typename Rows::Value x) { sum += static_cast<double>(x); });
  return sum;
}

// The raw value of S with the element `skip` left out.
template <class Rows>
double RawValue(const Rows& rows, const Set& S, int skip) {
  return SumInDouble(MaximaOf(rows, S, skip));
}

// The raw value of S + v.
template <class Rows>
double RawUnionValue(const Rows& rows, int v, const Set& S) {
  const bool contained = S.contains(v);
  std::vector<typename Rows::Value> maxima = MaximaOf(rows, S, -1);
  if (!contained) FoldRow(rows, v, maxima.data());
  return SumInDouble(maxima);
}

// The double sum, in row order, of the rises of row v's entries above the maxima. An entry that is
// not above its maximum adds +0.0, which leaves the sum as it is; without a branch, since whether an
// entry rises is as good as random.
template <class Rows, class T>
double RisesInDouble(const Rows& rows, int v, const T* maxima) {
  double sum = 0.0;
  rows.ForEachEntry(v,
                    [&sum, maxima](auto j, T x) { sum += static_cast<double>(PositivePart(x - maxima[j])); });
  return sum;
}

template <class T>
double SparseRows<T>::ContextRises(int v, const T* maxima) const {
  return RisesInDouble(*this, v, maxima);
}

// The raw gain of v on S (v not in S) and the raw loss of v from S (v in S).
template <class Rows>
double RawGain(const Rows& rows, int v, const Set& S) {
  return RisesInDouble(rows, v, MaximaOf(rows, S, -1).data());
}
template <class Rows>
double RawLoss(const Rows& rows, int v, const Set& S) {
  return Rows::RawLossOf(MaximaOf(rows, S, -1), MaximaOf(rows, S, v));
}

// A ∪ B and A \ B over the larger of their ground sets, for the two-set evaluations.
inline UnorderedHashSet UnionOf(const Set& A, const Set& B) {
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return both;
}
inline UnorderedHashSet DifferenceOf(const Set& A, const Set& B) {
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return difference;
}

// Growing context: maxima[j] is the maximum of concept j over S (floored at 0), value the raw value
// of S, re-formed from scratch.
template <class Rows>
void AssignGrowing(const Rows& rows, const Set& S, std::vector<typename Rows::Value>& maxima, double& value) {
  value = 0.0;
  std::fill(maxima.begin(), maxima.end(), typename Rows::Value(0));
  if (S.size() == 0) return;
  for (const int i : S) FoldRow(rows, i, maxima.data());
  value = SumInDouble(maxima);
}

// The addition of v; true when some maximum rose. A walk over every concept sums the maxima afresh at
// no extra cost, which keeps the value equal to an assignment's bit for bit; a walk over stored
// entries adds only the rises, so that an addition costs one pass over the row, not over all m.
template <class Rows>
bool AddToGrowing(const Rows& rows, int v, std::vector<typename Rows::Value>& maxima, double& value) {
  using T = typename Rows::Value;
  T* maximum = maxima.data();
  bool changed = false;
  double sum = Rows::kWalksEveryConcept ? 0.0 : value;
  rows.ForEachEntry(v, [&](auto j, T x) {
    if constexpr (Rows::kWalksEveryConcept) {
      if (x > maximum[j]) {
        maximum[j] = x;
        changed = true;
      }
      sum += static_cast<double>(maximum[j]);
    } else {
      if (x > maximum[j]) {
        sum += static_cast<double>(x) - static_cast<double>(maximum[j]);
        maximum[j] = x;
        changed = true;
      }
    }
  });
  value = sum;
  return changed;
}

// Shrinking context: maxima and second maxima (with multiplicity, floored at 0) per concept over S,
// value the raw value of S.
template <class Rows>
void AssignShrinking(const Rows& rows, const Set& S, std::vector<typename Rows::Value>& maxima,
                     std::vector<typename Rows::Value>& second_maxima, double& value) {
  using T = typename Rows::Value;
  std::fill(maxima.begin(), maxima.end(), T(0));
  std::fill(second_maxima.begin(), second_maxima.end(), T(0));
  value = 0.0;
  if (S.size() == 0) return;
  T* maximum = maxima.data();
  T* second = second_maxima.data();
  for (const int i : S) {
    rows.ForEachEntry(i, [maximum, second](auto j, T x) { UpdateMaxAndSecond(x, maximum[j], second[j]); });
  }
  value = SumInDouble(maxima);
}

// The raw loss of removing member v: the drop to the second maximum in every concept v holds the
// maximum of.
template <class Rows>
double RawSubsetLoss(const Rows& rows, int v, const std::vector<typename Rows::Value>& maxima,
                     const std::vector<typename Rows::Value>& second_maxima) {
  using T = typename Rows::Value;
  const T* maximum = maxima.data();
  const T* second = second_maxima.data();
  double sum = 0.0;
  rows.ForEachEntry(v, [&sum, maximum, second](auto j, T x) {
    if (x == maximum[j]) sum += static_cast<double>(maximum[j] - second[j]);
  });
  return sum;
}

// The removal of member v from S (which still holds v); true when some concept was recomputed. Only
// the concepts where v's entry is the maximum or the second maximum can change; each is recomputed
// from the other members' entries.
template <class Rows>
bool RemoveFromShrinking(const Rows& rows, int v, const Set& S, std::vector<typename Rows::Value>& maxima,
                         std::vector<typename Rows::Value>& second_maxima, double& value) {
  using T = typename Rows::Value;
  T* maximum = maxima.data();
  T* second = second_maxima.data();
  bool changed = false;
  rows.ForEachEntry(v, [&](auto j, T x) {
    if (x != maximum[j] && x != second[j]) return;
    T new_maximum = T(0);
    T new_second = T(0);
    for (const int u : S) {
      if (u != v) UpdateMaxAndSecond(rows.At(u, static_cast<int>(j)), new_maximum, new_second);
    }
    maximum[j] = new_maximum;
    second[j] = new_second;
    changed = true;
  });
  if (changed) value = SumInDouble(maxima);
  return changed;
}

}  // namespace facility_location_internal
}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_FACILITY_LOCATION_INTERNAL_H
