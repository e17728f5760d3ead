// Why a read from a matrix stream stopped short, for the readers' error messages.
#ifndef TARNELLA_IO_READFAILURETEXT_H
#define TARNELLA_IO_READFAILURETEXT_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>

#include <fmt/format.h>

namespace tarnella::matrixio::internal {

// The system's error text only where the stream reports a failed system call (badbit); a stream
// that simply ended says so, with how far the read got, instead of a stale or empty errno.
inline std::string ReadFailureText(const std::istream& in, uint64_t got, uint64_t wanted) {
  if (in.bad()) return std::strerror(errno);
  return fmt::format("unexpected end of file after {} of {} bytes", got, wanted);
}

}  // namespace tarnella::matrixio::internal

#endif  // TARNELLA_IO_READFAILURETEXT_H
