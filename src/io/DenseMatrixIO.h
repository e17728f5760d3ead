// The dense matrix entry points: the file format follows from the file name's extension (".csv",
// ".npy", ".npz", ".bin"), or from which of several names is given. The loaders also copy a matrix from
// memory or draw one from the C library's generator.
#ifndef TARNELLA_IO_DENSEMATRIXIO_H
#define TARNELLA_IO_DENSEMATRIXIO_H

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// Writes by extension: ".csv" (no header line), ".npy" (with the given order) or ".bin"; any other
// spelling, upper case included, raises std::invalid_argument. A block of a matrix binds too.
template <typename T>
void WriteMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const std::string& filename,
                       bool fortran_order);

template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToFile(const Eigen::MatrixBase<Derived>& m, const std::string& filename, bool fortran_order) {
  WriteMatrixToFile<typename Derived::Scalar>(m, filename, fortran_order);
}

// A matrix from exactly one source: a file by extension (".csv"/".CSV", ".npy"/".NPY" and an
// ".npz"/".NPZ" archive of one array carry their shape; ".bin"/".BIN" take rows x cols), rows x cols elements
// copied from ram_ptr in row-major order, or rows x cols values from rand(): int in [0, random_int_modulus),
// float and double in [0, 1]. A reader's error is nested inside "Problems opening file '<name>'.".
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom(const char* name, const T* ram_ptr,
                                                           bool create_random_matrix_p, int rows, int cols,
                                                           int random_int_modulus = 10);

// The rows that the loader reads from the file `name`, told without converting a value: by a .npy
// file's or an .npz archive's headers, by the lines of a CSV file (no field-name line), or `rows` for a
// .bin file. Throws where the headers or the lines cannot be read; the values are not checked.
int64_t CountDenseMatrixFileRows(const std::string& name, int rows);

class MappedNpyFile;

// The file form of the loader for a caller that can use a .npy file's values in place: a ".npy" or
// ".NPY" file that MappedNpyFile maps comes back in *mapped, with an empty matrix; any other file is
// read as LoadDenseMatrixFromFileOrRamOrMakeRandom reads it, with its messages. The file is opened
// once, whichever reader takes it, so that a named pipe's bytes reach the reader.
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrMapIt(const char* name, int rows, int cols,
                                                 bool caller_checks_values,
                                                 std::shared_ptr<const MappedNpyFile>* mapped);

// What the loader reads from a file that is mapped, read from the mapped bytes without opening the
// file again, with the loader's messages: for a caller that found a value the copying reader refuses.
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromMappedNpyFile(const MappedNpyFile& mapped);

// The same with one name per format, whatever its extension.
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom(const char* csv_name, const char* bin_name,
                                                           const char* npy_name, const T* ram_ptr,
                                                           bool create_random_matrix_p, int rows, int cols,
                                                           int random_int_modulus = 10);

// Writes to a file by extension (upper-case extensions accepted, ".npy" in C order) or prints the
// matrix on standard output.
template <typename T>
void WriteDenseMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const char* name,
                            bool write_to_stdout_p);

// The same with one name per format, whatever its extension.
template <typename T>
void WriteDenseMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const char* csv_name,
                            const char* bin_name, const char* npy_name, bool write_to_stdout_p);

template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteDenseMatrixToFile(const Eigen::MatrixBase<Derived>& m, const char* name, bool write_to_stdout_p) {
  WriteDenseMatrixToFile<typename Derived::Scalar>(m, name, write_to_stdout_p);
}
template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteDenseMatrixToFile(const Eigen::MatrixBase<Derived>& m, const char* csv_name, const char* bin_name,
                            const char* npy_name, bool write_to_stdout_p) {
  WriteDenseMatrixToFile<typename Derived::Scalar>(m, csv_name, bin_name, npy_name, write_to_stdout_p);
}

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSEMATRIXIO_H
