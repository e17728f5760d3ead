// Small pieces shared by the dense matrix readers: allocation of the result, the reading of a block
// of values, and the refusal of NaN and infinities read from a file.
#ifndef TARNELLA_IO_DENSEIOCOMMON_H
#define TARNELLA_IO_DENSEIOCOMMON_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/eigen_types.h"
#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"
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

// A rows x cols matrix with unset elements, its storage advised for huge pages when large. A
// negative size, a byte count that overflows or a failed allocation all raise std::bad_alloc, so
// that a reader can report its allocation error; a matrix larger than the process may take, or
// whose allocation failed, raises InsufficientMemoryError, a std::bad_alloc that says the sizes.
template <typename T>
RowMajorMatrix<T> AllocateRowMajorMatrix(long long rows, long long cols) {
  if (rows < 0 || cols < 0) throw std::bad_alloc();
  if (rows > 0 && cols > static_cast<long long>(std::numeric_limits<Eigen::Index>::max() / sizeof(T)) / rows)
    throw std::bad_alloc();
  // One the process cannot hold is refused before any of the file is read; a failed allocation says
  // its size, not only std::bad_alloc.
  ::tarnella::EnsureMemoryForMatrix(std::string(), rows, cols, sizeof(T));
  try {
    RowMajorMatrix<T> m(rows, cols);
    ::tarnella::AdviseHugePages(m.data(), static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(T));
    return m;
  } catch (const std::bad_alloc&) {
    throw ::tarnella::FailedMatrixAllocation(std::string(), rows, cols, sizeof(T));
  }
}

// A reader's refusal of an infinity or NaN, told apart so that its way on can say how to remove them.
class NonFiniteValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The readers' refusal of a value: an infinity first, then NaN (element by element readers).
template <typename T>
void RejectInfThenNaNOnRead(T value) {
  if (RejectInfOnRead && std::abs(value) > std::numeric_limits<T>::max())
    throw NonFiniteValueError("Encountered IEEE Inf during read");
  if (RejectNaNOnRead && std::isnan(value)) throw NonFiniteValueError("Encountered IEEE NaN during read");
}

// The refusal of a value read at (row, col) of the matrix, which says where, as the matrix checks do.
inline NonFiniteValueError ValueReadError(bool nan, long long row, long long col) {
  return NonFiniteValueError(
      fmt::format("Encountered IEEE {} during read at (row,col)=({},{}).", nan ? "NaN" : "Inf", row, col));
}
template <typename T>
void RejectInfThenNaNOnRead(T value, long long row, long long col) {
  if (RejectInfOnRead && std::abs(value) > std::numeric_limits<T>::max())
    throw ValueReadError(false, row, col);
  if (RejectNaNOnRead && std::isnan(value)) throw ValueReadError(true, row, col);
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

// The readers take values a block of this many bytes at a time.
constexpr long long kReadBlockBytes = 1LL << 18;

// `bytes` bytes of the file `fd` from `offset` into `dest`, across interrupted and short reads; false
// on an error or at the file's end.
inline bool ReadFileRange(int fd, char* dest, long long bytes, long long offset) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, dest, static_cast<size_t>(bytes), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dest += got;
    bytes -= got;
    offset += got;
  }
  return true;
}

// Reads the `bytes` bytes of values of T at `storage` from `in`, a block at a time, each looked over
// for infinities and NaN while it is still in the cache; `*all_finite` tells whether every value was
// finite. Returns the bytes of the blocks read whole before a read failed, which leaves `in` failed,
// or `bytes`. With `fd` >= 0, the descriptor of the file `in` reads, the blocks are read at their
// offsets from `in`'s position in row tiles on the library's threads, which then touch the fresh
// storage and copy side by side, and `in` is moved past them; where that fails (a stream that cannot
// tell its position, a file cut short since its size was taken), they are read again through `in`,
// which reports what went wrong as ever.
template <typename T>
long long ReadValueBlocks(std::istream& in, int fd, char* storage, long long bytes, bool* all_finite) {
  *all_finite = true;
  const std::streampos start = fd >= 0 ? in.tellg() : std::streampos(-1);
  if (start != std::streampos(-1)) {
    const auto offset = static_cast<long long>(start);
    const auto size = static_cast<std::size_t>(bytes);
    const std::size_t block = static_cast<std::size_t>(kReadBlockBytes);
    std::vector<char> read(RowTileCount(size, block), 0);
    std::vector<char> finite(read.size(), 1);
    ForEachRowTile(size, block, 1.0, [&](std::size_t tile, std::size_t begin, std::size_t end) {
      const auto at = static_cast<long long>(begin);
      if (!ReadFileRange(fd, storage + at, static_cast<long long>(end - begin), offset + at)) return;
      read[tile] = 1;
      if constexpr (std::is_floating_point_v<T>)
        finite[tile] = AllFinite(reinterpret_cast<const T*>(storage + at),
                                 static_cast<long long>((end - begin) / sizeof(T)));
    });
    if (std::find(read.begin(), read.end(), 0) == read.end() && in.seekg(offset + bytes)) {
      *all_finite = std::find(finite.begin(), finite.end(), 0) == finite.end();
      return bytes;
    }
    in.clear();
    in.seekg(start);
  }
  long long done = 0;
  while (done < bytes) {
    const long long step = std::min(kReadBlockBytes, bytes - done);
    in.read(storage + done, static_cast<std::streamsize>(step));
    if (in.fail()) break;
    if constexpr (std::is_floating_point_v<T>) {
      if (*all_finite) *all_finite = AllFinite(reinterpret_cast<const T*>(storage + done), step / sizeof(T));
    }
    done += step;
  }
  return done;
}

