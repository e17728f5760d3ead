/*
 * Warps and clips matrix values in place, for a dense view and for the stored entries of a sparse
 * one. Both forms check the parameters, optionally subtract minima, scale by the reciprocals of
 * row, column or global maxima, run the swarp and clip steps in the chosen order, and multiply by
 * the same maxima again. The maxima are measured after the shift and kept until the end, so the
 * scaling is undone but the shift is not. The steps pass raw pointer ranges to range workers, so
 * dense rows must be contiguous and sparse values with gaps are gathered into a temporary run. The
 * sparse form also works out when an unstored zero is the real extreme.
 */
#include "matrixvector/matrix_swarp_clip.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/eigen_matrix_other_kernels.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// Holds one value per column, for column minima, maxima and factors.
template <typename T>
using RowVector = Eigen::Matrix<T, 1, Eigen::Dynamic>;
// Holds one value per row, for row minima, maxima and factors.
template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The element maps run over rows x cols consecutive values, which a view with gaps between its rows
// does not hold. A single row is contiguous whatever its stride.
template <typename T>
void CheckContiguousRows(const char* function, const RowMajorMatrixView<T>& M) {
  // A block of 3 columns cut from a 4-column matrix has stride 4, and a flat run over rows * 3
  // values would also change the fourth column's entries.
  if (M.rows() > 1 && M.outerStride() != M.cols()) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Matrix view must have contiguous rows, but its row stride is %ld for %ld columns.",
                          static_cast<long>(M.outerStride()), static_cast<long>(M.cols())));
  }
}

// Each test is written so that a NaN fails it.
void CheckClipLimits(const char* function, double lower_clip, double upper_clip) {
  // Equal limits are refused as well, because ClipStep divides by upper_clip - lower_clip.
  if (!(lower_clip >= 0) || !(upper_clip <= 1) || !(lower_clip < upper_clip)) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Invalid parameters lower_clip,upper_clip = %g, %g.",
                                                  lower_clip, upper_clip));
  }
}

// The checks shared by the dense and the sparse form, in their order; `function` names the raiser.
void CheckSwarpClipParameters(const char* function, double alpha, double beta, double lower_clip,
                              double upper_clip, SwarpMatrixNormalizationForm form, bool first_subtract_min) {
  // The ends of the beta range are excluded because SwarpStep needs a finite, non-zero log2(beta):
  // log2(1) is 0 and log2(0) is minus infinity.
  if (!(alpha > 0) || !(beta > 0) || !(beta < 1)) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Invalid parameters alpha,beta = %g, %g.", alpha, beta));
  }
  CheckClipLimits(function, lower_clip, upper_clip);
  // The form decides which minimum is subtracted, so without a scaling form there is no telling
  // whether to shift by row, by column or globally.
  if (first_subtract_min && form != ROWNORM && form != COLNORM && form != ALLNORM) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Invalid parameters first_subtract_min == true but no normalization style specified."));
  }
}

// The comparison is exact: parameters merely close to these values still go through the map.
bool IsIdentitySwarp(double alpha, double beta) { return alpha == 1 && beta == 0.5; }
// Limits 0 and 1 change nothing for values already in [0, 1]. They still clamp values outside it,
// which matters for NONORM in the dense form.
bool IsIdentityClip(double lower_clip, double upper_clip) { return lower_clip == 0 && upper_clip == 1; }

// The swarp over [first, last) on the library's threads.
template <typename T>
void SwarpStep(double alpha, double beta, T* first, T* last) {
  // The reciprocal of log2(beta) is computed once here, not per element: beta = 0.5 gives -1 and
  // beta = 0.25 gives -0.5.
  SwarpRangeWorker<T>(alpha, beta, 1.0 / std::log2(beta), first, last, kElementTile);
}

template <typename T>
void ClipStep(double lower_clip, double upper_clip, T* first, T* last) {
  // The last factor is the stretch: limits 0.2 and 0.7 give 2, so a value of 0.45 lands on 0.5.
  ClipRangeWorker<T>(lower_clip, upper_clip, 1.0 / (upper_clip - lower_clip), first, last, kElementTile);
}

// The global scale: none for a maximum of 0, nor for one whose reciprocal is not finite (a subnormal
// maximum), which would turn the zeros it scales into NaN on the way back.
template <typename T>
bool UsableGlobalMaximum(T g) {
  // In float, a maximum of 1e-39 has a reciprocal near 1e39, beyond the largest float, so it is
  // rejected. A NaN maximum also fails the isfinite test.
  return g != T(0) && std::isfinite(T(1) / g);
}

}  // namespace

