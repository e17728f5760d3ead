// The line and cell cutting shared by the dense and the sparse CSV readers. A CSV file is text of
// bounded lines: a NUL byte or a line beyond kLongestCSVLine bytes is refused as soon as it is seen,
// so that a device or a binary file given by mistake (/dev/zero, a .npy named .csv) fails at once
// instead of being buffered until memory runs out.
#ifndef TARNELLA_IO_CSVLINEREADER_H
#define TARNELLA_IO_CSVLINEREADER_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/error_messages.h"

namespace tarnella::matrixio::internal {

// 64 MiB: a line of a million numbers, each written with 17 significant digits, an exponent and a
// separator, takes about 26 MB.
constexpr size_t kLongestCSVLine = size_t{1} << 26;

// What the messages call the text read: "CSV file 'name'" or "CSV stream".
inline std::string CSVSourceName(const std::string* filename) {
  return filename == nullptr ? std::string("CSV stream") : "CSV file '" + *filename + "'";
}

// Reads a stream line by line in large blocks, so that the cost of a read is the cells' conversion,
// not the stream machinery. A line is what std::getline would return: the text up to a line feed,
// and a last line without one. `function` and `source` name the reader and the text in its errors.
class CSVLineReader {
 public:
  CSVLineReader(std::istream& in, const char* function, std::string source, size_t longest = kLongestCSVLine)
      : in_(in), function_(function), source_(std::move(source)), longest_(longest), buffer_(kFirstBlock) {}

  // The next line, without its line feed, as [*begin, *end); false when no line is left.
  bool Next(const char** begin, const char** end) {
    for (;;) {
      const void* feed = std::memchr(buffer_.data() + scanned_, '\n', filled_ - scanned_);
      if (feed != nullptr) {
        const char* f = static_cast<const char*>(feed);
        *begin = buffer_.data() + start_;
        *end = f;
        start_ = scanned_ = static_cast<size_t>(f - buffer_.data()) + 1;
        ++lines_;
        return true;
      }
      scanned_ = filled_;
      if (filled_ - start_ > longest_) ThrowLineTooLong();
      if (at_end_) {
        if (start_ == filled_) return false;
        *begin = buffer_.data() + start_;
        *end = buffer_.data() + filled_;
        start_ = scanned_ = filled_;
        ++lines_;
        return true;
      }
      Refill();
    }
  }

 private:
  static constexpr size_t kFirstBlock = size_t{1} << 12;
  static constexpr size_t kLargestBlock = size_t{1} << 20;

  void Refill() {
    const size_t partial = filled_ - start_;
    if (start_ > 0) std::memmove(buffer_.data(), buffer_.data() + start_, partial);
    start_ = 0;
    scanned_ = filled_ = partial;
    // Grow for a line longer than the buffer, and towards larger reads on long streams; never to
    // more than a line may hold, plus one block to see that it goes on.
    if (filled_ == buffer_.size() || buffer_.size() < kLargestBlock) {
      buffer_.resize(std::min(2 * buffer_.size(), std::max(buffer_.size(), longest_ + kFirstBlock)));
    }
    in_.read(buffer_.data() + filled_, static_cast<std::streamsize>(buffer_.size() - filled_));
    const size_t got = static_cast<size_t>(in_.gcount());
    if (const void* nul = std::memchr(buffer_.data() + filled_, '\0', got)) {
      ThrowNul(static_cast<const char*>(nul));
    }
    filled_ += got;
    if (got == 0 || !in_) at_end_ = true;
  }

  [[noreturn]] void ThrowNul(const char* nul) const {
    const long long line =
        lines_ + 1 + std::count(buffer_.data() + start_, static_cast<const char*>(nul), '\n');
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, function_, __LINE__,
                                               "%s holds a NUL byte in line %lld: a CSV file is text.",
                                               source_.c_str(), line));
  }

  [[noreturn]] void ThrowLineTooLong() const {
    throw std::runtime_error(
        MakeSourceMessage(__FILE_NAME__, function_, __LINE__,
                          "Line %lld of %s is longer than %zu bytes, the limit of one line.", lines_ + 1,
                          source_.c_str(), longest_));
  }

  std::istream& in_;
  const char* function_;
  std::string source_;
  size_t longest_;
  std::vector<char> buffer_;
  size_t start_ = 0;    // first byte of the current line
  size_t scanned_ = 0;  // bytes before this hold no line feed of the current line
  size_t filled_ = 0;
  long long lines_ = 0;  // lines returned so far
  bool at_end_ = false;
};

// Calls cell(begin, end, column) for each cell of a line and returns the number of cells. As with
// repeated std::getline(line, cell, ','), an empty line has no cell and a comma at the end of a line
// adds no empty cell after it.
template <typename CellFunction>
int ForEachCell(const char* b, const char* e, CellFunction&& cell) {
  if (b == e) return 0;
  int column = 0;
  const char* p = b;
  for (;;) {
    const void* comma = std::memchr(p, ',', static_cast<size_t>(e - p));
    if (comma == nullptr) {
      cell(p, e, column++);
      return column;
    }
    const char* c = static_cast<const char*>(comma);
    cell(p, c, column++);
    p = c + 1;
    if (p == e) return column;
  }
}

}  // namespace tarnella::matrixio::internal

#endif  // TARNELLA_IO_CSVLINEREADER_H
