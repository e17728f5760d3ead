// How much more memory this process may take, and the refusal of a step that needs more. A matrix
// of many GB that cannot fit ends a run late, as a bare std::bad_alloc or the system's out-of-memory
// killer; the few files read here tell it in a fraction of a millisecond, before any work, so every
// large allocation of a run asks first. The limits read are those that end a run: the cgroup's (a
// container's, a job's), what the system has available, and the address-space limit (ulimit -v).
#ifndef TARNELLA_UTILS_USABLEMEMORY_H
#define TARNELLA_UTILS_USABLEMEMORY_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace tarnella {

// Which limit is the tightest.
enum class MemoryLimitSource { kNone, kCgroup, kMemAvailable, kAddressSpace };

struct UsableMemory {
  // Bytes the process may still take; the largest value when no limit is known.
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
  MemoryLimitSource source = MemoryLimitSource::kNone;
};

// Where the limits are read: tests point them at a fake tree.
struct MemoryLimitFiles {
  std::string proc = "/proc";             // <proc>/meminfo, <proc>/self/cgroup, <proc>/self/status
  std::string cgroup = "/sys/fs/cgroup";  // the cgroup file system (v2 unified, or v1 with memory/)
  // The address-space limit in bytes; unset: the process's own RLIMIT_AS (none when unlimited).
  std::optional<std::uint64_t> address_space_limit;
};

// The smallest of: for the process's cgroup and each one above it, its memory limit (v2 memory.max,
// v1 memory.limit_in_bytes) less what it holds (memory.current, memory.usage_in_bytes) apart from
// file pages the kernel may drop (active_file and inactive_file of memory.stat), plus the swap it may
// still take (v2: SwapFree, at most memory.swap.max less memory.swap.current); MemAvailable plus
// SwapFree of /proc/meminfo; RLIMIT_AS less the process's virtual size (VmSize). Swap counts because
// a run that needs it is slow but ends, as it did before any check. A file that is missing or
// unreadable gives no limit. Never throws.
UsableMemory MemoryTheProcessMayUse(const MemoryLimitFiles& files = {});

// The limit as the refusal names it, e.g. "the system's MemAvailable and free swap".
const char* MemoryLimitSourceText(MemoryLimitSource source);

// A byte count to three significant digits in decimal units: "512 bytes", "9.31 GB", "160 GB".
std::string ByteCountText(std::uint64_t bytes);

// Allocations from this size on are compared with MemoryTheProcessMayUse first; below it the
// comparison would cost more than a failed allocation could.
constexpr std::uint64_t kMemoryCheckedFromBytes = std::uint64_t{256} << 20;

// A step whose memory the process does not have: refused before it starts, or whose allocation
// failed even so. A std::bad_alloc, so that whatever reports failed allocations reports it; its
// text says what the step needs, what there is and the ways on: a caller's, else those of the limit.
class InsufficientMemoryError : public std::bad_alloc {
 public:
  // `step` names the step ("COSSIM"; empty when unknown), `what` the memory ("a 50000 x 50000 float
  // matrix"), `needed` its bytes (0: an allocation of unknown size failed, and `what` is the step's input).
  InsufficientMemoryError(std::string step, std::string what, std::uint64_t needed, UsableMemory usable,
                          bool allocation_failed, std::string ways_on = std::string());

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& Step() const { return step_; }
  std::uint64_t Needed() const { return needed_; }
  const UsableMemory& Usable() const { return usable_; }
  bool AllocationFailed() const { return allocation_failed_; }

  // This error for `step` when it names none yet; otherwise itself.
  InsufficientMemoryError NamingStep(const std::string& step) const;
  // This error with `ways_on` (sentences) after its own ways on.
  InsufficientMemoryError AddingWaysOn(const std::string& ways_on) const;

 private:
  std::string step_;
  std::string what_;
  std::uint64_t needed_;
  UsableMemory usable_;
  bool allocation_failed_;
  std::string ways_on_;
  std::string text_;
};

// Throws InsufficientMemoryError when `bytes`, at least kMemoryCheckedFromBytes, exceed what the
// process may use; `step` and `what` as for the error.
void EnsureMemoryFor(const std::string& step, const std::string& what, std::uint64_t bytes,
                     const MemoryLimitFiles& files = {});

// "a <rows> x <cols> <type> matrix", and its bytes (saturating), for the texts of matrix allocations;
// `element_bytes` 4 names float, 8 double, anything else "<n>-byte".
std::string MatrixText(long long rows, long long cols, std::size_t element_bytes);
std::uint64_t MatrixBytes(long long rows, long long cols, std::size_t element_bytes);

// EnsureMemoryFor a rows x cols matrix of `element_bytes` values; for 8-byte values its text adds
// what float32 would need.
void EnsureMemoryForMatrix(const std::string& step, long long rows, long long cols,
                           std::size_t element_bytes);

// The error for a rows x cols matrix whose allocation failed, with what the process may use now.
InsufficientMemoryError FailedMatrixAllocation(const std::string& step, long long rows, long long cols,
                                               std::size_t element_bytes);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_USABLEMEMORY_H
