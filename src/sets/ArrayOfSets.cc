/*
 * Reads lists of integer sets from matrix or JSON files and writes sets back out as JSON. The
 * general loader picks a reader by file extension: a dense or sparse matrix is read whole and then
 * turned into one set per row, while a JSON document is parsed and its entries are passed one by
 * one to ProcessJsonSetObject. Failures while loading are rethrown as nested exceptions, so the
 * outer message names the file and the inner ones the cause. Both writers open, format and finish
 * through the same three helpers.
 */
#include "sets/ArrayOfSets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "io/DenseMatrixIO.h"
#include "io/SparseMatrixIO.h"
#include "matrixvector/eigen_types.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "sets/StringIntRange.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// Every row of a dense int matrix as a set over n; the value -1 marks an unused cell.
void DenseRowsToSets(const RowMajorMatrix<int>& m, int n, std::vector<std::unique_ptr<Set>>* out) {
  // The former sets go before any new one is built, so if a row fails, the caller's vector holds
  // just the rows before it.
  for (auto& set : *out) set.reset();
  out->clear();
  out->reserve(m.rows());
  for (Eigen::Index row = 0; row < m.rows(); ++row) {
    auto set = std::make_unique<UnorderedHashSet>(n, false);
    for (Eigen::Index col = 0; col < m.cols(); ++col) {
      const int value = m(row, col);
      // Skipped before the insert, so rows of different lengths fit one rectangular matrix: 3, -1,
      // 7 gives {3, 7}.
      if (value == -1) continue;
      try {
        set->insert(value);
      } catch (...) {
        // The function name is spelled out so that the message names the public loader rather than
        // this helper; the exception from insert stays nested inside.
        std::throw_with_nested(std::invalid_argument(MakeSourceMessageFromString(
            __FILE_NAME__, "LoadArrayOfSetsFromFile", __LINE__,
            fmt::format(
                "Unable to insert element {} from {}x{} matrix at row {} col {} into set with ground set "
                "size {}.",
                value, m.rows(), m.cols(), row, col, n))));
      }
    }
    // A row of nothing but -1 still adds its set, which keeps set k matched to row k.
    out->push_back(std::move(set));
  }
}

// Every row of a sparse int matrix as a set over n: its stored entries, in storage order.
void SparseRowsToSets(const RowMajorSparseMatrix<int>& m, int n, std::vector<std::unique_ptr<Set>>* out) {
  for (auto& set : *out) set.reset();
  out->clear();
  out->reserve(m.rows());
  for (Eigen::Index row = 0; row < m.outerSize(); ++row) {
    auto set = std::make_unique<UnorderedHashSet>(n, false);
    // The stored value is the element and its column is used just for the error message: a 5
    // stored at column 2 adds 5, not 2. Cells that are not stored add nothing, so element 0 needs
    // an explicitly stored zero.
    for (RowMajorSparseMatrix<int>::InnerIterator it(m, row); it; ++it) {
      const int value = it.value();
      if (value == -1) continue;
      try {
        set->insert(value);
      } catch (...) {
        std::throw_with_nested(std::invalid_argument(MakeSourceMessageFromString(
            __FILE_NAME__, "LoadArrayOfSetsFromFile", __LINE__,
            fmt::format(
                "Unable to insert element {} from sparse {}x{} matrix row {} col {} into set with ground "
                "set size {}.",
                value, m.rows(), m.cols(), row, it.col(), n))));
      }
    }
    out->push_back(std::move(set));
  }
}

// The value of one set in a JSON file: "{range text}" or an ascending element array.
std::string SetValueText(const Set& set, bool as_list) {
  if (!as_list) return "\"{" + ToRangeString(set) + "}\"";
  std::vector<int> elements = SetToVector(set);
  // Sorting makes the text independent of the order SetToVector returns: 9, 1, 4 is written as
  // [1,4,9], and an empty set as [].
  std::sort(elements.begin(), elements.end());
  return fmt::format("[{}]", fmt::join(elements, ","));
}

// The caller passes its own __func__, so the error names the writer that was called. Opening
// truncates, so an existing file's contents are gone even if a later write fails.
std::ofstream OpenForWriting(const char* function, const std::string& filename) {
  std::ofstream file(filename, std::ios::out | std::ios::trunc);
  if (!file)
    throw std::runtime_error(MakeSourceMessageFromString(
        __FILE_NAME__, function, __LINE__,
        fmt::format("Unable to open file '{}' for writing: {}.", filename, std::strerror(errno))));
  return file;
}

// A full disk or a failed close must not pass for a written file.
void FinishWriting(const char* function, const std::string& filename, std::ofstream& file) {
  // Buffered text may fail only when it reaches the disk, so the check comes after flush and
  // close. Stream error bits persist, so this one test also catches any earlier failed <<.
  file.flush();
  file.close();
  if (file.fail())
    throw std::runtime_error(MakeSourceMessageFromString(
        __FILE_NAME__, function, __LINE__, fmt::format("Unable to write to file '{}'.", filename)));
}

}  // namespace

