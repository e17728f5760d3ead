/*
 * Condenses a file into a small fingerprint and words the difference when the processes'
 * fingerprints disagree. FingerprintOfFile digests the size, the header and the contents, reading
 * a large file only in sampled blocks. Bytes and FromBytes turn the result into a flat byte string
 * and back. DifferenceBetweenProcesses takes one fingerprint per rank, the vector index being the
 * rank, groups the ranks by value and reports the first of size, header and contents that differs.
 * A fingerprint becomes readable only as the last step, and ranks whose fingerprint is not
 * readable are left out of the comparison.
 */
#include "io/FileFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarnella::matrixio {
namespace {

// A 64-bit digest over words, with a final mix: a changed byte anywhere changes it.
class Digest {
 public:
  void Add(const char* bytes, size_t length) {
    size_t k = 0;
    for (; k + 8 <= length; k += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + k, 8);
      Mix(word);
    }
    uint64_t tail = 0;
    // An empty file's bytes may be a null pointer, which memcpy must not be given even for 0 bytes.
    if (length > k) std::memcpy(&tail, bytes + k, length - k);
    // The count of leftover bytes, 0 to 7, goes into the top byte, so that "ab" and "ab" followed
    // by a zero byte digest differently. Thirteen bytes make one full word and a tail of 5. This
    // word is mixed even when nothing is left over.
    Mix(tail ^ (static_cast<uint64_t>(length - k) << 56));
  }
  void Add(uint64_t value) { Mix(value); }
  // Works on a copy of the state, so more can be added afterwards. Each step is invertible, so
  // different states keep different values.
  uint64_t Value() const {
    uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  // The state is rotated and multiplied after each word, which makes the result depend on the
  // order of the words. Changing a constant or a step makes digests incomparable with those of
  // processes running the old code.
  void Mix(uint64_t word) {
    state_ ^= word * 0x87c37b91114253d5ULL;
    state_ = (state_ << 31) | (state_ >> 33);
    state_ = state_ * 0x4cf5ad432745937fULL + 0x52dce729;
  }
  uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// Up to `length` bytes at `offset`; false when a read fails.
bool ReadAt(int fd, std::vector<char>& buffer, int64_t length, int64_t offset) {
  // The buffer is cut to what was read: reaching the end of the file is a success with fewer
  // bytes, so callers go by buffer.size(). The loop is needed because pread may return less than
  // asked or be interrupted by a signal.
  buffer.resize(static_cast<size_t>(length));
  int64_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, buffer.data() + done, static_cast<size_t>(length - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += got;
  }
  buffer.resize(static_cast<size_t>(done));
  return true;
}

// Only the name is lowered, so `extension` must be given in lower case; ".NPY" then matches
// ".npy".
bool EndsWith(const std::string& name, const char* extension) {
  const size_t n = std::strlen(extension);
  return name.size() >= n && std::equal(name.end() - static_cast<std::ptrdiff_t>(n), name.end(), extension,
                                        [](char a, char b) { return std::tolower(a) == b; });
}

// The ranks in groups of equal values, in the order the values first appear: "ranks 0, 2" or "rank 1".
template <typename T>
std::vector<std::pair<T, std::vector<int>>> GroupsOf(const std::vector<FileFingerprint>& by_rank,
                                                     T (*value)(const FileFingerprint&)) {
  std::vector<std::pair<T, std::vector<int>>> groups;
  for (size_t r = 0; r < by_rank.size(); ++r) {
    if (!by_rank[r].readable) continue;
    const T v = value(by_rank[r]);
    auto at = std::find_if(groups.begin(), groups.end(), [&v](const auto& g) { return g.first == v; });
    if (at == groups.end()) {
      groups.push_back({v, {static_cast<int>(r)}});
    } else {
      at->second.push_back(static_cast<int>(r));
    }
  }
  return groups;
}

std::string Ranks(const std::vector<int>& ranks) {
  std::string text = ranks.size() == 1 ? "rank " : "ranks ";
  for (size_t k = 0; k < ranks.size(); ++k) {
    // The list is cut only when at least two ranks would be dropped: nine ranks are all printed,
    // ten become the first eight " and 2 more".
    if (k == 8 && ranks.size() > 9) return text + fmt::format(" and {} more", ranks.size() - 8);
    text += (k == 0 ? "" : ", ") + std::to_string(ranks[k]);
  }
  return text;
}

// "A on ranks 0, 2 and B on rank 1", each group's value by `describe`.
template <typename T, typename Describe>
std::string Listing(const std::vector<std::pair<T, std::vector<int>>>& groups, const Describe& describe) {
  std::string text;
  for (size_t g = 0; g < groups.size(); ++g) {
    // Three groups read "A on rank 0, B on rank 1 and C on rank 2".
    text += (g == 0                   ? ""
             : g + 1 == groups.size() ? " and "
                                      : ", ") +
            describe(groups[g].first) + " on " + Ranks(groups[g].second);
  }
  return text;
}

}  // namespace

std::vector<char> FileFingerprint::Bytes() const {
  // Layout: 1 byte readable, then size, header digest and contents digest at offsets 1, 9 and 17,
  // then the header text from 25 to the end, which needs no length of its own. Numbers are in the
  // host's byte order. FromBytes must change together with this.
  std::vector<char> bytes(25 + header.size());
  bytes[0] = readable ? 1 : 0;
  std::memcpy(bytes.data() + 1, &size, 8);
  std::memcpy(bytes.data() + 9, &header_digest, 8);
  std::memcpy(bytes.data() + 17, &contents_digest, 8);
  if (!header.empty()) std::memcpy(bytes.data() + 25, header.data(), header.size());
  return bytes;
}

FileFingerprint FileFingerprint::FromBytes(const std::vector<char>& bytes) {
  FileFingerprint f;
  // Too short for the fixed fields: the result stays default-constructed.
  if (bytes.size() < 25) return f;
  f.readable = bytes[0] != 0;
  std::memcpy(&f.size, bytes.data() + 1, 8);
  std::memcpy(&f.header_digest, bytes.data() + 9, 8);
  std::memcpy(&f.contents_digest, bytes.data() + 17, 8);
  f.header.assign(bytes.begin() + 25, bytes.end());
  return f;
}

FileFingerprint FingerprintOfFile(const std::string& file_name) {
  FileFingerprint f;
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return f;
  f.size = static_cast<int64_t>(st.st_size);
  std::vector<char> buffer;
  // The header: a .npy file's preamble and dictionary (the length its preamble gives, within a bound
  // no header reaches in practice), else the first 4 KB.
  int64_t header_bytes = std::min<int64_t>(f.size, 4096);
  if (EndsWith(file_name, ".npy")) {
    // Twelve bytes cover the 6-byte magic, 2 version bytes and the longer, 4-byte length field.
    if (!ReadAt(fd, buffer, std::min<int64_t>(f.size, 12), 0)) return f;
    if (buffer.size() >= 10 && std::memcmp(buffer.data(), "\x93NUMPY", 6) == 0) {
      const bool version_1 = buffer[6] == 1;
      uint64_t length = 0;
      const int length_bytes = version_1 ? 2 : 4;
      if (static_cast<int>(buffer.size()) >= 8 + length_bytes) {
        // The length is little-endian, so the loop starts at the most significant byte. Bytes 0x76
        // 0x00 in version 1 give 118, hence header_bytes = 8 + 2 + 118 = 128.
        for (int k = length_bytes - 1; k >= 0; --k)
          length = (length << 8) | static_cast<unsigned char>(buffer[8 + static_cast<size_t>(k)]);
        header_bytes = std::min<int64_t>(
            f.size, 8 + length_bytes + static_cast<int64_t>(std::min<uint64_t>(length, 1 << 20)));
        if (!ReadAt(fd, buffer, header_bytes, 0)) return f;
        // Keeps the dictionary text for the error message, without its padding. The digest below
        // covers the preamble and the padding too.
        f.header.assign(buffer.begin() + 8 + length_bytes, buffer.end());
        while (!f.header.empty() && (f.header.back() == ' ' || f.header.back() == '\n')) f.header.pop_back();
      }
    }
  }
  if (!ReadAt(fd, buffer, header_bytes, 0)) return f;
  Digest header;
  header.Add(buffer.data(), buffer.size());
  f.header_digest = header.Value();
  Digest contents;
  // The size goes in first, so files of different length start from different states.
  contents.Add(static_cast<uint64_t>(f.size));
  if (f.size <= kFingerprintWholeBytes) {
    if (!ReadAt(fd, buffer, f.size, 0)) return f;
    contents.Add(buffer.data(), buffer.size());
  } else {
    // Offset of the last block, which ends exactly at the end of the file. It must not be
    // negative, so kFingerprintWholeBytes has to be large enough compared with
    // kFingerprintBlockBytes.
    const int64_t last = f.size - kFingerprintBlockBytes;
    for (int b = 0; b < kFingerprintBlocks; ++b) {
      // Spaces the blocks evenly from offset 0 to `last`: five blocks with last = 1000 would start
      // at 0, 250, 500, 750 and 1000. The product is formed in 128 bits so that it cannot overflow
      // for a huge file. The divisor requires more than one block.
      const int64_t offset = static_cast<int64_t>(static_cast<unsigned __int128>(last) *
                                                  static_cast<unsigned>(b) / (kFingerprintBlocks - 1));
      if (!ReadAt(fd, buffer, kFingerprintBlockBytes, offset)) return f;
      contents.Add(static_cast<uint64_t>(offset));
      contents.Add(buffer.data(), buffer.size());
    }
  }
  f.contents_digest = contents.Value();
  // Set only after every read has succeeded; the earlier returns leave a partly filled fingerprint
  // that GroupsOf skips.
  f.readable = true;
  return f;
}

// Returns an empty string when the readable ranks agree, and also when fewer than two ranks are
// readable. Unreadable files are therefore for the caller to notice.
std::string DifferenceBetweenProcesses(const std::string& file_name,
                                       const std::vector<FileFingerprint>& by_rank) {
  const std::string lead = "The processes hold different files as '" + file_name + "': ";
  const std::string tail = ". Every host must hold the same file at the same path.";
  const auto sizes = GroupsOf<int64_t>(by_rank, [](const FileFingerprint& f) { return f.size; });
  if (sizes.size() > 1)
    return lead + "its size is " + Listing(sizes, [](int64_t s) { return fmt::format("{} bytes", s); }) +
           tail;
  const auto headers = GroupsOf<uint64_t>(by_rank, [](const FileFingerprint& f) { return f.header_digest; });
  if (headers.size() > 1) {
    std::vector<std::pair<std::string, std::vector<int>>> texts;
    // The ranks of a group share one header digest, so the text of its first rank stands for all
    // of them.
    for (const auto& g : headers)
      texts.push_back({by_rank[static_cast<size_t>(g.second[0])].header, g.second});
    // The text is empty where no .npy header was parsed; if that holds for even one group, digests
    // are shown instead of quoting an empty header.
    const bool npy = std::all_of(texts.begin(), texts.end(), [](const auto& t) { return !t.first.empty(); });
    if (npy)
      return lead + "its header is " + Listing(texts, [](const std::string& h) { return "'" + h + "'"; }) +
             tail;
    return lead + "its first bytes (its header) differ: " +
           Listing(headers, [](uint64_t d) { return fmt::format("digest {:016x}", d); }) + tail;
  }
  const auto contents =
      GroupsOf<uint64_t>(by_rank, [](const FileFingerprint& f) { return f.contents_digest; });
  if (contents.size() > 1) {
    // More than one contents group means some rank is readable, and the size check above has
    // returned unless all sizes agree, so sizes[0] exists and is the common size. The same
    // threshold in FingerprintOfFile chose between whole file and blocks.
    const bool whole = !by_rank.empty() && sizes[0].first <= kFingerprintWholeBytes;
    return lead + "its contents differ (" +
           (whole ? "a digest of every byte" : "a digest of blocks spread over it") +
           "): " + Listing(contents, [](uint64_t d) { return fmt::format("digest {:016x}", d); }) + tail;
  }
  return "";
}

}  // namespace tarnella::matrixio
