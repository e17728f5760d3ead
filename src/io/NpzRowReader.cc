#include "io/NpzRowReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/SparseNumpyFileIOSupport.h"
#include "utils/LargeBuffers.h"
#include "utils/TARNELLAException.h"

namespace tarnella::matrixio {
namespace {

[[noreturn]] void RefuseNpz(const std::string& file_name, const std::string& why) {
  throw exception::InputDataError(fmt::format("Npz file '{}': {}.", file_name, why));
}

bool ReadNoNpyHeader(const std::string&) { return false; }

// The number of members, walked by their local headers without reading their data; the stream is
// put back where it stood.
int CountNpzMembers(std::istream& in, const std::string& file_name, const std::string& source) {
  const std::streampos start = in.tellg();
  int count = 0;
  for (;;) {
    const NpzFileHeader h = ReadNextNpzFileHeader(in, ReadNoNpyHeader, source);
    if (!h.found) break;
    ++count;
    in.seekg(static_cast<std::streamoff>(h.data_bytes + h.descriptor_bytes), std::ios::cur);
    if (in.fail()) RefuseNpz(file_name, "its members run past its end");
  }
  in.clear();
  in.seekg(start);
  return count;
}

}  // namespace

NpzRowsOfProcess ReadNpzMatrixRows(const std::string& file_name, const std::function<bool(int64_t)>& keep,
                                   Eigen::Index spare_rows, int64_t block_bytes) {
  std::ifstream in(file_name, std::ios::in | std::ios::binary);
  if (in.fail()) RefuseNpz(file_name, fmt::format("unable to open it: {}", std::strerror(errno)));
  const std::string source = fmt::format("file '{}'", file_name);
  const int members = CountNpzMembers(in, file_name, source);
  if (members != 1) {
    RefuseNpz(file_name,
              fmt::format("it holds {} arrays; a matrix is read row by row from an archive of one "
                          "array, as np.savez(file, matrix) or np.savez_compressed(file, matrix) writes it",
                          members));
  }
  const NpzFileHeader h = ReadNextNpzFileHeader(in, nullptr, source);
  const NumpyFileHeader& npy = h.npy;
  if ((npy.type != kNumpyFloat32 && npy.type != kNumpyFloat64) || !npy.little_endian) {
    RefuseNpz(file_name,
              fmt::format("its array's element type, {} {}, is not one it reads (little-endian f4 or f8)",
                          npy.little_endian ? "little-endian" : "big-endian", NumpyTypeName(npy.type)));
  }
  if (npy.fortran_order)
    RefuseNpz(file_name, "its array is stored in Fortran order; only C order is read row by row");
  if (npy.rows > INT_MAX || npy.cols > INT_MAX)
    RefuseNpz(file_name, "it has more rows or columns than 2^31 - 1");

  NpzRowsOfProcess got;
  got.total_rows = npy.rows;
  got.cols = npy.cols;
  int64_t kept = 0;
  for (int64_t r = 0; r < npy.rows; ++r) kept += keep(r);
  got.rows.reserve(static_cast<size_t>(kept));
  got.matrix = UninitialisedLargeMatrix<RowMajorMatrix<float>>(static_cast<Eigen::Index>(kept) + spare_rows,
                                                               static_cast<Eigen::Index>(npy.cols));
  got.matrix.bottomRows(spare_rows).setZero();
  const int64_t row_bytes = npy.cols * npy.element_size;
  std::istream& data = h.Data(in);
  if (row_bytes > 0) {
    const int64_t block_rows = std::max<int64_t>(1, block_bytes / row_bytes);
    std::vector<char> block(
        static_cast<size_t>(std::min(block_rows, std::max<int64_t>(npy.rows, 1)) * row_bytes));
    for (int64_t first = 0; first < npy.rows; first += block_rows) {
      const int64_t count = std::min(block_rows, npy.rows - first);
      data.read(block.data(), static_cast<std::streamsize>(count * row_bytes));
      if (data.fail()) {
        RefuseNpz(file_name, fmt::format("its array's data end within row {} of {}",
                                         first + data.gcount() / row_bytes, npy.rows));
      }
      for (int64_t r = first; r < first + count; ++r) {
        if (!keep(r)) continue;
        const char* row = block.data() + (r - first) * row_bytes;
        float* out = got.matrix.data() + static_cast<int64_t>(got.rows.size()) * npy.cols;
        if (npy.element_size == 4) {
          std::memcpy(out, row, static_cast<size_t>(row_bytes));
        } else {
          for (int64_t j = 0; j < npy.cols; ++j) {
            double d;
            std::memcpy(&d, row + 8 * j, 8);
            out[j] = static_cast<float>(d);
          }
        }
        // The whole-file reader refuses infinities and NaN; so does this one, naming the place.
        for (int64_t j = 0; j < npy.cols; ++j) {
          if (!std::isfinite(out[j])) {
            RefuseNpz(file_name,
                      fmt::format("row {}, column {} holds {}, which cannot be read into the matrix", r, j,
                                  out[j]));
          }
        }
        got.rows.push_back(static_cast<int>(r));
      }
    }
  } else {
    for (int64_t r = 0; r < npy.rows; ++r) {
      if (keep(r)) got.rows.push_back(static_cast<int>(r));
    }
  }
  // A deflated member's CRC-32, and data past its declared size, are known only at its end.
  h.Finish(in);
  return got;
}

}  // namespace tarnella::matrixio
