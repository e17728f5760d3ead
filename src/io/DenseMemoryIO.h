// Dense matrices held in a caller's memory in any layout (the Python module's arrays): copied or
// narrowed once into the float matrix the components take, with the .npy reader's checks and
// warnings for float64 values.
#ifndef TARNELLA_IO_DENSEMEMORYIO_H
#define TARNELLA_IO_DENSEMEMORYIO_H

#include <cstdint>
#include <string>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// rows x cols float64 values, element (i, j) at data[i * row_stride + j * col_stride] (strides in
// elements), narrowed into a float matrix as the .npy reader narrows a float64 file: a finite value
// beyond float's range is refused ("Unable to read float64 array into 32-bit float matrix due to
// overflow. ..." nested in "Encountered IEEE Inf ..."), and the reader's warnings (nonzero values read
// as 0, columns that lose their spread) name the source "float64 array '<name>'". NaN and infinities
// pass through for the loader's own check.
RowMajorMatrix<float> NarrowFloat64Matrix(const double* data, int64_t rows, int64_t cols, int64_t row_stride,
                                          int64_t col_stride, const std::string& name);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSEMEMORYIO_H
