// Value checks of matrix entries: which values a caller refuses (signs, NaN, infinities) and how a
// refused value is reported, with its position. The switches below are constants that keep the
// checks of the readers and of the set-function constructors always on.
#ifndef TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_CHECKS_H
#define TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_CHECKS_H

#include <stdexcept>

#include <Eigen/SparseCore>

namespace tarnella::matrixio {

// Set-function constructors check their matrix values.
inline constexpr bool CheckMatrixValuesOnConstruction = true;
// Readers refuse NaN values while reading.
inline constexpr bool RejectNaNOnRead = true;
// Readers refuse infinite values while reading.
inline constexpr bool RejectInfOnRead = true;

// Each reject_* flag refuses one kind of value; throw_on_failure turns a refusal into an exception.
struct MatrixValueCheckSpec {
  bool reject_non_negative = false;  // value >= 0
  bool reject_positive = false;      // value > 0
  bool reject_negative = false;      // value < 0
  bool reject_non_positive = false;  // value <= 0
  bool reject_nan = false;           // NaN
  bool reject_inf = false;           // |value| not at most the largest finite value: infinities and NaN
  bool reject_pos_inf = false;       // +infinity
  bool reject_neg_inf = false;       // -infinity
  bool throw_on_failure = false;     // throw std::invalid_argument instead of returning false
};

// The refusal of a negative value: a std::invalid_argument of its own type, so that a caller who
// knows where the matrix came from can add the cure (a clip or an offset) to the report.
class NegativeValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// True when `value` passes every enabled test. The tests run in the order of the fields above and the
// first failing one decides: false is returned, or with throw_on_failure std::invalid_argument is
// thrown naming the value and its (row, col), a NegativeValueError for reject_negative. For float and
// double.
template <typename T>
bool CheckValueThrowWithInfo(const MatrixValueCheckSpec& spec, T value, T row, T col);

// Applies CheckValueThrowWithInfo to every stored entry, row by row and in storage order within a
// row (compressed or not), stopping at the first entry that fails.
template <typename T>
void CheckSparseMatrixValuesThrowWithInfo(const MatrixValueCheckSpec& spec,
                                          const Eigen::SparseMatrix<T, Eigen::RowMajor, int>& m);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_MATRIXVECTOR_EIGEN_MATRIX_CHECKS_H
