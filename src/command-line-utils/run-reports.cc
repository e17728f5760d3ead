/*
 * Values a finished summary with f, logs the result on request and refuses a value that is not
 * finite. That one value then feeds the optional comparison with a modular upper bound and a
 * curvature factor. The comparison stops early when the bound is zero or no curvature can be
 * computed.
 */
#include "command-line-utils/run-reports.h"

#include <cmath>
#include <iostream>

#include "algorithms/UpperBoundValueGreedyConstrainedMaximization.h"
#include "functions/SubmodularFunction.h"
#include "sets/RangeSet.h"
#include "sets/Set.h"
#include "sets/SetOperations.h"
#include "utils/TARNELLAException.h"
#include "utils/error_messages.h"

namespace tarnella {

void ReportSummaryValuation(const std::shared_ptr<spdlog::logger>& logger, const SubmodularFunction& f,
                            const Set& S, const Set& R, const Set& I, const Set& C, bool logValue,
                            bool reportBounds, bool logSets) {
  logger->debug("Computing summary valuation.");
  double y = 0.0;
  if (C.size() == 0) {
    y = f.Evaluate(S);
    if (logValue && logSets) {
      logger->info("Summary valuation: f({}) = {:.10e}", S, y);
    } else if (logValue) {
      logger->info("Summary valuation: f(Solution) = {:.10e}", y);
    } else if (logSets) {
      logger->info("Solution Set: {}", S);
    }
  } else {
    // The union lets S and C overlap: an element in both adds nothing to the gain. If f counted
    // elements, S={0,1} and C={1,2} would give 3 - 2 = 1.
    y = f.SetGain(SetUnion(S, C), C);
    if (logValue && logSets) {
      logger->info("Summary valuation: f({}|{}) = {:.10e}", S, C, y);
    } else if (logValue) {
      logger->info("Summary valuation: f(Solution+Inclusion|Contraction) = {:.10e}", y);
    } else if (logSets) {
      logger->info("Solution \\ Contraction Set: {}", S);
    }
  }
  // Comes after the logging, so a requested value is on record before the throw, and before the
  // ratios below use it.
  if (!std::isfinite(y)) {
    throw exception::InputAndOrParameterDataError(MakeCommandMessage(
        "Solution has non-finite or NaN value (%g) when using current parameters and input. Exiting since "
        "results are likely invalid.",
        y));
  }
  if (!reportBounds) return;

  const double U = UpperBoundValueGreedyConstrainedMaximization(f, S.size(), R, I, C);
  // Guards the division y / U below.
  if (U == 0.0) {
    std::cout << "Modular upper bound on solution is zero so can't compute efficiency.\n";
    return;
  }
  logger->info(
      "Modular Upper Bound on solution = {}, 0 <= Approximate Efficiency = f(Sol)/UBound = {} <= 1.0", U,
      y / U);
  bool ok = false;
  const double kappa = f.Curvature(FixedGroundSet(f.GroundSetSize()), &ok);
  if (!ok) {
    std::cout << "Unable to compute curvature and approximation ratio since exists v with f(v) = 0.\n";
    return;
  }
  std::cout << "Function's curvature = " << kappa;
  // Zero curvature would make the factor 0/0, so the figures are left out. For kappa = 1 the
  // factor is 1 - exp(-1), about 0.632; with U = 10 and y = 8 the last ratio is about 1.27.
  if (kappa != 0.0) {
    const double c = (1.0 - std::exp(-kappa)) / kappa;
    std::cout << ", const-approx = " << c << ", const-approx*UBound = " << c * U
              << ", f(Sol)/(const-approx*UBound) = " << y / (c * U);
  }
  std::cout << std::endl;
}

}  // namespace tarnella
