/*
 * Loads and writes dense matrices by choosing a reader or writer for the CSV, NumPy or raw binary
 * format, and can also build a matrix from a caller's buffer or from rand(). The loaders first
 * check that exactly one source was given, then check the sizes where the source does not carry
 * its own, and only then read, copy or draw. A failure inside a reader is rethrown with the file's
 * name, while argument errors are thrown as they are. A .npy file may instead be handed back as a
 * mapping, from which a matrix can be parsed later. The templates are defined here, so the list at
 * the end fixes the element types callers can link against.
 */
#include "io/DenseMatrixIO.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "io/DenseBinFileIOSupport.h"
#include "io/DenseCSVFileIOSupport.h"
#include "io/DenseNpzFileIOSupport.h"
#include "io/DenseNumpyFileIOSupport.h"
#include "io/FileWaysOn.h"
#include "io/MappedNpyFile.h"
#include "io/NpyRowReader.h"
#include "io/NpzRowReader.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

// The result keeps its dot and its case: "a/m.npy" gives ".npy", "m.NPY" gives ".NPY", and a name
// without a dot gives an empty string. The name must not be null, so callers test that first.
std::string Extension(const char* name) { return std::filesystem::path(name).extension().string(); }

// Lets an absent name go into a %s of the error messages, where a null pointer would be undefined
// behaviour.
const char* OrEmpty(const char* name) { return name == nullptr ? "" : name; }

// The loaders' wrapping error, under the one name of the loader family, whichever of them raises it.
#define LOADER_MESSAGE(...)                                                                          \
  ::tarnella::MakeSourceMessage(__FILE_NAME__, "LoadDenseMatrixFromFileOrRamOrMakeRandom", __LINE__, \
                                __VA_ARGS__)

// rows x cols values from rand(), in storage order, one draw per element.
template <typename T>
void FillFromRand(RowMajorMatrix<T>& m, int random_int_modulus) {
  // The elements are filled through one flat pointer, so the same rand() state and the same shape
  // give the same matrix. The draws advance the process-wide rand() sequence.
  T* data = m.data();
  const long long count = static_cast<long long>(m.rows()) * m.cols();
  for (long long k = 0; k < count; ++k) {
    const int r = std::rand();
    if constexpr (std::is_same_v<T, int>) {
      // With r in 0..2^31-1 the difference lies in -2^30..2^30-1, so neither the subtraction nor
      // std::abs can overflow. The result is in 0..modulus-1: r = 0x40000005 with modulus 3 gives
      // 5 % 3 = 2. The modulus must be positive, which the loaders check before coming here.
      data[k] = std::abs(r - 0x40000000) % random_int_modulus;
    } else if constexpr (std::is_same_v<T, float>) {
      // 2^-31 stands for 1 / RAND_MAX, which rounds to 2^31 in float.
      const float x = (static_cast<float>(r) + static_cast<float>(r)) * 4.656612873077392578125e-10f - 1.0f;
      // Maps [-1, 1] onto [0, 1], both ends included: r = 0 gives x = -1 and 0, r = 2^30 gives x =
      // 0 and 0.5, and r = 2^31-1, which rounds to 2^31 as a float, gives x = 1 and 1.
      data[k] = (x + 1.0f) * 0.5f;
    } else {
      // Doubling after the conversion matters, as r + r in int would overflow for r of 2^30 or
      // more. A double holds every r exactly, so the true divisor 2147483647 can be used and the
      // largest r still gives exactly 1.
      const double x = (static_cast<double>(r) + static_cast<double>(r)) / 2147483647.0 - 1.0;
      data[k] = (x + 1.0) * 0.5;
    }
  }
}

// A rows x cols matrix copied from ram_ptr (rows * cols values in storage order) or, without one,
// drawn from rand().
template <typename T>
RowMajorMatrix<T> CopiedOrDrawn(const T* ram_ptr, int rows, int cols, int random_int_modulus) {
  // The elements are unset until one of the two branches below writes all of them.
  RowMajorMatrix<T> m(rows, cols);
  if (ram_ptr != nullptr) {
    // The product is taken in size_t because rows * cols can pass the range of int, as 50000 x
    // 50000 does. The buffer must hold that many values in row-major order; it is only read.
    std::memcpy(m.data(), ram_ptr, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(T));
  } else {
    FillFromRand(m, random_int_modulus);
  }
  return m;
}

}  // namespace

