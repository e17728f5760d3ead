// The dense driver's selection, block, file and print commands.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/DenseMatrixIO.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using namespace matrixinplacetransformations;

// Besides being the default specification for rset and cset, this exact text is what
// Region::Whole() compares against.
constexpr const char* kAll = "{all}";
// The default for the zeroing commands, where falling back to kAll would address the whole matrix.
constexpr const char* kNil = "{nil}";

// The elements of the set that `spec` names over [0, n), ascending.
std::vector<int> SortedElements(const std::string& spec, int n, std::mt19937& engine) {
  std::vector<int> elements = SetToVector(*CreateSetFromStringOrLoadFromJSONFile(spec, n, &engine, 0));
  // Sorting makes selected rows and columns keep their matrix order, whatever order the set
  // container yields.
  std::sort(elements.begin(), elements.end());
  return elements;
}

// The region SAVE and PRINT write: a top-left block, or the rows and columns of two sets.
struct Region {
  // These counts have two uses: the size of the top-left block when the region is whole, and
  // otherwise the range over which the sets are built. With rows = 3, rset is a set over the
  // indices 0 to 2.
  int rows = 0;
  int cols = 0;
  std::string rset;
  std::string cset;
  // The test compares text. A different specification that happens to name every element still
  // takes the set path, which picks the same entries but prints them in another layout.
  bool Whole() const { return rset == kAll && cset == kAll; }
};

// Reads rows, cols (limited to the matrix), rset and cset.
template <typename T>
Region ReadRegion(Type type, const Slots& slots, const RowMajorMatrix<T>& M) {
  Region region;
  region.rows = ReturnAssignedParameter<int>(P::rows, slots, static_cast<int>(M.rows()));
  region.cols = ReturnAssignedParameter<int>(P::cols, slots, static_cast<int>(M.cols()));
  // Negative counts have to be caught before the limiting below, since std::min would keep a -1
  // and pass it on as a block size.
  EnsureNonNegativeCount(type, P::rows, region.rows);
  EnsureNonNegativeCount(type, P::cols, region.cols);
  // On a 20 x 5 matrix, rows = 100 becomes 20, while an omitted cols is already 5. A count of 0
  // stays 0 and describes an empty region.
  region.rows = std::min(region.rows, static_cast<int>(M.rows()));
  region.cols = std::min(region.cols, static_cast<int>(M.cols()));
  region.rset = ReturnAssignedParameter<std::string>(P::rset, slots, kAll);
  region.cset = ReturnAssignedParameter<std::string>(P::cset, slots, kAll);
  return region;
}

// Copies the entries at the crossings of the given rows and columns into a new matrix, in the
// order of the two lists. Each index must lie inside M; the callers ensure this by building the
// sets over counts limited to the size of M.
template <typename T>
RowMajorMatrix<T> Select(const RowMajorMatrix<T>& M, const std::vector<int>& rows,
                         const std::vector<int>& cols) {
  // An empty list gives a matrix with a zero dimension, and the loops then copy nothing.
  RowMajorMatrix<T> selected(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols.size()));
  for (size_t a = 0; a < rows.size(); ++a) {
    for (size_t b = 0; b < cols.size(); ++b) selected(a, b) = M(rows[a], cols[b]);
  }
  return selected;
}

// Keeps or appends logical rows without transposing first: the kernel is told about the pending
// transposition and reports whether it changed the matrix. That report decides what happens to the
// flag at the end.
template <typename T>
void RunRowSubsetOrDuplicate(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const std::string set = ReturnAssignedParameter<std::string>(P::set, slots, kAll);
  const double seed = ReturnAssignedParameter<double>(P::seed, slots, 0.0);
  // Declared at function scope because the pointer returned by EngineForSeed may refer to it, so
  // it has to outlive the kernel call.
  std::mt19937 own;
  bool changed;
  if (type == Type::ROWSUBSET) {
    frame.Logger().debug("{} transformation, {}={},{}={}.", MatrixTransformationTypeName(type), Name(P::set),
                         set, Name(P::seed), seed);
    std::mt19937* engine = EngineForSeed(type, seed, frame.Engine(), own);
    // Changing the set of rows ends any symmetry, so a half-filled matrix must be completed while
    // its mirror image can still be found.
    frame.Mirror();
    changed = MatrixRowSubsetInPlace(frame.Current(), set, frame.lazy_transpose, engine);
  } else {
    const double mean = ReturnAssignedParameter<double>(P::mean, slots, 0.0);
    const double stdev = ReturnAssignedParameter<double>(P::stdev, slots, 0.0);
    frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={}.", MatrixTransformationTypeName(type),
                         Name(P::set), set, Name(P::mean), mean, Name(P::stdev), stdev, Name(P::seed), seed);
    std::mt19937* engine = EngineForSeed(type, seed, frame.Engine(), own);
    frame.Mirror();
    changed = MatrixRowDuplicateAtEndInPlace(frame.Current(), set, frame.lazy_transpose, engine, mean, stdev);
  }
  // A changed matrix comes back in logical orientation, so nothing is pending any more. If the
  // kernel changed nothing, the stored matrix is still transposed, and clearing the flag would
  // silently swap its rows and columns.
  if (changed) frame.lazy_transpose = false;
}

