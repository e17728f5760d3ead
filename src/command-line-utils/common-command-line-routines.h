// The program's component loaders: a component's option values (a matrix file, a transformation
// specification string, ...) become the dense or sparse matrix its set function is built over, and
// the facility location components become their function and optional centrality term. Progress
// goes to the "ctrl" logger at info level; errors are exceptions whose chain names the component.
#ifndef TARNELLA_COMMAND_LINE_UTILS_COMMON_COMMAND_LINE_ROUTINES_H
#define TARNELLA_COMMAND_LINE_UTILS_COMMON_COMMAND_LINE_ROUTINES_H

#include <exception>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include <Eigen/Core>

#include "functions/FacilityLocationFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/calibrated_concave_function.h"
#include "io/MatrixSource.h"
#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_transformation_language.h"

namespace tarnella {

// Parses `spec` (inline, or a JSON file name in braces); the parser's errors pass through.
std::unique_ptr<MatrixTransformationSpec> MakeTransformationSpecFromString(const char* spec);

// Whether `error` or a cause nested in it is the value check's refusal of a negative entry.
bool RefusesANegativeEntry(const std::exception& error);

// Keeps the value check's refusal of a negative entry of its kind when a chain is made again (a
// NestLikeHook of WithLastCause).
void NestNegativeValueErrorLike(const std::exception& level);

// Rethrows the refusal in flight (a negative entry that `transformation` made) with the two cures, a
// clip and an offset, written out around the user's own transformation, as its last cause: each
// level of the refusal is made again, of its kind and with its text, over them.
[[noreturn]] void RethrowWithTheCuresOfNegativeEntries(const char* transformation);

// A dense matrix from at most one source (a file by extension, dense memory, or `ram` of rows x cols values),
// or made by a generating transformation, then run through `transformation`. With no source and
// no generating transformation the result is the empty matrix and nothing is logged. `copy`, when
// not null, receives the matrix as loaded, before the transformation. `name` serves the messages.
RowMajorMatrix<float> LoadAndTransformMatrix(const MatrixSource& source, int rows, int cols, const float* ram,
                                             const char* transformation, const std::string& name,
                                             std::mt19937* rng, RowMajorMatrix<float>* copy = nullptr);

// The same for a sparse matrix read from a sparse .csv or .npz file or compressed sparse rows in memory.
RowMajorSparseMatrix<float> LoadAndTransformSparseMatrix(const MatrixSource& source, const char* transformation,
                                                         const std::string& name, std::mt19937* rng);

// Wraps a centrality vector as a one-feature calibrated feature-based function over `ccf`.
std::unique_ptr<SubmodularFunction> MakeCentralityFeatureBasedFunction(
    const Eigen::Matrix<float, Eigen::Dynamic, 1>& centrality,
    std::unique_ptr<CalibratedConcaveFunction>&& ccf);

struct FacilityLocationLoad {
  std::unique_ptr<FacilityLocationFunctionAbstract> function;
  std::unique_ptr<SubmodularFunction> centrality;
  // The centrality term's vector after its transformation, one entry an item; empty without one.
  Eigen::VectorXf centrality_vector;
};

// Builds an FL component: its matrix (optionally read as integer codes and expanded one-hot), the
// hard or soft function (softness exactly 0 is hard), optionally rebuilt as an asymmetric facility
// location, and, for a positive centrality responsibility, its centrality term (modular for a null
// CCF specification or one that begins with "LINEAR()"). Both results are null when the matrix is
// empty. Dense memory that the hard function without a centrality term reads as it stands is used where
// it lies, as a mapped .npy file is. `k` is the summary size as the user gave it. A null engine is replaced by one seeded with
// 12345. Every error is nested in CommandLineError "Unable to create an FL function.".
FacilityLocationLoad LoadFacilityLocationFunction(
    const MatrixSource& source, int rows, int cols, const float* ram, const int* int_ram, bool one_hot_expand,
    const char* transformation, bool no_normalize, const char* centrality_spec, const char* ccf_spec,
    const char* centrality_transformation, int k, int asymmetric_iterations, double softness,
    double centrality_responsibility, const std::string& name, std::mt19937* rng);

}  // namespace tarnella

#endif  // TARNELLA_COMMAND_LINE_UTILS_COMMON_COMMAND_LINE_ROUTINES_H
