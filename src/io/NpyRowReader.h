// Reads chosen rows of a 2-D .npy matrix without reading or mapping the rest: the rows a process
// owns under a random partition lie scattered over the file, and a mapping would bring nearly every
// page of it into every process. Rows are read with pread, runs of consecutive rows in one call.
#ifndef TARNELLA_IO_NPYROWREADER_H
#define TARNELLA_IO_NPYROWREADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// What the header of a 2-D .npy file says: the shape, the stored element type (little-endian f4 or
// f8, C order: what the whole-file reader reads as floats) and where the data begin.
struct NpyMatrixLayout {
  int64_t rows = 0;
  int64_t cols = 0;
  int item_size = 4;
  int64_t data_offset = 0;
};

// Reads and checks the header; also checks that the file holds every element the shape promises.
// Throws InputDataError naming the file and what was wrong (missing, short, not a 2-D matrix, an
// element type or order it does not read).
NpyMatrixLayout ReadNpyMatrixLayout(const std::string& file_name);

// The rows `rows` (ascending, each in [0, layout.rows)) as floats, the float64 ones narrowed as the
// whole-file reader narrows them, then `spare_rows` rows of zeros that the caller fills (so that a
// row added later costs no copy of the matrix). Throws InputDataError when the file cannot be read.
RowMajorMatrix<float> ReadNpyMatrixRows(const std::string& file_name, const NpyMatrixLayout& layout,
                                        const std::vector<int64_t>& rows, Eigen::Index spare_rows = 0);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_NPYROWREADER_H
