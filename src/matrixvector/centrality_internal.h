// The dense centralities before their division by the total, for the complement. The complement
// max(c) - c of a vector already scaled to sum 1 cancels where the values lie close together beside
// their size (rows far from the origin): the difference then keeps little but the rounding of the
// scaling and of the row statistics. Formed from the values first and scaled after, it is the same in
// exact arithmetic and keeps the bits that tell the rows apart.
#ifndef TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H
#define TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H

#include <limits>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::centrality_internal {

// values(i) * scale is the centrality of row i; scale is 0 where the centrality is the zero vector
// and 1 where the values stand unscaled.
struct UnscaledCentrality {
  Eigen::VectorXd values;
  double scale = 1.0;
};

// The row statistics in double (the minima are exact in any case), over their total in double.
template <typename T>
UnscaledCentrality UnscaledRowMinCentrality(const RowMajorMatrix<T>& matrix);
template <typename T>
UnscaledCentrality UnscaledRowSumCentrality(const RowMajorMatrix<T>& matrix);
// ROWENT's entropies formed apart from the kernel, so that each is right to a few roundings of double
// relative to itself (the kernel's, in T, can be off by u relative to 1 where an entry dwarfs the rest of
// its row), and `bounds` on their rounding in the values' own units. The plain ROWENT keeps the kernel;
// only the complement reads these.
template <typename T>
UnscaledCentrality UnscaledRowEntropyCentrality(const RowMajorMatrix<T>& matrix, Eigen::VectorXd& bounds);

// What the column form of L2NORMCC leaves behind for the complement's bounds, taken in the same
// passes: the weighted column Gram M as summed, the rows' weights, and for each row, from its centred
// entries y as the kernel formed them (sums in double of the values in T), the sum of y^2, of y and of
// |y|, and the sum of |y_a| |(y M)_a| over the product y M as the kernel formed it. Rows of a scaled
// matrix are those of the matrix the kernel brought into range: every bound is of a ratio that does not
// depend on a row's scale.
template <typename T>
struct ColumnGramTrace {
  RowMajorMatrix<T> gram;
  Eigen::Matrix<T, Eigen::Dynamic, 1> weights;
  Eigen::VectorXd squares;
  Eigen::VectorXd sums;
  Eigen::VectorXd magnitudes;
  Eigen::VectorXd form_magnitudes;
};

// The norms of the two L2NORMCC forms, as they compute them, and the reciprocal of their total. The
// column form fills `trace` when one is given, at no change to the norms' bits.
template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaColumnGram(const RowMajorMatrix<T>& matrix,
                                                         ColumnGramTrace<T>* trace = nullptr);
template <typename T>
UnscaledCentrality UnscaledL2NormCentralityViaRowGram(const RowMajorMatrix<T>& matrix);

// Bounds on the rounding error of each value of a centrality before its division by the total, in
// the values' own units, for the values as the kernel forms them in T (in_double false) or as the
// unscaled forms above form them (in_double true). An entry of the complement within the bounds of its
// value and of the largest value cannot be told from a tie with the largest: the complement takes it
// as one. The minima are exact, so their bounds are 0 and ROWMIN needs none.
template <typename T>
Eigen::VectorXd RowSumErrorBounds(const RowMajorMatrix<T>& matrix, bool in_double);
// `norms` are the values of the unscaled form named by row_form, as computed in T (which both paths
// share).
template <typename T>
Eigen::VectorXd L2NormErrorBounds(const RowMajorMatrix<T>& matrix, const Eigen::VectorXd& norms,
                                  bool row_form);

