// The integer driver: TRANSPOSE, made at once, and the random integer matrices of RANDMAT and
// IRANDMAT. It works on the caller's matrix directly and defers nothing.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>

#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;

using transformation_drivers_internal::Name;

// Each parameter missing from the slots gets its fallback here: the shape comes from M itself, or
// 10 for a dimension that is zero, so RANDMAT without parameters on a 3 x 4 matrix redraws a 3 x 4
// matrix. The checks all run before M is resized, so a refused command leaves M as it found it.
void FillRandomIntegerMatrix(Type type, const std::vector<std::any>& slots, RowMajorMatrix<int>& M,
                             std::mt19937& engine, spdlog::logger& log) {
  const char* keyword = MatrixTransformationTypeName(type);
  const int rows =
      ReturnAssignedParameter<int>(P::rows, slots, M.rows() > 0 ? static_cast<int>(M.rows()) : 10);
  const int cols =
      ReturnAssignedParameter<int>(P::cols, slots, M.cols() > 0 ? static_cast<int>(M.cols()) : 10);
  const int lower = ReturnAssignedParameter<int>(P::lower_limit, slots, 0);
  const int upper = ReturnAssignedParameter<int>(P::upper_limit, slots, 10);
  const double sparsity = ReturnAssignedParameter<double>(P::sparsity, slots, 0.0);
  // The range error is nested inside one that says which value was wrong, so the caller can unwrap
  // both.
  try {
    EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(sparsity, 0.0, 1.0);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(DRIVER_MESSAGE("Sparsity value for random integer matrix.")));
  }
  transformation_drivers_internal::EnsureNonNegativeCount(type, P::rows, rows);
  transformation_drivers_internal::EnsureNonNegativeCount(type, P::cols, cols);
  // upper_limit is the modulus of the value formula, and the largest value lower + upper - 1 must
  // be an int.
  if (upper < 1) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("%s operator parameter upper_limit = %d must be at least 1.", keyword, upper));
  }
  // The sum is widened to long long because it could overflow in int. With lower = 2147483647,
  // upper = 1 passes, as the only value is lower itself, while upper = 2 is refused.
  if (static_cast<long long>(lower) + upper - 1 > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(DRIVER_MESSAGE(
        "%s operator parameters lower_limit = %d and upper_limit = %d give values beyond the int range.",
        keyword, lower, upper));
  }
  log.debug("{}: {}={},{}={},{}={},{}={},{}={}.", keyword, Name(P::rows), rows, Name(P::cols), cols,
            Name(P::lower_limit), lower, Name(P::upper_limit), upper, Name(P::sparsity), sparsity);
  ResizeForNewValues(M, rows, cols);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (Eigen::Index k = 0; k < M.size(); ++k) {
    // std::rand is not negative, so r is at least -1073741824 and std::abs cannot overflow. The
    // remainder is then in [0, upper - 1]: with lower = 5 and upper = 10 the entries run from 5 to
    // 14.
    const int r = std::rand() - 1073741824;
    // With a sparsity of 0 the engine is not advanced at all. std::rand is drawn for every entry,
    // zeroed or not, so the sparsity does not shift the sequence of values. A zeroed entry is 0
    // even when lower is above 0.
    const bool zero = sparsity != 0.0 && unit(engine) <= sparsity;
    M.data()[k] = zero ? 0 : lower + std::abs(r) % upper;
  }
}

}  // namespace

// Each command works on the result of the one before it, so when a later command is refused the
// matrix already carries the changes of the earlier ones.
template <>
void TransformMatrixAccordingToSpecInPlace<int>(const MatrixTransformationSpec& spec,
                                                RowMajorMatrix<int>* matrix, std::mt19937* rng) {
  std::shared_ptr<spdlog::logger> logger = FetchLogger("mxfm");
  logger->debug("Dense matrix transform spec being used is:\n{}END TRANSFORM", spec);
  if (matrix == nullptr) return;
  // An empty matrix is acceptable only if some command of the spec makes a matrix itself.
  if (!spec.GeneratesItsOwnMatrix() && matrix->size() == 0) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("Unable to process empty matrix with current transformation spec."));
  }
  // One engine serves all commands of the call. It decides only which entries become zero, so
  // seeding it does not fix the values, which come from std::rand.
  std::mt19937 default_engine(12345);
  std::mt19937& engine = rng != nullptr ? *rng : default_engine;
  logger->debug("Integral dense matrix transformation started.");
  const std::vector<TransformationCommand>& commands = spec.Commands();
  // Commands before the start index are skipped because a later command overwrites their result.
  for (int i = spec.StartTransformIndex(); i < static_cast<int>(commands.size()); ++i) {
    const TransformationCommand& command = commands[i];
    const Type type = static_cast<Type>(command.type);
    switch (type) {
      case Type::TRANSPOSE:
        MatrixTransformationSpec::LogTransformationName(logger, MatrixTransformationTypeName(type));
        matrix->transposeInPlace();
        break;
      case Type::RANDMAT:
      case Type::IRANDMAT:
        FillRandomIntegerMatrix(type, command.parameters, *matrix, engine, *logger);
        break;
      default:
        throw std::runtime_error(
            DRIVER_MESSAGE("Invalid integer matrix transformation specification '%s' detected, code = %d.",
                           MatrixTransformationTypeName(command.type), command.type));
    }
  }
  logger->debug("End dense matrix transform.");
}

}  // namespace tarnella
