// The dense driver's row-wise and normalisation commands. The row-wise ones make the stored rows the
// logical rows first; COMPLEMENT and SCALARNORMALIZE instead exchange their row and column scopes
// while a transposition is pending, which spares the transposition.
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "matrixvector/simplex_proj.h"
#include "utils/error_messages.h"

namespace tarnella::transformation_drivers_internal {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using namespace matrixinplacetransformations;

// Applies one normalizer per row, per column or for the whole matrix, either as a divisor or as a
// subtrahend. The parameters are read and checked before the frame is touched, so a rejected
// command leaves the matrix and its pending flags as they were.
template <typename T>
void RunScalarNormalize(const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(Type::SCALARNORMALIZE);
  const MatrixScalarNormalizationForm divide_by =
      ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::divide_by, slots, NO_NORMALIZATION);
  const MatrixScalarNormalizationForm subtract_by =
      ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::subtract_by, slots, NO_NORMALIZATION);
  // The kernels take a single form plus a subtract flag, so one command can express a division or
  // a subtraction but not both. With neither given, the form passed on is NO_NORMALIZATION.
  if (divide_by != NO_NORMALIZATION && subtract_by != NO_NORMALIZATION) {
    throw std::invalid_argument(DRIVER_MESSAGE(
        "%s operator can't have both a %s and %s parameter, use a two nested operators instead.", keyword,
        Name(P::divide_by), Name(P::subtract_by)));
  }
  const double pvalue = ReturnAssignedParameter<double>(P::pvalue, slots, 2.0);
  const bool rowwise = ReturnAssignedParameter<bool>(P::rowwise, slots, false);
  const bool colwise = ReturnAssignedParameter<bool>(P::colwise, slots, false);
  // Having neither flag is valid and selects the global normalizer below.
  if (rowwise && colwise) {
    throw std::invalid_argument(DRIVER_MESSAGE("%s operator can't have both a %s and %s parameter.", keyword,
                                               Name(P::rowwise), Name(P::colwise)));
  }
  frame.Logger().debug("{} transformation, {}={},{}={},{}={}", keyword, Name(P::pvalue), pvalue,
                       Name(P::rowwise), rowwise, Name(P::colwise), colwise);
  // The normalizers are computed from the stored entries, so both triangles must hold real values
  // first. After a command that filled only the lower triangle, the upper one would otherwise
  // distort them.
  frame.Mirror();
  const bool subtract = subtract_by != NO_NORMALIZATION;
  const MatrixScalarNormalizationForm form = subtract ? subtract_by : divide_by;
  // The stored rows are the logical columns while a transposition is pending.
  const bool by_rows = frame.lazy_transpose ? colwise : rowwise;
  // For example, a logical 3 x 5 matrix with a pending transposition is stored as 5 x 3. With
  // rowwise set, by_rows becomes false and by_cols true, and the 3 stored columns that get
  // normalized are the 3 logical rows.
  const bool by_cols = frame.lazy_transpose ? rowwise : colwise;
  RowMajorMatrix<T>& M = frame.Current();
  if (by_rows) {
    NormalizeRowsByRowNormalizersInPlace(M, form, subtract, pvalue);
  } else if (by_cols) {
    NormalizeColsByColNormalizersInPlace(M, form, subtract, pvalue);
  } else {
    // A single normalizer for all entries does not depend on orientation, so this branch needs no
    // exchange of scopes.
    NormalizeMatrixByGlobalNormalizerInPlace(M, form, subtract, pvalue);
  }
  // Scaling by rows or columns breaks symmetry, so no later step may copy one triangle over the
  // other. Dividing the rows of [[1, 2], [2, 4]] by 2 and 4 gives [[0.5, 1], [0.5, 1]], for
  // instance. A pending transposition stays pending.
  frame.lazy_mirror = false;
}

// Reads the scope flags and hands them to ApplyComplementInPlace, which settles what a combination
// of them means. Only the row and column flags depend on how the matrix is stored.
template <typename T>
void RunComplement(const Slots& slots, DenseFrame<T>& frame) {
  const double maxmultiplier = ReturnAssignedParameter<double>(P::maxmultiplier, slots, 1.0);
  const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
  const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
  const bool rowwise = ReturnAssignedParameter<bool>(P::rowwise, slots, false);
  const bool colwise = ReturnAssignedParameter<bool>(P::colwise, slots, false);
  frame.Logger().debug("{} transformation, {}={},{}={},{}={},{}={},{}={}.",
                       MatrixTransformationTypeName(Type::COMPLEMENT), Name(P::maxmultiplier), maxmultiplier,
                       Name(P::rowwise), rowwise, Name(P::colwise), colwise, Name(P::diagonly), diagonal_only,
                       Name(P::offdiagonly), off_diagonal_only);
  frame.Mirror();
  // The diagonal flags need no such exchange, because entry (i, i) stays on the diagonal when a
  // matrix is transposed.
  const bool by_rows = frame.lazy_transpose ? colwise : rowwise;
  const bool by_cols = frame.lazy_transpose ? rowwise : colwise;
  ApplyComplementInPlace(frame.Current(), diagonal_only, off_diagonal_only, by_rows, by_cols, maxmultiplier);
  // With a row or column scope the result need not be symmetric, so both triangles now count as
  // real data.
  frame.lazy_mirror = false;
}

}  // namespace

