/*
 * Computes f(S) = lambda * sum over k of w_k * g_k(sum of x[e][j_k] over e in S), where x is a
 * dense row-major matrix with one row per element and component k pairs a feature with a concave
 * function and a weight. A constructor that builds from arguments stores or views the matrix, sets
 * components and weights, and ends in one validation step that also does the scaling. Direct
 * evaluations sum the rows of S on each call; the growing and shrinking contexts keep those sums
 * and the value without lambda between calls, and point to the function they came from.
 */
#include "functions/CalibratedDenseFeatureBasedFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "functions/calibrated_p2lin_function.h"
#include "functions/make_assigned_context.h"
#include "functions/normalizer_checks.h"
#include "functions/set_argument_checks.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

constexpr const char* kZeroColumnMessage = "Trying to create a function with an empty (zero column) matrix.";

// Division of non-negative values by their positive sum s, as the feature columns and the component
// weights are normalised. x * (1 / s) gives the quotient within rounding where 1 / s is a normal
// number, and is kept there for the bits it has always given (it always is for float values). A
// subnormal s has no finite reciprocal, and an s near the largest double only a subnormal one short of
// bits: there each value is divided instead. An s past the largest double (finite double values) is
// formed again over the values scaled by 2^-kSumShift, exactly for every value whose quotient is not
// 0, and the values are scaled alike before the division.
constexpr int kSumShift = 64;

// Holds one of two modes: with divisor 0 a value is multiplied by reciprocal, otherwise it is
// scaled down by shift and divided. A default object multiplies by 0, which a zero feature column
// relies on.
struct SumDivision {
  double reciprocal = 0.0;  // the factor, where divisor is 0
  double divisor = 0.0;
  int shift = 0;

  bool Divides() const { return divisor != 0.0; }
  double Of(double x) const { return Divides() ? std::ldexp(x, -shift) / divisor : x * reciprocal; }
};

// `scaled_sum` forms the sum again over the values scaled by 2^-kSumShift; it is called only when s
// overflowed.
template <class ScaledSum>
SumDivision DivisionBySum(double s, ScaledSum scaled_sum) {
  // Callers pass a positive s. For s = 4 the factor 0.25 is stored; for s = 2^1023 the reciprocal
  // 2^-1023 is subnormal, so s itself becomes the divisor.
  SumDivision division;
  const double reciprocal = 1.0 / s;
  if (std::isnormal(reciprocal)) {
    division.reciprocal = reciprocal;
  } else if (std::isinf(s)) {
    // Reached with 1 / s equal to 0. Two values of 2^1023 sum to infinity, but scaled they are
    // 2^959 each and sum to 2^960, and 2^959 / 2^960 gives the 0.5 wanted.
    division.shift = kSumShift;
    division.divisor = scaled_sum();
  } else {
    division.divisor = s;
  }
  return division;
}

// Each of the three P2LIN values in [0, 1], bounds included; NaN fails.
bool InUnitInterval(double x) { return x >= 0.0 && x <= 1.0; }

void CheckRedundancyLeftoverSmoothness(double redundancy, double leftovers, double smoothness) {
  if (!InUnitInterval(redundancy) || !InUnitInterval(leftovers) || !InUnitInterval(smoothness)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "InitializeFromRedundancyLeftoverSmoothness", __LINE__,
                          "Invalid argument, redundancy = %f, leftovers = %f, smoothness = %f.", redundancy,
                          leftovers, smoothness));
  }
}

// The count must match exactly, so an empty vector is refused for a matrix with columns; forms
// that read empty as uniform weights skip this call.
void CheckWeightCount(size_t weights, Eigen::Index columns) {
  if (weights != static_cast<size_t>(columns)) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "CalibratedDenseFeatureBasedFunction", __LINE__,
                          "Invalid argument, number of weights %ld must match number of matrix columns %ld.",
                          static_cast<long>(weights), static_cast<long>(columns)));
  }
}

void CheckBreakPoints(int break_points) {
  if (break_points < 1) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "CalibratedDenseFeatureBasedFunction", __LINE__,
                          "Invalid argument, number of break points %d must be > 0.", break_points));
  }
}

// A null concave function would otherwise fail only later, when evaluated or copied.
void CheckConcaveFunctionIsGiven(const CalibratedConcaveFunction* concave_function, size_t index) {
  if (concave_function == nullptr) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, "CalibratedDenseFeatureBasedFunction",
                                                  __LINE__, "Invalid argument, concave function %ld is null.",
                                                  static_cast<long>(index)));
  }
}

// The checks of the one-concave-function forms, run before anything is taken over or copied.
void CheckOneConcaveFunction(Eigen::Index columns, size_t weights,
                             const CalibratedConcaveFunction* concave_function) {
  if (columns == 0) throw std::invalid_argument(kZeroColumnMessage);
  // An empty weight vector is a request for uniform weights, so the length is compared only when
  // weights were given.
  if (weights != 0) CheckWeightCount(weights, columns);
  CheckConcaveFunctionIsGiven(concave_function, 0);
}

// m copies of 1/m, the quotient taken in double.
template <typename F>
std::vector<F> UniformWeights(int64_t count) {
  // The count is 64-bit because break points times features may pass the int range, as 70000 *
  // 70000 does. A count of 0 yields an empty vector, and the condition avoids forming 1 / 0.
  return std::vector<F>(static_cast<size_t>(count),
                        count > 0 ? static_cast<F>(1.0 / static_cast<double>(count)) : F(0));
}

// sums[j] += row[j] widened, j = 0..m-1. Blocks of eight independent additions let the compiler use
// vector instructions whatever m is; each sum still takes its entries in the same order.
template <typename F>
inline void AddWidenedRow(const F* row, double* sums, Eigen::Index m) {
  Eigen::Index j = 0;
  // With m = 19 the blocks cover columns 0 to 7 and 8 to 15, and the loop below adds 16 to 18; for
  // m below 8 only the second loop runs.
  for (; j + 8 <= m; j += 8) {
    for (int l = 0; l < 8; ++l) sums[j + l] += static_cast<double>(row[j + l]);
  }
  for (; j < m; ++j) sums[j] += static_cast<double>(row[j]);
}

}  // namespace

// Construction and special members.

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction() = default;

