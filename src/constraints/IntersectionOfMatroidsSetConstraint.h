// The intersection of one or more matroid constraints over one ground set: a set is feasible when it
// is feasible in every member. It owns its members (copies clone them) and is down-closed but not
// itself a matroid. Built from a list of matroids, from a matroid constraint file, or from a bipartite
// incidence matrix as the b-matching constraint on the matrix's stored entries.
#ifndef TARNELLA_CONSTRAINTS_INTERSECTIONOFMATROIDSSETCONSTRAINT_H
#define TARNELLA_CONSTRAINTS_INTERSECTIONOFMATROIDSSETCONSTRAINT_H

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "constraints/DownClosedSetConstraint.h"
#include "constraints/MatroidSetConstraint.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// Parses the text of a matroid constraint file into the document the JSON constructor below takes,
// as the JSON library's reader does (a syntax error throws the library's parse error), except that:
// - a number written as an integer too large for 64 bits, which the library would make a
//   floating-point number (or refuse as an overflow from 309 digits on), becomes the nearest 64-bit
//   integer: a limit that large then counts as its block's size, a negative one is refused as
//   negative, and an element number that large is refused like any other beyond the ground set sizes
//   an int can hold;
// - a parse error quotes the file's own text of the token, at most 32 characters of it and then
//   "...", as a std::runtime_error with the library's text otherwise where that differs from the
//   library's own quote;
// - text other than JSON blanks after the document throws std::runtime_error naming its line and
//   column, since a second document would otherwise be left out of the constraint; given
//   `text_after_document`, that message is stored there instead (it stays as it was when there is no
//   such text), so that a caller can first refuse a document that is no matroid file at all.
// The stream is read no further than the library's reader would read it, and after the document up to
// the first character other than a blank, so that a device or a pipe that never ends stops the reading.
nlohmann::json ParseMatroidConstraintFile(std::istream& in, std::string* text_after_document = nullptr);

class IntersectionOfMatroidsSetConstraint
    : public clone_inherit<IntersectionOfMatroidsSetConstraint, DownClosedSetConstraint> {
 public:
  class IntersectionOfMatroidsSetConstraintGrowingContextExternal;
  class IntersectionOfMatroidsSetConstraintGrowingContext;

  // At least one matroid, all over the same ground set; the members are taken over in order.
  explicit IntersectionOfMatroidsSetConstraint(std::vector<std::unique_ptr<MatroidSetConstraint>>&& matroids);
  IntersectionOfMatroidsSetConstraint(std::unique_ptr<MatroidSetConstraint>&& m1,
                                      std::unique_ptr<MatroidSetConstraint>&& m2);
  IntersectionOfMatroidsSetConstraint(std::unique_ptr<MatroidSetConstraint>&& m1,
                                      std::unique_ptr<MatroidSetConstraint>&& m2,
                                      std::unique_ptr<MatroidSetConstraint>&& m3);
  IntersectionOfMatroidsSetConstraint(std::unique_ptr<MatroidSetConstraint>&& m1,
                                      std::unique_ptr<MatroidSetConstraint>&& m2,
                                      std::unique_ptr<MatroidSetConstraint>&& m3,
                                      std::unique_ptr<MatroidSetConstraint>&& m4);
  IntersectionOfMatroidsSetConstraint(std::unique_ptr<MatroidSetConstraint>&& m1,
                                      std::unique_ptr<MatroidSetConstraint>&& m2,
                                      std::unique_ptr<MatroidSetConstraint>&& m3,
                                      std::unique_ptr<MatroidSetConstraint>&& m4,
                                      std::unique_ptr<MatroidSetConstraint>&& m5);
  // Each stored entry of the matrix is one element, numbered in storage order (a stored zero too). A
  // set of entries is feasible when row r holds at most V_limits[r] of them and column c at most
  // U_limits[c]. Instantiated for int, float and double matrices.
  template <class Scalar>
  IntersectionOfMatroidsSetConstraint(const RowMajorSparseMatrix<Scalar>& incidence,
                                      const std::vector<int>& V_limits, const std::vector<int>& U_limits);
  // From a parsed matroid constraint file.
  explicit IntersectionOfMatroidsSetConstraint(const nlohmann::json& document);

  IntersectionOfMatroidsSetConstraint(const IntersectionOfMatroidsSetConstraint& other);
  IntersectionOfMatroidsSetConstraint(IntersectionOfMatroidsSetConstraint&& other) noexcept = default;
  ~IntersectionOfMatroidsSetConstraint() override = default;

  bool IsFeasible(const Set& S) const override;
  bool IsUnionFeasible(int v, const Set& S) const override;
  bool IsDisjointUnionFeasible(int v, const Set& S) const override;
  bool IsFull(const Set& S) const override;
  bool IsMaximal(const Set& S) const override;
  int GroundSetSize() const override { return matroids_.front()->GroundSetSize(); }
  std::string Description() const override;
  // n, not a member's rank.
  int FeasibleSetSizeUpperBound() const override { return GroundSetSize(); }
  int MaximalSetSizeLowerBound() const override { return 0; }

  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<ConstraintGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<ConstraintGrowingContext> MakeGrowingContext(const Set& S) const override;

  int NumberOfMatroids() const { return static_cast<int>(matroids_.size()); }
  const MatroidSetConstraint& Matroid(int i) const { return *matroids_[i]; }

 private:
  std::vector<std::unique_ptr<MatroidSetConstraint>> matroids_;
};

// One External context per member; feasible while every member is.
class IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraintGrowingContextExternal
    : public SetConstraint::ConstraintGrowingContextExternal {
 public:
  explicit IntersectionOfMatroidsSetConstraintGrowingContextExternal(
      const IntersectionOfMatroidsSetConstraint* constraint);

  void AssignContext(const Set& S) override;
  bool IsFeasible() const override { return feasible_; }
  bool IsFull() const override;
  bool IsMaximal() const override { return IsFull(); }
  int GroundSetSize() const override { return ground_set_size_; }
  bool IsDisjointUnionFeasible(int v, const Set& S) const override;
  void AddNewElementToContext(int v, Set& S, bool also_insert) override;
  bool IsUnionFeasible(int v, const Set& S) const override;
  bool AddElementToContext(int v, Set& S, bool also_insert) override;

 private:
  int ground_set_size_;  // the constraint's, read once: the element tests run in the greedy's inner loop
  std::vector<std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>> matroid_contexts_;
  bool feasible_ = true;
};

class IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraintGrowingContext
    : public SetConstraint::DerivedConstraintGrowingContext<
          IntersectionOfMatroidsSetConstraint,
          IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraintGrowingContextExternal,
          UnorderedHashSet> {
 public:
  using DerivedConstraintGrowingContext::DerivedConstraintGrowingContext;
};

}  // namespace tarnella

#endif  // TARNELLA_CONSTRAINTS_INTERSECTIONOFMATROIDSSETCONSTRAINT_H
