// What a user does about a matrix file that could not be read: the last line of the reader's error
// chain, the one a wrapper (a notebook, a job runner) shows. The cure is chosen from the file's state
// (missing, a folder, unreadable) and then from its kind, so every reader's many raise sites share it.
#ifndef TARNELLA_IO_FILEWAYSON_H
#define TARNELLA_IO_FILEWAYSON_H

#include <exception>
#include <string>

namespace tarnella::matrixio {

// The way on for `error`, a failed read of the matrix file `name`; `sparse` when a sparse reader read
// it. Empty when `error` already ends on its way on, or is a shortfall of memory, whose ways on the
// caller knows. Without `look_up_the_name` the file system is not asked about `name` (a file mapped
// earlier, whose name may be gone).
std::string WayOnForMatrixFile(const std::exception& error, const std::string& name, bool sparse,
                               bool look_up_the_name = true);

// What the file system says of the file `name` that could not be read: that it is missing, a folder or
// unreadable, with what to do; empty when it is there and readable.
std::string WayOnForAFileName(const std::string& name);

// Inside a handler: the error being handled with the file's way on as its deepest cause (unchanged
// when there is none), nested under a std::runtime_error of `message` when `message` is not empty.
[[noreturn]] void RethrowWithTheWayOnOfAMatrixFile(const std::string& name, bool sparse,
                                                   const std::string& message = std::string(),
                                                   bool look_up_the_name = true);

}  // namespace tarnella::matrixio

#endif  // TARNELLA_IO_FILEWAYSON_H