// Takes the matrix, the weights and the concave function over from the caller and applies that one
// function to each feature. The checks run while the arguments are untouched; the validation at
// the end works on the members, when features is already empty.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, std::vector<F>&& weights,
    std::unique_ptr<CalibratedConcaveFunction>&& concave_function, FeatureNormalizationOptions options) {
  CheckOneConcaveFunction(features.cols(), weights.size(), concave_function.get());
  if (weights.empty()) {
    component_weights = UniformWeights<F>(features.cols());
  } else {
    component_weights = std::move(weights);
    weights.clear();
  }
  // Swapping exchanges the storage without copying the entries; the view is set afterwards because
  // it holds a raw pointer to the storage now owned here.
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  TakeOneConcaveFunction(std::move(concave_function));
  AppendOneComponentPerFeature();
  // Comes last because it needs one weight per component and calls the concave functions when the
  // global normalizer is used.
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
    FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(std::move(features), std::vector<F>(), std::move(concave_function),
                                          options) {}

// Pairs each feature with each of B shared MIN functions, so m features give m * B components of
// equal weight. The count is checked before the matrix is taken.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, int break_points, FeatureNormalizationOptions options) {
  if (break_points < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number of break points %d must be > 0.", break_points));
  }
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  // Gammas (B + 1) / i, all above 1: break point i of a MIN function lies at i / (B + 1), so the B
  // break points cut [0, 1] into B + 1 equal parts.
  concave_functions.reserve(static_cast<size_t>(break_points));
  for (int i = 1; i <= break_points; ++i) {
    // For B = 3 the gammas are 4, 2 and 4/3, with break points at 1/4, 1/2 and 3/4. The 1.0 makes
    // the division one of doubles; in integers 4 / 3 would become 1.
    concave_functions.push_back(std::make_unique<CalibratedMINFunction>((break_points + 1.0) / i));
  }
  const int m = NumberOfFeatures();
  component_weights = UniformWeights<F>(static_cast<int64_t>(break_points) * m);
  components.reserve(component_weights.size());
  // The pairs come out ordered by feature and then by function, as (0,0), (0,1), (1,0), (1,1) for
  // m = 2 and B = 2, which is already the order that the association forms sort into.
  for (int j = 0; j < m; ++j) {
    for (int c = 0; c < break_points; ++c) components.emplace_back(j, c);
  }
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// One P2LIN function built from the three values serves all features, each with weight 1 / m.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, double redundancy, double leftovers, double smoothness,
    FeatureNormalizationOptions options) {
  // Checked before the matrix is taken, so that a refused call leaves it with the caller.
  CheckRedundancyLeftoverSmoothness(redundancy, leftovers, smoothness);
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  InitializeFromRedundancyLeftoverSmoothness(redundancy, leftovers, smoothness);
  component_weights = UniformWeights<F>(NumberOfFeatures());
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// Unlike in the form taking a concave function, an empty weight vector does not stand for uniform
// weights here: a length other than the number of columns is refused, before the matrix or the
// weights are taken.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, std::vector<F>&& weights, double redundancy, double leftovers, double smoothness,
    FeatureNormalizationOptions options) {
  CheckWeightCount(weights.size(), features.cols());
  CheckRedundancyLeftoverSmoothness(redundancy, leftovers, smoothness);
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  InitializeFromRedundancyLeftoverSmoothness(redundancy, leftovers, smoothness);
  component_weights = std::move(weights);
  weights.clear();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// Treats the element weights as a matrix with a single feature column, so f(S) is one concave
// function of the summed weights of S. The one component (0, 0) starts with weight 1.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const std::vector<F>& element_weights, const CalibratedConcaveFunction& concave_function,
    FeatureNormalizationOptions options) {
  component_weights.assign(1, F(1));
  if (element_weights.empty()) {
    throw std::invalid_argument("Trying to create a concave over modular function with an empty ground set.");
  }
  // The map only wraps the caller's vector; the assignment copies its entries, so later scaling
  // leaves the caller's weights as they were.
  feature_matrix =
      Eigen::Map<const Matrix>(element_weights.data(), static_cast<Eigen::Index>(element_weights.size()), 1);
  ViewOwnMatrix();
  TakeOneConcaveFunction(concave_function.Clone());
  components.emplace_back(0, 0);
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// This form and the next two work on the caller's storage instead of taking or copying it: the
// storage must outlive this function and copies of it, and feature normalisation rewrites its
// entries in place.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    MatrixMap features, std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
    FeatureNormalizationOptions options) {
  InitializeView(features.data(), features.rows(), features.cols(), std::move(concave_function), options);
}

// Taken for a non-const matrix with a concave function passed as an rvalue; the form with a const
// matrix reference copies instead. The matrix must not be resized while this function is in use,
// since only its data pointer and shape are kept.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix& features, std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
    FeatureNormalizationOptions options) {
  InitializeView(features.data(), features.rows(), features.cols(), std::move(concave_function), options);
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    F* data, int rows, int cols, std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
    FeatureNormalizationOptions options) {
  InitializeView(data, rows, cols, std::move(concave_function), options);
}

// Shared by the three viewing constructors. The entries must lie row after row without gaps, since
// entry (r, c) is read at data[r * cols + c].
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::InitializeView(
    F* data, Eigen::Index rows, Eigen::Index cols,
    std::unique_ptr<CalibratedConcaveFunction>&& concave_function, FeatureNormalizationOptions options) {
  // The storage's length stays the caller's promise; what can be seen of the shape is checked.
  if (rows < 0 || cols < 0) {
    throw std::invalid_argument(
        MakeCommandMessage("Trying to create a function with a negative size (%ld rows, %ld columns) matrix.",
                           static_cast<long>(rows), static_cast<long>(cols)));
  }
  if (cols == 0) throw std::invalid_argument(kZeroColumnMessage);
  // A null pointer is accepted with 0 rows, where no entry is read.
  if (data == nullptr && rows > 0) {
    throw std::invalid_argument(
        MakeCommandMessage("Trying to create a function with a null data pointer for a (%ld x %ld) matrix.",
                           static_cast<long>(rows), static_cast<long>(cols)));
  }
  CheckConcaveFunctionIsGiven(concave_function.get(), 0);
  // The placeholder is never read as a feature; zeroed so that copies copy a defined value.
  feature_matrix = Matrix::Zero(1, 1);
  feature_view = FeatureView{data, rows, cols};
  component_weights = UniformWeights<F>(cols);
  TakeOneConcaveFunction(std::move(concave_function));
  AppendOneComponentPerFeature();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// Checks the (feature, function) pairs against the matrix width and the function list without
// changing anything, so the constructors can call it before they move or copy their arguments. Two
// equal pairs are accepted and count as two components.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::CheckAssociations(
    Eigen::Index columns, const std::vector<std::unique_ptr<CalibratedConcaveFunction>>& functions,
    const std::vector<std::pair<int, int>>& associations, size_t weights) {
  if (weights != associations.size()) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "CalibratedDenseFeatureBasedFunction", __LINE__,
                          "Invalid argument, number of weights %ld must match number of associations %ld.",
                          static_cast<long>(weights), static_cast<long>(associations.size())));
  }
  for (const auto& [feature, function] : associations) {
    if (feature < 0 || feature >= columns) {
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, "CalibratedDenseFeatureBasedFunction", __LINE__,
                            "Invalid argument, out of range feature index %d in index pair.", feature));
    }
    if (function < 0 || static_cast<size_t>(function) >= functions.size()) {
      throw std::invalid_argument(MakeSourceMessage(
          __FILE_NAME__, "CalibratedDenseFeatureBasedFunction", __LINE__,
          "Invalid argument, out of range concave function index %d in index pair.", function));
    }
  }
  // Functions that no pair names are tested too, because the copying constructor calls Clone on
  // each entry.
  for (size_t c = 0; c < functions.size(); ++c) CheckConcaveFunctionIsGiven(functions[c].get(), c);
}

