// Reads chosen rows of a 2-D .npy matrix into memory of their own: the rows a process owns under a
// random partition lie scattered over the file, and a mapping would keep nearly every page of it in
// every process. Rows are read with pread in spans: rows close together are read in one call (the
// bytes between them are read into a bounded buffer and dropped), since one call per scattered row
// costs far more than the bytes skipped; rows far apart are read each on its own.
#ifndef TARNELLA_IO_NPYROWREADER_H
#define TARNELLA_IO_NPYROWREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// What the header of a .npy file says, read by the whole-file reader's own header parser: the shape
// (a vector is one row), the stored element type (float32 or float64, in either byte order: what
// the whole-file reader reads as floats), the order of the data and where they begin.
struct NpyMatrixLayout {
  int64_t rows = 0;
  int64_t cols = 0;
  int item_size = 4;
  int64_t data_offset = 0;
  bool fortran_order = false;
  bool little_endian = true;
};

// Reads and checks the header; also checks that the file holds every element the shape promises.
// Refuses exactly what the whole-file reader (ReadMatrixFromNumpyFile<float>) refuses before its
// first value, with its errors and texts: a file that cannot be opened, a damaged or unsupported
// header, data shorter than the shape, an element type that a float matrix does not take.
NpyMatrixLayout ReadNpyMatrixLayout(const std::string& file_name);

// Where the read that begins at rows[begin] ends (one past its last row): the following rows join it
// while they go up, the gap before each is at most `gap_bytes` and the span from rows[begin] to the
// last one joined stays within `span_bytes`; a read holds at least one row. The span bound is the
// reader's whole buffer, however many rows a process reads; the gap bound weighs the bytes read and
// dropped (a copy from the page cache, or on a disk a short stretch of one sequential read) against
// another call (and on a disk another seek).
constexpr int64_t kRowReadGapBytes = int64_t{64} << 10;
constexpr int64_t kRowReadSpanBytes = int64_t{4} << 20;
size_t EndOfRowRead(const std::vector<int64_t>& rows, size_t begin, int64_t row_bytes,
                    int64_t gap_bytes = kRowReadGapBytes, int64_t span_bytes = kRowReadSpanBytes);

// The rows `rows` (ascending, each in [0, layout.rows)) as floats, the float64 ones narrowed as the
// whole-file reader narrows them, then `spare_rows` rows of zeros that the caller fills (so that a
// row added later costs no copy of the matrix). A file in Fortran order holds a row's values a
// column apart: it is read whole, a bounded block at a time, keeping the rows' values. Throws
// InputDataError when the file cannot be read or a kept row holds an infinity or a NaN.
RowMajorMatrix<float> ReadNpyMatrixRows(const std::string& file_name, const NpyMatrixLayout& layout,
                                        const std::vector<int64_t>& rows, Eigen::Index spare_rows = 0);

namespace internal {

// `count` stored values (4 or 8 bytes each, byte-reversed when `swap`) as floats, float64 narrowed
// as the whole-file reader narrows it.
void NpyValuesToFloats(const char* in, int64_t count, int item_size, bool swap, float* out);

// The values of a Fortran-order data block that the kept rows hold: the block holds the values at
// positions [first, first + count) of the data (column by column, `rows` values a column); the kept
// rows, ascending, are `kept`, and row kept[i] goes to row i of `out`, which has `cols` columns.
void ScatterFortranOrderValues(const char* block, int64_t first, int64_t count, int64_t rows, int64_t cols,
                               int item_size, bool swap, const std::vector<int64_t>& kept, float* out);

// The first infinity or NaN of the kept rows' values (row-major, `cols` a row), in file row and
// column through `kept`; false when there is none.
bool FindInfinityOrNaN(const float* values, int64_t count, int64_t cols, const std::vector<int64_t>& kept,
                       int64_t* row, int64_t* col, float* value);

}  // namespace internal

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_NPYROWREADER_H
