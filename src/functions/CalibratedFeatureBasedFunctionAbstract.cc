#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "functions/calibrated_p2lin_function.h"
#include "functions/calibrated_rlog1p_function.h"
#include "utils/error_messages.h"

namespace tarnella {

const std::vector<std::string> CCFTypeNames = {"POW",   "SQRT",   "LOG1P", "RLOG1P", "ASINH", "ARCSINH",
                                               "MIN",   "EMIN",   "ATAN",  "ARCTAN", "TANH",  "BMIN",
                                               "P2LIN", "LINEAR", "IND",   "INVALID"};

const std::string CFBKeyCalibratedFeatureBasedFunction = "calibrated-feature-based-function";
const std::string CFBKeyCalibratedConcaveFunctions = "calibrated-concave-functions";
const std::string CFBKeyComponentGroups = "component-groups";
const std::string CFBKeyFeatureIndexRange = "feature-index-range";
const std::string CFBKeyPreexisting = "preexisting";
const std::string CFBKeyName = "name";
const std::string CFBKeyType = "type";
const std::string CFBKeyWeight = "weight";
const std::string CFBKeyComment = "comment";
const std::string CFBKeyShape = "shape";
const std::string CFBKeyMaxSaturationRatio = "max-saturation-ratio";
const std::string CFBKeySaturationSlope = "saturation-slope";
const std::string CFBKeyRedundancy = "redundancy";
const std::string CFBKeyLeftovers = "leftovers";
const std::string CFBKeySmoothness = "smoothness";

const std::string& CCFTypeName(CCFType type) { return CCFTypeNames[static_cast<int>(type)]; }

CCFType CCFTypeFromName(const std::string& name) {
  for (size_t code = 0; code < CCFTypeNames.size(); ++code) {
    if (CCFTypeNames[code] == name) return static_cast<CCFType>(code);
  }
  return CCFType::INVALID;
}

std::string CalibratedFeatureBasedFunctionAbstract::Description() const {
  return SubmodularFunction::Description();
}

namespace {

// The parameters of both specification forms, in the order in which they are checked, read and
// written into description keys. The JSON form names alpha "shape", gamma "max-saturation-ratio"
// and epsilon "saturation-slope".
enum Parameter { kAlpha, kGamma, kEpsilon, kRedundancy, kLeftovers, kSmoothness, kParameterCount };
constexpr const char* kParameterNames[kParameterCount] = {"alpha",      "gamma",     "epsilon",
                                                          "redundancy", "leftovers", "smoothness"};
const std::string& ParameterKey(int parameter) {
  static const std::string* const keys[kParameterCount] = {&CFBKeyShape,           &CFBKeyMaxSaturationRatio,
                                                           &CFBKeySaturationSlope, &CFBKeyRedundancy,
                                                           &CFBKeyLeftovers,       &CFBKeySmoothness};
  return *keys[parameter];
}

using ParameterValues = std::array<double, kParameterCount>;

struct AcceptedParameter {
  Parameter parameter;
  double default_value;
};

// The parameters each type takes, in parameter order, with their defaults (the same in both forms).
const std::vector<AcceptedParameter>& AcceptedParameters(CCFType type) {
  static const std::vector<AcceptedParameter> gamma_epsilon = {{kGamma, 1.0}, {kEpsilon, 0.001}};
  static const std::vector<AcceptedParameter> none;
  static const std::vector<AcceptedParameter> table[] = {
      /* POW */ {{kAlpha, 0.5}},
      /* SQRT */ none,
      /* LOG1P */ gamma_epsilon,
      /* RLOG1P */ {{kAlpha, 2.0}, {kGamma, 1.0}, {kEpsilon, 0.001}},
      /* ASINH */ gamma_epsilon,
      /* ARCSINH */ gamma_epsilon,
      /* MIN */ {{kGamma, 10.0}},
      /* EMIN */ gamma_epsilon,
      /* ATAN */ gamma_epsilon,
      /* ARCTAN */ gamma_epsilon,
      /* TANH */ gamma_epsilon,
      /* BMIN */ {{kAlpha, 1.0}, {kGamma, 10.0}, {kEpsilon, 0.001}},
      /* P2LIN */ {{kRedundancy, 0.95}, {kLeftovers, 0.01}, {kSmoothness, 0.1}},
      /* LINEAR */ none,
      /* IND */ none,
      /* INVALID */ none,
  };
  return table[static_cast<int>(type)];
}

bool Accepts(CCFType type, int parameter) {
  for (const AcceptedParameter& accepted : AcceptedParameters(type)) {
    if (accepted.parameter == parameter) return true;
  }
  return false;
}

// The shape of a type from its parameter values; the constructors make their own checks.
std::unique_ptr<CalibratedConcaveFunction> MakeConcaveFunction(CCFType type, const ParameterValues& v) {
  switch (type) {
    case CCFType::POW:
      return std::make_unique<CalibratedPOWFunction>(v[kAlpha]);
    case CCFType::SQRT:
      return std::make_unique<CalibratedSQRTFunction>();
    case CCFType::LOG1P:
      return std::make_unique<CalibratedLOG1PFunction>(v[kGamma], v[kEpsilon]);
    case CCFType::RLOG1P:
      return std::make_unique<CalibratedRLOG1PFunction>(v[kAlpha], v[kGamma], v[kEpsilon]);
    case CCFType::ASINH:
    case CCFType::ARCSINH:
      return std::make_unique<CalibratedARCSINHFunction>(v[kGamma], v[kEpsilon]);
    case CCFType::MIN:
      return std::make_unique<CalibratedMINFunction>(v[kGamma]);
    case CCFType::EMIN:
      return std::make_unique<CalibratedEMINFunction>(v[kGamma], v[kEpsilon]);
    case CCFType::ATAN:
    case CCFType::ARCTAN:
      return std::make_unique<CalibratedARCTANFunction>(v[kGamma], v[kEpsilon]);
    case CCFType::TANH:
      return std::make_unique<CalibratedTANHFunction>(v[kGamma], v[kEpsilon]);
    case CCFType::BMIN:
      return std::make_unique<CalibratedBMINFunction>(v[kAlpha], v[kGamma], v[kEpsilon]);
    case CCFType::P2LIN:
      return std::make_unique<CalibratedP2LINFunction>(
          P2LINRedundancyLeftoversSmoothness{v[kRedundancy], v[kLeftovers], v[kSmoothness]});
    case CCFType::LINEAR:
      return std::make_unique<CalibratedP2LINFunction>(P2LINBreakpoint{1, 1, 0});  // the identity
    case CCFType::IND:
      return std::make_unique<CalibratedINDFunction>();
    case CCFType::INVALID:
      break;
  }
  throw std::invalid_argument(SOURCE_MESSAGE("Invalid and unknown CCF type found."));
}

// ---- CCF specification strings

// A parameter holds this until the spec gives it; numbers in a spec are never negative, so every
// other negative value held is the marker of a computed-value key.
constexpr double kUnset = -1234567.0;

struct ComputedValueKey {
  const char* key;
  double marker;
};
// Keys 0 to 2 are redundancies, 3 to 5 smoothnesses. No key is a prefix of another.
constexpr ComputedValueKey kComputedValueKeys[] = {
    {"R_ONE_MINUS_ONE_OVER_N", -1234577.0},
    {"R_ONE_MINUS_K_OVER_2N", -1234587.0},
    {"R_ONE_MINUS_K_OVER_N", -1234597.0},
    {"S_K_OVER_N", -1234607.0},
    {"S_2K_OVER_N", -1234617.0},
    {"S_2_OVER_N", -1234627.0},
};
constexpr int kComputedValueKeyCount = sizeof(kComputedValueKeys) / sizeof(kComputedValueKeys[0]);

int ComputedValueKeyOfMarker(double marker) {
  for (int key = 0; key < kComputedValueKeyCount; ++key) {
    if (kComputedValueKeys[key].marker == marker) return key;
  }
  throw std::logic_error(SOURCE_MESSAGE("No computed-value key has the marker %.1f.", marker));
}

double ComputedValue(int key, int n, int k) {
  const double nd = n, kd = k;
  switch (key) {
    case 0:
      return 1 - 1 / nd;
    case 1:
      return 1 - kd / (2 * nd);
    case 2:
      return 1 - kd / nd;
    case 3:
      return kd / nd;
    case 4:
      return 2 * kd / nd;
    default:
      return 2 / nd;
  }
}

// Blanks are spaces and tabs only.
size_t SkipBlanks(const std::string& spec, size_t position) {
  while (position < spec.size() && (spec[position] == ' ' || spec[position] == '\t')) ++position;
  return position;
}

bool OccursAt(const std::string& spec, size_t position, const char* word) {
  return spec.compare(position, std::strlen(word), word) == 0;
}

// The first type name in table order that begins at `position`; INVALID when none does.
CCFType TypeAt(const std::string& spec, size_t position) {
  for (size_t code = 0; code < CCFTypeNames.size(); ++code) {
    if (OccursAt(spec, position, CCFTypeNames[code].c_str())) return static_cast<CCFType>(code);
  }
  return CCFType::INVALID;
}

int ParameterAt(const std::string& spec, size_t position) {
  for (int parameter = 0; parameter < kParameterCount; ++parameter) {
    if (OccursAt(spec, position, kParameterNames[parameter])) return parameter;
  }
  return -1;
}

int ComputedValueKeyAt(const std::string& spec, size_t position) {
  for (int key = 0; key < kComputedValueKeyCount; ++key) {
    if (OccursAt(spec, position, kComputedValueKeys[key].key)) return key;
  }
  return -1;
}

}  // namespace

std::unique_ptr<CalibratedConcaveFunction> CreateCCFFromStringSpec(const CCFStringSpecArguments& arguments) {
  const std::string& spec = arguments.spec;
  const char* const text = spec.c_str();
  size_t position = SkipBlanks(spec, 0);
  if (position == spec.size())
    throw std::invalid_argument(SOURCE_MESSAGE("Nothing found in CCF spec name '%s'", text));

  CCFType type = CCFType::INVALID;
  try {
    type = TypeAt(spec, position);
    if (type == CCFType::INVALID) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Can't find valid CCF type in prefix of string '%s'.", text + position));
    }
    const char* const keyword = CCFTypeName(type).c_str();
    position = SkipBlanks(spec, position + std::strlen(keyword));
    if (position == spec.size()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Nothing found past CCF name '%s' in specification", keyword));
    }
    if (spec[position] != '(') {
      // Quotes the spec from its second character on, wherever the keyword began.
      throw std::invalid_argument(
          SOURCE_MESSAGE("Expecting open paren '(' character at start of string '%s'.", text + 1));
    }
    position = SkipBlanks(spec, position + 1);
    if (position == spec.size()) {
      throw std::invalid_argument(SOURCE_MESSAGE("Premature end of CCF spec '%s' after '('.", text));
    }

    ParameterValues values;
    values.fill(kUnset);
    while (spec[position] != ')') {
      const int parameter = ParameterAt(spec, position);
      if (parameter < 0) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Invalid parameter name in CCF spec at current position '%s'.", text + position));
      }
      const char* const parameter_name = kParameterNames[parameter];
      position = SkipBlanks(spec, position + std::strlen(parameter_name));
      if (position == spec.size()) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Nothing found past CCF parameter name '%s' in specification", parameter_name));
      }
      if (spec[position] != '=') {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Expecting equals '=' character in CCF spec at current position '%s'.", text + position));
      }
      position = SkipBlanks(spec, position + 1);
      if (position == spec.size()) {
        throw std::invalid_argument(SOURCE_MESSAGE("Premature end of CCF spec '%s' after '='.", text));
      }
      const size_t value_position = position;
      try {
        const int key = ComputedValueKeyAt(spec, position);
        if (key >= 0) {
          values[parameter] = kComputedValueKeys[key].marker;
          position += std::strlen(kComputedValueKeys[key].key);
        } else {
          size_t used = 0;
          const double value = std::stod(spec.substr(position), &used);
          if (value < 0) {
            throw std::invalid_argument(
                SOURCE_MESSAGE("Invalid negative value %g in CCF spec '%s' given for parameter '%s'.", value,
                               text, parameter_name));
          }
          values[parameter] = value;
          position += used;
        }
      } catch (...) {
        std::throw_with_nested(std::runtime_error(
            SOURCE_MESSAGE("problem getting numeric or key value of string '%s' at current position.",
                           text + value_position)));
      }
      position = SkipBlanks(spec, position);
      if (position == spec.size()) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of CCF spec '%s' after final value.", text));
      }
      if (spec[position] == ',') {
        position = SkipBlanks(spec, position + 1);
        if (position == spec.size()) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Premature end of CCF spec '%s' after final comma.", text));
        }
      }
    }

    // Set is anything but the unset marker, NaN included.
    const auto is_set = [](double value) { return !(value == kUnset); };
    const auto refuse_forbidden_parameters = [&] {
      for (int parameter = 0; parameter < kParameterCount; ++parameter) {
        if (!Accepts(type, parameter) && is_set(values[parameter])) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("The %s ccf spec '%s' must not specify an '%s' parameter.", keyword, text,
                             kParameterNames[parameter]));
        }
      }
    };
    const auto refuse_computed_values = [&] {
      for (const AcceptedParameter& accepted : AcceptedParameters(type)) {
        const double value = values[accepted.parameter];
        if (is_set(value) && value < 0) {
          throw std::invalid_argument(SOURCE_MESSAGE(
              "The %s ccf spec '%s' must not specify a '%s' value for an '%s' parameter.", keyword, text,
              kComputedValueKeys[ComputedValueKeyOfMarker(value)].key, kParameterNames[accepted.parameter]));
        }
      }
    };
    const auto resolve_computed_value = [&](int parameter, double marker) {
      const int key = ComputedValueKeyOfMarker(marker);
      const char* const key_name = kComputedValueKeys[key].key;
      const bool accepted = parameter == kRedundancy ? key <= 2 : key >= 3;
      if (!accepted) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "The %s ccf spec '%s', trying set an invalid computed value '%s' for parameter '%s'.", keyword,
            text, key_name, kParameterNames[parameter]));
      }
      const int n = arguments.n;
      int k = arguments.k;
      if (n < 1 || n < k) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "The %s ccf spec '%s', trying set computed value '%s' for parameter '%s' with invalid "
            "ground set size n=%d and/or summary size k=%d.",
            keyword, text, key_name, kParameterNames[parameter], n, k));
      }
      if (k < 0) k = std::max(n + k + 1, 0);  // counts back from n; no overflow, since n >= 1
      return ComputedValue(key, n, k);
    };

    refuse_forbidden_parameters();
    // Only P2LIN computes values from n and k.
    if (type != CCFType::SQRT && type != CCFType::LINEAR && type != CCFType::IND && type != CCFType::P2LIN) {
      refuse_computed_values();
    }
    for (const AcceptedParameter& accepted : AcceptedParameters(type)) {
      if (!is_set(values[accepted.parameter])) values[accepted.parameter] = accepted.default_value;
    }
    if (type == CCFType::P2LIN) {
      // A key given for leftovers is left to the constructor's range check.
      for (const int parameter : {kRedundancy, kSmoothness}) {
        if (values[parameter] < 0) values[parameter] = resolve_computed_value(parameter, values[parameter]);
      }
    }
    return MakeConcaveFunction(type, values);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE("%s CCF, problem creating CCF with spec '%s'.", CCFTypeName(type).c_str(), text)));
  }
}

