// The abstract refinement of SetFunction for submodular functions. It adds information measures
// between sets, per-element redundancies, the Lovász extension and the curvature of a set, all
// written once through the SetFunction interface and its contexts. No data.
#ifndef TARNELLA_FUNCTIONS_SUBMODULARFUNCTION_H
#define TARNELLA_FUNCTIONS_SUBMODULARFUNCTION_H

#include <memory>
#include <string>
#include <vector>

#include "functions/SetFunction.h"
#include "utils/clone_inherit.h"

namespace tarnella {

template <class T>
class ModularFunction;

class SubmodularFunction
    : public clone_inherit<abstract_method<SubmodularFunction>, virtual_inherit_from<SetFunction>> {
 public:
  ~SubmodularFunction() override = default;

  bool IsSubmodular() const override { return true; }
  std::string Description() const override;

  // The measures below are clipped at 0 (a NaN or negative value gives 0.0), except
  // EvaluateSymmetricDifference and MutualInformationWithComplement.
  // f(A) + f(B) - f(A u B) - f(A n B).
  virtual double SubmodularityGap(const Set& A, const Set& B) const;
  // f(A) + f(B) - f(A u B).
  virtual double MutualInformation(const Set& A, const Set& B) const;
  // f(A u C) + f(B u C) - f(A u B u C) - f((A n B) u C).
  virtual double ConditionalSubmodularityGap(const Set& A, const Set& B, const Set& C) const;
  // f(A u C) + f(B u C) - f(A u B u C) - f(C).
  virtual double ConditionalMutualInformation(const Set& A, const Set& B, const Set& C) const;
  // 2 f(A u B) - f(A) - f(B).
  virtual double VariationOfInformation(const Set& A, const Set& B) const;
  // f(A symmetric-difference B).
  virtual double EvaluateSymmetricDifference(const Set& A, const Set& B) const;
  // f(A) + f(V \ A) - f(V), the complement taken within A's ground set.
  virtual double MutualInformationWithComplement(const Set& A) const;
  // f({v}) + f(V \ {v}) - f(V).
  virtual double MutualInformationWithComplement(int v) const;

  // A modular function of the element redundancies f({v}) - (f(V) - f(V \ {v})), or of the singleton
  // values f({v}); it is always normalised to sum 1 unless the values sum to exactly 0.
  virtual std::unique_ptr<ModularFunction<float>> MakeElementRedundancyModularFunction(
      bool normalise, bool singleton_values) const;
  // f({v}) - (f(V) - f(V \ {v})) for each v of order, scaled to sum 1 when normalise and the sum is not 0.
  virtual std::vector<double> ElementRedundancies(const std::vector<int>& order, bool normalise) const;

  // Sum over the elements in descending order of weight of weight x gain at its place in that order.
  // When gains is given, (*gains)[v] receives the gain of element v.
  virtual double LovaszExtension(const std::vector<double>& w, std::vector<double>* gains) const;
  virtual double LovaszExtension(const std::vector<float>& w, std::vector<float>* gains) const;

  // 1 - min over j in A of (f(A) - f(A \ {j})) / f({j}). A singleton value <= 0 throws when ok is null,
  // else sets *ok = false and returns 0.
  virtual double Curvature(const Set& A, bool* ok) const;

 private:
  template <class T>
  double LovaszExtensionTemplate(const std::vector<T>& w, std::vector<T>* gains) const;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SUBMODULARFUNCTION_H
