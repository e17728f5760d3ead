#include "matrixvector/centrality_vectors.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "matrixvector/centrality_internal.h"
#include "matrixvector/centrality_via_gram_matrix_marginals.h"
#include "matrixvector/l2norm_centrality.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// Kinds are matched as the first entry that begins at the current position, so the order matters.
constexpr const char* kCentralityTypeNames[] = {"L2NORMCC", "SGRAM", "ROWMIN", "ROWSUM", "ROWENT", "INVALID"};
constexpr int kCentralityTypeCount = 6;

constexpr const char* kComplementPrefix = "C_";
constexpr const char* kSigmaName = "sigma";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first position at or after `from` holding neither a space nor a tab; npos when there is none.
size_t NextNonBlank(const std::string& text, size_t from) {
  while (from < text.size() && IsBlank(text[from])) ++from;
  return from < text.size() ? from : std::string::npos;
}

bool BeginsWithAt(const std::string& text, size_t at, const char* word) {
  return text.compare(at, std::char_traits<char>::length(word), word) == 0;
}

// A named parameter of the specification: where its value goes, and whether it was given. A flag, not
// a marker value, tells "given": every number, -1 and NaN included, is a value someone wrote.
struct CentralityParameter {
  const char* name;
  double value;
  bool given;
};

// The keyword of a kind, as the wrapping error names the kind read so far.
const char* CentralityTypeName(CentralityType type) { return kCentralityTypeNames[static_cast<int>(type)]; }

// Whether max(c) - c lost the differences of c: its largest entry is below 1/16 of the largest |c|,
// so that the rounding of c, relative to c, came back at least 16 times larger relative to the
// result. Vectors with an entry that is not finite keep the plain complement.
template <typename R>
bool ComplementCancels(const Eigen::Matrix<R, Eigen::Dynamic, 1>& centrality,
                       const Eigen::Matrix<R, Eigen::Dynamic, 1>& complemented) {
  if (!centrality.allFinite()) return false;
  return complemented.maxCoeff() < centrality.cwiseAbs().maxCoeff() / R(16);
}

template <typename T>
centrality_internal::UnscaledCentrality UnscaledCentralityOf(const RowMajorMatrix<T>& matrix,
                                                             CentralityType type, bool fewer_rows_than_cols) {
  switch (type) {
    case CentralityType::L2NORMCC:
      return fewer_rows_than_cols ? centrality_internal::UnscaledL2NormCentralityViaRowGram(matrix)
                                  : centrality_internal::UnscaledL2NormCentralityViaColumnGram(matrix);
    case CentralityType::ROWMIN:
      return centrality_internal::UnscaledRowMinCentrality(matrix);
    case CentralityType::ROWSUM:
      return centrality_internal::UnscaledRowSumCentrality(matrix);
    default:
      throw std::logic_error(SOURCE_MESSAGE("No unscaled form of centrality %s.", CentralityTypeName(type)));
  }
}

// (max v - v_i) * scale in double, rounded once to R.
template <typename R>
Eigen::Matrix<R, Eigen::Dynamic, 1> ComplementBeforeScaling(
    const centrality_internal::UnscaledCentrality& unscaled) {
  const Eigen::VectorXd& v = unscaled.values;
  Eigen::Matrix<R, Eigen::Dynamic, 1> complemented(v.size());
  if (unscaled.scale == 0.0) return complemented.setZero();
  const double largest = v.maxCoeff();
  for (Eigen::Index i = 0; i < v.size(); ++i)
    complemented(i) = static_cast<R>((largest - v(i)) * unscaled.scale);
  return complemented;
}

// Sets the entries for which `tie` holds to 0; whether one of them was not 0 already.
template <typename R, typename Tie>
bool ZeroWhere(Eigen::Matrix<R, Eigen::Dynamic, 1>& values, const Tie& tie) {
  bool changed = false;
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    if (values(i) != R(0) && tie(i)) {
      values(i) = R(0);
      changed = true;
    }
  }
  return changed;
}

