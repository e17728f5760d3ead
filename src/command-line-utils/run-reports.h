// The valuation of a computed summary: its value, and on request a modular upper bound on the
// optimum and the curvature guarantee of the greedy. A library entry point beside the run; it sits
// with the program because it needs set functions and the greedy's upper bound.
#ifndef TARNELLA_COMMAND_LINE_UTILS_RUN_REPORTS_H
#define TARNELLA_COMMAND_LINE_UTILS_RUN_REPORTS_H

#include <spdlog/logger.h>

#include <memory>

namespace tarnella {

class Set;
class SubmodularFunction;

// Logs the value of S (conditioned on a non-empty contraction set C) and, with `logSets`, the sets,
// on `logger`; throws InputAndOrParameterDataError when the value is not finite. With
// `reportBounds`, also compares the value with the modular upper bound over R, I and C and writes
// the curvature figures on standard output.
void ReportSummaryValuation(const std::shared_ptr<spdlog::logger>& logger, const SubmodularFunction& f,
                            const Set& S, const Set& R, const Set& I, const Set& C, bool logValue,
                            bool reportBounds, bool logSets);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_RUN_REPORTS_H