// Orders the components by feature, then by function, and keeps each weight with its pair. Pairs
// (1,0), (0,1), (0,0) with weights 3, 5, 7 become (0,0), (0,1), (1,0) with weights 7, 5, 3.
// Indexes into the components, as SetWeights and EvaluateComponents use them, therefore mean this
// sorted order and not the order given. One weight per component must already be present.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::SortAssociationsWithWeights() {
  struct Record {
    std::pair<int, int> association;
    F weight;
  };
  std::vector<Record> records;
  records.reserve(components.size());
  for (size_t k = 0; k < components.size(); ++k) records.push_back({components[k], component_weights[k]});
  // The weight takes no part in the order: equal pairs may come out in either order.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.association < b.association; });
  for (size_t k = 0; k < records.size(); ++k) {
    components[k] = records[k].association;
    component_weights[k] = records[k].weight;
  }
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, std::vector<std::unique_ptr<CalibratedConcaveFunction>>&& functions,
    std::vector<std::pair<int, int>>&& associations, std::vector<F>&& weights,
    FeatureNormalizationOptions options) {
  CheckAssociations(features.cols(), functions, associations, weights.size());
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  concave_functions = std::move(functions);
  functions.clear();
  components = std::move(associations);
  associations.clear();
  component_weights = std::move(weights);
  weights.clear();
  // The weights belong to the associations by position as given, so both have to be stored before
  // this sort.
  SortAssociationsWithWeights();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::vector<std::unique_ptr<CalibratedConcaveFunction>>& functions,
    const std::vector<std::pair<int, int>>& associations, const std::vector<F>& weights,
    FeatureNormalizationOptions options) {
  CheckAssociations(features.cols(), functions, associations, weights.size());
  feature_matrix = features;
  ViewOwnMatrix();
  // Cloned in order, so that every concave function index keeps its meaning.
  concave_functions.reserve(functions.size());
  for (const auto& g : functions) concave_functions.push_back(g->Clone());
  components = associations;
  component_weights = weights;
  SortAssociationsWithWeights();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// Fills the concave functions, components and weights from the file and tells whether the caller's
// weights should replace the file's. That is so only with a single concave function, one component
// per column and one given weight per column: 5 columns, 1 function, 5 components and 5 weights
// give true, while 2 functions or a missing weight would leave the file's weights in place.
template <typename F, typename V>
bool CalibratedDenseFeatureBasedFunction<F, V>::ReadCFBFile(const std::string& cfb_file_name,
                                                            Eigen::Index columns, size_t given_weights) {
  ReadCFBSpecFromJSONFile<F>(cfb_file_name, static_cast<int>(columns), &concave_functions, &components,
                             &component_weights);
  const size_t C = static_cast<size_t>(columns);
  return concave_functions.size() == 1 && components.size() == C && given_weights == C;
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, std::vector<F>&& weights, const std::string& cfb_file_name, bool* weights_used,
    FeatureNormalizationOptions options) {
  // The file is read before anything is taken, so that a bad file leaves the matrix and the
  // weights with the caller.
  const bool use_weights = ReadCFBFile(cfb_file_name, features.cols(), weights.size());
  // Given weight k goes to component k as read from the file, so the replacement has to happen
  // before the sort below.
  if (use_weights) {
    component_weights = std::move(weights);
    weights.clear();
  }
  // The report is optional; it is written before the validation, so the caller gets it even when
  // that throws.
  if (weights_used != nullptr) *weights_used = use_weights;
  feature_matrix.swap(features);
  features.resize(0, 0);
  ViewOwnMatrix();
  SortAssociationsWithWeights();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// Copying form: the file is read first, so a bad one costs no matrix copy, and the caller's
// weights are copied only when they are used.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::vector<F>& weights, const std::string& cfb_file_name,
    bool* weights_used, FeatureNormalizationOptions options) {
  const bool use_weights = ReadCFBFile(cfb_file_name, features.cols(), weights.size());
  if (use_weights) component_weights = weights;
  if (weights_used != nullptr) *weights_used = use_weights;
  feature_matrix = features;
  ViewOwnMatrix();
  SortAssociationsWithWeights();
  ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(options);
}

// The empty weight vector cannot match a matrix that has columns, so the weights of the file are
// kept.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    Matrix&& features, const std::string& cfb_file_name, FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(std::move(features), std::vector<F>(), cfb_file_name, nullptr,
                                          options) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::string& cfb_file_name, FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(features, std::vector<F>(), cfb_file_name, nullptr, options) {}

// The comma runs the check before the matrix is copied; the copy is a temporary that the delegated
// constructor takes over.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, int break_points, FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction((CheckBreakPoints(break_points), Matrix(features)), break_points,
                                          options) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, double redundancy, double leftovers, double smoothness,
    FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(Matrix(features), redundancy, leftovers, smoothness, options) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::vector<F>& weights, double redundancy, double leftovers,
    double smoothness, FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(
          (CheckWeightCount(weights.size(), features.cols()), Matrix(features)), std::vector<F>(weights),
          redundancy, leftovers, smoothness, options) {}

