// The dense driver's similarity, distance and sparsification commands. The pairwise commands compare
// the columns of the logical matrix: with a transposition pending they call the row kernel on the
// stored matrix instead of transposing it.
#include <spdlog/spdlog.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "functions/FacilityLocationMatrixSummary.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "matrixvector/power_of_two_scaling_internal.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using namespace matrixinplacetransformations;

// Every entry whose magnitude is at most epsilon becomes +0 (NaN too, since the comparison fails).
template <typename T>
void Sparsify(RowMajorMatrix<T>& M, T epsilon) {
  // The comparison is strict: with epsilon 0.5, an entry of -0.5 becomes 0 while -0.6 and
  // infinities are kept.
  MapEntriesInTiles(M, [epsilon](const auto& a) { return (a.abs() > epsilon).select(a, T(0)); });
}

// Reads the parameters a pairwise command passes to its kernel, logs, then installs the kernel's
// result computed on the stored matrix: the column kernel on the logical matrix, or the row kernel
// when a transposition is pending (the stored rows are then the logical columns).
template <typename T>
void RunPairwise(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  spdlog::logger& log = frame.Logger();
  // Taken once, before the flag is cleared at the end. It selects the kernel and is copied into
  // the lambdas, so it relies on Mirror() leaving a pending transposition alone.
  const bool by_rows = frame.lazy_transpose;
  // Set by the commands whose kernel fills only the lower triangle; it becomes the frame's
  // lazy_mirror once the result is installed.
  bool lower_triangle_only = false;
  // The switch only chooses the kernel. It runs later, after the memory check and the preparation
  // of the stored matrix, so an unknown type or a refused size costs no computation.
  std::function<RowMajorMatrix<T>(const RowMajorMatrix<T>&)> kernel;
  switch (type) {
    case Type::GRAM:
    case Type::CORRCOEFF:
    case Type::COSSIM:
      MatrixTransformationSpec::LogTransformationName(frame.LoggerHandle(), keyword);
      if (type == Type::GRAM) {
        // The Gram kernels leave the upper triangle to be filled from the lower one later, if a
        // following command needs it.
        lower_triangle_only = true;
        kernel = by_rows ? GramMatrixOfRows<T> : GramMatrixOfCols<T>;
      } else if (type == Type::CORRCOEFF) {
        kernel = by_rows ? DenseMatrixCorrCoeffMatrixRowVarVImplementation<T>
                         : DenseMatrixCorrCoeffMatrixColVarVImplementation<T>;
      } else if (frame.summary != nullptr) {
        // The result is the returned matrix: its summary is folded in the pass that writes it.
        FacilityLocationMatrixSummary<T>* summary = frame.summary;
        kernel = [by_rows, summary](const RowMajorMatrix<T>& X) {
          // The order of the result is the number of logical columns. A logical 100 x 7 matrix
          // stored as 7 x 100 has by_rows true, so n is X.rows(), which is 7.
          const Eigen::Index n = by_rows ? X.rows() : X.cols();
          // The summary must be started with the result's size before the callback folds its first
          // block.
          summary->Start(n, n);
          return CosineSimilarityMatrix<T>(
              X, by_rows,
              [summary](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1,
                        RowMajorMatrix<T>& G) { summary->FoldBlock(G.data(), G.cols(), r0, r1, c0, c1); });
        };
      } else {
        kernel = by_rows ? CosineSimilarityMatrixOfRows<T> : CosineSimilarityMatrixOfCols<T>;
      }
      break;
    case Type::RBFKERNEL: {
      const double kernel_width = ReturnAssignedParameter<double>(P::kernel_width, slots, 1.0);
      const double exponent = ReturnAssignedParameter<double>(P::exponent, slots, 0.5);
      const bool mahalanobis = ReturnAssignedParameter<bool>(P::mahalanobis, slots, false);
      const MatrixScalarNormalizationForm divide_by =
          ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::divide_by, slots, NO_NORMALIZATION);
      log.debug("{} transformation, {}={},{}={},{}={},{}={}.", keyword, Name(P::kernel_width), kernel_width,
                Name(P::exponent), exponent, Name(P::mahalanobis), mahalanobis, Name(P::divide_by),
                static_cast<int>(divide_by));
      // The parameters are captured by copy because they are local to this case block, which has
      // ended by the time the kernel is called. Capturing them by reference would leave dangling
      // references.
      kernel = [=](const RowMajorMatrix<T>& X) {
        return by_rows ? DenseMatrixExponentialKernelSimilaritiesMatrixRowVarVImplementation(
                             X, divide_by, mahalanobis, kernel_width, exponent)
                       : DenseMatrixExponentialKernelSimilaritiesMatrixColVarVImplementation(
                             X, divide_by, mahalanobis, kernel_width, exponent);
      };
      break;
    }
    case Type::STUDENTTKERNEL: {
      const double nu = ReturnAssignedParameter<double>(P::nu, slots, 2.0);
      log.debug("{} transformation, {}={}.", keyword, Name(P::nu), nu);
      kernel = [=](const RowMajorMatrix<T>& X) {
        return by_rows ? DenseMatrixStudentTKernelSimilaritiesMatrixRowVarVImplementation(X, nu)
                       : DenseMatrixStudentTKernelSimilaritiesMatrixColVarVImplementation(X, nu);
      };
      break;
    }
    // The SIM variants use the same distance kernels as their plain counterparts. Their distances
    // are turned into similarities after the result is installed.
    case Type::EUCLIDEAN:
    case Type::SIMEUCLIDEAN:
    case Type::MAHALANOBIS:
    case Type::SIMMAHALANOBIS: {
      const double kernel_width = ReturnAssignedParameter<double>(P::kernel_width, slots, 1.0);
      const double exponent = ReturnAssignedParameter<double>(P::exponent, slots, 0.5);
      log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::kernel_width), kernel_width,
                Name(P::exponent), exponent);
      // Separates the Euclidean pair from the Mahalanobis pair; kernel_width and exponent are read
      // the same way for both.
      const bool euclidean = type == Type::EUCLIDEAN || type == Type::SIMEUCLIDEAN;
      kernel = [=](const RowMajorMatrix<T>& X) {
        if (euclidean) {
          return by_rows ? DenseMatrixEuclideanDistanceMatrixRowVarVImplementation(X, kernel_width, exponent)
                         : DenseMatrixEuclideanDistanceMatrixColVarVImplementation(X, kernel_width, exponent);
        }
        return by_rows ? DenseMatrixMahalanobisDistanceMatrixRowVarVImplementation(X, kernel_width, exponent)
                       : DenseMatrixMahalanobisDistanceMatrixColVarVImplementation(X, kernel_width, exponent);
      };
      break;
    }
    case Type::PNORMDISTANCE: {
      const double kernel_width = ReturnAssignedParameter<double>(P::kernel_width, slots, 1.0);
      const double pvalue = ReturnAssignedParameter<double>(P::pvalue, slots, 2.0);
      log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::kernel_width), kernel_width,
                Name(P::pvalue), pvalue);
      // This kernel compares rows only, so by_rows does not choose between kernels here. It
      // decides below whether the stored matrix has to be transposed first.
      lower_triangle_only = true;
      kernel = [=](const RowMajorMatrix<T>& X) {
        return DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(X, kernel_width, pvalue);
      };
      break;
    }
    default:
      throw std::logic_error(DRIVER_MESSAGE("%s is not a pairwise command.", keyword));
  }
  // The n x n result is the largest matrix of a run: one the process cannot hold is refused before
  // any of the command's work.
  EnsureMemoryForMatrix(keyword, frame.LogicalCols(), frame.LogicalCols(), sizeof(T));
  // The kernel reads the whole stored matrix. When one GRAM follows another, for example, the
  // first result has only its lower triangle filled and would give wrong products without this
  // step.
  frame.Mirror();
  // The p-norm distances have only a row kernel: the logical columns are made the stored rows.
  if (type == Type::PNORMDISTANCE && !by_rows) frame.Current().transposeInPlace();
  // The kernel builds a separate n x n result from the current matrix, which Install then
  // replaces.
  frame.Install(kernel(frame.Current()));
  if (type == Type::SIMEUCLIDEAN || type == Type::SIMMAHALANOBIS) {
    const double maxmultiplier = ReturnAssignedParameter<double>(P::maxmultiplier, slots, 1.0);
    RowMajorMatrix<T>& D = frame.Current();
    // An empty result has no largest entry to subtract from.
    if (D.size() > 0) {
      const double largest = static_cast<double>(LargestEntry(D));
      // The product is formed in double and then narrowed. With a largest distance of 4 and a
      // multiplier of 1.5, c is 6, so distance 0 becomes similarity 6 and distance 4 becomes 2. In
      // float, a largest distance of 3e38 doubled fits in double but narrows to infinity.
      const T c = static_cast<T>(largest * maxmultiplier);
      // c is the diagonal's similarity: where the distances fit and c does not, neither does the result.
      if (std::isinf(c) && std::isfinite(largest) && std::isfinite(maxmultiplier)) {
        // Only an overflow caused by forming c is reported here; a distance or multiplier that is
        // itself infinite does not lead to this throw.
        power_of_two_scaling::ThrowOutOfRangeAtScale<T>(__FILE_NAME__, __func__, __LINE__, true,
                                                        "Similarities", D.rows(), D.cols());
      }
      // Subtracting from one constant reverses the order: the largest distance becomes the
      // smallest similarity.
      MapEntriesInTiles(D, [c](const auto& a) { return c - a; });
    }
  }
  // The result compares logical columns with each other and is symmetric, so the earlier
  // transposition has no further meaning. Leaving the flag set would also make the next command
  // exchange its row and column scopes needlessly.
  frame.lazy_transpose = false;
  // Assigned last, after the similarity step. That step runs only for kernels that leave this
  // false, so it works on complete matrices.
  frame.lazy_mirror = lower_triangle_only;
}

}  // namespace