// ---- Dense ----

template <typename T>
void PureClippingMultiThreaded(RowMajorMatrixView<T> M, double lower_clip, double upper_clip) {
  // Unlike the transforms below, this function has no shortcut for limits 0 and 1, so calling it
  // with them still clamps. The transform relies on that for NONORM.
  CheckContiguousRows<T>(__func__, M);
  CheckClipLimits(__func__, lower_clip, upper_clip);
  ClipStep(lower_clip, upper_clip, M.data(), M.data() + M.size());
}

template <typename T>
void MatrixSwarpClipTransformInPlace(RowMajorMatrixView<T> M, double alpha, double beta, double lower_clip,
                                     double upper_clip, SwarpMatrixNormalizationForm form,
                                     bool clip_then_swarp, bool first_subtract_min) {
  CheckContiguousRows<T>(__func__, M);
  CheckSwarpClipParameters(__func__, alpha, beta, lower_clip, upper_clip, form, first_subtract_min);
  const bool swarp = !IsIdentitySwarp(alpha, beta);
  const bool clip = !IsIdentityClip(lower_clip, upper_clip);
  // With nothing to do, the function returns before the form is examined, so an unknown form is
  // reported only when there is work for it.
  if (!first_subtract_min && !swarp && !clip) return;
  if (form != ROWNORM && form != COLNORM && form != ALLNORM && form != NONORM) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid normalization parameter given."));
  }
  // No extreme value to take: nothing to shift, scale or map.
  if (M.size() == 0) return;

  // The minima are stored in a vector before the subtraction, since a lazy expression would read
  // entries of M that have already been shifted. With ROWNORM the row 2, 5, 3 becomes 0, 3, 1.
  if (first_subtract_min) {
    if (form == ROWNORM) {
      const Vector<T> minima = M.rowwise().minCoeff();
      M.colwise() -= minima;
    } else if (form == COLNORM) {
      const RowVector<T> minima = ComputeColMinima<T>(M);
      M.rowwise() -= minima;
    } else {
      M.array() -= M.minCoeff();
    }
    // A shift with no map to apply ends here, which spares the values the rounding of being scaled
    // and scaled back.
    if (!swarp && !clip) return;
  }

  // These outlive the scaling step because the same maxima are multiplied back in after the maps.
  Vector<T> row_maxima;
  RowVector<T> col_maxima;
  T global_maximum = T(0);
  bool global_scaled = false;
  if (form == ROWNORM) {
    row_maxima = M.rowwise().maxCoeff();
    // A row 1, 4, 2 gets the factor 0.25 and becomes 0.25, 1, 0.5. The reciprocal is not finite
    // for a maximum of 0, hence the pass through FiniteOrZero.
    const Vector<T> factors = row_maxima.unaryExpr([](T r) { return FiniteOrZero(T(1) / r); });
    M = factors.asDiagonal() * M;
  } else if (form == COLNORM) {
    col_maxima = ComputeColMaxima<T>(M);
    const RowVector<T> factors = col_maxima.unaryExpr([](T k) { return FiniteOrZero(T(1) / k); });
    M.array().rowwise() *= factors.array();
  } else if (form == ALLNORM) {
    global_maximum = M.maxCoeff();
    // The flag records whether the scaling took place, so that the final step undoes it only then.
    // With an unusable maximum the maps run on the unscaled values.
    global_scaled = UsableGlobalMaximum(global_maximum);
    if (global_scaled) M *= T(1) / global_maximum;
  }

  // NONORM has not brought the values into [0, 1], so the clip runs even with limits 0 and 1,
  // where it pulls a value such as 1.3 down to 1.
  const bool clip_step = lower_clip > 0 || upper_clip < 1 || form == NONORM;
  T* first = M.data();
  T* last = first + M.size();
  // The order changes the result: with the clip first, the limits are compared with the scaled
  // values, otherwise with the warped ones.
  if (clip_then_swarp) {
    if (clip_step) PureClippingMultiThreaded<T>(M, lower_clip, upper_clip);
    if (swarp) SwarpStep(alpha, beta, first, last);
  } else {
    if (swarp) SwarpStep(alpha, beta, first, last);
    if (clip_step) PureClippingMultiThreaded<T>(M, lower_clip, upper_clip);
  }

  if (form == ROWNORM) {
    M = row_maxima.asDiagonal() * M;
  } else if (form == COLNORM) {
    M.array().rowwise() *= col_maxima.array();
  } else if (global_scaled) {
    // NONORM leaves global_scaled false, so it passes through this chain unchanged.
    M *= global_maximum;
  }
}

