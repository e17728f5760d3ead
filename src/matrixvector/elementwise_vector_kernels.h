// Element-wise float maps whose baseline form is bound by arithmetic rather than memory, and maps that
// the baseline runs a lane or two at a time (the similarity products' block scalings and the mirroring
// of their triangles, float and double), with AVX2 and AVX-512 versions beside them, chosen at run time
// (utils/vector_dispatch). Every version gives the same bits as the baseline: the lanes are independent and
// each runs the same operations in the same order, with no fused multiply-add.
#ifndef TARNELLA_MATRIXVECTOR_ELEMENTWISE_VECTOR_KERNELS_H
#define TARNELLA_MATRIXVECTOR_ELEMENTWISE_VECTOR_KERNELS_H

#include <cstddef>

namespace tarnella::elementwise_vector_kernels {

// The numerical library's packet logarithm of float, operation for operation, over the `size` entries
// from `data`, at every vector level: each entry gets the packet form's bits wherever it stands (the
// last size % 4 in a padded group), except the positive subnormals, whose logarithm the packet form
// gets wrong: those take logf.
void LogOfFloats(float* data, std::ptrdiff_t size);

// The same for the library's packet exponential of float; the inputs below -88.723 (-inf included),
// which the packet form holds at that bound, take expf.
void ExpOfFloats(float* data, std::ptrdiff_t size);

// Memory-bound float maps in place, with the same bits as their scalar forms: x * factor and x - value
// over `size` entries; and x - row[j] over every row of a rows x cols block of contiguous
// entries, j being the entry's column. Each returns false, having done nothing, at the baseline
// level (and the scaling also for a NaN factor), where the caller runs its own form.
bool ScaleFloatsWide(float* data, std::ptrdiff_t size, float factor);
bool SubtractFromFloatsWide(float* data, std::ptrdiff_t size, float value);
bool SubtractRowFromRowsWide(float* data, std::ptrdiff_t rows, std::ptrdiff_t cols, const float* row);

// The similarity products' scalings of one block of a result, in place, for float and double: the
// rows x cols entries from `block`, rows `stride` entries apart. Entry (i, j) = x becomes
//   ScaleAndClampBlockWide:  clamp(x * row_factors[i] * col_factors[j])  (row factor first), or
//                            clamp(x * col_factors[j] * row_factors[i])  (row_factor_first false),
// each product rounded in that order and clamp(c) = c > 1 ? 1 : (c < -1 ? -1 : c), which leaves NaN
// and -0 as they are; ScaleBlockColumnsWide:  x * col_factors[j].
// Each returns false, having done nothing, at the baseline level and when a factor the block uses is
// NaN (of two NaN operands a product passes on the one the compiler puts first, and the caller's
// scalar form may have them either way round); the caller then runs its own form.
template <typename T>
bool ScaleAndClampBlockWide(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t stride,
                            const T* row_factors, const T* col_factors, bool row_factor_first);
template <typename T>
bool ScaleBlockColumnsWide(T* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t stride,
                           const T* col_factors);

// Copies each entry (r, c) below the diagonal (r > c) of the block [r0, r1) x [c0, c1) of a square
// matrix (rows `stride` entries apart) onto its mirror (c, r), for float and double, in squares of 32
// bytes a row moved whole (the bits copied, NaN payloads included). Returns false, having done
// nothing, at the baseline level, where the caller runs its own form.
template <typename T>
bool MirrorBlockBelowDiagonalWide(T* data, std::ptrdiff_t stride, std::ptrdiff_t r0, std::ptrdiff_t r1,
                                  std::ptrdiff_t c0, std::ptrdiff_t c1);

}  // namespace tarnella::elementwise_vector_kernels

#endif  // TARNELLA_MATRIXVECTOR_ELEMENTWISE_VECTOR_KERNELS_H