// Whether every entry of the complement that is not 0 lies above the ceiling of its tie test (see
// TieCeilings), so that none can be a tie. The ceiling is the test below, or SGRAM's, with each factor
// replaced by its ceiling (the widening taken as the larger of the two), lifted past the few roundings
// of the test itself.
template <typename R>
bool AboveEveryCeiling(const Eigen::Matrix<R, Eigen::Dynamic, 1>& result,
                       const Eigen::Matrix<R, Eigen::Dynamic, 1>& complemented,
                       const centrality_internal::TieCeilings& ceilings, Eigen::Index top,
                       Eigen::Index cols) {
  const double u = static_cast<double>(std::numeric_limits<R>::epsilon()) / 2.0;
  const double lift = 1.0 + 1e-9;
  const double widen =
      (1.0 + centrality_internal::Gamma<R>(2.0 * static_cast<double>(result.size()) + 2.0 * cols + 16.0)) *
      lift;
  const double top_value = std::abs(static_cast<double>(result(top)));
  const double top_bound = ceilings.bounds(top);
  for (Eigen::Index i = 0; i < result.size(); ++i) {
    if (complemented(i) == R(0)) continue;
    const double ceiling = (ceilings.bounds(i) + top_bound) * ceilings.scale * widen +
                           2.0 * u * (top_value + std::abs(static_cast<double>(result(i)))) * lift;
    if (!(static_cast<double>(complemented(i)) > ceiling)) return false;
  }
  return true;
}

// ROWENT's complement against entropies formed apart, right to a few roundings of double relative to
// themselves (UnscaledRowEntropyCentrality). An entry is 0 where the two entropies' difference lies within
// their bounds. Unless the complement cancels (see ComplementCancels), an entry keeps the kernel's bits
// where they are right: within gamma_(2m+12) of R of the two values it is the difference of (the
// kernel's own rounding where no share comes near 1) and within 1/16 of itself. Any other entry, the kernel's
// rounding noise or an entry spoilt by a share near 1 whose logarithm the kernel takes from the share as
// rounded, is the accurate difference scaled in double and rounded once. Returns whether an entry that was
// not 0, or another row's entry within nonzero bounds of the largest, became 0.
template <typename R, typename T>
bool TakeRowEntropyTiesAsTies(const RowMajorMatrix<T>& matrix,
                              const Eigen::Matrix<R, Eigen::Dynamic, 1>& result,
                              Eigen::Matrix<R, Eigen::Dynamic, 1>& complemented, Eigen::Index top) {
  Eigen::VectorXd bounds;
  const centrality_internal::UnscaledCentrality accurate =
      centrality_internal::UnscaledRowEntropyCentrality(matrix, bounds);
  if (accurate.scale == 0.0 || !accurate.values.allFinite()) return false;
  Eigen::Index k = 0;
  const double largest = accurate.values.maxCoeff(&k);
  const double widen = 1.0 + 8.0 * std::numeric_limits<double>::epsilon();
  const double right = centrality_internal::Gamma<R>(2.0 * static_cast<double>(matrix.cols()) + 12.0);
  const double top_value = std::abs(static_cast<double>(result(top)));
  const bool cancels = ComplementCancels(result, complemented);
  bool changed = false;
  for (Eigen::Index i = 0; i < complemented.size(); ++i) {
    const double gap = largest - accurate.values(i);
    const double slack = (bounds(i) + bounds(k)) * widen;
    if (gap <= slack) {
      // Entropies are logarithms, rounded however the rows compare, so a row taken as a tie with the
      // largest within nonzero bounds is noise removed even where the kernel's values tie exactly (as
      // the rows of an identity do in float).
      changed = changed || complemented(i) != R(0) || (i != k && slack > 0.0);
      complemented(i) = R(0);
      continue;
    }
    const double exact = gap * accurate.scale;
    const double got = static_cast<double>(complemented(i));
    const double error = std::abs(got - exact) + slack * accurate.scale * widen;
    if (!cancels && error <= right * (top_value + std::abs(static_cast<double>(result(i)))) &&
        error <= got / 16.0) {
      continue;
    }
    complemented(i) = static_cast<R>(exact);
  }
  return changed;
}