// ---- Sparse ----

namespace {

// The stored entries of a sparse view, row by row, whether or not free slots follow each row.
template <typename T>
class StoredEntries {
 public:
  // Borrows the view's arrays without owning them, so the storage must outlive this object and
  // must not be reallocated meanwhile.
  explicit StoredEntries(Eigen::Map<RowMajorSparseMatrix<T>>& S)
      : rows_(S.rows()),
        cols_(S.cols()),
        outer_(S.outerIndexPtr()),
        counts_(S.innerNonZeroPtr()),
        inner_(S.innerIndexPtr()),
        values_(S.valuePtr()) {}

  Eigen::Index rows() const { return rows_; }
  Eigen::Index cols() const { return cols_; }
  Eigen::Index Begin(Eigen::Index i) const { return outer_[i]; }
  // Without a count array, a row ends where the next begins. With one, a row starting at 4 and
  // holding 2 entries ends at 6, even if the next row starts at 9.
  Eigen::Index End(Eigen::Index i) const { return counts_ ? outer_[i] + counts_[i] : outer_[i + 1]; }
  Eigen::Index Count(Eigen::Index i) const { return End(i) - Begin(i); }
  int Col(Eigen::Index p) const { return inner_[p]; }
  // The method is const but returns a writable reference: constness here protects the layout, not
  // the values.
  T& Value(Eigen::Index p) const { return values_[p]; }
  bool Contiguous() const { return counts_ == nullptr; }
  // The run starts at outer_[0], which need not be 0, and is empty for a matrix without rows.
  // RunBegin and RunEnd enclose just stored values only if Contiguous() holds; otherwise free
  // slots lie in between.
  T* RunBegin() const { return values_ + (rows_ > 0 ? outer_[0] : 0); }
  T* RunEnd() const { return values_ + (rows_ > 0 ? outer_[rows_] : 0); }

  // Summed row by row, because the difference of the outer offsets would also count free slots.
  Eigen::Index Total() const {
    Eigen::Index total = 0;
    for (Eigen::Index i = 0; i < rows_; ++i) total += Count(i);
    return total;
  }

  // f(row, position) for every stored entry, in storage order.
  template <typename F>
  void ForEach(const F& f) const {
    // MapStoredValues gathers and writes back in two separate passes, so this order has to be the
    // same on each call.
    for (Eigen::Index i = 0; i < rows_; ++i) {
      for (Eigen::Index p = Begin(i); p < End(i); ++p) f(i, p);
    }
  }

 private:
  Eigen::Index rows_;
  Eigen::Index cols_;
  // Row offsets into inner_ and values_, with one more element than there are rows.
  const int* outer_;
  // Entries per row, or null when the rows have no free slots between them.
  const int* counts_;
  const int* inner_;
  T* values_;
};

// Applies `map(first, last)` to the run of stored values: in place when the rows follow one another
// without free slots, otherwise over a gathered copy that is written back.
template <typename T, typename Map>
void MapStoredValues(const StoredEntries<T>& entries, const Map& map) {
  if (entries.Contiguous()) {
    map(entries.RunBegin(), entries.RunEnd());
    return;
  }
  // The free slots hold no matrix entries, so they are left out of the run and are not written
  // back.
  std::vector<T> run;
  run.reserve(static_cast<std::size_t>(entries.Total()));
  entries.ForEach([&](Eigen::Index, Eigen::Index p) { run.push_back(entries.Value(p)); });
  map(run.data(), run.data() + run.size());
  // The second pass visits positions in the same order as the first, so k pairs each result with
  // the slot it came from.
  std::size_t k = 0;
  entries.ForEach([&](Eigen::Index, Eigen::Index p) { entries.Value(p) = run[k++]; });
}

// Column minima (or maxima) of the stored entries with the number of stored entries per column,
// counted in T, gathered in one pass in storage order.
template <typename T, typename Better>
void ColumnExtremaAndCounts(const StoredEntries<T>& entries, T start, const Better& better,
                            std::vector<T>& extrema, std::vector<T>& counts) {
  // A column without stored entries keeps `start` and a count of 0. The callers then replace that
  // extreme with 0, since the count is below the row count.
  extrema.assign(static_cast<std::size_t>(entries.cols()), start);
  counts.assign(static_cast<std::size_t>(entries.cols()), T(0));
  entries.ForEach([&](Eigen::Index, Eigen::Index p) {
    const std::size_t j = static_cast<std::size_t>(entries.Col(p));
    const T v = entries.Value(p);
    // Comparisons with NaN are false, so a stored NaN does not become the extreme, though it is
    // still counted.
    if (better(v, extrema[j])) extrema[j] = v;
    counts[j] += T(1);
  });
}

}  // namespace

