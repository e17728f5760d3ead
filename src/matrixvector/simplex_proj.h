// Euclidean projection of real vectors, and of the rows of a dense matrix, onto the probability
// simplex {x : x >= 0, sum x = 1}: sort the entries in descending order, find how many of the
// largest stay positive, and shift every entry by one common amount, clipping at 0. Entries keep
// their places. Every operation exists for float and double and keeps nothing between calls.
#ifndef TARNELLA_MATRIXVECTOR_SIMPLEX_PROJ_H
#define TARNELLA_MATRIXVECTOR_SIMPLEX_PROJ_H

#include <cstdint>
#include <vector>

#include "matrixvector/eigen_types.h"

namespace tarnella {

// Projects data[0 .. n-1] in place, n being the length of `index_work` (whose contents are ignored).
// A null `data` throws std::invalid_argument, also for n = 0; a NaN or infinite entry throws
// std::invalid_argument before anything changes.
template <typename T>
void SimplexProjectionOfRealPtrInPlace(std::vector<int64_t> index_work, T* data);

// In-place projection of a whole container; an empty container comes back unchanged.
template <typename T>
void SimplexProjectionOfRealVectorInPlace(std::vector<T>& x);
template <typename T>
void SimplexProjectionOfRealVectorInPlace(Eigen::Matrix<T, Eigen::Dynamic, 1>& x);
template <typename T>
void SimplexProjectionOfRealVectorInPlace(Eigen::Matrix<T, 1, Eigen::Dynamic>& x);

// out becomes the projection of in (in and out may be one object).
template <typename T>
void SimplexProjectionOfRealVector(const std::vector<T>& in, std::vector<T>& out);
template <typename T>
void SimplexProjectionOfRealVector(const Eigen::Matrix<T, Eigen::Dynamic, 1>& in,
                                   Eigen::Matrix<T, Eigen::Dynamic, 1>& out);
template <typename T>
void SimplexProjectionOfRealVector(const Eigen::Matrix<T, 1, Eigen::Dynamic>& in,
                                   Eigen::Matrix<T, 1, Eigen::Dynamic>& out);

// A projected copy of in.
template <typename T>
std::vector<T> SimplexProjectionOfRealVector(const std::vector<T>& in);
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, 1> SimplexProjectionOfRealVector(
    const Eigen::Matrix<T, Eigen::Dynamic, 1>& in);
template <typename T>
Eigen::Matrix<T, 1, Eigen::Dynamic> SimplexProjectionOfRealVector(
    const Eigen::Matrix<T, 1, Eigen::Dynamic>& in);

// Scales a non-negative vector in place so that it sums to 1 and returns its former sum (in double).
// An empty or all-zero vector is left alone and gives 0; a negative entry throws
// std::invalid_argument before anything is written. NaN passes the sign test.
template <typename T>
double NormalizeRealVectorOntoSimplex(std::vector<T>& weight_vector);

// Projects every row of *matrix in place. The rows fall into at most four consecutive blocks of
// rows/4 + 1 rows; the calling thread takes the first and each further block runs on a thread that
// the worker of the block before it starts. Every thread is joined before the call returns, and a
// failure in any block reaches the caller (the earliest block's failure wins).
template <typename T>
void ProjectMatrixRowsOntoSimplexMultiThreaded(RowMajorMatrix<T>* matrix);

// Projects rows [start, end) of *matrix, handing the rows from start + chunk onward to a worker of
// its own kind on a new thread when more than `chunk` rows remain. chunk must be positive and
// [start, end) must lie within the matrix.
template <typename T>
void ProjectMatrixRowRangeOntoSimplexWorker(RowMajorMatrix<T>* matrix, uint64_t start, uint64_t end,
                                            uint64_t chunk);

}  // namespace tarnella

#endif  // TARNELLA_MATRIXVECTOR_SIMPLEX_PROJ_H
