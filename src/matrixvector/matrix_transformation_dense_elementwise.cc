// The dense driver's element-wise commands: every entry is mapped by itself, so none of them needs a
// pending transposition made, and most of them leave a pending mirroring pending too.
#include <spdlog/spdlog.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "matrixvector/matrix_elementwise_transformations.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using namespace matrixinplacetransformations;

// Maps the diagonal entries (i, i), i below the smaller dimension, with `entry`; or maps every entry
// with `whole` and, with `off_diagonal_only`, puts the saved diagonal back. No shape check: CEIL,
// FLOOR and ROUND accept any shape and both switches.
template <typename T, typename Whole, typename Entry>
void MapWithUncheckedSwitches(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, Whole whole,
                              Entry entry) {
  // The diagonal of a matrix that is not square ends at the smaller dimension: a 3 x 5 matrix has
  // n = 3.
  const Eigen::Index n = std::min(M.rows(), M.cols());
  // This test comes first, so when both switches are set the diagonal alone is mapped.
  if (diagonal_only) {
    for (Eigen::Index i = 0; i < n; ++i) M(i, i) = entry(M(i, i));
    return;
  }
  if (off_diagonal_only) {
    // The copy has to be taken before `whole` runs, because that overwrites the diagonal along
    // with everything else.
    std::vector<T> diagonal(static_cast<size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) diagonal[i] = M(i, i);
    whole(M);
    for (Eigen::Index i = 0; i < n; ++i) M(i, i) = diagonal[i];
    return;
  }
  whole(M);
}

// Maps x to 1 / (x + epsilon), entry by entry; it is not a matrix inverse. A pending transposition
// or mirroring may stay pending: neither moves the diagonal, and mirroring the mapped lower
// triangle later gives the same values as mapping after mirroring.
template <typename T>
void RunInvert(const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(Type::INVERT);
  // The default shift keeps a zero entry finite: 0 becomes 1 / 1e-20 = 1e20, while an entry of 1
  // is too large for the shift to change it.
  const double c = ReturnAssignedParameter<double>(P::epsilon, slots, 1e-20);
  const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
  const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
  RowMajorMatrix<T>& M = frame.Current();
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("%s operator cannot specify both diagonly and offdiagonly.", keyword));
  }
  // The stored shape is enough for this test, since a pending transposition cannot change whether
  // a matrix is square. Without a switch any shape is accepted.
  if ((diagonal_only || off_diagonal_only) && M.rows() != M.cols()) {
    throw std::invalid_argument(
        DRIVER_MESSAGE("%s operator, diagonly/offdiagonly, must have square matrix but received %d x %d.",
                       keyword, static_cast<int>(M.rows()), static_cast<int>(M.cols())));
  }
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={}", keyword, Name(P::rows),
                       static_cast<int>(M.rows()), Name(P::cols), static_cast<int>(M.cols()),
                       Name(P::diagonly), diagonal_only, Name(P::offdiagonly), off_diagonal_only);
  const T shift = static_cast<T>(c);
  // Only the n diagonal entries are read and written here, with the shift applied even when it is
  // 0.
  if (diagonal_only) {
    for (Eigen::Index i = 0; i < M.rows(); ++i) M(i, i) = T(1) / (M(i, i) + shift);
  } else if (off_diagonal_only) {
    // The shifted inverse runs over the whole matrix, so the original diagonal is set aside first
    // and written back afterwards.
    std::vector<T> diagonal(static_cast<size_t>(M.rows()));
    for (Eigen::Index i = 0; i < M.rows(); ++i) diagonal[i] = M(i, i);
    ApplyShiftedInverseInPlace(M, shift);
    for (Eigen::Index i = 0; i < M.rows(); ++i) M(i, i) = diagonal[i];
  } else if (c == 0.0) {
    // An epsilon of exactly 0 asks for the plain reciprocal, so a zero entry becomes infinite.
    // This branch is reached only without switches.
    MapEntriesInTiles(M, [](const auto& a) { return a.inverse(); });
  } else {
    ApplyShiftedInverseInPlace(M, shift);
  }
}

