/*
 * Reads the single array of an .npz archive into a matrix, and tells whether a file is such an
 * archive. MemberNames walks the headers and rewinds the stream, so the member count is settled
 * before values are converted; the reader then takes the first header again and passes its data to
 * the .npy code. On a stream that cannot rewind, a second member is looked for after the matrix
 * has been read.
 */
#include "io/DenseNpzFileIOSupport.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/SparseNumpyFileIOSupport.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

#define NPZ_READER_MESSAGE(message) \
  ::tarnella::MakeSourceMessageFromString(__FILE_NAME__, "ReadMatrixFromNpzFile", __LINE__, (message))

bool NoMember(const std::string&) { return false; }

// The names of the archive's members, walked by their local headers without reading their data;
// the stream is left where it stood. Empty when the stream cannot seek back (a pipe), which the
// read then checks after the first array instead.
std::vector<std::string> MemberNames(std::istream& in, const std::string& source) {
  const std::streampos start = in.tellg();
  // An empty result can also mean an archive without members, so the caller asks tellg() again to
  // tell the two apart.
  if (start == std::streampos(-1)) return {};
  std::vector<std::string> names;
  for (;;) {
    const NpzFileHeader h = ReadNextNpzFileHeader(in, NoMember, source);
    if (!h.found) break;
    names.push_back(h.name);
    // Cleared so that a failed seek does not report an error left by an earlier call.
    errno = 0;
    in.seekg(static_cast<std::streamoff>(h.data_bytes + h.descriptor_bytes), std::ios::cur);
    if (in.fail()) {
      throw std::runtime_error(NPZ_READER_MESSAGE(
          fmt::format("Error reading from npz stream: {}.",
                      errno != 0 ? std::strerror(errno) : "the stream cannot seek there")));
    }
  }
  // The walk may end with the stream in a failed state, in which seekg() would do nothing and
  // tellg() would give -1, which the caller would take for a pipe.
  in.clear();
  in.seekg(start);
  return names;
}

[[noreturn]] void RefuseArrayCount(const std::string& filename, const std::vector<std::string>& names) {
  std::string listed;
  // At most six names are listed: for eight members the text gives the count 8, six quoted names
  // and then ", ...".
  for (size_t k = 0; k < names.size() && k < 6; ++k) listed += (k > 0 ? ", '" : "'") + names[k] + "'";
  if (names.size() > 6) listed += ", ...";
  const std::string holds = names.empty() ? "no array" : fmt::format("{} arrays ({})", names.size(), listed);
  throw std::runtime_error(NPZ_READER_MESSAGE(fmt::format(
      "The .npz file '{}' holds {}; a dense matrix is read from an archive of one array, as "
      "np.savez(file, matrix) or np.savez_compressed(file, matrix) writes it. A SciPy sparse matrix "
      "(scipy.sparse.save_npz) is read where a sparse matrix is read.",
      filename, holds)));
}

}  // namespace

template <typename T>
RowMajorMatrix<T> ReadMatrixFromNpzFile(const std::string& filename) {
  std::ifstream in(filename, std::ios::in | std::ios::binary);
  if (in.fail()) {
    throw std::runtime_error(NPZ_READER_MESSAGE(
        fmt::format("Error reading matrix from npz file '{}': {}.", filename, std::strerror(errno))));
  }
  const std::string source = fmt::format("file '{}'", filename);
  // Counted first, so that an archive of several arrays is refused before any of them is read.
  const std::vector<std::string> names = MemberNames(in, source);
  // No names is an error just where the stream has a position; with tellg() at -1 nothing has been
  // counted yet, and the read goes on.
  if (names.size() > 1 || (names.empty() && in.tellg() != std::streampos(-1)))
    RefuseArrayCount(filename, names);
  const NpzFileHeader h = ReadNextNpzFileHeader(in, nullptr, source);
  if (!h.found) RefuseArrayCount(filename, {});
  RowMajorMatrix<T> m = ReadMatrixFromNumpyData<T>(h.Data(in), h.npy, "npz", filename);
  h.Finish(in);
  // Reached with no names just for a stream that could not be walked. The search stops at the
  // second member, so the refusal names two even if more follow.
  if (names.empty()) {
    const NpzFileHeader next = ReadNextNpzFileHeader(in, NoMember, source);
    if (next.found) RefuseArrayCount(filename, {h.name, next.name});
  }
  return m;
}

bool IsOneArrayNpzFile(const std::string& filename) {
  std::error_code not_a_file;
  // Tested before the open, since opening a named pipe can wait for a writer and reading it would
  // use up its bytes. With the error_code argument, a failed lookup gives false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(filename, not_a_file)) return false;
  std::ifstream in(filename, std::ios::in | std::ios::binary);
  if (in.fail()) return false;
  try {
    return MemberNames(in, fmt::format("file '{}'", filename)).size() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// The template's body is in this source file, so another element type needs its own line here to
// link.
template RowMajorMatrix<int> ReadMatrixFromNpzFile<int>(const std::string&);
template RowMajorMatrix<float> ReadMatrixFromNpzFile<float>(const std::string&);
template RowMajorMatrix<double> ReadMatrixFromNpzFile<double>(const std::string&);

#undef NPZ_READER_MESSAGE

}  // namespace tarnella::matrixio
