#include "io/MappedNpyFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "io/DenseIOCommon.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "utils/LargeBuffers.h"
#include "utils/error_messages.h"
#include "utils/signal_handlers.h"

namespace tarnella::matrixio {
namespace {

// The SIGBUS handler reads these records only through atomics and writes only preformatted text,
// so that it stays async-signal-safe; a record is published by storing `begin` last.
struct GuardSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<size_t> length{0};
  char message[4096];
};

constexpr int kGuardSlots = 16;
GuardSlot guard_slots[kGuardSlots];
struct sigaction previous_sigbus_action;

// Guards the slots' allocation, the handler's installation and the list of open mappings.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<const MappedNpyFile*>& OpenMappings() {
  static std::vector<const MappedNpyFile*> open;
  return open;
}

void OnSIGBUS(int signal_number, siginfo_t* info, void*) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // raised by a faulting access, not sent
    for (GuardSlot& slot : guard_slots) {
      const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin != 0 && address >= begin && address < slot.end.load(std::memory_order_relaxed)) {
        WriteToStderrFromHandler(slot.message, slot.length.load(std::memory_order_relaxed));
        _exit(1);
      }
    }
  }
  // Not a page of ours: the disposition found at installation takes over. A fault re-runs the
  // faulting instruction when the handler returns; a sent signal is sent again.
  sigaction(signal_number, &previous_sigbus_action, nullptr);
  if (info->si_code <= 0) raise(signal_number);
}

// Claims a slot for [begin, end) and installs the handler on first use; -1 when every slot is taken.
int RegisterGuard(const void* begin, size_t bytes, const std::string& filename) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  static bool installed = false;
  if (!installed) {
    struct sigaction action {};
    action.sa_sigaction = OnSIGBUS;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_sigbus_action) != 0) return -1;
    installed = true;
  }
  for (int k = 0; k < kGuardSlots; ++k) {
    GuardSlot& slot = guard_slots[k];
    if (slot.begin.load(std::memory_order_relaxed) != 0) continue;
    const int length =
        std::snprintf(slot.message, sizeof(slot.message),
                      "Process received SIGBUS (bus error) reading the matrix file '%s', which shrank or "
                      "changed while in use, terminating...\n",
                      filename.c_str());
    const size_t used = std::min(static_cast<size_t>(std::max(length, 0)), sizeof(slot.message) - 1);
    if (used > 0 && slot.message[used - 1] != '\n') slot.message[used - 1] = '\n';
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    slot.length.store(used, std::memory_order_relaxed);
    slot.end.store((first + bytes + page - 1) & ~(page - 1), std::memory_order_relaxed);
    slot.begin.store(first, std::memory_order_release);
    return k;
  }
  return -1;
}

void ReleaseGuard(int k) {
  if (k < 0) return;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  guard_slots[k].begin.store(0, std::memory_order_release);
  guard_slots[k].end.store(0, std::memory_order_relaxed);
}

// Open and Map raise their errors under one name, whichever of them opened the file.
#define OPEN_MESSAGE(...) ::tarnella::MakeSourceMessage(__FILE_NAME__, "Open", __LINE__, __VA_ARGS__)

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

