// A dense matrix in an .npz archive of one array, as np.savez(file, matrix) and
// np.savez_compressed(file, matrix) write it: the member may be stored or deflated, and is read as
// the .npy reader reads a file (either order, either byte order, with the same conversions).
#ifndef TARNELLA_IO_DENSENPZFILEIOSUPPORT_H
#define TARNELLA_IO_DENSENPZFILEIOSUPPORT_H

#include <string>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// An archive of any other number of arrays (a SciPy sparse matrix's holds four or more) is refused
// with the names of its members. Float64 values that narrowing into a float matrix changes are
// named on standard error with the file, as for an .npy file.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNpzFile(const std::string& filename);

// Whether `filename` is a regular file whose archive holds exactly one member, the form that
// ReadMatrixFromNpzFile reads (a SciPy sparse matrix's archive holds four or more). Only the local
// headers are walked; a file that cannot be walked (missing, damaged, not a regular file, which
// could not be read a second time) gives false, for the reader chosen then to name what is wrong.
bool IsOneArrayNpzFile(const std::string& filename);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSENPZFILEIOSUPPORT_H
