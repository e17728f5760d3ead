// Turns a monotone set function f over V = {0, ..., n-1} (the boot function) into a dense facility
// location function over V with one concept per element. Entry (j, i) of its n x n matrix W is how
// much of element i's own value the singleton {j} already covers,
//   W(j, i) = max(0, 1 - (f({j} u {i}) - f({j})) / f({i}) - threshold),
// after which the smallest entry of W is subtracted from every entry. The result is normalised. With
// several iterations, each one takes the function built by the one before as its boot function.
#ifndef TARNELLA_FUNCTIONS_MAKEASYMMETRICFACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_MAKEASYMMETRICFACILITYLOCATIONFUNCTION_H

#include <memory>

#include "functions/FacilityLocationFunction.h"
#include "functions/SetFunction.h"

namespace tarnella {

// The boot function is only read, through its virtual operations, and only in the first iteration.
// Refuses number_of_iterations < 1, a boot function that is not monotone or has no elements, and a
// singleton value <= 0; the constructor refuses a W that comes out all zero.
template <class T>
std::unique_ptr<FacilityLocationFunction<T>> MakeAsymmetricFacilityLocationFunction(const SetFunction& boot,
                                                                                    int number_of_iterations,
                                                                                    double threshold);

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_MAKEASYMMETRICFACILITYLOCATIONFUNCTION_H
