// The dense driver's similarity, distance and sparsification commands. The pairwise commands compare
// the columns of the logical matrix: with a transposition pending they call the row kernel on the
// stored matrix instead of transposing it.
#include <spdlog/spdlog.h>

#include <cmath>
#include <stdexcept>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using namespace matrixinplacetransformations;

const char* Name(P parameter) { return TransformationParameterName(parameter); }

// Every entry whose magnitude is at most epsilon becomes +0 (NaN too, since the comparison fails).
template <typename T>
void Sparsify(RowMajorMatrix<T>& M, T epsilon) {
  M.array() = (M.array().abs() > epsilon).select(M.array(), T(0));
}

}  // namespace

template <typename T>
void RunDenseSimilarityCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  spdlog::logger& log = frame.Logger();
  switch (type) {
    case Type::SYMMETRIZE: {
      const ReSymmetrizationForm form =
          ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, slots, RESYMMETRIZE_MAX);
      log.debug("{} transformation, {}={}.", keyword, Name(P::resymmetrize), static_cast<int>(form));
      frame.Mirror();
      MatrixSymmetrizeSquareMatrixInPlace(frame.Current(), form);
      return;
    }
    case Type::SPARSIFY: {
      const double epsilon = ReturnAssignedParameter<double>(P::epsilon, slots, 1e-30);
      log.debug("{} transformation, {}={}.", keyword, Name(P::epsilon), epsilon);
      Sparsify(frame.Current(), static_cast<T>(epsilon));
      return;
    }
    default:
      throw std::logic_error(DRIVER_MESSAGE("%s is not a similarity command.", keyword));
  }
}

template void RunDenseSimilarityCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseSimilarityCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
