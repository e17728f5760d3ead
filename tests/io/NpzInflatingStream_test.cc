#include "io/NpzInflatingStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "support/source_message.h"

namespace tarnella::matrixio {
namespace {

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Characters one at a time, then reads of uneven sizes, some larger than the stream's input chunk,
// give the bytes deflated; Finish leaves the archive at the next member's first byte.
TEST(NpzInflatingStream, GivesTheInflatedBytesByCharacterAndInPiecesAndStopsAtTheMembersEnd) {
  std::string data;
  for (int k = 0; k < 300000; ++k) data += static_cast<char>((k * 7919LL) % 251 * (k % 3 == 0));
  const std::string deflated = RawDeflate(data);
  std::istringstream archive(deflated + "NEXT");
  NpzInflatingStream member(archive, deflated.size(), data.size(), Crc(data), "a.npy", "the npz stream");
  std::string got;
  for (int k = 0; k < 5; ++k) got += static_cast<char>(member.get());
  for (size_t piece : {3u, 1000u, 70000u, 150000u}) {
    std::string buffer(piece, '\0');
    member.read(buffer.data(), static_cast<std::streamsize>(piece));
    ASSERT_TRUE(member) << piece;
    got += buffer;
  }
  std::string rest(data.size() - got.size(), '\0');
  member.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  got += rest;
  EXPECT_EQ(got, data);
  // Nothing past the declared bytes is given.
  EXPECT_EQ(member.get(), std::char_traits<char>::eof());
  member.Finish();
  std::string next(4, ' ');
  archive.read(next.data(), 4);
  EXPECT_EQ(next, "NEXT");
}

// A member whose bytes the reader left unread is inflated to its end by Finish, which checks it whole.
TEST(NpzInflatingStream, FinishChecksTheBytesTheReaderLeftUnread) {
  const std::string data(10000, 'x');
  const std::string deflated = RawDeflate(data);
  std::istringstream archive(deflated);
  NpzInflatingStream member(archive, deflated.size(), data.size(), Crc(data) ^ 0x100, "a.npy",
                            "file 'a.npz'");
  EXPECT_EQ(member.get(), 'x');
  EXPECT_THROW_SOURCE_MESSAGE(
      member.Finish(), std::runtime_error, "NpzInflatingStream",
      "The .npz member 'a.npy' of file 'a.npz' fails its CRC-32 check (the archive says " +
          fmt::format("{:08x}, the data give {:08x}", Crc(data) ^ 0x100, Crc(data)) +
          "); the archive is damaged.");
}

}  // namespace
}  // namespace tarnella::matrixio