// For a null function the delegated constructor is not entered, whichever argument comes first,
// because the check in the first argument throws.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::vector<F>& weights,
    const std::unique_ptr<CalibratedConcaveFunction>& concave_function, FeatureNormalizationOptions options)
    // The arguments may be evaluated in any order: the clone must not assume that the checks in the
    // first one have passed.
    : CalibratedDenseFeatureBasedFunction(
          (CheckOneConcaveFunction(features.cols(), weights.size(), concave_function.get()),
           Matrix(features)),
          std::vector<F>(weights), concave_function ? concave_function->Clone() : nullptr, options) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const Matrix& features, const std::unique_ptr<CalibratedConcaveFunction>& concave_function,
    FeatureNormalizationOptions options)
    : CalibratedDenseFeatureBasedFunction(features, std::vector<F>(), concave_function, options) {}

// Copies the state as it is, so nothing is validated or scaled again. The concave functions are
// cloned in order, which keeps the function indexes in the components valid.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    const CalibratedDenseFeatureBasedFunction& other)
    : feature_matrix(other.feature_matrix),
      feature_view(other.feature_view),
      components(other.components),
      component_weights(other.component_weights),
      normalizer(other.normalizer) {
  // The copied view still points into the source's matrix and is turned to the new one. A function
  // viewing outside storage keeps that pointer, so source and copy then share the entries.
  if (other.ViewsOwnFeatureMatrix()) ViewOwnMatrix();
  concave_functions.reserve(other.concave_functions.size());
  for (const auto& g : other.concave_functions) concave_functions.push_back(g->Clone());
}

// Leaves the source with no components, an empty view and normalizer 1. Contexts made earlier keep
// pointing at the source object, not at this one.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunction(
    CalibratedDenseFeatureBasedFunction&& other) noexcept
    : concave_functions(std::move(other.concave_functions)),
      components(std::move(other.components)),
      component_weights(std::move(other.component_weights)),
      normalizer(other.normalizer) {
  // Asked before the swap, since afterwards the source's matrix is no longer the one its view
  // points to.
  const bool own = other.ViewsOwnFeatureMatrix();
  feature_matrix.swap(other.feature_matrix);
  if (own) {
    ViewOwnMatrix();
  } else {
    feature_view = other.feature_view;
  }
  // The source no longer owns what its view pointed at.
  other.feature_view = FeatureView{};
  other.concave_functions.clear();
  other.components.clear();
  other.component_weights.clear();
  other.normalizer = 1.0;
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>& CalibratedDenseFeatureBasedFunction<F, V>::operator=(
    const CalibratedDenseFeatureBasedFunction& other) {
  if (this == &other) return *this;
  // Every copy is made before the target changes, so a failed allocation leaves it as it was.
  Matrix matrix = other.feature_matrix;
  std::vector<std::unique_ptr<CalibratedConcaveFunction>> functions;
  functions.reserve(other.concave_functions.size());
  for (const auto& g : other.concave_functions) functions.push_back(g->Clone());
  std::vector<std::pair<int, int>> associations = other.components;
  std::vector<F> weights = other.component_weights;

  // From here on only swaps and plain assignments follow; the old contents end in the local
  // variables and are freed on return.
  feature_matrix.swap(matrix);
  if (other.ViewsOwnFeatureMatrix()) {
    ViewOwnMatrix();
  } else {
    feature_view = other.feature_view;
  }
  concave_functions.swap(functions);
  components.swap(associations);
  component_weights.swap(weights);
  normalizer = other.normalizer;
  return *this;
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>& CalibratedDenseFeatureBasedFunction<F, V>::operator=(
    CalibratedDenseFeatureBasedFunction&& other) noexcept {
  // A self-move has to stop here, because the clearing below would empty the object.
  if (this == &other) return *this;
  const bool own = other.ViewsOwnFeatureMatrix();
  // The old matrix of the target goes to the source and stays allocated there until the source is
  // destroyed or changed, although the source's view no longer shows it.
  feature_matrix.swap(other.feature_matrix);
  if (own) {
    ViewOwnMatrix();
  } else {
    feature_view = other.feature_view;
  }
  concave_functions = std::move(other.concave_functions);
  components = std::move(other.components);
  component_weights = std::move(other.component_weights);
  normalizer = other.normalizer;
  other.feature_view = FeatureView{};
  other.concave_functions.clear();
  other.components.clear();
  other.component_weights.clear();
  other.normalizer = 1.0;
  return *this;
}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::~CalibratedDenseFeatureBasedFunction() {
  // Weights, then components, then the concave functions first to last, then the matrix.
  component_weights = std::vector<F>();
  components = std::vector<std::pair<int, int>>();
  for (auto& g : concave_functions) g.reset();
}

// Has to follow each change of feature_matrix, since a swap or an assignment can put the entries
// at another address or change the shape.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::ViewOwnMatrix() {
  feature_view = FeatureView{feature_matrix.data(), feature_matrix.rows(), feature_matrix.cols()};
}

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::TakeOneConcaveFunction(
    std::unique_ptr<CalibratedConcaveFunction>&& concave_function) {
  concave_functions.resize(1);
  concave_functions[0] = std::move(concave_function);
}

// Adds (j, 0) for each feature j, so a concave function has to be stored at index 0 before
// anything is evaluated.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::AppendOneComponentPerFeature() {
  const int m = NumberOfFeatures();
  components.reserve(components.size() + static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) components.emplace_back(j, 0);
}

// Sets the one function and the components but no weights; the calling constructor stores these
// before it validates.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::InitializeFromRedundancyLeftoverSmoothness(
    double redundancy, double leftovers, double smoothness) {
  CheckRedundancyLeftoverSmoothness(redundancy, leftovers, smoothness);
  concave_functions.resize(1);
  concave_functions[0] = std::make_unique<CalibratedP2LINFunction>(
      P2LINRedundancyLeftoversSmoothness{redundancy, leftovers, smoothness});
  AppendOneComponentPerFeature();
}

// Exchanges the matrix with the caller's, who gets the old one back, or the placeholder if outside
// storage was viewed. The new entries are neither checked nor scaled, and components, weights and
// normalizer stay as they were, so each feature index in the components must exist as a column of
// the new matrix. Contexts assigned earlier still hold sums of the old rows.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::SwapFeatureMatrix(Matrix& features) {
  feature_matrix.swap(features);
  ViewOwnMatrix();
}

