/*
 * Tests matrix entries against the refusals a caller has switched on. The scalar check first picks
 * the message of the first test that fails, and only then chooses between returning false and
 * throwing. The sparse sweep passes it the stored entries alone, so a zero that is not stored is
 * never tested, even where zeros are refused.
 */
#include "matrixvector/eigen_matrix_checks.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "utils/error_messages.h"

namespace tarnella::matrixio {

template <typename T>
bool CheckValueThrowWithInfo(const MatrixValueCheckSpec& spec, T value, T row, T col) {
  const bool infinite = std::isinf(value);
  const char* failed = nullptr;
  bool with_value = true;
  bool negative = false;
  // Comparisons with NaN are false, so NaN falls through the four sign tests. The order also picks
  // the message: +infinity under both reject_positive and reject_inf is reported as a positive
  // value.
  if (spec.reject_non_negative && value >= 0) {
    failed = "Matrix contains non-negative value {} at (row,col)=({},{}).";
  } else if (spec.reject_positive && value > 0) {
    failed = "Matrix contains positive value {} at (row,col)=({},{}).";
  } else if (spec.reject_negative && value < 0) {
    failed = "Matrix contains negative value {} at (row,col)=({},{}).";
    // Set in this branch only: -1 refused by reject_non_positive alone throws a plain
    // std::invalid_argument.
    negative = true;
  } else if (spec.reject_non_positive && value <= 0) {
    failed = "Matrix contains non-positive value {} at (row,col)=({},{}).";
  } else if (spec.reject_nan && std::isnan(value)) {
    failed = "Matrix contains IEEE FP NaN value at (row,col)=({},{}).";
    with_value = false;
  } else if (spec.reject_inf && !(std::abs(value) <= std::numeric_limits<T>::max())) {
    // The test is a negated comparison, which is how NaN ends up here when reject_nan is off.
    failed = "Matrix contains IEEE FP +/- Inf value at (row,col)=({},{}).";
    with_value = false;
  } else if (spec.reject_pos_inf && value > 0 && infinite) {
    failed = "Matrix contains IEEE FP +Inf value at (row,col)=({},{}).";
    with_value = false;
  } else if (spec.reject_neg_inf && value < 0 && infinite) {
    failed = "Matrix contains IEEE FP -Inf value at (row,col)=({},{}).";
    with_value = false;
  }
  if (failed == nullptr) return true;
  if (!spec.throw_on_failure) return false;
  // with_value has to match the placeholders of the chosen text: three for value, row and column,
  // two for the position alone. Passing the value to a two-placeholder text would print it as the
  // row.
  const std::string text = with_value ? fmt::format(fmt::runtime(failed), value, row, col)
                                      : fmt::format(fmt::runtime(failed), row, col);
  if (negative) throw NegativeValueError(SOURCE_MESSAGE_FROM_STRING(text));
  throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(text));
}

template <typename T>
void CheckSparseMatrixValuesThrowWithInfo(const MatrixValueCheckSpec& spec,
                                          const Eigen::SparseMatrix<T, Eigen::RowMajor, int>& m) {
  using Matrix = Eigen::SparseMatrix<T, Eigen::RowMajor, int>;
  for (int i = 0; i < m.outerSize(); ++i) {
    for (typename Matrix::InnerIterator it(m, i); it; ++it) {
      // A false return means throw_on_failure is off, and the sweep then ends without an
      // exception.
      if (!CheckValueThrowWithInfo<T>(spec, it.value(), static_cast<T>(i), static_cast<T>(it.index())))
        return;
    }
  }
}

template bool CheckValueThrowWithInfo<float>(const MatrixValueCheckSpec&, float, float, float);
template bool CheckValueThrowWithInfo<double>(const MatrixValueCheckSpec&, double, double, double);
template void CheckSparseMatrixValuesThrowWithInfo<float>(
    const MatrixValueCheckSpec&, const Eigen::SparseMatrix<float, Eigen::RowMajor, int>&);
template void CheckSparseMatrixValuesThrowWithInfo<double>(
    const MatrixValueCheckSpec&, const Eigen::SparseMatrix<double, Eigen::RowMajor, int>&);

}  // namespace tarnella::matrixio