// The complement of a centrality that the kernel scaled, `complemented` = max(result) - result, made
// exact where it is rounding noise: an entry whose difference from the largest value lies within the
// error bounds of the two values is a tie, 0, as it would be in exact arithmetic; every other entry
// keeps its bits. Where the complement cancels (see ComplementCancels), it is first taken from the
// unscaled values and their bounds. ROWMIN's minima are exact, so it has no noise to remove, and
// vectors that are not finite keep the plain complement. Returns whether an entry that was not 0 became 0.
// `known` holds the unscaled values when the caller has them already (L2NORMCC, whose kernel result is
// made from them), and is empty otherwise.
// `trace` is what L2NORMCC's column form left for its bounds (float matrices), or null.
template <typename R, typename T>
bool TakeRoundingTiesAsTies(const RowMajorMatrix<T>& matrix, const CentralitySpec& parsed,
                            const Eigen::Matrix<R, Eigen::Dynamic, 1>& result,
                            Eigen::Matrix<R, Eigen::Dynamic, 1>& complemented,
                            const centrality_internal::UnscaledCentrality& known,
                            const centrality_internal::TieCeilings& ceilings,
                            const centrality_internal::ColumnGramTrace<T>* trace) {
  if (!result.allFinite()) return false;
  const Eigen::Index rows = result.size();
  Eigen::Index top = 0;
  result.maxCoeff(&top);
  // A complement that cancels is taken from the unscaled values whatever its ties, so only the others
  // may stop at the ceilings.
  if (ceilings.bounds.size() != 0 &&
      (parsed.type == CentralityType::SGRAM || !ComplementCancels(result, complemented)) &&
      AboveEveryCeiling(result, complemented, ceilings, top, matrix.cols())) {
    return false;
  }
  if (parsed.type == CentralityType::SGRAM) {
    const Eigen::VectorXd bounds =
        centrality_internal::SmoothedGramComplementErrorBounds(matrix, parsed.sigma, result, top);
    return ZeroWhere(complemented,
                     [&](Eigen::Index i) { return static_cast<double>(complemented(i)) <= bounds(i); });
  }
  if (parsed.type == CentralityType::ROWENT)
    return TakeRowEntropyTiesAsTies(matrix, result, complemented, top);
  if (parsed.type == CentralityType::ROWMIN) {
    if (ComplementCancels(result, complemented)) {
      complemented =
          ComplementBeforeScaling<R>(UnscaledCentralityOf(matrix, parsed.type, rows < matrix.cols()));
    }
    return false;
  }

  const bool cancels = ComplementCancels(result, complemented);
  const bool row_form = rows < matrix.cols();
  const centrality_internal::UnscaledCentrality unscaled =
      known.values.size() != 0 ? known : UnscaledCentralityOf(matrix, parsed.type, row_form);
  if (cancels) complemented = ComplementBeforeScaling<R>(unscaled);
  if (unscaled.scale == 0.0 || !unscaled.values.allFinite()) return false;

  // An entry is a tie when its difference from the largest value (k, of the unscaled values where the
  // complement cancels, else top) lies within the two values' bounds b_i and b_k. The test grows with
  // both bounds, which lets L2NORMCC decide most entries from intervals around its bounds.
  Eigen::Index k = top;
  if (cancels) unscaled.values.maxCoeff(&k);
  const double largest_value = unscaled.values(k);
  const double widen_unscaled = 1.0 + 8.0 * std::numeric_limits<double>::epsilon();
  // The kernel's reciprocal of the total, in T, is within a few roundings of the scale in double; each
  // scaled value is rounded once more, which moves a difference of two by up to u of each.
  const double u = static_cast<double>(std::numeric_limits<R>::epsilon()) / 2.0;
  const double widen =
      1.0 + centrality_internal::Gamma<R>(2.0 * static_cast<double>(rows) + 2.0 * matrix.cols() + 16.0);
  const double top_value = std::abs(static_cast<double>(result(top)));
  const auto is_tie = [&](Eigen::Index i, double bound_i, double bound_k) {
    if (cancels) return largest_value - unscaled.values(i) <= (bound_i + bound_k) * widen_unscaled;
    const double error = bound_i + bound_k;
    const double rounding =
        error > 0.0 ? 2.0 * u * (top_value + std::abs(static_cast<double>(result(i)))) : 0.0;
    return static_cast<double>(complemented(i)) <= error * unscaled.scale * widen + rounding;
  };

  if constexpr (std::is_same_v<T, float>) {
    if (parsed.type == CentralityType::L2NORMCC && trace != nullptr &&
        centrality_internal::L2NormTieScreen()) {
      // Most entries lie far above any bound the float form's rounding allows: only those that come
      // near it need the double form, and only their rows of it.
      centrality_internal::L2NormBoundIntervals intervals(matrix, unscaled.values, *trace);
      if (intervals.Usable()) {
        intervals.Narrow({k});
        std::vector<Eigen::Index> near;
        for (Eigen::Index i = 0; i < rows; ++i) {
          if (complemented(i) != R(0) && is_tie(i, intervals.Upper()(i), intervals.Upper()(k)))
            near.push_back(i);
        }
        // Each row formed in double costs n m products, the whole double form 2 n m^2: past m rows the
        // whole form is the cheaper road (tall matrices whose values crowd together).
        bool decided = static_cast<Eigen::Index>(near.size()) <= matrix.cols();
        std::vector<Eigen::Index> ties;
        if (decided) {
          intervals.Narrow(near);
          for (const Eigen::Index i : near) {
            if (!is_tie(i, intervals.Upper()(i), intervals.Upper()(k))) continue;
            if (!is_tie(i, intervals.Lower()(i), intervals.Lower()(k))) {
              decided = false;  // within the double form's own rounding of the test: take the bounds
              break;
            }
            ties.push_back(i);
          }
        }
        if (decided) {
          for (const Eigen::Index i : ties) complemented(i) = R(0);
          return !ties.empty();
        }
      }
    }
  }

  // Bounds on the values the complement was formed from: those of the kernel in T, or the unscaled ones
  // (in double for the row statistics; L2NORMCC's norms are T's in both).
  Eigen::VectorXd bounds;
  switch (parsed.type) {
    case CentralityType::ROWSUM:
      bounds = centrality_internal::RowSumErrorBounds(matrix, cancels);
      break;
    case CentralityType::L2NORMCC:
      bounds = centrality_internal::L2NormErrorBounds(matrix, unscaled.values, row_form);
      break;
    default:
      return false;
  }
  return ZeroWhere(complemented, [&](Eigen::Index i) { return is_tie(i, bounds(i), bounds(k)); });
}
}  // namespace