// Validation.

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::CheckComponentWeightsAreValid() const {
  if (components.size() != component_weights.size()) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Component weights must be same length as number of components."));
  }
  const F largest = std::numeric_limits<F>::max();
  for (const F w : component_weights) {
    // NaN compares false here and passes on to its own test; minus infinity is reported as a
    // negative weight.
    if (w < 0) {
      throw std::invalid_argument(SOURCE_MESSAGE("Component weights must be non-negative, found weight = %e.",
                                                 static_cast<double>(w)));
    }
    if (std::isnan(w)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Component weights must be finite, but found an IEEE FP NaN weight."));
    }
    if (std::abs(w) > largest) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Component weights must be finite, but found an  IEEE FP Inf weight."));
    }
  }
}

// Works in fixed phases: check the weights and entries while forming column sums, scale the
// weights, then scale the features per column or by one global factor. The sums come from the
// entries before scaling, and the later phases reuse them instead of summing the matrix again,
// except where a sum overflowed.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::
    ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(
        FeatureNormalizationOptions options) {
  CheckComponentWeightsAreValid();
  const Eigen::Index n = feature_view.rows;
  const Eigen::Index m = feature_view.cols;
  F* const data = feature_view.data;
  std::vector<double> column_sums(static_cast<size_t>(m), 0.0);
  const F largest = std::numeric_limits<F>::max();
  // One row-major pass checks every value and forms the column sums; nothing changes before it ends.
  for (Eigen::Index r = 0; r < n; ++r) {
    const F* row = data + r * m;
    for (Eigen::Index c = 0; c < m; ++c) {
      const F v = row[c];
      // One condition lets a good value through: NaN fails both comparisons, a negative value the
      // first and infinity the second. Only a failing value reaches the tests that pick the
      // message.
      if (matrixio::CheckMatrixValuesOnConstruction && !(v >= 0 && v <= largest)) {
        if (v < 0) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Feature matrix must have non-negative values. Found negative value at position "
                             "(row,col) = (%d,%d).",
                             static_cast<int>(r), static_cast<int>(c)));
        }
        if (std::isnan(v)) {
          throw std::invalid_argument(SOURCE_MESSAGE(
              "Feature matrix contains IEEE FP NaN value. Found NaN at position (row,col) = (%d,%d).",
              static_cast<int>(r), static_cast<int>(c)));
        }
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Feature matrix contains IEEE FP Inf value. Found Inf at position (row,col) = (%d,%d)",
            static_cast<int>(r), static_cast<int>(c)));
      }
      // Summed in double for both types, so float columns lose less to rounding; a sum of doubles
      // may still reach infinity, the case DivisionBySum rescales.
      column_sums[c] += static_cast<double>(v);
    }
  }

  if (options.normalize_component_weights) {
    // A feature that is 0 for the whole ground set tells no sets apart, so its components get
    // weight 0 and take no share of the total. With one component per feature, weights 1, 1, 2 and
    // the first feature empty, the result is 0, 1/3, 2/3.
    for (size_t k = 0; k < components.size(); ++k) {
      if (column_sums[components[k].first] == 0.0) component_weights[k] = F(0);
    }
    double total = 0.0;
    for (const F w : component_weights) total += static_cast<double>(w);
    // When each weight is 0 there is nothing to divide by, and the weights stay 0.
    if (total != 0.0) {
      const SumDivision division = DivisionBySum(total, [&] {
        double scaled = 0.0;
        for (const F w : component_weights) scaled += std::ldexp(static_cast<double>(w), -kSumShift);
        return scaled;
      });
      for (F& w : component_weights) w = static_cast<F>(division.Of(static_cast<double>(w)));
    }
  }

  double largest_sum = 0.0;
  Eigen::Index zero_columns = 0;
  for (const double sum : column_sums) {
    // Written as a negation so that a NaN sum, possible when the value checks are switched off, is
    // counted with the zero columns and stays out of the maximum.
    if (!(sum > 0.0)) {
      ++zero_columns;
    } else {
      largest_sum = std::max(largest_sum, sum);
    }
  }

  // Each call that reaches this point, from SetWeights too, starts again from 1; in this method
  // only the global branch sets another value.
  normalizer = 1.0;
  // Also ends the work for a matrix without rows, whose column sums are all 0, and for one without
  // columns, where both counts are 0.
  if (zero_columns == m || !options.normalize_features) return;

  // The normalised features are quotients x / sum, formed as SumDivision says.
  const auto scaled_column_sum = [&](Eigen::Index c) {
    // Walks down one column in steps of m. It needs the original entries, so both branches call it
    // before they change a feature.
    double sum = 0.0;
    for (Eigen::Index r = 0; r < n; ++r) sum += std::ldexp(static_cast<double>(data[r * m + c]), -kSumShift);
    return sum;
  };

  // Each nonzero column is divided by its own sum, so its entries add up to 1 apart from rounding:
  // 2, 3, 5 become 0.2, 0.3, 0.5. The normalizer stays 1 on this path.
  if (!options.use_global_normalizer) {
    std::vector<SumDivision> divisions(static_cast<size_t>(m));  // a zero column: a factor of 0
    bool divides = false;
    for (Eigen::Index c = 0; c < m; ++c) {
      if (column_sums[c] > 0.0) {
        divisions[c] = DivisionBySum(column_sums[c], [&] { return scaled_column_sum(c); });
        divides = divides || divisions[c].Divides();
      }
      // The sums are used up by now, so the array takes the factors for the plain loop below. A
      // column that needs a true division gets 0 here, but then divides is set and the factors are
      // not read.
      column_sums[c] = divisions[c].reciprocal;
    }
    for (Eigen::Index r = 0; r < n; ++r) {
      F* row = data + r * m;
      if (!divides) {
        for (Eigen::Index c = 0; c < m; ++c)
          row[c] = static_cast<F>(static_cast<double>(row[c]) * column_sums[c]);
        continue;
      }
      for (Eigen::Index c = 0; c < m; ++c)
        row[c] = static_cast<F>(divisions[c].Of(static_cast<double>(row[c])));
    }
    return;
  }

  if (!(largest_sum > 0.0))
    throw std::runtime_error(SOURCE_MESSAGE("Unable to compute global FE normalizer."));
  // Every column is divided by the largest sum. Where that is formed again over scaled entries, so is
  // every column sum, so that the arguments below are quotients of sums scaled alike.
  const SumDivision division = DivisionBySum(largest_sum, [&] {
    double largest_scaled = 0.0;
    for (Eigen::Index c = 0; c < m; ++c) {
      // Overwrites the sums with scaled ones, which the f(V) loop below relies on when it divides
      // by the scaled largest sum.
      column_sums[c] = scaled_column_sum(c);
      largest_scaled = std::max(largest_scaled, column_sums[c]);
    }
    return largest_scaled;
  });
  const double s = division.reciprocal;
  // lambda = 1 / f(V) is found before any feature changes, so that a refusal changes nothing: f(V)
  // comes from the unscaled column sums.
  double ground_set_value = 0.0;
  // The argument is the total that feature j will have over the ground set after scaling, so f(V)
  // needs no pass over the matrix. With column sums 4 and 10 the arguments are 0.4 and 1: unlike
  // in the per-column form, features keep their relative size.
  for (size_t k = 0; k < components.size(); ++k) {
    if (component_weights[k] > 0) {
      const auto [j, c] = components[k];
      const double argument = division.Divides() ? column_sums[j] / division.divisor : s * column_sums[j];
      ground_set_value += (*concave_functions[c])(argument) * static_cast<double>(component_weights[k]);
    }
  }
  // A positive f(V) whose reciprocal overflows (a subnormal one) would make every value infinite.
  if (ground_set_value > 0.0 && !normalizer_checks::HasFiniteReciprocal(ground_set_value))
    throw std::runtime_error(SOURCE_MESSAGE("Unable to compute global FE normalizer."));
  const Eigen::Index count = n * m;
  if (division.Divides()) {
    for (Eigen::Index i = 0; i < count; ++i)
      data[i] = static_cast<F>(division.Of(static_cast<double>(data[i])));
  } else if (s <= static_cast<double>(largest)) {
    // The factor fits in F, so the product is formed in F. For float a largest sum of 1e-39 gives
    // s = 1e39, above the largest float of about 3.4e38, and goes to the last branch.
    const F scale = static_cast<F>(s);
    for (Eigen::Index i = 0; i < count; ++i) data[i] = data[i] * scale;
  } else {
    // Only float gets here: 1 / M does not fit in F, so each product is formed in double instead.
    for (Eigen::Index i = 0; i < count; ++i) data[i] = static_cast<F>(static_cast<double>(data[i]) * s);
  }
  // Makes the value of the whole ground set 1 apart from rounding: an f(V) of 0.8 gives 1.25. When
  // f(V) is 0 the normalizer stays 1.
  if (ground_set_value > 0.0) normalizer = 1.0 / ground_set_value;
}