// SUBMATRIXSET and ZABLOCK: a set form over a square matrix, or a row-and-column form.
template <typename T>
void RunSubmatrixOrZeroAll(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  const bool set_given = !ReturnAssignedParameter<std::string>(P::set, slots, "").empty();
  const bool rset_or_cset_given = !ReturnAssignedParameter<std::string>(P::rset, slots, "").empty() ||
                                  !ReturnAssignedParameter<std::string>(P::cset, slots, "").empty();
  // One set applied to rows and columns alike excludes separate sets for each. With none of the
  // three given, the row-and-column form runs with its fallback sets.
  if (set_given && rset_or_cset_given) {
    throw std::invalid_argument(DRIVER_MESSAGE(
        "A transform type '%s' can't have both an '%s' argument with one of '%s' or '%s' arguments", keyword,
        Name(P::set), Name(P::rset), Name(P::cset)));
  }
  frame.Mirror();
  const double seed = ReturnAssignedParameter<double>(P::seed, slots, 0.0);
  // Must live until the kernels below have finished, as engine may point to it.
  std::mt19937 own;
  std::mt19937* engine = EngineForSeed(type, seed, frame.Engine(), own);
  // Fills in whichever of rset and cset is missing. SUBMATRIXSET with only rset given keeps those
  // rows and uses {all} for the columns, while ZABLOCK uses {nil} for the side left out.
  const char* fallback = type == Type::SUBMATRIXSET ? kAll : kNil;
  if (set_given) {
    const std::string set = ReturnAssignedParameter<std::string>(P::set, slots, kAll);
    frame.Logger().debug("{} transformation, {}={},{}={}.", keyword, Name(P::set), set, Name(P::seed), seed);
    if (type == Type::SUBMATRIXSET) {
      // The transposition can stay pending here: the same set picks rows and columns, so selecting
      // from the stored matrix and transposing later gives the same result as the reverse order.
      frame.Install(DenseSquareMatrixSelectSubMatrix(frame.Current(), set, engine));
    } else {
      DenseSquareMatrixZeroAllRowsColsBlockInPlace(frame.Current(), set, engine);
    }
  } else {
    const std::string rset = ReturnAssignedParameter<std::string>(P::rset, slots, fallback);
    const std::string cset = ReturnAssignedParameter<std::string>(P::cset, slots, fallback);
    frame.Logger().debug("{} transformation, {}={},{}={},{}={}.", keyword, Name(P::rset), rset, Name(P::cset),
                         cset, Name(P::seed), seed);
    // rset and cset refer to logical rows and columns. Without this step they would be applied to
    // the wrong sides of a matrix stored transposed.
    frame.MakeTranspositionPhysical();
    if (type == Type::SUBMATRIXSET) {
      frame.Install(DenseMatrixSelectRowColSubMatrix(frame.Current(), rset, cset, engine));
    } else {
      DenseRectangularMatrixZeroAllRowsColsBlockInPlace(frame.Current(), rset, cset, engine);
    }
  }
  // Different row and column sets generally leave a matrix that is not symmetric, so it must not
  // be mirrored later.
  frame.lazy_mirror = false;
}

// Zeroes part of a square matrix using one set for both dimensions, so a pending transposition may
// stay pending. No seed is read here; the frame's own engine goes to the kernels directly.
template <typename T>
void RunZeroBlock(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const std::string set = ReturnAssignedParameter<std::string>(P::set, slots, kNil);
  frame.Mirror();
  if (type == Type::ZBLOCK) {
    // Diagonal and off-diagonal entries keep their kind under transposition, so these flags need
    // no adjustment.
    const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
    const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
    frame.Logger().debug("{} transformation, {}={},{}={},{}={}.", MatrixTransformationTypeName(type),
                         Name(P::set), set, Name(P::diagonly), diagonal_only, Name(P::offdiagonly),
                         off_diagonal_only);
    DenseSquareMatrixZeroBlockInPlace(frame.Current(), set, diagonal_only, off_diagonal_only,
                                      &frame.Engine());
  } else {
    frame.Logger().debug("{} transformation, {}={}.", MatrixTransformationTypeName(type), Name(P::set), set);
    DenseSquareMatrixZeroComplementRowsColsBlockInPlace(frame.Current(), set, &frame.Engine());
  }
}

