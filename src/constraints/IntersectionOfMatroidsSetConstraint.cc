#include "constraints/IntersectionOfMatroidsSetConstraint.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "constraints/PartitionMatroidSetConstraint.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// The library's own document builder, but for the numbers it could only keep as floating-point ones
// although they were written as integers (digits alone, beyond 64 bits).
class MatroidFileDocumentBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit MatroidFileDocumentBuilder(nlohmann::json& document) : json_sax_dom_parser(document) {}

  bool number_float(double value, const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) return json_sax_dom_parser::number_float(value, text);
    if (text.front() == '-') return number_integer(std::numeric_limits<int64_t>::min());
    return number_unsigned(std::numeric_limits<uint64_t>::max());
  }
};

}  // namespace

nlohmann::json ParseMatroidConstraintFile(std::istream& in) {
  nlohmann::json document;
  MatroidFileDocumentBuilder builder(document);
  nlohmann::json::sax_parse(in, &builder, nlohmann::json::input_format_t::json, /*strict=*/false);
  return document;
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    std::vector<std::unique_ptr<MatroidSetConstraint>>&& matroids) {
  if (matroids.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one matroid."));
  for (const auto& matroid : matroids) {
    if (matroid->GroundSetSize() != matroids.front()->GroundSetSize()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
    }
  }
  matroids_ = std::move(matroids);
}

namespace {

using MatroidPointer = std::unique_ptr<MatroidSetConstraint>;

// The list constructors compare neighbours in the argument list.
bool NeighboursAgree(std::initializer_list<MatroidPointer*> list) {
  const MatroidPointer* previous = nullptr;
  for (MatroidPointer* m : list) {
    if (previous != nullptr && (*previous)->GroundSetSize() != (*m)->GroundSetSize()) return false;
    previous = m;
  }
  return true;
}

void TakeOver(std::initializer_list<MatroidPointer*> list, std::vector<MatroidPointer>& matroids) {
  matroids.reserve(list.size());
  for (MatroidPointer* m : list) matroids.push_back(std::move(*m));
}

}  // namespace

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2) {
  if (!NeighboursAgree({&m1, &m2})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2,
                                                                         MatroidPointer&& m3) {
  if (!NeighboursAgree({&m1, &m2, &m3})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(MatroidPointer&& m1,
                                                                         MatroidPointer&& m2,
                                                                         MatroidPointer&& m3,
                                                                         MatroidPointer&& m4) {
  if (!NeighboursAgree({&m1, &m2, &m3, &m4})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3, &m4}, matroids_);
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    MatroidPointer&& m1, MatroidPointer&& m2, MatroidPointer&& m3, MatroidPointer&& m4, MatroidPointer&& m5) {
  if (!NeighboursAgree({&m1, &m2, &m3, &m4, &m5})) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all matroids must have same ground set size n=|V|."));
  }
  TakeOver({&m1, &m2, &m3, &m4, &m5}, matroids_);
}

template <class Scalar>
IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<Scalar>& incidence, const std::vector<int>& V_limits,
    const std::vector<int>& U_limits) {
  const int rows = static_cast<int>(incidence.rows());
  const int cols = static_cast<int>(incidence.cols());
  if (static_cast<size_t>(rows) != V_limits.size() || static_cast<size_t>(cols) != U_limits.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid element, mismatched rows=%d,cols=%d, and size of V_limits=%ld, U_limits=%ld.",
                       rows, cols, static_cast<long>(V_limits.size()), static_cast<long>(U_limits.size())));
  }
  for (size_t i = 0; i < V_limits.size(); ++i) {
    if (V_limits[i] < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid element, V_limit[%d] = %d < 0.", static_cast<int>(i), V_limits[i]));
    }
  }
  for (size_t i = 0; i < U_limits.size(); ++i) {
    if (U_limits[i] < 0) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid element, U_limit[%d] = %d < 0.", static_cast<int>(i), U_limits[i]));
    }
  }
  // Every stored entry is an element, numbered in storage order; its value is never looked at.
  const int m = static_cast<int>(incidence.nonZeros());
  std::vector<std::unique_ptr<Set>> row_blocks;
  std::vector<std::unique_ptr<Set>> column_blocks;
  row_blocks.reserve(rows);
  column_blocks.reserve(cols);
  for (int r = 0; r < rows; ++r) row_blocks.push_back(std::make_unique<UnorderedHashSet>(m, false));
  for (int c = 0; c < cols; ++c) column_blocks.push_back(std::make_unique<UnorderedHashSet>(m, false));
  int e = 0;
  for (int r = 0; r < rows; ++r) {
    for (typename RowMajorSparseMatrix<Scalar>::InnerIterator it(incidence, r); it; ++it) {
      row_blocks[r]->insert(e);
      column_blocks[static_cast<int>(it.col())]->insert(e);
      ++e;
    }
  }
  matroids_.reserve(2);
  matroids_.push_back(
      std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(row_blocks, V_limits));
  matroids_.push_back(
      std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(column_blocks, U_limits));
}