// The arguments rows and cols matter just for the dense formats, and rng just for JSON. The checks
// on out and filename sit outside the try block, so their exceptions arrive without the file-name
// wrapper.
void LoadArrayOfSetsFromFile(const std::string& filename, int rows, int cols, int n, std::mt19937* rng,
                             std::vector<std::unique_ptr<Set>>* out) {
  if (out == nullptr)
    throw std::runtime_error(
        SOURCE_MESSAGE("Being asked to load an array of sets into a non-existing nullptr array."));
  if (filename.empty()) throw std::invalid_argument(SOURCE_MESSAGE("Can't open file with empty string."));
  try {
    const std::filesystem::path extension = std::filesystem::path(filename).extension();
    const std::string ext = extension.string();
    // Extensions match in all lower or all upper case; a mixed spelling such as .Json ends in the
    // unsupported branch.
    if (ext == ".npy" || ext == ".NPY" || ext == ".csv" || ext == ".CSV" || ext == ".bin" || ext == ".BIN") {
      const RowMajorMatrix<int> m = matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<int>(
          filename.c_str(), nullptr, false, rows, cols, 10);
      // The matrix is already in memory here, so a file that can't be read leaves the caller's old
      // sets in place. The JSON branch instead clears them before opening its file.
      DenseRowsToSets(m, n, out);
    } else if (ext == ".json" || ext == ".JSON") {
      LoadArrayOfSetsFromJSONFile(filename, n, rng, out);
    } else if (ext == ".npz" || ext == ".NPZ") {
      const RowMajorSparseMatrix<int> m = matrixio::ReadSparseMatrixFromFile<int>(filename.c_str());
      SparseRowsToSets(m, n, out);
    } else {
      std::ostringstream quoted;
      quoted << extension;
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
          fmt::format("Can't open file with unsupported extension '{}'.", quoted.str())));
    }
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Problems loading array of sets from file {}.", filename))));
  }
}

void LoadArrayOfSetsFromJSONFile(const std::string& filename, int n, std::mt19937* rng,
                                 std::vector<std::unique_ptr<Set>>* out) {
  // Thrown before the try block: a direct caller sees this runtime_error itself, while one coming
  // through LoadArrayOfSetsFromFile gets it nested in an invalid_argument.
  if (n < 0)
    throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format("Invalid ground set size of {}.", n)));
  if (out == nullptr)
    throw std::runtime_error(
        SOURCE_MESSAGE("Being asked to load an array of sets into a non-existing nullptr array."));
  for (auto& set : *out) set.reset();
  out->clear();
  try {
    std::ifstream in(filename);
    if (!in)
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
          fmt::format("Unable to open file to read array of sets: {}.", std::strerror(errno))));
    nlohmann::json document;
    in >> document;
    if (!document.is_object() || !document.contains("array-of-sets"))
      throw std::invalid_argument(SOURCE_MESSAGE("Must contain an 'array-of-sets' object."));
    // The contains test above must come first, because operator[] on a non-const document would
    // insert a null for a missing key.
    const nlohmann::json& array = document["array-of-sets"];
    if (!array.is_array())
      throw std::invalid_argument(SOURCE_MESSAGE("Top level 'array-of-sets' object must be an array."));
    out->reserve(array.size());
    for (const nlohmann::json& entry : array) {
      if (!entry.is_object())
        throw std::invalid_argument(
            SOURCE_MESSAGE("Each 'array-of-sets' object must each be a tarnella set object."));
      // Sets are appended in file order, so a bad entry leaves those before it in the vector when
      // the exception leaves.
      out->push_back(ProcessJsonSetObject(entry, n, rng, 0));
    }
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Problems parsing array of sets JSON file {}.", filename))));
  }
}

// Produces the layout LoadArrayOfSetsFromJSONFile expects, one object per set. Each pointer is
// dereferenced, so none may be null.
void WriteArrayOfSetsToJSONFile(const std::vector<std::unique_ptr<Set>>& sets, const std::string& filename,
                                bool as_list) {
  std::ofstream file = OpenForWriting(__func__, filename);
  file << "{\n";
  file << "   \"array-of-sets\" : [\n";
  for (size_t k = 0; k < sets.size(); ++k) {
    file << "      { \"set\" : " << SetValueText(*sets[k], as_list) << "\n";
    // JSON allows no comma after the last entry; with no sets, the loop writes nothing and the
    // array stays empty but valid.
    file << "      }" << (k + 1 < sets.size() ? "," : "") << "\n";
  }
  file << "   ]\n";
  file << "}\n";
  FinishWriting(__func__, filename, file);
}

// Writes a bare set object, like one entry of the array form. Without the "array-of-sets" key,
// LoadArrayOfSetsFromJSONFile rejects such a file.
void WriteSetToJSONFile(const Set& set, const std::string& filename, bool as_list) {
  std::ofstream file = OpenForWriting(__func__, filename);
  file << "{ \"set\" : " << SetValueText(set, as_list) << " }\n";
  FinishWriting(__func__, filename, file);
}

}  // namespace tarnella