// Picks the writer by a case-sensitive match, so "m.CSV" is refused here although
// WriteDenseMatrixToFile accepts it.
template <typename T>
void WriteMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const std::string& filename,
                       bool fortran_order) {
  const std::string extension = Extension(filename.c_str());
  if (extension == ".csv") {
    WriteMatrixToCSVFile<T>(filename, m, {});
  } else if (extension == ".npy") {
    // The storage order applies to this format alone; for the other two fortran_order has no
    // effect.
    WriteMatrixToNumpyFile<T>(filename, m, fortran_order);
  } else if (extension == ".bin") {
    WriteMatrixToBinaryFile<T>(filename, m);
  } else {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Unable to write to file, unknown file type from unknonw extension in filename '%s'.",
                       filename.c_str()));
  }
}

template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom(const char* name, const T* ram_ptr,
                                                           bool create_random_matrix_p, int rows, int cols,
                                                           int random_int_modulus) {
  // Each condition counts as 0 or 1, so both no source at all and two at once are refused: a name
  // together with a request for random values gives 2.
  const int sources = (name != nullptr) + (ram_ptr != nullptr) + (create_random_matrix_p ? 1 : 0);
  if (sources != 1) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must specify one and only one type of input to produce matrix, but got %d: name = (%s), "
        "is_ram_ptr_p=%d, and create_random_matrix_p=%d.",
        sources, OrEmpty(name), ram_ptr != nullptr ? 1 : 0, create_random_matrix_p ? 1 : 0));
  }
  if (name != nullptr) {
    // The extension and the .bin shape are checked before the try block, so these errors reach the
    // caller without the "Problems opening file" wrapping. Only all-lower and all-upper spellings
    // match; ".Npy" is refused.
    const std::string extension = Extension(name);
    const bool csv = extension == ".csv" || extension == ".CSV";
    const bool npy = extension == ".npy" || extension == ".NPY";
    const bool bin = extension == ".bin" || extension == ".BIN";
    const bool npz = extension == ".npz" || extension == ".NPZ";
    if (!csv && !npy && !bin && !npz)
      throw std::runtime_error(
          SOURCE_MESSAGE("Unknown file type '%s'. The accepted extensions are .csv, .CSV, .npy, .NPY, .npz, "
                         ".NPZ, .bin and .BIN.",
                         name));
    // The other formats yield their own shape, and rows and cols are ignored for them; for .bin
    // the caller has to supply it.
    if (bin && (rows < 1 || cols < 1)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Rows (=%d) and Columns (=%d) must both be positive.", rows, cols));
    }
    try {
      if (csv) return ReadMatrixFromCSVFile<T>(std::string(name), false);
      if (npy) return ReadMatrixFromNumpyFile<T>(std::string(name));
      if (npz) return ReadMatrixFromNpzFile<T>(std::string(name));
      return ReadMatrixFromBinaryFile<T>(std::string(name), rows, cols);
    } catch (...) {
      // Called inside the handler, while the exception is still current. The code counts on it not
      // returning: control would otherwise go on to the code for buffers and random values with
      // ram_ptr null.
      RethrowWithTheWayOnOfAMatrixFile(name, false, SOURCE_MESSAGE("Problems opening file '%s'.", name));
    }
  }
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Rows (=%d) and Columns (=%d) must both be positive.", rows, cols));
  }
  // The modulus is used for int draws alone, so a buffer copy or a floating-point matrix accepts
  // any value of it.
  if constexpr (std::is_same_v<T, int>) {
    if (create_random_matrix_p && random_int_modulus < 1) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Random int modulus (=%d) must be positive.", random_int_modulus));
    }
  }
  // Exactly one source was given and it is not a file, so a null ram_ptr here means that random
  // values were asked for.
  return CopiedOrDrawn(ram_ptr, rows, cols, random_int_modulus);
}

// Accepts the same extensions as the loader, but lets a reader's error through without wrapping
// it.
int64_t CountDenseMatrixFileRows(const std::string& name, int rows) {
  const std::string extension = Extension(name.c_str());
  if (extension == ".csv" || extension == ".CSV")
    return ReadRowsColsFromCSVFileNoColumnConsistencyCheck(name, false).first;
  if (extension == ".npy" || extension == ".NPY") return ReadNpyMatrixLayout(name).rows;
  if (extension == ".npz" || extension == ".NPZ") return ReadNpzMatrixShape(name).first;
  // The caller's count is returned as given; the file is not opened, so neither its existence nor
  // its size is checked.
  if (extension == ".bin" || extension == ".BIN") return rows;
  throw std::runtime_error(SOURCE_MESSAGE("Unknown file type '%s'.", name.c_str()));
}

