/*
 * Builds calibrated concave functions from a string form or a JSON form, and fits component
 * weights to a target set function. The string form is read by a cursor moving through the spec;
 * the JSON form becomes a list of functions, a list of (feature, function index) pairs and a
 * parallel list of weights. Both forms share one table of accepted parameters and defaults and one
 * factory chosen by type. While JSON is read, two maps, from name and from description to index,
 * let entries share a function. The learning part evaluates components and target on random and
 * greedy subsets, one matrix row per subset, then runs a regression.
 */
#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/stochasticAcceleratedGreedyMax.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/calibrated_p2lin_function.h"
#include "functions/calibrated_rlog1p_function.h"
#include "matrixvector/linear_regression.h"
#include "sets/RandomSubsets.h"
#include "sets/RangeSet.h"
#include "sets/StringIntRange.h"
#include "sets/UnorderedHashSet.h"
#include "utils/TARNELLAException.h"
#include "utils/error_messages.h"
#include "utils/other_string_utils.h"

namespace tarnella {

// The position of a name is the numeric value of its CCFType, because lookups cast between the two
// in both directions. A new type needs its name here, its enumerator and its row in
// AcceptedParameters at the same position. No name is a prefix of another, which the prefix
// matching in TypeAt relies on.
const std::vector<std::string> CCFTypeNames = {"POW",   "SQRT",   "LOG1P", "RLOG1P", "ASINH", "ARCSINH",
                                               "MIN",   "EMIN",   "ATAN",  "ARCTAN", "TANH",  "BMIN",
                                               "P2LIN", "LINEAR", "IND",   "INVALID"};

// These are the member names of the JSON form. The parameter keys among them are reached through
// ParameterKey, the others are looked up directly while the document is walked.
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

// The enumerator is used as an index without a range check, so it must be one that has a name in
// the table. The returned reference is to the table's own string and stays valid while the program
// runs, which lets callers keep its c_str().
const std::string& CCFTypeName(CCFType type) { return CCFTypeNames[static_cast<int>(type)]; }

// The whole name must match, with case. An unknown name and the literal text "INVALID" both give
// INVALID, so callers need a single test.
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
// Names used by the string form, indexed by Parameter. ParameterAt takes the first name that
// matches as a prefix, so a name added here must not begin with another one.
constexpr const char* kParameterNames[kParameterCount] = {"alpha",      "gamma",     "epsilon",
                                                          "redundancy", "leftovers", "smoothness"};
// Gives the JSON key for a parameter, the counterpart of kParameterNames. The array follows the
// order of the Parameter enum and holds pointers to the key constants, so no string is copied.
const std::string& ParameterKey(int parameter) {
  static const std::string* const keys[kParameterCount] = {&CFBKeyShape,           &CFBKeyMaxSaturationRatio,
                                                           &CFBKeySaturationSlope, &CFBKeyRedundancy,
                                                           &CFBKeyLeftovers,       &CFBKeySmoothness};
  return *keys[parameter];
}

using ParameterValues = std::array<double, kParameterCount>;

// One entry of a type's parameter list: which slot of ParameterValues it fills, and the value used
// when the specification does not give it.
struct AcceptedParameter {
  Parameter parameter;
  double default_value;
};

// The parameters each type takes, in parameter order, with their defaults (the same in both forms).
const std::vector<AcceptedParameter>& AcceptedParameters(CCFType type) {
  // The two shared lists are copied into the table below, so they have to be initialised before
  // it.
  static const std::vector<AcceptedParameter> gamma_epsilon = {{kGamma, 1.0}, {kEpsilon, 0.001}};
  static const std::vector<AcceptedParameter> none;
  // Rows follow the order of CCFType, since the type is cast to the row index; a row out of place
  // would give a type the parameters of its neighbour. An empty row means that the type takes no
  // parameters. The aliases ASINH and ARCSINH, and ATAN and ARCTAN, have equal rows.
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

// Searches the type's row, which has at most three entries. It is used to find parameters that
// were given but do not belong to the type.
bool Accepts(CCFType type, int parameter) {
  for (const AcceptedParameter& accepted : AcceptedParameters(type)) {
    if (accepted.parameter == parameter) return true;
  }
  return false;
}

// The shape of a type from its parameter values; the constructors make their own checks.
std::unique_ptr<CalibratedConcaveFunction> MakeConcaveFunction(CCFType type, const ParameterValues& v) {
  // Each case reads only the values that AcceptedParameters lists for its type, so the other slots
  // may still hold a placeholder. There is no default label: INVALID and a value outside the enum
  // both end at the throw below. When a type gains a parameter, its table row and its case must
  // change together.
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

// Pairs a keyword of the string form with the negative number that stands for it in a
// ParameterValues slot. For example, redundancy=R_ONE_MINUS_K_OVER_N stores -1234597.0 until the
// real value is worked out from n and k.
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

// Comparing doubles with == is exact here, because the markers are whole numbers that a double
// represents exactly and they are only copied, never computed with. A value that is no marker
// means a mistake in the calling code, hence logic_error.
int ComputedValueKeyOfMarker(double marker) {
  for (int key = 0; key < kComputedValueKeyCount; ++key) {
    if (kComputedValueKeys[key].marker == marker) return key;
  }
  throw std::logic_error(SOURCE_MESSAGE("No computed-value key has the marker %.1f.", marker));
}

// The cases follow the order of kComputedValueKeys, with the default covering key 5. For n=100 and
// k=10 the keys 0 to 5 give 0.99, 0.95, 0.9, 0.1, 0.2 and 0.02. The caller must make sure that n
// is at least 1, as each formula divides by it.
double ComputedValue(int key, int n, int k) {
  // Converted first so that the divisions are not integer divisions, which would turn 10/100 into
  // 0.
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

bool OccursAt(const std::string& spec, size_t position, const char* word) {
  // compare() shortens the range to what is left of the spec, so a word longer than the rest
  // simply does not match. A position beyond the end would throw out_of_range; callers pass a
  // position they have already compared with the size.
  return spec.compare(position, std::strlen(word), word) == 0;
}

// The first type name in table order that begins at `position`; INVALID when none does.
CCFType TypeAt(const std::string& spec, size_t position) {
  // Only the start of the text is matched, and what follows is left to the caller: "POWER(" is
  // taken as POW and then fails the test for the open paren. The match is anchored at the
  // position, so "EMIN" is not mistaken for MIN.
  for (size_t code = 0; code < CCFTypeNames.size(); ++code) {
    if (OccursAt(spec, position, CCFTypeNames[code].c_str())) return static_cast<CCFType>(code);
  }
  return CCFType::INVALID;
}

// Returns the Parameter whose name begins at the position, or -1 when none does.
int ParameterAt(const std::string& spec, size_t position) {
  for (int parameter = 0; parameter < kParameterCount; ++parameter) {
    if (OccursAt(spec, position, kParameterNames[parameter])) return parameter;
  }
  return -1;
}

// Returns an index into kComputedValueKeys, or -1 when the text does not begin with a key and
// should be read as a number.
int ComputedValueKeyAt(const std::string& spec, size_t position) {
  for (int key = 0; key < kComputedValueKeyCount; ++key) {
    if (OccursAt(spec, position, kComputedValueKeys[key].key)) return key;
  }
  return -1;
}

}  // namespace

// Reads a spec such as "BMIN(alpha=1, gamma=5)" in three stages: find the type, collect the given
// values into slots, then check them, fill in defaults and build the object. After each skip of
// blanks the position is compared with the size before a character is read. A failure past the
// first check is rethrown as a runtime_error that quotes the spec, with the cause nested inside
// it.
std::unique_ptr<CalibratedConcaveFunction> CreateCCFFromStringSpec(const CCFStringSpecArguments& arguments) {
  const std::string& spec = arguments.spec;
  const char* const text = spec.c_str();
  size_t position = SkipSpacesAndTabs(spec, 0);
  if (position == spec.size())
    throw std::invalid_argument(SOURCE_MESSAGE("Nothing found in CCF spec name '%s'", text));

  // Declared outside the try so that the handler at the end can name the type. It is still INVALID
  // there if the type itself could not be read.
  CCFType type = CCFType::INVALID;
  try {
    type = TypeAt(spec, position);
    if (type == CCFType::INVALID) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Can't find valid CCF type in prefix of string '%s'.", text + position));
    }
    const char* const keyword = CCFTypeName(type).c_str();
    position = SkipSpacesAndTabs(spec, position + std::strlen(keyword));
    if (position == spec.size()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Nothing found past CCF name '%s' in specification", keyword));
    }
    if (spec[position] != '(') {
      // Quotes the spec from its second character on, wherever the keyword began.
      throw std::invalid_argument(
          SOURCE_MESSAGE("Expecting open paren '(' character at start of string '%s'.", text + 1));
    }
    position = SkipSpacesAndTabs(spec, position + 1);
    if (position == spec.size()) {
      throw std::invalid_argument(SOURCE_MESSAGE("Premature end of CCF spec '%s' after '('.", text));
    }

    ParameterValues values;
    // The placeholder keeps a parameter that was not given apart from one given as 0, which the
    // checks and the defaults further down depend on.
    values.fill(kUnset);
    // At the top of each pass the position is inside the spec and on a character that is not a
    // blank. A list with no parameters, as in "SQRT()", skips the loop. A parameter given twice
    // keeps its last value.
    while (spec[position] != ')') {
      const int parameter = ParameterAt(spec, position);
      if (parameter < 0) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Invalid parameter name in CCF spec at current position '%s'.", text + position));
      }
      const char* const parameter_name = kParameterNames[parameter];
      position = SkipSpacesAndTabs(spec, position + std::strlen(parameter_name));
      if (position == spec.size()) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Nothing found past CCF parameter name '%s' in specification", parameter_name));
      }
      if (spec[position] != '=') {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Expecting equals '=' character in CCF spec at current position '%s'.", text + position));
      }
      position = SkipSpacesAndTabs(spec, position + 1);
      if (position == spec.size()) {
        throw std::invalid_argument(SOURCE_MESSAGE("Premature end of CCF spec '%s' after '='.", text));
      }
      const size_t value_position = position;
      try {
        const int key = ComputedValueKeyAt(spec, position);
        if (key >= 0) {
          // The number cannot be computed yet, because whether this key is allowed depends on the
          // parameter and the type, and its value on n and k. The marker holds the place until
          // those checks have run.
          values[parameter] = kComputedValueKeys[key].marker;
          position += std::strlen(kComputedValueKeys[key].key);
        } else {
          size_t used = 0;
          // stod reads the longest number at the start of the text and reports its length in used.
          // From "0.5,gamma=2)" it takes 0.5 and used becomes 3, which leaves the cursor on the
          // comma. It throws when no number starts here or when the number is out of range.
          const double value = std::stod(spec.substr(position), &used);
          // This refusal is what lets later steps treat a negative slot as either unset or a
          // marker. Without it, a typed -1234577 would be taken for the key
          // R_ONE_MINUS_ONE_OVER_N.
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
      position = SkipSpacesAndTabs(spec, position);
      if (position == spec.size()) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of CCF spec '%s' after final value.", text));
      }
      if (spec[position] == ',') {
        position = SkipSpacesAndTabs(spec, position + 1);
        if (position == spec.size()) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Premature end of CCF spec '%s' after final comma.", text));
        }
      }
    }

    // Set is anything but the unset marker, NaN included.
    const auto is_set = [](double value) { return !(value == kUnset); };
    // Relies on unset slots still holding kUnset. For example, "MIN(alpha=2)" fails here because
    // MIN takes only gamma.
    const auto refuse_forbidden_parameters = [&] {
      for (int parameter = 0; parameter < kParameterCount; ++parameter) {
        if (!Accepts(type, parameter) && is_set(values[parameter])) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("The %s ccf spec '%s' must not specify an '%s' parameter.", keyword, text,
                             kParameterNames[parameter]));
        }
      }
    };
    // Any set value below zero is a marker at this point, so looking up its key for the message
    // succeeds.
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
    // Turns a marker into its value for P2LIN. Redundancy takes keys 0 to 2 and smoothness keys 3
    // to 5; any other pairing is refused before n and k are looked at.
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
      // A negative k passes this test whenever n is at least 1, and is converted afterwards. The
      // test also rules out a division by zero in ComputedValue.
      if (n < 1 || n < k) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "The %s ccf spec '%s', trying set computed value '%s' for parameter '%s' with invalid "
            "ground set size n=%d and/or summary size k=%d.",
            keyword, text, key_name, kParameterNames[parameter], n, k));
      }
      // With n=100, k=-1 becomes 100 and k=-10 becomes 91, while k=-200 would give -99 and is
      // raised to 0.
      if (k < 0) k = std::max(n + k + 1, 0);  // counts back from n; no overflow, since n >= 1
      return ComputedValue(key, n, k);
    };

    // The order of the steps matters: both refusals need the raw slots, the defaults must not
    // overwrite a given value, and markers must be resolved before the constructor sees the
    // numbers.
    refuse_forbidden_parameters();
    // Only P2LIN computes values from n and k.
    if (type != CCFType::SQRT && type != CCFType::LINEAR && type != CCFType::IND && type != CCFType::P2LIN) {
      refuse_computed_values();
    }
    // Only slots the type accepts are filled. The others keep kUnset, which the factory does not
    // read for this type.
    for (const AcceptedParameter& accepted : AcceptedParameters(type)) {
      if (!is_set(values[accepted.parameter])) values[accepted.parameter] = accepted.default_value;
    }
    if (type == CCFType::P2LIN) {
      // A key given for leftovers is left to the constructor's range check.
      for (const int parameter : {kRedundancy, kSmoothness}) {
        // The defaults are not negative, so a value below zero here can only be a marker.
        if (values[parameter] < 0) values[parameter] = resolve_computed_value(parameter, values[parameter]);
      }
    }
    return MakeConcaveFunction(type, values);
  } catch (...) {
    // Every failure in the block above, including one thrown by a constructor, arrives here and
    // becomes the nested cause of one message about the whole spec.
    std::throw_with_nested(std::runtime_error(
        SOURCE_MESSAGE("%s CCF, problem creating CCF with spec '%s'.", CCFTypeName(type).c_str(), text)));
  }
}

