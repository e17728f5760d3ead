// FacilityLocationFunctionAbstract is the data-free base of every facility location class (dense and
// sparse, hard and soft): it fixes their property answers and adds the concept count and the matrix
// writer. Every constructor from a matrix follows one contract: refuse negative, infinite and NaN
// entries, then, unless told to skip it, set c = 1/f(V) and refuse a matrix whose f(V) is not a
// positive finite number with a finite reciprocal.
#ifndef TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTIONABSTRACT_H
#define TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTIONABSTRACT_H

#include <string>

#include "functions/SubmodularFunction.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class FacilityLocationFunctionAbstract
    : public clone_inherit<abstract_method<FacilityLocationFunctionAbstract>,
                           virtual_inherit_from<SubmodularFunction>> {
 public:
  ~FacilityLocationFunctionAbstract() override = default;

  // Constants of the family; no class overrides them.
  bool IsMonotoneNonDecreasing() const override { return true; }
  bool IsSubmodular() const override { return true; }
  bool IsSupermodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  // Seen only while a concrete class is being built: each one describes itself.
  std::string Description() const override { return SubmodularFunction::Description(); }

  // m, the number of matrix columns.
  virtual int NumberOfConcepts() const = 0;
  // Writes the matrix the function evaluates (rows as elements); the writer's errors pass through.
  virtual void WriteDataMatrixToFile(const std::string& filename) const = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTIONABSTRACT_H
