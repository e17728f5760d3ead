/*
 * Estimates how much more memory the process may take and turns a shortfall into an error that
 * says what to do. The estimate is a running minimum: cgroup limits, then available memory with
 * free swap, then the address-space limit each may lower it, and the source of the tightest one is
 * kept with it. The Ensure functions compare a planned size with that minimum before the
 * allocation, while FailedMatrixAllocation describes one that has already failed. Sources that
 * cannot be read are passed over, so an unreadable system file never causes a refusal by itself.
 */
#include "utils/UsableMemory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tarnella {
namespace {

// The whole of a small file (the kernel's text files are a page or two), or nothing when it cannot
// be read. Plain reads: a stream's set-up costs more than the read.
std::optional<std::string> SmallKernelFileText(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that arrives before any data is no failure, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; text gathered before an error is still
    // returned.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // No file read here is near this long; a stranger one is not read to its end.
    if (text.size() > (std::size_t{1} << 20)) break;
  }
  ::close(fd);
  return text;
}

bool IsCgroupFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole number at the start of `text` (after blanks); nothing when there is none.
std::optional<std::uint64_t> LeadingCount(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  // Turns away "max", and also a minus sign, which strtoull would accept and wrap into a huge
  // count.
  if (*text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // A number too large for 64 bits becomes the largest count, so it still reads as a very high
  // limit.
  if (errno == ERANGE) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The value after "<key>" at the start of a line of `text` ("MemAvailable:", "VmSize:" or a
// memory.stat key followed by a blank), times `unit`.
std::optional<std::uint64_t> KeyedCount(const std::string& text, const std::string& key, std::uint64_t unit) {
  std::size_t at = 0;
  while (at < text.size()) {
    // The last line may lack a newline: find then gives npos, and min brings it back to the text's
    // end.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Matching only at a line's start keeps "active_file " from being found inside "inactive_file
    // ".
    if (text.compare(at, key.size(), key) == 0) {
      const std::optional<std::uint64_t> value = LeadingCount(text.c_str() + at + key.size());
      if (!value) return std::nullopt;
      // The product saturates instead of wrapping: a count of 16000000 with unit 1024 gives
      // 16384000000, but one above the maximum divided by 1024 gives the maximum.
      return *value > std::numeric_limits<std::uint64_t>::max() / unit
                 ? std::numeric_limits<std::uint64_t>::max()
                 : *value * unit;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Nothing stands both for an unreadable file and for one that starts with no number, such as
// "max"; LowerByCgroups treats the two alike, as no limit.
std::optional<std::uint64_t> KernelFileCount(const std::string& path) {
  const std::optional<std::string> text = SmallKernelFileText(path);
  if (!text) return std::nullopt;
  return LeadingCount(text->c_str());
}

// Keeps the smaller of the current allowance and `limit - used`, which is 0 when use has passed
// the limit. With 5 GB usable, a limit of 8 GB and 6 GB used lower it to 2 GB. On a tie the
// earlier source stays, so the order of the calls decides which one is reported.
void LowerUsableMemory(UsableMemory& usable, std::uint64_t limit, std::uint64_t used,
                       MemoryLimitSource source) {
  const std::uint64_t left = limit > used ? limit - used : 0;
  if (left < usable.bytes) usable = UsableMemory{left, source};
}

// One cgroup memory controller's folders, the process's own and each one above it up to `top`.
struct CgroupFiles {
  const char* limit;
  const char* usage;
  // This and the next are keys inside memory.stat, not file names; their trailing blank is part of
  // the match.
  const char* active_file;
  const char* inactive_file;
  const char* swap_limit;  // v2 only: a cgroup at its limit goes on in swap, up to this
  const char* swap_usage;
};
constexpr CgroupFiles kCgroupV2{"memory.max",     "memory.current",  "active_file ",
                                "inactive_file ", "memory.swap.max", "memory.swap.current"};
// The total_ keys also count the pages of the cgroups below, and the null swap names make
// LowerByCgroups add no swap.
constexpr CgroupFiles kCgroupV1{"memory.limit_in_bytes",
                                "memory.usage_in_bytes",
                                "total_active_file ",
                                "total_inactive_file ",
                                nullptr,
                                nullptr};

// A v1 "no limit" is the largest page-aligned signed 64-bit count; v2 writes "max", which reads as no
// number. Anything from 2^62 on is no limit.
constexpr std::uint64_t kNoCgroupLimitFrom = std::uint64_t{1} << 62;

// Applies the limit of the process's cgroup and of each folder above it, because an ancestor's
// limit binds its descendants too. `own` must come without a trailing slash, so that cutting at
// the last slash removes one whole name.
void LowerByCgroups(UsableMemory& usable, const std::string& top, const std::string& own,
                    const CgroupFiles& names, std::uint64_t swap_free) {
  // A cgroup namespace or a container's own mount may show another path than the one the process
  // reports: the mount's top then is the process's cgroup.
  std::string folder = top + own;
  if (own.empty() || own == "/" || !IsCgroupFolder(folder)) folder = top;
  // With `own` "/a/b" this visits top/a/b, top/a and then top itself, where the size test ends the
  // walk. A folder without a limit is skipped, but the walk goes on upwards.
  for (;;) {
    const std::optional<std::uint64_t> limit = KernelFileCount(folder + "/" + names.limit);
    if (limit && *limit < kNoCgroupLimitFrom) {
      std::uint64_t used = KernelFileCount(folder + "/" + names.usage).value_or(0);
      if (const std::optional<std::string> stat = SmallKernelFileText(folder + "/memory.stat")) {
        // Page cache counts as used but gives way to the run's own pages.
        const std::uint64_t file_pages = KeyedCount(*stat, names.active_file, 1).value_or(0) +
                                         KeyedCount(*stat, names.inactive_file, 1).value_or(0);
        // The counts come from files read one after the other, so the page cache can exceed the
        // usage read earlier; the difference then stops at 0.
        used = used > file_pages ? used - file_pages : 0;
      }
      std::uint64_t swap = 0;
      if (names.swap_limit != nullptr) {
        // Free swap of the whole system is the ceiling; a numeric swap limit of the cgroup can
        // only reduce it, and "max" leaves it as it is.
        swap = swap_free;
        const std::optional<std::uint64_t> swap_limit = KernelFileCount(folder + "/" + names.swap_limit);
        if (swap_limit) {
          const std::uint64_t swap_used = KernelFileCount(folder + "/" + names.swap_usage).value_or(0);
          swap = std::min(swap, *swap_limit > swap_used ? *swap_limit - swap_used : 0);
        }
      }
      // The sum is capped at 2^62. A limit of 8 GB with 1 GB of swap, 6 GB used and 2 GB of that
      // page cache leaves 9 - 4 = 5 GB.
      LowerUsableMemory(usable, *limit > kNoCgroupLimitFrom - swap ? kNoCgroupLimitFrom : *limit + swap, used,
                        MemoryLimitSource::kCgroup);
    }
    if (folder.size() <= top.size()) break;
    folder.erase(folder.rfind('/'));
    if (folder.size() < top.size()) break;
  }
}

// Reads the process's cgroup membership, one line per hierarchy. A host may list v1 and v2 side by
// side; each matching line lowers the same `usable`, so their order matters only for ties.
void LowerByCgroupsOfProcess(UsableMemory& usable, const MemoryLimitFiles& files, std::uint64_t swap_free) {
  const std::optional<std::string> lines = SmallKernelFileText(files.proc + "/self/cgroup");
  if (!lines) return;
  std::size_t at = 0;
  while (at < lines->size()) {
    const std::size_t end = std::min(lines->find('\n', at), lines->size());
    const std::string line = lines->substr(at, end - at);
    at = end + 1;
    // hierarchy:controllers:path
    const std::size_t first = line.find(':');
    // Only the first two colons separate fields, so a path that contains colons stays whole.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "0::/job" is the v2 line: hierarchy 0 with no controllers.
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      LowerByCgroups(usable, files.cgroup, path, kCgroupV2, swap_free);
      continue;
    }
    std::size_t c = 0;
    // Compares whole names between commas: "cpu,memory" matches at its second name, while
    // "name=systemd" matches nothing. The last name ends at the string's end, and `c` then passes
    // it and stops the loop.
    while (c <= controllers.size()) {
      const std::size_t comma = std::min(controllers.find(',', c), controllers.size());
      if (controllers.compare(c, comma - c, "memory") == 0) {
        LowerByCgroups(usable, files.cgroup + "/memory", path, kCgroupV1, swap_free);
        break;
      }
      c = comma + 1;
    }
  }
}

std::optional<std::uint64_t> OwnAddressSpaceLimit() {
  struct rlimit limit {};
  // The soft limit is the one the kernel enforces; unlimited and a failed query both count as no
  // limit.
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Shows three significant digits for values from 1 up. The bounds sit where rounding would add a
// digit: 9.994 gives "9.99", but 9.996 would print as "10.00" and so goes on to "10.0".
std::string ByteCountDigits(double value, const char* unit) {
  if (value < 9.995) return fmt::format("{:.2f} {}", value, unit);
  if (value < 99.95) return fmt::format("{:.1f} {}", value, unit);
  return fmt::format("{:.0f} {}", value, unit);
}

}  // namespace

// Takes the tightest of the three kinds of limit. Free swap is read first because both the cgroup
// and the MemAvailable figures add it.
UsableMemory MemoryTheProcessMayUse(const MemoryLimitFiles& files) {
  UsableMemory usable;
  try {
    // A run that fits only with swap runs slowly, but runs, as it did before the check.
    const std::optional<std::string> meminfo = SmallKernelFileText(files.proc + "/meminfo");
    const std::uint64_t swap_free = meminfo ? KeyedCount(*meminfo, "SwapFree:", 1024).value_or(0) : 0;
    LowerByCgroupsOfProcess(usable, files, swap_free);
    if (meminfo) {
      if (const std::optional<std::uint64_t> available = KeyedCount(*meminfo, "MemAvailable:", 1024)) {
        // MemAvailable is already what remains, so nothing is subtracted as used; the sum with
        // swap saturates.
        LowerUsableMemory(
            usable, *available > ~std::uint64_t{0} - swap_free ? ~std::uint64_t{0} : *available + swap_free,
            0, MemoryLimitSource::kMemAvailable);
      }
    }
    const std::optional<std::uint64_t> address_space =
        files.address_space_limit ? files.address_space_limit : OwnAddressSpaceLimit();
    if (address_space) {
      std::uint64_t size = 0;
      // The limit covers the whole address space, so the size already mapped is taken off; if it
      // cannot be read, the full limit counts as left.
      if (const std::optional<std::string> status = SmallKernelFileText(files.proc + "/self/status"))
        size = KeyedCount(*status, "VmSize:", 1024).value_or(0);
      LowerUsableMemory(usable, *address_space, size, MemoryLimitSource::kAddressSpace);
    }
  } catch (...) {
    // Only a failed allocation of a few hundred bytes can throw here; what was found stands.
  }
  return usable;
}

const char* MemoryLimitSourceText(MemoryLimitSource source) {
  switch (source) {
    case MemoryLimitSource::kCgroup:
      return "its cgroup's memory limit less what the cgroup holds";
    case MemoryLimitSource::kMemAvailable:
      return "the system's MemAvailable and free swap";
    case MemoryLimitSource::kAddressSpace:
      return "its address-space limit, ulimit -v, less its size";
    case MemoryLimitSource::kNone:
      break;
  }
  return "no limit known";
}

// Units are decimal, in steps of 1000: 1500000 bytes become 1500.0 kB, then "1.50 MB".
std::string ByteCountText(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  // Moves on from 999.5, not 1000, so that 999500 bytes read "1.00 MB" and not "1000 kB". The unit
  // bound keeps the index inside kUnits.
  while (value >= 999.5 && unit + 1 < 6) {
    value /= 1000.0;
    ++unit;
  }
  return ByteCountDigits(value, kUnits[unit]);
}

namespace {

// What a user can do about a step that the tightest limit leaves too little memory.
const char* WaysOnOfTheLimit(MemoryLimitSource source) {
  switch (source) {
    case MemoryLimitSource::kCgroup:
      return "Give the job or container a larger memory limit, or run on fewer items.";
    case MemoryLimitSource::kMemAvailable:
      return "End other work that holds memory, run on a machine with more, or run on fewer items.";
    case MemoryLimitSource::kAddressSpace:
      return "Raise the address-space limit (ulimit -v unlimited), or run on fewer items.";
    case MemoryLimitSource::kNone:
      break;
  }
  return "Run on a machine with more memory, or on fewer items.";
}

}  // namespace

// Composes the message once, from parts that are also kept so that NamingStep and AddingWaysOn can
// build it anew. An empty step reads as "The run" or is left out.
InsufficientMemoryError::InsufficientMemoryError(std::string step, std::string what, std::uint64_t needed,
                                                 UsableMemory usable, bool allocation_failed,
                                                 std::string ways_on)
    : step_(std::move(step)),
      what_(std::move(what)),
      needed_(needed),
      usable_(usable),
      allocation_failed_(allocation_failed),
      ways_on_(std::move(ways_on)) {
  const std::string have = usable_.source == MemoryLimitSource::kNone
                               ? std::string("no limit is known")
                               : fmt::format("this process may use {} ({})", ByteCountText(usable_.bytes),
                                             MemoryLimitSourceText(usable_.source));
  std::string text;
  // A need of 0 after a failed allocation means that the size is not known, so the message
  // describes the input instead.
  if (allocation_failed_ && needed_ == 0) {
    text = fmt::format("{} ran out of memory, its input {}; {}.",
                       step_.empty() ? std::string("The run") : step_, what_, have);
  } else if (allocation_failed_) {
    text =
        step_.empty()
            ? fmt::format("Could not allocate {} for {}; {}.", ByteCountText(needed_), what_, have)
            : fmt::format("{} could not allocate {} for {}; {}.", step_, ByteCountText(needed_), what_, have);
  } else {
    text = fmt::format("{} needs {} for {}, but {}.", step_.empty() ? std::string("The run") : step_,
                       ByteCountText(needed_), what_, have);
  }
  // A refusal always ends on what to do: the caller's ways on, or those of the limit that was reached.
  text += " " + (ways_on_.empty() ? std::string(WaysOnOfTheLimit(usable_.source)) : ways_on_);
  text_ = text;
}

// The first step named stays: a caller further out cannot replace it.
InsufficientMemoryError InsufficientMemoryError::NamingStep(const std::string& step) const {
  if (!step_.empty()) return *this;
  return InsufficientMemoryError(step, what_, needed_, usable_, allocation_failed_, ways_on_);
}

// With no ways on held yet, the new text takes the place of the advice for the limit, which the
// constructor adds only when `ways_on_` is empty; otherwise it follows the text already there.
InsufficientMemoryError InsufficientMemoryError::AddingWaysOn(const std::string& ways_on) const {
  return InsufficientMemoryError(step_, what_, needed_, usable_, allocation_failed_,
                                 ways_on_.empty() ? ways_on : ways_on_ + " " + ways_on);
}

void EnsureMemoryFor(const std::string& step, const std::string& what, std::uint64_t bytes,
                     const MemoryLimitFiles& files) {
  // Small requests return before any system file is read, which keeps the check cheap for them.
  if (bytes < kMemoryCheckedFromBytes) return;
  const UsableMemory usable = MemoryTheProcessMayUse(files);
  // A request that exactly equals the allowance passes.
  if (bytes > usable.bytes) throw InsufficientMemoryError(step, what, bytes, usable, false);
}

std::string MatrixText(long long rows, long long cols, std::size_t element_bytes) {
  const std::string type = element_bytes == 4   ? std::string("float")
                           : element_bytes == 8 ? std::string("double")
                                                : fmt::format("{}-byte", element_bytes);
  return fmt::format("a {} x {} {} matrix", rows, cols, type);
}

std::uint64_t MatrixBytes(long long rows, long long cols, std::size_t element_bytes) {
  // Also keeps the division by `c` below from dividing by zero.
  if (rows <= 0 || cols <= 0) return 0;
  const auto r = static_cast<std::uint64_t>(rows);
  const auto c = static_cast<std::uint64_t>(cols);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Each product is tested by division before it is formed, and the second test relies on the
  // first having passed. 40000 x 40000 doubles give 12800000000 bytes; 2^32 x 2^32 elements give
  // the maximum, a size too large for a real allowance. `element_bytes` must not be 0.
  if (r > kMost / c || r * c > kMost / element_bytes) return kMost;
  return r * c * element_bytes;
}

void EnsureMemoryForMatrix(const std::string& step, long long rows, long long cols,
                           std::size_t element_bytes) {
  const std::uint64_t bytes = MatrixBytes(rows, cols, element_bytes);
  try {
    EnsureMemoryFor(step, MatrixText(rows, cols, element_bytes), bytes);
  } catch (const InsufficientMemoryError& e) {
    // Only doubles have the float32 way out, at half the size: 12.8 GB gets the hint "6.40 GB".
    // Other element sizes pass the error on unchanged.
    if (element_bytes != 8) throw;
    throw e.AddingWaysOn(fmt::format("In float32 it would take {}.", ByteCountText(bytes / 2)));
  }
}

// Returns the error for the caller to throw. The limits are read at this call, so the message
// gives the allowance after the failure.
InsufficientMemoryError FailedMatrixAllocation(const std::string& step, long long rows, long long cols,
                                               std::size_t element_bytes) {
  return InsufficientMemoryError(step, MatrixText(rows, cols, element_bytes),
                                 MatrixBytes(rows, cols, element_bytes), MemoryTheProcessMayUse(), true);
}

}  // namespace tarnella
