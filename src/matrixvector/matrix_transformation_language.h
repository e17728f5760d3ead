// The matrix transformation specification language: its vocabulary (transform keywords, parameter
// names, value words), the validation tables saying which parameters each keyword takes and which values
// each parameter takes, and MatrixTransformationSpec, a parsed and validated specification that the
// drivers run. A specification object never changes after construction.
#ifndef TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_LANGUAGE_H
#define TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_LANGUAGE_H

#include <fmt/ostream.h>

#include <any>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace tarnella {

// Transform keywords; the value is the index into the keyword table. INVALID is a real entry of the
// table: a text naming it is matched and then refused.
enum class MatrixTransformationType : int {
  GRAM = 0,
  CORRCOEFF = 1,
  COSSIM = 2,
  RBFKERNEL = 3,
  STUDENTTKERNEL = 4,
  EUCLIDEAN = 5,
  SIMEUCLIDEAN = 6,
  MAHALANOBIS = 7,
  SIMMAHALANOBIS = 8,
  PNORMDISTANCE = 9,
  SYMMETRIZE = 10,
  ABS = 11,
  SQ = 12,
  RELU = 13,
  EXPONENTIAL = 14,
  LOGISTICLOSS = 15,
  SOFTPLUS = 16,
  SOFTRELU = 17,
  LOGISTICFUNCTION = 18,
  SOFTMAX = 19,
  GAMMA = 20,
  MIDVALUES = 21,
  SWARPCLIP = 22,
  GRAVITY = 23,
  LINEAR = 24,
  COMPLEMENT = 25,
  DIFFUSION = 26,
  ROWMEANSUBTRACT = 27,
  ROWVARIANCENORMALIZEMEANSUBTRACT = 28,
  PNORMROWNORMALIZE = 29,
  TRANSPOSE = 30,
  SCALARNORMALIZE = 31,
  INVERT = 32,
  LOGODDS = 33,
  LOG = 34,
  LOG1P = 35,
  CEIL = 36,
  FLOOR = 37,
  ROUND = 38,
  RANDMAT = 39,
  IRANDMAT = 40,
  NRANDMAT = 41,
  SIMPLEXROWPROJ = 42,
  RANDPROJ = 43,
  LANDMARKSKETCH = 44,
  ROWSUBSET = 45,
  SUBMATRIXSET = 46,
  ROWDUPATEND = 47,
  KNN = 48,
  PNN = 49,
  ZBLOCK = 50,
  ZCBLOCK = 51,
  ZABLOCK = 52,
  SPARSIFY = 53,
  SAVE = 54,
  PRINT = 55,
  LOAD = 56,
  INVALID = 57,
};
inline constexpr int kNumMatrixTransformationTypes = 58;  // INVALID included

// Parameter names; the value is the index of the parameter's slot in every command.
enum class TransformationParameter : int {
  exponent = 0,
  kernel_width = 1,
  mahalanobis = 2,
  maxmultiplier = 3,
  nu = 4,
  temperature = 5,
  offset = 6,
  slope = 7,
  decay = 8,
  gamma = 9,
  boost = 10,
  alpha = 11,
  beta = 12,
  swarpclip_normalization = 13,
  first_subtract_min = 14,
  clip_then_swarp = 15,
  gravity = 16,
  fulcrum = 17,
  lower_limit = 18,
  upper_limit = 19,
  mean = 20,
  stdev = 21,
  rows = 22,
  cols = 23,
  set = 24,
  rset = 25,
  cset = 26,
  diagonly = 27,
  offdiagonly = 28,
  divide_by = 29,
  subtract_by = 30,
  rowwise = 31,
  colwise = 32,
  kvalue = 33,
  pvalue = 34,
  resymmetrize = 35,
  filename = 36,
  epsilon = 37,
  sparsity = 38,
  seed = 39,
};
inline constexpr int kNumTransformationParameters = 40;

// One parsed command: its keyword and one slot per TransformationParameter. An empty slot means the
// parameter was not given; otherwise it holds a double (number), a std::string (quoted string), a
// MatrixTransformationSpec::ParameterValueType (value word) or the bool true (bare flag).
struct TransformationCommand {
  int type;
  std::vector<std::any> parameters;
};

