/*
 * Zeroes, keeps or duplicates parts of a dense row-major matrix picked by index sets that are
 * built from specification strings. The transforms run their checks and build their sets before
 * the first write, so an error from either leaves the matrix as it was. Whole-row, whole-column
 * and complement zeroing share ZeroWhere and differ in the predicate they pass; the block and row
 * functions walk the sorted elements instead. The caller's engine is state shared between the
 * steps: sets draw from it first and noise afterwards, so changing that order changes the result
 * for a given seed.
 */
#include "matrixvector/matrix_set_selections.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// The seed that set creation uses for a null engine; the noise of the row copies follows it.
constexpr unsigned kNullEngineSeed = 12345;

// The caller passes its own __func__, so the message names the public function, while the line
// number is the one in this helper.
template <typename T>
void CheckSquare(const char* function, const RowMajorMatrix<T>& M) {
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__, "Matrix must be square but instead it is (rows,cols) = (%ld,%ld).",
        static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
}

// Sets take their ground-set size as an int: a larger dimension would be cut to its low 32 bits and
// the set read over the wrong rows, so such a matrix is refused before anything is built or changed.
void CheckGroundSetSize(const char* function, Eigen::Index n) {
  // A dimension of 4294967301 (2^32 + 5) would reach set creation as 5. INT_MAX itself is still
  // accepted.
  if (n > INT_MAX) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                          "Matrix dimension %ld is larger than the largest set ground "
                          "size %d.",
                          static_cast<long>(n), INT_MAX));
  }
}

// The set over the square matrix's dimension; a failure is wrapped, with the parser's as its cause.
std::unique_ptr<UnorderedHashSet> SquareSet(const char* function, const std::string& set_spec, long n,
                                            std::mt19937* rng) {
  // This check stays outside the try block, so its error reaches the caller directly and is not
  // wrapped as a set-creation failure.
  CheckGroundSetSize(function, n);
  try {
    return CreateSetFromStringOrLoadFromJSONFile(set_spec, static_cast<int>(n), rng, 0);
  } catch (...) {
    // throw_with_nested picks up the exception being handled, so it has to be called inside this
    // handler for the cause to be attached.
    std::throw_with_nested(std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Unable to to create set '%s' with ground set equal to square matrix dimension of %ld.",
        set_spec.c_str(), n)));
  }
}

// A hash set gives no useful order. Ascending order is what lets MatrixRowSubsetInPlace compact
// rows in place and what fixes the order of the appended copies.
std::vector<int> SortedElements(const Set& S) {
  std::vector<int> elements = SetToVector(S);
  std::sort(elements.begin(), elements.end());
  return elements;
}

// Zeroes M(i, j) wherever zero_row(i) or zero_col(j) (or both, or either, as `zero` decides); each row's
// answer is asked once.
template <typename T, typename Zero>
void ZeroWhere(RowMajorMatrix<T>& M, const Set& rows, const Set& cols, const Zero& zero) {
  // The casts to int lose nothing because the callers have passed both dimensions through
  // CheckGroundSetSize. The column set is queried again for every entry, so the cost is rows times
  // cols lookups.
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    const bool in_rows = rows.contains(static_cast<int>(i));
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
      if (zero(in_rows, cols.contains(static_cast<int>(j)))) M(i, j) = T(0);
    }
  }
}

// Replaces M by its transpose: in place when square, through a copy otherwise.
template <typename T>
void Transpose(RowMajorMatrix<T>& M) {
  // Afterwards the row and column counts are exchanged and the storage may be a different buffer,
  // so callers must read M.cols() and M.data() after this call, not before.
  if (M.rows() == M.cols()) {
    M.transposeInPlace();
  } else {
    RowMajorMatrix<T> transposed = M.transpose();
    M.swap(transposed);
  }
}

}  // namespace

template <typename T>
void DenseSquareMatrixZeroBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool diagonal_only,
                                       bool off_diagonal_only, std::mt19937* rng) {
  CheckSquare(__func__, M);
  // Both flags together would select no entry at all, so the pair is refused before the set is
  // built and before the engine is used.
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(SOURCE_MESSAGE("Can't have diagonal_only == off_diagonal_only == True"));
  }
  const std::unique_ptr<UnorderedHashSet> S = SquareSet(__func__, set_spec, static_cast<long>(M.rows()), rng);
  const std::vector<int> elements = SortedElements(*S);
  // For S = {1, 3}, diagonal_only clears (1,1) and (3,3), off_diagonal_only clears (1,3) and
  // (3,1), and with neither flag all four are cleared.
  if (diagonal_only) {
    for (int i : elements) M(i, i) = T(0);
    return;
  }
  for (int i : elements) {
    for (int j : elements) {
      if (!off_diagonal_only || i != j) M(i, j) = T(0);
    }
  }
}

