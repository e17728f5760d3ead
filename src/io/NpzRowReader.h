// Reads the rows that one process keeps of the one array of an .npz archive (np.savez or
// np.savez_compressed of a matrix). A deflated member inflates only from its start, so every process
// streams the whole member, a bounded block at a time, and keeps its own rows: it holds them and one
// block, never the archive or the matrix. A stored member is streamed the same way. What is read row
// by row is what NpyRowReader reads of a .npy file: float32 or float64, in either byte order and
// either order of the data.
#ifndef TARNELLA_IO_NPZROWREADER_H
#define TARNELLA_IO_NPZROWREADER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// The kept rows in file order (float64 narrowed as the whole-file reader narrows it), then the spare
// rows, zero; the number of each kept row; the array's shape.
struct NpzRowsOfProcess {
  RowMajorMatrix<float> matrix;
  std::vector<int> rows;
  int64_t total_rows = 0;
  int64_t cols = 0;
};

// The bytes inflated and looked at in one step.
constexpr int64_t kNpzRowBlockBytes = int64_t{1} << 20;

// The shape of the array, from the archive's headers alone (a deflated member is inflated only as far
// as its .npy header), with the refusals ReadNpzMatrixRows makes before the array's values.
std::pair<int64_t, int64_t> ReadNpzMatrixShape(const std::string& file_name);

// Reads the rows r for which keep(r) holds. Refuses what the whole-file reader (ReadMatrixFromNpzFile
// <float>) refuses before its values, with its errors: an archive it cannot open, one of another
// number of arrays than one, a damaged member, an element type a float matrix does not take. Throws
// InputDataError naming the file for an infinity or NaN in a kept row.
NpzRowsOfProcess ReadNpzMatrixRows(const std::string& file_name, const std::function<bool(int64_t)>& keep,
                                   Eigen::Index spare_rows = 0, int64_t block_bytes = kNpzRowBlockBytes);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_NPZROWREADER_H