// ---- CCF objects of a CFB JSON specification

double ExtractRealValuedParameterFromCCF(const nlohmann::json& ccf, const std::string& type_name,
                                         const std::string& name, const std::string& key,
                                         double default_value) {
  // A value that is not an object and an object without the key both yield the default, so the
  // caller need not test for presence. A key that is present must hold a number; it is not
  // replaced by the default when its type is wrong.
  if (!ccf.is_object()) return default_value;
  const auto member = ccf.find(key);
  if (member == ccf.end()) return default_value;
  // Integer and floating-point JSON numbers are both accepted and converted to double.
  if (member->is_number()) return member->get<double>();
  // Booleans, nulls, arrays and objects fail here with the JSON library's own type error.
  const std::string value = member->get<std::string>();
  // Only a string gets this far, so a quoted number such as "0.5" is refused rather than parsed,
  // and the message can show its text.
  throw std::runtime_error(
      SOURCE_MESSAGE("CCF of type '%s' named '%s' for parameter '%s' has invalid value '%s'.",
                     type_name.c_str(), name.c_str(), key.c_str(), value.c_str()));
}

// Returns the index in ccfs of the function that a JSON object describes, adding a new one only
// when no earlier entry had the same description. The two maps and ccfs must stay in step: the
// indices stored in the maps are positions in ccfs, so the same three containers have to be passed
// for the whole document. The flag weight_allowed is true for entries inside a component group,
// where the caller has already read the weight.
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
  // LINEAR is refused in the JSON form, although CreateCCFFromStringSpec builds it.
  if (type == CCFType::LINEAR)
    throw std::runtime_error(SOURCE_MESSAGE("Invalid and unknown CCF type found."));

  // Every key is checked before any value is read; the object iterates in ascending key order.
  const std::vector<AcceptedParameter>& accepted = AcceptedParameters(type);
  // Name, type and comment are allowed for every type, and weight only where the caller permits
  // it. The rest must be in the type's parameter list, so "shape" is fine for POW but an error for
  // SQRT.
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

  // Slots the type does not accept stay 0 and are not read by the factory.
  ParameterValues values{};
  std::string description = type_name;
  for (const AcceptedParameter& parameter : accepted) {
    const double value = ExtractRealValuedParameterFromCCF(
        ccf, type_name, name, ParameterKey(parameter.parameter), parameter.default_value);
    values[parameter.parameter] = value;
    // The description is the type name followed by the values after defaults have been applied. A
    // POW entry without a shape and one with shape 0.5 both give "POW0.5" and therefore share one
    // object. A number in this format is far shorter than the buffer.
    char formatted[100];
    std::snprintf(formatted, sizeof(formatted), "%.16g", value);
    description += formatted;
  }

  // Creation is deferred so that an entry whose description is already known builds nothing. The
  // type and values are captured by value.
  const std::function<std::unique_ptr<CalibratedConcaveFunction>()> factory =
      [type, values]() -> std::unique_ptr<CalibratedConcaveFunction> {
    // A power of exactly one half is the square root, which has a cheaper form of its own.
    if (type == CCFType::POW && values[kAlpha] == 0.5) return std::make_unique<CalibratedSQRTFunction>();
    return MakeConcaveFunction(type, values);
  };

  // The object is built before any container changes, so a failure leaves all three as they were.
  const auto register_function = [&]() -> int {
    // The description is looked up first, because it decides whether an object is needed. When one
    // exists, a name already in the map is refused, and a new name becomes another way to reach
    // the same index.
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
    // The index is the place the new object will have once it is appended, so nothing may be added
    // to ccfs between here and the push_back.
    const int index = static_cast<int>(ccfs.size());
    // Growth from full asks for 1, 3, 7, 15 and so on, so reallocations stay rare even though the
    // capacity is managed by hand.
    if (ccfs.size() == ccfs.capacity()) ccfs.reserve(2 * ccfs.size() + 1);  // so that the append cannot fail
    description_to_index.emplace(description, index);
    // If the name cannot be stored, the description is taken out again, since it would otherwise
    // point at an index that has no object. The append comes last because, with room reserved,
    // moving a unique_ptr into the vector does not throw.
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

// CFB JSON specifications.

template <typename F>
void ReadCFBSpecFromJSONFile(const std::string& file_name, int num_features,
                             std::vector<std::unique_ptr<CalibratedConcaveFunction>>* ccfs,
                             std::vector<std::pair<int, int>>* associations, std::vector<F>* weights) {
  // Checked before the file is opened, so a wrong call is reported as such and not as a file
  // error.
  if (ccfs == nullptr || associations == nullptr || weights == nullptr)
    throw std::runtime_error(SOURCE_MESSAGE("Must specify all arguments to function but some are nullptr."));
  std::ifstream in;
  // With these bits set, a failed open throws and can be wrapped with the file name. Opening and
  // parsing have separate handlers because they raise different error types: CommandLineError for
  // a file that cannot be opened, InputDataError for content that cannot be read.
  in.exceptions(std::ifstream::failbit | std::ifstream::badbit);
  try {
    in.open(file_name);
  } catch (...) {
    std::throw_with_nested(exception::CommandLineError(
        SOURCE_MESSAGE("Error trying to open JSON file '%s'.", file_name.c_str())));
  }
  nlohmann::json document;
  try {
    in >> document;
  } catch (...) {
    std::throw_with_nested(exception::InputDataError(
        SOURCE_MESSAGE("Error reading through JSON file '%s'.", file_name.c_str())));
  }
  // The stream closes itself on every path; a failure to close a file only read means nothing.
  ExtractFeatureBasedSpecificationFromJSON<F>(document, num_features, ccfs, associations, weights);
}

// Fills ccfs with the functions, and associations with (feature, index into ccfs) pairs whose
// weights stand at the same positions in weights. The top-level function list is handled before
// the component groups, so that groups can refer to its names. Failures are reported by exceptions
// and the result is true otherwise. After an exception the outputs may hold the part that was read
// before it.
template <typename F>
bool ExtractFeatureBasedSpecificationFromJSON(const nlohmann::json& document, int num_features,
                                              std::vector<std::unique_ptr<CalibratedConcaveFunction>>* ccfs,
                                              std::vector<std::pair<int, int>>* associations,
                                              std::vector<F>* weights) {
  if (ccfs == nullptr || associations == nullptr || weights == nullptr)
    throw std::runtime_error(SOURCE_MESSAGE("Must specify all arguments to function but some are nullptr."));
  // ProcessCCFSpecification takes the current size of ccfs as the next index while the maps start
  // empty, so the outputs must start empty as well.
  ccfs->clear();
  associations->clear();
  weights->clear();

  // Top level: exactly one member, the function's specification object.
  int members = 0;
  // This walk works for any kind of JSON value: an object counts its members, an array its
  // elements, null counts as none and another single value as one. It stops at two because more
  // makes no difference.
  for (auto it = document.begin(); it != document.end() && members < 2; ++it) ++members;
  if (members >= 2) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "CFB JSON specification must contain only one calibrated feature based function specification."));
  }
  const char* const top_name = CFBKeyCalibratedFeatureBasedFunction.c_str();
  // Must come before the key is read below, since an empty object has no first member for begin()
  // to refer to.
  if (document.is_object() && members == 0) {
    throw std::runtime_error(
        SOURCE_MESSAGE("CFB JSON object specification must be a top level object named '%s'.", top_name));
  }
  // For any other kind of value the JSON library refuses to give a member name (invalid_iterator).
  if (document.begin().key() != CFBKeyCalibratedFeatureBasedFunction) {
    throw std::runtime_error(
        SOURCE_MESSAGE("CFB JSON object specification must be a top level object named '%s'.", top_name));
  }
  const nlohmann::json& spec = document.begin().value();
  if (!spec.is_object())
    throw std::runtime_error(SOURCE_MESSAGE("CFB JSON specification must contain an object specification."));

  // Both maps live for the whole document, so a group can share or name functions from the
  // top-level list and from earlier groups.
  std::unordered_map<std::string, int> name_to_index;
  std::unordered_map<std::string, int> description_to_index;
  int position = 0;  // counts every CCF entry of the document, references included

  const char* const list_key = CFBKeyCalibratedConcaveFunctions.c_str();
  // This list is optional. Its entries only define functions for later use; they create no
  // associations, which is why a weight is not allowed in them and why each must have a string
  // name.
  const auto top_list = spec.find(CFBKeyCalibratedConcaveFunctions);
  if (top_list != spec.end()) {
    if (!top_list->is_array()) {
      throw std::runtime_error(
          SOURCE_MESSAGE("CFB JSON specification %s object must contain an array of ccfs.", list_key));
    }
    for (const nlohmann::json& entry : *top_list) {
      if (!entry.is_object()) {
        throw std::runtime_error(SOURCE_MESSAGE(
            "CFB JSON specification %s object list must have object in position %d.", list_key, position));
      }
      const auto name = entry.find(CFBKeyName);
      if (name == entry.end() || !name->is_string()) {
        throw std::runtime_error(SOURCE_MESSAGE(
            "CFB JSON specification %s object list, object in position %d must have a string name.", list_key,
            position));
      }
      CalibratedFeatureBasedFunctionAbstract::ProcessCCFSpecification(
          position, entry, name->get_ref<const std::string&>(), false, name_to_index, description_to_index,
          *ccfs);
      ++position;
    }
  }

  const auto groups = spec.find(CFBKeyComponentGroups);
  if (groups == spec.end()) {
    throw std::runtime_error(
        SOURCE_MESSAGE("CFB JSON specification must have a %s section.", CFBKeyComponentGroups.c_str()));
  }
  int group_position = 0;
  // Walked as any container: array elements, object member values, nothing for null, else one group.
  for (const nlohmann::json& group : *groups) {
    if (!group.is_object() || !group.contains(CFBKeyName)) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "CFB JSON specification component group %d must have a component group name.", group_position));
    }
    const std::string group_name = group.at(CFBKeyName).get<std::string>();
    const auto range_text = group.find(CFBKeyFeatureIndexRange);
    if (range_text == group.end() || !range_text->is_string()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "CFB JSON specification component group '%s' must have a valid string feature index range.",
          group_name.c_str()));
    }
    const std::string& range_spec = range_text->get_ref<const std::string&>();
    // Held by pointer so that it can be constructed inside the try and still be used after it.
    std::unique_ptr<StringIntRange> range;
    try {
      range = std::make_unique<StringIntRange>(range_spec, num_features, 0);
    } catch (...) {
      std::throw_with_nested(exception::InputDataError(SOURCE_MESSAGE(
          "CFB JSON specification component group '%s' has invalid string feature index '%s' range for %d "
          "features.",
          group_name.c_str(), range_spec.c_str(), num_features)));
    }
    const auto items = group.find(CFBKeyCalibratedConcaveFunctions);
    if (items == group.end()) {
      throw std::runtime_error(
          SOURCE_MESSAGE("CFB JSON specification component group '%s' must have a ccf specification list.",
                         group_name.c_str()));
    }
    if (!items->is_array()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "CFB JSON specification component group '%s' must have a ccf specification as an array.",
          group_name.c_str()));
    }

    // The group's items are collected here first, so none of its associations are written until
    // all its items have been accepted.
    std::vector<std::pair<int, double>> group_items;
    group_items.reserve(items->size());
    int in_group = 0;
    for (const nlohmann::json& item : *items) {
      if (!item.is_object()) {
        throw std::runtime_error(SOURCE_MESSAGE(
            "CFB JSON specification component group '%s', ccf object list must have object in position %d.",
            group_name.c_str(), in_group));
      }
      // An item without a weight counts with 1. A weight of 0 is accepted, and the number test
      // comes first so that only numbers are compared with 0.
      double weight = 1.0;
      const auto weight_value = item.find(CFBKeyWeight);
      if (weight_value != item.end()) {
        if (!weight_value->is_number() || *weight_value < 0) {
          throw std::runtime_error(
              SOURCE_MESSAGE("CFB JSON specification component group '%s', ccf object %d has a non-numerical "
                             "or negative weight.",
                             group_name.c_str(), in_group));
        }
        weight = weight_value->get<double>();
      }
      int index;
      const auto preexisting = item.find(CFBKeyPreexisting);
      // An item with this key creates nothing. Its name must already be registered when the item
      // is reached, so a function defined later in the document cannot be referred to. Apart from
      // the weight, its other members are not looked at.
      if (preexisting != item.end()) {
        if (!preexisting->is_string()) {
          throw std::runtime_error(SOURCE_MESSAGE(
              "CFB JSON specification component group '%s', position %d preexisting name must be a string.",
              group_name.c_str(), in_group));
        }
        const std::string& name = preexisting->get_ref<const std::string&>();
        const auto found = name_to_index.find(name);
        if (found == name_to_index.end()) {
          throw std::runtime_error(SOURCE_MESSAGE(
              "CFB JSON specification component group '%s', preexisting name '%s' refers to nonexistent ccf "
              "object.",
              group_name.c_str(), name.c_str()));
        }
        index = found->second;
      } else {
        const auto given = item.find(CFBKeyName);
        // The running position makes generated names differ from one another. With two entries in
        // the top-level list, an unnamed first item of the first group becomes "<noname-2>". A
        // name that is not a string is replaced in the same way.
        const std::string name = given != item.end() && given->is_string()
                                     ? given->get<std::string>()
                                     : "<noname-" + std::to_string(position) + ">";
        index = CalibratedFeatureBasedFunctionAbstract::ProcessCCFSpecification(
            position, item, name, true, name_to_index, description_to_index, *ccfs);
      }
      // The same function may appear more than once in a group; each occurrence keeps its own
      // weight and gives its own association.
      group_items.emplace_back(index, weight);
      // in_group restarts at 0 for each group and is used in messages about the group, while
      // position runs on through the document.
      ++in_group;
      ++position;
    }

    // Feature-major: every item of the group for its lowest feature first.
    for (const int feature : *range) {
      // For features 0 and 1 and items (3, 1.0) and (5, 2.0), the pairs are (0,3), (0,5), (1,3),
      // (1,5) and the weights 1, 2, 1, 2. The two push operations must stay together, because a
      // pair and its weight are matched by position alone.
      for (const auto& [index, weight] : group_items) {
        associations->emplace_back(feature, index);
        weights->push_back(static_cast<F>(weight));
      }
    }
    ++group_position;
  }
  return true;
}

