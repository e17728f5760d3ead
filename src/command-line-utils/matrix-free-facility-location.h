// The program's choice between the two roads of dense facility location over a similarity of
// features: the dense road, which forms and holds the n x n matrix, and the matrix-free road
// (functions/MatrixFreeFacilityLocation.h), which holds the features and forms what the greedy reads.
// Both give the same summary to the bit; -flmatrixfree auto takes the matrix-free road when the dense
// matrix would not fit in the memory the process may use. The road takes the cosine, the correlation and
// the inner products of the items (the rows of the file), after element-wise or row-wise steps on the
// features inside TRANSPOSE (which the dense driver runs on the features, as the dense road does), under RELU
// or LINEAR.
#ifndef TARNELLA_COMMAND_LINE_UTILS_MATRIX_FREE_FACILITY_LOCATION_H
#define TARNELLA_COMMAND_LINE_UTILS_MATRIX_FREE_FACILITY_LOCATION_H

#include <memory>
#include <random>
#include <string>

#include "command-line-utils/quellmix-common.h"
#include "functions/FacilityLocationFunctionAbstract.h"

namespace tarnella {

// Why the matrix-free road cannot take the component of `options`: "" when it can. Names the form
// and the way on.
std::string MatrixFreeRoadRefusal(const FacilityLocationOptions& options);

// The matrix-free function of the component when -flmatrixfree (options.matrix_free) chooses that
// road; null when the dense road is to be taken. Logs which road and why. "always" on a form the road
// cannot take is refused with MatrixFreeRoadRefusal's text; an unknown mode is refused.
std::unique_ptr<FacilityLocationFunctionAbstract> LoadMatrixFreeFacilityLocationIfChosen(
    const FacilityLocationOptions& options, std::mt19937* rng);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_MATRIX_FREE_FACILITY_LOCATION_H
