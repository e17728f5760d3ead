// NumPy .npy files: the header (preamble and Python dictionary literal), the conversion of single
// elements between the file's type and the matrix's, a read-only stream over bytes in memory, the
// matrix reader (C or Fortran order, either byte order) and the writer (format version 1.0).
// The header reader and the element conversion serve the members of .npz archives as well.
#ifndef TARNELLA_IO_DENSENUMPYFILEIOSUPPORT_H
#define TARNELLA_IO_DENSENUMPYFILEIOSUPPORT_H

#include <Eigen/Core>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <type_traits>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixio {

// Element types of the header's 'descr' value, as numbered in NumpyFileHeader::type.
enum NumpyType : int32_t {
  kNumpyInt32 = 0,       // "i4"
  kNumpyInt64 = 1,       // "i8"
  kNumpyFloat32 = 2,     // "f4"
  kNumpyFloat64 = 3,     // "f8"
  kNumpyByteString = 4,  // "|S<n>", element_size n
};

struct NumpyFileHeader {
  int32_t type = 0;            // NumpyType
  int32_t element_size = 0;    // bytes per element; the length n of a byte string
  bool fortran_order = false;  // data column by column
  bool little_endian = false;  // data in little-endian byte order
  int64_t rows = 0;            // 1 for a one-dimensional array and for a byte string
  int64_t cols = 0;            // the length of a one-dimensional array; 1 for a byte string
};

// "32-bit int (i4)", "64-bit int (i8)", "32-bit float (f4)", "64-bit float (f8)", "Numpy string",
// or "Unknown numpy type".
std::string NumpyTypeName(int type);

// Reads one array's preamble and header from the stream's current position and leaves the stream at
// the first data byte. The magic string is required; version 1.0 has a 2-byte header length,
// versions 2.0 and 3.0 a 4-byte one. The header must be the dictionary literal NumPy writes, with
// the keys 'descr', 'fortran_order' and 'shape' in any order; the shape must have one or two
// dimensions in [1, INT_MAX] (a byte-string array has no shape requirement). Every defect raises
// std::runtime_error naming it. When header_bytes is not null it receives the bytes consumed, that
// is the offset of the data from where the stream stood.
NumpyFileHeader ReadNumpyFileHeader(std::istream& in, int* header_bytes);

// The same over bytes in memory (an .npy image, or an archive member at `buffer`).
NumpyFileHeader ReadNumpyFileHeader(const char* buffer, std::streamsize size, int* header_bytes);

// Reads the next element of the file's type and returns it as T (int, float or double); `swap`
// reverses its bytes. Conversions that could lose values are refused before anything is read;
// float and double refuse infinities, then NaN. When the stream fails while the element is read,
// the result is meaningless: the caller tests the stream. With `read_as_zero` given, it is set to
// whether a float64 element read into float was a nonzero value below float's range that became 0.
template <typename T>
T ReadNextBinaryNumberFromNumpyStream(std::istream& in, int type, int element_size, bool swap,
                                      bool* read_as_zero = nullptr);

// The matrix reader's checks of a header against the file before any value is read, for readers
// that read its values their own way (the row readers) and must refuse what the matrix reader
// refuses, with its texts. CheckNumpyDataCoversShape raises the reader's "Numpy data too short"
// error when `available` bytes of data cannot hold the shape; CheckNumpyElementTypeReadable<T>
// raises, as ReadMatrixFromNumpyFile<T> raises it at the first element, the refusal of an element
// type that a matrix of T does not take.
void CheckNumpyDataCoversShape(const NumpyFileHeader& h, long long available);
template <typename T>
void CheckNumpyElementTypeReadable(const NumpyFileHeader& h);

// A read-only stream buffer over [p, p + size) in the caller's memory, which must outlive it.
// Seeks outside [0, size] fail and leave the position unchanged.
class imembuf : public std::streambuf {
 public:
  imembuf(const char* p, std::streamsize size);
  ~imembuf() override = default;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

class imemstream : virtual public imembuf, public std::istream {
 public:
  imemstream(const char* p, std::streamsize size);
  ~imemstream() override = default;

  // Both bases have these names; the stream's are meant.
  using std::istream::getloc;
  using std::istream::imbue;
};

// A description, without copying, of the data block of a C-order little-endian i4, f4 or f8 .npy
// image held in memory.
struct NumpyMatrixView {
  int64_t rows = 0;
  int64_t cols = 0;
  const char* data = nullptr;  // into the caller's buffer
  int32_t element_kind = 0;    // 0 int, 1 float, 2 double
};

// Fills `out` and returns the NumpyType of the data; refuses other layouts and a buffer too short
// for the data.
int ReadRowMajorMatchingEndian2DNumpyMatrixFileFromMemoryBuffer(NumpyMatrixView& out, const char* buffer,
                                                                int size);

// Reads a one- or two-dimensional array (a vector becomes one row) from the current position; bytes
// after its data are left unread. A C-order little-endian file of T's own type (i4 for int, f4 for
// float, f8 for double) is read in one block; anything else element by element with conversion.
// The file form names the file on standard error when float64 values below float's range were read
// as 0 into a float matrix, with their count; the read goes on.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(std::istream& in);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(const char* buffer, int size);
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFile(const std::string& filename);

// The data block of an array whose header the caller has read and checked against the bytes that
// follow (an .npz archive's member), with the file form's warnings naming `filename` as a float64
// file of `kind` ("npz").
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyData(std::istream& in, const NumpyFileHeader& h, const char* kind,
                                          const std::string& filename);

// The file form for a caller that has opened the file already, to look at it first (see
// MappedNpyFile): it reads from the descriptor's current position and closes it, whatever happens.
// The file is then opened once, so that a named pipe's bytes, which a second opening would not see,
// reach the reader. OpenNumpyFileForReading opens it, raising the file form's error when it cannot.
// With `filename` given, float64 values read as 0 into a float matrix are named as the file form does.
template <typename T>
RowMajorMatrix<T> ReadMatrixFromNumpyFileDescriptor(int fd, const char* filename = nullptr);
int OpenNumpyFileForReading(const std::string& filename);

// Writes a version 1.0 file with a two-dimensional shape and descr <i4, <f4 or <f8. With
// fortran_order the data are written column by column, so the file always holds this matrix.
template <typename T>
void WriteMatrixToNumpyFile(std::ostream& out, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                            bool fortran_order);
template <typename T>
void WriteMatrixToNumpyFile(const std::string& filename, const Eigen::Ref<const RowMajorMatrix<T>>& m,
                            bool fortran_order);

template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToNumpyFile(std::ostream& out, const Eigen::MatrixBase<Derived>& m, bool fortran_order) {
  WriteMatrixToNumpyFile<typename Derived::Scalar>(out, m, fortran_order);
}
template <typename Derived, typename = std::enable_if_t<!std::is_arithmetic_v<Derived>>>
void WriteMatrixToNumpyFile(const std::string& filename, const Eigen::MatrixBase<Derived>& m,
                            bool fortran_order) {
  WriteMatrixToNumpyFile<typename Derived::Scalar>(filename, m, fortran_order);
}

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_DENSENUMPYFILEIOSUPPORT_H