// The template bodies live in this source file, so code elsewhere can link only against the types
// instantiated here, float and double. Another weight type needs its own line for both functions.
template void ReadCFBSpecFromJSONFile<float>(const std::string&, int,
                                             std::vector<std::unique_ptr<CalibratedConcaveFunction>>*,
                                             std::vector<std::pair<int, int>>*, std::vector<float>*);
template void ReadCFBSpecFromJSONFile<double>(const std::string&, int,
                                              std::vector<std::unique_ptr<CalibratedConcaveFunction>>*,
                                              std::vector<std::pair<int, int>>*, std::vector<double>*);
template bool ExtractFeatureBasedSpecificationFromJSON<float>(
    const nlohmann::json&, int, std::vector<std::unique_ptr<CalibratedConcaveFunction>>*,
    std::vector<std::pair<int, int>>*, std::vector<float>*);
template bool ExtractFeatureBasedSpecificationFromJSON<double>(
    const nlohmann::json&, int, std::vector<std::unique_ptr<CalibratedConcaveFunction>>*,
    std::vector<std::pair<int, int>>*, std::vector<double>*);

// Learning feature weights.

namespace {

// The checks both operations share, raised in the name of `operation`.
void CheckTrainingSizes(const char* operation, int ll, int ul, int n, int number_of_random_samples) {
  // Guarantees 1 <= ll <= ul <= n for the code that follows, so at least one prefix size exists
  // and no subset larger than the ground set is asked for. The operation name comes from the
  // caller's __func__, so the message names the function the user called.
  if (ll < 1 || ll > ul || ul > n) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, operation, __LINE__,
        "Bad lower/upper limits, (ll=%d,ul=%d) but must have 0 < ll <= ul <= %d.", ll, ul, n));
  }
  if (number_of_random_samples < 0) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation, __LINE__,
                                                  "Must not have negative (=%d) number of random samples.",
                                                  number_of_random_samples));
  }
}