template <typename T>
std::shared_ptr<const MappedNpyFile> MappedNpyFile::Open(const std::string& filename,
                                                         bool caller_checks_values) {
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(SOURCE_MESSAGE("Error reading matrix from numpy file '%s': %s.",
                                            filename.c_str(), std::strerror(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  return Map<T>(fd, filename, caller_checks_values);
}

template <typename T>
std::shared_ptr<const MappedNpyFile> MappedNpyFile::Map(int fd, const std::string& filename,
                                                        bool caller_checks_values) {
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, double>);
  constexpr int kOwnType = std::is_same_v<T, int>     ? kNumpyInt32
                           : std::is_same_v<T, float> ? kNumpyFloat32
                                                      : kNumpyFloat64;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    throw std::runtime_error(OPEN_MESSAGE("Error reading matrix from numpy file '%s': %s.", filename.c_str(),
                                          std::strerror(errno)));
  }
  // A pipe or device has no pages to map, and an empty file none to read: the copying reader decides.
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) return nullptr;
  std::shared_ptr<MappedNpyFile> file(new MappedNpyFile());
  file->filename_ = filename;
  file->fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (file->fd_ < 0) {
    throw std::runtime_error(
        OPEN_MESSAGE("Unable to map numpy file '%s': %s.", filename.c_str(), std::strerror(errno)));
  }
  file->size_at_open_ = status.st_size;
  file->mtime_at_open_ = status.st_mtim;
  file->ctime_at_open_ = status.st_ctim;
  file->device_at_open_ = status.st_dev;
  file->inode_at_open_ = status.st_ino;
  file->length_ = static_cast<size_t>(status.st_size);
  void* base = mmap(nullptr, file->length_, PROT_READ, MAP_PRIVATE, file->fd_, 0);
  if (base == MAP_FAILED) {
    throw std::runtime_error(
        OPEN_MESSAGE("Unable to map numpy file '%s': %s.", filename.c_str(), std::strerror(errno)));
  }
  file->base_ = base;
  // Where the file's pages are not yet cached, they are read in 2 MB pages and mapped as such: a
  // fault, and a page-table entry, for each 2 MB instead of each 4 KB, in this run and in the next
  // ones while the pages stay cached. Pages already cached keep their size.
  AdviseHugePages(base, file->length_);
  file->guard_slot_ = RegisterGuard(base, file->length_, filename);
  if (file->guard_slot_ < 0) return nullptr;  // no clear report of a fault possible: copy instead

  const char* bytes = static_cast<const char*>(base);
  int header_bytes = 0;
  const NumpyFileHeader h =
      ReadNumpyFileHeader(bytes, static_cast<std::streamsize>(file->length_), &header_bytes);
  if (h.type != kOwnType || !h.little_endian || h.fortran_order || header_bytes % alignof(T) != 0)
    return nullptr;
  const long long available = static_cast<long long>(file->length_) - header_bytes;
  if (h.rows * h.cols > available / h.element_size) {
    throw std::runtime_error(OPEN_MESSAGE(
        "Numpy data too short: shape (%lld,%lld) of %d-byte elements, but only %lld bytes of data "
        "are present.",
        static_cast<long long>(h.rows), static_cast<long long>(h.cols), h.element_size, available));
  }
  // Every page is entered into the page table in one call rather than one fault at a time; a
  // kernel without the advice (before Linux 5.14) faults them in as they are read.
  (void)madvise(base, file->length_, MADV_POPULATE_READ);
  file->data_ = bytes + header_bytes;
  file->rows_ = h.rows;
  file->cols_ = h.cols;
  if constexpr (std::is_floating_point_v<T>) {
    // NaN and infinities are the copying reader's to refuse, with its messages.
    if (!caller_checks_values && !file->AllValuesFinite<T>()) return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    OpenMappings().push_back(file.get());
  }
  return file;
}

MappedNpyFile::~MappedNpyFile() {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<const MappedNpyFile*>& open = OpenMappings();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }
  ReleaseGuard(guard_slot_);
  if (base_ != nullptr) munmap(base_, length_);
  if (fd_ >= 0) close(fd_);
}

void MappedNpyFile::CheckUnchanged() const {
  struct stat status {};
  if (fstat(fd_, &status) != 0) {
    throw std::runtime_error(SOURCE_MESSAGE("Unable to check the matrix file '%s' read in place: %s.",
                                            filename_.c_str(), std::strerror(errno)));
  }
  // A writer can put the modification time back after rewriting the file in place (cp -p, rsync
  // --inplace -t); doing so moves the change time, which no writer can set. Removing the file, or
  // renaming another over it (as careful writers replace a file), moves the change time too, by the
  // link count alone: the contents read stay whole, so the change time counts only while the file
  // still has a name.
  const bool still_linked = status.st_nlink > 0;
  if (status.st_size != size_at_open_ || !SameTime(status.st_mtim, mtime_at_open_) ||
      (still_linked && !SameTime(status.st_ctim, ctime_at_open_)) || status.st_dev != device_at_open_ ||
      status.st_ino != inode_at_open_) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "The matrix file '%s' changed while it was read in place (%lld bytes when opened, %lld "
        "now, or a new modification time): the results may not match any one content of it.",
        filename_.c_str(), static_cast<long long>(size_at_open_), static_cast<long long>(status.st_size)));
  }
}

template <typename T>
bool MappedNpyFile::AllValuesFinite() const {
  return internal::AllFinite(data<T>(), rows_ * cols_);
}

void CheckMappedNpyFilesUnchanged() {
  std::vector<const MappedNpyFile*> open;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    open = OpenMappings();
  }
  for (const MappedNpyFile* file : open) file->CheckUnchanged();
}

template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Open<int>(const std::string&, bool);
template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Open<float>(const std::string&, bool);
template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Open<double>(const std::string&, bool);
template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Map<int>(int, const std::string&, bool);
template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Map<float>(int, const std::string&, bool);
template std::shared_ptr<const MappedNpyFile> MappedNpyFile::Map<double>(int, const std::string&, bool);
template bool MappedNpyFile::AllValuesFinite<float>() const;
template bool MappedNpyFile::AllValuesFinite<double>() const;

#undef OPEN_MESSAGE

}  // namespace tarnella::matrixio