// The readers' refusal of a whole row-major block of `cols` columns: every NaN is looked for before
// any infinity, and the first one found is named by its row and column.
template <typename T>
void RejectNaNThenInfOnRead(const T* data, long long count, long long cols) {
  if (AllFinite(data, count)) return;
  if (RejectNaNOnRead) {
    for (long long k = 0; k < count; ++k)
      if (std::isnan(data[k])) throw ValueReadError(true, k / cols, k % cols);
  }
  if (RejectInfOnRead) {
    for (long long k = 0; k < count; ++k)
      if (!std::isfinite(data[k])) throw ValueReadError(false, k / cols, k % cols);
  }
}

// What narrowing values to float does to each column of a matrix, gathered in the pass that narrows
// them: the spread of the column as stored (max - min) and the largest move |float(v) - v| of its
// values. Near the origin a move is at most 2^-24 of the value, far below any spread worth the name;
// a column far from the origin beside its spread (times, offsets) moves by a step that may exceed
// the spread itself, and its values become a few floats or one.
class NarrowingLoss {
 public:
  // A column loses what it holds when its values move by more than this share of its spread.
  static constexpr double kLostShare = 1e-4;

  explicit NarrowingLoss(long long cols = 0) { Resize(cols); }
  void Resize(long long cols) {
    min_.assign(static_cast<size_t>(cols), std::numeric_limits<double>::infinity());
    max_.assign(static_cast<size_t>(cols), -std::numeric_limits<double>::infinity());
    move_.assign(static_cast<size_t>(cols), 0.0);
  }
  long long cols() const { return static_cast<long long>(min_.size()); }
  // Room for columns up to `cols`, keeping what the present ones hold (for readers that learn the
  // column count as they go).
  void Extend(long long cols) {
    if (cols <= this->cols()) return;
    min_.resize(static_cast<size_t>(cols), std::numeric_limits<double>::infinity());
    max_.resize(static_cast<size_t>(cols), -std::numeric_limits<double>::infinity());
    move_.resize(static_cast<size_t>(cols), 0.0);
  }

  void Add(long long col, double stored, float narrowed) {
    const size_t j = static_cast<size_t>(col);
    min_[j] = std::min(min_[j], stored);
    max_[j] = std::max(max_[j], stored);
    move_[j] = std::max(move_[j], std::abs(static_cast<double>(narrowed) - stored));
  }
  // One row of `cols()` values and their narrowed copies: a loop over the columns the compiler
  // keeps in vector registers.
  void AddRow(const double* stored, const float* narrowed) {
    double* lo = min_.data();
    double* hi = max_.data();
    double* move = move_.data();
    const size_t n = min_.size();
    for (size_t j = 0; j < n; ++j) {
      const double v = stored[j];
      const double d = static_cast<double>(narrowed[j]) - v;
      lo[j] = v < lo[j] ? v : lo[j];
      hi[j] = v > hi[j] ? v : hi[j];
      const double a = d < 0 ? -d : d;
      move[j] = a > move[j] ? a : move[j];
    }
  }
  // An exact value (an implicit zero of a sparse matrix), which widens the spread but never moves.
  void AddExact(long long col, double value) {
    const size_t j = static_cast<size_t>(col);
    min_[j] = std::min(min_[j], value);
    max_[j] = std::max(max_[j], value);
  }

