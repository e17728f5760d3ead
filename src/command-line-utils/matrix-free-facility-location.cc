/*
 * Decides whether a facility location component is built from its features without holding the n x
 * n similarity, and builds it when so. LoadMatrixFreeFacilityLocationIfChosen reads the mode, asks
 * MatrixFreeRoadRefusal whether the options fit, and under auto also compares the matrix's size
 * with the usable memory. FreeRoadFormOf turns the transformation text into a FreeRoadForm: the
 * steps on the features, the similarity and the steps on its entries. The loader then runs the
 * feature steps through the dense driver, wraps the result in the row source for that similarity
 * and hands it to the function. A null result means the caller must take the dense road; a refusal
 * is thrown only when the mode is always.
 */
#include "command-line-utils/matrix-free-facility-location.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <any>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "command-line-utils/common-command-line-routines.h"
#include "functions/MatrixFreeFacilityLocation.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/matrix_free_similarity.h"
#include "matrixvector/matrix_transformation_language.h"
#include "utils/TARNELLAException.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

using FreeRoadType = MatrixTransformationType;
using FreeRoadParameter = TransformationParameter;

enum class FreeRoad { kAuto, kAlways, kNever };

// A null mode counts as auto. The match is exact and case-sensitive, so "Auto" or an empty text is
// refused.
FreeRoad FreeRoadOf(const char* mode) {
  const std::string text = mode != nullptr ? mode : "auto";
  if (text == "auto") return FreeRoad::kAuto;
  if (text == "always") return FreeRoad::kAlways;
  if (text == "never") return FreeRoad::kNever;
  throw exception::CommandLineError(
      MakeCommandMessage("Invalid -flmatrixfree '%s': give auto, always or never.", text.c_str()));
}

// Tests presence alone: a flag given with any value counts as given.
bool FreeRoadGiven(const TransformationCommand& command, FreeRoadParameter parameter) {
  return command.parameters[static_cast<size_t>(parameter)].has_value();
}

// The stored value must be a double, since any_cast throws std::bad_any_cast on another type; use
// it for numeric parameters only.
double FreeRoadNumberOr(const TransformationCommand& command, FreeRoadParameter parameter, double otherwise) {
  return FreeRoadGiven(command, parameter)
             ? std::any_cast<double>(command.parameters[static_cast<size_t>(parameter)])
             : otherwise;
}

// The dense driver's steps that keep the matrix's shape and read nothing but its entries: run before
// TRANSPOSE, on the features, they give the matrix-free road the items the dense road pairs.
bool IsFreeRoadStepOnFeatures(FreeRoadType type) {
  // This is an allow-list: a type that is not named here, a newly added one included, makes
  // FreeRoadFormOf refuse the transformation.
  switch (type) {
    case FreeRoadType::ABS:
    case FreeRoadType::SQ:
    case FreeRoadType::RELU:
    case FreeRoadType::EXPONENTIAL:
    case FreeRoadType::LOGISTICLOSS:
    case FreeRoadType::SOFTPLUS:
    case FreeRoadType::SOFTRELU:
    case FreeRoadType::LOGISTICFUNCTION:
    case FreeRoadType::GAMMA:
    case FreeRoadType::MIDVALUES:
    case FreeRoadType::LINEAR:
    case FreeRoadType::INVERT:
    case FreeRoadType::LOGODDS:
    case FreeRoadType::LOG:
    case FreeRoadType::LOG1P:
    case FreeRoadType::CEIL:
    case FreeRoadType::FLOOR:
    case FreeRoadType::ROUND:
    case FreeRoadType::SOFTMAX:
    case FreeRoadType::COMPLEMENT:
    case FreeRoadType::ROWMEANSUBTRACT:
    case FreeRoadType::ROWVARIANCENORMALIZEMEANSUBTRACT:
    case FreeRoadType::PNORMROWNORMALIZE:
    case FreeRoadType::SCALARNORMALIZE:
    case FreeRoadType::SIMPLEXROWPROJ:
    case FreeRoadType::SWARPCLIP:
      return true;
    default:
      return false;
  }
}

