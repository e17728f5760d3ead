#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace tarnella {
namespace {

TEST(CCFTypeNames, HoldsTheSixteenNamesInCodeOrder) {
  const std::vector<std::string> want = {"POW",   "SQRT",   "LOG1P", "RLOG1P", "ASINH", "ARCSINH",
                                         "MIN",   "EMIN",   "ATAN",  "ARCTAN", "TANH",  "BMIN",
                                         "P2LIN", "LINEAR", "IND",   "INVALID"};
  EXPECT_EQ(CCFTypeNames, want);
  EXPECT_EQ(static_cast<int>(CCFType::POW), 0);
  EXPECT_EQ(static_cast<int>(CCFType::LINEAR), 13);
  EXPECT_EQ(static_cast<int>(CCFType::INVALID), 15);
  // Each code names its own entry and each entry finds its code.
  for (int code = 0; code < static_cast<int>(want.size()); ++code) {
    SCOPED_TRACE(want[code]);
    EXPECT_EQ(CCFTypeName(static_cast<CCFType>(code)), want[code]);
    EXPECT_EQ(static_cast<int>(CCFTypeFromName(want[code])), code);
  }
}

TEST(CCFTypeNames, LookupComparesWholeNamesOnly) {
  for (const char* name : {"pow", "LOG1P ", " LOG1P", "LOG", "POWER", "", "SQRT()"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CCFTypeFromName(name), CCFType::INVALID);
  }
}

// The level below the concrete functions: a submodular function whose copies are made by clone.
static_assert(std::is_abstract_v<CalibratedFeatureBasedFunctionAbstract>);
static_assert(std::is_base_of_v<SubmodularFunction, CalibratedFeatureBasedFunctionAbstract>);
static_assert(std::is_same_v<decltype(std::declval<const CalibratedFeatureBasedFunctionAbstract&>().clone()),
                             CalibratedFeatureBasedFunctionAbstract*>);

TEST(CFBKeys, AreTheSpecificationsKeyNames) {
  const std::vector<std::string> keys = {CFBKeyCalibratedFeatureBasedFunction,
                                         CFBKeyCalibratedConcaveFunctions,
                                         CFBKeyComponentGroups,
                                         CFBKeyFeatureIndexRange,
                                         CFBKeyPreexisting,
                                         CFBKeyName,
                                         CFBKeyType,
                                         CFBKeyWeight,
                                         CFBKeyComment,
                                         CFBKeyShape,
                                         CFBKeyMaxSaturationRatio,
                                         CFBKeySaturationSlope,
                                         CFBKeyRedundancy,
                                         CFBKeyLeftovers,
                                         CFBKeySmoothness};
  const std::vector<std::string> want = {"calibrated-feature-based-function",
                                         "calibrated-concave-functions",
                                         "component-groups",
                                         "feature-index-range",
                                         "preexisting",
                                         "name",
                                         "type",
                                         "weight",
                                         "comment",
                                         "shape",
                                         "max-saturation-ratio",
                                         "saturation-slope",
                                         "redundancy",
                                         "leftovers",
                                         "smoothness"};
  EXPECT_EQ(keys, want);
}

}  // namespace
}  // namespace tarnella