// Has two successful outcomes, told apart by *mapped: set, with an empty matrix returned, or null,
// with the values in the returned matrix. Callers must test *mapped before using the matrix. The
// pointer `mapped` itself must not be null.
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrMapIt(const char* name, int rows, int cols,
                                                 bool caller_checks_values,
                                                 std::shared_ptr<const MappedNpyFile>* mapped) {
  // Cleared first, so that a mapping left from an earlier call cannot be taken for this file's
  // when the values are copied or an error is thrown.
  mapped->reset();
  const std::string extension = name != nullptr ? Extension(name) : std::string();
  // A null name gives an empty extension and so goes to the general loader, which refuses it for
  // having no source.
  if (extension != ".npy" && extension != ".NPY")
    return LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(name, nullptr, false, rows, cols);
  try {
    const int fd = OpenNumpyFileForReading(name);
    try {
      *mapped = MappedNpyFile::Map<T>(fd, name, caller_checks_values);
    } catch (...) {
      // The copying reader reports what is wrong with the file, in its own words.
      mapped->reset();
    }
    // Closing a descriptor does not undo a mapping made from it. Without a mapping the descriptor
    // stays open and is passed to the copying reader.
    if (*mapped) {
      close(fd);
      return RowMajorMatrix<T>();
    }
    // The mapping has not moved the descriptor: the copying reader starts at the file's first byte.
    return ReadMatrixFromNumpyFileDescriptor<T>(fd, name);
  } catch (...) {
    // A failed open and a failed copying read both end here; a failed mapping does not, since the
    // inner handler drops its exception.
    RethrowWithTheWayOnOfAMatrixFile(name, false, LOADER_MESSAGE("Problems opening file '%s'.", name));
  }
}

template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromMappedNpyFile(const MappedNpyFile& mapped) {
  try {
    // The stream runs over the bytes already mapped, so the same parser serves without opening the
    // file again. The mapping must stay alive until the read returns.
    imemstream in(mapped.image(), static_cast<std::streamsize>(mapped.image_size()));
    return ReadMatrixFromNumpyFile<T>(in);
  } catch (...) {
    RethrowWithTheWayOnOfAMatrixFile(mapped.filename(), false,
                                     LOADER_MESSAGE("Problems opening file '%s'.", mapped.filename().c_str()),
                                     false);
  }
}

// Here the argument chosen names the format, and the file's extension is not looked at: a CSV file
// may be called "m.txt".
template <typename T>
RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom(const char* csv_name, const char* bin_name,
                                                           const char* npy_name, const T* ram_ptr,
                                                           bool create_random_matrix_p, int rows, int cols,
                                                           int random_int_modulus) {
  const int sources = (csv_name != nullptr) + (bin_name != nullptr) + (npy_name != nullptr) +
                      (ram_ptr != nullptr) + (create_random_matrix_p ? 1 : 0);
  if (sources != 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Must specify one and only one type of matrix to produce with arguments given: (%s), "
                       "(%s), (%s), %d and %d.",
                       OrEmpty(csv_name), OrEmpty(bin_name), OrEmpty(npy_name), ram_ptr != nullptr ? 1 : 0,
                       create_random_matrix_p ? 1 : 0));
  }
  // A binary file is left out because it needs rows and cols, which are checked only after this
  // block; CSV and npy files return or throw before that check.
  const char* file = csv_name != nullptr ? csv_name : npy_name;
  if (file != nullptr) {
    try {
      if (csv_name != nullptr) return ReadMatrixFromCSVFile<T>(std::string(csv_name), false);
      return ReadMatrixFromNumpyFile<T>(std::string(npy_name));
    } catch (...) {
      RethrowWithTheWayOnOfAMatrixFile(file, false, SOURCE_MESSAGE("Problems opening file '%s'.", file));
    }
  }
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Rows (=%d) and Columns (=%d) must both be positive.", rows, cols));
  }
  if (bin_name != nullptr) {
    try {
      return ReadMatrixFromBinaryFile<T>(std::string(bin_name), rows, cols);
    } catch (...) {
      RethrowWithTheWayOnOfAMatrixFile(bin_name, false,
                                       SOURCE_MESSAGE("Problems opening file '%s'.", bin_name));
    }
  }
  // Repeats the check of the other overload, as a modulus of 0 would make the int draw divide by
  // zero.
  if constexpr (std::is_same_v<T, int>) {
    if (create_random_matrix_p && random_int_modulus < 1) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Random int modulus (=%d) must be positive.", random_int_modulus));
    }
  }
  return CopiedOrDrawn(ram_ptr, rows, cols, random_int_modulus);
}