class MatrixTransformationSpec {
 public:
  // Value words 0 to 13, then three kinds that only the validation table uses: the value of a bare
  // flag, any number and any quoted string.
  enum class ParameterValueType : int {
    Mean = 0,
    Min = 1,
    Max = 2,
    Sum = 3,
    Prod = 4,
    PNorm = 5,
    RowNorm = 6,
    ColNorm = 7,
    AllNorm = 8,
    NoNorm = 9,
    True = 10,
    False = 11,
    Trace = 12,
    None = 13,
    Boolean = 14,
    Number = 15,
    String = 16,
  };
  static constexpr int kNumParameterValueWords = 14;

  // A parse deeper than this many nested commands is refused, so that no text can exhaust the stack.
  static constexpr int kMaxNestingDepth = 200;

  // Resolves `option_text` (braces: inline; otherwise a JSON file name), parses and validates it.
  // Only the outermost command is read: text after its closing parenthesis is ignored. Throws on any
  // failure; there is no partly built object.
  explicit MatrixTransformationSpec(const std::string& option_text);

  // The commands in the order the drivers run them; a nested command precedes its encloser.
  const std::vector<TransformationCommand>& Commands() const { return commands_; }
  // The parsed text, without braces or whitespace.
  const std::string& Text() const { return text_; }
  // Some command is RANDMAT, IRANDMAT, NRANDMAT or LOAD.
  bool GeneratesItsOwnMatrix() const { return generates_its_own_matrix_; }
  // Some command makes a matrix that does not depend on the input.
  bool HasInputIndependentTransform() const { return has_input_independent_transform_; }
  // Index of the first command a driver runs.
  int StartTransformIndex() const { return start_transform_index_; }

  // Whether the command at `index` makes a matrix that ignores the input; also checks that the rows
  // and cols of a random matrix are integral.
  bool UnaffectedByInputTransformType(int index) const;

  // The specification text of `option_text`: the inside of braces, or the "transformation-spec"
  // string of the JSON file it names; whitespace removed in both.
  static std::string CheckForJSONFileSpecAndLoadIfSo(const std::string& option_text);
  static bool IsMatrixGeneratingTransformType(int type);
  // Writes "<keyword> transformation." at debug level.
  static void LogTransformationName(const std::shared_ptr<spdlog::logger>& logger, const char* keyword);

  friend std::ostream& operator<<(std::ostream& out, const MatrixTransformationSpec& spec);

 private:
  // Reads one command at `start` (after blanks and tabs), appends it after whatever it nests and
  // returns the position of the first non-blank after its closing parenthesis, or -1 at the end.
  static int ParseSpecString(const std::string& text, int start, std::vector<TransformationCommand>& commands,
                             int depth);
  void CheckCommands() const;
  void ScanSpecForGeneratedInput();

  std::vector<TransformationCommand> commands_;
  std::string text_;
  bool generates_its_own_matrix_ = false;
  bool has_input_independent_transform_ = false;
  int start_transform_index_ = 0;
};

// Name lookups by value; each returns a string that lives for the whole run ("unknown" outside the
// table).
const char* MatrixTransformationTypeName(int type);
const char* TransformationParameterName(int parameter);
const char* ParameterValueTypeName(int word);
inline const char* MatrixTransformationTypeName(MatrixTransformationType type) {
  return MatrixTransformationTypeName(static_cast<int>(type));
}
inline const char* TransformationParameterName(TransformationParameter parameter) {
  return TransformationParameterName(static_cast<int>(parameter));
}
inline const char* ParameterValueTypeName(MatrixTransformationSpec::ParameterValueType word) {
  return ParameterValueTypeName(static_cast<int>(word));
}

// The name tables as the prefix matcher searches them: 58 keywords, 40 parameters, 14 value words.
extern const char* const kMatrixTransformationTypeNames[kNumMatrixTransformationTypes];
extern const char* const kTransformationParameterNames[kNumTransformationParameters];
extern const char* const kParameterValueTypeNames[MatrixTransformationSpec::kNumParameterValueWords];

// The parameters each keyword 0 to 56 accepts (INVALID has no entry).
const std::map<MatrixTransformationType, std::vector<TransformationParameter>>&
AllowedParametersOfTransformType();
// The value words and kinds each parameter accepts, as ParameterValueType values; diagonly and
// offdiagonly have no entry.
const std::map<TransformationParameter, std::vector<int>>& AllowedValueKindsOfParameter();

}  // namespace tarnella

// Lets fmt's "{}" print a specification through its stream operator.
template <>
struct fmt::formatter<tarnella::MatrixTransformationSpec> : fmt::ostream_formatter {};

#endif  // TARNELLA_MATRIXVECTOR_MATRIX_TRANSFORMATION_LANGUAGE_H
