// The abstract refinement of SetFunction for supermodular functions; it adds the supermodular
// curvature of a set. No data.
#ifndef TARNELLA_FUNCTIONS_SUPERMODULARFUNCTION_H
#define TARNELLA_FUNCTIONS_SUPERMODULARFUNCTION_H

#include <string>

#include "functions/SetFunction.h"
#include "utils/clone_inherit.h"

namespace tarnella {

class SupermodularFunction
    : public clone_inherit<abstract_method<SupermodularFunction>, virtual_inherit_from<SetFunction>> {
 public:
  ~SupermodularFunction() override = default;

  bool IsSupermodular() const override { return true; }
  std::string Description() const override;

  // 1 - min over j in A of f({j}) / (f(A) - f(A \ {j})). A loss <= 0 throws when ok is null, else sets
  // *ok = false and returns 0.
  virtual double Curvature(const Set& A, bool* ok) const;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SUPERMODULARFUNCTION_H