// The row count in 64 bits, so that no count of runs can wrap it; refuses 0 and more than fits an int.
int TrainingRowCount(const char* operation, int number_of_random_samples, int ll, int ul,
                     bool use_greedy_order, int number_of_stochastic_greedy_runs) {
  // Each greedy order supplies one row for each size from ll to ul. With ll=5, ul=10, 100 random
  // samples, the greedy order and 3 stochastic runs, that is 100 + 6 + 18 = 124 rows. The result
  // has to agree with what TrainingRowWriter writes, as the matrices are sized from it.
  const int64_t per_order = static_cast<int64_t>(ul) - ll + 1;
  const int64_t m = static_cast<int64_t>(number_of_random_samples) + (use_greedy_order ? per_order : 0) +
                    per_order * number_of_stochastic_greedy_runs;
  if (m > INT_MAX) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation, __LINE__,
                                                  "Training set of %lld rows is too large.",
                                                  static_cast<long long>(m)));
  }
  // Since per_order is at least 1, the sum is 0 only when no random samples, no greedy order and
  // no stochastic runs were asked for. Callers have already refused negative counts.
  if (m == 0) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, operation, __LINE__, "Must specify a non-empty training set."));
  }
  return static_cast<int>(m);
}

// Writes the training rows into X and y from row 0 upwards; X has F columns, or F + 1 with the
// constant column.
class TrainingRowWriter {
 public:
  // Keeps references and pointers, so the functions and matrices must outlive the writer. X and y
  // must already have their final size, because rows are written by index and nothing grows. The
  // write methods may be called in any order; each continues at the row where the last one
  // stopped.
  TrainingRowWriter(const char* operation, const CalibratedFeatureBasedFunctionAbstract& feature_function,
                    const SubmodularFunction& target, int ll, int ul, bool with_constant_column,
                    RowMajorMatrix<double>* X, Eigen::VectorXd* y)
      : operation_(operation),
        feature_function_(feature_function),
        target_(target),
        ll_(ll),
        ul_(ul),
        with_constant_column_(with_constant_column),
        components_(feature_function.NumberOfComponents()),
        X_(X),
        y_(y),
        working_(target.GroundSetSize()) {}

