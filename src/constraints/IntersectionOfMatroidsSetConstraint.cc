#include "constraints/IntersectionOfMatroidsSetConstraint.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// The most characters of one token that an error message repeats: a number of 100,000 digits or a
// long string would otherwise fill the message with the file's own text.
constexpr size_t kEchoedTokenLength = 32;

// One byte of a token as the library quotes it: a control character as <U+00XX>.
std::string ShownByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x1F ? fmt::format("<U+{:04X}>", byte) : std::string(1, c);
}

// `bytes` as the library quotes them, but at most kEchoedTokenLength characters of it: a longer token is
// cut before an escaped byte or a whole UTF-8 character that would pass the length, and ends in "...".
std::string EchoedToken(const std::string& bytes) {
  std::string echoed;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::string shown = ShownByte(bytes[i]);
    if (echoed.size() + shown.size() > kEchoedTokenLength) {
      if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) {
        while (!echoed.empty() && (static_cast<unsigned char>(echoed.back()) & 0xC0) == 0x80) echoed.pop_back();
        if (!echoed.empty()) echoed.pop_back();  // the character's first byte
      }
      return echoed + "...";
    }
    echoed += shown;
  }
  return echoed;
}

// The library's own document builder, but for the numbers it could only keep as floating-point ones
// although they were written as integers (digits alone, beyond 64 bits), and for its errors that
// quote a long token or one that the file's text does not hold as the library read it.
class MatroidFileDocumentBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // `read` is the text the library parses; `written` the file's text, of the same length.
  MatroidFileDocumentBuilder(nlohmann::json& document, const std::string& read, const std::string& written)
      : json_sax_dom_parser(document), read_(read), written_(written) {}

  bool number_float(double value, const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) return json_sax_dom_parser::number_float(value, text);
    if (text.front() == '-') return number_integer(std::numeric_limits<int64_t>::min());
    return number_unsigned(std::numeric_limits<uint64_t>::max());
  }

  // The library's text, quoting the file's own bytes of the token, shortened when they are long; the
  // library's exception itself when that changes nothing.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
    std::string text = error.what();
    size_t at = std::string::npos;
    for (const std::string lead : {"last read: '", "number overflow parsing '"}) {
      at = text.find(lead + last_token + "'");
      if (at != std::string::npos) {
        at += lead.size();
        break;
      }
    }
    // The token is the last bytes read: as many as make up its quoted form.
    const size_t end = std::min(position, read_.size());
    size_t start = end;
    size_t shown = 0;
    while (start > 0 && shown < last_token.size()) shown += ShownByte(read_[--start]).size();
    if (at == std::string::npos || shown != last_token.size())
      return json_sax_dom_parser::parse_error(position, last_token, error);
    const std::string echoed = EchoedToken(written_.substr(start, end - start));
    if (echoed == last_token) return json_sax_dom_parser::parse_error(position, last_token, error);
    text.replace(at, last_token.size(), echoed);
    throw std::runtime_error(text);
  }

 private:
  const std::string& read_;
  const std::string& written_;
};

bool IsJSONBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The text of a matroid file as far as the library's reader takes it, read from the stream no further
// than the reader would go (a device or a pipe that never ends stops it no more than the reader), with
// every integer of more than 20 digits outside the strings rewritten as the 20-character number beyond
// 64 bits of its sign, padded with blanks: the library turns such an integer into a floating-point
// number and refuses it as an overflow from 309 digits on, while a limit of any size counts as its
// block's size. Every later character keeps its line and column, so the library's messages point
// where they did, and the text as written is kept beside it for the tokens they quote.
class MatroidFileText {
 public:
  explicit MatroidFileText(std::istream& in) : in_(in) { ScanTheFirstValue(); }

  const std::string& Read() const { return read_; }
  const std::string& Written() const { return written_; }

  // Where the first character other than a JSON blank after the first value is, reading on as far as
  // it; npos when there is none. Meaningful once the library has accepted the value.
  size_t TextAfterTheFirstValue() {
    for (size_t i = first_value_end_; At(i) != EOF; ++i) {
      if (!IsJSONBlank(At(i))) return i;
    }
    return std::string::npos;
  }

