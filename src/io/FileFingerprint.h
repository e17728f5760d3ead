// What a process of a distributed run holds as an input file, in a few bytes that the processes
// exchange before any work, so that hosts holding different files (a copy not yet updated, a
// shorter export) end the run instead of giving another summary: the size, the header (.npy: its
// preamble and dictionary; .npz and CSV: the first bytes) and a digest of the contents, of every
// byte of a small file and of evenly spread blocks of a large one, so that the check costs a small
// part of reading the file.
#ifndef TARNELLA_IO_FILEFINGERPRINT_H
#define TARNELLA_IO_FILEFINGERPRINT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarnella::matrixio {

struct FileFingerprint {
  bool readable = false;  // false: the file could not be opened or read; nothing else is set
  int64_t size = 0;
  std::string header;  // a .npy file's header dictionary, as text; empty for other files
  uint64_t header_digest = 0;
  uint64_t contents_digest = 0;

  std::vector<char> Bytes() const;
  static FileFingerprint FromBytes(const std::vector<char>& bytes);
};

// A file of at most this many bytes is digested whole; a larger one by kFingerprintBlocks blocks of
// kFingerprintBlockBytes, the first at its start, the last at its end, the others evenly between.
constexpr int64_t kFingerprintWholeBytes = int64_t{4} << 20;
constexpr int kFingerprintBlocks = 64;
constexpr int64_t kFingerprintBlockBytes = int64_t{64} << 10;

FileFingerprint FingerprintOfFile(const std::string& file_name);

// The difference between the processes' fingerprints of `file_name` (by rank), naming the ranks
// and what differs (the size, else the header, else the contents); empty when they agree.
// Fingerprints of files that could not be read are passed over: each such process tells its own
// error.
std::string DifferenceBetweenProcesses(const std::string& file_name,
                                       const std::vector<FileFingerprint>& by_rank);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_FILEFINGERPRINT_H
