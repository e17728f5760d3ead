/*
 * Turns a failed matrix read into one piece of advice and rethrows the error with it. The
 * rethrowing function, called inside a handler, passes the caught error to the chooser, which
 * stops at the first rule that fits: advice already in the chain, memory, non-finite values, the
 * file's state on disk, then its extension. An empty string means there is nothing to add, and the
 * error then goes on without advice. No state is kept between calls.
 */
#include "io/FileWaysOn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "io/DenseIOCommon.h"
#include "utils/error_messages.h"

namespace tarnella::matrixio {
namespace {

std::string LowerExtension(const std::string& name) {
  const std::string::size_type dot = name.find_last_of('.');
  // A dot in a folder name does not count: 'runs.v2/matrix' has a slash after its last dot and
  // gives an empty extension, while 'runs/M.NPY' gives '.npy'.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return std::string();
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

std::string WorkingFolder() {
  char buffer[PATH_MAX];
  // getcwd fails when the path does not fit the buffer or the folder is gone; '.' keeps the
  // message usable.
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// Whether the deepest cause of `error` says already how to save the file (the readers' texts of an
// unsupported type or format, of an encrypted or damaged archive).
bool DeepestTellsHowToSave(const std::exception& error) {
  try {
    // Throws the nested cause if there is one, so each recursion goes one level down; an error
    // without a cause falls through to the text test below.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return DeepestTellsHowToSave(cause);
  } catch (...) {
  }
  // Reached at the deepest level, or where the cause is not a std::exception and has no text to
  // search.
  std::string text = error.what();
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text.find("save") != std::string::npos;
}

}  // namespace

std::string WayOnForAFileName(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == EACCES) {
      return fmt::format(
          "The run may not reach '{}': give it search permission on the folders of its path "
          "(chmod a+x).",
          name);
    }
    if (!name.empty() && name[0] == '/')
      return fmt::format("There is no file '{}': check its name and the folders of its path.", name);
    return fmt::format(
        "There is no file '{}' in the folder the run started in, '{}': check the name and the "
        "folder, or give the file's full path.",
        name, WorkingFolder());
  }
  // Tested before the read permission, since a readable folder would pass that test and get no
  // advice.
  if (S_ISDIR(st.st_mode))
    return fmt::format("'{}' is a folder: give the path of the file in it.", name);
  if (::access(name.c_str(), R_OK) != 0)
    return fmt::format("The run may not read '{}': give it read permission (chmod a+r).", name);
  return std::string();
}

std::string WayOnForMatrixFile(const std::exception& error, const std::string& name, bool sparse,
                               bool look_up_the_name) {
  // Comes first so that a chain which already gives advice does not get a second piece.
  if (EndsOnAWayOn(error) || DeepestTellsHowToSave(error)) return std::string();
  if (AnyInChain(error, [](const std::exception& level) {
        return dynamic_cast<const std::bad_alloc*>(&level) != nullptr;
      })) {
    return std::string();
  }
  // Decided before the file is looked at: the values are at fault here, so advice on shape or type
  // would mislead.
  if (AnyInChain(error, [](const std::exception& level) {
        return dynamic_cast<const internal::NonFiniteValueError*>(&level) != nullptr;
      })) {
    return "Replace or drop the infinite and NaN values before saving: numpy.nan_to_num(a) replaces them, "
           "pandas' df.dropna() drops the rows that hold NaN.";
  }
  // A file read through a mapping made earlier may have lost its name since: it is not looked up.
  if (look_up_the_name) {
    // The state on disk goes before the kind: a missing 'x.csv' is reported as missing, not given
    // the CSV layout rules.
    const std::string way_on = WayOnForAFileName(name);
    if (!way_on.empty()) return way_on;
  }
  const std::string extension = LowerExtension(name);
  if (extension == ".csv" && !sparse) {
    return "A CSV matrix file holds numbers only, as many on every line, separated by commas, without a "
           "header line or an index column: pandas writes one with df.to_csv(path, header=False, "
           "index=False), NumPy with numpy.savetxt(path, a, delimiter=',').";
  }
  // Only sparse reads get here, as the dense case has returned above.
  if (extension == ".csv") {
    return "A sparse CSV matrix file holds a line for each row and a cell for each column, separated by "
           "commas: a number for a stored entry, nothing for an absent one, and no header line.";
  }
  if (extension == ".npy") {
    return "Save the matrix again with numpy.save(path, a) from a 2-D array of float32, float64, int32 or "
           "int64: "
           "a.astype(numpy.float32) converts an array of another type, a.reshape(len(a), -1) makes one of "
           "more dimensions 2-D.";
  }
  if (extension == ".bin") {
    return "A .bin matrix file holds rows x cols values in row order without a header: give the rows and "
           "columns it was written with, or save the matrix with numpy.save as .npy, which records its "
           "shape and type.";
  }
  // An archive is read by seeking to its members: a pipe cannot give it.
  struct stat st;
  if (extension == ".npz" && look_up_the_name && ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return fmt::format("'{}' is a pipe, and an .npz archive is read from a file: copy it to a file first.",
                       name);
  }
  if (extension == ".npz" && sparse) {
    return "Save the matrix with scipy.sparse.save_npz(path, m), m a csr, csc or coo matrix "
           "(scipy.sparse.csr_matrix(a) makes one of an array).";
  }
  if (extension == ".npz") {
    return "Save one 2-D array with numpy.savez(path, a), or the array alone with numpy.save(path, a) as "
           ".npy.";
  }
  return std::string();
}

void RethrowWithTheWayOnOfAMatrixFile(const std::string& name, bool sparse, const std::string& message,
                                      bool look_up_the_name) {
  try {
    try {
      // Raises the caller's current exception again to reach it as a std::exception; with none
      // being handled, this would call std::terminate. Other exception types skip the inner
      // handler and get no advice.
      throw;
    } catch (const std::exception& error) {
      const std::string way_on = WayOnForMatrixFile(error, name, sparse, look_up_the_name);
      if (!way_on.empty()) RethrowWithWayOn(way_on);
      throw;
    }
  } catch (...) {
    // What leaves the inner block arrives here, with or without advice. Without a message it
    // passes on with its type intact; otherwise it becomes the cause of the new runtime_error.
    if (message.empty()) throw;
    std::throw_with_nested(std::runtime_error(message));
  }
}

}  // namespace tarnella::matrixio