 private:
  // The character at `i`, read from the stream when it has not been yet; EOF past the end.
  int At(size_t i) {
    while (read_.size() <= i && !at_end_) {
      const int c = in_.rdbuf() == nullptr ? EOF : in_.rdbuf()->sbumpc();
      if (c == EOF) {
        at_end_ = true;
      } else {
        read_.push_back(static_cast<char>(c));
        written_.push_back(static_cast<char>(c));
      }
    }
    return i < read_.size() ? static_cast<unsigned char>(read_[i]) : EOF;
  }

  // Past the JSON number at `at` (the grammar's longest match, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?
  // [0-9]+)?, as the library takes a number), rewritten when it is an integer of more than 20 digits;
  // at + 1 when no number starts there.
  size_t ScanNumber(size_t at) {
    size_t i = at;
    if (At(i) == '-') ++i;
    if (!IsDigit(At(i))) return at + 1;
    const size_t first = i;
    if (At(i) == '0') {
      ++i;
    } else {
      while (IsDigit(At(i))) ++i;
    }
    const size_t digits = i - first;
    // Digits followed by a point or an exponent are no integer, even where the library then finds no
    // digits after it and refuses the number.
    const bool integer = At(i) != '.' && At(i) != 'e' && At(i) != 'E';
    if (At(i) == '.' && IsDigit(At(i + 1))) {
      for (++i; IsDigit(At(i));) ++i;
    }
    if (At(i) == 'e' || At(i) == 'E') {
      size_t j = i + 1;
      if (At(j) == '+' || At(j) == '-') ++j;
      if (IsDigit(At(j))) {
        for (i = j; IsDigit(At(i));) ++i;
      }
    }
    if (integer && digits > 20) {
      const std::string beyond = At(at) == '-' ? "-9223372036854775809" : "18446744073709551616";
      read_.replace(at, i - at, beyond + std::string(i - at - beyond.size(), ' '));
    }
    return i;
  }

  // Past the string whose opening quote is at `at`: after its closing quote, or the end of the text.
  size_t ScanString(size_t at) {
    for (size_t i = at + 1; At(i) != EOF; ++i) {
      if (At(i) == '\\') {
        ++i;
      } else if (At(i) == '"') {
        return i + 1;
      }
    }
    return read_.size();
  }

  // Reads through the first value, tracking the brackets outside the strings, and stops early after a
  // character that no document holds there, where the library's reader stops too.
  void ScanTheFirstValue() {
    // The library skips a byte order mark before the document.
    size_t i = At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF ? 3 : 0;
    while (IsJSONBlank(At(i))) ++i;
    int depth = 0;
    while (At(i) != EOF) {
      const int c = At(i);
      size_t next = i + 1;
      if (c == '"') {
        next = ScanString(i);
      } else if (c == '-' || IsDigit(c)) {
        next = ScanNumber(i);
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
        for (next = i; next < i + literal.size() && At(next) == literal[next - i];) ++next;
        if (next < i + literal.size()) break;  // the library's reader stops at the first other letter
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      } else if (c != ',' && c != ':' && !IsJSONBlank(c)) {
        break;  // no JSON value holds this character here
      }
      i = std::min(next, read_.size());
      if (depth <= 0 && !IsJSONBlank(c)) break;
    }
    first_value_end_ = i;
  }

  std::istream& in_;
  std::string read_;     // as the library reads it
  std::string written_;  // as the file holds it
  bool at_end_ = false;
  size_t first_value_end_ = 0;
};

}  // namespace