  void WriteRandomRows(int count, int seed) {
    // One engine serves all the rows. Creating it anew with the same seed for each row would
    // restart it from the same state every time.
    std::mt19937 engine(seed);
    const FixedGroundSet base(target_.GroundSetSize());
    for (int i = 0; i < count; ++i) {
      working_ = RandomSubsetOfSizeRange(base, ll_, ul_, engine);
      WriteRow();
    }
  }

  // The prefixes of sizes ll..ul of `order`, in increasing size.
  void WritePrefixRows(const std::vector<int>& order) {
    // A greedy stops early when its best gain turns negative, which a target that is not monotone
    // can cause; the rows of a shorter order would read past its end.
    if (order.size() < static_cast<size_t>(ul_)) {
      throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation_, __LINE__,
                                                    "Greedy order of length %d is shorter than ul=%d.",
                                                    static_cast<int>(order.size()), ul_));
    }
    // The working set still holds the last subset from earlier rows. For order 7, 3, 9, 1 with
    // ll=2 and ul=4, the next loop starts from {7, 3} and the rows are {7, 3}, {7, 3, 9} and {7,
    // 3, 9, 1}.
    working_.MakeEmpty();
    for (int k = 0; k < ll_; ++k) working_.insert(order[k]);
    for (int k = ll_; k <= ul_; ++k) {
      WriteRow();
      // The guard matters in the last pass, where order[ul_] would be one past the end of an order
      // of exactly ul elements.
      if (k < ul_) working_.insert(order[k]);
    }
  }

 private:
  void WriteRow() {
    // One component value per column. The vector is transposed below because a matrix row needs a
    // row vector.
    const Eigen::VectorXd values = feature_function_.EvaluateComponents(working_);
    X_->row(row_).head(components_) = values.transpose();
    // The constant goes into the column after the components, so X must have been created with F +
    // 1 columns when the flag is set.
    if (with_constant_column_) (*X_)(row_, components_) = 1.0;
    (*y_)(row_) = target_.Evaluate(working_);
    // Moves on only after both the matrix row and its target value are in place, so row i of X and
    // entry i of y describe the same subset.
    ++row_;
  }

  const char* operation_;
  const CalibratedFeatureBasedFunctionAbstract& feature_function_;
  const SubmodularFunction& target_;
  int ll_;
  int ul_;
  bool with_constant_column_;
  Eigen::Index components_;
  RowMajorMatrix<double>* X_;
  Eigen::VectorXd* y_;
  // The subset currently being evaluated, kept as a member so that prefixes can grow by one
  // element at a time.
  UnorderedHashSet working_;
  // The next row to fill, shared by random and prefix rows.
  Eigen::Index row_ = 0;
};

