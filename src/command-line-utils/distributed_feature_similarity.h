// The feature form's similarity as quellmix-mpi forms it: -fltransformation's transformation run on
// whatever rows a process holds (its part, or candidates stacked over a slice of its items), and, for
// the transformations whose products can be formed a block at a time with the same bits, the corner
// of that square that a merge uses alone.
#ifndef TARNELLA_COMMAND_LINE_UTILS_DISTRIBUTED_FEATURE_SIMILARITY_H
#define TARNELLA_COMMAND_LINE_UTILS_DISTRIBUTED_FEATURE_SIMILARITY_H

#include <vector>

#include "algorithms/distributed_greedy_max.h"
#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_language.h"

namespace tarnella {

// The item by item similarity of the rows it is given. Keeps a reference to `spec`.
SimilarityOfFeatureRows SimilarityByTransformation(const MatrixTransformationSpec& spec);

// For `{COSSIM(TRANSPOSE())}`, the block of SimilarityByTransformation(spec)(X) at rows [0, h) and
// columns [h, X.rows()), bit for bit, written where the caller asks, at the cost of about that
// block's entries; empty for every other transformation. Keeps no reference; the corner and its
// copies share one buffer, so their calls must not overlap.
CornerOfFeatureSimilarity CornerOfSimilarityByTransformation(const MatrixTransformationSpec& spec);

// The cosines of the rows [0, h) of X with its rows [h, X.rows()), as the square of the cosines of
// all of X's rows has them, written at `out`, rows `stride` floats apart. The square's blocks are
// formed in `scratch` when given (grown as needed, its contents anything), so that calls reuse memory.
void CornerOfCosineSimilarityOfRows(const RowMajorMatrix<float>& X, Eigen::Index h, float* out,
                                    Eigen::Index stride, std::vector<float>* scratch = nullptr);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_DISTRIBUTED_FEATURE_SIMILARITY_H
