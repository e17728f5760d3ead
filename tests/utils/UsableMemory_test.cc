/*
 * Checks how the memory a process may still take is worked out, put into words and enforced before
 * a large allocation. Fake /proc and cgroup trees, written to a temporary folder and handed over
 * as a MemoryLimitFiles, let a table of cases fix both the byte count and the limit that decides
 * it. Further tables compare byte counts and error messages word for word. The last test works on
 * a real limit instead: a forked child lowers its own address space, asks for matrices too large
 * for it, and reports through its exit status and its printed text.
 */
#include "utils/UsableMemory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "support/forked_child.h"
#include "support/sanitizers.h"
#include "utils/LargeBuffers.h"

namespace tarnella {
namespace {

namespace fs = std::filesystem;

// The 64-bit base keeps the shift and products such as 8 * kGiB out of int arithmetic, where they
// would overflow.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A fake /proc and cgroup file system under the test's temporary folder, one tree a case.
class FakeMemoryTree {
 public:
  // The name has to be unique among trees alive at the same time, because the constructor first
  // deletes whatever stands at that path. That also clears files left by a run that ended before
  // its destructor, which could otherwise add a limit the case did not write.
  explicit FakeMemoryTree(const std::string& name) : root_(fs::temp_directory_path() / ("memtree-" + name)) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc" / "self");
    fs::create_directories(root_ / "cgroup");
  }
  ~FakeMemoryTree() { fs::remove_all(root_); }

