// Transforms of dense matrices driven by sets of row and column indices given as set specification
// strings: zeroing a block, the blocks that join a set to its complement, or whole rows and columns;
// keeping a subset of the rows; appending copies of rows, optionally with Gaussian noise. Every set
// is built, and every check made, before the first entry changes; the caller's engine draws the
// random set forms (a null engine leaves them to set creation's own). Sets are built over int ground
// sizes, so a matrix with a row or column count the sets need above INT_MAX is refused.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_SET_SELECTIONS_H
#define TARNELLA_MATRIXVECTOR_MATRIX_SET_SELECTIONS_H

#include <random>
#include <string>

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixinplacetransformations {

// Zeroes the block S x S of a square matrix, or only its diagonal, or only its off-diagonal entries.
template <typename T>
void DenseSquareMatrixZeroBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool diagonal_only,
                                       bool off_diagonal_only, std::mt19937* rng);

// Zeroes the blocks S x (V \ S) and (V \ S) x S of a square matrix, leaving it block-diagonal.
template <typename T>
void DenseSquareMatrixZeroComplementRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec,
                                                         std::mt19937* rng);

// Zeroes every row and every column whose index is in S. A non-square matrix reads the specification
// twice, over its rows and over its columns.
template <typename T>
void DenseSquareMatrixZeroAllRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& set_spec,
                                                  std::mt19937* rng);

// Zeroes every row in R and every column in C; R is built (and draws) before C.
template <typename T>
void DenseRectangularMatrixZeroAllRowsColsBlockInPlace(RowMajorMatrix<T>& M, const std::string& row_set_spec,
                                                       const std::string& col_set_spec, std::mt19937* rng);

// Keeps the rows in S, in ascending order. The rows are those the caller sees: with lazy_transpose the
// stored matrix is the transpose of the caller's. Returns false, changing nothing, when S holds every
// row; otherwise M holds the kept rows, no longer transposed, and the result is true.
template <typename T>
bool MatrixRowSubsetInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool lazy_transpose,
                            std::mt19937* rng);

// Appends a copy of every row in S, in ascending order, plus N(mean, stdev) noise unless both are 0
// (refused for int). Returns false, changing nothing, when S is empty; otherwise M has the copies, no
// longer transposed, and the result is true. The noise draws from *rng after the set is built, or from
// an engine seeded 12345 when rng is null.
template <typename T>
bool MatrixRowDuplicateAtEndInPlace(RowMajorMatrix<T>& M, const std::string& set_spec, bool lazy_transpose,
                                    std::mt19937* rng, double mean, double stdev);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_SET_SELECTIONS_H