// Replaces the weights, given in the order of the stored components, and runs the validation
// again, which reads the whole matrix once more. Contexts assigned before the call hold a value
// from the old weights until they are assigned again.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::SetWeights(const Eigen::VectorXd& weights) {
  if (static_cast<size_t>(weights.size()) != component_weights.size()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Must have same vector length, %ld != %ld.",
                                               static_cast<long>(component_weights.size()),
                                               static_cast<long>(weights.size())));
  }
  std::vector<F> replacement(component_weights.size());
  for (size_t k = 0; k < replacement.size(); ++k)
    replacement[k] = static_cast<F>(weights[static_cast<Eigen::Index>(k)]);
  // After the swap replacement holds the old weights, which the handler below swaps back.
  component_weights.swap(replacement);
  try {
    // Changes nothing unless every check passes.
    ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(
        {true, false, false});
  } catch (...) {
    component_weights.swap(replacement);
    throw;
  }
}

// U of the empty set, sum_k w_k g_k(0), added as the contexts add: exactly 0.0 unless a concave
// function is not 0 at 0, as P2LIN with redundancy 1 is (1 - leftovers there). Evaluate of the empty
// set gives lambda times the same sum, so the two agree bit for bit.
template <typename F, typename V>
static double EmptySetValue(const CalibratedDenseFeatureBasedFunction<F, V>& f) {
  const auto& components = f.Components();
  const auto& weights = f.ComponentWeights();
  double value = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    value = static_cast<double>(weights[k]) * f.ConcaveFunction(components[k].second)(0.0) + value;
  }
  return value;
}

// Small operations.

template <typename F, typename V>
bool CalibratedDenseFeatureBasedFunction<F, V>::IsNormalized() const {
  // Tests f of the empty set for exactly 0, with no tolerance for rounding; it says nothing about
  // f(V) being 1.
  return normalizer * EmptySetValue(*this) == 0.0;
}

template <typename F, typename V>
std::string CalibratedDenseFeatureBasedFunction<F, V>::Description() const {
  return fmt::format("Dense FE, |V|={}, #feats={}, #comps={} ", GroundSetSize(), NumberOfFeatures(),
                     NumberOfComponents()) +
         SubmodularFunction::Description();
}

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::WriteFeatureMatrixToFile(const std::string& file_name) const {
  // Writes the entries as they are held now, so after feature normalisation the file has the
  // scaled values.
  const ConstMatrixMap features = Features();
  matrixio::WriteMatrixToFile(features, std::string(file_name), false);
}

// Evaluation.

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::CheckSet(const Set& S, const char* operation) const {
  // Elements of S serve as row numbers, so a set over a larger ground set could reach rows past
  // the end of the matrix.
  set_argument_checks::RefuseLargerGroundSet(S, GroundSetSize(), __FILE_NAME__, operation, __LINE__);
}

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::CheckElement(int v, const char* operation) const {
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, operation, __LINE__);
}

// Adds the rows of S to sums, which the caller has sized to the number of features and set to 0.
// The row of skip is left out; -1 leaves out none, since elements start at 0.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<F, V>::SumRows(const Set& S, int skip,
                                                        std::vector<double>& sums) const {
  const Eigen::Index m = feature_view.cols;
  double* const s = sums.data();
  for (const int e : S) {
    if (e != skip) AddWidenedRow(Row(e), s, m);
  }
}

// Gives the value before the normalizer is applied; each caller multiplies by it once. The
// additions start at 0.0 and run in component order, which the contexts repeat.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::WeightedConcaveSum(const std::vector<double>& sums) const {
  double acc = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    acc += (*concave_functions[c])(sums[j]) * static_cast<double>(component_weights[k]);
  }
  return acc;
}