  // The columns' spreads and moves as one list (every minimum, then every maximum, then every move),
  // and the union with such a list of other rows of the same matrix: minima, maxima and largest
  // moves are exact in any order, so rows read by several processes warn as the whole matrix does.
  std::vector<double> State() const {
    std::vector<double> state(min_);
    state.insert(state.end(), max_.begin(), max_.end());
    state.insert(state.end(), move_.begin(), move_.end());
    return state;
  }
  void Merge(const std::vector<double>& state) {
    const size_t n = state.size() / 3;
    Extend(static_cast<long long>(n));
    for (size_t j = 0; j < n; ++j) {
      min_[j] = std::min(min_[j], state[j]);
      max_[j] = std::max(max_[j], state[n + j]);
      move_[j] = std::max(move_[j], state[2 * n + j]);
    }
  }

  // For a loss kept over some of a matrix's columns only: the matrix column of each kept one and the
  // matrix's column count, which the warning names.
  void Label(std::vector<long long> columns, long long total) {
    labels_ = std::move(columns);
    total_ = total;
  }

  // At most this many of the columns that lost their spread are named, the rest counted, so that
  // a wide matrix of offset features gets a warning of a few lines.
  static constexpr long long kNamedColumns = 5;

  // Says on standard error which columns lost their spread, if any: `source` is what was read
  // ("float64 npy file 'm.npy'", "CSV file 'm.csv'"). The worst column is described; when some
  // columns but not all lost their spread, the first few are named, so one run shows the user
  // every column to mend.
  void Warn(const std::string& source) const {
    long long lost = 0;
    long long constant = 0;
    long long worst = -1;
    double worst_share = 0;
    std::vector<long long> named;
    for (size_t j = 0; j < min_.size(); ++j) {
      const double spread = max_[j] - min_[j];
      // A spread below float's smallest normal value lies where float's steps are absolute, not
      // relative: what is lost there is the below-range warning's affair.
      if (!(spread >= std::numeric_limits<float>::min()) || !(move_[j] > kLostShare * spread)) continue;
      ++lost;
      // One past the named ones is kept: a sixth column that is the last is named, not counted.
      if (static_cast<long long>(named.size()) <= kNamedColumns)
        named.push_back(labels_.empty() ? static_cast<long long>(j) : labels_[j]);
      constant += static_cast<float>(min_[j]) == static_cast<float>(max_[j]);
      const double share = move_[j] / spread;
      if (worst < 0 || share > worst_share) {
        worst = static_cast<long long>(j);
        worst_share = share;
      }
    }
    if (lost == 0) return;
    const size_t w = static_cast<size_t>(worst);
    const double spread = max_[w] - min_[w];
    const long long cols = total_ >= 0 ? total_ : static_cast<long long>(min_.size());
    std::string line = fmt::format(
        "Warning: {} read into 32-bit float matrix: {} of {} column{} {} more than 1e-4 of {} spread (max - "
        "min) to rounding",
        source, lost, cols, cols == 1 ? "" : "s", lost == 1 ? "loses" : "lose", lost == 1 ? "its" : "their");
    if (constant > 0) line += fmt::format(", {} made constant", constant);
    line += fmt::format(".\nWorst is column {}, of spread {:.6g}: ", labels_.empty() ? worst : labels_[w],
                        spread);
    if (static_cast<float>(min_[w]) == static_cast<float>(max_[w])) {
      line += fmt::format("every value rounds to {:.9g}, so the whole spread is lost.",
                          static_cast<double>(static_cast<float>(min_[w])));
    } else if (worst_share >= 1) {
      line += fmt::format("values move by up to {:.3g}, {:.3g} times the spread.", move_[w], worst_share);
    } else {
      line += fmt::format("values move by up to {:.3g}, {:.2g}% of the spread.", move_[w], 100 * worst_share);
    }
    if (lost > 1 && lost < cols) line += "\n" + NamedColumns(named, lost);
    line += " Take the offset off (such as the column's mean) before saving.";
    PrintWarning("%s", line.c_str());
  }

 private:
  // "They are columns 0, 3 and 7." for the columns that lost their spread, `named` the first of them
  // in column order (one more than are named when there are more).
  static std::string NamedColumns(const std::vector<long long>& named, long long lost) {
    const bool all = lost <= kNamedColumns + 1;
    const size_t shown = all ? named.size() - 1 : static_cast<size_t>(kNamedColumns);
    std::string text = "They are columns ";
    for (size_t k = 0; k < shown; ++k) text += fmt::format("{}{}", k == 0 ? "" : ", ", named[k]);
    if (all) return text + fmt::format(" and {}.", named.back());
    return text + fmt::format(" and {} more.", lost - kNamedColumns);
  }

  std::vector<double> min_;
  std::vector<double> max_;
  std::vector<double> move_;
  std::vector<long long> labels_;  // empty: column j is matrix column j
  long long total_ = -1;
};

}  // namespace tarnella::matrixio::internal

#endif  // TARNELLA_IO_DENSEIOCOMMON_H