// Sends the pairwise commands to RunPairwise and handles the rest directly. These differ in how
// far they prepare the frame: SYMMETRIZE only mirrors, DIFFUSION, KNN and PNN need the full
// logical layout, and SPARSIFY needs neither.
template <typename T>
void RunDenseSimilarityCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  spdlog::logger& log = frame.Logger();
  switch (type) {
    case Type::GRAM:
    case Type::CORRCOEFF:
    case Type::COSSIM:
    case Type::RBFKERNEL:
    case Type::STUDENTTKERNEL:
    case Type::EUCLIDEAN:
    case Type::SIMEUCLIDEAN:
    case Type::MAHALANOBIS:
    case Type::SIMMAHALANOBIS:
    case Type::PNORMDISTANCE:
      RunPairwise(type, slots, frame);
      return;
    case Type::SYMMETRIZE: {
      const ReSymmetrizationForm form =
          ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, slots, RESYMMETRIZE_MAX);
      log.debug("{} transformation, {}={}.", keyword, Name(P::resymmetrize), static_cast<int>(form));
      // Symmetrizing combines entries across the diagonal, so both triangles must be present. A
      // pending transposition is left pending.
      frame.Mirror();
      MatrixSymmetrizeSquareMatrixInPlace(frame.Current(), form);
      return;
    }
    case Type::DIFFUSION: {
      const double decay = ReturnAssignedParameter<double>(P::decay, slots, 1.0);
      log.debug("{} transformation, {}={}.", keyword, Name(P::decay), decay);
      // The kernel gets the matrix in logical orientation with both triangles filled.
      frame.Complete();
      ApplyDiffusionKernelInPlace(frame.Current(), decay);
      return;
    }
    case Type::KNN:
    case Type::PNN: {
      if (type == Type::KNN) {
        const int k = ReturnAssignedParameter<int>(P::kvalue, slots, 1);
        // The default is RESYMMETRIZE_NONE, unlike SYMMETRIZE, whose default is RESYMMETRIZE_MAX.
        const ReSymmetrizationForm form =
            ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, slots, RESYMMETRIZE_NONE);
        log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::kvalue), k, Name(P::resymmetrize),
                  static_cast<int>(form));
        // Mirroring alone would not be enough: choosing neighbours along one dimension of the
        // stored matrix can give a different result from choosing them along the same dimension of
        // its transpose.
        frame.Complete();
        MatrixKNNInPlace(frame.Current(), k, form);
      } else {
        // The same parameter name serves PNORMDISTANCE, but the default here is 0.25 instead of
        // 2.0.
        const double p = ReturnAssignedParameter<double>(P::pvalue, slots, 0.25);
        const ReSymmetrizationForm form =
            ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, slots, RESYMMETRIZE_NONE);
        log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::pvalue), p, Name(P::resymmetrize),
                  static_cast<int>(form));
        frame.Complete();
        MatrixPNNInPlace(frame.Current(), p, form);
      }
      return;
    }
    case Type::SPARSIFY: {
      const double epsilon = ReturnAssignedParameter<double>(P::epsilon, slots, 1e-30);
      log.debug("{} transformation, {}={}.", keyword, Name(P::epsilon), epsilon);
      // Each entry is judged by its own magnitude, so thresholding before a pending mirror or
      // transposition gives the same result as after it. The cast matters for tiny thresholds:
      // 1e-50 becomes 0 in float, and then every nonzero entry except NaN is kept.
      Sparsify(frame.Current(), static_cast<T>(epsilon));
      return;
    }
    default:
      // Signals a wrong dispatch by the caller, not a bad parameter.
      throw std::logic_error(DRIVER_MESSAGE("%s is not a similarity command.", keyword));
  }
}

// A further scalar type would need its own line here, and the kernels used above would have to
// support it.
template void RunDenseSimilarityCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseSimilarityCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
