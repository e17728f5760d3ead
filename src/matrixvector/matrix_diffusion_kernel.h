// The diffusion kernel of a graph given by a square affinity matrix A: K = (decay * I + D - A)^-1,
// with D the diagonal of A's row sums. The result replaces A; on any failure A is left as it was.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_DIFFUSION_KERNEL_H
#define TARNELLA_MATRIXVECTOR_MATRIX_DIFFUSION_KERNEL_H

#include "matrixvector/eigen_types.h"

namespace tarnella::matrixinplacetransformations {

// Refuses a non-square A, and an inverse with a non-finite entry (a singular shifted Laplacian, as
// decay = 0 gives). The inversion is an LU factorisation with partial pivoting on the calling thread.
template <typename T>
void ApplyDiffusionKernelInPlace(RowMajorMatrix<T>& A, double decay);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_DIFFUSION_KERNEL_H
