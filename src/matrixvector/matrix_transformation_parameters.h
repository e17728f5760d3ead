// Typed access to the parameter slots of a parsed transformation command, the conversions of value
// words to the in-place kernels' enumerations, and the range checks and scale conversions that the
// drivers apply to user-facing parameters. Nothing here keeps state.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_PARAMETERS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_PARAMETERS_H

#include <any>
#include <utility>
#include <vector>

#include "matrixvector/matrix_transformation_enums.h"
#include "matrixvector/matrix_transformation_language.h"

namespace tarnella {

// The value a command gave `parameter`, or `default_value` when its slot is empty. A value of the wrong
// type throws std::runtime_error naming the parameter. Instances: std::string, double, bool,
// MatrixTransformationSpec::ParameterValueType, and the specialisations int (an integral number within
// the range of int), ReSymmetrizationForm and MatrixScalarNormalizationForm (converted value words).
template <typename T>
T ReturnAssignedParameter(TransformationParameter parameter, const std::vector<std::any>& slots,
                          T default_value);
template <>
int ReturnAssignedParameter<int>(TransformationParameter parameter, const std::vector<std::any>& slots,
                                 int default_value);
template <>
matrixinplacetransformations::ReSymmetrizationForm
ReturnAssignedParameter<matrixinplacetransformations::ReSymmetrizationForm>(
    TransformationParameter parameter, const std::vector<std::any>& slots,
    matrixinplacetransformations::ReSymmetrizationForm default_value);
template <>
matrixinplacetransformations::MatrixScalarNormalizationForm
ReturnAssignedParameter<matrixinplacetransformations::MatrixScalarNormalizationForm>(
    TransformationParameter parameter, const std::vector<std::any>& slots,
    matrixinplacetransformations::MatrixScalarNormalizationForm default_value);

matrixinplacetransformations::ReSymmetrizationForm ParameterValueTypeToReSymmetrizationForm(
    MatrixTransformationSpec::ParameterValueType word);
matrixinplacetransformations::MatrixScalarNormalizationForm ParameterValueTypeToMatrixScalarNormalizationForm(
    MatrixTransformationSpec::ParameterValueType word);
matrixinplacetransformations::SwarpMatrixNormalizationForm ParameterValueTypeToSwarpMatrixNormalizationForm(
    MatrixTransformationSpec::ParameterValueType word);

// Returns `value` when low <= value <= high; throws std::invalid_argument otherwise, NaN included.
double EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(double value, double low, double high);

// Maps a user value in [-100, 100] to a positive internal parameter that falls as the value rises:
// -100 gives 1e10, 0 gives 1, 100 gives 1e-10.
double FriendlyToInternalParameterInvertedConversion(double value);

// A fulcrum in [0, 100] as a fraction in [0, 1].
double FulcrumToBeta(double fulcrum);

// The swarp steepness and fulcrum (alpha, beta) of a SWARPCLIP command, or of a GRAVITY command
// (any other type) through its gravity and fulcrum. Shared by every driver.
std::pair<double, double> ReadSwarpClipParametersLambda(int type, const std::vector<std::any>& slots);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_PARAMETERS_H