  // The path is relative to the tree's root, such as "proc/meminfo", and its folders are created
  // as needed. The stream is a temporary, so it is flushed and closed by the end of its statement
  // and the text can be read as soon as Write returns.
  void Write(const std::string& path, const std::string& text) const {
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // No address-space limit unless a case gives one: the largest limit less a VmSize is no bound.
  MemoryLimitFiles Files(std::uint64_t address_space_limit = ~std::uint64_t{0}) const {
    // Only the two roots are redirected here. Files a case did not write are simply absent below
    // them, which is how a case leaves a limit out.
    MemoryLimitFiles files;
    files.proc = (root_ / "proc").string();
    files.cgroup = (root_ / "cgroup").string();
    files.address_space_limit = address_space_limit;
    return files;
  }

 private:
  fs::path root_;
};

// The division drops any part below 1024 bytes, so expected values match exactly only for
// multiples of 1024: 8 GiB becomes "8388608 kB" and reads back as 8 GiB.
std::string Kb(std::uint64_t bytes) { return std::to_string(bytes / 1024) + " kB"; }

TEST(UsableMemory, TakesTheSmallestOfTheLimits) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t address_space_limit;
    std::uint64_t want_bytes;
    MemoryLimitSource want_source;
  };
  // MemFree is far below MemAvailable here, so a result of 8 GiB shows that MemAvailable was the
  // line read. There is no SwapFree line, so nothing is added to it.
  const std::string meminfo_8g =
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    " + Kb(8 * kGiB) +
      "\nBuffers:          1000 kB\n";
  // VmPeak comes before VmSize and is twice as large. Under a 3 GiB limit, subtracting VmSize
  // leaves the expected 2 GiB, while taking VmPeak by mistake would leave 1 GiB.
  const std::string status_1g = "Name:\tquellmix\nVmPeak:\t" + Kb(2 * kGiB) + "\nVmSize:\t" + Kb(kGiB) + "\n";
  // The largest 64-bit value serves both as an address-space limit that does not bind and as the
  // byte count expected when no limit is found.
  const std::uint64_t none = ~std::uint64_t{0};
  // Each case lists its files, the address-space limit, then the expected bytes and source. In
  // "cgroup v1" the room is 2 GiB less 1 GiB held plus 512 MiB of file pages, 1.5 GiB; the total_
  // lines count, since adding active_file would give 7 bytes more. In "cgroup v2 with swap" the
  // cgroup's 256 MiB of swap left is below the system's 2 GiB free, so the smaller is added. The
  // last two cases hold more than their limit allows and must give 0, not an unsigned difference
  // that wraps to a huge count.
  const std::vector<Case> cases = {
      {"nothing readable", {}, none, none, MemoryLimitSource::kNone},
      {"MemAvailable alone",
       {{"proc/meminfo", meminfo_8g}},
       none,
       8 * kGiB,
       MemoryLimitSource::kMemAvailable},
      // 4 GiB limit, 3 GiB held of which 512 MiB are file pages: 1.5 GiB left.
      {"cgroup v2 below MemAvailable",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "0::/job/step\n"},
        {"cgroup/job/memory.max", std::to_string(4 * kGiB) + "\n"},
        {"cgroup/job/memory.current", std::to_string(3 * kGiB) + "\n"},
        {"cgroup/job/memory.stat", "anon 100\nfile 536870912\nactive_file " + std::to_string(256 * kMiB) +
                                       "\ninactive_file " + std::to_string(256 * kMiB) + "\n"},
        {"cgroup/job/step/memory.max", "max\n"},
        {"cgroup/job/step/memory.current", std::to_string(kGiB) + "\n"}},
       none,
       3 * kGiB / 2,
       MemoryLimitSource::kCgroup},
      // The process's own cgroup is tighter than the one above it.
      {"cgroup v2 inner limit",
       {{"proc/self/cgroup", "0::/job/step\n"},
        {"cgroup/job/memory.max", std::to_string(4 * kGiB) + "\n"},
        {"cgroup/job/memory.current", std::to_string(kGiB) + "\n"},
        {"cgroup/job/step/memory.max", std::to_string(2 * kGiB) + "\n"},
        {"cgroup/job/step/memory.current", std::to_string(2 * kGiB - 100 * kMiB) + "\n"}},
       none,
       100 * kMiB,
       MemoryLimitSource::kCgroup},
      // A container sees its own cgroup at the mount's top, whatever path /proc gives.
      {"cgroup v2 namespace",
       {{"proc/self/cgroup", "0::/../../system.slice/docker-1.scope\n"},
        {"cgroup/memory.max", std::to_string(2 * kGiB) + "\n"},
        {"cgroup/memory.current", std::to_string(kGiB) + "\n"}},
       none,
       kGiB,
       MemoryLimitSource::kCgroup},
      {"cgroup v1",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n1:name=systemd:/docker/abc\n"},
        {"cgroup/memory/docker/abc/memory.limit_in_bytes", std::to_string(2 * kGiB) + "\n"},
        {"cgroup/memory/docker/abc/memory.usage_in_bytes", std::to_string(kGiB) + "\n"},
        {"cgroup/memory/docker/abc/memory.stat",
         "cache 1\nactive_file 7\ntotal_active_file 0\ntotal_inactive_file " + std::to_string(512 * kMiB) +
             "\n"}},
       none,
       3 * kGiB / 2,
       MemoryLimitSource::kCgroup},
      // v1 writes its "no limit" as the largest page-aligned 64-bit signed count.
      {"cgroup v1 unlimited",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "4:memory:/\n"},
        {"cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"cgroup/memory/memory.usage_in_bytes", std::to_string(kGiB) + "\n"}},
       none,
       8 * kGiB,
       MemoryLimitSource::kMemAvailable},
      // Swap: the system's free swap adds to MemAvailable and to a v2 cgroup's room, up to its own swap
      // limit (1 GiB limit, 768 MiB of it used: 256 MiB more).
      {"swap",
       {{"proc/meminfo", "MemAvailable: " + Kb(kGiB) + "\nSwapTotal: " + Kb(4 * kGiB) +
                             "\nSwapFree: " + Kb(2 * kGiB) + "\n"}},
       none,
       3 * kGiB,
       MemoryLimitSource::kMemAvailable},
      {"cgroup v2 with swap",
       {{"proc/meminfo", "MemAvailable: " + Kb(8 * kGiB) + "\nSwapFree: " + Kb(2 * kGiB) + "\n"},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", std::to_string(2 * kGiB) + "\n"},
        {"cgroup/job/memory.current", std::to_string(kGiB) + "\n"},
        {"cgroup/job/memory.swap.max", std::to_string(kGiB) + "\n"},
        {"cgroup/job/memory.swap.current", std::to_string(768 * kMiB) + "\n"}},
       none,
       kGiB + 256 * kMiB,
       MemoryLimitSource::kCgroup},
      {"cgroup v2 with the system's swap",
       {{"proc/meminfo", "MemAvailable: " + Kb(8 * kGiB) + "\nSwapFree: " + Kb(kGiB / 2) + "\n"},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", std::to_string(2 * kGiB) + "\n"},
        {"cgroup/job/memory.current", std::to_string(kGiB) + "\n"},
        {"cgroup/job/memory.swap.max", "max\n"}},
       none,
       kGiB + kGiB / 2,
       MemoryLimitSource::kCgroup},
      // 3 GiB of address space, 1 GiB of it taken.
      {"address space",
       {{"proc/meminfo", meminfo_8g}, {"proc/self/status", status_1g}},
       3 * kGiB,
       2 * kGiB,
       MemoryLimitSource::kAddressSpace},
      {"address space used up",
       {{"proc/meminfo", meminfo_8g}, {"proc/self/status", status_1g}},
       kGiB / 2,
       0,
       MemoryLimitSource::kAddressSpace},
      {"cgroup over its limit",
       {{"proc/self/cgroup", "0::/\n"},
        {"cgroup/memory.max", std::to_string(kGiB) + "\n"},
        {"cgroup/memory.current", std::to_string(2 * kGiB) + "\n"}},
       none,
       0,
       MemoryLimitSource::kCgroup},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps test processes running side by side apart, and the index keeps the
    // cases apart. The tree is removed at the end of each pass of the loop, so no case sees
    // another's files.
    const FakeMemoryTree tree(std::to_string(getpid()) + "-" + std::to_string(index++));
    for (const auto& [path, text] : c.files) tree.Write(path, text);
    const UsableMemory got = MemoryTheProcessMayUse(tree.Files(c.address_space_limit));
    EXPECT_EQ(got.bytes, c.want_bytes);
    EXPECT_EQ(got.source, c.want_source);
  }
}