nlohmann::json ParseMatroidConstraintFile(std::istream& in, std::string* text_after_document) {
  MatroidFileText file(in);
  nlohmann::json document;
  MatroidFileDocumentBuilder builder(document, file.Read(), file.Written());
  nlohmann::json::sax_parse(file.Read(), &builder, nlohmann::json::input_format_t::json, /*strict=*/false);
  // The library stops after the first value; a second one (two files joined, a stray bracket) would
  // be left out of the constraint without a word.
  const size_t after = file.TextAfterTheFirstValue();
  if (after != std::string::npos) {
    const std::string& text = file.Read();
    const size_t line_start = text.rfind('\n', after) == std::string::npos ? 0 : text.rfind('\n', after) + 1;
    std::string message =
        SOURCE_MESSAGE("Text after the JSON document at line %ld, column %ld: a matroid constraint file holds "
                       "one document.",
                       static_cast<long>(std::count(text.begin(), text.begin() + after, '\n') + 1),
                       static_cast<long>(after - line_start + 1));
    if (text_after_document == nullptr) throw std::runtime_error(message);
    *text_after_document = std::move(message);
  }
  return document;
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    std::vector<std::unique_ptr<MatroidSetConstraint>>&& matroids) {
  if (matroids.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one matroid."));
  for (const auto& matroid : matroids) {
    if (matroid->GroundSetSize() != matroids.front()->GroundSetSize()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
    }
  }
  matroids_ = std::move(matroids);
}

namespace {

using MatroidPointer = std::unique_ptr<MatroidSetConstraint>;

// The list constructors compare neighbours in the argument list.
bool NeighboursAgree(std::initializer_list<MatroidPointer*> list) {
  const MatroidPointer* previous = nullptr;
  for (MatroidPointer* m : list) {
    if (previous != nullptr && (*previous)->GroundSetSize() != (*m)->GroundSetSize()) return false;
    previous = m;
  }
  return true;
}

void TakeOver(std::initializer_list<MatroidPointer*> list, std::vector<MatroidPointer>& matroids) {
  matroids.reserve(list.size());
  for (MatroidPointer* m : list) matroids.push_back(std::move(*m));
}

}  // namespace

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2) {
  if (!NeighboursAgree({&m1, &m2})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2,
                                                                         MatroidPointer&& m3) {
  if (!NeighboursAgree({&m1, &m2, &m3})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2,
                                                                         MatroidPointer&& m3,
                                                                         MatroidPointer&& m4) {
  if (!NeighboursAgree({&m1, &m2, &m3, &m4})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3, &m4}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    MatroidPointer&& m1, MatroidPointer&& m2, MatroidPointer&& m3, MatroidPointer&& m4, MatroidPointer&& m5) {
  if (!NeighboursAgree({&m1, &m2, &m3, &m4, &m5})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3, &m4, &m5}, matroids_);
}

template <class Scalar>
IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<Scalar>& incidence, const std::vector<int>& V_limits,
    const std::vector<int>& U_limits) {
  const int rows = static_cast<int>(incidence.rows());
  const int cols = static_cast<int>(incidence.cols());
  if (static_cast<size_t>(rows) != V_limits.size() || static_cast<size_t>(cols) != U_limits.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid element, mismatched rows=%d,cols=%d, and size of V_limits=%ld, U_limits=%ld.",
                       rows, cols, static_cast<long>(V_limits.size()), static_cast<long>(U_limits.size())));
  }
  for (size_t i = 0; i < V_limits.size(); ++i) {
    if (V_limits[i] < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid element, V_limit[%d] = %d < 0.", static_cast<int>(i), V_limits[i]));
    }
  }
  for (size_t i = 0; i < U_limits.size(); ++i) {
    if (U_limits[i] < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid element, U_limit[%d] = %d < 0.", static_cast<int>(i), U_limits[i]));
    }
  }
  // Every stored entry is an element, numbered in storage order; its value is never looked at.
  const int m = static_cast<int>(incidence.nonZeros());
  std::vector<std::unique_ptr<Set>> row_blocks;
  std::vector<std::unique_ptr<Set>> column_blocks;
  row_blocks.reserve(rows);
  column_blocks.reserve(cols);
  for (int r = 0; r < rows; ++r) row_blocks.push_back(std::make_unique<UnorderedHashSet>(m, false));
  for (int c = 0; c < cols; ++c) column_blocks.push_back(std::make_unique<UnorderedHashSet>(m, false));
  int e = 0;
  for (int r = 0; r < rows; ++r) {
    for (typename RowMajorSparseMatrix<Scalar>::InnerIterator it(incidence, r); it; ++it) {
      row_blocks[r]->insert(e);
      column_blocks[static_cast<int>(it.col())]->insert(e);
      ++e;
    }
  }
  matroids_.reserve(2);
  matroids_.push_back(
      std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(row_blocks, V_limits));
  matroids_.push_back(
      std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(column_blocks, U_limits));
}

