// A .npy file whose data block is read in place: the file is mapped private and read-only, and a
// caller views the data as a row-major matrix instead of a freshly filled copy. Only a file that a
// matrix of the asked type reads as it stands qualifies (C order, little-endian, the type's own
// element, finite values, data aligned for the type); any other is left to the copying reader.
// The mapping lives as long as the last shared owner. A mapped file that shrinks makes a read of its
// lost pages raise SIGBUS: while a mapping lives, that signal ends the process with a message naming
// the file and status 1. A file changed in place is caught by CheckMappedNpyFilesUnchanged.
// A caller that reads a file the mapping leaves to the copying reader opens it once and hands the
// descriptor to both (Map, then ReadMatrixFromNumpyFileDescriptor): a named pipe's bytes go to the
// first opening, and a second one would wait for a writer that has gone.
#ifndef TARNELLA_IO_MAPPEDNPYFILE_H
#define TARNELLA_IO_MAPPEDNPYFILE_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace tarnella::matrixio {

class MappedNpyFile {
 public:
  // Maps `filename` for a matrix of T (int, float or double). Returns null for a file that does not
  // qualify (not a regular file, another type or order, values the copying reader refuses, an
  // unaligned data block): the caller then reads it as before. Throws std::runtime_error for a file
  // that cannot be opened or mapped, for the header reader's errors (with its texts) and for a data
  // block shorter than the header's shape.
  // `caller_checks_values` leaves the look for NaN and infinities to a caller that reads every value
  // anyway, so that a large file is read once, not twice; such a caller asks AllValuesFinite() when
  // it finds one, and reads the file with the copying reader to refuse it with that reader's message.
  template <typename T>
  static std::shared_ptr<const MappedNpyFile> Open(const std::string& filename,
                                                   bool caller_checks_values = false);
  // The same over a descriptor that the caller opened on `filename` and keeps. Its position is not
  // moved and a file that is not regular is not read, so that a file left to the copying reader can
  // be read from the same descriptor. A mapping holds a duplicate of the descriptor; errors are
  // raised as Open raises them.
  template <typename T>
  static std::shared_ptr<const MappedNpyFile> Map(int fd, const std::string& filename,
                                                  bool caller_checks_values = false);

  ~MappedNpyFile();
  MappedNpyFile(const MappedNpyFile&) = delete;
  MappedNpyFile& operator=(const MappedNpyFile&) = delete;

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  const std::string& filename() const { return filename_; }
  // The first element, rows() * cols() of them in row-major order; valid while this object lives.
  template <typename T>
  const T* data() const {
    return reinterpret_cast<const T*>(data_);
  }

  // Whether no value of the data block, read as T (float or double), is NaN or infinite.
  template <typename T>
  bool AllValuesFinite() const;

  // The whole file as mapped, header included.
  const char* image() const { return static_cast<const char*>(base_); }
  size_t image_size() const { return length_; }

  // Throws std::runtime_error naming the file when its size, modification time or change time is no
  // longer what it was when it was mapped: the values read may not be the ones the file held. The
  // change time counts only while the file has a link left: a file removed or replaced by a rename
  // keeps the contents that were read.
  void CheckUnchanged() const;

 private:
  MappedNpyFile() = default;

  std::string filename_;
  int fd_ = -1;
  void* base_ = nullptr;  // the whole file's mapping
  size_t length_ = 0;
  const char* data_ = nullptr;
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  off_t size_at_open_ = 0;
  timespec mtime_at_open_{};
  // The change time, which a writer cannot set back as it can the modification time (cp -p,
  // rsync -t), with the device and inode it belongs to.
  timespec ctime_at_open_{};
  dev_t device_at_open_ = 0;
  ino_t inode_at_open_ = 0;
  int guard_slot_ = -1;  // the SIGBUS handler's record of this mapping
};

// CheckUnchanged for every mapping alive in the process, in the order they were opened.
void CheckMappedNpyFilesUnchanged();

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_MAPPEDNPYFILE_H
