// Headerless binary matrix files: the raw row-major storage of a matrix, rows x cols elements in the
// machine's byte order, with no shape; whoever reads a file back supplies its rows and columns.
#ifndef TARNELLA_IO_DENSEBINFILEIOSUPPORT_H
#define TARNELLA_IO_DENSEBINFILEIOSUPPORT_H

#include <Eigen/Core>

#include <iosfwd>
#include <string>
#include <type_traits>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// For int, float, double and (writer only) int64_t.
template <typename T>
void WriteMatrixToBinaryFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m);
template <typename T>
void WriteMatrixToBinaryFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m);

template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToBinaryFile(std::ostream& out, const Eigen::MatrixBase<Derived>& m) {
  WriteMatrixToBinaryFile<typename Derived::Scalar>(out, m);
}
template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToBinaryFile(const std::string& filename, const Eigen::MatrixBase<Derived>& m) {
  WriteMatrixToBinaryFile<typename Derived::Scalar>(filename, m);
}

// Reads rows x cols elements (rows, cols > 0) from the current position; bytes after them are left
// unread. float and double refuse NaN and then infinities. For int, float and double.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromBinaryFile(std::istream& in, int rows, int cols);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromBinaryFile(const std::string& filename, int rows, int cols);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSEBINFILEIOSUPPORT_H
