// The sparse driver: element maps over the stored values, random sparse matrices, sparsification by
// magnitude, saving and printing. It changes the caller's matrix directly and defers nothing.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "io/SparseMatrixIO.h"
#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/matrix_elementwise_transformations.h"
#include "matrixvector/matrix_inplace_transformations.h"
#include "matrixvector/matrix_transformation_driver_internal.h"
#include "matrixvector/matrix_transformation_drivers.h"
#include "matrixvector/matrix_transformation_parameters.h"
#include "utils/ProgressLine.h"
#include "utils/RowTiles.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using P = TransformationParameter;
using Type = MatrixTransformationType;
using transformation_drivers_internal::Slots;

using transformation_drivers_internal::Name;

// Both commands end in the same in-place gamma correction and differ in where the exponent comes
// from. GAMMA reads it directly, while MIDVALUES derives it from a boost through the inverted
// conversion: boost 0 gives gamma 1, boost 100 gives 1e-10, so a higher boost means a smaller
// exponent.
template <typename T>
void RunGamma(Type type, const Slots& slots, RowMajorSparseMatrix<T>& M, spdlog::logger& log) {
  double gamma = 1.0;
  if (type == Type::GAMMA) {
    gamma = ReturnAssignedParameter<double>(P::gamma, slots, 1.0);
  } else {
    const double boost = ReturnAssignedParameter<double>(P::boost, slots, 0.0);
    try {
      gamma = FriendlyToInternalParameterInvertedConversion(boost);
    } catch (...) {
      // Throwing from inside the handler nests the conversion's own exception in the new one, so
      // the caller gets both the offending boost and the underlying cause.
      [boost] {
        std::throw_with_nested(std::invalid_argument(
            SOURCE_MESSAGE_FROM_STRING(fmt::format("Invalid midvalues boost value of {}.", boost))));
      }();
    }
  }
  const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
  const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
  log.debug("{} sparse transformation, {}={},{}={},{}={}.", MatrixTransformationTypeName(type),
            Name(P::gamma), gamma, Name(P::diagonly), diagonal_only, Name(P::offdiagonly), off_diagonal_only);
  matrixinplacetransformations::ApplyGammaCorrectionInPlace(M, gamma, diagonal_only, off_diagonal_only);
}

// Maps x to x * slope + offset over the stored entries only. Positions that are not stored stay
// zero even with a non-zero offset, and an entry that becomes zero stays stored, so the sparsity
// pattern does not change.
template <typename T>
void RunLinear(const Slots& slots, RowMajorSparseMatrix<T>& M, spdlog::logger& log) {
  const double slope = ReturnAssignedParameter<double>(P::slope, slots, 1.0);
  const double offset = ReturnAssignedParameter<double>(P::offset, slots, 0.0);
  const bool diagonal_only = ReturnAssignedParameter<bool>(P::diagonly, slots, false);
  const bool off_diagonal_only = ReturnAssignedParameter<bool>(P::offdiagonly, slots, false);
  log.debug("{} sparse transformation, {}={},{}={},{}={},{}={}.", MatrixTransformationTypeName(Type::LINEAR),
            Name(P::slope), slope, Name(P::offset), offset, Name(P::diagonly), diagonal_only,
            Name(P::offdiagonly), off_diagonal_only);
  // Both switches, or neither, select every stored entry.
  const bool only_diagonal = diagonal_only && !off_diagonal_only;
  const bool only_off_diagonal = off_diagonal_only && !diagonal_only;
  // The arithmetic runs in double and is rounded to T once at the end, so a float matrix does not
  // round after both the product and the sum.
  const auto map = [slope, offset](T x) { return static_cast<T>(static_cast<double>(x) * slope + offset); };
  // The flat pass needs compressed storage. Uncompressed rows may have unused slots between them,
  // so the first nonZeros() slots would include gaps and miss entries near the end. That case
  // takes the iterator loop below, which also serves the diagonal switches.
  if (!only_diagonal && !only_off_diagonal && M.isCompressed()) {
    // Every stored value, in one flat pass that the compiler can vectorise.
    T* values = M.valuePtr();
    const Eigen::Index count = M.nonZeros();
    for (Eigen::Index k = 0; k < count; ++k) values[k] = map(values[k]);
    return;
  }
  for (Eigen::Index r = 0; r < M.outerSize(); ++r) {
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(M, r); it; ++it) {
      const bool on_diagonal = it.col() == r;
      if ((only_diagonal && !on_diagonal) || (only_off_diagonal && on_diagonal)) continue;
      it.valueRef() = map(it.value());
    }
  }
}

// Keeps the stored entries with |x| > epsilon (NaN too) of the compressed storage, in order. Each band
// of rows packs its kept entries to the start of its own stretch of the storage, the bands on the
// library's threads; the packed stretches then move down to their places in band order.
template <typename T>
void Sparsify(RowMajorSparseMatrix<T>& M, T epsilon) {
  // Everything below relies on compressed form: row r occupies [outer[r], outer[r + 1]), with no
  // gaps between rows.
  M.makeCompressed();
  T* values = M.valuePtr();
  int* inner = M.innerIndexPtr();
  int* outer = M.outerIndexPtr();
  const auto rows = static_cast<std::size_t>(M.outerSize());
  // The guard on rows avoids dividing by zero for a matrix without rows. In the band height, the
  // inner max stops very sparse matrices from getting ever taller bands, and the outer one keeps
  // at least one row in a band whose rows are very long.
  const double per_row =
      static_cast<double>(M.nonZeros()) / static_cast<double>(std::max<std::size_t>(1, rows));
  // Bands of about kElementTile stored entries.
  const auto height =
      static_cast<std::size_t>(std::max(1.0, static_cast<double>(kElementTile) / std::max(1.0, per_row)));
  const std::size_t bands = RowTileCount(rows, height);
  // Each band's stretch as it stands, read before any band rewrites its rows' starts.
  std::vector<int> stretch_begin(bands);
  std::vector<int> stretch_end(bands);
  std::vector<int> kept_in_band(bands);
  for (std::size_t band = 0; band < bands; ++band) {
    stretch_begin[band] = outer[band * height];
    stretch_end[band] = outer[std::min(rows, (band + 1) * height)];
  }
  // Bands can run at the same time because each writes only its own stretch of values and inner,
  // its own rows' entries in outer, and its own slot of kept_in_band.
  ForEachRowTile(rows, height, 4.0 * per_row, [&](std::size_t band, std::size_t b, std::size_t e) {
    int kept = stretch_begin[band];
    int begin = kept;
    for (std::size_t r = b; r < e; ++r) {
      // The last row of a band takes its end from the saved copy, because outer[e] belongs to the
      // next band and another thread may be writing it. Inside the band, outer[r + 1] is read
      // before the next iteration overwrites it.
      const int end = r + 1 == e ? stretch_end[band] : outer[r + 1];
      outer[r] = kept;
      for (int p = begin; p < end; ++p) {
        const T x = values[p];
        // The entry is copied first and kept afterwards, without a branch. Since kept never passes
        // p, no unread entry is overwritten. With epsilon 0.5 and a row 0.2, 0.9, -0.7, the 0.2
        // goes to slot 0 but kept stays 0, then 0.9 replaces it and -0.7 goes to slot 1, leaving
        // kept at 2.
        values[kept] = x;
        inner[kept] = inner[p];
        // The negated <= is deliberate: a comparison with NaN is false, so its negation keeps the
        // entry, whereas a plain > would drop it.
        kept += !(std::abs(x) <= epsilon);
      }
      begin = end;
    }
    kept_in_band[band] = kept - stretch_begin[band];
  });
  // The stretches close up serially and in ascending order, so a destination never lies beyond its
  // source and no later band is overwritten before it moves. If band 0 held 100 entries and kept
  // 40, band 1 has shift 60, and its row starts 100 and 105 become 40 and 45.
  int placed = 0;
  for (std::size_t band = 0; band < bands; ++band) {
    const int shift = stretch_begin[band] - placed;
    const int count = kept_in_band[band];
    if (shift != 0) {
      // Source and destination overlap whenever the shift is smaller than the count, hence memmove
      // and not memcpy.
      std::memmove(values + placed, values + stretch_begin[band],
                   static_cast<std::size_t>(count) * sizeof(T));
      std::memmove(inner + placed, inner + stretch_begin[band],
                   static_cast<std::size_t>(count) * sizeof(int));
      for (std::size_t r = band * height; r < std::min(rows, (band + 1) * height); ++r) outer[r] -= shift;
    }
    placed += count;
  }
  // No band writes the closing entry of outer, so the new total is set here. It ends the last row
  // and is the matrix's entry count, and the storage size on the next line has to agree with it.
  outer[rows] = placed;
  M.data().resize(placed);
}

// Runs SWARPCLIP and GRAVITY alike: the shared reader turns either command's parameters into alpha
// and beta, and the rest is common. The normalization defaults to rows, except for a one-column
// matrix, where a row holds at most one entry and the column is used instead.
template <typename T>
void RunSwarpClip(Type type, const Slots& slots, RowMajorSparseMatrix<T>& M, spdlog::logger& log) {
  using Word = MatrixTransformationSpec::ParameterValueType;
  const auto [alpha, beta] = ReadSwarpClipParametersLambda(static_cast<int>(type), slots);
  const Word word = ReturnAssignedParameter<Word>(P::swarpclip_normalization, slots,
                                                  M.cols() == 1 ? Word::ColNorm : Word::RowNorm);
  const bool clip_then_swarp = ReturnAssignedParameter<bool>(P::clip_then_swarp, slots, false);
  const double lower = ReturnAssignedParameter<double>(P::lower_limit, slots, 0.0);
  const double upper = ReturnAssignedParameter<double>(P::upper_limit, slots, 1.0);
  const bool first_subtract_min = ReturnAssignedParameter<bool>(P::first_subtract_min, slots, false);
  log.debug("{} sparse transformation {}={},{}={},{}={},{}={},{}={},{}={},{}={}.",
            MatrixTransformationTypeName(type), Name(P::alpha), alpha, Name(P::beta), beta,
            Name(P::swarpclip_normalization), static_cast<unsigned>(word), Name(P::clip_then_swarp),
            clip_then_swarp, Name(P::lower_limit), lower, Name(P::upper_limit), upper,
            Name(P::first_subtract_min), first_subtract_min);
  // The view wraps the matrix's own arrays without copying, so the kernel's writes land in M. It
  // is valid only while M does not reallocate. The inner non-zero pointer is null for compressed
  // storage, and passing it lets uncompressed storage through as well.
  Eigen::Map<RowMajorSparseMatrix<T>> view(M.rows(), M.cols(), M.nonZeros(), M.outerIndexPtr(),
                                           M.innerIndexPtr(), M.valuePtr(), M.innerNonZeroPtr());
  matrixinplacetransformations::MatrixSwarpClipTransformInPlace(
      view, alpha, beta, lower, upper, ParameterValueTypeToSwarpMatrixNormalizationForm(word),
      clip_then_swarp, first_subtract_min);
}

// Replaces the matrix by one with randomly placed entries drawn uniformly from [0, 1). A dimension
// not given is taken from the current matrix, or is 10 when that one is empty in it.
template <typename T>
void RunRandomMatrix(const Slots& slots, RowMajorSparseMatrix<T>& M, std::mt19937& engine,
                     spdlog::logger& log) {
  const int rows =
      ReturnAssignedParameter<int>(P::rows, slots, M.rows() > 0 ? static_cast<int>(M.rows()) : 10);
  const int cols =
      ReturnAssignedParameter<int>(P::cols, slots, M.cols() > 0 ? static_cast<int>(M.cols()) : 10);
  const double sparsity = ReturnAssignedParameter<double>(P::sparsity, slots, 0.0);
  try {
    // This must precede the count: a negative sparsity would ask for more entries than there are
    // cells, and the search for unused cells below would never finish.
    EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(sparsity, 0.0, 1.0);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(DRIVER_MESSAGE_FROM_STRING(
        fmt::format("Sparsity value {} for sparse matrix must be in the range [{},{}].", sparsity, 0, 1))));
  }
  transformation_drivers_internal::EnsureNonNegativeCount(Type::RANDMAT, P::rows, rows);
  transformation_drivers_internal::EnsureNonNegativeCount(Type::RANDMAT, P::cols, cols);
  // The product is truncated: 10 rows by 4 columns at sparsity 0.75 give 4 * 0.25 * 10 = 10
  // entries, and 3 by 3 at 0.5 gives 4.
  const auto count =
      static_cast<std::uint64_t>(static_cast<double>(cols) * (1.0 - sparsity) * static_cast<double>(rows));
  log.debug("{} sparse transformation, {}={},{}={},{}={},nnzs={}.",
            MatrixTransformationTypeName(Type::RANDMAT), Name(P::rows), rows, Name(P::cols), cols,
            Name(P::sparsity), sparsity, count);
  std::vector<Eigen::Triplet<T, int>> triplets;
  triplets.reserve(count);
  std::set<std::uint64_t> used;
  // The distribution requires its upper bound not to be below its lower one, so an empty dimension
  // uses 0. The count is then 0 and nothing is drawn.
  std::uniform_int_distribution<int> row_draw(0, rows > 0 ? rows - 1 : 0);
  std::uniform_int_distribution<int> col_draw(0, cols > 0 ? cols - 1 : 0);
  std::uniform_real_distribution<T> value_draw(T(0), T(1));
  for (std::uint64_t k = 0; k < count; ++k) {
    int r;
    int c;
    std::uint64_t key;
    // Redraws until the cell is unused, which gives exactly count distinct cells. Near sparsity 0
    // almost every cell gets taken, so the last entries need many redraws.
    do {
      r = row_draw(engine);
      c = col_draw(engine);
      // The row-major cell number, unique for each (r, c): row 2, column 3 of 10 columns gives 23.
      // It is formed in 64 bits because rows times columns can exceed an int.
      key = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(cols) + static_cast<std::uint64_t>(c);
    } while (used.count(key) != 0);
    used.insert(key);
    // The value is drawn after its cell is settled. Changing the order of the draws changes the
    // matrix that a given engine state produces.
    triplets.emplace_back(r, c, value_draw(engine));
  }
  RowMajorSparseMatrix<T> fresh(rows, cols);
  // setFromTriplets adds up triplets that share a cell, so without the check on used cells there
  // could be fewer entries, some above 1.
  fresh.setFromTriplets(triplets.begin(), triplets.end());
  fresh.makeCompressed();
  // The swap comes last, so an exception while building leaves the caller's matrix as it was.
  M.swap(fresh);
}

// A command the sparse road lacks usually reached it through a matrix read sparse (a CSV file given
// for sparse facility location), where a dense .npy file or NumPy array would have taken every command
// on the dense matrix before its non-zero entries were kept.
const char* const kDenseCommandsWayOn =
    "A sparse matrix takes only GAMMA, MIDVALUES, LINEAR, SWARPCLIP, GRAVITY, KNN, RANDMAT, SPARSIFY, SAVE "
    "and PRINT; the other steps (TRANSPOSE, COSSIM and the like) need the matrix dense: give it as a .npy "
    "file (numpy.save) or, from Python, as a NumPy array, which is transformed dense before its non-zero "
    "entries are kept.";

// Prints the matrix in dense form, filling the gaps between stored entries with zeros. This relies
// on the columns ascending within a row: a lone 5 in column 2 of 4 prints as 0 0 5 0.
template <typename T>
void RunPrint(const RowMajorSparseMatrix<T>& M, spdlog::logger& log) {
  log.debug("{} sparse transformation.", MatrixTransformationTypeName(Type::PRINT));
  std::cout << "Printing sparse " << M.rows() << " x " << M.cols() << " matrix " << std::endl;
  for (Eigen::Index r = 0; r < M.outerSize(); ++r) {
    Eigen::Index column = 0;
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(M, r); it; ++it) {
      for (; column < it.col(); ++column) std::cout << "0 ";
      std::cout << static_cast<double>(it.value()) << " ";
      ++column;
    }
    for (; column < M.cols(); ++column) std::cout << "0 ";
    std::cout << std::endl;
  }
  std::cout << std::endl;
}

}  // namespace

