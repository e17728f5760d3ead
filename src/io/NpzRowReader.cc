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

#include "io/DenseNpzFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/NpyRowReader.h"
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

// Opens the archive's one member and reads its headers, leaving `in` at the array's data. An archive
// the whole-file reader refuses before it reads any array (one it cannot open, one of several arrays
// or of none) is refused by that reader, in its words.
NpzFileHeader OpenTheOneArray(std::ifstream& in, const std::string& file_name) {
  if (in.fail()) (void)ReadMatrixFromNpzFile<float>(file_name);
  const std::string source = fmt::format("file '{}'", file_name);
  const int members = CountNpzMembers(in, file_name, source);
  if (members != 1) {
    (void)ReadMatrixFromNpzFile<float>(file_name);
    RefuseNpz(file_name, fmt::format("it holds {} arrays", members));
  }
  NpzFileHeader h = ReadNextNpzFileHeader(in, nullptr, source);
  CheckNumpyElementTypeReadable<float>(h.npy);
  if (h.npy.rows > INT_MAX || h.npy.cols > INT_MAX)
    RefuseNpz(file_name, "it has more rows or columns than 2^31 - 1");
  return h;
}

}  // namespace

std::pair<int64_t, int64_t> ReadNpzMatrixShape(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::in | std::ios::binary);
  const NpzFileHeader h = OpenTheOneArray(in, file_name);
  return {h.npy.rows, h.npy.cols};
}

NpzRowsOfProcess ReadNpzMatrixRows(const std::string& file_name, const std::function<bool(int64_t)>& keep,
                                   Eigen::Index spare_rows, int64_t block_bytes) {
  std::ifstream in(file_name, std::ios::in | std::ios::binary);
  const NpzFileHeader h = OpenTheOneArray(in, file_name);
  const NumpyFileHeader& npy = h.npy;

  NpzRowsOfProcess got;
  got.total_rows = npy.rows;
  got.cols = npy.cols;
  std::vector<int64_t> kept;
  for (int64_t r = 0; r < npy.rows; ++r) {
    if (keep(r)) kept.push_back(r);
  }
  got.rows.assign(kept.begin(), kept.end());
  got.matrix = UninitialisedLargeMatrix<RowMajorMatrix<float>>(
      static_cast<Eigen::Index>(kept.size()) + spare_rows, static_cast<Eigen::Index>(npy.cols));
  got.matrix.bottomRows(spare_rows).setZero();
  const int64_t row_bytes = npy.cols * npy.element_size;
  const bool swap = !npy.little_endian;
  std::istream& data = h.Data(in);
  if (row_bytes > 0 && npy.fortran_order) {
    // A row's values lie a column apart: the member is streamed whole, and each block's values of
    // kept rows go to their places.
    const int64_t total = npy.rows * npy.cols;
    const int64_t block_values = std::max<int64_t>(1, block_bytes / npy.element_size);
    std::vector<char> block(static_cast<size_t>(std::min(block_values, total) * npy.element_size));
    for (int64_t first = 0; first < total; first += block_values) {
      const int64_t count = std::min(block_values, total - first);
      data.read(block.data(), static_cast<std::streamsize>(count * npy.element_size));
      if (data.fail()) {
        RefuseNpz(file_name, fmt::format("its array's data end within column {} of {}",
                                         (first + data.gcount() / npy.element_size) / npy.rows, npy.cols));
      }
      internal::ScatterFortranOrderValues(block.data(), first, count, npy.rows, npy.cols, npy.element_size,
                                          swap, kept, got.matrix.data());
    }
  } else if (row_bytes > 0) {
    const int64_t block_rows = std::max<int64_t>(1, block_bytes / row_bytes);
    std::vector<char> block(
        static_cast<size_t>(std::min(block_rows, std::max<int64_t>(npy.rows, 1)) * row_bytes));
    size_t next = 0;  // the next kept row
    for (int64_t first = 0; first < npy.rows; first += block_rows) {
      const int64_t count = std::min(block_rows, npy.rows - first);
      data.read(block.data(), static_cast<std::streamsize>(count * row_bytes));
      if (data.fail()) {
        RefuseNpz(file_name, fmt::format("its array's data end within row {} of {}",
                                         first + data.gcount() / row_bytes, npy.rows));
      }
      for (; next < kept.size() && kept[next] < first + count; ++next) {
        internal::NpyValuesToFloats(block.data() + (kept[next] - first) * row_bytes, npy.cols,
                                    npy.element_size, swap,
                                    got.matrix.data() + static_cast<int64_t>(next) * npy.cols);
      }
    }
  }
  // The whole-file reader refuses infinities and NaN; so does this one, naming the place.
  int64_t bad_row = 0, bad_col = 0;
  float bad = 0;
  if (internal::FindInfinityOrNaN(got.matrix.data(), static_cast<int64_t>(kept.size()) * npy.cols, npy.cols,
                                  kept, &bad_row, &bad_col, &bad)) {
    RefuseNpz(file_name, fmt::format("row {}, column {} holds {}, which cannot be read into the matrix",
                                     bad_row, bad_col, bad));
  }
  // A deflated member's CRC-32, and data past its declared size, are known only at its end.
  h.Finish(in);
  return got;
}

}  // namespace tarnella::matrixio