CentralitySpec::CentralitySpec(const std::string& spec) {
  size_t p = NextNonBlank(spec, 0);
  if (p == std::string::npos) {
    throw EmptyCentralitySpecError(SOURCE_MESSAGE("Nothing found in CENT spec name '%s'", spec.c_str()));
  }
  try {
    std::vector<CentralityParameter> parameters = {{kSigmaName, 0.0, false}};

    if (BeginsWithAt(spec, p, kComplementPrefix)) {
      complement = true;
      p = NextNonBlank(spec, p + 2);
      if (p == std::string::npos) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Nothing found past prefix '%s' in centrality specification", kComplementPrefix));
      }
    }

    int kind = 0;
    while (kind < kCentralityTypeCount && !BeginsWithAt(spec, p, kCentralityTypeNames[kind])) ++kind;
    if (kind >= static_cast<int>(CentralityType::INVALID)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Can't find valid CENT type in prefix of string '%s'.", spec.substr(p).c_str()));
    }
    type = static_cast<CentralityType>(kind);
    const char* keyword = kCentralityTypeNames[kind];

    p = NextNonBlank(spec, p + std::char_traits<char>::length(keyword));
    if (p == std::string::npos) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Nothing found past CENT name '%s' in centrality specification", keyword));
    }
    if (spec[p] != '(') {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Expecting open paren '(' character at start of string '%s'.", spec.substr(1).c_str()));
    }
    p = NextNonBlank(spec, p + 1);
    if (p == std::string::npos) {
      throw std::invalid_argument(SOURCE_MESSAGE("Premature end of CENT spec '%s' after '('.", spec.c_str()));
    }

    while (spec[p] != ')') {
      CentralityParameter* parameter = nullptr;
      for (CentralityParameter& candidate : parameters) {
        if (BeginsWithAt(spec, p, candidate.name)) {
          parameter = &candidate;
          break;
        }
      }
      if (parameter == nullptr) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Invalid parameter name in CENT spec at current position '%s'.", spec.substr(p).c_str()));
      }
      p = NextNonBlank(spec, p + std::char_traits<char>::length(parameter->name));
      if (p == std::string::npos) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Nothing found past CENT parameter name '%s' in specification", parameter->name));
      }
      if (spec[p] != '=') {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Expecting equals '=' character in CENT spec at current position '%s'.", spec.substr(p).c_str()));
      }
      p = NextNonBlank(spec, p + 1);
      if (p == std::string::npos) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of CENT spec '%s' after '='.", spec.c_str()));
      }
      const std::string rest = spec.substr(p);
      size_t used = 0;
      try {
        parameter->value = std::stod(rest, &used);
      } catch (const std::logic_error&) {  // std::stod's invalid_argument and out_of_range
        std::throw_with_nested(std::runtime_error(SOURCE_MESSAGE(
            "problem getting numeric value of string '%s' at current position.", rest.c_str())));
      }
      parameter->given = true;
      p = NextNonBlank(spec, p + used);
      if (p == std::string::npos) {
        throw std::invalid_argument(
            SOURCE_MESSAGE("Premature end of CENT spec '%s' after final value.", spec.c_str()));
      }
      if (spec[p] == ',') {
        p = NextNonBlank(spec, p + 1);
        if (p == std::string::npos) {
          throw std::invalid_argument(
              SOURCE_MESSAGE("Premature end of CENT spec '%s' after final comma.", spec.c_str()));
        }
      }
    }

    const CentralityParameter& sigma_parameter = parameters.front();
    if (type == CentralityType::SGRAM) {
      if (sigma_parameter.given) {
        // NaN fails too: it would reach the kernels as a width that smooths nothing into anything.
        if (!(sigma_parameter.value >= 0.0)) {
          throw std::invalid_argument(SOURCE_MESSAGE("sigma = %g must be >= 0.0", sigma_parameter.value));
        }
        sigma = sigma_parameter.value;
      }
    } else {
      // The kinds other than SGRAM take no parameter at all.
      const auto refuse_given = [&](const std::vector<const char*>& not_allowed) {
        for (const char* name : not_allowed) {
          for (const CentralityParameter& parameter : parameters) {
            if (parameter.given && std::string(parameter.name) == name) {
              throw std::invalid_argument(SOURCE_MESSAGE(
                  "The %s ccf spec '%s' must not specify an '%s' parameter.", keyword, spec.c_str(), name));
            }
          }
        }
      };
      refuse_given({kSigmaName});
    }
  } catch (...) {
    std::throw_with_nested(CentralitySpecError(SOURCE_MESSAGE(
        "%s CENT, problem creating CENT with spec '%s'.", CentralityTypeName(type), spec.c_str())));
  }
}

