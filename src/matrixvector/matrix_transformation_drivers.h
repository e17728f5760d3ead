// The transformation drivers: they run a parsed MatrixTransformationSpec over a matrix in place,
// command by command from its start index, on the caller's thread. The dense driver defers
// transpositions and the mirroring of half-filled symmetric results until a command needs them; the
// sparse driver changes stored values and positions only; the integer driver knows TRANSPOSE and the
// random matrices; the column-vector driver runs the dense or integer driver on an n x 1 copy.
// Every driver logs on "mxfm" at debug level and keeps nothing between calls. A null engine means
// a fresh std::mt19937 seeded with 12345 for that call.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVERS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVERS_H

#include <Eigen/Core>

#include <random>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_language.h"

namespace tarnella {

template <class T>
class FacilityLocationMatrixSummary;

// Dense float and double matrices: every command of the language except INVALID. A null matrix
// returns once the transformation text is logged. On return the matrix may have another shape and
// another allocation; after an exception its contents are unspecified.
template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec, RowMajorMatrix<T>* matrix,
                                           std::mt19937* rng);
// The same, and when the last command is a product that writes the returned matrix whole (COSSIM),
// `summary` is filled block by block in that product's pass; otherwise it describes no matrix.
template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec, RowMajorMatrix<T>* matrix,
                                           std::mt19937* rng, FacilityLocationMatrixSummary<T>* summary);

// Dense int matrices: TRANSPOSE (made at once), RANDMAT and IRANDMAT (values from the C library's
// generator in [lower_limit, lower_limit + upper_limit - 1]); every other command is refused.
template <>
void TransformMatrixAccordingToSpecInPlace<int>(const MatrixTransformationSpec& spec,
                                                RowMajorMatrix<int>* matrix, std::mt19937* rng);

// Sparse float and double matrices: GAMMA, MIDVALUES, SWARPCLIP, GRAVITY, LINEAR, RANDMAT, KNN,
// SPARSIFY, SAVE and PRINT. Positions without a stored entry stay empty under every element map.
template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec,
                                           RowMajorSparseMatrix<T>* matrix, std::mt19937* rng);

// Column vectors of float, double and int, as n x 1 matrices. With `check_shape` the result must still
// be n x 1, else std::invalid_argument and the vector keeps its entries; without it the vector takes
// the result's first column.
template <typename T>
void TransformColumnVectorAccordingToSpecInPlace(const MatrixTransformationSpec& spec,
                                                 Eigen::Matrix<T, Eigen::Dynamic, 1>* vector,
                                                 bool check_shape, std::mt19937* rng);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_DRIVERS_H
