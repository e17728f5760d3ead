/*
 * Turns the loosely typed slots of a parsed command into the typed values that numeric code needs.
 * A getter looks up a slot by parameter index, hands back the caller's default if the slot is
 * empty, and otherwise insists on the stored type before converting. Slots holding a value word go
 * on through a switch that maps the word to an enum of the in-place transformations and refuses
 * words with no counterpart there. A further group of functions checks ranges and rescales
 * user-facing numbers, ending in the alpha and beta pair for the swarp-clip family. Nothing here
 * keeps state, and bad input is reported by exception.
 */
#include "matrixvector/matrix_transformation_parameters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "utils/error_messages.h"

namespace tarnella {

using matrixinplacetransformations::MatrixScalarNormalizationForm;
using matrixinplacetransformations::ReSymmetrizationForm;
using matrixinplacetransformations::SwarpMatrixNormalizationForm;
using ParameterValueType = MatrixTransformationSpec::ParameterValueType;

namespace {

// The word a type-mismatch message uses for the requested type.
template <typename T>
constexpr const char* TypeWord() {
  // The match is on the exact type, so a getter instantiated for a type without a branch here
  // would report "Unknown type" in its message.
  if constexpr (std::is_same_v<T, bool>) return "Boolean";
  if constexpr (std::is_same_v<T, int>) return "int";
  if constexpr (std::is_same_v<T, float>) return "float";
  if constexpr (std::is_same_v<T, double>) return "double";
  if constexpr (std::is_same_v<T, std::string>) return "string";
  if constexpr (std::is_same_v<T, ParameterValueType>) return "parameter value";
  return "Unknown type";
}

// The slot of `parameter`; null when the command did not give it.
const std::any* GivenSlot(TransformationParameter parameter, const std::vector<std::any>& slots) {
  const size_t index = static_cast<size_t>(parameter);
  // A vector shorter than the parameter index counts as "not given" rather than as an error. The
  // pointer returned below refers into the caller's vector, so it must be used before that vector
  // changes.
  if (index >= slots.size() || !slots[index].has_value()) return nullptr;
  return &slots[index];
}

// Every form reports under one name: the compiler's name of a specialisation carries its arguments.
constexpr const char* kGetterName = "ReturnAssignedParameter";

}  // namespace

// General form, for types that are stored in a slot exactly as requested. The default is returned
// as it stands, so a caller can use an out-of-range default as a "not given" mark.
template <typename T>
T ReturnAssignedParameter(TransformationParameter parameter, const std::vector<std::any>& slots,
                          T default_value) {
  const std::any* slot = GivenSlot(parameter, slots);
  if (slot == nullptr) return default_value;
  // No conversion is attempted: a number is held as double, so asking for a string where the user
  // wrote 3 throws. Once this test passes, the cast below cannot fail, and it returns a copy
  // independent of the slot.
  if (slot->type() != typeid(T)) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, kGetterName, __LINE__,
                                               "%s parameter needs to be a %s type.",
                                               TransformationParameterName(parameter), TypeWord<T>()));
  }
  return std::any_cast<T>(*slot);
}

// Numbers are stored as double, so the general form would reject every one of them for int; this
// form reads the double and narrows it.
template <>
int ReturnAssignedParameter<int>(TransformationParameter parameter, const std::vector<std::any>& slots,
                                 int default_value) {
  const std::any* slot = GivenSlot(parameter, slots);
  if (slot == nullptr) return default_value;
  // Only an integral number that int can hold: converting a larger one (or an infinity) is undefined.
  bool integral = false;
  double value = 0.0;
  if (slot->type() == typeid(double)) {
    value = std::any_cast<double>(*slot);
    double whole;
    // The fraction test alone would let an infinity through, since modf gives it a zero fraction;
    // the bounds stop it. NaN fails the comparison with zero. So 3.0 yields 3, while 2.5 and
    // 2147483648.0 are refused.
    integral = std::modf(value, &whole) == 0.0 && value >= -2147483648.0 && value <= 2147483647.0;
  }
  if (!integral) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, kGetterName, __LINE__,
                                               "%s parameter needs to be of integer type.",
                                               TransformationParameterName(parameter)));
  }
  return static_cast<int>(value);
}