// Used to tell whether a piece of text, parsed on its own, gives the same command as the full
// transformation did. Parameters must agree slot by slot in presence and held type; doubles and
// strings must also agree in value.
bool SameFreeRoadParameters(const TransformationCommand& a, const TransformationCommand& b) {
  if (a.type != b.type || a.parameters.size() != b.parameters.size()) return false;
  for (size_t k = 0; k < a.parameters.size(); ++k) {
    const std::any& x = a.parameters[k];
    const std::any& y = b.parameters[k];
    if (x.has_value() != y.has_value() || (x.has_value() && x.type() != y.type())) return false;
    // An empty any reports typeid(void), so two absent parameters pass this test and the next
    // without a cast.
    if (x.type() == typeid(double) && std::any_cast<double>(x) != std::any_cast<double>(y)) return false;
    if (x.type() == typeid(std::string) && std::any_cast<std::string>(x) != std::any_cast<std::string>(y))
      return false;
  }
  return true;
}

// The text of the commands nested in the transformation's TRANSPOSE, as a transformation of its own: the
// command "name(inside)" of the text that reads as those commands and TRANSPOSE, the same parameters
// included, with the keyword spelt as the user spelt it. Empty when there is no such text.
std::string TextInsideTranspose(const MatrixTransformationSpec& spec, size_t transpose) {
  // Tries each '(' in turn as the one that opens TRANSPOSE. For {COSSIM(TRANSPOSE(ABS()))} the
  // commands are ABS, TRANSPOSE, COSSIM and `transpose` is 1: the piece from COSSIM reads as three
  // commands and is passed over, the piece TRANSPOSE(ABS()) reads as the two wanted, and "ABS()"
  // is returned.
  const std::string& text = spec.Text();
  const std::vector<TransformationCommand>& commands = spec.Commands();
  for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    size_t start = open;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) --start;
    // No letter or digit stands right before this parenthesis, so it opens no named command.
    if (start == open) continue;
    int depth = 0;
    size_t close = open;
    // Walks to the parenthesis that closes this one; depth starts at 0 and becomes 1 on the
    // opening character itself, so the first return to 0 is the match.
    for (; close < text.size(); ++close) {
      depth += text[close] == '(' ? 1 : (text[close] == ')' ? -1 : 0);
      if (depth == 0) break;
    }
    if (close >= text.size()) continue;
    std::unique_ptr<MatrixTransformationSpec> candidate;
    // A piece that does not parse is just not the one sought, so the error is swallowed and the
    // search goes on.
    try {
      const std::string braced = "{" + text.substr(start, close + 1 - start) + "}";
      candidate = MakeTransformationSpecFromString(braced.c_str());
    } catch (...) {
      continue;
    }
    const std::vector<TransformationCommand>& read = candidate->Commands();
    // The piece must hold the commands up to and including TRANSPOSE and nothing more, which is
    // transpose + 1 of them. This also keeps the indexing of `commands` below in range.
    if (read.size() != transpose + 1) continue;
    bool same = true;
    for (size_t k = 0; k <= transpose && same; ++k) same = SameFreeRoadParameters(read[k], commands[k]);
    if (same) return text.substr(open + 1, close - open - 1);
  }
  return "";
}

// How the matrix-free road forms the transformation's similarity from the features, or a refusal.
struct FreeRoadForm {
  FreeRoadType similarity = FreeRoadType::COSSIM;
  // The steps on the features before TRANSPOSE, as a transformation; empty for none.
  std::string steps_on_features;
  // The steps on every entry of the similarity.
  std::vector<SimilarityEntryStep> steps;
  // RBFKERNEL's parameters, its defaults where not given.
  double kernel_width = 1.0;
  // Read from the command only for RBFKERNEL; the other similarities leave both numbers unused.
  double exponent = 0.5;
};

