// The dense driver's random matrices and sketches. RANDMAT and the sketches draw from the C library's
// generator, which the tool seeds; IRANDMAT and NRANDMAT draw from the driver's engine.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;

// The entries a random matrix command writes, in the order it writes them: the whole matrix row by
// row, or its diagonal.
template <typename T>
struct Targets {
  // A reference, so the fill writes straight into the frame's matrix. Any resize must come before
  // the fill, because Count() reads the shape at the time of the call.
  RowMajorMatrix<T>& M;
  bool diagonal;
  Eigen::Index Count() const { return diagonal ? std::min(M.rows(), M.cols()) : M.size(); }
  // In the full form k runs through the row-major storage: in a 3 x 4 matrix, k = 5 is entry (1,
  // 1). In the diagonal form k = 2 is entry (2, 2).
  T& operator[](Eigen::Index k) { return diagonal ? M(k, k) : M.data()[k]; }
};

// Returns a copy, which outlives the resize and refill of M; the off-diagonal forms write it back
// afterwards.
template <typename T>
std::vector<T> SavedDiagonal(const RowMajorMatrix<T>& M) {
  std::vector<T> diagonal(static_cast<size_t>(std::min(M.rows(), M.cols())));
  for (size_t i = 0; i < diagonal.size(); ++i) diagonal[i] = M(i, i);
  return diagonal;
}

// RANDMAT: (x + 1) * h + l with x from rand(); then, with a positive sparsity, a second pass that
// zeroes each entry whose fresh draw (x + 1) / 2 is at most the sparsity.
template <typename T>
void FillUniformFromRand(Targets<T> targets, double lower, double upper, double sparsity) {
  // Half the width, because x + 1 spans twice the unit interval: with limits 0 and 10, h = 5 and l
  // = 0, so x = 0.2 gives 1.2 * 5 = 6.
  const T h = static_cast<T>((upper - lower) * 0.5);
  const T l = static_cast<T>(lower);
  const Eigen::Index count = targets.Count();
  for (Eigen::Index k = 0; k < count; ++k) targets[k] = (RandSigned<T>() + T(1)) * h + l;
  // The zeroing draws come after all the values, so from the same generator state the surviving
  // entries are the same as without sparsity. A sparsity of 0 skips the pass and its draws.
  if (sparsity > 0.0) {
    const T threshold = static_cast<T>(sparsity);
    for (Eigen::Index k = 0; k < count; ++k) {
      const T u = (RandSigned<T>() + T(1)) * T(0.5);
      if (u <= threshold) targets[k] = T(0);
    }
  }
}

// IRANDMAT and NRANDMAT: with a positive sparsity, each entry first draws u on [0, 1) and is 0 when
// u is at most the sparsity, without drawing a value.
template <typename T, typename Distribution>
void FillFromEngine(Targets<T> targets, Distribution& values, double sparsity, std::mt19937& engine) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Eigen::Index count = targets.Count();
  for (Eigen::Index k = 0; k < count; ++k) {
    // The test for 0 comes first, so a dense fill spends no draw on u and cannot lose an entry to
    // u = 0. With sparsity 1 every entry is 0, as u stays below 1. Draws for u and for values
    // alternate, so changing the sparsity also changes the values that follow.
    if (sparsity == 0.0 || unit(engine) > sparsity) {
      targets[k] = static_cast<T>(values(engine));
    } else {
      targets[k] = T(0);
    }
  }
}