// Returns the elements in the order in which the accelerated greedy picks them, with at most ul of
// them under the cardinality constraint. The order can be shorter when the greedy stops early;
// WritePrefixRows checks the length.
std::vector<int> GreedyOrder(const SubmodularFunction& target, int ul) {
  const int n = target.GroundSetSize();
  const CardinalitySetConstraint constraint(n, ul);
  std::vector<int> order;
  AcceleratedGreedyConstrainedMaximization(target, constraint, INT_MAX, FixedGroundSet(n), FixedEmptySet(n),
                                           FixedEmptySet(n), 0.0, StopAtNegativeGain, nullptr, &order,
                                           nullptr, nullptr);
  return order;
}

// Like GreedyOrder, but each call draws a fresh seed from random_device so that repeated runs can
// give different orders. The seed given to ProduceXmatrixYVector does not reach this function, so
// rows from these runs are not repeatable through it.
std::vector<int> StochasticGreedyOrder(const SubmodularFunction& target, int ul, double epsilon) {
  const int n = target.GroundSetSize();
  const CardinalitySetConstraint constraint(n, ul);
  const int seed = static_cast<int>(std::random_device()());
  std::vector<int> order;
  StochasticAcceleratedGreedyConstrainedMaximization(
      target, constraint, INT_MAX, epsilon, 1, epsilon, 1, 1.0, 0.1, 100, 1, FixedGroundSet(n),
      FixedEmptySet(n), FixedEmptySet(n), 0.0, StopAtNegativeGain, seed, nullptr, &order, nullptr, nullptr);
  return order;
}

}  // namespace