template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<int>&, const std::vector<int>&, const std::vector<int>&);
template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<float>&, const std::vector<int>&, const std::vector<int>&);
template IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const RowMajorSparseMatrix<double>&, const std::vector<int>&, const std::vector<int>&);

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(const nlohmann::json& document) {
  if (!document.is_object() || !document.contains("intersection-of-matroids")) {
    throw std::runtime_error(
        SOURCE_MESSAGE("Can't find JSON object with name '%s'.", "intersection-of-matroids"));
  }
  const nlohmann::json& intersection = document.at("intersection-of-matroids");
  if (!intersection.is_object() || !intersection.contains("partition-matroids")) {
    throw std::runtime_error(SOURCE_MESSAGE(
        "Can't find JSON object list named '%s', which should be a list of matroids.", "partition-matroids"));
  }
  const nlohmann::json& list = intersection.at("partition-matroids");
  if (!list.is_array())
    throw std::runtime_error(SOURCE_MESSAGE("JSON object '%s' must be an array.", "partition-matroids"));
  if (list.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one matroid."));
  matroids_.reserve(list.size());
  for (const nlohmann::json& entry : list) {
    auto matroid = std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(entry);
    if (!matroids_.empty() && matroid->GroundSetSize() != matroids_.front()->GroundSetSize()) {
      throw std::runtime_error(SOURCE_MESSAGE(
          "Intersection of matroids in JSON object, all matroids must have the same ground set size."));
    }
    matroids_.push_back(std::move(matroid));
  }
}

IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraint(
    const IntersectionOfMatroidsSetConstraint& other)
    : clone_inherit(other) {
  matroids_.reserve(other.matroids_.size());
  for (const auto& matroid : other.matroids_) matroids_.push_back(matroid->Clone());
}

bool IntersectionOfMatroidsSetConstraint::IsFeasible(const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (!matroid->IsFeasible(S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsUnionFeasible(int v, const Set& S) const {
  if (S.contains(v)) return IsFeasible(S);
  for (const auto& matroid : matroids_) {
    if (!matroid->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsDisjointUnionFeasible(int v, const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (!matroid->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

bool IntersectionOfMatroidsSetConstraint::IsFull(const Set& S) const {
  for (const auto& matroid : matroids_) {
    if (matroid->IsMaximal(S)) return true;
  }
  return false;
}

bool IntersectionOfMatroidsSetConstraint::IsMaximal(const Set& S) const {
  if (!IsFeasible(S)) return false;
  if (IsFull(S)) return true;
  const UnorderedHashSet outside = SetComplement(S);
  for (const int v : outside) {
    if (IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

std::string IntersectionOfMatroidsSetConstraint::Description() const {
  return fmt::format("intersection of {} matroids, |V|={}, {}", matroids_.size(), GroundSetSize(),
                     SetConstraint::Description());
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
IntersectionOfMatroidsSetConstraint::MakeGrowingContextExternal() const {
  return std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContextExternal>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal>
IntersectionOfMatroidsSetConstraint::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext>
IntersectionOfMatroidsSetConstraint::MakeGrowingContext() const {
  return std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContext>(this);
}

std::unique_ptr<SetConstraint::ConstraintGrowingContext>
IntersectionOfMatroidsSetConstraint::MakeGrowingContext(const Set& S) const {
  auto context = std::make_unique<IntersectionOfMatroidsSetConstraintGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

// Context.

using IntersectionContext =
    IntersectionOfMatroidsSetConstraint::IntersectionOfMatroidsSetConstraintGrowingContextExternal;

IntersectionContext::IntersectionOfMatroidsSetConstraintGrowingContextExternal(
    const IntersectionOfMatroidsSetConstraint* constraint)
    : ground_set_size_(constraint->GroundSetSize()) {
  matroid_contexts_.reserve(constraint->matroids_.size());
  for (const auto& matroid : constraint->matroids_)
    matroid_contexts_.push_back(matroid->MakeGrowingContextExternal());
}

void IntersectionContext::AssignContext(const Set& S) {
  if (S.GroundSetSize() != ground_set_size_) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid element, mismatched ground set size = %d.", S.GroundSetSize()));
  }
  feasible_ = true;
  for (const auto& context : matroid_contexts_) {
    context->AssignContext(S);
    if (!context->IsFeasible()) feasible_ = false;
  }
}

bool IntersectionContext::IsFull() const {
  for (const auto& context : matroid_contexts_) {
    if (context->IsMaximal()) return true;
  }
  return false;
}

bool IntersectionContext::IsDisjointUnionFeasible(int v, const Set& S) const {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  for (const auto& context : matroid_contexts_) {
    if (!context->IsDisjointUnionFeasible(v, S)) return false;
  }
  return true;
}

void IntersectionContext::AddNewElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  for (const auto& context : matroid_contexts_) {
    context->AddNewElementToContext(v, S, false);
    if (feasible_ && !context->IsFeasible()) feasible_ = false;
  }
  if (also_insert) S.insert(v);
}

bool IntersectionContext::IsUnionFeasible(int v, const Set& S) const {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  if (!S.contains(v)) return IsDisjointUnionFeasible(v, S);
  return IsFeasible();
}

bool IntersectionContext::AddElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= ground_set_size_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  if (S.contains(v)) return false;
  AddNewElementToContext(v, S, also_insert);
  return true;
}

}  // namespace tarnella