// Brings the frame into its logical layout and, if a filename is given, writes the chosen region.
// The layout is completed even when nothing is written.
template <typename T>
void RunSave(const Slots& slots, DenseFrame<T>& frame) {
  frame.Complete();
  frame.lazy_transpose = false;
  frame.lazy_mirror = false;
  const std::string filename = ReturnAssignedParameter<std::string>(P::filename, slots, "");
  if (filename.empty()) return;
  const RowMajorMatrix<T>& M = frame.Current();
  // Read after Complete(), so that rows and cols are limited by the logical dimensions.
  const Region region = ReadRegion(Type::SAVE, slots, M);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={},{}={}.",
                       MatrixTransformationTypeName(Type::SAVE), Name(P::filename), filename, Name(P::rows),
                       region.rows, Name(P::cols), region.cols, Name(P::rset), region.rset, Name(P::cset),
                       region.cset);
  if (region.Whole()) {
    matrixio::WriteMatrixToFile(M.topLeftCorner(region.rows, region.cols), filename, false);
  } else {
    // Both calls share the frame's engine, rows first. Swapping them would change the result for
    // sets that draw from it.
    const std::vector<int> rows = SortedElements(region.rset, region.rows, frame.Engine());
    const std::vector<int> cols = SortedElements(region.cset, region.cols, frame.Engine());
    matrixio::WriteMatrixToFile(Select(M, rows, cols), filename, false);
  }
}

// Writes the region to standard output in one of two layouts: Eigen's formatter for a whole block,
// or a bracketed list written entry by entry for chosen sets.
template <typename T>
void RunPrint(const Slots& slots, DenseFrame<T>& frame) {
  frame.Complete();
  const RowMajorMatrix<T>& M = frame.Current();
  const Region region = ReadRegion(Type::PRINT, slots, M);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={}.",
                       MatrixTransformationTypeName(Type::PRINT), Name(P::rows), region.rows, Name(P::cols),
                       region.cols, Name(P::rset), region.rset, Name(P::cset), region.cset);
  if (region.Whole()) {
    // Entries have 12 significant digits here but the default 6 of %g in the set path: 1/3 appears
    // as 0.333333333333 or as 0.333333.
    static const Eigen::IOFormat kLayout(12, 0, ", ", "\n", "[", "],", "[", "]");
    std::cout << "Printing " << region.rows << " x " << region.cols << " matrix " << std::endl;
    std::cout << M.topLeftCorner(region.rows, region.cols).format(kLayout) << std::endl;
    return;
  }
  const std::vector<int> rows = SortedElements(region.rset, region.rows, frame.Engine());
  const std::vector<int> cols = SortedElements(region.cset, region.cols, frame.Engine());
  // The entries below go through C stdio. Flushing std::cout here puts the heading out ahead of
  // them.
  std::cout << "Printing " << rows.size() << " x " << cols.size() << " matrix " << std::endl;
  // Handled apart because the closing outer bracket is written by the last row; with no rows, the
  // loop would leave the bracket open.
  if (rows.empty()) {
    std::printf("[]");
    std::putchar('\n');
    return;
  }
  std::putchar('[');
  for (size_t a = 0; a < rows.size(); ++a) {
    std::putchar('[');
    for (size_t b = 0; b < cols.size(); ++b) {
      if (b > 0) std::printf(", ");
      std::printf("%g", static_cast<double>(M(rows[a], cols[b])));
    }
    std::putchar(']');
    // The last row closes the outer bracket instead of adding a comma. For two rows, a = 0 gives 1
    // < 2 and a comma, and a = 1 gives 2 < 2, which is false, so the output ends in "]]".
    std::putchar(a + 1 < rows.size() ? ',' : ']');
    std::putchar('\n');
  }
  std::fflush(stdout);
}

template <typename T>
void RunLoad(const Slots& slots, DenseFrame<T>& frame) {
  const std::string filename = ReturnAssignedParameter<std::string>(P::filename, slots, "");
  const int rows = ReturnAssignedParameter<int>(P::rows, slots, 10);
  const int cols = ReturnAssignedParameter<int>(P::cols, slots, 10);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={}.", MatrixTransformationTypeName(Type::LOAD),
                       Name(P::filename), filename, Name(P::rows), rows, Name(P::cols), cols);
  // Without a filename the command leaves the current matrix in place.
  if (filename.empty()) return;
  // T is spelled out because none of the arguments determines the scalar type.
  frame.Current() =
      matrixio::LoadDenseMatrixFromFileOrRamOrMakeRandom<T>(filename.c_str(), nullptr, false, rows, cols);
}

}  // namespace

// Routes each command to its helper. The helpers prepare the frame themselves, since they differ
// in how much of the pending work they must carry out.
template <typename T>
void RunDenseFileCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  switch (type) {
    case Type::ROWSUBSET:
    case Type::ROWDUPATEND:
      RunRowSubsetOrDuplicate(type, slots, frame);
      return;
    case Type::SUBMATRIXSET:
    case Type::ZABLOCK:
      RunSubmatrixOrZeroAll(type, slots, frame);
      return;
    case Type::ZBLOCK:
    case Type::ZCBLOCK:
      RunZeroBlock(type, slots, frame);
      return;
    case Type::SAVE:
      RunSave(slots, frame);
      return;
    case Type::PRINT:
      RunPrint(slots, frame);
      return;
    case Type::LOAD:
      RunLoad(slots, frame);
      return;
    default:
      // Reached only if the caller sends a type that belongs to another command group.
      throw std::logic_error(
          DRIVER_MESSAGE("%s is not a file or print command.", MatrixTransformationTypeName(type)));
  }
}

// Emits the float and double versions for callers in other source files, which see no template
// body.
template void RunDenseFileCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseFileCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
