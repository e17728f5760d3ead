// The inflated bytes of one deflated (zlib) member of an .npz archive, read as a stream. The size that
// the member's headers declare bounds everything: no more is ever produced, so a reader that sized
// its matrix by the member's .npy header is filled in place and a crafted member cannot make it grow.
#ifndef TARNELLA_IO_NPZINFLATINGSTREAM_H
#define TARNELLA_IO_NPZINFLATINGSTREAM_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace tarnella::matrixio {

class NpzInflatingStream : public std::istream {
 public:
  // `archive` stands at the member's first compressed byte and must outlive the stream; `source`
  // names the archive in errors ("file 'm.npz'"). Compressed data that end early, are damaged, or
  // inflate to fewer bytes than `inflated_bytes` raise std::runtime_error from the read, naming the
  // member and the source (the stream sets badbit in its exception mask for that).
  NpzInflatingStream(std::istream& archive, uint64_t compressed_bytes, uint64_t inflated_bytes,
                     uint32_t crc32, std::string member, std::string source);
  ~NpzInflatingStream() override;

  // Once every declared byte has been read: refuses a member whose data would inflate past them (a
  // zip bomb) or whose CRC-32 differs, and leaves `archive` at the member's end.
  void Finish();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_NPZINFLATINGSTREAM_H