// L2NormErrorBounds(matrix, norms, false) of a float matrix held between Lower() and Upper() without the
// whole column form in double that it compares the norms with. At first every interval rests on a
// bound of the float form's own rounding, which the kernel's trace gives at little cost (Upper() is
// then about that bound; Lower() is the part of the bound that needs no double form); Narrow() brings
// the intervals of the rows given to within the double form's rounding, from each row's correlations
// with every row in double, O(n m) a row. An entry of the complement whose tie test fails at the upper
// bounds or holds at the lower ones is decided as by the bounds themselves. Usable() is false where the
// trace cannot bound the rounding (a weight lost to overflow, rows whose squares reach float's
// subnormals): the caller then takes the bounds themselves.
class L2NormBoundIntervals {
 public:
  L2NormBoundIntervals(const RowMajorMatrix<float>& matrix, const Eigen::VectorXd& norms,
                       const ColumnGramTrace<float>& trace);
  bool Usable() const { return usable_; }
  const Eigen::VectorXd& Lower() const { return lower_; }
  const Eigen::VectorXd& Upper() const { return upper_; }
  void Narrow(const std::vector<Eigen::Index>& rows);

 private:
  // The intervals of row i when its true norm lies within `radius` of `centre`.
  void SetAround(Eigen::Index i, double centre, double radius);

  bool usable_ = false;
  Eigen::VectorXd norms_;
  Eigen::VectorXd lower_;
  Eigen::VectorXd upper_;
  // The rows centred in double as the double form centres them, their squared deviations, and the
  // double form's error terms (see the .cc).
  RowMajorMatrix<double> centred_;
  Eigen::VectorXd squared_;
  Eigen::VectorXd deviations_;
  Eigen::VectorXd weights_;
  std::vector<bool> narrowed_;
};

// Whether L2NORMCC's complement of a float matrix decides its ties through L2NormBoundIntervals; on
// unless turned off here (tests compare the two, which give the same bits).
void SetL2NormTieScreen(bool on);
bool L2NormTieScreen();

// SGRAM is complemented as scaled: for each entry i, a bound on |computed (c_k - c_i) - true (c_k - c_i)|
// for the SGRAM result c of the kernel, k being the entry the complement takes as the largest. The error
// that the column weights share with every row enters through the differences of the rows only.
template <typename T>
Eigen::VectorXd SmoothedGramComplementErrorBounds(const RowMajorMatrix<T>& matrix, double sigma,
                                                  const Eigen::Matrix<T, Eigen::Dynamic, 1>& result,
                                                  Eigen::Index largest);

// Ceilings on what the complement's tie test computes, taken beside the kernel's own pass over the
// matrix at little cost: for each value a number b_i such that the error bound the test takes for the
// difference of values i and k (k the largest) is at most b_i + b_k, in the values' own units, and a
// ceiling on the factor the test scales that by (the reciprocal of the total, and SGRAM's widening). When
// every entry of the complement lies above its ceiling, no entry can be a tie and the exact bounds, a
// further pass in double, are not needed. Empty `bounds` when not taken.
struct TieCeilings {
  Eigen::VectorXd bounds;
  double scale = std::numeric_limits<double>::infinity();
};

// ROWSUM and SGRAM as the kernels compute them, bit for bit, with their ceilings. SGRAM's kernel
// brings a matrix whose values leave T's range to a largest magnitude in [0.5, 1) first; `in_range` is
// then that matrix, which the complement's bounds must read too, and empty otherwise.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> RowSumCentralityWithCeilings(const RowMajorMatrix<T>& matrix,
                                                                 TieCeilings& ceilings);
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> SmoothedGramCentralityWithCeilings(const RowMajorMatrix<T>& matrix,
                                                                       double sigma, TieCeilings& ceilings,
                                                                       RowMajorMatrix<T>& in_range);

// gamma_k = k u / (1 - k u) of T (u half its epsilon): the relative error bound of k roundings in a
// row; infinite when k u reaches 1.
template <typename T>
double Gamma(double k) {
  const double u = static_cast<double>(std::numeric_limits<T>::epsilon()) / 2.0;
  const double ku = k * u;
  return ku < 1.0 ? ku / (1.0 - ku) : std::numeric_limits<double>::infinity();
}

}  // namespace tarnella::centrality_internal

#endif  // TARNELLA_MATRIXVECTOR_CENTRALITY_INTERNAL_H