// Applies the commands in order from the spec's start index, each working on the result of the one
// before. There is no rollback: if a command throws, the changes of the earlier ones remain in the
// matrix.
template <typename T>
void TransformMatrixAccordingToSpecInPlace(const MatrixTransformationSpec& spec,
                                           RowMajorSparseMatrix<T>* matrix, std::mt19937* rng) {
  std::shared_ptr<spdlog::logger> logger = FetchLogger("mxfm");
  logger->debug("Sparse matrix transform spec being used is:\n{}END TRANSFORM", spec);
  if (matrix == nullptr) return;
  // Without a caller's engine, every call starts from the same fixed seed, so repeated calls draw
  // the same sequence. The engine lives outside the loop, so a second RANDMAT in one spec
  // continues the sequence instead of repeating the first.
  std::mt19937 default_engine(12345);
  std::mt19937& engine = rng != nullptr ? *rng : default_engine;
  RowMajorSparseMatrix<T>& M = *matrix;
  const std::vector<TransformationCommand>& commands = spec.Commands();
  for (int i = spec.StartTransformIndex(); i < static_cast<int>(commands.size()); ++i) {
    const TransformationCommand& command = commands[i];
    const Slots& slots = command.parameters;
    const Type type = static_cast<Type>(command.type);
    const ProgressPhase progress("transform", MatrixTransformationTypeName(type));
    switch (type) {
      case Type::GAMMA:
      case Type::MIDVALUES:
        RunGamma(type, slots, M, *logger);
        break;
      case Type::LINEAR:
        RunLinear(slots, M, *logger);
        break;
      case Type::SWARPCLIP:
      case Type::GRAVITY:
        RunSwarpClip(type, slots, M, *logger);
        break;
      case Type::KNN: {
        const int k = ReturnAssignedParameter<int>(P::kvalue, slots, 1);
        logger->debug("{} sparse transformation, {}={}.", MatrixTransformationTypeName(type), Name(P::kvalue),
                      k);
        const matrixinplacetransformations::ReSymmetrizationForm form =
            ReturnAssignedParameter<matrixinplacetransformations::ReSymmetrizationForm>(
                P::resymmetrize, slots, matrixinplacetransformations::RESYMMETRIZE_NONE);
        matrixinplacetransformations::MatrixKNNInPlace(M, k, form);
        break;
      }
      case Type::RANDMAT:
        RunRandomMatrix(slots, M, engine, *logger);
        break;
      case Type::SPARSIFY: {
        const double epsilon = ReturnAssignedParameter<double>(P::epsilon, slots, 1e-30);
        logger->debug("{} transformation, {}={}.", MatrixTransformationTypeName(type), Name(P::epsilon),
                      epsilon);
        // The threshold is narrowed to the matrix's type. The default 1e-30 stays positive as a
        // float, while a value such as 1e-50 becomes 0, and then only stored zeros are dropped.
        Sparsify(M, static_cast<T>(epsilon));
        break;
      }
      case Type::SAVE: {
        const std::string filename = ReturnAssignedParameter<std::string>(P::filename, slots, "");
        logger->debug("{} sparse transformation, {}={}.", MatrixTransformationTypeName(type),
                      Name(P::filename), filename);
        if (!filename.empty()) matrixio::WriteSparseMatrixToFile(filename, M, {});
        break;
      }
      case Type::PRINT:
        RunPrint(M, *logger);
        break;
      default:
        // Reached by commands that have no sparse form and by codes outside the enumeration. Codes
        // above LOAD are labelled INVALID without a name lookup.
        ThrowWithWayOn(std::runtime_error(DRIVER_MESSAGE(
                           "Invalid sparse matrix transformation specification '%s' detected, code = %d.",
                           command.type > static_cast<int>(Type::LOAD)
                               ? "INVALID"
                               : MatrixTransformationTypeName(command.type),
                           command.type)),
                       kDenseCommandsWayOn);
    }
  }
  logger->debug("End sparse matrix transform.");
}

// The template's body is in this source file, so other files can link only against the instances
// named here. A further value type needs its own line.
template void TransformMatrixAccordingToSpecInPlace<float>(const MatrixTransformationSpec&,
                                                           RowMajorSparseMatrix<float>*, std::mt19937*);
template void TransformMatrixAccordingToSpecInPlace<double>(const MatrixTransformationSpec&,
                                                            RowMajorSparseMatrix<double>*, std::mt19937*);

}  // namespace tarnella