// Returns "" and fills `form` when the road can form the transformation, else the reason as a full
// message. After a refusal `form` may be partly filled and must not be used. Commands are listed
// in the order they run, innermost first, so everything before TRANSPOSE acts on the features and
// everything after the similarity acts on its entries.
std::string FreeRoadFormOf(const std::string& text, FreeRoadForm* form) {
  const std::string way_on = " Give -flmatrixfree never (or auto) for the dense road.";
  const std::string told =
      "The matrix-free road forms {COSSIM(TRANSPOSE())}, {CORRCOEFF(TRANSPOSE())}, {GRAM(TRANSPOSE())} or "
      "{RBFKERNEL(TRANSPOSE())} of a features file (items as rows), with element-wise or row-wise steps on "
      "the features inside TRANSPOSE and RELU or LINEAR on the similarity; the transformation '" +
      text + "' of -fltransformation ";
  std::unique_ptr<MatrixTransformationSpec> spec;
  try {
    spec = MakeTransformationSpecFromString(text.c_str());
  } catch (...) {
    return told + "can not be read." + way_on;
  }
  const std::vector<TransformationCommand>& commands = spec->Commands();
  size_t transpose = 0;
  while (transpose < commands.size() &&
         static_cast<FreeRoadType>(commands[transpose].type) != FreeRoadType::TRANSPOSE) {
    ++transpose;
  }
  // Covers both a transformation without TRANSPOSE, where the index has reached the size, and one
  // where nothing follows it. {COSSIM(TRANSPOSE())} has two commands and index 0, so 1 < 2 passes;
  // {TRANSPOSE()} alone gives 1 >= 1 and is refused.
  if (transpose + 1 >= commands.size()) return told + "is not of that form." + way_on;
  form->similarity = static_cast<FreeRoadType>(commands[transpose + 1].type);
  if (form->similarity != FreeRoadType::COSSIM && form->similarity != FreeRoadType::CORRCOEFF &&
      form->similarity != FreeRoadType::GRAM && form->similarity != FreeRoadType::RBFKERNEL) {
    return told + "is not of that form." + way_on;
  }
  if (form->similarity == FreeRoadType::RBFKERNEL) {
    // Both read the whole matrix: the covariance of all items, a normaliser of all entries.
    const TransformationCommand& kernel = commands[transpose + 1];
    const bool mahalanobis = FreeRoadGiven(kernel, FreeRoadParameter::mahalanobis);
    const bool divide_by = FreeRoadGiven(kernel, FreeRoadParameter::divide_by);
    if (mahalanobis || divide_by) {
      return told + "runs RBFKERNEL with " +
             (mahalanobis && divide_by
                  ? "mahalanobis and divide_by, which need"
                  : (mahalanobis ? "mahalanobis, which needs" : "divide_by, which needs")) +
             " statistics of the whole matrix." + way_on;
    }
    form->kernel_width = FreeRoadNumberOr(kernel, FreeRoadParameter::kernel_width, 1.0);
    form->exponent = FreeRoadNumberOr(kernel, FreeRoadParameter::exponent, 0.5);
  }
  for (size_t i = 0; i < transpose; ++i) {
    const auto type = static_cast<FreeRoadType>(commands[i].type);
    if (!IsFreeRoadStepOnFeatures(type))
      return told + "runs " + MatrixTransformationTypeName(type) + " on the features." + way_on;
  }
  if (transpose > 0) {
    // The dense driver takes text rather than parsed commands, so the steps are recovered as text.
    // An empty answer here means that no such text was found, not that there are no steps, and has
    // to be refused: the loader would otherwise skip the steps.
    form->steps_on_features = TextInsideTranspose(*spec, transpose);
    if (form->steps_on_features.empty()) return told + "is not of that form." + way_on;
  }
  // Starts past TRANSPOSE and the similarity. A second TRANSPOSE or a second similarity lands here
  // and is refused as well.
  for (size_t i = transpose + 2; i < commands.size(); ++i) {
    const auto type = static_cast<FreeRoadType>(commands[i].type);
    if (type != FreeRoadType::RELU && type != FreeRoadType::LINEAR) {
      return told + "runs " + MatrixTransformationTypeName(type) + " on the similarity." + way_on;
    }
    // A SimilarityEntryStep is filled with no notion of position, so a step limited to the
    // diagonal or to the rest cannot be expressed by it.
    if (FreeRoadGiven(commands[i], FreeRoadParameter::diagonly) ||
        FreeRoadGiven(commands[i], FreeRoadParameter::offdiagonly)) {
      return told + "runs " + MatrixTransformationTypeName(type) + " with diagonly or offdiagonly." + way_on;
    }
    SimilarityEntryStep step;
    step.relu = type == FreeRoadType::RELU;
    if (!step.relu) {
      step.slope = FreeRoadNumberOr(commands[i], FreeRoadParameter::slope, 1.0);
      step.offset = FreeRoadNumberOr(commands[i], FreeRoadParameter::offset, 0.0);
    }
    // The steps keep the order in which the commands run: RELU(LINEAR(...)) stores LINEAR first,
    // then RELU.
    form->steps.push_back(step);
  }
  return "";
}

}  // namespace