// Reads the row of v directly, as the sums of a single-element set are its own entries. For float
// the concave functions and products are computed in float, so the last digits may differ from
// Evaluate of the set {v}.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const F* row = Row(v);
  double acc = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    // In F: the concave function's own F operation and an F product.
    const F t = (*concave_functions[c])(row[j]) * component_weights[k];
    acc += static_cast<double>(t);
  }
  return normalizer * acc;
}

template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  return normalizer * WeightedConcaveSum(sums);
}

template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  const bool member = S.contains(v);
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  // When v is already in S its row must not be added a second time, and the result is then f(S).
  if (!member) {
    const F* row = Row(v);
    for (size_t j = 0; j < sums.size(); ++j) sums[j] += static_cast<double>(row[j]);
  }
  return normalizer * WeightedConcaveSum(sums);
}

template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  // The union is built as a set because an element in both A and B must be counted once; it is
  // sized for the larger of the two ground sets.
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

// Sums the rows in F rather than in double and evaluates in F too, so for float the result can
// differ in rounding from Evaluate of the full set.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::EvaluateGroundSet() const {
  const Eigen::Index n = feature_view.rows;
  // Row 0 seeds the sums below, so a matrix without rows has to leave first.
  if (n == 0) return 0.0;
  const Eigen::Index m = feature_view.cols;
  std::vector<F> sigma(Row(0), Row(0) + m);
  for (Eigen::Index e = 1; e < n; ++e) {
    const F* row = Row(static_cast<int>(e));
    for (Eigen::Index j = 0; j < m; ++j) sigma[j] += row[j];
  }
  double acc = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    const F t = (*concave_functions[c])(sigma[j]) * component_weights[k];
    acc += static_cast<double>(t);
  }
  return normalizer * acc;
}

// Returns f(S u {v}) first and f(S) second from a single summation of the rows of S; two separate
// evaluations would sum them twice.
template <typename F, typename V>
std::pair<double, double> CalibratedDenseFeatureBasedFunction<F, V>::EvaluateUnionAndSecondArg(
    int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  const bool member = S.contains(v);
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  if (member) {
    const double y = normalizer * WeightedConcaveSum(sums);
    return {y, y};
  }
  const F* row = Row(v);
  double without = 0.0;
  double with = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    const CalibratedConcaveFunction& g = *concave_functions[c];
    const double w = static_cast<double>(component_weights[k]);
    without += g(sums[j]) * w;
    with += g(static_cast<double>(row[j]) + sums[j]) * w;
  }
  return {normalizer * with, normalizer * without};
}

// Leaves v out while summing instead of subtracting its row, so no rounding error from a
// subtraction arises. For a v outside S the result is f(S).
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, v, sums);
  return normalizer * WeightedConcaveSum(sums);
}

template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

// Adds up the differences per component instead of subtracting two totals. With one feature,
// weight 1, normalizer 1 and g the square root, a sum of 0.16 in S and an entry of 0.2 give
// g(0.36) - g(0.16) = 0.6 - 0.4 = 0.2.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  const F* row = Row(v);
  double acc = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    const CalibratedConcaveFunction& g = *concave_functions[c];
    acc +=
        (g(sums[j] + static_cast<double>(row[j])) - g(sums[j])) * static_cast<double>(component_weights[k]);
  }
  return normalizer * acc;
}

// The counterpart of Gain for removal: the rows of S, v included, are summed once, and the row of
// v is taken off per component for the second value. An element outside S gives 0.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<F, V>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  const F* row = Row(v);
  double acc = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    const CalibratedConcaveFunction& g = *concave_functions[c];
    acc +=
        (g(sums[j]) - g(sums[j] - static_cast<double>(row[j]))) * static_cast<double>(component_weights[k]);
  }
  return normalizer * acc;
}

// Per-component values.

template <typename F, typename V>
Eigen::VectorXd CalibratedDenseFeatureBasedFunction<F, V>::EvaluateComponents(int v) const {
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  const F* row = Row(v);
  Eigen::VectorXd values(static_cast<Eigen::Index>(components.size()));
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    // No component weight enters here: the caller gets lambda * g_k, and the sum of these values
    // times the weights is f({v}) up to rounding.
    values[static_cast<Eigen::Index>(k)] = static_cast<double>((*concave_functions[c])(row[j]));
  }
  return normalizer * values;
}

// Entry k belongs to component k, again without its weight. The sums come from the same SumRows as
// in Evaluate, so weighting and adding the entries gives f(S) up to rounding.
template <typename F, typename V>
Eigen::VectorXd CalibratedDenseFeatureBasedFunction<F, V>::EvaluateComponents(const Set& S) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  std::vector<double> sums(static_cast<size_t>(NumberOfFeatures()), 0.0);
  SumRows(S, -1, sums);
  Eigen::VectorXd values(static_cast<Eigen::Index>(components.size()));
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    values[static_cast<Eigen::Index>(k)] = (*concave_functions[c])(sums[j]);
  }
  return normalizer * values;
}

// Context factories.

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
CalibratedDenseFeatureBasedFunction<F, V>::MakeGrowingContextExternal() const {
  // The context keeps this pointer, so the function must outlive it and stay at its address.
  return std::make_unique<CalibratedDenseFeatureBasedFunctionGrowingContextExternal>(this);
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
CalibratedDenseFeatureBasedFunction<F, V>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionGrowingContextExternal>(this, S);
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
CalibratedDenseFeatureBasedFunction<F, V>::MakeGrowingContext() const {
  return std::make_unique<CalibratedDenseFeatureBasedFunctionGrowingContext>(this);
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
CalibratedDenseFeatureBasedFunction<F, V>::MakeGrowingContext(const Set& S) const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionGrowingContext>(this, S);
}

// With no set given, a shrinking context starts from the whole ground set, because elements are
// then taken away; the caller's own set has to hold the same elements.
template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
CalibratedDenseFeatureBasedFunction<F, V>::MakeShrinkingContextExternal() const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionShrinkingContextExternal>(
      this, FixedGroundSet(GroundSetSize()));
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
CalibratedDenseFeatureBasedFunction<F, V>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionShrinkingContextExternal>(this, S);
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
CalibratedDenseFeatureBasedFunction<F, V>::MakeShrinkingContext() const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionShrinkingContext>(
      this, FixedGroundSet(GroundSetSize()));
}