// ---- CCF objects of a CFB JSON specification

double ExtractRealValuedParameterFromCCF(const nlohmann::json& ccf, const std::string& type_name,
                                         const std::string& name, const std::string& key,
                                         double default_value) {
  if (!ccf.is_object()) return default_value;
  const auto member = ccf.find(key);
  if (member == ccf.end()) return default_value;
  if (member->is_number()) return member->get<double>();
  // Booleans, nulls, arrays and objects fail here with the JSON library's own type error.
  const std::string value = member->get<std::string>();
  throw std::runtime_error(
      SOURCE_MESSAGE("CCF of type '%s' named '%s' for parameter '%s' has invalid value '%s'.",
                     type_name.c_str(), name.c_str(), key.c_str(), value.c_str()));
}

int CalibratedFeatureBasedFunctionAbstract::ProcessCCFSpecification(
    int position, const nlohmann::json& ccf, const std::string& name, bool weight_allowed,
    std::unordered_map<std::string, int>& name_to_index,
    std::unordered_map<std::string, int>& description_to_index,
    std::vector<std::unique_ptr<CalibratedConcaveFunction>>& ccfs) {
  const char* const list = CFBKeyCalibratedConcaveFunctions.c_str();
  const auto type_member = ccf.is_object() ? ccf.find(CFBKeyType) : ccf.end();
  if (!ccf.is_object() || type_member == ccf.end() || !type_member->is_string()) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "CFB JSON specification %s object list, object in position %d must have a string CCF type.", list,
        position));
  }
  const std::string& type_name = type_member->get_ref<const std::string&>();
  const CCFType type = CCFTypeFromName(type_name);
  if (type == CCFType::INVALID) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "CFB JSON specification %s object list, object in position %d, type '%s' is not valid CCF type.",
        list, position, type_name.c_str()));
  }
  if (type == CCFType::LINEAR)
    throw std::runtime_error(SOURCE_MESSAGE("Invalid and unknown CCF type found."));

  // Every key is checked before any value is read; the object iterates in ascending key order.
  const std::vector<AcceptedParameter>& accepted = AcceptedParameters(type);
  for (auto member = ccf.begin(); member != ccf.end(); ++member) {
    const std::string& key = member.key();
    bool known = key == CFBKeyName || key == CFBKeyType || key == CFBKeyComment ||
                 (weight_allowed && key == CFBKeyWeight);
    for (const AcceptedParameter& parameter : accepted)
      known = known || key == ParameterKey(parameter.parameter);
    if (!known) {
      throw std::runtime_error(SOURCE_MESSAGE("CCF of type '%s' named '%s' has invalid parameter named '%s'.",
                                              type_name.c_str(), name.c_str(), key.c_str()));
    }
  }

  ParameterValues values{};
  std::string description = type_name;
  for (const AcceptedParameter& parameter : accepted) {
    const double value = ExtractRealValuedParameterFromCCF(
        ccf, type_name, name, ParameterKey(parameter.parameter), parameter.default_value);
    values[parameter.parameter] = value;
    char formatted[100];
    std::snprintf(formatted, sizeof(formatted), "%.16g", value);
    description += formatted;
  }

  const std::function<std::unique_ptr<CalibratedConcaveFunction>()> factory =
      [type, values]() -> std::unique_ptr<CalibratedConcaveFunction> {
    // A power of exactly one half is the square root, which has a cheaper form of its own.
    if (type == CCFType::POW && values[kAlpha] == 0.5) return std::make_unique<CalibratedSQRTFunction>();
    return MakeConcaveFunction(type, values);
  };

  // The object is built before any container changes, so a failure leaves all three as they were.
  const auto register_function = [&]() -> int {
    const auto described = description_to_index.find(description);
    if (described != description_to_index.end()) {
      if (name_to_index.count(name) != 0) {
        throw std::runtime_error(
            SOURCE_MESSAGE("CCF of type '%s' named '%s', must be unique, but is specified more than once.",
                           type_name.c_str(), name.c_str()));
      }
      name_to_index.emplace(name, described->second);
      return described->second;
    }
    std::unique_ptr<CalibratedConcaveFunction> created = factory();
    const int index = static_cast<int>(ccfs.size());
    if (ccfs.size() == ccfs.capacity()) ccfs.reserve(2 * ccfs.size() + 1);  // so that the append cannot fail
    description_to_index.emplace(description, index);
    try {
      name_to_index[name] = index;
    } catch (...) {
      description_to_index.erase(description);
      throw;
    }
    ccfs.push_back(std::move(created));
    return index;
  };
  return register_function();
}

}  // namespace tarnella
