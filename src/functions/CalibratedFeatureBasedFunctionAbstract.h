// The abstract level of the calibrated feature-based functions, f(A) = lambda sum_k w_k g_k(sum over
// A of feature column j_k), and the fixed vocabulary of their specifications: the CCF type names
// shared by the CCF strings and the CCF objects of a CFB JSON file, and the JSON key names.
#ifndef TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H
#define TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H

#include <Eigen/Core>
#include <string>
#include <vector>

#include "functions/SubmodularFunction.h"
#include "sets/Set.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// The code of a CCF type is its position in CCFTypeNames. Scoped, since INVALID and several of the
// names are also words of the transformation language.
enum class CCFType : int {
  POW = 0,
  SQRT,
  LOG1P,
  RLOG1P,
  ASINH,
  ARCSINH,
  MIN,
  EMIN,
  ATAN,
  ARCTAN,
  TANH,
  BMIN,
  P2LIN,
  LINEAR,
  IND,
  INVALID,  // no valid type
};

// The sixteen type names in code order; built before main and only read afterwards.
extern const std::vector<std::string> CCFTypeNames;

// The name of a code.
const std::string& CCFTypeName(CCFType type);
// The code of a name compared whole and case-sensitively; INVALID when no entry equals it.
CCFType CCFTypeFromName(const std::string& name);

// Key names of a CFB JSON specification and of its CCF objects.
extern const std::string CFBKeyCalibratedFeatureBasedFunction;  // "calibrated-feature-based-function"
extern const std::string CFBKeyCalibratedConcaveFunctions;      // "calibrated-concave-functions"
extern const std::string CFBKeyComponentGroups;                 // "component-groups"
extern const std::string CFBKeyFeatureIndexRange;               // "feature-index-range"
extern const std::string CFBKeyPreexisting;                     // "preexisting"
extern const std::string CFBKeyName;                            // "name"
extern const std::string CFBKeyType;                            // "type"
extern const std::string CFBKeyWeight;                          // "weight"
extern const std::string CFBKeyComment;                         // "comment"
extern const std::string CFBKeyShape;                           // "shape"
extern const std::string CFBKeyMaxSaturationRatio;              // "max-saturation-ratio"
extern const std::string CFBKeySaturationSlope;                 // "saturation-slope"
extern const std::string CFBKeyRedundancy;                      // "redundancy"
extern const std::string CFBKeyLeftovers;                       // "leftovers"
extern const std::string CFBKeySmoothness;                      // "smoothness"

// How a feature-based function sets up its features and weights once its members are filled.
struct FeatureNormalizationOptions {
  // Zero the weights of components over all-zero feature columns, then scale the weights to sum 1.
  bool normalize_component_weights;
  // Scale the features: each column to sum 1, or, with use_global_normalizer, all by one factor.
  bool normalize_features;
  // With normalize_features: one factor for all columns, and lambda = 1 / f(V).
  bool use_global_normalizer;
};

// Every calibrated feature-based function is monotone non-decreasing, submodular and normalised.
// No data.
class CalibratedFeatureBasedFunctionAbstract
    : public clone_inherit<abstract_method<CalibratedFeatureBasedFunctionAbstract>, SubmodularFunction> {
 public:
  ~CalibratedFeatureBasedFunctionAbstract() override = default;

  bool IsMonotoneNonDecreasing() const override { return true; }
  bool IsSubmodular() const override { return true; }
  bool IsSupermodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  // "submodular set function".
  std::string Description() const override;

  virtual int NumberOfFeatures() const = 0;
  virtual int NumberOfConcaveFunctions() const = 0;
  virtual int NumberOfComponents() const = 0;
  // Entry k is lambda g_k(x) of component k, without its weight: at the features of element v, or
  // at the feature sums over S.
  virtual Eigen::VectorXd EvaluateComponents(int v) const = 0;
  virtual Eigen::VectorXd EvaluateComponents(const Set& S) const = 0;
  virtual void WriteFeatureMatrixToFile(const std::string& file_name) const = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H