// Fills X_matrix and y_vector with the random rows first, then the prefixes of the greedy order,
// then those of each stochastic run. There is no constant column. The outputs are not resized
// until the arguments and the row count have been accepted.
void ProduceXmatrixYVector(const CalibratedFeatureBasedFunctionAbstract& feature_function,
                           const SubmodularFunction& target, int number_of_random_samples, int seed, int ll,
                           int ul, bool use_greedy_order, int number_of_stochastic_greedy_runs,
                           RowMajorMatrix<double>* X_matrix, Eigen::VectorXd* y_vector, double epsilon) {
  CheckTrainingSizes(__func__, ll, ul, target.GroundSetSize(), number_of_random_samples);
  // A negative count would make the row count smaller than the rows the other groups write.
  if (number_of_stochastic_greedy_runs < 0) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Must not have negative (=%d) number of stochastic greedy runs.", number_of_stochastic_greedy_runs));
  }
  if (X_matrix == nullptr || y_vector == nullptr)
    throw std::invalid_argument(SOURCE_MESSAGE("Must have valid X_matrix and y_vector pointers."));
  const int m = TrainingRowCount(__func__, number_of_random_samples, ll, ul, use_greedy_order,
                                 number_of_stochastic_greedy_runs);

  // Sized to exactly the rows that the calls below write, so no row is left without values.
  ResizeForNewValues(*X_matrix, m, feature_function.NumberOfComponents());
  ResizeForNewValues(*y_vector, m, 1);
  TrainingRowWriter writer(__func__, feature_function, target, ll, ul, false, X_matrix, y_vector);
  writer.WriteRandomRows(number_of_random_samples, seed);
  if (use_greedy_order) writer.WritePrefixRows(GreedyOrder(target, ul));
  for (int run = 0; run < number_of_stochastic_greedy_runs; ++run)
    writer.WritePrefixRows(StochasticGreedyOrder(target, ul, epsilon));
}