// The tests run in order and the first that fails gives the reason, so options with several
// obstacles name only one. The form worked out at the end is dropped; the loader works it out
// again.
std::string MatrixFreeRoadRefusal(const FacilityLocationOptions& options) {
  const std::string way_on = " Give -flmatrixfree never (or auto) for the dense road.";
  const auto takes_not = [&way_on](const std::string& what) {
    return "The matrix-free road takes the hard facility location of a features file alone; " + what + "." +
           way_on;
  };
  // A NaN softness differs from 0 and is refused here too.
  if (options.softness != 0.0)
    return takes_not(fmt::format("-flsoftness {} asks for the soft one", options.softness));
  // A NaN responsibility is not above 0 and passes; with no centrality built,
  // AddComponentsToMixture then refuses it as a weight that is not finite.
  if (options.centrality_responsibility > 0)
    return takes_not("-flcentralityresponsibility adds a centrality term");
  if (options.one_hot_expand) return takes_not("-flohexpand expands integer codes");
  if (options.asymmetric_iterations != 0) return takes_not("-flasymiterations rebuilds it asymmetric");
  if (options.save_final_matrix != nullptr)
    return takes_not("-flsavefinaltransformedmatrix writes the whole matrix");
  if (!options.source.is_file()) return takes_not("its features come from a file (-flfilename)");
  if (options.transformation == nullptr || options.transformation[0] == '\0') {
    return takes_not("-fltransformation must form the similarity, as {COSSIM(TRANSPOSE())} does");
  }
  FreeRoadForm form;
  return FreeRoadFormOf(options.transformation, &form);
}

