// The abstract level of the calibrated feature-based functions, f(A) = lambda sum_k w_k g_k(sum over
// A of feature column j_k), and the readers of their calibrated concave functions (CCFs): CCF
// specification strings such as "LOG1P(gamma=2, epsilon=0.01)", and the CCF objects of a CFB JSON
// specification. Both read the fixed vocabulary here: the CCF type names and the JSON key names.
#ifndef TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H
#define TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H

#include <Eigen/Core>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "functions/SubmodularFunction.h"
#include "functions/calibrated_concave_function.h"
#include "matrixvector/eigen_types.h"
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

// A CCF specification string and the sizes its computed values are taken from: the ground-set size
// n and the summary size k (a negative k counts back from n).
struct CCFStringSpecArguments {
  int n;
  int k;
  std::string spec;
};

// Parses `spec`: a type name, then "(", then name=value parameters (commas optional), then ")";
// anything after ")" is ignored. Blanks and tabs may surround every token. Values are non-negative
// numbers as std::stod reads them, or, for P2LIN's redundancy and smoothness, computed-value keys
// of n and k. Parameters not given take the type's defaults. Throws std::invalid_argument for a
// spec of blanks alone; every other error, including a constructor's, is nested in a
// std::runtime_error naming the type and the spec.
std::unique_ptr<CalibratedConcaveFunction> CreateCCFFromStringSpec(const CCFStringSpecArguments& arguments);

// The number at `key` of the CCF object `ccf`, or `default_value` when `ccf` is not an object or has
// no such member. A string value throws std::runtime_error; any other non-number fails in the JSON
// library's conversion to a string. The names serve the message only.
double ExtractRealValuedParameterFromCCF(const nlohmann::json& ccf, const std::string& type_name,
                                         const std::string& name, const std::string& key,
                                         double default_value);

// Every calibrated feature-based function is monotone non-decreasing and submodular, and normalised
// unless a subclass says otherwise (a concave function that is not 0 at 0). No data.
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

  // Files the CCF object `ccf` (a JSON object with a "type" and that type's numeric parameters) in
  // the CCFs of one specification and binds `name` to it; returns its index in `ccfs`. An object
  // whose type and parameter values describe an existing entry reuses it, so each description is
  // created once. `position` serves the messages only; "weight" is accepted when `weight_allowed`.
  // Throws std::runtime_error for a bad object or a name bound twice to one description, and passes
  // a constructor's errors on; a call that throws changes none of the three containers.
  static int ProcessCCFSpecification(int position, const nlohmann::json& ccf, const std::string& name,
                                     bool weight_allowed, std::unordered_map<std::string, int>& name_to_index,
                                     std::unordered_map<std::string, int>& description_to_index,
                                     std::vector<std::unique_ptr<CalibratedConcaveFunction>>& ccfs);
};

// Reads the CFB JSON specification file `file_name` (one JSON value; nothing after it is read) and
// fills the three results as ExtractFeatureBasedSpecificationFromJSON does. A file that cannot be
// opened (exception::CommandLineError) leaves the results untouched; so does one that is not JSON
// (exception::InputDataError); both nest the stream's or the parser's error.
template <typename F>
void ReadCFBSpecFromJSONFile(const std::string& file_name, int num_features,
                             std::vector<std::unique_ptr<CalibratedConcaveFunction>>* ccfs,
                             std::vector<std::pair<int, int>>* associations, std::vector<F>* weights);

// Empties the results, then fills them from a CFB document {"calibrated-feature-based-function":
// {"calibrated-concave-functions": [...], "component-groups": [...]}}: every distinct CCF in creation
// order, and per group, feature-major over its feature range in [0, num_features), one association
// (feature, CCF index) with its weight per item. Returns true; every failure throws and leaves what
// was added before it.
template <typename F>
bool ExtractFeatureBasedSpecificationFromJSON(const nlohmann::json& document, int num_features,
                                              std::vector<std::unique_ptr<CalibratedConcaveFunction>>* ccfs,
                                              std::vector<std::pair<int, int>>* associations,
                                              std::vector<F>* weights);

// The training data of a fit of the components of `feature_function` to `target`, one row per
// training set S: X row = EvaluateComponents(S), y = target(S). Rows: `number_of_random_samples`
// random sets of sizes in [ll, ul] (engine seeded with `seed`); with `use_greedy_order`, the
// prefixes of sizes ll..ul of the target's accelerated greedy order; then the same prefixes of
// `number_of_stochastic_greedy_runs` stochastic greedy orders, each seeded from std::random_device
// (so those rows are not repeatable). Refused calls change neither output.
void ProduceXmatrixYVector(const CalibratedFeatureBasedFunctionAbstract& feature_function,
                           const SubmodularFunction& target, int number_of_random_samples, int seed, int ll,
                           int ul, bool use_greedy_order, int number_of_stochastic_greedy_runs,
                           RowMajorMatrix<double>* X_matrix, Eigen::VectorXd* y_vector, double epsilon);

// Fits non-negative component weights of `feature_function` to `target` by a non-negative elastic
// net (ridge_tradeoff + lasso_tradeoff, lasso share lasso_tradeoff / sum) over the random and
// greedy-prefix rows of ProduceXmatrixYVector. With `offset`, a constant column is fitted too and
// its coefficient written there. `fit_error` receives sqrt(|y - X w|^2 / F), F the number of
// components. Returns F weights.
Eigen::VectorXd LearnFeatureWeights(const CalibratedFeatureBasedFunctionAbstract& feature_function,
                                    const SubmodularFunction& target, int number_of_random_samples, int seed,
                                    int ll, int ul, bool use_greedy_order, int max_epochs,
                                    int progress_period, double* offset, double* fit_error,
                                    double ridge_tradeoff, double lasso_tradeoff, double stop_thres);

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATEDFEATUREBASEDFUNCTIONABSTRACT_H
