// Swarp and clip: two monotone maps of [0, 1] onto itself applied to a matrix in place. The swarp is
// an S-shaped warp of steepness alpha that sends the fulcrum beta to 0.5; the clip sends values at or
// below a lower limit to 0, at or above an upper limit to 1, and stretches the rest linearly. The
// matrix may first be shifted by its minimum and is scaled into [0, 1] by its row, column or global
// maximum before the maps, and scaled back after them. Every check comes before any value changes.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_SWARP_CLIP_H
#define TARNELLA_MATRIXVECTOR_MATRIX_SWARP_CLIP_H

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_enums.h"

namespace tarnella::matrixinplacetransformations {

// Clips every element of M to [lower_clip, upper_clip] and stretches it onto [0, 1], on up to six
// threads. The limits must satisfy 0 <= lower_clip < upper_clip <= 1, and the rows of M must follow
// one another in memory.
template <typename T>
void PureClippingMultiThreaded(Eigen::Ref<RowMajorMatrix<T>> M, double lower_clip, double upper_clip);

// The swarp (alpha > 0, 0 < beta < 1) and the clip (0 <= lower_clip < upper_clip <= 1) of M under the
// normalisation `form`, the swarp first unless clip_then_swarp. first_subtract_min shifts each row,
// each column or the whole matrix by its minimum first (not undone); it needs a scaling form. The
// rows of M must follow one another in memory.
template <typename T>
void MatrixSwarpClipTransformInPlace(Eigen::Ref<RowMajorMatrix<T>> M, double alpha, double beta,
                                     double lower_clip, double upper_clip, SwarpMatrixNormalizationForm form,
                                     bool clip_then_swarp, bool first_subtract_min);

// The same transform over the stored entries of a sparse matrix: unstored entries stay unstored and
// count as zeros wherever a minimum or a maximum is taken. NONORM with a map to apply is refused with
// std::runtime_error. Storage with free slots after each row is accepted.
template <typename T>
void MatrixSwarpClipTransformInPlace(Eigen::Map<RowMajorSparseMatrix<T>>& S, double alpha, double beta,
                                     double lower_clip, double upper_clip, SwarpMatrixNormalizationForm form,
                                     bool clip_then_swarp, bool first_subtract_min);

}  // namespace tarnella::matrixinplacetransformations

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_SWARP_CLIP_H