// Runs one command of this group on the frame. The two scope-exchanging commands have their own
// helpers; the others read their parameters, call Complete() and then run a kernel on the stored
// rows.
template <typename T>
void RunDenseRowwiseCommand(Type type, const Slots& slots, DenseFrame<T>& frame) {
  const char* keyword = MatrixTransformationTypeName(type);
  spdlog::logger& log = frame.Logger();
  switch (type) {
    case Type::SCALARNORMALIZE:
      RunScalarNormalize(slots, frame);
      return;
    case Type::COMPLEMENT:
      RunComplement(slots, frame);
      return;
    case Type::SOFTMAX: {
      const double temperature = ReturnAssignedParameter<double>(P::temperature, slots, 1.0);
      log.debug("{} transformation, {}={}.", keyword, Name(P::temperature), temperature);
      // This has to precede the kernel. A logical 2 x 3 matrix still stored as 3 x 2 would
      // otherwise get its softmax over three rows of two entries, which are the logical columns.
      frame.Complete();
      ApplySoftMaxOverEveryRowInPlace(frame.Current(), temperature);
      return;
    }
    case Type::PNORMROWNORMALIZE: {
      const double pvalue = ReturnAssignedParameter<double>(P::pvalue, slots, 2.0);
      log.debug("{} transformation {}={}.", keyword, Name(P::pvalue), pvalue);
      // The norms are taken along stored rows, so a pending transposition must be carried out
      // first.
      frame.Complete();
      NormalizeRowsByRowPNorm(frame.Current(), pvalue);
      return;
    }
    case Type::SWARPCLIP:
    case Type::GRAVITY: {
      // The command type enters only here, in the reading of alpha and beta. From this point on
      // both commands follow the same path.
      const auto [alpha, beta] = ReadSwarpClipParametersLambda(static_cast<int>(type), slots);
      // A stored single column gets column scaling; the test precedes any physical transposition.
      const MatrixTransformationSpec::ParameterValueType word =
          ReturnAssignedParameter<MatrixTransformationSpec::ParameterValueType>(
              P::swarpclip_normalization, slots,
              frame.Current().cols() == 1 ? MatrixTransformationSpec::ParameterValueType::ColNorm
                                          : MatrixTransformationSpec::ParameterValueType::RowNorm);
      const bool clip_then_swarp = ReturnAssignedParameter<bool>(P::clip_then_swarp, slots, false);
      const double lower = ReturnAssignedParameter<double>(P::lower_limit, slots, 0.0);
      const double upper = ReturnAssignedParameter<double>(P::upper_limit, slots, 1.0);
      const bool first_subtract_min = ReturnAssignedParameter<bool>(P::first_subtract_min, slots, false);
      log.debug("{} transformation, {}={},{}={},{}={},{}={},{}={},{}={},{}={}.", keyword, Name(P::alpha),
                alpha, Name(P::beta), beta, Name(P::swarpclip_normalization), static_cast<int>(word),
                Name(P::clip_then_swarp), clip_then_swarp, Name(P::lower_limit), lower, Name(P::upper_limit),
                upper, Name(P::first_subtract_min), first_subtract_min);
      // Moving this above the reading of swarpclip_normalization would change the default. A
      // logical 4 x 1 matrix stored as 1 x 4 has cols() equal to 4 there and gets RowNorm; after
      // the transposition it would have one column and get ColNorm.
      frame.Complete();
      MatrixSwarpClipTransformInPlace<T>(frame.Current(), alpha, beta, lower, upper,
                                         ParameterValueTypeToSwarpMatrixNormalizationForm(word),
                                         clip_then_swarp, first_subtract_min);
      return;
    }
    case Type::ROWMEANSUBTRACT:
    case Type::ROWVARIANCENORMALIZEMEANSUBTRACT:
    case Type::SIMPLEXROWPROJ:
      // These three commands read no parameters, so only the keyword is logged.
      MatrixTransformationSpec::LogTransformationName(frame.LoggerHandle(), keyword);
      frame.Complete();
      // The case labels admit just three types, so exactly one of these tests holds.
      if (type == Type::ROWMEANSUBTRACT) ApplyRowMeanSubtractInPlace(frame.Current());
      if (type == Type::ROWVARIANCENORMALIZEMEANSUBTRACT)
        ApplyRowMeanSubtractVarianceNormalizeInPlace(frame.Current());
      if (type == Type::SIMPLEXROWPROJ) ProjectMatrixRowsOntoSimplexMultiThreaded(&frame.Current());
      return;
    default:
      // A type outside this group is a dispatch mistake in the calling code, hence logic_error,
      // whereas conflicting parameters raise invalid_argument.
      throw std::logic_error(DRIVER_MESSAGE("%s is not a row-wise command.", keyword));
  }
}

// The template is defined in this source file, so other translation units can link only against
// the scalar types instantiated here.
template void RunDenseRowwiseCommand<float>(Type, const Slots&, DenseFrame<float>&);
template void RunDenseRowwiseCommand<double>(Type, const Slots&, DenseFrame<double>&);

}  // namespace tarnella::transformation_drivers_internal