template <typename T>
void DenseSquareMatrixZeroComplementRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec,
                                                         std::mt19937* rng) {
  CheckSquare(__func__, M);
  const std::unique_ptr<UnorderedHashSet> S = SquareSet(__func__, set_spec, static_cast<long>(M.rows()), rng);
  // An entry goes when exactly one of its indices is in S. With n = 3 and S = {0, 2}, the entries
  // (0,1), (1,0), (1,2) and (2,1) become zero, while (1,1) and the S x S block stay.
  ZeroWhere(M, *S, *S, [](bool in_row, bool in_col) { return in_row != in_col; });
}

template <typename T>
void DenseSquareMatrixZeroAllRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec,
                                                  std::mt19937* rng) {
  // The rectangular form builds two sets from the same string, one per dimension. A random
  // specification therefore draws twice and may choose different rows and columns.
  if (M.rows() != M.cols()) {
    DenseRectangularMatrixZeroAllRowsColsBlockInPlace(M, set_spec, set_spec, rng);
    return;
  }
  const std::unique_ptr<UnorderedHashSet> S = SquareSet(__func__, set_spec, static_cast<long>(M.rows()), rng);
  // One set serves both sides here, so a random specification draws once and clears matching rows
  // and columns. Sending square matrices through the rectangular form would lose that.
  ZeroWhere(M, *S, *S, [](bool in_row, bool in_col) { return in_row || in_col; });
}

template <typename T>
void DenseRectangularMatrixZeroAllRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& row_set_spec,
                                                       const std::string& col_set_spec, std::mt19937* rng) {
  const long rows = static_cast<long>(M.rows());
  const long cols = static_cast<long>(M.cols());
  // Both dimensions are checked before the first set is built, so too many columns is reported
  // without any draw for R.
  CheckGroundSetSize(__func__, M.rows());
  CheckGroundSetSize(__func__, M.cols());
  std::unique_ptr<UnorderedHashSet> R;
  try {
    R = CreateSetFromStringOrLoadFromJSONFile(row_set_spec, static_cast<int>(rows), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create row set '%s' with ground set equal to rows of matrix of shape %ld x %ld.",
        row_set_spec.c_str(), rows, cols)));
  }
  std::unique_ptr<UnorderedHashSet> C;
  try {
    C = CreateSetFromStringOrLoadFromJSONFile(col_set_spec, static_cast<int>(cols), rng, 0);
  } catch (...) {
    // M is still unchanged at this point, but draws already made for R stay consumed in the
    // caller's engine.
    R.reset();
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create col set '%s' with ground set equal to cols of matrix of shape %ld x %ld.",
        col_set_spec.c_str(), rows, cols)));
  }
  ZeroWhere(M, *R, *C, [](bool in_row, bool in_col) { return in_row || in_col; });
}

template <typename T>
bool MatrixRowSubsetInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool lazy_transpose,
                            std::mt19937* rng) {
  // The set ranges over the rows the caller sees, which are the stored columns when the transpose
  // is pending.
  const Eigen::Index n = lazy_transpose ? M.cols() : M.rows();
  CheckGroundSetSize(__func__, n);
  const std::unique_ptr<UnorderedHashSet> S =
      CreateSetFromStringOrLoadFromJSONFile(set_spec, static_cast<int>(n), rng, 0);
  // This return comes before Transpose, so a false result means a pending transpose is still
  // pending and the caller must keep its flag.
  if (S->size() == n) return false;
  if (lazy_transpose) Transpose(M);
  const std::vector<int> kept = SortedElements(*S);
  const Eigen::Index k = static_cast<Eigen::Index>(kept.size());
  // kept[i] >= i, so every row is read before anything is written over it.
  for (Eigen::Index i = 0; i < k; ++i) {
    // For kept = {1, 3}, row 1 moves to row 0 and then row 3 to row 1. A leading run such as {0,
    // 1, 4} copies nothing until row 4 moves to row 2.
    if (kept[i] != i) M.row(i) = M.row(kept[i]);
  }
  // The first k rows keep their values since the column count does not change. An empty S leaves a
  // matrix of 0 rows and still returns true.
  M.conservativeResize(k, M.cols());
  return true;
}

