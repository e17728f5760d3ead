#include "matrixvector/sparse_cosine_neighbors.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "matrixvector/matrix_nearest_neighbors.h"
#include "matrixvector/matrix_symmetrization_transformations.h"
#include "matrixvector/matrix_transformation_language.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "matrixvector/tiled_products.h"
#include "utils/ProgressLine.h"
#include "utils/RowTiles.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using matrixinplacetransformations::CosineScaling;

// A band holds at most about 4M entries, and there are at least as many bands as threads: a band is
// the unit of the threads' work. Its entries are never all in memory at once: each product block is
// selected while it is in cache, so a thread holds one block and its rows' candidates.
constexpr Eigen::Index kCosineBandEntries = Eigen::Index{1} << 22;
// The product's column blocks, as wide as the whole product's (tiled_products).
constexpr Eigen::Index kCosineBandBlockCols = tiled_products::kProductBlockCols;

// What one thread works with, reused from band to band.
template <typename T>
struct BandWork {
  std::vector<T> block;
  matrixinplacetransformations::KNNOfRowsByColumns<T> selection;
  BandWork(Eigen::Index n, int k) : selection(n, k) {}
};

// Rows [first, first + count) of the cosine matrix, block by block, each block selected as soon as it
// is formed; each row's kept entries go to each_row(row, ...) once its last block is read, on the
// calling thread. `first` is a bound of the whole product's row tiles, so every block starts where a
// block of the whole product may start, and keeps its bits (tiled_products::ForEachProductBlock); the
// cosine's scaling runs on each block as it is written, as in the whole matrix's pass.
template <typename T>
void SelectCosineRows(const CosineScaling<T>& cosines, Eigen::Index first, Eigen::Index count,
                      BandWork<T>& work,
                      const typename matrixinplacetransformations::KNNOfRowsByColumns<T>::EachRow& each_row) {
  const Eigen::Index n = cosines.ItemCount();
  tiled_products::ForEachProductBlockInOrder(
      count, n, kCosineBandBlockCols, [&](Eigen::Index i0, Eigen::Index h, Eigen::Index j0, Eigen::Index w) {
        const Eigen::Index i = first + i0;
        if (j0 == 0) work.selection.Start(i, h);
        if (work.block.size() < static_cast<std::size_t>(h * w))
          work.block.resize(static_cast<std::size_t>(h * w));
        T* out = work.block.data();
        tiled_products::InnerProductsBlock(cosines.Items(), cosines.ItemsAreRows(), i, h, j0, w, out, w);
        cosines.ScaleBlock(out, w, i, i + h, j0, j0 + w);
        work.selection.Read(out, w, j0, w);
        if (j0 + w == n) {
          work.selection.Finish(
              [&each_row, i0](Eigen::Index r, const int* columns, const T* values, std::size_t kept) {
                each_row(i0 + r, columns, values, kept);
              });
        }
      });
}

// The rows as they leave the selection: each row's entries that are not exactly 0 (NaN is stored), in
// `width` slots of its own, and their count; the bands' threads write their own rows' slots. A
// selected row keeps at most k entries, so width is k below n, n otherwise.
template <typename T>
struct SelectedRows {
  Eigen::Index width = 0;
  std::vector<int> counts;
  std::vector<int> columns;
  std::vector<T> values;

  SelectedRows(Eigen::Index rows, Eigen::Index w)
      : width(w),
        counts(static_cast<std::size_t>(rows)),
        columns(static_cast<std::size_t>(rows * w)),
        values(static_cast<std::size_t>(rows * w)) {}

  void Keep(Eigen::Index i, const int* kept_columns, const T* kept_values, std::size_t count) {
    const std::size_t first = static_cast<std::size_t>(i * width);
    std::copy(kept_columns, kept_columns + count, columns.begin() + first);
    std::copy(kept_values, kept_values + count, values.begin() + first);
    counts[static_cast<std::size_t>(i)] = static_cast<int>(count);
  }

