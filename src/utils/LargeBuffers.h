// Large buffers (matrices, their transforms, the n x n results, the greedy's working arrays) are
// cheap to touch for the first time when the kernel backs them with 2 MB pages instead of 4 KB ones:
// one fault and one clearing per 2 MB. Most systems give transparent huge pages only to memory that
// asks for them (madvise), so every large buffer of a run asks through this one place. Nothing else
// changes: where the system refuses or has no huge pages, the buffer is an ordinary one, and the
// values computed in it are the same.
#ifndef TARNELLA_UTILS_LARGEBUFFERS_H
#define TARNELLA_UTILS_LARGEBUFFERS_H

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "utils/UsableMemory.h"

namespace tarnella {

// Buffers of at least this many bytes ask for huge pages.
constexpr std::size_t kLargeBufferBytes = std::size_t{2} << 20;

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes) with huge pages, when
// `bytes` is at least kLargeBufferBytes and huge pages are on for large buffers; does nothing
// otherwise. Call it before the buffer's first write: pages already touched keep their size until
// the kernel's background merging reaches them. Never fails.
void AdviseHugePages(void* data, std::size_t bytes);

// Huge pages for large buffers are on unless turned off here (tests compare the two) or by
// QUELLMIX_HUGE_PAGES=never in the environment at start.
void SetHugePagesForLargeBuffers(bool on);
bool HugePagesForLargeBuffers();

enum class HugePagesMode { kNever, kAlways, kAuto };

// The value of QUELLMIX_HUGE_PAGES: null or empty is kAuto, else "never", "always" or "auto"; any other
// value throws std::invalid_argument "QUELLMIX_HUGE_PAGES = '<value>', but must be never, always or
// auto.". "always" and "auto" both let large buffers ask (the system decides whether it gives them);
// "never" keeps every buffer on ordinary pages.
HugePagesMode ParseHugePagesMode(const char* value);

// The programs' switch: QUELLMIX_HUGE_PAGES (ParseHugePagesMode; its error passes through) turns huge
// pages for large buffers on or off. Without this call a value that is not understood leaves them on.
void SetHugePagesForLargeBuffersFromEnvironment();

// A matrix (Eigen's dense types, or anything with data() and size()) of the given shape whose
// entries are not initialised: the caller writes every entry once. Large ones ask for huge pages
// before anything touches them. One the process cannot hold is refused before it is allocated, and
// a failed allocation says its shape and size: InsufficientMemoryError, whose step the caller names.
template <typename Matrix, typename Index>
Matrix UninitialisedLargeMatrix(Index rows, Index cols) {
  constexpr std::size_t kElementBytes =
      sizeof(std::remove_reference_t<decltype(*std::declval<Matrix&>().data())>);
  EnsureMemoryForMatrix(std::string(), static_cast<long long>(rows), static_cast<long long>(cols),
                        kElementBytes);
  try {
    Matrix m(rows, cols);
    AdviseHugePages(m.data(), sizeof(*m.data()) * static_cast<std::size_t>(m.size()));
    return m;
  } catch (const std::bad_alloc&) {
    throw FailedMatrixAllocation(std::string(), static_cast<long long>(rows), static_cast<long long>(cols),
                                 kElementBytes);
  }
}

}  // namespace tarnella

#endif  // TARNELLA_UTILS_LARGEBUFFERS_H
