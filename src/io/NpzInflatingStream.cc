#include "io/NpzInflatingStream.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <utility>
#include <vector>

#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// Every refusal names the stream, whichever step finds the defect.
#define INFLATE_MESSAGE(message) \
  ::tarnella::MakeSourceMessageFromString(__FILE_NAME__, "NpzInflatingStream", __LINE__, (message))

// Compressed bytes taken from the archive at a time: a few zlib windows, small beside any matrix.
constexpr size_t kInputChunk = size_t{1} << 16;

}  // namespace

// The stream's buffer: bytes asked for by the reader's read() are inflated straight into the reader's
// memory; only single characters (underflow) pass through a small buffer of its own.
class NpzInflatingStream::Buffer : public std::streambuf {
 public:
  Buffer(std::istream& archive, uint64_t compressed_bytes, uint64_t inflated_bytes, uint32_t crc32,
         std::string member, std::string source)
      : archive_(archive),
        compressed_left_(compressed_bytes),
        compressed_bytes_(compressed_bytes),
        declared_(inflated_bytes),
        crc_wanted_(crc32),
        member_(std::move(member)),
        source_(std::move(source)),
        input_(kInputChunk) {
    std::memset(&z_, 0, sizeof z_);
    // Raw deflate, as ZIP stores it: no zlib header or trailer.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
      throw std::runtime_error(INFLATE_MESSAGE(Describe("cannot be inflated: zlib could not start")));
  }
  ~Buffer() override { inflateEnd(&z_); }

  void Finish() {
    // A member whose array the reader did not take whole is drained to its declared end first.
    while (produced_ < declared_) {
      char scratch[4096];
      Inflate(scratch, std::min<uint64_t>(sizeof scratch, declared_ - produced_));
    }
    if (!ended_) {
      // The declared bytes are all there; the data must end here. One byte more is a zip bomb.
      char extra = 0;
      z_.next_out = reinterpret_cast<Bytef*>(&extra);
      z_.avail_out = 1;
      for (;;) {
        const int status = Step();
        if (z_.avail_out == 0) {
          throw std::runtime_error(INFLATE_MESSAGE(Describe(fmt::format(
              "inflates past the {} bytes its headers declare; the archive is damaged or crafted (a zip "
              "bomb) and is not read further",
              declared_))));
        }
        if (status == Z_STREAM_END) break;
      }
    }
    if (crc_ != crc_wanted_) {
      throw std::runtime_error(INFLATE_MESSAGE(Describe(fmt::format(
          "fails its CRC-32 check (the archive says {:08x}, the data give {:08x}); the archive is damaged",
          crc_wanted_, crc_))));
    }
    // Bytes after the end of the deflate data still belong to the member.
    for (char skip[4096]; compressed_left_ > 0;) {
      const uint64_t piece = std::min<uint64_t>(sizeof skip, compressed_left_);
      if (!archive_.read(skip, static_cast<std::streamsize>(piece))) throw CutShort();
      compressed_left_ -= piece;
    }
  }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    std::streamsize got = 0;
    if (gptr() < egptr()) {
      got = std::min<std::streamsize>(n, egptr() - gptr());
      std::memcpy(s, gptr(), static_cast<size_t>(got));
      gbump(static_cast<int>(got));
    }
    const uint64_t more = std::min<uint64_t>(static_cast<uint64_t>(n - got), declared_ - produced_);
    Inflate(s + got, more);
    return got + static_cast<std::streamsize>(more);
  }

  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t more = std::min<uint64_t>(sizeof single_, declared_ - produced_);
    if (more == 0) return traits_type::eof();
    Inflate(single_, more);
    setg(single_, single_, single_ + more);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string Describe(const std::string& what) const {
    return fmt::format("The .npz member '{}' of {} {}.", member_, source_, what);
  }

  std::runtime_error CutShort() const {
    return std::runtime_error(INFLATE_MESSAGE(Describe(
        fmt::format("is cut short: the archive ends inside its {} compressed bytes", compressed_bytes_))));
  }

  // One call of inflate with input refilled from the archive, never past the member's compressed
  // bytes; returns zlib's status after refusing every error.
  int Step() {
    if (z_.avail_in == 0 && compressed_left_ > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(input_.size(), compressed_left_));
      if (!archive_.read(reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(piece)))
        throw CutShort();
      compressed_left_ -= piece;
      z_.next_in = input_.data();
      z_.avail_in = static_cast<uInt>(piece);
    }
    Bytef* const before = z_.next_out;
    const int status = inflate(&z_, Z_NO_FLUSH);
    crc_ = static_cast<uint32_t>(crc32(crc_, before, static_cast<uInt>(z_.next_out - before)));
    produced_ += static_cast<uint64_t>(z_.next_out - before);
    if (status == Z_STREAM_END) {
      ended_ = true;
      return status;
    }
    if (status == Z_OK) return status;
    if (status == Z_BUF_ERROR && z_.avail_in == 0 && compressed_left_ == 0) {
      throw std::runtime_error(INFLATE_MESSAGE(Describe(fmt::format(
          "is cut short: its {} compressed bytes end before the deflate data do", compressed_bytes_))));
    }
    if (status == Z_BUF_ERROR) return status;
    throw std::runtime_error(INFLATE_MESSAGE(Describe(fmt::format(
        "holds damaged compressed data (zlib: {})", z_.msg != nullptr ? z_.msg : zError(status)))));
  }

  // Inflates exactly `count` bytes into `out`, or raises.
  void Inflate(char* out, uint64_t count) {
    while (count > 0) {
      const uInt piece = static_cast<uInt>(std::min<uint64_t>(count, UINT_MAX));
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = piece;
      while (z_.avail_out > 0) {
        if (ended_) {
          throw std::runtime_error(INFLATE_MESSAGE(Describe(fmt::format(
              "inflates to {} bytes, fewer than the {} its headers declare; the archive is damaged",
              produced_, declared_))));
        }
        Step();
      }
      out += piece;
      count -= piece;
    }
  }

  std::istream& archive_;
  uint64_t compressed_left_;
  const uint64_t compressed_bytes_;
  const uint64_t declared_;
  const uint32_t crc_wanted_;
  const std::string member_;
  const std::string source_;
  std::vector<Bytef> input_;
  z_stream z_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;
  char single_[256];
};

NpzInflatingStream::NpzInflatingStream(std::istream& archive, uint64_t compressed_bytes,
                                       uint64_t inflated_bytes, uint32_t crc32, std::string member,
                                       std::string source)
    : std::istream(nullptr),
      buffer_(std::make_unique<Buffer>(archive, compressed_bytes, inflated_bytes, crc32, std::move(member),
                                       std::move(source))) {
  rdbuf(buffer_.get());
  // The buffer's refusals reach the reader as they were raised, not as a bare failed read.
  exceptions(std::ios::badbit);
}

NpzInflatingStream::~NpzInflatingStream() = default;

void NpzInflatingStream::Finish() { buffer_->Finish(); }

#undef INFLATE_MESSAGE

}  // namespace tarnella::matrixio
