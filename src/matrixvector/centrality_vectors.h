// Centrality specification strings ("ROWSUM()", "C_ROWMIN()", "SGRAM(sigma=2.5)") and the entry
// point that turns a matrix whose rows are the ground-set items into one score per item. The kernels
// live in l2norm_centrality and centrality_via_gram_matrix_marginals; this unit parses, refuses,
// dispatches and complements.
#ifndef TARNELLA_MATRIXVECTOR_CENTRALITY_VECTORS_H
#define TARNELLA_MATRIXVECTOR_CENTRALITY_VECTORS_H

#include <stdexcept>
#include <string>

#include "matrixvector/eigen_types.h"

namespace tarnella {

// The kinds in the order of the keyword table; INVALID is the kind before one has been read. Scoped,
// since INVALID also names a transformation keyword.
enum class CentralityType : int { L2NORMCC = 0, SGRAM = 1, ROWMIN = 2, ROWSUM = 3, ROWENT = 4, INVALID = 5 };

// A refused centrality specification, of the kinds the parser raises (the wrapper of every error but
// the empty text, and the empty text's own), told apart so that a front can add how one is written.
class CentralitySpecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EmptyCentralitySpecError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A parsed centrality specification: blanks, an optional "C_" (complement), a kind keyword, "(",
// items "sigma = <number>" with optional commas, ")". Only spaces and tabs count as blanks; text
// after the ")" is not looked at. Every error but the empty text is wrapped in a CentralitySpecError
// naming the kind read so far and the whole specification; the empty text is an EmptyCentralitySpecError.
struct CentralitySpec {
  CentralityType type = CentralityType::INVALID;
  double sigma = 1.0;  // SGRAM's smoothing width; 1.0 unless given for SGRAM
  bool complement = false;

  explicit CentralitySpec(const std::string& spec);
};

// Scores every row of `matrix` as `spec` asks (result type R first, so that the matrix type is
// deduced). An empty matrix is refused before the text is parsed; integer matrices of category codes
// accept L2NORMCC and SGRAM only. Instances: (double, double), (float, float), (double, int) and
// (float, int).
template <typename R, typename T>
Eigen::Matrix<R, Eigen::Dynamic, 1> ComputeCentralityVectorFromMatrixAndSpec(const RowMajorMatrix<T>& matrix,
                                                                             const std::string& spec);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_CENTRALITY_VECTORS_H