TEST(UsableMemory, ThisProcessHasSomeMemoryToUse) {
  const UsableMemory usable = MemoryTheProcessMayUse();
  // The real figure depends on the machine, so only a count above zero can be asked for.
  EXPECT_GT(usable.bytes, std::uint64_t{0});
}

TEST(UsableMemory, WritesByteCountsToThreeDigits) {
  struct Case {
    std::uint64_t bytes;
    const char* want;
  };
  // Units are powers of 1000, so 268435456 bytes (256 MiB) read as 268 MB. The last case checks
  // rounding across a unit: 999500000 is 999.5 MB, which at three digits would round to 1000 MB
  // and so must move up to 1.00 GB.
  for (const Case& c :
       {Case{0, "0 bytes"}, Case{999, "999 bytes"}, Case{1000, "1.00 kB"}, Case{32000000, "32.0 MB"},
        Case{268435456, "268 MB"}, Case{9313225746, "9.31 GB"}, Case{10000000000, "10.0 GB"},
        Case{160000000000, "160 GB"}, Case{999500000, "1.00 GB"}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ByteCountText(c.bytes), c.want);
  }
}

// The text ends on what to do: the ways on a caller adds, else those of the tightest limit.
TEST(UsableMemory, TheErrorSaysWhatTheStepNeedsAndWhatThereIs) {
  const UsableMemory six{6210000000, MemoryLimitSource::kMemAvailable};
  struct Case {
    InsufficientMemoryError error;
    const char* want;
  };
  // The arguments are rows, columns and bytes per element; 4 gives "float" and 8 gives "double".
  // The 10000000000 bytes used with it below are 50000 * 50000 * 4.
  const std::string matrix = MatrixText(50000, 50000, 4);
  // The cases pin down how the message is assembled. NamingStep fills in a step only where none
  // was given, so COSSIM survives a later EUCLIDEAN, and an unnamed step reads "The run". A true
  // last argument marks an allocation that failed, which changes "needs" to "Could not allocate";
  // with a need of 0 no size is stated at all. The first AddingWaysOn replaces the limit's own
  // advice, and a second one is appended after a space.
  const Case cases[] = {
      {InsufficientMemoryError("COSSIM", matrix, 10000000000, six, false),
       "COSSIM needs 10.0 GB for a 50000 x 50000 float matrix, but this process may use 6.21 GB (the "
       "system's "
       "MemAvailable and free swap). End other work that holds memory, run on a machine with more, or run on "
       "fewer items."},
      {InsufficientMemoryError("", matrix, 10000000000, six, false).NamingStep("EUCLIDEAN"),
       "EUCLIDEAN needs 10.0 GB for a 50000 x 50000 float matrix, but this process may use 6.21 GB (the "
       "system's "
       "MemAvailable and free swap). End other work that holds memory, run on a machine with more, or run on "
       "fewer items."},
      {InsufficientMemoryError("COSSIM", matrix, 10000000000, six, false).NamingStep("EUCLIDEAN"),
       "COSSIM needs 10.0 GB for a 50000 x 50000 float matrix, but this process may use 6.21 GB (the "
       "system's "
       "MemAvailable and free swap). End other work that holds memory, run on a machine with more, or run on "
       "fewer items."},
      {InsufficientMemoryError("", MatrixText(3, 4, 8), 96, UsableMemory{1000, MemoryLimitSource::kCgroup},
                               false),
       "The run needs 96 bytes for a 3 x 4 double matrix, but this process may use 1.00 kB (its cgroup's "
       "memory limit less what the cgroup holds). Give the job or container a larger memory limit, or run on "
       "fewer items."},
      {InsufficientMemoryError("", matrix, 10000000000,
                               UsableMemory{20000000000, MemoryLimitSource::kAddressSpace}, true),
       "Could not allocate 10.0 GB for a 50000 x 50000 float matrix; this process may use 20.0 GB (its "
       "address-space limit, ulimit -v, less its size). Raise the address-space limit (ulimit -v unlimited), "
       "or run on fewer items."},
      {InsufficientMemoryError("KNN", matrix, 0, UsableMemory{}, true),
       "KNN ran out of memory, its input a 50000 x 50000 float matrix; no limit is known. Run on a machine "
       "with more memory, or on fewer items."},
      {InsufficientMemoryError("COSSIM", matrix, 10000000000, six, false)
           .AddingWaysOn("Use less.")
           .AddingWaysOn("Or more."),
       "COSSIM needs 10.0 GB for a 50000 x 50000 float matrix, but this process may use 6.21 GB (the "
       "system's "
       "MemAvailable and free swap). Use less. Or more."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_STREQ(c.error.what(), c.want);
  }
  // Whatever reports failed allocations reports it.
  EXPECT_THROW(throw cases[0].error, std::bad_alloc);
}

TEST(UsableMemory, ChecksOnlyLargeAllocationsAgainstTheLimit) {
  const FakeMemoryTree tree(std::to_string(getpid()) + "-check");
  tree.Write("proc/meminfo", "MemAvailable: " + Kb(512 * kMiB) + "\n");
  const MemoryLimitFiles files = tree.Files();
  // Below the threshold nothing is read, even with less memory than the step needs.
  EXPECT_NO_THROW(EnsureMemoryFor("SMALL", "a block", kMemoryCheckedFromBytes - 1,
                                  MemoryLimitFiles{"/nowhere", "/nowhere", 0}));
  // A need exactly equal to the usable 512 MiB passes; the limit itself is still allowed.
  EXPECT_NO_THROW(EnsureMemoryFor("FITS", "a block", 512 * kMiB, files));
  // The exception is caught by hand because its text and fields are checked as well as its type.
  // The need is 20000 * 20000 * 4 bytes, and the 536870912 usable bytes appear in the text as 537
  // MB.
  try {
    EnsureMemoryFor("COSSIM", MatrixText(20000, 20000, 4), 1600000000, files);
    ADD_FAILURE() << "no error";
  } catch (const InsufficientMemoryError& e) {
    EXPECT_STREQ(
        e.what(),
        "COSSIM needs 1.60 GB for a 20000 x 20000 float matrix, but this process may use 537 MB (the "
        "system's MemAvailable and free swap). End other work that holds memory, run on a machine with more, "
        "or run on fewer items.");
    EXPECT_EQ(e.Needed(), 1600000000u);
    EXPECT_EQ(e.Usable().bytes, 512 * kMiB);
    // The refusal came from comparing sizes, before any allocation was tried.
    EXPECT_FALSE(e.AllocationFailed());
  }
}

TEST(UsableMemory, LargeMatricesBeyondTheAddressSpaceLimitAreRefusedBeforeAllocation) {
#ifdef TARNELLA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#else
  // 200 MB of address space beyond what the child holds: a 20000 x 20000 float matrix (1.6 GB) is
  // refused with its sizes, a 20000 x 20000 double one says what float32 would take, and both
  // quickly, without touching a page.
  const testing::ChildOutcome outcome = testing::RunInForkedChild([] {
    // The first field of statm is the total program size in pages, the same address space that
    // RLIMIT_AS bounds. Multiplied by the page size it gives the base to which the 200 MiB of
    // headroom is added. Status 77 tells the parent that the limit could not be set up, so that it
    // skips instead of failing.
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 77;
    std::fclose(statm);
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes + (rlim_t{200} << 20), bytes + (rlim_t{200} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 77;
    int refused = 0;
    for (const bool as_double : {false, true}) {
      try {
        if (as_double) {
          (void)UninitialisedLargeMatrix<RowMajorMatrix<double>>(20000L, 20000L);
        } else {
          (void)UninitialisedLargeMatrix<RowMajorMatrix<float>>(20000L, 20000L);
        }
      } catch (const InsufficientMemoryError& e) {
        std::printf("%s\n", e.what());
        // Only a refusal made ahead of allocation and blamed on the address space counts. An
        // allocation that was tried and failed would leave the count below 2 and the child's
        // status at 1.
        if (!e.AllocationFailed() && e.Usable().source == MemoryLimitSource::kAddressSpace) ++refused;
      }
    }
    return refused == 2 ? 0 : 1;
  });
  if (outcome.exited && outcome.status == 77) GTEST_SKIP() << "cannot limit the child's address space here";
  EXPECT_TRUE(outcome.exited) << outcome;
  EXPECT_EQ(outcome.status, 0) << outcome;
  // The search text stops before the usable amount, which varies with what the child already
  // holds.
  EXPECT_NE(
      outcome.out.find("The run needs 1.60 GB for a 20000 x 20000 float matrix, but this process may use "),
      std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("(its address-space limit, ulimit -v, less its size)."), std::string::npos)
      << outcome.out;
  // At 8 bytes per element the same shape needs 3.20 GB, twice the float figure.
  EXPECT_NE(outcome.out.find("The run needs 3.20 GB for a 20000 x 20000 double matrix, but"),
            std::string::npos)
      << outcome.out;
  // The newline comes from the child's printf, so matching it shows that the float32 hint ends the
  // message.
  EXPECT_NE(outcome.out.find(". In float32 it would take 1.60 GB.\n"), std::string::npos) << outcome.out;
#endif
}

}  // namespace
}  // namespace tarnella