std::unique_ptr<FacilityLocationFunctionAbstract> LoadMatrixFreeFacilityLocationIfChosen(
    const FacilityLocationOptions& options, std::mt19937* rng) {
  // Read first, so an unknown mode is refused whatever the other options say.
  const FreeRoad road = FreeRoadOf(options.matrix_free);
  if (road == FreeRoad::kNever) return nullptr;
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("ctrl");
  // Must come before the refusal: under always, an unreadable transformation would otherwise be
  // reported as a form this road cannot take. Only the parse matters, so its result is discarded.
  if (options.transformation != nullptr && options.transformation[0] != '\0') {
    try {
      MakeTransformationSpecFromString(options.transformation);
    } catch (...) {
      return nullptr;  // the dense road tells what is wrong with the transformation, as it always has
    }
  }
  const std::string refusal = MatrixFreeRoadRefusal(options);
  if (!refusal.empty()) {
    // Under auto the reason is not shown: the dense road simply takes the component.
    if (road == FreeRoad::kAlways)
      throw exception::CommandLineError(MakeCommandMessage("%s", refusal.c_str()));
    return nullptr;
  }
  const std::string file = options.source.file_name();
  const UsableMemory usable = MemoryTheProcessMayUse();
  // Under always the size is not looked at, so even a small matrix goes block by block.
  if (road == FreeRoad::kAuto) {
    long long n = 0;
    try {
      // Only the rows are counted here, since they are the items; the features are loaded later,
      // once this road is chosen.
      n = matrixio::CountDenseMatrixFileRows(file, options.rows);
    } catch (...) {
      return nullptr;  // the dense road reads the file and tells what is wrong with it, as it always has
    }
    const std::uint64_t bytes = MatrixBytes(n, n, sizeof(float));
    // A matrix below the threshold goes dense whatever the usable memory is, and one exactly as
    // large as that memory counts as fitting. For 100000 items the floats take 100000 x 100000 x 4
    // bytes, 40 GB.
    if (bytes < kMemoryCheckedFromBytes || bytes <= usable.bytes) {
      logger->debug("{}: the dense road, whose {} x {} float matrix ({}) fits in memory.", options.name, n, n,
                    ByteCountText(bytes));
      return nullptr;
    }
  }
  FreeRoadForm form;
  // The returned text can be ignored: MatrixFreeRoadRefusal has already accepted this same
  // transformation.
  FreeRoadFormOf(options.transformation, &form);
  RowMajorMatrix<float> features;
  try {
    // The steps inside TRANSPOSE run on the features by the dense driver itself, as in the dense road.
    const std::string on_features = "{" + form.steps_on_features + "}";
    // Without feature steps a null transformation is passed instead of "{}". TRANSPOSE itself is
    // not run, so the items stay the rows of `features`, which is what the row sources pair.
    features = LoadAndTransformMatrix(options.source, options.rows, options.cols, nullptr,
                                      form.steps_on_features.empty() ? nullptr : on_features.c_str(),
                                      options.name, rng, nullptr);
  } catch (...) {
    std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
  }
  // The dense road forms such squared distances and inner products at a power-of-two scale.
  if ((form.similarity == FreeRoadType::RBFKERNEL && !RbfKernelRowSource<float>::TakesFeatures(features)) ||
      (form.similarity == FreeRoadType::GRAM && !GramRowSource<float>::TakesFeatures(features))) {
    // This can be known only once the features are loaded and transformed, so falling back here
    // makes the dense road load them again.
    if (road == FreeRoad::kAuto) return nullptr;
    throw exception::CommandLineError(MakeCommandMessage(
        "The matrix-free road forms %s of features whose squares fit in float; those of '%s' do not. Give "
        "-flmatrixfree never (or auto) for the dense road.",
        MatrixTransformationTypeName(form.similarity), file.c_str()));
  }
  // Counted from the loaded features, because under always no earlier count was made.
  const long long n = features.rows();
  const std::uint64_t bytes = MatrixBytes(n, n, sizeof(float));
  if (road == FreeRoad::kAlways) {
    logger->info(
        "{}: the matrix-free road, as -flmatrixfree always asks: the {} x {} similarity ({}) is formed "
        "block by block and never held.",
        options.name, n, n, ByteCountText(bytes));
  } else {
    logger->info(
        "{}: the matrix-free road: the dense {} x {} float matrix ({}) would not fit in {} ({}); the "
        "similarity is formed block by block and never held.",
        options.name, n, n, ByteCountText(bytes), ByteCountText(usable.bytes),
        MemoryLimitSourceText(usable.source));
  }
  logger->info("Creating a Matrix-Free Facility Location Function over {} items of {} features.", n,
               features.cols());
  std::unique_ptr<FacilityLocationFunctionAbstract> function;
  try {
    std::shared_ptr<const SimilarityRowSource<float>> source;
    if (form.similarity == FreeRoadType::CORRCOEFF) {
      source = std::make_shared<CorrelationRowSource<float>>(features, std::move(form.steps));
      // The features were passed as an lvalue, so they are released by hand before the function is
      // built; the source must not refer to them afterwards. The cosine and inner product branches
      // move them instead.
      features.resize(0, 0);
    } else if (form.similarity == FreeRoadType::RBFKERNEL) {
      source = std::make_shared<RbfKernelRowSource<float>>(features, form.kernel_width, form.exponent,
                                                           std::move(form.steps));
      features.resize(0, 0);
    } else if (form.similarity == FreeRoadType::GRAM) {
      source = std::make_shared<GramRowSource<float>>(std::move(features), std::move(form.steps));
    } else {
      source = std::make_shared<CosineSimilarityRowSource<float>>(std::move(features), std::move(form.steps));
    }
    function =
        std::make_unique<MatrixFreeFacilityLocationFunction<float>>(std::move(source), options.no_normalize);
  } catch (const std::exception& error) {
    // As the dense road tells it: the refusal, with the cures of a negative entry, under one line.
    try {
      // Runs inside the handler so that the current error can be rethrown. Whichever error leaves
      // this try, with the cures or as it was, is nested by the catch below under the one message.
      if (RefusesANegativeEntry(error)) RethrowWithTheCuresOfNegativeEntries(options.transformation);
      throw;
    } catch (...) {
      std::throw_with_nested(exception::CommandLineError("Unable to create an FL function."));
    }
  }
  logger->info("Finished creating a Matrix-Free Facility Location Function.");
  return function;
}

}  // namespace tarnella