template <typename T>
bool MatrixRowDuplicateAtEndInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool lazy_transpose,
                                    std::mt19937* rng, double mean, double stdev) {
  const Eigen::Index n = lazy_transpose ? M.cols() : M.rows();
  CheckGroundSetSize(__func__, n);
  const std::unique_ptr<UnorderedHashSet> S =
      CreateSetFromStringOrLoadFromJSONFile(set_spec, static_cast<int>(n), rng, 0);
  // An empty set returns before the noise check, so an integer matrix with a non-zero mean or
  // stdev is not refused in that case.
  if (S->size() == 0) return false;
  // Any pair but two exact zeros (NaN included) asks for noise.
  const bool noise = !(mean == 0 && stdev == 0);
  // The refusal stands before Transpose and the resize, so an integer matrix is left untouched by
  // it.
  if constexpr (std::is_integral_v<T>) {
    if (noise)
      throw std::invalid_argument(SOURCE_MESSAGE("Unable to add Gaussian noise to an integer-only matrix."));
  }
  if (lazy_transpose) Transpose(M);
  const std::vector<int> copied = SortedElements(*S);
  // The column count is read after the transpose, which may have exchanged the dimensions; n
  // already equals the row count M has now.
  const Eigen::Index cols = M.cols();
  // The old rows keep their places, and the new ones hold unspecified values until the next
  // statement fills them.
  M.conservativeResize(n + static_cast<Eigen::Index>(copied.size()), cols);
  // Sources lie below n and targets at n or above, so no copy reads an appended row. With n = 4
  // and S = {0, 2}, row 4 copies row 0 and row 5 copies row 2.
  for (std::size_t j = 0; j < copied.size(); ++j) M.row(n + static_cast<Eigen::Index>(j)) = M.row(copied[j]);
  // The branch is dropped at compile time for int, a type std::normal_distribution does not
  // support.
  if constexpr (std::is_floating_point_v<T>) {
    if (!noise) return true;
    // This engine is seeded afresh on each call, so repeated calls with a null rng add the same
    // noise sequence.
    std::mt19937 own_engine(kNullEngineSeed);
    std::mt19937& engine = rng ? *rng : own_engine;
    // One distribution for every copy: a value it holds back after one row starts the next.
    std::normal_distribution<T> standard(T(0), T(1));
    // Standard draws are scaled and shifted by hand, so a stdev of 0 with a non-zero mean still
    // uses one draw per entry and adds just the mean.
    const T s = static_cast<T>(stdev);
    const T m = static_cast<T>(mean);
    for (std::size_t j = 0; j < copied.size(); ++j) {
      // The pointer is computed after the resize, which may have moved the storage. Entries are
      // visited row by row, and that order decides which draw each one receives.
      T* row = M.data() + (n + static_cast<Eigen::Index>(j)) * cols;
      for (Eigen::Index c = 0; c < cols; ++c) row[c] += standard(engine) * s + m;
    }
  }
  return true;
}

// The template bodies live in this source file, so other files can link only against the element
// types instantiated here.
#define TARNELLA_INSTANTIATE_ZERO_BLOCKS(T)                                                                  \
  template void DenseSquareMatrixZeroBlockInPlace<T>(RowMajorMatrix<T>&, const std::string&, bool, bool,     \
                                                     std::mt19937*);                                         \
  template void DenseSquareMatrixZeroComplementRowsColsBlockInPlace<T>(RowMajorMatrix<T>&,                   \
                                                                       const std::string&, std::mt19937*);   \
  template void DenseSquareMatrixZeroAllRowsColsBlockInPlace<T>(RowMajorMatrix<T>&, const std::string&,      \
                                                                std::mt19937*);                              \
  template void DenseRectangularMatrixZeroAllRowsColsBlockInPlace<T>(RowMajorMatrix<T>&, const std::string&, \
                                                                     const std::string&, std::mt19937*);
// Kept apart from the zeroing macro because the row functions are also instantiated for int.
#define TARNELLA_INSTANTIATE_ROW_SELECTIONS(T)                                                          \
  template bool MatrixRowSubsetInPlace<T>(RowMajorMatrix<T>&, const std::string&, bool, std::mt19937*); \
  template bool MatrixRowDuplicateAtEndInPlace<T>(RowMajorMatrix<T>&, const std::string&, bool,         \
                                                  std::mt19937*, double, double);

TARNELLA_INSTANTIATE_ZERO_BLOCKS(float)
TARNELLA_INSTANTIATE_ZERO_BLOCKS(double)
TARNELLA_INSTANTIATE_ROW_SELECTIONS(float)
TARNELLA_INSTANTIATE_ROW_SELECTIONS(double)
TARNELLA_INSTANTIATE_ROW_SELECTIONS(int)

#undef TARNELLA_INSTANTIATE_ZERO_BLOCKS
#undef TARNELLA_INSTANTIATE_ROW_SELECTIONS

}  // namespace tarnella::matrixinplacetransformations
