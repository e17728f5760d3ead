// Where a component's matrix (or a constraint's JSON document) comes from: a file named by the user,
// or memory its caller owns: a dense row-major float block, a compressed sparse row matrix, or a JSON
// text. The component builders take one of these, so that quellmix, quellmix-mpi and the Python
// module build their components by one road. A source never owns what it points at: the caller keeps
// the memory alive and unchanged until the call that reads it returns. A file name converts to a
// source implicitly; null is no source.
#ifndef TARNELLA_IO_MATRIXSOURCE_H
#define TARNELLA_IO_MATRIXSOURCE_H

#include <cstdint>
#include <string>

namespace tarnella {

class MatrixSource {
 public:
  enum class Kind { kNone, kFile, kDense, kSparse, kJson };

  MatrixSource() = default;
  // A file; null gives no source, as an option not given does.
  MatrixSource(const char* file_name)  // NOLINT(google-explicit-constructor): a file name is a source
      : kind_(file_name == nullptr ? Kind::kNone : Kind::kFile), file_name_(file_name) {}

  // rows x cols floats in row-major order, contiguous. `label` names the source in messages.
  static MatrixSource Dense(const float* values, int64_t rows, int64_t cols, std::string label) {
    MatrixSource s;
    s.kind_ = Kind::kDense;
    s.values_ = values;
    s.rows_ = rows;
    s.cols_ = cols;
    s.label_ = std::move(label);
    return s;
  }
  // A rows x cols matrix in compressed sparse row form: row i holds the entries
  // [outer[i], outer[i + 1]) of `inner` (column indices) and `values`.
  static MatrixSource Sparse(int64_t rows, int64_t cols, const int* outer, const int* inner,
                             const float* values, std::string label) {
    MatrixSource s;
    s.kind_ = Kind::kSparse;
    s.values_ = values;
    s.rows_ = rows;
    s.cols_ = cols;
    s.outer_ = outer;
    s.inner_ = inner;
    s.label_ = std::move(label);
    return s;
  }
  // A JSON document held as text.
  static MatrixSource Json(const char* text, std::string label) {
    MatrixSource s;
    s.kind_ = Kind::kJson;
    s.text_ = text;
    s.label_ = std::move(label);
    return s;
  }

  Kind kind() const { return kind_; }
  bool given() const { return kind_ != Kind::kNone; }
  bool is_file() const { return kind_ == Kind::kFile; }
  bool in_memory() const { return kind_ == Kind::kDense || kind_ == Kind::kSparse || kind_ == Kind::kJson; }
  // The file's name; null for any other source.
  const char* file_name() const { return file_name_; }
  // What messages call the source: the file's name, or the caller's label; null for no source.
  const char* name() const {
    if (kind_ == Kind::kNone) return nullptr;
    return kind_ == Kind::kFile ? file_name_ : label_.c_str();
  }

  const float* values() const { return values_; }
  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  const int* outer() const { return outer_; }
  const int* inner() const { return inner_; }
  const char* text() const { return text_; }

 private:
  Kind kind_ = Kind::kNone;
  const char* file_name_ = nullptr;
  const float* values_ = nullptr;
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  const int* outer_ = nullptr;
  const int* inner_ = nullptr;
  const char* text_ = nullptr;
  std::string label_;
};

}  // namespace tarnella

#endif  // TARNELLA_IO_MATRIXSOURCE_H