// Samples the target as ProduceXmatrixYVector does, without stochastic runs, and returns one
// weight per component from the regression. Passing offset adds a constant column whose
// coefficient is handed back separately; fit_error is optional too.
Eigen::VectorXd LearnFeatureWeights(const CalibratedFeatureBasedFunctionAbstract& feature_function,
                                    const SubmodularFunction& target, int number_of_random_samples, int seed,
                                    int ll, int ul, bool use_greedy_order, int max_epochs,
                                    int progress_period, double* offset, double* fit_error,
                                    double ridge_tradeoff, double lasso_tradeoff, double stop_thres) {
  CheckTrainingSizes(__func__, ll, ul, target.GroundSetSize(), number_of_random_samples);
  if (ridge_tradeoff < 0 || lasso_tradeoff < 0) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "ridge/lasso tradeoff coefficients (%g,%g) must not be negative.", ridge_tradeoff, lasso_tradeoff));
  }
  // Ridge may be 0 but lasso may not, so the sum lambda used as a divisor below is greater than
  // zero.
  if (lasso_tradeoff == 0)
    throw std::invalid_argument(
        SOURCE_MESSAGE("lasso tradeoff coefficients (%g) must be positive.", lasso_tradeoff));
  // The 0 stands for no stochastic greedy runs, matching the rows written below.
  const int m = TrainingRowCount(__func__, number_of_random_samples, ll, ul, use_greedy_order, 0);

  const int F = feature_function.NumberOfComponents();
  RowMajorMatrix<double> X(m, F + (offset != nullptr ? 1 : 0));
  Eigen::VectorXd y(m);
  TrainingRowWriter writer(__func__, feature_function, target, ll, ul, offset != nullptr, &X, &y);
  writer.WriteRandomRows(number_of_random_samples, seed);
  if (use_greedy_order) writer.WritePrefixRows(GreedyOrder(target, ul));

  // The regression takes a total strength and the lasso share of it. Ridge 1 and lasso 3 give
  // lambda 4 and share 0.75.
  const double lambda = ridge_tradeoff + lasso_tradeoff;
  Eigen::VectorXd w =
      LinearRegression<double>(X, y, Eigen::VectorXd(), lambda, lasso_tradeoff / lambda, max_epochs, 1, true,
                               stop_thres, true, progress_period, false, false, seed, nullptr);
  // Has to happen before the offset is split off: X still has its constant column, so the product
  // needs the full coefficient vector, and the error then includes the offset.
  if (fit_error != nullptr) {
    const Eigen::VectorXd residual = y - X * w;
    // Per component, not per training row.
    *fit_error = std::sqrt(residual.squaredNorm() / F);
  }
  // The last coefficient is read before the vector is cut. conservativeResize keeps the first F
  // entries, whereas a plain resize would not promise to preserve them.
  if (offset != nullptr) {
    *offset = w(F);
    w.conservativeResize(F);
  }
  return w;
}

}  // namespace tarnella