template <typename T>
void WriteDenseMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const char* name,
                            bool write_to_stdout_p) {
  const int destinations = (name != nullptr) + (write_to_stdout_p ? 1 : 0);
  if (destinations != 1) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must specify one and only one type of matrix to produce with arguments given: (%s) and %d.",
        OrEmpty(name), write_to_stdout_p ? 1 : 0));
  }
  // With exactly one destination given, a null name means standard output.
  if (name == nullptr) {
    std::cout << m << std::endl;
    return;
  }
  const std::string extension = Extension(name);
  if (extension == ".csv" || extension == ".CSV") {
    WriteMatrixToCSVFile<T>(std::string(name), m, {});
  } else if (extension == ".npy" || extension == ".NPY") {
    // The false asks for row-major order, which is how the matrix is stored. There is no branch
    // for .npz: such a file can be loaded but not written here, and its name ends in the error
    // below.
    WriteMatrixToNumpyFile<T>(std::string(name), m, false);
  } else if (extension == ".bin" || extension == ".BIN") {
    WriteMatrixToBinaryFile<T>(std::string(name), m);
  } else {
    throw std::invalid_argument(SOURCE_MESSAGE("Unknown file type to save matrix '%s'", name));
  }
}

template <typename T>
void WriteDenseMatrixToFile(const Eigen::Ref<const RowMajorMatrix<T>>& m, const char* csv_name,
                            const char* bin_name, const char* npy_name, bool write_to_stdout_p) {
  const int destinations =
      (csv_name != nullptr) + (bin_name != nullptr) + (npy_name != nullptr) + (write_to_stdout_p ? 1 : 0);
  if (destinations != 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Must specify one and only one type of matrix to produce with arguments given: (%s), "
                       "(%s), (%s), and %d.",
                       OrEmpty(csv_name), OrEmpty(bin_name), OrEmpty(npy_name), write_to_stdout_p ? 1 : 0));
  }
  // Since one destination is certain by now, the order of the tests does not matter and the last
  // branch can only be standard output.
  if (csv_name != nullptr) {
    WriteMatrixToCSVFile<T>(std::string(csv_name), m, {});
  } else if (bin_name != nullptr) {
    WriteMatrixToBinaryFile<T>(std::string(bin_name), m);
  } else if (npy_name != nullptr) {
    WriteMatrixToNumpyFile<T>(std::string(npy_name), m, false);
  } else {
    std::cout << m << std::endl;
  }
}

// Each signature must match its definition above, so a changed parameter has to be changed here
// too.
#define TARNELLA_INSTANTIATE_DENSE_MATRIX_IO(T)                                                             \
  template void WriteMatrixToFile<T>(const Eigen::Ref<const RowMajorMatrix<T>>&, const std::string&, bool); \
  template RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(const char*, const T*, bool, int,  \
                                                                         int, int);                         \
  template RowMajorMatrix<T> LoadDenseMatrixFromFileOrMapIt<T>(const char*, int, int, bool,                 \
                                                               std::shared_ptr<const MappedNpyFile>*);      \
  template RowMajorMatrix<T> LoadDenseMatrixFromMappedNpyFile<T>(const MappedNpyFile&);                     \
  template RowMajorMatrix<T> LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(                                   \
      const char*, const char*, const char*, const T*, bool, int, int, int);                                \
  template void WriteDenseMatrixToFile<T>(const Eigen::Ref<const RowMajorMatrix<T>>&, const char*, bool);   \
  template void WriteDenseMatrixToFile<T>(const Eigen::Ref<const RowMajorMatrix<T>>&, const char*,          \
                                          const char*, const char*, bool);

// A further element type needs its own line here, or its callers fail to link. FillFromRand would
// treat it as it does double, through its last branch.
TARNELLA_INSTANTIATE_DENSE_MATRIX_IO(int)
TARNELLA_INSTANTIATE_DENSE_MATRIX_IO(float)
TARNELLA_INSTANTIATE_DENSE_MATRIX_IO(double)

#undef TARNELLA_INSTANTIATE_DENSE_MATRIX_IO
#undef LOADER_MESSAGE

}  // namespace tarnella::matrixio
