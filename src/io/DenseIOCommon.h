// Small pieces shared by the dense matrix readers: allocation of the result and the refusal of
// NaN and infinities read from a file.
#ifndef TARNELLA_IO_DENSEIOCOMMON_H
#define TARNELLA_IO_DENSEIOCOMMON_H

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/eigen_types.h"
#include "utils/stderr_reporters.h"

namespace tarnella::matrixio::internal {

// Says on standard error that `count` nonzero float64 values of the file (of kind "npy" or "npz") lie
// below float's range and were read as 0; nothing when there are none. Such a value is no error, as
// one beyond the range is, but a file of them reads as zeros that the run would otherwise blame on
// the data; values that round to a subnormal float keep a value and are not counted.
inline void WarnOfFloat64ValuesReadAsZero(const char* kind, const char* filename, unsigned long long count) {
  if (count == 0) return;
  PrintWarning(
      "Warning: float64 %s file '%s' read into 32-bit float matrix: %llu nonzero value%s below the range "
      "of 32-bit float %s read as 0.",
      kind, filename, count, count == 1 ? "" : "s", count == 1 ? "was" : "were");
}

// Asks the kernel to back a large block with huge pages before its first touch: a reader that fills
// hundreds of megabytes otherwise faults them in 4 KiB at a time. Only the whole pages inside the
// block are advised; a kernel without transparent huge pages ignores the advice.
inline void AdviseHugePages(void* data, size_t bytes) {
  constexpr size_t kAdviseFrom = size_t{1} << 22;  // 4 MiB, as NumPy does
  constexpr uintptr_t kPage = 4096;
  if (data == nullptr || bytes < kAdviseFrom) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A rows x cols matrix with unset elements, its storage advised for huge pages when large. A
// negative size, a byte count that overflows or a failed allocation all raise std::bad_alloc, so
// that a reader can report its allocation error.
template <typename T>
RowMajorMatrix<T> AllocateRowMajorMatrix(long long rows, long long cols) {
  if (rows < 0 || cols < 0) throw std::bad_alloc();
  if (rows > 0 && cols > static_cast<long long>(std::numeric_limits<Eigen::Index>::max() / sizeof(T)) / rows)
    throw std::bad_alloc();
  RowMajorMatrix<T> m(rows, cols);
  AdviseHugePages(m.data(), static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(T));
  return m;
}

// The readers' refusal of a value: an infinity first, then NaN (element by element readers).
template <typename T>
void RejectInfThenNaNOnRead(T value) {
  if (RejectInfOnRead && std::abs(value) > std::numeric_limits<T>::max())
    throw std::runtime_error("Encountered IEEE Inf during read");
  if (RejectNaNOnRead && std::isnan(value)) throw std::runtime_error("Encountered IEEE NaN during read");
}

// Whether every element is finite. x - x is 0 for every finite x and NaN for an infinity or NaN,
// and a NaN survives any sum: eight independent sums, which the compiler keeps in vector registers,
// look over a block at memory speed without a branch per element.
template <typename T>
bool AllFinite(const T* data, long long count) {
  constexpr int kLanes = 8;
  T sums[kLanes] = {};
  long long k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) sums[lane] += data[k + lane] - data[k + lane];
  }
  T total = 0;
  for (; k < count; ++k) total += data[k] - data[k];
  for (int lane = 0; lane < kLanes; ++lane) total += sums[lane];
  return total == 0;
}

// The readers' refusal of a whole block: every NaN is looked for before any infinity.
template <typename T>
void RejectNaNThenInfOnRead(const T* data, long long count) {
  if (AllFinite(data, count)) return;
  if (RejectNaNOnRead) {
    for (long long k = 0; k < count; ++k)
      if (std::isnan(data[k])) throw std::runtime_error("Encountered IEEE NaN during read");
  }
  if (RejectInfOnRead) {
    for (long long k = 0; k < count; ++k)
      if (!std::isfinite(data[k])) throw std::runtime_error("Encountered IEEE Inf during read");
  }
}

}  // namespace tarnella::matrixio::internal

#endif  // TARNELLA_IO_DENSEIOCOMMON_H
