#include "command-line-utils/distributed_feature_similarity.h"

#include <algorithm>
#include <any>
#include <memory>
#include <vector>

#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/tiled_products.h"

namespace tarnella {
namespace {

// The cosines are the inner products of the items (or of their copies brought to unit scale), each
// block scaled as it is written: tiled_products forms them in row tiles of ProductTileRows and
// column blocks of this width, and any block that starts at a multiple of 24 in both directions and
// ends at a multiple of 24 or at the square's edge, no lower or narrower than 20 unless it is the
// whole square, keeps the square's bits (see tiled_products.cc). So the corner is formed as the parts
// of the square's own blocks that it touches, each cut to such a block: at most 23 rows below the
// corner and 23 + 24 columns left of it are formed in vain.
constexpr Eigen::Index kSquareBlockCols = tiled_products::kProductBlockCols;
constexpr Eigen::Index kAlignment = tiled_products::kProductAlignment;
constexpr Eigen::Index kLeastSide = tiled_products::kLeastProductBlockSide;
// Below this many items the whole square costs next to nothing, and every tile is whole.
constexpr Eigen::Index kSmallSquare = 2 * kAlignment;

}  // namespace

void CornerOfCosineSimilarityOfRows(const RowMajorMatrix<float>& X, Eigen::Index h, float* out,
                                    Eigen::Index stride, std::vector<float>* scratch) {
  const Eigen::Index n = X.rows();
  if (h <= 0 || h >= n) return;
  Eigen::Map<RowMajorMatrix<float>, 0, Eigen::OuterStride<>> corner(out, h, n - h,
                                                                    Eigen::OuterStride<>(stride));
  if (n < kSmallSquare) {
    corner = matrixinplacetransformations::CosineSimilarityMatrixOfRows(X).block(0, h, h, n - h);
    return;
  }
  const matrixinplacetransformations::CosineScaling<float> cosines(X, true);
  // The rows formed: [0, row_end); the columns: [col_begin, n) of the square, held from column 0 of
  // `formed`.
  const Eigen::Index row_end = std::min(n, (h + kAlignment - 1) / kAlignment * kAlignment);
  // Where a block of the square [j0, j1) that the corner enters begins to be formed.
  const auto first_col = [h](Eigen::Index j0, Eigen::Index j1) {
    Eigen::Index s = std::max(j0, h / kAlignment * kAlignment);
    while (s > j0 && j1 - s < kLeastSide) s -= kAlignment;
    return s;
  };
  Eigen::Index col_begin = n;
  tiled_products::ForEachProductBlockInOrder(
      n, n, kSquareBlockCols, [&](Eigen::Index, Eigen::Index, Eigen::Index j0, Eigen::Index w) {
        if (j0 + w > h) col_begin = std::min(col_begin, first_col(j0, j0 + w));
      });
  std::vector<float> own_scratch;
  std::vector<float>& buffer = scratch != nullptr ? *scratch : own_scratch;
  if (buffer.size() < static_cast<size_t>(row_end * (n - col_begin)))
    buffer.resize(static_cast<size_t>(row_end * (n - col_begin)));
  Eigen::Map<RowMajorMatrix<float>> formed(buffer.data(), row_end, n - col_begin);
  tiled_products::ForEachProductBlock(n, n, X.cols(), kSquareBlockCols,
                                      [&](Eigen::Index i0, Eigen::Index th, Eigen::Index j0, Eigen::Index w) {
                                        if (i0 >= h || j0 + w <= h) return;
                                        const Eigen::Index r1 = std::min(i0 + th, row_end);
                                        const Eigen::Index s = first_col(j0, j0 + w);
                                        float* out = formed.data() + i0 * formed.cols() + (s - col_begin);
                                        tiled_products::InnerProductsBlock(cosines.Items(), true, i0, r1 - i0,
                                                                           s, j0 + w - s, out, formed.cols());
                                        cosines.ScaleBlock(out, formed.cols(), i0, r1, s, j0 + w);
                                      });
  corner = formed.block(0, h - col_begin, h, n - h);
}

SimilarityOfFeatureRows SimilarityByTransformation(const MatrixTransformationSpec& spec) {
  return [&spec](const RowMajorMatrix<float>& rows) {
    RowMajorMatrix<float> matrix = rows;
    TransformMatrixAccordingToSpecInPlace(spec, &matrix, nullptr);
    return matrix;
  };
}

CornerOfFeatureSimilarity CornerOfSimilarityByTransformation(const MatrixTransformationSpec& spec) {
  using Type = MatrixTransformationType;
  const std::vector<TransformationCommand>& commands = spec.Commands();
  if (commands.size() != 2 || static_cast<Type>(commands[0].type) != Type::TRANSPOSE ||
      static_cast<Type>(commands[1].type) != Type::COSSIM) {
    return {};
  }
  for (const TransformationCommand& command : commands) {
    for (const std::any& parameter : command.parameters) {
      if (parameter.has_value()) return {};
    }
  }
  // The blocks a merge forms are alike in size: one buffer serves them all. A fresh one of a few MB a
  // block came from the system each time, its pages cleared anew, which cost about as much as the
  // products.
  const auto scratch = std::make_shared<std::vector<float>>();
  return [scratch](const RowMajorMatrix<float>& X, Eigen::Index h, float* out, Eigen::Index stride) {
    CornerOfCosineSimilarityOfRows(X, h, out, stride, scratch.get());
  };
}

}  // namespace tarnella