template <typename T>
void RunLogOdds(const Slots& slots, DenseFrame<T>& frame) {
  const double epsilon = ReturnAssignedParameter<double>(P::epsilon, slots, 1e-10);
  frame.Logger().debug("{} transformation, {}={}.", MatrixTransformationTypeName(Type::LOGODDS),
                       Name(P::epsilon), epsilon);
  // A pending mirroring is carried out first, so the map below reads final values in both
  // triangles. A pending transposition stays pending, as the map does not depend on an entry's
  // position.
  frame.Mirror();
  const T upper = static_cast<T>(1.0 - epsilon);
  RowMajorMatrix<T>& M = frame.Current();
  // Entries above the cap take the cap; NaN fails the comparison and stays NaN.
  MapEntriesInTiles(M, [upper](const auto& a) { return -(T(1) - (a > upper).select(upper, a)).log(); });
  frame.lazy_mirror = false;
}

}  // namespace

// Reads the parameters of one command from `slots`, with a default for each that was not given,
// logs them and maps the frame's current matrix in place. Shape and orientation do not change, so
// lazy_transpose is never touched here.
template <typename T>
void RunDenseElementwiseCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  spdlog::logger& log = frame.Logger();
  switch (type) {
    case Type::ABS:
    case Type::SQ:
    case Type::RELU:
    case Type::EXPONENTIAL: {
      // ABS, SQ, RELU and EXPONENTIAL do not call Mirror: whatever the upper triangle holds while
      // a mirroring is pending is replaced later by the mapped lower triangle.
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::diagonly), diagonal_only,
                Name(P::offdiagonly), off_diagonal_only);
      // This conflict raises std::runtime_error, whereas RunInvert raises std::invalid_argument
      // for the same one. Neither type derives from the other, so a handler for one does not catch
      // the other.
      if (diagonal_only && off_diagonal_only) {
        throw std::runtime_error(
            DRIVER_MESSAGE("%s option can't specify both diag and off-diag only.", keyword));
      }
      RowMajorMatrix<T>& M = frame.Current();
      if (type == Type::ABS) ApplyAbsInPlace(M, diagonal_only, off_diagonal_only);
      if (type == Type::SQ) ApplySqInPlace(M, diagonal_only, off_diagonal_only);
      if (type == Type::RELU) ApplyRelUInPlace(M, diagonal_only, off_diagonal_only);
      if (type == Type::EXPONENTIAL) ApplyExpInPlace(M, diagonal_only, off_diagonal_only);
      return;
    }
    // LOGISTICLOSS and SOFTPLUS are two keywords for one computation: both take the same call
    // below with the same defaults, and only the keyword in the log differs.
    case Type::LOGISTICLOSS:
    case Type::SOFTPLUS:
    case Type::LOGISTICFUNCTION: {
      const double temperature = ReturnAssignedParameter<double>(P::temperature, slots, 1.0);
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      log.debug("{} transformation, {}={},{}={},{}={}.", keyword, Name(P::temperature), temperature,
                Name(P::diagonly), diagonal_only, Name(P::offdiagonly), off_diagonal_only);
      if (type == Type::LOGISTICFUNCTION) {
        ApplyLogisticFunctionInPlace(frame.Current(), diagonal_only, off_diagonal_only, temperature);
      } else {
        ApplySoftPlusInPlace(frame.Current(), diagonal_only, off_diagonal_only, temperature);
      }
      return;
    }
    case Type::SOFTRELU: {
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      // The conflict is tested before epsilon is read and before the log line, so a refused
      // SOFTRELU logs no parameters from here.
      if (diagonal_only && off_diagonal_only) {
        throw std::runtime_error(
            DRIVER_MESSAGE("%s option can't specify both diag and off-diag only.", keyword));
      }
      const double epsilon = ReturnAssignedParameter<double>(P::epsilon, slots, 0.001);
      log.debug("{} transformation, {}={},{}={},{}={}.", keyword, Name(P::epsilon), epsilon,
                Name(P::diagonly), diagonal_only, Name(P::offdiagonly), off_diagonal_only);
      ApplySoftRelUInPlace(frame.Current(), diagonal_only, off_diagonal_only, epsilon);
      return;
    }
    case Type::GAMMA:
    case Type::MIDVALUES:
    case Type::LINEAR: {
      // These start values serve all three commands, and each command overwrites only its own:
      // GAMMA and MIDVALUES end with a gamma, LINEAR with a slope and an offset.
      double gamma = 1.0;
      double slope = 1.0;
      double offset = 0.0;
      if (type == Type::GAMMA) gamma = ReturnAssignedParameter<double>(P::gamma, slots, 1.0);
      if (type == Type::MIDVALUES) {
        const double boost = ReturnAssignedParameter<double>(P::boost, slots, 0.0);
        try {
          // MIDVALUES has no kernel of its own: its boost is converted to a gamma, and from there
          // on it runs exactly as GAMMA does.
          gamma = FriendlyToInternalParameterInvertedConversion(boost);
        } catch (...) {
          // Raised from a lambda, as the other rewrapped conversions are, so the message names it.
          [boost] {
            // The handler is still active while the lambda runs, so std::throw_with_nested finds
            // the conversion's exception and carries it inside the new one. Control never returns
            // to use the unconverted gamma.
            std::throw_with_nested(std::invalid_argument(
                SOURCE_MESSAGE_FROM_STRING(fmt::format("Invalid midvalues boost value of {}.", boost))));
          }();
        }
      }
      if (type == Type::LINEAR) {
        slope = ReturnAssignedParameter<double>(P::slope, slots, 1.0);
        offset = ReturnAssignedParameter<double>(P::offset, slots, 0.0);
      }
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      if (type == Type::LINEAR) {
        log.debug("{} transformation, {}={},{}={},{}={},{}={}.", keyword, Name(P::slope), slope,
                  Name(P::offset), offset, Name(P::diagonly), diagonal_only, Name(P::offdiagonly),
                  off_diagonal_only);
        ApplyLinearTransformElementwiseInPlace(frame.Current(), slope, offset, diagonal_only,
                                               off_diagonal_only);
      } else {
        // For MIDVALUES the value logged is the converted gamma, not the boost that the user gave.
        log.debug("{} transformation, {}={},{}={},{}={}.", keyword, Name(P::gamma), gamma, Name(P::diagonly),
                  diagonal_only, Name(P::offdiagonly), off_diagonal_only);
        ApplyGammaCorrectionInPlace(frame.Current(), gamma, diagonal_only, off_diagonal_only);
      }
      return;
    }
    case Type::INVERT:
      RunInvert(slots, frame);
      return;
    case Type::LOGODDS:
      RunLogOdds(slots, frame);
      return;
    case Type::LOG:
    case Type::LOG1P: {
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::diagonly), diagonal_only,
                Name(P::offdiagonly), off_diagonal_only);
      // LOG and LOG1P also fill a pending upper triangle before mapping, so the kernels see final
      // values everywhere, including in the off-diagonal form.
      frame.Mirror();
      if (type == Type::LOG) {
        ApplyLogInPlace(frame.Current(), diagonal_only, off_diagonal_only);
      } else {
        ApplyLog1pInPlace(frame.Current(), diagonal_only, off_diagonal_only);
      }
      frame.lazy_mirror = false;
      return;
    }
    case Type::CEIL:
    case Type::FLOOR:
    case Type::ROUND: {
      const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
      const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
      log.debug("{} transformation, {}={},{}={}.", keyword, Name(P::diagonly), diagonal_only,
                Name(P::offdiagonly), off_diagonal_only);
      // Rounding works on a fully mirrored matrix too. No test of shape or of the switches
      // follows, as MapWithUncheckedSwitches copes with each combination.
      frame.Mirror();
      RowMajorMatrix<T>& M = frame.Current();
      if (type == Type::CEIL) {
        // Each rounding command passes the same function twice: as an array operation for the
        // whole matrix, and as a scalar one for the diagonal form. The two must agree, or an
        // entry's value would depend on the switch.
        MapWithUncheckedSwitches(
            M, diagonal_only, off_diagonal_only,
            [](RowMajorMatrix<T>& A) { MapEntriesInTiles(A, [](const auto& a) { return a.ceil(); }); },
            [](T x) { return std::ceil(x); });
      } else if (type == Type::FLOOR) {
        MapWithUncheckedSwitches(
            M, diagonal_only, off_diagonal_only,
            [](RowMajorMatrix<T>& A) { MapEntriesInTiles(A, [](const auto& a) { return a.floor(); }); },
            [](T x) { return std::floor(x); });
      } else {
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        MapWithUncheckedSwitches(
            M, diagonal_only, off_diagonal_only,
            [](RowMajorMatrix<T>& A) { MapEntriesInTiles(A, [](const auto& a) { return a.round(); }); },
            [](T x) { return std::round(x); });
      }
      frame.lazy_mirror = false;
      return;
    }
    // Reached only if the driver routes a command here that has no case above, so the two lists
    // have to be changed together. The driver's handlers do not rename a std::logic_error, hence
    // the keyword in the message.
    default:
      throw std::logic_error(DRIVER_MESSAGE("%s is not an element-wise command.", keyword));
  }
}

// The definition is local to this source file, so the driver can link only against the element
// types listed here.
template void RunDenseElementwiseCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseElementwiseCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