// Checks the parameters before the matrix is resized or a number is drawn, so a refused command
// leaves the existing matrix as it was. The plain form replaces the matrix, diagonly overwrites
// the diagonal in place, and offdiagonly refills everything and then restores the old diagonal.
template <typename T>
void RunRandomMatrix(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  RowMajorMatrix<T>& M = frame.Current();
  const bool preexisting = M.rows() > 0 && M.cols() > 0;
  const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
  const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
  const double sparsity = ReturnAssignedParameter<double>(P::sparsity, slots, 0.0);
  try {
    // Both ends are allowed. The helper's exception is kept nested in one that says which value
    // was refused.
    EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(sparsity, 0.0, 1.0);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(DRIVER_MESSAGE("sparsity value for matrix")));
  }
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("%s operator cannot specify both diagonly and offdiagonly.", keyword));
  }
  const bool switched = diagonal_only || off_diagonal_only;
  if (switched && !preexisting) {
    throw std::invalid_argument(DRIVER_MESSAGE(
        "%s operator cannot specify diagonly/offdiagonly when no matrix already exists.", keyword));
  }
  // Defaults follow the logical shape: a stored 3 x 5 matrix with a pending transposition gives 5
  // rows and 3 columns. A dimension of 0 defaults to 10, so with no matrix the result is 10 x 10.
  const int default_rows = frame.LogicalRows() > 0 ? static_cast<int>(frame.LogicalRows()) : 10;
  const int default_cols = frame.LogicalCols() > 0 ? static_cast<int>(frame.LogicalCols()) : 10;
  const int rows = ReturnAssignedParameter<int>(P::rows, slots, default_rows);
  const int cols = ReturnAssignedParameter<int>(P::cols, slots, default_cols);
  // Zero passes, and gives a matrix without entries.
  EnsureNonNegativeCount(type, P::rows, rows);
  EnsureNonNegativeCount(type, P::cols, cols);
  // A new matrix the process cannot hold is refused before anything is drawn.
  if (!diagonal_only && (M.rows() != rows || M.cols() != cols))
    EnsureMemoryForMatrix(keyword, rows, cols, sizeof(T));
  if (switched) {
    // The switched forms keep part of the existing matrix, so it must be square and of the order
    // asked for: otherwise the saved diagonal would not fit the new matrix.
    if (rows != cols) {
      throw std::invalid_argument(
          DRIVER_MESSAGE("%s operator, diagonly/offdiagonly, must have square matrix but received %d x %d.",
                         keyword, rows, cols));
    }
    // Asking for 5 x 5 on an existing 4 x 4 matrix ends here, and the message then gives the
    // existing shape rather than the requested one.
    if (M.rows() != M.cols() || M.rows() != rows) {
      throw std::invalid_argument(
          DRIVER_MESSAGE("%s operator, diagonly/offdiagonly, must have square matrix but received %d x %d.",
                         keyword, static_cast<int>(M.rows()), static_cast<int>(M.cols())));
    }
  }
  // All three commands log through this string: the keyword, seven name and value pairs, and the
  // last flag. It is passed as a runtime format, so the compiler does not check the arguments
  // against it.
  const char* const format = "{} transformation, {}={},{}={},{}={},{}={},{}={},{}={},{}={},preexisting={}.";
  if (type == Type::RANDMAT) {
    const double lower = ReturnAssignedParameter<double>(P::lower_limit, slots, 0.0);
    const double upper = ReturnAssignedParameter<double>(P::upper_limit, slots, 10.0);
    frame.Logger().debug(fmt::runtime(format), keyword, Name(P::rows), rows, Name(P::cols), cols,
                         Name(P::lower_limit), lower, Name(P::upper_limit), upper, Name(P::diagonly),
                         diagonal_only, Name(P::offdiagonly), off_diagonal_only, Name(P::sparsity), sparsity,
                         preexisting);
    std::vector<T> diagonal;
    if (off_diagonal_only) diagonal = SavedDiagonal(M);
    if (!diagonal_only) ResizeForNewValues(M, rows, cols);
    FillUniformFromRand(Targets<T>{M, diagonal_only}, lower, upper, sparsity);
    // `diagonal` is empty unless offdiagonly is set, so the loop does nothing in the other forms.
    for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(diagonal.size()); ++i) M(i, i) = diagonal[i];
  } else {
    // These hold the limits for IRANDMAT, or the mean and stdev for NRANDMAT. A 32-bit int passes
    // through double and back unchanged.
    double first;
    double second;
    if (type == Type::IRANDMAT) {
      const int lower = ReturnAssignedParameter<int>(P::lower_limit, slots, 0);
      const int upper = ReturnAssignedParameter<int>(P::upper_limit, slots, 10);
      // std::uniform_int_distribution requires ordered limits. Both ends can be drawn, so the
      // defaults 0 and 10 give eleven possible values.
      if (lower > upper) {
        throw std::invalid_argument(
            DRIVER_MESSAGE("%s operator needs lower_limit = %d <= upper_limit = %d.", keyword, lower, upper));
      }
      frame.Logger().debug(fmt::runtime(format), keyword, Name(P::rows), rows, Name(P::cols), cols,
                           Name(P::lower_limit), lower, Name(P::upper_limit), upper, Name(P::diagonly),
                           diagonal_only, Name(P::offdiagonly), off_diagonal_only, Name(P::sparsity),
                           sparsity, preexisting);
      first = lower;
      second = upper;
    } else {
      first = ReturnAssignedParameter<double>(P::mean, slots, 0.0);
      second = ReturnAssignedParameter<double>(P::stdev, slots, 1.0);
      // Written as a negation so that NaN, which fails every comparison, is refused too.
      if (!(second >= 0.0) || !std::isfinite(second)) {
        throw std::invalid_argument(
            DRIVER_MESSAGE("%s operator needs a finite non-negative stdev but got %g.", keyword, second));
      }
      frame.Logger().debug(fmt::runtime(format), keyword, Name(P::rows), rows, Name(P::cols), cols,
                           Name(P::mean), first, Name(P::stdev), second, Name(P::diagonly), diagonal_only,
                           Name(P::offdiagonly), off_diagonal_only, Name(P::sparsity), sparsity, preexisting);
    }
    std::vector<T> diagonal;
    if (off_diagonal_only) diagonal = SavedDiagonal(M);
    if (!diagonal_only) ResizeForNewValues(M, rows, cols);
    if (type == Type::IRANDMAT) {
      std::uniform_int_distribution<int> values(static_cast<int>(first), static_cast<int>(second));
      // The engine is the caller's rng if one was given; otherwise the driver seeds one with a
      // constant on each call, so repeated calls draw the same numbers.
      FillFromEngine(Targets<T>{M, diagonal_only}, values, sparsity, frame.Engine());
    } else {
      std::normal_distribution<T> values(static_cast<T>(first), static_cast<T>(second));
      FillFromEngine(Targets<T>{M, diagonal_only}, values, sparsity, frame.Engine());
    }
    for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(diagonal.size()); ++i) M(i, i) = diagonal[i];
  }
  // The pending states described the old entries; left set, they would transpose or mirror the
  // fresh ones. With diagonly the old off-diagonal entries remain, so the states must remain as
  // well, and neither of them moves the diagonal.
  if (!diagonal_only) {
    frame.lazy_transpose = false;
    frame.lazy_mirror = false;
  }
}