// Two kinds of failure can leave this form: runtime_error if the slot holds something other than a
// value word, and invalid_argument from the converter if the word names no symmetrization.
template <>
ReSymmetrizationForm ReturnAssignedParameter<ReSymmetrizationForm>(TransformationParameter parameter,
                                                                   const std::vector<std::any>& slots,
                                                                   ReSymmetrizationForm default_value) {
  const std::any* slot = GivenSlot(parameter, slots);
  if (slot == nullptr) return default_value;
  if (slot->type() != typeid(ParameterValueType)) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, kGetterName, __LINE__,
                                               "%s parameter needs to be a resymmetrization form.",
                                               TransformationParameterName(parameter)));
  }
  return ParameterValueTypeToReSymmetrizationForm(std::any_cast<ParameterValueType>(*slot));
}

template <>
MatrixScalarNormalizationForm ReturnAssignedParameter<MatrixScalarNormalizationForm>(
    TransformationParameter parameter, const std::vector<std::any>& slots,
    MatrixScalarNormalizationForm default_value) {
  const std::any* slot = GivenSlot(parameter, slots);
  if (slot == nullptr) return default_value;
  if (slot->type() != typeid(ParameterValueType)) {
    throw std::runtime_error(MakeSourceMessage(__FILE_NAME__, kGetterName, __LINE__,
                                               "%s parameter needs to be a scalar normalization type.",
                                               TransformationParameterName(parameter)));
  }
  return ParameterValueTypeToMatrixScalarNormalizationForm(std::any_cast<ParameterValueType>(*slot));
}

// The general template is defined in this source file, so other files can link only against the
// types instantiated here. A new slot type needs a line of its own, or a specialisation like those
// above.
template std::string ReturnAssignedParameter<std::string>(TransformationParameter,
                                                          const std::vector<std::any>&, std::string);
template double ReturnAssignedParameter<double>(TransformationParameter, const std::vector<std::any>&,
                                                double);
template bool ReturnAssignedParameter<bool>(TransformationParameter, const std::vector<std::any>&, bool);
template ParameterValueType ReturnAssignedParameter<ParameterValueType>(TransformationParameter,
                                                                        const std::vector<std::any>&,
                                                                        ParameterValueType);

// Accepts five words; any other, such as PNorm or Trace, throws instead of falling back to a
// default form.
ReSymmetrizationForm ParameterValueTypeToReSymmetrizationForm(ParameterValueType word) {
  using namespace matrixinplacetransformations;
  switch (word) {
    case ParameterValueType::Mean:
      return RESYMMETRIZE_MEAN;
    case ParameterValueType::Min:
      return RESYMMETRIZE_MIN;
    case ParameterValueType::Max:
      return RESYMMETRIZE_MAX;
    case ParameterValueType::Sum:
      return RESYMMETRIZE_SUM;
    case ParameterValueType::Prod:
      return RESYMMETRIZE_PRODUCT;
    default:
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ParameterValueType to convert to symmetrization form."));
  }
}

MatrixScalarNormalizationForm ParameterValueTypeToMatrixScalarNormalizationForm(ParameterValueType word) {
  using namespace matrixinplacetransformations;
  switch (word) {
    case ParameterValueType::Mean:
      return NORMALIZE_BY_MEAN;
    case ParameterValueType::Min:
      return NORMALIZE_BY_MINIMUM;
    case ParameterValueType::Max:
      return NORMALIZE_BY_MAXIMUM;
    case ParameterValueType::Sum:
      return NORMALIZE_BY_SUM;
    case ParameterValueType::Prod:
      return NORMALIZE_BY_PRODUCT;
    case ParameterValueType::PNorm:
      return NORMALIZE_BY_PNORM;
    case ParameterValueType::Trace:
      return NORMALIZE_BY_TRACE;
    // None is a legitimate choice meaning no scaling, unlike NoNorm, which belongs to the swarp
    // forms and is refused here.
    case ParameterValueType::None:
      return NO_NORMALIZATION;
    default:
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ParameterValueType to convert to matrix scalar normalization form."));
  }
}

