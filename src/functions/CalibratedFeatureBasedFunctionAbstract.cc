#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

#include <string>
#include <vector>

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

}  // namespace tarnella