template <typename F, typename V>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
CalibratedDenseFeatureBasedFunction<F, V>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<CalibratedDenseFeatureBasedFunctionShrinkingContext>(this, S);
}

// Contexts. Both kinds rebuild U from every component after a change, adding the products in
// component order from 0.0 as Evaluate does, so that equal sums give equal values bit for bit.

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal::
    CalibratedDenseFeatureBasedFunctionGrowingContextExternal(
        const CalibratedDenseFeatureBasedFunction<F, V>* function)
    : feature_sums(static_cast<size_t>(function->NumberOfFeatures()), 0.0),
      function(function),
      value(EmptySetValue(*function)) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal::
    ~CalibratedDenseFeatureBasedFunctionGrowingContextExternal() = default;

// The External AssignContext of both kinds.
template <typename F, typename V>
static void AssignFeatureSums(const CalibratedDenseFeatureBasedFunction<F, V>& f, const Set& S,
                              std::vector<double>& sums, double& value) {
  // The vector is reused, so the sums of an earlier set are cleared first. Its length was fixed
  // when the context was made.
  std::fill(sums.begin(), sums.end(), 0.0);
  if (S.size() == 0) {
    value = EmptySetValue(f);
    return;
  }
  value = 0.0;
  const auto features = f.Features();
  const Eigen::Index m = features.cols();
  for (const int e : S) AddWidenedRow(features.data() + static_cast<Eigen::Index>(e) * m, sums.data(), m);
  const auto& components = f.Components();
  const auto& weights = f.ComponentWeights();
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    // value is kept without the normalizer, which the gain and loss methods apply to their
    // differences.
    value = static_cast<double>(weights[k]) * f.ConcaveFunction(c)(sums[j]) + value;
  }
}

// Drops what the context held and rebuilds sums and value for S at the cost of one evaluation.
template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<
    F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  AssignFeatureSums(*function, S, feature_sums, value);
}

// The set argument is not read: the context's sums stand for it, so v must not be among the
// elements already counted, or its row would count twice. The cost is one pass over the
// components, whatever the size of S, and nothing in the context changes.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<
    F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal::DisjointGain(int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  const F* row = function->Row(v);
  const auto& components = function->components;
  const auto& weights = function->component_weights;
  double total = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    total = static_cast<double>(weights[k]) *
                (*function->concave_functions[c])(static_cast<double>(row[j]) + feature_sums[j]) +
            total;
  }
  // value was added up in the same component order, so an element whose row is all 0 gives a gain
  // of exactly 0.
  return (total - value) * function->normalizer;
}

// Moves the context from S to S u {v}; that v is new is the caller's promise and is not tested
// here. The range check comes before the first change, so a refused v leaves the sums as they
// were.
template <typename F, typename V>
bool CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal::
    AddNewElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  AddWidenedRow(function->Row(v), feature_sums.data(), static_cast<Eigen::Index>(feature_sums.size()));
  const auto& components = function->components;
  const auto& weights = function->component_weights;
  // Recomputed from the sums instead of increased by the gain, so errors do not build up in value
  // from one addition to the next.
  value = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    value = static_cast<double>(weights[k]) * (*function->concave_functions[c])(feature_sums[j]) + value;
  }
  // Without also_insert the context already counts v while S lacks it, and keeping S in step is
  // left to the caller.
  if (also_insert) S.insert(v);
  return true;
}

// Sums of 0 describe the empty set, from which nothing can be removed, so the context has to be
// assigned a set before it is of use.
template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal::
    CalibratedDenseFeatureBasedFunctionShrinkingContextExternal(
        const CalibratedDenseFeatureBasedFunction<F, V>* function)
    : feature_sums(static_cast<size_t>(function->NumberOfFeatures()), 0.0), function(function) {}

template <typename F, typename V>
CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal::
    ~CalibratedDenseFeatureBasedFunctionShrinkingContextExternal() = default;

template <typename F, typename V>
void CalibratedDenseFeatureBasedFunction<
    F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  AssignFeatureSums(*function, S, feature_sums, value);
}

// Compares the value of S with the value after the row of v is taken off the sums. v must be in S;
// this is not tested, and the set argument is not read.
template <typename F, typename V>
double CalibratedDenseFeatureBasedFunction<
    F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal::SubsetLoss(int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  const F* row = function->Row(v);
  const auto& components = function->components;
  const auto& weights = function->component_weights;
  double rest = 0.0;
  for (size_t k = 0; k < components.size(); ++k) {
    const auto [j, c] = components[k];
    // Rounding can push the difference below 0: entries 1e16 and 1 sum to 1e16 in double, and
    // after 1e16 has been removed, taking off the 1 gives -1. It is raised to 0, so the concave
    // function gets no negative argument.
    const double d = feature_sums[j] - static_cast<double>(row[j]);
    rest = static_cast<double>(weights[k]) * (*function->concave_functions[c])(d < 0.0 ? 0.0 : d) + rest;
  }
  return (value - rest) * function->normalizer;
}

// Moves the context from S to S without v. The caller must pass S while it still holds v, since
// the size of S decides below whether v is the last element.
template <typename F, typename V>
bool CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  value = 0.0;
  if (S.size() <= 1) {
    // The last element: whatever rounding the sums collected is dropped.
    std::fill(feature_sums.begin(), feature_sums.end(), 0.0);
    value = EmptySetValue(*function);
  } else {
    const F* row = function->Row(v);
    const size_t m = feature_sums.size();
    for (size_t j = 0; j < m; ++j) {
      const double d = feature_sums[j] - static_cast<double>(row[j]);
      // The clamped sum is stored, so a negative remainder does not carry over into later
      // removals.
      feature_sums[j] = d < 0.0 ? 0.0 : d;
    }
    const auto& components = function->components;
    const auto& weights = function->component_weights;
    for (size_t k = 0; k < components.size(); ++k) {
      const auto [j, c] = components[k];
      value = static_cast<double>(weights[k]) * (*function->concave_functions[c])(feature_sums[j]) + value;
    }
  }
  // Removal comes last: taken out earlier, v would leave a set of two with size 1, and the test
  // above would clear the sums although one element remains.
  if (also_remove) S.remove(v);
  return true;
}

// The member definitions live in this source file, so other sources can link only against the
// types instantiated here; a further type needs a line of its own.
template class CalibratedDenseFeatureBasedFunction<float, double>;
template class CalibratedDenseFeatureBasedFunction<double, double>;

}  // namespace tarnella
