// The calibrated dense feature-based function over a dense, non-negative feature matrix X (n rows, one
// per element; m feature columns): f(A) = lambda * sum_k w_k g_{c_k}(sum over e in A of X[e, j_k]), a
// weighted sum over components k = (feature column j_k, concave function c_k). Monotone and submodular.
//
// The function owns its concave functions, components and weights, and either owns its features
// (`feature_matrix`) or views storage of the caller, which must then outlive the function and all its
// copies. Every operation reads the features through `feature_view`, kept as {pointer, rows, cols} and
// mapped on use, so that copies and moves re-point it at their own matrix. Values, gains and lambda are
// double; F (float or double) is the type of the features and weights. Evaluation never changes the
// function; contexts hold the feature sums of their current set.
#ifndef TARNELLA_FUNCTIONS_CALIBRATEDDENSEFEATUREBASEDFUNCTION_H
#define TARNELLA_FUNCTIONS_CALIBRATEDDENSEFEATUREBASEDFUNCTION_H

#include <Eigen/Core>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "functions/CalibratedFeatureBasedFunctionAbstract.h"
#include "functions/SetFunction.h"
#include "functions/calibrated_concave_function.h"
#include "matrixvector/eigen_types.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <typename F, typename V>
class CalibratedDenseFeatureBasedFunction : public clone_inherit<CalibratedDenseFeatureBasedFunction<F, V>,
                                                                 CalibratedFeatureBasedFunctionAbstract> {
 public:
  using Matrix = RowMajorMatrix<F>;
  using MatrixMap = Eigen::Map<Matrix>;
  using ConstMatrixMap = Eigen::Map<const Matrix>;

  class CalibratedDenseFeatureBasedFunctionGrowingContextExternal;
  class CalibratedDenseFeatureBasedFunctionShrinkingContextExternal;
  class CalibratedDenseFeatureBasedFunctionGrowingContext;
  class CalibratedDenseFeatureBasedFunctionShrinkingContext;

  // No features, concave functions or components; lambda 1.
  CalibratedDenseFeatureBasedFunction();

  // Every constructor ends by validating with `options` (see the routine below). Arguments taken over
  // are rvalue references: a call refused by the constructor's own checks leaves them with the caller.
  //
  // One concave function shared by the features, component (j, 0) for every column j. An empty weight
  // vector gives m weights of 1/m; a non-empty one must hold m weights. m = 0 is refused.
  CalibratedDenseFeatureBasedFunction(Matrix&& features, std::vector<F>&& weights,
                                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(Matrix&& features,
                                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                                      FeatureNormalizationOptions options);
  // B >= 1 break points: MIN functions of gamma (B + 1) / i, i = 1..B, each applied to every column,
  // components ordered by column, then by break point; B m weights of 1/(B m). m = 0 is accepted.
  CalibratedDenseFeatureBasedFunction(Matrix&& features, int break_points,
                                      FeatureNormalizationOptions options);
  // One P2LIN function shared by the features (each value in [0, 1]); m weights of 1/m, or the given m
  // weights. The three values and the weight count are checked before the matrix is taken over.
  CalibratedDenseFeatureBasedFunction(Matrix&& features, double redundancy, double leftovers,
                                      double smoothness, FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(Matrix&& features, std::vector<F>&& weights, double redundancy,
                                      double leftovers, double smoothness,
                                      FeatureNormalizationOptions options);
  // A concave function of a modular function: one feature column holding a copy of `element_weights`
  // (n >= 1 of them), one clone of `concave_function`, one component of weight 1.
  CalibratedDenseFeatureBasedFunction(const std::vector<F>& element_weights,
                                      const CalibratedConcaveFunction& concave_function,
                                      FeatureNormalizationOptions options);
  // Over the caller's storage, which is not copied: validation may normalise it in place. The storage
  // must hold rows x cols values and outlive the function and its copies. Component (j, 0) for every
  // column, m weights of 1/m; m = 0 is refused, and so are negative counts and a null pointer with
  // rows x cols > 0. The matrix form views `features` itself: only a non-const matrix with a moved
  // concave function selects it, so that constructors copying a const matrix can sit beside it.
  CalibratedDenseFeatureBasedFunction(MatrixMap features,
                                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(Matrix& features,
                                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(F* data, int rows, int cols,
                                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                                      FeatureNormalizationOptions options);

  // Components given as (feature, concave function index) pairs with one weight each; they are
  // sorted by feature, then by concave function index (equal pairs stay, each with its weight). The
  // counts and every index are checked before anything is taken, so a refused moving call leaves all
  // four containers with the caller; the copying form clones each concave function in order.
  CalibratedDenseFeatureBasedFunction(Matrix&& features,
                                      std::vector<std::unique_ptr<CalibratedConcaveFunction>>&& functions,
                                      std::vector<std::pair<int, int>>&& associations,
                                      std::vector<F>&& weights, FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(
      const Matrix& features, const std::vector<std::unique_ptr<CalibratedConcaveFunction>>& functions,
      const std::vector<std::pair<int, int>>& associations, const std::vector<F>& weights,
      FeatureNormalizationOptions options);
  // Components read from the CFB JSON file `cfb_file_name` over the matrix's columns. The given
  // weights replace the file's only when the file has one concave function and as many
  // components as columns, and as many weights are given; `weights_used` (may be null) tells
  // whether they did. The moving form takes the weights over only when it uses them, and takes the
  // matrix over only after the file has been read.
  CalibratedDenseFeatureBasedFunction(Matrix&& features, std::vector<F>&& weights,
                                      const std::string& cfb_file_name, bool* weights_used,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features, const std::vector<F>& weights,
                                      const std::string& cfb_file_name, bool* weights_used,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(Matrix&& features, const std::string& cfb_file_name,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features, const std::string& cfb_file_name,
                                      FeatureNormalizationOptions options);
  // The copying forms of the break-point, P2LIN and one-concave-function constructors above; the
  // concave function is cloned.
  CalibratedDenseFeatureBasedFunction(const Matrix& features, int break_points,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features, double redundancy, double leftovers,
                                      double smoothness, FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features, const std::vector<F>& weights,
                                      double redundancy, double leftovers, double smoothness,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features, const std::vector<F>& weights,
                                      const std::unique_ptr<CalibratedConcaveFunction>& concave_function,
                                      FeatureNormalizationOptions options);
  CalibratedDenseFeatureBasedFunction(const Matrix& features,
                                      const std::unique_ptr<CalibratedConcaveFunction>& concave_function,
                                      FeatureNormalizationOptions options);

  // Deep copy with cloned concave functions; a copy of a function over caller storage views it too.
  CalibratedDenseFeatureBasedFunction(const CalibratedDenseFeatureBasedFunction& other);
  // Take the source's storage and containers; the source is left with no view (0 elements, features
  // and components) and lambda 1, and may be destroyed or assigned.
  CalibratedDenseFeatureBasedFunction(CalibratedDenseFeatureBasedFunction&& other) noexcept;
  // Deep copy as the copy constructor makes it; no validation. The target is unchanged when a copy
  // fails.
  CalibratedDenseFeatureBasedFunction& operator=(const CalibratedDenseFeatureBasedFunction& other);
  // Exchanges the two feature matrices and takes the source's view, containers and lambda; the
  // source keeps the target's previous matrix, with no view, no containers and lambda 1.
  CalibratedDenseFeatureBasedFunction& operator=(CalibratedDenseFeatureBasedFunction&& other) noexcept;
  ~CalibratedDenseFeatureBasedFunction() override;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  // The column sums are taken in F.
  double EvaluateGroundSet() const override;
  std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;

  // f(empty) = lambda sum_k w_k g_k(0) = 0: true unless a concave function is not 0 at 0 (P2LIN with
  // redundancy 1 is 1 - leftovers there), where the contexts of the empty set hold that value too.
  bool IsNormalized() const override;
  // Final, so that the contexts' checks through their own pointer need no virtual call.
  int GroundSetSize() const final { return static_cast<int>(feature_view.rows); }
  // "Dense FE, |V|=n, #feats=m, #comps=K submodular set function".
  std::string Description() const override;

  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal()
      const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

  int NumberOfFeatures() const final { return static_cast<int>(feature_view.cols); }
  int NumberOfConcaveFunctions() const final { return static_cast<int>(concave_functions.size()); }
  int NumberOfComponents() const final { return static_cast<int>(component_weights.size()); }
  // Entry k is lambda g_{c_k}(X[v, j_k]), the concave function taken in F.
  Eigen::VectorXd EvaluateComponents(int v) const override;
  // Entry k is lambda g_{c_k}(sum over S of column j_k), in double.
  Eigen::VectorXd EvaluateComponents(const Set& S) const override;
  // The viewed features, in the format of the file name's extension.
  void WriteFeatureMatrixToFile(const std::string& file_name) const override;

  bool ViewsOwnFeatureMatrix() const { return feature_view.data == feature_matrix.data(); }
  // Exchanges `features` with the owned matrix and views the owned one; no validation.
  void SwapFeatureMatrix(Matrix& features);

  // Throws on the first weight that is negative (-inf included), NaN or infinite, after a
  // std::runtime_error when there are not as many weights as components.
  void CheckComponentWeightsAreValid() const;
  // Checks the weights, then every feature (the first offender in row-major order is reported); then,
  // as the options ask, zeroes the weights over all-zero columns and scales the weights to sum 1, and
  // scales the features per column to sum 1, or globally by the largest column sum with lambda =
  // 1 / f(V) (refused when that overflows). The weights and each column are scaled by the reciprocal
  // of their sum, or divided by the sum where the reciprocal is not a normal number. lambda is 1
  // otherwise. Nothing changes when a check fails.
  void ValidateAndNormalizeFeatureMatrixAndComponentWeightsAndPossiblyDeactivateComponentWeights(
      FeatureNormalizationOptions options);
  // Replaces the weights (one per component) and validates with (true, false, false): the weights are
  // rescaled to sum 1 and lambda is 1, also on a globally normalised function, whose ground set then
  // no longer has the value 1. A refused vector leaves the old weights, features and lambda.
  void SetWeights(const Eigen::VectorXd& weights);
  // Makes one P2LIN function the only concave function and appends component (j, 0) for every column;
  // the weights are the caller's to set.
  void InitializeFromRedundancyLeftoverSmoothness(double redundancy, double leftovers, double smoothness);

  // Read access for callers that inspect a built function.
  ConstMatrixMap Features() const {
    return ConstMatrixMap(feature_view.data, feature_view.rows, feature_view.cols);
  }
  const std::vector<std::pair<int, int>>& Components() const { return components; }
  const std::vector<F>& ComponentWeights() const { return component_weights; }
  const CalibratedConcaveFunction& ConcaveFunction(int c) const { return *concave_functions[c]; }
  double Normalizer() const { return normalizer; }

 private:
  // A row-major view of F values that owns nothing.
  struct FeatureView {
    F* data = nullptr;
    Eigen::Index rows = 0;
    Eigen::Index cols = 0;
    MatrixMap Map() const { return MatrixMap(data, rows, cols); }
  };

  // Views the owned matrix.
  void ViewOwnMatrix();
  // Forms 1 and 2 after their checks; form 6 and 7 share their tail with it.
  void TakeOneConcaveFunction(std::unique_ptr<CalibratedConcaveFunction>&& concave_function);
  void AppendOneComponentPerFeature();
  // Checks the weight count and every index of `associations` against the columns and `functions`,
  // then that no concave function is null.
  static void CheckAssociations(Eigen::Index columns,
                                const std::vector<std::unique_ptr<CalibratedConcaveFunction>>& functions,
                                const std::vector<std::pair<int, int>>& associations, size_t weights);
  // Orders the components by feature, then concave function index, each weight staying with its pair.
  void SortAssociationsWithWeights();
  // Reads the CFB file into the concave functions, components and weights; returns whether
  // `weights` (one per column, with one concave function) replace the file's.
  bool ReadCFBFile(const std::string& cfb_file_name, Eigen::Index columns, size_t given_weights);
  // The view forms: checks the shape, then fills the members and validates.
  void InitializeView(F* data, Eigen::Index rows, Eigen::Index cols,
                      std::unique_ptr<CalibratedConcaveFunction>&& concave_function,
                      FeatureNormalizationOptions options);

  void CheckSet(const Set& S, const char* operation) const;
  void CheckElement(int v, const char* operation) const;
  const F* Row(int e) const { return feature_view.data + static_cast<Eigen::Index>(e) * feature_view.cols; }
  // Adds the rows of S (except `skip`) to the m zeroed sums, in S's order, each entry widened.
  void SumRows(const Set& S, int skip, std::vector<double>& sums) const;
  // sum_k w_k g_{c_k}(sums[j_k]) in component order, without lambda.
  double WeightedConcaveSum(const std::vector<double>& sums) const;

  Matrix feature_matrix;
  FeatureView feature_view;
  std::vector<std::unique_ptr<CalibratedConcaveFunction>> concave_functions;
  std::vector<std::pair<int, int>> components;
  std::vector<F> component_weights;
  double normalizer = 1.0;
};

// Growing context over the caller's set: the feature sums of the current set and its value U without
// lambda. Allocates nothing after construction.
// DisjointGain only reads the context's state, so one context's gains may be asked from several
// threads at once (the plain greedy's scans do).
template <typename F, typename V>
class CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // The empty set: m zero sums, U = sum_k w_k g_k(0) (0 unless a concave function is not 0 at 0).
  explicit CalibratedDenseFeatureBasedFunctionGrowingContextExternal(
      const CalibratedDenseFeatureBasedFunction<F, V>* function);
  ~CalibratedDenseFeatureBasedFunctionGrowingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function->normalizer * value; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  // Does not test membership: an element of S is counted a second time.
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;

  int NumberOfFeatures() const { return function->NumberOfFeatures(); }
  int NumberOfComponents() const { return function->NumberOfComponents(); }
  int NumberOfConcaveFunctions() const { return function->NumberOfConcaveFunctions(); }

 private:
  std::vector<double> feature_sums;
  const CalibratedDenseFeatureBasedFunction<F, V>* function;
  double value = 0.0;
};

// Shrinking context over the caller's set. A sum is clamped at 0 after a subtraction: the features
// are non-negative, so only rounding makes it negative, and some concave shapes are undefined there.
template <typename F, typename V>
class CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit CalibratedDenseFeatureBasedFunctionShrinkingContextExternal(
      const CalibratedDenseFeatureBasedFunction<F, V>* function);
  ~CalibratedDenseFeatureBasedFunctionShrinkingContextExternal() override;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function->normalizer * value; }
  int GroundSetSize() const override { return function->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  // Removing the last element leaves every sum at exactly 0 and the value at that of the empty set.
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;

  int NumberOfFeatures() const { return function->NumberOfFeatures(); }
  int NumberOfComponents() const { return function->NumberOfComponents(); }
  int NumberOfConcaveFunctions() const { return function->NumberOfConcaveFunctions(); }

 private:
  std::vector<double> feature_sums;
  const CalibratedDenseFeatureBasedFunction<F, V>* function;
  double value = 0.0;
};

template <typename F, typename V>
class CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          CalibratedDenseFeatureBasedFunction<F, V>,
          typename CalibratedDenseFeatureBasedFunction<
              F, V>::CalibratedDenseFeatureBasedFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit CalibratedDenseFeatureBasedFunctionGrowingContext(
      const CalibratedDenseFeatureBasedFunction<F, V>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<
            CalibratedDenseFeatureBasedFunction<F, V>,
            CalibratedDenseFeatureBasedFunctionGrowingContextExternal, UnorderedHashSet>(function) {}
  ~CalibratedDenseFeatureBasedFunctionGrowingContext() override = default;
};

template <typename F, typename V>
class CalibratedDenseFeatureBasedFunction<F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          CalibratedDenseFeatureBasedFunction<F, V>,
          typename CalibratedDenseFeatureBasedFunction<
              F, V>::CalibratedDenseFeatureBasedFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit CalibratedDenseFeatureBasedFunctionShrinkingContext(
      const CalibratedDenseFeatureBasedFunction<F, V>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            CalibratedDenseFeatureBasedFunction<F, V>,
            CalibratedDenseFeatureBasedFunctionShrinkingContextExternal, UnorderedHashSet>(function) {}
  ~CalibratedDenseFeatureBasedFunctionShrinkingContext() override = default;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_CALIBRATEDDENSEFEATUREBASEDFUNCTION_H