// A k-column random matrix of `rows` rows from rand(), filled row by row.
template <typename T>
RowMajorMatrix<T> RandSignedMatrix(Eigen::Index rows, int k) {
  RowMajorMatrix<T> R(rows, k);
  for (Eigen::Index i = 0; i < R.size(); ++i) R.data()[i] = RandSigned<T>();
  return R;
}

}  // namespace

// Random matrices are written into the frame's current matrix, while the two sketches multiply it
// by a random matrix and install the product as the new one.
template <typename T>
void RunDenseRandomCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  switch (type) {
    case Type::RANDMAT:
    case Type::IRANDMAT:
    case Type::NRANDMAT:
      RunRandomMatrix(type, slots, frame);
      return;
    case Type::RANDPROJ:
    case Type::LANDMARKSKETCH: {
      const int k = ReturnAssignedParameter<int>(P::kvalue, slots, 10);
      EnsureNonNegativeCount(type, P::kvalue, k);
      frame.Logger().debug("{} transformation, {}={}.", keyword, Name(P::kvalue), k);
      // The products read entries by position, so pending states must be carried out first, unlike
      // for the random fills.
      frame.Complete();
      const RowMajorMatrix<T>& A = frame.Current();
      if (type == Type::RANDPROJ) {
        // R has one row for each column of A: a 100 x 20 matrix with k = 10 takes a 20 x 10 R and
        // becomes 100 x 10.
        const RowMajorMatrix<T> R = RandSignedMatrix<T>(A.cols(), k);
        frame.Install(A * R);
      } else {
        const RowMajorMatrix<T> R = RandSignedMatrix<T>(A.rows(), k);
        // The full product of A with its transpose is formed first, so memory grows with the
        // square of the row count: 1000 rows need 1,000,000 entries, whatever k is. R therefore
        // has one row for each row of A, and the result is again rows x k.
        const RowMajorMatrix<T> gram = A * A.transpose();
        frame.Install(gram * R);
      }
      return;
    }
    default:
      throw std::logic_error(DRIVER_MESSAGE("%s is not a random matrix command.", keyword));
  }
}

template void RunDenseRandomCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseRandomCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
