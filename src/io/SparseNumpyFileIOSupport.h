// SciPy .npz sparse matrices (csr and coo layouts, stored or deflated members, 32-bit indices), read
// front to back through the ZIP local file headers. Everything taken from the archive is validated
// before it is used: an .npz file is outside input.
#ifndef TARNELLA_IO_SPARSENUMPYFILEIOSUPPORT_H
#define TARNELLA_IO_SPARSENUMPYFILEIOSUPPORT_H

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "io/DenseNumpyFileIOSupport.h"
#include "io/NpzInflatingStream.h"
#include "io/SparseMatrixIO.h"

namespace tarnella::matrixio {

// One member of an archive as its local file header and, when asked for, its .npy header give it.
struct NpzFileHeader {
  bool found = false;  // false: no further local file header, the member sequence has ended
  std::string name;
  bool has_npy = false;  // `npy` was read and the stream stands at the member's array data
  NumpyFileHeader npy{};
  uint64_t data_bytes = 0;  // bytes of the member from where its stream (Data) stands to its end
  int method = 0;           // 0 stored, 8 deflated
  // The data descriptor after the member's data (general purpose flag bit 3), already checked
  // against the central directory; 0 without one. A walk that skips the member skips these too.
  uint64_t descriptor_bytes = 0;
  // A deflated member whose .npy header was read: its inflated bytes, standing at the array data.
  std::shared_ptr<NpzInflatingStream> inflated;

  // Where the member's array data are read: the archive itself for a stored member.
  std::istream& Data(std::istream& archive) const { return inflated ? *inflated : archive; }
  // After the array data have been read: checks what a deflated member's stream alone can (data
  // past the declared size, the CRC-32) and leaves the archive after the member and its descriptor.
  void Finish(std::istream& archive) const {
    if (inflated) inflated->Finish();
    if (descriptor_bytes > 0) archive.ignore(static_cast<std::streamsize>(descriptor_bytes));
  }
};

// Reads the next local file header, the member's name and extra field and, when `read_npy_of` is
// empty or accepts the name, the member's .npy header, which must describe exactly the bytes that
// the ZIP header gives the member (its inflated bytes, when deflated). A member written with a data
// descriptor takes its sizes from the central directory, which the stream must be able to seek to,
// and its descriptor is checked against them. Members compressed by other methods than deflate,
// encrypted, or longer than what is left of the stream are refused. A member that is not read is
// skipped by its `data_bytes` and `descriptor_bytes` in the archive.
// `source` names the archive in the errors of inflating a member ("file 'm.npz'").
NpzFileHeader ReadNextNpzFileHeader(std::istream& in,
                                    const std::function<bool(const std::string&)>& read_npy_of = nullptr,
                                    const std::string& source = "the npz stream");

// Reads a matrix saved by scipy.sparse.save_npz, compressed or not. Within a csr row the
// columns are sorted when the archive holds them unsorted; repeated csr positions stay separate
// entries, repeated coo positions are summed. The stream must be able to seek forward.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile(std::istream& in);

// The same from a file; every error after the file has opened is nested in
// "Unable to load sparse matrix from file {}.". Float64 values below float's range that a float
// matrix reads as 0 are counted and named on standard error with the file; the read goes on.
template <typename T>
RowMajorSparseMatrix<T> ReadSparseMatrixFromScipyNPZFile(const std::string& filename);

// The coo step: takes over the three arrays, releases them and returns (row[i], col[i], value[i]).
template <typename T>
std::vector<Triplet<T>> LoadTripletsFromCOOAndFreeArrays(std::vector<int32_t>& row, std::vector<int32_t>& col,
                                                         std::vector<T>& values);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_SPARSENUMPYFILEIOSUPPORT_H