template <typename T>
void MatrixSwarpClipTransformInPlace(Eigen::Map<RowMajorSparseMatrix<T>>& S, double alpha, double beta,
                                     double lower_clip, double upper_clip, SwarpMatrixNormalizationForm form,
                                     bool clip_then_swarp, bool first_subtract_min) {
  CheckSwarpClipParameters(__func__, alpha, beta, lower_clip, upper_clip, form, first_subtract_min);
  const bool swarp = !IsIdentitySwarp(alpha, beta);
  const bool clip = !IsIdentityClip(lower_clip, upper_clip);
  if (!first_subtract_min && !swarp && !clip) return;
  // NONORM is refused here only when a map remains to be applied; with identity parameters the
  // function has already returned. With first_subtract_min set, the form was checked above.
  if (!first_subtract_min && form != ROWNORM && form != COLNORM && form != ALLNORM) {
    throw std::runtime_error(SOURCE_MESSAGE("Invalid normalization parameter given."));
  }

  const StoredEntries<T> entries(S);
  const Eigen::Index rows = entries.rows();
  const Eigen::Index cols = entries.cols();
  const Eigen::Index total = entries.Total();
  // The comparison is made in double so that rows * cols cannot overflow the index type. A 3 x 4
  // matrix with 11 stored entries has an unstored zero, and with 12 it has none.
  const bool matrix_has_unstored =
      static_cast<double>(total) < static_cast<double>(rows) * static_cast<double>(cols);
  // For floating types, numeric_limits::min() is the smallest positive normal value, so lowest()
  // is needed as the start of a maximum search.
  const T lowest = std::numeric_limits<T>::lowest();
  const T largest = std::numeric_limits<T>::max();
  const auto less = [](T a, T b) { return a < b; };
  const auto greater = [](T a, T b) { return a > b; };

  if (first_subtract_min) {
    if (form == ROWNORM) {
      for (Eigen::Index i = 0; i < rows; ++i) {
        if (entries.Count(i) == 0) continue;
        T m = std::numeric_limits<T>::infinity();
        for (Eigen::Index p = entries.Begin(i); p < entries.End(i); ++p) {
          if (entries.Value(p) < m) m = entries.Value(p);
        }
        // An unstored entry counts as 0, so the minimum cannot be above 0. In a row of 4 columns,
        // stored 3 and 5 do not move, while stored -2 and 5 become 0 and 7 and the unstored
        // entries stay 0.
        if (entries.Count(i) < cols && T(0) < m) m = T(0);
        for (Eigen::Index p = entries.Begin(i); p < entries.End(i); ++p) entries.Value(p) -= m;
      }
    } else if (form == COLNORM) {
      std::vector<T> minima;
      std::vector<T> counts;
      ColumnExtremaAndCounts(entries, largest, less, minima, counts);
      for (std::size_t j = 0; j < minima.size(); ++j) {
        // The same rule by column: fewer stored entries than rows means the column contains a
        // zero, which caps its minimum at 0.
        if (counts[j] < static_cast<T>(rows) && minima[j] > T(0)) minima[j] = T(0);
      }
      entries.ForEach([&](Eigen::Index, Eigen::Index p) {
        entries.Value(p) -= minima[static_cast<std::size_t>(entries.Col(p))];
      });
    } else {
      T m = largest;
      entries.ForEach([&](Eigen::Index, Eigen::Index p) {
        if (entries.Value(p) < m) m = entries.Value(p);
      });
      // With unstored zeros, a positive stored minimum is not the matrix minimum, which is then 0,
      // so no shift is due. A negative one is subtracted from the stored entries alone.
      const bool subtract = total > 0 && m != T(0) && !(matrix_has_unstored && m > T(0));
      if (subtract) entries.ForEach([&](Eigen::Index, Eigen::Index p) { entries.Value(p) -= m; });
    }
    if (!swarp && !clip) return;
  }

  std::vector<T> maxima;
  std::vector<T> factors;
  T global_maximum = T(0);
  bool global_scaled = false;
  if (form == ROWNORM) {
    maxima.assign(static_cast<std::size_t>(rows), lowest);
    factors.resize(static_cast<std::size_t>(rows));
    for (Eigen::Index i = 0; i < rows; ++i) {
      T& r = maxima[static_cast<std::size_t>(i)];
      for (Eigen::Index p = entries.Begin(i); p < entries.End(i); ++p) {
        if (entries.Value(p) > r) r = entries.Value(p);
      }
      // A row with unstored entries has a maximum of at least 0, so stored -3 and -1 give 0 and
      // not -1. This also replaces the starting value left in a row without stored entries.
      if (entries.Count(i) < cols && r < T(0)) r = T(0);
      factors[static_cast<std::size_t>(i)] = FiniteOrZero(T(1) / r);
    }
    entries.ForEach(
        [&](Eigen::Index i, Eigen::Index p) { entries.Value(p) *= factors[static_cast<std::size_t>(i)]; });
  } else if (form == COLNORM) {
    std::vector<T> counts;
    ColumnExtremaAndCounts(entries, lowest, greater, maxima, counts);
    factors.resize(maxima.size());
    for (std::size_t j = 0; j < maxima.size(); ++j) {
      // Column counterpart of the row rule: an unstored zero outranks a negative stored maximum.
      if (counts[j] < static_cast<T>(rows) && maxima[j] < T(0)) maxima[j] = T(0);
      factors[j] = FiniteOrZero(T(1) / maxima[j]);
    }
    entries.ForEach([&](Eigen::Index, Eigen::Index p) {
      entries.Value(p) *= factors[static_cast<std::size_t>(entries.Col(p))];
    });
  } else {
    global_maximum = lowest;
    entries.ForEach([&](Eigen::Index, Eigen::Index p) {
      if (entries.Value(p) > global_maximum) global_maximum = entries.Value(p);
    });
    // The matrix maximum is 0 if all stored values are negative beside unstored zeros, or if
    // nothing is stored. UsableGlobalMaximum then turns the scaling off.
    if ((matrix_has_unstored && global_maximum < T(0)) || (total == 0 && matrix_has_unstored))
      global_maximum = T(0);
    global_scaled = total > 0 && UsableGlobalMaximum(global_maximum);
    if (global_scaled) {
      const T factor = T(1) / global_maximum;
      entries.ForEach([&](Eigen::Index, Eigen::Index p) { entries.Value(p) *= factor; });
    }
  }

  // No NONORM case is needed here, unlike in the dense form, because that form cannot reach this
  // point.
  const bool clip_step = lower_clip > 0 || upper_clip < 1;
  // The steps are wrapped as functions of a pointer range so that MapStoredValues can run them on
  // the matrix's own values or on its gathered copy.
  const auto swarp_step = [&](T* first, T* last) { SwarpStep(alpha, beta, first, last); };
  const auto clip_values = [&](T* first, T* last) { ClipStep(lower_clip, upper_clip, first, last); };
  if (clip_then_swarp) {
    if (clip_step) MapStoredValues(entries, clip_values);
    if (swarp) MapStoredValues(entries, swarp_step);
  } else {
    if (swarp) MapStoredValues(entries, swarp_step);
    if (clip_step) MapStoredValues(entries, clip_values);
  }

  // Multiplying by the maxima undoes the factors. Unstored entries need no work, since both maps
  // keep 0 at 0 and scaling does not move it.
  if (form == ROWNORM) {
    entries.ForEach(
        [&](Eigen::Index i, Eigen::Index p) { entries.Value(p) *= maxima[static_cast<std::size_t>(i)]; });
  } else if (form == COLNORM) {
    entries.ForEach([&](Eigen::Index, Eigen::Index p) {
      entries.Value(p) *= maxima[static_cast<std::size_t>(entries.Col(p))];
    });
  } else if (global_scaled) {
    entries.ForEach([&](Eigen::Index, Eigen::Index p) { entries.Value(p) *= global_maximum; });
  }
}

// The two transform instantiations share a name and are told apart by their first parameter, a
// dense view or a sparse map.
#define TARNELLA_INSTANTIATE_SWARP_CLIP(T)                                                                \
  template void PureClippingMultiThreaded<T>(RowMajorMatrixView<T>, double, double);                      \
  template void MatrixSwarpClipTransformInPlace<T>(RowMajorMatrixView<T>, double, double, double, double, \
                                                   SwarpMatrixNormalizationForm, bool, bool);             \
  template void MatrixSwarpClipTransformInPlace<T>(Eigen::Map<RowMajorSparseMatrix<T>>&, double, double,  \
                                                   double, double, SwarpMatrixNormalizationForm, bool,    \
                                                   bool);

// Only floating types are instantiated, as the scaling and both maps produce fractions.
TARNELLA_INSTANTIATE_SWARP_CLIP(float)
TARNELLA_INSTANTIATE_SWARP_CLIP(double)

#undef TARNELLA_INSTANTIATE_SWARP_CLIP

}  // namespace tarnella::matrixinplacetransformations
