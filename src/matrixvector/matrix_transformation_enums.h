// The small enumerations shared by the in-place matrix kernels and the transformation specification
// language: how a matrix is resymmetrised, which scalar statistic normalises it, and how swarp-and-clip
// scales it. They are plain enumerations over a 32-bit int, so a kernel may receive any int value (a
// direct caller's, or a cast) and refuse the ones outside its table.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_ENUMS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_ENUMS_H

#include <cstdint>

namespace tarnella::matrixinplacetransformations {

// How entry (i, j) is combined with its mirror (j, i); RESYMMETRIZE_NONE leaves the matrix as it is.
enum ReSymmetrizationForm : std::int32_t {
  RESYMMETRIZE_MIN = 0,
  RESYMMETRIZE_MAX = 1,
  RESYMMETRIZE_SUM = 2,
  RESYMMETRIZE_MEAN = 3,
  RESYMMETRIZE_PRODUCT = 4,
  RESYMMETRIZE_NONE = 5,
};

// The statistic a matrix, its rows or its columns are divided by or reduced by. Variance and standard
// deviation have no word in the specification language; only the column normaliser computes them.
enum MatrixScalarNormalizationForm : std::int32_t {
  NORMALIZE_BY_MINIMUM = 0,
  NORMALIZE_BY_MAXIMUM = 1,
  NORMALIZE_BY_SUM = 2,
  NORMALIZE_BY_MEAN = 3,
  NORMALIZE_BY_PRODUCT = 4,
  NORMALIZE_BY_TRACE = 5,
  NORMALIZE_BY_PNORM = 6,
  NORMALIZE_BY_VARIANCE = 7,
  NORMALIZE_BY_STANDARD_DEVIATION = 8,
  NO_NORMALIZATION = 9,
};

inline constexpr int kNumMatrixScalarNormalizationForms = 10;

// Display names indexed by the form's value; messages print them.
inline constexpr const char* kMatrixScalarNormalizationFormNames[kNumMatrixScalarNormalizationForms] = {
    "minimum",
    "maximum",
    "sum",
    "mean",
    "product",
    "trace",
    "pNorm",
    "variance",
    "standard deviation",
    "no normalization"};

// The display name of a form. A value outside the table gets "unknown" rather than a read past it.
constexpr const char* MatrixScalarNormalizationFormName(MatrixScalarNormalizationForm form) {
  return (form >= 0 && form < kNumMatrixScalarNormalizationForms) ? kMatrixScalarNormalizationFormNames[form]
                                                                  : "unknown";
}

// How swarp-and-clip scales the matrix before its maps and back after them.
enum SwarpMatrixNormalizationForm : std::int32_t {
  ROWNORM = 0,  // each row by its own maximum
  COLNORM = 1,  // each column by its own maximum
  ALLNORM = 2,  // the whole matrix by its maximum
  NONORM = 3,   // no scaling
};

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_ENUMS_H