// No getter specialisation returns this enum, so the slot has to be read as a ParameterValueType
// first and the word passed in here.
SwarpMatrixNormalizationForm ParameterValueTypeToSwarpMatrixNormalizationForm(ParameterValueType word) {
  using namespace matrixinplacetransformations;
  switch (word) {
    case ParameterValueType::RowNorm:
      return ROWNORM;
    case ParameterValueType::ColNorm:
      return COLNORM;
    case ParameterValueType::AllNorm:
      return ALLNORM;
    case ParameterValueType::NoNorm:
      return NONORM;
    default:
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ParameterValueType to convert to Swarp normalization form."));
  }
}

// Both bounds are allowed, and the value comes back unchanged so the check can sit inside a larger
// expression.
double EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(double value, double low, double high) {
  // Written so that NaN fails: a NaN sparsity would otherwise reach an undefined conversion.
  if (!(low <= value && value <= high)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Value {} must be in the range [{},{}].", value, low, high)));
  }
  return value;
}

// Maps a scale of -100 to 100 onto a positive factor that falls as the input rises: -50 gives
// 200/50 - 1 = 3, 0 gives 1, and 50 gives about 0.333.
double FriendlyToInternalParameterInvertedConversion(double value) {
  constexpr double kLow = -100.0;
  constexpr double kHigh = 100.0;
  constexpr double kLargest = 1e10;
  constexpr double kSmallest = 1e-10;
  if (value < kLow || value > kHigh) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("Invalid parameter value of {}, must be in the range [{},{}].", value, kLow, kHigh)));
  }
  // Leaving here also keeps the division below from having a zero divisor.
  if (!(value > kLow)) return kLargest;  // -100 itself, and NaN
  const double internal = 200.0 / (value + 100.0) - 1.0;
  // Inputs just above -100 can still give a quotient beyond the cap, so it is applied again to
  // keep the result from exceeding the value for -100.
  if (internal > kLargest) return kLargest;
  // An input of 100 gives exactly 0, which the floor raises to 1e-10, so the result stays strictly
  // positive.
  return std::max(internal, kSmallest);
}

// Rescales a percentage to a fraction: 50 becomes 0.5.
double FulcrumToBeta(double fulcrum) {
  if (fulcrum < 0.0 || fulcrum > 100.0) {
    throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(
        fmt::format("Invalid fulcrum value of {}, must be in the range [{},{}].", fulcrum, 0.0, 100.0)));
  }
  return fulcrum / 100.0;
}

// Returns alpha first, then beta. Any type other than SWARPCLIP is read through gravity and
// fulcrum, so the caller must pass a type for which those parameters make sense.
std::pair<double, double> ReadSwarpClipParametersLambda(int type, const std::vector<std::any>& slots) {
  using P = TransformationParameter;
  if (type == static_cast<int>(MatrixTransformationType::SWARPCLIP)) {
    const double beta = ReturnAssignedParameter<double>(P::beta, slots, 0.5);
    const double alpha = ReturnAssignedParameter<double>(P::alpha, slots, 1.0);
    return {alpha, beta};
  }
  // The defaults agree with the direct branch: gravity 0 converts to alpha 1 and fulcrum 50 to
  // beta 0.5.
  const double gravity = ReturnAssignedParameter<double>(P::gravity, slots, 0.0);
  const double fulcrum = ReturnAssignedParameter<double>(P::fulcrum, slots, 50.0);
  double alpha;
  double beta;
  try {
    alpha = FriendlyToInternalParameterInvertedConversion(gravity);
  } catch (...) {
    // The new exception names the parameter and carries the range error nested inside it, so a
    // handler that unwraps nested exceptions can show both. A slot of the wrong type throws
    // earlier, outside this try, and is not wrapped.
    std::throw_with_nested(std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Invalid gravity value of {}.", gravity))));
  }
  try {
    beta = FulcrumToBeta(fulcrum);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        SOURCE_MESSAGE_FROM_STRING(fmt::format("Invalid fulcrum value of {}.", fulcrum))));
  }
  return {alpha, beta};
}

}  // namespace tarnella