template <typename R, typename T>
Eigen::Matrix<R, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec(const RowMajorMatrix<T>& matrix,
                                                                             const std::string& spec) {
  static_assert(std::is_same_v<R, T> || std::is_same_v<T, int>, "floating matrices return their own type");
  const Eigen::Index rows = matrix.rows();
  const Eigen::Index cols = matrix.cols();
  if (rows == 0 || cols == 0) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Unable to compute centrality on an empty matrix, i.e., one having dimensions "
                       "(rows,cols) = (%ld,%ld).",
                       static_cast<long>(rows), static_cast<long>(cols)));
  }
  const CentralitySpec parsed(spec);

  Eigen::Matrix<R, Eigen::Dynamic, 1> result;
  centrality_internal::UnscaledCentrality unscaled;
  centrality_internal::TieCeilings ceilings;
  RowMajorMatrix<T> in_range;  // SGRAM's matrix as its kernel brought it into range, when it had to
  centrality_internal::ColumnGramTrace<T> trace;  // L2NORMCC's column form's, for its complement
  bool traced = false;
  if constexpr (std::is_same_v<T, int>) {
    switch (parsed.type) {
      case CentralityType::L2NORMCC:
        result = static_cast<int64_t>(rows) < static_cast<int64_t>(cols)
                     ? OneHotL2NormCentralityViaRowGram<R>(matrix)
                     : OneHotL2NormCentralityViaColumnGram<R>(matrix);
        break;
      case CentralityType::SGRAM:
        result = OneHotMatrixRowCentralitySmoothedGrammianMarginals<R>(matrix, parsed.sigma);
        break;
      default:
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Integer matrix centrality must be L2NORMCC or SGRAM in spec string '%s'", spec.c_str()));
    }
  } else {
    switch (parsed.type) {
      case CentralityType::L2NORMCC:
        if (parsed.complement) {
          // The complement needs the norms before their scaling too: they are the kernel's own, and
          // scaled as the kernel scales them (its reciprocal of the total in T is the double one rounded
          // to T, division being exact in double to far more than twice T's bits), so the result keeps
          // its bits without computing the norms twice.
          if constexpr (std::is_same_v<T, float>) {
            if (rows >= cols) {
              unscaled = centrality_internal::UnscaledL2NormCentralityViaColumnGram(matrix, &trace);
              traced = true;
            }
          }
          if (!traced) unscaled = UnscaledCentralityOf(matrix, parsed.type, rows < cols);
          result = unscaled.values.template cast<R>();
          if (unscaled.scale != 1.0) result *= static_cast<R>(unscaled.scale);
          break;
        }
        result = static_cast<int64_t>(rows) < static_cast<int64_t>(cols)
                     ? L2NormCentralityViaRowGram(matrix)
                     : L2NormCentralityViaColumnGram(matrix);
        break;
      case CentralityType::SGRAM:
        result = parsed.complement
                     ? centrality_internal::SmoothedGramCentralityWithCeilings(matrix, parsed.sigma, ceilings,
                                                                               in_range)
                     : DenseMatrixRowCentralityGrammianMarginalsVImplementation(matrix, parsed.sigma);
        break;
      case CentralityType::ROWMIN:
        result = RowMinCentrality(matrix);
        break;
      case CentralityType::ROWSUM:
        result = parsed.complement ? centrality_internal::RowSumCentralityWithCeilings(matrix, ceilings)
                                   : RowSumCentrality(matrix);
        break;
      case CentralityType::ROWENT:
        result = RowEntropyCentrality(matrix);
        break;
      case CentralityType::INVALID:
        break;  // the parser never yields it
    }
  }

  if (parsed.complement) {
    const R largest = result.maxCoeff();
    Eigen::Matrix<R, Eigen::Dynamic, 1> complemented = (largest - result.array()).matrix();
    if constexpr (!std::is_same_v<T, int>) {
      const bool removed_noise =
          TakeRoundingTiesAsTies<R>(in_range.size() != 0 ? in_range : matrix, parsed, result, complemented,
                                    unscaled, ceilings, traced ? &trace : nullptr);
      if (removed_noise && (complemented.array() == R(0)).all()) {
        // As the program's other warnings are logged; a library caller without loggers hears nothing.
        if (const std::shared_ptr<spdlog::logger> logger = spdlog::get("mtvc")) {
          logger->warn(
              "WARNING: The complemented centrality '{}' is constant to within rounding, so its term adds "
              "nothing.",
              spec);
        }
      }
    }
    result = std::move(complemented);
  }
  return result;
}

template Eigen::Matrix<double, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec<double, double>(
    const RowMajorMatrix<double>&, const std::string&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec<float, float>(
    const RowMajorMatrix<float>&, const std::string&);
template Eigen::Matrix<double, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec<double, int>(
    const RowMajorMatrix<int>&, const std::string&);
template Eigen::Matrix<float, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec<float, int>(
    const RowMajorMatrix<int>&, const std::string&);

}  // namespace tarnella