template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<int>&, const std::vector<int>&, const std::vector<int>&);
template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<float>&, const std::vector<int>&, const std::vector<int>&);
template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<double>&, const std::vector<int>&, const std::vector<int>&);

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("intersection-of-matroids")) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Can't find JSON object with name '%s'.", "intersection-of-matroids"));
  }
  const nlohmann::json& intersection = document.at("intersection-of-matroids");
  if (!intersection.is_object() || !intersection.contains("partition-matroids")) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Can't find JSON object list named '%s', which should be a list of matroids.", "partition-matroids"));
  }
  const nlohmann::json& list = intersection.at("partition-matroids");
  if (!list.is_array())
    throw std::runtime_error(SOURCE_MESSAGE("JSON object '%s' must be an array.", "partition-matroids"));
  if (list.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one matroid."));
  matroids_.reserve(list.size());
  for (const nlohmann::json& entry : list) {
    auto matroid = std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(entry);
    if (!matroids_.empty() && matroid->GroundSetSize() != matroids_.front()->GroundSetSize()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "Intersection of matroids in JSON object, all matroids must have the same ground set size."));
    }
    matroids_.push_back(std::move(matroid));
  }
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const IntersectionOfMatroidsSetConstraint& other)
    : clone_inherit(other) {
  matroids_.reserve(other.matroids_.size());
  for (const auto& matroid : other.matroids_) matroids_.push_back(matroid->Clone());
}

bool IntersectionOfMatroidsSetConstraint::IsFeasible(const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (!matroid->IsFeasible(S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsUnionFeasible(int v, const Set& S) const {
  if (S.contains(v)) return IsFeasible(S);
  for (const auto& matroid : matroids_) {
    if (!matroid->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsDisjointUnionFeasible(int v, const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (!matroid->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsFull(const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (matroid->IsMaximal(S)) return true;
  }
  return false;
}

bool IntersectionOfMatroidsSetConstraint::IsMaximal(const Set& S) const {
  if (!IsFeasible(S)) return false;
  if (IsFull(S)) return true;
  const UnorderedHashSet outside = SetComplement(S);
  for (const int v : outside) {
    if (IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

std::string IntersectionOfMatroidsSetConstraint::Description() const {
  return fmt::format("intersection of {} matroids, |V|={}, {}", matroids_.size(), GroundSetSize(),
                     SetConstraint::Description());
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
IntersectionOfMatroidsSetConstraint::MakeGrowingContextExternal() const {
  return std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContextExternal>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
IntersectionOfMatroidsSetConstraint::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext>
IntersectionOfMatroidsSetConstraint::MakeGrowingContext() const {
  return std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContext>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext>
IntersectionOfMatroidsSetConstraint::MakeGrowingContext(const Set& S) const {
  auto context = std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

// Context.

using IntersectionContext =
    IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraintGrowingContextExternal;

IntersectionContext::IntersectionOfMatroidsSetConstraintGrowingContextExternal(
    const IntersectionOfMatroidsSetConstraint* constraint)
    : ground_set_size_(constraint->GroundSetSize()) {
  matroid_contexts_.reserve(constraint->matroids_.size());
  for (const auto& matroid : constraint->matroids_)
    matroid_contexts_.push_back(matroid->MakeGrowingContextExternal());
}

void IntersectionContext::AssignContext(const Set& S) {
  if (S.GroundSetSize() != ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid element, mismatched ground set size = %d.", S.GroundSetSize()));
  }
  feasible_ = true;
  for (const auto& context : matroid_contexts_) {
    context->AssignContext(S);
    if (!context->IsFeasible()) feasible_ = false;
  }
}

bool IntersectionContext::IsFull() const {
  for (const auto& context : matroid_contexts_) {
    if (context->IsMaximal()) return true;
  }
  return false;
}

bool IntersectionContext::IsDisjointUnionFeasible(int v, const Set& S) const {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  for (const auto& context : matroid_contexts_) {
    if (!context->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

void IntersectionContext::AddNewElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  for (const auto& context : matroid_contexts_) {
    context->AddNewElementToContext(v, S, false);
    if (feasible_ && !context->IsFeasible()) feasible_ = false;
  }
  if (also_insert) S.insert(v);
}

bool IntersectionContext::IsUnionFeasible(int v, const Set& S) const {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  if (!S.contains(v)) return IsDisjointUnionFeasible(v, S);
  return IsFeasible();
}

bool IntersectionContext::AddElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  if (S.contains(v)) return false;
  AddNewElementToContext(v, S, also_insert);
  return true;
}

}  // namespace tarnella