  // The n x n compressed rows of the slots, in row order. CosineNeighborsTake bounds their count by
  // what an int holds.
  RowMajorSparseMatrix<T> Compressed(Eigen::Index n) const {
    RowMajorSparseMatrix<T> result(n, n);
    int* starts = result.outerIndexPtr();  // n + 1 zeros
    for (Eigen::Index i = 0; i < n; ++i) starts[i + 1] = starts[i] + counts[static_cast<std::size_t>(i)];
    result.resizeNonZeros(starts[n]);
    for (Eigen::Index i = 0; i < n; ++i) {
      const auto first = static_cast<std::size_t>(i * width);
      const auto count = static_cast<std::size_t>(counts[static_cast<std::size_t>(i)]);
      std::copy(columns.begin() + first, columns.begin() + first + count, result.innerIndexPtr() + starts[i]);
      std::copy(values.begin() + first, values.begin() + first + count, result.valuePtr() + starts[i]);
    }
    return result;
  }
};

}  // namespace

std::optional<CosineNeighborsForm> MatchCosineNeighbors(const MatrixTransformationSpec& spec) {
  using Type = MatrixTransformationType;
  if (spec.StartTransformIndex() != 0 || spec.GeneratesItsOwnMatrix()) return std::nullopt;
  const std::vector<TransformationCommand>& commands = spec.Commands();
  std::size_t at = 0;
  const auto next_is = [&commands, &at](Type type) {
    if (at >= commands.size() || commands[at].type != static_cast<int>(type)) return false;
    ++at;
    return true;
  };
  CosineNeighborsForm form;
  form.items_are_rows = next_is(Type::TRANSPOSE);
  if (!next_is(Type::COSSIM) || !next_is(Type::KNN)) return std::nullopt;
  const std::vector<std::any>& knn = commands[at - 1].parameters;
  form.transposed = next_is(Type::TRANSPOSE);
  if (at != commands.size()) return std::nullopt;
  try {
    form.k = ReturnAssignedParameter<int>(TransformationParameter::kvalue, knn, 1);
    if (ReturnAssignedParameter<matrixinplacetransformations::ReSymmetrizationForm>(
            TransformationParameter::resymmetrize, knn, matrixinplacetransformations::RESYMMETRIZE_NONE) !=
        matrixinplacetransformations::RESYMMETRIZE_NONE) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;  // the dense driver refuses it, with its own message
  }
  return form;
}

template <typename T>
bool CosineNeighborsTake(const RowMajorMatrix<T>& X, const CosineNeighborsForm& form) {
  if (X.size() == 0 || !X.allFinite()) return false;
  const Eigen::Index n = form.items_are_rows ? X.rows() : X.cols();
  if (form.k < 1 || form.k > n) return false;
  return static_cast<std::int64_t>(form.k) * n <= std::numeric_limits<int>::max();
}

