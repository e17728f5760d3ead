/*
 * Builds a matrix of pairwise coverage by asking a set function for its singleton values and then,
 * from one growing context per singleton, for the gain of each element on top of it. The entry
 * point checks its arguments, fills the matrix from the caller's function, and refills it from
 * each function just built. The singleton values must be filled first, because the entries divide
 * by them.
 */
#include "functions/MakeAsymmetricFacilityLocationFunction.h"

#include <stdexcept>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "sets/RangeSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// Fills W from boot function f; `iteration` counts from 0 and only names later iterations in errors.
template <class T>
void CoverageMatrix(const SetFunction& f, int iteration, double threshold, std::vector<T>& singletons,
                    RowMajorMatrix<T>& W) {
  const int n = f.GroundSetSize();
  for (int i = 0; i < n; ++i) {
    singletons[i] = static_cast<T>(f.Evaluate(i));
    // Tested after the cast to T, so a positive double that underflows to zero in float is refused
    // as well and never becomes a divisor.
    if (singletons[i] <= 0) {
      const double value = static_cast<double>(singletons[i]);
      if (iteration == 0) {
        throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, "MakeAsymmetricFacilityLocationFunction",
                                                      __LINE__, "Invalid function value f(%d) = %g.", i,
                                                      value));
      }
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, "MakeAsymmetricFacilityLocationFunction", __LINE__,
                            "Iteration %d: Invalid function value f(%d) = %g.", iteration, i, value));
    }
  }
  for (int j = 0; j < n; ++j) {
    const FixedSingletonSet singleton(n, j);
    const std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> context =
        f.MakeGrowingContextExternal(singleton);
    T* row = W.row(j).data();
    for (int i = 0; i < n; ++i) {
      const double gain = context->DisjointGain(i, singleton);
      // With f({i}) = 4 and threshold 0.1, a gain of 1 gives 1 - 0.25 - 0.1 = 0.65, while a gain
      // of 3.8 gives -0.05, stored as 0.
      const double x = (1.0 - gain / static_cast<double>(singletons[i])) - threshold;
      row[i] = x > 0.0 ? static_cast<T>(x) : T(0);
    }
  }
  // Equal entries all become zero here; with n = 1 the only entry is subtracted from itself.
  const T smallest = W.minCoeff();
  W.array() -= smallest;
}

}  // namespace

template <class T>
std::unique_ptr<FacilityLocationFunction<T>> MakeAsymmetricFacilityLocationFunction(const SetFunction& boot,
                                                                                    int number_of_iterations,
                                                                                    double threshold) {
  if (number_of_iterations < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number_of_iterations=%d must be positive.", number_of_iterations));
  }
  // Monotonicity keeps gains from being negative, so no entry exceeds 1 - threshold.
  if (!boot.IsMonotoneNonDecreasing()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, boot function must be monotone nondecreasing."));
  }
  const int n = boot.GroundSetSize();
  // Without elements W has no entries, hence no smallest one to subtract.
  if (n <= 0)
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, boot function has empty ground set."));
  RowMajorMatrix<T> W(n, n);
  std::vector<T> singletons(static_cast<size_t>(n));
  CoverageMatrix<T>(boot, 0, threshold, singletons, W);
  auto result = std::make_unique<FacilityLocationFunction<T>>(W, false);
  // One iteration skips this loop. Each call rewrites W and the singletons in full, so only the
  // previous function carries over.
  for (int k = 1; k < number_of_iterations; ++k) {
    CoverageMatrix<T>(*result, k, threshold, singletons, W);
    // The previous function is released only once the next one exists.
    auto next = std::make_unique<FacilityLocationFunction<T>>(W, false);
    result = std::move(next);
  }
  return result;
}

// The template's body is in this source file, so callers can link only the types instantiated
// here.
template std::unique_ptr<FacilityLocationFunction<float>> MakeAsymmetricFacilityLocationFunction<float>(
    const SetFunction&, int, double);
template std::unique_ptr<FacilityLocationFunction<double>> MakeAsymmetricFacilityLocationFunction<double>(
    const SetFunction&, int, double);

}  // namespace tarnella
