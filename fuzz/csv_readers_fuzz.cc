// Differential libFuzzer target of the CSV readers. On text where they mean the same (no empty
// line, no empty cell, no comma at a line's end), the counting dense reader, both row and column
// counters, the given-size reader at the counted shape and the sparse reader must agree on the
// shape and on every value bit for bit, or all refuse; a text holding a NUL byte is refused by every
// reader and counter. The first byte picks the element type and whether the first cell is preceded
// by 5,000 blanks, so that its line crosses the line reader's first 4 KiB block. Inputs are at most
// 1 KiB, and the readers read the input's own bytes, without a copy per reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/SparseCSVFileIOSupport.h"

namespace {

using tarnella::RowMajorMatrix;
using tarnella::matrixio::imemstream;

// No empty line and no empty cell: the two reader families read those differently by design.
bool MeansTheSameToBothFamilies(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end == start) return false;                                // empty line
    if (text[start] == ',' || text[end - 1] == ',') return false;  // empty first or trailing cell
    if (text.substr(start, end - start).find(",,") != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

template <typename T>
bool SameBits(const RowMajorMatrix<T>& a, const RowMajorMatrix<T>& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(T) * static_cast<size_t>(a.size())) == 0);
}

template <typename Read>
auto Attempt(Read read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <typename T>
void Compare(const std::string& text) {
  namespace io = tarnella::matrixio;
  const char* bytes = text.data();
  const auto size = static_cast<std::streamsize>(text.size());
  const auto counted = Attempt([&] {
    imemstream in(bytes, size);
    return io::ReadMatrixFromCSVFile<T>(in, false);
  });
  const auto shape = Attempt([&] {
    imemstream in(bytes, size);
    return io::ReadRowsColsFromCSVFile(in, false);
  });
  const auto loose_shape = Attempt([&] {
    imemstream in(bytes, size);
    return io::ReadRowsColsFromCSVFileNoColumnConsistencyCheck(in, false);
  });
  const auto sparse = Attempt([&] {
    imemstream in(bytes, size);
    return RowMajorMatrix<T>(io::ReadSparseMatrixFromCSVFile<T>(in, false));
  });
  // A CSV file is text: a NUL byte anywhere is refused by every reader and counter.
  if (text.find('\0') != std::string::npos) {
    if (counted || shape || loose_shape || sparse) __builtin_trap();
    return;
  }
  if (!loose_shape) __builtin_trap();  // counting the lines of text in memory never fails
  const auto sized = Attempt([&] {
    imemstream in(bytes, size);
    return io::ReadMatrixFromCSVFile<T>(in, loose_shape->first, loose_shape->second, false);
  });
  if (counted.has_value() != sparse.has_value() || counted.has_value() != sized.has_value()) __builtin_trap();
  if (!counted) return;
  const std::pair<int, int> counted_shape{static_cast<int>(counted->rows()),
                                          static_cast<int>(counted->cols())};
  if (!shape || *shape != counted_shape || *loose_shape != counted_shape) __builtin_trap();
  if (!SameBits(*counted, *sized) || !SameBits(*counted, *sparse)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!MeansTheSameToBothFamilies(text)) return 0;
  if (data[0] & 4) text.insert(0, 5000, ' ');
  switch (data[0] & 3) {
    case 0:
      Compare<int>(text);
      break;
    case 1:
      Compare<float>(text);
      break;
    default:
      Compare<double>(text);
      break;
  }
  return 0;
}