template <typename T>
RowMajorSparseMatrix<T> SparseCosineNeighbors(const RowMajorMatrix<T>& X, const CosineNeighborsForm& form,
                                              Eigen::Index band_rows) {
  const CosineScaling<T> cosines(X, form.items_are_rows);
  const Eigen::Index n = cosines.ItemCount();
  const Eigen::Index depth = form.items_are_rows ? X.cols() : X.rows();
  const Eigen::Index tile = tiled_products::ProductTileRows(n);
  if (band_rows <= 0) {
    const Eigen::Index threads = std::max(1, LibraryThreadCount());
    band_rows = std::min(std::max<Eigen::Index>(1, kCosineBandEntries / n), (n + threads - 1) / threads);
  }
  band_rows = std::min(n, std::max<Eigen::Index>(1, (band_rows + tile - 1) / tile) * tile);
  const std::size_t bands = RowTileCount(static_cast<std::size_t>(n), static_cast<std::size_t>(band_rows));
  // Every row's kept entries in slots of its own, gathered in row order afterwards.
  SelectedRows<T> selected(n, std::min<Eigen::Index>(form.k, n));
  // The threads' working sets, one for each thread at work, reused from band to band.
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<BandWork<T>>> spare;
  // A band's error (a NaN) is kept and the first band's raised, as one pass in row order raises it.
  std::vector<std::exception_ptr> failed(bands);
  const double work_per_row =
      static_cast<double>(n) * static_cast<double>(std::max<Eigen::Index>(depth, 1) + 6);
  ForEachRowTile(static_cast<std::size_t>(n), static_cast<std::size_t>(band_rows), work_per_row,
                 [&](std::size_t index, std::size_t begin, std::size_t end) {
                   std::unique_ptr<BandWork<T>> work;
                   {
                     const std::lock_guard<std::mutex> lock(spare_mutex);
                     if (!spare.empty()) {
                       work = std::move(spare.back());
                       spare.pop_back();
                     }
                   }
                   try {
                     if (!work) work = std::make_unique<BandWork<T>>(n, form.k);
                     const auto first = static_cast<Eigen::Index>(begin);
                     SelectCosineRows<T>(cosines, first, static_cast<Eigen::Index>(end - begin), *work,
                                         [&selected, first](Eigen::Index i, const int* columns,
                                                            const T* values, std::size_t count) {
                                           selected.Keep(first + i, columns, values, count);
                                         });
                   } catch (...) {
                     failed[index] = std::current_exception();
                   }
                   if (!work) return;
                   const std::lock_guard<std::mutex> lock(spare_mutex);
                   spare.push_back(std::move(work));
                 });
  spare.clear();
  for (const std::exception_ptr& error : failed) {
    if (error) std::rethrow_exception(error);
  }
  RowMajorSparseMatrix<T> result = selected.Compressed(n);
  // The transpose in compressed rows: each column's entries gathered in row order.
  if (form.transposed) return RowMajorSparseMatrix<T>(result.transpose());
  return result;
}

template <typename T>
RowMajorSparseMatrix<T> TransformToSparseCosineNeighbors(const MatrixTransformationSpec& spec,
                                                         const CosineNeighborsForm& form,
                                                         const RowMajorMatrix<T>& X) {
  // The dense driver's lines, command by command; the bands are formed in the KNN's phase.
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("mxfm");
  logger->debug("Dense matrix transform spec being used is:\n{}END TRANSFORM", spec);
  logger->debug("Real valued dense matrix transformation started.");
  RowMajorSparseMatrix<T> result;
  for (const TransformationCommand& command : spec.Commands()) {
    const auto type = static_cast<MatrixTransformationType>(command.type);
    const char* keyword = MatrixTransformationTypeName(type);
    const ProgressPhase progress("transform", keyword);
    if (type != MatrixTransformationType::KNN) {
      MatrixTransformationSpec::LogTransformationName(logger, keyword);
      continue;
    }
    logger->debug("{} transformation, {}={},{}={}.", keyword,
                  TransformationParameterName(TransformationParameter::kvalue), form.k,
                  TransformationParameterName(TransformationParameter::resymmetrize),
                  static_cast<int>(matrixinplacetransformations::RESYMMETRIZE_NONE));
    result = SparseCosineNeighbors(X, form);
  }
  logger->debug("End dense matrix transform.");
  return result;
}

#define TARNELLA_INSTANTIATE_SPARSE_COSINE_NEIGHBORS(T)                                                \
  template bool CosineNeighborsTake<T>(const RowMajorMatrix<T>&, const CosineNeighborsForm&);          \
  template RowMajorSparseMatrix<T> SparseCosineNeighbors<T>(const RowMajorMatrix<T>&,                  \
                                                            const CosineNeighborsForm&, Eigen::Index); \
  template RowMajorSparseMatrix<T> TransformToSparseCosineNeighbors<T>(                                \
      const MatrixTransformationSpec&, const CosineNeighborsForm&, const RowMajorMatrix<T>&);

TARNELLA_INSTANTIATE_SPARSE_COSINE_NEIGHBORS(float)
TARNELLA_INSTANTIATE_SPARSE_COSINE_NEIGHBORS(double)

#undef TARNELLA_INSTANTIATE_SPARSE_COSINE_NEIGHBORS

}  // namespace tarnella
